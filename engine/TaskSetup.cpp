// Transcoder setup: stream tables, mapping, encoder and stream-copy parameters, the video
// filter graph or scaler, two-pass logs, opening codecs, metadata, chapters and headers.
#include <cstring>

#include "Bindings.h"
#include "ConvertTask.h"
#include "FilterChain.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "PictureTurn.h"
#include "StreamChoice.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// Turns a library media type into the text name used in log lines and error messages.
std::string KindName(AVMediaType type) { return StreamKindName(static_cast<int>(type)); }

// Encoders that keep their two-pass statistics in a file of their own.
bool KeepsOwnPassLog(const TOutputStream& ost) {
  // The encoder is chosen the same way OpenEncoders chooses it: the declared encoder if one was
  // given, otherwise the default encoder for the codec id. The two can therefore never disagree
  // about who keeps the pass log.
  const AVCodec* codec =
      ost.decl->encoder ? ost.decl->encoder : lib::avcodec.avcodec_find_encoder(ost.decl->enc->codec_id);
  return codec && codec->name && std::strcmp(codec->name, "libx264") == 0;
}

}  // namespace

// Each later step reads what the earlier ones set up, so the order matters. Encoders open before
// decoders because PrepareSubtitleEncoder uses its own short-lived decoder. Metadata and chapters
// are copied before WriteHeaders because writing the header takes them from the output context.
void TCustomConvertTask::SetupStreams() {
  {
    // CodecThreadCounts may read this list from another thread, so it is cleared under the same
    // lock RecordCodecThreads uses. A second setup therefore starts from an empty list.
    std::lock_guard lock(codecThreadsLock_);
    codecThreads_.clear();
  }
  BuildInputStreamTable();
  BuildOutputStreamTable();
  MapOutputStreams();
  SetStreamParameters();
  OpenEncoders();
  OpenDecoders();
  StartStreamClocks();
  CopyMetadataMaps();
  CopyChapters();
  WriteHeaders();
  LogStreamMapping();
}

// The description of an output (or of all of them) in the log, before a failure or the mapping.
void TCustomConvertTask::DumpOutputFormat(int file) {
  // The final 1 tells av_dump_format that the context is an output. The input dump in
  // MapOutputStreams passes 0.
  lib::avformat.av_dump_format(outputs_[file]->ctx.get(), file, outputs_[file]->ctx->url, 1);
}

void TCustomConvertTask::DumpOutputFormats() {
  // Dumps every output in file order, each through DumpOutputFormat.
  for (int f = 0; f < OutputCount(); ++f) DumpOutputFormat(f);
}

// One record per stream of every input, in file then stream order.
void TCustomConvertTask::BuildInputStreamTable() {
  ist_.clear();
  int k = 0;
  for (int f = 0; f < InputCount(); ++f) {
    AVFormatContext* ic = inputs_[f]->ctx.get();
    // Records where this input's streams start in ist_. For example, inputs with 2 and 3 streams
    // get firstStream 0 and 2, and MapOutputStreams adds a stream number to this value to find a
    // record.
    inputs_[f]->firstStream = static_cast<int>(ist_.size());
    inputs_[f]->streamCount = static_cast<int>(ic->nb_streams);
    inputs_[f]->eof = false;
    inputs_[f]->noPacketNow = false;
    // k counts streams across all inputs, so forcedDecoders_ is indexed by that global position.
    // Streams past the end of that list get no forced decoder.
    for (unsigned i = 0; i < ic->nb_streams; ++i, ++k) {
      auto ist = std::make_unique<TInputStream>();
      ist->st = ic->streams[i];
      ist->file = f;
      ist->index = static_cast<int>(i);
      ist->forcedDecoder = k < static_cast<int>(forcedDecoders_.size()) ? forcedDecoders_[k] : nullptr;
      if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Only video streams get a rotation. It combines the stream's display matrix with the turn
        // and mirror options given for its input.
        ist->rotation = CombinedTurn(DisplayRotationOf(ist->st), inputs_[f]->turn);
        ist->mirror = inputs_[f]->mirror;
      }
      // With rate emulation, each stream records when setup reached it.
      if (state_.rateEmulation) ist->startClock = lib::avutil.av_gettime_relative();
      ist_.push_back(std::move(ist));
    }
  }
}

// One record per stream of every output; the stream maps must fit them.
void TCustomConvertTask::BuildOutputStreamTable() {
  ost_.clear();
  int totalOutputStreams = 0;
  for (int f = 0; f < OutputCount(); ++f) {
    // An output with no declared streams is refused after its format has been logged.
    if (outputs_[f]->streams.empty()) {
      DumpOutputFormat(f);
      throw EngineException(FormatText("Output file #%d does not contain any stream", f));
    }
    totalOutputStreams += static_cast<int>(outputs_[f]->streams.size());
  }
  const auto& maps = state_.streamMaps;
  if (!maps.empty()) {
    // When maps are given there must be exactly one per output stream. Both the source and the
    // sync stream of each map are range-checked before any record is built.
    if (static_cast<int>(maps.size()) != totalOutputStreams)
      throw EngineException("Number of stream maps must match number of output streams");
    for (const auto& m : maps) {
      if (m.file < 0 || m.file >= InputCount() || m.stream < 0 ||
          m.stream >= static_cast<int>(inputs_[m.file]->ctx->nb_streams))
        throw EngineException(FormatText("Could not find input stream #%d.%d", m.file, m.stream));
      if (m.syncFile < 0 || m.syncFile >= InputCount() || m.syncStream < 0 ||
          m.syncStream >= static_cast<int>(inputs_[m.syncFile]->ctx->nb_streams))
        throw EngineException(FormatText("Could not find sync stream #%d.%d", m.syncFile, m.syncStream));
    }
  }
  int global = 0;
  for (int f = 0; f < OutputCount(); ++f) {
    for (size_t i = 0; i < outputs_[f]->streams.size(); ++i) {
      auto ost = std::make_unique<TOutputStream>();
      ost->file = f;
      ost->index = static_cast<int>(i);
      // globalIndex numbers output streams across all outputs in file then stream order. This
      // matches the order of state_.streamMaps and the pass log names.
      ost->globalIndex = global++;
      ost->decl = &outputs_[f]->streams[i];
      // The record points into the output's declaration vector. That vector must not be resized
      // while ost_ is alive.
      ost->st = ost->decl->st;
      ost_.push_back(std::move(ost));
    }
  }
}

// Each output stream takes its data (and its timing) from one input stream.
void TCustomConvertTask::MapOutputStreams() {
  const auto& maps = state_.streamMaps;
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    const AVMediaType kind = ost.decl->kind;
    if (!maps.empty()) {
      // The map at the stream's global position names the source. For example, input 1 with
      // firstStream 3 and map stream 1 gives ist_ index 4.
      const TStreamMap& m = maps[ost.globalIndex];
      int source = inputs_[m.file]->firstStream + m.stream;
      TInputStream& ist = *ist_[source];
      // The mapped input stream must be of the same media type as the output stream. Otherwise the
      // input is logged and setup stops.
      if (ist.st->codecpar->codec_type != kind) {
        lib::avformat.av_dump_format(inputs_[m.file]->ctx.get(), m.file, inputs_[m.file]->ctx->url, 0);
        throw EngineException(FormatText("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.file, m.stream,
                                         KindName(ist.st->codecpar->codec_type).c_str(), ost.file, ost.index,
                                         KindName(kind).c_str()));
      }
      ost.source = source;
      ost.syncInput = inputs_[m.syncFile]->firstStream + m.syncStream;
      // The sync stream's clock must run even when no output takes its data: its packets are
      // read and timed, not dropped as unused.
      ist_[ost.syncInput]->available = false;
    } else {
      // The unused stream of that kind the container counts most frames of (StreamChoice: the
      // same rule the input's open used for the option state).
      int best = -1;
      // Starts below any score, so the first eligible stream always wins the first comparison.
      // Ties keep the earlier stream because only a strictly higher score replaces the choice.
      int64_t bestScore = -1;
      for (size_t j = 0; j < ist_.size(); ++j) {
        TInputStream& ist = *ist_[j];
        // A stream is skipped if an earlier output already took it, if the input discards it, or
        // if it is of another media type.
        if (!ist.available || ist.st->discard == AVDISCARD_ALL || ist.st->codecpar->codec_type != kind) continue;
        const int64_t score = StreamChoiceScore(ist.st);
        if (score > bestScore) {
          bestScore = score;
          best = static_cast<int>(j);
        }
      }
      // If every stream of that type is already taken, a stream is shared. The loop keeps
      // overwriting best, so the last non-discarded stream of the type wins.
      if (best < 0) {
        for (size_t j = 0; j < ist_.size(); ++j) {
          TInputStream& ist = *ist_[j];
          if (ist.st->discard != AVDISCARD_ALL && ist.st->codecpar->codec_type == kind) best = static_cast<int>(j);
        }
      }
      // If no stream of the type exists at all, the output is logged and setup fails.
      if (best < 0) {
        DumpOutputFormat(ost.file);
        throw EngineException(FormatText("Could not find input stream matching output stream #%d.%d (%s)", ost.file,
                                         ost.index, KindName(kind).c_str()));
      }
      ost.source = best;
      // Without maps, an output stream is timed by its own source.
      ost.syncInput = best;
    }
    // Marks the source as used, so the next output of the same type picks a different stream when
    // one is left.
    ist_[ost.source]->available = false;
  }
}

// Stream copy or encoder parameters, and the two-pass logs, of every output stream.
void TCustomConvertTask::SetStreamParameters() {
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    TInputStream& ist = *ist_[ost.source];
    // AV_DICT_DONT_OVERWRITE keeps any metadata already set on the output stream. The input's
    // values only fill in missing keys.
    lib::avutil.av_dict_copy(&ost.st->metadata, ist.st->metadata, AV_DICT_DONT_OVERWRITE);
    ost.st->disposition = ist.st->disposition;
    AVCodecContext* enc = ost.decl->enc.get();
    // These two values are copied for every kind of stream. SetupVideoEncoding clears the bit
    // depth again when it converts the pictures.
    enc->bits_per_raw_sample = ist.st->codecpar->bits_per_raw_sample;
    enc->chroma_sample_location = ist.st->codecpar->chroma_location;
    if (ost.decl->copy) {
      SetupStreamCopy(ost, ist);
    } else if (ost.decl->kind == AVMEDIA_TYPE_AUDIO) {
      SetupAudioEncoding(ost, ist);
    } else if (ost.decl->kind == AVMEDIA_TYPE_SUBTITLE) {
      // Subtitles need no extra setup here beyond marking both ends for coding. Their encoder is
      // prepared when it is opened.
      ost.encodingNeeded = true;
      ist.decodingNeeded = true;
    } else if (ost.decl->kind == AVMEDIA_TYPE_VIDEO) {
      SetupVideoEncoding(ost, ist);
    } else {
      throw EngineException("invalid codec_type of output stream");
    }
    // Pass logs are opened only for streams that are really encoded and have a pass flag set.
    // Copied streams never get one.
    if (ost.encodingNeeded && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) OpenPassLog(ost, enc);
  }
}

// The two-pass log of an encoder: written in the first pass, read whole in the second.
void TCustomConvertTask::OpenPassLog(TOutputStream& ost, AVCodecContext* enc) {
  // For example, an empty passLogFile and global index 2 give "ffmpeg2pass-2.log".
  std::string name = (state_.passLogFile.empty() ? std::string("ffmpeg2pass") : state_.passLogFile) + "-" +
                     std::to_string(ost.globalIndex) + ".log";
  // The name is cut to at most 1023 characters, dropping the tail if needed.
  if (name.size() > 1023) name.resize(1023);
  ost.logFileName = name;
  if (KeepsOwnPassLog(ost)) {
    // libx264 writes and reads its statistics itself, under the name it is given
    // (otherwise x264_2pass.log in the current folder).
    ost.encoderOptions.emplace_back("stats", name);
  } else if (enc->flags & AV_CODEC_FLAG_PASS1) {
    // Pass one creates or truncates the file for writing. FreeStreamTables closes it.
    ost.logFile = std::fopen(name.c_str(), "wb");
    if (!ost.logFile) throw EngineException(FormatText("Cannot write log file %s for pass-1 encoding", name.c_str()));
  } else {
    // Pass two reads the whole log into statsIn. A result of -12 is reported as a buffer
    // allocation failure, and any other nonzero result as a read error.
    int result = ReadWholeFile(name, ost.statsIn);
    if (result == -12)
      throw EngineException(FormatText(
          "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    if (result != 0)
      throw EngineException(
          FormatText("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
    // The encoder takes ownership of a copy made with the library allocator.
    enc->stats_in = lib::avutil.av_strdup(ost.statsIn.data());
  }
}

// Every input clock starts before its first picture by the decoder's delay; the kept part
// of each stream is fixed.
void TCustomConvertTask::StartStreamClocks() {
  for (auto& istPtr : ist_) {
    TInputStream& ist = *istPtr;
    AVRational avg = ist.st->avg_frame_rate;
    // The clock is moved back by the decoder's frame delay, but only when the average frame rate
    // is known. For example, a video_delay of 2 at 25/1 gives 2 × 1000000 / 25 = −80000 µs.
    // Everything else starts at 0.
    if (avg.num && avg.den && ist.st->codecpar->video_delay)
      ist.pts = -llround(ist.st->codecpar->video_delay * 1000000.0 / av_q2d(avg));
    else
      ist.pts = 0;
    // No next timestamp is known yet. startPending marks that the stream has not started.
    ist.nextPts = AV_NOPTS_VALUE;
    ist.startPending = true;
    // The kept span of each stream comes from its input's start time together with the global
    // start and recording time.
    ist.window = MakeTrimWindow(inputs_[ist.file]->startTime, state_.startTime, state_.recordingTime);
  }
}

// Metadata copied between files as the maps ask.
void TCustomConvertTask::CopyMetadataMaps() {
  for (const auto& m : state_.metadataMaps) {
    // Both indexes are checked before the copy. The output's own metadata wins over the input's
    // because of AV_DICT_DONT_OVERWRITE.
    if (m.outFile < 0 || m.outFile >= OutputCount())
      throw EngineException(
          FormatText("Invalid output file index %d map_meta_data(%d,%d)", m.outFile, m.outFile, m.inFile));
    if (m.inFile < 0 || m.inFile >= InputCount())
      throw EngineException(FormatText("Invalid input file index %d map_meta_data(%d,%d)", m.inFile, m.outFile, m.inFile));
    lib::avutil.av_dict_copy(&outputs_[m.outFile]->ctx->metadata, inputs_[m.inFile]->ctx->metadata,
                             AV_DICT_DONT_OVERWRITE);
  }
}

// Chapters of every input, moved by its offset and cut to the recording time.
void TCustomConvertTask::CopyChapters() {
  for (int f = 0; f < InputCount(); ++f) {
    AVFormatContext* ic = inputs_[f]->ctx.get();
    // Every input's chapters are added to every output, one input after another. A second input's
    // chapters are appended after the first's.
    for (int o = 0; o < OutputCount(); ++o) {
      AVFormatContext* oc = outputs_[o]->ctx.get();
      for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        AVChapter* in = ic->chapters[c];
        // The input's timestamp offset is negated and moved into the chapter's time base. For
        // example, a tsOffset of −5000000 µs with a time base of 1/1000 gives an offset of 5000.
        int64_t offset = lib::avutil.av_rescale_q(-inputs_[f]->tsOffset, AVRational{1, AV_TIME_BASE}, in->time_base);
        int64_t limit = state_.recordingTime == INT64_MAX
                            ? INT64_MAX
                            : lib::avutil.av_rescale_q(state_.recordingTime, AVRational{1, AV_TIME_BASE}, in->time_base);
        // A chapter that ends before the offset lies wholly before the kept part and is skipped.
        // Continuing the example, a chapter 3000–8000 becomes 0–3000, because start is clamped at
        // 0.
        if (in->end < offset) continue;
        // The loop stops at the first chapter starting after offset + limit. With a 10 s limit
        // (10000), a chapter starting at 16000 ends the loop, and the chapters after it are not
        // looked at.
        if (limit != INT64_MAX && in->start > offset + limit) break;
        auto* out = static_cast<AVChapter*>(lib::avutil.av_mallocz(sizeof(AVChapter)));
        if (!out) throw EngineException("av_mallocz fail");
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = std::max<int64_t>(0, in->start - offset);
        out->end = limit == INT64_MAX ? in->end - offset : std::min(limit, in->end - offset);
        lib::avutil.av_dict_copy(&out->metadata, in->metadata, 0);
        // If the array cannot grow, the new chapter and its metadata are freed before throwing.
        // The chapters already added stay in the output context.
        auto** grown = static_cast<AVChapter**>(
            lib::avutil.av_realloc_array(oc->chapters, oc->nb_chapters + 1, sizeof(AVChapter*)));
        if (!grown) {
          lib::avutil.av_dict_free(&out->metadata);
          lib::avutil.av_free(out);
          throw EngineException("av_realloc fail");
        }
        oc->chapters = grown;
        oc->chapters[oc->nb_chapters++] = out;
      }
    }
  }
}

// The outputs' descriptions and which input stream feeds which output stream.
void TCustomConvertTask::LogStreamMapping() {
  DumpOutputFormats();
  // Output formats are dumped whatever the verbosity. The per-stream mapping lines are written
  // only at verbosity 0 or above.
  if (state_.verbosity >= 0) {
    Log(llVerbose, "Stream mapping:");
    for (auto& ostPtr : ost_) {
      TOutputStream& ost = *ostPtr;
      TInputStream& src = *ist_[ost.source];
      Log(llVerbose, FormatText("  Stream #%d.%d -> #%d.%d (%s)", src.file, src.index, ost.file, ost.index,
                                KindName(ost.decl->kind).c_str()));
      // A sync stream is shown only when it differs from the source, which happens only with
      // explicit maps.
      if (ost.syncInput != ost.source) {
        TInputStream& sync = *ist_[ost.syncInput];
        Log(llVerbose, FormatText(" [sync #%d.%d (%s)]", sync.file, sync.index,
                                  KindName(sync.st->codecpar->codec_type).c_str()));
      }
    }
  }
}

void TCustomConvertTask::SetupStreamCopy(TOutputStream& ost, TInputStream& ist) {
  AVCodecParameters* in = ist.st->codecpar;
  AVCodecParameters* out = ost.st->codecpar;
  // Extradata larger than INT32_MAX − 8 is refused before any parameters are copied.
  if (in->extradata_size > INT32_MAX - 8) throw EngineException("icodec.extradata_size is invalid (too large)");
  if (in->codec_type == AVMEDIA_TYPE_VIDEO) {
    // A copied video is never decoded. The custom hook, frame hooks and any preview flag all need
    // decoded frames, so any one of them makes copying fail.
    if (CustomHook) throw EngineException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (state_.useFrameHooks) throw EngineException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (previewFlags_) throw EngineException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
  } else if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Any volume other than 256 needs decoded audio, so it cannot be combined with copying.
    if (state_.audioVolume != 256)
      throw EngineException("-acodec copy and -vol are incompatible (frames are not decoded)");
  } else if (in->codec_type != AVMEDIA_TYPE_SUBTITLE && in->codec_type != AVMEDIA_TYPE_DATA &&
             in->codec_type != AVMEDIA_TYPE_ATTACHMENT) {
    throw EngineException("invalid codec_type of output stream");
  }
  // The tag is read from the encoder context before avcodec_parameters_copy replaces the output
  // parameters, so that an asked-for tag is kept.
  const uint32_t wantedTag = ost.decl->enc->codec_tag;
  if (lib::avcodec.avcodec_parameters_copy(out, in) < 0) throw EngineException("av_mallocz fail");
  AVFormatContext* oc = outputs_[ost.file]->ctx.get();
  if (wantedTag) {
    out->codec_tag = wantedTag;
  } else {
    // Keep the input's tag only where the output format agrees with it.
    unsigned tag = in->codec_tag;
    // The input's tag is kept if the format's tables map it back to the same codec id, or if the
    // format has no tag at all for that codec id. Otherwise the tag is 0 and the muxer picks one.
    if (oc->oformat->codec_tag) {
      const AVCodecTag* const* tables = oc->oformat->codec_tag;
      AVCodecID idForTag = lib::avformat.av_codec_get_id(tables, tag);
      unsigned tagForId = lib::avformat.av_codec_get_tag(tables, in->codec_id);
      if (!(idForTag == in->codec_id || tagForId == 0)) tag = 0;
    }
    out->codec_tag = tag;
  }
  if (in->codec_type == AVMEDIA_TYPE_AUDIO) {
    // For AC3, and for MP3 with a block_align of 1, the copied block_align is cleared to 0.
    if ((in->block_align == 1 && in->codec_id == AV_CODEC_ID_MP3) || in->codec_id == AV_CODEC_ID_AC3)
      out->block_align = 0;
  }
  // The encoder's aspect ratio overrides the input's only when it is set, differs from the input's
  // codec aspect ratio, and the stream has no display rotation.
  if (in->codec_type == AVMEDIA_TYPE_VIDEO && ost.decl->enc->sample_aspect_ratio.num &&
      av_cmp_q(ost.decl->enc->sample_aspect_ratio, in->sample_aspect_ratio) != 0 &&
      DisplayRotationOf(ist.st) == 0) {
    // An aspect option given for a copied stream is a container-level statement.
    ost.st->sample_aspect_ratio = ost.decl->enc->sample_aspect_ratio;
  } else {
    ost.st->sample_aspect_ratio = ist.st->sample_aspect_ratio;
  }
  // Timing is taken unchanged from the input, because the packets keep their input timestamps.
  ost.st->time_base = ist.st->time_base;
  ost.st->avg_frame_rate = ist.st->avg_frame_rate;
  ost.st->r_frame_rate = ist.st->r_frame_rate;
  // A copied video keeps its display rotation (a turn or mirror of the input's options needs
  // decoded pictures: a copy leaves them as stored).
  if (in->codec_type == AVMEDIA_TYPE_VIDEO && DisplayRotationOf(ist.st)) {
#if LIBAVFORMAT_VERSION_MAJOR < 61
    // This copy exists only for libavformat major versions below 61. With later versions the block
    // compiles to nothing. A failed allocation simply leaves the copy without the matrix.
    size_t size = 0;
    const uint8_t* matrix = lib::avformat.av_stream_get_side_data(ist.st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size) {
      uint8_t* copy = lib::avformat.av_stream_new_side_data(ost.st, AV_PKT_DATA_DISPLAYMATRIX, size);
      if (copy) std::memcpy(copy, matrix, size);
    }
#endif
  }
  // Copied streams are skipped by OpenEncoders' first loop. Their bitstream filters are still set
  // up in its second loop.
  ost.encodingNeeded = false;
}

void TCustomConvertTask::SetupAudioEncoding(TOutputStream& ost, TInputStream& ist) {
  AVCodecContext* enc = ost.decl->enc.get();
  AVCodecParameters* in = ist.st->codecpar;
  // Resampling is needed when the sample rate changes, or when the audio sync method is above 1.
  ost.audioResampleNeeded = enc->sample_rate != in->sample_rate || state_.audioSyncMethod > 1;
  ost.encodingNeeded = true;
  ist.decodingNeeded = true;
}

void TCustomConvertTask::SetupVideoEncoding(TOutputStream& ost, TInputStream& ist) {
  AVCodecContext* enc = ost.decl->enc.get();
  if (enc->pix_fmt == AV_PIX_FMT_NONE) throw EngineException("Video pixel format is unknown, stream cannot be encoded");
  int inWidth = ist.st->codecpar->width, inHeight = ist.st->codecpar->height;
  // A quarter turn swaps the input's sides, so the later size checks compare against the turned
  // picture. For example, 1920×1080 turned 90° becomes 1080×1920.
  if (TurnSwapsSides(ist.rotation)) std::swap(inWidth, inHeight);
  const int inFormat = ist.st->codecpar->format;
  // The crop bands come from the global options and apply to every video output. The orig copies
  // keep the starting values.
  ost.cropNeeded = state_.cropTop || state_.cropBottom || state_.cropLeft || state_.cropRight;
  ost.topBand = ost.origTopBand = state_.cropTop;
  ost.bottomBand = ost.origBottomBand = state_.cropBottom;
  ost.leftBand = ost.origLeftBand = state_.cropLeft;
  ost.rightBand = ost.origRightBand = state_.cropRight;
  // Continuing the example, left and right bands of 10 give a cropped width of 1080 − 20 = 1060.
  const int croppedWidth = inWidth - ost.leftBand - ost.rightBand;
  const int croppedHeight = inHeight - ost.topBand - ost.bottomBand;
  const bool withFilters = outputUsesFilters_[ost.file];
  // A change of size or pixel format needs conversion. When the output uses filters, the graph
  // does it and BuildFilterGraph later clears this flag.
  ost.resampleNeeded = croppedWidth != enc->width || croppedHeight != enc->height || inFormat != enc->pix_fmt;
  // Without filters, a frame of the encoder's size and format is allocated to receive the
  // converted pictures. The original input size is recorded for that conversion.
  if (ost.resampleNeeded && !withFilters) {
    ost.resampled = MakeFrame();
    if (!ost.resampled) throw EngineException("Cannot allocate temp picture, check pix fmt");
    ost.resampled->format = enc->pix_fmt;
    ost.resampled->width = enc->width;
    ost.resampled->height = enc->height;
    if (lib::avutil.av_frame_get_buffer(ost.resampled.get(), 0) < 0)
      throw EngineException("Cannot allocate temp picture, check pix fmt");
    ost.originalWidth = inWidth;
    ost.originalHeight = inHeight;
    // Cleared so the bit depth copied from the input in SetStreamParameters does not carry over to
    // converted pictures.
    enc->bits_per_raw_sample = 0;
  }
  // Remembers the cropped size and the pixel format the conversion starts from.
  ost.resampleWidth = croppedWidth;
  ost.resampleHeight = croppedHeight;
  ost.resamplePixFmt = inFormat;
  ost.encodingNeeded = true;
  ist.decodingNeeded = true;
  if (withFilters) {
    // Any exception from building the graph is rethrown with the text that fail stored in
    // lastErrMsg_. If nothing is stored there, a fixed message is used.
    try {
      BuildFilterGraph(ost, ist);
    } catch (const std::exception& e) {
      throw EngineException(lastErrMsg_.empty() ? std::string("Error opening filters!")
                                                : "Error opening filters: " + lastErrMsg_);
    }
  }
}

void TCustomConvertTask::BuildFilterGraph(TOutputStream& ost, TInputStream& ist) {
  AVCodecContext* enc = ost.decl->enc.get();
  int inWidth = ist.st->codecpar->width, inHeight = ist.st->codecpar->height;
  // The stream's aspect ratio is preferred, with the codec's as a fallback. A quarter turn swaps
  // both sides and the ratio, for example 4/3 becoming 3/4. A missing ratio becomes 1/1.
  AVRational sar = ist.st->sample_aspect_ratio.num ? ist.st->sample_aspect_ratio : ist.st->codecpar->sample_aspect_ratio;
  if (TurnSwapsSides(ist.rotation)) {
    std::swap(inWidth, inHeight);
    sar = AVRational{sar.den, sar.num};
  }
  if (!sar.num || !sar.den) sar = AVRational{1, 1};
  // fail records its text before throwing, so that SetupVideoEncoding can report it.
  auto fail = [this](const std::string& text) {
    lastErrMsg_ = text;
    throw EngineException(text);
  };
  ost.graph.reset(lib::avfilter.avfilter_graph_alloc());
  if (!ost.graph) fail("avfilter_graph_alloc failed");
  AVFilterGraph* graph = ost.graph.get();
  // These scaler flags are also used by scalers the graph inserts by itself, for example for
  // format conversion.
  const std::string scaleFlags = FormatText("flags=0x%X", state_.scalerFlags);
  graph->scale_sws_opts = lib::avutil.av_strdup(scaleFlags.c_str());

  const std::string srcArgs = PictureSourceArgs(inWidth, inHeight, ist.st->codecpar->format, sar);
  if (lib::avfilter.avfilter_graph_create_filter(&ost.graphSrc, lib::avfilter.avfilter_get_by_name("buffer"), "src",
                                                 srcArgs.c_str(), nullptr, graph) < 0)
    fail("Cannot create the picture source of the filter graph");
  // The sink is only allocated here, not initialized, so that pix_fmts can be set before
  // avfilter_init_str.
  ost.graphSink = lib::avfilter.avfilter_graph_alloc_filter(graph, lib::avfilter.avfilter_get_by_name("buffersink"), "out");
  if (!ost.graphSink) fail("Cannot create the picture sink of the filter graph");
  // The sink accepts only the encoder's pixel format, so the graph converts into it.
  const AVPixelFormat formats[] = {enc->pix_fmt};
  // The format list is passed as raw bytes. Its size, one AVPixelFormat, bounds the list.
  if (lib::avutil.av_opt_set_bin(ost.graphSink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                                 AV_OPT_SEARCH_CHILDREN) < 0 ||
      lib::avfilter.avfilter_init_str(ost.graphSink, nullptr) < 0)
    fail("Cannot configure the picture sink of the filter graph");

  std::string chain;
  // The chain is built in the order crop, then scale to the encoder size, then the user's filters.
  // For example: "crop=x=10:y=0:w=1060:h=1920,scale=w=720:h=1280:flags=…,<user filters>".
  if (ost.cropNeeded)
    chain += FormatText("crop=x=%d:y=%d:w=%d:h=%d", ost.leftBand, ost.topBand,
                        inWidth - ost.leftBand - ost.rightBand, inHeight - ost.topBand - ost.bottomBand);
  if (inWidth - ost.leftBand - ost.rightBand != enc->width || inHeight - ost.topBand - ost.bottomBand != enc->height) {
    if (!chain.empty()) chain += ",";
    chain += FormatText("scale=w=%d:h=%d:flags=0x%X", enc->width, enc->height, state_.scalerFlags);
  }
  if (!state_.videoFilters.empty()) {
    if (!chain.empty()) chain += ",";
    chain += state_.videoFilters;
  }
  // With nothing to do, the "null" filter passes pictures through unchanged, so the source and
  // sink can still be linked.
  if (chain.empty()) chain = "null";

  const int err = LinkFilterChain(graph, ost.graphSrc, chain, ost.graphSink);
  // The error names the chain text, so a bad user filter appears in the message.
  if (err < 0) fail(FormatText("%s: %s", chain.c_str(), ErrorText(err).c_str()));
  // The chain decides the encoded size.
  enc->width = lib::avfilter.av_buffersink_get_w(ost.graphSink);
  enc->height = lib::avfilter.av_buffersink_get_h(ost.graphSink);
  // Conversion happens inside the graph, so the separate resampling path is switched off.
  ost.resampleNeeded = false;
}

void TCustomConvertTask::PrepareSubtitleEncoder(AVCodecContext* enc, TInputStream& ist) {
  // Subtitle times travel in microseconds.
  enc->time_base = AVRational{1, AV_TIME_BASE};
  // Text subtitle encoders need the ASS header that the source's decoder makes; decoders are
  // opened after the encoders, so a short-lived decoder supplies it.
  const AVCodec* codec = ist.forcedDecoder ? ist.forcedDecoder
                                           : lib::avcodec.avcodec_find_decoder(ist.st->codecpar->codec_id);
  // Any failure while getting the header just returns. The encoder is then opened without a
  // decoder-made header.
  if (!codec) return;
  TCodecContext dec(lib::avcodec.avcodec_alloc_context3(codec));
  if (!dec || lib::avcodec.avcodec_parameters_to_context(dec.get(), ist.st->codecpar) < 0) return;
  int opened;
  {
    std::lock_guard lock(CodecLock());
    // Opening the codec happens under CodecLock, like every other avcodec_open2 call here.
    opened = lib::avcodec.avcodec_open2(dec.get(), codec, nullptr);
  }
  if (opened < 0 || !dec->subtitle_header || dec->subtitle_header_size <= 0) return;
  // One extra zeroed byte ends the copied header with a zero byte. Any header the encoder already
  // had is freed first.
  auto* header = static_cast<uint8_t*>(lib::avutil.av_mallocz(static_cast<size_t>(dec->subtitle_header_size) + 1));
  if (!header) return;
  std::memcpy(header, dec->subtitle_header, static_cast<size_t>(dec->subtitle_header_size));
  lib::avutil.av_freep(&enc->subtitle_header);
  enc->subtitle_header = header;
  enc->subtitle_header_size = dec->subtitle_header_size;
  // The short-lived decoder is freed under the same lock before the function returns.
  std::lock_guard lock(CodecLock());
  dec.reset();
}

void TCustomConvertTask::OpenEncoders() {
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    // Copied streams are not opened here.
    if (!ost.encodingNeeded) continue;
    AVCodecContext* enc = ost.decl->enc.get();
    const AVCodec* codec = ost.decl->encoder ? ost.decl->encoder : lib::avcodec.avcodec_find_encoder(enc->codec_id);
    const std::string kind = KindName(ost.decl->kind);
    if (!codec) {
      DumpOutputFormats();
      std::string text = FormatText("Encoder (codec id %d) not found for output stream #%d.%d (%s)", enc->codec_id,
                                    ost.file, ost.index, kind.c_str());
      Log(llError, text);
      throw EngineException(text);
    }
    // Subtitle encoders get their time base and, where possible, the source decoder's header
    // before they are opened.
    if (ost.decl->kind == AVMEDIA_TYPE_SUBTITLE) PrepareSubtitleEncoder(enc, *ist_[ost.source]);
    TDictionary options;
    // Options collected for the stream, such as the libx264 "stats" name from OpenPassLog, are
    // handed to the open call.
    for (const auto& [key, value] : ost.encoderOptions)
      lib::avutil.av_dict_set(options.Address(), key.c_str(), value.c_str(), 0);
    int err;
    {
      std::lock_guard lock(CodecLock());
      err = lib::avcodec.avcodec_open2(enc, codec, options.Address());
    }
    if (err < 0) {
      DumpOutputFormats();
      std::string text = FormatText(
          "Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters such as bit_rate, "
          "rate, width or height. Please check error log message to find out more detail information.",
          ost.file, ost.index, kind.c_str());
      Log(llError, text);
      throw EngineException(text);
    }
    // ost.enc is set only after a successful open. CloseCodecs and the filter error text use it to
    // tell encoded streams from copied ones.
    ost.enc = enc;
    RecordCodecThreads({true, ost.decl->kind, ost.file, ost.index, ost.decl->codecThreads, enc->thread_count});
    // The stream's parameters and time base are taken from the opened encoder.
    if (lib::avcodec.avcodec_parameters_from_context(ost.st->codecpar, enc) < 0) throw EngineException("av_mallocz fail");
    ost.st->time_base = enc->time_base;
    if (ost.decl->kind == AVMEDIA_TYPE_VIDEO) {
      ost.st->avg_frame_rate = enc->framerate;
      ost.st->r_frame_rate = enc->framerate;
    }
    // Adds up the extradata size of every opened encoder.
    headerBytes_ += enc->extradata_size;
    if (ost.decl->kind == AVMEDIA_TYPE_AUDIO) {
      // Audio encoders get a sample queue in the encoder's format and channel count, with an
      // initial room of 1024 samples.
      ost.fifo.reset(lib::avutil.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
      if (!ost.fifo) throw EngineException("av_fifo_alloc fail");
    }
  }
  // Bitstream filters of every stream (copied or encoded).
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    // Filters are created in the listed order. Each one is given the stream's current parameters
    // and time base, and is freed by its holder if init fails.
    for (const auto& name : ost.decl->bsfNames) {
      const AVBitStreamFilter* filter = lib::avcodec.av_bsf_get_by_name(name.c_str());
      if (!filter) throw EngineException(FormatText("Unknown bitstream filter %s", name.c_str()));
      AVBSFContext* bsf = nullptr;
      if (lib::avcodec.av_bsf_alloc(filter, &bsf) < 0) throw EngineException("av_mallocz fail");
      TBitstreamFilter holder(bsf);
      lib::avcodec.avcodec_parameters_copy(bsf->par_in, ost.st->codecpar);
      bsf->time_base_in = ost.st->time_base;
      int err = lib::avcodec.av_bsf_init(bsf);
      if (err < 0)
        throw EngineException(FormatText("%s failed for stream %d, codec %s: %s", name.c_str(), ost.index,
                                         ost.enc ? ost.enc->codec->name : "copy", ErrorText(err).c_str()));
      ost.bsfs.push_back(std::move(holder));
    }
    // The stream's parameters become those put out by the last filter in the list.
    if (!ost.bsfs.empty()) lib::avcodec.avcodec_parameters_copy(ost.st->codecpar, ost.bsfs.back()->par_out);
  }
}

void TCustomConvertTask::OpenDecoders() {
  for (auto& istPtr : ist_) {
    TInputStream& ist = *istPtr;
    // Only inputs that feed an encoded output are opened. Streams that are only copied or unused
    // get no decoder.
    if (!ist.decodingNeeded) continue;
    AVCodecParameters* par = ist.st->codecpar;
    const AVCodec* codec = ist.forcedDecoder ? ist.forcedDecoder : lib::avcodec.avcodec_find_decoder(par->codec_id);
    const std::string kind = KindName(par->codec_type);
    if (!codec) {
      std::string text = FormatText("Decoder (codec id %d) not found for input stream #%d.%d (%s)", par->codec_id,
                                    ist.file, ist.index, kind.c_str());
      Log(llError, text);
      throw EngineException(text);
    }
    ist.dec.reset(lib::avcodec.avcodec_alloc_context3(codec));
    if (!ist.dec || lib::avcodec.avcodec_parameters_to_context(ist.dec.get(), par) < 0)
      throw EngineException(FormatText("Error while opening decoder for input stream #%d.%d (%s)", ist.file, ist.index,
                                       kind.c_str()));
    AVCodecContext* dec = ist.dec.get();
    // The packet time base is set so the decoder can interpret the stream's timestamps.
    dec->pkt_timebase = ist.st->time_base;
    // Frame and slice threading as the decoder allows (thread_type left at its default).
    const int threads = inputs_.at(ist.file)->codecThreads;
    dec->thread_count = threads;
    const int mask = par->codec_type == AVMEDIA_TYPE_VIDEO   ? AV_OPT_FLAG_VIDEO_PARAM
                     : par->codec_type == AVMEDIA_TYPE_AUDIO ? AV_OPT_FLAG_AUDIO_PARAM
                                                             : AV_OPT_FLAG_SUBTITLE_PARAM;
    // Recorded options for the stream's media type are applied only for types within the option
    // table. Subtitles and anything that is neither video nor audio use the subtitle parameter
    // mask.
    if (par->codec_type >= 0 && par->codec_type < TOptionContexts::kKindCount)
      contexts_->ApplyRecordedOptions(dec, contexts_->Codec(par->codec_type), mask | AV_OPT_FLAG_DECODING_PARAM);
    int err;
    {
      std::lock_guard lock(CodecLock());
      err = lib::avcodec.avcodec_open2(dec, codec, nullptr);
    }
    if (err < 0) {
      std::string text =
          FormatText("Error while opening decoder for input stream #%d.%d (%s)", ist.file, ist.index, kind.c_str());
      Log(llError, text);
      throw EngineException(text);
    }
    // The entry records both the asked-for thread count and the one the decoder actually uses
    // after opening.
    RecordCodecThreads({false, par->codec_type, ist.file, ist.index, threads, dec->thread_count});
  }
}

void TCustomConvertTask::RecordCodecThreads(const TCodecThreads& entry) {
  std::lock_guard lock(codecThreadsLock_);
  codecThreads_.push_back(entry);
}

// Returns a copy taken under the lock, so the caller can read it while setup keeps adding entries.
std::vector<TCodecThreads> TCustomConvertTask::CodecThreadCounts() const {
  std::lock_guard lock(codecThreadsLock_);
  return codecThreads_;
}

void TCustomConvertTask::WriteHeaders() {
  for (int f = 0; f < OutputCount(); ++f) {
    TOutputFile& out = *outputs_[f];
    // The last library error is cleared before each header write, so any detail read afterwards
    // belongs to this call.
    ForgetLastLibraryError();
    int err = lib::avformat.avformat_write_header(out.ctx.get(), nullptr);
    if (err < 0) {
      const std::string detail = LastLibraryError();
      DumpOutputFormats();
      // The library's own reason says what the container refused.
      std::string text = FormatText("Could not write header for output file #%d: ", f) + MediaErrorText(out.fileName, err);
      if (!detail.empty()) text += " (" + detail + ")";
      Log(llError, text);
      throw EngineException(text);
    }
    // Set per file. If a later file fails, the files before it still count as having their headers
    // written.
    out.headerWritten = true;
  }
}

void TCustomConvertTask::CloseCodecs() {
  // Codecs are closed under the lock used to open them. Only encoders that were opened have their
  // declared context freed. All decoders are freed.
  std::lock_guard lock(CodecLock());
  for (auto& ostPtr : ost_) {
    if (!ostPtr->enc) continue;
    ostPtr->decl->enc.reset();  // frees stats_in with the context
    ostPtr->enc = nullptr;
  }
  for (auto& istPtr : ist_) istPtr->dec.reset();
}

void TCustomConvertTask::FreeStreamTables() {
  for (auto& ostPtr : ost_) {
    // Open pass-one log files are closed, and their pointers cleared, before the records go.
    if (ostPtr->logFile) {
      std::fclose(ostPtr->logFile);
      ostPtr->logFile = nullptr;
    }
  }
  {
    // Clearing the tables destroys the records and any decoder contexts they still hold, so this
    // happens under the codec lock.
    std::lock_guard lock(CodecLock());
    ost_.clear();
    ist_.clear();
  }
}

}  // namespace tarvex

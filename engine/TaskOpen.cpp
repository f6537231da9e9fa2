// Opening a task's input and output files: the option state turns into an analysed input
// container, or an output container with its streams and encoder parameters chosen.
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "MyUtils.h"
#include "PictureTurn.h"
#include "StreamChoice.h"
#include "TextFormat.h"
#include "UnicodeProtocol.h"

namespace tarvex {

namespace {

// Gives the word used in the codec error messages, so the same checks can report on an encoder or
// a decoder.
const char* KindWord(bool encoder) { return encoder ? "encoder" : "decoder"; }

// Looks a codec up by name for one media kind, with the messages users see for a wrong name.
const AVCodec* FindCodecOrThrow(const std::string& name, AVMediaType kind, bool encoder, int strict) {
  // The name is looked up only in the encoder or only in the decoder table. The checks then run in
  // a fixed order: an unknown name, then a codec of the wrong media kind, then an experimental
  // codec.
  const AVCodec* codec = encoder ? lib::avcodec.avcodec_find_encoder_by_name(name.c_str())
                                 : lib::avcodec.avcodec_find_decoder_by_name(name.c_str());
  if (!codec) throw EngineException(FormatText("Unknown %s '%s'", KindWord(encoder), name.c_str()));
  // A name that exists but belongs to another kind fails here, for example an audio codec name
  // given as the video codec.
  if (codec->type != kind) throw EngineException(FormatText("Invalid %s type '%s'", KindWord(encoder), name.c_str()));
  // Experimental codecs are refused unless the strict level is at or below
  // FF_COMPLIANCE_EXPERIMENTAL, which is what "-strict experimental" sets.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && strict > FF_COMPLIANCE_EXPERIMENTAL) {
    std::string text = FormatText(
        "%s '%s' is experimental and might produce bad results.\r\nAdd '-strict experimental' if you want to use it.",
        KindWord(encoder), codec->name);
    // Looks up the default codec for the same codec id. If that codec is not experimental, the
    // message names it as an alternative.
    const AVCodec* other =
        encoder ? lib::avcodec.avcodec_find_encoder(codec->id) : lib::avcodec.avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      text += FormatText("\r\nOr use the non experimental %s '%s'.", KindWord(encoder), other->name);
    throw EngineException(text);
  }
  return codec;
}

// Reads the "strict" option from the generic codec context that the options were recorded on. When
// there is no context or the read fails, the result is normal compliance.
int StrictLevel(AVCodecContext* generic) {
  int64_t value = 0;
  if (generic && lib::avutil.av_opt_get_int(generic, "strict", 0, &value) >= 0) return static_cast<int>(value);
  return FF_COMPLIANCE_NORMAL;
}

// The display rotation a stream asks for, turned to 0, 90, 180 or 270 degrees clockwise.
int StreamRotation(const AVStream* st) {
  // Stays null when the stream carries no display matrix. The stream then counts as upright.
  const uint8_t* matrix = nullptr;
#if LIBAVFORMAT_VERSION_MAJOR < 61
  // With older libavformat the matrix is stream side data. Side data shorter than a 3x3 matrix of
  // int32 values is ignored.
  size_t size = 0;
  matrix = lib::avformat.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (size < 9 * sizeof(int32_t)) matrix = nullptr;
#else
  // With newer libavformat the matrix is found in the codec parameters' coded side data. The same
  // size rule applies.
  const AVPacketSideData* sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                       st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (sd && sd->size >= 9 * sizeof(int32_t)) matrix = sd->data;
#endif
  if (!matrix) return 0;
  // av_display_rotation_get gives the angle counterclockwise, so negating it gives the clockwise
  // angle used here.
  double angle = -lib::avutil.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // A matrix that cannot be read as a rotation gives NaN, which is treated as no rotation.
  if (std::isnan(angle)) return 0;
  // Rounds to the nearest quarter turn and folds the result into 0..359. For example, -90 gives
  // lround(-1.0)*90 % 360 = -90, and the next line makes it 270; 175 rounds to 2 quarters, which
  // gives 180.
  int degrees = static_cast<int>(std::lround(angle / 90.0)) * 90 % 360;
  if (degrees < 0) degrees += 360;
  return degrees;
}

}  // namespace

// Makes the rotation rule above available outside this file, so other code gets the same
// 0/90/180/270 answer.
int DisplayRotationOf(const AVStream* st) { return StreamRotation(st); }

namespace {

// Runs a clean-up step when the scope ends, whichever way it ends.
template <class Step>
class TScopeExit {
 public:
  explicit TScopeExit(Step step) : step_(std::move(step)) {}
  // Runs the step only when Dismiss was not called. This holds whether the scope ends normally or
  // by an exception.
  ~TScopeExit() {
    if (armed_) step_();
  }
  // Copying is deleted so that one step can never run twice from two copies.
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  // Called once the guarded work has succeeded, so the clean-up is skipped.
  void Dismiss() { armed_ = false; }

 private:
  Step step_;
  bool armed_ = true;
};

}  // namespace

void TCustomConvertTask::OpenInputFile(const std::string& fileName) {
  // The limit is checked before any option state is consumed or changed.
  if (InputCount() >= kMaxFiles) throw EngineException(FormatText("max input files %d reached", kMaxFiles));
  // The codec names given for this input apply to it alone, whether it opens or not.
  TScopeExit clearCodecNames([this] {
    // The names are cleared on every exit, including throws, so the next input starts without this
    // input's codec names, turn or mirror.
    state_.videoCodec = {};
    state_.audioCodec = {};
    state_.subtitleCodec = {};
    state_.inputTurn = 0;
    state_.inputMirror = false;
  });
  const AVInputFormat* format = nullptr;
  // A forced format applies to this input only. It is cleared once its lookup succeeds.
  if (!state_.forcedFormat.empty()) {
    format = lib::avformat.av_find_input_format(state_.forcedFormat.c_str());
    if (!format) throw EngineException(FormatText("Unknown input format: \"%s\"", state_.forcedFormat.c_str()));
    state_.forcedFormat.clear();
  }

  // The context is allocated before the open so that the recorded options can be set on it first.
  TFormatContext allocated(lib::avformat.avformat_alloc_context());
  if (!allocated) throw EngineException("avformat_alloc_context failed");
  AVFormatContext* ic = allocated.get();
  // Parameters for raw and device inputs, which cannot tell them themselves.
  TDictionary params;
  // These parameters are passed only when a format was forced, which is how raw and device inputs
  // are opened.
  if (format) {
    if (state_.audioSampleRate > 0)
      lib::avutil.av_dict_set(params.Address(), "sample_rate", std::to_string(state_.audioSampleRate).c_str(), 0);
    if (state_.audioChannels > 0)
      lib::avutil.av_dict_set(params.Address(), "channels", std::to_string(state_.audioChannels).c_str(), 0);
    // A frame rate is passed only when both of its parts are positive.
    if (state_.frameRate.num > 0 && state_.frameRate.den > 0)
      lib::avutil.av_dict_set(params.Address(), "framerate",
                              FormatText("%d/%d", state_.frameRate.num, state_.frameRate.den).c_str(), 0);
    if (state_.frameWidth > 0 && state_.frameHeight > 0)
      lib::avutil.av_dict_set(params.Address(), "video_size",
                              FormatText("%dx%d", state_.frameWidth, state_.frameHeight).c_str(), 0);
    // A negative framePixelFormat means no format was set; NewVideoStream resets it to -1 after
    // each video stream.
    if (state_.framePixelFormat >= 0)
      lib::avutil.av_dict_set(params.Address(), "pixel_format",
                              lib::avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(state_.framePixelFormat)), 0);
    if (!state_.tvChannel.empty()) lib::avutil.av_dict_set(params.Address(), "channel", state_.tvChannel.c_str(), 0);
    if (!state_.tvStandard.empty())
      lib::avutil.av_dict_set(params.Address(), "standard", state_.tvStandard.c_str(), 0);
  }
  // The recorded format-level options are applied here, filtered to those that carry the decoding
  // flag.
  contexts_->ApplyRecordedOptions(ic, contexts_->Format(), AV_OPT_FLAG_DECODING_PARAM);

  const AVCodec* videoDecoder = nullptr;
  const AVCodec* audioDecoder = nullptr;
  const AVCodec* subtitleDecoder = nullptr;
  // The strict level of the video codec context is used for all three decoder lookups.
  const int strict = StrictLevel(contexts_->Codec(AVMEDIA_TYPE_VIDEO));
  if (!state_.videoCodec.name.empty())
    videoDecoder = FindCodecOrThrow(state_.videoCodec.name, AVMEDIA_TYPE_VIDEO, false, strict);
  if (!state_.audioCodec.name.empty())
    audioDecoder = FindCodecOrThrow(state_.audioCodec.name, AVMEDIA_TYPE_AUDIO, false, strict);
  if (!state_.subtitleCodec.name.empty())
    subtitleDecoder = FindCodecOrThrow(state_.subtitleCodec.name, AVMEDIA_TYPE_SUBTITLE, false, strict);
  // In nonblocking mode a read may answer EAGAIN. ReadPacket treats that as "not now" and marks
  // the input with noPacketNow instead of failing.
  ic->flags |= AVFMT_FLAG_NONBLOCK;

  const std::string url = FileNameToURL(fileName);
  // The open takes the context over and frees it itself when it fails.
  ic = allocated.release();
  const int err = OpenInputContainer(&ic, url, format, params.Address());
  // The error message uses the name the user gave, not the URL made from it.
  if (err < 0) throw EngineException(MediaErrorText(fileName, err));
  // The input record is built only after a successful open; from here on its ctx owns the context.
  auto input = std::make_unique<TInputFile>();
  input->ctx.reset(ic);
  input->codecThreads = state_.codecThreads;
  input->turn = state_.inputTurn;
  input->mirror = state_.inputMirror;

  // Selecting a program first discards every stream, then re-enables only the streams of the
  // program whose id matches. All other programs are discarded too.
  if (state_.programId != 0) {
    bool found = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      AVProgram* program = ic->programs[p];
      if (program->id != state_.programId) {
        program->discard = AVDISCARD_ALL;
        continue;
      }
      found = true;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
        ic->streams[program->stream_index[k]]->discard = AVDISCARD_DEFAULT;
    }
    // When no program has the id, opening fails. programId is cleared only on success, so it
    // applies to this input alone.
    if (!found) throw EngineException("Specified program id not found");
    state_.programId = 0;
  }

  // The analysis opens decoders of this context only and needs no CodecLock (AddTask runs on the
  // main thread, which must never wait for a worker holding that lock).
  const int analysed = lib::avformat.avformat_find_stream_info(ic, nullptr);
  // A failed analysis throws only when verbosity is at least 0. With negative verbosity the
  // failure is ignored and opening goes on.
  if (analysed < 0 && state_.verbosity >= 0) {
    const std::string text = FormatText("%s: could not find codec parameters", fileName.c_str());
    Log(llVerbose, text);
    throw EngineException(text);
  }

  // The requested start is measured from the container's own start. For example, a start of 10 s
  // in a file whose start_time is 1.4 s gives a target of 11.4 s in the container's timeline.
  int64_t target = state_.startTime;
  if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
  const bool startAsked = state_.startTime != 0;
  if (startAsked) {
    // Seeks all streams (index -1) to a position no later than the target. A failed seek is only
    // logged, and only at verbosity above 0; it does not stop opening.
    if (lib::avformat.avformat_seek_file(ic, -1, INT64_MIN, target, target, 0) < 0 && state_.verbosity > 0)
      Log(llVerbose, FormatText("%s: could not seek to position %0.3f", fileName.c_str(),
                                static_cast<double>(target) / AV_TIME_BASE));
  }
  // The start time is consumed by this input.
  state_.startTime = 0;

  // The option state describes the stream of each kind the conversion will take (the one
  // MapOutputStreams picks), not whichever came last: a second, empty video track declares
  // the container's clock as its frame rate and would otherwise set the output's rate.
  const int preferredVideo = PreferredInputStream(ic, AVMEDIA_TYPE_VIDEO);
  const int preferredAudio = PreferredInputStream(ic, AVMEDIA_TYPE_AUDIO);
  // Each stream of a kind handled below appends exactly one entry to forcedDecoders_, so its
  // positions follow the streams in the order the inputs were opened.
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    AVCodecParameters* par = st->codecpar;
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        // Only the preferred stream of each kind writes its facts into the option state.
        if (static_cast<int>(i) == preferredVideo) TakeVideoFacts(ic, st, input->turn);
        forcedDecoders_.push_back(videoDecoder);
        // Disabling video discards the stream completely. Otherwise a nonzero videoDiscard is used
        // as the discard level.
        if (state_.videoDisable)
          st->discard = AVDISCARD_ALL;
        else if (state_.videoDiscard)
          st->discard = static_cast<AVDiscard>(state_.videoDiscard);
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        if (static_cast<int>(i) == preferredAudio) TakeAudioFacts(st);
        forcedDecoders_.push_back(audioDecoder);
        if (state_.audioDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        forcedDecoders_.push_back(subtitleDecoder);
        if (state_.subtitleDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        forcedDecoders_.push_back(nullptr);
        break;
      default:
        // Any other media type aborts the open. The scope guard still clears the codec names.
        throw EngineException("invalid codec_type");
    }
  }

  // totalDuration_ keeps the longest known input duration. PrintReport passes it to ProgressHook.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > totalDuration_) totalDuration_ = ic->duration;

  // Without copyTs, the start target is subtracted so the chosen start becomes time zero. For
  // example, a target of 11.4 s with no user offset gives tsOffset = -11.4 s, and ApplyInputTiming
  // then moves a packet at 11.4 s to 0.
  input->tsOffset = state_.copyTs ? state_.inputTsOffset : state_.inputTsOffset - target;
  // Without copyTs this equals the user offset alone, for example 0. With copyTs it is target plus
  // offset.
  if (startAsked) input->startTime = target + input->tsOffset;
  // InputCount() still counts only the earlier inputs here, so it is the index this input is about
  // to receive; the dump on the next line uses the same index.
  input->tsScale = state_.inputTsScale[InputCount()];
  if (state_.verbosity >= 0) lib::avformat.av_dump_format(ic, InputCount(), url.c_str(), 0);

  // The probe works on this input's context.
  input->probe = std::make_unique<TMediaProbe>();
  input->probe->AttachContext(ic);
  // The input is appended last. A throw before this point frees the context through the
  // unique_ptr, and nothing is added.
  inputs_.push_back(std::move(input));
  // The TV channel is cleared only after a successful open.
  state_.tvChannel.clear();
}

void TCustomConvertTask::TakeAudioFacts(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  state_.audioChannels = par->ch_layout.nb_channels;
  state_.audioSampleRate = par->sample_rate;
  state_.audioSampleFormat = par->format;
  // A layout mask is kept only for the native channel order. Other orders give 0, and
  // NewAudioStream then falls back to a default layout for the channel count.
  state_.channelLayout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
}

void TCustomConvertTask::TakeStreamFacts(int file, int stream) {
  // Out-of-range file or stream numbers are ignored silently and leave the option state unchanged.
  if (file < 0 || file >= InputCount()) return;
  AVFormatContext* ic = inputs_[file]->ctx.get();
  if (stream < 0 || stream >= static_cast<int>(ic->nb_streams)) return;
  AVStream* st = ic->streams[stream];
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) TakeVideoFacts(ic, st, inputs_[file]->turn);
  if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) TakeAudioFacts(st);
}

// The frame size, aspect, pixel format and rate of the video stream the conversion takes.
void TCustomConvertTask::TakeVideoFacts(AVFormatContext* ic, AVStream* st, int turn) {
  const AVCodecParameters* par = st->codecpar;
  int width = par->width, height = par->height;
  // The stream's aspect ratio is preferred. The codec's ratio is used only when the stream's
  // numerator is 0.
  AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
  // Pictures are turned upright (their display rotation) and then by the input's own turn after
  // decoding, so the sizes the options start from are the turned ones.
  if (TurnSwapsSides(CombinedTurn(StreamRotation(st), turn))) {
    // A quarter turn swaps the sides and inverts the ratio. For example, 1920x1080 with a 4:3
    // ratio becomes 1080x1920 with a 3:4 ratio.
    std::swap(width, height);
    sar = AVRational{sar.den, sar.num};
  }
  state_.frameWidth = width;
  state_.frameHeight = height;
  // A zero or incomplete ratio counts as square pixels.
  double aspect = (sar.num && sar.den) ? av_q2d(sar) : 0.0;
  if (aspect == 0.0) aspect = 1.0;
  // The display aspect is the pixel ratio times width over height. For example, 720x576 with a
  // 16:15 ratio gives 1.0667*720/576 = 1.333. Without a frame size it is 4:3.
  state_.frameAspectRatio = (width && height) ? static_cast<float>(aspect * width / height) : 4.0f / 3.0f;
  // An unknown (negative) pixel format becomes format 0, yuv420p.
  state_.framePixelFormat = par->format < 0 ? 0 : par->format;
  const AVRational rate = st->r_frame_rate;
  const AVRational avg = st->avg_frame_rate;
  // The rates are compared and logged only when both are complete fractions and they differ.
  if (state_.verbosity >= 0 && rate.num && avg.num && av_cmp_q(rate, avg) != 0 && rate.den && avg.den)
    Log(llInfo, FormatText("Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                           "%2.2f (%d/%d)",
                           st->index, av_q2d(avg), avg.num, avg.den, av_q2d(rate), rate.num, rate.den));
  // The lowest rate that represents every timestamp, unless it is far above the average (a
  // variable-rate recording whose clock ticks in milliseconds or 90 kHz): then the average, as
  // the library's own guess does. The output's frame rate "as source" is this one.
  state_.frameRate = lib::avformat.av_guess_frame_rate(ic, st, nullptr);
  // When the guess gives no usable rate, the stream's r_frame_rate is used.
  if (state_.frameRate.num <= 0 || state_.frameRate.den <= 0) state_.frameRate = rate;
}

int TCustomConvertTask::OpenOutputFile(const std::string& fileName, bool join) {
  // The limit is checked before the input comparison and before any output state changes.
  if (OutputCount() >= kMaxFiles) throw EngineException(FormatText("max output files %d reached", kMaxFiles));
  // Writing over a file that is being read would destroy the source while it is converted.
  for (const auto& input : inputs_) {
    // Each input's URL is turned back into a file name so it can be compared with the output name.
    const std::string inputName = URLToFileName(input->ctx->url ? input->ctx->url : "");
    if (IsSameFile(fileName, inputName))
      throw EngineException(FormatText("%s: the output is the same file as the input; choose another output name",
                                       fileName.c_str()));
  }
  // Whether video filters are set is recorded for each output; the push onto outputUsesFilters_
  // comes after the output is appended.
  const bool usesFilters = !state_.videoFilters.empty();

  const AVOutputFormat* format = nullptr;
  if (!state_.forcedFormat.empty()) {
    // A forced format is looked up by its short name. Otherwise the format is guessed from the
    // output file name.
    format = lib::avformat.av_guess_format(state_.forcedFormat.c_str(), nullptr, nullptr);
    if (!format) {
      const std::string text =
          FormatText("Requested output format '%s' is not a suitable output format", state_.forcedFormat.c_str());
      // The forced format is cleared before the throw, so a bad name does not carry over to the
      // next output.
      state_.forcedFormat.clear();
      throw EngineException(text);
    }
  } else {
    format = lib::avformat.av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!format)
      throw EngineException(FormatText("Unable to find a suitable output format for '%s'", fileName.c_str()));
  }
  state_.forcedFormat.clear();

  AVFormatContext* oc = nullptr;
  const std::string url = FileNameToURL(fileName);
  // Fails when the call returns an error or leaves the context null.
  if (lib::avformat.avformat_alloc_output_context2(&oc, format, nullptr, url.c_str()) < 0 || !oc)
    throw EngineException("avformat_alloc_context failed");
  auto output = std::make_unique<TOutputFile>();
  output->ctx.reset(oc);
  output->fileName = fileName;
  // The output is appended before its streams exist, so the stream functions can reach it by
  // index. On any throw before the Dismiss call at the end, giveUp removes it again.
  outputs_.push_back(std::move(output));
  outputUsesFilters_.push_back(usesFilters);
  const int outputIndex = OutputCount() - 1;
  // Until the output is complete, a failure gives it up again.
  TScopeExit giveUp([this] { DiscardLastOutput(); });

  // A kind is wanted when copying was asked for, the muxer has a default codec for it, or a codec
  // was named.
  bool useVideo = state_.videoCodec.copy || format->video_codec != AV_CODEC_ID_NONE || !state_.videoCodec.name.empty();
  bool useAudio = state_.audioCodec.copy || format->audio_codec != AV_CODEC_ID_NONE || !state_.audioCodec.name.empty();
  bool useSubtitle =
      state_.subtitleCodec.copy || format->subtitle_codec != AV_CODEC_ID_NONE || !state_.subtitleCodec.name.empty();
  if (!inputs_.empty()) {
    bool hasVideo = false, hasAudio = false, hasSubtitle = false;
    // When joining, only the first input's streams decide which kinds are present.
    const size_t inputsToLook = join ? 1 : inputs_.size();
    for (size_t f = 0; f < inputsToLook; ++f) {
      AVFormatContext* ic = inputs_[f]->ctx.get();
      for (unsigned i = 0; i < ic->nb_streams; ++i) {
        switch (ic->streams[i]->codecpar->codec_type) {
          case AVMEDIA_TYPE_VIDEO: hasVideo = true; break;
          case AVMEDIA_TYPE_AUDIO: hasAudio = true; break;
          case AVMEDIA_TYPE_SUBTITLE: hasSubtitle = true; break;
          case AVMEDIA_TYPE_DATA:
          case AVMEDIA_TYPE_ATTACHMENT:
          case AVMEDIA_TYPE_UNKNOWN: break;
          // Media types outside the listed ones abort the open; giveUp then discards the output.
          default: throw EngineException("check_audio_video_sub_inputs fail: invalid codec_type of input file");
        }
      }
    }
    // A wanted kind is kept only when some inspected input has a stream of that kind.
    useVideo = useVideo && hasVideo;
    useAudio = useAudio && hasAudio;
    useSubtitle = useSubtitle && hasSubtitle;
  }
  // The disable options override everything decided above.
  if (state_.audioDisable) useAudio = false;
  if (state_.videoDisable) useVideo = false;
  if (state_.subtitleDisable) useSubtitle = false;
  if (useVideo) {
    try {
      // A failure is rethrown with a prefix that names the step. The output is still given up by
      // giveUp.
      NewVideoStream(outputIndex);
    } catch (const std::exception& e) {
      throw EngineException(std::string("new_video_stream fail: ") + e.what());
    }
  }
  if (useAudio) {
    try {
      NewAudioStream(outputIndex);
    } catch (const std::exception& e) {
      throw EngineException(std::string("new_audio_stream fail: ") + e.what());
    }
  }
  if (useSubtitle) {
    try {
      NewSubtitleStream(outputIndex);
    } catch (const std::exception& e) {
      throw EngineException(std::string("new_subtitle_stream fail: ") + e.what());
    }
  }

  if (state_.recordingTimestamp != 0) {
    // The timestamp is read as seconds since the epoch and written in UTC with a zero fraction. A
    // value of 0 means no creation time is set.
    time_t seconds = static_cast<time_t>(state_.recordingTimestamp);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    lib::avutil.av_dict_set(&oc->metadata, "creation_time", text, 0);
  }
  // From the last pair to the first, so that of a key given twice the first value stays.
  for (auto it = state_.metadata.rbegin(); it != state_.metadata.rend(); ++it)
    lib::avutil.av_dict_set(&oc->metadata, it->first.c_str(), it->second.c_str(), 0);
  // The metadata pairs are consumed by this output.
  state_.metadata.clear();

  // Muxers that need a number in the file name, such as image sequences, reject a name without a
  // frame-number pattern with EDOM.
  if ((format->flags & AVFMT_NEEDNUMBER) && !lib::avformat.av_filename_number_test(url.c_str()))
    throw EngineException(MediaErrorText(fileName, AVERROR(EDOM)));

  // Muxers flagged AVFMT_NOFILE do their own I/O, so no pb is opened and createdByTask stays
  // unchanged.
  if (!(format->flags & AVFMT_NOFILE)) {
    struct stat before {};
    // Whether the file existed is checked before the open, because opening for writing creates it.
    const bool existed = ::stat(fileName.c_str(), &before) == 0;
    int err = OpenIOContext(&oc->pb, url, AVIO_FLAG_WRITE);
    if (err < 0) throw EngineException(MediaErrorText(fileName, err));
    // createdByTask is true only when this task made the file.
    outputs_.back()->createdByTask = !existed;
  }
  // The option is given in seconds and the muxer takes microseconds. For example, 0.7 becomes
  // 700000.
  oc->max_delay = static_cast<int>(state_.muxMaxDelay * AV_TIME_BASE);
  // The MPEG program and VCD/SVCD/DVD muxers delay the first decoding time by their private
  // "preload" (microseconds); other muxers have no such option and are left alone.
  if (oc->priv_data &&
      lib::avutil.av_opt_find(oc->priv_data, "preload", nullptr, 0, AV_OPT_SEARCH_CHILDREN) != nullptr)
    lib::avutil.av_opt_set_int(oc->priv_data, "preload", static_cast<int64_t>(state_.muxPreload * AV_TIME_BASE), 0);
  // Output writes are nonblocking as well.
  oc->flags |= AVFMT_FLAG_NONBLOCK;
  // Recorded muxer options are applied first, then the muxer's private ones.
  contexts_->ApplyRecordedOptions(oc, contexts_->Format(), AV_OPT_FLAG_ENCODING_PARAM);
  contexts_->ApplyFormatPrivateOptions(oc);  // muxer options such as muxrate
  // The stream id map is reset, so the ids given apply to this output's streams only.
  state_.streamIdMap.fill(0);
  // The output is now complete, so giveUp must no longer remove it.
  giveUp.Dismiss();
  // Returns the new count, which is this output's index plus one.
  return OutputCount();
}

namespace {

// Nearest frame rate the encoder supports (by the value of rate / supported - 1).
AVRational NearestRate(AVRational rate, const AVRational* supported) {
  // The list ends at an all-zero entry. On equal errors the earlier entry wins. For example,
  // 24000/1001 against {24, 25, 30000/1001} gives errors 0.001, 0.041 and 0.2, so 24 is chosen.
  AVRational best = supported[0];
  double bestError = 1e300;
  for (const AVRational* r = supported; r->num || r->den; ++r) {
    double error = std::fabs(av_q2d(rate) / av_q2d(*r) - 1.0);
    if (error < bestError) {
      bestError = error;
      best = *r;
    }
  }
  return best;
}

// The text holds groups "start,end,q" separated by '/'. For example, "0,99,2/100,199,-150" gives
// frames 0-99 a qscale of 2 and frames 100-199 a quality factor of 1.5.
void ParseRcOverride(AVCodecContext* enc, const std::string& text) {
  std::vector<RcOverride> groups;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    std::string group = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    int first = 0, last = 0, q = 0;
    // Any group that does not hold three integers, including an empty group between two slashes,
    // aborts parsing.
    if (std::sscanf(group.c_str(), "%d,%d,%d", &first, &last, &q) != 3) throw EngineException("error parsing rc_override");
    RcOverride o{};
    o.start_frame = first;
    o.end_frame = last;
    // A positive q is a fixed quantizer. Zero or a negative q instead sets quality_factor to
    // -q/100.
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -q / 100.0f;
    }
    groups.push_back(o);
    // A trailing '/' also ends the loop, because start then equals the text size.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (groups.empty()) return;
  // The groups are copied into zeroed memory from av_mallocz and attached to the codec context
  // together with their count.
  auto* array = static_cast<RcOverride*>(lib::avutil.av_mallocz(groups.size() * sizeof(RcOverride)));
  if (!array) throw EngineException("error parsing rc_override");
  std::memcpy(array, groups.data(), groups.size() * sizeof(RcOverride));
  enc->rc_override = array;
  enc->rc_override_count = static_cast<int>(groups.size());
}

// Copies the 64-entry matrix into av_malloc memory for a codec context field. It returns null when
// the allocation fails.
uint16_t* CopyMatrix(const std::array<uint16_t, 64>& matrix) {
  auto* copy = static_cast<uint16_t*>(lib::avutil.av_malloc(64 * sizeof(uint16_t)));
  if (copy) std::memcpy(copy, matrix.data(), 64 * sizeof(uint16_t));
  return copy;
}

}  // namespace

// Creates a stream of the given kind in the output with the parts every kind shares.
static TOutputStreamDecl& CreateOutputStream(TOutputFile& output, AVMediaType kind, const AVCodec* encoder,
                                             const std::array<int, kMaxStreams>& idMap,
                                             std::vector<std::string>& bitstreamFilters, int threads) {
  AVStream* st = lib::avformat.avformat_new_stream(output.ctx.get(), nullptr);
  if (!st) throw EngineException("Could not alloc stream");
  // Ids from the map are set only for stream indexes below kMaxStreams. Other streams keep their
  // default id.
  if (st->index < kMaxStreams) st->id = idMap[st->index];
  TOutputStreamDecl decl;
  decl.st = st;
  decl.kind = kind;
  decl.encoder = encoder;
  // The codec context is allocated for the encoder, which may be null (copied streams).
  decl.enc.reset(lib::avcodec.avcodec_alloc_context3(encoder));
  if (!decl.enc) throw EngineException("Could not alloc stream");
  decl.enc->codec_type = kind;
  // 1 unless the options asked for more; 0 lets libavcodec or the encoder library choose.
  decl.enc->thread_count = threads;
  decl.codecThreads = threads;
  // The bitstream filter names move into this stream and the option list is emptied, so they apply
  // to this stream only.
  decl.bsfNames = std::move(bitstreamFilters);
  bitstreamFilters.clear();
  // The returned reference is valid only until output.streams grows again.
  output.streams.push_back(std::move(decl));
  return output.streams.back();
}

void TCustomConvertTask::NewVideoStream(int outputIndex) {
  TOutputFile& output = *outputs_.at(outputIndex);
  AVFormatContext* oc = output.ctx.get();
  const AVCodec* encoder = nullptr;
  // A copied stream has no encoder. A named codec is looked up; otherwise the encoder is the
  // muxer's guess for this file name.
  if (!state_.videoCodec.copy) {
    if (!state_.videoCodec.name.empty()) {
      encoder = FindCodecOrThrow(state_.videoCodec.name, AVMEDIA_TYPE_VIDEO, true,
                                 StrictLevel(contexts_->Codec(AVMEDIA_TYPE_VIDEO)));
    } else {
      AVCodecID id = lib::avformat.av_guess_codec(oc->oformat, nullptr, output.fileName.c_str(), nullptr,
                                                  AVMEDIA_TYPE_VIDEO);
      encoder = lib::avcodec.avcodec_find_encoder(id);
    }
  }
  TOutputStreamDecl& decl =
      CreateOutputStream(output, AVMEDIA_TYPE_VIDEO, encoder, state_.streamIdMap, state_.videoBitstreamFilters,
                         state_.codecThreads);
  AVCodecContext* enc = decl.enc.get();
  AVStream* st = decl.st;
  if (state_.videoTag) enc->codec_tag = state_.videoTag;
  // Bit 1 of videoGlobalHeader forces global headers, and a value of 0 follows the muxer's flag.
  // Bit 2 also asks for local headers, so a value of 3 sets both.
  if ((state_.videoGlobalHeader & 1) || (state_.videoGlobalHeader == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER)))
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (state_.videoGlobalHeader & 2) enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;

  // Turns the display aspect back into a pixel ratio, ratio = aspect*height/width. For example,
  // 4:3 at 720x576 gives 1.0667, and RationalApproximation, given 255 as its bound, can give
  // 16/15. Without a frame size, 4:3 sides are assumed.
  auto sampleAspect = [&]() {
    double ratio = (state_.frameWidth && state_.frameHeight)
                       ? state_.frameAspectRatio * state_.frameHeight / state_.frameWidth
                       : state_.frameAspectRatio * 3.0 / 4.0;
    int num = 0, den = 1;
    RationalApproximation(ratio, 255, num, den);
    return AVRational{num, den};
  };

  if (state_.videoCodec.copy) {
    decl.copy = true;
    // A copy keeps the pixel ratio on both the context and the stream.
    enc->sample_aspect_ratio = st->sample_aspect_ratio = sampleAspect();
  } else {
    // Without a known source rate, 25 fps is used.
    AVRational rate = (state_.frameRate.num && state_.frameRate.den) ? state_.frameRate : AVRational{25, 1};
    enc->codec_id = encoder ? encoder->id : AV_CODEC_ID_NONE;
    // Recorded options are applied before the fields below, so fields that are set explicitly
    // afterwards take precedence.
    contexts_->ApplyRecordedOptions(enc, contexts_->Codec(AVMEDIA_TYPE_VIDEO),
                                    AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    contexts_->ApplyPrivateOptions(enc, AVMEDIA_TYPE_VIDEO);
    // The rate is snapped to the nearest rate the encoder supports, unless a fixed fps was forced.
    if (encoder && encoder->supported_framerates && !state_.forceFps)
      rate = NearestRate(rate, encoder->supported_framerates);
    enc->framerate = rate;
    // The time base is one frame. For example, 30000/1001 gives 1001/30000.
    enc->time_base = av_inv_q(rate);
    enc->width = state_.frameWidth;
    enc->height = state_.frameHeight;
    enc->sample_aspect_ratio = st->sample_aspect_ratio = sampleAspect();
    enc->pix_fmt = static_cast<AVPixelFormat>(state_.framePixelFormat);
    if (encoder && encoder->pix_fmts) {
      bool supported = false;
      for (const AVPixelFormat* p = encoder->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == enc->pix_fmt) supported = true;
      // A pixel format the encoder does not list is replaced by its first listed format.
      if (!supported) enc->pix_fmt = encoder->pix_fmts[0];
    }
    if (state_.intraOnly) enc->gop_size = 0;
    // Quality is given as lambda, the quantizer times FF_QP2LAMBDA. sameQuality alone, with a
    // qscale of 0, sets fixed quality with a global_quality of 0.
    if (state_.videoQScale != 0.0f || state_.sameQuality) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * state_.videoQScale);
    }
    if (state_.intraMatrix) enc->intra_matrix = CopyMatrix(*state_.intraMatrix);
    if (state_.interMatrix) enc->inter_matrix = CopyMatrix(*state_.interMatrix);
    if (!state_.rcOverride.empty()) ParseRcOverride(enc, state_.rcOverride);
    // Without an initial occupancy, three quarters of the buffer is used. For example, a
    // 1000000-bit buffer gives 750000.
    if (!enc->rc_initial_buffer_occupancy) enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
    // The option gives the DC precision in bits, while the encoder takes the excess over 8. For
    // example, 10 becomes 2.
    enc->intra_dc_precision = state_.intraDcPrecision - 8;
    if (state_.psnr) enc->flags |= AV_CODEC_FLAG_PSNR;
    if (state_.pass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (state_.pass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
  }
  // Language, disable flag, codec choice and pixel format are consumed by this stream. The -1
  // pixel format tells OpenInputFile that no format is set.
  if (!state_.videoLanguage.empty()) {
    lib::avutil.av_dict_set(&st->metadata, "language", state_.videoLanguage.c_str(), 0);
    state_.videoLanguage.clear();
  }
  state_.videoDisable = false;
  state_.videoCodec = {};
  state_.framePixelFormat = -1;
}

void TCustomConvertTask::NewAudioStream(int outputIndex) {
  TOutputFile& output = *outputs_.at(outputIndex);
  AVFormatContext* oc = output.ctx.get();
  const AVCodec* encoder = nullptr;
  if (!state_.audioCodec.copy) {
    if (!state_.audioCodec.name.empty()) {
      encoder = FindCodecOrThrow(state_.audioCodec.name, AVMEDIA_TYPE_AUDIO, true,
                                 StrictLevel(contexts_->Codec(AVMEDIA_TYPE_AUDIO)));
    } else {
      AVCodecID id = lib::avformat.av_guess_codec(oc->oformat, nullptr, output.fileName.c_str(), nullptr,
                                                  AVMEDIA_TYPE_AUDIO);
      encoder = lib::avcodec.avcodec_find_encoder(id);
    }
  }
  TOutputStreamDecl& decl =
      CreateOutputStream(output, AVMEDIA_TYPE_AUDIO, encoder, state_.streamIdMap, state_.audioBitstreamFilters,
                         state_.codecThreads);
  AVCodecContext* enc = decl.enc.get();
  AVStream* st = decl.st;
  if (state_.audioTag) enc->codec_tag = state_.audioTag;
  // Unlike video, audio has no global header override. It follows the muxer's flag only.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  if (state_.audioCodec.copy) {
    decl.copy = true;
    // A copy gets the default layout for the known channel count and the known sample rate.
    lib::avutil.av_channel_layout_default(&enc->ch_layout, state_.audioChannels);
    enc->sample_rate = state_.audioSampleRate;
  } else {
    enc->codec_id = encoder ? encoder->id : AV_CODEC_ID_NONE;
    contexts_->ApplyRecordedOptions(enc, contexts_->Codec(AVMEDIA_TYPE_AUDIO),
                                    AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    contexts_->ApplyPrivateOptions(enc, AVMEDIA_TYPE_AUDIO);
    // Values above -99999 mean that an audio quality was given.
    if (state_.audioQScale > -99999.0f) {
      enc->flags |= AV_CODEC_FLAG_QSCALE;
      enc->global_quality = static_cast<int>(FF_QP2LAMBDA * state_.audioQScale);
    }
    // Without a known channel count, stereo is used.
    const int channels = state_.audioChannels > 0 ? state_.audioChannels : 2;
    lib::avutil.av_channel_layout_uninit(&enc->ch_layout);
    AVChannelLayout layout{};
    // The source mask is used only when its bit count equals the channel count. A 6-bit mask with
    // 2 channels falls back to the default stereo layout.
    if (state_.channelLayout && av_popcount64(state_.channelLayout) == channels) {
      layout.order = AV_CHANNEL_ORDER_NATIVE;
      layout.nb_channels = channels;
      layout.u.mask = state_.channelLayout;
    } else {
      lib::avutil.av_channel_layout_default(&layout, channels);
    }
    enc->ch_layout = layout;
    // Without a known sample format, signed 16-bit is used. An unsupported format becomes the
    // encoder's first listed one.
    enc->sample_fmt = static_cast<AVSampleFormat>(state_.audioSampleFormat >= 0 ? state_.audioSampleFormat
                                                                                 : AV_SAMPLE_FMT_S16);
    if (encoder && encoder->sample_fmts) {
      bool supported = false;
      for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == enc->sample_fmt) supported = true;
      if (!supported) enc->sample_fmt = encoder->sample_fmts[0];
    }
    enc->sample_rate = state_.audioSampleRate;
    // The supported rate list ends at 0. The closest rate wins, and on ties the first listed
    // stays. For example, 44100 against {48000, 32000} picks 48000 and logs a warning.
    if (encoder && encoder->supported_samplerates) {
      int best = encoder->supported_samplerates[0];
      for (const int* r = encoder->supported_samplerates; *r; ++r)
        if (std::abs(*r - enc->sample_rate) < std::abs(best - enc->sample_rate)) best = *r;
      if (best != enc->sample_rate) {
        Log(llWarning, FormatText("Requested sampling rate unsupported using closest supported (%d)", best));
        enc->sample_rate = best;
      }
    }
    // The encoder's layout list ends at an entry with zero channels.
    if (encoder && encoder->ch_layouts) {
      bool supported = false;
      for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
        if (lib::avutil.av_channel_layout_compare(l, &enc->ch_layout) == 0) supported = true;
      if (!supported) {
        // Prefer a supported layout with the same channel count, else the first one.
        const AVChannelLayout* pick = &encoder->ch_layouts[0];
        for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l)
          if (l->nb_channels == enc->ch_layout.nb_channels) {
            pick = l;
            break;
          }
        lib::avutil.av_channel_layout_uninit(&enc->ch_layout);
        lib::avutil.av_channel_layout_copy(&enc->ch_layout, pick);
      }
    }
  }
  // The time base is one sample, or 1/1 when the rate is unknown (0). This holds for copied and
  // encoded audio alike.
  enc->time_base = AVRational{1, enc->sample_rate > 0 ? enc->sample_rate : 1};
  if (!state_.audioLanguage.empty()) {
    lib::avutil.av_dict_set(&st->metadata, "language", state_.audioLanguage.c_str(), 0);
    state_.audioLanguage.clear();
  }
  state_.audioDisable = false;
  state_.audioCodec = {};
}

void TCustomConvertTask::NewSubtitleStream(int outputIndex) {
  TOutputFile& output = *outputs_.at(outputIndex);
  const AVCodec* encoder = nullptr;
  // Subtitle encoders are never guessed from the muxer. Without a name, codec_id stays
  // AV_CODEC_ID_NONE.
  if (!state_.subtitleCodec.copy && !state_.subtitleCodec.name.empty()) {
    encoder = FindCodecOrThrow(state_.subtitleCodec.name, AVMEDIA_TYPE_SUBTITLE, true,
                               StrictLevel(contexts_->Codec(AVMEDIA_TYPE_SUBTITLE)));
  }
  TOutputStreamDecl& decl = CreateOutputStream(output, AVMEDIA_TYPE_SUBTITLE, encoder, state_.streamIdMap,
                                               state_.subtitleBitstreamFilters, state_.codecThreads);
  AVCodecContext* enc = decl.enc.get();
  if (state_.subtitleTag) enc->codec_tag = state_.subtitleTag;
  // Unlike video and audio, no private codec options are applied to subtitles.
  if (state_.subtitleCodec.copy) {
    decl.copy = true;
  } else {
    enc->codec_id = encoder ? encoder->id : AV_CODEC_ID_NONE;
    contexts_->ApplyRecordedOptions(enc, contexts_->Codec(AVMEDIA_TYPE_SUBTITLE),
                                    AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  }
  if (!state_.subtitleLanguage.empty()) {
    lib::avutil.av_dict_set(&decl.st->metadata, "language", state_.subtitleLanguage.c_str(), 0);
    state_.subtitleLanguage.clear();
  }
  state_.subtitleDisable = false;
  state_.subtitleCodec = {};
}

// Collects r_frame_rate for every video stream of every input in opening order, including streams
// that were discarded.
std::vector<AVRational> TCustomConvertTask::InputVideoFrameRates() const {
  std::vector<AVRational> rates;
  for (const auto& input : inputs_) {
    AVFormatContext* ic = input->ctx.get();
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) rates.push_back(ic->streams[i]->r_frame_rate);
  }
  return rates;
}

void TCustomConvertTask::NewStream(AVMediaType kind) {
  // New streams always go to the most recently opened output. Kinds other than video, audio and
  // subtitle do nothing.
  if (outputs_.empty()) throw EngineException("At least one output file must be specified");
  const int last = OutputCount() - 1;
  if (kind == AVMEDIA_TYPE_VIDEO) NewVideoStream(last);
  if (kind == AVMEDIA_TYPE_AUDIO) NewAudioStream(last);
  if (kind == AVMEDIA_TYPE_SUBTITLE) NewSubtitleStream(last);
}

int TCustomConvertTask::AddFrameHook(const std::vector<std::string>& args) {
  // The arguments are copied into nul-terminated buffers kept in frameHookArgs_. The char pointers
  // handed to the hook registry therefore point at storage that outlives this call.
  std::vector<std::vector<char>>& storage = frameHookArgs_.emplace_back();
  std::vector<char*> argv;
  for (const auto& a : args) {
    storage.emplace_back(a.begin(), a.end());
    storage.back().push_back('\0');
  }
  for (auto& s : storage) argv.push_back(s.data());
  int result = ::tarvex::AddFrameHook(frameHooks_, static_cast<int>(argv.size()), argv.data());
  // A result of 0 means the hook was added, and only then are frame hooks switched on.
  if (result == 0) state_.useFrameHooks = true;
  return result;
}

}  // namespace tarvex

// The transcode loop: choose the input that is furthest behind, read a packet, correct its
// timestamps, hand it to the packet stage; flush, write trailers, report progress.
#include <algorithm>
#include <cmath>
#include <thread>

#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "ReadFailure.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Moves a packet's times back by `microseconds` (its stream's time base is `tb`).
void ShiftPacketTimes(AVPacket* pkt, int64_t microseconds, AVRational tb) {
  const int64_t shift = lib::avutil.av_rescale_q(microseconds, kMicroseconds, tb);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= shift;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
}

}  // namespace

void TCustomConvertTask::Transcode() {
  struct TablesGuard {
    TCustomConvertTask* task;
    ~TablesGuard() { task->FreeStreamTables(); }
  } guard{this};

  SetupStreams();

  startClock_ = lib::avutil.av_gettime_relative();
  int64_t lastReport = startClock_;
  int noPacketCount = 0;
  int fileIndex = 0;
  TPacket pkt = MakePacket();
  if (!pkt) throw EngineException("Not enough memory");

  while (!stopRequested_.load()) {
    pause_.WaitWhilePaused([this] { return stopRequested_.load(); });
    if (stopRequested_.load()) break;
    const int selected = ChooseInput();
    if (selected == kAllLimitsReached) break;
    if (selected < 0) {
      if (noPacketCount == 0) break;
      // Every input that could deliver answered "not now": wait a little and ask again.
      noPacketCount = 0;
      for (auto& in : inputs_) in->noPacketNow = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (OutputSizeLimitReached()) break;
    fileIndex = selected;
    const TReadResult read = ReadPacket(*inputs_[selected], pkt.get(), noPacketCount);
    if (read == TReadResult::kStopReading) break;
    if (read != TReadResult::kPacket) continue;
    const bool decoded = HandlePacket(*inputs_[selected], pkt.get());
    lib::avcodec.av_packet_unref(pkt.get());
    if (!decoded) continue;  // a decoding error ends the iteration without a report
    const int64_t now = lib::avutil.av_gettime_relative();
    if (now - lastReport > ProgressIntervalMicroseconds) {
      lastReport = now;
      PrintReport(false, fileIndex);
    }
  }
  FinishTranscode();
}

int TCustomConvertTask::ChooseInput() {
  // The input whose output streams are furthest behind: by their input clock with input
  // sync on, else by their output position.
  int selected = -1;
  double minInputTime = 1e100, minOutputTime = 1e100;
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    TInputStream& ist = *ist_[ost.source];
    TInputFile& in = *inputs_[ist.file];
    if (ist.pastRecordingTime || in.noPacketNow) continue;
    const double outputTime =
        static_cast<double>(ost.outputPosition) * av_q2d(ost.enc ? ost.enc->time_base : ost.st->time_base);
    const double inputTime = static_cast<double>(ist.pts);
    if (!in.eof) {
      if (inputTime < minInputTime) {
        minInputTime = inputTime;
        if (state_.inputSync) selected = ist.file;
      }
      if (outputTime < minOutputTime) {
        minOutputTime = outputTime;
        if (!state_.inputSync) selected = ist.file;
      }
    }
    const int kindIndex = ost.decl->kind == AVMEDIA_TYPE_VIDEO   ? 0
                          : ost.decl->kind == AVMEDIA_TYPE_AUDIO ? 1
                          : ost.decl->kind == AVMEDIA_TYPE_DATA  ? 2
                                                                 : 3;
    if (ost.framesWritten >= state_.maxFrames[kindIndex]) return kAllLimitsReached;
  }
  return selected;
}

bool TCustomConvertTask::OutputSizeLimitReached() const {
  return state_.limitFileSize && !outputs_.empty() && outputs_[0]->ctx->pb &&
         lib::avformat.avio_seek(outputs_[0]->ctx->pb, 0, SEEK_CUR) >= state_.limitFileSize;
}

TCustomConvertTask::TReadResult TCustomConvertTask::ReadPacket(TInputFile& in, AVPacket* pkt, int& noPacketCount) {
  AVFormatContext* ic = in.ctx.get();
  ForgetLastLibraryError();
  const int err = lib::avformat.av_read_frame(ic, pkt);
  if (err == AVERROR(EAGAIN)) {
    in.noPacketNow = true;
    ++noPacketCount;
    return TReadResult::kRetry;
  }
  if (err < 0) {
    // The end of the file is a status; any other answer (a truncated or overwritten file, a
    // device error) is a failure, not a short success.
    if (err != AVERROR_EOF) {
      int64_t position = AV_NOPTS_VALUE;
      for (int i = 0; i < in.streamCount; ++i) position = std::max(position, ist_[in.firstStream + i]->pts);
      throw EngineException(ReadFailureText(ic, err, position, LastLibraryError()));
    }
    ThrowWhenInputIsCutShort(in);
    in.eof = true;
    return state_.shortest ? TReadResult::kStopReading : TReadResult::kRetry;
  }
  noPacketCount = 0;
  for (auto& f : inputs_) f->noPacketNow = false;
  // Packets of streams the file did not announce before the conversion set up its tables
  // (a program or PIDs that appear midway), or that no output uses, go no further.
  if (pkt->stream_index < 0 || pkt->stream_index >= in.streamCount) {
    lib::avcodec.av_packet_unref(pkt);
    return TReadResult::kRetry;
  }
  if (state_.dumpPackets)
    lib::avformat.av_pkt_dump_log2(nullptr, AV_LOG_INFO, pkt, state_.dumpHex, ic->streams[pkt->stream_index]);
  if (ist_[in.firstStream + pkt->stream_index]->available) {
    lib::avcodec.av_packet_unref(pkt);
    return TReadResult::kRetry;
  }
  return TReadResult::kPacket;
}

void TCustomConvertTask::ThrowWhenInputIsCutShort(const TInputFile& in) const {
  // Containers with an index (MP4, MOV, AVI, Matroska) know where every sample lies. A file
  // that was cut off, or is overwritten or still being written, ends in the middle of that
  // index and the demuxer reports a plain end of file: the part the conversion still needed
  // is missing, which is a failure, not a short success.
  AVFormatContext* ic = in.ctx.get();
  if (!ic->pb) return;
  const int64_t fileSize = lib::avformat.avio_size(ic->pb);
  if (fileSize <= 0) return;
  for (int i = 0; i < in.streamCount; ++i) {
    const TInputStream& ist = *ist_[in.firstStream + i];
    if (ist.available) continue;  // no output uses it
    AVStream* st = ic->streams[i];
    const int entries = lib::avformat.avformat_index_get_entries_count(st);
    for (int e = 0; e < entries; ++e) {
      const AVIndexEntry* entry = lib::avformat.avformat_index_get_entry(st, e);
      if (!entry || entry->pos + std::max(entry->size, 0) <= fileSize || entry->timestamp == AV_NOPTS_VALUE) continue;
      const int64_t at = lib::avutil.av_rescale_q(entry->timestamp, st->time_base, kMicroseconds);
      if (at + in.tsOffset >= ist.window.end) break;  // only what lies beyond the recording time is missing
      throw EngineException(FormatText(
          "%s: the file is incomplete: its data ends at %s of %s", ic->url ? ic->url : "",
          TimeToText(std::max<int64_t>(at, 0)).c_str(),
          ic->duration != AV_NOPTS_VALUE ? TimeToText(ic->duration).c_str() : "an unknown length"));
    }
  }
}

bool TCustomConvertTask::HandlePacket(TInputFile& in, AVPacket* pkt) {
  TInputStream& ist = *ist_[in.firstStream + pkt->stream_index];
  ApplyInputTiming(in, ist, pkt);
  CorrectAnnouncedDiscontinuity(in, ist, pkt);
  CorrectTimestampJump(ist, in.ctx.get(), pkt);
  // Packets from the end of the recording time on stop this stream's reading.
  if (ist.window.end != INT64_MAX && pkt->dts != AV_NOPTS_VALUE &&
      lib::avutil.av_compare_ts(pkt->dts, ist.st->time_base, ist.window.end, kMicroseconds) >= 0) {
    ist.pastRecordingTime = true;
    return true;
  }
  if (ProcessPacket(ist, pkt) >= 0) return true;
  const std::string text = FormatText("Error while decoding stream #%d.%d (%s)", ist.file, ist.index,
                                      StreamKindName(ist.st->codecpar->codec_type).c_str());
  if (state_.exitOnError) throw EngineException(text);
  if (state_.verbosity >= 0) Log(llVerbose, text);
  return false;
}

void TCustomConvertTask::ApplyInputTiming(const TInputFile& in, const TInputStream& ist, AVPacket* pkt) {
  // The file's offset (start point, itsoffset, absorbed discontinuities) and the stream's scale.
  const int64_t offset = lib::avutil.av_rescale_q(in.tsOffset, kMicroseconds, ist.st->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  const double scale = pkt->stream_index < kMaxStreams ? in.tsScale[pkt->stream_index] : 0.0;
  if (scale != 0.0) {
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llround(pkt->dts * scale);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llround(pkt->pts * scale);
  }
}

void TCustomConvertTask::CorrectAnnouncedDiscontinuity(TInputFile& in, const TInputStream& ist, AVPacket* pkt) {
  // Containers that announce jumps (transport streams) jump in every stream at once: the
  // file's offset absorbs them.
  AVFormatContext* ic = in.ctx.get();
  if (pkt->dts == AV_NOPTS_VALUE || ist.nextPts == AV_NOPTS_VALUE || !(ic->iformat->flags & AVFMT_TS_DISCONT) ||
      state_.copyTs)
    return;
  const AVRational tb = ist.st->time_base;
  const int64_t t = lib::avutil.av_rescale_q(pkt->dts, tb, kMicroseconds);
  const int64_t delta = t - ist.nextPts;
  if (std::llabs(delta) <= static_cast<int64_t>(state_.dtsDeltaThreshold * AV_TIME_BASE) && t + 1 >= ist.pts) return;
  in.tsOffset -= delta;
  if (state_.verbosity >= 3)
    Log(llVerbose, FormatText("timestamp discontinuity %d, new offset= %d", static_cast<int>(delta),
                              static_cast<int>(in.tsOffset)));
  ShiftPacketTimes(pkt, delta, tb);
}

void TCustomConvertTask::FinishTranscode() {
  // Decoders and encoders give up what they hold; streams whose decoders never ran have
  // nothing to flush (copies).
  for (auto& istPtr : ist_)
    if (istPtr->decodingNeeded && istPtr->dec) ProcessPacket(*istPtr, nullptr);
  // An output that received nothing at all is no conversion, whatever the reading said; nor is
  // one meant for pictures or sound that received only subtitles.
  if (!stopRequested_.load() && !ost_.empty()) {
    const auto isPictureOrSound = [](const auto& ost) {
      return ost->decl->kind == AVMEDIA_TYPE_VIDEO || ost->decl->kind == AVMEDIA_TYPE_AUDIO;
    };
    const bool wantsPictureOrSound = std::any_of(ost_.begin(), ost_.end(), isPictureOrSound);
    const bool received = std::any_of(ost_.begin(), ost_.end(), [&](const auto& ost) {
      return ost->packetsWritten > 0 && (!wantsPictureOrSound || isPictureOrSound(ost));
    });
    if (!received) throw EngineException("no audio or video could be decoded from the input");
  }
  for (auto& out : outputs_) {
    if (!out->headerWritten || out->trailerWritten) continue;
    int err = lib::avformat.av_write_trailer(out->ctx.get());
    if (err < 0) throw EngineException(MediaErrorText(out->fileName, err));
    out->trailerWritten = true;
    if (out->ctx->pb && out->ctx->pb->error < 0)
      throw EngineException(MediaErrorText(out->fileName, out->ctx->pb->error));
  }
  PrintReport(true, -1);
  CloseCodecs();
  finished_ = !stopRequested_.load();
}

void TCustomConvertTask::CorrectTimestampJump(TInputStream& ist, AVFormatContext* ic, AVPacket* pkt) {
  // Containers that announce jumps are handled by the file's offset above; elsewhere a jump
  // of one stream far beyond its normal step is corrupt timing of that stream alone.
  const AVMediaType kind = ist.st->codecpar->codec_type;
  if ((ic->iformat->flags & AVFMT_TS_DISCONT) || state_.copyTs ||
      (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_VIDEO))
    return;
  const AVRational tb = ist.st->time_base;
  if (ist.jumpCorrection) ShiftPacketTimes(pkt, ist.jumpCorrection, tb);
  if (pkt->dts == AV_NOPTS_VALUE || ist.nextPts == AV_NOPTS_VALUE) return;
  const int64_t delta = lib::avutil.av_rescale_q(pkt->dts, tb, kMicroseconds) - ist.nextPts;
  if (std::llabs(delta) <= static_cast<int64_t>(state_.dtsDeltaThreshold * AV_TIME_BASE)) return;
  ist.jumpCorrection += delta;
  if (state_.verbosity >= 0)
    Log(llWarning, FormatText("Stream #%d.%d: timestamp jump of %0.3f s treated as a discontinuity", ist.file,
                              ist.index, static_cast<double>(delta) / AV_TIME_BASE));
  ShiftPacketTimes(pkt, delta, tb);
}

void TCustomConvertTask::PrintReport(bool final, int fileIndex) {
  int64_t totalSize = 0;
  if (!outputs_.empty() && outputs_[0]->ctx && outputs_[0]->ctx->pb) {
    // The write position counts what still waits in the output buffer, which the size on
    // disk does not (a small MP4 would report nothing until its first buffer is flushed);
    // the size on disk is larger once a muxer has gone back to rewrite its header.
    AVIOContext* pb = outputs_[0]->ctx->pb;
    totalSize = std::max<int64_t>({0, lib::avformat.avio_size(pb), lib::avformat.avio_seek(pb, 0, SEEK_CUR)});
  }
  std::string line;
  double reportTime = 1e10;
  int frames = -1, fps = -1;
  float quality = -1.0f;
  bool sawVideo = false;
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    const float q = ost.enc ? ost.lastQuality : -1.0f;
    if (ost.decl->kind == AVMEDIA_TYPE_VIDEO) {
      if (sawVideo) {
        line += FormatText("q=%2.1f ", q);
      } else {
        sawVideo = true;
        const double elapsed = (lib::avutil.av_gettime_relative() - startClock_) / 1e6;
        frames = static_cast<int>(ost.framesWritten);
        if (frames < 1) return;  // nothing to tell before the first picture is written
        fps = elapsed > 1.0 ? static_cast<int>(frames / elapsed + 0.5) : 0;
        quality = q;
        line += FormatText("frame=%5d fps=%3d q=%3.1f ", frames, fps, q);
        if (final) line += "L";
        if (state_.qpHistogram) {
          const int qp = static_cast<int>(std::lround(q));
          if (qp >= 0 && qp < static_cast<int>(qpHistogram_.size())) qpHistogram_[qp]++;
          for (int j = 0; j < 32; ++j) line += FormatText("%X", static_cast<int>(std::log2(qpHistogram_[j] + 1)));
        }
      }
    }
    const AVRational tb = ost.enc ? ost.enc->time_base : ost.st->time_base;
    const double t = static_cast<double>(ost.outputPosition) * av_q2d(tb);
    if (t > 0 && t < reportTime) reportTime = t;
  }
  if (reportTime == 1e10) reportTime = 0;  // no stream has a time yet
  if (reportTime < 0.01) reportTime = 0.01;
  if (!sawVideo) {
    frames = fps = -1;
    quality = -1.0f;
  }
  if (ProgressHook || state_.verbosity > 0 || final) {
    const double bitRate = totalSize * 8.0 / reportTime / 1000.0;
    line += FormatText("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0, reportTime, bitRate);
    if (dupFrames_ || dropFrames_) line += FormatText(" dup=%d drop=%d", dupFrames_, dropFrames_);
    if (ProgressHook) {
      if (state_.verbosity >= 0 && dupOrDropChanged_) {
        dupOrDropChanged_ = false;
        Log(llVerbose, line);
      }
      ProgressHook(this, fileIndex, frames, fps, quality, static_cast<float>(bitRate), totalSize,
                   static_cast<int64_t>(reportTime * 1e6), totalDuration_);
    } else if (state_.verbosity >= 0) {
      Log(llVerbose, line);
    }
  }
  if (final && state_.verbosity >= 0) {
    const double sum = static_cast<double>(videoBytes_ + audioBytes_ + headerBytes_);
    Log(llVerbose, FormatText("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                              videoBytes_ / 1024.0, audioBytes_ / 1024.0, headerBytes_ / 1024.0,
                              sum > 0 ? 100.0 * (totalSize - sum) / sum : 0.0));
  }
}

}  // namespace tarvex

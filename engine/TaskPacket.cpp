// The packet stage: decode a packet (or copy it), keep the input stream's clock running, hand
// decoded pictures, sounds and subtitles to the output paths, and write packets through each
// stream's bitstream filters into its container.
#include <cmath>
#include <cstring>
#include <thread>

#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// The frame duration of a video stream in microseconds, from its frame rate.
int64_t VideoFrameDuration(const AVStream* st, const AVCodecContext* dec) {
  // Prefers the average frame rate, then the real frame rate, then the decoder's rate, and gives 0
  // when none of them is known; at 25/1 the result is av_rescale_q(1, 1/25, 1/1000000) = 40000
  // microseconds.
  AVRational rate = st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate : st->r_frame_rate;
  if ((!rate.num || !rate.den) && dec) rate = dec->framerate;
  if (!rate.num || !rate.den) return 0;
  return lib::avutil.av_rescale_q(1, av_inv_q(rate), kMicroseconds);
}

// Volume scaling of decoded samples: 256 leaves them unchanged, 16-bit samples are clipped.
void ScaleVolume(AVFrame* frame, int volume) {
  // Planar audio has one plane per channel, each holding nb_samples values; packed audio has one
  // interleaved plane, so stereo with 1024 samples is one plane of 2048 values.
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = lib::avutil.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  const int planes = planar ? channels : 1;
  const int perPlane = planar ? frame->nb_samples : frame->nb_samples * channels;
  const auto packed = lib::avutil.av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
  for (int p = 0; p < planes; ++p) {
    uint8_t* data = frame->extended_data[p];
    switch (packed) {
      case AV_SAMPLE_FMT_S16: {
        auto* s = reinterpret_cast<int16_t*>(data);
        for (int i = 0; i < perPlane; ++i) {
          // Adding 128 before the shift rounds to nearest; at volume 512 a sample of 20000 gives
          // (10240000 + 128) >> 8 = 40000, which the clamp cuts to 32767.
          int v = (s[i] * volume + 128) >> 8;
          s[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
        break;
      }
      case AV_SAMPLE_FMT_S32: {
        auto* s = reinterpret_cast<int32_t*>(data);
        for (int i = 0; i < perPlane; ++i) {
          // The product is taken in 64 bits because a 32-bit sample times a volume above 256 can
          // exceed the int32 range before the clamp.
          int64_t v = (static_cast<int64_t>(s[i]) * volume + 128) >> 8;
          s[i] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
        break;
      }
      case AV_SAMPLE_FMT_FLT: {
        auto* s = reinterpret_cast<float*>(data);
        // Float and double samples are scaled without clipping, so values may leave the -1..1
        // range.
        for (int i = 0; i < perPlane; ++i) s[i] = s[i] * volume / 256.0f;
        break;
      }
      case AV_SAMPLE_FMT_DBL: {
        auto* s = reinterpret_cast<double*>(data);
        for (int i = 0; i < perPlane; ++i) s[i] = s[i] * volume / 256.0;
        break;
      }
      case AV_SAMPLE_FMT_U8: {
        for (int i = 0; i < perPlane; ++i) {
          // Unsigned 8-bit samples are centred on 128; sample 200 at volume 128 gives ((72 * 128 +
          // 128) >> 8) + 128 = 164.
          int v = (((data[i] - 128) * volume + 128) >> 8) + 128;
          data[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        break;
      }
      // Any other sample format passes through unscaled.
      default: break;
    }
  }
}

}  // namespace

// A null pkt means the input has ended: copied streams do nothing, and decoded streams drain their
// decoder and then flush their encoders. The result is -1 when a packet cannot be decoded,
// otherwise 0.
int TCustomConvertTask::ProcessPacket(TInputStream& ist, const AVPacket* pkt) {
  // Before the first timed packet, the expected next time starts from the stream's current clock.
  if (ist.nextPts == AV_NOPTS_VALUE) ist.nextPts = ist.pts;
  // A packet with a decode time resets both clocks to that time in microseconds.
  if (pkt && pkt->dts != AV_NOPTS_VALUE)
    ist.nextPts = ist.pts = lib::avutil.av_rescale_q(pkt->dts, ist.st->time_base, kMicroseconds);
  // Packets before startTime still go through the decoder to keep its state, but they are not
  // copied and their subtitles are not output.
  const bool started = state_.startTime == 0 || ist.pts >= state_.startTime;
  if (pkt) {
    // Streams that are only copied advance their clock from packet durations, because no decoded
    // frame will set it.
    if (!ist.decodingNeeded) AdvanceCopiedClock(ist, pkt);
    if (started)
      for (auto& ostPtr : ost_)
        if (ist_[ostPtr->source].get() == &ist && !ostPtr->encodingNeeded) CopyPacket(*ostPtr, ist, pkt);
    // Copy-only streams end here, so the decoder below only sees streams that are encoded again.
    if (!ist.decodingNeeded) return 0;
  }
  // A stream marked for decoding but without a decoder fails on each packet and ignores the flush.
  if (!ist.dec) return pkt ? -1 : 0;
  if (ist.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) return DecodeSubtitle(ist, pkt, started);
  return DecodeFrames(ist, pkt);
}

void TCustomConvertTask::EmulateRate(const TInputStream& ist) {
  // Read no faster than real time.
  if (!state_.rateEmulation) return;
  // If the stream time is more than 1 ms ahead of the wall time since startClock, the thread
  // sleeps for the gap; pts 2000000 against 1500000 elapsed sleeps 500000 microseconds.
  const int64_t elapsed = lib::avutil.av_gettime_relative() - ist.startClock;
  if (ist.pts - elapsed > 1000) std::this_thread::sleep_for(std::chrono::microseconds(ist.pts - elapsed));
}

void TCustomConvertTask::AdvanceCopiedClock(TInputStream& ist, const AVPacket* pkt) {
  // A stream that is only copied keeps its clock from the packets' durations.
  ist.pts = ist.nextPts;
  const AVCodecParameters* par = ist.st->codecpar;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    // With a fixed frame size, one packet lasts frame_size / sample_rate; 1152 samples at 44100 Hz
    // give 1152000000 / 44100 = 26122 microseconds after integer division.
    if (par->frame_size > 0 && par->sample_rate > 0)
      ist.nextPts += static_cast<int64_t>(par->frame_size) * AV_TIME_BASE / par->sample_rate;
    else if (pkt->duration > 0)
      ist.nextPts += lib::avutil.av_rescale_q(pkt->duration, ist.st->time_base, kMicroseconds);
  } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Video uses the packet duration when one is set, otherwise one frame from the frame rate,
    // which adds 0 when no rate is known.
    ist.nextPts += pkt->duration > 0 ? lib::avutil.av_rescale_q(pkt->duration, ist.st->time_base, kMicroseconds)
                                     : VideoFrameDuration(ist.st, nullptr);
  }
  EmulateRate(ist);
}

int TCustomConvertTask::DecodeSubtitle(TInputStream& ist, const AVPacket* pkt, bool started) {
  // At end of input, the subtitle encoders fed by this stream are flushed.
  if (!pkt) {
    FlushEncoders(ist);
    return 0;
  }
  AVSubtitle sub{};
  int got = 0;
  if (lib::avcodec.avcodec_decode_subtitle2(ist.dec.get(), &sub, &got, const_cast<AVPacket*>(pkt)) < 0) return -1;
  if (got) {
    // The decoded subtitle is released whether or not it was output.
    if (started) HandleDecodedSubtitle(ist, sub);
    lib::avcodec.avsubtitle_free(&sub);
  }
  return 0;
}

int TCustomConvertTask::DecodeFrames(TInputStream& ist, const AVPacket* pkt) {
  AVCodecContext* dec = ist.dec.get();
  const AVMediaType kind = ist.st->codecpar->codec_type;
  int err = lib::avcodec.avcodec_send_packet(dec, pkt);
  // A rejected packet counts as a failure only when it is a real packet; during a flush, or when
  // the decoder is full, the frames it already holds are still drained below.
  if (err < 0 && err != AVERROR_EOF && err != AVERROR(EAGAIN) && pkt) return -1;
  // One frame is reused for every output and cleared after each one.
  TFrame frame = MakeFrame();
  if (!frame) throw EngineException("Not enough memory");
  bool decodeError = false;
  for (;;) {
    err = lib::avcodec.avcodec_receive_frame(dec, frame.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) break;
    // Any other receive error stops the drain; the flush below still runs, and the call returns
    // -1.
    if (err < 0) {
      decodeError = true;
      break;
    }
    const int64_t bestEffort = frame->best_effort_timestamp;
    // The decoder's best-effort timestamp is used when present, otherwise the time predicted from
    // the previous frame.
    ist.pts = bestEffort != AV_NOPTS_VALUE ? lib::avutil.av_rescale_q(bestEffort, ist.st->time_base, kMicroseconds)
                                           : ist.nextPts;
    if (kind == AVMEDIA_TYPE_AUDIO) {
      // 1024 samples at 48000 Hz move the clock 1024000000 / 48000 = 21333 microseconds ahead.
      if (frame->sample_rate > 0)
        ist.nextPts = ist.pts + static_cast<int64_t>(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
      // Volume is applied before pacing and before the samples reach the output paths.
      if (state_.audioVolume != 256) ScaleVolume(frame.get(), state_.audioVolume);
      EmulateRate(ist);
      HandleDecodedAudio(ist, frame.get());
    } else if (kind == AVMEDIA_TYPE_VIDEO) {
      ist.nextPts = ist.pts + VideoFrameDuration(ist.st, dec);
      EmulateRate(ist);
      HandleDecodedVideo(ist, frame.get());
    }
    lib::avutil.av_frame_unref(frame.get());
    // A stop request leaves the loop only for real packets, so a flush always drains the decoder
    // fully.
    if (stopRequested_.load() && pkt) break;
  }
  if (!pkt) FlushEncoders(ist);
  return decodeError ? -1 : 0;
}

void TCustomConvertTask::CopyPacket(TOutputStream& ost, TInputStream& ist, const AVPacket* pkt) {
  // Until the first frame of an output stream is written, non-key packets are dropped unless
  // copyInitialNonKeyframes is set, so the copy starts on a keyframe.
  if (ost.framesWritten == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !state_.copyInitialNonKeyframes) return;
  TPacket copy(lib::avcodec.av_packet_clone(pkt));
  if (!copy) throw EngineException("Not enough memory");
  const AVRational in = ist.st->time_base;
  const AVRational out = ost.st->time_base;
  // The start offset is removed in the output time base; with startTime 10 s and 1/90000, 900000
  // ticks are subtracted, so an input pts of 1000000 ticks becomes 100000.
  const int64_t start = lib::avutil.av_rescale_q(state_.startTime, kMicroseconds, out);
  copy->stream_index = ost.index;
  copy->pts = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : lib::avutil.av_rescale_q(pkt->pts, in, out) - start;
  // Without a decode time, the packet takes the input stream's clock.
  copy->dts = (pkt->dts == AV_NOPTS_VALUE ? lib::avutil.av_rescale_q(ist.pts, kMicroseconds, out)
                                          : lib::avutil.av_rescale_q(pkt->dts, in, out)) -
              start;
  copy->duration = lib::avutil.av_rescale_q(pkt->duration, in, out);
  if (ost.decl->kind == AVMEDIA_TYPE_VIDEO)
    videoBytes_ += pkt->size;
  else if (ost.decl->kind == AVMEDIA_TYPE_AUDIO)
    audioBytes_ += pkt->size;
  // The position reached, in the stream's time base: what the loop compares to choose an input.
  const int64_t end = (copy->dts != AV_NOPTS_VALUE ? copy->dts : copy->pts) + copy->duration;
  // outputPosition only moves forward, so a packet that ends earlier leaves it unchanged.
  if (end != AV_NOPTS_VALUE && end > ost.outputPosition) ost.outputPosition = end;
  WritePacket(ost, copy.get());
  ost.framesWritten++;
}

void TCustomConvertTask::WritePacket(TOutputStream& ost, AVPacket* pkt) {
  AVFormatContext* oc = outputs_[ost.file]->ctx.get();
  pkt->stream_index = ost.index;
  auto writeOne = [&](AVPacket* p) {
    // Timestamps are repaired just before muxing, so filter output gets the same checks as direct
    // writes.
    KeepDtsIncreasing(ost, oc, p);
    ++ost.packetsWritten;
    int err = lib::avformat.av_interleaved_write_frame(oc, p);
    if (err < 0)
      throw EngineException(std::string("av_interleaved_write_frame(): ") + ErrorText(err));
  };
  if (ost.bsfs.empty()) {
    writeOne(pkt);
    return;
  }
  // Through the chain: each filter may hold packets back or hand out several.
  std::vector<TPacket> stage;
  // The chain works on a clone, so the caller's packet is not handed to the filters.
  stage.emplace_back(lib::avcodec.av_packet_clone(pkt));
  for (size_t i = 0; i < ost.bsfs.size(); ++i) {
    AVBSFContext* bsf = ost.bsfs[i].get();
    std::vector<TPacket> next;
    for (auto& p : stage) {
      // A failed clone leaves an empty slot, which each stage skips.
      if (!p) continue;
      int err = lib::avcodec.av_bsf_send_packet(bsf, p.get());
      if (err < 0) {
        const std::string text = FormatText("%s failed for stream %d, codec %s: %s", bsf->filter->name, ost.index,
                                            ost.enc ? ost.enc->codec->name : "copy", ErrorText(err).c_str());
        if (state_.exitOnError) throw EngineException(text);
        Log(llError, text);
        // After a send error that is not fatal, the same packet goes on unfiltered to the next
        // filter in the chain.
        next.push_back(std::move(p));  // the packet goes on unfiltered
        continue;
      }
      // Every packet the filter can output for this input is collected, until it reports that it
      // needs more input or has ended.
      for (;;) {
        TPacket out = MakePacket();
        err = lib::avcodec.av_bsf_receive_packet(bsf, out.get());
        if (err < 0) break;
        next.push_back(std::move(out));
      }
    }
    // The output of each filter becomes the input of the next one.
    stage = std::move(next);
  }
  for (auto& p : stage) {
    if (!p) continue;
    p->stream_index = ost.index;
    writeOne(p.get());
  }
  // With a filter chain, the caller's packet was only cloned, so it is released here.
  lib::avcodec.av_packet_unref(pkt);
}

void TCustomConvertTask::KeepDtsIncreasing(TOutputStream& ost, AVFormatContext* oc, AVPacket* pkt) {
  // Muxers refuse decode times that go back (and most, equal ones): such a packet moves to
  // just after the previous one, its presentation time no earlier than that, with a warning.
  if (pkt->dts == AV_NOPTS_VALUE) return;
  if (ost.lastMuxDts != AV_NOPTS_VALUE) {
    // Formats flagged AVFMT_TS_NONSTRICT allow equal decode times; the others need one tick more.
    // With a previous value of 1000 and a strict format, a dts of 998 becomes 1001, and a pts of
    // 999 becomes 1001.
    const int64_t least = ost.lastMuxDts + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
    if (pkt->dts < least) {
      // Only the first fix per stream is logged, unless verbosity is above 1.
      if (!ost.warnedDts || state_.verbosity > 1)
        Log(llWarning, FormatText("Non-monotonous DTS in output stream %d:%d; previous: %lld, current: %lld; "
                                  "changing to %lld. This may result in incorrect timestamps in the output file.",
                                  ost.file, ost.index, static_cast<long long>(ost.lastMuxDts),
                                  static_cast<long long>(pkt->dts), static_cast<long long>(least)));
      ost.warnedDts = true;
      if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, least);
      pkt->dts = least;
    }
  }
  // Even when no fix is needed, the presentation time is never left before the decode time.
  if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
  ost.lastMuxDts = pkt->dts;
}

void TCustomConvertTask::ReceiveEncodedPackets(TOutputStream& ost, bool video) {
  // One packet is reused; it is cleared after each write.
  TPacket pkt = MakePacket();
  if (!pkt) throw EngineException("Not enough memory");
  for (;;) {
    int err = lib::avcodec.avcodec_receive_packet(ost.enc, pkt.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    if (err < 0) throw EngineException(video ? "Video encoding failed" : "Audio encoding failed");
    size_t sideSize = 0;
    const uint8_t* stats = lib::avcodec.av_packet_get_side_data(pkt.get(), AV_PKT_DATA_QUALITY_STATS, &sideSize);
    // The first four bytes of the quality side data are the lambda, which is turned into a
    // quantizer for the stats; byte 4 is the picture type.
    if (stats && sideSize >= 5) {
      int32_t lambda = 0;
      std::memcpy(&lambda, stats, sizeof lambda);
      ost.lastQuality = static_cast<float>(lambda) / FF_QP2LAMBDA;
      ost.lastPictType = stats[4];
    }
    if (video) {
      videoBytes_ += pkt->size;
      // A missing duration becomes one frame in the encoder's time base; at 25 fps with time base
      // 1/25 that is 1.
      if (pkt->duration == 0 && ost.enc->framerate.num)
        pkt->duration = lib::avutil.av_rescale_q(1, av_inv_q(ost.enc->framerate), ost.enc->time_base);
      // Two-pass statistics from the encoder are appended to the stream's log file.
      if (ost.logFile && ost.enc->stats_out) std::fputs(ost.enc->stats_out, ost.logFile);
    } else {
      audioBytes_ += pkt->size;
      pkt->flags |= AV_PKT_FLAG_KEY;
      // The packets keep the encoder's own times: its delay (initial_padding, WMA included)
      // puts the first ones before zero, so each carries the time of the sound a player gets
      // out of it. Containers with edit lists or a codec delay field (MP4, MOV, Matroska)
      // store that delay; for all others the muxer (avoid_negative_ts "auto") moves the whole
      // file later until nothing is negative, the picture by the same amount as the sound.
    }
    // lastCodedPts keeps the encoder time base, because it is read before the rescale below.
    ost.lastCodedPts = pkt->pts;
    lib::avcodec.av_packet_rescale_ts(pkt.get(), ost.enc->time_base, ost.st->time_base);
    WritePacket(ost, pkt.get());
    lib::avcodec.av_packet_unref(pkt.get());
  }
}

void TCustomConvertTask::FlushEncoders(TInputStream& ist) {
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    if (ist_[ost.source].get() != &ist || !ost.encodingNeeded || !ost.enc) continue;
    if (ost.decl->kind == AVMEDIA_TYPE_AUDIO) {
      // The order matters: leftover resampled samples and padding must reach the FIFO, and the
      // FIFO must be emptied, before the null frame puts the encoder into draining, after which it
      // accepts no more frames.
      DrainResampler(ost);
      PadAudioToVideoEnd(ost);
      EncodeAudioFromFifo(ost, true);
      lib::avcodec.avcodec_send_frame(ost.enc, nullptr);
      ReceiveEncodedPackets(ost, false);
    } else if (ost.decl->kind == AVMEDIA_TYPE_VIDEO) {
      // Pictures still inside a filter graph come out first.
      if (ost.graph && lib::avfilter.av_buffersrc_add_frame_flags(ost.graphSrc, nullptr, 0) >= 0) {
        TFrame filtered = MakeFrame();
        while (lib::avfilter.av_buffersink_get_frame(ost.graphSink, filtered.get()) >= 0) {
          // The input clock follows each picture drained from the graph while it is handed to
          // VideoOutput.
          ist.pts = filtered->pts;
          VideoOutput(ost, ist, filtered.get());
          lib::avutil.av_frame_unref(filtered.get());
        }
      }
      // A null frame starts the encoder's drain; ReceiveEncodedPackets then writes all delayed
      // packets.
      lib::avcodec.avcodec_send_frame(ost.enc, nullptr);
      ReceiveEncodedPackets(ost, true);
    }
  }
}

void TCustomConvertTask::HandleDecodedSubtitle(TInputStream& ist, AVSubtitle& sub) {
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    if (ist_[ost.source].get() != &ist || !ost.encodingNeeded || !ost.enc) continue;
    if (sub.pts == AV_NOPTS_VALUE) {
      if (state_.exitOnError) throw EngineException("Subtitle packets must have a pts");
      Log(llError, "Subtitle packets must have a pts");
      continue;
    }
    // The 1 MiB encode buffer is allocated on first use and kept for later subtitles.
    if (subtitleBuffer_.empty()) subtitleBuffer_.resize(1048576);
    const bool dvb = ost.enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // DVB subtitles are written as two packets, one that shows the subtitle and one that clears
    // it.
    const int passes = dvb ? 2 : 1;
    AVSubtitle work = sub;
    for (int i = 0; i < passes; ++i) {
      // The time is made relative to startTime in microseconds; sub.pts 5000000 with
      // start_display_time 200 ms and startTime 1000000 gives 4200000.
      work.pts = sub.pts + lib::avutil.av_rescale_q(sub.start_display_time, AVRational{1, 1000}, kMicroseconds) -
                 lib::avutil.av_rescale_q(state_.startTime, kMicroseconds, kMicroseconds);
      work.end_display_time = sub.end_display_time - sub.start_display_time;
      work.start_display_time = 0;
      if (i == 1) work.num_rects = 0;  // the second DVB packet clears the subtitle
      int size = lib::avcodec.avcodec_encode_subtitle(ost.enc, subtitleBuffer_.data(),
                                                      static_cast<int>(subtitleBuffer_.size()), &work);
      if (size < 0) throw EngineException("Subtitle encoding failed");
      TPacket pkt = MakePacket();
      if (!pkt || lib::avcodec.av_new_packet(pkt.get(), size) < 0) throw EngineException("Not enough memory");
      std::memcpy(pkt->data, subtitleBuffer_.data(), static_cast<size_t>(size));
      pkt->pts = lib::avutil.av_rescale_q(work.pts, kMicroseconds, ost.st->time_base);
      // The DVB show and clear packets move 90 units per millisecond of display time; an
      // end_display_time of 3000 adds 270000 to the clearing packet.
      if (dvb) pkt->pts += 90 * (i == 0 ? sub.start_display_time : sub.end_display_time);
      pkt->dts = pkt->pts;
      // The duration is the display span in milliseconds, converted to the stream time base.
      pkt->duration = lib::avutil.av_rescale_q(work.end_display_time, AVRational{1, 1000}, ost.st->time_base);
      WritePacket(ost, pkt.get());
      ost.framesWritten++;
    }
  }
}

}  // namespace tarvex

// The audio path: keep the output in step with the input clock (silence, dropping, drift
// compensation), convert rate, channels and sample format with libswresample, gather whole
// encoder frames in a FIFO, encode and write.
#include <cmath>
#include <cstring>

#include "AudioSync.h"
#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLogger.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// Largest number of output samples made at once (about 1.4 s at 48 kHz).
constexpr int kAudioChunkSamples = 65536;

// A frame of the encoder's format holding `samples` samples.
TFrame MakeAudioFrame(const AVCodecContext* enc, int samples) {
  TFrame frame = MakeFrame();
  if (!frame) throw EngineException("Out of memory in do_audio_out");
  frame->format = enc->sample_fmt;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = samples;
  if (lib::avutil.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
      lib::avutil.av_frame_get_buffer(frame.get(), 0) < 0)
    throw EngineException("Out of memory in do_audio_out");
  return frame;
}

}  // namespace

void TCustomConvertTask::HandleDecodedAudio(TInputStream& ist, AVFrame* frame) {
  // Only the samples inside the kept part of the input go on: the buffer that holds the start
  // point is cut at that sample, the one that holds the end at that one.
  const TAudioCut cut = CutAudioToWindow(ist.window, ist.pts, frame->nb_samples, frame->sample_rate);
  if (cut.keep <= 0) return;
  if (cut.skip > 0) ist.pts += static_cast<int64_t>(cut.skip) * AV_TIME_BASE / frame->sample_rate;
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    if (ist_[ost.source].get() != &ist || !ost.encodingNeeded || !ost.enc || ost.decl->kind != AVMEDIA_TYPE_AUDIO)
      continue;
    AudioOutput(ost, ist, frame, cut.skip, cut.keep);
  }
}

void TCustomConvertTask::AudioOutput(TOutputStream& ost, TInputStream& ist, AVFrame* frame, int skip, int count) {
  AVCodecContext* enc = ost.enc;
  const int inChannels = frame->ch_layout.nb_channels;
  if (inChannels <= 0 || frame->sample_rate <= 0 || count <= 0) return;
  if (enc->ch_layout.nb_channels != inChannels) ost.audioResampleNeeded = true;
  SwrContext* swr = EnsureResampler(ost, frame);

  // The input samples [skip, skip + count) of every plane.
  const bool inPlanar = lib::avutil.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
  const int inStride = lib::avutil.av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) *
                       (inPlanar ? 1 : inChannels);
  std::vector<const uint8_t*> input(static_cast<size_t>(inPlanar ? inChannels : 1));
  for (size_t p = 0; p < input.size(); ++p)
    input[p] = frame->extended_data[p] + static_cast<ptrdiff_t>(skip) * inStride;

  const int rate = enc->sample_rate;
  // Samples on their way to the encoder: in the FIFO and still inside the resampler.
  const int64_t pending = lib::avutil.av_audio_fifo_size(ost.fifo.get()) + lib::swresample.swr_get_delay(swr, rate);
  const TInputStream& sync = *ist_[ost.syncInput];
  const double expected = static_cast<double>(sync.pts - state_.startTime) / AV_TIME_BASE * rate;
  int64_t dropSamples = 0;  // output samples to drop from the start of this buffer
  const int syncMethod = AudioSyncMethodFor(ost);
  if (syncMethod != 0) {
    const double delta = expected - static_cast<double>(ost.outputPosition) - static_cast<double>(pending);
    const TAudioSyncDecision decision =
        DecideAudioSync(delta, rate, ist.startPending, syncMethod, state_.audioDriftThreshold,
                        state_.dtsDeltaThreshold);
    switch (decision.kind) {
      case TAudioSyncDecision::kDrop:
        dropSamples = decision.samples;
        if (state_.verbosity > 2)
          Log(llVerbose, FormatText("discarding %lld audio samples", static_cast<long long>(decision.samples)));
        ist.startPending = false;
        break;
      case TAudioSyncDecision::kSilence:
        if (state_.verbosity > 2)
          Log(llVerbose, FormatText("adding %lld audio samples of silence", static_cast<long long>(decision.samples)));
        ist.startPending = false;
        WriteSilence(ost, decision.samples);
        break;
      case TAudioSyncDecision::kCompensate:
        if (state_.verbosity > 2)
          Log(llVerbose, FormatText("compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                                    static_cast<int>(decision.samples), rate));
        lib::swresample.swr_set_compensation(swr, static_cast<int>(decision.samples), rate);
        break;
      case TAudioSyncDecision::kDiscontinuity:
        if (state_.verbosity >= 0)
          Log(llVerbose, FormatText("audio timestamp discontinuity of %0.3f s ignored", delta / rate));
        ist.startPending = false;
        break;
      case TAudioSyncDecision::kNone: break;
    }
  } else {
    // Every buffer places itself by its own time; what is still on its way comes first.
    ost.outputPosition = std::llround(expected) - pending;
  }
  ResampleIntoFifo(ost, input.data(), count, dropSamples);
}

SwrContext* TCustomConvertTask::EnsureResampler(TOutputStream& ost, AVFrame* frame) {
  AVCodecContext* enc = ost.enc;
  const int inChannels = frame->ch_layout.nb_channels;
  const int inRate = frame->sample_rate;
  // The resampler (also the sample-format and channel converter), made for the input it sees.
  if (ost.resampler && ost.resamplerInRate == inRate && ost.resamplerInFormat == frame->format &&
      ost.resamplerInChannels == inChannels)
    return ost.resampler.get();
  // Samples still inside a resampler made for the previous input go on first.
  if (ost.resampler) DrainResampler(ost);
  SwrContext* swr = nullptr;
  const std::string failure = FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels,
                                         inRate, enc->ch_layout.nb_channels, enc->sample_rate);
  if (lib::swresample.swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &frame->ch_layout,
                                          static_cast<AVSampleFormat>(frame->format), inRate, 0, nullptr) < 0)
    throw EngineException(failure);
  TResampler holder(swr);
  // The resampler the conversions were always made with: 16 taps, 10 phase bits, no linear
  // interpolation, cut-off at 0.8 of the Nyquist frequency.
  lib::avutil.av_opt_set_int(swr, "filter_size", 16, 0);
  lib::avutil.av_opt_set_int(swr, "phase_shift", 10, 0);
  lib::avutil.av_opt_set_int(swr, "linear_interp", 0, 0);
  lib::avutil.av_opt_set_double(swr, "cutoff", 0.8, 0);
  if (lib::swresample.swr_init(swr) < 0) throw EngineException(failure);
  ost.resampler = std::move(holder);
  ost.resamplerInRate = inRate;
  ost.resamplerInFormat = frame->format;
  ost.resamplerInChannels = inChannels;
  return swr;
}

void TCustomConvertTask::WriteSilence(TOutputStream& ost, int64_t samples) {
  AVCodecContext* enc = ost.enc;
  // In pieces, encoding as it goes, so a long gap never sits in memory at once.
  const int piece = static_cast<int>(std::min<int64_t>(samples, kAudioChunkSamples));
  if (piece <= 0) return;
  TFrame silence = MakeAudioFrame(enc, piece);
  lib::avutil.av_samples_set_silence(silence->extended_data, 0, piece, enc->ch_layout.nb_channels, enc->sample_fmt);
  while (samples > 0 && !stopRequested_.load()) {
    const int n = static_cast<int>(std::min<int64_t>(samples, piece));
    if (lib::avutil.av_audio_fifo_write(ost.fifo.get(), reinterpret_cast<void**>(silence->extended_data), n) < n)
      throw EngineException("av_fifo_realloc2() failed");
    samples -= n;
    EncodeAudioFromFifo(ost, false);
  }
}

void TCustomConvertTask::ResampleIntoFifo(TOutputStream& ost, const uint8_t* const* input, int count,
                                          int64_t dropSamples) {
  AVCodecContext* enc = ost.enc;
  const int inRate = ost.resamplerInRate;
  const bool inPlanar = lib::avutil.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(ost.resamplerInFormat));
  const int inStride = lib::avutil.av_get_bytes_per_sample(static_cast<AVSampleFormat>(ost.resamplerInFormat)) *
                       (inPlanar ? 1 : ost.resamplerInChannels);
  const size_t inPlanes = inPlanar ? static_cast<size_t>(ost.resamplerInChannels) : 1;
  // The resampler is fed in pieces whose output stays bounded, however low the input rate:
  // a stop request is noticed between pieces.
  const int64_t perPiece = std::max<int64_t>(
      1, static_cast<int64_t>(kAudioChunkSamples) * inRate / std::max(1, enc->sample_rate));
  std::vector<const uint8_t*> piece(inPlanes);
  for (int done = 0; done < count;) {
    if (stopRequested_.load()) return;
    const int n = static_cast<int>(std::min<int64_t>(count - done, perPiece));
    for (size_t p = 0; p < inPlanes; ++p) piece[p] = input[p] + static_cast<ptrdiff_t>(done) * inStride;
    ConvertIntoFifo(ost, piece.data(), n, dropSamples);
    done += n;
  }
}

void TCustomConvertTask::ConvertIntoFifo(TOutputStream& ost, const uint8_t* const* input, int count,
                                         int64_t& dropSamples) {
  AVCodecContext* enc = ost.enc;
  SwrContext* swr = ost.resampler.get();
  const int outCapacity = lib::swresample.swr_get_out_samples(swr, count) + 32;
  if (outCapacity <= 0) throw EngineException("Buffer sizes too large in do_audio_out");
  TFrame converted = MakeAudioFrame(enc, outCapacity);
  const int produced = lib::swresample.swr_convert(swr, converted->extended_data, outCapacity,
                                                   const_cast<const uint8_t**>(input), count);
  if (produced < 0) {
    if (state_.exitOnError) throw EngineException("av_audio_convert() failed");
    Log(llError, "av_audio_convert() failed");
    return;
  }
  const int start = static_cast<int>(std::min<int64_t>(dropSamples, produced));
  dropSamples -= start;
  const int keep = produced - start;
  if (keep > 0) {
    const int planes = lib::avutil.av_sample_fmt_is_planar(enc->sample_fmt) ? enc->ch_layout.nb_channels : 1;
    const int bytesPerSample = lib::avutil.av_get_bytes_per_sample(enc->sample_fmt) *
                               (planes == 1 ? enc->ch_layout.nb_channels : 1);
    std::vector<uint8_t*> pointers(planes);
    for (int p = 0; p < planes; ++p) pointers[p] = converted->extended_data[p] + start * bytesPerSample;
    if (lib::avutil.av_audio_fifo_write(ost.fifo.get(), reinterpret_cast<void**>(pointers.data()), keep) < keep)
      throw EngineException("av_fifo_realloc2() failed");
  }
  EncodeAudioFromFifo(ost, false);
}

void TCustomConvertTask::DrainResampler(TOutputStream& ost) {
  if (!ost.resampler || !ost.enc) return;
  // The samples the resampler still holds back for its filter: the end of the sound.
  int64_t noDrop = 0;
  for (int guard = 0; guard < 64 && lib::swresample.swr_get_delay(ost.resampler.get(), ost.enc->sample_rate) > 0;
       ++guard) {
    const int64_t before = lib::avutil.av_audio_fifo_size(ost.fifo.get());
    const int64_t written = ost.outputPosition;
    ConvertIntoFifo(ost, nullptr, 0, noDrop);
    if (lib::avutil.av_audio_fifo_size(ost.fifo.get()) == before && ost.outputPosition == written) break;
  }
}

bool TCustomConvertTask::SoundTravelsInPictureFrames(const TOutputStream& ost) const {
  const AVFormatContext* oc = outputs_[ost.file]->ctx.get();
  return oc->oformat && std::strcmp(oc->oformat->name, "dv") == 0;
}

int TCustomConvertTask::AudioSyncMethodFor(const TOutputStream& ost) const {
  // A DV frame holds the samples of its own picture and the sound has no times of its own: a
  // gap in the source's sound (a damaged stretch) must become silence there, or every later
  // picture lacks its sound and the muxer refuses it.
  if (state_.audioSyncMethod == 0 && SoundTravelsInPictureFrames(ost)) return 1;
  return state_.audioSyncMethod;
}

void TCustomConvertTask::PadAudioToVideoEnd(TOutputStream& ost) {
  // A DV frame carries its own sound: the muxer needs the samples of every picture, so the
  // sound ends with the picture, padded with silence where it falls short.
  if (!SoundTravelsInPictureFrames(ost)) return;
  int64_t videoEnd = -1;  // microseconds
  for (auto& other : ost_)
    if (other->file == ost.file && other->decl->kind == AVMEDIA_TYPE_VIDEO && other->enc)
      videoEnd = std::max(videoEnd, lib::avutil.av_rescale_q(other->outputPosition, other->enc->time_base,
                                                            AVRational{1, AV_TIME_BASE}));
  if (videoEnd < 0) return;
  const int64_t audioEnd = ost.outputPosition + lib::avutil.av_audio_fifo_size(ost.fifo.get());
  const int64_t wanted = lib::avutil.av_rescale_q_rnd(videoEnd, AVRational{1, AV_TIME_BASE},
                                                      AVRational{1, ost.enc->sample_rate}, AV_ROUND_UP);
  if (wanted > audioEnd) WriteSilence(ost, wanted - audioEnd);
}

void TCustomConvertTask::EncodeAudioFromFifo(TOutputStream& ost, bool flush) {
  AVCodecContext* enc = ost.enc;
  AVAudioFifo* fifo = ost.fifo.get();
  if (!fifo) return;
  // Codecs without a fixed frame size (PCM and the like) take whatever has gathered.
  const bool variable = enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int frameSize = variable ? 4096 : enc->frame_size;
  for (;;) {
    // A stop leaves the rest for the final flush, which still finishes the file.
    if (!flush && stopRequested_.load()) return;
    int available = lib::avutil.av_audio_fifo_size(fifo);
    if (available <= 0) return;
    int take = 0, samples = 0;
    if (available >= frameSize) {
      take = samples = frameSize;
    } else if (variable) {
      take = samples = available;
      if (!flush && available < frameSize) {
        // Small remainders wait for more, unless the stream ends.
        if (available < 1024) return;
      }
    } else if (flush) {
      take = available;
      samples = (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) ? available : frameSize;
    } else {
      return;
    }
    TFrame frame = MakeAudioFrame(enc, samples);
    if (samples > take)
      lib::avutil.av_samples_set_silence(frame->extended_data, take, samples - take, enc->ch_layout.nb_channels,
                                         enc->sample_fmt);
    if (lib::avutil.av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) < take)
      throw EngineException("Audio encoding failed");
    frame->pts = ost.outputPosition;
    if (lib::avcodec.avcodec_send_frame(enc, frame.get()) < 0) throw EngineException("Audio encoding failed");
    ost.outputPosition += samples;
    ost.framesWritten++;
    ReceiveEncodedPackets(ost, false);
  }
}

}  // namespace tarvex

// The audio path: keep the output in step with the input clock (silence, dropping, drift
// compensation), convert rate, channels and sample format with libswresample, gather whole
// encoder frames in a FIFO, encode and write.
#include <cmath>

#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLogger.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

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
  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    if (ist_[ost.source].get() != &ist || !ost.encodingNeeded || !ost.enc || ost.decl->kind != AVMEDIA_TYPE_AUDIO)
      continue;
    AudioOutput(ost, ist, frame);
  }
}

void TCustomConvertTask::AudioOutput(TOutputStream& ost, TInputStream& ist, AVFrame* frame) {
  AVCodecContext* enc = ost.enc;
  const int inChannels = frame->ch_layout.nb_channels;
  const int inRate = frame->sample_rate;
  if (inChannels <= 0 || inRate <= 0 || frame->nb_samples <= 0) return;
  if (enc->ch_layout.nb_channels != inChannels) ost.audioResampleNeeded = true;

  // The resampler (also the sample-format and channel converter), made for the input it sees.
  if (!ost.resampler || ost.resamplerInRate != inRate || ost.resamplerInFormat != frame->format ||
      ost.resamplerInChannels != inChannels) {
    SwrContext* swr = nullptr;
    const std::string failure = FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inChannels,
                                           inRate, enc->ch_layout.nb_channels, enc->sample_rate);
    if (lib::swresample.swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                            &frame->ch_layout, static_cast<AVSampleFormat>(frame->format), inRate, 0,
                                            nullptr) < 0)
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
  }
  SwrContext* swr = ost.resampler.get();

  const int rate = enc->sample_rate;
  const int fifoSamples = lib::avutil.av_audio_fifo_size(ost.fifo.get());
  TInputStream& sync = *ist_[ost.syncInput];
  int dropSamples = 0;  // output samples to drop from the start of this buffer
  int silenceSamples = 0;
  if (state_.audioSyncMethod != 0) {
    const double delta = static_cast<double>(sync.pts - state_.startTime) / AV_TIME_BASE * rate -
                         static_cast<double>(ost.outputPosition) - fifoSamples -
                         static_cast<double>(lib::swresample.swr_get_delay(swr, rate));
    if (std::fabs(delta) > 50) {
      if (ist.startPending || std::fabs(delta) > state_.audioDriftThreshold * rate) {
        if (delta < 0) {
          dropSamples = static_cast<int>(-delta);
          if (state_.verbosity > 2) Log(llVerbose, FormatText("discarding %d audio samples", static_cast<int>(-delta)));
        } else {
          silenceSamples = static_cast<int>(delta);
          if (state_.verbosity > 2)
            Log(llVerbose, FormatText("adding %d audio samples of silence", static_cast<int>(delta)));
        }
        ist.startPending = false;
      } else if (state_.audioSyncMethod > 1) {
        const int compensation =
            std::clamp(static_cast<int>(delta), -state_.audioSyncMethod, state_.audioSyncMethod);
        if (state_.verbosity > 2)
          Log(llVerbose, FormatText("compensating audio timestamp drift:%f compensation:%d in:%d", delta, compensation,
                                    rate));
        lib::swresample.swr_set_compensation(swr, compensation, rate);
      }
    }
  } else {
    ost.outputPosition =
        std::llround(static_cast<double>(sync.pts - state_.startTime) / AV_TIME_BASE * rate) - fifoSamples;
  }

  if (silenceSamples > 0) {
    TFrame silence = MakeAudioFrame(enc, silenceSamples);
    lib::avutil.av_samples_set_silence(silence->extended_data, 0, silenceSamples, enc->ch_layout.nb_channels,
                                       enc->sample_fmt);
    if (lib::avutil.av_audio_fifo_write(ost.fifo.get(), reinterpret_cast<void**>(silence->extended_data),
                                        silenceSamples) < silenceSamples)
      throw EngineException("av_fifo_realloc2() failed");
  }

  const int outCapacity = lib::swresample.swr_get_out_samples(swr, frame->nb_samples) + 32;
  if (outCapacity <= 0) throw EngineException("Buffer sizes too large in do_audio_out");
  TFrame converted = MakeAudioFrame(enc, outCapacity);
  const int produced = lib::swresample.swr_convert(swr, converted->extended_data, outCapacity,
                                                   const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (produced < 0) {
    if (state_.exitOnError) throw EngineException("av_audio_convert() failed");
    Log(llError, "av_audio_convert() failed");
    return;
  }
  int start = std::min(dropSamples, produced);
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

void TCustomConvertTask::EncodeAudioFromFifo(TOutputStream& ost, bool flush) {
  AVCodecContext* enc = ost.enc;
  AVAudioFifo* fifo = ost.fifo.get();
  if (!fifo) return;
  // Codecs without a fixed frame size (PCM and the like) take whatever has gathered.
  const bool variable = enc->frame_size <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int frameSize = variable ? 4096 : enc->frame_size;
  for (;;) {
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

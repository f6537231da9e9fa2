// Sound: the playback's own SDL audio device, whose callback decodes audio packets, converts the
// samples to signed 16-bit interleaved (at most 2 channels), keeps the audio clock, applies volume
// and mute and feeds the waveform ring of audio-only files.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Bindings.h"
#include "MediaLoader.h"
#include "Playback.h"
#include "PlayerCore.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

constexpr int kSilenceBytes = 1024;

// Replaces the converter when the decoded format, rate or layout changes; false when none can be made.
bool PrepareConverter(TPlayback& pb, const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  if (pb.Swr && pb.SwrFormat == frame->format && pb.SwrRate == frame->sample_rate &&
      pb.SwrChannels == channels)
    return true;
  pb.Swr.reset();
  AVChannelLayout outLayout{};
  lib::avutil.av_channel_layout_default(&outLayout, pb.AudioChannels);
  AVChannelLayout inLayout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    lib::avutil.av_channel_layout_default(&inLayout, channels);
  else
    lib::avutil.av_channel_layout_copy(&inLayout, &frame->ch_layout);
  SwrContext* swr = nullptr;
  int err = lib::swresample.swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, pb.AudioRate, &inLayout,
                                                static_cast<AVSampleFormat>(frame->format),
                                                frame->sample_rate, 0, nullptr);
  lib::avutil.av_channel_layout_uninit(&inLayout);
  lib::avutil.av_channel_layout_uninit(&outLayout);
  TResampler holder(swr);
  if (err >= 0 && channels == 1 && pb.AudioChannels == 2) {
    // A mono source plays at full level on both sides.
    const double matrix[2] = {1.0, 1.0};
    err = lib::swresample.swr_set_matrix(swr, matrix, 1);
  }
  if (err >= 0) err = lib::swresample.swr_init(swr);
  if (err < 0) {
    const char* name = lib::avutil.av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    pb.Owner.Log(llError, FormatText("Cannot convert %s sample format to %s sample format", name ? name : "?",
                                     lib::avutil.av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)));
    return false;
  }
  pb.Swr = std::move(holder);
  pb.SwrFormat = frame->format;
  pb.SwrRate = frame->sample_rate;
  pb.SwrChannels = channels;
  return true;
}

// Converts the frame into AudioBuf; the byte count, or -1.
int ConvertFrame(TPlayback& pb, const AVFrame* frame) {
  if (!PrepareConverter(pb, frame)) return -1;
  const int outSamples = lib::swresample.swr_get_out_samples(pb.Swr.get(), frame->nb_samples) + 256;
  const size_t bytes = static_cast<size_t>(outSamples) * 2 * pb.AudioChannels;
  if (pb.AudioBuf.size() < bytes) pb.AudioBuf.resize(bytes);
  uint8_t* out[1] = {pb.AudioBuf.data()};
  const int done = lib::swresample.swr_convert(
      pb.Swr.get(), out, outSamples, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (done < 0) {
    pb.Owner.Log(llError, "av_audio_convert() failed");
    return -1;
  }
  return done * 2 * pb.AudioChannels;
}

// After a seek: drops the converted sound of a chunk starting at start (seconds) up to the seek's
// target; the bytes left (0: the whole chunk lies before it). Byte-exact on whole samples.
int DropBeforeSeekTarget(TPlayback& pb, double start, int bytes) {
  if (pb.AudioDropBefore == playermath::kNoValue) return bytes;
  const int frameBytes = 2 * pb.AudioChannels;
  const double target = static_cast<double>(pb.AudioDropBefore) / AV_TIME_BASE;
  const int64_t early = std::llround((target - start) * pb.AudioRate) * frameBytes;
  if (early <= 0) {
    pb.AudioDropBefore = playermath::kNoValue;
    return bytes;
  }
  if (early >= bytes) return 0;
  pb.AudioDropBefore = playermath::kNoValue;
  std::memmove(pb.AudioBuf.data(), pb.AudioBuf.data() + early, static_cast<size_t>(bytes - early));
  return bytes - static_cast<int>(early);
}

// Decodes the next chunk of audio into AudioBuf; its byte count, or -1 when there is nothing to
// play right now (paused, stopping, or no packet queued).
int AudioDecodeFrame(TPlayback& pb) {
  AVCodecContext* dec = pb.AudioDec.get();
  if (!pb.AudioFrame) pb.AudioFrame = MakeFrame();
  AVFrame* frame = pb.AudioFrame.get();
  TPacket pkt = MakePacket();
  for (;;) {
    const int received = lib::avcodec.avcodec_receive_frame(dec, frame);
    if (received >= 0) {
      pb.SoundDecoded = true;
      const int converted = ConvertFrame(pb, frame);
      const int64_t pts = frame->best_effort_timestamp;
      lib::avutil.av_frame_unref(frame);
      if (converted <= 0) continue;
      const double length = static_cast<double>(converted) / (pb.AudioRate * 2.0 * pb.AudioChannels);
      double start;
      {
        std::lock_guard lock(pb.AudioLock);
        if (pb.AudioSeeksSeen != pb.Seeks.load()) continue;  // from before a seek
        start = pts != AV_NOPTS_VALUE ? pts * av_q2d(pb.AudioSt->time_base) : pb.AudioClockValue;
      }
      // Sound without times cannot be placed against a seek's target: it plays as it comes.
      if (pts == AV_NOPTS_VALUE) pb.AudioDropBefore = playermath::kNoValue;
      const int bytes = DropBeforeSeekTarget(pb, start, converted);
      // While sound before a seek's target is dropped the clock stays where it stands (at the
      // target once the first picture from there is queued).
      if (bytes <= 0) continue;
      std::lock_guard lock(pb.AudioLock);
      // The chunk's end, whatever was dropped from its start.
      pb.AudioClockValue = start + length;
      return bytes;
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF)
      pb.Owner.Log(llInfo, "avcodec_decode_audio2() failed");
    if (pb.Paused.load() || pb.AudioQ.Aborted()) return -1;
    // Read before the queue: the read thread queues every packet before it marks the end, so an
    // empty queue after the mark means the decoder has had them all (and gave up what it made).
    const bool ended = pb.Eof.load();
    const int got = pb.AudioQ.Get(pkt.get(), false);
    if (got <= 0) {
      if (got == 0 && ended) pb.AudioQueueRanDry = true;
      return -1;
    }
    if (TPacketQueue::IsFlushMarker(pkt.get())) {
      lib::avcodec.avcodec_flush_buffers(dec);
      pb.AudioQueueRanDry = false;
      pb.AudioDropBefore = pb.SeekTarget.load();
      pb.AudioSeeksSeen = pb.Seeks.load();
      continue;
    }
    if (pkt->pts != AV_NOPTS_VALUE) {
      std::lock_guard lock(pb.AudioLock);
      if (pb.AudioSeeksSeen == pb.Seeks.load() && pb.AudioDropBefore == playermath::kNoValue)
        pb.AudioClockValue = pkt->pts * av_q2d(pb.AudioSt->time_base);
    }
    if (lib::avcodec.avcodec_send_packet(dec, pkt.get()) < 0)
      pb.Owner.Log(llInfo, "avcodec_decode_audio2() failed");
    lib::avcodec.av_packet_unref(pkt.get());
  }
}

void CopyToSampleRing(TPlayback& pb, const uint8_t* data, int bytes) {
  const auto* samples = reinterpret_cast<const int16_t*>(data);
  int count = bytes / 2;
  while (count > 0) {
    const int room = std::min(count, playermath::kSampleRingSize - pb.SampleRingIndex);
    std::memcpy(&pb.SampleRing[pb.SampleRingIndex], samples, room * sizeof(int16_t));
    samples += room;
    count -= room;
    pb.SampleRingIndex = (pb.SampleRingIndex + room) % playermath::kSampleRingSize;
  }
}

// True while the sound waits for the first picture after a seek (at most kSoundHoldLimit).
bool SoundHeldForSeek(TPlayback& pb) {
  if (!pb.SoundWaitsForPicture.load()) {
    pb.SoundHoldStarted = 0;
    return false;
  }
  const double now = NowSeconds();
  if (pb.SoundHoldStarted == 0) pb.SoundHoldStarted = now;
  if (now - pb.SoundHoldStarted < kSoundHoldLimit) return true;
  pb.SoundWaitsForPicture = false;
  pb.SoundHoldStarted = 0;
  return false;
}

void AudioCallback(void* opaque, Uint8* stream, int len) {
  TPlayback& pb = *static_cast<TPlayback*>(opaque);
  TPlayerCore& owner = pb.Owner;
  {
    std::lock_guard lock(pb.AudioLock);
    pb.AudioCallbackTime = lib::avutil.av_gettime_relative();
  }
  std::memset(stream, 0, len);
  static const uint8_t kSilence[kSilenceBytes] = {};
  while (len > 0) {
    int index, size;
    {
      std::lock_guard lock(pb.AudioLock);
      index = pb.AudioBufIndex;
      size = pb.AudioBufSize;
    }
    if (SoundHeldForSeek(pb)) {
      // The rest of the chunk is from before the seek: it is not played. (The video thread sets
      // the clock to the target when it queues the first picture from there.)
      std::lock_guard lock(pb.AudioLock);
      pb.AudioBufIndex = pb.AudioBufSize;
      return;
    }
    const uint8_t* source = pb.AudioBuf.data();
    if (index >= size) {
      if (pb.AudioQ.Aborted()) return;
      const int bytes = AudioDecodeFrame(pb);
      std::lock_guard lock(pb.AudioLock);
      if (bytes < 0) {
        // Nothing decoded: a short stretch of silence (the audio clock stands still).
        pb.AudioBufSize = kSilenceBytes;
        pb.AudioBufIndex = 0;
        pb.AudioBuf.resize(std::max<size_t>(pb.AudioBuf.size(), kSilenceBytes));
        std::memcpy(pb.AudioBuf.data(), kSilence, kSilenceBytes);
      } else {
        pb.AudioBufSize = bytes;
        pb.AudioBufIndex = 0;
        if (pb.ShowAudio) CopyToSampleRing(pb, pb.AudioBuf.data(), bytes);
      }
      continue;
    }
    const int chunk = std::min(len, size - index);
    if (!owner.Mute.load())
      lib::sdl.SDL_MixAudioFormat(stream, source + index, AUDIO_S16SYS, chunk, owner.AudioVolume.load());
    len -= chunk;
    stream += chunk;
    std::lock_guard lock(pb.AudioLock);
    pb.AudioBufIndex = index + chunk;
  }
}

SDL_AudioDeviceID OpenDevice(const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained) {
  return lib::sdl.SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
}

}  // namespace

bool OpenAudioOutput(TPlayback& pb, int sampleRate, int channels, std::string& error) {
  SDL_AudioSpec wanted{};
  wanted.freq = sampleRate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = static_cast<Uint8>(channels);
  wanted.samples = kAudioDeviceSamples;
  wanted.callback = AudioCallback;
  wanted.userdata = &pb;
  SDL_AudioSpec obtained{};
  SDL_AudioDeviceID dev = OpenDevice(wanted, obtained);
  if (dev == 0) {
    // No usable sound device: the dummy driver keeps the clocks running.
    pb.Owner.Log(llWarning, std::string("SDL_OpenAudio() failed: ") + lib::sdl.SDL_GetError() +
                                "; playing without a sound device");
    if (RestartAudioWithDummyDriver()) dev = OpenDevice(wanted, obtained);
  }
  if (dev == 0) {
    error = lib::sdl.SDL_GetError();
    return false;
  }
  pb.AudioDev = dev;
  std::lock_guard lock(pb.AudioLock);
  pb.AudioRate = obtained.freq;
  pb.AudioChannels = obtained.channels;
  pb.AudioHwBufSize = static_cast<int>(obtained.size);
  pb.SwrFormat = -1;
  return true;
}

void CloseAudioOutput(TPlayback& pb) {
  if (pb.AudioDev) lib::sdl.SDL_CloseAudioDevice(pb.AudioDev);
  pb.AudioDev = 0;
}

}  // namespace tarvex

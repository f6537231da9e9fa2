// Opening and closing the decoder of one stream: the fixed decoder settings, the audio device,
// and the threads that decode video and subtitles.
#include <cmath>

#include "Bindings.h"
#include "MediaLoader.h"
#include "Playback.h"
#include "PlayerCore.h"

namespace tarvex {

namespace {

// The decoder settings the player always plays with.
struct TDecoderSetting {
  const char* Name;
  int AVCodecContext::*Field;
  int Value;
};
constexpr TDecoderSetting kDecoderSettings[] = {
    {"workaround_bugs", &AVCodecContext::workaround_bugs, FF_BUG_AUTODETECT},
    {"err_recognition", &AVCodecContext::err_recognition, AV_EF_CAREFUL},
    {"error_concealment", &AVCodecContext::error_concealment, FF_EC_GUESS_MVS | FF_EC_DEBLOCK},
    {"debug", &AVCodecContext::debug, 0},
    {"lowres", &AVCodecContext::lowres, 0},
    {"idct_algo", &AVCodecContext::idct_algo, 0},
    {"thread_count", &AVCodecContext::thread_count, 1},
};

void ApplyDecoderSettings(AVCodecContext* dec) {
  // Writes each table value through its member pointer. It must run before avcodec_open2, since
  // the decoder takes these settings when it is opened.
  for (const auto& setting : kDecoderSettings) dec->*(setting.Field) = setting.Value;
  // Also clears the fast flag and resets the three skip levels, so no picture or filtering step is
  // skipped.
  dec->flags2 &= ~AV_CODEC_FLAG2_FAST;
  dec->skip_frame = AVDISCARD_DEFAULT;
  dec->skip_idct = AVDISCARD_DEFAULT;
  dec->skip_loop_filter = AVDISCARD_DEFAULT;
}

// Degrees (0, 90, 180, 270) the stored pictures are turned by, from the stream's display matrix.
int DisplayRotation(const AVStream* st) {
  const int32_t* matrix = nullptr;
#if LIBAVFORMAT_VERSION_MAJOR < 61
  size_t size = 0;
  const uint8_t* data = lib::avformat.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data && size >= 9 * sizeof(int32_t)) matrix = reinterpret_cast<const int32_t*>(data);
#else
  const AVPacketSideData* sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                       st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (sd && sd->size >= 9 * sizeof(int32_t)) matrix = reinterpret_cast<const int32_t*>(sd->data);
#endif
  if (!matrix) return 0;
  const double turn = lib::avutil.av_display_rotation_get(matrix);
  // NaN means the matrix holds no rotation that can be read; the picture is then taken as
  // unturned.
  if (std::isnan(turn)) return 0;
  // The angle given is counterclockwise, so it is negated and rounded to quarter turns. For
  // example, 270 gives -3, then ((-3 % 4) + 4) % 4 = 1, which is 90. And 90 gives -1, which maps
  // to 270.
  const long quarter = std::lround(-turn / 90.0);
  return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
}

// Aborts the queue, wakes the thread wherever it waits, joins it and empties the queue.
void StopDecodingThread(TPacketQueue& queue, std::mutex& lock, std::condition_variable& waits, std::thread& thread) {
  // Aborting first makes the thread's wait on its packet queue return.
  queue.Abort();
  {
    // Notifying under the lock means a thread that has just tested its condition cannot miss the
    // wake.
    std::lock_guard guard(lock);
    waits.notify_all();
  }
  // The join comes before End, so the queue is never emptied while the thread still reads from it.
  if (thread.joinable()) thread.join();
  queue.End();
}

}  // namespace

int StreamComponentOpen(TPlayback& pb, int index) {
  AVFormatContext* ic = pb.Ic;
  if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[index];
  const AVCodecParameters* par = st->codecpar;
  const AVCodec* codec = lib::avcodec.avcodec_find_decoder(par->codec_id);
  TCodecContext dec(lib::avcodec.avcodec_alloc_context3(codec));
  // A missing decoder or context leaves err at -1, which takes the failure path below.
  int err = codec && dec ? lib::avcodec.avcodec_parameters_to_context(dec.get(), par) : -1;
  if (err >= 0) {
    dec->pkt_timebase = st->time_base;
    ApplyDecoderSettings(dec.get());
    // Opening is done under the same lock as stream analysis and as every decoder free in this
    // file.
    std::lock_guard lock(CodecLock());
    err = lib::avcodec.avcodec_open2(dec.get(), codec, nullptr);
  }
  if (err < 0) {
    pb.Owner.Log(llError, "avcodec_open() failed.");
    return -1;
  }

  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Any layout other than mono asks the device for two channels; six channels, for example, play
    // as 2.
    const int channels = dec->ch_layout.nb_channels == 1 ? 1 : 2;
    std::string error;
    if (!OpenAudioOutput(pb, dec->sample_rate, channels, error)) {
      pb.Owner.Log(llError, "SDL_OpenAudio() failed: " + error);
      // Even a decoder that has opened is freed under the codec lock, as StreamComponentClose
      // does.
      std::lock_guard lock(CodecLock());
      dec.reset();
      return -1;
    }
  }

  // SelectStreams discarded every stream. Only a stream whose decoder has opened is read again.
  st->discard = AVDISCARD_DEFAULT;
  switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      pb.VideoStream = index;
      pb.VideoSt = st;
      pb.VideoDec = std::move(dec);
      pb.Rotation = DisplayRotation(st);
      // A quarter turn swaps the sides: 1920x1080 with Rotation 90 gives a VideoWidth of 1080 and
      // a VideoHeight of 1920.
      pb.VideoWidth = pb.Rotation % 180 ? pb.VideoDec->height : pb.VideoDec->width;
      pb.VideoHeight = pb.Rotation % 180 ? pb.VideoDec->width : pb.VideoDec->height;
      {
        const AVRational rate = lib::avformat.av_guess_frame_rate(ic, st, nullptr);
        // The frame duration is the inverse of the guessed rate, so 25/1 gives 0.04 s. An unknown
        // rate (0/1) leaves the earlier value in place.
        if (rate.num > 0 && rate.den > 0) pb.FrameDurationSec = av_q2d(av_inv_q(rate));
      }
      pb.VideoQ.Start();
      pb.VideoThread = std::thread(VideoThreadMain, &pb);
      break;
    case AVMEDIA_TYPE_AUDIO:
      pb.AudioStream = index;
      pb.AudioSt = st;
      pb.AudioDec = std::move(dec);
      // The duration is converted to microseconds; it is -1 when the stream gives none.
      pb.AudioDurationUs = st->duration != AV_NOPTS_VALUE
                               ? lib::avutil.av_rescale_q(st->duration, st->time_base, AVRational{1, AV_TIME_BASE})
                               : -1;
      {
        std::lock_guard lock(pb.AudioLock);
        pb.AudioBufSize = 0;
        pb.AudioBufIndex = 0;
      }
      pb.AudioQ.Start();
      // Unpausing starts the device's callback, which takes its packets from AudioQ.
      lib::sdl.SDL_PauseAudioDevice(pb.AudioDev, 0);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      pb.SubtitleStream = index;
      pb.SubtitleSt = st;
      pb.SubtitleDec = std::move(dec);
      pb.SubtitleQ.Start();
      pb.SubtitleThread = std::thread(SubtitleThreadMain, &pb);
      break;
    default:
      break;
  }
  return 0;
}

void StreamComponentClose(TPlayback& pb, int index) {
  AVFormatContext* ic = pb.Ic;
  if (index < 0 || index >= static_cast<int>(ic->nb_streams)) return;
  AVStream* st = ic->streams[index];
  TCodecContext dec;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // The video thread waits under PictLock on PictCond, so the wake goes through that pair.
      StopDecodingThread(pb.VideoQ, pb.PictLock, pb.PictCond, pb.VideoThread);
      dec = std::move(pb.VideoDec);
      pb.VideoStream = -1;
      pb.VideoSt = nullptr;
      break;
    case AVMEDIA_TYPE_AUDIO:
      // The queue is aborted before the device closes, so the sound callback is not left waiting
      // for packets.
      pb.AudioQ.Abort();
      CloseAudioOutput(pb);
      pb.AudioQ.End();
      pb.Swr.reset();
      dec = std::move(pb.AudioDec);
      pb.AudioStream = -1;
      pb.AudioSt = nullptr;
      pb.AudioDurationUs = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      // This tells ExpireSubtitles to drop every queued subtitle on its next pass.
      pb.SubtitleStreamChanged = true;
      StopDecodingThread(pb.SubtitleQ, pb.SubLock, pb.SubCond, pb.SubtitleThread);
      dec = std::move(pb.SubtitleDec);
      pb.SubtitleStream = -1;
      pb.SubtitleSt = nullptr;
      break;
    default:
      break;
  }
  // The stream is discarded again, so the reads skip its packets.
  st->discard = AVDISCARD_ALL;
  std::lock_guard lock(CodecLock());
  // The decoder is freed only after its thread or device has stopped. For a stream of another
  // kind, dec stays empty.
  dec.reset();
}

}  // namespace tarvex

// The read thread: opens the file, selects the streams, opens their decoders and then feeds the
// packet queues, serving seek and pause requests, until the playback is aborted.
#include <algorithm>
#include <chrono>
#include <thread>

#include "Bindings.h"
#include "MediaIO.h"
#include "MediaLoader.h"
#include "MediaUtils.h"
#include "MyUtils.h"
#include "Playback.h"
#include "PlayerCore.h"
#include "TextFormat.h"
#include "UnicodeProtocol.h"

namespace tarvex {

namespace {

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Called by the container library during blocking I/O: a stop never waits on a stalled read.
int InterruptCallback(void* opaque) {
  return static_cast<TPlayback*>(opaque)->AbortRequest.load() ? 1 : 0;
}

// Opens the container and reads its stream information; 0 or -1 with LastErrMsg set.
int OpenInput(TPlayback& pb, TInputContainer& input) {
  TPlayerCore& owner = pb.Owner;
  AVFormatContext* ic = lib::avformat.avformat_alloc_context();
  if (!ic) {
    owner.LastErrMsg = "av_mallocz() failed.";
    return -1;
  }
  ic->interrupt_callback.callback = InterruptCallback;
  ic->interrupt_callback.opaque = &pb;
  TDictionary params;
  if (owner.FrameWidth > 0 && owner.FrameHeight > 0)
    lib::avutil.av_dict_set(params.Address(), "video_size",
                            FormatText("%dx%d", owner.FrameWidth, owner.FrameHeight).c_str(), 0);
  lib::avutil.av_dict_set(params.Address(), "framerate", "25", 0);
  const int err = OpenInputContainer(&ic, FileNameToURL(pb.FileName), nullptr, params.Address());
  if (err < 0) {
    owner.LastErrMsg = MediaErrorText(pb.FileName, err);
    return -1;
  }
  input.reset(ic);
  int found;
  {
    // Stream analysis opens decoders.
    std::lock_guard lock(CodecLock());
    found = lib::avformat.avformat_find_stream_info(ic, nullptr);
  }
  if (found < 0) {
    owner.LastErrMsg = FormatText("%s: could not find codec parameters", pb.FileName.c_str());
    return -1;
  }
  if (ic->pb) ic->pb->eof_reached = 0;
  const std::string formatName = ic->iformat && ic->iformat->name ? ic->iformat->name : "";
  pb.IsImage2 = formatName == "image2";
  pb.IsLive = formatName == "video4linux2,v4l2" || formatName == "x11grab";
  pb.StartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  pb.Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;
  return 0;
}

// Subtitles given as text (to be laid out and drawn), not as pictures.
bool IsTextSubtitle(const AVStream* st) {
  const AVCodecDescriptor* desc = lib::avcodec.avcodec_descriptor_get(st->codecpar->codec_id);
  return desc && (desc->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// One stream of each kind. The count of frames the stream analysis saw is private to the
// library today; av_find_best_stream ranks the streams by it (after the default disposition).
void SelectStreams(TPlayback& pb, int& video, int& audio, int& subtitle) {
  AVFormatContext* ic = pb.Ic;
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
  auto best = [&](AVMediaType type, int related) {
    const int index = lib::avformat.av_find_best_stream(ic, type, -1, related, nullptr, 0);
    return index >= 0 ? index : -1;
  };
  const int bestVideo = best(AVMEDIA_TYPE_VIDEO, -1);
  const int bestAudio = best(AVMEDIA_TYPE_AUDIO, bestVideo);
  const int bestSubtitle = best(AVMEDIA_TYPE_SUBTITLE, bestAudio >= 0 ? bestAudio : bestVideo);
  video = pb.Owner.DisableVideo ? -1 : bestVideo;
  subtitle = pb.Owner.DisableVideo ? -1 : bestSubtitle;
  audio = pb.Owner.DisableAudio ? -1 : bestAudio;
  if (video >= 0 && subtitle >= 0 && IsTextSubtitle(ic->streams[subtitle]) &&
      lib::avfilter.avfilter_get_by_name("subtitles")) {
    pb.TextSubtitle = 0;
    for (int i = 0; i < subtitle; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) ++pb.TextSubtitle;
    subtitle = -1;
  }
}

void SignalFrameQueued(TPlayback& pb) {
  if (pb.HasVideo()) pb.Owner.FrameQueued.Set();
}

// At the end of the file: a seek waiting for its first picture stops waiting once the video
// decoder has given up all it held since the seek (the picture may still be on its way until
// then: the decoder drops what comes before a seek's target, which takes a while).
void SignalNoMorePictures(TPlayback& pb) {
  if (pb.FlushProcessed.load() && pb.VideoDecoderDrained.load()) SignalFrameQueued(pb);
}

// A time seek goes to the key frame at or before the target (never one after it, never a
// picture that is not a key frame); the video thread and the sound callback then decode from
// there and drop what comes before the target, so playing resumes exactly at it. A byte seek
// goes where it is asked.
void DoSeek(TPlayback& pb) {
  AVFormatContext* ic = pb.Ic;
  playermath::TSeekRange range = playermath::SeekRange(pb.SeekPos, pb.SeekRel);
  const bool bytes = (pb.SeekFlags & AVSEEK_FLAG_BYTE) != 0;
  int flags = pb.SeekFlags;
  if (!bytes) {
    flags &= ~AVSEEK_FLAG_ANY;
    range.Max = std::min(range.Max, range.Target);
  }
  int ret = range.Min <= range.Max
                ? lib::avformat.avformat_seek_file(ic, -1, range.Min, range.Target, range.Max, flags)
                : AVERROR(EINVAL);
  if (ret < 0)
    ret = lib::avformat.av_seek_frame(ic, -1, range.Target, bytes ? flags : flags | AVSEEK_FLAG_BACKWARD);
  if (ret < 0)
    ret = lib::avformat.av_seek_frame(ic, -1, range.Target, bytes ? flags ^ AVSEEK_FLAG_BACKWARD : flags);
  if (ret < 0) {
    pb.Owner.Log(llError, FormatText("%s: error while seeking", pb.FileName.c_str()));
    SignalFrameQueued(pb);
  } else {
    pb.SeekTarget = bytes ? playermath::kNoValue : range.Target;
    ++pb.Seeks;
    AVPacket flush{};
    TPacketQueue::MakeFlushMarker(&flush);
    // Paused, the decoding threads run until the first picture from the new place; woken only
    // now, once their queues hold nothing from the old place, so a paused seek never shows
    // pictures that follow the old position.
    const bool paused = pb.Paused.load();
    if (pb.HasAudio()) {
      pb.AudioQ.Flush();
      pb.AudioQ.Put(&flush);
    }
    if (pb.HasSubtitles()) {
      ++pb.SubtitleSeeks;
      pb.SubtitleQ.Flush();
      pb.SubtitleQ.Put(&flush);
    }
    if (pb.HasVideo()) {
      pb.FlushProcessed = false;
      pb.VideoQ.Flush();
      pb.VideoQ.Put(&flush);
      std::lock_guard lock(pb.PictLock);  // see AfterPicture
      pb.Owner.FrameQueued.Reset();
    }
    pb.SoundWaitsForPicture = !bytes && pb.HasVideo() && pb.HasAudio();
    pb.SeekWhilePaused = paused;
  }
  pb.ReadEndLogged = false;
  pb.Drained = false;
  pb.SeekReq = false;
  pb.SeekJustCompleted = true;
  pb.EndReported = false;
  pb.Owner.SeekDone.Set();
  pb.Eof = false;
}

bool Hungry(TPlayback& pb) {
  if (pb.AudioQ.Bytes() + pb.VideoQ.Bytes() + pb.SubtitleQ.Bytes() > kQueueByteLimit) return false;
  return (pb.HasAudio() && pb.AudioQ.Bytes() <= kAudioQueueMinimum) ||
         (pb.HasVideo() && pb.VideoQ.Count() <= kPacketMinimum) ||
         (pb.HasSubtitles() && pb.SubtitleQ.Count() <= kPacketMinimum);
}

void ReadLoop(TPlayback& pb) {
  AVFormatContext* ic = pb.Ic;
  TPacket pkt = MakePacket();
  while (!pb.AbortRequest.load()) {
    const bool paused = pb.Paused.load();
    if (paused != pb.LastPaused) {
      pb.LastPaused = paused;
      if (paused)
        pb.ReadPauseReturn = lib::avformat.av_read_pause(ic);
      else
        lib::avformat.av_read_play(ic);
    }
    if (pb.SeekReq.load()) DoSeek(pb);
    if (!Hungry(pb)) {
      SleepMs(10);
      continue;
    }
    if (pb.Eof.load()) {
      if (pb.HasVideo()) {
        // An empty packet makes the decoder give up the pictures it still holds.
        AVPacket empty{};
        empty.stream_index = pb.VideoStream;
        pb.VideoQ.Put(&empty);
        SignalNoMorePictures(pb);
      }
      SleepMs(10);
      if (pb.AudioQ.Bytes() + pb.VideoQ.Bytes() + pb.SubtitleQ.Bytes() == 0) pb.Drained = true;
      continue;
    }
    pb.Reading = true;
    const int ret = lib::avformat.av_read_frame(ic, pkt.get());
    pb.Reading = false;
    if (pb.AbortRequest.load()) break;
    if (ret < 0) {
      if (ret == AVERROR(EAGAIN)) {
        SleepMs(10);
        continue;
      }
      SignalNoMorePictures(pb);
      if (!pb.IsImage2 && !pb.ReadEndLogged.load()) {
        pb.ReadEndLogged = true;
        if (ret == AVERROR_EOF)
          pb.Owner.Log(llInfo, FormatText("reach end of file: %s", pb.FileName.c_str()));
        else
          pb.Owner.Log(llError, FormatText("error #%d while reading file: %s", ret, pb.FileName.c_str()));
      }
      // Any read failure ends the reading (a broken byte stream does not recover): the queues
      // play out and the end is reported; a seek reads again.
      pb.Eof = true;
      SleepMs(100);
      continue;
    }
    if (pkt->stream_index == pb.AudioStream)
      pb.AudioQ.Put(pkt.get());
    else if (pkt->stream_index == pb.VideoStream)
      pb.VideoQ.Put(pkt.get());
    else if (pkt->stream_index == pb.SubtitleStream)
      pb.SubtitleQ.Put(pkt.get());
    lib::avcodec.av_packet_unref(pkt.get());
  }
}

}  // namespace

void ReadThreadMain(TPlayback* pbPtr) {
  NameThisThread("tarvex-read");
  TPlayback& pb = *pbPtr;
  TPlayerCore& owner = pb.Owner;
  TInputContainer input;
  int result = OpenInput(pb, input);
  pb.Ic = input.get();
  if (result == 0) {
    int video, audio, subtitle;
    SelectStreams(pb, video, audio, subtitle);
    if (audio >= 0) StreamComponentOpen(pb, audio);
    if (video >= 0) StreamComponentOpen(pb, video);
    if (subtitle >= 0) StreamComponentOpen(pb, subtitle);
    if (!pb.HasAudio() && !pb.HasVideo()) {
      owner.Fail(FormatText("%s: could not open codecs, no stream to play.", pb.FileName.c_str()));
      result = -1;
    }
  }
  if (result == 0) {
    // The owner reads stream information from its probe while the file is open.
    owner.Probe->AttachContext(pb.Ic);
    pb.Opened = osOpened;
    ReadLoop(pb);
    while (!pb.AbortRequest.load()) SleepMs(100);
  }
  if (pb.Opened.load() != osOpened) pb.Opened = osFailed;
  if (pb.HasAudio()) StreamComponentClose(pb, pb.AudioStream);
  if (pb.HasVideo()) StreamComponentClose(pb, pb.VideoStream);
  if (pb.HasSubtitles()) StreamComponentClose(pb, pb.SubtitleStream);
  if (result == 0) owner.Probe->AttachContext(nullptr);
  pb.Ic = nullptr;
  input.reset();
  if (result != 0) pb.Session.Events.Push({evQuit});
  pb.ReadThreadDone = true;
  if (pb.Opened.load() == osFailed) pb.Opened = osFailedFinished;
}

}  // namespace tarvex

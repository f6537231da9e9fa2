// The play thread's side of the picture queue: Refresh shows each picture when it is due (or
// drops it when it is late), Display draws the picture with its subtitles, or the waveform of an
// audio-only file, and OpenDisplay sizes the drawing surface. The refresh thread paces it all.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Bindings.h"
#include "MyUtils.h"
#include "Playback.h"
#include "PlayerCore.h"

namespace tarvex {

namespace {

void AdvanceReadIndex(TPlayback& pb) {
  pb.PictqRindex = (pb.PictqRindex + 1) % kPictureQueueSize;
  --pb.PictqSize;
  pb.PictCond.notify_all();
}

// When the oldest queued subtitle is due at pts: the picture copied into the playback's subtitle
// canvas with that subtitle blended in; null otherwise. Blending into a copy keeps the queued
// picture as decoded, so a redraw of it (paused, resized, a new aspect ratio) does not blend a
// translucent subtitle once more each time. Play thread only (the canvas is its own).
TOverlay* BlendSubtitles(TPlayback& pb, const TOverlay& picture, double pts) {
  std::lock_guard lock(pb.SubLock);
  if (pb.SubpqSize == 0) return nullptr;
  TQueuedSubtitle& sp = pb.Subpq[pb.SubpqRindex];
  if (pts < sp.Pts + sp.Sub.start_display_time / 1000.0) return nullptr;
  TOverlay& canvas = pb.SubtitleCanvas;
  if (canvas.Width() != picture.Width() || canvas.Height() != picture.Height())
    canvas.Allocate(picture.Width(), picture.Height());
  playermath::TYuvPlanes planes;
  for (int i = 0; i < 3; ++i) {
    const int rows = i == 0 ? picture.Height() : (picture.Height() + 1) / 2;
    const size_t bytes = static_cast<size_t>(i == 0 ? picture.Width() : (picture.Width() + 1) / 2);
    for (int row = 0; row < rows; ++row)
      std::memcpy(canvas.Plane(i) + static_cast<size_t>(row) * canvas.Pitch(i),
                  picture.Plane(i) + static_cast<size_t>(row) * picture.Pitch(i), bytes);
    planes.Data[i] = canvas.Plane(i);
    planes.Pitch[i] = canvas.Pitch(i);
  }
  planes.Width = canvas.Width();
  planes.Height = canvas.Height();
  for (unsigned i = 0; i < sp.Sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sp.Sub.rects[i];
    if (rect->type != SUBTITLE_BITMAP || !rect->data[0] || !rect->data[1]) continue;
    playermath::BlendSubtitle(planes, rect->data[0], rect->linesize[0],
                              reinterpret_cast<const uint32_t*>(rect->data[1]), rect->x, rect->y, rect->w,
                              rect->h);
  }
  return &canvas;
}

// Frees subtitles the picture at pts has passed.
void ExpireSubtitles(TPlayback& pb, double pts) {
  std::lock_guard lock(pb.SubLock);
  if (pb.SubtitleStreamChanged.exchange(false)) {
    ClearQueuedSubtitles(pb);
    return;
  }
  while (pb.SubpqSize > 0) {
    TQueuedSubtitle& sp = pb.Subpq[pb.SubpqRindex];
    const TQueuedSubtitle* next =
        pb.SubpqSize > 1 ? &pb.Subpq[(pb.SubpqRindex + 1) % kSubtitleQueueSize] : nullptr;
    const bool ended = pts > sp.Pts + sp.Sub.end_display_time / 1000.0;
    const bool superseded = next && pts > next->Pts + next->Sub.start_display_time / 1000.0;
    if (!ended && !superseded) break;
    FreeQueuedSubtitle(sp);
    pb.SubpqRindex = (pb.SubpqRindex + 1) % kSubtitleQueueSize;
    --pb.SubpqSize;
    pb.SubCond.notify_all();
  }
}

void DrawPicture(TPlayback& pb, IVideoOutput* output, int index) {
  TOverlay* overlay;
  double pts, sampleAspect;
  {
    std::lock_guard lock(pb.PictLock);
    const TQueuedPicture& vp = pb.Pictq[index < 0 ? pb.PictqRindex : index];
    if (!vp.Allocated || !vp.Overlay) return;
    overlay = vp.Overlay.get();
    pts = vp.Pts;
    sampleAspect = vp.SampleAspect;
  }
  std::lock_guard overlayLock(overlay->Lock());
  const double aspect = playermath::DisplayAspect(pb.Owner.AspectRatio.load(), sampleAspect, overlay->Width(),
                                                  overlay->Height(), pb.SurfaceWidth, pb.SurfaceHeight);
  TOverlay* shown = pb.HasSubtitles() ? BlendSubtitles(pb, *overlay, pts) : nullptr;
  const TDisplayRect rect = playermath::PictureRect(aspect, pb.SurfaceWidth, pb.SurfaceHeight);
  output->ShowPicture(shown ? *shown : *overlay, rect);
}

void DrawWaveform(TPlayback& pb, IVideoOutput* output) {
  if (pb.WaveOverlay.Width() != pb.SurfaceWidth || pb.WaveOverlay.Height() != pb.SurfaceHeight)
    pb.WaveOverlay.Allocate(pb.SurfaceWidth, pb.SurfaceHeight);
  {
    std::lock_guard lock(pb.AudioLock);
    const int channels = std::max(1, pb.AudioChannels);
    if (!pb.Paused.load()) {
      const double sinceCallback =
          static_cast<double>(lib::avutil.av_gettime_relative() - pb.AudioCallbackTime) / 1000000.0;
      pb.LastWaveStart = playermath::WaveformStart(pb.SampleRing.data(), pb.SampleRingIndex, channels,
                                                   pb.AudioBufSize - pb.AudioBufIndex, sinceCallback,
                                                   pb.AudioRate, pb.SurfaceWidth);
    }
    std::lock_guard overlayLock(pb.WaveOverlay.Lock());
    pb.WaveOverlay.FillBlack();
    playermath::DrawWaveform(pb.WaveOverlay.Plane(0), pb.WaveOverlay.Pitch(0), pb.SurfaceWidth,
                             pb.SurfaceHeight, pb.SampleRing.data(), pb.LastWaveStart, channels);
  }
  std::lock_guard overlayLock(pb.WaveOverlay.Lock());
  output->ShowPicture(pb.WaveOverlay, TDisplayRect{0, 0, pb.SurfaceWidth, pb.SurfaceHeight});
}

}  // namespace

int OpenDisplay(TPlayback& pb, IVideoOutput* output, bool force) {
  if (!output) return -1;
  int width = 640, height = 480;
  const int screenWidth = pb.Owner.ScreenWidth.load();
  int outWidth, outHeight;
  {
    std::lock_guard lock(pb.PictLock);
    outWidth = pb.OutWidth;
    outHeight = pb.OutHeight;
  }
  if (screenWidth > 0) {
    width = screenWidth;
    height = pb.Owner.ScreenHeight.load();
  } else if (outWidth > 0) {
    width = outWidth & ~1;
    height = outHeight & ~1;
  }
  if (!force && pb.SurfaceWidth == width && pb.SurfaceHeight == height) return 0;
  if (!output->SetMode(width, height)) {
    pb.Owner.Log(llError, "SDL: could not set video mode.");
    return -1;
  }
  pb.SurfaceWidth = output->SurfaceWidth();
  pb.SurfaceHeight = output->SurfaceHeight();
  return 0;
}

namespace {

int LastShownEntry(TPlayback& pb) {
  std::lock_guard lock(pb.PictLock);
  return pb.LastShown;
}

// index: the picture queue entry to draw (-1: the one shown last, for redraws).
void DisplayEntry(TPlayback& pb, IVideoOutput* output, int index) {
  if (!output) return;
  if (pb.SurfaceWidth == 0 && OpenDisplay(pb, output, false) < 0) return;
  if (pb.HasAudio() && pb.ShowAudio)
    DrawWaveform(pb, output);
  else if (pb.HasVideo())
    DrawPicture(pb, output, index >= 0 ? index : LastShownEntry(pb));
}

}  // namespace

void Display(TPlayback& pb, IVideoOutput* output) {
  DisplayEntry(pb, output, -1);
}

void Refresh(TPlayback& pb, IVideoOutput* output, bool consume) {
  TPlayerCore& owner = pb.Owner;
  bool dropped = false;
  if (pb.HasVideo()) {
    for (;;) {
      std::unique_lock lock(pb.PictLock);
      if (pb.PictqSize == 0) {
        lock.unlock();
        if (!consume) Display(pb, output);
        break;
      }
      TQueuedPicture& vp = pb.Pictq[pb.PictqRindex];
      if (!consume) {
        lock.unlock();
        Display(pb, output);
        break;
      }
      const double now = NowSeconds();
      if (now < vp.TargetClock) return;
      {
        std::lock_guard sync(pb.SyncLock);
        pb.VideoCurrentPts = vp.Pts;
        pb.VideoCurrentPtsDrift = vp.Pts - now;
      }
      pb.VideoCurrentPos = vp.Pos;
      // A lone picture's successor is due one picture later: the decoder's clock already holds the
      // time of the picture after the last one it decoded.
      const double nextTarget = pb.PictqSize > 1
                                    ? pb.Pictq[(pb.PictqRindex + 1) % kPictureQueueSize].TargetClock
                                    : vp.TargetClock + pb.DecoderClock.load() - vp.Pts;
      const bool seekJustCompleted = pb.SeekJustCompleted.load();
      const playermath::TDropDecision decision =
          playermath::DropTest(now, nextTarget, pb.PictqSize, true, pb.IsLive, seekJustCompleted);
      if (decision.RaiseSkipRatio) pb.SkipRatio = playermath::SkipRatioAfterLateRefresh(pb.SkipRatio);
      // A lone picture once the file has been read to its end may be its last: it is shown however
      // late, so the end (or a paused preview) does not stay on an older picture or on none.
      const bool mayBeLast = pb.PictqSize == 1 && pb.Eof.load() && pb.FlushProcessed.load() && !seekJustCompleted;
      if (decision.Drop && !mayBeLast) {
        AdvanceReadIndex(pb);
        dropped = true;
        owner.CountDropped();
        continue;
      }
      const double pts = vp.Pts;
      const int index = pb.PictqRindex;
      lock.unlock();
      if (pb.HasSubtitles()) ExpireSubtitles(pb, pts);
      DisplayEntry(pb, output, index);
      owner.CountShown(pts, pb.HasAudio() ? std::fabs(VideoClockOf(pb) - AudioClockOf(pb)) : 0.0);
      lock.lock();
      pb.LastShown = index;
      AdvanceReadIndex(pb);
      break;
    }
    if (dropped) return;
  } else if (pb.HasAudio()) {
    Display(pb, output);
  }
  owner.ReportPosition(pb);
}

bool NothingDecodable(const TPlayback& pb) {
  if (pb.IsLive || !pb.Drained.load() || pb.PictureDecoded.load() || pb.SoundDecoded.load()) return false;
  return (!pb.HasVideo() || pb.VideoDecoderDrained.load()) && (!pb.HasAudio() || pb.AudioQueueRanDry.load());
}

bool PicturesPlayedOut(TPlayback& pb) {
  if (!pb.HasVideo()) return true;
  // FlushProcessed: a mark from before a seek does not count (the flush clears it, then sets this).
  if (!pb.FlushProcessed.load() || !pb.VideoDecoderDrained.load()) return false;
  std::lock_guard lock(pb.PictLock);
  return pb.PictqSize == 0;
}

void RefreshThreadMain(TPlayback* pbPtr) {
  NameThisThread("tarvex-refresh");
  TPlayback& pb = *pbPtr;
  const auto period = std::chrono::milliseconds(pb.HasAudio() && pb.ShowAudio ? 20 : 5);
  while (!pb.AbortRequest.load()) {
    if (!pb.RefreshPending.exchange(true)) pb.Session.Events.Push({evRefresh});
    std::this_thread::sleep_for(period);
  }
}

}  // namespace tarvex

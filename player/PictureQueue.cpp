// The picture queue between the video thread and the play thread: two entries, each with an
// overlay the play thread allocates on request. The video thread copies each picture into the
// overlay, lets the owner draw on it (OnHook), and stamps it with the time it is due.
#include <chrono>

#include "Bindings.h"
#include "Playback.h"
#include "PlayerCore.h"

namespace tarvex {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// Lets the owner draw on the picture: converts it to a 24-bit bitmap, calls OnHook with the
// bitmap's canvas locked and converts the result back into the overlay.
void RunHook(TPlayback& pb, const AVFrame* frame, TOverlay& overlay, double pts) {
  TPlayerCore& owner = pb.Owner;
  THookEvent handler = owner.OnHookHandler();
  if (!owner.Hook.load() || !handler) return;
  TPictureConverter& converter = owner.HookConverter;
  if (!converter.FrameToBitmap(frame)) {
    owner.Log(llError, "Cannot initialize the toRGB conversion context");
    return;
  }
  TBitmap* bitmap = converter.Bitmap();
  try {
    std::lock_guard canvas(bitmap->Canvas());
    handler(owner.Owner, bitmap, playermath::MicrosecondsFromStart(pts, pb.StartTime));
  } catch (const std::exception& e) {
    owner.Log(llError, std::string("Error occurs OnHook: ") + e.what());
    return;
  } catch (...) {
    owner.Log(llError, "Error occurs OnHook: unknown exception");
    return;
  }
  uint8_t* planes[4] = {overlay.Plane(0), overlay.Plane(1), overlay.Plane(2), nullptr};
  const int pitches[4] = {overlay.Pitch(0), overlay.Pitch(1), overlay.Pitch(2), 0};
  if (!converter.BitmapToPicture(planes, pitches, AV_PIX_FMT_YUV420P, overlay.Height(), overlay.Width()))
    owner.Log(llError, "Cannot initialize the fromRGB conversion context");
}

void CopyIntoOverlay(const AVFrame* frame, TOverlay& overlay) {
  uint8_t* planes[4] = {overlay.Plane(0), overlay.Plane(1), overlay.Plane(2), nullptr};
  int pitches[4] = {overlay.Pitch(0), overlay.Pitch(1), overlay.Pitch(2), 0};
  const uint8_t* source[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
  lib::avutil.av_image_copy(planes, pitches, source, frame->linesize, AV_PIX_FMT_YUV420P, overlay.Width(),
                            overlay.Height());
}

}  // namespace

int QueuePicture(TPlayback& pb, AVFrame* frame, double pts, int64_t pos) {
  // The decoder-side clock predicts the time of pictures that carry none.
  const double frameDelay = pb.FrameDurationSec * (1.0 + frame->repeat_pict * 0.5);
  if (pts != 0)
    pb.DecoderClock = pts;
  else
    pts = pb.DecoderClock;
  pb.DecoderClock = pts + frameDelay;

  TQueuedPicture* vp;
  {
    std::unique_lock lock(pb.PictLock);
    if (pb.PictqSize >= kPictureQueueSize && !pb.RefreshPending.load())
      pb.SkipRatio = playermath::SkipRatioAfterFullQueue(pb.SkipRatio);
    while (pb.PictqSize >= kPictureQueueSize && !pb.VideoQ.Aborted()) pb.PictCond.wait_for(lock, kWaitSlice);
    if (pb.VideoQ.Aborted()) return -1;
    vp = &pb.Pictq[pb.PictqWindex];
    const int width = frame->width & ~1;
    const int height = frame->height & ~1;
    pb.OutWidth = width;
    pb.OutHeight = height;
    vp->SampleAspect = frame->sample_aspect_ratio.num > 0 ? av_q2d(frame->sample_aspect_ratio) : 0;
    if (!vp->Overlay || vp->Width != width || vp->Height != height) {
      vp->Allocated = false;
      vp->Width = width;
      vp->Height = height;
      pb.Session.Events.Push({evAllocPicture});
      while (!vp->Allocated && !pb.VideoQ.Aborted()) pb.PictCond.wait_for(lock, kWaitSlice);
      if (pb.VideoQ.Aborted()) return -1;
    }
  }
  {
    std::lock_guard overlayLock(vp->Overlay->Lock());
    CopyIntoOverlay(frame, *vp->Overlay);
    RunHook(pb, frame, *vp->Overlay, pts);
  }
  double videoClock = VideoClockOf(pb);
  double masterClock = pb.HasAudio() ? AudioClockOf(pb) : videoClock;
  double target;
  {
    std::lock_guard lock(pb.SyncLock);
    target = playermath::FrameTargetClock(pb.Timing, pts, pb.HasAudio(), videoClock, masterClock);
  }
  std::lock_guard lock(pb.PictLock);
  vp->Pts = pts;
  vp->Pos = pos;
  vp->TargetClock = target;
  pb.PictqWindex = (pb.PictqWindex + 1) % kPictureQueueSize;
  ++pb.PictqSize;
  return 0;
}

void AllocPicture(TPlayback& pb) {
  std::lock_guard lock(pb.PictLock);
  TQueuedPicture& vp = pb.Pictq[pb.PictqWindex];
  if (vp.Allocated || vp.Width <= 0) return;
  auto overlay = std::make_unique<TOverlay>();
  overlay->Allocate(vp.Width, vp.Height);
  vp.Overlay = std::move(overlay);
  vp.Allocated = true;
  pb.PictCond.notify_all();
}

void ResetPictureQueueAfterFlush(TPlayback& pb) {
  std::unique_lock lock(pb.PictLock);
  for (auto& vp : pb.Pictq) vp.TargetClock = 0;
  while (pb.PictqSize > 0 && !pb.VideoQ.Aborted()) pb.PictCond.wait_for(lock, kWaitSlice);
}

}  // namespace tarvex

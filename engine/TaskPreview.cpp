// The preview step: at most one picture per preview interval of wall-clock time, as an event
// with a bitmap and/or in the task's floating window.
#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLogger.h"
#include "Previewer.h"

namespace tarvex {

void TCustomConvertTask::ProducePreview(const AVFrame* picture, AVCodecContext* enc) {
  // The flags are read once; the caller's thread may change them at any time. No lock is held
  // while the event handler or the window runs on the main thread, so a handler may itself
  // change the preview settings.
  const uint8_t flags = previewFlags_.load();
  const bool wantEvent = (flags & 2) && PreviewHook;
  const bool wantWindow = !wantEvent && (flags & 1);
  if (!wantEvent && !wantWindow) return;
  const int64_t now = lib::avutil.av_gettime_relative();
  if (now - lastPreviewTime_ <= PreviewIntervalMicroseconds) return;
  lastPreviewTime_ = now;
  if (!previewConverter_.FrameToBitmap(picture)) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    previewFlags_.fetch_and(static_cast<uint8_t>(wantEvent ? ~2 : ~1));
    return;
  }
  const int64_t codedPts = picture->pts != AV_NOPTS_VALUE ? picture->pts : 0;
  const int64_t pts = lib::avutil.av_rescale_q(codedPts, enc->time_base, AVRational{1, AV_TIME_BASE});
  if (wantEvent) {
    PreviewHook(this, previewConverter_.Bitmap(), pts, frameNumber_);
    return;
  }
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard lock(previewerLock_);
    if (!previewer_)
      previewer_ =
          std::make_shared<TPreviewer>(previewWindowFactory_ ? previewWindowFactory_ : PreviewWindowFactory());
    previewer = previewer_;
  }
  if (previewer->Show(*previewConverter_.Bitmap(), frameNumber_, pts)) return;
  // The window was closed. When the user closed it (not a switch-off meanwhile), no more
  // pictures come until the preview is switched on again.
  std::lock_guard lock(previewerLock_);
  if (previewer_ == previewer) {
    previewFlags_.fetch_and(static_cast<uint8_t>(~1));
    previewer_.reset();
  }
}

void TCustomConvertTask::SetPreviewFlags(uint8_t flags) {
  const uint8_t before = previewFlags_.exchange(flags);
  if (!(before & 1) || (flags & 1)) return;
  // Switched off: the window goes at once, even while the worker is between two pictures.
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard lock(previewerLock_);
    previewer.swap(previewer_);
  }
  if (previewer) previewer->Close();
}

}  // namespace tarvex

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
  // The window belongs to this worker: it goes once the window preview is switched off.
  if (!(flags & 1) && previewer_) previewer_.reset();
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
  if (!previewer_)
    previewer_ =
        std::make_unique<TPreviewer>(previewWindowFactory_ ? previewWindowFactory_ : PreviewWindowFactory());
  if (!previewer_->Show(*previewConverter_.Bitmap(), frameNumber_, pts)) {
    // The user closed the window: no more pictures until the preview is switched on again.
    previewFlags_.fetch_and(static_cast<uint8_t>(~1));
    previewer_.reset();
  }
}

void TCustomConvertTask::SetPreviewFlags(uint8_t flags) { previewFlags_.store(flags); }

}  // namespace tarvex

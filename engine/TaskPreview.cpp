// The preview step: at most one picture per preview interval of wall-clock time, as an event
// with a bitmap and/or in the task's floating window.
#include "Bindings.h"
#include "ConvertTask.h"
#include "MediaLogger.h"
#include "Previewer.h"

namespace tarvex {

void TCustomConvertTask::ProducePreview(const AVFrame* picture, AVCodecContext* enc) {
  std::lock_guard lock(PreviewLock());
  uint8_t flags = previewFlags_;
  const bool wantEvent = (flags & 2) && PreviewHook;
  const bool wantWindow = !wantEvent && (flags & 1);
  if (!wantEvent && !wantWindow) return;
  const int64_t now = lib::avutil.av_gettime_relative();
  if (now - lastPreviewTime_ <= PreviewIntervalMicroseconds) return;
  lastPreviewTime_ = now;
  const bool converted = previewConverter_.FrameToBitmap(picture);
  if (!converted) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    flags &= wantEvent ? ~2 : ~1;
    SetPreviewFlags(flags);
    return;
  }
  const int64_t codedPts = picture->pts != AV_NOPTS_VALUE ? picture->pts : 0;
  const int64_t pts = lib::avutil.av_rescale_q(codedPts, enc->time_base, AVRational{1, AV_TIME_BASE});
  if (wantEvent) {
    PreviewHook(this, previewConverter_.Bitmap(), pts, frameNumber_);
  } else {
    if (!previewer_) previewer_ = std::make_unique<TPreviewer>(previewWindowFactory_ ? previewWindowFactory_
                                                                                     : PreviewWindowFactory());
    if (!previewer_->Show(*previewConverter_.Bitmap(), frameNumber_, pts)) flags &= ~1;
  }
  SetPreviewFlags(flags);
}

void TCustomConvertTask::SetPreviewFlags(uint8_t flags) {
  std::lock_guard lock(PreviewLock());
  if (flags == previewFlags_) return;
  if ((previewFlags_ & 1) && !(flags & 1)) previewer_.reset();
  previewFlags_ = flags;
}

}  // namespace tarvex

#include "JobFrameHook.h"

#include "PictureEffects.h"

namespace tarvex {

struct TJobFrameHook::TState {};

TJobFrameHook::TJobFrameHook(TRecordOf recordOf, TWarning warning)
    : recordOf_(std::move(recordOf)), warning_(std::move(warning)), state_(new TState) {}

TJobFrameHook::~TJobFrameHook() { delete state_; }

void TJobFrameHook::BeginRun() {}

void TJobFrameHook::Handle(PHookInfo info) {
  if (info == nullptr || info->Bitmap == nullptr || !recordOf_) return;
  const TlvFilesRecord* record = recordOf_(info->TaskIndex);
  if (record != nullptr) Apply(*record, *info->Bitmap, info->PTS);
}

// Effects only so far; the watermarks come with the text and picture drawing.
void TJobFrameHook::Apply(const TlvFilesRecord& record, TBitmap& frame, int64_t) {
  ApplyEffects(frame, record.Brightness, record.Contrast, record.Saturation, record.Exposure);
}

}  // namespace tarvex

// The conversion's frame hook: burns a job's picture effects and its text and picture
// watermarks into every frame of the converted video. It runs on the conversion's worker thread
// and only reads the job records, which do not change while a run goes on. Qt draws the text, so
// a QGuiApplication must exist (tarvex-batch creates one on the offscreen platform).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Bitmap.h"
#include "Converter.h"
#include "JobRecord.h"

namespace tarvex {

class TJobFrameHook {
 public:
  // The record of a task; null leaves its frames unchanged.
  using TRecordOf = std::function<const TlvFilesRecord*(int taskIndex)>;
  // A warning for the user (a picture file that cannot be read), called on the worker thread,
  // at most once per picture file and run, never while a lock of the hook is held.
  using TWarning = std::function<void(const std::string& text)>;

  TJobFrameHook(TRecordOf recordOf, TWarning warning);
  ~TJobFrameHook();
  TJobFrameHook(const TJobFrameHook&) = delete;
  TJobFrameHook& operator=(const TJobFrameHook&) = delete;

  // A new run: pictures are read again and their failures reported again.
  void BeginRun();
  // The body of the converter's OnCustomHook: finds the task's record and applies it.
  void Handle(PHookInfo info);
  // What one frame at pts (microseconds) of a job gets: its effects, then its watermarks in order.
  // Takes no lock: the converter holds the frame's canvas lock around its hook.
  void Apply(const TlvFilesRecord& record, TBitmap& frame, int64_t pts);

 private:
  struct TState;
  TRecordOf recordOf_;
  TWarning warning_;
  TState* state_;
};

}  // namespace tarvex

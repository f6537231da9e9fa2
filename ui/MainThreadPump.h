// Lets the Qt event loop serve the process-wide main-thread queue. While a pump exists, every
// routine a worker hands to the main thread (RunInMainThread) posts a queued call into the Qt
// event loop, which runs the queue on the main thread; so a worker blocked in a hand-off finishes
// as soon as the loop runs, also inside modal dialogs and nested loops.
#pragma once

#include <memory>

class QObject;

namespace tarvex {

class TMainThreadPump {
 public:
  // Main thread, once the QCoreApplication exists. Routines queued before the pump existed are
  // served as soon as the event loop runs.
  TMainThreadPump();
  // Main thread. Uninstalls the wakeup, drops service calls still posted and runs whatever is
  // queued so far, so no worker is left waiting for a call that will never come.
  ~TMainThreadPump();
  TMainThreadPump(const TMainThreadPump&) = delete;
  TMainThreadPump& operator=(const TMainThreadPump&) = delete;

 private:
  struct TTarget;

  // Shared with the installed wakeup, which a worker may still be running while the pump goes.
  std::shared_ptr<TTarget> target_;
  // Lives in the main thread: posted calls run there.
  std::unique_ptr<QObject> receiver_;
};

}  // namespace tarvex

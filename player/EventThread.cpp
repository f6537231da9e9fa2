// The event thread of one Open: takes position and state events from the ring and raises
// OnPosition and OnState, in the main thread while TriggerEventInMainThread is set. A handler's
// exception is logged and never reaches the thread.
#include "MainThread.h"
#include "MyUtils.h"
#include "PlayerCore.h"

namespace tarvex {

namespace {

void RunHandler(TPlayerCore& core, const std::function<void()>& call) {
  auto guarded = [&] {
    ++core.HandlerDepth;
    try {
      call();
    } catch (const std::exception& e) {
      core.Log(llError, std::string("Error occurs in an event handler: ") + e.what());
    } catch (...) {
      core.Log(llError, "Error occurs in an event handler");
    }
    --core.HandlerDepth;
  };
  if (core.TriggerEventInMainThread.load())
    RunInMainThread(guarded);
  else
    guarded();
}

}  // namespace

void EventThreadMain(TPlayerCore* corePtr, TPlaySession* session) {
  NameThisThread("tarvex-events");
  TPlayerCore& core = *corePtr;
  for (;;) {
    const std::optional<TPlayerEvent> event = session->Ring.Take();
    if (!event) {
      session->Ring.WaitPending(100);
      continue;
    }
    if (event->Kind == TPlayerEvent::kPosition) {
      if (TPositionEvent handler = core.OnPositionHandler())
        RunHandler(core, [&] { handler(core.Owner, event->Position); });
    } else if (event->Kind == TPlayerEvent::kState) {
      if (TPlayStateEvent handler = core.OnStateHandler())
        RunHandler(core, [&] { handler(core.Owner, event->State); });
      if (event->State == psStop) break;
    } else if (event->Kind == TPlayerEvent::kEndOfThread) {
      break;
    }
  }
  session->EventThreadFinished = true;
}

}  // namespace tarvex

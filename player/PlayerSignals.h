// The play thread's own event queue. Each player owns its queue, so two players in one process (the main
// window and an editor) never take each other's events, as they would from SDL's process-wide queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ManualEvent.h"

namespace tarvex {

// Event codes of the play loop: SDL's own quit, resize and expose, and the player's events from
// SDL's user event base on.
enum TPlayEventCode {
  evSdlQuit = 12,
  evResize = 16,
  evExpose = 17,
  evAllocPicture = 24,
  evRefresh = 25,
  evQuit = 26,
  evRedisplay = 27,
};

struct TPlayEvent {
  int Code = 0;
  int Width = 0;  // evResize
  int Height = 0;
};

class TPlayEventQueue {
 public:
  void Push(const TPlayEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_one();
  }
  // The oldest event, waiting up to the time-out; false when none came.
  bool Wait(TPlayEvent& event, int milliseconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !events_.empty(); }))
      return false;
    event = events_.front();
    events_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TPlayEvent> events_;
};

}  // namespace tarvex

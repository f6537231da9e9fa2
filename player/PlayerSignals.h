// Small synchronisation pieces of the player: a manual-reset signal and the play thread's own
// event queue. Each player owns its queue, so two players in one process (the main window and an
// editor) never take each other's events, as they would from SDL's process-wide queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarvex {

// A manual-reset event: stays set until reset; waits take a time-out in milliseconds.
class TPlayerSignal {
 public:
  explicit TPlayerSignal(bool initiallySet = false) : signalled_(initiallySet) {}
  void Set() { Change(true); }
  void Reset() { Change(false); }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  // True when set within the time-out (negative: no limit).
  bool Wait(int milliseconds) {
    std::unique_lock lock(mutex_);
    const auto isSet = [this] { return signalled_; };
    if (milliseconds >= 0) return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet);
    changed_.wait(lock, isSet);
    return true;
  }

 private:
  // Notifies under the lock: a waiter may destroy the signal as soon as it wakes.
  void Change(bool value) {
    std::lock_guard lock(mutex_);
    signalled_ = value;
    if (value) changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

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

// A manual-reset event (mutex + condition variable): it stays set until reset, and waits take a
// time-out. Shared by the conversion component and the player for their hand-shakes with the
// main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvex {

// Created signalled.
class TManualEvent {
 public:
  // Notifies under the lock: a waiter that owns the event may destroy it as soon as it wakes.
  void Set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  // True when signalled within the timeout (negative: no limit).
  bool Wait(int milliseconds) {
    std::unique_lock lock(mutex_);
    if (milliseconds < 0) {
      changed_.wait(lock, [&] { return signalled_; });
      return true;
    }
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return signalled_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = true;
};

}  // namespace tarvex

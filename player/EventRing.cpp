#include "EventRing.h"

#include <chrono>

namespace tarvex {

namespace {

int Next(int index) {
  return (index + 1) % TEventRing::kSlots;
}

}  // namespace

// The write index names the most recently queued slot and the read index the most recently
// taken one; equal indexes mean nothing is pending, so the ring holds at most kSlots - 1.
void TEventRing::Queue(const TPlayerEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (read_ != write_ && slots_[write_].Kind == event.Kind) {
      // A run of one kind only matters by its latest value (a newer position replaces an
      // older one the receiver has not seen yet).
      slots_[write_] = event;
    } else {
      write_ = Next(write_);
      if (write_ == read_) read_ = Next(read_);  // full: the oldest pending event is lost
      slots_[write_] = event;
    }
    pending_ = true;
  }
  pendingChanged_.notify_all();
}

std::optional<TPlayerEvent> TEventRing::Take() {
  std::lock_guard lock(mutex_);
  if (read_ == write_) return std::nullopt;
  read_ = Next(read_);
  TPlayerEvent event = slots_[read_];
  if (read_ == write_) pending_ = false;
  return event;
}

void TEventRing::WaitPending() {
  std::unique_lock lock(mutex_);
  pendingChanged_.wait(lock, [this] { return pending_; });
}

bool TEventRing::WaitPending(int milliseconds) {
  std::unique_lock lock(mutex_);
  return pendingChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return pending_; });
}

int TEventRing::Pending() const {
  std::lock_guard lock(mutex_);
  return (write_ - read_ + kSlots) % kSlots;
}

}  // namespace tarvex

// The ring that carries position and state events from the playback's threads to the event
// thread. Queueing never blocks the engine: a run of events of one kind collapses into the
// latest, and beyond 9 pending events the oldest is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "Player.h"

namespace tarvex {

struct TPlayerEvent {
  enum TKind { kPosition = 1, kState = 2, kEndOfThread = 3 };
  int Kind = 0;
  TPlayState State = psPlay;  // kState
  int64_t Position = 0;       // kPosition, microseconds
};

class TEventRing {
 public:
  static constexpr int kSlots = 10;

  void Queue(const TPlayerEvent& event);
  // The oldest pending event, or none.
  std::optional<TPlayerEvent> Take();
  // Waits until an event is pending (without limit, or up to the timeout in milliseconds).
  void WaitPending();
  bool WaitPending(int milliseconds);
  int Pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable pendingChanged_;
  bool pending_ = false;
  int read_ = 0;
  int write_ = 0;
  TPlayerEvent slots_[kSlots];
};

}  // namespace tarvex

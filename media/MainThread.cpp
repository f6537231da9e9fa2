#include "MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvex {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

struct HandOff {
  std::function<void()> fn;
  bool done = false;
  bool detached = false;  // posted: nobody waits for it, the queue drops it once run
  std::exception_ptr error;
};

thread_local int t_heldLocks = 0;

// Everything below is guarded by g_lock.
std::mutex g_lock;
std::condition_variable g_changed;  // a hand-off was queued or finished
std::deque<std::shared_ptr<HandOff>> g_queue;
std::function<void()> g_wakeup;

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == g_mainThreadId; }

void RunInMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto handOff = std::make_shared<HandOff>();
  handOff->fn = fn;
  std::function<void()> wakeup;
  {
    std::lock_guard lock(g_lock);
    g_queue.push_back(handOff);
    wakeup = g_wakeup;
  }
  g_changed.notify_all();
  if (wakeup) wakeup();
  std::exception_ptr error;
  {
    std::unique_lock lock(g_lock);
    g_changed.wait(lock, [&] { return handOff->done; });
    error = std::move(handOff->error);
  }
  if (error) std::rethrow_exception(error);
}

void PostToMainThread(std::function<void()> fn) {
  if (IsMainThread()) {
    try {
      fn();
    } catch (...) {
    }
    return;
  }
  auto handOff = std::make_shared<HandOff>();
  handOff->fn = std::move(fn);
  handOff->detached = true;
  std::function<void()> wakeup;
  {
    std::lock_guard lock(g_lock);
    g_queue.push_back(std::move(handOff));
    wakeup = g_wakeup;
  }
  g_changed.notify_all();
  if (wakeup) wakeup();
}

int HeldLockCount() { return t_heldLocks; }

void TMarkedLock::lock() {
  mutex_.lock();
  ++t_heldLocks;
}

bool TMarkedLock::try_lock() {
  if (!mutex_.try_lock()) return false;
  ++t_heldLocks;
  return true;
}

void TMarkedLock::unlock() {
  --t_heldLocks;
  mutex_.unlock();
}

void ServiceMainThreadQueue() {
  if (!IsMainThread()) return;
  for (;;) {
    std::shared_ptr<HandOff> next;
    {
      std::lock_guard lock(g_lock);
      if (g_queue.empty()) return;
      next = g_queue.front();
      g_queue.pop_front();
    }
    try {
      next->fn();
    } catch (...) {
      if (!next->detached) next->error = std::current_exception();
    }
    if (next->detached) {
      // Nobody waits: the routine and what it captured go here, outside the queue lock.
      next.reset();
      continue;
    }
    {
      std::lock_guard lock(g_lock);
      next->done = true;
      // The waiting worker keeps the last reference: the routine's copy and any exception are
      // released on the worker's side, after it has seen them.
      next.reset();
    }
    g_changed.notify_all();
  }
}

void SetMainThreadWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(g_lock);
  g_wakeup = std::move(wakeup);
}

bool WaitServingMainThread(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool unlimited = timeout.count() < 0;
  const bool onMain = IsMainThread();
  for (;;) {
    if (onMain) ServiceMainThreadQueue();
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (!unlimited && now >= deadline) return done();
    // Wake on a queued hand-off, or poll the condition every few milliseconds.
    std::unique_lock lock(g_lock);
    auto slice = std::chrono::milliseconds(5);
    if (!unlimited) slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                                std::chrono::milliseconds(1));
    g_changed.wait_for(lock, slice, [&] { return onMain && !g_queue.empty(); });
  }
}

}  // namespace tarvex

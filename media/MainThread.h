// The process-wide main-thread queue. A worker hands a routine to the main thread and waits;
// the main thread runs queued routines whenever its event loop or one of its waits services
// the queue, so a worker blocked in a hand-off always finishes.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace tarvex {

// The main thread is the thread that started the program (the one that ran static initialisation).
bool IsMainThread();

// Runs fn on the main thread and returns when it has run. On the main thread it runs directly.
// An exception thrown by fn is re-thrown in the caller.
void RunInMainThread(const std::function<void()>& fn);

// Queues fn for the main thread and returns at once (on the main thread it runs directly). For
// hand-offs whose result nobody waits for, such as a log line written while a lock is held.
// An exception thrown by fn is dropped.
void PostToMainThread(std::function<void()> fn);

// Locks of ours that the calling thread holds right now (see TMarkedLock). A thread that holds
// one must not wait for the main thread: the main thread may be blocked on that very lock.
int HeldLockCount();

// A recursive mutex that counts itself in HeldLockCount while the calling thread holds it.
// Meets the Lockable requirements, so std::lock_guard / std::unique_lock take it as they are.
class TMarkedLock {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::recursive_mutex mutex_;
};

// Runs every routine queued so far. Main thread only; does nothing elsewhere.
void ServiceMainThreadQueue();

// Called (from any thread) each time a routine is queued, so an event loop can wake up and
// service the queue. The Qt application installs one that posts to its event loop.
void SetMainThreadWakeup(std::function<void()> wakeup);

// Waits until done() is true or the timeout passes, servicing the queue meanwhile when called
// on the main thread. A negative timeout waits without limit. Returns done()'s last value.
bool WaitServingMainThread(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

}  // namespace tarvex

#include "MainThreadPump.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <cassert>
#include <mutex>

#include "MainThread.h"

namespace tarvex {

struct TMainThreadPump::TTarget {
  std::mutex lock;
  QObject* receiver = nullptr;  // guarded by lock; null once the pump is going away

  void Post() {
    std::lock_guard guard(lock);
    if (receiver)
      QMetaObject::invokeMethod(
          receiver, [] { ServiceMainThreadQueue(); }, Qt::QueuedConnection);
  }
};

TMainThreadPump::TMainThreadPump()
    : target_(std::make_shared<TTarget>()), receiver_(std::make_unique<QObject>()) {
  assert(IsMainThread());
  {
    std::lock_guard guard(target_->lock);
    target_->receiver = receiver_.get();
  }
  SetMainThreadWakeup([target = target_] { target->Post(); });
  target_->Post();
}

TMainThreadPump::~TMainThreadPump() {
  SetMainThreadWakeup(nullptr);
  {
    // A worker that copied the wakeup before it was uninstalled posts under this lock; after it
    // the receiver is never touched from another thread.
    std::lock_guard guard(target_->lock);
    target_->receiver = nullptr;
  }
  receiver_.reset();
  ServiceMainThreadQueue();
}

}  // namespace tarvex

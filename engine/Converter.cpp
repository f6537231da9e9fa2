#include "Converter.h"

#include <cstdlib>
#include <thread>

#include "LibraryKinds.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MyUtils.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// The component whose terminate notification the calling thread is running (threaded mode), so
// that ClearTasks or the destructor called from that handler do not wait for the thread itself.
thread_local const TCustomConverter* t_notifying = nullptr;

// Component operations on the calling thread that walk the task list right now (see TListUse).
thread_local int t_listUses = 0;

// Takes a lock from the main thread without blocking a worker that waits for the main thread
// while it holds that lock: the queue is serviced until the lock is free.
template <class Mutex>
std::unique_lock<Mutex> LockServingMainThread(Mutex& mutex) {
  std::unique_lock<Mutex> lock(mutex, std::defer_lock);
  if (!IsMainThread()) {
    lock.lock();
    return lock;
  }
  WaitServingMainThread([&] { return lock.try_lock(); });
  return lock;
}

}  // namespace

// ---- Task list ----

int TConvertTaskList::Add(std::unique_ptr<TConvertTask> task) {
  tasks_.push_back(std::move(task));
  return Count() - 1;
}

TConvertTask& TConvertTaskList::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range(FormatText("List index out of bounds (%d)", index));
  return *tasks_[index];
}

int TConvertTaskList::IndexOf(const TCustomConvertTask* task) const {
  for (int i = 0; i < Count(); ++i)
    if (tasks_[i].get() == task) return i;
  return -1;
}

void TConvertTaskList::Delete(int index) {
  Items(index);  // index check
  tasks_.erase(tasks_.begin() + index);
}

void TConvertTaskList::Clear() {
  // Freed in order, one by one: a task's destructor still reports through the list.
  while (!tasks_.empty()) tasks_.erase(tasks_.begin());
}

void TConvertTaskList::PauseAll() {
  for (auto& t : tasks_)
    if (t->HasThread()) t->Pause();
}

void TConvertTaskList::ResumeAll() {
  for (auto& t : tasks_)
    if (t->HasThread()) t->Resume();
}

void TConvertTaskList::StopAll(bool wait) {
  for (int i = 0; i < Count(); ++i) tasks_[i]->Stop(wait);
}

void TConvertTaskList::SetPreviewFlag(uint8_t bit, bool on) {
  for (auto& t : tasks_) {
    uint8_t flags = t->PreviewFlags();
    t->SetPreviewFlags(on ? (flags | bit) : (flags & ~bit));
  }
}

// ---- Component ----

TCustomConverter::TCustomConverter() : probe_(std::make_unique<TMediaProbe>()) {}

TCustomConverter::~TCustomConverter() {
  // Tasks still waiting to start are dropped without notification; running ones are stopped
  // and waited for (their own OnTerminate is still raised).
  {
    auto lock = LockServingMainThread(terminateLock_);
    pendingCount_ = 0;
  }
  for (int i = 0; i < tasks_.Count(); ++i)
    if (tasks_.Items(i).Running()) tasks_.Items(i).RequestStop(true);
  WaitForNotifiers();
  // A worker still inside DoTerminate holds the terminate lock; taking it once waits for it.
  { auto l = LockServingMainThread(terminateLock_); }
  tasks_.Clear();
}

void TCustomConverter::WaitForNotifiers() {
  // The count is read under the lock the threads release last, so none of them still uses the
  // lock or the condition once this returns. Called from a notification's own handler, that
  // notification is the one left running.
  const int own = t_notifying == this ? 1 : 0;
  WaitServingMainThread([this, own] {
    std::lock_guard lock(notifierLock_);
    return notifiersRunning_.load() == own;
  });
}

void TCustomConverter::Guard(const char* operation) const {
  if (working_) throw EConverterError(FormatText("Cannot %s while working.", operation));
}

bool TCustomConverter::LoadLibraries(const std::string& libraryFolder) {
  // SVT-AV1 writes its banner and settings to standard error at its info level, outside the
  // libraries' logging; only its warnings and errors are worth a user's terminal. A level the
  // user set is kept.
  setenv("SVT_LOG", "2", 0);
  MediaLoader().SetLibraryPath(libraryFolder);
  const bool loaded = MediaLoader().Load(ConversionLibraries);
  if (!loaded) lastErrMsg_ = MediaLoader().LastErrMsg();
  return loaded;
}

bool TCustomConverter::LibrariesLoaded() const { return MediaLoader().Loaded(ConversionLibraries); }

void TCustomConverter::HookUp(TConvertTask& task) {
  task.PreviewHook = [this](TCustomConvertTask* t, TBitmap* bitmap, int64_t pts, int frameNumber) {
    DoPreviewBitmap(t, bitmap, pts, frameNumber);
  };
}

int TCustomConverter::AddTask(const std::string& fileName, PInputOptions options) {
  Guard("AddTask");
  auto task = std::make_unique<TConvertTask>();
  try {
    task->Initialize();
    task->SetOption("v", std::to_string(verbosity_));
    task->SetPreviewFlags(static_cast<uint8_t>((preview_ ? 1 : 0) | (previewBitmap_ ? 2 : 0)));
    HookUp(*task);
    if (options) {
      if (options->FileName.empty()) options->FileName = fileName;
      task->inputOptions[0] = *options;
      task->Options().ApplyInputOptions(*options);
    }
    task->OpenInputFile(fileName);
  } catch (const std::exception& e) {
    lastErrMsg_ = e.what();
    return -1;
  }
  task->ProgressHook = [this](TCustomConvertTask* t, int fileIndex, int frameNumber, int fps, float quality,
                              float bitRate, int64_t size, int64_t duration, int64_t total) {
    DoProgress(t, fileIndex, frameNumber, fps, quality, bitRate, size, duration, total);
  };
  task->TerminateHook = [this](TCustomConvertTask* t) { DoTerminate(t); };
  return tasks_.Add(std::move(task));
}

bool TCustomConverter::SetOutputFile(int taskIndex, const std::string& fileName, POutputOptions options) {
  Guard("SetOutputFile");
  TConvertTask& task = tasks_.Items(taskIndex);
  const int slot = task.OutputCount();
  if (slot >= kMaxFiles) {
    lastErrMsg_ = FormatText("max output files %d reached", kMaxFiles);
    return false;
  }
  TOutputDefaults defaults;
  // A refused output leaves the task as it was: the options given for it (codec names, sizes,
  // filters ...) must not stay behind for the next output.
  const TOptionState stateBefore = task.State();
  const auto customHookBefore = task.CustomHook;
  auto restore = [&] {
    task.State() = stateBefore;
    task.CustomHook = customHookBefore;
    InitOutputOptions(task.outputOptions[slot]);
  };
  try {
    if (options) {
      if (options->FileName.empty()) options->FileName = fileName;
      task.outputOptions[slot] = *options;
      defaults = task.Options().ApplyOutputOptions(*options);
      if (options->CustomHook)
        task.CustomHook = [this](TCustomConvertTask* t, TBitmap* bitmap, bool& stopHook, bool& update, int64_t pts,
                                 int frameNumber) { DoCustomHook(t, bitmap, stopHook, update, pts, frameNumber); };
    } else {
      InitOutputOptions(task.outputOptions[slot]);
    }
    task.OpenOutputFile(fileName, options ? options->Join : false);
  } catch (const std::exception& e) {
    lastErrMsg_ = e.what();
    restore();
    return false;
  }
  try {
    if (options) task.Options().ApplyNewStreamLines(*options, defaults);
  } catch (const std::exception& e) {
    // The output was already opened: give it up (and the file it created) so the task is
    // exactly as it was before this call.
    lastErrMsg_ = e.what();
    task.DiscardLastOutput();
    restore();
    return false;
  }
  return true;
}

void TCustomConverter::RemoveTask(int taskIndex) {
  Guard("RemoveTask");
  tasks_.Delete(taskIndex);
}

// Counts a component operation that walks the task list (Stop, Pause, Resume, the preview
// setters) for as long as it runs. The count changes under the terminate lock, which ClearTasks
// holds while it frees the list, so an operation never walks tasks being freed.
class TCustomConverter::TListUse {
 public:
  explicit TListUse(TCustomConverter& owner) : owner_(owner) {
    auto lock = LockServingMainThread(owner_.terminateLock_);
    ++owner_.listUsers_;
    ++t_listUses;
  }
  ~TListUse() {
    --t_listUses;
    --owner_.listUsers_;
  }
  TListUse(const TListUse&) = delete;
  TListUse& operator=(const TListUse&) = delete;

 private:
  TCustomConverter& owner_;
};

void TCustomConverter::ClearTasks() {
  if (working_ && !allTerminated_.load()) throw EConverterError("Cannot ClearTasks while working.");
  if (runningSynchronously_) {
    // Called from a handler of StartTask(0): the last task is still on the caller's stack, so
    // the list is cleared when StartTask returns.
    clearAfterRun_ = true;
    return;
  }
  WaitForNotifiers();
  // Called from the final notification's thread, the caller's thread may still be inside Stop
  // (waiting for the task whose end raised it) or another walk of the list: wait for those, then
  // free the list under the terminate lock. No task needs that lock after the final notification.
  std::unique_lock<TMarkedLock> lock;
  for (;;) {
    WaitServingMainThread([this] { return listUsers_.load() == t_listUses; });
    lock = LockServingMainThread(terminateLock_);
    if (listUsers_.load() == t_listUses) break;
    lock.unlock();
  }
  tasks_.Clear();
  lastErrMsg_.clear();
  terminatedCount_ = 0;
  nextTaskIndex_ = -1;
  pendingCount_ = 0;
  allTerminated_ = false;
  threaded_ = false;
  working_ = false;
}

void TCustomConverter::StartTask(int threadCount) {
  Guard("StartTask");
  {
    auto lock = LockServingMainThread(terminateLock_);
    terminatedCount_ = 0;
    nextTaskIndex_ = 0;
    pendingCount_ = TasksCount();
    allTerminated_ = false;
    threaded_ = threadCount > 0;
    working_ = true;
    runningSynchronously_ = !threaded_;
    clearAfterRun_ = false;
    if (pendingCount_ == 0) {
      // An empty list has nothing to wait for: the final notification comes at once.
      FinalNotification();
    } else if (threaded_) {
      // Workers ending meanwhile wait for the lock, so at most threadCount tasks run at once.
      while (pendingCount_ > 0) {
        StartNextTask();
        if (--threadCount <= 0) break;
      }
    }
  }
  // A synchronous run holds the lock only while it takes the next task: a Stop from a handler
  // terminates the tasks that never started in threads of their own, which need it.
  if (!threaded_)
    while (TConvertTask* task = TakeNextTask()) LaunchTask(*task);
  runningSynchronously_ = false;
  if (clearAfterRun_) {
    clearAfterRun_ = false;
    ClearTasks();
  }
}

TConvertTask* TCustomConverter::TakeNextTask() {
  std::lock_guard lock(terminateLock_);
  if (pendingCount_ <= 0) return nullptr;
  --pendingCount_;
  return &tasks_.Items(nextTaskIndex_++);
}

void TCustomConverter::LaunchTask(TConvertTask& task) {
  task.ProgressIntervalMicroseconds = static_cast<int64_t>(progressInterval_) * 1000;
  task.SetRemoveOutputsWhenStopped(removeStoppedOutputs_);
  if (threaded_) {
    if (task.Start(true, threadPriority_)) task.ResumeThread();
  } else {
    task.Start(false, threadPriority_);
  }
}

void TCustomConverter::StartNextTask() {
  if (TConvertTask* task = TakeNextTask()) LaunchTask(*task);
}

void TCustomConverter::Pause() {
  TListUse use(*this);
  tasks_.PauseAll();
}

void TCustomConverter::Resume() {
  TListUse use(*this);
  tasks_.ResumeAll();
}

void TCustomConverter::Stop(bool waitForStop) {
  TListUse use(*this);
  {
    auto lock = LockServingMainThread(terminateLock_);
    pendingCount_ = 0;
  }
  tasks_.StopAll(waitForStop);
}

TMediaProbe* TCustomConverter::InputProbe(int taskIndex, int fileIndex) {
  return tasks_.Items(taskIndex).InputProbe(fileIndex);
}


void TCustomConverter::SetPreview(bool on) {
  TListUse use(*this);
  auto lock = LockServingMainThread(PreviewLock());
  preview_ = on;
  tasks_.SetPreviewFlag(1, on);
}

void TCustomConverter::SetPreviewBitmap(bool on) {
  TListUse use(*this);
  auto lock = LockServingMainThread(PreviewLock());
  previewBitmap_ = on;
  tasks_.SetPreviewFlag(2, on);
}

namespace {

// The handler as it is now, copied under the lock of its kind so that a caller unassigning it
// meanwhile never leaves the worker holding an empty function.
template <class Handler, class Mutex>
Handler CopyHandler(const Handler& handler, Mutex& lock) {
  std::lock_guard guard(lock);
  return handler;
}

// Calls a progress or preview handler; nothing it throws may reach the worker, which would end
// the transcode and leave the output without its trailer.
template <class Handler, class... Args>
void CallHandler(TCustomConverter* sender, const char* event, const Handler& handler, Args&&... args) {
  if (!handler) return;
  try {
    handler(sender, std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    MediaLogger().Log(sender, llError, std::string("Error occurs ") + event + ": " + e.what());
  } catch (...) {
    MediaLogger().Log(sender, llError, std::string("Error occurs ") + event);
  }
}

}  // namespace

void TCustomConverter::DoCustomHook(TCustomConvertTask* task, TBitmap* bitmap, bool& stopHook, bool& update,
                                    int64_t pts, int frameNumber) {
  const TCustomHookEvent handler = CopyHandler(OnCustomHook, hookLock_);
  if (!handler) return;
  // Each call has its own record: hooks of several tasks may run at once in their workers.
  THookInfo info{tasks_.IndexOf(task), bitmap, frameNumber, pts, update, stopHook};
  {
    std::lock_guard canvas(bitmap->Canvas());
    try {
      handler(this, &info);
    } catch (const std::exception&) {
      throw;  // the video path reports it and leaves the frame unchanged
    } catch (...) {
      throw EngineException("unknown exception");
    }
  }
  update = info.Update;
  stopHook = info.StopHook;
}

void TCustomConverter::DoPreviewBitmap(TCustomConvertTask* task, TBitmap* bitmap, int64_t pts, int frameNumber) {
  const TPreviewInfo info{tasks_.IndexOf(task), bitmap, frameNumber, pts};
  // No lock of ours is held while the worker waits for the main thread; the handler is read
  // where it runs, so unassigning it while a hand-off is queued simply skips the call.
  auto call = [this, &info] {
    CallHandler(this, "OnPreviewBitmap", CopyHandler(OnPreviewBitmap, previewLock_), info);
  };
  if (triggerEventInMainThread_)
    RunInMainThread(call);
  else
    call();
}

void TCustomConverter::DoProgress(TCustomConvertTask* task, int fileIndex, int frameNumber, int fps, float quality,
                                  float bitRate, int64_t currentSize, int64_t currentDuration, int64_t totalDuration) {
  TProgressInfo info{tasks_.IndexOf(task), fileIndex,   frameNumber,     fps,          quality,
                     bitRate,              currentSize, currentDuration, totalDuration};
  auto call = [this, &info] { CallHandler(this, "OnProgress", CopyHandler(OnProgress, progressLock_), &info); };
  if (triggerEventInMainThread_)
    RunInMainThread(call);
  else
    call();
}

void TCustomConverter::RaiseTerminate(const TTerminateInfo& info) {
  const TTerminateEvent handler = CopyHandler(OnTerminate, terminateLock_);
  if (!handler) return;
  if (!threaded_) {
    handler(this, info);
    return;
  }
  // Each notification runs in a thread of its own, holding its own copy of the record.
  {
    std::lock_guard lock(notifierLock_);
    ++notifiersRunning_;
  }
  const bool final = info.TaskIndex < 0;
  std::thread([this, handler, info, final] {
    NameThisThread("tarvex-term");
    t_notifying = this;
    if (final) {
      // The final notification is the last one: it waits for the tasks' own notifications,
      // which run in threads of their own and may still be in their handlers.
      std::unique_lock lock(notifierLock_);
      notifierDone_.wait(lock, [this] { return notifiersRunning_.load() == 1; });
    }
    try {
      handler(this, info);
    } catch (const std::exception& e) {
      MediaLogger().Log(this, llQuiet, e.what());
    } catch (...) {
    }
    t_notifying = nullptr;
    std::lock_guard lock(notifierLock_);
    --notifiersRunning_;
    notifierDone_.notify_all();
  }).detach();
}

void TCustomConverter::FinalNotification() {
  // Set before the handler runs: a handler that clears the list must find the work over.
  allTerminated_ = true;
  RaiseTerminate(TTerminateInfo{-1, true, false, {}, {}});
}

void TCustomConverter::DoTerminate(TCustomConvertTask* task) {
  std::lock_guard lock(terminateLock_);
  if (!task) {
    FinalNotification();
    return;
  }
  RaiseTerminate(TTerminateInfo{tasks_.IndexOf(task), task->Finished(), task->Failed(), task->ErrorMessage(),
                                task->StoppedOutputs()});
  ++terminatedCount_;
  if (pendingCount_ < 1) {
    if (terminatedCount_ >= TasksCount()) FinalNotification();
  } else if (threaded_) {
    StartNextTask();
  }
}

}  // namespace tarvex

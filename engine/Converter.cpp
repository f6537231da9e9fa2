#include "Converter.h"

#include <thread>

#include "LibraryKinds.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "TextFormat.h"

namespace tarvex {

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
    std::lock_guard lock(terminateLock_);
    pendingCount_ = 0;
  }
  for (int i = 0; i < tasks_.Count(); ++i)
    if (tasks_.Items(i).Running()) tasks_.Items(i).RequestStop(true);
  WaitForNotifiers();
  // A handler still running holds its lock; taking each lock once waits for it.
  { std::lock_guard l(hookLock_); }
  { std::lock_guard l(previewLock_); }
  { std::lock_guard l(progressLock_); }
  { std::lock_guard l(terminateLock_); }
  tasks_.Clear();
}

void TCustomConverter::WaitForNotifiers() {
  // The count is read under the lock the threads release last, so none of them still uses the
  // lock or the condition once this returns.
  WaitServingMainThread([this] {
    std::lock_guard lock(notifierLock_);
    return notifiersRunning_.load() == 0;
  });
}

void TCustomConverter::Guard(const char* operation) const {
  if (working_) throw EConverterError(FormatText("Cannot %s while working.", operation));
}

bool TCustomConverter::LoadLibraries(const std::string& libraryFolder) {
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
    if (!task->OpenInputFile(fileName)) {
      lastErrMsg_ = task->LastErrMsg();
      return -1;
    }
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
    if (task.OpenOutputFile(fileName, options ? options->Join : false) < 0) {
      lastErrMsg_ = task.LastErrMsg();
      restore();
      return false;
    }
  } catch (const std::exception& e) {
    lastErrMsg_ = e.what();
    restore();
    return false;
  }
  try {
    if (options) task.Options().ApplyNewStreamLines(*options, defaults);
  } catch (const std::exception& e) {
    lastErrMsg_ = e.what();
    return false;
  }
  return true;
}

void TCustomConverter::RemoveTask(int taskIndex) {
  Guard("RemoveTask");
  tasks_.Delete(taskIndex);
}

void TCustomConverter::ClearTasks() {
  if (working_ && !allTerminated_.load()) throw EConverterError("Cannot ClearTasks while working.");
  WaitForNotifiers();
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
  std::lock_guard lock(terminateLock_);
  terminatedCount_ = 0;
  nextTaskIndex_ = 0;
  pendingCount_ = TasksCount();
  allTerminated_ = false;
  threaded_ = threadCount > 0;
  working_ = true;
  // An empty list has nothing to wait for: the final notification comes at once.
  if (pendingCount_ == 0) {
    FinalNotification();
    return;
  }
  while (pendingCount_ > 0) {
    StartNextTask();
    if (threaded_ && --threadCount <= 0) break;
  }
}

void TCustomConverter::StartNextTask() {
  if (pendingCount_ <= 0) return;
  --pendingCount_;
  TConvertTask& task = tasks_.Items(nextTaskIndex_++);
  task.ProgressIntervalMicroseconds = static_cast<int64_t>(progressInterval_) * 1000;
  if (threaded_) {
    if (task.Start(true, threadPriority_)) task.ResumeThread();
  } else {
    task.Start(false, threadPriority_);
  }
}

void TCustomConverter::Pause() { tasks_.PauseAll(); }
void TCustomConverter::Resume() { tasks_.ResumeAll(); }

void TCustomConverter::Stop(bool waitForStop) {
  {
    std::lock_guard lock(terminateLock_);
    pendingCount_ = 0;
  }
  tasks_.StopAll(waitForStop);
}

TMediaProbe* TCustomConverter::InputProbe(int taskIndex, int fileIndex) {
  return tasks_.Items(taskIndex).InputProbe(fileIndex);
}

namespace {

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

void TCustomConverter::SetPreview(bool on) {
  auto lock = LockServingMainThread(PreviewLock());
  preview_ = on;
  tasks_.SetPreviewFlag(1, on);
}

void TCustomConverter::SetPreviewBitmap(bool on) {
  auto lock = LockServingMainThread(PreviewLock());
  previewBitmap_ = on;
  tasks_.SetPreviewFlag(2, on);
}

void TCustomConverter::DoCustomHook(TCustomConvertTask* task, TBitmap* bitmap, bool& stopHook, bool& update,
                                    int64_t pts, int frameNumber) {
  if (!OnCustomHook) return;
  std::lock_guard lock(hookLock_);
  hookInfo_.TaskIndex = tasks_.IndexOf(task);
  hookInfo_.Bitmap = bitmap;
  hookInfo_.FrameNumber = frameNumber;
  hookInfo_.PTS = pts;
  hookInfo_.Update = update;
  hookInfo_.StopHook = stopHook;
  {
    std::lock_guard canvas(bitmap->Canvas());
    OnCustomHook(this, &hookInfo_);
  }
  update = hookInfo_.Update;
  stopHook = hookInfo_.StopHook;
}

void TCustomConverter::DoPreviewBitmap(TCustomConvertTask* task, TBitmap* bitmap, int64_t pts, int frameNumber) {
  if (!OnPreviewBitmap) return;
  std::lock_guard lock(previewLock_);
  previewInfo_.TaskIndex = tasks_.IndexOf(task);
  previewInfo_.Bitmap = bitmap;
  previewInfo_.FrameNumber = frameNumber;
  previewInfo_.PTS = pts;
  auto call = [this] { OnPreviewBitmap(this, previewInfo_); };
  if (triggerEventInMainThread_)
    RunInMainThread(call);
  else
    call();
}

void TCustomConverter::DoProgress(TCustomConvertTask* task, int fileIndex, int frameNumber, int fps, float quality,
                                  float bitRate, int64_t currentSize, int64_t currentDuration, int64_t totalDuration) {
  if (!OnProgress) return;
  std::lock_guard lock(progressLock_);
  progressInfo_ = TProgressInfo{tasks_.IndexOf(task), fileIndex, frameNumber, fps, quality, bitRate,
                                currentSize, currentDuration, totalDuration};
  auto call = [this] { OnProgress(this, &progressInfo_); };
  if (triggerEventInMainThread_)
    RunInMainThread(call);
  else
    call();
}

void TCustomConverter::RaiseTerminate(const TTerminateInfo& info) {
  if (!OnTerminate) return;
  if (threaded_) {
    // Each notification runs in a thread of its own, holding its own copy of the record.
    {
      std::lock_guard lock(notifierLock_);
      ++notifiersRunning_;
    }
    TTerminateEvent handler = OnTerminate;
    const bool final = info.TaskIndex < 0;
    std::thread([this, handler, info, final] {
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
      std::lock_guard lock(notifierLock_);
      --notifiersRunning_;
      notifierDone_.notify_all();
    }).detach();
  } else {
    OnTerminate(this, info);
  }
}

void TCustomConverter::FinalNotification() {
  if (OnTerminate) {
    terminateInfo_ = TTerminateInfo{-1, true, false, {}};
    RaiseTerminate(terminateInfo_);
  }
  allTerminated_ = true;
}

void TCustomConverter::DoTerminate(TCustomConvertTask* task) {
  std::lock_guard lock(terminateLock_);
  if (!task) {
    FinalNotification();
    return;
  }
  if (OnTerminate) {
    terminateInfo_ = TTerminateInfo{tasks_.IndexOf(task), task->Finished(), task->Failed(), task->ErrorMessage()};
    RaiseTerminate(terminateInfo_);
  }
  ++terminatedCount_;
  if (pendingCount_ < 1) {
    if (terminatedCount_ >= TasksCount()) FinalNotification();
  } else if (threaded_) {
    StartNextTask();
  }
}

}  // namespace tarvex

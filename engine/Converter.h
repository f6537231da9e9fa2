// The conversion component: the only way the program converts media. A caller loads the
// libraries, adds one task per source file, gives each task its outputs, starts them, may
// pause, resume or stop, and hears about them only through four events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConvertOptions.h"
#include "ConvertTask.h"
#include "MainThread.h"
#include "MediaComponent.h"
#include "MediaProbe.h"

namespace tarvex {

class TCustomConverter;

struct THookInfo {
  int TaskIndex = -1;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = true;
  bool StopHook = false;
};
using PHookInfo = THookInfo*;

struct TPreviewInfo {
  int TaskIndex = -1;
  TBitmap* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
};

struct TProgressInfo {
  int TaskIndex = -1;
  int FileIndex = -1;
  int FrameNumber = -1;
  int FPS = -1;
  float Quality = -1.0f;
  float BitRate = 0.0f;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;
  int64_t TotalDuration = -1;
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
  int TaskIndex = -1;
  bool Finished = false;
  bool Failed = false;
  std::string ErrorMessage;
  // A task the stop ended after it began writing (neither finished nor failed): each output it
  // wrote part of, and whether that partial file was removed or kept. Empty otherwise.
  std::vector<TStoppedOutput> StoppedOutputs;
};

using TCustomHookEvent = std::function<void(TCustomConverter* sender, PHookInfo info)>;
using TPreviewBitmapEvent = std::function<void(TCustomConverter* sender, const TPreviewInfo& info)>;
using TProgressEvent = std::function<void(TCustomConverter* sender, PProgressInfo info)>;
using TTerminateEvent = std::function<void(TCustomConverter* sender, const TTerminateInfo& info)>;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Raised by the guarded operations ("Cannot %s while working.").
class EConverterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ordered list of tasks; the task index is the position in it.
class TConvertTaskList {
 public:
  int Add(std::unique_ptr<TConvertTask> task);
  TConvertTask& Items(int index) const;  // throws std::out_of_range for a bad index
  int IndexOf(const TCustomConvertTask* task) const;
  int Count() const { return static_cast<int>(tasks_.size()); }
  void Delete(int index);
  void Clear();
  void PauseAll();
  void ResumeAll();
  void StopAll(bool wait);
  void SetPreviewFlag(uint8_t bit, bool on);

 private:
  std::vector<std::unique_ptr<TConvertTask>> tasks_;
};

class TCustomConverter : public TMediaComponent {
 public:
  TCustomConverter();
  ~TCustomConverter() override;

  std::string About;
  static std::string Version() { return "3.3"; }
  const std::string& LastErrMsg() const { return lastErrMsg_; }

  bool Preview() const { return preview_; }
  void SetPreview(bool on);
  bool PreviewBitmap() const { return previewBitmap_; }
  void SetPreviewBitmap(bool on);
  int ProgressInterval() const { return progressInterval_; }
  void SetProgressInterval(int milliseconds) { progressInterval_ = milliseconds <= 100 ? 100 : milliseconds; }
  TThreadPriority ThreadPriority() const { return threadPriority_; }
  void SetThreadPriority(TThreadPriority priority) { threadPriority_ = priority; }
  bool TriggerEventInMainThread() const { return triggerEventInMainThread_; }
  void SetTriggerEventInMainThread(bool on) { triggerEventInMainThread_ = on; }
  // What a stop does to the files its tasks created and wrote part of: kept as partial files (the
  // default) or removed when each task ends. A file that existed before its output was opened is
  // never removed, nor the output of a task that finished. Set before StartTask.
  bool RemoveStoppedOutputs() const { return removeStoppedOutputs_; }
  void SetRemoveStoppedOutputs(bool on) { removeStoppedOutputs_ = on; }

  TCustomHookEvent OnCustomHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;

  bool LoadLibraries(const std::string& libraryFolder);
  bool LibrariesLoaded() const;

  int AddTask(const std::string& fileName, PInputOptions options = nullptr);
  bool SetOutputFile(int taskIndex, const std::string& fileName, POutputOptions options = nullptr);
  void RemoveTask(int taskIndex);
  void ClearTasks();
  void StartTask(int threadCount);
  void Pause();
  void Resume();
  void Stop(bool waitForStop);
  int TasksCount() const { return tasks_.Count(); }
  TConvertTask& Task(int index) const { return tasks_.Items(index); }

  TMediaProbe& MediaProbe() { return *probe_; }
  TMediaProbe* InputProbe(int taskIndex, int fileIndex);

  bool Working() const { return working_.load(); }
  bool AllTerminated() const { return allTerminated_.load(); }

 protected:
  virtual void DoCustomHook(TCustomConvertTask* task, TBitmap* bitmap, bool& stopHook, bool& update, int64_t pts,
                            int frameNumber);
  virtual void DoPreviewBitmap(TCustomConvertTask* task, TBitmap* bitmap, int64_t pts, int frameNumber);
  virtual void DoProgress(TCustomConvertTask* task, int fileIndex, int frameNumber, int fps, float quality,
                          float bitRate, int64_t currentSize, int64_t currentDuration, int64_t totalDuration);
  virtual void DoTerminate(TCustomConvertTask* task);

 private:
  void Guard(const char* operation) const;
  void StartNextTask();
  TConvertTask* TakeNextTask();  // the next task to start, or null; under terminateLock_
  void LaunchTask(TConvertTask& task);
  void RaiseTerminate(const TTerminateInfo& info);
  void FinalNotification();
  void HookUp(TConvertTask& task);
  void WaitForNotifiers();

  // Owned by the caller's thread (the main thread in the program) unless said otherwise.
  std::string lastErrMsg_;
  bool preview_ = false;        // written under PreviewLock
  bool previewBitmap_ = false;  // written under PreviewLock
  int progressInterval_ = 500;
  TThreadPriority threadPriority_ = tpNormal;
  bool triggerEventInMainThread_ = true;  // set before StartTask, read by workers
  bool removeStoppedOutputs_ = false;     // set before StartTask, handed to each task as it starts
  int verbosity_ = 1;

  TConvertTaskList tasks_;  // changed only while no task runs (the guarded operations)
  std::unique_ptr<TMediaProbe> probe_;

  // Scheduling: guarded by terminateLock_ (taken by the caller's thread and by workers ending
  // their tasks). A marked lock: a thread holding it never waits for the main thread.
  TMarkedLock terminateLock_;
  int terminatedCount_ = 0;
  int nextTaskIndex_ = -1;
  int pendingCount_ = 0;
  std::atomic<bool> allTerminated_{false};
  bool threaded_ = false;
  std::atomic<bool> working_{false};  // also reset by ClearTasks from a notification thread
  // StartTask(0) is running the tasks on the caller's stack; a ClearTasks from one of their
  // handlers waits for the run to end (clearAfterRun_).
  std::atomic<bool> runningSynchronously_{false};
  bool clearAfterRun_ = false;

  // Component operations walking the task list right now (TListUse); ClearTasks from a
  // notification thread waits for them.
  class TListUse;
  std::atomic<int> listUsers_{0};

  // Held only while an event handler is copied, never while a handler runs or a worker waits
  // for the main thread.
  std::mutex hookLock_;
  std::recursive_mutex previewLock_;
  std::recursive_mutex progressLock_;

  // Notification threads still running (threaded mode); the destructor waits for them.
  std::atomic<int> notifiersRunning_{0};
  std::mutex notifierLock_;
  std::condition_variable notifierDone_;
};

class TConverter : public TCustomConverter {};

}  // namespace tarvex

// The conversion run behind Start: every ticked job becomes a task of the main window's
// conversion component, the tasks run (as many at once as the preferences ask) while the progress
// window watches them, and the component's events are turned into row texts, progress texts, the
// run's totals, the preview picture and the end-of-run actions. The computer is kept awake while
// a run goes on.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Converter.h"
#include "JobRecord.h"
#include "MessageBox.h"
#include "PowerControl.h"
#include "RunEstimate.h"

class QTimer;

namespace tarvex {

class IDesktopServices;
class TFileListView;
class TJobFrameHook;
class TGlobalObject;
class TfrmProgress;

// The texts a progress report gives the progress window.
struct TProgressTexts {
  int Percent = -1;  // -1: the total duration is not known, so no percentage
  QString Time;      // "12 Second"
  QString Length;    // "60 Second"
  QString Size;      // "1234 kb"
  QString Progress;  // "[1/3]"
  QString File;      // the row caption, shortened
};
TProgressTexts ProgressTexts(const TProgressInfo& info, int taskCount, const std::string& caption);
// The caption when shorter than 51 characters, else its first 44 characters, ".." and its
// extension with the dot.
std::string ShortCaption(const std::string& caption);

// The "Progress" column of a job the user stopped, of a job converted, of one that failed.
inline constexpr const char* kStoppedText = "Stopped";
inline constexpr const char* kDoneText = "Done";
inline constexpr const char* kFailedText = "Failed";
// The title of the end-of-run notification.
inline constexpr const char* kNotificationTitle = "Tarvex Converter";

// Component thread priority of the "priority" setting: 0 idle, 1 normal, 2 lower, 3 lowest.
TThreadPriority PriorityOfSetting(int priority);

class TConversionRun : public QObject {
  Q_OBJECT

 public:
  TConversionRun(TConverter& converter, TFileListView& list, TGlobalObject& global, IDesktopServices& desktop,
                 IPowerControl& power, QWidget* window);
  ~TConversionRun() override;

  TMessageFunction Message = ShowMessageBox;

  // Start: sets up a task per ticked row and opens the progress window, which starts the
  // component. False when nothing was started. Errors of the option building escape to the
  // application's error handler after the tasks added so far were cleared.
  bool btnStartClick();
  // The main window's hidden Pause, Resume and Stop.
  void Pause();
  void Resume();
  void Stop();
  // Opens the output folder in the file manager (btnOpen and the end of a run).
  void OpenOutputFolder();
  // The main window closes (and before the component goes): no more events, the component
  // stopped, the map emptied.
  void Detach();

  bool Running() const { return running_; }
  const std::vector<int>& TaskRowMap() const { return taskRows_; }
  // The latest preview frame of the run (null before the first one).
  const QImage& PreviewPicture() const { return preview_; }
  // Created on first use and kept.
  TfrmProgress* ProgressWindow();
  // Files that failed in the last run, with their reasons.
  const std::vector<std::pair<std::string, std::string>>& Failures() const { return failures_; }
  // Files the stop ended in the last run after they began writing, each with what became of its
  // partial output (StoppedOutputText: removed, or kept when the preference keeps partial files
  // or the name existed before the run).
  const std::vector<std::pair<std::string, std::string>>& StoppedFiles() const { return stoppedFiles_; }
  // What the frame hook reported in the last run (watermark pictures it could not read), each
  // once; shown with the end-of-run summary.
  const std::vector<std::string>& HookWarnings() const { return hookWarnings_; }
  // Burns each job's effects and watermarks into its frames.
  TJobFrameHook& FrameHook() { return *hook_; }
  // The run's progress figures (media time done of all files, speed, time left).
  const TRunEstimate& Estimate() const { return estimate_; }
  // How many files the last run started at once.
  int ParallelCount() const { return parallel_; }
  // The run holds a lock that keeps the computer awake.
  bool KeepsAwake() const { return sleepBlock_ != nullptr; }

 signals:
  // The run began (the list's commands go off) or ended (they come back).
  void runStarted();
  void runEnded();
  void pausedChanged(bool paused);

 private slots:
  // Runs what other threads posted, in order.
  void DrainInbox();

 private:
  // Hands work from a component thread to this object's thread.
  void Post(std::function<void()> work);
  void HandleProgress(const TProgressInfo& info);
  void HandlePreview(const TPreviewInfo& info);
  void HandleTerminate(const TTerminateInfo& info);
  // The whole run ended (the component's last report).
  void EndRun();
  // The end-of-run notification, when the user is not looking at our windows.
  void NotifyEnd();
  // The run's bar, elapsed time, time left and speed in the progress window.
  void RefreshTotals();
  // Wall seconds the run has worked, paused spans left out.
  double WorkSeconds() const;
  // The task whose texts and preview the single-file part of the progress window shows: the
  // earliest started of those running.
  int LeadTask() const { return runningTasks_.empty() ? -1 : *runningTasks_.begin(); }
  void BlockSleep();
  void ProgressWindowClosed();
  void Warn(const QString& text);
  // The row shows "Failed" with its reason, which the end-of-run summary lists; both name the file once
  // and say the reason in words (jobs/UserMessages), "it could not be converted" when there is none.
  void MarkFailed(int row, const std::string& reason);
  // A started job the stop ended shows kStoppedText.
  void MarkStopped(int row);
  // The end-of-run summary: the files that could not be converted, the files the stop ended with
  // what became of their partial outputs, and the hook's warnings, when there are any.
  void ShowFailures();
  // The job record of a task for the frame hook (worker thread): the map does not change while
  // a run goes on.
  const TlvFilesRecord* RecordOfTask(int task);
  void Attach();

  TConverter& converter_;
  TFileListView& list_;
  TGlobalObject& global_;
  IDesktopServices& desktop_;
  IPowerControl& power_;
  QPointer<QWidget> window_;
  QPointer<TfrmProgress> progress_;
  std::vector<int> taskRows_;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::vector<std::pair<std::string, std::string>> stoppedFiles_;
  std::vector<std::string> hookWarnings_;
  std::unique_ptr<TJobFrameHook> hook_;
  std::unique_ptr<TSleepBlock> sleepBlock_;
  QImage preview_;
  bool running_ = false;
  bool closingAtEnd_ = false;
  // The user stopped the run: no end actions.
  bool stopRequested_ = false;
  int parallel_ = 1;
  int converted_ = 0;
  // Tasks that reported progress and have not ended, by index.
  std::set<int> runningTasks_;
  TRunEstimate estimate_;
  QElapsedTimer clock_;
  QElapsedTimer pauseClock_;
  int64_t pausedMs_ = 0;
  bool paused_ = false;
  // Work posted by other threads for this thread (Post, DrainInbox).
  std::mutex inboxLock_;
  std::vector<std::function<void()>> inbox_;
  // Refreshes the elapsed time while no progress comes (a pause, a slow start).
  QTimer* ticker_ = nullptr;
  // Events queued from other threads check this before they touch anything.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvex

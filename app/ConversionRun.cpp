#include "ConversionRun.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "BitmapImage.h"
#include "DesktopServices.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "JobFrameHook.h"
#include "JobOptions.h"
#include "OutputEstimate.h"
#include "ProgressWindow.h"
#include "TextRules.h"
#include "UserMessages.h"

namespace tarvex {

std::string ShortCaption(const std::string& caption) {
  // Characters, not bytes: a cut inside a UTF-8 character would show a broken one.
  if (CharacterCount(caption) < 51) return caption;
  const std::string ext = QFileInfo(QString::fromStdString(caption)).suffix().toStdString();
  return LeftCharacters(caption, 44) + ".." + (ext.empty() ? std::string() : "." + ext);
}

TProgressTexts ProgressTexts(const TProgressInfo& info, int taskCount, const std::string& caption) {
  TProgressTexts texts;
  if (info.TotalDuration > 0)
    texts.Percent = static_cast<int>(std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100));
  texts.Time = QString::number(info.CurrentDuration / 1000000) + " Second";
  texts.Length = info.TotalDuration > 0 ? QString::number(info.TotalDuration / 1000000) + " Second" : QString();
  texts.Size = QString::number(info.CurrentSize / 1000) + " kb";
  texts.Progress = QString("[%1/%2]").arg(info.TaskIndex + 1).arg(taskCount);
  texts.File = QString::fromStdString(ShortCaption(caption));
  return texts;
}

TThreadPriority PriorityOfSetting(int priority) {
  switch (priority) {
    case 0: return tpIdle;
    case 2: return tpLower;
    case 3: return tpLowest;
    default: return tpNormal;
  }
}

TConversionRun::TConversionRun(TConverter& converter, TFileListView& list, TGlobalObject& global,
                               IDesktopServices& desktop, IPowerControl& power, QWidget* window)
    : QObject(window), converter_(converter), list_(list), global_(global), desktop_(desktop), power_(power),
      window_(window) {
  converter_.SetPreviewBitmap(true);
  // The hook's warnings come from the worker thread: they are queued to this thread, never
  // waited for, and shown with the end-of-run summary, not in the middle of the run.
  std::weak_ptr<bool> alive = alive_;
  const auto queueWarning = [this, alive](const std::string& text) {
    if (alive.expired()) return;
    Post([this, text] {
      if (std::find(hookWarnings_.begin(), hookWarnings_.end(), text) == hookWarnings_.end())
        hookWarnings_.push_back(text);
    });
  };
  hook_ = std::make_unique<TJobFrameHook>([this](int task) { return RecordOfTask(task); }, queueWarning);
  ticker_ = new QTimer(this);
  ticker_->setInterval(1000);
  connect(ticker_, &QTimer::timeout, this, &TConversionRun::RefreshTotals);
}

// The owner detaches the run while its conversion component still exists (the component may be
// gone by the time Qt deletes this child object).
TConversionRun::~TConversionRun() { alive_.reset(); }

void TConversionRun::Attach() {
  converter_.OnProgress = [this](TCustomConverter*, PProgressInfo info) {
    if (info != nullptr) HandleProgress(*info);
  };
  converter_.OnPreviewBitmap = [this](TCustomConverter*, const TPreviewInfo& info) { HandlePreview(info); };
  // Called on the worker thread with the frame's canvas locked; only jobs with effects or
  // watermarks ask for it.
  converter_.OnCustomHook = [this](TCustomConverter*, PHookInfo info) { hook_->Handle(info); };
  // Termination reports come from threads of the component: their effects run on this thread.
  std::weak_ptr<bool> alive = alive_;
  converter_.OnTerminate = [this, alive](TCustomConverter*, const TTerminateInfo& info) {
    if (alive.expired()) return;
    Post([this, info] { HandleTerminate(info); });
  };
}

void TConversionRun::Post(std::function<void()> work) {
  {
    std::lock_guard lock(inboxLock_);
    inbox_.push_back(std::move(work));
  }
  // Invoked by name: the posting thread hands Qt no functor of ours to copy or free, and the work
  // itself passes through the locked inbox, which orders it for this thread.
  QMetaObject::invokeMethod(this, "DrainInbox", Qt::QueuedConnection);
}

void TConversionRun::DrainInbox() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(inboxLock_);
    work.swap(inbox_);
  }
  // Run without the lock: the work may start or end a run, which posts again.
  for (auto& item : work) item();
}

void TConversionRun::Detach() {
  converter_.OnProgress = nullptr;
  converter_.OnPreviewBitmap = nullptr;
  converter_.OnCustomHook = nullptr;
  converter_.OnTerminate = nullptr;
  alive_.reset();
  if (converter_.Working()) converter_.Stop(true);
  taskRows_.clear();
  runningTasks_.clear();
  running_ = false;
  ticker_->stop();
  sleepBlock_.reset();
}

void TConversionRun::BlockSleep() {
  // A run without the lock still converts: the lock is a comfort, not a condition.
  try {
    sleepBlock_ = power_.BlockSleep("Converting files");
  } catch (const std::exception&) {
    sleepBlock_.reset();
  }
}

void TConversionRun::Warn(const QString& text) {
  if (Message) Message(window_, QMessageBox::Warning, "Warning", text, QMessageBox::Ok);
}

TfrmProgress* TConversionRun::ProgressWindow() {
  if (!progress_) {
    progress_ = new TfrmProgress(window_);
    progress_->PreviewSource = [this]() -> const QImage* { return preview_.isNull() ? nullptr : &preview_; };
    progress_->Settings = [this] { return global_.Settings(); };
    progress_->SnapshotFolder = [this] { return global_.FolderForUse(kSnapOutputDirKey); };
    connect(progress_, &TfrmProgress::pauseClicked, this, &TConversionRun::Pause);
    connect(progress_, &TfrmProgress::resumeClicked, this, &TConversionRun::Resume);
    connect(progress_, &TfrmProgress::cancelled, this, &TConversionRun::ProgressWindowClosed);
  }
  return progress_;
}

bool TConversionRun::btnStartClick() {
  if (running_) return false;
  TIniStore settings = global_.Settings();
  converter_.SetThreadPriority(PriorityOfSetting(settings.ReadInteger(kSettingsSection, "priority", 1)));
  // A stopped file is a partial one: removed unless the user keeps such files.
  converter_.SetRemoveStoppedOutputs(settings.ReadInteger(kSettingsSection, kKeepPartialFilesKey, 0) == 0);

  const std::vector<int> ticked = list_.TickedRows();
  if (ticked.empty()) {
    Warn("Please select a file by clicking the check box!");
    return false;
  }
  taskRows_.clear();
  taskRows_.reserve(ticked.size());
  runningTasks_.clear();
  failures_.clear();
  stoppedFiles_.clear();
  hookWarnings_.clear();
  preview_ = QImage();
  converter_.ClearTasks();
  BlockSleep();

  TJobBuilder builder(settings, global_.Formats());
  builder.SetOutputFolder(global_.FolderForUse(kOutputDirKey));
  // All cores: a lone file's codecs pick their own thread counts, files converting at once share
  // the cores; otherwise one thread per codec.
  const int cores = QThread::idealThreadCount();
  const int filesAtOnce = ParallelFiles(settings.ReadInteger(kSettingsSection, kParallelFilesKey, 1), cores,
                                        static_cast<int>(ticked.size()));
  builder.SetCodecThreads(
      CodecThreadsPerFile(settings.ReadInteger(kSettingsSection, kAllCoresKey, 1) != 0, filesAtOnce, cores));
  builder.AskDefaultSize = [this] {
    return !Message || Message(window_, QMessageBox::Question, "Warning", kDefaultSizeQuestion,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  builder.BeginRun();
  for (const int row : ticked) {
    TlvFilesRecord& record = list_.List().Record(row);
    int task = -1;
    try {
      task = builder.SetUpJob(converter_, record);
    } catch (...) {
      taskRows_.clear();
      converter_.ClearTasks();
      sleepBlock_.reset();
      throw;
    }
    if (task < 0) {
      // This job cannot run (its file is gone, its name does not fit); the others still do.
      const std::string reason = builder.LastError().empty() ? converter_.LastErrMsg() : builder.LastError();
      MarkFailed(row, reason);
      continue;
    }
    taskRows_.push_back(row);
    list_.SetProgressText(row, QString());
    list_.SetRowToolTip(row, QString());
  }
  if (taskRows_.empty()) {
    sleepBlock_.reset();
    ShowFailures();
    converter_.ClearTasks();
    return false;
  }

  // Each file's length as far as the job tells it; a file's own report replaces the guess.
  std::vector<int64_t> lengths;
  lengths.reserve(taskRows_.size());
  for (const int row : taskRows_) lengths.push_back(RowLengthUs(list_.List().Record(row)));
  estimate_.Begin(lengths);
  converted_ = 0;
  stopRequested_ = false;
  paused_ = false;
  pausedMs_ = 0;
  parallel_ = std::min(filesAtOnce, static_cast<int>(taskRows_.size()));

  Attach();
  hook_->BeginRun();
  running_ = true;
  emit runStarted();
  TfrmProgress* progress = ProgressWindow();
  progress->SetShutDownOffered(power_.CanPowerOff());
  progress->ShowRun();
  clock_.start();
  ticker_->start();
  RefreshTotals();
  converter_.StartTask(parallel_);
  return true;
}

void TConversionRun::HandleProgress(const TProgressInfo& info) {
  if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(taskRows_.size())) return;
  const int row = taskRows_[static_cast<size_t>(info.TaskIndex)];
  // A report that comes after its task ended would bring back its row.
  const std::string& shown = list_.List().Row(row).Progress;
  if (shown == kDoneText || shown == kFailedText || shown == kStoppedText) return;
  const TProgressTexts texts =
      ProgressTexts(info, static_cast<int>(taskRows_.size()), list_.List().Record(row).SourceFile);
  if (texts.Percent >= 0) list_.SetProgressText(row, QString::number(texts.Percent) + "%");
  runningTasks_.insert(info.TaskIndex);
  estimate_.SetTaskTotal(info.TaskIndex, info.TotalDuration);
  estimate_.SetTaskDone(info.TaskIndex, info.CurrentDuration);
  if (progress_) {
    progress_->ShowFileRow(info.TaskIndex, texts.File, texts.Percent);
    // With several files at once the single-file texts follow one of them, not whichever spoke last.
    if (info.TaskIndex == LeadTask())
      progress_->ShowTexts(texts.Percent, texts.Time, texts.Length, texts.Size, texts.Progress, texts.File);
  }
  RefreshTotals();
}

double TConversionRun::WorkSeconds() const {
  if (!clock_.isValid()) return 0;
  const int64_t paused = pausedMs_ + (paused_ && pauseClock_.isValid() ? pauseClock_.elapsed() : 0);
  return static_cast<double>(std::max<int64_t>(clock_.elapsed() - paused, 0)) / 1000.0;
}

void TConversionRun::RefreshTotals() {
  if (!running_) return;
  estimate_.Tick(WorkSeconds());
  if (!progress_) return;
  const double left = estimate_.SecondsLeft();
  progress_->ShowRunTotals(estimate_.Percent(), QString::fromStdString(RunClockText(estimate_.WallSeconds())),
                           left < 0 ? QString() : QString::fromStdString(RunClockText(std::ceil(left))),
                           QString::fromStdString(SpeedText(estimate_.Speed())));
}

void TConversionRun::HandlePreview(const TPreviewInfo& info) {
  if (info.Bitmap == nullptr || info.Bitmap->Width() <= 0 || info.Bitmap->Height() <= 0) return;
  // The preview shows the file whose texts are shown.
  if (!runningTasks_.empty() && info.TaskIndex != LeadTask()) return;
  preview_ = BitmapImage(static_cast<const TBitmap&>(*info.Bitmap)).copy();
}

void TConversionRun::HandleTerminate(const TTerminateInfo& info) {
  if (!running_) return;
  if (info.TaskIndex < 0) {
    EndRun();
    return;
  }
  if (info.TaskIndex >= static_cast<int>(taskRows_.size())) return;
  const int row = taskRows_[static_cast<size_t>(info.TaskIndex)];
  const bool wasLead = info.TaskIndex == LeadTask();
  runningTasks_.erase(info.TaskIndex);
  if (progress_) progress_->RemoveFileRow(info.TaskIndex);
  // Tasks end in any order when several run at once: the end actions wait for the whole run.
  if (info.Finished && !info.Failed) {
    ++converted_;
    estimate_.FinishTask(info.TaskIndex);
    list_.SetProgressText(row, kDoneText);
    if (progress_ && wasLead) progress_->SetPercent(100);
  } else if (info.Failed) {
    estimate_.FinishTask(info.TaskIndex);
    MarkFailed(row, info.ErrorMessage);
  } else {
    MarkStopped(row);
    for (const TStoppedOutput& output : info.StoppedOutputs)
      stoppedFiles_.emplace_back(list_.List().Record(row).SourceFile,
                                 StoppedOutputText(output.FileName, output.Removed, output.ExistedBefore));
  }
  RefreshTotals();
}

void TConversionRun::EndRun() {
  RefreshTotals();
  running_ = false;
  ticker_->stop();
  runningTasks_.clear();
  sleepBlock_.reset();
  // Asked before the progress window closes: its being in front counts.
  NotifyEnd();
  if (!stopRequested_ && progress_) {
    if (converted_ > 0 && progress_->ckOpen->isChecked()) OpenOutputFolder();
    if (!progress_->ckShutDown->isHidden() && progress_->ckShutDown->isChecked()) power_.PowerOff();
  }
  if (progress_) progress_->CloseAtEnd();
  if (converter_.AllTerminated()) converter_.ClearTasks();
  for (const int row : taskRows_) MarkStopped(row);
  emit pausedChanged(false);
  emit runEnded();
  ShowFailures();
}

void TConversionRun::NotifyEnd() {
  const bool inFront =
      (window_ && window_->isActiveWindow()) || (progress_ && progress_->isVisible() && progress_->isActiveWindow());
  if (inFront) return;
  int stopped = 0;
  for (const int row : taskRows_) {
    const std::string& shown = list_.List().Row(row).Progress;
    if (!shown.empty() && shown != kDoneText && shown != kFailedText) ++stopped;
  }
  desktop_.Notify(kNotificationTitle, QString::fromStdString(RunSummaryText(
                                          converted_, static_cast<int>(failures_.size()), stopped)));
}

void TConversionRun::MarkStopped(int row) {
  // A job the stop ended says so instead of its last percentage; one that never started, or
  // that finished or failed, keeps its text.
  const std::string& shown = list_.List().Row(row).Progress;
  if (!shown.empty() && shown != kDoneText && shown != kFailedText) list_.SetProgressText(row, kStoppedText);
}

void TConversionRun::MarkFailed(int row, const std::string& reason) {
  const std::string& file = list_.List().Record(row).SourceFile;
  list_.SetProgressText(row, kFailedText);
  // The user reads the file's name and the reason in words; the full path and the libraries'
  // own words go to the log.
  list_.SetRowToolTip(row, QString::fromStdString(LoggedFileMessage(file, reason)));
  failures_.emplace_back(file, reason);
}

void TConversionRun::ShowFailures() {
  QString text;
  if (!failures_.empty()) {
    text = "These files could not be converted:";
    for (const auto& [file, reason] : failures_) text += "\n" + QString::fromStdString(FileMessage(file, reason));
  }
  if (!stoppedFiles_.empty()) {
    if (!text.isEmpty()) text += "\n\n";
    text += "These files were stopped before they were converted:";
    for (const auto& [file, outcome] : stoppedFiles_)
      text += "\n" + QString::fromStdString(file) + ": " + QString::fromStdString(outcome);
  }
  if (!hookWarnings_.empty()) {
    if (!text.isEmpty()) text += "\n\n";
    text += "Some watermarks could not be drawn:";
    for (const std::string& warning : hookWarnings_) text += "\n" + QString::fromStdString(warning);
  }
  if (!text.isEmpty()) Warn(text);
}

const TlvFilesRecord* TConversionRun::RecordOfTask(int task) {
  if (task < 0 || task >= static_cast<int>(taskRows_.size())) return nullptr;
  return &list_.List().Record(taskRows_[static_cast<size_t>(task)]);
}

// Closing the window by hand stops the run.
void TConversionRun::ProgressWindowClosed() { Stop(); }

void TConversionRun::Stop() {
  // The component's final report ends the run; the computer may sleep again at once.
  if (!running_) return;
  stopRequested_ = true;
  sleepBlock_.reset();
  converter_.Stop(true);
}

void TConversionRun::Pause() {
  if (!running_) return;
  converter_.Pause();
  if (!paused_) {
    paused_ = true;
    pauseClock_.start();
  }
  if (progress_) progress_->SetPaused(true);
  emit pausedChanged(true);
}

void TConversionRun::Resume() {
  if (!running_) return;
  converter_.Resume();
  if (paused_) {
    paused_ = false;
    pausedMs_ += pauseClock_.elapsed();
  }
  if (progress_) progress_->SetPaused(false);
  emit pausedChanged(false);
}

void TConversionRun::OpenOutputFolder() {
  const std::string folder =
      global_.Settings().ReadString(kSettingsSection, kOutputDirKey, TGlobalObject::DefaultFolder());
  if (folder.size() > 2) desktop_.OpenFolder(QString::fromStdString(folder));
}

}  // namespace tarvex

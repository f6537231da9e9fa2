// The task's life cycle: initialise, start (in a worker thread or the caller's), run, stop,
// terminate and release.
#include "ConvertTask.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Bindings.h"
#include "LibraryKinds.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MyUtils.h"
#include "Previewer.h"

namespace tarvex {

std::recursive_mutex& PreviewLock() {
  static std::recursive_mutex lock;
  return lock;
}

TCustomConvertTask::TCustomConvertTask() = default;

TCustomConvertTask::~TCustomConvertTask() {
  RequestStop(true);
  // The worker and a terminate thread touch the task until they signal; wait for that signal,
  // not only for the flags they clear just before it.
  WaitServingMainThread([this] { return threadDone_.IsSet() && terminateDone_.IsSet(); });
  Release();
  hookConverter_.Reset();
  previewConverter_.Reset();
}

void TCustomConvertTask::Log(int level, const std::string& text) {
  MediaLogger().Log(this, static_cast<TLogLevel>(level), text);
}

void TCustomConvertTask::Fail(const std::string& text) {
  Log(llQuiet, text);
  failed_ = true;
  errorMessage_ = text;
}

void TCustomConvertTask::Initialize() {
  if (!MediaLoader().Loaded(ConversionLibraries)) return;
  Release();
  state_.Reset();
  running_ = false;
  stopRequested_ = false;
  finished_ = false;
  terminated_ = false;
  failed_ = false;
  errorMessage_.clear();
  stoppedOutputs_.clear();
  totalDuration_ = -1;
  frameNumber_ = 0;
  videoBytes_ = audioBytes_ = headerBytes_ = 0;
  dupFrames_ = dropFrames_ = 0;
  dupOrDropChanged_ = false;
  hookEnabled_ = true;
  contexts_ = std::make_unique<TOptionContexts>(state_.scalerFlags);
  options_ = std::make_unique<TTaskOptions>(state_, *contexts_, static_cast<TOptionHost&>(*this));
}

void TCustomConvertTask::SetOption(const std::string& name, const std::string& value) {
  if (!options_) throw EngineException("The media libraries are not loaded");
  options_->SetOption(name, value);
}

std::string TCustomConvertTask::ProgramFolder() const {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("./") : IncludeTrailingPathDelimiter(exe.parent_path().string());
}

TMediaProbe* TCustomConvertTask::InputProbe(int fileIndex) {
  if (fileIndex < 0 || fileIndex >= InputCount()) return nullptr;
  return inputs_[fileIndex]->probe.get();
}

namespace {

// Thread priorities tpIdle .. tpTimeCritical (0..6): idle scheduling, lower nice values, normal.
void ApplyThreadPriority(int priority) {
  if (priority <= 0) {
    sched_param param{};
    sched_setscheduler(0, SCHED_IDLE, &param);
  } else if (priority == 1) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  } else if (priority == 2) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
  }
}

}  // namespace

bool TCustomConvertTask::Start(bool inThread, int priority) {
  if (running_ || terminated_) return false;
  try {
    if (outputs_.empty()) {
      Release();
      throw EngineException("At least one output file must be specified");
    }
    if (inputs_.empty()) {
      Release();
      throw EngineException("At least one input file must be specified");
    }
  } catch (const std::exception& e) {
    Fail(e.what());
    NotifyTerminate();
    return false;
  }
  running_ = true;
  stopRequested_ = false;
  finished_ = false;
  terminated_ = false;
  stoppedOutputs_.clear();
  if (!inThread) {
    Run();
    return false;
  }
  threadPriority_ = priority;
  threadDone_.Reset();
  threadActive_ = true;
  {
    std::lock_guard lock(threadStartLock_);
    threadMayRun_ = false;
  }
  // The worker is created held back and runs once the component lets it go (ResumeThread), like
  // a thread created suspended. It frees itself: the task waits for ThreadDone, never joins.
  std::thread worker([this] {
    NameThisThread("tarvex-task");
    {
      std::unique_lock lock(threadStartLock_);
      threadStart_.wait(lock, [&] { return threadMayRun_; });
    }
    ApplyThreadPriority(threadPriority_);
    try {
      Run();
    } catch (...) {
      // Run records its own failures; nothing may leave the thread.
    }
    threadActive_ = false;
    threadDone_.Set();
  });
  worker.detach();
  return true;
}

void TCustomConvertTask::ResumeThread() {
  {
    std::lock_guard lock(threadStartLock_);
    threadMayRun_ = true;
  }
  threadStart_.notify_all();
}

void TCustomConvertTask::Run() {
  auto guarded = [this](const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Fail(e.what());
    }
  };
  guarded([this] {
    finished_ = false;
    Transcode();
  });
  guarded([this] { CloseCodecs(); });
  guarded([this] { Release(); });
  guarded([this] { NotifyTerminate(); });
}

void TCustomConvertTask::NotifyTerminate() {
  // Terminated before not running: whoever sees the task stopped also sees it terminated, so a
  // concurrent Stop never notifies it a second time.
  terminated_ = true;
  running_ = false;
  if (TerminateHook) TerminateHook(this);
}

void TCustomConvertTask::Stop(bool wait) {
  if (running_) {
    RequestStop(wait);
    return;
  }
  if (terminated_) return;
  if (!terminateDone_.IsSet()) return;  // a terminate thread for this task is already under way
  terminateDone_.Reset();
  std::thread terminator([this] {
    NameThisThread("tarvex-term");
    try {
      NotifyTerminate();
    } catch (...) {
    }
    terminateDone_.Set();
  });
  terminator.detach();
  if (wait) WaitServingMainThread([this] { return terminateDone_.IsSet(); });
}

void TCustomConvertTask::RequestStop(bool wait) {
  stopRequested_ = true;
  if (!threadActive_.load()) return;
  pause_.Resume();
  // A thread held back at its start must be let go so it can see the stop request and end.
  ResumeThread();
  if (!wait) return;
  while (!threadDone_.Wait(20)) {
    if (IsMainThread()) ServiceMainThreadQueue();
  }
}

namespace {

// Closes an output's file and frees its encoder parameters and context.
void CloseOutput(TOutputFile& output) {
  for (auto& decl : output.streams) decl.enc.reset();
  output.ctx.reset();
}

// Removes an output file the task created from disk: one that never received a byte, and, when
// `unfinished` says so, one holding what the task did not finish (it failed, could not add the
// output, or was stopped and its caller wants no partial files). A file that was there before the
// task opened the output is never removed, nor anything but a regular file. True when removed.
bool RemoveOutputFile(const TOutputFile& output, bool unfinished) {
  if (!output.createdByTask) return false;
  struct stat st {};
  if (::stat(output.fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size != 0 && !unfinished) return false;
  return ::unlink(output.fileName.c_str()) == 0;
}

}  // namespace

void TCustomConvertTask::DiscardLastOutput() {
  if (outputs_.empty()) return;
  TOutputFile& output = *outputs_.back();
  CloseOutput(output);
  RemoveOutputFile(output, true);
  outputs_.pop_back();
  if (!outputUsesFilters_.empty()) outputUsesFilters_.pop_back();
}

void TCustomConvertTask::Release() {
  if (!MediaLoader().Loaded(ConversionLibraries)) return;
  FreeStreamTables();
  // A stop ended the run: the outputs it wrote part of are partial files, removed when the caller
  // asked for that, and what became of each is recorded for the terminate notification.
  const bool stopped = stopRequested_.load() && !finished_ && !failed_;
  const bool removeStopped = stopped && removeOutputsWhenStopped_.load();
  for (auto& output : outputs_) {
    if (!output->ctx) continue;
    CloseOutput(*output);
    const bool removed = RemoveOutputFile(*output, failed_ || removeStopped);
    if (stopped && output->headerWritten)
      stoppedOutputs_.push_back(TStoppedOutput{output->fileName, removed, !output->createdByTask});
  }
  outputs_.clear();
  outputUsesFilters_.clear();
  for (auto& input : inputs_) {
    if (input->probe) input->probe->AttachContext(nullptr);
    input->probe.reset();
    input->ctx.reset();
  }
  inputs_.clear();
  forcedDecoders_.clear();
  if (vstatsFile_) {
    std::fclose(vstatsFile_);
    vstatsFile_ = nullptr;
  }
  ReleaseFrameHooks(frameHooks_);
  frameHookArgs_.clear();
  hookConverter_.Reset();
  // The preview state belongs to the worker (or to the caller when no worker runs); freeing the
  // window waits for the main thread, so no lock may be held here.
  std::shared_ptr<TPreviewer> previewer;
  {
    std::lock_guard lock(previewerLock_);
    previewer.swap(previewer_);
  }
  previewer.reset();
  previewConverter_.Reset();
  lastPreviewTime_ = 0;
}

}  // namespace tarvex

// The conversion component never deadlocks or corrupts its caller: clearing the list from the
// final notification, a main thread that probes while a worker logs under CodecLock, handlers
// unassigned while hand-offs are pending, preview settings changed from the preview handler,
// and all of them in a loop (the stress case the ThreadSanitizer build runs).
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Converter.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaProbe.h"
#include "Previewer.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using test::RunCommand;

std::string g_media;

std::string Media(const std::string& name) { return g_media + "/" + name; }

std::string Probe(const std::string& file, const std::string& entries) {
  std::string out;
  if (RunCommand("ffprobe -v error -show_entries " + entries + " -of default=noprint_wrappers=1:nokey=1 '" + file +
                     "' 2>/dev/null",
                 &out) != 0)
    return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// What a run reported, written by notification threads and read once the final one arrived.
struct TRunResult {
  std::mutex lock;
  TTerminateInfo task;
  int taskNotifications = 0;
  std::atomic<bool> final{false};

  TTerminateEvent Handler(std::function<void()> onFinal = nullptr) {
    return [this, onFinal](TCustomConverter*, const TTerminateInfo& info) {
      if (info.TaskIndex >= 0) {
        std::lock_guard l(lock);
        task = info;
        ++taskNotifications;
        return;
      }
      if (onFinal) onFinal();
      final = true;
    };
  }
  bool WaitForFinal(std::chrono::milliseconds limit = 30s) {
    return WaitServingMainThread([this] { return final.load(); }, limit);
  }
};

class ConverterThreadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::LoadSystemLibraries());
    g_media = test::TempDir();
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                         "testsrc2=size=160x120:rate=25 -t 1 -c:v mpeg4 -q:v 5 '" +
                         Media("clip1s.avi") + "'"),
              0);
  }
  void SetUp() override { out_ = test::TempDir(); }
  void TearDown() override {
    MediaLogger().OnLog = nullptr;
    MediaLogger().SetTriggerEventInMainThread(true);
    MediaLogger().SetLogLevel(llError);
  }

  // One task on the one-second clip (read in real time with "re=1") into `name`.
  static int AddTask(TConverter& converter, const std::string& output, const std::string& inputLines = "",
                     const std::string& outputLines = "vcodec=mpeg4") {
    TInputOptions in;
    InitInputOptions(in);
    in.ExtOptions = inputLines;
    const int task = converter.AddTask(Media("clip1s.avi"), &in);
    EXPECT_GE(task, 0) << converter.LastErrMsg();
    if (task < 0) return task;
    TOutputOptions out;
    InitOutputOptions(out);
    out.ExtOptions = outputLines;
    EXPECT_TRUE(converter.SetOutputFile(task, output, &out)) << converter.LastErrMsg();
    return task;
  }

  std::string Out(const std::string& name) const { return out_ + "/" + name; }
  std::string out_;
};

// ---------------------------------------------------------------------------------------------

class ConverterClearFromFinalTest : public ConverterThreadingTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConverterClearFromFinalTest, ClearTasksInTheFinalOnTerminateReturnsAndLeavesTheComponentIdle) {
  const int threadCount = GetParam();
  TConverter converter;
  converter.SetTriggerEventInMainThread(false);
  TRunResult result;
  std::atomic<bool> cleared{false};
  converter.OnTerminate = result.Handler([&] {
    converter.ClearTasks();
    cleared = true;
  });
  AddTask(converter, Out("out.avi"));
  converter.StartTask(threadCount);
  ASSERT_TRUE(result.WaitForFinal()) << "the final notification never finished its ClearTasks";
  EXPECT_TRUE(cleared.load());
  EXPECT_EQ(converter.TasksCount(), 0);
  EXPECT_FALSE(converter.Working());
  EXPECT_EQ(Probe(Out("out.avi"), "stream=nb_frames"), "25");
  // Idle again: a new task is accepted and runs.
  converter.OnTerminate = nullptr;
  EXPECT_EQ(AddTask(converter, Out("again.avi")), 0);
}

INSTANTIATE_TEST_SUITE_P(CallerThreadAndWorker, ConverterClearFromFinalTest, ::testing::Values(0, 1));

TEST_F(ConverterThreadingTest, StopFromAHandlerOfACallerThreadRunEndsEveryTask) {
  // StartTask(0) runs the tasks on this thread; a handler stops them all, and the tasks that never
  // started are terminated by threads of their own while this thread waits for them.
  TConverter converter;
  converter.SetTriggerEventInMainThread(false);
  converter.SetProgressInterval(100);
  std::atomic<bool> stopped{false};
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo) {
    if (!stopped.exchange(true)) converter.Stop(true);
  };
  TRunResult result;
  converter.OnTerminate = result.Handler();
  for (int t = 0; t < 3; ++t) AddTask(converter, Out("out" + std::to_string(t) + ".mp4"), "re=1");
  converter.StartTask(0);
  EXPECT_TRUE(stopped.load());
  ASSERT_TRUE(result.WaitForFinal());
  EXPECT_TRUE(converter.AllTerminated());
  std::lock_guard l(result.lock);
  EXPECT_EQ(result.taskNotifications, 3);
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(converter.Task(t).Terminated()) << t;
  // The stopped task's file has its trailer.
  EXPECT_NE(Probe(Out("out0.mp4"), "stream=nb_frames"), "FAILED");
}

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(ConverterThreadingTest, WorkerAndNotificationThreadsCarryNames) {
  TConverter converter;
  converter.SetTriggerEventInMainThread(false);
  converter.SetProgressInterval(100);
  std::mutex lock;
  std::string progressThread, terminateThread;
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo) {
    std::lock_guard l(lock);
    progressThread = ThreadName();
  };
  TRunResult result;
  converter.OnTerminate = result.Handler([&] {
    std::lock_guard l(lock);
    terminateThread = ThreadName();
  });
  AddTask(converter, Out("out.avi"), "re=1");
  converter.StartTask(1);
  ASSERT_TRUE(result.WaitForFinal());
  std::lock_guard l(lock);
  EXPECT_EQ(progressThread, "tarvex-task");
  EXPECT_EQ(terminateThread, "tarvex-term");
}

// ---------------------------------------------------------------------------------------------
// A worker holds CodecLock (as while it opens a codec) and writes a log line whose delivery
// waits for the main thread; meanwhile the main thread reads a file's stream information.

struct TMainThreadReader {
  const char* name;
  std::function<bool(TConverter&, const std::string&)> read;
  bool withoutCodecLock;  // reads while the worker still holds the lock
};

class ConverterProbeWhileWorkerLogsTest : public ConverterThreadingTest,
                                 public ::testing::WithParamInterface<TMainThreadReader> {};

TEST_P(ConverterProbeWhileWorkerLogsTest, MainThreadReadsStreamInfoWhileAWorkerLogsUnderCodecLock) {
  MediaLogger().SetLogLevel(llInfo);
  MediaLogger().SetTriggerEventInMainThread(true);
  std::atomic<int> delivered{0};
  std::atomic<bool> deliveredOnMain{false};
  MediaLogger().OnLog = [&](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) {
    if (msg != "line written under the codec lock") return;
    deliveredOnMain = IsMainThread();
    ++delivered;
  };
  std::atomic<bool> locked{false}, logged{false}, read{false}, readWhileLocked{false};
  std::thread worker([&] {
    std::lock_guard lock(CodecLock());
    locked = true;
    MediaLogger().Log(nullptr, llError, "line written under the codec lock");
    logged = true;
    // Keeps the lock a while longer (as a slow codec open would), or until the file was read.
    for (int i = 0; i < 100 && !read.load(); ++i) std::this_thread::sleep_for(5ms);
    readWhileLocked = read.load();
  });
  while (!locked.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the worker is now in its log call

  TConverter converter;
  EXPECT_TRUE(GetParam().read(converter, Media("clip1s.avi")));
  read = true;
  // The worker never waited for the main thread while holding the lock.
  EXPECT_TRUE(logged.load());
  worker.join();
  if (GetParam().withoutCodecLock) {
    EXPECT_TRUE(readWhileLocked.load()) << "reading waited for CodecLock";
  }
  // The line is delivered on the main thread once it serves its queue.
  EXPECT_TRUE(WaitServingMainThread([&] { return delivered.load() == 1; }, 5s));
  EXPECT_TRUE(deliveredOnMain.load());
}

INSTANTIATE_TEST_SUITE_P(
    ProbeAndAddTask, ConverterProbeWhileWorkerLogsTest,
    ::testing::Values(TMainThreadReader{"Probe",
                                        [](TConverter& c, const std::string& file) {
                                          return c.MediaProbe().LoadFile(file);
                                        },
                                        true},
                      TMainThreadReader{"AddTask",
                                        [](TConverter& c, const std::string& file) {
                                          return c.AddTask(file) == 0;
                                        },
                                        false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(ConverterThreadingTest, HandlersUnassignedWhileHandOffsArePendingLeaveAWholeMp4) {
  // The window's close: the handlers go (Detach) while the worker waits in a hand-off, then
  // Stop(true) serves the queue.
  TConverter converter;  // events on the main thread, as in the program
  converter.SetProgressInterval(100);
  converter.SetPreviewBitmap(true);
  std::atomic<int> progress{0}, previews{0};
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo) { ++progress; };
  converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo&) { ++previews; };
  TRunResult result;
  converter.OnTerminate = result.Handler();
  AddTask(converter, Out("out.mp4"), "re=1");
  converter.StartTask(1);
  ASSERT_TRUE(WaitServingMainThread([&] { return progress.load() > 0; }, 10s));
  // Not serving the queue for a while: the worker is blocked in its next hand-off.
  std::this_thread::sleep_for(300ms);
  converter.OnProgress = nullptr;
  converter.OnPreviewBitmap = nullptr;
  converter.Stop(true);
  ASSERT_TRUE(result.WaitForFinal());
  std::lock_guard l(result.lock);
  EXPECT_FALSE(result.task.Failed) << result.task.ErrorMessage;
  // The stopped file has its trailer: ffprobe reads its frames and duration.
  const std::string frames = Probe(Out("out.mp4"), "stream=nb_frames");
  ASSERT_NE(frames, "FAILED");
  EXPECT_GT(std::stoi(frames), 0);
}

TEST_F(ConverterThreadingTest, HandlerExceptionsNeverReachTheWorker) {
  TConverter converter;
  converter.SetProgressInterval(100);
  converter.SetPreviewBitmap(true);
  std::atomic<int> progress{0}, previews{0};
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo) {
    ++progress;
    throw std::runtime_error("progress handler failed");
  };
  converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo&) {
    ++previews;
    throw 42;
  };
  TRunResult result;
  converter.OnTerminate = result.Handler();
  AddTask(converter, Out("out.mp4"), "re=1");
  converter.StartTask(1);
  ASSERT_TRUE(result.WaitForFinal());
  std::lock_guard l(result.lock);
  EXPECT_TRUE(result.task.Finished) << result.task.ErrorMessage;
  EXPECT_FALSE(result.task.Failed) << result.task.ErrorMessage;
  EXPECT_GT(progress.load(), 1);
  EXPECT_GT(previews.load(), 1);
  EXPECT_EQ(Probe(Out("out.mp4"), "stream=nb_frames"), "25");
}

// ---------------------------------------------------------------------------------------------

class ConverterPreviewFromHandlerTest : public ConverterThreadingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConverterPreviewFromHandlerTest, PreviewSettingsChangeFromInsideThePreviewHandler) {
  TConverter converter;
  converter.SetTriggerEventInMainThread(GetParam());
  converter.SetPreviewBitmap(true);
  std::atomic<int> previews{0};
  converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo&) {
    ++previews;
    converter.SetPreviewBitmap(true);
    converter.SetPreview(previews.load() % 2 == 0);
  };
  TRunResult result;
  converter.OnTerminate = result.Handler();
  AddTask(converter, Out("out.avi"), "re=1");
  converter.StartTask(1);
  ASSERT_TRUE(result.WaitForFinal()) << "a preview handler changing the preview settings hung the task";
  std::lock_guard l(result.lock);
  EXPECT_TRUE(result.task.Finished) << result.task.ErrorMessage;
  EXPECT_GT(previews.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(WorkerOrMainThread, ConverterPreviewFromHandlerTest, ::testing::Bool());

// Preview windows that count what happens to them (created, painted and freed on the main thread).
class TCountingWindows : public IPreviewWindowFactory {
 public:
  class TWindow : public IPreviewWindow {
   public:
    explicit TWindow(TCountingWindows& owner) : owner_(owner) {}
    ~TWindow() override {
      EXPECT_TRUE(IsMainThread());
      ++owner_.destroyed;
    }
    bool Paint(const TBitmap&, const std::string&) override {
      EXPECT_TRUE(IsMainThread());
      ++owner_.paints;
      return true;
    }

   private:
    TCountingWindows& owner_;
  };
  std::unique_ptr<IPreviewWindow> CreatePreviewWindow() override {
    EXPECT_TRUE(IsMainThread());
    ++created;
    return std::make_unique<TWindow>(*this);
  }
  std::atomic<int> created{0}, destroyed{0}, paints{0};
};

TEST_F(ConverterThreadingTest, WindowPreviewToggledWhileTheWorkerShowsPictures) {
  TCountingWindows windows;
  TConverter converter;
  converter.SetPreview(true);
  TRunResult result;
  converter.OnTerminate = result.Handler();
  const int task = AddTask(converter, Out("out.avi"), "re=1");
  converter.Task(task).SetPreviewWindowFactory(&windows);
  converter.StartTask(1);
  bool on = true;
  while (!WaitServingMainThread([&] { return result.final.load(); }, 30ms)) {
    on = !on;
    converter.SetPreview(on);
  }
  std::lock_guard l(result.lock);
  EXPECT_TRUE(result.task.Finished) << result.task.ErrorMessage;
  EXPECT_GT(windows.created.load(), 1);  // reopened after switch-offs
  EXPECT_GT(windows.paints.load(), 1);
  EXPECT_TRUE(WaitServingMainThread([&] { return windows.destroyed.load() == windows.created.load(); }, 5s));
}

// ---------------------------------------------------------------------------------------------

TEST_F(ConverterThreadingTest, StressOfThePatternsThatUsedToHang) {
  // Every pattern above, several rounds over two tasks at once, with the log and the events on
  // the main thread. Under the ThreadSanitizer build this also checks the component for races.
  MediaLogger().SetLogLevel(llVerbose);
  MediaLogger().SetTriggerEventInMainThread(true);
  std::atomic<int> lines{0};
  MediaLogger().OnLog = [&](TMediaComponent*, uint32_t, TLogLevel, const std::string&) { ++lines; };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TConverter converter;
    converter.SetProgressInterval(100);
    converter.SetPreviewBitmap(true);
    std::atomic<int> progress{0};
    converter.OnProgress = [&](TCustomConverter*, PProgressInfo) { ++progress; };
    converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo&) {
      converter.SetPreviewBitmap(true);
      converter.SetPreview(false);
    };
    TRunResult result;
    std::atomic<bool> cleared{false};
    converter.OnTerminate = result.Handler([&] {
      converter.ClearTasks();
      cleared = true;
    });
    for (int t = 0; t < 3; ++t) AddTask(converter, Out("r" + std::to_string(round) + "-" + std::to_string(t) + ".mp4"),
                                        round % 2 ? "re=1" : "");
    converter.StartTask(2);
    // Half the rounds read files on the main thread while the workers open codecs and log.
    TMediaProbe probe;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(probe.LoadFile(Media("clip1s.avi")));
    if (round % 2) {
      WaitServingMainThread([&] { return progress.load() > 0; }, 10s);
      std::this_thread::sleep_for(150ms);
      converter.OnProgress = nullptr;
      converter.OnPreviewBitmap = nullptr;
      converter.Stop(true);
    }
    ASSERT_TRUE(result.WaitForFinal());
    EXPECT_TRUE(cleared.load());
    EXPECT_EQ(converter.TasksCount(), 0);
    std::lock_guard l(result.lock);
    EXPECT_EQ(result.taskNotifications, 3);
    EXPECT_FALSE(result.task.Failed) << result.task.ErrorMessage;
  }
  WaitServingMainThread([] { return false; }, 50ms);
  EXPECT_GT(lines.load(), 0);
}

}  // namespace
}  // namespace tarvex

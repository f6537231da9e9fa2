// The conversion component: task list, scheduling of tasks over worker threads, the guarded
// operations, stopping, pausing, where each event runs, and the texts of refused inputs and
// outputs. Outputs are checked with ffprobe.
#include "Converter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MainThread.h"
#include "MyUtils.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using test::Fixture;
using test::RunCommand;

// ---------------------------------------------------------------------------------------------
// Media made once for the whole program.

std::string g_media;  // folder of the generated inputs

std::string Media(const std::string& name) { return g_media + "/" + name; }

// Everything ffprobe says about one entry kind, e.g. ProbeValues(f, "format=duration").
std::string Probe(const std::string& file, const std::string& entries, const std::string& extra = "") {
  std::string out;
  const int rc = RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                                " -of default=noprint_wrappers=1:nokey=1 '" + file + "' 2>/dev/null",
                            &out);
  if (rc != 0) return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double ProbeDuration(const std::string& file) {
  const std::string text = Probe(file, "format=duration");
  try {
    return std::stod(text);
  } catch (...) {
    return -1.0;
  }
}

TOutputOptions OutputOptions(const std::string& lines = "") {
  TOutputOptions options;
  InitOutputOptions(options);
  options.ExtOptions = lines;
  return options;
}

TInputOptions InputOptions(const std::string& lines = "") {
  TInputOptions options;
  InitInputOptions(options);
  options.ExtOptions = lines;
  return options;
}

// Records every event with the thread it ran in.
struct TEvents {
  std::mutex lock;
  std::vector<TTerminateInfo> terminates;
  std::vector<std::thread::id> terminateThreads;
  std::vector<TProgressInfo> progress;
  std::vector<std::thread::id> progressThreads;
  std::vector<int> terminatedAtProgress;  // tasks already terminated at each progress event
  std::atomic<int> progressCount{0};
  std::atomic<bool> finalSeen{false};
  // Highest number of tasks seen running at once, sampled at every progress event.
  std::atomic<int> maxRunning{0};

  void Attach(TConverter& converter) {
    converter.OnTerminate = [this](TCustomConverter*, const TTerminateInfo& info) {
      std::lock_guard l(lock);
      terminates.push_back(info);
      terminateThreads.push_back(std::this_thread::get_id());
      if (info.TaskIndex == -1) finalSeen = true;
    };
    converter.OnProgress = [this, &converter](TCustomConverter*, PProgressInfo info) {
      int running = 0, terminated = 0;
      for (int i = 0; i < converter.TasksCount(); ++i) {
        if (converter.Task(i).Running()) ++running;
        if (converter.Task(i).Terminated()) ++terminated;
      }
      int seen = maxRunning.load();
      while (running > seen && !maxRunning.compare_exchange_weak(seen, running)) {
      }
      std::lock_guard l(lock);
      progress.push_back(*info);
      progressThreads.push_back(std::this_thread::get_id());
      terminatedAtProgress.push_back(terminated);
      ++progressCount;
    };
  }

  bool WaitForFinal(std::chrono::milliseconds limit = 20s) {
    return WaitServingMainThread([this] { return finalSeen.load(); }, limit);
  }

  // Every task index 0..count-1 exactly once, then the final notification, nothing after it.
  void ExpectEachTaskOnceThenFinal(int count) {
    std::lock_guard l(lock);
    ASSERT_EQ(terminates.size(), static_cast<size_t>(count + 1));
    EXPECT_EQ(terminates.back().TaskIndex, -1);
    EXPECT_TRUE(terminates.back().Finished);
    EXPECT_FALSE(terminates.back().Failed);
    std::vector<int> seen(count, 0);
    for (size_t i = 0; i + 1 < terminates.size(); ++i) {
      const int index = terminates[i].TaskIndex;
      ASSERT_GE(index, 0) << "the final notification came before task notifications";
      ASSERT_LT(index, count);
      seen[index]++;
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[i], 1) << "task " << i;
  }

  TTerminateInfo TerminateOf(int task) {
    std::lock_guard l(lock);
    for (auto& t : terminates)
      if (t.TaskIndex == task) return t;
    ADD_FAILURE() << "no OnTerminate for task " << task;
    return {};
  }
};

class ConverterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::LoadSystemLibraries());
    g_media = test::TempDir();
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    // One second of small video only, so conversions are quick and rate emulation takes 1 s.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v mpeg4 -q:v 5 '" +
                         Media("clip1s.avi") + "'"),
              0);
  }

  void SetUp() override {
    out_ = test::TempDir();
    converter_.SetTriggerEventInMainThread(false);
    events_.Attach(converter_);
  }

  // A task on `input` with one output `name` (in the test's folder) of the given option lines.
  int AddWithOutput(const std::string& input, const std::string& name, const std::string& outputLines = "",
                    const std::string& inputLines = "") {
    TInputOptions in = InputOptions(inputLines);
    const int task = converter_.AddTask(input, &in);
    EXPECT_GE(task, 0) << converter_.LastErrMsg();
    if (task < 0) return task;
    TOutputOptions out = OutputOptions(outputLines);
    EXPECT_TRUE(converter_.SetOutputFile(task, Out(name), &out)) << converter_.LastErrMsg();
    return task;
  }

  std::string Out(const std::string& name) const { return out_ + "/" + name; }

  std::string out_;
  TEvents events_;
  TConverter converter_;  // declared last: destroyed first, while the recorder still lives
};

// ---------------------------------------------------------------------------------------------

TEST_F(ConverterTest, ProgressIntervalHasAFloorOf100) {
  struct Case {
    int set, expected;
  } cases[] = {{50, 100}, {100, 100}, {0, 100}, {-5, 100}, {101, 101}, {500, 500}, {1000, 1000}};
  EXPECT_EQ(converter_.ProgressInterval(), 500);
  for (const auto& c : cases) {
    converter_.SetProgressInterval(c.set);
    EXPECT_EQ(converter_.ProgressInterval(), c.expected) << "set " << c.set;
  }
}

TEST_F(ConverterTest, CallerThreadModeRunsEveryTaskBeforeReturning) {
  for (int i = 0; i < 3; ++i) AddWithOutput(Media("clip1s.avi"), "out" + std::to_string(i) + ".avi");
  const auto caller = std::this_thread::get_id();
  converter_.StartTask(0);
  // Everything happened inside StartTask, in the caller's thread.
  EXPECT_TRUE(converter_.AllTerminated());
  EXPECT_TRUE(events_.finalSeen.load());
  events_.ExpectEachTaskOnceThenFinal(3);
  for (auto id : events_.terminateThreads) EXPECT_EQ(id, caller);
  for (int i = 0; i < 3; ++i) {
    const TTerminateInfo info = events_.TerminateOf(i);
    EXPECT_TRUE(info.Finished);
    EXPECT_FALSE(info.Failed) << info.ErrorMessage;
    EXPECT_EQ(events_.terminates[i].TaskIndex, i) << "tasks run in list order";
    EXPECT_EQ(Probe(Out("out" + std::to_string(i) + ".avi"), "stream=nb_frames"), "25");
  }
}

TEST_F(ConverterTest, TwoThreadsRunAtMostTwoTasksAtOnce) {
  converter_.SetProgressInterval(100);
  for (int i = 0; i < 5; ++i) AddWithOutput(Media("clip1s.avi"), "out" + std::to_string(i) + ".avi", "", "re=1");
  converter_.StartTask(2);
  EXPECT_TRUE(converter_.Task(0).Running());
  EXPECT_TRUE(converter_.Task(1).Running());
  EXPECT_FALSE(converter_.Task(2).Running());
  EXPECT_FALSE(converter_.Task(2).Terminated());
  ASSERT_TRUE(events_.WaitForFinal());
  EXPECT_TRUE(converter_.AllTerminated());
  events_.ExpectEachTaskOnceThenFinal(5);
  // Real-time reading of 1 s inputs makes the two running tasks overlap.
  EXPECT_EQ(events_.maxRunning.load(), 2);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(events_.TerminateOf(i).Finished) << i;
    EXPECT_EQ(Probe(Out("out" + std::to_string(i) + ".avi"), "stream=nb_frames"), "25");
  }
  // Task k (k >= 2) only runs once k - 1 tasks have ended: its first report sees them terminated.
  std::lock_guard l(events_.lock);
  std::vector<bool> reported(5, false);
  for (size_t i = 0; i < events_.progress.size(); ++i) {
    const int k = events_.progress[i].TaskIndex;
    if (k < 0 || reported[k]) continue;
    reported[k] = true;
    EXPECT_GE(events_.terminatedAtProgress[i], k - 1) << "task " << k << " started too early";
  }
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(reported[k]) << "no progress from task " << k;
}

TEST_F(ConverterTest, FinalNotificationWaitsForSlowTaskHandlers) {
  // Handlers of task notifications that take their time (they run in threads of their own).
  auto record = converter_.OnTerminate;
  converter_.OnTerminate = [record](TCustomConverter* sender, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) std::this_thread::sleep_for(300ms);
    record(sender, info);
  };
  for (int i = 0; i < 3; ++i) AddWithOutput(Media("clip1s.avi"), "out" + std::to_string(i) + ".avi");
  converter_.StartTask(3);
  ASSERT_TRUE(events_.WaitForFinal());
  events_.ExpectEachTaskOnceThenFinal(3);
}

TEST_F(ConverterTest, GuardedOperationsRaiseWhileWorking) {
  const int task = AddWithOutput(Media("clip1s.avi"), "out.avi");
  converter_.StartTask(0);
  ASSERT_TRUE(converter_.AllTerminated());
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"AddTask", [&] { converter_.AddTask(Media("clip1s.avi")); }},
      {"SetOutputFile", [&] { converter_.SetOutputFile(task, Out("again.avi")); }},
      {"RemoveTask", [&] { converter_.RemoveTask(task); }},
      {"StartTask", [&] { converter_.StartTask(0); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " did not raise";
    } catch (const EConverterError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Cannot ") + c.name + " while working.");
    }
  }
  EXPECT_EQ(converter_.TasksCount(), 1);
  EXPECT_NO_THROW(converter_.ClearTasks());
  EXPECT_EQ(converter_.TasksCount(), 0);
  EXPECT_FALSE(converter_.Working());
  EXPECT_EQ(AddWithOutput(Media("clip1s.avi"), "second.avi"), 0);
}

TEST_F(ConverterTest, ClearTasksRaisesWhileATaskRuns) {
  AddWithOutput(Media("clip1s.avi"), "out.avi", "", "re=1");
  converter_.StartTask(1);
  try {
    converter_.ClearTasks();
    ADD_FAILURE() << "ClearTasks did not raise";
  } catch (const EConverterError& e) {
    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
  }
  EXPECT_EQ(converter_.TasksCount(), 1);
  ASSERT_TRUE(events_.WaitForFinal());
  EXPECT_NO_THROW(converter_.ClearTasks());
}

class ConverterThreadCountTest : public ConverterTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConverterThreadCountTest, TaskWithoutOutputFailsAtOnceAndTheNextStarts) {
  TInputOptions in = InputOptions();
  ASSERT_EQ(converter_.AddTask(Media("clip1s.avi"), &in), 0);
  AddWithOutput(Media("clip1s.avi"), "out.avi");
  converter_.StartTask(GetParam());
  ASSERT_TRUE(events_.WaitForFinal());
  events_.ExpectEachTaskOnceThenFinal(2);
  const TTerminateInfo first = events_.TerminateOf(0);
  EXPECT_TRUE(first.Failed);
  EXPECT_FALSE(first.Finished);
  EXPECT_EQ(first.ErrorMessage, "At least one output file must be specified");
  const TTerminateInfo second = events_.TerminateOf(1);
  EXPECT_TRUE(second.Finished);
  EXPECT_FALSE(second.Failed);
  EXPECT_EQ(Probe(Out("out.avi"), "stream=nb_frames"), "25");
}

INSTANTIATE_TEST_SUITE_P(CallerThreadAndOneWorker, ConverterThreadCountTest, ::testing::Values(0, 1));

TEST_F(ConverterTest, StopEndsRunningTasksAndNotifiesTheOthers) {
  converter_.SetProgressInterval(100);
  for (int i = 0; i < 5; ++i)
    AddWithOutput(test::Fixture("h264_aac.mp4"), "out" + std::to_string(i) + ".mp4", "vcodec=mpeg4", "re=1");
  converter_.StartTask(2);
  ASSERT_TRUE(WaitServingMainThread([&] { return events_.progressCount.load() > 0; }, 10s));
  converter_.Stop(true);
  // Stop returned: no worker is left.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(converter_.Task(i).Running()) << i;
    EXPECT_FALSE(converter_.Task(i).HasThread()) << i;
    EXPECT_TRUE(converter_.Task(i).Terminated()) << i;
  }
  ASSERT_TRUE(events_.WaitForFinal());
  events_.ExpectEachTaskOnceThenFinal(5);
  for (int i = 0; i < 5; ++i) {
    const TTerminateInfo info = events_.TerminateOf(i);
    EXPECT_FALSE(info.Finished) << i;
    EXPECT_FALSE(info.Failed) << i << ": " << info.ErrorMessage;
  }
  // The two stopped conversions are complete files.
  for (int i = 0; i < 2; ++i) {
    const double duration = ProbeDuration(Out("out" + std::to_string(i) + ".mp4"));
    EXPECT_GT(duration, 0.0) << i;
    EXPECT_LT(duration, 1.9) << i;
  }
  // Outputs of the tasks that never started are empty; ClearTasks removes them.
  converter_.ClearTasks();
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(std::filesystem::exists(Out("out" + std::to_string(i) + ".mp4"))) << i;
}

TEST_F(ConverterTest, TwentyOutputsAtMostAndUnwrittenOutputsAreDeleted) {
  TInputOptions in = InputOptions();
  const int task = converter_.AddTask(Media("clip1s.avi"), &in);
  ASSERT_EQ(task, 0);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(converter_.SetOutputFile(task, Out("out" + std::to_string(i) + ".avi"))) << converter_.LastErrMsg();
  // SetOutputFile creates the files on disk.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::filesystem::exists(Out("out" + std::to_string(i) + ".avi"))) << i;
  EXPECT_FALSE(converter_.SetOutputFile(task, Out("out20.avi")));
  EXPECT_EQ(converter_.LastErrMsg(), "max output files 20 reached");
  EXPECT_FALSE(std::filesystem::exists(Out("out20.avi")));
  EXPECT_EQ(converter_.Task(task).OutputCount(), 20);
  converter_.ClearTasks();
  EXPECT_EQ(converter_.LastErrMsg(), "");
  EXPECT_TRUE(std::filesystem::is_empty(out_)) << "never written outputs stay behind";
}

TEST_F(ConverterTest, PauseHoldsProgressAndResumeContinues) {
  converter_.SetProgressInterval(100);
  AddWithOutput(test::Fixture("h264_aac.mp4"), "out.mp4", "vcodec=mpeg4", "re=1");
  converter_.StartTask(1);
  ASSERT_TRUE(WaitServingMainThread([&] { return events_.progressCount.load() >= 2; }, 10s));
  converter_.Pause();
  // A report already under way may still arrive; after that nothing moves.
  std::this_thread::sleep_for(200ms);
  const int paused = events_.progressCount.load();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(events_.progressCount.load(), paused);
  EXPECT_FALSE(events_.finalSeen.load());
  converter_.Resume();
  EXPECT_TRUE(WaitServingMainThread([&] { return events_.progressCount.load() > paused; }, 5s));
  ASSERT_TRUE(events_.WaitForFinal());
  EXPECT_TRUE(events_.TerminateOf(0).Finished);
  EXPECT_NEAR(ProbeDuration(Out("out.mp4")), 2.0, 0.1);
}

TEST_F(ConverterTest, StopWhilePausedEndsTheTask) {
  converter_.SetProgressInterval(100);
  AddWithOutput(test::Fixture("h264_aac.mp4"), "out.mp4", "vcodec=mpeg4", "re=1");
  converter_.StartTask(1);
  ASSERT_TRUE(WaitServingMainThread([&] { return events_.progressCount.load() >= 1; }, 10s));
  converter_.Pause();
  converter_.Stop(true);
  EXPECT_FALSE(converter_.Task(0).HasThread());
  ASSERT_TRUE(events_.WaitForFinal());
  EXPECT_FALSE(events_.TerminateOf(0).Finished);
  EXPECT_GT(ProbeDuration(Out("out.mp4")), 0.0);
}

// What a stop leaves on disk: the stopped task's partial file is kept (the default) or removed
// when asked, a name that existed before the run is never removed, and neither is the output of a
// task that finished before the stop. Three tasks, one at a time: the first finishes, the stop
// comes while the second converts, the third never starts.
struct TStopCase {
  const char* Name;
  bool Remove;   // SetRemoveStoppedOutputs
  bool Existed;  // the stopped and the waiting task's output names exist before the run
  bool Kept;     // the stopped task's file is still there afterwards
};

class ConverterStopOutputTest : public ConverterTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(ConverterStopOutputTest, StoppedOutputIsKeptOrRemovedAndNothingElseIs) {
  const TStopCase c = GetParam();
  SCOPED_TRACE(c.Name);
  if (c.Existed)
    for (const char* name : {"stopped.mp4", "waiting.mp4"}) std::ofstream(Out(name)) << "the user's own file";
  converter_.SetRemoveStoppedOutputs(c.Remove);
  EXPECT_EQ(converter_.RemoveStoppedOutputs(), c.Remove);
  converter_.SetProgressInterval(100);
  AddWithOutput(Media("clip1s.avi"), "done.avi");
  AddWithOutput(test::Fixture("h264_aac.mp4"), "stopped.mp4", "vcodec=mpeg4", "re=1");
  AddWithOutput(Media("clip1s.avi"), "waiting.mp4");
  converter_.StartTask(1);
  ASSERT_TRUE(WaitServingMainThread(
      [&] {
        std::lock_guard l(events_.lock);
        return std::any_of(events_.progress.begin(), events_.progress.end(),
                           [](const TProgressInfo& p) { return p.TaskIndex == 1; });
      },
      10s));
  converter_.Stop(true);
  ASSERT_TRUE(events_.WaitForFinal());

  // The task that finished keeps its whole output whatever the stop does.
  EXPECT_TRUE(events_.TerminateOf(0).Finished);
  EXPECT_TRUE(events_.TerminateOf(0).StoppedOutputs.empty());
  EXPECT_NEAR(ProbeDuration(Out("done.avi")), 1.0, 0.1);

  const TTerminateInfo stopped = events_.TerminateOf(1);
  EXPECT_FALSE(stopped.Finished);
  EXPECT_FALSE(stopped.Failed) << stopped.ErrorMessage;
  ASSERT_EQ(stopped.StoppedOutputs.size(), 1u);
  EXPECT_EQ(stopped.StoppedOutputs[0].FileName, Out("stopped.mp4"));
  EXPECT_EQ(stopped.StoppedOutputs[0].Removed, !c.Kept);
  EXPECT_EQ(stopped.StoppedOutputs[0].ExistedBefore, c.Existed);
  EXPECT_EQ(std::filesystem::exists(Out("stopped.mp4")), c.Kept);
  if (c.Kept) {
    // A kept partial file is a playable file of the part converted before the stop.
    const double duration = ProbeDuration(Out("stopped.mp4"));
    EXPECT_GT(duration, 0.0);
    EXPECT_LT(duration, 1.9);
  }

  // The task the stop kept from starting wrote nothing: its file goes with the task, unless the
  // name was there before.
  EXPECT_TRUE(events_.TerminateOf(2).StoppedOutputs.empty());
  converter_.ClearTasks();
  EXPECT_EQ(std::filesystem::exists(Out("waiting.mp4")), c.Existed);
  EXPECT_TRUE(std::filesystem::exists(Out("done.avi")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterStopOutputTest,
    ::testing::Values(TStopCase{"kept by default", false, false, true},
                      TStopCase{"removed when asked", true, false, false},
                      TStopCase{"a name that existed is kept though removal was asked", true, true, true},
                      TStopCase{"a name that existed is kept", false, true, true}));

class ConverterEventThreadTest : public ConverterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConverterEventThreadTest, ProgressAndTerminateRunInTheirThreads) {
  const bool inMainThread = GetParam();
  converter_.SetTriggerEventInMainThread(inMainThread);
  converter_.SetProgressInterval(100);
  AddWithOutput(Media("clip1s.avi"), "out.avi", "", "re=1");
  const auto main = std::this_thread::get_id();
  converter_.StartTask(1);
  ASSERT_TRUE(events_.WaitForFinal());
  std::lock_guard l(events_.lock);
  ASSERT_GE(events_.progressThreads.size(), 2u);
  std::thread::id worker;
  for (auto id : events_.progressThreads) {
    if (inMainThread) {
      EXPECT_EQ(id, main);
    } else {
      EXPECT_NE(id, main);
      if (worker == std::thread::id()) worker = id;
      EXPECT_EQ(id, worker) << "progress of one task comes from one worker";
    }
  }
  // Threaded mode: each OnTerminate in a thread of its own, whatever the setting says. (The two
  // notification threads may carry the same id: an ended thread's id can be given again.)
  ASSERT_EQ(events_.terminateThreads.size(), 2u);
  for (auto id : events_.terminateThreads) {
    EXPECT_NE(id, main);
    if (!inMainThread) {
      EXPECT_NE(id, worker);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MainThreadOrWorker, ConverterEventThreadTest, ::testing::Bool());

// ---------------------------------------------------------------------------------------------
// Refused inputs and outputs.

TEST_F(ConverterTest, BadInputsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"empty.mp4", "Invalid data found when processing input"},
      {"random.mp4", "Invalid data found when processing input"},
      {"truncated.mp4", "Invalid data found when processing input"},
      {"dir.mp4", "Is a directory"},
      {"missing.mp4", "No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(converter_.AddTask(Fixture(c.name)), -1) << c.name;
    EXPECT_EQ(converter_.LastErrMsg(), Fixture(c.name) + ": " + c.reason);
    EXPECT_EQ(converter_.TasksCount(), 0);
  }
  // The component is unharmed: a good input still works.
  EXPECT_EQ(AddWithOutput(Media("clip1s.avi"), "out.avi"), 0);
  converter_.StartTask(0);
  EXPECT_TRUE(events_.TerminateOf(0).Finished);
}

TEST_F(ConverterTest, BadOutputsAreRefusedWithTheirReason) {
  // A regular file standing where a folder is expected: the output cannot be created.
  const std::string notAFolder = Out("plain-file");
  std::ofstream(notAFolder) << "x";
  struct Case {
    std::string fileName;
    std::string lines;
    std::string message;
  } cases[] = {
      {Out("a.avi"), "vcodec=nosuch", "new_video_stream fail: Unknown encoder 'nosuch'"},
      {Out("a.avi"), "acodec=nosuch", "new_audio_stream fail: Unknown encoder 'nosuch'"},
      {Out("a.avi"), "f=nosuch", "Requested output format 'nosuch' is not a suitable output format"},
      {Out("noextension"), "", "Unable to find a suitable output format for '" + Out("noextension") + "'"},
      {notAFolder + "/out.mp4", "", notAFolder + "/out.mp4: Not a directory"},
      {Out("a.avi"), "vbsf=nosuch", "Unknown bitstream filter nosuch"},
      // The output opens with its first audio stream; the extra stream's encoder is unknown.
      {Out("extra.mp4"), "acodec=mp2\nacodec=nosuch\nnewaudio\nnewaudio", "Unknown encoder 'nosuch'"},
  };
  TInputOptions in = InputOptions();
  const int task = converter_.AddTask(test::Fixture("h264_aac.mp4"), &in);
  ASSERT_EQ(task, 0);
  for (const auto& c : cases) {
    TOutputOptions options = OutputOptions(c.lines);
    EXPECT_FALSE(converter_.SetOutputFile(task, c.fileName, &options)) << c.lines;
    EXPECT_EQ(converter_.LastErrMsg(), c.message) << c.lines;
    EXPECT_EQ(converter_.Task(task).OutputCount(), 0) << c.lines;
    EXPECT_FALSE(std::filesystem::exists(c.fileName)) << c.fileName;
  }
  // Each failure left the task as it was: a good output still converts.
  TOutputOptions good = OutputOptions("vcodec=mpeg4");
  ASSERT_TRUE(converter_.SetOutputFile(task, Out("good.mp4"), &good)) << converter_.LastErrMsg();
  converter_.StartTask(0);
  const TTerminateInfo info = events_.TerminateOf(0);
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  EXPECT_EQ(Probe(Out("good.mp4"), "stream=codec_name"), "mpeg4\naac");
}

// ---------------------------------------------------------------------------------------------
// Outputs that would destroy the source, names FFmpeg would take for protocols, the MPEG preload.

std::string FileBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ConverterTest, OutputThatIsTheInputFileIsRefusedAndTheSourceIsUntouched) {
  const std::string source = Out("src/clip.avi");
  std::filesystem::create_directories(Out("src/sub"));
  std::filesystem::copy_file(Media("clip1s.avi"), source);
  std::filesystem::create_symlink(source, Out("link.avi"));
  std::filesystem::create_hard_link(source, Out("hard.avi"));
  const std::string before = FileBytes(source);
  ASSERT_FALSE(before.empty());
  TInputOptions in = InputOptions();
  const int task = converter_.AddTask(source, &in);
  ASSERT_EQ(task, 0) << converter_.LastErrMsg();
  TCurrentDirectoryChange cwd(Out("src"));
  for (const std::string& name : {source, Out("src/./clip.avi"), Out("src/sub/../clip.avi"), Out("link.avi"),
                                  Out("hard.avi"), std::string("clip.avi")}) {
    SCOPED_TRACE(name);
    TOutputOptions options = OutputOptions("vcodec=mpeg4");
    EXPECT_FALSE(converter_.SetOutputFile(task, name, &options));
    EXPECT_EQ(converter_.LastErrMsg(), name + ": the output is the same file as the input; choose another output name");
    EXPECT_EQ(converter_.Task(task).OutputCount(), 0);
    EXPECT_EQ(FileBytes(source), before);
  }
  // A different name in the same folder is fine, and the source is still what it was.
  TOutputOptions options = OutputOptions("vcodec=mpeg4");
  ASSERT_TRUE(converter_.SetOutputFile(task, Out("src/copy.avi"), &options)) << converter_.LastErrMsg();
  converter_.StartTask(0);
  EXPECT_TRUE(events_.TerminateOf(0).Finished);
  EXPECT_EQ(FileBytes(source), before);
  EXPECT_EQ(Probe(Out("src/copy.avi"), "stream=nb_frames"), "25");
}

TEST_F(ConverterTest, NamesWithAColonAreOpenedAsFiles) {
  // Relative names FFmpeg would read as "a:" and "pipe:" URLs.
  std::filesystem::copy_file(Media("clip1s.avi"), Out("a:b.avi"));
  std::filesystem::copy_file(Media("clip1s.avi"), Out("pipe:0.avi"));
  TCurrentDirectoryChange cwd(out_);
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {{"a:b.avi", "c:d.mp4"}, {"pipe:0.avi", "pipe:1.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    converter_.ClearTasks();
    TInputOptions in = InputOptions();
    const int task = converter_.AddTask(c.input, &in);
    ASSERT_EQ(task, 0) << converter_.LastErrMsg();
    TOutputOptions options = OutputOptions("vcodec=mpeg4");
    ASSERT_TRUE(converter_.SetOutputFile(task, c.output, &options)) << converter_.LastErrMsg();
    converter_.StartTask(0);
    const TTerminateInfo info = events_.TerminateOf(0);
    EXPECT_TRUE(info.Finished) << info.ErrorMessage;
    EXPECT_EQ(Probe(Out(c.output), "stream=nb_frames"), "25");
    std::lock_guard l(events_.lock);
    events_.terminates.clear();
  }
}

TEST_F(ConverterTest, MuxPreloadDelaysTheFirstMpegTimestampLikeFfmpeg) {
  // The preload of the MPEG muxers moves the first decoding time; ffmpeg's -muxpreload is the
  // reference. Given as an option line and as the record field.
  struct Case {
    const char* name;
    const char* lines;
    float field;
    const char* ffmpegArgs;
    double preload;
  } cases[] = {
      {"line02.mpg", "vcodec=mpeg1video\nmuxpreload=0.2", -1.0f, "-c:v mpeg1video -muxpreload 0.2", 0.2},
      {"field10.mpg", "vcodec=mpeg1video", 1.0f, "-c:v mpeg1video -muxpreload 1.0", 1.0},
      {"default.mpg", "vcodec=mpeg1video", -1.0f, "-c:v mpeg1video", 0.5},
      // The VCD target's preload: 36000 + 3 * 1200 ticks of 90 kHz.
      {"vcd.mpg", "target=pal-vcd", -1.0f, "-target pal-vcd", 0.44},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    converter_.ClearTasks();
    TInputOptions in = InputOptions();
    ASSERT_EQ(converter_.AddTask(Media("clip1s.avi"), &in), 0);
    TOutputOptions options = OutputOptions(c.lines);
    options.MuxPreload = c.field;
    ASSERT_TRUE(converter_.SetOutputFile(0, Out(c.name), &options)) << converter_.LastErrMsg();
    converter_.StartTask(0);
    const std::string reference = Out(std::string("ffmpeg-") + c.name);
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel quiet -y -i '" + Media("clip1s.avi") +
                         "' " + c.ffmpegArgs + " '" + reference + "'"),
              0);
    const double ours = std::stod(Probe(Out(c.name), "format=start_time"));
    const double theirs = std::stod(Probe(reference, "format=start_time"));
    EXPECT_NEAR(ours, theirs, 0.005);
    // One frame (40 ms) of reordering delay after the preload.
    EXPECT_NEAR(ours, c.preload + 0.04, 0.005);
  }
}

}  // namespace
}  // namespace tarvex

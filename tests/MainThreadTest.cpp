// The main-thread queue: hand-offs from worker threads run on the test runner's main thread (the
// thread that ran static initialisation) while the worker waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MainThread.h"

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

const std::thread::id kRunnerThread = std::this_thread::get_id();

// Long enough never to be reached by a working queue, short enough to end a broken run.
constexpr auto kGenerous = 20s;

class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(std::this_thread::get_id(), kRunnerThread); }
  void TearDown() override { SetMainThreadWakeup(nullptr); }

  // Services the queue until `finished` reaches `count`, then joins the workers.
  static void ServeAndJoin(std::vector<std::thread>& workers, std::atomic<int>& finished) {
    const int count = static_cast<int>(workers.size());
    EXPECT_TRUE(WaitServingMainThread([&] { return finished.load() == count; }, kGenerous));
    // A broken queue would leave workers blocked; keep serving so the join cannot hang forever
    // on a queue that merely got slow.
    WaitServingMainThread([&] { return finished.load() == count; });
    for (auto& w : workers) w.join();
  }
};

TEST_F(MainThreadTest, RunnerThreadIsTheMainThreadAndWorkersAreNot) {
  EXPECT_TRUE(IsMainThread());
  bool inWorker = true;
  std::thread([&] { inWorker = IsMainThread(); }).join();
  EXPECT_FALSE(inWorker);
}

TEST_F(MainThreadTest, OnTheMainThreadTheRoutineRunsDirectlyWithoutQueueing) {
  int wakeups = 0;
  SetMainThreadWakeup([&] { ++wakeups; });
  std::thread::id ranOn;
  int runs = 0;
  RunInMainThread([&] {
    ranOn = std::this_thread::get_id();
    ++runs;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, kRunnerThread);
  EXPECT_EQ(wakeups, 0);
  // An exception of a direct run reaches the caller too.
  EXPECT_THROW(RunInMainThread([] { throw std::logic_error("direct"); }), std::logic_error);
}

TEST_F(MainThreadTest, WorkerHandOffsRunOnTheMainThreadInOrderWhileTheWorkerWaits) {
  constexpr int kCalls = 200;
  std::vector<int> order;  // touched only on the main thread
  std::atomic<int> wrongThread{0}, notWaited{0}, finished{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    for (int i = 0; i < kCalls; ++i) {
      RunInMainThread([&, i] {
        if (std::this_thread::get_id() != kRunnerThread) ++wrongThread;
        order.push_back(i);
      });
      // The call returns only after the routine ran. The size is read on the worker while the
      // main thread may run nothing of ours, as the next hand-off is not yet queued.
      if (order.size() != static_cast<size_t>(i + 1)) ++notWaited;
    }
    ++finished;
  });
  ServeAndJoin(workers, finished);
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_EQ(notWaited.load(), 0);
  ASSERT_EQ(order.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(MainThreadTest, HandOffsOfSeveralWorkersRunInTheOrderTheyWereQueued) {
  // Each worker is started only once the previous one has queued its routine (its wakeup came).
  std::mutex m;
  std::condition_variable cv;
  int queued = 0;
  SetMainThreadWakeup([&] {
    std::lock_guard lock(m);
    ++queued;
    cv.notify_all();
  });
  constexpr int kWorkers = 5;
  std::vector<int> order;  // touched only on the main thread
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      RunInMainThread([&, w] { order.push_back(w); });
      ++finished;
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, kGenerous, [&] { return queued == w + 1; }));
  }
  ServiceMainThreadQueue();
  ServeAndJoin(workers, finished);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(MainThreadTest, ExceptionsOfTheRoutineReachTheWaitingWorker) {
  struct CustomError {
    int code;
  };
  std::string runtimeText;
  int customCode = 0;
  bool laterCallWorks = false;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    try {
      RunInMainThread([] { throw std::runtime_error("routine failed"); });
    } catch (const std::runtime_error& e) {
      runtimeText = e.what();
    }
    try {
      RunInMainThread([] { throw CustomError{42}; });
    } catch (const CustomError& e) {
      customCode = e.code;
    }
    // The queue keeps working after a failing routine.
    RunInMainThread([&] { laterCallWorks = true; });
    ++finished;
  });
  ServeAndJoin(workers, finished);
  EXPECT_EQ(runtimeText, "routine failed");
  EXPECT_EQ(customCode, 42);
  EXPECT_TRUE(laterCallWorks);
}

TEST_F(MainThreadTest, WakeupIsCalledForEveryQueuedRoutineAndDrivesAnEventLoop) {
  // An event loop that sleeps until woken, then services the queue: no polling, so every
  // hand-off must come with a wakeup or the loop would stall.
  std::mutex m;
  std::condition_variable cv;
  int pendingWakeups = 0;
  std::atomic<int> wakeups{0};
  std::atomic<bool> wakeupOnMain{false};
  SetMainThreadWakeup([&] {
    if (IsMainThread()) wakeupOnMain = true;
    ++wakeups;
    std::lock_guard lock(m);
    ++pendingWakeups;
    cv.notify_all();
  });
  constexpr int kWorkers = 4, kCalls = 50;
  std::atomic<int> ran{0}, finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) RunInMainThread([&] { ++ran; });
      std::lock_guard lock(m);
      ++finished;
      cv.notify_all();
    });
  bool stalled = false;
  while (finished.load() < kWorkers) {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, kGenerous, [&] { return pendingWakeups > 0 || finished.load() == kWorkers; })) {
      stalled = true;
      break;
    }
    pendingWakeups = 0;
    lock.unlock();
    ServiceMainThreadQueue();
  }
  EXPECT_FALSE(stalled) << "a queued routine came without a wakeup";
  WaitServingMainThread([&] { return finished.load() == kWorkers; });
  for (auto& w : workers) w.join();
  EXPECT_EQ(ran.load(), kWorkers * kCalls);
  EXPECT_EQ(wakeups.load(), kWorkers * kCalls);
  EXPECT_FALSE(wakeupOnMain.load()) << "the wakeup is called by the queueing worker";
}

TEST_F(MainThreadTest, ServicingFromAWorkerRunsNothing) {
  std::mutex m;
  std::condition_variable cv;
  bool queued = false;
  SetMainThreadWakeup([&] {
    std::lock_guard lock(m);
    queued = true;
    cv.notify_all();
  });
  std::atomic<bool> ran{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    RunInMainThread([&] { ran = true; });
    ++finished;
  });
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, kGenerous, [&] { return queued; }));
  }
  std::thread([] { ServiceMainThreadQueue(); }).join();
  EXPECT_FALSE(ran.load());
  ServiceMainThreadQueue();
  EXPECT_TRUE(ran.load());
  ServeAndJoin(workers, finished);
}

TEST_F(MainThreadTest, WaitReturnsTrueOnceTheConditionHolds) {
  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    flag = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitServingMainThread([&] { return flag.load(); }, kGenerous));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  setter.join();
  // A condition that already holds returns at once, even with no time at all.
  EXPECT_TRUE(WaitServingMainThread([] { return true; }, 0ms));
  EXPECT_TRUE(WaitServingMainThread([] { return true; }));
}

TEST_F(MainThreadTest, WaitReturnsFalseAfterTheTimeout) {
  struct Row {
    std::chrono::milliseconds timeout;
  } rows[] = {{0ms}, {1ms}, {60ms}, {250ms}};
  for (const auto& row : rows) {
    int checks = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitServingMainThread(
        [&] {
          ++checks;
          return false;
        },
        row.timeout));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, row.timeout) << row.timeout.count();
    EXPECT_LT(elapsed, row.timeout + 2s) << row.timeout.count();
    EXPECT_GE(checks, 1);
  }
}

TEST_F(MainThreadTest, WaitOnAWorkerTimesOutAndSeesTheCondition) {
  bool timedOut = true, sawCondition = false;
  std::atomic<bool> flag{false};
  std::thread worker([&] {
    timedOut = !WaitServingMainThread([] { return false; }, 40ms);
    sawCondition = WaitServingMainThread([&] { return flag.load(); }, kGenerous);
  });
  std::this_thread::sleep_for(10ms);
  flag = true;
  worker.join();
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(sawCondition);
}

TEST_F(MainThreadTest, WaitWithATimeoutStillServicesHandOffs) {
  std::atomic<int> finished{0};
  std::thread::id ranOn;
  std::thread worker([&] {
    RunInMainThread([&] { ranOn = std::this_thread::get_id(); });
    ++finished;
  });
  // The condition only becomes true through the hand-off that the wait itself services.
  EXPECT_TRUE(WaitServingMainThread([&] { return finished.load() == 1; }, kGenerous));
  WaitServingMainThread([&] { return finished.load() == 1; });
  worker.join();
  EXPECT_EQ(ranOn, kRunnerThread);
}

TEST_F(MainThreadTest, ARoutineThatWaitsOnTheMainThreadServicesOtherHandOffs) {
  // Worker A's routine waits on the main thread for worker B, whose own hand-off must run
  // inside that wait.
  std::atomic<int> finished{0};
  std::atomic<bool> aRunning{false}, bRan{false};
  bool innerWaitOk = false;
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    RunInMainThread([&] {
      aRunning = true;
      innerWaitOk = WaitServingMainThread([&] { return bRan.load(); }, kGenerous);
    });
    ++finished;
  });
  workers.emplace_back([&] {
    // Queue only once A's routine occupies the main thread.
    while (!aRunning.load()) std::this_thread::sleep_for(1ms);
    RunInMainThread([&] { bRan = true; });
    ++finished;
  });
  ServeAndJoin(workers, finished);
  EXPECT_TRUE(innerWaitOk);
  EXPECT_TRUE(bRan.load());
}

TEST_F(MainThreadTest, ManyWorkersAtOnceAllFinish) {
  constexpr int kWorkers = 16, kCalls = 300;
  std::vector<int> perWorker(kWorkers, 0);  // touched only on the main thread
  int inside = 0, maxInside = 0;             // routines never overlap on the one main thread
  std::atomic<int> wrongThread{0}, finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kCalls; ++i)
        RunInMainThread([&] {
          if (!IsMainThread()) ++wrongThread;
          maxInside = std::max(maxInside, ++inside);
          ++perWorker[w];
          --inside;
        });
      ++finished;
    });
  ServeAndJoin(workers, finished);
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_EQ(maxInside, 1);
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(perWorker[w], kCalls) << "worker " << w;
}

TEST_F(MainThreadTest, PostedRoutinesDoNotWaitAndRunOnTheMainThreadInOrder) {
  std::vector<int> order;
  std::atomic<bool> posted{false};
  std::atomic<int> ranOnMain{0};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i)
      PostToMainThread([&, i] {
        order.push_back(i);
        if (IsMainThread()) ++ranOnMain;
        if (i == 1) throw std::runtime_error("dropped");  // nobody waits for it: dropped
      });
    posted = true;
  });
  // The worker returns from its posts while the main thread serves nothing.
  worker.join();
  EXPECT_TRUE(posted.load());
  EXPECT_TRUE(order.empty());
  ServiceMainThreadQueue();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranOnMain.load(), 3);
  // On the main thread a post runs at once.
  PostToMainThread([&] { order.push_back(3); });
  EXPECT_EQ(order.size(), 4u);
}

TEST_F(MainThreadTest, MarkedLockCountsWhileTheThreadHoldsIt) {
  TMarkedLock lock;
  EXPECT_EQ(HeldLockCount(), 0);
  {
    std::lock_guard outer(lock);
    EXPECT_EQ(HeldLockCount(), 1);
    {
      std::lock_guard inner(lock);  // recursive
      EXPECT_EQ(HeldLockCount(), 2);
    }
    EXPECT_EQ(HeldLockCount(), 1);
    int seenByOther = -1;
    bool otherGotIt = true;
    std::thread other([&] {
      seenByOther = HeldLockCount();
      otherGotIt = lock.try_lock();
      if (otherGotIt) lock.unlock();
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);  // counted per thread
    EXPECT_FALSE(otherGotIt);
  }
  EXPECT_EQ(HeldLockCount(), 0);
  ASSERT_TRUE(lock.try_lock());
  EXPECT_EQ(HeldLockCount(), 1);
  lock.unlock();
  EXPECT_EQ(HeldLockCount(), 0);
}

}  // namespace

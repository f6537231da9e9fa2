// A run's progress arithmetic on synthetic times: the share of media done over several files,
// the speed against real time, when the time left appears and how steadily it moves, and the
// clock and summary texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RunEstimate.h"

using namespace tarvex;

namespace {

constexpr int64_t kSecond = 1000000;

TEST(RunClockText, WholeSecondsMinutesAndHours) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0:00"},       {-3, "0:00"},       {5, "0:05"},       {5.99, "0:05"},       {59, "0:59"},
               {62, "1:02"},      {754, "12:34"},     {3599, "59:59"},   {3600, "1:00:00"},    {3723, "1:02:03"},
               {36000 + 61, "10:01:01"}};
  for (const auto& c : cases) EXPECT_EQ(RunClockText(c.seconds), c.text) << c.seconds;
}

TEST(RunSpeedText, OneDecimalAndNothingWhenUnknown) {
  EXPECT_EQ(SpeedText(2.54), "2.5x");
  EXPECT_EQ(SpeedText(0.25), "0.2x");  // rounded to even on the tie, as printf does
  EXPECT_EQ(SpeedText(12), "12.0x");
  EXPECT_EQ(SpeedText(-1), "");
}

TEST(RunSummary, CountsWhatWasConvertedFailedAndStopped) {
  const struct {
    int converted, failed, stopped;
    const char* text;
  } cases[] = {{3, 1, 0, "3 files converted, 1 failed"},
               {1, 0, 0, "1 file converted"},
               {0, 2, 0, "0 files converted, 2 failed"},
               {2, 0, 1, "2 files converted, 1 stopped"},
               {1, 1, 1, "1 file converted, 1 failed, 1 stopped"}};
  for (const auto& c : cases) EXPECT_EQ(RunSummaryText(c.converted, c.failed, c.stopped), c.text);
}

TEST(RunSummary, SaysWhatBecameOfAStoppedFilesOutput) {
  const struct {
    bool removed, existed;
    const char* text;
  } cases[] = {{true, false, "partial output removed: /v/a_(new).mp4"},
               {false, false, "partial output kept: /v/a_(new).mp4"},
               {false, true, "partial output kept (the file existed before the run): /v/a_(new).mp4"}};
  for (const auto& c : cases) EXPECT_EQ(StoppedOutputText("/v/a_(new).mp4", c.removed, c.existed), c.text);
}

TEST(RunParallelFiles, TheWishClampedToTheCoresAndTheFiles) {
  const struct {
    int wanted, cores, tasks, files;
  } cases[] = {{1, 8, 5, 1}, {2, 8, 5, 2}, {4, 2, 5, 2}, {4, 8, 3, 3}, {0, 8, 5, 1},
               {-3, 8, 5, 1}, {2, 0, 5, 1}, {3, 4, 0, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(ParallelFiles(c.wanted, c.cores, c.tasks), c.files) << c.wanted << " " << c.cores << " " << c.tasks;
}

TEST(RunCodecThreads, OneFileLetsTheCodecsChooseSeveralShareTheCores) {
  const struct {
    bool allCores;
    int files, cores, threads;
  } cases[] = {{true, 1, 2, 0}, {true, 1, 8, 0}, {true, 2, 2, 1},  {true, 2, 8, 4}, {true, 3, 8, 2},
               {true, 4, 2, 1}, {true, 2, 0, 1}, {false, 1, 8, 1}, {false, 4, 8, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(CodecThreadsPerFile(c.allCores, c.files, c.cores), c.threads)
        << c.allCores << " " << c.files << " " << c.cores;
}

TEST(RunEstimateShare, MediaDoneOverTheMediaOfAllFilesWithEndedFilesCountingWhole) {
  TRunEstimate run;
  run.Begin({10 * kSecond, 30 * kSecond, 0});
  EXPECT_EQ(run.TotalMedia(), 40 * kSecond);
  run.SetTaskDone(0, 5 * kSecond);
  run.SetTaskDone(1, 5 * kSecond);
  EXPECT_EQ(run.DoneMedia(), 10 * kSecond);
  EXPECT_EQ(run.Percent(), 25);
  // A file reporting past its length counts its length only.
  run.SetTaskDone(0, 12 * kSecond);
  EXPECT_EQ(run.DoneMedia(), 15 * kSecond);
  // A failed file (stopped at 2 s of 30) counts as done.
  run.SetTaskDone(1, 2 * kSecond);
  run.FinishTask(1);
  EXPECT_EQ(run.DoneMedia(), 40 * kSecond);
  EXPECT_EQ(run.Percent(), 100);
  // The third file's length becomes known when it starts.
  run.SetTaskTotal(2, 60 * kSecond);
  run.SetTaskDone(2, 6 * kSecond);
  EXPECT_EQ(run.TotalMedia(), 100 * kSecond);
  EXPECT_EQ(run.DoneMedia(), 46 * kSecond);
  EXPECT_EQ(run.Percent(), 46);
  // Reports after the end change nothing; unknown indexes are ignored.
  run.FinishTask(2);
  run.SetTaskDone(2, 1 * kSecond);
  run.SetTaskDone(7, 1 * kSecond);
  run.FinishTask(-1);
  EXPECT_EQ(run.Percent(), 100);
}

TEST(RunEstimateShare, NoKnownLengthGivesZero) {
  TRunEstimate run;
  run.Begin({0, -5});
  run.SetTaskDone(0, 3 * kSecond);
  EXPECT_EQ(run.Fraction(), 0.0);
  run.Tick(10);
  EXPECT_LT(run.SecondsLeft(), 0);
}

TEST(RunEstimateTime, SpeedAndTimeLeftAppearOnlyAfterTheFirstSecondsAndShare) {
  // 100 s of media converted at twice real time: after t wall seconds 2t are done.
  const struct {
    double wall;
    double mediaDone;
    double speed;  // -1: not shown
    double left;   // -1: not shown
  } cases[] = {
      {0.5, 1, -1, -1},    // too early for anything
      {1.5, 3, 2, -1},     // speed shows, 3 % done but before the settling time
      {3.0, 6, 2, 47},     // (100 - 6) / 2
  };
  for (const auto& c : cases) {
    TRunEstimate run;
    run.Begin({100 * kSecond});
    run.SetTaskDone(0, static_cast<int64_t>(c.mediaDone * kSecond));
    run.Tick(c.wall);
    EXPECT_NEAR(run.Speed(), c.speed, 1e-9) << c.wall;
    EXPECT_NEAR(run.SecondsLeft(), c.left, 1e-9) << c.wall;
  }
  // A slow start: 3 s have passed but less than 2 % is done.
  TRunEstimate slow;
  slow.Begin({1000 * kSecond});
  slow.SetTaskDone(0, 10 * kSecond);
  slow.Tick(4);
  EXPECT_LT(slow.SecondsLeft(), 0);
  slow.SetTaskDone(0, 25 * kSecond);
  slow.Tick(8);
  EXPECT_NEAR(slow.SecondsLeft(), 8.0 * 975 / 25, 1e-9);
}

TEST(RunEstimateTime, ASteadyPaceCountsDownWithTheClock) {
  TRunEstimate run;
  run.Begin({100 * kSecond});
  for (double wall = 3; wall <= 40; wall += 0.5) {
    run.SetTaskDone(0, static_cast<int64_t>(wall * 2 * kSecond));
    run.Tick(wall);
    EXPECT_NEAR(run.SecondsLeft(), 50 - wall, 1e-6) << wall;
  }
}

TEST(RunEstimateTime, APaceChangeMovesTheTimeLeftGradually) {
  TRunEstimate run;
  run.Begin({200 * kSecond});
  double media = 0;
  for (double wall = 0.5; wall <= 10; wall += 0.5) {
    media += 1.0;  // 2x
    run.SetTaskDone(0, static_cast<int64_t>(media * kSecond));
    run.Tick(wall);
  }
  const double before = run.SecondsLeft();
  EXPECT_NEAR(before, 90, 1e-6);  // 180 s of media left at 2x
  // A burst: 40 s of media in half a second (an easy part of the file).
  media += 40;
  run.SetTaskDone(0, static_cast<int64_t>(media * kSecond));
  run.Tick(10.5);
  const double raw = 10.5 * (200 - media) / media;  // what the pace alone says: about 23 s
  const double after = run.SecondsLeft();
  EXPECT_LT(after, before);
  // Moved a tenth of the way (half a second over five), not all the way to the raw figure.
  EXPECT_NEAR(after, (before - 0.5) + (raw - (before - 0.5)) * 0.1, 1e-6);
  EXPECT_GT(after, raw + 50);
  // Done: nothing left.
  run.FinishTask(0);
  run.Tick(11);
  EXPECT_EQ(run.SecondsLeft(), 0);
  EXPECT_EQ(run.Percent(), 100);
}

}  // namespace

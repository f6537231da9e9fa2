/*
 * Formats a run's clock, speed and summary texts, picks how many files and codec threads a run
 * uses, and keeps TRunEstimate, which tracks each file's media length and progress to give the
 * done fraction, the speed and a smoothed time left. Begin must come first: it sizes the task list
 * that SetTaskTotal, SetTaskDone and FinishTask index, and they ignore any index outside it. The
 * caller then reports progress per file and calls Tick with the run's wall time. Tick reads
 * DoneMedia and TotalMedia and stores the speed and time left that the getters return.
 */
#include "RunEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvex {

std::string RunClockText(double seconds) {
  const int64_t whole = seconds > 0 ? static_cast<int64_t>(std::floor(seconds)) : 0;
  // Example: 3725 s gives h 1, m 62 % 60 = 2, s 5, so "1:02:05"; 65 s gives "1:05".
  const int64_t h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
  char text[32];
  if (h > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  return text;
}

std::string SpeedText(double speed) {
  if (speed < 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", speed);
  return text;
}

std::string RunSummaryText(int converted, int failed, int stopped) {
  std::string text = std::to_string(converted) + (converted == 1 ? " file converted" : " files converted");
  if (failed > 0) text += ", " + std::to_string(failed) + " failed";
  if (stopped > 0) text += ", " + std::to_string(stopped) + " stopped";
  return text;
}

std::string StoppedOutputText(const std::string& output, bool removed, bool existedBefore) {
  if (removed) return "partial output removed: " + output;
  return std::string(existedBefore ? "partial output kept (the file existed before the run): " : "partial output kept: ") +
         output;
}

int ParallelFiles(int wanted, int cores, int tasks) {
  // Example: 4 wanted on 8 cores with 2 tasks gives 2; the outer max keeps the result at 1 even
  // when wanted or tasks is 0.
  return std::max(1, std::min({wanted, std::max(cores, 1), tasks}));
}

int CodecThreadsPerFile(bool allCores, int files, int cores) {
  if (!allCores) return 1;
  // 0 lets the codecs pick their own counts; with 8 cores and 3 files each codec gets 8 / 3 = 2
  // threads.
  if (files <= 1) return 0;
  return std::max(1, cores / files);
}

void TRunEstimate::Begin(const std::vector<int64_t>& taskTotals) {
  tasks_.assign(taskTotals.size(), TTask{});
  // Negative guesses become 0, so an unknown length adds nothing to the total until SetTaskTotal
  // reports it.
  for (size_t i = 0; i < taskTotals.size(); ++i) tasks_[i].total = std::max<int64_t>(taskTotals[i], 0);
  wall_ = 0;
  speed_ = -1;
  left_ = -1;
  leftAt_ = 0;
}

void TRunEstimate::SetTaskTotal(int task, int64_t total) {
  // A zero or negative length is ignored, so the earlier guess stays.
  if (task < 0 || task >= static_cast<int>(tasks_.size()) || total <= 0) return;
  tasks_[static_cast<size_t>(task)].total = total;
}

void TRunEstimate::SetTaskDone(int task, int64_t done) {
  if (task < 0 || task >= static_cast<int>(tasks_.size())) return;
  TTask& t = tasks_[static_cast<size_t>(task)];
  // Reports after FinishTask are dropped; DoneMedia counts a finished file's full length anyway.
  if (!t.finished) t.done = std::max<int64_t>(done, 0);
}

void TRunEstimate::FinishTask(int task) {
  if (task < 0 || task >= static_cast<int>(tasks_.size())) return;
  tasks_[static_cast<size_t>(task)].finished = true;
}

int64_t TRunEstimate::TotalMedia() const {
  int64_t total = 0;
  for (const TTask& t : tasks_) total += t.total;
  return total;
}

int64_t TRunEstimate::DoneMedia() const {
  int64_t done = 0;
  // A file counts at most its length; a finished one counts all of it, whatever it reported.
  for (const TTask& t : tasks_) done += t.finished ? t.total : std::min(t.done, t.total);
  return done;
}

double TRunEstimate::Fraction() const {
  const int64_t total = TotalMedia();
  // Example: 30 s done of 120 s total gives 0.25.
  return total > 0 ? std::clamp(static_cast<double>(DoneMedia()) / static_cast<double>(total), 0.0, 1.0) : 0.0;
}

// The 1e-9 lifts a product such as 28.999999999999996, which division can leave just under a whole
// percent.
int TRunEstimate::Percent() const { return static_cast<int>(std::floor(Fraction() * 100.0 + 1e-9)); }

void TRunEstimate::Tick(double wallSeconds) {
  wall_ = std::max(wallSeconds, 0.0);
  // Microseconds become seconds, so the speed is media seconds per wall second.
  const double done = static_cast<double>(DoneMedia()) / 1e6;
  const double total = static_cast<double>(TotalMedia()) / 1e6;
  // Example: 20 s of media done after 8 s of wall time gives 2.5.
  speed_ = wall_ >= kSpeedSeconds && done > 0 ? done / wall_ : -1;

  const double fraction = Fraction();
  // Past this test total > 0 and fraction >= 0.02, so done is positive and the division below
  // cannot be by zero.
  if (total <= 0 || wall_ < kSettleSeconds || fraction < kSettleFraction) {
    left_ = -1;
    return;
  }
  if (fraction >= 1.0) {
    left_ = 0;
    leftAt_ = wall_;
    return;
  }
  // The pace so far carried over the media still to do.
  const double raw = wall_ * (total - done) / done;
  // The first figure is taken whole; e.g. 10 s of wall time with 20 of 100 media seconds done
  // gives 10 × 80 / 20 = 40.
  if (left_ < 0) {
    left_ = raw;
  } else {
    // The last figure counts down with the clock and moves toward the new one a little at a time.
    const double step = wall_ - leftAt_;
    const double counted = std::max(left_ - step, 0.0);
    // Example: a figure of 40 set 1 s ago counts down to 39; a new raw 34 with weight 1 / 5 gives
    // 39 + (34 − 39) × 0.2 = 38. After a gap of 5 s or more, the raw figure is taken whole.
    const double weight = std::clamp(step / kSmoothingSeconds, 0.0, 1.0);
    left_ = counted + (raw - counted) * weight;
  }
  // leftAt_ moves only when a figure is set, so the next Tick counts down from this moment. An
  // unsettled Tick resets left_ to -1, so the next settled Tick starts again from the raw figure.
  leftAt_ = wall_;
}

}  // namespace tarvex

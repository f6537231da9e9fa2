// The arithmetic of a conversion run's progress: how much media time of all its files is done,
// how fast the run goes against the wall clock, and how long it still needs. The progress window
// shows these figures; they live here, without Qt, so that tests can feed them synthetic times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

// A clock text of whole seconds: "0:05", "12:34", "1:02:03" (hours only when there are some).
// Negative times read "0:00".
std::string RunClockText(double seconds);
// The speed against real time with one decimal: "2.5x" (empty for a negative speed).
std::string SpeedText(double speed);
// The end-of-run line: "3 files converted, 1 failed", "1 file converted, 2 stopped".
std::string RunSummaryText(int converted, int failed, int stopped);
// What a stop did to one file's output: "partial output removed: OUT", "partial output kept: OUT",
// or, for a name that existed before the run (never removed), "partial output kept (the file
// existed before the run): OUT".
std::string StoppedOutputText(const std::string& output, bool removed, bool existedBefore);
// How many files a run converts at once: the wish clamped to 1 .. cores and to the files there are.
int ParallelFiles(int wanted, int cores, int tasks);
// Codec threads of each file when `files` convert at once on `cores` cores. With every core
// wanted, a lone file lets the codecs choose their own counts (0); several files share the cores,
// each codec getting the file's share (at least one thread): threads beyond it only add the cost
// of handing work between them. Without every core, one thread per codec.
int CodecThreadsPerFile(bool allCores, int files, int cores);

class TRunEstimate {
 public:
  // Nothing is estimated before this much wall time has passed and this share of the media is done:
  // the first moments of a run (opening files, filling encoders) say little about its pace.
  static constexpr double kSettleSeconds = 3.0;
  static constexpr double kSettleFraction = 0.02;
  // The time left follows a new figure over about this many wall seconds, so it does not jump.
  static constexpr double kSmoothingSeconds = 5.0;
  // The speed is shown once this much wall time has passed.
  static constexpr double kSpeedSeconds = 1.0;

  // A run of `tasks` files; each file's media length in microseconds (0 or less: not known yet).
  void Begin(const std::vector<int64_t>& taskTotals);
  // The file's own length once its conversion reports it (replaces the guess given to Begin).
  void SetTaskTotal(int task, int64_t total);
  // Media time of the file converted so far (microseconds).
  void SetTaskDone(int task, int64_t done);
  // The file ended (converted or failed): all of it counts as done.
  void FinishTask(int task);
  // Wall time the run has worked so far (seconds, paused time left out); updates speed and time left.
  void Tick(double wallSeconds);

  int64_t TotalMedia() const;
  int64_t DoneMedia() const;
  // Done over total, 0 .. 1 (0 when no length is known).
  double Fraction() const;
  int Percent() const;
  double WallSeconds() const { return wall_; }
  // Media seconds done per wall second; negative while not known.
  double Speed() const { return speed_; }
  // Wall seconds still needed; negative while not known.
  double SecondsLeft() const { return left_; }

 private:
  struct TTask {
    int64_t total = 0;
    int64_t done = 0;
    bool finished = false;
  };
  std::vector<TTask> tasks_;
  double wall_ = 0;
  double speed_ = -1;
  double left_ = -1;
  double leftAt_ = 0;  // wall time of left_
};

}  // namespace tarvex

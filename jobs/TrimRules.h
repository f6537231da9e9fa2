// The arithmetic of the trim editor, kept apart from its widgets so that tests can call it
// directly: rounding, the range a record holds, where the markers of the range bar sit, what a
// press, release or drag on the bar does, and what Ok stores in the job record.
#pragma once

#include <cstdint>

namespace tarvex::trim {

// v rounded to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t RoundHalfEven(double v);

// Whole seconds of a duration in microseconds, rounded (halves to even).
int64_t SecondsOfDuration(int64_t durationUs);

// The range in whole seconds a job record holds: the start from TrimStart (0 when negative), the
// end from TrimStart + TrimLength, or the whole file when TrimLength is 0 ("to the end").
struct TRange {
  int64_t StartSec = 0;
  int64_t EndSec = 0;
  bool operator==(const TRange&) const = default;
};
TRange RangeFromRecord(int64_t trimStartUs, int64_t trimLengthUs, int64_t durationSec);

// Marker x on the bar for a time: seconds / duration x usable width, rounded; 0 without a
// duration.
int MarkerX(int64_t seconds, int64_t durationSec, int usableWidth);
// Half a marker picture's width, rounded.
int HalfWidth(int markerWidth);

// Which kind of mouse action reaches the range bar.
enum class TBarAction { Press, Release, Drag };
// Which marker an action moved.
enum class TMarker { None, Start, End };

// The range bar's state: the file's duration, the bar's geometry, the marker positions and the
// range they stand for.
struct TRangeBar {
  int64_t DurationUs = 0;
  int UsableWidth = 0;  // bar width minus the end marker's width
  int Half = 0;         // half the marker picture's width, rounded
  int MarkerLeftX = 0;
  int MarkerRightX = 0;
  int64_t StartSec = 0;
  int64_t EndSec = 0;

  // The x between the two markers that decides which one a press moves.
  int Mid() const { return MarkerLeftX + (MarkerRightX - MarkerLeftX) / 2; }
  // Seconds under a marker at x: x / usable width x duration, rounded, never negative.
  int64_t SecondsAt(int x) const;
};

// Shortest range, in seconds, a drag still moves a marker from; presses and releases have no
// such limit.
inline constexpr int64_t kMinDragRangeSec = 2;

// Applies a left-button action at x (pointer position on the bar) and returns the marker it
// moved. Presses and releases act on 0 < x <= usable width, drags up to usable width + half.
// x up to Mid() moves the start marker (to 0 when x < half, else to x - half), beyond it the end
// marker (to x - half). A drag moves nothing while the range is shorter than kMinDragRangeSec.
TMarker ApplyBarAction(TRangeBar& bar, TBarAction action, int x);

// What Ok does with the chosen range.
struct TOkResult {
  enum TKind {
    okStore,               // store TrimStart / TrimLength, the row shows LengthSec
    okNoDuration,          // the file has no length: store 0 / 0 (no trim)
    okEndNotAfterStart,    // refused: the end is not after the start
    okEndPastFile,         // refused: the end lies past the end of the file
  };
  TKind Kind = okStore;
  int64_t TrimStartUs = 0;
  int64_t TrimLengthUs = 0;  // 0: up to the end of the file
  int64_t LengthSec = 0;
  bool operator==(const TOkResult&) const = default;
};
// A range covering the whole file stores 0 / 0; otherwise the start (0 when it is 0) and the
// length in microseconds. A refused range stores nothing: a zero or negative length must never
// reach the record, where TrimLength 0 means "to the end".
TOkResult OkResult(int64_t startSec, int64_t endSec, int64_t durationSec);

}  // namespace tarvex::trim

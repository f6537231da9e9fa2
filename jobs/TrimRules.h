// The arithmetic of the trim editor, kept apart from its widgets so that tests can call it
// directly: rounding, the time texts the start and end boxes show and take, the range a record
// holds, where the markers of the range bar sit, what a press, release or drag on the bar does,
// and what Ok stores in the job record. The editor works in milliseconds; the record keeps
// microseconds, so every millisecond the user chose reaches the conversion unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::trim {

inline constexpr int64_t kMicrosecondsPerMillisecond = 1000;

// v rounded to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t RoundHalfEven(double v);

// Whole seconds of a duration in microseconds, rounded (halves to even).
int64_t SecondsOfDuration(int64_t durationUs);
// Milliseconds of a duration in microseconds, rounded up: the end box reaches the file's very end
// (125.4003 s gives 125401), so "to the end" never cuts anything off. 0 when not positive.
int64_t MillisecondsOfDuration(int64_t durationUs);
// Microseconds to the nearest millisecond (halves up; negative counts as 0).
int64_t MillisecondsOf(int64_t microseconds);

// "h:mm:ss.mmm" with the hours without leading zeros; negative counts as 0 (3725123 gives
// "1:02:05.123").
std::string TimeTextMs(int64_t milliseconds);

// A typed time in milliseconds, or nothing when the text is no time. Accepted, with blanks
// around it: "h:mm:ss.mmm", "m:ss.mmm", "ss.mmm" and plain seconds, each with or without a
// fraction (any number of digits, rounded to the millisecond, halves up); "," may stand for "."
// as the decimal mark. The first field may be as large as it likes ("90:00" is 90 minutes), the
// fields after it have two digits below 60. Signs, empty fields, letters and more than three
// fields are refused.
std::optional<int64_t> ParseTimeMs(std::string_view text);

// What a time typed into the start or end box becomes.
struct TTypedTime {
  enum TKind {
    ttTaken,    // taken as typed
    ttClamped,  // taken, moved into 0 ... the file's length
    ttInvalid,  // no time: the box goes back to its value
  };
  TKind Kind = ttInvalid;
  int64_t Ms = 0;
  bool operator==(const TTypedTime&) const = default;
};
// The typed text against a file of durationMs milliseconds (0 or less: no length known, every
// time clamps to 0).
TTypedTime TypedTime(std::string_view text, int64_t durationMs);

// The range in milliseconds a job record holds: the start from TrimStart (0 when negative), the
// end from TrimStart + TrimLength, or the file's end when TrimLength is 0 ("to the end").
struct TRange {
  int64_t StartMs = 0;
  int64_t EndMs = 0;
  bool operator==(const TRange&) const = default;
};
TRange RangeFromRecord(int64_t trimStartUs, int64_t trimLengthUs, int64_t durationMs);

// Marker x on the bar for a time: milliseconds / duration x usable width, rounded (halves to
// even); 0 without a duration.
int MarkerX(int64_t milliseconds, int64_t durationMs, int usableWidth);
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
  int64_t StartMs = 0;
  int64_t EndMs = 0;

  int64_t DurationMs() const { return MillisecondsOfDuration(DurationUs); }
  // The x between the two markers that decides which one a press moves.
  int Mid() const { return MarkerLeftX + (MarkerRightX - MarkerLeftX) / 2; }
  // Milliseconds under a marker at x: x / usable width x duration, rounded, never negative; the
  // end of the usable width is the file's end exactly.
  int64_t MsAt(int x) const;
};

// Shortest range, in milliseconds, a drag still moves a marker from; presses and releases have
// no such limit.
inline constexpr int64_t kMinDragRangeMs = 2000;

// Applies a left-button action at x (pointer position on the bar) and returns the marker it
// moved. Presses and releases act on 0 < x <= usable width, drags up to usable width + half.
// x up to Mid() moves the start marker (to 0 when x < half, else to x - half), beyond it the end
// marker (to x - half). A drag moves nothing while the range is shorter than kMinDragRangeMs.
TMarker ApplyBarAction(TRangeBar& bar, TBarAction action, int x);

// Puts a marker at a time (typed, or the player's position), kept inside 0 ... the file's
// length, and its picture where that time lies on the bar.
void PlaceMarker(TRangeBar& bar, TMarker marker, int64_t milliseconds);

// What Ok does with the chosen range.
struct TOkResult {
  enum TKind {
    okStore,               // store TrimStart / TrimLength, the row shows LengthMs
    okNoDuration,          // the file has no length: store 0 / 0 (no trim)
    okEndNotAfterStart,    // refused: the end is not after the start
    okEndPastFile,         // refused: the end lies past the end of the file
  };
  TKind Kind = okStore;
  int64_t TrimStartUs = 0;
  int64_t TrimLengthUs = 0;  // 0: up to the end of the file
  int64_t LengthMs = 0;
  bool operator==(const TOkResult&) const = default;
};
// An end at the file's end (durationMs) stores an open end, TrimLength 0, so the conversion reads
// up to the last sample whatever the rounding of the length; a range covering the whole file
// stores 0 / 0. Otherwise the start and the length, both exact to the millisecond. A refused
// range stores nothing: a zero or negative length must never reach the record, where TrimLength
// 0 means "to the end".
TOkResult OkResult(int64_t startMs, int64_t endMs, int64_t durationMs);

}  // namespace tarvex::trim

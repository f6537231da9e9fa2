#include "TrimRules.h"

#include <cmath>

namespace tarvex::trim {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

int64_t RoundHalfEven(double v) {
  // By hand rather than with nearbyint: the result must not depend on the floating-point
  // rounding mode a library may have left behind.
  const double floor = std::floor(v);
  const double fraction = v - floor;
  int64_t result = static_cast<int64_t>(floor);
  if (fraction > 0.5 || (fraction == 0.5 && (result % 2 != 0))) ++result;
  return result;
}

int64_t SecondsOfDuration(int64_t durationUs) {
  return RoundHalfEven(static_cast<double>(durationUs) / kMicrosecondsPerSecond);
}

TRange RangeFromRecord(int64_t trimStartUs, int64_t trimLengthUs, int64_t durationSec) {
  TRange range;
  range.StartSec = trimStartUs >= 0 ? trimStartUs / kMicrosecondsPerSecond : 0;
  range.EndSec = trimLengthUs <= 0 ? durationSec : (trimStartUs + trimLengthUs) / kMicrosecondsPerSecond;
  return range;
}

int MarkerX(int64_t seconds, int64_t durationSec, int usableWidth) {
  if (durationSec <= 0) return 0;
  return static_cast<int>(RoundHalfEven(static_cast<double>(seconds) / static_cast<double>(durationSec) * usableWidth));
}

int HalfWidth(int markerWidth) { return static_cast<int>(RoundHalfEven(markerWidth / 2.0)); }

int64_t TRangeBar::SecondsAt(int x) const {
  if (UsableWidth <= 0 || x <= 0) return 0;
  // Both markers map through the usable width, the same scale MarkerX places them with, so a
  // range survives the trip through the record unchanged.
  return RoundHalfEven(static_cast<double>(x) / UsableWidth * static_cast<double>(DurationUs) /
                       kMicrosecondsPerSecond);
}

TMarker ApplyBarAction(TRangeBar& bar, TBarAction action, int x) {
  const int limit = action == TBarAction::Drag ? bar.UsableWidth + bar.Half : bar.UsableWidth;
  if (x <= 0 || x > limit) return TMarker::None;
  if (action == TBarAction::Drag && bar.EndSec - bar.StartSec < kMinDragRangeSec) return TMarker::None;
  if (x <= bar.Mid()) {
    if (x < bar.Half) {
      bar.MarkerLeftX = 0;
      bar.StartSec = 0;
    } else {
      bar.MarkerLeftX = x - bar.Half;
      bar.StartSec = bar.SecondsAt(x - bar.Half);
    }
    return TMarker::Start;
  }
  bar.MarkerRightX = x - bar.Half;
  bar.EndSec = bar.SecondsAt(x - bar.Half);
  return TMarker::End;
}

TOkResult OkResult(int64_t startSec, int64_t endSec, int64_t durationSec) {
  TOkResult result;
  if (durationSec <= 0) {
    result.Kind = TOkResult::okNoDuration;
    return result;
  }
  if (startSec < 0 || endSec <= startSec) {
    result.Kind = TOkResult::okEndNotAfterStart;
    return result;
  }
  if (endSec > durationSec) {
    result.Kind = TOkResult::okEndPastFile;
    return result;
  }
  result.LengthSec = endSec - startSec;
  if (result.LengthSec >= durationSec) return result;  // the whole file: no trim
  result.TrimStartUs = startSec > 0 ? startSec * kMicrosecondsPerSecond : 0;
  result.TrimLengthUs = result.LengthSec * kMicrosecondsPerSecond;
  return result;
}

}  // namespace tarvex::trim

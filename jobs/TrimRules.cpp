#include "TrimRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace tarvex::trim {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kMillisecondsPerSecond = 1000;
// More digits than this in the first field of a typed time is no time anyone means (and would
// overflow the arithmetic).
constexpr size_t kMaxLeadingDigits = 9;

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t DigitsValue(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Milliseconds of the digits after the decimal mark, rounded to the millisecond (halves up).
int64_t FractionMs(std::string_view digits) {
  int64_t ms = 0;
  for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
  if (digits.size() > 3 && digits[3] >= '5') ++ms;
  return ms;
}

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

int64_t MillisecondsOfDuration(int64_t durationUs) {
  if (durationUs <= 0) return 0;
  return (durationUs + kMicrosecondsPerMillisecond - 1) / kMicrosecondsPerMillisecond;
}

int64_t MillisecondsOf(int64_t microseconds) {
  if (microseconds <= 0) return 0;
  return (microseconds + kMicrosecondsPerMillisecond / 2) / kMicrosecondsPerMillisecond;
}

std::string TimeTextMs(int64_t milliseconds) {
  const int64_t ms = std::max<int64_t>(milliseconds, 0);
  const int64_t seconds = ms / kMillisecondsPerSecond;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                static_cast<int>(ms % kMillisecondsPerSecond));
  return text;
}

std::optional<int64_t> ParseTimeMs(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  std::vector<std::string_view> fields;
  for (;;) {
    const size_t colon = text.find(':');
    fields.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (fields.size() > 3) return std::nullopt;

  // The last field may carry the fraction.
  std::string_view last = fields.back();
  std::string_view fraction;
  const size_t mark = last.find_first_of(".,");
  if (mark != std::string_view::npos) {
    fraction = last.substr(mark + 1);
    last = last.substr(0, mark);
    if (!AllDigits(fraction)) return std::nullopt;
  }
  fields.back() = last;

  int64_t seconds = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (!AllDigits(field)) return std::nullopt;
    // "5." is five seconds and ".5" half a second; no other field goes without digits (".", ":30").
    if (field.empty() && (fields.size() > 1 || fraction.empty())) return std::nullopt;
    if (i == 0) {
      if (field.size() > kMaxLeadingDigits) return std::nullopt;
    } else {
      // Minutes and seconds after a larger unit: two digits, below 60.
      if (field.size() != 2) return std::nullopt;
    }
    const int64_t value = DigitsValue(field);
    if (i > 0 && value >= 60) return std::nullopt;
    seconds = seconds * 60 + value;
  }
  return seconds * kMillisecondsPerSecond + FractionMs(fraction);
}

TTypedTime TypedTime(std::string_view text, int64_t durationMs) {
  const std::optional<int64_t> ms = ParseTimeMs(text);
  if (!ms) return {};
  const int64_t limit = std::max<int64_t>(durationMs, 0);
  if (*ms > limit) return {TTypedTime::ttClamped, limit};
  return {TTypedTime::ttTaken, *ms};
}

TRange RangeFromRecord(int64_t trimStartUs, int64_t trimLengthUs, int64_t durationMs) {
  TRange range;
  range.StartMs = MillisecondsOf(trimStartUs);
  range.EndMs = trimLengthUs <= 0 ? durationMs : MillisecondsOf(trimStartUs + trimLengthUs);
  return range;
}

int MarkerX(int64_t milliseconds, int64_t durationMs, int usableWidth) {
  if (durationMs <= 0) return 0;
  return static_cast<int>(
      RoundHalfEven(static_cast<double>(milliseconds) / static_cast<double>(durationMs) * usableWidth));
}

int HalfWidth(int markerWidth) { return static_cast<int>(RoundHalfEven(markerWidth / 2.0)); }

int64_t TRangeBar::MsAt(int x) const {
  if (UsableWidth <= 0 || x <= 0) return 0;
  // The end of the bar is the end of the file to the last millisecond, whatever the rounding.
  if (x >= UsableWidth) return DurationMs();
  // Both markers map through the usable width, the same scale MarkerX places them with, so a
  // range survives the trip through the record unchanged.
  return RoundHalfEven(static_cast<double>(x) / UsableWidth * static_cast<double>(DurationUs) /
                       kMicrosecondsPerMillisecond);
}

TMarker ApplyBarAction(TRangeBar& bar, TBarAction action, int x) {
  const int limit = action == TBarAction::Drag ? bar.UsableWidth + bar.Half : bar.UsableWidth;
  if (x <= 0 || x > limit) return TMarker::None;
  if (action == TBarAction::Drag && bar.EndMs - bar.StartMs < kMinDragRangeMs) return TMarker::None;
  if (x <= bar.Mid()) {
    if (x < bar.Half) {
      bar.MarkerLeftX = 0;
      bar.StartMs = 0;
    } else {
      bar.MarkerLeftX = x - bar.Half;
      bar.StartMs = bar.MsAt(x - bar.Half);
    }
    return TMarker::Start;
  }
  bar.MarkerRightX = x - bar.Half;
  bar.EndMs = bar.MsAt(x - bar.Half);
  return TMarker::End;
}

void PlaceMarker(TRangeBar& bar, TMarker marker, int64_t milliseconds) {
  const int64_t durationMs = bar.DurationMs();
  const int64_t ms = std::clamp<int64_t>(milliseconds, 0, durationMs);
  const int x = MarkerX(ms, durationMs, bar.UsableWidth);
  if (marker == TMarker::Start) {
    bar.StartMs = ms;
    bar.MarkerLeftX = x;
  } else if (marker == TMarker::End) {
    bar.EndMs = ms;
    bar.MarkerRightX = x;
  }
}

TOkResult OkResult(int64_t startMs, int64_t endMs, int64_t durationMs) {
  TOkResult result;
  if (durationMs <= 0) {
    result.Kind = TOkResult::okNoDuration;
    return result;
  }
  if (startMs < 0 || endMs <= startMs) {
    result.Kind = TOkResult::okEndNotAfterStart;
    return result;
  }
  if (endMs > durationMs) {
    result.Kind = TOkResult::okEndPastFile;
    return result;
  }
  result.LengthMs = endMs - startMs;
  result.TrimStartUs = startMs * kMicrosecondsPerMillisecond;
  // Up to the file's end: an open end (and with the start at 0, no trim at all).
  if (endMs < durationMs) result.TrimLengthUs = result.LengthMs * kMicrosecondsPerMillisecond;
  return result;
}

}  // namespace tarvex::trim

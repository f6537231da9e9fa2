/*
 * Builds the kept window of an input's timeline from its start point, the output's origin and the
 * recording time, and cuts an audio buffer to that window in whole samples, rounded to the nearest
 * sample.
 */
#include "TrimWindow.h"

#include <algorithm>

namespace tarvex {

namespace {

// Whole samples from `from` to `to` (microseconds) at `rate`, rounded to the nearest sample.
int64_t SamplesBetween(int64_t from, int64_t to, int rate) {
  // The 128-bit product keeps microseconds times rate from overflowing; from 0 to 1500 µs at 48000
  // Hz gives (72000000 + 500000) / 1000000 = 72 samples, with halves rounded away from zero.
  const __int128 numerator = static_cast<__int128>(to - from) * rate;
  const __int128 half = 500000;
  return static_cast<int64_t>(numerator >= 0 ? (numerator + half) / 1000000
                                             : -((-numerator + half) / 1000000));
}

}  // namespace

TTrimWindow MakeTrimWindow(int64_t inputStart, int64_t outputStart, int64_t recordingTime) {
  TTrimWindow window;
  if (inputStart != INT64_MIN)
    window.begin = std::max(inputStart, outputStart);
  else if (outputStart != 0)
    window.begin = outputStart;
  if (recordingTime != INT64_MAX) {
    // With no start point, the recording time counts from the output's origin; a sum past
    // INT64_MAX leaves the window open-ended.
    const int64_t origin = window.begin == INT64_MIN ? outputStart : window.begin;
    window.end = recordingTime > INT64_MAX - origin ? INT64_MAX : origin + recordingTime;
  }
  return window;
}

TAudioCut CutAudioToWindow(const TTrimWindow& window, int64_t pts, int samples, int rate) {
  TAudioCut cut;
  if (samples <= 0 || rate <= 0) return cut;
  int64_t first = 0, last = samples;  // kept range [first, last)
  if (window.begin != INT64_MIN && pts < window.begin)
    first = std::min<int64_t>(samples, SamplesBetween(pts, window.begin, rate));
  if (window.end != INT64_MAX) last = std::clamp<int64_t>(SamplesBetween(pts, window.end, rate), 0, samples);
  cut.skip = static_cast<int>(first);
  cut.keep = static_cast<int>(std::max<int64_t>(0, last - first));
  return cut;
}

}  // namespace tarvex

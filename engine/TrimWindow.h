// The part of an input's timeline that a conversion keeps: decoded pictures and sounds before
// its begin or at and after its end never reach an encoder. Times are microseconds on the
// input's corrected timeline (after the file's timestamp offset).
#pragma once

#include <cstdint>

namespace tarvex {

struct TTrimWindow {
  int64_t begin = INT64_MIN;  // first kept instant
  int64_t end = INT64_MAX;    // first instant no longer kept

  bool Bounded() const { return begin != INT64_MIN || end != INT64_MAX; }
  bool Contains(int64_t t) const { return t >= begin && t < end; }
};

// inputStart: where the input's start point lies on its corrected timeline, or INT64_MIN
// when no start point was asked for; outputStart: the output's time origin (0 unless the
// output starts later); recordingTime: the output's length, INT64_MAX for no limit.
// The recording time counts from the later of the two starts.
TTrimWindow MakeTrimWindow(int64_t inputStart, int64_t outputStart, int64_t recordingTime);

// How much of an audio buffer lies inside the window: drop `skip` samples from its start and
// keep the `keep` samples after them (keep 0: nothing of it is kept).
struct TAudioCut {
  int skip = 0;
  int keep = 0;
};
// pts: the buffer's first sample (microseconds); samples at rate Hz.
TAudioCut CutAudioToWindow(const TTrimWindow& window, int64_t pts, int samples, int rate);

}  // namespace tarvex

// The video sync decision: how many times a decoded picture is written so the output keeps
// its frame rate against the input's clock (duplicating and dropping pictures).
#pragma once

#include <cstdint>

namespace tarvex {

struct TVideoSyncDecision {
  int64_t frames = 1;  // times the picture is written (0: dropped)
  bool move = false;   // the output continues from `position`
  int64_t position = 0;
  bool discontinuity = false;  // the clock jumped too far to fill: written once, nothing moved
};

// syncPosition: the picture's time as an output frame position; position: the next output
// position; method: 0 passes times through, 1 constant rate, 2 variable rate, -1 automatic
// (variable when the container allows it); maxGapFrames: a difference beyond this many
// frames is a jump in the timestamps, not a gap to fill or a surplus to drop.
TVideoSyncDecision DecideVideoSync(double syncPosition, int64_t position, int method, bool variableFps,
                                   double maxGapFrames);

}  // namespace tarvex

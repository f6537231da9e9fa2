/*
 * Decides how often one picture is written from delta, its position minus the next output
 * position, and whether the output position jumps instead.
 */
#include "VideoSync.h"

#include <cmath>

namespace tarvex {

TVideoSyncDecision DecideVideoSync(double syncPosition, int64_t position, int method, bool variableFps,
                                   double maxGapFrames) {
  TVideoSyncDecision decision;
  if (method == 0) {
    decision.move = true;
    decision.position = std::llround(syncPosition);
    return decision;
  }
  const double delta = syncPosition - static_cast<double>(position);
  if (!std::isfinite(delta) || std::fabs(delta) > maxGapFrames) {
    decision.discontinuity = true;
    return decision;
  }
  // Delta -1.5 drops the picture; in variable rate, delta within ±0.6 writes it once; in constant
  // rate, delta 2.6 writes it 3 times.
  if (delta < -1.1) {
    decision.frames = 0;
  } else if (method == 2 || (method == -1 && variableFps)) {
    if (delta <= -0.6)
      decision.frames = 0;
    else if (delta > 0.6) {
      decision.move = true;
      decision.position = std::llround(syncPosition);
    }
  } else if (delta > 1.1) {
    decision.frames = std::llround(delta);
  }
  return decision;
}

}  // namespace tarvex

#include "AudioSync.h"

#include <algorithm>
#include <cmath>

namespace tarvex {

TAudioSyncDecision DecideAudioSync(double delta, int rate, bool startPending, int method,
                                   double driftThreshold, double discontinuityThreshold) {
  TAudioSyncDecision decision;
  if (method == 0 || rate <= 0 || !std::isfinite(delta) || std::fabs(delta) <= 50) return decision;
  if (std::fabs(delta) > discontinuityThreshold * rate) {
    // Filling an hour of silence or dropping an hour of sound repairs nothing: the timestamps
    // are broken, so the output goes on where it is.
    decision.kind = TAudioSyncDecision::kDiscontinuity;
    return decision;
  }
  if (startPending || std::fabs(delta) > driftThreshold * rate) {
    decision.kind = delta < 0 ? TAudioSyncDecision::kDrop : TAudioSyncDecision::kSilence;
    decision.samples = static_cast<int64_t>(std::fabs(delta));
    return decision;
  }
  if (method > 1) {
    decision.kind = TAudioSyncDecision::kCompensate;
    decision.samples = std::clamp<int64_t>(static_cast<int64_t>(delta), -method, method);
  }
  return decision;
}

}  // namespace tarvex

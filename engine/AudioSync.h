// The audio sync decision: how the audio path answers the difference between where the
// input's clock says the next samples belong and where the output has got to.
#pragma once

#include <cstdint>

namespace tarvex {

struct TAudioSyncDecision {
  enum TKind {
    kNone,          // close enough: write the samples as they are
    kDrop,          // drop `samples` samples from the start of the buffer
    kSilence,       // put `samples` samples of silence before the buffer
    kCompensate,    // let the resampler absorb `samples` samples over one second
    kDiscontinuity  // the clock jumped far beyond any gap worth filling: continue from here
  };
  TKind kind = kNone;
  int64_t samples = 0;
};

// delta: samples the output is behind the input's clock (negative: ahead); rate: the output
// rate; startPending: no correction was made yet; method: the sync method (0 none, 1 fill
// and drop, above 1 also the largest compensation per second); driftThreshold: seconds of
// difference before filling or dropping instead of compensating; discontinuityThreshold:
// seconds beyond which a difference is a jump in the timestamps, not a gap to fill.
TAudioSyncDecision DecideAudioSync(double delta, int rate, bool startPending, int method,
                                   double driftThreshold, double discontinuityThreshold);

}  // namespace tarvex

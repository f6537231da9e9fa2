// The pure sync decisions of the engine's media path, on tables of cases: how many times a
// picture is written for a time difference, and how the audio path answers a difference
// between the input's clock and the output's position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AudioSync.h"
#include "VideoSync.h"

namespace {

using namespace tarvex;

// One row of the video table: the arguments handed to DecideVideoSync and the decision expected
// back, namely how many times the picture is written, whether to move, where to, and whether a
// discontinuity is reported.
struct TVideoSyncCase {
  const char* name;
  double sync;
  int64_t position;
  // The rows use -1, 0, 1 and 2. With the same 3.0 lead (13.0 against 10), method 1 expects three
  // writes, while method 2 expects one write and a move to 13.
  int method;
  bool variable;
  int64_t frames;
  bool move;
  int64_t newPosition;
  bool discontinuity;
};

// Each row runs as its own test, named by the lambda after its name field. gtest requires these
// names to be unique and made only of letters, digits and underscores.
class VideoSyncDecisionTest : public ::testing::TestWithParam<TVideoSyncCase> {};

TEST_P(VideoSyncDecisionTest, Decides) {
  const auto& c = GetParam();
  // The last argument is 250 in every row, so the table never varies it.
  const TVideoSyncDecision d = DecideVideoSync(c.sync, c.position, c.method, c.variable, 250);
  EXPECT_EQ(d.frames, c.frames);
  EXPECT_EQ(d.move, c.move);
  // The decision's position is compared only in rows that expect a move; in every other row it
  // goes unchecked.
  if (c.move) EXPECT_EQ(d.position, c.newPosition);
  EXPECT_EQ(d.discontinuity, c.discontinuity);
}

// Method 1 keeps a picture that is 1.0 early (9.0 against 10) but drops one that is 1.5 early
// (8.5). Method -1 on a variable format already drops a picture only 0.7 early (9.3). Method 0
// moves to -3 for -3.4. A jump of 246000 or -5000 from 25 is written once and flagged as a
// discontinuity.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoSyncDecisionTest,
    ::testing::Values(TVideoSyncCase{"OnTime", 10.0, 10, 1, false, 1, false, 0, false},
                      TVideoSyncCase{"LateByThreeDuplicates", 13.0, 10, 1, false, 3, false, 0, false},
                      TVideoSyncCase{"EarlyIsDropped", 8.5, 10, 1, false, 0, false, 0, false},
                      TVideoSyncCase{"SlightlyEarlyIsKept", 9.0, 10, 1, false, 1, false, 0, false},
                      TVideoSyncCase{"VariableRateMovesAhead", 13.0, 10, 2, false, 1, true, 13, false},
                      TVideoSyncCase{"AutomaticOnVariableFormat", 9.3, 10, -1, true, 0, false, 0, false},
                      TVideoSyncCase{"PassThroughTakesTheTime", -3.4, 10, 0, false, 1, true, -3, false},
                      TVideoSyncCase{"HugeJumpWritesOnce", 246000.0, 25, 1, false, 1, false, 0, true},
                      TVideoSyncCase{"HugeJumpBackWritesOnce", -5000.0, 25, 1, false, 1, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the audio table: a clock difference, whether the start is still pending and the
// method, with the kind of answer and the sample count expected back.
struct TAudioSyncCase {
  const char* name;
  double delta;
  bool startPending;
  // Method 1000 on a drift of 2400 expects kCompensate with 1000 samples, the method value itself.
  // Method 1 on the same drift expects kNone.
  int method;
  TAudioSyncDecision::TKind kind;
  int64_t samples;
};

class AudioSyncDecisionTest : public ::testing::TestWithParam<TAudioSyncCase> {};

TEST_P(AudioSyncDecisionTest, Decides) {
  const auto& c = GetParam();
  // The values 48000, 0.1 and 10.0 are the same in every row. The hour and beyond-int deltas are
  // written as multiples of that 48000.
  const TAudioSyncDecision d = DecideAudioSync(c.delta, 48000, c.startPending, c.method, 0.1, 10.0);
  EXPECT_EQ(d.kind, c.kind);
  EXPECT_EQ(d.samples, c.samples);
}

// While the start is pending, 96000 is filled with 96000 samples of silence and -2400 drops 2400.
// After the start, 9600 is filled even under method 1000. 2e6 * 48000 is 9.6e10, past the int
// limit of about 2.1e9, and like 3600 * 48000 it gives kDiscontinuity with 0 samples.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSyncDecisionTest,
    ::testing::Values(
        TAudioSyncCase{"NoMethod", 96000, true, 0, TAudioSyncDecision::kNone, 0},
        TAudioSyncCase{"WithinFifty", 40, true, 1, TAudioSyncDecision::kNone, 0},
        TAudioSyncCase{"LateStartIsFilled", 96000, true, 1, TAudioSyncDecision::kSilence, 96000},
        TAudioSyncCase{"EarlyStartIsDropped", -2400, true, 1, TAudioSyncDecision::kDrop, 2400},
        TAudioSyncCase{"SmallDriftIsCompensated", 2400, false, 1000, TAudioSyncDecision::kCompensate, 1000},
        TAudioSyncCase{"SmallDriftWithoutCompensation", 2400, false, 1, TAudioSyncDecision::kNone, 0},
        TAudioSyncCase{"LargeDriftIsFilled", 9600, false, 1000, TAudioSyncDecision::kSilence, 9600},
        TAudioSyncCase{"HourGapIsADiscontinuity", 3600.0 * 48000, false, 1,
                       TAudioSyncDecision::kDiscontinuity, 0},
        TAudioSyncCase{"BeyondIntRange", 2e6 * 48000, true, 1, TAudioSyncDecision::kDiscontinuity, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

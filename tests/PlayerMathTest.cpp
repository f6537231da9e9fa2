// The player's arithmetic on synthetic numbers: picture timing, clocks, thinning and dropping,
// PTS choice, seek ranges, the display rectangle, subtitle colours and blending, the waveform.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "PlayerMath.h"

using namespace tarvex;
using namespace tarvex::playermath;

namespace {

// ---- Picture timing -------------------------------------------------------------------------

TEST(PlayerMathTest, FrameDelayFollowsPtsAndCorrectsOnlyMeaningfulClockDifferences) {
  // Every row starts from the same timing, and the test checks the returned target, the frame
  // timer it leaves (equal to the target in every row), and the delay it remembers.
  struct Row {
    const char* name;
    double pts;
    bool hasAudio;
    double videoClock;
    double masterClock;
    double expectedTarget;
    double expectedLastDelay;
  };
  // Previous picture at 1.00 s with a 40 ms delay, frame timer at 100 s.
  const Row rows[] = {
      {"in sync", 1.04, true, 5.0, 5.0, 100.04, 0.04},
      {"video behind shows at once", 1.04, true, 5.0, 5.1, 100.0, 0.04},
      {"video ahead waits twice", 1.04, true, 5.1, 5.0, 100.08, 0.04},
      {"difference of 10 s or more is ignored", 1.04, true, 15.0, 5.0, 100.04, 0.04},
      {"difference of 10 s behind is ignored", 1.04, true, 5.0, 15.0, 100.04, 0.04},
      {"difference under the threshold is left", 1.04, true, 5.0, 5.03, 100.04, 0.04},
      {"new delay is remembered", 1.06, true, 5.0, 5.0, 100.06, 0.06},
      {"pts not after the last reuses the last delay", 0.9, true, 5.0, 5.0, 100.04, 0.04},
      {"pts equal to the last reuses the last delay", 1.0, true, 5.0, 5.0, 100.04, 0.04},
      {"jump of 10 s or more reuses the last delay", 11.0, true, 5.0, 5.0, 100.04, 0.04},
      {"reused delay is still corrected", 0.9, true, 5.2, 5.0, 100.08, 0.04},
      {"no audio: no correction", 1.04, false, 5.0, 9.0, 100.04, 0.04},
      {"tiny delay: threshold is 10 ms, not reached", 1.005, true, 5.0, 5.008, 100.005, 0.005},
      {"tiny delay: threshold is 10 ms, exceeded", 1.005, true, 5.0, 5.02, 100.0, 0.005},
  };
  // Video 0.1 s ahead doubles the 0.04 s delay (target 100.08), and video 0.1 s behind drops it to
  // 0 (target 100.0). A 30 ms difference at a 40 ms delay, and any difference of 10 s or more,
  // leave the delay as it is.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fields are the previous picture's pts, its delay, and the frame timer. In sync, the
    // delay 1.04 - 1.00 = 0.04 s is added to 100 s, giving 100.04.
    TFrameTiming timing{1.0, 0.04, 100.0};
    const double target = FrameTargetClock(timing, row.pts, row.hasAudio, row.videoClock, row.masterClock);
    EXPECT_NEAR(target, row.expectedTarget, 1e-9);
    EXPECT_NEAR(timing.FrameTimer, row.expectedTarget, 1e-9);
    EXPECT_NEAR(timing.LastDelay, row.expectedLastDelay, 1e-9);
    // LastFramePts takes the new pts even when the previous delay is reused, as in the 0.9 and
    // 11.0 rows.
    EXPECT_DOUBLE_EQ(timing.LastFramePts, row.pts);
  }
}

TEST(PlayerMathTest, FrameTimerAdvancesPictureByPictureAndRestartsAfterAFlush) {
  // kNoValue as the previous pts marks a picture with no predecessor, and the delay is 0.
  TFrameTiming timing{static_cast<double>(kNoValue), 0, 50.0};  // just flushed
  // The first picture after a flush has no predecessor: it is shown at once.
  EXPECT_DOUBLE_EQ(FrameTargetClock(timing, 2.0, false, 0, 0), 50.0);
  // Each later picture is 0.04 s after the one before, so with no audio correction the timer steps
  // to 50.04, 50.08 and 50.12.
  EXPECT_NEAR(FrameTargetClock(timing, 2.04, false, 0, 0), 50.04, 1e-9);
  EXPECT_NEAR(FrameTargetClock(timing, 2.08, false, 0, 0), 50.08, 1e-9);
  EXPECT_NEAR(FrameTargetClock(timing, 2.12, false, 0, 0), 50.12, 1e-9);
}

TEST(PlayerMathTest, AudioClockSubtractsThePlayingTimeOfBufferedBytes) {
  struct Row {
    double decoded;
    int buffered;
    int rate;
    int channels;
    double expected;
  };
  // The buffered count is in bytes of 16-bit samples per channel. 44100 * 4 bytes of stereo at
  // 44100 Hz is one second, turning 10.0 into 9.0. 48000 bytes of stereo at 48000 Hz is 48000 /
  // 192000 = 0.25 s, giving 3.25.
  const Row rows[] = {
      {10.0, 0, 44100, 2, 10.0},
      {10.0, 44100 * 4, 44100, 2, 9.0},
      {10.0, 44100 * 2, 44100, 1, 9.0},
      {3.5, 48000, 48000, 2, 3.25},
  };
  for (const Row& row : rows)
    EXPECT_DOUBLE_EQ(AudioClock(row.decoded, row.buffered, row.rate, row.channels), row.expected)
        << row.buffered << " bytes at " << row.rate << " Hz x " << row.channels;
}

TEST(PlayerMathTest, HeardAudioClockRunsOnBetweenCallbacksAndNeverPassesWhatWasHandedOver) {
  struct Row {
    double since;     // seconds since the last callback
    double expected;  // with a clock of 10 s and a device buffer of 0.02 s
  };
  // The rows give clock - device buffer + time since the callback, with that time kept between 0
  // and the buffer. So 10 - 0.02 + 0.005 = 9.985, and 0.5 s counts only as 0.02, giving 10.0.
  const Row rows[] = {
      {0.0, 9.98},     // the callback's sound has just started playing
      {0.005, 9.985},  // a quarter through the device buffer
      {0.02, 10.0},    // all of it heard
      {0.5, 10.0},     // a late callback never runs the clock past what was handed over
      {-0.001, 9.98},  // a clock read racing the callback's own time stamp
  };
  for (const Row& row : rows)
    EXPECT_NEAR(HeardAudioClock(10.0, 0.02, row.since), row.expected, 1e-9)
        << row.since << " s after the callback";
  // With no device buffer nothing is taken off, and the clock comes back unchanged.
  EXPECT_DOUBLE_EQ(HeardAudioClock(10.0, 0.0, 0.01), 10.0) << "no device buffer known";
}

TEST(PlayerMathTest, VideoClockIsPtsWhilePausedNowPlusDriftWhilePlayingStartTimeBeforeAnyPicture) {
  // The arguments are paused, the picture pts, a drift, the current time and the start time.
  // Paused gives the pts 7.5. Playing gives now plus drift, 100 - 92 = 8.0. A drift of 0 gives the
  // start time 1.4.
  EXPECT_DOUBLE_EQ(VideoClock(true, 7.5, -92.0, 100.0, 1.4), 7.5);
  EXPECT_DOUBLE_EQ(VideoClock(false, 7.5, -92.0, 100.0, 1.4), 8.0);
  EXPECT_DOUBLE_EQ(VideoClock(false, 7.5, 0.0, 100.0, 1.4), 1.4);
}

// ---- Thinning and dropping ------------------------------------------------------------------

TEST(PlayerMathTest, SkipRatioRisesFivePercentPerLateRefreshAndFallsTowardNinetyFivePercent) {
  // A late refresh multiplies the ratio by 1.05. A full queue multiplies it by 0.95 (2.0 becomes
  // 1.9), but never below 0.95, so 0.96 and 0.95 both give 0.95.
  EXPECT_FLOAT_EQ(SkipRatioAfterLateRefresh(1.0f), 1.05f);
  EXPECT_FLOAT_EQ(SkipRatioAfterLateRefresh(2.0f), 2.1f);
  EXPECT_FLOAT_EQ(SkipRatioAfterFullQueue(2.0f), 1.9f);
  EXPECT_FLOAT_EQ(SkipRatioAfterFullQueue(1.0f), 0.95f);
  EXPECT_FLOAT_EQ(SkipRatioAfterFullQueue(0.96f), 0.95f);
  EXPECT_FLOAT_EQ(SkipRatioAfterFullQueue(0.95f), 0.95f);
}

TEST(PlayerMathTest, ShowDecodedPictureThinsPicturesByTheSkipRatio) {
  struct Row {
    float ratio;
    int decoded;
    int expectedShown;
  };
  const Row rows[] = {{0.95f, 30, 30}, {1.0f, 30, 30}, {1.5f, 30, 20}, {2.0f, 30, 15}, {3.0f, 30, 10}};
  for (const Row& row : rows) {
    // The counter carries state from call to call and starts at 0 for each ratio. At ratio 1.5, 30
    // pictures show 30 / 1.5 = 20, and ratios at or under 1 show all of them.
    float counter = 0;
    int shown = 0;
    for (int i = 0; i < row.decoded; ++i) shown += ShowDecodedPicture(row.ratio, counter) ? 1 : 0;
    EXPECT_EQ(shown, row.expectedShown) << "ratio " << row.ratio;
  }
}

TEST(PlayerMathTest, DropTestDropsLatePicturesWithSuccessorsHopelessLateOnesAndAllAfterASeek) {
  struct Row {
    const char* name;
    double now;
    double nextTarget;
    int queued;
    bool frameDrop;
    bool liveCapture;
    bool seekJustCompleted;
    bool raise;
    bool drop;
  };
  // A picture past its next target raises the skip ratio. It is dropped only when a successor is
  // queued or when it is more than 0.5 s late (10.7 against 10.1). Frame dropping off or live
  // capture clears both flags, while a seek that has just completed raises and drops in any case.
  const Row rows[] = {
      {"on time", 10.0, 10.1, 2, true, false, false, false, false},
      {"late with a successor queued", 10.2, 10.1, 2, true, false, false, true, true},
      {"late alone by less than 0.5 s is shown", 10.5, 10.1, 1, true, false, false, true, false},
      {"more than 0.5 s after the next target is dropped even alone", 10.7, 10.1, 1, true, false, false, true,
       true},
      {"frame dropping off", 10.7, 10.1, 2, false, false, false, false, false},
      {"live capture is never dropped for lateness", 10.7, 10.1, 2, true, true, false, false, false},
      {"after a seek, on time and alone", 10.0, 10.1, 1, true, false, true, true, true},
      {"after a seek, even without frame dropping", 10.0, 10.1, 1, false, true, true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TDropDecision decision =
        DropTest(row.now, row.nextTarget, row.queued, row.frameDrop, row.liveCapture, row.seekJustCompleted);
    EXPECT_EQ(decision.RaiseSkipRatio, row.raise);
    EXPECT_EQ(decision.Drop, row.drop);
  }
}

TEST(PlayerMathTest, ChoosePtsPrefersReorderedPtsByModeAndFaultCounts) {
  // kNoValue marks a timestamp that is absent, as the row names put it.
  const int64_t N = kNoValue;
  struct Row {
    const char* name;
    int64_t reordered;
    int64_t dts;
    int mode;
    int ptsFaults;
    int dtsFaults;
    int64_t expected;
  };
  // Mode 1 takes the reordered pts and mode 0 takes the dts. Mode -1 takes the reordered pts only
  // when it has strictly fewer faults (0 against 1), and otherwise the dts. A missing value falls
  // back to the other one, and with both missing the result is 0.
  const Row rows[] = {
      {"mode 1 takes the reordered pts", 100, 90, 1, 5, 0, 100},
      {"automatic with fewer pts faults", 100, 90, -1, 0, 1, 100},
      {"automatic with equal faults takes dts", 100, 90, -1, 0, 0, 90},
      {"automatic with more pts faults takes dts", 100, 90, -1, 2, 1, 90},
      {"mode 0 takes dts", 100, 90, 0, 0, 3, 90},
      {"no dts takes the reordered pts in any mode", 100, N, 0, 0, 0, 100},
      {"no reordered pts takes dts", N, 90, 1, 0, 0, 90},
      {"neither gives 0", N, N, -1, 0, 0, 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ChoosePts(row.reordered, row.dts, row.mode, row.ptsFaults, row.dtsFaults), row.expected)
        << row.name;
}

// ---- Seeking --------------------------------------------------------------------------------

TEST(PlayerMathTest, SeekRangeKeepsTheCurrentPositionOutOfRelativeSeeks) {
  struct Row {
    int64_t target;
    int64_t relative;
    int64_t min;
    int64_t max;
  };
  // A forward relative seek raises the minimum to target - relative + 2 (5000000 - 1000000 + 2 =
  // 4000002). A backward one lowers the maximum to target - relative - 2 (5999998). Relative 0
  // leaves both bounds open.
  const Row rows[] = {
      {5000000, 0, INT64_MIN, INT64_MAX},
      {5000000, 1000000, 4000002, INT64_MAX},
      {5000000, -1000000, INT64_MIN, 5999998},
      {0, 1, 1, INT64_MAX},  // refused: the minimum lies after the target
  };
  for (const Row& row : rows) {
    const TSeekRange range = SeekRange(row.target, row.relative);
    EXPECT_EQ(range.Min, row.min) << row.target << " " << row.relative;
    EXPECT_EQ(range.Target, row.target);
    EXPECT_EQ(range.Max, row.max) << row.target << " " << row.relative;
  }
}

TEST(PlayerMathTest, TimeSeekClampsToDurationAddsStartTimeAndSeeksTheStartRelatively) {
  struct Row {
    const char* name;
    int64_t position;
    int64_t duration;
    int64_t startTime;
    int64_t target;
    int64_t relative;
  };
  // The position is clamped to the duration and shifted by the start time, each only when it is
  // known. A position at or before the start becomes the start time with relative 1, so 0 with a
  // start of 1400000 gives 1400000, and -5000 with a start of 1000 gives 1000.
  const Row rows[] = {
      {"start of the file", 0, 10000000, 0, 0, 1},
      {"inside", 3000000, 10000000, 0, 3000000, 0},
      {"past the end clamps to the duration", 20000000, 10000000, 0, 10000000, 0},
      {"start time added", 3000000, 10000000, 1400000, 4400000, 0},
      {"start time added to the start", 0, 10000000, 1400000, 1400000, 1},
      {"start time added after clamping", 20000000, 10000000, 1400000, 11400000, 0},
      {"unknown duration", 20000000, -1, kNoValue, 20000000, 0},
      {"unknown start time", 3000000, 10000000, kNoValue, 3000000, 0},
      {"before the start means the start", -5000, 10000000, 1000, 1000, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TSeekRequest request = TimeSeekRequest(row.position, row.duration, row.startTime);
    EXPECT_EQ(request.Target, row.target);
    EXPECT_EQ(request.Relative, row.relative);
    // The range call refuses exactly the seeks with relative 1 (its minimum lies after the target).
    const TSeekRange range = SeekRange(request.Target, request.Relative);
    // Relative 1 puts the minimum at target - 1 + 2, that is target + 1.
    EXPECT_EQ(range.Min > range.Target, row.relative == 1);
  }
}

// ---- Display --------------------------------------------------------------------------------

TEST(PlayerMathTest, DisplayAspectFollowsTheForcedRatioThePictureOrTheSurface) {
  struct Row {
    const char* name;
    float aspectRatio;
    double sampleAspect;
    int pictureWidth, pictureHeight, surfaceWidth, surfaceHeight;
    double expected;
  };
  // The aspect is the picture's width over height times the sample aspect, where a zero or
  // negative sample aspect counts as 1: 720 / 576 * 16/15 = 1.25 * 1.0667 = 4/3. A positive forced
  // ratio is returned as given. A negative one takes the surface's 1000 / 500 = 2, or the
  // picture's aspect when the surface is 0x0.
  const Row rows[] = {
      {"PAL 16:15 pixels make 4:3", 0, 16.0 / 15.0, 720, 576, 800, 600, 4.0 / 3.0},
      {"absent sample aspect counts as square", 0, 0, 320, 240, 800, 600, 4.0 / 3.0},
      {"negative sample aspect counts as square", 0, -1, 640, 360, 800, 600, 16.0 / 9.0},
      {"forced 16:9 regardless of the picture", 1.7777f, 16.0 / 15.0, 720, 576, 800, 600, 1.7777},
      {"negative fills the surface", -1, 16.0 / 15.0, 720, 576, 1000, 500, 2.0},
      {"negative before the surface is known takes the picture's", -1, 16.0 / 15.0, 720, 576, 0, 0,
       4.0 / 3.0},
  };
  for (const Row& row : rows)
    EXPECT_NEAR(DisplayAspect(row.aspectRatio, row.sampleAspect, row.pictureWidth, row.pictureHeight,
                              row.surfaceWidth, row.surfaceHeight),
                row.expected, 1e-4)
        << row.name;
}

TEST(PlayerMathTest, PictureRectIsCentredEvenAndOfTheAspect) {
  struct Row {
    const char* name;
    double aspect;
    int surfaceWidth, surfaceHeight;
    TDisplayRect expected;
  };
  // A picture narrower than the surface takes the full height, otherwise the full width, and the
  // rest is split into two bars. 4:3 on 1024x576 is 768 wide at x (1024 - 768) / 2 = 128. 1.5 on
  // 640x480 gives 426.67, rounded to 427 and made even as 426, at y 27. 1.21 gives 580.8, which
  // becomes 581 and then 580, at x 30.
  const Row rows[] = {
      {"4:3 fills a 4:3 surface", 4.0 / 3.0, 800, 600, {0, 0, 800, 600}},
      {"4:3 pillarboxed on a wide surface", 4.0 / 3.0, 1024, 576, {128, 0, 768, 576}},
      {"16:9 letterboxed on a 4:3 surface", 1.7777, 800, 600, {0, 75, 800, 450}},
      {"tall picture pillarboxed", 360.0 / 640.0, 640, 480, {185, 0, 270, 480}},
      {"odd rounded height made even", 1.5, 640, 480, {0, 27, 640, 426}},
      {"odd rounded width made even", 1.21, 640, 480, {30, 0, 580, 480}},
      {"surface aspect fills", 2.0, 1000, 500, {0, 0, 1000, 500}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TDisplayRect rect = PictureRect(row.aspect, row.surfaceWidth, row.surfaceHeight);
    EXPECT_EQ(rect, row.expected) << rect.X << "," << rect.Y << " " << rect.Width << "x" << rect.Height;
    EXPECT_EQ(rect.Width % 2, 0);
    EXPECT_EQ(rect.Height % 2, 0);
    // Centred: equal bars (to the pixel) on both sides.
    EXPECT_LE(std::abs((row.surfaceWidth - rect.X - rect.Width) - rect.X), 1);
    EXPECT_LE(std::abs((row.surfaceHeight - rect.Y - rect.Height) - rect.Y), 1);
  }
}

TEST(PlayerMathTest, PalPictureWithSixteenFifteenPixelsShowsAsFourThreeAndSixteenNineWhenForced) {
  // 4:3 on 1280x720 is 960 wide, with 160 on each side. Forced 1.7777 gives 1280 / 1.7777, about
  // 720, which fills the surface. A negative ratio takes the 1000x300 surface's own shape.
  const double own = DisplayAspect(0, 16.0 / 15.0, 720, 576, 1280, 720);
  EXPECT_EQ(PictureRect(own, 1280, 720), (TDisplayRect{160, 0, 960, 720}));
  const double forced = DisplayAspect(1.7777f, 16.0 / 15.0, 720, 576, 1280, 720);
  EXPECT_EQ(PictureRect(forced, 1280, 720), (TDisplayRect{0, 0, 1280, 720}));
  const double fill = DisplayAspect(-1, 16.0 / 15.0, 720, 576, 1000, 300);
  EXPECT_EQ(PictureRect(fill, 1000, 300), (TDisplayRect{0, 0, 1000, 300}));
}

// ---- Subtitles ------------------------------------------------------------------------------

int Y(uint32_t yuva) {
  // In packed YUVA, alpha is the top byte, Y bits 16 to 23, U bits 8 to 15 and V the low byte.
  return static_cast<int>((yuva >> 16) & 0xff);
}
int U(uint32_t yuva) {
  return static_cast<int>((yuva >> 8) & 0xff);
}
int V(uint32_t yuva) {
  return static_cast<int>(yuva & 0xff);
}

TEST(PlayerMathTest, PaletteConversionGivesStudioRangeBt601AndKeepsAlpha) {
  struct Row {
    const char* name;
    uint32_t argb;
  };
  // The rows use different alphas, including 0, so that the top byte is seen passing through
  // unchanged.
  const Row rows[] = {{"white", 0xFFFFFFFF}, {"black", 0xFF000000}, {"red", 0xFFFF0000},
                      {"green", 0xC000FF00}, {"blue", 0x400000FF},  {"grey", 0x00808080}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const double r = (row.argb >> 16) & 0xff, g = (row.argb >> 8) & 0xff, b = row.argb & 0xff;
    const uint32_t yuva = PaletteToYuva(row.argb);
    EXPECT_EQ(yuva >> 24, row.argb >> 24);
    // The expected values are the BT.601 weights scaled into studio range: luma spans 219 steps
    // from 16, and chroma spans 224 steps around 128. Each may differ by one level.
    EXPECT_NEAR(Y(yuva), 0.299 * 219 / 255 * r + 0.587 * 219 / 255 * g + 0.114 * 219 / 255 * b + 16, 1.0);
    EXPECT_NEAR(U(yuva), -0.168736 * 224 / 255 * r - 0.331264 * 224 / 255 * g + 0.5 * 224 / 255 * b + 128,
                1.0);
    EXPECT_NEAR(V(yuva), 0.5 * 224 / 255 * r - 0.418688 * 224 / 255 * g - 0.081312 * 224 / 255 * b + 128,
                1.0);
  }
  EXPECT_EQ(PaletteToYuva(0xFFFFFFFF), 0xFFEB8080u);  // Y 235, neutral chroma
  EXPECT_EQ(PaletteToYuva(0xFF000000), 0xFF108080u);  // Y 16
  const uint32_t red = PaletteToYuva(0xFFFF0000);
  EXPECT_EQ(V(red), 240);  // the top of the chroma range
  // Red's U falls below 128 because the red weight in U is negative and the other channels are 0.
  EXPECT_LT(U(red), 128);
}

// An 8x8 picture inside planes with room around it, so writes outside the picture show up.
class SubtitlePicture {
 public:
  // The picture is 8x8, but each plane row is 16 wide, luma has 16 rows and chroma 8, so
  // everything to the right of and below the picture is slack that only TouchedOutside reads.
  static constexpr int kSize = 8;
  static constexpr int kPitch = 16;
  // The fills 100, 50 and 200 are what every mismatch check expects of samples the blend did not
  // touch.
  SubtitlePicture() : y_(kPitch * 16, 100), u_(kPitch * 8, 50), v_(kPitch * 8, 200) {
    planes.Data[0] = y_.data();
    planes.Data[1] = u_.data();
    planes.Data[2] = v_.data();
    planes.Pitch[0] = planes.Pitch[1] = planes.Pitch[2] = kPitch;
    // Width and Height describe the luma picture, and the chroma planes cover half of each.
    planes.Width = planes.Height = kSize;
  }
  int Luma(int x, int y) const { return y_[y * kPitch + x]; }
  int Cb(int x, int y) const { return u_[y * kPitch + x]; }
  int Cr(int x, int y) const { return v_[y * kPitch + x]; }
  // Pixels whose luma is not `inside` within [left, right) x [top, bottom) and not the fill elsewhere.
  int LumaMismatches(int left, int top, int right, int bottom, int inside) const {
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const bool covered = x >= left && x < right && y >= top && y < bottom;
        if (Luma(x, y) != (covered ? inside : 100)) ++wrong;
      }
    return wrong;
  }
  // Chroma samples that are not (u, v) within the chroma rectangle given and not the fill elsewhere.
  int ChromaMismatches(int left, int top, int right, int bottom, int u, int v) const {
    int wrong = 0;
    // Chroma covers kSize / 2 = 4 samples each way, one for each 2x2 luma block.
    for (int y = 0; y < kSize / 2; ++y)
      for (int x = 0; x < kSize / 2; ++x) {
        const bool covered = x >= left && x < right && y >= top && y < bottom;
        if (Cb(x, y) != (covered ? u : 50) || Cr(x, y) != (covered ? v : 200)) ++wrong;
      }
    return wrong;
  }
  // Values outside the picture (right of it and below it) that differ from the fill.
  int TouchedOutside() const {
    int touched = 0;
    // TouchedOutside scans all 16 luma rows and all 8 chroma rows, including the slack below the
    // picture.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < kPitch; ++x)
        if ((x >= kSize || y >= kSize) && y_[y * kPitch + x] != 100) ++touched;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < kPitch; ++x)
        if ((x >= kSize / 2 || y >= kSize / 2) && (u_[y * kPitch + x] != 50 || v_[y * kPitch + x] != 200))
          ++touched;
    return touched;
  }
  TYuvPlanes planes;

 private:
  std::vector<uint8_t> y_, u_, v_;
};

constexpr uint32_t kOpaqueWhite = 0xFFEB8080;  // Y 235, U 128, V 128

TEST(PlayerMathTest, BlendingWithAlphaZeroLeavesThePicture) {
  SubtitlePicture picture;
  const std::vector<uint8_t> indexes(16, 0);
  const uint32_t palette[] = {0x00EB8080};
  // The arguments are the planes, the index map, its row length, the palette, and the placement's
  // x, y, width and height. All 16 indexes point at an entry of alpha 0.
  BlendSubtitle(picture.planes, indexes.data(), 4, palette, 2, 2, 4, 4);
  // An empty rectangle makes each check expect the fill everywhere.
  EXPECT_EQ(picture.LumaMismatches(0, 0, 0, 0, 0), 0);
  EXPECT_EQ(picture.ChromaMismatches(0, 0, 0, 0, 0, 0), 0);
}

TEST(PlayerMathTest, BlendingWithAlphaFullReplacesExactlyTheCoveredPixels) {
  struct Row {
    const char* name;
    int x, y, width, height;
    int lumaRect[4];    // left, top, right, bottom
    int chromaRect[4];  // chroma samples touched by any covered pixel
  };
  // The chroma rectangle is every 2x2 block that holds a covered pixel, so luma columns 1 and 2
  // fall into chroma columns 0 and 1, giving {0,0,2,2}. Placed at (6,6), a 4x4 block keeps only
  // luma 6 and 7, which is chroma 3.
  const Row rows[] = {
      {"aligned", 2, 2, 4, 4, {2, 2, 6, 6}, {1, 1, 3, 3}},
      {"odd position touches one pixel of four samples", 1, 1, 2, 2, {1, 1, 3, 3}, {0, 0, 2, 2}},
      {"odd column", 1, 0, 2, 2, {1, 0, 3, 2}, {0, 0, 2, 1}},
      {"odd size", 2, 2, 3, 1, {2, 2, 5, 3}, {1, 1, 3, 2}},
      {"clipped at the right and bottom", 6, 6, 4, 4, {6, 6, 8, 8}, {3, 3, 4, 4}},
  };
  const std::vector<uint8_t> indexes(16, 0);
  const uint32_t palette[] = {kOpaqueWhite};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SubtitlePicture picture;
    // The index map is all zeros, so every covered pixel takes the opaque white entry.
    BlendSubtitle(picture.planes, indexes.data(), 4, palette, row.x, row.y, row.width, row.height);
    const int* l = row.lumaRect;
    const int* c = row.chromaRect;
    EXPECT_EQ(picture.LumaMismatches(l[0], l[1], l[2], l[3], 235), 0);
    EXPECT_EQ(picture.ChromaMismatches(c[0], c[1], c[2], c[3], 128, 128), 0);
    EXPECT_EQ(picture.TouchedOutside(), 0);
  }
}

TEST(PlayerMathTest, BlendingMixesByAlphaInLumaAndChroma) {
  SubtitlePicture picture;
  const std::vector<uint8_t> indexes(4, 0);
  const uint32_t palette[] = {0x80EB8080};  // alpha 128
  BlendSubtitle(picture.planes, indexes.data(), 2, palette, 2, 2, 2, 2);
  // Alpha 128 mixes in 128/255 of the palette colour: 100 + 135 * 0.502 is about 167.8 in luma,
  // and the same weight applies in each sample of chroma block (1,1).
  const double a = 128.0 / 255.0;
  EXPECT_NEAR(picture.Luma(2, 2), 100 + (235 - 100) * a, 1.0);
  EXPECT_NEAR(picture.Luma(3, 3), 100 + (235 - 100) * a, 1.0);
  EXPECT_NEAR(picture.Cb(1, 1), 50 + (128 - 50) * a, 1.0);
  EXPECT_NEAR(picture.Cr(1, 1), 200 + (128 - 200) * a, 1.0);
  // The pixel just outside the 2x2 placement at (2,2), and chroma block (0,0), keep their fill.
  EXPECT_EQ(picture.Luma(1, 1), 100);
  EXPECT_EQ(picture.Cb(0, 0), 50);
}

TEST(PlayerMathTest, BlendingClipsAtEveryEdgeOfThePicture) {
  // Opaque only at source (2,2) and (3,3): placed at (-2,-2) they land on (0,0) and (1,1).
  std::vector<uint8_t> indexes(16, 0);
  // The index map is 4 wide, so entries 2*4+2 and 3*4+3 are source pixels (2,2) and (3,3).
  indexes[2 * 4 + 2] = 1;
  indexes[3 * 4 + 3] = 1;
  // Entry 0 is fully transparent and entry 1 is opaque white.
  const uint32_t palette[] = {0x00000000, kOpaqueWhite};
  {
    SubtitlePicture picture;
    BlendSubtitle(picture.planes, indexes.data(), 4, palette, -2, -2, 4, 4);
    EXPECT_EQ(picture.Luma(0, 0), 235);
    EXPECT_EQ(picture.Luma(1, 1), 235);
    EXPECT_EQ(picture.Luma(1, 0), 100);
    EXPECT_EQ(picture.Luma(2, 2), 100);
    EXPECT_EQ(picture.TouchedOutside(), 0);
  }
  {
    // Entirely outside: nothing changes.
    const std::vector<uint8_t> all(16, 1);
    SubtitlePicture picture;
    // x 8 starts at the picture's right edge, and y -4 with height 4 ends at its top edge, so
    // neither placement covers any pixel.
    BlendSubtitle(picture.planes, all.data(), 4, palette, 8, 0, 4, 4);
    BlendSubtitle(picture.planes, all.data(), 4, palette, 0, -4, 4, 4);
    EXPECT_EQ(picture.TouchedOutside(), 0);
    EXPECT_EQ(picture.LumaMismatches(0, 0, 0, 0, 0), 0);
  }
}

TEST(PlayerMathTest, BlendingAChromaBlockOfMixedAlphaTakesTheirMean) {
  // Half transparent, half opaque over one full chroma block: the sample takes half the colour.
  SubtitlePicture mixed;
  // With a map 2 wide, the left column is transparent and the right column opaque. The block's
  // mean alpha is (0 + 255 + 0 + 255) / 4 = 127.5, and the check allows 127/255 within one level.
  const std::vector<uint8_t> halves = {0, 1, 0, 1};
  const uint32_t twoEntries[] = {0x00EB8080, kOpaqueWhite};
  BlendSubtitle(mixed.planes, halves.data(), 2, twoEntries, 4, 4, 2, 2);
  EXPECT_EQ(mixed.Luma(4, 4), 100);
  EXPECT_EQ(mixed.Luma(5, 4), 235);
  EXPECT_NEAR(mixed.Cb(2, 2), 50 + (128 - 50) * (127.0 / 255.0), 1.0);
}

// ---- Waveform -------------------------------------------------------------------------------

std::vector<int16_t> SineRing(int channels, int period, int amplitude) {
  // Samples fill the whole ring interleaved by frame, and each channel is shifted by a third of
  // pi, so the channels differ at any moment.
  std::vector<int16_t> ring(kSampleRingSize);
  for (int i = 0; i < kSampleRingSize; ++i) {
    const int frame = i / channels, channel = i % channels;
    const double phase = 2 * M_PI * frame / period + channel * M_PI / 3;
    ring[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(phase)));
  }
  return ring;
}

TEST(PlayerMathTest, WaveformStartGoesBackByTheSamplesNotYetHeard) {
  const std::vector<int16_t> silence(kSampleRingSize, 0);  // no zero crossing to move to
  struct Row {
    const char* name;
    int writeIndex, channels, bufferedBytes;
    double secondsSinceCallback;
    int surfaceWidth;
    int expected;
  };
  // The start goes back by the buffered frames plus twice the width, counted in samples: 4000
  // bytes of 16-bit stereo is 1000 frames, plus 200, times 2 channels, is 2400. 0.01 s at 44100 Hz
  // takes off 441 frames. With 1 s played, more than was buffered, it still goes back by the
  // width, 100. From write index 10 the start wraps to kSampleRingSize + 10 - 200.
  const Row rows[] = {
      {"buffered stereo plus twice the width", 50000, 2, 4000, 0, 100, 50000 - (1000 + 200) * 2},
      {"minus what played since the callback", 50000, 2, 4000, 0.01, 100, 50000 - (1000 - 441 + 200) * 2},
      {"at least the width", 50000, 1, 0, 1.0, 100, 50000 - 100},
      {"wraps around the ring", 10, 1, 0, 0, 100, kSampleRingSize + 10 - 200},
  };
  for (const Row& row : rows)
    EXPECT_EQ(WaveformStart(silence.data(), row.writeIndex, row.channels, row.bufferedBytes,
                            row.secondsSinceCallback, 44100, row.surfaceWidth),
              row.expected)
        << row.name;
}

TEST(PlayerMathTest, WaveformStartsAtAFallingZeroCrossingSoASteadyToneStandsStill) {
  const int period = 100;
  for (int channels : {1, 2}) {
    const std::vector<int16_t> ring = SineRing(channels, period, 16000);
    int phase = -1;
    for (int write : {60000, 60037 * channels, 61111 * channels}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, write index " << write);
      // With nothing buffered and a width of 200, the start before moving to a crossing is 400
      // frames back.
      const int origin = write - 400 * channels;  // nothing buffered, width 200
      const int start = WaveformStart(ring.data(), write, channels, 0, 0, 44100, 200);
      // The crossing is searched backwards by fewer than 1000 samples and in whole frames.
      EXPECT_LE(start, origin);
      EXPECT_GT(start, origin - 1000);
      EXPECT_EQ((start - origin) % channels, 0);
      // Between 4 and 5 frames on, the first channel falls through zero.
      EXPECT_GE(ring[start + 4 * channels], 0);
      EXPECT_LT(ring[start + 5 * channels], 0);
      // Every write index gives the same phase within the 100-frame period, which is what keeps a
      // steady tone still on screen.
      const int startPhase = (start / channels) % period;
      if (phase >= 0) {
        EXPECT_EQ(startPhase, phase);
      }
      phase = startPhase;
    }
  }
}

// Rows of column x that are white.
std::vector<int> WhiteRows(const std::vector<uint8_t>& luma, int pitch, int height, int x) {
  std::vector<int> rows;
  for (int y = 0; y < height; ++y) {
    // Every pixel of the column must be black 16 or white 235, so the background of the drawn area
    // is overwritten too.
    EXPECT_TRUE(luma[y * pitch + x] == 16 || luma[y * pitch + x] == 235);
    if (luma[y * pitch + x] == 235) rows.push_back(y);
  }
  return rows;
}

TEST(PlayerMathTest, WaveformDrawsLinesFromTheCentreOfEachBandAndSeparatesBands) {
  // The pitch of 80 is wider than the width of 64, which leaves padding whose value can be checked
  // after drawing.
  const int width = 64, height = 40, pitch = 80;
  {
    // Mono, constant +16384: band 40, amplitude 18, a line of 9 down from row 20.
    std::vector<int16_t> ring(kSampleRingSize, 16384);
    std::vector<uint8_t> luma(pitch * height, 77);
    // The drawing starts at ring index 5 with one channel.
    DrawWaveform(luma.data(), pitch, width, height, ring.data(), 5, 1);
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(WhiteRows(luma, pitch, height, x), (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 28}));
    EXPECT_EQ(luma[width], 77);  // beyond the surface width, untouched
  }
  {
    // Stereo: left +16384 (4 rows down from 10), right -16384 (5 rows up to 30), separator 20.
    std::vector<int16_t> ring(kSampleRingSize);
    // Even indexes are the left channel and odd ones the right.
    for (int i = 0; i < kSampleRingSize; ++i) ring[i] = i % 2 ? -16384 : 16384;
    std::vector<uint8_t> luma(pitch * height, 77);
    // 16384 * 9 / 32768 = 4.5 rounds down to 4 rows from centre 10. -4.5 rounds down to -5 rows
    // ending at row 29, just above centre 30.
    DrawWaveform(luma.data(), pitch, width, height, ring.data(), 0, 2);
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(WhiteRows(luma, pitch, height, x),
                (std::vector<int>{10, 11, 12, 13, 20, 25, 26, 27, 28, 29}));
  }
}

TEST(PlayerMathTest, WaveformOfASineStaysInsideItsBandsAndTouchesTheCentreLine) {
  // With three channels each band is 40 rows, and the separators at rows 40 and 80 must be white
  // across the whole width.
  const int width = 200, height = 120, channels = 3, band = height / channels;
  const std::vector<int16_t> ring = SineRing(channels, 50, 32767);
  std::vector<uint8_t> luma(width * height, 0);
  const int start = kSampleRingSize - 90;  // the drawing wraps around the ring
  DrawWaveform(luma.data(), width, width, height, ring.data(), start, channels);
  for (int separator = 1; separator < channels; ++separator)
    for (int x = 0; x < width; ++x) EXPECT_EQ(luma[separator * band * width + x], 235);
  int drawnColumns = 0;
  for (int channel = 0; channel < channels; ++channel) {
    const int centre = channel * band + band / 2;
    for (int x = 0; x < width; ++x) {
      // Channel c at column x is read from start + c + x * channels, wrapping at kSampleRingSize.
      const int sample = ring[(start + channel + x * channels) % kSampleRingSize];
      // The length is the sample times band * 9 / 20 = 18 over 32768, rounded down. Positive
      // lengths run down from the centre, and negative ones end at centre - 1. The count starts
      // one row into the band, so a separator row is not counted.
      const int length = static_cast<int>(std::floor(sample * (band * 9 / 20) / 32768.0));
      int white = 0;
      for (int y = channel * band + 1; y < (channel + 1) * band; ++y) white += luma[y * width + x] == 235;
      EXPECT_EQ(white, std::abs(length)) << "channel " << channel << " column " << x;
      if (length > 0) {
        EXPECT_EQ(luma[centre * width + x], 235);
      }
      if (length < 0) {
        EXPECT_EQ(luma[(centre - 1) * width + x], 235);
      }
      drawnColumns += length != 0;
    }
  }
  // More than three quarters of all columns must draw a line, so a drawing that mostly stays blank
  // fails.
  EXPECT_GT(drawnColumns, width * channels * 3 / 4);
}

// ---- Snapshot and hook timing ---------------------------------------------------------------

TEST(PlayerMathTest, MicrosecondsFromStartRoundsAndSubtractsTheStartTime) {
  struct Row {
    double pts;
    int64_t startTime;
    int64_t expected;
  };
  // The pts is turned into microseconds, rounded, and the start time is taken off. 0.4 us gives 0
  // and 0.6 us gives 1. A kNoValue start counts as 0. 0.04 s with a start of 1.4 s gives -1360000.
  // 3600.000001 s checks that one microsecond survives after an hour.
  const Row rows[] = {{1.5, 0, 1500000},           {1.5, 500000, 1000000},   {0.0000004, 0, 0},
                      {0.0000006, 0, 1},           {2.0, kNoValue, 2000000}, {0.04, 1400000, -1360000},
                      {3600.000001, 0, 3600000001}};
  for (const Row& row : rows)
    EXPECT_EQ(MicrosecondsFromStart(row.pts, row.startTime), row.expected) << row.pts;
}

}  // namespace

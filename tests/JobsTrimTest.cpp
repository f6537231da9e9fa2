// Trims to the millisecond: the trim editor's arithmetic on its own (time texts and typed times,
// the range a record holds, the range bar's markers, what Ok stores), then the way a trim takes
// from the job record to the output file: the job list file keeps the microseconds, tarvex-batch
// takes fractional and clock times, and a conversion of a trimmed 125.4 s clip starts and ends
// where the trim says (checked with ffprobe).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "JobListFile.h"
#include "JobRecord.h"
#include "TestSupport.h"
#include "TrimRules.h"

namespace tarvex {
namespace {

using namespace trim;

// ---- Rules ----

TEST(TrimRules, RoundingAndDurations) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {0.0, 0},  {0.4, 0},  {0.5, 0},   {1.5, 2},   {2.5, 2},   {3.5, 4},    {2.51, 3},
      {2.49, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-2.6, -3}, {66.08, 66}, {124.5, 124}};
  for (const auto& [v, rounded] : cases) EXPECT_EQ(RoundHalfEven(v), rounded) << v;
  EXPECT_EQ(SecondsOfDuration(125000000), 125);
  EXPECT_EQ(SecondsOfDuration(124500000), 124);
  EXPECT_EQ(SecondsOfDuration(125500000), 126);
  // A duration in milliseconds reaches the file's last microsecond; a time is rounded.
  const std::vector<std::pair<int64_t, int64_t>> durations = {
      {125400000, 125400}, {125400001, 125401}, {125400999, 125401}, {6023220, 6024}, {1, 1}, {0, 0}, {-5, 0}};
  for (const auto& [us, ms] : durations) EXPECT_EQ(MillisecondsOfDuration(us), ms) << us;
  const std::vector<std::pair<int64_t, int64_t>> times = {
      {2490000, 2490}, {2490499, 2490}, {2490500, 2491}, {999, 1}, {499, 0}, {-7, 0}};
  for (const auto& [us, ms] : times) EXPECT_EQ(MillisecondsOf(us), ms) << us;
}

TEST(TrimRules, TimeTextsShowMilliseconds) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0:00:00.000"},       {2490, "0:00:02.490"},       {125400, "0:02:05.400"},
      {3725123, "1:02:05.123"}, {36061999, "10:01:01.999"},  {-7, "0:00:00.000"},
      {59999, "0:00:59.999"},   {360000000, "100:00:00.000"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(TimeTextMs(ms), text) << ms;
  // What the boxes show reads back as the same time.
  for (const int64_t ms : {0LL, 1LL, 2490LL, 125400LL, 3725123LL, 36061999LL})
    EXPECT_EQ(ParseTimeMs(TimeTextMs(ms)), ms) << ms;
}

TEST(TrimRules, TypedTimes) {
  const std::vector<std::pair<const char*, std::optional<int64_t>>> cases = {
      // h:mm:ss.mmm
      {"1:02:05.250", 3725250},
      {"0:00:02.490", 2490},
      {"00:02:05.400", 125400},  // hours with a leading zero, as other tools write them
      {"1:02:05", 3725000},
      // m:ss
      {"2:05", 125000},
      {"2:05.4", 125400},
      {"90:00", 5400000},  // the first field may be large
      {"0:59.999", 59999},
      // seconds, with or without a fraction
      {"12.5", 12500},
      {"2.49", 2490},
      {"125", 125000},
      {"7", 7000},
      {".5", 500},
      {"5.", 5000},
      {"2,49", 2490},  // a comma as the decimal mark
      {"  3.25\t", 3250},
      // more digits than milliseconds: rounded, halves up
      {"1.2344", 1234},
      {"1.2345", 1235},
      {"0.0004", 0},
      {"1:59.9996", 120000},
      // refused
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"1a", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1:60", std::nullopt},
      {"1:5", std::nullopt},  // seconds after minutes have two digits
      {"1:005", std::nullopt},
      {"1:00:60", std::nullopt},
      {"1:60:00", std::nullopt},
      {"1:2:03", std::nullopt},
      {"1:02:03:04", std::nullopt},
      {":30", std::nullopt},
      {"1:", std::nullopt},
      {"1.5:00", std::nullopt},  // a fraction only in the last field
      {"1:.5", std::nullopt},
      {".", std::nullopt},
      {"1..5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1 2", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1234567890", std::nullopt},  // more seconds than anyone means
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(ParseTimeMs(text), ms) << '"' << text << '"';

  // Against a 125.4 s file: taken, clamped to the file, or refused.
  using K = TTypedTime::TKind;
  const std::vector<std::pair<const char*, TTypedTime>> typed = {
      {"2.49", {K::ttTaken, 2490}},        {"2:05.4", {K::ttTaken, 125400}},
      {"2:05.401", {K::ttClamped, 125400}}, {"9:00", {K::ttClamped, 125400}},
      {"0", {K::ttTaken, 0}},              {"x", {K::ttInvalid, 0}},
  };
  for (const auto& [text, expected] : typed) EXPECT_EQ(TypedTime(text, 125400), expected) << text;
  EXPECT_EQ(TypedTime("3", 0), (TTypedTime{K::ttClamped, 0})) << "no length: everything is 0";
}

TEST(TrimRules, RangeFromTheRecord) {
  struct TCase {
    int64_t start, length, durationMs;
    TRange expected;
  };
  const std::vector<TCase> cases = {
      {10000000, 30000000, 125400, {10000, 40000}},
      {2490000, 120910000, 125400, {2490, 123400}},  // milliseconds are kept
      {0, 0, 125400, {0, 125400}},                   // no trim: the whole file
      {10000000, 0, 125400, {10000, 125400}},        // length 0: to the file's end
      {-5, 0, 125400, {0, 125400}},                  // a negative start counts as 0
      {10500400, 29999999, 125400, {10500, 40500}},  // rounded to the millisecond
      {0, 200000000, 125400, {0, 200000}},           // a record longer than the file keeps its end
      {5000000, 3000000, 0, {5000, 8000}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RangeFromRecord(c.start, c.length, c.durationMs), c.expected) << c.start << "+" << c.length;
}

TEST(TrimRules, MarkerPositionsScaleTheTimeToTheUsableWidth) {
  struct TCase {
    int64_t ms, durationMs;
    int usable, x;
  };
  const std::vector<TCase> cases = {
      {0, 125000, 826, 0},      {10000, 125000, 826, 66},  // 66.08
      {40000, 125000, 826, 264}, {125000, 125000, 826, 826},
      {2490, 125400, 826, 16},  // 16.40
      {125400, 125400, 826, 826},
      {5000, 0, 826, 0},        // no duration: 0
      {1000, 4000, 10, 2},      // 2.5 to the even 2
      {3000, 4000, 10, 8},      // 7.5 to the even 8
  };
  for (const TCase& c : cases) EXPECT_EQ(MarkerX(c.ms, c.durationMs, c.usable), c.x) << c.ms;
  EXPECT_EQ(HalfWidth(12), 6);
  EXPECT_EQ(HalfWidth(13), 6);  // 6.5 to the even 6
  EXPECT_EQ(HalfWidth(15), 8);  // 7.5 to the even 8
}

// A file of durationUs on the 838-pixel bar with 12-pixel markers: usable width 826, half 6.
TRangeBar Bar(int64_t durationUs, int64_t startMs, int64_t endMs) {
  TRangeBar bar;
  bar.DurationUs = durationUs;
  bar.UsableWidth = 826;
  bar.Half = 6;
  bar.StartMs = startMs;
  bar.EndMs = endMs;
  bar.MarkerLeftX = MarkerX(startMs, bar.DurationMs(), 826);
  bar.MarkerRightX = MarkerX(endMs, bar.DurationMs(), 826);
  return bar;
}

TEST(TrimRules, RangeBarPressReleaseAndDrag) {
  struct TCase {
    const char* what;
    int64_t startMs, endMs;  // before
    TBarAction action;
    int x;
    TMarker moved;
    int left, right;  // markers after
    int64_t startAfter, endAfter;
  };
  using A = TBarAction;
  using M = TMarker;
  // The 125 s file: one pixel is 151.3 ms, and the marker's time is the pixel's, not a whole second.
  const std::vector<TCase> cases = {
      {"x < half puts the start at 0", 10000, 125000, A::Press, 3, M::Start, 0, 826, 0, 125000},
      {"start under the pointer's centre", 0, 125000, A::Press, 100, M::Start, 94, 826, 14225, 125000},
      {"x at mid moves the start", 0, 125000, A::Press, 413, M::Start, 407, 826, 61592, 125000},
      {"x past mid moves the end", 0, 125000, A::Press, 414, M::End, 0, 408, 0, 61743},
      {"end", 0, 125000, A::Release, 500, M::End, 0, 494, 0, 74758},
      {"a drag to the end of the bar is the file's end", 0, 60000, A::Drag, 832, M::End, 0, 826, 0, 125000},
      {"x = 0 moves nothing", 10000, 125000, A::Press, 0, M::None, 66, 826, 10000, 125000},
      {"a press beyond the usable width moves nothing", 10000, 125000, A::Press, 827, M::None, 66, 826, 10000,
       125000},
      {"a drag reaches half a marker further", 10000, 100000, A::Drag, 832, M::End, 66, 826, 10000, 125000},
      {"not beyond it", 10000, 100000, A::Drag, 833, M::None, 66, 661, 10000, 100000},
      {"a drag moves while the range is 2 s", 10000, 12000, A::Drag, 60, M::Start, 54, 79, 8172, 12000},
      {"a drag moves nothing under 2 s", 10000, 11999, A::Drag, 60, M::None, 66, 79, 10000, 11999},
      {"a press still moves under 2 s", 10000, 11000, A::Press, 60, M::Start, 54, 73, 8172, 11000},
      {"and so does a release", 10000, 11000, A::Release, 78, M::End, 66, 72, 10000, 10896},
  };
  for (const TCase& c : cases) {
    TRangeBar bar = Bar(125000000, c.startMs, c.endMs);
    EXPECT_EQ(ApplyBarAction(bar, c.action, c.x), c.moved) << c.what;
    EXPECT_EQ(bar.MarkerLeftX, c.left) << c.what;
    EXPECT_EQ(bar.MarkerRightX, c.right) << c.what;
    EXPECT_EQ(bar.StartMs, c.startAfter) << c.what;
    EXPECT_EQ(bar.EndMs, c.endAfter) << c.what;
  }
  // The end of the bar on a 125.4 s file is 125.400 s, and with microseconds over the last
  // millisecond that millisecond too: nothing of the file is cut off.
  for (const auto& [durationUs, endMs] : std::vector<std::pair<int64_t, int64_t>>{{125400000, 125400},
                                                                                  {125400300, 125401}}) {
    TRangeBar bar = Bar(durationUs, 0, 60000);
    ASSERT_EQ(ApplyBarAction(bar, A::Drag, 832), M::End);
    EXPECT_EQ(bar.EndMs, endMs) << durationUs;
    EXPECT_EQ(OkResult(bar.StartMs, bar.EndMs, bar.DurationMs()).TrimLengthUs, 0) << durationUs;
  }
}

TEST(TrimRules, BothMarkersUseOneScaleSoARangeSurvivesTheRecord) {
  // A marker put at x reads back, through the record, at the same x.
  for (const int x : {66, 94, 264, 407, 500, 700, 820}) {
    const TRangeBar bar = Bar(125400000, 0, 125400);
    const int64_t ms = bar.MsAt(x);
    const TOkResult stored = OkResult(0, ms, bar.DurationMs());
    const TRange back = RangeFromRecord(stored.TrimStartUs, stored.TrimLengthUs, bar.DurationMs());
    EXPECT_EQ(back.EndMs, ms) << x;
    EXPECT_EQ(MarkerX(back.EndMs, bar.DurationMs(), 826), x) << x;
  }
  // Start and end markers on the same pixel mean the same time.
  TRangeBar start = Bar(125000000, 120000, 125000);
  start.MarkerLeftX = 790;
  ASSERT_EQ(ApplyBarAction(start, TBarAction::Press, 806), TMarker::Start);
  TRangeBar end = Bar(125000000, 0, 125000);
  ASSERT_EQ(ApplyBarAction(end, TBarAction::Press, 806), TMarker::End);
  EXPECT_EQ(start.MarkerLeftX, end.MarkerRightX);
  EXPECT_EQ(start.StartMs, end.EndMs);
  EXPECT_EQ(start.StartMs, 121065);  // 800 / 826 x 125 s
}

TEST(TrimRules, PlacingAMarkerAtATime) {
  struct TCase {
    TMarker marker;
    int64_t ms;
    int64_t startAfter, endAfter;
    int left, right;
  };
  const std::vector<TCase> cases = {
      {TMarker::Start, 2490, 2490, 125400, 16, 826},
      {TMarker::End, 61700, 0, 61700, 0, 406},
      {TMarker::End, 200000, 0, 125400, 0, 826},  // kept inside the file
      {TMarker::Start, -3, 0, 125400, 0, 826},
      {TMarker::None, 5000, 0, 125400, 0, 826},
  };
  for (const TCase& c : cases) {
    TRangeBar bar = Bar(125400000, 0, 125400);
    PlaceMarker(bar, c.marker, c.ms);
    EXPECT_EQ(bar.StartMs, c.startAfter) << c.ms;
    EXPECT_EQ(bar.EndMs, c.endAfter) << c.ms;
    EXPECT_EQ(bar.MarkerLeftX, c.left) << c.ms;
    EXPECT_EQ(bar.MarkerRightX, c.right) << c.ms;
  }
}

TEST(TrimRules, OkStoresTheRangeExactlyOrRefusesIt) {
  using K = TOkResult::TKind;
  struct TCase {
    int64_t start, end, durationMs;
    TOkResult expected;
  };
  const std::vector<TCase> cases = {
      {10000, 40000, 125400, {K::okStore, 10000000, 30000000, 30000}},
      {2490, 40000, 125400, {K::okStore, 2490000, 37510000, 37510}},  // no rounding to seconds
      {0, 125400, 125400, {K::okStore, 0, 0, 125400}},                // the whole file: no trim
      {2490, 125400, 125400, {K::okStore, 2490000, 0, 122910}},       // to the file's end: open
      {0, 125399, 125400, {K::okStore, 0, 125399000, 125399}},
      {0, 40000, 125400, {K::okStore, 0, 40000000, 40000}},
      {125399, 125400, 125400, {K::okStore, 125399000, 0, 1}},
      {40000, 10000, 125400, {K::okEndNotAfterStart, 0, 0, 0}},
      {40000, 40000, 125400, {K::okEndNotAfterStart, 0, 0, 0}},  // length 0 never becomes "to the end"
      {0, 0, 125400, {K::okEndNotAfterStart, 0, 0, 0}},
      {-1, 40000, 125400, {K::okEndNotAfterStart, 0, 0, 0}},
      {10000, 125401, 125400, {K::okEndPastFile, 0, 0, 0}},
      {0, 200000, 125400, {K::okEndPastFile, 0, 0, 0}},
      {0, 0, 0, {K::okNoDuration, 0, 0, 0}},  // no length: no trim at all
      {5000, 8000, 0, {K::okNoDuration, 0, 0, 0}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OkResult(c.start, c.end, c.durationMs), c.expected) << c.start << "-" << c.end << " of " << c.durationMs;
}

TEST(TrimRules, TrimmedSecondsOfARecord) {
  struct TCase {
    int32_t duration;
    int64_t start, length;
    int32_t seconds;
  };
  const std::vector<TCase> cases = {
      {125, 0, 0, 125},         {125, 10000000, 30600000, 30}, {125, 2490000, 0, 123},
      {125, 10000000, 0, 115},  {125, 200000000, 0, 0},        {125, -5, 0, 125},
  };
  for (const TCase& c : cases) {
    TlvFilesRecord record;
    record.Duration = c.duration;
    record.TrimStart = c.start;
    record.TrimLength = c.length;
    EXPECT_EQ(record.TrimmedSeconds(), c.seconds) << c.start << "+" << c.length;
  }
}

// ---- From the record to the output file ----

std::string Probe(const std::string& file, const std::string& entries, const std::string& extra = "") {
  std::string out;
  if (test::RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                           " -of default=noprint_wrappers=1:nokey=1 '" + file + "' 2>/dev/null",
                       &out) != 0)
    return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double ProbeSeconds(const std::string& file, const std::string& entries, const std::string& extra = "") {
  const std::string text = Probe(file, entries, extra);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() ? value : -1.0;
}

// A clip of 125.4 s with a moving test picture at 25 frames a second; the output's first picture
// is compared with the source's pictures at chosen times.
class TrimConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::string(test::TempDir());
    clip_ = new std::string(test::MakeMediaFile(
        "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -t 125.4",
        *folder_ + "/clip of 125.4 s.mp4"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    delete clip_;
  }

  void SetUp() override {
    tool_ = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "tarvex-batch is not built";
    data_ = test::TempDir();
    out_ = test::TempDir();
  }

  test::TCommandRun Batch(const std::string& args) {
    return test::RunCommandCapturingStderr("TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' --format 602 --output '" +
                                           out_ + "' " + args);
  }

  // The first picture at or after seconds, scaled to 64x48 grey by the ffmpeg tool.
  std::vector<uint8_t> GreyPicture(const std::string& file, double seconds) {
    const std::string raw = out_ + "/picture.gray";
    const std::string command = "ffmpeg -nostdin -v error -y -ss " + std::to_string(seconds) + " -i '" + file +
                                "' -frames:v 1 -vf scale=64:48 -f rawvideo -pix_fmt gray '" + raw + "'";
    if (test::RunCommand(command) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // The file the tool reports as its output ("output: PATH").
  static std::string OutputOf(const test::TCommandRun& run) {
    const size_t at = run.out.find("output: ");
    if (at == std::string::npos) return {};
    const size_t begin = at + 8;
    return run.out.substr(begin, run.out.find('\n', begin) - begin);
  }

  // Mean absolute difference of two pictures of the same size (255: nothing alike).
  static double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.empty() || a.size() != b.size()) return 255.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
  }

  // The output ends at the trim's length and begins with the source's picture at the trim's
  // start (closer to it than to the pictures a whole second's rounding would give).
  void ExpectTrimmed(const std::string& output, double startSec, double lengthSec) {
    SCOPED_TRACE(output);
    ASSERT_TRUE(!output.empty() && std::filesystem::exists(output));
    EXPECT_NEAR(ProbeSeconds(output, "stream=duration", "-select_streams v"), lengthSec, 0.045);
    // Sound comes in frames of 1024 samples (128 ms at 8 kHz).
    EXPECT_NEAR(ProbeSeconds(output, "stream=duration", "-select_streams a"), lengthSec, 0.14);
    EXPECT_NEAR(ProbeSeconds(output, "format=duration"), lengthSec, 0.14);
    const auto first = GreyPicture(output, 0.0);
    const double exact = Difference(first, GreyPicture(*clip_, startSec));
    const double earlier = Difference(first, GreyPicture(*clip_, std::floor(startSec)));
    const double later = Difference(first, GreyPicture(*clip_, std::floor(startSec) + 1.0));
    EXPECT_LT(exact, earlier) << "first picture of the output, against the source at " << startSec;
    EXPECT_LT(exact, later) << "first picture of the output, against the source at " << startSec;
  }

  static std::string* folder_;
  static std::string* clip_;
  std::string tool_, data_, out_;
};

std::string* TrimConversionTest::folder_ = nullptr;
std::string* TrimConversionTest::clip_ = nullptr;

TEST_F(TrimConversionTest, TheSourceIs125Point4Seconds) {
  EXPECT_NEAR(ProbeSeconds(*clip_, "stream=duration", "-select_streams v"), 125.4, 0.001);
}

TEST_F(TrimConversionTest, TheJobListFileKeepsTheMicroseconds) {
  std::vector<TJobListEntry> entries(3);
  const std::vector<std::pair<int64_t, int64_t>> trims = {{2490000, 0}, {10250000, 110500000}, {1, 123456789}};
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Checked = true;
    entries[i].Record.SourceFile = *clip_;
    entries[i].Record.TrimStart = trims[i].first;
    entries[i].Record.TrimLength = trims[i].second;
  }
  const std::string list = data_ + "/trims.tvjobs";
  std::string error;
  ASSERT_TRUE(SaveJobList(list, entries, error)) << error;
  std::vector<TJobListEntry> loaded;
  ASSERT_TRUE(LoadJobList(list, loaded, error)) << error;
  ASSERT_EQ(loaded.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(loaded[i].Record.TrimStart, trims[i].first) << i;
    EXPECT_EQ(loaded[i].Record.TrimLength, trims[i].second) << i;
  }
}

TEST_F(TrimConversionTest, AJobListConvertsToTheMillisecond) {
  // What the editor stores for "2.49 s to the end" and for 10.25 s ... 2:00.75.
  std::vector<TJobListEntry> entries(1);
  entries[0].Checked = true;
  entries[0].Record.SourceFile = *clip_;
  entries[0].Record.TrimStart = OkResult(2490, 125400, 125400).TrimStartUs;
  entries[0].Record.TrimLength = OkResult(2490, 125400, 125400).TrimLengthUs;
  ASSERT_EQ(entries[0].Record.TrimLength, 0);
  const std::string list = data_ + "/to the end.tvjobs";
  std::string error;
  ASSERT_TRUE(SaveJobList(list, entries, error)) << error;
  const test::TCommandRun run = Batch("--job-list '" + list + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectTrimmed(OutputOf(run), 2.49, 125.4 - 2.49);
}

TEST_F(TrimConversionTest, TheBatchToolTakesFractionalAndClockTimes) {
  const test::TCommandRun run = Batch("--trim 0:10.25,1:50.5 '" + *clip_ + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectTrimmed(OutputOf(run), 10.25, 110.5);

  out_ = test::TempDir();
  const test::TCommandRun plain = Batch("--trim 100.75,0 '" + *clip_ + "'");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ExpectTrimmed(OutputOf(plain), 100.75, 125.4 - 100.75);

  for (const char* bad : {"1:60,2", "2", "a,b", "-1,2", "1,2,3"}) {
    const test::TCommandRun refused = Batch(std::string("--trim '") + bad + "' '" + *clip_ + "'");
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("--trim wants START,LENGTH"), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace tarvex

// Trimmed conversions through the window's job path (tarvex-batch): in every container the
// flashes of the picture and the beeps of the sound stay together, start where the start
// point puts them and end at the recording time. The source flashes white and beeps at
// 1 kHz for 200 ms from every whole second; outputs are decoded with the ffmpeg CLI.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TrimWindow.h"

namespace {

using tarvex::test::RunCommand;
using tarvex::test::TempDir;

std::string g_media;  // folder of the sources made for this program

// A black picture that turns white and a 1 kHz beep, both for 200 ms from every whole second;
// H.264/AAC, 25 fps, a keyframe every 2 s.
bool MakeFlashSource(const std::string& file, int sampleRate) {
  return RunCommand(
             "ffmpeg -nostdin -v error -y -f lavfi -i color=black:s=160x120:r=25:d=10 -f lavfi -i "
             "\"aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.2)':s=" +
             std::to_string(sampleRate) +
             ":d=10\" -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='lt(mod(t,1),0.2)'[v]\" "
             "-map '[v]' -map 1:a -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p "
             "-c:a aac -b:a 96k -ac 2 '" +
             file + "'") == 0;
}

// The same source with the sound of 3.5 s to 5.5 s missing (a damaged stretch of a broadcast
// recording): MPEG-TS whose audio packets jump over the gap.
bool MakeSoundGapSource(const std::string& file) {
  return RunCommand(
             "ffmpeg -nostdin -v error -y -f lavfi -i color=black:s=160x120:r=25:d=10 -f lavfi -i "
             "\"aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.2)':s=48000:d=10\" -filter_complex "
             "\"[0:v]drawbox=c=white:t=fill:enable='lt(mod(t,1),0.2)'[v];"
             "[1:a]aselect='not(between(t,3.5,5.5))'[a]\" "
             "-map '[v]' -map '[a]' -c:v libx264 -g 50 -c:a mp2 -ac 2 '" +
             file + "'") == 0;
}

struct TSyncReport {
  std::vector<double> flashes;  // seconds at which the picture turns white
  std::vector<double> beeps;    // seconds at which the beep starts
  int frames = 0;
  double videoStart = -1;                 // first frame's time
  double audioStart = -1, audioEnd = -1;  // first sample's time, time after the last sample
};

// Decodes the output with the ffmpeg CLI: the luma of every picture (signalstats) and the
// sound as 48 kHz mono samples placed by the first audio frame's time.
TSyncReport Analyse(const std::string& file) {
  TSyncReport report;
  std::string text;
  RunCommand("ffmpeg -nostdin -v error -copyts -i '" + file +
                 "' -map 0:v:0 -vf signalstats,metadata=print:file=- -f null - 2>/dev/null",
             &text);
  std::istringstream lines(text);
  std::string line;
  double time = 0;
  bool white = false;
  while (std::getline(lines, line)) {
    const auto at = line.find("pts_time:");
    if (line.rfind("frame:", 0) == 0 && at != std::string::npos) {
      time = std::atof(line.c_str() + at + 9);
      if (report.frames == 0) report.videoStart = time;
      ++report.frames;
    } else if (line.find("lavfi.signalstats.YAVG=") != std::string::npos) {
      const bool now = std::atof(line.c_str() + line.find('=') + 1) > 128;
      if (now && !white) report.flashes.push_back(time);
      white = now;
    }
  }

  // The time of the first sound the decoder hands out, which need not be the first packet's:
  // the WMA decoder hands out nothing for the stream's first frame.
  std::string first;
  RunCommand("ffprobe -v error -select_streams a:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
                 file + "' | head -n 1",
             &first);
  report.audioStart = std::atof(first.c_str());
  std::string raw;
  RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null",
             &raw);
  const size_t count = raw.size() / 2;
  std::vector<int16_t> samples(count);
  std::memcpy(samples.data(), raw.data(), count * 2);
  report.audioEnd = report.audioStart + static_cast<double>(count) / 48000;
  // A beep starts where the sound rises above a quarter of the beep's level after at least
  // 100 ms of quiet.
  int quiet = 4800;
  for (size_t i = 0; i < count; ++i) {
    if (std::abs(samples[i]) > 4000) {
      if (quiet >= 4800) report.beeps.push_back(report.audioStart + static_cast<double>(i) / 48000);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return report;
}

class TrimSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_media = TempDir();
    ASSERT_TRUE(MakeFlashSource(g_media + "/flash.mp4", 48000));
    ASSERT_TRUE(MakeFlashSource(g_media + "/flash44.mp4", 44100));
    ASSERT_TRUE(MakeSoundGapSource(g_media + "/soundgap.ts"));
  }
  void SetUp() override {
    tool_ = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "tarvex-batch is not built";
    data_ = TempDir();
    out_ = TempDir();
  }
  // Converts the source with a catalogue format; returns the output file ("" on failure).
  std::string Convert(const std::string& source, int format, const std::string& trim) {
    std::string out;
    const int rc =
        RunCommand("TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' --format " + std::to_string(format) +
                       " --output '" + out_ + "' --trim " + trim + " '" + source + "' 2>&1",
                   &out);
    const auto at = out.find("output: ");
    EXPECT_EQ(rc, 0) << out;
    if (rc != 0 || at == std::string::npos) return "";
    return out.substr(at + 8, out.find('\n', at) - at - 8);
  }
  std::string tool_, data_, out_;
};

struct TContainerCase {
  const char* name;
  int format;
  double frame;  // one output frame, seconds
  // How much later than the picture the decoded sound may begin: the sound's packets start
  // before the picture's by the encoder's delay, and the WMA decoder hands out nothing for
  // its first frame (2048 samples at 44.1 kHz), as in the ffmpeg tool's files.
  double soundStartsLater = 0;
};

class TrimmedContainerTest : public TrimSyncTest, public ::testing::WithParamInterface<TContainerCase> {};

TEST_P(TrimmedContainerTest, FlashesAndBeepsStayTogetherFromTheStartPoint) {
  const TContainerCase& c = GetParam();
  const std::string output = Convert(g_media + "/flash.mp4", c.format, "2.5,5");
  ASSERT_FALSE(output.empty());
  const TSyncReport r = Analyse(output);
  // Five flashes and five beeps in five seconds: nothing from before 2.5 s opens the file.
  ASSERT_EQ(r.flashes.size(), 5u) << output;
  ASSERT_EQ(r.beeps.size(), 5u) << output;
  // Both streams start together (the container's own start offset is shared by both).
  EXPECT_NEAR(r.videoStart, r.audioStart - c.soundStartsLater, c.frame) << output;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(r.beeps[i], r.flashes[i], c.frame) << output << " flash " << i;
    // The source's flash at 3 s lies 0.5 s after the start point.
    EXPECT_NEAR(r.flashes[i] - r.videoStart, 0.5 + static_cast<double>(i), c.frame)
        << output << " flash " << i;
  }
  // Both end at the recording time.
  EXPECT_NEAR(r.frames * c.frame, 5.0, c.frame) << output;
  EXPECT_NEAR(r.audioEnd - r.audioStart, 5.0, 2 * c.frame) << output;
}

INSTANTIATE_TEST_SUITE_P(Containers, TrimmedContainerTest,
                         ::testing::Values(TContainerCase{"Mp4", 602, 0.04}, TContainerCase{"Avi", 604, 0.04},
                                           TContainerCase{"Mpeg1ProgramStream", 600, 0.04},
                                           TContainerCase{"Mpeg2ProgramStream", 601, 0.04},
                                           TContainerCase{"Asf", 500, 0.04, 2048.0 / 44100},
                                           TContainerCase{"DvPal", 609, 0.04}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TDvCase {
  const char* name;
  int format;
  const char* source;
  const char* trim;
  double length;  // seconds of output
  double frame;
};

class DvCompletesTest : public TrimSyncTest, public ::testing::WithParamInterface<TDvCase> {};

// The DV muxer needs the exact samples of every picture: a recording time or a 44.1 kHz source
// must still give a whole file whose sound matches its pictures.
TEST_P(DvCompletesTest, WritesTheWholeFileWithMatchingSound) {
  const TDvCase& c = GetParam();
  const std::string output = Convert(g_media + "/" + c.source, c.format, c.trim);
  ASSERT_FALSE(output.empty());
  std::string check;
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + output + "' -f null - 2>&1", &check), 0);
  EXPECT_EQ(check, "") << "the output decodes without errors";
  const TSyncReport r = Analyse(output);
  EXPECT_NEAR(r.frames * c.frame, c.length, c.frame);
  EXPECT_NEAR(r.audioEnd - r.audioStart, r.frames * c.frame, c.frame);
  ASSERT_EQ(r.flashes.size(), r.beeps.size());
  for (size_t i = 0; i < r.flashes.size(); ++i)
    EXPECT_NEAR(r.beeps[i], r.flashes[i], c.frame) << "flash " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Dv, DvCompletesTest,
    ::testing::Values(TDvCase{"PalWithRecordingTime", 609, "flash.mp4", "0,3", 3.0, 0.04},
                      TDvCase{"NtscWithRecordingTime", 608, "flash.mp4", "0,3", 3.0, 1001.0 / 30000},
                      TDvCase{"PalFrom44kHz", 609, "flash44.mp4", "0,0", 10.0, 0.04},
                      TDvCase{"NtscFrom44kHzTrimmed", 608, "flash44.mp4", "2.5,5", 5.0, 1001.0 / 30000}),
    [](const auto& info) { return std::string(info.param.name); });

// DV has no times for its sound: a gap in the source's sound becomes silence, the pictures
// after it keep their sound and the file is whole.
TEST_F(TrimSyncTest, DvFillsAGapInTheSourcesSoundWithSilence) {
  const std::string output = Convert(g_media + "/soundgap.ts", 609, "0,0");
  ASSERT_FALSE(output.empty());
  std::string check;
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + output + "' -f null - 2>&1", &check), 0);
  EXPECT_EQ(check, "") << "the output decodes without errors";
  const TSyncReport r = Analyse(output);
  EXPECT_NEAR(r.frames * 0.04, 10.0, 0.04);
  EXPECT_NEAR(r.audioEnd - r.audioStart, 10.0, 0.04);
  // Ten flashes; the beeps of 4 s and 5 s fell into the gap, the others sit on their flashes.
  ASSERT_EQ(r.flashes.size(), 10u);
  ASSERT_EQ(r.beeps.size(), 8u);
  const int beepSeconds[] = {0, 1, 2, 3, 6, 7, 8, 9};
  for (size_t i = 0; i < r.beeps.size(); ++i)
    EXPECT_NEAR(r.beeps[i], r.flashes[beepSeconds[i]], 0.04) << "beep " << i;
}

// ---- The trim window and the audio cut ----

struct TWindowCase {
  const char* name;
  int64_t inputStart, outputStart, recordingTime;
  int64_t begin, end;
};

class TrimWindowTest : public ::testing::TestWithParam<TWindowCase> {};

TEST_P(TrimWindowTest, KeepsTheAskedPart) {
  const TWindowCase& c = GetParam();
  const tarvex::TTrimWindow w = tarvex::MakeTrimWindow(c.inputStart, c.outputStart, c.recordingTime);
  EXPECT_EQ(w.begin, c.begin);
  EXPECT_EQ(w.end, c.end);
}

constexpr int64_t kNone = INT64_MIN;
constexpr int64_t kOpen = INT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWindowTest,
    ::testing::Values(TWindowCase{"WholeInput", kNone, 0, kOpen, kNone, kOpen},
                      TWindowCase{"RecordingTimeOnly", kNone, 0, 3000000, kNone, 3000000},
                      TWindowCase{"InputStartPoint", 0, 0, 5000000, 0, 5000000},
                      TWindowCase{"OutputStartPoint", kNone, 2000000, 1000000, 2000000, 3000000},
                      TWindowCase{"CopiedTimestampsStartLater", 2500000, 0, 5000000, 2500000, 7500000},
                      TWindowCase{"HugeRecordingTimeStaysOpen", 10, 0, kOpen - 5, 10, kOpen}),
    [](const auto& info) { return std::string(info.param.name); });

struct TCutCase {
  const char* name;
  int64_t begin, end, pts;
  int samples, rate;
  int skip, keep;
};

class AudioCutTest : public ::testing::TestWithParam<TCutCase> {};

TEST_P(AudioCutTest, CutsAtTheSample) {
  const TCutCase& c = GetParam();
  const tarvex::TAudioCut cut =
      tarvex::CutAudioToWindow(tarvex::TTrimWindow{c.begin, c.end}, c.pts, c.samples, c.rate);
  EXPECT_EQ(cut.skip, c.skip);
  EXPECT_EQ(cut.keep, c.keep);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioCutTest,
                         ::testing::Values(TCutCase{"Inside", 0, kOpen, 1000000, 1024, 48000, 0, 1024},
                                           TCutCase{"WhollyBefore", 0, kOpen, -100000, 1024, 48000, 1024, 0},
                                           TCutCase{"HoldsTheStart", 0, kOpen, -10000, 1024, 48000, 480, 544},
                                           TCutCase{"HoldsTheEnd", 0, 1000000, 990000, 1024, 48000, 0, 480},
                                           TCutCase{"WhollyAfter", 0, 1000000, 1000000, 1024, 48000, 0, 0},
                                           TCutCase{"HoldsBoth", 0, 10000, -10000, 1024, 48000, 480, 480},
                                           TCutCase{"RoundsToTheNearestSample", 0, kOpen, -10, 1024, 44100, 0,
                                                    1024},
                                           TCutCase{"NoRate", 0, kOpen, -10000, 1024, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Corners of the conversion engine the area tests leave out: deinterlacing before encoding,
// audio drift absorbed by the resampler, a stop request in the middle of a run of duplicated
// pictures, and subtitle streams (re-encoded, copied, dropped). Inputs are made with the
// ffmpeg command-line tool; every output is examined independently with ffprobe or decoded
// with ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Converter.h"
#include "EngineTestSupport.h"
#include "MainThread.h"
#include "MediaLogger.h"
#include "TestSupport.h"

namespace {

using namespace tarvex;
using namespace std::chrono_literals;
using tarvex::test::RunCommand;
using tarvex::test::TempDir;
using namespace tarvex::test::engine;

const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) lines.push_back(l);
  return lines;
}

// One value per packet of the selected stream (ffprobe csv, no section name).
std::vector<std::string> PacketField(const std::string& file, const std::string& select, const std::string& field) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams " + select + " -show_entries packet=" + field + " -of csv=p=0 '" +
                 file + "'",
             &out);
  return Lines(out);
}

int StreamCount(const std::string& file, const std::string& select) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams " + select + " -show_entries stream=index -of csv=p=0 '" + file + "'",
             &out);
  return static_cast<int>(Lines(out).size());
}

int FrameCount(const std::string& file) {
  const auto s = ProbeStream(file, "v:0", "nb_read_frames", true);
  return s.count("nb_read_frames") ? std::atoi(s.at("nb_read_frames").c_str()) : -1;
}

// Every luma plane of the video, decoded by ffmpeg.
std::vector<uint8_t> DecodeGray(const std::string& file) {
  const std::string raw = TempDir() + "/frames.gray";
  if (RunCommand("ffmpeg -nostdin -v error -y -i '" + file + "' -map 0:v:0 -f rawvideo -pix_fmt gray '" + raw + "'") !=
      0)
    return {};
  std::ifstream in(raw, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The number of samples of the first audio stream (mono), decoded by ffmpeg as stored.
int64_t DecodedSamples(const std::string& file) {
  const std::string raw = TempDir() + "/audio.s16";
  if (RunCommand("ffmpeg -nostdin -v error -y -i '" + file + "' -map 0:a:0 -ac 1 -f s16le '" + raw + "'") != 0)
    return -1;
  std::ifstream in(raw, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(in.tellg()) / 2;
}

class EngineGapsTest : public ::testing::Test {
 public:
  std::string Out(const std::string& name) const { return dir_ + "/" + name; }
  // Runs ffmpeg with these arguments into dir/name and returns the path.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = Out(name);
    EXPECT_EQ(RunCommand(kFfmpeg + args + " '" + path + "'"), 0) << args;
    return path;
  }
  // 4 s of 5 fps video: converted to 30 fps each picture is written about six times.
  std::string FiveFps() { return Make("fps5.avi", "-f lavfi -i testsrc=s=160x120:r=5:d=4 -c:v mpeg4 -q:v 3"); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(tarvex::test::LoadSystemLibraries());
    dir_ = TempDir();
  }
  std::string dir_;
};

// ---- Deinterlacing ----

constexpr int kW = 160, kH = 120, kPictures = 25;

// Mean absolute difference between neighbouring lines over the middle of every picture.
double LineToLineDifference(const std::vector<uint8_t>& gray) {
  double sum = 0;
  int64_t n = 0;
  for (size_t f = 0; f + 1 <= gray.size() / (kW * kH); ++f) {
    const uint8_t* p = gray.data() + f * kW * kH;
    for (int y = 20; y < 100; ++y)
      for (int x = 20; x < 140; ++x, ++n) sum += std::abs(p[y * kW + x] - p[(y + 1) * kW + x]);
  }
  return n ? sum / static_cast<double>(n) : -1.0;
}

// Mean of one line of picture f.
double LineMean(const std::vector<uint8_t>& gray, int f, int y) {
  double sum = 0;
  for (int x = 0; x < kW; ++x) sum += gray.at(static_cast<size_t>(f) * kW * kH + y * kW + x);
  return sum / kW;
}

TEST_F(EngineGapsTest, DeinterlacingSmoothsTheFieldsWithoutDelayingPictures) {
  // Odd lines bright, even lines growing from dark picture by picture: two fields of very
  // different content, and a picture that can be recognised by its even lines.
  const std::string input =
      Make("interlaced.nut", "-f lavfi -i color=c=gray:s=160x120:r=25:d=1 -vf "
                             "\"geq=lum='if(mod(Y\\,2)\\,235\\,16+6*N)':cb=128:cr=128,format=yuv420p\" -c:v ffv1");
  std::map<std::string, std::string> outputs;
  for (const char* on : {"0", "1"}) {
    TConverter converter;
    TOutputOptions o = Options(std::string("vcodec=ffv1\ndeinterlace=") + on + "\n");
    o.DisableAudio = true;
    outputs[on] = Out(std::string("deinterlace") + on + ".nut");
    EXPECT_FINISHED(Convert(converter, input, outputs[on], o));
  }
  const auto source = DecodeGray(input);
  const auto plain = DecodeGray(outputs["0"]);
  const auto smooth = DecodeGray(outputs["1"]);
  ASSERT_EQ(source.size(), static_cast<size_t>(kPictures) * kW * kH);
  ASSERT_EQ(plain, source);  // the lossless path alone leaves the fields alone
  ASSERT_EQ(smooth.size(), source.size());

  const double before = LineToLineDifference(plain);
  const double after = LineToLineDifference(smooth);
  EXPECT_GT(before, 100.0);
  EXPECT_LT(after, before / 10) << before;

  // The kept field is the picture's own, picture for picture: no frame of delay.
  for (int f = 0; f < kPictures; ++f) EXPECT_NEAR(LineMean(smooth, f, 60), LineMean(source, f, 60), 1.0) << f;
  EXPECT_GT(LineMean(source, kPictures - 1, 60), LineMean(source, 0, 60) + 100);

  // Same pictures at the same times.
  const auto sourceTimes = PacketField(input, "v:0", "pts_time");
  EXPECT_EQ(sourceTimes.size(), static_cast<size_t>(kPictures));
  EXPECT_EQ(PacketField(outputs["1"], "v:0", "pts_time"), sourceTimes);
  EXPECT_EQ(PacketField(outputs["0"], "v:0", "pts_time"), sourceTimes);
}

// ---- Audio drift ----

struct DriftCase {
  const char* name;
  int method;
  bool compensates;
};

class DriftTest : public EngineGapsTest, public ::testing::WithParamInterface<DriftCase> {};

// 3 s of 25 fps video; 3 s of 44100 Hz tone starting at 0.05 s whose time stamps run 2 %
// fast, so it drifts to 0.06 s ahead of its own sample count: always under the 0.1 s threshold.
TEST_P(DriftTest, SmallDriftIsAbsorbedByTheResamplerNotBySilence) {
  const DriftCase& c = GetParam();
  const std::string input =
      Make("drift.mkv", "-f lavfi -i testsrc=s=160x120:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 "
                        "-af asetpts=PTS*1.02+0.05/TB -c:v mpeg4 -c:a pcm_s16le");
  ASSERT_EQ(DecodedSamples(input), 3 * 44100);
  const auto lastPacket = PacketField(input, "a:0", "pts_time,duration_time");
  ASSERT_FALSE(lastPacket.empty());
  const size_t comma = lastPacket.back().find(',');
  const double inputEnd =
      std::stod(lastPacket.back().substr(0, comma)) + std::stod(lastPacket.back().substr(comma + 1));
  ASSERT_NEAR(inputEnd, 3.11, 0.01);

  LogCapture log;
  TConverter converter;
  TOutputOptions o = Options("v=3\nvcodec=mpeg4\nacodec=pcm_s16le\n");
  o.AudioSyncMethod = c.method;
  const std::string out = Out(std::string(c.name) + ".mkv");
  EXPECT_FINISHED(Convert(converter, input, out, o));

  // The late start is the one unconditional correction, with silence.
  const auto added = log.Matching(std::regex(R"(^adding (\d+) audio samples of silence$)"));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NEAR(std::stoi(added[0].substr(7)), 2205, 60);
  EXPECT_EQ(log.Count("discarding"), 0);

  const std::regex compensating(R"(^compensating audio timestamp drift:(-?\d+\.\d+) compensation:(-?\d+) in:44100$)");
  const auto compensations = log.Matching(compensating);
  const auto audio = ProbeStream(out, "a:0", "sample_rate,duration");
  EXPECT_EQ(audio.at("sample_rate"), "44100");
  const double outDuration = static_cast<double>(DecodedSamples(out)) / 44100;
  if (c.compensates) {
    ASSERT_GE(compensations.size(), 10u);
    for (const auto& line : compensations) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, compensating));
      const double delta = std::stod(m[1]);
      const int amount = std::stoi(m[2]);
      EXPECT_GT(std::fabs(delta), 50.0) << line;
      EXPECT_LT(std::fabs(delta), 4410.0) << line;
      EXPECT_LE(std::abs(amount), 1000) << line;
      EXPECT_NEAR(amount, std::clamp(delta, -1000.0, 1000.0), 1.0) << line;
    }
    // Stretched to the input's clock: the audio ends where the input's does.
    EXPECT_NEAR(outDuration, inputEnd, 0.03);
    EXPECT_GT(outDuration, 3.07);
  } else {
    EXPECT_TRUE(compensations.empty());
    // Without compensation every sample is kept as it is: 0.05 s of silence plus 3 s.
    EXPECT_NEAR(outDuration, 3.05, 0.01);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, DriftTest,
                         ::testing::Values(DriftCase{"stretch", 1000, true}, DriftCase{"silence_only", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Stop during duplicated pictures ----

TEST_F(EngineGapsTest, StopInsideARunOfDuplicatesWritesNoMoreOfThem) {
  const std::string input = FiveFps();
  TConverter converter;
  converter.SetTriggerEventInMainThread(false);
  converter.SetPreviewBitmap(true);
  // Pictures come 0.2 s apart (read at their own pace), so the preview of each picture's first
  // copy is let through; at the second picture the run of its duplicates has just begun.
  std::vector<int> previewFrames;
  converter.OnPreviewBitmap = [&](TCustomConverter* sender, const TPreviewInfo& info) {
    previewFrames.push_back(info.FrameNumber);
    if (info.FrameNumber == 2) static_cast<TConverter*>(sender)->Stop(false);
  };
  TOutputOptions o = Options("vcodec=mpeg4\n");
  o.FrameRate = "30";
  o.DisableAudio = true;
  const std::string out = Out("stopped_run.avi");
  Outcome r = Convert(converter, input, out, o, "re=1\n");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.info.Finished);
  EXPECT_FALSE(r.info.Failed) << r.info.ErrorMessage;
  ASSERT_FALSE(previewFrames.empty());
  EXPECT_EQ(previewFrames.back(), 2);
  EXPECT_GE(converter.Task(0).DuplicatedFrames(), 4);  // the run was decided...
  EXPECT_EQ(FrameCount(out), 2);                        // ...but only its first picture went out
}

TEST_F(EngineGapsTest, StopInThreadedModeEndsADuplicatingConversionQuickly) {
  const std::string input = FiveFps();
  TConverter converter;
  converter.SetTriggerEventInMainThread(false);
  converter.SetProgressInterval(100);
  std::atomic<int> progress{0};
  std::atomic<bool> final{false};
  std::mutex lock;
  std::vector<TTerminateInfo> terminates;
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo) { ++progress; };
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    std::lock_guard l(lock);
    terminates.push_back(info);
    if (info.TaskIndex == -1) final = true;
  };
  TInputOptions in;
  InitInputOptions(in);
  in.ExtOptions = "re=1\n";
  const int task = converter.AddTask(input, &in);
  ASSERT_GE(task, 0) << converter.LastErrMsg();
  TOutputOptions o = Options("vcodec=mpeg4\n");
  o.FrameRate = "30";
  o.DisableAudio = true;
  const std::string out = Out("stopped.avi");
  ASSERT_TRUE(converter.SetOutputFile(task, out, &o)) << converter.LastErrMsg();

  const auto begin = std::chrono::steady_clock::now();
  converter.StartTask(1);
  ASSERT_TRUE(WaitServingMainThread([&] { return progress.load() > 0; }, 10s));
  const auto stopAt = std::chrono::steady_clock::now();
  converter.Stop(true);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitServingMainThread([&] { return final.load(); }, 10s));
  // The whole input takes 4 s at its own pace; the stop came early and took effect at once.
  EXPECT_LT(stopAt - begin, 2s);
  EXPECT_LT(stopped - stopAt, 700ms);
  EXPECT_FALSE(converter.Task(task).HasThread());
  {
    std::lock_guard l(lock);
    ASSERT_EQ(terminates.size(), 2u);
    EXPECT_EQ(terminates[0].TaskIndex, task);
    EXPECT_FALSE(terminates[0].Finished);
    EXPECT_FALSE(terminates[0].Failed) << terminates[0].ErrorMessage;
  }
  // A complete, readable file holding the part converted so far.
  const int frames = FrameCount(out);
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 100);
  const auto s = ProbeStream(out, "v:0", "codec_name,r_frame_rate");
  EXPECT_EQ(s.at("codec_name"), "mpeg4");
  EXPECT_EQ(s.at("r_frame_rate"), "30/1");
}

// ---- Subtitles ----

struct SubtitleCase {
  const char* name;
  const char* ext;       // option lines of the output
  const char* codec;     // codec of the output's subtitle stream; empty: no subtitle stream
};

class SubtitleTest : public EngineGapsTest, public ::testing::WithParamInterface<SubtitleCase> {};

const char* const kCues =
    "1\n00:00:00,500 --> 00:00:01,000\nOne\n\n"
    "2\n00:00:01,200 --> 00:00:01,600\nTwo\n\n"
    "3\n00:00:02,000 --> 00:00:02,500\nThree\n\n";

// 3 s of 25 fps video with an ASS stream of three cues.
std::string Subtitled(EngineGapsTest& test) {
  {
    std::ofstream srt(test.Out("cues.srt"));
    srt << kCues;
  }
  return test.Make("subtitled.mkv", "-f lavfi -i testsrc=s=160x120:r=25:d=3 -i '" + test.Out("cues.srt") +
                                        "' -map 0 -map 1 -c:v mpeg4 -c:s ass");
}

TEST_P(SubtitleTest, CuesAreReencodedCopiedOrDropped) {
  const SubtitleCase& c = GetParam();
  const std::string input = Subtitled(*this);
  ASSERT_EQ(PacketField(input, "s:0", "pts_time").size(), 3u);

  TConverter converter;
  TOutputOptions o = Options(std::string("vcodec=mpeg4\n") + c.ext);
  o.DisableAudio = true;
  const std::string out = Out(std::string(c.name) + ".mkv");
  EXPECT_FINISHED(Convert(converter, input, out, o));
  EXPECT_EQ(FrameCount(out), 75);
  if (!*c.codec) {
    EXPECT_EQ(StreamCount(out, "s"), 0);
    return;
  }
  ASSERT_EQ(StreamCount(out, "s"), 1);
  EXPECT_EQ(ProbeStream(out, "s:0", "codec_name").at("codec_name"), c.codec);
  EXPECT_EQ(PacketField(out, "s:0", "pts_time,duration_time"),
            (std::vector<std::string>{"0.500000,0.500000", "1.200000,0.400000", "2.000000,0.500000"}));
  // The text survives: read back as SubRip by ffmpeg.
  std::string text;
  RunCommand("ffmpeg -nostdin -v error -i '" + out + "' -map 0:s:0 -f srt -", &text);
  EXPECT_EQ(text, kCues);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubtitleTest,
                         ::testing::Values(SubtitleCase{"copy", "scodec=copy\n", "ass"},
                                           SubtitleCase{"dropped", "scodec=ass\nsn=1\n", ""},
                                           SubtitleCase{"dropped_copy", "scodec=copy\nsn=1\n", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Re-encoding: the encoder gets a time base and the source decoder's ASS header.
INSTANTIATE_TEST_SUITE_P(Encoded, SubtitleTest,
                         ::testing::Values(SubtitleCase{"ass", "scodec=ass\n", "ass"},
                                           SubtitleCase{"subrip", "scodec=srt\n", "subrip"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a subtitle codec name the stream gets no codec id, and the task says so.
TEST_F(EngineGapsTest, SubtitleStreamWithoutACodecNameFailsTheTask) {
  const std::string input = Subtitled(*this);
  TConverter converter;
  TOutputOptions o = Options("vcodec=mpeg4\n");
  Outcome r = Convert(converter, input, Out("nocodec.mkv"), o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(r.info.Finished);
  EXPECT_TRUE(r.info.Failed);
  EXPECT_EQ(r.info.ErrorMessage, "Encoder (codec id 0) not found for output stream #0.1 (Subtitle)");
}

}  // namespace

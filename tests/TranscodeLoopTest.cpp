// The transcode loop and the packet stage, through the conversion component: stopping, time
// limits, progress reports and their values, stream copy of leading non-key packets, bitstream
// filters, volume scaling, the padded last audio frame and the copy incompatibilities. Every
// output is checked with ffprobe or decoded with ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Converter.h"
#include "MainThread.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Fixture;
using test::RunCommand;

// Suite-wide folder for the generated media, set once in SetUpTestSuite and shared by every test.
std::string g_media;
std::string Media(const std::string& name) { return g_media + "/" + name; }

std::string Quote(const std::string& path) { return "'" + path + "'"; }

std::string Probe(const std::string& file, const std::string& entries, const std::string& extra = "") {
  std::string out;
  const int rc = RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                                " -of default=noprint_wrappers=1:nokey=1 " + Quote(file) + " 2>/dev/null",
                            &out);
  // "FAILED" on a nonzero exit makes comparisons against expected text fail visibly; stderr is
  // discarded.
  if (rc != 0) return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

double ProbeNumber(const std::string& file, const std::string& entries, const std::string& extra = "") {
  const std::string text = Probe(file, entries, extra);
  try {
    return std::stod(text);
  } catch (...) {
    // Any non-numeric answer, "FAILED" included, becomes -1, which the range checks then reject.
    return -1.0;
  }
}

// The packet key flags of the first video stream, one character per packet ('K' or '_').
std::string VideoKeyFlags(const std::string& file) {
  std::string text = Probe(file, "packet=flags", "-select_streams v:0");
  std::string flags;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A line starting with 'K' marks a key packet; empty probe output gives an empty string.
    flags += text.compare(start, 1, "K") == 0 ? 'K' : '_';
    start = end + 1;
  }
  return flags;
}

// The decoded samples of a file as 16-bit mono/interleaved integers.
std::vector<int16_t> DecodeS16(const std::string& file) {
  const std::string raw = file + ".raw";
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(file) + " -f s16le -acodec pcm_s16le " + Quote(raw)),
            0);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped by the division.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Default output options plus newline-separated key=value lines such as "vcodec=mpeg4\nt=1".
TOutputOptions OutputOptions(const std::string& lines = "") {
  TOutputOptions options;
  InitOutputOptions(options);
  options.ExtOptions = lines;
  return options;
}

// One progress report and the steady-clock time it arrived, so tests can check the spacing between
// reports.
struct TRecord {
  TProgressInfo info;
  Clock::time_point at;
};

class TranscodeLoopTest : public ::testing::Test {
 protected:
  // Media made here live for the whole suite; each test writes only into its own out_ folder.
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::LoadSystemLibraries());
    g_media = test::TempDir();
    const std::string ff = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    const std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
    // Three seconds of video for the report interval.
    ASSERT_EQ(RunCommand(ff + video + "-t 3 -c:v mpeg4 -q:v 5 " + Quote(Media("clip3s.avi"))), 0);
    // Sound from 0 s, pictures only from 1 s on.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -itsoffset 1 " + video +
                         "-t 2 -map 0:a -map 1:v -c:a aac -c:v mpeg4 -q:v 5 " + Quote(Media("latevideo.mkv"))),
              0);
    // H.264 with a key picture every 10 frames, cut 5 pictures after a key picture while keeping
    // the non-key packets, so the file starts with 5 packets that are not key packets.
    ASSERT_EQ(RunCommand(ff + video + "-t 2 -c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 " +
                         Quote(Media("gop.mp4"))),
              0);
    // At 25 fps, -ss 0.2 lands 5 frames after the key picture at frame 0 of a 10-frame group, and
    // -copyinkf keeps those 5 non-key packets at the start of nonkey.mkv.
    ASSERT_EQ(RunCommand(ff + "-i " + Quote(Media("gop.mp4")) + " -ss 0.2 -c copy -copyinkf -f matroska " +
                         Quote(Media("nonkey.mkv"))),
              0);
    // A loud sine (peaks near 28700) that clips when doubled.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -af volume=7 "
                              "-c:a pcm_s16le " +
                         Quote(Media("loud.wav"))),
              0);
  }

  void SetUp() override {
    out_ = test::TempDir();
    // The handlers take lock_ and update atomics because with a threaded start they run while the
    // test thread reads the same state.
    converter_.SetTriggerEventInMainThread(false);
    converter_.OnProgress = [this](TCustomConverter*, PProgressInfo info) {
      std::lock_guard l(lock_);
      progress_.push_back({*info, Clock::now()});
      ++progressCount_;
    };
    converter_.OnTerminate = [this](TCustomConverter*, const TTerminateInfo& info) {
      std::lock_guard l(lock_);
      // Notifications with a task index hold that task's outcome; the one with -1 marks the end of
      // the whole run.
      if (info.TaskIndex >= 0) result_ = info;
      if (info.TaskIndex == -1) finalSeen_ = true;
    };
  }

  std::string Out(const std::string& name) const { return out_ + "/" + name; }

  // One task from input to Out(output); false when it could not be set up.
  bool Add(const std::string& input, const std::string& output, const std::string& outputLines,
           const std::string& inputLines = "") {
    TInputOptions in;
    InitInputOptions(in);
    in.ExtOptions = inputLines;
    const int task = converter_.AddTask(input, &in);
    EXPECT_EQ(task, 0) << converter_.LastErrMsg();
    if (task != 0) return false;
    TOutputOptions options = OutputOptions(outputLines);
    const bool ok = converter_.SetOutputFile(task, Out(output), &options);
    EXPECT_TRUE(ok) << converter_.LastErrMsg();
    return ok;
  }

  // Runs the task in the caller's thread and returns its notification.
  TTerminateInfo RunHere() {
    started_ = Clock::now();
    converter_.StartTask(0);
    // finalSeen_ must already be set here, so StartTask(0) returned only after the run had ended.
    EXPECT_TRUE(finalSeen_.load());
    return result_;
  }

  TTerminateInfo RunThreadedUntilEnd() {
    started_ = Clock::now();
    converter_.StartTask(1);
    // The wait serves the main thread while polling, for up to 20 s.
    EXPECT_TRUE(WaitServingMainThread([this] { return finalSeen_.load(); }, 20s));
    std::lock_guard l(lock_);
    return result_;
  }

  std::vector<TRecord> Progress() {
    std::lock_guard l(lock_);
    // A copy under the lock, so the test reads a snapshot while the worker may still append.
    return progress_;
  }

  // Per-test output folder made in SetUp.
  std::string out_;
  std::mutex lock_;
  std::vector<TRecord> progress_;
  // Atomic so that wait predicates can poll it without taking lock_.
  std::atomic<int> progressCount_{0};
  TTerminateInfo result_;
  std::atomic<bool> finalSeen_{false};
  // Set just before each start; the timing checks measure from it.
  Clock::time_point started_;
  TConverter converter_;
};

// ---------------------------------------------------------------------------------------------
// The loop.

struct TFormatCase {
  // Output file name and the option lines for it.
  const char* output;
  const char* lines;
};

class StopTest : public TranscodeLoopTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(StopTest, StopAfterSomeProgressLeavesACompleteFile) {
  // 100 ms reports on a real-time input (re=1): three reports arrive after roughly 0.3 s of the 2
  // s clip, well before its end.
  converter_.SetProgressInterval(100);
  ASSERT_TRUE(Add(Fixture("h264_aac.mp4"), GetParam().output, GetParam().lines, "re=1"));
  converter_.StartTask(1);
  ASSERT_TRUE(WaitServingMainThread([this] { return progressCount_.load() >= 3; }, 10s));
  converter_.Stop(true);
  ASSERT_TRUE(WaitServingMainThread([this] { return finalSeen_.load(); }, 10s));
  // A stop is neither a finished run nor a failure.
  EXPECT_FALSE(result_.Finished);
  EXPECT_FALSE(result_.Failed) << result_.ErrorMessage;
  // ffprobe reads the file to its end: the trailer (the MP4 index among others) is there.
  const std::string file = Out(GetParam().output);
  const double duration = ProbeNumber(file, "format=duration");
  EXPECT_GT(duration, 0.1);
  EXPECT_LT(duration, 1.9);
  EXPECT_EQ(Probe(file, "stream=codec_type"), "video\naudio");
  const double frames = ProbeNumber(file, "stream=nb_read_frames", "-count_frames -select_streams v");
  EXPECT_GE(frames, 2.0);
  // The frame count at 25 fps must match the container duration within 0.2 s, so the streams were
  // written up to where the stop came.
  EXPECT_NEAR(frames / 25.0, duration, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Formats, StopTest,
                         ::testing::Values(TFormatCase{"out.mp4", "vcodec=mpeg4"},
                                           TFormatCase{"out.mkv", "vcodec=mpeg4\nacodec=aac"},
                                           TFormatCase{"out.avi", "vcodec=mpeg4\nacodec=libmp3lame"}));

TEST_P(StopTest, StopRightAfterTheStartStillWritesTheTrailer) {
  ASSERT_TRUE(Add(Fixture("h264_aac.mp4"), GetParam().output, GetParam().lines, "re=1"));
  converter_.StartTask(1);
  converter_.Stop(true);
  ASSERT_TRUE(WaitServingMainThread([this] { return finalSeen_.load(); }, 10s));
  EXPECT_FALSE(result_.Finished);
  EXPECT_FALSE(result_.Failed) << result_.ErrorMessage;
  // The stop may come before the first packet. FFmpeg's Matroska reader refuses a file without
  // any block (also when FFmpeg wrote it) and its MP4 writer leaves tracks without samples out,
  // so this checks only that MP4 and AVI outputs are complete containers.
  const std::string file = Out(GetParam().output);
  // The stop may come before the output is even opened, so only an existing file is checked.
  if (std::filesystem::exists(file) && std::string(GetParam().output) != "out.mkv") {
    EXPECT_NE(Probe(file, "format=format_name"), "FAILED") << "an output without its trailer stayed behind";
  }
}

TEST_F(TranscodeLoopTest, RecordingTimeStopsReadingAndSetsTheTotal) {
  converter_.SetProgressInterval(100);
  ASSERT_TRUE(Add(Fixture("h264_aac.mp4"), "out.mp4", "vcodec=mpeg4\nt=1", "re=1"));
  const TTerminateInfo info = RunThreadedUntilEnd();
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  const auto progress = Progress();
  ASSERT_GE(progress.size(), 2u);
  // Durations are in microseconds: t=1 makes every report give a total of 1000000, not the input's
  // length.
  for (const auto& p : progress) EXPECT_EQ(p.info.TotalDuration, 1000000);
  EXPECT_NEAR(progress.back().info.CurrentDuration / 1e6, 1.0, 0.1);
  // Reading stopped at 1 s of the real-time input.
  EXPECT_LT(Clock::now() - started_, 1700ms);
  EXPECT_NEAR(ProbeNumber(Out("out.mp4"), "format=duration"), 1.0, 0.1);
  // 1 s at 25 fps is 25 pictures.
  EXPECT_NEAR(ProbeNumber(Out("out.mp4"), "stream=nb_frames", "-select_streams v"), 25.0, 1.0);
}

TEST_F(TranscodeLoopTest, OneReportPerIntervalPlusTheFinalOne) {
  // 1000 ms reports over a 3 s real-time clip give interim reports near 1 s, 2 s and possibly 3 s,
  // hence 2 to 3 interim reports, each at least 900 ms after the previous one.
  converter_.SetProgressInterval(1000);
  ASSERT_TRUE(Add(Media("clip3s.avi"), "out.avi", "", "re=1"));
  const TTerminateInfo info = RunThreadedUntilEnd();
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  const auto progress = Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().info.FileIndex, -1) << "the final report comes last";
  int interim = 0;
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].info.FileIndex, 0);
    ++interim;
    if (i > 0) {
      EXPECT_GE(progress[i].at - progress[i - 1].at, 900ms);
    }
  }
  EXPECT_GE(interim, 2);
  EXPECT_LE(interim, 3);
  // No report comes at the start: the first waits a full interval.
  EXPECT_GE(progress.front().at - started_, 900ms);
}

TEST_F(TranscodeLoopTest, NoReportBeforeTheFirstPicture) {
  converter_.SetProgressInterval(100);
  // latevideo.mkv has sound alone during its first second, so a report before the pictures would
  // show up before 800 ms.
  ASSERT_TRUE(Add(Media("latevideo.mkv"), "out.mkv", "vcodec=mpeg4\nacodec=aac", "re=1"));
  const TTerminateInfo info = RunThreadedUntilEnd();
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  const auto progress = Progress();
  ASSERT_GE(progress.size(), 2u);
  for (const auto& p : progress) EXPECT_GE(p.info.FrameNumber, 1);
  // The first second held sound only: reports start with the pictures.
  EXPECT_GE(progress.front().at - started_, 800ms);
}

// Without video, FrameNumber, FPS and Quality are all -1, while the duration still advances up to
// the clip's 2 s.
TEST_F(TranscodeLoopTest, AudioOnlyReportsHaveNoFrameCount) {
  converter_.SetProgressInterval(100);
  ASSERT_TRUE(Add(Fixture("audio.mp3"), "out.wav", "", "re=1"));
  const TTerminateInfo info = RunThreadedUntilEnd();
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  const auto progress = Progress();
  ASSERT_GE(progress.size(), 3u);
  for (const auto& p : progress) {
    EXPECT_EQ(p.info.FrameNumber, -1);
    EXPECT_EQ(p.info.FPS, -1);
    EXPECT_FLOAT_EQ(p.info.Quality, -1.0f);
    EXPECT_GT(p.info.CurrentDuration, 0);
  }
  EXPECT_NEAR(progress.back().info.CurrentDuration / 1e6, 2.0, 0.1);
}

class FinalReportTest : public TranscodeLoopTest, public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(FinalReportTest, FinalReportDescribesTheWrittenFile) {
  ASSERT_TRUE(Add(Fixture("h264_aac.mp4"), GetParam().output, GetParam().lines));
  // No interval is set, so only the final report is certain; the checks use the last one.
  const TTerminateInfo info = RunHere();
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  const auto progress = Progress();
  ASSERT_FALSE(progress.empty());
  const TProgressInfo& last = progress.back().info;
  const std::string file = Out(GetParam().output);
  EXPECT_EQ(last.TaskIndex, 0);
  EXPECT_EQ(last.FileIndex, -1);
  // The final report's size equals the size on disk, so it is taken after the trailer is written.
  EXPECT_EQ(last.CurrentSize, static_cast<int64_t>(std::filesystem::file_size(file)));
  // 2 s at 25 fps gives 50 pictures.
  EXPECT_EQ(last.FrameNumber, 50);
  EXPECT_GE(last.FPS, 0);
  EXPECT_EQ(last.TotalDuration, std::llround(ProbeNumber(Fixture("h264_aac.mp4"), "format=duration") * 1e6));
  EXPECT_NEAR(last.CurrentDuration / 1e6, ProbeNumber(file, "format=duration"), 0.1);
  // Bit rate in kbit/s from size and duration: for example 200000 bytes over 2 s is
  // 200000*8/2/1000 = 800.
  const double expectedRate = last.CurrentSize * 8.0 / (last.CurrentDuration / 1e6) / 1000.0;
  EXPECT_NEAR(last.BitRate, expectedRate, expectedRate * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Formats, FinalReportTest,
                         ::testing::Values(TFormatCase{"out.mp4", "vcodec=mpeg4"},
                                           TFormatCase{"out.mkv", "vcodec=mpeg4\nacodec=aac"},
                                           TFormatCase{"out.avi", "vcodec=mpeg4\nacodec=libmp3lame"}));

// ---------------------------------------------------------------------------------------------
// The packet stage.

TEST_F(TranscodeLoopTest, CopyDropsLeadingNonKeyPacketsUnlessAsked) {
  const std::string inputFlags = VideoKeyFlags(Media("nonkey.mkv"));
  // The index of the first 'K' equals the number of leading non-key packets, which the cut must
  // make exactly 5.
  const size_t leading = inputFlags.find('K');
  ASSERT_EQ(leading, 5u) << inputFlags;
  struct Case {
    const char* name;
    const char* lines;
    size_t expectedPackets;
    char firstFlag;
  } cases[] = {
      {"drop.mkv", "vcodec=copy", inputFlags.size() - leading, 'K'},
      {"keep.mkv", "vcodec=copy\ncopyinkf=1", inputFlags.size(), '_'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // The fixture is reused across cases: tasks are cleared so Add gets task index 0, and
    // finalSeen_ is reset so RunHere cannot pass on the previous run's flag.
    converter_.ClearTasks();
    finalSeen_ = false;
    ASSERT_TRUE(Add(Media("nonkey.mkv"), c.name, c.lines));
    const TTerminateInfo info = RunHere();
    EXPECT_TRUE(info.Finished) << info.ErrorMessage;
    const std::string flags = VideoKeyFlags(Out(c.name));
    EXPECT_EQ(flags.size(), c.expectedPackets) << flags;
    ASSERT_FALSE(flags.empty());
    // Without copyinkf the first copied packet is a key packet; with it the output starts with the
    // 5 non-key packets.
    EXPECT_EQ(flags[0], c.firstFlag);
  }
}

TEST_F(TranscodeLoopTest, VideoBitstreamFilterRewritesCopiedPackets) {
  struct Case {
    const char* name;
    const char* lines;
    bool annexB;
  } cases[] = {
      {"filtered.ts", "vcodec=copy\nacodec=copy\nvbsf=h264_mp4toannexb", true},
      {"filtered.nut", "vcodec=copy\nacodec=copy\nvbsf=h264_mp4toannexb", true},
      {"plain.nut", "vcodec=copy\nacodec=copy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    converter_.ClearTasks();
    finalSeen_ = false;
    ASSERT_TRUE(Add(Fixture("h264_aac.mp4"), c.name, c.lines));
    const TTerminateInfo info = RunHere();
    EXPECT_TRUE(info.Finished) << info.ErrorMessage;
    const std::string file = Out(c.name);
    // A transport stream lists its streams once more under its program: take the last line.
    const std::string frames = Probe(file, "stream=nb_read_frames", "-count_frames -select_streams v");
    // Takes the text after the last newline, so one line (NUT) and the repeated program line (TS)
    // both reduce to one count.
    EXPECT_EQ(frames.substr(frames.rfind('\n') == std::string::npos ? 0 : frames.rfind('\n') + 1), "50");
    // The first payload bytes: a start code after the filter, a length field without it.
    std::string dump;
    // -read_intervals %+#1 reads only the first packet, and -show_data prints its payload as hex
    // lines beginning with the "00000000: " offset.
    RunCommand("ffprobe -v error -select_streams v -show_entries packet=data -show_data -read_intervals %+#1 "
               "-of compact " + Quote(file),
               &dump);
    const size_t at = dump.find("00000000: ");
    ASSERT_NE(at, std::string::npos) << dump.substr(0, 200);
    // Skipping the 10-character offset, 9 characters cover the first 4 bytes as two groups; 00 00
    // 00 01 is a start code.
    const std::string head = dump.substr(at + 10, 9);
    if (c.annexB)
      EXPECT_EQ(head, "0000 0001");
    else
      EXPECT_NE(head, "0000 0001");
  }
}

TEST_F(TranscodeLoopTest, VolumeScalesDecodedSamplesWithClipping) {
  const std::vector<int16_t> input = DecodeS16(Media("loud.wav"));
  // 0.5 s at 44100 Hz mono gives 22050 samples.
  ASSERT_EQ(input.size(), 22050u);
  const int16_t peak = *std::max_element(input.begin(), input.end());
  ASSERT_GT(peak, 20000);  // doubling must clip
  for (int volume : {128, 256, 512, 64}) {
    SCOPED_TRACE(volume);
    converter_.ClearTasks();
    finalSeen_ = false;
    const std::string name = "vol" + std::to_string(volume) + ".wav";
    ASSERT_TRUE(Add(Media("loud.wav"), name, "acodec=pcm_s16le\nvol=" + std::to_string(volume)));
    const TTerminateInfo info = RunHere();
    EXPECT_TRUE(info.Finished) << info.ErrorMessage;
    const std::vector<int16_t> output = DecodeS16(Out(name));
    ASSERT_EQ(output.size(), input.size());
    int mismatches = 0, clipped = 0;
    for (size_t i = 0; i < input.size(); ++i) {
      // Volume is fixed-point with 256 as unity, rounded: 1000 at 128 gives (128000+128)>>8 = 500,
      // while 20000 at 512 gives 40000, clamped to 32767.
      const int expected = std::clamp((input[i] * volume + 128) >> 8, -32768, 32767);
      // Only the first three mismatches are reported, to keep the output short.
      if (output[i] != expected && ++mismatches <= 3)
        ADD_FAILURE() << "sample " << i << ": " << input[i] << " -> " << output[i] << ", expected " << expected;
      if (output[i] == 32767 || output[i] == -32768) ++clipped;
    }
    EXPECT_EQ(mismatches, 0);
    // Only doubling clips: 64 and 128 shrink the samples and 256 leaves the 28700 peak unchanged.
    if (volume == 512)
      EXPECT_GT(clipped, 1000);
    else
      EXPECT_EQ(clipped, 0);
  }
}

TEST_F(TranscodeLoopTest, AacGetsThePaddedLastFrame) {
  // 44100 samples: 43 whole AAC frames of 1024 and 68 samples left over.
  ASSERT_EQ(Probe(Fixture("audio.wav"), "stream=duration_ts"), "44100");
  ASSERT_TRUE(Add(Fixture("audio.wav"), "out.m4a", "acodec=aac"));
  const TTerminateInfo info = RunHere();
  EXPECT_TRUE(info.Finished) << info.ErrorMessage;
  EXPECT_GE(ProbeNumber(Out("out.m4a"), "stream=duration"), 1.0 - 1e-6);
  // At least 44100 decoded samples show the 68 leftover samples were encoded, not dropped.
  EXPECT_GE(DecodeS16(Out("out.m4a")).size(), 44100u);
}

// Copying a stream while asking for work on decoded frames (volume, preview bitmaps) must fail
// before anything is written, with the exact message.
TEST_F(TranscodeLoopTest, CopyCannotBeCombinedWithDecodedFrameWork) {
  struct Case {
    const char* input;
    const char* name;
    const char* lines;
    bool previewBitmap;
    const char* message;
  } cases[] = {
      {"audio.mp3", "copy.mp3", "acodec=copy\nvol=512", false,
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {"h264_aac.mp4", "copy.mkv", "vcodec=copy\nacodec=copy", true,
       "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    converter_.ClearTasks();
    finalSeen_ = false;
    // Preview bitmaps are a converter setting that outlasts ClearTasks, so it is set per case and
    // turned off again before the final run.
    converter_.SetPreviewBitmap(c.previewBitmap);
    ASSERT_TRUE(Add(Fixture(c.input), c.name, c.lines));
    const TTerminateInfo info = RunHere();
    EXPECT_FALSE(info.Finished);
    EXPECT_TRUE(info.Failed);
    EXPECT_EQ(info.ErrorMessage, c.message);
    // Nothing was written: the output does not stay behind.
    EXPECT_FALSE(std::filesystem::exists(Out(c.name)));
  }
  // The same copies without the frame work convert.
  converter_.ClearTasks();
  finalSeen_ = false;
  converter_.SetPreviewBitmap(false);
  // Stream copy with vol=256 converts, where vol=512 fails: the unity volume does not count as
  // frame work.
  ASSERT_TRUE(Add(Fixture("audio.mp3"), "plain.mp3", "acodec=copy\nvol=256"));
  EXPECT_TRUE(RunHere().Finished);
}

}  // namespace
}  // namespace tarvex

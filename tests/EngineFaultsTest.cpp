// The engine's media path on awkward inputs and on its own reports: corrupt timestamp jumps,
// absurd sample rates, inputs with nothing decodable, timestamps that go back, and the
// figures a conversion reports (progress size, statistics lines, two-pass logs, header
// failures). Fixtures are made here with the ffmpeg CLI; outputs are checked with ffprobe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Converter.h"
#include "EngineTestSupport.h"
#include "MainThread.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace tarvex;
using namespace tarvex::test::engine;
using tarvex::test::RunCommand;
using tarvex::test::TempDir;
using Clock = std::chrono::steady_clock;

// Directory of the media files built in SetUpTestSuite. It is set again whenever a suite derived
// from this fixture starts, so every test in that suite reads the same files.
std::string g_media;
std::string Media(const std::string& name) {
  return g_media + "/" + name;
}

// Runs ffprobe on `entry`, which is the container duration unless the caller passes another field,
// and parses the first number it prints. It returns -1 when ffprobe prints nothing, for example
// when the file is missing, so a missing output fails a closeness check instead of reading as
// zero.
double ProbeDuration(const std::string& file, const std::string& entry = "format=duration") {
  std::string out;
  RunCommand("ffprobe -v error -show_entries " + entry + " -of csv=p=0 '" + file + "'", &out);
  return out.empty() ? -1.0 : std::atof(out.c_str());
}

// A WAV file of 16-bit mono samples whose header declares `rate`.
void WriteWav(const std::string& file, int rate, int samples) {
  // Writes a standard 44-byte RIFF/WAVE header and then the samples. The RIFF size field is 36
  // plus the data size, which is the header after its first 8 bytes plus the sound data.
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  // The sample rate goes into the header unchecked, so a tiny value such as 2 Hz makes a few
  // thousand samples last for thousands of seconds.
  u32(static_cast<uint32_t>(rate));
  // Byte rate and then block align, both worked out for 2 bytes per mono 16-bit sample.
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (int i = 0; i < samples; ++i)
    u16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.1))));
}

// Starts one task in a worker thread; finalSeen turns true with the last notification.
bool StartInWorker(TConverter& converter, std::atomic<bool>& finalSeen, const std::string& input,
                   const std::string& inputLines, const std::string& output, const std::string& outputLines) {
  // Notifications are delivered on the worker thread, so the lambda below runs there. That is why
  // `finalSeen` is an atomic.
  converter.SetTriggerEventInMainThread(false);
  // A TaskIndex of -1 marks the notification that follows all tasks. The lambda keeps a reference,
  // so the caller's `finalSeen` must outlive the conversion.
  converter.OnTerminate = [&finalSeen](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex == -1) finalSeen = true;
  };
  TInputOptions in;
  InitInputOptions(in);
  in.ExtOptions = inputLines;
  const int task = converter.AddTask(input, &in);
  TOutputOptions options = Options(outputLines);
  // A negative task index means the input was refused. The error message is reported either way
  // before giving up.
  if (task < 0 || !converter.SetOutputFile(task, output, &options)) {
    ADD_FAILURE() << converter.LastErrMsg();
    return false;
  }
  converter.StartTask(1);
  return true;
}

class EngineFaultsTest : public TConversionTest {
 protected:
  static void SetUpTestSuite() {
    g_media = TempDir();
    // `-y` lets a rerun overwrite old fixtures, and `-nostdin` keeps ffmpeg from waiting on the
    // terminal.
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    // Every jump fixture starts from 3 s of 160x120 pictures at 25 fps plus a 48 kHz tone.
    const std::string av = "-f lavfi -i testsrc2=s=160x120:r=25:d=3 -f lavfi -i sine=d=3:sample_rate=48000 ";
    // Pictures whose timestamps jump from 1 s to 9852 s (one corrupt jump, kept by Matroska).
    ASSERT_EQ(
        RunCommand(ff + av + "-c:v mpeg4 -c:a aac -bsf:v 'setts=ts=if(gte(TS\\,1000)\\,TS+9851000\\,TS)' '" +
                   Media("videojump.mkv") + "'"),
        0);
    // Sound whose timestamps jump by 2,000,000 s after 1 s.
    ASSERT_EQ(RunCommand(ff + av +
                         "-c:v mpeg4 -c:a aac -bsf:a 'setts=ts=if(gte(TS\\,1000)\\,TS+2000000000\\,TS)' '" +
                         Media("audiojump.mkv") + "'"),
              0);
    // Sound whose timestamps go back by 100 ms after 1 s.
    ASSERT_EQ(
        RunCommand(ff + av + "-c:v mpeg4 -c:a aac -bsf:a 'setts=ts=if(gte(TS\\,1000)\\,TS-100\\,TS)' '" +
                   Media("audioback.mkv") + "'"),
        0);
    // Two seconds of pictures and sound with the index first, for damaged copies.
    ASSERT_EQ(
        RunCommand(ff + av + "-t 2 -c:v libx264 -c:a aac -movflags +faststart '" + Media("clip.mp4") + "'"),
        0);
    // The same, and ten minutes of sound, with their index intact and every coded byte zero:
    // nothing decodes.
    ASSERT_EQ(
        RunCommand(ff + "-f lavfi -i sine=d=600 -c:a aac -movflags +faststart '" + Media("long.mp4") + "'"),
        0);
    // With +faststart the index comes before the media box. Only the bytes after the first "mdat"
    // are zeroed, so the container still parses but no packet decodes.
    for (const char* name : {"clip", "long"}) {
      std::ifstream in(Media(std::string(name) + ".mp4"), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      const size_t mdat = bytes.find("mdat");
      ASSERT_NE(mdat, std::string::npos);
      // The +4 skips the box type itself, so the box header stays readable.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat) + 4, bytes.end(), '\0');
      // The zeroed bytes go to new "-zeros" files, which leaves clip.mp4 intact for the other
      // tests.
      std::ofstream(Media(std::string(name) + "-zeros.mp4"), std::ios::binary) << bytes;
    }
    // A one-second WAV at 44.1 kHz.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i sine=d=1:sample_rate=44100 -c:a pcm_s16le '" +
                         Media("second.wav") + "'"),
              0);
  }
};

// ---- Reports ----

TEST_F(EngineFaultsTest, ProgressSizeCountsBytesStillInTheOutputBuffer) {
  TConverter converter;
  converter.SetTriggerEventInMainThread(false);
  // Short report interval so that a 2 s clip paced by rate emulation gives several reports.
  converter.SetProgressInterval(100);
  std::mutex lock;
  std::vector<TProgressInfo> reports;
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo info) {
    std::lock_guard l(lock);
    reports.push_back(*info);
  };
  // Rate emulation gives several reports while the small MP4 stays far below one buffer.
  const Outcome outcome =
      Convert(converter, Media("clip.mp4"), Out("small.mp4"), Options("vcodec=mpeg4\n"), "re=1\n");
  EXPECT_FINISHED(outcome);
  std::lock_guard l(lock);
  ASSERT_GE(reports.size(), 3u);
  // The first and the last report are left out of the loop: the first may come before anything is
  // encoded, and the last is checked exactly below.
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    // More than 1 KiB while the output is still far below one buffer: the size must include bytes
    // not yet flushed to disk.
    EXPECT_GT(reports[i].CurrentSize, 1024) << "report " << i;
    EXPECT_GE(reports[i].CurrentSize, reports[i - 1].CurrentSize) << "report " << i;
  }
  // The final report must match the file on disk byte for byte.
  EXPECT_EQ(reports.back().CurrentSize, static_cast<int64_t>(std::filesystem::file_size(Out("small.mp4"))));
}

TEST_F(EngineFaultsTest, ResamplerTailReachesTheOutput) {
  TConverter converter;
  // One second of 44.1 kHz sound resampled to 48 kHz.
  EXPECT_FINISHED(Convert(converter, Media("second.wav"), Out("second48.wav"), Options("ar=48000\n")));
  std::string out;
  RunCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + Out("second48.wav") + "'",
             &out);
  // For WAV, duration_ts counts samples, so one second must give 48000. Samples left inside the
  // resampler and never flushed would show up as a shortfall.
  EXPECT_NEAR(std::atoi(out.c_str()), 48000, 1) << "samples of one second at 48 kHz";
}

TEST_F(EngineFaultsTest, StatisticsLinesNameTheFrameJustWritten) {
  TConverter converter;
  const std::string stats = Out("vstats.log");
  EXPECT_FINISHED(Convert(converter, Media("clip.mp4"), Out("stats.avi"),
                          Options("vcodec=mpeg4\nan=1\nvstats_file=" + stats + "\n")));
  std::ifstream in(stats);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // clip.mp4 lasts 2 s at 25 fps, so there are 50 pictures and one statistics line each.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_NE(lines.front().find("frame=     1 "), std::string::npos) << lines.front();
  // The time is the end of the frame just written: frame 1 gives 1/25 = 0.040 and frame 50 gives
  // 2.000.
  EXPECT_NE(lines.front().find("time= 0.040 "), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find("frame=    50 "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("time= 2.000 "), std::string::npos) << lines.back();
}

TEST_F(EngineFaultsTest, X264TwoPassKeepsItsStatisticsUnderThePassLogName) {
  const std::string prefix = Out("passlog");
  const std::string cwd = TempDir();
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  for (int pass = 1; pass <= 2; ++pass) {
    TConverter converter;
    const Outcome outcome = Convert(converter, Media("clip.mp4"), Out("pass" + std::to_string(pass) + ".mp4"),
                                    Options("vcodec=libx264\nvb=200000\nan=1\npass=" + std::to_string(pass) +
                                            "\npasslogfile=" + prefix + "\n"));
    EXPECT_FINISHED(outcome);
    if (pass == 1) {
      // The pass log name gets a stream suffix, and stream 0 is the only one because sound is
      // turned off.
      EXPECT_TRUE(std::filesystem::exists(prefix + "-0.log")) << "pass 1 statistics";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(cwd + "/x264_2pass.log"));
  // Restores the previous working directory before the duration check so later tests are
  // unaffected.
  std::filesystem::current_path(previous);
  EXPECT_NEAR(ProbeDuration(Out("pass2.mp4")), 2.0, 0.1);
}

TEST_F(EngineFaultsTest, HeaderFailureKeepsTheLibrarysReason) {
  TConverter converter;
  // MP4 has no tag for 16-bit PCM sound: the muxer refuses the stream.
  const Outcome outcome = Convert(converter, Media("clip.mp4"), Out("bad.mp4"),
                                  Options("f=mp4\nvcodec=mpeg4\nacodec=pcm_s16le\n"));
  // The conversion must have started: the failure being tested comes from writing the header, not
  // from setting up the task.
  ASSERT_TRUE(outcome.started) << outcome.error;
  EXPECT_TRUE(outcome.info.Failed);
  EXPECT_NE(outcome.info.ErrorMessage.find("Could not write header for output file #0: "), std::string::npos)
      << outcome.info.ErrorMessage;
  // The container's refusal in words: the library's reason and what it said of the stream.
  EXPECT_NE(outcome.info.ErrorMessage.find("bad.mp4: Invalid argument (Could not find tag for codec pcm_s16le"),
            std::string::npos)
      << outcome.info.ErrorMessage;
  // The message must hold the library's words rather than a bare error number or the generic
  // codec-parameter hint.
  EXPECT_EQ(outcome.info.ErrorMessage.find("Error number"), std::string::npos) << outcome.info.ErrorMessage;
  EXPECT_EQ(outcome.info.ErrorMessage.find("incorrect codec parameters"), std::string::npos);
}

// ---- Runaway inputs ----

struct TJumpCase {
  const char* name;
  const char* input;
  const char* options;
};

// Inherits SetUpTestSuite, so the jump fixtures are built for this parameterised suite too.
class TimestampJumpTest : public EngineFaultsTest, public ::testing::WithParamInterface<TJumpCase> {};

TEST_P(TimestampJumpTest, CorruptJumpIsADiscontinuityNotAGapToFill) {
  TConverter converter;
  const auto started = Clock::now();
  const Outcome outcome =
      Convert(converter, Media(GetParam().input), Out("jump.mkv"), Options(GetParam().options));
  EXPECT_FINISHED(outcome);
  // Filling the jump would mean encoding 9851 s of repeated pictures or 2,000,000 s of silence.
  // The time, size and duration limits each catch that.
  EXPECT_LT(Clock::now() - started, 30s);
  // 5u << 20 is 5 MiB (5,242,880 bytes), which is ample for three seconds at this size.
  EXPECT_LT(std::filesystem::file_size(Out("jump.mkv")), 5u << 20);
  EXPECT_LT(ProbeDuration(Out("jump.mkv")), 5.0) << "three seconds of input";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampJumpTest,
    ::testing::Values(TJumpCase{"VideoJump", "videojump.mkv", "vcodec=mpeg4\nacodec=mp2\n"},
                      TJumpCase{"AudioJump", "audiojump.mkv", "vcodec=mpeg4\nacodec=mp2\n"},
                      TJumpCase{"AudioJumpWithSilenceFilling", "audiojump.mkv",
                                "vcodec=mpeg4\nacodec=mp2\nasync=1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFaultsTest, StopReturnsQuicklyOnAWavDeclaringTwoHertz) {
  // 4000 samples at 2 Hz last 2000 s. Resampled to 44100 Hz that is 88,200,000 output samples, so
  // any single packet expands hugely.
  WriteWav(Media("2hz.wav"), 2, 4000);  // 2000 s of sound in a few packets
  TConverter converter;
  std::atomic<bool> finalSeen{false};
  ASSERT_TRUE(StartInWorker(converter, finalSeen, Media("2hz.wav"), "", Out("2hz.mp3"), "ar=44100\n"));
  // Gives the worker time to get well into the resampling before the stop.
  std::this_thread::sleep_for(500ms);
  const auto stopping = Clock::now();
  converter.Stop(true);
  EXPECT_TRUE(WaitServingMainThread([&] { return finalSeen.load(); }, 10s));
  // The time is measured from the stop request to the last notification, not to the return of
  // Stop.
  EXPECT_LT(Clock::now() - stopping, 1500ms);
}

// ---- Honest results ----

TEST_F(EngineFaultsTest, InputWithNothingDecodableFails) {
  // The same verdict and the same exact message are expected whether the output holds video (MP4)
  // or only sound (MP3).
  for (const char* output : {"zeros.mp4", "zeros.mp3"}) {
    TConverter converter;
    const Outcome outcome = Convert(converter, Media("clip-zeros.mp4"), Out(output), Options(""));
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_TRUE(outcome.info.Failed) << output;
    EXPECT_FALSE(outcome.info.Finished) << output;
    EXPECT_EQ(outcome.info.ErrorMessage, "no audio or video could be decoded from the input") << output;
  }
}

TEST_F(EngineFaultsTest, ReadErrorBeforeTheEndFails) {
  // A list of two parts whose second part is gone by the time the first has been read.
  std::filesystem::copy_file(Media("clip.mp4"), Media("part1.mp4"),
                             std::filesystem::copy_options::overwrite_existing);
  // The part names are relative, and the concat demuxer resolves them against the list's own
  // directory.
  std::ofstream(Media("parts.ffconcat")) << "ffconcat version 1.0\nfile part1.mp4\nfile part2.mp4\n";
  // The first round has both parts and must give about 4 s (2 s + 2 s). The second round deletes
  // part2 before starting, so reading fails when the list reaches it.
  for (const bool secondPartThere : {true, false}) {
    if (secondPartThere)
      std::filesystem::copy_file(Media("clip.mp4"), Media("part2.mp4"),
                                 std::filesystem::copy_options::overwrite_existing);
    else
      std::filesystem::remove(Media("part2.mp4"));
    TConverter converter;
    const Outcome outcome =
        Convert(converter, Media("parts.ffconcat"), Out("parts.mp4"), Options("vcodec=mpeg4\n"));
    ASSERT_TRUE(outcome.started) << outcome.error;
    if (secondPartThere) {
      EXPECT_FINISHED(outcome);
      EXPECT_NEAR(ProbeDuration(Out("parts.mp4")), 4.0, 0.2);
    } else {
      EXPECT_TRUE(outcome.info.Failed);
      // The file, where reading stopped, the reason in words and the library's detail.
      EXPECT_EQ(outcome.info.ErrorMessage.rfind(Media("parts.ffconcat") + ": reading failed after 00:00:0", 0), 0u)
          << outcome.info.ErrorMessage;
      EXPECT_NE(outcome.info.ErrorMessage.find(": No such file or directory ("), std::string::npos)
          << outcome.info.ErrorMessage;
      EXPECT_NE(outcome.info.ErrorMessage.find("part2.mp4"), std::string::npos) << outcome.info.ErrorMessage;
    }
  }
}

TEST_F(EngineFaultsTest, IndexedInputCutShortFailsUnlessTheMissingPartLiesBeyondTheRecordingTime) {
  // An MP4 with its index in front, cut off after 60% of its bytes: the demuxer ends quietly.
  const auto size = std::filesystem::file_size(Media("clip.mp4"));
  std::filesystem::copy_file(Media("clip.mp4"), Media("cut.mp4"), std::filesystem::copy_options::overwrite_existing);
  // Integer arithmetic keeps 60% of the bytes. With the index in front, the demuxer knows packets
  // that the cut file no longer holds.
  std::filesystem::resize_file(Media("cut.mp4"), size * 6 / 10);
  {
    TConverter converter;
    const Outcome outcome = Convert(converter, Media("cut.mp4"), Out("cut.mp4"), Options("vcodec=mpeg4\n"));
    ASSERT_TRUE(outcome.started) << outcome.error;
    EXPECT_TRUE(outcome.info.Failed);
    EXPECT_FALSE(outcome.info.Finished);
    EXPECT_EQ(outcome.info.ErrorMessage.rfind(Media("cut.mp4") + ": the file is incomplete: its data ends at 00:00:01.", 0),
              0u)
        << outcome.info.ErrorMessage;
    // A failed conversion must not leave its partial output behind.
    EXPECT_FALSE(std::filesystem::exists(Out("cut.mp4"))) << "the unreadable partial output is removed";
  }
  {
    TConverter converter;
    // t=0.4 limits the recording to 0.4 s, which lies inside the data still present, so the cut
    // never matters and the conversion succeeds.
    const Outcome outcome = Convert(converter, Media("cut.mp4"), Out("cut-start.mp4"), Options("vcodec=mpeg4\nt=0.4\n"));
    EXPECT_FINISHED(outcome);
    EXPECT_NEAR(ProbeDuration(Out("cut-start.mp4")), 0.4, 0.1);
  }
}

TEST_F(EngineFaultsTest, BackwardAudioTimestampsAreCorrectedNotFatal) {
  // Captures library log lines for the duration of this test.
  LogCapture log;
  TConverter converter;
  const Outcome outcome =
      Convert(converter, Media("audioback.mkv"), Out("back.mp4"), Options("vcodec=mpeg4\n"));
  EXPECT_FINISHED(outcome);
  // Stream 0:1 is the sound. The muxer's warning proves the backward step reached it and was
  // corrected without failing the task, and the 3 s duration shows nothing was lost.
  EXPECT_GE(log.Count("Non-monotonous DTS in output stream 0:1"), 1);
  EXPECT_NEAR(ProbeDuration(Out("back.mp4")), 3.0, 0.2);
}

TEST_F(EngineFaultsTest, ReportOfAStopBeforeAnyOutputShowsNoFarFutureTime) {
  // Stopped while nothing could be decoded yet, the final report has no stream time.
  TConverter converter;
  std::mutex lock;
  std::vector<TProgressInfo> reports;
  converter.OnProgress = [&](TCustomConverter*, PProgressInfo info) {
    std::lock_guard l(lock);
    reports.push_back(*info);
  };
  std::atomic<bool> finalSeen{false};
  // The ten-minute zeroed sound file: nothing decodes, so when the stop comes no stream time has
  // been reached yet.
  ASSERT_TRUE(StartInWorker(converter, finalSeen, Media("long-zeros.mp4"), "", Out("zeros.wav"), ""));
  // 50 ms is short on purpose, so the stop lands before any output.
  std::this_thread::sleep_for(50ms);
  converter.Stop(true);
  ASSERT_TRUE(WaitServingMainThread([&] { return finalSeen.load(); }, 20s));
  std::lock_guard l(lock);
  ASSERT_FALSE(reports.empty());
  // 3600LL * 1000000 is one hour in microseconds. Any report carrying a starting or unset value
  // instead of a real time would be far above it.
  for (const auto& r : reports)
    EXPECT_LT(r.CurrentDuration, 3600LL * 1000000) << "a time, not the start value";
}

}  // namespace

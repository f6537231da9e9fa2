// The command-line converter: exit statuses, its progress and terminate lines, input options,
// Ctrl-C, a disk that fills up mid-way and an input with damaged bytes in the middle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace tarvex {
namespace {

using test::Fixture;
using test::RunCommand;

// The built tool; SetUp refuses to run any test when it is absent.
const std::string kTool = std::string(TARVEX_TOOLS_DIR) + "/tarvex-transcode";

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Asks ffprobe for one value per line without keys and strips trailing newlines. Any nonzero exit
// becomes the literal FAILED, which callers compare against or map to 0.
std::string Probe(const std::string& file, const std::string& entries, const std::string& extra = "") {
  std::string out;
  const int rc = RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                                " -of default=noprint_wrappers=1:nokey=1 " + Quote(file) + " 2>/dev/null",
                            &out);
  if (rc != 0) return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// stod throws on FAILED or on text that does not begin with a number; either case becomes -1.0,
// which fails every duration check here.
double ProbeDuration(const std::string& file) {
  try {
    return std::stod(Probe(file, "format=duration"));
  } catch (...) {
    return -1.0;
  }
}

// Splits on newlines and drops them. A final newline adds no empty line, but inner empty lines are
// kept: "a\n\nb\n" gives a, an empty line, then b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct TRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the tool with a shell argument text; stdout and stderr are kept apart.
TRun Transcode(const std::string& arguments, const std::string& prefix = "") {
  // Every call reuses the same stderr.txt, so it holds only the latest run's errors.
  const std::string errFile = test::TempDir() + "/stderr.txt";
  TRun run;
  // The prefix comes before the quoted tool path, so shell steps such as cd, trap or ulimit run
  // first in the same shell.
  run.status = RunCommand(prefix + Quote(kTool) + " " + arguments + " 2>" + Quote(errFile), &run.out);
  std::ifstream in(errFile);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

class TarvexTranscodeToolTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp stops the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << "build the tarvex-transcode target first";
    dir_ = test::TempDir();
  }
  std::string Out(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// By the rows: 0 is a finished task, 1 is an input, encoder, format or option clash that fails,
// and 2 is a command line the tool rejects with its usage text. An unknown log level expects 2
// with no particular text.
TEST_F(TarvexTranscodeToolTest, ExitStatusTellsHowItEnded) {
  struct Case {
    std::string arguments;
    int status;
    std::string stderrText;  // must appear on stderr ("" for none)
    std::string stdoutText;  // must appear on stdout
  } cases[] = {
      {Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("ok.mp4")) + " vcodec=mpeg4", 0, "",
       "terminate: task=0 finished=1 failed=0 error=\n"},
      {Quote(Fixture("missing.mp4")) + " " + Quote(Out("a.mp4")), 1,
       Fixture("missing.mp4") + ": No such file or directory", ""},
      {Quote(Fixture("random.mp4")) + " " + Quote(Out("a.mp4")), 1,
       Fixture("random.mp4") + ": Invalid data found when processing input", ""},
      {Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("a.mp4")) + " vcodec=nosuch", 1, "Unknown encoder 'nosuch'",
       ""},
      {Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("a.mp4")) + " f=nosuch", 1,
       "Requested output format 'nosuch' is not a suitable output format", ""},
      {Quote(Fixture("audio.mp3")) + " " + Quote(Out("a.mp3")) + " acodec=copy vol=512", 1,
       "-acodec copy and -vol are incompatible (frames are not decoded)",
       "terminate: task=0 finished=0 failed=1 error=-acodec copy and -vol are incompatible"},
      {"", 2, "usage:", ""},
      {Quote(Fixture("h264_aac.mp4")), 2, "usage:", ""},
      {"--bogus " + Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("a.mp4")), 2, "usage:", ""},
      {Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("a.mp4")) + " noequals", 2, "usage:", ""},
      {"--log nosuchlevel " + Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("a.mp4")), 2, "", ""},
  };
  // Empty expected texts skip their check, so those rows test only the status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun run = Transcode(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (!c.stderrText.empty()) {
      EXPECT_NE(run.err.find(c.stderrText), std::string::npos) << run.err;
    }
    if (!c.stdoutText.empty()) {
      EXPECT_NE(run.out.find(c.stdoutText), std::string::npos) << run.out;
    }
    // A failing run must never show a cleanly finished task directly before the closing task=-1
    // line.
    if (c.status != 0) {
      EXPECT_EQ(run.out.find("finished=1 failed=0 error=\nterminate: task=-1"), std::string::npos);
    }
  }
  // Refused runs leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(Out("a.mp4")));
  // a.mp3 comes from the copy-with-volume row, which fails only after a terminate line is printed.
  EXPECT_FALSE(std::filesystem::exists(Out("a.mp3")));
  // Only the successful row's output remains; probe lists each stream's codec on its own line,
  // video then audio.
  EXPECT_EQ(Probe(Out("ok.mp4"), "stream=codec_name"), "mpeg4\naac");
}

TEST_F(TarvexTranscodeToolTest, ProgressAndTerminateLines) {
  const TRun run =
      Transcode(Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("out.mp4")) + " in:re=1 vcodec=mpeg4");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // The regex also allows a negative fps value.
  const std::regex progress(
      R"(progress: (\d+)% time=\d\d:\d\d:\d\d\.\d\d\d size=\d+kB fps=-?\d+ bitrate=[0-9.]+kbits/s frame=(\d+))");
  int progressLines = 0, lastPercent = -1;
  size_t i = 0;
  // Progress lines must open stdout. The loop stops at the first other line, leaving i on the
  // first terminate line.
  for (; i < lines.size() && lines[i].rfind("progress:", 0) == 0; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, progress)) << lines[i];
    const int percent = std::stoi(m[1]);
    // lastPercent starts at -1, so the first report always passes; each later report must not go
    // back.
    EXPECT_GE(percent, lastPercent) << "progress goes forward";
    EXPECT_LE(percent, 100);
    EXPECT_GE(std::stoi(m[2]), 1);
    lastPercent = percent;
    ++progressLines;
  }
  // A 2-second real-time run reports every half second, then the final report.
  EXPECT_GE(progressLines, 4);
  EXPECT_EQ(lastPercent, 100);
  // Exactly two lines follow the progress: the task's own terminate line, then the one for
  // task=-1.
  ASSERT_EQ(lines.size(), i + 2) << run.out;
  EXPECT_EQ(lines[i], "terminate: task=0 finished=1 failed=0 error=");
  EXPECT_EQ(lines[i + 1], "terminate: task=-1 finished=1 failed=0 error=");
}

// in:ss=1 on the 2 s fixture should leave about 1 s. The whole conversion, checked against 2 s,
// shows the skip comes from the option.
TEST_F(TarvexTranscodeToolTest, InputStartTimeSkipsTheBeginning) {
  const TRun run = Transcode(Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("out.mp4")) + " in:ss=1 vcodec=mpeg4");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NEAR(ProbeDuration(Out("out.mp4")), 1.0, 0.1);
  const TRun whole = Transcode(Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out("whole.mp4")) + " vcodec=mpeg4");
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_NEAR(ProbeDuration(Out("whole.mp4")), 2.0, 0.1);
}

TEST_F(TarvexTranscodeToolTest, InterruptStopsWithACompleteFile) {
  struct Case {
    const char* name;
    const char* lines;
  } cases[] = {{"int.mp4", "vcodec=mpeg4"}, {"int.mkv", "vcodec=mpeg4 acodec=aac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tool's stdout and stderr both go to this log, which the script polls.
    const std::string log = Out(std::string(c.name) + ".log");
    // Start in the background, send Ctrl-C after the first progress line, report the status.
    const std::string script = Quote(kTool) + " " + Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out(c.name)) +
                               " in:re=1 " + c.lines + " >" + Quote(log) + " 2>&1 & pid=$!; " +
                               "for i in $(seq 200); do grep -q '^progress' " + Quote(log) +
                               " && break; sleep 0.05; done; kill -INT $pid; wait $pid; echo status=$?";
    std::string out;
    // The script polls up to 200 times, 0.05 s apart (about 10 s), for the first progress line. It
    // then sends SIGINT and prints the status wait returns.
    RunCommand("bash -c " + Quote(script), &out);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An interrupted run exits with 3, apart from the statuses 0, 1 and 2.
    EXPECT_NE(out.find("status=3"), std::string::npos) << out << text;
    // The stopped task reports neither finished nor failed, immediately followed by the task=-1
    // line.
    EXPECT_NE(text.find("terminate: task=0 finished=0 failed=0 error=\nterminate: task=-1"), std::string::npos)
        << text;
    // Real-time reading (in:re=1) means a stop soon after the first report leaves a file that
    // probes between 0.1 and 1.9 s of the 2 s input.
    const double duration = ProbeDuration(Out(c.name));
    EXPECT_GT(duration, 0.1);
    EXPECT_LT(duration, 1.9);
  }
}

TEST_F(TarvexTranscodeToolTest, FullDiskFailsTheTask) {
  // A 100 KiB file size limit makes writes fail with EFBIG; the signal it would raise is ignored.
  for (const char* name : {"big.mkv", "big.mp4", "big.avi"}) {
    SCOPED_TRACE(name);
    // The trap and ulimit prefix runs before the tool in the same shell, so the limit applies to
    // the tool's writes.
    const TRun run = Transcode(Quote(Fixture("h264_aac.mp4")) + " " + Quote(Out(name)) +
                                   " vcodec=mpeg4 acodec=libmp3lame qscale=1 s=640x480",
                               "trap '' XFSZ; ulimit -f 100; ");
    // A write failure fails the task: status 1, failed=1 on stdout and the system's reason on
    // stderr.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("terminate: task=0 finished=0 failed=1 error="), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    // The partial file (no index, unreadable) the failed task created is gone.
    EXPECT_FALSE(std::filesystem::exists(Out(name)));
    // No clean finish may come before the closing task=-1 line.
    EXPECT_EQ(run.out.find("finished=1 failed=0 error=\nterminate: task=-1"), std::string::npos);
  }
}

// The same damage is applied to an mp4, an avi and an mkv input.
TEST_F(TarvexTranscodeToolTest, DamagedBytesInTheMiddleAreSkipped) {
  for (const char* fixture : {"h264_aac.mp4", "mpeg4_mp3.avi", "two_audio.mkv"}) {
    SCOPED_TRACE(fixture);
    const std::string damaged = Out(std::string("damaged-") + fixture);
    std::filesystem::copy_file(Fixture(fixture), damaged);
    {
      // Opening with in as well as out keeps the existing bytes; out alone would truncate the
      // copy.
      std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
      const auto size = std::filesystem::file_size(damaged);
      // The pattern starts at half the file size, e.g. at 50000 for a 100000-byte file.
      file.seekp(static_cast<std::streamoff>(size / 2));
      // 3000 bytes of a single value overwrite the data in place, so the file keeps its size.
      const std::string pattern(3000, '\x5A');
      file.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    }
    const std::string output = damaged + ".mp4";
    const TRun run = Transcode(Quote(damaged) + " " + Quote(output) + " vcodec=mpeg4 acodec=aac");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("terminate: task=0 finished=1 failed=0 error="), std::string::npos) << run.out;
    // Both stream types must survive the damaged stretch.
    EXPECT_EQ(Probe(output, "stream=codec_type"), "video\naudio");
    EXPECT_NEAR(ProbeDuration(output), 2.0, 0.15);
    // Every picture that was written decodes.
    const std::string frames = Probe(output, "stream=nb_read_frames", "-count_frames -select_streams v");
    // stoi would throw on FAILED, so that case becomes 0 and fails the check instead. At least 40
    // decoded pictures are required.
    EXPECT_GE(std::stoi(frames == "FAILED" ? "0" : frames), 40);
  }
}

// The output names the input three ways: by full path, with ./ in the path, and by bare name from
// inside dir_.
TEST_F(TarvexTranscodeToolTest, OutputThatIsTheInputIsRefusedAndTheSourceKept) {
  const std::string source = Out("clip.mp4");
  std::filesystem::copy_file(Fixture("h264_aac.mp4"), source);
  const auto size = std::filesystem::file_size(source);
  std::string before, after;
  // The checksum taken before the runs is compared after each refused run.
  RunCommand("md5sum < " + Quote(source), &before);
  // All three names run from dir_ through the cd prefix, so the bare name resolves to the same
  // file.
  for (const std::string& output : {source, Out("./clip.mp4"), std::string("clip.mp4")}) {
    SCOPED_TRACE(output);
    const TRun run = Transcode(Quote(source) + " " + Quote(output) + " vcodec=mpeg4", "cd " + Quote(dir_) + " && ");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // Stderr must be exactly this one line, with the output name as it was given.
    EXPECT_EQ(run.err, output + ": the output is the same file as the input; choose another output name\n");
    EXPECT_EQ(std::filesystem::file_size(source), size);
    RunCommand("md5sum < " + Quote(source), &after);
    EXPECT_EQ(after, before);
  }
}

TEST_F(TarvexTranscodeToolTest, NamesWithADashOrAColonAreFiles) {
  std::filesystem::copy_file(Fixture("h264_aac.mp4"), Out("-x.mp4"));
  std::filesystem::copy_file(Fixture("h264_aac.mp4"), Out("a:b.mp4"));
  struct Case {
    const char* arguments;
    const char* output;
  } cases[] = {
      {"-- -x.mp4 -y.mp4", "-y.mp4"},
      {"-- a:b.mp4 pipe:0.mp4", "pipe:0.mp4"},
      {"a:b.mp4 c:d.mp4", "c:d.mp4"},
  };
  // After --, names starting with a dash are files. Names with a colon, with or without --, are
  // also written as files in dir_, where Probe finds them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const TRun run = Transcode(std::string(c.arguments) + " vcodec=mpeg4 acodec=aac", "cd " + Quote(dir_) + " && ");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Probe(Out(c.output), "stream=codec_name"), "mpeg4\naac");
  }
}

// The device must still be a character device after the failed run, not removed or replaced by a
// file.
TEST_F(TarvexTranscodeToolTest, DeviceWithoutSpaceSaysSoAndIsLeftAlone) {
  // Every write to /dev/full fails with ENOSPC; the failed task removes only files it made.
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const TRun run = Transcode(Quote(Fixture("h264_aac.mp4")) + " /dev/full f=avi vcodec=mpeg4");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // The failure text names the output path and the system's reason on the terminate line.
  EXPECT_NE(run.out.find("failed=1 error=/dev/full: No space left on device"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace tarvex

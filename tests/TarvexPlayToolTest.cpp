// The tarvex-play tool, run as a separate process on the fixture files. It needs an X display
// (the test runner provides a virtual one); sound goes to SDL's dummy or disk driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "TestSupport.h"

namespace tarvex {
namespace {

using test::Fixture;

using TRun = test::TCommandRun;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Runs the tool with the arguments (already quoted) on the X display, with the environment
// settings given (the dummy sound driver unless they name another), at most a minute.
TRun RunTool(const std::string& arguments, const std::string& environment = "SDL_AUDIODRIVER=dummy") {
  return test::RunCommandCapturingStderr("env -u QT_QPA_PLATFORM -u TARVEX_PLAYER_QT_DRAWING " + environment +
                                         " timeout 60 '" TARVEX_TOOLS_DIR "/tarvex-play' " + arguments);
}

struct TStatsLine {
  long long shown = -1;
  long long dropped = -1;
  double duration = -1;
  long long avMaxMs = -1;
};

// The statistics line the tool prints with --stats; false when the output has none.
bool ParseStats(const std::string& out, TStatsLine& stats) {
  static const std::regex line(R"(shown=(\d+) dropped=(\d+) duration=([0-9.]+) av_max_ms=(\d+)\n)");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return false;
  stats.shown = std::stoll(m[1]);
  stats.dropped = std::stoll(m[2]);
  stats.duration = std::stod(m[3]);
  stats.avMaxMs = std::stoll(m[4]);
  return true;
}

TEST(TarvexPlayToolTest, UsageErrorsExitTwoWithTheUsageText) {
  const std::string file = Quoted(Fixture("h264_aac.mp4"));
  const struct {
    const char* what;
    std::string arguments;
  } cases[] = {{"no file", ""},
               {"two files", file + " " + file},
               {"unknown option", "--fast " + file},
               {"volume above 128", "--volume 129 " + file},
               {"volume not a number", "--volume loud " + file},
               {"negative start", "--start -3 " + file},
               {"start without its value", file + " --start"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRun run = RunTool(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
  }
}

TEST(TarvexPlayToolTest, FileThatCannotBePlayedExitsOneWithTheReason) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"missing.mp4", "No such file or directory"}, {"random.mp4", "Invalid data found when processing input"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun run = RunTool("--stats " + Quoted(Fixture(c.name)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST(TarvexPlayToolTest, ClipPlaysToTheEndAndPrintsItsStatistics) {
  const TRun run = RunTool("--quit-at-end --stats " + Quoted(Fixture("h264_aac.mp4")));
  ASSERT_EQ(run.status, 0) << run.err;
  TStatsLine stats;
  ASSERT_TRUE(ParseStats(run.out, stats)) << run.out;
  // 2 s at 25 pictures a second.
  EXPECT_GT(stats.shown, 25);
  EXPECT_LE(stats.shown + stats.dropped, 51);
  EXPECT_NEAR(stats.duration, 2.0, 0.25);
}

TEST(TarvexPlayToolTest, AudioOnlyFilePlaysToTheEnd) {
  const TRun run = RunTool("--quit-at-end --stats " + Quoted(Fixture("audio.mp3")));
  ASSERT_EQ(run.status, 0) << run.err;
  TStatsLine stats;
  ASSERT_TRUE(ParseStats(run.out, stats)) << run.out;
  EXPECT_NEAR(stats.duration, 2.0, 0.25);
}

// SDL's disk driver writes what the device plays to a file: with --no-audio nothing is played.
TEST(TarvexPlayToolTest, NoAudioPlaysThePicturesWithoutSound) {
  const std::string dir = test::TempDir();
  const struct {
    const char* arguments;
    bool sound;
  } cases[] = {{"", true}, {"--no-audio", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string samples = dir + "/samples-" + (c.sound ? "on" : "off") + ".raw";
    const TRun run = RunTool(std::string(c.arguments) + " --quit-at-end --stats " + Quoted(Fixture("h264_aac.mp4")),
                             "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(samples));
    ASSERT_EQ(run.status, 0) << run.err;
    TStatsLine stats;
    ASSERT_TRUE(ParseStats(run.out, stats)) << run.out;
    EXPECT_GT(stats.shown, 25);
    EXPECT_NEAR(stats.duration, 2.0, 0.25);
    const auto bytes = std::filesystem::exists(samples) ? std::filesystem::file_size(samples) : 0;
    if (c.sound)
      EXPECT_GT(bytes, 44100u);  // well over a quarter of a second of 16-bit stereo
    else
      EXPECT_EQ(bytes, 0u);
  }
}

// The seek lands far from where playing starts, so the first report from there is told apart.
TEST(TarvexPlayToolTest, TraceReportsTheFirstPictureAfterTheStartSeek) {
  const std::string clip = test::TempDir() + "/twelve-seconds.mp4";
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                             "sine=frequency=440 -t 12 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
                             "-c:a aac " + Quoted(clip)),
            0);
  const TRun run = RunTool("--start 10 --quit-at-end --stats " + Quoted(clip), "SDL_AUDIODRIVER=dummy TARVEX_PLAY_TRACE=1");
  ASSERT_EQ(run.status, 0) << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.err, m, std::regex(R"(seek target=10\.000 first_picture_ms=(\d+)\n)"))) << run.err;
  EXPECT_LT(std::stoll(m[1]), 2000);
  // Only the last two seconds were played.
  TStatsLine stats;
  ASSERT_TRUE(ParseStats(run.out, stats)) << run.out;
  EXPECT_GT(stats.shown, 0);
  EXPECT_LT(stats.shown, 25 * 4);
}

}  // namespace
}  // namespace tarvex

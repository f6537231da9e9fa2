// The tarvex-play tool, run as a separate process on the fixture files. It needs an X display
// (the test runner provides a virtual one); sound goes to SDL's dummy or disk driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "PlayerTestSupport.h"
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

// A file that opens but gives not one picture and not one sound fails as a file that does not
// open does; a file with something to play plays to its end.
TEST(TarvexPlayToolTest, FileWithNothingDecodableExitsOneWithTheReason) {
  enum TOutcome { kFails, kPlaysSound, kPlaysPictures };
  const struct {
    const char* what;
    std::string file;
    const char* options;
    TOutcome outcome;
  } cases[] = {
      {"AV1 cut inside its first picture", test::Av1CutInFirstPicture(), "", kFails},
      {"AV1 and Opus cut before the first packet", test::Av1HeadersOnly(), "", kFails},
      // Without its sound, a file whose pictures cannot be decoded has nothing left to play.
      {"only the sound decodes, sound off", test::Av1SoundOnlyDecodable(), "--no-audio", kFails},
      {"only the sound decodes", test::Av1SoundOnlyDecodable(), "", kPlaysSound},
      {"the whole AV1 clip", test::Av1Clip(false), "", kPlaysPictures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TRun run = RunTool(std::string(c.options) + " --quit-at-end --stats " + Quoted(c.file));
    if (c.outcome == kFails) {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find(c.file + ": could not open codecs, no stream to play.\n"), std::string::npos) << run.err;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    TStatsLine stats;
    ASSERT_TRUE(ParseStats(run.out, stats)) << run.out;
    EXPECT_NEAR(stats.duration, 1.0, 0.25);
    if (c.outcome == kPlaysPictures)
      EXPECT_GT(stats.shown, 12);
    else
      EXPECT_EQ(stats.shown, 0);
  }
}

// A file with one picture or a few: the end (on which --quit-at-end leaves) comes only after
// every picture the decoder gave has had its turn, each shown or dropped as late, and a lone
// picture is always shown. The end used to be reported once the reading was done, before the
// queued pictures in some runs; each file is played several times.
TEST(TarvexPlayToolTest, ShortFilesShowTheirPicturesBeforeTheEnd) {
  const struct {
    const char* what;
    std::string file;
    const char* options;
    int runs;
  } cases[] = {
      {"one picture", test::FewPictures(1, false), "--no-audio", 10},
      {"one picture with sound", test::FewPictures(1, true), "", 4},
      {"five pictures", test::FewPictures(5, false), "--no-audio", 6},
      {"five pictures with sound", test::FewPictures(5, true), "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int pictures = test::DecodedPictures(c.file).Count;
    ASSERT_GE(pictures, 1);
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const TRun result = RunTool(std::string(c.options) + " --quit-at-end --stats " + Quoted(c.file));
      ASSERT_EQ(result.status, 0) << result.err;
      TStatsLine stats;
      ASSERT_TRUE(ParseStats(result.out, stats)) << result.out;
      EXPECT_GE(stats.shown, 1);
      EXPECT_EQ(stats.shown + stats.dropped, pictures);
      if (pictures == 1) {
        EXPECT_EQ(stats.shown, 1);
      }
    }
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

// Presses keys on the X display through the XTest extension, after moving the pointer over the
// tool's window (top left): arguments are key names ("space", "Right", "q") or "sleep=SECONDS".
const char* const kPressKeys = R"(
import ctypes, sys, time
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
display = x11.XOpenDisplay(None)


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("window_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
IS_VIEWABLE = 2


def player_window_shown(window):
    name = ctypes.c_char_p()
    if x11.XFetchName(display, window, ctypes.byref(name)) and name.value.startswith(b"Tarvex Player - "):
        attributes = WindowAttributes()
        return x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and \
            attributes.map_state == IS_VIEWABLE
    root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
    children = ctypes.POINTER(ctypes.c_ulong)()
    if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return False
    return any(player_window_shown(children[i]) for i in range(count.value))


# The sleeps count from the moment the player's window is on the screen.
deadline = time.monotonic() + 30
while not player_window_shown(x11.XDefaultRootWindow(display)) and time.monotonic() < deadline:
    time.sleep(0.1)
xtst.XTestFakeMotionEvent(display, -1, 20, 20, 0)
x11.XFlush(display)
for arg in sys.argv[1:]:
    if arg.startswith("sleep="):
        time.sleep(float(arg[6:]))
        continue
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(arg.encode()))
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
)";

// Twelve seconds of a small picture with sound, 25 pictures a second, a key picture every second.
std::string TwelveSecondClip() {
  static const std::string clip = [] {
    const std::string path = test::TempDir() + "/twelve-seconds.mp4";
    EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                               "sine=frequency=440 -t 12 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
                               "-c:a aac " + Quoted(path)),
              0);
    return path;
  }();
  return clip;
}

// Runs the tool while the keys are pressed, on a display of its own so that the keys reach no
// other test's window; also how long it ran (the display's start included).
TRun RunToolWithKeys(const std::string& arguments, const std::string& keys, double& seconds,
                     const std::string& environment = "SDL_AUDIODRIVER=dummy") {
  static const std::string dir = test::TempDir();
  static const std::string pressKeys = [] {
    const std::string path = dir + "/press-keys.py";
    std::ofstream(path) << kPressKeys;
    return path;
  }();
  const std::string script = dir + "/run-with-keys.sh";
  std::ofstream(script) << "env -u QT_QPA_PLATFORM -u TARVEX_PLAYER_QT_DRAWING " << environment << " timeout 60 '"
                        << TARVEX_TOOLS_DIR << "/tarvex-play' " << arguments << " & pid=$!\npython3 "
                        << Quoted(pressKeys) << " " << keys << "\nwait $pid\n";
  const auto start = std::chrono::steady_clock::now();
  const TRun run = test::RunCommandCapturingStderr("xvfb-run -a -s '-screen 0 640x480x24' sh " + Quoted(script));
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// Plays with the keys pressed and reads the statistics line (the tool gets --stats).
::testing::AssertionResult PlayWithKeys(const std::string& arguments, const std::string& keys, TStatsLine& stats,
                                        double& seconds, const std::string& environment = "SDL_AUDIODRIVER=dummy") {
  const TRun run = RunToolWithKeys("--stats " + arguments, keys, seconds, environment);
  if (run.status != 0) return ::testing::AssertionFailure() << "exit " << run.status << ": " << run.err;
  if (!ParseStats(run.out, stats)) return ::testing::AssertionFailure() << "no statistics in: " << run.out;
  return ::testing::AssertionSuccess();
}

TEST(TarvexPlayToolTest, QuitKeysEndPlayingAtOnce) {
  for (const char* key : {"q", "Escape"}) {
    SCOPED_TRACE(key);
    TStatsLine stats;
    double seconds = 0;
    ASSERT_TRUE(PlayWithKeys(Quoted(TwelveSecondClip()), std::string("sleep=1.5 ") + key, stats, seconds));
    EXPECT_GT(stats.shown, 0);
    EXPECT_LT(seconds, 8);
  }
}

TEST(TarvexPlayToolTest, RightKeySeeksTenSecondsOn) {
  TStatsLine stats;
  double seconds = 0;
  ASSERT_TRUE(PlayWithKeys("--quit-at-end " + Quoted(TwelveSecondClip()), "sleep=1 Right", stats, seconds));
  // About 1 s before and 1 s after the jump instead of 12 s.
  EXPECT_LT(seconds, 8);
  EXPECT_LT(stats.shown, 150);
}

TEST(TarvexPlayToolTest, SpaceKeyPausesThePictures) {
  TStatsLine stats;
  double seconds = 0;
  ASSERT_TRUE(PlayWithKeys(Quoted(TwelveSecondClip()), "sleep=1 space sleep=3 q", stats, seconds));
  // Playing all 4 s would show about 100 pictures; paused after the first second, about 25.
  EXPECT_GT(stats.shown, 0);
  EXPECT_LT(stats.shown, 50);
}

// The disk sound driver records what is played: sound before the M key, silence after it.
TEST(TarvexPlayToolTest, MKeyMutesTheSound) {
  const std::string samples = test::TempDir() + "/samples.raw";
  TStatsLine stats;
  double seconds = 0;
  ASSERT_TRUE(PlayWithKeys(Quoted(TwelveSecondClip()), "sleep=1.5 m sleep=1.5 q", stats, seconds,
                           "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(samples)));
  std::ifstream in(samples, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 10000u);
  const size_t fifth = bytes.size() / 5;
  const auto nonZero = [&](size_t from) {
    return std::count_if(bytes.begin() + from, bytes.begin() + from + fifth, [](char b) { return b != 0; });
  };
  EXPECT_GT(nonZero(0), 0);
  EXPECT_EQ(nonZero(bytes.size() - fifth), 0);
}

// Signed 16-bit samples as the disk sound driver recorded them.
std::vector<int16_t> RecordedSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

int PeakOf(const std::vector<int16_t>& samples, size_t from, size_t count) {
  int peak = 0;
  for (size_t i = from; i < from + count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return peak;
}

// Eight presses of 9 take the volume from 128 to 64, four presses of 0 from 64 to 96: the peaks
// of the recorded tone follow (the mixer scales by volume / 128).
TEST(TarvexPlayToolTest, VolumeKeysStepTheSoundByEighths) {
  const std::string path = test::TempDir() + "/samples.raw";
  TStatsLine stats;
  double seconds = 0;
  ASSERT_TRUE(PlayWithKeys("--volume 64 " + Quoted(TwelveSecondClip()),
                           "sleep=1.5 0 0 0 0 0 0 0 0 0 sleep=1.5 9 9 9 9 sleep=1.5 q", stats, seconds,
                           "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(path)));
  const std::vector<int16_t> samples = RecordedSamples(path);
  ASSERT_GT(samples.size(), 30000u);
  const size_t sixth = samples.size() / 6;
  // Well inside each stretch: 64 (clamped at 128 after nine presses of 0), then 128, then 96.
  const int first = PeakOf(samples, 0, sixth);
  const int second = PeakOf(samples, 5 * sixth / 2, sixth);
  const int third = PeakOf(samples, 5 * sixth, sixth);
  ASSERT_GT(first, 1000);
  EXPECT_NEAR(static_cast<double>(second) / first, 2.0, 0.1);
  EXPECT_NEAR(static_cast<double>(third) / first, 1.5, 0.1);
}

// Twenty seconds with sound, 25 pictures a second, key pictures only at 0 s and 10 s.
std::string SparseKeyClip() {
  static const std::string clip = [] {
    const std::string path = test::TempDir() + "/sparse-keys.mp4";
    EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                               "sine=frequency=440 -t 20 -c:v libx264 -preset ultrafast -g 250 -keyint_min 250 "
                               "-sc_threshold 0 -pix_fmt yuv420p -c:a aac " + Quoted(path)),
              0);
    return path;
  }();
  return clip;
}

// The arrow keys step from the position on show, and each step lands on the picture covering
// its target, not on the key picture before it (Left from about 16.5 s used to land at 0 s).
TEST(TarvexPlayToolTest, ArrowKeysStepFromThePositionAndLandExactly) {
  const struct {
    const char* key;
    double start;
    double step;
  } cases[] = {{"Left", 15, -10}, {"Right", 2, 10}, {"Down", 15, -60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    double seconds = 0;
    const TRun run = RunToolWithKeys("--start " + std::to_string(c.start) + " " + Quoted(SparseKeyClip()),
                                     std::string("sleep=1.5 ") + c.key + " sleep=1.5 q", seconds,
                                     "SDL_AUDIODRIVER=dummy TARVEX_PLAY_TRACE=1");
    ASSERT_EQ(run.status, 0) << run.err;
    static const std::regex seek(R"(seek target=([0-9.]+) first_picture_ms=\d+\nseek landed=([0-9.]+)\n)");
    std::vector<std::pair<double, double>> seeks;
    for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), seek); it != std::sregex_iterator(); ++it)
      seeks.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
    SCOPED_TRACE(run.err);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_NEAR(seeks[0].first, c.start, 0.001);
    // The key was pressed a second and a half (and the start seek's time) after the start.
    const double from = seeks[1].first - c.step;
    if (c.start + c.step > 0) {
      EXPECT_GT(from, c.start + 1.0);
      EXPECT_LT(from, c.start + 3.0);
    } else {
      EXPECT_EQ(seeks[1].first, 0.0);
    }
    // The first position report from the new place: the picture covering the target starts less
    // than a picture (0.04 s) before it; the report reaches the window a little after the picture
    // is shown, while playing goes on.
    for (const auto& [target, landed] : seeks) {
      EXPECT_GT(landed, target - 0.04) << target;
      EXPECT_LT(landed, target + 0.25) << target;
    }
  }
}

// The seek lands far from where playing starts, so the first report from there is told apart.
TEST(TarvexPlayToolTest, TraceReportsTheFirstPictureAfterTheStartSeek) {
  const std::string clip = TwelveSecondClip();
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

// Sound against picture in the converted file, per container, against the ffmpeg tool doing the
// same job. The clip flashes white and beeps at 1 kHz from every whole second (tests/avsync.py
// makes it); tarvex-batch converts it with a catalogue format, the ffmpeg tool does the job the
// output shows (container, codecs, picture size, rates) and tests/avsync.py measures both files
// on their own timelines: offset = mean(beep onset - flash), for audio-only files the beeps'
// distance from the whole seconds. Encoders with a delay (WMA, MP3, MP2, AC-3, AAC) start their
// sound before zero; in containers without edit lists the whole file must move later by that
// delay, as the ffmpeg tool's does, or the sound trails the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

using tarvex::test::RunCommand;
using tarvex::test::TempDir;

const std::string kScript = std::string(TARVEX_TESTS_SOURCE_DIR) + "/avsync.py";
std::string g_clip;  // made once for the program

struct TAvCase {
  const char* name;
  int format;
  const char* muxer;  // the catalogue's container name, for the ffmpeg tool
  const char* trim;   // start,length in seconds; "0,0" is the whole clip
  bool video;
};

// The key=value lines of `avsync.py compare`.
std::map<std::string, std::string> Compare(const std::string& source, const std::string& ours, const TAvCase& c) {
  std::string text;
  const std::string trim = std::string(c.trim) == "0,0" ? "" : std::string(" --trim ") + c.trim;
  const int rc = RunCommand("python3 '" + kScript + "' compare '" + source + "' '" + ours + "'" + trim +
                                " --muxer " + c.muxer + " 2>&1",
                            &text);
  EXPECT_EQ(rc, 0) << text;
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

double Number(const std::map<std::string, std::string>& f, const std::string& key) {
  const auto at = f.find(key);
  return at == f.end() || at->second.empty() ? std::nan("") : std::atof(at->second.c_str());
}

class AvSyncTest : public ::testing::TestWithParam<TAvCase> {
 protected:
  static void SetUpTestSuite() {
    g_clip = TempDir() + "/flashbeep.mkv";
    ASSERT_EQ(RunCommand("python3 '" + kScript + "' clip '" + g_clip + "'"), 0);
  }
  void SetUp() override {
    tool_ = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "tarvex-batch is not built";
  }
  std::string Convert(const TAvCase& c) {
    const std::string data = TempDir(), out = TempDir();
    std::string text;
    const int rc = RunCommand("TARVEX_DATA_DIR='" + data + "' '" + tool_ + "' --format " + std::to_string(c.format) +
                                  " --output '" + out + "' --trim " + c.trim + " '" + g_clip + "' 2>&1",
                              &text);
    const auto at = text.find("output: ");
    EXPECT_EQ(rc, 0) << text;
    if (rc != 0 || at == std::string::npos) return "";
    return text.substr(at + 8, text.find('\n', at) - at - 8);
  }
  std::string tool_;
};

// The start points lie on a picture (2.4 s at 25 fps): a start between two pictures moves the
// picture by half a frame, one way here and the other way in the ffmpeg tool, which is no
// matter of the sound's timing.
TEST_P(AvSyncTest, SoundSitsWhereTheFfmpegToolPutsIt) {
  const TAvCase& c = GetParam();
  const std::string output = Convert(c);
  ASSERT_FALSE(output.empty());
  const auto f = Compare(g_clip, output, c);
  const std::string key = c.video ? "offset_ms" : "sound_ms";
  const double ours = Number(f, "ours_" + key), theirs = Number(f, "ffmpeg_" + key);
  ASSERT_FALSE(std::isnan(ours) || std::isnan(theirs)) << output;
  // Every flash found its beep (four or more in the cut, seven in the whole clip).
  EXPECT_GE(Number(f, "ours_pairs"), c.video ? 4 : 0) << output;
  // Where the ffmpeg tool's file puts the sound against the picture, to half a frame (the
  // measurement itself is good to about a millisecond); audio alone to 5 ms.
  const double tolerance = c.video ? Number(f, "ours_frame_ms") / 2 : 5.0;
  EXPECT_NEAR(ours, theirs, tolerance) << output << " (ms)";
  // The file starts and lasts as the ffmpeg tool's does, as ffprobe reads them (one frame).
  const double frame = c.video ? Number(f, "ours_frame_ms") / 1000 : 0.05;
  if (!std::isnan(Number(f, "ffmpeg_start")))
    EXPECT_NEAR(Number(f, "ours_start"), Number(f, "ffmpeg_start"), frame) << output;
  EXPECT_NEAR(Number(f, "ours_duration"), Number(f, "ffmpeg_duration"), frame) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AvSyncTest,
    ::testing::Values(TAvCase{"WmvTrimmed", 500, "asf", "2.4,5", true}, TAvCase{"WmvWhole", 605, "asf", "0,0", true},
                      TAvCase{"WmaAlone", 703, "asf", "2.4,5", false},
                      TAvCase{"AviMp3Trimmed", 604, "avi", "2.4,5", true},
                      TAvCase{"MpegProgramStreamMp2", 601, "vob", "0,0", true},
                      TAvCase{"DvPal", 609, "dv", "2.4,5", true}, TAvCase{"Mp3Alone", 700, "mp3", "2.4,5", false},
                      TAvCase{"Ac3Alone", 706, "ac3", "0,0", false},
                      TAvCase{"Mp4EditList", 603, "mp4", "2.4,5", true},
                      TAvCase{"MatroskaCodecDelay", 805, "matroska", "2.4,5", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

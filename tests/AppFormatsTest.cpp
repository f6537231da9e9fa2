// Every output format of the catalogue converts a 3-second clip with the parameters a fresh
// settings folder gives it, through the same job building the window uses, and ffprobe finds
// the container, the codecs and the frame size the format promises. One test case per group of
// the catalogue keeps each run short.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Converter.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobOptions.h"
#include "JobRecord.h"
#include "MainThread.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using test::RunCommand;
using test::TempDir;

using TNames = std::set<std::string>;

// What a format promises, as ffprobe names it.
struct TPromise {
  // Catalogue format code; its hundreds digit is the group the parameterised test runs it under,
  // e.g. 604 falls in group 6 since 604 / 100 = 6.
  int Code;
  const char* Container;  // format_name
  const char* Brand;      // start of the major_brand tag of MP4-family files; "" = any
  TNames Video;           // codec_name choices; empty: the file has no video
  TNames Audio;
  const char* Size = "";  // frame size the name itself fixes; "" = the format's default size
};

// Video codec names an MP4-family format may produce; either one passes, since the check only asks
// that the probed name is in the set.
const TNames kMp4Video = {"h264", "mpeg4"};
const TNames kWmvVideo = {"wmv1", "wmv2"};
const TNames kWma = {"wmav1", "wmav2"};
const TNames kPhoneAudio = {"aac", "amr_nb"};
// ffprobe reports this one format_name for the whole MOV/MP4/3GP family, so those formats are told
// apart by Brand instead.
constexpr const char* kMov = "mov,mp4,m4a,3gp,3g2,mj2";

// Codes must appear in the same order as AllFormatCodes(), since CoversEveryCatalogueCode compares
// the two vectors element by element; a missing, extra or reordered entry fails it.
const std::vector<TPromise> kPromises = {
    {0, kMov, "M4V", kMp4Video, {"aac"}},
    {1, kMov, "M4V", kMp4Video, {"aac"}},
    {2, kMov, "M4V", kMp4Video, {"aac"}},
    {3, kMov, "M4V", kMp4Video, {"aac"}},
    {4, kMov, "M4V", kMp4Video, {"aac"}},
    {100, kMov, "", kMp4Video, {"aac"}},
    {200, kMov, "3gp", {"h263"}, kPhoneAudio},
    {201, kMov, "3gp", {"mpeg4"}, kPhoneAudio},
    {202, kMov, "3g2", {"h263"}, kPhoneAudio},
    {203, kMov, "3g2", {"mpeg4"}, kPhoneAudio},
    {204, kMov, "", kMp4Video, {"aac"}},
    {205, kMov, "", kMp4Video, {"aac"}},
    {300, kMov, "", kMp4Video, {"aac"}},
    {400, kMov, "", kMp4Video, {"aac"}},
    {500, "asf", "", kWmvVideo, kWma},
    {501, "asf", "", kWmvVideo, kWma},
    {502, "asf", "", kWmvVideo, kWma},
    {503, "asf", "", kWmvVideo, kWma},
    {504, "asf", "", kWmvVideo, kWma},
    {505, "asf", "", kWmvVideo, kWma},
    {506, "asf", "", kWmvVideo, kWma},
    {507, "asf", "", kWmvVideo, kWma},
    {600, "mpeg", "", {"mpeg1video"}, {"mp2"}},
    {601, "mpeg", "", {"mpeg2video"}, {"mp2", "ac3"}},
    {602, kMov, "", {"mpeg4"}, {"aac"}},
    {603, kMov, "", {"h264"}, {"aac"}},
    {604, "avi", "", {"mpeg4", "msmpeg4v3", "msmpeg4v2", "h264"}, {"mp3", "mp2", "ac3", "pcm_s16le"}},
    {605, "asf", "", kWmvVideo, kWma},
    {606, "avi", "", {"mpeg4"}, {"mp3"}},
    {607, "avi", "", {"mpeg4"}, {"mp3"}},
    {608, "dv", "", {"dvvideo"}, {"pcm_s16le"}, "720x480"},
    {609, "dv", "", {"dvvideo"}, {"pcm_s16le"}, "720x576"},
    {700, "mp3", "", {}, {"mp3"}},
    {701, "aac", "", {}, {"aac"}},
    {702, kMov, "M4A", {}, {"aac"}},
    {703, "asf", "", {}, kWma},
    {704, "wav", "", {}, {"pcm_s16le"}},
    {705, "ogg", "", {}, {"vorbis"}},
    {706, "ac3", "", {}, {"ac3"}},
    {800, kMov, "", {"hevc"}, {"aac"}},
    {801, "matroska,webm", "", {"hevc"}, {"aac"}},
    {802, "matroska,webm", "", {"av1"}, {"opus"}},
    {803, "matroska,webm", "", {"av1"}, {"opus"}},
    {804, "matroska,webm", "", {"vp9"}, {"opus"}},
    {805, "matroska,webm", "", {"h264"}, {"aac"}},
    {806, "flac", "", {}, {"flac"}},
    {807, "ogg", "", {}, {"opus"}},
};

// The sizes an H.263 stream can have.
const TNames kH263Sizes = {"128x96", "176x144", "352x288", "704x576", "1408x1152"};

std::string g_data;    // the settings folder (TARVEX_DATA_DIR)
std::string g_source;  // the 3-second clip

// The parts of one ffprobe run that the test compares; fields stay empty or zero when ffprobe
// fails or reports nothing.
struct TProbed {
  std::string Container;
  std::string Brand;
  std::vector<std::string> Video, Audio;  // codec names by stream kind
  std::string Size;                       // of the first video stream
  double Duration = 0.0;
};

// Runs ffprobe with compact output and parses its lines; a non-zero exit returns an empty TProbed,
// which then fails the container and stream-count checks.
TProbed ProbeFile(const std::string& file) {
  TProbed probed;
  std::string out;
  // One line per stream and one for the container: "stream|codec_name=h264|codec_type=video|...".
  if (RunCommand("ffprobe -v error -show_entries "
                 "format=format_name,duration:format_tags=major_brand:stream=codec_type,codec_name,width,height "
                 "-of compact '" +
                     file + "' 2>/dev/null",
                 &out) != 0)
    return probed;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> fields = test::CompactFields(line);
    // rfind from position 0 can only match at the start, so this is a prefix test for stream
    // lines.
    if (line.rfind("stream|", 0) == 0) {
      if (fields["codec_type"] == "video") {
        probed.Video.push_back(fields["codec_name"]);
        // Only the first video stream's size is kept; width=320 and height=240 give "320x240".
        if (probed.Size.empty()) probed.Size = fields["width"] + "x" + fields["height"];
      } else if (fields["codec_type"] == "audio") {
        probed.Audio.push_back(fields["codec_name"]);
      }
    } else if (line.rfind("format|", 0) == 0) {
      probed.Container = fields["format_name"];
      // Files without the tag leave Brand empty, which passes only a promise whose Brand is also
      // empty.
      probed.Brand = fields["tag:major_brand"];
      // A missing or non-numeric duration makes stod throw and leaves Duration at 0.0, which the
      // 3-second check then rejects.
      try {
        probed.Duration = std::stod(fields["duration"]);
      } catch (...) {
      }
    }
  }
  return probed;
}

// Joins names with '|' in set order for failure messages: {"wmv1", "wmv2"} gives "wmv1|wmv2".
std::string Join(const TNames& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : "|") + name;
  return text;
}

class AllFormats : public ::testing::TestWithParam<int> {
 protected:
  // Runs once per suite: points TARVEX_DATA_DIR at a fresh temporary folder before any
  // TGlobalObject is made, fills it from the source data, then renders the 3-second 320x240, 25
  // fps clip with H.264 video and stereo AAC audio that every group converts.
  static void SetUpTestSuite() {
    g_data = TempDir();
    ASSERT_EQ(::setenv("TARVEX_DATA_DIR", g_data.c_str(), 1), 0);
    TGlobalObject global;
    ASSERT_TRUE(global.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR)) << global.LastError();
    g_source = TempDir() + "/clip.mp4";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
                         "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p -c:a aac -b:a 96k -ac 2 '" +
                         g_source + "'"),
              0);
  }
};

TEST(FormatTable, CoversEveryCatalogueCode) {
  std::vector<int> codes;
  for (const TPromise& promise : kPromises) codes.push_back(promise.Code);
  EXPECT_EQ(codes, AllFormatCodes());
}

// Queues every format of one group as its own task on a single converter, runs them together, then
// probes each output against its promise.
TEST_P(AllFormats, GroupConvertsWithDefaultParameters) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  const int group = GetParam();
  TGlobalObject global;
  // Confirms the settings are read from the folder SetUpTestSuite prepared.
  ASSERT_EQ(global.SettingsFile(), g_data + "/tarvexconverter.ini");
  const TIniStore settings = global.Settings();
  const std::string out = TempDir();

  TConverter converter;
  TJobBuilder builder(settings, global.Formats());
  builder.SetOutputFolder(out);
  int asked = 0;
  // Counts how often the builder has to ask for a default picture size; every format's defaults
  // should supply one, so the count must stay zero.
  builder.AskDefaultSize = [&] {
    ++asked;
    return true;
  };

  std::map<int, const TPromise*> tasks;
  std::map<int, std::string> outputs;
  for (const TPromise& promise : kPromises) {
    // Keeps only the formats of this group, e.g. group 2 takes codes 200 to 205.
    if (promise.Code / 100 != group) continue;
    // A fresh settings folder holds the format's default user section.
    ASSERT_TRUE(settings.SectionExists(FormatSection(promise.Code))) << promise.Code;
    builder.SetFormatCode(promise.Code);
    TlvFilesRecord record;
    record.SourceFile = g_source;
    // A negative index means the job could not be set up; otherwise the index keys both the
    // promise and the output file for the checks after the run.
    const int task = builder.SetUpJob(converter, record);
    ASSERT_GE(task, 0) << promise.Code << ": " << builder.LastError();
    tasks[task] = &promise;
    outputs[task] = builder.LastOutputFile();
  }
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(asked, 0) << "a default picture size could not be read";

  std::map<int, std::string> failures;
  std::atomic<bool> done{false};
  // A negative TaskIndex marks the end of the whole run; any other call records the task's error
  // text, or "not finished", when the task did not complete.
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0)
      done = true;
    else if (!info.Finished || info.Failed)
      failures[info.TaskIndex] = info.ErrorMessage.empty() ? "not finished" : info.ErrorMessage;
  };
  converter.StartTask(1);
  // Returns false if done has not turned true within 100 seconds, which stops this test before any
  // output is probed.
  ASSERT_TRUE(WaitServingMainThread([&] { return done.load(); }, 100s)) << "the run did not end";

  for (const auto& [task, promise] : tasks) {
    SCOPED_TRACE("format " + std::to_string(promise->Code) + " " + FormatDisplayName(promise->Code));
    EXPECT_EQ(failures.count(task), 0u) << failures[task];
    const std::string& file = outputs[task];
    const TProbed probed = ProbeFile(file);
    EXPECT_EQ(probed.Container, promise->Container) << file;
    // rfind at position 0 is a prefix test, and an empty Brand always matches at 0, so "" accepts
    // any brand.
    EXPECT_EQ(probed.Brand.rfind(promise->Brand, 0), 0u) << "major brand " << probed.Brand;
    // Allows 0.5 s either way around the 3-second source.
    EXPECT_NEAR(probed.Duration, 3.0, 0.5);

    if (promise->Video.empty()) {
      EXPECT_TRUE(probed.Video.empty()) << "an audio format with video";
    } else {
      ASSERT_EQ(probed.Video.size(), 1u);
      EXPECT_TRUE(promise->Video.count(probed.Video[0])) << probed.Video[0] << " is not " << Join(promise->Video);
      // The frame size the format's defaults promise (or its name, for DV).
      // "as source" keeps the clip's 320x240.
      const std::string size = settings.ReadString(FormatSection(promise->Code), "paraVideoSize", "");
      // A size fixed by the name wins, then "as source" maps to the clip's 320x240, else the
      // section's paraVideoSize is expected; e.g. 609 expects 720x576 whatever the settings say.
      const std::string promised = *promise->Size ? promise->Size : size == "as source" ? "320x240" : size;
      EXPECT_EQ(probed.Size, promised);
      // Formats whose only allowed codec is H.263 must also land on one of its standard sizes.
      if (promise->Video.count("h263") && promise->Video.size() == 1) {
        EXPECT_TRUE(kH263Sizes.count(probed.Size)) << probed.Size;
      }
    }
    // Every format, video or audio-only, must carry exactly one audio stream.
    ASSERT_EQ(probed.Audio.size(), 1u);
    EXPECT_TRUE(promise->Audio.count(probed.Audio[0])) << probed.Audio[0] << " is not " << Join(promise->Audio);
  }
}

// One test per group, from 0 up to but not including FormatGroupCount(), named Group0, Group1 and
// so on.
INSTANTIATE_TEST_SUITE_P(Groups, AllFormats, ::testing::Range(0, FormatGroupCount()),
                         [](const auto& info) { return "Group" + std::to_string(info.param); });

}  // namespace
}  // namespace tarvex

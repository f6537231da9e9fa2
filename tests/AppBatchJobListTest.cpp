// tarvex-batch --job-list: the ticked jobs of a job list saved by the window are converted with
// their trim, crop and picture effects; a missing source is skipped and counted as a failure, a
// malformed list is refused with its line. Outputs are checked with ffprobe and with frames the
// ffmpeg tool decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "IniStore.h"
#include "JobListFile.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

class BatchJobListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = test::TempDir();
    // A colourful picture with sound, and a red one with a green strip along its left edge and a
    // blue one along its right edge, 40 pixels each, that a crop of 40 pixels takes away.
    MakeClip("testsrc2=size=320x240:rate=25", "colours.mp4");
    MakeClip("color=c=red:size=320x240:rate=25,drawbox=x=0:y=0:w=40:h=240:color=lime:t=fill,"
             "drawbox=x=280:y=0:w=40:h=240:color=blue:t=fill",
             "strips.mp4");
  }

  static void MakeClip(const std::string& picture, const std::string& name) {
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + picture +
                                "' -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -preset "
                                "ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
                                media_ + "/" + name + "'";
    ASSERT_EQ(test::RunCommand(command), 0) << command;
  }

  void SetUp() override {
    tool_ = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    data_ = test::TempDir();
    out_ = test::TempDir() + "/out";
    list_ = test::TempDir() + "/jobs.tvjobs";
  }

  static std::string Media(const std::string& name) { return media_ + "/" + name; }

  TJobListEntry& Job(const std::string& source, bool checked = true) {
    jobs_.emplace_back();
    jobs_.back().Record.SourceFile = source;
    jobs_.back().Checked = checked;
    return jobs_.back();
  }

  test::TCommandRun Batch(const std::string& extra = "") {
    std::string error;
    EXPECT_TRUE(SaveJobList(list_, jobs_, error)) << error;
    return test::RunCommandCapturingStderr("TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' --format 602 --output '" +
                                           out_ + "' --job-list '" + list_ + "' " + extra);
  }

  std::vector<std::string> Outputs() const {
    std::vector<std::string> names;
    if (fs::is_directory(out_))
      for (const auto& item : fs::directory_iterator(out_)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Probe(const std::string& file, const std::string& entries) {
    std::string out;
    test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of csv=p=0 '" + file + "'",
                     &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // One frame at `at` seconds as raw bytes (rgb24 unless told), decoded by the ffmpeg tool.
  static std::vector<uint8_t> Frame(const std::string& file, double at, const std::string& format = "rgb24") {
    std::vector<uint8_t> bytes = test::DecodedFrame(file, at, format);
    EXPECT_FALSE(bytes.empty()) << file << " at " << at;
    return bytes;
  }

  // The largest difference between two colour channels of one pixel over the frame.
  static int LargestChannelSpread(const std::vector<uint8_t>& rgb) {
    int spread = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
      spread = std::max({spread, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
    }
    return spread;
  }

  static std::string media_;
  std::string tool_, data_, out_, list_;
  std::vector<TJobListEntry> jobs_;
};

std::string BatchJobListTest::media_;

TEST_F(BatchJobListTest, ConvertsExactlyTheTickedJobs) {
  fs::copy_file(Media("colours.mp4"), Media("second.mp4"), fs::copy_options::overwrite_existing);
  fs::copy_file(Media("colours.mp4"), Media("unticked.mp4"), fs::copy_options::overwrite_existing);
  // A text mark takes the job through the hook's Qt drawing; what it draws is not checked here.
  auto mark = std::make_unique<TWmRec>();
  mark->Text = "Tarvex";
  mark->TextWidth = 80;
  mark->TextHeight = 24;
  mark->EndSec = 10;
  Job(Media("colours.mp4")).Record.WaterMarks.push_back(std::move(mark));
  Job(Media("unticked.mp4"), false);
  Job(Media("second.mp4"));
  const auto run = Batch();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"colours_(new).mp4", "second_(new).mp4"}));
  EXPECT_NE(run.out.find("progress: [2/2] second.mp4"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("unticked"), std::string::npos) << run.out;
}

TEST_F(BatchJobListTest, SaturationZeroGivesGreyPictures) {
  // The source is far from grey, so a grey output shows the effect was burnt in.
  ASSERT_GT(LargestChannelSpread(Frame(Media("colours.mp4"), 1.0)), 100);
  Job(Media("colours.mp4")).Record.Saturation = 0;
  const auto run = Batch();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string file = out_ + "/colours_(new).mp4";
  ASSERT_TRUE(fs::exists(file));
  const std::string size = Probe(file, "stream=width,height");
  const auto comma = size.find(',');
  ASSERT_NE(comma, std::string::npos) << size;
  const size_t pixels = static_cast<size_t>(std::stoi(size.substr(0, comma)) * std::stoi(size.substr(comma + 1)));
  // Grey in the encoded picture: every chroma sample at the middle value.
  const auto yuv = Frame(file, 1.0, "yuv420p");
  ASSERT_EQ(yuv.size(), pixels * 3 / 2);
  const auto [low, high] = std::minmax_element(yuv.begin() + static_cast<long>(pixels), yuv.end());
  EXPECT_GE(static_cast<int>(*low), 126);
  EXPECT_LE(static_cast<int>(*high), 130);
  // And in the decoded colours. The library's unscaled conversion of grey BGR pictures to 4:2:0
  // gives chroma 127 instead of 128 (the ffmpeg tool does the same with "format=bgr24" input),
  // which decodes to blue three levels below green.
  const auto rgb = Frame(file, 1.0);
  ASSERT_EQ(rgb.size(), pixels * 3);
  EXPECT_LE(LargestChannelSpread(rgb), 3);
}

TEST_F(BatchJobListTest, TrimAndCropOfTheListReachTheOutput) {
  // The first start writes the user sections; then the format's size is fixed at 320x240.
  ASSERT_EQ(test::RunCommand("TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' --list-formats >/dev/null 2>&1"), 0);
  ASSERT_TRUE(TIniStore(data_ + "/" + kSettingsFileName).WriteString("formatInfo602", "paraVideoSize", "320x240"));
  TlvFilesRecord& record = Job(Media("strips.mp4")).Record;
  record.TrimStart = 500000;
  record.TrimLength = 1200000;
  record.CropLeft = 40;
  record.CropRight = 40;
  const auto run = Batch();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string file = out_ + "/strips_(new).mp4";
  EXPECT_EQ(Probe(file, "stream=width,height"), "320,240");
  std::string duration;
  test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &duration);
  EXPECT_NEAR(std::stod(duration), 1.2, 0.15);  // the source is 3 s long
  // The strips went with the crop (the source shows green and blue at its edges), and the
  // 240x240 left keeps its shape: red from band to band, black bands of 40 columns at the sides.
  const auto colourAt = [](const std::vector<uint8_t>& rgb, int x) {
    const size_t i = (120u * 320u + static_cast<size_t>(x)) * 3u;
    return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
  };
  const auto red = [](std::array<int, 3> c) { return c[0] > 200 && c[1] < 60 && c[2] < 60; };
  const auto black = [](std::array<int, 3> c) { return c[0] < 40 && c[1] < 40 && c[2] < 40; };
  const auto source = Frame(Media("strips.mp4"), 0.5), output = Frame(file, 0.5);
  ASSERT_EQ(source.size(), 320u * 240u * 3u);
  ASSERT_EQ(output.size(), 320u * 240u * 3u);
  for (const int x : {4, 315}) {
    EXPECT_FALSE(red(colourAt(source, x))) << "source at x " << x;
    EXPECT_TRUE(black(colourAt(output, x))) << "output band at x " << x;
  }
  for (const int x : {44, 160, 275}) EXPECT_TRUE(red(colourAt(output, x))) << "output at x " << x;
}

TEST_F(BatchJobListTest, MissingSourceIsReportedAndSkipped) {
  Job(Media("does not exist.mp4"));
  Job(Media("colours.mp4"));
  const auto run = Batch();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("failed: does not exist.mp4: the file does not exist"), std::string::npos) << run.err;
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"colours_(new).mp4"}));
}

TEST_F(BatchJobListTest, MalformedListExitsWithTwoNamingTheLine) {
  std::ofstream(list_) << "; made by hand\n[job1]\nSourceFile=" << Media("colours.mp4") << "\nCropTop=ten\n";
  const auto run = test::RunCommandCapturingStderr("TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' --output '" +
                                                   out_ + "' --job-list '" + list_ + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("line 4: CropTop"), std::string::npos) << run.err;
  EXPECT_TRUE(Outputs().empty());
}

TEST_F(BatchJobListTest, FilesTrimOrCropBesideAJobListAreAUsageError) {
  Job(Media("colours.mp4"));
  for (const std::string& extra : {"'" + Media("red.mp4") + "'", std::string("--trim 1,1"), std::string("--crop 2,2,2,2")}) {
    const auto run = Batch(extra);
    EXPECT_EQ(run.status, 2) << extra;
    EXPECT_NE(run.err.find("--job-list"), std::string::npos) << extra << ": " << run.err;
    EXPECT_TRUE(Outputs().empty()) << extra;
  }
}

}  // namespace
}  // namespace tarvex

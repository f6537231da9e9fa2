// The black bar detector: the scan of single luma planes against a table of made-up pictures,
// then whole files made by the ffmpeg tool (testsrc2 with pad bands), each checked against what
// the tool's own cropdetect filter reports for the same file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "BlackBarDetector.h"
#include "TestSupport.h"

using namespace tarvex;
using namespace tarvex::test;

namespace tarvex {
// How a failed comparison shows a crop.
void PrintTo(const TBlackBars& b, std::ostream* os) {
  *os << "top " << b.Top << " bottom " << b.Bottom << " left " << b.Left << " right " << b.Right;
}
}  // namespace tarvex

namespace {

// A luma plane of w x h with a background level and bright rectangles.
struct TPlane {
  int width;
  int height;
  int bytes;
  std::vector<uint8_t> data;
  TPlane(int w, int h, int bytesPerSample, int background) : width(w), height(h), bytes(bytesPerSample) {
    data.resize(static_cast<std::size_t>(w) * h * bytes);
    Fill(0, 0, w, h, background);
  }
  void Fill(int x, int y, int w, int h, int level) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) {
        uint8_t* p = &data[(static_cast<std::size_t>(r) * width + c) * bytes];
        if (bytes == 1) {
          *p = static_cast<uint8_t>(level);
        } else {
          const uint16_t v = static_cast<uint16_t>(level);
          std::memcpy(p, &v, 2);
        }
      }
  }
  int Stride() const { return width * bytes; }
};

struct TBox {
  int x, y, w, h, level;
};

TEST(BlackBarScan, FindsTheBrightAreaOfThePicturesScanned) {
  struct TCase {
    const char* what;
    int bytes;
    int depth;
    int background;
    std::vector<std::vector<TBox>> pictures;  // one list of bright boxes per picture
    TBlackBars expected;
  };
  const std::vector<TCase> cases = {
      {"letterbox", 1, 8, 16, {{{0, 8, 64, 32, 200}}}, {8, 8, 0, 0}},
      {"pillarbox", 1, 8, 0, {{{10, 0, 40, 48, 120}}}, {0, 0, 10, 14}},
      {"no bars", 1, 8, 100, {{}}, {0, 0, 0, 0}},
      {"all black: no crop", 1, 8, 24, {{}}, {0, 0, 0, 0}},
      // Odd edges: the left and top go up to even numbers, the size down to even numbers.
      {"odd edges", 1, 8, 0, {{{3, 5, 51, 37, 255}}}, {6, 6, 4, 10}},
      // A line is black while its mean level is 24 or less: a small bright mark in a black band
      // does not count, a level of 25 over the whole line does.
      {"a mark in the band", 1, 8, 0, {{{0, 10, 64, 28, 200}, {2, 2, 4, 2, 250}}}, {10, 10, 0, 0}},
      // (A bright strip across the middle keeps the columns bright: they are averaged too.)
      {"level 25 is picture", 1, 8, 0, {{{0, 4, 64, 40, 25}, {0, 20, 64, 8, 200}}}, {4, 4, 0, 0}},
      {"columns are averaged too", 1, 8, 0, {{{0, 4, 64, 40, 25}}}, {0, 0, 0, 0}},
      {"level 24 is black", 1, 8, 0, {{{0, 4, 64, 40, 24}, {0, 20, 64, 8, 200}}}, {20, 20, 0, 0}},
      // Ten bits: the limit is 24/255 of 1023 (96.3). Level 90 would be bright in 8 bits.
      {"10-bit 90 is black", 2, 10, 64, {{{0, 6, 64, 36, 90}, {0, 12, 64, 24, 400}}}, {12, 12, 0, 0}},
      {"10-bit 97 is picture", 2, 10, 64, {{{0, 6, 64, 36, 97}, {0, 20, 64, 8, 400}}}, {6, 6, 0, 0}},
      // The union of the pictures: one bright at the top, one at the bottom; a black picture
      // adds nothing.
      {"union", 1, 8, 0, {{{8, 4, 20, 10, 200}}, {{30, 30, 20, 10, 200}}, {}}, {4, 8, 8, 14}},
  };
  for (const TCase& c : cases) {
    TBlackBarDetector scan;
    scan.Start(64, 48);
    for (const std::vector<TBox>& boxes : c.pictures) {
      TPlane plane(64, 48, c.bytes, c.background);
      for (const TBox& b : boxes) plane.Fill(b.x, b.y, b.w, b.h, b.level);
      scan.AddPicture(plane.data.data(), plane.Stride(), 64, 48, c.bytes, c.depth);
    }
    EXPECT_EQ(scan.Pictures(), static_cast<int>(c.pictures.size())) << c.what;
    EXPECT_EQ(scan.Result(), c.expected) << c.what;
  }
}

TEST(BlackBarScan, OddSizesKeepTheirLastLineAndOtherSizesAreLeftOut) {
  TBlackBarDetector scan;
  scan.Start(63, 47);
  TPlane plane(63, 47, 1, 0);
  plane.Fill(0, 0, 63, 47, 200);
  scan.AddPicture(plane.data.data(), plane.Stride(), 63, 47, 1, 8);
  // The bright area is 63 x 47: cut to 62 x 46 it would leave an odd margin of 1, which is
  // lowered to 0.
  EXPECT_EQ(scan.Result(), (TBlackBars{0, 0, 0, 0}));
  TPlane other(64, 48, 1, 0);
  scan.AddPicture(other.data.data(), other.Stride(), 64, 48, 1, 8);
  EXPECT_EQ(scan.Pictures(), 1);
}

// ---- Files ----

// What `ffmpeg -vf cropdetect=round=2` reports last for the file, as margins (the right and
// bottom lowered to even numbers like the detector's).
TBlackBars ToolCropDetect(const std::string& file, int width, int height) {
  std::string out;
  const std::string command =
      "ffmpeg -nostdin -hide_banner -i '" + file + "' -an -vf cropdetect=round=2 -f null - 2>&1";
  EXPECT_EQ(RunCommand(command, &out), 0) << out;
  const std::regex re("crop=(\\d+):(\\d+):(\\d+):(\\d+)");
  std::smatch m;
  std::string last;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    last = it->str();
  EXPECT_TRUE(std::regex_search(last, m, re)) << out;
  if (m.empty()) return {};
  const int w = std::stoi(m[1]), h = std::stoi(m[2]), x = std::stoi(m[3]), y = std::stoi(m[4]);
  TBlackBars b{y, height - y - h, x, width - x - w};
  b.Right -= b.Right % 2;
  b.Bottom -= b.Bottom % 2;
  return b;
}

class BlackBarFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadSystemLibraries()); }
  static std::string Dir() {
    static const std::string dir = TempDir();
    return dir;
  }
};

TEST_F(BlackBarFiles, FindsWhatCropdetectFinds) {
  struct TCase {
    const char* name;
    std::string video;   // the lavfi graph
    std::string codec;   // encoder arguments
    int width, height;   // the file's picture
    TBlackBars pad;      // the bands the graph added
  };
  const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
  const std::vector<TCase> cases = {
      {"letterbox.mp4", "testsrc2=size=640x360:rate=25:duration=4,pad=640:480:0:60", x264, 640, 480, {60, 60, 0, 0}},
      {"pillarbox.mp4", "testsrc2=size=480x360:rate=25:duration=4,pad=640:360:80:0", x264, 640, 360, {0, 0, 80, 80}},
      {"nobars.mp4", "testsrc2=size=640x360:rate=25:duration=4", x264, 640, 360, {0, 0, 0, 0}},
      {"both.mkv", "testsrc2=size=400x240:rate=25:duration=4,pad=480:320:40:20", "-c:v mpeg4 -q:v 2", 480, 320,
       {20, 60, 40, 40}},
      {"letterbox10.mkv", "testsrc2=size=320x180:rate=25:duration=4,format=yuv420p10le,pad=320:240:0:30",
       "-c:v ffv1", 320, 240, {30, 30, 0, 0}},
      // A dark scene over most of the clip: the top 100 lines of the picture go black from 0.8 s
      // to 3.2 s; the bright pictures at the start and the end keep them in the crop.
      {"darkscene.mp4",
       "testsrc2=size=640x360:rate=25:duration=4,drawbox=x=0:y=0:w=iw:h=100:color=black:t=fill:"
       "enable='between(t,0.8,3.2)',pad=640:480:0:60",
       x264, 640, 480, {60, 60, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = MakeMediaFile("-f lavfi -i \"" + c.video + "\" " + c.codec, Dir() + "/" + c.name);
    TBlackBarDetector detector;
    TBlackBars found;
    ASSERT_TRUE(detector.DetectFile(file, found)) << detector.LastError();
    EXPECT_EQ(detector.Pictures(), TBlackBarDetector::kPictures);
    EXPECT_EQ(detector.Width(), c.width);
    EXPECT_EQ(detector.Height(), c.height);
    EXPECT_EQ(found, ToolCropDetect(file, c.width, c.height));
    // And the bands themselves, give or take the edge the encoder blurs.
    EXPECT_NEAR(found.Top, c.pad.Top, 2);
    EXPECT_NEAR(found.Bottom, c.pad.Bottom, 2);
    EXPECT_NEAR(found.Left, c.pad.Left, 2);
    EXPECT_NEAR(found.Right, c.pad.Right, 2);
    EXPECT_EQ(found.Any(), c.pad.Any());
  }
}

TEST_F(BlackBarFiles, ADarkSceneAloneIsNotTakenForBars) {
  // Every picture of this clip has its top 100 lines black: they count as a band. The same
  // pictures in darkscene.mp4 above did not, because bright pictures came before and after.
  const std::string file = MakeMediaFile(
      "-f lavfi -i \"testsrc2=size=640x360:rate=25:duration=4,drawbox=x=0:y=0:w=iw:h=100:color=black:t=fill,"
      "pad=640:480:0:60\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
      Dir() + "/alldark.mp4");
  TBlackBarDetector detector;
  TBlackBars found;
  ASSERT_TRUE(detector.DetectFile(file, found)) << detector.LastError();
  EXPECT_EQ(found, ToolCropDetect(file, 640, 480));
  EXPECT_NEAR(found.Top, 160, 2);
}

TEST_F(BlackBarFiles, FilesWithoutPicturesAndStoppedScansFail) {
  const std::string sound =
      MakeMediaFile("-f lavfi -i sine=duration=1 -c:a aac", Dir() + "/sound.m4a");
  TBlackBarDetector detector;
  TBlackBars found{2, 2, 2, 2};
  EXPECT_FALSE(detector.DetectFile(sound, found));
  EXPECT_FALSE(detector.LastError().empty());
  EXPECT_FALSE(found.Any());
  EXPECT_FALSE(detector.DetectFile(Dir() + "/missing.mp4", found));
  const std::string video = MakeMediaFile(
      "-f lavfi -i \"testsrc2=size=320x180:rate=25:duration=2,pad=320:240:0:30\" -c:v mpeg4", Dir() + "/stop.mp4");
  const std::atomic<bool> stop{true};
  EXPECT_FALSE(detector.DetectFile(video, found, &stop));
  EXPECT_EQ(detector.Pictures(), 0);
}

}  // namespace

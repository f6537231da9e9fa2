// Fitting a cropped picture into the output frame: the arithmetic as a table of cases (source
// size, sample aspect ratio, crop, frame size and zoom mode give the cut, the scaled size and the
// bands), and whole conversions through tarvex-batch of a picture holding a disc: whatever the
// crop, the frame size and the source's pixel shape, the disc must come out round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "PictureFit.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

struct TFitCase {
  const char* Name;
  int SrcW, SrcH;
  int SarNum, SarDen;
  TCropMargins Crop;  // top, left, bottom, right
  int W, H;           // the frame
  const char* Zoom;
  TCropMargins Cut;
  int Width, Height, Left, Top;
};

// clang-format off
const TFitCase kFitCases[] = {
    // Letterbox: the bands come from the cropped picture's shape.
    {"LetterboxUncroppedWideSource", 720, 400, 1, 1, {}, 320, 240, "lbox", {}, 320, 176, 0, 32},
    {"LetterboxCrop1144x718Into1280x720", 1920, 1080, 1, 1, {180, 388, 182, 388}, 1280, 720, "lbox",
     {180, 388, 182, 388}, 1148, 720, 66, 0},
    {"LetterboxHalfWidthCropInto640x480", 1920, 1080, 1, 1, {0, 480, 0, 480}, 640, 480, "lbox",
     {0, 480, 0, 480}, 428, 480, 106, 0},
    {"LetterboxCropIntoItsOwnSizeHasNoBands", 1920, 1080, 1, 1, {0, 480, 0, 480}, 960, 1080, "lbox",
     {0, 480, 0, 480}, 960, 1080, 0, 0},
    {"LetterboxAnamorphicWideSource", 720, 576, 64, 45, {}, 640, 480, "lbox", {}, 640, 360, 0, 60},
    {"LetterboxAnamorphicCroppedSource", 720, 576, 16, 15, {0, 8, 0, 8}, 640, 480, "lbox", {0, 8, 0, 8}, 624,
     480, 8, 0},
    {"LetterboxDoubleWidePixelsCropped", 960, 1080, 2, 1, {0, 240, 0, 240}, 640, 480, "lbox", {0, 240, 0, 240},
     428, 480, 106, 0},
    {"LetterboxUnknownSarIsSquare", 960, 1080, 0, 0, {}, 640, 480, "lbox", {}, 428, 480, 106, 0},
    // Centre: the cropped picture at its shown size, or made to fit.
    {"CenterFitsALargeCrop", 1920, 1080, 1, 1, {0, 480, 0, 480}, 640, 480, "center", {0, 480, 0, 480}, 426, 480,
     106, 0},
    {"CenterSmallCropAtItsShownSize", 320, 240, 2, 1, {0, 40, 0, 40}, 640, 480, "center", {0, 40, 0, 40}, 480,
     240, 80, 120},
    // Pan and scan: 4:3 as shown, the bands on top of each edge's own crop.
    {"PanWideSource", 720, 400, 1, 1, {}, 320, 240, "pan", {0, 92, 0, 92}, 320, 240, 0, 0},
    {"PanBandsOnTopOfAnUnevenCrop", 720, 400, 1, 1, {4, 40, 4, 0}, 320, 240, "pan", {4, 118, 4, 78}, 320, 240, 0,
     0},
    {"PanTallCropOnTop", 480, 640, 1, 1, {20, 0, 0, 0}, 320, 240, "pan", {150, 0, 130, 0}, 320, 240, 0, 0},
    {"PanAnamorphicFourByThreeIsLeftAlone", 720, 576, 16, 15, {}, 320, 240, "pan", {}, 320, 240, 0, 0},
    {"PanAnamorphicSixteenByNine", 720, 576, 64, 45, {}, 320, 240, "pan", {0, 90, 0, 90}, 320, 240, 0, 0},
    // Full stretches, as it is meant to; so does a mode the builder does not know.
    {"FullStretchesTheCropOverTheFrame", 1920, 1080, 1, 1, {0, 480, 0, 480}, 640, 480, "full", {0, 480, 0, 480},
     640, 480, 0, 0},
    {"UnknownModeStretches", 720, 576, 64, 45, {2, 4, 6, 8}, 320, 240, "orig", {2, 4, 6, 8}, 320, 240, 0, 0},
};
// clang-format on

void PrintTo(const TFitCase& c, std::ostream* os) {
  *os << c.Name;
}

class PictureFitRules : public ::testing::TestWithParam<TFitCase> {};

TEST_P(PictureFitRules, CutScaleAndBands) {
  const TFitCase& c = GetParam();
  TFitSource source;
  source.Width = c.SrcW;
  source.Height = c.SrcH;
  source.SarNum = c.SarNum;
  source.SarDen = c.SarDen;
  source.Crop = c.Crop;
  const TPictureFit fit = FitSourcePicture(source, c.W, c.H, c.Zoom);
  EXPECT_EQ(fit.Cut, c.Cut) << "cut " << fit.Cut.Top << "," << fit.Cut.Left << "," << fit.Cut.Bottom << ","
                            << fit.Cut.Right;
  EXPECT_EQ(fit.Width, c.Width);
  EXPECT_EQ(fit.Height, c.Height);
  EXPECT_EQ(fit.Left, c.Left);
  EXPECT_EQ(fit.Top, c.Top);
  EXPECT_EQ(fit.Left % 2 + fit.Top % 2, 0) << "even bands";
  EXPECT_LE(fit.Width + 2 * fit.Left, c.W);
  EXPECT_LE(fit.Height + 2 * fit.Top, c.H);
  // Modes that keep the shape: the scaled picture has the shown shape of what is left after the
  // cut, within the rounding of a pixel or two.
  const std::string zoom = c.Zoom;
  if (zoom == "lbox" || zoom == "center" || zoom == "pan") {
    const double sar = c.SarNum > 0 && c.SarDen > 0 ? static_cast<double>(c.SarNum) / c.SarDen : 1.0;
    const double shown =
        (c.SrcW - fit.Cut.Left - fit.Cut.Right) * sar / (c.SrcH - fit.Cut.Top - fit.Cut.Bottom);
    const double target = zoom == "pan" ? 4.0 / 3.0 : static_cast<double>(fit.Width) / fit.Height;
    EXPECT_NEAR(shown, target, target * 2.5 / std::min(fit.Width, fit.Height)) << "shape kept";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureFitRules, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(PictureFit, AsSourceSidesAreEven) {
  const std::vector<std::pair<int, int>> cases = {{960, 960}, {1144, 1144}, {717, 716}, {3, 2},
                                                  {1, 2},     {2, 2},       {0, 0},     {-8, 0}};
  for (const auto& [side, expected] : cases) EXPECT_EQ(AsSourceSide(side), expected) << side;
}

// ---------------------------------------------------------------------------------------------
// Whole conversions through tarvex-batch.

// Where the bright pixels of a grey picture lie.
struct TBrightBox {
  int Left = -1, Top = -1, Right = -1, Bottom = -1;  // inclusive; -1 when none
  int Width() const { return Left < 0 ? 0 : Right - Left + 1; }
  int Height() const { return Top < 0 ? 0 : Bottom - Top + 1; }
};

TBrightBox BrightBox(const std::vector<uint8_t>& grey, int w, int h) {
  TBrightBox box;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (grey[static_cast<size_t>(y) * w + x] < 128) continue;
      if (box.Left < 0 || x < box.Left) box.Left = x;
      if (box.Top < 0) box.Top = y;
      box.Right = std::max(box.Right, x);
      box.Bottom = y;
    }
  return box;
}

// The largest grey value of a column.
int ColumnMax(const std::vector<uint8_t>& grey, int w, int h, int x) {
  int top = 0;
  for (int y = 0; y < h; ++y) top = std::max<int>(top, grey[static_cast<size_t>(y) * w + x]);
  return top;
}

class BatchCropTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = test::TempDir();
    // 1920x1080 square pixels: a white disc of radius 200 at (800, 540), off the centre, and a
    // white square at the left edge that a crop of 480 columns on each side takes away.
    MakeDisc("s=1920x1080", "hypot(X-800\\,Y-540)", "", "disc.mp4");
    // The same picture stored 960x1080 with pixels twice as wide as high: the disc is stored as
    // an ellipse half as wide as high and shows round. A crop of 240 columns on each side takes
    // the square away.
    MakeDisc("s=960x1080", "hypot(2*(X-400)\\,Y-540)", ",setsar=2", "wide-pixels.mp4");
  }

  static void MakeDisc(const std::string& size, const std::string& distance, const std::string& extra,
                       const std::string& name) {
    const std::string square = size == "s=1920x1080" ? "x=100:y=100:w=200:h=200" : "x=50:y=100:w=100:h=200";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=black:" + size +
                                ":r=5:d=1,format=gray,geq=lum='if(lt(" + distance +
                                "\\,200)\\,235\\,16)',"
                                "drawbox=" +
                                square + ":c=white:t=fill" + extra +
                                "\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + media_ + "/" + name +
                                "'";
    ASSERT_EQ(test::RunCommand(command), 0) << command;
  }

  void SetUp() override {
    tool_ = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    data_ = test::TempDir();
    out_ = test::TempDir() + "/out";
  }

  // Converts a source of the fixtures to a format with a crop; the output file, or "" on failure.
  std::string Convert(const std::string& name, int format, const std::string& crop) {
    const test::TCommandRun run = test::RunCommandCapturingStderr(
        "TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' --format " + std::to_string(format) +
        " --threads 1 --output '" + out_ + "' --crop " + crop + " '" + media_ + "/" + name + "'");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    if (!fs::is_directory(out_)) return "";
    for (const auto& item : fs::directory_iterator(out_)) return item.path().string();
    return "";
  }

  static std::string Probe(const std::string& file, const std::string& entries) {
    std::string out;
    test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of csv=p=0 '" + file + "'",
        &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  static std::string media_;
  std::string tool_, data_, out_;
};

std::string BatchCropTest::media_;

struct TBatchCase {
  const char* Name;
  const char* Source;
  int Format;        // 602: MPEG-4 640x480 letterbox; 805: H.264 Matroska "as source" letterbox
  const char* Crop;  // TOP,LEFT,BOTTOM,RIGHT
  int W, H;          // the output frame
  int Diameter;      // the disc's width and height in the output
  int BandW, BandH;  // the black bands on each side (left and right, top and bottom)
};

// 602 fits 960x1080 (as shown) into 640x480: a 428x480 picture, 106 columns of band on each side,
// the disc 400 * 480 / 1080. 805 keeps the cropped size: the 960x1080 cut of the square pixels as
// it is, the 480x1080 cut of the wide pixels (shown 960x1080) as 480x540 in square pixels.
// clang-format off
const TBatchCase kBatchCases[] = {
    {"LetterboxedCropOfSquarePixels", "disc.mp4", 602, "0,480,0,480", 640, 480, 178, 106, 0},
    {"AsSourceCropOfSquarePixels", "disc.mp4", 805, "0,480,0,480", 960, 1080, 400, 0, 0},
    {"LetterboxedCropOfWidePixels", "wide-pixels.mp4", 602, "0,240,0,240", 640, 480, 178, 106, 0},
    {"AsSourceCropOfWidePixels", "wide-pixels.mp4", 805, "0,240,0,240", 480, 1080, 200, 0, 270},
};
// clang-format on

void PrintTo(const TBatchCase& c, std::ostream* os) {
  *os << c.Name;
}

class BatchCropCases : public BatchCropTest, public ::testing::WithParamInterface<TBatchCase> {};

TEST_P(BatchCropCases, TheDiscStaysRound) {
  const TBatchCase& c = GetParam();
  const std::string file = Convert(c.Source, c.Format, c.Crop);
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(Probe(file, "stream=width,height"), std::to_string(c.W) + "," + std::to_string(c.H));
  const std::string sar = Probe(file, "stream=sample_aspect_ratio");
  EXPECT_TRUE(sar == "1:1" || sar == "N/A" || sar == "0:1") << "square pixels, not " << sar;
  const std::vector<uint8_t> grey = test::DecodedFrame(file, 0.5, "gray");
  ASSERT_EQ(grey.size(), static_cast<size_t>(c.W) * c.H);
  // Only the disc is bright: the square beside it was cut away.
  const TBrightBox disc = BrightBox(grey, c.W, c.H);
  EXPECT_NEAR(disc.Width(), disc.Height(), 2) << "round: " << disc.Width() << "x" << disc.Height();
  EXPECT_NEAR(disc.Width(), c.Diameter, 3);
  EXPECT_NEAR(disc.Height(), c.Diameter, 3);
  // The bands are black and the picture reaches them.
  if (c.BandW > 0) {
    for (int x : {c.BandW / 2, c.W - 1 - c.BandW / 2})
      EXPECT_LT(ColumnMax(grey, c.W, c.H, x), 40) << "band at " << x;
  }
  if (c.BandH > 0) {
    int upper = 0, lower = 0;
    for (int x = 0; x < c.W; ++x) {
      upper = std::max<int>(upper, grey[static_cast<size_t>(c.BandH / 2) * c.W + x]);
      lower = std::max<int>(lower, grey[static_cast<size_t>(c.H - 1 - c.BandH / 2) * c.W + x]);
    }
    EXPECT_LT(upper, 40) << "band above";
    EXPECT_LT(lower, 40) << "band below";
    EXPECT_GE(disc.Top, c.BandH);
    EXPECT_LE(disc.Bottom, c.H - c.BandH);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchCropCases, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarvex

namespace tarvex {

// "As source" held to a format's largest frame: the box is turned for a portrait picture, the
// shape is kept, the sides are even, and what fits (or is unknown) stays as it is.
TEST(AsSourceWithin, HoldsThePictureToTheLargestFrameEitherWayUp) {
  struct Case {
    TFrameSize In;
    int MaxW, MaxH;
    TFrameSize Out;
  };
  const Case cases[] = {
      {{1920, 1080}, 1920, 1080, {1920, 1080}},  // fits exactly
      {{1280, 720}, 1920, 1080, {1280, 720}},    // smaller: never enlarged
      {{3840, 2160}, 1920, 1080, {1920, 1080}},  // 4K halves
      {{2160, 3840}, 1920, 1080, {1080, 1920}},  // portrait 4K: the box turns
      {{1080, 1920}, 1920, 1080, {1080, 1920}},  // portrait 1080p fits the turned box
      {{4096, 2160}, 1920, 1080, {1920, 1012}},  // width decides; 1012.5 made even
      {{1920, 1200}, 1920, 1080, {1728, 1080}},  // height decides
      {{1440, 1440}, 1920, 1080, {1080, 1080}},  // square: the short side of the box
      {{2000, 2}, 1920, 1080, {1920, 2}},        // never below 2
      {{0, 1080}, 1920, 1080, {0, 1080}},        // unknown side
      {{3840, 2160}, 0, 0, {3840, 2160}},        // no largest frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.In.Width) + "x" + std::to_string(c.In.Height));
    const TFrameSize out = AsSourceWithin(c.In, c.MaxW, c.MaxH);
    EXPECT_EQ(out.Width, c.Out.Width);
    EXPECT_EQ(out.Height, c.Out.Height);
  }
}

}  // namespace tarvex

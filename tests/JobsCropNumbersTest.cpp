// The crop in source pixels: the limits the number boxes keep (even margins, a picture of at
// least 16 x 16), the shapes of the aspect lock and what a locked crop does when one edge moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CropRules.h"

using namespace tarvex::crop;

namespace tarvex::crop {
void PrintTo(const TMargins& m, std::ostream* os) {
  *os << "up " << m.Up << " left " << m.Left << " right " << m.Right << " down " << m.Down;
}
}  // namespace tarvex::crop

namespace {

TEST(CropNumbers, MarginsStayEvenAndLeaveSixteenPixels) {
  struct TCase {
    const char* what;
    int width, height;
    TMargins in;
    TSide changed;
    TMargins expected;
  };
  const std::vector<TCase> cases = {
      {"odd values go down to even", 720, 576, {11, 13, 3, 1}, TSide::Up, {10, 12, 2, 0}},
      {"negative values are 0", 720, 576, {-4, -1, 0, 0}, TSide::Left, {0, 0, 0, 0}},
      {"one margin alone leaves 16", 720, 576, {600, 0, 0, 0}, TSide::Up, {560, 0, 0, 0}},
      {"the changed margin gives way", 720, 576, {300, 0, 0, 300}, TSide::Down, {300, 0, 0, 260}},
      {"across as well", 720, 576, {0, 400, 400, 0}, TSide::Left, {0, 304, 400, 0}},
      {"an odd side keeps 17", 721, 577, {0, 800, 0, 0}, TSide::Left, {0, 704, 0, 0}},
      {"a small source is not cut", 12, 10, {2, 2, 2, 2}, TSide::Up, {0, 0, 0, 0}},
      {"valid margins are kept", 1920, 1080, {140, 0, 0, 140}, TSide::Up, {140, 0, 0, 140}},
  };
  for (const TCase& c : cases) EXPECT_EQ(LimitMargins(c.in, c.width, c.height, c.changed), c.expected) << c.what;
  EXPECT_EQ(MaxMargin(576, 100), 460);
  EXPECT_EQ(MaxMargin(10, 0), 0);
}

TEST(CropNumbers, PreviewMarginsScaleTheSourceMargins) {
  // 640 x 480 shown 404 x 303: 60 source lines are 37.875 preview lines, 80 columns 50.5.
  EXPECT_EQ(PreviewMargins({60, 80, 81, 0}, 640, 480, 404, 303), (TMargins{38, 50, 51, 0}));
  EXPECT_EQ(PreviewMargins({60, 0, 0, 60}, 0, 0, 404, 303), (TMargins{}));
}

TEST(CropNumbers, LockShapesInSourcePixels) {
  struct TCase {
    TAspectLock lock;
    int width, height;
    double displayAspect;
    double expected;
  };
  const std::vector<TCase> cases = {
      {TAspectLock::Free, 720, 576, 0, 0},
      {TAspectLock::Source, 720, 576, 16.0 / 9, 1.25},
      {TAspectLock::Square, 720, 576, 0, 1.0},
      {TAspectLock::Square, 1280, 720, 16.0 / 9, 1.0},
      // Wide PAL: a pixel is 1.4222 times as wide as high on screen.
      {TAspectLock::Wide, 720, 576, 16.0 / 9, 1.25},
      {TAspectLock::Standard, 720, 576, 4.0 / 3, 1.25},
      {TAspectLock::Standard, 1920, 1080, 0, 4.0 / 3},
      {TAspectLock::Wide, 640, 480, 0, 16.0 / 9},
  };
  for (const TCase& c : cases)
    EXPECT_NEAR(LockShape(c.lock, c.width, c.height, c.displayAspect), c.expected, 1e-9)
        << kAspectLockNames[static_cast<int>(c.lock)] << " " << c.width << "x" << c.height;
}

TEST(CropNumbers, ALockedCropKeepsItsShapeAboutTheMiddle) {
  struct TCase {
    const char* what;
    int width, height;
    double shape;
    TMargins in;  // with the changed margin's new value
    TSide changed;
    TMargins expected;
  };
  const std::vector<TCase> cases = {
      {"1:1, the top moves down: the width follows, centred", 720, 576, 1.0, {100, 0, 0, 0}, TSide::Up,
       {100, 122, 122, 0}},
      {"16:9 wide PAL, the left moves: the height follows", 720, 576, 1.25, {0, 100, 0, 0}, TSide::Left,
       {40, 100, 0, 40}},
      {"the middle of the other axis is kept", 1280, 720, 16.0 / 9, {0, 200, 0, 180}, TSide::Down,
       {0, 260, 60, 180}},
      // 1:1 wants 720 lines of a 576-line picture: the left edge moves back to 576 columns.
      {"no room: the changed edge moves back", 720, 576, 1.0, {0, 0, 0, 0}, TSide::Left, {0, 144, 0, 0}},
      {"the smallest picture", 720, 576, 1.0, {560, 0, 0, 0}, TSide::Up, {560, 352, 352, 0}},
      {"free leaves it alone", 720, 576, 0, {100, 0, 0, 0}, TSide::Up, {100, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    const TMargins m = KeepShape(c.in, c.changed, c.shape, c.width, c.height);
    EXPECT_EQ(m, c.expected) << c.what;
    for (int v : {m.Up, m.Left, m.Right, m.Down}) {
      EXPECT_EQ(v % 2, 0) << c.what;
      EXPECT_GE(v, 0) << c.what;
    }
    if (c.shape > 0) {
      const double w = c.width - m.Left - m.Right, h = c.height - m.Up - m.Down;
      EXPECT_NEAR(w / h, c.shape, 2.0 / h + 2.0 / w) << c.what;
    }
  }
}

TEST(CropNumbers, ChoosingALockFitsTheShapeInsideTheCrop) {
  EXPECT_EQ(FitShape({0, 0, 0, 0}, 1.0, 1280, 720), (TMargins{0, 280, 280, 0}));
  // The middle stays where it was: 100 + 1180 / 2 = 330 + 720 / 2.
  EXPECT_EQ(FitShape({0, 100, 0, 0}, 1.0, 1280, 720), (TMargins{0, 330, 230, 0}));
  // A tall crop loses lines instead.
  EXPECT_EQ(FitShape({0, 400, 400, 0}, 4.0 / 3, 1280, 720), (TMargins{180, 400, 400, 180}));
  EXPECT_EQ(FitShape({10, 20, 30, 40}, 0, 1280, 720), (TMargins{10, 20, 30, 40}));
}

}  // namespace

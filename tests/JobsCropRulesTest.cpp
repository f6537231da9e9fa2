// The crop editor's rules without widgets: fitting a picture into a preview box, source-pixel
// margins, the zoom rows, what dragging the crop rectangle does and when a margin box is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CropRules.h"

using namespace tarvex::crop;

namespace {

std::string Text(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + " " + std::to_string(r.Width) + "x" +
         std::to_string(r.Height);
}

TEST(CropRules, FittingKeepsTheShapeAndCentresThePicture) {
  struct TCase {
    int sw, sh, dw, dh;
    TRect expected;
  };
  const std::vector<TCase> cases = {
      {720, 576, 420, 303, {21, 0, 378, 303}},   // 20.625 free columns on each side -> 21
      {1920, 800, 420, 303, {0, 64, 420, 175}},  // wide: full width, bands at top and bottom
      {1280, 720, 420, 303, {0, 33, 420, 237}},  // 33.375 -> 33
      {420, 303, 420, 303, {0, 0, 420, 303}},    // same shape: the whole box
      {840, 606, 420, 303, {0, 0, 420, 303}},
      {2, 4, 7, 4, {2, 0, 3, 4}},                // 2.5 free columns -> the even 2
      {2, 4, 9, 4, {4, 0, 1, 4}},                // 3.5 -> 4
      {626, 482, 420, 303, {13, 0, 394, 303}},   // the 720x576 source cropped 38/56/18/76
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FitRect(c.sw, c.sh, c.dw, c.dh), c.expected)
        << c.sw << "x" << c.sh << " in " << c.dw << "x" << c.dh << " gave " << Text(FitRect(c.sw, c.sh, c.dw, c.dh));
  // Without area nothing is drawn.
  for (const auto& [sw, sh, dw, dh] : std::vector<std::tuple<int, int, int, int>>{
           {0, 576, 420, 303}, {720, 0, 420, 303}, {720, 576, 0, 303}, {720, 576, 420, 0}, {-4, 4, 10, 10}})
    EXPECT_TRUE(FitRect(sw, sh, dw, dh).Empty()) << sw << "x" << sh << " in " << dw << "x" << dh;
}

TEST(CropRules, SourceMarginsAreRoundedAndEven) {
  struct TCase {
    int margin, source, picture, expected;
  };
  const std::vector<TCase> cases = {
      {10, 576, 303, 18},  // 19.01 -> 19 -> odd, lowered to 18
      {11, 576, 303, 20},  // 20.91 -> 21 -> 20
      {5, 576, 303, 10},   // 9.50 (just above the half) -> 10
      {20, 720, 378, 38},  // 38.10 -> 38
      {30, 720, 378, 56},  // 57.14 -> 57 -> 56
      {40, 576, 303, 76},  // 76.04 -> 76
      {5, 1, 2, 2},        // 2.5 -> the even 2
      {7, 1, 2, 4},        // 3.5 -> 4
      {3, 1, 2, 2},        // 1.5 -> 2
      {1, 1, 2, 0},        // 0.5 -> 0
      {0, 576, 303, 0},
      {10, 576, 0, 0},     // no picture: no margin
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SourceMargin(c.margin, c.source, c.picture), c.expected)
        << c.margin << " x " << c.source << " / " << c.picture;

  EXPECT_EQ(SourceMargins({10, 20, 30, 40}, 720, 576, 378, 303), (TMargins{18, 38, 56, 76}));
  EXPECT_EQ(SourceMargins({}, 720, 576, 378, 303), (TMargins{}));
}

TEST(CropRules, ACropAlwaysLeavesTwoSourcePixels) {
  // A 4x4 source shown 303x303: a 10-pixel rectangle in the middle would take all four rows.
  // 150 -> 1.98 -> 2 and 143 -> 1.89 -> 2: the larger (the first on a tie) gives back 2.
  EXPECT_EQ(SourceMargins({150, 150, 143, 143}, 4, 4, 303, 303), (TMargins{0, 0, 2, 2}));
  // An 8x8 source: 120 -> 3.17 -> 2 and 220 -> 5.81 -> 6 take all eight rows; the larger gives back.
  EXPECT_EQ(SourceMargins({120, 0, 0, 220}, 8, 8, 303, 303), (TMargins{2, 0, 0, 4}));
  // A 2-pixel-wide source keeps both columns whatever the margins say.
  EXPECT_EQ(SourceMargins({0, 200, 90, 0}, 2, 200, 303, 303), (TMargins{0, 0, 0, 0}));
  // Enough pixels left: nothing changes.
  EXPECT_EQ(SourceMargins({100, 100, 100, 100}, 640, 480, 303, 303), (TMargins{158, 210, 210, 158}));
}

TEST(CropRules, ZoomRowsAndWhatOkWritesBack) {
  const std::vector<std::pair<std::string, int>> rows = {
      {"full", 0}, {"lbox", 1}, {"orig", kNoZoomRow}, {"cent", kNoZoomRow}, {"pan", kNoZoomRow},
      {"center", kNoZoomRow}, {"", 0}, {"stretch", 0}, {"FULL", 0}};
  for (const auto& [zoom, row] : rows) EXPECT_EQ(ZoomRow(zoom), row) << zoom;
  EXPECT_EQ(ZoomAfterOk(0, "lbox"), "full");
  EXPECT_EQ(ZoomAfterOk(1, "full"), "lbox");
  EXPECT_EQ(ZoomAfterOk(kNoZoomRow, "pan"), "pan");
  EXPECT_EQ(ZoomAfterOk(kNoZoomRow, "center"), "center");
  // Every mode the box can show survives an Ok without changes.
  for (const std::string zoom : {"full", "lbox", "pan", "center", "orig", "cent"})
    EXPECT_EQ(ZoomAfterOk(ZoomRow(zoom), zoom), zoom);
}

// The 720x576 picture in the source preview at (20, 12): 21 free columns on each side.
constexpr TRect kPic{41, 12, 378, 303};

TCropBox BoxWithTracker(const TRect& tracker) {
  TCropBox box;
  box.Pic = kPic;
  box.Tracker = tracker;
  box.Saved = MarginsOf(kPic, tracker);
  TrackerReleased(box);
  return box;
}

TEST(CropRules, DraggingTheRectangleKeepsItOnThePicture) {
  struct TCase {
    const char* what;
    bool moving;
    TRect dragged;   // the bounds after the rectangle's own drag
    TRect expected;  // after the editor's rules
  };
  // The rectangle starts at (100, 50), 100 x 80: right edge 200, bottom 130.
  const std::vector<TCase> cases = {
      {"move inside", true, {120, 60, 100, 80}, {120, 60, 100, 80}},
      {"move within the 2-pixel inset", true, {40, 11, 100, 80}, {40, 11, 100, 80}},
      {"move past the right edge", true, {380, 50, 100, 80}, {319, 50, 100, 80}},
      {"move past the bottom edge", true, {100, 260, 100, 80}, {100, 235, 100, 80}},
      {"move past right and bottom", true, {380, 260, 100, 80}, {319, 235, 100, 80}},
      {"move past the left edge", true, {20, 50, 100, 80}, {41, 50, 100, 80}},
      {"move past the top edge", true, {100, 5, 100, 80}, {100, 12, 100, 80}},
      {"move past left and top", true, {-30, -30, 100, 80}, {41, 12, 100, 80}},
      {"resize the right edge past", false, {100, 50, 400, 80}, {100, 50, 319, 80}},
      {"resize the bottom edge past", false, {100, 50, 100, 300}, {100, 50, 100, 265}},
      {"resize the bottom-right corner past", false, {100, 50, 400, 300}, {100, 50, 319, 265}},
      {"resize the left edge past", false, {10, 50, 190, 80}, {41, 50, 159, 80}},
      {"resize the top edge past", false, {100, 0, 100, 130}, {100, 12, 100, 118}},
      {"resize the top-left corner past", false, {0, 0, 200, 130}, {41, 12, 159, 118}},
      {"resize inside", false, {100, 50, 150, 120}, {100, 50, 150, 120}},
  };
  for (const TCase& c : cases) {
    TCropBox box = BoxWithTracker({100, 50, 100, 80});
    TrackerPressed(box, c.moving);
    EXPECT_EQ(box.DownRight, 200);
    EXPECT_EQ(box.DownBottom, 130);
    const TMargins margins = TrackerDragged(box, c.dragged);
    EXPECT_EQ(box.Tracker, c.expected) << c.what << ": " << Text(box.Tracker);
    // The margins are read back from the result; a rectangle just past an edge counts as 0.
    EXPECT_EQ(margins, MarginsOf(kPic, c.expected)) << c.what;
    EXPECT_EQ(box.Saved, margins) << c.what;
    EXPECT_GE(margins.Up, 0);
    EXPECT_GE(margins.Left, 0);
  }
  // Read back: a rectangle pushed to the bottom-right corner has no right or down margin.
  TCropBox box = BoxWithTracker({100, 50, 100, 80});
  TrackerPressed(box, true);
  EXPECT_EQ(TrackerDragged(box, {380, 260, 100, 80}), (TMargins{223, 278, 0, 0}));
  // The button coming up makes the new corner the reference of the next resize.
  TrackerReleased(box);
  EXPECT_EQ(box.DownLeft, 319);
  EXPECT_EQ(box.DownTop, 235);
  EXPECT_FALSE(box.Moving);
}

TEST(CropRules, MarginBoxesRefuseToShrinkATenPixelRectangle) {
  // 150 + 143 of 303 rows and 184 + 184 of 378 columns leave a 10 x 10 rectangle.
  const TMargins tight{150, 184, 184, 143};
  struct TCase {
    const char* what;
    TSide side;
    TMargins boxes;
    bool accepted;
    TRect tracker;  // after the change
  };
  const TRect unchanged = TrackerFor(kPic, tight);
  ASSERT_EQ(unchanged, (TRect{225, 162, 10, 10}));
  const std::vector<TCase> cases = {
      {"up arrow down", TSide::Up, {151, 184, 184, 143}, false, unchanged},
      {"down arrow down", TSide::Down, {150, 184, 184, 144}, false, unchanged},
      {"left arrow down", TSide::Left, {150, 185, 184, 143}, false, unchanged},
      {"right arrow down", TSide::Right, {150, 184, 185, 143}, false, unchanged},
      {"up arrow up", TSide::Up, {149, 184, 184, 143}, true, {225, 161, 10, 11}},
      {"down arrow up", TSide::Down, {150, 184, 184, 142}, true, {225, 162, 10, 11}},
      {"left arrow up", TSide::Left, {150, 183, 184, 143}, true, {224, 162, 11, 10}},
      {"right arrow up", TSide::Right, {150, 184, 183, 143}, true, {225, 162, 11, 10}},
  };
  for (const TCase& c : cases) {
    TCropBox box = BoxWithTracker(unchanged);
    EXPECT_EQ(MarginBoxChanged(box, c.side, c.boxes), c.accepted) << c.what;
    EXPECT_EQ(box.Tracker, c.tracker) << c.what << ": " << Text(box.Tracker);
    EXPECT_EQ(box.Saved, c.accepted ? c.boxes : tight) << c.what;
    EXPECT_EQ(box.DownTop, box.Tracker.Top) << c.what;
    EXPECT_EQ(box.DownLeft, box.Tracker.Left) << c.what;
  }
}

TEST(CropRules, MarginBoxesMoveTheRectangleOnTheirAxis) {
  TCropBox box = BoxWithTracker(kPic);
  // The up box: the rectangle's top follows, its bottom stays.
  ASSERT_TRUE(MarginBoxChanged(box, TSide::Up, {10, 0, 0, 0}));
  EXPECT_EQ(box.Tracker, (TRect{41, 22, 378, 293}));
  EXPECT_EQ(box.DownTop, 22);
  // The right box: the left edge stays.
  ASSERT_TRUE(MarginBoxChanged(box, TSide::Right, {10, 0, 30, 0}));
  EXPECT_EQ(box.Tracker, (TRect{41, 22, 348, 293}));
  EXPECT_EQ(box.Saved, (TMargins{10, 0, 30, 0}));
  // A jump that would leave less than 10 pixels is refused too.
  EXPECT_FALSE(MarginBoxChanged(box, TSide::Down, {10, 0, 30, 290}));
  EXPECT_EQ(box.Tracker, (TRect{41, 22, 348, 293}));
  EXPECT_EQ(box.Saved, (TMargins{10, 0, 30, 0}));
  // Reset: the whole picture again.
  ResetMargins(box);
  EXPECT_EQ(box.Tracker, kPic);
  EXPECT_EQ(box.Saved, TMargins{});
}

}  // namespace

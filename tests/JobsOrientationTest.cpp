// A job's turn and mirror: the buttons act on the picture as shown (checked against a model of
// the picture's four corners, not against the rules' own arithmetic), the label says the state,
// and turn values of any size fold into quarter turns.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Orientation.h"
#include "PictureTurn.h"

namespace tarvex {
namespace {

using orientation::TOrientation;

// The picture's corners, clockwise from the top left: which source corner (0 top-left, 1
// top-right, 2 bottom-right, 3 bottom-left) each shows.
using TCorners = std::array<int, 4>;

TCorners TurnedClockwise(const TCorners& c) { return {c[3], c[0], c[1], c[2]}; }
TCorners Flipped(const TCorners& c) { return {c[1], c[0], c[3], c[2]}; }

// What a job with this orientation shows: the turn, then the mirror.
TCorners Shown(TOrientation o) {
  TCorners corners{0, 1, 2, 3};
  for (int t = 0; t < o.Turn; t += 90) corners = TurnedClockwise(corners);
  return o.Mirror ? Flipped(corners) : corners;
}

std::vector<TOrientation> AllOrientations() {
  std::vector<TOrientation> all;
  for (const bool mirror : {false, true})
    for (const int turn : {0, 90, 180, 270}) all.push_back({turn, mirror});
  return all;
}

TEST(Orientation, EveryOrientationShowsADifferentPicture) {
  const auto all = AllOrientations();
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j)
      EXPECT_NE(Shown(all[i]), Shown(all[j])) << i << " and " << j;
}

TEST(Orientation, ButtonsTurnAndMirrorThePictureAsShown) {
  for (const TOrientation o : AllOrientations()) {
    SCOPED_TRACE(std::to_string(o.Turn) + (o.Mirror ? " mirrored" : ""));
    const TCorners before = Shown(o);
    EXPECT_EQ(Shown(orientation::TurnedRight(o)), TurnedClockwise(before));
    EXPECT_EQ(Shown(orientation::TurnedLeft(o)), TurnedClockwise(TurnedClockwise(TurnedClockwise(before))));
    EXPECT_EQ(Shown(orientation::Mirrored(o)), Flipped(before));
    // Four presses of a turn button, or two of Mirror, give back where they started.
    TOrientation r = o, l = o;
    for (int i = 0; i < 4; ++i) r = orientation::TurnedRight(r), l = orientation::TurnedLeft(l);
    EXPECT_EQ(r, o);
    EXPECT_EQ(l, o);
    EXPECT_EQ(orientation::Mirrored(orientation::Mirrored(o)), o);
    EXPECT_TRUE(orientation::IsQuarterTurn(orientation::TurnedRight(o).Turn));
  }
}

// A 5x3 picture whose corners are painted 0, 1, 2, 3 (blue byte) clockwise from the top left
// and everything else 9; after the turn each corner of the result must show the source corner
// the model says, and the shape must follow the turn.
TEST(Orientation, PreviewPictureIsTurnedAsTheModelSays) {
  TBitmap source(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = source.ScanLine(y) + x * 3;
      p[0] = 9, p[1] = static_cast<uint8_t>(x), p[2] = static_cast<uint8_t>(y);
    }
  const int corners[4][2] = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
  for (int c = 0; c < 4; ++c) source.ScanLine(corners[c][1])[corners[c][0] * 3] = static_cast<uint8_t>(c);
  for (const TOrientation o : AllOrientations()) {
    SCOPED_TRACE(std::to_string(o.Turn) + (o.Mirror ? " mirrored" : ""));
    TBitmap turned;
    orientation::TurnPicture(source, o, turned);
    const bool swapped = o.Turn == 90 || o.Turn == 270;
    ASSERT_EQ(turned.Width(), swapped ? 3 : 5);
    ASSERT_EQ(turned.Height(), swapped ? 5 : 3);
    const int w = turned.Width() - 1, h = turned.Height() - 1;
    const int at[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    TCorners shown{};
    for (int c = 0; c < 4; ++c) shown[c] = turned.ScanLine(at[c][1])[at[c][0] * 3];
    EXPECT_EQ(shown, Shown(o));
    // Every source pixel arrives once: the green and red bytes (its x and y) sum as before.
    int sumX = 0, sumY = 0;
    for (int y = 0; y <= h; ++y)
      for (int x = 0; x <= w; ++x) sumX += turned.ScanLine(y)[x * 3 + 1], sumY += turned.ScanLine(y)[x * 3 + 2];
    EXPECT_EQ(sumX, 3 * (0 + 1 + 2 + 3 + 4));
    EXPECT_EQ(sumY, 5 * (0 + 1 + 2));
  }
}

// Black bands of four different widths found on the decoded picture: after the picture is
// turned as the job turns it, the bands measured on the turned picture are the ones the edge
// names say.
TEST(Orientation, BandsAreNamedByTheEdgeTheyLieOnOnceTurned) {
  const orientation::TEdges found{2, 4, 6, 8};  // top, bottom, left, right
  TBitmap source(30, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool band = y < found.Top || y >= 20 - found.Bottom || x < found.Left || x >= 30 - found.Right;
      std::memset(source.ScanLine(y) + x * 3, band ? 0 : 200, 3);
    }
  for (const TOrientation o : AllOrientations()) {
    SCOPED_TRACE(std::to_string(o.Turn) + (o.Mirror ? " mirrored" : ""));
    TBitmap turned;
    orientation::TurnPicture(source, o, turned);
    const int w = turned.Width(), h = turned.Height();
    // The bright picture's bounds along the turned picture's middle row and column.
    auto bright = [&](int x, int y) { return turned.ScanLine(y)[x * 3] > 100; };
    int top = 0, bottom = 0, left = 0, right = 0;
    while (top < h && !bright(w / 2, top)) ++top;
    while (bottom < h && !bright(w / 2, h - 1 - bottom)) ++bottom;
    while (left < w && !bright(left, h / 2)) ++left;
    while (right < w && !bright(w - 1 - right, h / 2)) ++right;
    EXPECT_EQ(orientation::TurnEdges(found, o), (orientation::TEdges{top, bottom, left, right}));
  }
}

TEST(Orientation, LabelSaysTheState) {
  const struct {
    TOrientation O;
    const char* Text;
  } cases[] = {
      {{0, false}, "Not rotated"},
      {{90, false}, "Rotated 90\u00B0 right"},
      {{180, false}, "Rotated 180\u00B0"},
      {{270, false}, "Rotated 90\u00B0 left"},
      {{0, true}, "Mirrored"},
      {{90, true}, "Rotated 90\u00B0 right, mirrored"},
      {{180, true}, "Rotated 180\u00B0, mirrored"},
      {{270, true}, "Rotated 90\u00B0 left, mirrored"},
  };
  for (const auto& c : cases) EXPECT_EQ(orientation::OrientationText(c.O), c.Text) << c.O.Turn << " " << c.O.Mirror;
}

TEST(Orientation, TurnsFoldIntoQuarterTurns) {
  const struct {
    int Degrees;
    int Quarter;
  } cases[] = {{0, 0}, {90, 90}, {180, 180}, {270, 270}, {360, 0}, {450, 90}, {-90, 270}, {-270, 90},
               {-360, 0}, {44, 0}, {46, 90}, {-135, 180}, {719, 0}};
  for (const auto& c : cases) EXPECT_EQ(NormalQuarterTurn(c.Degrees), c.Quarter) << c.Degrees;
  // The display rotation comes first; the sum is what the video path turns.
  EXPECT_EQ(CombinedTurn(90, 90), 180);
  EXPECT_EQ(CombinedTurn(270, 180), 90);
  EXPECT_EQ(CombinedTurn(270, 90), 0);
  EXPECT_EQ(CombinedTurn(0, 270), 270);
  for (const int turn : {0, 180, 360, -180}) EXPECT_FALSE(TurnSwapsSides(turn)) << turn;
  for (const int turn : {90, 270, -90, 450}) EXPECT_TRUE(TurnSwapsSides(turn)) << turn;
  for (const int turn : {0, 90, 180, 270}) EXPECT_TRUE(orientation::IsQuarterTurn(turn));
  for (const int turn : {-90, 45, 360}) EXPECT_FALSE(orientation::IsQuarterTurn(turn));
  // Nothing to do, nothing in the chain; everything else is one step.
  EXPECT_EQ(PictureTurnChain(0, false), "");
  for (const TOrientation o : AllOrientations()) {
    if (o.Turn || o.Mirror) {
      EXPECT_FALSE(PictureTurnChain(o.Turn, o.Mirror).empty()) << o.Turn << o.Mirror;
    }
  }
}

}  // namespace
}  // namespace tarvex

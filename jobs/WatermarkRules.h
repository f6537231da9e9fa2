// The arithmetic of the watermark editor, kept apart from its widgets so that tests can call it
// directly: the colour rows of its colour boxes, its defaults, when a mark is shown, where a new
// mark is placed and how a mark's box follows a dragged handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::wm {

// One named colour of the colour boxes (0xRRGGBB).
struct TNamedColor {
  std::string Name;
  uint32_t Rgb = 0;
};
// The sixteen standard colours first (row 0 clBlack ... 15 clWhite), then the extended ones.
const std::vector<TNamedColor>& NamedColors();
// The row of a colour in NamedColors(), -1 when it has no name.
int NamedColorRow(uint32_t rgb);

// What a new text mark gets while the controls are untouched.
inline constexpr int kDefaultOpacity = 125;
inline constexpr int kDefaultTextColorRow = 12;  // clBlue
inline constexpr int kDefaultBackColorRow = 2;   // clGreen
inline constexpr int kMinFontSize = 7;
inline constexpr int kMaxFontSize = 70;
inline constexpr int kDefaultFontSizeRow = 19;  // 26 points
inline constexpr const char* kNewTextCaption = "Add Text";

// Whole seconds of a duration in microseconds (truncated): the end of a new mark's range.
int SecondsOf(int64_t durationUs);
// A mark is shown in a frame at pts (microseconds) while startSec <= pts div 1000000 <= endSec.
bool ShownAt(int startSec, int endSec, int64_t ptsUs);

// A box in frame pixels; edges are real numbers while the mouse places a mark.
struct TBox {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  double Width() const { return Right - Left; }
  double Height() const { return Bottom - Top; }
  bool operator==(const TBox&) const = default;
};
// A w x h box centred on (cx, cy) (real halves: a new mark sits in the middle of what is seen).
TBox CenteredBox(double cx, double cy, double width, double height);

// The edges a rubber-band handle moves (a corner moves two).
enum THandleEdges : int { heNone = 0, heLeft = 1, heTop = 2, heRight = 4, heBottom = 8 };
// The smallest half size of a box resized symmetrically, and the smallest size otherwise.
inline constexpr double kMinHalfSize = 2.0;
inline constexpr double kMinSize = 1.0;
// The box after the handle of `edges` was dragged to (x, y). Without symmetric the handle's own
// edges follow the pointer (the box never turns inside out: it keeps kMinSize). With symmetric
// (Ctrl held) the box stays centred where it was: the new half width is the distance from the old
// centre to x when the handle moves a vertical edge, the new half height likewise with y, each at
// least kMinHalfSize; a size the handle does not move is kept.
TBox ResizeByHandle(const TBox& box, int edges, double x, double y, bool symmetric);

// A thumb of the time range moved by delta seconds: kept inside minimum..maximum and never past
// the other thumb (the lower one stays at or below the upper one).
struct TTimeRange {
  int Lower = 0;
  int Upper = 0;
  bool operator==(const TTimeRange&) const = default;
};
TTimeRange MoveLower(TTimeRange range, int delta, int minimum, int maximum);
TTimeRange MoveUpper(TTimeRange range, int delta, int minimum, int maximum);

}  // namespace tarvex::wm

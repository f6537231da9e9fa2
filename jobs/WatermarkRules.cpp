/*
 * Carries out the watermark editor's arithmetic as free functions: colour-row lookup in a table
 * built once, seconds from microseconds, box centring and handle resizing, and moves of the time
 * range's thumbs. Apart from the shared colour table, each function works only on its arguments.
 */
#include "WatermarkRules.h"

#include <algorithm>
#include <cmath>

namespace tarvex::wm {

const std::vector<TNamedColor>& NamedColors() {
  // A function-local static is built once, on the first call, and the returned reference stays
  // valid for the rest of the program.
  static const std::vector<TNamedColor> colors = {
      {"clBlack", 0x000000},      {"clMaroon", 0x800000},  {"clGreen", 0x008000}, {"clOlive", 0x808000},
      {"clNavy", 0x000080},       {"clPurple", 0x800080},  {"clTeal", 0x008080},  {"clGray", 0x808080},
      {"clSilver", 0xC0C0C0},     {"clRed", 0xFF0000},     {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
      {"clBlue", 0x0000FF},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},  {"clWhite", 0xFFFFFF},
      {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0}, {"clCream", 0xFFFBF0}, {"clMedGray", 0xA0A0A4},
  };
  return colors;
}

int NamedColorRow(uint32_t rgb) {
  const auto& colors = NamedColors();
  for (std::size_t i = 0; i < colors.size(); ++i)
    if (colors[i].Rgb == (rgb & 0xFFFFFF)) return static_cast<int>(i);
  return -1;
}

int SecondsOf(int64_t durationUs) {
  // Integer division truncates: 90,500,000 us gives 90, and zero or a negative duration gives 0.
  return durationUs > 0 ? static_cast<int>(durationUs / 1000000) : 0;
}

bool ShownAt(int startSec, int endSec, int64_t ptsUs) {
  const int64_t second = ptsUs / 1000000;
  // Both ends are inclusive: with 3..5, a pts of 5,999,999 is shown and a pts of 6,000,000 is not.
  return startSec <= second && second <= endSec;
}

TBox CenteredBox(double cx, double cy, double width, double height) {
  return {cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2};
}

TBox ResizeByHandle(const TBox& box, int edges, double x, double y, bool symmetric) {
  TBox result = box;
  if (symmetric) {
    const double cx = (box.Left + box.Right) / 2;
    const double cy = (box.Top + box.Bottom) / 2;
    if (edges & (heLeft | heRight)) {
      // The distance is unsigned: for box 0..100 (centre 50), dragging to x 80 or to x 20 both
      // give 20..80, while x 51 gives 48..52 because of kMinHalfSize.
      const double half = std::max(kMinHalfSize, std::abs(x - cx));
      result.Left = cx - half;
      result.Right = cx + half;
    }
    if (edges & (heTop | heBottom)) {
      const double half = std::max(kMinHalfSize, std::abs(y - cy));
      result.Top = cy - half;
      result.Bottom = cy + half;
    }
    return result;
  }
  // Each moved edge stops kMinSize short of the opposite edge: with Left 0 and Right 100, dragging
  // the right handle to x -10 gives Right 1.
  if (edges & heLeft) result.Left = std::min(x, box.Right - kMinSize);
  if (edges & heRight) result.Right = std::max(x, box.Left + kMinSize);
  if (edges & heTop) result.Top = std::min(y, box.Bottom - kMinSize);
  if (edges & heBottom) result.Bottom = std::max(y, box.Top + kMinSize);
  return result;
}

TTimeRange MoveLower(TTimeRange range, int delta, int minimum, int maximum) {
  // The upper limit is the smaller of maximum and Upper: 10..20 moved by +15 within 0..60 stops at
  // 20; std::clamp needs minimum not above that limit.
  range.Lower = std::clamp(range.Lower + delta, minimum, std::min(maximum, range.Upper));
  return range;
}

TTimeRange MoveUpper(TTimeRange range, int delta, int minimum, int maximum) {
  // This mirrors MoveLower: 10..20 moved by -15 within 0..60 stops at 10.
  range.Upper = std::clamp(range.Upper + delta, std::max(minimum, range.Lower), maximum);
  return range;
}

}  // namespace tarvex::wm

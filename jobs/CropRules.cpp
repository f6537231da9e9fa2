/*
 * Works out the crop editor's arithmetic in two coordinate spaces. In preview pixels, FitRect
 * places the picture in its box, and the TCropBox functions keep the crop rectangle on that
 * picture while it is pressed, dragged, released or driven by the margin boxes, storing the
 * accepted margins in box.Saved. SourceMargins and PreviewMargins convert margins between the two
 * spaces by each axis's size ratio. In source pixels, LimitMargins keeps margins even and leaves
 * at least kMinCroppedSide pixels, and LockShape, KeepShape and FitShape hold a chosen
 * width-to-height shape through SetLength, which moves an axis's margin pair about its middle.
 */
#include "CropRules.h"

#include <algorithm>

#include "JobRecord.h"
#include "TrimRules.h"

namespace tarvex::crop {

TRect FitRect(int sw, int sh, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return {};
  const double a = static_cast<double>(sw) / dw;
  const double b = static_cast<double>(sh) / dh;
  // For example, 640x360 in a 400x300 box gives a = 1.6 and b = 1.2, so the full width is used.
  // Then m = (300 - 225) / 2 = 37.5, which rounds to 38, giving {0, 38, 400, 224}.
  if (a >= b) {
    const int m = static_cast<int>(trim::RoundHalfEven((dh - sh / a) / 2.0));
    return {0, m, dw, dh - 2 * m};
  }
  const int m = static_cast<int>(trim::RoundHalfEven((dw - sw / b) / 2.0));
  return {m, 0, dw - 2 * m, dh};
}

int SourceMargin(int margin, int sourceSize, int pictureSize) {
  if (pictureSize <= 0) return 0;
  // For example, a margin of 10 on a picture shown 360 high from a 720-high source gives 20. A
  // picture size of 0 or less returns 0 before any division.
  const double v = static_cast<double>(margin) * sourceSize / pictureSize;
  return static_cast<int>(2 * (trim::RoundHalfEven(v) / 2));
}

namespace {

// Lowers the larger of a pair of even margins by 2 until at least 2 source pixels are left.
void KeepTwoPixels(int size, int& first, int& second) {
  first = std::max(first, 0);
  second = std::max(second, 0);
  // For example, size 10 with margins 6 and 4 leaves 0: the larger, 6, drops to 4, leaving 2, and
  // the loop stops. The loop also ends once both margins are 0.
  while (size - first - second < 2 && (first > 0 || second > 0)) {
    if (first >= second)
      first = std::max(first - 2, 0);
    else
      second = std::max(second - 2, 0);
  }
}

}  // namespace

TMargins SourceMargins(const TMargins& preview, int sourceWidth, int sourceHeight, int pictureWidth,
                       int pictureHeight) {
  // Each axis uses its own source/picture ratio, so width and height may be scaled differently;
  // the two-pixel check runs after rounding.
  TMargins source;
  source.Up = SourceMargin(preview.Up, sourceHeight, pictureHeight);
  source.Down = SourceMargin(preview.Down, sourceHeight, pictureHeight);
  source.Left = SourceMargin(preview.Left, sourceWidth, pictureWidth);
  source.Right = SourceMargin(preview.Right, sourceWidth, pictureWidth);
  KeepTwoPixels(sourceHeight, source.Up, source.Down);
  KeepTwoPixels(sourceWidth, source.Left, source.Right);
  return source;
}

int ZoomRow(const std::string& zoom) {
  if (zoom == zoom::kFull) return 0;
  if (zoom == zoom::kLetterbox) return 1;
  // Compares against the named zoom constants and two literal mode names; any other text falls
  // through to row 0.
  if (zoom == "orig" || zoom == "cent" || zoom == zoom::kPanScan || zoom == zoom::kCenter) return kNoZoomRow;
  return 0;
}

std::string ZoomAfterOk(int row, const std::string& current) {
  if (row == 0) return zoom::kFull;
  if (row == 1) return zoom::kLetterbox;
  // Any row other than 0 and 1, kNoZoomRow included, keeps the current mode, so a record on
  // pan-and-scan is not rewritten.
  return current;
}

TMargins MarginsOf(const TRect& pic, const TRect& tracker) {
  TMargins m;
  // Each margin is the gap between an edge of the picture and the same edge of the rectangle,
  // clamped at 0 so a rectangle reaching past the picture gives no negative margins.
  m.Up = std::max(tracker.Top - pic.Top, 0);
  m.Down = std::max(pic.Bottom() - tracker.Bottom(), 0);
  m.Left = std::max(tracker.Left - pic.Left, 0);
  m.Right = std::max(pic.Right() - tracker.Right(), 0);
  return m;
}

TRect TrackerFor(const TRect& pic, const TMargins& margins) {
  return {pic.Left + margins.Left, pic.Top + margins.Up, pic.Width - margins.Left - margins.Right,
          pic.Height - margins.Up - margins.Down};
}

void TrackerPressed(TCropBox& box, bool moving) {
  box.DownTop = box.Tracker.Top;
  box.DownLeft = box.Tracker.Left;
  // Right and bottom are stored as edges, not sizes, so a later resize can keep the far edge fixed
  // while the near edge is clamped.
  box.DownRight = box.Tracker.Right();
  box.DownBottom = box.Tracker.Bottom();
  box.Moving = moving;
}

TMargins TrackerDragged(TCropBox& box, const TRect& dragged) {
  const TRect& pic = box.Pic;
  const int w = dragged.Width;
  const int h = dragged.Height;
  // The grip area the tests below look at lies inside the drawn bounds.
  const int rLeft = dragged.Left + kTrackerInset;
  const int rTop = dragged.Top + kTrackerInset;
  const int rRight = dragged.Right() - kTrackerInset;
  const int rBottom = dragged.Bottom() - kTrackerInset;
  TRect r = dragged;
  // Crossing the left or top edge: a move keeps the size, while a resize keeps the right or bottom
  // edge from the press. For example, DownRight 300 with pic.Left 50 gives a width of 250.
  if (rLeft < pic.Left) {
    r.Left = pic.Left;
    r.Width = box.Moving ? w : box.DownRight - r.Left;
  }
  if (rTop < pic.Top) {
    r.Top = pic.Top;
    r.Height = box.Moving ? h : box.DownBottom - r.Top;
  }
  const bool pastRight = rRight - pic.Left > pic.Width;
  const bool pastBottom = rBottom - pic.Top >= pic.Height;
  // A moved rectangle is pushed back inside at its size; a resized one keeps the corner it had
  // when the button went down and ends at the edge it crossed.
  if (pastRight) {
    r.Left = box.Moving ? pic.Right() - w : box.DownLeft;
    r.Width = box.Moving ? w : pic.Right() - r.Left;
  }
  if (pastBottom) {
    r.Top = box.Moving ? pic.Bottom() - h : box.DownTop;
    r.Height = box.Moving ? h : pic.Bottom() - r.Top;
  }
  box.Tracker = r;
  // Saved is recomputed from the clamped rectangle, so the margin boxes show what was kept, not
  // what was dragged.
  box.Saved = MarginsOf(pic, r);
  return box.Saved;
}

void TrackerReleased(TCropBox& box) {
  // Only the top-left reference is updated here; DownRight and DownBottom are set again at the
  // next press.
  box.DownTop = box.Tracker.Top;
  box.DownLeft = box.Tracker.Left;
  box.Moving = false;
}

bool MarginBoxChanged(TCropBox& box, TSide side, TMargins boxes) {
  const bool vertical = side == TSide::Up || side == TSide::Down;
  const int across = vertical ? box.Tracker.Height : box.Tracker.Width;
  const int value = side == TSide::Up ? boxes.Up : side == TSide::Down ? boxes.Down
                  : side == TSide::Left ? boxes.Left : boxes.Right;
  const int saved = side == TSide::Up ? box.Saved.Up : side == TSide::Down ? box.Saved.Down
                  : side == TSide::Left ? box.Saved.Left : box.Saved.Right;
  // A larger margin shrinks the rectangle, so at or below kMinTrackerSide only a value below the
  // saved one, which grows it, gets through.
  if (across <= kMinTrackerSide && value >= saved) return false;
  boxes.Up = std::max(boxes.Up, 0);
  boxes.Down = std::max(boxes.Down, 0);
  boxes.Left = std::max(boxes.Left, 0);
  boxes.Right = std::max(boxes.Right, 0);
  // The rectangle is built from all four boxes, but only the axis of `side` is applied below; the
  // other axis keeps its current bounds and saved margins.
  const TRect next = TrackerFor(box.Pic, boxes);
  if (vertical) {
    // A jump of more than one step may not leave a rectangle smaller than the smallest one.
    if (next.Height < kMinTrackerSide && value > saved) return false;
    box.Tracker.Top = next.Top;
    box.Tracker.Height = next.Height;
    box.Saved.Up = boxes.Up;
    box.Saved.Down = boxes.Down;
    // Moving the drag reference stops the next drag from snapping back to the position before the
    // box change.
    box.DownTop = next.Top;
  } else {
    if (next.Width < kMinTrackerSide && value > saved) return false;
    box.Tracker.Left = next.Left;
    box.Tracker.Width = next.Width;
    box.Saved.Left = boxes.Left;
    box.Saved.Right = boxes.Right;
    box.DownLeft = next.Left;
  }
  return true;
}

void ResetMargins(TCropBox& box) {
  box.Saved = {};
  box.Tracker = box.Pic;
  // The Down references follow the picture, so the next drag starts from the full rectangle.
  box.DownTop = box.Pic.Top;
  box.DownLeft = box.Pic.Left;
}

TMargins PreviewMargins(const TMargins& source, int sourceWidth, int sourceHeight, int pictureWidth,
                        int pictureHeight) {
  const auto scale = [](int margin, int picture, int src) {
    // A source size of 0 or less scales to 0.
    return src <= 0 ? 0 : static_cast<int>(trim::RoundHalfEven(static_cast<double>(margin) * picture / src));
  };
  // The braced order is Up, Left, Right, Down, which is the field order of TMargins.
  return {scale(source.Up, pictureHeight, sourceHeight), scale(source.Left, pictureWidth, sourceWidth),
          scale(source.Right, pictureWidth, sourceWidth), scale(source.Down, pictureHeight, sourceHeight)};
}

namespace {

// Rounds down to even, negatives included: 7 gives 6 and -3 gives -4, because the adjusted
// remainder is always 0 or 1.
int EvenDown(int v) { return v - (v % 2 + 2) % 2; }
// The even number nearest to v.
int EvenNearest(double v) { return 2 * static_cast<int>(trim::RoundHalfEven(v / 2.0)); }

// The length of an axis of `size` pixels left by margins (even) of a total: the same parity as
// the size, at least kMinCroppedSide (or the size).
int SmallestLength(int size) {
  if (size <= kMinCroppedSide) return size;
  // Matching the size's parity keeps size minus this length even, so margins with an even total
  // can reach it. For example, 100 gives 16, 101 gives 17, and 10 gives 10 (no cut).
  return size % 2 == kMinCroppedSide % 2 ? kMinCroppedSide : kMinCroppedSide + 1;
}

// Sets the length of an axis to about `length` (the total of its margins even), about the
// middle of the part the margins leave now, within the picture. Returns the length set.
int SetLength(int size, int& first, int& second, double length) {
  // For example, size 100 with margins 10 and 10 and length 50: total 50 (the cap is 84), current
  // length 80, moved = even nearest of 10 + 15 = 24. The margins become 24 and 26, and 50 is
  // returned.
  const int smallest = SmallestLength(size);
  const int maxTotal = size - smallest;
  const int total = std::clamp(EvenNearest(size - length), 0, EvenDown(maxTotal));
  const int current = size - first - second;
  const int newLength = size - total;
  // The change in length is split evenly between the two margins, then snapped to even.
  const int moved = EvenNearest(first + (current - newLength) / 2.0);
  first = std::clamp(moved, 0, total);
  second = total - first;
  return newLength;
}

// Returns a reference so callers can read and write the margin of a side chosen at run time.
int& Margin(TMargins& m, TSide side) {
  switch (side) {
    case TSide::Up: return m.Up;
    case TSide::Down: return m.Down;
    case TSide::Left: return m.Left;
    case TSide::Right: return m.Right;
  }
  return m.Up;
}

TSide Opposite(TSide side) {
  switch (side) {
    case TSide::Up: return TSide::Down;
    case TSide::Down: return TSide::Up;
    case TSide::Left: return TSide::Right;
    case TSide::Right: return TSide::Left;
  }
  return TSide::Down;
}

bool Vertical(TSide side) { return side == TSide::Up || side == TSide::Down; }

}  // namespace

int MaxMargin(int size, int other) {
  // For example, size 100 with other 20 gives 100 - 16 - 20 = 64; size 10 gives 0.
  return std::max(EvenDown(size - SmallestLength(size) - std::max(other, 0)), 0);
}

TMargins LimitMargins(TMargins m, int sourceWidth, int sourceHeight, TSide changed) {
  // Negative margins become 0 and odd ones drop by one before the pair limits are applied.
  for (TSide side : {TSide::Up, TSide::Down, TSide::Left, TSide::Right}) {
    int& v = Margin(m, side);
    v = EvenDown(std::max(v, 0));
  }
  // The other margin is capped on its own first, then `mine` takes what is left. For example,
  // height 100 with Up changed to 90 and Down at 20 keeps Down at 20 and lowers Up to 64.
  const auto limitPair = [](int size, int& mine, int& other) {
    other = std::min(other, MaxMargin(size, 0));
    mine = std::min(mine, MaxMargin(size, other));
  };
  // After a horizontal change the vertical pair is still limited, with Up as the margin that gives
  // way; after a vertical change, Left gives way in the horizontal pair.
  const TSide first = Vertical(changed) ? changed : TSide::Up;
  limitPair(sourceHeight, Margin(m, first), Margin(m, Opposite(first)));
  const TSide across = Vertical(changed) ? TSide::Left : changed;
  limitPair(sourceWidth, Margin(m, across), Margin(m, Opposite(across)));
  return m;
}

double LockShape(TAspectLock lock, int sourceWidth, int sourceHeight, double displayAspect) {
  if (sourceWidth <= 0 || sourceHeight <= 0) return 0;
  const double pixels = static_cast<double>(sourceWidth) / sourceHeight;
  // The width of a pixel on screen over its height.
  const double pixelAspect = displayAspect > 0 ? displayAspect / pixels : 1.0;
  switch (lock) {
    case TAspectLock::Free: return 0;
    case TAspectLock::Source: return pixels;
    case TAspectLock::Wide: return 16.0 / 9.0 / pixelAspect;
    case TAspectLock::Standard: return 4.0 / 3.0 / pixelAspect;
    case TAspectLock::Square: return 1.0 / pixelAspect;
  }
  return 0;
}

TMargins KeepShape(TMargins m, TSide changed, double shape, int sourceWidth, int sourceHeight) {
  if (shape <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return m;
  const bool vertical = Vertical(changed);
  // The changed axis drives the other one.
  const int drivingSize = vertical ? sourceHeight : sourceWidth;
  const int otherSize = vertical ? sourceWidth : sourceHeight;
  int& a = vertical ? m.Left : m.Up;
  int& b = vertical ? m.Right : m.Down;
  const int driving = drivingSize - Margin(m, changed) - Margin(m, Opposite(changed));
  // Since shape is width / height, a height drives width = height * shape, and a width drives
  // height = width / shape.
  const double want = vertical ? driving * shape : driving / shape;
  const int got = SetLength(otherSize, a, b, want);
  // Only a shortfall of more than one pixel counts. For example, 100x100 with shape 2 and Up set
  // to 0 wants width 200 but gets 100, so Up grows to 50, which leaves 100x50.
  if (got + 1 < want) {
    // The other axis has no room: the changed edge moves back until the shape fits.
    const double back = vertical ? got / shape : got * shape;
    const int total = std::clamp(EvenNearest(drivingSize - back), 0, EvenDown(drivingSize - SmallestLength(drivingSize)));
    int& mine = Margin(m, changed);
    int& other = Margin(m, Opposite(changed));
    // The opposite margin is kept when it fits inside the total, so the changed edge takes the
    // whole move.
    other = std::min(other, total);
    mine = total - other;
  }
  return m;
}

TMargins FitShape(TMargins m, double shape, int sourceWidth, int sourceHeight) {
  if (shape <= 0 || sourceWidth <= 0 || sourceHeight <= 0) return m;
  const int w = sourceWidth - m.Left - m.Right;
  const int h = sourceHeight - m.Up - m.Down;
  // A crop wider than the shape is narrowed; otherwise it is made lower. For example, 1920x1080
  // with no margins and shape 1 gives width 1080, with margins of 420 on both sides.
  if (w > h * shape)
    SetLength(sourceWidth, m.Left, m.Right, h * shape);
  else
    SetLength(sourceHeight, m.Up, m.Down, w / shape);
  return m;
}

}  // namespace tarvex::crop

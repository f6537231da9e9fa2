// The arithmetic of the crop editor, kept apart from its widgets so that tests can call it
// directly: fitting a picture into a preview box, turning preview margins into source-pixel
// margins, the zoom row of a record, and what dragging the crop rectangle or stepping a margin box
// does to the rectangle. All rectangles are in one coordinate system (the editor's window).
#pragma once

#include <string>

namespace tarvex::crop {

// A rectangle by its top-left corner and size; Right() and Bottom() lie just outside it.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
  bool Empty() const { return Width <= 0 || Height <= 0; }
  bool operator==(const TRect&) const = default;
};

// Where a picture of sw x sh goes inside a box of dw x dh (relative to the box's top-left
// corner): with a = sw / dw and b = sh / dh, a >= b takes the full width and leaves
// m = [(dh - sh / a) / 2] rows free at the top and at the bottom, otherwise the full height with
// m = [(dw - sw / b) / 2] columns free at the left and right ([] rounds halves to even). A picture
// or box without area gives an empty rectangle: nothing is drawn.
TRect FitRect(int sw, int sh, int dw, int dh);

// Margins on the four sides of a picture.
struct TMargins {
  int Up = 0;
  int Left = 0;
  int Right = 0;
  int Down = 0;
  bool operator==(const TMargins&) const = default;
};

// One preview margin in source pixels: margin x sourceSize / pictureSize rounded (halves to
// even) and, when odd, lowered by one, so that the crop stays on the chroma grid. 0 without a
// picture size.
int SourceMargin(int margin, int sourceSize, int pictureSize);

// The four preview margins of a picture shown pictureWidth x pictureHeight in source pixels. A
// crop may not take the whole source: when less than 2 source pixels would be left across (or
// down), the larger of the pair is lowered by 2 until 2 or more are left.
TMargins SourceMargins(const TMargins& preview, int sourceWidth, int sourceHeight, int pictureWidth,
                       int pictureHeight);

// The hidden zoom box's rows: 0 "Full screen", 1 "Letterbox". Any mode the box has no row for
// ("orig", "cent", and the pan-and-scan and centre modes of the record) selects no row (-1), and
// Ok then leaves the record's mode alone; an unknown text selects row 0.
inline constexpr int kNoZoomRow = -1;
int ZoomRow(const std::string& zoom);
// What Ok writes into the record's Zoom for a row: "full" for 0, "lbox" for 1, else the current
// value.
std::string ZoomAfterOk(int row, const std::string& current);

// The crop rectangle's smallest side, in preview pixels.
inline constexpr int kMinTrackerSide = 10;
// The drawn frame and the grip test lie this far inside the rectangle's bounds.
inline constexpr int kTrackerInset = 2;

// What the editor keeps about the crop rectangle and the picture it lies on.
struct TCropBox {
  TRect Pic;        // where the source picture is shown (PicLeft, PicTop, PicWidth, PicHeight)
  TRect Tracker;    // the crop rectangle's bounds
  TMargins Saved;   // the last accepted margins (MarginUp and its like)
  // The rectangle's edges when the mouse button went down.
  int DownTop = 0;
  int DownLeft = 0;
  int DownRight = 0;
  int DownBottom = 0;
  bool Moving = false;  // the press started inside the rectangle: it moves instead of resizing
};

// The margins the rectangle leaves on the picture; a negative one counts as 0.
TMargins MarginsOf(const TRect& pic, const TRect& tracker);
// The rectangle the margins leave on the picture.
TRect TrackerFor(const TRect& pic, const TMargins& margins);

// Mouse down on the rectangle: remembers its edges and whether it is being moved.
void TrackerPressed(TCropBox& box, bool moving);
// The rectangle applied a drag of its own and now has the bounds `dragged`: keeps it on the
// picture (a moved rectangle keeps its size and is pushed back inside; a resized one stops at the
// edge it crossed), stores the result in box.Tracker and box.Saved and returns the margins.
TMargins TrackerDragged(TCropBox& box, const TRect& dragged);
// Mouse up: the rectangle's corner is the new reference of later drags.
void TrackerReleased(TCropBox& box);

// Which margin box changed.
enum class TSide { Up, Left, Right, Down };
// A margin box changed to the values in `boxes` (the one of `side` is the new value). Refused
// (false, nothing changes; the box goes back to box.Saved) when the rectangle is
// kMinTrackerSide pixels or less across that way and the value would not make it larger.
// Otherwise the rectangle follows the pair of boxes on that axis (a negative value counts as 0),
// their values are saved and the drag reference moves with it.
bool MarginBoxChanged(TCropBox& box, TSide side, TMargins boxes);

// Crop "Reset" and "&Default": no margins, the rectangle covers the whole picture.
void ResetMargins(TCropBox& box);

// ---- The crop in source pixels (what the number boxes show and the job cuts) ----

// The smallest picture a crop may leave, in source pixels across and down.
inline constexpr int kMinCroppedSide = 16;

// The margins the picture is shown with in a preview of pictureWidth x pictureHeight: each
// source margin scaled and rounded (halves to even).
TMargins PreviewMargins(const TMargins& source, int sourceWidth, int sourceHeight, int pictureWidth,
                        int pictureHeight);

// The largest value a margin of an axis of `size` source pixels may take while the other margin
// of the pair is `other`: what keeps kMinCroppedSide pixels (0 when the axis is that small).
int MaxMargin(int size, int other);

// Keeps a crop valid on a source of sourceWidth x sourceHeight: every margin is even (an odd one
// is lowered by one, so the cut stays on the chroma grid of 4:2:0 pictures and the picture keeps
// the parity of the source's sides) and not negative, and at least kMinCroppedSide source pixels
// are left across and down (a source smaller than that is not cut on that axis). When a pair
// leaves too little, the margin on `changed` gives way first, then the other of the pair.
TMargins LimitMargins(TMargins margins, int sourceWidth, int sourceHeight, TSide changed);

// The shapes the crop can be locked to: the rows of the editor's lock box.
enum class TAspectLock { Free, Source, Wide, Standard, Square };
inline constexpr const char* kAspectLockNames[] = {"Free", "Source", "16:9", "4:3", "1:1"};
// The lock's shape as width / height in source pixels, for a source of sourceWidth x
// sourceHeight shown at displayAspect (width / height on screen; 0 or less when unknown: square
// pixels). "Source" is the source's own shape. 0 for Free.
double LockShape(TAspectLock lock, int sourceWidth, int sourceHeight, double displayAspect);

// A margin on `changed` was set (margins hold the new value, already limited): the other axis
// takes the length that keeps `shape` (width / height in source pixels), shrinking or growing
// about its middle and staying within the picture. When the picture is too narrow (or low) for
// that, the other axis takes the whole picture and the changed margin grows until the shape fits.
// Every margin stays even. shape 0 leaves the margins alone.
TMargins KeepShape(TMargins margins, TSide changed, double shape, int sourceWidth, int sourceHeight);

// The largest crop of `shape` inside the current one, about its middle (choosing a lock).
TMargins FitShape(TMargins margins, double shape, int sourceWidth, int sourceHeight);

}  // namespace tarvex::crop

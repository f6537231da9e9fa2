#include "Orientation.h"

#include <cstring>

#include "Bitmap.h"
#include "PictureTurn.h"

namespace tarvex::orientation {

bool IsQuarterTurn(int degrees) { return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270; }

// Mirror after a turn t equals a turn of -t after the mirror: a further turn d of the shown
// (mirrored) picture is a turn of -d of the picture before its mirror.
TOrientation TurnedRight(TOrientation o) {
  return {NormalQuarterTurn(o.Turn + (o.Mirror ? -90 : 90)), o.Mirror};
}

TOrientation TurnedLeft(TOrientation o) {
  return {NormalQuarterTurn(o.Turn + (o.Mirror ? 90 : -90)), o.Mirror};
}

TOrientation Mirrored(TOrientation o) { return {NormalQuarterTurn(o.Turn), !o.Mirror}; }

std::string OrientationText(TOrientation o) {
  std::string turn;
  switch (NormalQuarterTurn(o.Turn)) {
    case 90: turn = "Rotated 90\u00B0 right"; break;
    case 180: turn = "Rotated 180\u00B0"; break;
    case 270: turn = "Rotated 90\u00B0 left"; break;
    default: return o.Mirror ? "Mirrored" : "Not rotated";
  }
  return o.Mirror ? turn + ", mirrored" : turn;
}

void TurnPicture(const TBitmap& from, TOrientation o, TBitmap& to) {
  const int w = from.Width(), h = from.Height();
  const int turn = NormalQuarterTurn(o.Turn);
  const bool swapped = TurnSwapsSides(turn);
  const int tw = swapped ? h : w, th = swapped ? w : h;
  if (to.Width() != tw || to.Height() != th) to.SetSize(tw, th);
  if (from.Empty()) return;
  for (int y = 0; y < h; ++y) {
    const uint8_t* source = from.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Where the source pixel lands after the clockwise turn, then the mirror.
      int tx = x, ty = y;
      switch (turn) {
        case 90: tx = h - 1 - y, ty = x; break;
        case 180: tx = w - 1 - x, ty = h - 1 - y; break;
        case 270: tx = y, ty = w - 1 - x; break;
        default: break;
      }
      if (o.Mirror) tx = tw - 1 - tx;
      std::memcpy(to.ScanLine(ty) + static_cast<ptrdiff_t>(tx) * 3, source + static_cast<ptrdiff_t>(x) * 3, 3);
    }
  }
}

TEdges TurnEdges(TEdges e, TOrientation o) {
  // A quarter turn clockwise brings the left edge to the top, the top to the right, the right to
  // the bottom and the bottom to the left.
  for (int turn = ((o.Turn % 360) + 360) % 360; turn >= 90; turn -= 90) e = {e.Left, e.Right, e.Bottom, e.Top};
  if (o.Mirror) std::swap(e.Left, e.Right);
  return e;
}

}  // namespace tarvex::orientation

/*
 * Works out the bands first; the picture's size is whatever the frame has left after them.
 */
#include "Letterbox.h"

namespace tarvex {

TLetterbox LetterboxBands(int W, int H, double srcW, double srcH) {
  TLetterbox box;
  const bool sizesKnown = W > 0 && H > 0 && srcW > 0 && srcH > 0;
  if (sizesKnown && !(W == srcW && H == srcH)) {
    const double gw = srcW / W, gh = srcH / H;
    if (gw > gh) {
      const int s = static_cast<int>(srcH / gw);
      // 1920x1080 into 640x480: s = 1080 / 3 = 360, Top = 2 * ((480 - 360) / 4) = 60, Height =
      // 360.
      box.Top = 2 * ((H - 2 * (s / 2)) / 4);
    } else if (gw < gh) {
      const int s = static_cast<int>(srcW / gh);
      box.Left = 2 * ((W - 2 * (s / 2)) / 4);
    }
  }
  box.Width = W - 2 * box.Left;
  box.Height = H - 2 * box.Top;
  return box;
}

}  // namespace tarvex

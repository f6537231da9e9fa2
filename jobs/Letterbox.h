// Letterbox arithmetic: a whole picture, its shape kept, inside a W x H frame of square pixels
// with equal bands on two opposite sides.
#pragma once

namespace tarvex {

struct TLetterbox {
  int Top = 0;   // band above, and the same below
  int Left = 0;  // band on the left, and the same on the right
  int Width = 0;   // the picture inside the bands
  int Height = 0;
};

// srcW x srcH is the picture's shape as shown (a width in pixels times the sample aspect ratio
// need not be whole). With Gw = srcW / W and Gh = srcH / H: a wider picture (Gw > Gh) gets bands
// above and below, a taller one bands left and right; bands are even. Equal shapes, equal sizes or
// an unknown size give no bands.
TLetterbox LetterboxBands(int W, int H, double srcW, double srcH);

}  // namespace tarvex

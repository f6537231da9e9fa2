// Letterbox arithmetic: the whole source picture, its shape kept, inside a W x H frame with
// equal bands on two opposite sides.
#pragma once

namespace tarvex {

struct TLetterbox {
  int Top = 0;   // band above, and the same below
  int Left = 0;  // band on the left, and the same on the right
  int Width = 0;   // the picture inside the bands
  int Height = 0;
};

// With Gw = srcW / W and Gh = srcH / H: a wider source (Gw > Gh) gets bands above and below, a
// taller one bands left and right; bands are even. Equal shapes, equal sizes or an unknown size
// give no bands.
TLetterbox LetterboxBands(int W, int H, int srcW, int srcH);

}  // namespace tarvex

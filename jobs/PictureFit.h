// How a job's picture goes into the output frame: the source as the engine hands it over
// (upright), less the rows and columns the user cropped off, with its sample aspect ratio, is
// fitted into the frame by the record's zoom mode. Every mode starts from the cropped picture,
// never from the whole source, so a crop changes what is shown, not its shape (except in "full",
// whose purpose is to stretch the picture over the whole frame).
#pragma once

#include <string>

namespace tarvex {

// Rows and columns cut off the edges of a picture.
struct TCropMargins {
  int Top = 0;
  int Left = 0;
  int Bottom = 0;
  int Right = 0;
  bool Any() const { return Top > 0 || Left > 0 || Bottom > 0 || Right > 0; }
  bool operator==(const TCropMargins&) const = default;
};

// The source picture as fitting sees it.
struct TFitSource {
  int Width = 0;  // upright size in pixels
  int Height = 0;
  int SarNum = 1;  // sample aspect ratio (pixel width : pixel height); 0 in either counts as 1:1
  int SarDen = 1;
  TCropMargins Crop;  // the user's crop
  int CroppedWidth() const { return Width - Crop.Left - Crop.Right; }
  int CroppedHeight() const { return Height - Crop.Top - Crop.Bottom; }
};

// The frame size "as source": the cropped picture's size in pixels, each side lowered to an even
// number (chroma is sampled in pairs) and at least 2. 0 for an unknown side.
int AsSourceSide(int croppedSide);

// A frame size "as source" held to a format's largest frame: a picture wider or taller than
// maxWidth x maxHeight (the box turned upright for a picture taller than wide, so a phone's
// portrait video keeps its orientation) is scaled down into it, its shape kept, each side even
// and at least 2. A picture that fits, an unknown side (0) or no box (0) leave the size as it is.
struct TFrameSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TFrameSize&) const = default;
};
TFrameSize AsSourceWithin(TFrameSize size, int maxWidth, int maxHeight);

// What fitting decided.
struct TPictureFit {
  TCropMargins Cut;  // cut off the source before scaling: the user's crop, and in "pan" the bands
  int Width = 0;     // the cut picture is scaled to Width x Height ...
  int Height = 0;
  int Left = 0;  // ... and lies this far from the frame's left and top edges; the rest of the
  int Top = 0;   // frame is black bands (equal on opposite sides, even)
  bool Bands() const { return Left > 0 || Top > 0; }
};

// Fits the source into a frameWidth x frameHeight frame of square pixels by zoom mode:
//  "lbox"   the whole cropped picture, its displayed shape (size times SAR) kept, with equal even
//           bands on the two sides where it leaves room (LetterboxBands);
//  "center" the cropped picture at its displayed size in the middle, bands around it; a picture
//           larger than the frame is first made to fit, shape kept; sides even, at least 2;
//  "pan"    the cropped picture cut to 4:3 (as displayed) by equal bands off its longer pair of
//           edges, on top of the user's crop of each edge, then scaled to the whole frame;
//  anything else ("full"): the cropped picture stretched over the whole frame.
TPictureFit FitSourcePicture(const TFitSource& source, int frameWidth, int frameHeight,
                             const std::string& zoom);

}  // namespace tarvex

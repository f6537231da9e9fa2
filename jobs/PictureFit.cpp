/*
 * Works out how a cropped source picture lands in the output frame for a zoom mode: what is cut
 * off, the size it is scaled to, and where it sits. It also sizes the "as source" frame. Sizes and
 * band offsets are kept even through EvenDown. Letterboxing is left to LetterboxBands, "center"
 * and "pan" are worked out here, and "full" keeps the frame size with only the user's crop.
 */
#include "PictureFit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "JobRecord.h"
#include "Letterbox.h"

namespace tarvex {

namespace {

int EvenDown(int value) {
  // Rounds down to even, negatives included: 7 gives 6 and -3 gives -4, where a plain value % 2
  // would give -2.
  return value - (value % 2 + 2) % 2;
}

}  // namespace

int AsSourceSide(int croppedSide) {
  // A cropped side of 1 still gives 2.
  return croppedSide > 0 ? std::max(2, EvenDown(croppedSide)) : 0;
}

TFrameSize AsSourceWithin(TFrameSize size, int maxWidth, int maxHeight) {
  if (size.Width <= 0 || size.Height <= 0 || maxWidth <= 0 || maxHeight <= 0) return size;
  // Turning the box lets a portrait picture meet it upright.
  if (size.Height > size.Width) std::swap(maxWidth, maxHeight);
  if (size.Width <= maxWidth && size.Height <= maxHeight) return size;
  // One scale for both sides keeps the shape: 1920x1080 within 1280x720 gives 2/3, so 1280x720.
  const double scale = std::min(static_cast<double>(maxWidth) / size.Width, static_cast<double>(maxHeight) / size.Height);
  const auto side = [scale](int length, int limit) {
    // The cap at limit stops rounding up from pushing a side past the box.
    const int scaled = std::min(limit, static_cast<int>(std::lround(length * scale)));
    return std::max(2, EvenDown(scaled));
  };
  return {side(size.Width, maxWidth), side(size.Height, maxHeight)};
}

TPictureFit FitSourcePicture(const TFitSource& source, int frameWidth, int frameHeight,
                             const std::string& zoom) {
  const int W = frameWidth, H = frameHeight;
  const int cw = source.CroppedWidth(), ch = source.CroppedHeight();
  const bool square = source.SarNum <= 0 || source.SarDen <= 0;
  const int64_t sn = square ? 1 : source.SarNum, sd = square ? 1 : source.SarDen;
  // The cropped picture's width as shown: its pixels are SAR times as wide as they are high.
  const double shownWidth = static_cast<double>(cw) * static_cast<double>(sn) / static_cast<double>(sd);

  TPictureFit fit;
  fit.Cut = source.Crop;
  fit.Width = W;
  fit.Height = H;

  if (zoom == zoom::kLetterbox) {
    const TLetterbox box = LetterboxBands(W, H, shownWidth, ch);
    fit.Width = box.Width;
    fit.Height = box.Height;
    fit.Left = box.Left;
    fit.Top = box.Top;
    return fit;
  }

  if (zoom == zoom::kCenter) {
    if (cw > 0 && ch > 0 && W > 0 && H > 0) {
      const int sw = std::max(1, static_cast<int>(std::lround(shownWidth)));
      int w = W, h = H;
      if (sw <= W && ch <= H) {
        w = sw;
        h = ch;
      } else if (static_cast<int64_t>(sw) * H > static_cast<int64_t>(ch) * W) {
        h = static_cast<int>(static_cast<int64_t>(ch) * W / sw);
      } else {
        w = static_cast<int>(static_cast<int64_t>(sw) * H / ch);
      }
      fit.Width = std::max(2, EvenDown(w));
      fit.Height = std::max(2, EvenDown(h));
    }
    // Taking a quarter of the spare room and doubling it keeps each band even: W 720 and Width 640
    // give Left 40.
    fit.Left = 2 * ((W - fit.Width) / 4);
    fit.Top = 2 * ((H - fit.Height) / 4);
    return fit;
  }

  if (zoom == zoom::kPanScan) {
    // Shown width against height 4:3 means cw * sn * 3 == ch * sd * 4 in pixels.
    if (cw > 0 && ch > 0) {
      const int64_t wide = static_cast<int64_t>(cw) * sn * 3, high = static_cast<int64_t>(ch) * sd * 4;
      if (wide > high) {
        // With 1920x1080 square pixels, wide is 5760 and high is 4320, so each band is 240 and
        // 1440 = 1080 * 4/3 remains.
        const int band = static_cast<int>((wide - high) / (6 * sn));  // (cw - ch * 4/3 / SAR) / 2
        fit.Cut.Left = EvenDown(source.Crop.Left + band);
        fit.Cut.Right = EvenDown(source.Crop.Right + band);
      } else if (wide < high) {
        const int band = static_cast<int>((high - wide) / (8 * sd));  // (ch - cw * SAR * 3/4) / 2
        fit.Cut.Top = EvenDown(source.Crop.Top + band);
        fit.Cut.Bottom = EvenDown(source.Crop.Bottom + band);
      }
    }
    return fit;
  }

  // "full": stretched over the frame.
  return fit;
}

}  // namespace tarvex

// The picture effects and the overlay blend shared by the crop editor's preview and the
// conversion's frame hook. They change a 24-bit TBitmap (blue, green, red bytes per pixel) in
// place with lookup tables built once per call and one pass over the pixels, so the preview shows
// exactly what the converted file gets.
#pragma once

#include <cstdint>

#include "Bitmap.h"

namespace tarvex {

// The neutral effect values of a job record: with these the effects are skipped.
inline constexpr int kNeutralBrightness = 255;
inline constexpr int kNeutralContrast = 0;
inline constexpr int kNeutralSaturation = 255;
inline constexpr int kNeutralExposure = 0;

// The four effects as the crop editor's sliders show them: in per cent, the slider's middle is
// the neutral value. A job record keeps its own values and ranges (above); the map between the
// two is linear on each side of neutral.
//   Brightness  stored 0 ... 255 ... 512    shown -100 ... 0 ... +100 %
//   Contrast    stored -100 ... 0 ... 100   shown -100 ... 0 ... +100 %
//   Saturation  stored 0 ... 255 ... 512    shown 0 ... 100 ... 200 % (0 % is grey)
//   Exposure    stored -255 ... 0 ... 512   shown -100 ... 0 ... +100 %
enum class TEffectKind { Brightness, Contrast, Saturation, Exposure };
struct TEffectScale {
  int StoredMin, StoredNeutral, StoredMax;
  int ShownMin, ShownNeutral, ShownMax;
};
TEffectScale EffectScale(TEffectKind kind);
// A stored value as shown (rounded to the nearest per cent, halves away from zero), and a shown
// value as stored. Out-of-range values are taken at the nearest end. Every shown value comes back
// from its stored value unchanged, and neutral maps to neutral both ways.
int EffectShown(TEffectKind kind, int stored);
int EffectStored(TEffectKind kind, int shown);

// Whether the four values ask for any effect at all (anything but 255, 0, 255, 0).
bool EffectsWanted(int brightness, int contrast, int saturation, int exposure);

// Brightness 0 ... 512 (256 = identity gain), contrast -100 ... 100 (0 = none, pivot level 170),
// saturation 0 ... 512 (256 = unchanged, 0 = grey).
void AdjustBCS(TBitmap& bitmap, int brightness, int contrast, int saturation);

// Exposure e (-255 ... 512): a curve that lifts (e > 0) or lowers (e < 0) the levels between 0
// and 255, which never change. Every byte of every pixel goes through the same table.
void ExposureCurve(TBitmap& bitmap, double e);

// The effects of a job in their order: AdjustBCS when brightness, contrast or saturation is not
// neutral, then ExposureCurve when the exposure is not 0.
void ApplyEffects(TBitmap& bitmap, int brightness, int contrast, int saturation, int exposure);

// Draws overlay onto frame with its top-left corner at (x, y) of the frame; either may lie partly
// or wholly outside the other, only the covered pixels are read and written. Each channel becomes
// ((256 - opacity) * frame + opacity * overlay) div 256, opacity 0 ... 255. alpha, when given,
// holds one byte per overlay pixel (row-major, width * height bytes, no padding) and scales the
// opacity of that pixel by alpha / 255: a picture with transparency keeps its shape.
void BlendBitmap(TBitmap& frame, const TBitmap& overlay, int x, int y, int opacity,
                 const uint8_t* alpha = nullptr);

}  // namespace tarvex

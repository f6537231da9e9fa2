#include "PictureEffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tarvex {

namespace {

int Clamp8(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, 255));
}

// Rounds to the nearest integer, halves to the even neighbour (the default rounding mode).
int64_t RoundEven(long double v) {
  return std::llrintl(v);
}

// Runs table over the three bytes of every pixel of the bitmap.
void MapBytes(TBitmap& bitmap, const std::array<uint8_t, 256>& table) {
  const int rowBytes = bitmap.Width() * 3;
  for (int row = 0; row < bitmap.Height(); ++row) {
    uint8_t* p = bitmap.ScanLine(row);
    for (int i = 0; i < rowBytes; ++i) p[i] = table[p[i]];
  }
}

std::array<uint8_t, 256> ExposureTable(double e) {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const long double g = 256.0L * (1.0L - std::exp(-(i / 128.0L) * (static_cast<long double>(e) / 128.0L)));
    const int64_t n = RoundEven(g);
    const int64_t t = e >= 0 ? i + ((n * (255 - i)) >> 8) : i - (((-n) * (255 - i)) >> 8);
    table[i] = static_cast<uint8_t>(Clamp8(t));
  }
  return table;
}

// AdjustBCS, with every output byte then mapped through after when given: the exposure curve
// maps each byte on its own, so running it inside this pass gives what a second pass would.
void AdjustBcsThen(TBitmap& bitmap, int brightness, int contrast, int saturation,
                   const std::array<uint8_t, 256>* after);

}  // namespace

TEffectScale EffectScale(TEffectKind kind) {
  switch (kind) {
    case TEffectKind::Brightness: return {0, kNeutralBrightness, 512, -100, 0, 100};
    case TEffectKind::Contrast: return {-100, kNeutralContrast, 100, -100, 0, 100};
    case TEffectKind::Saturation: return {0, kNeutralSaturation, 512, 0, 100, 200};
    case TEffectKind::Exposure: return {-255, kNeutralExposure, 512, -100, 0, 100};
  }
  return {0, 0, 0, 0, 0, 0};
}

namespace {

// Maps v from the scale (fromMin, fromNeutral, fromMax) onto (toMin, toNeutral, toMax), each side
// of neutral on its own.
int MapSides(int v, int fromMin, int fromNeutral, int fromMax, int toMin, int toNeutral, int toMax) {
  v = std::clamp(v, fromMin, fromMax);
  const bool above = v >= fromNeutral;
  const int fromSpan = above ? fromMax - fromNeutral : fromNeutral - fromMin;
  const int toSpan = above ? toMax - toNeutral : toNeutral - toMin;
  if (fromSpan == 0) return toNeutral;
  return toNeutral + static_cast<int>(std::lround(static_cast<double>(v - fromNeutral) * toSpan / fromSpan));
}

}  // namespace

int EffectShown(TEffectKind kind, int stored) {
  const TEffectScale s = EffectScale(kind);
  return MapSides(stored, s.StoredMin, s.StoredNeutral, s.StoredMax, s.ShownMin, s.ShownNeutral, s.ShownMax);
}

int EffectStored(TEffectKind kind, int shown) {
  const TEffectScale s = EffectScale(kind);
  return MapSides(shown, s.ShownMin, s.ShownNeutral, s.ShownMax, s.StoredMin, s.StoredNeutral, s.StoredMax);
}

bool EffectsWanted(int brightness, int contrast, int saturation, int exposure) {
  return brightness != kNeutralBrightness || contrast != kNeutralContrast ||
         saturation != kNeutralSaturation || exposure != kNeutralExposure;
}

void ExposureCurve(TBitmap& bitmap, double e) {
  MapBytes(bitmap, ExposureTable(e));
}

void AdjustBCS(TBitmap& bitmap, int brightness, int contrast, int saturation) {
  AdjustBcsThen(bitmap, brightness, contrast, saturation, nullptr);
}

namespace {

void AdjustBcsThen(TBitmap& bitmap, int brightness, int contrast, int saturation,
                   const std::array<uint8_t, 256>* after) {
  if (contrast == 100) contrast = 99;  // the cosine below would be 0
  // The darkening branch keeps its shorter constant: the stored results depend on it.
  const double k =
      contrast > 0 ? 1.0 / std::cos(contrast * 0.015707963267948967) : std::cos(contrast * 0.015708);

  std::array<uint8_t, 256> level{};  // brightness gain, then contrast about level 170
  {
    std::array<uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) c[i] = static_cast<uint8_t>(Clamp8(RoundEven((i - 170) * k + 170)));
    for (int j = 0; j < 256; ++j) {
      const int64_t t = (256 - static_cast<int64_t>(brightness) + static_cast<int64_t>(brightness) * j) / 256;
      level[j] = c[Clamp8(t)];
    }
    if (after)
      for (uint8_t& v : level) v = (*after)[v];
  }
  // Saturation: each channel keeps W[channel] of itself above base = grey - W[grey].
  std::array<int, 256> w{};
  for (int i = 0; i < 256; ++i)
    w[i] = static_cast<uint16_t>(((i + 1) * static_cast<int64_t>(saturation)) >> 8);
  std::array<int, 768> base{};
  for (int l = 0; l < 256; ++l) base[3 * l] = base[3 * l + 1] = base[3 * l + 2] = l - w[l];

  const int width = bitmap.Width();
  for (int row = 0; row < bitmap.Height(); ++row) {
    uint8_t* p = bitmap.ScanLine(row);
    for (int x = 0; x < width; ++x, p += 3) {
      const int b = base[p[0] + p[1] + p[2]];
      p[0] = level[Clamp8(b + w[p[0]])];
      p[1] = level[Clamp8(b + w[p[1]])];
      p[2] = level[Clamp8(b + w[p[2]])];
    }
  }
}

}  // namespace

void ApplyEffects(TBitmap& bitmap, int brightness, int contrast, int saturation, int exposure) {
  const bool bcs =
      brightness != kNeutralBrightness || contrast != kNeutralContrast || saturation != kNeutralSaturation;
  const bool exposed = exposure != kNeutralExposure;
  if (bcs && exposed) {
    // One pass over the pixels instead of two.
    const std::array<uint8_t, 256> curve = ExposureTable(exposure);
    AdjustBcsThen(bitmap, brightness, contrast, saturation, &curve);
  } else if (bcs) {
    AdjustBCS(bitmap, brightness, contrast, saturation);
  } else if (exposed) {
    ExposureCurve(bitmap, exposure);
  }
}

void BlendBitmap(TBitmap& frame, const TBitmap& overlay, int x, int y, int opacity, const uint8_t* alpha) {
  // The covered span along one axis: where the overlay and the frame overlap.
  const auto covered = [](int at, int overlaySize, int frameSize) {
    if (at >= 0) return at + overlaySize < frameSize ? overlaySize : frameSize - at;
    const int rest = overlaySize - std::abs(at);
    return rest < frameSize ? rest : frameSize;
  };
  const int width = covered(x, overlay.Width(), frame.Width());
  const int height = covered(y, overlay.Height(), frame.Height());
  if (width <= 0 || height <= 0) return;
  opacity = std::clamp(opacity, 0, 256);
  const int overlayX = x < 0 ? -x : 0, overlayY = y < 0 ? -y : 0;
  const int frameX = x < 0 ? 0 : x, frameY = y < 0 ? 0 : y;

  for (int r = 0; r < height; ++r) {
    const uint8_t* o = overlay.ScanLine(overlayY + r) + overlayX * 3;
    uint8_t* f = frame.ScanLine(frameY + r) + frameX * 3;
    const uint8_t* a =
        alpha ? alpha + static_cast<std::size_t>(overlayY + r) * overlay.Width() + overlayX : nullptr;
    for (int c = 0; c < width; ++c, o += 3, f += 3) {
      const int op = a ? opacity * a[c] / 255 : opacity;
      for (int k = 0; k < 3; ++k) f[k] = static_cast<uint8_t>(((256 - op) * f[k] + op * o[k]) >> 8);
    }
  }
}

}  // namespace tarvex

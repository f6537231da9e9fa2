// The picture effects and the overlay blend on single pixels and small bitmaps, with the levels
// the crop editor's preview and the conversion both rely on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "PictureEffects.h"

namespace tarvex {
namespace {

using Pixel = std::array<int, 3>;  // blue, green, red

// A bitmap of one colour (TBitmap owns a lock, so it is filled in place rather than returned).
void Fill(TBitmap& bitmap, int width, int height, Pixel p) {
  // The size is set before any ScanLine call. Each row holds three bytes per pixel in the Pixel
  // order, so byte x * 3 + k of row y is channel k of pixel x.
  bitmap.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) bitmap.ScanLine(y)[x * 3 + k] = static_cast<uint8_t>(p[k]);
}

Pixel At(const TBitmap& bitmap, int x, int y) {
  // Reads the same three-byte layout that Fill writes. Returning the whole Pixel lets one
  // EXPECT_EQ compare all three channels and print them on a mismatch.
  const uint8_t* p = bitmap.ScanLine(y) + x * 3;
  return {p[0], p[1], p[2]};
}

struct TBcsCase {
  int Brightness, Contrast, Saturation;
  // The level that every pixel of the bitmap must hold after the adjustment, in blue, green, red
  // order.
  Pixel Expected;
};

// Each row runs AdjustBCS on the same colour. Brightness and saturation of 256 leave the pixel as
// it is. 255 makes every channel a level darker, so the record's neutral values still change the
// picture when passed straight to AdjustBCS.
TEST(PictureEffects, AdjustBcsGivesTheKnownLevelsForOnePixel) {
  const TBcsCase cases[] = {
      {256, 0, 256, {10, 128, 250}},    // identity
      {255, 0, 255, {9, 127, 249}},     // the record's neutral values are not the identity
      {256, 50, 256, {0, 111, 255}},    // contrast about level 170
      {256, 0, 0, {129, 129, 129}},     // saturation 0: grey
      {512, 0, 256, {19, 255, 255}},    // doubled brightness
      {256, -50, 256, {57, 140, 227}},  // lowered contrast (the shorter constant)
  };
  // Each case starts from a fresh 3 x 2 bitmap, and all six pixels are checked. This shows the
  // effect reaches every row and column, not just the first pixel.
  for (const TBcsCase& c : cases) {
    TBitmap bitmap;
    Fill(bitmap, 3, 2, {10, 128, 250});
    AdjustBCS(bitmap, c.Brightness, c.Contrast, c.Saturation);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(At(bitmap, x, y), c.Expected)
            << c.Brightness << "/" << c.Contrast << "/" << c.Saturation << " at " << x << "," << y;
  }
}

TEST(PictureEffects, AdjustBcsTakesContrast100As99AndNeverLeavesTheByteRange) {
  TBitmap full;
  Fill(full, 1, 1, {10, 128, 250});
  TBitmap ninetyNine;
  Fill(ninetyNine, 1, 1, {10, 128, 250});
  AdjustBCS(full, 256, 100, 256);
  AdjustBCS(ninetyNine, 256, 99, 256);
  // Contrast 100 must give exactly what 99 gives. For this colour that means blue pushed to 0 and
  // red to 255, shown by the next check.
  EXPECT_EQ(At(full, 0, 0), At(ninetyNine, 0, 0));
  EXPECT_EQ(At(full, 0, 0), (Pixel{0, 0, 255}));

  TBitmap dark;
  Fill(dark, 1, 1, {0, 0, 0});
  AdjustBCS(dark, 0, -100, 512);
  TBitmap bright;
  Fill(bright, 1, 1, {255, 255, 255});
  // Doubled brightness and saturation at full contrast, on a white pixel. The result must stay at
  // 255 instead of wrapping past the byte range.
  AdjustBCS(bright, 512, 100, 512);
  EXPECT_EQ(At(bright, 0, 0), (Pixel{255, 255, 255}));
}

TEST(PictureEffects, ExposureCurveLiftsOrLowersTheMiddleLevelsOnly) {
  struct TCase {
    double Exposure;
    std::array<int, 5> Expected;  // for the levels 0, 64, 128, 192, 255
  };
  const TCase cases[] = {
      {0, {0, 64, 128, 192, 255}},
      {100, {0, 125, 196, 235, 255}},
      {-100, {0, 0, 0, 52, 255}},
  };
  const std::array<int, 5> levels = {0, 64, 128, 192, 255};
  for (const TCase& c : cases) {
    // This constructor sizes the bitmap directly. Pixel x is then filled as a grey of levels[x],
    // so one row tests five levels at once.
    TBitmap bitmap(5, 1);
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k) bitmap.ScanLine(0)[x * 3 + k] = static_cast<uint8_t>(levels[x]);
    // Across the three cases, 0 and 255 stay fixed. Exposure 100 lifts 64 to 125, and -100 lowers
    // 192 to 52.
    ExposureCurve(bitmap, c.Exposure);
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(At(bitmap, x, 0), (Pixel{c.Expected[x], c.Expected[x], c.Expected[x]}))
          << "exposure " << c.Exposure << ", level " << levels[x];
  }
}

TEST(PictureEffects, ApplyEffectsSkipsTheNeutralValuesAndRunsBothPassesInOrderOtherwise) {
  TBitmap neutral;
  Fill(neutral, 2, 2, {10, 128, 250});
  // With the record's neutral values ApplyEffects leaves the pixel untouched. AdjustBCS alone at
  // 255 would have darkened it by a level, as the first test shows.
  ApplyEffects(neutral, 255, 0, 255, 0);
  EXPECT_EQ(At(neutral, 1, 1), (Pixel{10, 128, 250}));
  EXPECT_FALSE(EffectsWanted(255, 0, 255, 0));
  EXPECT_TRUE(EffectsWanted(256, 0, 256, 0));

  // Both passes at once give exactly what the two passes one after the other give.
  const auto varied = [](TBitmap& bitmap) {
    // 256 columns give every blue level once, with green running the other way. Red mixes the
    // column and the row, so the two rows differ.
    bitmap.SetSize(256, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 256; ++x) {
        uint8_t* p = bitmap.ScanLine(y) + x * 3;
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(255 - x);
        p[2] = static_cast<uint8_t>((x * 7 + y * 91) & 0xFF);
      }
  };
  const std::array<std::array<int, 4>, 4> values = {
      {{256, 0, 0, 100}, {300, 20, 300, 40}, {128, -60, 512, -120}, {255, 0, 255, 512}}};
  for (const auto& v : values) {
    TBitmap both, expected;
    varied(both);
    varied(expected);
    ApplyEffects(both, v[0], v[1], v[2], v[3]);
    // The expected path copies the skip: AdjustBCS runs only when some BCS value is off its
    // neutral. The exposure curve always runs second.
    if (v[0] != 255 || v[1] != 0 || v[2] != 255) AdjustBCS(expected, v[0], v[1], v[2]);
    ExposureCurve(expected, v[3]);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 256; ++x)
        ASSERT_EQ(At(both, x, y), At(expected, x, y)) << v[0] << "/" << v[3] << " at " << x;
  }
}

// A 6 x 4 frame of level 0 and a 3 x 2 overlay of level 200: which frame pixels change.
std::vector<std::string> BlendMap(int x, int y, int opacity) {
  TBitmap frame;
  Fill(frame, 6, 4, {0, 0, 0});
  TBitmap overlay;
  Fill(overlay, 3, 2, {200, 200, 200});
  // Every frame pixel starts at 0, so any pixel the overlay reaches becomes nonzero and is drawn
  // as '#'.
  BlendBitmap(frame, overlay, x, y, opacity);
  std::vector<std::string> rows;
  for (int r = 0; r < 4; ++r) {
    std::string row;
    for (int c = 0; c < 6; ++c) row += At(frame, c, r)[0] != 0 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(PictureEffects, BlendBitmapCoversOnlyThePartInsideTheFrame) {
  struct TCase {
    int X, Y;
    std::vector<std::string> Expected;
  };
  // At (-2, -1) the 3 x 2 overlay overlaps only frame pixel (0, 0). At (5, 0) only the last column
  // is covered. The overlay wholly outside at (-3, 0), (6, 0), (0, 4) or (-20, -10) changes
  // nothing.
  const TCase cases[] = {
      {0, 0, {"###...", "###...", "......", "......"}},  {-2, -1, {"#.....", "......", "......", "......"}},
      {4, 3, {"......", "......", "......", "....##"}},  {5, 0, {".....#", ".....#", "......", "......"}},
      {-3, 0, {"......", "......", "......", "......"}}, {6, 0, {"......", "......", "......", "......"}},
      {0, 4, {"......", "......", "......", "......"}},  {-20, -10, {"......", "......", "......", "......"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(BlendMap(c.X, c.Y, 255), c.Expected) << c.X << "," << c.Y;
}

TEST(PictureEffects, BlendBitmapReadsTheOverlayFromTheCoveredCorner) {
  TBitmap frame;
  Fill(frame, 2, 2, {0, 0, 0});
  TBitmap overlay(3, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 3; ++k)
        overlay.ScanLine(y)[x * 3 + k] = static_cast<uint8_t>(10 * (y * 3 + x) + 10);
  // Placed at (-1, -2), frame row 0 takes overlay row 2 from column 1 on. Opacity 256 copies those
  // values exactly. Frame row 1 would need overlay row 3, which does not exist, so it stays 0.
  BlendBitmap(frame, overlay, -1, -2, 256);
  EXPECT_EQ(At(frame, 0, 0), (Pixel{80, 80, 80}));  // overlay (1, 2)
  EXPECT_EQ(At(frame, 1, 0), (Pixel{90, 90, 90}));  // overlay (2, 2)
  EXPECT_EQ(At(frame, 0, 1), (Pixel{0, 0, 0}));
}

TEST(PictureEffects, BlendBitmapMixesByOpacityAndByThePicturesOwnAlpha) {
  struct TCase {
    int Opacity;
    int Alpha;  // -1: no alpha plane
    int Expected;
  };
  // frame 100, overlay 200
  const TCase cases[] = {
      {0, -1, 100},
      {255, -1, (1 * 100 + 255 * 200) / 256},  // 199: overlay x 255/256 + frame/256
      {128, -1, (128 * 100 + 128 * 200) / 256},
      {255, 255, 199},
      {255, 0, 100},
      {255, 128, (128 * 100 + 128 * 200) / 256},
  };
  for (const TCase& c : cases) {
    TBitmap frame;
    Fill(frame, 2, 1, {100, 100, 100});
    TBitmap overlay;
    Fill(overlay, 2, 1, {200, 200, 200});
    // One alpha byte for each of the overlay's two pixels. A case with Alpha -1 passes nullptr
    // instead, so only the opacity applies.
    const std::vector<uint8_t> alpha(2, static_cast<uint8_t>(c.Alpha < 0 ? 0 : c.Alpha));
    BlendBitmap(frame, overlay, 0, 0, c.Opacity, c.Alpha < 0 ? nullptr : alpha.data());
    EXPECT_EQ(At(frame, 1, 0), (Pixel{c.Expected, c.Expected, c.Expected}))
        << "opacity " << c.Opacity << " alpha " << c.Alpha;
  }
}

}  // namespace
}  // namespace tarvex

namespace {

TEST(PictureEffects, SlidersShowPerCentAroundNeutralAndGiveTheStoredValuesBack) {
  using K = tarvex::TEffectKind;
  struct TCase {
    K kind;
    int stored;
    int shown;
  };
  // Stored -> shown.
  const std::vector<TCase> shown = {
      {K::Brightness, 255, 0},   {K::Brightness, 0, -100},   {K::Brightness, 512, 100},
      {K::Brightness, 256, 0},   {K::Brightness, 300, 18},   {K::Brightness, 128, -50},
      {K::Brightness, 900, 100}, {K::Contrast, 0, 0},        {K::Contrast, -20, -20},
      {K::Contrast, 100, 100},   {K::Saturation, 255, 100},  {K::Saturation, 0, 0},
      {K::Saturation, 512, 200}, {K::Saturation, 128, 50},   {K::Exposure, 0, 0},
      {K::Exposure, -255, -100}, {K::Exposure, 512, 100},    {K::Exposure, 50, 10},
      {K::Exposure, -40, -16},
  };
  for (const TCase& c : shown) EXPECT_EQ(tarvex::EffectShown(c.kind, c.stored), c.shown) << c.stored;
  // Shown -> stored.
  const std::vector<TCase> stored = {
      {K::Brightness, 255, 0},   {K::Brightness, 384, 50},   {K::Brightness, 127, -50},
      {K::Brightness, 0, -100},  {K::Brightness, 512, 100},  {K::Contrast, -20, -20},
      {K::Saturation, 255, 100}, {K::Saturation, 384, 150},  {K::Saturation, 0, 0},
      {K::Exposure, 0, 0},       {K::Exposure, 51, 10},      {K::Exposure, -255, -100},
  };
  for (const TCase& c : stored) EXPECT_EQ(tarvex::EffectStored(c.kind, c.shown), c.stored) << c.shown;
  // Every shown value survives the trip through the record; neutral is each slider's middle.
  for (K kind : {K::Brightness, K::Contrast, K::Saturation, K::Exposure}) {
    const tarvex::TEffectScale s = tarvex::EffectScale(kind);
    EXPECT_EQ(s.ShownNeutral * 2, s.ShownMin + s.ShownMax);
    EXPECT_EQ(tarvex::EffectStored(kind, s.ShownNeutral), s.StoredNeutral);
    // Every whole value in a slider's shown range must come back unchanged after EffectStored and
    // then EffectShown.
    for (int v = s.ShownMin; v <= s.ShownMax; ++v)
      EXPECT_EQ(tarvex::EffectShown(kind, tarvex::EffectStored(kind, v)), v) << static_cast<int>(kind) << " " << v;
  }
  // The scale's stored neutrals must equal the constants used elsewhere for brightness and
  // saturation.
  EXPECT_EQ(tarvex::EffectScale(K::Brightness).StoredNeutral, tarvex::kNeutralBrightness);
  EXPECT_EQ(tarvex::EffectScale(K::Saturation).StoredNeutral, tarvex::kNeutralSaturation);
}

}  // namespace

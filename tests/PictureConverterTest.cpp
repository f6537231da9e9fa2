/*
 * Tests TPictureConverter, which turns decoder-style pictures (data pointers plus line sizes in a
 * pixel format) into a BGR bitmap whose rows are padded to four bytes, and writes that bitmap back
 * into a picture. TestPicture builds the inputs and PixelNear compares bitmap pixels within a
 * tolerance. Each test calls PictureToBitmap before reading Bitmap() or calling BitmapToPicture,
 * because the reverse direction fails when there is no bitmap. The cases cover colour accuracy,
 * every column at widths 1 to 72, a plain-copy path for matching BGR input that creates no scaler
 * context, round-trip error, buffer growth, unusable formats, Reset and empty sizes. Tests that
 * must start with no bitmap or no context make their own converter instead of using the fixture's.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Bindings.h"
#include "PictureConverter.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// A planar or packed picture in plain vectors, with line sizes padded like decoder output and
// slack after each plane for scaler code that reads whole vectors.
struct TestPicture {
  // planes owns the bytes, and data and linesize point into it in the four-entry layout the
  // converter takes, with the fourth entry left null and zero. A copy would leave data pointing at
  // the old vectors, so pictures are only returned by value as built.
  std::vector<uint8_t> planes[3];
  uint8_t* data[4] = {};
  int linesize[4] = {};

  static TestPicture Yuv420(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
    TestPicture p;
    // Odd sizes round the chroma planes up, so a 33x17 picture has 17x9 chroma planes.
    const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
    const int sizes[3][2] = {{width, height}, {chromaW, chromaH}, {chromaW, chromaH}};
    const uint8_t values[3] = {y, u, v};
    for (int i = 0; i < 3; ++i) {
      // Line sizes are rounded up to a multiple of 32, so a width of 33 gives 64 and a chroma
      // width of 17 gives 32.
      p.linesize[i] = (sizes[i][0] + 31) & ~31;
      // Padding bytes and the 64 bytes of slack hold the same plane value, so a read past the
      // visible width still sees the same colour.
      p.planes[i].assign(static_cast<size_t>(p.linesize[i]) * sizes[i][1] + 64, values[i]);
      p.data[i] = p.planes[i].data();
    }
    return p;
  }

  // Packed gives one zero-filled plane, and the caller writes the pixels into it.
  static TestPicture Packed(int linesize, int height) {
    TestPicture p;
    p.linesize[0] = linesize;
    p.planes[0].assign(static_cast<size_t>(linesize) * height + 64, 0);
    p.data[0] = p.planes[0].data();
    return p;
  }
};

// Bitmap pixels are in B, G, R byte order, and each channel may differ from the expected value by
// up to tolerance.
bool PixelNear(const uint8_t* px, int b, int g, int r, int tolerance) {
  return std::abs(px[0] - b) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - r) <= tolerance;
}

class PictureConverterTest : public ::testing::Test {
 protected:
  // If loading fails, the ASSERT in SetUp stops the test before the converter is used.
  void SetUp() override { ASSERT_TRUE(test::LoadSystemLibraries()); }
  TPictureConverter converter_;
};

TEST_F(PictureConverterTest, Yuv420ColoursBecomeBgrPixelsOfAPaddedBitmap) {
  struct Row {
    int width, height;
    uint8_t y, u, v;  // BT.601 limited range
    int b, g, r;
  } rows[] = {
      {64, 48, 81, 90, 240, 0, 0, 255},     // red
      {64, 48, 145, 54, 34, 0, 255, 0},     // green
      {64, 48, 41, 240, 110, 255, 0, 0},    // blue
      {33, 17, 81, 90, 240, 0, 0, 255},     // odd size: row padding 99 -> 100 bytes
      {35, 9, 235, 128, 128, 255, 255, 255},
      {2, 2, 16, 128, 128, 0, 0, 0},
  };
  for (const auto& row : rows) {
    TestPicture picture = TestPicture::Yuv420(row.width, row.height, row.y, row.u, row.v);
    ASSERT_TRUE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, row.height, row.width));
    TBitmap* bitmap = converter_.Bitmap();
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), row.width);
    ASSERT_EQ(bitmap->Height(), row.height);
    // Stride is width * 3 rounded up to a multiple of 4, so width 33 gives 99 bytes, padded to
    // 100.
    ASSERT_EQ(bitmap->Stride(), (row.width * 3 + 3) / 4 * 4);
    int bad = 0;
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width; ++x)
        if (!PixelNear(bitmap->ScanLine(y) + 3 * x, row.b, row.g, row.r, 3)) ++bad;
    EXPECT_EQ(bad, 0) << row.width << "x" << row.height;
  }
  EXPECT_EQ(TBitmap::StrideFor(33), 100);
}

TEST_F(PictureConverterTest, EveryPixelOfEveryWidthIsConverted) {
  // Each width is converted twice, blue then red: a pixel the second pass missed stays blue.
  for (int width = 1; width <= 72; ++width) {
    // A fresh converter for each width means no bitmap or buffer is carried over from the previous
    // width.
    TPictureConverter converter;
    const int height = 6;
    TestPicture blue = TestPicture::Yuv420(width, height, 41, 240, 110);
    TestPicture red = TestPicture::Yuv420(width, height, 81, 90, 240);
    ASSERT_TRUE(converter.PictureToBitmap(blue.data, blue.linesize, AV_PIX_FMT_YUV420P, height, width));
    // The second call reuses the bitmap filled blue by the first, so every pixel must be
    // overwritten with red.
    ASSERT_TRUE(converter.PictureToBitmap(red.data, red.linesize, AV_PIX_FMT_YUV420P, height, width));
    int bad = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (!PixelNear(converter.Bitmap()->ScanLine(y) + 3 * x, 0, 0, 255, 3)) ++bad;
    EXPECT_EQ(bad, 0) << "width " << width;
  }
}

TEST_F(PictureConverterTest, BgrSourceWithEvenSizeAndBitmapRowsIsCopiedWithoutAScaler) {
  // At width 64 the source line size of 192 equals the bitmap stride, and both sizes are even,
  // which is what the copy path needs.
  const int width = 64, height = 48, stride = TBitmap::StrideFor(width);
  TestPicture picture = TestPicture::Packed(stride, height);
  // The byte pattern changes from byte to byte, so a shifted, dropped or repeated row fails the
  // memcmp.
  for (size_t i = 0; i < picture.planes[0].size(); ++i) picture.planes[0][i] = static_cast<uint8_t>(i * 7 + i / 13);
  ASSERT_TRUE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_BGR24, height, width));
  // The copy path creates no scaler context and no intermediate buffer.
  EXPECT_FALSE(converter_.HasToRGBContext());
  EXPECT_EQ(converter_.BufferSize(), 0);
  TBitmap* bitmap = converter_.Bitmap();
  ASSERT_NE(bitmap, nullptr);
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(0, std::memcmp(bitmap->ScanLine(y), picture.data[0] + y * stride, stride)) << "row " << y;
}

TEST_F(PictureConverterTest, BgrSourceThatDoesNotQualifyForTheCopyStillConvertsExactly) {
  struct Row {
    int width, height, linesize;
  } rows[] = {
      {33, 16, 100},  // odd width
      {64, 47, 192},  // odd height
      {64, 48, 256},  // rows wider than the bitmap's
  };
  for (const auto& row : rows) {
    TPictureConverter converter;
    TestPicture picture = TestPicture::Packed(row.linesize, row.height);
    for (int y = 0; y < row.height; ++y)
      for (int x = 0; x < row.width * 3; ++x) picture.data[0][y * row.linesize + x] = static_cast<uint8_t>(x + 3 * y);
    ASSERT_TRUE(converter.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_BGR24, row.height, row.width));
    // Each of these rows has to go through the scaler.
    EXPECT_TRUE(converter.HasToRGBContext());
    TBitmap* bitmap = converter.Bitmap();
    // Only width * 3 bytes are compared, because the source line size and the bitmap stride differ
    // in these rows.
    for (int y = 0; y < row.height; ++y)
      ASSERT_EQ(0, std::memcmp(bitmap->ScanLine(y), picture.data[0] + y * row.linesize, row.width * 3))
          << row.width << "x" << row.height << " row " << y;
  }
}

TEST_F(PictureConverterTest, RoundTripThroughYuv420StaysClose) {
  const int width = 64, height = 48;
  struct Row {
    int b0, bx, g0, gy, r0, rx;  // channel = start + step * x (blue, red) or * y (green)
  } rows[] = {
      {100, 0, 100, 0, 100, 0},  // flat grey: the plain scaler setting is 5 levels off in blue
      {200, 0, 30, 0, 90, 0},
      {255, 0, 0, 0, 0, 0},
      {40, 1, 60, 1, 180, -1},   // gentle gradients survive chroma subsampling
      {60, 1, 60, 2, 200, 0},
  };
  for (const auto& row : rows) {
    TPictureConverter converter;
    // Using the bitmap stride as the line size, with even sizes, sends this source down the copy
    // path, so the bitmap equals the source exactly.
    TestPicture source = TestPicture::Packed(TBitmap::StrideFor(width), height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* px = source.data[0] + y * source.linesize[0] + 3 * x;
        px[0] = static_cast<uint8_t>(row.b0 + row.bx * x);
        px[1] = static_cast<uint8_t>(row.g0 + row.gy * y);
        px[2] = static_cast<uint8_t>(row.r0 + row.rx * x);
      }
    ASSERT_TRUE(converter.PictureToBitmap(source.data, source.linesize, AV_PIX_FMT_BGR24, height, width));

    TestPicture yuv = TestPicture::Yuv420(width, height, 0, 0, 0);
    // BitmapToPicture converts the converter's current bitmap into the zeroed YUV planes.
    ASSERT_TRUE(converter.BitmapToPicture(yuv.data, yuv.linesize, AV_PIX_FMT_YUV420P, height, width));
    EXPECT_TRUE(converter.HasFromRGBContext());

    TPictureConverter back;
    // A separate converter reads the YUV back, which leaves the first converter's contexts in
    // place for the HasFromRGBContext check.
    ASSERT_TRUE(back.PictureToBitmap(yuv.data, yuv.linesize, AV_PIX_FMT_YUV420P, height, width));
    int worst = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          const int got = back.Bitmap()->ScanLine(y)[3 * x + c];
          const int want = source.data[0][y * source.linesize[0] + 3 * x + c];
          worst = std::max(worst, std::abs(got - want));
        }
    // Plain bicubic (swscale's fast converters) loses up to 5 levels on the round trip.
    EXPECT_LE(worst, 5) << row.b0 << "/" << row.g0 << "/" << row.r0;
  }
}

TEST_F(PictureConverterTest, BitmapToPictureNeedsABitmap) {
  TestPicture yuv = TestPicture::Yuv420(16, 16, 0, 0, 0);
  EXPECT_FALSE(converter_.BitmapToPicture(yuv.data, yuv.linesize, AV_PIX_FMT_YUV420P, 16, 16));
}

TEST_F(PictureConverterTest, BufferGrowsToTheLargestPictureAndNeverShrinks) {
  struct Row {
    int width, height;
    // Expected sizes follow the rule stated below: 32 pixels give 96 bytes per row and 100 pixels
    // round to 104, giving 312 bytes. Smaller pictures, such as 33 rounded to 40 (120 bytes),
    // leave the larger buffer as it is.
    int expectedBuffer;
  } rows[] = {
      // Rows are held at a width rounded up to 8 pixels.
      {32, 16, 96 * 16},
      {64, 48, 192 * 48},
      {16, 8, 192 * 48},
      {33, 17, 192 * 48},
      {100, 50, 312 * 50},
      {36, 10, 312 * 50},
  };
  for (const auto& row : rows) {
    TestPicture picture = TestPicture::Yuv420(row.width, row.height, 81, 90, 240);
    ASSERT_TRUE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, row.height, row.width));
    EXPECT_EQ(converter_.BufferSize(), row.expectedBuffer) << row.width << "x" << row.height;
    EXPECT_EQ(converter_.Bitmap()->Width(), row.width);
    EXPECT_EQ(converter_.Bitmap()->Height(), row.height);
    // The last pixel of the last row is red, so the picture was converted in full even while the
    // buffer stays larger than it needs.
    EXPECT_TRUE(PixelNear(converter_.Bitmap()->ScanLine(row.height - 1) + 3 * (row.width - 1), 0, 0, 255, 3));
  }
}

TEST_F(PictureConverterTest, UnusablePixelFormatsFailButTheBitmapTakesTheSize) {
  TestPicture picture = TestPicture::Yuv420(32, 16, 81, 90, 240);
  TestPicture target = TestPicture::Yuv420(32, 16, 0, 0, 0);
  // The formats are out of range, negative, the none value, and a hardware format that has no
  // pixels in memory.
  const int formats[] = {9999, -1, AV_PIX_FMT_NONE, AV_PIX_FMT_VAAPI};
  for (int format : formats) {
    TPictureConverter converter;
    // The call fails, yet the bitmap is already created at the requested 32x16.
    EXPECT_FALSE(converter.PictureToBitmap(picture.data, picture.linesize, format, 16, 32)) << format;
    EXPECT_FALSE(converter.HasToRGBContext());
    ASSERT_NE(converter.Bitmap(), nullptr);
    EXPECT_EQ(converter.Bitmap()->Width(), 32);
    EXPECT_EQ(converter.Bitmap()->Height(), 16);
    // Still usable afterwards, in both directions.
    EXPECT_TRUE(converter.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, 16, 32));
    EXPECT_FALSE(converter.BitmapToPicture(target.data, target.linesize, format, 16, 32)) << format;
    EXPECT_TRUE(converter.BitmapToPicture(target.data, target.linesize, AV_PIX_FMT_YUV420P, 16, 32));
  }
}

TEST_F(PictureConverterTest, ResetFreesEverything) {
  TestPicture picture = TestPicture::Yuv420(32, 16, 81, 90, 240);
  ASSERT_TRUE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, 16, 32));
  TestPicture yuv = TestPicture::Yuv420(32, 16, 0, 0, 0);
  ASSERT_TRUE(converter_.BitmapToPicture(yuv.data, yuv.linesize, AV_PIX_FMT_YUV420P, 16, 32));
  ASSERT_GT(converter_.BufferSize(), 0);
  ASSERT_TRUE(converter_.HasToRGBContext());
  ASSERT_TRUE(converter_.HasFromRGBContext());

  // Reset drops the bitmap, the buffer and both scaler contexts, and sets the destination format
  // back to BGR24.
  converter_.Reset();
  EXPECT_EQ(converter_.Bitmap(), nullptr);
  EXPECT_EQ(converter_.BufferSize(), 0);
  EXPECT_FALSE(converter_.HasToRGBContext());
  EXPECT_FALSE(converter_.HasFromRGBContext());
  EXPECT_EQ(converter_.DestinationFormat(), AV_PIX_FMT_BGR24);

  // Usable again after a reset.
  ASSERT_TRUE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, 16, 32));
  // After the reset the buffer is rebuilt from nothing to 32 pixels * 3 bytes * 16 rows.
  EXPECT_EQ(converter_.BufferSize(), 96 * 16);
}

TEST_F(PictureConverterTest, RejectsEmptyPictures) {
  TestPicture picture = TestPicture::Yuv420(16, 16, 81, 90, 240);
  // A height of 0 and a width of -1 are both rejected.
  EXPECT_FALSE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, 0, 16));
  EXPECT_FALSE(converter_.PictureToBitmap(picture.data, picture.linesize, AV_PIX_FMT_YUV420P, 16, -1));
}

}  // namespace

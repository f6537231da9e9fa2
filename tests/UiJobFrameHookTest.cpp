// The conversion's frame hook on bitmaps, without a conversion: when marks show, how text boxes
// and pictures are clipped and blended, what a picture's alpha does, and how picture files are
// read, cached, read again and reported.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Bitmap.h"
#include "BitmapImage.h"
#include "JobFrameHook.h"
#include "PictureEffects.h"
#include "TestSupport.h"
#include "WatermarkText.h"

namespace tarvex {
namespace {

constexpr int kWidth = 96, kHeight = 64;

// A frame whose pixels all differ a little: a blended pixel shows which pixel it came from.
struct TFrame : TBitmap {
  TFrame() : TBitmap(kWidth, kHeight) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = ScanLine(y) + x * 3;
        p[0] = static_cast<uint8_t>(x * 255 / kWidth);
        p[1] = static_cast<uint8_t>(y * 255 / kHeight);
        p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
      }
  }
};

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width() * 3, b.ScanLine(y))) return false;
  return true;
}

int LargestDifference(const TBitmap& a, const TBitmap& b) {
  int largest = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int i = 0; i < a.Width() * 3; ++i) largest = std::max(largest, std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]));
  return largest;
}

int ChangedPixels(const TBitmap& a, const TBitmap& b) {
  int changed = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!std::equal(a.ScanLine(y) + x * 3, a.ScanLine(y) + x * 3 + 3, b.ScanLine(y) + x * 3)) ++changed;
  return changed;
}

std::unique_ptr<TWmRec> TextMark(int left, int top, int width, int height, bool filled, int opacity = 255) {
  auto mark = std::make_unique<TWmRec>();
  mark->Kind = TWmRec::wkText;
  mark->Text = "Tarvex Wg";
  mark->Font->Name = "DejaVu Sans";
  mark->Font->Size = 14;
  mark->Font->Bold = true;
  mark->Font->Color = 0xFFE020;
  mark->TextLeft = left;
  mark->TextTop = top;
  mark->TextWidth = width;
  mark->TextHeight = height;
  mark->TextOpacity = opacity;
  mark->BackFilled = filled;
  mark->BackColor = 0x2040C0;
  mark->StartSec = 0;
  mark->EndSec = 100;
  return mark;
}

std::unique_ptr<TWmRec> PictureMark(const std::string& file, int left, int top, int opacity = 255) {
  auto mark = std::make_unique<TWmRec>();
  mark->Kind = TWmRec::wkImage;
  mark->ImageFile = file;
  mark->ImageLeft = left;
  mark->ImageTop = top;
  mark->ImageOpacity = opacity;
  mark->StartSec = 0;
  mark->EndSec = 100;
  return mark;
}

// The text box drawn the direct way: a bitmap of the box's size holding the back colour or the
// frame's own pixels (where the box lies on the frame), the text drawn on it with QPainter, and
// the bitmap blended onto the frame.
void DrawBoxDirectly(TBitmap& frame, const TWmRec& mark) {
  TBitmap box(mark.TextWidth, mark.TextHeight);
  QImage image = BitmapImage(box);
  if (mark.BackFilled) {
    image.fill(WatermarkColor(mark.BackColor));
  } else {
    image.fill(Qt::black);
    for (int y = 0; y < mark.TextHeight; ++y)
      for (int x = 0; x < mark.TextWidth; ++x) {
        const int fx = mark.TextLeft + x, fy = mark.TextTop + y;
        if (fx < 0 || fy < 0 || fx >= frame.Width() || fy >= frame.Height()) continue;
        std::copy_n(frame.ScanLine(fy) + fx * 3, 3, box.ScanLine(y) + x * 3);
      }
  }
  DrawWatermarkText(image, QString::fromStdString(mark.Text), *mark.Font);
  BlendBitmap(frame, box, mark.TextLeft, mark.TextTop, mark.TextOpacity);
}

class JobFrameHookTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test::TempDir(); }

  TJobFrameHook MakeHook() {
    return TJobFrameHook(nullptr, [this](const std::string& text) { warnings_.push_back(text); });
  }

  std::string folder_;
  std::vector<std::string> warnings_;
};

TEST_F(JobFrameHookTest, MarksShowFromTheirStartSecondToTheEndOfTheirEndSecond) {
  TJobFrameHook hook(nullptr, nullptr);
  TlvFilesRecord record;
  record.WaterMarks.push_back(TextMark(4, 4, 40, 20, true));
  record.WaterMarks.back()->StartSec = 5;
  record.WaterMarks.back()->EndSec = 10;
  const struct {
    int64_t pts;
    bool shown;
  } cases[] = {{0, false},        {4999999, false},  {5000000, true}, {7500000, true},
               {10999999, true},  {11000000, false}, {-1, false},     {60000000, false}};
  const TFrame original;
  for (const auto& c : cases) {
    TFrame frame;
    hook.Apply(record, frame, c.pts);
    EXPECT_EQ(!SamePixels(frame, original), c.shown) << c.pts;
  }
}

// The direct way and the cached one agree to one level, wherever the box lies: inside, across
// the top-left corner, across the bottom-right corner, and wholly outside.
TEST_F(JobFrameHookTest, TextBoxesMatchDrawingTheBoxDirectlyAndAreClippedAtTheEdges) {
  const struct {
    int left, top;
    bool filled;
    int opacity;
  } cases[] = {{10, 8, false, 255},  {10, 8, false, 150},  {10, 8, true, 255},        {10, 8, true, 90},
               {-20, -10, false, 255}, {-20, -10, true, 200}, {kWidth - 30, kHeight - 9, false, 255},
               {kWidth - 30, kHeight - 9, true, 255}, {kWidth, kHeight, true, 255}, {-120, -40, false, 255},
               {kWidth - 1, -5, true, 255}, {0, 0, false, 0}, {2, 30, false, 77}, {2, 30, false, 1},
               {2, 30, false, 230}};
  for (const auto& c : cases) {
    TJobFrameHook hook(nullptr, nullptr);
    TlvFilesRecord record;
    record.WaterMarks.push_back(TextMark(c.left, c.top, 110, 24, c.filled, c.opacity));
    const TWmRec& mark = *record.WaterMarks.back();
    TFrame cached;
    hook.Apply(record, cached, 1000000);
    TFrame direct;
    DrawBoxDirectly(direct, mark);
    const std::string where = std::to_string(c.left) + "," + std::to_string(c.top) + (c.filled ? " filled" : "") +
                              " opacity " + std::to_string(c.opacity);
    EXPECT_LE(LargestDifference(cached, direct), 1) << where;

    // Only the part of the box that lies on the frame changed.
    const TFrame original;
    const int x0 = std::max(0, c.left), y0 = std::max(0, c.top);
    const int x1 = std::min(kWidth, c.left + mark.TextWidth), y1 = std::min(kHeight, c.top + mark.TextHeight);
    int outside = 0, inside = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const bool changed = !std::equal(cached.ScanLine(y) + x * 3, cached.ScanLine(y) + x * 3 + 3,
                                         original.ScanLine(y) + x * 3);
        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        (in ? inside : outside) += changed ? 1 : 0;
      }
    EXPECT_EQ(outside, 0) << where;
    if (c.filled && c.opacity > 0 && x1 > x0 && y1 > y0) {
      EXPECT_EQ(inside, (x1 - x0) * (y1 - y0)) << where;
    }
  }
}

// A box far larger than the frame costs no more than the frame: it is filled to the frame's
// edges from its corner on; one reaching far out past the top-left corner is left out.
TEST_F(JobFrameHookTest, HugeBoxesAreDrawnOnlyWhereTheFrameIs) {
  const struct {
    int left, top;
    bool drawn;
  } cases[] = {{10, 12, true}, {-5, -7, true}, {-(1 << 29), -(1 << 29), false}};
  for (const auto& c : cases) {
    TJobFrameHook hook(nullptr, nullptr);
    TlvFilesRecord record;
    record.WaterMarks.push_back(TextMark(c.left, c.top, 1 << 30, 1 << 30, true));
    TFrame frame;
    hook.Apply(record, frame, 0);
    const int covered = (kWidth - std::max(0, c.left)) * (kHeight - std::max(0, c.top));
    EXPECT_EQ(ChangedPixels(frame, TFrame()), c.drawn ? covered : 0) << c.left << "," << c.top;
  }
}

TEST_F(JobFrameHookTest, ATransparentBoxDrawsOnlyTheGlyphs) {
  TJobFrameHook hook(nullptr, nullptr);
  TlvFilesRecord record;
  record.WaterMarks.push_back(TextMark(6, 6, 80, 30, false));
  TFrame frame;
  hook.Apply(record, frame, 0);
  const int changed = ChangedPixels(frame, TFrame());
  // Glyph pixels changed, the gaps between them kept the frame.
  EXPECT_GT(changed, 40);
  EXPECT_LT(changed, 80 * 30 * 2 / 3);
}

// Writes a picture: a red square with a transparent hole in the middle.
std::string WriteHolePng(const std::string& folder) {
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(QColor(255, 0, 0, 255));
  for (int y = 5; y < 15; ++y)
    for (int x = 5; x < 15; ++x) image.setPixelColor(x, y, QColor(0, 255, 0, 0));
  image.setPixelColor(0, 0, QColor(0, 0, 255, 128));  // one half-transparent pixel
  const std::string path = folder + "/hole.png";
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
  return path;
}

TEST_F(JobFrameHookTest, APictureWithAlphaKeepsTheFrameInItsTransparentPartsAndBlendsTheRest) {
  const std::string path = WriteHolePng(folder_);
  for (const int opacity : {255, 128}) {
    TJobFrameHook hook = MakeHook();
    TlvFilesRecord record;
    record.WaterMarks.push_back(PictureMark(path, 30, 20, opacity));
    TFrame frame;
    hook.Apply(record, frame, 0);
    const TFrame original;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        const uint8_t* f = original.ScanLine(20 + y) + (30 + x) * 3;
        const uint8_t* got = frame.ScanLine(20 + y) + (30 + x) * 3;
        const bool hole = x >= 5 && x < 15 && y >= 5 && y < 15;
        const bool half = x == 0 && y == 0;
        const int op = half ? opacity * 128 / 255 : hole ? 0 : opacity;
        const uint8_t blue = half ? 255 : 0, red = half ? 0 : 255;
        const uint8_t expected[3] = {static_cast<uint8_t>(((256 - op) * f[0] + op * blue) >> 8),
                                     static_cast<uint8_t>(((256 - op) * f[1]) >> 8),
                                     static_cast<uint8_t>(((256 - op) * f[2] + op * red) >> 8)};
        ASSERT_TRUE(std::equal(got, got + 3, expected)) << x << "," << y << " opacity " << opacity;
      }
    EXPECT_EQ(ChangedPixels(frame, original), 20 * 20 - 10 * 10);
    EXPECT_TRUE(warnings_.empty());
  }
}

// Pictures without alpha in the formats Qt reads losslessly blend exactly like BlendBitmap of
// their pixels, at their own size, clipped at the frame's edges.
TEST_F(JobFrameHookTest, OpaquePicturesOfAnyReadableFormatBlendLikeTheirPixels) {
  QImage image(24, 18, QImage::Format_RGB888);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 24; ++x) image.setPixelColor(x, y, QColor(x * 10, 255 - y * 12, (x * y) & 0xFF));
  TBitmap pixels(24, 18);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 24; ++x) {
      const QColor c = image.pixelColor(x, y);
      uint8_t* p = pixels.ScanLine(y) + x * 3;
      p[0] = static_cast<uint8_t>(c.blue());
      p[1] = static_cast<uint8_t>(c.green());
      p[2] = static_cast<uint8_t>(c.red());
    }
  for (const char* format : {"bmp", "png", "ppm", "tiff"}) {
    const std::string path = folder_ + "/picture." + format;
    if (!image.save(QString::fromStdString(path), format)) {
      ASSERT_NE(std::string(format), "bmp") << "Qt cannot write a BMP";
      continue;  // a format plug-in this Qt lacks
    }
    for (const auto& [x, y] : {std::pair{5, 7}, std::pair{-6, -4}, std::pair{kWidth - 10, kHeight - 5}}) {
      TJobFrameHook hook = MakeHook();
      TlvFilesRecord record;
      record.WaterMarks.push_back(PictureMark(path, x, y, 200));
      TFrame frame;
      hook.Apply(record, frame, 0);
      TFrame expected;
      BlendBitmap(expected, pixels, x, y, 200);
      EXPECT_TRUE(SamePixels(frame, expected)) << format << " at " << x << "," << y;
    }
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(JobFrameHookTest, APictureTakesTheSizeItWasGivenInTheEditor) {
  QImage image(24, 18, QImage::Format_RGB888);
  image.fill(QColor(250, 10, 10));
  const std::string path = folder_ + "/logo.png";
  ASSERT_TRUE(image.save(QString::fromStdString(path), "png"));
  struct TCase {
    int Width, Height;  // as placed; 0 x 0: never placed (the picture's own size)
    int ExpectedChanged;
  };
  const TCase cases[] = {{0, 0, 24 * 18}, {24, 18, 24 * 18}, {48, 36, 48 * 36}, {12, 30, 12 * 30}};
  for (const TCase& c : cases) {
    TJobFrameHook hook = MakeHook();
    TlvFilesRecord record;
    record.WaterMarks.push_back(PictureMark(path, 10, 10, 255));
    record.WaterMarks.back()->ImageWidth = c.Width;
    record.WaterMarks.back()->ImageHeight = c.Height;
    TFrame frame, untouched;
    hook.Apply(record, frame, 0);
    EXPECT_EQ(ChangedPixels(frame, untouched), c.ExpectedChanged) << c.Width << "x" << c.Height;
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(JobFrameHookTest, AMissingOrUnreadablePictureLeavesTheFrameAndWarnsOncePerRun) {
  const std::string garbage = folder_ + "/garbage.png";
  {
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture at all", f);
    std::fclose(f);
  }
  for (const std::string& path : {folder_ + "/missing.png", garbage}) {
    warnings_.clear();
    TJobFrameHook hook = MakeHook();
    TlvFilesRecord record;
    record.Brightness = 256;
    record.Saturation = 256;
    record.WaterMarks.push_back(PictureMark(path, 0, 0));
    for (int run = 0; run < 2; ++run) {
      hook.BeginRun();
      for (int i = 0; i < 30; ++i) {
        TFrame frame;
        hook.Apply(record, frame, i * 100000);
        ASSERT_TRUE(SamePixels(frame, TFrame())) << path;
      }
    }
    ASSERT_EQ(warnings_.size(), 2u) << path;
    EXPECT_NE(warnings_[0].find(path), std::string::npos) << warnings_[0];
  }
}

// Sets a file's modification time (seconds and nanoseconds).
void SetModified(const std::string& path, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(JobFrameHookTest, APictureIsReadOncePerRunAndAgainWhenTheFileChangesOrARunBegins) {
  const std::string path = folder_ + "/mark.bmp";  // uncompressed: same size whatever the colour
  const auto write = [&](const QColor& colour, int size) {
    QImage image(size, size, QImage::Format_RGB888);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
    SetModified(path, timespec{1700000000, 0});
  };
  const auto colourAt = [&](TJobFrameHook& hook, const TlvFilesRecord& record) {
    TBitmap frame(kWidth, kHeight);
    hook.Apply(record, frame, 0);
    const uint8_t* p = frame.ScanLine(1);
    return QColor(p[5], p[4], p[3]);
  };
  TJobFrameHook hook = MakeHook();
  TlvFilesRecord record;
  record.WaterMarks.push_back(PictureMark(path, 0, 0));
  write(QColor(255, 0, 0), 8);
  hook.BeginRun();
  EXPECT_EQ(colourAt(hook, record), QColor(254, 0, 0));
  // Same size, same time: the file read at the start of the run is kept.
  write(QColor(0, 0, 255), 8);
  EXPECT_EQ(colourAt(hook, record), QColor(254, 0, 0));
  // The next run reads it again.
  hook.BeginRun();
  EXPECT_EQ(colourAt(hook, record), QColor(0, 0, 254));
  // Within a run, a file whose size or time changed is read again.
  write(QColor(0, 255, 0), 9);
  EXPECT_EQ(colourAt(hook, record), QColor(0, 254, 0));
  EXPECT_TRUE(warnings_.empty());
}

// The warning function may use the hook again: no lock of the hook is held while it runs.
TEST_F(JobFrameHookTest, TheWarningFunctionRunsWithoutTheHooksLock) {
  std::unique_ptr<TJobFrameHook> hook;
  TlvFilesRecord record;
  record.WaterMarks.push_back(PictureMark(folder_ + "/nowhere.png", 0, 0));
  int warnings = 0;
  hook = std::make_unique<TJobFrameHook>(nullptr, [&](const std::string&) {
    ++warnings;
    TFrame other;
    hook->Apply(record, other, 0);
    throw std::runtime_error("a handler that fails");
  });
  TFrame frame;
  hook->Apply(record, frame, 0);
  EXPECT_EQ(warnings, 1);
}

TEST_F(JobFrameHookTest, HandleFindsTheTasksRecordAndLeavesOtherTasksAlone) {
  TlvFilesRecord record;
  record.Brightness = 400;
  TJobFrameHook hook([&](int task) { return task == 2 ? &record : nullptr; }, nullptr);
  for (const int task : {0, 2}) {
    TFrame frame;
    THookInfo info;
    info.TaskIndex = task;
    info.Bitmap = &frame;
    hook.Handle(&info);
    EXPECT_EQ(SamePixels(frame, TFrame()), task != 2) << task;
    EXPECT_TRUE(info.Update);
    EXPECT_FALSE(info.StopHook);
  }
  hook.Handle(nullptr);
}

// The slider defaults of the crop editor run the effects and leave the picture as it was.
TEST_F(JobFrameHookTest, EffectsAtTheSliderDefaultsLeaveThePictureUnchanged) {
  TJobFrameHook hook(nullptr, nullptr);
  TlvFilesRecord record;
  record.Brightness = 256;
  record.Saturation = 256;
  TFrame frame;
  hook.Apply(record, frame, 0);
  EXPECT_TRUE(SamePixels(frame, TFrame()));
}

// Several tasks at once share the hook's caches: every frame gets the same result.
TEST_F(JobFrameHookTest, FramesOfSeveralThreadsAtOnceGetTheSameMarks) {
  const std::string path = WriteHolePng(folder_);
  TJobFrameHook hook = MakeHook();
  TlvFilesRecord record;
  record.Contrast = 20;
  record.WaterMarks.push_back(TextMark(3, 3, 70, 22, false, 200));
  record.WaterMarks.push_back(PictureMark(path, 40, 30, 180));
  TFrame expected;
  {
    TJobFrameHook alone(nullptr, nullptr);
    alone.Apply(record, expected, 0);
  }
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        TFrame frame;
        hook.Apply(record, frame, 0);
        if (!SamePixels(frame, expected)) ++differing;
        if (i == 10) hook.BeginRun();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(differing.load(), 0);
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

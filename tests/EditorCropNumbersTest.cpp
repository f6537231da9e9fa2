// The crop editor's numbers: the four boxes in source pixels and the rectangle following each
// other, the aspect lock, "Detect black bars" on a letterboxed clip (checked against the ffmpeg
// tool's cropdetect), the output preview of a paused player, and the effect sliders in per cent
// around neutral. Runs on the offscreen platform with SDL's dummy audio driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <array>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CropEditor.h"
#include "CropRules.h"
#include "ErrorHandler.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "MainThreadPump.h"
#include "PreviewSlider.h"
#include "QtTestSupport.h"
#include "RectTracker.h"
#include "TestSupport.h"

using namespace tarvex;

namespace tarvex::crop {
void PrintTo(const TMargins& m, std::ostream* os) {
  *os << "up " << m.Up << " left " << m.Left << " right " << m.Right << " down " << m.Down;
}
}  // namespace tarvex::crop

namespace {

constexpr std::chrono::milliseconds kGenerous{30000};

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

// 640x480 with bands of 60 lines above and below a moving 640x360 picture, with sound.
const std::string& Letterboxed() {
  static const std::string file = test::MakeMediaFile(
      "-f lavfi -i \"testsrc2=size=640x360:rate=25,pad=640:480:0:60\" -f lavfi -i sine=frequency=440 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -t 6",
      test::TempDir() + "/letterboxed clip.mp4");
  return file;
}

// What `ffmpeg -vf cropdetect=round=2` reports last for the file, as margins.
crop::TMargins ToolCropDetect(const std::string& file, int width, int height) {
  std::string out;
  EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -hide_banner -i '" + file + "' -an -vf cropdetect=round=2 -f null - 2>&1",
                             &out),
            0);
  const std::regex re("crop=(\\d+):(\\d+):(\\d+):(\\d+)");
  std::smatch m;
  std::string last;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) last = it->str();
  if (!std::regex_search(last, m, re)) return {-1, -1, -1, -1};
  const int w = std::stoi(m[1]), h = std::stoi(m[2]), x = std::stoi(m[3]), y = std::stoi(m[4]);
  return {y, x, width - x - w, height - y - h};
}

class CropNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    editor_ = std::make_unique<TfrmCrop>(TIniStore(dataDir_ + "/tarvexconverter.ini"));
  }
  void TearDown() override {
    if (editor_ && editor_->isVisible()) editor_->btnCancelClick();
    editor_.reset();
  }
  void Show(TlvFilesRecord& record) {
    TEditorTarget target;
    target.Record = &record;
    editor_->ShowWithoutWaiting(target);
    ASSERT_TRUE(editor_->isVisible());
  }
  // A frame has been hooked and drawn into both previews.
  void WaitForPicture() {
    ASSERT_TRUE(RunLoopUntil([this] { return editor_->HasFrame() && !editor_->OutputFrameSize().isEmpty(); }));
  }
  std::string dataDir_;
  TlvFilesRecord record_;
  std::unique_ptr<TfrmCrop> editor_;
};

TEST_F(CropNumbersTest, BoxesAndRectangleFollowEachOther) {
  record_.SourceFile = Letterboxed();
  Show(record_);
  const crop::TRect pic = editor_->PictureRect();
  // 640x480 in 420x303: 404 x 303 at 8 columns from the left.
  ASSERT_EQ(pic.Width, 404);
  ASSERT_EQ(pic.Height, 303);
  // Typed numbers move the rectangle: 60 source lines are 37.875 preview lines.
  editor_->spedUp->setValue(60);
  editor_->spedDown->setValue(60);
  EXPECT_EQ(editor_->TrackerRect(), (crop::TRect{pic.Left, pic.Top + 38, 404, 303 - 76}));
  EXPECT_EQ(editor_->RectTracker->geometry(), QRect(pic.Left, pic.Top + 38, 404, 303 - 76));
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{60, 0, 0, 60}));
  // Arrows step by 2.
  editor_->spedLeft->stepBy(3);
  EXPECT_EQ(editor_->spedLeft->value(), 6);
  EXPECT_EQ(editor_->TrackerRect().Left, pic.Left + 4);  // 3.79
  // The rectangle's right grip dragged 50 preview columns in: the box shows source pixels
  // (79.2 made even).
  const QRect r = editor_->RectTracker->geometry();
  QTest::mousePress(editor_->RectTracker, Qt::LeftButton, {}, QPoint(r.width() - 2, r.height() / 2));
  QTest::mouseMove(editor_->RectTracker, QPoint(r.width() - 2 - 25, r.height() / 2));
  QTest::mouseMove(editor_->RectTracker, QPoint(r.width() - 2 - 50, r.height() / 2));
  QTest::mouseRelease(editor_->RectTracker, Qt::LeftButton, {}, QPoint(r.width() - 2 - 50, r.height() / 2));
  EXPECT_EQ(editor_->spedRight->value(), 78);
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{60, 6, 78, 60}));
  WaitForPicture();
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->OutputFrameSize() == QSize(640 - 84, 360); }));
  // Ok stores the boxes' numbers as the crop.
  editor_->btnOkClick();
  EXPECT_EQ(std::vector<int>({record_.CropTop, record_.CropLeft, record_.CropRight, record_.CropBottom}),
            std::vector<int>({60, 6, 78, 60}));
}

TEST_F(CropNumbersTest, AnAspectLockKeepsTheShapeAboutTheMiddle) {
  record_.SourceFile = Letterboxed();
  Show(record_);
  ASSERT_EQ(editor_->cmbAspect->count(), 5);
  EXPECT_EQ(editor_->cmbAspect->itemText(0), "Free");
  EXPECT_EQ(editor_->cmbAspect->itemText(1), "Source");
  EXPECT_EQ(editor_->cmbAspect->itemText(2), "16:9");
  EXPECT_EQ(editor_->cmbAspect->itemText(3), "4:3");
  EXPECT_EQ(editor_->cmbAspect->itemText(4), "1:1");
  // 1:1 on the whole 640x480 picture: 480x480 in the middle.
  editor_->cmbAspect->setCurrentIndex(4);
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{0, 80, 80, 0}));
  // The top edge moves: the width follows, centred.
  editor_->spedUp->setValue(100);
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{100, 130, 130, 0}));
  // 16:9: the left edge moves, the height follows about the middle of the lines.
  editor_->cmbAspect->setCurrentIndex(2);
  const crop::TMargins wide = editor_->SourceMarginsPx();
  EXPECT_NEAR((640.0 - wide.Left - wide.Right) / (480 - wide.Up - wide.Down), 16.0 / 9, 0.02);
  editor_->spedLeft->setValue(wide.Left + 40);
  const crop::TMargins after = editor_->SourceMarginsPx();
  EXPECT_EQ(after.Left, wide.Left + 40);
  EXPECT_EQ(after.Right, wide.Right);
  EXPECT_NEAR((640.0 - after.Left - after.Right) / (480 - after.Up - after.Down), 16.0 / 9, 0.02);
  EXPECT_NEAR(after.Up + (480 - after.Up - after.Down) / 2.0, wide.Up + (480 - wide.Up - wide.Down) / 2.0, 2);
  // The rectangle shows the same crop.
  EXPECT_EQ(editor_->SavedMargins(), crop::PreviewMargins(after, 640, 480, 404, 303));
  // Free again: one edge moves alone.
  editor_->cmbAspect->setCurrentIndex(0);
  editor_->spedDown->setValue(after.Down + 20);
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{after.Up, after.Left, after.Right, after.Down + 20}));
}

TEST_F(CropNumbersTest, DetectBlackBarsFillsTheBoxesWithWhatCropdetectFinds) {
  record_.SourceFile = Letterboxed();
  Show(record_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  EXPECT_EQ(editor_->btnDetect->text(), "Detect black bars");
  editor_->btnDetect->click();
  EXPECT_TRUE(editor_->Detecting());
  EXPECT_FALSE(editor_->btnDetect->isEnabled());
  ASSERT_TRUE(RunLoopUntil([this] { return !editor_->Detecting(); }));
  EXPECT_TRUE(editor_->btnDetect->isEnabled());
  const crop::TMargins tool = ToolCropDetect(Letterboxed(), 640, 480);
  EXPECT_EQ(tool, (crop::TMargins{60, 0, 0, 60}));
  EXPECT_EQ(editor_->SourceMarginsPx(), tool);
  const std::vector<int> boxes{editor_->spedUp->value(), editor_->spedDown->value(), editor_->spedLeft->value(),
                               editor_->spedRight->value()};
  EXPECT_EQ(boxes, (std::vector<int>{60, 60, 0, 0}));
  EXPECT_EQ(editor_->lblDetect->text(), "Black bars: top 60, bottom 60, left 0, right 0 px");
  EXPECT_EQ(editor_->SavedMargins(), crop::PreviewMargins(tool, 640, 480, 404, 303));
  WaitForPicture();
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->OutputFrameSize() == QSize(640, 360); }));
  // The output preview has no black band left: its top and bottom rows are the picture's.
  const QImage output = editor_->OutputPicture();
  const crop::TRect fit = crop::FitRect(640, 360, TfrmCrop::kPreviewWidth, TfrmCrop::kPreviewHeight);
  int dark = 0;
  for (int x = 10; x < 410; x += 10) dark += QColor(output.pixel(x, fit.Top + 1)).lightness() < 20;
  EXPECT_LT(dark, 10);
  const QImage shot = editor_->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/crop-editor-detected.png")));
}

TEST_F(CropNumbersTest, ClosingTheWindowStopsADetectionAndDropsItsAnswer) {
  record_.SourceFile = Letterboxed();
  Show(record_);
  editor_->btnDetect->click();
  ASSERT_TRUE(editor_->Detecting());
  editor_->btnCancelClick();
  EXPECT_FALSE(editor_->Detecting());
  // An answer already posted is not applied to the closed window.
  QTest::qWait(300);
  EXPECT_EQ(editor_->SourceMarginsPx(), crop::TMargins{});
  EXPECT_EQ(record_.CropTop, 0);
  // Shown again, a detection runs to its end; the window then goes while another runs.
  Show(record_);
  editor_->btnDetect->click();
  ASSERT_TRUE(RunLoopUntil([this] { return !editor_->Detecting(); }));
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{60, 0, 0, 60}));
  editor_->btnDetect->click();
  editor_.reset();
}

TEST_F(CropNumbersTest, PausedTheOutputFollowsCropEffectsAndSeeksAtOnce) {
  record_.SourceFile = Letterboxed();
  Show(record_);
  WaitForPicture();
  editor_->imgbtnpauseClick();
  ASSERT_TRUE(editor_->PlayerPaused());
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->OutputFrameSize() == QSize(640, 480); }));
  // No event loop runs between the change and the look: the preview is drawn at once.
  editor_->spedUp->setValue(60);
  EXPECT_EQ(editor_->OutputFrameSize(), QSize(640, 420));
  const QImage before = editor_->OutputPicture();
  editor_->trcBrightness->setValue(-100);
  const QImage dark = editor_->OutputPicture();
  EXPECT_NE(dark, before);
  EXPECT_LT(QColor(dark.pixel(210, 150)).lightness(), 10);
  editor_->trcBrightness->setValue(0);
  EXPECT_EQ(editor_->OutputPicture(), before);
  // A seek while paused brings the picture at the new place into both previews.
  const QImage sourceBefore = editor_->SourcePicture();
  QTest::mouseClick(editor_->trcPreview, Qt::LeftButton, {}, QPoint(editor_->trcPreview->width() / 2, 8));
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->SourcePicture() != sourceBefore; }, std::chrono::seconds(10)))
      << "the paused preview did not follow the seek";
  EXPECT_TRUE(editor_->PlayerPaused());
  EXPECT_EQ(editor_->OutputFrameSize(), QSize(640, 420));
}

TEST_F(CropNumbersTest, EffectSlidersNameNeutralAndKeepTheStoredValues) {
  record_.SourceFile = Letterboxed();
  record_.Brightness = 300;  // 17.5 %: shown 18 %, which would store 301
  record_.Contrast = -20;
  record_.Saturation = 255;
  record_.Exposure = 7;
  Show(record_);
  EXPECT_EQ(editor_->lblBrightnessNeutral->text(), "0 % = unchanged");
  EXPECT_EQ(editor_->lblContrastNeutral->text(), "0 % = unchanged");
  EXPECT_EQ(editor_->lblSaturationNeutral->text(), "100 % = unchanged");
  EXPECT_EQ(editor_->lblExposureNeutral->text(), "0 % = unchanged");
  EXPECT_EQ(editor_->spedtSaturation->text(), "100 %");
  // Neutral sits in the middle of each slider.
  EXPECT_EQ(editor_->trcSaturation->value(), (editor_->trcSaturation->minimum() + editor_->trcSaturation->maximum()) / 2);
  EXPECT_EQ(editor_->trcBrightness->value(), 18);
  EXPECT_EQ(editor_->trcExposure->value(), 1);
  editor_->PageControl->setCurrentWidget(editor_->tabEffect);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  WaitForPicture();
  ASSERT_TRUE(editor_->grab().toImage().save(
      QString::fromStdString(test::ScreenshotFolder() + "/crop-editor-effect-sliders.png")));
  // Only the slider that is moved changes its stored value.
  editor_->trcSaturation->setValue(150);
  editor_->btnOkClick();
  EXPECT_EQ(std::vector<int>({record_.Brightness, record_.Contrast, record_.Saturation, record_.Exposure}),
            std::vector<int>({300, -20, 384, 7}));
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

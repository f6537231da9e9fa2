// The turn and mirror buttons of the crop editor: the previews show the picture turned as the
// job will turn it, a change of turn clears the crop, and Ok writes the state into the record.
// A clip with a red square in its top-left corner and a green one in its top-right corner shows
// where the picture went. Runs on the offscreen platform with SDL's dummy audio driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "CropEditor.h"
#include "CropRules.h"
#include "ErrorHandler.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "MainThreadPump.h"
#include "OrientationControls.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

constexpr std::chrono::milliseconds kGenerous{30000};

const std::string& CornersClip() {
  static const std::string clip = test::MakeMediaFile(
      "-f lavfi -i 'color=c=gray:size=320x240:rate=25,drawbox=x=0:y=0:w=80:h=80:color=red:t=fill,"
      "drawbox=x=240:y=0:w=80:h=80:color=lime:t=fill' -f lavfi -i sine=frequency=440 -c:v libx264 "
      "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -t 4",
      test::TempDir() + "/corners.mp4");
  return clip;
}

class OrientationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    editor_ = std::make_unique<TfrmCrop>(TIniStore(dataDir_ + "/tarvexconverter.ini"));
    record_.SourceFile = CornersClip();
  }

  void TearDown() override {
    if (editor_ && editor_->isVisible()) editor_->btnCancelClick();
    editor_.reset();
  }

  void Show() {
    TEditorTarget target;
    target.Record = &record_;
    editor_->ShowWithoutWaiting(target);
    ASSERT_TRUE(editor_->isVisible());
  }

  // The previews have been drawn again from a frame with the current state.
  void WaitForRefresh() {
    ASSERT_TRUE(test::RunQtLoopUntil([this] { return editor_->HasFrame(); }, kGenerous)) << "no frame was hooked";
    int refreshes = 0;
    auto connection = QObject::connect(editor_->Timer1, &QTimer::timeout, [&refreshes] { ++refreshes; });
    ASSERT_TRUE(test::RunQtLoopUntil([&refreshes] { return refreshes >= 2; }, kGenerous));
    QObject::disconnect(connection);
  }

  // What the source preview shows 12 pixels inside each corner of the picture, clockwise from
  // the top left: 'R' red, 'G' green, '-' grey.
  std::string ShownCorners() {
    const QImage canvas = editor_->SourcePicture();
    const crop::TRect pic = editor_->PictureRect();
    const int left = pic.Left - editor_->imgPreview->x(), top = pic.Top - editor_->imgPreview->y();
    const int right = left + pic.Width - 13, bottom = top + pic.Height - 13;
    std::string corners;
    for (const QPoint p : {QPoint(left + 12, top + 12), QPoint(right, top + 12), QPoint(right, bottom),
                           QPoint(left + 12, bottom)}) {
      const QColor c(canvas.pixel(p));
      corners += c.red() > 180 && c.green() < 80 ? 'R' : c.green() > 180 && c.red() < 80 ? 'G'
                 : std::abs(c.red() - 128) < 30 && std::abs(c.green() - 128) < 30 ? '-'
                                                                                    : '?';
    }
    return corners;
  }

  std::string dataDir_;
  TlvFilesRecord record_;
  std::unique_ptr<TfrmCrop> editor_;
};

TEST_F(OrientationWindowTest, PreviewsShowTheRecordsTurn) {
  record_.Rotate = 90;
  Show();
  EXPECT_EQ(editor_->Orientation->lblState->text(), QString::fromUtf8("Rotated 90\u00B0 right"));
  EXPECT_EQ(editor_->Orientation->btnRotateLeft->text(), "Rotate left");
  EXPECT_EQ(editor_->Orientation->btnRotateRight->text(), "Rotate right");
  EXPECT_EQ(editor_->Orientation->btnMirror->text(), "Mirror");
  EXPECT_TRUE(editor_->Orientation->isEnabled());
  // The picture stands: 240 wide, 320 high, fitted to the box's height.
  const crop::TRect pic = editor_->PictureRect();
  EXPECT_EQ(pic.Height, TfrmCrop::kPreviewHeight);
  EXPECT_NEAR(pic.Width, TfrmCrop::kPreviewHeight * 3 / 4, 2);
  WaitForRefresh();
  EXPECT_EQ(ShownCorners(), "-RG-");
  EXPECT_EQ(editor_->OutputFrameSize(), QSize(240, 320));
}

TEST_F(OrientationWindowTest, ButtonsTurnThePictureClearTheCropAndOkWritesThem) {
  record_.CropTop = 20, record_.CropLeft = 30, record_.CropRight = 10, record_.CropBottom = 40;
  Show();
  WaitForRefresh();
  EXPECT_EQ(ShownCorners(), "RG--");
  ASSERT_NE(editor_->SourceMarginsPx(), crop::TMargins{});

  QTest::mouseClick(editor_->Orientation->btnRotateRight, Qt::LeftButton);
  // The margins belonged to the picture before the turn: the crop starts again.
  EXPECT_EQ(editor_->SourceMarginsPx(), crop::TMargins{});
  EXPECT_EQ(editor_->TrackerRect(), editor_->PictureRect());
  EXPECT_GT(editor_->PictureRect().Height, editor_->PictureRect().Width);
  WaitForRefresh();
  EXPECT_EQ(ShownCorners(), "-RG-");
  EXPECT_EQ(editor_->OutputFrameSize(), QSize(240, 320));

  QTest::mouseClick(editor_->Orientation->btnRotateRight, Qt::LeftButton);
  QTest::mouseClick(editor_->Orientation->btnMirror, Qt::LeftButton);
  EXPECT_EQ(editor_->Orientation->lblState->text(), QString::fromUtf8("Rotated 180\u00B0, mirrored"));
  EXPECT_GT(editor_->PictureRect().Width, editor_->PictureRect().Height);
  WaitForRefresh();
  // Upside down: the marks along the bottom edge, red still on the left.
  EXPECT_EQ(ShownCorners(), "--GR");
  const QImage shot = editor_->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/crop-editor-turned.png")));

  // Rotate left on the mirrored picture turns what is shown counter-clockwise.
  QTest::mouseClick(editor_->Orientation->btnRotateLeft, Qt::LeftButton);
  WaitForRefresh();
  EXPECT_EQ(ShownCorners(), "-GR-");
  EXPECT_EQ(editor_->Orientation->lblState->text(), QString::fromUtf8("Rotated 90\u00B0 left, mirrored"));
  editor_->btnOkClick();
  EXPECT_EQ(record_.Rotate, 270);
  EXPECT_TRUE(record_.Mirror);
  EXPECT_EQ(record_.CropTop + record_.CropLeft + record_.CropBottom + record_.CropRight, 0);
}

TEST_F(OrientationWindowTest, CancelLeavesTheRecordAlone) {
  record_.Rotate = 270;
  Show();
  EXPECT_EQ(editor_->Orientation->lblState->text(), QString::fromUtf8("Rotated 90\u00B0 left"));
  QTest::mouseClick(editor_->Orientation->btnMirror, Qt::LeftButton);
  editor_->btnCancelClick();
  EXPECT_EQ(record_.Rotate, 270);
  EXPECT_FALSE(record_.Mirror);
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

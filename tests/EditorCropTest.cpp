// The crop and effects editor: the crop rectangle widget on its own, then the window driven like
// a user would with real clips made by the ffmpeg tool (a 720x576 picture with sound, and a file
// with sound only). Runs on the offscreen platform with SDL's dummy audio driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CropEditor.h"
#include "CropRules.h"
#include "ErrorHandler.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "MainThreadPump.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "QtTestSupport.h"
#include "RectTracker.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// Upper bound for every wait on decoding, playback or seeking; a wait that runs this long fails
// the test at its assert instead of hanging the run.
constexpr std::chrono::milliseconds kGenerous{30000};

// Processes Qt events until done returns true or the timeout passes; callers assert the result, so
// a false return is read as the condition never coming true.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

// A left-button drag on a widget from one of its points to another, as mouse events.
void Drag(QWidget* widget, QPoint from, QPoint to) {
  // The press goes to the starting point, and the global position is kept so every later step can
  // be placed on the screen rather than on the widget.
  const QPoint globalFrom = widget->mapToGlobal(from);
  QMouseEvent press(QEvent::MouseButtonPress, from, globalFrom, Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(widget, &press);
  // The widget may move under the pointer: each step is given in its current coordinates.
  const QPoint globalTo = globalFrom + (to - from);
  for (int step = 1; step <= 4; ++step) {
    // Multiplying before dividing spreads the four moves at a quarter, a half, three quarters and
    // the whole of the distance, so a widget sees four trackerMoved steps before the release.
    const QPoint global = globalFrom + (globalTo - globalFrom) * step / 4;
    // Each move has no button of its own but the left button still held, as during a real drag;
    // mapFromGlobal runs at send time, after earlier moves may have shifted the widget.
    QMouseEvent move(QEvent::MouseMove, widget->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(widget, &move);
  }
  // The release is mapped the same way, so it lands at the target even though the widget now sits
  // somewhere else.
  QMouseEvent release(QEvent::MouseButtonRelease, widget->mapFromGlobal(globalTo), globalTo, Qt::LeftButton,
                      Qt::NoButton, {});
  QApplication::sendEvent(widget, &release);
}

// ---- The crop rectangle widget ----

TEST(RectTracker, GripsSitAtTheCornersAndTheMiddleOfEachSide) {
  QWidget parent;
  parent.resize(400, 300);
  TRectTracker tracker(&parent);
  tracker.SetBounds(QRect(50, 40, 100, 81));
  // Grip rectangles are in the tracker's own coordinates: the bounds start at (50, 40) but the
  // top-left grip is at (0, 0), and the right and bottom grips start 5 pixels in from the 100 by
  // 81 size, at 95 and 76.
  const QList<QRect> grips = tracker.GripRects();
  ASSERT_EQ(grips.size(), 8);
  // Middle grips start at half the side rounded up, less 3: 50 - 3 across, 41 - 3 down.
  EXPECT_EQ(grips[0], QRect(0, 38, 5, 5));   // left
  EXPECT_EQ(grips[1], QRect(47, 0, 5, 5));   // top
  EXPECT_EQ(grips[2], QRect(95, 38, 5, 5));  // right
  EXPECT_EQ(grips[3], QRect(47, 76, 5, 5));  // bottom
  EXPECT_EQ(grips[4], QRect(0, 0, 5, 5));
  EXPECT_EQ(grips[7], QRect(95, 76, 5, 5));
  struct TCase {
    QPoint at;
    TRectTracker::TGrip grip;
    Qt::CursorShape cursor;
  };
  // Each point lies inside one 5x5 grip or, for (30, 30), inside the rectangle but off every grip,
  // which means a move; (150, 30) is past the 100-pixel width, so no grip and the arrow cursor.
  const std::vector<TCase> cases = {
      {{2, 2}, TRectTracker::gTopLeft, Qt::SizeFDiagCursor},   {{97, 78}, TRectTracker::gBottomRight, Qt::SizeFDiagCursor},
      {{97, 2}, TRectTracker::gTopRight, Qt::SizeBDiagCursor}, {{2, 78}, TRectTracker::gBottomLeft, Qt::SizeBDiagCursor},
      {{49, 2}, TRectTracker::gTop, Qt::SizeVerCursor},        {{49, 79}, TRectTracker::gBottom, Qt::SizeVerCursor},
      {{1, 40}, TRectTracker::gLeft, Qt::SizeHorCursor},       {{98, 40}, TRectTracker::gRight, Qt::SizeHorCursor},
      {{30, 30}, TRectTracker::gMove, Qt::SizeAllCursor},      {{150, 30}, TRectTracker::gNone, Qt::ArrowCursor},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(tracker.GripAt(c.at), c.grip) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(TRectTracker::CursorFor(tracker.GripAt(c.at)), c.cursor) << c.at.x() << "," << c.at.y();
  }
}

// Dragged is checked as a pure function of start, grip and delta. Edge grips ignore the other
// axis, so the 99 sideways is dropped. A side never shrinks below 10: the right edge pulled back
// 200 stops at width 10, and a left edge pushed past the right stops at 150 - 10 = 140. A side
// already at 10 or less can grow but not shrink.
TEST(RectTracker, DragsMoveOneOrTwoEdgesOrTheWholeRectangleAndKeepTenPixels) {
  using T = TRectTracker;
  const QRect start(50, 40, 100, 80);
  struct TCase {
    const char* what;
    QRect start;
    T::TGrip grip;
    QPoint delta;
    QRect expected;
  };
  const std::vector<TCase> cases = {
      {"move", start, T::gMove, {7, -5}, QRect(57, 35, 100, 80)},
      {"right edge", start, T::gRight, {20, 99}, QRect(50, 40, 120, 80)},
      {"left edge", start, T::gLeft, {-10, 99}, QRect(40, 40, 110, 80)},
      {"top edge", start, T::gTop, {99, 15}, QRect(50, 55, 100, 65)},
      {"bottom-right corner", start, T::gBottomRight, {5, 6}, QRect(50, 40, 105, 86)},
      {"top-left corner", start, T::gTopLeft, {-5, -6}, QRect(45, 34, 105, 86)},
      {"shrunk to the smallest", start, T::gRight, {-200, 0}, QRect(50, 40, 10, 80)},
      {"left edge past the right", start, T::gLeft, {300, 0}, QRect(140, 40, 10, 80)},
      {"a 10-pixel side is not shrunk", QRect(50, 40, 10, 80), T::gTop, {0, 0}, QRect(50, 40, 10, 80)},
      {"a 10-pixel side stays", QRect(50, 40, 10, 80), T::gRight, {-3, 0}, QRect(50, 40, 10, 80)},
      {"a 10-pixel side grows", QRect(50, 40, 10, 80), T::gRight, {3, 0}, QRect(50, 40, 13, 80)},
      {"a smaller side is not shrunk", QRect(50, 40, 8, 80), T::gLeft, {2, 0}, QRect(50, 40, 8, 80)},
  };
  // The case name goes into the failure message, so a failing row can be told apart.
  for (const TCase& c : cases) EXPECT_EQ(T::Dragged(c.start, c.grip, c.delta), c.expected) << c.what;
}

// The tracker is given a parent so it has somewhere to move; the bounds are in the parent's
// coordinates.
TEST(RectTracker, TheMouseDragsTheRectangleAndReportsIt) {
  QWidget parent;
  parent.resize(400, 300);
  TRectTracker tracker(&parent);
  tracker.SetBounds(QRect(50, 40, 100, 80));
  std::vector<std::string> calls;
  QObject::connect(&tracker, &TRectTracker::trackerPressed, [&](bool moving) {
    calls.push_back(moving ? "down:move" : "down:size");
  });
  QObject::connect(&tracker, &TRectTracker::trackerMoved, [&] { calls.push_back("move"); });
  QObject::connect(&tracker, &TRectTracker::trackerReleased, [&] { calls.push_back("up"); });
  // (30, 30) is inside but on no grip, so the whole rectangle moves by (20, 10). The six calls are
  // one press, the four moves made by Drag and one release.
  Drag(&tracker, QPoint(30, 30), QPoint(50, 40));
  EXPECT_EQ(tracker.Bounds(), QRect(70, 50, 100, 80));
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls.front(), "down:move");
  EXPECT_EQ(calls.back(), "up");
  calls.clear();
  // The bottom-right grip resizes.
  Drag(&tracker, QPoint(97, 77), QPoint(117, 57));
  EXPECT_EQ(tracker.Bounds(), QRect(70, 50, 120, 60));
  EXPECT_EQ(calls.front(), "down:size");
}

TEST(RectTracker, DrawsADottedFrameInsideAndBlackGrips) {
  QWidget parent;
  parent.resize(200, 200);
  parent.setStyleSheet("background: white");
  parent.setAutoFillBackground(true);
  TRectTracker tracker(&parent);
  tracker.SetBounds(QRect(20, 20, 100, 80));
  // Grabbing the parent paints the tracker over the white background, so pixels can be read in
  // parent coordinates.
  const QImage image = parent.grab().toImage();
  // Grips: black 5x5 at the corners and the middles.
  for (const QPoint p : {QPoint(20, 20), QPoint(24, 24), QPoint(115, 95), QPoint(119, 99), QPoint(67, 20), QPoint(71, 24)})
    EXPECT_EQ(QColor(image.pixel(p)), QColor(Qt::black)) << p.x() << "," << p.y();
  // The frame two pixels inside the bounds is dotted: some of it is black, some is not.
  int black = 0;
  int other = 0;
  // Row 22 is two pixels below the top edge; x 30..59 runs between the corner grip and the middle
  // grip, so only the frame is sampled.
  for (int x = 30; x < 60; ++x) (QColor(image.pixel(x, 22)) == QColor(Qt::black) ? black : other)++;
  EXPECT_GT(black, 5);
  EXPECT_GT(other, 5);
  // The inside shows what lies under the rectangle.
  EXPECT_EQ(QColor(image.pixel(70, 60)), QColor(Qt::white));
  // Row 21, between the edge and the frame, stays white: nothing is drawn there at x = 30.
  EXPECT_EQ(QColor(image.pixel(30, 21)), QColor(Qt::white));
}

// ---- The window with real files ----

struct TMedia {
  // Paths of the generated clips, shared by all window tests.
  std::string pal, audioOnly;
};

const TMedia& Media() {
  // The function-local static builds both files once per process, on first use, so the encoding
  // cost is paid once; the space in "pal clip.mp4" means the editor is given a path with a space
  // in it.
  static const TMedia media = [] {
    const std::string folder = test::TempDir();
    TMedia m;
    // 4 seconds of 720x576 test pattern at 25 frames a second with a keyframe every 25 frames and
    // a 440 Hz tone; -shortest stops the streams together.
    m.pal = test::MakeMediaFile("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440 -c:v libx264 "
                 "-preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -t 4",
                 folder + "/pal clip.mp4");
    m.audioOnly = test::MakeMediaFile("-f lavfi -i sine=frequency=440 -c:a aac -t 3", folder + "/tone.m4a");
    return m;
  }();
  return media;
}

// A record's effect values: brightness, contrast, saturation, exposure.
std::vector<int> Effects(const TlvFilesRecord& r) { return {r.Brightness, r.Contrast, r.Saturation, r.Exposure}; }
// A record's margins: as entered (up, left, right, down), then as cut.
std::vector<int> Margins(const TlvFilesRecord& r) {
  // The order puts the Edit fields first and the Crop fields after, in up, left, right, down
  // order, so one comparison checks both sets.
  return {r.EditUp, r.EditLeft, r.EditRight, r.EditDown, r.CropTop, r.CropLeft, r.CropRight, r.CropBottom};
}

// Each test gets a fresh temporary data folder and an editor made from a settings file inside it,
// so volume and mute settings do not leak between tests.
class CropWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The media libraries must load before any editor is built; the assert stops the test here
    // otherwise.
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    editor_ = std::make_unique<TfrmCrop>(Settings());
  }

  void TearDown() override {
    // A test that leaves the window open has it cancelled before destruction, so no record is
    // written during teardown.
    if (editor_ && editor_->isVisible()) editor_->btnCancelClick();
    editor_.reset();
  }

  // Every call makes a new store over the same file, so values written through one call are read
  // back through another.
  TIniStore Settings() { return TIniStore(dataDir_ + "/tarvexconverter.ini"); }

  // Records live behind unique_ptr, so a reference returned here stays valid when the vector grows
  // and moves its pointers.
  TlvFilesRecord& AddRecord(const std::string& file) {
    records_.push_back(std::make_unique<TlvFilesRecord>());
    records_.back()->SourceFile = file;
    return *records_.back();
  }

  // RecordChanged only counts calls into changes_; tests read that count to tell whether Ok wrote
  // to the record.
  void Show(TlvFilesRecord& record) {
    TEditorTarget target;
    target.Record = &record;
    target.RecordChanged = [this] { ++changes_; };
    // ShowWithoutWaiting returns with the window still open, so the test can keep driving it.
    editor_->ShowWithoutWaiting(target);
    ASSERT_TRUE(editor_->isVisible());
  }

  // The output preview has been drawn from a frame with the current values.
  void WaitForRefresh() {
    // A decoded frame must exist first; without one, Timer1 ticks draw nothing.
    ASSERT_TRUE(RunLoopUntil([this] { return editor_->HasFrame(); })) << "no frame was hooked";
    refreshes_ = 0;
    // Counting starts only after this connection, so both counted ticks come after the caller's
    // last change.
    auto connection = QObject::connect(editor_->Timer1, &QTimer::timeout, [this] { ++refreshes_; });
    ASSERT_TRUE(RunLoopUntil([this] { return refreshes_ >= 2; }));
    // Disconnecting keeps lambdas from piling up on the timer across repeated calls, and stops
    // later ticks from changing refreshes_.
    QObject::disconnect(connection);
  }

  // How many of a grid of points of the output picture's middle are grey (red = green = blue),
  // and how many were looked at.
  std::pair<int, int> GreyPoints() {
    // On the 420x303 output the grid is x = 60..340 and y = 40..260 in steps of 20: 15 by 12, 180
    // points. The 60-column margin keeps it off the 21 background columns at each side of a full
    // 720x576 picture.
    const QImage image = editor_->OutputPicture();
    int grey = 0;
    int all = 0;
    for (int y = 40; y < image.height() - 40; y += 20)
      for (int x = 60; x < image.width() - 60; x += 20) {
        const QColor c(image.pixel(x, y));
        ++all;
        if (c.red() == c.green() && c.green() == c.blue()) ++grey;
      }
    return {grey, all};
  }

  std::string dataDir_;
  std::vector<std::unique_ptr<TlvFilesRecord>> records_;
  std::unique_ptr<TfrmCrop> editor_;
  // Number of RecordChanged calls since the window was shown.
  int changes_ = 0;
  // Timer1 ticks seen by the current WaitForRefresh.
  int refreshes_ = 0;
};

// Checked on a window that has shown no record yet.
TEST_F(CropWindowTest, WindowShapeAndControls) {
  EXPECT_EQ(editor_->windowTitle(), "Crop");
  EXPECT_TRUE(editor_->isModal());
  EXPECT_EQ(editor_->imgPreview->size(), QSize(420, 303));
  EXPECT_EQ(editor_->imgOutput->size(), QSize(420, 303));
  EXPECT_LE(editor_->imgPreview->geometry().right(), editor_->imgOutput->x());
  ASSERT_EQ(editor_->PageControl->count(), 2);
  EXPECT_EQ(editor_->PageControl->tabText(0), "Crop");
  EXPECT_EQ(editor_->PageControl->tabText(1), "Effect");
  EXPECT_TRUE(editor_->PageControl->isTabEnabled(0));
  EXPECT_EQ(editor_->PageControl->currentWidget(), editor_->tabCrop);
  EXPECT_EQ(editor_->btnCropReset->text(), "Reset");
  EXPECT_EQ(editor_->btnEffectReset->text(), "Reset");
  EXPECT_TRUE(editor_->cmbZoom->isHidden());
  EXPECT_TRUE(editor_->chkProcessText->isHidden());
  EXPECT_TRUE(editor_->chkProcessImage->isHidden());
  EXPECT_EQ(editor_->chkProcessText->text(), "Process  Added Text");
  // Effect ranges in per cent and the fresh window's positions (neutral), slider and box alike.
  struct TEffect {
    QSlider* slider;
    QSpinBox* box;
    int minimum, maximum, initial;
  };
  // Each slider is moved to 7 above its minimum and its box to 3 below its maximum, proving the
  // link works in both directions.
  for (const TEffect& e : std::vector<TEffect>{{editor_->trcContrast, editor_->spedtContrast, -100, 100, 0},
                                              {editor_->trcBrightness, editor_->spedtBrightness, -100, 100, 0},
                                              {editor_->trcSaturation, editor_->spedtSaturation, 0, 200, 100},
                                              {editor_->trcExposure, editor_->spedtExposure, -100, 100, 0}}) {
    EXPECT_EQ(e.slider->minimum(), e.minimum);
    EXPECT_EQ(e.slider->maximum(), e.maximum);
    EXPECT_EQ(e.slider->value(), e.initial);
    EXPECT_EQ(e.box->value(), e.initial);
    // The slider and its box mirror each other.
    e.slider->setValue(e.minimum + 7);
    EXPECT_EQ(e.box->value(), e.minimum + 7);
    e.box->setValue(e.maximum - 3);
    EXPECT_EQ(e.slider->value(), e.maximum - 3);
  }
  // The volume slider goes up to 128, the range that settings outside it are corrected into.
  EXPECT_EQ(editor_->trcVolume->maximum(), 128);
  EXPECT_EQ(editor_->imgbtnPlay->text(), "Play");
  EXPECT_EQ(editor_->imgbtnpause->text(), "Pause");
  EXPECT_EQ(editor_->imgbtnStop->text(), "Stop");
  EXPECT_EQ(editor_->btnDefault->text(), "&Default");
  EXPECT_EQ(editor_->btnOk->text(), "Ok");
  EXPECT_EQ(editor_->btnCancel->text(), "Cancel");
}

// The 720x576 source fits 420x303 by height: 303 x 720 / 576 = 378.75, kept as 378, leaving (420 -
// 378) / 2 = 21 columns each side.
TEST_F(CropWindowTest, ShowingFitsThePictureAndPlacesTheRectangleFromTheRecord) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  record.CropTop = 18;
  record.CropLeft = 38;
  record.CropRight = 56;
  record.CropBottom = 76;
  record.Brightness = 300;
  record.Contrast = -20;
  record.Saturation = 100;
  record.Exposure = 50;
  record.ProcessText = true;
  Show(record);
  EXPECT_EQ(editor_->SourceWidth(), 720);
  EXPECT_EQ(editor_->SourceHeight(), 576);
  // 21 free columns on each side of the 378x303 picture, in window coordinates.
  const QPoint origin = editor_->imgPreview->pos();
  EXPECT_EQ(editor_->PictureRect(), (crop::TRect{origin.x() + 21, origin.y(), 378, 303}));
  // The source margins scaled into the picture: 9.47 -> 9, 19.95 -> 20, 29.4 -> 29, 39.98 -> 40.
  const crop::TRect expected{origin.x() + 21 + 20, origin.y() + 9, 378 - 49, 303 - 49};
  EXPECT_EQ(editor_->TrackerRect(), expected);
  // The tracker widget's geometry matches TrackerRect, so both are in window coordinates.
  EXPECT_EQ(editor_->RectTracker->geometry(), QRect(expected.Left, expected.Top, expected.Width, expected.Height));
  EXPECT_TRUE(editor_->RectTracker->isVisible());
  // The boxes show the record's crop in source pixels.
  EXPECT_EQ(editor_->spedUp->value(), 18);
  EXPECT_EQ(editor_->spedLeft->value(), 38);
  EXPECT_EQ(editor_->spedRight->value(), 56);
  EXPECT_EQ(editor_->spedDown->value(), 76);
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{18, 38, 56, 76}));
  // The sliders in per cent; the stored values are kept as they are.
  EXPECT_EQ(editor_->trcBrightness->value(), 18);
  EXPECT_EQ(editor_->trcContrast->value(), -20);
  EXPECT_EQ(editor_->trcSaturation->value(), 39);
  EXPECT_EQ(editor_->trcExposure->value(), 10);
  EXPECT_EQ(editor_->StoredEffects(), (std::array<int, 4>{300, -20, 100, 50}));
  EXPECT_TRUE(editor_->chkProcessText->isChecked());
  EXPECT_FALSE(editor_->chkProcessImage->isChecked());
  EXPECT_EQ(editor_->cmbZoom->currentIndex(), 1);  // a new record's "lbox"
  // Playing: only Play is off.
  EXPECT_FALSE(editor_->imgbtnPlay->isEnabled());
  EXPECT_TRUE(editor_->imgbtnpause->isEnabled());
  EXPECT_FALSE(editor_->PlayerStopped());
  EXPECT_FALSE(editor_->PlayerPaused());
}

TEST_F(CropWindowTest, TheOutputPreviewShowsTheCroppedPicture) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  record.CropTop = 18;
  record.CropLeft = 38;
  record.CropRight = 56;
  record.CropBottom = 76;
  Show(record);
  // The output size is only known once a frame has been drawn with the record's crop.
  WaitForRefresh();
  // 720 - 38 - 56 by 576 - 18 - 76.
  EXPECT_EQ(editor_->OutputFrameSize(), QSize(626, 482));
  // 626x482 in 420x303 leaves 13 columns on each side in the preview colour.
  const QImage output = editor_->OutputPicture();
  ASSERT_EQ(output.size(), QSize(420, 303));
  // x = 6 and x = 413 lie inside the 13 background columns; x = 20 is already picture.
  EXPECT_EQ(QColor(output.pixel(6, 150)), TfrmCrop::kPreviewBack);
  EXPECT_EQ(QColor(output.pixel(413, 150)), TfrmCrop::kPreviewBack);
  EXPECT_NE(QColor(output.pixel(20, 150)), TfrmCrop::kPreviewBack);
  // The source preview: the whole picture with 21 columns free at the sides.
  const QImage source = editor_->SourcePicture();
  // x = 10 is inside the 21 free columns of the source preview, x = 30 inside the picture.
  EXPECT_EQ(QColor(source.pixel(10, 150)), TfrmCrop::kPreviewBack);
  EXPECT_NE(QColor(source.pixel(30, 150)), TfrmCrop::kPreviewBack);
  // What the label shows is what the editor drew.
  EXPECT_EQ(editor_->imgOutput->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            output.convertToFormat(QImage::Format_RGB32));

  // Crop Reset: the whole picture again.
  editor_->btnCropResetClick();
  // Reset clears the margins at once; the output size follows only after the next refresh.
  EXPECT_EQ(editor_->SourceMarginsPx(), crop::TMargins{});
  EXPECT_EQ(editor_->TrackerRect(), editor_->PictureRect());
  WaitForRefresh();
  EXPECT_EQ(editor_->OutputFrameSize(), QSize(720, 576));
}

TEST_F(CropWindowTest, SaturationZeroTurnsTheOutputGreyAndResetBringsTheColoursBack) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  Show(record);
  WaitForRefresh();
  const auto [greyBefore, all] = GreyPoints();
  // 180 points are sampled, so the check needs more than 100.
  ASSERT_GT(all, 100);
  EXPECT_LT(greyBefore, all / 2) << "the test picture should be coloured";
  // Moving the slider updates its box at once, before any refresh.
  editor_->trcSaturation->setValue(0);
  EXPECT_EQ(editor_->spedtSaturation->value(), 0);
  WaitForRefresh();
  EXPECT_EQ(GreyPoints().first, all);
  // The source preview is not touched by the effects.
  const QImage source = editor_->SourcePicture();
  int colouredSource = 0;
  // Row 150 from x = 40 to 370 lies inside the 21..399 columns of the source picture.
  for (int x = 40; x < 380; x += 10) {
    const QColor c(source.pixel(x, 150));
    if (c.red() != c.green() || c.green() != c.blue()) ++colouredSource;
  }
  EXPECT_GT(colouredSource, 5);

  editor_->btnEffectResetClick();
  EXPECT_EQ(editor_->trcBrightness->value(), 0);
  EXPECT_EQ(editor_->trcContrast->value(), 0);
  EXPECT_EQ(editor_->trcSaturation->value(), 100);
  EXPECT_EQ(editor_->spedtSaturation->value(), 100);
  EXPECT_EQ(editor_->trcExposure->value(), 0);
  // Reset stores the neutral values 255, 0, 255, 0 and also unchecks the added-text box.
  EXPECT_EQ(editor_->StoredEffects(), (std::array<int, 4>{255, 0, 255, 0}));
  EXPECT_FALSE(editor_->chkProcessText->isChecked());
  WaitForRefresh();
  EXPECT_LT(GreyPoints().first, all / 2);
}

TEST_F(CropWindowTest, PausedTheOutputFollowsTheEffectValues) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  Show(record);
  WaitForRefresh();
  // Pausing swaps the buttons: Play on, Pause off.
  editor_->imgbtnpauseClick();
  EXPECT_TRUE(editor_->PlayerPaused());
  EXPECT_TRUE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
  // Refreshes keep running while paused, so the held frame is redrawn with new effect values.
  WaitForRefresh();
  const QImage paused = editor_->OutputPicture();
  // A brightness of -100 % (stored 0) maps every level to 1 before the contrast: the picture
  // goes dark.
  editor_->trcBrightness->setValue(-100);
  WaitForRefresh();
  const QImage dark = editor_->OutputPicture();
  EXPECT_NE(dark, paused);
  // The picture's middle is tested; lightness under 10 of 255 is nearly black.
  EXPECT_LT(QColor(dark.pixel(210, 150)).lightness(), 10);
  editor_->imgbtnPlayClick();
  EXPECT_FALSE(editor_->PlayerPaused());
}

TEST_F(CropWindowTest, OkWithoutChangesStoresANewRecordsValuesBack) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  Show(record);
  WaitForRefresh();
  // Ok closes the window as accepted and calls RecordChanged once.
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Accepted);
  EXPECT_EQ(Effects(record), (std::vector<int>{255, 0, 255, 0}));
  EXPECT_EQ(Margins(record), std::vector<int>(8, 0));
  // A new record leaves with the combo box's default zoom.
  EXPECT_EQ(record.Zoom, "lbox");
  EXPECT_EQ(changes_, 1);
}

TEST_F(CropWindowTest, OkAfterChangesWritesTheMarginsAndEffects) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  record.Zoom = zoom::kFull;
  Show(record);
  // The full zoom is the combo box's first row.
  EXPECT_EQ(editor_->cmbZoom->currentIndex(), 0);
  // The top box (10 source lines, 5.26 preview lines), then the rectangle dragged in from the
  // right by 30 preview columns (57.14 source columns, made even).
  editor_->spedUp->setValue(10);
  // 10 source lines are 10 x 303 / 576 = 5.26 preview lines, placed as 5.
  EXPECT_EQ(editor_->TrackerRect().Top, editor_->PictureRect().Top + 5);
  // width - 3 falls inside the right middle grip and height / 2 inside its vertical span, so the
  // drag moves only the right edge, by -30.
  Drag(editor_->RectTracker, QPoint(editor_->RectTracker->width() - 3, editor_->RectTracker->height() / 2),
       QPoint(editor_->RectTracker->width() - 3 - 30, editor_->RectTracker->height() / 2));
  EXPECT_EQ(editor_->spedRight->value(), 56);
  // The 57.14 source columns are lowered to the even 56, which maps back to 56 x 378 / 720 = 29.4,
  // saved as 29 rather than the 30 dragged.
  EXPECT_EQ(editor_->SavedMargins(), (crop::TMargins{5, 0, 29, 0}));
  // Per cent: brightness 18 % is stored 301, saturation 50 % 127 (255 - 127.5, the half away from
  // neutral), exposure -16 % -41.
  editor_->trcBrightness->setValue(18);
  // The contrast box is set directly; its value is stored unchanged.
  editor_->spedtContrast->setValue(25);
  editor_->trcSaturation->setValue(50);
  editor_->trcExposure->setValue(-16);
  editor_->chkProcessImage->setChecked(true);
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  // The boxes' source pixels, as entered and as cut.
  EXPECT_EQ(Margins(record), (std::vector<int>{10, 0, 56, 0, 10, 0, 56, 0}));
  EXPECT_EQ(Effects(record), (std::vector<int>{301, 25, 127, -41}));
  EXPECT_FALSE(record.ProcessText);
  EXPECT_TRUE(record.ProcessImage);
  EXPECT_EQ(record.Zoom, "full");
  EXPECT_EQ(changes_, 1);
}

TEST_F(CropWindowTest, AZoomWithoutARowSurvivesOk) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  // Pan-and-scan has no row in the combo box, so nothing is selected, yet Ok writes the record's
  // own zoom back.
  record.Zoom = zoom::kPanScan;
  Show(record);
  EXPECT_EQ(editor_->cmbZoom->currentIndex(), -1);
  editor_->btnOkClick();
  EXPECT_EQ(record.Zoom, "pan");
}

TEST_F(CropWindowTest, DraggingTheRectangleKeepsItOnThePicture) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  // 190 source pixels are 100 preview pixels each way.
  record.CropTop = 190;
  record.CropLeft = 190;
  record.CropRight = 190;
  record.CropBottom = 190;
  Show(record);
  const crop::TRect pic = editor_->PictureRect();
  // 190 x 303 / 576 = 99.9 and 190 x 378 / 720 = 99.75 both give 100 preview pixels.
  ASSERT_EQ(editor_->SavedMargins(), (crop::TMargins{100, 100, 100, 100}));
  // Moved far past the right and bottom edges: pushed back inside at its size.
  Drag(editor_->RectTracker, QPoint(60, 50), QPoint(60 + 400, 50 + 400));
  EXPECT_EQ(editor_->TrackerRect(), (crop::TRect{pic.Right() - 178, pic.Bottom() - 103, 178, 103}));
  EXPECT_EQ(editor_->RectTracker->geometry().topLeft(), QPoint(pic.Right() - 178, pic.Bottom() - 103));
  EXPECT_EQ(editor_->spedRight->value(), 0);
  EXPECT_EQ(editor_->spedDown->value(), 0);
  // 200 preview pixels are 380.95 and 380.2 source pixels.
  EXPECT_EQ(editor_->spedLeft->value(), 380);
  EXPECT_EQ(editor_->spedUp->value(), 380);
  // The editor's updating flag is down again once the drag has ended.
  EXPECT_FALSE(editor_->TrackerUpdating());
  // The top-left grip pulled past the picture's corner stops at it.
  Drag(editor_->RectTracker, QPoint(2, 2), QPoint(2 - 500, 2 - 500));
  EXPECT_EQ(editor_->TrackerRect(), pic);
  EXPECT_EQ(editor_->SavedMargins(), crop::TMargins{});
  EXPECT_EQ(editor_->SourceMarginsPx(), crop::TMargins{});
}

TEST_F(CropWindowTest, TheBoxesKeepSixteenSourcePixelsAndEvenMargins) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  record.CropTop = 280;
  record.CropBottom = 280;  // 576 - 560: 16 lines left
  Show(record);
  // 576 - 16 = 560 and 720 - 16 = 704: one margin alone can never leave fewer than 16 source
  // pixels.
  EXPECT_EQ(editor_->spedUp->maximum(), 560);
  EXPECT_EQ(editor_->spedLeft->maximum(), 704);
  EXPECT_EQ(editor_->spedUp->singleStep(), 2);
  const crop::TRect before = editor_->TrackerRect();
  // With 280 + 280 = 560 only 16 lines remain; 282 would leave 14, so the step is refused and the
  // box stays at 280.
  editor_->spedUp->stepBy(1);
  EXPECT_EQ(editor_->spedUp->value(), 280);
  editor_->spedDown->stepBy(1);
  EXPECT_EQ(editor_->spedDown->value(), 280);
  // Neither refused step moved the rectangle.
  EXPECT_EQ(editor_->TrackerRect(), before);
  // The other way works.
  editor_->spedUp->stepBy(-1);
  EXPECT_EQ(editor_->spedUp->value(), 278);
  EXPECT_EQ(editor_->SourceMarginsPx(), (crop::TMargins{278, 0, 0, 280}));
  // A typed odd value is lowered to even.
  editor_->spedLeft->setValue(101);
  EXPECT_EQ(editor_->spedLeft->value(), 100);
  // Default puts the rectangle back over the whole picture; the effects stay.
  editor_->trcExposure->setValue(30);
  // Default touches only the crop; the exposure set just before survives.
  editor_->btnDefaultClick();
  EXPECT_EQ(editor_->TrackerRect(), editor_->PictureRect());
  EXPECT_EQ(editor_->spedUp->value(), 0);
  EXPECT_EQ(editor_->trcExposure->value(), 30);
}

TEST_F(CropWindowTest, CancelAndTheCloseBoxWriteNothing) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  record.EditUp = 10;
  record.CropTop = 18;
  Show(record);
  editor_->spedUp->setValue(40);
  editor_->trcSaturation->setValue(0);
  // Cancel closes without writing and without calling RecordChanged.
  editor_->btnCancelClick();
  EXPECT_FALSE(editor_->isVisible());
  Show(record);
  // The box shows the record's CropTop, not its EditUp of 10 and not the 40 typed before Cancel.
  EXPECT_EQ(editor_->spedUp->value(), 18);
  editor_->spedDown->setValue(40);
  // close() succeeds, and closing this way writes nothing either.
  EXPECT_TRUE(editor_->close());
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(record.EditUp, 10);
  EXPECT_EQ(record.EditDown, 0);
  EXPECT_EQ(record.CropTop, 18);
  EXPECT_EQ(record.Saturation, 255);
  // Neither way out called RecordChanged.
  EXPECT_EQ(changes_, 0);
}

TEST_F(CropWindowTest, AFileWithoutVideoDisablesTheControlsAndStoresNoCrop) {
  TlvFilesRecord& record = AddRecord(Media().audioOnly);
  record.EditUp = 5;
  record.CropTop = 8;
  record.Brightness = 300;
  record.Saturation = 100;
  record.ProcessText = true;
  Show(record);
  // Playback still runs for the sound.
  EXPECT_FALSE(editor_->PlayerStopped());
  EXPECT_FALSE(editor_->RectTracker->isVisible());
  EXPECT_FALSE(editor_->RectTracker->isEnabled());
  for (QWidget* w : std::vector<QWidget*>{editor_->spedUp, editor_->spedLeft, editor_->spedRight, editor_->spedDown,
                                          editor_->trcBrightness, editor_->trcContrast, editor_->trcSaturation,
                                          editor_->trcExposure, editor_->chkProcessText, editor_->chkProcessImage})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  // The boxes and sliders show neutral values, not the record's.
  EXPECT_EQ(editor_->spedUp->value(), 0);
  EXPECT_EQ(editor_->trcBrightness->value(), 0);
  EXPECT_EQ(editor_->trcSaturation->value(), 100);
  editor_->btnOkClick();
  EXPECT_EQ(Margins(record), std::vector<int>(8, 0));
  // Ok on a file without video writes 256, 0, 256, 0, not the 255 neutral written for a video
  // file, clears the margins and the added-text flag, and calls RecordChanged once.
  EXPECT_EQ(Effects(record), (std::vector<int>{256, 0, 256, 0}));
  EXPECT_FALSE(record.ProcessText);
  EXPECT_EQ(changes_, 1);
}

TEST_F(CropWindowTest, AFileThatCannotBeOpenedLeavesTheRecordAlone) {
  const std::string bogus = test::TempDir() + "/not media.mp4";
  // The path is single-quoted because its name contains a space.
  ASSERT_EQ(test::RunCommand("echo nothing here > '" + bogus + "'"), 0);
  TlvFilesRecord& record = AddRecord(bogus);
  record.EditUp = 12;
  record.Brightness = 300;
  Show(record);
  // The file cannot be played: Play and Pause are both off and the player stays stopped.
  EXPECT_FALSE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
  EXPECT_TRUE(editor_->PlayerStopped());
  // Ok still closes the window but leaves the record and the RecordChanged count untouched.
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(record.EditUp, 12);
  EXPECT_EQ(record.Brightness, 300);
  EXPECT_EQ(changes_, 0);
}

TEST_F(CropWindowTest, PlayerControlsVolumeAndMute) {
  // Settings are written before a new editor is built, replacing the one from SetUp, since the
  // editor reads them when it is built.
  Settings().WriteInteger("settings", "volume", 500);  // outside 0..128: 64
  Settings().WriteInteger("settings", "mute", 1);
  editor_ = std::make_unique<TfrmCrop>(Settings());
  TlvFilesRecord& record = AddRecord(Media().pal);
  Show(record);
  EXPECT_EQ(editor_->trcVolume->value(), 64);
  EXPECT_EQ(editor_->ZOZizavo.AudioVolume(), 64);
  EXPECT_TRUE(editor_->ZOZizavo.Mute());
  // The mute button keeps its state in a "tag" property, 1 for muted.
  EXPECT_EQ(editor_->imgbtnMute->property("tag").toInt(), 1);
  // The 4-second clip's length is shown as soon as playback starts.
  EXPECT_EQ(editor_->lblPTS->text(), "0:00:04");
  // The position slider counts in pixels of its own width.
  EXPECT_EQ(editor_->trcPreview->maximum(), editor_->trcPreview->width());
  // The position moves off zero once playback advances.
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->trcPreview->value() > 0; }));

  // A new volume goes to the player and to the settings file at once.
  editor_->trcVolume->setValue(100);
  EXPECT_EQ(editor_->ZOZizavo.AudioVolume(), 100);
  EXPECT_EQ(Settings().ReadInteger("settings", "volume", 0), 100);
  // The mute button acts on the press: player, settings and tag are all checked before the release
  // is sent.
  QTest::mousePress(editor_->imgbtnMute, Qt::LeftButton);
  EXPECT_FALSE(editor_->ZOZizavo.Mute());
  EXPECT_EQ(Settings().ReadInteger("settings", "mute", -1), 0);
  EXPECT_EQ(editor_->imgbtnMute->property("tag").toInt(), 0);
  QTest::mouseRelease(editor_->imgbtnMute, Qt::LeftButton);

  // Stop resets both labels to 00:00:00, a different format from the length shown while playing;
  // Play comes back on and Stop goes off.
  editor_->imgbtnStopClick();
  EXPECT_TRUE(editor_->PlayerStopped());
  EXPECT_EQ(editor_->lblTime->text(), "00:00:00");
  EXPECT_EQ(editor_->lblPTS->text(), "00:00:00");
  EXPECT_TRUE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->imgbtnStop->isEnabled());
  // Play opens the file again and frames come in.
  editor_->imgbtnPlayClick();
  EXPECT_FALSE(editor_->PlayerStopped());
  EXPECT_EQ(editor_->lblPTS->text(), "0:00:04");
  WaitForRefresh();
}

TEST_F(CropWindowTest, EndOfFileGoesBackToTheStartPaused) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  Show(record);
  WaitForRefresh();
  // Seek close to the end with the position slider.
  QTest::mouseClick(editor_->trcPreview, Qt::LeftButton, {}, QPoint(editor_->trcPreview->width() - 16, 8));
  // The dragging state is read straight after the click.
  EXPECT_TRUE(editor_->DraggingPreview());
  // Reaching the end leaves the player stopped, with Play on and Pause off.
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->PlayerStopped(); }));
  EXPECT_TRUE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
}

TEST_F(CropWindowTest, DestroyingTheWindowWhilePlayingIsClean) {
  // Each round replaces editor_, which destroys the previous window only after the new one is
  // built, then resets it while playing.
  for (int round = 0; round < 3; ++round) {
    TlvFilesRecord& record = AddRecord(Media().pal);
    editor_ = std::make_unique<TfrmCrop>(Settings());
    Show(record);
    ASSERT_TRUE(RunLoopUntil([this] { return editor_->HasFrame(); })) << "round " << round;
    // Still visible and playing: the window goes without being closed first.
    ASSERT_TRUE(editor_->isVisible());
    ASSERT_FALSE(editor_->PlayerStopped());
    editor_.reset();
  }
  // A window made afterwards plays as before.
  editor_ = std::make_unique<TfrmCrop>(Settings());
  Show(AddRecord(Media().pal));
  WaitForRefresh();
}

TEST_F(CropWindowTest, ScreenshotWithACropAndAnEffect) {
  TlvFilesRecord& record = AddRecord(Media().pal);
  record.CropTop = 56;
  record.CropLeft = 114;
  record.CropRight = 76;
  record.CropBottom = 96;
  record.Saturation = 40;
  record.Exposure = 80;
  Show(record);
  // The window must be exposed before grab returns its real painted contents.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  WaitForRefresh();
  const QImage shot = editor_->grab().toImage();
  // The rectangle's corner grip is drawn over the source preview.
  const crop::TRect tracker = editor_->TrackerRect();
  EXPECT_EQ(QColor(shot.pixel(tracker.Left + 1, tracker.Top + 1)), QColor(Qt::black));
  // The saved picture goes to the screenshot folder; a failed save fails the test.
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/crop-editor.png")));
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform and the dummy audio driver are set before the application object
  // exists, which reads them when it is built; setenv with 0 leaves values already in the
  // environment alone.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  // The pump lives for the whole run, across all tests.
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

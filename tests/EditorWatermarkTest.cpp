// The watermark editor: its rules on their own (colour rows, when a mark is shown, placing and
// resizing a box, the time range arrows), then the window driven like a user would with a clip
// and a logo made by the ffmpeg tool. Runs on the offscreen platform with SDL's dummy audio.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ErrorHandler.h"
#include "MainThreadPump.h"
#include "PreviewSlider.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "TimeRangeSlider.h"
#include "WatermarkEditor.h"
#include "WatermarkLayer.h"
#include "WatermarkRules.h"
#include "WatermarkText.h"
#include "WatermarkView.h"

using namespace tarvex;

namespace {

// Upper bound for waits on real playback and decoding; short checks pass their own shorter timeout
// instead.
constexpr std::chrono::milliseconds kGenerous{30000};

// Spins the Qt event loop until done returns true or the timeout runs out; callers assert on the
// result, so a false return means the condition was never reached in time.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

// ---- Rules without widgets ----

TEST(WatermarkRules, ColourRowsStartWithTheSixteenStandardColours) {
  // Rows are checked by index below, so the size check must come first to keep the loop inside the
  // table.
  const auto& colors = wm::NamedColors();
  ASSERT_GE(colors.size(), 16u);
  const std::vector<std::pair<std::string, uint32_t>> standard = {
      {"clBlack", 0x000000},  {"clMaroon", 0x800000},  {"clGreen", 0x008000}, {"clOlive", 0x808000},
      {"clNavy", 0x000080},   {"clPurple", 0x800080},  {"clTeal", 0x008080},  {"clGray", 0x808080},
      {"clSilver", 0xC0C0C0}, {"clRed", 0xFF0000},     {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
      {"clBlue", 0x0000FF},   {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},  {"clWhite", 0xFFFFFF}};
  for (std::size_t i = 0; i < standard.size(); ++i) {
    EXPECT_EQ(colors[i].Name, standard[i].first) << i;
    EXPECT_EQ(colors[i].Rgb, standard[i].second) << i;
  }
  // The default rows point into the same table: row 12 is clBlue for new text and row 2 is clGreen
  // for its background.
  EXPECT_EQ(colors[wm::kDefaultTextColorRow].Name, "clBlue");
  EXPECT_EQ(colors[wm::kDefaultBackColorRow].Name, "clGreen");
  // NamedColorRow is the reverse lookup from RGB to row, e.g. 0x0000FF gives 12; a colour with no
  // name gives -1 rather than a nearby row.
  EXPECT_EQ(wm::NamedColorRow(0x0000FF), 12);
  EXPECT_EQ(wm::NamedColorRow(0x123456), -1);
  // The size combo's row for new text, offset by the smallest size, must give 26, the size a
  // freshly shown window offers.
  EXPECT_EQ(wm::kMinFontSize + wm::kDefaultFontSizeRow, 26);
}

TEST(WatermarkRules, AMarkIsShownWhileTheWholeSecondOfTheFrameIsInItsRange) {
  // pts is in microseconds; shown is whether a mark of seconds 5 to 10 should be visible at that
  // time.
  struct TCase {
    int64_t pts;
    bool shown;
  };
  // ShownAt truncates pts to whole seconds and keeps the range inclusive at both ends: 4999999 is
  // second 4 (hidden), 10999999 is still second 10 (shown), and 11000000 is second 11 (hidden).
  const std::vector<TCase> cases = {{4999999, false}, {5000000, true},  {7500000, true},
                                    {10000000, true}, {10999999, true}, {11000000, false}};
  for (const TCase& c : cases) EXPECT_EQ(wm::ShownAt(5, 10, c.pts), c.shown) << c.pts;
  // A range of 0..0 still covers the whole first second, so a zero-length range is not empty.
  EXPECT_TRUE(wm::ShownAt(0, 0, 0));
  // SecondsOf truncates, never rounds: 6999999 stays 6, and a negative time is treated as second
  // 0.
  EXPECT_EQ(wm::SecondsOf(6023220), 6);
  EXPECT_EQ(wm::SecondsOf(6999999), 6);
  EXPECT_EQ(wm::SecondsOf(-1), 0);
}

TEST(WatermarkRules, BoxesAreCentredAndFollowTheirHandles) {
  // CenteredBox takes a centre and a size: half of 101 is 50.5, so 160 - 50.5 = 109.5 and 160 +
  // 50.5 = 210.5; half of 30 is 15, so 120 - 15 = 105 and 120 + 15 = 135.
  EXPECT_EQ(wm::CenteredBox(160, 120, 101, 30), (wm::TBox{109.5, 105, 210.5, 135}));
  const wm::TBox box{100, 50, 200, 90};  // centre (150, 70)
  struct TCase {
    const char* what;
    // edges is a set of he* bits, so a corner handle is two edge flags ORed together.
    int edges;
    double x, y;
    bool symmetric;
    wm::TBox expected;
  };
  using wm::heBottom, wm::heLeft, wm::heRight, wm::heTop;
  // Plain moves set only the grabbed edges to the pointer. The left edge dragged to 260 stops at
  // 199, one unit short of the right edge at 200. Symmetric moves mirror the edge about the centre
  // (150, 70): a right edge at 210 is 60 from the centre, giving 90..210. A corner at (160, 75)
  // gives half sizes 10 and 5. At (150.5, 70) the half sizes of 0.5 and 0 are raised to 2, giving
  // 148..152 and 68..72.
  const std::vector<TCase> cases = {
      {"right edge follows", heRight, 230, 0, false, {100, 50, 230, 90}},
      {"top-left corner follows", heLeft | heTop, 90, 40, false, {90, 40, 200, 90}},
      {"the left edge stops short of the right one", heLeft, 260, 0, false, {199, 50, 200, 90}},
      {"symmetric right edge: half width from the centre", heRight, 210, 0, true, {90, 50, 210, 90}},
      {"symmetric bottom edge", heBottom, 0, 100, true, {100, 40, 200, 100}},
      {"symmetric corner", heRight | heBottom, 160, 75, true, {140, 65, 160, 75}},
      {"symmetric half sizes are at least 2", heLeft | heTop, 150.5, 70, true, {148, 68, 152, 72}},
  };
  for (const TCase& c : cases) {
    // The original box is passed each time, so the cases do not build on one another.
    const wm::TBox got = wm::ResizeByHandle(box, c.edges, c.x, c.y, c.symmetric);
    EXPECT_EQ(got, c.expected) << c.what << ": " << got.Left << "," << got.Top << "," << got.Right << ","
                               << got.Bottom;
  }
}

TEST(WatermarkRules, ArrowButtonsMoveAThumbInsideTheRange) {
  using R = wm::TTimeRange;
  // MoveLower(range, step, min, max) moves the lower thumb by step: 3 + 1 gives 4, 0 - 1 stays at
  // the minimum 0, and 8 + 1 stays at 8 because the lower thumb may not pass the upper one.
  EXPECT_EQ(wm::MoveLower(R{3, 8}, 1, 0, 10), (R{4, 8}));
  EXPECT_EQ(wm::MoveLower(R{0, 8}, -1, 0, 10), (R{0, 8}));
  EXPECT_EQ(wm::MoveLower(R{8, 8}, 1, 0, 10), (R{8, 8}));  // never past the upper thumb
  // MoveUpper keeps the upper thumb between the lower thumb and the maximum: 10 + 1 stays at 10, 3
  // - 1 stays at the lower thumb 3, and 8 - 1 gives 7.
  EXPECT_EQ(wm::MoveUpper(R{3, 10}, 1, 0, 10), (R{3, 10}));
  EXPECT_EQ(wm::MoveUpper(R{3, 3}, -1, 0, 10), (R{3, 3}));
  EXPECT_EQ(wm::MoveUpper(R{3, 8}, -1, 0, 10), (R{3, 7}));
}

TEST(WatermarkLayers, TextBoxesAreDrawnLikeTheConversionDrawsThem) {
  TWmFont font;
  font.Size = 20;
  font.Color = 0x0000FF;
  // The box is sized to the text's own extent, so the layer's picture should match an image of
  // exactly that size.
  const QSize extent = WatermarkTextExtent("Mark", font);
  std::unique_ptr<TWmLayer> filled(
      TWmLayer::MakeText(QRectF(QPointF(10, 20), QSizeF(extent)), "Mark", font, 0x008000, true));
  ASSERT_EQ(filled->Picture().size(), extent);
  // The reference picture is built by hand from the background fill plus DrawWatermarkText, so the
  // layer must draw in the same order with the same routine to match pixel for pixel.
  QImage expected(extent, QImage::Format_ARGB32_Premultiplied);
  expected.fill(WatermarkColor(0x008000));
  DrawWatermarkText(expected, "Mark", font);
  EXPECT_EQ(filled->Picture(), expected);
  // The top-right pixel is taken as background only, so it shows the fill colour 0x008000 as (0,
  // 128, 0).
  EXPECT_EQ(QColor(filled->Picture().pixel(extent.width() - 1, 0)), QColor(0, 128, 0));
  std::unique_ptr<TWmLayer> clear(
      TWmLayer::MakeText(QRectF(QPointF(0, 0), QSizeF(extent)), "Mark", font, 0, false));
  // Without a filled background the same corner is fully transparent, not black.
  EXPECT_EQ(qAlpha(clear->Picture().pixel(extent.width() - 1, 0)), 0);
  // A larger box draws the text at its own size again, not stretched.
  filled->SetRect(QRectF(10, 20, extent.width() * 2, extent.height()));
  // The picture follows the new box size, while its left part equals the old picture, so the text
  // keeps its size and is not scaled to the box.
  EXPECT_EQ(filled->Picture().size(), QSize(extent.width() * 2, extent.height()));
  EXPECT_EQ(filled->Picture().copy(0, 0, extent.width(), extent.height()), expected);
  // Opacity is stored on a 0..255 scale and handed to the graphics item as a fraction: 125 becomes
  // 125 / 255, about 0.49.
  filled->SetOpacity255(125);
  EXPECT_EQ(filled->Opacity255(), 125);
  EXPECT_DOUBLE_EQ(filled->opacity(), 125 / 255.0);
}

TEST(WatermarkView, CheckerboardBehindTheFrame) {
  TWmView view;
  view.resize(100, 60);
  // grab() paints the view as it stands, with no frame set yet.
  const QImage shot = view.grab().toImage();
  // No frame yet: the board shows everywhere, grey where column and row parity agree.
  EXPECT_EQ(QColor(shot.pixel(0, 0)), TWmView::kCheckerGrey);
  // The squares are 13 pixels wide: pixels 0..12 form the first column and row, so (12, 12) is
  // still grey and (13, 0) starts the next, white square.
  EXPECT_EQ(QColor(shot.pixel(12, 12)), TWmView::kCheckerGrey);
  EXPECT_EQ(QColor(shot.pixel(13, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(shot.pixel(0, 13)), QColor(Qt::white));
  EXPECT_EQ(QColor(shot.pixel(13, 13)), TWmView::kCheckerGrey);
  // A frame twice as wide as high in a 100 x 60 view: fitted to 100 x 50 and centred, the board
  // above and below it.
  QImage frame(200, 100, QImage::Format_RGB32);
  frame.fill(Qt::red);
  // A 200 x 100 frame scaled by 0.5 fills 100 x 50 of the 100 x 60 view, leaving 5 view pixels of
  // board above and below.
  view.SetFrame(frame);
  view.SetCrop(10, 20, 10, 20);
  // The outline sits one frame pixel inside the kept area: a 20-pixel crop on the left and right
  // and a 10-pixel crop at top and bottom give 21..179 across and 11..89 down, hence 158 x 78.
  EXPECT_EQ(view.CropOutline(), QRectF(21, 11, 158, 78));
  const QImage fitted = view.grab().toImage();
  EXPECT_EQ(QColor(fitted.pixel(50, 30)), QColor(Qt::red));
  // View row 1 lies above the frame, which starts at row 5, so the board shows there.
  EXPECT_EQ(QColor(fitted.pixel(1, 1)), TWmView::kCheckerGrey);
  // Row 58 is square row 4 (58 / 13) and column 0 of the board, an even sum, so it is grey; column
  // 1 at x = 14 makes the sum odd and white.
  EXPECT_EQ(QColor(fitted.pixel(1, 58)), TWmView::kCheckerGrey);  // row 4 of squares, column 0
  EXPECT_EQ(QColor(fitted.pixel(14, 58)), QColor(Qt::white));     // row 4, column 1
  // VisibleCentre is in frame coordinates, so it is the middle of the 200 x 100 frame, not of the
  // view.
  EXPECT_NEAR(view.VisibleCentre().x(), 100, 0.01);
  EXPECT_NEAR(view.VisibleCentre().y(), 50, 0.01);
}

// ---- The window ----

struct TMedia {
  // Paths of the files the window tests open: a playable clip, a picture with alpha, and a text
  // file named like a picture.
  std::string clip, logo, notPicture;
};

const TMedia& Media() {
  // The static local builds the files once per process, the first time any test asks, and every
  // later call reuses them.
  static const TMedia media = [] {
    const std::string folder = test::TempDir();
    TMedia m;
    auto make = [](const std::string& args, const std::string& path) {
      // The path is wrapped in single quotes because the clip and the broken picture have spaces
      // in their names; -y overwrites files left from an earlier run.
      const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
      // A failed command is recorded as a test failure, but the path is still returned, so a later
      // test fails on the missing file instead of crashing here.
      EXPECT_EQ(test::RunCommand(command), 0) << command;
      return path;
    };
    // A 320 x 240 clip at 25 frames per second with a 440 Hz tone, cut to 6 seconds; -g 25 puts a
    // key frame every second, which keeps seeking to a whole second quick.
    m.clip = make(
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -t 6",
        folder + "/wm clip.mp4");
    // A half-transparent red logo with an opaque white square in its middle.
    m.logo = make(
        "-f lavfi -i \"color=c=black:size=40x30,format=rgba,geq=r=255:"
        "g='255*between(X,15,24)*between(Y,10,19)':b='255*between(X,15,24)*between(Y,10,19)':"
        "a='128+127*between(X,15,24)*between(Y,10,19)'\" -frames:v 1",
        folder + "/logo.png");
    // A text file with a .png name, used to make picture loading fail.
    m.notPicture = folder + "/not a picture.png";
    std::ofstream(m.notPicture) << "plain text";
    return m;
  }();
  return media;
}

// Builds a red text mark on a filled yellow background for seconds 0 to 6, at opacity 200 and with
// the text's own extent as its box, so a window opened on it shows the box exactly as stored.
std::unique_ptr<TWmRec> TextMark(const std::string& text, int left, int top) {
  auto mark = std::make_unique<TWmRec>();
  mark->Kind = TWmRec::wkText;
  mark->Text = text;
  mark->Font->Name = "DejaVu Sans";
  mark->Font->Size = 20;
  mark->Font->Color = 0xFF0000;
  // The stored width and height come from the same extent routine the editor uses, so loading does
  // not resize the mark.
  const QSize extent = WatermarkTextExtent(QString::fromStdString(text), *mark->Font);
  mark->TextLeft = left;
  mark->TextTop = top;
  mark->TextWidth = extent.width();
  mark->TextHeight = extent.height();
  mark->TextOpacity = 200;
  mark->BackColor = 0xFFFF00;
  mark->BackFilled = true;
  mark->StartSec = 0;
  mark->EndSec = 6;
  return mark;
}

// A picture mark: left, top, width, height, opacity, start and end second.
std::unique_ptr<TWmRec> PictureMark(const std::string& file, const std::vector<int>& v) {
  // v.at throws on a vector of fewer than seven values instead of reading past its end.
  auto mark = std::make_unique<TWmRec>();
  mark->Kind = TWmRec::wkImage;
  mark->ImageFile = file;
  mark->ImageLeft = v.at(0);
  mark->ImageTop = v.at(1);
  mark->ImageWidth = v.at(2);
  mark->ImageHeight = v.at(3);
  mark->ImageOpacity = v.at(4);
  mark->StartSec = v.at(5);
  mark->EndSec = v.at(6);
  return mark;
}

class WatermarkWindowTest : public ::testing::Test {
 protected:
  // Every window test starts from a record of the 6-second clip, with a data folder for the
  // settings file and an editor built but not yet shown.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    record_.SourceFile = Media().clip;
    // The duration matches the clip, so time ranges can run to 6 at most.
    record_.Duration = 6;
    editor_ = MakeEditor();
  }

  void TearDown() override {
    // A test that leaves the window open ends through Cancel, so nothing it changed reaches the
    // record before the editor is destroyed.
    if (editor_ && editor_->isVisible()) editor_->btnCancelClick();
    editor_.reset();
  }

  std::unique_ptr<TfrmWaterMark> MakeEditor() {
    // Each editor reads its settings from the test's own data folder.
    auto editor = std::make_unique<TfrmWaterMark>(TIniStore(dataDir_ + "/tarvexconverter.ini"));
    // The message hook replaces message boxes: it records "caption|text" for the checks and
    // answers Ok at once, so no modal box blocks the test.
    editor->Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                             QMessageBox::StandardButtons) {
      messages_ << caption + "|" + text;
      return QMessageBox::Ok;
    };
    return editor;
  }

  void Show() {
    // The target points at the fixture's record, and every call to RecordChanged is counted, so
    // tests can tell whether Ok wrote the record.
    TEditorTarget target;
    target.Record = &record_;
    target.RecordChanged = [this] { ++changes_; };
    // Shows the window without a modal loop, so the test keeps control and drives the window
    // itself.
    editor_->ShowWithoutWaiting(target);
    ASSERT_TRUE(editor_->isVisible());
    // A zero duration means the clip failed to open, and any later check would then fail for an
    // unrelated reason.
    ASSERT_GT(editor_->DurationUs(), 0) << "the clip did not open";
  }

  // Closes with Ok and shows the record in a fresh window, as the main window does.
  void OkAndReopen() {
    // Ok must hide the window; a new editor then loads the record from scratch, so only what Ok
    // wrote can show up again.
    editor_->btnOkClick();
    ASSERT_FALSE(editor_->isVisible());
    editor_ = MakeEditor();
    Show();
  }

  QRectF LayerRect(int row) { return editor_->Row(row).Layer->Rect(); }

  // Property controls that follow the selected row.
  std::vector<QWidget*> PropertyControls() {
    // These controls edit the selected row, so they are all enabled while a row is selected and
    // all disabled while none is.
    TfrmWaterMark& e = *editor_;
    return {e.trcTextHoriz, e.trcTextVert, e.trcTextTran, e.trcRange,       e.btnStartUp,     e.btnEndDown,
            e.rb1,          e.rb2,         e.suiFontCmb,  e.suiFontSizeCmb, e.suiColorBoxcmb, e.suiChkBold};
  }

  std::string dataDir_;
  TlvFilesRecord record_;
  std::unique_ptr<TfrmWaterMark> editor_;
  QStringList messages_;
  int changes_ = 0;
};

TEST_F(WatermarkWindowTest, ANewTextMarkIsCentredBlueOnGreenForTheWholeFileAndEditedInPlace) {
  // With no marks, nothing is selected, so the opacity slider is disabled; the size box already
  // shows the default size 26.
  Show();
  EXPECT_EQ(editor_->RowCount(), 0);
  EXPECT_FALSE(editor_->trcTextTran->isEnabled());
  EXPECT_EQ(editor_->suiFontSizeCmb->currentText(), "26");
  // Adding a row also selects it and its layer, and opens the inline editor on it.
  editor_->btnAddText->click();
  ASSERT_EQ(editor_->RowCount(), 1);
  EXPECT_EQ(editor_->RowText(0), "Add Text");
  EXPECT_EQ(editor_->SelectedRow(), 0);
  const TWmItemRec& row = editor_->Row(0);
  ASSERT_TRUE(row.Layer);
  EXPECT_EQ(editor_->ImgView->Selected(), row.Layer.get());
  // Centred on the 320 x 240 frame, sized to the text.
  const QRectF rect = row.Layer->Rect();
  // The new box is centred on the 320 x 240 frame at (160, 120) and sized to the text, as
  // CenteredBox computes.
  EXPECT_DOUBLE_EQ(rect.center().x(), 160);
  EXPECT_DOUBLE_EQ(rect.center().y(), 120);
  EXPECT_EQ(rect.size().toSize(), WatermarkTextExtent("Add Text", row.Font));
  // New marks start at opacity 125 and span the whole file, seconds 0 to 6.
  EXPECT_EQ(row.Layer->Opacity255(), 125);
  EXPECT_EQ(row.StartSec, 0);
  EXPECT_EQ(row.EndSec, 6);
  EXPECT_EQ(row.Font.Size, 26);
  EXPECT_EQ(row.Font.Color, 0x0000FFu);
  // A new mark takes the first font in the font box.
  EXPECT_EQ(row.Font.Name, editor_->suiFontCmb->itemText(0).toStdString());
  EXPECT_TRUE(row.BackFilled);
  EXPECT_EQ(row.BackColor, 0x008000u);
  // The top-right pixel of the picture shows the green background, so a new mark is filled.
  EXPECT_EQ(QColor(row.Layer->Picture().pixel(static_cast<int>(rect.width()) - 1, 0)), QColor(0, 128, 0));
  for (QWidget* control : PropertyControls())
    EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
  // The inline editor is open on the new row; typing renames the row and widens the mark.
  ASSERT_TRUE(editor_->edt1->isVisible());
  EXPECT_EQ(editor_->edt1->text(), "Add Text");
  // keyClicks adds to the text already in the box, so the row ends up as "Add Text here".
  QTest::keyClicks(editor_->edt1, " here");
  EXPECT_EQ(editor_->RowText(0), "Add Text here");
  const QRectF wider = editor_->Row(0).Layer->Rect();
  EXPECT_GT(wider.width(), rect.width());
  // The wider box keeps its top-left corner: the mark grows to the right and is not re-centred.
  EXPECT_EQ(wider.topLeft(), rect.topLeft());
  EXPECT_EQ(editor_->Row(0).Layer->Opacity255(), 125);
  EXPECT_EQ(editor_->ImgView->Selected(), editor_->Row(0).Layer.get());
  // Leaving the edit box closes it.
  editor_->edt1Exit();
  EXPECT_FALSE(editor_->edt1->isVisible());
  // Colours and background redraw the mark in place.
  auto picture = [this] { return editor_->Row(0).Layer->Picture(); };
  // Scans every pixel, because the text's exact outline depends on the font.
  auto hasPixel = [](const QImage& image, QRgb rgb) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == rgb) return true;
    return false;
  };
  // Before the change no pixel is pure red, so finding one afterwards shows the mark was redrawn
  // in the new colour.
  EXPECT_FALSE(hasPixel(picture(), qRgb(255, 0, 0)));
  // Row 9 of the colour table is clRed and row 11 is clYellow.
  editor_->suiColorBoxcmb->setCurrentIndex(9);  // clRed
  EXPECT_EQ(editor_->Row(0).Font.Color, 0xFF0000u);
  EXPECT_TRUE(hasPixel(picture(), qRgb(255, 0, 0)));
  editor_->suiColorBoxbackground->setCurrentIndex(11);  // clYellow
  EXPECT_EQ(editor_->Row(0).BackColor, 0xFFFF00u);
  const int right = picture().width() - 1;
  EXPECT_EQ(picture().pixel(right, 0), qRgb(255, 255, 0));
  // rb2 turns the background off: the background colour box is disabled, the corner becomes
  // transparent, and the box stays where it was.
  editor_->rb2->click();
  EXPECT_FALSE(editor_->Row(0).BackFilled);
  EXPECT_FALSE(editor_->suiColorBoxbackground->isEnabled());
  EXPECT_EQ(qAlpha(picture().pixel(right, 0)), 0);
  EXPECT_EQ(editor_->Row(0).Layer->Rect().topLeft(), rect.topLeft());
  // Ok writes the row back; the stored width is the layer's width rounded to whole pixels.
  editor_->btnOkClick();
  ASSERT_EQ(record_.WaterMarks.size(), 1u);
  EXPECT_EQ(record_.WaterMarks[0]->Text, "Add Text here");
  EXPECT_EQ(record_.WaterMarks[0]->TextWidth, static_cast<int>(std::lround(wider.width())));
  EXPECT_EQ(changes_, 1);
}

TEST_F(WatermarkWindowTest, AMarkIsVisibleExactlyInTheSecondsOfItsRange) {
  Show();
  editor_->btnAddText->click();
  editor_->edt1Exit();
  // Sets the range as the range slider would; the start and end boxes show the seconds as H:MM:SS.
  editor_->trcRangeChange(5, 10);
  EXPECT_EQ(editor_->Row(0).StartSec, 5);
  EXPECT_EQ(editor_->Row(0).EndSec, 10);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:05");
  EXPECT_EQ(editor_->edtEnd->text(), "0:00:10");
  const TWmLayer* layer = editor_->Row(0).Layer.get();
  // ShowFrame applies the same second-based rule as ShownAt: a null image with only a time is
  // enough to switch the layer's visibility, and time 0 is hidden because the range starts at 5.
  const std::vector<std::pair<int64_t, bool>> cases = {{4999999, false},  {5000000, true}, {10999999, true},
                                                       {11000000, false}, {7000000, true}, {0, false}};
  for (const auto& [pts, shown] : cases) {
    editor_->ShowFrame(QImage(), pts);
    EXPECT_EQ(layer->isVisible(), shown) << pts;
  }
  // Frames from the player do the same: a mark of the seconds 100..200 stays hidden while the
  // clip plays and the time label moves.
  editor_->trcRangeChange(100, 200);
  // Time labels share the H:MM:SS shape, so comparing them as strings orders them by time.
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->lblTime->text() >= "0:00:01"; }));
  EXPECT_FALSE(layer->isVisible());
  editor_->trcRangeChange(0, 200);
  // The range now includes the playing second, so the next frame from the player shows the layer
  // again.
  ASSERT_TRUE(RunLoopUntil([&] { return layer->isVisible(); }));
}

TEST_F(WatermarkWindowTest, ArrowButtonsMoveTheRangeOfTheSelectedMark) {
  Show();
  editor_->btnAddText->click();
  // Start Up twice moves 0 to 2; End Down once moves 6 to 5.
  editor_->btnStartUp->click();
  editor_->btnStartUp->click();
  editor_->btnEndDown->click();
  EXPECT_EQ(editor_->Row(0).StartSec, 2);
  EXPECT_EQ(editor_->Row(0).EndSec, 5);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:02");
  EXPECT_EQ(editor_->edtEnd->text(), "0:00:05");
  // Start Down gives 1; End Up gives 6, and the second End Up stays at 6, the file's duration.
  editor_->btnStartDown->click();
  editor_->btnEndUp->click();
  editor_->btnEndUp->click();  // the end of the file stops it
  EXPECT_EQ(editor_->Row(0).StartSec, 1);
  EXPECT_EQ(editor_->Row(0).EndSec, 6);
}

TEST_F(WatermarkWindowTest, DeletingTheOnlyMarkDisablesTheControlsAndOkStoresNoMarks) {
  record_.WaterMarks.push_back(TextMark("Only", 10, 10));
  Show();
  ASSERT_EQ(editor_->RowCount(), 1);
  // The opened file's mark is selected, so the property controls start enabled.
  EXPECT_TRUE(editor_->trcTextTran->isEnabled());
  // Deleting removes both the row in lsbox and the layer, so the view is left with no selection.
  editor_->btnDelete->click();
  EXPECT_EQ(editor_->RowCount(), 0);
  EXPECT_EQ(editor_->lsbox->count(), 0);
  EXPECT_EQ(editor_->ImgView->Selected(), nullptr);
  for (QWidget* control : PropertyControls())
    EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
  editor_->btnDelete->click();  // nothing selected: nothing happens
  // Ok with every mark deleted stores an empty list and still counts as a change to the record.
  editor_->btnOkClick();
  EXPECT_TRUE(record_.WaterMarks.empty());
  EXPECT_EQ(changes_, 1);
}

TEST_F(WatermarkWindowTest, UpAndDownMoveRowsAndStackingTogether) {
  // All three marks sit at (10, 10), so their boxes overlap and only the stacking order decides
  // which one a click hits.
  for (const char* text : {"A", "B", "C"}) record_.WaterMarks.push_back(TextMark(text, 10, 10));
  Show();
  ASSERT_EQ(editor_->RowCount(), 3);
  EXPECT_EQ(editor_->SelectedRow(), 2);  // the last row is selected when the file opens
  auto order = [this] {
    QStringList texts;
    for (int i = 0; i < editor_->RowCount(); ++i) texts << editor_->RowText(i);
    return texts.join("");
  };
  auto stackedInListOrder = [this] {
    for (int i = 1; i < editor_->RowCount(); ++i)
      if (!(editor_->Row(i - 1).Layer->zValue() < editor_->Row(i).Layer->zValue())) return false;
    return true;
  };
  // Up and Down do nothing at the ends of the list and leave the selection where it was.
  editor_->btnDownClick();  // the last row cannot go down
  EXPECT_EQ(order(), "ABC");
  editor_->lsbox->setCurrentRow(0);
  editor_->btnUpClick();  // the first row cannot go up
  EXPECT_EQ(order(), "ABC");
  EXPECT_EQ(editor_->SelectedRow(), 0);
  const TWmLayer* a = editor_->Row(0).Layer.get();
  // Down swaps the row with the next one; the layer moves with it, and the moved row stays
  // selected both in the list and in the view.
  editor_->btnDownClick();
  EXPECT_EQ(order(), "BAC");
  EXPECT_EQ(editor_->SelectedRow(), 1);
  EXPECT_EQ(editor_->Row(1).Layer.get(), a);
  EXPECT_EQ(editor_->ImgView->Selected(), a);
  EXPECT_TRUE(stackedInListOrder());
  editor_->lsbox->setCurrentRow(2);
  editor_->btnUpClick();
  EXPECT_EQ(order(), "BCA");
  EXPECT_EQ(editor_->SelectedRow(), 1);
  EXPECT_TRUE(stackedInListOrder());
  // The layer drawn on top of the others wins a click where all three overlap.
  editor_->ImgView->Select(nullptr);
  // Scene point (12, 12) lies inside all three boxes; mapFromScene turns it into a point in the
  // viewport.
  const QPoint overlap = editor_->ImgView->mapFromScene(QPointF(12, 12));
  QTest::mouseClick(editor_->ImgView->viewport(), Qt::LeftButton, {}, overlap);
  // The click selects the top layer, the last row, which after the moves is "A".
  EXPECT_EQ(editor_->SelectedRow(), 2);
  EXPECT_EQ(editor_->RowText(2), "A");
  // Ok writes the marks in list order, so the record ends up as B, C, A.
  editor_->btnOkClick();
  ASSERT_EQ(record_.WaterMarks.size(), 3u);
  EXPECT_EQ(record_.WaterMarks[0]->Text, "B");
  EXPECT_EQ(record_.WaterMarks[1]->Text, "C");
  EXPECT_EQ(record_.WaterMarks[2]->Text, "A");
}

TEST_F(WatermarkWindowTest, AddImageAddsAPictureLayerWithItsOwnTransparencyOrNothing) {
  Show();
  int asked = 0;
  // An empty path from the chooser means the user cancelled: no row is added and no message is
  // shown.
  editor_->ChooseImageFile = [&] {
    ++asked;
    return QString();
  };
  editor_->btnAddImage->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(editor_->RowCount(), 0);
  EXPECT_TRUE(editor_->ZOZizavo.Hook());  // the preview keeps following playback

  // A file that cannot be read as a picture adds no row, and exactly one message names the file.
  editor_->ChooseImageFile = [] { return QString::fromStdString(Media().notPicture); };
  editor_->btnAddImage->click();
  EXPECT_EQ(editor_->RowCount(), 0);
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("not a picture.png")) << messages_[0].toStdString();

  editor_->ChooseImageFile = [] { return QString::fromStdString(Media().logo); };
  editor_->btnAddImage->click();
  ASSERT_EQ(editor_->RowCount(), 1);
  // A picture row shows the file's path as its text.
  EXPECT_EQ(editor_->RowText(0).toStdString(), Media().logo);
  const TWmItemRec& row = editor_->Row(0);
  EXPECT_EQ(row.Kind, TWmRec::wkImage);
  ASSERT_TRUE(row.Layer);
  // The logo keeps its natural 40 x 30 size, centred on the frame: 160 - 20 = 140 and 120 - 15 =
  // 105.
  EXPECT_EQ(row.Layer->Rect(), QRectF(140, 105, 40, 30));
  // The layer's opacity starts at 125 on its own; the picture's alpha is kept separately, as the
  // next checks show.
  EXPECT_EQ(row.Layer->Opacity255(), 125);
  // The logo's own alpha: half-transparent red around an opaque white square.
  EXPECT_NEAR(qAlpha(row.Layer->Picture().pixel(2, 2)), 128, 2);
  EXPECT_EQ(qAlpha(row.Layer->Picture().pixel(20, 15)), 255);
  // Picture rows have no font or background.
  EXPECT_FALSE(editor_->suiFontCmb->isEnabled());
  EXPECT_FALSE(editor_->rb1->isEnabled());
  EXPECT_FALSE(editor_->suiColorBoxbackground->isEnabled());
  EXPECT_TRUE(editor_->trcTextTran->isEnabled());
  // The file dialog filter lists all picture files first and bitmap files last; ";;" separates the
  // filters.
  EXPECT_TRUE(TfrmWaterMark::ImageFileFilter().startsWith("Picture files (*."));
  EXPECT_TRUE(TfrmWaterMark::ImageFileFilter().contains("*.png"));
  EXPECT_TRUE(TfrmWaterMark::ImageFileFilter().endsWith(";;Bitmap files (*.bmp)"));
}

TEST_F(WatermarkWindowTest, OkStoresWhatTheWindowShowsAndReopeningShowsItAgain) {
  auto first = TextMark("Filled", 12, 14);
  first->Font->Bold = true;
  first->Font->Italic = true;
  first->StartSec = 1;
  first->EndSec = 4;
  // This mark starts 20 pixels left of the frame, to check that a position outside the frame is
  // kept.
  auto second = TextMark("Clear", -20, 200);
  second->BackFilled = false;
  second->BackColor = 0x123456;  // a colour without a name
  second->Font->Underline = true;
  second->Font->StrikeOut = true;
  second->Font->Size = 33;
  // Values in PictureMark order: left 250, top 180, size 60 x 45, opacity 90, seconds 2 to 3.
  auto picture = PictureMark(Media().logo, {250, 180, 60, 45, 90, 2, 3});
  picture->Text = "kept";  // a field of the other kind keeps what it held
  record_.WaterMarks.push_back(std::move(first));
  record_.WaterMarks.push_back(std::move(second));
  record_.WaterMarks.push_back(std::move(picture));
  // After Ok the first record entry must be this same object, updated in place rather than
  // replaced.
  const TWmRec* reused = record_.WaterMarks[0].get();

  struct TSaved {
    std::string text, image;
    TWmFont font;
    int tl, tt, tw, th, to, il, it, iw, ih, io, kind, start, end;
    uint32_t back;
    bool filled;
    // Field-by-field equality, including every font field, used to prove that an Ok without
    // changes leaves the record exactly as it was.
    bool operator==(const TSaved& o) const {
      return text == o.text && image == o.image && font.Name == o.font.Name && font.Size == o.font.Size &&
             font.Bold == o.font.Bold && font.Italic == o.font.Italic && font.Underline == o.font.Underline &&
             font.StrikeOut == o.font.StrikeOut && font.Color == o.font.Color && tl == o.tl && tt == o.tt &&
             tw == o.tw && th == o.th && to == o.to && il == o.il && it == o.it && iw == o.iw && ih == o.ih &&
             io == o.io && kind == o.kind && start == o.start && end == o.end && back == o.back &&
             filled == o.filled;
    }
  };
  auto saved = [this] {
    std::vector<TSaved> all;
    for (const auto& m : record_.WaterMarks)
      all.push_back({m->Text, m->ImageFile, *m->Font, m->TextLeft, m->TextTop, m->TextWidth, m->TextHeight,
                     m->TextOpacity, m->ImageLeft, m->ImageTop, m->ImageWidth, m->ImageHeight,
                     m->ImageOpacity, m->Kind, m->StartSec, m->EndSec, m->BackColor, m->BackFilled});
    return all;
  };
  const std::vector<TSaved> before = saved();

  Show();
  ASSERT_EQ(editor_->RowCount(), 3);
  // Layer boxes come straight from the stored left, top, width and height of each kind.
  EXPECT_EQ(LayerRect(0), QRectF(12, 14, before[0].tw, before[0].th));
  EXPECT_EQ(LayerRect(1), QRectF(-20, 200, before[1].tw, before[1].th));
  EXPECT_EQ(LayerRect(2), QRectF(250, 180, 60, 45));
  EXPECT_EQ(editor_->Row(0).Layer->Opacity255(), 200);
  EXPECT_EQ(editor_->Row(2).Layer->Opacity255(), 90);
  EXPECT_EQ(editor_->Row(1).Font.Size, 33);
  // Selecting the rows fills the controls without changing the rows.
  editor_->lsbox->setCurrentRow(0);
  EXPECT_TRUE(editor_->suiChkBold->isChecked());
  EXPECT_TRUE(editor_->rb1->isChecked());
  EXPECT_EQ(TfrmWaterMark::ColorBoxColor(editor_->suiColorBoxcmb), 0xFF0000u);
  EXPECT_EQ(editor_->trcRange->Lower(), 1);
  EXPECT_EQ(editor_->trcRange->Upper(), 4);
  EXPECT_EQ(editor_->trcTextHoriz->value(), 12);
  editor_->lsbox->setCurrentRow(1);
  EXPECT_TRUE(editor_->rb2->isChecked());
  EXPECT_FALSE(editor_->suiColorBoxbackground->isEnabled());
  // ColorBoxColor still reads 0x123456 from the background box, though that colour has no row in
  // the table.
  EXPECT_EQ(TfrmWaterMark::ColorBoxColor(editor_->suiColorBoxbackground), 0x123456u);
  EXPECT_EQ(editor_->suiFontSizeCmb->currentText(), "33");
  // The horizontal slider's range does not clamp the stored left of -20.
  EXPECT_EQ(LayerRect(1).left(), -20);  // the slider's range does not pull the mark in
  editor_->lsbox->setCurrentRow(2);

  editor_->btnOkClick();
  // Ok with a record calls RecordChanged even though nothing changed.
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(record_.WaterMarks[0].get(), reused);
  EXPECT_TRUE(saved() == before) << "Ok without changes changed the record";
  // Writing a picture mark back leaves its text field as it was.
  EXPECT_EQ(record_.WaterMarks[2]->Text, "kept");

  // Changes made in the window come back in a new window.
  editor_ = MakeEditor();
  Show();
  editor_->lsbox->setCurrentRow(0);
  editor_->trcTextHoriz->setValue(40);
  editor_->trcTextVert->setValue(50);
  editor_->trcTextTran->setValue(77);
  // Clicking bold turns it off, because the first mark was stored bold; italic is untouched and
  // must survive the round trip.
  editor_->suiChkBold->click();
  editor_->rb2->click();
  // Setting the size text is enough to resize the mark; the new box is read after every edit has
  // been applied.
  editor_->suiFontSizeCmb->setCurrentText("30");
  const QRectF moved = LayerRect(0);
  EXPECT_EQ(moved.topLeft(), QPointF(40, 50));
  OkAndReopen();
  ASSERT_EQ(editor_->RowCount(), 3);
  // The reopened window shows the box Ok stored: position, size and opacity as edited, the range
  // unchanged.
  EXPECT_EQ(LayerRect(0), moved);
  EXPECT_EQ(editor_->Row(0).Layer->Opacity255(), 77);
  EXPECT_FALSE(editor_->Row(0).Font.Bold);
  EXPECT_TRUE(editor_->Row(0).Font.Italic);
  EXPECT_EQ(editor_->Row(0).Font.Size, 30);
  EXPECT_FALSE(editor_->Row(0).BackFilled);
  EXPECT_EQ(editor_->Row(0).StartSec, 1);
  EXPECT_EQ(editor_->Row(0).EndSec, 4);
  EXPECT_EQ(record_.WaterMarks[0]->TextWidth, static_cast<int>(moved.width()));
}

TEST_F(WatermarkWindowTest, CancelAndTheCloseBoxLeaveTheRecordAlone) {
  record_.WaterMarks.push_back(TextMark("Stay", 30, 40));
  // The same edits are made twice: pass 0 ends with Cancel, pass 1 with the window's close box.
  for (int how = 0; how < 2; ++how) {
    editor_ = MakeEditor();
    Show();
    // The edits move the stored mark, add a row, then delete both rows, so the window differs from
    // the record in every way it can.
    editor_->trcTextHoriz->setValue(90);
    editor_->btnAddText->click();
    editor_->btnDelete->click();
    editor_->btnDelete->click();
    EXPECT_EQ(editor_->RowCount(), 0);
    if (how == 0)
      editor_->btnCancelClick();
    else
      editor_->close();
    EXPECT_FALSE(editor_->isVisible());
    ASSERT_EQ(record_.WaterMarks.size(), 1u);
    EXPECT_EQ(record_.WaterMarks[0]->Text, "Stay");
    EXPECT_EQ(record_.WaterMarks[0]->TextLeft, 30);
    // Neither way of closing writes the record or calls RecordChanged.
    EXPECT_EQ(changes_, 0);
  }
}

TEST_F(WatermarkWindowTest, ResizingWithAHandleIsSymmetricWithCtrl) {
  Show();
  editor_->btnAddText->click();
  editor_->edt1Exit();
  TWmView* view = editor_->ImgView;
  // The new mark is selected, so its handles are shown in the view.
  const QRectF before = LayerRect(0);
  // Drag the right handle 20 view pixels outwards, once plain, once with Ctrl.
  QPoint handle = view->HandleCentre(wm::heRight);
  ASSERT_EQ(view->HandleAt(handle), wm::heRight);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, handle);
  QTest::mouseMove(view->viewport(), handle + QPoint(20, 0));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, handle + QPoint(20, 0));
  const QRectF plain = LayerRect(0);
  // A plain drag moves only the right edge; the left edge stays where it was.
  EXPECT_NEAR(plain.left(), before.left(), 1e-9);
  EXPECT_GT(plain.right(), before.right());
  handle = view->HandleCentre(wm::heRight);
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ControlModifier, handle);
  // QTest moves the mouse without modifiers: this move holds Ctrl.
  QMouseEvent move(QEvent::MouseMove, QPointF(handle + QPoint(20, 0)),
                   view->viewport()->mapToGlobal(QPointF(handle + QPoint(20, 0))), Qt::NoButton,
                   Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(view->viewport(), &move);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::ControlModifier, handle + QPoint(20, 0));
  const QRectF symmetric = LayerRect(0);
  // With Ctrl the box grows equally on both sides: the centre stays put and the same 20-pixel drag
  // widens it more than the plain drag did.
  EXPECT_NEAR(symmetric.center().x(), plain.center().x(), 1e-6);
  EXPECT_GT(symmetric.width(), plain.width());
  // The sliders follow the mark.
  EXPECT_EQ(editor_->trcTextHoriz->value(), static_cast<int>(std::lround(symmetric.left())));
  // Dragging the mark's body moves it.
  const QPoint inside = view->mapFromScene(symmetric.center());
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, inside);
  QTest::mouseMove(view->viewport(), inside + QPoint(-30, 10));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, inside + QPoint(-30, 10));
  EXPECT_LT(LayerRect(0).left(), symmetric.left());
  EXPECT_EQ(LayerRect(0).size(), symmetric.size());
}

TEST_F(WatermarkWindowTest, WindowShapeHelpAndAnEmptyListStayIdle) {
  // These checks need no file: title, help hook, size box and colour box are set up when the
  // editor is built.
  EXPECT_EQ(editor_->windowTitle(), "Water Mark");
  int help = 0;
  editor_->HelpRequested = [&] { ++help; };
  editor_->btnHelp->click();
  EXPECT_EQ(help, 1);
  EXPECT_EQ(editor_->btnHelp->text(), "&Help");
  // The size box holds 64 sizes, from 7 to 70.
  EXPECT_EQ(editor_->suiFontSizeCmb->count(), 64);
  EXPECT_EQ(editor_->suiFontSizeCmb->itemText(0), "7");
  EXPECT_EQ(editor_->suiFontSizeCmb->itemText(63), "70");
  EXPECT_EQ(editor_->suiColorBoxcmb->itemText(0), "clBlack");
  EXPECT_EQ(editor_->suiColorBoxcmb->itemText(15), "clWhite");
  // The owner's list is empty: no file, no rows, Ok writes nothing.
  TEditorTarget none;
  none.RecordChanged = [this] { ++changes_; };
  editor_->ShowWithoutWaiting(none);
  ASSERT_TRUE(editor_->isVisible());
  EXPECT_EQ(editor_->RowCount(), 0);
  EXPECT_FALSE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->trcTextTran->isEnabled());
  // Adding text still works with no frame, and the mark is centred in the empty view.
  editor_->btnAddText->click();  // still usable: the mark sits in the middle of the empty view
  EXPECT_EQ(editor_->RowCount(), 1);
  // With no record to write, Ok does not call RecordChanged.
  editor_->btnOkClick();
  EXPECT_EQ(changes_, 0);
}

TEST_F(WatermarkWindowTest, AFileThatCannotBeOpenedKeepsItsMarksInTheRecord) {
  record_.SourceFile = test::TempDir() + "/no such clip.mp4";
  record_.WaterMarks.push_back(TextMark("Keep", 1, 2));
  // Show is not used here, since it requires an opened clip.
  TEditorTarget target;
  target.Record = &record_;
  target.RecordChanged = [this] { ++changes_; };
  editor_->ShowWithoutWaiting(target);
  // When the clip cannot be opened no rows are loaded, yet the record's marks stay in place.
  EXPECT_EQ(editor_->RowCount(), 0);
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
  // Ok then writes nothing back, so the mark survives and RecordChanged is not called.
  editor_->btnOkClick();
  ASSERT_EQ(record_.WaterMarks.size(), 1u);
  EXPECT_EQ(changes_, 0);
}

TEST_F(WatermarkWindowTest, MarksWithoutAPictureOrTextKeepTheirRowsAndValues) {
  // An unreadable picture and an empty text both get rows but no layers.
  record_.WaterMarks.push_back(PictureMark(Media().notPicture, {5, 6, 70, 80, 33, 1, 2}));
  record_.WaterMarks.push_back(TextMark("", 7, 8));
  Show();
  ASSERT_EQ(editor_->RowCount(), 2);
  EXPECT_FALSE(editor_->Row(0).Layer);
  EXPECT_FALSE(editor_->Row(1).Layer);
  EXPECT_EQ(editor_->RowText(0).toStdString(), Media().notPicture);
  // The rows still move; the text row gets its layer once it has a text.
  editor_->btnUpClick();
  EXPECT_EQ(editor_->RowText(0), "");
  // The double click opens the inline editor on the selected row.
  editor_->lsboxDblClick();
  ASSERT_TRUE(editor_->edt1->isVisible());
  QTest::keyClicks(editor_->edt1, "Now");
  ASSERT_TRUE(editor_->Row(0).Layer);
  // The first text creates the layer at the stored position with the stored opacity, 200.
  EXPECT_EQ(editor_->Row(0).Layer->Rect().topLeft(), QPointF(7, 8));
  EXPECT_EQ(editor_->Row(0).Layer->Opacity255(), 200);
  editor_->btnOkClick();
  ASSERT_EQ(record_.WaterMarks.size(), 2u);
  EXPECT_EQ(record_.WaterMarks[0]->Text, "Now");
  const TWmRec& kept = *record_.WaterMarks[1];
  EXPECT_EQ(kept.Kind, TWmRec::wkImage);
  EXPECT_EQ(kept.ImageFile, Media().notPicture);
  // The picture mark without a picture is written back with every stored value as it was.
  EXPECT_EQ(std::vector<int>({kept.ImageLeft, kept.ImageTop, kept.ImageWidth, kept.ImageHeight,
                              kept.ImageOpacity, kept.StartSec, kept.EndSec}),
            std::vector<int>({5, 6, 70, 80, 33, 1, 2}));
}

TEST_F(WatermarkWindowTest, MuteComesFromTheSettings) {
  for (int mute : {1, 0}) {
    // The setting is written before the editor is built, so the new editor reads it.
    TIniStore(dataDir_ + "/tarvexconverter.ini").WriteInteger("settings", "mute", mute);
    editor_ = MakeEditor();
    // The player starts with the opposite mute state, so passing shows that Show applies the
    // setting.
    editor_->ZOZizavo.SetMute(mute == 0);
    Show();
    EXPECT_EQ(editor_->ZOZizavo.Mute(), mute == 1) << mute;
    editor_->btnCancelClick();
  }
}

TEST_F(WatermarkWindowTest, ThePositionSliderSeeksAndTheEndOfTheFileRestsPausedAtTheStart) {
  Show();
  // Playback has started once the time label shows a time; while playing, Play is disabled and
  // Pause enabled.
  ASSERT_TRUE(RunLoopUntil([&] { return !editor_->lblTime->text().isEmpty(); }));
  EXPECT_FALSE(editor_->imgbtnPlay->isEnabled());
  EXPECT_TRUE(editor_->imgbtnpause->isEnabled());
  // A press at two thirds of the slider (4 s of 6) seeks there: the frames' time jumps ahead of
  // what playing alone would reach in the time allowed.
  TPreviewSlider* slider = editor_->trcPreview;
  // Two thirds of the track, which excludes half a thumb, plus one pixel, so the press lands on 4
  // of the 6 seconds.
  const int x = (slider->width() - TPreviewSlider::kThumbWidth / 2) * 2 / 3 + 1;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x, 8));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, 8));
  EXPECT_EQ(slider->value(), 4);
  EXPECT_TRUE(editor_->DraggingPreview());
  // The 1.5-second limit is shorter than playing from the start to 0:00:04 would take, so reaching
  // 4 seconds shows a seek happened.
  EXPECT_TRUE(
      RunLoopUntil([&] { return editor_->lblTime->text() >= "0:00:04"; }, std::chrono::milliseconds(1500)))
      << editor_->lblTime->text().toStdString();
  // Playing on to the end: back at the start, paused, Play on.
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->imgbtnPlay->isEnabled(); }));
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
  EXPECT_FALSE(editor_->trcPreview->isEnabled());
  EXPECT_EQ(editor_->trcPreview->value(), 0);
  EXPECT_TRUE(RunLoopUntil([&] { return editor_->ZOZizavo.Paused(); }));
  // Play starts again from the start.
  editor_->imgbtnPlay->click();
  EXPECT_FALSE(editor_->imgbtnPlay->isEnabled());
  EXPECT_TRUE(editor_->trcPreview->isEnabled());
  // Play starts again from the beginning, so the label passes through exactly 0:00:01.
  EXPECT_TRUE(RunLoopUntil([&] { return editor_->lblTime->text() == "0:00:01"; }));
}

TEST_F(WatermarkWindowTest, ScreenshotWithATextAndAPictureMark) {
  // A 16-pixel crop on the left and right gives the outline that is checked at the end.
  record_.CropLeft = 16;
  record_.CropRight = 16;
  Show();
  // Waits until the window is really painted, so grab() returns drawn content.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  editor_->btnAddText->click();
  QTest::keyClicks(editor_->edt1, " - Tarvex");
  editor_->edt1Exit();
  editor_->trcTextVert->setValue(20);
  editor_->ChooseImageFile = [] { return QString::fromStdString(Media().logo); };
  editor_->btnAddImage->click();
  // The picture row is now selected, so these sliders move the logo to (260, 190) and make it
  // fully opaque.
  editor_->trcTextHoriz->setValue(260);
  editor_->trcTextVert->setValue(190);
  editor_->trcTextTran->setValue(255);
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->lblTime->text() >= "0:00:02"; }));
  editor_->imgbtnpause->click();
  EXPECT_TRUE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
  // Gives the view time to paint the last frame after the pause, before the grab.
  QTest::qWait(200);
  const QImage shot = editor_->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/watermark-editor.png")));
  // The opaque white middle of the logo, where the view shows it.
  const QPoint logoMiddle = editor_->ImgView->mapFromScene(QPointF(280, 205)) + editor_->ImgView->pos();
  EXPECT_EQ(QColor(shot.pixel(logoMiddle)), QColor(Qt::white));
  // The crop outline: green, 16 frame pixels in from the left.
  const QPoint outline = editor_->ImgView->mapFromScene(QPointF(17, 100)) + editor_->ImgView->pos();
  EXPECT_EQ(QColor(shot.pixel(outline)), TWmView::kCropColor);
}

}  // namespace

int main(int argc, char** argv) {
  // Uses the offscreen platform unless one is already set; the setenv calls never overwrite a
  // value given from outside.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  // The pump lives for the whole run, across every test.
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

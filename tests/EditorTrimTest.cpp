// The trim editor: the range bar's drawing, then the window driven like a user would with real
// clips made by the ffmpeg tool: typed times, the markers, "Set start here" / "Set end here",
// the picture following a dragged marker, what Ok stores. Its arithmetic is tested on its own in
// JobsTrimTest. Runs on the offscreen platform (pictures drawn with Qt) with SDL's dummy audio
// driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ErrorHandler.h"
#include "FileList.h"
#include "IniStore.h"
#include "MainThreadPump.h"
#include "MediaProbe.h"
#include "MediaUtils.h"
#include "PlayerPanel.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "TrimEditor.h"
#include "TrimRangeBar.h"
#include "TrimRules.h"

using namespace tarvex;
using namespace tarvex::trim;

namespace {

constexpr std::chrono::milliseconds kGenerous{30000};

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

// ---- The range bar's drawing ----

TEST(TrimRangeBarDrawing, BlueBarOrangeBandBetweenTheMarkers) {
  TTrimRangeBar bar;
  bar.resize(TTrimRangeBar::kWidth, TTrimRangeBar::kHeight);
  EXPECT_EQ(bar.UsableWidth(), 826);
  bar.SetMarkers(100, 500);
  const QImage image = bar.grab().toImage();
  const int band = (TTrimRangeBar::kHeight - TTrimRangeBar::kBandHeight) / 2;
  // The band runs from the start marker + 10 to the end marker + 2, 4 pixels high.
  for (const int x : {110, 300, 501}) {
    for (int y = band; y < band + TTrimRangeBar::kBandHeight; ++y)
      EXPECT_EQ(QColor(image.pixel(x, y)), TTrimRangeBar::kBandColor) << x << "," << y;
    EXPECT_EQ(QColor(image.pixel(x, band - 1)), TTrimRangeBar::kBackColor) << x;
    EXPECT_EQ(QColor(image.pixel(x, band + TTrimRangeBar::kBandHeight)), TTrimRangeBar::kBackColor) << x;
  }
  for (const int x : {50, 109, 502, 503, 700, 837})
    EXPECT_EQ(QColor(image.pixel(x, band + 3)), TTrimRangeBar::kBackColor) << x;
  // The markers are drawn: light posts at their edges, facing into the range.
  EXPECT_GT(QColor(image.pixel(101, 16)).lightness(), 200);
  EXPECT_GT(QColor(image.pixel(510, 16)).lightness(), 200);
  // An end marker beyond the usable width and a start marker left of 0 are not drawn.
  bar.SetMarkers(-6, 830);
  const QImage hidden = bar.grab().toImage();
  EXPECT_EQ(QColor(hidden.pixel(1, 16)), TTrimRangeBar::kBackColor);
  EXPECT_EQ(QColor(hidden.pixel(836, 16)), TTrimRangeBar::kBackColor);
}

// ---- The window with real files ----

// Test files made with the ffmpeg tool, once for the program.
struct TMedia {
  std::string clip6, clip4, long125, still;
};

const TMedia& Media() {
  static const TMedia media = [] {
    const std::string folder = test::TempDir();
    TMedia m;
    auto make = [](const std::string& args, const std::string& path) {
      const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
      EXPECT_EQ(test::RunCommand(command), 0) << command;
      return path;
    };
    const std::string clip = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -t ";
    // A key frame every second, so that seeks land near their target.
    m.clip6 = make(clip + "6", folder + "/six seconds.mp4");
    m.clip4 = make(clip + "4", folder + "/four.mp4");
    // Long but tiny: 32x32 at one frame a second with 8 kHz sound.
    m.long125 = make("-f lavfi -i testsrc2=size=32x32:rate=1 -f lavfi -i sine=frequency=440:sample_rate=8000 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -c:a aac -shortest -t 125",
                     folder + "/long.mp4");
    m.still = make("-f lavfi -i color=c=red:size=64x48 -frames:v 1", folder + "/still.png");
    return m;
  }();
  return media;
}

class TrimWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    editor_ = std::make_unique<TfrmTrim>(Settings());
    editor_->Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_ << caption + "|" + text;
      return QMessageBox::Ok;
    };
  }

  void TearDown() override {
    if (editor_->isVisible()) editor_->btnCancelClick();
    editor_.reset();
  }

  TIniStore Settings() { return TIniStore(dataDir_ + "/tarvexconverter.ini"); }

  // A row of the file list for the file, with its probed length and a trim.
  int AddRow(const std::string& file, int durationSec, int64_t trimStart = 0, int64_t trimLength = 0) {
    auto record = std::make_unique<TlvFilesRecord>();
    record->SourceFile = file;
    record->Duration = durationSec;
    record->TrimStart = trimStart;
    record->TrimLength = trimLength;
    return list_.Append(std::move(record));
  }

  TTrimTarget Target(int row, bool madeFirstRowCurrent = false) {
    TTrimTarget target;
    target.Record = &list_.Record(row);
    target.MadeFirstRowCurrent = madeFirstRowCurrent;
    target.RecordChanged = [this] { ++changes_; };
    return target;
  }

  void Show(int row, bool madeFirstRowCurrent = false) {
    editor_->ShowWithoutWaiting(Target(row, madeFirstRowCurrent));
    ASSERT_TRUE(editor_->isVisible());
  }

  // Position reports arrive: the time label shows a time past the start.
  bool WaitPositionPast(int64_t seconds) {
    return RunLoopUntil([&] {
      const QString text = editor_->lblTime->text();
      return !text.isEmpty() && text != preview::kResetTimeText &&
             text > QString::fromStdString(preview::TimeText(seconds));
    });
  }

  void ClickBar(int x) { QTest::mouseClick(editor_->trcPosition, Qt::LeftButton, {}, QPoint(x, 10)); }

  // A drag step on the range bar with the left button held.
  void DragBarTo(int x) {
    QMouseEvent drag(QEvent::MouseMove, QPointF(x, 10), editor_->trcPosition->mapToGlobal(QPointF(x, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor_->trcPosition, &drag);
  }

  // Types a time into a box and presses Return, as a user would.
  void Type(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
  }

  // Milliseconds under a marker at x on the editor's bar.
  int64_t MsAt(int x) {
    TRangeBar bar;
    bar.DurationUs = editor_->DurationUs();
    bar.UsableWidth = editor_->UsableWidth();
    return bar.MsAt(x);
  }

  static QString Text(int64_t ms) { return QString::fromStdString(TimeTextMs(ms)); }

  // The file the player has open (its probe is attached to it).
  std::string PlayingFile() {
    TMediaProbe* probe = editor_->ZOZizavo.MediaProbe();
    return probe && probe->Loaded() ? probe->FileName() : std::string();
  }

  // Enabled state of Play, Pause, Stop and the position slider.
  std::vector<bool> Buttons() {
    return {editor_->imgbtnPlay->isEnabled(), editor_->imgbtnpause->isEnabled(), editor_->imgbtnStop->isEnabled(),
            editor_->trcPreview->isEnabled()};
  }

  // The record's trim, in microseconds.
  void ExpectTrim(int row, int64_t start, int64_t length) {
    EXPECT_EQ(list_.Record(row).TrimStart, start) << "row " << row;
    EXPECT_EQ(list_.Record(row).TrimLength, length) << "row " << row;
  }

  std::string TrimmedColumn(int row) { return list_.CellText(row, TFileList::colTrimmedLength); }

  std::string dataDir_;
  TFileList list_;
  std::unique_ptr<TfrmTrim> editor_;
  QStringList messages_;
  int changes_ = 0;
};

const std::vector<bool> kPlaying = {false, true, true, true};
const std::vector<bool> kPaused = {true, false, true, true};
const std::vector<bool> kStopped = {true, false, false, false};

TEST_F(TrimWindowTest, WindowShapeAndControls) {
  EXPECT_EQ(editor_->windowTitle(), "Trim");
  EXPECT_TRUE(editor_->isModal());
  EXPECT_EQ(editor_->size(), QSize(TfrmTrim::kWidth, TfrmTrim::kHeight));
  EXPECT_EQ(editor_->trcPosition->geometry(), QRect(32, 473, 838, 20));
  EXPECT_TRUE(editor_->edtStart->isReadOnly());
  EXPECT_TRUE(editor_->edtTrimLength->isReadOnly());  // until a file with a length opens
  EXPECT_EQ(editor_->btnSetStart->text(), "Set start here");
  EXPECT_EQ(editor_->btnSetEnd->text(), "Set end here");
  EXPECT_FALSE(editor_->btnSetStart->isEnabled());
  EXPECT_FALSE(editor_->btnSetEnd->isEnabled());
  EXPECT_EQ(editor_->imgbtnPlay->text(), "Play");
  EXPECT_EQ(editor_->imgbtnpause->text(), "Pause");
  EXPECT_EQ(editor_->imgbtnStop->text(), "Stop");
  EXPECT_EQ(editor_->btnDefault->text(), "&Default");
  EXPECT_EQ(editor_->btnOk->text(), "Ok");
  EXPECT_EQ(editor_->btnCancel->text(), "Cancel");
}

TEST_F(TrimWindowTest, TypedTimesAreStoredToTheMillisecond) {
  const int row = AddRow(Media().long125, 125);
  Show(row);
  ASSERT_EQ(editor_->DurationSec(), 125);
  const int64_t durationMs = editor_->DurationMs();
  EXPECT_EQ(durationMs, MillisecondsOfDuration(editor_->DurationUs()));
  EXPECT_EQ(editor_->UsableWidth(), 826);
  EXPECT_FALSE(editor_->edtStart->isReadOnly());
  EXPECT_FALSE(editor_->edtTrimLength->isReadOnly());
  EXPECT_EQ(editor_->edtStart->text(), "0:00:00.000");
  EXPECT_EQ(editor_->edtTrimLength->text(), Text(durationMs));
  // The forms a user types: seconds with a fraction, m:ss.mmm.
  Type(editor_->edtStart, "2.49");
  EXPECT_EQ(editor_->TrimStartMs(), 2490);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:02.490");
  EXPECT_EQ(editor_->MarkerLeftX(), MarkerX(2490, durationMs, 826));
  EXPECT_EQ(editor_->trcPosition->MarkerLeftX(), editor_->MarkerLeftX());
  Type(editor_->edtTrimLength, "1:00.125");
  EXPECT_EQ(editor_->TrimEndMs(), 60125);
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:01:00.125");
  EXPECT_EQ(editor_->MarkerRightX(), MarkerX(60125, durationMs, 826));
  EXPECT_TRUE(editor_->lblHint->text().isEmpty()) << editor_->lblHint->text().toStdString();
  QTest::mouseClick(editor_->btnOk, Qt::LeftButton);
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Accepted);
  ExpectTrim(row, 2490000, 57635000);
  EXPECT_EQ(TrimmedColumn(row), "57");
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(messages_.isEmpty());

  // Showing it again brings the same range back from the record.
  Show(row);
  EXPECT_EQ(editor_->TrimStartMs(), 2490);
  EXPECT_EQ(editor_->TrimEndMs(), 60125);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:02.490");
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:01:00.125");
  EXPECT_EQ(editor_->MarkerLeftX(), MarkerX(2490, durationMs, 826));

  // A marker put with the mouse keeps the time of its pixel, not a whole second.
  ClickBar(72);
  EXPECT_EQ(editor_->TrimStartMs(), MsAt(66));
  EXPECT_EQ(editor_->edtStart->text(), Text(MsAt(66)));
  editor_->btnOkClick();
  ExpectTrim(row, MsAt(66) * 1000, (60125 - MsAt(66)) * 1000);
  EXPECT_NE(list_.Record(row).TrimStart % 1000000, 0) << "a pixel of 125 s is no whole second";
}

TEST_F(TrimWindowTest, GarbageIsRefusedAndTimesAreKeptInsideTheFile) {
  const int row = AddRow(Media().clip6, 6, 1000000, 2000000);
  Show(row);
  const int64_t durationMs = editor_->DurationMs();
  ASSERT_GT(durationMs, 5900);
  struct TCase {
    bool start;
    QString typed;
    int64_t startAfter, endAfter;
    QString hint;  // what the hint starts with ("" : no hint)
  };
  const std::vector<TCase> cases = {
      {true, "abc", 1000, 3000, "\"abc\" is no time for the start: type h:mm:ss.mmm, m:ss or seconds"},
      {false, "-2", 1000, 3000, "\"-2\" is no time for the end"},
      {false, "1:75", 1000, 3000, "\"1:75\" is no time for the end"},
      {true, "", 1000, 3000, "\"\" is no time for the start"},
      {true, "0:01.5", 1500, 3000, ""},
      {false, "9:00", 1500, durationMs, "The file ends at " + Text(durationMs) + ": the end was set there."},
      {false, "00:00:04.25", 1500, 4250, ""},
      {true, "  2,125 ", 2125, 4250, ""},
  };
  for (const TCase& c : cases) {
    QLineEdit* box = c.start ? editor_->edtStart : editor_->edtTrimLength;
    Type(box, c.typed);
    const std::string what = c.typed.toStdString();
    EXPECT_EQ(editor_->TrimStartMs(), c.startAfter) << what;
    EXPECT_EQ(editor_->TrimEndMs(), c.endAfter) << what;
    // The boxes always show the range's times: a refused text goes away.
    EXPECT_EQ(editor_->edtStart->text(), Text(c.startAfter)) << what;
    EXPECT_EQ(editor_->edtTrimLength->text(), Text(c.endAfter)) << what;
    if (c.hint.isEmpty())
      EXPECT_TRUE(editor_->lblHint->text().isEmpty()) << what << ": " << editor_->lblHint->text().toStdString();
    else
      EXPECT_TRUE(editor_->lblHint->text().startsWith(c.hint)) << what << ": " << editor_->lblHint->text().toStdString();
  }
  // Nothing reaches the record before Ok; the end at the file's end stays open.
  ExpectTrim(row, 1000000, 2000000);
  Type(editor_->edtTrimLength, "99");
  editor_->btnOkClick();
  ExpectTrim(row, 2125000, 0);
  EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(TrimWindowTest, TheWholeFileStoresNoTrim) {
  const int row = AddRow(Media().long125, 125, 10000000, 30000000);
  Show(row);
  editor_->btnDefaultClick();
  EXPECT_EQ(editor_->edtStart->text(), "0:00:00.000");
  EXPECT_EQ(editor_->edtTrimLength->text(), Text(editor_->DurationMs()));
  EXPECT_TRUE(editor_->edtTrimLength->text().startsWith("0:02:05.")) << editor_->edtTrimLength->text().toStdString();
  EXPECT_EQ(editor_->MarkerLeftX(), 0);
  EXPECT_EQ(editor_->MarkerRightX(), 826);
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  ExpectTrim(row, 0, 0);
  EXPECT_EQ(TrimmedColumn(row), "125");
  EXPECT_EQ(changes_, 1);
}

TEST_F(TrimWindowTest, AnEndAtTheFilesEndStaysOpen) {
  // Dragged to the end of the bar, typed past the end, or kept from a record "to the end": the
  // record's length is 0, so the conversion reads the file up to its last sample.
  const int row = AddRow(Media().long125, 125, 10000000, 30000000);
  Show(row);
  QTest::mousePress(editor_->trcPosition, Qt::LeftButton, {}, QPoint(600, 10));
  DragBarTo(TTrimRangeBar::kWidth - 6);
  QTest::mouseRelease(editor_->trcPosition, Qt::LeftButton, {}, QPoint(TTrimRangeBar::kWidth - 6, 10));
  EXPECT_EQ(editor_->TrimEndMs(), editor_->DurationMs());
  editor_->btnOkClick();
  ExpectTrim(row, 10000000, 0);
  EXPECT_EQ(TrimmedColumn(row), "115");

  Show(row);
  EXPECT_EQ(editor_->TrimEndMs(), editor_->DurationMs());
  EXPECT_EQ(editor_->MarkerRightX(), 826);
  Type(editor_->edtStart, "0:02.49");
  editor_->btnOkClick();
  ExpectTrim(row, 2490000, 0);
  EXPECT_EQ(TrimmedColumn(row), "123");
}

TEST_F(TrimWindowTest, FirstRowMadeCurrentPullsTheMarkersBackByHalfTheirWidth) {
  const int row = AddRow(Media().long125, 125, 10000000, 30000000);
  Show(row, true);
  EXPECT_EQ(editor_->MarkerLeftX(), 66 - 6);
  EXPECT_EQ(editor_->MarkerRightX(), 264 - 6);
  EXPECT_EQ(editor_->trcPosition->MarkerLeftX(), 60);
  EXPECT_EQ(editor_->trcPosition->MarkerRightX(), 258);
  // The range itself is what the record says.
  EXPECT_EQ(editor_->TrimStartMs(), 10000);
  EXPECT_EQ(editor_->TrimEndMs(), 40000);
}

TEST_F(TrimWindowTest, RangesThatCannotBeConfirmedKeepTheWindowOpenAndTheRecordUnchanged) {
  // End equal to the start, then before it.
  const int row = AddRow(Media().long125, 125, 0, 0);
  Show(row);
  Type(editor_->edtStart, "10");
  Type(editor_->edtTrimLength, "0:10");
  ASSERT_EQ(editor_->TrimStartMs(), 10000);
  ASSERT_EQ(editor_->TrimEndMs(), 10000);
  editor_->btnOkClick();
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].startsWith("Trim|The end of the range (0:00:10.000) is not after its start (0:00:10.000)."))
      << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("Move the end marker"));
  EXPECT_TRUE(editor_->isVisible());
  Type(editor_->edtTrimLength, "9.999");
  ASSERT_EQ(editor_->TrimEndMs(), 9999);
  editor_->btnOkClick();
  ASSERT_EQ(messages_.size(), 2);
  EXPECT_TRUE(messages_[1].contains("(0:00:09.999) is not after its start (0:00:10.000)")) << messages_[1].toStdString();
  EXPECT_TRUE(editor_->isVisible());
  ExpectTrim(row, 0, 0);
  EXPECT_EQ(changes_, 0);
  // Cancel writes nothing either.
  editor_->btnCancelClick();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Rejected);
  EXPECT_EQ(list_.Record(row).TrimLength, 0);
  EXPECT_EQ(changes_, 0);

  // A record that reaches past the end of the file (a longer file had that name once).
  const int longer = AddRow(Media().long125, 125, 0, 200000000);
  Show(longer);
  EXPECT_EQ(editor_->TrimEndMs(), 200000);
  editor_->btnOkClick();
  ASSERT_EQ(messages_.size(), 3);
  EXPECT_TRUE(messages_[2].startsWith("Trim|The end of the range (0:03:20.000) lies past the end of the file (" +
                                      Text(editor_->DurationMs()) + ")."))
      << messages_[2].toStdString();
  EXPECT_TRUE(editor_->isVisible());
  EXPECT_EQ(list_.Record(longer).TrimLength, 200000000);
  EXPECT_EQ(changes_, 0);
}

TEST_F(TrimWindowTest, CancelAndTheCloseBoxWriteNothing) {
  const int row = AddRow(Media().clip6, 6, 1000000, 2000000);
  Show(row);
  ClickBar(700);
  EXPECT_NE(editor_->TrimEndMs(), 3000);
  editor_->btnCancelClick();
  EXPECT_FALSE(editor_->isVisible());
  Show(row);
  ClickBar(700);
  EXPECT_TRUE(editor_->close());
  EXPECT_FALSE(editor_->isVisible());
  ExpectTrim(row, 1000000, 2000000);
  EXPECT_EQ(changes_, 0);
}

TEST_F(TrimWindowTest, AFileWithoutLengthStoresNoTrim) {
  const int row = AddRow(Media().still, 0, 5000000, 3000000);
  Show(row);
  ASSERT_FALSE(PlayingFile().empty()) << "the picture file did not open";
  EXPECT_EQ(editor_->DurationSec(), 0);
  // Nothing to type or take without a length.
  EXPECT_TRUE(editor_->edtStart->isReadOnly());
  EXPECT_FALSE(editor_->btnSetStart->isEnabled());
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_TRUE(messages_.isEmpty());
  ExpectTrim(row, 0, 0);
  EXPECT_EQ(changes_, 1);
}

TEST_F(TrimWindowTest, AFileThatCannotBeOpenedLeavesTheWindowIdle) {
  const std::string bogus = test::TempDir() + "/not media.mp4";
  ASSERT_EQ(test::RunCommand("echo nothing here > '" + bogus + "'"), 0);
  const int row = AddRow(bogus, 12, 2000000, 3000000);
  Show(row);
  EXPECT_TRUE(messages_.isEmpty());
  EXPECT_EQ(Buttons(), kStopped);
  EXPECT_EQ(editor_->DurationSec(), 0);
  // Ok has no range to store: the record keeps its trim.
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  ExpectTrim(row, 2000000, 3000000);
  EXPECT_EQ(changes_, 0);
}

TEST_F(TrimWindowTest, ShowingPlaysTheFileAndTheButtonsFollowTheStates) {
  Settings().WriteInteger("settings", "mute", 1);
  const int row = AddRow(Media().clip6, 6);
  Show(row);
  EXPECT_EQ(PlayingFile(), Media().clip6);
  EXPECT_EQ(editor_->DurationSec(), 6);
  EXPECT_EQ(editor_->lblPTS->text(), "0:00:06.000");
  EXPECT_EQ(editor_->trcPreview->maximum(), 6);
  EXPECT_TRUE(editor_->ZOZizavo.Mute());
  EXPECT_EQ(Buttons(), kPlaying);
  // Reopened on a record without a trim: the end marker sits at the end of the bar.
  EXPECT_EQ(editor_->MarkerRightX(), editor_->UsableWidth());
  EXPECT_EQ(editor_->trcPosition->MarkerRightX(), TTrimRangeBar::kWidth - TTrimRangeBar::kMarkerWidth);
  EXPECT_EQ(editor_->MarkerLeftX(), 0);
  // The position advances.
  ASSERT_TRUE(WaitPositionPast(1)) << editor_->lblTime->text().toStdString();
  EXPECT_GE(editor_->trcPreview->value(), 1);

  editor_->imgbtnpauseClick();
  EXPECT_EQ(Buttons(), kPaused);
  EXPECT_TRUE(editor_->PlayerPaused());
  EXPECT_TRUE(editor_->ZOZizavo.Paused());
  editor_->imgbtnPlayClick();
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_FALSE(editor_->ZOZizavo.Paused());

  editor_->imgbtnStopClick();
  EXPECT_EQ(Buttons(), kStopped);
  EXPECT_TRUE(editor_->PlayerStopped());
  EXPECT_EQ(editor_->lblTime->text(), "00:00:00");
  EXPECT_EQ(editor_->lblPTS->text(), "00:00:00");
  EXPECT_EQ(editor_->trcPreview->value(), 0);
  EXPECT_TRUE(PlayingFile().empty());

  // Play after Stop opens the file again.
  editor_->imgbtnPlayClick();
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_EQ(PlayingFile(), Media().clip6);
  EXPECT_EQ(editor_->lblPTS->text(), "0:00:06.000");
  ASSERT_TRUE(WaitPositionPast(0));
}

TEST_F(TrimWindowTest, EndOfFileStopsAtTheStartAndPlayStartsAgain) {
  const int row = AddRow(Media().clip4, 4);
  Show(row);
  // Seek close to the end with the position slider.
  QTest::mouseClick(editor_->trcPreview, Qt::LeftButton, {}, QPoint(editor_->trcPreview->width() - 8, 8));
  EXPECT_TRUE(editor_->DraggingPreview());  // kept a while after the release
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->PlayerStopped(); }));
  EXPECT_TRUE(editor_->imgbtnPlay->isEnabled());
  EXPECT_FALSE(editor_->imgbtnpause->isEnabled());
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->ZOZizavo.Paused(); }));
  editor_->imgbtnPlayClick();
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_FALSE(editor_->PlayerStopped());
}

TEST_F(TrimWindowTest, PressingTheRangeBarMovesAMarkerAndSeeksThere) {
  // The long file: playing on could never reach the marker's time during the test, a seek does.
  const int row = AddRow(Media().long125, 125);
  Show(row);
  ASSERT_TRUE(WaitPositionPast(0));
  // Past the middle: the end marker moves under the pointer.
  const int x = 700;
  QTest::mousePress(editor_->trcPosition, Qt::LeftButton, {}, QPoint(x, 10));
  EXPECT_TRUE(editor_->DraggingRange());
  EXPECT_TRUE(editor_->DraggingPreview());
  EXPECT_EQ(editor_->MarkerRightX(), x - 6);
  const int64_t end = MsAt(694);
  EXPECT_EQ(end / 1000, 105);
  EXPECT_EQ(editor_->TrimEndMs(), end);
  EXPECT_EQ(editor_->edtTrimLength->text(), Text(end));
  EXPECT_EQ(editor_->trcPreview->value(), 105);
  EXPECT_EQ(editor_->trcPosition->MarkerRightX(), x - 6);
  // A drag while the range is long enough moves it further.
  DragBarTo(600);
  EXPECT_EQ(editor_->MarkerRightX(), 594);
  EXPECT_EQ(editor_->TrimEndMs(), MsAt(594));
  EXPECT_EQ(editor_->trcPreview->value(), 90);
  QTest::mouseRelease(editor_->trcPosition, Qt::LeftButton, {}, QPoint(600, 10));
  // The release seeks to the marker's time; position reports stay away from the slider for a
  // while, and the flags clear by themselves.
  EXPECT_TRUE(editor_->DraggingPreview());
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->LastFollowSeekUs() == MsAt(594) * 1000; },
                           std::chrono::milliseconds(1000)));
  // A key frame every 10 s: the player lands at or after the one before the marker.
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->PlayerPositionUs() >= 79000000; }))
      << editor_->PlayerPositionUs();
  ASSERT_TRUE(RunLoopUntil([this] { return !editor_->DraggingPreview() && !editor_->DraggingRange(); },
                           std::chrono::milliseconds(2000)));
  EXPECT_GE(editor_->trcPreview->value(), 79);
  EXPECT_EQ(list_.Record(row).TrimLength, 0);  // nothing is written before Ok
  // Left of the middle: the start marker.
  ClickBar(200);
  EXPECT_EQ(editor_->MarkerLeftX(), 194);
  EXPECT_EQ(editor_->TrimStartMs(), MsAt(194));  // 29.4 s
  EXPECT_EQ(editor_->edtStart->text(), Text(MsAt(194)));
}

TEST_F(TrimWindowTest, ThePictureFollowsADraggedMarkerAndTheLastPositionWins) {
  const int row = AddRow(Media().long125, 125);
  Show(row);
  ASSERT_TRUE(WaitPositionPast(0));
  const int before = editor_->FollowSeeks();
  QTest::mousePress(editor_->trcPosition, Qt::LeftButton, {}, QPoint(700, 10));
  // The press seeks at once.
  EXPECT_EQ(editor_->FollowSeeks(), before + 1);
  EXPECT_EQ(editor_->LastFollowSeekUs(), MsAt(694) * 1000);
  // A fast drag: many moves within one throttle interval make no seek of their own...
  for (int x = 690; x >= 500; x -= 10) DragBarTo(x);
  EXPECT_EQ(editor_->FollowSeeks(), before + 1);
  // ...the interval's end seeks to the latest of them.
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->FollowSeeks() == before + 2; }, std::chrono::milliseconds(2000)));
  EXPECT_EQ(editor_->LastFollowSeekUs(), MsAt(494) * 1000);
  // The player goes there: the picture shows the marker's place (key frames every 10 s).
  ASSERT_TRUE(RunLoopUntil([&] {
    const int64_t p = editor_->PlayerPositionUs();
    return p >= 60000000 && p <= 80000000;
  })) << editor_->PlayerPositionUs();
  // Moves and the release: the release seeks to where the marker stopped, whatever waited.
  DragBarTo(300);
  DragBarTo(250);
  QTest::mouseRelease(editor_->trcPosition, Qt::LeftButton, {}, QPoint(250, 10));
  EXPECT_EQ(editor_->TrimEndMs(), MsAt(244));
  // The release's seek keeps the interval after the drag's last one.
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->LastFollowSeekUs() == MsAt(244) * 1000; },
                           std::chrono::milliseconds(1000)));
  const int afterRelease = editor_->FollowSeeks();
  QTest::qWait(3 * TfrmTrim::kFollowSeekMs);
  // At most the same seek once more (in case the player was still busy with the drag's last one),
  // never an earlier position.
  EXPECT_LE(editor_->FollowSeeks(), afterRelease + 1);
  EXPECT_EQ(editor_->LastFollowSeekUs(), MsAt(244) * 1000);
  ASSERT_TRUE(RunLoopUntil([&] {
    const int64_t p = editor_->PlayerPositionUs();
    return p >= 29000000 && p <= 40000000;
  })) << editor_->PlayerPositionUs();
}

TEST_F(TrimWindowTest, SetStartAndEndHereTakeThePlayersPosition) {
  const int row = AddRow(Media().clip6, 6);
  Show(row);
  ASSERT_TRUE(editor_->btnSetStart->isEnabled());
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->PlayerPositionUs() >= 1000000; }));
  editor_->imgbtnpauseClick();
  // Reports that were on their way arrive; then the position holds.
  QTest::qWait(200);
  const int64_t start = MillisecondsOf(editor_->PlayerPositionUs());
  QTest::mouseClick(editor_->btnSetStart, Qt::LeftButton);
  EXPECT_EQ(editor_->TrimStartMs(), start);
  EXPECT_EQ(editor_->edtStart->text(), Text(start));
  EXPECT_EQ(editor_->MarkerLeftX(), MarkerX(start, editor_->DurationMs(), editor_->UsableWidth()));
  editor_->imgbtnPlayClick();
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->PlayerPositionUs() >= start * 1000 + 1500000; }));
  editor_->imgbtnpauseClick();
  QTest::qWait(200);
  const int64_t end = MillisecondsOf(editor_->PlayerPositionUs());
  ASSERT_GT(end, start);
  QTest::mouseClick(editor_->btnSetEnd, Qt::LeftButton);
  EXPECT_EQ(editor_->TrimEndMs(), end);
  EXPECT_EQ(editor_->edtTrimLength->text(), Text(end));
  // The time label shows the position to the millisecond, as the boxes do.
  EXPECT_EQ(editor_->lblTime->text(), Text(end));
  // Stopped, the player is back at the start: "Set start here" takes 0, not the place before.
  editor_->imgbtnStopClick();
  QTest::mouseClick(editor_->btnSetStart, Qt::LeftButton);
  EXPECT_EQ(editor_->TrimStartMs(), 0);
  editor_->btnOkClick();
  ExpectTrim(row, 0, end * 1000);
}

TEST_F(TrimWindowTest, ASecondShowingOpensTheOtherRecordsFile) {
  const int first = AddRow(Media().clip6, 6);
  const int second = AddRow(Media().clip4, 4, 1000000, 2000000);
  Show(first);
  EXPECT_EQ(PlayingFile(), Media().clip6);
  editor_->btnCancelClick();
  Show(second);
  EXPECT_EQ(PlayingFile(), Media().clip4);
  EXPECT_EQ(editor_->DurationSec(), 4);
  EXPECT_EQ(editor_->TrimStartMs(), 1000);
  EXPECT_EQ(editor_->TrimEndMs(), 3000);
  EXPECT_EQ(Buttons(), kPlaying);
  ASSERT_TRUE(WaitPositionPast(0));
  editor_->btnOkClick();
  ExpectTrim(second, 1000000, 2000000);
  EXPECT_EQ(TrimmedColumn(second), "2");
  EXPECT_EQ(list_.Record(first).TrimLength, 0);
}

// Runs ShowFor on the row; once the file plays, notes which file that is and runs the user's
// action, which closes the window. Returns ShowFor's result.
int ShowForAndThen(TfrmTrim& editor, const TTrimTarget& target, std::string& played,
                   const std::function<void()>& action) {
  played.clear();
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!editor.isVisible() || !played.empty()) return;
    const QString text = editor.lblTime->text();
    if (text.isEmpty() || text == "0:00:00" || text == "0:00:00.000") return;
    TMediaProbe* probe = editor.ZOZizavo.MediaProbe();
    played = probe && probe->Loaded() ? probe->FileName() : "?";
    action();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [&] { editor.btnCancelClick(); });
  poll.start();
  limit.start(20000);
  return editor.ShowFor(target);
}

TEST_F(TrimWindowTest, ShowForWaitsForTheWindowAndEachShowingOpensItsRecordsFile) {
  const int first = AddRow(Media().clip6, 6);
  const int second = AddRow(Media().clip4, 4);
  std::string played;
  int result = ShowForAndThen(*editor_, Target(first), played, [this] {
    ClickBar(750);
    editor_->btnOkClick();
  });
  EXPECT_EQ(played, Media().clip6);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(list_.Record(first).TrimStart, 0);
  EXPECT_GT(list_.Record(first).TrimLength, 0);
  EXPECT_EQ(changes_, 1);
  // The same window again, on the other row: it plays that row's file; Cancel keeps its record.
  result = ShowForAndThen(*editor_, Target(second), played, [this] {
    ClickBar(750);
    editor_->btnCancelClick();
  });
  EXPECT_EQ(played, Media().clip4);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(list_.Record(second).TrimLength, 0);
  EXPECT_EQ(changes_, 1);
}

TEST_F(TrimWindowTest, ScreenshotOfTheEditorPlayingWithARange) {
  const int row = AddRow(Media().clip6, 6, 1000000, 4000000);
  Show(row);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  ASSERT_TRUE(WaitPositionPast(1));
  ASSERT_TRUE(RunLoopUntil([this] { return !editor_->imgPreview->LastPicture().isNull(); }));
  const QImage shot = editor_->grab().toImage();
  // The range bar in the window: blue, with the orange band between the markers.
  const QPoint bar = editor_->trcPosition->pos();
  const int bandY = bar.y() + TTrimRangeBar::kHeight / 2;
  const int middle = bar.x() + (editor_->MarkerLeftX() + editor_->MarkerRightX()) / 2;
  EXPECT_EQ(QColor(shot.pixel(middle, bandY)), TTrimRangeBar::kBandColor);
  EXPECT_EQ(QColor(shot.pixel(bar.x() + 3, bandY)), TTrimRangeBar::kBackColor);
  EXPECT_EQ(QColor(shot.pixel(bar.x() + TTrimRangeBar::kWidth - 3, bandY)), TTrimRangeBar::kBackColor);
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/trim-editor.png")));
}

TEST_F(TrimWindowTest, ScreenshotOfTheEditorWithTypedTimes) {
  const int row = AddRow(Media().clip6, 6);
  Show(row);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get()));
  // Paused, the user types both times; the picture goes to each.
  editor_->imgbtnpauseClick();
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->ZOZizavo.Paused(); }));
  Type(editor_->edtStart, "0:01.250");
  Type(editor_->edtTrimLength, "4.5");
  // Garbage in the start box: the box keeps its time and the hint says what it takes.
  Type(editor_->edtStart, "1.25x");
  ASSERT_TRUE(RunLoopUntil([this] { return !editor_->imgPreview->LastPicture().isNull(); }));
  // The paused player went to the end box's time: the picture shows the key frame before 4.5 s
  // or a later one.
  ASSERT_TRUE(RunLoopUntil([this] { return editor_->PlayerPositionUs() >= 3900000; }, std::chrono::milliseconds(3000)))
      << editor_->PlayerPositionUs();
  QTest::qWait(300);
  const QImage shot = editor_->grab().toImage();
  EXPECT_EQ(editor_->edtStart->text(), "0:00:01.250");
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:00:04.500");
  EXPECT_TRUE(editor_->lblHint->text().startsWith("\"1.25x\" is no time for the start"));
  // The band runs between the typed times.
  const QPoint bar = editor_->trcPosition->pos();
  const int bandY = bar.y() + TTrimRangeBar::kHeight / 2;
  const int middle = bar.x() + (editor_->MarkerLeftX() + editor_->MarkerRightX()) / 2;
  EXPECT_EQ(QColor(shot.pixel(middle, bandY)), TTrimRangeBar::kBandColor);
  EXPECT_EQ(editor_->MarkerLeftX(), MarkerX(1250, editor_->DurationMs(), editor_->UsableWidth()));
  EXPECT_EQ(editor_->MarkerRightX(), MarkerX(4500, editor_->DurationMs(), editor_->UsableWidth()));
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/trim-editor-typed-times.png")));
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

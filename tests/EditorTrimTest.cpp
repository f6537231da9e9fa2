// The trim editor: its rules on their own (rounding, time texts, marker positions, what a press,
// release or drag on the range bar does, what Ok stores), then the window driven like a user
// would with real clips made by the ffmpeg tool. Runs on the offscreen platform (pictures drawn
// with Qt) with SDL's dummy audio driver.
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

// ---- Rules without widgets ----

TEST(TrimRules, RoundingTakesHalvesToTheEvenNeighbour) {
  const std::vector<std::pair<double, int64_t>> cases = {
      {0.0, 0},  {0.4, 0},  {0.5, 0},   {1.5, 2},   {2.5, 2},   {3.5, 4},    {2.51, 3},
      {2.49, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-2.6, -3}, {66.08, 66}, {124.5, 124}};
  for (const auto& [v, rounded] : cases) EXPECT_EQ(RoundHalfEven(v), rounded) << v;
  // Durations in microseconds to whole seconds.
  EXPECT_EQ(SecondsOfDuration(125000000), 125);
  EXPECT_EQ(SecondsOfDuration(124500000), 124);
  EXPECT_EQ(SecondsOfDuration(125500000), 126);
  EXPECT_EQ(SecondsOfDuration(6023220), 6);
  EXPECT_EQ(SecondsOfDuration(0), 0);
}

TEST(TrimRules, ClockAndLongTimeForms) {
  // Clock form of whole seconds: hours unpadded, negative counts as 0.
  const std::vector<std::pair<int64_t, std::string>> clock = {
      {0, "0:00:00"}, {10, "0:00:10"}, {125, "0:02:05"}, {3725, "1:02:05"}, {-7, "0:00:00"}, {36061, "10:01:01"}};
  for (const auto& [s, text] : clock) EXPECT_EQ(preview::TimeText(s), text) << s;
  // Long form of microseconds: "%.2d:%.2d:%.2d.%.3d".
  const std::vector<std::pair<int64_t, std::string>> longForm = {{0, "00:00:00.000"},
                                                                 {125000000, "00:02:05.000"},
                                                                 {3725123456, "01:02:05.123"},
                                                                 {999, "00:00:00.000"},
                                                                 {6023220, "00:00:06.023"},
                                                                 {36061999999, "10:01:01.999"}};
  for (const auto& [us, text] : longForm) EXPECT_EQ(TimeToText(us), text) << us;
}

TEST(TrimRules, RangeFromTheRecord) {
  struct TCase {
    int64_t start, length, durationSec;
    TRange expected;
  };
  const std::vector<TCase> cases = {
      {10000000, 30000000, 125, {10, 40}},
      {0, 0, 125, {0, 125}},           // no trim: the whole file
      {10000000, 0, 125, {10, 125}},   // length 0: to the end
      {-5, 0, 125, {0, 125}},          // a negative start counts as 0
      {10500000, 29999999, 125, {10, 40}},  // whole seconds, truncated
      {0, 200000000, 125, {0, 200}},   // a record longer than the file keeps its end
      {5000000, 3000000, 0, {5, 8}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RangeFromRecord(c.start, c.length, c.durationSec), c.expected) << c.start << "+" << c.length;
}

TEST(TrimRules, MarkerPositionsScaleTheSecondsToTheUsableWidth) {
  struct TCase {
    int64_t seconds, durationSec;
    int usable, x;
  };
  const std::vector<TCase> cases = {
      {0, 125, 826, 0},   {10, 125, 826, 66},  // 66.08
      {40, 125, 826, 264}, {125, 125, 826, 826}, {5, 0, 826, 0},  // no duration: 0
      {1, 4, 10, 2},                                              // 2.5 to the even 2
      {3, 4, 10, 8},                                              // 7.5 to the even 8
  };
  for (const TCase& c : cases) EXPECT_EQ(MarkerX(c.seconds, c.durationSec, c.usable), c.x) << c.seconds;
  EXPECT_EQ(HalfWidth(12), 6);
  EXPECT_EQ(HalfWidth(13), 6);  // 6.5 to the even 6
  EXPECT_EQ(HalfWidth(15), 8);  // 7.5 to the even 8
}

// A 125 s file on the 838-pixel bar with 12-pixel markers: usable width 826, half 6.
TRangeBar Bar125(int64_t startSec, int64_t endSec) {
  TRangeBar bar;
  bar.DurationUs = 125000000;
  bar.UsableWidth = 826;
  bar.Half = 6;
  bar.StartSec = startSec;
  bar.EndSec = endSec;
  bar.MarkerLeftX = MarkerX(startSec, 125, 826);
  bar.MarkerRightX = MarkerX(endSec, 125, 826);
  return bar;
}

TEST(TrimRules, RangeBarPressReleaseAndDrag) {
  struct TCase {
    const char* what;
    int64_t startSec, endSec;  // before
    TBarAction action;
    int x;
    TMarker moved;
    int left, right;           // markers after
    int64_t startAfter, endAfter;
  };
  using A = TBarAction;
  using M = TMarker;
  const std::vector<TCase> cases = {
      {"x < half puts the start at 0", 10, 125, A::Press, 3, M::Start, 0, 826, 0, 125},
      {"start under the pointer's centre", 0, 125, A::Press, 100, M::Start, 94, 826, 14, 125},  // 14.2
      {"x at mid moves the start", 0, 125, A::Press, 413, M::Start, 407, 826, 62, 125},         // 61.6
      {"x past mid moves the end", 0, 125, A::Press, 414, M::End, 0, 408, 0, 62},               // 61.7
      {"end", 0, 125, A::Release, 500, M::End, 0, 494, 0, 75},                                  // 74.8
      {"x = 0 moves nothing", 10, 125, A::Press, 0, M::None, 66, 826, 10, 125},
      {"a press beyond the usable width moves nothing", 10, 125, A::Press, 827, M::None, 66, 826, 10, 125},
      {"a drag reaches half a marker further", 10, 100, A::Drag, 832, M::End, 66, 826, 10, 125},
      {"not beyond it", 10, 100, A::Drag, 833, M::None, 66, 661, 10, 100},
      {"a drag moves while the range is 2 s", 10, 12, A::Drag, 60, M::Start, 54, 79, 8, 12},  // 8.2
      {"a drag moves nothing under 2 s", 10, 11, A::Drag, 60, M::None, 66, 73, 10, 11},
      {"a press still moves under 2 s", 10, 11, A::Press, 60, M::Start, 54, 73, 8, 11},
      {"and so does a release", 10, 11, A::Release, 78, M::End, 66, 72, 10, 11},  // 10.9
  };
  for (const TCase& c : cases) {
    TRangeBar bar = Bar125(c.startSec, c.endSec);
    EXPECT_EQ(ApplyBarAction(bar, c.action, c.x), c.moved) << c.what;
    EXPECT_EQ(bar.MarkerLeftX, c.left) << c.what;
    EXPECT_EQ(bar.MarkerRightX, c.right) << c.what;
    EXPECT_EQ(bar.StartSec, c.startAfter) << c.what;
    EXPECT_EQ(bar.EndSec, c.endAfter) << c.what;
  }
}

TEST(TrimRules, BothMarkersUseOneScaleSoARangeSurvivesTheRecord) {
  // A marker put at x reads back, through the record, at the same x.
  for (const int x : {66, 94, 264, 407, 500, 700, 820}) {
    TRangeBar bar = Bar125(0, 125);
    bar.MarkerLeftX = 0;
    const int64_t seconds = bar.SecondsAt(x);
    EXPECT_LE(std::abs(MarkerX(seconds, 125, 826) - x), 4) << x;  // within one second's width (6.6 px)
  }
  // Start and end markers on the same pixel mean the same second (near the end of the bar, where
  // a scale of the whole bar width would put the start two seconds earlier).
  TRangeBar start = Bar125(120, 125);
  start.MarkerLeftX = 790;
  ASSERT_EQ(ApplyBarAction(start, TBarAction::Press, 806), TMarker::Start);
  TRangeBar end = Bar125(0, 125);
  ASSERT_EQ(ApplyBarAction(end, TBarAction::Press, 806), TMarker::End);
  EXPECT_EQ(start.MarkerLeftX, end.MarkerRightX);
  EXPECT_EQ(start.StartSec, 121);
  EXPECT_EQ(end.EndSec, 121);
}

TEST(TrimRules, OkStoresTheRangeOrRefusesIt) {
  using K = TOkResult::TKind;
  struct TCase {
    int64_t start, end, durationSec;
    TOkResult expected;
  };
  const std::vector<TCase> cases = {
      {10, 40, 125, {K::okStore, 10000000, 30000000, 30}},
      {0, 125, 125, {K::okStore, 0, 0, 125}},  // the whole file: no trim
      {0, 40, 125, {K::okStore, 0, 40000000, 40}},
      {10, 125, 125, {K::okStore, 10000000, 115000000, 115}},
      {124, 125, 125, {K::okStore, 124000000, 1000000, 1}},
      {40, 10, 125, {K::okEndNotAfterStart, 0, 0, 0}},
      {40, 40, 125, {K::okEndNotAfterStart, 0, 0, 0}},  // length 0 never becomes "to the end"
      {0, 0, 125, {K::okEndNotAfterStart, 0, 0, 0}},
      {-1, 40, 125, {K::okEndNotAfterStart, 0, 0, 0}},
      {10, 126, 125, {K::okEndPastFile, 0, 0, 0}},
      {0, 200, 125, {K::okEndPastFile, 0, 0, 0}},
      {0, 0, 0, {K::okNoDuration, 0, 0, 0}},  // no length: no trim at all
      {5, 8, 0, {K::okNoDuration, 0, 0, 0}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OkResult(c.start, c.end, c.durationSec), c.expected) << c.start << "-" << c.end << " of " << c.durationSec;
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
  EXPECT_TRUE(editor_->edtTrimLength->isReadOnly());
  EXPECT_EQ(editor_->imgbtnPlay->text(), "Play");
  EXPECT_EQ(editor_->imgbtnpause->text(), "Pause");
  EXPECT_EQ(editor_->imgbtnStop->text(), "Stop");
  EXPECT_EQ(editor_->btnDefault->text(), "&Default");
  EXPECT_EQ(editor_->btnOk->text(), "Ok");
  EXPECT_EQ(editor_->btnCancel->text(), "Cancel");
}

TEST_F(TrimWindowTest, OkOnA125SecondFileStoresTenToFortySeconds) {
  const int row = AddRow(Media().long125, 125);
  Show(row);
  ASSERT_EQ(editor_->DurationSec(), 125);
  EXPECT_EQ(editor_->UsableWidth(), 826);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:00");
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:02:05");
  // The user clicks the start to 10 s, then walks the end marker back to 40 s.
  ClickBar(72);
  EXPECT_EQ(editor_->TrimStartSec(), 10);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:10");
  EXPECT_EQ(editor_->trcPreview->value(), 10);
  for (const int x : {500, 300, 270}) ClickBar(x);
  EXPECT_EQ(editor_->TrimEndSec(), 40);
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:00:40");
  EXPECT_EQ(editor_->MarkerLeftX(), 66);
  EXPECT_EQ(editor_->MarkerRightX(), 264);
  QTest::mouseClick(editor_->btnOk, Qt::LeftButton);
  EXPECT_FALSE(editor_->isVisible());
  EXPECT_EQ(editor_->result(), QDialog::Accepted);
  ExpectTrim(row, 10000000, 30000000);
  EXPECT_EQ(TrimmedColumn(row), "30");
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(messages_.isEmpty());

  // Showing it again brings the same range back from the record.
  Show(row);
  EXPECT_EQ(editor_->TrimStartSec(), 10);
  EXPECT_EQ(editor_->TrimEndSec(), 40);
  EXPECT_EQ(editor_->MarkerLeftX(), 66);
  EXPECT_EQ(editor_->MarkerRightX(), 264);
  EXPECT_EQ(editor_->edtStart->text(), "0:00:10");
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:00:40");
}

TEST_F(TrimWindowTest, TheWholeFileStoresNoTrim) {
  const int row = AddRow(Media().long125, 125, 10000000, 30000000);
  Show(row);
  editor_->btnDefaultClick();
  EXPECT_EQ(editor_->edtStart->text(), "00:00:00");
  EXPECT_EQ(editor_->edtTrimLength->text(), QString::fromStdString(TimeToText(editor_->DurationUs())));
  EXPECT_TRUE(editor_->edtTrimLength->text().startsWith("00:02:05.")) << editor_->edtTrimLength->text().toStdString();
  EXPECT_EQ(editor_->MarkerLeftX(), 0);
  EXPECT_EQ(editor_->MarkerRightX(), 826);
  editor_->btnOkClick();
  EXPECT_FALSE(editor_->isVisible());
  ExpectTrim(row, 0, 0);
  EXPECT_EQ(TrimmedColumn(row), "125");
  EXPECT_EQ(changes_, 1);
}

TEST_F(TrimWindowTest, FirstRowMadeCurrentPullsTheMarkersBackByHalfTheirWidth) {
  const int row = AddRow(Media().long125, 125, 10000000, 30000000);
  Show(row, true);
  EXPECT_EQ(editor_->MarkerLeftX(), 66 - 6);
  EXPECT_EQ(editor_->MarkerRightX(), 264 - 6);
  EXPECT_EQ(editor_->trcPosition->MarkerLeftX(), 60);
  EXPECT_EQ(editor_->trcPosition->MarkerRightX(), 258);
  // The range itself is what the record says.
  EXPECT_EQ(editor_->TrimStartSec(), 10);
  EXPECT_EQ(editor_->TrimEndSec(), 40);
}

TEST_F(TrimWindowTest, RangesThatCannotBeConfirmedKeepTheWindowOpenAndTheRecordUnchanged) {
  // End equal to the start, then before it, reached by clicking the end marker back.
  const int row = AddRow(Media().long125, 125, 0, 0);
  Show(row);
  ClickBar(72);
  for (const int x : {500, 300, 190, 130, 100, 84, 74}) ClickBar(x);
  ASSERT_EQ(editor_->TrimStartSec(), 10);
  ASSERT_EQ(editor_->TrimEndSec(), 10);
  editor_->btnOkClick();
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].startsWith("Trim|The end of the range (0:00:10) is not after its start (0:00:10)."))
      << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("Move the end marker"));
  EXPECT_TRUE(editor_->isVisible());
  ClickBar(68);
  ASSERT_EQ(editor_->TrimEndSec(), 9);
  editor_->btnOkClick();
  ASSERT_EQ(messages_.size(), 2);
  EXPECT_TRUE(messages_[1].contains("(0:00:09) is not after its start (0:00:10)")) << messages_[1].toStdString();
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
  EXPECT_EQ(editor_->TrimEndSec(), 200);
  editor_->btnOkClick();
  ASSERT_EQ(messages_.size(), 3);
  EXPECT_TRUE(messages_[2].startsWith("Trim|The end of the range (0:03:20) lies past the end of the file (0:02:05)."))
      << messages_[2].toStdString();
  EXPECT_TRUE(editor_->isVisible());
  EXPECT_EQ(list_.Record(longer).TrimLength, 200000000);
  EXPECT_EQ(changes_, 0);
}

TEST_F(TrimWindowTest, CancelAndTheCloseBoxWriteNothing) {
  const int row = AddRow(Media().clip6, 6, 1000000, 2000000);
  Show(row);
  ClickBar(700);
  EXPECT_NE(editor_->TrimEndSec(), 3);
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
  EXPECT_EQ(editor_->lblPTS->text(), "0:00:06");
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
  EXPECT_EQ(editor_->lblPTS->text(), "0:00:06");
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
  const int64_t end = RoundHalfEven(694.0 / 826 * static_cast<double>(editor_->DurationUs()) / 1e6);
  EXPECT_EQ(end, 105);
  EXPECT_EQ(editor_->TrimEndSec(), end);
  EXPECT_EQ(editor_->edtTrimLength->text(), "0:01:45");
  EXPECT_EQ(editor_->trcPreview->value(), end);
  EXPECT_EQ(editor_->trcPosition->MarkerRightX(), x - 6);
  // A drag while the range is long enough moves it further.
  QMouseEvent drag(QEvent::MouseMove, QPointF(600, 10), editor_->trcPosition->mapToGlobal(QPointF(600, 10)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor_->trcPosition, &drag);
  EXPECT_EQ(editor_->MarkerRightX(), 594);
  EXPECT_EQ(editor_->TrimEndSec(), 90);
  EXPECT_EQ(editor_->trcPreview->value(), 90);
  QTest::mouseRelease(editor_->trcPosition, Qt::LeftButton, {}, QPoint(600, 10));
  // The release seeks to the marker's time (the key frame at 90 s); position reports stay away
  // from the slider for a while, and the flags clear by themselves.
  EXPECT_TRUE(editor_->DraggingPreview());
  ASSERT_TRUE(RunLoopUntil([&] { return editor_->lblTime->text() >= "0:01:30"; }))
      << editor_->lblTime->text().toStdString();
  ASSERT_TRUE(RunLoopUntil([this] { return !editor_->DraggingPreview() && !editor_->DraggingRange(); },
                           std::chrono::milliseconds(2000)));
  EXPECT_GE(editor_->trcPreview->value(), 89);
  EXPECT_EQ(list_.Record(row).TrimLength, 0);  // nothing is written before Ok
  // Left of the middle: the start marker.
  ClickBar(200);
  EXPECT_EQ(editor_->MarkerLeftX(), 194);
  EXPECT_EQ(editor_->TrimStartSec(), 29);  // 29.4
  EXPECT_EQ(editor_->edtStart->text(), "0:00:29");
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
  EXPECT_EQ(editor_->TrimStartSec(), 1);
  EXPECT_EQ(editor_->TrimEndSec(), 3);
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
    if (text.isEmpty() || text == "0:00:00") return;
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

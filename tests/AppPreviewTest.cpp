// The main window's preview: the time, slider, volume and snapshot rules on their own, then the
// panel driven like a user would (Play, Pause, Stop, Previous, Next, double clicks, the position
// slider, mute, snapshots) with real clips made by the ffmpeg tool. Runs on the offscreen
// platform (pictures drawn with Qt) with SDL's dummy audio driver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "DesktopServices.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "MediaProbe.h"
#include "PlayerPanel.h"
#include "PreviewPanel.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
using namespace tarvex::preview;
namespace fs = std::filesystem;

namespace {

// Upper bound for every RunLoopUntil call that gives no limit of its own: thirty seconds. A wait
// for decoding or player start-up then fails the check instead of blocking the run.
constexpr std::chrono::milliseconds kGenerous{30000};

// Spins the Qt event loop until done returns true or the timeout passes. Tests wrap it in
// ASSERT_TRUE or EXPECT_TRUE, so a true result means the condition was met within the limit.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

// Runs the event loop for a fixed time with a condition that never holds. Queued signals, timers
// and player reports get delivered first, which lets a test show afterwards that a value did not
// change.
void Settle(int ms) {
  RunLoopUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// ---- Rules without widgets ----

TEST(PreviewRules, TimeText) {
  // TimeText gives hours unpadded, then minutes and seconds in two digits each: 3725 s is 1 h, 2
  // min, 5 s, so "1:02:05". Negative input clamps to zero. kResetTimeText has two hour digits, so
  // TimeText never produces it, and WaitPlaying relies on that.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0:00:00"}, {59, "0:00:59"}, {61, "0:01:01"}, {3599, "0:59:59"},
      {3725, "1:02:05"}, {36000, "10:00:00"}, {-5, "0:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(TimeText(seconds), text) << seconds;
  EXPECT_STREQ(kResetTimeText, "00:00:00");
  // RoundedSeconds takes microseconds and rounds half up: 1499999 gives 1, 1500000 gives 2.
  EXPECT_EQ(RoundedSeconds(1499999), 1);
  EXPECT_EQ(RoundedSeconds(1500000), 2);
  EXPECT_EQ(RoundedSeconds(0), 0);
}

// Each case is focused row, row count and the expected {previous, next} pair; row 2 of 3 gives
// previous on and next off. A focus of -1 is treated as row 0.
TEST(PreviewRules, PreviousAndNextEnabling) {
  struct TCase {
    int focused, rows;
    TNeighbourButtons expected;
  };
  const std::vector<TCase> cases = {
      {-1, 0, {false, true}},   // empty list: a + 1 never equals 0
      {-1, 1, {false, false}},  // no focus counts as row 0
      {-1, 3, {false, true}},  {0, 1, {false, false}}, {0, 3, {false, true}},
      {1, 3, {true, true}},    {2, 3, {true, false}},
  };
  // The streamed focus and row count name the failing case in the gtest message.
  for (const TCase& c : cases)
    EXPECT_EQ(NeighbourButtons(c.focused, c.rows), c.expected) << c.focused << " of " << c.rows;
}

// SliderFromPosition(position, duration, maximum) is position * maximum / duration, rounded and
// clamped to 0..maximum. For 26000 µs of 10 s on 200 steps, 26000 * 200 / 10000000 = 0.52, which
// rounds to 1. A zero or negative duration gives 0 rather than dividing.
TEST(PreviewRules, PositionSliderArithmetic) {
  // Slider from media time: maximum x position / duration, rounded.
  EXPECT_EQ(SliderFromPosition(0, 10000000, 200), 0);
  EXPECT_EQ(SliderFromPosition(5000000, 10000000, 200), 100);
  EXPECT_EQ(SliderFromPosition(1024, 10000000, 200), 0);
  EXPECT_EQ(SliderFromPosition(26000, 10000000, 200), 1);  // 0.52 rounds up
  EXPECT_EQ(SliderFromPosition(12000000, 10000000, 200), 200);
  EXPECT_EQ(SliderFromPosition(-3, 10000000, 200), 0);
  EXPECT_EQ(SliderFromPosition(5000000, 0, 200), 0);
  EXPECT_EQ(SliderFromPosition(5000000, -1, 200), 0);
  // Seek target from the slider: truncated.
  EXPECT_EQ(SeekTargetFromSlider(100, 200, 10000000), 5000000);
  EXPECT_EQ(SeekTargetFromSlider(1, 3, 10), 3);
  EXPECT_EQ(SeekTargetFromSlider(200, 200, 7777777), 7777777);
  EXPECT_EQ(SeekTargetFromSlider(5, 0, 10000000), 0);
  // Mouse x to position with half the thumb taken off the track.
  EXPECT_EQ(SliderFromMouse(0, 206, 6, 206), 0);
  EXPECT_EQ(SliderFromMouse(100, 206, 6, 206), 103);  // 100 / 200 * 206 = 103
  EXPECT_EQ(SliderFromMouse(99, 206, 6, 206), 101);   // 101.97 truncated
  EXPECT_EQ(SliderFromMouse(200, 206, 6, 206), 206);
  EXPECT_EQ(SliderFromMouse(205, 206, 6, 206), 206);  // beyond the track: the maximum
  EXPECT_EQ(SliderFromMouse(-20, 206, 6, 206), 0);
  EXPECT_EQ(SliderFromMouse(45, 99, 9, 128), 64);
}

TEST(PreviewRules, VolumeFromSettings) {
  // Stored volumes from 0 to 128 are shown unchanged; anything outside, below or above, falls back
  // to 64.
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 1}, {64, 64}, {128, 128}, {129, 64}, {300, 64}, {-1, 64}};
  for (const auto& [stored, shown] : cases) EXPECT_EQ(VolumeFromSettings(stored), shown) << stored;
}

// The names the plan gives for the four switches.
std::vector<std::string> PlanNames(const TSnapshotSwitches& s) {
  // Keeps the plan's order, so comparisons with a case's file list check the order as well as the
  // names.
  std::vector<std::string> names;
  for (const TSnapshotFile& f : SnapshotPlan(s)) names.push_back(f.Name());
  return names;
}

// A file is planned only when both its size switch and its format switch are on, so clearing both
// sizes or both formats gives no files. Per the first case, the order is format-major: BMP files
// first, full before small within each format.
struct TSwitchCase {
  bool full, small, bmp, jpg;
  std::vector<std::string> files;
};

const std::vector<TSwitchCase>& SwitchCases() {
  // A function-local static, built once and shared by the rule test and by the snapshot test in
  // the real window.
  static const std::vector<TSwitchCase> cases = {
      {true, true, true, true, {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"}},
      {true, false, false, true, {"Snapshot_full.jpg"}},
      {false, true, true, false, {"Snapshot_small.bmp"}},
      {true, true, true, false, {"Snapshot_full.bmp", "Snapshot_small.bmp"}},
      {false, true, false, true, {"Snapshot_small.jpg"}},
      {true, false, true, true, {"Snapshot_full.bmp", "Snapshot_full.jpg"}},
      {false, false, true, true, {}},
      {true, true, false, false, {}},
  };
  return cases;
}

TEST(PreviewRules, SnapshotPlanFollowsBothSwitchesOfEachFile) {
  for (const TSwitchCase& c : SwitchCases()) {
    TSnapshotSwitches s;
    s.FullSize = c.full;
    s.SmallSize = c.small;
    s.Bmp = c.bmp;
    s.Jpg = c.jpg;
    EXPECT_EQ(PlanNames(s), c.files) << c.full << c.small << c.bmp << c.jpg;
    // The FullSize flag of each planned file must agree with its base name; the window later
    // checks picture sizes by that name.
    for (const TSnapshotFile& f : SnapshotPlan(s)) EXPECT_EQ(f.FullSize, f.BaseName == "Snapshot_full");
  }
}

TEST(PreviewRules, SnapshotSwitchesComeFromTheSettingsWithDefaults) {
  const std::string folder = test::TempDir();
  TIniStore settings(folder + "/s.ini");
  // A fresh settings file: one full-size JPEG of quality 90.
  TSnapshotSwitches s = ReadSnapshotSwitches(settings);
  EXPECT_TRUE(s.FullSize);
  EXPECT_FALSE(s.SmallSize);
  EXPECT_FALSE(s.Bmp);
  EXPECT_TRUE(s.Jpg);
  EXPECT_EQ(s.Quality, 90);
  EXPECT_EQ(PlanNames(s), std::vector<std::string>{"Snapshot_full.jpg"});
  // Stored values win over the defaults, either way.
  settings.WriteInteger(kSettingsSection, "snapFullSize", 0);
  settings.WriteInteger(kSettingsSection, "snapSmallSize", 1);
  settings.WriteInteger(kSettingsSection, "snapBmp", 1);
  settings.WriteInteger(kSettingsSection, "snapJpg", 0);
  settings.WriteInteger(kSettingsSection, "jpgCmp", 85);
  s = ReadSnapshotSwitches(settings);
  EXPECT_FALSE(s.FullSize);
  EXPECT_TRUE(s.SmallSize);
  EXPECT_TRUE(s.Bmp);
  EXPECT_FALSE(s.Jpg);
  EXPECT_EQ(s.Quality, 85);
}

TEST(PreviewRules, FreeSnapshotNameKeepsOlderSnapshots) {
  const std::string folder = test::TempDir();
  const TSnapshotFile full{"Snapshot_full", "jpg", true};
  // FreeSnapshotName returns the plain name while it is unused, then tries _1, _2 and so on.
  EXPECT_EQ(FreeSnapshotName(folder, full), "Snapshot_full.jpg");
  std::ofstream(folder + "/Snapshot_full.jpg") << "old";
  EXPECT_EQ(FreeSnapshotName(folder, full), "Snapshot_full_1.jpg");
  std::ofstream(folder + "/Snapshot_full_1.jpg") << "old";
  std::ofstream(folder + "/Snapshot_full_3.jpg") << "old";
  // With _1 and _3 taken it returns _2: the lowest free number, not one past the highest. A
  // trailing slash on the folder gives the same answer.
  EXPECT_EQ(FreeSnapshotName(folder + "/", full), "Snapshot_full_2.jpg");
  // Another format or size has its own numbering.
  EXPECT_EQ(FreeSnapshotName(folder, TSnapshotFile{"Snapshot_full", "bmp", true}), "Snapshot_full.bmp");
  EXPECT_EQ(FreeSnapshotName(folder, TSnapshotFile{"Snapshot_small", "jpg", false}), "Snapshot_small.jpg");
}

TEST(PreviewSliderDrawing, PlayedPartOrangeRestGreen) {
  // The constructor gets half the thumb width, the same amount the mouse rule takes off the track
  // below.
  TPreviewSlider slider(TPreviewSlider::kThumbWidth / 2);
  slider.resize(206, 16);
  slider.setRange(0, 206);
  slider.setValue(103);
  const QImage image = slider.grab().toImage();
  const int thumb = slider.ThumbX();
  // 103 of 206 is half of the thumb's 193 pixels of travel: 96.5, truncated to 96.
  EXPECT_EQ(thumb, 96);  // 103 / 206 of the 193 pixels the thumb can travel
  const int y = image.height() / 2;
  // Pixels left of x = 5 are not the played colour; the coloured track starts there.
  EXPECT_NE(QColor(image.pixel(3, y)), TPreviewSlider::kPlayedColor);  // the played part starts at x = 5
  // From the track start up to the pixel before the thumb, the track is the played colour.
  for (const int x : {5, 40, thumb - 1}) EXPECT_EQ(QColor(image.pixel(x, y)), TPreviewSlider::kPlayedColor) << x;
  // From the thumb's right edge to the last column, the track is the rest colour.
  for (const int x : {thumb + TPreviewSlider::kThumbWidth, 150, 205})
    EXPECT_EQ(QColor(image.pixel(x, y)), TPreviewSlider::kRestColor) << x;
  // Pixels inside the thumb match neither colour, which shows the thumb is drawn over the track.
  for (const int x : {thumb + 2, thumb + TPreviewSlider::kThumbWidth / 2}) {
    EXPECT_NE(QColor(image.pixel(x, y)), TPreviewSlider::kPlayedColor) << x;
    EXPECT_NE(QColor(image.pixel(x, y)), TPreviewSlider::kRestColor) << x;
  }
  // The mouse puts the thumb under the pointer: x / (width - half the thumb) of the range.
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(50, 8));
  EXPECT_EQ(slider.value(), SliderFromMouse(50, 206, TPreviewSlider::kThumbWidth / 2, 206));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(50, 8));
}

// ---- The panel in the main window ----

// A test file made with the ffmpeg tool: a 320x240 picture with a 440 Hz tone (H.264 and AAC in
// MP4), or only a 330 Hz tone (MP3).
std::string MakeMedia(const std::string& folder, const std::string& name, double seconds, bool withVideo) {
  // The lavfi inputs are ffmpeg's built-in generators. -t limits the length and -shortest ends the
  // MP4 with its shorter stream. The path is quoted for the shell because some names contain
  // spaces.
  const std::string path = folder + "/" + name;
  const std::string inputs = withVideo ? "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440"
                                       : "-f lavfi -i sine=frequency=330";
  const std::string codecs = withVideo ? "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"
                                       : "-c:a libmp3lame";
  const std::string command = "ffmpeg -nostdin -v error -y " + inputs + " -t " + std::to_string(seconds) + " " +
                              codecs + " '" + path + "'";
  // A failed command is recorded but the path is still returned, so later steps fail on the
  // missing file rather than here.
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  return path;
}

std::string MakeClip(const std::string& folder, const std::string& name, double seconds) {
  return MakeMedia(folder, name, seconds, true);
}

// Desktop double that records every folder it is asked to open into a vector owned by the fixture,
// so tests can check that the file manager stayed closed. OpenUrl reports success and does
// nothing.
struct TRecordingDesktop : IDesktopServices {
  std::vector<QString>* folders;
  explicit TRecordingDesktop(std::vector<QString>* f) : folders(f) {}
  bool OpenFolder(const QString& folder) override {
    folders->push_back(folder);
    return true;
  }
  bool OpenUrl(const QString&) override { return true; }
};

using test::TNoPower;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment variable is set before the window is made, so the window's settings file
    // lands in the test's own data folder.
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    mediaDir_ = test::TempDir();
    snapDir_ = test::TempDir() + "/snaps";
    ::setenv("TARVEX_DATA_DIR", dataDir_.c_str(), 1);
    // Both output folders are written before MakeWindow runs. snapDir_ is a subfolder that does
    // not exist yet; the snapshot test shows the writer creates it.
    TIniStore settings(dataDir_ + "/" + kSettingsFileName);
    settings.WriteString(kSettingsSection, kOutputDirKey, test::TempDir());
    settings.WriteString(kSettingsSection, kSnapOutputDirKey, snapDir_);
    MakeWindow();
  }

  void MakeWindow() {
    // The window gets the recording desktop and the TNoPower double from test support.
    window_ = std::make_unique<TfrmMain>(std::make_unique<TRecordingDesktop>(&folders_), std::make_unique<TNoPower>());
    // Replaces modal message boxes: the text is recorded and answer_ returned, so no dialog blocks
    // the offscreen run and tests can see whether anything was asked.
    window_->Message = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                              QMessageBox::StandardButtons) {
      questions_ << text;
      return answer_;
    };
    // Replaces the file dialog: each call is counted and toOpen_ returned. An empty list acts as a
    // cancelled dialog, as the empty-list Play test shows.
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) {
      ++dialogs_;
      return toOpen_;
    };
  }

  void TearDown() override { CloseWindow(); }

  void CloseWindow() {
    // Guards the second call: tests that close the window themselves still reach TearDown.
    if (!window_) return;
    // Any question asked on close is answered Yes, so the close goes through and the window can be
    // destroyed.
    answer_ = QMessageBox::Yes;
    window_->close();
    window_.reset();
  }

  TPreviewPanel& P() { return *window_->preview; }
  // Opens a new store on each call, so reads see what the window wrote after the test began.
  TIniStore Settings() { return TIniStore(dataDir_ + "/" + kSettingsFileName); }

  void Show() {
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void Add(const std::vector<std::string>& paths) {
    // Files are handed to the dialog in the given order, which is the order the window adds them.
    toOpen_.clear();
    for (const auto& p : paths) toOpen_ << QString::fromStdString(p);
    window_->btnAddClick();
  }

  // The file the player has open (its probe is attached to it).
  std::string PlayingFile() {
    // Empty when no probe is attached or it has nothing loaded; tests use this to tell which file,
    // if any, the player holds.
    TMediaProbe* probe = P().ZOZizavo.MediaProbe();
    return probe && probe->Loaded() ? probe->FileName() : std::string();
  }

  // Position reports arrive: the time label left its reset text.
  bool WaitPlaying() {
    // Any position report, even one at zero, changes the label: TimeText writes "0:00:00", never
    // the reset text.
    return RunLoopUntil([this] { return P().lblTime->text() != kResetTimeText; });
  }

  QPoint RowCentre(int row) {
    // The centre of column 1 of the row, a point where a click or double click lands on that row.
    return window_->lvFIles->visualRect(window_->lvFIles->Model().index(row, 1)).center();
  }

  // Enabled state of Play, Pause, Stop, Snapshot, the position slider.
  std::vector<bool> Buttons() {
    // Order matches kStopped, kPlaying and kUserPaused below.
    return {P().imgbtnPlay->isEnabled(), P().imgbtnPause->isEnabled(), P().imgbtnStop->isEnabled(),
            P().imgbtnSnap->isEnabled(), P().trcPreview->isEnabled()};
  }

  std::string dataDir_, mediaDir_, snapDir_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<QString> folders_;
  QStringList toOpen_;
  int dialogs_ = 0;
  QStringList questions_;
  QMessageBox::StandardButton answer_ = QMessageBox::Yes;
};

// Stopped: only Play is enabled. Playing: everything but Play. Paused by the user: like playing,
// but with Play on and Pause off.
const std::vector<bool> kStopped = {true, false, false, false, false};
const std::vector<bool> kPlaying = {false, true, true, true, true};
const std::vector<bool> kUserPaused = {true, false, true, true, true};

TEST_F(PreviewTest, ButtonsFollowTheStates) {
  const std::string clip = MakeClip(mediaDir_, "states.mp4", 4);
  Show();
  EXPECT_EQ(Buttons(), kStopped);
  EXPECT_FALSE(P().imgbtnPre->isEnabled());
  EXPECT_FALSE(P().imgbtnNext->isEnabled());
  EXPECT_FALSE(P().PlayRequested());
  EXPECT_TRUE(P().mmoLog->isHidden());
  Add({clip});
  QTest::mouseClick(P().imgbtnPlay, Qt::LeftButton);
  EXPECT_EQ(Buttons(), kPlaying);
  // The duration label is set when Play is pressed, before any position report arrives.
  EXPECT_EQ(P().lblPTS->text().toStdString(), "0:00:04");
  ASSERT_TRUE(WaitPlaying());
  EXPECT_FALSE(P().ZOZizavo.Paused());
  // The file report and the size line reach the hidden log.
  EXPECT_TRUE(P().mmoLog->toPlainText().contains("duration: 4.0")) << P().mmoLog->toPlainText().toStdString();
  EXPECT_TRUE(P().mmoLog->toPlainText().contains("frame size: 320x240"));
  EXPECT_TRUE(P().mmoLog->isHidden());

  QTest::mouseClick(P().imgbtnPause, Qt::LeftButton);
  EXPECT_EQ(Buttons(), kUserPaused);
  EXPECT_TRUE(P().UserPaused());
  EXPECT_TRUE(P().ZOZizavo.Paused());
  // Paused: the time stands still.
  Settle(300);
  // A first settle lets reports already queued before the pause arrive; the label and slider are
  // then sampled and must stay equal through a second settle.
  const QString pausedAt = P().lblTime->text();
  const int sliderAt = P().trcPreview->value();
  Settle(400);
  EXPECT_EQ(P().lblTime->text(), pausedAt);
  EXPECT_EQ(P().trcPreview->value(), sliderAt);

  QTest::mouseClick(P().imgbtnPlay, Qt::LeftButton);
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_FALSE(P().UserPaused());
  EXPECT_FALSE(P().ZOZizavo.Paused());
  // After resuming, reports move the slider past where the pause left it.
  EXPECT_TRUE(RunLoopUntil([&] { return P().trcPreview->value() > sliderAt; }));

  QTest::mouseClick(P().imgbtnStop, Qt::LeftButton);
  EXPECT_EQ(Buttons(), kStopped);
  EXPECT_EQ(P().trcPreview->value(), 0);
  EXPECT_EQ(P().lblTime->text().toStdString(), kResetTimeText);
  EXPECT_EQ(P().lblPTS->text().toStdString(), kResetTimeText);
  // Stop clears the picture panel as well as the labels and slider.
  EXPECT_TRUE(P().pan1->LastPicture().isNull());
  // Late reports of the stopped file change nothing.
  Settle(300);
  EXPECT_EQ(P().lblTime->text().toStdString(), kResetTimeText);
}

TEST_F(PreviewTest, EndOfFileReturnsToStoppedAtTheStart) {
  // 1.2 s is short enough for end of file to arrive well within the wait limit.
  const std::string clip = MakeClip(mediaDir_, "short.mp4", 1.2);
  Show();
  Add({clip});
  P().imgbtnPlayClick();
  ASSERT_TRUE(WaitPlaying());
  // Play enabled again is the sign that end of file was handled.
  ASSERT_TRUE(RunLoopUntil([this] { return P().imgbtnPlay->isEnabled(); }));
  EXPECT_EQ(Buttons(), kStopped);
  EXPECT_EQ(P().trcPreview->value(), 0);
  EXPECT_EQ(P().lblTime->text().toStdString(), kResetTimeText);
  EXPECT_EQ(P().lblPTS->text().toStdString(), kResetTimeText);
  EXPECT_FALSE(P().UserPaused());
  // The seek back to the start reports no time on the stopped look.
  Settle(400);
  EXPECT_EQ(P().lblTime->text().toStdString(), kResetTimeText);
  EXPECT_EQ(P().trcPreview->value(), 0);
  // The player stays open, paused at the start; Play opens the file again.
  EXPECT_TRUE(P().ZOZizavo.Paused());
  P().imgbtnPlayClick();
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_TRUE(WaitPlaying());
}

TEST_F(PreviewTest, PlayWithoutAFocusedRowPlaysTheFirstRow) {
  const std::string a = MakeClip(mediaDir_, "first.mp4", 3);
  const std::string b = MakeClip(mediaDir_, "second.mp4", 3);
  Show();
  Add({a, b});
  // Both the list's own selection and the view's current index are cleared so that no row is
  // focused.
  window_->lvFIles->List().SetSelected(-1);
  window_->lvFIles->setCurrentIndex(QModelIndex());
  ASSERT_EQ(window_->lvFIles->SelectedRow(), -1);
  P().imgbtnPlayClick();
  EXPECT_EQ(window_->lvFIles->SelectedRow(), 0);
  EXPECT_EQ(PlayingFile(), a);
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_FALSE(P().imgbtnPre->isEnabled());
  EXPECT_TRUE(P().imgbtnNext->isEnabled());
}

TEST_F(PreviewTest, PlayOnAnEmptyListOpensAddAndPlaysTheFirstAddedFile) {
  const std::string a = MakeClip(mediaDir_, "one.mp4", 3);
  const std::string b = MakeClip(mediaDir_, "two.mp4", 3);
  Show();
  // Cancelled dialog: nothing plays, the request waits for the next Add.
  P().imgbtnPlayClick();
  EXPECT_EQ(dialogs_, 1);
  EXPECT_TRUE(P().PlayRequested());
  EXPECT_EQ(Buttons(), kStopped);
  // b is listed first, so b is the first added file and the one played, whatever the names' order.
  toOpen_ = {QString::fromStdString(b), QString::fromStdString(a)};
  window_->btnAddClick();
  EXPECT_EQ(dialogs_, 2);
  EXPECT_FALSE(P().PlayRequested());
  EXPECT_EQ(PlayingFile(), b);
  EXPECT_EQ(Buttons(), kPlaying);
  ASSERT_TRUE(WaitPlaying());
  // Later Adds only add.
  P().imgbtnStopClick();
  Add({MakeClip(mediaDir_, "three.mp4", 1)});
  EXPECT_EQ(window_->lvFIles->List().Count(), 3);
  EXPECT_EQ(Buttons(), kStopped);
}

TEST_F(PreviewTest, PreviousAndNextFollowTheFocusedRowAndPlayTheirRow) {
  const std::string a = MakeClip(mediaDir_, "a.mp4", 3);
  const std::string b = MakeClip(mediaDir_, "b.mp4", 3);
  const std::string c = MakeClip(mediaDir_, "c.mp4", 3);
  Show();
  Add({a, b, c});
  // Clicking row 0 of three: previous off, next on, as NeighbourButtons gives.
  QTest::mouseClick(window_->lvFIles->viewport(), Qt::LeftButton, {}, RowCentre(0));
  EXPECT_FALSE(P().imgbtnPre->isEnabled());
  EXPECT_TRUE(P().imgbtnNext->isEnabled());
  QTest::mouseClick(window_->lvFIles->viewport(), Qt::LeftButton, {}, RowCentre(2));
  EXPECT_EQ(window_->lvFIles->SelectedRow(), 2);
  EXPECT_TRUE(P().imgbtnPre->isEnabled());
  EXPECT_FALSE(P().imgbtnNext->isEnabled());
  // A click shows the row paused once it has settled; nothing plays.
  EXPECT_TRUE(P().SelectionPending());
  // A single click does not open the row at once; after SelectionPending settles the row is open
  // but paused, so the buttons show the user-paused look.
  ASSERT_TRUE(RunLoopUntil([this, &c] { return P().OpenFile() == c; }));
  EXPECT_EQ(Buttons(), kUserPaused);

  QTest::mouseClick(P().imgbtnPre, Qt::LeftButton);
  EXPECT_EQ(window_->lvFIles->SelectedRow(), 1);
  EXPECT_EQ(PlayingFile(), b);
  EXPECT_TRUE(P().imgbtnPre->isEnabled());
  EXPECT_TRUE(P().imgbtnNext->isEnabled());
  QTest::mouseClick(P().imgbtnPre, Qt::LeftButton);
  EXPECT_EQ(PlayingFile(), a);
  EXPECT_FALSE(P().imgbtnPre->isEnabled());
  EXPECT_TRUE(P().imgbtnNext->isEnabled());
  // Next while the user paused opens the next row rather than resuming this one.
  P().imgbtnPauseClick();
  QTest::mouseClick(P().imgbtnNext, Qt::LeftButton);
  EXPECT_EQ(PlayingFile(), b);
  EXPECT_EQ(Buttons(), kPlaying);
  QTest::mouseClick(P().imgbtnNext, Qt::LeftButton);
  EXPECT_EQ(PlayingFile(), c);
  EXPECT_EQ(window_->lvFIles->SelectedRow(), 2);
  EXPECT_FALSE(P().imgbtnNext->isEnabled());
  EXPECT_TRUE(WaitPlaying());
}

TEST_F(PreviewTest, DoubleClickPlaysThatRow) {
  const std::string a = MakeClip(mediaDir_, "x.mp4", 3);
  const std::string b = MakeClip(mediaDir_, "y.mp4", 3);
  Show();
  Add({a, b});
  // A user's double click: a click, then the second press that Qt reports as a double click.
  QTest::mouseClick(window_->lvFIles->viewport(), Qt::LeftButton, {}, RowCentre(1));
  EXPECT_EQ(Buttons(), kStopped);
  QTest::mouseDClick(window_->lvFIles->viewport(), Qt::LeftButton, {}, RowCentre(1));
  EXPECT_EQ(PlayingFile(), b);
  EXPECT_EQ(Buttons(), kPlaying);
  ASSERT_TRUE(WaitPlaying());
  QTest::mouseClick(window_->lvFIles->viewport(), Qt::LeftButton, {}, RowCentre(0));
  QTest::mouseDClick(window_->lvFIles->viewport(), Qt::LeftButton, {}, RowCentre(0));
  EXPECT_EQ(PlayingFile(), a);
  // A frame of the new row reaches the panel, so the second double click changed the playing file.
  EXPECT_TRUE(RunLoopUntil([this] { return P().pan1->LastPicture().width() > 0; }));
}

TEST_F(PreviewTest, SliderFollowsThePositionUnlessTheUserDragsIt) {
  const std::string clip = MakeClip(mediaDir_, "long.mp4", 8);
  Show();
  Add({clip});
  P().imgbtnPlayClick();
  TPreviewSlider* slider = P().trcPreview;
  // The slider has one step per pixel of its width.
  EXPECT_EQ(slider->maximum(), slider->width());
  ASSERT_TRUE(RunLoopUntil([&] { return slider->value() > 0; }));
  // Duration is kept in microseconds: 8 s is 8000000.
  EXPECT_EQ(P().Duration(), 8000000);

  // Press at three quarters of the track: the thumb goes there and stays while the button is held.
  const int x = (slider->width() - TPreviewSlider::kThumbWidth / 2) * 3 / 4;
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
  // While Seeking is set, position reports leave the slider alone, so the value held after the
  // settle equals the press value.
  EXPECT_TRUE(P().Seeking());
  const int held = slider->value();
  EXPECT_NEAR(held, slider->maximum() * 3 / 4, 2);
  Settle(500);
  EXPECT_EQ(slider->value(), held);
  // Moving with the button held moves the thumb by the mouse rule.
  QMouseEvent move(QEvent::MouseMove, QPointF(x / 2, slider->height() / 2), slider->mapToGlobal(QPointF(x / 2, 1)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &move);
  const int target = slider->value();
  EXPECT_EQ(target, SliderFromMouse(x / 2, slider->width(), TPreviewSlider::kThumbWidth / 2, slider->maximum()));
  // Only the release seeks, to the value the last move set.
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x / 2, slider->height() / 2));
  EXPECT_FALSE(P().Seeking());
  // The player went to the chosen place: the time shows about 3/8 of 8 seconds.
  const int64_t targetUs = SeekTargetFromSlider(target, slider->maximum(), P().Duration());
  // The label must first leave the times from before the seek, so the range check below is not met
  // by an early report.
  ASSERT_TRUE(RunLoopUntil([&] { return P().lblTime->text() != "0:00:00" && P().lblTime->text() != "0:00:01"; }));
  // A window of one second before to two after the target allows for rounding and playback
  // continuing after the seek. The string comparison works because all these labels have one hour
  // digit.
  EXPECT_GE(P().lblTime->text(), QString::fromStdString(TimeText(RoundedSeconds(targetUs) - 1)));
  EXPECT_LE(P().lblTime->text(), QString::fromStdString(TimeText(RoundedSeconds(targetUs) + 2)));
}

TEST_F(PreviewTest, StoredVolumeOutOfRangeShows64AndChangesAreWritten) {
  // 300 is out of range, so the shown value falls back to 64 and 64 is written back over the
  // stored 300.
  Settings().WriteInteger(kSettingsSection, "volume", 300);
  Show();
  EXPECT_EQ(P().trcVolume->value(), 64);
  EXPECT_EQ(P().ZOZizavo.AudioVolume(), 64);
  EXPECT_EQ(Settings().ReadInteger(kSettingsSection, "volume", -1), 64);
  P().trcVolume->setValue(100);
  EXPECT_EQ(P().ZOZizavo.AudioVolume(), 100);
  EXPECT_EQ(Settings().ReadInteger(kSettingsSection, "volume", -1), 100);
  // The mouse rule: x / (width - half the mute picture) x 128.
  QTest::mousePress(P().trcVolume, Qt::LeftButton, {}, QPoint(0, 5));
  EXPECT_EQ(P().trcVolume->value(), 0);
  EXPECT_EQ(Settings().ReadInteger(kSettingsSection, "volume", -1), 0);
  QTest::mouseRelease(P().trcVolume, Qt::LeftButton, {}, QPoint(0, 5));
  CloseWindow();
  // A new window reads the stored 0, which shows the value persists across windows.
  MakeWindow();
  Show();
  EXPECT_EQ(P().trcVolume->value(), 0);
}

TEST_F(PreviewTest, MuteTogglesOnPressAndPersists) {
  Show();
  EXPECT_FALSE(P().MuteOn());
  // Mute toggles on press, sets the player's mute, tags the button 1 and stores 1 under "mute".
  QTest::mousePress(P().imgbtnMute, Qt::LeftButton);
  EXPECT_TRUE(P().MuteOn());
  EXPECT_TRUE(P().ZOZizavo.Mute());
  EXPECT_EQ(P().imgbtnMute->property("tag").toInt(), 1);
  EXPECT_EQ(Settings().ReadInteger(kSettingsSection, "mute", -1), 1);
  QTest::mouseRelease(P().imgbtnMute, Qt::LeftButton);
  EXPECT_TRUE(P().MuteOn());  // the release does not toggle again
  CloseWindow();
  MakeWindow();
  Show();
  EXPECT_TRUE(P().MuteOn());
  EXPECT_TRUE(P().ZOZizavo.Mute());
  EXPECT_EQ(P().imgbtnMute->property("tag").toInt(), 1);
  // The file opened while muted plays muted.
  Add({MakeClip(mediaDir_, "m.mp4", 2)});
  P().imgbtnPlayClick();
  EXPECT_TRUE(P().ZOZizavo.Mute());
  QTest::mousePress(P().imgbtnMute, Qt::LeftButton);
  EXPECT_FALSE(P().ZOZizavo.Mute());
  EXPECT_EQ(Settings().ReadInteger(kSettingsSection, "mute", -1), 0);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  // Sorted file names, or none when the folder does not exist yet; used to compare against a
  // case's files regardless of plan order.
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(PreviewTest, SnapshotsWriteTheSwitchedFilesAndKeepOlderOnes) {
  const std::string clip = MakeClip(mediaDir_, "snap.mp4", 4);
  Show();
  Add({clip});
  // Nothing to take while nothing plays.
  EXPECT_TRUE(P().imgbtnSnapClick().isEmpty());
  EXPECT_TRUE(folders_.empty());
  P().imgbtnPlayClick();
  ASSERT_TRUE(WaitPlaying());
  // Pausing holds one frame, so every round in the loop captures the same picture.
  P().imgbtnPauseClick();
  Settle(200);
  // Small snapshots are expected at the panel's size, full ones at the clip's 320x240.
  const QSize panel = P().pan1->size();
  int round = 0;
  for (const TSwitchCase& c : SwitchCases()) {
    SCOPED_TRACE(std::to_string(round));
    // The folder is removed before each round, so only that round's files are found and none gets
    // a _1 suffix.
    fs::remove_all(snapDir_);
    TIniStore settings = Settings();
    settings.WriteInteger(kSettingsSection, "snapFullSize", c.full);
    settings.WriteInteger(kSettingsSection, "snapSmallSize", c.small);
    settings.WriteInteger(kSettingsSection, "snapBmp", c.bmp);
    settings.WriteInteger(kSettingsSection, "snapJpg", c.jpg);
    // imgbtnSnapClick returns the written paths; their count must match the case's file list.
    const QStringList written = P().imgbtnSnapClick();
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(snapDir_), expected);
    EXPECT_EQ(written.size(), static_cast<int>(c.files.size()));
    for (const std::string& name : c.files) {
      const QImage picture(QString::fromStdString(snapDir_ + "/" + name));
      const bool full = name.find("full") != std::string::npos;
      EXPECT_EQ(picture.size(), full ? QSize(320, 240) : panel) << name;
      // A picture of the clip, not a black frame.
      EXPECT_GT(qGray(picture.pixel(picture.width() / 2, picture.height() / 4)) +
                    qGray(picture.pixel(picture.width() / 4, picture.height() / 2)),
                20)
          << name;
    }
    // A confirmation in the window names the files; the file manager stays closed.
    EXPECT_TRUE(folders_.empty());
    for (const std::string& name : c.files)
      EXPECT_TRUE(P().lblSnapNotice->toolTip().contains(QString::fromStdString(name))) << name;
    ++round;
  }
  // A second snapshot keeps the first and writes "_1".
  TIniStore settings = Settings();
  // All four switches on: each click writes four files. The second click adds _1 versions and
  // leaves the first files' write time unchanged.
  for (const char* key : {"snapFullSize", "snapSmallSize", "snapBmp", "snapJpg"}) settings.WriteInteger(kSettingsSection, key, 1);
  fs::remove_all(snapDir_);
  P().imgbtnSnapClick();
  const auto before = fs::last_write_time(snapDir_ + "/Snapshot_full.jpg");
  P().imgbtnSnapClick();
  EXPECT_EQ(FilesIn(snapDir_),
            (std::vector<std::string>{"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_full_1.bmp",
                                      "Snapshot_full_1.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg",
                                      "Snapshot_small_1.bmp", "Snapshot_small_1.jpg"}));
  EXPECT_EQ(fs::last_write_time(snapDir_ + "/Snapshot_full.jpg"), before);
  // The quality setting reaches the JPEG writer.
  std::vector<uintmax_t> sizes;
  // At quality 5 the full-size JPEG is smaller than at quality 95 for the same paused frame, which
  // shows the setting reaches the writer.
  for (const int quality : {5, 95}) {
    settings.WriteInteger(kSettingsSection, "jpgCmp", quality);
    fs::remove_all(snapDir_);
    P().imgbtnSnapClick();
    sizes.push_back(fs::file_size(snapDir_ + "/Snapshot_full.jpg"));
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

TEST_F(PreviewTest, AFileThatCannotBePlayedLeavesTheWindowUsable) {
  const std::string broken = MakeClip(mediaDir_, "broken.mp4", 2);
  const std::string good = MakeClip(mediaDir_, "good.mp4", 2);
  Show();
  Add({broken, good});
  ASSERT_EQ(window_->lvFIles->List().Count(), 2);
  // The file went bad after it was added.
  std::ofstream(broken, std::ios::trunc) << "this is no media file";
  const QString logBefore = P().mmoLog->toPlainText();
  window_->lvFIles->SelectRow(0);
  P().imgbtnPlayClick();
  EXPECT_EQ(Buttons(), kStopped);
  // Only the text added after the failed attempt is checked; it must contain the player's last
  // error message.
  const QString added = P().mmoLog->toPlainText().mid(logBefore.size()).trimmed();
  EXPECT_FALSE(added.isEmpty());
  EXPECT_TRUE(added.contains(QString::fromStdString(P().ZOZizavo.LastErrMsg()))) << added.toStdString();
  EXPECT_TRUE(P().mmoLog->isHidden());
  // Add stays enabled, and Next still works from the failed row.
  EXPECT_TRUE(window_->btnAdd->isEnabled());
  // The next file plays.
  QTest::mouseClick(P().imgbtnNext, Qt::LeftButton);
  EXPECT_EQ(PlayingFile(), good);
  EXPECT_EQ(Buttons(), kPlaying);
  EXPECT_TRUE(WaitPlaying());
}

TEST_F(PreviewTest, RemoveClearAndStartStopThePreview) {
  const std::string a = MakeClip(mediaDir_, "r1.mp4", 4);
  const std::string b = MakeClip(mediaDir_, "r2.mp4", 4);
  Show();
  Add({a, b});
  // Each command runs while playing and must reset to the stopped look. The list is refilled only
  // when a command left it empty; Clear runs last and empties it.
  for (const auto& command : std::vector<std::function<void()>>{[this] { window_->btnRemoveClick(); },
                                                                [this] { window_->StopPreview(); },
                                                                [this] { window_->btnClearClick(); }}) {
    if (window_->lvFIles->List().Empty()) Add({a});
    P().imgbtnPlayClick();
    ASSERT_EQ(Buttons(), kPlaying);
    command();
    EXPECT_EQ(Buttons(), kStopped);
    EXPECT_EQ(P().lblTime->text().toStdString(), kResetTimeText);
  }
  EXPECT_TRUE(window_->lvFIles->List().Empty());
}

// Without a conversion running, closing asks nothing: the window closes and the preview stops.
TEST_F(PreviewTest, CloseWithoutARunStopsThePreviewWithoutAsking) {
  Show();
  Add({MakeClip(mediaDir_, "close.mp4", 5)});
  P().imgbtnPlayClick();
  ASSERT_TRUE(WaitPlaying());
  // No is returned if anything is asked, so a close that still succeeds shows no question was
  // needed.
  answer_ = QMessageBox::No;
  EXPECT_TRUE(window_->close());
  EXPECT_TRUE(questions_.isEmpty());
  // Nothing is open in the player any more: its probe is detached and it reports paused.
  EXPECT_TRUE(PlayingFile().empty());
  EXPECT_TRUE(P().ZOZizavo.Paused());
}

using test::ScreenshotFolder;

// Mostly one colour: the share of sampled pixels equal to the most common one.
double MostCommonShare(const QImage& image) {
  std::map<QRgb, int> counts;
  int total = 0;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) {
      ++counts[image.pixel(x, y)];
      ++total;
    }
  int most = 0;
  for (const auto& [colour, n] : counts) most = std::max(most, n);
  return total ? static_cast<double>(most) / total : 1.0;
}

TEST_F(PreviewTest, ScreenshotsOfAClipAndOfASoundFilePlaying) {
  const std::string clip = MakeClip(mediaDir_, "Big picture.mp4", 6);
  const std::string tone = MakeMedia(mediaDir_, "Tone.mp3", 6, false);
  Show();
  Add({clip, tone});
  P().imgbtnPlayClick();
  ASSERT_TRUE(RunLoopUntil([this] { return P().trcPreview->value() > P().trcPreview->maximum() / 5; }));
  const QImage playing = P().pan1->LastPicture();
  ASSERT_FALSE(playing.isNull());
  // A share under 0.9 means the panel shows a picture and is not one flat colour.
  EXPECT_LT(MostCommonShare(playing), 0.9);  // a picture, not a black panel
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(ScreenshotFolder() + "/main-window-playing.png")));

  QTest::mouseClick(P().imgbtnNext, Qt::LeftButton);
  ASSERT_EQ(PlayingFile(), tone);
  // A sound-only file reports its frame size as -1x-1.
  EXPECT_TRUE(P().mmoLog->toPlainText().contains("frame size: -1x-1"));
  ASSERT_TRUE(RunLoopUntil([this] { return P().trcPreview->value() > P().trcPreview->maximum() / 5; }));
  // Extra settling lets the waveform draw more before the panel is sampled.
  Settle(300);
  const QImage wave = P().pan1->LastPicture();
  ASSERT_FALSE(wave.isNull());
  // The waveform covers little of the black, so the threshold is only just below one.
  EXPECT_LT(MostCommonShare(wave), 0.995);  // the waveform draws something on the black
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(ScreenshotFolder() + "/main-window-waveform.png")));
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen is used only when no platform is set. setenv with 0 keeps any SDL driver already set
  // in the environment.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // The application is made after InitGoogleTest has taken its own flags from argv.
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  // The pump lives for the whole RUN_ALL_TESTS call, so it is there for every test.
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

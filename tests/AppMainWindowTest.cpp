// The main window and the conversion run, driven like a user would: files added through the open
// dialog (replaced by a list of paths), Start, the progress window, Cancel, failures, the close
// question, Browse and Open. Message boxes, the file manager and power-off are recorders, so no
// test blocks or launches anything. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "ConversionRun.h"
#include "CropEditor.h"
#include "DesktopServices.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "FormatPicker.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "MediaLoader.h"
#include "PreviewPanel.h"
#include "PreviewSlider.h"
#include "ProgressWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "SettingsDialog.h"
#include "TrimEditor.h"
#include "TrimRangeBar.h"
#include "TrimRules.h"
#include "WatermarkEditor.h"
#include "WindowPlacement.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

// Default limit for every wait on real encoding work. Sixty seconds leaves room for the 30-second
// clips on a slow machine, and a test that runs out fails its ASSERT instead of hanging.
constexpr std::chrono::milliseconds kGenerous{60000};

// Hands the condition and limit to the shared helper and returns its verdict; every caller wraps
// it in ASSERT_TRUE so a timeout stops the test.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

using test::ScreenshotFolder;

// A test clip made with the ffmpeg tool: seconds long, 320x240, with a tone.
std::string MakeClip(const std::string& folder, const std::string& name, int seconds) {
  // The folder is expected without a trailing slash, since the name is joined with a single "/".
  const std::string path = folder + "/" + name;
  // Two generated inputs: a 320x240 test picture at 25 frames a second and a 440 Hz tone. "-t"
  // cuts both to the asked seconds and "-shortest" ends the file with the shorter stream. The path
  // is single-quoted so folder names with spaces reach ffmpeg whole.
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100 -t " +
                              std::to_string(seconds) +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  // EXPECT rather than ASSERT, because ASSERT cannot return from a function that yields a value;
  // the failure message carries the whole command.
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  // The path comes back even when ffmpeg failed, so the later ffprobe checks are the ones that
  // report the missing file.
  return path;
}

// "codec,width,height" of the first video stream, and the container's duration in seconds.
std::string ProbeVideo(const std::string& file) {
  // The exit code of ffprobe is ignored: on failure the output stays empty and the string
  // comparison in the test fails with an empty value.
  std::string out;
  test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                       file + "'",
                   &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // With the trailing newline stripped, the result compares exactly with a literal such as
  // "h264,320,240".
  return out;
}

// Returns -1 when ffprobe fails or prints no number. std::stod reads the leading number, so
// "2.000000\n" gives 2.0, and EXPECT_NEAR against 2.0 then fails clearly on -1.
double ProbeDuration(const std::string& file) {
  std::string out;
  if (test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &out) != 0)
    return -1;
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

// Only the names, sorted, so checks can compare with a literal vector whatever order the directory
// gives. Subfolders are listed too.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Stands in for the desktop: every folder or address the window asks to open is appended to
// vectors the fixture owns, and true is returned without starting any program. The vectors must
// outlive the window.
struct TRecordingDesktop : IDesktopServices {
  std::vector<QString>* folders;
  std::vector<QString>* urls;
  TRecordingDesktop(std::vector<QString>* f, std::vector<QString>* u) : folders(f), urls(u) {}
  bool OpenFolder(const QString& folder) override {
    folders->push_back(folder);
    return true;
  }
  bool OpenUrl(const QString& url) override {
    urls->push_back(url);
    return true;
  }
};

// Stands in for power control. "can" decides whether the system appears to allow power-off; each
// PowerOff call only increments the fixture's counter.
struct TRecordingPower : IPowerControl {
  bool can = false;
  int* powerOffs;
  explicit TRecordingPower(int* p) : powerOffs(p) {}
  bool CanPowerOff() override { return can; }
  bool PowerOff() override {
    ++*powerOffs;
    return true;
  }
};

// One message box request as the window made it. The buttons offered are not kept, and the reply
// comes from the fixture's answer_.
struct TMessage {
  QMessageBox::Icon Icon;
  QString Caption;
  QString Text;
};

// Gives each test a window built with the recorders, a replaced message box and a replaced open
// dialog. Tests then drive it through its widgets and read the recorders.
class MainWindowTest : public ::testing::Test {
 protected:
  // The folders come from the shared helper. The output folder is what the window shows in
  // edDirectory, as FrameTitleAndSize checks.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    const test::TWindowFolders folders = test::PrepareWindowFolders();
    dataDir_ = folders.Data;
    outDir_ = folders.Out;
    mediaDir_ = folders.Media;
    // The power recorder is moved into the window, so a raw pointer is taken first; tests flip its
    // "can" through power_ while the window owns it.
    auto power = std::make_unique<TRecordingPower>(&powerOffs_);
    power_ = power.get();
    window_ = std::make_unique<TfrmMain>(std::make_unique<TRecordingDesktop>(&folders_, &urls_), std::move(power));
    // Every message box goes here: it is recorded and answered with answer_, Yes unless a test
    // changes it. No dialog ever opens.
    window_->Message = [this](QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back({icon, caption, text});
      return answer_;
    };
    // The file list's open dialog returns whatever toOpen_ holds at that moment; Add fills it just
    // before clicking.
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) { return toOpen_; };
  }

  // Yes is set before closing so that a run still converting cannot leave the window open through
  // the exit question. The window is then destroyed before the next test builds a new one.
  void TearDown() override {
    if (window_) {
      answer_ = QMessageBox::Yes;
      window_->close();
      window_.reset();
    }
  }

  // Replaces the dialog's answer with exactly these paths and clicks Add, the same path a user's
  // click takes.
  void Add(const std::vector<std::string>& paths) {
    toOpen_.clear();
    for (const auto& p : paths) toOpen_ << QString::fromStdString(p);
    QTest::mouseClick(window_->btnAdd, Qt::LeftButton);
  }

  // The Edit menu enables its entries when it opens; a triggered entry sees that state.
  void UpdateEditMenuFor(QMenu* menu) { emit menu->aboutToShow(); }

  // Pumps the event loop until the run reports it is no longer converting; false means the default
  // limit passed first.
  bool WaitIdle() {
    return RunLoopUntil([this] { return !window_->Run().Running(); });
  }

  // Keeps only boxes with the caption "Warning" and the Warning icon. The exit question, also
  // captioned "Warning" but with the Question icon, is left out.
  std::vector<QString> Warnings() const {
    std::vector<QString> texts;
    for (const auto& m : messages_)
      if (m.Caption == "Warning" && m.Icon == QMessageBox::Warning) texts.push_back(m.Text);
    return texts;
  }

  std::string dataDir_, outDir_, mediaDir_;
  std::unique_ptr<TfrmMain> window_;
  TRecordingPower* power_ = nullptr;
  int powerOffs_ = 0;
  std::vector<QString> folders_, urls_;
  std::vector<TMessage> messages_;
  // Reply given to every recorded message box; tests set No to refuse the exit question.
  QMessageBox::StandardButton answer_ = QMessageBox::Yes;
  QStringList toOpen_;
};

// Checks the window as it first shows: size, title, output folder, enabled buttons and menu
// contents.
TEST_F(MainWindowTest, FrameTitleAndSize) {
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  // 1100x700 where the screen has room for it, else 80 % of the screen on each side, never below
  // the smallest size the window takes.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // FirstWindowSize computes the expected size from the same screen and limits the window uses, so
  // the check holds on any screen size.
  EXPECT_EQ(window_->size(), FirstWindowSize(screen, QSize(1100, 700), QSize(TfrmMain::kMinWidth, TfrmMain::kMinHeight)));
  // Application title plus version text; the label shows it with surrounding blanks trimmed.
  const QString title = QString::fromStdString(window_->Global().AppTitle() + TGlobalObject::GetFileVersionText());
  EXPECT_EQ(window_->lbl_appname->text(), title.trimmed());
  EXPECT_TRUE(window_->windowTitle().startsWith("Tarvex Converter "));
  EXPECT_EQ(window_->edDirectory->text().toStdString(), outDir_);
  // Nothing to start or remove in an empty list.
  EXPECT_TRUE(window_->btnAdd->isEnabled());
  EXPECT_FALSE(window_->btnStart->isEnabled());
  EXPECT_FALSE(window_->btnRemove->isEnabled());
  QStringList fileMenu;
  // Separators have empty text and appear as "" in the lists below; "&&" is how a literal
  // ampersand is written in an entry's text.
  for (QAction* a : window_->suiPopupMenuFile->actions()) fileMenu << a->text();
  EXPECT_EQ(fileMenu, (QStringList{"&Add", "&Remove", "&Clear", "&Start", "", "&Open Job List...",
                                   "Sa&ve Job List...", "", "Se&ttings", "&Exit"}));
  QStringList editMenu;
  for (QAction* a : window_->suiPopupMenuEdit->actions()) editMenu << a->text();
  EXPECT_EQ(editMenu, (QStringList{"&Crop", "&Trim", "&Video Effect && Water Mark", "", "&Add", "&Remove", "C&lear",
                                   "&Start", "", "Video &Information"}));
}

// Converts three clips with the middle one unticked and checks the files written, the row states,
// the end actions and the naming on a second run.
TEST_F(MainWindowTest, StartConvertsTheTickedRowsIntoValidFiles) {
  const std::string a = MakeClip(mediaDir_, "alpha.mp4", 2);
  const std::string b = MakeClip(mediaDir_, "beta.mp4", 2);
  const std::string c = MakeClip(mediaDir_, "gamma.mp4", 2);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  Add({a, b, c});
  ASSERT_EQ(window_->lvFIles->List().Count(), 3);
  EXPECT_TRUE(window_->btnStart->isEnabled());
  // Unticking row 1 must keep beta out of the run entirely.
  window_->lvFIles->SetChecked(1, false);
  // A picture of the window for the screenshot folder, saved before the run starts.
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(ScreenshotFolder() + "/mainwindow.png")));

  // btnStartClick returns whether a run began; false would mean a warning instead.
  ASSERT_TRUE(window_->btnStartClick());
  EXPECT_TRUE(window_->Run().Running());
  // Maps each task to its list row: tasks 0 and 1 belong to rows 0 and 2, because row 1 was
  // skipped.
  EXPECT_EQ(window_->Run().TaskRowMap(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(window_->Run().ProgressWindow()->isVisible());
  // Adding is disabled while a run converts and enabled again once it ends.
  EXPECT_FALSE(window_->btnAdd->isEnabled());
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(window_->Run().ProgressWindow()->isVisible());
  EXPECT_TRUE(window_->btnAdd->isEnabled());
  EXPECT_TRUE(window_->btnStart->isEnabled());

  // Each output is named after its source stem with "_(new)" and the format's extension; beta
  // produced nothing.
  EXPECT_EQ(FilesIn(outDir_), (std::vector<std::string>{"alpha_(new).mp4", "gamma_(new).mp4"}));
  for (const std::string name : {"alpha_(new).mp4", "gamma_(new).mp4"}) {
    const std::string file = outDir_ + "/" + name;
    // Under the prepared settings the 320x240 clips come out as 480x320 H.264, while the duration
    // stays within 0.3 s of the 2-second source.
    EXPECT_EQ(ProbeVideo(file), "h264,480,320") << name;
    EXPECT_NEAR(ProbeDuration(file), 2.0, 0.3) << name;
  }
  const auto& list = window_->lvFIles->List();
  EXPECT_EQ(list.Row(0).Progress, "Done");
  // An unticked row keeps an empty progress cell rather than "Done".
  EXPECT_EQ(list.Row(1).Progress, "");
  EXPECT_EQ(list.Row(2).Progress, "Done");
  EXPECT_TRUE(Warnings().empty());
  // "Open the output folder after conversion" is ticked at every show: the folder opened once.
  EXPECT_EQ(folders_, (std::vector<QString>{QString::fromStdString(outDir_)}));
  EXPECT_EQ(powerOffs_, 0);
  // The converter's task list is emptied when a run ends.
  EXPECT_EQ(window_->Converter.TasksCount(), 0);

  // A second run gives new names instead of overwriting.
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FilesIn(outDir_), (std::vector<std::string>{"alpha_(new).mp4", "alpha_(new_1).mp4", "gamma_(new).mp4",
                                                         "gamma_(new_1).mp4"}));
}

// Two sources with the same name in different folders would both map to same_(new).mp4. The second
// takes the next free name, so names already given within the run count as taken, not only files
// on disk.
TEST_F(MainWindowTest, SameDestinationNameInOneRunGetsTheNextFreeName) {
  const std::string first = MakeClip(mediaDir_, "same.mp4", 1);
  fs::create_directories(mediaDir_ + "/other");
  const std::string second = MakeClip(mediaDir_ + "/other", "same.mp4", 1);
  Add({first, second});
  ASSERT_EQ(window_->lvFIles->List().Count(), 2);
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FilesIn(outDir_), (std::vector<std::string>{"same_(new).mp4", "same_(new_1).mp4"}));
}

// With no ticked row Start returns false, shows one warning and leaves the converter empty.
TEST_F(MainWindowTest, StartWithoutATickedRowWarnsAndAddsNoTask) {
  const std::string a = MakeClip(mediaDir_, "a.mp4", 1);
  Add({a});
  window_->lvFIles->SetChecked(0, false);
  EXPECT_FALSE(window_->btnStartClick());
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_EQ(Warnings()[0], "Please select a file by clicking the check box!");
  EXPECT_EQ(window_->Converter.TasksCount(), 0);
  EXPECT_FALSE(window_->Run().ProgressWindow()->isVisible());
}

// A 30-second first clip keeps the run busy long enough to pause, resume and cancel in the middle
// of the first file.
TEST_F(MainWindowTest, CancelDuringTheFirstFileStopsTheRun) {
  const std::string longer = MakeClip(mediaDir_, "long.mp4", 30);
  const std::string next = MakeClip(mediaDir_, "next.mp4", 2);
  Add({longer, next});
  ASSERT_TRUE(window_->btnStartClick());
  TfrmProgress* progress = window_->Run().ProgressWindow();
  // The time label is filled by the first progress update, which proves the first task is
  // converting.
  ASSERT_TRUE(RunLoopUntil([&] { return !progress->lblTime->text().isEmpty(); }));
  // "[1/2]": the first of two tasks, counted from one.
  EXPECT_EQ(progress->lblProgress->text(), "[1/2]");
  // The timer has drawn a frame of the conversion into the preview box.
  ASSERT_TRUE(RunLoopUntil([&] {
    // Pixel (186,105) is the centre of the 372x210 preview box, which stays background-coloured
    // until a frame is drawn.
    return !window_->Run().PreviewPicture().isNull() && progress->Shown().pixelColor(186, 105) != TfrmProgress::PreviewBackground();
  }));
  EXPECT_EQ(progress->Shown().size(), QSize(372, 210));
  // The frames are narrower than the box: they fill its height with bands left and right.
  EXPECT_EQ(progress->Shown().pixelColor(5, 105), TfrmProgress::PreviewBackground());
  ASSERT_TRUE(progress->grab().save(QString::fromStdString(ScreenshotFolder() + "/progress.png")));
  // A path shorter than 51 characters must appear in full. A longer one is shortened for display,
  // and the check then only compares the label with itself.
  EXPECT_EQ(progress->lblOutput->text().toStdString(), longer.size() < 51 ? longer : progress->lblOutput->text().toStdString());
  // Pause and Resume switch their buttons here and on the main window's hidden ones.
  QTest::mouseClick(progress->btnPause, Qt::LeftButton);
  EXPECT_FALSE(progress->btnPause->isEnabled());
  EXPECT_TRUE(progress->btnResume->isEnabled());
  EXPECT_TRUE(window_->btnResume->isEnabled());
  QTest::mouseClick(progress->btnResume, Qt::LeftButton);
  EXPECT_TRUE(progress->btnPause->isEnabled());
  EXPECT_FALSE(progress->btnResume->isEnabled());

  // Cancel hides the progress window at once; the run itself ends afterwards, hence WaitIdle.
  QTest::mouseClick(progress->btnCancel, Qt::LeftButton);
  EXPECT_FALSE(progress->isVisible());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->btnStart->isEnabled());
  // The second file was never started; the stopped one is readable or gone.
  EXPECT_FALSE(fs::exists(outDir_ + "/next_(new).mp4"));
  const std::string stopped = outDir_ + "/long_(new).mp4";
  // A cancelled file may be partial, empty or deleted, so it is probed only when it exists with
  // some content.
  if (fs::exists(stopped) && fs::file_size(stopped) > 0) {
    EXPECT_EQ(ProbeVideo(stopped), "h264,480,320");
  }
  // The stopped row says so instead of keeping its last percentage.
  EXPECT_EQ(window_->lvFIles->List().Row(0).Progress, "Stopped");
  EXPECT_EQ(window_->lvFIles->List().Row(1).Progress, "");
  // Neither end action, opening the folder or powering off, runs after a cancelled run.
  EXPECT_TRUE(folders_.empty()) << "a stopped run opened the folder";
  EXPECT_EQ(powerOffs_, 0);
  EXPECT_EQ(window_->Converter.TasksCount(), 0);
}

// The failing file is row 0 because it was added first; the good one is unticked so only the
// failure is converted.
TEST_F(MainWindowTest, AFailingFileIsMarkedAndListedAtTheEnd) {
  const std::string good = MakeClip(mediaDir_, "good.mp4", 1);
  const std::string bad = MakeClip(mediaDir_, "bad.mp4", 1);
  Add({bad, good});
  // The DV encoder knows no 480x320 picture: the task fails when its encoder opens.
  TIniStore settings = window_->Global().Settings();
  // Writes "dvvideo" as the video encoder under the "formatInfo1" section, so the encoder refuses
  // to open for this picture size.
  ASSERT_TRUE(settings.WriteString("formatInfo1", "paraVideoEncoder", "dvvideo"));
  window_->lvFIles->SetChecked(1, false);
  // The failure may come while the run is set up (Start returns false) or once it converts; both
  // must end with row 0 marked and one summary warning.
  const bool started = window_->btnStartClick();
  if (started) {
    ASSERT_TRUE(WaitIdle());
  }
  const auto& row = window_->lvFIles->List().Row(0);
  ASSERT_EQ(row.Progress, "Failed") << "started: " << started;
  EXPECT_FALSE(row.ToolTip.empty());
  ASSERT_EQ(Warnings().size(), 1u);
  // The warning names the file without its folder, followed by ": " and the reason. The same
  // reason appears as the row's tooltip.
  EXPECT_TRUE(Warnings()[0].contains(QString::fromStdString(fs::path(bad).filename().string() + ": ")))
      << Warnings()[0].toStdString();
  EXPECT_TRUE(Warnings()[0].contains(QString::fromStdString(row.ToolTip)));
  EXPECT_TRUE(folders_.empty());
}

// A file that vanishes after it was added cannot be set up. Start skips it, converts the rest and
// reports the skipped one at the end.
TEST_F(MainWindowTest, AJobThatCannotBeSetUpIsSkippedAndTheOthersConvert) {
  const std::string a = MakeClip(mediaDir_, "vanished.mp4", 1);
  const std::string b = MakeClip(mediaDir_, "kept.mp4", 1);
  Add({a, b});
  ASSERT_EQ(window_->lvFIles->List().Count(), 2);
  fs::remove(a);
  ASSERT_TRUE(window_->btnStartClick());
  // Only row 1 became a task; row 0 was dropped before the converter saw it.
  EXPECT_EQ(window_->Run().TaskRowMap(), std::vector<int>{1});
  ASSERT_TRUE(WaitIdle());
  const auto& list = window_->lvFIles->List();
  EXPECT_EQ(list.Row(0).Progress, "Failed");
  EXPECT_FALSE(list.Row(0).ToolTip.empty());
  EXPECT_EQ(list.Row(1).Progress, "Done");
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"kept_(new).mp4"});
  // One summary at the end names the skipped file and its reason; the run's end actions ran.
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_TRUE(Warnings()[0].startsWith("These files could not be converted:")) << Warnings()[0].toStdString();
  EXPECT_TRUE(Warnings()[0].contains("vanished.mp4: the file does not exist")) << Warnings()[0].toStdString();
  // The summary lists bare file names, so the media folder path must not appear.
  EXPECT_FALSE(Warnings()[0].contains(QString::fromStdString(mediaDir_))) << "the folder is left out";
  EXPECT_TRUE(Warnings()[0].contains(QString::fromStdString(list.Row(0).ToolTip)));
  // The run converted something, so its end action of opening the folder still ran once.
  EXPECT_EQ(folders_.size(), 1u);
}

// When every job fails to set up, Start returns false, shows the summary at once and creates no
// task or progress window.
TEST_F(MainWindowTest, WhenNoJobCanBeSetUpNothingStarts) {
  const std::string a = MakeClip(mediaDir_, "gone.mp4", 1);
  Add({a});
  fs::remove(a);
  EXPECT_FALSE(window_->btnStartClick());
  ASSERT_EQ(Warnings().size(), 1u);
  EXPECT_TRUE(Warnings()[0].contains("gone.mp4: the file does not exist")) << Warnings()[0].toStdString();
  EXPECT_EQ(window_->lvFIles->List().Row(0).Progress, "Failed");
  EXPECT_EQ(window_->Converter.TasksCount(), 0);
  EXPECT_TRUE(window_->Run().TaskRowMap().empty());
  EXPECT_FALSE(window_->Run().Running());
  EXPECT_FALSE(window_->Run().ProgressWindow()->isVisible());
}

// The first Add must be silent, so that the later duplicate of clip.mp4 is the only thing tested
// for silence.
TEST_F(MainWindowTest, AddNamesTheFilesItLeftOutInOneMessage) {
  const std::string clip = MakeClip(mediaDir_, "clip.mp4", 1);
  const std::string text = mediaDir_ + "/notes.txt";
  std::ofstream(text) << "not a video";
  fs::create_directories(mediaDir_ + "/folder");
  Add({clip});
  ASSERT_TRUE(Warnings().empty());
  // One duplicate, a text file, a missing file and a folder: none is added, and each except the
  // duplicate gets a line in one message.
  Add({clip, text, mediaDir_ + "/missing.mp4", mediaDir_ + "/folder"});
  EXPECT_EQ(window_->lvFIles->List().Count(), 1);
  ASSERT_EQ(Warnings().size(), 1u);
  const std::string shown = Warnings()[0].toStdString();
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the heading.
  EXPECT_EQ(shown.rfind("These files were not added:\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("\nnotes.txt: not a video or sound file the program can read"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nmissing.mp4: the file does not exist"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nfolder: it is a folder"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("clip.mp4:"), std::string::npos) << "a duplicate stays silent";
  EXPECT_EQ(shown.find(mediaDir_), std::string::npos) << "the folder is left out";
}

TEST_F(MainWindowTest, DestinationColumnFollowsTheChosenFormat) {
  const std::string clip = MakeClip(mediaDir_, "clip.mp4", 1);
  Add({clip});
  // Reads the destination cell of row 0 straight from the model, as the list shows it.
  const auto destination = [this] {
    return window_->lvFIles->Model().index(0, TFileList::colDestination).data().toString().toStdString();
  };
  EXPECT_EQ(destination(), "clip_(new).mp4");
  // AVI Video: what the picker does on a click (its own tests click it): write the choice and
  // tell the window.
  ASSERT_TRUE(window_->Global().Settings().WriteInteger(kSettingsSection, "FormatCode", 604));
  emit window_->picker->FormatChosen(604, "AVI Video (*.avi)");
  EXPECT_EQ(destination(), "clip_(new).avi");
  // The run writes the file under the name the column showed, with the new extension.
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(FilesIn(outDir_), std::vector<std::string>{"clip_(new).avi"});
}

// A fresh machine: nothing stored, no videos folder yet. The window, its snapshots and
// tarvex-batch all use <videos>/Tarvex Converter (a name with a space), made when it is first
// needed, and start on H.264 in MP4 at quality level 23 with the source's frame size.
TEST(FreshInstall, WindowSnapshotsAndBatchShareOneOutputFolder) {
  // Every test below gets the same system libraries loaded first; a failure ends the test at once.
  ASSERT_TRUE(test::LoadSystemLibraries());
  // Keeps the three variables to restore after the test; nullopt marks a variable that was unset,
  // as opposed to set but empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TARVEX_DATA_DIR"}) {
    const char* value = ::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // A new empty home, so no stored settings and no videos folder exist; the window and the batch
  // tool each get their own data folder.
  const std::string home = test::TempDir() + "/home";
  const std::string windowData = test::TempDir(), batchData = test::TempDir();
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("TARVEX_DATA_DIR", windowData.c_str(), 1);
  // The expected output folder lies under the home's Videos folder and its name contains a space,
  // which every path below must carry through.
  const std::string expected = home + "/Videos/Tarvex Converter";
  {
    // The real desktop services and no power recorder; Message answers Yes so closing never waits.
    TfrmMain window(std::make_unique<TQtDesktopServices>());
    window.Message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons) {
      return QMessageBox::Yes;
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.edDirectory->text().toStdString(), expected);
    // Format code 603 is H.264 in MP4, as the next check confirms by name.
    EXPECT_EQ(window.picker->FormatCode(), 603);
    EXPECT_EQ(window.picker->FormatName().toStdString(), "H.264/MPEG-4 AVC Video (*.mp4)");
    TIniStore settings = window.Global().Settings();
    // On first show both the output folder and the snapshot folder are stored as the same path.
    EXPECT_EQ(settings.ReadString(kSettingsSection, kOutputDirKey, ""), expected);
    EXPECT_EQ(settings.ReadString(kSettingsSection, kSnapOutputDirKey, ""), expected);
    // Showing the window only stores the path; the folder itself does not exist yet.
    EXPECT_FALSE(fs::exists(expected)) << "made when first needed, not at show";
    // FolderForUse returns the stored folder and creates it, as the next check confirms.
    EXPECT_EQ(window.Global().FolderForUse(kSnapOutputDirKey), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    window.close();
  }
  // The folder is removed again so that the batch tool has to create it on its own.
  fs::remove_all(home + "/Videos");
  const std::string clip = MakeClip(test::TempDir(), "fresh.mp4", 1);
  std::string out;
  // HOME and the data folder are set only for the child process by the shell prefix; stderr is
  // merged into the captured output for the failure message.
  const int rc = test::RunCommand("HOME='" + home + "' TARVEX_DATA_DIR='" + batchData + "' '" +
                                      std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch' '" + clip + "' 2>&1",
                                  &out);
  // The test's own environment is restored before the checks on the batch output.
  for (const auto& [name, value] : saved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  EXPECT_EQ(rc, 0) << out;
  const std::string output = expected + "/fresh_(new).mp4";
  // The batch tool reports the file it wrote on a line starting with "output: ".
  EXPECT_NE(out.find("output: " + output), std::string::npos) << out;
  // No size is set on a fresh install, so the 320x240 source keeps its frame size.
  EXPECT_EQ(ProbeVideo(output), "h264,320,240");
  // x264 writes its settings into the stream: a constant quality level, not a bit rate.
  std::string x264;
  // x264 leaves its settings as plain text inside the file; grep -a finds the rate-control part
  // and head limits the output to 400 bytes.
  test::RunCommand("grep -a -o 'rc=[a-z]* .*crf=[0-9.]*' '" + output + "' | head -c 400", &x264);
  EXPECT_NE(x264.find("rc=crf"), std::string::npos) << x264;
  // "rc=crf" shows constant-quality encoding, and "crf=23.0" the default level of 23.
  EXPECT_NE(x264.find("crf=23.0"), std::string::npos) << x264;
}

// Leaving asks only while a run converts; otherwise the window just closes.
TEST_F(MainWindowTest, ExitAsksOnlyWhileARunConverts) {
  // Closing a window that is converting asks first; with the answer No the window stays. After the
  // run stops, closing asks nothing.
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  Add({MakeClip(mediaDir_, "running.mp4", 30)});
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(window_->Run().Running());
  answer_ = QMessageBox::No;
  window_->close();
  // Exactly one question, with the caption "Warning" but the Question icon, which Warnings()
  // therefore leaves out.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].Caption, "Warning");
  EXPECT_EQ(messages_[0].Text, "Do you really want to exit?");
  EXPECT_EQ(messages_[0].Icon, QMessageBox::Question);
  EXPECT_TRUE(window_->isVisible());
  // Stopped: Exit closes at once, without a question.
  QTest::mouseClick(window_->btnStop, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  messages_.clear();
  QTest::mouseClick(window_->btnExit, Qt::LeftButton);
  // Other messages may come from the stop; only the exit question must be absent.
  for (const TMessage& m : messages_) EXPECT_NE(m.Text, "Do you really want to exit?");
  EXPECT_FALSE(window_->isVisible());
}

// Browse shows the current output folder to the chooser, then stores the folder picked and shows
// it. Open hands that folder to the desktop.
TEST_F(MainWindowTest, BrowseStoresTheFolderAndOpenShowsIt) {
  const std::string chosen = test::TempDir() + "/chosen";
  fs::create_directories(chosen);
  QString shownToChooser;
  // Records what the chooser was shown and always picks the prepared folder.
  window_->ChooseFolder = [&](QWidget*, const QString& shown) {
    shownToChooser = shown;
    return QString::fromStdString(chosen);
  };
  QTest::mouseClick(window_->btnBrows, Qt::LeftButton);
  EXPECT_EQ(shownToChooser.toStdString(), outDir_);
  // WithDelimiter gives both sides the same trailing delimiter, so the check ignores whether the
  // window adds one.
  EXPECT_EQ(TGlobalObject::WithDelimiter(window_->edDirectory->text().toStdString()),
            TGlobalObject::WithDelimiter(chosen));
  const std::string stored = window_->Global().Settings().ReadString(kSettingsSection, kOutputDirKey, "");
  EXPECT_EQ(TGlobalObject::WithDelimiter(stored), TGlobalObject::WithDelimiter(chosen));
  QTest::mouseClick(window_->btnOpen, Qt::LeftButton);
  ASSERT_EQ(folders_.size(), 1u);
  EXPECT_EQ(TGlobalObject::WithDelimiter(folders_[0].toStdString()), TGlobalObject::WithDelimiter(chosen));
  // Cancel in the chooser changes nothing.
  window_->ChooseFolder = [](QWidget*, const QString&) { return QString(); };
  QTest::mouseClick(window_->btnBrows, Qt::LeftButton);
  EXPECT_EQ(TGlobalObject::WithDelimiter(window_->edDirectory->text().toStdString()),
            TGlobalObject::WithDelimiter(chosen));
}

// The website button and the Help and Support commands each hand their address to the desktop, in
// that order.
TEST_F(MainWindowTest, WebsiteAndHelpOpenTheirAddresses) {
  QTest::mouseClick(window_->btnWebsite, Qt::LeftButton);
  window_->HelpClick();
  window_->SupportClick();
  ASSERT_EQ(urls_.size(), 3u);
  EXPECT_EQ(urls_[0].toStdString(), window_->Global().WebURL());
  EXPECT_EQ(urls_[1].toStdString(), window_->Global().HelpURL());
  EXPECT_EQ(urls_[2].toStdString(), window_->Global().SupportURL());
  // The settings file may point each address elsewhere; an empty key keeps the built-in one.
  TIniStore settings = window_->Global().Settings();
  // Overrides one address and leaves another key empty; the empty key must not replace the
  // built-in address.
  settings.WriteString(kSettingsSection, kWebURLKey, "https://mirror.example.net/");
  settings.WriteString(kSettingsSection, kSupportURLKey, "");
  // A new global object reads the addresses from the settings file the window wrote to.
  TGlobalObject global;
  global.ReadAddresses();
  EXPECT_EQ(global.WebURL(), "https://mirror.example.net/");
  EXPECT_EQ(global.HelpURL(), window_->Global().HelpURL());
  EXPECT_EQ(global.SupportURL(), window_->Global().SupportURL());
}

// Runs a command that opens a modal window and closes that window again as soon as it shows.
// Returns the class name of the window that showed ("" when none did); `whileOpen` runs while it
// is open.
std::string ModalWindowOf(const std::function<void()>& command, const std::function<void()>& whileOpen = {}) {
  std::string shown;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // The guard on "shown" makes only the first modal window count, even if more ticks arrive
    // before the window is gone.
    if (modal == nullptr || !shown.empty()) return;
    shown = modal->metaObject()->className();
    if (whileOpen) whileOpen();
    modal->close();
  });
  poll.start();
  command();
  return shown;
}

// Returns the first entry whose text, ampersands included, matches exactly. Otherwise it records a
// failure and returns null.
QAction* MenuEntry(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions())
    if (action->text() == text) return action;
  ADD_FAILURE() << "no entry " << text.toStdString();
  return nullptr;
}

// Every entry of the menus and every button of the window, with what it must do.
TEST_F(MainWindowTest, EveryMenuEntryAndButtonIsConnected) {
  const std::string clip = MakeClip(mediaDir_, "m.mp4", 1);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  bool chooserAsked = false;
  // Returns "" to cancel, so Browse changes nothing and only the question is recorded.
  window_->ChooseFolder = [&](QWidget*, const QString&) {
    chooserAsked = true;
    return QString();
  };
  toOpen_ = QStringList{QString::fromStdString(clip)};
  auto rows = [this] { return window_->lvFIles->List().Count(); };
  // Builds a command that first fires the menu's aboutToShow, which sets which entries are
  // enabled, and then triggers the entry as a click would.
  auto entry = [this](QMenu* menu, const char* text) {
    return [this, menu, text] {
      UpdateEditMenuFor(menu);
      MenuEntry(menu, text)->trigger();
    };
  };
  auto click = [](QAbstractButton* button) {
    return [button] { QTest::mouseClick(button, Qt::LeftButton); };
  };
  // Editors and file information work on the current row, so each command starts with a selected
  // row; after a Clear the clip is added back first.
  auto selectFirst = [this, &clip] {
    if (window_->lvFIles->List().Count() == 0) Add({clip});
    window_->lvFIles->SelectRow(0);
  };

  // Commands that open a modal window of the program.
  const struct {
    const char* name;
    std::function<void()> command;
    const char* window;
  } modals[] = {
      {"File/Se&ttings", entry(window_->suiPopupMenuFile, "Se&ttings"), "tarvex::TfrmSettings"},
      {"btnSettings", click(window_->btnSettings), "tarvex::TfrmSettings"},
      {"btnOptions", click(window_->btnOptions), "tarvex::TfrmSettings"},
      {"Edit/&Crop", entry(window_->suiPopupMenuEdit, "&Crop"), "tarvex::TfrmCrop"},
      {"Edit/&Trim", entry(window_->suiPopupMenuEdit, "&Trim"), "tarvex::TfrmTrim"},
      {"Edit/&Video Effect && Water Mark", entry(window_->suiPopupMenuEdit, "&Video Effect && Water Mark"),
       "tarvex::TfrmWaterMark"},
      {"Edit/Video &Information", entry(window_->suiPopupMenuEdit, "Video &Information"),
       "tarvex::TfrmFileInfo"},
      {"Preference", click(window_->btnPreference), "tarvex::TfrmPreference"},
      {"Help/&About", entry(window_->suiPopupMenuHelp, "&About"), "tarvex::TfrmAbout"},
  };
  // Each command must open exactly the named window; ModalWindowOf closes it again, so the loop
  // can go on.
  for (const auto& c : modals) {
    selectFirst();
    EXPECT_EQ(ModalWindowOf(c.command), c.window) << c.name;
  }

  // Addresses and folders handed to the desktop.
  urls_.clear();
  // The Help and Support entries and the website button, in that order, each pass one address.
  entry(window_->suiPopupMenuHelp, "&Help")();
  entry(window_->suiPopupMenuHelp, "&Support and Contact")();
  click(window_->btnWebsite)();
  EXPECT_EQ(urls_, (std::vector<QString>{QString::fromStdString(window_->Global().HelpURL()),
                                         QString::fromStdString(window_->Global().SupportURL()),
                                         QString::fromStdString(window_->Global().WebURL())}));
  click(window_->btnBrows)();
  EXPECT_TRUE(chooserAsked);
  // The job-list entries ask their dialogs (here recorders that cancel).
  std::vector<std::string> jobListDialogs;
  // Both job-list commands ask their dialog and get "" back, meaning cancel, so no file is read or
  // written.
  window_->ChooseJobListToOpen = [&](QWidget*) {
    jobListDialogs.push_back("open");
    return QString();
  };
  window_->ChooseJobListToSave = [&](QWidget*) {
    jobListDialogs.push_back("save");
    return QString();
  };
  selectFirst();
  entry(window_->suiPopupMenuFile, "&Open Job List...")();
  entry(window_->suiPopupMenuFile, "Sa&ve Job List...")();
  EXPECT_EQ(jobListDialogs, (std::vector<std::string>{"open", "save"}));
  folders_.clear();
  click(window_->btnOpen)();
  EXPECT_EQ(folders_.size(), 1u);

  // The list commands, from each place they are offered.
  const struct {
    const char* name;
    std::function<void()> command;
    std::function<bool(int before)> done;
  } listCommands[] = {
      {"File/&Add", entry(window_->suiPopupMenuFile, "&Add"),
       [&](int before) { return rows() == before + 1; }},
      {"Edit/&Add", entry(window_->suiPopupMenuEdit, "&Add"),
       [&](int before) { return rows() == before + 1; }},
      {"btnAdd", click(window_->btnAdd), [&](int before) { return rows() == before + 1; }},
      {"File/&Remove", entry(window_->suiPopupMenuFile, "&Remove"),
       [&](int before) { return rows() == before - 1; }},
      {"Edit/&Remove", entry(window_->suiPopupMenuEdit, "&Remove"),
       [&](int before) { return rows() == before - 1; }},
      {"btnRemove", click(window_->btnRemove), [&](int before) { return rows() == before - 1; }},
      {"File/&Clear", entry(window_->suiPopupMenuFile, "&Clear"), [&](int) { return rows() == 0; }},
      {"Edit/C&lear", entry(window_->suiPopupMenuEdit, "C&lear"), [&](int) { return rows() == 0; }},
      {"btnClear", click(window_->btnClear), [&](int) { return rows() == 0; }},
      {"File/&Start", entry(window_->suiPopupMenuFile, "&Start"),
       [&](int) { return window_->Run().Running(); }},
      {"Edit/&Start", entry(window_->suiPopupMenuEdit, "&Start"),
       [&](int) { return window_->Run().Running(); }},
      {"btnStart", click(window_->btnStart), [&](int) { return window_->Run().Running(); }},
  };
  // Numbers the copies so each Add command offers a file the list has never held (copy1.mp4,
  // copy2.mp4, ...).
  int copies = 0;
  // Before each command the list holds at least the clip with row 0 selected. Add({clip}) adds it
  // only after a Clear, since a duplicate is refused. toOpen_ is then pointed at a new copy, so an
  // Add command grows the list by one, a Remove shrinks it by one and a Clear empties it. WaitIdle
  // lets a Start command's run finish before the next round.
  for (const auto& c : listCommands) {
    selectFirst();
    Add({clip});
    window_->lvFIles->SelectRow(0);
    const int before = rows();
    // Add offers a file the list does not hold yet (it refuses one it holds).
    const std::string copy = mediaDir_ + "/copy" + std::to_string(++copies) + ".mp4";
    fs::copy_file(clip, copy);
    toOpen_ = QStringList{QString::fromStdString(copy)};
    c.command();
    EXPECT_TRUE(c.done(before)) << c.name;
    ASSERT_TRUE(WaitIdle()) << c.name;
  }

  // The three ways to leave ask first while a run converts.
  Add({MakeClip(mediaDir_, "long.mp4", 30)});
  ASSERT_TRUE(window_->btnStartClick());
  for (const auto& [name, command] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"File/&Exit", [this] { MenuEntry(window_->suiPopupMenuFile, "&Exit")->trigger(); }},
           {"btnExit", click(window_->btnExit)},
           {"close box", [this] { window_->close(); }}}) {
    // Each refused exit must leave the run still converting for the next way.
    ASSERT_TRUE(window_->Run().Running()) << name;
    messages_.clear();
    answer_ = QMessageBox::No;
    command();
    ASSERT_EQ(messages_.size(), 1u) << name;
    EXPECT_EQ(messages_[0].Text, "Do you really want to exit?") << name;
    EXPECT_TRUE(window_->isVisible()) << name;
  }
  // The run is stopped so TearDown closes a window that is no longer converting.
  QTest::mouseClick(window_->btnStop, Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
}

TEST_F(MainWindowTest, OnlyTheSettingsButtonBesideTheFormatSavesTheFoldedGroupsFirst) {
  // Expands a folded group in the picker's model only. While each dialog is open, the stored flag
  // for that group is read, and what is expected depends on which of the two buttons opened it.
  TFormatPicker* picker = window_->picker;
  // Group 2 must exist and start folded, or the check would prove nothing.
  const int header = picker->Catalogue().FindGroupRow(2);
  ASSERT_GE(header, 0);
  ASSERT_TRUE(picker->Catalogue().Row(header).Collapsed);
  picker->Model()->ToggleGroup(header);  // expanded in the window, not yet stored
  // Reads the stored flag for group 2 under "lstformat", with folded (true) as the value when
  // nothing is stored.
  auto storedCollapsed = [this] { return window_->Global().Settings().ReadBool("lstformat", "2", true); };
  bool seen = false;
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(window_->btnSettings),
                                  static_cast<QAbstractButton*>(window_->btnOptions)}) {
    // The stored flag is read while the dialog is open, which is the state the dialog itself sees.
    ModalWindowOf([button] { QTest::mouseClick(button, Qt::LeftButton); }, [&] { seen = storedCollapsed(); });
    EXPECT_EQ(seen, button == window_->btnSettings) << button->text().toStdString();
  }
}

// Opening Trim stops a playing preview. Settings the trim editor's own player writes while open
// are picked up by the preview afterwards.
TEST_F(MainWindowTest, TrimStopsThePreviewAndTheVolumeFollowsTheFileAfterwards) {
  Add({MakeClip(mediaDir_, "p.mp4", 4)});
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  // The trim editor is created once and kept; opening Trim must reuse it.
  window_->CreateEditors();  // as start-up does; the editor is kept for the whole run
  const TfrmTrim* trim = window_->Trim();
  ASSERT_NE(trim, nullptr);
  window_->lvFIles->SelectRow(0);
  // Starts playback; an enabled Stop button is the sign that the preview is playing.
  window_->preview->imgbtnPlayClick();
  ASSERT_TRUE(RunLoopUntil([this] { return window_->preview->imgbtnStop->isEnabled(); }));
  bool stopped = false;
  const std::string shown = ModalWindowOf([this] { window_->TrimClick(); },
                                          [&] {
                                            // Read while Trim is open: the preview must already
                                            // have stopped.
                                            stopped = !window_->preview->imgbtnStop->isEnabled();
                                            // The editor's own player changed the stored sound.
                                            TIniStore settings = window_->Global().Settings();
                                            // Volume 300 and mute 1, written as the editor's
                                            // player would, to see what the main preview makes of
                                            // them.
                                            settings.WriteInteger(kSettingsSection, "volume", 300);
                                            settings.WriteInteger(kSettingsSection, "mute", 1);
                                          });
  EXPECT_EQ(shown, "tarvex::TfrmTrim");
  // The same editor object as before the opening.
  EXPECT_EQ(window_->Trim(), trim);
  EXPECT_TRUE(stopped);
  // The stored 300 is outside the slider's range and is read as 64.
  EXPECT_EQ(window_->preview->trcVolume->value(), 64);  // out of range reads as 64
  EXPECT_TRUE(window_->preview->MuteOn());
}

// The crop and watermark editors are built anew at every opening, for the current row, with the
// preview stopped; the watermark editor's Help opens the help page on watermarks.
TEST_F(MainWindowTest, CropAndVideoEffectRecreateTheirWindowAtEachOpeningAndStopThePreview) {
  Add({MakeClip(mediaDir_, "e.mp4", 4)});
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  window_->CreateEditors();  // start-up creates both
  ASSERT_NE(window_->Crop(), nullptr);
  ASSERT_NE(window_->WaterMark(), nullptr);
  const struct {
    const char* name;
    std::function<void()> command;
    std::function<QWidget*()> editor;
    const char* window;
  } cases[] = {
      {"Crop", [this] { window_->CropClick(); }, [this] { return static_cast<QWidget*>(window_->Crop()); },
       "tarvex::TfrmCrop"},
      {"Video Effect", [this] { window_->WaterMarkClick(); },
       [this] { return static_cast<QWidget*>(window_->WaterMark()); }, "tarvex::TfrmWaterMark"},
  };
  for (const auto& c : cases) {
    // Two openings per editor, so the second proves that the editor made by the first was replaced
    // too.
    for (int opening = 0; opening < 2; ++opening) {
      SCOPED_TRACE(std::string(c.name) + " opening " + std::to_string(opening + 1));
      // Each opening starts from a playing preview, so every opening's stop is tested.
      window_->lvFIles->SelectRow(0);
      window_->preview->imgbtnPlayClick();
      ASSERT_TRUE(RunLoopUntil([this] { return window_->preview->imgbtnStop->isEnabled(); }));
      QPointer<QWidget> before = c.editor();
      bool stopped = false;
      QWidget* shownWidget = nullptr;
      const std::string shown = ModalWindowOf(c.command, [&] {
        stopped = !window_->preview->imgbtnStop->isEnabled();
        shownWidget = QApplication::activeModalWidget();
      });
      EXPECT_EQ(shown, c.window);
      EXPECT_TRUE(stopped);
      EXPECT_TRUE(before.isNull()) << "the window of the last opening was kept";
      EXPECT_EQ(shownWidget, c.editor());
    }
  }
  urls_.clear();
  // The watermark editor's help hook must be set; calling it must hand the desktop an address that
  // starts with the help address and ends with the watermark section.
  ASSERT_TRUE(window_->WaterMark()->HelpRequested);
  window_->WaterMark()->HelpRequested();
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_TRUE(urls_[0].startsWith(QString::fromStdString(window_->Global().HelpURL()))) << urls_[0].toStdString();
  // The shipped guide's section (an address of the settings file would take "watermark/").
  EXPECT_TRUE(urls_[0].endsWith("#watermark")) << urls_[0].toStdString();
}

// A user sets the format's picture size and sample rate in the Settings dialog, trims the file
// in the trim editor, and converts: the file written shows all three.
TEST_F(MainWindowTest, TheNextConversionUsesTheSettingsAndTheTrimChosenInTheEditors) {
  // A 6-second source, so the trim and the duration check later have room.
  Add({MakeClip(mediaDir_, "edited.mp4", 6)});
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  window_->lvFIles->SelectRow(0);

  // Picks 480x320 and 22050 in the Settings dialog and confirms with OK while it is open;
  // ModalWindowOf's close then finds it already gone.
  std::string settingsShown = ModalWindowOf([this] { QTest::mouseClick(window_->btnSettings, Qt::LeftButton); }, [this] {
    TfrmSettings* dialog = window_->Settings();
    dialog->cmbVideoSize->setCurrentIndex(dialog->cmbVideoSize->findText("480x320"));
    dialog->cmbSamplerate->setCurrentIndex(dialog->cmbSamplerate->findText("22050"));
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
  });
  ASSERT_EQ(settingsShown, "tarvex::TfrmSettings");

  int64_t startMs = -1, endMs = -1;
  // Types a length of 4, then a start of 0:01.000. The resulting window is 1000 to 4000 ms, so the
  // end stays at 4 s when the start moves. An ASSERT in this lambda only leaves the lambda.
  const std::string trimShown = ModalWindowOf([this] { window_->TrimClick(); }, [&] {
    TfrmTrim* trim = window_->Trim();
    ASSERT_EQ(trim->DurationSec(), 6);
    // The times typed into the boxes: the end first, then the start.
    trim->edtTrimLength->setText("4");
    trim->edtTrimLengthEditingFinished();
    trim->edtStart->setText("0:01.000");
    trim->edtStartEditingFinished();
    startMs = trim->TrimStartMs();
    endMs = trim->TrimEndMs();
    trim->btnOkClick();
  });
  ASSERT_EQ(trimShown, "tarvex::TfrmTrim");
  ASSERT_EQ(startMs, 1000);
  ASSERT_EQ(endMs, 4000);
  const TlvFilesRecord& record = window_->lvFIles->List().Record(0);
  // The record keeps microseconds: the start of 1000 ms becomes 1000000, and the length of 4000 -
  // 1000 = 3000 ms becomes 3000000.
  EXPECT_EQ(record.TrimStart, 1000000);
  EXPECT_EQ(record.TrimLength, 3000000);
  // The trimmed-length column shows whole seconds: 3.
  EXPECT_EQ(window_->lvFIles->List().CellText(0, TFileList::colTrimmedLength), "3");

  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(WaitIdle());
  const std::string output = record.DestFile;
  ASSERT_TRUE(fs::exists(output)) << output;
  EXPECT_EQ(ProbeVideo(output), "h264,480,320");
  // Trimmed to 3 s, so the output must last 3.0 s, within 0.15 s.
  EXPECT_NEAR(ProbeDuration(output), 3.0, 0.15);
  std::string rate;
  test::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 '" + output + "'",
                   &rate);
  // Only the first five characters are compared, which drops the newline ffprobe prints after
  // 22050.
  EXPECT_EQ(rate.substr(0, 5), "22050");
}

// With "can" false the shut-down box is hidden and left unticked; with "can" true it is shown and
// ticked. Only the second run powers off, so the count ends at 1.
TEST_F(MainWindowTest, ShutDownIsOfferedOnlyWhereTheSystemAllows) {
  const std::string a = MakeClip(mediaDir_, "s.mp4", 1);
  Add({a});
  for (const bool can : {false, true}) {
    power_->can = can;
    ASSERT_TRUE(window_->btnStartClick());
    EXPECT_EQ(!window_->Run().ProgressWindow()->ckShutDown->isHidden(), can);
    window_->Run().ProgressWindow()->ckShutDown->setChecked(can);
    ASSERT_TRUE(WaitIdle());
  }
  EXPECT_EQ(powerOffs_, 1);
}

// The pieces without windows.

TEST(ErrorHandlerText, DotRule) {
  // A full stop is added unless the text is empty or already ends in ".", "-" or a space. "Size?"
  // therefore becomes "Size?.", and "count 7" becomes "count 7.".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"Failed", "Failed."}, {"Done.", "Done."}, {"Size?", "Size?."},
               {"ends with -", "ends with -"}, {"count 7", "count 7."}, {"space ", "space "}};
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.in), c.out) << c.in;
}

// Converter errors are shown with the Warning icon, any other exception with Critical. Both reach
// the handler's show hook, which this test replaces so that no box opens.
TEST(ErrorHandlerText, EngineErrorsWarnOthersAreErrors) {
  EXPECT_EQ(ErrorIcon(EConverterError("x")), QMessageBox::Warning);
  EXPECT_EQ(ErrorIcon(std::runtime_error("x")), QMessageBox::Critical);
  std::vector<std::pair<QString, QMessageBox::Icon>> shown;
  TErrorHandler::SetShow([&](const QString&, const QString& text, QMessageBox::Icon icon) {
    shown.emplace_back(text, icon);
  });
  // An exception thrown by an event handler reaches the handler instead of ending the program.
  struct TThrower : QObject {
    // An exception thrown while an object handles an event reaches the handler, which shows
    // "Broken" with the full stop added and the Critical icon.
    bool event(QEvent*) override { throw std::runtime_error("Broken"); }
  } thrower;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&thrower, &event);
  // A text that already ends in "." is shown unchanged.
  TErrorHandler::Handle(EConverterError("Cannot StartTask while working."));
  // The hook is reset before the checks, so later tests show errors the normal way.
  TErrorHandler::SetShow(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, "Broken.");
  EXPECT_EQ(shown[0].second, QMessageBox::Critical);
  EXPECT_EQ(shown[1].first, "Cannot StartTask while working.");
  EXPECT_EQ(shown[1].second, QMessageBox::Warning);
}

TEST(ProgressTextsTest, Table) {
  // Durations are in microseconds and the task index counts from zero. 12.5 s of 50 s gives 25
  // percent, and the time shows whole seconds, "12 Second". 1234567 bytes divided by 1000 shows as
  // "1234 kb". Task index 1 of 3 tasks shows as "[2/3]".
  TProgressInfo info;
  info.TaskIndex = 1;
  info.CurrentDuration = 12'500'000;
  info.TotalDuration = 50'000'000;
  info.CurrentSize = 1'234'567;
  TProgressTexts t = ProgressTexts(info, 3, "/v/clip.mp4");
  EXPECT_EQ(t.Percent, 25);
  EXPECT_EQ(t.Time, "12 Second");
  EXPECT_EQ(t.Length, "50 Second");
  EXPECT_EQ(t.Size, "1234 kb");
  EXPECT_EQ(t.Progress, "[2/3]");
  EXPECT_EQ(t.File, "/v/clip.mp4");
  // A total of zero or less gives -1 in place of a percentage, avoiding a division by zero.
  for (const int64_t total : {int64_t{0}, int64_t{-1}}) {
    info.TotalDuration = total;
    EXPECT_EQ(ProgressTexts(info, 3, "x").Percent, -1) << total;
  }
}

// ShortCaption keeps up to 50 characters. A longer name keeps its first 44 characters, then "..."
// and the extension without its dot. For example, 56 b's plus ".avi" becomes 44 b's plus "...avi".
TEST(ProgressTextsTest, LongCaptionsAreShortened) {
  const std::string fifty(46, 'a');
  EXPECT_EQ(ShortCaption(fifty + ".mp4"), fifty + ".mp4");  // 50 characters
  const std::string sixty = std::string(56, 'b') + ".avi";
  EXPECT_EQ(ShortCaption(sixty), std::string(44, 'b') + "...avi");
  // Characters, not bytes: 50 Cyrillic letters stay whole, and a longer name is cut between them.
  std::string letters;
  for (int i = 0; i < 46; ++i) letters += "в";
  EXPECT_EQ(ShortCaption(letters + ".mp4"), letters + ".mp4");
  // "/видео-" is 7 characters, so 7 + 46 + 4 = 57 in all. It keeps 7 + 37 = 44 characters before
  // "...mp4", which shows that characters are counted, not bytes.
  const std::string longer = "/видео-" + letters + ".mp4";
  std::string expected = "/видео-";
  for (int i = 0; i < 37; ++i) expected += "в";
  EXPECT_EQ(ShortCaption(longer), expected + "...mp4");
  // A round trip through QString keeps the text only if no multi-byte letter was cut in half.
  EXPECT_EQ(QString::fromStdString(ShortCaption(longer)).toStdString(), expected + "...mp4") << "valid UTF-8";
}

// FitPicture scales to fit the box with the proportions kept and centres the result. 640x480 fits
// the height: its width becomes 280 and x = (372 - 280) / 2 = 46. 720x200 fits the width: its
// height of about 103 comes out as 104 and y = (210 - 104) / 2 = 53. An empty picture gives an
// empty rectangle.
TEST(ProgressPicture, FitKeepsProportionsAndCentres) {
  const struct {
    QSize picture;
    QRect expected;
  } cases[] = {{{640, 480}, {46, 0, 280, 210}},
               {{372, 210}, {0, 0, 372, 210}},
               {{1920, 1080}, {0, 0, 372, 210}},
               {{720, 200}, {0, 53, 372, 104}},
               {{0, 0}, {}}};
  for (const auto& c : cases) EXPECT_EQ(FitPicture(c.picture, QSize(372, 210)), c.expected) << c.picture.width();
  QImage red(640, 480, QImage::Format_RGB32);
  red.fill(Qt::red);
  // FittedPicture draws the fitted picture on the background: x = 10 lies in the 46-pixel band,
  // and x = 186 is in the picture.
  const QImage fitted = FittedPicture(red, QSize(372, 210));
  EXPECT_EQ(fitted.pixelColor(10, 100), QColor(166, 202, 240));
  EXPECT_EQ(fitted.pixelColor(186, 100), QColor(Qt::red));
}

// Snapshots are written as full and small size, each as BMP and JPEG, as the switches in the
// settings say. Each written path is returned.
TEST(ProgressPicture, SnapshotsFollowTheSwitches) {
  const std::string folder = test::TempDir();
  TIniStore settings(folder + "/s.ini");
  QImage full(640, 480, QImage::Format_RGB32);
  full.fill(Qt::blue);
  const QImage small = FittedPicture(full, QSize(372, 210));
  // A fresh settings file: the full-size JPEG alone.
  QStringList written = SaveSnapshots(full, small, settings, folder);
  EXPECT_EQ(written, QStringList{QString::fromStdString(folder + "/Snapshot_full.jpg")});
  for (const char* key : {"snapFullSize", "snapSmallSize", "snapBmp", "snapJpg"}) settings.WriteBool(kSettingsSection, key, true);
  written = SaveSnapshots(full, small, settings, folder);
  EXPECT_EQ(written.size(), 4);
  for (const char* name : {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"})
    EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  EXPECT_EQ(QImage(QString::fromStdString(folder + "/Snapshot_small.bmp")).size(), QSize(372, 210));
  settings.WriteBool(kSettingsSection, "snapBmp", false);
  settings.WriteBool(kSettingsSection, "snapSmallSize", false);
  // The full BMP is deleted first, so its absence afterwards proves that switched-off formats are
  // not written.
  fs::remove(folder + "/Snapshot_full.bmp");
  written = SaveSnapshots(full, small, settings, folder);
  EXPECT_EQ(written, QStringList{QString::fromStdString(folder + "/Snapshot_full.jpg")});
  EXPECT_FALSE(fs::exists(folder + "/Snapshot_full.bmp"));
  // The quality setting reaches the JPEG writer.
  QImage noisy(320, 240, QImage::Format_RGB32);
  // A busy pattern, so the JPEG size depends on the quality setting; a flat colour would compress
  // almost equally at any quality.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) noisy.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
  std::vector<uintmax_t> sizes;
  for (const int quality : {10, 90}) {
    settings.WriteInteger(kSettingsSection, "jpgCmp", quality);
    SaveSnapshots(noisy, noisy, settings, folder);
    sizes.push_back(fs::file_size(folder + "/Snapshot_full.jpg"));
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

// With no current frame, a snapshot returns no paths and does not even ask for the folder.
TEST(ProgressPicture, SnapshotWithoutAFrameDoesNothing) {
  TfrmProgress window;
  int asked = 0;
  window.PreviewSource = []() -> const QImage* { return nullptr; };
  window.SnapshotFolder = [&] {
    ++asked;
    return test::TempDir();
  };
  window.Settings = [] { return TIniStore(test::TempDir() + "/s.ini"); };
  EXPECT_TRUE(window.imgbtnSnapClick().isEmpty());
  EXPECT_EQ(asked, 0);
}

}  // namespace

// The offscreen platform is chosen unless the variable is already set, so the tests need no
// display. GoogleTest takes its own flags out of argv before the application object sees them, and
// the pump lives until every test has run.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

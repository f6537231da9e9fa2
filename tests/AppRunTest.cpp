// A conversion run driven through the main window on real clips: codec threads and files at once
// from the preferences, one progress row per file converting, the run's totals, the row statuses
// at the end, the end actions once per run whatever order the files end in, the end-of-run
// notification and the lock that keeps the computer awake. The desktop and the power switch are
// recorders: nothing is launched, nothing is powered off. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QToolButton>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "ConversionRun.h"
#include "DesktopServices.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "PowerControl.h"
#include "ProgressWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kGenerous{90000};

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return test::RunQtLoopUntil(done, timeout);
}

// A 320x240 clip with a tone, made with the ffmpeg tool.
std::string MakeClip(const std::string& folder, const std::string& name, int seconds) {
  return test::MakeMediaFile("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t " +
                                 std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac",
                             folder + "/" + name);
}

// The container's duration in seconds as ffprobe reads it (-1 when it cannot).
double ProbedSeconds(const std::string& file) {
  std::string out;
  const int status = test::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &out);
  return status == 0 && !out.empty() ? std::atof(out.c_str()) : -1;
}

struct TNotice {
  QString Title;
  QString Body;
};

// Records folders and notifications; `onOpenFolder` sees the state of the run when a folder opens.
struct TRecordingDesktop : IDesktopServices {
  std::vector<QString> Folders;
  std::vector<TNotice> Notices;
  std::function<void()> OnOpenFolder;
  bool OpenFolder(const QString& folder) override {
    Folders.push_back(folder);
    if (OnOpenFolder) OnOpenFolder();
    return true;
  }
  bool OpenUrl(const QString&) override { return true; }
  bool Notify(const QString& title, const QString& body) override {
    Notices.push_back({title, body});
    return true;
  }
};

// Counts the sleep locks alive and the reasons they were asked for.
struct TRecordingPower : IPowerControl {
  struct TBlock : TSleepBlock {
    int& live;
    explicit TBlock(int& l) : live(l) { ++live; }
    ~TBlock() override { --live; }
  };
  int LiveBlocks = 0;
  int PowerOffs = 0;
  std::vector<QString> Reasons;
  bool CanPowerOff() override { return true; }
  bool PowerOff() override {
    ++PowerOffs;
    return true;
  }
  std::unique_ptr<TSleepBlock> BlockSleep(const QString& why) override {
    Reasons.push_back(why);
    return std::make_unique<TBlock>(LiveBlocks);
  }
};

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    const test::TWindowFolders folders = test::PrepareWindowFolders();
    dataDir_ = folders.Data;
    outDir_ = folders.Out;
    mediaDir_ = folders.Media;
    auto desktop = std::make_unique<TRecordingDesktop>();
    desktop_ = desktop.get();
    auto power = std::make_unique<TRecordingPower>();
    power_ = power.get();
    window_ = std::make_unique<TfrmMain>(std::move(desktop), std::move(power));
    window_->Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                              QMessageBox::StandardButtons) {
      if (Answer) return Answer(caption, text);
      messages_.push_back(text);
      return QMessageBox::Yes;
    };
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) { return toOpen_; };
  }

  void TearDown() override {
    if (window_) {
      Answer = nullptr;
      window_->close();
      window_.reset();
    }
  }

  TIniStore Settings() const { return TIniStore(dataDir_ + "/" + kSettingsFileName); }

  // True when every file became a row.
  bool Add(const std::vector<std::string>& paths) {
    toOpen_.clear();
    for (const auto& p : paths) toOpen_ << QString::fromStdString(p);
    QTest::mouseClick(window_->btnAdd, Qt::LeftButton);
    return window_->lvFIles->List().Count() == static_cast<int>(paths.size());
  }

  bool WaitIdle() {
    return RunLoopUntil([this] { return !window_->Run().Running(); });
  }

  std::string Progress(int row) const { return window_->lvFIles->List().Row(row).Progress; }

  // A window of someone else's in front, so that ours are not the active window.
  void PutAnotherWindowInFront() {
    other_ = std::make_unique<QWidget>();
    other_->resize(200, 100);
    other_->show();
    other_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other_.get()));
  }

  std::function<QMessageBox::StandardButton(const QString& caption, const QString& text)> Answer;
  std::string dataDir_, outDir_, mediaDir_;
  std::unique_ptr<TfrmMain> window_;
  std::unique_ptr<QWidget> other_;
  TRecordingDesktop* desktop_ = nullptr;
  TRecordingPower* power_ = nullptr;
  std::vector<QString> messages_;
  QStringList toOpen_;
};

TEST_F(RunTest, CodecThreadsFollowTheAllCoresPreference) {
  const std::string clip = MakeClip(mediaDir_, "clip.mp4", 1);
  ASSERT_TRUE(Add({clip}));
  const struct {
    int allCores;
    int codecThreads;
  } cases[] = {{1, 0}, {0, 1}};
  for (const auto& c : cases) {
    Settings().WriteInteger(kSettingsSection, kAllCoresKey, c.allCores);
    ASSERT_TRUE(window_->btnStartClick());
    ASSERT_EQ(window_->Converter.TasksCount(), 1);
    EXPECT_EQ(window_->Converter.Task(0).State().codecThreads, c.codecThreads) << "AllCores=" << c.allCores;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Progress(0), "Done");
  }
}

TEST_F(RunTest, TwoFilesConvertAtOnceEachInItsRowAndTheEndActionsWaitForTheWholeRun) {
  if (QThread::idealThreadCount() < 2) GTEST_SKIP() << "one processor: a run converts one file at a time";
  // The first file is the longer one: the second ends first.
  const std::string longer = MakeClip(mediaDir_, "longer.mp4", 24);
  const std::string shorter = MakeClip(mediaDir_, "shorter.mp4", 6);
  ASSERT_TRUE(Add({longer, shorter}));
  Settings().WriteInteger(kSettingsSection, kParallelFilesKey, 2);
  std::vector<std::string> rowsAtOpen;
  desktop_->OnOpenFolder = [&] { rowsAtOpen = {Progress(0), Progress(1)}; };

  ASSERT_TRUE(window_->btnStartClick());
  EXPECT_EQ(window_->Run().ParallelCount(), 2);
  // The two files share the cores between their codecs.
  EXPECT_EQ(window_->Converter.Task(0).State().codecThreads,
            CodecThreadsPerFile(true, 2, QThread::idealThreadCount()));
  TfrmProgress* progress = window_->Run().ProgressWindow();
  progress->ckShutDown->setChecked(true);
  // Both files report progress before either ends: two rows, two worker threads.
  ASSERT_TRUE(RunLoopUntil(
      [&] { return progress->FileRowCount() == 2 || Progress(1) == "Done" || !window_->Run().Running(); }));
  ASSERT_EQ(progress->FileRowCount(), 2) << "row texts: " << Progress(0) << ", " << Progress(1);
  // Each file's progress lands in its own list row.
  EXPECT_TRUE(Progress(0).ends_with("%")) << Progress(0);
  EXPECT_TRUE(Progress(1).ends_with("%") || Progress(1) == "Done") << Progress(1);
  EXPECT_TRUE(window_->Converter.Task(0).HasThread());
  EXPECT_TRUE(window_->Converter.Task(1).HasThread());
  EXPECT_EQ(progress->FileRowName(0)->toolTip().toStdString(), longer);
  EXPECT_EQ(progress->FileRowName(1)->toolTip().toStdString(), shorter);
  // The single-file texts follow the first file, whichever reported last.
  EXPECT_EQ(progress->lblProgress->text(), "[1/2]");
  ASSERT_TRUE(RunLoopUntil([&] { return progress->FileRowBar(1) == nullptr || progress->FileRowBar(1)->value() > 0; }));
  ASSERT_TRUE(RunLoopUntil([&] { return !progress->lblElapsed->text().isEmpty(); }));
  EXPECT_EQ(power_->LiveBlocks, 1);

  // The picture of the window with both files converting (time left shows after a few seconds).
  RunLoopUntil([&] { return !progress->lblLeft->text().isEmpty() || progress->FileRowCount() < 2; },
               std::chrono::milliseconds(15000));
  if (progress->FileRowCount() == 2) {
    window_->Run().Pause();
    ASSERT_TRUE(progress->grab().save(QString::fromStdString(test::ScreenshotFolder() + "/progress-parallel.png")));
    window_->Run().Resume();
  }

  // The shorter file ends first; the run goes on, nothing is opened or powered off yet.
  ASSERT_TRUE(RunLoopUntil([&] { return Progress(1) == "Done" || !window_->Run().Running(); }));
  if (window_->Run().Running()) {
    EXPECT_TRUE(desktop_->Folders.empty());
    EXPECT_EQ(power_->PowerOffs, 0);
    EXPECT_LE(progress->FileRowCount(), 1);
    EXPECT_GT(progress->progbarTotal->value(), 0);
  }
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(0), "Done");
  EXPECT_EQ(Progress(1), "Done");
  // Once, after both files ended.
  ASSERT_EQ(desktop_->Folders.size(), 1u);
  EXPECT_EQ(rowsAtOpen, (std::vector<std::string>{"Done", "Done"}));
  EXPECT_EQ(power_->PowerOffs, 1);
  EXPECT_EQ(progress->progbarTotal->value(), 100);
  EXPECT_EQ(power_->LiveBlocks, 0);
  EXPECT_EQ(power_->Reasons, (std::vector<QString>{"Converting files"}));
  EXPECT_NEAR(ProbedSeconds(outDir_ + "/longer_(new).mp4"), 24.0, 0.5);
  EXPECT_NEAR(ProbedSeconds(outDir_ + "/shorter_(new).mp4"), 6.0, 0.5);
  EXPECT_EQ(window_->Run().Estimate().Percent(), 100);
}

TEST_F(RunTest, EveryRowEndsDoneFailedOrStoppedAndTheNotificationCountsThem) {
  const std::string spoilt = MakeClip(mediaDir_, "spoilt.mp4", 1);
  const std::string quick = MakeClip(mediaDir_, "quick.mp4", 1);
  const std::string slow = MakeClip(mediaDir_, "slow.mp4", 60);
  ASSERT_TRUE(Add({spoilt, quick, slow}));
  // The first file turns to garbage after it was added: its job fails, the others go on.
  {
    std::ofstream out(spoilt, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 20000; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  PutAnotherWindowInFront();
  ASSERT_TRUE(window_->btnStartClick());
  // The run started without waiting for anything: put the other window in front again.
  other_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other_.get()));
  // The quick file is done, the slow one is converting: the user stops.
  ASSERT_TRUE(RunLoopUntil([&] { return Progress(1) == "Done" && Progress(2).ends_with("%"); }));
  window_->Run().Stop();
  EXPECT_EQ(power_->LiveBlocks, 0) << "the stop lets the computer sleep at once";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(0), "Failed");
  EXPECT_FALSE(window_->lvFIles->List().Row(0).ToolTip.empty());
  EXPECT_EQ(Progress(1), "Done");
  EXPECT_EQ(Progress(2), "Stopped");
  ASSERT_EQ(desktop_->Notices.size(), 1u);
  EXPECT_EQ(desktop_->Notices[0].Title, "Tarvex Converter");
  EXPECT_EQ(desktop_->Notices[0].Body, "1 file converted, 1 failed, 1 stopped");
  // A stopped run opens nothing.
  EXPECT_TRUE(desktop_->Folders.empty());
  EXPECT_EQ(power_->LiveBlocks, 0);
}

// Stop part-way through a long file: its partial output goes unless the preference keeps partly
// converted files (a settings file without the key removes it), and the end-of-run summary names
// the file and says which happened.
class RunStopTest : public RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RunStopTest, AStoppedFileIsRemovedUnlessThePreferenceKeepsIt) {
  const bool keep = GetParam();
  const std::string clip = MakeClip(mediaDir_, "long.mp4", 60);
  ASSERT_TRUE(Add({clip}));
  if (keep)
    ASSERT_TRUE(Settings().WriteInteger(kSettingsSection, kKeepPartialFilesKey, 1));
  else
    ASSERT_FALSE(Settings().ValueExists(kSettingsSection, kKeepPartialFilesKey));
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(RunLoopUntil([&] { return Progress(0).ends_with("%") || !window_->Run().Running(); }));
  ASSERT_TRUE(window_->Run().Running()) << "the file was converted before the stop: " << Progress(0);
  window_->Run().Stop();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(0), "Stopped");

  const std::string output = outDir_ + "/long_(new).mp4";
  EXPECT_EQ(fs::exists(output), keep);
  if (keep) {
    // What was converted before the stop, readable as a file of its own.
    const double seconds = ProbedSeconds(output);
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 59.0);
  }
  const std::string outcome = std::string(keep ? "partial output kept: " : "partial output removed: ") + output;
  ASSERT_EQ(window_->Run().StoppedFiles().size(), 1u);
  EXPECT_EQ(window_->Run().StoppedFiles()[0], std::make_pair(clip, outcome));
  // The summary box names the stopped file and what became of its output.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].toStdString(), "These files were stopped before they were converted:\n" + clip + ": " + outcome);
  // What the user sees: the row's status, and the summary as the warning box shows it.
  const std::string shots = test::ScreenshotFolder() + (keep ? "/run-stopped-kept" : "/run-stopped-removed");
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(shots + "-window.png")));
  QMessageBox box(QMessageBox::Warning, "Warning", messages_[0], QMessageBox::Ok);
  box.show();
  ASSERT_TRUE(box.grab().save(QString::fromStdString(shots + "-summary.png")));
  // Nothing else appeared in the output folder.
  int files = 0;
  for (const auto& item : fs::directory_iterator(outDir_)) files += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, keep ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(KeepPartialFiles, RunStopTest, ::testing::Values(false, true));

TEST_F(RunTest, NoNotificationWhileTheProgressWindowIsInFront) {
  const std::string clip = MakeClip(mediaDir_, "clip.mp4", 1);
  ASSERT_TRUE(Add({clip}));
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_->Run().ProgressWindow()));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Progress(0), "Done");
  EXPECT_TRUE(desktop_->Notices.empty());

  // The same run with another window in front is notified.
  PutAnotherWindowInFront();
  ASSERT_TRUE(window_->btnStartClick());
  other_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other_.get()));
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(desktop_->Notices.size(), 1u);
  EXPECT_EQ(desktop_->Notices[0].Body, "1 file converted");
}

TEST_F(RunTest, TheSleepLockIsHeldWhileARunGoesOnAndReleasedHoweverItEnds) {
  const std::string clip = MakeClip(mediaDir_, "clip.mp4", 30);
  ASSERT_TRUE(Add({clip}));

  // Closed by the main window (Detach) while converting.
  ASSERT_TRUE(window_->btnStartClick());
  EXPECT_EQ(power_->LiveBlocks, 1);
  EXPECT_TRUE(window_->Run().KeepsAwake());
  window_->Run().Detach();
  EXPECT_EQ(power_->LiveBlocks, 0);
  EXPECT_FALSE(window_->Run().KeepsAwake());
  EXPECT_EQ(power_->Reasons.size(), 1u);
}

TEST_F(RunTest, TheSleepLockGoesWhenSettingUpTheJobsThrows) {
  const std::string clip = MakeClip(mediaDir_, "clip.mp4", 1);
  ASSERT_TRUE(Add({clip}));
  // A picture size without "x" makes the job ask the user; the answer throws.
  ASSERT_TRUE(Settings().WriteString("formatInfo1", "paraVideoSize", "bogus"));
  Answer = [](const QString&, const QString&) -> QMessageBox::StandardButton {
    throw std::runtime_error("no answer");
  };
  EXPECT_THROW(window_->btnStartClick(), std::runtime_error);
  EXPECT_EQ(power_->Reasons.size(), 1u);
  EXPECT_EQ(power_->LiveBlocks, 0);
  EXPECT_FALSE(window_->Run().Running());
  EXPECT_EQ(window_->Converter.TasksCount(), 0);
}

TEST_F(RunTest, TheSleepLockGoesWhenNoJobCanBeSetUp) {
  const std::string clip = MakeClip(mediaDir_, "gone.mp4", 1);
  ASSERT_TRUE(Add({clip}));
  fs::remove(clip);
  EXPECT_FALSE(window_->btnStartClick());
  EXPECT_EQ(power_->Reasons.size(), 1u);
  EXPECT_EQ(power_->LiveBlocks, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

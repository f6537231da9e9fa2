// The main window's job lists: "Save Job List..." writes every row with its edits and tick,
// "Open Job List..." brings them back as rows, a malformed file leaves the list alone and names
// the line, a missing source is skipped and named. Dialogs and message boxes are recorders.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "DesktopServices.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobListFile.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using test::TNoDesktop;
using test::TNoPower;

// Each test gets a fresh window over an empty settings folder whose output folder is a new temp
// folder. The file dialogs hand back toOpen_, saveAs_ and openFrom_, and every message box is
// recorded in messages_ and answered Yes, so a test sets those fields before it triggers Add or a
// menu entry.
class JobListWindowTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so every test shares the same three clips under media_. A
  // failed ffmpeg run returns at once and leaves the later clips unmade.
  static void SetUpTestSuite() {
    media_ = test::TempDir();
    // Two seconds and three seconds, so the length columns tell the rows apart.
    for (const auto& [name, seconds] : std::vector<std::pair<std::string, int>>{
             {"two.mp4", 2}, {"with spaces 'and' \"quotes\".mp4", 3}, {"three.mp4", 3}}) {
      // The name goes through ShellQuoted inside single quotes, so the name with spaces, single
      // and double quotes reaches ffmpeg as one argument.
      const std::string command =
          "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -t " + std::to_string(seconds) +
          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + ShellQuoted(media_ + "/" + name) + "'";
      ASSERT_EQ(test::RunCommand(command), 0) << command;
    }
  }

  // The text with every ' closed, escaped and opened again, for use inside '...'.
  static std::string ShellQuoted(const std::string& text) {
    // Worked example: a'b becomes a'\''b, which inside '...' ends the quote, adds an escaped quote
    // and opens the quote again.
    std::string out;
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    // The data folder and its settings file with the output folder are in place before the window
    // is built, so the window starts from them and not from the account's own settings.
    dataDir_ = test::TempDir();
    const std::string outDir = test::TempDir();
    ::setenv("TARVEX_DATA_DIR", dataDir_.c_str(), 1);
    TIniStore(dataDir_ + "/" + kSettingsFileName).WriteString(kSettingsSection, kOutputDirKey, outDir);
    window_ = std::make_unique<TfrmMain>(std::make_unique<TNoDesktop>(), std::make_unique<TNoPower>());
    window_->Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back(caption + ": " + text);
      return QMessageBox::Yes;
    };
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) { return toOpen_; };
    // These are read each time the entry fires, so a test can change saveAs_ or openFrom_ between
    // triggers.
    window_->ChooseJobListToSave = [this](QWidget*) { return QString::fromStdString(saveAs_); };
    window_->ChooseJobListToOpen = [this](QWidget*) { return QString::fromStdString(openFrom_); };
    // Opening a list over rows asks first: these tests replace the rows.
    window_->AskReplaceList = [](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                 QMessageBox::StandardButtons) { return QMessageBox::Yes; };
  }

  void TearDown() override {
    // Because the recorder answers Yes to every box, a close that asks first still goes ahead.
    if (window_) {
      window_->close();
      window_.reset();
    }
  }

  static std::string Media(const std::string& name) { return media_ + "/" + name; }

  void Add(const std::vector<std::string>& paths) {
    toOpen_.clear();
    for (const auto& p : paths) toOpen_ << QString::fromStdString(p);
    window_->btnAddClick();
  }

  QAction* FileEntry(const QString& text) {
    // Emitting aboutToShow first, as a real opening of the menu would, lets the entries' enabled
    // states be read for the window as it is now. The match drops '&' on both sides, so a mnemonic
    // in the caption doesn't matter.
    emit window_->suiPopupMenuFile->aboutToShow();
    for (QAction* action : window_->suiPopupMenuFile->actions())
      if (QString(action->text()).remove('&') == QString(text).remove('&')) return action;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
  }

  // The rows as a job list's text: every field the file keeps, in one comparable string.
  std::string RowsText() {
    // Two row sets with the same sources, edits and ticks give equal strings, so one comparison
    // covers every field the file keeps.
    const TFileList& list = window_->lvFIles->List();
    std::vector<TJobListEntry> entries(static_cast<size_t>(list.Count()));
    for (int row = 0; row < list.Count(); ++row) {
      entries[static_cast<size_t>(row)].Record.SourceFile = list.Record(row).SourceFile;
      CopyJobEdits(list.Record(row), entries[static_cast<size_t>(row)].Record);
      entries[static_cast<size_t>(row)].Checked = list.Checked(row);
    }
    return JobListText(entries);
  }

  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    const TFileList& list = window_->lvFIles->List();
    // Source paths in row order, which shows both which rows exist and their order.
    for (int row = 0; row < list.Count(); ++row) captions.push_back(list.Record(row).SourceFile);
    return captions;
  }

  static std::string media_;
  std::string dataDir_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<QString> messages_;
  QStringList toOpen_;
  std::string saveAs_, openFrom_;
};

std::string JobListWindowTest::media_;

TEST_F(JobListWindowTest, SavedListOpensAgainWithTheSameRecordsAndTicks) {
  // Row 0 is unticked and row 2 gets every kind of edit, including text and picture marks whose
  // strings hold newlines, =, ; and quotes.
  Add({Media("two.mp4"), Media("with spaces 'and' \"quotes\".mp4"), Media("three.mp4")});
  TFileList& list = window_->lvFIles->List();
  ASSERT_EQ(list.Count(), 3);
  window_->lvFIles->SetChecked(0, false);
  TlvFilesRecord& edited = list.Record(2);
  edited.TrimStart = 500000;
  edited.TrimLength = 2000000;
  edited.CropTop = 10, edited.CropLeft = 20, edited.CropBottom = 30, edited.CropRight = 40;
  edited.EditUp = 10, edited.EditLeft = 20, edited.EditDown = 30, edited.EditRight = 40;
  edited.Brightness = 280, edited.Contrast = 12, edited.Saturation = 0, edited.Exposure = 7;
  edited.ProcessText = true;
  auto text = std::make_unique<TWmRec>();
  text->Text = "  two\nlines = ; \"quoted\" back\\slash Grüße  ";
  text->Font->Name = "DejaVu Sans";
  text->Font->Bold = true;
  text->Font->Color = 0xFF8000;
  text->TextLeft = -5, text->TextTop = 7, text->TextWidth = 100, text->TextHeight = 30, text->TextOpacity = 128;
  text->StartSec = 1, text->EndSec = 2;
  auto picture = std::make_unique<TWmRec>();
  picture->Kind = TWmRec::wkImage;
  picture->ImageFile = media_ + "/logo ; = \"x\".bmp";
  picture->ImageLeft = 3, picture->ImageTop = 4, picture->ImageOpacity = 200, picture->EndSec = 60;
  edited.WaterMarks.push_back(std::move(text));
  edited.WaterMarks.push_back(std::move(picture));
  window_->lvFIles->UpdateRow(2);
  const std::string before = RowsText();
  // Kept from before the save, so after the clear and the reopen they show that reopened rows get
  // the same destinations that Add gave them.
  const std::vector<std::string> destinations = {list.Record(0).DestFile, list.Record(1).DestFile,
                                                 list.Record(2).DestFile};

  // Saved without an extension: the dialog's kind of file is added.
  saveAs_ = test::TempDir() + "/my jobs";
  FileEntry("Save Job List...")->trigger();
  ASSERT_TRUE(fs::exists(saveAs_ + ".tvjobs"));
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();

  // After the clear, any row that is there later can only come from the file.
  window_->btnClearClick();
  ASSERT_EQ(list.Count(), 0);
  openFrom_ = saveAs_ + ".tvjobs";
  FileEntry("Open Job List...")->trigger();
  EXPECT_TRUE(messages_.empty()) << messages_.front().toStdString();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(RowsText(), before);
  EXPECT_FALSE(list.Checked(0));
  EXPECT_TRUE(list.Checked(1));
  EXPECT_TRUE(list.Checked(2));
  ASSERT_EQ(list.Record(2).WaterMarks.size(), 2u);
  EXPECT_EQ(list.Record(2).WaterMarks[0]->Text, "  two\nlines = ; \"quoted\" back\\slash Grüße  ");
  // The rows were added the way Add adds files: probed length, destination for the format.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(list.Record(row).DestFile, destinations[static_cast<size_t>(row)]);
  // Full lengths are 2 s for two.mp4 and 3 s for the quoted clip. Row 1 is untrimmed, so its
  // trimmed length is also 3, while row 2's trim length of 2000000 shows as 2.
  EXPECT_EQ(list.CellText(0, TFileList::colLength), "2");
  EXPECT_EQ(list.CellText(1, TFileList::colLength), "3");
  EXPECT_EQ(list.CellText(1, TFileList::colTrimmedLength), "3");
  EXPECT_EQ(list.CellText(2, TFileList::colTrimmedLength), "2");  // the stored trim
  EXPECT_EQ(window_->lvFIles->model()->columnCount(), TFileList::colCount);
  EXPECT_TRUE(window_->btnStart->isEnabled());
}

// The file is valid up to its third line, so the test needs the whole file rejected and not just
// the rows after the bad line.
TEST_F(JobListWindowTest, MalformedFileLeavesTheListAsItWasAndNamesTheLine) {
  Add({Media("two.mp4"), Media("three.mp4")});
  window_->lvFIles->SetChecked(1, false);
  const std::string before = RowsText();
  openFrom_ = test::TempDir() + "/bad.tvjobs";
  std::ofstream(openFrom_) << "[job1]\nSourceFile=" << Media("two.mp4") << "\nTrimStart=soon\n";
  FileEntry("Open Job List...")->trigger();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].contains("line 3")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("TrimStart")) << messages_[0].toStdString();
  EXPECT_EQ(RowsText(), before);
  EXPECT_EQ(Captions(), (std::vector<std::string>{Media("two.mp4"), Media("three.mp4")}));
}

// Four entries, two of them missing, with the present ones at positions 1 and 3, so skipping must
// keep the order and move each entry's edits and tick with it.
TEST_F(JobListWindowTest, MissingSourcesAreSkippedAndNamedInOneMessage) {
  Add({Media("two.mp4")});
  std::vector<TJobListEntry> entries(4);
  entries[0].Record.SourceFile = Media("gone.mp4");
  entries[1].Record.SourceFile = Media("three.mp4");
  entries[1].Record.Saturation = 0;
  entries[2].Record.SourceFile = Media("also gone.mp4");
  entries[3].Record.SourceFile = Media("with spaces 'and' \"quotes\".mp4");
  entries[3].Checked = false;
  openFrom_ = test::TempDir() + "/partly.tvjobs";
  std::string error;
  ASSERT_TRUE(SaveJobList(openFrom_, entries, error)) << error;
  FileEntry("Open Job List...")->trigger();
  // The list was replaced: the row added before is gone.
  EXPECT_EQ(Captions(), (std::vector<std::string>{Media("three.mp4"), Media("with spaces 'and' \"quotes\".mp4")}));
  // Entry 1 is now row 0 because entry 0 was skipped. A Saturation of 0 must survive the round
  // trip.
  EXPECT_EQ(window_->lvFIles->List().Record(0).Saturation, 0);
  // Entry 3's cleared tick lands on row 1.
  EXPECT_FALSE(window_->lvFIles->List().Checked(1));
  ASSERT_EQ(messages_.size(), 1u);
  const QStringList lines = messages_[0].split('\n');
  // The missing files are listed one per line in a single message, named by file name.
  EXPECT_TRUE(lines.contains("gone.mp4: the file does not exist")) << messages_[0].toStdString();
  EXPECT_TRUE(lines.contains("also gone.mp4: the file does not exist")) << messages_[0].toStdString();
}

// Save is offered only with rows, and neither entry is offered while a run is going. Each
// FileEntry call emits aboutToShow again, so the states are read at that moment.
TEST_F(JobListWindowTest, SaveNeedsRowsAndNeitherIsOfferedWhileARunGoesOn) {
  EXPECT_TRUE(FileEntry("Open Job List...")->isEnabled());
  EXPECT_FALSE(FileEntry("Save Job List...")->isEnabled());
  Add({Media("two.mp4")});
  EXPECT_TRUE(FileEntry("Save Job List...")->isEnabled());
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(window_->Run().Running());
  EXPECT_FALSE(FileEntry("Open Job List...")->isEnabled());
  EXPECT_FALSE(FileEntry("Save Job List...")->isEnabled());
  // Waits up to 60 s for the conversion of the one clip to finish before checking that Open is
  // offered again.
  ASSERT_TRUE(test::RunQtLoopUntil([this] { return !window_->Run().Running(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(FileEntry("Open Job List...")->isEnabled());
}

}  // namespace

int main(int argc, char** argv) {
  // Without a platform chosen, the offscreen one is used, so the tests need no display. The 0
  // keeps any value set later in between.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // Built after InitGoogleTest, which has already taken its own flags out of argc and argv.
  TApplication app(argc, argv);
  // The run's events reach the window through the main-thread queue this pump serves.
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

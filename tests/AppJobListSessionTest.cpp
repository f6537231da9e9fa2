// Job lists across accounts and sessions: a list saved by the window converts in tarvex-batch on
// another account with the format, parameters and folder it was saved with (a list without them
// with the reading account's); opening a list over rows asks Replace / Add to the list / Cancel;
// the list of a window that is killed is offered back at the next start with every edit.
// Outputs are checked with ffprobe; the killed window is this program run again in a child role.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "Catalogue.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobListFile.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "QtTestSupport.h"
#include "SessionAutosave.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using test::TNoDesktop;
using test::TNoPower;

// The role of the program run as the window that gets killed.
constexpr const char* kChildListVariable = "TARVEX_TEST_SESSION_LIST";

std::string g_program;  // this program's own path

class JobListSessionTest : public ::testing::Test {
 protected:
  static bool IsChild() { return std::getenv(kChildListVariable) != nullptr; }

  static void SetUpTestSuite() {
    if (IsChild()) return;
    media_ = test::TempDir();
    const std::string clip = media_ + "/clip.mp4";
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -ac 2 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-shortest '" + clip + "'";
    ASSERT_EQ(test::RunCommand(command), 0) << command;
    for (int i = 1; i <= 9; ++i) fs::copy_file(clip, Media(i), fs::copy_options::overwrite_existing);
  }

  static std::string Media(int i) { return media_ + "/clip " + std::to_string(i) + ".mp4"; }

  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    if (IsChild()) return;  // the folders of the test that runs it
    dataDir_ = test::TempDir();
    outDir_ = test::TempDir();
    sessionHome_ = test::TempDir();
    ::setenv("TARVEX_DATA_DIR", dataDir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", sessionHome_.c_str(), 1);
    TIniStore(dataDir_ + "/" + kSettingsFileName).WriteString(kSettingsSection, kOutputDirKey, outDir_);
  }

  void TearDown() override { CloseWindow(); }

  void NewWindow() {
    window_ = std::make_unique<TfrmMain>(std::make_unique<TNoDesktop>(), std::make_unique<TNoPower>());
    window_->Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back(caption + ": " + text);
      return messageAnswer_;
    };
    window_->AskReplaceList = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                     QMessageBox::StandardButtons buttons) {
      questions_.push_back(text);
      EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      return replaceAnswer_;
    };
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) { return toOpen_; };
  }

  // A normal exit, as the window's Exit with Yes to "Do you really want to exit?".
  void CloseWindow() {
    if (!window_) return;
    const auto answer = messageAnswer_;
    messageAnswer_ = QMessageBox::Yes;
    window_->close();
    messageAnswer_ = answer;
    window_.reset();
  }

  void Add(const std::vector<std::string>& paths) {
    toOpen_.clear();
    for (const auto& p : paths) toOpen_ << QString::fromStdString(p);
    window_->btnAddClick();
  }

  std::string RowsText() { return JobListText(window_->lvFIles->List().JobEntries()); }

  std::vector<std::string> Sources() {
    std::vector<std::string> sources;
    const TFileList& list = window_->lvFIles->List();
    for (int row = 0; row < list.Count(); ++row) sources.push_back(list.Record(row).SourceFile);
    return sources;
  }

  // Nine jobs: ticks, trims, crops, effects and a mark of each kind spread over them.
  static std::vector<TJobListEntry> NineEditedJobs() {
    std::vector<TJobListEntry> jobs(9);
    for (int i = 0; i < 9; ++i) {
      TJobListEntry& job = jobs[static_cast<size_t>(i)];
      job.Record.SourceFile = Media(i + 1);
      job.Checked = i % 3 != 1;
      job.Record.TrimStart = 100000 * i;
      job.Record.TrimLength = i % 2 == 0 ? 0 : 1000000;
    }
    jobs[2].Record.CropTop = 10, jobs[2].Record.CropLeft = 20, jobs[2].Record.CropBottom = 30, jobs[2].Record.CropRight = 40;
    jobs[4].Record.Brightness = 280, jobs[4].Record.Contrast = 12, jobs[4].Record.Saturation = 0;
    jobs[4].Record.Exposure = 7, jobs[4].Record.ProcessText = true;
    auto text = std::make_unique<TWmRec>();
    text->Text = "Tarvex = ; \"marked\"";
    text->Font->Bold = true;
    text->Font->Color = 0x00FF80;
    text->TextLeft = 12, text->TextWidth = 90, text->TextHeight = 20, text->EndSec = 2;
    auto picture = std::make_unique<TWmRec>();
    picture->Kind = TWmRec::wkImage;
    picture->ImageFile = media_ + "/logo.png";
    picture->ImageOpacity = 100, picture->EndSec = 1;
    jobs[7].Record.WaterMarks.push_back(std::move(text));
    jobs[7].Record.WaterMarks.push_back(std::move(picture));
    return jobs;
  }

  static std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
    std::string out;
    test::RunCommand("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entries +
                         " -of csv=p=0 '" + file + "'",
                     &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // tarvex-batch --job-list on a fresh account: its own home and settings folder, nothing else.
  test::TCommandRun BatchOnFreshAccount(const std::string& list, std::string& home) {
    home = test::TempDir();
    const std::string tool = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    return test::RunCommandCapturingStderr("env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + home +
                                           "' TARVEX_DATA_DIR='" + home + "/settings' '" + tool + "' --job-list '" +
                                           list + "'");
  }

  static std::vector<std::string> OutputsOf(const std::string& stdoutText) {
    std::vector<std::string> outputs;
    size_t at = 0;
    while ((at = stdoutText.find("output: ", at)) != std::string::npos) {
      const size_t end = stdoutText.find('\n', at);
      outputs.push_back(stdoutText.substr(at + 8, end - at - 8));
      at = end;
    }
    return outputs;
  }

  static std::string media_;
  std::string dataDir_, outDir_, sessionHome_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<QString> messages_, questions_;
  QMessageBox::StandardButton messageAnswer_ = QMessageBox::Yes;
  QMessageBox::StandardButton replaceAnswer_ = QMessageBox::Yes;
  QStringList toOpen_;
};

std::string JobListSessionTest::media_;

TEST_F(JobListSessionTest, SavedListConvertsWithItsFormatParametersAndFolderOnAnotherAccount) {
  NewWindow();
  // This account converts to MPEG-4 Video at 352x288 with mono sound at 22050 Hz: neither that
  // format's defaults (640x480, stereo, 44100) nor those of a fresh account's format.
  TIniStore settings = window_->Global().Settings();
  ASSERT_TRUE(WriteCurrentFormat(settings, 602, FormatDisplayName(602)));
  ASSERT_TRUE(settings.WriteString(FormatSection(602), "paraVideoSize", "352x288"));
  ASSERT_TRUE(settings.WriteString(FormatSection(602), "paraSampleRate", "22050"));
  ASSERT_TRUE(settings.WriteString(FormatSection(602), "paraChannel", "1"));
  Add({Media(1)});
  ASSERT_EQ(window_->lvFIles->List().Count(), 1);
  const std::string list = test::TempDir() + "/jobs.tvjobs";
  ASSERT_TRUE(window_->SaveJobList(QString::fromStdString(list)));
  CloseWindow();

  std::string home;
  const auto run = BatchOnFreshAccount(list, home);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto outputs = OutputsOf(run.out);
  ASSERT_EQ(outputs.size(), 1u) << run.out;
  EXPECT_EQ(fs::path(outputs[0]).parent_path(), fs::path(outDir_)) << outputs[0];
  EXPECT_EQ(Probe(outputs[0], "v:0", "width,height"), "352,288");
  EXPECT_EQ(Probe(outputs[0], "a:0", "sample_rate,channels"), "22050,1");

  // The same rows without what the window keeps now convert as the fresh account says: its
  // default format (H.264 in MP4 at the source's size, stereo 44100) into its own folder.
  std::vector<TJobListEntry> entries;
  std::string error;
  ASSERT_TRUE(LoadJobList(list, entries, error)) << error;
  ASSERT_TRUE(SaveJobList(list, entries, error)) << error;
  std::string text;
  ASSERT_TRUE(ReadWholeFile(list, text, error)) << error;
  ASSERT_EQ(text.find("[output]"), std::string::npos);
  std::string freshHome;
  const auto plain = BatchOnFreshAccount(list, freshHome);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const auto plainOutputs = OutputsOf(plain.out);
  ASSERT_EQ(plainOutputs.size(), 1u) << plain.out;
  EXPECT_EQ(plainOutputs[0].rfind(freshHome + "/", 0), 0u) << plainOutputs[0];
  EXPECT_EQ(Probe(plainOutputs[0], "v:0", "width,height"), Probe(Media(1), "v:0", "width,height"));
  EXPECT_NE(Probe(plainOutputs[0], "v:0", "width,height"), "352,288");
  EXPECT_EQ(Probe(plainOutputs[0], "a:0", "sample_rate,channels"), "44100,2");
}

// Opening a list over rows: Replace takes the list's rows, Add puts them after the rows there are
// (a source already there keeps its row), Cancel changes nothing. An empty list asks nothing.
TEST_F(JobListSessionTest, OpeningOverRowsAsksReplaceAddOrCancel) {
  struct TCase {
    QMessageBox::StandardButton Answer;
    std::vector<int> Rows;  // media numbers of the rows after opening
    int ContrastOfClip2;    // the list gives clip 2 contrast 30, the window's row has 5
    bool Opened;
  };
  const std::vector<TCase> cases = {
      {QMessageBox::Yes, {2, 3}, 30, true},
      {QMessageBox::No, {1, 2, 3}, 5, true},
      {QMessageBox::Cancel, {1, 2}, 5, false},
  };
  std::vector<TJobListEntry> jobs(2);
  jobs[0].Record.SourceFile = Media(2);
  jobs[0].Record.Contrast = 30;
  jobs[1].Record.SourceFile = Media(3);
  jobs[1].Checked = false;
  const std::string list = test::TempDir() + "/two.tvjobs";
  std::string error;
  ASSERT_TRUE(SaveJobList(list, jobs, error)) << error;

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    NewWindow();
    questions_.clear();
    messages_.clear();
    Add({Media(1), Media(2)});
    window_->lvFIles->List().Record(1).Contrast = 5;
    replaceAnswer_ = c.Answer;
    EXPECT_EQ(window_->OpenJobList(QString::fromStdString(list)), c.Opened);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_TRUE(questions_[0].contains("The list has 2 files")) << questions_[0].toStdString();
    EXPECT_TRUE(questions_[0].contains("two.tvjobs")) << questions_[0].toStdString();
    std::vector<std::string> expected;
    for (int media : c.Rows) expected.push_back(Media(media));
    EXPECT_EQ(Sources(), expected);
    const TFileList& rows = window_->lvFIles->List();
    for (int row = 0; row < rows.Count(); ++row) {
      if (rows.Record(row).SourceFile == Media(2)) {
        EXPECT_EQ(rows.Record(row).Contrast, c.ContrastOfClip2);
      }
      if (rows.Record(row).SourceFile == Media(3)) {
        EXPECT_FALSE(rows.Checked(row));
      }
    }
    // Adding names the source that was already there.
    EXPECT_EQ(messages_.size(), c.Answer == QMessageBox::No ? 1u : 0u);
    if (c.Answer == QMessageBox::No && !messages_.empty()) {
      EXPECT_TRUE(messages_[0].contains("already on the list")) << messages_[0].toStdString();
    }
    CloseWindow();
  }

  // An empty list just opens.
  NewWindow();
  questions_.clear();
  EXPECT_TRUE(window_->OpenJobList(QString::fromStdString(list)));
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Sources(), (std::vector<std::string>{Media(2), Media(3)}));
}

// The list is on disk while the window runs, debounced, and gone after a normal exit.
TEST_F(JobListSessionTest, SessionFileFollowsTheListAndANormalExitRemovesIt) {
  NewWindow();
  window_->StartSession(TSessionAutosave::DefaultFolder());
  const std::string file = sessionHome_ + "/tarvex-converter/session.tvjobs";
  ASSERT_EQ(window_->Session()->FileName(), file);
  EXPECT_FALSE(fs::exists(file));  // nothing on the list, nothing to keep
  EXPECT_TRUE(messages_.empty());
  Add({Media(1), Media(2)});
  const int saves = window_->Session()->SaveCount();
  window_->lvFIles->SetChecked(0, false);
  window_->lvFIles->List().Record(1).CropTop = 8;
  window_->lvFIles->UpdateRow(1);
  // Several changes in a row give one write once the delay has passed.
  EXPECT_TRUE(window_->Session()->Pending());
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return !window_->Session()->Pending(); }, std::chrono::seconds(5)));
  EXPECT_EQ(window_->Session()->SaveCount(), saves + 1);
  std::string text, error;
  ASSERT_TRUE(ReadWholeFile(file, text, error)) << error;
  EXPECT_EQ(text, RowsText());
  // A run's progress texts change the rows on show but not the list: nothing is written again.
  const int afterEdits = window_->Session()->SaveCount();
  window_->lvFIles->SetProgressText(0, "42%");
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return !window_->Session()->Pending(); }, std::chrono::seconds(5)));
  EXPECT_EQ(window_->Session()->SaveCount(), afterEdits);
  window_->btnClearClick();
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return !fs::exists(file); }, std::chrono::seconds(5)));
  Add({Media(3)});
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return fs::exists(file); }, std::chrono::seconds(5)));
  CloseWindow();
  EXPECT_FALSE(fs::exists(file));
  // The next start has nothing to offer back.
  NewWindow();
  messages_.clear();
  window_->StartSession(TSessionAutosave::DefaultFolder());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(window_->lvFIles->List().Count(), 0);
}

// This program again, as a window that opens the list named in kChildListVariable, keeps its
// session and waits to be killed. Skipped when run by itself.
TEST_F(JobListSessionTest, ChildWindowKeptUntilKilled) {
  const char* list = std::getenv(kChildListVariable);
  if (!IsChild()) GTEST_SKIP() << "the window a session test kills";
  NewWindow();
  window_->StartSession(TSessionAutosave::DefaultFolder());
  ASSERT_TRUE(window_->OpenJobList(QString::fromLocal8Bit(list)));
  test::RunQtLoopUntil([] { return false; }, std::chrono::minutes(2));
  window_.reset();  // not closed: a normal exit would remove the session
}

TEST_F(JobListSessionTest, AKilledWindowsListIsOfferedBackWithEveryEdit) {
  const std::vector<TJobListEntry> jobs = NineEditedJobs();
  const std::string list = test::TempDir() + "/nine.tvjobs";
  std::string error;
  ASSERT_TRUE(SaveJobList(list, jobs, error)) << error;
  const std::string expected = JobListText(jobs);
  const std::string file = sessionHome_ + "/tarvex-converter/session.tvjobs";

  for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(answer);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildListVariable, QString::fromStdString(list));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromStdString(g_program),
                {"--gtest_filter=JobListSessionTest.ChildWindowKeptUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The child's list reaches the disk with all nine rows and their edits.
    const bool saved = test::RunQtLoopUntil(
        [&] {
          std::string text, readError;
          return ReadWholeFile(file, text, readError) && text == expected;
        },
        std::chrono::seconds(60));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_TRUE(saved) << "the killed window never saved its list";
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(fs::exists(file));

    NewWindow();
    messages_.clear();
    messageAnswer_ = answer;
    if (answer == QMessageBox::Yes) {
      // The question as the real box shows it, for a look.
      window_->Message = [this](QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                const QString& text, QMessageBox::StandardButtons buttons) {
        messages_.push_back(caption + ": " + text);
        if (!text.startsWith("Restore")) return QMessageBox::Yes;
        QMessageBox box(icon, caption, text, buttons, parent);
        box.show();
        QApplication::processEvents();
        box.grab().save(QString::fromStdString(test::ScreenshotFolder() + "/session-restore-question.png"));
        return QMessageBox::Yes;
      };
    }
    window_->StartSession(TSessionAutosave::DefaultFolder());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Last Session: Restore the 9 files of your last session?");
    if (answer == QMessageBox::Yes) {
      EXPECT_EQ(RowsText(), expected);
      // The restored rows are this session's list now.
      std::string text;
      ASSERT_TRUE(ReadWholeFile(file, text, error)) << error;
      EXPECT_EQ(text, expected);
    } else {
      EXPECT_EQ(window_->lvFIles->List().Count(), 0);
      EXPECT_FALSE(fs::exists(file));
    }
    messageAnswer_ = QMessageBox::Yes;
    CloseWindow();
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  g_program = fs::read_symlink("/proc/self/exe").string();
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

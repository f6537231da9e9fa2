// The main window's list on the Linux desktop: files and folders dropped from a file manager or
// named on the command line, the keyboard, column widths and the Add dialog's folder that outlive
// the program, and the estimated output size of each row before Start. Message boxes, the desktop
// and power-off are recorders; runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestDoubles.h"
#include "ConversionRun.h"
#include "DesktopServices.h"
#include "ErrorHandler.h"
#include "FileListView.h"
#include "FormatPicker.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "OutputEstimate.h"
#include "ProgressWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kGenerous{60000};

// A small clip made with the ffmpeg tool: seconds long, 160x120, with a tone.
std::string MakeClip(const std::string& path, int seconds) {
  fs::create_directories(fs::path(path).parent_path());
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100 -t " +
                              std::to_string(seconds) +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  return path;
}

// A copy of a clip under another name (folders made as needed).
std::string CopyClip(const std::string& clip, const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(clip, path, fs::copy_options::overwrite_existing);
  return path;
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

class DesktopListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    const test::TWindowFolders folders = test::PrepareWindowFolders();
    dataDir_ = folders.Data;
    outDir_ = folders.Out;
    mediaDir_ = folders.Media;
    CreateWindow();
  }

  void TearDown() override { CloseWindow(); }

  void CreateWindow() {
    window_ = std::make_unique<TfrmMain>(std::make_unique<test::TUrlRecordingDesktop>(&urls_), std::make_unique<test::TNoPower>());
    window_->Message = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back(text);
      return QMessageBox::Yes;
    };
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) {
      ++dialogs_;
      return toOpen_;
    };
  }

  void CloseWindow() {
    if (!window_) return;
    if (window_->Run().Running()) {
      window_->Run().Stop();
      test::RunQtLoopUntil([this] { return !window_->Run().Running(); }, kGenerous);
    }
    window_->close();
    window_.reset();
  }

  void ShowActive() {
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  TIniStore Settings() const { return TIniStore(dataDir_ + "/" + kSettingsFileName); }

  // The rows' sources, in list order.
  std::vector<std::string> Sources() const {
    std::vector<std::string> sources;
    const TFileList& list = window_->lvFIles->List();
    for (int row = 0; row < list.Count(); ++row) sources.push_back(list.Record(row).SourceFile);
    return sources;
  }

  // Sends a drag of these addresses over the list and drops it; returns whether the drag was taken.
  bool Drop(const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QWidget* target = window_->lvFIles->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
  }

  // Starts a run of the rows and pauses it, so the run's state holds while a test looks at it.
  void StartPausedRun() {
    ASSERT_TRUE(window_->btnStartClick());
    ASSERT_TRUE(window_->Run().Running());
    window_->Run().Pause();
  }

  // The bit rates (kbit/s) of the current format, code 1 (MP4 with H.264 and AAC), as the output
  // settings dialog stores them; the window is told as after the dialog.
  void SetFormatRates(const std::string& video, const std::string& audio) {
    TIniStore settings = Settings();
    ASSERT_TRUE(settings.WriteString("formatInfo1", "paraVideoBitRate", video));
    ASSERT_TRUE(settings.WriteString("formatInfo1", "paraAudioBitRate", audio));
    window_->RefreshEstimates();
  }

  QString ProgressCell(int row) const {
    const TFileListModel& model = window_->lvFIles->Model();
    return model.data(model.index(row, TFileList::colProgress), Qt::DisplayRole).toString();
  }

  std::string dataDir_, outDir_, mediaDir_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<QString> urls_;
  std::vector<QString> messages_;
  QStringList toOpen_;
  int dialogs_ = 0;
};

// ---- drag and drop ------------------------------------------------------------------------------

TEST_F(DesktopListTest, DropAddsFilesAndTheMediaUnderFoldersInNaturalOrder) {
  const std::string clip = MakeClip(mediaDir_ + "/single.mp4", 1);
  const std::string folder = mediaDir_ + "/holiday";
  CopyClip(clip, folder + "/clip10.mp4");
  CopyClip(clip, folder + "/clip2.mp4");
  CopyClip(clip, folder + "/Clip1.mp4");
  CopyClip(clip, folder + "/day 2/beach.MKV");  // letter case of the extension does not matter
  WriteText(folder + "/notes.txt", "not media");
  WriteText(folder + "/day 2/cover.jpg", "not media either");
  CopyClip(clip, folder + "/zz/deeper/last.mov");
  window_->show();

  ASSERT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(clip)),
                    QUrl::fromLocalFile(QString::fromStdString(folder) + "/")}));
  EXPECT_EQ(Sources(), (std::vector<std::string>{clip, folder + "/Clip1.mp4", folder + "/clip2.mp4",
                                                 folder + "/clip10.mp4", folder + "/day 2/beach.MKV",
                                                 folder + "/zz/deeper/last.mov"}));
  EXPECT_TRUE(messages_.empty());

  // The same file again adds nothing; a web address beside it is ignored.
  ASSERT_TRUE(Drop({QUrl("https://example.com/video.mp4"), QUrl::fromLocalFile(QString::fromStdString(clip))}));
  EXPECT_EQ(window_->lvFIles->List().Count(), 6);
  EXPECT_TRUE(window_->btnStart->isEnabled());
}

TEST_F(DesktopListTest, ADragOfWebAddressesOnlyIsRefused) {
  window_->show();
  EXPECT_FALSE(Drop({QUrl("https://example.com/a.mp4"), QUrl("sftp://host/b.mkv")}));
  EXPECT_TRUE(window_->lvFIles->List().Empty());
}

TEST_F(DesktopListTest, DroppedUnreadableFilesAreReportedLikeAdd) {
  const std::string text = mediaDir_ + "/list.mp4";
  WriteText(text, "this is no video");
  window_->show();
  ASSERT_TRUE(Drop({QUrl::fromLocalFile(QString::fromStdString(text))}));
  EXPECT_TRUE(window_->lvFIles->List().Empty());
  ASSERT_EQ(messages_.size(), 1u);
  // The file by its name, once, with the reason in words; the folder goes to the log.
  EXPECT_TRUE(messages_[0].contains("list.mp4: not a video or sound file the program can read"))
      << messages_[0].toStdString();
  EXPECT_FALSE(messages_[0].contains(QString::fromStdString(mediaDir_))) << messages_[0].toStdString();
}

TEST_F(DesktopListTest, NoDropsDuringARun) {
  const std::string clip = MakeClip(mediaDir_ + "/long.mp4", 20);
  const std::string other = CopyClip(clip, mediaDir_ + "/other.mp4");
  toOpen_ = {QString::fromStdString(clip)};
  window_->btnAddClick();
  ASSERT_EQ(window_->lvFIles->List().Count(), 1);
  StartPausedRun();
  EXPECT_FALSE(Drop({QUrl::fromLocalFile(QString::fromStdString(other))}));
  EXPECT_EQ(window_->AddStartupPaths({QString::fromStdString(other)}), 0);
  EXPECT_EQ(window_->lvFIles->List().Count(), 1);
}

TEST_F(DesktopListTest, AnEmptyListSaysFilesCanBeDropped) {
  window_->show();
  TFileListView* list = window_->lvFIles;
  // Without the picture the line sits in the middle of the list.
  list->SetBackgroundPicture(QString());
  const auto darkRowsAround = [list](int middle) {
    const QImage image = list->viewport()->grab().toImage();
    int dark = 0;
    for (int y = std::max(0, middle - 12); y < std::min(image.height(), middle + 12); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 160) ++dark;
    return dark;
  };
  const int middle = list->viewport()->height() / 2;
  EXPECT_GT(darkRowsAround(middle), 50) << "no text in the middle of the empty list";
  // With the picture the line stands under it.
  list->SetBackgroundPicture(TFileListView::DefaultBackgroundPicture());
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(test::ScreenshotFolder() + "/mainwindow-empty.png")));
  list->SetBackgroundPicture(QString());
  EXPECT_FALSE(TFileListView::DropHint().isEmpty());

  const std::string clip = MakeClip(mediaDir_ + "/one.mp4", 1);
  window_->AddStartupPaths({QString::fromStdString(clip)});
  ASSERT_EQ(list->List().Count(), 1);
  // With a row the middle of the list is the rows' white background.
  EXPECT_EQ(darkRowsAround(middle), 0);
}

TEST(DroppedFolders, NamesSortLikeAFileManagerAndOnlyMediaCounts) {
  // Each name comes before the next one.
  const QStringList ordered = {"1 intro.mp4", "2.mp4", "10.mp4", "a.mp4", "B.mp4", "b.mp4", "clip2.mp4",
                               "Clip02b.mp4", "clip10.mp4", "clip10a.mp4", "z"};
  for (int i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(NaturalCompare(ordered[i], ordered[i + 1]), 0) << ordered[i].toStdString();
    EXPECT_GT(NaturalCompare(ordered[i + 1], ordered[i]), 0) << ordered[i].toStdString();
  }
  EXPECT_EQ(NaturalCompare("same.mp4", "same.mp4"), 0);
  // A leading zero is only a tie-break: "clip02" sorts as "clip2".
  EXPECT_LT(NaturalCompare("clip2.mp4", "clip02.mp4"), 0);
  EXPECT_LT(NaturalCompare("clip02.mp4", "clip3.mp4"), 0);

  for (const char* name : {"a.mp4", "B.MKV", "c.Avi", "d.flac", "e.m4a", "f.mts", "x.y.vob"})
    EXPECT_TRUE(IsMediaFileName(name)) << name;
  for (const char* name : {"notes.txt", "cover.jpg", "mp4", "archive.mp4.zip", "noextension", ".hidden"})
    EXPECT_FALSE(IsMediaFileName(name)) << name;
}

// ---- command line -------------------------------------------------------------------------------

TEST_F(DesktopListTest, CommandLineArgumentsBecomeAbsolutePathsAndUnknownOptionsAreIgnored) {
  const QString cwd = QString::fromStdString(mediaDir_);
  WriteText(mediaDir_ + "/-dash.mp4", "x");
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(cwd));
  QStringList ignored;
  const QStringList paths = StartupPathsFromArguments(
      {"a.mp4", "--verbose", "-dash.mp4", "sub/../b.mkv", "/abs/c.avi", "-x", "--", "-after.mp4", "dir"}, &ignored);
  QDir::setCurrent(old);
  EXPECT_EQ(paths, (QStringList{cwd + "/a.mp4", cwd + "/-dash.mp4", cwd + "/b.mkv", "/abs/c.avi",
                                cwd + "/-after.mp4", cwd + "/dir"}));
  EXPECT_EQ(ignored, (QStringList{"--verbose", "-x"}));
}

TEST_F(DesktopListTest, StartupPathsAddFilesAndFoldersRelativeToTheCurrentFolder) {
  const std::string clip = MakeClip(mediaDir_ + "/start.mp4", 1);
  CopyClip(clip, mediaDir_ + "/more/b.mp4");
  CopyClip(clip, mediaDir_ + "/more/a.mp4");
  WriteText(mediaDir_ + "/more/readme.md", "text");
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(mediaDir_)));
  window_->show();
  const int added = window_->AddStartupPaths({"start.mp4", "more", "missing.mp4"});
  QDir::setCurrent(old);
  EXPECT_EQ(added, 3);
  EXPECT_EQ(Sources(),
            (std::vector<std::string>{clip, mediaDir_ + "/more/a.mp4", mediaDir_ + "/more/b.mp4"}));
  // The missing file is named in the one message Add gives.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].contains("missing.mp4"));
  EXPECT_TRUE(window_->btnStart->isEnabled());
}

// ---- keyboard -----------------------------------------------------------------------------------

TEST_F(DesktopListTest, TabReachesEveryControlInLayoutOrder) {
  ShowActive();
  // The chain of controls Tab visits, from the File menu button round to it again.
  std::vector<QWidget*> chain;
  QWidget* w = window_->btnMenuFile;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window_.get()) && window_->isAncestorOf(w))
      chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != window_->btnMenuFile && chain.size() < 200);
  const auto place = [&](QWidget* widget) {
    return static_cast<int>(std::find(chain.begin(), chain.end(), widget) - chain.begin());
  };
  const std::vector<QWidget*> expected = {
      window_->btnMenuFile, window_->btnMenuEdit, window_->btnPreference, window_->btnMenuHelp,
      window_->btnWebsite,  window_->btnAdd,      window_->btnRemove,     window_->btnClear,
      window_->btnSettings, window_->btnEdit,     window_->btnStart,      window_->btnExit,
      window_->lvFIles,     window_->picker->ArrowButton(), window_->btnOptions, window_->edDirectory,
      window_->btnBrows,    window_->btnOpen};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_LT(place(expected[i]), static_cast<int>(chain.size())) << "not reached by Tab: control " << i;
    if (i > 0) {
      EXPECT_LT(place(expected[i - 1]), place(expected[i])) << "out of order: control " << i;
    }
  }

  // Real key presses: from the format box Tab goes on to its Settings button, Shift+Tab back.
  window_->picker->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), window_->picker->ArrowButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->btnOptions);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), window_->picker->ArrowButton());
  // Space on the focused format box opens its list.
  QTest::keyClick(window_->picker->ArrowButton(), Qt::Key_Space);
  EXPECT_TRUE(test::RunQtLoopUntil([this] { return window_->picker->ListVisible(); }, std::chrono::seconds(5)));
  window_->picker->HideList();
}

TEST_F(DesktopListTest, DeleteRemovesEverySelectedRow) {
  const std::string clip = MakeClip(mediaDir_ + "/a.mp4", 1);
  const std::vector<std::string> files = {clip, CopyClip(clip, mediaDir_ + "/b.mp4"),
                                          CopyClip(clip, mediaDir_ + "/c.mp4"), CopyClip(clip, mediaDir_ + "/d.mp4")};
  ShowActive();
  window_->AddStartupPaths({QString::fromStdString(files[0]), QString::fromStdString(files[1]),
                            QString::fromStdString(files[2]), QString::fromStdString(files[3])});
  ASSERT_EQ(window_->lvFIles->List().Count(), 4);
  TFileListView* list = window_->lvFIles;
  list->setFocus();
  // Click the first row, Ctrl+click the third: two rows selected.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(list->Model().index(0, 1)).center());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->visualRect(list->Model().index(2, 1)).center());
  ASSERT_EQ(list->selectionModel()->selectedRows().size(), 2);
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_EQ(Sources(), (std::vector<std::string>{files[1], files[3]}));
  // The Remove button does the same with the selection it finds.
  list->selectionModel()->select(list->Model().index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->selectionModel()->select(list->Model().index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::mouseClick(window_->btnRemove, Qt::LeftButton);
  EXPECT_TRUE(list->List().Empty());
  EXPECT_FALSE(window_->btnRemove->isEnabled());
}

TEST_F(DesktopListTest, ShortcutsAddStartAndOpenHelpButNotDuringARun) {
  const std::string clip = MakeClip(mediaDir_ + "/long.mp4", 20);
  ShowActive();
  toOpen_ = {QString::fromStdString(clip)};
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialogs_, 1);
  ASSERT_EQ(window_->lvFIles->List().Count(), 1);

  QTest::keyClick(window_.get(), Qt::Key_F1);
  EXPECT_EQ(urls_, (std::vector<QString>{QString::fromStdString(window_->Global().HelpURL())}));

  QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(window_->Run().Running());
  window_->Run().Pause();
  EXPECT_EQ(window_->Run().TaskRowMap(), (std::vector<int>{0}));

  // During the run Add, Start and Delete are off, and so are their keys. The progress window is
  // modal; out of the way, the main window gets the keys and still does nothing with them.
  EXPECT_TRUE(window_->Run().ProgressWindow()->isModal());
  window_->Run().ProgressWindow()->hide();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialogs_, 1);
  QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(window_->Run().TaskRowMap(), (std::vector<int>{0}));
  window_->lvFIles->SelectRow(0);
  QTest::keyClick(window_->lvFIles, Qt::Key_Delete);
  EXPECT_EQ(window_->lvFIles->List().Count(), 1);
  // Help is never off.
  QTest::keyClick(window_.get(), Qt::Key_F1);
  EXPECT_EQ(urls_.size(), 2u);
}

// ---- column widths ------------------------------------------------------------------------------

TEST_F(DesktopListTest, ColumnWidthsTheUserSetComeBackWithTheColumnsAndAtTheNextStart) {
  const std::string clip = MakeClip(mediaDir_ + "/a.mp4", 1);
  window_->show();
  const QStringList file = {QString::fromStdString(clip)};
  window_->AddStartupPaths(file);
  QHeaderView* header = window_->lvFIles->header();
  ASSERT_EQ(header->count(), TFileList::colCount);
  // The user drags the borders.
  const std::vector<int> chosen = {170, 90, 75, 101, 88};
  for (int column = TFileList::colCount - 1; column >= 0; --column) header->resizeSection(column, chosen[column]);
  ASSERT_TRUE(test::RunQtLoopUntil(
      [this] { return !Settings().ReadString(kSettingsSection, kListColumnsKey, "").empty(); }, kGenerous));
  EXPECT_EQ(Settings().ReadString(kSettingsSection, kListColumnsKey, ""), "170,90,75,101,88");

  const auto widths = [&header] {
    std::vector<int> w;
    for (int column = 0; column < header->count(); ++column) w.push_back(header->sectionSize(column));
    return w;
  };
  // Clear takes the columns away; the next Add brings them back as the user left them.
  window_->btnClearClick();
  EXPECT_EQ(header->count(), 0);
  window_->AddStartupPaths(file);
  EXPECT_EQ(widths(), chosen);

  // And at the next start.
  CloseWindow();
  CreateWindow();
  window_->show();
  window_->AddStartupPaths(file);
  header = window_->lvFIles->header();
  EXPECT_EQ(widths(), chosen);
}

TEST_F(DesktopListTest, MalformedStoredWidthsGiveTheListsOwn) {
  for (const char* stored : {"1,2,3", "a,b,c,d,e", "100,0,50,50,50"}) {
    CloseWindow();
    ASSERT_TRUE(Settings().WriteString(kSettingsSection, kListColumnsKey, stored));
    CreateWindow();
    window_->show();
    const std::string clip = MakeClip(mediaDir_ + "/a.mp4", 1);
    window_->AddStartupPaths({QString::fromStdString(clip)});
    QHeaderView* header = window_->lvFIles->header();
    ASSERT_EQ(header->count(), TFileList::colCount) << stored;
    EXPECT_GE(header->sectionSize(TFileList::colLength), TFileList::ColumnWidth(TFileList::colLength)) << stored;
    EXPECT_GE(header->sectionSize(TFileList::colDestination), TFileList::ColumnWidth(TFileList::colDestination))
        << stored;
  }
}

// ---- the Add dialog -----------------------------------------------------------------------------

TEST_F(DesktopListTest, AddDialogStartsInTheLastFolderWithTheLastFilter) {
  // The desktop's videos folder comes from the user's XDG folders.
  const std::string xdg = test::TempDir();
  const std::string videos = test::TempDir() + "/Videos";
  fs::create_directories(videos);
  WriteText(xdg + "/user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + videos + "\"\n");
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(xdg));
  ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString(), videos);

  const std::string clip = MakeClip(mediaDir_ + "/pick.mp4", 1);
  const QString aviFilter = OpenFileFilters().filter("AVI files (").value(0);
  ASSERT_FALSE(aviFilter.isEmpty());
  TFileListView* list = window_->lvFIles;
  std::vector<TFileListView::TAddDialogState> seen;
  // The dialog: the user goes to the clip's folder, picks the AVI filter and the clip.
  list->OpenFilesDialog = [&](QWidget*) {
    seen.push_back(list->AddDialog);
    list->AddDialog.Folder = QString::fromStdString(mediaDir_);
    list->AddDialog.Filter = aviFilter;
    return QStringList{QString::fromStdString(clip)};
  };
  window_->btnAddClick();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Folder.toStdString(), videos);
  EXPECT_TRUE(seen[0].Filter.isEmpty());
  EXPECT_EQ(Settings().ReadString(kSettingsSection, kAddDirKey, ""), mediaDir_);
  EXPECT_EQ(Settings().ReadString(kSettingsSection, kAddFilterKey, ""), aviFilter.toStdString());

  // The next Add, also after a restart, starts there.
  CloseWindow();
  CreateWindow();
  list = window_->lvFIles;
  list->OpenFilesDialog = [&](QWidget*) {
    seen.push_back(list->AddDialog);
    return QStringList();
  };
  window_->btnAddClick();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Folder.toStdString(), mediaDir_);
  EXPECT_EQ(seen[1].Filter, aviFilter);

  // A stored folder that is gone gives the videos folder; without that, home.
  fs::remove_all(mediaDir_);
  window_->btnAddClick();
  EXPECT_EQ(seen.back().Folder.toStdString(), videos);
  fs::remove_all(videos);
  EXPECT_EQ(list->AddStartFolder(), QDir::homePath());
  if (oldXdg.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", oldXdg);
}

// ---- size estimate ------------------------------------------------------------------------------

TEST_F(DesktopListTest, ProgressColumnShowsTheEstimatedSizeUntilTheRunWritesProgress) {
  // The current format (code 1, MP4 with H.264 and AAC) at 1000 + 128 kbit/s.
  TIniStore settings = Settings();
  SetFormatRates("1000", "128");
  const std::string clip = MakeClip(mediaDir_ + "/two.mp4", 2);
  const std::string longer = MakeClip(mediaDir_ + "/long.mp4", 20);
  window_->show();
  window_->AddStartupPaths({QString::fromStdString(clip), QString::fromStdString(longer)});
  ASSERT_EQ(window_->lvFIles->List().Count(), 2);
  ASSERT_EQ(window_->lvFIles->List().Record(0).Duration, 2);
  // (1,000,000 + 128,000) bit/s x 2 s / 8 = 282,000 bytes, + 2% + 4096 = 291,736.
  EXPECT_EQ(ProgressCell(0), QString::fromUtf8("\u2248 292 KB"));
  EXPECT_EQ(ProgressCell(1), QString::fromUtf8("\u2248 2.9 MB"));
  ASSERT_TRUE(window_->grab().save(QString::fromStdString(test::ScreenshotFolder() + "/mainwindow-estimates.png")));

  // A trim of the first row to one second halves its streams.
  TlvFilesRecord& record = window_->lvFIles->List().Record(0);
  record.TrimStart = 500'000;
  record.TrimLength = 1'000'000;
  window_->lvFIles->UpdateRow(0);
  EXPECT_EQ(ProgressCell(0), QString::fromUtf8("\u2248 148 KB"));

  // The format's settings change: 2000 kbit/s video.
  SetFormatRates("2000", "128");
  EXPECT_EQ(ProgressCell(0), QString::fromUtf8("\u2248 275 KB"));

  // Another format: an audio-only one has no video part.
  ASSERT_TRUE(settings.WriteInteger(kSettingsSection, "FormatCode", 2));
  ASSERT_TRUE(settings.WriteString("formatInfo2", "paraVideoEncoder", ""));
  ASSERT_TRUE(settings.WriteString("formatInfo2", "paraAudioBitRate", "192"));
  window_->RefreshEstimates();
  EXPECT_EQ(ProgressCell(0), QString::fromUtf8("\u2248 29 KB"));  // 24,000 x 1.02 + 4096
  ASSERT_TRUE(settings.WriteInteger(kSettingsSection, "FormatCode", 1));
  window_->RefreshEstimates();
  EXPECT_EQ(ProgressCell(0), QString::fromUtf8("\u2248 275 KB"));

  // During a run the column belongs to the progress texts.
  window_->lvFIles->SetChecked(0, false);
  StartPausedRun();
  EXPECT_EQ(ProgressCell(0), "");
  window_->Run().Resume();
  ASSERT_TRUE(test::RunQtLoopUntil([this] { return ProgressCell(1).endsWith('%'); }, kGenerous));
  window_->Run().Stop();
  ASSERT_TRUE(test::RunQtLoopUntil([this] { return !window_->Run().Running(); }, kGenerous));
  // Afterwards the row without progress shows its estimate again; the converted one its state.
  EXPECT_EQ(ProgressCell(0), QString::fromUtf8("\u2248 275 KB"));
  EXPECT_FALSE(ProgressCell(1).startsWith(QString::fromUtf8("\u2248")));
}

// The stream's bit rate in bit/s as ffprobe reads it from the file.
int64_t ProbedBitRate(const std::string& file, const char* stream) {
  std::string out;
  test::RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                       ":0 -show_entries stream=bit_rate -of csv=p=0 '" + file + "'",
                   &out);
  try {
    return std::stoll(out);
  } catch (...) {
    return -1;
  }
}

TEST_F(DesktopListTest, AsSourceRatesAndMissingStreamsComeFromTheProbedSource) {
  SetFormatRates("as source", "as source");
  const std::string clip = MakeClip(mediaDir_ + "/four.mp4", 4);
  const std::string sound = mediaDir_ + "/sound.m4a";
  ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=300:sample_rate=44100 -t 4 "
                             "-c:a aac -b:a 96k '" + sound + "'"),
            0);
  window_->show();
  window_->AddStartupPaths({QString::fromStdString(clip), QString::fromStdString(sound)});
  ASSERT_EQ(window_->lvFIles->List().Count(), 2);
  const int64_t video = ProbedBitRate(clip, "v"), audio = ProbedBitRate(clip, "a");
  const int64_t soundRate = ProbedBitRate(sound, "a");
  ASSERT_GT(video, 0);
  ASSERT_GT(audio, 0);
  ASSERT_GT(soundRate, 0);
  // Both rates lie in the format's lists (128-2000 and 32-160 kbit/s), so the source's are kept.
  ASSERT_TRUE(video >= 128'000 && video <= 2'000'000) << video;
  ASSERT_TRUE(audio >= 32'000 && audio <= 160'000) << audio;
  const auto expected = [](int64_t bitsPerSecond, int seconds) {
    const double stream = static_cast<double>(bitsPerSecond) * seconds / 8.0;
    return EstimateText(std::llround(stream * (1.0 + TOutputEstimator::kContainerShare)) +
                        TOutputEstimator::kContainerBytes);
  };
  const TFileList& list = window_->lvFIles->List();
  EXPECT_EQ(ProgressCell(0).toStdString(), expected(video + audio, list.Record(0).Duration));
  // A file without a picture gets no video part in a video format.
  EXPECT_EQ(ProgressCell(1).toStdString(), expected(soundRate, list.Record(1).Duration));
}

TEST_F(DesktopListTest, TheEstimateIsNearTheSizeOfTheConvertedFile) {
  TIniStore settings = Settings();
  SetFormatRates("768", "128");
  const std::string clip = MakeClip(mediaDir_ + "/ten.mp4", 10);
  window_->show();
  window_->AddStartupPaths({QString::fromStdString(clip)});
  ASSERT_EQ(window_->lvFIles->List().Count(), 1);
  TEstimateSource source;
  source.LengthUs = RowLengthUs(window_->lvFIles->List().Record(0));
  const int64_t estimate =
      TOutputEstimator(settings, window_->Global().Formats(), 1).Bytes(source);
  ASSERT_TRUE(window_->btnStartClick());
  ASSERT_TRUE(test::RunQtLoopUntil([this] { return !window_->Run().Running(); }, kGenerous));
  const std::string output = outDir_ + "/ten_(new).mp4";
  ASSERT_TRUE(fs::exists(output));
  const auto actual = static_cast<int64_t>(fs::file_size(output));
  std::printf("estimate %lld bytes, converted file %lld bytes\n", static_cast<long long>(estimate),
              static_cast<long long>(actual));
  // The encoder aims at the bit rates; a short clip lands within a quarter of them.
  EXPECT_NEAR(static_cast<double>(actual), static_cast<double>(estimate), estimate * 0.25);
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

// The main window as a new user meets it: a fresh home folder without settings, the window's first
// size and where it reopens, the file list's names and tooltips, the empty list's hint, the menus'
// Alt keys, the Add dialog's filters, a typed output folder and a snapshot into the default folder
// (whose name has a space). Screenshots of the first start and of a list with accented names go
// to build/screenshots. Runs on the offscreen platform with one 1920x1080 screen unless
// QT_QPA_PLATFORM names another platform (e.g. xcb under xvfb-run).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ErrorHandler.h"
#include "FileListView.h"
#include "FormatPicker.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "PreviewPanel.h"
#include "PreviewRules.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "WindowPlacement.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kGenerous{60000};

// ---- rules without a window ------------------------------------------------------------------

TEST(WindowPlacement, TheFirstSizeIs1100x700Or80PercentOfAScreenTooSmallForIt) {
  struct Case {
    QRect Screen;
    QSize Size;
  };
  const QSize preferred(1100, 700), smallest(860, 540);
  const Case cases[] = {
      {QRect(0, 0, 1920, 1080), {1100, 700}},   // room to spare
      {QRect(0, 0, 1375, 875), {1100, 700}},    // exactly 80 %
      {QRect(0, 0, 1280, 1024), {1024, 700}},   // too narrow: 80 % of the width
      {QRect(0, 0, 1366, 768), {1092, 614}},    // a small laptop: 80 % each way
      {QRect(100, 50, 1000, 700), {860, 560}},  // never below the smallest size
      {QRect(), {1100, 700}},                   // no screen known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Screen.width()) + "x" + std::to_string(c.Screen.height()));
    EXPECT_EQ(FirstWindowSize(c.Screen, preferred, smallest), c.Size);
  }
}

TEST(WindowPlacement, AStoredFrameIsUsedWhileItsTopBandLiesOnAScreen) {
  const QSize preferred(1100, 700), smallest(860, 540);
  const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  struct Case {
    const char* Name;
    std::optional<QRect> Stored;
    QSize Size;
    std::optional<QPoint> Position;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, {1100, 700}, std::nullopt},
      {"on the primary", QRect(40, 30, 1000, 650), {1000, 650}, QPoint(40, 30)},
      {"on the second screen", QRect(2000, 100, 900, 600), {900, 600}, QPoint(2000, 100)},
      {"partly off the right edge", QRect(3000, 100, 900, 600), {900, 600}, QPoint(3000, 100)},
      {"off every screen", QRect(5000, 3000, 900, 600), {900, 600}, std::nullopt},
      {"above the screens", QRect(100, -900, 900, 600), {900, 600}, std::nullopt},
      {"title bar just off the left", QRect(-890, 100, 900, 600), {900, 600}, std::nullopt},
      {"larger than its screen", QRect(1920, 0, 3000, 2000), {1280, 1024}, QPoint(1920, 0)},
      {"smaller than the window takes", QRect(10, 10, 300, 200), {860, 540}, QPoint(10, 10)},
      {"no size", QRect(10, 10, 0, 0), {1100, 700}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TWindowPlacement placement = PlaceWindow(c.Stored, two, preferred, smallest);
    EXPECT_EQ(placement.Size, c.Size);
    EXPECT_EQ(placement.Position, c.Position);
  }
}

TEST(WindowPlacement, TheFrameIsReadOnlyWhenAllFourKeysAreThere) {
  const std::string folder = test::TempDir();
  TIniStore settings(folder + "/settings.ini");
  EXPECT_FALSE(ReadWindowFrame(settings));
  ASSERT_TRUE(WriteWindowFrame(settings, QRect(-20, 35, 1000, 650)));
  EXPECT_EQ(ReadWindowFrame(settings), QRect(-20, 35, 1000, 650));
  ASSERT_TRUE(settings.DeleteKey(kSettingsSection, kWindowTopKey));
  EXPECT_FALSE(ReadWindowFrame(settings));
  ASSERT_TRUE(WriteWindowFrame(settings, QRect(0, 0, 1000, 650)));
  ASSERT_TRUE(settings.WriteString(kSettingsSection, kWindowWidthKey, "wide"));
  EXPECT_FALSE(ReadWindowFrame(settings));
}

// The extensions of a filter text, lower case: "*.[wW][eE][bB][mM]" gives "webm".
QSet<QString> ExtensionsOf(const QString& filter) {
  QSet<QString> extensions;
  const QString patterns = filter.mid(filter.lastIndexOf('(') + 1).chopped(1);
  for (QString pattern : patterns.split(' ', Qt::SkipEmptyParts)) {
    if (!pattern.startsWith("*.")) continue;
    QString plain;
    for (int i = 2; i < pattern.size(); ++i) {
      if (pattern[i] == '[') {
        plain += pattern[i + 1].toLower();
        i = pattern.indexOf(']', i);
      } else {
        plain += pattern[i].toLower();
      }
    }
    extensions.insert(plain);
  }
  return extensions;
}

TEST(OpenDialogFilters, AllMediaFilesComesFirstAndCoversEveryExtensionOfTheOtherGroups) {
  const QStringList filters = OpenFileFilters();
  ASSERT_GT(filters.size(), 3);
  EXPECT_TRUE(filters[0].startsWith("All media files (")) << filters[0].toStdString();
  EXPECT_TRUE(filters.last().startsWith("All files")) << filters.last().toStdString();
  const QSet<QString> all = ExtensionsOf(filters[0]);
  for (const char* extension : {"webm", "mkv", "mp4", "m4v", "mov", "avi", "wmv", "flv", "ts", "mts", "m2ts", "mpg",
                                "mpeg", "3gp", "ogg", "ogv", "wav", "flac", "opus", "mp3", "aac", "m4a", "wma", "mka",
                                "vob", "dv", "ac3"}) {
    EXPECT_TRUE(all.contains(extension)) << extension;
    // A folder dropped on the list takes such files too, in any letter case.
    EXPECT_TRUE(IsMediaFileName(QString("clip.") + extension)) << extension;
    EXPECT_TRUE(IsMediaFileName(QString("CLIP.") + QString(extension).toUpper())) << extension;
  }
  for (int i = 1; i + 1 < filters.size(); ++i) {
    SCOPED_TRACE(filters[i].toStdString());
    EXPECT_TRUE(all.contains(ExtensionsOf(filters[i])));
  }
  EXPECT_FALSE(IsMediaFileName("notes.txt"));
  // No spelling slips in the descriptions the dialog shows.
  for (const QString& filter : filters)
    for (const char* slip : {"Maceomeida", "Itunes", "Quick Time"})
      EXPECT_FALSE(filter.contains(slip)) << filter.toStdString();
}

// ---- the window on a fresh home folder --------------------------------------------------------

// A clip made with the ffmpeg tool: seconds long, 320x240, with a tone.
std::string MakeClip(const std::string& path, int seconds) {
  fs::create_directories(fs::path(path).parent_path());
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100 -t " +
                              std::to_string(seconds) +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  return path;
}

struct TRecordingDesktop : IDesktopServices {
  std::vector<QString> Folders;
  bool OpenFolder(const QString& folder) override {
    Folders.push_back(folder);
    return true;
  }
  bool OpenUrl(const QString&) override { return true; }
};

class FirstStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TARVEX_DATA_DIR"}) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    root_ = test::TempDir();
    home_ = root_ + "/home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TARVEX_DATA_DIR");
  }

  void TearDown() override {
    for (auto& window : windows_) {
      if (window) window->close();
    }
    windows_.clear();
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  TfrmMain& OpenWindow() {
    auto desktop = std::make_unique<TRecordingDesktop>();
    desktop_ = desktop.get();
    windows_.push_back(std::make_unique<TfrmMain>(std::move(desktop)));
    TfrmMain& window = *windows_.back();
    window.Message = [this](QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                            QMessageBox::StandardButtons) {
      messages_.push_back(caption + ": " + text);
      return QMessageBox::Yes;
    };
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return window;
  }

  void CloseWindow() {
    windows_.back()->close();
    windows_.back().reset();
  }

  std::string Shot(const std::string& name) const { return test::ScreenshotFolder() + "/" + name; }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::string root_, home_;
  std::vector<std::unique_ptr<TfrmMain>> windows_;
  TRecordingDesktop* desktop_ = nullptr;
  QStringList messages_;
};

TEST_F(FirstStartTest, TheFirstWindowIsLargeWithTheDefaultFolderAndTheHintInsideTheList) {
  TfrmMain& window = OpenWindow();
  EXPECT_FALSE(ReadWindowFrame(window.Global().Settings())) << "no frame is stored before the first close";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window.size(), FirstWindowSize(screen, QSize(1100, 700), QSize(860, 540)));
  EXPECT_EQ(window.edDirectory->text().toStdString(), home_ + "/Videos/Tarvex Converter");
  EXPECT_EQ(window.picker->FormatName().toStdString(), "H.264/MPEG-4 AVC Video (*.mp4)");
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  ASSERT_TRUE(window.grab().save(QString::fromStdString(Shot("first-start.png"))));

  // The hint lies inside the empty list at every width the window takes, wrapped when narrow.
  for (const int width : {window.width(), TfrmMain::kMinWidth}) {
    SCOPED_TRACE(width);
    window.resize(width, TfrmMain::kMinHeight);
    QApplication::processEvents();
    const QRect viewport = window.lvFIles->viewport()->rect();
    const QRect hint = window.lvFIles->DropHintRect();
    EXPECT_TRUE(viewport.contains(hint)) << hint.x() << "," << hint.y() << " " << hint.width() << "x"
                                         << hint.height() << " in " << viewport.width() << "x" << viewport.height();
    QFont bold = window.lvFIles->viewport()->font();
    bold.setBold(true);
    const QRect needed = QFontMetrics(bold).boundingRect(hint, Qt::AlignHCenter | Qt::TextWordWrap,
                                                         TFileListView::DropHint());
    EXPECT_LE(needed.width(), hint.width());
    EXPECT_LE(needed.height(), hint.height());
    // The picture above it is shown whole, smaller where the list is narrow.
    const QSize picture = window.lvFIles->BackgroundSize();
    EXPECT_LE(picture.width(), viewport.width());
    EXPECT_LE(picture.height(), hint.top());
    EXPECT_GT(picture.height(), 0);
  }
  ASSERT_TRUE(window.grab().save(QString::fromStdString(Shot("first-start-smallest.png"))));
}

TEST_F(FirstStartTest, TheSourceColumnShowsTheNameWithTheFolderAsItsTooltip) {
  const std::string folder = root_ + "/Mes vidéos/été 2024";
  const std::vector<std::string> clips = {MakeClip(folder + "/Crème brûlée à Noël.mp4", 1),
                                          MakeClip(folder + "/holiday at the lake (day 2).mp4", 1),
                                          MakeClip(root_ + "/Ångström – Øresund.mp4", 1)};
  TfrmMain& window = OpenWindow();
  QStringList toOpen;
  for (const std::string& clip : clips) toOpen << QString::fromStdString(clip);
  window.lvFIles->OpenFilesDialog = [&](QWidget*) { return toOpen; };
  QTest::mouseClick(window.btnAdd, Qt::LeftButton);
  ASSERT_EQ(window.lvFIles->List().Count(), 3);
  QApplication::processEvents();
  TFileListModel& model = window.lvFIles->Model();
  QFontMetrics metrics(window.lvFIles->font());
  const int sourceWidth = window.lvFIles->header()->sectionSize(TFileList::colSource);
  // At the first size the names of ordinary length are shown whole (a smaller screen gives a
  // smaller window, and the names their ellipsis).
  const bool firstSize = window.width() >= TfrmMain::kWidth;
  for (int row = 0; row < 3; ++row) {
    const QFileInfo info(QString::fromStdString(clips[static_cast<size_t>(row)]));
    SCOPED_TRACE(info.fileName().toStdString());
    const QModelIndex cell = model.index(row, TFileList::colSource);
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString(), info.fileName());
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), info.absolutePath());
    // The window opens wide enough for such names: none is cut.
    if (firstSize) {
      EXPECT_LE(metrics.horizontalAdvance(info.fileName()) + TFileListDelegate::kTextIndent + 6, sourceWidth);
    }
  }
  window.lvFIles->SelectRow(1);
  ASSERT_TRUE(window.grab().save(QString::fromStdString(Shot("first-start-files.png"))));
}

TEST_F(FirstStartTest, TheWindowReopensAsLargeAndWhereItWasLeftUnlessThatIsOffEveryScreen) {
  {
    TfrmMain& window = OpenWindow();
    window.resize(1000, 650);
    window.move(40, 30);
    QApplication::processEvents();
    CloseWindow();
  }
  const TIniStore settings(home_ + "/.config/tarvex-converter/tarvexconverter.ini");
  EXPECT_EQ(settings.ReadInteger(kSettingsSection, kWindowWidthKey, 0), 1000);
  EXPECT_EQ(settings.ReadInteger(kSettingsSection, kWindowHeightKey, 0), 650);
  EXPECT_EQ(settings.ReadInteger(kSettingsSection, kWindowLeftKey, -1), 40);
  EXPECT_EQ(settings.ReadInteger(kSettingsSection, kWindowTopKey, -1), 30);
  {
    TfrmMain& window = OpenWindow();
    EXPECT_EQ(window.size(), QSize(1000, 650));
    EXPECT_EQ(window.pos(), QPoint(40, 30));
    CloseWindow();
  }
  // A position left on a screen that is gone: the size stays, the place is the desktop's.
  TIniStore stored(home_ + "/.config/tarvex-converter/tarvexconverter.ini");
  ASSERT_TRUE(WriteWindowFrame(stored, QRect(9000, 7000, 980, 640)));
  {
    TfrmMain& window = OpenWindow();
    EXPECT_EQ(window.size(), QSize(980, 640));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.pos())) << window.pos().x() << "," << window.pos().y();
  }
}

// The letters after "&" in the texts of one menu (or the menu bar).
QString MnemonicsOf(const QStringList& texts, QStringList* missing) {
  QString letters;
  for (const QString& text : texts) {
    QString plain = text;
    plain.replace("&&", "");
    const int at = plain.indexOf('&');
    if (at < 0 || at + 1 >= plain.size()) {
      if (missing) *missing << text;
      continue;
    }
    letters += plain[at + 1].toLower();
  }
  return letters;
}

TEST_F(FirstStartTest, EveryMenuAndEntryHasItsOwnAltLetter) {
  TfrmMain& window = OpenWindow();
  QStringList missing;
  const QString bar = MnemonicsOf({window.btnMenuFile->text(), window.btnMenuEdit->text(),
                                   window.btnPreference->text(), window.btnMenuHelp->text(),
                                   window.btnWebsite->text()},
                                  &missing);
  for (QMenu* menu : {window.suiPopupMenuFile, window.suiPopupMenuEdit, window.suiPopupMenuHelp}) {
    QStringList texts;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) texts << action->text();
    const QString letters = MnemonicsOf(texts, &missing);
    SCOPED_TRACE(texts.join(" | ").toStdString());
    EXPECT_EQ(QSet<QChar>(letters.begin(), letters.end()).size(), letters.size()) << letters.toStdString();
  }
  EXPECT_TRUE(missing.isEmpty()) << missing.join(" | ").toStdString();
  EXPECT_EQ(bar, "fephw");

  // Alt+F opens the File menu, Alt+E the Edit menu, Alt+H the Help menu.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (const auto& [key, menu] : std::vector<std::pair<Qt::Key, QMenu*>>{
           {Qt::Key_F, window.suiPopupMenuFile}, {Qt::Key_E, window.suiPopupMenuEdit}, {Qt::Key_H, window.suiPopupMenuHelp}}) {
    SCOPED_TRACE(static_cast<int>(key));
    bool opened = false;
    // The menu runs its own loop: look and close it from inside.
    QTimer::singleShot(300, [&, menu = menu] {
      opened = menu->isVisible();
      menu->close();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [menu = menu] { menu->close(); });
    guard.start(2000);
    QTest::keyClick(&window, key, Qt::AltModifier);
    test::RunQtLoopUntil([&] { return opened; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(opened);
  }
}

TEST_F(FirstStartTest, ATypedOutputFolderIsCheckedWhenTheBoxIsLeft) {
  TfrmMain& window = OpenWindow();
  const std::string before = window.edDirectory->text().toStdString();
  const auto type = [&](const std::string& text) {
    window.edDirectory->setFocus();
    window.edDirectory->selectAll();
    QTest::keyClicks(window.edDirectory, QString::fromStdString(text));
    window.btnBrows->setFocus();  // leaving the box
    QApplication::processEvents();
  };
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // A folder that cannot be made: one message, the folder shown before stays.
  type("/proc/tarvex/out");
  ASSERT_EQ(messages_.size(), 1) << messages_.join('\n').toStdString();
  EXPECT_TRUE(messages_[0].contains("/proc/tarvex/out")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains(QString::fromStdString("The output folder stays " + before)))
      << messages_[0].toStdString();
  EXPECT_EQ(window.edDirectory->text().toStdString(), before);
  EXPECT_EQ(window.Global().Settings().ReadString(kSettingsSection, kOutputDirKey, ""), before);

  // A new folder with spaces: taken, and made when the first file goes there.
  const std::string typed = root_ + "/my converted files/Tarvex Converter";
  type(typed);
  EXPECT_EQ(messages_.size(), 1) << messages_.join('\n').toStdString();
  EXPECT_EQ(window.edDirectory->text().toStdString(), typed);
  EXPECT_EQ(window.Global().Settings().ReadString(kSettingsSection, kOutputDirKey, ""), typed);
  EXPECT_EQ(window.Global().FolderForUse(kOutputDirKey), typed);
  EXPECT_TRUE(fs::is_directory(typed));
}

// A snapshot on a fresh home goes to <videos>/Tarvex Converter, made when it is taken.
TEST_F(FirstStartTest, ASnapshotGoesIntoTheDefaultFolderWithItsSpace) {
  const std::string clip = MakeClip(root_ + "/snap clip.mp4", 4);
  const std::string folder = home_ + "/Videos/Tarvex Converter";
  TfrmMain& window = OpenWindow();
  EXPECT_FALSE(fs::exists(folder)) << "made when it is first used";
  window.lvFIles->OpenFilesDialog = [&](QWidget*) { return QStringList{QString::fromStdString(clip)}; };
  QTest::mouseClick(window.btnAdd, Qt::LeftButton);
  ASSERT_EQ(window.lvFIles->List().Count(), 1);
  window.preview->imgbtnPlayClick();
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return window.preview->lblTime->text() != preview::kResetTimeText; }, kGenerous));
  window.preview->imgbtnPauseClick();
  const QStringList written = window.preview->imgbtnSnapClick();
  ASSERT_FALSE(written.isEmpty());
  for (const QString& file : written) {
    EXPECT_EQ(QFileInfo(file).absolutePath().toStdString(), folder);
    EXPECT_FALSE(QImage(file).isNull()) << file.toStdString();
  }
  // The window says where it went instead of opening the file manager.
  EXPECT_TRUE(desktop_->Folders.empty());
  EXPECT_TRUE(window.preview->lblSnapNotice->text().contains(QFileInfo(written.front()).fileName()))
      << window.preview->lblSnapNotice->text().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform's own screen is 800x800, smaller than the window's first size: the
  // tests give it a common desktop's screen.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    const std::string config = test::TempDir() + "/screen.json";
    std::ofstream(config) << R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false, "screens": [)"
                          << R"({"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                          << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})";
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  }
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

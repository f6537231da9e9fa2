// The main window's preview following the file list, on the X11 platform where SDL draws into the
// panel's native window: a row the user moves to shows its first picture, paused; Play plays the
// row on show or the one just chosen; quick moves open only the last row; the panel is black or
// the paused picture again once a menu or a dialog over it closes, and black after Stop; a
// snapshot with fresh settings writes one full-size JPEG and says so in the window. The panel's
// pixels are read back from the X server. Run under xvfb-run; elsewhere the cases are skipped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <functional>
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
#include "PlayerPanel.h"
#include "PreviewPanel.h"
#include "PreviewRules.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kGenerous{30000};

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

void Settle(int ms) { RunLoopUntil([] { return false; }, std::chrono::milliseconds(ms)); }

// A 352x288 clip whose first second is one colour and whose next three seconds are another, with
// a tone (H.264 and AAC in MP4).
std::string MakeColourClip(const std::string& path, const char* first, const char* later) {
  const std::string command =
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=") + first +
      ":s=352x288:r=25:d=1 -f lavfi -i color=c=" + later +
      ":s=352x288:r=25:d=3 -f lavfi -i sine=frequency=440:duration=4 -filter_complex "
      "'[0:v][1:v]concat=n=2:v=1:a=0[v]' -map '[v]' -map 2:a -c:v libx264 -preset ultrafast "
      "-pix_fmt yuv420p -c:a aac -shortest '" + path + "'";
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  return path;
}

std::string MakeTone(const std::string& path) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=330:duration=4 -c:a libmp3lame '" +
                              path + "'";
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  return path;
}

// The share of the sampled pixels of the image's centre (the middle third each way), or of all
// of it, that lies within 60 of the colour in every channel.
double ShareNear(const QImage& image, QColor colour, bool centreOnly) {
  if (image.isNull()) return 0;
  const QRect area = centreOnly ? QRect(image.width() / 3, image.height() / 3, image.width() / 3, image.height() / 3)
                                : image.rect();
  int near = 0, total = 0;
  for (int y = area.top(); y <= area.bottom(); y += 3)
    for (int x = area.left(); x <= area.right(); x += 3) {
      const QRgb p = image.pixel(x, y);
      ++total;
      if (std::abs(qRed(p) - colour.red()) <= 60 && std::abs(qGreen(p) - colour.green()) <= 60 &&
          std::abs(qBlue(p) - colour.blue()) <= 60)
        ++near;
    }
  return total ? static_cast<double>(near) / total : 0;
}

struct TRecordingDesktop : IDesktopServices {
  std::vector<QString>* folders;
  explicit TRecordingDesktop(std::vector<QString>* f) : folders(f) {}
  bool OpenFolder(const QString& folder) override {
    folders->push_back(folder);
    return true;
  }
  bool OpenUrl(const QString&) override { return true; }
};

class PreviewFollowsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    mediaDir_ = test::TempDir();
    snapDir_ = test::TempDir() + "/snaps";
    ::setenv("TARVEX_DATA_DIR", dataDir_.c_str(), 1);
    // Fresh settings: the folders alone.
    TIniStore settings(dataDir_ + "/" + kSettingsFileName);
    settings.WriteString(kSettingsSection, kOutputDirKey, test::TempDir());
    settings.WriteString(kSettingsSection, kSnapOutputDirKey, snapDir_);
    window_ = std::make_unique<TfrmMain>(std::make_unique<TRecordingDesktop>(&folders_), std::make_unique<test::TNoPower>());
    window_->Message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons) {
      return QMessageBox::Yes;
    };
    window_->lvFIles->OpenFilesDialog = [this](QWidget*) { return toOpen_; };
    window_->move(0, 0);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(TPlayerPanel::DrawsWithSdl());
  }

  void TearDown() override {
    if (!window_) return;
    window_->close();
    window_.reset();
  }

  TPreviewPanel& P() { return *window_->preview; }
  TFileListView& List() { return *window_->lvFIles; }

  void Add(const std::vector<std::string>& paths) {
    toOpen_.clear();
    for (const auto& p : paths) toOpen_ << QString::fromStdString(p);
    window_->btnAddClick();
  }

  void ClickRow(int row) {
    QTest::mouseClick(List().viewport(), Qt::LeftButton, {},
                      List().visualRect(List().Model().index(row, 1)).center());
  }

  // What the X server shows in the panel's window.
  QImage OnScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(P().pan1->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }

  bool CentreBecomes(QColor colour) {
    return RunLoopUntil([&] { return ShareNear(OnScreen(), colour, true) > 0.9; });
  }
  bool PanelBecomesBlack() {
    return RunLoopUntil([&] { return ShareNear(OnScreen(), Qt::black, false) > 0.98; }, std::chrono::milliseconds(5000));
  }

  // Files opened so far: each open logs its duration line.
  int Opens() { return P().mmoLog->toPlainText().count("duration: "); }

  void SaveScreenshot(const std::string& name) {
    Settle(150);  // what changed last reaches the screen
    ASSERT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(window_->winId())
                    .save(QString::fromStdString(test::ScreenshotFolder() + "/" + name)));
  }

  std::string dataDir_, mediaDir_, snapDir_;
  std::unique_ptr<TfrmMain> window_;
  std::vector<QString> folders_;
  QStringList toOpen_;
};

using Buttons = std::vector<bool>;
// Enabled state of Play, Pause, Stop, Snapshot.
Buttons Transport(TPreviewPanel& p) {
  return {p.imgbtnPlay->isEnabled(), p.imgbtnPause->isEnabled(), p.imgbtnStop->isEnabled(), p.imgbtnSnap->isEnabled()};
}
const Buttons kShownPaused = {true, false, true, true};
const Buttons kPlaying = {false, true, true, true};

const QColor kRed(255, 0, 0), kLime(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

TEST_F(PreviewFollowsListTest, TheChosenRowShowsItsFirstPictureAndPlayPlaysIt) {
  const std::string a = MakeColourClip(mediaDir_ + "/a.mp4", "red", "lime");
  const std::string b = MakeColourClip(mediaDir_ + "/b.mp4", "blue", "yellow");
  const std::string tone = MakeTone(mediaDir_ + "/tone.mp3");
  Add({a, b, tone});

  ClickRow(1);
  ASSERT_TRUE(RunLoopUntil([&] { return P().OpenFile() == b; }));
  EXPECT_EQ(Transport(P()), kShownPaused);
  ASSERT_TRUE(CentreBecomes(kBlue));
  // Paused at the first picture: a second and a half later it is still the first second's.
  Settle(1500);
  EXPECT_GT(ShareNear(OnScreen(), kBlue, true), 0.9);
  SaveScreenshot("preview-follows-list-paused.png");

  // Play plays the row on show.
  QTest::mouseClick(P().imgbtnPlay, Qt::LeftButton);
  EXPECT_EQ(P().OpenFile(), b);
  EXPECT_EQ(Transport(P()), kPlaying);
  ASSERT_TRUE(CentreBecomes(kYellow));

  // While it plays, the keyboard moves up a row and Play comes at once: that row plays.
  List().setFocus();
  QTest::keyClick(&List(), Qt::Key_Up);
  EXPECT_EQ(List().SelectedRow(), 0);
  EXPECT_TRUE(P().imgbtnPlay->isEnabled());
  QTest::mouseClick(P().imgbtnPlay, Qt::LeftButton);
  EXPECT_EQ(P().OpenFile(), a);
  EXPECT_EQ(Transport(P()), kPlaying);
  ASSERT_TRUE(CentreBecomes(kRed));
  ASSERT_TRUE(CentreBecomes(kLime));

  // A sound file leaves a clean panel, not the last picture of the clip.
  ClickRow(2);
  ASSERT_TRUE(RunLoopUntil([&] { return P().OpenFile() == tone; }));
  EXPECT_EQ(Transport(P()), kShownPaused);
  Settle(300);
  EXPECT_LT(ShareNear(OnScreen(), kLime, false), 0.01);
  EXPECT_TRUE(PanelBecomesBlack());
  SaveScreenshot("preview-follows-list-sound.png");
}

TEST_F(PreviewFollowsListTest, QuickMovesOpenOnlyTheLastRow) {
  const std::string clip = MakeColourClip(mediaDir_ + "/0.mp4", "red", "lime");
  std::vector<std::string> rows = {clip};
  for (int i = 1; i < 6; ++i) {
    rows.push_back(mediaDir_ + "/" + std::to_string(i) + ".mp4");
    fs::copy_file(clip, rows.back());
  }
  Add(rows);
  ClickRow(0);
  ASSERT_TRUE(RunLoopUntil([&] { return P().OpenFile() == rows[0]; }));
  const int before = Opens();
  ASSERT_EQ(before, 1);
  List().setFocus();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(&List(), Qt::Key_Down);
    Settle(40);
  }
  // The window answered every key at once: nothing opened while the keys came.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 40 + 400));
  EXPECT_EQ(Opens(), before);
  EXPECT_EQ(P().OpenFile(), rows[0]);
  ASSERT_TRUE(RunLoopUntil([&] { return P().OpenFile() == rows[5]; }));
  Settle(3 * TPreviewPanel::kSelectionSettleMs);
  EXPECT_EQ(Opens(), before + 1);
  EXPECT_EQ(List().SelectedRow(), 5);
  EXPECT_TRUE(CentreBecomes(kRed));
}

// A popup over the panel, shown until its window is on screen, then closed.
void CoverAndClose(QWidget& cover, const QRect& globalArea) {
  cover.setGeometry(globalArea);
  cover.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
  Settle(200);
  cover.close();
  Settle(400);
}

TEST_F(PreviewFollowsListTest, ThePanelIsBlackOrThePausedPictureOnceCoversCloseAndBlackAfterStop) {
  const std::string a = MakeColourClip(mediaDir_ + "/a.mp4", "red", "lime");
  Add({a});
  const QRect panel(P().pan1->mapToGlobal(QPoint(0, 0)), P().pan1->size());

  // Nothing open: a menu over the panel leaves black behind.
  QMenu menu;
  for (int i = 0; i < 12; ++i) menu.addAction(QString("Menu item %1").arg(i));
  menu.popup(panel.topLeft() + QPoint(20, 20));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  Settle(200);
  ASSERT_LT(ShareNear(OnScreen(), Qt::black, false), 0.9);  // the menu is over the panel
  menu.close();
  EXPECT_TRUE(PanelBecomesBlack());

  // A paused picture comes back after a dialog over it closes.
  ClickRow(0);
  ASSERT_TRUE(CentreBecomes(kRed));
  QDialog dialog(window_.get(), Qt::Dialog | Qt::FramelessWindowHint);
  QPalette white = dialog.palette();
  white.setColor(QPalette::Window, Qt::white);
  dialog.setPalette(white);
  dialog.setAutoFillBackground(true);
  CoverAndClose(dialog, panel.adjusted(10, 10, -10, -10));
  EXPECT_TRUE(CentreBecomes(kRed));
  EXPECT_LT(ShareNear(OnScreen(), Qt::white, false), 0.01);

  // After Stop the last picture goes.
  QTest::mouseClick(P().imgbtnPlay, Qt::LeftButton);
  ASSERT_TRUE(CentreBecomes(kLime));
  QTest::mouseClick(P().imgbtnStop, Qt::LeftButton);
  EXPECT_TRUE(P().OpenFile().empty());
  EXPECT_TRUE(PanelBecomesBlack());
  // And stays black under a cover that comes and goes.
  QDialog again(window_.get(), Qt::Dialog | Qt::FramelessWindowHint);
  again.setPalette(white);
  again.setAutoFillBackground(true);
  CoverAndClose(again, panel.adjusted(30, 30, -30, -30));
  EXPECT_TRUE(PanelBecomesBlack());
  SaveScreenshot("preview-follows-list-stopped.png");
}

TEST_F(PreviewFollowsListTest, ASnapshotWithFreshSettingsWritesOneFullSizeJpegAndSaysSo) {
  const std::string a = MakeColourClip(mediaDir_ + "/snap.mp4", "red", "lime");
  Add({a});
  ClickRow(0);
  ASSERT_TRUE(CentreBecomes(kRed));
  QTest::mouseClick(P().imgbtnSnap, Qt::LeftButton);

  std::vector<std::string> files;
  if (fs::exists(snapDir_))
    for (const auto& entry : fs::directory_iterator(snapDir_)) files.push_back(entry.path().filename().string());
  ASSERT_EQ(files, std::vector<std::string>{"Snapshot_full.jpg"});
  const std::string jpg = snapDir_ + "/Snapshot_full.jpg";
  std::string size;
  ASSERT_EQ(test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of "
                             "csv=p=0 '" + jpg + "'",
                             &size),
            0);
  EXPECT_EQ(QString::fromStdString(size).trimmed().toStdString(), "mjpeg,352,288");
  // The file manager stays closed; the window names the file and offers its folder.
  EXPECT_TRUE(folders_.empty());
  EXPECT_TRUE(P().lblSnapNotice->text().contains("Snapshot_full.jpg")) << P().lblSnapNotice->text().toStdString();
  EXPECT_TRUE(P().btnSnapFolder->isVisible());
  SaveScreenshot("preview-snapshot-notice.png");
  QTest::mouseClick(P().btnSnapFolder, Qt::LeftButton);
  ASSERT_EQ(folders_.size(), 1u);
  EXPECT_EQ(fs::weakly_canonical(folders_[0].toStdString()), fs::weakly_canonical(snapDir_));
  // A second snapshot keeps the first and names its own file.
  QTest::mouseClick(P().imgbtnSnap, Qt::LeftButton);
  EXPECT_TRUE(fs::exists(snapDir_ + "/Snapshot_full_1.jpg"));
  EXPECT_TRUE(P().lblSnapNotice->text().contains("Snapshot_full_1.jpg"));
}

}  // namespace

int main(int argc, char** argv) {
  // The X11 platform when there is a display: SDL draws into the panel there.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("DISPLAY"))
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
  ::unsetenv("TARVEX_PLAYER_QT_DRAWING");
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  TMainThreadPump pump;
  return RUN_ALL_TESTS();
}

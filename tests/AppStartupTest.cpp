// Start-up windows: the splash picture and its closing rule, and the about window behind the Help
// menu. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; saves
// build/screenshots/splash.png and build/screenshots/about.png.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AboutWindow.h"
#include "AppTestDoubles.h"
#include "CoverWindow.h"
#include "DesktopServices.h"
#include "GlobalObject.h"
#include "MainWindow.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using test::ScreenshotFolder;

// A program folder with skin/tarvexcover.jpg of the given size, written as a real JPEG.
std::string FolderWithCover(int width, int height) {
  // EXPECT rather than ASSERT, because gtest's fatal ASSERT macros only work in functions
  // returning void; a failed write then shows up as a failure of the test that uses the folder.
  const std::string folder = test::TempDir();
  fs::create_directories(folder + "/skin");
  QImage image(width, height, QImage::Format_RGB32);
  // The red channel of 200 leaves room above the later check of more than 150, since JPEG
  // compression shifts colours slightly.
  image.fill(QColor(200, 40, 40));
  EXPECT_TRUE(image.save(QString::fromStdString(folder + "/skin/tarvexcover.jpg"), "JPG"));
  return folder;
}

TEST(CoverWindow, TakesTheSizeOfTheSkinPictureOrTheBuiltInOne) {
  struct Case {
    const char* what;
    int width, height;  // 0: no skin picture
  };
  // A width of 0 marks the case with no skin folder at all. For "skin 200x120" the window must be
  // 200x120, and the pixel at (100, 60) must read red above 150.
  for (const Case& c : {Case{"skin 640x360", 640, 360}, Case{"skin 200x120", 200, 120}, Case{"no skin", 0, 0}}) {
    SCOPED_TRACE(c.what);
    const std::string folder = c.width ? FolderWithCover(c.width, c.height) : test::TempDir();
    // The second argument reports whether the main window is visible; always answering false keeps
    // the cover waiting, so none of these checks sees it close.
    TfrmCover cover(QString::fromStdString(folder), [] { return false; });
    if (c.width) {
      EXPECT_TRUE(cover.UsesSkinPicture());
      EXPECT_EQ(cover.size(), QSize(c.width, c.height));
      // The shown picture is the file's, not the drawn one.
      EXPECT_GT(cover.Picture().toImage().pixelColor(c.width / 2, c.height / 2).red(), 150);
    } else {
      EXPECT_FALSE(cover.UsesSkinPicture());
      EXPECT_EQ(cover.size(), QSize(TfrmCover::kBuiltInWidth, TfrmCover::kBuiltInHeight));
    }
    EXPECT_TRUE(cover.windowFlags() & Qt::FramelessWindowHint);
    // Each case, skin or built-in, expects the same 2000 ms tick.
    EXPECT_EQ(cover.Timer()->interval(), 2000);
  }
}

TEST(CoverWindow, AnUnreadableSkinFileFallsBackToTheBuiltInPicture) {
  const std::string folder = test::TempDir();
  fs::create_directories(folder + "/skin");
  // A file with the JPEG name but text content fails to load, and the size must still be the
  // built-in one.
  std::ofstream(folder + "/skin/tarvexcover.jpg") << "not a picture";
  TfrmCover cover(QString::fromStdString(folder), [] { return false; });
  EXPECT_FALSE(cover.UsesSkinPicture());
  EXPECT_EQ(cover.size(), QSize(TfrmCover::kBuiltInWidth, TfrmCover::kBuiltInHeight));
}

TEST(CoverWindow, IsCentredOnTheScreen) {
  TfrmCover cover(QString::fromStdString(test::TempDir()), [] { return false; });
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // One pixel of slack covers the integer halving of odd differences between window and screen
  // sizes.
  EXPECT_LE(std::abs(cover.geometry().center().x() - screen.center().x()), 1);
  EXPECT_LE(std::abs(cover.geometry().center().y() - screen.center().y()), 1);
}

TEST(CoverWindow, WaitsWhileTheMainWindowIsHiddenAndClosesAtTheFirstTickAfterItShows) {
  QWidget mainWindow;
  TfrmCover cover(QString::fromStdString(test::TempDir()), [&mainWindow] { return mainWindow.isVisible(); });
  cover.show();
  ASSERT_TRUE(cover.isVisible());
  for (int tick = 0; tick < 3; ++tick) {
    // Calling the tick slot directly makes each tick happen exactly here, with no event loop or
    // timing involved.
    cover.tmr1Timer();
    EXPECT_TRUE(cover.isVisible()) << "tick " << tick;
    EXPECT_TRUE(cover.Timer()->isActive());
  }
  mainWindow.show();
  // Showing the main window alone changes nothing; the cover only checks the condition inside a
  // tick.
  EXPECT_TRUE(cover.isVisible());  // nothing happens between ticks
  cover.tmr1Timer();
  EXPECT_FALSE(cover.isVisible());
  EXPECT_FALSE(cover.Timer()->isActive());
}

TEST(CoverWindow, TheRunningTimerClosesItOnlyOnceTheMainWindowShows) {
  QWidget mainWindow;
  TfrmCover cover(QString::fromStdString(test::TempDir()), [&mainWindow] { return mainWindow.isVisible(); });
  // At 20 ms the 150 ms wait below spans about seven ticks, each of which must leave the cover
  // open.
  cover.Timer()->setInterval(20);
  cover.show();
  QTest::qWait(150);  // several ticks with the main window hidden
  EXPECT_TRUE(cover.isVisible());
  mainWindow.show();
  // qWaitFor keeps processing events, so the real timer can tick, for up to 2000 ms before giving
  // up.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !cover.isVisible(); }, 2000));
}

TEST(CoverWindow, ScreenshotOfTheBuiltInSplash) {
  TfrmCover cover(QString::fromStdString(test::TempDir()), [] { return false; });
  cover.show();
  QApplication::processEvents();
  const QImage shot = cover.grab().toImage();
  ASSERT_EQ(shot.size(), QSize(TfrmCover::kBuiltInWidth, TfrmCover::kBuiltInHeight));
  // Text is drawn: the middle band holds light pixels over the dark gradient.
  int light = 0;
  // Scans the 40 rows just above the middle across the full width; more than 200 pixels with a
  // gray level over 200 count as drawn text.
  for (int x = 0; x < shot.width(); ++x)
    for (int y = shot.height() / 2 - 40; y < shot.height() / 2; ++y)
      if (qGray(shot.pixel(x, y)) > 200) ++light;
  EXPECT_GT(light, 200);
  ASSERT_TRUE(shot.save(QString::fromStdString(ScreenshotFolder() + "/splash.png")));
}

class AboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test before any window is built if the libraries fail to load.
    ASSERT_TRUE(test::LoadSystemLibraries());
    dataDir_ = test::TempDir();
    ::setenv("TARVEX_DATA_DIR", dataDir_.c_str(), 1);
    // The desktop double appends every opened web address to urls_, which the web-link test reads
    // back.
    window_ = std::make_unique<TfrmMain>(std::make_unique<test::TUrlRecordingDesktop>(&urls_));
    // Any message box answers Yes at once instead of blocking the test.
    window_->Message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons) {
      return QMessageBox::Yes;
    };
  }
  void TearDown() override {
    window_->close();
    window_.reset();
  }

  // Matched by its exact menu text, mnemonic included; nullptr when absent, which only the
  // modal-window test guards against.
  QAction* AboutAction() {
    for (QAction* a : window_->suiPopupMenuHelp->actions())
      if (a->text() == "&About") return a;
    return nullptr;
  }

  // Triggers the menu entry; while the modal window runs, `inside` is called and then OK clicked.
  QWidget* OpenAbout(const std::function<void(TfrmAbout*)>& inside = nullptr) {
    QWidget* shown = nullptr;
    // The zero-delay timer fires once the modal window's own event loop runs inside trigger(), so
    // activeModalWidget is the window being tested.
    QTimer::singleShot(0, [&] {
      shown = QApplication::activeModalWidget();
      auto* about = qobject_cast<TfrmAbout*>(shown);
      if (about && inside) inside(about);
      if (about) QTest::mouseClick(about->btnOK, Qt::LeftButton);
      else if (shown) shown->close();
    });
    AboutAction()->trigger();
    // Set by the timer lambda through its reference capture before trigger() returned.
    return shown;
  }

  std::string dataDir_;
  std::vector<QString> urls_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(AboutTest, TheHelpMenuKeepsItsEntriesAndEndsWithAbout) {
  QStringList texts;
  // Separators are recorded as "-" so the expected list can show where they sit.
  for (QAction* a : window_->suiPopupMenuHelp->actions()) texts << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(texts, QStringList({"&Help", "-", "&Support and Contact", "&About"}));
}

TEST_F(AboutTest, OpensOneModalAboutWindowWithTitleVersionAndNotice) {
  ASSERT_NE(AboutAction(), nullptr);
  // Nothing is built until the menu entry is first used.
  EXPECT_EQ(window_->About(), nullptr);  // created on first use
  bool wasModal = false;
  QWidget* first = OpenAbout([&](TfrmAbout* about) { wasModal = about->isModal() && about->isVisible(); });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, window_->About());
  EXPECT_TRUE(wasModal);
  EXPECT_FALSE(first->isVisible());  // OK closed it

  TfrmAbout* about = window_->About();
  const TGlobalObject& global = window_->Global();
  EXPECT_EQ(about->lblTitle->text().toStdString(), global.AppTitle());
  EXPECT_EQ(about->lblVersion->text(),
            QString::fromStdString(global.VersionText() + TGlobalObject::GetFileVersionText()).simplified());
  EXPECT_TRUE(about->lblVersion->text().startsWith("Version "));
  EXPECT_EQ(about->lblNotice->text(),
            QString::fromUtf8("Copyright \u00A9 2026 the Tarvex Converter developers. Built on FFmpeg, SDL and Qt."));
  EXPECT_TRUE(about->lblWeb->text().contains(QString::fromStdString(global.WebURL())));

  QWidget* second = OpenAbout();
  EXPECT_EQ(second, first);  // the same window the second time
}

TEST_F(AboutTest, TheWebLinkOpensTheWebAddressWithTheDesktopServices) {
  // section('"', 1, 1) takes the text between the first and second double quote, the address
  // inside the label's link markup.
  OpenAbout([](TfrmAbout* about) { emit about->lblWeb->linkActivated(about->lblWeb->text().section('"', 1, 1)); });
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0].toStdString(), window_->Global().WebURL());
}

TEST_F(AboutTest, ScreenshotOfTheAboutWindow) {
  OpenAbout([](TfrmAbout* about) {
    QApplication::processEvents();
    // Grabbed while the modal window is still shown, before OK is clicked.
    EXPECT_TRUE(about->grab().save(QString::fromStdString(ScreenshotFolder() + "/about.png")));
  });
  EXPECT_TRUE(fs::exists(ScreenshotFolder() + "/about.png"));
}

}  // namespace

int main(int argc, char** argv) {
  // Windows need a platform; without a display the offscreen one draws into memory.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // Created after InitGoogleTest has removed gtest's own flags from argc and argv, and before any
  // test builds a widget.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// The player panel on the offscreen platform, where pictures reach it through the player's
// picture sink and Qt paints them: what it paints, how it holds back a flood of pictures, and how
// its size reaches the player.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Player.h"
#include "PlayerPanel.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;

// A surface of the size given whose left half is one colour and right half another (blue, green,
// red bytes).
std::unique_ptr<TBitmap> TwoColourSurface(int width, int height, QRgb left, QRgb right) {
  auto surface = std::make_unique<TBitmap>(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = surface->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const QRgb c = x < width / 2 ? left : right;
      row[x * 3] = static_cast<uint8_t>(qBlue(c));
      row[x * 3 + 1] = static_cast<uint8_t>(qGreen(c));
      row[x * 3 + 2] = static_cast<uint8_t>(qRed(c));
    }
  }
  return surface;
}

QImage Painted(TPlayerPanel& panel) { return panel.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Hands the surface to the sink from another thread, as the player's play thread does.
void HandFromPlayThread(const TPictureSink& sink, const std::unique_ptr<TBitmap>& surface) {
  std::thread([&] { sink(*surface, TDisplayRect{0, 0, surface->Width(), surface->Height()}); }).join();
}

TEST(UiPlayerPanelTest, DrawsWithQtOnTheOffscreenPlatform) {
  EXPECT_FALSE(TPlayerPanel::DrawsWithSdl());
  TPlayerPanel panel;
  EXPECT_EQ(panel.WindowHandle(), 0u);
  // Qt paints it: none of the attributes that hand a native window to SDL.
  EXPECT_FALSE(panel.testAttribute(Qt::WA_NativeWindow));
  EXPECT_FALSE(panel.testAttribute(Qt::WA_PaintOnScreen));
  EXPECT_TRUE(panel.LastPicture().isNull());
}

TEST(UiPlayerPanelTest, PaintsBlackBeforeAnyPicture) {
  TPlayerPanel panel;
  panel.resize(64, 48);
  const QImage painted = Painted(panel);
  ASSERT_EQ(painted.size(), QSize(64, 48));
  for (const QPoint p : {QPoint(0, 0), QPoint(32, 24), QPoint(63, 47)}) EXPECT_EQ(painted.pixel(p), qRgb(0, 0, 0));
}

TEST(UiPlayerPanelTest, PaintsAPictureHandedToTheSinkScaledToThePanel) {
  TPlayerPanel panel;
  panel.resize(200, 100);
  int arrived = 0;
  QObject::connect(&panel, &TPlayerPanel::pictureArrived, [&] { ++arrived; });
  const auto surface = TwoColourSurface(20, 10, qRgb(255, 0, 0), qRgb(0, 0, 255));
  HandFromPlayThread(panel.PictureSink(), surface);
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return arrived > 0; }, 2s));

  EXPECT_EQ(panel.LastPicture().size(), QSize(20, 10));
  const QImage painted = Painted(panel);
  ASSERT_EQ(painted.size(), QSize(200, 100));
  // Away from the seam the smooth scaling leaves the colours as they were.
  for (const QPoint p : {QPoint(5, 5), QPoint(80, 50), QPoint(20, 95)}) EXPECT_EQ(painted.pixel(p), qRgb(255, 0, 0));
  for (const QPoint p : {QPoint(120, 50), QPoint(195, 5), QPoint(190, 95)}) EXPECT_EQ(painted.pixel(p), qRgb(0, 0, 255));
}

// Counts the queued calls delivered to an object (the updates the sink posts to the GUI thread).
class TQueuedCallCounter : public QObject {
 public:
  int calls = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++calls;
    return false;
  }
};

TEST(UiPlayerPanelTest, FloodOfPicturesQueuesOneUpdateAndKeepsTheNewest) {
  TPlayerPanel panel;
  panel.resize(40, 40);
  int arrived = 0;
  QObject::connect(&panel, &TPlayerPanel::pictureArrived, [&] { ++arrived; });
  TQueuedCallCounter queued;
  panel.installEventFilter(&queued);
  const TPictureSink sink = panel.PictureSink();
  // The GUI thread does not run while the play thread hands over 50 pictures.
  std::thread([&] {
    for (int i = 0; i < 50; ++i) {
      const auto surface = TwoColourSurface(8, 8, qRgb(i, 0, 0), qRgb(i, 0, 0));
      sink(*surface, TDisplayRect{0, 0, 8, 8});
    }
  }).join();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(queued.calls, 1);
  EXPECT_EQ(arrived, 1);
  ASSERT_FALSE(panel.LastPicture().isNull());
  EXPECT_EQ(panel.LastPicture().pixel(0, 0), qRgb(49, 0, 0));

  // The slot is free again: the next picture queues a new update.
  HandFromPlayThread(sink, TwoColourSurface(8, 8, qRgb(0, 200, 0), qRgb(0, 200, 0)));
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return arrived == 2; }, 2s));
  EXPECT_EQ(queued.calls, 2);
  EXPECT_EQ(panel.LastPicture().pixel(0, 0), qRgb(0, 200, 0));
}

TEST(UiPlayerPanelTest, ClearDropsThePictureAndPaintsBlack) {
  TPlayerPanel panel;
  panel.resize(30, 30);
  int arrived = 0;
  QObject::connect(&panel, &TPlayerPanel::pictureArrived, [&] { ++arrived; });
  HandFromPlayThread(panel.PictureSink(), TwoColourSurface(4, 4, qRgb(255, 255, 255), qRgb(255, 255, 255)));
  ASSERT_TRUE(test::RunQtLoopUntil([&] { return arrived > 0; }, 2s));
  ASSERT_EQ(Painted(panel).pixel(15, 15), qRgb(255, 255, 255));

  // A picture still waiting in the slot when the panel is cleared is dropped too.
  HandFromPlayThread(panel.PictureSink(), TwoColourSurface(4, 4, qRgb(255, 255, 0), qRgb(255, 255, 0)));
  panel.Clear();
  QCoreApplication::processEvents();
  EXPECT_TRUE(panel.LastPicture().isNull());
  EXPECT_EQ(Painted(panel).pixel(15, 15), qRgb(0, 0, 0));
}

TEST(UiPlayerPanelTest, SinkOutlivingThePanelDropsPictures) {
  auto panel = std::make_unique<TPlayerPanel>();
  const TPictureSink sink = panel->PictureSink();
  panel.reset();
  // Nothing is posted to the destroyed panel (AddressSanitizer builds would catch a use).
  HandFromPlayThread(sink, TwoColourSurface(4, 4, qRgb(1, 2, 3), qRgb(1, 2, 3)));
  QCoreApplication::processEvents();
  SUCCEED();
}

// A real playback into the panel: the library's player draws the fixture's pictures through the
// sink, and a resize of the panel changes the size of the surfaces it hands over.
class UiPlayerPanelPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(player.LoadLibraries("")) << player.LastErrMsg();
  }
  void TearDown() override { player.Stop(true); }

  TZOZizavo player;
};

TEST_F(UiPlayerPanelPlaybackTest, PlayerPicturesArePaintedAndFollowTheResize) {
  TPlayerPanel panel;
  panel.resize(160, 120);
  panel.Attach(&player);
  // Resize events reach a shown widget only.
  panel.show();
  ASSERT_EQ(panel.WindowHandle(), 0u);
  player.OnFileOpen = [&](void*, int64_t, int, int, int& screenWidth, int& screenHeight) {
    screenWidth = panel.PhysicalSize().width();
    screenHeight = panel.PhysicalSize().height();
  };
  ASSERT_TRUE(player.Open(test::Fixture("h264_aac.mp4"), panel.WindowHandle())) << player.LastErrMsg();

  ASSERT_TRUE(test::RunQtLoopUntil([&] { return panel.LastPicture().size() == QSize(160, 120); }, 5s))
      << "last picture " << panel.LastPicture().width() << "x" << panel.LastPicture().height();
  // The fixture's test pattern is colourful: the painted panel shows the picture, not black.
  const QImage painted = Painted(panel);
  int lit = 0;
  for (int y = 0; y < painted.height(); y += 4)
    for (int x = 0; x < painted.width(); x += 4)
      if (qGray(painted.pixel(x, y)) > 40) ++lit;
  EXPECT_GT(lit, 100);

  panel.resize(240, 100);
  EXPECT_TRUE(test::RunQtLoopUntil([&] { return panel.LastPicture().size() == QSize(240, 100); }, 5s))
      << "last picture " << panel.LastPicture().width() << "x" << panel.LastPicture().height();
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
  // Pictures reach the panel through the sink only where SDL cannot draw into it: the tests pin
  // the platform that takes that path.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

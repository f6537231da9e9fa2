// The Qt adapters of the engine's preview: QImage views of TBitmap, the floating preview window,
// the pump that lets the Qt event loop serve the main-thread queue, and the whole chain driven
// by a real conversion. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise
// (the suite also passes on xcb under xvfb-run).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BitmapImage.h"
#include "Converter.h"
#include "MainThread.h"
#include "MainThreadPump.h"
#include "PreviewWindow.h"
#include "Previewer.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

// Long enough never to be reached by working code, short enough to end a broken run.
constexpr auto kGenerous = 20s;

// Returns done() as checked after the loop ends, so a predicate that turns true exactly at the
// timeout still counts as success. Only Qt events are processed here, so main-thread hand-offs get
// served only if a TMainThreadPump (or something else hooked into Qt) is alive.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerous) {
  return tarvex::test::RunQtLoopUntil(done, timeout);
}

// Runs the event loop for a fixed time (for checks that something does NOT happen).
void RunLoopFor(std::chrono::milliseconds time) {
  // The predicate is constantly false, so the loop always runs the whole time and the result is
  // ignored.
  RunLoopUntil([] { return false; }, time);
}

// Field order matches the byte order FillPattern writes into a row: blue at x*3, green at x*3+1,
// red at x*3+2.
struct Bgr {
  uint8_t b, g, r;
};

// Each channel wraps modulo 256 through the uint8_t cast. For example, x=40, y=0, seed=3 gives b =
// 283 -> 27, g = 9, r = 215.
Bgr PatternAt(int x, int y, int seed) {
  return Bgr{static_cast<uint8_t>(x * 7 + seed), static_cast<uint8_t>(y * 11 + seed * 3),
             static_cast<uint8_t>((x + y) * 5 + seed * 5)};
}

// A picture with a different colour at every pixel; the row padding holds a value no pixel shows.
void FillPattern(TBitmap& bitmap, int seed) {
  // Height() and Width() bound the loops, so an empty bitmap writes nothing.
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const Bgr p = PatternAt(x, y, seed);
      row[x * 3] = p.b;
      row[x * 3 + 1] = p.g;
      row[x * 3 + 2] = p.r;
    }
    // Bytes from Width()*3 up to Stride() are the row padding. They get 0xEE so
    // PaintingOnTheViewChangesTheBitmap can prove that painting never spills into them.
    for (int i = bitmap.Width() * 3; i < bitmap.Stride(); ++i) row[i] = 0xEE;
  }
}

// Sample points spread over the picture, corners included.
std::vector<QPoint> SamplePoints(int width, int height) {
  // A 5x5 grid at quarters of (size - 1), using integer division. For width 97 the columns are 0,
  // 24, 48, 72 and 96. For a 1x1 picture all 25 points are (0,0), and the duplicates are harmless.
  std::vector<QPoint> points;
  for (int fy : {0, 1, 2, 3, 4})
    for (int fx : {0, 1, 2, 3, 4}) points.emplace_back((width - 1) * fx / 4, (height - 1) * fy / 4);
  return points;
}

// Compares an image (e.g. a grab of a window) with the bitmap at the sample points, allowing ±2
// per channel for the paint path. Returns the first difference, empty when they agree.
std::string ImageDifference(const QImage& image, const TBitmap& bitmap) {
  // A larger image is accepted and only its top-left area is compared. A smaller one would make
  // pixelColor read outside the image.
  if (image.width() < bitmap.Width() || image.height() < bitmap.Height()) return "the image is too small";
  for (const QPoint& p : SamplePoints(bitmap.Width(), bitmap.Height())) {
    // Reads the bitmap's bytes in B, G, R order, the same order FillPattern writes them.
    const uint8_t* px = bitmap.ScanLine(p.y()) + p.x() * 3;
    const QColor c = image.pixelColor(p);
    // Each channel may differ by up to 2 so that scaling or colour conversion in the paint path
    // does not fail the check.
    if (std::abs(c.blue() - px[0]) > 2 || std::abs(c.green() - px[1]) > 2 || std::abs(c.red() - px[2]) > 2)
      return "at " + std::to_string(p.x()) + "," + std::to_string(p.y()) + ": shown rgb(" +
             std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) +
             "), picture rgb(" + std::to_string(px[2]) + "," + std::to_string(px[1]) + "," +
             std::to_string(px[0]) + ")";
  }
  // An empty string means agreement. Callers compare it with "" so that a failure prints the
  // located difference.
  return {};
}

// Uses EXPECT rather than ASSERT, so the test keeps running and reports later checks too.
void ExpectImageShowsBitmap(const QImage& image, const TBitmap& bitmap) {
  EXPECT_EQ(ImageDifference(image, bitmap), "");
}

// The window-centring checks compare against the centre of the primary screen's available
// geometry, not its full geometry.
QRect AvailableArea() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

// ---------------------------------------------------------------------------------------------
// BitmapImage

class BitmapImageTest : public ::testing::TestWithParam<QSize> {};

// The view must wrap the bitmap's own buffer in place: same size, same bytes per line, BGR888
// format, and the same data pointer.
TEST_P(BitmapImageTest, ViewHasTheBitmapsSizeStrideAndByteOrder) {
  TBitmap bitmap(GetParam().width(), GetParam().height());
  FillPattern(bitmap, 3);
  const QImage image = BitmapImage(bitmap);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.format(), QImage::Format_BGR888);
  EXPECT_EQ(image.size(), GetParam());
  EXPECT_EQ(image.bytesPerLine(), bitmap.Stride());
  // Pointer equality is the proof that BitmapImage shares the buffer rather than copying it.
  EXPECT_EQ(image.constBits(), bitmap.Bits()) << "the view copied the pixels";
  ExpectImageShowsBitmap(image, bitmap);
  // Every pixel, not only the samples: the rows must line up all the way down.
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const Bgr p = PatternAt(x, y, 3);
      // ASSERT stops at the first bad pixel, so a stride error reports one location instead of
      // thousands.
      ASSERT_EQ(image.pixel(x, y), qRgb(p.r, p.g, p.b)) << x << "," << y;
    }
}

// The pixel is written after the view was made. It can only show up in the view if the two share
// memory.
TEST_P(BitmapImageTest, PixelsWrittenInTheBitmapShowInTheView) {
  TBitmap bitmap(GetParam().width(), GetParam().height());
  const QImage image = BitmapImage(bitmap);
  // The last pixel of the last row is the one most sensitive to a wrong stride.
  const int x = bitmap.Width() - 1, y = bitmap.Height() - 1;
  uint8_t* px = bitmap.ScanLine(y) + x * 3;
  px[0] = 10;   // blue
  px[1] = 20;   // green
  px[2] = 250;  // red
  EXPECT_EQ(image.pixel(x, y), qRgb(250, 20, 10));
}

// Writing through the mutable view must land in the bitmap's bytes and nowhere else.
TEST_P(BitmapImageTest, PaintingOnTheViewChangesTheBitmap) {
  TBitmap bitmap(GetParam().width(), GetParam().height());
  FillPattern(bitmap, 1);
  QImage image = BitmapImage(bitmap);
  struct Case {
    QPoint at;
    QColor colour;
  } cases[] = {{{0, 0}, QColor(1, 2, 3)}, {{bitmap.Width() - 1, bitmap.Height() - 1}, QColor(200, 100, 50)}};
  for (const Case& c : cases) {
    {
      // The inner block ends the QPainter before the bytes are checked.
      QPainter painter(&image);
      painter.fillRect(QRect(c.at, QSize(1, 1)), c.colour);
    }
    // If the QImage had detached, the paint would have gone to a private copy and left the bitmap
    // unchanged.
    EXPECT_EQ(image.constBits(), bitmap.Bits()) << "painting detached the view from the bitmap";
    const uint8_t* px = bitmap.ScanLine(c.at.y()) + c.at.x() * 3;
    EXPECT_EQ(px[0], c.colour.blue());
    EXPECT_EQ(px[1], c.colour.green());
    EXPECT_EQ(px[2], c.colour.red());
  }
  // The row padding is not part of the picture.
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int i = bitmap.Width() * 3; i < bitmap.Stride(); ++i) ASSERT_EQ(bitmap.ScanLine(y)[i], 0xEE);
}

// A view of a const bitmap shares the pixels for reading. Writing through it must leave the bitmap
// untouched, which QImage achieves by copying before modifying data it was given as const.
TEST_P(BitmapImageTest, ReadOnlyViewSharesThePixelsAndNeverWritesThem) {
  TBitmap bitmap(GetParam().width(), GetParam().height());
  FillPattern(bitmap, 2);
  const TBitmap& constBitmap = bitmap;
  QImage image = BitmapImage(constBitmap);
  EXPECT_EQ(image.constBits(), bitmap.Bits());
  EXPECT_EQ(image.bytesPerLine(), bitmap.Stride());
  // This write goes into the image's own copy. The checks below confirm that the bitmap still
  // holds PatternAt(0, 0, 2).
  image.setPixel(0, 0, qRgb(255, 255, 255));
  const Bgr p = PatternAt(0, 0, 2);
  EXPECT_EQ(bitmap.ScanLine(0)[0], p.b);
  EXPECT_EQ(bitmap.ScanLine(0)[1], p.g);
  EXPECT_EQ(bitmap.ScanLine(0)[2], p.r);
}

// Odd widths give padded rows (33 * 3 = 99 -> 100 bytes); multiples of 4 give none.
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapImageTest,
                         ::testing::Values(QSize(33, 17), QSize(1, 1), QSize(2, 5), QSize(3, 3), QSize(4, 3),
                                           QSize(97, 61), QSize(160, 120)),
                         [](const auto& info) {
                           // Names each case after its size, for example "33x17".
                           return std::to_string(info.param.width()) + "x" +
                                  std::to_string(info.param.height());
                         });

// A default TBitmap has no pixels, and both the mutable and const overloads must return a null
// QImage for it.
TEST(BitmapImageEmptyTest, AnEmptyBitmapGivesANullImage) {
  TBitmap bitmap;
  EXPECT_TRUE(BitmapImage(bitmap).isNull());
  EXPECT_TRUE(BitmapImage(static_cast<const TBitmap&>(bitmap)).isNull());
}

// ---------------------------------------------------------------------------------------------
// TPreviewWindow

class PreviewWindowTest : public ::testing::Test {
 protected:
  // The factory returns the interface type. The dynamic_cast assert makes the static_cast safe,
  // and release() then reset() moves ownership into the typed pointer without a second owner.
  void SetUp() override {
    std::unique_ptr<IPreviewWindow> made = factory_.CreatePreviewWindow();
    ASSERT_NE(made, nullptr);
    ASSERT_NE(dynamic_cast<TPreviewWindow*>(made.get()), nullptr);
    window_.reset(static_cast<TPreviewWindow*>(made.release()));
    // An odd width (97*3 = 291 bytes), so the picture's rows carry padding as in the 33-pixel
    // case.
    picture_.SetSize(97, 61);
    FillPattern(picture_, 0);
  }

  // Runs even after failed assertions, so a test that stopped mid-drag cannot leave buttons
  // pressed for the next test.
  void TearDown() override {
    // QTest keeps the pressed buttons between calls; leave none pressed for the next test.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton})
      if (QGuiApplication::mouseButtons() & b) QTest::mouseRelease(window_.get(), b);
  }

  // QWidget::grab renders the widget's contents without the frame, so its size equals the
  // picture's size.
  QImage Grab() { return window_->grab().toImage(); }

  TPreviewWindowFactory factory_;
  // Owns the window; the fixture destroys it after each test.
  std::unique_ptr<TPreviewWindow> window_;
  TBitmap picture_;
};

TEST_F(PreviewWindowTest, IsAnAlwaysOnTopToolWindowWithOnlyTheCloseButton) {
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_EQ(window_->windowType(), Qt::Tool);
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
  // No parent makes it a top-level window that moves independently of any other widget.
  EXPECT_EQ(window_->parentWidget(), nullptr);
}

// Creating the window does not show it. Only Paint does.
TEST_F(PreviewWindowTest, NothingIsShownBeforeTheFirstPicture) {
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->Closed());
}

// The first Paint shows the window and fixes its size to the picture's by setting minimum and
// maximum to the same value.
TEST_F(PreviewWindowTest, FirstPaintShowsAFixedSizeWindowCentredOnTheScreen) {
  ASSERT_TRUE(window_->Paint(picture_, "00:00:01.040"));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->size(), QSize(97, 61));
  EXPECT_EQ(window_->minimumSize(), QSize(97, 61));
  EXPECT_EQ(window_->maximumSize(), QSize(97, 61));
  const QPoint centre = window_->geometry().center();
  const QPoint screenCentre = AvailableArea().center();
  // Allows 2 pixels of rounding, since odd sizes cannot be centred exactly.
  EXPECT_LE(std::abs(centre.x() - screenCentre.x()), 2) << centre.x() << " vs " << screenCentre.x();
  EXPECT_LE(std::abs(centre.y() - screenCentre.y()), 2) << centre.y() << " vs " << screenCentre.y();
}

TEST_F(PreviewWindowTest, TitleIsTheCaptionGiven) {
  struct Case {
    const char* caption;
  } cases[] = {{"00:00:00.000"}, {"01:02:03.456"}, {"N/A"}, {"00:00:07.5\xC3\xA9"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(window_->Paint(picture_, c.caption));
    EXPECT_EQ(window_->windowTitle(), QString::fromUtf8(c.caption));
  }
}

TEST_F(PreviewWindowTest, PaintingRendersThePicture) {
  ASSERT_TRUE(window_->Paint(picture_, "00:00:00.000"));
  const QImage shown = Grab();
  EXPECT_EQ(shown.size(), QSize(97, 61));
  ExpectImageShowsBitmap(shown, picture_);
}

// The window must copy the picture during Paint, because the engine overwrites its bitmap right
// afterwards.
TEST_F(PreviewWindowTest, KeepsItsOwnCopyOfThePicture) {
  ASSERT_TRUE(window_->Paint(picture_, "00:00:00.000"));
  TBitmap expected(97, 61);
  FillPattern(expected, 0);
  // The engine reuses its bitmap after Paint returns.
  FillPattern(picture_, 77);
  // The window's image must not point at the engine's buffer.
  EXPECT_NE(window_->Picture().constBits(), picture_.Bits());
  // expected holds the seed-0 pattern, while picture_ now holds seed 77. The grab must still show
  // seed 0.
  ExpectImageShowsBitmap(Grab(), expected);
}

// Only the first Paint centres the window. Later ones swap the picture and title and keep wherever
// the user moved it.
TEST_F(PreviewWindowTest, LaterPicturesReplaceTheShownOneWithoutMovingTheWindow) {
  ASSERT_TRUE(window_->Paint(picture_, "00:00:00.000"));
  const QPoint moved = window_->pos() + QPoint(-40, 25);
  window_->move(moved);
  TBitmap next(97, 61);
  FillPattern(next, 42);
  ASSERT_TRUE(window_->Paint(next, "00:00:00.100"));
  EXPECT_EQ(window_->pos(), moved);
  EXPECT_EQ(window_->windowTitle(), "00:00:00.100");
  ExpectImageShowsBitmap(Grab(), next);
}

// Paint reports whether the window is still open. After close it returns false and changes
// nothing: the window stays hidden and the title stays at the last accepted caption.
TEST_F(PreviewWindowTest, PaintReturnsTrueWhileOpenAndFalseOnceClosed) {
  EXPECT_TRUE(window_->Paint(picture_, "00:00:00.000"));
  EXPECT_TRUE(window_->Paint(picture_, "00:00:00.100"));
  EXPECT_TRUE(window_->close());
  EXPECT_TRUE(window_->Closed());
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->Paint(picture_, "00:00:00.200"));
  // A closed window stays closed: no new picture shows it again.
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->windowTitle(), "00:00:00.100");
}

// DragTarget is the window position at the press plus the pointer's travel since the press. For
// the fourth case, 500 + (530.25 - 520.25) = 510 and 300 + (300.75 - 310.75) = 290. Negative
// results are kept, not clamped.
TEST_F(PreviewWindowTest, DragTargetFollowsThePointer) {
  struct Case {
    QPoint windowAtPress;
    QPointF press;
    QPointF pointer;
    QPoint expected;
  } cases[] = {
      {{100, 100}, {150, 130}, {150, 130}, {100, 100}},  // no movement
      {{100, 100}, {150, 130}, {170, 125}, {120, 95}},
      {{0, 0}, {10, 10}, {-30, -5}, {-40, -15}},  // off the left and top edge
      {{500, 300}, {520.25, 310.75}, {530.25, 300.75}, {510, 290}},
  };
  // Each case prints the pointer position when it fails, to show which one it was.
  for (const Case& c : cases)
    EXPECT_EQ(TPreviewWindow::DragTarget(c.windowAtPress, c.press, c.pointer), c.expected)
        << c.pointer.x() << "," << c.pointer.y();
}

// QTest positions are local to the widget, so repeating the same local point after a move means
// the pointer travelled further in screen terms.
TEST_F(PreviewWindowTest, LeftButtonDragMovesTheWindowByThePointerTravel) {
  ASSERT_TRUE(window_->Paint(picture_, "00:00:00.000"));
  const QPoint start = window_->pos();
  QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(window_->pos(), start);
  QTest::mouseMove(window_.get(), QPoint(40, 30));
  // The pointer moved from local (10,10) to (40,30), so the window moves by (30,20).
  EXPECT_EQ(window_->pos(), start + QPoint(30, 20));
  // The same spot of the moved window: the pointer has travelled twice as far from the press.
  QTest::mouseMove(window_.get(), QPoint(40, 30));
  // The window already moved by (30,20), so local (40,30) is now 60,40 away from the press in
  // screen terms.
  EXPECT_EQ(window_->pos(), start + QPoint(60, 40));
  QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(40, 30));
  // Release stops the drag without moving or closing the window.
  EXPECT_EQ(window_->pos(), start + QPoint(60, 40));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->Closed());
}

// Only the left button starts a drag. Right-button press, move and release leave the position
// unchanged.
TEST_F(PreviewWindowTest, OtherButtonsDoNotDragTheWindow) {
  ASSERT_TRUE(window_->Paint(picture_, "00:00:00.000"));
  const QPoint start = window_->pos();
  QTest::mousePress(window_.get(), Qt::RightButton, {}, QPoint(10, 10));
  QTest::mouseMove(window_.get(), QPoint(50, 40));
  QTest::mouseRelease(window_.get(), Qt::RightButton, {}, QPoint(50, 40));
  EXPECT_EQ(window_->pos(), start);
}

// ---------------------------------------------------------------------------------------------
// TMainThreadPump

class MainThreadPumpTest : public ::testing::Test {
 protected:
  // RunInMainThread targets the thread on which these tests run, so they are only meaningful on
  // it.
  void SetUp() override { ASSERT_TRUE(IsMainThread()); }
  // Clears any wakeup a test installed, so it does not fire during later tests.
  void TearDown() override { SetMainThreadWakeup(nullptr); }
};

// 4 workers × 25 hand-offs = 100 routines. Each one counts whether it ran on the main thread.
TEST_F(MainThreadPumpTest, WorkerHandOffsRunOnTheMainThreadWhileTheQtLoopRuns) {
  TMainThreadPump pump;
  constexpr int kWorkers = 4, kHandOffs = 25;
  const std::thread::id mainId = std::this_thread::get_id();
  std::atomic<int> ranOnMain{0}, ranElsewhere{0}, finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < kHandOffs; ++i)
        RunInMainThread([&] { (std::this_thread::get_id() == mainId ? ranOnMain : ranElsewhere)++; });
      ++finished;
    });
  const bool done = RunLoopUntil([&] { return finished.load() == kWorkers; });
  if (!done)
    WaitServingMainThread([&] { return finished.load() == kWorkers; });  // never leave workers blocked
  for (auto& w : workers) w.join();
  EXPECT_TRUE(done) << "the Qt loop did not serve the hand-offs";
  EXPECT_EQ(ranOnMain.load(), kWorkers * kHandOffs);
  EXPECT_EQ(ranElsewhere.load(), 0);
}

TEST_F(MainThreadPumpTest, HandOffsQueuedBeforeThePumpExistedRunOnceTheLoopRuns) {
  std::atomic<bool> queued{false}, finished{false};
  // A stand-in wakeup tells the test the worker's routine is in the queue.
  SetMainThreadWakeup([&] { queued = true; });
  std::thread worker([&] {
    RunInMainThread([] {});
    finished = true;
  });
  while (!queued.load()) std::this_thread::yield();
  SetMainThreadWakeup(nullptr);
  // With no pump, 50 ms of Qt loop must leave the worker blocked.
  RunLoopFor(50ms);
  EXPECT_FALSE(finished.load()) << "something other than the pump served the queue";
  bool done;
  {
    // The pump must pick up work queued before it was created. Its scope ends before the fallback,
    // so the fallback runs without it.
    TMainThreadPump pump;
    done = RunLoopUntil([&] { return finished.load(); });
  }
  if (!done) WaitServingMainThread([&] { return finished.load(); });
  worker.join();
  EXPECT_TRUE(done);
}

TEST_F(MainThreadPumpTest, AfterThePumpIsGoneTheQtLoopNoLongerServesTheQueue) {
  { TMainThreadPump pump; }
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    RunInMainThread([] {});
    finished = true;
  });
  // 100 ms of Qt loop with no live pump must not run the worker's routine.
  RunLoopFor(100ms);
  EXPECT_FALSE(finished.load());
  // Direct serving still works and releases the worker within the timeout.
  EXPECT_TRUE(WaitServingMainThread([&] { return finished.load(); }, kGenerous));
  worker.join();
}

TEST_F(MainThreadPumpTest, ExceptionsOfHandedOffRoutinesReachTheWorker) {
  TMainThreadPump pump;
  std::atomic<bool> caught{false}, finished{false};
  std::thread worker([&] {
    try {
      // The routine throws on the main thread. RunInMainThread must rethrow the exception in the
      // worker as the same type.
      RunInMainThread([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    finished = true;
  });
  const bool done = RunLoopUntil([&] { return finished.load(); });
  if (!done) WaitServingMainThread([&] { return finished.load(); });
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(caught.load());
}

// ---------------------------------------------------------------------------------------------
// The engine's preview through the Qt window

struct TPaintRecord {
  QSize pictureSize;
  QSize windowSize;
  QRect geometry;
  QString title;
  // Defaults describe a window that was never inspected, so any of them fails the checks for a
  // real paint.
  bool visible = false;
  bool open = false;
  bool onMainThread = false;
  Qt::WindowType type = Qt::Widget;
  bool staysOnTop = false;
  // Stays "not drawn" if the wrapped window is not a TPreviewWindow, so the check against ""
  // fails.
  std::string shownDifference = "not drawn";  // empty when the window's grab shows the picture given
};

struct TRecording {
  int created = 0;
  int destroyed = 0;
  // Starts true and is ANDed at each destruction, so one destruction off the main thread turns it
  // false for good.
  bool destroyedOnMainThread = true;
  std::vector<TPaintRecord> paints;
};

// Passes every call on to the real window and writes down what the window looked like after it.
class TRecordingWindow : public IPreviewWindow {
 public:
  // Holds a reference to the recording, which must outlive the window.
  TRecordingWindow(std::unique_ptr<IPreviewWindow> window, TRecording& recording)
      : window_(std::move(window)), recording_(recording) {}
  ~TRecordingWindow() override {
    recording_.destroyedOnMainThread = recording_.destroyedOnMainThread && IsMainThread();
    ++recording_.destroyed;
  }

  // Calls the real Paint first and then snapshots the window, so the record shows the result of
  // this call.
  bool Paint(const TBitmap& picture, const std::string& caption) override {
    TPaintRecord r;
    r.open = window_->Paint(picture, caption);
    r.onMainThread = IsMainThread();
    r.pictureSize = QSize(picture.Width(), picture.Height());
    if (auto* w = dynamic_cast<TPreviewWindow*>(window_.get())) {
      r.windowSize = w->size();
      r.geometry = w->geometry();
      r.title = w->windowTitle();
      r.visible = w->isVisible();
      r.type = w->windowType();
      r.staysOnTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      // Compares the window's grab with the picture given to this call, before the engine reuses
      // that bitmap.
      r.shownDifference = ImageDifference(w->grab().toImage(), picture);
    }
    recording_.paints.push_back(r);
    return r.open;
  }

 private:
  std::unique_ptr<IPreviewWindow> window_;
  TRecording& recording_;
};

class TRecordingFactory : public IPreviewWindowFactory {
 public:
  explicit TRecordingFactory(TRecording& recording) : recording_(recording) {}
  std::unique_ptr<IPreviewWindow> CreatePreviewWindow() override {
    ++recording_.created;
    // Each window the engine asks for is a real TPreviewWindow wrapped in a recorder.
    return std::make_unique<TRecordingWindow>(windows_.CreatePreviewWindow(), recording_);
  }

 private:
  TPreviewWindowFactory windows_;
  TRecording& recording_;
};

// Declared after the factory so it is destroyed first, which uninstalls the factory before the
// factory itself goes away.
struct FactoryInstall {
  explicit FactoryInstall(IPreviewWindowFactory* factory) { SetPreviewWindowFactory(factory); }
  ~FactoryInstall() { SetPreviewWindowFactory(nullptr); }
};

TEST(PreviewWindowEngineTest, ConvertingWithPreviewShowsOneCentredWindowSizedToTheEncoder) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  // The conversion hands its preview paints to the main thread, and only the pump lets the Qt loop
  // below serve them.
  TMainThreadPump pump;
  TRecording recording;
  TRecordingFactory factory(recording);
  FactoryInstall install(&factory);
  const std::string output = test::TempDir() + "/preview.mp4";

  TTerminateInfo result;
  std::atomic<bool> haveResult{false};
  {
    TConverter converter;
    converter.SetPreview(true);
    TInputOptions inOptions;
    TOutputOptions outOptions;
    InitInputOptions(inOptions);
    InitOutputOptions(outOptions);
    // The encoder's size differs from the source's (160x120), so the window must follow the encoder.
    outOptions.ExtOptions = "vcodec=mpeg4\ns=96x64\n";
    // AddTask returns a negative index on failure, and LastErrMsg explains it.
    const int task = converter.AddTask(test::Fixture("h264_aac.mp4"), &inOptions);
    ASSERT_GE(task, 0) << converter.LastErrMsg();
    ASSERT_TRUE(converter.SetOutputFile(task, output, &outOptions)) << converter.LastErrMsg();
    converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
      // A report with a negative TaskIndex is not about this task and is skipped.
      if (info.TaskIndex < 0) return;
      result = info;
      haveResult = true;
    };
    converter.StartTask(1);
    // Both conditions are needed: all tasks terminated and the task's own report received.
    const auto ended = [&] { return converter.AllTerminated() && haveResult.load(); };
    const bool done = RunLoopUntil(ended, 40s);
    // A broken pump must fail the test, not hang it: serve the queue here so the task can end.
    if (!done) WaitServingMainThread(ended, 30s);
    ASSERT_TRUE(done) << "the conversion did not end while the Qt loop ran";
  }
  EXPECT_TRUE(result.Finished) << result.ErrorMessage;
  EXPECT_FALSE(result.Failed) << result.ErrorMessage;

  // One window serves every frame of the task.
  EXPECT_EQ(recording.created, 1);
  ASSERT_FALSE(recording.paints.empty());
  // Accepts only captions below ten seconds with three millisecond digits, for example
  // 00:00:01.040.
  const QRegularExpression caption("^00:00:0\\d\\.\\d{3}$");
  const QPoint screenCentre = AvailableArea().center();
  for (const TPaintRecord& r : recording.paints) {
    EXPECT_TRUE(r.onMainThread);
    EXPECT_TRUE(r.open);
    EXPECT_TRUE(r.visible);
    // Picture and window follow the encoder's 96x64, not the source's size.
    EXPECT_EQ(r.pictureSize, QSize(96, 64));
    EXPECT_EQ(r.windowSize, QSize(96, 64));
    EXPECT_EQ(r.type, Qt::Tool);
    EXPECT_TRUE(r.staysOnTop);
    EXPECT_TRUE(caption.match(r.title).hasMatch()) << r.title.toStdString();
    EXPECT_LE(std::abs(r.geometry.center().x() - screenCentre.x()), 2);
    EXPECT_LE(std::abs(r.geometry.center().y() - screenCentre.y()), 2);
    EXPECT_EQ(r.shownDifference, "");
  }
  // The task frees its window when it is done, on the main thread.
  EXPECT_EQ(recording.destroyed, 1);
  EXPECT_TRUE(recording.destroyedOnMainThread);

  std::string probe;
  // With csv p=0, ffprobe prints "codec,width,height" followed by a newline.
  ASSERT_EQ(
      test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                       "-of csv=p=0 '" +
                           output + "'",
                       &probe),
      0);
  // Trims trailing newlines. If probe is empty, npos + 1 wraps to 0 and the result is "".
  EXPECT_EQ(probe.substr(0, probe.find_last_not_of("\n") + 1), "mpeg4,96,64");
}

}  // namespace

// setenv with overwrite 0 never replaces a value set by the user.
int main(int argc, char** argv) {
  // Windows need a platform; without a display the offscreen one draws into memory.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // Created after InitGoogleTest, which strips gtest's flags from argv first. It stays alive for
  // every test, because widgets need a QApplication.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

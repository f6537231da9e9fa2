// The player's picture outputs: a known YUV picture shown into a rectangle of a black surface,
// read back as pixels (SDL's software renderer on a surface) or as the bitmap handed to a sink.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Bindings.h"
#include "LibraryKinds.h"
#include "MediaLoader.h"
#include "VideoOutput.h"

// Last: Xlib's macros (None, Bool, Status...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tarvex;

namespace {

struct TRgb {
  int R = 0, G = 0, B = 0;
};

// BT.601 studio-range values of pure red and pure blue.
struct TYuv {
  uint8_t Y, U, V;
};
constexpr TYuv kRedYuv{81, 90, 240};
constexpr TYuv kBlueYuv{41, 240, 110};
constexpr TRgb kRed{255, 0, 0};
constexpr TRgb kBlue{0, 0, 255};
constexpr TRgb kBlack{0, 0, 0};

// A picture whose left `split` columns are one colour and the rest another (split even).
void PaintHalves(TOverlay& overlay, int width, int height, int split, TYuv left, TYuv right) {
  overlay.Allocate(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) overlay.Plane(0)[y * overlay.Pitch(0) + x] = x < split ? left.Y : right.Y;
  for (int y = 0; y < height / 2; ++y)
    for (int x = 0; x < width / 2; ++x) {
      overlay.Plane(1)[y * overlay.Pitch(1) + x] = 2 * x < split ? left.U : right.U;
      overlay.Plane(2)[y * overlay.Pitch(2) + x] = 2 * x < split ? left.V : right.V;
    }
}

// A shown surface, whichever output drew it.
struct TShownSurface {
  int Width = 0;
  int Height = 0;
  std::vector<TRgb> Pixels;
  TRgb At(int x, int y) const { return Pixels[y * Width + x]; }
};

bool Near(TRgb a, TRgb b, int tolerance) {
  return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance &&
         std::abs(a.B - b.B) <= tolerance;
}

// Counts the pixels that are not as expected: exactly black outside the rectangle; inside it, at
// least `margin` pixels away from its edges and from the column where the colours meet, the left
// or the right colour within 2 per channel.
int WrongPixels(const TShownSurface& shown, const TDisplayRect& rect, int splitColumn, TRgb left, TRgb right,
                int margin) {
  int wrong = 0;
  for (int y = 0; y < shown.Height; ++y)
    for (int x = 0; x < shown.Width; ++x) {
      const TRgb pixel = shown.At(x, y);
      const bool inside = x >= rect.X && x < rect.X + rect.Width && y >= rect.Y && y < rect.Y + rect.Height;
      if (!inside) {
        wrong += !Near(pixel, kBlack, 0);
        continue;
      }
      const bool nearEdge = x < rect.X + margin || x >= rect.X + rect.Width - margin || y < rect.Y + margin ||
                            y >= rect.Y + rect.Height - margin || std::abs(x - splitColumn) < margin;
      if (nearEdge) continue;
      if (!Near(pixel, x < splitColumn ? left : right, 2)) {
        if (wrong < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << pixel.R << "," << pixel.G << "," << pixel.B;
        ++wrong;
      }
    }
  return wrong;
}

class PlayerOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MediaLoader().SetLibraryPath("");
    ASSERT_TRUE(MediaLoader().Load(PlayerLibraries)) << MediaLoader().LastErrMsg();
  }
};

// ---- SDL surface output ---------------------------------------------------------------------

TShownSurface ReadSurface(IVideoOutput& output) {
  TShownSurface shown;
  shown.Width = output.SurfaceWidth();
  shown.Height = output.SurfaceHeight();
  for (uint32_t value : ReadSdlSurfacePixels(output))
    shown.Pixels.push_back({static_cast<int>(value >> 16 & 0xff), static_cast<int>(value >> 8 & 0xff),
                            static_cast<int>(value & 0xff)});
  return shown;
}

TEST_F(PlayerOutputTest, SurfaceOutputShowsTheOverlayInTheRectangleOfABlackSurface) {
  auto output = MakeSdlSurfaceOutput();
  ASSERT_TRUE(output->SetMode(160, 120)) << output->Error();
  EXPECT_EQ(output->SurfaceWidth(), 160);
  EXPECT_EQ(output->SurfaceHeight(), 120);
  TOverlay overlay;
  PaintHalves(overlay, 64, 48, 32, kRedYuv, kBlueYuv);

  const TDisplayRect rect{40, 20, 80, 60};
  output->ShowPicture(overlay, rect);
  const TShownSurface shown = ReadSurface(*output);
  ASSERT_EQ(shown.Pixels.size(), 160u * 120u);
  EXPECT_EQ(WrongPixels(shown, rect, 80, kRed, kBlue, 2), 0);
  EXPECT_TRUE(Near(shown.At(45, 50), kRed, 2));
  EXPECT_TRUE(Near(shown.At(115, 50), kBlue, 2));
  EXPECT_TRUE(Near(shown.At(39, 50), kBlack, 0));
}

TEST_F(PlayerOutputTest, SurfaceOutputFollowsSetModeAndOverlaysOfAnotherSize) {
  auto output = MakeSdlSurfaceOutput();
  ASSERT_TRUE(output->SetMode(160, 120)) << output->Error();
  TOverlay overlay;
  PaintHalves(overlay, 64, 48, 32, kRedYuv, kBlueYuv);
  output->ShowPicture(overlay, {40, 20, 80, 60});

  ASSERT_TRUE(output->SetMode(200, 100)) << output->Error();
  EXPECT_EQ(output->SurfaceWidth(), 200);
  EXPECT_EQ(output->SurfaceHeight(), 100);
  const TDisplayRect wide{34, 0, 132, 100};
  output->ShowPicture(overlay, wide);
  TShownSurface shown = ReadSurface(*output);
  ASSERT_EQ(shown.Pixels.size(), 200u * 100u);
  EXPECT_EQ(WrongPixels(shown, wide, 100, kRed, kBlue, 2), 0);

  // A picture of another size, split the other way round, in another rectangle.
  PaintHalves(overlay, 32, 32, 8, kBlueYuv, kRedYuv);
  const TDisplayRect square{50, 0, 100, 100};
  output->ShowPicture(overlay, square);
  shown = ReadSurface(*output);
  EXPECT_EQ(WrongPixels(shown, square, 75, kBlue, kRed, 4), 0);

  // Without a picture the surface is cleared to black.
  output->ShowPicture(TOverlay{}, square);
  EXPECT_EQ(WrongPixels(ReadSurface(*output), {}, 0, kBlack, kBlack, 0), 0);
}

TEST_F(PlayerOutputTest, InvalidModeFailsWithAnError) {
  std::unique_ptr<IVideoOutput> outputs[] = {MakeSdlSurfaceOutput(), MakeSinkVideoOutput(nullptr)};
  for (auto& output : outputs) {
    EXPECT_FALSE(output->SetMode(0, 100));
    EXPECT_FALSE(output->Error().empty());
  }
}

// ---- Sink output ----------------------------------------------------------------------------

// Copies what the sink receives (the bitmap is only valid during the call).
struct TSinkCapture {
  int Calls = 0;
  TShownSurface Surface;
  TDisplayRect Rect;
  TPictureSink Sink() {
    return [this](const TBitmap& bitmap, const TDisplayRect& rect) {
      ++Calls;
      Rect = rect;
      Surface.Width = bitmap.Width();
      Surface.Height = bitmap.Height();
      Surface.Pixels.clear();
      for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
          Surface.Pixels.push_back({row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    };
  }
};

TEST_F(PlayerOutputTest, SinkOutputDeliversTheSurfaceWithBlackBarsAndThePictureColours) {
  TSinkCapture capture;
  auto output = MakeSinkVideoOutput(capture.Sink());
  ASSERT_TRUE(output->SetMode(160, 120)) << output->Error();
  TOverlay overlay;
  PaintHalves(overlay, 64, 48, 32, kRedYuv, kBlueYuv);

  const TDisplayRect rect{40, 20, 80, 60};
  output->ShowPicture(overlay, rect);
  ASSERT_EQ(capture.Calls, 1);
  EXPECT_EQ(capture.Rect, rect);
  EXPECT_EQ(capture.Surface.Width, 160);
  EXPECT_EQ(capture.Surface.Height, 120);
  // Bicubic scaling softens the meeting of the colours over a few pixels.
  EXPECT_EQ(WrongPixels(capture.Surface, rect, 80, kRed, kBlue, 4), 0);

  ASSERT_TRUE(output->SetMode(200, 100));
  const TDisplayRect wide{34, 0, 132, 100};
  output->ShowPicture(overlay, wide);
  ASSERT_EQ(capture.Calls, 2);
  EXPECT_EQ(capture.Surface.Width, 200);
  EXPECT_EQ(capture.Surface.Height, 100);
  EXPECT_EQ(WrongPixels(capture.Surface, wide, 100, kRed, kBlue, 4), 0);
}

TEST_F(PlayerOutputTest, SinkOutputKeepsThePictureInsideTheSurfaceAndSurvivesAThrowingSink) {
  TSinkCapture capture;
  auto output = MakeSinkVideoOutput(capture.Sink());
  ASSERT_TRUE(output->SetMode(100, 80));
  TOverlay overlay;
  PaintHalves(overlay, 32, 32, 16, kBlueYuv, kBlueYuv);
  output->ShowPicture(overlay, {60, 40, 80, 80});
  EXPECT_EQ(capture.Rect, (TDisplayRect{60, 40, 40, 40}));
  EXPECT_EQ(WrongPixels(capture.Surface, capture.Rect, 0, kBlue, kBlue, 4), 0);

  auto throwing =
      MakeSinkVideoOutput([](const TBitmap&, const TDisplayRect&) { throw std::runtime_error("x"); });
  ASSERT_TRUE(throwing->SetMode(100, 80));
  EXPECT_NO_THROW(throwing->ShowPicture(overlay, {10, 0, 80, 80}));
}

// ---- SDL window output ----------------------------------------------------------------------

// Starts SDL's video subsystem once for the test program when there is a display. It stays up:
// shutting it down unloads X11 and GL driver libraries whose allocations the leak checker could
// then no longer attribute.
bool StartSdlVideo() {
  if (!std::getenv("DISPLAY")) return false;
  if (lib::sdl.SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    EXPECT_EQ(lib::sdl.SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << lib::sdl.SDL_GetError();
  }
  return lib::sdl.SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

TEST_F(PlayerOutputTest, WindowOutputOpensItsOwnWindowAndFollowsSetMode) {
  if (!StartSdlVideo()) GTEST_SKIP() << "no X display";
  {
    auto output = MakeSdlVideoOutput(0, "Tarvex output test");
    ASSERT_TRUE(output->SetMode(320, 240)) << output->Error();
    EXPECT_EQ(output->SurfaceWidth(), 320);
    TOverlay overlay;
    PaintHalves(overlay, 64, 48, 32, kRedYuv, kBlueYuv);
    output->ShowPicture(overlay, {0, 0, 320, 240});
    ASSERT_TRUE(output->SetMode(400, 300)) << output->Error();
    EXPECT_EQ(output->SurfaceWidth(), 400);
    EXPECT_EQ(output->SurfaceHeight(), 300);
    output->ShowPicture(overlay, {0, 0, 400, 300});
    EXPECT_EQ(output->Error(), "");
  }
}

// A plain X11 window of the test's own, standing in for the owner's native panel. Xlib is
// opened at run time like every other library the program uses.
class TForeignWindow {
 public:
  TForeignWindow(int width, int height) {
    library_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    Bind(openDisplay_, "XOpenDisplay");
    Bind(closeDisplay_, "XCloseDisplay");
    Bind(defaultRoot_, "XDefaultRootWindow");
    Bind(createWindow_, "XCreateSimpleWindow");
    Bind(destroyWindow_, "XDestroyWindow");
    Bind(mapWindow_, "XMapWindow");
    Bind(sync_, "XSync");
    Bind(geometry_, "XGetGeometry");
    Bind(getImage_, "XGetImage");
    if (!openDisplay_ || !getImage_) return;
    display_ = openDisplay_(nullptr);
    if (!display_) return;
    window_ = createWindow_(display_, defaultRoot_(display_), 0, 0, width, height, 0, 0, 0);
    mapWindow_(display_, window_);
    sync_(display_, False);
  }
  ~TForeignWindow() {
    if (display_) {
      destroyWindow_(display_, window_);
      closeDisplay_(display_);
    }
    if (library_) ::dlclose(library_);
  }
  bool Valid() const { return display_ && window_; }
  uintptr_t Handle() const { return window_; }

  // Waits (up to a second) until the server reports the size.
  bool HasSize(int width, int height) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      ::Window root;
      int x, y;
      unsigned w = 0, h = 0, border, depth;
      sync_(display_, False);
      if (geometry_(display_, window_, &root, &x, &y, &w, &h, &border, &depth) &&
          static_cast<int>(w) == width && static_cast<int>(h) == height)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  TShownSurface Read(int width, int height) {
    TShownSurface shown;
    sync_(display_, False);
    XImage* image = getImage_(display_, window_, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return shown;
    shown.Width = width;
    shown.Height = height;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long value = XGetPixel(image, x, y);
        shown.Pixels.push_back({static_cast<int>(value >> 16 & 0xff), static_cast<int>(value >> 8 & 0xff),
                                static_cast<int>(value & 0xff)});
      }
    XDestroyImage(image);  // through the image's own function table
    return shown;
  }

 private:
  template <class F>
  void Bind(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(library_, name));
  }

  void* library_ = nullptr;
  Display* display_ = nullptr;
  ::Window window_ = 0;
  decltype(&::XOpenDisplay) openDisplay_ = nullptr;
  decltype(&::XCloseDisplay) closeDisplay_ = nullptr;
  decltype(&::XDefaultRootWindow) defaultRoot_ = nullptr;
  decltype(&::XCreateSimpleWindow) createWindow_ = nullptr;
  decltype(&::XDestroyWindow) destroyWindow_ = nullptr;
  decltype(&::XMapWindow) mapWindow_ = nullptr;
  decltype(&::XSync) sync_ = nullptr;
  decltype(&::XGetGeometry) geometry_ = nullptr;
  decltype(&::XGetImage) getImage_ = nullptr;
};

TEST_F(PlayerOutputTest, WindowOutputDrawsIntoAForeignWindowAndResizesItOnSetMode) {
  if (!StartSdlVideo()) GTEST_SKIP() << "no X display";
  TForeignWindow window(100, 100);
  ASSERT_TRUE(window.Valid());
  {
    auto output = MakeSdlVideoOutput(window.Handle(), "");
    ASSERT_TRUE(output->SetMode(320, 240)) << output->Error();
    EXPECT_TRUE(window.HasSize(320, 240));
    TOverlay overlay;
    PaintHalves(overlay, 64, 48, 32, kRedYuv, kBlueYuv);
    output->ShowPicture(overlay, {0, 0, 320, 240});
    const TShownSurface full = window.Read(320, 240);
    ASSERT_EQ(full.Pixels.size(), 320u * 240u);
    EXPECT_EQ(WrongPixels(full, {0, 0, 320, 240}, 160, kRed, kBlue, 6), 0);

    ASSERT_TRUE(output->SetMode(200, 150)) << output->Error();
    EXPECT_TRUE(window.HasSize(200, 150));
    const TDisplayRect pillar{40, 0, 120, 150};
    output->ShowPicture(overlay, pillar);
    const TShownSurface smaller = window.Read(200, 150);
    ASSERT_EQ(smaller.Pixels.size(), 200u * 150u);
    EXPECT_EQ(WrongPixels(smaller, pillar, 100, kRed, kBlue, 6), 0);
    EXPECT_EQ(output->Error(), "");
  }
}

}  // namespace

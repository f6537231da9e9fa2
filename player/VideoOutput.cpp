#include "VideoOutput.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Bindings.h"
#include "MediaLogger.h"
#include "MediaResources.h"

namespace tarvex {

// ---- TOverlay -------------------------------------------------------------------------------

namespace {

// Rows start on 32-byte boundaries so converters and SDL's uploads can use wide loads.
constexpr int kRowAlign = 32;

int AlignRow(int bytes) {
  return (bytes + kRowAlign - 1) & ~(kRowAlign - 1);
}

}  // namespace

void TOverlay::Allocate(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  const int chromaWidth = (width_ + 1) / 2;
  const int chromaHeight = (height_ + 1) / 2;
  pitches_[0] = AlignRow(width_);
  pitches_[1] = pitches_[2] = AlignRow(chromaWidth);
  const std::size_t lumaSize = static_cast<std::size_t>(pitches_[0]) * height_;
  const std::size_t chromaSize = static_cast<std::size_t>(pitches_[1]) * chromaHeight;
  // The slack past the last plane keeps vectorised readers of the last row inside the storage.
  storage_.assign(lumaSize + 2 * chromaSize + kRowAlign, 0);
  planes_[0] = storage_.data();
  planes_[1] = planes_[0] + lumaSize;
  planes_[2] = planes_[1] + chromaSize;
  FillBlack();
}

void TOverlay::FillBlack() {
  if (storage_.empty()) return;
  const std::size_t lumaSize = static_cast<std::size_t>(planes_[1] - planes_[0]);
  std::fill(storage_.begin(), storage_.begin() + lumaSize, uint8_t{16});
  std::fill(storage_.begin() + lumaSize, storage_.end(), uint8_t{128});
}

// Named (not anonymous) because the surface output, declared in the header, derives from it.
namespace sdlvideo {

// ---- SDL objects ----------------------------------------------------------------------------

// Releases an SDL object through the table entry Destroy (a foreign window is only let go by
// SDL_DestroyWindow, never destroyed on the X server).
template <auto Destroy>
struct SdlDeleter {
  template <class T>
  void operator()(T* object) const {
    if (object) (lib::sdl.*Destroy)(object);
  }
};
using TSdlWindow = std::unique_ptr<SDL_Window, SdlDeleter<&SDLTable::SDL_DestroyWindow>>;
using TSdlRenderer = std::unique_ptr<SDL_Renderer, SdlDeleter<&SDLTable::SDL_DestroyRenderer>>;
using TSdlTexture = std::unique_ptr<SDL_Texture, SdlDeleter<&SDLTable::SDL_DestroyTexture>>;
using TSdlSurface = std::unique_ptr<SDL_Surface, SdlDeleter<&SDLTable::SDL_FreeSurface>>;

inline bool ValidModeSize(int width, int height, std::string& error) {
  if (width > 0 && height > 0) return true;
  error = "Invalid video mode size " + std::to_string(width) + "x" + std::to_string(height);
  return false;
}

inline std::string SdlError(const char* what) {
  const char* detail = lib::sdl.SDL_GetError ? lib::sdl.SDL_GetError() : nullptr;
  return std::string(what) + (detail && *detail ? std::string(": ") + detail : std::string());
}

// What both SDL outputs share: a renderer with a streaming planar YUV texture of the overlay's
// size. The subclasses make the renderer (on a window, or on a surface in memory).
class TSdlRendererOutput : public IVideoOutput {
 public:
  int SurfaceWidth() const override { return width_; }
  int SurfaceHeight() const override { return height_; }
  std::string Error() const override { return error_; }

  // The caller holds the overlay's lock.
  void ShowPicture(const TOverlay& overlay, const TDisplayRect& rect) override {
    if (!renderer_) return;
    const bool picture = !overlay.Empty() && rect.Width > 0 && rect.Height > 0 && UploadOverlay(overlay);
    lib::sdl.SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    lib::sdl.SDL_RenderClear(renderer_.get());
    if (picture) {
      const SDL_Rect target{rect.X, rect.Y, rect.Width, rect.Height};
      if (lib::sdl.SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &target) != 0)
        error_ = SdlError("SDL_RenderCopy failed");
    }
    lib::sdl.SDL_RenderPresent(renderer_.get());
  }

 protected:
  // The texture belongs to the renderer: it goes first.
  void DropRenderer() {
    texture_.reset();
    renderer_.reset();
  }

  TSdlRenderer renderer_;
  int width_ = 0;
  int height_ = 0;
  std::string error_;

 private:
  bool UploadOverlay(const TOverlay& overlay) {
    if (!texture_ || textureWidth_ != overlay.Width() || textureHeight_ != overlay.Height()) {
      texture_.reset(lib::sdl.SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_IYUV,
                                                SDL_TEXTUREACCESS_STREAMING, overlay.Width(),
                                                overlay.Height()));
      if (!texture_) {
        error_ = SdlError("SDL_CreateTexture failed");
        return false;
      }
      textureWidth_ = overlay.Width();
      textureHeight_ = overlay.Height();
    }
    if (lib::sdl.SDL_UpdateYUVTexture(texture_.get(), nullptr, overlay.Plane(0), overlay.Pitch(0),
                                      overlay.Plane(1), overlay.Pitch(1), overlay.Plane(2),
                                      overlay.Pitch(2)) != 0) {
      error_ = SdlError("SDL_UpdateYUVTexture failed");
      return false;
    }
    return true;
  }

  TSdlTexture texture_;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
};

// ---- Window output --------------------------------------------------------------------------

class TSdlWindowOutput final : public TSdlRendererOutput {
 public:
  TSdlWindowOutput(uintptr_t windowHandle, std::string caption)
      : windowHandle_(windowHandle), caption_(std::move(caption)) {}

  ~TSdlWindowOutput() override {
    DropRenderer();
    window_.reset();
  }

  bool SetMode(int width, int height) override {
    if (!sdlvideo::ValidModeSize(width, height, error_)) return false;
    if (!window_ && !CreateWindow(width, height)) return false;
    // SDL does not notice when the owner resizes a foreign window, so its idea of the size is
    // renewed on every mode; a window of our own takes a new mode's size.
    if (windowHandle_ != 0 || width != width_ || height != height_)
      lib::sdl.SDL_SetWindowSize(window_.get(), width, height);
    if (!renderer_ && !CreateRenderer()) return false;
    width_ = width;
    height_ = height;
    return true;
  }

 private:
  bool CreateWindow(int width, int height) {
    if (windowHandle_ != 0) {
      window_.reset(lib::sdl.SDL_CreateWindowFrom(reinterpret_cast<const void*>(windowHandle_)));
    } else {
      window_.reset(lib::sdl.SDL_CreateWindow(caption_.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                              SDL_WINDOWPOS_UNDEFINED, width, height,
                                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN));
    }
    if (!window_) {
      error_ = SdlError(windowHandle_ ? "SDL_CreateWindowFrom failed" : "SDL_CreateWindow failed");
      return false;
    }
    return true;
  }

  bool CreateRenderer() {
    renderer_.reset(lib::sdl.SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_ACCELERATED));
    if (!renderer_) {
      // No usable accelerated driver (a virtual display, a remote X server): draw in software,
      // and keep SDL from trying the framebuffer acceleration it just failed with.
      lib::sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_.reset(lib::sdl.SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    }
    if (!renderer_) {
      error_ = SdlError("SDL_CreateRenderer failed");
      return false;
    }
    return true;
  }

  uintptr_t windowHandle_;
  std::string caption_;
  TSdlWindow window_;
};

}  // namespace sdlvideo

// ---- Surface output -------------------------------------------------------------------------

// Draws into a 32-bit surface in memory through SDL's software renderer: no video driver, no
// window, and the pixels can be read back.
class TSdlSurfaceOutput final : public sdlvideo::TSdlRendererOutput {
 public:
  ~TSdlSurfaceOutput() override {
    DropRenderer();
    surface_.reset();
  }

  bool SetMode(int width, int height) override {
    if (!sdlvideo::ValidModeSize(width, height, error_)) return false;
    if (surface_ && width == width_ && height == height_) return true;
    // The software renderer draws into one surface for its whole life: a new size is a new
    // surface and a new renderer.
    DropRenderer();
    surface_.reset(lib::sdl.SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888));
    if (!surface_) {
      error_ = sdlvideo::SdlError("SDL_CreateRGBSurfaceWithFormat failed");
      width_ = height_ = 0;
      return false;
    }
    renderer_.reset(lib::sdl.SDL_CreateSoftwareRenderer(surface_.get()));
    if (!renderer_) {
      error_ = sdlvideo::SdlError("SDL_CreateSoftwareRenderer failed");
      surface_.reset();
      width_ = height_ = 0;
      return false;
    }
    width_ = width;
    height_ = height;
    return true;
  }

  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> pixels;
    if (!surface_) return pixels;
    pixels.reserve(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface_->pixels) +
                                                          static_cast<std::ptrdiff_t>(y) * surface_->pitch);
      for (int x = 0; x < width_; ++x) pixels.push_back(row[x] & 0x00FFFFFFu);
    }
    return pixels;
  }

 private:
  sdlvideo::TSdlSurface surface_;
};

namespace {

// ---- Sink output ----------------------------------------------------------------------------

class TSinkVideoOutput final : public IVideoOutput {
 public:
  explicit TSinkVideoOutput(TPictureSink sink) : sink_(std::move(sink)) {}

  bool SetMode(int width, int height) override {
    if (!sdlvideo::ValidModeSize(width, height, error_)) return false;
    width_ = width;
    height_ = height;
    return true;
  }
  int SurfaceWidth() const override { return width_; }
  int SurfaceHeight() const override { return height_; }
  std::string Error() const override { return error_; }

  // The caller holds the overlay's lock.
  void ShowPicture(const TOverlay& overlay, const TDisplayRect& rect) override {
    if (width_ <= 0 || height_ <= 0) return;
    surface_.SetSize(width_, height_);
    for (int y = 0; y < height_; ++y) std::memset(surface_.ScanLine(y), 0, surface_.Stride());

    // The picture stays inside the surface even when the rectangle does not.
    TDisplayRect shown;
    shown.X = std::clamp(rect.X, 0, width_);
    shown.Y = std::clamp(rect.Y, 0, height_);
    shown.Width = std::clamp(rect.X + rect.Width, 0, width_) - shown.X;
    shown.Height = std::clamp(rect.Y + rect.Height, 0, height_) - shown.Y;
    if (!overlay.Empty() && shown.Width > 0 && shown.Height > 0) DrawPicture(overlay, shown);

    if (!sink_) return;
    try {
      sink_(surface_, shown);
    } catch (const std::exception& e) {
      MediaLogger().Log(nullptr, llError, std::string("Picture sink failed: ") + e.what());
    } catch (...) {
      MediaLogger().Log(nullptr, llError, "Picture sink failed");
    }
  }

 private:
  // Scales the overlay into a scratch picture of the rectangle's size, then copies its rows into
  // the surface: the scaler's wide stores never reach the black around the picture.
  void DrawPicture(const TOverlay& overlay, const TDisplayRect& rect) {
    scaler_.reset(lib::swscale.sws_getCachedContext(
        scaler_.release(), overlay.Width(), overlay.Height(), AV_PIX_FMT_YUV420P, rect.Width, rect.Height,
        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler_) {
      error_ = "Cannot initialize the picture scaler";
      return;
    }
    scratch_.SetSize(rect.Width, rect.Height);
    const uint8_t* source[4] = {overlay.Plane(0), overlay.Plane(1), overlay.Plane(2), nullptr};
    const int sourcePitch[4] = {overlay.Pitch(0), overlay.Pitch(1), overlay.Pitch(2), 0};
    uint8_t* target[4] = {scratch_.Bits(), nullptr, nullptr, nullptr};
    const int targetPitch[4] = {scratch_.Stride(), 0, 0, 0};
    if (lib::swscale.sws_scale(scaler_.get(), source, sourcePitch, 0, overlay.Height(), target,
                               targetPitch) <= 0) {
      error_ = "Scaling the picture failed";
      return;
    }
    for (int y = 0; y < rect.Height; ++y)
      std::memcpy(surface_.ScanLine(rect.Y + y) + rect.X * 3, scratch_.ScanLine(y),
                  static_cast<std::size_t>(rect.Width) * 3);
  }

  TPictureSink sink_;
  int width_ = 0;
  int height_ = 0;
  std::string error_;
  TBitmap surface_;
  TBitmap scratch_;
  TScaler scaler_;
};

}  // namespace

std::unique_ptr<IVideoOutput> MakeSdlVideoOutput(uintptr_t windowHandle, const std::string& caption) {
  return std::make_unique<sdlvideo::TSdlWindowOutput>(windowHandle, caption);
}

std::unique_ptr<IVideoOutput> MakeSdlSurfaceOutput() {
  return std::make_unique<TSdlSurfaceOutput>();
}

std::vector<uint32_t> ReadSdlSurfacePixels(IVideoOutput& surfaceOutput) {
  auto* output = dynamic_cast<TSdlSurfaceOutput*>(&surfaceOutput);
  return output ? output->Pixels() : std::vector<uint32_t>{};
}

std::unique_ptr<IVideoOutput> MakeSinkVideoOutput(TPictureSink sink) {
  return std::make_unique<TSinkVideoOutput>(std::move(sink));
}

}  // namespace tarvex

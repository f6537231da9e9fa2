// Where the player's pictures are drawn. The playback fills overlays (planar YUV 4:2:0 buffers)
// in its video thread; the play thread, which alone owns the output and every object the output
// creates, shows them. Two outputs: SDL (a renderer with a streaming YUV texture, in a foreign
// window or a window of its own) and a picture sink (24-bit pictures handed to the owner, who
// paints them with Qt; also what headless tests look at).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Player.h"

namespace tarvex {

// A planar YUV 4:2:0 picture (Y, U, V in that order), width and height even. Lock() is held
// while a thread writes into it or reads it.
class TOverlay {
 public:
  // Sizes the planes (contents black: Y 16, U and V 128).
  void Allocate(int width, int height);
  void FillBlack();
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  uint8_t* Plane(int i) { return planes_[i]; }
  const uint8_t* Plane(int i) const { return planes_[i]; }
  int Pitch(int i) const { return pitches_[i]; }
  std::mutex& Lock() { return lock_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> storage_;
  uint8_t* planes_[3] = {};
  int pitches_[3] = {};
  std::mutex lock_;
};

class IVideoOutput {
 public:
  virtual ~IVideoOutput() = default;
  // Makes the drawing surface width x height (creating the window/renderer on first use). False
  // with Error() on failure.
  virtual bool SetMode(int width, int height) = 0;
  virtual int SurfaceWidth() const = 0;
  virtual int SurfaceHeight() const = 0;
  // Clears the surface to black and shows the overlay scaled into rect. The caller holds the
  // overlay's Lock() during the call; an empty overlay leaves the surface black.
  virtual void ShowPicture(const TOverlay& overlay, const TDisplayRect& rect) = 0;
  virtual std::string Error() const = 0;
};

// SDL output. windowHandle != 0: draws into that X11 window (SDL_CreateWindowFrom) and follows
// SetMode by resizing it; 0: a window of SDL's own titled caption. The SDL video subsystem must be
// initialised; create, use and destroy it in one thread.
std::unique_ptr<IVideoOutput> MakeSdlVideoOutput(uintptr_t windowHandle, const std::string& caption);
// SDL output into an off-screen surface through SDL's software renderer (no video driver needed);
// ReadPixels gives the surface as 0x00RRGGBB values, row by row. For tests.
class TSdlSurfaceOutput;
std::unique_ptr<IVideoOutput> MakeSdlSurfaceOutput();
std::vector<uint32_t> ReadSdlSurfacePixels(IVideoOutput& surfaceOutput);
// Picture-sink output: converts the surface to 24-bit BGR and calls the sink.
std::unique_ptr<IVideoOutput> MakeSinkVideoOutput(TPictureSink sink);

}  // namespace tarvex

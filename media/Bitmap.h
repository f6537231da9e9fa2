// A 24-bit picture: top-down rows of blue-green-red bytes, each row padded to 4 bytes, with a
// lock for whoever draws on it (the UI wraps it in a zero-copy QImage of Format_BGR888).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tarvex {

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }

  // Resizes; the contents are undefined afterwards (zero for new storage). The storage runs a
  // few bytes past the last row, so scaler code reading whole vectors stays inside it.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Bytes per row: width * 3 rounded up to a multiple of 4.
  int Stride() const { return stride_; }
  static int StrideFor(int width) { return (width * 3 + 3) & ~3; }

  uint8_t* ScanLine(int row) { return pixels_.data() + static_cast<std::size_t>(row) * stride_; }
  const uint8_t* ScanLine(int row) const { return pixels_.data() + static_cast<std::size_t>(row) * stride_; }
  uint8_t* Bits() { return pixels_.data(); }
  const uint8_t* Bits() const { return pixels_.data(); }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }

  // The canvas lock: held while a thread draws on or reads the pixels.
  std::mutex& Canvas() { return canvas_; }

 private:
  static constexpr std::size_t kSlack = 64;

  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<uint8_t> pixels_;
  std::mutex canvas_;
};

}  // namespace tarvex

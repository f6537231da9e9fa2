// Finds the black bars (letterbox, pillarbox) around a file's picture: a few pictures decoded
// from across the file are scanned the way FFmpeg's cropdetect filter scans a picture, and the
// largest crop that keeps everything brighter than black in any of them is the answer. No Qt:
// the crop editor runs it on a worker thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tarvex {

// A crop in source pixels: what to cut from each edge.
struct TBlackBars {
  int Top = 0;
  int Bottom = 0;
  int Left = 0;
  int Right = 0;
  bool Any() const { return Top > 0 || Bottom > 0 || Left > 0 || Right > 0; }
  bool operator==(const TBlackBars&) const = default;
};

class TBlackBarDetector {
 public:
  // Pictures taken from the file, spread evenly from kFirstShare to kLastShare of its length.
  static constexpr int kPictures = 8;
  static constexpr double kFirstShare = 0.10;
  static constexpr double kLastShare = 0.90;
  // A line is black when its mean luma is at most this share of the largest level (24 of 255
  // for 8 bits, 96.3 of 1023 for 10 bits).
  static constexpr double kBlackShare = 24.0 / 255.0;

  // The size of the pictures to be scanned. Pictures of another size are left out.
  void Start(int width, int height);
  // Scans one luma plane: bytesPerSample 1 (8-bit) or 2 (native-endian 9 to 16 bits, of which
  // bitDepth are used). A picture that is black everywhere adds nothing.
  void AddPicture(const uint8_t* plane, int stride, int width, int height, int bytesPerSample, int bitDepth);
  // Pictures scanned since Start.
  int Pictures() const { return pictures_; }
  // The crop from the pictures scanned: the bright area's left and top edges rounded up to even
  // numbers and its width and height lowered to even numbers (cropdetect with round=2), then each
  // margin lowered to an even number (a source of odd size keeps its last line rather than lose
  // picture). No crop when nothing bright was found.
  TBlackBars Result() const;

  // Decodes kPictures pictures of the file's video and scans them. False, with LastError(),
  // when the file has no video that decodes or when cancel became true meanwhile. The media
  // libraries (ConversionLibraries) must be loaded.
  bool DetectFile(const std::string& fileName, TBlackBars& bars, const std::atomic<bool>* cancel = nullptr);
  const std::string& LastError() const { return lastError_; }
  // The size of the pictures the last DetectFile scanned.
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  int width_ = 0;
  int height_ = 0;
  // The bright area found so far, cropdetect's x1, y1 (first bright column, row) and x2, y2
  // (last); empty while x1 > x2.
  int x1_ = 0;
  int y1_ = 0;
  int x2_ = 0;
  int y2_ = 0;
  int pictures_ = 0;
  std::string lastError_;
};

}  // namespace tarvex

// Converts decoded pictures into a TBitmap and back, with cached scaler contexts and a
// conversion buffer that only grows. One owner, one thread at a time. The bitmap's canvas is not
// taken here: whoever shares the bitmap with another thread holds Canvas() around the call.
#pragma once

#include <cstdint>
#include <memory>

#include "Bitmap.h"
#include "FFmpeg.h"

namespace tarvex {

class TPictureConverter {
 public:
  TPictureConverter();
  ~TPictureConverter();
  TPictureConverter(const TPictureConverter&) = delete;
  TPictureConverter& operator=(const TPictureConverter&) = delete;

  // Frees the bitmap, the buffer and both scaler contexts.
  void Reset();

  // Converts the picture (planes and line sizes of the given pixel format) into Bitmap(),
  // sized width x height. False when no scaler context can be made (the bitmap keeps its size).
  bool PictureToBitmap(const uint8_t* const data[4], const int linesize[4], int pixelFormat, int height,
                       int width);
  bool FrameToBitmap(const AVFrame* frame) {
    return PictureToBitmap(frame->data, frame->linesize, frame->format, frame->height, frame->width);
  }

  // Converts Bitmap() back into the picture (same size, given pixel format).
  bool BitmapToPicture(uint8_t* const data[4], const int linesize[4], int pixelFormat, int height, int width);

  TBitmap* Bitmap() { return bitmap_.get(); }
  int DestinationFormat() const { return AV_PIX_FMT_BGR24; }
  // Bytes of picture the conversion buffer holds (plus kScalerSlack unused bytes after it);
  // grows to the largest picture seen, never shrinks.
  int BufferSize() const { return bufferSize_; }
  // Whether the scaler contexts are currently cached (they are rebuilt on demand).
  bool HasToRGBContext() const { return toRGB_ != nullptr; }
  bool HasFromRGBContext() const { return fromRGB_ != nullptr; }

 private:
  struct BufferDeleter {
    void operator()(uint8_t* p) const;
  };
  struct ScalerDeleter {
    void operator()(SwsContext* p) const;
  };
  using TBuffer = std::unique_ptr<uint8_t, BufferDeleter>;
  using TScaler = std::unique_ptr<SwsContext, ScalerDeleter>;

  // Room after the last row, should a scaler path write whole vectors past it.
  static constexpr size_t kScalerSlack = 256;

  // Makes sure the buffer holds a BGR picture of width x height (rows padded to a multiple of
  // 8 pixels) and describes it.
  bool PrepareBuffer(int width, int height);

  std::unique_ptr<TBitmap> bitmap_;
  TBuffer buffer_;  // av_malloc'ed BGR picture
  int bufferSize_ = 0;
  uint8_t* bufferData_[4] = {};
  int bufferLinesize_[4] = {};
  TScaler toRGB_;
  TScaler fromRGB_;
};

}  // namespace tarvex

// Converts decoded pictures into a TBitmap and back, with cached scaler contexts and a
// conversion buffer that only grows. One owner, one thread at a time.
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

 private:
  std::unique_ptr<TBitmap> bitmap_;
  uint8_t* buffer_ = nullptr;  // av_malloc'ed BGR picture
  int bufferSize_ = 0;
  uint8_t* bufferData_[4] = {};
  int bufferLinesize_[4] = {};
  SwsContext* toRGB_ = nullptr;
  SwsContext* fromRGB_ = nullptr;
};

}  // namespace tarvex

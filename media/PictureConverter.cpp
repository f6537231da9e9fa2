#include "PictureConverter.h"

#include <cstring>

#include "Bindings.h"

namespace tarvex {

namespace {

// Plain bicubic. Exact rounding would keep a round trip to BGR and back within 2 levels instead
// of 5, but it takes swscale off its fast unscaled converters: the custom hook makes that trip
// for every frame, and with exact rounding a 720p conversion with a hook ran at 2.5 times the
// time of the same conversion without one (1.4 times with plain bicubic).
constexpr int kScalerFlags = SWS_BICUBIC;

}  // namespace

void TPictureConverter::BufferDeleter::operator()(uint8_t* p) const {
  if (p && lib::avutil.av_free) lib::avutil.av_free(p);
}

void TPictureConverter::ScalerDeleter::operator()(SwsContext* p) const {
  if (p && lib::swscale.sws_freeContext) lib::swscale.sws_freeContext(p);
}

TPictureConverter::TPictureConverter() = default;

TPictureConverter::~TPictureConverter() = default;

void TPictureConverter::Reset() {
  bitmap_.reset();
  buffer_.reset();
  bufferSize_ = 0;
  std::memset(bufferData_, 0, sizeof bufferData_);
  std::memset(bufferLinesize_, 0, sizeof bufferLinesize_);
  toRGB_.reset();
  fromRGB_.reset();
}

bool TPictureConverter::PrepareBuffer(int width, int height) {
  // swscale's fast x86 YUV-to-RGB converters (used without exact rounding) work in blocks of 8
  // pixels and silently leave the last width % 8 pixels of a row unconverted when a whole block
  // would not fit in the line size. Rows of a width rounded up to 8 always fit; with alignment 4
  // their line size is then the bitmap's padded row for every width that is a multiple of 8.
  const int paddedWidth = (width + 7) & ~7;
  const int needed = lib::avutil.av_image_get_buffer_size(AV_PIX_FMT_BGR24, paddedWidth, height, 4);
  if (needed <= 0) return false;
  if (needed > bufferSize_) {
    TBuffer grown(static_cast<uint8_t*>(lib::avutil.av_malloc(static_cast<size_t>(needed) + kScalerSlack)));
    if (!grown) return false;
    buffer_ = std::move(grown);
    bufferSize_ = needed;
  }
  return lib::avutil.av_image_fill_arrays(bufferData_, bufferLinesize_, buffer_.get(), AV_PIX_FMT_BGR24,
                                          paddedWidth, height, 4) >= 0;
}

bool TPictureConverter::PictureToBitmap(const uint8_t* const data[4], const int linesize[4], int pixelFormat,
                                        int height, int width) {
  if (!data || !linesize || !data[0] || width <= 0 || height <= 0) return false;
  if (!bitmap_) bitmap_ = std::make_unique<TBitmap>();
  bitmap_->SetSize(width, height);
  const int stride = bitmap_->Stride();

  const uint8_t* rows = nullptr;
  int rowBytes = 0;
  if (pixelFormat == AV_PIX_FMT_BGR24 && width % 2 == 0 && height % 2 == 0 && linesize[0] == stride) {
    // Already in the bitmap's layout: no scaler needed.
    rows = data[0];
    rowBytes = linesize[0];
  } else {
    // swscale aborts the process on a format it does not know instead of failing.
    if (!lib::swscale.sws_isSupportedInput(static_cast<AVPixelFormat>(pixelFormat))) return false;
    if (!PrepareBuffer(width, height)) return false;
    toRGB_.reset(lib::swscale.sws_getCachedContext(toRGB_.release(), width, height,
                                                   static_cast<AVPixelFormat>(pixelFormat), width, height,
                                                   AV_PIX_FMT_BGR24, kScalerFlags, nullptr, nullptr, nullptr));
    if (!toRGB_) return false;
    if (lib::swscale.sws_scale(toRGB_.get(), data, linesize, 0, height, bufferData_, bufferLinesize_) <= 0)
      return false;
    rows = bufferData_[0];
    rowBytes = bufferLinesize_[0];
  }

  const size_t copyBytes = static_cast<size_t>(rowBytes < stride ? rowBytes : stride);
  for (int r = 0; r < height; ++r)
    std::memcpy(bitmap_->ScanLine(r), rows + static_cast<ptrdiff_t>(r) * rowBytes, copyBytes);
  return true;
}

bool TPictureConverter::BitmapToPicture(uint8_t* const data[4], const int linesize[4], int pixelFormat, int height,
                                        int width) {
  if (!bitmap_ || bitmap_->Empty() || !data || !linesize || !data[0] || width <= 0 || height <= 0) return false;
  if (!lib::swscale.sws_isSupportedOutput(static_cast<AVPixelFormat>(pixelFormat))) return false;
  const uint8_t* const source[4] = {bitmap_->Bits(), nullptr, nullptr, nullptr};
  const int sourceLinesize[4] = {bitmap_->Stride(), 0, 0, 0};
  fromRGB_.reset(lib::swscale.sws_getCachedContext(fromRGB_.release(), bitmap_->Width(), bitmap_->Height(),
                                                   AV_PIX_FMT_BGR24, width, height,
                                                   static_cast<AVPixelFormat>(pixelFormat), kScalerFlags, nullptr,
                                                   nullptr, nullptr));
  if (!fromRGB_) return false;
  return lib::swscale.sws_scale(fromRGB_.get(), source, sourceLinesize, 0, bitmap_->Height(), data, linesize) > 0;
}

}  // namespace tarvex

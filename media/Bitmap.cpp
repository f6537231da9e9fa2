/*
 * Resizes a bitmap's pixel storage, clamping negative sizes to zero.
 */
#include "Bitmap.h"

namespace tarvex {

void TBitmap::SetSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  width_ = width;
  height_ = height;
  stride_ = StrideFor(width);
  // For width 5 the stride is 16, so the storage is 16 x height + 64 bytes.
  pixels_.resize(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height) + kSlack);
}

}  // namespace tarvex

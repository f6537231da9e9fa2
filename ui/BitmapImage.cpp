/*
 * Wraps a TBitmap's pixel rows in a QImage that shares them in place; an empty bitmap gives a null
 * QImage.
 */
#include "BitmapImage.h"

namespace tarvex {

QImage BitmapImage(TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888);
}

QImage BitmapImage(const TBitmap& bitmap) {
  if (bitmap.Empty()) return QImage();
  return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(), QImage::Format_BGR888);
}

}  // namespace tarvex

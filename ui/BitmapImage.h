// QImage views of a TBitmap. The image shares the bitmap's pixels (same rows, same stride,
// blue-green-red bytes as Format_BGR888), so QPainter draws straight into the engine's picture
// and the UI shows a picture without copying it. The view is valid while the bitmap keeps its
// size; whoever draws through it holds the bitmap's Canvas() lock when other threads may look.
#pragma once

#include <QImage>

#include "Bitmap.h"

namespace tarvex {

// A writable view: painting on the image changes the bitmap. Null for an empty bitmap.
QImage BitmapImage(TBitmap& bitmap);

// A read-only view: the image never writes to the bitmap (a write detaches into a copy).
QImage BitmapImage(const TBitmap& bitmap);

}  // namespace tarvex

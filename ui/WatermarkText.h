// How a text watermark is drawn. The watermark editor sizes and shows its text layers with these
// functions and the conversion's frame hook draws the same text into the frames, so a mark looks
// in the file as it looked in the editor.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>

#include "JobRecord.h"

namespace tarvex {

// 0xRRGGBB as a Qt colour and back.
QColor WatermarkColor(uint32_t rgb);
uint32_t WatermarkRgb(const QColor& color);

// The Qt font of a watermark font. The size in points is drawn at 96 dots per inch whatever the
// paint device, so a mark has the same pixel size in the editor, in tarvex-batch and in the file.
QFont WatermarkQFont(const TWmFont& font);

// The size of text drawn in the font: what a new or re-rendered text mark's box is sized to.
QSize WatermarkTextExtent(const QString& text, const TWmFont& font);

// Draws text with its top-left corner at (0, 0) of image, antialiased, in the font's colour. The
// image keeps what it had under the glyphs (a filled background, frame pixels, transparency).
void DrawWatermarkText(QImage& image, const QString& text, const TWmFont& font);

}  // namespace tarvex

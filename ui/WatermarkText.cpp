/*
 * Converts watermark colours and fonts between their packed form and Qt's, measures a text, and
 * draws it at the top-left corner of an image. Point sizes become pixel sizes at a fixed 96 dots
 * per inch, so the results do not depend on the screen.
 */
#include "WatermarkText.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>

namespace tarvex {

namespace {
constexpr double kDotsPerInch = 96.0;
}

// 0xRRGGBB; the top byte is ignored, and WatermarkRgb drops the alpha, so the two functions invert
// each other on the low 24 bits.
QColor WatermarkColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

uint32_t WatermarkRgb(const QColor& color) {
  return (static_cast<uint32_t>(color.red()) << 16) | (static_cast<uint32_t>(color.green()) << 8) |
         static_cast<uint32_t>(color.blue());
}

QFont WatermarkQFont(const TWmFont& font) {
  QFont result(QString::fromStdString(font.Name));
  // 12 pt gives 12 x 96 / 72 = 16 px; the floor of 1 keeps a zero or negative size a valid font.
  result.setPixelSize(std::max(1, static_cast<int>(std::lround(font.Size * kDotsPerInch / 72.0))));
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  result.setUnderline(font.Underline);
  result.setStrikeOut(font.StrikeOut);
  return result;
}

QSize WatermarkTextExtent(const QString& text, const TWmFont& font) {
  const QFontMetrics metrics(WatermarkQFont(font));
  // The floor of 1 keeps the size of an empty text 1 pixel wide rather than 0.
  return QSize(std::max(1, metrics.horizontalAdvance(text)), std::max(1, metrics.height()));
}

void DrawWatermarkText(QImage& image, const QString& text, const TWmFont& font) {
  if (image.isNull() || text.isEmpty()) return;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(WatermarkQFont(font));
  painter.setPen(WatermarkColor(font.Color));
  const QFontMetrics metrics(painter.font());
  // The baseline sits at the ascent, so the top of the text lands on row 0.
  painter.drawText(QPoint(0, metrics.ascent()), text);
}

}  // namespace tarvex

#include "WatermarkLayer.h"

#include <QPainter>
#include <cmath>

#include "WatermarkText.h"

namespace tarvex {

TWmLayer* TWmLayer::MakeText(const QRectF& rect, const QString& text, const TWmFont& font, uint32_t backColor,
                             bool backFilled) {
  auto* layer = new TWmLayer;
  layer->text_ = true;
  layer->caption_ = text;
  layer->font_ = font;
  layer->backColor_ = backColor;
  layer->backFilled_ = backFilled;
  layer->SetRect(rect);
  return layer;
}

TWmLayer* TWmLayer::MakePicture(const QRectF& rect, const QImage& picture) {
  auto* layer = new TWmLayer;
  layer->picture_ = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  layer->SetRect(rect);
  return layer;
}

QRectF TWmLayer::boundingRect() const {
  return QRectF(QPointF(0, 0), size_);
}

void TWmLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  if (picture_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  if (text_)
    // Drawn at its own pixel size, as the conversion draws it; the box clips it.
    painter->drawImage(QPointF(0, 0), picture_);
  else
    painter->drawImage(boundingRect(), picture_);
}

void TWmLayer::SetRect(const QRectF& rect) {
  const bool resized = rect.size() != size_;
  if (resized) prepareGeometryChange();
  size_ = rect.size();
  setPos(rect.topLeft());
  if (resized && text_) RenderText();
  update();
}

void TWmLayer::SetOpacity255(int value) {
  opacity255_ = std::clamp(value, 0, 255);
  setOpacity(opacity255_ / 255.0);
}

// The box as the conversion makes it: the box's size in whole pixels, the background (or none),
// the text at the top-left corner.
void TWmLayer::RenderText() {
  const int width = std::max(1, static_cast<int>(std::lround(size_.width())));
  const int height = std::max(1, static_cast<int>(std::lround(size_.height())));
  picture_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  picture_.fill(backFilled_ ? WatermarkColor(backColor_) : QColor(Qt::transparent));
  DrawWatermarkText(picture_, caption_, font_);
}

}  // namespace tarvex

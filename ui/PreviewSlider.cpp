/*
 * A slider that paints itself and replaces QSlider's mouse handling: a left press or a drag with
 * the left button held sets the value from the pointer through preview::SliderFromMouse, shifted
 * by minimum(), and leftPressed and leftReleased bracket the drag. Painting places the thumb from
 * the value alone, through ThumbX.
 */
#include "PreviewSlider.h"

#include <QMouseEvent>
#include <QPainter>

#include "PreviewRules.h"

namespace tarvex {

TPreviewSlider::TPreviewSlider(int halfPicture, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), halfPicture_(halfPicture) {
  setFixedHeight(16);
  setTracking(true);
}

int TPreviewSlider::ThumbX() const {
  const int span = maximum() - minimum();
  if (span <= 0) return 0;
  // long long keeps the product from overflowing int on large ranges; range 0..1000 at value 500
  // with width 213 gives 500 x 200 / 1000 = 100.
  return static_cast<int>(static_cast<long long>(value() - minimum()) * (width() - kThumbWidth) / span);
}

int TPreviewSlider::PositionAt(int x) const {
  return minimum() + preview::SliderFromMouse(x, width(), halfPicture_, maximum() - minimum());
}

void TPreviewSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int h = height();
  const int trackTop = h / 2 - 3;
  // The track picture.
  painter.fillRect(QRect(0, trackTop - 1, width(), 8), QColor(40, 40, 40));
  const int thumb = ThumbX();
  // max(0, ...) leaves the played part empty while the thumb is left of kPlayedStart.
  painter.fillRect(QRect(kPlayedStart, trackTop, std::max(0, thumb - kPlayedStart), 6), kPlayedColor);
  const int restStart = thumb + kThumbWidth;
  painter.fillRect(QRect(restStart, trackTop, std::max(0, width() - restStart), 6), kRestColor);
  // The thumb.
  const QColor thumbColor = isEnabled() ? QColor(230, 230, 230) : QColor(140, 140, 140);
  painter.setPen(QColor(60, 60, 60));
  painter.setBrush(thumbColor);
  painter.drawRoundedRect(QRectF(thumb + 0.5, 1.5, kThumbWidth - 1, h - 3), 3, 3);
}

void TPreviewSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Emitted before setValue, so a receiver hears of the press before the valueChanged that the
  // jump causes.
  emit leftPressed();
  setValue(PositionAt(qRound(event->position().x())));
  event->accept();
}

void TPreviewSlider::mouseMoveEvent(QMouseEvent* event) {
  // Moves without the left button change nothing.
  if (!(event->buttons() & Qt::LeftButton)) return;
  setValue(PositionAt(qRound(event->position().x())));
  event->accept();
}

void TPreviewSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  emit leftReleased();
  event->accept();
}

}  // namespace tarvex

/*
 * Draws the trim editor's range bar and turns left-button mouse events into signals. The marker
 * pictures are painted in code once and kept in function-local statics. paintEvent fills the whole
 * widget, then draws the orange band and each marker that lies inside the bar, using the x
 * positions last passed to SetMarkers. Press, move and release each emit the pointer's x, rounded
 * to an int; what a marker does with it is left to the listener.
 */
#include "TrimRangeBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarvex {

namespace {

// A marker: a white post the bar's height with a small flag at its top, pointing into the range.
QImage MarkerImage(bool pointsRight) {
  QImage image(TTrimRangeBar::kMarkerWidth, TTrimRangeBar::kHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const int w = TTrimRangeBar::kMarkerWidth;
  const int h = TTrimRangeBar::kHeight;
  // The post is 2 px wide, 1.5 px in from the picture's edge on the side away from the range; the
  // flag's tip sits at the other edge, 5 px down, so the triangle covers y 1 to 9.
  const qreal post = pointsRight ? 1.5 : w - 1.5;
  painter.setPen(QPen(QColor(245, 245, 245), 2));
  painter.drawLine(QPointF(post, 0.5), QPointF(post, h - 0.5));
  QPainterPath flag;
  flag.moveTo(post, 1);
  flag.lineTo(pointsRight ? w - 0.5 : 0.5, 5);
  flag.lineTo(post, 9);
  flag.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(245, 245, 245));
  painter.drawPath(flag);
  return image;
}

}  // namespace

TTrimRangeBar::TTrimRangeBar(QWidget* parent) : QWidget(parent) {
  // paintEvent fills every pixel with kBackColor, so Qt does not need to clear the background
  // first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::PointingHandCursor);
}

const QImage& TTrimRangeBar::StartMarkerImage() {
  // Built on the first call and shared by every bar after that.
  static const QImage image = MarkerImage(true);
  return image;
}

const QImage& TTrimRangeBar::EndMarkerImage() {
  static const QImage image = MarkerImage(false);
  return image;
}

void TTrimRangeBar::SetMarkers(int leftX, int rightX) {
  left_ = leftX;
  right_ = rightX;
  update();
}

void TTrimRangeBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBackColor);
  // The band starts 10 px into the start marker's picture and ends 2 px into the end marker's. For
  // example, left 0 and right 826 give a band from 10 to 828. When the markers are close together,
  // as with left 100 and right 100, the band would run from 110 to 102, so none is drawn.
  const int bandLeft = left_ + 10;
  const int bandRight = right_ + 2;
  if (bandRight > bandLeft)
    painter.fillRect(QRect(bandLeft, (height() - kBandHeight) / 2, bandRight - bandLeft, kBandHeight), kBandColor);
  // A marker outside the bar is not drawn. The start marker is drawn last, so it covers the end
  // marker where the two overlap.
  if (right_ <= UsableWidth()) painter.drawImage(right_, 0, EndMarkerImage());
  if (left_ >= 0) painter.drawImage(left_, 0, StartMarkerImage());
}

void TTrimRangeBar::mousePressEvent(QMouseEvent* event) {
  // Other buttons are ignored so the event can go on to the parent widget.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  emit leftPressed(qRound(event->position().x()));
  event->accept();
}

void TTrimRangeBar::mouseMoveEvent(QMouseEvent* event) {
  // A move with no left button held, for example hovering, reports nothing.
  if (!(event->buttons() & Qt::LeftButton)) return;
  emit leftDragged(qRound(event->position().x()));
  event->accept();
}

void TTrimRangeBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  emit leftReleased(qRound(event->position().x()));
  event->accept();
}

}  // namespace tarvex

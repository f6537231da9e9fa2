/*
 * A crop rectangle as a widget that moves itself. A left press records the grip that was hit, the
 * geometry and the pointer in the parent's coordinates. Each later move rebuilds the geometry from
 * those start values with Dragged and emits trackerMoved, and the release clears the grip.
 * GripRects is the one place the grip positions come from, for both painting and hit-testing, and
 * GripAt relies on its order. While no grip is held, the moves only update the cursor.
 */
#include "RectTracker.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace tarvex {

namespace {

// Where a middle grip starts along a side of the given length: half of it rounded up, less 3.
int MiddleGrip(int side) { return (side + 1) / 2 - 3; }

}  // namespace

TRectTracker::TRectTracker(QWidget* parent) : QWidget(parent) {
  // Needed so that moves arrive with no button held, which lets the cursor follow the grip under
  // the pointer.
  setMouseTracking(true);
  // Nothing fills the background, so the picture under the rectangle stays visible and only the
  // frame and grips are drawn.
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void TRectTracker::SetBounds(const QRect& bounds) {
  setGeometry(bounds);
  update();
}

QList<QRect> TRectTracker::GripRects() const {
  const int w = width();
  const int h = height();
  // Width 100 gives 101 / 2 - 3 = 47, so the grip covers 47..51 around the middle.
  const int midX = MiddleGrip(w);
  const int midY = MiddleGrip(h);
  // The right and bottom grips end on the widget's last pixel.
  const int right = w - kGrip;
  const int bottom = h - kGrip;
  return {QRect(0, midY, kGrip, kGrip),      QRect(midX, 0, kGrip, kGrip),     QRect(right, midY, kGrip, kGrip),
          QRect(midX, bottom, kGrip, kGrip), QRect(0, 0, kGrip, kGrip),        QRect(right, 0, kGrip, kGrip),
          QRect(0, bottom, kGrip, kGrip),    QRect(right, bottom, kGrip, kGrip)};
}

TRectTracker::TGrip TRectTracker::GripAt(const QPoint& point) const {
  if (!rect().contains(point)) return gNone;
  // Must stay in the order of the rectangles GripRects returns, since the index into one picks
  // from the other.
  static constexpr TGrip kOrder[] = {gLeft, gTop, gRight, gBottom, gTopLeft, gTopRight, gBottomLeft, gBottomRight};
  const QList<QRect> grips = GripRects();
  // Corners win where a small rectangle lets grips overlap.
  for (int i = static_cast<int>(grips.size()) - 1; i >= 0; --i)
    if (grips[i].contains(point)) return kOrder[i];
  // Any inside point on no grip, the dotted frame included, moves the rectangle.
  return gMove;
}

Qt::CursorShape TRectTracker::CursorFor(TGrip grip) {
  switch (grip) {
    case gLeft:
    case gRight:
      return Qt::SizeHorCursor;
    case gTop:
    case gBottom:
      return Qt::SizeVerCursor;
    case gTopLeft:
    case gBottomRight:
      return Qt::SizeFDiagCursor;
    case gTopRight:
    case gBottomLeft:
      return Qt::SizeBDiagCursor;
    case gMove:
      return Qt::SizeAllCursor;
    case gNone:
      break;
  }
  return Qt::ArrowCursor;
}

QRect TRectTracker::Dragged(const QRect& start, TGrip grip, const QPoint& delta) {
  if (grip == gMove) return start.translated(delta);
  int left = start.left();
  int top = start.top();
  // Right and bottom are exclusive, so each size is a plain difference; QRect::right() would be
  // one less.
  int right = left + start.width();  // just outside
  int bottom = top + start.height();
  // The smallest a side may become: kMinSide, or its own size when it is already smaller.
  const int minWidth = std::min(kMinSide, start.width());
  const int minHeight = std::min(kMinSide, start.height());
  const bool movesLeft = grip == gLeft || grip == gTopLeft || grip == gBottomLeft;
  const bool movesRight = grip == gRight || grip == gTopRight || grip == gBottomRight;
  const bool movesTop = grip == gTop || grip == gTopLeft || grip == gTopRight;
  const bool movesBottom = grip == gBottom || grip == gBottomLeft || grip == gBottomRight;
  // Start 0,0 50 x 50 with gLeft and delta.x 45 gives left = min(45, 50 - 10) = 40, a width of 10;
  // the opposite edge never moves.
  if (movesLeft) left = std::min(left + delta.x(), right - minWidth);
  if (movesRight) right = std::max(right + delta.x(), left + minWidth);
  if (movesTop) top = std::min(top + delta.y(), bottom - minHeight);
  if (movesBottom) bottom = std::max(bottom + delta.y(), top + minHeight);
  return QRect(left, top, right - left, bottom - top);
}

void TRectTracker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen dotted(Qt::black);
  dotted.setStyle(Qt::DotLine);
  painter.setPen(dotted);
  painter.setBrush(Qt::NoBrush);
  // The -1 keeps the right and bottom lines of the outline kInset pixels inside the bounds, like
  // the left and top ones.
  painter.drawRect(QRect(kInset, kInset, width() - 2 * kInset - 1, height() - 2 * kInset - 1));
  for (const QRect& grip : GripRects()) painter.fillRect(grip, Qt::black);
}

void TRectTracker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  grip_ = GripAt(event->position().toPoint());
  if (grip_ == gNone) return;
  start_ = geometry();
  // start_ and pressAt_ stay fixed for the whole drag and each move applies the total delta to
  // start_, so a drag clamped at kMinSide lines up with the pointer again when it comes back.
  pressAt_ = mapToParent(event->position().toPoint());
  emit trackerPressed(grip_ == gMove);
  event->accept();
}

void TRectTracker::mouseMoveEvent(QMouseEvent* event) {
  if (grip_ == gNone || !(event->buttons() & Qt::LeftButton)) {
    // Also reached after a press outside every grip, or once the button has been released.
    setCursor(CursorFor(GripAt(event->position().toPoint())));
    return;
  }
  // The pointer in the parent's coordinates: the widget itself moves under it while dragging.
  const QPoint at = mapToParent(event->position().toPoint());
  setGeometry(Dragged(start_, grip_, at - pressAt_));
  emit trackerMoved();
  event->accept();
}

void TRectTracker::mouseReleaseEvent(QMouseEvent* event) {
  // Only the release that ends a drag started on a grip clears it and emits trackerReleased.
  if (event->button() != Qt::LeftButton || grip_ == gNone) return;
  grip_ = gNone;
  emit trackerReleased();
  event->accept();
}

}  // namespace tarvex

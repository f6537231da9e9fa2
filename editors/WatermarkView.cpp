/*
 * Shows the frame, the crop outline and the watermark layers in one scene whose coordinates are
 * frame pixels, and scales it to fit the viewport whenever the frame size or the viewport size
 * changes. The selection is only a pointer. The rubber band and handles are drawn in viewport
 * pixels from the selected layer's mapped box, and HandleAt tests hits against the same handle
 * geometry. A left press tests handles first, then layers. The drag state set by a press lasts
 * until release, and each mouse move rewrites the selected layer's rect and emits layerChanged.
 */
#include "WatermarkView.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>

#include "WatermarkLayer.h"

namespace tarvex {

namespace {

// The frame below everything, the crop outline on it, the layers above in list order.
constexpr double kFrameZ = 0;
constexpr double kCropZ = 0.5;

// The eight handles: corners and edge middles, by the edges each moves.
constexpr std::array<int, 8> kHandles = {
    wm::heLeft | wm::heTop,     wm::heTop,    wm::heRight | wm::heTop,   wm::heRight,
    wm::heRight | wm::heBottom, wm::heBottom, wm::heLeft | wm::heBottom, wm::heLeft};

// Right and bottom use +1 because QRect::right() is left + width - 1, so the handle sits on the
// outer edge: a box at left 10, width 20 has right() 29 and its handle at x 30.
QPoint HandlePoint(const QRect& box, int edges) {
  const int x = (edges & wm::heLeft)    ? box.left()
                : (edges & wm::heRight) ? box.right() + 1
                                        : box.center().x();
  const int y = (edges & wm::heTop)      ? box.top()
                : (edges & wm::heBottom) ? box.bottom() + 1
                                         : box.center().y();
  return QPoint(x, y);
}

QRect HandleRect(const QPoint& centre) {
  // With kHandleSize 7, half is 3, so the square runs from centre - 3 to centre + 3 and is centred
  // exactly on the point.
  const int half = TWmView::kHandleSize / 2;
  return QRect(centre.x() - half, centre.y() - half, TWmView::kHandleSize, TWmView::kHandleSize);
}

}  // namespace

TWmView::TWmView(QWidget* parent) : QGraphicsView(parent) {
  scene_ = new QGraphicsScene(this);
  setScene(scene_);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::NoFrame);
  setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The checkerboard is drawn in view pixels: the whole viewport repaints with it.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  setCacheMode(QGraphicsView::CacheNone);
  // The frame item starts with an empty pixmap; SetFrame gives it the picture.
  frameItem_ = scene_->addPixmap(QPixmap());
  frameItem_->setZValue(kFrameZ);
  frameItem_->setTransformationMode(Qt::SmoothTransformation);
  cropItem_ =
      scene_->addRect(QRectF(), QPen(kCropColor, kCropPenWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  cropItem_->setZValue(kCropZ);
  // Hidden until a frame with a non-empty size arrives.
  cropItem_->setVisible(false);
  // A placeholder area for Refit before any frame. frameSize_ stays empty, so the first non-empty
  // frame counts as a new size.
  scene_->setSceneRect(0, 0, 592, 427);
}

void TWmView::SetFrame(const QImage& frame) {
  frameItem_->setPixmap(QPixmap::fromImage(frame));
  // For a frame of the same size only the pixmap changes, which keeps the current scale and the
  // outline.
  if (frame.size() == frameSize_) return;
  frameSize_ = frame.size();
  scene_->setSceneRect(QRectF(QPointF(0, 0), frameSize_));
  cropItem_->setRect(CropOutline());
  cropItem_->setVisible(!frameSize_.isEmpty());
  Refit();
}

void TWmView::SetCrop(int top, int left, int bottom, int right) {
  cropTop_ = top;
  cropLeft_ = left;
  cropBottom_ = bottom;
  cropRight_ = right;
  cropItem_->setRect(CropOutline());
}

// The 2-pixel line lies inside the kept part: its centre runs one pixel in from each edge.
QRectF TWmView::CropOutline() const {
  // With a 1920-pixel frame, crop left 10 and right 20, the centre runs from x 11 to 1899. The
  // 2-pixel pen then covers pixels 10–11 and 1898–1899, which are the first and last kept columns.
  const double half = kCropPenWidth / 2.0;
  return QRectF(QPointF(cropLeft_ + half, cropTop_ + half),
                QPointF(frameSize_.width() - cropRight_ - half, frameSize_.height() - cropBottom_ - half));
}

void TWmView::AddLayer(TWmLayer* layer) {
  scene_->addItem(layer);
}

void TWmView::Select(TWmLayer* layer) {
  // Resetting the drag state stops a drag started on the previous layer from continuing on this
  // one.
  selected_ = layer;
  moving_ = false;
  resizeEdges_ = wm::heNone;
  viewport()->update();
}

// The middle of the part of the frame the view shows (all of it while the frame is fitted).
QPointF TWmView::VisibleCentre() const {
  // The intersection ignores view area beyond the frame. When nothing of the frame is visible, the
  // frame's own centre is used.
  const QRectF seen = mapToScene(viewport()->rect()).boundingRect().intersected(scene_->sceneRect());
  return seen.isEmpty() ? scene_->sceneRect().center() : seen.center();
}

QRect TWmView::SelectedViewRect() const {
  if (selected_ == nullptr) return {};
  // Maps the frame-pixel box through the view transform and rounds it out to whole viewport
  // pixels.
  return mapFromScene(selected_->Rect()).boundingRect();
}

QPoint TWmView::HandleCentre(int edges) const {
  return HandlePoint(SelectedViewRect(), edges);
}

int TWmView::HandleAt(const QPoint& viewportPos) const {
  if (selected_ == nullptr) return wm::heNone;
  const QRect box = SelectedViewRect();
  for (int edges : kHandles)
    if (HandleRect(HandlePoint(box, edges)).adjusted(-1, -1, 1, 1).contains(viewportPos)) return edges;
  return wm::heNone;
}

TWmLayer* TWmView::LayerAt(const QPoint& viewportPos) const {
  // items() lists the topmost first: the layer drawn over the others wins.
  for (QGraphicsItem* item : items(viewportPos))
    if (item->type() == TWmLayer::Type && item->isVisible()) return static_cast<TWmLayer*>(item);
  return nullptr;
}

void TWmView::Refit() {
  if (scene_->sceneRect().isEmpty()) return;
  // The largest scale that shows the whole frame; the view's alignment centres it.
  const QRectF frame = scene_->sceneRect();
  const QRect area = viewport()->rect();
  // Returning here avoids dividing by a zero-sized frame or fitting into a zero-sized viewport.
  if (area.isEmpty()) return;
  // A 1920 × 1080 frame in an 800 × 600 viewport gives min(0.417, 0.556) = 0.417. The width fills
  // the view and the 450-pixel-high frame is centred vertically.
  const double scale = std::min(area.width() / frame.width(), area.height() / frame.height());
  setTransform(QTransform::fromScale(scale, scale));
  centerOn(frame.center());
}

void TWmView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  Refit();
}

// Squares of 13 x 13 view pixels: grey where column and row parity agree, white elsewhere.
void TWmView::drawBackground(QPainter* painter, const QRectF&) {
  painter->save();
  // Resetting the transform makes the squares viewport pixels, so they stay 13 pixels at any
  // scale. Squares at the right and bottom edges are clipped by the viewport.
  painter->resetTransform();
  const QRect area = viewport()->rect();
  painter->fillRect(area, Qt::white);
  for (int row = 0; row * kCheckerSize < area.height(); ++row)
    for (int column = row % 2; column * kCheckerSize < area.width(); column += 2)
      painter->fillRect(column * kCheckerSize, row * kCheckerSize, kCheckerSize, kCheckerSize, kCheckerGrey);
  painter->restore();
}

void TWmView::drawForeground(QPainter* painter, const QRectF&) {
  if (selected_ == nullptr) return;
  painter->save();
  painter->resetTransform();
  const QRect box = SelectedViewRect();
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(Qt::white, 1));
  painter->drawRect(box);
  // The dashed black line is drawn over the solid white one, so the gaps show white and the band
  // stays visible on both dark and light frames.
  painter->setPen(QPen(Qt::black, 1, Qt::DashLine));
  painter->drawRect(box);
  painter->setPen(QPen(Qt::black, 1));
  painter->setBrush(Qt::white);
  for (int edges : kHandles) painter->drawRect(HandleRect(HandlePoint(box, edges)));
  painter->restore();
}

void TWmView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QGraphicsView::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  const int edges = HandleAt(at);
  // Handles are tested before layers, so a handle lying over another layer resizes the selected
  // layer.
  if (edges != wm::heNone) {
    resizeEdges_ = edges;
    return;
  }
  TWmLayer* layer = LayerAt(at);
  if (layer == nullptr) return;
  emit layerPressed(layer);
  // If the owner selects the layer from the signal's handler, selected_ already equals it here and
  // the drag starts on this same press; otherwise the press only picks the layer.
  if (selected_ != layer) return;
  moving_ = true;
  // The offset keeps the grabbed point under the cursor. A layer at (100, 50) pressed at (130, 70)
  // gets offset (30, 20), so a move to (200, 100) puts it at (170, 80).
  grabOffset_ = mapToScene(at) - layer->pos();
}

void TWmView::mouseMoveEvent(QMouseEvent* event) {
  if (selected_ == nullptr || (!moving_ && resizeEdges_ == wm::heNone))
    return QGraphicsView::mouseMoveEvent(event);
  const QPointF at = mapToScene(event->position().toPoint());
  if (moving_) {
    selected_->SetRect(QRectF(at - grabOffset_, selected_->Rect().size()));
  } else {
    const QRectF old = selected_->Rect();
    // The box is passed as edge coordinates (QRectF right() is left + width, with no -1) and is
    // rebuilt from the edges that come back.
    const wm::TBox box = wm::ResizeByHandle({old.left(), old.top(), old.right(), old.bottom()}, resizeEdges_,
                                            at.x(), at.y(), event->modifiers() & Qt::ControlModifier);
    selected_->SetRect(QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom)));
  }
  viewport()->update();
  emit layerChanged(selected_);
}

void TWmView::mouseReleaseEvent(QMouseEvent* event) {
  // Any button's release ends both kinds of drag.
  moving_ = false;
  resizeEdges_ = wm::heNone;
  QGraphicsView::mouseReleaseEvent(event);
}

}  // namespace tarvex

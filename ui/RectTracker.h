// The crop rectangle drawn over a picture: a transparent widget whose geometry is the rectangle,
// with a dotted frame 2 pixels inside its bounds and eight black 5 x 5 grips (the corners and the
// middle of each side). Dragging a corner grip moves two edges, a side grip one edge, anywhere
// else inside moves the whole rectangle; the pointer shows the matching cursor. The rectangle
// applies the drag to its own geometry (never smaller than 10 x 10) and then reports it, so the
// owner can keep it on the picture with SetBounds.
#pragma once

#include <QRect>
#include <QWidget>

namespace tarvex {

class TRectTracker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGrip = 5;
  static constexpr int kInset = 2;
  static constexpr int kMinSide = 10;

  // What a press at a point grabs.
  enum TGrip { gNone, gMove, gLeft, gTop, gRight, gBottom, gTopLeft, gTopRight, gBottomLeft, gBottomRight };

  explicit TRectTracker(QWidget* parent = nullptr);

  // The rectangle in the parent's coordinates (the widget's geometry).
  void SetBounds(const QRect& bounds);
  QRect Bounds() const { return geometry(); }

  // The grip under a point of the widget; gMove inside, gNone outside.
  TGrip GripAt(const QPoint& point) const;
  // The top-left corner of each of the eight grips, in widget coordinates, in the order of
  // TGrip's sizing values (left, top, right, bottom, then the four corners).
  QList<QRect> GripRects() const;
  // The cursor a grip shows.
  static Qt::CursorShape CursorFor(TGrip grip);

  // The rectangle a drag gives: start = the bounds at the press, delta = how far the pointer
  // went. Edges keep the rectangle at least kMinSide across; a side already at kMinSide or less
  // is not made smaller.
  static QRect Dragged(const QRect& start, TGrip grip, const QPoint& delta);

 signals:
  // The left button went down on the rectangle (moving: the press grabbed the inside).
  void trackerPressed(bool moving);
  // The rectangle applied a drag to its geometry.
  void trackerMoved();
  void trackerReleased();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TGrip grip_ = gNone;
  QRect start_;
  QPoint pressAt_;  // in the parent's coordinates
};

}  // namespace tarvex

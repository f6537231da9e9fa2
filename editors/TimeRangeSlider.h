// A horizontal slider with two thumbs (lower and upper) for a range of whole seconds. A press
// takes the nearer thumb (the upper one when the pointer is right of the middle between them) and
// drags it; the lower thumb never passes the upper one.
#pragma once

#include <QWidget>

namespace tarvex {

class TTimeRangeSlider : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kThumbWidth = 9;

  explicit TTimeRangeSlider(QWidget* parent = nullptr);

  void SetMaximum(int maximum);  // the minimum is 0
  int Maximum() const { return maximum_; }
  // Both thumbs, kept inside 0 ... maximum with lower <= upper.
  void SetValues(int lower, int upper);
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  // Thumb centre x of a value, and the value under x.
  int XOf(int value) const;
  int ValueAt(int x) const;

 signals:
  // The user moved a thumb.
  void rangeChanged(int lower, int upper);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void MoveThumb(int x);

  int maximum_ = 0;
  int lower_ = 0;
  int upper_ = 0;
  enum { kNone, kLower, kUpper } dragging_ = kNone;
};

}  // namespace tarvex

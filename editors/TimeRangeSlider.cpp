/*
 * Draws a two-thumb range slider and lets the mouse drag either thumb, mapping between values and
 * pixel x through XOf and ValueAt. A press picks a thumb, moves and release keep dragging it, and
 * rangeChanged is emitted only when a drag actually changes a value; SetValues and SetMaximum
 * update silently.
 */
#include "TimeRangeSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tarvex {

namespace {
constexpr int kTrackHeight = 4;
const QColor kTrackColor{190, 190, 190};
const QColor kRangeColor{242, 145, 38};
const QColor kThumbColor{74, 101, 0};
}  // namespace

TTimeRangeSlider::TTimeRangeSlider(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(20);
  setFocusPolicy(Qt::ClickFocus);
}

void TTimeRangeSlider::SetMaximum(int maximum) {
  // Re-clamping the current thumbs means a smaller maximum pulls both thumbs inside it.
  maximum_ = std::max(0, maximum);
  SetValues(lower_, upper_);
}

void TTimeRangeSlider::SetValues(int lower, int upper) {
  // Upper is clamped first so lower can be held at or below it: SetValues(50, 30) with maximum 100
  // gives 30 and 30.
  upper_ = std::clamp(upper, 0, maximum_);
  lower_ = std::clamp(lower, 0, upper_);
  update();
}

int TTimeRangeSlider::XOf(int value) const {
  // One thumb width is left out so both end thumbs stay inside the widget: width 109 and maximum
  // 50 give usable 100, so value 25 sits at 4 + 50 = 54.
  const int usable = width() - kThumbWidth;
  if (maximum_ <= 0 || usable <= 0) return kThumbWidth / 2;
  return kThumbWidth / 2 + static_cast<int>(std::lround(static_cast<double>(value) * usable / maximum_));
}

int TTimeRangeSlider::ValueAt(int x) const {
  const int usable = width() - kThumbWidth;
  if (maximum_ <= 0 || usable <= 0) return 0;
  const double value = static_cast<double>(x - kThumbWidth / 2) * maximum_ / usable;
  // A pointer dragged past either end still gives 0 or the maximum.
  return std::clamp(static_cast<int>(std::lround(value)), 0, maximum_);
}

void TTimeRangeSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int middle = height() / 2;
  painter.fillRect(kThumbWidth / 2, middle - kTrackHeight / 2, width() - kThumbWidth, kTrackHeight,
                   isEnabled() ? kTrackColor : kTrackColor.lighter(115));
  const int left = XOf(lower_);
  const int right = XOf(upper_);
  if (isEnabled()) painter.fillRect(left, middle - kTrackHeight / 2, right - left, kTrackHeight, kRangeColor);
  painter.setPen(Qt::black);
  painter.setBrush(isEnabled() ? kThumbColor : QColor(Qt::gray));
  for (int x : {left, right}) painter.drawRect(x - kThumbWidth / 2, 2, kThumbWidth - 1, height() - 5);
}

void TTimeRangeSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int x = event->position().toPoint().x();
  const int between = (XOf(lower_) + XOf(upper_)) / 2;
  // Both thumbs on one spot: a press right of them takes the upper one, else the lower one.
  dragging_ = x > between ? kUpper : kLower;
  MoveThumb(x);
}

void TTimeRangeSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ != kNone) MoveThumb(event->position().toPoint().x());
}

void TTimeRangeSlider::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = kNone;
}

void TTimeRangeSlider::MoveThumb(int x) {
  const int value = ValueAt(x);
  const int lower = lower_;
  const int upper = upper_;
  if (dragging_ == kLower) lower_ = std::min(value, upper_);
  if (dragging_ == kUpper) upper_ = std::max(value, lower_);
  // Within one value's pixels nothing changes, so no repaint or signal is sent.
  if (lower == lower_ && upper == upper_) return;
  update();
  emit rangeChanged(lower_, upper_);
}

}  // namespace tarvex

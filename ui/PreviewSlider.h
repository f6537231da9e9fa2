// The preview's sliders (position and volume): a horizontal slider drawn like the skin's track
// bars, with the played part from x = 5 to the thumb in orange and the rest after the thumb in
// green, and a mouse that puts the thumb under the pointer while the primary button is held
// (instead of QSlider's paging). Qt reports the primary button as the left one, also when the
// desktop swaps the buttons.
#pragma once

#include <QColor>
#include <QSlider>

namespace tarvex {

class TPreviewSlider : public QSlider {
  Q_OBJECT

 public:
  static constexpr int kThumbWidth = 13;
  static constexpr int kPlayedStart = 5;
  static inline const QColor kPlayedColor{242, 145, 38};
  static inline const QColor kRestColor{74, 101, 0};

  // halfPicture: half the width of the picture the mouse rule subtracts from the track (the
  // thumb's for the position slider, the mute button's for the volume slider).
  explicit TPreviewSlider(int halfPicture, QWidget* parent = nullptr);

  // Left edge of the thumb for the current position.
  int ThumbX() const;
  // The position the mouse rule gives for x.
  int PositionAt(int x) const;

 signals:
  void leftPressed();
  void leftReleased();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int halfPicture_;
};

}  // namespace tarvex

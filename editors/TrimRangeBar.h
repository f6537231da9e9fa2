// The trim editor's range bar: a dark blue strip with a start marker, an end marker and an
// orange band between them. It only draws the marker positions it is given and reports the left
// button's press, moves and release with the pointer's x; the editor decides what they do.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace tarvex {

class TTrimRangeBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 838;
  static constexpr int kHeight = 20;
  // Both marker pictures are this wide.
  static constexpr int kMarkerWidth = 12;
  static constexpr int kBandHeight = 4;
  static inline const QColor kBackColor{32, 75, 139};
  static inline const QColor kBandColor{255, 153, 0};

  explicit TTrimRangeBar(QWidget* parent = nullptr);

  // The marker pictures, drawn in code: a flag pointing right (start) and one pointing left (end).
  static const QImage& StartMarkerImage();
  static const QImage& EndMarkerImage();

  // Bar width minus the end marker's width: the x the end marker sits at for the file's end.
  int UsableWidth() const { return width() - kMarkerWidth; }

  // Moves the markers (left edges of their pictures) and repaints.
  void SetMarkers(int leftX, int rightX);
  int MarkerLeftX() const { return left_; }
  int MarkerRightX() const { return right_; }

 signals:
  void leftPressed(int x);
  void leftDragged(int x);
  void leftReleased(int x);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int left_ = 0;
  int right_ = 0;
};

}  // namespace tarvex

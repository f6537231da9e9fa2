// The turn and mirror of a job in the crop editor: "Rotate left", "Rotate right" and "Mirror"
// buttons and a label saying the state. The buttons act on the picture as shown; the rules are
// jobs/Orientation. The owner reads Value() and is told of every change.
#pragma once

#include <QWidget>

#include "Orientation.h"

class QLabel;
class QPushButton;

namespace tarvex {

class TOrientationControls : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 280;
  static constexpr int kHeight = 64;

  explicit TOrientationControls(QWidget* parent = nullptr);

  orientation::TOrientation Value() const { return value_; }
  // Shows a state without telling of a change (the record's, when the editor opens).
  void SetValue(orientation::TOrientation value);

  QPushButton* btnRotateLeft = nullptr;
  QPushButton* btnRotateRight = nullptr;
  QPushButton* btnMirror = nullptr;
  QLabel* lblState = nullptr;

 signals:
  // A button changed the state; `before` is the state it had.
  void changed(orientation::TOrientation before);

 private:
  void Press(orientation::TOrientation (*step)(orientation::TOrientation));

  orientation::TOrientation value_;
};

}  // namespace tarvex

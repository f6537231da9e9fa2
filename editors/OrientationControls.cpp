/*
 * Lays out Rotate left, Rotate right and Mirror above a state label. Each press applies one
 * orientation step to the held value, updates the label and then emits changed with the state it
 * had before.
 */
#include "OrientationControls.h"

#include <QLabel>
#include <QPushButton>

namespace tarvex {

TOrientationControls::TOrientationControls(QWidget* parent) : QWidget(parent) {
  resize(kWidth, kHeight);
  auto button = [this](const QString& caption, int x, int width) {
    auto* b = new QPushButton(caption, this);
    b->setGeometry(x, 0, width, 28);
    b->setAutoDefault(false);
    return b;
  };
  btnRotateLeft = button("Rotate left", 0, 96);
  btnRotateRight = button("Rotate right", 100, 96);
  btnMirror = button("Mirror", 200, 80);
  lblState = new QLabel(this);
  lblState->setGeometry(0, 34, kWidth, 24);
  connect(btnRotateLeft, &QPushButton::clicked, this, [this] { Press(orientation::TurnedLeft); });
  connect(btnRotateRight, &QPushButton::clicked, this, [this] { Press(orientation::TurnedRight); });
  connect(btnMirror, &QPushButton::clicked, this, [this] { Press(orientation::Mirrored); });
  // Starts from a value-initialised orientation and fills the label; SetValue emits nothing, so
  // construction reports no change.
  SetValue({});
}

void TOrientationControls::SetValue(orientation::TOrientation value) {
  value_ = value;
  lblState->setText(QString::fromStdString(orientation::OrientationText(value_)));
}

void TOrientationControls::Press(orientation::TOrientation (*step)(orientation::TOrientation)) {
  // The state is saved before the step, so the signal can carry it after value_ has already moved
  // on.
  const orientation::TOrientation before = value_;
  SetValue(step(value_));
  emit changed(before);
}

}  // namespace tarvex

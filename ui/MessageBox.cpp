/*
 * Shows a real modal message box, the default message function of the windows, and returns the
 * pressed button.
 */
#include "MessageBox.h"

namespace tarvex {

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, caption, text, buttons, parent);
  // exec returns the pressed standard button as an int, so it is cast back.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace tarvex

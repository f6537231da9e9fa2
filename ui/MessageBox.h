// Message boxes of the windows go through one function object, so a test puts a recorder in its
// place and nothing blocks on a modal box.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace tarvex {

// One message box: returns the button pressed.
using TMessageFunction = std::function<QMessageBox::StandardButton(
    QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons)>;
// The real message box.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons);

}  // namespace tarvex

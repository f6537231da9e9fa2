// The application-wide error handler: every exception that escapes an event handler reaches
// the application object's notify(), which shows it instead of ending the program.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>
#include <string>

namespace tarvex {

// The message as shown: "." is appended when the text is not empty and its last character comes
// after "." in character order ("Failed" and "Size?" get one; "Done." and "a-" stay as they are).
std::string ErrorText(const std::string& message);

// Warning icon for errors of the conversion engine, error icon for everything else.
QMessageBox::Icon ErrorIcon(const std::exception& error);

class TErrorHandler {
 public:
  // Shows one message box; tests put a recorder here.
  using TShow = std::function<void(const QString& caption, const QString& text, QMessageBox::Icon icon)>;
  static void SetShow(TShow show);
  // Shows the error in a box captioned with the application title.
  static void Handle(const std::exception& error);
  static void HandleUnknown();
};

// The program's QApplication: runs every event under the error handler.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tarvex

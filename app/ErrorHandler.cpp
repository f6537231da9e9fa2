/*
 * Shows exceptions that escape event handlers in a message box instead of ending the program.
 * TApplication::notify catches them and passes them to TErrorHandler::Handle, which takes the
 * caption from the application name, the text from ErrorText and the icon from ErrorIcon. A
 * function set with SetShow is kept in one function-local static and, while set, replaces the real
 * box.
 */
#include "ErrorHandler.h"

#include <QMessageBox>

#include "Converter.h"
#include "EngineException.h"
#include "JobOptions.h"

namespace tarvex {

namespace {
TErrorHandler::TShow& ShowFunction() {
  static TErrorHandler::TShow show;
  return show;
}
}  // namespace

std::string ErrorText(const std::string& message) {
  // The last byte is compared unsigned, so a message ending in a multi-byte UTF-8 character also
  // gets a "." appended.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

QMessageBox::Icon ErrorIcon(const std::exception& error) {
  if (dynamic_cast<const EConverterError*>(&error) != nullptr) return QMessageBox::Warning;
  if (dynamic_cast<const EngineException*>(&error) != nullptr) return QMessageBox::Warning;
  return QMessageBox::Critical;
}

void TErrorHandler::SetShow(TShow show) { ShowFunction() = std::move(show); }

void TErrorHandler::Handle(const std::exception& error) {
  const QString caption = QApplication::applicationName();
  const QString text = QString::fromStdString(ErrorText(error.what()));
  const QMessageBox::Icon icon = ErrorIcon(error);
  if (ShowFunction()) {
    ShowFunction()(caption, text, icon);
    return;
  }
  QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

void TErrorHandler::HandleUnknown() { Handle(std::runtime_error("Unknown error")); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    TErrorHandler::Handle(error);
  } catch (...) {
    TErrorHandler::HandleUnknown();
  }
  // Reached only after a caught exception; the event then counts as not handled.
  return false;
}

}  // namespace tarvex

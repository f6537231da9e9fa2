// Opening folders in the file manager and web pages in the browser. Windows take this interface
// so that tests can put a recorder in its place and nothing is ever launched from a test.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace tarvex {

class IDesktopServices {
 public:
  virtual ~IDesktopServices() = default;
  // Shows the folder in the desktop's file manager.
  virtual bool OpenFolder(const QString& folder) = 0;
  // Opens a web address in the desktop's browser.
  virtual bool OpenUrl(const QString& url) = 0;
  // A desktop notification (freedesktop notifications); false when none could be shown.
  virtual bool Notify(const QString& title, const QString& body) {
    (void)title;
    (void)body;
    return false;
  }
};

// The desktop's own handlers, through QDesktopServices; notifications go to the notification
// service on the session bus (or on the connection handed in).
class TQtDesktopServices : public IDesktopServices {
 public:
  TQtDesktopServices();
  explicit TQtDesktopServices(QDBusConnection bus);
  bool OpenFolder(const QString& folder) override;
  bool OpenUrl(const QString& url) override;
  bool Notify(const QString& title, const QString& body) override;

 private:
  QDBusConnection bus_;
};

}  // namespace tarvex

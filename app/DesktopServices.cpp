#include "DesktopServices.h"

#include <QDesktopServices>
#include <QUrl>

namespace tarvex {

bool TQtDesktopServices::OpenFolder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool TQtDesktopServices::OpenUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

// Not connected to the notification service yet.
bool TQtDesktopServices::Notify(const QString&, const QString&) { return false; }

}  // namespace tarvex

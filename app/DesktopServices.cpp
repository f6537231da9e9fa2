#include "DesktopServices.h"

#include <QDesktopServices>
#include <QUrl>

namespace tarvex {

bool TQtDesktopServices::OpenFolder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool TQtDesktopServices::OpenUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

}  // namespace tarvex

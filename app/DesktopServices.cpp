#include "DesktopServices.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace tarvex {

namespace {
constexpr const char* kNotifyService = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr const char* kNotifyInterface = "org.freedesktop.Notifications";
// A notification daemon that is started on demand answers within this time; a missing or hung
// one must not hold the window up for the bus's default of 25 seconds.
constexpr int kNotifyTimeoutMs = 3000;
}  // namespace

TQtDesktopServices::TQtDesktopServices() : bus_(QDBusConnection::sessionBus()) {}

TQtDesktopServices::TQtDesktopServices(QDBusConnection bus) : bus_(std::move(bus)) {}

bool TQtDesktopServices::OpenFolder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool TQtDesktopServices::OpenUrl(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

bool TQtDesktopServices::Notify(const QString& title, const QString& body) {
  if (!bus_.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kNotifyInterface, "Notify");
  // app name, id to replace (0: a new one), icon, summary, body, actions, hints, expiry (-1: the
  // server's default).
  call << QString("Tarvex Converter") << 0u << QString("tarvex-converter") << title << body << QStringList()
       << QVariantMap() << -1;
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kNotifyTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace tarvex

#include "PowerControl.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace tarvex {

namespace {
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
}  // namespace

bool TLogindPowerControl::CanPowerOff() {
  QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, QDBusConnection::systemBus());
  if (!manager.isValid()) return false;
  const QDBusReply<QString> reply = manager.call("CanPowerOff");
  return reply.isValid() && (reply.value() == "yes" || reply.value() == "challenge");
}

bool TLogindPowerControl::PowerOff() {
  QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, QDBusConnection::systemBus());
  if (!manager.isValid()) return false;
  // true: logind may ask for a password instead of refusing.
  const QDBusMessage reply = manager.call("PowerOff", true);
  return reply.type() != QDBusMessage::ErrorMessage;
}

// Not connected to logind's inhibitor yet.
std::unique_ptr<TSleepBlock> TLogindPowerControl::BlockSleep(const QString&) { return nullptr; }

}  // namespace tarvex

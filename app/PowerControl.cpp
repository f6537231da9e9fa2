#include "PowerControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace tarvex {

namespace {
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
// logind answers at once; a run must not wait the bus's default 25 seconds for a missing or hung one.
constexpr int kInhibitTimeoutMs = 3000;

// Holds logind's inhibitor descriptor: the lock lasts while any copy of it is open.
class TLogindSleepBlock : public TSleepBlock {
 public:
  explicit TLogindSleepBlock(int fd) : fd_(fd) {}
  ~TLogindSleepBlock() override { ::close(fd_); }
  TLogindSleepBlock(const TLogindSleepBlock&) = delete;
  TLogindSleepBlock& operator=(const TLogindSleepBlock&) = delete;

 private:
  int fd_;
};
}  // namespace

TLogindPowerControl::TLogindPowerControl() : bus_(QDBusConnection::systemBus()) {}

TLogindPowerControl::TLogindPowerControl(QDBusConnection bus) : bus_(std::move(bus)) {}

bool TLogindPowerControl::CanPowerOff() {
  QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, bus_);
  if (!manager.isValid()) return false;
  const QDBusReply<QString> reply = manager.call("CanPowerOff");
  return reply.isValid() && (reply.value() == "yes" || reply.value() == "challenge");
}

bool TLogindPowerControl::PowerOff() {
  QDBusInterface manager(kLogindService, kLogindPath, kLogindManager, bus_);
  if (!manager.isValid()) return false;
  // true: logind may ask for a password instead of refusing.
  const QDBusMessage reply = manager.call("PowerOff", true);
  return reply.type() != QDBusMessage::ErrorMessage;
}

std::unique_ptr<TSleepBlock> TLogindPowerControl::BlockSleep(const QString& why) {
  if (!bus_.isConnected()) return nullptr;
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
  // "block": sleep and idle actions wait until the lock goes (a "delay" lock would only hold them
  // off for a few seconds).
  call << QString("sleep:idle") << QString("Tarvex Converter") << why << QString("block");
  const QDBusReply<QDBusUnixFileDescriptor> reply = bus_.call(call, QDBus::Block, kInhibitTimeoutMs);
  if (!reply.isValid() || !reply.value().isValid()) return nullptr;
  // The reply's descriptor is closed with the reply; the block keeps a copy of its own.
  const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<TLogindSleepBlock>(fd);
}

}  // namespace tarvex

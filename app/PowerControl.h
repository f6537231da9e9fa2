// The run's links to the power switch: powering the computer off at the end of a run and keeping
// it awake while one goes on. Only the program's own instance talks to the system; tests hand in
// a recorder.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

namespace tarvex {

// A lock that keeps the system from sleeping or going idle; released when the object goes (and
// by the system when the program ends, however it ends).
class TSleepBlock {
 public:
  virtual ~TSleepBlock() = default;
};

class IPowerControl {
 public:
  virtual ~IPowerControl() = default;
  // The system lets this user power off (possibly after asking for a password).
  virtual bool CanPowerOff() = 0;
  virtual bool PowerOff() = 0;
  // Keeps the system awake while a run goes on ("sleep:idle"); null when no lock was given.
  virtual std::unique_ptr<TSleepBlock> BlockSleep(const QString& why) {
    (void)why;
    return nullptr;
  }
};

// logind on the system bus (or on the connection handed in): org.freedesktop.login1.Manager
// CanPowerOff / PowerOff, and Inhibit for the sleep lock.
class TLogindPowerControl : public IPowerControl {
 public:
  TLogindPowerControl();
  explicit TLogindPowerControl(QDBusConnection bus);
  bool CanPowerOff() override;
  bool PowerOff() override;
  std::unique_ptr<TSleepBlock> BlockSleep(const QString& why) override;

 private:
  QDBusConnection bus_;
};

}  // namespace tarvex

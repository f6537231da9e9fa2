// The program's calls to the desktop: notifications through org.freedesktop.Notifications and the
// sleep lock through logind's Inhibit. The bus cases run on a private session bus (ctest starts
// this program inside dbus-run-session) with stand-in services registered on a second connection
// of this process; the bus library's own thread serves them, so the calls under test really go
// over the socket and back.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "DesktopServices.h"
#include "PowerControl.h"

using namespace tarvex;
using Clock = std::chrono::steady_clock;

namespace {

// Set by the ctest entry that starts this program inside dbus-run-session; the bus cases never
// touch a user's real session bus (a real notification would pop up on the desktop).
bool OnPrivateBus() { return qEnvironmentVariableIsSet("TARVEX_PRIVATE_SESSION_BUS"); }

#define REQUIRE_PRIVATE_BUS()                                                                          \
  do {                                                                                                 \
    if (!OnPrivateBus())                                                                               \
      GTEST_SKIP() << (qEnvironmentVariableIsSet("TARVEX_NO_DBUS_RUN_SESSION")                         \
                           ? "dbus-run-session is not installed (package dbus): no private bus"        \
                           : "runs only inside dbus-run-session (ctest entry AppDesktopIntegrationTest.PrivateBus)"); \
  } while (0)

// One call as the stand-in service saw it.
struct TSeenCall {
  QString member;
  QString signature;
  QVariantList arguments;
};

// A stand-in for a desktop service: records the calls it gets and answers them from the bus
// library's thread. Inhibit answers with the write end of a pipe whose read end the test keeps,
// so the test sees when every copy of the descriptor is closed.
class TFakeService : public QDBusVirtualObject {
 public:
  enum class TMode { Answer, Refuse, Hang };

  explicit TFakeService(TMode mode = TMode::Answer) : mode_(mode) {}
  ~TFakeService() override {
    if (readEnd_ >= 0) ::close(readEnd_);
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard lock(mutex_);
      seen_ = TSeenCall{message.member(), message.signature(), message.arguments()};
    }
    if (mode_ == TMode::Hang) return true;
    if (mode_ == TMode::Refuse) {
      connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "refused"));
      return true;
    }
    if (message.member() == "Notify") {
      connection.send(message.createReply(QVariant::fromValue(7u)));
    } else if (message.member() == "Inhibit") {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return false;
      {
        std::lock_guard lock(mutex_);
        readEnd_ = ends[0];
      }
      // The reply carries a copy; ours goes at once, as logind keeps only the read side.
      connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
      ::close(ends[1]);
    } else {
      return false;
    }
    return true;
  }

  std::optional<TSeenCall> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int ReadEnd() {
    std::lock_guard lock(mutex_);
    return readEnd_;
  }

 private:
  const TMode mode_;
  std::mutex mutex_;
  std::optional<TSeenCall> seen_;
  int readEnd_ = -1;
};

// The bus name and object path a desktop service answers on.
struct TServiceName {
  const char* service;
  const char* path;
};
constexpr TServiceName kNotifications{"org.freedesktop.Notifications", "/org/freedesktop/Notifications"};
constexpr TServiceName kLogind{"org.freedesktop.login1", "/org/freedesktop/login1"};

// A second connection to the private session bus that owns a service name and serves one object.
// The bus library hands calls to the object's own thread, and the main thread is blocked in the
// call under test, so the object lives in a thread of its own with an event loop.
class TServiceConnection {
 public:
  TServiceConnection(const TServiceName& name, TFakeService* object)
      : name_(QString("fake-") + name.service),
        service_(name.service),
        path_(name.path),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)) {
    thread_.start();
    object->moveToThread(&thread_);
    registered_ = bus_.isConnected() && bus_.registerService(service_) &&
                  bus_.registerVirtualObject(path_, object, QDBusConnection::SingleNode);
  }
  ~TServiceConnection() {
    // Released by name first: the next case may own it again on another connection at once.
    bus_.unregisterObject(path_);
    bus_.unregisterService(service_);
    QDBusConnection::disconnectFromBus(name_);
    thread_.quit();
    thread_.wait();
  }
  bool Registered() const { return registered_; }

 private:
  QString name_;
  QString service_;
  QString path_;
  QThread thread_;
  QDBusConnection bus_;
  bool registered_ = false;
};

// Whether the pipe's write side has been closed everywhere: the read end reports end of file.
// Waits up to `waitMs` for it.
bool WriterGone(int readEnd, int waitMs) {
  pollfd fd{readEnd, POLLIN, 0};
  if (::poll(&fd, 1, waitMs) <= 0) return false;
  char byte;
  return ::read(readEnd, &byte, 1) == 0;
}

// The call the stand-in saw: its method, signature, argument count and the given arguments as text.
void ExpectCall(const std::optional<TSeenCall>& seen, const QString& member, const QString& signature,
                int count, const std::vector<std::pair<int, QString>>& arguments) {
  ASSERT_TRUE(seen) << "no call reached the service";
  EXPECT_EQ(seen->member, member);
  EXPECT_EQ(seen->signature, signature);
  ASSERT_EQ(seen->arguments.size(), count);
  for (const auto& [index, text] : arguments) EXPECT_EQ(seen->arguments[index].toString(), text) << "argument " << index;
}

long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

QDBusConnection NoBus() {
  return QDBusConnection::connectToBus(QString("unix:path=/nonexistent/tarvex-test-bus"), "tarvex-no-bus");
}

TEST(DesktopNotify, ArgumentsReachTheNotificationService) {
  REQUIRE_PRIVATE_BUS();
  TFakeService notifications;
  TServiceConnection service(kNotifications, &notifications);
  ASSERT_TRUE(service.Registered());

  TQtDesktopServices desktop(QDBusConnection::sessionBus());
  EXPECT_TRUE(desktop.Notify("Conversion finished", "3 files converted, 1 failed"));

  // Actions (5) and hints (6) are empty; the expiry -1 leaves the time to the server.
  ExpectCall(notifications.Seen(), "Notify", "susssasa{sv}i", 8,
             {{0, "Tarvex Converter"}, {1, "0"}, {2, "tarvex-converter"}, {3, "Conversion finished"},
              {4, "3 files converted, 1 failed"}, {7, "-1"}});
}

TEST(DesktopNotify, FalseWhenTheServiceIsMissingOrRefuses) {
  REQUIRE_PRIVATE_BUS();
  TQtDesktopServices desktop(QDBusConnection::sessionBus());
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(desktop.Notify("title", "no notification service on this bus"));
  EXPECT_LT(MillisecondsSince(start), 1000);

  TFakeService refusing(TFakeService::TMode::Refuse);
  TServiceConnection service(kNotifications, &refusing);
  ASSERT_TRUE(service.Registered());
  EXPECT_FALSE(desktop.Notify("title", "refused"));
  EXPECT_TRUE(refusing.Seen());
}

TEST(SleepBlock, InhibitsSleepAndIdleAndReleasesTheLockWhenItGoes) {
  REQUIRE_PRIVATE_BUS();
  TFakeService logind;
  TServiceConnection service(kLogind, &logind);
  ASSERT_TRUE(service.Registered());

  TLogindPowerControl power(QDBusConnection::sessionBus());
  std::unique_ptr<TSleepBlock> block = power.BlockSleep("Converting 4 files");
  ASSERT_NE(block, nullptr);

  ExpectCall(logind.Seen(), "Inhibit", "ssss", 4,
             {{0, "sleep:idle"}, {1, "Tarvex Converter"}, {2, "Converting 4 files"}, {3, "block"}});

  const int readEnd = logind.ReadEnd();
  ASSERT_GE(readEnd, 0);
  // While the block lives, a copy of the descriptor stays open: the lock holds.
  EXPECT_FALSE(WriterGone(readEnd, 300));
  block.reset();
  EXPECT_TRUE(WriterGone(readEnd, 3000));
}

TEST(SleepBlock, NullWhenLogindIsMissingRefusesOrHangs) {
  REQUIRE_PRIVATE_BUS();
  TLogindPowerControl power(QDBusConnection::sessionBus());
  Clock::time_point start = Clock::now();
  EXPECT_EQ(power.BlockSleep("no logind"), nullptr);
  EXPECT_LT(MillisecondsSince(start), 1000);

  {
    TFakeService refusing(TFakeService::TMode::Refuse);
    TServiceConnection service(kLogind, &refusing);
    ASSERT_TRUE(service.Registered());
    EXPECT_EQ(power.BlockSleep("refused"), nullptr);
    EXPECT_TRUE(refusing.Seen());
  }
  {
    // A service that never answers: the call gives up after its short timeout.
    TFakeService hung(TFakeService::TMode::Hang);
    TServiceConnection service(kLogind, &hung);
    ASSERT_TRUE(service.Registered());
    start = Clock::now();
    EXPECT_EQ(power.BlockSleep("hung"), nullptr);
    EXPECT_TRUE(hung.Seen());
    EXPECT_LT(MillisecondsSince(start), 5000);
  }
}

TEST(DesktopWithoutBus, NotifyFalseAndNoSleepBlockQuickly) {
  const QDBusConnection none = NoBus();
  ASSERT_FALSE(none.isConnected());
  const Clock::time_point start = Clock::now();
  TQtDesktopServices desktop(none);
  EXPECT_FALSE(desktop.Notify("title", "body"));
  TLogindPowerControl power(none);
  EXPECT_EQ(power.BlockSleep("why"), nullptr);
  EXPECT_LT(MillisecondsSince(start), 1000);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The bus library serves connections from its own thread, which needs the application object.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// Helpers of the Qt test programs.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvex::test {

// Runs the Qt event loop until done() holds or the timeout passes; returns done(). Only the
// event loop runs here: nothing in this helper serves the main-thread queue.
inline bool RunQtLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start();
  limit.start(static_cast<int>(timeout.count()));
  loop.exec();
  return done();
}

#ifdef TARVEX_SOURCE_DATA_DIR
// build/screenshots of the source tree (made when missing), where window tests keep their pictures.
inline std::string ScreenshotFolder() {
  const std::string folder = std::string(TARVEX_SOURCE_DATA_DIR) + "/../build/screenshots";
  std::filesystem::create_directories(folder);
  return std::filesystem::weakly_canonical(folder).string();
}
#endif

}  // namespace tarvex::test

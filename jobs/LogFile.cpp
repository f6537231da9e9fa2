/*
 * Appends stamped lines to a size-limited log file, with one mutex guarding the handle and the
 * byte count. Opening and rotation go through OpenLocked, which expects the lock to be held
 * already. Write builds its line before locking and rotates first when the line would pass the
 * limit. ConnectLogger points the media logger's handler at Write, and the returned connection
 * clears it when destroyed.
 */
#include "LogFile.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "XdgFolder.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {

const char* LevelName(TLogLevel level) {
  switch (level) {
    case llQuiet: return "quiet";
    case llPanic: return "panic";
    case llFatal: return "fatal";
    case llError: return "error";
    case llWarning: return "warning";
    case llInfo: return "info";
    case llVerbose: return "verbose";
    case llDebug: return "debug";
  }
  return "log";
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a local struct, so threads writing at once never share one.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::string TLogFile::DefaultPath() {
  return XdgProgramFolder("XDG_STATE_HOME", ".local/state") + "/tarvex-converter.log";
}

TLogFile::TLogFile(std::string path, int64_t limitBytes) : path_(std::move(path)), limitBytes_(limitBytes) {
  std::lock_guard guard(lock_);
  OpenLocked();
}

TLogFile::~TLogFile() {
  std::lock_guard guard(lock_);
  if (file_) std::fclose(file_);
}

bool TLogFile::IsOpen() const {
  std::lock_guard guard(lock_);
  return file_ != nullptr;
}

void TLogFile::OpenLocked() {
  std::error_code error;
  fs::create_directories(fs::path(path_).parent_path(), error);
  const auto size = fs::file_size(path_, error);
  // A missing file leaves error set and is skipped; one at or past the limit replaces any older
  // ".1".
  if (!error && static_cast<int64_t>(size) >= limitBytes_) fs::rename(path_, path_ + ".1", error);
  file_ = std::fopen(path_.c_str(), "a");
  written_ = 0;
  if (file_) {
    const auto now = fs::file_size(path_, error);
    // The file is opened for appending, so the count starts from what it already holds.
    written_ = error ? 0 : static_cast<int64_t>(now);
  }
}

void TLogFile::Write(TLogLevel level, const std::string& text) {
  std::string line = Now() + " " + LevelName(level) + ": ";
  for (const char c : text) {
    line += c;
    if (c == '\n') line += ' ';
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  line += '\n';
  std::lock_guard guard(lock_);
  if (!file_) return;
  // With the default 4 MiB limit, a 40-byte line at 4194300 bytes written first closes, renames
  // and reopens, then lands in the new, empty file.
  if (written_ + static_cast<int64_t>(line.size()) > limitBytes_) {
    std::fclose(file_);
    file_ = nullptr;
    std::error_code error;
    fs::rename(path_, path_ + ".1", error);
    OpenLocked();
    if (!file_) return;
  }
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
  written_ += static_cast<int64_t>(line.size());
}

TLogFile::TConnection TLogFile::ConnectLogger() {
  TMediaLogger& logger = MediaLogger();
  // Written where the line is logged: the file has its own lock, and no line waits for the
  // main thread.
  logger.SetTriggerEventInMainThread(false);
  if (logger.LogLevel() < llInfo) logger.SetLogLevel(llInfo);
  logger.OnLog = [this](TMediaComponent*, uint32_t, TLogLevel level, const std::string& msg) { Write(level, msg); };
  return TConnection();
}

TLogFile::TConnection::~TConnection() { MediaLogger().OnLog = nullptr; }

}  // namespace tarvex

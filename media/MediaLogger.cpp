#include "MediaLogger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include "Bindings.h"
#include "MainThread.h"

namespace tarvex {

namespace {

// The library level in force, in library units; read by every callback without a lock.
std::atomic<int> g_libraryLevel{AV_LOG_INFO};

TMediaLogger* g_instance = nullptr;

// Partial library lines, one item per thread that has written text; new threads go in front.
struct TLogItem {
  uint32_t threadId;
  std::string pending;
};
struct TLogList {
  std::mutex lock;
  std::vector<std::unique_ptr<TLogItem>> items;  // front = most recently added thread

  TLogItem& ItemOf(uint32_t threadId) {
    for (auto& item : items)
      if (item->threadId == threadId) return *item;
    items.insert(items.begin(), std::make_unique<TLogItem>(TLogItem{threadId, {}}));
    return *items.front();
  }
};
TLogList g_logList;

// Handlers that run in the logging thread are serialised, so a handler never sees two lines at once.
std::recursive_mutex g_deliverLock;

std::string FormatWith(const char* fmt, va_list args) {
  auto format = lib::crt.vsnprintf ? lib::crt.vsnprintf : &std::vsnprintf;
  char buffer[2048];
  va_list copy;
  va_copy(copy, args);
  int n = format(buffer, sizeof buffer, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
  // Longer than the fixed buffer: format again into one of the exact size.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  format(text.data(), text.size(), fmt, copy);
  va_end(copy);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string ContextPrefix(void* context) {
  if (!context) return {};
  const AVClass* cls = *static_cast<const AVClass**>(context);
  const char* name = (cls && cls->item_name) ? cls->item_name(context) : "NULL";
  char prefix[256];
  std::snprintf(prefix, sizeof prefix, "[%s @ %p]", name ? name : "NULL", context);
  return prefix;
}

}  // namespace

int LogLevelToLibrary(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel LibraryToLogLevel(int value) {
  int ordinal = value / 8 + 1;  // C++ division truncates toward zero
  if (ordinal < llQuiet) ordinal = llQuiet;
  if (ordinal > llDebug) ordinal = llDebug;
  return static_cast<TLogLevel>(ordinal);
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

TMediaLogger::TMediaLogger() {
  assert(g_instance == nullptr && "Allow creating only one instance of TMediaLogger.");
  g_instance = this;
}

TMediaLogger::~TMediaLogger() {
  if (lib::avutil.av_log_set_callback && lib::avutil.av_log_default_callback)
    lib::avutil.av_log_set_callback(lib::avutil.av_log_default_callback);
  if (g_instance == this) g_instance = nullptr;
}

TLogLevel TMediaLogger::LogLevel() const { return LibraryToLogLevel(g_libraryLevel.load()); }

void TMediaLogger::SetLogLevel(TLogLevel level) {
  if (level == LogLevel() && g_libraryLevel.load() == LogLevelToLibrary(level)) return;
  g_libraryLevel = LogLevelToLibrary(level);
  if (lib::avutil.av_log_set_level) lib::avutil.av_log_set_level(g_libraryLevel);
}

void TMediaLogger::SetLogLevelByName(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } kNames[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
                {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}};
  for (const auto& entry : kNames) {
    if (::strcasecmp(entry.name, name.c_str()) == 0) {
      SetLogLevel(LibraryToLogLevel(entry.value));
      return;
    }
  }
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(name.c_str(), &end, 10);
  if (name.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    throw std::invalid_argument("'" + name + "' is not a valid integer value");
  SetLogLevel(LibraryToLogLevel(static_cast<int>(value)));
}

void TMediaLogger::InstallLogCallback() {
  assert(lib::avutil.av_log_set_callback && lib::avutil.av_log_set_level);
  lib::avutil.av_log_set_callback(&TMediaLogger::LibraryCallback);
  lib::avutil.av_log_set_level(g_libraryLevel);
}

void TMediaLogger::Log(TMediaComponent* sender, TLogLevel level, const std::string& msg) {
  if (!OnLog) return;
  const TLogLevel inForce = LogLevel();
  if (level <= inForce || (level == llVerbose && inForce != llQuiet)) Deliver(sender, CurrentThreadId(), level, msg);
}

void TMediaLogger::LogFmt(TMediaComponent* sender, TLogLevel level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string msg = FormatWith(fmt, args);
  va_end(args);
  Log(sender, level, msg);
}

void TMediaLogger::Deliver(TMediaComponent* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
  TLogEvent handler = OnLog;
  if (!handler) return;
  if (triggerEventInMainThread_ && !IsMainThread()) {
    RunInMainThread([&] { handler(sender, threadId, level, msg); });
  } else {
    std::lock_guard lock(g_deliverLock);
    handler(sender, threadId, level, msg);
  }
}

void TMediaLogger::LibraryCallback(void* context, int level, const char* fmt, va_list args) {
  if (level > g_libraryLevel.load()) return;
  try {
    const std::string prefix = ContextPrefix(context);
    const std::string message = FormatWith(fmt, args);
    const uint32_t threadId = CurrentThreadId();
    std::vector<std::string> lines;
    {
      std::lock_guard lock(g_logList.lock);
      TLogItem& item = g_logList.ItemOf(threadId);
      if (item.pending.empty())
        item.pending = prefix + message;
      else
        item.pending += message;
      size_t lf;
      while ((lf = item.pending.find('\n')) != std::string::npos) {
        lines.push_back(item.pending.substr(0, lf));
        item.pending.erase(0, lf + 1);
      }
    }
    // Lines are handed over outside the list lock: a hand-off to the main thread may wait.
    if (g_instance && g_instance->OnLog)
      for (const auto& line : lines) g_instance->Deliver(g_instance, threadId, LibraryToLogLevel(level), line);
  } catch (...) {
    // The libraries call this from C: nothing may escape.
  }
}

TMediaLogger& MediaLogger() {
  static std::unique_ptr<TMediaLogger> owner;
  if (!g_instance) owner = std::make_unique<TMediaLogger>();
  return *g_instance;
}

}  // namespace tarvex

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
#include "TextFormat.h"
#include "MainThread.h"

namespace tarvex {

namespace {

// The library level in force, in library units; read by every callback without a lock.
std::atomic<int> g_libraryLevel{AV_LOG_INFO};

// Read by every logging thread; written when the instance is created or destroyed.
std::atomic<TMediaLogger*> g_instance{nullptr};
// Makes first use from several threads at once create one instance only.
std::mutex g_instanceLock;

// Partial library lines, one item per thread whose last text did not end its line. An item is
// removed as soon as its line is complete, so threads that come and go (codec threads of every
// opened file) do not pile up in the list.
struct TLogItem {
  uint32_t threadId;
  std::string pending;
};
struct TLogList {
  std::mutex lock;
  std::vector<TLogItem> items;  // guarded by lock

  TLogItem& ItemOf(uint32_t threadId) {
    for (auto& item : items)
      if (item.threadId == threadId) return item;
    return items.emplace_back(TLogItem{threadId, {}});
  }
  void DropIfEmpty(uint32_t threadId) {
    std::erase_if(items, [&](const TLogItem& item) { return item.threadId == threadId && item.pending.empty(); });
  }
};
TLogList g_logList;

// Handlers that run in the logging thread are serialised, so a handler never sees two lines at once.
std::recursive_mutex g_deliverLock;


std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = FormatTextV(fmt, args);
  va_end(args);
  return text;
}

std::string ContextPrefix(void* context) {
  if (!context) return {};
  const AVClass* cls = *static_cast<const AVClass**>(context);
  const char* name = (cls && cls->item_name) ? cls->item_name(context) : "NULL";
  return Format("[%s @ %p]", name ? name : "NULL", context);
}

// Component messages: up to the level in force, and the engine's running notes (verbose) unless
// the log is quiet.
bool ComponentLevelPasses(TLogLevel level, TLogLevel inForce) {
  return level <= inForce || (level == llVerbose && inForce != llQuiet);
}

thread_local std::string t_lastLibraryError;

void RememberLibraryError(const char* fmt, va_list args) {
  std::string text = FormatTextV(fmt, args);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!text.empty()) t_lastLibraryError = std::move(text);
}

}  // namespace

std::string LastLibraryError() { return t_lastLibraryError; }
void ForgetLastLibraryError() { t_lastLibraryError.clear(); }

int LogLevelToLibrary(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel LibraryToLogLevel(int value) {
  int ordinal = value / 8 + 1;  // C++ division truncates toward zero
  if (ordinal < llQuiet) ordinal = llQuiet;
  if (ordinal > llDebug) ordinal = llDebug;
  return static_cast<TLogLevel>(ordinal);
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

TMediaLogger::TMediaLogger() {
  assert(g_instance.load() == nullptr && "Allow creating only one instance of TMediaLogger.");
  g_instance = this;
}

TMediaLogger::~TMediaLogger() {
  if (lib::avutil.av_log_set_callback && lib::avutil.av_log_default_callback)
    lib::avutil.av_log_set_callback(lib::avutil.av_log_default_callback);
  TMediaLogger* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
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
  auto parse = lib::crt.strtol ? lib::crt.strtol : &std::strtol;
  long value = parse(name.c_str(), &end, 10);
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
  if (ComponentLevelPasses(level, LogLevel())) Deliver(sender, CurrentThreadId(), level, msg);
}

void TMediaLogger::LogFmt(TMediaComponent* sender, TLogLevel level, const char* fmt, ...) {
  if (!OnLog || !ComponentLevelPasses(level, LogLevel())) return;
  va_list args;
  va_start(args, fmt);
  std::string msg = FormatTextV(fmt, args);
  va_end(args);
  Log(sender, level, msg);
}

void TMediaLogger::Deliver(TMediaComponent* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
  TLogEvent handler = OnLog;
  if (!handler) return;
  const bool onMain = IsMainThread();
  if (triggerEventInMainThread_ && !onMain) {
    if (HeldLockCount() > 0) {
      // The caller holds one of our locks (a codec being opened under CodecLock, say): waiting
      // for the main thread here would deadlock a main thread that wants the same lock. The
      // line goes to the main thread's queue and is delivered there in its turn.
      PostToMainThread([handler, sender, threadId, level, msg] { handler(sender, threadId, level, msg); });
      return;
    }
    RunInMainThread([&] { handler(sender, threadId, level, msg); });
    return;
  }
  std::unique_lock lock(g_deliverLock, std::defer_lock);
  if (onMain && !lock.try_lock()) {
    // A worker's handler holds the lock and may itself be waiting for a hand-off to the main
    // thread: keep serving the queue until the lock is free instead of blocking on it.
    WaitServingMainThread([&] { return lock.try_lock(); });
  } else if (!onMain) {
    lock.lock();
  }
  handler(sender, threadId, level, msg);
}

void TMediaLogger::LibraryCallback(void* context, int level, const char* fmt, va_list args) {
  try {
    if (level <= AV_LOG_ERROR && fmt) {
      va_list copy;
      va_copy(copy, args);
      RememberLibraryError(fmt, copy);
      va_end(copy);
    }
  } catch (...) {
  }
  if (level > g_libraryLevel.load()) return;
  try {
    const std::string prefix = ContextPrefix(context);
    const std::string message = FormatTextV(fmt, args);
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
      g_logList.DropIfEmpty(threadId);
    }
    // Lines are handed over outside the list lock: a hand-off to the main thread may wait.
    TMediaLogger* logger = g_instance.load();
    if (logger && logger->OnLog)
      for (const auto& line : lines) logger->Deliver(logger, threadId, LibraryToLogLevel(level), line);
  } catch (...) {
    // The libraries call this from C: nothing may escape.
  }
}

TMediaLogger& MediaLogger() {
  static std::unique_ptr<TMediaLogger> owner;
  if (TMediaLogger* logger = g_instance.load()) return *logger;
  std::lock_guard lock(g_instanceLock);
  if (!g_instance.load()) owner = std::make_unique<TMediaLogger>();
  return *g_instance.load();
}

}  // namespace tarvex

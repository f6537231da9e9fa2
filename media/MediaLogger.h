// The process-wide log component: collects the media libraries' log text (split per thread into
// whole lines) and the media components' own messages, filters them by level and hands each
// line to OnLog, on the main thread when TriggerEventInMainThread is set.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "MediaComponent.h"

namespace tarvex {

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// (ordinal - 1) * 8: llQuiet -> -8 ... llDebug -> 48.
int LogLevelToLibrary(TLogLevel level);
// value / 8 (truncated) + 1, clamped to llQuiet..llDebug.
TLogLevel LibraryToLogLevel(int value);

using TLogEvent =
    std::function<void(TMediaComponent* sender, uint32_t threadId, TLogLevel level, const std::string& msg)>;

// The last error (or worse) the media libraries logged on the calling thread, whatever the
// level in force lets through: the detail behind an error code a library call just returned
// ("Could not find tag for codec pcm_s16le in stream #1 ..."). Empty when none since the last
// ForgetLastLibraryError on this thread.
std::string LastLibraryError();
void ForgetLastLibraryError();

class TMediaLogger : public TMediaComponent {
 public:
  // Only one instance may exist (asserted). Normally reached through MediaLogger().
  TMediaLogger();
  ~TMediaLogger() override;

  TLogLevel LogLevel() const;
  // Stores the level and tells the library (when bound) the matching library level.
  void SetLogLevel(TLogLevel level);
  // "quiet" ... "debug" (any letter case) or a decimal library level; throws
  // std::invalid_argument for any other text.
  void SetLogLevelByName(const std::string& name);

  bool TriggerEventInMainThread() const { return triggerEventInMainThread_; }
  void SetTriggerEventInMainThread(bool on) { triggerEventInMainThread_ = on; }

  // Assign before media work starts; read by every logging thread.
  TLogEvent OnLog;

  // Installs the library log callback and pushes the level (av_log_set_callback/level bound).
  void InstallLogCallback();

  // A component's own message: delivered when level <= LogLevel, or when level is llVerbose and
  // LogLevel is not llQuiet.
  void Log(TMediaComponent* sender, TLogLevel level, const std::string& msg);
  void LogFmt(TMediaComponent* sender, TLogLevel level, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));

  // The callback handed to av_log_set_callback; public so tests can feed it directly.
  static void LibraryCallback(void* context, int level, const char* fmt, va_list args);

 private:
  void Deliver(TMediaComponent* sender, uint32_t threadId, TLogLevel level, const std::string& msg);

  // Read by every logging thread.
  std::atomic<bool> triggerEventInMainThread_{true};
};

// The single instance, created on first use.
TMediaLogger& MediaLogger();

// Kernel thread id of the calling thread.
uint32_t CurrentThreadId();

}  // namespace tarvex

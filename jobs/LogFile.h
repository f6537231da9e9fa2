// The window's log: the lines the media libraries and our components log (the full paths and
// the libraries' own words that the messages a user reads leave out) appended to a text file in
// the user's state folder, each with its time and level. The file starts again (the previous one
// kept as ".1") when it grows past its limit, so a long session never fills the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "MediaLogger.h"

namespace tarvex {

class TLogFile {
 public:
  static constexpr int64_t kDefaultLimitBytes = 4 * 1024 * 1024;

  // $XDG_STATE_HOME/tarvex-converter/tarvex-converter.log ($HOME/.local/state/... without it).
  static std::string DefaultPath();

  // Opens (creating its folder) for appending; a file already past the limit is moved aside
  // first. IsOpen() says whether that worked: without a file the lines are dropped.
  explicit TLogFile(std::string path, int64_t limitBytes = kDefaultLimitBytes);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  bool IsOpen() const;
  const std::string& Path() const { return path_; }

  // "2026-12-13 20:41:05 warning: text", one entry per call (a text's own line breaks continue
  // the entry on lines that start with a space). Safe from any thread.
  void Write(TLogLevel level, const std::string& text);

  // Sends the log component's lines (from info up) here, from whatever thread logs them, until
  // the returned object is destroyed.
  class TConnection {
   public:
    TConnection(TConnection&&) = delete;
    ~TConnection();

   private:
    friend class TLogFile;
    TConnection() = default;
  };
  [[nodiscard]] TConnection ConnectLogger();

 private:
  void OpenLocked();

  std::string path_;
  int64_t limitBytes_;
  mutable std::mutex lock_;
  std::FILE* file_ = nullptr;
  int64_t written_ = 0;
};

}  // namespace tarvex

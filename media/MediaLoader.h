// The run-time loader of the media libraries: one process-wide TMediaLoader that opens each
// library by file name (the "LibAV" folder first, then the system search), binds its table of
// entry points all-or-nothing, and unloads whole sets when one member fails.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

#include "LibraryKinds.h"
#include "MainThread.h"

namespace tarvex {

// Raised by a bind routine; its message becomes the loader's LastErrMsg.
class ELoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMediaLoader {
 public:
  TMediaLoader();
  TMediaLoader(const TMediaLoader&) = delete;
  TMediaLoader& operator=(const TMediaLoader&) = delete;

  void SetLibraryPath(const std::string& folder) { libraryPath_ = folder; }
  const std::string& LibraryPath() const { return libraryPath_; }
  const std::string& LastErrMsg() const { return lastErrMsg_; }
  bool RouteLibraryLog() const { return routeLibraryLog_; }

  // "libavcodec.so.59", "libc.so.6", "libSDL2-2.0.so.0", ...
  static std::string LibraryFileName(TLibraryKind kind);

  bool Load(TLibraryKind kind);
  bool Load(TLibraryKinds kinds);
  bool Loaded(TLibraryKind kind) const;
  bool Loaded(TLibraryKinds kinds) const;
  void Unload(TLibraryKind kind);
  void Unload(TLibraryKinds kinds);

 private:
  struct Status {
    void* handle = nullptr;
    bool bound = false;
  };
  void* OpenModule(const std::string& dir, const std::string& name);

  Status status_[kLibraryKindCount];
  std::string lastErrMsg_;
  std::string libraryPath_;
  bool routeLibraryLog_ = true;
};

// The process-wide loader.
TMediaLoader& MediaLoader();

// Serialises opening and closing codec contexts (and stream analysis, which opens codecs)
// across the whole program. Recursive, since an open may happen inside a locked region. It is a
// marked lock: a thread holding it never waits for the main thread (its log lines are posted).
TMarkedLock& CodecLock();

// The folder named "LibAV" beside the running executable.
std::string DefaultLibraryFolder();

}  // namespace tarvex

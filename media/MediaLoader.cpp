/*
 * Opens the media libraries with dlopen, fills each library's table of entry points from its
 * descriptor, and keeps a handle and a bound flag per library kind. Load(kind) opens a library at
 * most once and binds all-or-nothing; a failed bind clears the table and closes the handle again.
 * Load(kinds) walks the kinds in enum order and, on the first failure, unloads the whole set,
 * including kinds that were loaded before the call. A successful load of avutil installs the log
 * callback when routing is on, and a successful load of avformat registers the unicode protocol.
 */
#include "MediaLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

#include "BindingDescriptors.h"
#include "Bindings.h"
#include "MediaLogger.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace tarvex {

namespace {

// The libraries run with all six floating-point exceptions masked, 64-bit precision and
// rounding to nearest; the previous control word comes back when the program ends.
class FloatingPointControl {
 public:
  FloatingPointControl() {
#if defined(__i386__) || defined(__x86_64__)
    _FPU_GETCW(saved_);
    fpu_control_t wanted = 0x133F;
    _FPU_SETCW(wanted);
#endif
  }
  ~FloatingPointControl() {
#if defined(__i386__) || defined(__x86_64__)
    _FPU_SETCW(saved_);
#endif
  }

 private:
#if defined(__i386__) || defined(__x86_64__)
  fpu_control_t saved_ = 0;
#endif
};

// A namespace-scope object, so the control word is set during static initialisation, before main
// runs, and restored during static destruction.
FloatingPointControl g_floatingPointControl;

// Unloading releases the handle, but the code stays mapped: the libraries' own threads, log
// callbacks and per-process allocations may outlive a set that failed to load, and unmapping
// them under their feet would turn that into a crash (or lost memory) far from the cause.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// dlerror returns null when nothing has failed since the last call, so a fallback text is needed.
std::string LastDlError() {
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}

}  // namespace

void BindLibrary(const std::string& fileName, void* handle, const BindingDescriptor& descriptor) {
  for (int i = 0; i < descriptor.count; ++i) {
    const BindingEntry& entry = descriptor.entries[i];
    ::dlerror();
    void* symbol = ::dlsym(handle, entry.name);
    if (!symbol) {
      std::string reason = LastDlError();
      // Entries bound earlier in this loop are nulled before throwing, so a table is never left
      // half filled.
      UnbindLibrary(descriptor);
      const char* form = entry.isVariable ? "Load variable %s@%s error: %s" : "Load function %s@%s error: %s";
      char text[1024];
      // snprintf cuts the message to 1023 characters.
      std::snprintf(text, sizeof text, form, entry.name, fileName.c_str(), reason.c_str());
      throw ELoadError(text);
    }
    // The slot is a pointer-sized table member of the symbol's own type.
    std::memcpy(entry.slot, &symbol, sizeof symbol);
  }
}

void UnbindLibrary(const BindingDescriptor& descriptor) {
  void* null = nullptr;
  for (int i = 0; i < descriptor.count; ++i) std::memcpy(descriptor.entries[i].slot, &null, sizeof null);
}

TMediaLoader::TMediaLoader() = default;

std::string TMediaLoader::LibraryFileName(TLibraryKind kind) {
  auto versioned = [](const char* base, int major) { return std::string(base) + ".so." + std::to_string(major); };
  switch (kind) {
    case lkAVCodec: return versioned("libavcodec", LIBAVCODEC_VERSION_MAJOR);
    // libavdevice is released in step with libavformat and shares its major version.
    case lkAVDevice: return versioned("libavdevice", LIBAVFORMAT_VERSION_MAJOR);
    case lkAVFilter: return versioned("libavfilter", LIBAVFILTER_VERSION_MAJOR);
    case lkAVFormat: return versioned("libavformat", LIBAVFORMAT_VERSION_MAJOR);
    case lkAVUtil: return versioned("libavutil", LIBAVUTIL_VERSION_MAJOR);
    case lkSwScale: return versioned("libswscale", LIBSWSCALE_VERSION_MAJOR);
    case lkSwResample: return versioned("libswresample", LIBSWRESAMPLE_VERSION_MAJOR);
    case lkMSVCRT: return "libc.so.6";
    case lkSDL: return "libSDL2-2.0.so.0";
  }
  return {};
}

void* TMediaLoader::OpenModule(const std::string& dir, const std::string& name) {
  // A non-empty dir counts only if the file is really there; otherwise the bare name goes to the
  // system search.
  if (!dir.empty() && FileExists(dir + name)) {
    TCurrentDirectoryChange cwd(dir);
    std::string folder = dir;
    // The trailing slash is dropped, except for a lone "/": "/opt/app/LibAV/" becomes
    // "/opt/app/LibAV".
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    AddFolderToPath(folder);
    return ::dlopen((dir + name).c_str(), kOpenFlags);
  }
  return ::dlopen(name.c_str(), kOpenFlags);
}

bool TMediaLoader::Load(TLibraryKind kind) {
  Status& st = status_[kind];
  const std::string fileName = LibraryFileName(kind);
  if (!st.handle) {
    std::string dir, name = fileName;
    // The names from LibraryFileName have no slash, so in practice dir comes from libraryPath_:
    // "/opt/app/LibAV" gives dir "/opt/app/LibAV/" and name "libavcodec.so.N".
    if (auto slash = fileName.find_last_of('/'); slash != std::string::npos) {
      dir = fileName.substr(0, slash + 1);
      name = fileName.substr(slash + 1);
    }
    if (dir.empty() && !libraryPath_.empty()) {
      dir = libraryPath_;
      if (dir.back() != '/') dir += '/';
    }
    void* handle = OpenModule(dir, name);
    if (!handle) {
      lastErrMsg_ = "Load library " + dir + name + " error: " + LastDlError();
      return false;
    }
    st.handle = handle;
  }
  // An already open handle is reused, so a retry after a bind failure only rebinds.
  if (!st.bound) {
    try {
      BindLibrary(fileName, st.handle, DescriptorOf(kind));
      st.bound = true;
    } catch (const ELoadError& e) {
      lastErrMsg_ = e.what();
    }
  }
  // Unload also closes the handle, so the next Load opens the library again.
  if (!st.bound) Unload(kind);
  const bool result = st.bound;
  // Runs after every successful Load, including one that found the library already bound.
  if (result && kind == lkAVUtil && routeLibraryLog_) MediaLogger().InstallLogCallback();
  if (result && kind == lkAVFormat) RegisterUnicodeProtocol();
  return result;
}

bool TMediaLoader::Load(TLibraryKinds kinds) {
  // The assert is gone in release builds, where an empty set loads nothing and returns true.
  assert(!kinds.Empty() && "Load needs a non-empty set of libraries");
  for (int k = 0; k < kLibraryKindCount; ++k) {
    auto kind = static_cast<TLibraryKind>(k);
    if (!kinds.Contains(kind)) continue;
    if (!Load(kind)) {
      // Kinds of the set that were loaded before this call are unloaded as well.
      Unload(kinds);
      return false;
    }
  }
  return true;
}

// A kind counts as loaded only when it is both open and bound.
bool TMediaLoader::Loaded(TLibraryKind kind) const { return status_[kind].handle && status_[kind].bound; }

bool TMediaLoader::Loaded(TLibraryKinds kinds) const {
  assert(!kinds.Empty() && "Loaded needs a non-empty set of libraries");
  for (int k = 0; k < kLibraryKindCount; ++k) {
    auto kind = static_cast<TLibraryKind>(k);
    if (kinds.Contains(kind) && !Loaded(kind)) return false;
  }
  return true;
}

void TMediaLoader::Unload(TLibraryKind kind) {
  Status& st = status_[kind];
  if (st.bound) {
    UnbindLibrary(DescriptorOf(kind));
    st.bound = false;
  }
  if (st.handle) {
    ::dlclose(st.handle);
    st.handle = nullptr;
  }
}

void TMediaLoader::Unload(TLibraryKinds kinds) {
  assert(!kinds.Empty() && "Unload needs a non-empty set of libraries");
  for (int k = 0; k < kLibraryKindCount; ++k) {
    auto kind = static_cast<TLibraryKind>(k);
    if (kinds.Contains(kind)) Unload(kind);
  }
}

TMediaLoader& MediaLoader() {
  // A function-local static, created on first use even when several threads call at once.
  static TMediaLoader loader;
  return loader;
}

TMarkedLock& CodecLock() {
  static TMarkedLock lock;
  return lock;
}

std::string DefaultLibraryFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On failure the relative "LibAV" is used, which the later opens resolve against the current
  // directory.
  if (ec) return "LibAV";
  return (exe.parent_path() / "LibAV").string();
}

}  // namespace tarvex

#include "FrameHooks.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Bindings.h"
#include "MyUtils.h"

namespace tarvex {

static_assert(sizeof(TFrameHookPicture) == 4 * sizeof(uint8_t*) + 4 * sizeof(int),
              "modules rely on the former AVPicture layout");

namespace {

// Modules are opened once per process and never closed: every task's hooks point into them.
// The lock also serialises whole hook additions, because they change the process-wide current
// directory and "PATH" and run the module's Configure with its folder current.
struct TModuleCache {
  std::mutex lock;
  std::unordered_map<std::string, void*> handles;  // file name as given -> dlopen handle; guarded by lock
};

TModuleCache& ModuleCache() {
  static TModuleCache cache;
  return cache;
}

struct TEntryDeleter {
  void operator()(TFrameHookEntry* entry) const { lib::avutil.av_free(entry); }
};
using TEntryPtr = std::unique_ptr<TFrameHookEntry, TEntryDeleter>;

template <typename Fn>
Fn EntryPoint(void* module, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(module, name));
}

void LogHookError(const char* fmt, const char* text) {
  lib::avutil.av_log(nullptr, AV_LOG_ERROR, fmt, text);
}

// The cached module of the file name, opening it on first use. Null after logging the loader's
// reason. The caller holds the cache lock.
void* OpenModule(TModuleCache& cache, const std::string& fileName, const std::string& openName) {
  if (auto found = cache.handles.find(fileName); found != cache.handles.end()) return found->second;
  void* module = ::dlopen(openName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = ::dlerror();
    LogHookError("%s\n", reason ? reason : "unknown error");
    return nullptr;
  }
  cache.handles.emplace(fileName, module);
  return module;
}

}  // namespace

TFrameHookChain::~TFrameHookChain() {
  if (first_) ReleaseFrameHooks(*this);
}

TFrameHookChain& TFrameHookChain::operator=(TFrameHookChain&& other) noexcept {
  if (this != &other) {
    if (first_) ReleaseFrameHooks(*this);
    first_ = other.first_;
    other.first_ = nullptr;
  }
  return *this;
}

int AddFrameHook(TFrameHookChain& chain, int argc, char* argv[]) {
  if (argc <= 0) return AVERROR(ENOENT);
  assert(lib::avutil.av_mallocz && lib::avutil.av_free && lib::avutil.av_log);
  const std::string fileName = argv[0];

  TModuleCache& cache = ModuleCache();
  std::lock_guard lock(cache.lock);

  // A name with a folder is opened by its absolute form: a relative one means the file as seen
  // from the caller's directory, not from the module's folder made current below.
  std::string openName = fileName;
  std::optional<TCurrentDirectoryChange> currentDir;
  if (!ExtractFilePath(fileName).empty()) {
    openName = ExpandFileName(fileName);
    std::string folder = ExtractFilePath(openName);
    if (folder.size() > 1) folder.pop_back();
    currentDir.emplace(folder);
    AddFolderToPath(folder);
  }

  void* module = OpenModule(cache, fileName, openName);
  if (!module) return -1;

  TEntryPtr entry(static_cast<TFrameHookEntry*>(lib::avutil.av_mallocz(sizeof(TFrameHookEntry))));
  if (!entry) return AVERROR(ENOMEM);
  entry->configure = EntryPoint<TFrameHookConfigureFn>(module, "Configure");
  entry->process = EntryPoint<TFrameHookProcessFn>(module, "Process");
  entry->release = EntryPoint<TFrameHookReleaseFn>(module, "Release");

  if (!entry->process) {
    LogHookError("Failed to find Process entrypoint in %s\n", argv[0]);
    return AVERROR(ENOENT);
  }
  if (!entry->configure && argc > 1) {
    LogHookError("Failed to find Configure entrypoint in %s\n", argv[0]);
    return AVERROR(ENOENT);
  }
  // A refusing module cleans up after itself; Release is only for configured contexts.
  if (entry->configure && entry->configure(&entry->context, argc, argv) != 0) {
    LogHookError("Failed to Configure %s\n", argv[0]);
    return AVERROR(EINVAL);
  }

  TFrameHookEntry** tail = &chain.first_;
  while (*tail) tail = &(*tail)->next;
  *tail = entry.release();
  return 0;
}

void ProcessFrameHooks(const TFrameHookChain& chain, TFrameHookPicture* picture, AVPixelFormat pixelFormat,
                       int width, int height, int64_t pts) {
  for (const TFrameHookEntry* entry = chain.First(); entry; entry = entry->next)
    entry->process(entry->context, picture, pixelFormat, width, height, pts);
}

void ProcessFrameHooks(const TFrameHookChain& chain, AVFrame* frame, int64_t pts) {
  TFrameHookPicture picture{};
  std::copy_n(frame->data, 4, picture.data);
  std::copy_n(frame->linesize, 4, picture.linesize);
  ProcessFrameHooks(chain, &picture, static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                    pts);
}

void ReleaseFrameHooks(TFrameHookChain& chain) {
  TFrameHookEntry* entry = chain.first_;
  chain.first_ = nullptr;
  while (entry) {
    TFrameHookEntry* next = entry->next;
    if (entry->release) entry->release(entry->context);
    lib::avutil.av_free(entry);
    entry = next;
  }
}

void* FrameHookModuleHandle(const std::string& fileName) {
  TModuleCache& cache = ModuleCache();
  std::lock_guard lock(cache.lock);
  auto found = cache.handles.find(fileName);
  return found == cache.handles.end() ? nullptr : found->second;
}

}  // namespace tarvex

// Frame-hook modules: shared objects that change every decoded video picture in place (the
// engine's "vhook" option). A conversion task keeps its hooks in a chain; the modules themselves
// are opened once per process, shared by every task, and never unloaded.
#pragma once

#include <cstdint>
#include <string>

#include "FrameHookModule.h"

struct AVFrame;

namespace tarvex {

// One hook of a chain. Allocated zero-filled with the media library's allocator; the context is
// whatever the module's Configure stored.
struct TFrameHookEntry {
  TFrameHookEntry* next;
  TFrameHookConfigureFn configure;
  TFrameHookProcessFn process;
  TFrameHookReleaseFn release;
  void* context;
};

// The head of one task's hooks, in the order they were added. It owns its entries: the task
// calls ReleaseFrameHooks when it ends, and the destructor releases whatever is still linked
// so that no path can leak a module context. Belongs to one task and runs in its thread.
class TFrameHookChain {
 public:
  TFrameHookChain() = default;
  ~TFrameHookChain();
  TFrameHookChain(const TFrameHookChain&) = delete;
  TFrameHookChain& operator=(const TFrameHookChain&) = delete;
  TFrameHookChain(TFrameHookChain&& other) noexcept : first_(other.first_) { other.first_ = nullptr; }
  TFrameHookChain& operator=(TFrameHookChain&& other) noexcept;

  const TFrameHookEntry* First() const { return first_; }
  bool Empty() const { return first_ == nullptr; }

 private:
  friend int AddFrameHook(TFrameHookChain& chain, int argc, char* argv[]);
  friend void ReleaseFrameHooks(TFrameHookChain& chain);

  TFrameHookEntry* first_ = nullptr;
};

// Opens the module argv[0] (once per process), configures it with the whole argument list and
// appends a hook to the chain. While the call runs, the module's folder (when the name has one)
// is the current directory and is added to "PATH". The argument strings must stay valid until
// the chain is released: a module may keep pointers into them. Logs every failure through the
// library log at error level. Returns
//   0    the hook was added;
//   -1   the module could not be opened;
//   -2   no arguments, no "Process" entry point, or arguments for a module without "Configure";
//   -12  out of memory;
//   -22  the module's Configure refused the arguments.
// The media utility library must be bound. Safe to call from several task threads at once.
int AddFrameHook(TFrameHookChain& chain, int argc, char* argv[]);

// Runs every hook's Process on the picture, in chain order.
void ProcessFrameHooks(const TFrameHookChain& chain, TFrameHookPicture* picture, AVPixelFormat pixelFormat,
                       int width, int height, int64_t pts);
// The same on a decoded frame, which must be writable. The modules change the pixels; a plane
// pointer a module replaces in its picture is not copied back into the frame.
void ProcessFrameHooks(const TFrameHookChain& chain, AVFrame* frame, int64_t pts);

// Calls each hook's Release (when the module has one) and frees the entries; the chain is empty
// afterwards. The modules stay loaded.
void ReleaseFrameHooks(TFrameHookChain& chain);

// The module opened for this file name (the text exactly as given to AddFrameHook), or null.
void* FrameHookModuleHandle(const std::string& fileName);

}  // namespace tarvex

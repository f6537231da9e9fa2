// The floating preview window of a task. The engine has no windows of its own: the program's
// UI registers a factory, and TPreviewer creates, paints and frees the window on the main
// thread through it. Without a factory (command-line tools, tests) nothing is shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Bitmap.h"

namespace tarvex {

class IPreviewWindow {
 public:
  virtual ~IPreviewWindow() = default;
  // Draws the picture (the window is sized to it on first use) with the caption; false once
  // the user has closed the window. Called on the main thread.
  virtual bool Paint(const TBitmap& picture, const std::string& caption) = 0;
};

class IPreviewWindowFactory {
 public:
  virtual ~IPreviewWindowFactory() = default;
  // Called on the main thread.
  virtual std::unique_ptr<IPreviewWindow> CreatePreviewWindow() = 0;
};

// The process-wide factory (null: no preview windows).
void SetPreviewWindowFactory(IPreviewWindowFactory* factory);
IPreviewWindowFactory* PreviewWindowFactory();

// Shared between the worker that shows pictures and the caller's thread that may switch the
// preview off; the window itself is only ever touched on the main thread.
class TPreviewer : public std::enable_shared_from_this<TPreviewer> {
 public:
  explicit TPreviewer(IPreviewWindowFactory* factory) : factory_(factory) {}
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Paints the picture on the main thread; false once the window was closed.
  bool Show(const TBitmap& picture, int frameNumber, int64_t pts);
  bool Closed() const { return closed_.load(); }
  // Frees the window: at once on the main thread, else queued for it (never waiting, so it may
  // be called with locks held). Later pictures are not shown.
  void Close();

 private:
  IPreviewWindowFactory* factory_;
  std::unique_ptr<IPreviewWindow> window_;  // main thread only
  std::atomic<bool> closed_{false};
};

}  // namespace tarvex

// The floating preview window of a task. The engine has no windows of its own: the program's
// UI registers a factory, and TPreviewer creates, paints and frees the window on the main
// thread through it. Without a factory (command-line tools, tests) nothing is shown.
#pragma once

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

class TPreviewer {
 public:
  explicit TPreviewer(IPreviewWindowFactory* factory) : factory_(factory) {}
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Paints the picture on the main thread; false once the window was closed.
  bool Show(const TBitmap& picture, int frameNumber, int64_t pts);
  bool Closed() const { return closed_; }

 private:
  IPreviewWindowFactory* factory_;
  std::unique_ptr<IPreviewWindow> window_;
  bool closed_ = false;
};

}  // namespace tarvex

/*
 * Keeps the process-wide window factory and runs each window step of TPreviewer on the main
 * thread: Show waits there for every picture, while Close only queues the release.
 */
#include "Previewer.h"

#include <atomic>

#include "MainThread.h"
#include "MediaUtils.h"

namespace tarvex {

namespace {
std::atomic<IPreviewWindowFactory*> g_factory{nullptr};
}

void SetPreviewWindowFactory(IPreviewWindowFactory* factory) { g_factory = factory; }
IPreviewWindowFactory* PreviewWindowFactory() { return g_factory.load(); }

TPreviewer::~TPreviewer() {
  if (window_) RunInMainThread([this] { window_.reset(); });
}

void TPreviewer::Close() {
  closed_ = true;
  // Requires the previewer to be owned by a shared_ptr; the copy keeps it alive until the queued
  // reset runs.
  auto self = shared_from_this();
  PostToMainThread([self] { self->window_.reset(); });
}

bool TPreviewer::Show(const TBitmap& picture, int /*frameNumber*/, int64_t pts) {
  if (closed_) return false;
  RunInMainThread([&] {
    // Checked again because Close may run between the first check and this task.
    if (closed_) return;
    if (!window_) {
      if (!factory_) return;
      window_ = factory_->CreatePreviewWindow();
      if (!window_) return;
    }
    if (!window_->Paint(picture, TimeToText(pts))) closed_ = true;
  });
  return !closed_;
}

}  // namespace tarvex

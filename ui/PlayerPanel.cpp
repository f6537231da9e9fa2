#include "PlayerPanel.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QWindow>
#include <QPainter>
#include <QResizeEvent>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "BitmapImage.h"

namespace tarvex {

// The slot the play thread fills and the GUI thread empties. The owner pointer is cleared when the
// panel goes away, so a player that keeps playing after it drops its pictures instead of posting
// to a dead widget.
struct TPlayerPanel::TPictureSlot {
  std::mutex mutex;
  TPlayerPanel* owner = nullptr;  // guarded by mutex
  QImage picture;                 // guarded by mutex
  bool full = false;              // guarded by mutex: an update is queued and not yet taken
};

TPlayerPanel::TPlayerPanel(QWidget* parent)
    : QWidget(parent), sdl_(DrawsWithSdl()), slot_(std::make_shared<TPictureSlot>()) {
  slot_->owner = this;
  setAttribute(Qt::WA_OpaquePaintEvent);
  // SDL draws into a native window of its own; Qt paints it (black) until SDL takes it.
  if (sdl_) setAttribute(Qt::WA_NativeWindow);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
}

TPlayerPanel::~TPlayerPanel() {
  std::lock_guard lock(slot_->mutex);
  slot_->owner = nullptr;
  slot_->picture = QImage();
}

bool TPlayerPanel::DrawsWithSdl() {
  // Only an X11 window id is something SDL can draw into; offscreen and Wayland ids are not.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  const char* qtDrawing = std::getenv("TARVEX_PLAYER_QT_DRAWING");
  return qtDrawing == nullptr || *qtDrawing == '\0' || std::strcmp(qtDrawing, "0") == 0;
}

void TPlayerPanel::Attach(TCustomPlayer* player) {
  player_ = player;
  if (player_ && !sdl_) player_->SetPictureSink(PictureSink());
}

TPictureSink TPlayerPanel::PictureSink() {
  return [slot = slot_](const TBitmap& surface, const TDisplayRect&) {
    // Copy outside the lock: the bitmap is only valid during the call and the copy is the slow
    // part. RGB32 is what QPainter scales fastest.
    QImage picture = BitmapImage(surface).convertToFormat(QImage::Format_RGB32);
    std::lock_guard lock(slot->mutex);
    if (!slot->owner) return;
    slot->picture = std::move(picture);
    if (slot->full) return;  // the queued update will take the newer picture
    slot->full = true;
    // Posting does not wait for the GUI thread, so holding the slot lock here is safe; it keeps
    // the panel from going away between the check above and the post.
    QMetaObject::invokeMethod(slot->owner, "TakePicture", Qt::QueuedConnection);
  };
}

void TPlayerPanel::TakePicture() {
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->full) return;
    shown_ = std::move(slot_->picture);
    slot_->picture = QImage();
    slot_->full = false;
  }
  update();
  emit pictureArrived();
}

uintptr_t TPlayerPanel::WindowHandle() {
  if (!sdl_) return 0;
  const auto id = static_cast<uintptr_t>(winId());
  SetSdlOwns(true);
  return id;
}

void TPlayerPanel::SetSdlOwns(bool on) {
  if (!sdl_) return;
  sdlOwns_ = on;
  // While SDL draws, Qt must neither paint nor clear the window, or the two fight over it.
  setAttribute(Qt::WA_PaintOnScreen, on);
  setAttribute(Qt::WA_NoSystemBackground, on);
  if (watched_ == nullptr && windowHandle() != nullptr) {
    watched_ = windowHandle();
    watched_->installEventFilter(this);
  }
  if (!on) update();
}

bool TPlayerPanel::eventFilter(QObject* watched, QEvent* event) {
  // The X server does not keep what covered parts of the window showed: SDL draws the picture
  // again (Qt repaints its own black through the backing store by itself).
  if (watched == watched_ && event->type() == QEvent::Expose && sdlOwns_ && player_ != nullptr)
    player_->WindowExposed();
  return QWidget::eventFilter(watched, event);
}

QSize TPlayerPanel::PhysicalSize() const {
  const qreal ratio = devicePixelRatioF();
  return QSize(static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
}

QImage TPlayerPanel::LastPicture() const { return shown_; }

void TPlayerPanel::Clear() {
  {
    std::lock_guard lock(slot_->mutex);
    slot_->picture = QImage();
    slot_->full = false;
  }
  shown_ = QImage();
  SetSdlOwns(false);
  update();
}

QPaintEngine* TPlayerPanel::paintEngine() const {
  // No paint engine while SDL draws: Qt then leaves the native window to SDL.
  return sdlOwns_ ? nullptr : QWidget::paintEngine();
}

void TPlayerPanel::paintEvent(QPaintEvent* event) {
  if (sdlOwns_) {
    if (player_ != nullptr) player_->WindowExposed();
    return;
  }
  QPainter painter(this);
  if (shown_.isNull()) {
    painter.fillRect(event->rect(), Qt::black);
    return;
  }
  // The surface already carries the black bars around the picture; it fills the panel.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), shown_);
}

void TPlayerPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!player_) return;
  const QSize physical = PhysicalSize();
  player_->WindowResized(physical.width(), physical.height());
}

}  // namespace tarvex

// The black panel a player draws into. On the xcb platform the panel is a native window that SDL
// draws into (its window id goes to TCustomPlayer::Open); elsewhere, and in widget tests, the
// player hands each drawn surface to the panel through a picture sink and the panel paints it with
// Qt. Either way the panel tells the player when its size changes.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "Player.h"

namespace tarvex {

class TPlayerPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TPlayerPanel(QWidget* parent = nullptr);
  ~TPlayerPanel() override;

  // True when pictures are drawn by SDL into the native window (xcb platform and no
  // TARVEX_PLAYER_QT_DRAWING in the environment).
  static bool DrawsWithSdl();

  // Connects a player to this panel: on the Qt path sets its picture sink. Call before Open.
  void Attach(TCustomPlayer* player);
  // The sink Attach gives the player on the Qt path: callable from any thread, also after the
  // panel is gone (it then drops the picture).
  TPictureSink PictureSink();
  // The window handle to pass to Open: the native window id on the SDL path, 0 on the Qt path.
  uintptr_t WindowHandle();
  // Size in physical pixels (what the player's drawing surface should be).
  QSize PhysicalSize() const;

  // The last surface painted on the Qt path (null image on the SDL path or before any picture).
  QImage LastPicture() const;
  // Drops the last picture and paints black (after Stop).
  void Clear();

  QPaintEngine* paintEngine() const override;

 signals:
  void pictureArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TPictureSlot;

  // Run on the GUI thread through the posted-event queue, by name: nothing the posting thread
  // writes travels with the call, so the slot's mutex alone orders the hand-off (which also lets
  // ThreadSanitizer see it; Qt's own queue lock is invisible to it).
  Q_INVOKABLE void TakePicture();

  TCustomPlayer* player_ = nullptr;
  bool sdl_ = false;
  // One slot between the play thread and the GUI thread: a newer surface replaces one the GUI has
  // not painted yet. Shared with the sink handed to the player, which may outlive the panel.
  std::shared_ptr<TPictureSlot> slot_;
  // GUI thread only.
  QImage shown_;
};

}  // namespace tarvex

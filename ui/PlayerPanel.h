// The black panel a player draws into. On the xcb platform the panel is a native window that SDL
// draws into (its window id goes to TCustomPlayer::Open); elsewhere, and in widget tests, the
// player hands each drawn surface to the panel through a picture sink and the panel paints it with
// Qt. Either way the panel tells the player when its size changes.
//
// On the SDL path the window belongs to SDL only from WindowHandle() (the owner is about to open a
// file into it) to Clear() (the owner stopped the player): in between Qt leaves it alone and an
// uncovered panel asks the player to draw its picture again; at any other time Qt paints the panel
// black, so closed menus and dialogs and the last picture of a stopped file do not stay on it.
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
  // The window handle to pass to Open: the native window id on the SDL path (the window is SDL's
  // from now until Clear), 0 on the Qt path.
  uintptr_t WindowHandle();
  // True while SDL draws into the panel (between WindowHandle and Clear on the SDL path).
  bool SdlOwnsWindow() const { return sdlOwns_; }
  // Size in physical pixels (what the player's drawing surface should be).
  QSize PhysicalSize() const;

  // The last surface painted on the Qt path (null image on the SDL path or before any picture).
  QImage LastPicture() const;
  // Drops the last picture and paints black (after Stop); on the SDL path Qt takes the window
  // back from SDL.
  void Clear();

  QPaintEngine* paintEngine() const override;

 signals:
  void pictureArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TPictureSlot;

  // Run on the GUI thread through the posted-event queue, by name: nothing the posting thread
  // writes travels with the call, so the slot's mutex alone orders the hand-off (which also lets
  // ThreadSanitizer see it; Qt's own queue lock is invisible to it).
  Q_INVOKABLE void TakePicture();

  // Gives the native window to SDL (on) or to Qt's painting (off).
  void SetSdlOwns(bool on);

  TCustomPlayer* player_ = nullptr;
  bool sdl_ = false;
  bool sdlOwns_ = false;
  // The native window whose expose events the panel watches (set once the window exists).
  QWindow* watched_ = nullptr;
  // One slot between the play thread and the GUI thread: a newer surface replaces one the GUI has
  // not painted yet. Shared with the sink handed to the player, which may outlive the panel.
  std::shared_ptr<TPictureSlot> slot_;
  // GUI thread only.
  QImage shown_;
};

}  // namespace tarvex

// The floating window that shows the picture a task is encoding. The engine's TPreviewer creates,
// paints and frees it on the main thread through TPreviewWindowFactory; the window only reports
// back that the user closed it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "Previewer.h"

class QCloseEvent;
class QMouseEvent;
class QPaintEvent;

namespace tarvex {

// A small always-on-top tool window with a title bar that carries only the close button. The
// window flags map the classic border settings like this:
//   tool-window border          -> Qt::Tool (a utility window: thin title bar, no task-bar entry)
//   always on top               -> Qt::WindowStaysOnTopHint
//   only the system-menu icon   -> Qt::WindowTitleHint | Qt::WindowSystemMenuHint
//                                  | Qt::WindowCloseButtonHint, and no minimise, maximise or
//                                  help button hints
// It opens with its client area centred on the primary screen's available area, sized to the
// first picture and not resizable. The user drags it by the picture with the left button.
class TPreviewWindow : public QWidget, public IPreviewWindow {
  Q_OBJECT

 public:
  // Top-level only: the engine owns the window through IPreviewWindow, so no Qt parent may.
  TPreviewWindow();
  ~TPreviewWindow() override;

  // Main thread. Copies the picture (the engine reuses its bitmap after the call), sizes and
  // shows the window on the first call, sets the caption and schedules a repaint. False once
  // the user has closed the window; a closed window stays hidden.
  bool Paint(const TBitmap& picture, const std::string& caption) override;

  bool Closed() const { return closed_; }
  const QImage& Picture() const { return picture_; }

  // The window's position while dragging: its position at the press moved by the distance the
  // pointer has travelled since (both pointer positions in global coordinates).
  static QPoint DragTarget(const QPoint& windowAtPress, const QPointF& pressGlobal,
                           const QPointF& pointerGlobal);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowCentred();

  struct TDrag {
    QPoint windowAtPress;
    QPointF pressGlobal;
  };

  QImage picture_;  // owned copy of the last picture painted
  bool closed_ = false;
  bool shown_ = false;
  // A drag the window carries out itself, when the window system cannot move it (no window
  // manager, offscreen platform).
  std::optional<TDrag> drag_;
};

// Creates TPreviewWindow instances for the engine (SetPreviewWindowFactory). Main thread.
class TPreviewWindowFactory : public IPreviewWindowFactory {
 public:
  std::unique_ptr<IPreviewWindow> CreatePreviewWindow() override;
};

}  // namespace tarvex

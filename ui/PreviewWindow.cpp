#include "PreviewWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "BitmapImage.h"

namespace tarvex {

TPreviewWindow::TPreviewWindow()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
  // The picture covers the whole client area.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TPreviewWindow::~TPreviewWindow() = default;

bool TPreviewWindow::Paint(const TBitmap& picture, const std::string& caption) {
  if (closed_) return false;
  if (!picture.Empty()) {
    // The bitmap is only valid during this call: keep a deep copy for later paint events.
    picture_ = BitmapImage(picture).copy();
    if (picture_.size() != size() || !shown_) setFixedSize(picture_.size());
  }
  setWindowTitle(QString::fromStdString(caption));
  if (!shown_ && !picture_.isNull()) ShowCentred();
  update();
  return !closed_;
}

void TPreviewWindow::ShowCentred() {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
  show();
  shown_ = true;
}

QPoint TPreviewWindow::DragTarget(const QPoint& windowAtPress, const QPointF& pressGlobal,
                                  const QPointF& pointerGlobal) {
  return windowAtPress + (pointerGlobal - pressGlobal).toPoint();
}

void TPreviewWindow::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (picture_.isNull()) {
    painter.fillRect(rect(), palette().window());
    return;
  }
  painter.drawImage(QPoint(0, 0), picture_);
}

void TPreviewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // The window manager moves the window best (it knows about edges and other screens); where
  // there is none the window follows the pointer itself.
  if (QWindow* handle = windowHandle(); handle && handle->startSystemMove()) {
    drag_.reset();
    return;
  }
  drag_ = TDrag{pos(), event->globalPosition()};
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_ || !(event->buttons() & Qt::LeftButton)) {
    drag_.reset();
    QWidget::mouseMoveEvent(event);
    return;
  }
  event->accept();
  move(DragTarget(drag_->windowAtPress, drag_->pressGlobal, event->globalPosition()));
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_.reset();
  QWidget::mouseReleaseEvent(event);
}

void TPreviewWindow::closeEvent(QCloseEvent* event) {
  // The engine learns of the close on its next Paint and frees the window itself.
  closed_ = true;
  drag_.reset();
  event->accept();
}

std::unique_ptr<IPreviewWindow> TPreviewWindowFactory::CreatePreviewWindow() {
  return std::make_unique<TPreviewWindow>();
}

}  // namespace tarvex

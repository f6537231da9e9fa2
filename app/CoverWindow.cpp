/*
 * Shows a frameless, always-on-top splash window whose picture is either a skin image from the
 * program folder or one painted in code. The window takes the picture's size and is placed at the
 * centre of the primary screen. A repeating timer asks the mainShowing callback at each tick and
 * closes the splash once it returns true. paintEvent only blits the stored picture.
 */
#include "CoverWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "GlobalObject.h"

namespace tarvex {

TfrmCover::TfrmCover(const QString& programFolder, std::function<bool()> mainShowing, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mainShowing_(std::move(mainShowing)) {
  setObjectName("frmCover");
  const QString file = QDir(programFolder).filePath(kPictureName);
  // The skin picture is used only when the file exists, loads and is non-null; otherwise the
  // painted picture is built from the trimmed version text.
  if (QFileInfo::exists(file) && picture_.load(file) && !picture_.isNull()) {
    fromSkin_ = true;
  } else {
    picture_ = BuiltInPicture(QString::fromStdString(TGlobalObject::GetFileVersionText()).trimmed());
  }
  // For the built-in picture this makes the window 480 by 300.
  setFixedSize(picture_.size());
  // Centred on the screen the window opens on.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));

  tmr1_ = new QTimer(this);
  tmr1_->setInterval(kInterval);
  connect(tmr1_, &QTimer::timeout, this, &TfrmCover::tmr1Timer);
  tmr1_->start();
}

void TfrmCover::tmr1Timer() {
  // The main window may still be building; the splash stays until it is on screen.
  if (!mainShowing_ || !mainShowing_()) return;
  // The timer is stopped before closing so that no later tick calls the callback again.
  tmr1_->stop();
  close();
}

QPixmap TfrmCover::BuiltInPicture(const QString& version) {
  QPixmap pixmap(kBuiltInWidth, kBuiltInHeight);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient gradient(0, 0, 0, kBuiltInHeight);
  gradient.setColorAt(0.0, QColor(38, 70, 120));
  gradient.setColorAt(1.0, QColor(12, 22, 44));
  painter.fillRect(pixmap.rect(), gradient);
  painter.setPen(QColor(255, 255, 255, 60));
  painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));

  painter.setPen(Qt::white);
  QFont title = painter.font();
  title.setPixelSize(36);
  title.setBold(true);
  painter.setFont(title);
  // With a height of 300 the title band spans y 100 to 156, the version line y 160 to 186, and
  // "Loading..." y 260 to 284.
  const QRect titleRect(0, kBuiltInHeight / 2 - 50, kBuiltInWidth, 56);
  painter.drawText(titleRect, Qt::AlignCenter, "Tarvex Converter");

  QFont small = painter.font();
  small.setPixelSize(16);
  small.setBold(false);
  painter.setFont(small);
  painter.setPen(QColor(200, 215, 240));
  // An empty version draws an empty line, leaving that band blank.
  const QString versionLine = version.isEmpty() ? QString() : QString("Version %1").arg(version);
  painter.drawText(QRect(0, kBuiltInHeight / 2 + 10, kBuiltInWidth, 26), Qt::AlignCenter, versionLine);
  painter.setPen(QColor(150, 170, 205));
  painter.drawText(QRect(0, kBuiltInHeight - 40, kBuiltInWidth, 24), Qt::AlignCenter, "Loading...");
  painter.end();
  return pixmap;
}

void TfrmCover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Drawn unscaled at the origin, which matches because the widget's fixed size equals the
  // picture's size.
  painter.drawPixmap(0, 0, picture_);
}

}  // namespace tarvex

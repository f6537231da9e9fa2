#include "ProgressWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "GlobalObject.h"

namespace tarvex {

QRect FitPicture(const QSize& picture, const QSize& box) {
  const double w = picture.width(), h = picture.height(), W = box.width(), H = box.height();
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
  if (w / W >= h / H) {
    const double fitted = h * W / w;
    const int margin = static_cast<int>(std::lround((H - fitted) / 2));
    return QRect(0, margin, box.width(), box.height() - 2 * margin);
  }
  const double fitted = w * H / h;
  const int margin = static_cast<int>(std::lround((W - fitted) / 2));
  return QRect(margin, 0, box.width() - 2 * margin, box.height());
}

QImage FittedPicture(const QImage& picture, const QSize& box) {
  QImage image(box, QImage::Format_RGB32);
  image.fill(TfrmProgress::PreviewBackground());
  const QRect target = FitPicture(picture.size(), box);
  if (!target.isEmpty()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
  }
  return image;
}

QStringList SaveSnapshots(const QImage& full, const QImage& small, const TIniStore& settings,
                          const std::string& folder) {
  const bool fullSize = settings.ReadInteger(kSettingsSection, "snapFullSize", 1) == 1;
  const bool smallSize = settings.ReadInteger(kSettingsSection, "snapSmallSize", 1) == 1;
  const bool bmp = settings.ReadInteger(kSettingsSection, "snapBmp", 1) == 1;
  const bool jpg = settings.ReadInteger(kSettingsSection, "snapJpg", 1) == 1;
  const int quality = settings.ReadInteger(kSettingsSection, "jpgCmp", 30);
  const QString dir = QString::fromStdString(TGlobalObject::WithDelimiter(folder));
  QStringList written;
  const auto save = [&](bool wanted, const QImage& image, const char* name, const char* format, int q) {
    if (!wanted || image.isNull()) return;
    const QString file = dir + name;
    QFile::remove(file);
    if (image.save(file, format, q)) written << file;
  };
  save(fullSize && bmp, full, "Snapshot_full.bmp", "BMP", -1);
  save(smallSize && bmp, small, "Snapshot_small.bmp", "BMP", -1);
  save(fullSize && jpg, full, "Snapshot_full.jpg", "JPG", quality);
  save(smallSize && jpg, small, "Snapshot_small.jpg", "JPG", quality);
  return written;
}

TfrmProgress::TfrmProgress(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Progress");
  setFixedSize(kWidth, kHeight);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(12);

  imgPreview = new QLabel(this);
  imgPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
  imgPreview->setFrameShape(QFrame::NoFrame);
  layout->addWidget(imgPreview, 0, Qt::AlignHCenter);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  const auto row = [&](int r, const char* title, QLabel*& value) {
    auto* caption = new QLabel(title, this);
    caption->setForegroundRole(QPalette::PlaceholderText);
    value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(caption, r, 0);
    grid->addWidget(value, r, 1);
  };
  row(0, "Current Time:", lblTime);
  row(1, "Length:", lblLength);
  row(2, "File Size:", lblSize);
  row(3, "Progress:", lblProgress);
  row(4, "File:", lblOutput);
  grid->setColumnStretch(1, 1);
  imgbtnSnap = new QToolButton(this);
  imgbtnSnap->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  imgbtnSnap->setToolTip("Save snapshot picture");
  imgbtnSnap->setAutoRaise(true);
  grid->addWidget(imgbtnSnap, 0, 2, Qt::AlignRight | Qt::AlignTop);
  layout->addLayout(grid);

  progbarFile = new QProgressBar(this);
  progbarFile->setRange(0, 100);
  progbarFile->setTextVisible(true);
  layout->addWidget(progbarFile);

  ckShutDown = new QCheckBox("Shut down computer after conversion", this);
  ckOpen = new QCheckBox("Open the output folder after conversion", this);
  auto* switches = new QVBoxLayout;
  switches->setSpacing(2);
  switches->addWidget(ckShutDown);
  switches->addWidget(ckOpen);
  layout->addLayout(switches);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnPause = new QPushButton("Pause", this);
  btnResume = new QPushButton("Resume", this);
  btnCancel = new QPushButton("Cancel", this);
  for (QPushButton* b : {btnPause, btnResume, btnCancel}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);

  Timer1 = new QTimer(this);
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TfrmProgress::Timer1Timer);
  connect(btnPause, &QPushButton::clicked, this, [this] { emit pauseClicked(); });
  connect(btnResume, &QPushButton::clicked, this, [this] { emit resumeClicked(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(imgbtnSnap, &QToolButton::clicked, this, [this] { imgbtnSnapClick(); });
}

void TfrmProgress::ShowPicture(const QImage& image) {
  shown_ = image;
  imgPreview->setPixmap(QPixmap::fromImage(image));
}

void TfrmProgress::ShowRun() {
  for (QLabel* label : {lblTime, lblLength, lblSize, lblProgress, lblOutput}) label->clear();
  ckOpen->setChecked(true);
  SetPaused(false);
  ShowPicture(FittedPicture(QImage(), QSize(kPreviewWidth, kPreviewHeight)));
  progbarFile->setRange(0, 100);
  progbarFile->setValue(0);
  closingAtEnd_ = false;
  Timer1->start();
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

void TfrmProgress::ShowTexts(int percent, const QString& time, const QString& length, const QString& size,
                             const QString& progress, const QString& file) {
  if (percent >= 0) progbarFile->setValue(percent);
  lblTime->setText(time);
  lblLength->setText(length);
  lblSize->setText(size);
  lblProgress->setText(progress);
  lblOutput->setText(file);
}

void TfrmProgress::SetPercent(int percent) { progbarFile->setValue(percent); }

void TfrmProgress::SetPaused(bool paused) {
  btnPause->setEnabled(!paused);
  btnResume->setEnabled(paused);
}

void TfrmProgress::SetShutDownOffered(bool offered) {
  ckShutDown->setVisible(offered);
  if (!offered) ckShutDown->setChecked(false);
}

void TfrmProgress::CloseAtEnd() {
  closingAtEnd_ = true;
  if (isVisible()) accept();
  Timer1->stop();
}

void TfrmProgress::Timer1Timer() {
  const QImage* picture = PreviewSource ? PreviewSource() : nullptr;
  if (picture == nullptr || picture->width() <= 0 || picture->height() <= 0) return;
  ShowPicture(FittedPicture(*picture, QSize(kPreviewWidth, kPreviewHeight)));
}

QStringList TfrmProgress::imgbtnSnapClick() {
  const QImage* picture = PreviewSource ? PreviewSource() : nullptr;
  if (picture == nullptr || picture->isNull() || !Settings || !SnapshotFolder) return {};
  const QImage full = picture->copy();
  const QImage small = FittedPicture(full, QSize(kPreviewWidth, kPreviewHeight));
  return SaveSnapshots(full, small, Settings(), SnapshotFolder());
}

void TfrmProgress::done(int result) {
  Timer1->stop();
  const bool cancelled = !closingAtEnd_;
  closingAtEnd_ = false;
  QDialog::done(result);
  if (cancelled) emit this->cancelled();
}

}  // namespace tarvex

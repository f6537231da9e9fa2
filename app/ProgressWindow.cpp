/*
 * Drives a conversion progress dialog and the helpers that fit and save its preview pictures.
 * ShowRun resets every label, bar and file row and starts Timer1, which every 100 ms pulls a
 * picture from PreviewSource and shows it letterboxed through FittedPicture. The caller fills the
 * figures with ShowTexts, ShowRunTotals and ShowFileRow/RemoveFileRow while the run lasts.
 * CloseAtEnd and done share closingAtEnd_: a close the code asks for ends quietly, while any other
 * close (Cancel, Escape) emits cancelled. The snapshot button copies the current source picture
 * and writes it through SaveSnapshots under the settings' switches.
 */
#include "ProgressWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "GlobalObject.h"
#include "PreviewRules.h"

namespace tarvex {

// Returns the part of box the picture fills when scaled to fit with its aspect kept, centred with
// equal margins. Example: picture 1920x1080 in box 320x240 gives w/W = 6 ≥ h/H = 4.5, so fitted =
// 1080·320/1920 = 180, margin = 30 and the rect is (0, 30, 320, 180).
QRect FitPicture(const QSize& picture, const QSize& box) {
  const double w = picture.width(), h = picture.height(), W = box.width(), H = box.height();
  // Any size that is zero or negative gives an empty rect, so callers draw nothing.
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
  // The side with the larger ratio limits the scale. That side fills the box and the other side is
  // centred. On a tie the first branch wins and the rect fills the whole box.
  if (w / W >= h / H) {
    const double fitted = h * W / w;
    const int margin = static_cast<int>(std::lround((H - fitted) / 2));
    return QRect(0, margin, box.width(), box.height() - 2 * margin);
  }
  const double fitted = w * H / h;
  const int margin = static_cast<int>(std::lround((W - fitted) / 2));
  return QRect(margin, 0, box.width() - 2 * margin, box.height());
}

// A null or empty picture leaves a box filled only with the background colour. ShowRun relies on
// this to blank the preview.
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

// Writes up to four files, each size in each format only where both of its switches are on.
// Returns the paths that saved. A failed save or a null image is left out without an error.
QStringList SaveSnapshots(const QImage& full, const QImage& small, const TIniStore& settings,
                          const std::string& folder) {
  const preview::TSnapshotSwitches switches = preview::ReadSnapshotSwitches(settings);
  const bool fullSize = switches.FullSize;
  const bool smallSize = switches.SmallSize;
  const bool bmp = switches.Bmp;
  const bool jpg = switches.Jpg;
  const int quality = switches.Quality;
  // The file names are appended straight to dir, so the folder is turned into a path that
  // WithDelimiter returns.
  const QString dir = QString::fromStdString(TGlobalObject::WithDelimiter(folder));
  QStringList written;
  const auto save = [&](bool wanted, const QImage& image, const char* name, const char* format, int q) {
    if (!wanted || image.isNull()) return;
    const QString file = dir + name;
    // An older snapshot of the same name is removed first, so a failed save leaves no stale file
    // behind that looks new.
    QFile::remove(file);
    if (image.save(file, format, q)) written << file;
  };
  // Quality -1 lets Qt use its default. Only the JPG saves take the quality from the settings.
  save(fullSize && bmp, full, "Snapshot_full.bmp", "BMP", -1);
  save(smallSize && bmp, small, "Snapshot_small.bmp", "BMP", -1);
  save(fullSize && jpg, full, "Snapshot_full.jpg", "JPG", quality);
  save(smallSize && jpg, small, "Snapshot_small.jpg", "JPG", quality);
  return written;
}

TfrmProgress::TfrmProgress(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Progress");
  // A first size only; it is fixed again once the layout knows what the controls need.
  setFixedSize(kWidth, kHeight);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(12);

  imgPreview = new QLabel(this);
  imgPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
  imgPreview->setFrameShape(QFrame::NoFrame);
  layout->addWidget(imgPreview, 0, Qt::AlignHCenter);

  // A caption in the muted colour and its value beside it.
  const auto figure = [this](QGridLayout* grid, int r, int column, const char* title, QLabel*& value) {
    auto* caption = new QLabel(title, this);
    caption->setForegroundRole(QPalette::PlaceholderText);
    value = new QLabel(this);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(caption, r, column);
    grid->addWidget(value, r, column + 1);
  };
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  figure(grid, 0, 0, "Current Time:", lblTime);
  figure(grid, 1, 0, "Length:", lblLength);
  figure(grid, 2, 0, "File Size:", lblSize);
  figure(grid, 3, 0, "Progress:", lblProgress);
  figure(grid, 4, 0, "File:", lblOutput);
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

  // One row per file converting now, in the order the files started. The band has room for
  // kFileRowsShown rows whatever the number of rows, so nothing below it moves when files start
  // and end; more rows scroll.
  fileRows = new QScrollArea(this);
  fileRows->setFrameShape(QFrame::NoFrame);
  fileRows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  fileRows->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  fileRows->setWidgetResizable(true);
  // The band's height is kFileRowsShown rows plus the gaps between them, whatever the number of
  // rows present.
  fileRows->setFixedHeight(kFileRowsShown * kFileRowHeight + (kFileRowsShown - 1) * kFileRowSpacing);
  fileRowsHolder_ = new QWidget(fileRows);
  fileRowsLayout_ = new QVBoxLayout(fileRowsHolder_);
  fileRowsLayout_->setContentsMargins(0, 0, 0, 0);
  fileRowsLayout_->setSpacing(kFileRowSpacing);
  // The stretch stays last, below every row inserted by ShowFileRow, so the rows gather at the
  // top.
  fileRowsLayout_->addStretch(1);
  fileRows->setWidget(fileRowsHolder_);
  layout->addWidget(fileRows);

  auto* totals = new QGridLayout;
  totals->setHorizontalSpacing(6);
  totals->setVerticalSpacing(4);
  figure(totals, 0, 0, "Elapsed:", lblElapsed);
  figure(totals, 0, 2, "Time left:", lblLeft);
  figure(totals, 0, 4, "Speed:", lblSpeed);
  for (int column : {1, 3, 5}) totals->setColumnStretch(column, 1);
  progbarTotal = new QProgressBar(this);
  progbarTotal->setRange(0, 100);
  progbarTotal->setTextVisible(true);
  progbarTotal->setFormat("All files: %p%");
  totals->addWidget(progbarTotal, 1, 0, 1, 6);
  layout->addLayout(totals);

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

  // One size from now on: the least height, or what the controls need when the style's are taller.
  layout->activate();
  setFixedSize(kWidth, std::max(kHeight, layout->sizeHint().height()));

  Timer1 = new QTimer(this);
  // The preview is polled at this rate only while the timer runs, from ShowRun until done or
  // CloseAtEnd.
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TfrmProgress::Timer1Timer);
  connect(btnPause, &QPushButton::clicked, this, [this] { emit pauseClicked(); });
  connect(btnResume, &QPushButton::clicked, this, [this] { emit resumeClicked(); });
  // Cancel goes through reject and done. Since closingAtEnd_ is false then, done emits cancelled.
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(imgbtnSnap, &QToolButton::clicked, this, [this] { imgbtnSnapClick(); });
}

void TfrmProgress::ShowPicture(const QImage& image) {
  // Keeps the last image shown, not the source picture.
  shown_ = image;
  imgPreview->setPixmap(QPixmap::fromImage(image));
}

void TfrmProgress::ShowRun() {
  for (QLabel* label : {lblTime, lblLength, lblSize, lblProgress, lblOutput, lblElapsed, lblLeft, lblSpeed})
    label->clear();
  while (!fileRows_.empty()) RemoveFileRow(fileRows_.begin()->first);
  progbarTotal->setValue(0);
  // The open-folder choice is switched back on at each run, whatever the user chose last time.
  ckOpen->setChecked(true);
  SetPaused(false);
  ShowPicture(FittedPicture(QImage(), QSize(kPreviewWidth, kPreviewHeight)));
  progbarFile->setRange(0, 100);
  progbarFile->setValue(0);
  closingAtEnd_ = false;
  Timer1->start();
  // Application modal while it runs: the rest of the program's windows take no input until the
  // dialog closes.
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
}

void TfrmProgress::ShowTexts(int percent, const QString& time, const QString& length, const QString& size,
                             const QString& progress, const QString& file) {
  // A negative percent keeps the bar where it is and still updates the texts.
  if (percent >= 0) progbarFile->setValue(percent);
  lblTime->setText(time);
  lblLength->setText(length);
  lblSize->setText(size);
  lblProgress->setText(progress);
  lblOutput->setText(file);
}

void TfrmProgress::SetPercent(int percent) { progbarFile->setValue(percent); }

void TfrmProgress::ShowFileRow(int task, const QString& name, int percent) {
  // The lookup creates an empty entry for a new task. A null box marks it as not built yet, and a
  // known task only has its texts updated.
  TFileRow& row = fileRows_[task];
  if (row.box == nullptr) {
    row.box = new QWidget(fileRowsHolder_);
    row.box->setFixedHeight(kFileRowHeight);
    auto* line = new QHBoxLayout(row.box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    row.name = new QLabel(row.box);
    // Long names are cut in the middle so that the row keeps the window's width (room is kept for
    // the band's scroll bar).
    row.name->setFixedWidth(kWidth / 2 - 40);
    row.bar = new QProgressBar(row.box);
    row.bar->setRange(0, 100);
    row.bar->setValue(0);
    row.bar->setTextVisible(true);
    line->addWidget(row.name);
    line->addWidget(row.bar, 1);
    // Rows stand in task order, above the band's stretch.
    fileRowsLayout_->insertWidget(static_cast<int>(std::distance(fileRows_.begin(), fileRows_.find(task))), row.box);
    row.box->show();
  }
  // The file's name in the row, its whole path in the tooltip.
  const QString shown = QFileInfo(name).fileName().isEmpty() ? name : QFileInfo(name).fileName();
  row.name->setText(row.name->fontMetrics().elidedText(shown, Qt::ElideMiddle, row.name->width()));
  row.name->setToolTip(name);
  if (percent >= 0) row.bar->setValue(percent);
}

void TfrmProgress::RemoveFileRow(int task) {
  const auto found = fileRows_.find(task);
  // An unknown task is ignored, so a row can be removed twice.
  if (found == fileRows_.end()) return;
  // Deleted at once: the row must not be found (or counted) again while events are pending.
  delete found->second.box;
  fileRows_.erase(found);
}

QProgressBar* TfrmProgress::FileRowBar(int task) const {
  const auto found = fileRows_.find(task);
  return found == fileRows_.end() ? nullptr : found->second.bar;
}

QLabel* TfrmProgress::FileRowName(int task) const {
  const auto found = fileRows_.find(task);
  return found == fileRows_.end() ? nullptr : found->second.name;
}

void TfrmProgress::ShowRunTotals(int percent, const QString& elapsed, const QString& left, const QString& speed) {
  if (percent >= 0) progbarTotal->setValue(percent);
  lblElapsed->setText(elapsed);
  lblLeft->setText(left);
  lblSpeed->setText(speed);
}

void TfrmProgress::SetPaused(bool paused) {
  btnPause->setEnabled(!paused);
  btnResume->setEnabled(paused);
}

void TfrmProgress::SetShutDownOffered(bool offered) {
  ckShutDown->setVisible(offered);
  // A hidden choice is also unchecked, so a shutdown never follows from a box the user cannot see.
  if (!offered) ckShutDown->setChecked(false);
}

void TfrmProgress::CloseAtEnd() {
  // Set before accept, so done treats this close as the end of the run and does not emit
  // cancelled. It is set even when the dialog is hidden, and ShowRun clears it for the next run.
  closingAtEnd_ = true;
  if (isVisible()) accept();
  Timer1->stop();
}

void TfrmProgress::Timer1Timer() {
  const QImage* picture = PreviewSource ? PreviewSource() : nullptr;
  // A missing or empty picture keeps the last preview on screen rather than blanking it.
  if (picture == nullptr || picture->width() <= 0 || picture->height() <= 0) return;
  ShowPicture(FittedPicture(*picture, QSize(kPreviewWidth, kPreviewHeight)));
}

QStringList TfrmProgress::imgbtnSnapClick() {
  const QImage* picture = PreviewSource ? PreviewSource() : nullptr;
  // Without a picture, the settings or the folder callback, nothing is written and the list is
  // empty.
  if (picture == nullptr || picture->isNull() || !Settings || !SnapshotFolder) return {};
  // Copied so both files come from one picture, even if the source changes while they are saved.
  const QImage full = picture->copy();
  // The small file is the preview-size letterboxed picture, background bands included.
  const QImage small = FittedPicture(full, QSize(kPreviewWidth, kPreviewHeight));
  return SaveSnapshots(full, small, Settings(), SnapshotFolder());
}

void TfrmProgress::done(int result) {
  Timer1->stop();
  // Read and reset before QDialog::done, so the next close starts out as a cancel unless
  // CloseAtEnd runs first.
  const bool cancelled = !closingAtEnd_;
  closingAtEnd_ = false;
  QDialog::done(result);
  // Emitted after the dialog has closed, so receivers find it hidden and its timer stopped.
  if (cancelled) emit this->cancelled();
}

}  // namespace tarvex

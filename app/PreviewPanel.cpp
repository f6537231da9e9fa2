#include "PreviewPanel.h"

#include <QEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <mutex>

#include "BitmapImage.h"
#include "DesktopServices.h"
#include "FileListView.h"
#include "GlobalObject.h"
#include "MediaLoader.h"
#include "MediaProbe.h"
#include "PlayerPanel.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"

namespace tarvex {

namespace {

constexpr int kButtonSize = 28;
constexpr int kIconSize = 18;
// The mute button's picture is this wide; the volume slider's mouse rule subtracts half of it.
constexpr int kMuteIconWidth = kIconSize;

QToolButton* TransportButton(QStyle::StandardPixmap icon, const QString& hint, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setIconSize(QSize(kIconSize, kIconSize));
  button->setFixedSize(kButtonSize, kButtonSize);
  button->setAutoRaise(true);
  button->setToolTip(hint);
  return button;
}

// A small camera for the snapshot button.
QIcon SnapshotIcon(const QPalette& palette) {
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette.color(QPalette::ButtonText), 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(1.5, 5.5, 15, 10), 2, 2);
  painter.drawRect(QRectF(5.5, 3.5, 5, 2));
  painter.drawEllipse(QPointF(9, 10.5), 3, 3);
  return QIcon(pixmap);
}

}  // namespace

TPreviewPanel::TPreviewPanel(TFileListView& list, TGlobalObject& global, IDesktopServices& desktop, QWidget* parent)
    : QWidget(parent), list_(list), global_(global), desktop_(desktop) {
  BuildLayout();
  selectionTimer_ = new QTimer(this);
  selectionTimer_->setSingleShot(true);
  selectionTimer_->setInterval(kSelectionSettleMs);
  connect(selectionTimer_, &QTimer::timeout, this, &TPreviewPanel::ShowSelectedRow);
  snapNoticeTimer_ = new QTimer(this);
  snapNoticeTimer_->setSingleShot(true);
  snapNoticeTimer_->setInterval(kSnapNoticeMs);
  connect(snapNoticeTimer_, &QTimer::timeout, this, &TPreviewPanel::HideSnapNotice);
  pan1->Attach(&ZOZizavo);
  ZOZizavo.OnFileOpen = [this](void*, int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                               int& screenHeight) {
    ZOZizavoFileOpen(duration, frameWidth, frameHeight, screenWidth, screenHeight);
  };
  ZOZizavo.OnPosition = [this](void*, int64_t pts) { ZOZizavoPosition(pts); };
  ZOZizavo.OnState = [this](void*, TPlayState state) { ZOZizavoState(state); };
  ShowStopped();
  imgbtnPre->setEnabled(false);
  imgbtnNext->setEnabled(false);
}

TPreviewPanel::~TPreviewPanel() {
  // The handlers reach widgets that go away with this panel. The player is a member, so it goes
  // first and detaches them under its own lock; assigning them here would race with its event
  // thread reading them.
  ZOZizavo.Stop(true);
}

void TPreviewPanel::BuildLayout() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(4);

  pan1 = new TPlayerPanel(this);
  pan1->setMinimumSize(160, 120);
  pan1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  root->addWidget(pan1, 1);

  // Position slider with the time labels.
  auto* position = new QHBoxLayout;
  position->setSpacing(6);
  trcPreview = new TPreviewSlider(TPreviewSlider::kThumbWidth / 2, this);
  trcPreview->setTickInterval(1);
  lblTime = new QLabel(preview::kResetTimeText, this);
  lblPTS = new QLabel(preview::kResetTimeText, this);
  // Room for the widest text, so the slider does not move when the texts change.
  const int timeWidth = lblTime->fontMetrics().horizontalAdvance("00:00:00") + 2;
  for (QLabel* label : {lblTime, lblPTS}) {
    label->setFixedWidth(timeWidth);
    label->setAlignment(Qt::AlignCenter);
  }
  position->addWidget(lblTime);
  position->addWidget(trcPreview, 1);
  position->addWidget(lblPTS);
  root->addLayout(position);

  // Transport, snapshot, mute and volume.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  imgbtnPre = TransportButton(QStyle::SP_MediaSkipBackward, "Previous", this);
  imgbtnPlay = TransportButton(QStyle::SP_MediaPlay, "Play", this);
  imgbtnPause = TransportButton(QStyle::SP_MediaPause, "Pause", this);
  imgbtnStop = TransportButton(QStyle::SP_MediaStop, "Stop", this);
  imgbtnNext = TransportButton(QStyle::SP_MediaSkipForward, "Next", this);
  imgbtnSnap = TransportButton(QStyle::SP_MediaStop, "Snapshot", this);
  imgbtnSnap->setIcon(SnapshotIcon(palette()));
  imgbtnMute = TransportButton(QStyle::SP_MediaVolume, "Mute", this);
  trcVolume = new TPreviewSlider((kMuteIconWidth + 1) / 2, this);
  trcVolume->setRange(0, preview::kMaxVolume);
  trcVolume->setFixedWidth(90);
  for (QToolButton* b : {imgbtnPre, imgbtnPlay, imgbtnPause, imgbtnStop, imgbtnNext}) buttons->addWidget(b);
  buttons->addSpacing(8);
  buttons->addWidget(imgbtnSnap);
  buttons->addStretch(1);
  buttons->addWidget(imgbtnMute);
  buttons->addWidget(trcVolume);
  root->addLayout(buttons);

  // The confirmation of a snapshot. The row keeps its height while empty, so the panel above does
  // not change size when a confirmation comes or goes.
  auto* notice = new QHBoxLayout;
  notice->setSpacing(6);
  lblSnapNotice = new QLabel(this);
  lblSnapNotice->setTextFormat(Qt::PlainText);
  lblSnapNotice->setMinimumWidth(1);
  lblSnapNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  btnSnapFolder = new QToolButton(this);
  btnSnapFolder->setText("Open folder");
  btnSnapFolder->setAutoRaise(true);
  btnSnapFolder->setToolTip("Open the snapshot folder in the file manager");
  const int noticeHeight = std::max(btnSnapFolder->sizeHint().height(), lblSnapNotice->sizeHint().height());
  lblSnapNotice->setFixedHeight(noticeHeight);
  btnSnapFolder->setFixedHeight(noticeHeight);
  btnSnapFolder->hide();
  notice->addWidget(lblSnapNotice, 1);
  notice->addWidget(btnSnapFolder);
  root->addLayout(notice);
  connect(btnSnapFolder, &QToolButton::clicked, this, [this] {
    if (!snapFolder_.isEmpty()) desktop_.OpenFolder(snapFolder_);
  });

  mmoLog = new QPlainTextEdit(this);
  mmoLog->setReadOnly(true);
  mmoLog->hide();

  connect(imgbtnPlay, &QToolButton::clicked, this, &TPreviewPanel::imgbtnPlayClick);
  connect(imgbtnPause, &QToolButton::clicked, this, &TPreviewPanel::imgbtnPauseClick);
  connect(imgbtnStop, &QToolButton::clicked, this, &TPreviewPanel::imgbtnStopClick);
  connect(imgbtnPre, &QToolButton::clicked, this, &TPreviewPanel::imgbtnPreClick);
  connect(imgbtnNext, &QToolButton::clicked, this, &TPreviewPanel::imgbtnNextClick);
  connect(imgbtnSnap, &QToolButton::clicked, this, [this] { imgbtnSnapClick(); });
  // Mute toggles on the press itself, not on a click.
  imgbtnMute->installEventFilter(this);
  connect(trcPreview, &TPreviewSlider::leftPressed, this, &TPreviewPanel::SliderPressed);
  connect(trcPreview, &TPreviewSlider::leftReleased, this, &TPreviewPanel::SliderReleased);
  connect(trcVolume, &QSlider::valueChanged, this, &TPreviewPanel::VolumeChanged);
}

bool TPreviewPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imgbtnMute && event->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && imgbtnMute->isEnabled()) imgbtnMuteMouseDown();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TPreviewPanel::AddLog(const QString& text) { mmoLog->appendPlainText(text); }

bool TPreviewPanel::EnsureLibraries() {
  if (ZOZizavo.LibrariesLoaded()) return true;
  if (ZOZizavo.LoadLibraries(DefaultLibraryFolder())) return true;
  AddLog(QString::fromStdString(ZOZizavo.LastErrMsg()));
  return false;
}

void TPreviewPanel::UpdateNeighbours() {
  const preview::TNeighbourButtons n = preview::NeighbourButtons(list_.SelectedRow(), list_.List().Count());
  imgbtnPre->setEnabled(n.Previous);
  imgbtnNext->setEnabled(n.Next);
}

// A click on the current row (the first row after an Add, or the row of a stopped file) shows it
// too; a click that moved the current row has already been reported by RowSelected.
void TPreviewPanel::ListClicked() { RowSelected(list_.SelectedRow()); }

bool TPreviewPanel::SelectionPending() const { return selectionTimer_->isActive(); }

void TPreviewPanel::RowSelected(int) {
  UpdateNeighbours();
  const TlvFilesRecord* record = list_.List().SelectedRecord();
  if (record == nullptr) return;
  if (open_ && record->SourceFile == openFile_) {
    selectionTimer_->stop();
    return;
  }
  // Play plays the new row at once; otherwise the row opens paused once it has settled (a new
  // move starts the wait again, so only the last row opens).
  imgbtnPlay->setEnabled(true);
  selectionTimer_->start();
}

void TPreviewPanel::ShowSelectedRow() {
  const TlvFilesRecord* record = list_.List().SelectedRecord();
  if (record == nullptr || (open_ && record->SourceFile == openFile_)) return;
  if (!EnsureLibraries()) return;
  OpenSelectedRow(true);
}

bool TPreviewPanel::OpenSelectedRow(bool paused) {
  selectionTimer_->stop();
  const TlvFilesRecord* record = list_.List().SelectedRecord();
  if (record == nullptr) return false;
  const std::string file = record->SourceFile;
  for (QWidget* b : std::initializer_list<QWidget*>{imgbtnStop, imgbtnPlay, imgbtnPause, imgbtnSnap})
    b->setEnabled(false);
  // The old file stops and its picture goes before the new one opens: a file without pictures
  // then shows a clean panel.
  open_ = false;
  openFile_.clear();
  if (ZOZizavo.Paused()) ZOZizavo.Resume();
  ZOZizavo.Stop(true);
  pan1->Clear();
  if (!ZOZizavo.Open(file, pan1->WindowHandle(), paused)) {
    // Nothing plays: the log keeps the reason and the buttons return to stopped.
    AddLog(QString::fromStdString(ZOZizavo.LastErrMsg()));
    ShowStopped();
    return false;
  }
  open_ = true;
  openFile_ = file;
  userPaused_ = paused;
  trcPreview->setEnabled(duration_ > 0);
  imgbtnStop->setEnabled(true);
  imgbtnPause->setEnabled(!paused);
  imgbtnSnap->setEnabled(true);
  imgbtnPlay->setEnabled(paused);
  return true;
}

void TPreviewPanel::imgbtnPlayClick() {
  selectionTimer_->stop();
  UpdateNeighbours();
  const TlvFilesRecord* selected = list_.List().SelectedRecord();
  // Resuming is for the file on show; a row chosen since then opens instead.
  if (userPaused_ && open_ && selected != nullptr && selected->SourceFile == openFile_) {
    userPaused_ = false;
    imgbtnPause->setEnabled(true);
    imgbtnSnap->setEnabled(true);
    imgbtnPlay->setEnabled(false);
    if (ZOZizavo.Paused()) ZOZizavo.Resume();
    return;
  }
  if (!EnsureLibraries()) return;
  if (list_.List().Empty()) {
    playRequested_ = true;
    if (RequestAdd) RequestAdd();
    return;
  }
  if (list_.SelectedRow() < 0) {
    list_.SelectRow(0);
    list_.setFocus();
    UpdateNeighbours();
  }
  OpenSelectedRow(false);
}

void TPreviewPanel::imgbtnPauseClick() {
  if (userPaused_) return;
  if (!ZOZizavo.Paused()) ZOZizavo.Pause();
  userPaused_ = true;
  imgbtnPlay->setEnabled(true);
  imgbtnStop->setEnabled(true);
  imgbtnSnap->setEnabled(true);
  imgbtnPause->setEnabled(false);
}

void TPreviewPanel::imgbtnStopClick() {
  selectionTimer_->stop();
  if (ZOZizavo.Paused()) ZOZizavo.Resume();
  ZOZizavo.Stop(true);
  open_ = false;
  openFile_.clear();
  ShowStopped();
}

// The stopped look: slider at 0 and disabled, Play the only transport button, both times reset
// and the panel black.
void TPreviewPanel::ShowStopped() {
  trcPreview->setValue(0);
  trcPreview->setEnabled(false);
  userPaused_ = false;
  imgbtnPlay->setEnabled(true);
  imgbtnStop->setEnabled(false);
  imgbtnPause->setEnabled(false);
  imgbtnSnap->setEnabled(false);
  lblTime->setText(preview::kResetTimeText);
  lblPTS->setText(preview::kResetTimeText);
  pan1->Clear();
  pan1->update();
}

void TPreviewPanel::PlayRow(int row) {
  if (row < 0 || row >= list_.List().Count()) return;
  list_.SelectRow(row);
  list_.setFocus();
  // Another row opens its own file even while the current one is paused by the user.
  userPaused_ = false;
  imgbtnPlayClick();
}

void TPreviewPanel::imgbtnPreClick() {
  UpdateNeighbours();
  const int a = std::max(list_.SelectedRow(), 0);
  if (a > 0) PlayRow(a - 1);
}

void TPreviewPanel::imgbtnNextClick() {
  UpdateNeighbours();
  const int a = std::max(list_.SelectedRow(), 0);
  if (a + 1 < list_.List().Count()) PlayRow(a + 1);
}

void TPreviewPanel::FilesAdded(int count) {
  if (!playRequested_ || count <= 0) return;
  playRequested_ = false;
  // Add appends: the first added file is count rows from the end.
  PlayRow(list_.List().Count() - count);
}

void TPreviewPanel::ZOZizavoFileOpen(int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                                     int& screenHeight) {
  if (TMediaProbe* probe = ZOZizavo.MediaProbe()) AddLog(QString::fromStdString(probe->FormatInfoText()));
  char line[128];
  std::snprintf(line, sizeof line, "duration: %f, frame size: %dx%d", static_cast<double>(duration) / 1000000.0,
                frameWidth, frameHeight);
  AddLog(QString::fromLatin1(line));
  const QSize size = pan1->PhysicalSize();
  screenWidth = size.width();
  screenHeight = size.height();
  duration_ = duration;
  lblPTS->setText(QString::fromStdString(preview::TimeText(preview::RoundedSeconds(duration))));
  trcPreview->setTickInterval(1);
  trcPreview->setMaximum(std::max(trcPreview->width(), 1));
  trcPreview->setEnabled(duration > 0);
  trcPreview->setValue(0);
  ZOZizavo.SetAudioVolume(trcVolume->value());
  ZOZizavo.SetMute(global_.Settings().ReadInteger(kSettingsSection, preview::kMuteKey, 0) == 1);
}

void TPreviewPanel::ZOZizavoPosition(int64_t pts) {
  if (!open_) return;
  lblTime->setText(QString::fromStdString(preview::TimeText(preview::RoundedSeconds(pts))));
  if (!seeking_) trcPreview->setValue(preview::SliderFromPosition(pts, duration_, trcPreview->maximum()));
}

void TPreviewPanel::ZOZizavoState(TPlayState state) {
  if (state != psEnd || !open_) return;
  // The file stays open, paused at its start, but the window shows it stopped: the report of
  // the seek back does not bring the time back, and an audio file's repeated end is ignored.
  open_ = false;
  trcPreview->setValue(0);
  ZOZizavo.Seek(0, kSeekAny);
  ZOZizavo.Pause();
  userPaused_ = false;
  imgbtnPlay->setEnabled(true);
  imgbtnPause->setEnabled(false);
  imgbtnStop->setEnabled(false);
  imgbtnSnap->setEnabled(false);
  trcPreview->setEnabled(false);
  lblTime->setText(preview::kResetTimeText);
  lblPTS->setText(preview::kResetTimeText);
}

void TPreviewPanel::SliderPressed() { seeking_ = true; }

void TPreviewPanel::SliderReleased() {
  if (!seeking_) return;
  ZOZizavo.Seek(preview::SeekTargetFromSlider(trcPreview->value(), trcPreview->maximum(), duration_));
  // Give the seek time to land before position reports move the slider again; events other
  // than the user's keep flowing meanwhile.
  QEventLoop wait;
  QTimer::singleShot(kSeekSettleMs, &wait, &QEventLoop::quit);
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  seeking_ = false;
}

void TPreviewPanel::VolumeChanged(int value) {
  ZOZizavo.SetAudioVolume(value);
  global_.Settings().WriteInteger(kSettingsSection, preview::kVolumeKey, value);
}

void TPreviewPanel::ShowMute() {
  imgbtnMute->setIcon(style()->standardIcon(muted_ ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
  imgbtnMute->setProperty("tag", muted_ ? 1 : 0);
}

void TPreviewPanel::imgbtnMuteMouseDown() {
  muted_ = !muted_;
  ZOZizavo.SetMute(muted_);
  ShowMute();
  global_.Settings().WriteInteger(kSettingsSection, preview::kMuteKey, muted_ ? 1 : 0);
}

void TPreviewPanel::ReadVolumeAndMute() {
  TIniStore settings = global_.Settings();
  const int volume = preview::VolumeFromSettings(settings.ReadInteger(kSettingsSection, preview::kVolumeKey,
                                                                      preview::kDefaultVolume));
  muted_ = settings.ReadInteger(kSettingsSection, preview::kMuteKey, 0) == 1;
  trcVolume->blockSignals(true);
  trcVolume->setValue(volume);
  trcVolume->blockSignals(false);
  trcVolume->update();
  ZOZizavo.SetAudioVolume(volume);
  ZOZizavo.SetMute(muted_);
  ShowMute();
  settings.WriteInteger(kSettingsSection, preview::kVolumeKey, volume);
  settings.WriteInteger(kSettingsSection, preview::kMuteKey, muted_ ? 1 : 0);
}

QStringList TPreviewPanel::imgbtnSnapClick() {
  TBitmap* frame = ZOZizavo.CurrentFrame();
  if (frame == nullptr || frame->Width() == 0) return {};
  QImage full;
  {
    std::lock_guard<std::mutex> lock(frame->Canvas());
    full = BitmapImage(static_cast<const TBitmap&>(*frame)).copy();
  }
  if (full.isNull()) return {};
  const QImage small = full.scaled(pan1->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const std::string folder = global_.FolderForUse(kSnapOutputDirKey);
  const preview::TSnapshotSwitches switches = preview::ReadSnapshotSwitches(global_.Settings());
  const QString dir = QString::fromStdString(TGlobalObject::WithDelimiter(folder));
  QStringList written;
  const std::vector<preview::TSnapshotFile> plan = preview::SnapshotPlan(switches);
  for (const preview::TSnapshotFile& file : plan) {
    const QString path = dir + QString::fromStdString(preview::FreeSnapshotName(folder, file));
    const bool jpg = file.Extension == "jpg";
    const QImage& picture = file.FullSize ? full : small;
    if (picture.save(path, jpg ? "JPG" : "BMP", jpg ? switches.Quality : -1)) written << path;
  }
  ShowSnapNotice(written, QString::fromStdString(folder), plan.empty());
  return written;
}

void TPreviewPanel::ShowSnapNotice(const QStringList& written, const QString& folder, bool noneSwitchedOn) {
  QStringList names;
  for (const QString& path : written) names << QFileInfo(path).fileName();
  QString text;
  if (!names.isEmpty())
    text = QString("Snapshot saved: %1").arg(names.join(", "));
  else if (noneSwitchedOn)
    text = "No snapshot size or format is switched on in Preference";
  else
    text = QString("The snapshot could not be saved in %1").arg(QDir::toNativeSeparators(folder));
  lblSnapNotice->setText(lblSnapNotice->fontMetrics().elidedText(text, Qt::ElideMiddle, lblSnapNotice->width()));
  lblSnapNotice->setToolTip(written.isEmpty() ? folder : written.join('\n'));
  snapFolder_ = folder;
  btnSnapFolder->show();
  snapNoticeTimer_->start();
}

void TPreviewPanel::HideSnapNotice() {
  snapNoticeTimer_->stop();
  lblSnapNotice->clear();
  lblSnapNotice->setToolTip(QString());
  btnSnapFolder->hide();
}

void TPreviewPanel::CloseSequence() {
  selectionTimer_->stop();
  open_ = false;
  ZOZizavo.Stop(false);
  // Qt destroys the panel's native window with the main window: the SDL window on it must be
  // gone first. The play thread is already quitting; this only waits for it to finish.
  ZOZizavo.Stop(true);
}

}  // namespace tarvex

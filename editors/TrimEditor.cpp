#include "TrimEditor.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "EditorCommands.h"
#include "GlobalObject.h"
#include "MediaLoader.h"
#include "MediaUtils.h"
#include "PlayerPanel.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "TrimRangeBar.h"

namespace tarvex {

namespace {

constexpr int kMargin = TfrmTrim::kBarLeft;
constexpr int kContentWidth = TTrimRangeBar::kWidth;

}  // namespace

TfrmTrim::TfrmTrim(TIniStore settings, QWidget* parent) : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle("Trim");
  setModal(true);
  setFixedSize(kWidth, kHeight);
  BuildLayout();
  EnableRangeControls(false);
  transport_ = new TPlayerTransport(ZOZizavo, {imgbtnPlay, imgbtnpause, imgbtnStop, trcPreview, lblTime, lblPTS}, this);
  transport_->OpenFile = [this] { return OpenCurrentFile(); };
  // Times here are exact: the labels show milliseconds like the start and end boxes.
  transport_->ShowMilliseconds(true);
  transport_->AfterStop = [this] {
    // Stopped, the player is at the start again: "Set ... here" takes 0, not the old place.
    positionUs_ = 0;
    imgPreview->Clear();
    imgPreview->update();
  };
  // The range bar's press ends with the position slider's.
  connect(transport_, &TPlayerTransport::draggingCleared, this, [this] { draggingRange_ = false; });
  followTimer_ = new QTimer(this);
  followTimer_->setSingleShot(true);
  followTimer_->setInterval(kFollowSeekMs);
  connect(followTimer_, &QTimer::timeout, this, &TfrmTrim::FollowTimerFired);

  imgPreview->Attach(&ZOZizavo);
  ZOZizavo.OnFileOpen = [this](void*, int64_t duration, int, int, int& screenWidth, int& screenHeight) {
    ZOZizavoFileOpen(duration, screenWidth, screenHeight);
  };
  ZOZizavo.OnPosition = [this](void*, int64_t pts) { ZOZizavoPosition(pts); };
  ZOZizavo.OnState = [this](void*, TPlayState state) { ZOZizavoState(state); };
  // Load the player's libraries now so the first showing does not wait for them; a failure is
  // tried again, silently, at every showing.
  if (!ZOZizavo.LibrariesLoaded()) ZOZizavo.LoadLibraries(DefaultLibraryFolder());
  transport_->ShowStopped();
}

TfrmTrim::~TfrmTrim() {
  // The SDL window on the panel must be gone before Qt destroys the panel's native window. The
  // player is a member, so it (and with it every thread that could call a handler, which it
  // detaches under its own lock) goes before the window's widgets do.
  ZOZizavo.Stop(true);
}

void TfrmTrim::BuildLayout() {
  imgPreview = new TPlayerPanel(this);
  imgPreview->setGeometry(kMargin, 12, kContentWidth, 400);

  trcPreview = new TPreviewSlider(TPreviewSlider::kThumbWidth / 2, this);
  trcPreview->setGeometry(kMargin, 418, kContentWidth, 16);
  trcPreview->setTickInterval(1);

  lblTime = new QLabel(this);
  lblTime->setGeometry(kMargin, 440, 90, 24);
  lblPTS = new QLabel(this);
  lblPTS->setGeometry(kMargin + kContentWidth - 90, 440, 90, 24);
  lblPTS->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto transport = [this](QStyle::StandardPixmap icon, const QString& caption, int x) {
    auto* button = new QPushButton(style()->standardIcon(icon), caption, this);
    button->setGeometry(x, 438, 84, 28);
    button->setAutoDefault(false);
    return button;
  };
  const int transportLeft = kMargin + (kContentWidth - 3 * 84 - 2 * 6) / 2;
  imgbtnPlay = transport(QStyle::SP_MediaPlay, "Play", transportLeft);
  imgbtnpause = transport(QStyle::SP_MediaPause, "Pause", transportLeft + 90);
  imgbtnStop = transport(QStyle::SP_MediaStop, "Stop", transportLeft + 180);

  trcPosition = new TTrimRangeBar(this);
  trcPosition->setGeometry(kBarLeft, kBarTop, TTrimRangeBar::kWidth, TTrimRangeBar::kHeight);

  // The player's position becomes the start or the end: left of the transport buttons, and
  // right of them.
  auto setHere = [this](const QString& caption, int x) {
    auto* button = new QPushButton(caption, this);
    button->setGeometry(x, 438, 110, 28);
    button->setAutoDefault(false);
    return button;
  };
  btnSetStart = setHere("Set start here", kMargin + 100);
  btnSetEnd = setHere("Set end here", kMargin + kContentWidth - 90 - 8 - 110);

  auto timeBox = [this](const QString& caption, int x) {
    auto* label = new QLabel(caption, this);
    label->setGeometry(x, 512, 70, 24);
    auto* box = new QLineEdit(this);
    box->setGeometry(x + 70, 512, 110, 24);
    box->setToolTip("h:mm:ss.mmm, m:ss or seconds (1:02:05.250, 2:05, 12.5)");
    return box;
  };
  edtStart = timeBox("Trim Start: ", kMargin);
  edtTrimLength = timeBox("Trim End: ", kMargin + 200);
  lblHint = new QLabel(this);
  lblHint->setGeometry(kMargin, 537, 560, 20);
  QPalette hintPalette = lblHint->palette();
  hintPalette.setColor(QPalette::WindowText, QColor(170, 20, 20));
  lblHint->setPalette(hintPalette);

  const TEditorCommands commands = MakeEditorCommands(this, kMargin + kContentWidth, 510);
  btnDefault = commands.Default;
  btnOk = commands.Ok;
  btnCancel = commands.Cancel;

  connect(imgbtnPlay, &QPushButton::clicked, this, &TfrmTrim::imgbtnPlayClick);
  connect(imgbtnpause, &QPushButton::clicked, this, &TfrmTrim::imgbtnpauseClick);
  connect(imgbtnStop, &QPushButton::clicked, this, &TfrmTrim::imgbtnStopClick);
  connect(trcPreview, &TPreviewSlider::leftPressed, this, &TfrmTrim::trcPreviewMouseDown);
  connect(trcPreview, &TPreviewSlider::leftReleased, this, &TfrmTrim::LeftButtonReleased);
  connect(trcPosition, &TTrimRangeBar::leftPressed, this, &TfrmTrim::trcPositionMouseDown);
  connect(trcPosition, &TTrimRangeBar::leftDragged, this, &TfrmTrim::trcPositionMouseMove);
  connect(trcPosition, &TTrimRangeBar::leftReleased, this, &TfrmTrim::trcPositionMouseUp);
  connect(btnSetStart, &QPushButton::clicked, this, &TfrmTrim::btnSetStartClick);
  connect(btnSetEnd, &QPushButton::clicked, this, &TfrmTrim::btnSetEndClick);
  connect(edtStart, &QLineEdit::editingFinished, this, &TfrmTrim::edtStartEditingFinished);
  connect(edtTrimLength, &QLineEdit::editingFinished, this, &TfrmTrim::edtTrimLengthEditingFinished);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmTrim::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmTrim::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmTrim::btnCancelClick);
}

int TfrmTrim::ShowFor(const TTrimTarget& target) {
  target_ = target;
  return exec();
}

void TfrmTrim::ShowWithoutWaiting(const TTrimTarget& target) {
  target_ = target;
  show();
}

void TfrmTrim::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window manager restoring the window is no new showing.
  if (!event->spontaneous()) FormShow();
}

void TfrmTrim::FormShow() {
  trcPosition->setGeometry(kBarLeft, kBarTop, TTrimRangeBar::kWidth, TTrimRangeBar::kHeight);
  // Nothing is known of the file until it opens again.
  transport_->Reset(false);
  fileOpened_ = false;
  durationSec_ = 0;
  positionUs_ = 0;
  markerMovedByPress_ = false;
  followTimer_->stop();
  pendingFollowUs_ = -1;
  pendingSettle_ = false;
  repeatFollowUs_ = -1;
  lastFollowSeekUs_ = -1;
  followSeeks_ = 0;
  lblHint->clear();
  EnableRangeControls(false);
  bar_ = trim::TRangeBar{};
  bar_.UsableWidth = trcPosition->UsableWidth();
  bar_.Half = trim::HalfWidth(TTrimRangeBar::kMarkerWidth);

  const TlvFilesRecord* record = target_.Record;
  if (record == nullptr) {
    ShowMarkers();
    return;
  }
  if (!ZOZizavo.LibrariesLoaded() && !ZOZizavo.LoadLibraries(DefaultLibraryFolder())) {
    ShowMarkers();
    return;
  }
  // A file that cannot be opened leaves the window idle; the player logs why.
  const bool opened = transport_->Open();

  const int64_t durationMs = bar_.DurationMs();
  const trim::TRange range = trim::RangeFromRecord(record->TrimStart, record->TrimLength, durationMs);
  bar_.StartMs = range.StartMs;
  bar_.EndMs = range.EndMs;
  bar_.MarkerLeftX = trim::MarkerX(range.StartMs, durationMs, bar_.UsableWidth);
  bar_.MarkerRightX = trim::MarkerX(range.EndMs, durationMs, bar_.UsableWidth);
  if (target_.MadeFirstRowCurrent) {
    bar_.MarkerLeftX -= trim::HalfWidth(TTrimRangeBar::StartMarkerImage().width());
    bar_.MarkerRightX -= trim::HalfWidth(TTrimRangeBar::EndMarkerImage().width());
  }
  ShowMarkers();
  ShowTimes();
  EnableRangeControls(opened && durationMs > 0);
  if (opened) transport_->ShowPlaying();
}

bool TfrmTrim::OpenCurrentFile() {
  if (target_.Record == nullptr) return false;
  // Open stops what played before and waits for it, so no SDL window of an earlier showing is
  // left on the panel when the new one is made.
  const uintptr_t window = imgPreview->WindowHandle();
  // SDL talks to the X server over a connection of its own: the panel's window, just made on
  // Qt's connection, must exist on the server before SDL asks about it.
  if (window != 0) QGuiApplication::sync();
  if (!ZOZizavo.Open(target_.Record->SourceFile, window, false)) return false;
  fileOpened_ = true;
  return true;
}

void TfrmTrim::ShowMarkers() { trcPosition->SetMarkers(bar_.MarkerLeftX, bar_.MarkerRightX); }

void TfrmTrim::ShowTimes() {
  edtStart->setText(QString::fromStdString(trim::TimeTextMs(bar_.StartMs)));
  edtTrimLength->setText(QString::fromStdString(trim::TimeTextMs(bar_.EndMs)));
}

void TfrmTrim::EnableRangeControls(bool enabled) {
  // Without a length there is no range to type or take: the boxes only show.
  edtStart->setReadOnly(!enabled);
  edtTrimLength->setReadOnly(!enabled);
  btnSetStart->setEnabled(enabled);
  btnSetEnd->setEnabled(enabled);
}

void TfrmTrim::ZOZizavoFileOpen(int64_t duration, int& screenWidth, int& screenHeight) {
  const QSize size = imgPreview->PhysicalSize();
  screenWidth = size.width();
  screenHeight = size.height();
  bar_.DurationUs = std::max<int64_t>(duration, 0);
  durationSec_ = trim::SecondsOfDuration(bar_.DurationUs);
  lblPTS->setText(QString::fromStdString(trim::TimeTextMs(trim::MillisecondsOfDuration(bar_.DurationUs))));
  const int maximum = static_cast<int>(durationSec_);
  trcPreview->setRange(0, maximum);
  bar_.UsableWidth = trcPosition->width() - TTrimRangeBar::EndMarkerImage().width();
  const int mute = settings_.ReadInteger(kSettingsSection, preview::kMuteKey, -1);
  if (mute == 1) ZOZizavo.SetMute(true);
  if (mute == 0) ZOZizavo.SetMute(false);
  ClearDragging();
  trcPreview->setEnabled(true);
  trcPreview->setValue(0);
}

void TfrmTrim::ZOZizavoPosition(int64_t pts) {
  if (!transport_->Active()) return;
  positionUs_ = std::max<int64_t>(pts, 0);
  transport_->ShowTime(pts);
  if (transport_->DraggingPreview() || bar_.DurationUs <= 0) return;
  trcPreview->setValue(static_cast<int>(
      trim::RoundHalfEven(static_cast<double>(trcPreview->maximum()) * static_cast<double>(pts) /
                          static_cast<double>(bar_.DurationUs))));
}

void TfrmTrim::ZOZizavoState(TPlayState state) { transport_->StateChanged(state); }

void TfrmTrim::imgbtnPlayClick() { transport_->PlayClicked(); }

void TfrmTrim::imgbtnpauseClick() { transport_->PauseClicked(); }

void TfrmTrim::imgbtnStopClick() { transport_->StopClicked(); }

void TfrmTrim::trcPreviewMouseDown() { transport_->SliderPressed(); }

void TfrmTrim::MarkerMoved(trim::TMarker marker) {
  if (marker == trim::TMarker::None) return;
  ShowMarkers();
  ShowTimes();
  const int64_t ms = marker == trim::TMarker::Start ? bar_.StartMs : bar_.EndMs;
  trcPreview->setValue(static_cast<int>(trim::SecondsOfDuration(ms * trim::kMicrosecondsPerMillisecond)));
}

void TfrmTrim::trcPositionMouseDown(int x) {
  transport_->HoldSettle();
  draggingRange_ = true;
  markerMovedByPress_ = false;
  const trim::TMarker moved = trim::ApplyBarAction(bar_, trim::TBarAction::Press, x);
  // The release that follows seeks the player to the marker's time.
  if (moved != trim::TMarker::None) {
    transport_->SetDraggingPreview();
    markerMovedByPress_ = true;
    MarkerMoved(moved);
    FollowMarker(moved == trim::TMarker::Start ? bar_.StartMs : bar_.EndMs);
  }
}

void TfrmTrim::trcPositionMouseMove(int x) {
  const trim::TMarker moved = trim::ApplyBarAction(bar_, trim::TBarAction::Drag, x);
  if (moved == trim::TMarker::None) return;
  markerMovedByPress_ = true;
  MarkerMoved(moved);
  FollowMarker(moved == trim::TMarker::Start ? bar_.StartMs : bar_.EndMs);
}

void TfrmTrim::trcPositionMouseUp(int x) {
  const trim::TMarker moved = trim::ApplyBarAction(bar_, trim::TBarAction::Release, x);
  if (moved != trim::TMarker::None) {
    transport_->SetDraggingPreview();
    MarkerMoved(moved);
    markerMovedByPress_ = true;
    pressMs_ = moved == trim::TMarker::Start ? bar_.StartMs : bar_.EndMs;
  }
  if (!markerMovedByPress_) {
    LeftButtonReleased();
    return;
  }
  markerMovedByPress_ = false;
  // The last position wins: whatever the drag's seeks left waiting, the player goes to where the
  // marker stopped, to the millisecond. The player takes no seek while an earlier one is still
  // on its way, so this one too keeps the interval after the drag's last seek.
  pendingFollowUs_ = pressMs_ * trim::kMicrosecondsPerMillisecond;
  pendingSettle_ = true;
  if (!followTimer_->isActive()) FollowTimerFired();
}

void TfrmTrim::FollowMarker(int64_t milliseconds) {
  pressMs_ = milliseconds;
  pendingFollowUs_ = milliseconds * trim::kMicrosecondsPerMillisecond;
  pendingSettle_ = false;
  repeatFollowUs_ = -1;
  // Seeks come at most every kFollowSeekMs, so a fast drag does not flood the player; the timer
  // sends the latest time when the interval is over.
  if (followTimer_->isActive()) return;
  const int64_t target = pendingFollowUs_;
  pendingFollowUs_ = -1;
  SeekToFollow(target, false);
  followTimer_->start();
}

void TfrmTrim::FollowTimerFired() {
  if (pendingFollowUs_ < 0) {
    // The player drops a seek that comes while an earlier one is still on its way: the seek
    // that ends a press or a typed time is made once more an interval later, so it is the one
    // the picture shows. (A second seek to the same time shows the same picture.)
    if (repeatFollowUs_ >= 0) SeekToFollow(repeatFollowUs_, true);
    repeatFollowUs_ = -1;
    return;
  }
  const int64_t target = pendingFollowUs_;
  const bool settle = pendingSettle_;
  pendingFollowUs_ = -1;
  pendingSettle_ = false;
  repeatFollowUs_ = settle ? target : -1;
  SeekToFollow(target, settle);
  followTimer_->start();
}

void TfrmTrim::SeekToFollow(int64_t positionUs, bool settle) {
  // Without a playing file nothing is sought, but a settle still clears the flags in time.
  transport_->SeekTo(positionUs, settle);
  if (!transport_->Active()) return;
  lastFollowSeekUs_ = positionUs;
  ++followSeeks_;
}

void TfrmTrim::TimeTyped(trim::TMarker marker) {
  QLineEdit* box = marker == trim::TMarker::Start ? edtStart : edtTrimLength;
  if (box->isReadOnly()) return;
  const int64_t current = marker == trim::TMarker::Start ? bar_.StartMs : bar_.EndMs;
  const QString typed = box->text().trimmed();
  const trim::TTypedTime time = trim::TypedTime(typed.toStdString(), bar_.DurationMs());
  const char* which = marker == trim::TMarker::Start ? "start" : "end";
  if (time.Kind == trim::TTypedTime::ttInvalid) {
    // The box goes back to the time it had; the hint says what it takes.
    const QString shown = typed.size() > 24 ? typed.left(24) + QChar(0x2026) : typed;
    lblHint->setText(QString("\"%1\" is no time for the %2: type h:mm:ss.mmm, m:ss or seconds.").arg(shown, which));
    ShowTimes();
    return;
  }
  if (time.Kind == trim::TTypedTime::ttClamped)
    lblHint->setText(QString("The file ends at %1: the %2 was set there.")
                         .arg(QString::fromStdString(trim::TimeTextMs(bar_.DurationMs())), which));
  else
    lblHint->clear();
  if (time.Ms != current) {
    trim::PlaceMarker(bar_, marker, time.Ms);
    MarkerMoved(marker);
    // The picture shows the typed time (after the interval, when a seek was just made).
    pendingFollowUs_ = time.Ms * trim::kMicrosecondsPerMillisecond;
    pendingSettle_ = true;
    if (!followTimer_->isActive()) FollowTimerFired();
  }
  ShowTimes();
}

void TfrmTrim::edtStartEditingFinished() { TimeTyped(trim::TMarker::Start); }

void TfrmTrim::edtTrimLengthEditingFinished() { TimeTyped(trim::TMarker::End); }

void TfrmTrim::PlaceAtPlayer(trim::TMarker marker) {
  if (!btnSetStart->isEnabled()) return;
  trim::PlaceMarker(bar_, marker, trim::MillisecondsOf(positionUs_));
  lblHint->clear();
  MarkerMoved(marker);
}

void TfrmTrim::btnSetStartClick() { PlaceAtPlayer(trim::TMarker::Start); }

void TfrmTrim::btnSetEndClick() { PlaceAtPlayer(trim::TMarker::End); }

void TfrmTrim::LeftButtonReleased() {
  if (!transport_->DraggingPreview() && !draggingRange_) return;
  transport_->SeekToSlider(bar_.DurationUs);
}

void TfrmTrim::ClearDragging() { transport_->ClearDragging(); }

void TfrmTrim::btnDefaultClick() {
  trim::PlaceMarker(bar_, trim::TMarker::Start, 0);
  trim::PlaceMarker(bar_, trim::TMarker::End, bar_.DurationMs());
  lblHint->clear();
  // The markers follow, so the bar shows the range Ok would store.
  ShowMarkers();
  ShowTimes();
}

void TfrmTrim::btnOkClick() {
  TlvFilesRecord* record = target_.Record;
  if (record == nullptr || !fileOpened_) {
    // No file was opened: there is no range to store, and the record keeps what it had.
    accept();
    return;
  }
  const int64_t durationMs = bar_.DurationMs();
  const trim::TOkResult result = trim::OkResult(bar_.StartMs, bar_.EndMs, durationMs);
  const auto text = [](int64_t ms) { return QString::fromStdString(trim::TimeTextMs(ms)); };
  switch (result.Kind) {
    case trim::TOkResult::okEndNotAfterStart:
      if (Message)
        Message(this, QMessageBox::Warning, "Trim",
                QString("The end of the range (%1) is not after its start (%2).\n\n"
                        "Move the end marker to the right of the start marker, or press Default to keep "
                        "the whole file.")
                    .arg(text(bar_.EndMs), text(bar_.StartMs)),
                QMessageBox::Ok);
      return;
    case trim::TOkResult::okEndPastFile:
      if (Message)
        Message(this, QMessageBox::Warning, "Trim",
                QString("The end of the range (%1) lies past the end of the file (%2).\n\n"
                        "Move the end marker back inside the file, or press Default to keep the whole file.")
                    .arg(text(bar_.EndMs), text(durationMs)),
                QMessageBox::Ok);
      return;
    case trim::TOkResult::okNoDuration:
    case trim::TOkResult::okStore:
      break;
  }
  const bool changed = record->TrimStart != result.TrimStartUs || record->TrimLength != result.TrimLengthUs;
  record->TrimStart = result.TrimStartUs;
  record->TrimLength = result.TrimLengthUs;
  // A file without a length clears the trim; the row is only redrawn when that changed it.
  if ((result.Kind == trim::TOkResult::okStore || changed) && target_.RecordChanged) target_.RecordChanged();
  accept();
}

void TfrmTrim::btnCancelClick() { reject(); }

void TfrmTrim::btnCloseClick() { reject(); }

void TfrmTrim::done(int result) {
  // The player quits and its play thread finishes: the SDL window it made on the panel must be
  // gone before the panel is hidden, reused or destroyed, and a play thread still setting up its
  // renderer on a window that goes away takes the process down with it.
  followTimer_->stop();
  pendingFollowUs_ = -1;
  repeatFollowUs_ = -1;
  transport_->Close();
  imgPreview->Clear();
  QDialog::done(result);
}

}  // namespace tarvex

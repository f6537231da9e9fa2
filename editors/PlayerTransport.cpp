#include "PlayerTransport.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "TrimRules.h"

namespace tarvex {

QString ClockText(int64_t seconds) {
  return QString::fromStdString(preview::TimeText(seconds));
}

TPlayerTransport::TPlayerTransport(TCustomPlayer& player, const TControls& controls, QObject* parent)
    : QObject(parent), player_(player), controls_(controls) {
  seekSettle_ = new QTimer(this);
  seekSettle_->setSingleShot(true);
  seekSettle_->setInterval(kSeekSettleMs);
  connect(seekSettle_, &QTimer::timeout, this, &TPlayerTransport::ClearDragging);
}

void TPlayerTransport::Reset(bool paused) {
  controls_.Time->clear();
  controls_.Length->clear();
  active_ = false;
  stopped_ = true;
  paused_ = paused;
  ClearDragging();
  ShowStopped();
}

bool TPlayerTransport::Open() {
  if (!OpenFile || !OpenFile()) return false;
  active_ = true;
  stopped_ = false;
  paused_ = false;
  return true;
}

void TPlayerTransport::ShowPlaying() {
  controls_.Play->setEnabled(false);
  controls_.Pause->setEnabled(true);
  controls_.Stop->setEnabled(true);
  controls_.Position->setEnabled(true);
}

void TPlayerTransport::ShowStopped() {
  controls_.Play->setEnabled(true);
  controls_.Pause->setEnabled(false);
  controls_.Stop->setEnabled(false);
  controls_.Position->setEnabled(false);
}

void TPlayerTransport::StateChanged(TPlayState state) {
  switch (state) {
    case psPause:
      paused_ = true;
      controls_.Play->setEnabled(true);
      controls_.Pause->setEnabled(false);
      break;
    case psStop:
      stopped_ = true;
      ShowStopped();
      break;
    case psEnd:
      // An audio file repeats its end while it stays there: only the first one counts.
      if (stopped_.load() || !active_) break;
      controls_.Play->setEnabled(true);
      controls_.Pause->setEnabled(false);
      stopped_ = true;
      player_.Seek(0, kSeekAny);
      player_.Pause();
      break;
    default:
      break;
  }
}

void TPlayerTransport::PlayClicked() {
  if (stopped_.load()) {
    // Stopped (or at the end of the file): the file plays again from its start.
    if (Open()) {
      ShowPlaying();
    } else {
      active_ = false;
      ShowStopped();
    }
    return;
  }
  if (paused_.load()) {
    paused_ = false;
    player_.Resume();
    controls_.Play->setEnabled(false);
    controls_.Pause->setEnabled(true);
  }
}

void TPlayerTransport::PauseClicked() {
  paused_ = true;
  player_.Pause();
  controls_.Play->setEnabled(true);
  controls_.Pause->setEnabled(false);
}

void TPlayerTransport::StopClicked() {
  if (player_.Paused()) player_.Resume();
  active_ = false;
  stopped_ = true;
  paused_ = false;
  player_.Stop(true);
  controls_.Position->setValue(0);
  ShowStopped();
  controls_.Time->setText(preview::kResetTimeText);
  controls_.Length->setText(preview::kResetTimeText);
  if (AfterStop) AfterStop();
}

void TPlayerTransport::HoldSettle() { seekSettle_->stop(); }

void TPlayerTransport::SliderPressed() {
  HoldSettle();
  draggingPreview_ = true;
}

void TPlayerTransport::SeekToSlider(int64_t durationUs) {
  const int maximum = controls_.Position->maximum();
  if (maximum > 0 && durationUs > 0)
    player_.Seek(trim::RoundHalfEven(static_cast<double>(controls_.Position->value()) / maximum *
                                     static_cast<double>(durationUs)));
  // Instead of blocking the window while the seek lands, the flag stays set for a while.
  seekSettle_->start();
}

void TPlayerTransport::SeekTo(int64_t positionUs, bool settle) {
  if (active_) player_.Seek(std::max<int64_t>(positionUs, 0));
  if (settle) seekSettle_->start();
}

void TPlayerTransport::ShowTime(int64_t pts) {
  if (milliseconds_) {
    controls_.Time->setText(QString::fromStdString(trim::TimeTextMs(trim::MillisecondsOf(pts))));
    return;
  }
  controls_.Time->setText(ClockText(trim::RoundHalfEven(static_cast<double>(pts) / 1000000.0)));
}

void TPlayerTransport::Close() {
  active_ = false;
  stopped_ = true;
  ClearDragging();
  // Ask the player to quit first, then let its threads finish: after this no handler runs, and
  // no SDL window of the player is left on a window that goes away.
  player_.Stop(false);
  player_.Stop(true);
}

void TPlayerTransport::ClearDragging() {
  seekSettle_->stop();
  draggingPreview_ = false;
  emit draggingCleared();
}

}  // namespace tarvex

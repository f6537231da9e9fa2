// The trim editor (TfrmTrim, caption "Trim"): plays one source file with its own player and lets
// the user choose a time range to the millisecond: on a bar with a start and an end marker (the
// picture follows a marker while it is dragged), by typing the times into the start and end
// boxes, or by taking the player's position with "Set start here" / "Set end here". Ok writes
// the range into the file's job record (TrimStart, TrimLength in microseconds; an end at the
// file's end stays open); Cancel writes nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "EditorTarget.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "MessageBox.h"
#include "Player.h"
#include "PlayerTransport.h"
#include "TrimRules.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvex {

class TPlayerPanel;
class TPreviewSlider;
class TTrimRangeBar;

using TTrimTarget = TEditorTarget;

class TfrmTrim : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 900;
  static constexpr int kHeight = 560;
  // Where the range bar sits in the window.
  static constexpr int kBarLeft = 32;
  static constexpr int kBarTop = 473;
  // How long a seek by either slider is given before position reports move the slider again.
  static constexpr int kSeekSettleMs = TPlayerTransport::kSeekSettleMs;
  // While a marker is dragged the player seeks at most this often; the release seeks to where
  // the marker stopped.
  static constexpr int kFollowSeekMs = 100;

  // settings: tarvexconverter.ini ("settings"/"mute").
  explicit TfrmTrim(TIniStore settings, QWidget* parent = nullptr);
  ~TfrmTrim() override;

  TMessageFunction Message = ShowMessageBox;

  // Shows the editor modally for the target; the dialog's result code.
  int ShowFor(const TTrimTarget& target);
  // The same showing without waiting for the window to close (tests drive it from outside).
  void ShowWithoutWaiting(const TTrimTarget& target);

  // Handlers; showEvent runs FormShow, the widgets' signals run the others.
  void FormShow();
  void ZOZizavoFileOpen(int64_t duration, int& screenWidth, int& screenHeight);
  void ZOZizavoPosition(int64_t pts);
  void ZOZizavoState(TPlayState state);
  void imgbtnPlayClick();
  void imgbtnpauseClick();
  void imgbtnStopClick();
  void trcPreviewMouseDown();
  void trcPositionMouseDown(int x);
  void trcPositionMouseMove(int x);
  void trcPositionMouseUp(int x);
  // The left button came up after a press on either slider: seek to the position slider's time.
  void LeftButtonReleased();
  void btnSetStartClick();
  void btnSetEndClick();
  // A time was typed into the start or end box (Return, or the box lost the focus).
  void edtStartEditingFinished();
  void edtTrimLengthEditingFinished();
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick();
  void btnCloseClick();

  // Editor state.
  int64_t TrimStartMs() const { return bar_.StartMs; }
  int64_t TrimEndMs() const { return bar_.EndMs; }
  int64_t DurationSec() const { return durationSec_; }
  int64_t DurationMs() const { return bar_.DurationMs(); }
  int64_t DurationUs() const { return bar_.DurationUs; }
  int UsableWidth() const { return bar_.UsableWidth; }
  int MarkerLeftX() const { return bar_.MarkerLeftX; }
  int MarkerRightX() const { return bar_.MarkerRightX; }
  bool PlayerStopped() const { return transport_->Stopped(); }
  bool PlayerPaused() const { return transport_->Paused(); }
  bool DraggingPreview() const { return transport_->DraggingPreview(); }
  bool DraggingRange() const { return draggingRange_; }
  // The player's last reported position (microseconds), what the "Set ... here" buttons take.
  int64_t PlayerPositionUs() const { return positionUs_; }
  // Where the player was last asked to seek to follow a marker or a typed time (-1: not yet),
  // and how many such seeks were made in this showing.
  int64_t LastFollowSeekUs() const { return lastFollowSeekUs_; }
  int FollowSeeks() const { return followSeeks_; }

  TZOZizavo ZOZizavo;
  TPlayerPanel* imgPreview = nullptr;
  TPreviewSlider* trcPreview = nullptr;
  TTrimRangeBar* trcPosition = nullptr;
  QPushButton* imgbtnPlay = nullptr;
  QPushButton* imgbtnpause = nullptr;
  QPushButton* imgbtnStop = nullptr;
  QLineEdit* edtStart = nullptr;
  QLineEdit* edtTrimLength = nullptr;
  QPushButton* btnSetStart = nullptr;
  QPushButton* btnSetEnd = nullptr;
  // Why a typed time was refused or moved (empty otherwise).
  QLabel* lblHint = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblPTS = nullptr;
  QPushButton* btnDefault = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 public slots:
  // Every way of closing (Ok, Cancel, Escape, the close box) passes here: the player is told to
  // stop before the window goes.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  bool OpenCurrentFile();
  void ShowMarkers();
  void MarkerMoved(trim::TMarker marker);
  void ClearDragging();
  // Shows both boxes' times.
  void ShowTimes();
  // Enables the boxes and the "Set ... here" buttons when the file has a length.
  void EnableRangeControls(bool enabled);
  void TimeTyped(trim::TMarker marker);
  void PlaceAtPlayer(trim::TMarker marker);
  // The picture follows a marker: a seek to its time now when none was made in the last
  // kFollowSeekMs, else when that time is over (the latest time wins).
  void FollowMarker(int64_t milliseconds);
  void FollowTimerFired();
  void SeekToFollow(int64_t positionUs, bool settle);

  TIniStore settings_;
  TTrimTarget target_;
  trim::TRangeBar bar_;
  int64_t durationSec_ = 0;
  bool draggingRange_ = false;
  // A marker moved during the current press on the range bar.
  bool markerMovedByPress_ = false;
  // The time of the marker the current press moved last.
  int64_t pressMs_ = 0;
  int64_t positionUs_ = 0;
  int64_t pendingFollowUs_ = -1;
  // The waiting seek ends a press or a typed time: the settle time starts with it.
  bool pendingSettle_ = false;
  // The last such seek, made once more when the interval is over.
  int64_t repeatFollowUs_ = -1;
  int64_t lastFollowSeekUs_ = -1;
  int followSeeks_ = 0;
  QTimer* followTimer_ = nullptr;
  // This showing opened its file (the range refers to a known duration).
  bool fileOpened_ = false;
  TPlayerTransport* transport_ = nullptr;
};

}  // namespace tarvex

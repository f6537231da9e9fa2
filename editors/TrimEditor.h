// The trim editor (TfrmTrim, caption "Trim"): plays one source file with its own player and lets
// the user choose a time range on a bar with a start and an end marker. Ok writes the range into
// the file's job record (TrimStart, TrimLength in microseconds); Cancel writes nothing.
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
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick();
  void btnCloseClick();

  // Editor state.
  int64_t TrimStartSec() const { return bar_.StartSec; }
  int64_t TrimEndSec() const { return bar_.EndSec; }
  int64_t DurationSec() const { return durationSec_; }
  int64_t DurationUs() const { return bar_.DurationUs; }
  int UsableWidth() const { return bar_.UsableWidth; }
  int MarkerLeftX() const { return bar_.MarkerLeftX; }
  int MarkerRightX() const { return bar_.MarkerRightX; }
  bool PlayerStopped() const { return transport_->Stopped(); }
  bool PlayerPaused() const { return transport_->Paused(); }
  bool DraggingPreview() const { return transport_->DraggingPreview(); }
  bool DraggingRange() const { return draggingRange_; }

  TZOZizavo ZOZizavo;
  TPlayerPanel* imgPreview = nullptr;
  TPreviewSlider* trcPreview = nullptr;
  TTrimRangeBar* trcPosition = nullptr;
  QPushButton* imgbtnPlay = nullptr;
  QPushButton* imgbtnpause = nullptr;
  QPushButton* imgbtnStop = nullptr;
  QLineEdit* edtStart = nullptr;
  QLineEdit* edtTrimLength = nullptr;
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

  TIniStore settings_;
  TTrimTarget target_;
  trim::TRangeBar bar_;
  int64_t durationSec_ = 0;
  bool draggingRange_ = false;
  // This showing opened its file (the range refers to a known duration).
  bool fileOpened_ = false;
  TPlayerTransport* transport_ = nullptr;
};

}  // namespace tarvex

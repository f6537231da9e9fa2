// The crop and effects editor (TfrmCrop, caption "Crop"): plays one source file with its own
// player, shows the source with a crop rectangle and the result of crop and picture effects side
// by side, and on Ok writes the margins and effect values into the file's job record. The crop is
// kept in source pixels: four number boxes and the rectangle follow each other, an aspect lock
// can hold its shape, and "Detect black bars" fills the boxes from the file's pictures.
#pragma once

#include <QDialog>
#include <QImage>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "BlackBarDetector.h"
#include "Bitmap.h"
#include "CropRules.h"
#include "EditorTarget.h"
#include "IniStore.h"
#include "MessageBox.h"
#include "Orientation.h"
#include "PictureEffects.h"
#include "Player.h"
#include "PlayerTransport.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace tarvex {

class TOrientationControls;
class TPreviewSlider;
class TRectTracker;

class TfrmCrop : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 900;
  static constexpr int kHeight = 590;
  // Both previews, side by side.
  static constexpr int kPreviewWidth = 420;
  static constexpr int kPreviewHeight = 303;
  static constexpr int kPreviewTop = 12;
  static constexpr int kSourceLeft = 20;
  static constexpr int kOutputLeft = 460;
  // Refresh period of the previews.
  static constexpr int kRefreshMs = 100;
  // The colour the previews show around (and before) a picture.
  static inline const QColor kPreviewBack{166, 202, 240};
  // A fresh window's effect values as a record stores them (the values a file without video
  // keeps).
  static constexpr int kFreshBrightness = 256;
  static constexpr int kFreshContrast = 0;
  static constexpr int kFreshSaturation = 256;
  static constexpr int kFreshExposure = 0;

  // settings: tarvexconverter.ini ("settings"/"volume", "settings"/"mute").
  explicit TfrmCrop(TIniStore settings, QWidget* parent = nullptr);
  ~TfrmCrop() override;

  TMessageFunction Message = ShowMessageBox;

  // Shows the editor modally for the target; the dialog's result code.
  int ShowFor(const TEditorTarget& target);
  // The same showing without waiting for the window to close (tests drive it from outside).
  void ShowWithoutWaiting(const TEditorTarget& target);

  // Handlers; showEvent runs FormShow, the widgets' signals and the player's events the others.
  void FormShow();
  void ZOZizavoFileOpen(int64_t duration, int& screenWidth, int& screenHeight);
  void ZOZizavoHook(TBitmap* bitmap);
  void ZOZizavoPosition(int64_t pts);
  void ZOZizavoState(TPlayState state);
  void Timer1Timer();
  void RectTrackerMouseDown(bool moving);
  void RectTrackerMouseMove();
  void RectTrackerMouseUp();
  void spedUpChange();
  void spedLeftChange();
  void spedRightChange();
  void spedDownChange();
  void cmbAspectChange();
  void btnDetectClick();
  void btnCropResetClick();
  void btnEffectResetClick();
  void imgbtnPlayClick();
  void imgbtnpauseClick();
  void imgbtnStopClick();
  void trcPreviewMouseDown();
  void trcPreviewMouseUp();
  void trcVolumeChange();
  void imgbtnMuteMouseDown();
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick();
  void btnCloseClick();

  // Editor state.
  crop::TRect PictureRect() const { return box_.Pic; }
  crop::TRect TrackerRect() const { return box_.Tracker; }
  crop::TMargins SavedMargins() const { return box_.Saved; }
  crop::TMargins SourceMarginsPx() const { return cropPx_; }
  int SourceWidth() const { return sourceWidth_; }
  int SourceHeight() const { return sourceHeight_; }
  int64_t DurationUs() const { return durationUs_; }
  bool PlayerStopped() const { return transport_->Stopped(); }
  bool PlayerPaused() const { return transport_->Paused(); }
  bool DraggingPreview() const { return transport_->DraggingPreview(); }
  bool TrackerUpdating() const { return trackerUpdating_; }
  // A black bar detection runs on its worker thread.
  bool Detecting() const { return detecting_; }
  // The effect values as the record stores them (what Ok writes): brightness, contrast,
  // saturation, exposure. The sliders show them in per cent (jobs/PictureEffects).
  std::array<int, 4> StoredEffects() const { return storedEffects_; }
  crop::TAspectLock AspectLock() const;
  // A frame has been hooked since the file opened.
  bool HasFrame();
  // What the previews show, and the size of the cropped picture in the output preview.
  QImage SourcePicture() const { return previewCanvas_; }
  QImage OutputPicture() const { return outputCanvas_; }
  QSize OutputFrameSize() const { return outputFrame_.size(); }

  QLabel* imgPreview = nullptr;
  QLabel* imgOutput = nullptr;
  TRectTracker* RectTracker = nullptr;
  QTabWidget* PageControl = nullptr;
  QWidget* tabCrop = nullptr;
  QWidget* tabEffect = nullptr;
  QSpinBox* spedUp = nullptr;
  QSpinBox* spedLeft = nullptr;
  QSpinBox* spedRight = nullptr;
  QSpinBox* spedDown = nullptr;
  QPushButton* btnCropReset = nullptr;
  TOrientationControls* Orientation = nullptr;  // the previews show the picture turned by it
  QPushButton* btnDetect = nullptr;
  QLabel* lblDetect = nullptr;
  QComboBox* cmbAspect = nullptr;
  QComboBox* cmbZoom = nullptr;
  QSlider* trcContrast = nullptr;
  QSlider* trcBrightness = nullptr;
  QSlider* trcSaturation = nullptr;
  QSlider* trcExposure = nullptr;
  QSpinBox* spedtContrast = nullptr;
  QSpinBox* spedtBrightness = nullptr;
  QSpinBox* spedtSaturation = nullptr;
  QSpinBox* spedtExposure = nullptr;
  // Beside each effect: the value that leaves the picture unchanged.
  QLabel* lblContrastNeutral = nullptr;
  QLabel* lblBrightnessNeutral = nullptr;
  QLabel* lblSaturationNeutral = nullptr;
  QLabel* lblExposureNeutral = nullptr;
  QCheckBox* chkProcessText = nullptr;
  QCheckBox* chkProcessImage = nullptr;
  QSlider* trcAutoAdjust = nullptr;
  QPushButton* btnEffectReset = nullptr;
  QPushButton* imgbtnPlay = nullptr;
  QPushButton* imgbtnpause = nullptr;
  QPushButton* imgbtnStop = nullptr;
  TPreviewSlider* trcPreview = nullptr;
  TPreviewSlider* trcVolume = nullptr;
  QPushButton* imgbtnMute = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblPTS = nullptr;
  QPushButton* btnDefault = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  QTimer* Timer1 = nullptr;

 public slots:
  // Every way of closing (Ok, Cancel, Escape, the close box) passes here: the player stops and
  // the previews stop refreshing before the window goes.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  QWidget* BuildCropPage();
  QWidget* BuildEffectPage();
  bool OpenCurrentFile();
  void ShowMute();
  void SetVideoControlsEnabled(bool enabled);
  void SetEffects(int brightness, int contrast, int saturation, int exposure);
  void EffectSliderChanged(TEffectKind kind, int shown);
  void SetMarginBoxes(const crop::TMargins& margins);
  crop::TMargins MarginBoxes() const;
  void MarginBoxChanged(crop::TSide side);
  void OrientationChanged(orientation::TOrientation before);
  // The boxes' limits from the picture's size as shown.
  void SetMarginRanges();
  // Takes a crop in source pixels: the boxes, the rectangle (unless a drag places it) and the
  // output preview follow.
  void ApplySourceMargins(const crop::TMargins& margins, bool placeTracker = true);
  void PlaceTracker();
  // The rectangle from the source crop; keepDrag leaves the references of a running drag alone.
  void PlaceTrackerFromSource(bool keepDrag);
  double LockedShape() const;
  void FillPreviews();
  // Draws the output preview again from the last picture with the current crop and effects.
  void RedrawOutput();
  void DetectionDone(bool ok, TBlackBars bars, QString error);
  void StopDetection();

  TIniStore settings_;
  TEditorTarget target_;
  crop::TCropBox box_;
  crop::TMargins cropPx_;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  double displayAspect_ = 0;
  std::array<int, 4> storedEffects_{kFreshBrightness, kFreshContrast, kFreshSaturation, kFreshExposure};
  bool detecting_ = false;
  // Counts detections started or given up (main thread); an answer of an older one is dropped.
  int detectRun_ = 0;
  std::atomic<bool> detectCancel_{false};
  std::atomic<bool> detectFinished_{true};
  std::thread detectThread_;
  int64_t durationUs_ = 0;
  bool fileOpened_ = false;
  bool hasVideo_ = false;
  bool trackerUpdating_ = false;
  bool muted_ = false;
  // Its playback flags are read by the frame hook in the player's video thread.
  TPlayerTransport* transport_ = nullptr;

  // The most recent hooked frame, written by the video thread and read by the refresh timer
  // under frameLock_. Declared before the player so it outlives the player's threads.
  std::mutex frameLock_;
  TBitmap lastFrame_;
  bool frameArrived_ = false;
  uint64_t frameSerial_ = 0;
  // A seek was made while paused: the picture it brings is taken although the player is paused.
  std::atomic<bool> takePausedFrame_{false};
  // Main thread only: the frame copied out of lastFrame_ (and its serial), the adjusted copy,
  // the cropped picture and what the previews show.
  TBitmap source_;
  uint64_t sourceSerial_ = 0;
  TBitmap work_;
  QImage outputFrame_;
  QImage previewCanvas_;
  QImage outputCanvas_;

 public:
  TZOZizavo ZOZizavo;
};

}  // namespace tarvex

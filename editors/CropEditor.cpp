#include "CropEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "BitmapImage.h"
#include "EditorCommands.h"
#include "GlobalObject.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaProbe.h"
#include "OrientationControls.h"
#include "PictureEffects.h"
#include "PictureTurn.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "RectTracker.h"
#include "TrimRules.h"

namespace tarvex {

namespace {

constexpr int kMargin = TfrmCrop::kSourceLeft;
constexpr int kContentWidth = TfrmCrop::kOutputLeft + TfrmCrop::kPreviewWidth - TfrmCrop::kSourceLeft;
// The player draws nowhere visible: its surface is this small and its pictures are dropped; the
// previews are painted from the hooked frames instead.
constexpr int kHiddenPanelSide = 65;
// The mouse rules of the two sliders subtract these from the track.
constexpr int kPositionHalfPicture = 15;
constexpr int kVolumeHalfPicture = 20;

QRect ToQRect(const crop::TRect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); }

// Copies a picture into a bitmap of the same size (resizing it first when needed).
void CopyBitmap(const TBitmap& from, TBitmap& to) {
  if (to.Width() != from.Width() || to.Height() != from.Height()) to.SetSize(from.Width(), from.Height());
  if (from.Empty()) return;
  std::memcpy(to.Bits(), from.Bits(), static_cast<std::size_t>(from.Stride()) * from.Height());
}

// A preview box's picture: the background colour with the image fitted into it.
QImage FittedPicture(const QImage& image) {
  QImage canvas(TfrmCrop::kPreviewWidth, TfrmCrop::kPreviewHeight, QImage::Format_RGB32);
  canvas.fill(TfrmCrop::kPreviewBack);
  const crop::TRect fit = crop::FitRect(image.width(), image.height(), canvas.width(), canvas.height());
  if (!image.isNull() && !fit.Empty()) {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ToQRect(fit), image);
  }
  return canvas;
}

}  // namespace

TfrmCrop::TfrmCrop(TIniStore settings, QWidget* parent) : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle("Crop");
  setModal(true);
  setFixedSize(kWidth, kHeight);
  BuildLayout();
  transport_ = new TPlayerTransport(ZOZizavo, {imgbtnPlay, imgbtnpause, imgbtnStop, trcPreview, lblTime, lblPTS}, this);
  transport_->OpenFile = [this] { return OpenCurrentFile(); };
  Timer1 = new QTimer(this);
  Timer1->setInterval(kRefreshMs);
  connect(Timer1, &QTimer::timeout, this, &TfrmCrop::Timer1Timer);

  ZOZizavo.SetHook(true);
  ZOZizavo.SetPictureSink([](const TBitmap&, const TDisplayRect&) {});
  ZOZizavo.OnFileOpen = [this](void*, int64_t duration, int, int, int& screenWidth, int& screenHeight) {
    ZOZizavoFileOpen(duration, screenWidth, screenHeight);
  };
  ZOZizavo.OnHook = [this](void*, TBitmap* bitmap, int64_t) { ZOZizavoHook(bitmap); };
  ZOZizavo.OnPosition = [this](void*, int64_t pts) { ZOZizavoPosition(pts); };
  ZOZizavo.OnState = [this](void*, TPlayState state) { ZOZizavoState(state); };
  // Load the player's libraries now so the first showing does not wait for them; a failure is
  // tried again, silently, at every showing.
  if (!ZOZizavo.LibrariesLoaded()) ZOZizavo.LoadLibraries(DefaultLibraryFolder());
  FillPreviews();
  transport_->ShowStopped();
}

TfrmCrop::~TfrmCrop() {
  StopDetection();
  // The player is a member: stopping it here ends every thread that could call the hook before
  // any of the window's state goes. Its own destructor detaches the handlers under its lock.
  ZOZizavo.Stop(true);
}

void TfrmCrop::BuildLayout() {
  imgPreview = new QLabel(this);
  imgPreview->setGeometry(kSourceLeft, kPreviewTop, kPreviewWidth, kPreviewHeight);
  imgOutput = new QLabel(this);
  imgOutput->setGeometry(kOutputLeft, kPreviewTop, kPreviewWidth, kPreviewHeight);
  RectTracker = new TRectTracker(this);
  RectTracker->hide();
  RectTracker->raise();

  const int sliderTop = kPreviewTop + kPreviewHeight + 8;
  trcPreview = new TPreviewSlider(kPositionHalfPicture, this);
  trcPreview->setGeometry(kMargin, sliderTop, kContentWidth, 16);

  const int rowTop = sliderTop + 22;
  lblTime = new QLabel(this);
  lblTime->setGeometry(kMargin, rowTop, 90, 28);
  lblPTS = new QLabel(this);
  lblPTS->setGeometry(kMargin + 96, rowTop, 90, 28);

  auto transport = [this](QStyle::StandardPixmap icon, const QString& caption, int x, int width) {
    auto* button = new QPushButton(style()->standardIcon(icon), caption, this);
    button->setGeometry(x, rowTop, width, 28);
    button->setAutoDefault(false);
    return button;
  };
  const int transportLeft = kMargin + (kContentWidth - 3 * 84 - 2 * 6) / 2;
  imgbtnPlay = transport(QStyle::SP_MediaPlay, "Play", transportLeft, 84);
  imgbtnpause = transport(QStyle::SP_MediaPause, "Pause", transportLeft + 90, 84);
  imgbtnStop = transport(QStyle::SP_MediaStop, "Stop", transportLeft + 180, 84);
  imgbtnMute = transport(QStyle::SP_MediaVolume, QString(), kMargin + kContentWidth - 170, 36);
  // Mute toggles on the press itself, not on a click.
  imgbtnMute->installEventFilter(this);
  trcVolume = new TPreviewSlider(kVolumeHalfPicture, this);
  trcVolume->setGeometry(kMargin + kContentWidth - 128, rowTop + 6, 128, 16);
  trcVolume->setRange(0, preview::kMaxVolume);

  PageControl = new QTabWidget(this);
  PageControl->setGeometry(kMargin, rowTop + 40, 560, kHeight - rowTop - 52);
  tabCrop = BuildCropPage();
  tabEffect = BuildEffectPage();
  PageControl->addTab(tabCrop, "Crop");
  PageControl->addTab(tabEffect, "Effect");
  PageControl->setCurrentWidget(tabCrop);
  Orientation = new TOrientationControls(this);
  Orientation->move(kMargin + 580, rowTop + 48);
  connect(Orientation, &TOrientationControls::changed, this, &TfrmCrop::OrientationChanged);

  const TEditorCommands commands = MakeEditorCommands(this, kMargin + kContentWidth, kHeight - 44);
  btnDefault = commands.Default;
  btnOk = commands.Ok;
  btnCancel = commands.Cancel;

  connect(RectTracker, &TRectTracker::trackerPressed, this, &TfrmCrop::RectTrackerMouseDown);
  connect(RectTracker, &TRectTracker::trackerMoved, this, &TfrmCrop::RectTrackerMouseMove);
  connect(RectTracker, &TRectTracker::trackerReleased, this, &TfrmCrop::RectTrackerMouseUp);
  connect(imgbtnPlay, &QPushButton::clicked, this, &TfrmCrop::imgbtnPlayClick);
  connect(imgbtnpause, &QPushButton::clicked, this, &TfrmCrop::imgbtnpauseClick);
  connect(imgbtnStop, &QPushButton::clicked, this, &TfrmCrop::imgbtnStopClick);
  connect(trcPreview, &TPreviewSlider::leftPressed, this, &TfrmCrop::trcPreviewMouseDown);
  connect(trcPreview, &TPreviewSlider::leftReleased, this, &TfrmCrop::trcPreviewMouseUp);
  connect(trcVolume, &QSlider::valueChanged, this, &TfrmCrop::trcVolumeChange);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmCrop::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmCrop::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmCrop::btnCancelClick);
}

QWidget* TfrmCrop::BuildCropPage() {
  auto* page = new QWidget;
  // The margins in source pixels, typed or stepped (by 2: they stay even).
  auto margin = [page](const QString& caption, int x, int y) {
    auto* label = new QLabel(caption, page);
    label->setGeometry(x, y, 54, 24);
    auto* box = new QSpinBox(page);
    box->setGeometry(x + 56, y, 76, 24);
    box->setRange(0, 0);
    box->setSingleStep(2);
    box->setSuffix(" px");
    // A typed value counts when it is complete (Enter or leaving the box), not at each digit.
    box->setKeyboardTracking(false);
    return box;
  };
  spedUp = margin("Top:", 10, 8);
  spedDown = margin("Bottom:", 150, 8);
  spedLeft = margin("Left:", 10, 40);
  spedRight = margin("Right:", 150, 40);
  btnCropReset = new QPushButton("Reset", page);
  btnCropReset->setGeometry(300, 6, 84, 28);
  btnCropReset->setAutoDefault(false);
  btnDetect = new QPushButton("Detect black bars", page);
  btnDetect->setGeometry(300, 38, 150, 28);
  btnDetect->setAutoDefault(false);
  auto* aspectLabel = new QLabel("Aspect:", page);
  aspectLabel->setGeometry(10, 72, 54, 24);
  cmbAspect = new QComboBox(page);
  for (const char* name : crop::kAspectLockNames) cmbAspect->addItem(name);
  cmbAspect->setGeometry(66, 72, 90, 24);
  cmbAspect->setToolTip("Keeps the crop's shape: changing one edge moves the other pair about the middle.");
  lblDetect = new QLabel(page);
  lblDetect->setGeometry(170, 72, 370, 24);
  // The row below (y 104) is left for the orientation controls.
  cmbZoom = new QComboBox(page);
  cmbZoom->addItems({"Full screen", "Letterbox"});
  cmbZoom->setGeometry(400, 6, 120, 24);
  cmbZoom->hide();
  connect(spedUp, &QSpinBox::valueChanged, this, &TfrmCrop::spedUpChange);
  connect(spedLeft, &QSpinBox::valueChanged, this, &TfrmCrop::spedLeftChange);
  connect(spedRight, &QSpinBox::valueChanged, this, &TfrmCrop::spedRightChange);
  connect(spedDown, &QSpinBox::valueChanged, this, &TfrmCrop::spedDownChange);
  connect(btnCropReset, &QPushButton::clicked, this, &TfrmCrop::btnCropResetClick);
  connect(btnDetect, &QPushButton::clicked, this, &TfrmCrop::btnDetectClick);
  connect(cmbAspect, &QComboBox::currentIndexChanged, this, &TfrmCrop::cmbAspectChange);
  return page;
}

QWidget* TfrmCrop::BuildEffectPage() {
  auto* page = new QWidget;
  // One effect: caption, slider and box in per cent mirroring each other, neutral in the
  // slider's middle (a tick marks it) and named beside the box.
  auto effect = [this, page](const QString& caption, TEffectKind kind, int row, QSlider*& slider, QSpinBox*& box,
                             QLabel*& neutral) {
    const TEffectScale scale = EffectScale(kind);
    const int y = 8 + row * 30;
    auto* label = new QLabel(caption, page);
    label->setGeometry(10, y, 76, 24);
    slider = new QSlider(Qt::Horizontal, page);
    slider->setGeometry(88, y, 226, 26);
    slider->setRange(scale.ShownMin, scale.ShownMax);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(scale.ShownNeutral - scale.ShownMin);
    slider->setPageStep(10);
    box = new QSpinBox(page);
    box->setGeometry(322, y, 76, 24);
    box->setRange(scale.ShownMin, scale.ShownMax);
    box->setSuffix(" %");
    neutral = new QLabel(QString("%1 % = unchanged").arg(scale.ShownNeutral), page);
    neutral->setGeometry(406, y, 146, 24);
    QObject::connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
    QObject::connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    QObject::connect(slider, &QSlider::valueChanged, this, [this, kind](int v) { EffectSliderChanged(kind, v); });
  };
  effect("Contrast:", TEffectKind::Contrast, 0, trcContrast, spedtContrast, lblContrastNeutral);
  effect("Brightness:", TEffectKind::Brightness, 1, trcBrightness, spedtBrightness, lblBrightnessNeutral);
  effect("Saturation:", TEffectKind::Saturation, 2, trcSaturation, spedtSaturation, lblSaturationNeutral);
  effect("Exposure:", TEffectKind::Exposure, 3, trcExposure, spedtExposure, lblExposureNeutral);
  SetEffects(kFreshBrightness, kFreshContrast, kFreshSaturation, kFreshExposure);
  chkProcessText = new QCheckBox("Process  Added Text", page);
  chkProcessText->setGeometry(10, 130, 180, 24);
  chkProcessText->hide();
  chkProcessImage = new QCheckBox("Process  Added Image", page);
  chkProcessImage->setGeometry(200, 130, 180, 24);
  chkProcessImage->hide();
  trcAutoAdjust = new QSlider(Qt::Horizontal, page);
  trcAutoAdjust->setRange(0, 10);
  trcAutoAdjust->hide();
  btnEffectReset = new QPushButton("Reset", page);
  btnEffectReset->setGeometry(10, 128, 84, 28);
  btnEffectReset->setAutoDefault(false);
  connect(btnEffectReset, &QPushButton::clicked, this, &TfrmCrop::btnEffectResetClick);
  return page;
}

int TfrmCrop::ShowFor(const TEditorTarget& target) {
  target_ = target;
  return exec();
}

void TfrmCrop::ShowWithoutWaiting(const TEditorTarget& target) {
  target_ = target;
  show();
}

void TfrmCrop::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window manager restoring the window is no new showing.
  if (!event->spontaneous()) FormShow();
}

bool TfrmCrop::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imgbtnMute && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && imgbtnMute->isEnabled()) {
    imgbtnMuteMouseDown();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmCrop::FillPreviews() {
  previewCanvas_ = FittedPicture(QImage());
  outputCanvas_ = previewCanvas_;
  imgPreview->setPixmap(QPixmap::fromImage(previewCanvas_));
  imgOutput->setPixmap(QPixmap::fromImage(outputCanvas_));
}

void TfrmCrop::FormShow() {
  transport_->Reset(true);
  StopDetection();
  lblDetect->clear();
  fileOpened_ = false;
  hasVideo_ = false;
  durationUs_ = 0;
  {
    std::lock_guard lock(frameLock_);
    frameArrived_ = false;
  }
  source_.SetSize(0, 0);
  sourceSerial_ = 0;
  takePausedFrame_ = false;
  Timer1->start();

  const TlvFilesRecord* record = target_.Record;
  if (record == nullptr) {
    imgbtnPlay->setEnabled(false);
    SetVideoControlsEnabled(false);
    return;
  }
  cmbZoom->setCurrentIndex(crop::ZoomRow(record->Zoom));
  Orientation->SetValue({NormalQuarterTurn(record->Rotate), record->Mirror});

  FillPreviews();
  const bool loaded = ZOZizavo.LibrariesLoaded() || ZOZizavo.LoadLibraries(DefaultLibraryFolder());
  if (!loaded || !transport_->Open()) {
    // The player logs why; the window stays idle and Ok writes nothing.
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(false);
    SetVideoControlsEnabled(false);
    return;
  }
  transport_->ShowPlaying();

  TMediaProbe* probe = ZOZizavo.MediaProbe();
  if (probe != nullptr && probe->Loaded() && probe->VideoStreamCount() > 0) {
    TVideoStreamInfo info;
    probe->GetVideoStreamInfo(-1, info);
    sourceWidth_ = std::max(info.Width, 0);
    sourceHeight_ = std::max(info.Height, 0);
    displayAspect_ = info.DisplayAspectRatio;
    // The previews show the picture turned as the job turns it.
    if (TurnSwapsSides(record->Rotate)) {
      std::swap(sourceWidth_, sourceHeight_);
      if (displayAspect_ > 0) displayAspect_ = 1.0 / displayAspect_;
    }
  } else {
    sourceWidth_ = sourceHeight_ = 0;
    displayAspect_ = 0;
  }
  SetMarginRanges();
  cmbAspect->blockSignals(true);
  cmbAspect->setCurrentIndex(static_cast<int>(crop::TAspectLock::Free));
  cmbAspect->blockSignals(false);
  hasVideo_ = sourceWidth_ > 0 && sourceHeight_ > 0;
  if (!hasVideo_) {
    SetVideoControlsEnabled(false);
    box_ = crop::TCropBox{};
    cropPx_ = {};
    SetMarginBoxes({});
    SetEffects(kFreshBrightness, kFreshContrast, kFreshSaturation, kFreshExposure);
  } else {
    // The picture's place in the source preview, from the stream's frame size: the first frame
    // may not be decoded yet.
    crop::TRect pic = crop::FitRect(sourceWidth_, sourceHeight_, kPreviewWidth, kPreviewHeight);
    pic.Left += imgPreview->x();
    pic.Top += imgPreview->y();
    box_ = crop::TCropBox{};
    box_.Pic = pic;
    // The record's crop in source pixels, made valid for this source.
    const crop::TMargins margins{record->CropTop, record->CropLeft, record->CropRight, record->CropBottom};
    ApplySourceMargins(crop::LimitMargins(margins, sourceWidth_, sourceHeight_, crop::TSide::Up));
    SetVideoControlsEnabled(true);
    SetEffects(record->Brightness, record->Contrast, record->Saturation, record->Exposure);
    chkProcessText->setChecked(record->ProcessText);
    chkProcessImage->setChecked(record->ProcessImage);
  }

  const int volume = preview::VolumeFromSettings(
      settings_.ReadInteger(kSettingsSection, preview::kVolumeKey, preview::kDefaultVolume));
  trcVolume->blockSignals(true);
  trcVolume->setValue(volume);
  trcVolume->blockSignals(false);
  ZOZizavo.SetAudioVolume(volume);
  muted_ = settings_.ReadInteger(kSettingsSection, preview::kMuteKey, 0) == 1;
  ShowMute();
}

void TfrmCrop::SetVideoControlsEnabled(bool enabled) {
  RectTracker->setVisible(enabled);
  RectTracker->setEnabled(enabled);
  for (QWidget* w : std::initializer_list<QWidget*>{spedUp, spedLeft, spedRight, spedDown, btnCropReset, btnDetect,
                                                    cmbAspect, trcContrast, trcBrightness,
                                                    trcSaturation, trcExposure, spedtContrast, spedtBrightness,
                                                    spedtSaturation, spedtExposure, chkProcessText, chkProcessImage,
                                                    Orientation})
    w->setEnabled(enabled);
}

void TfrmCrop::SetEffects(int brightness, int contrast, int saturation, int exposure) {
  // The record's values are kept as they are; the sliders show them in per cent and only a
  // slider that is moved replaces its value.
  storedEffects_ = {brightness, contrast, saturation, exposure};
  const auto show = [](QSlider* slider, QSpinBox* box, TEffectKind kind, int stored) {
    const int shown = EffectShown(kind, stored);
    const QSignalBlocker sliderBlock(slider), boxBlock(box);
    slider->setValue(shown);
    box->setValue(shown);
  };
  show(trcBrightness, spedtBrightness, TEffectKind::Brightness, brightness);
  show(trcContrast, spedtContrast, TEffectKind::Contrast, contrast);
  show(trcSaturation, spedtSaturation, TEffectKind::Saturation, saturation);
  show(trcExposure, spedtExposure, TEffectKind::Exposure, exposure);
  RedrawOutput();
}

void TfrmCrop::EffectSliderChanged(TEffectKind kind, int shown) {
  storedEffects_[static_cast<std::size_t>(kind)] = EffectStored(kind, shown);
  RedrawOutput();
}

void TfrmCrop::SetMarginBoxes(const crop::TMargins& margins) {
  const bool updating = trackerUpdating_;
  trackerUpdating_ = true;
  spedUp->setValue(margins.Up);
  spedLeft->setValue(margins.Left);
  spedRight->setValue(margins.Right);
  spedDown->setValue(margins.Down);
  trackerUpdating_ = updating;
}

crop::TMargins TfrmCrop::MarginBoxes() const {
  return {spedUp->value(), spedLeft->value(), spedRight->value(), spedDown->value()};
}

void TfrmCrop::PlaceTracker() { RectTracker->SetBounds(ToQRect(box_.Tracker)); }

void TfrmCrop::PlaceTrackerFromSource(bool keepDrag) {
  box_.Saved = crop::PreviewMargins(cropPx_, sourceWidth_, sourceHeight_, box_.Pic.Width, box_.Pic.Height);
  box_.Tracker = crop::TrackerFor(box_.Pic, box_.Saved);
  if (!keepDrag) crop::TrackerReleased(box_);
  PlaceTracker();
}

void TfrmCrop::ApplySourceMargins(const crop::TMargins& margins, bool placeTracker) {
  cropPx_ = margins;
  SetMarginBoxes(margins);
  if (placeTracker) PlaceTrackerFromSource(false);
  RedrawOutput();
}

crop::TAspectLock TfrmCrop::AspectLock() const {
  return static_cast<crop::TAspectLock>(std::max(cmbAspect->currentIndex(), 0));
}

double TfrmCrop::LockedShape() const {
  return crop::LockShape(AspectLock(), sourceWidth_, sourceHeight_, displayAspect_);
}

bool TfrmCrop::OpenCurrentFile() {
  if (target_.Record == nullptr) return false;
  {
    std::lock_guard lock(frameLock_);
    frameArrived_ = false;
  }
  if (!ZOZizavo.Open(target_.Record->SourceFile, 0, false)) return false;
  fileOpened_ = true;
  return true;
}

void TfrmCrop::ShowMute() {
  imgbtnMute->setIcon(style()->standardIcon(muted_ ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
  imgbtnMute->setProperty("tag", muted_ ? 1 : 0);
}

void TfrmCrop::ZOZizavoFileOpen(int64_t duration, int& screenWidth, int& screenHeight) {
  screenWidth = kHiddenPanelSide;
  screenHeight = kHiddenPanelSide;
  durationUs_ = std::max<int64_t>(duration, 0);
  lblPTS->setText(ClockText(trim::SecondsOfDuration(durationUs_)));
  trcPreview->setRange(0, trcPreview->width());
  ZOZizavo.SetAudioVolume(trcVolume->value());
  const int mute = settings_.ReadInteger(kSettingsSection, preview::kMuteKey, -1);
  if (mute == 1) ZOZizavo.SetMute(true);
  if (mute == 0) ZOZizavo.SetMute(false);
  transport_->ClearDragging();
  trcPreview->setValue(0);
}

void TfrmCrop::ZOZizavoHook(TBitmap* bitmap) {
  // The player's video thread: the bitmap is only valid during this call.
  if (bitmap == nullptr || transport_->Stopped()) return;
  // Paused, only the picture a seek brings is taken: the one the player shows.
  if (transport_->Paused() && !takePausedFrame_.exchange(false)) return;
  std::lock_guard lock(frameLock_);
  CopyBitmap(*bitmap, lastFrame_);
  frameArrived_ = !lastFrame_.Empty();
  ++frameSerial_;
}

bool TfrmCrop::HasFrame() {
  std::lock_guard lock(frameLock_);
  return frameArrived_;
}

void TfrmCrop::Timer1Timer() {
  {
    // Only the copy is made under the lock: the effects and the drawing work on copies.
    std::lock_guard lock(frameLock_);
    if (!frameArrived_ || frameSerial_ == sourceSerial_) return;
    orientation::TurnPicture(lastFrame_, Orientation->Value(), source_);
    sourceSerial_ = frameSerial_;
  }
  previewCanvas_ = FittedPicture(BitmapImage(std::as_const(source_)));
  imgPreview->setPixmap(QPixmap::fromImage(previewCanvas_));
  RedrawOutput();
}

void TfrmCrop::RedrawOutput() {
  if (source_.Empty()) return;
  CopyBitmap(source_, work_);
  const auto [brightness, contrast, saturation, exposure] = storedEffects_;
  if (EffectsWanted(brightness, contrast, saturation, exposure))
    ApplyEffects(work_, brightness, contrast, saturation, exposure);
  // The crop, kept inside the frame (the hooked frame may differ from the stream's size).
  const int left = std::clamp(cropPx_.Left, 0, work_.Width() - 1);
  const int top = std::clamp(cropPx_.Up, 0, work_.Height() - 1);
  const int width = std::max(work_.Width() - left - cropPx_.Right, 1);
  const int height = std::max(work_.Height() - top - cropPx_.Down, 1);
  outputFrame_ = BitmapImage(std::as_const(work_)).copy(left, top, width, height);
  outputCanvas_ = FittedPicture(outputFrame_);
  imgOutput->setPixmap(QPixmap::fromImage(outputCanvas_));
}

void TfrmCrop::ZOZizavoPosition(int64_t pts) {
  if (!transport_->Active()) return;
  transport_->ShowTime(pts);
  if (transport_->DraggingPreview() || durationUs_ <= 0) return;
  trcPreview->setValue(static_cast<int>(static_cast<int64_t>(trcPreview->maximum()) * pts / durationUs_));
}

void TfrmCrop::ZOZizavoState(TPlayState state) { transport_->StateChanged(state); }

void TfrmCrop::RectTrackerMouseDown(bool moving) { crop::TrackerPressed(box_, moving); }

void TfrmCrop::RectTrackerMouseMove() {
  const QRect dragged = RectTracker->Bounds();
  trackerUpdating_ = true;
  const crop::TMargins preview =
      crop::TrackerDragged(box_, {dragged.x(), dragged.y(), dragged.width(), dragged.height()});
  crop::TMargins source = crop::SourceMargins(preview, sourceWidth_, sourceHeight_, box_.Pic.Width, box_.Pic.Height);
  // The edge that moved most drives the limits and the lock.
  const std::array<std::pair<int, crop::TSide>, 4> moved{{{std::abs(source.Up - cropPx_.Up), crop::TSide::Up},
                                                          {std::abs(source.Down - cropPx_.Down), crop::TSide::Down},
                                                          {std::abs(source.Left - cropPx_.Left), crop::TSide::Left},
                                                          {std::abs(source.Right - cropPx_.Right), crop::TSide::Right}}};
  const crop::TSide side = std::max_element(moved.begin(), moved.end(), [](const auto& a, const auto& b) {
                             return a.first < b.first;
                           })->second;
  source = crop::LimitMargins(source, sourceWidth_, sourceHeight_, side);
  const double shape = LockedShape();
  if (shape > 0 && !box_.Moving) source = crop::KeepShape(source, side, shape, sourceWidth_, sourceHeight_);
  // Free, the rectangle stays where the mouse put it; locked, it shows the shape kept.
  ApplySourceMargins(source, false);
  if (shape > 0 && !box_.Moving)
    PlaceTrackerFromSource(true);
  else
    PlaceTracker();
  trackerUpdating_ = false;
}

void TfrmCrop::RectTrackerMouseUp() {
  // The rectangle settles on the crop the boxes show.
  PlaceTrackerFromSource(false);
}

void TfrmCrop::MarginBoxChanged(crop::TSide side) {
  if (trackerUpdating_ || !hasVideo_) return;
  crop::TMargins margins = crop::LimitMargins(MarginBoxes(), sourceWidth_, sourceHeight_, side);
  const double shape = LockedShape();
  if (shape > 0) margins = crop::KeepShape(margins, side, shape, sourceWidth_, sourceHeight_);
  ApplySourceMargins(margins);
}

// A turn or mirror: the picture takes its new shape and the crop starts again, its margins
// belonged to the picture as it was turned before.
void TfrmCrop::OrientationChanged(orientation::TOrientation before) {
  if (!hasVideo_) return;
  if (TurnSwapsSides(before.Turn) != TurnSwapsSides(Orientation->Value().Turn)) {
    std::swap(sourceWidth_, sourceHeight_);
    if (displayAspect_ > 0) displayAspect_ = 1.0 / displayAspect_;
    SetMarginRanges();
  }
  {
    // The last picture is turned again at the next tick.
    std::lock_guard lock(frameLock_);
    sourceSerial_ = 0;
  }
  crop::TRect pic = crop::FitRect(sourceWidth_, sourceHeight_, kPreviewWidth, kPreviewHeight);
  pic.Left += imgPreview->x();
  pic.Top += imgPreview->y();
  box_.Pic = pic;
  btnCropResetClick();
}

void TfrmCrop::SetMarginRanges() {
  spedUp->setRange(0, crop::MaxMargin(sourceHeight_, 0));
  spedDown->setRange(0, crop::MaxMargin(sourceHeight_, 0));
  spedLeft->setRange(0, crop::MaxMargin(sourceWidth_, 0));
  spedRight->setRange(0, crop::MaxMargin(sourceWidth_, 0));
}

void TfrmCrop::spedUpChange() { MarginBoxChanged(crop::TSide::Up); }
void TfrmCrop::spedLeftChange() { MarginBoxChanged(crop::TSide::Left); }
void TfrmCrop::spedRightChange() { MarginBoxChanged(crop::TSide::Right); }
void TfrmCrop::spedDownChange() { MarginBoxChanged(crop::TSide::Down); }

void TfrmCrop::cmbAspectChange() {
  if (!hasVideo_) return;
  const double shape = LockedShape();
  if (shape > 0) ApplySourceMargins(crop::FitShape(cropPx_, shape, sourceWidth_, sourceHeight_));
}

void TfrmCrop::btnCropResetClick() {
  if (!hasVideo_) return;
  ApplySourceMargins({});
  // A lock still holds: the whole picture cut to its shape.
  cmbAspectChange();
}

void TfrmCrop::btnDetectClick() {
  if (!hasVideo_ || detecting_ || target_.Record == nullptr) return;
  StopDetection();
  detecting_ = true;
  detectCancel_ = false;
  btnDetect->setEnabled(false);
  lblDetect->setText("Looking for black bars...");
  const std::string file = target_.Record->SourceFile;
  const int run = ++detectRun_;
  // The pictures are decoded on a thread of its own; the answer comes back through the event loop.
  detectFinished_ = false;
  detectThread_ = std::thread([this, file, run] {
    TBlackBarDetector detector;
    TBlackBars bars;
    const bool ok = detector.DetectFile(file, bars, &detectCancel_);
    const QString error = QString::fromStdString(detector.LastError());
    detectFinished_ = true;
    if (detectCancel_.load()) return;
    QMetaObject::invokeMethod(
        this, [this, run, ok, bars, error] { if (run == detectRun_) DetectionDone(ok, bars, error); },
        Qt::QueuedConnection);
  });
}

void TfrmCrop::DetectionDone(bool ok, TBlackBars bars, QString error) {
  // The worker has posted its answer: it is ending without waiting for anything.
  if (detectThread_.joinable()) detectThread_.join();
  detecting_ = false;
  btnDetect->setEnabled(hasVideo_);
  if (!hasVideo_) return;
  if (!ok) {
    lblDetect->setText("Could not look for black bars: " + error);
    return;
  }
  if (!bars.Any()) {
    lblDetect->setText("No black bars found.");
    ApplySourceMargins({});
  } else {
    // The bands were found on the decoded picture; the crop belongs to the picture as turned.
    const orientation::TEdges edges =
        orientation::TurnEdges({bars.Top, bars.Bottom, bars.Left, bars.Right}, Orientation->Value());
    lblDetect->setText(QString("Black bars: top %1, bottom %2, left %3, right %4 px")
                           .arg(edges.Top)
                           .arg(edges.Bottom)
                           .arg(edges.Left)
                           .arg(edges.Right));
    ApplySourceMargins(crop::LimitMargins({edges.Top, edges.Left, edges.Right, edges.Bottom}, sourceWidth_,
                                          sourceHeight_, crop::TSide::Up));
  }
  // A lock cuts the detected picture to its shape.
  cmbAspectChange();
}

void TfrmCrop::StopDetection() {
  // An answer already on its way is left unread.
  ++detectRun_;
  detectCancel_ = true;
  if (detectThread_.joinable()) {
    // The worker may be handing a log line to this thread: the queue is served until it ends.
    WaitServingMainThread([this] { return detectFinished_.load(); });
    detectThread_.join();
  }
  detecting_ = false;
  if (btnDetect != nullptr) btnDetect->setEnabled(hasVideo_);
}

void TfrmCrop::btnDefaultClick() { btnCropResetClick(); }

void TfrmCrop::btnEffectResetClick() {
  SetEffects(kNeutralBrightness, kNeutralContrast, kNeutralSaturation, kNeutralExposure);
  chkProcessText->setChecked(false);
  chkProcessImage->setChecked(false);
}

void TfrmCrop::imgbtnPlayClick() { transport_->PlayClicked(); }

void TfrmCrop::imgbtnpauseClick() { transport_->PauseClicked(); }

void TfrmCrop::imgbtnStopClick() { transport_->StopClicked(); }

void TfrmCrop::trcPreviewMouseDown() { transport_->SliderPressed(); }

void TfrmCrop::trcPreviewMouseUp() {
  if (!transport_->DraggingPreview()) return;
  // Paused, the picture at the new place is taken when it comes.
  if (transport_->Paused()) takePausedFrame_ = true;
  transport_->SeekToSlider(durationUs_);
}

void TfrmCrop::trcVolumeChange() {
  ZOZizavo.SetAudioVolume(trcVolume->value());
  settings_.WriteInteger(kSettingsSection, preview::kVolumeKey, trcVolume->value());
}

void TfrmCrop::imgbtnMuteMouseDown() {
  muted_ = !muted_;
  ZOZizavo.SetMute(muted_);
  ShowMute();
  settings_.WriteInteger(kSettingsSection, preview::kMuteKey, muted_ ? 1 : 0);
}

void TfrmCrop::btnOkClick() {
  TlvFilesRecord* record = target_.Record;
  if (record == nullptr || !fileOpened_) {
    // No file was opened: nothing was shown to change, and the record keeps what it had.
    accept();
    return;
  }
  // The boxes show the crop in source pixels: the record keeps them as entered and as cut.
  record->EditUp = cropPx_.Up;
  record->EditLeft = cropPx_.Left;
  record->EditDown = cropPx_.Down;
  record->EditRight = cropPx_.Right;
  record->CropTop = cropPx_.Up;
  record->CropBottom = cropPx_.Down;
  record->CropLeft = cropPx_.Left;
  record->CropRight = cropPx_.Right;
  record->Zoom = crop::ZoomAfterOk(cmbZoom->currentIndex(), record->Zoom);
  record->Brightness = storedEffects_[0];
  record->Contrast = storedEffects_[1];
  record->Saturation = storedEffects_[2];
  record->Exposure = storedEffects_[3];
  record->ProcessText = chkProcessText->isChecked();
  record->ProcessImage = chkProcessImage->isChecked();
  record->Rotate = Orientation->Value().Turn;
  record->Mirror = Orientation->Value().Mirror;
  if (target_.RecordChanged) target_.RecordChanged();
  accept();
}

void TfrmCrop::btnCancelClick() { reject(); }

void TfrmCrop::btnCloseClick() { reject(); }

void TfrmCrop::done(int result) {
  Timer1->stop();
  StopDetection();
  // After this no hook runs.
  transport_->Close();
  {
    std::lock_guard lock(frameLock_);
    lastFrame_.SetSize(0, 0);
    frameArrived_ = false;
  }
  work_.SetSize(0, 0);
  source_.SetSize(0, 0);
  outputFrame_ = QImage();
  QDialog::done(result);
}

}  // namespace tarvex

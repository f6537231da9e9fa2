/*
 * Edits the watermarks of one job record: text and picture marks placed over a preview of the
 * source video. FormShow resets the controls and opens the file. The player's file-open callback
 * sets the slider ranges, rebuilds one row per record mark and turns on the frame hook. Frames are
 * copied on the hook's side and handed to the main thread through TakeFrame, which paints them and
 * shows each mark only inside its time range. rows_ and the list's items run parallel by index,
 * and each row's layer sits in ImgView. The filling_ guard keeps handlers from acting while code
 * fills the controls. Ok writes the rows back through WriteRecord, and done stops the player and
 * drops the rows.
 */
#include "WatermarkEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontComboBox>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "GlobalObject.h"
#include "MediaLoader.h"
#include "PlayerTransport.h"
#include "PreviewRules.h"
#include "PreviewSlider.h"
#include "TimeRangeSlider.h"
#include "TrimRules.h"
#include "WatermarkRules.h"
#include "WatermarkText.h"
#include "WatermarkView.h"

namespace tarvex {

namespace {

constexpr int kWidth = 1010;
constexpr int kHeight = 630;
constexpr int kLeft = 8;
constexpr int kRight = 612;  // left edge of the property column
constexpr int kRightWidth = 390;

// Goes through trim::RoundHalfEven so every pixel and second value in this window is rounded the
// same way.
int Rounded(double v) {
  return static_cast<int>(trim::RoundHalfEven(v));
}

// A 16x12 swatch with a one-pixel black outline around its edge.
QIcon ColorSwatch(uint32_t rgb) {
  QPixmap swatch(16, 12);
  swatch.fill(WatermarkColor(rgb));
  QPainter painter(&swatch);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, 15, 11);
  return QIcon(swatch);
}

// Each row's data is its RGB value, which is what findData and ColorBoxColor match and return.
void FillColorBox(QComboBox* box) {
  for (const wm::TNamedColor& color : wm::NamedColors())
    box->addItem(ColorSwatch(color.Rgb), QString::fromStdString(color.Name), QVariant::fromValue(color.Rgb));
}

// Shows a colour in the box: its named row, or a row of its own for a colour without a name.
void SetColorBoxColor(QComboBox* box, uint32_t rgb) {
  // Only the low 24 bits are compared and stored, so a value that differs only in its top byte
  // finds the same named row. A colour with no name gets an added row captioned with its hex
  // digits, for example 0x1A2B3C becomes "$1A2B3C". That row stays in the box for later showings.
  int row = box->findData(QVariant::fromValue(rgb & 0xFFFFFF));
  if (row < 0) {
    box->addItem(ColorSwatch(rgb), QString("$%1").arg(rgb & 0xFFFFFF, 6, 16, QChar('0')).toUpper(),
                 QVariant::fromValue(rgb & 0xFFFFFF));
    row = box->count() - 1;
  }
  box->setCurrentIndex(row);
}

// Set while controls are filled from a row, restored when the scope ends.
class TFillingGuard {
 public:
  // std::exchange saves the flag's old value while setting it; the destructor puts that value
  // back, so a nested guard leaves an outer guard's true in place.
  explicit TFillingGuard(bool& flag) : flag_(flag), old_(std::exchange(flag, true)) {}
  ~TFillingGuard() { flag_ = old_; }
  TFillingGuard(const TFillingGuard&) = delete;
  TFillingGuard& operator=(const TFillingGuard&) = delete;

 private:
  bool& flag_;
  bool old_;
};

QRectF RectOf(const wm::TBox& box) {
  return QRectF(QPointF(box.Left, box.Top), QPointF(box.Right, box.Bottom));
}

}  // namespace

TfrmWaterMark::TfrmWaterMark(TIniStore settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle("Water Mark");
  setModal(true);
  setFixedSize(kWidth, kHeight);
  // After the preview slider is released, draggingPreview_ stays true for kSeekSettleMs. Until
  // then ShowFrame does not move the slider, so frames from before the seek cannot pull the thumb
  // back.
  seekSettle_ = new QTimer(this);
  seekSettle_->setSingleShot(true);
  seekSettle_->setInterval(kSeekSettleMs);
  connect(seekSettle_, &QTimer::timeout, this, [this] { draggingPreview_ = false; });
  BuildLayout();

  // btnAddImageClick asks this function for a path. An empty result means nothing is added.
  ChooseImageFile = [this] {
    return QFileDialog::getOpenFileName(this, "Add Image", QString(), ImageFileFilter());
  };
  // The view paints the hooked frames: the player's own pictures go nowhere.
  ZOZizavo.SetPictureSink([](const TBitmap&, const TDisplayRect&) {});
  // The player gives the file's duration and frame size; the screen size it asks for is set to the
  // panel size.
  ZOZizavo.OnFileOpen = [this](void*, int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                               int& screenHeight) {
    ZOZizavoFileOpen(duration, frameWidth, frameHeight, screenWidth, screenHeight);
  };
  ZOZizavo.OnHook = [this](void*, TBitmap* bitmap, int64_t pts) { ZOZizavoHook(bitmap, pts); };
  ZOZizavo.OnState = [this](void*, TPlayState state) { ZOZizavoState(state); };
  // FormShow tries loading once more and shows no file if that also fails.
  if (!ZOZizavo.LibrariesLoaded()) ZOZizavo.LoadLibraries(DefaultLibraryFolder());
}

TfrmWaterMark::~TfrmWaterMark() {
  // No hook may run into a window that is going; then the layers leave the view before it goes.
  ZOZizavo.SetHook(false);
  // Stopping comes after the hook is off, so no new frame is handed off while the window is torn
  // down.
  ZOZizavo.Stop(true);
  ClearRows();
}

// Builds one pattern per format QImageReader can decode, for example "*.png *.jpg". Lower-casing
// can make two formats give the same pattern, hence removeDuplicates.
QString TfrmWaterMark::ImageFileFilter() {
  QStringList patterns;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    patterns << "*." + QString::fromLatin1(format).toLower();
  patterns.removeDuplicates();
  return QString("Picture files (%1);;Bitmap files (*.bmp)").arg(patterns.join(' '));
}

void TfrmWaterMark::BuildLayout() {
  ImgView = new TWmView(this);
  ImgView->setGeometry(kLeft, 8, kPanelWidth, kPanelHeight);

  trcPreview = new TPreviewSlider(TPreviewSlider::kThumbWidth / 2, this);
  trcPreview->setGeometry(kLeft, 440, kPanelWidth, 16);
  // autoDefault is off, so Return in an edit box does not press one of these buttons.
  auto transport = [this](QStyle::StandardPixmap icon, const QString& caption, int x) {
    auto* button = new QPushButton(style()->standardIcon(icon), caption, this);
    button->setGeometry(x, 462, 84, 26);
    button->setAutoDefault(false);
    return button;
  };
  imgbtnPlay = transport(QStyle::SP_MediaPlay, "Play", kLeft);
  imgbtnpause = transport(QStyle::SP_MediaPause, "Pause", kLeft + 90);
  lblTime = new QLabel(this);
  lblTime->setGeometry(kLeft + 190, 462, 90, 26);
  lblPTS = new QLabel(this);
  lblPTS->setGeometry(kLeft + kPanelWidth - 90, 462, 90, 26);
  lblPTS->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* rangeCaption =
      new QLabel("Set the period of time when a watermark will be \nshow in the video", this);
  rangeCaption->setGeometry(kLeft, 494, kPanelWidth, 34);
  trcRange = new TTimeRangeSlider(this);
  trcRange->setGeometry(kLeft, 530, kPanelWidth, 22);
  // The boxes are read-only: the times change only through trcRange and the arrow buttons, whose
  // handlers write the boxes.
  auto timeBox = [this](const QString& caption, int x) {
    auto* label = new QLabel(caption, this);
    label->setGeometry(x, 558, 70, 24);
    auto* box = new QLineEdit(this);
    box->setReadOnly(true);
    box->setGeometry(x + 70, 558, 80, 24);
    return box;
  };
  auto arrow = [this](Qt::ArrowType type, int x) {
    auto* button = new QPushButton(this);
    button->setIcon(style()->standardIcon(type == Qt::UpArrow ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown));
    button->setGeometry(x, 558, 24, 24);
    button->setAutoDefault(false);
    return button;
  };
  edtStart = timeBox("Start time:", kLeft);
  btnStartDown = arrow(Qt::DownArrow, kLeft + 154);
  btnStartUp = arrow(Qt::UpArrow, kLeft + 180);
  edtEnd = timeBox("End Time:", kLeft + 300);
  btnEndDown = arrow(Qt::DownArrow, kLeft + 454);
  btnEndUp = arrow(Qt::UpArrow, kLeft + 480);

  auto command = [this](const QString& caption, int x, int y, int width = 84) {
    auto* button = new QPushButton(caption, this);
    button->setGeometry(x, y, width, 28);
    button->setAutoDefault(false);
    return button;
  };
  btnHelp = command("&Help", kLeft, 594);
  btnOk = command("Ok", kWidth - 8 - 2 * 84 - 8, 594);
  btnCancel = command("Cancel", kWidth - 8 - 84, 594);

  BuildProperties();

  connect(ImgView, &TWmView::layerPressed, this, &TfrmWaterMark::ImgViewLayerPressed);
  connect(ImgView, &TWmView::layerChanged, this, &TfrmWaterMark::ImgViewLayerChanged);
  connect(imgbtnPlay, &QPushButton::clicked, this, &TfrmWaterMark::imgbtnPlayClick);
  connect(imgbtnpause, &QPushButton::clicked, this, &TfrmWaterMark::imgbtnpauseClick);
  connect(trcPreview, &TPreviewSlider::leftPressed, this, &TfrmWaterMark::trcPreviewMouseDown);
  // Release does not end the drag at once; the settle timer clears draggingPreview_ later.
  connect(trcPreview, &TPreviewSlider::leftReleased, seekSettle_, [this] { seekSettle_->start(); });
  connect(trcPreview, &QSlider::valueChanged, this, &TfrmWaterMark::trcPreviewChange);
  connect(trcRange, &TTimeRangeSlider::rangeChanged, this, &TfrmWaterMark::trcRangeChange);
  connect(btnStartUp, &QPushButton::clicked, this, &TfrmWaterMark::btnStartUp1Click);
  connect(btnStartDown, &QPushButton::clicked, this, &TfrmWaterMark::btnStartUpStartDownClick);
  connect(btnEndUp, &QPushButton::clicked, this, &TfrmWaterMark::btnStartUpEndUpClick);
  connect(btnEndDown, &QPushButton::clicked, this, &TfrmWaterMark::btnStartUpEndDownClick);
  connect(btnHelp, &QPushButton::clicked, this, &TfrmWaterMark::btnHelpClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmWaterMark::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmWaterMark::btnCancelClick);
}

void TfrmWaterMark::BuildProperties() {
  auto command = [this](const QString& caption, int x) {
    auto* button = new QPushButton(caption, this);
    button->setGeometry(x, 8, 74, 28);
    button->setAutoDefault(false);
    return button;
  };
  btnAddText = command("Add Text", kRight);
  btnAddImage = command("Add Image", kRight + 79);
  btnDelete = command("Delete", kRight + 158);
  btnUp = command("Up", kRight + 237);
  btnDown = command("Down", kRight + 316);

  lsbox = new QListWidget(this);
  lsbox->setGeometry(kRight, 42, kRightWidth, 150);
  lsbox->setIconSize(QSize(16, 16));
  // A child of the list's viewport, so its geometry is in the list's own coordinates and it can
  // sit over a row.
  edt1 = new QLineEdit(lsbox->viewport());
  QFont editFont = edt1->font();
  editFont.setPointSize(11);
  edt1->setFont(editFont);
  edt1->hide();

  // Typing a number and finishing the edit sets the slider, which then runs the slider's own
  // change handler. Text that is not a number becomes 0 through toInt, and setValue clamps it to
  // the slider's range.
  auto slider = [this](const QString& caption, int y, QLineEdit*& edit) {
    auto* label = new QLabel(caption, this);
    label->setGeometry(kRight, y, 200, 20);
    auto* control = new QSlider(Qt::Horizontal, this);
    control->setGeometry(kRight, y + 20, kRightWidth - 70, 22);
    edit = new QLineEdit(this);
    edit->setGeometry(kRight + kRightWidth - 62, y + 20, 62, 22);
    connect(edit, &QLineEdit::editingFinished, control,
            [control, edit] { control->setValue(edit->text().toInt()); });
    return control;
  };
  trcTextHoriz = slider("Horizontal Position:", 198, edtTextHoriz);
  trcTextVert = slider("Vertical Position:", 244, edtTextVert);
  trcTextTran = slider("Transparency:", 290, edtTextTran);
  // Matches the 0 to 255 scale of the layers' SetOpacity255.
  trcTextTran->setRange(0, 255);

  auto label = [this](const QString& caption, int x, int y, int width) {
    auto* text = new QLabel(caption, this);
    text->setGeometry(x, y, width, 24);
  };
  label("Font:", kRight, 340, 80);
  suiFontCmb = new QFontComboBox(this);
  suiFontCmb->setGeometry(kRight + 80, 340, kRightWidth - 80, 24);
  label("Font Size:", kRight, 370, 80);
  suiFontSizeCmb = new QComboBox(this);
  suiFontSizeCmb->setEditable(true);
  suiFontSizeCmb->setGeometry(kRight + 80, 370, 70, 24);
  for (int size = wm::kMinFontSize; size <= wm::kMaxFontSize; ++size)
    suiFontSizeCmb->addItem(QString::number(size));
  label("Color:", kRight + 170, 370, 50);
  suiColorBoxcmb = new QComboBox(this);
  suiColorBoxcmb->setGeometry(kRight + 220, 370, kRightWidth - 220, 24);
  FillColorBox(suiColorBoxcmb);
  label("Font Style:", kRight, 400, 80);
  auto check = [this](const QString& caption, int x) {
    auto* box = new QCheckBox(caption, this);
    box->setGeometry(kRight + x, 400, 80, 24);
    connect(box, &QCheckBox::toggled, this, &TfrmWaterMark::suiChkStyleClick);
    return box;
  };
  suiChkBold = check("Bold", 80);
  suiChkItalic = check("Italic", 150);
  suiChkUnderline = check("Underline", 220);
  suiChkStrikeOut = check("Strikeout", 310);

  auto* background = new QGroupBox("Font background color", this);
  background->setGeometry(kRight, 432, kRightWidth, 60);
  rb1 = new QRadioButton("Background color", background);
  rb1->setGeometry(10, 26, 130, 24);
  suiColorBoxbackground = new QComboBox(background);
  suiColorBoxbackground->setGeometry(140, 26, 140, 24);
  FillColorBox(suiColorBoxbackground);
  rb2 = new QRadioButton("Transparent", background);
  rb2->setGeometry(290, 26, 95, 24);

  connect(btnAddText, &QPushButton::clicked, this, &TfrmWaterMark::btnAddTextClick);
  connect(btnAddImage, &QPushButton::clicked, this, &TfrmWaterMark::btnAddImageClick);
  connect(btnDelete, &QPushButton::clicked, this, &TfrmWaterMark::btnDeleteClick);
  connect(btnUp, &QPushButton::clicked, this, &TfrmWaterMark::btnUpClick);
  connect(btnDown, &QPushButton::clicked, this, &TfrmWaterMark::btnDownClick);
  // Selection changes made by code run inside a filling guard and are ignored here; SelectRow then
  // calls lsboxClick itself, once.
  connect(lsbox, &QListWidget::currentRowChanged, this, [this] {
    if (!filling_) lsboxClick();
  });
  connect(lsbox, &QListWidget::itemDoubleClicked, this, &TfrmWaterMark::lsboxDblClick);
  connect(edt1, &QLineEdit::textEdited, this, &TfrmWaterMark::edt1Change);
  connect(edt1, &QLineEdit::editingFinished, this, &TfrmWaterMark::edt1Exit);
  connect(trcTextHoriz, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextHorizChange);
  connect(trcTextVert, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextVertChange);
  connect(trcTextTran, &QSlider::valueChanged, this, &TfrmWaterMark::trcTextTranChange);
  connect(rb1, &QRadioButton::clicked, this, &TfrmWaterMark::rb1Click);
  connect(rb2, &QRadioButton::clicked, this, &TfrmWaterMark::rb2Click);
  connect(suiColorBoxbackground, &QComboBox::currentIndexChanged, this,
          &TfrmWaterMark::suiColorBoxbackgroundChange);
  connect(suiColorBoxcmb, &QComboBox::currentIndexChanged, this, &TfrmWaterMark::suiColorBoxcmbChange);
  connect(suiFontCmb, &QFontComboBox::currentFontChanged, this, &TfrmWaterMark::suiFontCmbChange);
  connect(suiFontSizeCmb, &QComboBox::currentTextChanged, this, &TfrmWaterMark::suiFontSizeCmbChange);
}

// target_ is set before showing because FormShow, run from showEvent, reads it.
int TfrmWaterMark::ShowFor(const TEditorTarget& target) {
  target_ = target;
  return exec();
}

void TfrmWaterMark::ShowWithoutWaiting(const TEditorTarget& target) {
  target_ = target;
  // open() returns at once; the same FormShow runs when the window appears.
  open();
}

void TfrmWaterMark::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window manager restoring the window is no new showing.
  if (!event->spontaneous()) FormShow();
}

// Every showing starts from an empty list and default controls, whatever the last showing left.
// The positions get a 0 to 100 range until the file's frame size is known.
void TfrmWaterMark::FormShow() {
  ClearRows();
  fileOpened_ = false;
  atEnd_ = false;
  durationUs_ = 0;
  draggingPreview_ = false;
  lblTime->clear();
  lblPTS->clear();
  {
    const TFillingGuard filling(filling_);
    trcTextHoriz->setRange(0, 100);
    trcTextVert->setRange(0, 100);
    suiFontCmb->setCurrentIndex(0);
    suiFontSizeCmb->setCurrentIndex(wm::kDefaultFontSizeRow);
    suiColorBoxcmb->setCurrentIndex(wm::kDefaultTextColorRow);
    suiColorBoxbackground->setCurrentIndex(wm::kDefaultBackColorRow);
    trcTextTran->setValue(wm::kDefaultOpacity);
    edtTextTran->setText(QString::number(wm::kDefaultOpacity));
    for (QCheckBox* box : {suiChkBold, suiChkItalic, suiChkUnderline, suiChkStrikeOut})
      box->setChecked(false);
    rb1->setChecked(true);
  }
  // All property controls stay off until a file opens and rows exist.
  FormControlsEnabled(false);
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(false);
  trcPreview->setEnabled(false);

  const TlvFilesRecord* record = target_.Record;
  if (record == nullptr) return;
  // The crop is passed to the view before the file opens, so it applies from the first frame.
  ImgView->SetCrop(record->CropTop, record->CropLeft, record->CropBottom, record->CropRight);
  if (!ZOZizavo.LibrariesLoaded() && !ZOZizavo.LoadLibraries(DefaultLibraryFolder())) return;
  // A file that cannot be opened leaves the window without a picture and without rows; the
  // player logs why.
  if (!ZOZizavo.Open(record->SourceFile, 0, false)) return;
  // The buttons are set as for playing; the file-open callback fills in the rest.
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  trcPreview->setEnabled(true);
}

void TfrmWaterMark::ZOZizavoFileOpen(int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                                     int& screenHeight) {
  screenWidth = kPanelWidth;
  screenHeight = kPanelHeight;
  // The hook stays off while rows, ranges and the view are set up, and is turned on again at the
  // end, so no frame is handed over before the rows exist.
  ZOZizavo.SetHook(false);
  fileOpened_ = true;
  // A negative duration is treated as 0, which also keeps the divisions by durationUs_ below from
  // running.
  durationUs_ = std::max<int64_t>(duration, 0);
  const int seconds = wm::SecondsOf(durationUs_);
  lblPTS->setText(ClockText(trim::RoundHalfEven(durationUs_ / 1000000.0)));
  {
    const TFillingGuard filling(filling_);
    trcRange->SetMaximum(seconds);
    trcRange->SetValues(0, seconds);
    trcTextHoriz->setRange(0, std::max(0, frameWidth));
    trcTextVert->setRange(0, std::max(0, frameHeight));
  }
  // Until the first frame arrives the view shows black at the frame's size, so marks are placed
  // in frame coordinates from the start.
  if (frameWidth > 0 && frameHeight > 0) {
    QImage black(frameWidth, frameHeight, QImage::Format_RGB32);
    black.fill(Qt::black);
    ImgView->SetFrame(black);
  }
  // -1 is the value when the key is missing. Only 1 or 0 change the player's mute; any other value
  // leaves it as it is.
  const int mute = settings_.ReadInteger(kSettingsSection, preview::kMuteKey, -1);
  if (mute == 1) ZOZizavo.SetMute(true);
  if (mute == 0) ZOZizavo.SetMute(false);
  {
    const TFillingGuard filling(filling_);
    // The preview slider counts whole seconds, for example 0 to 96 for a file of 95.6 s.
    trcPreview->setRange(0, Rounded(durationUs_ / 1000000.0));
    trcPreview->setValue(0);
  }
  if (target_.Record != nullptr) RebuildRows(*target_.Record);
  // The last row, which is drawn on top, starts out selected.
  if (!rows_.empty()) SelectRow(RowCount() - 1);
  FormControlsEnabled(!rows_.empty());
  ZOZizavo.SetHook(true);
}

// Copies every field of each record mark into a new row. Null entries are skipped, so rows_ can be
// shorter than record.WaterMarks.
void TfrmWaterMark::RebuildRows(const TlvFilesRecord& record) {
  for (const auto& mark : record.WaterMarks) {
    if (!mark) continue;
    auto item = std::make_unique<TWmItemRec>();
    item->Kind = mark->Kind;
    item->StartSec = mark->StartSec;
    item->EndSec = mark->EndSec;
    if (mark->Font) item->Font = *mark->Font;
    item->TextLeft = mark->TextLeft;
    item->TextTop = mark->TextTop;
    item->TextWidth = mark->TextWidth;
    item->TextHeight = mark->TextHeight;
    item->TextOpacity = mark->TextOpacity;
    item->BackColor = mark->BackColor;
    item->BackFilled = mark->BackFilled;
    item->ImageFile = mark->ImageFile;
    item->ImageLeft = mark->ImageLeft;
    item->ImageTop = mark->ImageTop;
    item->ImageWidth = mark->ImageWidth;
    item->ImageHeight = mark->ImageHeight;
    item->ImageOpacity = mark->ImageOpacity;
    const bool picture = mark->Kind == TWmRec::wkImage;
    const QString text = QString::fromStdString(picture ? mark->ImageFile : mark->Text);
    // A text mark with empty text gets no layer; AddText makes one at the stored place once the
    // row gets text.
    if (!picture && !text.isEmpty()) {
      item->Layer.reset(
          TWmLayer::MakeText(QRectF(mark->TextLeft, mark->TextTop, mark->TextWidth, mark->TextHeight), text,
                             item->Font, mark->BackColor, mark->BackFilled));
      item->Layer->SetOpacity255(mark->TextOpacity);
    } else if (picture && !text.isEmpty()) {
      // A picture that cannot be read keeps its row without a layer: Ok stores it back unchanged.
      const QImage image = QImageReader(text).read();
      if (!image.isNull()) {
        item->Layer.reset(TWmLayer::MakePicture(
            QRectF(mark->ImageLeft, mark->ImageTop, mark->ImageWidth, mark->ImageHeight), image));
        item->Layer->SetOpacity255(mark->ImageOpacity);
      }
    }
    AppendRow(text, std::move(item), picture);
  }
}

// The layer joins the view before the row is stored. The item is added under the guard because
// adding to an empty list changes the current row, and that must not run lsboxClick before
// Restack.
void TfrmWaterMark::AppendRow(const QString& text, std::unique_ptr<TWmItemRec> item, bool pictureIcon) {
  auto* row = new QListWidgetItem(style()->standardIcon(pictureIcon ? QStyle::SP_FileDialogContentsView
                                                                    : QStyle::SP_FileDialogDetailedView),
                                  text);
  row->setSizeHint(QSize(0, kRowHeight));
  if (item->Layer) ImgView->AddLayer(item->Layer.get());
  rows_.push_back(std::move(item));
  {
    const TFillingGuard filling(filling_);
    lsbox->addItem(row);
  }
  Restack();
}

// The inline editor is closed and the view's selection cleared before rows_ is emptied, since
// rows_ owns the layers that are about to go.
void TfrmWaterMark::ClearRows() {
  CloseInlineEditor();
  ImgView->Select(nullptr);
  const TFillingGuard filling(filling_);
  lsbox->clear();
  rows_.clear();
}

// Later rows are drawn over earlier ones.
void TfrmWaterMark::Restack() {
  // z is 1 plus the row index, so three rows get 1, 2 and 3. A row without a layer keeps its place
  // in the order.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->Layer) rows_[i]->Layer->setZValue(1.0 + static_cast<double>(i));
}

QString TfrmWaterMark::RowText(int index) const {
  const QListWidgetItem* row = lsbox->item(index);
  return row ? row->text() : QString();
}

int TfrmWaterMark::SelectedRow() const {
  return lsbox->currentRow();
}

// Null when no row is current (currentRow is -1) or the row has no entry in rows_.
TWmItemRec* TfrmWaterMark::SelectedItem() {
  const int row = SelectedRow();
  return row >= 0 && row < RowCount() ? rows_[row].get() : nullptr;
}

// -1 for a null layer or a layer that belongs to no row, such as a click on empty space.
int TfrmWaterMark::RowOfLayer(const TWmLayer* layer) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (layer != nullptr && rows_[i]->Layer.get() == layer) return static_cast<int>(i);
  return -1;
}

// Because the list's signal is muted, lsboxClick runs exactly once, even when the row was already
// current.
void TfrmWaterMark::SelectRow(int row) {
  {
    const TFillingGuard filling(filling_);
    lsbox->setCurrentRow(row);
  }
  lsboxClick();
}

// The selected row's layer gets the rubber band and the controls show the row.
void TfrmWaterMark::lsboxClick() {
  TWmItemRec* item = SelectedItem();
  if (item == nullptr) {
    ImgView->Select(nullptr);
    return;
  }
  ImgView->Select(item->Layer.get());
  // A row without a layer leaves the position sliders showing their previous values.
  ShowPlacement(item->Layer.get());
  ShowRange(item->StartSec, item->EndSec);
  trcTextHoriz->setEnabled(true);
  trcTextVert->setEnabled(true);
  ShowTextControls(item);
}

// Filled under the guard so the slider handlers do not move the layer back. The edit boxes are set
// here as well because setValue sends no signal when the value is unchanged.
void TfrmWaterMark::ShowPlacement(const TWmLayer* layer) {
  if (layer == nullptr) return;
  const TFillingGuard filling(filling_);
  const QRectF rect = layer->Rect();
  trcTextHoriz->setValue(Rounded(rect.left()));
  edtTextHoriz->setText(QString::number(Rounded(rect.left())));
  trcTextVert->setValue(Rounded(rect.top()));
  edtTextVert->setText(QString::number(Rounded(rect.top())));
  trcTextTran->setValue(layer->Opacity255());
  edtTextTran->setText(QString::number(layer->Opacity255()));
}

void TfrmWaterMark::ShowRange(int startSec, int endSec) {
  const TFillingGuard filling(filling_);
  // Under the guard, trcRangeChange does not write the row's own range back into it.
  trcRange->SetValues(startSec, endSec);
  edtStart->setText(ClockText(startSec));
  edtEnd->setText(ClockText(endSec));
}

// Text-only controls are on only for text rows, and the background colour box only when the
// background is filled. For picture rows the function returns before any control is filled.
void TfrmWaterMark::ShowTextControls(const TWmItemRec* item) {
  const bool text = item->Kind == TWmRec::wkText;
  for (QWidget* control :
       std::initializer_list<QWidget*>{rb1, rb2, suiColorBoxcmb, suiFontCmb, suiFontSizeCmb, suiChkBold,
                                       suiChkItalic, suiChkUnderline, suiChkStrikeOut})
    control->setEnabled(text);
  suiColorBoxbackground->setEnabled(text && item->BackFilled);
  if (!text) return;
  const TFillingGuard filling(filling_);
  SetColorBoxColor(suiColorBoxbackground, item->BackColor);
  SetColorBoxColor(suiColorBoxcmb, item->Font.Color);
  suiFontSizeCmb->setCurrentText(QString::number(item->Font.Size));
  suiFontCmb->setCurrentFont(QFont(QString::fromStdString(item->Font.Name)));
  suiChkBold->setChecked(item->Font.Bold);
  suiChkItalic->setChecked(item->Font.Italic);
  suiChkUnderline->setChecked(item->Font.Underline);
  suiChkStrikeOut->setChecked(item->Font.StrikeOut);
  rb1->setChecked(item->BackFilled);
  rb2->setChecked(!item->BackFilled);
}

void TfrmWaterMark::FormControlsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{trcTextHoriz,
                                                          edtTextHoriz,
                                                          trcTextVert,
                                                          edtTextVert,
                                                          trcTextTran,
                                                          edtTextTran,
                                                          trcRange,
                                                          edtStart,
                                                          edtEnd,
                                                          btnStartUp,
                                                          btnStartDown,
                                                          btnEndUp,
                                                          btnEndDown,
                                                          rb1,
                                                          rb2,
                                                          suiColorBoxbackground,
                                                          suiColorBoxcmb,
                                                          suiFontCmb,
                                                          suiFontSizeCmb,
                                                          suiChkBold,
                                                          suiChkItalic,
                                                          suiChkUnderline,
                                                          suiChkStrikeOut})
    control->setEnabled(enabled);
  // A selected picture row keeps its text controls off.
  if (enabled && SelectedItem() != nullptr) ShowTextControls(SelectedItem());
}

TWmFont TfrmWaterMark::ControlsFont() const {
  TWmFont font;
  font.Name = suiFontCmb->currentFont().family().toStdString();
  // Empty or non-numeric size text gives 0 from toInt, so the font gets size 1.
  font.Size = std::max(1, suiFontSizeCmb->currentText().toInt());
  font.Bold = suiChkBold->isChecked();
  font.Italic = suiChkItalic->isChecked();
  font.Underline = suiChkUnderline->isChecked();
  font.StrikeOut = suiChkStrikeOut->isChecked();
  font.Color = ColorBoxColor(suiColorBoxcmb);
  return font;
}

uint32_t TfrmWaterMark::ColorBoxColor(const QComboBox* box) {
  // The current row's stored RGB; with no current row the data is invalid and the result is 0.
  return box->currentData().value<uint32_t>();
}

// New text rows use the caption wm::kNewTextCaption, measured with the controls' font and centred
// on the visible part of the view. The time range covers the whole file, and the inline editor
// opens at the end so the text can be typed at once.
void TfrmWaterMark::btnAddTextClick() {
  CloseInlineEditor();
  auto item = std::make_unique<TWmItemRec>();
  item->Font = ControlsFont();
  const QString text = wm::kNewTextCaption;
  const QSize extent = WatermarkTextExtent(text, item->Font);
  const QPointF centre = ImgView->VisibleCentre();
  const QRectF rect = RectOf(wm::CenteredBox(centre.x(), centre.y(), extent.width(), extent.height()));
  item->BackColor = ColorBoxColor(suiColorBoxbackground);
  item->BackFilled = rb1->isChecked();
  item->Layer.reset(TWmLayer::MakeText(rect, text, item->Font, item->BackColor, item->BackFilled));
  item->Layer->SetOpacity255(trcTextTran->value());
  item->TextLeft = Rounded(rect.left());
  item->TextTop = Rounded(rect.top());
  item->TextWidth = Rounded(rect.width());
  item->TextHeight = Rounded(rect.height());
  item->TextOpacity = trcTextTran->value();
  item->Kind = TWmRec::wkText;
  item->StartSec = 0;
  item->EndSec = wm::SecondsOf(durationUs_);
  AppendRow(text, std::move(item), false);
  SelectRow(RowCount() - 1);
  FormControlsEnabled(true);
  lsboxDblClick();
}

// Picture rows keep the picture's own size, centred the same way. The opacity comes from the
// transparency slider.
void TfrmWaterMark::btnAddImageClick() {
  CloseInlineEditor();
  const QString path = ChooseImageFile ? ChooseImageFile() : QString();
  // An empty path means the file dialog was cancelled.
  if (path.isEmpty()) return;
  QImageReader reader(path);
  const QImage picture = reader.read();
  if (picture.isNull()) {
    // Message may be null; in that case the failure is silent.
    if (Message)
      Message(this, QMessageBox::Warning, "Water Mark",
              QString("The picture \"%1\" cannot be read: %2.").arg(path, reader.errorString()),
              QMessageBox::Ok);
    return;
  }
  auto item = std::make_unique<TWmItemRec>();
  const QPointF centre = ImgView->VisibleCentre();
  const QRectF rect = RectOf(wm::CenteredBox(centre.x(), centre.y(), picture.width(), picture.height()));
  item->Layer.reset(TWmLayer::MakePicture(rect, picture));
  item->Layer->SetOpacity255(trcTextTran->value());
  item->ImageFile = path.toStdString();
  item->ImageLeft = Rounded(rect.left());
  item->ImageTop = Rounded(rect.top());
  item->ImageWidth = Rounded(rect.width());
  item->ImageHeight = Rounded(rect.height());
  item->ImageOpacity = trcTextTran->value();
  item->Kind = TWmRec::wkImage;
  item->StartSec = 0;
  item->EndSec = wm::SecondsOf(durationUs_);
  AppendRow(path, std::move(item), true);
  SelectRow(RowCount() - 1);
  FormControlsEnabled(true);
}

void TfrmWaterMark::btnDeleteClick() {
  CloseInlineEditor();
  const int row = SelectedRow();
  if (row < 0 || row >= RowCount()) return;
  // The selection is cleared before the erase, because erasing the row destroys the layer the view
  // may have selected.
  ImgView->Select(nullptr);
  {
    const TFillingGuard filling(filling_);
    delete lsbox->takeItem(row);
  }
  rows_.erase(rows_.begin() + row);
  Restack();
  // The row above becomes selected; when the first row is deleted, max keeps the index at 0, so
  // the new first row is selected.
  if (!rows_.empty()) SelectRow(std::max(0, row - 1));
  lsbox->setFocus();
  FormControlsEnabled(!rows_.empty());
}

// Only rows_ entries and the items' text and icons swap; the list items stay in place, so the
// index pairing holds. Selecting b keeps the moved row selected, for example moving row 2 up swaps
// 2 and 1 and selects 1.
void TfrmWaterMark::SwapRows(int a, int b) {
  std::swap(rows_[a], rows_[b]);
  {
    const TFillingGuard filling(filling_);
    const QString text = lsbox->item(a)->text();
    const QIcon icon = lsbox->item(a)->icon();
    lsbox->item(a)->setText(lsbox->item(b)->text());
    lsbox->item(a)->setIcon(lsbox->item(b)->icon());
    lsbox->item(b)->setText(text);
    lsbox->item(b)->setIcon(icon);
  }
  Restack();
  SelectRow(b);
}

void TfrmWaterMark::btnUpClick() {
  CloseInlineEditor();
  const int row = SelectedRow();
  // Row 0 cannot move up and an invalid row does nothing; btnDownClick below guards the last row
  // the same way.
  if (row <= 0 || row >= RowCount()) return;
  SwapRows(row, row - 1);
}

void TfrmWaterMark::btnDownClick() {
  CloseInlineEditor();
  const int row = SelectedRow();
  if (row < 0 || row >= RowCount() - 1) return;
  SwapRows(row, row + 1);
}

// An edit box over a text row, filled with its text: every change re-renders the mark.
void TfrmWaterMark::lsboxDblClick() {
  TWmItemRec* item = SelectedItem();
  if (item == nullptr || item->Kind != TWmRec::wkText) return;
  const QRect row = lsbox->visualItemRect(lsbox->currentItem());
  // Placed over the current row's rectangle inside the viewport, with the row's text copied in.
  edt1->setGeometry(21, row.top() + 2, lsbox->viewport()->width() - 25, 20);
  edt1->setText(lsbox->currentItem()->text());
  edt1->show();
  edt1->setFocus();
}

void TfrmWaterMark::edt1Change(const QString& text) {
  // textEdited fires only for typing, and only while the editor is shown. The row caption is
  // updated first because AddText reads the text from it.
  if (!edt1->isVisible() || lsbox->currentItem() == nullptr) return;
  lsbox->currentItem()->setText(text);
  AddText();
}

void TfrmWaterMark::edt1Exit() {
  CloseInlineEditor();
}

void TfrmWaterMark::CloseInlineEditor() {
  if (edt1 != nullptr) edt1->hide();
}

// Replaces a text row's layer with a newly rendered one. It keeps the old top-left and opacity, or
// the stored ones when there was no layer, and sizes it from the text's extent. The selection is
// cleared before reset so the view never keeps the replaced layer; the new layer is then added,
// restacked and selected.
void TfrmWaterMark::AddText() {
  const int row = SelectedRow();
  if (row < 0 || row >= RowCount()) return;
  TWmItemRec& item = *rows_[row];
  if (item.Kind != TWmRec::wkText) return;
  const QString text = RowText(row);
  // A row read without a layer (its text was empty) gets one where the record placed it.
  const QPointF topLeft = item.Layer ? item.Layer->Rect().topLeft() : QPointF(item.TextLeft, item.TextTop);
  const int opacity = item.Layer ? item.Layer->Opacity255() : item.TextOpacity;
  const QSize extent = WatermarkTextExtent(text, item.Font);
  ImgView->Select(nullptr);
  item.Layer.reset(
      TWmLayer::MakeText(QRectF(topLeft, QSizeF(extent)), text, item.Font, item.BackColor, item.BackFilled));
  item.Layer->SetOpacity255(opacity);
  ImgView->AddLayer(item.Layer.get());
  Restack();
  ImgView->Select(item.Layer.get());
}

void TfrmWaterMark::MoveSelected(double left, double top) {
  TWmLayer* layer = ImgView->Selected();
  if (layer == nullptr) return;
  // Only the position changes; the size stays.
  layer->SetRect(QRectF(QPointF(left, top), layer->Rect().size()));
  ImgView->viewport()->update();
}

void TfrmWaterMark::trcTextHorizChange(int value) {
  // The edit box always follows the slider. The layer moves only for changes made by the user to a
  // selected layer; the vertical and transparency handlers work the same way.
  edtTextHoriz->setText(QString::number(value));
  if (filling_ || ImgView->Selected() == nullptr) return;
  MoveSelected(value, ImgView->Selected()->Rect().top());
}

void TfrmWaterMark::trcTextVertChange(int value) {
  edtTextVert->setText(QString::number(value));
  if (filling_ || ImgView->Selected() == nullptr) return;
  MoveSelected(ImgView->Selected()->Rect().left(), value);
}

void TfrmWaterMark::trcTextTranChange(int value) {
  edtTextTran->setText(QString::number(value));
  if (filling_ || ImgView->Selected() == nullptr) return;
  ImgView->Selected()->SetOpacity255(value);
}

void TfrmWaterMark::trcRangeChange(int lower, int upper) {
  edtStart->setText(ClockText(lower));
  edtEnd->setText(ClockText(upper));
  if (filling_) return;
  TWmItemRec* item = SelectedItem();
  if (item == nullptr) return;
  // The selected row takes the range at once, so Ok needs nothing more from the slider.
  item->StartSec = lower;
  item->EndSec = upper;
}

namespace {
// One arrow button: the thumb moves a second, and the range handler stores it in the row.
void StepThumb(TTimeRangeSlider* slider, bool lower, int delta) {
  const wm::TTimeRange range{slider->Lower(), slider->Upper()};
  // MoveLower and MoveUpper keep the range between 0 and the slider's maximum. When the step
  // changes nothing, no signal is sent.
  const wm::TTimeRange moved = lower ? wm::MoveLower(range, delta, 0, slider->Maximum())
                                     : wm::MoveUpper(range, delta, 0, slider->Maximum());
  if (moved == range) return;
  slider->SetValues(moved.Lower, moved.Upper);
  // Emitted by hand so trcRangeChange updates the boxes and stores the new range in the selected
  // row.
  emit slider->rangeChanged(moved.Lower, moved.Upper);
}
}  // namespace

void TfrmWaterMark::btnStartUp1Click() {
  StepThumb(trcRange, true, 1);
}
void TfrmWaterMark::btnStartUpStartDownClick() {
  StepThumb(trcRange, true, -1);
}
void TfrmWaterMark::btnStartUpEndUpClick() {
  StepThumb(trcRange, false, 1);
}
void TfrmWaterMark::btnStartUpEndDownClick() {
  StepThumb(trcRange, false, -1);
}

void TfrmWaterMark::rb1Click() {
  // The background box's enabled state follows the button even when no text row is selected.
  suiColorBoxbackground->setEnabled(true);
  TWmItemRec* item = SelectedItem();
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText) return;
  // Each style change is stored in the row's fields, then AddText renders the layer again from
  // them.
  item->BackFilled = true;
  AddText();
}

void TfrmWaterMark::rb2Click() {
  suiColorBoxbackground->setEnabled(false);
  TWmItemRec* item = SelectedItem();
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText) return;
  item->BackFilled = false;
  AddText();
}

void TfrmWaterMark::suiColorBoxbackgroundChange() {
  TWmItemRec* item = SelectedItem();
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText) return;
  item->BackColor = ColorBoxColor(suiColorBoxbackground);
  AddText();
}

void TfrmWaterMark::suiColorBoxcmbChange() {
  TWmItemRec* item = SelectedItem();
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText) return;
  item->Font.Color = ColorBoxColor(suiColorBoxcmb);
  AddText();
}

void TfrmWaterMark::suiFontCmbChange() {
  TWmItemRec* item = SelectedItem();
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText) return;
  item->Font.Name = suiFontCmb->currentFont().family().toStdString();
  AddText();
}

void TfrmWaterMark::suiFontSizeCmbChange() {
  TWmItemRec* item = SelectedItem();
  const int size = suiFontSizeCmb->currentText().toInt();
  // A size of 0 or less, for example while the size text is empty or only partly typed, is
  // ignored.
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText || size <= 0) return;
  item->Font.Size = size;
  AddText();
  // The new layer has a new size, so the sliders are shown again from it.
  ShowPlacement(ImgView->Selected());
}

void TfrmWaterMark::suiChkStyleClick() {
  TWmItemRec* item = SelectedItem();
  if (filling_ || item == nullptr || item->Kind != TWmRec::wkText) return;
  item->Font.Bold = suiChkBold->isChecked();
  item->Font.Italic = suiChkItalic->isChecked();
  item->Font.Underline = suiChkUnderline->isChecked();
  item->Font.StrikeOut = suiChkStrikeOut->isChecked();
  AddText();
}

void TfrmWaterMark::ImgViewLayerPressed(TWmLayer* layer) {
  const int row = RowOfLayer(layer);
  // Presses on no layer, or on a layer that belongs to no row, leave the selection as it is.
  if (row < 0) return;
  CloseInlineEditor();
  SelectRow(row);
}

// The sliders follow a layer the mouse moves or resizes.
void TfrmWaterMark::ImgViewLayerChanged(TWmLayer* layer) {
  ShowPlacement(layer);
}

void TfrmWaterMark::ZOZizavoHook(TBitmap* bitmap, int64_t pts) {
  if (bitmap == nullptr || bitmap->Empty()) return;
  // The caller holds the bitmap's canvas lock; the copy is ours.
  const QImage frame =
      QImage(bitmap->Bits(), bitmap->Width(), bitmap->Height(), bitmap->Stride(), QImage::Format_BGR888)
          .copy();
  bool post = false;
  {
    // frameLock_ guards lastFrame_, lastPts_ and handOffPending_, which are shared with TakeFrame.
    std::lock_guard lock(frameLock_);
    lastFrame_ = frame;
    lastPts_ = pts;
    // std::exchange returns the previous flag, so a call is queued only when none is waiting.
    post = !std::exchange(handOffPending_, true);
  }
  // One hand-off at a time: a newer frame replaces one the main thread has not taken yet.
  if (post) QMetaObject::invokeMethod(this, "TakeFrame", Qt::QueuedConnection);
}

// Runs on the main thread from the queued call. It clears handOffPending_ under the lock, so the
// next hook queues a new call.
void TfrmWaterMark::TakeFrame() {
  QImage frame;
  int64_t pts = 0;
  {
    std::lock_guard lock(frameLock_);
    frame = lastFrame_;
    pts = lastPts_;
    handOffPending_ = false;
  }
  // At the end of the file the window rests at the start with the last picture shown: the
  // frames decoded after the end and the one of the seek back move nothing until Play.
  if (!fileOpened_ || atEnd_) return;
  ShowFrame(frame, pts);
}

void TfrmWaterMark::ShowFrame(const QImage& frame, int64_t pts) {
  if (!frame.isNull()) ImgView->SetFrame(frame);
  for (const auto& item : rows_)
    if (item->Layer) item->Layer->setVisible(wm::ShownAt(item->StartSec, item->EndSec, pts));
  lblTime->setText(ClockText(trim::RoundHalfEven(pts / 1000000.0)));
  if (!draggingPreview_ && durationUs_ > 0)
    trcPreview->setValue(static_cast<int>(trcPreview->maximum() * pts / durationUs_));
  ImgView->viewport()->update();
}

void TfrmWaterMark::ZOZizavoState(TPlayState state) {
  // Only the first end report after an opened file is acted on; atEnd_ stays set until Play.
  if (state != psEnd || atEnd_ || !fileOpened_) return;
  // The end of the file: back to its start, paused.
  atEnd_ = true;
  {
    // Reset under the guard, and with draggingPreview_ normally false, so no seek is made from the
    // slider.
    const TFillingGuard filling(filling_);
    trcPreview->setValue(0);
  }
  ZOZizavo.Seek(0, kSeekAny);
  ZOZizavo.Pause();
  imgbtnPlay->setEnabled(true);
  imgbtnpause->setEnabled(false);
  trcPreview->setEnabled(false);
}

void TfrmWaterMark::imgbtnPlayClick() {
  if (!fileOpened_) return;
  // Clearing atEnd_ lets TakeFrame show frames again.
  atEnd_ = false;
  ZOZizavo.Resume();
  imgbtnPlay->setEnabled(false);
  imgbtnpause->setEnabled(true);
  trcPreview->setEnabled(true);
}

void TfrmWaterMark::imgbtnpauseClick() {
  if (!fileOpened_) return;
  ZOZizavo.Pause();
  imgbtnpause->setEnabled(false);
  imgbtnPlay->setEnabled(true);
}

void TfrmWaterMark::trcPreviewMouseDown() {
  // Stops a settle timer left from an earlier release, so it cannot end this drag midway.
  seekSettle_->stop();
  draggingPreview_ = true;
}

// While the user holds the slider every new position seeks there.
void TfrmWaterMark::trcPreviewChange(int value) {
  // Only values the user drags to cause a seek. ShowFrame's own setValue calls happen while
  // draggingPreview_ is false.
  if (!draggingPreview_ || filling_ || !fileOpened_ || durationUs_ <= 0 || trcPreview->maximum() <= 0) return;
  ZOZizavo.Seek(preview::SeekTargetFromSlider(value, trcPreview->maximum(), durationUs_), kSeekAny);
}

void TfrmWaterMark::WriteRecord(TlvFilesRecord& record) const {
  // The record ends up with exactly one mark per row: extra entries are dropped, and existing ones
  // are reused and overwritten in row order. Each value comes from the row's layer when it has
  // one, otherwise from what the row stored. The text comes from the list's caption.
  record.WaterMarks.resize(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& mark = record.WaterMarks[i];
    if (!mark) mark = std::make_unique<TWmRec>();
    const TWmItemRec& item = *rows_[i];
    const TWmLayer* layer = item.Layer.get();
    const QRectF rect = layer ? layer->Rect() : QRectF();
    if (item.Kind == TWmRec::wkText) {
      mark->Text = RowText(static_cast<int>(i)).toStdString();
      mark->TextLeft = layer ? Rounded(rect.left()) : item.TextLeft;
      mark->TextTop = layer ? Rounded(rect.top()) : item.TextTop;
      mark->TextWidth = layer ? Rounded(rect.width()) : item.TextWidth;
      mark->TextHeight = layer ? Rounded(rect.height()) : item.TextHeight;
      mark->TextOpacity = layer ? layer->Opacity255() : item.TextOpacity;
      // A new copy of the row's font for each written text mark.
      mark->Font = std::make_unique<TWmFont>(item.Font);
      mark->BackColor = item.BackColor;
      mark->BackFilled = item.BackFilled;
    } else {
      mark->ImageFile = item.ImageFile;
      mark->ImageLeft = layer ? Rounded(rect.left()) : item.ImageLeft;
      mark->ImageTop = layer ? Rounded(rect.top()) : item.ImageTop;
      mark->ImageWidth = layer ? Rounded(rect.width()) : item.ImageWidth;
      mark->ImageHeight = layer ? Rounded(rect.height()) : item.ImageHeight;
      mark->ImageOpacity = layer ? layer->Opacity255() : item.ImageOpacity;
    }
    mark->Kind = item.Kind;
    mark->StartSec = item.StartSec;
    mark->EndSec = item.EndSec;
  }
}

void TfrmWaterMark::btnOkClick() {
  // Without an opened file no rows were read from the record: it keeps what it had.
  if (target_.Record != nullptr && fileOpened_) {
    WriteRecord(*target_.Record);
    // RecordChanged is optional; it runs only after the record was written.
    if (target_.RecordChanged) target_.RecordChanged();
  }
  accept();
}

void TfrmWaterMark::btnCancelClick() {
  reject();
}

void TfrmWaterMark::btnHelpClick() {
  if (HelpRequested) HelpRequested();
}

void TfrmWaterMark::done(int result) {
  // The hook goes off before the stop. Clearing fileOpened_ makes a TakeFrame call still in the
  // queue do nothing, and the rows are dropped so the next showing starts empty.
  ZOZizavo.SetHook(false);
  ZOZizavo.Stop(true);
  fileOpened_ = false;
  seekSettle_->stop();
  draggingPreview_ = false;
  ClearRows();
  QDialog::done(result);
}

}  // namespace tarvex

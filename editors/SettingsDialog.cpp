/*
 * Builds and runs the output settings dialog: a format picker on top, a video and an audio group
 * of five parameter boxes each, and Default, Ok and Cancel at the bottom. Each showing, and each
 * pick of another format, runs FillBoxes to load the rows from the catalogue section of the
 * format, ShowBitRateMeaning to relabel the video rate box, SelectStored to restore the user's
 * choices and ApplyEnabling to grey out unused groups. Typed boxes are filtered key by key and
 * checked on leaving and again on Ok. Only Ok writes the choices, the picker's states and the
 * current format to settings.
 */
#include "SettingsDialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <array>

#include "Catalogue.h"
#include "FormatPicker.h"
#include "JobRecord.h"
#include "QualityLevel.h"
#include "SettingsComboBox.h"

namespace tarvex {

namespace {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }
// The public control pointers are plain combo boxes; every one of them is a parameter box.
TSettingsComboBox* Param(QComboBox* box) { return static_cast<TSettingsComboBox*>(box); }
std::string ToStd(const QString& text) { return text.toStdString(); }

// Where the controls sit: the picker along the top, two groups of two columns of caption and
// box, the buttons along the bottom.
constexpr int kMargin = 12;
// With a margin of 12, each group is the dialog's width less 24, and the groups start at 12 + 26 +
// 10 = 48 pixels down.
constexpr int kGroupWidth = TfrmSettings::kWidth - 2 * kMargin;
constexpr int kPickerHeight = 26;
constexpr int kGroupTop = kMargin + kPickerHeight + 10;
constexpr int kGroupHeight = 126;
constexpr int kGroupGap = 8;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 28;
// The open format list reaches at most this far down the dialog.
constexpr int kPickerListHeight = 247;

// One parameter box of a group: its caption and where it sits (column 0 or 1, row 0 to 2).
struct TBoxPlace {
  const char* Caption;
  int Column;
  int Row;
  bool Editable;
};
using TGroupBoxes = std::array<TSettingsComboBox*, 5>;

// Lays out a group's boxes in two columns of caption and box.
TGroupBoxes AddGroupBoxes(QGroupBox* group, const std::array<TBoxPlace, 5>& places) {
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(8);
  // Logical column c takes grid columns 2c (caption) and 2c+1 (box); only the box columns stretch,
  // the right one twice as much.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 2);  // the right column holds the longer rows ("stereo 2 channels")
  TGroupBoxes boxes{};
  for (size_t i = 0; i < places.size(); ++i) {
    const TBoxPlace& place = places[i];
    auto* label = new QLabel(place.Caption);
    auto* box = new TSettingsComboBox(place.Editable);
    // The rows' lengths must not widen the window's columns.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(4);
    label->setBuddy(box);
    if (place.Column > 0) label->setContentsMargins(8, 0, 0, 0);  // apart from the column on its left
    // A place {caption, 1, 2} puts the caption in grid column 2 and the box in column 3, on row 2.
    grid->addWidget(label, place.Row, place.Column * 2, Qt::AlignLeft);
    grid->addWidget(box, place.Row, place.Column * 2 + 1);
    boxes[i] = box;
  }
  return boxes;
}

// The caption columns of the groups get one width, so their boxes line up.
void AlignCaptionColumns(const std::vector<QGroupBox*>& groups) {
  // Grid columns 0 and 2 hold the captions; the widest caption hint across both groups becomes
  // that column's minimum in each group, so video and audio boxes start at the same x.
  for (int column : {0, 2}) {
    int width = 0;
    for (QGroupBox* group : groups) {
      auto* grid = static_cast<QGridLayout*>(group->layout());
      for (int row = 0; row < grid->rowCount(); ++row) {
        // Empty cells, such as row 2 of the right column, give null and are skipped.
        if (QLayoutItem* item = grid->itemAtPosition(row, column)) width = std::max(width, item->sizeHint().width());
      }
    }
    for (QGroupBox* group : groups) static_cast<QGridLayout*>(group->layout())->setColumnMinimumWidth(column, width);
  }
}

}  // namespace

TfrmSettings::TfrmSettings(TIniStore settings, TIniStore catalogue, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), catalogue_(std::move(catalogue)) {
  setWindowTitle("Settings");
  setFixedSize(kWidth, kHeight);
  // Beep is a replaceable member; the key filters call it only while it is set.
  Beep = [] { QApplication::beep(); };
  BuildControls();
}

TfrmSettings::~TfrmSettings() = default;

void TfrmSettings::BuildControls() {
  picker = new TFormatPicker(settings_, this);
  picker->setObjectName("edt1");
  // The dialog commits the picked format only on Ok.
  picker->SetWritesSettings(false);
  picker->SetPlacement(TFormatPicker::TPlacement::Below, kPickerListHeight);
  picker->setGeometry(kMargin, kMargin, kGroupWidth, kPickerHeight);
  connect(picker, &TFormatPicker::FormatChosen, this, &TfrmSettings::OnFormatChosen);

  grpbxVideo = new QGroupBox("Video Options", this);
  grpbxVideo->setGeometry(kMargin, kGroupTop, kGroupWidth, kGroupHeight);
  grpbxAudio = new QGroupBox("Audio Options", this);
  grpbxAudio->setGeometry(kMargin, kGroupTop + kGroupHeight + kGroupGap, kGroupWidth, kGroupHeight);
  // Each group fills rows 0 to 2 of the left column and rows 0 to 1 of the right; only the first
  // two boxes of each group accept typed text.
  const TGroupBoxes video = AddGroupBoxes(grpbxVideo, {{{"Frame Size:", 0, 0, true},
                                                        {kVideoBitRateCaption, 0, 1, true},
                                                        {"Encoder:", 0, 2, false},
                                                        {"FrameRate (Fps):", 1, 0, false},
                                                        {"Zoom:", 1, 1, false}}});
  const TGroupBoxes audio = AddGroupBoxes(grpbxAudio, {{{"SampleRate (Hz):", 0, 0, true},
                                                        {"BitRate (Kbps):", 0, 1, true},
                                                        {"Encoder:", 0, 2, false},
                                                        {"Channel:", 1, 0, false},
                                                        {"Volume:", 1, 1, false}}});
  AlignCaptionColumns({grpbxVideo, grpbxAudio});
  // The video rate caption is at row 1, grid column 0; it is kept so ShowBitRateMeaning can
  // relabel it for quality-level formats.
  lblVideoBitRate = qobject_cast<QLabel*>(static_cast<QGridLayout*>(grpbxVideo->layout())->itemAtPosition(1, 0)->widget());
  TSettingsComboBox* const videoSize = video[0];
  TSettingsComboBox* const videoBitRate = video[1];
  TSettingsComboBox* const sampleRate = audio[0];
  TSettingsComboBox* const audioBitRate = audio[1];
  cmbVideoSize = videoSize;
  cmbVideoBitRate = videoBitRate;
  cmbVideoEncoder = video[2];
  cmbFrameRate = video[3];
  cmbZoom = video[4];
  cmbSamplerate = sampleRate;
  cmbAudioBitRate = audioBitRate;
  cmbAudioEncoder = audio[2];
  cmbChannel = audio[3];
  cmbVolume = audio[4];
  QStringList zoomRows;
  // The zoom rows come from fixed captions, not the catalogue, and FillBoxes does not refill them
  // per format.
  for (const std::string& caption : ZoomRowCaptions()) zoomRows << ToQt(caption);
  video[4]->SetRows(zoomRows);

  // Typing: the frame size takes digits and one "x" silently; the rates take digits and say so.
  videoSize->KeyFilter = [this, videoSize](char32_t key) {
    // The characters a typed key replaces do not count.
    QString remaining = videoSize->lineEdit()->text();
    // With "640x480" shown and "480" selected, remaining is "640x", and the key is judged against
    // that.
    if (videoSize->lineEdit()->hasSelectedText())
      remaining.remove(videoSize->lineEdit()->selectionStart(), videoSize->lineEdit()->selectedText().size());
    if (FrameSizeKey(key, ToStd(remaining)) == TKeyVerdict::Pass) return true;
    if (Beep) Beep();
    return false;
  };
  for (TSettingsComboBox* box : {videoBitRate, sampleRate, audioBitRate}) {
    box->KeyFilter = [this](char32_t key) {
      if (NumericKey(key) == TKeyVerdict::Pass) return true;
      ShowPlainMessage(kNumbersOnly);
      if (Beep) Beep();
      return false;
    };
  }
  // Leaving a typed box runs its exit check; the result is ignored here, and only Ok acts on a
  // failed check.
  videoSize->Left = [this] { cmbVideoSizeExit(); };
  videoBitRate->Left = [this] { cmbVideoBitRateExit(); };
  sampleRate->Left = [this] { cmbSamplerateExit(); };
  audioBitRate->Left = [this] { cmbAudioBitRateExit(); };

  const int buttonTop = kHeight - kMargin - kButtonHeight;
  btnDefault = new QPushButton("&Default", this);
  btnDefault->setGeometry(kMargin, buttonTop, kButtonWidth, kButtonHeight);
  btnOk = new QPushButton("&Ok", this);
  // Ok sits one button width plus 8 pixels to the left of Cancel, which ends at the right margin.
  btnOk->setGeometry(kWidth - kMargin - 2 * kButtonWidth - 8, buttonTop, kButtonWidth, kButtonHeight);
  btnCancel = new QPushButton("&Cancel", this);
  btnCancel->setGeometry(kWidth - kMargin - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight);
  // Return in a typed box must not store the dialog behind the user's back.
  for (QPushButton* button : {btnDefault, btnOk, btnCancel}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  connect(btnDefault, &QPushButton::clicked, this, &TfrmSettings::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmSettings::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmSettings::btnCancelClick);
}

std::vector<std::pair<TSettingsComboBox*, std::string>> TfrmSettings::ListBoxes() const {
  // The boxes are paired with CatalogueListKeys() by position, so this order and that list's order
  // have to agree.
  const std::vector<QComboBox*> boxes = {cmbVideoSize,    cmbVideoBitRate, cmbFrameRate,
                                         cmbVideoEncoder, cmbAudioBitRate, cmbSamplerate,
                                         cmbAudioEncoder, cmbChannel,      cmbVolume};
  std::vector<std::pair<TSettingsComboBox*, std::string>> pairs;
  for (size_t i = 0; i < boxes.size(); ++i) pairs.emplace_back(Param(boxes[i]), CatalogueListKeys()[i]);
  return pairs;
}

// Every read and write uses the section of the current FormatCode, so FormatCode must be set
// before FillBoxes or SelectStored runs.
std::string TfrmSettings::Section() const { return FormatSection(FormatCode.toInt()); }

void TfrmSettings::FillBoxes() {
  // The rate box lists levels or bit rates, as the user's section rates the format.
  const TVideoRateKeys rateKeys = VideoRateKeys(catalogue_, settings_, FormatCode.toInt());
  for (const auto& [box, key] : ListBoxes()) {
    // The video rate box alone reads its rows from the key VideoRateKeys chooses, while its items
    // are still split by its usual key.
    const std::string listKey = box == Param(cmbVideoBitRate) ? rateKeys.List : key;
    const std::optional<std::vector<std::string>> items =
        SplitCatalogueList(key, catalogue_.ReadString(Section(), listKey, kNoList));
    QStringList rows;
    if (items) {
      for (const std::string& item : *items) rows << ToQt(item);
    }
    box->SetRows(rows);
    box->setEnabled(items.has_value());
  }
}

namespace {
// A box's stored row, and for the typed boxes the stored text with its default.
struct TStoredChoice {
  // A pointer to member, so the tables below can be applied to this dialog.
  QComboBox* TfrmSettings::*Box;
  const char* IndexKey;
  const char* TextKey;  // null: only rows can be chosen
  const char* TextDefault;
};
// The order the stored choices are applied in.
const TStoredChoice kStoredBeforeZoom[] = {
    {&TfrmSettings::cmbVideoSize, "iVideoSize", "paraVideoSize", "320x240"},
    {&TfrmSettings::cmbVideoBitRate, "iVideoBitRate", "paraVideoBitRate", "800"},
    {&TfrmSettings::cmbFrameRate, "iFrameRate", nullptr, nullptr},
    {&TfrmSettings::cmbVideoEncoder, "iVideoEncoder", nullptr, nullptr},
};
const TStoredChoice kStoredAfterZoom[] = {
    {&TfrmSettings::cmbSamplerate, "iSampleRate", "paraSampleRate", "44100"},
    {&TfrmSettings::cmbAudioBitRate, "iAudioBitRate", "paraAudioBitRate", "96"},
    {&TfrmSettings::cmbChannel, "iChannel", nullptr, nullptr},
    {&TfrmSettings::cmbVolume, "iVolume", nullptr, nullptr},
    {&TfrmSettings::cmbAudioEncoder, "iAudioEncoder", nullptr, nullptr},
};
}  // namespace

void TfrmSettings::SelectStored(bool withTexts) {
  const std::string section = Section();
  auto apply = [&](const TStoredChoice& choice) {
    auto* box = Param(this->*choice.Box);
    // A missing index reads as 0, the first row.
    const int row = settings_.ReadInteger(section, choice.IndexKey, 0);
    // A stored -1 means typed text: the box is left with no row, and the text is brought back from
    // its text key, or its default such as "320x240", only when withTexts is set, which FormShow
    // passes and a format change does not.
    box->SelectRow(row);
    // A value the user typed that is not a row comes back as typed.
    if (row < 0 && withTexts && choice.TextKey && box->isEditable())
      box->setEditText(ToQt(settings_.ReadString(section, choice.TextKey, choice.TextDefault)));
  };
  // Zoom is restored between the video and audio tables, by its stored text under paraZoom rather
  // than an index, with full as the default.
  for (const TStoredChoice& choice : kStoredBeforeZoom) apply(choice);
  Param(cmbZoom)->SelectRow(ZoomRowOf(settings_.ReadString(section, "paraZoom", zoom::kFull)));
  for (const TStoredChoice& choice : kStoredAfterZoom) apply(choice);
}

void TfrmSettings::ApplyEnabling() {
  // A group counts as available when its encoder box has rows; with none, all five boxes of the
  // group are greyed out.
  const bool video = cmbVideoEncoder->count() > 0;
  for (QComboBox* box : {cmbVideoSize, cmbVideoBitRate, cmbFrameRate, cmbVideoEncoder, cmbZoom})
    Param(box)->SetUsable(video);
  const bool audio = cmbAudioEncoder->count() > 0;
  for (QComboBox* box : {cmbSamplerate, cmbChannel, cmbVolume, cmbAudioEncoder, cmbAudioBitRate})
    Param(box)->SetUsable(audio);
  // The audio bit rate box is also greyed out on its own when its list is empty, even when audio
  // encoders exist.
  if (cmbAudioBitRate->count() == 0) Param(cmbAudioBitRate)->SetUsable(false);
}

bool TfrmSettings::QualityLevelFormat() const { return UsesQualityLevel(catalogue_, settings_, FormatCode.toInt()); }

// For quality-level formats the rate box holds a level, not a bit rate: the caption, the tool tips
// and the group title change, and for other formats the tips are cleared.
void TfrmSettings::ShowBitRateMeaning() {
  const bool quality = QualityLevelFormat();
  lblVideoBitRate->setText(quality ? kVideoQualityCaption : kVideoBitRateCaption);
  const QString hint = quality ? QString(kVideoQualityHint) : QString();
  lblVideoBitRate->setToolTip(hint);
  cmbVideoBitRate->setToolTip(hint);
  grpbxVideo->setTitle(quality ? "Video Options (quality level: lower is better)" : "Video Options");
}

void TfrmSettings::FormShow() {
  // The list is built first because the format code and name are read from the picker before the
  // boxes are filled.
  picker->BuildList();
  FormatCode = QString::number(picker->FormatCode());
  FormatName = picker->FormatName();
  FillBoxes();
  ShowBitRateMeaning();
  SelectStored(true);
  ApplyEnabling();
}

void TfrmSettings::OnFormatChosen(int code, const QString& name) {
  // Picking the format already shown keeps what the user set up for it.
  if (QString::number(code) == FormatCode && name == FormatName) return;
  FormatCode = QString::number(code);
  FormatName = name;
  FillBoxes();
  ShowBitRateMeaning();
  SelectStored(false);
  ApplyEnabling();
}

void TfrmSettings::btnDefaultClick() {
  const std::string section = Section();
  auto select = [&](QComboBox* box, const char* key) {
    // Defaults are the catalogue's row indexes for the section, 0 when a key is absent; an index
    // beyond the rows leaves the box with no selection.
    Param(box)->SelectRow(catalogue_.ReadInteger(section, key, 0));
  };
  select(cmbVideoSize, "iVideoSize");
  select(cmbFrameRate, "iFrameRate");
  // The video rate default is read from the row key VideoRateKeys picks for the format, matching
  // the list FillBoxes loaded.
  select(cmbVideoBitRate, VideoRateKeys(catalogue_, settings_, FormatCode.toInt()).Row);
  select(cmbVideoEncoder, "iVideoEncoder");
  // Letterbox keeps the picture's shape: a stretched picture is never the default.
  Param(cmbZoom)->SelectRow(ZoomRowOf(zoom::kLetterbox));
  select(cmbAudioBitRate, "iAudioBitRate");
  select(cmbChannel, "iChannel");
  select(cmbVolume, "iVolume");
  select(cmbSamplerate, "iSampleRate");
  select(cmbAudioEncoder, "iAudioEncoder");
}

void TfrmSettings::ShowPlainMessage(const QString& text) {
  // The caption is the application's display name; nothing shows while Message is unset.
  if (Message) Message(this, QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
}

bool TfrmSettings::RunExitCheck(QComboBox* combo, const std::function<TExitVerdict(const std::string&)>& check) {
  // A message box takes the focus from the box being checked: no second check meanwhile.
  if (checking_) return true;
  checking_ = true;
  TSettingsComboBox* box = Param(combo);
  const TExitVerdict verdict = check(ToStd(box->currentText()));
  bool valid = true;
  switch (verdict.Action) {
    case TExitVerdict::TAction::Accept:
      break;
    case TExitVerdict::TAction::Invalid:
      ShowPlainMessage(ToQt(verdict.Message));
      // An invalid value falls back to row 1 when the box has at least two rows; with fewer it
      // stays as it is and false is returned, which stops Ok.
      valid = box->count() > 1;
      if (valid) box->SelectRow(1);
      break;
    case TExitVerdict::TAction::Correct:
      if (Message) Message(this, QMessageBox::NoIcon, kInputErrorCaption, ToQt(verdict.Message), QMessageBox::Ok);
      // The user is told first, then the checker's replacement takes the text's place, and the box
      // counts as valid.
      box->setEditText(ToQt(verdict.Replacement));
      break;
  }
  // The flag is cleared only after any message box has closed, so the focus loss it caused runs no
  // second check.
  checking_ = false;
  return valid;
}

bool TfrmSettings::cmbVideoSizeExit() { return RunExitCheck(cmbVideoSize, CheckFrameSize); }
bool TfrmSettings::cmbVideoBitRateExit() {
  // Bit rate formats use the plain check; quality-level formats check the text against the chosen
  // encoder row, read before the check runs.
  if (!QualityLevelFormat()) return RunExitCheck(cmbVideoBitRate, CheckVideoBitRate);
  const std::string encoderRow = ToStd(cmbVideoEncoder->currentText());
  return RunExitCheck(cmbVideoBitRate, [&](const std::string& text) { return CheckVideoQuality(text, encoderRow); });
}
bool TfrmSettings::cmbSamplerateExit() { return RunExitCheck(cmbSamplerate, CheckSampleRate); }
bool TfrmSettings::cmbAudioBitRateExit() { return RunExitCheck(cmbAudioBitRate, CheckAudioBitRate); }

void TfrmSettings::WriteChoices() {
  const std::string section = Section();
  auto write = [&](const char* key, const std::string& value) { settings_.WriteString(section, key, value); };
  auto shownRow = [](QComboBox* box) { return Param(box)->ShownRow(); };
  auto text = [](QComboBox* box) { return ToStd(box->currentText()); };

  // Description gets the format name, then the nine rows; ShownRow stores -1 for typed text that
  // is no row, which SelectStored later turns back into that text.
  write("Description", ToStd(FormatName));
  const std::pair<const char*, QComboBox*> rows[] = {
      {"iVideoSize", cmbVideoSize},       {"iVideoBitRate", cmbVideoBitRate}, {"iVideoEncoder", cmbVideoEncoder},
      {"iFrameRate", cmbFrameRate},       {"iSampleRate", cmbSamplerate},     {"iAudioBitRate", cmbAudioBitRate},
      {"iChannel", cmbChannel},           {"iVolume", cmbVolume},             {"iAudioEncoder", cmbAudioEncoder}};
  for (const auto& [key, box] : rows) write(key, std::to_string(shownRow(box)));
  write("paraVideoSize", text(cmbVideoSize));
  write("paraVideoBitRate", text(cmbVideoBitRate));
  write("paraFrameRate", text(cmbFrameRate));
  // Zoom is written only when its row maps to a value.
  if (const auto zoomValue = ZoomValueOf(cmbZoom->currentIndex())) write("paraZoom", *zoomValue);

  const std::string videoRow = text(cmbVideoEncoder);
  if (const auto codec = VideoEncoderCodec(videoRow)) {
    if (const auto stored = StorableEncoder(*codec, EncoderUsable)) write("paraVideoEncoder", *stored);
    // For libx264, the catalogue's extra H.264 keys present in the section are copied to settings,
    // each only if H264ExtraValid accepts its value.
    if (*codec == "libx264") {
      for (const std::string& key : H264ExtraKeys()) {
        if (!catalogue_.ValueExists(section, key)) continue;
        const std::string value = catalogue_.ReadString(section, key, "");
        if (H264ExtraValid(key, value)) write(key.c_str(), value);
      }
    }
  }
  write("paraSampleRate", text(cmbSamplerate));
  write("paraAudioBitRate", text(cmbAudioBitRate));
  if (const auto channels = ChannelValue(text(cmbChannel))) write("paraChannel", *channels);
  if (const auto volume = VolumeValue(text(cmbVolume))) write("paraVolume", *volume);

  const std::string audioRow = text(cmbAudioEncoder);
  if (const auto codec = AudioEncoderCodec(audioRow)) {
    if (const auto stored = StorableEncoder(*codec, EncoderUsable)) write("paraAudioEncoder", *stored);
    if (AudioRowForcesGsmAudio(audioRow)) {
      // GSM audio overrides the sample rate and channel written just above, so these writes have
      // to come after them.
      write("paraSampleRate", kGsmSampleRate);
      write("paraChannel", kGsmChannels);
    }
  }
}

void TfrmSettings::btnOkClick() {
  // A typed value is checked before it can be stored, even when the focus never left its box.
  const std::pair<QComboBox*, bool (TfrmSettings::*)()> checks[] = {
      {cmbVideoSize, &TfrmSettings::cmbVideoSizeExit},
      {cmbVideoBitRate, &TfrmSettings::cmbVideoBitRateExit},
      {cmbSamplerate, &TfrmSettings::cmbSamplerateExit},
      {cmbAudioBitRate, &TfrmSettings::cmbAudioBitRateExit}};
  for (const auto& [box, check] : checks) {
    // The checks run in a fixed order, skip disabled boxes and stop at the first failure; nothing
    // is stored until all pass.
    if (box->isEnabled() && !(this->*check)()) return;
  }
  // The list is hidden and the choices, the picker's states and the current format are written
  // before FormatCommitted, so the owner is told only once settings hold them.
  picker->HideList();
  WriteChoices();
  picker->SaveCollapsedStates();
  WriteCurrentFormat(settings_, FormatCode.toInt(), ToStd(FormatName));
  if (FormatCommitted) FormatCommitted();
  accept();
}

void TfrmSettings::btnCancelClick() { reject(); }

void TfrmSettings::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;  // the window coming back from being minimised
  FormShow();
}

}  // namespace tarvex

/*
 * Builds the modal preferences dialog, loads its controls from the settings store in Prepare and
 * writes them back only in btnOkClick. Values gathers the controls into a TPreferenceValues, and
 * ShowValues pushes one back, which is how Default works. Signal links tie each snapshot size or
 * format pair so that a click never leaves both boxes off, keep the JPEG quality spin box and
 * slider in step, and enable the quality only while JPG is ticked. Browse hands its choice to the
 * global object under the snapshot folder key at once, while Cancel writes nothing.
 */
#include "PreferencesWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "DesktopServices.h"
#include "FolderChooser.h"
#include "GlobalObject.h"
#include "PreviewRules.h"

namespace tarvex {

namespace {

// Indexed by the radio button id, so the order here is the order of TPreferenceValues::Priority
// and of the stored priority number.
constexpr const char* kPriorityNames[] = {"Idle", "Normal", "Lower", "Lowest"};

// The most files a run may convert at once: one per processor.
int MostParallelFiles() { return std::max(1, QThread::idealThreadCount()); }

}  // namespace

// Priority 1 is Normal, and ParallelFiles 1 converts one file at a time; the snapshot values come
// from a default TSnapshotSwitches rather than being repeated here.
TPreferenceValues TPreferenceValues::Defaults(const std::string& defaultFolder) {
  TPreferenceValues values;
  values.SnapFolder = defaultFolder;
  // The snapshot switches of a fresh settings file.
  const preview::TSnapshotSwitches snapshot;
  values.Bmp = snapshot.Bmp;
  values.Jpg = snapshot.Jpg;
  values.FullSize = snapshot.FullSize;
  values.SmallSize = snapshot.SmallSize;
  values.Priority = 1;
  values.Quality = snapshot.Quality;
  values.AllCores = true;
  values.ParallelFiles = 1;
  values.KeepPartialFiles = false;
  return values;
}

// Every widget gets the dialog or one of its group boxes as parent, so Qt deletes them with the
// dialog, and the public pointers stay valid for its whole life.
TfrmPreference::TfrmPreference(TGlobalObject& global, IDesktopServices& desktop, QWidget* parent)
    : QDialog(parent), global_(global), desktop_(desktop) {
  setObjectName("frmPreference");
  setWindowTitle("Preference");
  setFixedSize(kWidth, kHeight);
  setModal(true);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 14);
  root->setSpacing(12);

  auto* snapshot = new QGroupBox("Snapshot", this);
  auto* grid = new QGridLayout(snapshot);
  grid->setContentsMargins(12, 14, 12, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);

  grid->addWidget(new QLabel("Snapshot folder:", snapshot), 0, 0, 1, 2);
  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(6);
  edtSnapDirectory = new QLineEdit(snapshot);
  edtSnapDirectory->setReadOnly(true);
  btnBrows = new QPushButton("&Browse...", snapshot);
  btnOpen = new QPushButton("&Open", snapshot);
  folderRow->addWidget(edtSnapDirectory, 1);
  folderRow->addWidget(btnBrows);
  folderRow->addWidget(btnOpen);
  grid->addLayout(folderRow, 1, 0, 1, 2);

  grid->addWidget(new QLabel("Snapshot size:", snapshot), 2, 0);
  auto* sizeRow = new QHBoxLayout;
  ckSmallSize = new QCheckBox("Small Size", snapshot);
  ckFullSize = new QCheckBox("Full Size", snapshot);
  sizeRow->addWidget(ckSmallSize);
  sizeRow->addSpacing(24);
  sizeRow->addWidget(ckFullSize);
  sizeRow->addStretch(1);
  grid->addLayout(sizeRow, 2, 1);

  grid->addWidget(new QLabel("Snapshot format:", snapshot), 3, 0);
  auto* formatRow = new QHBoxLayout;
  ckBmp = new QCheckBox("BMP", snapshot);
  ckJpg = new QCheckBox("JPG", snapshot);
  formatRow->addWidget(ckBmp);
  formatRow->addSpacing(24);
  formatRow->addWidget(ckJpg);
  formatRow->addStretch(1);
  grid->addLayout(formatRow, 3, 1);

  grid->addWidget(new QLabel("Jpg Compression Quality:", snapshot), 4, 0);
  auto* qualityRow = new QHBoxLayout;
  spedCmp = new QSpinBox(snapshot);
  // Spin box and slider share the range 1 to 100, so the mutual links below never clamp. A
  // setValue with an unchanged value emits nothing, which ends the echo between them.
  spedCmp->setRange(1, 100);
  spedCmp->setToolTip(
      "JPEG compression quality from 1 to 100: lower values give smaller files and poorer pictures, "
      "100 gives the best picture.");
  trcCmp = new QSlider(Qt::Horizontal, snapshot);
  trcCmp->setRange(1, 100);
  trcCmp->setPageStep(10);
  qualityRow->addWidget(spedCmp);
  qualityRow->addWidget(trcCmp, 1);
  grid->addLayout(qualityRow, 4, 1);
  auto* note = new QLabel("(The higher the value, the better the image quality.)", snapshot);
  note->setStyleSheet("color: palette(mid);");
  note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(note, 5, 0, 1, 2);
  root->addWidget(snapshot);

  auto* priority = new QGroupBox("Work priority", this);
  auto* priorityRow = new QHBoxLayout(priority);
  priorityRow->setContentsMargins(12, 10, 12, 10);
  // The ids 0 to 3 given in the loop make checkedId return the priority number directly, or -1
  // while no button is ticked.
  rdGrpPriority = new QButtonGroup(this);
  for (int i = 0; i < 4; ++i) {
    auto* item = new QRadioButton(kPriorityNames[i], priority);
    rdGrpPriority->addButton(item, i);
    priorityRow->addWidget(item, 1);
  }
  root->addWidget(priority);

  auto* work = new QGroupBox("Conversion", this);
  auto* workGrid = new QGridLayout(work);
  workGrid->setContentsMargins(12, 10, 12, 10);
  workGrid->setHorizontalSpacing(10);
  workGrid->setVerticalSpacing(8);
  ckAllCores = new QCheckBox("Use all processor cores", work);
  ckAllCores->setToolTip("Each file's encoder and decoder use every core; off: one thread each.");
  workGrid->addWidget(ckAllCores, 0, 0, 1, 2);
  workGrid->addWidget(new QLabel("Files converted at the same time:", work), 1, 0);
  spedParallel = new QSpinBox(work);
  spedParallel->setRange(1, MostParallelFiles());
  workGrid->addWidget(spedParallel, 1, 1, Qt::AlignLeft);
  ckKeepPartial = new QCheckBox("Keep partly converted files when a conversion is stopped", work);
  ckKeepPartial->setToolTip(
      "Off: Stop removes the file of each conversion it ends. On: that file stays, holding the part converted "
      "before the stop. A file that existed before the conversion is never removed.");
  workGrid->addWidget(ckKeepPartial, 2, 0, 1, 2);
  workGrid->setColumnStretch(1, 1);
  root->addWidget(work);
  root->addStretch(1);

  auto* buttons = new QHBoxLayout;
  btnDefault = new QPushButton("&Default", this);
  btnOk = new QPushButton("&Ok", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("&Cancel", this);
  buttons->addWidget(btnDefault);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);

  // A pair of boxes never has both off; the quality follows the JPG box.
  auto keepPair = [](QCheckBox* clicked, QCheckBox* other) {
    // Bound to clicked, so only a user's click runs it, and setChecked calls from Prepare and
    // ShowValues do not. Example: unticking BMP while JPG is off gives KeepOneOfPair(false, false)
    // = true, which differs from false, so BMP is ticked again. Unticking BMP while JPG is on
    // gives false, and BMP stays off.
    connect(clicked, &QCheckBox::clicked, clicked, [clicked, other](bool on) {
      if (TPreferenceValues::KeepOneOfPair(on, other->isChecked()) != on) clicked->setChecked(true);
    });
  };
  keepPair(ckFullSize, ckSmallSize);
  keepPair(ckSmallSize, ckFullSize);
  keepPair(ckBmp, ckJpg);
  keepPair(ckJpg, ckBmp);
  // Only the JPG box's own click changes the quality state; a bounce on the BMP box never alters
  // JPG.
  connect(ckJpg, &QCheckBox::clicked, this, [this] { SetQualityEnabled(ckJpg->isChecked()); });
  connect(spedCmp, &QSpinBox::valueChanged, trcCmp, &QSlider::setValue);
  connect(trcCmp, &QSlider::valueChanged, spedCmp, &QSpinBox::setValue);

  connect(btnBrows, &QPushButton::clicked, this, &TfrmPreference::btnBrowsClick);
  connect(btnOpen, &QPushButton::clicked, this, &TfrmPreference::btnOpenClick);
  connect(btnDefault, &QPushButton::clicked, this, &TfrmPreference::btnDefaultClick);
  connect(btnOk, &QPushButton::clicked, this, &TfrmPreference::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmPreference::btnCancelClick);

  // findChild searches this dialog's children, so the chooser is reused only when it was created
  // with this dialog as owner, as btnBrowsClick passes it.
  ChooseFolder = [this](QWidget* owner, const QString& shown) {
    auto* chooser = findChild<TfmDirectory*>();
    if (!chooser) chooser = new TfmDirectory(owner);
    return chooser->Execute(shown);
  };
}

void TfrmPreference::Prepare() {
  edtSnapDirectory->setText(QString::fromStdString(global_.FolderAtShow(kSnapOutputDirKey)));
  edtSnapDirectory->setCursorPosition(0);
  const TIniStore settings = global_.Settings();
  // A box is only ever ticked here; otherwise it keeps what it showed at an earlier showing.
  const preview::TSnapshotSwitches snapshot = preview::ReadSnapshotSwitches(settings);
  const std::pair<QCheckBox*, bool> boxes[] = {
      {ckFullSize, snapshot.FullSize}, {ckSmallSize, snapshot.SmallSize}, {ckBmp, snapshot.Bmp}, {ckJpg, snapshot.Jpg}};
  for (const auto& [box, on] : boxes)
    if (on) box->setChecked(true);
  SetQualityEnabled(snapshot.Jpg);
  spedCmp->setValue(snapshot.Quality);
  // Set explicitly as well, because an unchanged spin box value sends no signal to the slider.
  trcCmp->setValue(spedCmp->value());
  const int priority = settings.ReadInteger(kSettingsSection, "Priority", 1);
  // An out-of-range stored number has no button, so the earlier choice stays ticked.
  if (QAbstractButton* item = rdGrpPriority->button(priority)) item->setChecked(true);
  ckAllCores->setChecked(settings.ReadInteger(kSettingsSection, kAllCoresKey, 1) != 0);
  // A stored count outside 1 to the processor count is clamped: with 4 threads, a stored 16 shows
  // as 4, and 0 shows as 1.
  spedParallel->setValue(std::clamp(settings.ReadInteger(kSettingsSection, kParallelFilesKey, 1), 1, MostParallelFiles()));
  ckKeepPartial->setChecked(settings.ReadInteger(kSettingsSection, kKeepPartialFilesKey, 0) != 0);
}

// Returns exec's result: Accepted after Ok, Rejected after Cancel or after the window is closed.
int TfrmPreference::Execute() {
  Prepare();
  return exec();
}

TPreferenceValues TfrmPreference::Values() const {
  TPreferenceValues values;
  values.SnapFolder = edtSnapDirectory->text().toStdString();
  values.SmallSize = ckSmallSize->isChecked();
  values.FullSize = ckFullSize->isChecked();
  values.Bmp = ckBmp->isChecked();
  values.Jpg = ckJpg->isChecked();
  values.Quality = spedCmp->value();
  // This is -1 when no radio button is ticked; btnOkClick then leaves the stored priority alone.
  values.Priority = rdGrpPriority->checkedId();
  values.AllCores = ckAllCores->isChecked();
  values.ParallelFiles = spedParallel->value();
  values.KeepPartialFiles = ckKeepPartial->isChecked();
  return values;
}

// Unlike Prepare, this unticks boxes too, so the Default values show exactly. The slider follows
// spedCmp through the value link.
void TfrmPreference::ShowValues(const TPreferenceValues& values) {
  edtSnapDirectory->setText(QString::fromStdString(values.SnapFolder));
  ckSmallSize->setChecked(values.SmallSize);
  ckFullSize->setChecked(values.FullSize);
  ckBmp->setChecked(values.Bmp);
  ckJpg->setChecked(values.Jpg);
  SetQualityEnabled(values.Jpg);
  spedCmp->setValue(values.Quality);
  if (QAbstractButton* item = rdGrpPriority->button(values.Priority)) item->setChecked(true);
  ckAllCores->setChecked(values.AllCores);
  spedParallel->setValue(values.ParallelFiles);
  ckKeepPartial->setChecked(values.KeepPartialFiles);
}

void TfrmPreference::SetQualityEnabled(bool on) {
  spedCmp->setEnabled(on);
  trcCmp->setEnabled(on);
}

void TfrmPreference::btnBrowsClick() {
  // Without a chooser the choice is empty, and the global object decides from the shown text what
  // the box shows afterwards.
  const QString chosen = ChooseFolder ? ChooseFolder(this, edtSnapDirectory->text()) : QString();
  const TFolderChoice choice =
      global_.ChooseFolder(kSnapOutputDirKey, chosen.toStdString(), edtSnapDirectory->text().toStdString());
  edtSnapDirectory->setText(QString::fromStdString(choice.Shown));
}

void TfrmPreference::btnOpenClick() {
  // Opens the folder stored in the settings, not the box's text; the text only gates the call by
  // being longer than two characters.
  const std::string folder =
      global_.Settings().ReadString(kSettingsSection, kSnapOutputDirKey, TGlobalObject::DefaultFolder());
  if (edtSnapDirectory->text().size() > 2) desktop_.OpenFolder(QString::fromStdString(folder));
}

// Changes the controls only; nothing reaches the settings unless Ok follows.
void TfrmPreference::btnDefaultClick() { ShowValues(TPreferenceValues::Defaults(TGlobalObject::DefaultFolder())); }

void TfrmPreference::btnOkClick() {
  const TPreferenceValues values = Values();
  TIniStore settings = global_.Settings();
  // An empty folder is stored as the default folder, so the key never holds an empty path.
  settings.WriteString(kSettingsSection, "snapOutPutDir",
                       values.SnapFolder.empty() ? TGlobalObject::DefaultFolder() : values.SnapFolder);
  settings.WriteBool(kSettingsSection, preview::kSnapBmpKey, values.Bmp);
  settings.WriteBool(kSettingsSection, preview::kSnapJpgKey, values.Jpg);
  settings.WriteBool(kSettingsSection, preview::kSnapFullSizeKey, values.FullSize);
  settings.WriteBool(kSettingsSection, preview::kSnapSmallSizeKey, values.SmallSize);
  // A quality of 0 or below and a priority of -1 are skipped, and the stored values stay as they
  // were.
  if (values.Quality > 0) settings.WriteInteger(kSettingsSection, preview::kJpgQualityKey, values.Quality);
  if (values.Priority >= 0) settings.WriteInteger(kSettingsSection, "priority", values.Priority);
  settings.WriteBool(kSettingsSection, kAllCoresKey, values.AllCores);
  settings.WriteInteger(kSettingsSection, kParallelFilesKey, values.ParallelFiles);
  settings.WriteBool(kSettingsSection, kKeepPartialFilesKey, values.KeepPartialFiles);
  // Closes the dialog with Accepted only after every value has been written.
  accept();
}

void TfrmPreference::btnCancelClick() { reject(); }

}  // namespace tarvex

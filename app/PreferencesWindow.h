// The preferences window (TfrmPreference, "Preference"): where snapshots go, which sizes and
// formats are written, the JPEG quality, the priority of the conversion threads, whether the codecs
// use every processor core, how many files a run converts at once and whether a stopped
// conversion keeps its partly converted file. Everything
// is kept in section "settings"; nothing but a folder chosen with Browse is stored before Ok.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace tarvex {

class IDesktopServices;
class TGlobalObject;

// The values the window edits, with the rules that tie the boxes together.
struct TPreferenceValues {
  std::string SnapFolder;
  bool SmallSize = false;
  bool FullSize = false;
  bool Bmp = false;
  bool Jpg = false;
  int Quality = 30;   // 1 ... 100
  int Priority = 1;   // 0 Idle, 1 Normal, 2 Lower, 3 Lowest
  bool AllCores = true;   // the codecs choose their thread counts; off: one thread per codec
  int ParallelFiles = 1;  // files converted at the same time, 1 ... the processor count
  bool KeepPartialFiles = false;  // a stopped conversion keeps what it wrote; off: the file goes

  // One box of a pair was clicked and now shows `on`: the pair never ends up with both boxes
  // off, so the clicked box is ticked again when the other one is off. Returns the clicked box.
  static bool KeepOneOfPair(bool on, bool other) { return on || !other; }
  // The defaults the Default button shows.
  static TPreferenceValues Defaults(const std::string& defaultFolder);
};

class TfrmPreference : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 500;

  TfrmPreference(TGlobalObject& global, IDesktopServices& desktop, QWidget* parent = nullptr);

  // Loads the controls from the settings (the window's show); Execute shows it modally.
  void Prepare();
  int Execute();

  // The folder chooser; returns the chosen folder, empty when none. Tests put their own here.
  std::function<QString(QWidget* parent, const QString& shown)> ChooseFolder;

  // The values the controls show now.
  TPreferenceValues Values() const;

  QLineEdit* edtSnapDirectory = nullptr;
  QPushButton* btnBrows = nullptr;
  QPushButton* btnOpen = nullptr;
  QCheckBox* ckSmallSize = nullptr;
  QCheckBox* ckFullSize = nullptr;
  QCheckBox* ckBmp = nullptr;
  QCheckBox* ckJpg = nullptr;
  QSpinBox* spedCmp = nullptr;
  QSlider* trcCmp = nullptr;
  QButtonGroup* rdGrpPriority = nullptr;
  QCheckBox* ckAllCores = nullptr;
  QSpinBox* spedParallel = nullptr;
  QCheckBox* ckKeepPartial = nullptr;
  QPushButton* btnDefault = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 public slots:
  void btnBrowsClick();
  void btnOpenClick();
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick();

 private:
  void ShowValues(const TPreferenceValues& values);
  void SetQualityEnabled(bool on);

  TGlobalObject& global_;
  IDesktopServices& desktop_;
};

}  // namespace tarvex

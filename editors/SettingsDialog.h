// The output settings dialog (TfrmSettings, caption "Settings"): the user picks an output format
// in the grouped picker and sets that format's frame size, encoders, bit rates, frame rate,
// picture fitting, sample rate, channels and volume. The rows each box offers come from the
// catalogue (tarvexformat.ini); the choices are stored per format in the user's settings file on
// Ok and nowhere on Cancel. Every showing reloads both files.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "IniStore.h"
#include "MessageBox.h"
#include "OutputSettingsRules.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace tarvex {

class TFormatPicker;
class TSettingsComboBox;

class TfrmSettings : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 475;
  static constexpr int kHeight = 370;

  // settings: tarvexconverter.ini, catalogue: tarvexformat.ini.
  TfrmSettings(TIniStore settings, TIniStore catalogue, QWidget* parent = nullptr);
  ~TfrmSettings() override;

  // Message boxes and the system beep; tests put recorders here.
  TMessageFunction Message = ShowMessageBox;
  std::function<void()> Beep;
  // Runs after Ok has written the settings, before the dialog closes: the owner rebuilds its own
  // format picker from the files so it shows the format chosen here.
  std::function<void()> FormatCommitted;

  // The showing sequence; showEvent runs it, tests may call it directly.
  void FormShow();
  void btnDefaultClick();
  void btnOkClick();
  void btnCancelClick();
  // The checks run when the user leaves an editable box; false when the text stays invalid.
  bool cmbVideoSizeExit();
  bool cmbVideoBitRateExit();
  bool cmbSamplerateExit();
  bool cmbAudioBitRateExit();

  // Encoders the loaded codec library can use; a chosen encoder it lacks is stored as its known
  // equivalent. Unset: the loaded library decides.
  std::function<bool(const std::string&)> EncoderUsable;

  // The format being edited (a picker row's text and its code as decimal text).
  QString FormatName;
  QString FormatCode;

  TFormatPicker* picker = nullptr;  // edt1, imgbtn1 and lst1
  QGroupBox* grpbxVideo = nullptr;
  QComboBox* cmbVideoSize = nullptr;
  QComboBox* cmbVideoBitRate = nullptr;
  QLabel* lblVideoBitRate = nullptr;  // says whether the box holds bit rates or quality levels
  QComboBox* cmbVideoEncoder = nullptr;
  QComboBox* cmbFrameRate = nullptr;
  QComboBox* cmbZoom = nullptr;
  QGroupBox* grpbxAudio = nullptr;
  QComboBox* cmbSamplerate = nullptr;
  QComboBox* cmbAudioBitRate = nullptr;
  QComboBox* cmbAudioEncoder = nullptr;
  QComboBox* cmbChannel = nullptr;
  QComboBox* cmbVolume = nullptr;
  QPushButton* btnDefault = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  // The boxes in the order the catalogue fills them, each with its list key.
  std::vector<std::pair<TSettingsComboBox*, std::string>> ListBoxes() const;
  std::string Section() const;
  // Fills every box from the catalogue section of FormatCode.
  void FillBoxes();
  // Selects the stored rows; withTexts puts a stored typed value back into an editable box.
  void SelectStored(bool withTexts);
  // Enables and greys the video and audio boxes by their encoder lists.
  void ApplyEnabling();
  // Captions the bit-rate box as a bit rate or, for a format rated by one, a quality level.
  void ShowBitRateMeaning();
  bool QualityLevelFormat() const;
  void OnFormatChosen(int code, const QString& name);
  // Checks the box's text; false when it stays invalid (no second row to fall back on).
  bool RunExitCheck(QComboBox* box, const std::function<TExitVerdict(const std::string&)>& check);
  void WriteChoices();
  void ShowPlainMessage(const QString& text);

  TIniStore settings_;
  TIniStore catalogue_;
  bool checking_ = false;  // an exit check is running (and may be showing its message)
};

}  // namespace tarvex

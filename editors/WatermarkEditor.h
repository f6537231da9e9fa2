// The watermark editor (TfrmWaterMark, caption "Water Mark"): plays one source file with its own
// player and lets the user place, style and time text and picture watermarks over its frames;
// on Ok the marks are written into the file's job record in list order.
//
// Threads: every row, layer and control is touched in the main thread only. The player's hook
// (its video thread) copies the frame under the editor's frame lock and hands it on through one
// queued call; the main thread shows the frame and decides which layers are visible.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "EditorTarget.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "MessageBox.h"
#include "Player.h"
#include "WatermarkItem.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace tarvex {

class TPreviewSlider;
class TTimeRangeSlider;
class TWmView;

class TfrmWaterMark : public QDialog {
  Q_OBJECT

 public:
  // The hidden panel the player is told it draws into (the view paints the frames itself).
  static constexpr int kPanelWidth = 592;
  static constexpr int kPanelHeight = 427;
  static constexpr int kRowHeight = 24;
  // How long a seek by the position slider is given before frames move the slider again.
  static constexpr int kSeekSettleMs = 300;

  // settings: tarvexconverter.ini ("settings"/"mute").
  explicit TfrmWaterMark(TIniStore settings, QWidget* parent = nullptr);
  ~TfrmWaterMark() override;

  TMessageFunction Message = ShowMessageBox;
  // "&Help": the owner opens the help page on watermarks.
  std::function<void()> HelpRequested;
  // Asks for the picture of "Add Image" (empty: the user cancelled). Replaceable by tests.
  std::function<QString()> ChooseImageFile;

  // Shows the editor modally for the target; the dialog's result code.
  int ShowFor(const TEditorTarget& target);
  // The same showing without waiting for the window to close (tests drive it from outside).
  void ShowWithoutWaiting(const TEditorTarget& target);

  // The file filter of "Add Image": every picture format Qt reads first, then bitmaps.
  static QString ImageFileFilter();

  // Handlers; showEvent runs FormShow, the widgets' signals run the others.
  void FormShow();
  void ZOZizavoFileOpen(int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                        int& screenHeight);
  // The player's video thread: copies the frame and hands it to the main thread.
  void ZOZizavoHook(TBitmap* bitmap, int64_t pts);
  void ZOZizavoState(TPlayState state);
  // The main thread's part of a hooked frame: the picture, the layers shown at pts (microseconds),
  // the time label and the position slider. A null frame keeps the picture.
  void ShowFrame(const QImage& frame, int64_t pts);
  void btnAddTextClick();
  void btnAddImageClick();
  void btnDeleteClick();
  void btnUpClick();
  void btnDownClick();
  void lsboxClick();
  void lsboxDblClick();
  void edt1Change(const QString& text);
  void edt1Exit();
  void trcTextHorizChange(int value);
  void trcTextVertChange(int value);
  void trcTextTranChange(int value);
  void trcRangeChange(int lower, int upper);
  void btnStartUp1Click();
  void btnStartUpStartDownClick();
  void btnStartUpEndUpClick();
  void btnStartUpEndDownClick();
  void rb1Click();
  void rb2Click();
  void suiColorBoxbackgroundChange();
  void suiColorBoxcmbChange();
  void suiFontCmbChange();
  void suiFontSizeCmbChange();
  void suiChkStyleClick();
  void ImgViewLayerPressed(TWmLayer* layer);
  void ImgViewLayerChanged(TWmLayer* layer);
  void imgbtnPlayClick();
  void imgbtnpauseClick();
  void trcPreviewMouseDown();
  void trcPreviewChange(int value);
  void btnOkClick();
  void btnCancelClick();
  void btnCloseClick();
  void btnHelpClick();
  // Enables or disables the property controls as a group.
  void FormControlsEnabled(bool enabled);
  // Draws the selected text mark again from its row (text, font, background), keeping its
  // top-left corner and its opacity.
  void AddText();

  // Editor state, for tests.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  TWmItemRec& Row(int index) { return *rows_.at(index); }
  QString RowText(int index) const;
  int SelectedRow() const;
  int64_t DurationUs() const { return durationUs_; }
  bool DraggingPreview() const { return draggingPreview_; }
  // The colour of a colour box's current row.
  static uint32_t ColorBoxColor(const QComboBox* box);

  TZOZizavo ZOZizavo;
  TWmView* ImgView = nullptr;
  QListWidget* lsbox = nullptr;
  QLineEdit* edt1 = nullptr;
  QPushButton* btnAddText = nullptr;
  QPushButton* btnAddImage = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnUp = nullptr;
  QPushButton* btnDown = nullptr;
  QSlider* trcTextHoriz = nullptr;
  QLineEdit* edtTextHoriz = nullptr;
  QSlider* trcTextVert = nullptr;
  QLineEdit* edtTextVert = nullptr;
  QSlider* trcTextTran = nullptr;
  QLineEdit* edtTextTran = nullptr;
  TTimeRangeSlider* trcRange = nullptr;
  QLineEdit* edtStart = nullptr;
  QLineEdit* edtEnd = nullptr;
  QPushButton* btnStartUp = nullptr;
  QPushButton* btnStartDown = nullptr;
  QPushButton* btnEndUp = nullptr;
  QPushButton* btnEndDown = nullptr;
  QRadioButton* rb1 = nullptr;
  QRadioButton* rb2 = nullptr;
  QComboBox* suiColorBoxbackground = nullptr;
  QComboBox* suiColorBoxcmb = nullptr;
  QFontComboBox* suiFontCmb = nullptr;
  QComboBox* suiFontSizeCmb = nullptr;
  QCheckBox* suiChkBold = nullptr;
  QCheckBox* suiChkItalic = nullptr;
  QCheckBox* suiChkUnderline = nullptr;
  QCheckBox* suiChkStrikeOut = nullptr;
  QPushButton* imgbtnPlay = nullptr;
  QPushButton* imgbtnpause = nullptr;
  TPreviewSlider* trcPreview = nullptr;
  QLabel* lblTime = nullptr;
  QLabel* lblPTS = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 public slots:
  // Every way of closing (Ok, Cancel, Escape, the close box) passes here: the hook goes off, the
  // player stops and the rows with their layers are freed.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  void BuildProperties();
  void ClearRows();
  void RebuildRows(const TlvFilesRecord& record);
  // Appends a row with its object; the layer (if any) joins the view.
  void AppendRow(const QString& text, std::unique_ptr<TWmItemRec> item, bool pictureIcon);
  void SelectRow(int row);
  void Restack();
  void SwapRows(int a, int b);
  TWmItemRec* SelectedItem();
  int RowOfLayer(const TWmLayer* layer) const;
  void ShowPlacement(const TWmLayer* layer);
  void ShowRange(int startSec, int endSec);
  void ShowTextControls(const TWmItemRec* item);
  void MoveSelected(double left, double top);
  // The font the controls describe: a new text mark gets it.
  TWmFont ControlsFont() const;
  void CloseInlineEditor();
  void WriteRecord(TlvFilesRecord& record) const;
  // The queued half of the hook's hand-off.
  Q_INVOKABLE void TakeFrame();

  TIniStore settings_;
  TEditorTarget target_;
  int64_t durationUs_ = 0;
  bool fileOpened_ = false;
  bool atEnd_ = false;
  bool draggingPreview_ = false;
  // Controls are being set from a row: their change handlers must not write back into it.
  bool filling_ = false;
  std::vector<std::unique_ptr<TWmItemRec>> rows_;
  QTimer* seekSettle_ = nullptr;

  // Between the video thread and the main thread, under frameLock_.
  std::mutex frameLock_;
  QImage lastFrame_;
  int64_t lastPts_ = 0;
  bool handOffPending_ = false;
};

}  // namespace tarvex

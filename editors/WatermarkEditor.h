// The watermark editor (TfrmWaterMark, caption "Water Mark"): plays one source file with its own
// player and lets the user place, style and time text and picture watermarks over its frames;
// on Ok the marks are written into the file's job record in list order.
#pragma once

#include <QDialog>
#include <functional>

#include "EditorTarget.h"
#include "IniStore.h"
#include "MessageBox.h"

namespace tarvex {

class TfrmWaterMark : public QDialog {
  Q_OBJECT

 public:
  // settings: tarvexconverter.ini ("settings"/"mute").
  explicit TfrmWaterMark(TIniStore settings, QWidget* parent = nullptr);
  ~TfrmWaterMark() override;

  TMessageFunction Message = ShowMessageBox;
  // "&Help": the owner opens the help page on watermarks.
  std::function<void()> HelpRequested;

  // Shows the editor modally for the target; the dialog's result code.
  int ShowFor(const TEditorTarget& target);
  // The same showing without waiting for the window to close (tests drive it from outside).
  void ShowWithoutWaiting(const TEditorTarget& target);

 private:
  TIniStore settings_;
  TEditorTarget target_;
};

}  // namespace tarvex

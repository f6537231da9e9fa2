// The crop and effects editor (TfrmCrop, caption "Crop"): plays one source file with its own
// player, shows the source with a crop rectangle and the result of crop and picture effects side
// by side, and on Ok writes the margins and effect values into the file's job record.
#pragma once

#include <QDialog>

#include "EditorTarget.h"
#include "IniStore.h"
#include "MessageBox.h"

namespace tarvex {

class TfrmCrop : public QDialog {
  Q_OBJECT

 public:
  // settings: tarvexconverter.ini ("settings"/"volume", "settings"/"mute").
  explicit TfrmCrop(TIniStore settings, QWidget* parent = nullptr);
  ~TfrmCrop() override;

  TMessageFunction Message = ShowMessageBox;

  // Shows the editor modally for the target; the dialog's result code.
  int ShowFor(const TEditorTarget& target);
  // The same showing without waiting for the window to close (tests drive it from outside).
  void ShowWithoutWaiting(const TEditorTarget& target);

 private:
  TIniStore settings_;
  TEditorTarget target_;
};

}  // namespace tarvex

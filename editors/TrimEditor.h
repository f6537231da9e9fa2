// The trim editor (TfrmTrim, caption "Trim"): plays one source file with its own player and lets
// the user choose a time range on a bar with a start and an end marker. Ok writes the range into
// the file's job record (TrimStart, TrimLength in microseconds); Cancel writes nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "IniStore.h"
#include "JobRecord.h"
#include "MessageBox.h"

namespace tarvex {

// What one showing of the editor works on. The owner resolves the file list's current row
// (making the first row current when none is) before it shows the editor.
struct TTrimTarget {
  TlvFilesRecord* Record = nullptr;   // null: the list is empty, the window stays idle
  bool MadeFirstRowCurrent = false;   // the owner had to make the first row current
  std::function<void()> RecordChanged;  // Ok wrote the record: the owner redraws the row
};

class TfrmTrim : public QDialog {
  Q_OBJECT

 public:
  // settings: tarvexconverter.ini ("settings"/"mute").
  explicit TfrmTrim(TIniStore settings, QWidget* parent = nullptr);
  ~TfrmTrim() override;

  TMessageFunction Message = ShowMessageBox;

  // Shows the editor modally for the target; the dialog's result code.
  int ShowFor(const TTrimTarget& target);
};

}  // namespace tarvex

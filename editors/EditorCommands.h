// The row of command buttons the editors end with: "&Default", "Ok" and "Cancel", right-aligned.
#pragma once

class QPushButton;
class QWidget;

namespace tarvex {

struct TEditorCommands {
  QPushButton* Default = nullptr;
  QPushButton* Ok = nullptr;
  QPushButton* Cancel = nullptr;
};

// Makes the three buttons on window with the row's right end at right and its top at top. None
// of them is an auto-default button: Enter in the window does not close it.
TEditorCommands MakeEditorCommands(QWidget* window, int right, int top);

}  // namespace tarvex

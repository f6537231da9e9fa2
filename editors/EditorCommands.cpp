/*
 * Places three buttons in one row whose right end is at right: Default, Ok and Cancel, each 84 by
 * 28 pixels, 8 pixels apart.
 */
#include "EditorCommands.h"

#include <QPushButton>

namespace tarvex {

namespace {

constexpr int kButtonWidth = 84;
constexpr int kButtonHeight = 28;
constexpr int kGap = 8;

}  // namespace

TEditorCommands MakeEditorCommands(QWidget* window, int right, int top) {
  auto command = [window, top](const char* caption, int x) {
    auto* button = new QPushButton(caption, window);
    button->setGeometry(x, top, kButtonWidth, kButtonHeight);
    button->setAutoDefault(false);
    return button;
  };
  TEditorCommands commands;
  // For right = 900: Default starts at x 632, Ok at 724 and Cancel at 816.
  commands.Default = command("&Default", right - 3 * kButtonWidth - 2 * kGap);
  commands.Ok = command("Ok", right - 2 * kButtonWidth - kGap);
  commands.Cancel = command("Cancel", right - kButtonWidth);
  return commands;
}

}  // namespace tarvex

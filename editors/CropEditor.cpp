#include "CropEditor.h"

namespace tarvex {

// The window's controls come with the editor itself; until then it opens empty.
TfrmCrop::TfrmCrop(TIniStore settings, QWidget* parent) : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle("Crop");
}

TfrmCrop::~TfrmCrop() = default;

int TfrmCrop::ShowFor(const TEditorTarget& target) {
  target_ = target;
  return exec();
}

void TfrmCrop::ShowWithoutWaiting(const TEditorTarget& target) {
  target_ = target;
  open();
}

}  // namespace tarvex

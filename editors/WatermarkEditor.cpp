#include "WatermarkEditor.h"

namespace tarvex {

// The window's controls come with the editor itself; until then it opens empty.
TfrmWaterMark::TfrmWaterMark(TIniStore settings, QWidget* parent) : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle("Water Mark");
}

TfrmWaterMark::~TfrmWaterMark() = default;

int TfrmWaterMark::ShowFor(const TEditorTarget& target) {
  target_ = target;
  return exec();
}

void TfrmWaterMark::ShowWithoutWaiting(const TEditorTarget& target) {
  target_ = target;
  open();
}

}  // namespace tarvex

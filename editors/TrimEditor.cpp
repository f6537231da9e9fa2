#include "TrimEditor.h"

namespace tarvex {

TfrmTrim::TfrmTrim(TIniStore settings, QWidget* parent) : QDialog(parent) {
  (void)settings;
  setWindowTitle("Trim");
}

TfrmTrim::~TfrmTrim() = default;

int TfrmTrim::ShowFor(const TTrimTarget&) { return exec(); }

}  // namespace tarvex

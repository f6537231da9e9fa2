#include "SettingsDialog.h"

#include <QApplication>

namespace tarvex {

TfrmSettings::TfrmSettings(TIniStore settings, TIniStore catalogue, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)), catalogue_(std::move(catalogue)) {
  setWindowTitle("Settings");
  Beep = [] { QApplication::beep(); };
}

TfrmSettings::~TfrmSettings() = default;

void TfrmSettings::FormShow() {}
void TfrmSettings::btnDefaultClick() {}
void TfrmSettings::btnOkClick() { accept(); }
void TfrmSettings::btnCancelClick() { reject(); }

void TfrmSettings::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

}  // namespace tarvex

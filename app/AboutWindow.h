// The about window (TfrmAbout): the product name and version, the notice line, the web address
// as a link opened in the desktop's browser, and an OK button. Shown modally from the Help menu.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace tarvex {

class IDesktopServices;

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kNotice =
      "Copyright \u00A9 2026 the Tarvex Converter developers. Built on FFmpeg, SDL and Qt.";

  // title: the product name; version: its version text; webURL: the address the link opens.
  TfrmAbout(const QString& title, const QString& version, const QString& webURL, IDesktopServices& desktop,
            QWidget* parent = nullptr);

  // Shows the window modally until OK or close.
  int Execute();

  QLabel* lblTitle = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblNotice = nullptr;
  QLabel* lblWeb = nullptr;
  QPushButton* btnOK = nullptr;

 private:
  IDesktopServices& desktop_;
};

}  // namespace tarvex

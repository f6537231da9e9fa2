// Tarvex Converter: the program's entry point.
#include <QMessageBox>

#include "ErrorHandler.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "MediaLoader.h"
#include "PreviewWindow.h"

using namespace tarvex;

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  QApplication::setApplicationName("Tarvex Converter");
  QApplication::setApplicationDisplayName("Tarvex Converter");
  // Engine events handed to the main thread are served by the Qt event loop.
  TMainThreadPump pump;
  TPreviewWindowFactory previewWindows;
  SetPreviewWindowFactory(&previewWindows);

  TfrmMain window;
  if (!window.Converter.LoadLibraries(DefaultLibraryFolder()))
    QMessageBox::critical(nullptr, QApplication::applicationName(),
                          QString::fromStdString(window.Converter.LastErrMsg()));
  window.show();
  const int result = app.exec();
  SetPreviewWindowFactory(nullptr);
  return result;
}

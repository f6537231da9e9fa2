// Tarvex Converter: the program's entry point.
#include <QMessageBox>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "CoverWindow.h"
#include "ErrorHandler.h"
#include "GlobalObject.h"
#include "LogFile.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "MediaLoader.h"
#include "MyUtils.h"
#include "PreviewWindow.h"
#include "SessionAutosave.h"

using namespace tarvex;

int main(int argc, char** argv) {
  // The player draws with SDL into native X11 windows; in a Wayland session that works through
  // XWayland, so the xcb platform is chosen unless the user asked for another one.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  TApplication app(argc, argv);
  // File names in any language: the narrow character set comes from the user's locale.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // A long file list keeps many files open while it is probed and converted.
  RaiseOpenFileLimit();
  QApplication::setApplicationName("Tarvex Converter");
  QApplication::setApplicationDisplayName("Tarvex Converter");
  // What the messages leave out (full paths, the libraries' own words) is kept in the log file.
  TLogFile log(TLogFile::DefaultPath());
  const TLogFile::TConnection logConnection = log.ConnectLogger();
  // Engine events handed to the main thread are served by the Qt event loop.
  TMainThreadPump pump;
  TPreviewWindowFactory previewWindows;
  SetPreviewWindowFactory(&previewWindows);

  TfrmMain window;
  // The editors the program keeps for its whole run are made with the main window.
  window.CreateEditors();
  if (!window.Converter.LoadLibraries(DefaultLibraryFolder()))
    QMessageBox::critical(nullptr, QApplication::applicationName(),
                          QString::fromStdString(window.Converter.LastErrMsg()));
  window.show();
  // The splash stands over the starting program and closes itself once the main window is up;
  // it is painted now so that it appears before the event loop runs.
  TfrmCover cover(QString::fromStdString(TGlobalObject::ShippedDataFolder()), [&window] { return window.isVisible(); });
  cover.show();
  cover.repaint();
  QApplication::processEvents();
  // Files and folders named on the command line (Qt has taken its own options out) are added
  // once the event loop runs, so the window is up and shows the rows as they come.
  QStringList ignored;
  const QStringList startup = StartupPathsFromArguments(QApplication::arguments().mid(1), &ignored);
  for (const QString& option : ignored)
    std::fprintf(stderr, "tarvex-converter: unknown option %s ignored\n", option.toLocal8Bit().constData());
  // The list of a session that ended without a normal exit is offered back first, then the list
  // is kept on disk while the program runs.
  QTimer::singleShot(0, &window, [&window] { window.StartSession(TSessionAutosave::DefaultFolder()); });
  if (!startup.isEmpty()) QTimer::singleShot(0, &window, [&window, startup] { window.AddStartupPaths(startup); });
  const int result = app.exec();
  SetPreviewWindowFactory(nullptr);
  return result;
}

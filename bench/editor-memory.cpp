// editor-memory [--openings N] [--hold MS] [--editors trim,crop,watermark,settings] FILE
// Opens each editor of the main window N times (20 by default) on FILE while its player plays
// it, closes it after MS milliseconds (1000 by default), and prints the process's resident memory
// at start, after the first opening of each editor and after every fifth:
//   start: 87.1 MB
//   crop 1: 93.0 MB
//   crop 5: 95.3 MB
//   ...
//   growth: 12.4 MB
// Its settings live in editor-memory-data beside the program (or TARVEX_DATA_DIR).
// The growth is, summed over the editors, each editor's last figure less its figure after its
// first opening: the first opening builds what the program keeps for its life (the display and
// sound drivers SDL loads, fonts, the libraries' tables), later ones must not add to it.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ErrorHandler.h"
#include "FileListView.h"
#include "MainThreadPump.h"
#include "MainWindow.h"
#include "MediaLoader.h"

using namespace tarvex;

namespace {

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--openings N] [--hold MS] [--editors trim,crop,watermark,settings] FILE\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int openings = 20, hold = 1000;
  std::string file, editors = "trim,crop,watermark,settings";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--openings" && i + 1 < argc) openings = std::atoi(argv[++i]);
    else if (arg == "--hold" && i + 1 < argc) hold = std::atoi(argv[++i]);
    else if (arg == "--editors" && i + 1 < argc) editors = argv[++i];
    else if (arg.rfind("--", 0) == 0) return Usage(argv[0]);
    else file = arg;
  }
  if (file.empty() || openings < 1 || hold < 0) return Usage(argv[0]);

  // A settings folder of its own beside the program, so the user's settings are never touched.
  if (std::getenv("TARVEX_DATA_DIR") == nullptr) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "editor-memory-data";
    ::setenv("TARVEX_DATA_DIR", folder.c_str(), 1);
  }
  TApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  TMainThreadPump pump;
  TfrmMain window;
  // No question blocks the run; the answers are those of a user who goes on.
  window.Message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons) {
    return QMessageBox::Yes;
  };
  window.CreateEditors();
  if (!window.Converter.LoadLibraries(DefaultLibraryFolder())) {
    std::fprintf(stderr, "%s\n", window.Converter.LastErrMsg().c_str());
    return 1;
  }
  window.show();
  if (window.AddStartupPaths({QString::fromLocal8Bit(file.c_str())}) != 1) {
    std::fprintf(stderr, "%s: cannot add %s\n", argv[0], file.c_str());
    return 1;
  }
  QApplication::processEvents();

  std::vector<std::pair<std::string, std::function<void()>>> commands;
  for (const std::string& name : {std::string("trim"), std::string("crop"), std::string("watermark"),
                                  std::string("settings")}) {
    if (("," + editors + ",").find("," + name + ",") == std::string::npos) continue;
    std::function<void()> open;
    if (name == "trim") open = [&window] { window.TrimClick(); };
    if (name == "crop") open = [&window] { window.CropClick(); };
    if (name == "watermark") open = [&window] { window.WaterMarkClick(); };
    if (name == "settings") open = [&window] { window.SettingsClick(); };
    commands.emplace_back(name, open);
  }

  const double start = ResidentMegabytes();
  std::printf("start: %.1f MB\n", start);
  std::fflush(stdout);
  double last = start, growth = 0;
  for (const auto& [name, open] : commands) {
    double first = 0;
    for (int i = 1; i <= openings; ++i) {
      // The editor is modal: a timer closes it as its Cancel does.
      QTimer::singleShot(hold, &window, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
      });
      open();
      QApplication::processEvents();
      last = ResidentMegabytes();
      if (i == 1) first = last;
      if (i == 1 || i % 5 == 0 || i == openings) {
        std::printf("%s %d: %.1f MB\n", name.c_str(), i, last);
        std::fflush(stdout);
      }
    }
    growth += last - first;
  }
  std::printf("growth: %.1f MB\n", growth);
  window.Message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons) {
    return QMessageBox::Yes;
  };
  window.close();
  return 0;
}

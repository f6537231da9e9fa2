// Stand-ins for the main window's links to the desktop and to the power switch: tests never open
// a file manager or a browser and never power the machine off.
#pragma once

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConversionRun.h"
#include "DesktopServices.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "TestSupport.h"

namespace tarvex::test {

struct TNoDesktop : IDesktopServices {
  bool OpenFolder(const QString&) override { return true; }
  bool OpenUrl(const QString&) override { return true; }
};

// Records the web addresses the window opens; folders are only acknowledged.
struct TUrlRecordingDesktop : IDesktopServices {
  std::vector<QString>* urls;
  explicit TUrlRecordingDesktop(std::vector<QString>* u) : urls(u) {}
  bool OpenFolder(const QString&) override { return true; }
  bool OpenUrl(const QString& url) override {
    urls->push_back(url);
    return true;
  }
};

struct TNoPower : IPowerControl {
  bool CanPowerOff() override { return false; }
  bool PowerOff() override { return false; }
};

// The folders of a main-window test: a settings folder the window reads (TARVEX_DATA_DIR), an
// output folder stored there as the window's output folder, and a folder for the test's media.
// The current format is the iPhone one (code 1, 480x320 at a bit rate) that these tests were
// written for; a settings file without a format starts elsewhere (see AppFirstStartTest).
struct TWindowFolders {
  std::string Data, Out, Media;
};
inline TWindowFolders PrepareWindowFolders() {
  TWindowFolders folders{TempDir(), TempDir() + "/out", TempDir()};
  std::filesystem::create_directories(folders.Out);
  ::setenv("TARVEX_DATA_DIR", folders.Data.c_str(), 1);
  TIniStore settings(folders.Data + "/" + kSettingsFileName);
  settings.WriteString(kSettingsSection, kOutputDirKey, folders.Out);
  settings.WriteInteger(kSettingsSection, "FormatCode", 1);
  return folders;
}

}  // namespace tarvex::test

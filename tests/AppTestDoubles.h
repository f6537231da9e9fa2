// Stand-ins for the main window's links to the desktop and to the power switch: tests never open
// a file manager or a browser and never power the machine off.
#pragma once

#include <QString>

#include "ConversionRun.h"
#include "DesktopServices.h"

namespace tarvex::test {

struct TNoDesktop : IDesktopServices {
  bool OpenFolder(const QString&) override { return true; }
  bool OpenUrl(const QString&) override { return true; }
};

struct TNoPower : IPowerControl {
  bool CanPowerOff() override { return false; }
  bool PowerOff() override { return false; }
};

}  // namespace tarvex::test

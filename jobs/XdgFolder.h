// The program's folder under one of the XDG base directories: $VARIABLE/tarvex-converter, or
// $HOME/HOME_FALLBACK/tarvex-converter when the variable is unset or not an absolute path
// (relative values are invalid by the XDG rules and are ignored). Settings live under
// XDG_CONFIG_HOME, the running session's list under XDG_DATA_HOME, the log under XDG_STATE_HOME.
#pragma once

#include <string>

namespace tarvex {

std::string XdgProgramFolder(const char* variable, const char* homeFallback);

}  // namespace tarvex

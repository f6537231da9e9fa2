/*
 * Forms the program's folder from an absolute XDG variable, or from a fallback under the home
 * folder.
 */
#include "XdgFolder.h"

#include <cstdlib>

#include "GlobalObject.h"

namespace tarvex {

std::string XdgProgramFolder(const char* variable, const char* homeFallback) {
  const char* value = std::getenv(variable);
  std::string base =
      value != nullptr && value[0] == '/' ? std::string(value) : TGlobalObject::HomeFolder() + "/" + homeFallback;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/tarvex-converter";
}

}  // namespace tarvex

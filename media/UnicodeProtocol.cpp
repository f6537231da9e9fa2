#include "UnicodeProtocol.h"

namespace tarvex {

void RegisterUnicodeProtocol() {}

}  // namespace tarvex

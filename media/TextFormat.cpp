/*
 * Formats printf-style text into a std::string: FormatText passes its arguments to FormatTextV,
 * which tries a 2048-byte stack buffer, then formats again at the exact length when the text is
 * longer.
 */
#include "TextFormat.h"

#include <cstdio>

#include "Bindings.h"

namespace tarvex {

std::string FormatTextV(const char* fmt, va_list args) {
  auto format = lib::crt.vsnprintf ? lib::crt.vsnprintf : &std::vsnprintf;
  char buffer[2048];
  va_list copy;
  // Formatting consumes a va_list, so each pass reads its own copy and args stays usable for the
  // second pass.
  va_copy(copy, args);
  int n = format(buffer, sizeof buffer, fmt, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  // Longer than the fixed buffer: format again into one of the exact size.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  format(text.data(), text.size(), fmt, copy);
  va_end(copy);
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string FormatText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = FormatTextV(fmt, args);
  va_end(args);
  return text;
}

}  // namespace tarvex

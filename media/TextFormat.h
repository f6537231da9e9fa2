// printf-style formatting into a std::string of any length, through the C run-time table
// (the process's own vsnprintf until that table is bound, so early messages are not lost).
#pragma once

#include <cstdarg>
#include <string>

namespace tarvex {

std::string FormatTextV(const char* fmt, va_list args);
std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvex

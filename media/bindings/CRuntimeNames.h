// Entry points of the C library that the program's own C-style formatting and file reading use.
#pragma once
#define TARVEX_CRUNTIME_FUNCTIONS(X) \
  X(fopen)                           \
  X(fclose)                          \
  X(fread)                           \
  X(fwrite)                          \
  X(fseeko)                          \
  X(ftello)                          \
  X(snprintf)                        \
  X(vsnprintf)                       \
  X(strtod)                          \
  X(strtol)
#define TARVEX_CRUNTIME_VARIABLES(X)

// Entry points of the C library that the program's own C-style formatting and file reading use,
// and the allocator's trim that hands freed memory back to the system.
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
  X(strtol)                          \
  X(malloc_trim)
#define TARVEX_CRUNTIME_VARIABLES(X)

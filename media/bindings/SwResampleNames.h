// Entry points of libswresample that the program calls (see AVCodecNames.h).
#pragma once
#define TARVEX_SWRESAMPLE_FUNCTIONS(X) \
  X(swresample_version)                \
  X(swr_alloc)                         \
  X(swr_init)                          \
  X(swr_free)                          \
  X(swr_convert)                       \
  X(swr_get_class)
#define TARVEX_SWRESAMPLE_VARIABLES(X)

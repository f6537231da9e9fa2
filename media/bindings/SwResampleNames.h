// Entry points of libswresample that the program calls (see AVCodecNames.h).
#pragma once
// PrepareConverter builds its converter with swr_alloc_set_opts2, swr_set_matrix and swr_init.
// ConvertFrame sizes AudioBuf with swr_get_out_samples before calling swr_convert.
#define TARVEX_SWRESAMPLE_FUNCTIONS(X) \
  X(swresample_version)                \
  X(swr_alloc)                         \
  X(swr_init)                          \
  X(swr_free)                          \
  X(swr_convert)                       \
  X(swr_get_class)                   \
  X(swr_alloc_set_opts2)             \
  X(swr_set_compensation)            \
  X(swr_get_delay)                   \
  X(swr_get_out_samples)             \
  X(swr_is_initialized)               \
  X(swr_set_matrix)
// Expands to nothing for any X.
#define TARVEX_SWRESAMPLE_VARIABLES(X)

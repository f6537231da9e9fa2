// Entry points of libswscale that the program calls (see AVCodecNames.h).
#pragma once
#define TARVEX_SWSCALE_FUNCTIONS(X) \
  X(swscale_version)                \
  X(sws_getContext)                 \
  X(sws_getCachedContext)           \
  X(sws_scale)                      \
  X(sws_freeContext)                \
  X(sws_get_class)                  \
  X(sws_isSupportedInput)           \
  X(sws_isSupportedOutput)
#define TARVEX_SWSCALE_VARIABLES(X)

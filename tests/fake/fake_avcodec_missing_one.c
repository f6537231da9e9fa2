/* A libavcodec stand-in that exports every name the program binds except avcodec_open2. */
#include "bindings/AVCodecNames.h"

#define avcodec_open2 avcodec_open2_is_missing
#define DEFINE_ENTRY(name) void name(void) {}
TARVEX_AVCODEC_FUNCTIONS(DEFINE_ENTRY)

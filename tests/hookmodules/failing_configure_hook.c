/* A module whose Configure always refuses; Process and Release must then never run. */
#include "FrameHookModule.h"

int failing_configure_calls = 0;
int failing_process_calls = 0;
int failing_release_calls = 0;

int Configure(void** ctxp, int argc, char* argv[]) {
  (void)ctxp;
  (void)argc;
  (void)argv;
  ++failing_configure_calls;
  return -1;
}

void Process(void* ctx, TFrameHookPicture* picture, enum AVPixelFormat pix_fmt, int width, int height,
             int64_t pts) {
  (void)ctx;
  (void)picture;
  (void)pix_fmt;
  (void)width;
  (void)height;
  (void)pts;
  ++failing_process_calls;
}

void Release(void* ctx) {
  (void)ctx;
  ++failing_release_calls;
}

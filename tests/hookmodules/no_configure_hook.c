/* A module with "Process" only: usable without arguments, its context stays null. Sets every
 * luma byte to 16 and remembers the context it was given. */
#include <stddef.h>

#include "FrameHookModule.h"

int noconfigure_process_calls = 0;
void* noconfigure_last_context = (void*)1;

void Process(void* ctx, TFrameHookPicture* picture, enum AVPixelFormat pix_fmt, int width, int height,
             int64_t pts) {
  (void)pix_fmt;
  (void)pts;
  ++noconfigure_process_calls;
  noconfigure_last_context = ctx;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) picture->data[0][(ptrdiff_t)y * picture->linesize[0] + x] = 16;
}

/* A complete hook: inverts the luma plane, or with the arguments "add N" adds N to every luma
 * byte (clamped to 255). The counters and the last call's arguments are exported for the tests. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "FrameHookModule.h"

int luma_configure_calls = 0;
int luma_process_calls = 0;
int luma_release_calls = 0;
/* Release calls whose context was not one Configure made. */
int luma_foreign_releases = 0;
int luma_last_argc = 0;
char luma_last_argv0[4096];
/* The current directory while Configure ran. */
char luma_configure_dir[4096];
int64_t luma_last_pts = 0;
int luma_last_format = -1;
int luma_last_width = 0;
int luma_last_height = 0;

#define LUMA_MAGIC 0x4c554d41u

typedef struct LumaContext {
  unsigned magic;
  int invert;
  int add;
} LumaContext;

int Configure(void** ctxp, int argc, char* argv[]) {
  ++luma_configure_calls;
  luma_last_argc = argc;
  strncpy(luma_last_argv0, argv[0], sizeof luma_last_argv0 - 1);
  if (!getcwd(luma_configure_dir, sizeof luma_configure_dir)) luma_configure_dir[0] = '\0';

  LumaContext* ctx = calloc(1, sizeof *ctx);
  if (!ctx) return -1;
  ctx->magic = LUMA_MAGIC;
  if (argc == 1 || (argc == 2 && strcmp(argv[1], "invert") == 0)) {
    ctx->invert = 1;
  } else if (argc == 3 && strcmp(argv[1], "add") == 0) {
    ctx->add = atoi(argv[2]);
  } else {
    free(ctx);
    return 1;
  }
  *ctxp = ctx;
  return 0;
}

void Process(void* ctx, TFrameHookPicture* picture, enum AVPixelFormat pix_fmt, int width, int height,
             int64_t pts) {
  const LumaContext* luma = ctx;
  ++luma_process_calls;
  luma_last_pts = pts;
  luma_last_format = pix_fmt;
  luma_last_width = width;
  luma_last_height = height;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
    for (int x = 0; x < width; ++x) {
      int value = luma->invert ? 255 - row[x] : row[x] + luma->add;
      row[x] = (uint8_t)(value > 255 ? 255 : value < 0 ? 0 : value);
    }
  }
}

void Release(void* ctx) {
  LumaContext* luma = ctx;
  ++luma_release_calls;
  if (!luma || luma->magic != LUMA_MAGIC) {
    ++luma_foreign_releases;
    return;
  }
  luma->magic = 0;
  free(luma);
}

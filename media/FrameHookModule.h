/* The interface between the converter and a frame-hook module: a shared object that exports
 * the C functions "Configure" (optional), "Process" (required) and "Release" (optional) and
 * changes each decoded picture in place. Modules include this header; it is plain C.
 *
 * TFrameHookPicture has the memory layout of the libraries' former AVPicture (four plane
 * pointers followed by four line sizes), so modules written against that structure keep
 * working when they are rebuilt against this header. */
#ifndef TARVEX_FRAME_HOOK_MODULE_H
#define TARVEX_FRAME_HOOK_MODULE_H

#include <libavutil/pixfmt.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TFrameHookPicture {
  uint8_t* data[4];
  int linesize[4];
} TFrameHookPicture;

/* Stores the module's own context in *ctxp (it starts out null). argv[0] is the module's file
 * name as the user wrote it; the strings stay valid until the hook is released. Returns 0 on
 * success; on failure the module frees whatever it made, as Release is not called then. */
typedef int (*TFrameHookConfigureFn)(void** ctxp, int argc, char* argv[]);
/* Changes the picture in place. ctx is what Configure stored (null without Configure). */
typedef void (*TFrameHookProcessFn)(void* ctx, TFrameHookPicture* picture, enum AVPixelFormat pix_fmt,
                                    int width, int height, int64_t pts);
/* Frees the context when the conversion task ends. */
typedef void (*TFrameHookReleaseFn)(void* ctx);

/* The exported names, looked up exactly as written. */
int Configure(void** ctxp, int argc, char* argv[]);
void Process(void* ctx, TFrameHookPicture* picture, enum AVPixelFormat pix_fmt, int width, int height,
             int64_t pts);
void Release(void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_FRAME_HOOK_MODULE_H */

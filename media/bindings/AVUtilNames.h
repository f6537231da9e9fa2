// Entry points of libavutil that the program calls (see AVCodecNames.h).
#pragma once
// The player reaches these as lib::avutil. AudioDecodeFrame releases each decoded frame with
// av_frame_unref right after conversion. AudioCallback stamps every callback with
// av_gettime_relative under AudioLock. PrepareConverter names the sample formats with
// av_get_sample_fmt_name in its error message, falling back to "?" on a null name. X sees the
// entries in the written order.
#define TARVEX_AVUTIL_FUNCTIONS(X) \
  X(avutil_version)                \
  X(av_log)                        \
  X(av_log_set_callback)           \
  X(av_log_default_callback)       \
  X(av_log_set_level)              \
  X(av_log_get_level)              \
  X(av_malloc)                     \
  X(av_mallocz)                    \
  X(av_free)                       \
  X(av_freep)                      \
  X(av_strerror)                   \
  X(av_dict_get)                   \
  X(av_dict_set)                   \
  X(av_dict_count)                 \
  X(av_dict_free)                  \
  X(av_reduce)                     \
  X(av_rescale_q)                  \
  X(av_gcd)                        \
  X(av_opt_find)                   \
  X(av_opt_set)                    \
  X(av_opt_get)                    \
  X(av_opt_set_defaults2)          \
  X(av_get_pix_fmt_name)           \
  X(av_get_sample_fmt_name)        \
  X(av_image_get_buffer_size)      \
  X(av_image_fill_arrays)          \
  X(av_frame_alloc)                \
  X(av_frame_free)                 \
  X(av_frame_unref)                \
  X(av_gettime_relative)
// Expands to nothing whatever X is.
#define TARVEX_AVUTIL_VARIABLES(X)

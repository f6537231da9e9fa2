// Entry points of libavformat that the program calls (see AVCodecNames.h).
#pragma once
#define TARVEX_AVFORMAT_FUNCTIONS(X) \
  X(avformat_version)                \
  X(avformat_alloc_context)          \
  X(avformat_free_context)           \
  X(avformat_open_input)             \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_get_class)              \
  X(av_find_input_format)            \
  X(av_read_frame)                   \
  X(av_dump_format)                  \
  X(avio_alloc_context)              \
  X(avio_context_free)               \
  X(avio_size)                       \
  X(avio_enum_protocols)
#define TARVEX_AVFORMAT_VARIABLES(X)

// Entry points of libavformat that the program calls (see AVCodecNames.h).
#pragma once
// Same X-macro shape as the libavfilter list: X receives the entries in the order written. The
// avio_ calls for custom and output I/O sit alongside the demuxing and muxing calls.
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
  X(avio_open2) \
  X(avio_closep) \
  X(avio_read) \
  X(avio_write) \
  X(avio_seek) \
  X(avio_flush) \
  X(avformat_alloc_output_context2) \
  X(avformat_new_stream) \
  X(avformat_write_header) \
  X(av_interleaved_write_frame) \
  X(av_write_trailer) \
  X(avio_size)                       \
  X(avio_enum_protocols)
// Empty like the other variable lists: expanding it with any X produces nothing.
#define TARVEX_AVFORMAT_VARIABLES(X)

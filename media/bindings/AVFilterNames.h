// Entry points of libavfilter that the program calls (see AVCodecNames.h).
#pragma once
// Each entry is one bare identifier handed to whatever macro the expander passes as X, so one
// expansion yields one item per entry. Every line but the last ends in a backslash that continues
// the definition, so an entry appended at the end needs one added to the line above.
#define TARVEX_AVFILTER_FUNCTIONS(X) \
  X(avfilter_version)                \
  X(avfilter_get_by_name)            \
  X(avfilter_graph_alloc)            \
  X(avfilter_graph_free)             \
  X(avfilter_graph_create_filter)    \
  X(avfilter_graph_parse_ptr)        \
  X(avfilter_graph_config)           \
  X(avfilter_link)                   \
  X(avfilter_inout_alloc)            \
  X(avfilter_inout_free)             \
  X(av_buffersrc_add_frame_flags)    \
  X(av_buffersink_get_frame)         \
  X(av_buffersink_get_w)             \
  X(av_buffersink_get_h)             \
  X(av_buffersink_get_format)        \
  X(av_buffersink_get_sample_aspect_ratio) \
  X(av_buffersink_get_time_base)     \
  X(avfilter_graph_alloc_filter)     \
  X(avfilter_init_str) \
  X(av_buffersink_get_frame_flags) \
  X(avfilter_graph_set_auto_convert)
// Expands to nothing for any X, so no variables are listed.
#define TARVEX_AVFILTER_VARIABLES(X)

// Entry points of libavfilter that the program calls (see AVCodecNames.h).
#pragma once
#define TARVEX_AVFILTER_FUNCTIONS(X) \
  X(avfilter_version)                \
  X(avfilter_get_by_name)            \
  X(avfilter_graph_alloc)            \
  X(avfilter_graph_free)
#define TARVEX_AVFILTER_VARIABLES(X)

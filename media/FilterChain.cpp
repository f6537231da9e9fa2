/*
 * Builds the buffer source's argument text, and wires a text filter chain between a given source
 * and sink before configuring the graph.
 */
#include "FilterChain.h"

#include "Bindings.h"
#include "MediaResources.h"
#include "TextFormat.h"

namespace tarvex {

std::string PictureSourceArgs(int width, int height, int pixelFormat, AVRational sampleAspect) {
  // A time_base of 1/AV_TIME_BASE means pictures fed to this source carry microsecond timestamps;
  // the pixel format is passed as its number.
  return FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", width, height,
                    pixelFormat, AV_TIME_BASE, sampleAspect.num, sampleAspect.den);
}

int LinkFilterChain(AVFilterGraph* graph, AVFilterContext* source, const std::string& chain,
                    AVFilterContext* sink) {
  // The chain's open input is the source's output, its open output the sink's input.
  TFilterInOut sourceEnd(lib::avfilter.avfilter_inout_alloc());
  TFilterInOut sinkEnd(lib::avfilter.avfilter_inout_alloc());
  if (!sourceEnd.Get() || !sinkEnd.Get()) return AVERROR(ENOMEM);
  sourceEnd.Get()->name = lib::avutil.av_strdup("in");
  sourceEnd.Get()->filter_ctx = source;
  sinkEnd.Get()->name = lib::avutil.av_strdup("out");
  sinkEnd.Get()->filter_ctx = sink;
  // Both ends are passed by address because the parser updates the lists as it links the chain's
  // open pads.
  const int err = lib::avfilter.avfilter_graph_parse_ptr(graph, chain.c_str(), sinkEnd.Address(),
                                                         sourceEnd.Address(), nullptr);
  if (err < 0) return err;
  // This is reached only after a successful parse; a parse error returns its code and leaves the
  // graph unconfigured.
  return lib::avfilter.avfilter_graph_config(graph, nullptr);
}

}  // namespace tarvex

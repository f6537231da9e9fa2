// Filter graphs of pictures: a "buffer" source fed with decoded pictures, a chain of filters
// given as text, and a "buffersink" the pictures come out of. Shared by every graph the
// program builds (the conversion's crop/scale chain, turning rotated pictures upright).
#pragma once

#include <string>

#include "FFmpeg.h"

namespace tarvex {

// The "buffer" source's arguments for pictures of this size, pixel format and sample aspect
// ratio, timed in microseconds.
std::string PictureSourceArgs(int width, int height, int pixelFormat, AVRational sampleAspect);

// Puts `chain` between `source` and `sink` in `graph` and configures the graph; the library's
// error code when either step fails, else 0.
int LinkFilterChain(AVFilterGraph* graph, AVFilterContext* source, const std::string& chain,
                    AVFilterContext* sink);

}  // namespace tarvex

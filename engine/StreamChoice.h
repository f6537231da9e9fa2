// Which input stream of a kind a conversion takes when no map names one.
#pragma once

#include <cstdint>

#include "FFmpeg.h"

namespace tarvex {

// How strongly a stream asks to be the one of its kind, as the ffmpeg tool ranks them: packets
// seen by the stream analysis first, then the default flag, then the picture's area (cover art
// last) or the sound's channels. Streams that tie go to the first. -1 for a stream with nothing
// to convert from (a picture without size, a sound without rate).
int64_t StreamChoiceScore(const AVStream* st);

// The index of the stream of `kind` the conversion takes from this container (the highest
// score, the first of equals; discarded streams and those scoring -1 left out); -1 when it has
// none.
int PreferredInputStream(const AVFormatContext* ic, AVMediaType kind);

}  // namespace tarvex

// The words for a read that failed before the end of an input: what the user can act on,
// never a bare error number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FFmpeg.h"

namespace tarvex {

// The codecs of the logical streams that begin in an Ogg file, in file order ("Vorbis",
// "Opus", ...; "an unknown format" for a stream the signature does not tell). Pages are found
// through their headers, so the whole file need not be read.
std::vector<std::string> OggChainCodecs(AVIOContext* pb);

// fileName: the name the user knows the input by; error: what av_read_frame returned;
// position: microseconds of the input read so far (AV_NOPTS_VALUE when unknown); detail: the
// library's last error line, when it logged one.
std::string ReadFailureText(AVFormatContext* ic, const std::string& fileName, int error, int64_t position,
                            const std::string& detail);

}  // namespace tarvex

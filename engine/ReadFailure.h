// The words for a read that failed before the end of an input: what the user can act on,
// never a bare error number.
#pragma once

#include <cstdint>
#include <string>

#include "FFmpeg.h"

namespace tarvex {

// The text for a read of input `ic` that failed: error is what av_read_frame returned; position
// the microseconds of the input read so far (AV_NOPTS_VALUE when unknown); detail the library's
// last error line, when it logged one. A chained Ogg file whose codec changes is named as such.
std::string ReadFailureText(AVFormatContext* ic, int error, int64_t position, const std::string& detail);

}  // namespace tarvex

// What one opened codec of a task runs with: the threads the task asked for and the count the
// codec context holds after it opened (libavcodec settles "automatic" to a number for its own
// threading; libraries that thread themselves, like libx264, keep 0 and pick for the machine).
#pragma once

extern "C" {
#include <libavutil/avutil.h>
}

namespace tarvex {

struct TCodecThreads {
  bool encoder = false;  // false: a decoder
  AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
  int file = 0;       // input or output file index
  int stream = 0;     // stream index in that file
  int requested = 1;  // 0: automatic
  int used = 1;       // the context's thread_count after avcodec_open2
};

}  // namespace tarvex

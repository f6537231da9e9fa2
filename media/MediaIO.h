// Opening media inputs and outputs by name. "unicode:utf8:" URLs are served by the program's own
// AVIOContext over a file descriptor (read, write-create or read-write-create; read, write, seek
// with the size query, close); every other name goes to FFmpeg's own protocols. Failures to open
// a wrapped name reach the caller as AVERROR(ENOENT), "No such file or directory".
#pragma once

#include <memory>
#include <string>

#include "FFmpeg.h"

namespace tarvex {

enum class TOpenMode { Read, WriteCreate, ReadWriteCreate };

// avformat_open_input with the open helper. *ctx may be pre-allocated (its flags are kept);
// on failure *ctx is freed and set to null, as avformat_open_input does. The context's url
// stays the name given, so URLToFileName(ctx->url) gives the file name back.
int OpenInputContainer(AVFormatContext** ctx, const std::string& url, const AVInputFormat* format,
                       AVDictionary** options);

// avformat_close_input plus release of the program's own I/O context, if the input used one.
void CloseInputContainer(AVFormatContext** ctx);

// avio_open2 with the open helper: flags are AVIO_FLAG_READ / AVIO_FLAG_WRITE / AVIO_FLAG_READ_WRITE.
int OpenIOContext(AVIOContext** pb, const std::string& url, int flags);

// avio_closep for contexts from OpenIOContext (ours or FFmpeg's).
void CloseIOContext(AVIOContext** pb);

// The holders of opened containers (TInputContainer) are in MediaResources.h.

}  // namespace tarvex

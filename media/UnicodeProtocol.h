// File names in any language. Names the locale's narrow character set can carry are passed to
// FFmpeg unchanged; other names travel as "unicode:utf8:<name>" URLs, which the program opens
// itself (MediaIO.h) since FFmpeg 5.1 cannot register a protocol.
#pragma once

#include <cstddef>
#include <string>

namespace tarvex {

inline constexpr const char* kUnicodeURLPrefix = "unicode:utf8:";
inline constexpr const char* kKnownURLPrefixes = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
// Longest URL handed to the libraries; longer names are refused (FileNameToURL gives "").
inline constexpr std::size_t kMaxURLLength = 4096;

// True when the name is not already a known URL and the narrow character set cannot represent it.
bool NeedsWrapping(const std::string& fileName);

// The name to hand to FFmpeg for a UTF-8 file name; "" when the result would exceed kMaxURLLength.
// Relative names that FFmpeg would take for a protocol but that name a file ("a:b.mp4", an
// existing "pipe:0.mp4") are wrapped too, so they are opened as files.
std::string FileNameToURL(const std::string& fileName);

// The file name back from a URL that FileNameToURL built (or any other name, unchanged).
std::string URLToFileName(const std::string& url);

// Kept for the loader's order of steps after binding libavformat. There is nothing to register
// with today's FFmpeg: the open helper handles "unicode:" URLs. Idempotent.
void RegisterUnicodeProtocol();

}  // namespace tarvex

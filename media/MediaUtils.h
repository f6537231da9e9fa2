// Small text and number routines shared by the engine, the probe and the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FFmpeg.h"

namespace tarvex {

// "%.2d:%.2d:%.2d.%.3d" of microseconds (hours not wrapped); "N/A" for AV_NOPTS_VALUE.
std::string TimeToText(int64_t microseconds);
// Hands the memory freed by every thread back to the system (the C library's malloc_trim). Worker
// threads of a player or a conversion allocate in arenas of their own, and an arena keeps what its
// threads freed: without this, each player's packets and pictures stay resident after it closed.
// Does nothing before the C library's table is loaded. Returns whether memory was released.
bool ReleaseFreedMemory();

// "1024 Byte", "1.00 KB", "1024.00 KB", "1.00 GB" ...
std::string SizeToText(int64_t bytes);

// The message for a library error code: "No such file or directory", "Unknown format", ...,
// "Error number %d occurred" for any code without its own text.
std::string ErrorCodeText(int code);
// The words for a library error code a user reads: ErrorCodeText where it has a text of its
// own, else the library's description ("Invalid argument", "Invalid data found when processing
// input"), never a bare number.
std::string ErrorText(int code);
// fileName + ": " + ErrorText(code).
std::string MediaErrorText(const std::string& fileName, int code);

// "short(long name)" of the codec, or the fallbacks for unknown codecs.
std::string CodecDescription(const AVCodecParameters* par, bool encoder);
std::string CodecDescription(const AVCodecContext* ctx, bool encoder);

// "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown".
std::string StreamKindName(int mediaType);

// Value of the first entry with exactly this key, else the default.
std::string MetadataValue(const AVDictionary* metadata, const std::string& key, const std::string& def = {});

// Approximates d by num/den with neither term above maxValue.
void RationalApproximation(double d, int maxValue, int& num, int& den);

// Reads the whole file plus a terminating zero byte into data (its size counts the terminator).
// Returns 0, -1 when the file cannot be opened, -12 when memory runs out.
int ReadWholeFile(const std::string& fileName, std::vector<char>& data);

// Seconds since 1970-01-01 UTC -> days since 1899-12-30 in local standard time (no daylight saving).
double UnixToDateTime(int64_t seconds);
// "yyyy-mm-dd hh:nn:ss" of such a date-time value.
std::string FormatDateTime(double dateTime);

}  // namespace tarvex

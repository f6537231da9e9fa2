/*
 * Turns library values into text a user reads: error codes, codec ids and tags, times, sizes,
 * stream kinds, metadata entries and date-time values. It also reads a whole file and hands freed
 * heap memory back to the system. Codec lookups, error words, dictionary reads and fraction
 * reduction all call through the lib:: tables, so those must be bound before use. Date-time values
 * count days since 1899-12-30: UnixToDateTime builds one in local standard time, and
 * FormatDateTime turns one back into text through CivilFromDays. No helper keeps state of its own.
 */
#include "MediaUtils.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "Bindings.h"
#include "TextFormat.h"

namespace tarvex {

namespace {


// A null pointer and text made only of blanks both give an empty string, which DescribeCodec reads
// as "no long name".
std::string Trim(const char* text) {
  if (!text) return {};
  std::string s(text);
  const char* blanks = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Falls back in this order: the registered codec's name with its long name, a fixed name for the
// transport-stream id, the library's name for the id, then the four tag bytes (low byte first)
// when all are printable ASCII, else the tag in hex alone. For example, tag 0x01020304 has an
// unprintable byte and gives "0x1020304".
std::string DescribeCodec(AVCodecID id, uint32_t tag, bool encoder) {
  const AVCodec* codec = encoder ? lib::avcodec.avcodec_find_encoder(id) : lib::avcodec.avcodec_find_decoder(id);
  if (codec) {
    const std::string longName = Trim(codec->long_name);
    if (longName.empty()) return codec->name;
    return std::string(codec->name) + "(" + longName + ")";
  }
  if (id == AV_CODEC_ID_MPEG2TS) return "mpeg2ts";
  // avcodec_get_name answers "none" / "unknown_codec" rather than null for ids it cannot name.
  const std::string name = Trim(lib::avcodec.avcodec_get_name(id));
  if (!name.empty() && name != "none" && name != "unknown_codec") return name;
  const unsigned char bytes[4] = {static_cast<unsigned char>(tag & 0xFF), static_cast<unsigned char>((tag >> 8) & 0xFF),
                                  static_cast<unsigned char>((tag >> 16) & 0xFF),
                                  static_cast<unsigned char>((tag >> 24) & 0xFF)};
  bool printable = true;
  for (unsigned char b : bytes) printable = printable && b >= 32 && b <= 126;
  // %04X pads to at least four hex digits; a tag using all 32 bits prints eight.
  if (printable) return FormatText("%c%c%c%c / 0x%04X", bytes[0], bytes[1], bytes[2], bytes[3], tag);
  return FormatText("0x%04x", tag);
}

// Offset of local standard time (no daylight saving) from UTC, in seconds east. A January and a
// July probe of the current year: whichever is not in daylight saving carries the standard offset.
long StandardOffsetSeconds() {
  ::tzset();
  time_t now = ::time(nullptr);
  struct tm today {};
  if (::localtime_r(&now, &today)) {
    for (int month : {0, 6}) {
      struct tm probe {};
      probe.tm_year = today.tm_year;
      probe.tm_mon = month;
      probe.tm_mday = 1;
      probe.tm_hour = 12;
      probe.tm_isdst = -1;
      time_t at = ::mktime(&probe);
      struct tm local {};
      // tm_gmtoff already counts seconds east of UTC, so the first probe found outside daylight
      // saving gives the answer directly.
      if (at != static_cast<time_t>(-1) && ::localtime_r(&at, &local) && local.tm_isdst == 0) return local.tm_gmtoff;
    }
  }
  // Reached when both probes are in daylight saving or a conversion fails. The POSIX timezone
  // variable, set by tzset, counts seconds west of UTC, hence the sign change.
  return -::timezone;
}

// Days since 1970-01-01 to a proleptic Gregorian civil date.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Shifts the count so that day 0 is 0000-03-01: years then start in March and the leap day falls
  // last. Traced for days = 0: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, giving
  // day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  // Floor division for negative counts, so dates before the shifted origin land in a negative era
  // and still get a non-negative dayOfEra.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days of the 400-year era (one per 1460 days, none on most century years,
  // one on the 400th) before dividing by 365, giving 0..399.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp counts months from March, 0..11; 153 days span five months of the 31/30 pattern that runs
  // from March on.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the +1.
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 counted from 1899-12-30
constexpr int64_t kMillisecondsPerDay = 86400000;

}  // namespace

// Truncates rather than rounds: 3723456789 µs gives 01:02:03.456. Hours grow past 99 and never
// wrap into days.
std::string TimeToText(int64_t microseconds) {
  if (microseconds == AV_NOPTS_VALUE) return "N/A";
  const int64_t seconds = microseconds / 1000000;
  const long long hours = seconds / 3600;
  const int minutes = static_cast<int>((seconds / 60) % 60);
  const int secs = static_cast<int>(seconds % 60);
  const int millis = static_cast<int>((microseconds % 1000000) * 1000 / 1000000);
  return FormatText("%.2lld:%.2d:%.2d.%.3d", hours, minutes, secs, millis);
}

// Each threshold is strict, so exactly 1024 bytes stays "1024 Byte" and exactly 1048576 shows as
// "1024.00 KB".
std::string SizeToText(int64_t bytes) {
  if (bytes > 1073741824) return FormatText("%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  if (bytes > 1048576) return FormatText("%.2f MB", static_cast<double>(bytes) / 1048576.0);
  if (bytes > 1024) return FormatText("%.2f KB", static_cast<double>(bytes) / 1024.0);
  return FormatText("%lld Byte", static_cast<long long>(bytes));
}

// Fixed English words for the listed codes. Every other code gets the generic "Error number" text,
// which ErrorText then tests for.
std::string ErrorCodeText(int code) {
  switch (code) {
    case AVERROR(ENOENT):
      return "No such file or directory";
    case AVERROR(EIO):
      return "I/O error";
    case AVERROR(ENOMEM):
      return "Not enough memory";
    case AVERROR_INVALIDDATA:
      return "Invalid data found when processing input";
    case AVERROR_EOF:
      return "End of file";
    case AVERROR(EDOM):
      return "Number syntax expected in filename";
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
      return "Unknown format";
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR(EPROTONOSUPPORT):
      return "Unsupported network protocol";
    case AVERROR_PATCHWELCOME:
      return "Not yet implemented in FFmpeg";
    case AVERROR(ENAMETOOLONG):
      return "File name too long";
    // The system errors a conversion meets on the way to the disk, in the system's own words.
    case AVERROR(ENOSPC):
      return "No space left on device";
    case AVERROR(EDQUOT):
      return "Disk quota exceeded";
    case AVERROR(EFBIG):
      return "File too large";
    case AVERROR(EACCES):
      return "Permission denied";
    case AVERROR(EPERM):
      return "Operation not permitted";
    case AVERROR(EROFS):
      return "Read-only file system";
    case AVERROR(EMFILE):
      return "Too many open files";
    case AVERROR(ENFILE):
      return "Too many open files in system";
    case AVERROR(EISDIR):
      return "Is a directory";
    case AVERROR(ENOTDIR):
      return "Not a directory";
    case AVERROR(EEXIST):
      return "File exists";
    case AVERROR(EBUSY):
      return "Device or resource busy";
    case AVERROR(EPIPE):
      return "Broken pipe";
    default:
      return FormatText("Error number %d occurred", code);
  }
}

std::string ErrorText(int code) {
  std::string text = ErrorCodeText(code);
  // A prefix test: only the generic fallback goes on to the library, and a text of its own is
  // returned as is.
  if (text.rfind("Error number ", 0) != 0) return text;
  char words[256] = "";
  // av_strerror falls back to "Error number N occurred" itself when it knows no words.
  if (lib::avutil.av_strerror && lib::avutil.av_strerror(code, words, sizeof words) == 0 && words[0])
    return words;
  return FormatText("an unexpected library error (code %d)", code);
}

std::string MediaErrorText(const std::string& fileName, int code) { return fileName + ": " + ErrorText(code); }

// Both overloads give empty text for a null pointer; otherwise they read only the codec id and
// tag.
std::string CodecDescription(const AVCodecParameters* par, bool encoder) {
  if (!par) return {};
  return DescribeCodec(par->codec_id, par->codec_tag, encoder);
}

std::string CodecDescription(const AVCodecContext* ctx, bool encoder) {
  if (!ctx) return {};
  return DescribeCodec(ctx->codec_id, ctx->codec_tag, encoder);
}

std::string StreamKindName(int mediaType) {
  switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
      return "Video";
    case AVMEDIA_TYPE_AUDIO:
      return "Audio";
    case AVMEDIA_TYPE_DATA:
      return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
      return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "Attachment";
    default:
      return "Unknown";
  }
}

// The match is case-sensitive, and an entry whose value is null counts as missing, so the default
// is returned.
std::string MetadataValue(const AVDictionary* metadata, const std::string& key, const std::string& def) {
  if (!metadata) return def;
  const AVDictionaryEntry* entry = lib::avutil.av_dict_get(metadata, key.c_str(), nullptr, AV_DICT_MATCH_CASE);
  return entry && entry->value ? std::string(entry->value) : def;
}

// NaN gives 0/0, and magnitudes past the int range give ±1/0. Otherwise d is scaled to a
// fixed-point numerator over a power-of-two denominator, and av_reduce finds the nearest fraction
// with terms within maxValue.
void RationalApproximation(double d, int maxValue, int& num, int& den) {
  if (std::isnan(d)) {
    num = 0;
    den = 0;
    return;
  }
  // Beyond the int range no fraction with bounded terms comes closer than an infinity.
  if (std::fabs(d) > static_cast<double>(INT32_MAX) + 3.0) {
    num = d < 0 ? -1 : 1;
    den = 0;
    return;
  }
  // exponent is log2 of |d|, rounded and at least 0, so |d| times 2^(61 - exponent) stays near
  // 2^61 and inside int64. For example, d = 0.5 gives exponent 0, numerator 2^60 over 2^61,
  // reduced to 1/2. The 1e-20 keeps log2 finite for d = 0.
  const long long exponent = std::max(0LL, std::llround(std::log2(std::fabs(d) + 1e-20)));
  const int64_t denominator = int64_t{1} << (61 - exponent);
  const int64_t numerator = static_cast<int64_t>(std::floor(d * static_cast<double>(denominator) + 0.5));
  lib::avutil.av_reduce(&num, &den, numerator, denominator, maxValue);
}

// Closer closes the file on every return path. A failure before the read leaves data as it was; a
// short read clears it.
int ReadWholeFile(const std::string& fileName, std::vector<char>& data) {
  FILE* file = lib::crt.fopen(fileName.c_str(), "rb");
  if (!file) return -1;
  struct Closer {
    FILE* f;
    ~Closer() { lib::crt.fclose(f); }
  } closer{file};

  // A directory opens fine but reports a bogus end position; it is not a readable file.
  struct stat info {};
  if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) return -1;
  // The size comes from seeking to the end, so a stream that cannot seek is refused with -1.
  if (lib::crt.fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t size = lib::crt.ftello(file);
  if (size < 0 || lib::crt.fseeko(file, 0, SEEK_SET) != 0) return -1;
  // size + 1 must stay within the vector's limit. Both this case and a failed allocation answer
  // -12.
  if (static_cast<uint64_t>(size) >= data.max_size()) return -12;
  try {
    data.assign(static_cast<size_t>(size) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return -12;
  } catch (const std::length_error&) {
    return -12;
  }
  // An empty file skips fread and leaves data holding just the terminator.
  const size_t got = size > 0 ? lib::crt.fread(data.data(), 1, static_cast<size_t>(size), file) : 0;
  if (got != static_cast<size_t>(size)) {
    // A file that shrank under us or failed to read: nothing trustworthy was read.
    data.clear();
    return -1;
  }
  data[static_cast<size_t>(size)] = '\0';
  return 0;
}

// Gives days plus a fraction of a day. Seconds = 0 with a standard offset of +3600 gives 25569 +
// 1/24, about 25569.0417.
double UnixToDateTime(int64_t seconds) {
  const double offsetDays = static_cast<double>(StandardOffsetSeconds()) / 86400.0;
  return static_cast<double>(seconds) / 86400.0 + static_cast<double>(kUnixEpochDays) + offsetDays;
}

std::string FormatDateTime(double dateTime) {
  // NaN and infinities give empty text.
  if (!std::isfinite(dateTime)) return {};
  // The whole part counts days (negative before 1899-12-30); the fraction is the time of day
  // whatever the sign, as date-time values have always been read.
  double whole = std::trunc(dateTime);
  int64_t days = static_cast<int64_t>(whole);
  int64_t millis = std::llround(std::fabs(dateTime - whole) * static_cast<double>(kMillisecondsPerDay));
  if (millis >= kMillisecondsPerDay) {
    millis -= kMillisecondsPerDay;
    days += 1;  // the instant after the last millisecond of a day is the next day, either sign
  }
  int64_t year = 0;
  int month = 0, day = 0;
  // Converts to days since 1970 for CivilFromDays. For example, -1.25 has whole part -1 and
  // fraction 0.25, which gives 1899-12-29 06:00:00.
  CivilFromDays(days - kUnixEpochDays, year, month, day);
  const int64_t secondsOfDay = millis / 1000;
  return FormatText("%.4lld-%.2d-%.2d %.2d:%.2d:%.2d", static_cast<long long>(year), month, day,
                static_cast<int>(secondsOfDay / 3600), static_cast<int>(secondsOfDay / 60 % 60),
                static_cast<int>(secondsOfDay % 60));
}

// The table entry is tested first. malloc_trim returns nonzero only when some memory actually went
// back to the system.
bool ReleaseFreedMemory() {
  return lib::crt.malloc_trim != nullptr && lib::crt.malloc_trim(0) != 0;
}

}  // namespace tarvex

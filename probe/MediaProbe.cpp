/*
 * Opens a container, or adopts one another component opened, and turns it into counts, per-stream
 * records and a text report laid out like the libraries' format dump. LoadFile and AttachContext
 * both end in ParseInfo, which caches the file size, stream counts and first-stream indexes. Close
 * resets that cache by running ParseInfo with no context. The record getters and FormatInfoText
 * read the live context on each call, guarded by NeedContext and StreamForInfo, which log a
 * failure and keep it as LastErrMsg. TMediaProbe adds a main-stream choice and releases its
 * decoder under CodecLock before the base closes.
 */
#include "MediaProbe.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "Bindings.h"
#include "TextFormat.h"
#include "LibraryKinds.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "MyUtils.h"
#include "UnicodeProtocol.h"

namespace tarvex {

namespace {

// Library-style message levels of the probe's own reports.
constexpr int kLevelError = AV_LOG_ERROR;      // 16
constexpr int kLevelWarning = AV_LOG_WARNING;  // 24

// Microsecond time base for av_rescale_q: AV_TIME_BASE ticks per second, so a tick count rescaled
// into it comes out in microseconds.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};



// Tag lookup ignoring letter case, as the libraries' own lookups do: Matroska stores "ARTIST",
// MP4 and ID3 store "artist".
const AVDictionaryEntry* FindTag(const AVDictionary* metadata, const char* key) {
  // Streams and programs without tags have a null set; they answer no entry here.
  if (!metadata) return nullptr;
  return lib::avutil.av_dict_get(metadata, key, nullptr, 0);
}

std::string TagValue(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* entry = FindTag(metadata, key);
  // An absent tag and a tag with a null value both give an empty string, so callers can chain
  // fallbacks with empty().
  return entry && entry->value ? std::string(entry->value) : std::string();
}

// The number the text starts with (after blanks), at most maxDigits digits; 0 when there is none.
int LeadingNumber(const std::string& text, int maxDigits) {
  // Only spaces and tabs are skipped; an empty or all-blank text gives 0.
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  int value = 0;
  // Stops at the first non-digit or after maxDigits digits: "2019-05-01" with 4 gives 2019, and
  // "7/12" with 9 gives 7. Nine digits keep the value below 10^9, inside int.
  for (int digits = 0; i < text.size() && digits < maxDigits && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    value = value * 10 + (text[i] - '0');
  return value;
}

// Library bit rates are int64_t but the records hold int, so out-of-range values saturate instead
// of wrapping.
int ClampToInt(int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March so the leap day falls at the end of the year; January and
  // February belong to the previous year.
  year -= month <= 2 ? 1 : 0;
  // Eras are 400-year cycles of 146097 days; the -399 makes the division round down for negative
  // years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Day within the March-based year: March is month 0, so March 1 gives (153*0+2)/5 + 1 - 1 = 0.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Example 1970-01-01: year becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
  // 134685+92-3+306 = 135080; 4*146097 + 135080 = 719468, minus 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

// The container's creation time in seconds since 1970; 0 when it has none that parses.
int64_t CreationTime(const AVDictionary* metadata) {
  const AVDictionaryEntry* entry = FindTag(metadata, "creation_time");
  int64_t seconds = 0;
  // A malformed value counts as absent. A real time of exactly 1970-01-01T00:00:00 also gives 0,
  // which FormatInfoText treats as no time stamp.
  if (!entry || !entry->value || !ParseISODateTime(entry->value, seconds)) return 0;
  return seconds;
}

// "%d.%.6d" of a microsecond count. The sign is written once in front, so a negative start
// such as -23220 us reads "-0.023220" instead of "0.-23220".
std::string SecondsText(int64_t microseconds) {
  const bool negative = microseconds < 0;
  // The magnitude is negated in unsigned arithmetic, so the most negative int64_t is handled
  // without signed overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(microseconds) : static_cast<uint64_t>(microseconds);
  // Example: 1500000 gives whole part 1 and fraction 500000, padded to six digits, "1.500000".
  return FormatText("%s%llu.%.6llu", negative ? "-" : "", static_cast<unsigned long long>(magnitude / 1000000),
                static_cast<unsigned long long>(magnitude % 1000000));
}

// The display names of ID3-style keys; any other key is shown as it is stored.
const char* DisplayKey(const char* key) {
  static const struct {
    const char* key;
    const char* display;
  } kKeys[] = {{"TALB", "album"},    {"TAL", "album"},       {"TCOM", "composer"},   {"TCON", "genre"},
               {"TCO", "genre"},     {"TCOP", "copyright"},  {"TDRL", "date"},       {"TENC", "encoder"},
               {"TEN", "encoder"},   {"TSOA", "albumsort"},  {"TSOT", "titlesort"},  {"TIT2", "title"},
               {"TT2", "title"},     {"TLAN", "language"},   {"TPE1", "artist"},     {"TP1", "artist"},
               {"TPOS", "disc"},     {"TPUB", "publisher"},  {"TRCK", "track"},      {"TRK", "track"},
               {"TSOP", "authorsort"}, {"TYER", "year"}};
  // Linear search over a short table; keys match exactly, letter case included, unlike FindTag.
  for (const auto& entry : kKeys)
    if (std::string_view(entry.key) == key) return entry.display;
  return key;
}

// Streams whose time base has a zero denominator get a usable one before any rescaling.
void RepairTimeBase(AVStream* st) {
  // Only a zero denominator is touched: the numerator becomes the denominator, or 1 when it is
  // zero too. The change is written into the stream itself and stays in the context.
  if (st->time_base.den == 0) {
    st->time_base.den = st->time_base.num;
    if (st->time_base.den == 0) st->time_base.den = 1;
  }
}

// Fills the fields TAudioStreamInfo and TVideoStreamInfo share; Info only needs members with these
// names.
template <typename Info>
void FillCommonStreamFields(AVStream* st, Info& info) {
  info.Language = TagValue(st->metadata, "language");
  info.Codec = CodecDescription(st->codecpar, false);
  info.StartTime = st->start_time;
  info.Duration = st->duration;
  // The repair must come before the two rescales below, which divide by the time base's
  // denominator.
  RepairTimeBase(st);
  // An absent start or duration leaves the microsecond field at the record's -1, while the raw
  // field above copies AV_NOPTS_VALUE.
  if (st->start_time != AV_NOPTS_VALUE)
    info.StartTimeUS = lib::avutil.av_rescale_q(st->start_time, st->time_base, kMicroseconds);
  if (st->duration != AV_NOPTS_VALUE)
    info.DurationUS = lib::avutil.av_rescale_q(st->duration, st->time_base, kMicroseconds);
  info.BitRate = ClampToInt(st->codecpar->bit_rate);
}

}  // namespace

std::string MetadataBlockText(const AVDictionary* metadata, const std::string& prefix) {
  if (!metadata) return {};
  // An empty set and a lone "language" entry both give no block, so the report never prints a bare
  // "Metadata:" heading.
  const int count = lib::avutil.av_dict_count(metadata);
  if (count == 0) return {};
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry back
  // walks the whole set in stored order.
  const AVDictionaryEntry* first = lib::avutil.av_dict_get(metadata, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (count == 1 && first && std::string_view(first->key) == "language") return {};
  std::string text = prefix + "Metadata:\n";
  for (const AVDictionaryEntry* e = first; e; e = lib::avutil.av_dict_get(metadata, "", e, AV_DICT_IGNORE_SUFFIX)) {
    if (std::string_view(e->key) == "language") continue;
    // With prefix "  " an entry prints as four spaces, the key padded to 16 columns, then ":
    // value".
    text += FormatText("%s  %-16s: %s", prefix.c_str(), DisplayKey(e->key), e->value ? e->value : "");
    text += '\n';
  }
  return text;
}

// The form is chosen by the value in hundredths. 29.97 gives 2997, not a multiple of 100, so two
// decimals. 25 gives 2500, a multiple of 100 but not of 100000, so "25". 90000 gives 9000000, a
// multiple of 100000, so "90k".
std::string RateText(double value, const char* unit) {
  const long long hundredths = std::llround(value * 100);
  if (hundredths % 100 != 0) return FormatText(", %3.2f %s", value, unit);
  if (hundredths % 100000 != 0) return FormatText(", %1.0f %s", value, unit);
  return FormatText(", %1.0fk %s", value / 1000, unit);
}

bool ParseISODateTime(const std::string& text, int64_t& seconds) {
  size_t pos = 0;
  // Reads exactly the given count of digits and advances pos past them; a short or non-digit run
  // fails the whole parse.
  auto number = [&](int digits, int& out) {
    out = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
      out = out * 10 + (text[pos] - '0');
    }
    return true;
  };
  // Consumes the character only when it matches, so the same call serves both required and
  // optional separators.
  auto expect = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The date part is required and fixed-width: YYYY-MM-DD.
  if (!number(4, year) || !expect('-') || !number(2, month) || !expect('-') || !number(2, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // A time part, opened by T, t or a space, needs hours and minutes. Seconds are optional, and a
  // fraction after "." or "," is skipped without changing the result.
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ')) {
    ++pos;
    if (!number(2, hour) || !expect(':') || !number(2, minute)) return false;
    if (expect(':') && !number(2, second)) return false;
    if (expect('.') || expect(','))
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  }
  // A date without a time keeps all time fields at 0 and passes; 60 seconds admits a leap second.
  if (hour > 23 || minute > 59 || second > 60) return false;
  int64_t offset = 0;
  // "Z" adds no offset; the empty branch only consumes it.
  if (expect('Z') || expect('z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    // Offsets may be written +hh, +hhmm or +hh:mm; the colon is optional.
    const int sign = text[pos++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!number(2, oh)) return false;
    expect(':');
    // Minutes are read only when text remains, so "+05" alone is a five-hour offset.
    if (pos < text.size() && !number(2, om)) return false;
    // The offset is subtracted below to reach UTC, so 12:00+02:00 becomes 10:00 UTC.
    offset = sign * (oh * 3600 + om * 60);
  }
  // Any trailing character rejects the whole text.
  if (pos != text.size()) return false;
  // Example: 2020-01-02T03:04:05Z gives 18263 days * 86400 + 10800 + 240 + 5 = 1577934245.
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TCustomMediaProbe

TCustomMediaProbe::~TCustomMediaProbe() { TCustomMediaProbe::Close(); }

// LoadFile and AttachContext call this before anything else, so a missing library throws
// EMediaProbeError (the first missing one in table order) before any library call.
void TCustomMediaProbe::CheckLibraries() const {
  static const struct {
    TLibraryKind kind;
    const char* text;
  } kNeeded[] = {{lkAVCodec, "LibAVCodec not loaded."},
                 {lkAVFormat, "LibAVFormat not loaded."},
                 {lkAVUtil, "LibAVUtil not loaded."},
                 {lkSwScale, "LibSwScale not loaded."}};
  for (const auto& need : kNeeded)
    if (!MediaLoader().Loaded(need.kind)) throw EMediaProbeError(need.text);
}

// Unknown-format and stream-info failures in LoadFile set lastErrMsg_ directly, so those are
// stored without being logged.
void TCustomMediaProbe::Error(int level, const std::string& text) {
  MediaLogger().Log(this, LibraryToLogLevel(level), text);
  lastErrMsg_ = text;
}

bool TCustomMediaProbe::LoadFile(const std::string& fileName, const std::string& formatName) {
  CheckLibraries();
  // Close comes first, so a failed load leaves the probe empty rather than still holding the
  // previous file.
  Close();

  const AVInputFormat* format = nullptr;
  if (!formatName.empty()) {
    format = lib::avformat.av_find_input_format(formatName.c_str());
    // An unknown format name fails before anything is allocated.
    if (!format) {
      lastErrMsg_ = FormatText("Unknown input format: %s", formatName.c_str());
      return false;
    }
  }

  // Pre-allocated so the non-blocking flag is in place before the demuxer starts reading.
  TFormatContext fresh(lib::avformat.avformat_alloc_context());
  if (!fresh) {
    Error(kLevelError, MediaErrorText(fileName, AVERROR(ENOMEM)));
    return false;
  }
  fresh->flags |= AVFMT_FLAG_NONBLOCK;

  const std::string url = FileNameToURL(fileName);
  int err;
  AVFormatContext* opened = nullptr;
  if (url.empty()) {
    // FileNameToURL refuses names longer than the libraries accept.
    err = AVERROR(ENAMETOOLONG);
  } else {
    // fresh gives up the context before the call because the helper may free it.
    opened = fresh.release();
    // On failure the helper frees the context and leaves null behind.
    err = OpenInputContainer(&opened, url, format, nullptr);
  }
  // On the too-long-name path fresh still owns the context and frees it on return.
  if (err < 0) {
    Error(kLevelError, MediaErrorText(fileName, err));
    Close();
    return false;
  }
  // ownedContext_ frees the context later, context_ is the pointer every query reads, and owned_
  // tells Close which case applies.
  ownedContext_.reset(opened);
  context_ = opened;
  owned_ = true;

  // Stream analysis opens decoders of this context only, which needs no lock: taking CodecLock
  // here would make the main thread wait for a worker that holds it while its own log line waits
  // for the main thread.
  const int found = lib::avformat.avformat_find_stream_info(context_, nullptr);
  // owned_ is already set, so this Close frees the opened context.
  if (found < 0) {
    lastErrMsg_ = FormatText("%s: could not find codec parameters", fileName.c_str());
    Close();
    return false;
  }

  // ParseInfo is virtual, so TMediaProbe's override also picks its main stream here.
  // requestedFormat_ is set only after success, because Close cleared it.
  ParseInfo();
  requestedFormat_ = formatName;
  return true;
}

// No ownership is taken: ownedContext_ stays empty, so Close later only forgets the pointer. A
// null context leaves the same empty state as Close.
void TCustomMediaProbe::AttachContext(AVFormatContext* context) {
  CheckLibraries();
  Close();
  context_ = context;
  owned_ = false;
  ParseInfo();
}

// LoadFile and AttachContext reach this through virtual dispatch, so a derived Close releases its
// own state before the base state is reset.
void TCustomMediaProbe::Close() {
  requestedFormat_.clear();
  if (context_ && owned_) ownedContext_.reset();
  // An attached context stays open: its owner closes it.
  context_ = nullptr;
  owned_ = false;
  // With context_ null, ParseInfo resets every cached count and index to -1.
  ParseInfo();
}

void TCustomMediaProbe::ParseInfo() {
  fileSize_ = -1;
  streamCount_ = -1;
  programCount_ = -1;
  audioStreamCount_ = -1;
  videoStreamCount_ = -1;
  subtitleStreamCount_ = -1;
  firstAudioStreamIndex_ = -1;
  firstVideoStreamIndex_ = -1;
  firstSubtitleStreamIndex_ = -1;
  // -1 means nothing is loaded. With a context the counts restart at 0, so 0 means a loaded file
  // with no stream of that kind, while its first index stays -1.
  if (!context_) return;

  // The byte stream's size stands for the container's file size. avio_size answers a negative
  // error code when it cannot tell (no seeking, pipes); that counts as unknown.
  int64_t size = context_->pb ? lib::avformat.avio_size(context_->pb) : 0;
  if (size < 0) size = -1;
  // A size that is zero or unknown falls back to the file system, using the name recovered from
  // the URL. If no such file exists, the size stays 0 or -1.
  if (size <= 0) {
    const std::string name = URLToFileName(context_->url ? context_->url : "");
    if (FileExists(name)) size = GetFileSize(name);
  }
  fileSize_ = size;

  streamCount_ = static_cast<int>(context_->nb_streams);
  programCount_ = static_cast<int>(context_->nb_programs);
  audioStreamCount_ = 0;
  videoStreamCount_ = 0;
  subtitleStreamCount_ = 0;
  // Streams of any other type add to streamCount_ only.
  for (int i = 0; i < streamCount_; ++i) {
    switch (context_->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ++videoStreamCount_;
        if (firstVideoStreamIndex_ < 0) firstVideoStreamIndex_ = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++audioStreamCount_;
        if (firstAudioStreamIndex_ < 0) firstAudioStreamIndex_ = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++subtitleStreamCount_;
        if (firstSubtitleStreamIndex_ < 0) firstSubtitleStreamIndex_ = i;
        break;
      default:
        break;
    }
  }
}

bool TCustomMediaProbe::NeedContext() {
  if (context_) return true;
  Error(kLevelWarning, "file not loaded.");
  return false;
}

// Used where a negative index is an error; StreamForInfo instead treats a negative index as "the
// first stream of that kind".
bool TCustomMediaProbe::CheckStreamIndex(int index) {
  if (index >= 0 && index < streamCount_) return true;
  Error(kLevelError, FormatText("stream index #%d is invalid.", index));
  return false;
}

AVStream* TCustomMediaProbe::StreamForInfo(int index, AVMediaType kind) {
  // Messages word any kind other than audio as video; the callers here pass only those two kinds.
  const bool audio = kind == AVMEDIA_TYPE_AUDIO;
  if (!NeedContext()) return nullptr;
  // Example: GetVideoStreamInfo(-1, ...) on a file with audio at 0 and video at 1 reads stream 1.
  if (index < 0) {
    index = audio ? firstAudioStreamIndex_ : firstVideoStreamIndex_;
    if (index < 0) {
      Error(kLevelError, audio ? "no audio stream." : "no video stream.");
      return nullptr;
    }
  } else if (index >= streamCount_) {
    Error(kLevelError, FormatText("stream index #%d is invalid.", index));
    return nullptr;
  }
  AVStream* st = context_->streams[index];
  // An explicit index must point at a stream of the requested kind.
  if (st->codecpar->codec_type != kind) {
    Error(kLevelError, FormatText("stream #%d is not %s stream.", index, audio ? "audio" : "video"));
    return nullptr;
  }
  return st;
}

void TCustomMediaProbe::GetFileStreamInfo(TFileStreamInfo& info) {
  info = TFileStreamInfo{};
  if (!NeedContext()) return;
  const AVDictionary* tags = context_->metadata;
  // Container times are already in AV_TIME_BASE units, that is microseconds, so they are copied
  // without rescaling.
  info.StartTime = context_->start_time == AV_NOPTS_VALUE ? -1 : context_->start_time;
  info.Duration = context_->duration == AV_NOPTS_VALUE ? -1 : context_->duration;
  info.BitRate = ClampToInt(context_->bit_rate);
  info.Timestamp = CreationTime(tags);
  // Year and track were plain numbers of the container once, 0 when the file had none; today
  // they are tags ("date" is "2019" or "2019-05-01", "track" is "7" or "7/12").
  std::string year = TagValue(tags, "date");
  if (year.empty()) year = TagValue(tags, "year");
  // A missing tag gives 0, not -1.
  info.Year = LeadingNumber(year, 4);
  info.Track = LeadingNumber(TagValue(tags, "track"), 9);
  info.Title = TagValue(tags, "title");
  // Muxers of today write "artist"; "author" is the older name.
  info.Author = TagValue(tags, "author");
  if (info.Author.empty()) info.Author = TagValue(tags, "artist");
  info.Copyright = TagValue(tags, "copyright");
  info.Comment = TagValue(tags, "comment");
  info.Album = TagValue(tags, "album");
  info.Genre = TagValue(tags, "genre");
}

void TCustomMediaProbe::GetAudioStreamInfo(int index, TAudioStreamInfo& info) {
  info = TAudioStreamInfo{};
  AVStream* st = StreamForInfo(index, AVMEDIA_TYPE_AUDIO);
  // On any failure the record keeps its defaults: -1 numbers and empty strings.
  if (!st) return;
  FillCommonStreamFields(st, info);
  const AVCodecParameters* par = st->codecpar;
  // The channel count lives in the channel layout now.
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;  // AVSampleFormat for audio parameters
}

void TCustomMediaProbe::GetVideoStreamInfo(int index, TVideoStreamInfo& info) {
  info = TVideoStreamInfo{};
  AVStream* st = StreamForInfo(index, AVMEDIA_TYPE_VIDEO);
  if (!st) return;
  FillCommonStreamFields(st, info);
  const AVCodecParameters* par = st->codecpar;
  info.Height = par->height;
  info.Width = par->width;
  // Some demuxers only set the container-level aspect ratio on the stream.
  AVRational sar = par->sample_aspect_ratio;
  if (sar.num == 0) sar = st->sample_aspect_ratio;
  // Example: 720x576 with SAR 16:15 gives 768/576 = 1.333; a missing SAR or a zero height gives 0.
  info.DisplayAspectRatio = (sar.num != 0 && sar.den != 0 && par->height > 0)
                                ? static_cast<float>(av_q2d(sar) * par->width / par->height)
                                : 0.0f;
  info.PixelFormat = par->format;  // AVPixelFormat for video parameters
  // r_frame_rate is the lowest rate that represents every timestamp: the real base frame rate
  // (avg_frame_rate is the average, shown as "fps" in the report).
  info.FrameRateNum = st->r_frame_rate.num;
  info.FrameRateDen = st->r_frame_rate.den;
}

bool TCustomMediaProbe::IsAudioStream(int index) {
  // False both for a stream of another kind and for a failed check; only the failed check logs.
  if (!NeedContext() || !CheckStreamIndex(index)) return false;
  return context_->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

bool TCustomMediaProbe::IsVideoStream(int index) {
  if (!NeedContext() || !CheckStreamIndex(index)) return false;
  return context_->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

std::string TCustomMediaProbe::FileName() {
  if (!NeedContext()) return {};
  return URLToFileName(context_->url ? context_->url : "");
}

std::string TCustomMediaProbe::FormatName() {
  if (!NeedContext()) return {};
  return context_->iformat && context_->iformat->name ? context_->iformat->name : "";
}

std::string TCustomMediaProbe::FormatLongName() {
  if (!NeedContext() || !context_->iformat) return {};
  const AVInputFormat* format = context_->iformat;
  // An empty long name counts as none.
  if (format->long_name && *format->long_name) return format->long_name;
  return format->name ? format->name : "";
}

std::vector<TStreamFacts> TCustomMediaProbe::StreamFacts() {
  std::vector<TStreamFacts> facts;
  if (!NeedContext()) return facts;
  for (unsigned i = 0; i < context_->nb_streams; ++i) facts.push_back(ReadStreamFacts(context_->streams[i]));
  return facts;
}

std::string TCustomMediaProbe::StreamLine(int index) {
  // The index is not checked here; FormatInfoText passes only indexes below nb_streams.
  AVStream* st = context_->streams[index];
  const AVCodecParameters* par = st->codecpar;
  std::string line = FormatText("Stream #%d", index);
  // The container's own stream id is shown only for formats that flag their ids as worth showing.
  if (context_->iformat && (context_->iformat->flags & AVFMT_SHOW_IDS)) line += FormatText("[0x%x]", st->id);
  if (const AVDictionaryEntry* language = FindTag(st->metadata, "language"))
    line += FormatText("(%s)", language->value ? language->value : "");

  // The time base is printed reduced, so 2/50 reads 1/25. A 0/0 base has gcd 0, which is replaced
  // by 1 before dividing.
  int64_t gcd = lib::avutil.av_gcd(st->time_base.num, st->time_base.den);
  if (gcd == 0) gcd = 1;
  line += FormatText(", %lld/%lld", static_cast<long long>(st->time_base.num / gcd),
                 static_cast<long long>(st->time_base.den / gcd));

  // Streams carry codec parameters only; the one-line description wants a codec context, so a
  // temporary one is filled from them (decoder side, as the file is read).
  char description[256] = "";
  TCodecContext codec(lib::avcodec.avcodec_alloc_context3(nullptr));
  // If allocation or copying fails, description stays empty and nothing follows ": ".
  if (codec && lib::avcodec.avcodec_parameters_to_context(codec.get(), par) >= 0)
    lib::avcodec.avcodec_string(description, sizeof description, codec.get(), 0);
  line += ": ";
  line += description;

  const AVRational sar = st->sample_aspect_ratio;
  // PAR/DAR is added only when the stream's SAR is set and differs from the codec's. Example:
  // 720x576 with 16:15 gives 11520:8640, reduced to 4:3.
  if (sar.num != 0 && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
    int darNum = 0, darDen = 0;
    lib::avutil.av_reduce(&darNum, &darDen, static_cast<int64_t>(par->width) * sar.num,
                          static_cast<int64_t>(par->height) * sar.den, 1024 * 1024);
    line = FormatText("%s, PAR %d:%d DAR %d:%d", line.c_str(), sar.num, sar.den, darNum, darDen);
  }

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Each rate is shown only when both of its parts are nonzero. tbn is the inverse of the time
    // base, so 1/90000 prints "90k tbn".
    if (st->avg_frame_rate.num && st->avg_frame_rate.den) line += RateText(av_q2d(st->avg_frame_rate), "fps");
    if (st->r_frame_rate.num && st->r_frame_rate.den) line += RateText(av_q2d(st->r_frame_rate), "tbr");
    if (st->time_base.num && st->time_base.den) line += RateText(1 / av_q2d(st->time_base), "tbn");
    // There is no "tbc": streams no longer carry a codec context with a time base of its own.
  }

  // Stream times are rescaled to microseconds for printing; a zero denominator, which the
  // stream-info path repairs, skips the rescale here.
  if (st->start_time != AV_NOPTS_VALUE && st->time_base.den != 0)
    line += ", StartTime: " + SecondsText(lib::avutil.av_rescale_q(st->start_time, st->time_base, kMicroseconds));
  if (st->duration == AV_NOPTS_VALUE || st->time_base.den == 0)
    line += ", Duration: N/A";
  else
    line += ", Duration: " + TimeToText(lib::avutil.av_rescale_q(st->duration, st->time_base, kMicroseconds));
  return line;
}

std::string TCustomMediaProbe::FormatInfoText() {
  if (!NeedContext()) return {};
  const AVFormatContext* ic = context_;
  std::string text;
  auto addLine = [&text](const std::string& line) {
    text += line;
    text += '\n';
  };

  addLine("File Name: " + URLToFileName(ic->url ? ic->url : ""));
  addLine(std::string("Format Name: ") + (ic->iformat && ic->iformat->name ? ic->iformat->name : ""));
  addLine(std::string("Format Long Name: ") + (ic->iformat && ic->iformat->long_name ? ic->iformat->long_name : ""));
  addLine("File Size: " + SizeToText(fileSize_));
  // Container duration and start are in microseconds already; negative values count as missing.
  if (ic->duration == AV_NOPTS_VALUE || ic->duration < 0)
    addLine("Duration: N/A");
  else
    addLine("Duration: " + TimeToText(ic->duration));
  if (ic->start_time != AV_NOPTS_VALUE && ic->start_time >= 0) addLine("StartTime: " + SecondsText(ic->start_time));
  // Bit rates are truncated to kilobits: 1499999 prints 1499 kb/s.
  if (ic->bit_rate < 1)
    addLine("Bit Rate: N/A");
  else
    addLine(FormatText("Bit Rate: %lld kb/s", static_cast<long long>(ic->bit_rate / 1000)));
  // A creation time of 0 (absent, unparsable or exactly the epoch) prints no time stamp line.
  if (const int64_t stamp = CreationTime(ic->metadata); stamp > 0)
    addLine("Time Stamp: " + FormatDateTime(UnixToDateTime(stamp)));
  text += MetadataBlockText(ic->metadata, "");

  // shown marks streams printed under a program, so the last loop prints each remaining stream
  // once. A stream listed in two programs prints under both.
  std::vector<bool> shown(ic->nb_streams, false);
  auto addStream = [&](unsigned index) {
    addLine(StreamLine(static_cast<int>(index)));
    text += MetadataBlockText(ic->streams[index]->metadata, "  ");
    shown[index] = true;
  };
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    // MPEG-TS names these "service_provider" and "service_name"; "provider_name" and "name"
    // are the older keys.
    std::string provider = TagValue(program->metadata, "service_provider");
    if (provider.empty()) provider = TagValue(program->metadata, "provider_name");
    std::string name = TagValue(program->metadata, "service_name");
    if (name.empty()) name = TagValue(program->metadata, "name");
    // A missing provider or name prints N/A.
    addLine(FormatText("Program %d %s@%s", program->id, provider.empty() ? "N/A" : provider.c_str(),
                   name.empty() ? "N/A" : name.c_str()));
    text += MetadataBlockText(program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (program->stream_index[k] < ic->nb_streams) addStream(program->stream_index[k]);
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!shown[i]) addStream(i);
  return text;
}

// ---------------------------------------------------------------------------------------------
// TMediaProbe

TMediaProbe::TMediaProbe() = default;

// The qualified call runs TMediaProbe::Close, which calls the base Close. The base destructor then
// closes once more, on a probe that is already empty.
TMediaProbe::~TMediaProbe() { TMediaProbe::Close(); }

void TMediaProbe::Close() {
  // CodecLock is taken only to free an existing decoder. The converter and base state follow, and
  // the base Close runs ParseInfo, which resets the main stream too.
  if (decoder_) {
    std::lock_guard lock(CodecLock());
    decoder_.reset();
  }
  converter_.Reset();
  TCustomMediaProbe::Close();
}

void TMediaProbe::ParseInfo() {
  TCustomMediaProbe::ParseInfo();
  // Video wins over audio: audio at 0 and video at 1 gives main stream 1. A file with neither
  // gives -1.
  mainStreamIndex_ = FirstVideoStreamIndex() >= 0 ? FirstVideoStreamIndex() : FirstAudioStreamIndex();
  // With no context both first indexes are -1, so Context() is read only when a file is loaded.
  mainStartTime_ = mainStreamIndex_ >= 0 ? Context()->streams[mainStreamIndex_]->start_time : AV_NOPTS_VALUE;
}

}  // namespace tarvex

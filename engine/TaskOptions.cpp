/*
 * Turns option name/value text into the settings of one task. Text helpers split an option block
 * into lines and name=value pairs, and parse numbers strictly. TTaskOptions::SetOption then looks
 * each name up in a static table. Each row writes into the shared TOptionState, calls into the
 * TOptionHost, or passes the pair through to TOptionContexts. Names missing from the table go to
 * Generic. Some rows depend on what earlier options left behind: crops are checked against the
 * frame size set so far, and the bitrate rows read the codec context after Generic has handled the
 * value.
 */
#include "TaskOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "Bindings.h"
#include "EngineException.h"
#include "MyUtils.h"
#include "PictureTurn.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// Characters treated as blank by TrimText; the same six characters that std::isspace accepts in
// the C locale.
constexpr const char* kBlanks = " \t\r\n\v\f";

// strtol-style reading of a decimal integer at pos: blanks, a sign and digits. Without digits
// the value is 0 and pos stays where it was.
long LeadingInteger(const std::string& text, size_t& pos) {
  // Work on a copy so that a failed read leaves the caller's position untouched, even after blanks
  // or a sign were passed.
  size_t p = pos;
  while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  // A lone sign or a non-digit means no number, so the caller gets 0 and can still read the same
  // text as something else.
  if (p >= text.size() || !std::isdigit(static_cast<unsigned char>(text[p]))) return 0;
  long value = 0;
  while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
    const long digit = text[p++] - '0';
    // Saturates instead of overflowing: once value reaches LONG_MAX, every further digit keeps it
    // there. "99999999999999999999" therefore yields LONG_MAX, and with a minus sign its negation.
    value = value > (std::numeric_limits<long>::max() - digit) / 10 ? std::numeric_limits<long>::max()
                                                                     : value * 10 + digit;
  }
  pos = p;
  return negative ? -value : value;
}

// Steps over the single separator character, as the old parsers did ("if (*p) p++").
void SkipSeparator(const std::string& text, size_t& pos) {
  // Steps over whatever single character is at pos, not just a colon, so "1.2" and "1:2" read the
  // same.
  if (pos < text.size()) ++pos;
}

uint32_t FourCharacterTag(const std::string& value) {
  // Precondition: value holds at least four characters, which every caller checks by requiring
  // size 4. Bytes go through unsigned char so that high characters are not sign-extended.
  const auto byte = [&value](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(value[i])); };
  // MKTAG puts the first character in the lowest byte of the tag.
  return MKTAG(byte(0), byte(1), byte(2), byte(3));
}

}  // namespace

// ---- Text and number helpers -------------------------------------------------------------------

std::string TrimText(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  // All-blank or empty text gives an empty string rather than npos arithmetic.
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string LowerText(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Returns no lines for blank input. Empty lines between others are kept, so "a\n\nb" gives three
// entries.
std::vector<std::string> SplitOptionLines(const std::string& text, bool expandCrlfMarks) {
  std::string normal;
  const std::string trimmed = TrimText(text);
  normal.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // Bare CR and CRLF both become one LF, so "a\r\nb\rc" splits into a, b and c.
    if (trimmed[i] == '\r') {
      normal += '\n';
      if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
    } else {
      normal += trimmed[i];
    }
  }
  if (expandCrlfMarks) {
    static const std::string kMark = "<CRLF>";
    // Restarting the search just past the inserted LF means a mark is never matched across a
    // replacement.
    for (size_t at = normal.find(kMark); at != std::string::npos; at = normal.find(kMark, at + 1))
      normal.replace(at, kMark.size(), "\n");
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= lets text ending in a separator yield a final empty line. "a<CRLF>" with expansion
  // becomes "a\n" and splits into "a" and "".
  while (start <= normal.size()) {
    const size_t end = normal.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(normal.substr(start));
      break;
    }
    lines.push_back(normal.substr(start, end - start));
    start = end + 1;
  }
  // Only the single-empty-line case collapses to no lines, which is what blank input produces.
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

TOptionLine SplitOptionLine(const std::string& line) {
  // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c". A line without '=' is all
  // name with an empty value.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return {line, {}};
  return {line.substr(0, eq), line.substr(eq + 1)};
}

// Only the exact text "0" is false. "", "false", "no" and " 0" all count as true.
bool ParseBooleanOption(const std::string& value) { return value != "0"; }

int64_t ParseInt64Option(const std::string& value) {
  const std::string text = TrimText(value);
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars rejects '+', so it is stepped over here. A lone "+" then leaves first == last
  // and is rejected.
  if (first != last && *first == '+') ++first;  // a leading plus is a valid decimal sign here
  int64_t result = 0;
  const auto [end, ec] = std::from_chars(first, last, result);
  // Rejects empty text, out-of-range values (ec is result_out_of_range) and trailing characters. "
  // 42 " gives 42, but "12abc" throws.
  if (text.empty() || ec != std::errc() || end != last || first == last)
    throw std::invalid_argument(FormatText("'%s' is not a valid integer value", value.c_str()));
  return result;
}

int ParseIntegerOption(const std::string& value) {
  const int64_t result = ParseInt64Option(value);
  // Narrowing check: "3000000000" parses as int64 but throws here.
  if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max())
    throw std::invalid_argument(FormatText("'%s' is not a valid integer value", value.c_str()));
  return static_cast<int>(result);
}

double ParseFloatOption(const std::string& value) {
  const std::string text = TrimText(value);
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  double result = 0.0;
  // chars_format::general accepts fixed and exponent forms but not hex. "1e400" fails with out of
  // range.
  const auto [end, ec] = std::from_chars(first, last, result, std::chars_format::general);
  // isfinite also rejects the "inf" and "nan" spellings that from_chars accepts.
  if (first == last || ec != std::errc() || end != last || !std::isfinite(result))
    throw std::invalid_argument(FormatText("'%s' is not a valid floating point value", value.c_str()));
  return result;
}

// Reads exactly 64 comma-separated coefficients. Field i starts after the i-th comma and is read
// with LeadingInteger, so a non-numeric field gives 0 and text after the 64th value is ignored.
std::array<uint16_t, 64> ParseQuantMatrix(const std::string& text) {
  std::array<uint16_t, 64> matrix{};
  size_t pos = 0;
  for (int i = 0;; ++i) {
    // A throwaway position: pos advances only by the comma search, never by what LeadingInteger
    // consumed.
    size_t at = pos;
    // The cast to uint16_t wraps out-of-range values instead of rejecting them, e.g. 65537 becomes
    // 1.
    matrix[i] = static_cast<uint16_t>(LeadingInteger(text, at));
    if (i == 63) break;
    pos = text.find(',', pos);
    // Fewer than 63 commas throws. The reported coeff is the index whose following comma was
    // missing.
    if (pos == std::string::npos)
      throw EngineException(FormatText("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i));
    ++pos;
  }
  return matrix;
}

// ---- The task's option model --------------------------------------------------------------------

TTaskOptions::TTaskOptions(TOptionState& state, TOptionContexts& contexts, TOptionHost& host)
    : state_(state), contexts_(contexts), host_(host) {}

// Every message goes to the shared logger, tagged with the host's log sender.
void TTaskOptions::Log(TLogLevel level, const std::string& text) { MediaLogger().Log(host_.LogSender(), level, text); }

// Returns whether the contexts accepted the pair. SetOption ignores that result, so unknown names
// pass silently.
bool TTaskOptions::Generic(const std::string& name, const std::string& value) { return contexts_.SetOption(name, value); }

void TTaskOptions::SetCodecName(TCodecChoice& choice, const std::string& value) {
  // An empty codec name changes nothing.
  if (value.empty()) return;
  // "copy" sets the copy flag and clears the name. Another name later replaces the name but leaves
  // the copy flag as it was.
  if (value == "copy") {
    choice.copy = true;
    choice.name.clear();
  } else {
    choice.name = value;
  }
}

void TTaskOptions::SetOption(const std::string& name, const std::string& value) {
  // Linear, case-sensitive search. The first row whose name matches exactly wins, and exceptions
  // from its action reach the caller.
  for (const TTableRow& row : OptionTable()) {
    if (name == row.name) {
      row.action(*this, name, value);
      return;
    }
  }
  // Names not in the table reach the codec and format contexts unchanged.
  Generic(name, value);
}

void TTaskOptions::Crop(int& amount, int& frameExtent, const std::string& value, bool vertical) {
  // Parsed strictly, so non-numeric text throws before anything is changed.
  const int crop = ParseIntegerOption(value);
  // Zero and negative crops are ignored without a warning.
  if (crop <= 0) return;
  // Compared with the extent as it stands now. With frameHeight 480, croptop=16 leaves 464, and a
  // later cropbottom=470 then throws because 470 >= 464.
  if (crop >= frameExtent) {
    throw EngineException(vertical ? "Vertical crop dimensions are outside the range of the original image.\n"
                                     "Remember to crop first and scale second."
                                   : "Horizontal crop dimensions are outside the range of the original image.\n"
                                     "Remember to crop first and scale second.");
  }
  Log(llWarning, "CropXXX is deprecated in favor of the crop avfilter");
  amount = crop;
  // Shrinking the extent makes the next crop on the same axis see the reduced size.
  frameExtent -= crop;
}

void TTaskOptions::AddBitstreamFilter(const std::string& name, const std::string& value) {
  const std::string trimmed = TrimText(value);
  // Blank text, or text with an empty name before '=', adds nothing.
  if (trimmed.empty() || trimmed[0] == '=') return;
  // Only the name selects the filter; settings after "=" have no place in today's filters,
  // which take named options instead of one argument text.
  const std::string filterName = trimmed.substr(0, trimmed.find('='));
  // Filter lookup by name alone; the error message quotes the whole trimmed text, including any
  // settings.
  if (!lib::avcodec.av_bsf_get_by_name(filterName.c_str()))
    throw EngineException(FormatText("Unknown bitstream filter %s", trimmed.c_str()));
  // The first letter of the option name picks the chain: 'v' for video, 'a' for audio, anything
  // else for subtitles.
  std::vector<std::string>& chain = name[0] == 'v'   ? state_.videoBitstreamFilters
                                    : name[0] == 'a' ? state_.audioBitstreamFilters
                                                     : state_.subtitleBitstreamFilters;
  // Stores only the name, e.g. "h264_mp4toannexb=x" stores "h264_mp4toannexb".
  chain.push_back(filterName);
}

void TTaskOptions::AddFrameHook(const std::string& value) {
  constexpr size_t kMaxWords = 254;
  // Any '|' makes '|' the sole separator, so spaces stay inside words. Otherwise words are split
  // on spaces.
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  size_t start = 0;
  // Stops collecting after kMaxWords words. Runs of separators produce no empty words:
  // "hook.so||-a" gives "hook.so" and "-a".
  while (start <= value.size() && words.size() < kMaxWords) {
    size_t end = value.find(separator, start);
    if (end == std::string::npos) end = value.size();
    if (end > start) words.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  // The host reports failure as nonzero. The flag is set only after the hook was added.
  if (words.empty() || host_.AddFrameHook(words) != 0)
    throw EngineException("Failed to add video hook function: " + value);
  state_.useFrameHooks = true;
}

void TTaskOptions::NewStream(AVMediaType kind) { host_.NewStream(kind); }

// Built once on first use; C++ guarantees one initialisation of a function-local static even under
// concurrent calls.
const std::vector<TTaskOptions::TTableRow>& TTaskOptions::OptionTable() {
  using S = const std::string&;
  static const std::vector<TTableRow> table = {
      {"L", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"h", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"version", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"formats", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"codecs", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"bsfs", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"protocols", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"filters", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"loglevel", [](TTaskOptions&, S, S v) { MediaLogger().SetLogLevelByName(v); }},
      {"f",
       [](TTaskOptions& t, S, S v) {
         // The pgmyuv name is replaced by image2, with a flag recording the original request.
         if (v == "pgmyuv") {
           t.Log(llInfo, "pgmyuv format is deprecated, use image2");
           t.state_.pgmyuv = true;
           t.state_.forcedFormat = "image2";
         } else {
           t.state_.forcedFormat = v;
         }
       }},
      {"i", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"y", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"map",
       [](TTaskOptions& t, S, S v) {
         // Reads "file:stream[:syncfile:syncstream]". Each separator is any single character;
         // missing numbers read as 0.
         TStreamMap map;
         size_t pos = 0;
         map.file = static_cast<int>(LeadingInteger(v, pos));
         SkipSeparator(v, pos);
         map.stream = static_cast<int>(LeadingInteger(v, pos));
         // Any text left after the stream number starts the sync pair. "1:2:0:0" syncs to file 0,
         // stream 0.
         if (pos < v.size()) {
           SkipSeparator(v, pos);
           map.syncFile = static_cast<int>(LeadingInteger(v, pos));
           SkipSeparator(v, pos);
           map.syncStream = static_cast<int>(LeadingInteger(v, pos));
         } else {
           // Without a sync pair the stream syncs to itself, so "0:1" gives sync 0:1.
           map.syncFile = map.file;
           map.syncStream = map.stream;
         }
         // Beyond kMaxFiles*kMaxStreams entries the map is dropped, but the host is still told
         // about the stream.
         if (t.state_.streamMaps.size() < static_cast<size_t>(kMaxFiles * kMaxStreams))
           t.state_.streamMaps.push_back(map);
         t.host_.TakeStreamFacts(map.file, map.stream);
       }},
      {"map_meta_data",
       [](TTaskOptions& t, S, S v) {
         // Reads "out:in" file indices with the same loose separators as map.
         TMetadataMap map;
         size_t pos = 0;
         map.outFile = static_cast<int>(LeadingInteger(v, pos));
         SkipSeparator(v, pos);
         map.inFile = static_cast<int>(LeadingInteger(v, pos));
         // At most kMaxFiles metadata maps are kept; extra ones are dropped without notice.
         if (t.state_.metadataMaps.size() < static_cast<size_t>(kMaxFiles)) t.state_.metadataMaps.push_back(map);
       }},
      {"t",
       [](TTaskOptions& t, S n, S v) {
         // With is_duration set to 1, av_parse_time takes forms such as "90" or "00:01:30" and
         // yields microseconds.
         int64_t us = 0;
         if (lib::avutil.av_parse_time(&us, v.c_str(), 1) < 0)
           throw EngineException(FormatText("Invalid duration for %s: %s", n.c_str(), v.c_str()));
         t.state_.recordingTime = us;
         // The recording time is stored and also given to the host as the total duration.
         t.host_.SetTotalDuration(us);
       }},
      {"fs", [](TTaskOptions& t, S, S v) { t.state_.limitFileSize = ParseInt64Option(v); }},
      {"ss",
       [](TTaskOptions& t, S n, S v) {
         // Parsed straight into the state field, in microseconds.
         if (lib::avutil.av_parse_time(&t.state_.startTime, v.c_str(), 1) < 0)
           throw EngineException(FormatText("Invalid duration for %s: %s", n.c_str(), v.c_str()));
       }},
      {"itsoffset",
       [](TTaskOptions& t, S n, S v) {
         if (lib::avutil.av_parse_time(&t.state_.inputTsOffset, v.c_str(), 1) < 0)
           throw EngineException(FormatText("Invalid duration for %s: %s", n.c_str(), v.c_str()));
       }},
      {"itsscale",
       [](TTaskOptions& t, S, S v) {
         // Reads "stream:scale". The file index is the host's current input file count.
         const size_t colon = v.find(':');
         // Missing or non-numeric text before the colon throws.
         const int stream = ParseIntegerOption(v.substr(0, colon));
         if (stream < 0 || stream >= kMaxStreams)
           throw EngineException(FormatText("stream index over MAX_STREAMS(%d)", kMaxStreams));
         // With no colon the scale text is empty, and ParseFloatOption throws.
         const double scale = ParseFloatOption(colon == std::string::npos ? std::string() : v.substr(colon + 1));
         const int file = t.host_.InputFileCount();
         // A file count outside 0..kMaxFiles-1 skips the store silently. "1:0.5" sets
         // inputTsScale[count][1] to 0.5.
         if (file >= 0 && file < kMaxFiles) t.state_.inputTsScale[file][stream] = scale;
       }},
      {"timestamp",
       [](TTaskOptions& t, S n, S v) {
         int64_t us = 0;
         // is_duration 0 parses a date into microseconds since the epoch.
         if (lib::avutil.av_parse_time(&us, v.c_str(), 0) < 0)
           throw EngineException(FormatText("Invalid date for %s: %s", n.c_str(), v.c_str()));
         // Rounded to whole seconds, halves away from zero: 1500000 us becomes 2.
         t.state_.recordingTimestamp = std::llround(static_cast<double>(us) / 1000000.0);
       }},
      {"metadata",
       [](TTaskOptions& t, S, S v) {
         // Splits at the first '=', so the value may itself contain '='.
         const size_t eq = v.find('=');
         if (eq == std::string::npos) throw EngineException("Missing =");
         // Entries are appended, so the same key given twice is kept twice.
         t.state_.metadata.emplace_back(v.substr(0, eq), v.substr(eq + 1));
       }},
      {"dframes", [](TTaskOptions& t, S, S v) { t.state_.maxFrames[AVMEDIA_TYPE_DATA] = ParseIntegerOption(v); }},
      {"benchmark", [](TTaskOptions& t, S n, S) { t.Log(llInfo, "Do nothing: option - " + n); }},
      {"timelimit", [](TTaskOptions& t, S, S) { t.Log(llWarning, "Warning: -timelimit not implemented on Windows"); }},
      {"dump", [](TTaskOptions& t, S, S v) { t.state_.dumpPackets = ParseBooleanOption(v); }},
      {"hex", [](TTaskOptions& t, S, S v) { t.state_.dumpHex = ParseBooleanOption(v); }},
      {"re", [](TTaskOptions& t, S, S v) { t.state_.rateEmulation = ParseBooleanOption(v); }},
      {"loop_input", [](TTaskOptions& t, S, S v) { t.state_.loopInput = ParseBooleanOption(v); }},
      {"loop_output", [](TTaskOptions& t, S, S v) { t.state_.loopOutput = ParseIntegerOption(v); }},
      {"v", [](TTaskOptions& t, S, S v) { t.state_.verbosity = ParseIntegerOption(v); }},
      {"target",
       [](TTaskOptions& t, S, S v) {
         // Without a pal-, ntsc- or film- prefix the norm stays "auto" and the whole value is the
         // type.
         std::string norm = "auto";
         std::string type = v;
         for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
           const std::string p = prefix;
           if (v.compare(0, p.size(), p) == 0) {
             // The norm is the prefix without its dash: "pal-dvd" gives norm "pal" and type "dvd".
             norm = p.substr(0, p.size() - 1);
             type = v.substr(p.size());
             break;
           }
         }
         t.ApplyTarget(type, norm, "ntsc");
       }},
      {"threads",
       [](TTaskOptions& t, S n, S v) {
         const int threads = ParseIntegerOption(v);
         // Zero passes this check; only negative counts throw.
         if (threads < 0) throw EngineException(FormatText("Invalid value for %s: %s", n.c_str(), v.c_str()));
         t.state_.codecThreads = threads;
       }},
      {"vsync", [](TTaskOptions& t, S, S v) { t.state_.videoSyncMethod = ParseIntegerOption(v); }},
      {"async", [](TTaskOptions& t, S, S v) { t.state_.audioSyncMethod = ParseIntegerOption(v); }},
      {"adrift_threshold",
       [](TTaskOptions& t, S, S v) { t.state_.audioDriftThreshold = static_cast<float>(ParseFloatOption(v)); }},
      {"vglobal", [](TTaskOptions& t, S, S v) { t.state_.videoGlobalHeader = ParseIntegerOption(v); }},
      {"copyts", [](TTaskOptions& t, S, S) { t.state_.copyTs = true; }},
      {"shortest", [](TTaskOptions& t, S, S v) { t.state_.shortest = ParseBooleanOption(v); }},
      {"dts_delta_threshold",
       [](TTaskOptions& t, S, S v) { t.state_.dtsDeltaThreshold = static_cast<float>(ParseFloatOption(v)); }},
      {"programid", [](TTaskOptions& t, S, S v) { t.state_.programId = ParseIntegerOption(v); }},
      {"xerror", [](TTaskOptions& t, S, S) { t.state_.exitOnError = true; }},
      {"copyinkf", [](TTaskOptions& t, S, S v) { t.state_.copyInitialNonKeyframes = ParseIntegerOption(v); }},
      {"b",
       [](TTaskOptions& t, S n, S v) {
         // The check runs after Generic has handled the value, reading the video codec context.
         // "b=128" triggers the warning because 128 < 1000.
         t.Generic(n, v);
         if (t.contexts_.Codec(AVMEDIA_TYPE_VIDEO)->bit_rate < 1000)
           t.Log(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
       }},
      {"vb",
       [](TTaskOptions& t, S n, S v) {
         // Same low-bitrate check as "b", for the vb spelling.
         t.Generic(n, v);
         if (t.contexts_.Codec(AVMEDIA_TYPE_VIDEO)->bit_rate < 1000)
           t.Log(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
       }},
      {"vframes", [](TTaskOptions& t, S, S v) { t.state_.maxFrames[AVMEDIA_TYPE_VIDEO] = ParseIntegerOption(v); }},
      {"r",
       [](TTaskOptions& t, S, S v) {
         AVRational rate{0, 0};
         // av_parse_video_rate accepts ratios such as "30000/1001", decimals or named rates.
         if (lib::avutil.av_parse_video_rate(&rate, v.c_str()) < 0) throw EngineException("Incorrect frame rate");
         t.state_.frameRate = rate;
       }},
      {"s",
       [](TTaskOptions& t, S, S v) {
         int width = 0, height = 0;
         // Accepts "WxH" or the size abbreviations known to the library. Both fields are written
         // only after a successful parse.
         if (lib::avutil.av_parse_video_size(&width, &height, v.c_str()) < 0)
           throw EngineException("Incorrect frame size");
         t.state_.frameWidth = width;
         t.state_.frameHeight = height;
       }},
      {"aspect",
       [](TTaskOptions& t, S, S v) {
         double ratio = 0.0;
         const size_t colon = v.find(':');
         // "x:y" takes integers: "16:9" gives about 1.778. A zero or negative y leaves the ratio
         // at 0, so "4:0" throws.
         if (colon != std::string::npos) {
           const int x = ParseIntegerOption(v.substr(0, colon));
           const int y = ParseIntegerOption(v.substr(colon + 1));
           if (y > 0) ratio = static_cast<double>(x) / static_cast<double>(y);
         } else {
           // Without a colon the value is one float, e.g. "1.3333".
           ratio = ParseFloatOption(v);
         }
         // A zero ratio, whether computed or given as "0", is rejected.
         if (ratio == 0.0) throw EngineException("Incorrect aspect ratio value.");
         t.state_.frameAspectRatio = static_cast<float>(ratio);
       }},
      {"pix_fmt",
       [](TTaskOptions& t, S, S v) {
         // "list" logs every pixel format name and changes no state.
         if (v == "list") {
           for (const AVPixFmtDescriptor* d = lib::avutil.av_pix_fmt_desc_next(nullptr); d;
                d = lib::avutil.av_pix_fmt_desc_next(d))
             t.Log(llInfo, d->name);
           return;
         }
         const AVPixelFormat format = lib::avutil.av_get_pix_fmt(v.c_str());
         // Unknown names come back from the library as AV_PIX_FMT_NONE.
         if (format == AV_PIX_FMT_NONE)
           throw EngineException(FormatText("Unknown pixel format requested: %s", v.c_str()));
         t.state_.framePixelFormat = format;
       }},
      {"croptop", [](TTaskOptions& t, S, S v) { t.Crop(t.state_.cropTop, t.state_.frameHeight, v, true); }},
      {"cropbottom", [](TTaskOptions& t, S, S v) { t.Crop(t.state_.cropBottom, t.state_.frameHeight, v, true); }},
      {"cropleft", [](TTaskOptions& t, S, S v) { t.Crop(t.state_.cropLeft, t.state_.frameWidth, v, false); }},
      {"cropright", [](TTaskOptions& t, S, S v) { t.Crop(t.state_.cropRight, t.state_.frameWidth, v, false); }},
      {"rotate",
       [](TTaskOptions& t, S n, S v) {
         const int degrees = ParseIntegerOption(v);
         // Any multiple of 90 passes, including negative ones such as -90 and values past 360.
         if (degrees % 90 != 0)
           throw EngineException(FormatText("Invalid value for %s: %s (a multiple of 90 degrees)", n.c_str(), v.c_str()));
         t.state_.inputTurn = NormalQuarterTurn(degrees);
       }},
      {"mirror", [](TTaskOptions& t, S, S v) { t.state_.inputMirror = ParseBooleanOption(v); }},
      {"padtop", [](TTaskOptions&, S, S) { throw EngineException("Please use vfilters=pad"); }},
      {"padbottom", [](TTaskOptions&, S, S) { throw EngineException("Please use vfilters=pad"); }},
      {"padleft", [](TTaskOptions&, S, S) { throw EngineException("Please use vfilters=pad"); }},
      {"padright", [](TTaskOptions&, S, S) { throw EngineException("Please use vfilters=pad"); }},
      {"padcolor", [](TTaskOptions&, S, S) { throw EngineException("Please use vfilters=pad"); }},
      {"intra", [](TTaskOptions& t, S, S v) { t.state_.intraOnly = ParseBooleanOption(v); }},
      {"vn", [](TTaskOptions& t, S, S v) { t.state_.videoDisable = ParseBooleanOption(v); }},
      {"vdt", [](TTaskOptions& t, S, S v) { t.state_.videoDiscard = ParseIntegerOption(v); }},
      {"qscale",
       [](TTaskOptions& t, S, S v) {
         const double scale = ParseFloatOption(v);
         // Accepts values in (0, 255]; 0 and 255.5 throw.
         if (scale <= 0.0 || scale > 255.0) throw EngineException("qscale must be > 0.0 and <= 255");
         t.state_.videoQScale = static_cast<float>(scale);
       }},
      {"rc_override", [](TTaskOptions& t, S, S v) { t.state_.rcOverride = v; }},
      {"vcodec", [](TTaskOptions& t, S, S v) { t.SetCodecName(t.state_.videoCodec, v); }},
      {"me_threshold", [](TTaskOptions& t, S, S v) { t.state_.meThreshold = ParseIntegerOption(v); }},
      {"sameq", [](TTaskOptions& t, S, S v) { t.state_.sameQuality = ParseBooleanOption(v); }},
      {"pass",
       [](TTaskOptions& t, S, S v) {
         const int pass = ParseIntegerOption(v);
         // Only passes 1 and 2 are accepted.
         if (pass != 1 && pass != 2) throw EngineException("pass number can be only 1 or 2");
         t.state_.pass = pass;
       }},
      {"passlogfile", [](TTaskOptions& t, S, S v) { t.state_.passLogFile = v; }},
      {"deinterlace", [](TTaskOptions& t, S, S v) { t.state_.deinterlace = ParseBooleanOption(v); }},
      {"psnr", [](TTaskOptions& t, S, S v) { t.state_.psnr = ParseBooleanOption(v); }},
      {"vstats",
       [](TTaskOptions& t, S, S) {
         // Names the file after the local time in the program folder: 14:05:09 gives
         // vstats_140509.log.
         const time_t now = ::time(nullptr);
         struct tm local {};
         ::localtime_r(&now, &local);
         t.state_.vstatsFile = IncludeTrailingPathDelimiter(t.host_.ProgramFolder()) +
                               FormatText("vstats_%.2d%.2d%.2d.log", local.tm_hour, local.tm_min, local.tm_sec);
         t.state_.doVstats = true;
       }},
      {"vstats_file",
       [](TTaskOptions& t, S, S v) {
         // An explicit file name also turns stats on.
         t.state_.vstatsFile = v;
         t.state_.doVstats = true;
       }},
      {"vhook", [](TTaskOptions& t, S, S v) { t.AddFrameHook(v); }},
      {"vfilters", [](TTaskOptions& t, S, S v) { if (!v.empty()) t.state_.videoFilters = v; }},
      {"vf", [](TTaskOptions& t, S, S v) { if (!v.empty()) t.state_.videoFilters = v; }},
      {"intra_matrix", [](TTaskOptions& t, S, S v) { t.state_.intraMatrix = ParseQuantMatrix(v); }},
      {"inter_matrix", [](TTaskOptions& t, S, S v) { t.state_.interMatrix = ParseQuantMatrix(v); }},
      {"top", [](TTaskOptions& t, S, S v) { t.state_.topFieldFirst = ParseIntegerOption(v); }},
      {"dc", [](TTaskOptions& t, S, S v) { t.state_.intraDcPrecision = ParseIntegerOption(v); }},
      {"vtag",
       [](TTaskOptions& t, S, S v) {
         // Needs exactly four bytes; thrown as std::logic_error, unlike most rows.
         if (v.size() != 4) throw std::logic_error("video tag parameter must be 4 chars");
         t.state_.videoTag = FourCharacterTag(v);
       }},
      {"newvideo", [](TTaskOptions& t, S, S) { t.NewStream(AVMEDIA_TYPE_VIDEO); }},
      {"vlang", [](TTaskOptions& t, S, S v) { t.state_.videoLanguage = v; }},
      {"qphist", [](TTaskOptions& t, S, S v) { t.state_.qpHistogram = ParseBooleanOption(v); }},
      {"force_fps", [](TTaskOptions& t, S, S v) { t.state_.forceFps = ParseBooleanOption(v); }},
      {"streamid",
       [](TTaskOptions& t, S n, S v) {
         const size_t colon = v.find(':');
         // Both sides of the colon must be non-empty, as in "0:256".
         if (colon == std::string::npos || colon == 0 || colon + 1 >= v.size())
           throw EngineException(FormatText("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                            v.c_str(), n.c_str()));
         const int index = ParseIntegerOption(v.substr(0, colon));
         const int id = ParseIntegerOption(v.substr(colon + 1));
         // Index must be in 0..kMaxStreams-1. "0:256" sets streamIdMap[0] to 256, and a repeated
         // index overwrites.
         if (index < 0 || index >= kMaxStreams)
           throw EngineException(FormatText("stream index over MAX_STREAMS(%d)", kMaxStreams));
         t.state_.streamIdMap[index] = id;
       }},
      {"ab",
       [](TTaskOptions& t, S n, S v) {
         // Low-bitrate check as for "b", but against the audio codec context.
         t.Generic(n, v);
         if (t.contexts_.Codec(AVMEDIA_TYPE_AUDIO)->bit_rate < 1000)
           t.Log(llWarning, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
       }},
      {"aframes", [](TTaskOptions& t, S, S v) { t.state_.maxFrames[AVMEDIA_TYPE_AUDIO] = ParseIntegerOption(v); }},
      {"aq", [](TTaskOptions& t, S, S v) { t.state_.audioQScale = static_cast<float>(ParseFloatOption(v)); }},
      {"ar",
       [](TTaskOptions& t, S, S v) {
         const int rate = ParseIntegerOption(v);
         // Zero or negative rates are ignored without an error.
         if (rate > 0) t.state_.audioSampleRate = rate;
       }},
      {"ac",
       [](TTaskOptions& t, S, S v) {
         const int channels = ParseIntegerOption(v);
         // Zero or negative channel counts are ignored without an error.
         if (channels > 0) t.state_.audioChannels = channels;
       }},
      {"an", [](TTaskOptions& t, S, S v) { t.state_.audioDisable = ParseBooleanOption(v); }},
      {"acodec", [](TTaskOptions& t, S, S v) { t.SetCodecName(t.state_.audioCodec, v); }},
      {"atag",
       [](TTaskOptions& t, S, S v) {
         // Same four-byte rule as vtag.
         if (v.size() != 4) throw std::logic_error("audio tag parameter must be 4 chars");
         t.state_.audioTag = FourCharacterTag(v);
       }},
      {"vol", [](TTaskOptions& t, S, S v) { t.state_.audioVolume = ParseIntegerOption(v); }},
      {"newaudio", [](TTaskOptions& t, S, S) { t.NewStream(AVMEDIA_TYPE_AUDIO); }},
      {"alang", [](TTaskOptions& t, S, S v) { t.state_.audioLanguage = v; }},
      {"sample_fmt",
       [](TTaskOptions& t, S, S v) {
         // "list" logs one line per format and changes no state.
         if (v == "list") {
           char line[128];
           // Starting at -1 (AV_SAMPLE_FMT_NONE) makes the library write its header line first.
           for (int format = -1; format < AV_SAMPLE_FMT_NB; ++format)
             t.Log(llInfo, lib::avutil.av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(format)));
           return;
         }
         // Unknown names yield AV_SAMPLE_FMT_NONE, which is stored as is.
         t.state_.audioSampleFormat = lib::avutil.av_get_sample_fmt(v.c_str());
       }},
      {"sn", [](TTaskOptions& t, S, S v) { t.state_.subtitleDisable = ParseBooleanOption(v); }},
      {"scodec", [](TTaskOptions& t, S, S v) { t.SetCodecName(t.state_.subtitleCodec, v); }},
      {"newsubtitle", [](TTaskOptions& t, S, S) { t.NewStream(AVMEDIA_TYPE_SUBTITLE); }},
      {"slang", [](TTaskOptions& t, S, S v) { t.state_.subtitleLanguage = v; }},
      {"stag",
       [](TTaskOptions& t, S, S v) {
         // Same four-byte rule as vtag.
         if (v.size() != 4) throw std::logic_error("subtitle tag parameter must be 4 chars");
         t.state_.subtitleTag = FourCharacterTag(v);
       }},
      {"vc", [](TTaskOptions& t, S, S v) { t.state_.tvChannel = v; }},
      {"tvstd", [](TTaskOptions& t, S, S v) { t.state_.tvStandard = v; }},
      {"isync", [](TTaskOptions& t, S, S v) { t.state_.inputSync = ParseBooleanOption(v); }},
      {"muxdelay", [](TTaskOptions& t, S, S v) { t.state_.muxMaxDelay = static_cast<float>(ParseFloatOption(v)); }},
      {"muxpreload", [](TTaskOptions& t, S, S v) { t.state_.muxPreload = static_cast<float>(ParseFloatOption(v)); }},
      {"absf", [](TTaskOptions& t, S n, S v) { t.AddBitstreamFilter(n, v); }},
      {"vbsf", [](TTaskOptions& t, S n, S v) { t.AddBitstreamFilter(n, v); }},
      {"sbsf", [](TTaskOptions& t, S n, S v) { t.AddBitstreamFilter(n, v); }},
      {"apre", [](TTaskOptions& t, S n, S v) { t.ApplyPreset(n, v); }},
      {"vpre", [](TTaskOptions& t, S n, S v) { t.ApplyPreset(n, v); }},
      {"spre", [](TTaskOptions& t, S n, S v) { t.ApplyPreset(n, v); }},
      {"fpre", [](TTaskOptions& t, S n, S v) { t.ApplyPreset(n, v); }},
  };
  // The same table serves every TTaskOptions instance.
  return table;
}

}  // namespace tarvex

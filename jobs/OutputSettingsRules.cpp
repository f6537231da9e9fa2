/*
 * Holds the rules the output settings editor applies. They cover which catalogue values are comma
 * lists, how a shown row maps to a stored encoder, channel, volume or zoom value, and whether a
 * typed frame size, rate or H.264 extra may be kept. The tables are built once as function
 * statics; encoder rows are lower-cased before lookup, while channel and zoom values match exact
 * text. Exit checks give an empty TExitVerdict for accepted text, Invalid with a message, or
 * Correct with a corrected value. Key filters give a TKeyVerdict for each keystroke.
 */
#include "OutputSettingsRules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "JobOptions.h"
#include "JobRecord.h"
#include "QualityLevel.h"
#include "TextRules.h"

namespace tarvex {

namespace {

std::optional<std::string> Lookup(const std::map<std::string, std::string>& table, const std::string& row) {
  const auto found = table.find(row);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// The whole text as an int, or nullopt (blanks, trailing characters and overflow included).
std::optional<int> ParseInt(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;  // from_chars takes "-" but not "+"
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Empty text, an out-of-range number and leftover characters all give nullopt: "+7" gives 7,
  // "-3" gives -3, but "12 " and "+" give nothing.
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// Typed values must be the whole text: no blanks around them (unlike what the settings reader
// forgives), so the box shows exactly what is stored.
bool IsWholeInteger(const std::string& text) {
  return ParseInt(text).has_value();
}

bool IsPlainDecimal(const std::string& text) {
  // Plain decimal notation only: digits with at most one point, an optional sign.
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // A sign or point alone, such as "-" or ".", has no digit and fails; "5." and ".5" both pass.
  return digits;
}

bool IsDigit(char32_t key) { return key >= U'0' && key <= U'9'; }

TExitVerdict Invalid(const char* message) {
  // The Invalid action carries the message and no corrected value.
  return {TExitVerdict::TAction::Invalid, message, {}};
}

// Bit rates and sample rates: an integer, or exactly "as source" (the rows that keep the source's).
TExitVerdict CheckRate(const std::string& text, bool decimalAllowed, const char* message) {
  // "as source" must match exactly, case and blanks included; a decimal such as "128.5" passes
  // only where decimalAllowed, which of the three rate checks only the audio bit rate sets.
  if (text == "as source" || IsWholeInteger(text) || (decimalAllowed && IsPlainDecimal(text))) return {};
  return Invalid(message);
}

// An odd size is rounded towards zero to the even number below it; nothing may end at 0.
int EvenSize(int value) {
  // value % 2 keeps the sign, so 641 gives 640 and -3 gives -2, while 1, 0 and -1 give 0, which
  // becomes 2.
  const int even = value - value % 2;
  return even == 0 ? 2 : even;
}

}  // namespace

const std::vector<std::string>& CatalogueListKeys() {
  static const std::vector<std::string> kKeys = {"VideoSize",    "VideoBitRate", "FrameRate",
                                                 "VideoEncoder", "AudioBitRate", "SampleRate",
                                                 "AudioEncoder", "Channel",      "Volume"};
  return kKeys;
}

bool EmptyValueIsAList(const std::string& key) {
  // For these three keys an empty value means an empty list rather than no list at all.
  return key == "VideoSize" || key == "VideoBitRate" || key == "FrameRate";
}

std::optional<std::vector<std::string>> SplitCatalogueList(const std::string& key, const std::string& value) {
  // kNoList always means no list; an empty value means no list too, except for the three keys
  // above.
  if (value == kNoList || (value.empty() && !EmptyValueIsAList(key))) return std::nullopt;
  std::vector<std::string> items;
  // An empty value yields an empty list here, not a list holding one empty item.
  if (value.empty()) return items;
  std::string item;
  for (char c : value) {
    if (c == ',') {
      items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  // The last item is pushed after the loop, so "a,,b" gives three items with an empty middle, "a,"
  // ends with an empty item, and blanks around items are kept.
  items.push_back(item);
  return items;
}

std::optional<std::string> VideoEncoderCodec(const std::string& row) {
  static const std::map<std::string, std::string> kTable = {
      {"mpeg-4", "mpeg4"},
      {"3gp", "3gp"},
      {"3g2", "3g2"},
      {"xvid", "libxvid"},
      {"mov", "mov"},
      {"wmv1", "wmv1"},
      {"wmv2", "wmv2"},
      {"wmv3", "wmv3"},
      {"flv", "flv"},
      {"swf", "swf"},
      {"msmpeg4", "msmpeg4"},
      {"msmpeg4v1", "msmpeg4v1"},
      {"msmpeg4v2", "msmpeg4v2"},
      {"mpeg1video", "mpeg1video"},
      {"mpeg2video", "mpeg2video"},
      {"h263", "h263"},
      {"h263p", "h263p"},
      {"rawvideo", "rawvideo"},
      {"rv10", "rv10"},
      {"rv20", "rv20"},
      {"dvvideo", "dvvideo"},
      {"huffyuv", "huffyuv"},
      {"ljpeg", "ljpeg"},
      {"mjpeg", "mjpeg"},
      {"svq1", "svq1"},
      {"zlib", "zlib"},
      {"h264", "libx264"},
      {"hevc", "libx265"},
      {"av1", "libsvtav1"},
      {"vp9", "libvpx-vp9"},
  };
  // The row is lower-cased first, so "H264" and "h264" both give "libx264"; a row missing from the
  // table gives nullopt.
  return Lookup(kTable, LowerCase(row));
}

std::optional<std::string> AudioEncoderCodec(const std::string& row) {
  static const std::map<std::string, std::string> kTable = {
      {"mp3", "libmp3lame"},
      {"ogg", "vorbis"},
      {"mp2", "mp2"},
      {"aac", "libfaac"},
      {"ac-3", "ac3"},
      {"flac", "flac"},
      {"alac", "alac"},
      {"libamr_nb", "libopencore_amrnb"},
      {"adpcm_swf", "adpcm_swf"},
      {"adpcm_yamaha", "adpcm_yamaha"},
      {"pcm-8bit", "pcm_s8"},
      {"pcm-16bit", "pcm_s16be"},
      {"pcm-24bit", "pcm_s24be"},
      {"wma1", "wmav1"},
      {"pcm-32bit", "pcm_s32be"},
      {"pcm-32bit float", "pcm_f32be"},
      {"pcm-64bit float", "pcm_f64be"},
      {"ccitt a-law(8-bit)", "pcm_alaw"},
      {"ccitt mu-law(8-bit)", "pcm_mulaw"},
      {"ima adpcm(4-bit)", "adpcm_ima_qt"},
      {"gsm", "libgsm"},
      {"pcm_s16", "pcm_s16le"},
      {"pcm_u16", "pcm_u16le"},
      {"pcm_alaw", "pcm_alaw"},
      // The catalogue has always spelled this row with a trailing blank.
      {"pcm_mulaw ", "pcm_mulaw"},
      {"adpcm_ms", "adpcm_ms"},
      {"adpcm_ima_wav", "adpcm_ima_wav"},
      {"wma2", "wmav2"},
      {"opus", "libopus"},
  };
  return Lookup(kTable, LowerCase(row));
}

bool AudioRowForcesGsmAudio(const std::string& row) {
  // Lower-cased like the table lookup, so "GSM" forces it as well.
  return LowerCase(row) == "gsm";
}

std::optional<std::string> StorableEncoder(const std::string& codec, const TEncoderUsable& usable) {
  // Without a test of its own, the linked encoders' check decides.
  const TEncoderUsable test = usable ? usable : TEncoderUsable(LinkedEncoderUsable);
  if (test(codec)) return codec;
  // Fallbacks are tried in list order: the first whose Missing is this codec and whose Equivalent
  // passes wins; nullopt means neither the codec nor any equivalent can be used.
  for (const TEncoderFallback& fallback : EncoderFallbacks()) {
    if (codec == fallback.Missing && test(fallback.Equivalent)) return std::string(fallback.Equivalent);
  }
  return std::nullopt;
}

std::optional<std::string> ChannelValue(const std::string& row) {
  static const std::map<std::string, std::string> kTable = {
      {"as source", "as source"}, {"mono 1 channel", "1"}, {"stereo 2 channels", "2"}};
  // Matched on exact text, unlike the encoder tables; "as source" is stored as it is.
  return Lookup(kTable, row);
}

std::optional<std::string> VolumeValue(const std::string& row) {
  static const std::set<int> kSteps = {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
  if (row.empty()) return std::nullopt;
  // The last character is dropped without being checked, and only the listed steps pass, so "150%"
  // reads 150.
  const std::optional<int> percent = ParseInt(row.substr(0, row.size() - 1));
  if (!percent || *percent <= 0 || !kSteps.count(*percent)) return std::nullopt;
  // The percent is scaled to a base of 256: 100% gives 256, 150% gives 384 and 25% gives 64.
  return std::to_string(*percent * 256 / 100);
}

const std::vector<std::string>& ZoomRowCaptions() {
  // The captions line up with the first three stored zoom values, so a row index serves both.
  static const std::vector<std::string> kCaptions = {"Full screen", "Letterbox", "Pan and Scan"};
  return kCaptions;
}

namespace {
// Stored zoom values by row index; the last has no row in the box.
const std::vector<std::string>& ZoomValues() {
  static const std::vector<std::string> kValues = {zoom::kFull, zoom::kLetterbox, zoom::kPanScan, zoom::kCenter};
  return kValues;
}
}  // namespace

int ZoomRowOf(const std::string& value) {
  const auto& values = ZoomValues();
  const auto found = std::find(values.begin(), values.end(), value);
  // The index of a stored value, or -1 for an unknown one; kCenter gives 3, which has no caption
  // row.
  return found == values.end() ? -1 : static_cast<int>(found - values.begin());
}

std::optional<std::string> ZoomValueOf(int row) {
  // Row 3, the center value that the box has no caption for, is accepted here as well.
  if (row < 0 || row >= static_cast<int>(ZoomValues().size())) return std::nullopt;
  return ZoomValues()[static_cast<size_t>(row)];
}

const std::vector<std::string>& H264ExtraKeys() {
  static const std::vector<std::string> kKeys = {"paraBitExact", "paraMaxBitrate", "paraBufferSize", "paraLevel",
                                                 "paraQscale",   "paraGop",        "paraCoder"};
  return kKeys;
}

bool H264ExtraValid(const std::string& key, const std::string& value) {
  // paraBitExact must read "true" in any case; every other key must parse whole, paraCoder
  // allowing 0 and the rest needing a positive number.
  if (key == "paraBitExact") return LowerCase(value) == "true";
  const std::optional<int> number = ParseInt(value);
  if (!number) return false;
  return key == "paraCoder" ? *number >= 0 : *number > 0;
}

TExitVerdict CheckFrameSize(const std::string& text) {
  // Any text containing "as source", in any case, is accepted unchanged.
  if (LowerCase(text).find("as source") != std::string::npos) return {};
  // Splitting at the last x sends any earlier x into the width, which then fails to parse:
  // "640x480" gives 640 and 480, "6x4x480" is invalid.
  const size_t x = text.rfind('x');
  if (x == std::string::npos) return Invalid(kFrameSizeInvalid);
  const std::optional<int> width = ParseInt(text.substr(0, x));
  const std::optional<int> height = ParseInt(text.substr(x + 1));
  if (!width || !height) return Invalid(kFrameSizeInvalid);
  if (*width % 2 == 0 && *height % 2 == 0 && *width != 0 && *height != 0) return {};
  // Otherwise both sides are made even, for example "641x0" becomes "640x2", and the corrected
  // text goes back both in the message and as the verdict's value.
  const std::string corrected = std::to_string(EvenSize(*width)) + "x" + std::to_string(EvenSize(*height));
  return {TExitVerdict::TAction::Correct, "Frame Size must be a multiple of 2.\nThe correct value:" + corrected,
          corrected};
}

TExitVerdict CheckVideoBitRate(const std::string& text) { return CheckRate(text, false, kVideoBitRateInvalid); }
TExitVerdict CheckVideoQuality(const std::string& text, const std::string& encoderRow) {
  const std::optional<std::string> codec = VideoEncoderCodec(encoderRow);
  // Only an encoder with a quality scale is checked against its level range; any other encoder, or
  // a row mapping to no codec, falls back to the video bit rate check.
  const TQualityEncoder* encoder = codec ? FindQualityEncoder(*codec) : nullptr;
  if (!encoder) return CheckVideoBitRate(text);
  if (QualityLevelOf(*encoder, text)) return {};
  return Invalid((std::string(kVideoQualityInvalid) + " (" + std::to_string(encoder->MinLevel) + " to " +
                  std::to_string(encoder->MaxLevel) + ", lower is better)")
                     .c_str());
}
TExitVerdict CheckAudioBitRate(const std::string& text) { return CheckRate(text, true, kAudioBitRateInvalid); }
TExitVerdict CheckSampleRate(const std::string& text) { return CheckRate(text, false, kSampleRateInvalid); }

TKeyVerdict NumericKey(char32_t key) {
  // Digits and backspace pass; every other key is rejected with a message.
  return IsDigit(key) || key == static_cast<char32_t>(kBackspace) ? TKeyVerdict::Pass
                                                                  : TKeyVerdict::RejectWithMessage;
}

TKeyVerdict FrameSizeKey(char32_t key, const std::string& currentText) {
  if (IsDigit(key) || key == static_cast<char32_t>(kBackspace)) return TKeyVerdict::Pass;
  // A lower-case x passes only while the text has none yet; any other key is dropped without a
  // message.
  if (key == U'x' && currentText.find('x') == std::string::npos) return TKeyVerdict::Pass;
  return TKeyVerdict::RejectSilently;
}

}  // namespace tarvex

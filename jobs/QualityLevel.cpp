#include "QualityLevel.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "Catalogue.h"
#include "IniStore.h"
#include "TextRules.h"

namespace tarvex {

namespace {

// x264 and x265 take CRF 0..51; SVT-AV1 and libvpx-vp9 take 0..63. libvpx-vp9 only holds a
// constant quality when its target bit rate is 0 (otherwise the level is a floor under the
// generic default rate); row-mt lets both cores work on one frame. Its "good" deadline ran a
// 1080p picture at 2 to 7 frames a second on two busy cores, a quarter of an hour for a minute;
// the realtime deadline at cpu-used 6 runs it about ten times faster for files some 15 % larger.
// x265 prints its statistics to standard error itself unless told to keep to warnings.
constexpr std::array<TQualityEncoder, 4> kEncoders = {{
    {"libx264", 0, 51, "preset=veryfast"},
    {"libx265", 0, 51, "preset=veryfast\nx265-params=log-level=warning"},
    {"libsvtav1", 1, 63, "preset=10"},
    {"libvpx-vp9", 0, 63, "b=0\ndeadline=realtime\ncpu-used=6\nrow-mt=1"},
}};

}  // namespace

namespace {
std::string QualityMark(const TIniStore& store, int code) {
  return LowerCase(TrimBlanks(store.ReadString(FormatSection(code), kVideoQualityKey, "")));
}
}  // namespace

bool UsesQualityLevel(const TIniStore& catalogue, int code) { return QualityMark(catalogue, code) == kCrfQuality; }

bool UsesQualityLevel(const TIniStore& catalogue, const TIniStore& settings, int code) {
  return VideoRateKeys(catalogue, settings, code).Quality;
}

TVideoRateKeys VideoRateKeys(const TIniStore& catalogue, const TIniStore& settings, int code) {
  TVideoRateKeys keys;
  const std::string mark = QualityMark(catalogue, code);
  if (mark == kCrfQuality) {
    keys.Quality = true;
  } else if (mark == kEitherQuality && QualityMark(settings, code) == kCrfQuality) {
    keys.Quality = true;
    keys.List = "VideoQualityLevels";
    keys.Row = "iVideoQualityLevel";
    keys.Default = "paraVideoQualityLevel";
  }
  return keys;
}

const TQualityEncoder* FindQualityEncoder(const std::string& codec) {
  const auto found = std::find_if(kEncoders.begin(), kEncoders.end(),
                                  [&](const TQualityEncoder& encoder) { return codec == encoder.Codec; });
  return found == kEncoders.end() ? nullptr : &*found;
}

std::optional<int> QualityLevelOf(const TQualityEncoder& encoder, const std::string& text) {
  const std::string trimmed = TrimBlanks(text);
  int level = 0;
  const char* first = trimmed.data();
  const char* last = first + trimmed.size();
  const auto [end, error] = std::from_chars(first, last, level);
  if (first == last || error != std::errc() || end != last) return std::nullopt;
  if (level < encoder.MinLevel || level > encoder.MaxLevel) return std::nullopt;
  return level;
}

std::string QualityOptionLines(const TQualityEncoder& encoder, int level) {
  return "crf=" + std::to_string(level) + "\n" + encoder.SpeedOptions;
}

}  // namespace tarvex

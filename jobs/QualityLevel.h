// Video encoders that run at a constant quality level instead of a bit rate (CRF/CQ). A format
// whose catalogue section says VideoQuality=crf keeps that level in its bit-rate list and in
// paraVideoBitRate; the job builder turns it into the encoder's own option lines and the output
// settings dialog offers and checks it as a level.
#pragma once

#include <optional>
#include <string>

namespace tarvex {

class TIniStore;

// The catalogue key and value that mark a format's bit-rate list as quality levels.
inline constexpr const char* kVideoQualityKey = "VideoQuality";
inline constexpr const char* kCrfQuality = "crf";
// A catalogue section with VideoQuality=either rates a format either way, and the user's own
// section decides: its key VideoQuality=crf marks paraVideoBitRate and iVideoBitRate as a level
// and a row of the catalogue's level list (VideoQualityLevels, default row iVideoQualityLevel,
// default level paraVideoQualityLevel); a section without that key keeps kbit/s and the
// catalogue's VideoBitRate list, as every settings file written before the key existed does.
inline constexpr const char* kEitherQuality = "either";

struct TQualityEncoder {
  const char* Codec;  // the engine's encoder name
  int MinLevel;       // the encoder's range of levels; lower is better quality and a larger file
  int MaxLevel;
  // Speed settings as option lines: each is chosen so that a 1080p minute converts in a few
  // minutes on two cores while the level still decides the quality.
  const char* SpeedOptions;
};

// True when the catalogue section of a format always rates it by quality levels.
bool UsesQualityLevel(const TIniStore& catalogue, int code);
// True when the format's video rate is a quality level for this user's settings: always for a
// catalogue VideoQuality=crf, for VideoQuality=either when the user's section says crf.
bool UsesQualityLevel(const TIniStore& catalogue, const TIniStore& settings, int code);

// The catalogue keys that hold the choices of the video rate box and their defaults, for the
// rating the user's settings give the format.
struct TVideoRateKeys {
  bool Quality = false;
  const char* List = "VideoBitRate";         // the list of choices
  const char* Row = "iVideoBitRate";         // the catalogue's default row
  const char* Default = "paraVideoBitRate";  // the catalogue's default value
};
TVideoRateKeys VideoRateKeys(const TIniStore& catalogue, const TIniStore& settings, int code);
// The encoder's entry, or nullptr for an encoder without a quality mode of ours.
const TQualityEncoder* FindQualityEncoder(const std::string& codec);
// The level a text names when it is a whole number in the encoder's range.
std::optional<int> QualityLevelOf(const TQualityEncoder& encoder, const std::string& text);
// The output's option lines for a level: the level itself, then the speed settings.
std::string QualityOptionLines(const TQualityEncoder& encoder, int level);

}  // namespace tarvex

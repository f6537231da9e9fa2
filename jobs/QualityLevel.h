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

struct TQualityEncoder {
  const char* Codec;  // the engine's encoder name
  int MinLevel;       // the encoder's range of levels; lower is better quality and a larger file
  int MaxLevel;
  // Speed settings as option lines: each is chosen so that a 1080p minute converts in a few
  // minutes on two cores while the level still decides the quality.
  const char* SpeedOptions;
};

// True when the catalogue section of a format marks its bit rates as quality levels.
bool UsesQualityLevel(const TIniStore& catalogue, int code);
// The encoder's entry, or nullptr for an encoder without a quality mode of ours.
const TQualityEncoder* FindQualityEncoder(const std::string& codec);
// The level a text names when it is a whole number in the encoder's range.
std::optional<int> QualityLevelOf(const TQualityEncoder& encoder, const std::string& text);
// The output's option lines for a level: the level itself, then the speed settings.
std::string QualityOptionLines(const TQualityEncoder& encoder, int level);

}  // namespace tarvex

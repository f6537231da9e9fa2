#include "OutputEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Catalogue.h"
#include "PictureFit.h"
#include "QualityLevel.h"
#include "TextRules.h"

namespace tarvex {

namespace {

constexpr const char* kAsSourceText = "as source";

// "640x480" into its numbers; false for "as source" and anything that is not a size.
bool ParseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  int w = 0, h = 0;
  if (!IsIntegerText(text.substr(0, x), &w) || !IsIntegerText(text.substr(x + 1), &h) || w <= 0 || h <= 0)
    return false;
  width = w;
  height = h;
  return true;
}

// A rate in kbit/s from the catalogue; anything that is not a number counts as none (an estimate
// is drawn with the list and must not fail where a conversion would stop with a message).
double Kbps(const std::string& text) {
  double value = 0;
  return IsNumberText(TrimBlanks(text), &value) && value > 0 ? value : 0.0;
}

}  // namespace

int64_t RowLengthUs(const TlvFilesRecord& record) {
  if (record.TrimLength > 0) return record.TrimLength;
  // A trim start without a length converts from there to the end.
  const int64_t file = int64_t{record.Duration} * 1000000;
  return std::max<int64_t>(file - std::max<int64_t>(record.TrimStart, 0), 0);
}

TEstimateSource EstimateSourceOf(const std::optional<TSourceInfo>& facts, int64_t lengthUs) {
  TEstimateSource source;
  source.LengthUs = lengthUs;
  if (!facts) return source;
  source.Width = facts->Width;
  source.Height = facts->Height;
  source.VideoBitRate = facts->VideoBitRate;
  source.AudioBitRate = facts->AudioBitRate;
  source.HasVideo = facts->VideoStreamCount > 0;
  source.HasAudio = facts->AudioSampleRate > 0;
  return source;
}

int64_t TOutputEstimator::TRateRule::Resolve(int sourceBitRate) const {
  if (!AsSource) return std::llround(UserKbps * 1000.0);
  const double sourceKbps = sourceBitRate / 1000.0;
  // The job builder keeps the source's rate only when the format's list covers it.
  if (sourceBitRate > 0 && RangeLowKbps >= 0 && RangeLowKbps <= sourceKbps && sourceKbps <= RangeHighKbps)
    return sourceBitRate;
  return std::llround(FallbackKbps * 1000.0);
}

TOutputEstimator::TRateRule TOutputEstimator::ReadRule(const TIniStore& settings, const TIniStore& catalogue,
                                                       const std::string& section, const char* userKey,
                                                       const char* listKey, const std::string& userDefault,
                                                       const std::string& fallbackDefault) {
  TRateRule rule;
  const std::string user = settings.ReadString(section, userKey, userDefault);
  double kbps = 0;
  if (user != kAsSourceText && IsNumberText(user, &kbps)) {
    rule.UserKbps = std::max(0.0, kbps);
  } else {
    rule.AsSource = true;
    const std::string fallback = catalogue.ReadString(section, userKey, fallbackDefault);
    if (LowerCase(fallback) != kAsSourceText) rule.FallbackKbps = Kbps(fallback);
  }
  // The list of choices, "as source" first when the format offers it: its first and last rates.
  const std::string list = catalogue.ReadString(section, listKey, "");
  const auto first = list.find(',');
  if (first != std::string::npos && first >= 1) {
    std::string low = list.substr(0, first);
    const std::string rest = list.substr(first + 1);
    if (!rest.empty() && LowerCase(low) == kAsSourceText) low = rest.substr(0, rest.find(','));
    const auto last = list.rfind(',');
    rule.RangeLowKbps = Kbps(low);
    rule.RangeHighKbps = last == first ? rule.RangeLowKbps : Kbps(list.substr(last + 1));
  }
  return rule;
}

TOutputEstimator::TOutputEstimator(const TIniStore& settings, const TIniStore& catalogue, int code) {
  const std::string section = FormatSection(code);
  valid_ = true;
  audioOnly_ = TrimBlanks(settings.ReadString(section, "paraVideoEncoder", "")).empty();
  // A format with video and no audio encoder writes no sound; audio-only formats always have it.
  hasAudio_ = audioOnly_ || !TrimBlanks(settings.ReadString(section, "paraAudioEncoder", "")).empty();
  qualityBased_ = UsesQualityLevel(catalogue, settings, code);
  video_ = ReadRule(settings, catalogue, section, "paraVideoBitRate", "VideoBitRate", "512", "256");
  audio_ = ReadRule(settings, catalogue, section, "paraAudioBitRate", "AudioBitRate", "128", "128");
  typicalVideoKbps_ = Kbps(catalogue.ReadString(section, "TypicalVideoBitRate", ""));
  typicalAudioKbps_ = Kbps(catalogue.ReadString(section, "TypicalAudioBitRate", ""));
  if (!ParseSize(settings.ReadString(section, "paraVideoSize", kAsSourceText), outWidth_, outHeight_))
    outWidth_ = outHeight_ = 0;
  if (!ParseSize(catalogue.ReadString(section, "MaxVideoSize", ""), maxWidth_, maxHeight_)) maxWidth_ = maxHeight_ = 0;
}

int64_t TOutputEstimator::VideoBitRate(const TEstimateSource& source) const {
  // The job builder writes no picture for a source without one.
  if (!valid_ || audioOnly_ || !source.HasVideo) return 0;
  if (!qualityBased_) return video_.Resolve(source.VideoBitRate);
  // A quality-based encoder spends bits in proportion to the pixels it codes; the typical rate
  // is for a 1920x1080 picture. A picture of unknown size counts as that one.
  int64_t pixels = int64_t{outWidth_} * outHeight_;
  if (pixels <= 0) {
    // "As source", held to the format's largest frame as the job builder holds it.
    const TFrameSize held = AsSourceWithin({source.Width, source.Height}, maxWidth_, maxHeight_);
    pixels = int64_t{held.Width} * held.Height;
  }
  if (pixels <= 0) pixels = kTypicalPixels;
  return std::llround(typicalVideoKbps_ * 1000.0 * static_cast<double>(pixels) / kTypicalPixels);
}

int64_t TOutputEstimator::AudioBitRate(const TEstimateSource& source) const {
  if (!valid_ || !hasAudio_ || !source.HasAudio) return 0;
  const int64_t rate = audio_.Resolve(source.AudioBitRate);
  // Lossless audio (FLAC) has no bit rate of its own: the format's typical rate stands for it.
  return rate > 0 ? rate : std::llround(typicalAudioKbps_ * 1000.0);
}

int64_t TOutputEstimator::Bytes(const TEstimateSource& source) const {
  if (!valid_ || source.LengthUs <= 0) return -1;
  const double bitsPerSecond = static_cast<double>(VideoBitRate(source) + AudioBitRate(source));
  const double streamBytes = bitsPerSecond * (static_cast<double>(source.LengthUs) / 1e6) / 8.0;
  return std::llround(streamBytes * (1.0 + kContainerShare)) + kContainerBytes;
}

std::string ByteSizeText(int64_t bytes) {
  char text[32];
  if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>(std::llround(bytes / 1000.0)));
  } else if (bytes < int64_t{1000} * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

std::string EstimateText(int64_t bytes) { return bytes < 0 ? std::string() : "\u2248 " + ByteSizeText(bytes); }

}  // namespace tarvex

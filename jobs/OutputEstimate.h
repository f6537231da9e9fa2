// How large a job's output will be, before it runs: the bit rates the job builder would give the
// current format, times the length of the part to convert, plus the container's share. The list
// shows the result while a row has no progress yet, so the user sees what a batch will take on
// the disk. Plain C++ without widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "IniStore.h"
#include "JobOptions.h"

namespace tarvex {

// What is known about one row's source; zero (or a negative length) means not known.
struct TEstimateSource {
  int64_t LengthUs = 0;  // the part to convert: the trim length when trimmed, else the file's length
  int Width = 0;         // picture size as shown (rotation applied)
  int Height = 0;
  int VideoBitRate = 0;  // bit/s
  int AudioBitRate = 0;  // bit/s
  bool HasVideo = true;  // false when the source is known to have no picture
  bool HasAudio = true;  // false when the source is known to have no sound
};
// The facts of a probed source (absent: not known) for the part of the given length.
TEstimateSource EstimateSourceOf(const std::optional<TSourceInfo>& facts, int64_t lengthUs);

// The length a row converts: its trim length when trimmed, else the probed length of the file from
// the trim start (if any) to its end.
int64_t RowLengthUs(const TlvFilesRecord& record);

class TOutputEstimator {
 public:
  // Quality-based formats are sized from their typical rate at this picture size.
  static constexpr int64_t kTypicalPixels = 1920 * 1080;
  // The container's share: headers, index and packet framing on top of the streams.
  static constexpr double kContainerShare = 0.02;
  static constexpr int64_t kContainerBytes = 4096;

  TOutputEstimator() = default;
  // Reads the format's catalogue entry and the user's parameters for it once.
  TOutputEstimator(const TIniStore& settings, const TIniStore& catalogue, int code);

  // Estimated bytes of the output, -1 when the length is not known.
  int64_t Bytes(const TEstimateSource& source) const;
  // The bit rates (bit/s) the output's streams would get; 0 for a stream the output lacks.
  int64_t VideoBitRate(const TEstimateSource& source) const;
  int64_t AudioBitRate(const TEstimateSource& source) const;
  bool AudioOnly() const { return audioOnly_; }
  bool QualityBased() const { return qualityBased_; }

 private:
  // A rate the user set in kbit/s, or "as source" (then the source's rate when the catalogue's
  // range takes it, else the catalogue's own value).
  struct TRateRule {
    bool AsSource = false;
    double UserKbps = 0;
    double FallbackKbps = 0;
    double RangeLowKbps = -1;  // the catalogue list's first and last value; -1 without a list
    double RangeHighKbps = -1;
    int64_t Resolve(int sourceBitRate) const;
  };
  static TRateRule ReadRule(const TIniStore& settings, const TIniStore& catalogue, const std::string& section,
                            const char* userKey, const char* listKey, const std::string& userDefault,
                            const std::string& fallbackDefault);

  bool valid_ = false;
  bool audioOnly_ = false;
  bool hasAudio_ = true;
  bool qualityBased_ = false;
  int maxWidth_ = 0;  // the format's largest frame for "as source" (MaxVideoSize), 0 for none
  int maxHeight_ = 0;
  TRateRule video_;
  TRateRule audio_;
  double typicalVideoKbps_ = 0;
  double typicalAudioKbps_ = 0;
  int outWidth_ = 0;  // 0: the source's size
  int outHeight_ = 0;
};

// "12.4 MB": kilobytes without decimals, megabytes and gigabytes with one (decimal units, as the
// desktop's file manager shows sizes).
std::string ByteSizeText(int64_t bytes);
// "≈ 12.4 MB", or an empty text for a negative size.
std::string EstimateText(int64_t bytes);

}  // namespace tarvex

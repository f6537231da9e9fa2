// A task's option state: what the named options set, consumed by the next input or output
// file that the task opens. Reset() gives every field its default.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FFmpeg.h"

namespace tarvex {

inline constexpr int kMaxFiles = 20;
inline constexpr int kMaxStreams = 20;

struct TStreamMap {
  int file = 0;
  int stream = 0;
  int syncFile = 0;
  int syncStream = 0;
};

struct TMetadataMap {
  int outFile = 0;
  int inFile = 0;
};

// A codec chosen for the next stream of a kind: a name, the "copy" flag, or neither.
struct TCodecChoice {
  std::string name;  // empty: none chosen
  bool copy = false;
};

// What the built-in libx264 presets have switched so far, in the encoder's former option terms.
// Their lines are translated against this state, so a preset applied after another one changes
// only what it names, as it did when those options were the encoder's own.
struct TLegacyX264State {
  std::set<std::string> flags2{"fastpskip", "reservoir", "psy", "mbtree"};  // former flags2 bits
  std::set<std::string> partitions;                                        // former partitions bits
  bool deblock = true;  // former "loop" flag; on unless a preset turns it off, as the encoder's own
  double psyRd = 1.0;
  double psyTrellis = 0.0;
  int deblockAlpha = 0;
  int deblockBeta = 0;
  std::string rateTolerance;  // x264 "ratetol", empty: the encoder's own
};

struct TOptionState {
  // Files.
  std::string forcedFormat;  // f
  bool pgmyuv = false;

  // Picture.
  int frameWidth = 0;  // s
  int frameHeight = 0;
  float frameAspectRatio = 0.0f;  // aspect
  int framePixelFormat = -1;      // pix_fmt (AV_PIX_FMT_NONE)
  int audioSampleFormat = -1;     // sample_fmt
  int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
  // rotate, mirror: the next input's pictures turned clockwise (0, 90, 180, 270) after its own
  // display rotation, then mirrored; they belong to that input alone.
  int inputTurn = 0;
  bool inputMirror = false;
  // Maximum frames per kind: video, audio, data, subtitle.
  std::array<int, 4> maxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  AVRational frameRate{0, 0};  // r
  float videoQScale = 0.0f;    // qscale
  std::optional<std::array<uint16_t, 64>> intraMatrix;
  std::optional<std::array<uint16_t, 64>> interMatrix;
  std::string rcOverride;

  // Video.
  bool videoDisable = false;  // vn
  int videoDiscard = 0;       // vdt
  TCodecChoice videoCodec;    // vcodec
  uint32_t videoTag = 0;      // vtag
  std::string videoLanguage;  // vlang
  bool sameQuality = false;
  bool deinterlace = false;
  int topFieldFirst = -1;
  int meThreshold = 0;
  int intraDcPrecision = 8;
  bool intraOnly = false;
  bool qpHistogram = false;
  std::string videoFilters;  // vf / vfilters
  bool forceFps = false;
  int videoGlobalHeader = 0;  // vglobal

  // Audio.
  int audioSampleRate = 44100;  // ar
  uint64_t channelLayout = 0;
  float audioQScale = -99999.0f;  // aq
  bool audioDisable = false;      // an
  int audioChannels = 2;          // ac
  TCodecChoice audioCodec;        // acodec
  uint32_t audioTag = 0;          // atag
  std::string audioLanguage;      // alang
  int audioVolume = 256;          // vol

  // Subtitles.
  bool subtitleDisable = false;  // sn
  TCodecChoice subtitleCodec;    // scodec
  std::string subtitleLanguage;  // slang
  uint32_t subtitleTag = 0;      // stag

  // Muxing.
  float muxPreload = 0.5f;
  float muxMaxDelay = 0.7f;
  int loopOutput = -1;
  bool loopInput = false;

  // Timing (microseconds unless noted).
  int64_t recordingTime = INT64_MAX;  // t; INT64_MAX: none
  int64_t startTime = 0;              // ss
  int64_t recordingTimestamp = 0;     // timestamp, seconds
  int64_t inputTsOffset = 0;          // itsoffset
  std::array<std::array<double, kMaxStreams>, kMaxFiles> inputTsScale{};  // itsscale, 0: none
  bool copyTs = false;
  bool shortest = false;
  bool inputSync = false;
  float dtsDeltaThreshold = 10.0f;  // seconds
  int videoSyncMethod = -1;         // -1 automatic
  int audioSyncMethod = 0;
  float audioDriftThreshold = 0.1f;  // seconds

  // Metadata pairs for the next output, in the order given.
  std::vector<std::pair<std::string, std::string>> metadata;

  // Maps.
  std::vector<TStreamMap> streamMaps;
  std::vector<TMetadataMap> metadataMaps;
  std::array<int, kMaxStreams> streamIdMap{};

  // Two-pass.
  int pass = 0;
  std::string passLogFile;

  // Statistics and debugging.
  bool psnr = false;
  std::string vstatsFile;  // empty: no statistics
  bool doVstats = false;
  bool dumpPackets = false;
  bool dumpHex = false;
  bool rateEmulation = false;
  bool exitOnError = false;
  int copyInitialNonKeyframes = 0;
  int programId = 0;

  bool useFrameHooks = false;  // vhook
  int verbosity = 1;           // v
  // threads: codec threads of the task's decoders and encoders; 1 by default, 0 automatic.
  int codecThreads = 1;
  int64_t limitFileSize = 0;  // fs, bytes; 0 none
  int scalerFlags = SWS_BICUBIC;
  std::string tvChannel;   // vc
  std::string tvStandard;  // tvstd

  // Bitstream filter names for the next output's streams, per kind.
  std::vector<std::string> audioBitstreamFilters;
  std::vector<std::string> videoBitstreamFilters;
  std::vector<std::string> subtitleBitstreamFilters;

  TLegacyX264State legacyX264;

  void Reset() {
    TOptionState fresh;
    *this = std::move(fresh);
  }
};

}  // namespace tarvex

// The option records a caller fills for a task's input and outputs.
#pragma once

#include <cstdint>
#include <string>

#include "FFmpeg.h"

namespace tarvex {

// One input's settings; InitInputOptions restores exactly these defaults.
struct TInputOptions {
  std::string FileName;
  std::string FileFormat;
  // AV_NOPTS_VALUE is FFmpeg's no-timestamp marker, so by default no start point is set.
  int64_t StartTime = AV_NOPTS_VALUE;  // microseconds
  int ProgramID = -1;
  std::string ExtOptions;
};
using PInputOptions = TInputOptions*;

// Metadata written into an output.
struct TStreamInfo {
  double Timestamp = -1.0;  // local date-time in days since 1899-12-30; -1 none, 0 now
  int Year = -1;
  int Track = -1;
  std::string Title;
  std::string Author;
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

// One output's settings; most numeric fields default to -1, while AudioSyncMethod, Target and
// TargetNorm start at 0 and TargetNormDefault at 1.
struct TOutputOptions {
  std::string FileName;
  std::string FileFormat;
  int PacketSize = -1;
  int MuxRate = -1;
  float MuxDelay = -1.0f;
  float MuxPreload = -1.0f;
  std::string AudioCodec;
  std::string AudioPreset;
  bool DisableAudio = false;
  int AudioVolume = -1;
  int AudioChannels = -1;
  int AudioSampleRate = -1;
  int AudioBitrate = -1;
  int AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int AudioSyncMethod = 0;
  std::string AudioTag;
  std::string VideoCodec;
  std::string VideoPreset;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string AspectRatio;
  // Each edge has its own field; all four start at -1, not 0.
  int CropTop = -1;
  int CropBottom = -1;
  int CropLeft = -1;
  int CropRight = -1;
  int GopSize = -1;
  int VideoBitrate = -1;
  int VideoMaxRate = -1;
  int VideoMinRate = -1;
  int VideoBitrateTolerance = -1;
  int VideoBufferSize = -1;
  int VideoSyncMethod = -1;
  std::string VideoTag;
  std::string VideoFilters;
  std::string VideoLanguage;
  std::string SubtitleCodec;
  std::string SubtitlePreset;
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool InputSync = false;
  bool CopyTS = false;
  // Both default to FFmpeg's no-timestamp marker, like the input's StartTime.
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t RecordingTime = AV_NOPTS_VALUE;
  // Default-built: its Timestamp is -1, which its own comment calls none, and every text is empty.
  TStreamInfo Metadata;
  int Target = 0;
  int TargetNorm = 0;
  int TargetNormDefault = 1;
  bool CustomHook = false;
  bool Join = false;
  std::string ExtOptions;
};
using POutputOptions = TOutputOptions*;

// Each replaces the whole record with a default-built one, so every earlier field, text included,
// is lost.
void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);

}  // namespace tarvex

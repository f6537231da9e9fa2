// The media probe: opens a media file (or adopts a container another component opened) and
// reports its container, stream and metadata properties as records and as a text report in the
// manner of the libraries' own format dump.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FFmpeg.h"
#include "MediaComponent.h"
#include "MediaIO.h"
#include "MediaResources.h"
#include "PictureConverter.h"
#include "StreamFacts.h"

namespace tarvex {

// Raised when a library the probe needs is not loaded.
class EMediaProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Container-wide values. Every number reads -1 when nothing is loaded.
struct TFileStreamInfo {
  int64_t StartTime = -1;  // microseconds; -1 when absent
  int64_t Duration = -1;   // microseconds; -1 when absent
  int BitRate = -1;        // bits per second, container total
  int64_t Timestamp = -1;  // "creation_time" in seconds since 1970-01-01 UTC; 0 when absent
  int Year = -1;           // leading number of "date" (or "year"); 0 when absent
  int Track = -1;          // leading number of "track"; 0 when absent
  std::string Title;
  std::string Author;  // "author", else "artist"
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

struct TAudioStreamInfo {
  std::string Language;
  std::string Codec;
  int64_t StartTime = -1;    // stream time base; AV_NOPTS_VALUE when the stream has none
  int64_t StartTimeUS = -1;  // microseconds; -1 when absent
  int64_t Duration = -1;     // stream time base; AV_NOPTS_VALUE when the stream has none
  int64_t DurationUS = -1;   // microseconds; -1 when absent
  int BitRate = -1;
  int Channels = -1;
  int SampleRate = -1;
  int SampleFormat = -1;  // AVSampleFormat
};

struct TVideoStreamInfo {
  std::string Language;
  std::string Codec;
  int64_t StartTime = -1;
  int64_t StartTimeUS = -1;
  int64_t Duration = -1;
  int64_t DurationUS = -1;
  int BitRate = -1;
  int Height = -1;
  int Width = -1;
  float DisplayAspectRatio = -1.0f;  // sample aspect ratio x Width / Height; 0 when unknown
  int PixelFormat = -1;              // AVPixelFormat
  int FrameRateNum = -1;             // the stream's real base frame rate
  int FrameRateDen = -1;
};

// The metadata block of the report: nothing for an absent set or one whose only entry is
// "language"; otherwise "<prefix>Metadata:" and one "<prefix>  <key, 16 wide>: <value>" line per
// entry except "language", with ID3-style keys shown by their generic names.
std::string MetadataBlockText(const AVDictionary* metadata, const std::string& prefix);

// ", 25 fps", ", 29.97 fps", ", 90k tbn": the report's way of writing a rate.
std::string RateText(double value, const char* unit);

// Seconds since 1970-01-01 UTC of an ISO 8601 date-time ("2020-01-02T03:04:05.000000Z", a space
// instead of "T", an optional "Z" or "+hh:mm" offset; no offset means UTC). False when it is not one.
bool ParseISODateTime(const std::string& text, int64_t& seconds);

class TCustomMediaProbe : public TMediaComponent {
 public:
  TCustomMediaProbe() = default;
  ~TCustomMediaProbe() override;

  // Opens the file (UTF-8 name) with the named container format, or detects it when the name is
  // empty. False with LastErrMsg set when it fails; the probe is empty then.
  bool LoadFile(const std::string& fileName, const std::string& formatName = "");
  // Adopts a container the caller opened and keeps owning; null leaves the probe empty. The
  // caller must Close (or attach another context) before closing its container.
  virtual void AttachContext(AVFormatContext* context);
  virtual void Close();

  bool Loaded() const { return context_ != nullptr; }
  AVFormatContext* Context() const { return context_; }

  int64_t FileSize() const { return fileSize_; }
  int StreamCount() const { return streamCount_; }
  int ProgramCount() const { return programCount_; }
  int AudioStreamCount() const { return audioStreamCount_; }
  int VideoStreamCount() const { return videoStreamCount_; }
  int SubtitleStreamCount() const { return subtitleStreamCount_; }
  int FirstAudioStreamIndex() const { return firstAudioStreamIndex_; }
  int FirstVideoStreamIndex() const { return firstVideoStreamIndex_; }
  int FirstSubtitleStreamIndex() const { return firstSubtitleStreamIndex_; }

  // The queries below need a loaded container; without one they report "file not loaded." and
  // answer with empty or -1 values.
  void GetFileStreamInfo(TFileStreamInfo& info);
  // index < 0: the first audio (video) stream.
  void GetAudioStreamInfo(int index, TAudioStreamInfo& info);
  void GetVideoStreamInfo(int index, TVideoStreamInfo& info);
  bool IsAudioStream(int index);
  bool IsVideoStream(int index);
  std::string FormatInfoText();
  // The loaded file's name (UTF-8), back from the URL the container was opened with.
  std::string FileName();
  // The container's short name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", ...).
  std::string FormatName();
  // The container's name for people ("QuickTime / MOV", "Matroska / WebM"); the short name when
  // the format has no long one.
  std::string FormatLongName();
  // Every stream's facts, in the file's order; empty when nothing is loaded.
  std::vector<TStreamFacts> StreamFacts();
  // The format name given to the last successful LoadFile.
  const std::string& RequestedFormatName() const { return requestedFormat_; }

  const std::string& LastErrMsg() const { return lastErrMsg_; }

 protected:
  virtual void ParseInfo();
  // Logs the text at the library-style level (24 warning, 16 error) and keeps it as LastErrMsg.
  void Error(int level, const std::string& text);

 private:
  void CheckLibraries() const;
  bool NeedContext();
  bool CheckStreamIndex(int index);
  AVStream* StreamForInfo(int index, AVMediaType kind);
  std::string StreamLine(int index);

  AVFormatContext* context_ = nullptr;
  TInputContainer ownedContext_;  // holds context_ when the probe opened it itself
  bool owned_ = false;
  std::string lastErrMsg_;
  std::string requestedFormat_;

  int64_t fileSize_ = -1;
  int streamCount_ = -1;
  int programCount_ = -1;
  int audioStreamCount_ = -1;
  int videoStreamCount_ = -1;
  int subtitleStreamCount_ = -1;
  int firstAudioStreamIndex_ = -1;
  int firstVideoStreamIndex_ = -1;
  int firstSubtitleStreamIndex_ = -1;
};

// The probe every owner creates. It keeps a decoder slot for the main stream (first video, else
// first audio): a codec context and a picture converter, released by Close.
class TMediaProbe : public TCustomMediaProbe {
 public:
  TMediaProbe();
  ~TMediaProbe() override;

  void Close() override;

  // -1 when nothing is loaded or the file has neither video nor audio.
  int MainStreamIndex() const { return mainStreamIndex_; }
  // The main stream's start time in its time base; AV_NOPTS_VALUE when unknown.
  int64_t MainStreamStartTime() const { return mainStartTime_; }

 protected:
  void ParseInfo() override;

 private:
  TCodecContext decoder_;
  TPictureConverter converter_;
  int mainStreamIndex_ = -1;
  int64_t mainStartTime_ = AV_NOPTS_VALUE;
};

}  // namespace tarvex

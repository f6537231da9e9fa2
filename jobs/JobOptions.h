// Turning a job of the file list into a conversion task: the destination name, the input and
// output option records built from the job record, the current format's catalogue entry and the
// user's parameters for it, and what the probe says about the source.
//
// Plain C++ without widgets. The only question the rules ask the user (a picture size that is
// not one) goes through a callback: the main window shows a message box, tarvex-batch answers
// "Yes" on its own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConvertOptions.h"
#include "DeviceSafePicture.h"
#include "IniStore.h"
#include "JobRecord.h"
#include "PictureFit.h"
#include "TextRules.h"

namespace tarvex {

class TConverter;
class TMediaProbe;

// What option building needs to know about a source file.
struct TSourceInfo {
  int VideoStreamCount = 0;
  int AudioSampleRate = 0;  // first audio stream; 0 without audio
  int AudioBitRate = 0;     // bit/s
  int VideoBitRate = 0;     // bit/s, first video stream
  int Width = 0;            // first video stream as stored in the file
  int Height = 0;
  int SarNum = 0;    // sample aspect ratio of the first video stream as stored (pixel width :
  int SarDen = 0;    // height); 0 when the file does not say, which counts as square pixels
  int Rotation = 0;  // display rotation in degrees (0, 90, 180, 270); the engine turns the
                     // pictures upright and then by the job's Rotate, so a total of 90 or 270 is
                     // fitted with width and height swapped (and the sample aspect ratio turned
                     // over)
  TPictureColour Colour;  // first video stream
  int SubtitleCodec = 0;  // AVCodecID of the first subtitle stream; AV_CODEC_ID_NONE without one
  int AudioBits = 0;      // bits of a sample of the first audio stream as stored; 0 when lossy or unknown
};
// Reads the facts from a probe that has loaded the source.
TSourceInfo SourceInfoOf(TMediaProbe& probe);

// Encoders older settings name that today's libraries do not have, with the one that does the
// same work.
struct TEncoderFallback {
  const char* Missing;
  const char* Equivalent;
};
const std::vector<TEncoderFallback>& EncoderFallbacks();
// True when the loaded codec library has an encoder of that name that works without the
// experimental switch.
bool LinkedEncoderUsable(const std::string& name);
// Replaces an audio or video encoder the library lacks by its known equivalent. False, with a
// message naming the encoder, when there is none the library has.
bool ResolveEncoders(TOutputOptions& output, const std::function<bool(const std::string&)>& usable,
                     std::string& error);

// The question asked when a format's picture size cannot be read.
inline constexpr const char* kDefaultSizeQuestion = "Error output Video Size.Use the default size 320x240?";

// Builds the tasks of one run. One object serves a whole run: it remembers the destination
// names it gave, so two jobs never write the same file.
// Whether a job's frames go through the conversion's frame hook: a picture effect that is not
// neutral, or a watermark with a text or a picture file. Every mark counts, not only the first:
// a first mark left empty in the editor must not keep the marks after it out of the file.
bool JobNeedsFrameHook(const TlvFilesRecord& record);

class TJobBuilder {
 public:
  // Answers kDefaultSizeQuestion: true for Yes (320x240), false for No (the source size).
  using TSizeQuestion = std::function<bool()>;
  using TEncoderTest = std::function<bool(const std::string&)>;

  TJobBuilder(TIniStore settings, TIniStore catalogue);

  // Unset: the question is answered No.
  TSizeQuestion AskDefaultSize;
  // Unset: LinkedEncoderUsable.
  TEncoderTest EncoderUsable;
  // Called with the component's probe once it has loaded a job's source (the main window keeps
  // it and its first audio and video stream for the preview).
  std::function<void(TMediaProbe&)> OnProbeLoaded;

  // The folder that receives the outputs, already made sure of by the caller.
  void SetOutputFolder(std::string folder) { outputFolder_ = std::move(folder); }
  const std::string& OutputFolder() const { return outputFolder_; }

  // The current format: "settings"/FormatCode, default 1, unless a format was given here (the
  // command line converts to a format without making it the window's current one).
  int FormatCode() const;
  void SetFormatCode(int code) { formatOverride_ = code; }
  // The user's parameters of format `code` taken from these keys and values instead of the
  // settings file (a job list carries the parameters it was saved with): the whole section is
  // replaced, a key not given reads as the rules' default.
  void SetFormatSettings(int code, const std::vector<std::pair<std::string, std::string>>& values);
  // Codec threads of the jobs set up from now on: 1 (the engine's default) one thread per codec,
  // 0 as many as the libraries choose for the machine, n > 1 that many.
  void SetCodecThreads(int threads) { codecThreads_ = threads; }
  int CodecThreads() const { return codecThreads_; }
  // Forgets the destination names given so far (a new run begins).
  void BeginRun() { givenNames_.clear(); }

  // Adds the task of one job to the component and gives it its output. Returns the task index,
  // or -1 with LastError() set (the component's refusal, a missing encoder). The record's Zoom
  // is replaced by the format's paraZoom. EConvertError escapes when a stored value that must
  // be a number is not one.
  int SetUpJob(TConverter& converter, TlvFilesRecord& record);
  const std::string& LastError() const { return lastError_; }
  // Destination and options of the last job set up.
  const std::string& LastOutputFile() const { return lastOutputFile_; }
  const TOutputOptions& LastOutputOptions() const { return lastOutput_; }
  const TInputOptions& LastInputOptions() const { return lastInput_; }

  // The format-dependent part of the options: disc targets, encoders, rates, container, the
  // picture size and how the picture is fitted into it, volume, sample rate, channels.
  void BuildFormatOptions(TlvFilesRecord& record, int code, TOutputOptions& output, const TSourceInfo& source,
                          TInputOptions& input);
  // The "as source" range test: is value inside the catalogue list of the key ("audiosamplerate",
  // "audiobitrate", "videobitrate") of the format? Bit rates are given in bit/s.
  bool ValueInListRange(int code, const std::string& key, double value) const;

 private:
  void BuildAudioOnly(int code, TOutputOptions& output, const TSourceInfo& source, TInputOptions& input);
  void BuildWithVideo(TlvFilesRecord& record, int code, const std::string& videoEncoder, TOutputOptions& output,
                      const TSourceInfo& source);
  // Fits the upright source picture into the W x H frame by the zoom mode (FitSourcePicture) and
  // writes the frame size, aspect, crop amounts and the chain's fitting filters.
  void ApplyPictureFit(const std::string& zoom, const TFitSource& picture, int W, int H,
                       TOutputOptions& output, std::string& filter) const;
  void ApplyVolume(int code, TOutputOptions& output) const;
  void ApplySampleRate(int code, TOutputOptions& output, const TSourceInfo& source) const;
  void ApplyAudioBitRate(int code, TOutputOptions& output, const TSourceInfo& source) const;
  std::string User(int code, const char* key, const std::string& def) const;
  std::string Format(int code, const char* key, const std::string& def) const;

  TIniStore settings_;
  TIniStore catalogue_;
  std::string outputFolder_;
  std::optional<int> formatOverride_;
  std::optional<int> settingsCode_;                  // the format SetFormatSettings gave values for
  std::map<std::string, std::string> settingsOverride_;  // by lower-case key
  int codecThreads_ = 1;
  std::set<std::string> givenNames_;
  std::string lastError_;
  std::string lastOutputFile_;
  TOutputOptions lastOutput_;
  TInputOptions lastInput_;
};

}  // namespace tarvex

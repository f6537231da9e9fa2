// The option model of a conversion task: every named option the engine understands, the two
// option records, the free-form option lines, presets and the VCD/SVCD/DVD/DV targets. All of
// them end in the task's option state and its generic option contexts, which the next opened
// file consumes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ConvertOptions.h"
#include "FFmpeg.h"
#include "MediaComponent.h"
#include "MediaLogger.h"
#include "OptionContexts.h"
#include "OptionState.h"

namespace tarvex {

// What option actions need from the task that owns the options.
class TOptionHost {
 public:
  virtual ~TOptionHost() = default;
  // Frame rates (the streams' real frame rates) of the video streams of the inputs opened so far,
  // in order; the target norm is guessed from them.
  virtual std::vector<AVRational> InputVideoFrameRates() const = 0;
  // Input files opened so far: the next input's index (itsscale).
  virtual int InputFileCount() const = 0;
  // newvideo/newaudio/newsubtitle: adds a stream of that kind to the last opened output; throws
  // EngineException("At least one output file must be specified") when there is none.
  virtual void NewStream(AVMediaType kind) = 0;
  // vhook: the module name and its arguments; returns 0 or a negative error.
  virtual int AddFrameHook(const std::vector<std::string>& args) = 0;
  virtual void SetTotalDuration(int64_t microseconds) = 0;
  // map: the option state takes the frame or sound facts of the named input stream (its size,
  // rate, format ...), so an output stream that maps it is made for it; options given after the
  // map still override them. Unknown files or streams change nothing.
  virtual void TakeStreamFacts(int file, int stream) = 0;
  virtual TMediaComponent* LogSender() = 0;
  virtual std::string ProgramFolder() const = 0;  // where vstats files go
};

// Name-value list of an output's defaults ("def_vcodec" ...) and its codec, preset, size and
// filter lines, in the order they appear.
using TOutputDefaults = std::vector<std::pair<std::string, std::string>>;

// An option line: name and value.
struct TOptionLine {
  std::string name;
  std::string value;
};

class TTaskOptions {
 public:
  TTaskOptions(TOptionState& state, TOptionContexts& contexts, TOptionHost& host);

  // Performs the action of the option called name. Errors are exceptions: EngineException,
  // std::invalid_argument for a malformed number, std::logic_error for a tag of the wrong length.
  void SetOption(const std::string& name, const std::string& value);

  // kind: "apre", "vpre", "spre" or "fpre". Nothing happens when either text is empty.
  void ApplyPreset(const std::string& kind, const std::string& name);
  // type: vcd, svcd, dvd, dv or dv50; norm: pal, ntsc, film or anything else to guess it.
  void ApplyTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm);
  // The ExtOptions text of an input (isInput) or output record.
  void ApplyExtOptions(const std::string& text, bool isInput);
  void ApplyInputOptions(const TInputOptions& options);

  // An output's options up to the opening of the file: the defaults list, the target, the codec
  // names and presets, the ExtOptions lines, the record's fields, then frame size and filters.
  // Returns the defaults list that ApplyNewStreamLines needs after the file is open.
  TOutputDefaults ApplyOutputOptions(const TOutputOptions& options);
  TOutputDefaults BuildOutputDefaults(const TOutputOptions& options) const;
  void ApplyOutputRecord(const TOutputOptions& options);
  // The newaudio/newvideo/newsubtitle lines of an opened output, each taking the next codec,
  // preset, size and filter lines of its kind from defaults.
  void ApplyNewStreamLines(const TOutputOptions& options, TOutputDefaults& defaults);

  TOptionState& State() { return state_; }
  TOptionContexts& Contexts() { return contexts_; }

 private:
  // One row of the option table: the name and what it does with the value.
  struct TTableRow {
    const char* name;
    void (*action)(TTaskOptions& self, const std::string& name, const std::string& value);
  };
  static const std::vector<TTableRow>& OptionTable();

  void Log(TLogLevel level, const std::string& text);
  // The generic option setter; its result is not an error here.
  bool Generic(const std::string& name, const std::string& value);
  void SetCodecName(TCodecChoice& choice, const std::string& value);
  void ApplyPresetText(const std::string& name, const std::string& text, bool legacyX264);
  void Crop(int& amount, int& frameExtent, const std::string& value, bool vertical);
  void AddBitstreamFilter(const std::string& name, const std::string& value);
  void AddFrameHook(const std::string& value);
  void NewStream(AVMediaType kind);

  TOptionState& state_;
  TOptionContexts& contexts_;
  TOptionHost& host_;
};

// Text helpers of the option model.
std::string TrimText(const std::string& text);
std::string LowerText(const std::string& text);
// Trims the text, turns CR LF and lone CR into LF, and (when expandCrlfMarks) every literal
// "<CRLF>" too; returns the lines.
std::vector<std::string> SplitOptionLines(const std::string& text, bool expandCrlfMarks);
// Splits at the first "=": no "=" gives the whole line as name and an empty value.
TOptionLine SplitOptionLine(const std::string& line);

// Option values: "0" is False, any other text True. Integers are decimal, surrounding blanks
// allowed; anything else raises std::invalid_argument "'%s' is not a valid integer value" (and
// "... floating point value" for floats).
bool ParseBooleanOption(const std::string& value);
int ParseIntegerOption(const std::string& value);
int64_t ParseInt64Option(const std::string& value);
double ParseFloatOption(const std::string& value);
// 64 comma-separated coefficients, each the integer at the start of its field; fewer fields
// raise EngineException "Syntax error in matrix "%s" at coeff %d".
std::array<uint16_t, 64> ParseQuantMatrix(const std::string& text);

}  // namespace tarvex

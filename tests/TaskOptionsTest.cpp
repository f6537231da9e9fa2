/*
 * Tests the option layer of a conversion task: the strict number parsers and line splitters, the
 * record initialisers, and TTaskOptions, which turns option names, ext-option text, input and
 * output records and presets into changes on a shared TOptionState and TOptionContexts. Each
 * fixture test builds a fresh state, contexts and a FakeHost bound to that state. It then drives
 * TTaskOptions through SetOption or the Apply* calls and inspects the state, the codec and format
 * contexts, and what the host recorded. Log lines reach a lock-guarded list through MediaLogger's
 * OnLog hook, which SetUp installs and TearDown removes, so tests can check each message's text,
 * level and sender.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "ConvertOptions.h"
#include "EngineException.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "OptionContexts.h"
#include "OptionState.h"
#include "TaskOptions.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// Stands in for the task: records what the options asked of it.
class FakeHost : public TOptionHost {
 public:
  // Holds a reference to the fixture's state so NewStream can read the current codec names and
  // clear one. Fresh resets that state in place, so the reference stays valid across rows.
  explicit FakeHost(TOptionState& state) : state_(state) {}

  // A snapshot of the state taken when a stream is requested, so a test can check which codec,
  // size and filters each extra stream would take.
  struct NewStreamCall {
    AVMediaType kind;
    std::string audioCodec, videoCodec, subtitleCodec;
    int frameWidth, frameHeight;
    std::string videoFilters;
  };

  // Returns whatever a test stored in rates; the target tests fill it to steer the PAL or NTSC
  // guess when the state's frame rate settles nothing.
  std::vector<AVRational> InputVideoFrameRates() const override { return rates; }
  int InputFileCount() const override { return inputCount; }
  void NewStream(AVMediaType kind) override {
    // Extra streams need an open output; NewStreamWithoutAnOutputFails checks that this text comes
    // out of SetOption unchanged.
    if (!hasOutput) throw EngineException("At least one output file must be specified");
    // Copies the codec names, frame size and filter text before the codec of this kind is cleared
    // below, so a later stream of the same kind can't reuse the name.
    newStreams.push_back({kind, state_.audioCodec.name, state_.videoCodec.name, state_.subtitleCodec.name,
                          state_.frameWidth, state_.frameHeight, state_.videoFilters});
    // Creating a stream consumes the codec name of its kind.
    (kind == AVMEDIA_TYPE_AUDIO ? state_.audioCodec : kind == AVMEDIA_TYPE_VIDEO ? state_.videoCodec
                                                                                 : state_.subtitleCodec) = {};
  }
  // Records each hook's argument list in call order and returns hookResult, which FrameHookModules
  // sets to -2 to make adding fail.
  int AddFrameHook(const std::vector<std::string>& args) override {
    hooks.push_back(args);
    return hookResult;
  }
  // totalDuration starts at -1, so a test can tell a duration that was never reported from a
  // reported zero.
  void SetTotalDuration(int64_t microseconds) override { totalDuration = microseconds; }
  // Gets one entry per stream map, in call order; StreamAndMetadataMaps pairs these entries with
  // state_.streamMaps by index.
  void TakeStreamFacts(int file, int stream) override { factsTaken.emplace_back(file, stream); }
  // Logged() compares each entry's sender with this address, so a check passes only for messages
  // logged through the task's component.
  TMediaComponent* LogSender() override { return &sender; }
  std::string ProgramFolder() const override { return folder; }

  std::vector<AVRational> rates;
  int inputCount = 0;
  // Set to false to make NewStream throw as if no output file were open.
  bool hasOutput = true;
  std::vector<NewStreamCall> newStreams;
  std::vector<std::vector<std::string>> hooks;
  int hookResult = 0;
  int64_t totalDuration = -1;
  std::vector<std::pair<int, int>> factsTaken;  // file, stream of each map
  // StatisticsFiles expects the generated vstats file name to begin with this folder.
  std::string folder = "/opt/tarvex";
  TMediaComponent sender;

 private:
  TOptionState& state_;
};

// The fixture rebuilds the option objects for each test and captures log output. Members are
// destroyed in reverse order, so options_ goes before the host, contexts and state it was
// constructed from.
class TaskOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp stops the test before its body runs, so no option object is used
    // without the libraries.
    ASSERT_TRUE(test::LoadSystemLibraries());
    // Switched off here and back on in TearDown, so the logger's global settings don't carry over
    // between tests.
    MediaLogger().SetTriggerEventInMainThread(false);
    // LogLevelOption changes this global level, so every test starts from llInfo and TearDown
    // returns to it.
    MediaLogger().SetLogLevel(llInfo);
    // Runs under logLock_, like every helper that reads log_; it keeps the sender and level so
    // that Logged can check both.
    MediaLogger().OnLog = [this](TMediaComponent* sender, uint32_t, TLogLevel level, const std::string& msg) {
      std::lock_guard lock(logLock_);
      log_.push_back({sender, level, msg});
    };
    // Fresh also clears anything logged while the libraries were loading.
    Fresh();
  }
  void TearDown() override {
    // The options object is dropped before the contexts it was built over, and both go before the
    // logger hook is removed.
    options_.reset();
    contexts_.reset();
    // Removing the hook keeps the global logger from calling a lambda whose captured fixture is
    // about to be destroyed.
    MediaLogger().OnLog = nullptr;
    MediaLogger().SetTriggerEventInMainThread(true);
    MediaLogger().SetLogLevel(llInfo);
  }

  // A new task: default state, fresh contexts, a host without inputs.
  void Fresh() {
    // The old options object goes first, before the state, contexts and host it was built over are
    // reset or replaced.
    options_.reset();
    // The state is reset in place rather than replaced, so the references held by the host and
    // options stay valid.
    state_.Reset();
    contexts_ = std::make_unique<TOptionContexts>();
    // A new host also empties its recorded streams, hooks and maps, so calls from an earlier row
    // don't show up in the next.
    host_ = std::make_unique<FakeHost>(state_);
    options_ = std::make_unique<TTaskOptions>(state_, *contexts_, *host_);
    std::lock_guard lock(logLock_);
    // Clearing last drops anything logged while the new objects were built, so counts start at
    // zero.
    log_.clear();
  }

  void Set(const std::string& name, const std::string& value) { options_->SetOption(name, value); }

  // The message of the exception an action raises; "" when it raises none.
  template <typename E = EngineException>
  std::string Raised(const std::function<void()>& action) {
    // Only exceptions of type E, or types derived from it, are caught. Any other exception reaches
    // gtest and fails the test, and an empty result means the action returned normally.
    try {
      action();
    } catch (const E& e) {
      return e.what();
    }
    return {};
  }

  // Stops at the first entry with this level and exact text and then also requires that the entry
  // came from the host's sender; later matching entries are not examined.
  bool Logged(TLogLevel level, const std::string& line) {
    std::lock_guard lock(logLock_);
    for (const auto& entry : log_)
      if (entry.level == level && entry.msg == line) return entry.sender == &host_->sender;
    return false;
  }
  // Counts by text only, at any level and from any sender.
  int CountLogged(const std::string& line) {
    std::lock_guard lock(logLock_);
    int n = 0;
    for (const auto& entry : log_) n += entry.msg == line;
    return n;
  }
  // Returns every message of one level, in the order it was logged.
  std::vector<std::string> LoggedAt(TLogLevel level) {
    std::lock_guard lock(logLock_);
    std::vector<std::string> lines;
    for (const auto& entry : log_)
      if (entry.level == level) lines.push_back(entry.msg);
    return lines;
  }

  // The codec context that receives video settings; tests read bit rates, GOP size and preset
  // values back from it.
  AVCodecContext* Video() { return contexts_->Codec(AVMEDIA_TYPE_VIDEO); }
  AVCodecContext* Audio() { return contexts_->Codec(AVMEDIA_TYPE_AUDIO); }

  struct Entry {
    TMediaComponent* sender;
    TLogLevel level;
    std::string msg;
  };
  // Guards log_, which the OnLog hook appends to and the helpers below read.
  std::mutex logLock_;
  std::vector<Entry> log_;
  TOptionState state_;
  std::unique_ptr<TOptionContexts> contexts_;
  std::unique_ptr<FakeHost> host_;
  std::unique_ptr<TTaskOptions> options_;
};

// The exact warning text the bitrate options log for small values; LowBitRatesWarn counts it.
constexpr const char* kTooLow =
    "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";

// ---- Number and text helpers ---------------------------------------------------------------------

TEST(OptionTextTest, NumbersParseStrictlyWithTheConversionErrorText) {
  // For rows with valid=false the parser must throw std::invalid_argument with the quoted text;
  // value is read only for valid rows.
  struct Row {
    const char* text;
    bool valid;
    int64_t value;
  } integers[] = {{"42", true, 42},          {" -7 ", true, -7},   {"+3", true, 3},      {"", false, 0},
                  {"abc", false, 0},         {"12x", false, 0},    {"1.5", false, 0},    {"2147483648", false, 0},
                  {"-2147483648", true, INT32_MIN}};
  // The rows cover surrounding spaces, signs, trailing junk and decimals. 2147483648 is one past
  // INT32_MAX and must be rejected, while -2147483648 still parses.
  for (const auto& row : integers) {
    if (row.valid) {
      EXPECT_EQ(ParseIntegerOption(row.text), row.value) << row.text;
    } else {
      try {
        ParseIntegerOption(row.text);
        // Reached only when an invalid text produced no exception.
        ADD_FAILURE() << row.text;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(row.text) + "' is not a valid integer value");
      }
    }
  }
  // The 64-bit parser accepts values beyond the 32-bit range that ParseIntegerOption rejects.
  EXPECT_EQ(ParseInt64Option("9000000000"), 9000000000LL);

  struct FloatRow {
    const char* text;
    bool valid;
    double value;
  } floats[] = {{"0.5", true, 0.5}, {"-1e2", true, -100.0}, {" 3 ", true, 3.0}, {"1,5", false, 0}, {"x", false, 0},
                {"", false, 0}};
  // '1,5' must fail, while spaces around a number and exponent notation are accepted.
  for (const auto& row : floats) {
    if (row.valid) {
      EXPECT_DOUBLE_EQ(ParseFloatOption(row.text), row.value) << row.text;
    } else {
      try {
        ParseFloatOption(row.text);
        ADD_FAILURE() << row.text;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(row.text) + "' is not a valid floating point value");
      }
    }
  }
  EXPECT_FALSE(ParseBooleanOption("0"));
  // An empty value counts as true, so a flag given without a value switches on.
  EXPECT_TRUE(ParseBooleanOption(""));
  EXPECT_TRUE(ParseBooleanOption("false"));  // only "0" is False
}

TEST(OptionTextTest, LinesAreTrimmedNormalisedAndSplitAtCrlfMarks) {
  // Each line is trimmed, and \r\n, a lone \r and \n all end a line. The empty line between two
  // newlines is kept, and with true each <CRLF> mark also splits a line.
  EXPECT_EQ(SplitOptionLines("  a=1\r\nb=2\rc=3\n\nd<CRLF>e  ", true),
            (std::vector<std::string>{"a=1", "b=2", "c=3", "", "d", "e"}));
  // With false the literal marker stays inside the line.
  EXPECT_EQ(SplitOptionLines("d<CRLF>e", false), (std::vector<std::string>{"d<CRLF>e"}));
  // Whitespace-only text yields no lines at all, not one empty line.
  EXPECT_TRUE(SplitOptionLines("  \r\n ", true).empty());
  // Only the first '=' separates name from value, so the value may contain further '=' signs.
  const TOptionLine a = SplitOptionLine("metadata=title=x");
  EXPECT_EQ(a.name, "metadata");
  EXPECT_EQ(a.value, "title=x");
  // A line without '=' gives an empty value.
  const TOptionLine b = SplitOptionLine("vn");
  EXPECT_EQ(b.name, "vn");
  EXPECT_EQ(b.value, "");
}

// ---- Record initialisation -----------------------------------------------------------------------

TEST(ConvertOptionsTest, InitRoutinesGiveTheInitialValues) {
  // Each field is first given a non-default value, so the test shows that InitInputOptions
  // overwrites it instead of relying on construction defaults.
  TInputOptions in;
  in.FileName = "x";
  in.FileFormat = "avi";
  in.StartTime = 5;
  in.ProgramID = 3;
  in.ExtOptions = "vn=1";
  InitInputOptions(in);
  EXPECT_EQ(in.FileName, "");
  EXPECT_EQ(in.FileFormat, "");
  // AV_NOPTS_VALUE marks an unset time, not zero.
  EXPECT_EQ(in.StartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(in.ProgramID, -1);
  EXPECT_EQ(in.ExtOptions, "");

  // Every field is again set away from its initial value first; most numeric fields return to -1,
  // while AudioSyncMethod returns to 0 and TargetNormDefault to 1.
  TOutputOptions out;
  out.PacketSize = 5;
  out.MuxDelay = 2.0f;
  out.AudioSyncMethod = 3;
  out.VideoSyncMethod = 2;
  out.CropLeft = 4;
  out.Metadata.Timestamp = 7.0;
  out.Metadata.Title = "t";
  out.TargetNormDefault = 0;
  out.CustomHook = true;
  out.RecordingTime = 9;
  out.ExtOptions = "x";
  InitOutputOptions(out);
  EXPECT_EQ(out.PacketSize, -1);
  EXPECT_EQ(out.MuxRate, -1);
  EXPECT_EQ(out.MuxDelay, -1.0f);
  EXPECT_EQ(out.MuxPreload, -1.0f);
  EXPECT_EQ(out.AudioSyncMethod, 0);
  EXPECT_EQ(out.VideoSyncMethod, -1);
  EXPECT_EQ(out.CropLeft, -1);
  EXPECT_EQ(out.GopSize, -1);
  EXPECT_EQ(out.VideoBufferSize, -1);
  EXPECT_EQ(out.Metadata.Timestamp, -1.0);
  EXPECT_EQ(out.Metadata.Year, -1);
  EXPECT_EQ(out.Metadata.Track, -1);
  EXPECT_EQ(out.Metadata.Title, "");
  EXPECT_EQ(out.Target, 0);
  EXPECT_EQ(out.TargetNorm, 0);
  EXPECT_EQ(out.TargetNormDefault, 1);
  EXPECT_FALSE(out.CustomHook);
  EXPECT_FALSE(out.Join);
  EXPECT_FALSE(out.DisableAudio);
  EXPECT_EQ(out.StartTime, AV_NOPTS_VALUE);
  EXPECT_EQ(out.RecordingTime, AV_NOPTS_VALUE);
  EXPECT_EQ(out.ExtOptions, "");
}

// ---- ExtOptions ----------------------------------------------------------------------------------

TEST_F(TaskOptionsTest, ExtOptionNamesAreLowerCasedAndCrlfMarksSeparateLines) {
  // The upper-case name VN still matches, and <CRLF> splits lines even when the text is treated as
  // output lines.
  options_->ApplyExtOptions("VN=1<CRLF>ar=22050", false);
  EXPECT_TRUE(state_.videoDisable);
  EXPECT_EQ(state_.audioSampleRate, 22050);
}

TEST_F(TaskOptionsTest, BooleanLinesWithAndWithoutValues) {
  struct Row {
    const char* text;
    bool disabled;
  } rows[] = {{"vn=0", false}, {"vn", true}, {"vn=1", true}, {"vn=", true}, {"Vn=yes", true}};
  // Only an explicit 0 turns the flag off; no value, an empty value or a non-numeric one like
  // 'yes' turns it on.
  for (const auto& row : rows) {
    Fresh();
    options_->ApplyExtOptions(row.text, false);
    EXPECT_EQ(state_.videoDisable, row.disabled) << row.text;
  }
}

TEST_F(TaskOptionsTest, InputAndOutputLinesDifferInCodecsAndSize) {
  // One text mixes codec and size lines, a disable flag, newvideo, a preset, a filter and a sample
  // rate, so the two treatments can be compared line by line.
  const std::string text = "vcodec=h264\nacodec=copy\ns=320x240\nvn=1\nnewvideo\nvpre=fast\nvf=scale=2:2\nar=8000";
  // As input lines, the codec and size lines reach the state, while newvideo creates no stream and
  // vf is not applied.
  options_->ApplyExtOptions(text, true);
  EXPECT_EQ(state_.videoCodec.name, "h264");
  EXPECT_TRUE(state_.audioCodec.copy);
  EXPECT_EQ(state_.frameWidth, 320);
  EXPECT_EQ(state_.frameHeight, 240);
  EXPECT_TRUE(state_.videoDisable);
  EXPECT_EQ(state_.audioSampleRate, 8000);
  EXPECT_TRUE(host_->newStreams.empty());
  EXPECT_EQ(state_.videoFilters, "");

  Fresh();
  // As output lines, the codec, copy and size lines are not applied, but vn and ar still are, and
  // newvideo still creates nothing.
  options_->ApplyExtOptions(text, false);
  EXPECT_EQ(state_.videoCodec.name, "");
  EXPECT_FALSE(state_.audioCodec.copy);
  EXPECT_EQ(state_.frameWidth, 0);
  EXPECT_TRUE(state_.videoDisable);
  EXPECT_EQ(state_.audioSampleRate, 8000);
  EXPECT_TRUE(host_->newStreams.empty());
}

TEST_F(TaskOptionsTest, InputRecordAppliesLinesFormatStartAndProgram) {
  TInputOptions in;
  InitInputOptions(in);
  // itsoffset is given in seconds and stored in microseconds, so 2 becomes 2000000.
  in.ExtOptions = "vcodec=mpeg4\nitsoffset=2";
  in.FileFormat = "mpegts";
  // StartTime is already in microseconds and is copied as is.
  in.StartTime = 2500000;
  in.ProgramID = 3;
  options_->ApplyInputOptions(in);
  EXPECT_EQ(state_.videoCodec.name, "mpeg4");
  EXPECT_EQ(state_.inputTsOffset, 2000000);
  EXPECT_EQ(state_.forcedFormat, "mpegts");
  EXPECT_EQ(state_.startTime, 2500000);
  EXPECT_EQ(state_.programId, 3);

  // After InitInputOptions the unset markers (empty format, AV_NOPTS_VALUE start, ProgramID -1)
  // leave the state at an empty format, start 0 and program 0.
  Fresh();
  InitInputOptions(in);
  options_->ApplyInputOptions(in);
  EXPECT_EQ(state_.forcedFormat, "");
  EXPECT_EQ(state_.startTime, 0);
  EXPECT_EQ(state_.programId, 0);
}

// ---- Output defaults and codecs ------------------------------------------------------------------

TEST_F(TaskOptionsTest, OutputVideoCodecComesFromTheRecordOrTheFirstLine) {
  // The record's codec wins. Otherwise the first non-empty vcodec line is used and later ones are
  // ignored. An upper-case VCODEC=copy sets the copy flag and leaves the name empty.
  struct Row {
    const char* recordCodec;
    const char* ext;
    const char* expected;
  } rows[] = {
      {"", "vcodec=mpeg4", "mpeg4"},
      {"libx264", "vcodec=mpeg4", "libx264"},
      {"", "vcodec=\nvcodec=mpeg2video\nvcodec=mpeg4", "mpeg2video"},
      {"", "VCODEC=copy", ""},
  };
  for (const auto& row : rows) {
    Fresh();
    TOutputOptions out;
    out.VideoCodec = row.recordCodec;
    out.ExtOptions = row.ext;
    options_->ApplyOutputOptions(out);
    EXPECT_EQ(state_.videoCodec.name, row.expected) << row.ext;
  }
  // Checked after the loop, so this is the state from the last row, the copy case.
  EXPECT_TRUE(state_.videoCodec.copy);
}

TEST_F(TaskOptionsTest, DefaultsListHoldsRecordFieldsThenLines) {
  TOutputOptions out;
  out.AudioCodec = "mp2";
  out.VideoPreset = "fast";
  out.FrameSize = "320x240";
  out.ExtOptions = "acodec=ac3\nvfilters=hflip\nvf=vflip\nsubq=3\ns=\nspre=x";
  // The record fields come first as def_ entries. Each stream line is then listed under its short
  // name, so vfilters becomes vf, and a kind that has no def_ entry yet also gets one. Empty
  // values such as s= and unrelated names such as subq are left out.
  const TOutputDefaults list = options_->BuildOutputDefaults(out);
  const TOutputDefaults expected = {{"def_acodec", "mp2"}, {"def_vpre", "fast"}, {"def_s", "320x240"},
                                    {"acodec", "ac3"},     {"def_vf", "hflip"},  {"vf", "hflip"},
                                    {"vf", "vflip"},       {"def_spre", "x"},    {"spre", "x"}};
  EXPECT_EQ(list, expected);
}

TEST_F(TaskOptionsTest, ExtraAudioStreamsTakeTheCodecLinesInOrder) {
  // Each newaudio takes the next unused acodec line, whether that line came before or after it. In
  // the first row the line that gave the main codec is still used by the first extra stream. When
  // the lines run out, the record's codec is used, and with neither the codec is empty.
  struct Row {
    const char* recordCodec;
    const char* ext;
    const char* mainCodec;
    std::vector<std::string> extra;
  } rows[] = {
      {"", "acodec=mp2\nacodec=ac3\nnewaudio\nnewaudio", "mp2", {"mp2", "ac3"}},
      {"aac", "acodec=mp2\nnewaudio\nacodec=ac3\nnewaudio", "aac", {"mp2", "ac3"}},
      {"aac", "acodec=mp2\nnewaudio\nnewaudio", "aac", {"mp2", "aac"}},
      {"", "newaudio", "", {""}},
  };
  for (const auto& row : rows) {
    Fresh();
    TOutputOptions out;
    out.AudioCodec = row.recordCodec;
    out.ExtOptions = row.ext;
    // ApplyOutputOptions alone creates no streams; the defaults list it returns feeds
    // ApplyNewStreamLines.
    TOutputDefaults defaults = options_->ApplyOutputOptions(out);
    EXPECT_EQ(state_.audioCodec.name, row.mainCodec) << row.ext;
    EXPECT_TRUE(host_->newStreams.empty());
    state_.audioCodec = {};  // the opened output consumed it
    options_->ApplyNewStreamLines(out, defaults);
    ASSERT_EQ(host_->newStreams.size(), row.extra.size()) << row.ext;
    for (size_t i = 0; i < row.extra.size(); ++i) {
      EXPECT_EQ(host_->newStreams[i].kind, AVMEDIA_TYPE_AUDIO);
      EXPECT_EQ(host_->newStreams[i].audioCodec, row.extra[i]) << row.ext << " stream " << i;
    }
  }
}

TEST_F(TaskOptionsTest, ExtraVideoStreamTakesCodecSizeAndFilterLines) {
  TOutputOptions out;
  out.VideoCodec = "mpeg4";
  out.FrameSize = "640x480";
  out.ExtOptions = "vcodec=mpeg2video\ns=320x240\nvf=hflip\nnewvideo\nnewsubtitle\nnewvideo";
  // The record's codec and size win for the main stream, but the vf line, which the record lacks,
  // is applied to it.
  TOutputDefaults defaults = options_->ApplyOutputOptions(out);
  EXPECT_EQ(state_.videoCodec.name, "mpeg4");
  EXPECT_EQ(state_.frameWidth, 640);
  EXPECT_EQ(state_.videoFilters, "hflip");
  // Streams are created in line order, so the subtitle stream sits between the two video streams.
  options_->ApplyNewStreamLines(out, defaults);
  ASSERT_EQ(host_->newStreams.size(), 3u);
  EXPECT_EQ(host_->newStreams[0].videoCodec, "mpeg2video");
  EXPECT_EQ(host_->newStreams[0].frameWidth, 320);
  EXPECT_EQ(host_->newStreams[0].videoFilters, "hflip");
  EXPECT_EQ(host_->newStreams[1].kind, AVMEDIA_TYPE_SUBTITLE);
  // The lines are used up: the second extra video stream falls back to the output's defaults.
  EXPECT_EQ(host_->newStreams[2].videoCodec, "mpeg4");
  EXPECT_EQ(host_->newStreams[2].frameWidth, 640);
}

TEST_F(TaskOptionsTest, NewStreamWithoutAnOutputFails) {
  host_->hasOutput = false;
  // Each of the three new* names reaches the host's NewStream, and its error text must come out of
  // SetOption unchanged.
  for (const char* name : {"newvideo", "newaudio", "newsubtitle"})
    EXPECT_EQ(Raised([&] { Set(name, ""); }), "At least one output file must be specified") << name;
}

TEST_F(TaskOptionsTest, ThreadsLineSetsTheCodecThreads) {
  EXPECT_EQ(state_.codecThreads, 1);  // one thread per codec unless a caller asks for more
  TOutputOptions out;
  // threads=0 is accepted as a count, and the ar and ac lines around it show that later lines are
  // still applied.
  out.ExtOptions = "ar=8000\nthreads=0\nac=1";
  options_->ApplyOutputOptions(out);
  EXPECT_EQ(state_.codecThreads, 0);
  EXPECT_EQ(state_.audioSampleRate, 8000);
  EXPECT_EQ(state_.audioChannels, 1);
  Set("threads", "3");
  EXPECT_EQ(state_.codecThreads, 3);
  // A negative count raises an EngineException that quotes the value, while non-numeric text fails
  // in the integer parser with std::invalid_argument.
  EXPECT_EQ(Raised([&] { Set("threads", "-1"); }), "Invalid value for threads: -1");
  EXPECT_THROW(Set("threads", "many"), std::invalid_argument);
  // Neither failed call changed the count set before them.
  EXPECT_EQ(state_.codecThreads, 3);
}

// ---- The output record ---------------------------------------------------------------------------

TEST_F(TaskOptionsTest, OutputRecordFieldsReachStateAndContextsInOrder) {
  state_.frameWidth = 320;  // as an opened input left them
  state_.frameHeight = 240;
  TOutputOptions out;
  out.FileFormat = "avi";
  out.PacketSize = 1000;
  out.MuxDelay = 0.3f;
  out.MuxPreload = 0.2f;
  out.AudioVolume = 512;
  out.AudioChannels = 1;
  out.AudioSampleRate = 22050;
  out.AudioBitrate = 64000;
  out.AudioLanguage = "eng";
  out.AudioSyncMethod = 1;
  out.AudioTag = "abcd";
  out.FrameRate = "30";
  out.AspectRatio = "4:3";
  out.CropTop = 10;
  out.CropLeft = 20;
  out.GopSize = 50;
  out.VideoBitrate = 800000;
  out.VideoMaxRate = 900000;
  out.VideoBufferSize = 1000000;
  out.VideoTag = "XVID";
  out.VideoLanguage = "fre";
  out.SubtitleLanguage = "ger";
  out.InputSync = true;
  out.CopyTS = true;
  out.StartTime = 5000000;
  out.RecordingTime = 60000000;
  out.FrameSize = "640x480";
  out.Metadata.Year = 2010;
  out.Metadata.Track = 3;
  out.Metadata.Title = "T";
  out.Metadata.Genre = "G";
  out.Metadata.Timestamp = 40179.5;  // 2010-01-01 12:00 local standard time
  // The record comes after the lines, so its sample rate wins over the line's.
  out.ExtOptions = "ar=8000\nmetadata=comment=c";
  options_->ApplyOutputOptions(out);

  EXPECT_EQ(state_.forcedFormat, "avi");
  // PacketSize goes to the format context, not to the state.
  EXPECT_EQ(contexts_->Format()->packet_size, 1000u);
  EXPECT_FLOAT_EQ(state_.muxMaxDelay, 0.3f);
  EXPECT_FLOAT_EQ(state_.muxPreload, 0.2f);
  EXPECT_EQ(state_.audioVolume, 512);
  EXPECT_EQ(state_.audioChannels, 1);
  EXPECT_EQ(state_.audioSampleRate, 22050);
  EXPECT_EQ(Audio()->bit_rate, 64000);
  EXPECT_EQ(state_.audioLanguage, "eng");
  EXPECT_EQ(state_.audioSyncMethod, 1);
  EXPECT_EQ(state_.audioTag, MKTAG('a', 'b', 'c', 'd'));
  EXPECT_EQ(state_.frameRate.num, 30);
  EXPECT_EQ(state_.frameRate.den, 1);
  // The ratio text 4:3 is stored as a float, so it is compared with a tolerance.
  EXPECT_NEAR(state_.frameAspectRatio, 4.0 / 3.0, 1e-6);
  EXPECT_EQ(state_.cropTop, 10);
  EXPECT_EQ(state_.cropLeft, 20);
  // The crops were taken from the input size; the frame size of the record comes after them.
  EXPECT_EQ(state_.frameWidth, 640);
  EXPECT_EQ(state_.frameHeight, 480);
  EXPECT_EQ(Video()->gop_size, 50);
  EXPECT_EQ(Video()->bit_rate, 800000);
  EXPECT_EQ(Video()->rc_max_rate, 900000);
  EXPECT_EQ(Video()->rc_buffer_size, 1000000);
  EXPECT_EQ(state_.videoSyncMethod, -1);
  EXPECT_EQ(state_.videoTag, MKTAG('X', 'V', 'I', 'D'));
  EXPECT_EQ(state_.videoLanguage, "fre");
  EXPECT_EQ(state_.subtitleLanguage, "ger");
  EXPECT_TRUE(state_.inputSync);
  EXPECT_TRUE(state_.copyTs);
  EXPECT_EQ(state_.startTime, 5000000);
  EXPECT_EQ(state_.recordingTime, 60000000);
  // RecordingTime is also reported to the host as the task's total duration.
  EXPECT_EQ(host_->totalDuration, 60000000);
  // The comment pair comes first because the lines run before the record, whose pairs follow in
  // year, track, title, genre order.
  const std::vector<std::pair<std::string, std::string>> metadata = {
      {"comment", "c"}, {"year", "2010"}, {"track", "3"}, {"title", "T"}, {"genre", "G"}};
  EXPECT_EQ(state_.metadata, metadata);
  // standardOffset is the gap in seconds between UnixToDateTime(0) and 25569.0 days, at 86400
  // seconds per day. The stored timestamp must be shifted by exactly that amount.
  const int64_t standardOffset = std::llround((UnixToDateTime(0) - 25569.0) * 86400.0);
  EXPECT_EQ(state_.recordingTimestamp, 1262347200 - standardOffset);
  // No disable field was set, so neither audio nor video is switched off.
  EXPECT_FALSE(state_.audioDisable);
  EXPECT_FALSE(state_.videoDisable);
}

TEST_F(TaskOptionsTest, OutputRecordLeavesUnsetFieldsAlone) {
  TOutputOptions out;
  // A default-constructed record must leave the state matching a new TOptionState, record no
  // generic option names and report no duration.
  options_->ApplyOutputOptions(out);
  TOptionState defaults;
  EXPECT_EQ(state_.forcedFormat, defaults.forcedFormat);
  EXPECT_EQ(state_.audioSampleRate, defaults.audioSampleRate);
  EXPECT_EQ(state_.audioChannels, defaults.audioChannels);
  EXPECT_EQ(state_.audioVolume, defaults.audioVolume);
  EXPECT_EQ(state_.recordingTime, defaults.recordingTime);
  EXPECT_EQ(state_.recordingTimestamp, 0);
  EXPECT_EQ(state_.audioTag, 0u);
  EXPECT_EQ(state_.videoTag, 0u);
  EXPECT_TRUE(state_.metadata.empty());
  EXPECT_EQ(host_->totalDuration, -1);
  EXPECT_TRUE(contexts_->RecordedNames().empty());
}

TEST_F(TaskOptionsTest, TimestampZeroMeansNow) {
  TOutputOptions out;
  out.Metadata.Timestamp = 0.0;
  // now is read before the call, and the 2-second tolerance covers the time the call takes.
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  options_->ApplyOutputOptions(out);
  const int64_t standardOffset = std::llround((UnixToDateTime(0) - 25569.0) * 86400.0);
  // The expected value is local wall-clock seconds (now plus the POSIX tm_gmtoff offset) minus the
  // same standard offset used for a non-zero timestamp.
  EXPECT_NEAR(static_cast<double>(state_.recordingTimestamp),
              static_cast<double>(now + local.tm_gmtoff - standardOffset), 2.0);
}

// ---- Presets through the output ------------------------------------------------------------------

TEST_F(TaskOptionsTest, VideoPresetsByRowNameOrCodecAndName) {
  TOutputOptions psp;
  // A full row name selects the built-in preset with no codec set.
  psp.VideoPreset = "libx264-psp";
  options_->ApplyOutputOptions(psp);
  EXPECT_EQ(Video()->bit_rate, 1250000);
  EXPECT_EQ(Video()->rc_max_rate, 1500000);
  EXPECT_EQ(Video()->me_subpel_quality, 7);
  EXPECT_EQ(Video()->refs, 1);

  Fresh();
  // A short preset name is combined with the chosen codec to find the row, giving the same values
  // as the full libx264-fast name.
  TOutputOptions fast;
  fast.VideoCodec = "libx264";
  fast.VideoPreset = "fast";
  options_->ApplyOutputOptions(fast);
  EXPECT_EQ(Video()->me_subpel_quality, 6);
  EXPECT_EQ(Video()->refs, 2);
  EXPECT_EQ(Video()->max_b_frames, 3);

  Fresh();
  TOutputOptions missing;
  missing.VideoCodec = "libx264";
  missing.VideoPreset = "no-such-preset";
  // An unknown name raises the not-found text with the name exactly as given.
  EXPECT_EQ(Raised([&] { options_->ApplyOutputOptions(missing); }), "Preset \"no-such-preset\" not found");
}

// ---- Targets -------------------------------------------------------------------------------------

TEST_F(TaskOptionsTest, TargetsSetSizeRateCodecsAndFormat) {
  // Without a pal-, ntsc- or film- prefix the norm is guessed from the state's frame rate, where a
  // rate near 29.97 counts as NTSC, and then from the input rates. In these rows a 25 fps input
  // gives PAL and anything else gives NTSC. The guess is logged at verbose level, while prefixed
  // names log nothing.
  struct Row {
    const char* value;
    AVRational stateRate;
    std::vector<AVRational> inputRates;
    int width, height;
    AVRational rate;
    const char *videoCodec, *audioCodec, *format;
    const char* assumed;  // expected "Assuming ..." line, or nullptr
  } rows[] = {
      {"pal-dvd", {0, 0}, {}, 720, 576, {25, 1}, "mpeg2video", "ac3", "dvd", nullptr},
      {"dvd", {30000, 1001}, {}, 720, 480, {30000, 1001}, "mpeg2video", "ac3", "dvd", "Assuming NTSC for target."},
      {"dvd", {2997, 100}, {}, 720, 480, {30000, 1001}, "mpeg2video", "ac3", "dvd", "Assuming NTSC for target."},
      {"dvd", {30, 1}, {{30, 1}, {25, 1}}, 720, 576, {25, 1}, "mpeg2video", "ac3", "dvd", "Assuming PAL for target."},
      {"dvd", {30, 1}, {{24000, 1001}}, 720, 480, {30000, 1001}, "mpeg2video", "ac3", "dvd",
       "Assuming NTSC for target."},
      {"dvd", {30, 1}, {}, 720, 480, {30000, 1001}, "mpeg2video", "ac3", "dvd", "Assuming NTSC for target."},
      {"ntsc-vcd", {0, 0}, {}, 352, 240, {30000, 1001}, "mpeg1video", "mp2", "vcd", nullptr},
      {"pal-vcd", {0, 0}, {}, 352, 288, {25, 1}, "mpeg1video", "mp2", "vcd", nullptr},
      {"film-svcd", {0, 0}, {}, 480, 480, {24000, 1001}, "mpeg2video", "mp2", "svcd", nullptr},
      {"pal-svcd", {0, 0}, {}, 480, 576, {25, 1}, "mpeg2video", "mp2", "svcd", nullptr},
      {"pal-dv", {0, 0}, {}, 720, 576, {25, 1}, "", "", "dv", nullptr},
      {"ntsc-dv", {0, 0}, {}, 720, 480, {30000, 1001}, "", "", "dv", nullptr},
  };
  for (const auto& row : rows) {
    Fresh();
    // {0, 0} leaves the frame rate unset, so the prefixed rows start with no rate.
    state_.frameRate = row.stateRate;
    host_->rates = row.inputRates;
    Set("target", row.value);
    EXPECT_EQ(state_.frameWidth, row.width) << row.value;
    EXPECT_EQ(state_.frameHeight, row.height) << row.value;
    // av_cmp_q compares rationals by value, and 2997/100 is not equal to 30000/1001, so the target
    // must replace the rate.
    EXPECT_EQ(av_cmp_q(state_.frameRate, row.rate), 0) << row.value;
    EXPECT_EQ(state_.videoCodec.name, row.videoCodec) << row.value;
    EXPECT_EQ(state_.audioCodec.name, row.audioCodec) << row.value;
    EXPECT_EQ(state_.forcedFormat, row.format) << row.value;
    // Logged also requires the host's sender, so the guess has to be logged through the task's
    // component.
    if (row.assumed)
      EXPECT_TRUE(Logged(llVerbose, row.assumed)) << row.value;
    else
      EXPECT_EQ(CountLogged("Assuming PAL for target.") + CountLogged("Assuming NTSC for target."), 0) << row.value;
  }
}

TEST_F(TaskOptionsTest, DvdTargetSettings) {
  // Starting from mono shows that the target raises the channel count to two.
  state_.audioChannels = 1;
  Set("target", "pal-dvd");
  EXPECT_EQ(Video()->bit_rate, 6000000);
  EXPECT_EQ(Video()->rc_max_rate, 9000000);
  EXPECT_EQ(Video()->rc_min_rate, 0);
  EXPECT_EQ(Video()->rc_buffer_size, 1835008);
  EXPECT_EQ(Video()->gop_size, 15);
  EXPECT_EQ(Audio()->bit_rate, 448000);
  EXPECT_EQ(contexts_->Format()->packet_size, 2048u);
  // The mux rate has no field of its own here and is passed as a private option of the format.
  EXPECT_EQ(contexts_->FormatPrivateOptions(),
            (TOptionContexts::TOptionList{{"muxrate", "10080000"}}));
  EXPECT_EQ(state_.audioSampleRate, 48000);
  EXPECT_EQ(state_.audioChannels, 2);
  // No aspect had been set, so the DVD target picks 16:9 and says so at info level.
  EXPECT_NEAR(state_.frameAspectRatio, 16.0 / 9.0, 1e-6);
  EXPECT_TRUE(Logged(llInfo, "Assuming 16:9 for aspect ratio"));
}

TEST_F(TaskOptionsTest, VcdAndSvcdTargetSettings) {
  Set("target", "ntsc-vcd");
  EXPECT_EQ(Video()->bit_rate, 1150000);
  EXPECT_EQ(Video()->rc_min_rate, 1150000);
  EXPECT_EQ(Video()->rc_buffer_size, 327680);
  EXPECT_EQ(Video()->gop_size, 18);
  EXPECT_EQ(Audio()->bit_rate, 224000);
  EXPECT_EQ(contexts_->Format()->packet_size, 2324u);
  // VCD also sets a mux preload on the state, in seconds.
  EXPECT_FLOAT_EQ(state_.muxPreload, 0.44f);
  EXPECT_EQ(state_.audioSampleRate, 44100);
  EXPECT_NEAR(state_.frameAspectRatio, 4.0 / 3.0, 1e-6);
  EXPECT_TRUE(Logged(llInfo, "Assuming 4:3 for aspect ratio"));

  Fresh();
  state_.frameAspectRatio = 2.0f;  // an aspect that is already set stays
  state_.audioChannels = 1;
  Set("target", "pal-svcd");
  EXPECT_EQ(Video()->bit_rate, 2040000);
  EXPECT_EQ(Video()->rc_max_rate, 2516000);
  EXPECT_EQ(state_.audioChannels, 2);
  EXPECT_FLOAT_EQ(state_.frameAspectRatio, 2.0f);
  EXPECT_EQ(CountLogged("Assuming 4:3 for aspect ratio"), 0);
  // The scan-offset flag is the MPEG video encoders' private option today.
  const auto& video = contexts_->PrivateOptions(AVMEDIA_TYPE_VIDEO);
  // Only the presence of the pair is checked, so other private options may come with it.
  EXPECT_NE(std::find(video.begin(), video.end(), std::make_pair(std::string("scan_offset"), std::string("1"))),
            video.end());
}

TEST_F(TaskOptionsTest, DvTargetsPickThePixelFormat) {
  struct Row {
    const char* value;
    AVPixelFormat format;
  } rows[] = {{"pal-dv", AV_PIX_FMT_YUV420P}, {"ntsc-dv", AV_PIX_FMT_YUV411P}, {"film-dv", AV_PIX_FMT_YUV411P},
              {"pal-dv50", AV_PIX_FMT_YUV422P}, {"ntsc-dv50", AV_PIX_FMT_YUV422P}};
  for (const auto& row : rows) {
    Fresh();
    state_.audioChannels = 6;
    Set("target", row.value);
    EXPECT_EQ(state_.framePixelFormat, row.format) << row.value;
    EXPECT_EQ(state_.audioSampleRate, 48000);
    EXPECT_EQ(state_.audioChannels, 2);
  }
}

TEST_F(TaskOptionsTest, TargetErrorsAndQuietGuess) {
  // With no prefix, an unset frame rate and no inputs, there is nothing to guess from, so the
  // target fails with the frame-rate text.
  EXPECT_EQ(Raised([&] { Set("target", "dvd"); }), "frame_rate is invalid.");
  // A valid prefix followed by an unknown kind fails with its own text.
  EXPECT_EQ(Raised([&] { Set("target", "pal-bluray"); }), "Unknown target type");
  Fresh();
  state_.frameRate = {25, 1};
  // verbosity 0 silences the guess, while the 25 fps rate still picks PAL.
  state_.verbosity = 0;
  Set("target", "dvd");
  EXPECT_EQ(state_.frameHeight, 576);
  EXPECT_EQ(CountLogged("Assuming PAL for target."), 0);
}

TEST_F(TaskOptionsTest, OutputRecordTargetWithNormAndDefaultNorm) {
  // Target 1, 2 and 3 pick vcd, svcd and dvd, and 0 sets no target. TargetNorm 1 is PAL and 2 is
  // NTSC, while 0 falls back to TargetNormDefault (1 PAL, 0 NTSC). The out-of-range norm 7 with
  // default 1 also gives PAL.
  struct Row {
    int target, norm, normDefault;
    int width, height;
    const char* format;
  } rows[] = {
      {3, 0, 1, 720, 576, "dvd"}, {3, 0, 0, 720, 480, "dvd"}, {3, 2, 1, 720, 480, "dvd"},
      {1, 1, 0, 352, 288, "vcd"}, {2, 7, 1, 480, 576, "svcd"}, {0, 1, 1, 0, 0, ""},
  };
  for (const auto& row : rows) {
    Fresh();
    state_.frameRate = {30, 1};  // decides nothing
    TOutputOptions out;
    out.Target = row.target;
    out.TargetNorm = row.norm;
    out.TargetNormDefault = row.normDefault;
    options_->ApplyOutputOptions(out);
    EXPECT_EQ(state_.frameWidth, row.width) << row.target << "/" << row.norm << "/" << row.normDefault;
    EXPECT_EQ(state_.frameHeight, row.height) << row.target << "/" << row.norm << "/" << row.normDefault;
    EXPECT_EQ(state_.forcedFormat, row.format);
  }
}

// ---- Single options ------------------------------------------------------------------------------

TEST_F(TaskOptionsTest, IgnoredOptionsOnlyLog) {
  // Each of these names only logs 'Do nothing: option - <name>' at info level; none reaches the
  // generic setter or changes the forced format.
  for (const char* name : {"L", "h", "version", "formats", "codecs", "bsfs", "protocols", "filters", "i", "y",
                           "benchmark"}) {
    Set(name, "x");
    EXPECT_TRUE(Logged(llInfo, std::string("Do nothing: option - ") + name)) << name;
  }
  EXPECT_TRUE(contexts_->RecordedNames().empty());
  EXPECT_EQ(state_.forcedFormat, "");
  // timelimit is also accepted without effect, but it logs a warning instead.
  Set("timelimit", "10");
  EXPECT_TRUE(Logged(llWarning, "Warning: -timelimit not implemented on Windows"));
}

TEST_F(TaskOptionsTest, LogLevelOption) {
  Set("loglevel", "debug");
  EXPECT_EQ(MediaLogger().LogLevel(), llDebug);
  Set("loglevel", "warning");
  EXPECT_EQ(MediaLogger().LogLevel(), llWarning);
  // An unknown level name throws std::invalid_argument.
  EXPECT_THROW(Set("loglevel", "chatty"), std::invalid_argument);
  // Restores the global level here as well as in TearDown.
  MediaLogger().SetLogLevel(llInfo);
}

TEST_F(TaskOptionsTest, ForcedFormatAndPgmyuv) {
  Set("f", "matroska");
  EXPECT_EQ(state_.forcedFormat, "matroska");
  EXPECT_FALSE(state_.pgmyuv);
  // pgmyuv is rewritten to image2, marked with a flag and given a deprecation note; other format
  // names are stored as given.
  Set("f", "pgmyuv");
  EXPECT_EQ(state_.forcedFormat, "image2");
  EXPECT_TRUE(state_.pgmyuv);
  EXPECT_TRUE(Logged(llInfo, "pgmyuv format is deprecated, use image2"));
}

TEST_F(TaskOptionsTest, LowBitRatesWarn) {
  struct Row {
    const char* name;
    const char* value;
    bool warns;
  } rows[] = {{"b", "100", true}, {"b", "200000", false}, {"vb", "500", true}, {"vb", "64000", false},
              {"ab", "64", true}, {"ab", "64000", false}};
  // The rows only bracket the threshold: values in the tens or hundreds warn once, values in the
  // tens of thousands don't.
  for (const auto& row : rows) {
    Fresh();
    Set(row.name, row.value);
    EXPECT_EQ(CountLogged(kTooLow), row.warns ? 1 : 0) << row.name << "=" << row.value;
  }
  Fresh();
  // vb sets only the video bit rate; the audio context keeps its initial 128000.
  Set("vb", "300000");
  EXPECT_EQ(Video()->bit_rate, 300000);
  EXPECT_EQ(Audio()->bit_rate, 128000);
}

TEST_F(TaskOptionsTest, CropOptions) {
  // Each crop shrinks the frame size at once and is accepted only while at least one row or column
  // remains. 239 of 240 leaves height 1, while 240 fails with the range text and changes nothing.
  // Zero and negative values are ignored without a note, and each accepted crop logs the
  // deprecation note once.
  struct Row {
    const char* name;
    const char* value;
    const char* error;  // nullptr: accepted
    int width, height;  // frame size afterwards
    int cropTop, cropBottom, cropLeft, cropRight;
    bool warns;
  } rows[] = {
      {"croptop", "240", "Vertical crop dimensions are outside the range of the original image.\n"
                         "Remember to crop first and scale second.", 320, 240, 0, 0, 0, 0, false},
      {"cropbottom", "300", "Vertical crop dimensions are outside the range of the original image.\n"
                            "Remember to crop first and scale second.", 320, 240, 0, 0, 0, 0, false},
      {"cropleft", "320", "Horizontal crop dimensions are outside the range of the original image.\n"
                          "Remember to crop first and scale second.", 320, 240, 0, 0, 0, 0, false},
      {"cropright", "400", "Horizontal crop dimensions are outside the range of the original image.\n"
                           "Remember to crop first and scale second.", 320, 240, 0, 0, 0, 0, false},
      {"croptop", "10", nullptr, 320, 230, 10, 0, 0, 0, true},
      {"cropbottom", "239", nullptr, 320, 1, 0, 239, 0, 0, true},
      {"cropleft", "16", nullptr, 304, 240, 0, 0, 16, 0, true},
      {"cropright", "8", nullptr, 312, 240, 0, 0, 0, 8, true},
      {"croptop", "0", nullptr, 320, 240, 0, 0, 0, 0, false},
      {"cropright", "-5", nullptr, 320, 240, 0, 0, 0, 0, false},
  };
  for (const auto& row : rows) {
    Fresh();
    state_.frameWidth = 320;
    state_.frameHeight = 240;
    const std::string error = Raised([&] { Set(row.name, row.value); });
    EXPECT_EQ(error, row.error ? row.error : "") << row.name << "=" << row.value;
    EXPECT_EQ(state_.frameWidth, row.width) << row.name << "=" << row.value;
    EXPECT_EQ(state_.frameHeight, row.height) << row.name << "=" << row.value;
    EXPECT_EQ(state_.cropTop, row.cropTop);
    EXPECT_EQ(state_.cropBottom, row.cropBottom);
    EXPECT_EQ(state_.cropLeft, row.cropLeft);
    EXPECT_EQ(state_.cropRight, row.cropRight);
    EXPECT_EQ(CountLogged("CropXXX is deprecated in favor of the crop avfilter"), row.warns ? 1 : 0) << row.name;
  }
  // A non-numeric crop fails in the integer parser with std::invalid_argument.
  EXPECT_THROW(Set("croptop", "ten"), std::invalid_argument);
}

TEST_F(TaskOptionsTest, ValueChecksRaiseTheirTexts) {
  // qscale must be above 0 and at most 255, and pass must be 1 or 2. An aspect needs non-zero
  // parts and a positive value, and every pad option raises the vfilters hint. itsscale indices
  // must be below 20, and rotate accepts only multiples of 90.
  struct Row {
    const char* name;
    const char* value;
    const char* error;  // "" accepted
  } rows[] = {
      {"qscale", "0", "qscale must be > 0.0 and <= 255"},   {"qscale", "-1", "qscale must be > 0.0 and <= 255"},
      {"qscale", "255.5", "qscale must be > 0.0 and <= 255"}, {"qscale", "255", ""},
      {"qscale", "3.5", ""},                                  {"pass", "0", "pass number can be only 1 or 2"},
      {"pass", "3", "pass number can be only 1 or 2"},        {"pass", "1", ""},
      {"pass", "2", ""},                                      {"r", "bogus", "Incorrect frame rate"},
      {"r", "ntsc", ""},                                      {"s", "big", "Incorrect frame size"},
      {"s", "hd720", ""},                                     {"aspect", "4:0", "Incorrect aspect ratio value."},
      {"aspect", "0", "Incorrect aspect ratio value."}, {"aspect", "0:3", "Incorrect aspect ratio value."},
      {"aspect", "16:9", ""},                                 {"pix_fmt", "nosuch", "Unknown pixel format requested: nosuch"},
      {"pix_fmt", "yuv422p", ""},                             {"padtop", "2", "Please use vfilters=pad"},
      {"padbottom", "2", "Please use vfilters=pad"},          {"padleft", "2", "Please use vfilters=pad"},
      {"padright", "2", "Please use vfilters=pad"},           {"padcolor", "000000", "Please use vfilters=pad"},
      {"metadata", "title", "Missing ="},                     {"metadata", "title=x", ""},
      {"itsscale", "25:1.0", "stream index over MAX_STREAMS(20)"}, {"itsscale", "20:1", "stream index over MAX_STREAMS(20)"},
      {"itsscale", "19:1", ""},                                {"t", "soon", "Invalid duration for t: soon"},
      {"ss", "x", "Invalid duration for ss: x"},
      {"timestamp", "someday", "Invalid date for timestamp: someday"},
      {"rotate", "45", "Invalid value for rotate: 45 (a multiple of 90 degrees)"}, {"rotate", "-90", ""},
  };
  // Raised gives "" when nothing is thrown, so rows with an empty error assert that the value is
  // accepted.
  for (const auto& row : rows) {
    Fresh();
    EXPECT_EQ(Raised([&] { Set(row.name, row.value); }), row.error) << row.name << "=" << row.value;
  }
  // The numeric parts are parsed strictly, so these fail with std::invalid_argument from the
  // parsers rather than the option's own text. vol takes only integers, and vframes rejects an
  // empty value.
  const std::string notInteger[][2] = {{"qscale", "x"}, {"pass", "one"}, {"aspect", "a:b"}, {"aspect", "wide"},
                                       {"itsscale", "x:1"}, {"itsscale", "2:y"}, {"ar", "abc"}, {"vol", "1.5"},
                                       {"fs", "1k"}, {"aq", "q"}, {"muxdelay", "soon"}, {"vframes", ""}, {"rotate", "right"}};
  for (const auto& row : notInteger) {
    Fresh();
    EXPECT_THROW(Set(row[0], row[1]), std::invalid_argument) << row[0] << "=" << row[1];
  }
}

TEST_F(TaskOptionsTest, ParsedValuesReachTheState) {
  // Abbreviations are accepted: ntsc for the frame rate and hd720 for the size.
  Set("r", "ntsc");
  EXPECT_EQ(av_cmp_q(state_.frameRate, AVRational{30000, 1001}), 0);
  Set("s", "hd720");
  EXPECT_EQ(state_.frameWidth, 1280);
  EXPECT_EQ(state_.frameHeight, 720);
  // aspect also takes a single decimal number.
  Set("aspect", "1.5");
  EXPECT_FLOAT_EQ(state_.frameAspectRatio, 1.5f);
  Set("pix_fmt", "yuv422p");
  EXPECT_EQ(state_.framePixelFormat, AV_PIX_FMT_YUV422P);
  // -90 is stored as the equivalent 270.
  Set("rotate", "-90");
  EXPECT_EQ(state_.inputTurn, 270);
  Set("mirror", "1");
  EXPECT_TRUE(state_.inputMirror);
  Set("sample_fmt", "s16");
  EXPECT_EQ(state_.audioSampleFormat, AV_SAMPLE_FMT_S16);
  // Unlike pix_fmt, an unknown sample format doesn't throw; it yields AV_SAMPLE_FMT_NONE.
  Set("sample_fmt", "nosuch");
  EXPECT_EQ(state_.audioSampleFormat, AV_SAMPLE_FMT_NONE);
  Set("qscale", "3.5");
  EXPECT_FLOAT_EQ(state_.videoQScale, 3.5f);
  Set("pass", "2");
  EXPECT_EQ(state_.pass, 2);
  // fs takes a 64-bit size beyond the 32-bit range.
  Set("fs", "5000000000");
  EXPECT_EQ(state_.limitFileSize, 5000000000LL);
  // ar 0 and ac -1 leave 44100 and 2 in place, so values that aren't positive are not stored.
  Set("ar", "0");
  Set("ac", "-1");
  EXPECT_EQ(state_.audioSampleRate, 44100);
  EXPECT_EQ(state_.audioChannels, 2);
  Set("ar", "48000");
  Set("ac", "6");
  EXPECT_EQ(state_.audioSampleRate, 48000);
  EXPECT_EQ(state_.audioChannels, 6);
  Set("vframes", "100");
  Set("aframes", "200");
  Set("dframes", "300");
  EXPECT_EQ(state_.maxFrames[AVMEDIA_TYPE_VIDEO], 100);
  EXPECT_EQ(state_.maxFrames[AVMEDIA_TYPE_AUDIO], 200);
  EXPECT_EQ(state_.maxFrames[AVMEDIA_TYPE_DATA], 300);
  // A kind with no limit set stays at INT32_MAX.
  EXPECT_EQ(state_.maxFrames[AVMEDIA_TYPE_SUBTITLE], INT32_MAX);
  Set("muxdelay", "1.5");
  Set("muxpreload", "0.25");
  EXPECT_FLOAT_EQ(state_.muxMaxDelay, 1.5f);
  EXPECT_FLOAT_EQ(state_.muxPreload, 0.25f);
  Set("adrift_threshold", "0.5");
  Set("dts_delta_threshold", "3");
  EXPECT_FLOAT_EQ(state_.audioDriftThreshold, 0.5f);
  EXPECT_FLOAT_EQ(state_.dtsDeltaThreshold, 3.0f);
  Set("copyts", "0");  // the value is not read
  Set("xerror", "0");
  EXPECT_TRUE(state_.copyTs);
  EXPECT_TRUE(state_.exitOnError);
  Set("shortest", "1");
  Set("isync", "1");
  // Unlike copyts and xerror, sameq reads its value, so 0 clears it.
  Set("sameq", "0");
  EXPECT_TRUE(state_.shortest);
  EXPECT_TRUE(state_.inputSync);
  EXPECT_FALSE(state_.sameQuality);
  Set("vsync", "2");
  Set("async", "1");
  Set("vglobal", "1");
  Set("programid", "7");
  Set("copyinkf", "1");
  Set("v", "3");
  Set("top", "1");
  Set("dc", "10");
  Set("me_threshold", "4");
  Set("vdt", "2");
  Set("loop_output", "0");
  Set("vol", "512");
  EXPECT_EQ(state_.videoSyncMethod, 2);
  EXPECT_EQ(state_.audioSyncMethod, 1);
  EXPECT_EQ(state_.videoGlobalHeader, 1);
  EXPECT_EQ(state_.programId, 7);
  EXPECT_EQ(state_.copyInitialNonKeyframes, 1);
  EXPECT_EQ(state_.verbosity, 3);
  EXPECT_EQ(state_.topFieldFirst, 1);
  EXPECT_EQ(state_.intraDcPrecision, 10);
  EXPECT_EQ(state_.meThreshold, 4);
  EXPECT_EQ(state_.videoDiscard, 2);
  EXPECT_EQ(state_.loopOutput, 0);
  EXPECT_EQ(state_.audioVolume, 512);
  // These text options are stored verbatim.
  Set("vc", "5");
  Set("tvstd", "pal");
  Set("rc_override", "0,10,2");
  Set("passlogfile", "stats");
  Set("vlang", "eng");
  Set("alang", "fre");
  Set("slang", "ger");
  EXPECT_EQ(state_.tvChannel, "5");
  EXPECT_EQ(state_.tvStandard, "pal");
  EXPECT_EQ(state_.rcOverride, "0,10,2");
  EXPECT_EQ(state_.passLogFile, "stats");
  EXPECT_EQ(state_.videoLanguage, "eng");
  EXPECT_EQ(state_.audioLanguage, "fre");
  EXPECT_EQ(state_.subtitleLanguage, "ger");
}

TEST_F(TaskOptionsTest, ListValuesLogWithoutChangingFormats) {
  // 'list' prints the known formats at info level and leaves both format fields at -1.
  Set("pix_fmt", "list");
  Set("sample_fmt", "list");
  EXPECT_EQ(state_.framePixelFormat, -1);
  EXPECT_EQ(state_.audioSampleFormat, -1);
  const std::vector<std::string> info = LoggedAt(llInfo);
  EXPECT_NE(std::find(info.begin(), info.end(), "yuv420p"), info.end());
  // More than 50 info lines show that a whole table was printed; sample formats are found as lines
  // starting with 's16 '.
  EXPECT_GT(info.size(), 50u);
  bool s16 = false;
  // rfind(..., 0) == 0 checks for a prefix without scanning the rest of the line.
  for (const std::string& line : info) s16 |= line.rfind("s16 ", 0) == 0;
  EXPECT_TRUE(s16);
}

TEST_F(TaskOptionsTest, TimesAndTimestamps) {
  struct Row {
    const char* name;
    const char* value;
    // A pointer to member, so one loop can check a different state field per row.
    int64_t TOptionState::*field;
    int64_t expected;
  } rows[] = {
      {"t", "10", &TOptionState::recordingTime, 10000000},
      {"t", "00:01:30.5", &TOptionState::recordingTime, 90500000},
      {"ss", "1.25", &TOptionState::startTime, 1250000},
      {"itsoffset", "-2", &TOptionState::inputTsOffset, -2000000},
      {"timestamp", "2010-01-02T03:04:05Z", &TOptionState::recordingTimestamp, 1262401445},
      {"timestamp", "2010-01-02T03:04:05.6Z", &TOptionState::recordingTimestamp, 1262401446},
  };
  // Times end up in microseconds (00:01:30.5 gives 90.5 s, 90500000), while ISO timestamps end up
  // in whole seconds, with .6 rounding up to the next second.
  for (const auto& row : rows) {
    Fresh();
    Set(row.name, row.value);
    EXPECT_EQ(state_.*row.field, row.expected) << row.name << "=" << row.value;
    // Only t reports a total duration to the host; the other rows leave it at -1.
    EXPECT_EQ(host_->totalDuration, std::string(row.name) == "t" ? row.expected : -1) << row.name;
  }
  Fresh();
  Set("timestamp", "now");
  // 'now' is compared with plain UTC seconds, unlike a record timestamp of 0, which adds the local
  // offset.
  EXPECT_NEAR(static_cast<double>(state_.recordingTimestamp), static_cast<double>(::time(nullptr)), 2.0);
}

TEST_F(TaskOptionsTest, InputTimestampScaleGoesToTheNextInput) {
  host_->inputCount = 1;
  // The scale is stored under the next input's index: with one input open it goes to row 1, not
  // row 0.
  Set("itsscale", "3:2.5");
  EXPECT_DOUBLE_EQ(state_.inputTsScale[1][3], 2.5);
  EXPECT_DOUBLE_EQ(state_.inputTsScale[0][3], 0.0);
}

TEST_F(TaskOptionsTest, QuantiserMatrices) {
  std::string full, short63;
  for (int i = 0; i < 64; ++i) {
    if (i) full += ',';
    full += std::to_string(i + 1);
    if (i == 62) short63 = full;
  }
  Set("intra_matrix", full);
  ASSERT_TRUE(state_.intraMatrix.has_value());
  for (int i = 0; i < 64; ++i) EXPECT_EQ((*state_.intraMatrix)[i], i + 1);
  EXPECT_FALSE(state_.interMatrix.has_value());
  // The error names the index of the last value read, so 63 values stop at coefficient 62.
  EXPECT_EQ(Raised([&] { Set("inter_matrix", short63); }), "Syntax error in matrix \"" + short63 + "\" at coeff 62");
  // The failed matrix stays empty, and the intra matrix set before it is untouched.
  EXPECT_FALSE(state_.interMatrix.has_value());
  EXPECT_EQ(Raised([&] { Set("inter_matrix", "8"); }), "Syntax error in matrix \"8\" at coeff 0");
  // Each field counts for the integer at its start.
  const auto matrix = ParseQuantMatrix(" 16x," + full.substr(full.find(',') + 1) + ",99");
  EXPECT_EQ(matrix[0], 16);
  // The 65th field, 99, is ignored, because only 64 values are read.
  EXPECT_EQ(matrix[63], 64);
}

TEST_F(TaskOptionsTest, TagsMustHaveFourCharacters) {
  Set("vtag", "DIVX");
  Set("atag", "mp4a");
  Set("stag", "tx3g");
  EXPECT_EQ(state_.videoTag, MKTAG('D', 'I', 'V', 'X'));
  EXPECT_EQ(state_.videoTag, 0x58564944u);  // little-endian: "D" in the lowest byte
  EXPECT_EQ(state_.audioTag, MKTAG('m', 'p', '4', 'a'));
  EXPECT_EQ(state_.subtitleTag, MKTAG('t', 'x', '3', 'g'));
  // Raised catches std::logic_error here, so the length error belongs to that family; an empty tag
  // also counts as the wrong length.
  EXPECT_EQ(Raised<std::logic_error>([&] { Set("vtag", "DIV"); }), "video tag parameter must be 4 chars");
  EXPECT_EQ(Raised<std::logic_error>([&] { Set("atag", "mp4a1"); }), "audio tag parameter must be 4 chars");
  EXPECT_EQ(Raised<std::logic_error>([&] { Set("stag", ""); }), "subtitle tag parameter must be 4 chars");
}

TEST_F(TaskOptionsTest, StreamIdSyntax) {
  // Index 2 gets the value 301.
  Set("streamid", "2:301");
  EXPECT_EQ(state_.streamIdMap[2], 301);
  // An absent index, value or colon, and even an empty value, gives the syntax text with the value
  // quoted.
  for (const char* bad : {"2", ":5", "2:", ""}) {
    EXPECT_EQ(Raised([&] { Set("streamid", bad); }),
              "Invalid value \"" + std::string(bad) + "\" for option \"streamid\", required syntax is \"index:value\"")
        << bad;
  }
  // Index 20 is at the limit and is rejected with the same text as itsscale.
  EXPECT_EQ(Raised([&] { Set("streamid", "20:1"); }), "stream index over MAX_STREAMS(20)");
  // A non-numeric index fails in the integer parser.
  EXPECT_THROW(Set("streamid", "a:1"), std::invalid_argument);
}

TEST_F(TaskOptionsTest, StreamAndMetadataMaps) {
  // A map with no sync part syncs to itself. ':' or ',' separates a sync part, as in 0.1:1.0 and
  // 2.3,4.5, while 1:2 reads as file 1 stream 2. A bare file number means stream 0, and unreadable
  // text such as x gives zeros without an error.
  struct Row {
    const char* value;
    TStreamMap expected;
  } rows[] = {{"0.1", {0, 1, 0, 1}},       {"1:2", {1, 2, 1, 2}},  {"0.1:1.0", {0, 1, 1, 0}},
              {"2.3,4.5", {2, 3, 4, 5}},   {"3", {3, 0, 3, 0}},    {"x", {0, 0, 0, 0}}};
  // All rows are applied to one state, so the maps pile up in row order.
  for (const auto& row : rows) Set("map", row.value);
  ASSERT_EQ(state_.streamMaps.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TStreamMap& m = state_.streamMaps[i];
    const TStreamMap& e = rows[i].expected;
    EXPECT_EQ(m.file, e.file) << rows[i].value;
    EXPECT_EQ(m.stream, e.stream) << rows[i].value;
    EXPECT_EQ(m.syncFile, e.syncFile) << rows[i].value;
    EXPECT_EQ(m.syncStream, e.syncStream) << rows[i].value;
    // The mapped stream, not the sync stream, gives the option state its facts.
    ASSERT_LT(i, host_->factsTaken.size());
    EXPECT_EQ(host_->factsTaken[i], std::make_pair(e.file, e.stream)) << rows[i].value;
  }
  // Metadata maps read the output file first and then the input file, with ':' or ',' between
  // them.
  Set("map_meta_data", "1:0");
  Set("map_meta_data", "0,2");
  ASSERT_EQ(state_.metadataMaps.size(), 2u);
  EXPECT_EQ(state_.metadataMaps[0].outFile, 1);
  EXPECT_EQ(state_.metadataMaps[0].inFile, 0);
  EXPECT_EQ(state_.metadataMaps[1].outFile, 0);
  EXPECT_EQ(state_.metadataMaps[1].inFile, 2);
}

TEST_F(TaskOptionsTest, MetadataPairsKeepOrderAndSplitAtTheFirstEquals) {
  Set("metadata", "title=My=Movie");
  // An empty value is kept as a pair rather than dropped.
  Set("metadata", "artist=");
  EXPECT_EQ(state_.metadata, (std::vector<std::pair<std::string, std::string>>{{"title", "My=Movie"}, {"artist", ""}}));
}

TEST_F(TaskOptionsTest, CodecNamesCopyAndEmptyValues) {
  Set("vcodec", "mpeg4");
  // An empty codec value is ignored and keeps the previous name.
  Set("vcodec", "");
  EXPECT_EQ(state_.videoCodec.name, "mpeg4");
  // copy clears the name and sets the copy flag.
  Set("vcodec", "copy");
  EXPECT_EQ(state_.videoCodec.name, "");
  EXPECT_TRUE(state_.videoCodec.copy);
  Set("acodec", "copy");
  Set("scodec", "mov_text");
  EXPECT_TRUE(state_.audioCodec.copy);
  EXPECT_EQ(state_.subtitleCodec.name, "mov_text");
  EXPECT_FALSE(state_.subtitleCodec.copy);
  // vf and vfilters write the same field, and an empty value is ignored there too.
  Set("vf", "hflip");
  Set("vfilters", "");
  EXPECT_EQ(state_.videoFilters, "hflip");
  Set("vfilters", "vflip");
  EXPECT_EQ(state_.videoFilters, "vflip");
}

TEST_F(TaskOptionsTest, BitstreamFilters) {
  // Each value is trimmed and cut at the first '=', so only the filter name is kept; values that
  // are empty or have no name before '=' are skipped.
  Set("vbsf", "h264_mp4toannexb");
  Set("absf", " aac_adtstoasc ");
  Set("sbsf", "null");
  Set("vbsf", "noise=amount=1");
  Set("vbsf", "=x");
  Set("absf", "");
  EXPECT_EQ(state_.videoBitstreamFilters, (std::vector<std::string>{"h264_mp4toannexb", "noise"}));
  EXPECT_EQ(state_.audioBitstreamFilters, (std::vector<std::string>{"aac_adtstoasc"}));
  EXPECT_EQ(state_.subtitleBitstreamFilters, (std::vector<std::string>{"null"}));
  // The error quotes the trimmed value with its arguments, and the failed call adds nothing to the
  // list.
  EXPECT_EQ(Raised([&] { Set("vbsf", " nosuch_filter=1 "); }), "Unknown bitstream filter nosuch_filter=1");
  EXPECT_EQ(state_.videoBitstreamFilters.size(), 2u);
}

TEST_F(TaskOptionsTest, FrameHookModules) {
  // A value containing '|' is split only at the bars, so 'a b' stays one argument; otherwise it is
  // split at runs of spaces.
  Set("vhook", "/lib/mod.so|a b|c");
  Set("vhook", "mod.so -x  1");
  ASSERT_EQ(host_->hooks.size(), 2u);
  EXPECT_EQ(host_->hooks[0], (std::vector<std::string>{"/lib/mod.so", "a b", "c"}));
  EXPECT_EQ(host_->hooks[1], (std::vector<std::string>{"mod.so", "-x", "1"}));
  EXPECT_TRUE(state_.useFrameHooks);
  Fresh();
  // A negative host result raises the text with the whole value and leaves the hook flag off.
  host_->hookResult = -2;
  EXPECT_EQ(Raised([&] { Set("vhook", "bad.so 1"); }), "Failed to add video hook function: bad.so 1");
  EXPECT_FALSE(state_.useFrameHooks);
}

TEST_F(TaskOptionsTest, StatisticsFiles) {
  const time_t before = ::time(nullptr);
  // vstats ignores its value and builds <program folder>/vstats_ plus six time digits plus .log.
  // The test checks the length, the prefix and that the two digits at offset 19 match the hour
  // read before the call.
  Set("vstats", "ignored");
  EXPECT_TRUE(state_.doVstats);
  ASSERT_EQ(state_.vstatsFile.size(), std::string("/opt/tarvex/vstats_hhnnss.log").size()) << state_.vstatsFile;
  EXPECT_EQ(state_.vstatsFile.rfind("/opt/tarvex/vstats_", 0), 0u) << state_.vstatsFile;
  struct tm local {};
  ::localtime_r(&before, &local);
  EXPECT_EQ(state_.vstatsFile.substr(19, 2), (local.tm_hour < 10 ? "0" : "") + std::to_string(local.tm_hour));
  Fresh();
  // An explicit file name is stored verbatim and also turns statistics on.
  Set("vstats_file", "/tmp/stats.log");
  EXPECT_EQ(state_.vstatsFile, "/tmp/stats.log");
  EXPECT_TRUE(state_.doVstats);
}

TEST_F(TaskOptionsTest, OtherNamesGoToTheGenericSetter) {
  // Names handled nowhere else go to the contexts. A codec option like g lands on the codec and is
  // recorded by name. An encoder-private one like crf is kept in the private list, and an unknown
  // name passes without an error.
  Set("g", "30");
  EXPECT_EQ(Video()->gop_size, 30);
  EXPECT_NO_THROW(Set("no_such_option", "1"));
  Set("crf", "20");
  EXPECT_EQ(contexts_->PrivateOptions(AVMEDIA_TYPE_VIDEO),
            (TOptionContexts::TOptionList{{"crf", "20"}}));
  EXPECT_EQ(contexts_->RecordedNames(), std::vector<std::string>{"g"});
}

TEST_F(TaskOptionsTest, PresetFiles) {
  const std::string dir = test::TempDir();
  // Blank lines, CRLF endings and spaces around a line are tolerated. A line without '=', or with
  // an empty name or value, is a syntax error, and a name or value the contexts reject gives the
  // parsed-as text; both errors start with the file path.
  struct Row {
    const char* text;
    const char* error;  // with %s for the file name; "" accepted
  } rows[] = {
      {"g=33\r\n\r\n  vcodec=mpeg4  \nbf=2\n", ""},
      {"g=33\nnovalue\nbf=2", "%s: Invalid syntax: \"novalue\""},
      {"=5", "%s: Invalid syntax: \"=5\""},
      {"g=", "%s: Invalid syntax: \"g=\""},
      {"g=33\nbogus_option=1", "%s: Invalid option or argument: \"bogus_option=1\", parsed as \"bogus_option\" = \"1\""},
      {"flags=+nonsense", "%s: Invalid option or argument: \"flags=+nonsense\", parsed as \"flags\" = \"+nonsense\""},
  };
  int n = 0;
  for (const auto& row : rows) {
    Fresh();
    const std::string file = dir + "/preset" + std::to_string(n++) + ".ffpreset";
    // The temporary ofstream is flushed and closed at the end of the statement, before the preset
    // is read.
    std::ofstream(file) << row.text;
    std::string expected = row.error;
    // Puts the generated file path where %s stands in the expected text.
    if (const size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, file);
    EXPECT_EQ(Raised([&] { Set("fpre", file); }), expected) << row.text;
    // Lines before a bad one have already been applied, so rows starting with g=33 keep GOP 33
    // even when they fail, and the others leave the initial 12.
    EXPECT_EQ(Video()->gop_size, std::string(row.text).rfind("g=33", 0) == 0 ? 33 : 12) << row.text;
  }
  Fresh();
  Set("fpre", dir + "/preset0.ffpreset");
  EXPECT_EQ(state_.videoCodec.name, "mpeg4");
  EXPECT_EQ(Video()->max_b_frames, 2);
  // A file named like a built-in row is still read as a file for fpre, and vpre finds files too.
  EXPECT_EQ(Raised([&] { Set("fpre", "libx264-fast"); }), "Preset \"libx264-fast\" not found");
  Fresh();
  Set("vpre", dir + "/preset0.ffpreset");
  EXPECT_EQ(Video()->gop_size, 33);
  // Nothing happens without a name.
  Fresh();
  EXPECT_NO_THROW(options_->ApplyPreset("vpre", ""));
  EXPECT_NO_THROW(options_->ApplyPreset("", "libx264-fast"));
  EXPECT_TRUE(contexts_->RecordedNames().empty());
}

TEST_F(TaskOptionsTest, BuiltInPresetNamesIgnoreCase) {
  // Built-in row names match regardless of case.
  Set("vpre", "LIBX264-Fast");
  EXPECT_EQ(Video()->me_subpel_quality, 6);
  Fresh();
  EXPECT_EQ(Raised([&] { Set("vpre", "fast"); }), "Preset \"fast\" not found");  // no codec chosen
  Fresh();
  Set("vcodec", "libx264");
  // The audio kind looks at the audio codec, then the subtitle codec; never the video codec.
  EXPECT_EQ(Raised([&] { Set("apre", "fast"); }), "Preset \"fast\" not found");
  Set("scodec", "libx264");
  // spre finds the row through the subtitle codec, yet the row's values land in the video codec
  // context.
  Set("spre", "fast");
  EXPECT_EQ(Video()->me_subpel_quality, 6);
  // None of these lookups logged a warning.
  EXPECT_TRUE(LoggedAt(llWarning).empty());
}

}  // namespace

/*
 * Tests TOptionContexts, which takes option names and values, sets them on template codec contexts
 * per media kind, a format context and a scaler object, records the names that succeeded, keeps
 * options no template knows as private lists per kind, and later copies both onto real codec and
 * format contexts. A prefix such as v or a picks the kind and is dropped from what is stored. The
 * fixture hooks the shared MediaLogger to collect log lines and undoes its changes in TearDown.
 * Many tests build their own TOptionContexts per row so rows cannot see each other's settings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bindings.h"
#include "MediaLogger.h"
#include "OptionContexts.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// Text of an option as the library reads it back; "<missing>" when the object has no such option.
std::string OptionText(void* obj, const char* name) {
  // Search flags 0 look only at obj's own options, not at its children; the string av_opt_get
  // allocates is copied and then freed.
  uint8_t* text = nullptr;
  if (lib::avutil.av_opt_get(obj, name, 0, &text) < 0 || !text) return "<missing>";
  std::string value(reinterpret_cast<const char*>(text));
  lib::avutil.av_free(text);
  return value;
}

struct CodecContextDeleter {
  // avcodec_free_context takes the address of the pointer, so the local copy ctx is passed.
  void operator()(AVCodecContext* ctx) const { lib::avcodec.avcodec_free_context(&ctx); }
};
using TCodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

class OptionContextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    MediaLogger().SetTriggerEventInMainThread(false);
    MediaLogger().SetLogLevel(llInfo);
    // Each log line is stored with its level so Logged can look for exact texts; the lock guards
    // log_ because the callback and the checks both use it.
    MediaLogger().OnLog = [this](TMediaComponent*, uint32_t, TLogLevel level, const std::string& msg) {
      std::lock_guard lock(logLock_);
      log_.push_back({level, msg});
    };
    // Created after the hook is set, so lines logged during construction are caught too.
    contexts_ = std::make_unique<TOptionContexts>();
  }
  // contexts_ goes first while OnLog still points here; OnLog is then cleared because the lambda
  // holds this. Level and trigger flag go back to the values the other tests start from.
  void TearDown() override {
    contexts_.reset();
    MediaLogger().OnLog = nullptr;
    MediaLogger().SetTriggerEventInMainThread(true);
    MediaLogger().SetLogLevel(llInfo);
  }

  AVCodecContext* Video() { return contexts_->Codec(AVMEDIA_TYPE_VIDEO); }
  AVCodecContext* Audio() { return contexts_->Codec(AVMEDIA_TYPE_AUDIO); }
  AVCodecContext* Subtitle() { return contexts_->Codec(AVMEDIA_TYPE_SUBTITLE); }

  // Both the level and the whole text must match.
  bool Logged(TLogLevel level, const std::string& line) {
    std::lock_guard lock(logLock_);
    for (const auto& entry : log_)
      if (entry.level == level && entry.msg == line) return true;
    return false;
  }

  struct Entry {
    TLogLevel level;
    std::string msg;
  };
  std::mutex logLock_;
  std::vector<Entry> log_;
  std::unique_ptr<TOptionContexts> contexts_;
};

TEST_F(OptionContextsTest, EveryContextExistsWithItsKindDefaults) {
  for (int kind = 0; kind < TOptionContexts::kKindCount; ++kind) ASSERT_NE(contexts_->Codec(kind), nullptr) << kind;
  ASSERT_NE(contexts_->Format(), nullptr);
  ASSERT_NE(contexts_->Scaler(), nullptr);
  // Video defaults differ from the audio ones that a context without a kind ends up with.
  EXPECT_EQ(Video()->bit_rate, 200000);
  EXPECT_EQ(Video()->gop_size, 12);
  EXPECT_EQ(Audio()->bit_rate, 128000);
  // Nothing has been set yet, so no names are recorded.
  EXPECT_TRUE(contexts_->RecordedNames().empty());
}

// vb reaches the video context alone and is recorded as b, without its prefix.
TEST_F(OptionContextsTest, VideoPrefixSetsTheBitRateOfTheVideoContextOnly) {
  const int64_t audioBefore = Audio()->bit_rate;
  ASSERT_TRUE(contexts_->SetOption("vb", "500000"));
  EXPECT_EQ(Video()->bit_rate, 500000);
  EXPECT_EQ(OptionText(Video(), "b"), "500000");
  EXPECT_EQ(Audio()->bit_rate, audioBefore);
  EXPECT_EQ(contexts_->RecordedNames(), std::vector<std::string>{"b"});
}

TEST_F(OptionContextsTest, CodecOptionsReachEveryKindWhoseMaskTheyCarry) {
  struct Row {
    const char* name;
    const char* value;
    // Expected field value per kind (video, audio, data, subtitle, attachment); -1 = untouched.
    int64_t expected[TOptionContexts::kKindCount];
    // A pointer to member lets each row name the field it checks.
    int64_t AVCodecContext::*field;
  };
  // Unprefixed b reaches every kind but subtitle; ab changes data and attachment as well as audio,
  // but not video or subtitle.
  const Row rows[] = {
      {"b", "300000", {300000, 300000, 300000, -1, 300000}, &AVCodecContext::bit_rate},
      {"ab", "96000", {-1, 96000, 96000, -1, 96000}, &AVCodecContext::bit_rate},
  };
  for (const auto& row : rows) {
    TOptionContexts contexts;
    int64_t before[TOptionContexts::kKindCount];
    for (int k = 0; k < TOptionContexts::kKindCount; ++k) before[k] = contexts.Codec(k)->*row.field;
    ASSERT_TRUE(contexts.SetOption(row.name, row.value)) << row.name;
    for (int k = 0; k < TOptionContexts::kKindCount; ++k) {
      const int64_t want = row.expected[k] == -1 ? before[k] : row.expected[k];
      EXPECT_EQ(contexts.Codec(k)->*row.field, want) << row.name << " kind " << k;
    }
  }
}

// Spaces around the name and the value are trimmed; std::stoi skips the leading space of the value
// when building the expected number.
TEST_F(OptionContextsTest, IntOptionsReachTheirKinds) {
  struct Row {
    const char* name;
    const char* value;
    int AVCodecContext::*field;
    int kind;
    int otherKind;  // a kind the option does not belong to
  } rows[] = {
      {"ar", "22050", &AVCodecContext::sample_rate, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO},
      {"g", "50", &AVCodecContext::gop_size, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
      {"  ar  ", " 44100 ", &AVCodecContext::sample_rate, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE},
  };
  for (const auto& row : rows) {
    TOptionContexts contexts;
    const int otherBefore = contexts.Codec(row.otherKind)->*row.field;
    ASSERT_TRUE(contexts.SetOption(row.name, row.value)) << row.name;
    EXPECT_EQ(contexts.Codec(row.kind)->*row.field, std::stoi(row.value)) << row.name;
    EXPECT_EQ(contexts.Codec(row.otherKind)->*row.field, otherBefore) << row.name;
  }
}

// probesize and fflags go to the format context and sws_flags to the scaler; all three are
// recorded in the order they were set.
TEST_F(OptionContextsTest, ContainerAndScalerOptionsGoToTheirContexts) {
  ASSERT_TRUE(contexts_->SetOption("probesize", "1234567"));
  EXPECT_EQ(contexts_->Format()->probesize, 1234567);
  ASSERT_TRUE(contexts_->SetOption("fflags", "+genpts"));
  EXPECT_TRUE(contexts_->Format()->flags & AVFMT_FLAG_GENPTS);
  // The scaler's flags option is called "sws_flags" on the scaler object; flags read back as hex.
  EXPECT_EQ(OptionText(contexts_->Scaler(), "sws_flags"), "0x00000004");  // SWS_BICUBIC
  ASSERT_TRUE(contexts_->SetOption("sws_flags", "lanczos"));
  EXPECT_EQ(OptionText(contexts_->Scaler(), "sws_flags"), "0x00000200");  // SWS_LANCZOS
  EXPECT_EQ(contexts_->RecordedNames(), (std::vector<std::string>{"probesize", "fflags", "sws_flags"}));
}

// Each row fails for its own reason: an unknown name, an unknown name after a prefix, an empty or
// blank name or value, a prefix with no name, or a value the option refuses, such as a negative
// probesize. Nothing is recorded and the video bit rate keeps its default.
TEST_F(OptionContextsTest, UnknownEmptyOrRefusedOptionsAreFalseAndNotRecorded) {
  struct Row {
    const char* name;
    const char* value;
  } rows[] = {
      {"bogus", "1"}, {"vbogus", "1"}, {"", "1"}, {"   ", "1"}, {"b", ""}, {"b", "  "}, {"v", "1"},
      {"flags", "+nonsense"}, {"ar", "notanumber"}, {"probesize", "-5"}, {"vb", "abc"},
  };
  for (const auto& row : rows) EXPECT_FALSE(contexts_->SetOption(row.name, row.value)) << row.name;
  EXPECT_TRUE(contexts_->RecordedNames().empty());
  EXPECT_EQ(Video()->bit_rate, 200000);
}

// The logged name is the one given, vb rather than b.
TEST_F(OptionContextsTest, RefusedValueIsLoggedAtErrorLevel) {
  EXPECT_FALSE(contexts_->SetOption("flags", "+nonsense"));
  EXPECT_TRUE(Logged(llError, "Invalid value \"+nonsense\" for option \"flags\""));
  EXPECT_FALSE(contexts_->SetOption("vb", "abc"));
  EXPECT_TRUE(Logged(llError, "Invalid value \"abc\" for option \"vb\""));
  // An unknown name is not a refused value.
  EXPECT_FALSE(contexts_->SetOption("bogus", "1"));
  // Held to the end so log_ is read under the same lock the callback takes.
  std::lock_guard lock(logLock_);
  for (const auto& entry : log_) EXPECT_EQ(entry.msg.find("\"bogus\""), std::string::npos) << entry.msg;
}

// Failures leave no gap, prefixes are dropped, and a repeated name is recorded again: vb after b
// gives a second b.
TEST_F(OptionContextsTest, RecordedNamesKeepTheOrderOfSuccessfulCalls) {
  ASSERT_TRUE(contexts_->SetOption("b", "1000"));
  ASSERT_FALSE(contexts_->SetOption("bogus", "1"));
  ASSERT_TRUE(contexts_->SetOption("ar", "8000"));
  ASSERT_TRUE(contexts_->SetOption("probesize", "4096"));
  ASSERT_TRUE(contexts_->SetOption("vb", "2000"));
  ASSERT_TRUE(contexts_->SetOption("g", "25"));
  EXPECT_EQ(contexts_->RecordedNames(), (std::vector<std::string>{"b", "ar", "probesize", "b", "g"}));
}

// The level is reset before each row because the logger is shared; debug and fdebug raise it to
// llDebug, while g leaves it at llInfo.
TEST_F(OptionContextsTest, DebugFlagsSwitchTheLogComponentToDebug) {
  struct Row {
    const char* name;
    const char* value;
    TLogLevel expected;
  } rows[] = {
      {"g", "10", llInfo},
      {"debug", "mb_type", llDebug},
      {"fdebug", "ts", llDebug},
  };
  for (const auto& row : rows) {
    TOptionContexts contexts;
    MediaLogger().SetLogLevel(llInfo);
    ASSERT_TRUE(contexts.SetOption(row.name, row.value)) << row.name;
    EXPECT_EQ(MediaLogger().LogLevel(), row.expected) << row.name;
  }
  MediaLogger().SetLogLevel(llInfo);
}

// Values come from the source context, not from what SetOption got: with audio flags the video
// source gives its own sample_rate, 0, because ar only set the audio context. An option is copied
// only when its flags include every asked one, so subtitle or decoding flags copy none of b, g and
// ar. The audio source gives 128000 because vb only changed video.
TEST_F(OptionContextsTest, ApplyRecordedOptionsCopiesOnlyOptionsWithTheRequiredFlags) {
  ASSERT_TRUE(contexts_->SetOption("vb", "640000"));
  ASSERT_TRUE(contexts_->SetOption("g", "50"));
  ASSERT_TRUE(contexts_->SetOption("ar", "22050"));
  ASSERT_TRUE(contexts_->SetOption("probesize", "4096"));  // not a codec option: skipped

  const AVCodec* mpeg4 = lib::avcodec.avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  ASSERT_NE(mpeg4, nullptr);
  struct Row {
    int sourceKind;
    int flags;
    int64_t bitRate;  // -1: the target keeps its own value
    int gop;
    int sampleRate;
  } rows[] = {
      {AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM, 640000, 50, -1},
      {AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM, 640000, -1, 0},
      {AVMEDIA_TYPE_AUDIO, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM, 128000, -1, 22050},
      {AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_SUBTITLE_PARAM, -1, -1, -1},
      {AVMEDIA_TYPE_VIDEO, AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM, -1, -1, -1},
  };
  for (const auto& row : rows) {
    // A fresh mpeg4 context per row, so earlier rows leave no values behind.
    TCodecContext target(lib::avcodec.avcodec_alloc_context3(mpeg4));
    ASSERT_NE(target, nullptr);
    const int64_t bitRate = target->bit_rate;
    const int gop = target->gop_size;
    const int sampleRate = target->sample_rate;
    contexts_->ApplyRecordedOptions(target.get(), contexts_->Codec(row.sourceKind), row.flags);
    EXPECT_EQ(target->bit_rate, row.bitRate == -1 ? bitRate : row.bitRate) << row.flags;
    EXPECT_EQ(target->gop_size, row.gop == -1 ? gop : row.gop) << row.flags;
    EXPECT_EQ(target->sample_rate, row.sampleRate == -1 ? sampleRate : row.sampleRate) << row.flags;
  }
}

TEST_F(OptionContextsTest, ApplyRecordedOptionsWorksForContainerTargets) {
  ASSERT_TRUE(contexts_->SetOption("probesize", "4096"));
  ASSERT_TRUE(contexts_->SetOption("b", "1000"));
  AVFormatContext* target = lib::avformat.avformat_alloc_context();
  ASSERT_NE(target, nullptr);
  // With a format context as both source and target, the recorded probesize value is carried over.
  contexts_->ApplyRecordedOptions(target, contexts_->Format(), AV_OPT_FLAG_DECODING_PARAM);
  EXPECT_EQ(target->probesize, 4096);
  lib::avformat.avformat_free_context(target);
}

}  // namespace

namespace {

// Names no template knows are kept as name and value with the prefix removed: vpartitions becomes
// partitions in the video list. Unprefixed crf goes to video, reservoir to audio and muxrate to
// the format list. Unknown names and empty values give false and store nothing.
TEST_F(OptionContextsTest, PrivateOptionsAreRecordedForTheKindsWhoseCodecsHaveThem) {
  using TList = TOptionContexts::TOptionList;
  struct Row {
    const char* name;
    const char* value;
    bool result;
    TList video, audio, subtitle, format;
  } rows[] = {
      {"crf", "23", true, {{"crf", "23"}}, {}, {}, {}},
      {"x264-params", "ratetol=1", true, {{"x264-params", "ratetol=1"}}, {}, {}, {}},
      {"reservoir", "0", true, {}, {{"reservoir", "0"}}, {}, {}},
      {"vpartitions", "none", true, {{"partitions", "none"}}, {}, {}, {}},
      {"areservoir", "1", true, {}, {{"reservoir", "1"}}, {}, {}},
      {"muxrate", "10080000", true, {}, {}, {}, {{"muxrate", "10080000"}}},
      {"bogus", "1", false, {}, {}, {}, {}},
      {"vbogus", "1", false, {}, {}, {}, {}},
      {"crf", "", false, {}, {}, {}, {}},
  };
  for (const auto& row : rows) {
    TOptionContexts contexts;
    EXPECT_EQ(contexts.SetOption(row.name, row.value), row.result) << row.name;
    EXPECT_EQ(contexts.PrivateOptions(AVMEDIA_TYPE_VIDEO), row.video) << row.name;
    EXPECT_EQ(contexts.PrivateOptions(AVMEDIA_TYPE_AUDIO), row.audio) << row.name;
    EXPECT_EQ(contexts.PrivateOptions(AVMEDIA_TYPE_SUBTITLE), row.subtitle) << row.name;
    EXPECT_EQ(contexts.FormatPrivateOptions(), row.format) << row.name;
    // Private options are not generic ones: nothing to read back from the template contexts.
    EXPECT_TRUE(contexts.RecordedNames().empty()) << row.name;
  }
}

// Generic options, prefixed or not, leave every private list empty.
TEST_F(OptionContextsTest, GenericNamesNeverBecomePrivate) {
  ASSERT_TRUE(contexts_->SetOption("vb", "500000"));
  ASSERT_TRUE(contexts_->SetOption("g", "10"));
  for (int kind = 0; kind < TOptionContexts::kKindCount; ++kind)
    EXPECT_TRUE(contexts_->PrivateOptions(kind).empty()) << kind;
}

// vcoder is stored as coder for video. Without libx264 only the mpeg4 part runs; crf reads back in
// the library's number format, so it is compared as a double.
TEST_F(OptionContextsTest, PrivateOptionsReachOnlyCodecsThatHaveThem) {
  ASSERT_TRUE(contexts_->SetOption("crf", "18"));
  ASSERT_TRUE(contexts_->SetOption("preset", "veryfast"));
  ASSERT_TRUE(contexts_->SetOption("vcoder", "0"));

  const AVCodec* x264 = lib::avcodec.avcodec_find_encoder_by_name("libx264");
  if (x264) {
    TCodecContext enc(lib::avcodec.avcodec_alloc_context3(x264));
    EXPECT_EQ(contexts_->ApplyPrivateOptions(enc.get(), AVMEDIA_TYPE_VIDEO), 0);
    uint8_t* text = nullptr;
    ASSERT_GE(lib::avutil.av_opt_get(enc.get(), "crf", AV_OPT_SEARCH_CHILDREN, &text), 0);
    EXPECT_EQ(std::stod(reinterpret_cast<const char*>(text)), 18.0);
    lib::avutil.av_free(text);
    ASSERT_GE(lib::avutil.av_opt_get(enc.get(), "preset", AV_OPT_SEARCH_CHILDREN, &text), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "veryfast");
    lib::avutil.av_free(text);
    ASSERT_GE(lib::avutil.av_opt_get(enc.get(), "coder", AV_OPT_SEARCH_CHILDREN, &text), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "0");
    lib::avutil.av_free(text);
  }
  // Options of another codec are skipped without an error.
  TCodecContext mpeg4(lib::avcodec.avcodec_alloc_context3(lib::avcodec.avcodec_find_encoder(AV_CODEC_ID_MPEG4)));
  EXPECT_EQ(contexts_->ApplyPrivateOptions(mpeg4.get(), AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_EQ(contexts_->ApplyPrivateOptions(mpeg4.get(), AVMEDIA_TYPE_AUDIO), 0);
}

// SetOption cannot check a private value without a real codec, so abc is refused only by
// ApplyPrivateOptions, which logs it and returns a negative value.
TEST_F(OptionContextsTest, RefusedPrivateValueIsReportedWhenApplied) {
  const AVCodec* x264 = lib::avcodec.avcodec_find_encoder_by_name("libx264");
  if (!x264) GTEST_SKIP() << "no libx264 encoder";
  ASSERT_TRUE(contexts_->SetOption("crf", "abc"));  // unchecked until a real codec exists
  ASSERT_TRUE(contexts_->SetOption("preset", "fast"));
  TCodecContext enc(lib::avcodec.avcodec_alloc_context3(x264));
  EXPECT_LT(contexts_->ApplyPrivateOptions(enc.get(), AVMEDIA_TYPE_VIDEO), 0);
  EXPECT_TRUE(Logged(llError, "Invalid value \"abc\" for option \"crf\""));
  // The options after the refused one are still set.
  uint8_t* text = nullptr;
  ASSERT_GE(lib::avutil.av_opt_get(enc.get(), "preset", AV_OPT_SEARCH_CHILDREN, &text), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(text), "fast");
  lib::avutil.av_free(text);
}

// The muxer's private options sit in a child object of oc, so muxrate is read back with
// AV_OPT_SEARCH_CHILDREN.
TEST_F(OptionContextsTest, PrivateContainerOptionsReachTheMuxer) {
  ASSERT_TRUE(contexts_->SetOption("muxrate", "10080000"));
  AVFormatContext* oc = nullptr;
  ASSERT_GE(lib::avformat.avformat_alloc_output_context2(&oc, nullptr, "dvd", nullptr), 0);
  EXPECT_EQ(contexts_->ApplyFormatPrivateOptions(oc), 0);
  uint8_t* text = nullptr;
  ASSERT_GE(lib::avutil.av_opt_get(oc, "muxrate", AV_OPT_SEARCH_CHILDREN, &text), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(text), "10080000");
  lib::avutil.av_free(text);
  lib::avformat.avformat_free_context(oc);
}

}  // namespace

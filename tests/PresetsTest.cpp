/*
 * Checks the table of built-in libx264 presets, the translation of their legacy option lines into
 * options today's libx264 encoder takes, and the path from ApplyPreset through TOptionContexts
 * into an opened libx264 encoder. The table and translation tests call the functions directly.
 * TranslateLegacyX264 carries a TLegacyX264State, so a later call builds on the flags2 and
 * partitions bits that an earlier call left. The fixture routes MediaLogger warnings and errors
 * into a list on the logging thread, so each step can assert that nothing was complained about.
 * Encoder tests skip when the loaded libraries have no libx264 encoder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Bindings.h"
#include "MediaLogger.h"
#include "OptionContexts.h"
#include "OptionState.h"
#include "Presets.h"
#include "TaskOptions.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// An option host with no input files, frame rates, streams or hooks, so option handling runs with
// nothing else recorded; log lines name its own sender, which lives as long as the host.
class QuietHost : public TOptionHost {
 public:
  std::vector<AVRational> InputVideoFrameRates() const override { return {}; }
  int InputFileCount() const override { return 0; }
  void NewStream(AVMediaType) override {}
  int AddFrameHook(const std::vector<std::string>&) override { return 0; }
  void SetTotalDuration(int64_t) override {}
  void TakeStreamFacts(int, int) override {}
  TMediaComponent* LogSender() override { return &sender; }
  std::string ProgramFolder() const override { return "/tmp"; }
  TMediaComponent sender;
};

using TLines = std::vector<std::pair<std::string, std::string>>;

// Reduces translated lines to name and value pairs so they compare with EXPECT_EQ.
TLines Pairs(const std::vector<TOptionLine>& lines) {
  TLines pairs;
  for (const auto& line : lines) pairs.emplace_back(line.name, line.value);
  return pairs;
}

std::vector<TOptionLine> Lines(const TLines& pairs) {
  std::vector<TOptionLine> lines;
  for (const auto& [name, value] : pairs) lines.push_back({name, value});
  return lines;
}

// The ten private options that replaced the flags2 bits, for a set of bits.
TLines Flags2(const std::set<std::string>& on) {
  // Each pair is the old flags2 bit and the private option it becomes. Every bit yields a line,
  // set or not, in this order; b-pyramid takes normal or none and the rest take 1 or 0. For
  // example, Flags2({"aud"}) gives b-pyramid=none, then 0 for each option up to aud=1, then ssim=0
  // and intra-refresh=0.
  const char* bits[][2] = {{"bpyramid", "b-pyramid"}, {"wpred", "weightb"},    {"mixed_refs", "mixed-refs"},
                           {"dct8x8", "8x8dct"},      {"fastpskip", "fast-pskip"}, {"mbtree", "mbtree"},
                           {"psy", "psy"},            {"aud", "aud"},            {"ssim", "ssim"},
                           {"intra_refresh", "intra-refresh"}};
  TLines lines;
  for (const auto& bit : bits) {
    const bool set = on.count(bit[0]) != 0;
    lines.emplace_back(bit[1], std::string(bit[0]) == "bpyramid" ? (set ? "normal" : "none") : (set ? "1" : "0"));
  }
  return lines;
}

// The first list is taken by value, so appending leaves the caller's list untouched.
TLines Concat(TLines a, const TLines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- The table ------------------------------------------------------------------------------------

TEST(PresetTableTest, FortyRowsOfKeyValueLines) {
  const auto& presets = BuiltInPresets();
  // Every row must have a unique name, count as a legacy x264 preset, end without a newline and
  // hold only name=value lines with both parts filled and no spaces.
  ASSERT_EQ(presets.size(), 40u);
  EXPECT_STREQ(presets.front().name, "libx264-baseline");
  EXPECT_STREQ(presets.back().name, "libx264-mp4");
  std::set<std::string> names;
  for (const auto& preset : presets) {
    EXPECT_TRUE(names.insert(preset.name).second) << preset.name;
    EXPECT_TRUE(IsLegacyX264Preset(preset.name)) << preset.name;
    const std::string text = preset.text;
    EXPECT_NE(text.back(), '\n') << preset.name;
    for (const std::string& line : SplitOptionLines(text, false)) {
      const TOptionLine parts = SplitOptionLine(line);
      EXPECT_FALSE(parts.name.empty()) << preset.name << ": " << line;
      EXPECT_FALSE(parts.value.empty()) << preset.name << ": " << line;
      EXPECT_EQ(line.find(' '), std::string::npos) << preset.name << ": " << line;
    }
  }
  // The placebo rows share one text, lookup ignores case, and a bare name without the libx264-
  // prefix finds nothing.
  EXPECT_STREQ(FindBuiltInPreset("libx264-placebo")->text, FindBuiltInPreset("libx264-placebo_firstpass")->text);
  EXPECT_EQ(FindBuiltInPreset("LibX264-Medium"), FindBuiltInPreset("libx264-medium"));
  EXPECT_EQ(FindBuiltInPreset("medium"), nullptr);
  EXPECT_FALSE(IsLegacyX264Preset("libxvid-fast"));
}

TEST(PresetTableTest, RowsExpandTheSharedBlock) {
  struct Row {
    const char* name;
    const char* text;
  } rows[] = {
      {"libx264-baseline", "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0"},
      {"libx264-main", "flags2=-dct8x8"},
      {"libx264-ultrafast",
       "coder=0\nflags=-loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=0\n"
       "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=0\ni_qfactor=0.71\nb_strategy=0\nqcomp=0.6\nqmin=10\n"
       "qmax=51\nqdiff=4\nbf=0\nrefs=1\ndirectpred=1\ntrellis=0\n"
       "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
      {"libx264-hq",
       "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=umh\nsubq=8\n"
       "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\nqcomp=0.6\nqmin=10\n"
       "qmax=51\nqdiff=4\nbf=3\nrefs=4\ndirectpred=3\ntrellis=1\nflags2=+wpred+mixed_refs+dct8x8+fastpskip\nwpredp=2"},
      {"libx264-psp",
       "coder=1\nflags=+loop\nlevel=30\ncmp=+chroma\npartitions=+parti4x4+parti8x8+partp8x8+partb8x8\n"
       "me_method=umh\nsubq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
       "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=2\nb=1250000\nmaxrate=1500000\n"
       "bufsize=4000000\nbt=256000\nsc_threshold=40"},
  };
  // The expected texts are complete, so each row must come out with its shared lines already in
  // place; the psp row keeps its repeated sc_threshold line.
  for (const auto& row : rows) {
    const TOptionsPreset* preset = FindBuiltInPreset(row.name);
    ASSERT_NE(preset, nullptr) << row.name;
    EXPECT_STREQ(preset->text, row.text) << row.name;
  }
}

// ---- Translation ----------------------------------------------------------------------------------

TEST(LegacyX264Test, LinesTranslateToTodaysOptions) {
  // The bits that stay on when a flags2 value only adds or removes others: "+bpyramid-mbtree"
  // gives bpyramid, fastpskip and psy, while a value with no sign, such as "aud", replaces the
  // whole set.
  const std::set<std::string> oldDefault = {"fastpskip", "psy", "mbtree"};
  struct Row {
    TLines in;
    TLines out;
    size_t warnings;
  } rows[] = {
      {{{"flags2", "+bpyramid-mbtree"}}, Flags2({"bpyramid", "fastpskip", "psy"}), 0},
      {{{"flags2", "+reservoir+wpred"}}, Flags2({"wpred", "fastpskip", "psy", "mbtree"}), 0},
      {{{"flags2", "+bogus+fast"}}, Concat(Flags2(oldDefault), {{"flags2", "+fast"}}), 1},
      {{{"flags2", "aud"}}, Flags2({"aud"}), 0},
      {{{"partitions", "-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8"}}, {{"partitions", "i4x4,p8x8"}}, 0},
      {{{"partitions", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8"}}, {{"partitions", "i4x4,i8x8,p4x4,p8x8,b8x8"}}, 0},
      {{{"partitions", "-parti8x8-parti4x4-partp8x8-partb8x8"}}, {{"partitions", "none"}}, 0},
      {{{"partitions", "+partx+parti8x8"}}, {{"partitions", "i8x8"}}, 1},
      {{{"me_method", "epzs"}}, {{"me_method", "dia"}}, 0},
      {{{"me_method", "full"}}, {{"me_method", "esa"}}, 0},
      {{{"me_method", "zero"}}, {{"me_method", "hex"}}, 0},
      {{{"me_method", "tesa"}}, {{"me_method", "tesa"}}, 0},
      {{{"directpred", "3"}, {"wpredp", "2"}, {"cqp", "0"}}, {{"direct-pred", "3"}, {"weightp", "2"}, {"qp", "0"}}, 0},
      {{{"nr", "100"}, {"bframebias", "10"}, {"complexityblur", "20"}},
       {{"noise_reduction", "100"}, {"b-bias", "10"}, {"cplxblur", "20"}}, 0},
      {{{"aq_mode", "2"}, {"aq_strength", "0.8"}, {"rc_lookahead", "20"}},
       {{"aq-mode", "2"}, {"aq-strength", "0.8"}, {"rc-lookahead", "20"}}, 0},
      {{{"psy_rd", "0.5"}, {"psy_trellis", "0.2"}}, {{"psy-rd", "0.5:0"}, {"psy-rd", "0.5:0.2"}}, 0},
      {{{"deblockalpha", "1"}, {"deblockbeta", "-1"}}, {{"deblock", "1:0"}, {"deblock", "1:-1"}}, 0},
      {{{"i_qfactor", "-0.8"}, {"i_qfactor", "0.71"}}, {{"i_qfactor", "0.8"}, {"i_qfactor", "0.71"}}, 0},
      {{{"flags", "-loop"}}, {{"x264-params", "no-deblock=1"}}, 0},
      {{{"flags", "+loop+psnr"}}, {{"flags", "+psnr"}}, 0},
      {{{"b", "1250000"}, {"bt", "256000"}}, {{"b", "1250000"}, {"x264-params", "ratetol=0.2048"}}, 0},
      {{{"bt", "256000"}}, {{"x264-params", "ratetol=1.28"}}, 0},  // the bit rate already set: 200000
      {{{"flags", "-loop"}, {"b", "1000000"}, {"bt", "4000000"}}, {{"b", "1000000"}, {"x264-params", "no-deblock=1:ratetol=4"}}, 0},
      {{{"crf", "20"}, {"g", "250"}, {"coder", "1"}, {"level", "30"}},
       {{"crf", "20"}, {"g", "250"}, {"coder", "1"}, {"level", "30"}}, 0},
  };
  // A fresh state for each row keeps one row's bits out of the next. 200000 is the bit rate
  // already set: bt=256000 alone gives ratetol=256000/200000=1.28, and after b=1250000 it gives
  // 256000/1250000=0.2048.
  for (const auto& row : rows) {
    TLegacyX264State state;
    const TX264Translation t = TranslateLegacyX264(Lines(row.in), state, 200000);
    EXPECT_EQ(Pairs(t.lines), row.out) << row.in.front().first << "=" << row.in.front().second;
    EXPECT_EQ(t.warnings.size(), row.warnings) << row.in.front().first << "=" << row.in.front().second;
  }
  TLegacyX264State state;
  // With no bit rate anywhere, bt cannot become a tolerance, so it yields no line and one warning.
  const TX264Translation noRate = TranslateLegacyX264(Lines({{"bt", "256000"}}), state, 0);
  EXPECT_TRUE(noRate.lines.empty());
  EXPECT_EQ(noRate.warnings.size(), 1u);
}

// One state across two calls: the second removes only dct8x8 and partp8x8, so bpyramid, wpred, the
// default bits and i4x4 from the first call survive.
TEST(LegacyX264Test, StackedPresetsChangeOnlyWhatTheyName) {
  TLegacyX264State state;
  TranslateLegacyX264(Lines({{"flags2", "+bpyramid+wpred+dct8x8"}, {"partitions", "+parti4x4+partp8x8"}}), state, 0);
  const TX264Translation second =
      TranslateLegacyX264(Lines({{"flags2", "-dct8x8"}, {"partitions", "-partp8x8"}}), state, 0);
  EXPECT_EQ(Pairs(second.lines),
            Concat(Flags2({"bpyramid", "wpred", "fastpskip", "psy", "mbtree"}), {{"partitions", "i4x4"}}));
}

// ---- Applying the rows ----------------------------------------------------------------------------

class PresetsTest : public ::testing::Test {
 protected:
  // Events fire on the logging thread rather than waiting for the main thread, so the handler
  // records immediately. Only levels at or below llWarning are kept, which are warnings and errors
  // by the comparison the code uses; TearDown restores main-thread delivery.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    MediaLogger().SetTriggerEventInMainThread(false);
    MediaLogger().SetLogLevel(llInfo);
    MediaLogger().OnLog = [this](TMediaComponent*, uint32_t, TLogLevel level, const std::string& msg) {
      std::lock_guard lock(logLock_);
      if (level <= llWarning) problems_.push_back({level, msg});
    };
  }
  void TearDown() override {
    MediaLogger().OnLog = nullptr;
    MediaLogger().SetTriggerEventInMainThread(true);
  }

  // Messages at maxLevel or more severe since the last call.
  std::vector<std::string> TakeProblems(TLogLevel maxLevel = llWarning) {
    // All stored messages are cleared, including those filtered out by maxLevel, so the next call
    // sees only newer ones.
    std::lock_guard lock(logLock_);
    std::vector<std::string> taken;
    for (const auto& [level, msg] : problems_)
      if (level <= maxLevel) taken.push_back(msg);
    problems_.clear();
    return taken;
  }

  std::mutex logLock_;
  std::vector<std::pair<TLogLevel, std::string>> problems_;
};

// avcodec_free_context takes the pointer's address, so the deleter passes its own copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const { lib::avcodec.avcodec_free_context(&ctx); }
};
using TCodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// AV_OPT_SEARCH_CHILDREN lets the read reach libx264's private options as well as the context's
// own. A failed or empty read gives "<missing>", which never matches an expected value, and the
// buffer av_opt_get allocated is freed after copying.
std::string PrivateText(AVCodecContext* ctx, const char* name) {
  uint8_t* text = nullptr;
  if (lib::avutil.av_opt_get(ctx, name, AV_OPT_SEARCH_CHILDREN, &text) < 0 || !text) return "<missing>";
  std::string value(reinterpret_cast<const char*>(text));
  lib::avutil.av_free(text);
  return value;
}

// A libx264 encoder context given a task's options the way the engine gives them.
TCodecContext X264Encoder(const TOptionContexts& contexts) {
  // Null when libx264 is absent. The recorded codec options are applied through the encoding and
  // video flags, then the private ones, which must report 0. Size, pixel format and rates come
  // last, so these values win over any the options set, and avcodec_open2 has what it needs.
  const AVCodec* codec = lib::avcodec.avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  TCodecContext enc(lib::avcodec.avcodec_alloc_context3(codec));
  contexts.ApplyRecordedOptions(enc.get(), contexts.Codec(AVMEDIA_TYPE_VIDEO),
                                AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  EXPECT_EQ(contexts.ApplyPrivateOptions(enc.get(), AVMEDIA_TYPE_VIDEO), 0);
  enc->width = 320;
  enc->height = 240;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, 25};
  enc->framerate = {25, 1};
  return enc;
}

TEST_F(PresetsTest, EveryBuiltInRowOpensTheLibx264Encoder) {
  if (!lib::avcodec.avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 encoder";
  // A new state, set of contexts and host for each row, so rows never stack. Only libx264-main may
  // leave no private video options, and the audio codec must keep its 128000 bit rate.
  for (const TOptionsPreset& preset : BuiltInPresets()) {
    TOptionState state;
    TOptionContexts contexts;
    QuietHost host;
    TTaskOptions options(state, contexts, host);
    state.videoCodec.name = "libx264";
    ASSERT_NO_THROW(options.ApplyPreset("vpre", preset.name)) << preset.name;
    EXPECT_EQ(TakeProblems(), std::vector<std::string>{}) << preset.name;
    EXPECT_FALSE(contexts.PrivateOptions(AVMEDIA_TYPE_VIDEO).empty() && std::string(preset.name) != "libx264-main")
        << preset.name;
    // A video preset leaves the audio side alone.
    EXPECT_TRUE(contexts.PrivateOptions(AVMEDIA_TYPE_AUDIO).empty()) << preset.name;
    EXPECT_EQ(contexts.Codec(AVMEDIA_TYPE_AUDIO)->bit_rate, 128000) << preset.name;

    // Warnings from opening are allowed, but errors are not.
    TCodecContext enc = X264Encoder(contexts);
    ASSERT_NE(enc, nullptr);
    const int ret = lib::avcodec.avcodec_open2(enc.get(), enc->codec, nullptr);
    EXPECT_GE(ret, 0) << preset.name;
    // The encoder may warn about a row's own values (ipod320's buffer exceeds its level).
    EXPECT_EQ(TakeProblems(llError), std::vector<std::string>{}) << preset.name;

    // The numbers the row names reach the encoder.
    AVCodecContext* e = enc.get();
    // Maps a row's option name to a read-back of the encoder's value as text. Only lines named
    // here are checked, so a row's value must be written exactly as the encoder reports it.
    const std::map<std::string, std::function<std::string()>> readBack = {
        {"subq", [e] { return std::to_string(e->me_subpel_quality); }},
        {"refs", [e] { return std::to_string(e->refs); }},
        {"bf", [e] { return std::to_string(e->max_b_frames); }},
        {"b", [e] { return std::to_string(e->bit_rate); }},
        {"directpred", [e] { return PrivateText(e, "direct-pred"); }},
        {"wpredp", [e] { return PrivateText(e, "weightp"); }},
        {"cqp", [e] { return PrivateText(e, "qp"); }},
        {"sc_threshold", [e] { return PrivateText(e, "sc_threshold"); }},
        {"b_strategy", [e] { return PrivateText(e, "b_strategy"); }},
    };
    for (const std::string& line : SplitOptionLines(preset.text, false)) {
      const TOptionLine l = SplitOptionLine(line);
      if (const auto it = readBack.find(l.name); it != readBack.end()) {
        EXPECT_EQ(it->second(), l.value) << preset.name << ": " << l.name;
      }
    }
  }
}

TEST_F(PresetsTest, PspRowReachesTheEncoderTranslated) {
  if (!lib::avcodec.avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "no libx264 encoder";
  TOptionState state;
  TOptionContexts contexts;
  QuietHost host;
  TTaskOptions options(state, contexts, host);
  // No codec name is set here; the psp row still translates, and me_method=umh reads back from the
  // encoder as 2.
  options.ApplyPreset("vpre", "libx264-psp");
  TCodecContext enc = X264Encoder(contexts);
  ASSERT_NE(enc, nullptr);
  ASSERT_GE(lib::avcodec.avcodec_open2(enc.get(), enc->codec, nullptr), 0);
  const std::map<std::string, std::string> expected = {
      {"coder", "1"},        {"me_method", "2"}, {"partitions", "i4x4,i8x8,p8x8,b8x8"}, {"sc_threshold", "40"},
      {"b_strategy", "1"},   {"direct-pred", "1"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(PrivateText(enc.get(), name.c_str()), value) << name;
  EXPECT_EQ(enc->level, 30);
  EXPECT_EQ(enc->bit_rate, 1250000);
  EXPECT_EQ(enc->rc_max_rate, 1500000);
  EXPECT_EQ(enc->rc_buffer_size, 4000000);
  EXPECT_EQ(enc->gop_size, 250);
  EXPECT_EQ(enc->keyint_min, 25);
  EXPECT_EQ(enc->qmin, 10);
  EXPECT_EQ(enc->qmax, 51);
  EXPECT_EQ(enc->max_qdiff, 4);
  EXPECT_FLOAT_EQ(enc->i_quant_factor, 0.71f);
  EXPECT_EQ(enc->trellis, 2);
  // b=1250000 and bt=256000 in the row become the private x264-params line ratetol=0.2048.
  const auto& priv = contexts.PrivateOptions(AVMEDIA_TYPE_VIDEO);
  EXPECT_NE(std::find(priv.begin(), priv.end(), std::make_pair(std::string("x264-params"), std::string("ratetol=0.2048"))),
            priv.end());
}

TEST_F(PresetsTest, UntranslatedFlagsWouldHaveFailed) {
  // The reason for translating: the former flags2 bits are not values today's encoder takes.
  TOptionContexts contexts;
  // A fresh context refuses the old names, which is what the translation avoids; TakeProblems then
  // drops anything these calls logged.
  EXPECT_FALSE(contexts.SetOption("flags2", "+bpyramid+mixed_refs"));
  EXPECT_FALSE(contexts.SetOption("directpred", "1"));
  TakeProblems();
}

}  // namespace

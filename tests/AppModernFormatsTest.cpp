// The "Modern formats" group (HEVC, AV1, VP9, H.264 in Matroska, FLAC, Opus): the catalogue and
// user sections, quality levels in place of bit rates (rules, job options, the settings dialog),
// an existing settings file gaining the group, tarvex-batch listing it, and every format
// converting a small clip with metadata, a text subtitle and two chapters, checked with ffprobe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "Converter.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobOptions.h"
#include "JobRecord.h"
#include "OutputSettingsRules.h"
#include "QtTestSupport.h"
#include "QualityLevel.h"
#include "SettingsDialog.h"
#include "TestSupport.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

using test::RunCommand;
using test::TempDir;

// Index of the group in FormatGroups(). The catalogue test requires FormatGroupCount() to be
// kModernGroup + 1, so this group is the last one.
constexpr int kModernGroup = 8;
// The single format_name ffprobe reports for both Matroska and WebM output. The conversion test
// compares it as a string and then reads the file's head to tell the two apart.
constexpr const char* kMatroska = "matroska,webm";

// What each format promises, as ffprobe names it.
struct TModernFormat {
  // Output format code. It is passed to SetFormatCode and FormatSection, and it names each
  // parametrised case, as in "Format802".
  int Code;
  const char* Container;  // format_name
  const char* Video;      // codec_name; "" for an audio format
  const char* VideoTag;   // codec_tag_string the video stream must carry; "" = any
  const char* Encoder;    // the video encoder the job runs
  // The crf value the built job must carry as the line "crf=<Level>", and the value of the
  // catalogue's default row. It is 0 for the audio formats, whose empty Encoder switches both
  // checks off.
  int Level;              // the default quality level
  const char* Audio;
  // The expected output rate. The conversion test turns 0 into 44100, the rate of the tone in
  // Source(), so FLAC must keep the source's rate.
  int SampleRate;  // 0: the source's
  // An empty string means the output must hold no subtitle stream at all.
  const char* Subtitle;  // the container's text subtitle codec; "" = no subtitles
  // True expects exactly the fixture's two chapters; false expects none.
  bool Chapters;
};

// Order matters. GroupEightHoldsTheEightFormats compares these codes with the catalogue's order,
// and BatchToolListsTheGroup requires the listing lines to follow the same order. The rows 806 and
// 807 have no Video or Encoder, which skips every video and quality-level check.
const std::vector<TModernFormat> kFormats = {
    {800, "mov,mp4,m4a,3gp,3g2,mj2", "hevc", "hvc1", "libx265", 28, "aac", 48000, "mov_text", true},
    {801, kMatroska, "hevc", "", "libx265", 28, "aac", 48000, "ass", true},
    {802, kMatroska, "av1", "", "libsvtav1", 35, "opus", 48000, "ass", true},
    {803, kMatroska, "av1", "", "libsvtav1", 35, "opus", 48000, "webvtt", true},
    {804, kMatroska, "vp9", "", "libvpx-vp9", 33, "opus", 48000, "webvtt", true},
    {805, kMatroska, "h264", "", "libx264", 23, "aac", 48000, "ass", true},
    {806, "flac", "", "", "", 0, "flac", 0, "", false},
    {807, "ogg", "", "", "", 0, "opus", 48000, "", true},
};

// The shared fixture: 2 s of 320x240 picture and a 44100 Hz tone in Matroska, with title,
// artist and date, an SRT subtitle and two chapters of one second each.
std::string g_source;

// Builds the clip lazily and caches its path in g_source. If ffmpeg fails, g_source stays empty,
// so each later call tries again, and callers ASSERT on a non-empty result.
const std::string& Source() {
  if (!g_source.empty()) return g_source;
  const std::string dir = TempDir();
  // All three files go into a fresh TempDir(): the metadata text, the subtitles and the clip.
  const std::string meta = dir + "/meta.txt", subs = dir + "/subs.srt", clip = dir + "/clip.mkv";
  std::string out;
  // FFMETADATA chapters use a 1/1000 time base. START/END values of 0–1000 and 1000–2000 give two
  // one-second chapters that fit inside the 2-second cut.
  RunCommand("printf ';FFMETADATA1\\ntitle=Modern Title\\nartist=Modern Artist\\ndate=2024\\n"
             "[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=0\\nEND=1000\\ntitle=One\\n"
             "[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=1000\\nEND=2000\\ntitle=Two\\n' > '" + meta + "'");
  // Both SRT cues end before 2 s, so neither is cut off by -t 2. The conversion test later
  // searches the output for "Hello" and "World".
  RunCommand("printf '1\\n00:00:00,200 --> 00:00:00,900\\nHello\\n\\n2\\n00:00:01,100 --> 00:00:01,800\\nWorld\\n' > '" +
             subs + "'");
  // The inputs are numbered 0 for the video, 1 for the tone, 2 for the subtitles and 3 for the
  // metadata file, so -map_metadata 3 and -map_chapters 3 take tags and chapters from the metadata
  // file. The -t 2 option bounds the endless lavfi sources. Only exit code 0 records the clip.
  if (RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 "
                 "-f lavfi -i sine=frequency=440:sample_rate=44100 -i '" + subs + "' -i '" + meta +
                     "' -map 0:v -map 1:a -map 2:s -map_metadata 3 -map_chapters 3 -t 2 -c:v libx264 "
                     "-preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -c:s srt '" + clip + "'",
                 &out) == 0)
    g_source = clip;
  // Returns an empty string when the clip could not be made.
  return g_source;
}

// ffprobe's view of a file: the container line, one line per stream and per chapter.
struct TProbed {
  // The fields of ffprobe's "format|" line as split by CompactFields. If several such lines
  // appear, the last one wins.
  std::map<std::string, std::string> Format;
  std::vector<std::map<std::string, std::string>> Streams;
  // Counts "chapter|" lines only; chapter fields are not kept.
  int Chapters = 0;

  // Returns the first stream whose codec_type matches, or nullptr if none does. It uses at(),
  // which throws if a stream line has no codec_type field.
  const std::map<std::string, std::string>* Stream(const std::string& type) const {
    for (const auto& stream : Streams)
      if (stream.at("codec_type") == type) return &stream;
    return nullptr;
  }
  // A tag of the file, or of its first stream where the container keeps them there (Ogg).
  std::string Tag(const std::string& name) const {
    // Looks in the format's fields first, then in the first stream's. With no streams it looks at
    // the format twice, which only repeats the first search.
    for (const auto* fields : {&Format, Streams.empty() ? &Format : &Streams.front()}) {
      for (const auto& [key, value] : *fields) {
        std::string lower = key;
        // Keys are lowercased before comparing, so "TAG:TITLE", as Ogg stream tags can appear,
        // matches "tag:title" just as well.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower == "tag:" + name) return value;
      }
    }
    // Returns an empty string when the tag is found nowhere, so a failing EXPECT_EQ shows ""
    // beside the expected value.
    return {};
  }
};

// Runs ffprobe in compact output, where each line starts with its section name. Standard error is
// discarded, so an unreadable file yields an empty TProbed.
TProbed ProbeFile(const std::string& file) {
  TProbed probed;
  std::string out;
  RunCommand("ffprobe -v error -show_chapters -show_entries format=format_name,duration:format_tags:"
             "stream=codec_type,codec_name,codec_tag_string,pix_fmt,sample_rate,width,height:stream_tags "
             "-of compact '" + file + "' 2>/dev/null",
             &out);
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::map<std::string, std::string> fields = test::CompactFields(line);
    // rfind with start position 0 is a prefix test. Lines of any other section are ignored.
    if (line.rfind("stream|", 0) == 0) probed.Streams.push_back(fields);
    else if (line.rfind("chapter|", 0) == 0) ++probed.Chapters;
    else if (line.rfind("format|", 0) == 0) probed.Format = fields;
  }
  return probed;
}

// A settings folder prepared as at a first start.
struct TDataFolder {
  // Sets TARVEX_DATA_DIR with overwrite before constructing TGlobalObject, so PrepareDataFolder
  // works on this folder. The variable is process-wide, so each newer TDataFolder redirects every
  // later reader.
  TDataFolder() : path(TempDir()) {
    ::setenv("TARVEX_DATA_DIR", path.c_str(), 1);
    TGlobalObject global;
    prepared = global.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR);
  }
  // Each call constructs a new TIniStore over the same file path.
  TIniStore Settings() const { return TIniStore(path + "/" + kSettingsFileName); }
  TIniStore Formats() const { return TIniStore(path + "/" + kFormatFileName); }
  std::string path;
  // The result of PrepareDataFolder. Tests that depend on the shipped sections assert on it.
  bool prepared = false;
};

// Matches whole lines only, so "crf=2" does not match a "crf=28" line. ExtOptions holds one option
// per line.
bool HasLine(const std::string& lines, const std::string& line) {
  std::istringstream in(lines);
  std::string item;
  while (std::getline(in, item))
    if (item == line) return true;
  return false;
}

// ---- Catalogue -------------------------------------------------------------------------------

TEST(ModernCatalogue, GroupEightHoldsTheEightFormats) {
  // The modern group must be the last group.
  ASSERT_EQ(FormatGroupCount(), kModernGroup + 1);
  EXPECT_STREQ(FormatGroups()[kModernGroup].Name, "Modern formats");
  // The codes in the group, in the catalogue's order, must equal kFormats exactly: no extras, no
  // gaps, same order.
  std::vector<int> codes;
  for (const TModernFormat& format : kFormats) codes.push_back(format.Code);
  std::vector<int> inGroup;
  for (int code : AllFormatCodes())
    if (FormatGroupOf(code) == kModernGroup) inGroup.push_back(code);
  EXPECT_EQ(inGroup, codes);
}

// The bit-rate list of a quality format is a list of levels in the encoder's range, its default
// row is the default level, and the typical rates the size estimate reads are there.
TEST(ModernCatalogue, QualityFormatsListLevelsInTheEncodersRange) {
  // Reads the shipped catalogue and defaults directly from the source data folder, not from a
  // prepared copy.
  const TIniStore catalogue(std::string(TARVEX_SOURCE_DATA_DIR) + "/" + kFormatFileName);
  const TIniStore defaults(std::string(TARVEX_SOURCE_DATA_DIR) + "/" + kFormatDefaultsFileName);
  for (const TModernFormat& format : kFormats) {
    SCOPED_TRACE(format.Code);
    const std::string section = FormatSection(format.Code);
    ASSERT_TRUE(catalogue.SectionExists(section));
    ASSERT_TRUE(defaults.SectionExists(section));
    EXPECT_EQ(defaults.ReadString(section, "Description", ""), FormatDisplayName(format.Code));
    // An empty Encoder marks the audio-only formats, which must not be rated by level. The
    // continue skips the rest of the checks for them.
    if (!*format.Encoder) {
      EXPECT_FALSE(UsesQualityLevel(catalogue, format.Code));
      continue;
    }
    ASSERT_TRUE(UsesQualityLevel(catalogue, format.Code));
    EXPECT_EQ(defaults.ReadString(section, "paraVideoEncoder", ""), format.Encoder);
    const TQualityEncoder* encoder = FindQualityEncoder(format.Encoder);
    ASSERT_NE(encoder, nullptr);
    const auto levels = SplitCatalogueList("VideoBitRate", catalogue.ReadString(section, "VideoBitRate", kNoList));
    ASSERT_TRUE(levels.has_value());
    // Every row of the level list must parse as a level inside the encoder's range.
    for (const std::string& level : *levels) EXPECT_TRUE(QualityLevelOf(*encoder, level)) << level;
    // iVideoBitRate is the index of the default row, and the -1 fallback fails the range assert.
    // For example, format 800's default row must hold "28".
    const int row = catalogue.ReadInteger(section, "iVideoBitRate", -1);
    ASSERT_TRUE(row >= 0 && row < static_cast<int>(levels->size()));
    EXPECT_EQ(levels->at(static_cast<size_t>(row)), std::to_string(format.Level));
    EXPECT_EQ(catalogue.ReadInteger(section, "paraVideoBitRate", -1), format.Level);
    EXPECT_EQ(defaults.ReadInteger(section, "paraVideoBitRate", -1), format.Level);
    EXPECT_EQ(defaults.ReadString(section, "paraVideoSize", ""), "as source");
    EXPECT_EQ(defaults.ReadString(section, "paraFrameRate", ""), "as source");
    // The size estimate reads TypicalVideoBitRate, so a level-rated format still needs a positive
    // typical rate.
    EXPECT_GT(catalogue.ReadInteger(section, "TypicalVideoBitRate", 0), 0);
  }
  // FLAC has no video, so its typical audio rate is the one checked.
  EXPECT_GT(catalogue.ReadInteger(FormatSection(806), "TypicalAudioBitRate", 0), 0);
  // No format of the other groups is rated by quality.
  for (int code : AllFormatCodes()) {
    if (FormatGroupOf(code) != kModernGroup) {
      EXPECT_FALSE(UsesQualityLevel(catalogue, code)) << code;
    }
  }
}

// A settings file from before the group keeps its own choices and gains the group's sections.
TEST(ModernCatalogue, AnExistingSettingsFileGainsTheGroupAtStartUp) {
  // The old file predates the group: it holds a current format of 603, a user bit rate for 603,
  // and only the user's own level in section 800.
  const std::string dir = TempDir();
  TIniStore old(dir + "/" + kSettingsFileName);
  ASSERT_TRUE(old.WriteInteger("settings", "FormatCode", 603));
  ASSERT_TRUE(old.WriteString("formatInfo603", "paraVideoBitRate", "777"));
  ASSERT_TRUE(old.WriteString("formatInfo800", "paraVideoBitRate", "24"));  // the user's own level
  ::setenv("TARVEX_DATA_DIR", dir.c_str(), 1);
  TGlobalObject global;
  // The merge must succeed; LastError explains any failure.
  ASSERT_TRUE(global.PrepareDataFolder(TARVEX_SOURCE_DATA_DIR)) << global.LastError();
  const TIniStore settings(dir + "/" + kSettingsFileName);
  EXPECT_EQ(settings.ReadString("formatInfo603", "paraVideoBitRate", ""), "777");
  EXPECT_EQ(settings.ReadString("formatInfo800", "paraVideoBitRate", ""), "24");
  EXPECT_EQ(settings.ReadInteger("settings", "FormatCode", -1), 603);
  for (const TModernFormat& format : kFormats) {
    // Section 800 came from the old file, so only its kept level, checked above, is required of
    // it.
    if (format.Code == 800) continue;
    EXPECT_TRUE(settings.SectionExists(FormatSection(format.Code))) << format.Code;
    EXPECT_EQ(settings.ReadString(FormatSection(format.Code), "Description", ""), FormatDisplayName(format.Code));
  }
  // The format file in the prepared folder also gains the group's last section.
  EXPECT_TRUE(TIniStore(dir + "/" + kFormatFileName).SectionExists("formatInfo807"));
}

TEST(ModernCatalogue, BatchToolListsTheGroup) {
  TDataFolder data;
  std::string out;
  // TARVEX_TOOLS_DIR is a string-literal macro, so adjacent-literal concatenation builds the tool
  // path.
  ASSERT_EQ(RunCommand("TARVEX_DATA_DIR='" + data.path + "' '" TARVEX_TOOLS_DIR "/tarvex-batch' --list-formats", &out),
            0);
  // The group header must come after the AC-3 line, and each format line must follow both the
  // header and the previous format line.
  const auto header = out.find("Modern formats\n");
  ASSERT_NE(header, std::string::npos) << out;
  EXPECT_LT(out.find("  706  AC-3 Audio Codec (*.ac3)\n"), header);
  size_t at = header;
  for (const TModernFormat& format : kFormats) {
    const auto line = out.find("  " + std::to_string(format.Code) + "  " + FormatDisplayName(format.Code) + "\n");
    ASSERT_NE(line, std::string::npos) << format.Code;
    EXPECT_GT(line, at) << format.Code;
    at = line;
  }
}

// ---- Rules of the quality box ----------------------------------------------------------------

TEST(ModernRules, EncoderRowsNameTheModernEncoders) {
  // Maps the dialog's encoder row names to the encoder names the jobs run.
  EXPECT_EQ(VideoEncoderCodec("HEVC"), "libx265");
  EXPECT_EQ(VideoEncoderCodec("AV1"), "libsvtav1");
  EXPECT_EQ(VideoEncoderCodec("VP9"), "libvpx-vp9");
  EXPECT_EQ(AudioEncoderCodec("OPUS"), "libopus");
  EXPECT_EQ(AudioEncoderCodec("FLAC"), "flac");
}

// Ranges traced by the cases: HEVC accepts 0 to 51, AV1 1 to 63 (0 is refused), VP9 accepts 63,
// H264 refuses 60. Fractions, negatives, empty text and "as source" are refused on level rows,
// while MPEG-4 keeps its bit-rate check, which accepts "as source".
TEST(ModernRules, QualityBoxAcceptsWholeLevelsInTheEncodersRange) {
  using A = TExitVerdict::TAction;
  struct Case {
    const char* Row;
    const char* Text;
    A Action;
  };
  const Case cases[] = {
      {"HEVC", "28", A::Accept},    {"HEVC", "0", A::Accept},     {"HEVC", "51", A::Accept},
      {"HEVC", "52", A::Invalid},   {"HEVC", "-1", A::Invalid},   {"HEVC", "2.5", A::Invalid},
      {"HEVC", "as source", A::Invalid}, {"HEVC", "", A::Invalid}, {"AV1", "63", A::Accept},
      {"AV1", "0", A::Invalid},     {"AV1", "64", A::Invalid},    {"VP9", "33", A::Accept},
      {"VP9", "63", A::Accept},     {"H264", "23", A::Accept},    {"H264", "60", A::Invalid},
      // A row without a quality mode keeps the bit-rate check.
      {"MPEG-4", "1200", A::Accept}, {"MPEG-4", "as source", A::Accept}, {"MPEG-4", "12a", A::Invalid},
  };
  for (const Case& c : cases) {
    const TExitVerdict verdict = CheckVideoQuality(c.Text, c.Row);
    EXPECT_EQ(verdict.Action, c.Action) << c.Row << " " << c.Text;
    // Refusals on level rows must say that lower is better; the bit-rate row's message is not
    // checked.
    if (c.Action == A::Invalid && std::string(c.Row) != "MPEG-4") {
      EXPECT_NE(verdict.Message.find("lower is better"), std::string::npos) << verdict.Message;
    }
  }
}

// ---- Job options -----------------------------------------------------------------------------

struct TBuilt {
  // Stays -1 until SetUpJob returns a task index; 0 or more means the job was set up.
  int Task = -1;
  std::string Error;
  TOutputOptions Output;
  std::string File;
};

// Sets the code, passes a record holding only the source path, then reads the builder's last
// error, output options and output file. These describe the SetUpJob call just made.
TBuilt BuildJob(TConverter& converter, TJobBuilder& builder, int code, const std::string& source) {
  builder.SetFormatCode(code);
  TlvFilesRecord record;
  record.SourceFile = source;
  TBuilt built;
  built.Task = builder.SetUpJob(converter, record);
  built.Error = builder.LastError();
  built.Output = builder.LastOutputOptions();
  built.File = builder.LastOutputFile();
  return built;
}

// The user's level reaches the encoder as its option line; a level out of the encoder's range
// falls back on the catalogue's default, and no bit rate is set beside a level.
TEST(ModernJobs, TheUsersLevelBecomesTheEncodersOptionLine) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  ASSERT_FALSE(Source().empty());
  TDataFolder data;
  ASSERT_TRUE(data.prepared);
  struct Case {
    int Code;
    const char* Stored;
    const char* Line;
  };
  // Fallback traces: 800 with 99 (above 51) or "abc" gets the default crf=28, and 802 with 0
  // (below 1) gets crf=35. Stored 50 and 63 are kept as given.
  const Case cases[] = {
      {800, "22", "crf=22"}, {800, "99", "crf=28"}, {800, "abc", "crf=28"}, {802, "0", "crf=35"},
      {802, "50", "crf=50"}, {804, "63", "crf=63"}, {805, "18", "crf=18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + c.Stored);
    // Each case writes its level into the format's section and builds with a new converter and
    // builder.
    TIniStore settings = data.Settings();
    ASSERT_TRUE(settings.WriteString(FormatSection(c.Code), "paraVideoBitRate", c.Stored));
    TConverter converter;
    TJobBuilder builder(settings, data.Formats());
    builder.SetOutputFolder(TempDir());
    const TBuilt built = BuildJob(converter, builder, c.Code, Source());
    ASSERT_GE(built.Task, 0) << built.Error;
    EXPECT_TRUE(HasLine(built.Output.ExtOptions, c.Line)) << built.Output.ExtOptions;
    // A level replaces the bit rate, and no preset is set beside it.
    EXPECT_LE(built.Output.VideoBitrate, 0);
    EXPECT_TRUE(built.Output.VideoPreset.empty()) << built.Output.VideoPreset;
  }
}

// Opus runs at 48000 Hz only: a stored rate the encoder refuses never reaches it.
TEST(ModernJobs, OpusChosenForHevcInMatroskaRunsAt48000Hz) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  ASSERT_FALSE(Source().empty());
  TDataFolder data;
  TIniStore settings = data.Settings();
  // Opus is chosen for 801 together with a stored 44100 Hz, which the job must raise to 48000.
  ASSERT_TRUE(settings.WriteString(FormatSection(801), "paraAudioEncoder", "libopus"));
  ASSERT_TRUE(settings.WriteString(FormatSection(801), "paraSampleRate", "44100"));
  TConverter converter;
  TJobBuilder builder(settings, data.Formats());
  builder.SetOutputFolder(TempDir());
  const TBuilt built = BuildJob(converter, builder, 801, Source());
  ASSERT_GE(built.Task, 0) << built.Error;
  EXPECT_EQ(built.Output.AudioCodec, "libopus");
  EXPECT_EQ(built.Output.AudioSampleRate, 48000);
}

// Text subtitles are written in the container's codec; a picture subtitle cannot become text, so
// it is left out instead of failing the file. The older formats keep what they did.
TEST(ModernJobs, SubtitlesAndMetadataFollowTheContainer) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  TDataFolder data;
  struct Case {
    int Code;
    AVCodecID Source;
    const char* Codec;  // SubtitleCodec of the output record
    bool Disabled;
    bool Metadata;  // the source's tags are copied
  };
  // Picture subtitles (DVD, PGS) are disabled for the modern containers, and the audio formats 806
  // and 807 disable any subtitle. 603 keeps subtitles on without naming a codec and copies no
  // tags; 705 disables them and copies no tags. A source with no subtitle gets an empty codec
  // without being disabled.
  const Case cases[] = {
      {800, AV_CODEC_ID_SUBRIP, "mov_text", false, true},  {800, AV_CODEC_ID_ASS, "mov_text", false, true},
      {801, AV_CODEC_ID_MOV_TEXT, "ass", false, true},     {803, AV_CODEC_ID_SUBRIP, "webvtt", false, true},
      {804, AV_CODEC_ID_WEBVTT, "webvtt", false, true},    {805, AV_CODEC_ID_SUBRIP, "ass", false, true},
      {800, AV_CODEC_ID_NONE, "", false, true},            {801, AV_CODEC_ID_DVD_SUBTITLE, "", true, true},
      {803, AV_CODEC_ID_HDMV_PGS_SUBTITLE, "", true, true}, {806, AV_CODEC_ID_SUBRIP, "", true, true},
      {807, AV_CODEC_ID_SUBRIP, "", true, true},           {603, AV_CODEC_ID_SUBRIP, "", false, false},
      {603, AV_CODEC_ID_DVD_SUBTITLE, "", false, false},   {705, AV_CODEC_ID_SUBRIP, "", true, false},
  };
  // One builder serves every case, since BuildFormatOptions takes the code on each call.
  TJobBuilder builder(data.Settings(), data.Formats());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " from codec " + std::to_string(c.Source));
    // Only SubtitleCodec changes between cases; the one 320x240 video stream keeps the video path
    // the same.
    TSourceInfo source;
    source.VideoStreamCount = 1;
    source.Width = 320;
    source.Height = 240;
    source.SubtitleCodec = c.Source;
    TlvFilesRecord record;
    record.Zoom = "lbox";
    TOutputOptions output;
    InitOutputOptions(output);
    TInputOptions input;
    InitInputOptions(input);
    builder.BuildFormatOptions(record, c.Code, output, source, input);
    EXPECT_EQ(output.SubtitleCodec, c.Codec);
    EXPECT_EQ(output.DisableSubtitle, c.Disabled);
    // Copied tags show up as the line "map_meta_data=0:0" in ExtOptions.
    EXPECT_EQ(HasLine(output.ExtOptions, "map_meta_data=0:0"), c.Metadata) << output.ExtOptions;
  }
}

// Runs the one task set up on the component in this thread; the error text when it failed.
std::string RunTask(TConverter& converter) {
  // Keeps the last report with a task index of 0 or more. The hook is cleared after StartTask so
  // that it no longer refers to this local once the function returns.
  TTerminateInfo ended;
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) ended = info;
  };
  converter.StartTask(0);
  converter.OnTerminate = nullptr;
  // Success requires both Finished and not Failed. "not finished" covers a run that reported no
  // error text, or no report at all.
  if (ended.Finished && !ended.Failed) return {};
  return ended.ErrorMessage.empty() ? "not finished" : ended.ErrorMessage;
}

// A lossless copy keeps the source's sample depth: 24-bit PCM stays 24 bits in FLAC, 16-bit and
// lossy sources are written with 16.
TEST(ModernJobs, FlacKeepsTheDepthOfTheSourcesSamples) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  ASSERT_FALSE(Source().empty());
  TDataFolder data;
  const std::string dir = TempDir();
  struct Case {
    std::string Source;
    const char* Format;  // sample_fmt ffprobe reports
    const char* Bits;    // bits_per_raw_sample
  };
  // 24-bit PCM must come out as s32 samples with 24 raw bits. 16-bit PCM and the lossy AAC in
  // Source() must come out as s16 with 16 bits.
  const Case cases[] = {
      {test::MakeMediaFile("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a pcm_s24le", dir + "/s24.wav"),
       "s32", "24"},
      {test::MakeMediaFile("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a pcm_s16le", dir + "/s16.wav"),
       "s16", "16"},
      {Source(), "s16", "16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Source);
    TConverter converter;
    TJobBuilder builder(data.Settings(), data.Formats());
    builder.SetOutputFolder(TempDir());
    const TBuilt built = BuildJob(converter, builder, 806, c.Source);
    ASSERT_GE(built.Task, 0) << built.Error;
    ASSERT_EQ(RunTask(converter), "");
    // Probes only the audio streams and keeps the first line, the first audio stream.
    const auto stream = test::CompactFields(
        [&] {
          std::string out;
          RunCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_fmt,bits_per_raw_sample "
                     "-of compact '" + built.File + "'",
                     &out);
          return out.substr(0, out.find('\n'));
        }());
    // count() guards each at(), so a missing field compares as "" instead of throwing.
    EXPECT_EQ(stream.count("codec_name") ? stream.at("codec_name") : "", "flac");
    EXPECT_EQ(stream.count("sample_fmt") ? stream.at("sample_fmt") : "", c.Format);
    EXPECT_EQ(stream.count("bits_per_raw_sample") ? stream.at("bits_per_raw_sample") : "", c.Bits);
  }
}

// ---- Conversions -----------------------------------------------------------------------------

class ModernConversion : public ::testing::TestWithParam<TModernFormat> {};

TEST_P(ModernConversion, ConvertsWithSubtitlesChaptersAndMetadata) {
  const TModernFormat& format = GetParam();
  ASSERT_TRUE(test::LoadSystemLibraries());
  ASSERT_FALSE(Source().empty());
  TDataFolder data;
  ASSERT_TRUE(data.prepared);
  TConverter converter;
  TJobBuilder builder(data.Settings(), data.Formats());
  const std::string out = TempDir();
  builder.SetOutputFolder(out);
  // Video formats must run their own encoder at the default level, for example crf=28 for 800.
  const TBuilt built = BuildJob(converter, builder, format.Code, Source());
  ASSERT_GE(built.Task, 0) << built.Error;
  if (*format.Encoder) {
    EXPECT_EQ(built.Output.VideoCodec, format.Encoder);
    EXPECT_TRUE(HasLine(built.Output.ExtOptions, "crf=" + std::to_string(format.Level))) << built.Output.ExtOptions;
  }

  ASSERT_EQ(RunTask(converter), "");

  const TProbed probed = ProbeFile(built.File);
  EXPECT_EQ(probed.Format.count("format_name") ? probed.Format.at("format_name") : "", format.Container);
  // Both compared values are C strings, so one is wrapped in std::string to compare text rather
  // than pointers.
  if (format.Container == std::string(kMatroska)) {
    // ffprobe names both alike; the EBML header's DocType tells WebM from Matroska.
    std::string head;
    // Reads the first 48 bytes and turns every non-alphanumeric byte into a space, so the DocType
    // word can be found. The expected word follows from the ".webm" extension of the output name.
    RunCommand("head -c 48 '" + built.File + "' | tr -c '[:alnum:]' ' '", &head);
    const bool webm = built.File.size() > 5 && built.File.substr(built.File.size() - 5) == ".webm";
    EXPECT_NE(head.find(webm ? "webm" : "matroska"), std::string::npos) << head;
  }
  // The duration must be 2 s within 0.1. A missing duration becomes "0" and fails the check
  // instead of throwing in stod.
  EXPECT_NEAR(std::stod(probed.Format.count("duration") ? probed.Format.at("duration") : "0"), 2.0, 0.1);
  const auto* video = probed.Stream("video");
  if (*format.Video) {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("codec_name"), format.Video);
    EXPECT_EQ(video->at("pix_fmt"), "yuv420p");
    EXPECT_EQ(video->at("width") + "x" + video->at("height"), "320x240");  // "as source"
    if (*format.VideoTag) {
      EXPECT_EQ(video->at("codec_tag_string"), format.VideoTag);
    }
  } else {
    EXPECT_EQ(video, nullptr);
  }
  const auto* audio = probed.Stream("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->at("codec_name"), format.Audio);
  // A SampleRate of 0 expects the source's 44100 Hz.
  EXPECT_EQ(audio->at("sample_rate"), std::to_string(format.SampleRate ? format.SampleRate : 44100));
  const auto* subtitle = probed.Stream("subtitle");
  if (*format.Subtitle) {
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->at("codec_name"), format.Subtitle);
    // The cues themselves came through.
    std::string text;
    // Copies the first subtitle stream out as SRT on standard output, so the cue texts can be
    // searched whatever the container's codec.
    RunCommand("ffmpeg -nostdin -v error -i '" + built.File + "' -map 0:s:0 -f srt -", &text);
    EXPECT_NE(text.find("Hello"), std::string::npos) << text;
    EXPECT_NE(text.find("World"), std::string::npos) << text;
  } else {
    EXPECT_EQ(subtitle, nullptr);
  }
  // Chapter formats must keep both chapters; the others must have none.
  EXPECT_EQ(probed.Chapters, format.Chapters ? 2 : 0);
  EXPECT_EQ(probed.Tag("title"), "Modern Title");
  EXPECT_EQ(probed.Tag("artist"), "Modern Artist");
  EXPECT_EQ(probed.Tag("date"), "2024");
}

// Names each case after its format code, for example "Format806".
INSTANTIATE_TEST_SUITE_P(Formats, ModernConversion, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return "Format" + std::to_string(info.param.Code); });

// ---- The settings dialog ---------------------------------------------------------------------

class ModernSettingsDialog : public ::testing::Test {
 protected:
  // The Message hook records each text and answers Ok, so no modal box blocks the test, and Beep
  // does nothing. messages_ is what the tests inspect.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    ASSERT_TRUE(data_.prepared);
    dialog_ = std::make_unique<TfrmSettings>(data_.Settings(), data_.Formats());
    dialog_->Message = [this](QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                              QMessageBox::StandardButtons) {
      messages_.push_back(text.toStdString());
      return QMessageBox::Ok;
    };
    dialog_->Beep = [] {};
  }
  void TearDown() override {
    // The dialog is hidden before it is destroyed.
    if (dialog_) dialog_->hide();
    dialog_.reset();
  }

  // Writes the code and deletes FormatName, so FormShow picks the format by code alone, then
  // checks that the dialog took it.
  void ShowFormat(int code) {
    ASSERT_TRUE(data_.Settings().WriteInteger("settings", "FormatCode", code));
    ASSERT_TRUE(data_.Settings().DeleteKey("settings", "FormatName"));
    dialog_->FormShow();
    ASSERT_EQ(dialog_->FormatCode, QString::number(code));
  }

  TDataFolder data_;
  std::unique_ptr<TfrmSettings> dialog_;
  std::vector<std::string> messages_;
};

TEST_F(ModernSettingsDialog, TheBitRateBoxSaysWhenItHoldsQualityLevels) {
  ShowFormat(800);
  // A level-rated format changes the caption, the group title and the tooltip, and shows the
  // default level with the HEVC row. Format 602 must restore the bit-rate wording and an empty
  // tooltip.
  EXPECT_EQ(dialog_->lblVideoBitRate->text(), kVideoQualityCaption);
  EXPECT_NE(dialog_->grpbxVideo->title().indexOf("lower is better"), -1);
  EXPECT_EQ(dialog_->cmbVideoBitRate->toolTip(), kVideoQualityHint);
  EXPECT_EQ(dialog_->cmbVideoBitRate->currentText(), "28");
  EXPECT_EQ(dialog_->cmbVideoEncoder->currentText(), "HEVC");
  ShowFormat(602);
  EXPECT_EQ(dialog_->lblVideoBitRate->text(), kVideoBitRateCaption);
  EXPECT_EQ(dialog_->grpbxVideo->title(), "Video Options");
  EXPECT_TRUE(dialog_->cmbVideoBitRate->toolTip().isEmpty());
}

TEST_F(ModernSettingsDialog, ScreenshotOfAQualityFormat) {
  ShowFormat(804);
  // The dialog is shown and waited on until exposed so that layout sizes are real, and FormShow
  // runs again on the visible dialog.
  dialog_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  dialog_->FormShow();
  // No caption is cut, the group's title included.
  for (QLabel* label : dialog_->findChildren<QLabel*>())
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
  // The group box must be at least as wide as its title text, measured with its own font.
  EXPECT_GE(dialog_->grpbxVideo->width(), dialog_->grpbxVideo->fontMetrics().horizontalAdvance(dialog_->grpbxVideo->title()));
  const QImage shot = dialog_->grab().toImage();
  ASSERT_TRUE(shot.save(QString::fromStdString(test::ScreenshotFolder() + "/settings-dialog-quality.png")));
}

TEST_F(ModernSettingsDialog, OkChecksAndStoresATypedLevel) {
  ShowFormat(802);
  dialog_->cmbVideoBitRate->setEditText("70");  // beyond SVT-AV1's 63
  // Passes when the exit check refuses the text or the box no longer holds "70". Exactly one
  // message must name the 1 to 63 range.
  EXPECT_FALSE(dialog_->cmbVideoBitRateExit() && dialog_->cmbVideoBitRate->currentText() == "70");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("1 to 63"), std::string::npos) << messages_[0];
  messages_.clear();
  dialog_->cmbVideoBitRate->setEditText("41");
  // A valid level of 41 must be stored on Ok without any message, together with the format's
  // encoders.
  dialog_->btnOkClick();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(data_.Settings().ReadString(FormatSection(802), "paraVideoBitRate", ""), "41");
  EXPECT_EQ(data_.Settings().ReadString(FormatSection(802), "paraVideoEncoder", ""), "libsvtav1");
  EXPECT_EQ(data_.Settings().ReadString(FormatSection(802), "paraAudioEncoder", ""), "libopus");
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used only when none is set, so widgets run without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest removes its own flags from argv before QApplication reads the rest. The
  // QApplication must exist before any dialog is built.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// ---- H.264 in MP4 (603), the format a fresh settings file starts on ------------------------------

// A fresh settings file starts on 603 at quality level 23 with the source's frame size, held to
// 1920x1080 either way up; the sizes are even and keep the picture's shape.
TEST(FirstStartFormat, FreshSettingsConvertToH264AtALevelWithTheSourceSizeHeldTo1080p) {
  TDataFolder data;
  ASSERT_TRUE(data.prepared);
  // A freshly prepared folder starts on 603 and rates it by level.
  EXPECT_EQ(ReadCurrentFormat(data.Settings()).Code, 603);
  EXPECT_EQ(ReadCurrentFormat(data.Settings()).Name, "H.264/MPEG-4 AVC Video (*.mp4)");
  EXPECT_TRUE(UsesQualityLevel(data.Formats(), data.Settings(), 603));
  struct Case {
    int Width, Height;
    const char* Frame;
  };
  // The frame fits within 1920x1080, or 1080x1920 when upright. 4096x2160 becomes 1920 by
  // 2160·1920/4096 = 1012.5, rounded to 1012. 2560x1080 becomes 1920x810. 1920x1200 is bound by
  // its height to 1728x1080. 721x481 drops to even sizes, 720x480.
  const Case cases[] = {
      {1920, 1080, "1920x1080"}, {3840, 2160, "1920x1080"}, {1080, 1920, "1080x1920"}, {2160, 3840, "1080x1920"},
      {4096, 2160, "1920x1012"}, {2560, 1080, "1920x810"},  {640, 360, "640x360"},     {721, 481, "720x480"},
      {1920, 1200, "1728x1080"},
  };
  TJobBuilder builder(data.Settings(), data.Formats());
  // The builder takes its current format, 603, from the settings.
  ASSERT_EQ(builder.FormatCode(), 603);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    TSourceInfo source;
    source.VideoStreamCount = 1;
    source.Width = c.Width;
    source.Height = c.Height;
    TlvFilesRecord record;
    record.Zoom = "lbox";
    TOutputOptions output;
    InitOutputOptions(output);
    TInputOptions input;
    InitInputOptions(input);
    builder.BuildFormatOptions(record, 603, output, source, input);
    EXPECT_EQ(output.VideoCodec, "libx264");
    EXPECT_TRUE(HasLine(output.ExtOptions, "crf=23")) << output.ExtOptions;
    // The level comes with the veryfast preset line.
    EXPECT_TRUE(HasLine(output.ExtOptions, "preset=veryfast")) << output.ExtOptions;
    EXPECT_LE(output.VideoBitrate, 0) << "a level, not a bit rate";
    EXPECT_EQ(output.FrameSize, c.Frame);
  }
}

// A 603 section a settings file already holds keeps what its values meant: kbit/s and its own
// frame size. An encoder without a quality mode in a level-rated section runs at the format's
// bit rate.
TEST(FirstStartFormat, AStoredSectionKeepsItsBitRateAndSize) {
  TDataFolder data;
  ASSERT_TRUE(data.prepared);
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Stored;  // written over the fresh section ("" deletes)
    const char* Codec;
    int Bitrate;          // -1: none (a level)
    const char* Level;    // the crf line, "" for none
    const char* Frame;  // the picture's size in the frame
    const char* Pad;    // the frame around it
  };
  // Traces with a 3840x2160 source. The older section's 640x480 frame holds a 640x360 picture,
  // padded at y = (480 − 360)/2 = 60. Stored kbit/s become bit/s, so 1200 gives 1200000. A level
  // section holding 1200 is outside the range and falls back to crf=23. The mpeg4 encoder runs at
  // 1200000.
  const Case cases[] = {
      {"fresh", {}, "libx264", -1, "crf=23", "1920x1080", "pad=w=1920:h=1080:x=0:y=0"},
      {"older section", {{"VideoQuality", ""}, {"paraVideoSize", "640x480"}, {"paraVideoBitRate", "1200"}},
       "libx264", 1200000, "", "640x360", "pad=w=640:h=480:x=0:y=60"},
      {"older section, as source", {{"VideoQuality", ""}, {"paraVideoSize", "as source"}, {"paraVideoBitRate", "777"}},
       "libx264", 777000, "", "1920x1080", "pad=w=1920:h=1080:x=0:y=0"},
      {"level 30", {{"paraVideoBitRate", "30"}}, "libx264", -1, "crf=30", "1920x1080", "pad=w=1920:h=1080:x=0:y=0"},
      {"level out of range", {{"paraVideoBitRate", "1200"}}, "libx264", -1, "crf=23", "1920x1080",
       "pad=w=1920:h=1080:x=0:y=0"},
      {"MPEG-4 encoder", {{"paraVideoEncoder", "mpeg4"}}, "mpeg4", 1200000, "", "1920x1080",
       "pad=w=1920:h=1080:x=0:y=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataFolder fresh;
    TIniStore settings = fresh.Settings();
    for (const auto& [key, value] : c.Stored) {
      // An empty value deletes the key, turning the fresh section into an older, bit-rate-rated
      // one.
      if (value.empty())
        ASSERT_TRUE(settings.DeleteKey("formatInfo603", key));
      else
        ASSERT_TRUE(settings.WriteString("formatInfo603", key, value));
    }
    TJobBuilder builder(fresh.Settings(), fresh.Formats());
    TSourceInfo source;
    source.VideoStreamCount = 1;
    source.Width = 3840;
    source.Height = 2160;
    TlvFilesRecord record;
    record.Zoom = "lbox";
    TOutputOptions output;
    InitOutputOptions(output);
    TInputOptions input;
    InitInputOptions(input);
    builder.BuildFormatOptions(record, 603, output, source, input);
    EXPECT_EQ(output.VideoCodec, c.Codec);
    if (c.Bitrate > 0)
      EXPECT_EQ(output.VideoBitrate, c.Bitrate);
    else
      EXPECT_LE(output.VideoBitrate, 0);
    // A crf line is present exactly when the case names a level.
    EXPECT_EQ(output.ExtOptions.find("crf=") != std::string::npos, *c.Level != '\0') << output.ExtOptions;
    if (*c.Level) {
      EXPECT_TRUE(HasLine(output.ExtOptions, c.Level)) << output.ExtOptions;
    }
    EXPECT_EQ(output.FrameSize, c.Frame);
    // The pad filter must appear in VideoFilters with the case's frame and offsets.
    EXPECT_NE(output.VideoFilters.find(c.Pad), std::string::npos) << output.VideoFilters;
  }
}

// The settings dialog offers 603's levels to a fresh section and its bit rates to an older one.
TEST(FirstStartFormat, TheSettingsDialogListsLevelsOrBitRatesAsTheSectionRatesTheFormat) {
  struct Case {
    const char* Name;
    bool Older;
    const char* FirstRow;
    const char* Shown;
  };
  // A fresh section lists levels, first row "16", and shows 23. An older section lists bit rates
  // starting at "as source" and shows 1200 from row 6.
  const Case cases[] = {{"fresh", false, "16", "23"}, {"older section", true, "as source", "1200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataFolder data;
    TIniStore settings = data.Settings();
    ASSERT_TRUE(WriteCurrentFormat(settings, 603, FormatDisplayName(603)));
    if (c.Older) {
      ASSERT_TRUE(settings.DeleteKey("formatInfo603", "VideoQuality"));
      ASSERT_TRUE(settings.WriteInteger("formatInfo603", "iVideoBitRate", 6));
      ASSERT_TRUE(settings.WriteString("formatInfo603", "paraVideoBitRate", "1200"));
    }
    TfrmSettings dialog(data.Settings(), data.Formats());
    dialog.FormShow();
    ASSERT_GT(dialog.cmbVideoBitRate->count(), 0);
    EXPECT_EQ(dialog.cmbVideoBitRate->itemText(0).toStdString(), c.FirstRow);
    EXPECT_EQ(dialog.cmbVideoBitRate->currentText().toStdString(), c.Shown);
    EXPECT_EQ(dialog.lblVideoBitRate->text().toStdString(), c.Older ? kVideoBitRateCaption : kVideoQualityCaption);
    // Default picks the catalogue's row of the same list.
    dialog.btnDefaultClick();
    EXPECT_EQ(dialog.cmbVideoBitRate->currentText().toStdString(), c.Older ? "1200" : "23");
  }
}

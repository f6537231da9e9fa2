// The media probe against the fixture files; expected values come from ffprobe, run on the same
// files, or from the fixture recipes.
#include "MediaProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Bindings.h"
#include "LibraryKinds.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using test::Fixture;

// ---------------------------------------------------------------------------------------------
// ffprobe's view of a file, "-of flat": key -> value without quotes.

using TProps = std::map<std::string, std::string>;

// Runs ffprobe with flat output and turns each "key=value" line into a map entry. Lines without
// '=' are skipped, and a repeated key keeps its last value. A non-zero exit is only a non-fatal
// expectation, so the test goes on with whatever was parsed, possibly an empty map. Every later
// Get then answers "N/A". For example, streams.stream.0.codec_name="h264" becomes the key
// streams.stream.0.codec_name with the value h264.
TProps FFprobe(const std::string& file) {
  std::string out;
  const int rc = test::RunCommand("ffprobe -v error -show_format -show_streams -of flat '" + file + "'", &out);
  EXPECT_EQ(rc, 0) << "ffprobe failed on " << file;
  TProps props;
  size_t start = 0;
  // Each pass moves start past the newline it found. A last line without a newline is taken up to
  // the end of the output.
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    // One pair of surrounding quotes is removed only when both ends carry one. A quoted empty
    // value becomes an empty string, and an unquoted number stays as printed.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    props[line.substr(0, eq)] = value;
  }
  return props;
}

// A missing key gives "N/A", the same text ffprobe prints for an unknown value. Callers therefore
// treat "absent" and "unknown" alike through a single comparison.
std::string Get(const TProps& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? "N/A" : it->second;
}

// Builds the flat key of one stream field. For example, (1, "channels") gives
// "streams.stream.1.channels".
std::string StreamKey(int index, const std::string& key) { return "streams.stream." + std::to_string(index) + "." + key; }

// "2.000000" -> 2000000; N/A -> the given value.
int64_t Microseconds(const std::string& seconds, int64_t absent) {
  if (seconds == "N/A") return absent;
  // llround rounds half away from zero after scaling. For example, "-0.023220" gives -23220 and
  // "0.021333" gives 21333.
  return std::llround(std::stod(seconds) * 1e6);
}

int64_t Integer(const std::string& text, int64_t absent) { return text == "N/A" ? absent : std::stoll(text); }

// hh:mm:ss.mmm with the milliseconds cut, not rounded.
std::string ClockText(int64_t us) {
  // Hours are not wrapped at 24, and the milliseconds come from integer division, so they are cut.
  // For example, 1234567 us gives s=1 and 234567/1000=234, so the text is "00:00:01.234". Callers
  // pass only non-negative values.
  char text[64];
  const int64_t s = us / 1000000;
  std::snprintf(text, sizeof text, "%02lld:%02d:%02d.%03d", static_cast<long long>(s / 3600),
                static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), static_cast<int>(us % 1000000 / 1000));
  return text;
}

// Splits on '\n' and drops the separators. A trailing newline adds no empty last entry, but an
// empty line inside the text is kept. For example, "a\n\nb\n" gives "a", "", "b". Empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// rfind(prefix, 0) == 0 is a starts-with test. The index of the first matching line is returned,
// or -1 when no line matches.
int IndexOfLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  return -1;
}

int CountLinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  // Counts every line with the prefix, so a duplicated report line shows up as a count above one.
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// One captured logger call. The sender is kept only to compare identities in LoggedBy, never to be
// dereferenced.
struct TLogged {
  TMediaComponent* sender;
  TLogLevel level;
  std::string msg;
};

// Fixture for tests that need the conversion libraries and want to see what a probe logs. Every
// logger call made during a test is appended to logged_, and the tests clear it right before the
// call whose entries they count.
class MediaProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(test::LoadSystemLibraries()); }

  // Each test starts at the info level and with a fresh capture hook. A level change made by an
  // earlier test therefore does not carry over. The uint32_t argument of the hook is ignored.
  void SetUp() override {
    ASSERT_TRUE(MediaLoader().Loaded(ConversionLibraries));
    MediaLogger().SetLogLevel(llInfo);
    MediaLogger().OnLog = [this](TMediaComponent* sender, uint32_t, TLogLevel level, const std::string& msg) {
      logged_.push_back({sender, level, msg});
    };
  }
  // The hook captures this, which is destroyed after the test, so it has to be removed before the
  // next test's logger calls.
  void TearDown() override { MediaLogger().OnLog = nullptr; }

  // Keeps only entries whose sender is the given probe. Messages from other components, such as
  // the loader, do not disturb the exact counts the tests expect.
  std::vector<TLogged> LoggedBy(const TMediaComponent* sender) const {
    std::vector<TLogged> mine;
    for (const auto& entry : logged_)
      if (entry.sender == sender) mine.push_back(entry);
    return mine;
  }

  std::vector<TLogged> logged_;
};

// Defined first so that, in a run of the whole program, it runs before any test loads the
// libraries; ctest runs it in a process of its own. Libraries are only ever added here, never
// unloaded, as unloading and reloading FFmpeg's dependencies leaks their start-up allocations.
TEST(MediaProbeLibraryCheck, MissingLibrariesRaiseInCheckOrder) {
  // The four libraries whose absence the probe reports, in the order it checks them.
  const TLibraryKinds checked{lkAVCodec, lkAVFormat, lkAVUtil, lkSwScale};
  if (MediaLoader().Loaded(lkAVCodec) || MediaLoader().Loaded(lkAVFormat) || MediaLoader().Loaded(lkAVUtil) ||
      MediaLoader().Loaded(lkSwScale))
    MediaLoader().Unload(checked);  // only in shuffled runs
  // Each step loads one more library (none at first) and expects the next one to be missing.
  const struct {
    bool load;
    TLibraryKind kind;
    const char* message;
  } steps[] = {{false, lkAVCodec, "LibAVCodec not loaded."},
               {true, lkAVCodec, "LibAVFormat not loaded."},
               {true, lkAVFormat, "LibAVUtil not loaded."},
               {true, lkAVUtil, "LibSwScale not loaded."}};
  // One probe serves every step, so it must stay usable after each of the failed calls.
  TMediaProbe probe;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.message);
    if (step.load) {
      ASSERT_TRUE(MediaLoader().Load(step.kind)) << MediaLoader().LastErrMsg();
    }
    // A missing library makes LoadFile throw rather than return false. The expected text names the
    // first missing library in check order. For example, with only avcodec loaded, the text is
    // "LibAVFormat not loaded."
    try {
      probe.LoadFile(Fixture("h264_aac.mp4"));
      ADD_FAILURE() << "LoadFile did not throw";
    } catch (const EMediaProbeError& e) {
      EXPECT_STREQ(e.what(), step.message);
    }
    try {
      // The library check comes before anything is done with the context, so even a null pointer
      // gets the same exception.
      probe.AttachContext(nullptr);
      ADD_FAILURE() << "AttachContext did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), step.message);
    }
    // A throw leaves no error text behind and no file loaded, which is why StreamCount stays -1.
    EXPECT_EQ(probe.LastErrMsg(), "");
    EXPECT_EQ(probe.StreamCount(), -1);
  }
  // With the last library in place, the same probe that threw four times in a row now loads the
  // file and sees both of its streams.
  ASSERT_TRUE(MediaLoader().Load(lkSwScale)) << MediaLoader().LastErrMsg();
  EXPECT_TRUE(MediaLoader().Loaded(checked));
  EXPECT_TRUE(probe.LoadFile(Fixture("h264_aac.mp4"))) << probe.LastErrMsg();
  EXPECT_EQ(probe.StreamCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Helpers of the report

TEST(MediaProbeRateText, WritesTwoDecimalsOnlyForFractionsAndThousandsAsK) {
  // Whole values are written without decimals and fractional ones with two. Multiples of 1000 are
  // shortened to "k": 90000 gives "90k" and 1000 gives "1k", while 1001 and 12800 stay as written.
  // 30000/1001 is about 29.97003, so it prints as "29.97". 12.5 prints as "12.50", which shows
  // that the two decimals are fixed.
  const struct {
    double value;
    const char* unit;
    const char* text;
  } cases[] = {{25.0, "fps", ", 25 fps"},          {30000.0 / 1001.0, "fps", ", 29.97 fps"},
               {24000.0 / 1001.0, "tbr", ", 23.98 tbr"}, {90000.0, "tbn", ", 90k tbn"},
               {12800.0, "tbn", ", 12800 tbn"},     {1000.0, "tbn", ", 1k tbn"},
               {1001.0, "tbn", ", 1001 tbn"},       {12.5, "fps", ", 12.50 fps"},
               {2.0, "fps", ", 2 fps"}};
  // Streaming c.value names the failing case in the gtest output.
  for (const auto& c : cases) EXPECT_EQ(RateText(c.value, c.unit), c.text) << c.value;
}

// 1577934245 is 2020-01-02 03:04:05 UTC: 1577836800 for the start of the year, plus 86400, 10800,
// 240 and 5. The +02:00 and -0200 rows give the same instant once their offsets are taken off. A
// date alone means midnight UTC: 946684800 plus 59 days of 86400 gives 951782400. A month of 13,
// an hour of 25 and trailing text all make the parse fail.
TEST(MediaProbeDateTime, ParsesTheCreationTimeFormsMuxersWrite) {
  const struct {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {{"2020-01-02T03:04:05.000000Z", true, 1577934245},
               {"2020-01-02T03:04:05Z", true, 1577934245},
               {"2020-01-02 03:04:05", true, 1577934245},
               {"2020-01-02T05:04:05+02:00", true, 1577934245},
               {"2020-01-02T01:04:05-0200", true, 1577934245},
               {"1970-01-01T00:00:00Z", true, 0},
               {"1969-12-31T23:59:59Z", true, -1},
               {"2000-02-29T00:00:00Z", true, 951782400},
               {"2000-02-29", true, 951782400},
               {"", false, 0},
               {"yesterday", false, 0},
               {"2020-13-01T00:00:00Z", false, 0},
               {"2020-01-02T25:00:00Z", false, 0},
               {"2020-01-02T03:04:05Zjunk", false, 0}};
  for (const auto& c : cases) {
    // The output starts at an unrelated value, so a parse that reported success without writing
    // would be caught. On failure the output is not checked at all.
    int64_t seconds = 12345;
    EXPECT_EQ(ParseISODateTime(c.text, seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// Adds a way to build a real AVDictionary through the loaded avutil. With flags 0, av_dict_set
// keeps its own copies of the key and value, so the string literals of the cases need not outlive
// the dictionary.
class MediaProbeMetadataTest : public MediaProbeTest {
 protected:
  struct DictFree {
    // av_dict_free takes the address of a pointer, so the deleter frees through its own copy of
    // the pointer the unique_ptr passed it.
    void operator()(AVDictionary* d) const { lib::avutil.av_dict_free(&d); }
  };
  std::unique_ptr<AVDictionary, DictFree> Dict(const std::vector<std::pair<const char*, const char*>>& entries) {
    // An empty entry list leaves d null, and the unique_ptr then holds null.
    AVDictionary* d = nullptr;
    for (const auto& [key, value] : entries) lib::avutil.av_dict_set(&d, key, value, 0);
    return std::unique_ptr<AVDictionary, DictFree>(d);
  }
};

// The expected texts show the layout. The header line carries the prefix, and each entry carries
// the prefix plus two spaces. Keys are padded to 16 columns before ": ", so "title" gets 11
// spaces, while a longer key is not cut and meets ": " directly. A dictionary holding nothing but
// "language" yields no text, not even a header. TIT2, TPE1, TRCK and TYER turn into title, artist,
// track and year. An unmapped key such as "zeta" keeps its stored place among them.
TEST_F(MediaProbeMetadataTest, BlockSkipsLanguageMapsID3KeysAndKeepsStoredOrder) {
  const struct {
    std::vector<std::pair<const char*, const char*>> entries;
    const char* prefix;
    const char* text;
  } cases[] = {
      {{}, "", ""},
      {{{"language", "eng"}}, "", ""},
      {{{"language", "eng"}}, "  ", ""},
      // Only an exact "language" key counts as the language entry.
      {{{"LANGUAGE", "eng"}}, "", "Metadata:\n  LANGUAGE        : eng\n"},
      {{{"language", "eng"}, {"title", "X"}}, "", "Metadata:\n  title           : X\n"},
      {{{"title", "X"}, {"language", "eng"}}, "  ", "  Metadata:\n    title           : X\n"},
      {{{"TIT2", "Song"}, {"TPE1", "Band"}, {"zeta", "z"}, {"TRCK", "3"}, {"TYER", "1999"}},
       "",
       "Metadata:\n  title           : Song\n  artist          : Band\n  zeta            : z\n"
       "  track           : 3\n  year            : 1999\n"},
      // The display table matches the exact key.
      {{{"tit2", "x"}}, "", "Metadata:\n  tit2            : x\n"},
      {{{"a_key_longer_than_sixteen", "v"}}, "", "Metadata:\n  a_key_longer_than_sixteen: v\n"},
  };
  for (const auto& c : cases) {
    // Each case builds its own dictionary, which is freed at the end of the iteration.
    auto dict = Dict(c.entries);
    EXPECT_EQ(MetadataBlockText(dict.get(), c.prefix), c.text) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// Records

// Stream record fields against ffprobe's values for that stream.
template <typename Info>
void ExpectCommonStreamFields(const Info& info, const TProps& props, int index) {
  // Used with both TAudioStreamInfo and TVideoStreamInfo. StartTime and Duration are in the
  // stream's time base and must equal start_pts and duration_ts exactly, with AV_NOPTS_VALUE when
  // ffprobe has none. The microsecond forms may differ by 1, because ffprobe prints six decimals
  // that Microseconds then rounds. For the microsecond forms an absent value means -1, and for the
  // bit rate it means 0.
  SCOPED_TRACE("stream " + std::to_string(index));
  // "decoder(long name)"; the decoder's name may differ from the codec's ("mp3float" for mp3).
  const std::string longName = Get(props, StreamKey(index, "codec_long_name"));
  EXPECT_TRUE(info.Codec.ends_with("(" + longName + ")")) << info.Codec << " vs " << longName;
  const std::string language = Get(props, StreamKey(index, "tags.language"));
  // A stream without a language tag must give an empty language, not "N/A".
  EXPECT_EQ(info.Language, language == "N/A" ? "" : language);
  EXPECT_EQ(info.StartTime, Integer(Get(props, StreamKey(index, "start_pts")), AV_NOPTS_VALUE));
  EXPECT_EQ(info.Duration, Integer(Get(props, StreamKey(index, "duration_ts")), AV_NOPTS_VALUE));
  EXPECT_NEAR(info.StartTimeUS, Microseconds(Get(props, StreamKey(index, "start_time")), -1), 1);
  EXPECT_NEAR(info.DurationUS, Microseconds(Get(props, StreamKey(index, "duration")), -1), 1);
  EXPECT_EQ(info.BitRate, Integer(Get(props, StreamKey(index, "bit_rate")), 0));
}

void ExpectAudioStream(TMediaProbe& probe, const TProps& props, int index) {
  TAudioStreamInfo info;
  probe.GetAudioStreamInfo(index, info);
  ExpectCommonStreamFields(info, props, index);
  EXPECT_EQ(info.Channels, std::stoi(Get(props, StreamKey(index, "channels"))));
  EXPECT_EQ(info.SampleRate, std::stoi(Get(props, StreamKey(index, "sample_rate"))));
  // The check is fatal, so a -1 format is never cast and passed to the name lookup. In a helper
  // like this, a gtest ASSERT returns from the helper only, not from the calling test.
  ASSERT_GE(info.SampleFormat, 0);
  EXPECT_STREQ(lib::avutil.av_get_sample_fmt_name(static_cast<AVSampleFormat>(info.SampleFormat)),
               Get(props, StreamKey(index, "sample_fmt")).c_str());
}

void ExpectVideoStream(TMediaProbe& probe, const TProps& props, int index, float dar) {
  TVideoStreamInfo info;
  probe.GetVideoStreamInfo(index, info);
  ExpectCommonStreamFields(info, props, index);
  EXPECT_EQ(info.Width, std::stoi(Get(props, StreamKey(index, "width"))));
  EXPECT_EQ(info.Height, std::stoi(Get(props, StreamKey(index, "height"))));
  // The caller passes the expected ratio as a float. EXPECT_FLOAT_EQ allows a difference of a few
  // ULPs, which covers different orders of dividing the same two numbers.
  EXPECT_FLOAT_EQ(info.DisplayAspectRatio, dar);
  ASSERT_GE(info.PixelFormat, 0);
  EXPECT_STREQ(lib::avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(info.PixelFormat)),
               Get(props, StreamKey(index, "pix_fmt")).c_str());
  // The rate is rebuilt as ffprobe's "num/den" text, so 30000 and 1001 must give "30000/1001". The
  // probe's pair must therefore be in the same reduced form as r_frame_rate.
  EXPECT_EQ(std::to_string(info.FrameRateNum) + "/" + std::to_string(info.FrameRateDen),
            Get(props, StreamKey(index, "r_frame_rate")));
}

void ExpectFileFields(const TFileStreamInfo& info, const TProps& props) {
  // File-level times are compared in microseconds with no tolerance, unlike the stream times. An
  // absent value means -1 for the times and 0 for the bit rate.
  EXPECT_EQ(info.StartTime, Microseconds(Get(props, "format.start_time"), -1));
  EXPECT_EQ(info.Duration, Microseconds(Get(props, "format.duration"), -1));
  EXPECT_EQ(info.BitRate, Integer(Get(props, "format.bit_rate"), 0));
}

// A plain MP4 file: video first, then audio, no programs and no subtitles. The main stream is the
// video stream at index 0. Its start time is in stream time-base units, like start_pts.
TEST_F(MediaProbeTest, H264AacRecordsMatchFFprobe) {
  const std::string file = Fixture("h264_aac.mp4");
  const TProps props = FFprobe(file);
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  EXPECT_EQ(probe.StreamCount(), 2);
  EXPECT_EQ(probe.ProgramCount(), 0);
  EXPECT_EQ(probe.VideoStreamCount(), 1);
  EXPECT_EQ(probe.AudioStreamCount(), 1);
  EXPECT_EQ(probe.SubtitleStreamCount(), 0);
  EXPECT_EQ(probe.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(probe.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(probe.FirstSubtitleStreamIndex(), -1);
  EXPECT_EQ(probe.FileSize(), std::stoll(Get(props, "format.size")));
  EXPECT_EQ(probe.FormatName(), Get(props, "format.format_name"));
  EXPECT_EQ(probe.FileName(), file);
  EXPECT_EQ(probe.MainStreamIndex(), 0);
  EXPECT_EQ(probe.MainStreamStartTime(), Integer(Get(props, StreamKey(0, "start_pts")), AV_NOPTS_VALUE));

  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  ExpectFileFields(info, props);
  // The fixture recipe fixes the file at exactly two seconds.
  EXPECT_EQ(info.Duration, 2000000);
  EXPECT_EQ(info.Timestamp, 1577934245);  // creation_time=2020-01-02T03:04:05Z
  // The file carries no year or track tag, so both must be 0 here. -1 is only for a probe with no
  // file at all.
  EXPECT_EQ(info.Year, 0);
  EXPECT_EQ(info.Track, 0);
  EXPECT_EQ(info.Title, "Tarvex Test");
  EXPECT_EQ(info.Title, Get(props, "format.tags.title"));
  EXPECT_EQ(info.Author, "");
  EXPECT_EQ(info.Copyright, "");
  EXPECT_EQ(info.Comment, "");
  EXPECT_EQ(info.Album, "");
  EXPECT_EQ(info.Genre, "");

  ExpectVideoStream(probe, props, 0, 4.0f / 3.0f);
  ExpectAudioStream(probe, props, 1);

  // The report shows the creation time in local standard time (no daylight saving).
  ::tzset();
  const time_t local = static_cast<time_t>(1577934245 - ::timezone);
  struct tm parts {};
  ASSERT_NE(::gmtime_r(&local, &parts), nullptr);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "Time Stamp: %Y-%m-%d %H:%M:%S", &parts);
  const auto lines = Lines(probe.FormatInfoText());
  // The stamp is looked up as a whole line anywhere in the report, not at a fixed position.
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(stamp)), lines.end()) << stamp;

  // Index -1 picks the first stream of the kind.
  TVideoStreamInfo first, explicitIndex;
  probe.GetVideoStreamInfo(-1, first);
  probe.GetVideoStreamInfo(0, explicitIndex);
  // Only two fields are compared. That is enough to show that -1 and 0 select the same stream.
  EXPECT_EQ(first.Codec, explicitIndex.Codec);
  EXPECT_EQ(first.DurationUS, explicitIndex.DurationUS);
  TAudioStreamInfo audio;
  probe.GetAudioStreamInfo(-1, audio);
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_EQ(audio.Channels, 2);
}

// A Matroska file with two audio streams in different languages and tags in capital letters.
TEST_F(MediaProbeTest, MatroskaWithTwoAudioStreamsRecordsMatchFFprobe) {
  const std::string file = Fixture("two_audio.mkv");
  const TProps props = FFprobe(file);
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  EXPECT_EQ(probe.StreamCount(), 3);
  EXPECT_EQ(probe.VideoStreamCount(), 1);
  EXPECT_EQ(probe.AudioStreamCount(), 2);
  EXPECT_EQ(probe.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(probe.FileSize(), std::stoll(Get(props, "format.size")));

  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  ExpectFileFields(info, props);
  // Matroska keeps most tag names in capitals; the record finds them all the same.
  EXPECT_EQ(info.Title, "Two Voices");
  EXPECT_EQ(info.Author, "Tarvex Band");
  EXPECT_EQ(info.Comment, "made for tests");
  EXPECT_EQ(info.Genre, "Test");
  EXPECT_EQ(info.Album, "Fixture Album");
  EXPECT_EQ(info.Copyright, "(c) Tarvex");
  EXPECT_EQ(info.Year, 2019);
  EXPECT_EQ(info.Track, 0);
  // No creation time is stored, so the timestamp is 0 for this loaded file. It is -1 only when no
  // file is loaded.
  EXPECT_EQ(info.Timestamp, 0);

  ExpectVideoStream(probe, props, 0, 4.0f / 3.0f);
  ExpectAudioStream(probe, props, 1);
  ExpectAudioStream(probe, props, 2);
  // Language and sample rate tell the two audio streams apart, which shows that each index reads
  // its own stream.
  TAudioStreamInfo english, french;
  probe.GetAudioStreamInfo(1, english);
  probe.GetAudioStreamInfo(2, french);
  EXPECT_EQ(english.Language, "eng");
  EXPECT_EQ(french.Language, "fre");
  EXPECT_EQ(english.SampleRate, 44100);
  EXPECT_EQ(french.SampleRate, 48000);
}

TEST_F(MediaProbeTest, Mp3TagsFillYearTrackAndAuthorFromArtist) {
  const std::string file = Fixture("audio.mp3");
  const TProps props = FFprobe(file);
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  ExpectFileFields(info, props);
  EXPECT_EQ(info.Title, "Song Title");
  EXPECT_EQ(info.Author, "Song Artist");
  EXPECT_EQ(info.Album, "Song Album");
  EXPECT_EQ(info.Year, 2018);
  // Only the number before the slash counts as the track.
  EXPECT_EQ(info.Track, 7);  // "7/12"
  ExpectAudioStream(probe, props, 0);
  EXPECT_EQ(probe.MainStreamIndex(), 0);  // no video: the first audio stream
}

// Covers each fixture expected to load, checking what applies to any file. The size must match the
// file on disk, not ffprobe's format.size. Each stream's kind must agree with ffprobe's
// codec_type. Every video stream in this set displays at 4:3.
TEST_F(MediaProbeTest, EveryGoodFixtureReportsItsSizeOnDiskAndFFprobesNumbers) {
  for (const char* name : {"h264_aac.mp4", "mpeg4_mp3.avi", "two_audio.mkv", "audio.mp3", "audio.wav",
                           "two_programs.ts", "language_only.nut", "ntsc.mp4"}) {
    SCOPED_TRACE(name);
    const std::string file = Fixture(name);
    const TProps props = FFprobe(file);
    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
    EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(std::filesystem::file_size(file)));
    EXPECT_EQ(probe.StreamCount(), std::stoi(Get(props, "format.nb_streams")));
    EXPECT_EQ(probe.ProgramCount(), std::stoi(Get(props, "format.nb_programs")));
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    ExpectFileFields(info, props);
    // The loop is bounded by the probe's own count, which was just checked against nb_streams.
    for (int i = 0; i < probe.StreamCount(); ++i) {
      const std::string kind = Get(props, StreamKey(i, "codec_type"));
      EXPECT_EQ(probe.IsVideoStream(i), kind == "video");
      EXPECT_EQ(probe.IsAudioStream(i), kind == "audio");
      if (kind == "audio") ExpectAudioStream(probe, props, i);
      if (kind == "video") ExpectVideoStream(probe, props, i, 4.0f / 3.0f);
    }
  }
}

TEST_F(MediaProbeTest, AudioOnlyFilesHaveNoVideoStream) {
  for (const char* name : {"audio.mp3", "audio.wav"}) {
    SCOPED_TRACE(name);
    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(Fixture(name))) << probe.LastErrMsg();
    EXPECT_EQ(probe.VideoStreamCount(), 0);
    EXPECT_EQ(probe.FirstVideoStreamIndex(), -1);
    EXPECT_EQ(probe.AudioStreamCount(), 1);
    // Cleared after loading, so the count below sees only the entries of the failed query.
    logged_.clear();
    TVideoStreamInfo info;
    info.Width = 640;  // stale values must not survive
    info.Codec = "stale";
    // A failed query resets every field, even those set beforehand: strings become empty, numbers
    // -1 and the aspect ratio -1.0f.
    probe.GetVideoStreamInfo(-1, info);
    EXPECT_EQ(probe.LastErrMsg(), "no video stream.");
    EXPECT_EQ(info.Language, "");
    EXPECT_EQ(info.Codec, "");
    for (int64_t v : {info.StartTime, info.StartTimeUS, info.Duration, info.DurationUS})
      EXPECT_EQ(v, -1);
    for (int v : {info.BitRate, info.Height, info.Width, info.PixelFormat, info.FrameRateNum, info.FrameRateDen})
      EXPECT_EQ(v, -1);
    EXPECT_EQ(info.DisplayAspectRatio, -1.0f);
    auto mine = LoggedBy(&probe);
    // Exactly one error entry, with the same text as LastErrMsg.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].level, llError);
    EXPECT_EQ(mine[0].msg, "no video stream.");
  }
}

TEST_F(MediaProbeTest, VideoOnlyFileHasNoAudioStream) {
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(Fixture("ntsc.mp4"))) << probe.LastErrMsg();
  TAudioStreamInfo info;
  info.Channels = 2;
  info.Language = "stale";
  // The audio record is reset in the same way as the video record is for audio-only files.
  probe.GetAudioStreamInfo(-1, info);
  EXPECT_EQ(probe.LastErrMsg(), "no audio stream.");
  EXPECT_EQ(info.Language, "");
  EXPECT_EQ(info.Codec, "");
  for (int64_t v : {info.StartTime, info.StartTimeUS, info.Duration, info.DurationUS}) EXPECT_EQ(v, -1);
  for (int v : {info.BitRate, info.Channels, info.SampleRate, info.SampleFormat}) EXPECT_EQ(v, -1);
  TVideoStreamInfo video;
  probe.GetVideoStreamInfo(-1, video);
  // The NTSC fixture gives the unreduced-looking but already reduced pair 30000/1001.
  EXPECT_EQ(video.FrameRateNum, 30000);
  EXPECT_EQ(video.FrameRateDen, 1001);
}

// Two kinds of failure are checked. An index outside 0..StreamCount-1 gives "stream index #N is
// invalid.", and a valid index of the other kind gives "stream #N is not audio/video stream.". The
// Is* queries also report a bad index, beyond returning false.
TEST_F(MediaProbeTest, BadIndexesAndWrongKindsAreReportedWithNeutralValues) {
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(Fixture("h264_aac.mp4"))) << probe.LastErrMsg();
  enum Query { Audio, Video, IsAudio, IsVideo };
  const struct {
    Query query;
    int index;
    const char* message;
  } cases[] = {{Audio, 2, "stream index #2 is invalid."},  {Video, 7, "stream index #7 is invalid."},
               {Audio, 0, "stream #0 is not audio stream."}, {Video, 1, "stream #1 is not video stream."},
               {IsAudio, -1, "stream index #-1 is invalid."}, {IsVideo, 2, "stream index #2 is invalid."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case must log exactly one entry, so the capture restarts here. Because of this, the
    // successful fill inside the case must not log at error level.
    logged_.clear();
    switch (c.query) {
      case Audio: {
        TAudioStreamInfo info;
        probe.GetAudioStreamInfo(1, info);  // filled first, so a reset shows
        ASSERT_EQ(info.SampleRate, 44100);
        probe.GetAudioStreamInfo(c.index, info);
        EXPECT_EQ(info.SampleRate, -1);
        EXPECT_EQ(info.Codec, "");
        EXPECT_EQ(info.DurationUS, -1);
        break;
      }
      case Video: {
        TVideoStreamInfo info;
        probe.GetVideoStreamInfo(0, info);
        ASSERT_EQ(info.Width, 160);
        probe.GetVideoStreamInfo(c.index, info);
        EXPECT_EQ(info.Width, -1);
        EXPECT_EQ(info.DisplayAspectRatio, -1.0f);
        EXPECT_EQ(info.Language, "");
        break;
      }
      case IsAudio:
        EXPECT_FALSE(probe.IsAudioStream(c.index));
        break;
      case IsVideo:
        EXPECT_FALSE(probe.IsVideoStream(c.index));
        break;
    }
    // The stored text and the single logged message are the same string.
    EXPECT_EQ(probe.LastErrMsg(), c.message);
    auto mine = LoggedBy(&probe);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].level, llError);
    EXPECT_EQ(mine[0].msg, c.message);
  }
  // After all the failures the probe still answers correctly, so errors do not unload it. Asking
  // IsAudioStream about a valid video index simply gives false.
  EXPECT_TRUE(probe.IsAudioStream(1));
  EXPECT_TRUE(probe.IsVideoStream(0));
  EXPECT_FALSE(probe.IsAudioStream(0));
}

TEST_F(MediaProbeTest, QueriesWithoutAFileSayFileNotLoadedAtWarningLevel) {
  // Every query runs on its own new probe that never loaded a file. The error text must then be
  // "file not loaded." and the level a warning, not the error used for bad indexes on a loaded
  // probe.
  const std::vector<std::pair<const char*, std::function<void(TMediaProbe&)>>> queries = {
      {"GetFileStreamInfo",
       [](TMediaProbe& p) {
         TFileStreamInfo info;
         info.Title = "stale";
         p.GetFileStreamInfo(info);
         EXPECT_EQ(info.Title, "");
         // The file record resets to -1 throughout, including Timestamp, Year and Track, which is
         // unlike the 0 that a loaded file without those tags gives.
         for (int64_t v : {info.StartTime, info.Duration, info.Timestamp}) EXPECT_EQ(v, -1);
         for (int v : {info.BitRate, info.Year, info.Track}) EXPECT_EQ(v, -1);
       }},
      {"GetAudioStreamInfo",
       [](TMediaProbe& p) {
         TAudioStreamInfo info;
         p.GetAudioStreamInfo(-1, info);
         EXPECT_EQ(info.SampleRate, -1);
       }},
      {"GetVideoStreamInfo",
       [](TMediaProbe& p) {
         TVideoStreamInfo info;
         p.GetVideoStreamInfo(0, info);
         EXPECT_EQ(info.Width, -1);
       }},
      {"IsAudioStream", [](TMediaProbe& p) { EXPECT_FALSE(p.IsAudioStream(0)); }},
      {"IsVideoStream", [](TMediaProbe& p) { EXPECT_FALSE(p.IsVideoStream(0)); }},
      {"FormatInfoText", [](TMediaProbe& p) { EXPECT_EQ(p.FormatInfoText(), ""); }},
      {"FileName", [](TMediaProbe& p) { EXPECT_EQ(p.FileName(), ""); }},
      {"FormatName", [](TMediaProbe& p) { EXPECT_EQ(p.FormatName(), ""); }},
  };
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    logged_.clear();
    TMediaProbe probe;
    // These two counts run before the query. Together with it, exactly one warning entry from the
    // probe is expected.
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_EQ(probe.FileSize(), -1);
    query(probe);
    EXPECT_EQ(probe.LastErrMsg(), "file not loaded.");
    auto mine = LoggedBy(&probe);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].level, llWarning);
  }
}

// ---------------------------------------------------------------------------------------------
// Failures

void ExpectEmpty(TMediaProbe& probe) {
  // The state of a probe holding nothing. It is used after a failed load, after Close and after
  // detaching. Every count and first index, including the main stream index, is -1, and the
  // context is null.
  EXPECT_FALSE(probe.Loaded());
  EXPECT_EQ(probe.Context(), nullptr);
  EXPECT_EQ(probe.FileSize(), -1);
  for (int v : {probe.StreamCount(), probe.ProgramCount(), probe.AudioStreamCount(), probe.VideoStreamCount(),
                probe.SubtitleStreamCount(), probe.FirstAudioStreamIndex(), probe.FirstVideoStreamIndex(),
                probe.FirstSubtitleStreamIndex(), probe.MainStreamIndex()})
    EXPECT_EQ(v, -1);
}

TEST_F(MediaProbeTest, BadInputsFailWithTheFileNameAndTheReasonAndLeaveTheProbeEmpty) {
  // A single file name of 5000 characters, longer than a file system allows for one name, which
  // produces the "File name too long" reason.
  const std::string tooLong = test::TempDir() + "/" + std::string(5000, 'a') + ".mp4";
  const struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {Fixture("empty.mp4"), "Invalid data found when processing input"},
      {Fixture("random.mp4"), "Invalid data found when processing input"},
      {Fixture("truncated.mp4"), "Invalid data found when processing input"},
      {Fixture("dir.mp4"), "Is a directory"},
      {Fixture("no-such-file.mp4"), "No such file or directory"},
      {tooLong, "File name too long"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 200 characters so the long name does not flood the output.
    SCOPED_TRACE(c.file.substr(0, 200));
    TMediaProbe probe;
    // A loaded file goes away when the next load fails.
    ASSERT_TRUE(probe.LoadFile(Fixture("h264_aac.mp4"))) << probe.LastErrMsg();
    // Cleared after the good load, so only the failed load's entries are counted.
    logged_.clear();
    EXPECT_FALSE(probe.LoadFile(c.file));
    // The reasons are the system and FFmpeg error texts, placed after the file name and ": ".
    EXPECT_EQ(probe.LastErrMsg(), c.file + ": " + c.reason);
    ExpectEmpty(probe);
    auto mine = LoggedBy(&probe);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].level, llError);
    EXPECT_EQ(mine[0].msg, probe.LastErrMsg());
  }
}

// An unknown format name fails before anything is logged, even by other components, since the
// whole capture must stay empty. The file loaded earlier is still dropped.
TEST_F(MediaProbeTest, UnknownFormatNameFailsWithoutLogging) {
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(Fixture("h264_aac.mp4"))) << probe.LastErrMsg();
  logged_.clear();
  EXPECT_FALSE(probe.LoadFile(Fixture("h264_aac.mp4"), "nosuchformat"));
  EXPECT_EQ(probe.LastErrMsg(), "Unknown input format: nosuchformat");
  EXPECT_TRUE(logged_.empty());
  ExpectEmpty(probe);
}

// A requested format name is kept while the file is open and cleared by Close.
TEST_F(MediaProbeTest, NamedFormatIsUsedAndRemembered) {
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(Fixture("two_programs.ts"), "mpegts")) << probe.LastErrMsg();
  EXPECT_EQ(probe.FormatName(), "mpegts");
  EXPECT_EQ(probe.RequestedFormatName(), "mpegts");
  probe.Close();
  EXPECT_EQ(probe.RequestedFormatName(), "");
  ExpectEmpty(probe);
}

// ---------------------------------------------------------------------------------------------
// Report

struct TReportCase {
  // The fixture file name, passed to Fixture.
  const char* name;
  std::vector<std::string> lines;      // present exactly as written
  std::vector<std::string> fragments;  // found somewhere in the text
  std::vector<std::string> absent;     // found nowhere in the text
};

// For each fixture, the head of the report is checked line by line against ffprobe, then each
// stream's line, then the case's own lines, fragments and absent texts. Some expectations are kept
// partial: "Time Stamp: 20" checks only the year prefix, because the local time zone shifts the
// rest. "[0x" must not appear for AVI, whose streams carry no IDs. "  language" must never appear,
// because the language shows in the stream line instead.
TEST_F(MediaProbeTest, ReportLinesMatchFFprobeForEveryFixture) {
  const std::vector<TReportCase> cases = {
      {"h264_aac.mp4",
       {"Format Long Name: QuickTime / MOV", "Duration: 00:00:02.000", "StartTime: 0.000000", "Metadata:",
        "  title           : Tarvex Test", "  Metadata:", "    handler_name    : VideoHandler"},
       {"Stream #0[0x1](und), 1/12800: Video: h264", ", 25 fps, 25 tbr, 12800 tbn, StartTime: 0.000000, Duration: 00:00:02.000",
        "Stream #1[0x2](und), 1/44100: Audio: aac", "Time Stamp: 20"},
       {"Program", "PAR", "tbc", "  language"}},
      {"ntsc.mp4", {}, {", 29.97 fps, 29.97 tbr, 30k tbn"}, {"Time Stamp:"}},
      {"mpeg4_mp3.avi",
       {},
       {"Stream #0, 1/25: Video: mpeg4", ", 25 fps, 25 tbr, 25 tbn", "Stream #1, 32/1225: Audio: mp3"},
       {"[0x"}},
      {"two_audio.mkv",
       {"Metadata:", "  ARTIST          : Tarvex Band", "  DATE            : 2019"},
       {"Stream #0, 1/1000: Video: mpeg4", ", 25 fps, 25 tbr, 1k tbn", "Stream #1(eng), 1/1000: Audio: vorbis",
        "Stream #2(fre), 1/1000: Audio: vorbis", "Duration: N/A"},
       {}},
      {"audio.mp3",
       {"  track           : 7/12", "  artist          : Song Artist"},
       {"Stream #0, 1/14112000: Audio: mp3"},
       {"fps", "Stream #1"}},
      {"audio.wav", {}, {"Stream #0, 1/44100: Audio: pcm_s16le"}, {"StartTime"}},
      {"two_programs.ts",
       {"Program 1 ProviderOne@One", "Program 2 ProviderTwo@Two", "  Metadata:", "    service_name    : One",
        "    service_provider: ProviderTwo"},
       {"Stream #0[0x100], 1/90000: Video: mpeg2video", ", 25 fps, 25 tbr, 90k tbn", "Stream #3[0x103], 1/90000: Audio: mp2"},
       {}},
      {"language_only.nut",
       {},
       {"Stream #0(eng), 1/51200: Video: h264", "Stream #1(ger), 1/44100: Audio: aac"},
       {"Metadata:", "  language", ": eng\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Fixture(c.name);
    const TProps props = FFprobe(file);
    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
    const std::string text = probe.FormatInfoText();
    // The report always ends with a newline, so Lines yields no empty last entry.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = Lines(text);
    SCOPED_TRACE(text);

    // The head, in order.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "File Name: " + file);
    EXPECT_EQ(lines[1], "Format Name: " + Get(props, "format.format_name"));
    EXPECT_EQ(lines[2], "Format Long Name: " + Get(props, "format.format_long_name"));
    // The size text is checked only by its prefix. Its value is checked elsewhere against the file
    // on disk.
    EXPECT_EQ(lines[3].rfind("File Size: ", 0), 0u);
    const int64_t duration = Microseconds(Get(props, "format.duration"), -1);
    EXPECT_EQ(lines[4], duration < 0 ? "Duration: N/A" : "Duration: " + ClockText(duration));
    const std::string start = Get(props, "format.start_time");
    // A negative start time, like an absent one, must leave no StartTime line.
    const bool hasStart = start != "N/A" && start[0] != '-';
    EXPECT_EQ(IndexOfLineStartingWith(lines, "StartTime: "), hasStart ? 5 : -1);
    if (hasStart) {
      EXPECT_EQ(lines[5], "StartTime: " + start);
    }
    // Integer division gives whole kb/s: 128000 gives "128 kb/s" and 1999 gives "1 kb/s". A rate
    // of 0, or an absent one, gives N/A.
    const int64_t bitRate = Integer(Get(props, "format.bit_rate"), 0);
    EXPECT_EQ(lines[hasStart ? 6 : 5],
              bitRate < 1 ? "Bit Rate: N/A" : "Bit Rate: " + std::to_string(bitRate / 1000) + " kb/s");

    // One line per stream, each once, in program order and then index order.
    const int streams = std::stoi(Get(props, "format.nb_streams"));
    // The number of stream lines must equal the number of streams, so no stream may appear twice
    // or be missing.
    EXPECT_EQ(CountLinesStartingWith(lines, "Stream #"), streams);
    int previous = -1;
    for (int i = 0; i < streams; ++i) {
      const std::string prefix = "Stream #" + std::to_string(i);
      int at = -1, count = 0;
      for (size_t k = 0; k < lines.size(); ++k) {
        // A digit right after the prefix means a longer index, so "Stream #1" does not match
        // "Stream #12".
        if (lines[k].rfind(prefix, 0) == 0 && (lines[k].size() == prefix.size() || !std::isdigit(lines[k][prefix.size()]))) {
          at = static_cast<int>(k);
          ++count;
        }
      }
      EXPECT_EQ(count, 1) << prefix;
      // Positions must rise with the index. In these fixtures, program order and index order
      // agree.
      EXPECT_GT(at, previous) << prefix;
      previous = at;
      const std::string& line = lines[at];
      // The stream's time base appears as ", num/den: ", for example ", 1/12800: ".
      EXPECT_NE(line.find(", " + Get(props, StreamKey(i, "time_base")) + ": "), std::string::npos) << line;
      // Any stream that is not video is expected to be labelled Audio, followed by ffprobe's codec
      // name.
      EXPECT_NE(line.find(": " + std::string(Get(props, StreamKey(i, "codec_type")) == "video" ? "Video" : "Audio") +
                          ": " + Get(props, StreamKey(i, "codec_name"))),
                std::string::npos)
          << line;
      const std::string streamStart = Get(props, StreamKey(i, "start_time"));
      if (streamStart == "N/A") {
        EXPECT_EQ(line.find("StartTime"), std::string::npos) << line;
      } else {
        // When present, the start time is ffprobe's exact six-decimal text between ", StartTime: "
        // and ", ".
        EXPECT_NE(line.find(", StartTime: " + streamStart + ", "), std::string::npos) << line;
      }
      const int64_t streamDuration = Microseconds(Get(props, StreamKey(i, "duration")), -1);
      const std::string durationText = streamDuration < 0 ? "N/A" : ClockText(streamDuration);
      // Each stream line ends with its duration, cut to milliseconds by ClockText, or with N/A.
      EXPECT_TRUE(line.ends_with(", Duration: " + durationText)) << line;
    }

    // Lines must match whole lines, fragments may sit anywhere, and absent texts must not occur
    // anywhere in the report.
    for (const auto& line : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "missing line: " << line;
    for (const auto& fragment : c.fragments) EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
    for (const auto& fragment : c.absent) EXPECT_EQ(text.find(fragment), std::string::npos) << fragment;
  }
}

// Each program line is followed by its own streams, and no stream shows twice. The first 16
// characters of each line are enough to tell the programs and streams apart.
TEST_F(MediaProbeTest, ProgramsListTheirOwnStreamsUnderThemAndNoStreamTwice) {
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(Fixture("two_programs.ts"))) << probe.LastErrMsg();
  EXPECT_EQ(probe.ProgramCount(), 2);
  const auto lines = Lines(probe.FormatInfoText());
  std::vector<std::string> outline;
  for (const auto& line : lines)
    if (line.rfind("Program ", 0) == 0 || line.rfind("Stream #", 0) == 0) outline.push_back(line.substr(0, 16));
  const std::vector<std::string> expected = {"Program 1 Provid", "Stream #0[0x100]", "Stream #1[0x101]",
                                             "Program 2 Provid", "Stream #2[0x102]", "Stream #3[0x103]"};
  EXPECT_EQ(outline, expected);
  // Stream 2 is the second program's video stream, with a rate of 25/1.
  TVideoStreamInfo video;
  probe.GetVideoStreamInfo(2, video);
  EXPECT_EQ(video.FrameRateNum, 25);
  EXPECT_EQ(video.FrameRateDen, 1);
}

// The container's sample aspect ratio of 4:3 differs from the codec's 1:1. The report then adds
// PAR and DAR after the codec's bracket. 160x120 with 4:3 pixels gives 640:360, which is 16:9.
TEST_F(MediaProbeTest, ContainerAspectRatioThatDiffersFromTheCodecsIsShownAsParAndDar) {
  const std::string file = Fixture("aspect.mkv");
  const TProps props = FFprobe(file);
  ASSERT_EQ(Get(props, StreamKey(0, "sample_aspect_ratio")), "4:3");  // the container's value
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  const std::string text = probe.FormatInfoText();
  EXPECT_NE(text.find("160x120 [SAR 1:1 DAR 4:3], PAR 4:3 DAR 16:9, 25 fps, 25 tbr, 1k tbn"), std::string::npos)
      << text;
  TVideoStreamInfo info;
  probe.GetVideoStreamInfo(-1, info);
  // The record follows the codec's square pixels, not the container's ratio.
  EXPECT_FLOAT_EQ(info.DisplayAspectRatio, 4.0f / 3.0f);

  // Without the difference there is no PAR part.
  ASSERT_TRUE(probe.LoadFile(Fixture("two_audio.mkv"))) << probe.LastErrMsg();
  EXPECT_EQ(probe.FormatInfoText().find("PAR"), std::string::npos);
}

TEST_F(MediaProbeTest, ContainerWithoutTagsAndLanguageOnlyStreamsShowsNoMetadataBlock) {
  const std::string file = Fixture("language_only.nut");
  const TProps props = FFprobe(file);
  // The fixture really is what the case needs: no container tags, one tag per stream.
  for (const auto& [key, value] : props) {
    if (key.find(".tags.") == std::string::npos) continue;
    EXPECT_TRUE(key.ends_with(".tags.language")) << key << "=" << value;
  }
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg();
  const std::string text = probe.FormatInfoText();
  // Language-only streams and an untagged container together produce no Metadata header anywhere.
  EXPECT_EQ(text.find("Metadata"), std::string::npos) << text;
  EXPECT_NE(text.find("Stream #0(eng)"), std::string::npos) << text;
}

// The report for a file reached through a Cyrillic name, read under the C locale, must equal the
// report for the same content under its ASCII name, apart from the first line.
TEST_F(MediaProbeTest, CyrillicNameUnderTheCLocaleGivesTheSameReport) {
  const std::string original = Fixture("h264_aac.mp4");
  const std::string cyrillic = Fixture("видео.mp4");
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(original)) << probe.LastErrMsg();
  const auto expected = Lines(probe.FormatInfoText());

  // The returned pointer may be overwritten by the next setlocale call, so a std::string copy is
  // kept.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  // Every probe call that needs the C locale runs before the locale is restored. The ASSERT comes
  // only afterwards, so a failure cannot leave the locale changed.
  const bool loaded = probe.LoadFile(cyrillic);
  const std::string text = loaded ? probe.FormatInfoText() : "";
  const std::string fileName = loaded ? probe.FileName() : "";
  const int64_t size = probe.FileSize();
  std::setlocale(LC_ALL, saved.c_str());

  ASSERT_TRUE(loaded) << probe.LastErrMsg();
  EXPECT_EQ(fileName, cyrillic);
  // The Cyrillic fixture holds the same bytes, so its size is compared with the original file's.
  EXPECT_EQ(size, static_cast<int64_t>(std::filesystem::file_size(original)));
  auto actual = Lines(text);
  ASSERT_EQ(actual.size(), expected.size()) << text;
  EXPECT_EQ(actual[0], "File Name: " + cyrillic);
  for (size_t i = 1; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]);
}

// ---------------------------------------------------------------------------------------------
// Attached containers

// Reads a file through an AVIOContext that cannot seek, so the container cannot tell its size.
class TUnseekableInput {
 public:
  // The buffer comes from av_malloc, as avio_alloc_context requires. There is no write or seek
  // callback, so the context cannot seek and avio_size reports a negative value. The object is the
  // context's opaque pointer, so it must stay at one address and outlive any format context that
  // uses pb_.
  explicit TUnseekableInput(const std::string& file) : stream_(file, std::ios::binary) {
    auto* buffer = static_cast<unsigned char*>(lib::avutil.av_malloc(kBufferSize));
    pb_ = lib::avformat.avio_alloc_context(buffer, kBufferSize, 0, this, &Read, nullptr, nullptr);
  }
  ~TUnseekableInput() {
    if (pb_) {
      // The buffer is freed through pb_, because the context may have replaced the one passed at
      // construction. av_freep also sets the pointer to null.
      lib::avutil.av_freep(&pb_->buffer);
      lib::avformat.avio_context_free(&pb_);
    }
  }
  AVIOContext* pb() const { return pb_; }

 private:
  static constexpr int kBufferSize = 4096;
  // Returns the number of bytes read, so a short read at the end still delivers its bytes.
  // AVERROR_EOF is returned only when nothing was read.
  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<TUnseekableInput*>(opaque);
    self->stream_.read(reinterpret_cast<char*>(buf), size);
    const auto got = self->stream_.gcount();
    return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
  }
  std::ifstream stream_;
  AVIOContext* pb_ = nullptr;
};

// The format context is opened by the test over custom I/O, then lent to probes that must read it
// without closing it. Setting ic->pb before avformat_open_input makes FFmpeg read through the
// test's callbacks. The name is then used only as the file name.
TEST_F(MediaProbeTest, AttachedContextIsReadButNeverClosedByTheProbe) {
  const std::string file = Fixture("two_programs.ts");
  TUnseekableInput input(file);
  ASSERT_NE(input.pb(), nullptr);
  AVFormatContext* ic = lib::avformat.avformat_alloc_context();
  ASSERT_NE(ic, nullptr);
  ic->pb = input.pb();
  ASSERT_EQ(lib::avformat.avformat_open_input(&ic, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(lib::avformat.avformat_find_stream_info(ic, nullptr), 0);
  // The size must come from somewhere else. The probe's value below is checked against the file on
  // disk.
  ASSERT_LT(lib::avformat.avio_size(ic->pb), 0);  // the container itself cannot tell the size

  {
    TMediaProbe probe;
    probe.AttachContext(ic);
    EXPECT_TRUE(probe.Loaded());
    EXPECT_EQ(probe.StreamCount(), 4);
    EXPECT_EQ(probe.ProgramCount(), 2);
    EXPECT_EQ(probe.FileName(), file);
    // The size comes from the file on disk.
    EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(std::filesystem::file_size(file)));
    EXPECT_NE(probe.FormatInfoText().find("Program 2 ProviderTwo@Two"), std::string::npos);
    // Close empties the probe but leaves the context open, so it can be attached again right away.
    probe.Close();
    ExpectEmpty(probe);

    // Attaching again and letting the probe go out of scope must not close it either.
    probe.AttachContext(ic);
    EXPECT_EQ(probe.StreamCount(), 4);
  }

  {
    // Loading a file drops an attached context without closing it.
    TMediaProbe probe;
    probe.AttachContext(ic);
    ASSERT_TRUE(probe.LoadFile(Fixture("audio.wav"))) << probe.LastErrMsg();
    EXPECT_EQ(probe.StreamCount(), 1);
    // Attaching null empties the probe: the file it had loaded goes away too.
    probe.AttachContext(nullptr);
    ExpectEmpty(probe);
  }

  // The context still works for its owner.
  AVPacket* packet = lib::avcodec.av_packet_alloc();
  EXPECT_EQ(lib::avformat.av_read_frame(ic, packet), 0);
  lib::avcodec.av_packet_free(&packet);
  // The context is closed before input's destructor frees the I/O context it reads through.
  // avformat_close_input sets ic to null.
  lib::avformat.avformat_close_input(&ic);
  EXPECT_EQ(ic, nullptr);
}

// Close leaves the probe in the empty state. A second Close changes nothing. A later load works
// like the first one, with the new file's stream count and format name.
TEST_F(MediaProbeTest, CloseEmptiesTheProbeAndAnotherFileCanBeLoaded) {
  TMediaProbe probe;
  ASSERT_TRUE(probe.LoadFile(Fixture("two_audio.mkv"))) << probe.LastErrMsg();
  EXPECT_EQ(probe.StreamCount(), 3);
  probe.Close();
  ExpectEmpty(probe);
  probe.Close();  // twice is harmless
  ASSERT_TRUE(probe.LoadFile(Fixture("audio.mp3"))) << probe.LastErrMsg();
  EXPECT_EQ(probe.StreamCount(), 1);
  EXPECT_EQ(probe.FormatName(), "mp3");
}

}  // namespace
}  // namespace tarvex

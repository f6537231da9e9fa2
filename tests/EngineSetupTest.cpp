// Transcoder setup checked on real conversions: every output container gets the codecs, frame
// size, frame rate, sample rate, channels and duration its options ask for; input streams are
// mapped to output streams by kind, by analysed size or by explicit maps; setup refusals carry
// their messages. Outputs are examined independently with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Converter.h"
#include "MediaLogger.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace tarvex;
using tarvex::test::Fixture;
using tarvex::test::RunCommand;
using tarvex::test::TempDir;
using namespace tarvex::test::engine;

// Matches the name only as a whole word between whitespace in ffmpeg's encoder list, so "x264"
// would not match a "libx264" line; the name goes into the pattern unescaped.
bool EncoderAvailable(const std::string& name) {
  std::string out;
  RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null", &out);
  return std::regex_search(out, std::regex("\\s" + name + "\\s"));
}

// Returns -1 when ffprobe prints nothing or a value starting with 'N' ("N/A"). Otherwise std::stod
// reads the leading number and ignores the trailing newline.
double FormatDuration(const std::string& file) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'", &out);
  return out.empty() || out[0] == 'N' ? -1.0 : std::stod(out);
}

// Counts every stream of the file whose codec_type line starts with kind, as a prefix test. For
// example, "audio" counts each audio stream; no stream selection is passed to ffprobe.
int StreamCount(const std::string& file, const std::string& kind) {
  std::string out;
  RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "'", &out);
  std::stringstream lines(out);
  int n = 0;
  for (std::string l; std::getline(lines, l);) n += l.rfind(kind, 0) == 0;
  return n;
}

class EngineSetupTest : public TConversionTest {};

// ---- Containers and their parameters ----

struct ContainerCase {
  const char* name;
  // The extension alone picks the container: both DVD and VCD cases write "out.mpg" and differ
  // only by their target option.
  const char* file;  // output file name: its extension picks the container
  const char* ext;   // option lines
  const char* format;
  // A null videoCodec means no video stream is expected, and width, height and frameRate are then
  // ignored.
  const char* videoCodec;  // nullptr: no video stream
  int width, height;
  // Compared as ffprobe prints r_frame_rate, a reduced fraction: an r=12.5 option is expected as
  // "25/2".
  const char* frameRate;
  const char* audioCodec;
  int sampleRate, channels;
  // When non-null and absent from the encoder list, the case is skipped rather than failed.
  const char* needs;  // an encoder that must be present, or nullptr
};

class ContainerTest : public EngineSetupTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ContainerTest, OutputMatchesItsOptions) {
  const ContainerCase& c = GetParam();
  // Some cases need an encoder only implicitly: avi and flv ask for no audio codec, yet expect
  // mp3, so libmp3lame must exist.
  if (c.needs && !EncoderAvailable(c.needs)) GTEST_SKIP() << c.needs << " is not available";
  TConverter converter;
  const std::string out = Out(c.file);
  EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), out, Options(c.ext)));
  std::string format;
  RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + out + "'",
             &format);
  // With nw=1:nk=1 ffprobe prints the bare value followed by a newline, hence the appended "\n".
  EXPECT_EQ(format, std::string(c.format) + "\n");
  if (c.videoCodec) {
    // Asserted first so the at() lookups below do not throw on a file with no video stream.
    ASSERT_EQ(StreamCount(out, "video"), 1);
    const auto v = ProbeStream(out, "v:0", "codec_name,width,height,r_frame_rate");
    EXPECT_EQ(v.at("codec_name"), c.videoCodec);
    EXPECT_EQ(v.at("width"), std::to_string(c.width));
    EXPECT_EQ(v.at("height"), std::to_string(c.height));
    EXPECT_EQ(v.at("r_frame_rate"), c.frameRate);
  } else {
    EXPECT_EQ(StreamCount(out, "video"), 0);
  }
  ASSERT_EQ(StreamCount(out, "audio"), 1);
  const auto a = ProbeStream(out, "a:0", "codec_name,sample_rate,channels");
  EXPECT_EQ(a.at("codec_name"), c.audioCodec);
  EXPECT_EQ(a.at("sample_rate"), std::to_string(c.sampleRate));
  EXPECT_EQ(a.at("channels"), std::to_string(c.channels));
  // Every container, audio-only ones included, must keep the same duration within 0.15 s.
  EXPECT_NEAR(FormatDuration(out), 2.0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ContainerTest,
    ::testing::Values(
        ContainerCase{"mp4", "out.mp4", "vcodec=mpeg4\n", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", 160, 120,
                      "25/1", "aac", 44100, 2, nullptr},
        ContainerCase{"avi", "out.avi", "ar=22050\nac=1\n", "avi", "mpeg4", 160, 120, "25/1", "mp3", 22050, 1,
                      "libmp3lame"},
        ContainerCase{"mkv", "out.mkv", "vcodec=libx264\nacodec=aac\ns=320x240\nr=12.5\n", "matroska,webm",
                      "h264", 320, 240, "25/2", "aac", 44100, 2, "libx264"},
        ContainerCase{"flv", "out.flv", "ar=22050\n", "flv", "flv1", 160, 120, "25/1", "mp3", 22050, 2,
                      "libmp3lame"},
        ContainerCase{"3gp", "out.3gp", "vcodec=h263\nacodec=aac\ns=176x144\nar=22050\nac=1\n",
                      "mov,mp4,m4a,3gp,3g2,mj2", "h263", 176, 144, "25/1", "aac", 22050, 1, nullptr},
        ContainerCase{"wmv", "out.wmv", "vcodec=wmv2\nacodec=wmav2\n", "asf", "wmv2", 160, 120, "25/1",
                      "wmav2", 44100, 2, nullptr},
        ContainerCase{"pal_dvd", "out.mpg", "target=pal-dvd\n", "mpeg", "mpeg2video", 720, 576, "25/1", "ac3",
                      48000, 2, nullptr},
        ContainerCase{"ntsc_vcd", "out.mpg", "target=ntsc-vcd\n", "mpeg", "mpeg1video", 352, 240,
                      "30000/1001", "mp2", 44100, 2, nullptr},
        ContainerCase{"pal_dv", "out.dv", "target=pal-dv\n", "dv", "dvvideo", 720, 576, "25/1", "pcm_s16le",
                      48000, 2, nullptr},
        ContainerCase{"mp3", "out.mp3", "vn=1\n", "mp3", nullptr, 0, 0, "", "mp3", 44100, 2, "libmp3lame"},
        ContainerCase{"wav", "out.wav", "vn=1\nar=22050\n", "wav", nullptr, 0, 0, "", "pcm_s16le", 22050, 2,
                      nullptr},
        ContainerCase{"ogg", "out.ogg", "vn=1\nac=1\n", "ogg", nullptr, 0, 0, "", "vorbis", 44100, 1,
                      "libvorbis"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stream mapping ----

struct MappingCase {
  const char* name;
  const char* fixture;
  const char* ext;
  // The encoder's rate is that of the stream the output takes (the preferred one, or the map's).
  int sampleRate;
  // The end of the last audio packet must be within 0.15 s of this, which separates streams of
  // different lengths such as 2.0 s and 1.0 s.
  double audioSeconds;  // tells the chosen audio stream apart
  // Counted as a substring of the captured log and must appear exactly once.
  const char* mappingLine;
};

class MappingTest : public EngineSetupTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(MappingTest, OutputAudioComesFromTheExpectedStream) {
  const MappingCase& c = GetParam();
  LogCapture log;
  TConverter converter;
  const std::string out = Out(std::string(c.name) + ".mkv");
  EXPECT_FINISHED(
      Convert(converter, Fixture(c.fixture), out, Options(std::string("acodec=pcm_s16le\n") + c.ext)));
  const auto a = ProbeStream(out, "a:0", "sample_rate");
  EXPECT_EQ(a.at("sample_rate"), std::to_string(c.sampleRate));
  std::string text;
  // tail -1 keeps only the last packet, whose start plus duration gives the end of the audio.
  RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + out +
          "' | tail -1",
      &text);
  const size_t comma = text.find(',');
  ASSERT_NE(comma, std::string::npos) << text;
  // The last packet may be too short for a duration in the container's milliseconds ("N/A").
  EXPECT_NEAR(std::stod(text.substr(0, comma)) + std::atof(text.substr(comma + 1).c_str()), c.audioSeconds, 0.15);
  // The mapping block itself is logged once per conversion, so repeated per-stream lines would
  // also show up as extra counts.
  EXPECT_EQ(log.Count("Stream mapping:"), 1);
  EXPECT_EQ(log.Count(c.mappingLine), 1) << c.mappingLine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MappingTest,
    ::testing::Values(
        // As the ffmpeg tool ranks them: the stream marked default (the first) wins over an
        // unmarked one of as many channels, whatever their lengths.
        MappingCase{"default_of_equals", "two_audio.mkv", "", 44100, 2.0, "  Stream #0.1 -> #0.1 (Audio)"},
        MappingCase{"default_over_more_frames", "uneven_audio.mp4", "", 44100, 0.5,
                    "  Stream #0.1 -> #0.1 (Audio)"},
        MappingCase{"explicit_map", "two_audio.mkv", "map=0.0\nmap=0.2\n", 48000, 1.0,
                    "  Stream #0.2 -> #0.1 (Audio)"},
        MappingCase{"map_with_sync", "two_audio.mkv", "map=0.0\nmap=0.2:0.1\n", 48000, 1.0,
                    "  Stream #0.2 -> #0.1 (Audio)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineSetupTest, SyncStreamOfAMapIsReported) {
  LogCapture log;
  TConverter converter;
  EXPECT_FINISHED(Convert(converter, Fixture("two_audio.mkv"), Out("sync.mkv"),
                          Options("acodec=pcm_s16le\nmap=0.0\nmap=0.2:0.1\n")));
  // A ":0.1" suffix on a map names a sync stream, which the mapping line reports in brackets after
  // the audio mapping.
  EXPECT_EQ(log.Count(" [sync #0.1 (Audio)]"), 1);
  EXPECT_EQ(log.Count("  Stream #0.0 -> #0.0 (Video)"), 1);
}

// ---- Refusals ----

struct RefusalCase {
  const char* name;
  const char* ext;
  bool previewBitmap;
  const char* message;
};

class RefusalTest : public EngineSetupTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SetupFailsWithItsMessage) {
  const RefusalCase& c = GetParam();
  TConverter converter;
  // Only copy_with_preview turns preview bitmaps on. The handler is set in every case, so the
  // refusal comes from the flag and not from a missing handler.
  converter.SetPreviewBitmap(c.previewBitmap);
  converter.OnPreviewBitmap = [](TCustomConverter*, const TPreviewInfo&) {};
  Outcome r = Convert(converter, Fixture("two_audio.mkv"), Out(std::string(c.name) + ".mkv"), Options(c.ext));
  // Setup refusals surface after the start, in the terminate info, so the start itself must
  // succeed.
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.info.Failed);
  EXPECT_FALSE(r.info.Finished);
  EXPECT_EQ(r.info.ErrorMessage, c.message);
}

// The output has a video and an audio stream, so one map is too few and three are too many. Stream
// #0.7 and sync #0.9 lie beyond the fixture's streams.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"type_mismatch", "map=0.1\nmap=0.0\n", false,
                    "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
        RefusalCase{"too_few_maps", "map=0.0\n", false,
                    "Number of stream maps must match number of output streams"},
        RefusalCase{"too_many_maps", "map=0.0\nmap=0.1\nmap=0.2\n", false,
                    "Number of stream maps must match number of output streams"},
        RefusalCase{"missing_stream", "map=0.0\nmap=0.7\n", false, "Could not find input stream #0.7"},
        RefusalCase{"missing_sync", "map=0.0\nmap=0.1:0.9\n", false, "Could not find sync stream #0.9"},
        RefusalCase{"copy_with_preview", "vcodec=copy\n", true,
                    "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        RefusalCase{"copy_with_volume", "acodec=copy\nvol=512\n", false,
                    "-acodec copy and -vol are incompatible (frames are not decoded)"}),
    [](const auto& info) { return std::string(info.param.name); });

// vol=256 is treated as unchanged volume, so stream copy is accepted. The codec check below shows
// the audio was copied as vorbis rather than re-encoded.
TEST_F(EngineSetupTest, AudioCopyWithUnchangedVolumeWorks) {
  TConverter converter;
  const std::string out = Out("copy.mkv");
  EXPECT_FINISHED(Convert(converter, Fixture("two_audio.mkv"), out, Options("acodec=copy\nvol=256\n")));
  const auto a = ProbeStream(out, "a:0", "codec_name");
  EXPECT_EQ(a.at("codec_name"), "vorbis");
}

}  // namespace

// Structures real recordings have and the engine's own fixtures lacked: transport streams whose
// second half carries another program, an MP4 with a second video track that holds no sample,
// chained Ogg files whose codec changes. Fixtures are made here with the ffmpeg CLI (the empty
// track by editing the sample tables of a copied track); outputs are checked with ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Converter.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace tarvex;
using namespace tarvex::test::engine;
using tarvex::test::RunCommand;
using tarvex::test::TempDir;
using Clock = std::chrono::steady_clock;

std::string g_media;
std::string Media(const std::string& name) { return g_media + "/" + name; }

std::string Probe(const std::string& file, const std::string& entries, const std::string& select = "") {
  std::string out;
  RunCommand("ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select + " ") + entries +
                 " -of csv=p=0 '" + file + "'",
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

uint32_t ReadU32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
void WriteU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
}

// Empties the sample tables of the track-th 'trak' box of an MP4 (every entry count 0; the
// boxes keep their sizes, so no offset moves) and gives its media a 90 kHz clock: a track
// that is declared and holds nothing, as some recorders leave behind.
void EmptyTrack(std::string& bytes, int track) {
  struct Box {
    size_t at, size;
    std::string type;
  };
  std::vector<Box> found;
  const auto walk = [&](auto&& self, size_t from, size_t to) -> void {
    for (size_t i = from; i + 8 <= to;) {
      const size_t size = ReadU32(bytes, i);
      if (size < 8 || i + size > to) return;
      const std::string type = bytes.substr(i + 4, 4);
      found.push_back({i, size, type});
      if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts")
        self(self, i + 8, i + size);
      i += size;
    }
  };
  walk(walk, 0, bytes.size());
  int seen = -1;
  size_t trakBegin = 0, trakEnd = 0;
  for (const Box& b : found)
    if (b.type == "trak" && ++seen == track) trakBegin = b.at, trakEnd = b.at + b.size;
  ASSERT_GT(trakEnd, trakBegin) << "no track " << track;
  for (const Box& b : found) {
    if (b.at < trakBegin || b.at >= trakEnd) continue;
    if (b.type == "stts" || b.type == "stss" || b.type == "stsc" || b.type == "stco" || b.type == "co64" ||
        b.type == "ctts" || b.type == "sdtp" || b.type == "elst")
      WriteU32(bytes, b.at + 12, 0);
    else if (b.type == "stsz")
      WriteU32(bytes, b.at + 16, 0);
    else if (b.type == "mdhd" && bytes[b.at + 8] == 0) {
      WriteU32(bytes, b.at + 20, 90000);  // time scale
      WriteU32(bytes, b.at + 24, 0);      // duration
    }
  }
}

class EngineWildStructuresTest : public TConversionTest {
 protected:
  static void SetUpTestSuite() {
    g_media = TempDir();
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    // Two recordings joined with cat: the second carries another program on other PIDs and
    // begins after the stream analysis has ended, so the demuxer adds its streams midway.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i testsrc2=s=160x120:r=25:d=8 -f lavfi -i sine=d=8:sample_rate=48000 "
                              "-c:v libx264 -c:a mp2 -mpegts_service_id 1 -mpegts_start_pid 0x100 '" +
                         Media("first.ts") + "'"),
              0);
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i testsrc=s=160x120:r=25:d=3 -f lavfi -i sine=f=880:d=3:sample_rate=48000 "
                              "-c:v mpeg2video -c:a aac -mpegts_service_id 7 -mpegts_pmt_start_pid 0x1500 "
                              "-mpegts_start_pid 0x300 '" +
                         Media("second.ts") + "'"),
              0);
    ASSERT_EQ(RunCommand("cat '" + Media("first.ts") + "' '" + Media("second.ts") + "' > '" + Media("joined.ts") + "'"),
              0);
    // 1.1 s of 30 fps pictures and sound, and a copy of its video track that is then emptied.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i testsrc2=s=320x240:r=30 -f lavfi -i sine=sample_rate=44100 -t 1.09 "
                              "-c:v libx264 -c:a aac '" +
                         Media("base.mp4") + "'"),
              0);
    ASSERT_EQ(RunCommand(ff + "-i '" + Media("base.mp4") + "' -i '" + Media("base.mp4") +
                         "' -map 0 -map 1:v -c copy '" + Media("three.mp4") + "'"),
              0);
    std::ifstream in(Media("three.mp4"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EmptyTrack(bytes, 2);
    std::ofstream(Media("emptytrack.mp4"), std::ios::binary) << bytes;
    // Vorbis, then Opus, in one chained Ogg file.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i sine=d=2:sample_rate=44100 -c:a libvorbis '" + Media("v.ogg") + "'"), 0);
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i sine=f=660:d=2:sample_rate=48000 -c:a libopus '" + Media("o.ogg") + "'"),
              0);
    ASSERT_EQ(RunCommand("cat '" + Media("v.ogg") + "' '" + Media("o.ogg") + "' > '" + Media("chained.ogg") + "'"), 0);
    ASSERT_EQ(RunCommand("cat '" + Media("v.ogg") + "' '" + Media("v.ogg") + "' > '" + Media("twice.ogg") + "'"), 0);
  }
};

TEST_F(EngineWildStructuresTest, StreamsThatAppearMidwayAreDroppedNotIndexed) {
  // The joined file announces two streams; the second program's two arrive with the second half.
  ASSERT_EQ(Probe(Media("joined.ts"), "-show_entries format=nb_streams"), "2");
  TConverter converter;
  const Outcome outcome =
      Convert(converter, Media("joined.ts"), Out("joined.mp4"), Options("vcodec=mpeg4\nacodec=aac\n"));
  EXPECT_FINISHED(outcome);
  // As the ffmpeg tool does: the first program's 8 s, in its two streams.
  EXPECT_EQ(Probe(Out("joined.mp4"), "-show_entries stream=codec_type"), "video\naudio");
  EXPECT_NEAR(std::atof(Probe(Out("joined.mp4"), "-show_entries format=duration").c_str()), 8.0, 0.2);
}

TEST_F(EngineWildStructuresTest, AnEmptySecondVideoTrackSetsNeitherTheRateNorTheLength) {
  ASSERT_EQ(Probe(Media("emptytrack.mp4"), "-show_entries stream=codec_type"), "video\naudio\nvideo");
  // ffprobe reads no packet of the third track ("N/A").
  ASSERT_EQ(std::atoi(Probe(Media("emptytrack.mp4"), "-count_packets -show_entries stream=nb_read_packets", "v:1")
                          .c_str()),
            0);
  TConverter converter;
  const auto start = Clock::now();
  // No frame rate asked for: the output takes the source's, as "as source" does.
  const Outcome outcome =
      Convert(converter, Media("emptytrack.mp4"), Out("emptytrack.mp4"), Options("vcodec=libx264\nacodec=aac\n"));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FINISHED(outcome);
  EXPECT_LT(seconds, 20.0);
  // The ffmpeg tool: 1.1 s, 33 pictures at 30 fps.
  const auto video = ProbeStream(Out("emptytrack.mp4"), "v:0", "nb_read_frames,r_frame_rate", true);
  EXPECT_EQ(video.at("r_frame_rate"), "30/1");
  EXPECT_NEAR(std::atoi(video.at("nb_read_frames").c_str()), 33, 2);
  EXPECT_NEAR(std::atof(Probe(Out("emptytrack.mp4"), "-show_entries format=duration").c_str()), 1.1, 0.1);
}

TEST_F(EngineWildStructuresTest, AChainedOggThatChangesItsCodecFailsInWords) {
  TConverter converter;
  const Outcome outcome = Convert(converter, Media("chained.ogg"), Out("chained.mp3"), Options(""));
  ASSERT_TRUE(outcome.started) << outcome.error;
  EXPECT_TRUE(outcome.info.Failed);
  EXPECT_EQ(outcome.info.ErrorMessage,
            Media("chained.ogg") + ": the file changes its sound format midway (Vorbis, then Opus); this is not "
                                   "supported");
  EXPECT_FALSE(std::filesystem::exists(Out("chained.mp3"))) << "the failed task leaves no output";
}

TEST_F(EngineWildStructuresTest, AChainedOggOfOneCodecConvertsWhole) {
  TConverter converter;
  EXPECT_FINISHED(Convert(converter, Media("twice.ogg"), Out("twice.mp3"), Options("")));
  EXPECT_NEAR(std::atof(Probe(Out("twice.mp3"), "-show_entries format=duration").c_str()), 4.0, 0.15);
}

}  // namespace

// The audio path of the conversion engine, checked on real conversions: keeping the output in
// step with the input clock (silence before late audio), rate and channel conversion, and
// whole encoder frames from the FIFO. Outputs are examined with ffprobe and decoded with ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// The first audio stream decoded by ffmpeg as interleaved 16-bit samples, as stored (no
// resampling, no padding of late starts).
std::vector<int16_t> DecodeS16(const std::string& file) {
  const std::string raw = TempDir() + "/audio.s16";
  if (RunCommand("ffmpeg -nostdin -v error -y -i '" + file + "' -map 0:a:0 -f s16le -c:a pcm_s16le '" + raw +
                 "'") != 0)
    return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

double ToDouble(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() || it->second == "N/A" ? -1.0 : std::stod(it->second);
}

class AudioPathTest : public TConversionTest {};

// ---- Late audio ----

struct SyncCase {
  const char* name;
  int method;
  bool silence;
};

class LateAudioTest : public AudioPathTest, public ::testing::WithParamInterface<SyncCase> {};

// late_audio.mkv: 3 s of video, a 44100 Hz stereo tone from 2 s to 3 s.
TEST_P(LateAudioTest, SilenceFillsTheGapOnlyWithSyncOn) {
  const SyncCase& c = GetParam();
  LogCapture log;
  TConverter converter;
  TOutputOptions o = Options("v=3\nvcodec=mpeg4\nacodec=pcm_s16le\n");
  o.AudioSyncMethod = c.method;
  const std::string out = Out(std::string(c.name) + ".mkv");
  EXPECT_FINISHED(Convert(converter, Fixture("late_audio.mkv"), out, o));

  const auto added = log.Matching(std::regex(R"(^adding (\d+) audio samples of silence$)"));
  const auto audio = ProbeStream(out, "a:0", "sample_rate,channels,start_time");
  EXPECT_EQ(audio.at("sample_rate"), "44100");
  EXPECT_EQ(audio.at("channels"), "2");
  const auto samples = DecodeS16(out);
  const auto tone = DecodeS16(Fixture("late_audio.mkv"));  // the source's samples, about 1 s
  ASSERT_GT(tone.size(), 44100u * 2);
  auto silentUpTo = [&](double seconds) {
    const size_t n = std::min(samples.size(), static_cast<size_t>(seconds * 44100) * 2);
    for (size_t i = 0; i < n; ++i)
      if (samples[i] != 0) return false;
    return true;
  };
  auto loudFrom = [&](double seconds) {
    const size_t from = static_cast<size_t>(seconds * 44100) * 2;
    int loud = 0;
    for (size_t i = from; i < from + 4410 * 2 && i < samples.size(); ++i) loud += std::abs(samples[i]) > 1000;
    return loud > 4410;  // most of the next 0.1 s
  };
  if (c.silence) {
    ASSERT_EQ(added.size(), 1u);
    const int count = std::stoi(added[0].substr(7));
    EXPECT_NEAR(count, 88200, 50);  // 2 s at 44100 Hz, in one piece
    EXPECT_NEAR(ToDouble(audio, "start_time"), 0.0, 0.03);
    EXPECT_EQ(samples.size(), static_cast<size_t>(88200) * 2 + tone.size());
    EXPECT_TRUE(silentUpTo(1.95));
    EXPECT_TRUE(loudFrom(2.05));
  } else {
    EXPECT_TRUE(added.empty());
    // No silence: the tone comes first, and the stream starts where the input's did.
    EXPECT_EQ(samples.size(), tone.size());
    EXPECT_FALSE(silentUpTo(0.01));
    EXPECT_TRUE(loudFrom(0.01));
    EXPECT_NEAR(ToDouble(audio, "start_time"), 2.0, 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, LateAudioTest,
                         ::testing::Values(SyncCase{"async1", 1, true}, SyncCase{"async0", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Rate, channels, frames ----

struct ConversionCase {
  const char* name;
  const char* fixture;
  const char* output;
  const char* ext;
  int sampleRate, channels;
  const char* codec;
  double duration;
  double frequency;  // of the tone, found again in the decoded output
};

class AudioConversionTest : public AudioPathTest, public ::testing::WithParamInterface<ConversionCase> {};

// Rises from below -1000 to above +1000 per second of the first channel: the tone's
// frequency, blind to coding noise around zero.
double ToneFrequency(const std::vector<int16_t>& samples, int channels, int rate) {
  int rises = 0;
  bool low = false;
  const size_t frames = samples.size() / channels;
  for (size_t i = 0; i < frames; ++i) {
    const int v = samples[i * channels];
    if (v < -1000) low = true;
    if (low && v > 1000) {
      ++rises;
      low = false;
    }
  }
  return frames ? rises * static_cast<double>(rate) / static_cast<double>(frames) : 0.0;
}

TEST_P(AudioConversionTest, ConvertsRateAndChannelsAndKeepsTheTone) {
  const ConversionCase& c = GetParam();
  TConverter converter;
  TOutputOptions o = Options(c.ext);
  o.AudioSampleRate = c.sampleRate;
  o.AudioChannels = c.channels;
  const std::string out = Out(std::string(c.name) + "." + c.output);
  EXPECT_FINISHED(Convert(converter, Fixture(c.fixture), out, o));
  const auto audio = ProbeStream(out, "a:0", "codec_name,sample_rate,channels");
  EXPECT_EQ(audio.at("codec_name"), c.codec);
  EXPECT_EQ(audio.at("sample_rate"), std::to_string(c.sampleRate));
  EXPECT_EQ(audio.at("channels"), std::to_string(c.channels));
  const auto samples = DecodeS16(out);
  const double seconds = static_cast<double>(samples.size()) / c.channels / c.sampleRate;
  EXPECT_NEAR(seconds, c.duration, 0.06);
  EXPECT_NEAR(ToneFrequency(samples, c.channels, c.sampleRate), c.frequency, c.frequency * 0.04);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioConversionTest,
    ::testing::Values(
        ConversionCase{"stereo48k_to_mono22k_wav", "tone48k.wav", "wav", "", 22050, 1, "pcm_s16le", 1.0,
                       1000},
        ConversionCase{"stereo48k_to_mono22k_mp3", "tone48k.wav", "mp3", "", 22050, 1, "mp3", 1.0, 1000},
        ConversionCase{"stereo48k_to_stereo44k_ogg", "tone48k.wav", "ogg", "", 44100, 2, "vorbis", 1.0, 1000},
        ConversionCase{"mono44k_to_stereo48k_mp2", "audio.wav", "mp2", "", 48000, 2, "mp2", 1.0, 440},
        ConversionCase{"aac_to_mono8k_wav", "h264_aac.mp4", "wav", "vn=1\n", 8000, 1, "pcm_s16le", 2.0, 440}),
    [](const auto& info) { return std::string(info.param.name); });

// MP2 takes exactly 1152 samples a frame: 1 s at 44100 Hz is 38 whole frames and a padded 39th.
TEST_F(AudioPathTest, FixedFrameEncoderGetsWholeFramesAndAPaddedLastOne) {
  TConverter converter;
  TOutputOptions o = Options("acodec=mp2\n");
  const std::string out = Out("frames.mp2");
  EXPECT_FINISHED(Convert(converter, Fixture("audio.wav"), out, o));
  std::string text;
  RunCommand(
      "ffprobe -v error -select_streams a:0 -show_entries packet=duration_time -of csv=p=0 '" + out + "'",
      &text);
  std::stringstream lines(text);
  int packets = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l.empty()) continue;
    ++packets;
    EXPECT_NEAR(std::stod(l), 1152.0 / 44100, 1e-5) << "packet " << packets;
  }
  EXPECT_EQ(packets, 39);
}

}  // namespace

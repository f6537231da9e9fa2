// Codec threads of a task: one per codec unless the options ask for more ("threads=N" on the
// input for its decoders, on the output for its encoders; 0 lets the libraries choose), what
// the opened codecs actually run with, and that threaded codecs, which hold frames back longer,
// still give outputs with the same frames and duration as single-threaded ones. Inputs are made
// with the ffmpeg command-line tool (with B-frames, so decoders reorder); outputs are examined
// with ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CodecThreads.h"
#include "Converter.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace tarvex;
using tarvex::test::RunCommand;
using namespace tarvex::test::engine;

const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

class EngineThreadsTest : public TConversionTest {
 protected:
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = Out(name);
    EXPECT_EQ(RunCommand(kFfmpeg + args + " '" + path + "'"), 0) << args;
    return path;
  }
  // 3 s of 25 fps H.264 with B-frames and AAC sound.
  std::string H264Aac() {
    return Make("h264.mp4",
                "-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 -c:v libx264 "
                "-preset veryfast -bf 3 -pix_fmt yuv420p -c:a aac -b:a 64k");
  }
  // 3 s of 25 fps MPEG-2 video with B-frames and MP2 sound.
  std::string Mpeg2Mp2() {
    return Make("mpeg2.mpg",
                "-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i sine=f=440:r=44100:d=3 -c:v mpeg2video "
                "-bf 2 -q:v 4 -c:a mp2 -b:a 128k");
  }

  // Converts input with "threads=N" on both sides (none when threads is empty) and returns what
  // the task's codecs ran with.
  std::vector<TCodecThreads> ConvertWithThreads(const std::string& input, const std::string& output,
                                                const std::string& encoders, const std::string& threads,
                                                TOutputOptions options) {
    TConverter converter;
    const std::string line = threads.empty() ? "" : "threads=" + threads + "\n";
    options.ExtOptions = line + encoders;
    EXPECT_FINISHED(Convert(converter, input, output, options, line));
    if (converter.TasksCount() < 1) return {};
    return converter.Task(0).CodecThreadCounts();
  }
};

const TCodecThreads* Find(const std::vector<TCodecThreads>& all, bool encoder, AVMediaType kind) {
  for (const auto& entry : all)
    if (entry.encoder == encoder && entry.kind == kind) return &entry;
  return nullptr;
}

const std::string kH264Encoders = "vcodec=libx264\nacodec=aac\nab=64000\n";

TEST_F(EngineThreadsTest, DefaultTaskOpensEveryCodecWithOneThread) {
  const auto counts = ConvertWithThreads(H264Aac(), Out("default.mp4"), kH264Encoders, "", Options(""));
  ASSERT_EQ(counts.size(), 4u);  // two decoders, two encoders
  for (bool encoder : {false, true})
    for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const TCodecThreads* entry = Find(counts, encoder, kind);
      ASSERT_NE(entry, nullptr) << encoder << " " << kind;
      EXPECT_EQ(entry->requested, 1) << encoder << " " << kind;
      EXPECT_EQ(entry->used, 1) << encoder << " " << kind;
    }
}

TEST_F(EngineThreadsTest, ThreadsOptionReachesTheDecodersAndEncoders) {
  const std::string input = H264Aac();
  struct Case {
    const char* threads;
    int requested;
  };
  for (const Case& c : {Case{"2", 2}, Case{"0", 0}}) {
    const auto counts =
        ConvertWithThreads(input, Out(std::string("threads") + c.threads + ".mp4"), kH264Encoders, c.threads, Options(""));
    ASSERT_EQ(counts.size(), 4u) << c.threads;
    for (const auto& entry : counts) EXPECT_EQ(entry.requested, c.requested) << c.threads << " " << entry.kind;
    const TCodecThreads* decoder = Find(counts, false, AVMEDIA_TYPE_VIDEO);
    const TCodecThreads* encoder = Find(counts, true, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(decoder && encoder);
    if (c.requested == 2) {
      EXPECT_EQ(decoder->used, 2);
      EXPECT_EQ(encoder->used, 2);
    } else if (std::thread::hardware_concurrency() > 1) {
      // Automatic: libavcodec settles the H.264 decoder on a count for the cores; libx264 keeps 0
      // and picks its own. Either way not the single thread of the default.
      EXPECT_GT(decoder->used, 1);
      EXPECT_NE(encoder->used, 1);
    }
  }
}

TEST_F(EngineThreadsTest, ThreadsOnTheOutputAloneLeaveTheDecodersSingle) {
  TConverter converter;
  EXPECT_FINISHED(Convert(converter, H264Aac(), Out("outonly.mp4"), Options("threads=2\n" + kH264Encoders)));
  const auto counts = converter.Task(0).CodecThreadCounts();
  const TCodecThreads* decoder = Find(counts, false, AVMEDIA_TYPE_VIDEO);
  const TCodecThreads* encoder = Find(counts, true, AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(decoder && encoder);
  EXPECT_EQ(decoder->used, 1);
  EXPECT_EQ(encoder->used, 2);
}

// Frames, duration and packets of the first stream of a kind.
struct StreamFacts {
  std::string frames, duration;
};
StreamFacts Facts(const std::string& file, const std::string& select) {
  const auto s = ProbeStream(file, select, "nb_read_frames,duration", true);
  return {s.count("nb_read_frames") ? s.at("nb_read_frames") : "?", s.count("duration") ? s.at("duration") : "?"};
}

TEST_F(EngineThreadsTest, ThreadedConversionKeepsTheFramesAndDurationOfASingleThreadedOne) {
  struct Case {
    const char* name;
    std::string input;
    const char* container;
    std::string encoders;
    int64_t start, length;  // output trim, microseconds (AV_NOPTS_VALUE none)
    int frames;             // video frames expected
  };
  const std::string h264 = H264Aac();
  const std::string mpeg2 = Mpeg2Mp2();
  const std::vector<Case> cases = {
      {"h264", h264, ".mp4", kH264Encoders, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 75},
      {"h264-trimmed", h264, ".mp4", kH264Encoders, 1000000, 1000000, 25},
      {"mpeg2", mpeg2, ".avi", "vcodec=mpeg4\nqscale=4\nacodec=mp2\nab=128000\n", AV_NOPTS_VALUE, AV_NOPTS_VALUE, 75},
  };
  for (const Case& c : cases) {
    std::string outputs[2];
    const char* threads[2] = {"1", "0"};
    for (int i = 0; i < 2; ++i) {
      TOutputOptions o = Options("");
      o.StartTime = c.start;
      o.RecordingTime = c.length;
      outputs[i] = Out(std::string(c.name) + "-" + threads[i] + c.container);
      ConvertWithThreads(c.input, outputs[i], c.encoders, threads[i], o);
    }
    const StreamFacts video1 = Facts(outputs[0], "v:0"), video0 = Facts(outputs[1], "v:0");
    const StreamFacts audio1 = Facts(outputs[0], "a:0"), audio0 = Facts(outputs[1], "a:0");
    EXPECT_EQ(video1.frames, std::to_string(c.frames)) << c.name;
    EXPECT_EQ(video0.frames, video1.frames) << c.name;
    EXPECT_EQ(video0.duration, video1.duration) << c.name;
    EXPECT_EQ(audio0.frames, audio1.frames) << c.name;
    EXPECT_EQ(audio0.duration, audio1.duration) << c.name;
  }
}

}  // namespace

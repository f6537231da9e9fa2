// Helpers of the player's integration tests: small clips made with the ffmpeg tool, a picture
// sink that keeps the last surface, a recorder of the component's events, and waits that serve
// the main thread's queue (the component hands its events to the main thread) with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryKinds.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "Player.h"
#include "TestSupport.h"

namespace tarvex::test {

// Waits until cond holds, serving the main thread's queue, at most ms milliseconds.
inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
  return WaitServingMainThread(cond, std::chrono::milliseconds(ms));
}

inline void Pause(int ms) {
  WaitServingMainThread([] { return false; }, std::chrono::milliseconds(ms));
}

// Clips made once per test program in a temporary folder; key -> ffmpeg arguments after the
// inputs (the output name is appended).
class TClips {
 public:
  static std::string Get(const std::string& name, const std::string& ffmpegArgs) {
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    static const std::string dir = TempDir();
    std::lock_guard guard(lock);
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = dir + "/" + name;
    std::string output;
    const int status = RunCommand(
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArgs + " '" + path + "' 2>&1", &output);
    EXPECT_EQ(status, 0) << output;
    made[name] = path;
    return path;
  }
};

// 2 s of moving test picture (160x120, 25 fps) with a 440 Hz tone.
inline std::string VideoClip() {
  return TClips::Get(
      "av.mkv",
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
      "-c:v mpeg4 -q:v 5 -c:a mp2 -b:a 128k");
}

// 1.5 s of tone only.
inline std::string AudioClip() {
  return TClips::Get("tone.mp2",
                     "-f lavfi -i sine=frequency=440:duration=1.5:sample_rate=44100 -c:a mp2 -b:a 128k");
}

// ---- Files whose container opens but from which little or nothing can be decoded.

// 1 s of AV1 picture (160x120, 25 fps) in WebM, with an Opus tone when sound is asked for.
inline std::string Av1Clip(bool sound) {
  return sound ? TClips::Get("av1-tone.webm",
                             "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 1 "
                             "-c:v libsvtav1 -c:a libopus")
               : TClips::Get("av1.webm", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v libsvtav1");
}

// The first packet of the file (of its first video stream when video is set) as ffprobe reads it.
inline std::map<std::string, std::string> FirstPacket(const std::string& file, bool video) {
  std::string out;
  const int status = RunCommand(std::string("ffprobe -v error ") + (video ? "-select_streams v:0 " : "") +
                                    "-read_intervals %+#1 -show_entries packet=pos,size -of compact=p=0 '" + file +
                                    "'",
                                &out);
  EXPECT_EQ(status, 0) << out;
  auto fields = CompactFields(out.substr(0, out.find('\n')));
  EXPECT_TRUE(fields.count("pos") && fields.count("size")) << out;
  return fields;
}

// The first bytes of file, up to count, as a new file of that name in the clips' folder.
inline std::string CutCopy(const std::string& file, long long count, const std::string& name) {
  static const std::string dir = TempDir();
  const std::string path = dir + "/" + name;
  EXPECT_EQ(RunCommand("head -c " + std::to_string(count) + " '" + file + "' > '" + path + "'"), 0);
  return path;
}

// The AV1 clip cut halfway through its first picture: the container and its stream open, no
// picture can be decoded.
inline std::string Av1CutInFirstPicture() {
  static const std::string path = [] {
    const std::string clip = Av1Clip(false);
    auto packet = FirstPacket(clip, true);
    return CutCopy(clip, std::stoll(packet["pos"]) + std::stoll(packet["size"]) / 2, "av1-cut.webm");
  }();
  return path;
}

// The AV1 clip with a tone cut before its first packet: a picture and a sound stream with nothing
// in them.
inline std::string Av1HeadersOnly() {
  static const std::string path = [] {
    const std::string clip = Av1Clip(true);
    return CutCopy(clip, std::stoll(FirstPacket(clip, false)["pos"]), "av1-tone-headers.webm");
  }();
  return path;
}

// The AV1 clip with a tone whose picture packets lost every frame unit (frame header, tile group
// and frame OBUs): the picture stream is there, only the sound decodes.
inline std::string Av1SoundOnlyDecodable() {
  const std::string clip = Av1Clip(true);
  return TClips::Get("av1-frameless-tone.webm",
                     "-i '" + clip + "' -c copy -bsf:v 'filter_units=remove_types=3|4|6'");
}

// ---- Files with very few pictures.

// The first pictures of the moving test picture (160x120, 25 fps) in H.264, whose decoder gives
// them up only when the end of the file drains it; with a 1 s tone when sound is asked for.
inline std::string FewPictures(int pictures, bool sound) {
  const std::string count = std::to_string(pictures);
  return TClips::Get(
      "pictures" + count + (sound ? "-tone.mp4" : ".mp4"),
      "-f lavfi -i testsrc=size=160x120:rate=25 " +
          std::string(sound ? "-f lavfi -i sine=frequency=440:duration=1 -c:a aac " : "") + "-frames:v " + count +
          " -c:v libx264 -pix_fmt yuv420p");
}

// What the ffmpeg tools decode of the file's first picture stream: the count of pictures and
// the last one's time from the start of the file in microseconds.
struct TDecodedPictures {
  int Count = -1;
  int64_t LastUs = -1;
};
inline TDecodedPictures DecodedPictures(const std::string& file) {
  std::string out;
  const int status = RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                "-of csv=p=0 '" + file + "' && ffprobe -v error -show_entries format=start_time "
                                "-of csv=p=0 '" + file + "'",
                                &out);
  EXPECT_EQ(status, 0) << out;
  std::vector<double> times;
  size_t from = 0;
  for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1)
    if (end > from) times.push_back(std::stod(out.substr(from, end - from)));
  TDecodedPictures pictures;
  if (times.size() < 2) return pictures;
  const double start = times.back();
  times.pop_back();
  pictures.Count = static_cast<int>(times.size());
  pictures.LastUs = std::llround((*std::max_element(times.begin(), times.end()) - start) * 1000000.0);
  return pictures;
}

// The picture sink of the tests: keeps a copy of the last surface and its picture rectangle.
struct TSinkRecorder {
  std::mutex Lock;
  int Pictures = 0;
  int Width = 0, Height = 0, Stride = 0;
  std::vector<uint8_t> Pixels;
  TDisplayRect Rect;

  TPictureSink Sink() {
    return [this](const TBitmap& surface, const TDisplayRect& rect) {
      std::lock_guard guard(Lock);
      ++Pictures;
      Width = surface.Width();
      Height = surface.Height();
      Stride = surface.Stride();
      Pixels.assign(surface.Bits(), surface.Bits() + static_cast<size_t>(Stride) * Height);
      Rect = rect;
    };
  }
  int Count() {
    std::lock_guard guard(Lock);
    return Pictures;
  }
  // Blue, green, red of a pixel of the last surface.
  std::array<int, 3> Pixel(int x, int y) {
    std::lock_guard guard(Lock);
    const uint8_t* p = Pixels.data() + static_cast<size_t>(y) * Stride + x * 3;
    return {p[0], p[1], p[2]};
  }
};

// Records OnFileOpen and the states as text, in the order the main thread saw them.
struct TEventRecorder {
  std::mutex Lock;
  std::vector<std::string> Log;
  std::vector<TPlayState> States;
  int64_t Duration = 0;
  int FrameWidth = 0, FrameHeight = 0;
  int64_t LastPosition = -1;
  int Positions = 0;

  void Attach(TCustomPlayer& player) {
    player.OnFileOpen = [this](void*, int64_t duration, int width, int height, int&, int&) {
      std::lock_guard guard(Lock);
      Duration = duration;
      FrameWidth = width;
      FrameHeight = height;
      Log.push_back("open");
    };
    player.OnState = [this](void*, TPlayState state) {
      std::lock_guard guard(Lock);
      States.push_back(state);
      Log.push_back("state" + std::to_string(state));
    };
    player.OnPosition = [this](void*, int64_t pts) {
      std::lock_guard guard(Lock);
      LastPosition = pts;
      ++Positions;
    };
  }
  bool Saw(TPlayState state) {
    std::lock_guard guard(Lock);
    for (TPlayState s : States)
      if (s == state) return true;
    return false;
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard guard(Lock);
    return Log;
  }
};

inline bool LoadPlayerLibraries() {
  MediaLoader().SetLibraryPath("");
  const bool ok = MediaLoader().Load(PlayerLibraries);
  EXPECT_TRUE(ok) << MediaLoader().LastErrMsg();
  return ok;
}

// A player drawing into a recording sink, with its events recorded, sound to the dummy driver.
class TPlayerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LoadPlayerLibraries();
  }
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    player_.SetPictureSink(sink_.Sink());
    events_.Attach(player_);
  }
  void TearDown() override { player_.Stop(true); }

  // The recorders outlive the player: its threads may still deliver while it is destroyed.
  TSinkRecorder sink_;
  TEventRecorder events_;
  TZOZizavo player_;
};

}  // namespace tarvex::test

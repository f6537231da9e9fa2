// Helpers of the player's integration tests: small clips made with the ffmpeg tool, a picture
// sink that keeps the last surface, a recorder of the component's events, and waits that serve
// the main thread's queue (the component hands its events to the main thread) with a deadline.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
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
    const int status =
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpegArgs + " '" + path + "' 2>&1", &output);
    EXPECT_EQ(status, 0) << output;
    made[name] = path;
    return path;
  }
};

// 2 s of moving test picture (160x120, 25 fps) with a 440 Hz tone.
inline std::string VideoClip() {
  return TClips::Get("av.mkv",
                     "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
                     "-c:v mpeg4 -q:v 5 -c:a mp2 -b:a 128k");
}

// 1.5 s of tone only.
inline std::string AudioClip() {
  return TClips::Get("tone.mp2", "-f lavfi -i sine=frequency=440:duration=1.5:sample_rate=44100 -c:a mp2 -b:a 128k");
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

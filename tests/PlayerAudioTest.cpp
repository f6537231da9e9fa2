// Sound of the player, captured with SDL's "disk" audio driver: mute gives silence while the
// position keeps advancing, and volume 64 halves the amplitude of volume 128.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "MediaLogger.h"
#include "Player.h"
#include "PlayerTestSupport.h"

namespace tarvex {
namespace {

using PlayerAudioTest = test::TPlayerFixture;

struct TCapture {
  int64_t Samples = 0;
  int Peak = 0;
  int64_t Position = -1;
};

// Plays the tone until the position passes 0.7 s with the sound going to a file; the peak of
// what the device received.
TCapture PlayCaptured(TZOZizavo& player, test::TEventRecorder& events, bool mute, int volume) {
  const std::string file = test::TempDir() + "/sound.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  player.SetMute(mute);
  player.SetAudioVolume(volume);
  TCapture capture;
  EXPECT_TRUE(player.Open(test::AudioClip(), 0)) << player.LastErrMsg();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard guard(events.Lock);
        return events.LastPosition > 700000;
      },
      5000));
  player.Stop(true);
  {
    std::lock_guard guard(events.Lock);
    capture.Position = events.LastPosition;
    events.LastPosition = -1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.data());
  capture.Samples = static_cast<int64_t>(bytes.size() / 2);
  for (int64_t i = 0; i < capture.Samples; ++i) capture.Peak = std::max(capture.Peak, std::abs(int{samples[i]}));
  return capture;
}

TEST_F(PlayerAudioTest, MuteSilencesWhileThePositionAdvances) {
  const TCapture muted = PlayCaptured(player_, events_, true, 128);
  EXPECT_GT(muted.Position, 700000);
  EXPECT_GT(muted.Samples, 44100 * 6 / 10);  // the 0.7 s of mono sound played reached the device
  EXPECT_EQ(muted.Peak, 0);
}

TEST_F(PlayerAudioTest, VolumeSixtyFourHalvesTheAmplitude) {
  const TCapture full = PlayCaptured(player_, events_, false, 128);
  const TCapture half = PlayCaptured(player_, events_, false, 64);
  ASSERT_GT(full.Peak, 1000);
  EXPECT_NEAR(static_cast<double>(half.Peak) / full.Peak, 0.5, 0.03) << half.Peak << " / " << full.Peak;
}

TEST_F(PlayerAudioTest, SoundDeviceThatCannotOpenFallsBackToTheDummyDriver) {
  std::mutex lock;
  std::vector<std::string> lines;
  MediaLogger().SetTriggerEventInMainThread(false);
  MediaLogger().OnLog = [&](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) {
    std::lock_guard guard(lock);
    lines.push_back(msg);
  };
  // The disk driver cannot create its file in a folder that does not exist.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/sound.raw", 1);
  const bool opened = player_.Open(test::AudioClip(), 0);
  EXPECT_TRUE(opened) << player_.LastErrMsg();
  // The clocks still run: the position advances and the end comes.
  EXPECT_TRUE(opened && test::WaitUntil([&] { return events_.Saw(psEnd); }, 6000));
  player_.Stop(true);
  MediaLogger().OnLog = nullptr;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  int failures = 0;
  for (const auto& line : lines) failures += line.rfind("SDL_OpenAudio() failed: ", 0) == 0;
  EXPECT_EQ(failures, 1);
  std::lock_guard guard(events_.Lock);
  EXPECT_GT(events_.LastPosition, 1000000);
}

}  // namespace
}  // namespace tarvex

// Seeking, damaged files and re-entrant handlers: seeks to the start and past the end, a second
// seek while one is pending, corrupt and truncated files that must end without hanging, Stop from
// inside the component's own handlers and handlers that throw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>
#include <cmath>
#include <stdexcept>

#include "Player.h"
#include "PlayerTestSupport.h"

namespace tarvex {
namespace {

using PlayerSeekTest = test::TPlayerFixture;
using Clock = std::chrono::steady_clock;

int64_t LastPosition(test::TEventRecorder& events) {
  std::lock_guard guard(events.Lock);
  return events.LastPosition;
}

TEST_F(PlayerSeekTest, SeekToTheStartShowsTheFirstPictures) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return LastPosition(events_) > 1000000; }, 5000));
  player_.Seek(0, kSeekAny, true);
  ASSERT_TRUE(test::WaitUntil([&] { return LastPosition(events_) < 500000; }, 2000)) << LastPosition(events_);
  int64_t pts = -1;
  player_.CurrentFrameEx(pts);
  EXPECT_LT(pts, 800000);
}

TEST_F(PlayerSeekTest, SeekPastTheEndIsClampedToTheDuration) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  const int64_t duration = events_.Duration;
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psPlay); }, 3000));
  player_.Seek(duration * 10);
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psEnd); }, 4000));
  ASSERT_TRUE(test::WaitUntil([&] { return LastPosition(events_) == duration; }, 2000))
      << LastPosition(events_);
}

TEST_F(PlayerSeekTest, SecondSeekWhileOneIsPendingIsIgnored) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() > 2; }, 3000));
  player_.Seek(1500000);
  player_.Seek(0);
  test::Pause(400);
  EXPECT_GT(LastPosition(events_), 1300000);
}

// Twenty seconds at 25 pictures a second with sound and a key picture only every ten seconds
// (with B pictures), in an MP4 and a Matroska file.
std::string SparseKeyClip(const std::string& extension) {
  return test::TClips::Get("sparse-keys." + extension,
                           "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                           "-t 20 -c:v libx264 -preset ultrafast -bf 2 -g 250 -keyint_min 250 -sc_threshold 0 "
                           "-pix_fmt yuv420p -c:a aac");
}

// The key pictures of the clip are at 0 s and 10 s: each target lies between them or on one.
constexpr double kSeekTargets[] = {5.0, 8.333, 10.0, 12.52, 15.0, 16.7, 19.5};
constexpr int64_t kOneFrameUs = 40000;

// The picture on show covers the target: it starts at or before it (a millisecond of rounding
// allowed, and the time a position report may come after the picture was shown) and less than a
// picture's time before it.
::testing::AssertionResult Covers(int64_t pictureUs, int64_t targetUs, int64_t reportLagUs = 0) {
  if (pictureUs <= targetUs + 1000 + reportLagUs && pictureUs > targetUs - kOneFrameUs)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the picture at " << pictureUs / 1e6 << " s is shown for the target "
                                       << targetUs / 1e6 << " s";
}

// Paused: each seek (absolute, then on from there and back, as the arrow keys do) shows the
// picture that covers the target, and the position follows it.
TEST_F(PlayerSeekTest, PausedSeeksShowThePictureAtTheTarget) {
  for (const char* extension : {"mp4", "mkv"}) {
    SCOPED_TRACE(extension);
    ASSERT_TRUE(player_.Open(SparseKeyClip(extension), 0, true)) << player_.LastErrMsg();
    ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() > 0; }, 3000));
    for (const double seconds : kSeekTargets) {
      SCOPED_TRACE(seconds);
      const int64_t target = std::llround(seconds * 1e6);
      player_.Seek(target, 0, true);
      int64_t pts = -1;
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            player_.CurrentFrameEx(pts);
            return std::llabs(LastPosition(events_) - pts) < 1000;
          },
          3000))
          << "picture " << pts << ", position " << LastPosition(events_);
      EXPECT_TRUE(Covers(pts, target));
      EXPECT_TRUE(player_.Paused());
    }
    player_.Stop(true);
  }
}

// The times of the pictures handed to the display (the hook sees each one as it is queued) and
// of the position reports (one after each picture shown).
struct TTimeLog {
  std::mutex Lock;
  std::vector<int64_t> Queued, Reported;
  void Attach(TCustomPlayer& player) {
    player.SetHook(true);
    player.OnHook = [this](void*, TBitmap*, int64_t pts) {
      std::lock_guard guard(Lock);
      Queued.push_back(pts);
    };
    player.OnPosition = [this](void*, int64_t pts) {
      std::lock_guard guard(Lock);
      Reported.push_back(pts);
    };
  }
  void Clear() {
    std::lock_guard guard(Lock);
    Queued.clear();
    Reported.clear();
  }
  int64_t LastReported() {
    std::lock_guard guard(Lock);
    return Reported.empty() ? -1 : Reported.back();
  }
  // The first time in the list far from where playing was before the seek: the first picture
  // from the new place (-1 while there is none). Pictures already on their way to the display
  // when the seek was asked for come from just after the old place.
  static int64_t FirstAwayFrom(const std::vector<int64_t>& times, int64_t before) {
    for (const int64_t t : times)
      if (t < before - 100000 || t > before + 2500000) return t;
    return -1;
  }
  int64_t FirstQueuedAwayFrom(int64_t before) {
    std::lock_guard guard(Lock);
    return FirstAwayFrom(Queued, before);
  }
  int64_t FirstReportedAwayFrom(int64_t before) {
    std::lock_guard guard(Lock);
    return FirstAwayFrom(Reported, before);
  }
};

// Playing: the first picture queued after the seek covers the target, nothing before the target
// is shown (the first position report from the new place is not earlier), and the sound resumes
// with the picture (the largest difference between the picture and sound clocks stays under a
// tenth of a second; sound resumed from anywhere but the target would be seconds apart).
TEST_F(PlayerSeekTest, PlayingSeeksShowThePictureAtTheTargetWithTheSoundInStep) {
  for (const char* extension : {"mp4", "mkv"}) {
    const std::string clip = SparseKeyClip(extension);
    for (const double seconds : {5.0, 8.333, 15.0, 16.7}) {
      SCOPED_TRACE(std::string(extension) + " " + std::to_string(seconds));
      TTimeLog log;
      log.Attach(player_);
      ASSERT_TRUE(player_.Open(clip, 0)) << player_.LastErrMsg();
      ASSERT_TRUE(test::WaitUntil([&] { return log.LastReported() > 300000; }, 4000));
      const int64_t before = log.LastReported();
      log.Clear();
      const int64_t target = std::llround(seconds * 1e6);
      player_.Seek(target);
      int64_t queued = -1, reported = -1;
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            queued = log.FirstQueuedAwayFrom(before);
            reported = log.FirstReportedAwayFrom(before);
            return queued >= 0 && reported >= 0;
          },
          4000));
      EXPECT_TRUE(Covers(queued, target));
      EXPECT_GT(reported, target - kOneFrameUs);
      EXPECT_LT(reported, target + 300000);
      // A second and a half of playing from there.
      test::Pause(1500);
      const TCustomPlayer::TStats stats = player_.Stats();
      EXPECT_LT(stats.MaxAVDifferenceMs, 100) << "pictures and sound apart after the seek";
      EXPECT_GT(log.LastReported(), target + 1000000);
      player_.Stop(true);
    }
  }
}

// A seek while playing, a pause right after it (as an editor's slider press does), then seeks
// while paused: each later seek lands, none is lost because the first was still on its way.
TEST_F(PlayerSeekTest, SeeksAfterAPauseThatFollowsASeekAtOnceStillLand) {
  ASSERT_TRUE(player_.Open(SparseKeyClip("mp4"), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return LastPosition(events_) > 300000; }, 4000));
  player_.Seek(5000000);
  player_.Pause();
  for (const double seconds : {12.52, 3.0, 16.7}) {
    SCOPED_TRACE(seconds);
    const int64_t target = std::llround(seconds * 1e6);
    player_.Seek(target, 0, true);
    int64_t pts = -1;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          player_.CurrentFrameEx(pts);
          return Covers(pts, target) && std::llabs(LastPosition(events_) - pts) < 1000;
        },
        3000))
        << "picture " << pts << ", position " << LastPosition(events_);
    EXPECT_TRUE(player_.Paused());
  }
}

// A copy of the clip with part of it overwritten, or cut off in the middle.
std::string DamagedClip(const std::string& name, const std::string& command) {
  const std::string path = test::TempDir() + "/" + name;
  EXPECT_EQ(
      test::RunCommand("cp '" + test::VideoClip() + "' '" + path + "' && " + command + " '" + path + "'"), 0);
  return path;
}

TEST_F(PlayerSeekTest, DamagedFilesEndWithoutHanging) {
  const std::string files[] = {
      DamagedClip(
          "corrupt.mkv",
          "f() { head -c 30000 /dev/zero | tr '\\000' '\\377' | dd of=\"$1\" bs=1 seek=20000 conv=notrunc "
          "2>/dev/null; }; f"),
      DamagedClip("truncated.mkv", "f() { truncate -s $(( $(stat -c %s \"$1\") / 2 )) \"$1\"; }; f"),
  };
  for (const std::string& file : files) {
    test::TEventRecorder events;
    events.Attach(player_);
    if (!player_.Open(file, 0)) {
      EXPECT_FALSE(player_.LastErrMsg().empty()) << file;
      continue;
    }
    EXPECT_TRUE(test::WaitUntil([&] { return events.Saw(psEnd) || events.Saw(psStop); }, 6000)) << file;
    const auto start = Clock::now();
    player_.Stop(true);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << file;
    EXPECT_TRUE(test::WaitUntil([&] { return events.Saw(psStop); }, 2000)) << file;
  }
}

TEST_F(PlayerSeekTest, StopFromInsideTheHandlersDoesNotDeadlock) {
  for (const bool fromPosition : {false, true}) {
    test::TEventRecorder events;
    events.Attach(player_);
    bool stopped = false;
    auto stopOnce = [&] {
      if (stopped) return;
      stopped = true;
      player_.Stop(true);
    };
    if (fromPosition) {
      player_.OnPosition = [&](void*, int64_t) { stopOnce(); };
    } else {
      auto record = player_.OnState;
      player_.OnState = [&, record](void* sender, TPlayState state) {
        record(sender, state);
        if (state == psPlay) stopOnce();
      };
    }
    ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
    EXPECT_TRUE(test::WaitUntil([&] { return stopped && player_.Paused(); }, 3000)) << fromPosition;
    EXPECT_TRUE(test::WaitUntil([&] { return events.Saw(psStop); }, 3000)) << fromPosition;
  }
}

TEST_F(PlayerSeekTest, ThrowingHandlersDoNotEndTheEventThread) {
  auto recordState = player_.OnState;
  int positions = 0;
  player_.OnPosition = [&](void*, int64_t) {
    ++positions;
    throw std::runtime_error("position handler broke");
  };
  player_.OnState = [&, recordState](void* sender, TPlayState state) {
    recordState(sender, state);
    throw std::runtime_error("state handler broke");
  };
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psEnd); }, 6000));
  player_.Stop(true);
  ASSERT_TRUE(test::WaitUntil([&] { return events_.Saw(psStop); }, 2000));
  EXPECT_GT(positions, 3);
}

TEST_F(PlayerSeekTest, StopDoesNotWaitForAStalledRead) {
  // A server that sends the first half of the clip and then goes quiet for 20 s.
  const std::string clip = test::VideoClip();
  const int port = 20000 + static_cast<int>(::getpid() % 20000);
  const std::string ready = test::TempDir() + "/ready";
  const std::string server =
      "import socket,os,time\n"
      "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1'," +
      std::to_string(port) +
      ")); s.listen(1)\n"
      "open('" +
      ready +
      "','w').close()\n"
      "c,_=s.accept(); d=open('" +
      clip + "','rb').read(); c.sendall(d[:len(d)//2]); time.sleep(20)\n";
  const std::string script = test::TempDir() + "/server.py";
  {
    std::ofstream out(script);
    out << server;
  }
  ASSERT_EQ(std::system(("timeout 25 python3 '" + script + "' >/dev/null 2>&1 &").c_str()), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return std::ifstream(ready).good(); }, 5000));
  ASSERT_TRUE(player_.Open("tcp://127.0.0.1:" + std::to_string(port), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() >= 3; }, 5000));
  test::Pause(300);  // the read thread now waits for data that does not come
  const auto start = Clock::now();
  player_.Stop(true);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(test::WaitUntil([&] { return events_.Saw(psStop); }, 2000));
}

}  // namespace
}  // namespace tarvex

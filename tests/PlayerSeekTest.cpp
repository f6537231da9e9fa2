// Seeking, damaged files and re-entrant handlers: seeks to the start and past the end, a second
// seek while one is pending, corrupt and truncated files that must end without hanging, Stop from
// inside the component's own handlers and handlers that throw.
#include <gtest/gtest.h>

#include <chrono>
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
  ASSERT_TRUE(test::WaitUntil([&] { return LastPosition(events_) == duration; }, 2000)) << LastPosition(events_);
}

TEST_F(PlayerSeekTest, SecondSeekWhileOneIsPendingIsIgnored) {
  ASSERT_TRUE(player_.Open(test::VideoClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() > 2; }, 3000));
  player_.Seek(1500000);
  player_.Seek(0);
  test::Pause(400);
  EXPECT_GT(LastPosition(events_), 1300000);
}

// A copy of the clip with part of it overwritten, or cut off in the middle.
std::string DamagedClip(const std::string& name, const std::string& command) {
  const std::string path = test::TempDir() + "/" + name;
  EXPECT_EQ(test::RunCommand("cp '" + test::VideoClip() + "' '" + path + "' && " + command + " '" + path + "'"), 0);
  return path;
}

TEST_F(PlayerSeekTest, DamagedFilesEndWithoutHanging) {
  const std::string files[] = {
      DamagedClip("corrupt.mkv",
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

}  // namespace
}  // namespace tarvex

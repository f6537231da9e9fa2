// Pictures of the player: the owner's hook drawing into what is shown (and a hook that throws),
// snapshots of the current picture, rotated clips shown upright and 10-bit sources. Expected
// colours come from the ffmpeg tool decoding the same clip.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "MediaLogger.h"
#include "Player.h"
#include "PlayerTestSupport.h"

namespace tarvex {
namespace {

using PlayerPictureTest = test::TPlayerFixture;
using TBgr = std::array<int, 3>;

// 2 s of a plain blue picture.
std::string BlueClip() {
  // The clip is 160 by 120, which is why the pixel checks below pass a width of 160 and keep x
  // below 160 and y below 120.
  return test::TClips::Get("blue.mkv", "-f lavfi -i color=c=blue:size=160x120:rate=25:duration=2 -c:v mpeg4 -q:v 2");
}

// The pixel the ffmpeg tool decodes at (x, y) of the first picture (turned upright as it does).
TBgr ToolPixel(const std::string& file, int width, int x, int y) {
  std::string raw;
  // bgr24 writes three bytes per pixel in blue, green, red order, the same order TBgr and the
  // player's pixels are compared in.
  test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + file + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 -", &raw);
  // Byte offset of the pixel in the raw picture; for (120, 100) at width 160 it is (100 * 160 +
  // 120) * 3 = 48360.
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  // If the tool failed or wrote too little, every channel becomes -1, which no byte value 0 to 255
  // is near, so the comparison fails instead of reading past the end.
  if (raw.size() < at + 3) return {-1, -1, -1};
  // Each char goes through uint8_t first: where char is signed, a byte of 0xFF would otherwise
  // become -1 rather than 255.
  return {static_cast<uint8_t>(raw[at]), static_cast<uint8_t>(raw[at + 1]), static_cast<uint8_t>(raw[at + 2])};
}

void ExpectNear(const TBgr& actual, const TBgr& expected, int tolerance, const std::string& what) {
  // Each of the three channels is checked on its own against the same tolerance, and a failure
  // names the channel.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i;
}

// Log lines of the log component, collected from any thread.
struct TLogCollector {
  std::mutex Lock;
  std::vector<std::string> Lines;
  TLogCollector() {
    // With this set to false, OnLog may run on the player's own threads, so Lines is only touched
    // under Lock.
    MediaLogger().SetTriggerEventInMainThread(false);
    MediaLogger().OnLog = [this](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) {
      std::lock_guard guard(Lock);
      Lines.push_back(msg);
    };
  }
  // The handler captures this, so it is cleared before the collector and its Lines go away.
  ~TLogCollector() { MediaLogger().OnLog = nullptr; }
  int Count(const std::string& text) {
    std::lock_guard guard(Lock);
    int n = 0;
    // Counts the lines that contain text anywhere, not only lines that equal it; the bool adds 0
    // or 1.
    for (const auto& line : Lines) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(PlayerPictureTest, HookPaintsARedSquareIntoTheShownPicture) {
  int hooked = 0;
  int64_t lastPts = -1;
  player_.SetHook(true);
  player_.OnHook = [&](void*, TBitmap* bitmap, int64_t pts) {
    ++hooked;
    lastPts = pts;
    // The hook writes pure red (blue 0, green 0, red 255) into the 40 by 40 top left square, three
    // bytes per pixel in each scan line.
    for (int y = 0; y < 40; ++y) {
      uint8_t* row = bitmap->ScanLine(y);
      for (int x = 0; x < 40; ++x) {
        row[x * 3] = 0;
        row[x * 3 + 1] = 0;
        row[x * 3 + 2] = 255;
      }
    }
  };
  ASSERT_TRUE(player_.Open(BlueClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() >= 5; }, 5000));
  // Stopping before the checks keeps the sink's picture from changing while it is read.
  player_.Stop(true);
  EXPECT_GE(hooked, 5);
  EXPECT_GE(lastPts, 0);
  ExpectNear(sink_.Pixel(10, 10), {0, 0, 255}, 40, "inside the square");
  // (120, 100) lies outside the square, so there the shown pixel must still match what the tool
  // decodes.
  ExpectNear(sink_.Pixel(120, 100), ToolPixel(BlueClip(), 160, 120, 100), 12, "outside the square");
}

TEST_F(PlayerPictureTest, ThrowingHookLeavesThePictureAsDecodedAndLogs) {
  TLogCollector log;
  player_.SetHook(true);
  player_.OnHook = [&](void*, TBitmap* bitmap, int64_t) {
    // The square is blackened before the throw; the check below expects none of it in the shown
    // picture.
    for (int y = 0; y < 40; ++y) std::memset(bitmap->ScanLine(y), 0, 40 * 3);
    throw std::runtime_error("hook broke");
  };
  ASSERT_TRUE(player_.Open(BlueClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() >= 5; }, 5000));
  player_.Stop(true);
  EXPECT_GE(log.Count("Error occurs OnHook: hook broke"), 1);
  ExpectNear(sink_.Pixel(10, 10), ToolPixel(BlueClip(), 160, 10, 10), 12, "the square was not applied");
}

TEST_F(PlayerPictureTest, CurrentFrameIsEmptyBeforeOpenAndThePictureWhilePaused) {
  int64_t pts = 0;
  // Before Open there is no picture: the bitmap is empty and pts is set to -1.
  TBitmap* before = player_.CurrentFrameEx(pts);
  EXPECT_TRUE(before->Empty());
  EXPECT_EQ(pts, -1);

  ASSERT_TRUE(player_.Open(BlueClip(), 0)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() >= 5; }, 5000));
  player_.Pause();
  TBitmap* frame = player_.CurrentFrameEx(pts);
  ASSERT_EQ(frame->Width(), 160);
  ASSERT_EQ(frame->Height(), 120);
  EXPECT_GE(pts, 0);
  // The upper bound of 2000000 is the clip's 2 s in microseconds.
  EXPECT_LE(pts, 2000000);
  const uint8_t* p = frame->ScanLine(60) + 80 * 3;
  ExpectNear({p[0], p[1], p[2]}, ToolPixel(BlueClip(), 160, 80, 60), 12, "snapshot centre");
}

TEST_F(PlayerPictureTest, RotatedClipPlaysUpright) {
  // Stored 160 x 96, blue top half over red; the display matrix turns it a quarter.
  const std::string plain = test::TClips::Get(
      "halves.mp4",
      "-f lavfi -i color=c=red:s=160x96:d=1,drawbox=x=0:y=0:w=160:h=48:color=blue:t=fill -c:v mpeg4 -q:v 2");
  // The stream is copied unchanged with only the rotation tag added, so the stored 160 by 96
  // picture is reported and shown as 96 by 160.
  const std::string rotated = test::TClips::Get("rotated.mp4", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 -f mp4");
  ASSERT_TRUE(player_.Open(rotated, 0)) << player_.LastErrMsg();
  EXPECT_EQ(events_.FrameWidth, 96);
  EXPECT_EQ(events_.FrameHeight, 160);
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() >= 3; }, 5000));
  player_.Stop(true);
  EXPECT_EQ(sink_.Width, 96);
  EXPECT_EQ(sink_.Height, 160);
  // In the upright 96 by 160 picture, x = 24 and x = 72 fall in the left and right halves and y =
  // 80 is halfway down.
  ExpectNear(sink_.Pixel(24, 80), ToolPixel(rotated, 96, 24, 80), 16, "left half");
  ExpectNear(sink_.Pixel(72, 80), ToolPixel(rotated, 96, 72, 80), 16, "right half");
}

TEST_F(PlayerPictureTest, TenBitSourcesAreShown) {
  const std::string source = "-f lavfi -i color=c=0x3050C0:size=160x120:rate=25:duration=1 -pix_fmt yuv420p10le ";
  const std::string clips[] = {
      test::TClips::Get("hevc10.mkv", source + "-c:v libx265 -x265-params log-level=error -crf 18"),
      test::TClips::Get("vp910.webm", source + "-c:v libvpx-vp9 -profile:v 2 -crf 20 -b:v 0 -deadline realtime"),
  };
  for (const std::string& clip : clips) {
    ASSERT_TRUE(player_.Open(clip, 0)) << player_.LastErrMsg();
    // The sink's count carries over from the previous clip, so each clip waits for three pictures
    // more than were counted before it opened.
    const int before = sink_.Count();
    ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() >= before + 3; }, 5000)) << clip;
    player_.Stop(true);
    EXPECT_EQ(sink_.Width, 160) << clip;
    ExpectNear(sink_.Pixel(80, 60), ToolPixel(clip, 160, 80, 60), 8, clip);
  }
}

}  // namespace
}  // namespace tarvex

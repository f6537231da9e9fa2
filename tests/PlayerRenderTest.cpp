// What the player draws into its pictures beyond the decoded picture: HDR sources tone-mapped
// to SDR as the conversion does it (checked against the ffmpeg tool running the conversion's own
// filter chain), and text subtitles (SRT, ASS and WebVTT in Matroska, mov_text in MP4) drawn at
// their own times, also after seeks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Player.h"
#include "PlayerTestSupport.h"
#include "ToneMap.h"

namespace tarvex {
namespace {

using PlayerRenderTest = test::TPlayerFixture;
using TAverage = std::array<double, 3>;  // blue, green, red

TAverage AverageOf(const std::string& bgr, size_t pixels) {
  TAverage sum{0, 0, 0};
  if (pixels == 0 || bgr.size() < pixels * 3) return {-1, -1, -1};
  for (size_t i = 0; i < pixels * 3; ++i) sum[i % 3] += static_cast<uint8_t>(bgr[i]);
  for (double& channel : sum) channel /= static_cast<double>(pixels);
  return sum;
}

TAverage AverageOf(const TBitmap& bitmap) {
  std::string bgr;
  for (int row = 0; row < bitmap.Height(); ++row)
    bgr.append(reinterpret_cast<const char*>(bitmap.ScanLine(row)), static_cast<size_t>(bitmap.Width()) * 3);
  return AverageOf(bgr, static_cast<size_t>(bitmap.Width()) * bitmap.Height());
}

// The average colour of the first picture the ffmpeg tool makes of the file through the filters
// (ending in YUV), turned into RGB with the BT.601 coefficients as the player's snapshots are
// (the scaler's default; the tool would otherwise follow the BT.709 tag the chain sets).
TAverage ToolAverage(const std::string& file, const std::string& filters, int width, int height) {
  std::string raw;
  EXPECT_EQ(test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + file + "' -vf '" + filters +
                                 ",scale=in_color_matrix=bt601' -frames:v 1 -f rawvideo -pix_fmt bgr24 -",
                             &raw),
            0);
  return AverageOf(raw, static_cast<size_t>(width) * height);
}

double LargestDifference(const TAverage& a, const TAverage& b) {
  double largest = 0;
  for (int i = 0; i < 3; ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

// One second of moving colour bars as 10-bit HEVC in PQ (BT.2020), tagged in the stream and the
// container.
std::string PqClip() {
  return test::TClips::Get(
      "pq.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -vf format=yuv420p10le -c:v libx265 -preset "
      "ultrafast "
      "-x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc "
      "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
}

TEST_F(PlayerRenderTest, PqPicturesAreToneMappedAsTheConversionDoes) {
  const std::string clip = PqClip();
  ASSERT_TRUE(player_.Open(clip, 0, true)) << player_.LastErrMsg();
  ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() > 0; }, 5000));
  int64_t pts = -1;
  const TBitmap* picture = player_.CurrentFrameEx(pts);
  ASSERT_EQ(picture->Width(), 320);
  ASSERT_EQ(picture->Height(), 240);
  const TAverage shown = AverageOf(*picture);
  // The conversion's chain for this source (PQ, BT.2020 primaries and matrix, limited range).
  const std::string chain = ToneMapChain(16, 9, 9, false, "yuv420p");
  const TAverage toneMapped = ToolAverage(clip, chain, 320, 240);
  const TAverage washedOut = ToolAverage(clip, "format=yuv420p", 320, 240);
  // The two references are far apart, so being near one of them says which one the player did.
  ASSERT_GT(LargestDifference(toneMapped, washedOut), 15);
  EXPECT_LT(LargestDifference(shown, toneMapped), 2)
      << "shown " << shown[0] << " " << shown[1] << " " << shown[2] << ", tone-mapped " << toneMapped[0]
      << " " << toneMapped[1] << " " << toneMapped[2];
  EXPECT_GT(LargestDifference(shown, washedOut), 12);
}

// ---- Text subtitles -----------------------------------------------------------------------

constexpr int kWidth = 320, kHeight = 240;

// Four seconds of a flat dark blue picture with one subtitle from 1 s to 3 s, in the container
// and subtitle format given.
std::string SubtitledClip(const std::string& name, const std::string& codec) {
  static const std::string srt = [] {
    const std::string path = test::TempDir() + "/line.srt";
    std::ofstream(path) << "1\n00:00:01,000 --> 00:00:03,000\nTARVEX SUBTITLE LINE\n\n";
    return path;
  }();
  return test::TClips::Get(
      name, "-f lavfi -i color=c=0x203050:size=320x240:rate=25:duration=4 -i '" + srt +
                "' -map 0:v -map 1:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s " + codec);
}

// Pixels of the picture that are not the flat background, in the bottom quarter (where the line
// is drawn) and above it.
struct TTextPixels {
  int Bottom = 0;
  int Above = 0;
};

TTextPixels TextPixels(const TBitmap& picture) {
  TTextPixels count;
  // The background as the picture shows it: the top left corner, which no subtitle touches.
  const uint8_t* corner = picture.ScanLine(2) + 2 * 3;
  for (int y = 0; y < picture.Height(); ++y) {
    const uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      int difference = 0;
      for (int c = 0; c < 3; ++c) difference = std::max(difference, std::abs(row[x * 3 + c] - corner[c]));
      if (difference > 40) ++(y >= picture.Height() * 3 / 4 ? count.Bottom : count.Above);
    }
  }
  return count;
}

TEST_F(PlayerRenderTest, TextSubtitlesAreDrawnWhileTheyAreDue) {
  const struct {
    const char* what;
    std::string file;
  } clips[] = {
      {"SRT in Matroska", SubtitledClip("srt.mkv", "srt")},
      {"ASS in Matroska", SubtitledClip("ass.mkv", "ass")},
      {"WebVTT in Matroska", SubtitledClip("webvtt.mkv", "webvtt")},
      {"mov_text in MP4", SubtitledClip("mov_text.mp4", "mov_text")},
      // The file's name goes into the filter graph's description: its special characters too.
      {"SRT in Matroska, a name with , : [ ] ;", SubtitledClip("line, [one]: two; srt.mkv", "srt")},
  };
  // Seeks forth and back: the line shows exactly while it is due.
  const struct {
    double Seconds;
    bool Due;
  } times[] = {{0.5, false}, {2.0, true}, {3.5, false}, {1.2, true}, {0.2, false}, {2.9, true}};
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.what);
    ASSERT_TRUE(player_.Open(clip.file, 0, true)) << player_.LastErrMsg();
    ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count() > 0; }, 5000));
    for (const auto& t : times) {
      SCOPED_TRACE(t.Seconds);
      player_.Seek(std::llround(t.Seconds * 1e6), 0, true);
      int64_t pts = -1;
      const TBitmap* picture = nullptr;
      ASSERT_TRUE(test::WaitUntil(
          [&] {
            picture = player_.CurrentFrameEx(pts);
            return std::llabs(pts - std::llround(t.Seconds * 1e6)) <= 40000;
          },
          3000))
          << pts;
      ASSERT_EQ(picture->Width(), kWidth);
      ASSERT_EQ(picture->Height(), kHeight);
      const TTextPixels text = TextPixels(*picture);
      EXPECT_EQ(text.Above, 0);
      if (t.Due)
        EXPECT_GT(text.Bottom, 200);
      else
        EXPECT_EQ(text.Bottom, 0);
    }
    player_.Stop(true);
  }
}

}  // namespace
}  // namespace tarvex

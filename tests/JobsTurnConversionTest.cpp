// A job's turn and mirror on real conversions through tarvex-batch (its --rotate and --mirror
// options and job lists): the output's size follows the turned shape ("as source"), the crop
// counts on the turned picture, and the source's marked corners land where the turn and mirror
// put them. A phone clip (display rotation) is turned upright first, then by the job. Sizes come
// from ffprobe, pixels from frames the ffmpeg tool decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "IniStore.h"
#include "JobListFile.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// The corners of a picture, clockwise from the top left.
enum TCorner { kTopLeft, kTopRight, kBottomRight, kBottomLeft };
// What a corner shows: the red mark, the green mark, or the grey ground.
using TCorners = std::array<char, 4>;

struct TSize {
  int Width = 0;
  int Height = 0;
};

class TurnConversionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = test::TempDir();
    data_ = test::TempDir();
    // 320x240 grey with an 80x80 red square in the top-left corner and a green one in the
    // top-right corner: every turn and mirror puts the pair somewhere else.
    const std::string picture =
        "color=c=gray:size=320x240:rate=25,drawbox=x=0:y=0:w=80:h=80:color=red:t=fill,"
        "drawbox=x=240:y=0:w=80:h=80:color=lime:t=fill";
    ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i '" + picture +
                               "' -f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -preset ultrafast "
                               "-pix_fmt yuv420p -c:a aac -shortest '" + Media("corners.mp4") + "'"),
              0);
    // A phone clip: the same pictures stored, shown turned by a display matrix (this ffmpeg
    // writes one for the rotate tag of a stream copy).
    ASSERT_EQ(test::RunCommand("ffmpeg -nostdin -v error -y -i '" + Media("corners.mp4") +
                               "' -c copy -metadata:s:v:0 rotate=90 '" + Media("phone.mp4") + "'"),
              0);
    // The first start writes the user's format sections; the format then keeps the source's size.
    ASSERT_EQ(test::RunCommand("TARVEX_DATA_DIR='" + data_ + "' '" + Tool() + "' --list-formats >/dev/null 2>&1"), 0);
    ASSERT_TRUE(TIniStore(data_ + "/" + kSettingsFileName).WriteString("formatInfo602", "paraVideoSize", "as source"));
  }

  static std::string Tool() { return std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch"; }
  static std::string Media(const std::string& name) { return media_ + "/" + name; }

  // Converts with the given options into a fresh folder; the output file, empty on failure.
  static std::string Batch(const std::string& options, const std::string& file, test::TCommandRun* run = nullptr) {
    const std::string out = test::TempDir();
    const auto result = test::RunCommandCapturingStderr("TARVEX_DATA_DIR='" + data_ + "' '" + Tool() +
                                                        "' --format 602 --output '" + out + "' " + options +
                                                        (file.empty() ? "" : " '" + file + "'"));
    if (run) *run = result;
    EXPECT_EQ(result.status, 0) << options << "\n" << result.err;
    for (const auto& item : fs::directory_iterator(out)) return item.path().string();
    return {};
  }

  static TSize SizeOf(const std::string& file) {
    std::string out;
    test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + file +
                         "'",
                     &out);
    TSize size;
    const auto comma = out.find(',');
    if (comma != std::string::npos) {
      size.Width = std::atoi(out.substr(0, comma).c_str());
      size.Height = std::atoi(out.substr(comma + 1).c_str());
    }
    return size;
  }

  // What each corner shows, sampled 20 pixels in from both edges of the frame at 0.5 s (as the
  // ffmpeg tool decodes it: a display rotation turned upright).
  static TCorners CornersOf(const std::string& file, TSize size) {
    const std::vector<uint8_t> rgb = test::DecodedFrame(file, 0.5);
    EXPECT_EQ(rgb.size(), static_cast<size_t>(size.Width) * size.Height * 3) << file;
    TCorners corners{'?', '?', '?', '?'};
    if (rgb.size() != static_cast<size_t>(size.Width) * size.Height * 3) return corners;
    const int right = size.Width - 21, bottom = size.Height - 21;
    const int points[4][2] = {{20, 20}, {right, 20}, {right, bottom}, {20, bottom}};
    for (int c = 0; c < 4; ++c) {
      const size_t i = (static_cast<size_t>(points[c][1]) * size.Width + points[c][0]) * 3;
      const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
      if (r > 180 && g < 80 && b < 80)
        corners[c] = 'R';
      else if (g > 180 && r < 80 && b < 80)
        corners[c] = 'G';
      else if (std::abs(r - 128) < 30 && std::abs(g - 128) < 30 && std::abs(b - 128) < 30)
        corners[c] = '-';
    }
    return corners;
  }

  static std::string media_, data_;
};

std::string TurnConversionTest::media_, TurnConversionTest::data_;

// The corners as a text for messages: "R G - -" clockwise from the top left.
std::string Text(const TCorners& c) { return {c[0], ' ', c[1], ' ', c[2], ' ', c[3]}; }

TCorners Marks(TCorner red, TCorner green) {
  TCorners corners{'-', '-', '-', '-'};
  corners[red] = 'R';
  corners[green] = 'G';
  return corners;
}

struct TTurnCase {
  int Turn;
  bool Mirror;
  std::array<int, 4> Crop;  // top, left, bottom, right of the turned picture
  bool ViaJobList;          // the job comes from a saved job list instead of the options
  TSize Size;               // the output's
  TCorner Red, Green;       // where the marks land
};

TEST_F(TurnConversionTest, TurnMirrorAndCropGiveTheShapeAndCornersExpected) {
  const TTurnCase cases[] = {
      {0, false, {0, 0, 0, 0}, false, {320, 240}, kTopLeft, kTopRight},
      {90, false, {0, 0, 0, 0}, false, {240, 320}, kTopRight, kBottomRight},
      {180, false, {0, 0, 0, 0}, false, {320, 240}, kBottomRight, kBottomLeft},
      {270, false, {0, 0, 0, 0}, false, {240, 320}, kBottomLeft, kTopLeft},
      {0, true, {0, 0, 0, 0}, false, {320, 240}, kTopRight, kTopLeft},
      {90, true, {0, 0, 0, 0}, false, {240, 320}, kTopLeft, kBottomLeft},
      {180, true, {0, 0, 0, 0}, false, {320, 240}, kBottomLeft, kBottomRight},
      {270, true, {0, 0, 0, 0}, true, {240, 320}, kBottomRight, kTopRight},
      // The crop cuts the turned picture: 40 rows off the top of 240x320 leave 240x280 (cut
      // before the turn they would leave 200x320).
      {90, false, {40, 0, 0, 0}, false, {240, 280}, kTopRight, kBottomRight},
      {0, true, {0, 40, 40, 0}, true, {280, 200}, kTopRight, kTopLeft},
      {270, false, {0, 0, 0, 40}, true, {200, 320}, kBottomLeft, kTopLeft},
  };
  for (const TTurnCase& c : cases) {
    const std::string what = "turn " + std::to_string(c.Turn) + (c.Mirror ? " mirrored" : "") + " crop " +
                              std::to_string(c.Crop[0]) + "," + std::to_string(c.Crop[1]) + "," +
                              std::to_string(c.Crop[2]) + "," + std::to_string(c.Crop[3]) +
                              (c.ViaJobList ? " (job list)" : "");
    SCOPED_TRACE(what);
    std::string output;
    if (c.ViaJobList) {
      std::vector<TJobListEntry> jobs(1);
      TlvFilesRecord& record = jobs[0].Record;
      record.SourceFile = Media("corners.mp4");
      record.Rotate = c.Turn;
      record.Mirror = c.Mirror;
      record.CropTop = c.Crop[0], record.CropLeft = c.Crop[1], record.CropBottom = c.Crop[2];
      record.CropRight = c.Crop[3];
      const std::string list = test::TempDir() + "/turns.tvjobs";
      std::string error;
      ASSERT_TRUE(SaveJobList(list, jobs, error)) << error;
      output = Batch("--job-list '" + list + "'", "");
    } else {
      std::string options;
      if (c.Turn) options += "--rotate " + std::to_string(c.Turn) + " ";
      if (c.Mirror) options += "--mirror ";
      options += "--crop " + std::to_string(c.Crop[0]) + "," + std::to_string(c.Crop[1]) + "," +
                 std::to_string(c.Crop[2]) + "," + std::to_string(c.Crop[3]);
      output = Batch(options, Media("corners.mp4"));
    }
    ASSERT_FALSE(output.empty());
    const TSize size = SizeOf(output);
    EXPECT_EQ(size.Width, c.Size.Width);
    EXPECT_EQ(size.Height, c.Size.Height);
    EXPECT_EQ(Text(CornersOf(output, size)), Text(Marks(c.Red, c.Green)));
  }
}

TEST_F(TurnConversionTest, PhoneClipIsTurnedUprightBeforeTheJobsTurn) {
  // Where the ffmpeg tool shows the marks of the phone clip: upright, 240x320.
  const TSize shown = {240, 320};
  const TCorners upright = CornersOf(Media("phone.mp4"), shown);
  ASSERT_EQ(std::count(upright.begin(), upright.end(), 'R'), 1) << Text(upright);
  ASSERT_EQ(std::count(upright.begin(), upright.end(), 'G'), 1) << Text(upright);
  // A further quarter turn clockwise: every corner's mark moves one corner on.
  const TCorners turned = {upright[kBottomLeft], upright[kTopLeft], upright[kTopRight], upright[kBottomRight]};
  const std::string output = Batch("--rotate 90", Media("phone.mp4"));
  ASSERT_FALSE(output.empty());
  const TSize size = SizeOf(output);
  EXPECT_EQ(size.Width, 320);
  EXPECT_EQ(size.Height, 240);
  EXPECT_EQ(Text(CornersOf(output, size)), Text(turned));
  // The output's pictures are stored as they are shown: no display rotation is left on them.
  std::string rotation;
  test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 '" +
                       output + "'",
                   &rotation);
  EXPECT_EQ(rotation.find_first_not_of(" \r\n"), std::string::npos) << rotation;
}

// The first picture of a file scaled to 64x64 RGB by the ffmpeg tool, after `filter` (the tool
// turns a display rotation upright before it).
std::vector<uint8_t> Thumbnail(const std::string& file, const std::string& filter) {
  std::string raw;
  const std::string chain = (filter.empty() ? "" : filter + ",") + "scale=64:64:flags=area";
  test::RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -vf '" + chain +
                       "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
                   &raw);
  return std::vector<uint8_t>(raw.begin(), raw.end());
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

TEST_F(TurnConversionTest, RecordedPhoneClipTurnedByTheJobMatchesTheToolsTurn) {
  const std::string clip =
      std::string(TARVEX_WILD_MEDIA_DIR) + "/mp4/internal_emulator_transformer_output_270_rotated.mp4";
  if (!fs::exists(clip)) GTEST_SKIP() << "the real-world files are not here: " << clip;
  // Stored 1280x720, shown 720x1280; a quarter turn clockwise more lies down again.
  const std::string output = Batch("--trim 0,1 --rotate 90", clip);
  ASSERT_FALSE(output.empty());
  const TSize size = SizeOf(output);
  EXPECT_EQ(size.Width, 1280);
  EXPECT_EQ(size.Height, 720);
  const auto ours = Thumbnail(output, "");
  const auto right = Thumbnail(clip, "transpose=dir=clock");
  const auto wrong = Thumbnail(clip, "transpose=dir=cclock");
  ASSERT_EQ(ours.size(), 64u * 64u * 3u);
  const double near = MeanDifference(ours, right), far = MeanDifference(ours, wrong);
  EXPECT_LT(near, 10.0) << "far " << far;
  // The comparison tells the turns apart on this picture.
  EXPECT_GT(far, 3 * near + 10.0) << "near " << near;
}

TEST_F(TurnConversionTest, BatchOptionsAreCheckedAndExplained) {
  const auto help = test::RunCommandCapturingStderr("'" + Tool() + "' --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("--rotate D"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("--mirror"), std::string::npos) << help.err;
  const struct {
    const char* Options;
    const char* Says;
  } refused[] = {
      {"--rotate 45 x.mp4", "--rotate wants 90, 180 or 270"},
      {"--rotate right x.mp4", "--rotate wants 90, 180 or 270"},
      {"--rotate -90 x.mp4", "--rotate wants 90, 180 or 270"},
      {"--rotate 90 --job-list x.tvjobs", "--rotate, --mirror or --crop with it"},
      {"--mirror --job-list x.tvjobs", "--rotate, --mirror or --crop with it"},
  };
  for (const auto& r : refused) {
    const auto run = test::RunCommandCapturingStderr("TARVEX_DATA_DIR='" + data_ + "' '" + Tool() + "' " + r.Options);
    EXPECT_EQ(run.status, 2) << r.Options;
    EXPECT_NE(run.err.find(r.Says), std::string::npos) << r.Options << ": " << run.err;
  }
}

}  // namespace
}  // namespace tarvex

// The video path of the conversion engine, checked on real conversions: frame-rate conversion
// by duplicating and dropping, the custom hook, crop and scale, filter chains, mid-stream size
// changes, upright rotation, two-pass logs, the statistics file and the preview step. Every
// output is examined independently with ffprobe, or decoded with ffmpeg for pixel checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Converter.h"
#include "MediaLogger.h"
#include "Previewer.h"
#include "EngineTestSupport.h"
#include "TestSupport.h"

namespace {

using namespace tarvex;
using tarvex::test::Fixture;
using tarvex::test::RunCommand;
using tarvex::test::TempDir;
using namespace tarvex::test::engine;

// Gives the number of pictures ffprobe reads from the first video stream, or -1 when the probe
// returns no nb_read_frames entry; std::atoi turns a value that is not a number into 0.
int FrameCount(const std::string& file) {
  const auto s = ProbeStream(file, "v:0", "nb_read_frames", true);
  return s.count("nb_read_frames") ? std::atoi(s.at("nb_read_frames").c_str()) : -1;
}

// The luma planes of the first `frames` pictures, decoded by ffmpeg.
std::vector<uint8_t> DecodeGray(const std::string& file, int frames, const std::string& filter = "") {
  // Every call writes the same file under TempDir(), so each decode overwrites the last one;
  // callers keep only the returned bytes. -noautorotate decodes a rotated input as stored, so a
  // reference filter such as transpose=cclock is applied once and not on top of ffmpeg's own
  // rotation.
  const std::string raw = TempDir() + "/frames.gray";
  const std::string cmd = "ffmpeg -nostdin -v error -y -noautorotate -i '" + file +
                          "' -map 0:v:0 -frames:v " + std::to_string(frames) +
                          (filter.empty() ? "" : " -vf '" + filter + "'") + " -f rawvideo -pix_fmt gray '" +
                          raw + "'";
  // A failed ffmpeg run gives an empty vector, which the callers' size assertions then catch.
  if (RunCommand(cmd) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  // Gray raw video has one byte per pixel, so a good decode holds frames × width × height bytes,
  // for example 5 × 80 × 60 = 24000.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Sums at most count bytes from index from and stops early at the end of data, but always divides
// by count, so a short vector gives a lower mean. Zero count gives 0. Example: {10, 20, 30} with
// from 1 and count 2 gives (20 + 30) / 2 = 25.
double Mean(const std::vector<uint8_t>& data, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < data.size(); ++i) sum += data[i];
  return count ? sum / static_cast<double>(count) : 0.0;
}

// Mean of a w x h block at (x, y) of a gray picture `stride` wide.
double BlockMean(const std::vector<uint8_t>& gray, int stride, int x, int y, int w, int h) {
  // Pixel (c, r) sits at r × stride + c. gray.at() throws std::out_of_range for a block that runs
  // past the vector. Example: stride 120 with block (2, 122, 26, 36) reads rows 122..157 and
  // columns 2..27.
  double sum = 0;
  for (int r = y; r < y + h; ++r)
    for (int c = x; c < x + w; ++c) sum += gray.at(static_cast<size_t>(r) * stride + c);
  return sum / (w * h);
}

// The per-picture checksums of the video, without the header lines.
std::vector<std::string> FrameMd5(const std::string& file) {
  // ffmpeg's exit status is ignored and its stderr discarded, so a failed run gives an empty list.
  // Lines starting with '#' are the framemd5 header. Each data line ends in its checksum after the
  // last comma, and only that part is kept.
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -f framemd5 - 2>/dev/null", &out);
  std::vector<std::string> sums;
  std::stringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

// Shares TConversionTest's setup, with its Options, Out and Convert helpers, across the video path
// tests.
class VideoPathTest : public TConversionTest {};

// ---- Frame-rate conversion ----

struct RateCase {
  // Used as the suffix of the test name by the INSTANTIATE_TEST_SUITE_P name generator.
  const char* name;
  const char* fixture;
  // Passed as text to TOutputOptions::FrameRate, for example "12.5".
  const char* rate;
  // The number of pictures in the fixture, which the written count and the dup and drop bounds are
  // checked against.
  int inputFrames;
  // Chooses between the dropping and the duplicating expectations below.
  bool dropping;
};

class FrameRateTest : public VideoPathTest, public ::testing::WithParamInterface<RateCase> {};

// Checks the bookkeeping identity written = input + duplicated − dropped, then bounds each counter
// and matches it against the log lines for each dup or drop.
TEST_P(FrameRateTest, DuplicatesOrDropsByTimestampAndCountsIt) {
  const RateCase& c = GetParam();
  LogCapture log;
  TConverter converter;
  TOutputOptions o = Options("v=3\nvcodec=mpeg4\nqscale=5\n");
  o.FrameRate = c.rate;
  o.DisableAudio = true;
  const std::string out = Out(std::string(c.name) + ".avi");
  Outcome r = Convert(converter, Fixture(c.fixture), out, o);
  EXPECT_FINISHED(r);
  const int written = FrameCount(out);
  const int dups = converter.Task(0).DuplicatedFrames();
  const int drops = converter.Task(0).DroppedFrames();
  EXPECT_EQ(written, c.inputFrames + dups - drops);
  if (c.dropping) {
    // Every other picture goes; the constant-rate method lets the output run up to 1.1 frames
    // ahead, so the first two pictures both stay.
    EXPECT_EQ(dups, 0);
    // For the 50-picture "half" case this allows between 24 and 25 drops.
    EXPECT_GE(drops, c.inputFrames / 2 - 1);
    EXPECT_LE(drops, c.inputFrames / 2);
    EXPECT_EQ(log.Count("*** drop!"), drops);
  } else {
    // Every picture but the first and the last is written twice.
    EXPECT_EQ(drops, 0);
    // For the 30-picture "double" case this allows between 28 and 30 duplicates.
    EXPECT_GE(dups, c.inputFrames - 2);
    EXPECT_LE(dups, c.inputFrames);
    // The regex is anchored at both ends, so only a line that is exactly "*** 1 dup!" counts, and
    // there must be one such line for each duplicate.
    EXPECT_EQ(static_cast<int>(log.Matching(std::regex(R"(^\*\*\* 1 dup!$)")).size()), dups);
  }
  const auto stream = ProbeStream(out, "v:0", "r_frame_rate");
  // ffprobe prints the rate as a fraction, so 12.5 comes out as "25/2".
  EXPECT_EQ(stream.at("r_frame_rate"), c.dropping ? "25/2" : "30/1");
  // The status line reports both counters.
  const std::string status = "dup=" + std::to_string(dups) + " drop=" + std::to_string(drops);
  EXPECT_GE(log.Count(status), 1) << status;
}

INSTANTIATE_TEST_SUITE_P(Rates, FrameRateTest,
                         ::testing::Values(RateCase{"half", "h264_aac.mp4", "12.5", 50, true},
                                           RateCase{"double", "fps15.mp4", "30", 30, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Custom hook ----

struct HookCalls {
  // Records each hook call in order. width and height are overwritten on every call, so they hold
  // the size of the last picture seen.
  std::vector<int> frames;
  std::vector<int64_t> pts;
  int width = 0, height = 0;
};

// Treats each row as Width() × 3 bytes, three bytes per pixel, and maps every byte x to 255 − x,
// so applying it twice gives the picture back.
void Invert(TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width() * 3; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
  }
}

// Converts with the custom hook on; handler(info) runs for every decoded picture.
Outcome ConvertHooked(TConverter& converter, const std::string& input, const std::string& output,
                      const std::string& ext, HookCalls& calls, std::function<void(THookInfo&)> handler) {
  // Only this path sets CustomHook. The ext option lines are the same ones the unhooked reference
  // conversion uses, so the two outputs differ only by what the hook does.
  TOutputOptions o = Options(ext);
  o.CustomHook = true;
  o.DisableAudio = true;
  // calls is captured by reference and the handler by copy, so calls has to live for the whole of
  // the Convert call, as it does in every caller here.
  converter.OnCustomHook = [&calls, handler](TCustomConverter*, PHookInfo info) {
    calls.frames.push_back(info->FrameNumber);
    calls.pts.push_back(info->PTS);
    calls.width = info->Bitmap->Width();
    calls.height = info->Bitmap->Height();
    // The handler runs after the call has been recorded, so a handler that throws or asks to stop
    // still counts its own call.
    handler(*info);
  };
  return Convert(converter, input, output, o);
}

TEST_F(VideoPathTest, HookThatInvertsThePictureInvertsTheOutput) {
  // plain is the unhooked reference. hooked runs the same fixture with the same options and
  // inverts each picture.
  TConverter plain, hooked;
  TOutputOptions o = Options("vcodec=mpeg4\nqscale=2\n");
  o.DisableAudio = true;
  EXPECT_FINISHED(Convert(plain, Fixture("h264_aac.mp4"), Out("plain.avi"), o));
  HookCalls calls;
  EXPECT_FINISHED(ConvertHooked(hooked, Fixture("h264_aac.mp4"), Out("inverted.avi"),
                                "vcodec=mpeg4\nqscale=2\n", calls,
                                [](THookInfo& info) { Invert(*info.Bitmap); }));
  // One call per decoded picture, counted from 1, in presentation order.
  ASSERT_EQ(calls.frames.size(), 50u);
  for (size_t i = 0; i < calls.frames.size(); ++i) EXPECT_EQ(calls.frames[i], static_cast<int>(i) + 1);
  for (size_t i = 1; i < calls.pts.size(); ++i) EXPECT_GT(calls.pts[i], calls.pts[i - 1]);
  // The first picture's PTS is 0, and the loop above requires each later PTS to be strictly
  // larger.
  EXPECT_EQ(calls.pts[0], 0);
  EXPECT_EQ(calls.width, 160);
  EXPECT_EQ(calls.height, 120);

  // The luma bytes of one 160×120 picture. The mean is taken over picture index 10, the 11th, out
  // of the 12 pictures decoded.
  const size_t frameSize = 160 * 120;
  const auto a = DecodeGray(Out("plain.avi"), 12);
  const auto b = DecodeGray(Out("inverted.avi"), 12);
  ASSERT_EQ(a.size(), 12 * frameSize);
  ASSERT_EQ(b.size(), 12 * frameSize);
  // Inverting R, G and B maps studio-range luma Y to 16 + 235 - Y.
  const double original = Mean(a, 10 * frameSize, frameSize);
  const double inverted = Mean(b, 10 * frameSize, frameSize);
  // 16 + 235 = 251, so an original mean of 100 should come out near 151, within ±6.
  EXPECT_NEAR(inverted, 251.0 - original, 6.0) << original;
  // This rules out a mid-grey picture, where inversion barely changes the mean: an original mean
  // of 125.5 would satisfy the line above without anything being inverted.
  EXPECT_GT(std::fabs(inverted - original), 30.0);
}

TEST_F(VideoPathTest, HookThatDeclinesTheUpdateLeavesPicturesBitExact) {
  TConverter plain, declined, touched;
  // ffv1 is lossless, so per-picture checksums can be compared exactly.
  TOutputOptions o = Options("vcodec=ffv1\n");
  o.DisableAudio = true;
  EXPECT_FINISHED(Convert(plain, Fixture("h264_aac.mp4"), Out("plain.nut"), o));
  HookCalls calls1, calls2;
  EXPECT_FINISHED(ConvertHooked(declined, Fixture("h264_aac.mp4"), Out("declined.nut"), "vcodec=ffv1\n",
                                calls1, [](THookInfo& info) {
                                  Invert(*info.Bitmap);  // drawn, but not taken
                                  info.Update = false;
                                }));
  // A handler that changes nothing but lets the update happen: the RGB round trip shows.
  EXPECT_FINISHED(ConvertHooked(touched, Fixture("h264_aac.mp4"), Out("touched.nut"), "vcodec=ffv1\n", calls2,
                                [](THookInfo&) {}));
  const auto source = FrameMd5(Fixture("h264_aac.mp4"));
  const auto a = FrameMd5(Out("plain.nut"));
  const auto b = FrameMd5(Out("declined.nut"));
  const auto c = FrameMd5(Out("touched.nut"));
  ASSERT_EQ(a.size(), 50u);
  EXPECT_EQ(a, source);  // the path itself is lossless here
  // The declined handler inverts the bitmap but sets Update to false, and its output matches the
  // plain conversion bit for bit.
  EXPECT_EQ(b, a);
  EXPECT_EQ(calls1.frames.size(), 50u);
  ASSERT_EQ(c.size(), 50u);
  // The handler that does nothing but allows the update still changes the checksums, because of
  // the RGB round trip.
  EXPECT_NE(c, a);
}

TEST_F(VideoPathTest, HookThatThrowsKeepsConvertingAndLeavesThatPictureAlone) {
  LogCapture log;
  TConverter converter;
  HookCalls calls;
  Outcome r = ConvertHooked(converter, Fixture("h264_aac.mp4"), Out("throws.nut"), "vcodec=ffv1\n", calls,
                            [](THookInfo& info) {
                              Invert(*info.Bitmap);
                              if (info.FrameNumber == 10) throw std::runtime_error("broken brush");
                            });
  EXPECT_FINISHED(r);
  EXPECT_EQ(calls.frames.size(), 50u);  // called again for frame 11 and on
  // The exception's message is logged exactly once, and the conversion still finishes.
  EXPECT_EQ(log.Count("Error occurs OnCustomHook: broken brush"), 1);
  const auto source = FrameMd5(Fixture("h264_aac.mp4"));
  const auto out = FrameMd5(Out("throws.nut"));
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out[9], source[9]);  // frame 10 as decoded
  // The pictures on either side of frame 10 were inverted and taken, so their checksums differ
  // from the source.
  EXPECT_NE(out[8], source[8]);
  EXPECT_NE(out[10], source[10]);
}

TEST_F(VideoPathTest, HookThatAsksToStopIsNeverCalledAgain) {
  TConverter converter;
  HookCalls calls;
  Outcome r = ConvertHooked(converter, Fixture("h264_aac.mp4"), Out("stop.nut"), "vcodec=ffv1\n", calls,
                            [](THookInfo& info) {
                              Invert(*info.Bitmap);
                              // StopHook is set on the fifth call, after that call has inverted
                              // its picture.
                              if (info.FrameNumber == 5) info.StopHook = true;
                            });
  EXPECT_FINISHED(r);
  // The recorded frame numbers end at 5, so the hook is not called for any later picture.
  EXPECT_EQ(calls.frames, (std::vector<int>{1, 2, 3, 4, 5}));
  const auto source = FrameMd5(Fixture("h264_aac.mp4"));
  const auto out = FrameMd5(Out("stop.nut"));
  ASSERT_EQ(out.size(), 50u);
  EXPECT_NE(out[4], source[4]);  // the stopping call's own picture still counts
  // From index 5, which is frame 6, every picture is left exactly as decoded.
  for (size_t i = 5; i < out.size(); ++i) EXPECT_EQ(out[i], source[i]) << i;
}

// ---- Crop, scale, filter chains, size changes ----

struct GeometryCase {
  const char* name;
  const char* ext;        // option lines of the output
  int width, height;      // encoded size
  const char* reference;  // the same picture made by ffmpeg's filters from the decoded input
  double tolerance;       // mean absolute luma difference allowed
};

// Each GeometryCase becomes one test, named after its name field.
class GeometryTest : public VideoPathTest, public ::testing::WithParamInterface<GeometryCase> {};

// Encodes the fixture losslessly with the case's options, then compares the first five luma planes
// with ffmpeg's own filtering of the decoded input, using the mean absolute byte difference.
TEST_P(GeometryTest, EncodesTheCroppedScaledOrFilteredPicture) {
  const GeometryCase& c = GetParam();
  TConverter converter;
  TOutputOptions o = Options(std::string("vcodec=ffv1\n") + c.ext);
  o.DisableAudio = true;
  const std::string out = Out(std::string(c.name) + ".nut");
  EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), out, o));
  const auto s = ProbeStream(out, "v:0", "width,height");
  EXPECT_EQ(s.at("width"), std::to_string(c.width));
  EXPECT_EQ(s.at("height"), std::to_string(c.height));
  const auto got = DecodeGray(out, 5);
  const auto want = DecodeGray(Fixture("h264_aac.mp4"), 5, c.reference);
  // Five pictures at the encoded size, for example 5 × 90 × 90 = 40500 bytes in the crop case.
  ASSERT_EQ(got.size(), static_cast<size_t>(5 * c.width * c.height));
  ASSERT_EQ(want.size(), got.size());
  double diff = 0;
  // The uint8_t operands are promoted to int before they are subtracted, so std::abs sees a
  // negative difference and not a wrapped-around byte.
  for (size_t i = 0; i < got.size(); ++i) diff += std::abs(got[i] - want[i]);
  EXPECT_LE(diff / static_cast<double>(got.size()), c.tolerance);
}

// The expected sizes follow from the 160×120 fixture. crop gives 160 − 40 − 30 = 90 wide and 120 −
// 20 − 10 = 90 high. crop_scale crops to 80×80 and then scales to 160×160. crop_chain crops to
// 120×120 and then flips it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryTest,
    ::testing::Values(
        // Crop bands are exact: the luma is bit-identical to ffmpeg's crop.
        GeometryCase{"crop", "croptop=20\ncropbottom=10\ncropleft=40\ncropright=30\n", 90, 90,
                     "crop=90:90:40:20", 0.0},
        GeometryCase{"scale", "s=80x60\n", 80, 60, "scale=80:60:flags=bicubic", 1.5},
        GeometryCase{"crop_scale", "croptop=20\ncropbottom=20\ncropleft=40\ncropright=40\ns=160x160\n", 160,
                     160, "crop=80:80:40:20,scale=160:160:flags=bicubic", 1.5},
        // A chain ending in pad decides the encoded size, whatever s says.
        GeometryCase{"pad", "s=160x120\nvf=pad=200:150:20:15:black\n", 200, 150, "pad=200:150:20:15:black",
                     0.0},
        GeometryCase{"crop_chain", "cropleft=40\nvf=hflip\n", 120, 120, "crop=120:120:40:0,hflip", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// size_change.ts switches to 320×240 partway through. The change must be logged exactly once, and
// the output must stay 160×120 throughout.
TEST_F(VideoPathTest, MidStreamSizeChangeIsScaledToTheSameOutputSize) {
  LogCapture log;
  TConverter converter;
  TOutputOptions o = Options("vcodec=ffv1\n");
  o.DisableAudio = true;
  const std::string out = Out("sizes.nut");
  EXPECT_FINISHED(Convert(converter, Fixture("size_change.ts"), out, o));
  EXPECT_EQ(log.Count("Input Stream #0.0 frame size changed to 320x240, yuv420p"), 1);
  const auto s = ProbeStream(out, "v:0", "width,height");
  EXPECT_EQ(s.at("width"), "160");
  EXPECT_EQ(s.at("height"), "120");
  // Every picture of both parts is there, and a picture of the second part equals ffmpeg's
  // own downscale of it.
  const int frames = FrameCount(out);
  EXPECT_GE(frames, 48);
  const auto got = DecodeGray(out, frames);
  // Only the last picture is compared. It belongs to the 320×240 part, so it checks the path's
  // rescaling against ffmpeg's bicubic downscale.
  const auto want = DecodeGray(Fixture("size_change.ts"), frames, "scale=160:120:flags=bicubic");
  ASSERT_EQ(got.size(), static_cast<size_t>(frames) * 160 * 120);
  ASSERT_EQ(want.size(), got.size());
  const size_t last = static_cast<size_t>(frames - 1) * 160 * 120;
  double diff = 0;
  for (size_t i = last; i < got.size(); ++i) diff += std::abs(got[i] - want[i]);
  // The summed difference covers one picture, so dividing by 160 × 120 gives that picture's mean
  // absolute difference.
  EXPECT_LE(diff / (160 * 120), 1.5);
}

// cropleft=40 on the 160-wide part removes a quarter of the width. On the 320×240 part the same
// quarter is 80 columns, which leaves 240×240, and that is scaled to the 120×120 output size. The
// reference filter crop=iw*3/4:ih:iw/4:0 expresses exactly this.
TEST_F(VideoPathTest, MidStreamSizeChangeKeepsCropBandsInProportion) {
  TConverter converter;
  TOutputOptions o = Options("vcodec=ffv1\ncropleft=40\n");
  o.DisableAudio = true;
  const std::string out = Out("sizes_cropped.nut");
  EXPECT_FINISHED(Convert(converter, Fixture("size_change.ts"), out, o));
  const auto s = ProbeStream(out, "v:0", "width,height");
  EXPECT_EQ(s.at("width"), "120");
  EXPECT_EQ(s.at("height"), "120");
  // The 320x240 part loses 80 columns on the left and is then scaled to 120x120.
  const int frames = FrameCount(out);
  const auto got = DecodeGray(out, frames);
  const auto want =
      DecodeGray(Fixture("size_change.ts"), frames, "crop=iw*3/4:ih:iw/4:0,scale=120:120:flags=bicubic");
  ASSERT_EQ(got.size(), static_cast<size_t>(frames) * 120 * 120);
  ASSERT_EQ(want.size(), got.size());
  const size_t last = static_cast<size_t>(frames - 1) * 120 * 120;
  double diff = 0;
  for (size_t i = last; i < got.size(); ++i) diff += std::abs(got[i] - want[i]);
  EXPECT_LE(diff / (120 * 120), 1.5);
}

// ---- Rotation ----

TEST_F(VideoPathTest, RotatedPhoneVideoIsEncodedUpright) {
  // The handler only observes the picture: with Update set to false it leaves each picture as the
  // path produced it.
  TConverter converter;
  HookCalls calls;
  // The hook sees the upright picture too.
  Outcome r = ConvertHooked(converter, Fixture("rotated.mp4"), Out("upright.mp4"), "vcodec=mpeg4\nqscale=2\n",
                            calls, [](THookInfo& info) { info.Update = false; });
  EXPECT_FINISHED(r);
  // The fixture is stored 160×120, as the copy test below shows, so the hook sees it already
  // turned to 120×160.
  EXPECT_EQ(calls.width, 120);
  EXPECT_EQ(calls.height, 160);
  const std::string out = Out("upright.mp4");
  const auto s = ProbeStream(out, "v:0", "codec_name,width,height");
  EXPECT_EQ(s.at("codec_name"), "mpeg4");
  EXPECT_EQ(s.at("width"), "120");
  EXPECT_EQ(s.at("height"), "160");
  std::string sideData;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream_side_data -of compact '" + out + "'",
             &sideData);
  // The output carries no rotation side data, so players do not turn the upright picture a second
  // time.
  EXPECT_EQ(sideData.find("rotation"), std::string::npos) << sideData;
  // The stored top-left corner turns counter-clockwise into the bottom-left one, as ffmpeg's
  // own automatic rotation does.
  const auto gray = DecodeGray(out, 1);
  ASSERT_EQ(gray.size(), 120u * 160u);
  // The block samples the inside of the turned box, which now lies in the bottom-left area. The
  // three dark blocks are the other three corners.
  EXPECT_GT(BlockMean(gray, 120, 2, 122, 26, 36), 200.0);  // the box, now 30 wide and 40 high
  EXPECT_LT(BlockMean(gray, 120, 0, 0, 20, 20), 40.0);
  EXPECT_LT(BlockMean(gray, 120, 100, 0, 20, 20), 40.0);
  EXPECT_LT(BlockMean(gray, 120, 100, 140, 20, 20), 40.0);
  const auto reference = DecodeGray(Fixture("rotated.mp4"), 1, "transpose=cclock");
  ASSERT_EQ(reference.size(), gray.size());
  double diff = 0;
  for (size_t i = 0; i < gray.size(); ++i) diff += std::abs(gray[i] - reference[i]);
  // DecodeGray decodes the fixture without autorotation, so transpose=cclock applied to it is the
  // single rotation expected.
  EXPECT_LT(diff / static_cast<double>(gray.size()), 3.0);
}

// A stream copy does not re-encode, so it keeps the stored 160×120 size and its rotation=90 side
// data.
TEST_F(VideoPathTest, RotatedVideoCopyKeepsItsDisplayMatrix) {
  TConverter converter;
  TOutputOptions o = Options("vcodec=copy\n");
  const std::string out = Out("copy.mp4");
  EXPECT_FINISHED(Convert(converter, Fixture("rotated.mp4"), out, o));
  const auto s = ProbeStream(out, "v:0", "codec_name,width,height");
  EXPECT_EQ(s.at("codec_name"), "h264");
  EXPECT_EQ(s.at("width"), "160");
  EXPECT_EQ(s.at("height"), "120");
  std::string sideData;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of compact '" +
                 out + "'",
             &sideData);
  EXPECT_NE(sideData.find("rotation=90"), std::string::npos) << sideData;
}

// ---- Two-pass ----

TEST_F(VideoPathTest, TwoPassWritesThenReadsThePassLog) {
  // mpeg4 appends "-0.log" to this base for stream 0. The first pass writes the file and the
  // second pass reads it.
  const std::string logBase = Out("stats");
  const std::string common = "vcodec=mpeg4\nb=200000\npasslogfile=" + logBase + "\n";
  {
    TConverter converter;
    TOutputOptions o = Options(common + "pass=1\n");
    o.DisableAudio = true;
    EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), Out("pass1.avi"), o));
  }
  std::ifstream log(logBase + "-0.log");
  ASSERT_TRUE(log.good());
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first.rfind("in:0 ", 0), 0u) << first;  // mpeg4's first-pass statistics, one line a picture
  int lines = 1;
  for (std::string l; std::getline(log, l);) ++lines;
  // One statistics line for each of the fixture's 50 pictures.
  EXPECT_EQ(lines, 50);
  {
    TConverter converter;
    TOutputOptions o = Options(common + "pass=2\n");
    o.DisableAudio = true;
    const std::string out = Out("pass2.avi");
    EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), out, o));
    EXPECT_EQ(FrameCount(out), 50);
  }
  {
    TConverter converter;
    // The log base points at a file that does not exist. The task still starts but fails, and the
    // message names the "-0.log" file it tried to read.
    TOutputOptions o = Options("vcodec=mpeg4\npass=2\npasslogfile=" + Out("missing") + "\n");
    o.DisableAudio = true;
    Outcome r = Convert(converter, Fixture("h264_aac.mp4"), Out("nolog.avi"), o);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.info.Failed);
    EXPECT_EQ(r.info.ErrorMessage, "Cannot read file: Error reading log file \"" + Out("missing") +
                                       "-0.log\" for pass-2 encoding");
  }
}

// ---- Statistics file ----

TEST_F(VideoPathTest, StatisticsFileHasOneLinePerCodedFrame) {
  TConverter converter;
  const std::string stats = Out("vstats.log");
  // qscale=4 fixes the quantiser, and vstats_file names where the per-frame statistics go.
  TOutputOptions o = Options("vcodec=mpeg4\nqscale=4\nvstats_file=" + stats + "\n");
  o.DisableAudio = true;
  EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), Out("vstats.avi"), o));
  std::ifstream in(stats);
  ASSERT_TRUE(in.good());
  const std::regex line(
      R"(^frame= +(\d+) q= +(\d+\.\d) f_size= +(\d+) s_size= +(\d+)kB time= (\d+\.\d{3}) br= +(\d+\.\d)kbits/s )"
      R"(avg_br= +(\d+\.\d)kbits/s type= ([IPB])$)");
  int count = 0;
  int previousFrame = -1;
  std::set<std::string> qualities;
  int64_t sizes = 0;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    const int frame = std::stoi(m[1]);
    // Frame numbers may repeat between lines but must never go down.
    EXPECT_GE(frame, previousFrame);
    previousFrame = frame;
    qualities.insert(m[2]);
    // f_size is the coded size of each frame. The sum must stay below the file size, which also
    // holds the container's overhead, yet above half of it.
    sizes += std::stoi(m[3]);
    ++count;
  }
  EXPECT_EQ(count, 50);
  EXPECT_EQ(qualities, std::set<std::string>{"4.0"});  // the fixed quantiser asked for
  std::ifstream video(Out("vstats.avi"), std::ios::binary | std::ios::ate);
  EXPECT_LT(sizes, static_cast<int64_t>(video.tellg()));
  EXPECT_GT(sizes, static_cast<int64_t>(video.tellg()) / 2);
}

// ---- Preview ----

TEST_F(VideoPathTest, PreviewBitmapsAreThrottledAndSizedLikeTheEncoder) {
  TConverter converter;
  // With main-thread triggering turned off, OnPreviewBitmap is called on the conversion's own
  // thread, and its timestamps measure the gaps between calls.
  converter.SetTriggerEventInMainThread(false);
  converter.SetPreviewBitmap(true);
  struct Event {
    int64_t clock;
    int width, height, frame;
    int64_t pts;
  };
  std::vector<Event> events;
  converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo& info) {
    events.push_back({std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count(),
                      info.Bitmap->Width(), info.Bitmap->Height(), info.FrameNumber, info.PTS});
  };
  TOutputOptions o = Options("vcodec=mpeg4\ns=80x60\n");
  o.DisableAudio = true;
  // Read at the input's own pace, so the 2 s take 2 s of wall time.
  EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), Out("preview.avi"), o, "re=1\n"));
  // re=1 makes the 2 s input take about 2 s. With gaps of at least 95 ms that gives at most about
  // 21 events, and the lower bound of 8 requires steady delivery.
  ASSERT_GE(events.size(), 8u);
  EXPECT_LE(events.size(), 21u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].width, 80);
    EXPECT_EQ(events[i].height, 60);
    if (i == 0) continue;
    EXPECT_GE(events[i].clock - events[i - 1].clock, 95000) << i;  // the event's own call takes some of it
    EXPECT_GT(events[i].frame, events[i - 1].frame);
    EXPECT_GT(events[i].pts, events[i - 1].pts);
  }
}

// Declared ahead because FakePreviewFactory::CreatePreviewWindow builds one, and the class itself
// refers back to the factory.
class FakePreviewWindow;

class FakePreviewFactory : public IPreviewWindowFactory {
 public:
  std::unique_ptr<IPreviewWindow> CreatePreviewWindow() override;
  // Count windows made and destroyed, so tests can check that exactly one window is created and
  // freed.
  int created = 0;
  int destroyed = 0;
  int closeAfter = 1000;  // Paint answers false (closed) from this paint on
  std::vector<std::string> captions;
  std::vector<std::pair<int, int>> sizes;
};

class FakePreviewWindow : public IPreviewWindow {
 public:
  explicit FakePreviewWindow(FakePreviewFactory& owner) : owner_(owner) {}
  ~FakePreviewWindow() override { ++owner_.destroyed; }
  // Records each paint, then reports the window as still open while the number of paints stays
  // below closeAfter. With closeAfter 3, the third paint returns false.
  bool Paint(const TBitmap& picture, const std::string& caption) override {
    owner_.captions.push_back(caption);
    owner_.sizes.emplace_back(picture.Width(), picture.Height());
    return static_cast<int>(owner_.captions.size()) < owner_.closeAfter;
  }

 private:
  FakePreviewFactory& owner_;
};

std::unique_ptr<IPreviewWindow> FakePreviewFactory::CreatePreviewWindow() {
  ++created;
  return std::make_unique<FakePreviewWindow>(*this);
}

TEST_F(VideoPathTest, PreviewWindowIsCreatedOncePaintedWithTheTimeAndStaysClosed) {
  FakePreviewFactory factory;
  factory.closeAfter = 3;
  // The factory is set process-wide and reset to nullptr after the conversion, so later tests do
  // not use this stack object.
  SetPreviewWindowFactory(&factory);
  TConverter converter;
  converter.SetPreview(true);
  TOutputOptions o = Options("vcodec=mpeg4\ns=96x72\n");
  o.DisableAudio = true;
  EXPECT_FINISHED(Convert(converter, Fixture("h264_aac.mp4"), Out("window.avi"), o, "re=1\n"));
  SetPreviewWindowFactory(nullptr);
  EXPECT_EQ(factory.created, 1);
  ASSERT_EQ(factory.captions.size(), 3u);  // closed by the user on the third paint
  const std::regex time(R"(^\d\d:\d\d:\d\d\.\d\d\d$)");
  for (size_t i = 0; i < factory.captions.size(); ++i) {
    EXPECT_TRUE(std::regex_match(factory.captions[i], time)) << factory.captions[i];
    EXPECT_EQ(factory.sizes[i], std::make_pair(96, 72));
    if (i) {
      // Captions are fixed-width HH:MM:SS.mmm, so comparing them as strings orders them by time.
      EXPECT_GT(factory.captions[i], factory.captions[i - 1]);
    }
  }
  EXPECT_EQ(factory.captions[0], "00:00:00.000");
  // Three paints show that a window closed by the user is not painted again.
  EXPECT_EQ(factory.destroyed, 1);  // the closed window went with the task's previewer
}

TEST_F(VideoPathTest, SwitchingPreviewOffFreesTheWindow) {
  FakePreviewFactory factory;
  TConverter converter;
  converter.SetPreview(true);
  // Progress arrives every 200 ms, so the preview is switched off early in the 2 s run.
  converter.SetProgressInterval(200);
  int destroyedWhenSwitchedOff = -1;
  size_t paintsWhenSwitchedOff = 0;
  converter.OnProgress = [&](TCustomConverter* sender, PProgressInfo) {
    // The switch happens only once, and only after at least one paint, so there is a live window
    // to free.
    if (destroyedWhenSwitchedOff >= 0 || factory.captions.empty()) return;
    static_cast<TConverter*>(sender)->SetPreview(false);
    destroyedWhenSwitchedOff = factory.destroyed;
    paintsWhenSwitchedOff = factory.captions.size();
  };
  TOutputOptions o = Options("vcodec=mpeg4\n");
  o.DisableAudio = true;
  TInputOptions in;
  InitInputOptions(in);
  in.ExtOptions = "re=1\n";
  const int task = converter.AddTask(Fixture("h264_aac.mp4"), &in);
  ASSERT_GE(task, 0) << converter.LastErrMsg();
  ASSERT_TRUE(converter.SetOutputFile(task, Out("off.avi"), &o)) << converter.LastErrMsg();
  // The factory is set on this one task, after its output is set and before it starts, and not
  // process-wide.
  converter.Task(task).SetPreviewWindowFactory(&factory);
  converter.StartTask(0);
  EXPECT_EQ(factory.created, 1);
  EXPECT_EQ(destroyedWhenSwitchedOff, 1);  // freed at once by the switch
  // No paint happens after the switch.
  EXPECT_EQ(factory.captions.size(), paintsWhenSwitchedOff);
  // Turning the preview off does not affect the conversion itself: all 50 pictures are still
  // written.
  EXPECT_EQ(FrameCount(Out("off.avi")), 50);
}

}  // namespace

// Option building of a job: the rules as a table of cases over BuildFormatOptions (picture
// size and fitting, H.263 sizes, rates, containers, encoders, disc targets, audio-only
// formats), the range test, the text tests and conversion errors, the encoder fallbacks, and
// SetUpJob with the real component: names, fallbacks, failures, a cropped letterbox job and a
// rotated phone clip checked with ffprobe and pixel reads.
#include "JobOptions.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Catalogue.h"
#include "Converter.h"
#include "IniStore.h"
#include "Letterbox.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "TestSupport.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using test::RunCommand;
using test::TempDir;

// The format code every test uses. FormatSection(kCode) names the section that the catalogue and
// user keys are written to, and the same code is passed to BuildFormatOptions and
// ValueInListRange. SetUpJob gets it through the settings' FormatCode key.
constexpr int kCode = 602;
constexpr const char* kDelete = "<none>";  // a case value that removes the key

using TKeys = std::vector<std::pair<std::string, std::string>>;

// The catalogue entry and user section every case starts from.
const TKeys kBaseCatalogue = {
    {"FileExt", "mp4"},
    {"Format", "mp4"},
    {"SampleRate", "as source,8000,22050,44100,48000"},
    {"AudioBitRate", "as source,32,64,128,192,320"},
    {"VideoBitRate", "as source,256,512,1000,2000"},
    {"paraSampleRate", "44100"},
    {"paraAudioBitRate", "128"},
    {"paraVideoBitRate", "768"},
};
// The user's choices for the format. They are written before each case's own User keys, so a case
// lists only what it changes. SetUpJob copies paraZoom into the job record, while the
// BuildFormatOptions cases take their zoom from TOptionCase::Zoom instead.
const TKeys kBaseUser = {
    {"paraVideoEncoder", "mpeg4"}, {"paraAudioEncoder", "aac"}, {"paraVideoSize", "320x240"},
    {"paraVideoBitRate", "512"},   {"paraFrameRate", "25"},     {"paraSampleRate", "44100"},
    {"paraAudioBitRate", "128"},   {"paraChannel", "2"},        {"paraVolume", "256"},
    {"paraZoom", "lbox"},
};

// Writes the pairs in order into the format's section, so a later pair for the same key wins; this
// is how a case's keys override the base lists. ASSERT_TRUE inside a void helper returns only from
// the helper, so a failed write skips the remaining pairs but the calling test keeps running.
void WriteKeys(TIniStore& store, const TKeys& keys) {
  for (const auto& [key, value] : keys) {
    // A value spelled exactly like kDelete removes the key, which lets a case test a missing
    // setting. Such a text can therefore never be stored through this helper.
    if (value == kDelete)
      store.DeleteKey(FormatSection(kCode), key);
    else
      ASSERT_TRUE(store.WriteString(FormatSection(kCode), key, value)) << store.LastError();
  }
}

// The fields of the built records a case can check, as texts.
std::map<std::string, std::string> Fields(const TOutputOptions& o, const TInputOptions& in) {
  // Turns any numeric field, bools included, into decimal text. Flags read as "0" or "1", and
  // unset numbers such as -1 keep their sign in the expectations.
  const auto n = [](auto v) { return std::to_string(v); };
  // Every name a case may list in Expected. The test asserts that each name is present, so a
  // misspelt expectation fails instead of passing unchecked. Crop joins the four output crops as
  // top,left,bottom,right, and in.ExtOptions is the only entry taken from the input record.
  return {
      {"FileFormat", o.FileFormat},
      {"VideoCodec", o.VideoCodec},
      {"VideoPreset", o.VideoPreset},
      {"AudioCodec", o.AudioCodec},
      {"Target", n(o.Target)},
      {"TargetNorm", n(o.TargetNorm)},
      {"AspectRatio", o.AspectRatio},
      {"FrameSize", o.FrameSize},
      {"VideoFilters", o.VideoFilters},
      {"FrameRate", o.FrameRate},
      {"VideoBitrate", n(o.VideoBitrate)},
      {"AudioBitrate", n(o.AudioBitrate)},
      {"AudioSampleRate", n(o.AudioSampleRate)},
      {"AudioChannels", n(o.AudioChannels)},
      {"AudioVolume", n(o.AudioVolume)},
      {"Crop", n(o.CropTop) + "," + n(o.CropLeft) + "," + n(o.CropBottom) + "," + n(o.CropRight)},
      {"DisableVideo", n(o.DisableVideo)},
      {"DisableAudio", n(o.DisableAudio)},
      {"DisableSubtitle", n(o.DisableSubtitle)},
      {"in.ExtOptions", in.ExtOptions},
      {"ExtOptions", o.ExtOptions},
  };
}

// A source with one video stream, the given stored size and rotation, 48 kHz audio at 128 kbit/s
// and 1 Mbit/s video, in 8-bit 4:2:0 limited range. The rate cases keep or reject these rates as
// "as source", and this colour needs no conversion step in the chain.
TSourceInfo Source(int w, int h, int rotation = 0) {
  TSourceInfo s;
  s.VideoStreamCount = 1;
  s.Width = w;
  s.Height = h;
  s.Rotation = rotation;
  s.AudioSampleRate = 48000;
  s.AudioBitRate = 128000;
  s.VideoBitRate = 1000000;
  s.Colour.PixelFormat = AV_PIX_FMT_YUV420P;
  s.Colour.Range = AVCOL_RANGE_MPEG;
  return s;
}

// Takes the source by value and returns the changed copy, so calls nest inside the constant table,
// as in WithSar(Source(720, 576), 64, 45).
TSourceInfo WithSar(TSourceInfo s, int num, int den) {
  s.SarNum = num;
  s.SarDen = den;
  return s;
}

// Same pattern as WithSar, for the pixel format and range the device-safe rows of kCases test.
TSourceInfo WithColour(TSourceInfo s, int pixelFormat, int range) {
  s.Colour.PixelFormat = pixelFormat;
  s.Colour.Range = range;
  return s;
}

// A source with audio only. VideoStreamCount, size and video rate stay at TSourceInfo's defaults,
// and the rows built on it expect video to be disabled, with the disc rows keeping their target's
// aspect.
TSourceInfo AudioSource(int sampleRate = 48000, int bitRate = 128000) {
  TSourceInfo s;
  s.AudioSampleRate = sampleRate;
  s.AudioBitRate = bitRate;
  return s;
}

// One row of the BuildFormatOptions table: the keys it changes, the source, the job record's zoom
// and crop, the answer to the size question, and the fields that must come out. Fields not named
// in Expected are not checked.
struct TOptionCase {
  const char* Name;
  TKeys User = {};       // over kBaseUser
  TKeys Catalogue = {};  // over kBaseCatalogue
  // The default 720x400 source is wider than the 4:3 of the default 320x240 frame, so letterbox
  // rows get bands above and below unless they pick another shape.
  TSourceInfo Src = Source(720, 400);
  std::string Zoom = "lbox";
  int Crop[4] = {0, 0, 0, 0};  // top, left, bottom, right of the job record
  // Also drives the check on how often the hook was called. At -1 any call fails the row; at 0 or
  // 1 the hook must be called exactly once and returns false or true.
  int Answer = -1;             // the size question: -1 must not be asked, 0 No, 1 Yes
  TKeys Expected = {};
};

// Worked numbers for the first rows. 720x400 fitted into 320x240 comes out 320x176, padded with
// (240 - 176) / 2 = 32 rows above. A 480x640 source fits as 180x240 with (320 - 180) / 2 = 70
// columns on the left. With a crop, the cut is made inside VideoFilters and the output crop reads
// 0,0,0,0, so the picture is cut once.
const TOptionCase kCases[] = {
    // Letterbox.
    {.Name = "LetterboxWideSourceGetsBandsAboveAndBelow",
     .Expected = {{"FrameSize", "320x176"},
                  {"AspectRatio", "320:176"},
                  {"VideoFilters", "pad=w=320:h=240:x=0:y=32"},
                  {"Crop", "0,0,0,0"}}},
    {.Name = "LetterboxSameShapeHasNoBands",
     .Src = Source(640, 480),
     .Expected = {{"FrameSize", "320x240"}, {"AspectRatio", "320:240"}, {"VideoFilters", "pad=w=320:h=240:x=0:y=0"}}},
    {.Name = "LetterboxTallSourceGetsBandsLeftAndRight",
     .Src = Source(480, 640),
     .Expected = {{"FrameSize", "180x240"}, {"VideoFilters", "pad=w=320:h=240:x=70:y=0"}}},
    // A crop: the chain cuts, scales the cut picture to its own shape and adds the bands; the
    // engine, told the source's size and shape, neither scales nor cuts and writes square pixels.
    {.Name = "LetterboxWithCropCropsOnceInTheChain",
     .Crop = {4, 8, 4, 8},
     .Expected = {{"FrameSize", "720x400"},
                  {"AspectRatio", "720:400"},
                  {"VideoFilters", "crop=x=8:y=4:w=704:h=392,scale=w=320:h=180,pad=w=320:h=240:x=0:y=30"},
                  {"Crop", "0,0,0,0"}}},
    {.Name = "LetterboxBandsComeFromTheCroppedShape",
     .Src = Source(1920, 1080),
     .Crop = {0, 480, 0, 480},
     .Expected = {{"VideoFilters", "crop=x=480:y=0:w=960:h=1080,scale=w=212:h=240,pad=w=320:h=240:x=54:y=0"}}},
    {.Name = "LetterboxAnamorphicSourceKeepsItsShownShape",
     .Src = WithSar(Source(720, 576), 64, 45),
     .Expected = {{"FrameSize", "320x180"}, {"AspectRatio", "320:180"}, {"VideoFilters", "pad=w=320:h=240:x=0:y=30"}}},
    {.Name = "LetterboxRotatedSourceTurnsItsPixelShapeToo",
     .Src = WithSar(Source(720, 400, 90), 2, 1),
     .Expected = {{"FrameSize", "68x240"}, {"VideoFilters", "pad=w=320:h=240:x=126:y=0"}}},
    {.Name = "CenterWithCropScalesTheCutPicture",
     .User = {{"paraVideoSize", "640x480"}},
     .Src = Source(1920, 1080),
     .Zoom = "center",
     .Crop = {0, 480, 0, 480},
     .Expected = {{"FrameSize", "1920x1080"},
                  {"AspectRatio", "1920:1080"},
                  {"VideoFilters", "crop=x=480:y=0:w=960:h=1080,scale=w=426:h=480,pad=w=640:h=480:x=106:y=0:color=black"},
                  {"Crop", "0,0,0,0"}}},
    // Picture size.
    {.Name = "H263SizeAboveCifSnapsTo4Cif",
     .User = {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "400x300"}},
     .Zoom = "full",
     .Expected = {{"VideoCodec", "h263"}, {"FrameSize", "704x576"}, {"AspectRatio", "704:576"}}},
    {.Name = "H263ListedSizeStays",
     .User = {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "352x288"}},
     .Zoom = "full",
     .Expected = {{"FrameSize", "352x288"}}},
    {.Name = "H263SizeAboveQcifSnapsToCif",
     .User = {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "200x150"}},
     .Zoom = "full",
     .Expected = {{"FrameSize", "352x288"}}},
    {.Name = "H263SmallSizeStays",
     .User = {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "128x100"}},
     .Zoom = "full",
     .Expected = {{"FrameSize", "128x100"}}},
    {.Name = "H263PlusDoesNotSnap",
     .User = {{"paraVideoEncoder", "h263p"}, {"paraVideoSize", "400x300"}},
     .Zoom = "full",
     .Expected = {{"VideoCodec", "h263p"}, {"FrameSize", "400x300"}}},
    {.Name = "SizeAsSourceTakesSourceSize",
     .User = {{"paraVideoSize", "as source"}},
     .Zoom = "full",
     .Expected = {{"FrameSize", "720x400"}}},
    {.Name = "SizeAsSourceWithCropTakesTheCroppedSize",
     .User = {{"paraVideoSize", "as source"}},
     .Src = Source(1920, 1080),
     .Crop = {0, 480, 0, 480},
     .Expected = {{"VideoFilters", "crop=x=480:y=0:w=960:h=1080,scale=w=960:h=1080,pad=w=960:h=1080:x=0:y=0"},
                  {"Crop", "0,0,0,0"}}},
    {.Name = "SizeAsSourceWithAnOddCropIsEven",
     .User = {{"paraVideoSize", "as source"}},
     .Zoom = "full",
     .Crop = {3, 5, 0, 0},
     .Expected = {{"FrameSize", "714x396"}, {"AspectRatio", "714:396"}, {"Crop", "3,5,0,0"}}},
    {.Name = "SizeWithTextWidthTakesTheCroppedWidth",
     .User = {{"paraVideoSize", "widex240"}},
     .Zoom = "full",
     .Crop = {0, 100, 0, 100},
     .Expected = {{"FrameSize", "520x240"}}},
    {.Name = "MissingSizeAnsweredYesGives320x240",
     .User = {{"paraVideoSize", kDelete}},
     .Zoom = "full",
     .Answer = 1,
     .Expected = {{"FrameSize", "320x240"}}},
    {.Name = "SizeWithoutXAnsweredNoKeepsSourceSize",
     .User = {{"paraVideoSize", "640*480"}},
     .Zoom = "full",
     .Answer = 0,
     .Expected = {{"FrameSize", "720x400"}}},
    {.Name = "SizeStartingWithXAsks",
     .User = {{"paraVideoSize", "x240"}},
     .Zoom = "full",
     .Answer = 0,
     .Expected = {{"FrameSize", "720x400"}}},
    {.Name = "SizeEndingWithXAsks",
     .User = {{"paraVideoSize", "320x"}},
     .Zoom = "full",
     .Answer = 1,
     .Expected = {{"FrameSize", "320x240"}}},
    {.Name = "SizeWithTextWidthTakesSourceWidth",
     .User = {{"paraVideoSize", "widex240"}},
     .Zoom = "full",
     .Expected = {{"FrameSize", "720x240"}}},
    {.Name = "H263AnsweredYesSnapsTheDefaultSize",
     .User = {{"paraVideoEncoder", "h263"}, {"paraVideoSize", "null"}},
     .Zoom = "full",
     .Answer = 1,
     .Expected = {{"FrameSize", "352x288"}}},
    // Full, pan and scan, centre.
    {.Name = "FullWithCropHandsTheCropToTheOutput",
     .Zoom = "full",
     .Crop = {4, 8, 6, 10},
     .Expected = {{"Crop", "4,8,6,10"}, {"FrameSize", "320x240"}, {"AspectRatio", "320:240"}, {"VideoFilters", ""}}},
    {.Name = "PanCutsWideSourceLeftAndRightTo4By3",
     .Zoom = "pan",
     .Expected = {{"Crop", "0,92,0,92"}, {"FrameSize", "320x240"}, {"AspectRatio", "320:240"}, {"VideoFilters", ""}}},
    {.Name = "PanCutsTallSourceTopAndBottom",
     .Src = Source(480, 640),
     .Zoom = "pan",
     .Expected = {{"Crop", "140,0,140,0"}}},
    {.Name = "PanLeaves4By3Alone",
     .Src = Source(640, 480),
     .Zoom = "pan",
     .Expected = {{"Crop", "0,0,0,0"}, {"FrameSize", "320x240"}}},
    // The bands come on top of each edge's own crop, so what is left is 4:3 (524x392).
    {.Name = "PanBandsComeOnTopOfEachEdgesCropAndKeepTopAndBottom",
     .Zoom = "pan",
     .Crop = {4, 40, 4, 0},
     .Expected = {{"Crop", "4,118,4,78"}}},
    {.Name = "CenterPadsASmallSourceAtItsOwnSize",
     .Src = Source(160, 120),
     .Zoom = "center",
     .Expected = {{"FrameSize", "160x120"},
                  {"AspectRatio", "160:120"},
                  {"VideoFilters", "pad=w=320:h=240:x=80:y=60:color=black"}}},
    {.Name = "CenterFitsALargeSourceFirst",
     .Zoom = "center",
     .Expected = {{"FrameSize", "320x176"}, {"VideoFilters", "pad=w=320:h=240:x=0:y=32:color=black"}}},
    // A phone clip stored 720x400 and shown turned.
    {.Name = "Rotated90UsesUprightSize",
     .Src = Source(720, 400, 90),
     .Expected = {{"FrameSize", "132x240"}, {"VideoFilters", "pad=w=320:h=240:x=94:y=0"}}},
    {.Name = "Rotated180KeepsStoredSize",
     .Src = Source(720, 400, 180),
     .Expected = {{"FrameSize", "320x176"}}},
    {.Name = "Rotated270PanCutsTopAndBottom",
     .Src = Source(720, 400, 270),
     .Zoom = "pan",
     .Expected = {{"Crop", "210,0,210,0"}}},
    {.Name = "Rotated90AsSourceSizeIsUpright",
     .User = {{"paraVideoSize", "as source"}},
     .Src = Source(720, 400, 90),
     .Zoom = "full",
     .Expected = {{"FrameSize", "400x720"}}},
    // Encoders, presets, containers.
    {.Name = "ContainerDefaultEncoderForOtherNames",
     .User = {{"paraVideoEncoder", "3gp"}},
     .Catalogue = {{"Format", "3gp"}},
     .Expected = {{"VideoCodec", ""}, {"FileFormat", "3gp"}}},
    {.Name = "Mpeg2MakesADvdTarget",
     .User = {{"paraVideoEncoder", "mpeg2video"}},
     .Expected = {{"VideoCodec", "mpeg2video"}, {"Target", "3"}, {"TargetNorm", "0"}}},
    {.Name = "X264PresetForPsp",
     .User = {{"paraVideoEncoder", "libx264"}},
     .Catalogue = {{"Format", "psp"}},
     .Expected = {{"VideoCodec", "libx264"}, {"VideoPreset", "libx264-psp"}, {"FileFormat", "psp"}}},
    {.Name = "X264PresetForIpodKeepsFormatAsStored",
     .User = {{"paraVideoEncoder", "libx264"}},
     .Catalogue = {{"Format", "iPod"}},
     .Expected = {{"VideoPreset", "libx264-ipod"}, {"FileFormat", "iPod"}}},
    {.Name = "X264PresetForPs3",
     .User = {{"paraVideoEncoder", "libx264"}},
     .Catalogue = {{"Format", "ps3"}},
     .Expected = {{"VideoPreset", "libx264-ps3"}, {"FileFormat", ""}}},
    {.Name = "X264PresetForOtherContainers",
     .User = {{"paraVideoEncoder", "libx264"}},
     .Expected = {{"VideoPreset", "libx264-mp4"}, {"FileFormat", ""}}},
    {.Name = "DvNtscIsFourOneOne",
     .User = {{"paraVideoEncoder", "dvvideo"}, {"paraVideoSize", "720x480"}},
     .Catalogue = {{"Format", "dv"}},
     .Zoom = "full",
     .Expected = {{"VideoCodec", "dvvideo"}, {"FileFormat", "dv"}, {"ExtOptions", "pix_fmt=yuv411p\ncolor_range=tv"}}},
    {.Name = "DvPalIsFourTwoZero",
     .User = {{"paraVideoEncoder", "dvvideo"}, {"paraVideoSize", "720x576"}},
     .Catalogue = {{"Format", "dv"}},
     .Zoom = "full",
     .Expected = {{"ExtOptions", "pix_fmt=yuv420p\ncolor_range=tv"}}},
    // Pictures any device plays: 8-bit 4:2:0 in limited range.
    {.Name = "TenBitSourceIsWrittenAsEightBit",
     .User = {{"paraVideoEncoder", "libx264"}},
     .Src = WithColour(Source(640, 480), AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG),
     .Expected = {{"VideoFilters", "pad=w=320:h=240:x=0:y=0,format=yuv420p"},
                  {"ExtOptions", "pix_fmt=yuv420p\ncolor_range=tv"}}},
    {.Name = "FullRangeSourceIsWrittenInLimitedRange",
     .Src = WithColour(Source(640, 480), AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG),
     .Expected = {{"VideoFilters", "pad=w=320:h=240:x=0:y=0,scale=out_range=tv,format=yuv420p"},
                  {"ExtOptions", "pix_fmt=yuv420p\ncolor_range=tv"}}},
    {.Name = "FullRangeTagOnAPlainFormatCounts",
     .Src = WithColour(Source(640, 480), AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG),
     .Expected = {{"VideoFilters", "pad=w=320:h=240:x=0:y=0,scale=out_range=tv,format=yuv420p"}}},
    {.Name = "EightBitLimitedSourceNeedsNoConversion",
     .Src = Source(640, 480),
     .Expected = {{"VideoFilters", "pad=w=320:h=240:x=0:y=0"}, {"ExtOptions", "pix_fmt=yuv420p\ncolor_range=tv"}}},
    {.Name = "AmrNbNameOfOldSettings",
     .User = {{"paraAudioEncoder", "libamr_nb"}},
     .Expected = {{"AudioCodec", "libopencore_amrnb"}, {"DisableAudio", "0"}}},
    {.Name = "NoAudioEncoderDisablesAudio",
     .User = {{"paraAudioEncoder", " "}},
     .Expected = {{"AudioCodec", ""}, {"DisableAudio", "1"}}},
    {.Name = "GsmAudioOfAVideoFormat",
     .User = {{"paraAudioEncoder", "libgsm"}, {"paraSampleRate", "8000"}, {"paraChannel", "1"},
              {"paraAudioBitRate", "13"}},
     .Expected = {{"AudioCodec", "libgsm"}, {"AudioSampleRate", "8000"}, {"AudioChannels", "1"},
                  {"AudioBitrate", "13000"}}},
    // Rates.
    {.Name = "VideoBitRateInKilobits", .User = {{"paraVideoBitRate", "768"}}, .Expected = {{"VideoBitrate", "768000"}}},
    {.Name = "VideoBitRateAsSourceInsideRange",
     .User = {{"paraVideoBitRate", "as source"}},
     .Expected = {{"VideoBitrate", "1000000"}}},
    {.Name = "VideoBitRateAsSourceOutsideRangeFallsBack",
     .User = {{"paraVideoBitRate", "as source"}},
     .Src = [] { auto s = Source(720, 400); s.VideoBitRate = 3000000; return s; }(),
     .Expected = {{"VideoBitrate", "768000"}}},
    {.Name = "VideoBitRateNotAnIntegerCountsAsSource",
     .User = {{"paraVideoBitRate", "1.5"}},
     .Expected = {{"VideoBitrate", "1000000"}}},
    {.Name = "FrameRateAsSourceLeavesTheRate", .User = {{"paraFrameRate", "as source"}}, .Expected = {{"FrameRate", ""}}},
    {.Name = "FrameRateKeptAsText", .User = {{"paraFrameRate", "29.97"}}, .Expected = {{"FrameRate", "29.97"}}},
    {.Name = "FrameRateZeroIgnored", .User = {{"paraFrameRate", "0"}}, .Expected = {{"FrameRate", ""}}},
    {.Name = "AudioBitRateFraction", .User = {{"paraAudioBitRate", "96.5"}}, .Expected = {{"AudioBitrate", "96500"}}},
    {.Name = "AudioBitRateAsSourceInsideRange",
     .User = {{"paraAudioBitRate", "as source"}},
     .Src = [] { auto s = Source(720, 400); s.AudioBitRate = 96000; return s; }(),
     .Expected = {{"AudioBitrate", "96000"}}},
    {.Name = "AudioBitRateAsSourceOutsideRangeFallsBack",
     .User = {{"paraAudioBitRate", "as source"}},
     .Catalogue = {{"paraAudioBitRate", "160"}},
     .Src = [] { auto s = Source(720, 400); s.AudioBitRate = 400000; return s; }(),
     .Expected = {{"AudioBitrate", "160000"}}},
    {.Name = "SampleRateAsSourceInsideRangeKeepsIt",
     .User = {{"paraSampleRate", "as source"}},
     .Catalogue = {{"SampleRate", "as source,8000,22050,44100"}, {"paraSampleRate", "22050"}},
     .Src = [] { auto s = Source(720, 400); s.AudioSampleRate = 32000; return s; }(),
     .Expected = {{"AudioSampleRate", "32000"}}},
    {.Name = "SampleRateAsSourceOutsideRangeFallsBack",
     .User = {{"paraSampleRate", "as source"}},
     .Catalogue = {{"SampleRate", "as source,8000,22050,44100"}, {"paraSampleRate", "22050"}},
     .Src = [] { auto s = Source(720, 400); s.AudioSampleRate = 48000; return s; }(),
     .Expected = {{"AudioSampleRate", "22050"}}},
    {.Name = "SampleRateAsSourceWithoutAudioFallsBack",
     .User = {{"paraSampleRate", "as source"}},
     .Src = [] { auto s = Source(720, 400); s.AudioSampleRate = 0; return s; }(),
     .Expected = {{"AudioSampleRate", "44100"}}},
    {.Name = "ChannelsWithoutCheckOnVideoFormats", .User = {{"paraChannel", "0"}}, .Expected = {{"AudioChannels", "0"}}},
    {.Name = "ChannelsAsSource", .User = {{"paraChannel", "as source"}}, .Expected = {{"AudioChannels", "-1"}}},
    {.Name = "VolumeChanged", .User = {{"paraVolume", "512"}}, .Expected = {{"AudioVolume", "512"}}},
    {.Name = "VolumeMissingIsUnchanged", .User = {{"paraVolume", kDelete}}, .Expected = {{"AudioVolume", "-1"}}},
    {.Name = "SourceWithoutVideoDisablesVideo",
     .Src = AudioSource(),
     .Expected = {{"DisableVideo", "1"}, {"FrameSize", ""}, {"VideoFilters", ""}, {"VideoBitrate", "-1"},
                  {"AudioCodec", "aac"}, {"AudioBitrate", "128000"}}},
    // Audio-only formats.
    {.Name = "AudioOnlyReadsNoVideo",
     .User = {{"paraVideoEncoder", ""}, {"paraAudioEncoder", "libmp3lame"}},
     .Catalogue = {{"Format", "mp3"}, {"FileExt", "mp3"}},
     .Expected = {{"AudioCodec", "libmp3lame"}, {"FileFormat", ""}, {"DisableVideo", "1"}, {"DisableSubtitle", "1"},
                  {"in.ExtOptions", "vn=1"}, {"FrameSize", ""}, {"VideoCodec", ""}, {"AudioBitrate", "128000"},
                  {"AudioSampleRate", "44100"}, {"AudioChannels", "2"}}},
    {.Name = "AudioOnlyDefaultEncoderIsLibfaac",
     .User = {{"paraVideoEncoder", kDelete}, {"paraAudioEncoder", kDelete}},
     .Expected = {{"AudioCodec", "libfaac"}, {"DisableVideo", "1"}}},
    {.Name = "AudioOnlyContainerNamedLowerCase",
     .User = {{"paraVideoEncoder", ""}, {"paraAudioEncoder", "ac3"}},
     .Catalogue = {{"Format", "AC3"}},
     .Expected = {{"FileFormat", "ac3"}}},
    {.Name = "AudioOnlyChannelsMustBePositive",
     .User = {{"paraVideoEncoder", ""}, {"paraChannel", "0"}},
     .Expected = {{"AudioChannels", "-1"}}},
    {.Name = "AudioOnlyGsm",
     .User = {{"paraVideoEncoder", ""}, {"paraAudioEncoder", "libgsm"}, {"paraSampleRate", "8000"},
              {"paraChannel", "1"}, {"paraAudioBitRate", "13"}},
     .Catalogue = {{"Format", "wav"}},
     .Src = AudioSource(44100),
     .Expected = {{"AudioCodec", "libgsm"}, {"AudioSampleRate", "8000"}, {"AudioChannels", "1"},
                  {"AudioBitrate", "13000"}, {"FileFormat", ""}}},
    {.Name = "AudioOnlySampleRateAsSource",
     .User = {{"paraVideoEncoder", ""}, {"paraSampleRate", "as source"}},
     .Catalogue = {{"SampleRate", "as source,8000,22050,44100"}, {"paraSampleRate", "22050"}},
     .Src = AudioSource(32000),
     .Expected = {{"AudioSampleRate", "32000"}}},
    // Disc targets (a source without video keeps the target's aspect).
    {.Name = "NtscDvdWide",
     .User = {{"paraVideoSize", "720x480"}},
     .Catalogue = {{"Format", "NTSC-DVD"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "3"}, {"TargetNorm", "2"}, {"AspectRatio", "16:9"}}},
    {.Name = "NtscDvdOtherSize",
     .User = {{"paraVideoSize", "720x576"}},
     .Catalogue = {{"Format", "ntsc-dvd"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "3"}, {"TargetNorm", "2"}, {"AspectRatio", "4:3"}}},
    {.Name = "PalDvdWide",
     .User = {{"paraVideoSize", "720x576"}},
     .Catalogue = {{"Format", "pal-dvd"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "3"}, {"TargetNorm", "1"}, {"AspectRatio", "16:9"}}},
    {.Name = "NtscVcd",
     .Catalogue = {{"Format", "ntsc-vcd"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "1"}, {"TargetNorm", "2"}, {"AspectRatio", "4:3"}}},
    {.Name = "PalVcd",
     .Catalogue = {{"Format", "pal-vcd"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "1"}, {"TargetNorm", "1"}, {"AspectRatio", "4:3"}}},
    {.Name = "NtscSvcd",
     .Catalogue = {{"Format", "ntsc-svcd"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "2"}, {"TargetNorm", "2"}}},
    {.Name = "PalSvcd",
     .Catalogue = {{"Format", "pal-svcd"}},
     .Src = AudioSource(),
     .Expected = {{"Target", "2"}, {"TargetNorm", "1"}}},
    {.Name = "DiscTargetAspectFollowsTheFitting",
     .User = {{"paraVideoSize", "720x576"}},
     .Catalogue = {{"Format", "pal-dvd"}},
     .Expected = {{"Target", "3"}, {"AspectRatio", "720:400"}, {"VideoFilters", "pad=w=720:h=576:x=0:y=88"}}},
};

// Runs BuildFormatOptions once per kCases row, each in its own temporary folder so no row sees
// another row's INI keys.
class OptionRules : public ::testing::TestWithParam<TOptionCase> {};

TEST_P(OptionRules, BuildFormatOptions) {
  const TOptionCase& c = GetParam();
  const std::string dir = TempDir();
  // Both stores live in one fresh folder. The catalogue holds the format's lists and fallback
  // values, and the settings hold the user's choices.
  TIniStore settings(dir + "/tarvexconverter.ini"), catalogue(dir + "/tarvexformat.ini");
  // Base first, then the row's keys, so the row overrides and kDelete can remove a base key.
  WriteKeys(catalogue, kBaseCatalogue);
  WriteKeys(catalogue, c.Catalogue);
  WriteKeys(settings, kBaseUser);
  WriteKeys(settings, c.User);

  // The builder reads both stores. Its size hook below is replaced so the test can count calls and
  // give the row's answer.
  TJobBuilder builder(settings, catalogue);
  int asked = 0;
  // Counts each time the builder asks whether to use the default size. An Answer of 1 returns
  // true; 0 and -1 return false.
  builder.AskDefaultSize = [&] {
    ++asked;
    return c.Answer == 1;
  };
  TlvFilesRecord record;
  // The zoom picks the fitting. Per the rows: lbox pads to the frame, pan cuts to 4:3, center pads
  // a small source at its own size and fits a large one first, and full keeps the chosen size with
  // no filters.
  record.Zoom = c.Zoom;
  record.CropTop = c.Crop[0];
  record.CropLeft = c.Crop[1];
  record.CropBottom = c.Crop[2];
  record.CropRight = c.Crop[3];
  TInputOptions input;
  // Both option records start from their Init values, so a field the builder does not set holds a
  // defined value when Fields reads it.
  InitInputOptions(input);
  TOutputOptions output;
  InitOutputOptions(output);
  // What SetUpJob hands over: the record's crop on the output.
  if (c.Crop[0] > 0 || c.Crop[1] > 0 || c.Crop[2] > 0 || c.Crop[3] > 0) {
    // The crop is copied only when some edge is positive, mirroring what SetUpJob hands to the
    // output. Pan row example: 720x400 less 4,40,4,0 leaves 680x392. Keeping 4:3 means about 523
    // of the 680 columns stay, so about 78 more go from each side, giving 4,118,4,78.
    output.CropTop = c.Crop[0];
    output.CropLeft = c.Crop[1];
    output.CropBottom = c.Crop[2];
    output.CropRight = c.Crop[3];
  }
  // Pan example: 720x400 cut to 4:3 keeps about 400 * 4 / 3 ≈ 533 columns, so 187 go. Each side
  // loses an even 92, read back as Crop 0,92,0,92. Rotated by 270, the upright 400x720 keeps 400 *
  // 3 / 4 = 300 rows and loses 210 at both top and bottom.
  builder.BuildFormatOptions(record, kCode, output, c.Src, input);

  // Checked for every row, including rows that expect nothing about the size, so an unexpected
  // question fails any row.
  EXPECT_EQ(asked, c.Answer < 0 ? 0 : 1) << "the size question";
  // Rotation example: Source(720, 400, 90) is fitted as upright 400x720. At 240 rows tall it is
  // about 133 columns wide, written as 132, with (320 - 132) / 2 = 94 columns of band. With SAR
  // 2:1 the turned pixels are half as wide, so the picture is about 67 columns; it comes out 68
  // wide with 126 columns each side.
  const auto fields = Fields(output, input);
  for (const auto& [name, expected] : c.Expected) {
    // ASSERT stops the row on an unknown name, where fields.at would otherwise throw.
    ASSERT_TRUE(fields.count(name)) << name;
    // Anamorphic example: 720x576 with SAR 64:45 is shown 1024x576, a 16:9 shape that fills
    // 320x180 with 30-row bands.
    EXPECT_EQ(fields.at(name), expected) << name;
  }
}

// Each instance is named after its row's Name, so a failing row is reported by that name; the
// names must be unique valid test names.
INSTANTIATE_TEST_SUITE_P(Cases, OptionRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------

struct TRangeCase {
  // One check of ValueInListRange: the list stored for the key's catalogue entry, the key the
  // builder is asked with, the value, and whether the value must count as inside.
  const char* List;
  const char* Key;
  double Value;
  bool Inside;
};

// Each row gets a fresh folder and catalogue, so only its own list is stored. The rows cover
// several cases: a leading "as source" item, a two-item list that counts as only its first item, a
// lone "as source", an empty first item, "null", and a key spelled in mixed case.
TEST(ValueInListRange, ReadsTheCatalogueList) {
  const TRangeCase cases[] = {
      {"as source,8000,22050,44100", "audiosamplerate", 32000, true},
      {"as source,8000,22050,44100", "audiosamplerate", 48000, false},
      {"as source,8000,22050,44100", "audiosamplerate", 8000, true},
      {"as source,8000,22050,44100", "audiosamplerate", 7999, false},
      {"as source,8000,22050,44100", "AudioSampleRate", 44100, true},
      {"8000,22050,44100", "audiosamplerate", 8000, true},
      {"as source,44100", "audiosamplerate", 44100, true},
      {"as source,44100", "audiosamplerate", 22050, false},
      // Two items: the range is the first item alone.
      {"8000,44100", "audiosamplerate", 8000, true},
      {"8000,44100", "audiosamplerate", 22050, false},
      {"as source", "audiosamplerate", 44100, false},
      {",8000,44100", "audiosamplerate", 8000, false},
      {"null", "audiosamplerate", 44100, false},
      // Bit rates are compared in kbit/s.
      {"as source,32,64,128,320", "audiobitrate", 128000, true},
      {"as source,32,64,128,320", "audiobitrate", 320001, false},
      {"as source,32,64,128,320", "audiobitrate", 31999, false},
      {"as source,256,512,2000", "videobitrate", 2000000, true},
      {"as source,256,512,2000", "videobitrate", 200000, false},
      {"as source,256,512,2000", "framerate", 500, false},
  };
  for (const TRangeCase& c : cases) {
    const std::string dir = TempDir();
    TIniStore catalogue(dir + "/tarvexformat.ini");
    // Maps the key the builder is asked with to the catalogue key its list is stored under. Every
    // other key, framerate included, gets its list under SampleRate, and the framerate row must
    // still come out false.
    const std::string key = std::string(c.Key) == "videobitrate"  ? "VideoBitRate"
                            : std::string(c.Key) == "audiobitrate" ? "AudioBitRate"
                                                                   : "SampleRate";
    ASSERT_TRUE(catalogue.WriteString(FormatSection(kCode), key, c.List));
    // Only the catalogue carries data here; nothing is written to the settings file.
    TJobBuilder builder(TIniStore(dir + "/tarvexconverter.ini"), catalogue);
    // Worked numbers for the bit-rate rows: 128000 counts as 128, inside 32..320. 320001 counts as
    // 320.001, just above the last item, and 31999 as 31.999, just below the first.
    EXPECT_EQ(builder.ValueInListRange(kCode, c.Key, c.Value), c.Inside) << c.List << " " << c.Key << " " << c.Value;
  }
}

// A list item that is not a number makes the check throw EConvertError instead of answering false.
TEST(ValueInListRange, NonNumericItemIsAConversionError) {
  const std::string dir = TempDir();
  TIniStore catalogue(dir + "/tarvexformat.ini");
  // "low" sits between "as source" and a number, so it is read while the list is turned into a
  // range.
  ASSERT_TRUE(catalogue.WriteString(FormatSection(kCode), "SampleRate", "as source,low,44100"));
  TJobBuilder builder(TIniStore(dir + "/tarvexconverter.ini"), catalogue);
  EXPECT_THROW(builder.ValueInListRange(kCode, "audiosamplerate", 100), EConvertError);
}

// IsIntegerText accepts surrounding spaces and a minus sign, but not a value beyond 32-bit int,
// which IsNumberText still accepts. Exponent and decimal forms are numbers but not integers, and
// neither test accepts "nan", an empty text or trailing letters.
TEST(OptionTexts, IntegerAndNumberTests) {
  struct {
    const char* Text;
    bool Integer;
    bool Number;
  } const cases[] = {
      {"512", true, true},   {"-3", true, true},         {" 25 ", true, true},     {"29.97", false, true},
      {"1e3", false, true},  {"as source", false, false}, {"", false, false},      {"12a", false, false},
      {"2147483648", false, true}, {"-2147483648", true, true}, {"x240", false, false}, {"nan", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIntegerText(c.Text), c.Integer) << c.Text;
    EXPECT_EQ(IsNumberText(c.Text), c.Number) << c.Text;
  }
  // The lowest 32-bit value converts exactly. Texts that are not numbers throw EConvertError
  // instead of giving zero.
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_DOUBLE_EQ(StrToFloat("29.97"), 29.97);
  EXPECT_THROW(StrToInt("loud"), EConvertError);
  EXPECT_THROW(StrToFloat("fast"), EConvertError);
}

// A stored number that does not convert ends BuildFormatOptions with an EConvertError that quotes
// the text. The rows reach it four ways: the volume of a video format, the volume of an audio-only
// format, and the catalogue's fallback sample rate and video rate. The two fallbacks are read
// because 96 kHz and 9 Mbit/s lie outside the base lists.
TEST(OptionTexts, BadStoredNumbersStopTheJob) {
  struct {
    TKeys User;
    TKeys Catalogue;
    TSourceInfo Src;
    // The quoted text the error message must contain.
    const char* Named;
  } const cases[] = {
      {{{"paraVolume", "loud"}}, {}, Source(720, 400), "'loud'"},
      {{{"paraVideoEncoder", ""}, {"paraVolume", "1.5"}}, {}, AudioSource(), "'1.5'"},
      {{{"paraSampleRate", "as source"}}, {{"paraSampleRate", "many"}}, AudioSource(96000), "'many'"},
      {{{"paraVideoBitRate", "as source"}},
       {{"paraVideoBitRate", "fast"}},
       [] { auto s = Source(720, 400); s.VideoBitRate = 9000000; return s; }(),
       "'fast'"},
  };
  for (const auto& c : cases) {
    const std::string dir = TempDir();
    TIniStore settings(dir + "/tarvexconverter.ini"), catalogue(dir + "/tarvexformat.ini");
    WriteKeys(catalogue, kBaseCatalogue);
    WriteKeys(catalogue, c.Catalogue);
    WriteKeys(settings, kBaseUser);
    WriteKeys(settings, c.User);
    TJobBuilder builder(settings, catalogue);
    TlvFilesRecord record;
    TInputOptions input;
    TOutputOptions output;
    // A row that builds without throwing is marked by ADD_FAILURE, and the loop goes on to the
    // next row.
    try {
      builder.BuildFormatOptions(record, kCode, output, c.Src, input);
      ADD_FAILURE() << "no conversion error for " << c.Named;
    } catch (const EConvertError& e) {
      // Only the quoted value is looked for in the message, not its wording.
      EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Letterbox bands.

TEST(LetterboxBands, EqualEvenBandsOnTheShortSides) {
  // A frame size, a source size, and the expected box: top and left band widths plus the picture's
  // width and height.
  struct TCase {
    int W, H, srcW, srcH;
    TLetterbox Expected;  // top, left, width, height
  };
  // 1920x1080 into 320x240 keeps 320 columns and 320 * 1080 / 1920 = 180 rows, with (240 - 180) /
  // 2 = 30 above. 1280x720 into 176x144 gives 99 rows, written as 100 with 22 above. A zero frame
  // width or a zero source size gives a box with no bands.
  const TCase cases[] = {
      {320, 240, 720, 400, {32, 0, 320, 176}},   // wide source: bands above and below
      {320, 240, 1920, 1080, {30, 0, 320, 180}},  // 16:9 film into 4:3
      {320, 240, 640, 480, {0, 0, 320, 240}},     // same shape
      {320, 240, 320, 240, {0, 0, 320, 240}},     // same size
      {320, 240, 480, 640, {0, 70, 180, 240}},    // tall source: bands left and right
      {640, 480, 1080, 1920, {0, 184, 272, 480}}, // phone held upright
      {720, 576, 720, 400, {88, 0, 720, 400}},    // DVD frame
      {176, 144, 1280, 720, {22, 0, 176, 100}},   // QCIF
      {0, 240, 720, 400, {0, 0, 0, 240}},         // unknown frame width
      {320, 240, 0, 0, {0, 0, 320, 240}},         // unknown source size
  };
  for (const TCase& c : cases) {
    // LetterboxBands works on sizes alone, with no INI stores or job record.
    const TLetterbox box = LetterboxBands(c.W, c.H, c.srcW, c.srcH);
    SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " into " + std::to_string(c.W) + "x" +
                 std::to_string(c.H));
    EXPECT_EQ(box.Top, c.Expected.Top);
    EXPECT_EQ(box.Left, c.Expected.Left);
    EXPECT_EQ(box.Width, c.Expected.Width);
    EXPECT_EQ(box.Height, c.Expected.Height);
    // Both band widths must be even: with non-negative values the sum of remainders is zero only
    // when each is.
    EXPECT_EQ(box.Top % 2 + box.Left % 2, 0) << "even bands";
  }
}

// ---------------------------------------------------------------------------------------------
// Device-safe pictures: what each kind of source adds to the chain and to the encoder.

struct TPictureCase {
  // One call of DeviceSafePicture: the source's colour, the DV NTSC and filter-availability flags,
  // and the filters, encoder options, tone-map flag and note it must return.
  const char* Name;
  TPictureColour Src;
  // Asks for DV NTSC output, where every expected format name is yuv411p in place of yuv420p.
  bool DvNtsc = false;
  // Whether the tone-mapping filters are available. The false row shows that an HDR source is then
  // only made 8-bit and gets a note.
  bool ToneMapFilters = true;
  std::string Filters;
  std::string ExtOptions;
  // True only for the rows whose chain holds the tonemap step.
  bool ToneMapped = false;
  // Whether a Note must be set; only the row without tone-mapping filters expects one.
  bool Noted = false;
};

// The colour tags the encoder gets after a tone map, one per line like the other ExtOptions
// entries.
const std::string kBt709Tags = "\ncolor_primaries=bt709\ncolor_trc=bt709\ncolorspace=bt709";
// The part of the tone-mapping chain shared by the HDR rows. Each row puts its own zscale input
// settings in front and its final pixel format after it.
const std::string kToneMapTail =
    ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
    "format=";

// An 8-bit 4:2:0 limited-range source needs no filters. 10-bit or 4:4:4 adds only a format step,
// full range adds a range scale before it, and HLG or PQ get the whole chain plus the BT.709 tags.
// The HdrWithoutPrimaries row gets the same pin and min as the tagged PQ row, and its JPEG range
// shows as rin=pc.
const TPictureCase kPictureCases[] = {
    {"PlainSource", {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, AVCOL_PRI_BT709, AVCOL_SPC_BT709},
     false, true, "", "pix_fmt=yuv420p\ncolor_range=tv"},
    {"UntaggedPlainSource", {AV_PIX_FMT_YUV420P, 0, 0, 0, 0}, false, true, "", "pix_fmt=yuv420p\ncolor_range=tv"},
    {"TenBitSdr", {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_BT709, AVCOL_PRI_BT709, AVCOL_SPC_BT709},
     false, true, "format=yuv420p", "pix_fmt=yuv420p\ncolor_range=tv"},
    {"FourFourFour", {AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, 0, 0, 0}, false, true, "format=yuv420p",
     "pix_fmt=yuv420p\ncolor_range=tv"},
    {"FullRangeJpegFormat", {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, 0, 0, 0}, false, true,
     "scale=out_range=tv,format=yuv420p", "pix_fmt=yuv420p\ncolor_range=tv"},
    {"HlgIsToneMapped", {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020,
                         AVCOL_SPC_BT2020_NCL},
     false, true, "zscale=tin=18:pin=9:min=9:rin=tv" + kToneMapTail + "yuv420p",
     "pix_fmt=yuv420p\ncolor_range=tv" + kBt709Tags, true},
    {"PqIsToneMapped", {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020,
                        AVCOL_SPC_BT2020_NCL},
     false, true, "zscale=tin=16:pin=9:min=9:rin=tv" + kToneMapTail + "yuv420p",
     "pix_fmt=yuv420p\ncolor_range=tv" + kBt709Tags, true},
    {"HdrWithoutPrimariesAssumesBt2020", {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_JPEG, AVCOL_TRC_SMPTE2084, 2, 2},
     false, true, "zscale=tin=16:pin=9:min=9:rin=pc" + kToneMapTail + "yuv420p",
     "pix_fmt=yuv420p\ncolor_range=tv" + kBt709Tags, true},
    {"HdrToDvNtscEndsInFourOneOne", {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_ARIB_STD_B67,
                                     AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL},
     true, true, "zscale=tin=18:pin=9:min=9:rin=tv" + kToneMapTail + "yuv411p",
     "pix_fmt=yuv411p\ncolor_range=tv" + kBt709Tags, true},
    {"HdrWithoutTheFiltersIsOnlyMadeEightBit", {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_TRC_SMPTE2084,
                                                AVCOL_PRI_BT2020, AVCOL_SPC_BT2020_NCL},
     false, false, "format=yuv420p", "pix_fmt=yuv420p\ncolor_range=tv", false, true},
    {"DvNtscFromPlainSource", {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0, 0, 0}, true, true, "format=yuv411p",
     "pix_fmt=yuv411p\ncolor_range=tv"},
};

class DeviceSafePictures : public ::testing::TestWithParam<TPictureCase> {};

TEST_P(DeviceSafePictures, FiltersAndEncoderOptions) {
  const TPictureCase& c = GetParam();
  // DeviceSafePicture is checked apart from any job, so these rows hold however the builder later
  // combines the chain with its pad or crop.
  const TDeviceSafePicture picture = DeviceSafePicture(c.Src, c.DvNtsc, c.ToneMapFilters);
  EXPECT_EQ(picture.Filters, c.Filters);
  EXPECT_EQ(picture.ExtOptions, c.ExtOptions);
  EXPECT_EQ(picture.ToneMapped, c.ToneMapped);
  // Only whether a Note is set is checked, not its wording.
  EXPECT_EQ(!picture.Note.empty(), c.Noted) << picture.Note;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceSafePictures, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(EncoderFallback, EquivalentsReplaceMissingEncoders) {
  // Stands in for the linked library's encoder list, so the fallbacks are checked without it. Four
  // names are usable here and every other name is not.
  const auto usable = [](const std::string& name) {
    return name == "aac" || name == "libvorbis" || name == "mpeg4" || name == "libx264";
  };
  struct {
    const char* Audio;
    const char* Video;
    bool Ok;
    const char* AudioAfter;
    const char* VideoAfter;
    const char* Named;
  } const cases[] = {
      {"libfaac", "mpeg4", true, "aac", "mpeg4", ""},
      {"vorbis", "libx264", true, "libvorbis", "libx264", ""},
      {"aac", "libxvid", true, "aac", "mpeg4", ""},
      {"aac", "", true, "aac", "", ""},
      {"libfdk_aac", "mpeg4", false, "", "", "\"libfdk_aac\""},
      {"aac", "wmv9", false, "", "", "video encoder \"wmv9\""},
  };
  // libfaac, vorbis and libxvid are each replaced by a usable equivalent, and an empty video
  // encoder stays empty. A name with no usable equivalent fails with the name quoted, and for
  // video the error says it is the video encoder.
  for (const auto& c : cases) {
    TOutputOptions output;
    output.AudioCodec = c.Audio;
    output.VideoCodec = c.Video;
    std::string error;
    // ResolveEncoders changes the record in place and reports failure through its return value and
    // the error text.
    EXPECT_EQ(ResolveEncoders(output, usable, error), c.Ok) << c.Audio << "/" << c.Video;
    if (c.Ok) {
      EXPECT_EQ(output.AudioCodec, c.AudioAfter);
      EXPECT_EQ(output.VideoCodec, c.VideoAfter);
    } else {
      // On failure only the error is checked; the codec fields are not compared.
      EXPECT_NE(error.find(c.Named), std::string::npos) << error;
    }
  }
  // The equivalent must itself be there, and a disabled stream's encoder is never asked about.
  TOutputOptions output;
  // A fresh record with only an audio encoder set. Every name is refused, so libfaac's equivalent
  // is missing too, and the error names libfaac as given.
  output.AudioCodec = "libfaac";
  std::string error;
  EXPECT_FALSE(ResolveEncoders(output, [](const std::string&) { return false; }, error));
  EXPECT_NE(error.find("\"libfaac\""), std::string::npos) << error;
  // With audio disabled, the same check that refuses every name now passes, so a disabled stream's
  // encoder is not looked up.
  output.DisableAudio = true;
  EXPECT_TRUE(ResolveEncoders(output, [](const std::string&) { return false; }, error));
}

// ---------------------------------------------------------------------------------------------
// SetUpJob with the real component.

std::string g_media;

// Runs ffprobe on one file and returns the asked entries as bare values, one per line in ffprobe's
// order, with trailing line ends removed. It returns "FAILED" when ffprobe exits non-zero; extra
// carries options such as -select_streams v.
std::string Probe(const std::string& file, const std::string& entries, const std::string& extra = "") {
  std::string out;
  if (RunCommand("ffprobe -v error " + extra + " -show_entries " + entries +
                     " -of default=noprint_wrappers=1:nokey=1 '" + file + "' 2>/dev/null",
                 &out) != 0)
    return "FAILED";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One picture of a file as RGB bytes.
std::vector<uint8_t> FramePixels(const std::string& file, double at, int w, int h) {
  // Anything after the first w*h*3 bytes is dropped. A result shorter than that comes back empty,
  // and every caller asserts against that before reading pixels.
  std::vector<uint8_t> bytes = test::DecodedFrame(file, at);
  if (bytes.size() < static_cast<size_t>(w) * h * 3) return {};
  bytes.resize(static_cast<size_t>(w) * h * 3);
  return bytes;
}

struct TRgb {
  int R, G, B;
};
TRgb PixelAt(const std::vector<uint8_t>& rgb, int w, int x, int y) {
  // Rows are w pixels of three bytes, so pixel (x, y) starts at byte (y * w + x) * 3. There is no
  // bounds check, so x and y must lie inside the picture FramePixels kept.
  const size_t i = (static_cast<size_t>(y) * w + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}
::testing::AssertionResult Near(TRgb got, TRgb want, const char* what) {
  // Each channel may differ by up to 40. Black, white, red and blue, the colours the tests
  // compare, lie far more than 40 apart in at least one channel.
  const int tolerance = 40;
  if (std::abs(got.R - want.R) <= tolerance && std::abs(got.G - want.G) <= tolerance &&
      std::abs(got.B - want.B) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << ": got " << got.R << "," << got.G << "," << got.B << " want "
                                       << want.R << "," << want.G << "," << want.B;
}

// Each test gets new stores, a new output folder and an empty converter. The media are made once
// per suite in g_media, and the batch tests, which derive from this fixture, reuse them.
class SetUpJobTest : public ::testing::Test {
 protected:
  // Builds every source with the ffmpeg tool from lavfi generators. Each command and each probe of
  // the result is asserted, since the tests depend on these exact files.
  static void SetUpTestSuite() {
    g_media = TempDir();
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    // A 2 s clip with sound.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 "
                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k '" +
                         g_media + "/clip.mp4'"),
              0);
    // 352x180: green 16 columns at each edge (cut by the job's crop), blue 16 columns inside them,
    // red in the middle.
    ASSERT_EQ(RunCommand(ff +
                         "-f lavfi -i \"color=c=red:s=352x180:r=25:d=1,"
                         "drawbox=x=0:y=0:w=16:h=180:c=green:t=fill,drawbox=x=336:y=0:w=16:h=180:c=green:t=fill,"
                         "drawbox=x=16:y=0:w=16:h=180:c=blue:t=fill,drawbox=x=320:y=0:w=16:h=180:c=blue:t=fill\" "
                         "-f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -qp 0 -pix_fmt yuv444p "
                         "-c:a aac '" + g_media + "/stripes.mp4'"),
              0);
    // A phone clip: stored 320x180, shown turned by 90 degrees (the tag is written on a stream
    // copy, where this ffmpeg turns it into a display matrix). The top half is white so the
    // turned picture shows where it went.
    ASSERT_EQ(RunCommand(ff +
                         "-f lavfi -i \"color=c=black:s=320x180:r=25:d=1,drawbox=x=0:y=0:w=320:h=90:c=white:t=fill\" "
                         "-f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                         "-c:a aac '" + g_media + "/stored.mp4'"),
              0);
    // A stream copy keeps the coded pictures and only adds the rotation, so phone.mp4 stores
    // 320x180 pixels shown turned by 90 degrees.
    ASSERT_EQ(RunCommand(ff + "-i '" + g_media + "/stored.mp4' -c copy -metadata:s:v:0 rotate=90 '" + g_media +
                         "/phone.mp4'"),
              0);
    // Confirms the turn is in the stream's side data, the rotation RotatedPhoneClipIsFittedUpright
    // expects the job to read.
    ASSERT_EQ(Probe(g_media + "/phone.mp4", "stream_side_data=rotation", "-select_streams v"), "90");
    // What phones and cameras record: HEVC 10-bit HDR (HLG and PQ on BT.2020), H.264 High 10,
    // and a full-range (JPEG levels) H.264 clip.
    const std::string x265 = "-f lavfi -i testsrc2=size=320x180:rate=25 -t 1 -c:v libx265 -preset ultrafast "
                             "-x265-params log-level=none -pix_fmt yuv420p10le -color_primaries bt2020 "
                             "-colorspace bt2020nc ";
    // The two HDR clips share one command and differ only in their transfer tag: HLG in hlg.mp4,
    // PQ in pq.mp4.
    ASSERT_EQ(RunCommand(ff + x265 + "-color_trc arib-std-b67 '" + g_media + "/hlg.mp4'"), 0);
    ASSERT_EQ(RunCommand(ff + x265 + "-color_trc smpte2084 '" + g_media + "/pq.mp4'"), 0);
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i testsrc2=size=320x180:rate=25 -t 1 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p10le '" + g_media + "/tenbit.mp4'"),
              0);
    // Full range: black (Y 0) on the left, white (Y 255) on the right.
    ASSERT_EQ(RunCommand(ff + "-f lavfi -i \"color=c=black:s=320x180:r=25:d=1,drawbox=x=160:y=0:w=160:h=180:"
                              "c=white:t=fill\" -c:v libx264 -preset ultrafast -pix_fmt yuvj420p '" +
                         g_media + "/full.mp4'"),
              0);
    // Confirms the 10-bit format, the transfer tag and the full range actually ended up in the
    // files the device-safe batch test reads.
    ASSERT_EQ(Probe(g_media + "/hlg.mp4", "stream=pix_fmt,color_transfer"), "yuv420p10le\narib-std-b67");
    ASSERT_EQ(Probe(g_media + "/full.mp4", "stream=pix_fmt,color_range"), "yuvj420p\npc");
  }

  // A test starts only when the system libraries load. Stores and builder already exist from the
  // member initialisers, so this only fills them.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    dir_ = TempDir();
    out_ = TempDir();
    WriteKeys(catalogue_, kBaseCatalogue);
    WriteKeys(settings_, kBaseUser);
    // SetUpJob takes its format code from the settings, so this points the jobs at the kCode
    // sections written above.
    ASSERT_TRUE(settings_.WriteInteger("settings", "FormatCode", kCode));
    // Outputs go to their own folder, where names such as clip_(new).mp4 and clip_(new_1).mp4 are
    // looked for.
    builder_.SetOutputFolder(out_);
  }

  // Runs the component's tasks one after another; the reasons of failed tasks by task index.
  std::map<int, std::string> Run() {
    std::map<int, std::string> failures;
    std::atomic<bool> done{false};
    // Called once per task, and once more with a negative TaskIndex when the whole run ends. A
    // task that did not finish or failed is recorded under its index with its message, or "not
    // finished" when the message is empty.
    converter_.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
      if (info.TaskIndex < 0)
        done = true;
      else if (!info.Finished || info.Failed)
        failures[info.TaskIndex] = info.ErrorMessage.empty() ? "not finished" : info.ErrorMessage;
    };
    converter_.StartTask(1);
    // WaitServingMainThread keeps the main thread's queued work running while it waits, for up to
    // 60 s. A run that never ends fails here and returns whatever failures were seen by then.
    EXPECT_TRUE(WaitServingMainThread([&] { return done.load(); }, 60s)) << "the run did not end";
    return failures;
  }

  // A record for a file in g_media, with every other field left at its default.
  TlvFilesRecord Record(const std::string& name) {
    TlvFilesRecord record;
    record.SourceFile = g_media + "/" + name;
    return record;
  }

  std::string dir_ = TempDir();
  std::string out_;
  // Declaration order matters: dir_ is set before these stores are built from it, and builder_ is
  // built from both stores.
  TIniStore settings_{dir_ + "/tarvexconverter.ini"};
  TIniStore catalogue_{dir_ + "/tarvexformat.ini"};
  TJobBuilder builder_{settings_, catalogue_};
  TConverter converter_;
};

// libfaac is not usable in the linked library, so SetUpJob swaps in aac. The record's zoom is
// replaced by the format's paraZoom, and the file is then really converted.
TEST_F(SetUpJobTest, LibfaacFallsBackToAacAndTheFileConverts) {
  WriteKeys(settings_, {{"paraAudioEncoder", "libfaac"}});
  TlvFilesRecord record = Record("clip.mp4");
  record.Zoom = "pan";  // replaced by the format's paraZoom
  // A non-negative task index means the job was queued; on -1 LastError says why.
  const int task = builder_.SetUpJob(converter_, record);
  ASSERT_GE(task, 0) << builder_.LastError();
  EXPECT_EQ(record.Zoom, "lbox");
  EXPECT_EQ(builder_.LastOutputOptions().AudioCodec, "aac");
  // The output is named after the source with _(new) added, in the folder set in SetUp.
  EXPECT_EQ(builder_.LastOutputFile(), out_ + "/clip_(new).mp4");
  // No effect is set on the record, so no frame hook is installed.
  EXPECT_FALSE(builder_.LastOutputOptions().CustomHook);
  // An empty map means every task finished without error.
  EXPECT_TRUE(Run().empty());
  // Probe lists the video codec and then the audio codec, one per line.
  EXPECT_EQ(Probe(builder_.LastOutputFile(), "stream=codec_name"), "mpeg4\naac");
  EXPECT_EQ(Probe(builder_.LastOutputFile(), "stream=width,height", "-select_streams v"), "320\n240");
}

// An encoder with no usable equivalent stops SetUpJob before any task is added or any file is
// written, and the error quotes the name.
TEST_F(SetUpJobTest, MissingEncoderFailsWithItsName) {
  WriteKeys(settings_, {{"paraAudioEncoder", "libtarvexmissing"}});
  TlvFilesRecord record = Record("clip.mp4");
  EXPECT_EQ(builder_.SetUpJob(converter_, record), -1);
  EXPECT_NE(builder_.LastError().find("\"libtarvexmissing\""), std::string::npos) << builder_.LastError();
  EXPECT_EQ(converter_.TasksCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(out_ + "/clip_(new).mp4"));
}

// A text file named .mp4 is refused when SetUpJob opens it. Only a non-empty reason is required,
// since its wording comes from the component.
TEST_F(SetUpJobTest, RefusedSourceReportsTheComponentsReason) {
  const std::string bogus = dir_ + "/not-media.mp4";
  ASSERT_EQ(RunCommand("echo hello > '" + bogus + "'"), 0);
  TlvFilesRecord record;
  record.SourceFile = bogus;
  EXPECT_EQ(builder_.SetUpJob(converter_, record), -1);
  EXPECT_FALSE(builder_.LastError().empty());
  EXPECT_EQ(converter_.TasksCount(), 0);
}

// Two jobs of one file: the second becomes _(new_1) because the first job took _(new). The trim
// values are microseconds here: a 500000 length gives about 0.5 s of the 2 s clip.
TEST_F(SetUpJobTest, TwoJobsOfOneSourceGetTwoNames) {
  TlvFilesRecord first = Record("clip.mp4"), second = Record("clip.mp4");
  second.TrimStart = 1000000;
  second.TrimLength = 500000;
  second.Brightness = 200;  // an effect: the frame hook runs
  // Task indexes count from 0 in the order the jobs are set up.
  ASSERT_EQ(builder_.SetUpJob(converter_, first), 0) << builder_.LastError();
  const std::string firstName = builder_.LastOutputFile();
  ASSERT_EQ(builder_.SetUpJob(converter_, second), 1) << builder_.LastError();
  const std::string secondName = builder_.LastOutputFile();
  EXPECT_EQ(firstName, out_ + "/clip_(new).mp4");
  EXPECT_EQ(secondName, out_ + "/clip_(new_1).mp4");
  // The trim start goes to the input options and the length to the output options.
  EXPECT_EQ(builder_.LastInputOptions().StartTime, 1000000);
  EXPECT_EQ(builder_.LastOutputOptions().RecordingTime, 500000);
  EXPECT_TRUE(builder_.LastOutputOptions().CustomHook);
  EXPECT_TRUE(Run().empty());
  // The untrimmed job keeps the whole 2 s; both checks allow 0.2 s either way.
  EXPECT_NEAR(std::stod(Probe(firstName, "format=duration")), 2.0, 0.2);
  EXPECT_NEAR(std::stod(Probe(secondName, "format=duration")), 0.5, 0.2);
}

// stripes.mp4 is 352x180 with 16 green and then 16 blue columns at each side. Cutting 16 columns
// leaves 320x180 with blue on both edges; a second cut would remove the blue as well, so blue at
// the edges shows a single cut.
TEST_F(SetUpJobTest, CroppedLetterboxCutsOnceAndKeepsTheBandsBlack) {
  TlvFilesRecord record = Record("stripes.mp4");
  record.CropLeft = record.CropRight = 16;
  // A high video rate keeps the coded colours near enough for the pixel checks.
  WriteKeys(settings_, {{"paraVideoBitRate", "4000"}});
  ASSERT_GE(builder_.SetUpJob(converter_, record), 0) << builder_.LastError();
  const TOutputOptions& o = builder_.LastOutputOptions();
  // The 4:4:4 source is written as 4:2:0.
  // 320x180 left after the crop: 16:9 into 4:3, with bands of 30 rows.
  EXPECT_EQ(o.VideoFilters, "crop=x=16:y=0:w=320:h=180,scale=w=320:h=180,pad=w=320:h=240:x=0:y=30,format=yuv420p");
  // The crop is done in the chain, so the output's own crop fields stay zero.
  EXPECT_EQ(o.CropLeft, 0);
  EXPECT_EQ(o.CropRight, 0);
  EXPECT_TRUE(Run().empty());
  const std::string file = builder_.LastOutputFile();
  ASSERT_EQ(Probe(file, "stream=width,height", "-select_streams v"), "320\n240");
  // One picture half way into the 1 s clip, read as 320x240 RGB.
  const auto rgb = FramePixels(file, 0.5, 320, 240);
  ASSERT_FALSE(rgb.empty());
  // Rows 10 and 230 lie inside the 30-row bands above and below the 180-row picture.
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 160, 10), {0, 0, 0}, "band above"));
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 160, 230), {0, 0, 0}, "band below"));
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 160, 120), {255, 0, 0}, "middle"));
  // The blue columns stay at the edges: the picture was cut once, by the user's 16 columns.
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 4, 120), {0, 0, 255}, "left edge"));
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 315, 120), {0, 0, 255}, "right edge"));
}

// phone.mp4 stores 320x180 turned 90 degrees, so it is fitted as upright 180x320. At 240 rows tall
// it is 240 * 180 / 320 = 135 columns wide, written as 136, with (320 - 136) / 2 = 92 columns of
// band on each side.
TEST_F(SetUpJobTest, RotatedPhoneClipIsFittedUpright) {
  TlvFilesRecord record = Record("phone.mp4");
  ASSERT_GE(builder_.SetUpJob(converter_, record), 0) << builder_.LastError();
  // Upright 180x320 into 320x240: bands left and right.
  EXPECT_EQ(builder_.LastOutputOptions().FrameSize, "136x240");
  EXPECT_EQ(builder_.LastOutputOptions().VideoFilters, "pad=w=320:h=240:x=92:y=0");
  EXPECT_TRUE(Run().empty());
  const std::string file = builder_.LastOutputFile();
  ASSERT_EQ(Probe(file, "stream=width,height", "-select_streams v"), "320\n240");
  const auto rgb = FramePixels(file, 0.5, 320, 240);
  ASSERT_FALSE(rgb.empty());
  // Columns 40 and 290 lie in the bands, outside the picture's columns 92 to 227.
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 40, 120), {0, 0, 0}, "left band"));
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 290, 120), {0, 0, 0}, "right band"));
  // The white half lands on the side where ffmpeg's own upright turn puts it.
  const auto reference = FramePixels(g_media + "/phone.mp4", 0.5, 180, 320);
  ASSERT_FALSE(reference.empty());
  const bool whiteLeft = PixelAt(reference, 180, 45, 160).R > 128;
  ASSERT_NE(whiteLeft, PixelAt(reference, 180, 135, 160).R > 128) << "the reference shows no white half";
  const TRgb white{255, 255, 255}, black{0, 0, 0};
  // Columns 125 and 195 lie left and right of the picture's middle column, 160, and are checked
  // near its top and bottom.
  for (int y : {40, 200}) {
    EXPECT_TRUE(Near(PixelAt(rgb, 320, 125, y), whiteLeft ? white : black, "left half of the picture")) << y;
    EXPECT_TRUE(Near(PixelAt(rgb, 320, 195, y), whiteLeft ? black : white, "right half of the picture")) << y;
  }
}

TEST_F(SetUpJobTest, ASourceNameNearTheLimitConvertsUnderAShorterName) {
  std::string stem;  // 123 Cyrillic letters: with ".mp4" a 250-byte name
  // Each letter is two bytes in UTF-8, so 123 letters give 246 bytes of stem.
  for (int i = 0; i < 123; ++i) stem += "д";
  const std::string source = dir_ + "/" + stem + ".mp4";
  // Copied into the test's own folder so the long name exists only there.
  ASSERT_TRUE(std::filesystem::copy_file(g_media + "/clip.mp4", source));
  TlvFilesRecord record;
  record.SourceFile = source;
  ASSERT_GE(builder_.SetUpJob(converter_, record), 0) << builder_.LastError();
  const std::string name = std::filesystem::path(builder_.LastOutputFile()).filename().string();
  // 255 bytes is the usual longest file name on the platforms these tests run on.
  EXPECT_LE(name.size(), 255u);
  // 245 bytes are left for the base name; a whole letter is two bytes.
  std::string expected;
  for (int i = 0; i < 122; ++i) expected += "д";
  // 123 letters plus "_(new).mp4" would be 256 bytes. 122 letters give 244 + 10 = 254, and the cut
  // falls between letters, never inside one.
  EXPECT_EQ(name, expected + "_(new).mp4");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(Probe(builder_.LastOutputFile(), "stream=codec_name"), "mpeg4\naac");
}

// "big" is no size, so each job asks the question. The answer is not remembered, so two jobs ask
// twice and both use 320x240.
TEST_F(SetUpJobTest, SizeQuestionIsAskedOncePerJob) {
  WriteKeys(settings_, {{"paraVideoSize", "big"}});
  int asked = 0;
  builder_.AskDefaultSize = [&] {
    ++asked;
    return true;
  };
  TlvFilesRecord first = Record("clip.mp4"), second = Record("clip.mp4");
  ASSERT_GE(builder_.SetUpJob(converter_, first), 0) << builder_.LastError();
  ASSERT_GE(builder_.SetUpJob(converter_, second), 0) << builder_.LastError();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(builder_.LastOutputOptions().FrameSize, "320x240");
}

// The lowest, mean and highest luma sample (0..255) of a file's first picture as ffmpeg's
// signalstats reads them; -1 on failure. A chain given is applied first (the reference
// conversion of the ffmpeg tool).
struct TLuma {
  double Min = -1.0, Mean = -1.0, Max = -1.0;
};
// Builds a lavfi graph that reads the file with movie, applies the chain, makes 8-bit 4:2:0 and
// measures with signalstats. ffprobe prints the first frame's YMIN, YAVG and YMAX as one
// comma-separated line.
TLuma LumaOf(const std::string& file, const std::string& chain = "") {
  std::string out;
  const std::string filters = "movie=" + file + (chain.empty() ? "" : "," + chain) + ",format=yuv420p,signalstats";
  TLuma luma;
  // -read_intervals %+#1 limits the reading to the first frame.
  if (RunCommand("ffprobe -v error -f lavfi -i \"" + filters +
                     "\" -read_intervals %+#1 -show_entries frame_tags=lavfi.signalstats.YMIN,lavfi.signalstats.YAVG,"
                     "lavfi.signalstats.YMAX -of csv=p=0",
                 &out) != 0)
    return luma;
  // Only the first line is used. It must hold two distinct commas, or the -1 values come back.
  const auto items = out.substr(0, out.find('\n'));
  const size_t first = items.find(','), last = items.rfind(',');
  if (first == std::string::npos || first == last) return luma;
  // If any part is not a number, all three come back as -1 instead of a partly filled result.
  if (!IsNumberText(items.substr(0, first), &luma.Min) ||
      !IsNumberText(items.substr(first + 1, last - first - 1), &luma.Mean) ||
      !IsNumberText(items.substr(last + 1), &luma.Max))
    return TLuma{};
  return luma;
}

// The HDR batch case expects tone-mapped output, which needs these filters in the linked library.
TEST_F(SetUpJobTest, LinkedLibraryHasTheToneMappingFilters) { EXPECT_TRUE(ToneMapFiltersLoaded()); }

// aac and libvorbis are in the linked library and libfaac is not. This is why SetUpJob falls back
// from libfaac to aac.
TEST_F(SetUpJobTest, LinkedLibraryKnowsItsEncoders) {
  EXPECT_TRUE(LinkedEncoderUsable("aac"));
  EXPECT_TRUE(LinkedEncoderUsable("libvorbis"));
  EXPECT_FALSE(LinkedEncoderUsable("libfaac"));
  EXPECT_FALSE(LinkedEncoderUsable("vorbis"));  // experimental only
}

// ---------------------------------------------------------------------------------------------
// The job's codec threads reach the decoders through the input's options and the encoders
// through the output's; one thread (the default) adds no line, so every format's options stay.
TEST_F(SetUpJobTest, CodecThreadsAddAThreadsLineToTheInputAndTheOutput) {
  struct TCase {
    int Threads;
    const char* Line;  // empty: no threads line
  };
  // 1 is the default and adds no line. 0 and 3 add threads=0 and threads=3 to both ExtOptions
  // texts.
  for (const TCase& c : {TCase{1, ""}, TCase{0, "threads=0"}, TCase{3, "threads=3"}}) {
    SCOPED_TRACE(c.Threads);
    // A converter per round keeps each round's task in its own queue.
    TConverter converter;
    // The count stays set on the builder and is read by the next SetUpJob.
    builder_.SetCodecThreads(c.Threads);
    TlvFilesRecord record = Record("clip.mp4");
    const int task = builder_.SetUpJob(converter, record);
    ASSERT_GE(task, 0) << builder_.LastError();
    const std::string in = builder_.LastInputOptions().ExtOptions, out = builder_.LastOutputOptions().ExtOptions;
    if (*c.Line) {
      // Wrapping both texts in line ends finds the entry as a whole line at the start, middle or
      // end, so threads=3 cannot match inside threads=30.
      EXPECT_NE(("\n" + in + "\n").find(std::string("\n") + c.Line + "\n"), std::string::npos) << in;
      EXPECT_NE(("\n" + out + "\n").find(std::string("\n") + c.Line + "\n"), std::string::npos) << out;
    } else {
      // Only the word is searched for, so no threads option of any value may appear.
      EXPECT_EQ(in.find("threads"), std::string::npos) << in;
      EXPECT_EQ(out.find("threads"), std::string::npos) << out;
    }
    // The count also reaches the task's state, 1 included.
    EXPECT_EQ(converter.Task(task).State().codecThreads, c.Threads);
  }
}

// tarvex-batch: the same job path from the command line.

class BatchToolTest : public SetUpJobTest {
 protected:
  // Skips when the tool is absent from the tools folder. The base SetUp has already prepared the
  // stores and the output folder, which the batch tests use as paths.
  void SetUp() override {
    SetUpJobTest::SetUp();
    tool_ = std::string(TARVEX_TOOLS_DIR) + "/tarvex-batch";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "tarvex-batch is not built";
    // The tool's own settings folder starts empty, so the tool fills it on its first start.
    data_ = TempDir();
  }

  // Runs the tool with the settings folder data_; fills stdout and stderr.
  int Batch(const std::string& args, std::string& out, std::string& err) {
    // Standard error goes to its own file and is read back with cat, so output and errors are
    // checked apart.
    const std::string errFile = TempDir() + "/stderr.txt";
    const int rc = RunCommand("TARVEX_DATA_DIR='" + data_ + "' '" + tool_ + "' " + args + " 2>'" + errFile + "'", &out);
    RunCommand("cat '" + errFile + "'", &err);
    // The tests below expect 0 when all files converted, 1 when some file failed, and 2 for bad
    // arguments.
    return rc;
  }

  std::string tool_;
  std::string data_;
};

// Headings group the formats, and each format line is indented two spaces and gives the code and
// name. The 602 line must lie between the video and audio headings.
TEST_F(BatchToolTest, ListsTheFormatsGrouped) {
  std::string out, err;
  ASSERT_EQ(Batch("--list-formats", out, err), 0) << err;
  const auto general = out.find("General Video formats\n");
  const auto mpeg4 = out.find("  602  MPEG-4 Video (*.mp4)\n");
  const auto audio = out.find("General Audio formats\n");
  ASSERT_NE(general, std::string::npos) << out;
  EXPECT_LT(general, mpeg4);
  EXPECT_LT(mpeg4, audio);
  EXPECT_NE(out.find("  706  AC-3 Audio Codec (*.ac3)\n"), std::string::npos) << out;
}

// Three names: the clip twice and a missing file. The status is 1 because one failed, both clips
// convert under two names, and the failure goes to standard error with its reason.
TEST_F(BatchToolTest, ConvertsEveryFileAndReportsFailures) {
  const std::string clip = g_media + "/clip.mp4";
  std::string out, err;
  EXPECT_EQ(Batch("--format 602 --output '" + out_ + "' '" + clip + "' '" + clip + "' '" + dir_ + "/missing.mp4'",
                  out, err),
            1);
  // The start-up steps filled the settings folder.
  EXPECT_TRUE(std::filesystem::exists(data_ + "/tarvexformat.ini"));
  // The first run creates the catalogue and the user section of the chosen format.
  EXPECT_TRUE(TIniStore(data_ + "/tarvexconverter.ini").SectionExists("formatInfo602"));
  EXPECT_NE(out.find("output: " + out_ + "/clip_(new).mp4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("output: " + out_ + "/clip_(new_1).mp4\n"), std::string::npos) << out;
  // The count in the progress line, [1/2], leaves out the missing file.
  EXPECT_NE(out.find("progress: [1/2] clip.mp4"), std::string::npos) << out;
  EXPECT_NE(err.find("failed: missing.mp4: the file does not exist\n"), std::string::npos) << err;
  EXPECT_EQ(Probe(out_ + "/clip_(new_1).mp4", "stream=codec_name"), "mpeg4\naac");
}

// A file with subtitles only must fail in every listed format with the same reason, and leave the
// output folder empty after each try.
TEST_F(BatchToolTest, ASourceWithOnlySubtitlesFailsInEveryFormatAndLeavesNoFile) {
  std::ofstream(dir_ + "/words.srt") << "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n2\n00:00:02,500 --> "
                                        "00:00:04,000\nWorld\n";
  const std::string subs = dir_ + "/subtitles only.mkv";
  // The SRT text is muxed into Matroska, and the probe confirms its only stream is a subtitle
  // stream.
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i '" + dir_ + "/words.srt' -c:s srt '" + subs + "'"), 0);
  ASSERT_EQ(Probe(subs, "stream=codec_type"), "subtitle");
  std::string out, err;
  ASSERT_EQ(Batch("--list-formats", out, err), 0) << err;
  std::vector<std::string> codes;
  std::istringstream lines(out);
  // Format lines start with spaces, then the code, then two spaces; headings do not match.
  const std::regex formatLine("^ +([0-9]+)  ");
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, match, formatLine)) codes.push_back(match[1]);
  // More than 40 codes guards against a list that parsed to almost nothing.
  ASSERT_GT(codes.size(), 40u) << out;
  for (const std::string& code : codes) {
    SCOPED_TRACE("format " + code);
    // out and err are reused each round, and Batch overwrites both.
    EXPECT_EQ(Batch("--format " + code + " --output '" + out_ + "' '" + subs + "'", out, err), 1) << out;
    EXPECT_NE(err.find("failed: subtitles only.mkv: the file holds no picture and no sound to convert"),
              std::string::npos)
        << err;
    EXPECT_TRUE(std::filesystem::is_empty(out_)) << "a file was left in the output folder";
  }
}

// "huge" is no size, so the tool asks the question itself and prints it on standard error with the
// answer Yes, then uses 320x240. The run names no format and no output folder; both come from
// FormatCode and OutPutDir in the settings.
TEST_F(BatchToolTest, TrimCropAndTheSizeQuestion) {
  std::string out, err;
  ASSERT_EQ(Batch("--list-formats", out, err), 0);  // first start: the user sections exist
  TIniStore settings(data_ + "/tarvexconverter.ini");
  ASSERT_TRUE(settings.WriteString("formatInfo602", "paraVideoSize", "huge"));
  ASSERT_TRUE(settings.WriteString("formatInfo602", "paraZoom", "lbox"));
  ASSERT_TRUE(settings.WriteInteger("settings", "FormatCode", 602));
  ASSERT_TRUE(settings.WriteString("settings", "OutPutDir", out_ + "/from-settings"));
  // The crop cuts 16 columns from each side of stripes.mp4, so blue reaches the left edge.
  EXPECT_EQ(Batch("--trim 0.5,1 --crop 0,16,0,16 '" + g_media + "/stripes.mp4'", out, err), 0) << err;
  EXPECT_NE(err.find("Error output Video Size.Use the default size 320x240? Yes"), std::string::npos) << err;
  const std::string file = out_ + "/from-settings/stripes_(new).mp4";
  EXPECT_NE(out.find("output: " + file + "\n"), std::string::npos) << out;
  EXPECT_EQ(Probe(file, "stream=width,height", "-select_streams v"), "320\n240");
  // Checks the trimmed length, with 0.15 s either way.
  EXPECT_NEAR(std::stod(Probe(file, "format=duration")), 0.5, 0.15);  // the clip is 1 s long
  const auto rgb = FramePixels(file, 0.2, 320, 240);
  ASSERT_FALSE(rgb.empty());
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 4, 120), {0, 0, 255}, "left edge after the crop"));
  EXPECT_TRUE(Near(PixelAt(rgb, 320, 160, 10), {0, 0, 0}, "band above"));
}

// H.264 (format 603) and DV NTSC (608) from phone, HDR and full-range sources: 8-bit 4:2:0
// limited range, never High 10; HDR tone-mapped to BT.709 with BT.709 tags and the brightness
// the ffmpeg tool gives with the same chain.
TEST_F(BatchToolTest, PhoneHdrAndFullRangeSourcesBecomeDeviceSafe) {
  std::string out, err;
  ASSERT_EQ(Batch("--list-formats", out, err), 0);  // first start: the user sections exist
  TIniStore settings(data_ + "/tarvexconverter.ini");
  // "as source" keeps 320x180, so the output's brightness compares with the reference chain
  // applied to the same frame.
  ASSERT_TRUE(settings.WriteString("formatInfo603", "paraVideoSize", "as source"));
  // The reference conversion given to the ffmpeg tool; LumaOf runs the HDR sources through it.
  const std::string toneMap =
      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
  struct TCase {
    const char* Source;
    bool Hdr;
  };
  const TCase cases[] = {{"hlg", true}, {"pq", true}, {"tenbit", false}, {"full", false}};
  std::string files;
  for (const TCase& c : cases) files += " '" + g_media + "/" + c.Source + ".mp4'";
  // All four files in one run, each named after its source with _(new).
  ASSERT_EQ(Batch("--format 603 --output '" + out_ + "'" + files, out, err), 0) << err;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    const std::string file = out_ + "/" + c.Source + "_(new).mp4";
    // Every file must be H.264 in 8-bit 4:2:0.
    EXPECT_EQ(Probe(file, "stream=codec_name,pix_fmt", "-select_streams v"), "h264\nyuv420p");
    // x264 marks the range only together with colour tags; unmarked means limited.
    const std::string range = Probe(file, "stream=color_range", "-select_streams v");
    EXPECT_TRUE(range == "tv" || (!c.Hdr && range == "unknown")) << range;
    const std::string profile = Probe(file, "stream=profile", "-select_streams v");
    // No profile name may contain 10, as High 10 would.
    EXPECT_EQ(profile.find("10"), std::string::npos) << profile;
    const TLuma luma = LumaOf(file);
    if (c.Hdr) {
      // Colours outside BT.709 leave the tone-mapping chain below black and above white, in the
      // ffmpeg tool as here: the brightness is what counts.
      EXPECT_EQ(Probe(file, "stream=color_transfer,color_primaries,color_space", "-select_streams v"),
                "bt709\nbt709\nbt709");
      // The reference must be above 0, so a failed reading (-1) fails the row instead of matching
      // by chance.
      const double reference = LumaOf(g_media + "/" + c.Source + ".mp4", toneMap).Mean;
      ASSERT_GT(reference, 0.0);
      EXPECT_NEAR(luma.Mean, reference, 4.0) << "without tone mapping: " << LumaOf(g_media + "/" + c.Source + ".mp4").Mean;
    } else {
      // Limited-range luma spans 16..235; the bounds leave two steps of slack either way.
      EXPECT_GE(luma.Min, 14.0) << "limited range";
      EXPECT_LE(luma.Max, 237.0) << "limited range";
      // Full-range sources are compared with the ffmpeg tool's own range scale.
      const double reference = LumaOf(g_media + "/" + c.Source + ".mp4", "scale=out_range=tv").Mean;
      EXPECT_NEAR(luma.Mean, reference, 4.0);
    }
  }
  // DV NTSC keeps its 4:1:1, also from an HDR source.
  ASSERT_EQ(Batch("--format 608 --output '" + out_ + "' '" + g_media + "/hlg.mp4'", out, err), 0) << err;
  // The DV output takes the .dv extension of format 608, and its pixel format stays yuv411p.
  EXPECT_EQ(Probe(out_ + "/hlg_(new).dv", "stream=pix_fmt", "-select_streams v"), "yuv411p");
}

// After --, every later word is taken as a file name, so -x.mp4 is converted instead of being read
// as an option.
TEST_F(BatchToolTest, NamesAfterADoubleDashMayStartWithADash) {
  std::filesystem::copy_file(g_media + "/clip.mp4", dir_ + "/-x.mp4");
  std::string out, err;
  EXPECT_EQ(Batch("--format 602 --output '" + out_ + "' -- '" + dir_ + "/-x.mp4'", out, err), 0) << err;
  EXPECT_EQ(Probe(out_ + "/-x_(new).mp4", "stream=codec_name"), "mpeg4\naac") << out;
}

// Each of these ends with status 2: no arguments, an unknown format code, a trim with one value, a
// crop with three, and an unknown option.
TEST_F(BatchToolTest, RefusesBadArguments) {
  std::string out, err;
  for (const std::string args : {"", "--format 99 x.mp4", "--trim 5 x.mp4", "--crop 1,2,3 x.mp4", "--bogus x.mp4"})
    EXPECT_EQ(Batch(args, out, err), 2) << args;
  // Thread and parallel counts out of range say what they want.
  struct TCase {
    const char* Args;
    const char* Reason;
  };
  // -1 and a word are refused for --threads, and 0 and 65 for --parallel; each message names the
  // option.
  for (const TCase& c : {TCase{"--threads -1 x.mp4", "--threads wants"}, TCase{"--threads two x.mp4", "--threads wants"},
                         TCase{"--parallel 0 x.mp4", "--parallel wants"}, TCase{"--parallel 65 x.mp4", "--parallel wants"}}) {
    EXPECT_EQ(Batch(c.Args, out, err), 2) << c.Args;
    EXPECT_NE(err.find(c.Reason), std::string::npos) << c.Args << ": " << err;
  }
}

// Two files at once, each codec on every core: tasks end in any order, and each file's line and
// the exit status still tell which converted. A missing source and one cut short fail alone.
TEST_F(BatchToolTest, ParallelRunReportsEveryFileOnItsOwn) {
  const std::string clip = g_media + "/clip.mp4";
  const std::string whole = dir_ + "/whole.mp4", cut = dir_ + "/cut.mp4";
  // Index first, then only half of the data: the file opens but its pictures stop at 1 s.
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i '" + clip + "' -c copy -movflags +faststart '" + whole + "'"),
            0);
  // The cut is half the file's size in bytes, taken with head.
  ASSERT_EQ(RunCommand("head -c " + std::to_string(std::filesystem::file_size(whole) / 2) + " '" + whole + "' > '" +
                       cut + "'"),
            0);
  std::string out, err;
  // Four names, converted two at a time. The two clips convert, the missing and the cut file each
  // fail on their own, and the status is 1.
  EXPECT_EQ(Batch("--format 602 --parallel 2 --output '" + out_ + "' '" + clip + "' '" + dir_ + "/missing.mp4' '" +
                      cut + "' '" + clip + "'",
                  out, err),
            1)
      << out << err;
  for (const std::string name : {"clip_(new).mp4", "clip_(new_1).mp4"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(out.find("output: " + out_ + "/" + name + "\n"), std::string::npos) << out;
    EXPECT_EQ(Probe(out_ + "/" + name, "stream=codec_name"), "mpeg4\naac");
    // Both clips keep their whole 2 s while the other task runs.
    EXPECT_NEAR(std::stod(Probe(out_ + "/" + name, "format=duration")), 2.0, 0.1);
  }
  EXPECT_NE(err.find("failed: missing.mp4: "), std::string::npos) << err;
  EXPECT_NE(err.find("failed: cut.mp4: "), std::string::npos) << err;
  EXPECT_EQ(err.find("failed: clip.mp4"), std::string::npos) << err;
  // The cut file gets no output line; only its failure is reported.
  EXPECT_EQ(out.find("output: " + out_ + "/cut_(new"), std::string::npos) << out;

  // Every file converted: status 0.
  EXPECT_EQ(Batch("--format 602 --parallel 2 --threads 2 --output '" + out_ + "/all' '" + clip + "' '" + clip + "'",
                  out, err),
            0)
      << err;
  EXPECT_NEAR(std::stod(Probe(out_ + "/all/clip_(new_1).mp4", "format=duration")), 2.0, 0.1);
}

// SIGINT or SIGTERM part-way through a long file: the run stops, the partial output is removed
// unless the settings keep partly converted files, and standard error says which happened.
TEST_F(BatchToolTest, ASignalStopsTheRunAndSaysWhatBecameOfThePartialFile) {
  // A 60 s clip, so the signal lands while the conversion is still running.
  const std::string clip = dir_ + "/long.mp4";
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                       "sine=sample_rate=44100 -t 60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" +
                       clip + "'"),
            0);
  std::string out, err;
  ASSERT_EQ(Batch("--list-formats", out, err), 0);  // first start: the settings file exists
  const std::string settingsFile = data_ + "/tarvexconverter.ini";
  // The first start must not write the preference, so the first row sees it absent.
  ASSERT_FALSE(TIniStore(settingsFile).ValueExists("settings", "KeepPartialFiles"));
  struct TCase {
    const char* Name;
    int Signal;
    const char* Keep;  // the preference's value, kDelete: not in the file
  };
  // The rows run in order, and a value written by one row stays for the next. The row without a
  // preference must therefore stay first.
  const TCase cases[] = {{"SIGINT, no preference", SIGINT, kDelete},
                         {"SIGTERM, keep", SIGTERM, "1"},
                         {"SIGINT, do not keep", SIGINT, "0"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Keep) != kDelete) {
      ASSERT_TRUE(TIniStore(settingsFile).WriteString("settings", "KeepPartialFiles", c.Keep));
    }
    const bool keep = std::string(c.Keep) == "1";
    // One folder per row: the signal's number followed by the Keep text.
    const std::string folder = out_ + "/" + std::to_string(c.Signal) + c.Keep;
    const std::string errFile = TempDir() + "/stderr.txt";
    // The shell's first line is its process id, which exec hands to the tool.
    const std::string command = "echo $$; exec env TARVEX_DATA_DIR='" + data_ + "' '" + tool_ +
                                "' --format 602 --output '" + folder + "' '" + clip + "' 2>'" + errFile + "'";
    // popen runs the command through the shell and gives its standard output, including the echoed
    // process id.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    pid_t pid = -1;
    // The first line is the process id that exec passed on, so the signal reaches the tool itself.
    if (std::fgets(line, sizeof line, pipe)) pid = static_cast<pid_t>(std::atol(line));
    bool progressSeen = false;
    std::string lines;
    // Reads until a line starts with "progress:", so the signal is sent only once the conversion
    // has begun.
    while (!progressSeen && std::fgets(line, sizeof line, pipe)) {
      lines += line;
      progressSeen = std::string(line).rfind("progress:", 0) == 0;
    }
    // Sent only when progress was seen and a process id was read; otherwise the later assert
    // reports the lines.
    if (progressSeen && pid > 0) ::kill(pid, c.Signal);
    while (std::fgets(line, sizeof line, pipe)) lines += line;
    // The rest of the output has been read first; pclose then waits for the tool and gives its
    // wait status.
    const int status = ::pclose(pipe);
    ASSERT_TRUE(progressSeen) << lines;
    // A stopped run must exit normally with status 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    RunCommand("cat '" + errFile + "'", &err);
    const std::string output = folder + "/long_(new).mp4";
    // No output line means the file had not finished when the signal came.
    EXPECT_EQ(lines.find("output: "), std::string::npos) << "the file was converted before the signal: " << lines;
    // Standard error names the source and says whether the partial output was kept or removed,
    // with its path.
    EXPECT_NE(err.find("stopped: " + clip + ": partial output " + (keep ? "kept: " : "removed: ") + output + "\n"),
              std::string::npos)
        << err;
    // The partial file exists exactly when the preference is "1".
    EXPECT_EQ(std::filesystem::exists(output), keep);
    if (keep && std::filesystem::exists(output)) {
      // A kept file must be readable and shorter than the 60 s source.
      const double seconds = std::stod(Probe(output, "format=duration"));
      EXPECT_GT(seconds, 0.0);
      EXPECT_LT(seconds, 59.0);
    }
  }
}

}  // namespace
}  // namespace tarvex

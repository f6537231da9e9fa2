// The size estimate of a job's output: bit rates as the job builder picks them for the current
// format, times the length of the part to convert, plus the container's share.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IniStore.h"
#include "JobRecord.h"
#include "OutputEstimate.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

using TKeys = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the keys written into section formatInfo7 of the settings and of the
// catalogue, the source facts, and the two rates the estimator must pick. Catalogue and settings
// rates are in kbit/s and the expected ones in bit/s, so "768" turns up as 768'000.
struct TEstimateCase {
  const char* Name;
  TKeys User;       // section formatInfo7 of the settings
  TKeys Catalogue;  // section formatInfo7 of the catalogue
  TEstimateSource Source;
  int64_t VideoBitRate;  // expected, bit/s
  int64_t AudioBitRate;
};

// Mirrors the estimator's arithmetic: the summed rate in bit/s times the length in seconds,
// divided by 8, gives stream bytes, which are scaled up by the container's share, rounded, and
// given the fixed container bytes. For example, 1'128'000 bit/s for 10 s is 1'410'000 stream bytes
// before the container is added.
int64_t ExpectedBytes(int64_t video, int64_t audio, int64_t lengthUs) {
  const double stream = static_cast<double>(video + audio) * (static_cast<double>(lengthUs) / 1e6) / 8.0;
  return std::llround(stream * (1.0 + TOutputEstimator::kContainerShare)) + TOutputEstimator::kContainerBytes;
}

// A format with both a video and an audio encoder; most rows extend it with their own rate keys.
const TKeys kVideoFormat = {{"paraVideoEncoder", "libx264"}, {"paraAudioEncoder", "aac"}};
// Both rate lists start with "as source". The para rates, 768 and 96 kbit/s, are what the fallback
// rows expect. A source at 1500 kbit/s lies between 128 and 2000 and is kept, while 9000 video and
// 320 audio lie above their lists' ends and fall back.
const TKeys kCatalogue = {{"VideoBitRate", "as source,128,256,512,1000,2000"},
                          {"AudioBitRate", "as source,32,64,128,192"},
                          {"paraVideoBitRate", "768"},
                          {"paraAudioBitRate", "96"}};

// Takes the keys by value, so the shared constants stay unchanged while each row gets its own
// extended copy.
TKeys With(TKeys keys, const TKeys& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// Source fields in order are the length in µs, width, height, source video and audio rates, and,
// where given, the has-video and has-audio flags. The two quality rows scale the typical rate by
// area against 1920x1080. For 1280x720 that is 6000 kbit/s × 921600 / 2073600, and for 960x540 it
// is 6000 × 518400 / 2073600 = 1500 kbit/s.
const TEstimateCase kCases[] = {
    {"UserRates", With(kVideoFormat, {{"paraVideoBitRate", "1000"}, {"paraAudioBitRate", "128"}}), kCatalogue,
     {10'000'000, 640, 480, 0, 0}, 1'000'000, 128'000},
    {"AsSourceTakesTheSourcesRatesInsideTheList",
     With(kVideoFormat, {{"paraVideoBitRate", "as source"}, {"paraAudioBitRate", "as source"}}), kCatalogue,
     {10'000'000, 640, 480, 1'500'000, 160'000}, 1'500'000, 160'000},
    {"AsSourceOutsideTheListFallsBackToTheCatalogue",
     With(kVideoFormat, {{"paraVideoBitRate", "as source"}, {"paraAudioBitRate", "as source"}}), kCatalogue,
     {10'000'000, 640, 480, 9'000'000, 320'000}, 768'000, 96'000},
    {"AsSourceWithUnknownSourceRatesFallsBackToTheCatalogue",
     With(kVideoFormat, {{"paraVideoBitRate", "as source"}, {"paraAudioBitRate", "as source"}}), kCatalogue,
     {10'000'000, 0, 0, 0, 0}, 768'000, 96'000},
    {"AudioOnlyHasNoVideoPart", {{"paraAudioEncoder", "libmp3lame"}, {"paraAudioBitRate", "192"}}, kCatalogue,
     {60'000'000, 0, 0, 2'000'000, 0}, 0, 192'000},
    {"VideoWithoutAudioEncoderHasNoAudioPart", {{"paraVideoEncoder", "mpeg4"}, {"paraVideoBitRate", "512"}},
     kCatalogue, {4'000'000, 0, 0, 0, 0}, 512'000, 0},
    {"ASourceWithoutPictureHasNoVideoPart", With(kVideoFormat, {{"paraVideoBitRate", "1000"}}), kCatalogue,
     {10'000'000, 0, 0, 0, 128'000, false, true}, 0, 128'000},
    {"ASourceWithoutSoundHasNoAudioPart", With(kVideoFormat, {{"paraVideoBitRate", "1000"}}), kCatalogue,
     {10'000'000, 640, 480, 0, 0, true, false}, 1'000'000, 0},
    {"QualityBasedScalesTheTypicalRateByTheOutputSize",
     With(kVideoFormat, {{"paraVideoSize", "1280x720"}, {"paraAudioBitRate", "128"}}),
     With(kCatalogue, {{"VideoQuality", "crf"}, {"TypicalVideoBitRate", "6000"}}), {8'000'000, 1920, 1080, 0, 0},
     2'666'667 /* 6000 kbit/s x 921600 / 2073600, rounded */, 128'000},
    {"QualityBasedAsSourceSizeUsesTheSourceSize",
     With(kVideoFormat, {{"paraVideoSize", "as source"}, {"paraAudioBitRate", "128"}}),
     With(kCatalogue, {{"VideoQuality", "crf"}, {"TypicalVideoBitRate", "6000"}}), {8'000'000, 960, 540, 0, 0},
     1'500'000, 128'000},
    {"LosslessAudioUsesTheTypicalAudioRate",
     {{"paraVideoEncoder", "libx264"}, {"paraAudioEncoder", "flac"}, {"paraAudioBitRate", ""}},
     {{"VideoQuality", "crf"}, {"TypicalVideoBitRate", "4000"}, {"TypicalAudioBitRate", "900"},
      {"paraAudioBitRate", ""}},
     {5'000'000, 1920, 1080, 0, 0}, 4'000'000, 900'000},
};

class OutputEstimateTable : public ::testing::TestWithParam<TEstimateCase> {};

// Each case writes into fresh files in a new temporary folder, so no keys leak between rows. A
// failed write stops the case before the estimator is built.
TEST_P(OutputEstimateTable, BitRatesAndBytesFollowTheJobBuildersRules) {
  const TEstimateCase& c = GetParam();
  const std::string dir = test::TempDir();
  TIniStore settings(dir + "/settings.ini");
  TIniStore catalogue(dir + "/catalogue.ini");
  for (const auto& [key, value] : c.User) ASSERT_TRUE(settings.WriteString("formatInfo7", key, value));
  for (const auto& [key, value] : c.Catalogue) ASSERT_TRUE(catalogue.WriteString("formatInfo7", key, value));
  // Format number 7 matches the formatInfo7 section the keys went into, and the estimator is built
  // only after every key is in place.
  const TOutputEstimator estimator(settings, catalogue, 7);
  EXPECT_EQ(estimator.VideoBitRate(c.Source), c.VideoBitRate) << c.Name;
  EXPECT_EQ(estimator.AudioBitRate(c.Source), c.AudioBitRate) << c.Name;
  EXPECT_EQ(estimator.Bytes(c.Source), ExpectedBytes(c.VideoBitRate, c.AudioBitRate, c.Source.LengthUs)) << c.Name;
}

// The row's Name becomes the test's name, so each Name must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Cases, OutputEstimateTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Format 3 with an empty catalogue: 872 video plus 128 audio make the 1000 kbit/s of the title.
TEST(OutputEstimate, AThousandKbitPerSecondForEightSecondsIsAboutOneMegabyte) {
  const std::string dir = test::TempDir();
  TIniStore settings(dir + "/settings.ini");
  TIniStore catalogue(dir + "/catalogue.ini");
  settings.WriteString("formatInfo3", "paraVideoEncoder", "mpeg4");
  settings.WriteString("formatInfo3", "paraVideoBitRate", "872");
  settings.WriteString("formatInfo3", "paraAudioEncoder", "aac");
  settings.WriteString("formatInfo3", "paraAudioBitRate", "128");
  const TOutputEstimator estimator(settings, catalogue, 3);
  // 1,000,000 bit/s for 8 s = 1,000,000 bytes, + 2% + 4096.
  EXPECT_EQ(estimator.Bytes({8'000'000, 0, 0, 0, 0}), 1'024'096);
  // The text is approximate, decimal and carries one figure after the point for megabytes.
  EXPECT_EQ(EstimateText(estimator.Bytes({8'000'000, 0, 0, 0, 0})), "\u2248 1.0 MB");
}

// A length of zero or below yields -1, and -1 in turn gives an empty text, so no estimate is shown
// rather than a size of zero.
TEST(OutputEstimate, UnknownLengthGivesNoEstimate) {
  const std::string dir = test::TempDir();
  TIniStore settings(dir + "/settings.ini");
  TIniStore catalogue(dir + "/catalogue.ini");
  const TOutputEstimator estimator(settings, catalogue, 1);
  EXPECT_EQ(estimator.Bytes({0, 640, 480, 0, 0}), -1);
  EXPECT_EQ(estimator.Bytes({-1, 640, 480, 0, 0}), -1);
  EXPECT_EQ(EstimateText(-1), "");
  // Nothing read: no format, no estimate.
  EXPECT_EQ(TOutputEstimator().Bytes({8'000'000, 0, 0, 0, 0}), -1);
}

// With no probed facts, both streams are assumed present and the source rates stay zero, which in
// the table sends "as source" to the catalogue's rates.
TEST(OutputEstimate, ProbedFactsBecomeTheEstimatesSource) {
  const TEstimateSource unknown = EstimateSourceOf(std::nullopt, 5'000'000);
  EXPECT_EQ(unknown.LengthUs, 5'000'000);
  EXPECT_TRUE(unknown.HasVideo);
  EXPECT_TRUE(unknown.HasAudio);
  EXPECT_EQ(unknown.VideoBitRate, 0);

  TSourceInfo facts;
  facts.VideoStreamCount = 1;
  facts.Width = 1280;
  facts.Height = 720;
  facts.VideoBitRate = 2'500'000;
  facts.AudioBitRate = 0;
  facts.AudioSampleRate = 0;  // no sound
  const TEstimateSource known = EstimateSourceOf(facts, 3'000'000);
  EXPECT_EQ(known.Width, 1280);
  EXPECT_EQ(known.Height, 720);
  EXPECT_EQ(known.VideoBitRate, 2'500'000);
  EXPECT_TRUE(known.HasVideo);
  EXPECT_FALSE(known.HasAudio);
  // The video stream count alone decides has-video here, although the width and height are still
  // set.
  facts.VideoStreamCount = 0;
  facts.AudioSampleRate = 48000;
  EXPECT_FALSE(EstimateSourceOf(facts, 1).HasVideo);
  EXPECT_TRUE(EstimateSourceOf(facts, 1).HasAudio);
}

// Duration is in whole seconds while the trim fields are in microseconds. A trim start leaves the
// tail after it, and a trim length, once set, overrides that tail.
TEST(OutputEstimate, RowLengthIsTheTrimLengthWhenTrimmed) {
  TlvFilesRecord record;
  record.Duration = 0;
  EXPECT_EQ(RowLengthUs(record), 0);
  record.Duration = 12;
  EXPECT_EQ(RowLengthUs(record), 12'000'000);
  record.TrimStart = 2'000'000;
  EXPECT_EQ(RowLengthUs(record), 10'000'000);  // from the trim start to the end
  record.TrimLength = 3'500'000;
  EXPECT_EQ(RowLengthUs(record), 3'500'000);
}

// Units step by 1000. Kilobytes show no decimals, while megabytes and gigabytes show one.
// 999'940'000 bytes still reads as megabytes.
TEST(OutputEstimate, SizeTexts) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 KB"},           {4'400, "4 KB"},           {999'400, "999 KB"},        {1'000'000, "1.0 MB"},
      {12'400'000, "12.4 MB"}, {999'940'000, "999.9 MB"}, {1'000'000'000, "1.0 GB"}, {2'340'000'000, "2.3 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteSizeText(bytes), text) << bytes;
}

}  // namespace

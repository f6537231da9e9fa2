/*
 * Checks the text and conversion helpers of MediaUtils against tables of inputs and expected
 * outputs: time and size texts, error messages, codec descriptions, stream kind names, metadata
 * lookup, rational approximation, whole-file reading and day-based date values. Each test first
 * loads the system libraries in SetUp, since several tests call through lib:: directly. The date
 * tests change TZ through ScopedTimeZone objects, which are destroyed in reverse order of creation
 * so that each one puts back the value it found.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Bindings.h"
#include "MediaUtils.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

class MediaUtilsTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside SetUp is a fatal failure there, so the test body does not run when the
  // libraries cannot be loaded.
  void SetUp() override { ASSERT_TRUE(test::LoadSystemLibraries()); }
};

// Sets TZ for the lifetime of the object and puts the previous value back afterwards.
class ScopedTimeZone {
 public:
  // Only a set TZ is saved, so the destructor can tell an unset TZ from a set one and unset it
  // again; tzset makes the C library reread TZ, without which local time conversions could keep
  // the old zone.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// 3725123456 µs is 3725 s, that is 1 h 2 min 5 s, and the leftover 123456 µs shows as 123 ms
// because milliseconds are cut, not rounded. AV_NOPTS_VALUE is expected to give N/A instead of a
// time.
TEST_F(MediaUtilsTest, TimeTextSplitsMicrosecondsIntoUnwrappedHoursMinutesSecondsAndMilliseconds) {
  struct Row {
    int64_t micros;
    const char* text;
  } rows[] = {
      {3725123456LL, "01:02:05.123"},       // 1 h 2 min 5.123456 s
      {25LL * 3600 * 1000000, "25:00:00.000"},  // hours do not wrap at a day
      {0, "00:00:00.000"},
      {999999, "00:00:00.999"},             // milliseconds truncate
      {59999999, "00:00:59.999"},
      {60000000, "00:01:00.000"},
      {100LL * 3600 * 1000000 + 1000, "100:00:00.001"},
      {AV_NOPTS_VALUE, "N/A"},
  };
  for (const auto& row : rows) EXPECT_EQ(TimeToText(row.micros), row.text) << row.micros;
}

// A unit is taken only when the value is strictly above the one below it: 1024 stays in bytes and
// 1048576 shows as 1024.00 KB, while 1025 becomes 1.00 KB. 5 * 1073741824 + 536870912 is five and
// a half of the largest unit, giving 5.50 GB with two decimals. Negative sizes stay in bytes.
TEST_F(MediaUtilsTest, SizeTextPicksTheUnitByStrictThresholds) {
  struct Row {
    int64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 Byte"},
      {1024, "1024 Byte"},
      {1025, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},
      {5LL * 1073741824 + 536870912, "5.50 GB"},
      {-1, "-1 Byte"},
      {-5000000, "-5000000 Byte"},
  };
  for (const auto& row : rows) EXPECT_EQ(SizeToText(row.bytes), row.text) << row.bytes;
}

// ErrorCodeText gives a fixed text for the codes in its table and otherwise "Error number N
// occurred" with N the signed code; INT_MIN shows that the most negative int prints as it is.
TEST_F(MediaUtilsTest, ErrorTextsNameTheFileAndTheCondition) {
  struct Row {
    int code;
    const char* message;
  } rows[] = {
      {AVERROR(ENOENT), "No such file or directory"},
      {AVERROR(EIO), "I/O error"},
      {AVERROR(ENOMEM), "Not enough memory"},
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {AVERROR_EOF, "End of file"},
      {AVERROR(EDOM), "Number syntax expected in filename"},
      {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
      {AVERROR_MUXER_NOT_FOUND, "Unknown format"},
      {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
      {AVERROR(EPROTONOSUPPORT), "Unsupported network protocol"},
      {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
      {AVERROR(ENAMETOOLONG), "File name too long"},
      {AVERROR(ENOSPC), "No space left on device"},
      {AVERROR(EDQUOT), "Disk quota exceeded"},
      {AVERROR(EFBIG), "File too large"},
      {AVERROR(EACCES), "Permission denied"},
      {AVERROR(EPERM), "Operation not permitted"},
      {AVERROR(EROFS), "Read-only file system"},
      {AVERROR(EMFILE), "Too many open files"},
      {AVERROR(ENFILE), "Too many open files in system"},
      {AVERROR(EISDIR), "Is a directory"},
      {AVERROR(ENOTDIR), "Not a directory"},
      {AVERROR(EEXIST), "File exists"},
      {AVERROR(EBUSY), "Device or resource busy"},
      {AVERROR(EPIPE), "Broken pipe"},
      {7, "Error number 7 occurred"},
      {AVERROR(EINVAL), "Error number -22 occurred"},
      {-10043, "Error number -10043 occurred"},
      {AVERROR_EXIT, "Error number -1414092869 occurred"},
      {INT_MIN, "Error number -2147483648 occurred"},
  };
  // rfind with start position 0 only matches at index 0, so it is a prefix test splitting the rows
  // into codes with a table text and codes left with the generic one.
  for (const auto& row : rows) {
    EXPECT_EQ(ErrorCodeText(row.code), row.message) << row.code;
    // What the user reads names no bare number: the library's words for the codes the table
    // leaves without a text of its own.
    if (std::string(row.message).rfind("Error number ", 0) != 0)
      EXPECT_EQ(MediaErrorText("a.avi", row.code), std::string("a.avi: ") + row.message) << row.code;
    else
      EXPECT_EQ(MediaErrorText("a.avi", row.code).find("Error number"), std::string::npos) << row.code;
  }
  // An empty file name still gets the colon and the space.
  EXPECT_EQ(MediaErrorText("", AVERROR_EOF), ": End of file");
  // ErrorText differs from ErrorCodeText: EINVAL gets the library's words here where ErrorCodeText
  // gave the generic number text, and a code the library does not know falls back to the code in
  // parentheses.
  EXPECT_EQ(ErrorText(AVERROR(EINVAL)), "Invalid argument");
  EXPECT_EQ(ErrorText(AVERROR_INVALIDDATA), "Invalid data found when processing input");
  EXPECT_EQ(ErrorText(AVERROR_EXIT), "Immediate exit requested");
  EXPECT_EQ(ErrorText(-10043), "an unexpected library error (code -10043)");
}

// A codec of the asked direction gives its name and long name; without one, the descriptor's id
// name; with an unknown id, the tag. MKTAG puts its first character in the lowest byte, so
// 'X','V','I','D' prints as 0x44495658. A printable tag comes as text plus eight uppercase hex
// digits; a non-printable byte gives lowercase hex with at least four digits, so 1 becomes 0x0001.
TEST_F(MediaUtilsTest, CodecDescriptionFallsBackFromCodecToIdNameToTagText) {
  struct Row {
    AVCodecID id;
    uint32_t tag;
    bool encoder;
    const char* text;
  } rows[] = {
      {AV_CODEC_ID_H264, 0, false, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
      {AV_CODEC_ID_MPEG4, 0, true, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_MPEG2TS, 0, false, "mpeg2ts"},
      {AV_CODEC_ID_MPEG2TS, MKTAG('X', 'V', 'I', 'D'), true, "mpeg2ts"},
      // Known to the descriptor table but without an encoder: the id's name.
      {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), true, "vp6"},
      // Nothing known about the id: the tag, as text when it is printable.
      {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false, "XVID / 0x44495658"},
      {static_cast<AVCodecID>(0x30000), MKTAG('X', 'V', 'I', 'D'), false, "XVID / 0x44495658"},
      {AV_CODEC_ID_NONE, MKTAG(' ', '~', 'a', '0'), false, " ~a0 / 0x30617E20"},
      {AV_CODEC_ID_NONE, 1, false, "0x0001"},
      {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 127), false, "0x7f495658"},
      {AV_CODEC_ID_NONE, 0x12345, true, "0x12345"},
  };
  // A context allocated without a codec lets each row be checked again through the AVCodecContext
  // overload by overwriting codec_id and codec_tag each pass; both overloads must give the same
  // text.
  AVCodecContext* ctx = lib::avcodec.avcodec_alloc_context3(nullptr);
  ASSERT_NE(ctx, nullptr);
  for (const auto& row : rows) {
    // Value-initialised, so every field other than the two set below is zero.
    AVCodecParameters par{};
    par.codec_id = row.id;
    par.codec_tag = row.tag;
    EXPECT_EQ(CodecDescription(&par, row.encoder), row.text) << row.id << " " << row.tag;
    ctx->codec_id = row.id;
    ctx->codec_tag = row.tag;
    EXPECT_EQ(CodecDescription(ctx, row.encoder), row.text) << row.id << " " << row.tag;
  }
  lib::avcodec.avcodec_free_context(&ctx);
}

TEST_F(MediaUtilsTest, StreamKindNamesCoverEveryKindAndUnknown) {
  const char* expected[] = {"Unknown", "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown", "Unknown"};
  // kind runs from -1 to 6 and is shifted by one to index expected; -1 and the values past the
  // attachment kind all map to Unknown.
  for (int kind = -1; kind <= 6; ++kind) EXPECT_EQ(StreamKindName(kind), expected[kind + 1]) << kind;
  EXPECT_EQ(StreamKindName(AVMEDIA_TYPE_VIDEO), "Video");
  EXPECT_EQ(StreamKindName(AVMEDIA_TYPE_ATTACHMENT), "Attachment");
}

// AV_DICT_MATCH_CASE keeps title and Title as two entries. A key present with an empty value
// returns that empty value, not the default; a missing key, a prefix, a longer key or an empty key
// returns the default, and so does a null dictionary.
TEST_F(MediaUtilsTest, MetadataValueMatchesTheWholeKeyWithItsCase) {
  AVDictionary* dict = nullptr;
  lib::avutil.av_dict_set(&dict, "title", "lower", AV_DICT_MATCH_CASE);
  lib::avutil.av_dict_set(&dict, "Title", "upper", AV_DICT_MATCH_CASE);
  lib::avutil.av_dict_set(&dict, "artist", "", AV_DICT_MATCH_CASE);
  struct Row {
    const char* key;
    const char* value;
  } rows[] = {
      {"title", "lower"}, {"Title", "upper"}, {"TITLE", "default"}, {"tit", "default"},
      {"titles", "default"}, {"artist", ""}, {"", "default"},
  };
  for (const auto& row : rows) EXPECT_EQ(MetadataValue(dict, row.key, "default"), row.value) << row.key;
  // Without a third argument the default comes back empty.
  EXPECT_EQ(MetadataValue(dict, "missing"), "");
  EXPECT_EQ(MetadataValue(nullptr, "title", "none"), "none");
  lib::avutil.av_dict_free(&dict);
}

// Both terms stay within max in size: 300 with max 255 gives 255/1, and 1.0666 lands on 16/15. The
// sign goes to the numerator, as -1.5 gives -3/2, and zero gives 0/1.
TEST_F(MediaUtilsTest, RationalApproximationKeepsBothTermsWithinTheMaximum) {
  struct Row {
    double value;
    int max;
    int num;
    int den;
  } rows[] = {
      {1.0666, 255, 16, 15}, {30.0, 255, 30, 1},     {4.0 / 3, 255, 4, 3},   {0.0, 255, 0, 1},
      {16.0 / 9, 255, 16, 9}, {0.5, 255, 1, 2},      {-1.5, 255, -3, 2},     {29.97, 100000, 2997, 100},
      {1.0, 1, 1, 1},         {300.0, 255, 255, 1},  {30000.0 / 1001, 65535, 30000, 1001},
  };
  for (const auto& row : rows) {
    // -99 is never an expected result, so a call that leaves an output unwritten fails the checks.
    int num = -99, den = -99;
    RationalApproximation(row.value, row.max, num, den);
    EXPECT_EQ(num, row.num) << row.value << " max " << row.max;
    EXPECT_EQ(den, row.den) << row.value << " max " << row.max;
  }
}

TEST_F(MediaUtilsTest, ReadWholeFileAddsATerminatorThatTheSizeCounts) {
  const std::string dir = test::TempDir();
  ASSERT_FALSE(dir.empty());
  // The explicit length 16 keeps the embedded NUL; built from the literal alone the string would
  // end after "pre".
  const std::string content("pre\0set\nline two", 16);
  {
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // on disk before they are read; the second one writes an empty file.
    std::ofstream(dir + "/text.txt", std::ios::binary) << content;
    std::ofstream(dir + "/empty.txt", std::ios::binary);
  }

  std::vector<char> data;
  ASSERT_EQ(ReadWholeFile(dir + "/text.txt", data), 0);
  // The 16 bytes read plus one terminating NUL give 17.
  ASSERT_EQ(data.size(), content.size() + 1);
  EXPECT_EQ(std::string(data.data(), content.size()), content);
  EXPECT_EQ(data.back(), '\0');

  // Filling the vector first shows that ReadWholeFile replaces old content: an empty file leaves
  // the terminator alone.
  data.assign(10, 'x');
  ASSERT_EQ(ReadWholeFile(dir + "/empty.txt", data), 0);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0], '\0');

  // A missing file and a directory both give -1.
  EXPECT_EQ(ReadWholeFile(dir + "/missing.txt", data), -1);
  EXPECT_EQ(ReadWholeFile(dir, data), -1);
}

// The value counts days since 1899-12-30, so the Unix epoch is 25569 and 43200 s, half a day, adds
// 0.5. The local standard offset is added: EST5EDT is five hours west, giving 25569 - 5/24, and
// IST-5:30 in POSIX notation is five and a half hours east, giving 25569 + 5.5/24.
TEST_F(MediaUtilsTest, UnixTimeBecomesDaysInLocalStandardTime) {
  struct Row {
    const char* tz;
    int64_t seconds;
    double expected;
  } rows[] = {
      {"UTC", 0, 25569.0},
      {"UTC", 86400, 25570.0},
      {"UTC", 43200, 25569.5},
      {"UTC", -86400, 25568.0},
      {"EST5EDT,M3.2.0,M11.1.0", 0, 25569.0 - 5.0 / 24},
      // Daylight saving is ignored: a summer instant still gets the standard offset.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1688169600, 25569.0 + 1688169600 / 86400.0 + 1.0 / 24},
      // Southern hemisphere: January is the daylight-saving month.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 0, 25569.0 + 10.0 / 24},
      {"IST-5:30", 0, 25569.0 + 5.5 / 24},
  };
  for (const auto& row : rows) {
    // A new zone per row; the previous row's object is already destroyed, so each row starts from
    // the process's own TZ.
    ScopedTimeZone zone(row.tz);
    EXPECT_NEAR(UnixToDateTime(row.seconds), row.expected, 1e-9) << row.tz << " " << row.seconds;
  }
}

// No time zone is involved for the fixed values. For negative values the day part counts backward
// but the fraction still runs forward, so -1.25 is one day before 1899-12-30 at 06:00. Times are
// rounded to the second, so 86399.9999 s into a day shows as midnight of the next day.
TEST_F(MediaUtilsTest, FormatDateTimeWritesDateAndTimeOfTheValue) {
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {25569.0, "1970-01-01 00:00:00"},
      {0.0, "1899-12-30 00:00:00"},
      {45292.5, "2024-01-01 12:00:00"},
      {45351.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0, "2024-02-29 13:14:15"},
      {-1.25, "1899-12-29 06:00:00"},
      {25569.0 + 86399.9999 / 86400.0, "1970-01-02 00:00:00"},
  };
  for (const auto& row : rows) EXPECT_EQ(FormatDateTime(row.value), row.text) << row.value;

  // The instant 1700000000 shows one hour later under the CET rule than under UTC; berlin is
  // destroyed first and puts UTC back, then utc restores the original TZ.
  ScopedTimeZone utc("UTC");
  EXPECT_EQ(FormatDateTime(UnixToDateTime(1700000000)), "2023-11-14 22:13:20");
  ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatDateTime(UnixToDateTime(1700000000)), "2023-11-14 23:13:20");
}

}  // namespace

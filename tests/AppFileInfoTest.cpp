// The file information window: the container's long name and every stream's rows (codec with
// profile, picture size, rotation, rate, pixel format and colour, sound rate, channels and
// sample format, language and title) on clips made here with the ffmpeg tool, checked against
// ffprobe's view of the same files. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FileInfoWindow.h"
#include "QtTestSupport.h"
#include "StreamFacts.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

using Rows = std::map<std::string, std::string>;

// The clips, made once per run in a folder of their own.
std::string Clip(const std::string& name) {
  // The folder is fixed once per process, so every clip of the run lands in one place and later
  // calls find the files made earlier.
  static const std::string folder = test::TempDir();
  static std::map<std::string, std::string> made;
  // A name asked for again returns the recorded path without making the file again. This also lets
  // the rotated clips reuse the one phone.mp4 they copy from.
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string path = folder + "/" + name;
  // One second of 320x240 at 30 fps in H.264 High, with a 48 kHz sine in AAC. kPhoneSound and the
  // phone90 case expect exactly these settings.
  const std::string phone =
      "-f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
      "-c:v libx264 -profile:v high -pix_fmt yuv420p -c:a aac -f mp4";
  // The shared 10-bit BT.2020 HEVC arguments end in a space so the transfer option can be
  // appended. pq.mp4 and hlg.mkv differ only in transfer and container.
  const std::string hevc =
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx265 -x265-params log-level=error "
      "-pix_fmt yuv420p10le -color_primaries bt2020 -colorspace bt2020nc -color_range tv ";
  // A name matched by no branch makes no file, but its path is still recorded and returned.
  if (name == "phone.mp4") {
    test::MakeMediaFile(phone, path);
  } else if (name == "phone90.mp4" || name == "phone270.mp4") {
    // The 5.1 tool writes the rotate tag as a display matrix when it copies the streams.
    test::MakeMediaFile("-i '" + Clip("phone.mp4") + "' -c copy -metadata:s:v:0 rotate=" +
                            (name == "phone90.mp4" ? "90" : "270") + " -f mp4",
                        path);
  } else if (name == "pq.mp4") {
    test::MakeMediaFile(hevc + "-color_trc smpte2084 -tag:v hvc1 -f mp4", path);
  } else if (name == "hlg.mkv") {
    test::MakeMediaFile(hevc + "-color_trc arib-std-b67 -f matroska", path);
  } else if (name == "tracks.mkv") {
    // The subtitle source lies beside the clips; printf writes a single SRT cue.
    const std::string srt = folder + "/tracks.srt";
    test::RunCommand("printf '1\\n00:00:00,000 --> 00:00:00,800\\nHello\\n' > '" + srt + "'");
    // Four inputs are mapped in order: video, stereo AAC (eng, Main), six-channel AC-3 (ger,
    // Commentary), then the SRT track (fre). The tracks.mkv case lists its expected rows in this
    // same stream order.
    test::MakeMediaFile(
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=44100 "
        "-f lavfi -i sine=frequency=300:sample_rate=48000 -i '" +
            srt +
            "' -t 1 -map 0 -map 1 -map 2 -map 3 "
            "-c:v mpeg4 -c:a:0 aac -ac:a:0 2 -c:a:1 ac3 -ac:a:1 6 -c:s srt "
            "-metadata:s:a:0 language=eng -metadata:s:a:0 title=Main -metadata:s:a:1 language=ger "
            "-metadata:s:a:1 title=Commentary -metadata:s:s:0 language=fre -f matroska",
        path);
  }
  made[name] = path;
  return path;
}

// ffprobe's fields of every stream, in the file's order, and of the container.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& path) {
  // RunCommand fills out with the tool's standard output.
  std::string out;
  // With -of compact each section prints as one line of pipe-separated key=value fields that
  // begins with the section's name. Tags come out as tag:language and tag:title, which are the
  // keys read below.
  test::RunCommand(
      "ffprobe -v error -show_entries stream=index,codec_type,codec_name,profile,width,height,"
      "avg_frame_rate,pix_fmt,color_range,color_space,color_transfer,color_primaries,sample_rate,"
      "channels,channel_layout,sample_fmt:stream_tags=language,title:stream_side_data=rotation "
      "-of compact '" +
          path + "'",
      &out);
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The rotation of the display matrix comes on the stream's own line ("|side_data|rotation=90").
    if (line.rfind("stream|", 0) != 0 || line.find("|index=") == std::string::npos) continue;
    // CompactFields turns one such line into a key-to-value map.
    streams.push_back(test::CompactFields(line));
  }
  return streams;
}

// nw=1:nk=1 prints the bare value with no section wrapper or key. The trailing newlines are
// stripped so the value compares equal to a label's text.
std::string FormatField(const std::string& path, const std::string& field) {
  std::string out;
  test::RunCommand("ffprobe -v error -show_entries format=" + field + " -of default=nw=1:nk=1 '" + path + "'",
                   &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Heading and rows of every stream the window shows.
std::vector<std::pair<std::string, Rows>> WindowStreams(const TfrmFileInfo& window) {
  std::vector<std::pair<std::string, Rows>> streams;
  for (int i = 0; i < window.tvStreams->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* heading = window.tvStreams->topLevelItem(i);
    Rows rows;
    for (int k = 0; k < heading->childCount(); ++k)
      rows[heading->child(k)->text(0).toStdString()] = heading->child(k)->text(1).toStdString();
    streams.emplace_back(heading->text(0).toStdString(), rows);
  }
  return streams;
}

// "30/1" -> "30", "30000/1001" -> "29.97".
std::string RateOf(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double value = std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
  std::string text = std::to_string(value);
  text = text.substr(0, text.find('.') + 4);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// One test case: a clip name passed to Clip, and one Rows per stream in file order.
struct TInfoCase {
  const char* clip;
  // Rows the window must show, stream by stream (only those named here; the others are checked
  // against ffprobe).
  std::vector<Rows> expected;
};

class FileInfoWindowCases : public ::testing::TestWithParam<TInfoCase> {};

TEST_P(FileInfoWindowCases, ShowsEveryStreamAsFfprobeSeesIt) {
  // The window probes through the media libraries, so they must load before anything is prepared.
  ASSERT_TRUE(test::LoadSystemLibraries());
  const TInfoCase& c = GetParam();
  const std::string path = Clip(c.clip);
  TfrmFileInfo window;
  EXPECT_EQ(window.windowTitle(), "File information");
  // Another file first: nothing of it may stay.
  window.Prepare(QString::fromStdString(Clip(std::string(c.clip) == "pq.mp4" ? "tracks.mkv" : "pq.mp4")), true);
  // Preparing the second file must replace every label and row left by the first.
  window.Prepare(QString::fromStdString(path), true);

  EXPECT_EQ(window.lblContainer->text().toStdString(), FormatField(path, "format_long_name"));
  const auto probed = ProbeStreams(path);
  const auto shown = WindowStreams(window);
  ASSERT_EQ(shown.size(), probed.size());
  ASSERT_EQ(c.expected.size(), probed.size());
  // This holds ffprobe's short container names, used below to prove the Codec row names no
  // container.
  const std::string shortNames = FormatField(path, "format_name");
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& [heading, rows] = shown[i];
    // p is a copy so that operator[] may insert missing keys as empty strings without touching
    // probed.
    auto p = probed[i];
    SCOPED_TRACE(heading);
    // ffprobe's codec_type becomes the heading's word. Any other type passes through unchanged.
    const std::string kind = p["codec_type"] == "video"      ? "Video"
                             : p["codec_type"] == "audio"    ? "Audio"
                             : p["codec_type"] == "subtitle" ? "Subtitle"
                                                             : p["codec_type"];
    // Headings number the streams from 1, in the file's order.
    EXPECT_EQ(heading, "Stream " + std::to_string(i + 1) + ": " + kind);
    for (const auto& [label, value] : c.expected[i]) {
      ASSERT_TRUE(rows.count(label)) << label;
      EXPECT_EQ(rows.at(label), value) << label;
    }
    // The codec row names the codec, with ffprobe's profile when it has one, never the container.
    ASSERT_TRUE(rows.count("Codec"));
    EXPECT_EQ(rows.at("Codec").find(shortNames), std::string::npos) << rows.at("Codec");
    // ffprobe reports "unknown" when a codec has no profile; only a real profile must appear in
    // parentheses.
    if (p.count("profile") && p["profile"] != "unknown") {
      EXPECT_NE(rows.at("Codec").find("(" + p["profile"] + ")"), std::string::npos) << rows.at("Codec");
    }
    // "und" is the undetermined language code, for which the window need not show a Language row.
    if (p.count("tag:language") && p["tag:language"] != "und") {
      EXPECT_EQ(rows.at("Language"), p["tag:language"]);
    }
    if (p.count("tag:title")) {
      EXPECT_EQ(rows.at("Title"), p["tag:title"]);
    }
    // The row only has to start with the coded size, since a rotated clip goes on to name its
    // upright size.
    if (kind == "Video") {
      EXPECT_EQ(rows.at("Picture size").rfind(p["width"] + " x " + p["height"], 0), 0u)
          << rows.at("Picture size");
      EXPECT_EQ(rows.at("Frame rate"), RateOf(p["avg_frame_rate"]) + " fps");
      EXPECT_EQ(rows.at("Pixel format").rfind(p["pix_fmt"] + " (", 0), 0u) << rows.at("Pixel format");
      // A stream without display-matrix side data counts as unrotated.
      const std::string rotation = p.count("rotation") ? p["rotation"] : "0";
      // ffprobe gives the library's angle, counter-clockwise.
      const std::map<std::string, std::string> turn = {{"0", "none"},
                                                       {"90", "90\xC2\xB0 counter-clockwise"},
                                                       {"-90", "90\xC2\xB0 clockwise"},
                                                       {"180", "180\xC2\xB0"},
                                                       {"-180", "180\xC2\xB0"}};
      // Only these five angles are known. The 270 tag comes back from ffprobe as -90 and shows as
      // the clockwise turn.
      ASSERT_TRUE(turn.count(rotation)) << rotation;
      EXPECT_EQ(rows.at("Rotation"), turn.at(rotation));
      const bool hdr = p["color_transfer"] == "smpte2084" || p["color_transfer"] == "arib-std-b67";
      if (hdr) {
        EXPECT_EQ(rows.at("Dynamic range").rfind("HDR (", 0), 0u);
      } else {
        // A missing Dynamic range row counts as SDR for a non-HDR stream.
        EXPECT_EQ(rows.count("Dynamic range") ? rows.at("Dynamic range") : "SDR", "SDR");
      }
      // A Range row exists exactly when ffprobe reports a limited (tv) or full (pc) range.
      EXPECT_EQ(rows.count("Range") == 1, p["color_range"] == "tv" || p["color_range"] == "pc");
    } else if (kind == "Audio") {
      EXPECT_EQ(rows.at("Sample rate"), p["sample_rate"] + " Hz");
      // Channels shows the count, then the layout in parentheses, for example "6 (5.1(side))".
      EXPECT_EQ(rows.at("Channels"), p["channels"] + " (" + p["channel_layout"] + ")");
      EXPECT_EQ(rows.at("Sample format").rfind(p["sample_fmt"] + " (", 0), 0u) << rows.at("Sample format");
    } else {
      // A subtitle stream carries neither picture nor sound rows.
      EXPECT_FALSE(rows.count("Picture size") || rows.count("Sample rate"));
    }
  }
}

// Both phone cases share this sound row, since the rotated copies keep phone.mp4's audio stream as
// it is.
const Rows kPhoneSound = {{"Codec", "AAC (LC)"},
                          {"Sample rate", "48000 Hz"},
                          {"Channels", "1 (mono)"},
                          {"Sample format", "fltp (32-bit float, planar)"}};

INSTANTIATE_TEST_SUITE_P(
    Clips, FileInfoWindowCases,
    ::testing::Values(
        TInfoCase{"phone90.mp4",
                  {{{"Codec", "H.264 / AVC (High)"},
                    {"Picture size", "320 x 240, shown upright as 240 x 320"},
                    {"Rotation", "90\xC2\xB0 counter-clockwise"},
                    {"Frame rate", "30 fps"},
                    {"Pixel format", "yuv420p (8-bit, 4:2:0)"}},
                   kPhoneSound}},
        TInfoCase{"phone270.mp4", {{{"Rotation", "90\xC2\xB0 clockwise"}}, kPhoneSound}},
        TInfoCase{"pq.mp4",
                  {{{"Codec", "H.265 / HEVC (Main 10)"},
                    {"Pixel format", "yuv420p10le (10-bit, 4:2:0)"},
                    {"Dynamic range", "HDR (PQ)"},
                    {"Colour primaries", "BT.2020"},
                    {"Transfer", "PQ (SMPTE ST 2084)"},
                    {"Matrix", "BT.2020 non-constant luminance"},
                    {"Range", "limited (TV)"},
                    {"Rotation", "none"}}}},
        TInfoCase{"hlg.mkv", {{{"Dynamic range", "HDR (HLG)"}, {"Transfer", "HLG (ARIB STD-B67)"}}}},
        TInfoCase{
            "tracks.mkv",
            {{{"Codec", "MPEG-4 Visual (Simple Profile)"}, {"Picture size", "160 x 120"}},
             {{"Codec", "AAC (LC)"}, {"Channels", "2 (stereo)"}, {"Language", "eng"}, {"Title", "Main"}},
             {{"Codec", "Dolby Digital (AC-3)"},
              {"Channels", "6 (5.1(side))"},
              {"Language", "ger"},
              {"Title", "Commentary"}},
             {{"Codec", "SubRip (SRT)"}, {"Language", "fre"}}}}),
    [](const ::testing::TestParamInfo<TInfoCase>& info) {
      // Characters other than letters and digits become underscores, so "phone90.mp4" is named
      // phone90_mp4, because parameter names must be identifiers.
      std::string name = info.param.clip;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(FileInfoWindow, NamesThatFollowTheWindowsRules) {
  // A name of 45 characters comes back unchanged.
  const QString shortPath = QString(45, 'a');
  EXPECT_EQ(ShortSourceName(shortPath), shortPath);
  // This path is 62 characters long. It keeps its first 40, then "...", the extension without its
  // dot, and two spaces.
  const QString longPath = "/home/user/videos/holidays/" + QString(30, 'b') + ".mpeg";
  EXPECT_EQ(ShortSourceName(longPath), longPath.left(40) + "...mpeg  ");
  // A 46-character name without an extension gets ".." and two spaces after its first 40.
  EXPECT_EQ(ShortSourceName(QString(46, 'c')), QString(40, 'c') + "..  ");
  // "/видео/" plus 33 letters makes 40 characters, so the cut counts characters, not UTF-8 bytes.
  const QString cyrillic = QString::fromUtf8("/видео/") + QString(QChar(0x0432)).repeated(50) + ".mp4";
  EXPECT_EQ(ShortSourceName(cyrillic),
            QString::fromUtf8("/видео/") + QString(QChar(0x0432)).repeated(33) + "...mp4  ");
  // Microseconds become seconds with three decimals, truncated: 1'005'999 shows 1.005, not 1.006.
  const std::vector<std::pair<int64_t, const char*>> durations = {{75'250'000, "75.250 Second"},
                                                                  {0, "0.000 Second"},
                                                                  {1'005'999, "1.005 Second"},
                                                                  {3'600'000'000, "3600.000 Second"}};
  for (const auto& [us, text] : durations) EXPECT_EQ(DurationSecondsText(us), text) << us;
}

TEST(StreamFacts, NamesCodecsAndColoursInWords) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  // A known codec gets its display name plus the profile in parentheses. FF_PROFILE_UNKNOWN drops
  // the parentheses.
  const std::vector<std::tuple<AVCodecID, int, const char*>> codecs = {
      {AV_CODEC_ID_H264, FF_PROFILE_H264_HIGH, "H.264 / AVC (High)"},
      {AV_CODEC_ID_H264, FF_PROFILE_UNKNOWN, "H.264 / AVC"},
      {AV_CODEC_ID_AAC, FF_PROFILE_AAC_LOW, "AAC (LC)"},
      {AV_CODEC_ID_AAC, FF_PROFILE_AAC_HE_V2, "AAC (HE-AACv2)"},
      {AV_CODEC_ID_HEVC, FF_PROFILE_HEVC_MAIN_10, "H.265 / HEVC (Main 10)"},
      // Not in our list: the library's long name.
      {AV_CODEC_ID_PCM_S16LE, FF_PROFILE_UNKNOWN, "PCM signed 16-bit little-endian"},
      {AV_CODEC_ID_FFV1, FF_PROFILE_UNKNOWN, "FFmpeg video codec #1"},
  };
  for (const auto& [id, profile, name] : codecs) EXPECT_EQ(CodecDisplayName(id, profile), name) << name;

  // Only PQ and HLG count as HDR. A known non-HDR transfer gives "SDR", and an unspecified one
  // gives an empty text.
  const std::vector<std::pair<AVColorTransferCharacteristic, const char*>> ranges = {
      {AVCOL_TRC_SMPTE2084, "HDR (PQ)"},
      {AVCOL_TRC_ARIB_STD_B67, "HDR (HLG)"},
      {AVCOL_TRC_BT709, "SDR"},
      {AVCOL_TRC_BT2020_10, "SDR"},
      {AVCOL_TRC_UNSPECIFIED, ""}};
  for (const auto& [trc, text] : ranges) EXPECT_EQ(DynamicRangeName(trc), text) << text;
  EXPECT_EQ(SampleFormatWords(AV_SAMPLE_FMT_S16), "16-bit integer, interleaved");
  EXPECT_EQ(SampleFormatWords(AV_SAMPLE_FMT_DBLP), "64-bit float, planar");
  EXPECT_EQ(SampleFormatWords(AV_SAMPLE_FMT_U8), "8-bit unsigned integer, interleaved");
}

TEST(FileInfoWindow, EmptyListShowsNothing) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  TfrmFileInfo window;
  // Preparing with true lists the four streams and leaves one task in the window's Converter.
  window.Prepare(QString::fromStdString(Clip("tracks.mkv")), true);
  EXPECT_EQ(window.tvStreams->topLevelItemCount(), 4);
  EXPECT_EQ(window.Converter.TasksCount(), 1);
  // Closing the dialog clears that task.
  window.done(QDialog::Accepted);
  EXPECT_EQ(window.Converter.TasksCount(), 0);
  // Preparing with false shows nothing at all, even for a file that has streams.
  window.Prepare(QString::fromStdString(Clip("tracks.mkv")), false);
  EXPECT_EQ(window.tvStreams->topLevelItemCount(), 0);
  EXPECT_EQ(window.lblContainer->text(), "");
  EXPECT_EQ(window.lblSourceName->text(), "");
}

TEST(FileInfoWindow, Screenshots) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  // Each clip gets a fresh window, shown and exposed so that grab() draws real pixels.
  for (const char* clip : {"tracks.mkv", "pq.mp4", "phone90.mp4"}) {
    TfrmFileInfo window;
    window.Prepare(QString::fromStdString(Clip(clip)), true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string name = std::string("fileinfo-") + clip + ".png";
    ASSERT_TRUE(window.grab().save(QString::fromStdString(test::ScreenshotFolder() + "/" + name)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The platform is fixed when QApplication is built, so the variable must be set first. The 0
  // keeps any value already present.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

// What a person reads when a file cannot be added or converted: the file named once, by its name,
// and what happened in words. A table of situations runs through tarvex-batch (the window's job
// path without a window) and through Add; the full path and the libraries' words are only in the
// log (tarvex-batch --log info).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Converter.h"
#include "FileList.h"
#include "MediaLoader.h"
#include "TestSupport.h"
#include "UserMessages.h"

using namespace tarvex;
namespace fs = std::filesystem;

namespace {

struct TMessageCase {
  const char* situation;
  const char* file;     // the source's name in the media folder
  const char* format;   // output format code
  const char* message;  // what the user reads after "failed: "
};

// The sources of the situations, made in one folder: the folder's name must never be shown.
class MediaFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = test::TempDir() + "/My Videos";
    fs::create_directories(media_);
    std::ofstream(media_ + "/empty.mp4").close();
    test::MakeMediaFile("-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4", media_ + "/silent.mp4");
    std::ofstream(media_ + "/notes.mp4") << std::string(4000, 'x');
    std::ofstream(media_ + "/words.srt") << "1\n00:00:00,500 --> 00:00:02,000\nHello\n";
    fs::create_directories(media_ + "/folder.mp4");
  }

  // Runs tarvex-batch with a settings folder of its own; fills standard error.
  static int Batch(const std::string& args, std::string& err) {
    const std::string data = test::TempDir(), out = test::TempDir();
    const std::string errFile = test::TempDir() + "/stderr.txt";
    std::string stdoutText;
    const int rc =
        test::RunCommand("TARVEX_DATA_DIR='" + data + "' '" + std::string(TARVEX_TOOLS_DIR) +
                             "/tarvex-batch' --output '" + out + "' " + args + " 2>'" + errFile + "'",
                         &stdoutText);
    test::RunCommand("cat '" + errFile + "'", &err);
    return rc;
  }

  static std::string media_;
};

std::string MediaFolderTest::media_;

class MessagesTest : public MediaFolderTest, public ::testing::WithParamInterface<TMessageCase> {};

TEST_P(MessagesTest, BatchSaysWhatHappenedInWordsAndNamesTheFileOnce) {
  const TMessageCase& c = GetParam();
  const std::string path = media_ + "/" + c.file;
  std::string err;
  EXPECT_EQ(Batch("--format " + std::string(c.format) + " '" + path + "'", err), 1) << err;
  EXPECT_NE(err.find(std::string("failed: ") + c.message + "\n"), std::string::npos) << c.situation << "\n"
                                                                                     << err;
  EXPECT_EQ(err.find(media_), std::string::npos) << "the folder is shown: " << err;
  // The name appears once in the line.
  const std::string line =
      err.substr(err.find("failed: "), err.find('\n', err.find("failed: ")) - err.find("failed: "));
  EXPECT_EQ(line.find(c.file, line.find(c.file) + 1), std::string::npos) << line;

  // The log at "info" holds the full path.
  EXPECT_EQ(Batch("--log info --format " + std::string(c.format) + " '" + path + "'", err), 1) << err;
  EXPECT_NE(err.find(path + ": "), std::string::npos) << err;
  EXPECT_NE(err.find(std::string("failed: ") + c.message + "\n"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Situations, MessagesTest,
    ::testing::Values(TMessageCase{"a zero-byte file", "empty.mp4", "602", "empty.mp4: the file is empty"},
                      TMessageCase{"a video without sound to Opus", "silent.mp4", "807",
                                   "silent.mp4: this file has no sound to convert to Opus"},
                      TMessageCase{"a video without sound to MP3", "silent.mp4", "700",
                                   "silent.mp4: this file has no sound to convert to MP3"},
                      TMessageCase{"bytes that are no media", "notes.mp4", "602",
                                   "notes.mp4: the file is damaged or is not a video or sound file"},
                      TMessageCase{"a file that is gone", "gone.mp4", "602",
                                   "gone.mp4: the file does not exist"},
                      TMessageCase{"subtitles alone", "words.srt", "602",
                                   "words.srt: the file holds no picture and no sound to convert"},
                      TMessageCase{"a folder", "folder.mp4", "602", "folder.mp4: it is a folder"}),
    [](const ::testing::TestParamInfo<TMessageCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(MediaFolderTest, AddLeavesOutWhatItCannotReadWithTheReasonInWords) {
  ASSERT_TRUE(test::LoadSystemLibraries());
  TConverter converter;
  TConverterProber prober(converter, "");
  TFileList list;
  std::vector<TLeftOutFile> leftOut;
  const std::vector<std::string> paths = {media_ + "/empty.mp4", media_ + "/notes.mp4", media_ + "/gone.mp4",
                                          media_ + "/folder.mp4", media_ + "/silent.mp4"};
  EXPECT_EQ(list.AddFiles(paths, {}, test::TempDir(), prober, &leftOut), 1);
  EXPECT_EQ(LeftOutMessage(leftOut),
            "These files were not added:\n"
            "empty.mp4: the file is empty\n"
            "notes.mp4: not a video or sound file the program can read\n"
            "gone.mp4: the file does not exist\n"
            "folder.mp4: it is a folder");
}

TEST(FileMessage, NamesTheFileOnceAndPutsLibraryWordsPlainly) {
  const std::string path = "/home/me/Videos/clip.mp4";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"the file is empty", "clip.mp4: the file is empty"},
      // The engine's texts begin with the file, by its path or its name.
      {path + ": No space left on device", "clip.mp4: No space left on device"},
      {"clip.mp4: the file is empty", "clip.mp4: the file is empty"},
      {path + ": Invalid data found when processing input",
       "clip.mp4: the file is damaged or is not a video or sound file"},
      {"Output file #0 does not contain any stream",
       "clip.mp4: the file holds nothing the chosen format can carry"},
      {"reading " + path + " stopped at 12 s", "clip.mp4: reading clip.mp4 stopped at 12 s"},
      {"", "clip.mp4: it could not be converted"},
  };
  for (const auto& [reason, message] : cases) EXPECT_EQ(FileMessage(path, reason), message) << reason;
  EXPECT_EQ(DisplayFileName("/a/b/song.opus"), "song.opus");
  EXPECT_EQ(DisplayFileName("song.opus"), "song.opus");
}

}  // namespace

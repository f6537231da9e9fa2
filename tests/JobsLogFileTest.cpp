// The window's log file: where it lives, what a line holds, that it starts again past its limit
// keeping the one before, and that the detail a message to the user leaves out (the full path,
// the library's words) is found in it once the log component is connected.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "MediaLogger.h"
#include "TestSupport.h"
#include "UserMessages.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogFile, LivesInTheStateFolder) {
  const std::string home = test::TempDir();
  const char* savedHome = std::getenv("HOME");
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const std::string oldHome = savedHome ? savedHome : "", oldState = savedState ? savedState : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(TLogFile::DefaultPath(), home + "/.local/state/tarvex-converter/tarvex-converter.log");
  setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  EXPECT_EQ(TLogFile::DefaultPath(), home + "/state/tarvex-converter/tarvex-converter.log");
  // A relative folder is not a usable XDG folder: the home's is taken.
  setenv("XDG_STATE_HOME", "state", 1);
  EXPECT_EQ(TLogFile::DefaultPath(), home + "/.local/state/tarvex-converter/tarvex-converter.log");
  setenv("HOME", oldHome.c_str(), 1);
  if (savedState)
    setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

TEST(LogFile, LinesCarryTimeAndLevelAndKeepTheirOwnLineBreaksOnOneLine) {
  const std::string path = test::TempDir() + "/made/here/app.log";
  {
    TLogFile log(path);
    ASSERT_TRUE(log.IsOpen());
    log.Write(llWarning, "first");
    log.Write(llInfo, "/media/a b/clip.mp4: Invalid data\nfound\n");
  }
  // A second session appends.
  TLogFile(path).Write(llError, "again");
  const auto lines = Lines(path);
  // The line break inside the second text continues that entry on an indented line.
  ASSERT_EQ(lines.size(), 4u) << ReadAll(path);
  // "YYYY-MM-DD HH:MM:SS level: text"
  for (const int i : {0, 1, 3}) {
    const std::string& line = lines[i];
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[13], ':');
    EXPECT_EQ(line[19], ' ');
  }
  EXPECT_EQ(lines[0].substr(20), "warning: first");
  EXPECT_EQ(lines[1].substr(20), "info: /media/a b/clip.mp4: Invalid data");
  EXPECT_EQ(lines[2], " found");
  EXPECT_EQ(lines[3].substr(20), "error: again");
}

TEST(LogFile, StartsAgainPastItsLimitKeepingThePreviousFile) {
  const std::string path = test::TempDir() + "/limited.log";
  constexpr int64_t kLimit = 2000;
  TLogFile log(path, kLimit);
  for (int i = 0; i < 100; ++i) log.Write(llInfo, "line " + std::to_string(i) + std::string(40, 'x'));
  EXPECT_LE(static_cast<int64_t>(fs::file_size(path)), kLimit);
  ASSERT_TRUE(fs::exists(path + ".1"));
  EXPECT_LE(static_cast<int64_t>(fs::file_size(path + ".1")), kLimit);
  // The newest line is in the current file, the lines just before it in the kept one.
  EXPECT_NE(ReadAll(path).find("line 99x"), std::string::npos);
  EXPECT_EQ(ReadAll(path).find("line 0x"), std::string::npos);
  // A file found past the limit at the start is moved aside too.
  std::ofstream(path, std::ios::app) << std::string(3000, 'y') << "\n";
  TLogFile again(path, kLimit);
  again.Write(llInfo, "fresh");
  EXPECT_EQ(Lines(path).size(), 1u);
}

TEST(LogFile, ConcurrentWritersLoseNoLine) {
  const std::string path = test::TempDir() + "/threads.log";
  {
    TLogFile log(path);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 200; ++i) log.Write(llInfo, "thread " + std::to_string(t) + " line " + std::to_string(i));
      });
    for (auto& writer : writers) writer.join();
  }
  const auto lines = Lines(path);
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) EXPECT_NE(line.find(": thread "), std::string::npos) << line;
}

TEST(LogFile, TheDetailAMessageLeavesOutIsInTheLog) {
  const std::string path = test::TempDir() + "/window.log";
  TLogFile log(path);
  const TLogLevel before = MediaLogger().LogLevel();
  MediaLogger().SetLogLevel(llWarning);
  std::string message;
  {
    const TLogFile::TConnection connection = log.ConnectLogger();
    message = LoggedFileMessage("/media/my films/empty.mp4", "Invalid data found when processing input");
  }
  // Disconnected: nothing more reaches the file.
  MediaLogger().Log(nullptr, llError, "after the connection ended");
  MediaLogger().SetLogLevel(before);
  EXPECT_EQ(message.find("/media/my films"), std::string::npos) << message;
  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("info: /media/my films/empty.mp4: Invalid data found when processing input"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("after the connection ended"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvex

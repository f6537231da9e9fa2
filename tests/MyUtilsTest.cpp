/*
 * Tests the path, file, folder, environment, string splitting and resource helpers of MyUtils
 * against tables of inputs and results, using real files, links and folders made under
 * test::TempDir. Several rows use Cyrillic names, which must pass through unchanged. Tests that
 * change process-wide state, the current directory and the open-file limit, read the old value
 * first and set it back at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MyUtils.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// Writes content as raw bytes; the file is closed when out goes out of scope, before any check
// reads it.
void WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary);
  out << content;
}

// Only '/' splits: a colon or backslash stays inside the file name. The path keeps its trailing
// slash, so joining path and name gives the input back, which the third check tests for each row.
TEST(MyUtilsTest, PathPartsSplitAtTheLastDelimiter) {
  struct Row {
    std::string name, path, file;
  } rows[] = {
      {"/home/user/видео.mp4", "/home/user/", "видео.mp4"},
      {"/home/user/", "/home/user/", ""},
      {"/", "/", ""},
      {"clip.avi", "", "clip.avi"},
      {"", "", ""},
      {"dir/sub/a.b.c", "dir/sub/", "a.b.c"},
      {"C:clip.avi", "", "C:clip.avi"},  // ":" is no delimiter here
      {"a\\b.avi", "", "a\\b.avi"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ExtractFilePath(row.name), row.path) << row.name;
    EXPECT_EQ(ExtractFileName(row.name), row.file) << row.name;
    EXPECT_EQ(ExtractFilePath(row.name) + ExtractFileName(row.name), row.name);
  }
}

TEST(MyUtilsTest, TrailingDelimiterIsAddedOnlyWhenMissing) {
  struct Row {
    std::string in, out;
  } rows[] = {{"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"/", "/"}, {"", "/"}, {"папка", "папка/"}};
  // An empty input becomes the delimiter alone.
  for (const auto& row : rows) EXPECT_EQ(IncludeTrailingPathDelimiter(row.in), row.out) << row.in;
}

// GetFileSize gives -1 for folders, missing names and the empty name but 0 for an existing empty
// file, so the two values must not be confused. A trailing slash still names the folder.
TEST(MyUtilsTest, ExistenceAndSizeTellFilesFromFolders) {
  const std::string dir = test::TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/файл.bin";
  const std::string empty = dir + "/empty";
  WriteFile(file, std::string(1234, 'x'));
  WriteFile(empty, "");

  struct Row {
    std::string name;
    bool file, dir;
    int64_t size;
  } rows[] = {
      {file, true, false, 1234},
      {empty, true, false, 0},
      {dir, false, true, -1},
      {dir + "/", false, true, -1},
      {dir + "/missing", false, false, -1},
      {"", false, false, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FileExists(row.name), row.file);
    EXPECT_EQ(DirectoryExists(row.name), row.dir);
    EXPECT_EQ(GetFileSize(row.name), row.size);
  }
}

// ExpandFileName drops '.' and doubled slashes, lets '..' remove the segment before it and keeps a
// trailing slash; the names need not exist.
TEST(MyUtilsTest, CurrentDirectoryChangesAndRelativeNamesExpandAgainstIt) {
  const std::string saved = GetCurrentDir();
  ASSERT_FALSE(saved.empty());
  const std::string dir = test::TempDir();
  ASSERT_TRUE(SetCurrentDir(dir));
  // TempDir may sit behind a symbolic link; compare with what the system reports.
  const std::string cwd = GetCurrentDir();
  EXPECT_TRUE(DirectoryExists(cwd));

  struct Row {
    std::string in, out;
  } rows[] = {
      {"clip.avi", cwd + "/clip.avi"},
      {"./a/../b/clip.avi", cwd + "/b/clip.avi"},
      {"/x/y/../z", "/x/z"},
      {"/x//y/./z/", "/x/y/z/"},
      {"/x/y/..", "/x"},
      {"/x/y/.", "/x/y"},
      {"/", "/"},
      {"/не/существует.mp4", "/не/существует.mp4"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(ExpandFileName(row.in), row.out) << row.in;

  // A failed change returns false and leaves the current directory where it was.
  EXPECT_FALSE(SetCurrentDir(dir + "/missing"));
  EXPECT_EQ(GetCurrentDir(), cwd);
  // Going back to saved leaves the process as the other tests expect it.
  EXPECT_TRUE(SetCurrentDir(saved));
  EXPECT_EQ(GetCurrentDir(), saved);
}

TEST(MyUtilsTest, EnvironmentVariablesReadBackOrGiveEmpty) {
  ASSERT_EQ(::setenv("TARVEX_MYUTILS_TEST", "значение", 1), 0);
  EXPECT_EQ(GetEnvVar("TARVEX_MYUTILS_TEST"), "значение");
  ::unsetenv("TARVEX_MYUTILS_TEST");
  EXPECT_EQ(GetEnvVar("TARVEX_MYUTILS_TEST"), "");
}

// With cut the part and its separator are removed from text; without it text is left alone. A
// missing or empty separator gives the whole text as part; a trailing separator goes with the
// part, so "abc," leaves nothing behind. A separator longer than one character, such as "::", is
// matched whole.
TEST(MyUtilsTest, SplitStringTakesThePartBeforeTheFirstSeparator) {
  struct Row {
    std::string text, separator;
    bool cut;
    std::string part, rest;
  } rows[] = {
      {"a,b,c", ",", true, "a", "b,c"},
      {"a,b,c", ",", false, "a", "a,b,c"},
      {"abc", ",", true, "abc", ""},
      {"abc", ",", false, "abc", "abc"},
      {",abc", ",", true, "", "abc"},
      {"abc,", ",", true, "abc", ""},
      {"key::=value::x", "::", true, "key", "=value::x"},
      {"", ",", true, "", ""},
      {"abc", "", true, "abc", ""},
      {"видео|аудио", "|", true, "видео", "аудио"},
  };
  for (const auto& row : rows) {
    std::string text = row.text;
    SCOPED_TRACE(row.text + " / " + row.separator + (row.cut ? " cut" : ""));
    EXPECT_EQ(SplitString(text, row.separator, row.cut), row.part);
    EXPECT_EQ(text, row.rest);
  }
}

TEST(MyUtilsTest, SplitStringWithCutWalksAllFields) {
  std::string text = "1;22;;333";
  std::vector<std::string> parts;
  while (!text.empty()) parts.push_back(SplitString(text, ";", true));
  EXPECT_EQ(parts, (std::vector<std::string>{"1", "22", "", "333"}));
}

// The soft limit is lowered to 32 so that raising it is visible. The test expects the soft limit
// to end at the hard limit, and the return value to equal that limit unless it is unlimited. A
// hard limit below 64 skips the test.
TEST(MyUtilsTest, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 64) GTEST_SKIP() << "hard limit too low to test";
  rlimit lowered = saved;
  lowered.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const long raised = RaiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  if (now.rlim_cur != RLIM_INFINITY) EXPECT_EQ(raised, static_cast<long>(now.rlim_cur));
  // Puts back the original limits for the rest of the process.
  setrlimit(RLIMIT_NOFILE, &saved);
}

// hard.avi has its own name but the same inode, and link.avi resolves to a.avi through the
// symbolic link; both count as the same file, while other.avi, with equal content, does not.
TEST(MyUtilsTest, SameFileByInodeOrByResolvedPath) {
  const std::string dir = test::TempDir();
  WriteFile(dir + "/a.avi", "x");
  WriteFile(dir + "/other.avi", "x");
  std::filesystem::create_directory(dir + "/sub");
  std::filesystem::create_symlink(dir + "/a.avi", dir + "/link.avi");
  std::filesystem::create_symlink(dir + "/sub", dir + "/sublink");
  std::filesystem::create_hard_link(dir + "/a.avi", dir + "/hard.avi");
  struct Row {
    std::string other;
    bool same;
  } rows[] = {
      {dir + "/a.avi", true},
      {dir + "/./a.avi", true},
      {dir + "/sub/../a.avi", true},
      {dir + "/link.avi", true},
      {dir + "/hard.avi", true},
      {dir + "/other.avi", false},
      {dir + "/new.avi", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(IsSameFile(dir + "/a.avi", row.other), row.same) << row.other;
  // Names that do not exist yet compare by their resolved folder and name.
  EXPECT_TRUE(IsSameFile(dir + "/sub/new.avi", dir + "/sublink/new.avi"));
  EXPECT_TRUE(IsSameFile(dir + "/new.avi", dir + "/sub/../new.avi"));
  EXPECT_FALSE(IsSameFile(dir + "/sub/new.avi", dir + "/new.avi"));
  // Relative names are taken against the current directory, which is dir while cwd exists.
  TCurrentDirectoryChange cwd(dir);
  EXPECT_TRUE(IsSameFile("a.avi", dir + "/a.avi"));
  EXPECT_TRUE(IsSameFile("new.avi", dir + "/new.avi"));
}

}  // namespace

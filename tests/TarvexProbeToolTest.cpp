// The tarvex-probe command-line tool, run as a separate process on the fixture files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace tarvex {
namespace {

using test::Fixture;

// Holds the exit status and both streams of one run: stdout comes back through RunCommand's
// capture and stderr through a file.
struct TRun {
  int status;
  std::string out;
  std::string err;
};

// Reads the file in binary, byte for byte. A file that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool with the arguments (already quoted) and an optional environment prefix.
TRun RunTool(const std::string& arguments, const std::string& environment = "") {
  // The directory is fetched once and shared by every run, so each run overwrites the stderr.txt
  // of the one before.
  static const std::string dir = test::TempDir();
  const std::string errFile = dir + "/stderr.txt";
  TRun run;
  // The environment text is placed in front of the command as it stands. Besides variable settings
  // it can be a command ending in &&, as the double-dash test uses to run from another directory.
  run.status = test::RunCommand(environment + " '" TARVEX_TOOLS_DIR "/tarvex-probe' " + arguments + " 2>'" + errFile + "'",
                                &run.out);
  // Read only after the command has returned, so the file holds everything that run wrote to
  // stderr.
  run.err = ReadText(errFile);
  return run;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

TEST(TarvexProbeToolTest, GoodFilePrintsTheReportAndExitsZero) {
  const std::string file = Fixture("h264_aac.mp4");
  const TRun run = RunTool(Quoted(file));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // rfind at position 0 matches only at offset 0, so this checks that the report begins with the
  // file name and format lines.
  EXPECT_EQ(run.out.rfind("File Name: " + file + "\nFormat Name: mov,mp4,m4a,3gp,3g2,mj2\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nDuration: 00:00:02.000\n"), std::string::npos) << run.out;
  // The stream number, id, language and time base are all matched literally against this fixture.
  EXPECT_NE(run.out.find("\nStream #0[0x1](und), 1/12800: Video: h264"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nStream #1[0x2](und), 1/44100: Audio: aac"), std::string::npos) << run.out;
}

TEST(TarvexProbeToolTest, BadFilePrintsTheErrorOnStderrAndExitsOne) {
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"random.mp4", "Invalid data found when processing input"},
               {"dir.mp4", "Is a directory"},
               {"missing.mp4", "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Fixture(c.name);
    const TRun run = RunTool(Quoted(file));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Stderr must be exactly one line: the path as given, then the reason, with nothing else
    // printed.
    EXPECT_EQ(run.err, file + ": " + c.reason + "\n");
  }
}

TEST(TarvexProbeToolTest, MixedFilesReportEachAndExitOne) {
  const std::string good1 = Fixture("audio.wav");
  const std::string bad = Fixture("empty.mp4");
  const std::string good2 = Fixture("two_programs.ts");
  // The bad file sits between two good ones. The run must still report both good files, in order,
  // yet exit with 1.
  const TRun run = RunTool(Quoted(good1) + " " + Quoted(bad) + " " + Quoted(good2));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, bad + ": Invalid data found when processing input\n");
  const size_t first = run.out.find("File Name: " + good1 + "\n");
  const size_t second = run.out.find("File Name: " + good2 + "\n");
  EXPECT_EQ(first, 0u) << run.out;
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_GT(second, first);
  // The search starts at the second report, so the program line must come from the transport
  // stream's report.
  EXPECT_NE(run.out.find("\nProgram 2 ProviderTwo@Two\n", second), std::string::npos) << run.out;
}

TEST(TarvexProbeToolTest, CyrillicNameWorksUnderTheCLocale) {
  const std::string file = Fixture("видео.mp4");
  // Under LC_ALL=C the Cyrillic name must still be printed exactly as it was passed.
  const TRun run = RunTool(Quoted(file), "LC_ALL=C");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("File Name: " + file + "\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nStream #0[0x1](und), 1/12800: Video: h264"), std::string::npos) << run.out;
}

TEST(TarvexProbeToolTest, NamesAfterADoubleDashMayStartWithADash) {
  const std::string dir = test::TempDir();
  ASSERT_EQ(test::RunCommand("cp " + Quoted(Fixture("h264_aac.mp4")) + " " + Quoted(dir + "/-x.mp4")), 0);
  // Runs from the temporary directory with a relative name. After --, the name -x.mp4 is taken as
  // a file rather than an option.
  const TRun run = RunTool("-- -x.mp4", "cd " + Quoted(dir) + " &&");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("File Name: -x.mp4\nFormat Name: mov,mp4,m4a,3gp,3g2,mj2\n", 0), 0u) << run.out;
}

TEST(TarvexProbeToolTest, NoArgumentsPrintsUsageAndExitsTwo) {
  const TRun run = RunTool("");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
  // The usage text must also show the FILE... argument form.
  EXPECT_NE(run.err.find(" FILE..."), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarvex

// The window's memory stays flat while its editors open and close: bench/editor-memory opens the
// trim, crop, watermark and settings editors 20 times each on a clip that plays, and the resident
// memory after the last opening of each may exceed the figure after its first opening (drivers,
// fonts and tables the program keeps) by little. Run as its own process so the figures are the
// window's alone.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"

namespace {

using namespace tarvex;

TEST(EditorMemoryTest, TwentyOpeningsOfEachEditorKeepTheMemoryFlat) {
  const std::string clip = test::TempDir() + "/clip.mp4";
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=960x540:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 "
      "-shortest '" + clip + "'";
  ASSERT_EQ(test::RunCommand(make), 0) << make;
  const std::string bench = std::string(TARVEX_BENCH_DIR) + "/editor-memory";
  const auto run = test::RunCommandCapturingStderr("'" + bench + "' --openings 20 --hold 300 '" + clip + "'");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::cout << run.out;

  // "name count: value MB" lines, and the growth.
  std::map<std::string, double> figures;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    figures[line.substr(0, colon)] = std::stod(line.substr(colon + 2));
  }
  for (const char* editor : {"trim", "crop", "watermark", "settings"}) {
    ASSERT_EQ(figures.count(std::string(editor) + " 20"), 1u) << editor << " did not open 20 times\n" << run.out;
    const double growth = figures[std::string(editor) + " 20"] - figures[std::string(editor) + " 1"];
    EXPECT_LT(growth, 30.0) << editor << ": MB kept over 19 openings";
  }
  ASSERT_EQ(figures.count("growth"), 1u) << run.out;
  EXPECT_LT(figures["growth"], 60.0) << run.out;
}

}  // namespace

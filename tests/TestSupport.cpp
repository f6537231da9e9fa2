/*
 * Helpers for the test programs that build fixture paths from compile-time folders, load the
 * conversion libraries and run shell commands through popen. RunCommand is the base:
 * MakeMediaFile, RunCommandCapturingStderr and DecodedFrame build ffmpeg or shell command lines
 * and pass them to it. TempDir makes unique folders with mkdtemp and records them in a file-local
 * list whose destructor removes them all at program exit. RunCommandCapturingStderr and
 * DecodedFrame each keep one static temporary folder, so repeated calls overwrite the same
 * stderr.txt or frame.raw.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "LibraryKinds.h"
#include "MediaLoader.h"

namespace tarvex::test {

std::string Fixture(const std::string& name) { return std::string(TARVEX_FIXTURES_DIR) + "/" + name; }

std::string FakeLibs(const std::string& sub) { return std::string(TARVEX_FAKE_LIBS_DIR) + "/" + sub; }

bool LoadSystemLibraries() {
  MediaLoader().SetLibraryPath("");
  bool ok = MediaLoader().Load(ConversionLibraries);
  // EXPECT rather than ASSERT records the failure with the loader's message but leaves the
  // decision to stop to the caller, which gets the result back.
  EXPECT_TRUE(ok) << MediaLoader().LastErrMsg();
  return ok;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer{};
  std::string text;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
  int status = ::pclose(pipe);
  if (output) *output = text;
  // A failed popen and a command that did not exit normally both give -1, so callers cannot tell
  // them apart.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MakeMediaFile(const std::string& args, const std::string& path) {
  const std::string command = "ffmpeg -nostdin -v error -y " + args + " '" + path + "'";
  EXPECT_EQ(RunCommand(command), 0) << command;
  return path;
}

TCommandRun RunCommandCapturingStderr(const std::string& command) {
  static const std::string dir = TempDir();
  const std::string errFile = dir + "/stderr.txt";
  TCommandRun run;
  // The subshell makes the redirect cover the whole command, pipelines included, while stdout
  // still comes back through the pipe.
  run.status = RunCommand("(" + command + ") 2>'" + errFile + "'", &run.out);
  std::ifstream err(errFile, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

namespace {
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during static destruction.
    for (auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
TempDirs g_tempDirs;
}  // namespace

std::vector<uint8_t> DecodedFrame(const std::string& file, double seconds, const std::string& pixelFormat) {
  static const std::string dir = TempDir();
  const std::string raw = dir + "/frame.raw";
  const std::string command = "ffmpeg -nostdin -v error -y -ss " + std::to_string(seconds) + " -i '" + file +
                              "' -frames:v 1 -f rawvideo -pix_fmt " + pixelFormat + " '" + raw + "'";
  if (RunCommand(command) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> CompactFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream items(line);
  std::string item;
  while (std::getline(items, item, '|')) {
    const auto eq = item.find('=');
    // Items without '=' are skipped and the first '=' splits, so
    // "stream|codec_name=h264|width=160" gives codec_name=h264 and width=160; a repeated name
    // keeps its last value.
    if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return fields;
}

std::string TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* made = ::mkdtemp(buf.data());
  // On failure the empty string comes back and nothing is registered for removal.
  if (!made) return {};
  g_tempDirs.dirs.emplace_back(made);
  return made;
}

}  // namespace tarvex::test

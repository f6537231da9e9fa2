// Shared helpers of the test programs: fixture paths, library loading, running tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvex::test {

// Path of a media fixture made by make-fixtures.sh.
std::string Fixture(const std::string& name);
// Folder of the stand-in shared objects built for the loader tests.
std::string FakeLibs(const std::string& sub);
// Loads the conversion libraries from the system (asserts success in the calling test).
bool LoadSystemLibraries();
// Runs a shell command; returns its exit status and fills output with stdout (and stderr if merged).
int RunCommand(const std::string& command, std::string* output = nullptr);
// What a command run through the shell gave back: exit status, stdout and stderr apart.
struct TCommandRun {
  int status = -1;
  std::string out;
  std::string err;
};
TCommandRun RunCommandCapturingStderr(const std::string& command);
// Makes a media file with the ffmpeg tool (quiet, overwriting): "ffmpeg <args> '<path>'". Returns
// the path (a failure fails the calling test).
std::string MakeMediaFile(const std::string& args, const std::string& path);
// The NAME=VALUE fields of one line of ffprobe's compact output ("stream|codec_name=h264|...").
std::map<std::string, std::string> CompactFields(const std::string& line);
// A fresh empty temporary folder, removed at program exit.
std::string TempDir();
// The first picture of file at or after seconds, decoded by the ffmpeg tool as raw bytes of
// pixelFormat ("rgb24", "yuv420p", ...); empty when the tool fails.
std::vector<uint8_t> DecodedFrame(const std::string& file, double seconds,
                                  const std::string& pixelFormat = "rgb24");

}  // namespace tarvex::test

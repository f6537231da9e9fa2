// Parity with the ffmpeg tool on real-world media: every file the ffmpeg tool converts, tarvex-batch
// converts as well, and tarvex-play plays it or refuses it with a reason.
//
// Two tables run through the same check, one case per file so that ctest lists and spreads them:
//  - Files: the files under the shared real-world media folder (TARVEX_WILD_MEDIA_DIR, else
//    /work/shared/media-wild; without either every case reports SKIPPED with the reason). They
//    are read where they are and never copied.
//  - Structures: small files made at test time with the ffmpeg tool for structures that folder
//    lacks (joined transport streams, program changes, edit lists, fragments, late or short sound,
//    many tracks, deep or many-channel sound, rotated HEVC, variable frame rate, empty tracks,
//    subtitle-only input, chained Ogg). They are kept in the build folder beside the cache and
//    made again when their commands change.
//
// For each file:
//  1. ffprobe tells whether it has a picture (a video stream that is not an attached picture).
//  2. The ffmpeg tool runs the job the window would set up: with a picture the H.264/AAC MP4 of
//     format 603 (640x480 letterboxed, 1200 kbit/s within a 1500 kbit/s peak and a 4000 kbit
//     buffer, level 3.0, the encoder settings of the engine's libx264-mp4 preset, 8-bit 4:2:0 in
//     limited range with BT.709 tags, AAC at 128 kbit/s, 44100 Hz, stereo), else the MP3 of format
//     700 (128 kbit/s, 44100 Hz, stereo, no pictures). Files longer than 20 s are cut at 20 s on
//     both sides. Its result (exit, the output's stream kinds, length, picture count, wall time)
//     is cached in the build folder under the file's name, size and time and the command.
//  3. tarvex-batch converts the file with a fresh settings folder, killed after two minutes.
//  4. Where the ffmpeg tool converts the file (exit 0 and an output with at least one sound or
//     picture packet), we finish too, with an output that decodes without an error, has the same
//     kinds of streams, a length and picture count within max(0.5 s, 10 %) of the tool's and a
//     wall time under five times the tool's plus ten seconds. Where the tool fails, we either fail
//     with a message (words, not a bare error number) and leave no file, or finish with an output
//     that holds sound or pictures and decodes without an error. A crash is always a failure.
//  5. Files with a picture are played with tarvex-play --quit-at-end --stats --no-audio: it ends
//     with exit 0 after showing pictures, or with exit 1 and a reason; no crash, no hang. Files
//     longer than 8 s are played from 4 s before their end (the conversion has already read their
//     first 20 s), so each run lasts at most a few seconds plus the time limit's margin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace tarvex {
namespace {

namespace fs = std::filesystem;

constexpr double kTrimSeconds = 20.0;          // longer files: only their first 20 s
constexpr double kConvertLimitSeconds = 120.0;  // our conversion: longer is a hang
constexpr double kReferenceLimitSeconds = 300.0;
constexpr double kProbeLimitSeconds = 60.0;
constexpr double kPlayWholeUpTo = 8.0;     // longer files are played from near their end
constexpr double kPlayTail = 4.0;          // seconds played of a longer file
constexpr double kPlayMarginSeconds = 30.0;
constexpr int kPictureFormat = 603;  // H.264/AAC MP4
constexpr int kSoundFormat = 700;    // MP3

// ---------------------------------------------------------------------------------------------
// Running programs: without a shell, in their own process group, with a time limit, and with the
// way they ended (exit status or signal) kept apart.

struct TRun {
  bool started = false;
  bool timedOut = false;
  int signal = 0;  // the signal that ended the program, 0 when it exited
  int exitCode = -1;
  double seconds = 0.0;
  std::string out, err;

  bool Exited(int code) const { return started && !timedOut && signal == 0 && exitCode == code; }
  std::string How() const {
    if (!started) return "could not be started";
    if (timedOut) return "did not end within its time limit (killed)";
    if (signal != 0) return std::string("crashed with signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return "exit " + std::to_string(exitCode);
  }
};

// Environment changes: a value sets the variable, nullopt removes it.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TRun RunProgram(const std::vector<std::string>& args, double limitSeconds, const TEnvironment& changes = {}) {
  static const std::string dir = test::TempDir();
  static int serial = 0;
  const std::string base = dir + "/run" + std::to_string(++serial);
  const std::string outFile = base + ".out", errFile = base + ".err";

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string item = *entry;
    const std::string name = item.substr(0, item.find('='));
    if (!changes.count(name)) environment.push_back(item);
  }
  for (const auto& [name, value] : changes)
    if (value) environment.push_back(name + "=" + *value);
  std::vector<char*> envp, argv;
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> argsCopy = args;
  for (auto& item : argsCopy) argv.push_back(item.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  TRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    run.err = std::string("cannot start ") + args[0] + ": " + std::strerror(spawned);
    return run;
  }
  run.started = true;
  const auto deadline = start + std::chrono::duration<double>(limitSeconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timedOut = true;
      ::kill(-pid, SIGTERM);
      const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < grace)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run.timedOut) {
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  run.out = ReadWhole(outFile);
  run.err = ReadWhole(errFile);
  std::error_code ec;
  fs::remove(outFile, ec);
  fs::remove(errFile, ec);
  return run;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) {
    if (!text.empty()) text += ' ';
    const bool plain = arg.find_first_of(" '\"()$;,&|<>*?\\") == std::string::npos && !arg.empty();
    text += plain ? arg : "'" + arg + "'";
  }
  return text;
}

std::string Lines(const std::string& text, size_t most = 8) {
  std::istringstream in(text);
  std::string line, kept;
  for (size_t n = 0; n < most && std::getline(in, line); ++n) kept += "\n    " + line;
  return kept;
}

// ---------------------------------------------------------------------------------------------
// What ffprobe says of a source and of an output.

struct TSourceFacts {
  bool probed = false;
  bool picture = false;  // a video stream that is not an attached picture
  bool sound = false;
  bool subtitle = false;
  double duration = 0.0;  // 0 when unknown
};

TSourceFacts ProbeSource(const std::string& file) {
  TSourceFacts facts;
  const TRun run = RunProgram({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_type:stream_disposition=attached_pic:format=duration", "-of", "compact",
                               file},
                              kProbeLimitSeconds);
  if (!run.Exited(0)) return facts;
  facts.probed = true;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto fields = test::CompactFields(line);
    if (line.rfind("stream|", 0) == 0) {
      const auto type = fields.find("codec_type");
      const auto attached = fields.find("disposition:attached_pic");
      if (type == fields.end()) continue;
      if (type->second == "video" && (attached == fields.end() || attached->second != "1")) facts.picture = true;
      if (type->second == "audio") facts.sound = true;
      if (type->second == "subtitle") facts.subtitle = true;
    } else if (line.rfind("format|", 0) == 0) {
      const auto duration = fields.find("duration");
      if (duration != fields.end()) facts.duration = std::atof(duration->second.c_str());
    }
  }
  return facts;
}

struct TOutputFacts {
  bool exists = false;
  bool probed = false;
  bool video = false, audio = false;
  long long pictures = 0;  // packets of the first video stream
  long long packets = 0;   // packets of every sound and picture stream
  double duration = 0.0;
};

TOutputFacts ProbeOutput(const std::string& file) {
  TOutputFacts facts;
  facts.exists = fs::is_regular_file(file);
  if (!facts.exists) return facts;
  const TRun run = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                               "stream=codec_type,nb_read_packets:format=duration", "-of", "compact", file},
                              kProbeLimitSeconds);
  if (!run.Exited(0)) return facts;
  facts.probed = true;
  std::istringstream lines(run.out);
  std::string line;
  bool firstVideo = true;
  while (std::getline(lines, line)) {
    auto fields = test::CompactFields(line);
    if (line.rfind("stream|", 0) == 0) {
      const std::string type = fields["codec_type"];
      const long long packets = std::atoll(fields["nb_read_packets"].c_str());
      if (type == "video") {
        facts.video = true;
        if (firstVideo) facts.pictures = packets;
        firstVideo = false;
      }
      if (type == "audio") facts.audio = true;
      if (type == "video" || type == "audio") facts.packets += packets;
    } else if (line.rfind("format|", 0) == 0) {
      facts.duration = std::atof(fields["duration"].c_str());
    }
  }
  return facts;
}

// The error lines the ffmpeg tool prints while decoding every stream of the file.
std::string DecodeErrors(const std::string& file) {
  const TRun run = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, 300.0);
  if (!run.Exited(0) && run.err.empty()) return "the decoding run " + run.How();
  return run.err;
}

// ---------------------------------------------------------------------------------------------
// The ffmpeg tool's side, cached.

std::vector<std::string> ReferenceCommand(const std::string& source, bool picture, bool trim,
                                          const std::string& output) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", source};
  if (trim) args.insert(args.end(), {"-t", "20"});
  if (picture) {
    // Format 603 as the job builder sets it up: letterboxed into 640x480, the device-safe picture
    // and the engine's libx264-mp4 preset with the format's bit rate.
    args.insert(args.end(),
                {"-vf",
                 "scale=w=640:h=480:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                 "pad=w=640:h=480:x=(ow-iw)/2:y=(oh-ih)/2,format=yuv420p",
                 "-c:v", "libx264", "-b:v", "1200k", "-maxrate", "1500k", "-bufsize", "4000k", "-level", "30",
                 "-x264-params",
                 "cabac=1:me=umh:subme=7:merange=16:keyint=250:min-keyint=25:scenecut=40:ipratio=0.71:b-adapt=1:"
                 "qcomp=0.6:qpmin=10:qpmax=51:qpstep=4:bframes=3:ref=1:direct=spatial:trellis=2",
                 "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                 "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-f", "mp4", output});
  } else {
    args.insert(args.end(), {"-vn", "-sn", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100", "-ac", "2", "-f",
                             "mp3", output});
  }
  return args;
}

struct TReference {
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;
  TOutputFacts output;
  double seconds = 0.0;
  std::string err;  // its first error lines

  // Converted: exit 0 and sound or pictures in the output.
  bool Converted() const { return exitCode == 0 && signal == 0 && !timedOut && output.packets > 0; }
  // The tool stopped reading the source early and still exited 0 ("SOURCE: Invalid argument" on
  // stderr: it keeps what it read before a read error). Failing such a file with a reason in
  // words, rather than cutting it short in silence, is also right.
  bool StoppedReadingEarly(const std::string& source) const {
    return Converted() && (err.rfind(source + ": ", 0) == 0 || err.find("\n" + source + ": ") != std::string::npos);
  }
};

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string CacheDir() { return std::string(TARVEX_WILD_CACHE_DIR); }

// The cache's key: what identifies the source (path, size, modification time) and the command.
std::string CacheKey(const std::string& source, const std::vector<std::string>& command) {
  struct stat info {};
  ::stat(source.c_str(), &info);
  return "source=" + source + " size=" + std::to_string(info.st_size) +
         " mtime=" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) +
         " command=" + Joined(command);
}

std::optional<TReference> ReadCached(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != key) return std::nullopt;
  std::map<std::string, std::string> fields;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!fields.count("seconds")) return std::nullopt;
  TReference reference;
  reference.exitCode = std::atoi(fields["exit"].c_str());
  reference.signal = std::atoi(fields["signal"].c_str());
  reference.timedOut = fields["timed_out"] == "1";
  reference.output.exists = fields["output"] == "1";
  reference.output.video = fields["video"] == "1";
  reference.output.audio = fields["audio"] == "1";
  reference.output.pictures = std::atoll(fields["pictures"].c_str());
  reference.output.packets = std::atoll(fields["packets"].c_str());
  reference.output.duration = std::atof(fields["duration"].c_str());
  reference.seconds = std::atof(fields["seconds"].c_str());
  std::string err = fields["err"];
  for (auto& c : err)
    if (c == '\x1f') c = '\n';
  reference.err = err;
  return reference;
}

void WriteCached(const std::string& path, const std::string& key, const TReference& r) {
  std::string err = r.err;
  for (auto& c : err)
    if (c == '\n') c = '\x1f';
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary);
    out << key << "\nexit=" << r.exitCode << "\nsignal=" << r.signal << "\ntimed_out=" << (r.timedOut ? 1 : 0)
        << "\noutput=" << (r.output.exists ? 1 : 0) << "\nvideo=" << (r.output.video ? 1 : 0)
        << "\naudio=" << (r.output.audio ? 1 : 0) << "\npictures=" << r.output.pictures
        << "\npackets=" << r.output.packets << "\nduration=" << r.output.duration << "\nseconds=" << r.seconds
        << "\nerr=" << err << "\n";
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
}

TReference ReferenceConversion(const std::string& source, bool picture, bool trim, const std::string& work) {
  const std::string output = work + "/reference." + (picture ? "mp4" : "mp3");
  // The key names the output by a fixed placeholder: the work folder changes from run to run.
  const std::string key = CacheKey(source, ReferenceCommand(source, picture, trim, "OUTPUT"));
  std::error_code ec;
  fs::create_directories(CacheDir(), ec);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.txt", static_cast<unsigned long long>(Fnv1a(key)));
  const std::string cacheFile = CacheDir() + "/" + name;
  if (auto cached = ReadCached(cacheFile, key)) return *cached;

  const TRun run = RunProgram(ReferenceCommand(source, picture, trim, output), kReferenceLimitSeconds);
  TReference reference;
  reference.exitCode = run.exitCode;
  reference.signal = run.signal;
  reference.timedOut = run.timedOut;
  reference.seconds = run.seconds;
  std::istringstream errLines(run.err);
  std::string line;
  for (int n = 0; n < 4 && std::getline(errLines, line); ++n) reference.err += (n ? "\n" : "") + line;
  reference.output = ProbeOutput(output);
  fs::remove(output, ec);
  if (run.started) WriteCached(cacheFile, key, reference);
  return reference;
}

// ---------------------------------------------------------------------------------------------
// Our side.

std::string Tool(const std::string& name) { return std::string(TARVEX_TOOLS_DIR) + "/" + name; }

// A settings folder and home of their own, so that no one's settings change the job.
TEnvironment FreshSettings(const std::string& work) {
  const std::string home = work + "/home";
  fs::create_directories(home + "/config");
  fs::create_directories(home + "/runtime");
  fs::permissions(home + "/runtime", fs::perms::owner_all, fs::perm_options::replace);
  return {{"HOME", home},
          {"XDG_RUNTIME_DIR", home + "/runtime"},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"TARVEX_DATA_DIR", home + "/tarvex"}};
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::is_directory(folder, ec))
    for (const auto& item : fs::directory_iterator(folder, ec)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The reasons tarvex-batch gave for the file ("failed: NAME: REASON", the file by its name).
std::string FailureReason(const std::string& err, const std::string& source) {
  const std::string prefix = "failed: " + std::filesystem::path(source).filename().string() + ": ";
  const auto at = err.find(prefix);
  if (at == std::string::npos) return {};
  const auto end = err.find('\n', at);
  return err.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// A reason a person can act on: words, not only an error number of the libraries.
bool ReadableReason(const std::string& reason) {
  static const std::regex word("[A-Za-z]{3,}");
  static const std::regex bareNumber("(^|[^0-9A-Za-z.])-[0-9]+\\b");
  return std::regex_search(reason, word) && !std::regex_search(reason, bareNumber);
}

double Tolerance(double value) { return std::max(0.5, 0.1 * value); }

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", value);
  return text;
}

// ---------------------------------------------------------------------------------------------
// The whole check of one file.

void CheckPlayer(const std::string& source, const TSourceFacts& facts, const std::string& work) {
  std::vector<std::string> args = {Tool("tarvex-play"), "--quit-at-end", "--stats", "--no-audio"};
  double played = facts.duration;
  if (facts.duration > kPlayWholeUpTo) {
    char start[32];
    std::snprintf(start, sizeof start, "%.3f", facts.duration - kPlayTail);
    args.insert(args.end(), {"--start", start});
    played = kPlayTail;
  }
  args.push_back(source);
  TEnvironment environment = FreshSettings(work);
  environment["SDL_AUDIODRIVER"] = "dummy";
  environment["TARVEX_PLAYER_QT_DRAWING"] = std::nullopt;
  // With a display (the suite runs under Xvfb) the player draws into its X11 window as on a
  // desktop; without one Qt's offscreen platform takes the pictures.
  const char* display = std::getenv("DISPLAY");
  if (display && *display)
    environment["QT_QPA_PLATFORM"] = std::nullopt;
  else
    environment["QT_QPA_PLATFORM"] = "offscreen";
  const double limit = played + kPlayMarginSeconds;
  TRun run = RunProgram(args, limit, environment);
  // A busy virtual display may turn a connection away; that says nothing about the player.
  for (int retry = 0; retry < 2 && run.err.find("could not connect to display") != std::string::npos; ++retry) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run = RunProgram(args, limit, environment);
  }
  const std::string command = Joined(args);
  std::printf("player: %s in %s%s\n", run.How().c_str(), Seconds(run.seconds).c_str(),
              Lines(run.out + run.err, 2).c_str());
  if (run.timedOut) {
    ADD_FAILURE() << "player hang: tarvex-play did not end within " << Seconds(limit) << "\n  " << command;
    return;
  }
  if (run.signal != 0) {
    ADD_FAILURE() << "player crash: tarvex-play " << run.How() << "\n  " << command << Lines(run.err);
    return;
  }
  if (run.exitCode == 1) {
    EXPECT_FALSE(run.err.empty()) << "player message: tarvex-play refused the file without a reason\n  " << command;
    return;
  }
  if (run.exitCode != 0) {
    ADD_FAILURE() << "player exit: tarvex-play " << run.How() << "\n  " << command << Lines(run.err);
    return;
  }
  static const std::regex stats(R"(shown=(\d+) dropped=(\d+) duration=([0-9.]+))");
  std::smatch m;
  if (!std::regex_search(run.out, m, stats)) {
    ADD_FAILURE() << "player stats: no statistics line\n  " << command << Lines(run.out);
    return;
  }
  EXPECT_GT(std::stoll(m[1]), 0) << "player shown nothing: tarvex-play ended with exit 0 without showing a picture ("
                                 << m[0] << ")\n  " << command;
}

// The codes of the catalogue's formats that keep the source's subtitles (a SubtitleCodec key).
std::vector<int> SubtitleKeepingFormats() {
  std::vector<int> codes;
  std::ifstream in(TARVEX_CATALOGUE_FILE);
  EXPECT_TRUE(in.good()) << "cannot read the catalogue " << TARVEX_CATALOGUE_FILE;
  static const std::regex section(R"(^\[formatInfo(\d+)\]\s*$)"), key(R"(^SubtitleCodec\s*=\s*\S)");
  std::string line;
  int code = -1;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, section))
      code = std::stoi(m[1]);
    else if (code >= 0 && std::regex_search(line, key) && (codes.empty() || codes.back() != code))
      codes.push_back(code);
  }
  return codes;
}

// What our conversion must give: never a crash or a hang; where the ffmpeg tool converts the file
// (reference given and converted), a clean output like the tool's; elsewhere a failure with a
// reason and no file left, or a clean output holding sound or pictures. Without a reference the
// file has nothing the tool could convert.
void JudgeOurRun(const TRun& ours, const std::string& source, const std::string& outDir, const TReference* reference) {
  // Never a crash or a hang, whatever the file.
  if (ours.timedOut) {
    ADD_FAILURE() << "hang: tarvex-batch did not end within " << Seconds(kConvertLimitSeconds);
  } else if (ours.signal != 0) {
    ADD_FAILURE() << "crash: tarvex-batch " << ours.How() << Lines(ours.err);
  } else if (!ours.Exited(0) && !ours.Exited(1)) {
    ADD_FAILURE() << "exit: tarvex-batch " << ours.How() << Lines(ours.err);
  } else {
    const std::vector<std::string> outputs = FilesIn(outDir);
    if (ours.exitCode == 0) {
      // Finished: one output holding sound or pictures that decodes cleanly.
      if (outputs.size() != 1) {
        ADD_FAILURE() << "output: tarvex-batch finished with " << outputs.size() << " files in its output folder";
      } else {
        const std::string file = outDir + "/" + outputs.front();
        const TOutputFacts out = ProbeOutput(file);
        if (out.packets <= 0) {
          ADD_FAILURE() << "empty output: tarvex-batch finished with an output without sound or pictures";
          return;
        }
        const std::string errors = DecodeErrors(file);
        EXPECT_TRUE(errors.empty()) << "decode: our output does not decode cleanly:" << Lines(errors);
        if (reference && reference->Converted()) {
          EXPECT_EQ(out.video, reference->output.video) << "streams: pictures in our output " << out.video
                                                       << ", in the ffmpeg tool's " << reference->output.video;
          EXPECT_EQ(out.audio, reference->output.audio) << "streams: sound in our output " << out.audio
                                                       << ", in the ffmpeg tool's " << reference->output.audio;
          EXPECT_NEAR(out.duration, reference->output.duration, Tolerance(reference->output.duration))
              << "duration: ours " << Seconds(out.duration) << ", the ffmpeg tool's "
              << Seconds(reference->output.duration);
          if (reference->output.video && out.video && reference->output.duration > 0) {
            const double rate = reference->output.pictures / reference->output.duration;
            const double allowed = std::max({1.0, 0.5 * rate, 0.1 * reference->output.pictures});
            EXPECT_NEAR(static_cast<double>(out.pictures), static_cast<double>(reference->output.pictures), allowed)
                << "pictures: ours " << out.pictures << ", the ffmpeg tool's " << reference->output.pictures;
          }
          EXPECT_LT(ours.seconds, 5.0 * reference->seconds + 10.0)
              << "slow: ours took " << Seconds(ours.seconds) << ", the ffmpeg tool " << Seconds(reference->seconds);
        }
      }
    } else {
      // Failed: allowed only where the ffmpeg tool fails too, with a reason and no file left.
      const std::string reason = FailureReason(ours.err, source);
      EXPECT_FALSE(reference && reference->Converted() && !reference->StoppedReadingEarly(source))
          << "exit: tarvex-batch failed where the ffmpeg tool converts the file:" << Lines(ours.err);
      EXPECT_TRUE(ReadableReason(reason)) << "message: tarvex-batch failed without a readable reason: \"" << reason
                                          << "\"" << Lines(ours.err);
      EXPECT_TRUE(outputs.empty()) << "left file: tarvex-batch failed and left " << outputs.front();
    }
  }

}

void CheckParity(const std::string& source) {
  ASSERT_TRUE(fs::is_regular_file(source)) << source;
  const std::string work = test::TempDir();
  const TSourceFacts facts = ProbeSource(source);
  const bool picture = facts.picture;
  const bool trim = facts.duration > kTrimSeconds;
  const int code = picture ? kPictureFormat : kSoundFormat;

  const TReference reference = ReferenceConversion(source, picture, trim, work);
  ASSERT_EQ(reference.signal, 0) << "the ffmpeg tool crashed on " << source;
  ASSERT_FALSE(reference.timedOut) << "the ffmpeg tool did not end on " << source;

  const std::string outDir = work + "/out";
  std::vector<std::string> args = {Tool("tarvex-batch"), "--format", std::to_string(code), "--output", outDir};
  if (trim) args.insert(args.end(), {"--trim", "0,20"});
  args.push_back(source);
  const std::string command = Joined(args);
  const TRun ours = RunProgram(args, kConvertLimitSeconds, FreshSettings(work));
  std::printf("source: picture %d, sound %d, %s\nffmpeg: exit %d, %s, video %d, audio %d, %s, %lld pictures\n"
              "ours: %s in %s%s\n",
              facts.picture, facts.sound, Seconds(facts.duration).c_str(), reference.exitCode,
              Seconds(reference.seconds).c_str(), reference.output.video, reference.output.audio,
              Seconds(reference.output.duration).c_str(), reference.output.pictures, ours.How().c_str(),
              Seconds(ours.seconds).c_str(), Lines(ours.err, 3).c_str());
  std::fflush(stdout);

  std::ostringstream context;
  context << "\n  ours:   " << command << "\n  ffmpeg: " << Joined(ReferenceCommand(source, picture, trim, "OUT"))
          << "\n  ffmpeg gave exit " << reference.exitCode << ", video " << reference.output.video << ", audio "
          << reference.output.audio << ", " << Seconds(reference.output.duration) << ", "
          << reference.output.pictures << " pictures in " << Seconds(reference.seconds) << Lines(reference.err, 4);
  SCOPED_TRACE(context.str());

  JudgeOurRun(ours, source, outDir, &reference);

  // A file with nothing but subtitles: the formats that keep subtitles must not turn it into a
  // file without sound or pictures either.
  if (facts.subtitle && !facts.picture && !facts.sound) {
    for (const int keeping : SubtitleKeepingFormats()) {
      const std::string keepingDir = work + "/out" + std::to_string(keeping);
      std::vector<std::string> keepingArgs = {Tool("tarvex-batch"), "--format", std::to_string(keeping), "--output",
                                              keepingDir, source};
      SCOPED_TRACE("format " + std::to_string(keeping) + ", which keeps subtitles: " + Joined(keepingArgs));
      JudgeOurRun(RunProgram(keepingArgs, kConvertLimitSeconds, FreshSettings(work)), source, keepingDir, nullptr);
    }
  }

  if (picture) CheckPlayer(source, facts, work);
}

// ---------------------------------------------------------------------------------------------
// Table 1: the shared real-world files.

std::string WildMediaDir() {
  for (const std::string& candidate : {std::string(TARVEX_WILD_MEDIA_DIR), std::string("/work/shared/media-wild")}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return fs::canonical(candidate, ec).string();
  }
  return {};
}

// Paths under the folder; one empty entry when there is no folder (that case reports SKIPPED).
std::vector<std::string> WildFiles() {
  std::vector<std::string> files;
  const std::string dir = WildMediaDir();
  if (!dir.empty()) {
    std::error_code ec;
    for (const auto& item : fs::recursive_directory_iterator(dir, ec)) {
      if (!item.is_regular_file()) continue;
      const std::string relative = fs::relative(item.path(), dir).string();
      if (relative == "README.md") continue;
      files.push_back(relative);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) files.emplace_back();
  return files;
}

// A case name ctest can list: letters, digits and underscores.
std::string CaseName(const std::string& text) {
  if (text.empty()) return "NoWildMedia";
  std::string name;
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class WildMediaTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WildMediaTest, ConvertsAndPlaysLikeTheFfmpegTool) {
  if (GetParam().empty())
    GTEST_SKIP() << "no real-world media: neither " << TARVEX_WILD_MEDIA_DIR
                 << " nor /work/shared/media-wild is a folder";
  CheckParity(WildMediaDir() + "/" + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, WildMediaTest, ::testing::ValuesIn(WildFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return CaseName(info.param); });

// ---------------------------------------------------------------------------------------------
// Table 2: structures made at test time.

struct TStructure {
  const char* name;
  const char* file;                   // the file the commands leave, in their folder
  std::vector<std::string> commands;  // shell commands run in the structure's folder
};

void PrintTo(const TStructure& structure, std::ostream* out) { *out << structure.name; }

#define FF "ffmpeg -nostdin -v error -y "
#define PICTURE(size, rate, seconds) "-f lavfi -i testsrc=size=" size ":rate=" rate ":duration=" seconds " "
#define TONE(frequency, seconds) "-f lavfi -i sine=frequency=" frequency ":sample_rate=48000:duration=" seconds " "
#define X264 "-c:v libx264 -preset ultrafast -pix_fmt yuv420p "

const std::vector<TStructure>& Structures() {
  static const std::vector<TStructure> table = {
      // Two recordings with their own PIDs and program numbers, joined as a recorder splits them.
      {"TsJoinedProgramsOtherPids", "joined.ts",
       {FF PICTURE("320x240", "25", "2") TONE("440", "2") X264 "-g 25 -c:a mp2 -mpegts_service_id 1 "
           "-mpegts_pmt_start_pid 0x1000 -mpegts_start_pid 0x100 -streamid 0:0x101 -streamid 1:0x102 a.ts",
        FF "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 " TONE("880", "2") X264
           "-g 25 -c:a mp2 -mpegts_service_id 2 -mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 "
           "-streamid 0:0x201 -streamid 1:0x202 b.ts",
        "cat a.ts b.ts > joined.ts"}},
      // One program whose streams change mid-stream: other PIDs and other codecs.
      {"TsProgramChangesCodecs", "changed.ts",
       {FF PICTURE("320x240", "25", "2") TONE("440", "2") X264 "-g 25 -c:a mp2 -mpegts_service_id 1 "
           "-streamid 0:0x101 -streamid 1:0x102 a.ts",
        FF PICTURE("320x240", "25", "2") TONE("880", "2") "-c:v mpeg2video -g 12 -c:a ac3 "
           "-mpegts_service_id 1 -streamid 0:0x201 -streamid 1:0x202 b.ts",
        "cat a.ts b.ts > changed.ts"}},
      // A program that has only sound at first; its pictures appear with a program change.
      {"TsPicturesAppearMidStream", "appearing.ts",
       {FF TONE("440", "2") "-c:a mp2 -mpegts_service_id 1 -streamid 0:0x102 a.ts",
        FF PICTURE("320x240", "25", "2") TONE("880", "2") X264 "-g 25 -c:a mp2 -mpegts_service_id 1 "
           "-streamid 0:0x101 -streamid 1:0x102 b.ts",
        "cat a.ts b.ts > appearing.ts"}},
      // A copy cut between key pictures: the MP4 muxer writes an edit list.
      {"Mp4EditList", "edited.mp4",
       {FF PICTURE("320x240", "25", "4") TONE("440", "4") X264 "-g 50 -bf 2 -c:a aac source.mp4",
        FF "-ss 1.3 -i source.mp4 -c copy edited.mp4"}},
      {"Mp4Fragmented", "fragmented.mp4",
       {FF PICTURE("320x240", "25", "3") TONE("440", "3") X264 "-g 25 -c:a aac "
           "-movflags frag_keyframe+empty_moov fragmented.mp4"}},
      {"Mp4SoundStartsLate", "late.mp4",
       {FF PICTURE("320x240", "25", "3") "-itsoffset 1.5 " TONE("440", "1.5") X264 "-c:a aac late.mp4"}},
      {"MkvSoundEndsEarly", "short.mkv",
       {FF PICTURE("320x240", "25", "3") TONE("440", "1") X264 "-c:a aac short.mkv"}},
      // Two sound tracks and three subtitle tracks.
      {"MkvTwoSoundsThreeSubtitles", "tracks.mkv",
       {"printf '1\\n00:00:00,500 --> 00:00:01,500\\nOne\\n\\n2\\n00:00:02,000 --> 00:00:02,800\\nTwo\\n' > a.srt",
        FF PICTURE("320x240", "25", "3") TONE("440", "3") TONE("880", "3") "-i a.srt -i a.srt -i a.srt "
           "-map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -map 5:s " X264 "-c:a aac -c:s srt "
           "-metadata:s:s:0 language=eng -metadata:s:s:1 language=fra -metadata:s:s:2 language=deu tracks.mkv"}},
      {"Flac24Bit", "deep.flac",
       {FF "-f lavfi -i sine=frequency=440:sample_rate=96000:duration=3 -c:a flac -sample_fmt s32 "
           "-bits_per_raw_sample 24 deep.flac"}},
      {"MkvEac3FivePointOne", "surround.mkv",
       {FF PICTURE("320x240", "25", "3") TONE("440", "3") X264 "-c:a eac3 -ac 6 -b:a 384k surround.mkv"}},
      {"Mp4Hevc8BitRotated90", "hevc8.mp4",
       {FF PICTURE("320x240", "25", "2") TONE("440", "2") "-c:v libx265 -x265-params log-level=error "
           "-pix_fmt yuv420p -metadata:s:v rotate=90 -c:a aac hevc8.mp4"}},
      {"Mp4Hevc10BitRotated270", "hevc10.mp4",
       {FF PICTURE("320x240", "25", "2") TONE("440", "2") "-c:v libx265 -x265-params log-level=error "
           "-pix_fmt yuv420p10le -metadata:s:v rotate=270 -c:a aac hevc10.mp4"}},
      // Variable frame rate: a run of dropped pictures and irregular steps.
      {"Mp4VariableFrameRate", "vfr.mp4",
       {FF PICTURE("320x240", "25", "4") TONE("440", "4") "-vf \"select='not(between(n,20,45))',"
           "setpts='PTS+if(gte(N,60),0.3/TB,0)'\" -fps_mode vfr " X264 "-c:a aac vfr.mp4"}},
      // A second H.264 track without a single sample (fragmented, so the track stays in the file).
      {"Mp4EmptySecondVideoTrack", "emptytrack.mp4",
       {FF PICTURE("320x240", "25", "2") TONE("440", "2") X264 "-c:a aac full.mp4",
        FF PICTURE("160x120", "25", "1") X264 "small.mp4",
        FF "-i full.mp4 -i small.mp4 -map 0:v -map 0:a -map 1:v -c copy -frames:v:1 0 "
           "-movflags frag_keyframe+empty_moov emptytrack.mp4"}},
      {"Mp4EmptyFirstVideoTrack", "emptyfirst.mp4",
       {FF PICTURE("320x240", "25", "2") TONE("440", "2") X264 "-c:a aac full.mp4",
        FF PICTURE("160x120", "25", "1") X264 "small.mp4",
        FF "-i full.mp4 -i small.mp4 -map 0:v -map 0:a -map 1:v -c copy -frames:v:1 0 "
           "-movflags frag_keyframe+empty_moov emptysecond.mp4",
        FF "-i emptysecond.mp4 -map 0:2 -map 0:0 -map 0:1 -c copy -movflags frag_keyframe+empty_moov emptyfirst.mp4"}},
      // Nothing to convert: only subtitles.
      {"MkvOnlySubtitles", "subtitles.mkv",
       {"printf '1\\n00:00:00,500 --> 00:00:01,500\\nOne\\n\\n2\\n00:00:02,000 --> 00:00:02,800\\nTwo\\n' > a.srt",
        FF "-i a.srt -c:s srt subtitles.mkv"}},
      // A chained Ogg file: a Vorbis stream followed by an Opus stream.
      {"OggVorbisThenOpus", "chained.ogg",
       {FF TONE("440", "2") "-c:a libvorbis a.ogg", FF TONE("880", "2") "-c:a libopus b.ogg",
        "cat a.ogg b.ogg > chained.ogg"}},
  };
  return table;
}

#undef FF
#undef PICTURE
#undef TONE
#undef X264

// Makes the structure's file in the build folder unless it is there from the same commands.
std::string MakeStructure(const TStructure& structure) {
  const std::string dir = CacheDir() + "/structures/" + structure.name;
  const std::string file = dir + "/" + structure.file;
  std::string stamp;
  for (const auto& command : structure.commands) stamp += command + "\n";
  if (fs::is_regular_file(file) && ReadWhole(dir + "/commands.txt") == stamp) return file;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  for (const auto& command : structure.commands) {
    const TRun run = RunProgram({"/bin/sh", "-c", "cd '" + dir + "' && " + command}, 120.0);
    EXPECT_TRUE(run.Exited(0)) << command << "\n" << run.How() << Lines(run.err);
    if (!run.Exited(0)) return {};
  }
  std::ofstream(dir + "/commands.txt") << stamp;
  return file;
}

class WildStructuresTest : public ::testing::TestWithParam<TStructure> {};

TEST_P(WildStructuresTest, ConvertsAndPlaysLikeTheFfmpegTool) {
  const std::string file = MakeStructure(GetParam());
  ASSERT_FALSE(file.empty());
  CheckParity(file);
}

INSTANTIATE_TEST_SUITE_P(Structures, WildStructuresTest, ::testing::ValuesIn(Structures()),
                         [](const ::testing::TestParamInfo<TStructure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex

// tarvex-transcode [--log LEVEL] [--preview-bitmaps] [--] INPUT OUTPUT [NAME=VALUE ...]
// Converts one file with the conversion engine. Each NAME=VALUE is an option line of the output
// (in:NAME=VALUE lines go to the input). Exit status: 0 finished, 1 failed, 2 usage error,
// 3 interrupted (Ctrl-C stops the conversion and the file keeps its trailer).
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Converter.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "MyUtils.h"

namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted = true; }

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--log LEVEL] [--preview-bitmaps] [--] INPUT OUTPUT [NAME=VALUE ...]\n"
               "  NAME=VALUE      an option of the output, e.g. vcodec=libx264 s=640x360 ab=128000 t=10\n"
               "  in:NAME=VALUE   an option of the input, e.g. in:ss=5\n"
               "  --log LEVEL     print the log at this level (quiet ... debug) on stderr\n",
               program);
  return 2;
}

// The output record's sync methods, languages and input sync are applied after the ExtOptions
// lines (so a caller's record always wins); lines naming them set the record instead.
bool ApplyToRecord(tarvex::TOutputOptions& options, const std::string& line) {
  const auto eq = line.find('=');
  const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
  try {
    if (name == "async") options.AudioSyncMethod = std::stoi(value);
    else if (name == "vsync") options.VideoSyncMethod = std::stoi(value);
    else if (name == "alang") options.AudioLanguage = value;
    else if (name == "vlang") options.VideoLanguage = value;
    else if (name == "slang") options.SubtitleLanguage = value;
    else if (name == "isync") options.InputSync = value != "0";
    else return false;
  } catch (const std::exception&) {
    return false;  // a malformed number goes to the option parser, which reports it
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex;
  std::setlocale(LC_ALL, "");
  RaiseOpenFileLimit();
  std::string logLevel = "quiet";
  bool previewBitmaps = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;  // the names that follow may start with "-"
      break;
    }
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      logLevel = argv[++i];
    } else if (std::strcmp(argv[i], "--preview-bitmaps") == 0) {
      previewBitmaps = true;
    } else {
      return Usage(argv[0]);
    }
  }
  if (argc - i < 2) return Usage(argv[0]);
  const std::string input = argv[i++];
  const std::string output = argv[i++];

  TInputOptions inOptions;
  TOutputOptions outOptions;
  InitInputOptions(inOptions);
  InitOutputOptions(outOptions);
  for (; i < argc; ++i) {
    std::string line = argv[i];
    if (line.find('=') == std::string::npos) return Usage(argv[0]);
    if (line.rfind("in:", 0) == 0)
      inOptions.ExtOptions += line.substr(3) + "\n";
    else if (!ApplyToRecord(outOptions, line))
      outOptions.ExtOptions += line + "\n";
  }

  try {
    MediaLogger().SetLogLevelByName(logLevel);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  MediaLogger().SetTriggerEventInMainThread(false);
  MediaLogger().OnLog = [](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) {
    std::fprintf(stderr, "%s\n", msg.c_str());
  };

  // What the notifications report; declared before the converter, whose destructor waits for
  // the notification threads that write them.
  TTerminateInfo result;
  bool haveResult = false;
  std::atomic<bool> finalSeen{false};
  int previews = 0;

  TConverter converter;
  if (!converter.LoadLibraries(DefaultLibraryFolder())) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  const int task = converter.AddTask(input, &inOptions);
  if (task < 0) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  if (!converter.SetOutputFile(task, output, &outOptions)) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }

  converter.OnProgress = [](TCustomConverter*, PProgressInfo p) {
    std::string percent;
    if (p->TotalDuration > 0)
      percent = std::to_string(std::min<int64_t>(100, p->CurrentDuration * 100 / p->TotalDuration)) + "% ";
    std::printf("progress: %stime=%s size=%lldkB fps=%d bitrate=%.1fkbits/s frame=%d\n", percent.c_str(),
                TimeToText(p->CurrentDuration).c_str(), static_cast<long long>(p->CurrentSize / 1024), p->FPS,
                p->BitRate, p->FrameNumber);
    std::fflush(stdout);
  };
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    std::printf("terminate: task=%d finished=%d failed=%d error=%s\n", info.TaskIndex, info.Finished ? 1 : 0,
                info.Failed ? 1 : 0, info.ErrorMessage.c_str());
    std::fflush(stdout);
    if (info.TaskIndex >= 0) {
      result = info;
      haveResult = true;
    } else {
      finalSeen = true;
    }
  };
  if (previewBitmaps) {
    converter.SetPreviewBitmap(true);
    converter.OnPreviewBitmap = [&](TCustomConverter*, const TPreviewInfo& info) {
      ++previews;
      std::printf("preview: frame=%d %dx%d pts=%s\n", info.FrameNumber, info.Bitmap->Width(), info.Bitmap->Height(),
                  TimeToText(info.PTS).c_str());
    };
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  converter.StartTask(1);
  bool interrupted = false;
  // The final notification comes after the task's own, so the result is complete once it arrived.
  while (!finalSeen.load()) {
    WaitServingMainThread([&] { return finalSeen.load() || (g_interrupted.load() && !interrupted); },
                          std::chrono::milliseconds(100));
    if (g_interrupted.load() && !interrupted) {
      interrupted = true;
      converter.Stop(true);
    }
  }
  if (interrupted) return 3;
  if (!haveResult || result.Failed) {
    std::fprintf(stderr, "%s\n", haveResult ? result.ErrorMessage.c_str() : "the task did not report its end");
    return 1;
  }
  return result.Finished ? 0 : 3;
}

// tarvex-batch [--list-formats] [--format CODE] [--output DIR] [--trim START,LENGTH]
//              [--rotate 90|180|270] [--mirror] [--crop TOP,LEFT,BOTTOM,RIGHT] [--threads N]
//              [--parallel N] [--log LEVEL] FILE...
// tarvex-batch [--format CODE] [--output DIR] [--threads N] [--parallel N] [--log LEVEL]
//              --job-list FILE.tvjobs
// Converts files the way the window's Start does, without a window: the same settings folder
// and start-up steps, the current output format (or CODE) with the user's parameters for it, the
// output folder of the settings (or DIR), one task per file built by the same option building,
// run one after another (or --parallel N at the same time; each codec uses --threads N threads,
// all cores by default). With --job-list the ticked jobs of a job list saved by the window are
// converted with everything the user set for them: trim, turn and mirror, crop, picture effects
// and watermarks, which the window's frame hook burns in (Qt draws the text, on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise), in the format, with that format's parameters
// and into the folder the list was saved with (lists saved before these were kept use the current
// ones). Progress and the output of each finished file go to standard output, reasons of failures
// to standard error ("failed: NAME: REASON", the file by its name and the reason in words; --log
// LEVEL prints the log, where the full path and the libraries' own words are). SIGINT or SIGTERM
// stops the run as the window's
// Stop does: the partly converted file of each file it stops is removed, unless the settings keep
// such files (the preference "KeepPartialFiles"), and standard error says for each what became of
// it. Exit status: 0 every job finished, 1 a job failed or was stopped, 2 usage error or a job list
// that cannot be read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QGuiApplication>

#include "Catalogue.h"
#include "Converter.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobFrameHook.h"
#include "JobListFile.h"
#include "JobOptions.h"
#include "JobRecord.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "MyUtils.h"
#include "RunEstimate.h"
#include "TrimRules.h"
#include "UserMessages.h"

namespace {

using namespace tarvex;

std::atomic<bool> g_interrupted{false};

constexpr int kMaxParallel = 64;
constexpr int kMaxCodecThreads = 64;

void OnSignal(int) { g_interrupted = true; }

// "failed: NAME: REASON" on standard error: the file by its name once, the reason in words
// (jobs/UserMessages). The full path and the libraries' own words go to the log, which --log
// prints; the job path has logged them already for a job it could not set up.
std::string FailureLine(const std::string& file, const std::string& reason, bool logDetail) {
  return "failed: " + (logDetail ? LoggedFileMessage(file, reason) : FileMessage(file, reason)) + "\n";
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--list-formats] [--format CODE] [--output DIR] [--trim START,LENGTH]\n"
               "       %*s [--rotate 90|180|270] [--mirror] [--crop TOP,LEFT,BOTTOM,RIGHT]\n"
               "       %*s [--threads N] [--parallel N] [--log LEVEL] FILE...\n"
               "       %s [--format CODE] [--output DIR] [--threads N] [--parallel N] [--log LEVEL] --job-list FILE\n"
               "  --list-formats   print the output formats, grouped, with their codes\n"
               "  --format CODE    convert to this format instead of the current one\n"
               "  --output DIR     write the converted files into DIR instead of the output folder\n"
               "  --trim S,L       convert L from S, each in seconds (12.345) or h:mm:ss.mmm, to the\n"
               "                   millisecond (L 0: to the end)\n"
               "  --rotate D       turn the picture D degrees clockwise (90, 180 or 270), after the turn\n"
               "                   the source itself asks for (phone clips); \"as source\" sizes follow\n"
               "  --mirror         mirror the (turned) picture: left and right swapped; with --rotate 180\n"
               "                   the picture is flipped upside down\n"
               "  --crop T,L,B,R   cut pixel rows and columns off the edges of the turned and mirrored\n"
               "                   picture (even numbers)\n"
               "  --job-list FILE  convert the ticked jobs of a job list saved by the window (*.tvjobs),\n"
               "                   each with its trim, turn, crop, effects and watermarks; not with FILE\n"
               "                   arguments, --trim, --rotate, --mirror or --crop\n"
               "  --threads N      threads of each decoder and encoder: 0 (the default) all cores, shared\n"
               "                   by the files converting at once; N that many\n"
               "  --parallel N     convert N files at the same time (1 to %d, default 1)\n"
               "  --log LEVEL      print the log at this level (quiet, panic, fatal, error, warning, info,\n"
               "                   verbose, debug) on standard error: the full path and the libraries'\n"
               "                   own words behind each failure are at info\n",
               program, static_cast<int>(std::strlen(program)), "", static_cast<int>(std::strlen(program)), "",
               program, kMaxParallel);
  return 2;
}

// "a,b,c" into its items.
std::vector<std::string> Items(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

void ListFormats() {
  const auto& groups = FormatGroups();
  for (size_t g = 0; g < groups.size(); ++g) {
    std::printf("%s\n", groups[g].Name);
    for (size_t i = 0; i < groups[g].Formats.size(); ++i)
      std::printf("  %3d  %s\n", static_cast<int>(g * 100 + i), groups[g].Formats[i]);
  }
}

std::string FileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

struct TJob {
  std::string Source;
  std::string Output;
  const TlvFilesRecord* Record = nullptr;  // what the frame hook applies
  bool Reported = false;                   // its end was reported
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  bool listFormats = false;
  int formatCode = -1;
  std::string outputFolder;
  int64_t trimStart = 0, trimLength = 0;
  int crop[4] = {0, 0, 0, 0};  // top, left, bottom, right
  int turn = 0;  // clockwise degrees
  bool mirror = false;
  bool trimGiven = false, cropGiven = false, turnGiven = false;
  std::string jobListFile;
  std::vector<std::string> files;
  int codecThreads = 0;  // every core: the batch has the machine to itself
  int parallel = 1;

  // A batch may hold hundreds of files: allow as many open files as the system lets us.
  RaiseOpenFileLimit();
  bool onlyFiles = false;  // after "--" every argument is a file, even one starting with "-"
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (onlyFiles) {
      files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--list-formats") {
      listFormats = true;
    } else if (arg == "--format" && hasValue) {
      int code = -1;
      if (!IsIntegerText(argv[++i], &code) || FormatDisplayName(code).empty()) {
        std::fprintf(stderr, "%s: no output format has the code %s (see --list-formats)\n", argv[0], argv[i]);
        return 2;
      }
      formatCode = code;
    } else if (arg == "--output" && hasValue) {
      outputFolder = argv[++i];
    } else if (arg == "--trim" && hasValue) {
      // The trim editor's time forms, exact to the millisecond: 12.345, 2:05.4, 1:02:05.250.
      const auto items = Items(argv[++i]);
      std::optional<int64_t> start, length;
      if (items.size() == 2) {
        start = trim::ParseTimeMs(items[0]);
        length = trim::ParseTimeMs(items[1]);
      }
      if (!start || !length) {
        std::fprintf(stderr, "%s: --trim wants START,LENGTH in seconds or h:mm:ss.mmm, not \"%s\"\n", argv[0],
                     argv[i]);
        return 2;
      }
      trimStart = *start * trim::kMicrosecondsPerMillisecond;
      trimLength = *length * trim::kMicrosecondsPerMillisecond;
      trimGiven = true;
    } else if (arg == "--rotate" && hasValue) {
      if (!IsIntegerText(argv[++i], &turn) || (turn != 0 && turn != 90 && turn != 180 && turn != 270)) {
        std::fprintf(stderr, "%s: --rotate wants 90, 180 or 270 (degrees clockwise), not \"%s\"\n", argv[0], argv[i]);
        return 2;
      }
      turnGiven = true;
    } else if (arg == "--mirror") {
      mirror = true;
      turnGiven = true;
    } else if (arg == "--crop" && hasValue) {
      const auto items = Items(argv[++i]);
      bool ok = items.size() == 4;
      for (size_t k = 0; ok && k < 4; ++k) ok = IsIntegerText(items[k], &crop[k]) && crop[k] >= 0;
      if (!ok) {
        std::fprintf(stderr, "%s: --crop wants TOP,LEFT,BOTTOM,RIGHT in pixels, not \"%s\"\n", argv[0], argv[i]);
        return 2;
      }
      // The crop editor only ever stores even amounts: odd ones would split chroma samples.
      for (int& amount : crop) amount -= amount % 2;
      cropGiven = true;
    } else if (arg == "--threads" && hasValue) {
      if (!IsIntegerText(argv[++i], &codecThreads) || codecThreads < 0 || codecThreads > kMaxCodecThreads) {
        std::fprintf(stderr, "%s: --threads wants 0 (all cores) or a number of threads up to %d, not \"%s\"\n",
                     argv[0], kMaxCodecThreads, argv[i]);
        return 2;
      }
    } else if (arg == "--parallel" && hasValue) {
      if (!IsIntegerText(argv[++i], &parallel) || parallel < 1 || parallel > kMaxParallel) {
        std::fprintf(stderr, "%s: --parallel wants a number of files from 1 to %d, not \"%s\"\n", argv[0],
                     kMaxParallel, argv[i]);
        return 2;
      }
    } else if (arg == "--job-list" && hasValue) {
      jobListFile = argv[++i];
    } else if (arg == "--log" && hasValue) {
      try {
        MediaLogger().SetLogLevelByName(argv[++i]);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
      }
      // Lines are written where they happen: no thread waits for the main thread to print one.
      MediaLogger().SetTriggerEventInMainThread(false);
      MediaLogger().OnLog = [](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) {
        std::fprintf(stderr, "%s\n", msg.c_str());
      };
    } else if (arg == "--help" || arg == "-h") {
      Usage(argv[0]);
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(argv[0]);
    } else {
      files.push_back(arg);
    }
  }
  if (!jobListFile.empty() && (!files.empty() || trimGiven || cropGiven || turnGiven)) {
    std::fprintf(stderr,
                 "%s: --job-list takes its files, trims, turns and crops from the list: give no FILE, --trim, "
                 "--rotate, --mirror or --crop with it\n",
                 argv[0]);
    return 2;
  }
  if (files.empty() && jobListFile.empty() && !listFormats) return Usage(argv[0]);

  // The jobs: one record per file with the command line's trim, turn and crop, or the ticked jobs of
  // the job list with everything stored for them. The records live until the end: the frame
  // hook reads them while the tasks run.
  std::vector<std::unique_ptr<TlvFilesRecord>> records;
  // What a list saved by the window says about the output: its format, the parameters the user
  // had for it and its folder. --format and --output still take precedence.
  TJobListOutput listOutput;
  if (!jobListFile.empty()) {
    std::vector<TJobListEntry> entries;
    std::string error;
    if (!LoadJobList(jobListFile, entries, error, &listOutput)) {
      std::fprintf(stderr, "%s: %s: %s\n", argv[0], jobListFile.c_str(), error.c_str());
      return 2;
    }
    if (listOutput.Stored() && FormatDisplayName(listOutput.FormatCode).empty()) {
      std::fprintf(stderr, "%s: %s: no output format has the code %d\n", argv[0], jobListFile.c_str(),
                   listOutput.FormatCode);
      return 2;
    }
    for (TJobListEntry& entry : entries)
      if (entry.Checked) records.push_back(std::make_unique<TlvFilesRecord>(std::move(entry.Record)));
    if (records.empty()) std::fprintf(stderr, "%s: the job list has no ticked job\n", argv[0]);
  }
  for (const std::string& file : files) {
    auto record = std::make_unique<TlvFilesRecord>();
    record->SourceFile = file;
    record->TrimStart = trimStart;
    record->TrimLength = trimLength;
    record->CropTop = crop[0];
    record->CropLeft = crop[1];
    record->CropBottom = crop[2];
    record->CropRight = crop[3];
    record->Rotate = turn;
    record->Mirror = mirror;
    records.push_back(std::move(record));
  }

  // The window's start-up steps: the settings folder, the catalogue beside the settings and a
  // user section for every format that has none yet.
  TGlobalObject global;
  SetGlobalObject(&global);
  global.SetWarningHandler([](const std::string& text) { std::fprintf(stderr, "Warning: %s\n", text.c_str()); });
  if (!global.PrepareDataFolder(TGlobalObject::ShippedDataFolder()))
    std::fprintf(stderr, "Warning: %s\n", global.LastError().c_str());

  if (listFormats) {
    ListFormats();
    if (records.empty() && jobListFile.empty()) {
      SetGlobalObject(nullptr);
      return 0;
    }
  }

  // The frame hook draws watermark texts with Qt, which wants an application object; without a
  // display it draws on the offscreen platform.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QGuiApplication qt(qtArgc, argv);

  if (outputFolder.empty() && !listOutput.OutputFolder.empty()) outputFolder = listOutput.OutputFolder;
  if (outputFolder.empty()) {
    // The window's steps: the folder rule at show, then the one on use.
    global.FolderAtShow(kOutputDirKey);
    outputFolder = global.FolderForUse(kOutputDirKey);
  } else {
    std::error_code ec;
    std::filesystem::create_directories(outputFolder, ec);
    if (!std::filesystem::is_directory(outputFolder, ec)) {
      std::fprintf(stderr, "%s: cannot create the output folder %s\n", argv[0], outputFolder.c_str());
      return 1;
    }
  }

  TConverter converter;
  if (!converter.LoadLibraries(DefaultLibraryFolder())) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }

  // A stopped file is a partial one: removed unless the user keeps such files.
  converter.SetRemoveStoppedOutputs(global.Settings().ReadInteger(kSettingsSection, kKeepPartialFilesKey, 0) == 0);

  TJobBuilder builder(global.Settings(), global.Formats());
  if (formatCode >= 0) builder.SetFormatCode(formatCode);
  else if (listOutput.Stored()) builder.SetFormatCode(listOutput.FormatCode);
  if (listOutput.Stored()) builder.SetFormatSettings(listOutput.FormatCode, listOutput.FormatSettings);
  // --threads 0: every core; files converting at once share them.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  builder.SetCodecThreads(codecThreads == 0 ? CodecThreadsPerFile(true, parallel, cores) : codecThreads);
  builder.SetOutputFolder(outputFolder);
  std::string asking;  // the file whose job asks
  builder.AskDefaultSize = [&asking] {
    std::fprintf(stderr, "%s: %s Yes\n", asking.c_str(), kDefaultSizeQuestion);
    return true;
  };
  const int code = builder.FormatCode();
  std::printf("format: %d %s\n", code, FormatDisplayName(code).c_str());

  // Every job becomes a task first, as the window's Start does. With tasks running at once, their
  // end notifications come on threads of their own and in any order: the counts and the lines
  // about them are written under one lock.
  std::mutex reportLock;
  int failures = 0;
  std::map<int, TJob> jobs;
  builder.BeginRun();
  for (const auto& record : records) {
    const std::string& file = record->SourceFile;
    asking = file;
    int task = -1;
    std::string reason;
    bool threw = false;
    try {
      task = builder.SetUpJob(converter, *record);
      reason = builder.LastError();
    } catch (const std::exception& e) {
      reason = e.what();
      threw = true;
    }
    if (task < 0) {
      std::fputs(FailureLine(file, reason, threw).c_str(), stderr);
      ++failures;
      continue;
    }
    jobs[task] = TJob{file, builder.LastOutputFile(), record.get()};
  }

  // Effects and watermarks are burnt in by the window's own hook. The task map is complete
  // before the first task starts and does not change afterwards, so the worker reads it freely.
  TJobFrameHook hook(
      [&jobs](int task) -> const TlvFilesRecord* {
        const auto job = jobs.find(task);
        return job == jobs.end() ? nullptr : job->second.Record;
      },
      [](const std::string& text) { std::fprintf(stderr, "Warning: %s\n", text.c_str()); });
  converter.OnCustomHook = [&hook](TCustomConverter*, PHookInfo info) { hook.Handle(info); };

  int finished = 0;
  if (!jobs.empty()) {
    const int total = static_cast<int>(jobs.size());
    std::atomic<bool> finalSeen{false};
    converter.OnProgress = [&](TCustomConverter*, PProgressInfo p) {
      const auto job = jobs.find(p->TaskIndex);
      if (job == jobs.end()) return;
      std::string percent;
      if (p->TotalDuration > 0)
        percent = " " + std::to_string(std::min<int64_t>(100, p->CurrentDuration * 100 / p->TotalDuration)) + "%";
      std::printf("progress: [%d/%d] %s%s %s\n", p->TaskIndex + 1, total, FileNameOf(job->second.Source).c_str(),
                  percent.c_str(), TimeToText(p->CurrentDuration).c_str());
      std::fflush(stdout);
    };
    converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
      if (info.TaskIndex < 0) {
        finalSeen = true;
        return;
      }
      const auto job = jobs.find(info.TaskIndex);
      if (job == jobs.end()) return;
      // Made (and logged) before the lock is taken.
      const std::string failure = info.Failed ? FailureLine(job->second.Source, info.ErrorMessage, true) : std::string();
      std::lock_guard lock(reportLock);
      job->second.Reported = true;
      if (info.Finished && !info.Failed) {
        ++finished;
        std::printf("output: %s\n", job->second.Output.c_str());
      } else if (info.Failed) {
        ++failures;
        std::fputs(failure.c_str(), stderr);
      } else {
        // Stopped: what became of each output it had begun to write.
        ++failures;
        if (info.StoppedOutputs.empty())
          std::fprintf(stderr, "stopped: %s: nothing written\n", job->second.Source.c_str());
        for (const TStoppedOutput& output : info.StoppedOutputs)
          std::fprintf(stderr, "stopped: %s: %s\n", job->second.Source.c_str(),
                       StoppedOutputText(output.FileName, output.Removed, output.ExistedBefore).c_str());
      }
      std::fflush(stdout);
    };

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    hook.BeginRun();
    converter.StartTask(parallel);
    bool stopping = false;
    // The engine's events reach this thread through the main-thread queue this wait serves.
    while (!finalSeen.load()) {
      WaitServingMainThread([&] { return finalSeen.load() || (g_interrupted.load() && !stopping); },
                            std::chrono::milliseconds(100));
      if (g_interrupted.load() && !stopping) {
        stopping = true;
        converter.Stop(true);
      }
    }
    // Tasks a stop kept from starting report nothing.
    std::lock_guard lock(reportLock);
    for (const auto& [task, job] : jobs)
      if (!job.Reported) std::fprintf(stderr, "failed: %s: not converted\n", DisplayFileName(job.Source).c_str());
  }
  converter.OnCustomHook = nullptr;  // the hook goes before the converter
  SetGlobalObject(nullptr);
  std::lock_guard lock(reportLock);
  return failures == 0 && finished == static_cast<int>(records.size()) ? 0 : 1;
}

// effects-transcode [--plain] [--logo PNG] [--set KEY=VALUE ...] INPUT OUTPUT_FOLDER: converts
// INPUT to the current format of the settings folder ($TARVEX_DATA_DIR), whose settings --set
// changes first (paraVideoSize=1280x720), the way the window's Start does (the job
// builder sets the task up, one worker thread runs it), with the window's frame hook burning in
// picture effects (300/20/300/40), one text watermark on a transparent box and one picture
// watermark with alpha (LOGO, made when missing). --plain converts the same job with neutral
// effects and no watermark, which asks for no hook at all. The benchmark compares the two.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Converter.h"
#include "GlobalObject.h"
#include "IniStore.h"
#include "JobFrameHook.h"
#include "JobOptions.h"
#include "JobRecord.h"
#include "MainThread.h"
#include "MediaLoader.h"

namespace {

using namespace tarvex;

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--plain] [--logo PNG] [--set KEY=VALUE ...] INPUT OUTPUT_FOLDER\n", program);
  return 2;
}

// A 320x160 picture with soft, partly transparent edges: every pixel blends with its own alpha.
bool MakeLogo(const std::string& path) {
  QImage logo(320, 160, QImage::Format_ARGB32);
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  QRadialGradient gradient(160, 80, 150);
  gradient.setColorAt(0, QColor(255, 140, 0, 255));
  gradient.setColorAt(0.6, QColor(30, 90, 255, 180));
  gradient.setColorAt(1, QColor(0, 0, 0, 0));
  painter.setBrush(gradient);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(0, 0, 320, 160);
  painter.end();
  return logo.save(QString::fromStdString(path), "PNG");
}

void AddMarks(TlvFilesRecord& record, const std::string& logo) {
  record.Brightness = 300;
  record.Contrast = 20;
  record.Saturation = 300;
  record.Exposure = 40;

  auto text = std::make_unique<TWmRec>();
  text->Kind = TWmRec::wkText;
  text->Text = "Tarvex Converter";
  text->Font->Name = "DejaVu Sans";
  text->Font->Size = 28;
  text->Font->Bold = true;
  text->Font->Color = 0xFFFFFF;
  text->TextLeft = 40;
  text->TextTop = 40;
  text->TextWidth = 420;
  text->TextHeight = 60;
  text->TextOpacity = 200;
  text->BackFilled = false;
  text->StartSec = 0;
  text->EndSec = 3600;
  record.WaterMarks.push_back(std::move(text));

  auto picture = std::make_unique<TWmRec>();
  picture->Kind = TWmRec::wkImage;
  picture->ImageFile = logo;
  picture->ImageLeft = 900;
  picture->ImageTop = 520;
  picture->ImageOpacity = 220;
  picture->StartSec = 0;
  picture->EndSec = 3600;
  record.WaterMarks.push_back(std::move(picture));
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  bool plain = false;
  std::string logo, input, outputFolder;
  std::vector<std::pair<std::string, std::string>> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plain") {
      plain = true;
    } else if (arg == "--logo" && i + 1 < argc) {
      logo = argv[++i];
    } else if (arg == "--set" && i + 1 < argc && std::string(argv[i + 1]).find('=') != std::string::npos) {
      const std::string item = argv[++i];
      settings.emplace_back(item.substr(0, item.find('=')), item.substr(item.find('=') + 1));
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(argv[0]);
    } else if (input.empty()) {
      input = arg;
    } else if (outputFolder.empty()) {
      outputFolder = arg;
    } else {
      return Usage(argv[0]);
    }
  }
  if (input.empty() || outputFolder.empty()) return Usage(argv[0]);
  QGuiApplication application(argc, argv);

  std::filesystem::create_directories(outputFolder);
  if (logo.empty()) logo = outputFolder + "/logo.png";
  if (!plain && !std::filesystem::exists(logo) && !MakeLogo(logo)) {
    std::fprintf(stderr, "cannot write %s\n", logo.c_str());
    return 1;
  }

  TGlobalObject global;
  SetGlobalObject(&global);
  if (!global.PrepareDataFolder(TGlobalObject::ShippedDataFolder()))
    std::fprintf(stderr, "Warning: %s\n", global.LastError().c_str());

  TConverter converter;
  if (!converter.LoadLibraries(DefaultLibraryFolder())) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  TJobBuilder builder(global.Settings(), global.Formats());
  builder.SetOutputFolder(outputFolder);
  TIniStore store = global.Settings();
  for (const auto& [key, value] : settings)
    store.WriteString("formatInfo" + std::to_string(builder.FormatCode()), key, value);
  builder.BeginRun();
  TlvFilesRecord record;
  record.SourceFile = input;
  if (!plain) AddMarks(record, logo);
  const int task = builder.SetUpJob(converter, record);
  if (task < 0) {
    std::fprintf(stderr, "%s\n", builder.LastError().c_str());
    return 1;
  }
  if (builder.LastOutputOptions().CustomHook == plain) {
    std::fprintf(stderr, "the job %s the frame hook\n", plain ? "asks for" : "does not ask for");
    return 1;
  }

  TJobFrameHook hook([&](int index) { return index == task ? &record : nullptr; },
                     [](const std::string& text) { std::fprintf(stderr, "Warning: %s\n", text.c_str()); });
  hook.BeginRun();
  // The time spent in the handler itself, apart from the engine's colour conversions around it.
  std::atomic<int64_t> hookNs{0}, hookCalls{0};
  converter.OnCustomHook = [&](TCustomConverter*, PHookInfo info) {
    const auto start = std::chrono::steady_clock::now();
    hook.Handle(info);
    hookNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    ++hookCalls;
  };
  std::atomic<bool> ended{false};
  bool failed = false;
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
      ended = true;
    } else if (!info.Finished || info.Failed) {
      failed = true;
      std::fprintf(stderr, "%s\n", info.ErrorMessage.c_str());
    }
  };
  converter.StartTask(1);
  while (!ended.load()) WaitServingMainThread([&] { return ended.load(); }, std::chrono::milliseconds(100));
  converter.OnCustomHook = nullptr;
  SetGlobalObject(nullptr);
  if (!failed) std::printf("%s\n", builder.LastOutputFile().c_str());
  if (hookCalls > 0)
    std::fprintf(stderr, "hook: %lld frames, %.2f ms per frame in the handler\n", static_cast<long long>(hookCalls.load()),
                 hookNs.load() / 1e6 / static_cast<double>(hookCalls.load()));
  return failed ? 1 : 0;
}

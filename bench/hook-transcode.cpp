// hook-transcode INPUT OUTPUT [NAME=VALUE ...]: converts like tarvex-transcode, with an
// OnCustomHook handler that draws a filled rectangle into every picture, so the benchmark can
// measure what the custom hook (two colour conversions per frame plus the handler) costs.
#include <clocale>
#include <cstdio>
#include <string>

#include "Converter.h"
#include "MainThread.h"
#include "MediaLoader.h"

int main(int argc, char** argv) {
  using namespace tarvex;
  std::setlocale(LC_ALL, "");
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [NAME=VALUE ...]\n", argv[0]);
    return 2;
  }
  TOutputOptions out;
  InitOutputOptions(out);
  for (int i = 3; i < argc; ++i) out.ExtOptions += std::string(argv[i]) + "\n";
  out.CustomHook = true;

  TConverter converter;
  if (!converter.LoadLibraries(DefaultLibraryFolder())) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  converter.OnCustomHook = [](TCustomConverter*, PHookInfo info) {
    TBitmap& bitmap = *info->Bitmap;
    const int x0 = bitmap.Width() / 8, x1 = bitmap.Width() / 3;
    const int y0 = bitmap.Height() / 8, y1 = bitmap.Height() / 3;
    for (int y = y0; y < y1; ++y) {
      uint8_t* row = bitmap.ScanLine(y);
      for (int x = x0; x < x1; ++x) {
        row[x * 3] = 0;        // blue
        row[x * 3 + 1] = 200;  // green
        row[x * 3 + 2] = 255;  // red
      }
    }
  };
  bool failed = false;
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0 && info.Failed) {
      failed = true;
      std::fprintf(stderr, "%s\n", info.ErrorMessage.c_str());
    }
  };
  const int task = converter.AddTask(argv[1]);
  if (task < 0 || !converter.SetOutputFile(task, argv[2], &out)) {
    std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
    return 1;
  }
  converter.StartTask(0);
  return failed ? 1 : 0;
}

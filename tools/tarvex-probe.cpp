// tarvex-probe [--] FILE...: prints the media probe's report of each file.
// Exit status: 0 when every file was read, 1 when any file failed, 2 for a usage error or
// missing media libraries.
#include <clocale>
#include <cstdio>
#include <string>

#include "LibraryKinds.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "MediaProbe.h"
#include "MyUtils.h"

int main(int argc, char** argv) {
  using namespace tarvex;
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\nPrints the container, stream and metadata report of each media file.\n",
                 argv[0]);
    return 2;
  }

  // Loading libavutil routes the libraries' own log text to the log component, which has no
  // handler here; the level keeps the libraries from even formatting their chatter.
  MediaLogger().SetLogLevel(llError);
  MediaLoader().SetLibraryPath(DefaultLibraryFolder());
  if (!MediaLoader().Load(ConversionLibraries)) {
    std::fprintf(stderr, "%s\n", MediaLoader().LastErrMsg().c_str());
    return 2;
  }

  RaiseOpenFileLimit();
  int status = 0;
  bool first = true;
  TMediaProbe probe;
  // A leading "--" only separates: the names after it may start with "-".
  const int firstFile = std::string(argv[1]) == "--" ? 2 : 1;
  for (int i = firstFile; i < argc; ++i) {
    if (!probe.LoadFile(argv[i])) {
      std::fprintf(stderr, "%s\n", probe.LastErrMsg().c_str());
      status = 1;
      continue;
    }
    const std::string report = probe.FormatInfoText();
    if (!first) std::fputs("\n", stdout);
    std::fputs(report.c_str(), stdout);
    first = false;
    probe.Close();
  }
  std::fflush(stdout);
  return status;
}

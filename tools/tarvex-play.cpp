// tarvex-play [options] FILE: plays a media file in a window with the player component.
//   --start SECONDS   seek there before playing
//   --volume 0-128    mixer volume (default 128)
//   --mute            start muted
//   --no-audio        play the pictures only
//   --quit-at-end     leave when everything has been played
//   --stats           on exit print "shown=N dropped=N duration=SECONDS av_max_ms=N"
// Keys: Space pause/resume, Right/Left step 10 s on/back from the position on show, Up/Down step
// 60 s on/back (never before the start; past the end shows the last picture), S one frame,
// M mute, 9/0 volume down/up, Q or Esc quit. Every seek lands on the picture covering its target.
// With TARVEX_PLAY_TRACE=1 in the environment every seek writes "seek target=SECONDS
// first_picture_ms=N" to stderr: the time from the request to the first position report from the
// new place (the player reports a position after each picture it shows), then "seek
// landed=SECONDS", the position of that report.
// Exit status: 0 after the end or a quit, 1 when the file cannot be played (the player's reason on
// stderr; also when it opens but not one picture or sound can be decoded from it), 2 for a usage
// error.
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "MainThreadPump.h"
#include "MediaLoader.h"
#include "MyUtils.h"
#include "Player.h"
#include "PlayerPanel.h"

namespace tarvex {
namespace {

constexpr int kVolumeStep = 8;
constexpr int kMaxVolume = 128;
constexpr int64_t kMicroseconds = 1000000;
// Size of the window for a file without pictures (the waveform).
constexpr int kWaveformWidth = 640;
constexpr int kWaveformHeight = 480;
// A position report from a picture at most this much before a seek's target, or at most
// kSeekLandingAfter after it, comes from the new place (the player lands on the picture covering
// the target; the reports reach the window a little after the pictures are shown).
constexpr int64_t kSeekLandingBefore = kMicroseconds / 10;
constexpr int64_t kSeekLandingAfter = kMicroseconds;
// A seek that has not landed after this long gives way to what is on show.
constexpr auto kSeekPatience = std::chrono::seconds(3);

struct TPlayOptions {
  std::string file;
  double start = 0;
  int volume = kMaxVolume;
  bool mute = false;
  bool noAudio = false;
  bool quitAtEnd = false;
  bool stats = false;
};

void PrintUsage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--start SECONDS] [--volume 0-128] [--mute] [--no-audio] [--quit-at-end] [--stats] "
               "FILE\n"
               "Plays a media file in a window. Keys: Space pause/resume, Right/Left 10 s on/back from the\n"
               "position on show, Up/Down 60 s on/back, S step one frame, M mute, 9/0 volume down/up,\n"
               "Q or Esc quit.\n",
               program);
}

// The whole text as a number, or nothing.
std::optional<double> ParseNumber(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Reads the command line; an error message (printed with the usage text) on a usage error.
std::optional<TPlayOptions> ParseOptions(int argc, char** argv, std::string& error) {
  TPlayOptions options;
  bool haveFile = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        optionsEnded = true;
      } else if (arg == "--start" || arg == "--volume") {
        if (i + 1 >= argc) {
          error = arg + " needs a value";
          return std::nullopt;
        }
        const std::optional<double> value = ParseNumber(argv[++i]);
        if (arg == "--start") {
          if (!value || *value < 0) {
            error = "--start takes a number of seconds, not \"" + std::string(argv[i]) + "\"";
            return std::nullopt;
          }
          options.start = *value;
        } else {
          if (!value || *value < 0 || *value > kMaxVolume || *value != std::floor(*value)) {
            error = "--volume takes a whole number from 0 to 128, not \"" + std::string(argv[i]) + "\"";
            return std::nullopt;
          }
          options.volume = static_cast<int>(*value);
        }
      } else if (arg == "--mute") {
        options.mute = true;
      } else if (arg == "--no-audio") {
        options.noAudio = true;
      } else if (arg == "--quit-at-end") {
        options.quitAtEnd = true;
      } else if (arg == "--stats") {
        options.stats = true;
      } else {
        error = "unknown option " + arg;
        return std::nullopt;
      }
      continue;
    }
    if (haveFile) {
      error = "only one file can be played";
      return std::nullopt;
    }
    options.file = arg;
    haveFile = true;
  }
  if (!haveFile) {
    error = "no file given";
    return std::nullopt;
  }
  return options;
}

bool TraceSeeks() {
  const char* trace = std::getenv("TARVEX_PLAY_TRACE");
  return trace && *trace && std::strcmp(trace, "0") != 0;
}

// The window: the panel the player draws into, the keys, and the end of playback.
class TPlayWindow : public QWidget {
 public:
  TPlayWindow(TZOZizavo& player, const TPlayOptions& options)
      : player_(player), options_(options), trace_(TraceSeeks()) {
    setWindowTitle(QStringLiteral("Tarvex Player - ") + QFileInfo(QString::fromStdString(options.file)).fileName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    panel_ = new TPlayerPanel(this);
    layout->addWidget(panel_);
    // The keys go to the window, whatever draws into the panel.
    panel_->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    panel_->Attach(&player_);

    player_.OnFileOpen = [this](void*, int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                                int& screenHeight) {
      duration_ = duration;
      SizeToPicture(frameWidth, frameHeight);
      const QSize surface = panel_->PhysicalSize();
      screenWidth = surface.width();
      screenHeight = surface.height();
    };
    player_.OnPosition = [this](void*, int64_t pts) { PositionReported(pts); };
    player_.OnState = [this](void*, TPlayState state) { StateChanged(state); };
  }

  // Opens the file into the panel; false when it cannot be played.
  bool Open() {
    // The native window must exist before SDL takes it over.
    const uintptr_t handle = panel_->WindowHandle();
    if (!player_.Open(options_.file, handle)) return false;
    opened_ = true;
    if (options_.start > 0) SeekTo(static_cast<int64_t>(std::llround(options_.start * kMicroseconds)));
    return true;
  }

  // Stops the player while its window still exists: SDL draws into the native window, which Qt
  // destroys before the application's exit hooks run.
  void StopPlayer() {
    if (!opened_) return;
    opened_ = false;
    player_.Stop(true);
    panel_->Clear();
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Space:
        if (player_.Paused())
          player_.Resume();
        else
          player_.Pause();
        break;
      case Qt::Key_Right: SeekBy(10); break;
      case Qt::Key_Left: SeekBy(-10); break;
      case Qt::Key_Up: SeekBy(60); break;
      case Qt::Key_Down: SeekBy(-60); break;
      case Qt::Key_S: player_.StepToNextFrame(); break;
      case Qt::Key_M: player_.SetMute(!player_.Mute()); break;
      case Qt::Key_9: player_.SetAudioVolume(std::max(0, player_.AudioVolume() - kVolumeStep)); break;
      case Qt::Key_0: player_.SetAudioVolume(std::min(kMaxVolume, player_.AudioVolume() + kVolumeStep)); break;
      case Qt::Key_Q:
      case Qt::Key_Escape: close(); break;
      default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
  }

  void closeEvent(QCloseEvent* event) override {
    StopPlayer();
    QWidget::closeEvent(event);
  }

 private:
  // Sizes the window to the picture (audio only: the waveform's size), at most the screen's
  // free area, keeping the picture's proportions.
  void SizeToPicture(int frameWidth, int frameHeight) {
    QSize size(kWaveformWidth, kWaveformHeight);
    const qreal ratio = devicePixelRatioF();
    if (frameWidth > 0 && frameHeight > 0)
      size = QSize(static_cast<int>(std::lround(frameWidth / ratio)), static_cast<int>(std::lround(frameHeight / ratio)));
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
      const QSize room = screen->availableGeometry().size();
      if (size.width() > room.width() || size.height() > room.height())
        size = size.scaled(room, Qt::KeepAspectRatio);
    }
    resize(size);
  }

  void SeekBy(int seconds) {
    if (!opened_) return;
    int64_t target = std::max<int64_t>(0, position_ + seconds * kMicroseconds);
    if (duration_ > 0) target = std::min(target, duration_);
    SeekTo(target);
  }

  void SeekTo(int64_t target) {
    seekTarget_ = target;
    seekStarted_ = std::chrono::steady_clock::now();
    seekPending_ = true;
    position_ = target;
    player_.Seek(target);
  }

  void PositionReported(int64_t pts) {
    // Reports from the old place until the seek lands do not move the position the keys step
    // from: a second press steps on from the first press's target.
    const bool landed = pts >= seekTarget_ - kSeekLandingBefore && pts <= seekTarget_ + kSeekLandingAfter;
    if (seekPending_ && !landed && std::chrono::steady_clock::now() - seekStarted_ < kSeekPatience) return;
    position_ = pts;
    if (!seekPending_) return;
    seekPending_ = false;
    if (!trace_ || !landed) return;
    const auto elapsed = std::chrono::steady_clock::now() - seekStarted_;
    std::fprintf(stderr, "seek target=%.3f first_picture_ms=%lld\nseek landed=%.3f\n",
                 static_cast<double>(seekTarget_) / kMicroseconds,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                 static_cast<double>(pts) / kMicroseconds);
  }

  void StateChanged(TPlayState state) {
    // psStop while opened: the play thread ended on its own (SDL quit, a fatal error, or a file
    // with nothing decodable, which main reports).
    const bool leave = (state == psEnd && options_.quitAtEnd) || (state == psStop && opened_);
    // Not from inside the handler: closing stops the player, which waits for its threads.
    if (leave) QTimer::singleShot(0, this, [this] { close(); });
  }

  TZOZizavo& player_;
  const TPlayOptions& options_;
  const bool trace_;
  TPlayerPanel* panel_ = nullptr;
  bool opened_ = false;
  int64_t position_ = 0;
  int64_t duration_ = 0;  // microseconds, 0 when unknown
  bool seekPending_ = false;
  int64_t seekTarget_ = 0;
  std::chrono::steady_clock::time_point seekStarted_;
};

void PrintStats(const TCustomPlayer::TStats& stats) {
  std::printf("shown=%lld dropped=%lld duration=%.3f av_max_ms=%lld\n", static_cast<long long>(stats.Shown),
              static_cast<long long>(stats.Dropped), stats.PlayedSeconds,
              static_cast<long long>(std::llround(stats.MaxAVDifferenceMs)));
  std::fflush(stdout);
}

}  // namespace
}  // namespace tarvex

int main(int argc, char** argv) {
  using namespace tarvex;
  std::string error;
  const std::optional<TPlayOptions> options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    PrintUsage(argv[0]);
    return 2;
  }

  // SDL draws into the panel's native X11 window; in a Wayland session that works through
  // XWayland, so the xcb platform is chosen unless the user asked for another one.
  if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName("Tarvex Player");
  // Position and state reports are handed to the main thread, which the Qt event loop serves.
  TMainThreadPump pump;

  // The window is declared before the player so that it outlives it: the player's destructor
  // still serves the main-thread queue, where a state report for the window may be waiting.
  std::unique_ptr<TPlayWindow> window;
  TZOZizavo player;
  player.SetAudioVolume(options->volume);
  player.SetMute(options->mute);
  player.SetDisableAudio(options->noAudio);
  if (!player.LoadLibraries(DefaultLibraryFolder())) {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    return 1;
  }

  window = std::make_unique<TPlayWindow>(player, *options);
  if (!window->Open()) {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    return 1;
  }
  window->show();
  window->activateWindow();
  app.exec();
  window->StopPlayer();
  // The file opened but nothing in it could be decoded: it failed as a file that does not open.
  if (player.PlaybackFailed()) {
    std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
    return 1;
  }
  if (options->stats) PrintStats(player.Stats());
  return 0;
}

// Starting and stopping SDL for one Open. SDL counts the starts of each subsystem, so each
// session starts exactly what it needs with SDL_InitSubSystem and stops it with the matching
// SDL_QuitSubSystem; SDL_Quit would pull the subsystems from under another player.
#include <cstdlib>
#include <mutex>

#include "Bindings.h"
#include "PlayerCore.h"

namespace tarvex {

namespace {

// SDL's own start and stop are not meant to race each other.
std::mutex& SdlInitLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

bool StartSdl(TPlaySession& session, bool video, std::string& error) {
  std::lock_guard lock(SdlInitLock());
  // Otherwise SDL takes Ctrl-C and SIGTERM away from the program.
  lib::sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (video && session.WindowHandle != 0) lib::sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  uint32_t started = 0;
  if (lib::sdl.SDL_InitSubSystem(SDL_INIT_TIMER) == 0) started |= SDL_INIT_TIMER;
  if (lib::sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    started |= SDL_INIT_AUDIO;
  } else {
    // No sound system: the dummy driver keeps the audio clock running.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (lib::sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) started |= SDL_INIT_AUDIO;
  }
  if (video) {
    if (lib::sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      error = lib::sdl.SDL_GetError();
      if (started) lib::sdl.SDL_QuitSubSystem(started);
      return false;
    }
    started |= SDL_INIT_VIDEO;
    // The first successful start keeps one reference of its own for the rest of the process: the
    // X11 and GL drivers SDL loads are then set up once, not for every file, and are never
    // unloaded while the objects they made for other libraries may still be in use.
    static const bool kept = lib::sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    (void)kept;
  }
  if (!(started & SDL_INIT_AUDIO)) {
    error = lib::sdl.SDL_GetError();
    if (started) lib::sdl.SDL_QuitSubSystem(started);
    return false;
  }
  session.SdlFlags = started;
  session.SdlStarted = true;
  return true;
}

void StopSdl(TPlaySession& session) {
  if (!session.SdlStarted.exchange(false)) return;
  std::lock_guard lock(SdlInitLock());
  lib::sdl.SDL_QuitSubSystem(session.SdlFlags);
}

bool RestartAudioWithDummyDriver() {
  std::lock_guard lock(SdlInitLock());
  lib::sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return lib::sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

}  // namespace tarvex

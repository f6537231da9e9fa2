// The play thread of one Open: owns the video output (it alone creates, uses and destroys it) and
// handles the playback's events one at a time under the player lock.
#include "Bindings.h"
#include "MyUtils.h"
#include "Playback.h"
#include "PlayerCore.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

std::unique_ptr<IVideoOutput> MakeOutput(const TPlaySession& session) {
  if (session.DisableDisplay) return nullptr;
  if (session.Sink) return MakeSinkVideoOutput(session.Sink);
  return MakeSdlVideoOutput(session.WindowHandle, "ZOZizavo");
}

// A foreign window the owner left unsized: the drawing surface takes the window's client size
// rather than resizing the owner's window to the picture.
void TakeWindowSize(TPlayerCore& core, const TPlaySession& session) {
  if (session.DisableDisplay || session.Sink || session.WindowHandle == 0) return;
  if (core.ScreenWidth.load() != 0 && core.ScreenHeight.load() != 0) return;
  SDL_Window* window = lib::sdl.SDL_CreateWindowFrom(reinterpret_cast<const void*>(session.WindowHandle));
  if (!window) return;
  int width = 0, height = 0;
  lib::sdl.SDL_GetWindowSize(window, &width, &height);
  // A window SDL did not create stays when SDL lets go of it.
  lib::sdl.SDL_DestroyWindow(window);
  if (width > 0 && height > 0) {
    core.ScreenWidth = width;
    core.ScreenHeight = height;
  }
}

// Handles one event; false when the loop ends.
bool HandleEvent(TPlayerCore& core, TPlayback& pb, IVideoOutput* output, const TPlayEvent& event) {
  switch (event.Code) {
    case evSdlQuit:
    case evQuit:
      ClosePlayback(pb);
      core.SetPlayback(nullptr);
      return false;
    case evResize:
      if (output && output->SetMode(event.Width, event.Height)) {
        core.ScreenWidth = event.Width;
        core.ScreenHeight = event.Height;
        pb.SurfaceWidth = output->SurfaceWidth();
        pb.SurfaceHeight = output->SurfaceHeight();
      }
      if (pb.Paused.load()) Refresh(pb, output, false);
      break;
    case evExpose:
      if (pb.Paused.load())
        Refresh(pb, output, false);
      else
        Display(pb, output);
      break;
    case evAllocPicture:
      OpenDisplay(pb, output, false);
      AllocPicture(pb);
      break;
    case evRefresh:
      Refresh(pb, output, true);
      pb.RefreshPending = false;
      break;
    case evRedisplay:
      OpenDisplay(pb, output, true);
      Display(pb, output);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

void PlayThreadMain(TPlayerCore* corePtr, TPlaySession* session) {
  NameThisThread("tarvex-play");
  TPlayerCore& core = *corePtr;
  core.RaiseState(*session, psPlay);
  std::unique_ptr<IVideoOutput> output;
  std::string failure;
  try {
    TakeWindowSize(core, *session);
    output = MakeOutput(*session);
    for (;;) {
      TPlayEvent event;
      const bool got = session->Events.Wait(event, 100);
      std::unique_lock lock(core.PlayerLock);
      std::shared_ptr<TPlayback> pb = core.GetPlayback();
      if (!pb || &pb->Session != session) break;
      if (got && !HandleEvent(core, *pb, output.get(), event)) break;
      if (got && event.Code == evRefresh && NothingDecodable(*pb)) {
        // The file opened but holds nothing playable: it fails as a file that cannot be opened,
        // and the session ends (psStop, with no psEnd before it).
        failure = FormatText("%s: could not open codecs, no stream to play.", pb->FileName.c_str());
        core.SetPlaybackFailure(failure);
        ClosePlayback(*pb);
        core.SetPlayback(nullptr);
        break;
      }
    }
  } catch (const std::exception& e) {
    core.Log(llFatal, std::string("PlayThread Exception: ") + e.what());
    std::unique_lock lock(core.PlayerLock);
    if (std::shared_ptr<TPlayback> pb = core.GetPlayback(); pb && &pb->Session == session) {
      ClosePlayback(*pb);
      core.SetPlayback(nullptr);
    }
  }
  output.reset();
  StopSdl(*session);
  // Logged outside the player lock: the log line may wait for the main thread.
  if (!failure.empty()) core.Log(llError, failure);
  core.RaiseState(*session, psStop);
  session->PlayThreadFinished.Set();
}

}  // namespace tarvex

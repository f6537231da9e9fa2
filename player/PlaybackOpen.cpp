// Opening and closing a playback, the requests the component makes of it (seek, pause toggle)
// and its clocks.
#include <chrono>
#include <cmath>

#include "Bindings.h"
#include "MainThread.h"
#include "Playback.h"
#include "PlayerCore.h"

namespace tarvex {

// av_gettime_relative counts microseconds on a monotonic clock, so this value only measures
// intervals; AudioCallbackTime and the frame timer are taken on the same clock.
double NowSeconds() {
  return static_cast<double>(lib::avutil.av_gettime_relative()) / 1000000.0;
}

// Every slot of the subtitle ring is handed to FreeQueuedSubtitle, whether or not it currently
// holds a subtitle.
TPlayback::~TPlayback() {
  for (auto& sp : Subpq) FreeQueuedSubtitle(sp);
}

namespace {

// Waits in small slices, serving the main thread's queue when called there.
void WaitFor(const std::function<bool()>& done) {
  // On the main thread a plain sleep would stall the queue that other threads hand work to, so the
  // wait serves it; any other thread polls every 10 ms.
  if (IsMainThread()) {
    WaitServingMainThread(done);
    return;
  }
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

std::unique_ptr<TPlayback> OpenPlayback(TPlayerCore& owner, TPlaySession& session,
                                        const std::string& fileName, bool pausedStart) {
  auto pb = std::make_unique<TPlayback>(owner, session);
  // The paused state is set before the read thread starts, so it holds from that thread's first
  // look.
  if (pausedStart) {
    pb->Paused = true;
    pb->StepCountdown = 1;
    owner.StepFlag = false;
  }
  pb->FileName = fileName;
  try {
    pb->ReadThread = std::thread(ReadThreadMain, pb.get());
  } catch (const std::exception&) {
    owner.Fail("SDL_CreateThread() failed.");
    return nullptr;
  }
  // The read thread reports the outcome through Opened. On failure the second wait lets it reach
  // osFailedFinished while the main thread's queue is still served; only then does join, which
  // blocks, run.
  WaitFor([&] { return pb->Opened.load() != osOpening; });
  if (pb->Opened.load() != osOpened) {
    WaitFor([&] { return pb->Opened.load() == osFailedFinished; });
    pb->ReadThread.join();
    return nullptr;
  }
  // An audio-only file shown on screen gets the waveform display.
  if (!pb->HasVideo() && !session.DisableDisplay) pb->ShowAudio = 1;
  pb->RefreshThread = std::thread(RefreshThreadMain, pb.get());
  return pb;
}

void ClosePlayback(TPlayback& pb) {
  // The abort flag is raised before the joins so that the threads see it and leave. Overlays are
  // released under PictLock only once no joined thread can still use them.
  pb.AbortRequest = true;
  if (pb.ReadThread.joinable()) pb.ReadThread.join();
  if (pb.RefreshThread.joinable()) pb.RefreshThread.join();
  std::lock_guard lock(pb.PictLock);
  for (auto& vp : pb.Pictq) {
    vp.Overlay.reset();
    vp.Allocated = false;
  }
}

void RequestSeek(TPlayback& pb, int64_t target, int64_t relative, int flags, bool wait) {
  // While a seek is pending the request is dropped, so SeekPos, SeekRel and SeekFlags are only
  // written while SeekReq is false. Only the low four bits of the flags are kept.
  if (pb.SeekReq.load()) return;
  TPlayerCore& owner = pb.Owner;
  pb.SeekPos = target;
  pb.SeekRel = relative;
  pb.SeekFlags = flags & 0xF;
  // SeekDone is cleared before SeekReq is raised, so a waiter cannot see the signal left over from
  // an earlier seek.
  owner.SeekDone.Reset();
  pb.SeekReq = true;
  if (!wait) return;
  auto waitSignal = [&](TManualEvent& signal) {
    // Each wait checks the signal, then waits in 100 ms slices; an abort ends it.
    while (!pb.AbortRequest.load() && !signal.Wait(0)) {
      if (IsMainThread())
        WaitServingMainThread([&] { return signal.IsSet(); }, std::chrono::milliseconds(100));
      else
        signal.Wait(100);
    }
  };
  waitSignal(owner.SeekDone);
  // With pictures the caller also waits for the picture at the target to be queued, not only for
  // the seek itself.
  if (pb.HasVideo()) waitSignal(owner.FrameQueued);
}

void TogglePause(TPlayback& pb) {
  TPlayerCore& owner = pb.Owner;
  // A pending seek gets up to 250 ms to finish; SeekDone is then set anyway, releasing anyone
  // waiting on it.
  owner.SeekDone.Wait(250);
  owner.SeekDone.Set();
  if (pb.Paused.load()) {
    std::lock_guard lock(pb.SyncLock);
    const double now = NowSeconds();
    // VideoCurrentPts minus the drift is the wall time of the last clock update, so the timer
    // moves on by the time spent paused. Example: PTS 5 set at wall 100 gives a drift of -95;
    // resuming at 103 adds 103 - 95 - 5 = 3 s.
    pb.Timing.FrameTimer += now + pb.VideoCurrentPtsDrift - pb.VideoCurrentPts;
    if (pb.ReadPauseReturn.load() != AVERROR(ENOSYS)) pb.VideoCurrentPts = pb.VideoCurrentPtsDrift + now;
    pb.VideoCurrentPtsDrift = pb.VideoCurrentPts - now;
    pb.Paused = false;
  } else {
    if (pb.HasVideo()) {
      // Pausing waits up to 250 ms for a queued picture, then releases its waiters.
      owner.FrameQueued.Wait(250);
      owner.FrameQueued.Set();
    }
    pb.Paused = true;
  }
}

double AudioClockOf(TPlayback& pb) {
  std::lock_guard lock(pb.AudioLock);
  // The bytes still unplayed in the current chunk (AudioBufSize - AudioBufIndex) are passed to
  // playermath::AudioClock together with the device format. All of this is read under AudioLock,
  // so the fields belong to one callback.
  const double clock = playermath::AudioClock(pb.AudioClockValue, pb.AudioBufSize - pb.AudioBufIndex,
                                              pb.AudioRate, pb.AudioChannels);
  // While paused the device plays silence and the clock stands at the last sound handed over.
  const int bytesPerSecond = pb.AudioRate * 2 * pb.AudioChannels;
  // Each sample is 2 bytes: at 48000 Hz in stereo that is 192000 bytes/s, and a 4096-byte device
  // buffer lasts about 0.021 s. Before the first callback, or with no device format yet, there is
  // nothing to adjust and the plain clock is returned.
  if (pb.Paused.load() || pb.AudioCallbackTime == 0 || bytesPerSecond <= 0) return clock;
  const double sinceCallback =
      static_cast<double>(lib::avutil.av_gettime_relative() - pb.AudioCallbackTime) / AV_TIME_BASE;
  return playermath::HeardAudioClock(clock, static_cast<double>(pb.AudioHwBufSize) / bytesPerSecond,
                                     sinceCallback);
}

double VideoClockOf(TPlayback& pb) {
  std::lock_guard lock(pb.SyncLock);
  // SyncLock keeps the PTS and its drift a matching pair.
  return playermath::VideoClock(pb.Paused.load(), pb.VideoCurrentPts, pb.VideoCurrentPtsDrift, NowSeconds(),
                                static_cast<double>(pb.StartTime) / AV_TIME_BASE);
}

double MasterClockOf(TPlayback& pb) {
  // Sound, when present, is the master clock.
  return pb.HasAudio() ? AudioClockOf(pb) : VideoClockOf(pb);
}

}  // namespace tarvex

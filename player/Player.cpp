// The player component: properties, Open with its steps and failure texts, Stop with its
// escalation, the pause/step/seek requests, snapshots of the current picture and the position and
// state reports the playback raises.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Bindings.h"
#include "MainThread.h"
#include "MediaLoader.h"
#include "Playback.h"
#include "PlayerCore.h"
#include "TextFormat.h"

namespace tarvex {

// ---- TPlayerCore --------------------------------------------------------------------------

TPlayerCore::TPlayerCore(TCustomPlayer* owner) : Owner(owner), Probe(std::make_unique<TMediaProbe>()) {}

TPlayerCore::~TPlayerCore() = default;

// A shared copy is returned, so the caller keeps the playback alive even if SetPlayback(nullptr)
// runs at the same time.
std::shared_ptr<TPlayback> TPlayerCore::GetPlayback() const {
  std::lock_guard lock(playbackMutex_);
  return playback_;
}

void TPlayerCore::SetPlayback(std::shared_ptr<TPlayback> playback) {
  std::lock_guard lock(playbackMutex_);
  playback_ = std::move(playback);
}

THookEvent TPlayerCore::OnHookHandler() const {
  // The handler is copied under HandlerMutex because the destructor clears the handlers under the
  // same lock.
  std::lock_guard lock(HandlerMutex);
  return Owner->OnHook;
}

TPositionEvent TPlayerCore::OnPositionHandler() const {
  std::lock_guard lock(HandlerMutex);
  return Owner->OnPosition;
}

TPlayStateEvent TPlayerCore::OnStateHandler() const {
  std::lock_guard lock(HandlerMutex);
  return Owner->OnState;
}

void TPlayerCore::Log(TLogLevel level, const std::string& msg) {
  MediaLogger().Log(Owner, level, msg);
}

void TPlayerCore::Fail(const std::string& msg) {
  {
    std::lock_guard lock(failureMutex_);
    // A pending playback failure is discarded so that a later AdoptPlaybackFailure cannot
    // overwrite this message; playbackFailed_ stays as it was.
    pendingFailure_.clear();
  }
  LastErrMsg = msg;
  Log(llError, msg);
}

void TPlayerCore::SetPlaybackFailure(const std::string& msg) {
  // The message waits here until LastErrMsg() or PlaybackFailed() adopts it on the caller's
  // thread.
  std::lock_guard lock(failureMutex_);
  playbackFailed_ = true;
  pendingFailure_ = msg;
}

bool TPlayerCore::PlaybackFailed() const {
  std::lock_guard lock(failureMutex_);
  return playbackFailed_;
}

void TPlayerCore::AdoptPlaybackFailure() {
  std::lock_guard lock(failureMutex_);
  // An empty pending message leaves LastErrMsg untouched, and each message is adopted once.
  if (pendingFailure_.empty()) return;
  LastErrMsg = std::move(pendingFailure_);
  pendingFailure_.clear();
}

void TPlayerCore::ClearPlaybackFailure() {
  std::lock_guard lock(failureMutex_);
  playbackFailed_ = false;
  pendingFailure_.clear();
}

void TPlayerCore::RaiseState(TPlaySession& session, TPlayState state) {
  // State is always stored. An event is queued only when a state handler exists, or for psStop
  // without one, where it becomes kEndOfThread; any other state without a handler raises nothing.
  State = state;
  TPlayerEvent event;
  if (OnStateHandler()) {
    event.Kind = TPlayerEvent::kState;
    event.State = state;
  } else if (state == psStop) {
    event.Kind = TPlayerEvent::kEndOfThread;
  } else {
    return;
  }
  session.Ring.Queue(event);
}

int64_t TPlayerCore::CurrentPosition() const {
  std::lock_guard lock(positionMutex_);
  return currentPosition_;
}

void TPlayerCore::ReportPosition(TPlayback& pb) {
  // Image sequences report no position.
  if (pb.IsImage2) return;
  // Until a picture has been decoded the sound keeps the time (a picture stream that never
  // decodes leaves the video clock at its start).
  const bool pictureClock = pb.HasVideo() && (pb.PictureDecoded.load() || !pb.HasAudio());
  const double clock = pictureClock ? VideoClockOf(pb) : AudioClockOf(pb);
  // Position is in microseconds from the file's start. Example: a clock of 12.5 s with StartTime
  // 1,000,000 gives 11,500,000.
  int64_t position = std::llround(clock * 1000000.0) - pb.StartTime;
  if (!pb.HasVideo()) {
    const int64_t audioDuration = pb.AudioDurationUs.load();
    // Without pictures, sound that has reached its own duration counts as the end of a longer
    // container.
    if (audioDuration > 0 && position >= audioDuration && pb.Duration > position) position = pb.Duration;
  }
  bool report = false;
  {
    std::lock_guard lock(positionMutex_);
    if (pb.Duration > 0 && position >= pb.Duration) {
      position = pb.Duration;
      // Setting lastReported_ to 0 makes the clamped end position differ by more than 10 ms, so it
      // is reported. This does not happen when the end was already the last report.
      if (lastReported_ != pb.Duration) lastReported_ = 0;
    }
    currentPosition_ = position;
    // A report is due on the first call after ResetStats, or once the position has moved more than
    // 10,000 µs. Example: a last report at 2,000,000 and a position of 2,008,000 report nothing.
    if (lastReported_ == INT64_MIN || std::llabs(lastReported_ - position) > 10000) {
      lastReported_ = position;
      report = true;
    }
  }
  {
    std::lock_guard lock(statsMutex_);
    // PlayedSeconds only grows, so seeking backwards leaves it unchanged.
    stats_.PlayedSeconds = std::max(stats_.PlayedSeconds, static_cast<double>(position) / 1000000.0);
  }
  if (report && OnPositionHandler()) {
    TPlayerEvent event;
    event.Kind = TPlayerEvent::kPosition;
    event.Position = position;
    pb.Session.Ring.Queue(event);
  }
  // A file nothing was decoded from does not end: its playback fails (NothingDecodable). A file
  // with pictures ends once every picture its decoder gave has been shown (or dropped), not when
  // the reading is done: the last pictures of a short file may still wait in the queue then.
  const bool decoded = pb.PictureDecoded.load() || pb.SoundDecoded.load();
  // The end requires a finite file, a drained read, at least one decoded picture or sound, and
  // every picture played out.
  if (!pb.IsLive && !pb.EndReported.load() && pb.Drained.load() && decoded && PicturesPlayedOut(pb)) {
    // Pictures clear the mark again; an audio-only file repeats the end with every refresh. The
    // play thread and the video thread both look: only one of them raises the end.
    if (pb.HasVideo() && pb.EndReported.exchange(true)) return;
    RaiseState(pb.Session, psEnd);
  }
}

void TPlayerCore::CountShown(double pts, double avDifference) {
  std::lock_guard lock(statsMutex_);
  ++stats_.Shown;
  if (firstShownPts_ < 0) firstShownPts_ = pts;
  // The largest audio/video difference is only recorded once shown pictures are at least 1 s past
  // the first one.
  if (pts - firstShownPts_ >= 1.0)
    stats_.MaxAVDifferenceMs = std::max(stats_.MaxAVDifferenceMs, avDifference * 1000.0);
}

void TPlayerCore::CountDropped(int count) {
  std::lock_guard lock(statsMutex_);
  stats_.Dropped += count;
}

void TPlayerCore::ResetStats() {
  {
    std::lock_guard lock(statsMutex_);
    stats_ = {};
    firstShownPts_ = -1;
  }
  std::lock_guard lock(positionMutex_);
  currentPosition_ = 0;
  // INT64_MIN forces the next ReportPosition to report.
  lastReported_ = INT64_MIN;
}

TCustomPlayer::TStats TPlayerCore::Stats() const {
  std::lock_guard lock(statsMutex_);
  return stats_;
}

// ---- TCustomPlayer ------------------------------------------------------------------------

namespace {

// Sessions whose threads have ended are joined and forgotten; with wait, the main thread serves
// its queue while their event threads deliver their last events (not from inside a handler,
// where the event thread waits for this very call to return, unless the caller insists).
void ReapSessions(TPlayerCore& core, bool wait, bool evenInHandler = false) {
  auto& retired = core.Retired;
  for (auto it = retired.begin(); it != retired.end();) {
    TPlaySession& session = **it;
    // The wait, up to 5 s per session, is skipped while a handler runs (HandlerDepth > 0) unless
    // evenInHandler is set.
    if (wait && (evenInHandler || core.HandlerDepth.load() == 0))
      WaitServingMainThread([&] { return session.EventThreadFinished.load(); }, std::chrono::seconds(5));
    // A session is joined only once both of its threads have finished, so neither join blocks; the
    // rest stay for a later call.
    if (session.EventThreadFinished.load() && session.PlayThreadFinished.IsSet()) {
      if (session.EventThread.joinable()) session.EventThread.join();
      if (session.PlayThread.joinable()) session.PlayThread.join();
      it = retired.erase(it);
    } else {
      ++it;
    }
  }
}

void SetDriverEnvironment(TAudioDriver audio, TVideoDriver video) {
  // The default drivers leave the environment (and so SDL's own choice) alone.
  if (audio != adDefault) setenv("SDL_AUDIODRIVER", audio == adDirectSound ? "pulseaudio" : "alsa", 1);
  if (video != vdDefault) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (video == vdGDI) setenv("SDL_RENDER_DRIVER", "software", 1);
  }
}

}  // namespace

TCustomPlayer::TCustomPlayer() : core_(std::make_unique<TPlayerCore>(this)) {}

TCustomPlayer::~TCustomPlayer() {
  {
    // The handlers are cleared first so that no event reaches the object while it is being torn
    // down.
    std::lock_guard lock(core_->HandlerMutex);
    OnFileOpen = nullptr;
    OnHook = nullptr;
    OnPosition = nullptr;
    OnState = nullptr;
  }
  Stop(true);
  while (!core_->Retired.empty()) ReapSessions(*core_, true, true);
}

bool TCustomPlayer::LoadLibraries(const std::string& folder) {
  MediaLoader().SetLibraryPath(folder);
  // On failure the loader's message becomes LastErrMsg.
  if (MediaLoader().Load(PlayerLibraries)) return true;
  core_->LastErrMsg = MediaLoader().LastErrMsg();
  return false;
}

bool TCustomPlayer::LibrariesLoaded() const {
  return MediaLoader().Loaded(PlayerLibraries);
}

bool TCustomPlayer::Open(const std::string& fileName, uintptr_t windowHandle, bool pausedStart) {
  TPlayerCore& c = *core_;
  c.ClearPlaybackFailure();
  if (!LibrariesLoaded()) {
    c.Fail("libav or libsdl not loaded.");
    return false;
  }
  // The previous session is stopped and reaped before the new one takes SDL.
  Stop(true);
  ReapSessions(c, true);
  SetDriverEnvironment(c.AudioDriver, c.VideoDriver);

  auto session = std::make_shared<TPlaySession>();
  session->Sink = c.Sink;
  session->WindowHandle = windowHandle;
  session->DisableDisplay = c.DisableDisplay;
  // Disabling the display also disables video, and this setting stays on the core afterwards.
  if (c.DisableDisplay) c.DisableVideo = true;
  const bool sdlVideo = !c.Sink && !c.DisableDisplay;
  std::string error;
  if (!StartSdl(*session, sdlVideo, error)) {
    c.Fail(FormatText("Could not initialize SDL with ScreenHandle(%u): %s",
                      static_cast<unsigned>(windowHandle), error.c_str()));
    return false;
  }
  // A started SDL with no current video driver counts as a failed video start.
  if (sdlVideo && !lib::sdl.SDL_GetCurrentVideoDriver()) {
    c.Fail("SDL_GetVideoInfo() failed");
    StopSdl(*session);
    return false;
  }
  if (windowHandle != 0) {
    const char* audioDriver = lib::sdl.SDL_GetCurrentAudioDriver();
    const char* videoDriver = lib::sdl.SDL_GetCurrentVideoDriver();
    c.Log(llDebug, FormatText("using audio driver: %s\n", audioDriver ? audioDriver : ""));
    c.Log(llDebug, FormatText("using video driver: %s\n", videoDriver ? videoDriver : ""));
  }
  c.StepFlag = false;
  // Both signals start set, so the first seek or pause does not wait for them.
  c.SeekDone.Set();
  c.FrameQueued.Set();
  c.ResetStats();
  c.HookConverter.Reset();
  c.SnapshotConverter.Reset();

  std::unique_ptr<TPlayback> pb = OpenPlayback(c, *session, fileName, pausedStart);
  if (!pb) {
    StopSdl(*session);
    return false;
  }
  // Image sequences report a duration of 0, and files without pictures report a frame size of -1.
  const int64_t duration = pb->IsImage2 ? 0 : pb->Duration;
  const int frameWidth = pb->HasVideo() ? pb->VideoWidth : -1;
  const int frameHeight = pb->HasVideo() ? pb->VideoHeight : -1;
  // The playback is published before OnFileOpen, so the handler can already call Seek, Pause or
  // CurrentFrame.
  c.SetPlayback(std::shared_ptr<TPlayback>(pb.release()));
  c.FileName = fileName;
  c.WindowHandle = windowHandle;

  if (OnFileOpen) {
    // The handler gets local copies of the screen size; whatever it leaves in them is stored back
    // as the screen size after the call.
    int screenWidth = c.ScreenWidth.load();
    int screenHeight = c.ScreenHeight.load();
    auto call = [&] {
      // HandlerDepth tells ReapSessions not to wait while a handler is running.
      ++c.HandlerDepth;
      try {
        OnFileOpen(this, duration, frameWidth, frameHeight, screenWidth, screenHeight);
      } catch (const std::exception& e) {
        c.Log(llError, std::string("Error occurs OnFileOpen: ") + e.what());
      }
      --c.HandlerDepth;
    };
    if (c.TriggerEventInMainThread.load())
      RunInMainThread(call);
    else
      call();
    c.ScreenWidth = screenWidth;
    c.ScreenHeight = screenHeight;
  }

  // The signal is cleared before the play thread starts, so Stop waits for this run rather than
  // seeing a set signal from an earlier one.
  session->PlayThreadFinished.Reset();
  c.Session = session;
  session->EventThread = std::thread(EventThreadMain, &c, session.get());
  session->PlayThread = std::thread(PlayThreadMain, &c, session.get());
  return true;
}

void TCustomPlayer::Stop(bool wait) {
  TPlayerCore& c = *core_;
  std::shared_ptr<TPlaySession> session = c.Session;
  if (!session) return;
  if (std::shared_ptr<TPlayback> pb = c.GetPlayback()) {
    // A paused playback is resumed first, and only then is the quit event pushed.
    if (pb->Paused.load()) {
      TogglePause(*pb);
      c.StepFlag = false;
    }
    session->Events.Push({evQuit});
  }
  if (!wait) return;
  int attempts = 0;
  // Stop escalates. Each round serves the main thread for 100 ms, then tries PlayerLock 20 times 5
  // ms apart, and only counts an attempt once it holds the lock. Quit is re-sent for attempts 1 to
  // 9, or up to 19 while the read thread is not reading. After that the playback is closed from
  // here.
  while (!session->PlayThreadFinished.IsSet()) {
    if (WaitServingMainThread([&] { return session->PlayThreadFinished.IsSet(); },
                              std::chrono::milliseconds(100)))
      break;
    std::shared_ptr<TPlayback> pb = c.GetPlayback();
    // With no playback, the loop only keeps waiting.
    if (!pb) continue;  // the play thread leaves at its next look
    std::unique_lock lock(c.PlayerLock, std::defer_lock);
    for (int step = 0; step < 20 && !lock.try_lock(); ++step)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!lock.owns_lock()) continue;
    ++attempts;
    if (attempts < 10 || (attempts < 20 && !pb->Reading.load())) {
      session->Events.Push({evQuit});
    } else {
      // The play thread does not get to it: tear the playback down from here.
      ClosePlayback(*pb);
      c.SetPlayback(nullptr);
    }
  }
  // The session moves to Retired because its event thread may still be delivering events;
  // ReapSessions joins it later.
  if (session->PlayThread.joinable()) session->PlayThread.join();
  StopSdl(*session);
  c.Session.reset();
  c.Retired.push_back(std::move(session));
}

void TCustomPlayer::Pause() {
  std::shared_ptr<TPlayback> pb = core_->GetPlayback();
  // Pause does nothing without a playback or when already paused, so psPause is raised once per
  // real change.
  if (!pb || pb->Paused.load()) return;
  TogglePause(*pb);
  core_->StepFlag = false;
  core_->RaiseState(pb->Session, psPause);
}

void TCustomPlayer::Resume() {
  std::shared_ptr<TPlayback> pb = core_->GetPlayback();
  if (!pb || !pb->Paused.load()) return;
  TogglePause(*pb);
  core_->StepFlag = false;
  core_->RaiseState(pb->Session, psResume);
}

void TCustomPlayer::StepToNextFrame() {
  std::shared_ptr<TPlayback> pb = core_->GetPlayback();
  if (!pb) return;
  // A step resumes playback, and psStep is raised only when StepFlag turns from false to true;
  // repeated calls before the step is taken raise nothing.
  if (pb->Paused.load()) TogglePause(*pb);
  if (!core_->StepFlag.exchange(true)) core_->RaiseState(pb->Session, psStep);
}

void TCustomPlayer::Seek(int64_t position, int flags, bool wait) {
  std::shared_ptr<TPlayback> pb = core_->GetPlayback();
  if (!pb) return;
  // A byte position goes through unchanged with no relative part; a time is converted against
  // Duration and StartTime.
  if (flags & kSeekByte) {
    RequestSeek(*pb, position, 0, flags, wait);
    return;
  }
  const playermath::TSeekRequest request = playermath::TimeSeekRequest(position, pb->Duration, pb->StartTime);
  RequestSeek(*pb, request.Target, request.Relative, flags, wait);
}

bool TCustomPlayer::Paused() const {
  std::shared_ptr<TPlayback> pb = core_->GetPlayback();
  // Without a playback the player counts as paused.
  return !pb || pb->Paused.load();
}

TBitmap* TCustomPlayer::CurrentFrame() {
  int64_t pts;
  return CurrentFrameEx(pts);
}

TBitmap* TCustomPlayer::CurrentFrameEx(int64_t& pts) {
  TPlayerCore& c = *core_;
  // Without pictures the snapshot is sized 0 x 0 and pts stays -1.
  pts = -1;
  std::shared_ptr<TPlayback> pb = c.GetPlayback();
  if (!pb || !pb->HasVideo()) {
    c.Snapshot.SetSize(0, 0);
    return &c.Snapshot;
  }
  std::lock_guard lock(pb->PictLock);
  // The picture about to be shown; once the queue ran empty (paused, at the end) the one on show.
  const int index = pb->PictqSize == 0 && pb->LastShown >= 0 ? pb->LastShown : pb->PictqRindex;
  const TQueuedPicture& vp = pb->Pictq[index];
  pts = playermath::MicrosecondsFromStart(vp.Pts, pb->StartTime);
  TOverlay* overlay = vp.Allocated ? vp.Overlay.get() : nullptr;
  const int width = overlay ? overlay->Width() : pb->VideoWidth;
  const int height = overlay ? overlay->Height() : pb->VideoHeight;
  c.Snapshot.SetSize(width, height);
  // The snapshot is zeroed first, so an unallocated picture yields a black frame of the upright
  // video size; std::max guards the -1 height.
  std::memset(c.Snapshot.Bits(), 0, static_cast<size_t>(c.Snapshot.Stride()) * std::max(0, height));
  if (!overlay) return &c.Snapshot;
  // The overlay's lock is held while its planes are read and converted.
  std::lock_guard overlayLock(overlay->Lock());
  const uint8_t* planes[4] = {overlay->Plane(0), overlay->Plane(1), overlay->Plane(2), nullptr};
  const int pitches[4] = {overlay->Pitch(0), overlay->Pitch(1), overlay->Pitch(2), 0};
  if (!c.SnapshotConverter.PictureToBitmap(planes, pitches, AV_PIX_FMT_YUV420P, height, width)) {
    c.Snapshot.SetSize(0, 0);
    return &c.Snapshot;
  }
  const TBitmap* converted = c.SnapshotConverter.Bitmap();
  for (int row = 0; row < height; ++row)
    std::memcpy(c.Snapshot.ScanLine(row), converted->ScanLine(row), static_cast<size_t>(width) * 3);
  return &c.Snapshot;
}

const std::string& TCustomPlayer::LastErrMsg() const {
  // A pending playback failure becomes LastErrMsg here, on the caller's thread.
  core_->AdoptPlaybackFailure();
  return core_->LastErrMsg;
}

bool TCustomPlayer::PlaybackFailed() const {
  core_->AdoptPlaybackFailure();
  return core_->PlaybackFailed();
}

TMediaProbe* TCustomPlayer::MediaProbe() {
  return core_->Probe.get();
}

void TCustomPlayer::WindowResized(int width, int height) {
  // Window events are forwarded only while a session has a playback.
  if (core_->Session && core_->GetPlayback()) core_->Session->Events.Push({evResize, width, height});
}

void TCustomPlayer::WindowExposed() {
  if (core_->Session && core_->GetPlayback()) core_->Session->Events.Push({evExpose});
}

void TCustomPlayer::SetPictureSink(TPictureSink sink) {
  core_->Sink = std::move(sink);
}

float TCustomPlayer::AspectRatio() const {
  return core_->AspectRatio.load();
}
void TCustomPlayer::SetAspectRatio(float value) {
  core_->AspectRatio = value;
}
TAudioDriver TCustomPlayer::AudioDriver() const {
  return core_->AudioDriver;
}
void TCustomPlayer::SetAudioDriver(TAudioDriver value) {
  core_->AudioDriver = value;
}
TVideoDriver TCustomPlayer::VideoDriver() const {
  return core_->VideoDriver;
}
void TCustomPlayer::SetVideoDriver(TVideoDriver value) {
  core_->VideoDriver = value;
}
int TCustomPlayer::AudioVolume() const {
  return core_->AudioVolume.load();
}
void TCustomPlayer::SetAudioVolume(int value) {
  // The volume is clamped to 0..SDL_MIX_MAXVOLUME.
  core_->AudioVolume = std::clamp(value, 0, SDL_MIX_MAXVOLUME);
}
bool TCustomPlayer::Mute() const {
  return core_->Mute.load();
}
void TCustomPlayer::SetMute(bool value) {
  core_->Mute = value;
}
bool TCustomPlayer::DisableAudio() const {
  return core_->DisableAudio;
}
void TCustomPlayer::SetDisableAudio(bool value) {
  core_->DisableAudio = value;
}
bool TCustomPlayer::DisableVideo() const {
  return core_->DisableVideo;
}
void TCustomPlayer::SetDisableVideo(bool value) {
  core_->DisableVideo = value;
}
bool TCustomPlayer::DisableDisplay() const {
  return core_->DisableDisplay;
}
void TCustomPlayer::SetDisableDisplay(bool value) {
  core_->DisableDisplay = value;
}
int TCustomPlayer::FrameWidth() const {
  return core_->FrameWidth;
}
void TCustomPlayer::SetFrameWidth(int value) {
  core_->FrameWidth = value;
}
int TCustomPlayer::FrameHeight() const {
  return core_->FrameHeight;
}
void TCustomPlayer::SetFrameHeight(int value) {
  core_->FrameHeight = value;
}
bool TCustomPlayer::Hook() const {
  return core_->Hook.load();
}
void TCustomPlayer::SetHook(bool value) {
  core_->Hook = value;
}
int TCustomPlayer::ScreenWidth() const {
  return core_->ScreenWidth.load();
}
void TCustomPlayer::SetScreenWidth(int value) {
  core_->ScreenWidth = value;
}
int TCustomPlayer::ScreenHeight() const {
  return core_->ScreenHeight.load();
}
void TCustomPlayer::SetScreenHeight(int value) {
  core_->ScreenHeight = value;
}
bool TCustomPlayer::TriggerEventInMainThread() const {
  return core_->TriggerEventInMainThread.load();
}
void TCustomPlayer::SetTriggerEventInMainThread(bool value) {
  core_->TriggerEventInMainThread = value;
}
const std::string& TCustomPlayer::About() const {
  return core_->About;
}
void TCustomPlayer::SetAbout(const std::string& value) {
  core_->About = value;
}

TCustomPlayer::TStats TCustomPlayer::Stats() const {
  return core_->Stats();
}

void TZOZizavo::SetAspectRatio(float value) {
  // A redisplay is queued only when the value actually changes during a playback.
  const bool changed = value != AspectRatio();
  TCustomPlayer::SetAspectRatio(value);
  if (changed && core_->Session && core_->GetPlayback()) core_->Session->Events.Push({evRedisplay});
}

}  // namespace tarvex

// The component's state behind TCustomPlayer, and the session of one Open: its play thread with
// the event queue it serves, its event thread with the ring of position and state events, and the
// SDL subsystems it started.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventRing.h"
#include "MediaLogger.h"
#include "MediaProbe.h"
#include "PictureConverter.h"
#include "Player.h"
#include "PlayerSignals.h"

namespace tarvex {

struct TPlayback;

struct TPlaySession {
  TPlayEventQueue Events;
  TEventRing Ring;
  std::thread PlayThread;
  std::thread EventThread;
  TManualEvent PlayThreadFinished;
  std::atomic<bool> EventThreadFinished{false};
  TPictureSink Sink;  // the picture sink of this Open (null: SDL video)
  uintptr_t WindowHandle = 0;
  bool DisableDisplay = false;
  uint32_t SdlFlags = 0;  // SDL subsystems this session started
  std::atomic<bool> SdlStarted{false};
};

struct TPlayerCore {
  explicit TPlayerCore(TCustomPlayer* owner);
  ~TPlayerCore();

  TCustomPlayer* Owner;

  // Properties. The main thread writes them; the ones the workers read are atomics.
  std::atomic<float> AspectRatio{0};
  TAudioDriver AudioDriver = adDefault;
  TVideoDriver VideoDriver = vdDefault;
  std::atomic<int> AudioVolume{128};
  std::atomic<bool> Mute{false};
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;
  int FrameWidth = 0;
  int FrameHeight = 0;
  std::atomic<bool> Hook{false};
  std::atomic<int> ScreenWidth{0};
  std::atomic<int> ScreenHeight{0};
  std::atomic<bool> TriggerEventInMainThread{true};
  std::string About;
  TPictureSink Sink;

  // Written by the main thread, and by the read thread while the main thread waits for the open.
  std::string LastErrMsg;
  std::unique_ptr<TMediaProbe> Probe;
  std::string FileName;
  uintptr_t WindowHandle = 0;

  // The running playback: the pointer is read and changed under PlaybackMutex; the record lives
  // as long as anyone holds it.
  std::shared_ptr<TPlayback> GetPlayback() const;
  void SetPlayback(std::shared_ptr<TPlayback> playback);
  // The player lock: the play thread handles each event under it; Stop takes it to tear a
  // playback down itself (trying in short steps: a timed lock is invisible to ThreadSanitizer).
  std::mutex PlayerLock;

  std::atomic<bool> StepFlag{false};
  std::atomic<int> State{psStop};
  TPictureConverter HookConverter;      // video thread
  TPictureConverter SnapshotConverter;  // main thread
  TBitmap Snapshot;                     // main thread
  TManualEvent SeekDone;
  TManualEvent FrameQueued;

  std::shared_ptr<TPlaySession> Session;               // main thread
  std::vector<std::shared_ptr<TPlaySession>> Retired;  // main thread
  std::atomic<int> HandlerDepth{0};                    // handlers running in the main thread right now

  // ---- Position and state (Player.cpp, EventThread.cpp).
  void ReportPosition(TPlayback& pb);
  void RaiseState(TPlaySession& session, TPlayState state);
  int64_t CurrentPosition() const;

  // ---- Statistics (play thread writes).
  void CountShown(double pts, double avDifference);
  // A negative count takes back pictures counted as dropped that were shown after all.
  void CountDropped(int count = 1);
  void ResetStats();
  TCustomPlayer::TStats Stats() const;

  // Copies of the owner's handlers (the owner may change them while workers run).
  THookEvent OnHookHandler() const;
  TPositionEvent OnPositionHandler() const;
  TPlayStateEvent OnStateHandler() const;
  mutable std::mutex HandlerMutex;

  void Log(TLogLevel level, const std::string& msg);
  // Stores the text as LastErrMsg and logs it at llError.
  void Fail(const std::string& msg);

  // ---- A playback that opened but failed later (nothing could be decoded from the file).
  // The play thread records the text before it raises psStop; the main thread takes it into
  // LastErrMsg when it next reads LastErrMsg or asks whether the playback failed.
  void SetPlaybackFailure(const std::string& msg);
  bool PlaybackFailed() const;
  void AdoptPlaybackFailure();
  // A new Open forgets the old failure (Fail drops a text not yet taken, as it is older).
  void ClearPlaybackFailure();

 private:
  mutable std::mutex playbackMutex_;
  std::shared_ptr<TPlayback> playback_;
  mutable std::mutex positionMutex_;
  int64_t currentPosition_ = 0;
  int64_t lastReported_ = INT64_MIN;
  mutable std::mutex failureMutex_;
  bool playbackFailed_ = false;
  std::string pendingFailure_;  // not yet taken into LastErrMsg
  mutable std::mutex statsMutex_;
  TCustomPlayer::TStats stats_;
  double firstShownPts_ = -1;
};

// ---- EventThread.cpp
void EventThreadMain(TPlayerCore* core, TPlaySession* session);
// ---- PlayThread.cpp
void PlayThreadMain(TPlayerCore* core, TPlaySession* session);
// ---- SdlSession.cpp
// Starts the SDL subsystems a session needs (audio and timer; video too when it draws through
// SDL). False with SDL's error text.
bool StartSdl(TPlaySession& session, bool video, std::string& error);
// Stops what StartSdl started, once.
void StopSdl(TPlaySession& session);
// Re-initialises the audio subsystem with the "dummy" driver (no sound device).
bool RestartAudioWithDummyDriver();

}  // namespace tarvex

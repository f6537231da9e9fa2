// One playback: the state of one opened file shared by the read, video, subtitle and refresh
// threads, the SDL audio callback and the play thread, plus the functions of each stage. Fields
// that several threads touch are atomics or sit under the lock named in their comment.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaResources.h"
#include "PacketQueue.h"
#include "PlayerMath.h"
#include "PlayerSignals.h"
#include "VideoOutput.h"

namespace tarvex {

struct TPlayerCore;
struct TPlaySession;

constexpr int kPictureQueueSize = 2;
constexpr int kSubtitleQueueSize = 4;
constexpr int kQueueByteLimit = 15 * 1024 * 1024;
constexpr int kAudioQueueMinimum = 327680;
constexpr int kPacketMinimum = 5;
constexpr int kAudioDeviceSamples = 1024;
// The longest the sound waits for the first picture after a seek.
constexpr double kSoundHoldLimit = 2.0;

// Opened flag values.
enum TOpenedState { osOpening = 0, osOpened = 1, osFailed = -1, osFailedFinished = -2 };

struct TQueuedPicture {
  double Pts = 0;          // seconds
  double TargetClock = 0;  // wall seconds at which to show it
  int64_t Pos = -1;
  std::unique_ptr<TOverlay> Overlay;  // created by the play thread
  int Width = 0;                      // size the video thread asks for (even)
  int Height = 0;
  double SampleAspect = 0;
  bool Allocated = false;
};

struct TQueuedSubtitle {
  double Pts = 0;
  AVSubtitle Sub{};
};

struct TPlayback {
  TPlayback(TPlayerCore& owner, TPlaySession& session) : Owner(owner), Session(session) {}
  ~TPlayback();
  TPlayback(const TPlayback&) = delete;
  TPlayback& operator=(const TPlayback&) = delete;

  TPlayerCore& Owner;
  TPlaySession& Session;
  std::string FileName;
  AVFormatContext* Ic = nullptr;  // owned by the read thread

  std::thread ReadThread, RefreshThread, VideoThread, SubtitleThread;

  std::atomic<bool> AbortRequest{false};
  std::atomic<bool> Paused{false};
  bool LastPaused = false;  // read thread only
  std::atomic<int> ReadPauseReturn{0};
  // Seek request: the fields are written before SeekReq is set and read after it is seen.
  std::atomic<bool> SeekReq{false};
  int SeekFlags = 0;
  int64_t SeekPos = 0;
  int64_t SeekRel = 0;
  // The time (microseconds, the file's own clock) a seek lands on exactly: the read thread writes
  // it before it queues the flush markers, the video thread and the sound callback take it when
  // they meet the marker and drop what they decode before it. kNoValue for byte seeks.
  std::atomic<int64_t> SeekTarget{playermath::kNoValue};
  // Set by a seek in a file with pictures and sound: the sound stays silent (and its decoder
  // untouched) until the picture at the target is queued, so both resume together. The video
  // thread clears it; the sound callback gives up waiting after kSoundHoldLimit seconds.
  std::atomic<bool> SoundWaitsForPicture{false};
  // Seeks done, counted by the read thread before it flushes the queues; the sound callback
  // counts the flush markers it takes (AudioSeeksSeen): while they differ, what it decodes is
  // from before the last seek and is dropped without touching the clock.
  std::atomic<int> Seeks{0};

  // ---- Audio (decoding state: audio callback thread only, except AudioLock's fields).
  std::atomic<int> AudioStream{-1};
  AVStream* AudioSt = nullptr;
  TPacketQueue AudioQ;
  TCodecContext AudioDec;
  TResampler Swr;
  int SwrFormat = -1;
  int SwrRate = 0;
  int SwrChannels = 0;
  TFrame AudioFrame;
  int64_t AudioDropBefore = playermath::kNoValue;  // microseconds; sound before it is dropped
  int AudioSeeksSeen = 0;
  double SoundHoldStarted = 0;    // wall seconds; 0 while not holding
  std::vector<uint8_t> AudioBuf;  // signed 16-bit interleaved samples of the chunk in play
  SDL_AudioDeviceID AudioDev = 0;
  int AudioRate = 0;      // the device's
  int AudioChannels = 0;  // the device's
  int AudioHwBufSize = 0;
  std::atomic<int64_t> AudioDurationUs{-1};
  std::mutex AudioLock;  // guards the fields below and the sample ring
  int AudioBufSize = 0;
  int AudioBufIndex = 0;
  double AudioClockValue = 0;
  int64_t AudioCallbackTime = 0;  // microseconds, av_gettime_relative
  std::vector<int16_t> SampleRing = std::vector<int16_t>(playermath::kSampleRingSize);
  int SampleRingIndex = 0;
  int LastWaveStart = 0;

  // ---- Video.
  std::atomic<int> VideoStream{-1};
  AVStream* VideoSt = nullptr;
  TPacketQueue VideoQ;
  TCodecContext VideoDec;
  int Rotation = 0;     // display rotation the pictures are turned back from
  int VideoWidth = -1;  // upright picture size at open (set before the opened flag)
  int VideoHeight = -1;
  double FrameDurationSec = 0.04;  // one picture's time, from the stream's frame rate
  // Written by the video thread: the predicted PTS of the next picture (the play thread reads it to
  // judge a lone picture's successor).
  std::atomic<double> DecoderClock{0};
  int PtsFaults = 0, DtsFaults = 0;
  int64_t LastDtsForFault = playermath::kNoValue, LastPtsForFault = playermath::kNoValue;

  // Picture queue (PictLock / PictCond).
  std::mutex PictLock;
  std::condition_variable PictCond;
  TQueuedPicture Pictq[kPictureQueueSize];
  int PictqSize = 0, PictqRindex = 0, PictqWindex = 0;
  float SkipRatio = 1.0f;           // PictLock
  float SkipCounter = 0.0f;         // video thread
  int OutWidth = 0, OutHeight = 0;  // size of the filtered pictures (PictLock)

  // Timing (SyncLock): frame timer, last frame PTS and delay, the shown picture's PTS and drift.
  mutable std::mutex SyncLock;
  playermath::TFrameTiming Timing;
  double VideoCurrentPts = 0;
  double VideoCurrentPtsDrift = 0;
  std::atomic<int64_t> VideoCurrentPos{-1};

  // ---- Subtitles (SubLock / SubCond).
  std::atomic<int> SubtitleStream{-1};
  // A text subtitle stream (SRT, ASS, WebVTT, mov_text...) is not decoded here: the video filter
  // graph renders it into the pictures by their own times. Its place among the file's subtitle
  // streams (-1: none), set before the opened flag; the video thread clears it when they cannot
  // be drawn.
  int TextSubtitle = -1;
  AVStream* SubtitleSt = nullptr;
  TPacketQueue SubtitleQ;
  TCodecContext SubtitleDec;
  std::mutex SubLock;
  std::condition_variable SubCond;
  TQueuedSubtitle Subpq[kSubtitleQueueSize];
  int SubpqSize = 0, SubpqRindex = 0, SubpqWindex = 0;
  std::atomic<bool> SubtitleStreamChanged{false};
  // Raised by each seek before the subtitle queue is flushed: a subtitle thread waiting for room
  // with a packet from before the seek drops it instead of waiting for stale subtitles to expire.
  std::atomic<int> SubtitleSeeks{0};
  // Play thread: the picture shown last with its subtitle blended in (the queued picture stays as
  // decoded).
  TOverlay SubtitleCanvas;

  // ---- Display (play thread).
  int SurfaceWidth = 0, SurfaceHeight = 0;
  std::atomic<int> ShowAudio{0};  // 1: the waveform of an audio-only file
  int LastShown = -1;             // picture queue entry shown last (PictLock)
  TOverlay WaveOverlay;

  // ---- Time bookkeeping (set before the opened flag).
  int64_t StartTime = 0;  // microseconds, 0 when absent
  int64_t Duration = -1;  // microseconds, -1 when absent

  // ---- State flags.
  std::atomic<int> Opened{osOpening};
  std::atomic<bool> Reading{false};
  std::atomic<bool> ReadEndLogged{false};
  std::atomic<bool> EndReported{false};
  std::atomic<bool> Drained{false};
  std::atomic<bool> Eof{false};
  bool IsImage2 = false;
  bool IsLive = false;
  std::atomic<bool> SeekWhilePaused{false};
  std::atomic<int> StepCountdown{0};
  std::atomic<bool> SeekJustCompleted{false};
  std::atomic<bool> FlushProcessed{false};
  std::atomic<bool> RefreshPending{false};
  std::atomic<bool> ReadThreadDone{false};

  // ---- What came out of the decoders, to tell a file that opens but holds nothing playable.
  std::atomic<bool> PictureDecoded{false};  // video thread: a picture left the decoder (sticky)
  std::atomic<bool> SoundDecoded{false};    // audio callback: a sound left the decoder (sticky)
  // Video thread: the decoder has given up everything it held at the end (cleared by a flush).
  std::atomic<bool> VideoDecoderDrained{false};
  // Audio callback: every packet up to the end has been decoded (cleared by a flush).
  std::atomic<bool> AudioQueueRanDry{false};

  bool HasAudio() const { return AudioStream >= 0; }
  bool HasVideo() const { return VideoStream >= 0; }
  bool HasSubtitles() const { return SubtitleStream >= 0; }
};

// Wall clock in seconds.
double NowSeconds();

// ---- PlaybackOpen.cpp
// Starts a playback of the file; false with the owner's LastErrMsg set when it cannot run.
std::unique_ptr<TPlayback> OpenPlayback(TPlayerCore& owner, TPlaySession& session,
                                        const std::string& fileName, bool pausedStart);
// Stops every thread of the playback (the record stays for the caller to free).
void ClosePlayback(TPlayback& pb);
void RequestSeek(TPlayback& pb, int64_t target, int64_t relative, int flags, bool wait);
void TogglePause(TPlayback& pb);
double AudioClockOf(TPlayback& pb);
double VideoClockOf(TPlayback& pb);
double MasterClockOf(TPlayback& pb);

// ---- ReadThread.cpp
void ReadThreadMain(TPlayback* pb);

// ---- StreamOpen.cpp
int StreamComponentOpen(TPlayback& pb, int index);
void StreamComponentClose(TPlayback& pb, int index);

// ---- VideoThread.cpp
void VideoThreadMain(TPlayback* pb);

// ---- PictureQueue.cpp (video thread side, and the play thread's allocation)
// Hands a filtered YUV 4:2:0 picture to the picture queue; -1 when the playback aborts.
int QueuePicture(TPlayback& pb, AVFrame* frame, double pts, int64_t pos);
void AllocPicture(TPlayback& pb);
// Drops every queued picture and waits until the queue is empty (after a flush).
void ResetPictureQueueAfterFlush(TPlayback& pb);

// ---- Refresh.cpp (play thread)
// True once the file has been read to its end, every decoder of the playback has given up all it
// held, and not one picture and not one sound came out: there is nothing to play.
bool NothingDecodable(const TPlayback& pb);
// True without a picture stream, and once the video decoder has given up every picture it held
// at the end of the file and each of them has left the picture queue (shown, or dropped as late).
bool PicturesPlayedOut(TPlayback& pb);
void Refresh(TPlayback& pb, IVideoOutput* output, bool consume);
void Display(TPlayback& pb, IVideoOutput* output);
int OpenDisplay(TPlayback& pb, IVideoOutput* output, bool force);
void RefreshThreadMain(TPlayback* pb);

// ---- SubtitleThread.cpp
void SubtitleThreadMain(TPlayback* pb);
void FreeQueuedSubtitle(TQueuedSubtitle& sp);
// Frees every queued subtitle and wakes the subtitle thread; the caller holds SubLock.
void ClearQueuedSubtitles(TPlayback& pb);

// ---- AudioOutput.cpp
// Opens the playback's own SDL audio device for the decoder's rate and channels (at most 2).
bool OpenAudioOutput(TPlayback& pb, int sampleRate, int channels, std::string& error);
void CloseAudioOutput(TPlayback& pb);

}  // namespace tarvex

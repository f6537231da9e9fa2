// The player component: plays one media file into a window (or into a picture sink) with pause,
// resume, frame stepping, seeking, volume and mute; reports the file's size and duration when it
// opens, the position while it plays and every state change; and, when asked, hands each decoded
// picture to the owner to draw on before it is shown (OnHook, in the video thread).
//
// Every operation is called from the main thread. OnFileOpen runs in the main thread; OnPosition
// and OnState come from the event thread, handed to the main thread while
// TriggerEventInMainThread is true. Handlers may call the component back (Stop, Pause, Seek...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Bitmap.h"
#include "MediaComponent.h"

namespace tarvex {

class TMediaProbe;
struct TPlayerCore;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };

// Seek flags of the media library.
constexpr int kSeekBackward = 1;
constexpr int kSeekByte = 2;
constexpr int kSeekAny = 4;

// The rectangle of the drawing surface a picture is shown in.
struct TDisplayRect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TDisplayRect&) const = default;
};

// Where pictures go instead of an SDL window (drawing with Qt, tests): called in the player's play
// thread with the whole drawing surface as a 24-bit picture (black around the picture, or the
// waveform) and the rectangle the picture occupies. The bitmap is only valid during the call.
using TPictureSink = std::function<void(const TBitmap& surface, const TDisplayRect& pictureRect)>;

using TFileOpenEvent = std::function<void(void* sender, int64_t duration, int frameWidth, int frameHeight,
                                          int& screenWidth, int& screenHeight)>;
using THookEvent = std::function<void(void* sender, TBitmap* bitmap, int64_t pts)>;
using TPositionEvent = std::function<void(void* sender, int64_t pts)>;
using TPlayStateEvent = std::function<void(void* sender, TPlayState state)>;

class TCustomPlayer : public TMediaComponent {
 public:
  TCustomPlayer();
  ~TCustomPlayer() override;

  // Sets the loader's library folder and loads the player's libraries.
  bool LoadLibraries(const std::string& folder);
  bool LibrariesLoaded() const;

  // Opens the file and starts playing it into the window (an X11 window id; 0 = a window of SDL's
  // own, or the picture sink when one is set). False with LastErrMsg() when it cannot be played.
  bool Open(const std::string& fileName, uintptr_t windowHandle, bool pausedStart = false);
  void Stop(bool wait = true);
  void Pause();
  void Resume();
  void StepToNextFrame();
  // Position in microseconds from the start of the file (a byte offset with kSeekByte).
  void Seek(int64_t position, int flags = 0, bool wait = false);
  bool Paused() const;

  // The picture about to be shown as a 24-bit bitmap owned by the component (reused by each call;
  // 0 x 0 without video). CurrentFrameEx also gives its time in microseconds (-1 when nothing is
  // open).
  TBitmap* CurrentFrame();
  TBitmap* CurrentFrameEx(int64_t& pts);

  const std::string& LastErrMsg() const;
  // True when the playback of the last successful Open ended by itself because not one picture
  // and not one sound could be decoded from the file (from the streams it was asked to play: with
  // DisableAudio, a file whose pictures cannot be decoded). LastErrMsg then holds the reason, the
  // same text Open gives for a file with no stream it can play, and the log has it as an error.
  // OnState reports psStop, with no psEnd before it. False again at the next Open.
  bool PlaybackFailed() const;
  // The player's own probe: attached to the open file's container while a file is open.
  TMediaProbe* MediaProbe();

  // The owner resized the window the player draws into (size in physical pixels): the drawing
  // surface follows (SDL does not notice when a foreign window changes size).
  void WindowResized(int width, int height);
  // The window the player draws into was uncovered: the picture on show (paused or not) is drawn
  // again. Nothing happens while no file is open.
  void WindowExposed();
  // Draw pictures through this sink instead of SDL's video output (null: SDL). Takes effect at
  // the next Open.
  void SetPictureSink(TPictureSink sink);

  // Properties.
  float AspectRatio() const;
  virtual void SetAspectRatio(float value);
  TAudioDriver AudioDriver() const;
  void SetAudioDriver(TAudioDriver value);
  TVideoDriver VideoDriver() const;
  void SetVideoDriver(TVideoDriver value);
  int AudioVolume() const;
  void SetAudioVolume(int value);  // 0..128
  bool Mute() const;
  void SetMute(bool value);
  bool DisableAudio() const;
  void SetDisableAudio(bool value);
  bool DisableVideo() const;
  void SetDisableVideo(bool value);
  bool DisableDisplay() const;
  void SetDisableDisplay(bool value);
  int FrameWidth() const;
  void SetFrameWidth(int value);
  int FrameHeight() const;
  void SetFrameHeight(int value);
  bool Hook() const;
  void SetHook(bool value);
  int ScreenWidth() const;
  void SetScreenWidth(int value);
  int ScreenHeight() const;
  void SetScreenHeight(int value);
  bool TriggerEventInMainThread() const;
  void SetTriggerEventInMainThread(bool value);
  const std::string& About() const;
  void SetAbout(const std::string& value);
  std::string Version() const { return "2.3"; }

  TFileOpenEvent OnFileOpen;
  THookEvent OnHook;
  TPositionEvent OnPosition;
  TPlayStateEvent OnState;

  // Playback statistics of the open (or last) file, for tools and benchmarks.
  struct TStats {
    int64_t Shown = 0;            // pictures displayed
    int64_t Dropped = 0;          // pictures dropped at display time or skipped by the decoder
    double PlayedSeconds = 0;     // media time played
    double MaxAVDifferenceMs = 0; // largest |video clock - audio clock| after the first second
  };
  TStats Stats() const;

 protected:
  std::unique_ptr<TPlayerCore> core_;
};

class TZOZizavo : public TCustomPlayer {
 public:
  // A different value while playing redraws the picture with it.
  void SetAspectRatio(float value) override;
};

}  // namespace tarvex

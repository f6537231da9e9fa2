// The player's arithmetic, kept apart from its threads so each rule can be tested on synthetic
// numbers: picture timing against the audio clock, the clocks, the display rectangle, seek
// ranges, the decoder's PTS choice and picture thinning, subtitle colours and blending, and the
// waveform of audio-only files.
#pragma once

#include <cstdint>
#include <vector>

#include "Player.h"

namespace tarvex::playermath {

// ---- Picture timing -------------------------------------------------------------------------

// The frame delay rule. lastFramePts and lastDelay are the previous picture's PTS and delay
// (both updated here); frameTimer advances by the delay this picture gets. When hasAudio, a
// video clock behind the master clock by at least max(0.01, delay) shows the picture at once
// (delay 0) and one ahead by that much waits twice the delay (only while |difference| < 10 s).
// Returns the target clock (wall seconds) at which to show the picture.
struct TFrameTiming {
  double LastFramePts = 0;
  double LastDelay = 0;
  double FrameTimer = 0;
};
double FrameTargetClock(TFrameTiming& timing, double pts, bool hasAudio, double videoClock,
                        double masterClock);

// The audio clock: time of the last decoded audio minus the playing time of the bytes still
// buffered (signed 16-bit samples).
double AudioClock(double decodedClock, int bufferedBytes, int sampleRate, int channels);
// The time being heard now: the device plays what the last callback handed it over the device
// buffer's duration from the callback on, so the clock above is reached only at its end. Between
// callbacks the clock then runs on smoothly instead of standing still for a whole device buffer.
double HeardAudioClock(double audioClock, double deviceBufferSeconds, double secondsSinceCallback);
// The video clock: the current PTS while paused; now + drift once a picture was shown; the
// file's start time (seconds) before that.
double VideoClock(bool paused, double currentPts, double drift, double now, double startTimeSeconds);

// Picture thinning by the decoder: the skip ratio rises by 5 % per late refresh and falls by 5 %
// (never below 0.95) per full picture queue; ShowDecodedPicture advances the counter and says
// whether this picture is shown.
float SkipRatioAfterLateRefresh(float ratio);
float SkipRatioAfterFullQueue(float ratio);
bool ShowDecodedPicture(float ratio, float& counter);

// Refresh's drop test for the picture at the read index. nextTarget is the target clock of the
// picture after it (or this target + video clock - this PTS when it is alone).
struct TDropDecision {
  bool RaiseSkipRatio = false;
  bool Drop = false;
};
TDropDecision DropTest(double now, double nextTarget, int queued, bool frameDrop, bool liveCapture,
                       bool seekJustCompleted);

// The decoder's PTS choice: the reordered (best effort) PTS when present and mode is 1, or mode
// is automatic (-1) and PTS faults are fewer than DTS faults, or the packet has no DTS; else the
// packet DTS when present; else 0. kNoValue stands for a missing value.
constexpr int64_t kNoValue = INT64_MIN;
int64_t ChoosePts(int64_t reorderedPts, int64_t packetDts, int mode, int ptsFaults, int dtsFaults);

// ---- Seeking --------------------------------------------------------------------------------

// The range of a seek request: minimum = target - relative + 2 when relative > 0, else INT64_MIN;
// maximum = target - relative - 2 when relative < 0, else INT64_MAX.
struct TSeekRange {
  int64_t Min = 0;
  int64_t Target = 0;
  int64_t Max = 0;
};
TSeekRange SeekRange(int64_t target, int64_t relative);
// The component's time seek: clamp to the duration (when known, > 0), add the start time (when
// known, not kNoValue), relative 1 for positions <= 0.
struct TSeekRequest {
  int64_t Target = 0;
  int64_t Relative = 0;
};
TSeekRequest TimeSeekRequest(int64_t position, int64_t duration, int64_t startTime);

// ---- Display --------------------------------------------------------------------------------

// The display aspect: aspectRatio > 0 forces it; 0 takes the picture's own (sample aspect 1
// when absent or not positive); < 0 fills the surface once its size is known.
double DisplayAspect(float aspectRatio, double sampleAspect, int pictureWidth, int pictureHeight,
                     int surfaceWidth, int surfaceHeight);
// The centred rectangle of that aspect inside the surface, width and height even.
TDisplayRect PictureRect(double aspect, int surfaceWidth, int surfaceHeight);

// ---- Subtitles ------------------------------------------------------------------------------

// RGBA palette entry (0xAARRGGBB) to Y, U, V (BT.601 studio range, 10-bit fixed point) keeping
// alpha: returns 0xAAYYUUVV.
uint32_t PaletteToYuva(uint32_t argb);
// Alpha-blends a palettised bitmap (one byte per pixel indexing a 0xAAYYUUVV palette) at
// (x, y) into planar YUV 4:2:0 planes of the given size, clipped to the picture.
struct TYuvPlanes {
  uint8_t* Data[3] = {};
  int Pitch[3] = {};
  int Width = 0;
  int Height = 0;
};
void BlendSubtitle(TYuvPlanes& picture, const uint8_t* indexes, int indexPitch, const uint32_t* palette,
                   int x, int y, int width, int height);

// ---- Waveform -------------------------------------------------------------------------------

constexpr int kSampleRingSize = 131072;
// The start index of the waveform in the sample ring: back from the write index by the buffered
// frames minus those played since the last callback plus twice the surface width (at least the
// surface width), then, within 1000 samples before that, where a zero crossing between i+4c and
// i+5c has the largest sample[i] - sample[i+9c].
int WaveformStart(const int16_t* ring, int writeIndex, int channels, int bufferedBytes,
                  double secondsSinceCallback, int sampleRate, int surfaceWidth);
// Draws the waveform into a luma plane (black 16, white 235) of the surface size: a band per
// channel with white vertical lines from the centre and a separator line between bands.
void DrawWaveform(uint8_t* luma, int pitch, int surfaceWidth, int surfaceHeight, const int16_t* ring,
                  int startIndex, int channels);

// ---- Snapshot and hook timing ---------------------------------------------------------------

// A picture time in seconds as microseconds from the start of the file (rounded).
int64_t MicrosecondsFromStart(double pts, int64_t startTime);

}  // namespace tarvex::playermath

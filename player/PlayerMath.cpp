#include "PlayerMath.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tarvex::playermath {

namespace {

// A difference between the clocks this large means one of them jumped (a seek, a broken
// timestamp): correcting for it would freeze or race the picture, so it is ignored.
constexpr double kNoSyncThreshold = 10.0;
// The smallest difference between the video and the master clock worth correcting.
constexpr double kMinSyncThreshold = 0.01;
// A late picture is dropped even alone once it is this late against its successor's target.
constexpr double kHopelesslyLate = 0.5;

int Wrap(int index) {
  index %= kSampleRingSize;
  return index < 0 ? index + kSampleRingSize : index;
}

}  // namespace

// ---- Picture timing -------------------------------------------------------------------------

double FrameTargetClock(TFrameTiming& timing, double pts, bool hasAudio, double videoClock,
                        double masterClock) {
  double delay = pts - timing.LastFramePts;
  // No previous picture (after a flush), a step backwards or a jump: the distance between PTS
  // says nothing about this picture's duration, the last sensible delay does.
  if (delay <= 0 || delay >= kNoSyncThreshold)
    delay = timing.LastDelay;
  else
    timing.LastDelay = delay;
  timing.LastFramePts = pts;

  if (hasAudio) {
    const double difference = videoClock - masterClock;
    const double threshold = std::max(kMinSyncThreshold, delay);
    if (std::fabs(difference) < kNoSyncThreshold) {
      if (difference <= -threshold)
        delay = 0;  // video is behind the sound: show at once to catch up
      else if (difference >= threshold)
        delay = 2 * delay;  // video is ahead: hold the picture longer
    }
  }
  timing.FrameTimer += delay;
  return timing.FrameTimer;
}

double AudioClock(double decodedClock, int bufferedBytes, int sampleRate, int channels) {
  const int bytesPerSecond = sampleRate * 2 * channels;
  if (bytesPerSecond <= 0) return decodedClock;
  return decodedClock - static_cast<double>(bufferedBytes) / bytesPerSecond;
}

double HeardAudioClock(double audioClock, double deviceBufferSeconds, double secondsSinceCallback) {
  if (deviceBufferSeconds <= 0) return audioClock;
  return audioClock - deviceBufferSeconds + std::clamp(secondsSinceCallback, 0.0, deviceBufferSeconds);
}

double VideoClock(bool paused, double currentPts, double drift, double now, double startTimeSeconds) {
  if (paused) return currentPts;
  // A drift of exactly 0 means no picture has been shown yet.
  if (drift != 0) return now + drift;
  return startTimeSeconds;
}

float SkipRatioAfterLateRefresh(float ratio) {
  return ratio * 1.05f;
}

float SkipRatioAfterFullQueue(float ratio) {
  return std::max(0.95f, ratio * 0.95f);
}

bool ShowDecodedPicture(float ratio, float& counter) {
  counter += 1;
  if (counter >= ratio) {
    counter -= std::max(1.0f, ratio);
    return true;
  }
  return false;
}

TDropDecision DropTest(double now, double nextTarget, int queued, bool frameDrop, bool liveCapture,
                       bool seekJustCompleted) {
  TDropDecision decision;
  const bool late = frameDrop && now > nextTarget && !liveCapture;
  if (!late && !seekJustCompleted) return decision;
  decision.RaiseSkipRatio = true;
  // A late picture with a successor waiting gives way to it; alone it is still shown unless it
  // is hopelessly late. Pictures decoded before a seek are never shown.
  decision.Drop = queued >= 2 || now > nextTarget + kHopelesslyLate || seekJustCompleted;
  return decision;
}

int64_t ChoosePts(int64_t reorderedPts, int64_t packetDts, int mode, int ptsFaults, int dtsFaults) {
  if (reorderedPts != kNoValue && (mode == 1 || (mode < 0 && ptsFaults < dtsFaults) || packetDts == kNoValue))
    return reorderedPts;
  if (packetDts != kNoValue) return packetDts;
  return 0;
}

// ---- Seeking --------------------------------------------------------------------------------

TSeekRange SeekRange(int64_t target, int64_t relative) {
  TSeekRange range;
  range.Target = target;
  // Seeking forward must land after the current position, backward before it; the 2 keeps the
  // current position itself out of the range.
  range.Min = relative > 0 ? target - relative + 2 : INT64_MIN;
  range.Max = relative < 0 ? target - relative - 2 : INT64_MAX;
  return range;
}

TSeekRequest TimeSeekRequest(int64_t position, int64_t duration, int64_t startTime) {
  TSeekRequest request;
  // A position before the start means the start.
  int64_t target = std::max<int64_t>(position, 0);
  if (duration > 0 && duration != kNoValue) target = std::min(target, duration);
  if (startTime != kNoValue) target += startTime;
  request.Target = target;
  // Relative 1 makes the range refuse the seek so that the single-target seek, which finds the
  // first key frame, does the work: that is what going back to the start needs.
  request.Relative = position <= 0 ? 1 : 0;
  return request;
}

// ---- Display --------------------------------------------------------------------------------

double DisplayAspect(float aspectRatio, double sampleAspect, int pictureWidth, int pictureHeight,
                     int surfaceWidth, int surfaceHeight) {
  const bool surfaceKnown = surfaceWidth > 0 && surfaceHeight > 0;
  if (aspectRatio < 0 && surfaceKnown) return static_cast<double>(surfaceWidth) / surfaceHeight;
  if (aspectRatio > 0) return aspectRatio;
  if (pictureWidth <= 0 || pictureHeight <= 0) return 0;
  const double pixelAspect = sampleAspect > 0 && std::isfinite(sampleAspect) ? sampleAspect : 1.0;
  return pixelAspect * pictureWidth / pictureHeight;
}

TDisplayRect PictureRect(double aspect, int surfaceWidth, int surfaceHeight) {
  TDisplayRect rect;
  if (surfaceWidth <= 0 || surfaceHeight <= 0) return rect;
  if (!(aspect > 0) || !std::isfinite(aspect)) {
    // Nothing to keep: fill the surface.
    rect.Width = surfaceWidth;
    rect.Height = surfaceHeight;
    return rect;
  }
  rect.Height = surfaceHeight;
  rect.Width = static_cast<int>(std::lrint(rect.Height * aspect)) & ~1;
  if (rect.Width > surfaceWidth) {
    rect.Width = surfaceWidth;
    rect.Height = static_cast<int>(std::lrint(rect.Width / aspect)) & ~1;
  }
  rect.X = (surfaceWidth - rect.Width) / 2;
  rect.Y = (surfaceHeight - rect.Height) / 2;
  return rect;
}

// ---- Subtitles ------------------------------------------------------------------------------

namespace {

constexpr int kFixedBits = 10;
constexpr int kFixedHalf = 1 << (kFixedBits - 1);

constexpr int Fixed(double value) {
  return static_cast<int>(value * (1 << kFixedBits) + (value < 0 ? -0.5 : 0.5));
}

uint8_t ClampByte(int value) {
  return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

uint32_t PaletteToYuva(uint32_t argb) {
  const int a = static_cast<int>((argb >> 24) & 0xff);
  const int r = static_cast<int>((argb >> 16) & 0xff);
  const int g = static_cast<int>((argb >> 8) & 0xff);
  const int b = static_cast<int>(argb & 0xff);
  // Studio range: Y spans 16..235, U and V 16..240 around 128.
  const int y = (Fixed(0.25678822) * r + Fixed(0.5041294) * g + Fixed(0.09790588) * b + kFixedHalf +
                 (16 << kFixedBits)) >>
                kFixedBits;
  const int u = ((Fixed(-0.14822651) * r + Fixed(-0.2909892) * g + Fixed(0.4392157) * b + kFixedHalf - 1) >>
                 kFixedBits) +
                128;
  const int v = ((Fixed(0.4392157) * r + Fixed(-0.36779043) * g + Fixed(-0.07142525) * b + kFixedHalf - 1) >>
                 kFixedBits) +
                128;
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(ClampByte(y)) << 16 |
         static_cast<uint32_t>(ClampByte(u)) << 8 | ClampByte(v);
}

void BlendSubtitle(TYuvPlanes& picture, const uint8_t* indexes, int indexPitch, const uint32_t* palette,
                   int x, int y, int width, int height) {
  // The part of the subtitle inside the picture, in picture coordinates.
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min(x + width, picture.Width);
  const int bottom = std::min(y + height, picture.Height);
  if (left >= right || top >= bottom) return;

  auto entry = [&](int px, int py) { return palette[indexes[(py - y) * indexPitch + (px - x)]]; };

  for (int py = top; py < bottom; ++py) {
    uint8_t* row = picture.Data[0] + py * picture.Pitch[0];
    for (int px = left; px < right; ++px) {
      const uint32_t yuva = entry(px, py);
      const int a = static_cast<int>(yuva >> 24);
      const int newY = static_cast<int>((yuva >> 16) & 0xff);
      row[px] = static_cast<uint8_t>((row[px] * (255 - a) + newY * a) / 255);
    }
  }

  // Each chroma sample covers a 2x2 block of luma pixels, of which the subtitle may cover 1, 2 or
  // 4 at its edges: the sample blends with the mean alpha of the covered pixels against the mean
  // of their palette chroma.
  for (int cy = top / 2; cy <= (bottom - 1) / 2; ++cy) {
    uint8_t* uRow = picture.Data[1] + cy * picture.Pitch[1];
    uint8_t* vRow = picture.Data[2] + cy * picture.Pitch[2];
    for (int cx = left / 2; cx <= (right - 1) / 2; ++cx) {
      int covered = 0, alphaSum = 0, uSum = 0, vSum = 0;
      for (int py = std::max(2 * cy, top); py < std::min(2 * cy + 2, bottom); ++py) {
        for (int px = std::max(2 * cx, left); px < std::min(2 * cx + 2, right); ++px) {
          const uint32_t yuva = entry(px, py);
          ++covered;
          alphaSum += static_cast<int>(yuva >> 24);
          uSum += static_cast<int>((yuva >> 8) & 0xff);
          vSum += static_cast<int>(yuva & 0xff);
        }
      }
      const int a = alphaSum / covered;
      uRow[cx] = static_cast<uint8_t>((uRow[cx] * covered * (255 - a) + uSum * a) / (255 * covered));
      vRow[cx] = static_cast<uint8_t>((vRow[cx] * covered * (255 - a) + vSum * a) / (255 * covered));
    }
  }
}

// ---- Waveform -------------------------------------------------------------------------------

namespace {

constexpr int kTriggerSearch = 1000;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;

}  // namespace

int WaveformStart(const int16_t* ring, int writeIndex, int channels, int bufferedBytes,
                  double secondsSinceCallback, int sampleRate, int surfaceWidth) {
  if (channels <= 0) channels = 1;
  // Frames not yet heard: those still buffered minus what the device played since the last
  // callback; the picture shows the surface width of them and keeps as much again in reserve.
  int64_t delay = bufferedBytes / (2 * channels);
  delay -= static_cast<int64_t>(secondsSinceCallback * sampleRate);
  delay += 2 * static_cast<int64_t>(surfaceWidth);
  delay = std::max<int64_t>(delay, surfaceWidth);
  const int origin = Wrap(static_cast<int>(writeIndex - (delay * channels) % kSampleRingSize));

  // Trigger like an oscilloscope, so a steady tone stands still: among the recent points where
  // the signal crosses zero, the one with the steepest fall.
  int start = origin;
  int best = INT_MIN;
  for (int i = 0; i < kTriggerSearch; i += channels) {
    const int index = Wrap(origin - i);
    const int a = ring[index];
    const int b = ring[Wrap(index + 4 * channels)];
    const int c = ring[Wrap(index + 5 * channels)];
    const int d = ring[Wrap(index + 9 * channels)];
    const int score = a - d;
    if (score > best && (b < 0) != (c < 0)) {
      best = score;
      start = index;
    }
  }
  return start;
}

void DrawWaveform(uint8_t* luma, int pitch, int surfaceWidth, int surfaceHeight, const int16_t* ring,
                  int startIndex, int channels) {
  if (surfaceWidth <= 0 || surfaceHeight <= 0) return;
  for (int row = 0; row < surfaceHeight; ++row) std::fill_n(luma + row * pitch, surfaceWidth, kBlack);
  if (channels <= 0) return;

  const int band = surfaceHeight / channels;
  const int amplitude = band * 9 / 20;
  auto verticalLine = [&](int x, int from, int length) {
    const int top = std::max(from, 0);
    const int bottom = std::min(from + length, surfaceHeight);
    for (int row = top; row < bottom; ++row) luma[row * pitch + x] = kWhite;
  };

  for (int channel = 0; channel < channels; ++channel) {
    const int centre = channel * band + band / 2;
    int index = Wrap(startIndex + channel);
    for (int x = 0; x < surfaceWidth; ++x) {
      const int value = (ring[index] * amplitude) >> 15;
      // Positive samples hang down from the centre line, negative ones rise up to it.
      if (value < 0)
        verticalLine(x, centre + value, -value);
      else
        verticalLine(x, centre, value);
      index = Wrap(index + channels);
    }
  }
  for (int channel = 1; channel < channels; ++channel)
    std::fill_n(luma + channel * band * pitch, surfaceWidth, kWhite);
}

// ---- Snapshot and hook timing ---------------------------------------------------------------

int64_t MicrosecondsFromStart(double pts, int64_t startTime) {
  const int64_t micros = std::llround(pts * 1000000.0);
  return startTime == kNoValue ? micros : micros - startTime;
}

}  // namespace tarvex::playermath

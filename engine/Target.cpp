// The target shortcut: every setting a VCD, SVCD, DVD or DV output needs, for one TV norm.
#include <cmath>

#include "EngineException.h"
#include "TaskOptions.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

enum TNorm { kPal, kNtsc, kFilm, kUnknown };

const char* const kTargetFrameRates[] = {"25", "30000/1001", "24000/1001"};

// Thousandths of a frame per second, rounded: 25000 for PAL, 29970 or 23976 for NTSC.
int64_t MilliFramesPerSecond(AVRational rate) {
  return std::llround(static_cast<double>(rate.num) * 1000.0 / static_cast<double>(rate.den));
}

TNorm NormOfRate(int64_t milliFps) {
  if (milliFps == 25000) return kPal;
  if (milliFps == 29970 || milliFps == 23976) return kNtsc;
  return kUnknown;
}

}  // namespace

void TTaskOptions::ApplyTarget(const std::string& type, const std::string& norm, const std::string& defaultNorm) {
  TNorm tvNorm = kUnknown;
  if (norm == "pal")
    tvNorm = kPal;
  else if (norm == "ntsc")
    tvNorm = kNtsc;
  else if (norm == "film")
    tvNorm = kFilm;

  if (tvNorm == kUnknown) {
    // Guess from the frame rate the opened input set, then from each opened input's video
    // streams in order. Streams are judged by their real frame rate: today's streams carry no
    // codec time base to read it from.
    if (state_.frameRate.den == 0) throw EngineException("frame_rate is invalid.");
    tvNorm = NormOfRate(MilliFramesPerSecond(state_.frameRate));
    if (tvNorm == kUnknown) {
      for (const AVRational& rate : host_.InputVideoFrameRates()) {
        if (rate.den == 0) continue;
        tvNorm = NormOfRate(MilliFramesPerSecond(rate));
        if (tvNorm != kUnknown) break;
      }
    }
    if (tvNorm == kUnknown) {
      if (defaultNorm == "film")
        tvNorm = kFilm;
      else if (defaultNorm == "ntsc")
        tvNorm = kNtsc;
      else
        tvNorm = kPal;
    }
    if (state_.verbosity > 0)
      Log(llVerbose, FormatText("Assuming %s for target.", tvNorm == kPal ? "PAL" : "NTSC"));
  }

  const bool pal = tvNorm == kPal;
  SetOption("r", kTargetFrameRates[tvNorm]);

  auto defaultAspect = [this](const char* aspect, const char* message) {
    if (state_.frameAspectRatio != 0.0f) return;
    SetOption("aspect", aspect);
    Log(llInfo, message);
  };
  auto stereoFromMono = [this] {
    if (state_.audioChannels == 1) state_.audioChannels = 2;
  };

  if (type == "vcd") {
    SetCodecName(state_.videoCodec, "mpeg1video");
    SetCodecName(state_.audioCodec, "mp2");
    SetOption("f", "vcd");
    SetOption("s", pal ? "352x288" : "352x240");
    Generic("g", pal ? "15" : "18");
    Generic("b", "1150000");
    Generic("maxrate", "1150000");
    Generic("minrate", "1150000");
    Generic("bufsize", "327680");  // 40 KiB in bits
    Generic("ab", "224000");
    state_.audioSampleRate = 44100;
    state_.audioChannels = 2;
    Generic("packetsize", "2324");
    Generic("muxrate", "1411200");  // 75 sectors of 2352 bytes per second
    state_.muxPreload = static_cast<float>((36000 + 3 * 1200) / 90000.0);
    defaultAspect("4:3", "Assuming 4:3 for aspect ratio");
  } else if (type == "svcd") {
    SetCodecName(state_.videoCodec, "mpeg2video");
    SetCodecName(state_.audioCodec, "mp2");
    SetOption("f", "svcd");
    SetOption("s", pal ? "480x576" : "480x480");
    Generic("g", pal ? "15" : "18");
    Generic("b", "2040000");
    Generic("maxrate", "2516000");
    Generic("minrate", "0");
    Generic("bufsize", "1835008");  // 224 KiB in bits
    // The scan-offset space was a codec flag; today it is the MPEG video encoders' own option.
    Generic("scan_offset", "1");
    Generic("ab", "224000");
    state_.audioSampleRate = 44100;
    Generic("packetsize", "2324");
    stereoFromMono();
    defaultAspect("4:3", "Assuming 4:3 for aspect ratio");
  } else if (type == "dvd") {
    SetCodecName(state_.videoCodec, "mpeg2video");
    SetCodecName(state_.audioCodec, "ac3");
    SetOption("f", "dvd");
    SetOption("s", pal ? "720x576" : "720x480");
    Generic("g", pal ? "15" : "18");
    Generic("b", "6000000");
    Generic("maxrate", "9000000");
    Generic("minrate", "0");
    Generic("bufsize", "1835008");
    Generic("packetsize", "2048");
    Generic("muxrate", "10080000");
    Generic("ab", "448000");
    state_.audioSampleRate = 48000;
    stereoFromMono();
    defaultAspect("16:9", "Assuming 16:9 for aspect ratio");
  } else if (type == "dv" || type == "dv50") {
    SetOption("f", "dv");
    SetOption("s", pal ? "720x576" : "720x480");
    SetOption("pix_fmt", type == "dv50" ? "yuv422p" : (pal ? "yuv420p" : "yuv411p"));
    state_.audioSampleRate = 48000;
    state_.audioChannels = 2;
  } else {
    throw EngineException("Unknown target type");
  }
}

}  // namespace tarvex

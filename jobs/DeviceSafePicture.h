// Pictures that every phone, television and browser plays. Phones record HEVC with 10 bits per
// sample, often HDR (PQ or HLG transfer on BT.2020 primaries); cameras and screen grabs give
// full-range pictures. Left alone, such a source makes H.264 High 10 or a full-range file that
// most players show wrongly or not at all. The application's video formats therefore always
// write 8-bit 4:2:0 limited range (DV NTSC keeps its 4:1:1), and an HDR source is tone-mapped
// to SDR BT.709 with BT.709 colour tags.
#pragma once

#include <string>

#include "ToneMap.h"  // IsHdrTransfer, ToneMapChain, ToneMapFiltersLoaded

namespace tarvex {

// The colour facts of a source's first video stream (FFmpeg's enum values; -1 / 0 unknown).
struct TPictureColour {
  int PixelFormat = -1;     // AVPixelFormat
  int Range = 0;            // AVColorRange
  int Transfer = 0;         // AVColorTransferCharacteristic
  int Primaries = 0;        // AVColorPrimaries
  int Matrix = 0;           // AVColorSpace
};

// Full range by tag or by a "yuvj" pixel format.
bool IsFullRange(const TPictureColour& colour);

// What the job adds to the output: filters at the end of the chain and ExtOptions lines.
struct TDeviceSafePicture {
  std::string Filters;     // empty when the source needs no conversion
  std::string ExtOptions;  // lines "name=value"
  bool ToneMapped = false;
  std::string Note;        // why an HDR source was not tone-mapped, for the log
};

// The pictures become yuv420p, or yuv411p for DV NTSC. toneMapFilters: the loaded libavfilter
// has zscale and tonemap; without them an HDR source is only converted to 8 bits.
TDeviceSafePicture DeviceSafePicture(const TPictureColour& source, bool dvNtsc, bool toneMapFilters);

}  // namespace tarvex

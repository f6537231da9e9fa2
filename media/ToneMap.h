// Tone mapping of HDR pictures (PQ or HLG transfer, usually on BT.2020 primaries) to SDR BT.709:
// one filter description that the conversion (jobs/DeviceSafePicture) and the player's pictures
// (player/VideoThread) both use, so a converted file and its preview look the same.
#pragma once

#include <string>

namespace tarvex {

// PQ (smpte2084) or HLG (arib-std-b67), FFmpeg's AVColorTransferCharacteristic values.
bool IsHdrTransfer(int transfer);

// The filter chain (for a filter graph description) that takes a picture with these colour tags
// (FFmpeg's enum values; unknown primaries and matrix count as BT.2020) to BT.709 in limited
// range, then to the pixel format targetFormat (a name, e.g. "yuv420p"): linear light, BT.709
// primaries, Hable's curve, BT.709 transfer and matrix. The source's tags are given to the first
// zscale, so a picture that lost them on the way still converts from the right colours.
std::string ToneMapChain(int transfer, int primaries, int matrix, bool fullRange,
                         const std::string& targetFormat);

// True when the loaded libavfilter has the zscale and tonemap filters the chain needs.
bool ToneMapFiltersLoaded();

}  // namespace tarvex

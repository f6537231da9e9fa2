// What a person wants to know about each stream of a file, in words: the codec's own name with
// its profile ("H.264 / AVC (High)", "AAC (LC)"), the picture's size, turn, rate, pixel format
// and colour, the sound's rate, channels and sample format, and the stream's language and title.
// The file-information window shows these as rows; the values come from the opened container
// alone (no decoding).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "FFmpeg.h"

namespace tarvex {

struct TStreamFacts {
  int Index = -1;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  std::string KindName;  // "Video", "Audio", "Subtitle", ...
  std::string Codec;     // CodecDisplayName
  std::string Language;  // the "language" tag as stored ("eng"); empty when absent or "und"
  std::string Title;     // the "title" tag
  int64_t BitRate = 0;   // bits per second; 0 when unknown

  // Pictures.
  int Width = 0;
  int Height = 0;
  AVRational SampleAspect{0, 1};  // 0/1 when unknown
  int Rotation = 0;               // clockwise degrees the display matrix asks for: 0, 90, 180, 270
  AVRational FrameRate{0, 1};     // average rate, else the base rate; 0/1 when unknown
  std::string PixelFormat;        // "yuv420p10le"
  int BitDepth = 0;               // bits per component; 0 when unknown
  std::string Chroma;             // "4:2:0", "4:2:2", "4:4:4", "4:1:1"; empty for RGB and unknown
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;

  // Sound.
  int SampleRate = 0;
  int Channels = 0;
  std::string ChannelLayout;  // "stereo", "5.1(side)"; empty when the file names none
  std::string SampleFormat;   // "fltp"
};

// The codec's name for people: our short name for the common ones, else the library's long
// name, else its short name; with the profile in brackets when the stream names one.
std::string CodecDisplayName(AVCodecID id, int profile);

// Names of the colour tags ("BT.709", "PQ (SMPTE ST 2084)", "limited (TV)"); empty when the tag
// is unspecified.
std::string PrimariesName(AVColorPrimaries value);
std::string TransferName(AVColorTransferCharacteristic value);
std::string MatrixName(AVColorSpace value);
std::string RangeName(AVColorRange value);
// "HDR (PQ)" or "HDR (HLG)" when the transfer says so, "SDR" for any other named transfer,
// empty when the transfer is unspecified.
std::string DynamicRangeName(AVColorTransferCharacteristic value);

// "32-bit float, planar" and the like for a sample format; empty when unknown.
std::string SampleFormatWords(AVSampleFormat format);

// The clockwise turn (0, 90, 180 or 270 degrees) the stream's display matrix asks for.
int StreamDisplayRotation(const AVStream* st);

// The facts of one stream of an opened container.
TStreamFacts ReadStreamFacts(const AVStream* st);

// The rows the file-information window shows for a stream, in order: label and value.
// Rows without a value are left out.
std::vector<std::pair<std::string, std::string>> StreamFactRows(const TStreamFacts& facts);

// "Stream 1: Video": the heading of a stream's rows (numbered from 1 as people count).
std::string StreamHeading(const TStreamFacts& facts);

}  // namespace tarvex

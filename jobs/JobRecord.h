// The job record of one source file in the file list: what the user asked for that file (trim,
// crop, turn and mirror, picture effects, watermarks) and what the conversion needs to know about it. The editors
// write into it; option building reads it when a run starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvex {

// How a picture is fitted into the output frame (the record's Zoom, a format's paraZoom).
namespace zoom {
inline constexpr const char* kFull = "full";         // stretched to the whole frame
inline constexpr const char* kLetterbox = "lbox";    // whole picture, shape kept, bands added
inline constexpr const char* kPanScan = "pan";       // cut to 4:3 at the longer pair of edges
inline constexpr const char* kCenter = "center";     // own size in the middle, black around it
}  // namespace zoom

// Font of a text watermark. Colours are 0xRRGGBB.
struct TWmFont {
  std::string Name = "Arial";
  int Size = 12;  // points
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint32_t Color = 0x000000;
};

// One text or picture watermark. A text entry uses Text ... BackFilled, a picture entry
// ImageFile ... ImageOpacity; both use Kind, StartSec and EndSec. Positions and sizes are in
// frame pixels; the entry is drawn while StartSec <= frame time in whole seconds <= EndSec.
struct TWmRec {
  enum { wkText = 0, wkImage = 1 };

  std::string Text;
  std::unique_ptr<TWmFont> Font = std::make_unique<TWmFont>();
  int TextLeft = 0;
  int TextTop = 0;
  int TextWidth = 0;
  int TextHeight = 0;
  int TextOpacity = 255;  // 0 ... 255, 255 = opaque
  uint32_t BackColor = 0xFFFFFF;
  bool BackFilled = false;
  std::string ImageFile;
  int ImageLeft = 0;
  int ImageTop = 0;
  int ImageWidth = 0;
  int ImageHeight = 0;
  int ImageOpacity = 255;  // 0 ... 255, 255 = opaque
  int Kind = wkText;
  int StartSec = 0;
  int EndSec = 0;
};

// The job record hung on one row of the file list; it lives exactly as long as its row.
struct TlvFilesRecord {
  std::string SourceFile;  // same text as the row caption
  std::string DestFile;    // destination computed when the file was added
  int32_t Duration = 0;    // whole seconds of the source
  int64_t TrimStart = 0;   // microseconds; 0 = from the beginning
  int64_t TrimLength = 0;  // microseconds; 0 = to the end
  std::string Zoom = zoom::kLetterbox;  // one of the zoom:: modes
  int32_t CropTop = 0;        // source pixels cut from each edge (even numbers)
  int32_t CropLeft = 0;
  int32_t CropBottom = 0;
  int32_t CropRight = 0;
  int32_t EditUp = 0;  // the crop editor's boxes on Ok: the same source pixels as Crop*
  int32_t EditLeft = 0;
  int32_t EditDown = 0;
  int32_t EditRight = 0;
  std::vector<std::unique_ptr<TWmRec>> WaterMarks;  // drawn in order, later over earlier
  int32_t Brightness = 255;  // 255 = no change
  int32_t Contrast = 0;      // 0 = no change
  int32_t Saturation = 255;  // 255 = no change
  int32_t Exposure = 0;      // 0 = no change
  bool ProcessText = false;
  bool ProcessImage = false;
  // Turned clockwise by Rotate degrees (0, 90, 180, 270) after the source's own display rotation,
  // then mirrored (left and right swapped) when Mirror is set (jobs/Orientation). The crop
  // margins above count on the turned and mirrored picture.
  int32_t Rotate = 0;
  bool Mirror = false;

  // Length of the part to convert in whole seconds: the trimmed length, else the source from the
  // trim's start to its end.
  int32_t TrimmedSeconds() const {
    if (TrimLength > 0) return static_cast<int32_t>(TrimLength / 1000000);
    const int64_t start = TrimStart > 0 ? TrimStart / 1000000 : 0;
    return static_cast<int32_t>(Duration > start ? Duration - start : 0);
  }
};

}  // namespace tarvex

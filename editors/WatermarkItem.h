// The object behind one row of the watermark editor's list: the layer that shows the mark (owned)
// and the mark's fields. While the editor runs the layer is the truth for position, size and
// opacity; the row keeps the rest (font, background, picture file, kind, time range) and the
// placement a row without a layer (a picture that could not be read) came with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "JobRecord.h"
#include "WatermarkLayer.h"

namespace tarvex {

struct TWmItemRec {
  std::unique_ptr<TWmLayer> Layer;  // deleting it takes it out of the view's scene
  TWmFont Font;
  int TextLeft = 0;
  int TextTop = 0;
  int TextWidth = 0;
  int TextHeight = 0;
  int TextOpacity = 0;
  uint32_t BackColor = 0;
  bool BackFilled = false;
  std::string ImageFile;
  int ImageLeft = 0;
  int ImageTop = 0;
  int ImageWidth = 0;
  int ImageHeight = 0;
  int ImageOpacity = 0;
  int Kind = TWmRec::wkText;
  int StartSec = 0;
  int EndSec = 0;
};

}  // namespace tarvex

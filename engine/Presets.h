// The built-in encoder presets and the translation of the libx264 ones: they were written for
// the encoder's former option set (flags2 bits, "directpred", "cqp", ...), which today's libx264
// encoder replaced with private options of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OptionState.h"
#include "TaskOptions.h"

namespace tarvex {

struct TOptionsPreset {
  const char* name;
  const char* text;  // key=value lines separated by line feeds
};

// The 40 built-in rows in table order.
const std::vector<TOptionsPreset>& BuiltInPresets();
// Case-insensitive lookup; nullptr when there is no such row.
const TOptionsPreset* FindBuiltInPreset(const std::string& name);
// Rows written for the former libx264 option set ("libx264-..."), which are translated.
bool IsLegacyX264Preset(const std::string& presetName);

struct TX264Translation {
  std::vector<TOptionLine> lines;     // today's names and values, in order
  std::vector<std::string> warnings;  // what had no equivalent and was left out
};

// Translates preset lines written for the former libx264 option set. Flag options (flags,
// flags2, partitions) are evaluated against state as they used to be and emitted as the private
// options that replaced their bits; renamed options get their new names; "bt" becomes x264's
// rate tolerance relative to the bit rate (the preset's own "b" when it set one before, else
// videoBitRate). Every other line passes unchanged. state keeps what stacked presets switched.
TX264Translation TranslateLegacyX264(const std::vector<TOptionLine>& lines, TLegacyX264State& state,
                                     int64_t videoBitRate);

}  // namespace tarvex

// How the option records and their free-form lines reach the option table: an input's options,
// an output's options up to the opening of the file, and the extra streams after it.
#include <cmath>
#include <ctime>
#include <initializer_list>

#include "MediaUtils.h"
#include "TaskOptions.h"

namespace tarvex {

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Splits the free-form text into name and value pairs and drops blank lines. Names are trimmed and
// lowercased so the exact, case-sensitive matches below find them whatever case the user wrote.
// Values are kept as split.
std::vector<TOptionLine> ExtOptionLines(const std::string& text) {
  std::vector<TOptionLine> lines;
  for (const std::string& raw : SplitOptionLines(text, true)) {
    if (TrimText(raw).empty()) continue;
    TOptionLine line = SplitOptionLine(raw);
    line.name = LowerText(TrimText(line.name));
    lines.push_back(line);
  }
  return lines;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Returns the first entry with that name, or null when there is none. The pointer refers into the
// list, so it is read before the list changes.
const std::string* FindEntry(const TOutputDefaults& list, const std::string& name) {
  for (const auto& entry : list)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

// Offset of local standard time from UTC in seconds east, as the date-time conversions use it.
int64_t StandardOffsetSeconds() { return std::llround((UnixToDateTime(0) - kUnixEpochDays) * kSecondsPerDay); }

// A local date-time (days since 1899-12-30; 0 meaning now) as seconds since 1970-01-01, taking
// the local time back to UTC with the zone's standard offset only.
int64_t RecordingTimestamp(double dateTime) {
  // 0 stands for now: the current time plus the zone's current offset gives local wall-clock
  // seconds, the same scale as a given date-time. The standard offset is then taken off.
  int64_t local = 0;
  if (dateTime == 0.0) {
    const time_t now = ::time(nullptr);
    struct tm parts {};
    ::localtime_r(&now, &parts);
    local = static_cast<int64_t>(now) + parts.tm_gmtoff;
  } else {
    // For example, 25570.5 (noon on 1970-01-02) gives (25570.5 - 25569) * 86400 = 129600 local
    // seconds. With a standard offset of 3600, the result is 126000.
    local = std::llround((dateTime - kUnixEpochDays) * kSecondsPerDay);
  }
  return local - StandardOffsetSeconds();
}

}  // namespace

void TTaskOptions::ApplyExtOptions(const std::string& text, bool isInput) {
  for (const TOptionLine& line : ExtOptionLines(text)) {
    // Extra streams, presets and filters belong to the output steps around the opening.
    if (IsOneOf(line.name, {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"})) continue;
    // For an input these force the decoders and the frame size; for an output they are taken
    // through the output's defaults list.
    if (!isInput && IsOneOf(line.name, {"acodec", "vcodec", "scodec", "s"})) continue;
    // Any other line, including codec lines for an input, goes straight to the option table in the
    // order written.
    SetOption(line.name, line.value);
  }
}

void TTaskOptions::ApplyInputOptions(const TInputOptions& options) {
  // The free-form lines come first and the record's fields after them. AV_NOPTS_VALUE and a
  // negative program ID mean the field was not given.
  ApplyExtOptions(options.ExtOptions, true);
  if (!options.FileFormat.empty()) SetOption("f", options.FileFormat);
  if (options.StartTime != AV_NOPTS_VALUE) state_.startTime = options.StartTime;
  if (options.ProgramID >= 0) state_.programId = options.ProgramID;
}

TOutputDefaults TTaskOptions::BuildOutputDefaults(const TOutputOptions& options) const {
  TOutputDefaults list;
  // Record fields are entered first. An ext line below adds a def_ entry only when its name has
  // none yet, so a record field wins over any ext line.
  const std::pair<const char*, const std::string*> fields[] = {
      {"def_acodec", &options.AudioCodec},  {"def_vcodec", &options.VideoCodec}, {"def_scodec", &options.SubtitleCodec},
      {"def_apre", &options.AudioPreset},   {"def_vpre", &options.VideoPreset},  {"def_spre", &options.SubtitlePreset},
      {"def_s", &options.FrameSize},        {"def_vf", &options.VideoFilters},
  };
  for (const auto& [name, value] : fields)
    if (!value->empty()) list.emplace_back(name, *value);

  // Every matching ext line with a value also adds a plain entry of its own name, in text order.
  // ApplyNewStreamLines uses these up later. For example, VideoCodec "mpeg4" with lines
  // vcodec=h264 and vcodec=vp9 gives def_vcodec=mpeg4, vcodec=h264 and vcodec=vp9.
  for (const TOptionLine& line : ExtOptionLines(options.ExtOptions)) {
    if (line.value.empty() ||
        !IsOneOf(line.name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}))
      continue;
    // "vfilters" is stored under "vf", so both spellings feed one default.
    const std::string name = line.name == "vfilters" ? "vf" : line.name;
    if (!FindEntry(list, "def_" + name)) list.emplace_back("def_" + name, line.value);
    list.emplace_back(name, line.value);
  }
  return list;
}

// Zero, negative or empty numeric and text fields leave the table as it is. The languages, sync
// methods and InputSync are assigned every time, and the disable flags are only ever set, never
// cleared.
void TTaskOptions::ApplyOutputRecord(const TOutputOptions& o) {
  const auto text = [](auto number) { return std::to_string(number); };

  if (!o.FileFormat.empty()) SetOption("f", o.FileFormat);
  if (o.PacketSize > 0) Generic("packetsize", text(o.PacketSize));
  if (o.MuxRate > 0) Generic("muxrate", text(o.MuxRate));
  if (o.MuxDelay > 0) state_.muxMaxDelay = o.MuxDelay;
  if (o.MuxPreload > 0) state_.muxPreload = o.MuxPreload;

  if (o.DisableAudio) state_.audioDisable = true;
  if (o.AudioVolume >= 0) state_.audioVolume = o.AudioVolume;
  if (o.AudioChannels > 0) state_.audioChannels = o.AudioChannels;
  if (o.AudioSampleRate > 0) state_.audioSampleRate = o.AudioSampleRate;
  if (o.AudioBitrate > 0) SetOption("ab", text(o.AudioBitrate));
  if (o.AudioBitrateTolerance > 0) Generic("abt", text(o.AudioBitrateTolerance));
  state_.audioLanguage = o.AudioLanguage;
  state_.audioSyncMethod = o.AudioSyncMethod;
  if (!o.AudioTag.empty()) SetOption("atag", o.AudioTag);

  if (o.DisableVideo) state_.videoDisable = true;
  if (!o.FrameRate.empty()) SetOption("r", o.FrameRate);
  if (!o.AspectRatio.empty()) SetOption("aspect", o.AspectRatio);
  if (o.CropTop > 0) SetOption("croptop", text(o.CropTop));
  if (o.CropBottom > 0) SetOption("cropbottom", text(o.CropBottom));
  if (o.CropLeft > 0) SetOption("cropleft", text(o.CropLeft));
  if (o.CropRight > 0) SetOption("cropright", text(o.CropRight));
  if (o.GopSize > 0) Generic("g", text(o.GopSize));
  if (o.VideoBitrate > 0) SetOption("vb", text(o.VideoBitrate));
  if (o.VideoMaxRate > 0) Generic("maxrate", text(o.VideoMaxRate));
  if (o.VideoMinRate > 0) Generic("minrate", text(o.VideoMinRate));
  if (o.VideoBitrateTolerance > 0) Generic("bt", text(o.VideoBitrateTolerance));
  if (o.VideoBufferSize > 0) Generic("bufsize", text(o.VideoBufferSize));
  state_.videoSyncMethod = o.VideoSyncMethod;  // -1 selects the automatic method
  if (!o.VideoTag.empty()) SetOption("vtag", o.VideoTag);
  state_.videoLanguage = o.VideoLanguage;

  if (o.DisableSubtitle) state_.subtitleDisable = true;
  state_.subtitleLanguage = o.SubtitleLanguage;
  state_.inputSync = o.InputSync;
  if (o.CopyTS) state_.copyTs = true;

  if (o.StartTime != AV_NOPTS_VALUE) state_.startTime = o.StartTime;
  if (o.RecordingTime != AV_NOPTS_VALUE) {
    state_.recordingTime = o.RecordingTime;
    // The recording time is also handed to the host as the total duration.
    host_.SetTotalDuration(o.RecordingTime);
  }

  const TStreamInfo& m = o.Metadata;
  // A negative timestamp leaves the recording timestamp unset. A timestamp of 0 stamps the current
  // time, and metadata entries are appended to whatever the state already holds.
  if (m.Timestamp >= 0.0) state_.recordingTimestamp = RecordingTimestamp(m.Timestamp);
  if (m.Year > 0) state_.metadata.emplace_back("year", text(m.Year));
  if (m.Track > 0) state_.metadata.emplace_back("track", text(m.Track));
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &m.Title},     {"author", &m.Author}, {"copyright", &m.Copyright},
      {"comment", &m.Comment}, {"album", &m.Album},   {"genre", &m.Genre},
  };
  for (const auto& [key, value] : texts)
    if (!value->empty()) state_.metadata.emplace_back(key, *value);
}

TOutputDefaults TTaskOptions::ApplyOutputOptions(const TOutputOptions& options) {
  TOutputDefaults defaults = BuildOutputDefaults(options);
  auto value = [&defaults](const char* name) {
    const std::string* found = FindEntry(defaults, name);
    return found ? *found : std::string();
  };

  // Steps run in a fixed order: target, default codecs, presets, free-form lines, the record, and
  // then size and filters. Each later step can override what an earlier one set.
  if (options.Target >= 1 && options.Target <= 3) {
    static const char* const kTypes[] = {"vcd", "svcd", "dvd"};
    static const char* const kNorms[] = {"auto", "pal", "ntsc"};
    const char* norm = options.TargetNorm >= 0 && options.TargetNorm <= 2 ? kNorms[options.TargetNorm] : "auto";
    // For example, Target 2 with TargetNorm 1 applies ("svcd", "pal"). A norm outside 0..2 falls
    // back to "auto", and TargetNormDefault 1 selects "pal" while any other value selects "ntsc".
    ApplyTarget(kTypes[options.Target - 1], norm, options.TargetNormDefault == 1 ? "pal" : "ntsc");
  }

  for (const char* kind : {"acodec", "vcodec", "scodec"}) {
    const std::string codec = value((std::string("def_") + kind).c_str());
    if (!codec.empty()) SetOption(kind, codec);
  }
  for (const char* kind : {"apre", "vpre", "spre"}) ApplyPreset(kind, value((std::string("def_") + kind).c_str()));

  ApplyExtOptions(options.ExtOptions, false);
  ApplyOutputRecord(options);

  const std::string size = value("def_s");
  if (!size.empty()) SetOption("s", size);
  const std::string filters = value("def_vf");
  if (!filters.empty()) SetOption("vf", filters);
  // The list goes back to the caller still holding its plain entries. It must then be passed to
  // ApplyNewStreamLines after the output file is opened.
  return defaults;
}

void TTaskOptions::ApplyNewStreamLines(const TOutputOptions& options, TOutputDefaults& defaults) {
  // Each extra stream takes the next unused codec (preset, size, filter) line of its kind, so
  // "acodec=mp2 acodec=ac3 newaudio newaudio" gives the two extra streams mp2 and ac3; when the
  // lines run out, the output's default of that name applies.
  auto take = [this, &defaults](const std::string& name) {
    // Only the first unused entry of that name is taken and erased, so the next stream of the same
    // kind finds the following one.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
      if (it->first != name) continue;
      // The value is copied before the erase, which ends the entry it refers to.
      const std::string value = it->second;
      defaults.erase(it);
      SetOption(name, value);
      return;
    }
    // The def_ fallback is never erased, so every stream past the listed lines gets it. With the
    // two acodec lines of the example above and def_acodec=mp2, a third newaudio gets mp2 again.
    const std::string* fallback = FindEntry(defaults, "def_" + name);
    if (fallback && !fallback->empty()) SetOption(name, std::string(*fallback));
  };

  for (const TOptionLine& line : ExtOptionLines(options.ExtOptions)) {
    std::vector<const char*> taken;
    if (line.name == "newaudio")
      taken = {"acodec", "apre"};
    else if (line.name == "newvideo")
      taken = {"vcodec", "vpre", "s", "vf"};
    else if (line.name == "newsubtitle")
      taken = {"scodec", "spre"};
    else
      continue;
    for (const char* name : taken) take(name);
    // Its kind's codec, preset, size and filter options are set before the stream line itself is
    // passed on.
    SetOption(line.name, line.value);
  }
}

}  // namespace tarvex

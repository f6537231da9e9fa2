#include "JobOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Bindings.h"
#include "Catalogue.h"
#include "Converter.h"
#include "FileList.h"
#include "MediaLogger.h"
#include "MediaProbe.h"
#include "PictureEffects.h"
#include "PictureTurn.h"
#include "QualityLevel.h"
#include "StreamChoice.h"
#include "TextRules.h"
#include "UserMessages.h"

namespace tarvex {

namespace {

constexpr const char* kAsSource = "as source";

bool IsOneOf(const std::string& text, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* name) { return text == name; });
}

// Kilobits (or any value times 1000) as a bit count the option records hold.
int Thousandfold(double value) {
  const double bits = value * 1000.0;
  return bits >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(bits);
}

std::string SizeText(int w, int h, char separator) { return std::to_string(w) + separator + std::to_string(h); }

// Filters are written with named options so they mean the same on every library version.
std::string CropFilter(int x, int y, int w, int h) {
  return "crop=x=" + std::to_string(x) + ":y=" + std::to_string(y) + ":w=" + std::to_string(w) +
         ":h=" + std::to_string(h);
}
std::string ScaleFilter(int w, int h) { return "scale=w=" + std::to_string(w) + ":h=" + std::to_string(h); }
std::string PadFilter(int W, int H, int x, int y, bool black = false) {
  return "pad=w=" + std::to_string(W) + ":h=" + std::to_string(H) + ":x=" + std::to_string(x) +
         ":y=" + std::to_string(y) + (black ? ":color=black" : "");
}

// Adds an item to a filter chain (',') or to ExtOptions lines ('\n').
void Append(std::string& list, const std::string& item, char separator) {
  if (item.empty()) return;
  if (!list.empty()) list += separator;
  list += item;
}

bool HasCrop(const TlvFilesRecord& record) {
  return record.CropTop > 0 || record.CropBottom > 0 || record.CropLeft > 0 || record.CropRight > 0;
}

void CopyCrop(const TlvFilesRecord& record, TOutputOptions& output) {
  output.CropTop = record.CropTop;
  output.CropBottom = record.CropBottom;
  output.CropLeft = record.CropLeft;
  output.CropRight = record.CropRight;
}

// The chain's crop filter does the cutting; the output's own crop amounts stay unset so the
// picture is not cut a second time.
void ClearCrop(TOutputOptions& output) { output.CropTop = output.CropBottom = output.CropLeft = output.CropRight = 0; }

// The sizes an H.263 encoder accepts, as the size text is compared with them.
constexpr const char* kH263Sizes = "704x576,352x288,176x144,160x120,128x96";

// Opus runs at 48000 Hz (or a few lower rates no one asks for): any other rate is refused.
constexpr int kOpusSampleRate = 48000;

// Whether the library describes a codec with this property (AV_CODEC_PROP_...).
bool CodecHas(int codecId, int property) {
  if (codecId == AV_CODEC_ID_NONE || !lib::avcodec.avcodec_descriptor_get) return false;
  const AVCodecDescriptor* descriptor = lib::avcodec.avcodec_descriptor_get(static_cast<AVCodecID>(codecId));
  return descriptor && (descriptor->props & property);
}
bool IsTextSubtitle(int codecId) { return CodecHas(codecId, AV_CODEC_PROP_TEXT_SUB); }
bool IsLossless(int codecId) { return CodecHas(codecId, AV_CODEC_PROP_LOSSLESS); }

// What a catalogue section asks of its container beyond the codecs: KeepMetadata copies the
// source's global tags (title, artist, date ...); SubtitleCodec writes the source's text
// subtitles in the container's own subtitle codec. A picture subtitle cannot become text, so
// such a source's subtitles are left out rather than failing the whole file.
void ApplyContainerKeeps(const std::string& keepMetadata, const std::string& subtitleCodec,
                         const TSourceInfo& source, TOutputOptions& output) {
  if (LowerCase(TrimBlanks(keepMetadata)) == "true") Append(output.ExtOptions, "map_meta_data=0:0", '\n');
  const std::string codec = TrimBlanks(subtitleCodec);
  if (codec.empty() || output.DisableSubtitle || source.SubtitleCodec == AV_CODEC_ID_NONE) return;
  if (IsTextSubtitle(source.SubtitleCodec))
    output.SubtitleCodec = codec;
  else
    output.DisableSubtitle = true;
}

}  // namespace

TSourceInfo SourceInfoOf(TMediaProbe& probe) {
  TSourceInfo source;
  if (!probe.Loaded()) return source;
  // The streams the engine will take: a video stream no picture of which the analysis saw (a
  // program table announced it, no packet came) is no picture, and the preferred stream of a
  // kind, not the first, describes the source.
  AVFormatContext* streams = probe.Context();
  const int videoIndex = streams ? PreferredInputStream(streams, AVMEDIA_TYPE_VIDEO) : probe.FirstVideoStreamIndex();
  const int audioIndex = streams ? PreferredInputStream(streams, AVMEDIA_TYPE_AUDIO) : probe.FirstAudioStreamIndex();
  source.VideoStreamCount = streams ? 0 : std::max(0, probe.VideoStreamCount());
  for (unsigned i = 0; streams && i < streams->nb_streams; ++i)
    if (streams->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && StreamChoiceScore(streams->streams[i]) >= 0)
      ++source.VideoStreamCount;
  if (audioIndex >= 0) {
    TAudioStreamInfo audio;
    probe.GetAudioStreamInfo(audioIndex, audio);
    source.AudioSampleRate = std::max(0, audio.SampleRate);
    source.AudioBitRate = std::max(0, audio.BitRate);
  }
  if (streams) {
    bool subtitleSeen = false;
    for (unsigned i = 0; i < streams->nb_streams; ++i) {
      const AVCodecParameters* par = streams->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_SUBTITLE && !subtitleSeen) {
        source.SubtitleCodec = par->codec_id;
        subtitleSeen = true;
      } else if (static_cast<int>(i) == audioIndex) {
        // Only a lossless stream has a depth worth keeping (a lossy one may still carry the
        // depth of its encoder's input). Lossless codecs say it in bits_per_raw_sample, PCM in
        // bits_per_coded_sample.
        if (IsLossless(par->codec_id))
          source.AudioBits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
      }
    }
  }
  if (source.VideoStreamCount > 0) {
    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(videoIndex, video);
    source.VideoBitRate = std::max(0, video.BitRate);
    source.Width = std::max(0, video.Width);
    source.Height = std::max(0, video.Height);
    if (streams && videoIndex >= 0 && videoIndex < static_cast<int>(streams->nb_streams)) {
      const AVStream* stream = streams->streams[videoIndex];
      source.Rotation = DisplayRotationOf(stream);
      const AVCodecParameters* par = stream->codecpar;
      // The container's statement wins over the codec's, as in the engine.
      const AVRational sar =
          stream->sample_aspect_ratio.num ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
      if (sar.num > 0 && sar.den > 0) {
        source.SarNum = sar.num;
        source.SarDen = sar.den;
      }
      source.Colour = {par->format, par->color_range, par->color_trc, par->color_primaries, par->color_space};
    }
  }
  return source;
}

const std::vector<TEncoderFallback>& EncoderFallbacks() {
  // libfaac and libvo_aacenc left the libraries for the native AAC encoder; the native Vorbis
  // encoder only runs with the experimental switch; Xvid writes the MPEG-4 ASP the native
  // encoder also writes.
  static const std::vector<TEncoderFallback> kTable = {
      {"libfaac", "aac"},
      {"libvo_aacenc", "aac"},
      {"vorbis", "libvorbis"},
      {"libxvid", "mpeg4"},
  };
  return kTable;
}

bool LinkedEncoderUsable(const std::string& name) {
  if (!lib::avcodec.avcodec_find_encoder_by_name) return true;  // nothing to ask; the engine reports
  const AVCodec* codec = lib::avcodec.avcodec_find_encoder_by_name(name.c_str());
  return codec && !(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL);
}

bool ResolveEncoders(TOutputOptions& output, const std::function<bool(const std::string&)>& usable,
                     std::string& error) {
  const std::array<std::pair<std::string*, const char*>, 2> encoders = {{
      {output.DisableAudio ? nullptr : &output.AudioCodec, "audio"},
      {output.DisableVideo ? nullptr : &output.VideoCodec, "video"},
  }};
  for (const auto& [name, kind] : encoders) {
    if (!name || name->empty() || *name == "copy" || usable(*name)) continue;
    const auto& table = EncoderFallbacks();
    const auto fallback = std::find_if(table.begin(), table.end(), [&](const TEncoderFallback& entry) {
      return *name == entry.Missing && usable(entry.Equivalent);
    });
    if (fallback == table.end()) {
      error = std::string("The ") + kind + " encoder \"" + *name + "\" is not available in the media libraries";
      return false;
    }
    *name = fallback->Equivalent;
  }
  return true;
}

TJobBuilder::TJobBuilder(TIniStore settings, TIniStore catalogue)
    : settings_(std::move(settings)), catalogue_(std::move(catalogue)) {}

std::string TJobBuilder::User(int code, const char* key, const std::string& def) const {
  if (settingsCode_ && *settingsCode_ == code) {
    const auto value = settingsOverride_.find(LowerCase(key));
    return value == settingsOverride_.end() ? def : value->second;
  }
  return settings_.ReadString(FormatSection(code), key, def);
}

void TJobBuilder::SetFormatSettings(int code, const std::vector<std::pair<std::string, std::string>>& values) {
  settingsCode_ = code;
  settingsOverride_.clear();
  // As the settings file reads: keys without regard to letter case, the first of equals counts.
  for (const auto& [key, value] : values) settingsOverride_.emplace(LowerCase(key), value);
}

std::string TJobBuilder::Format(int code, const char* key, const std::string& def) const {
  return catalogue_.ReadString(FormatSection(code), key, def);
}

int TJobBuilder::FormatCode() const {
  return formatOverride_ ? *formatOverride_ : settings_.ReadInteger("settings", "FormatCode", kDefaultFormatCode);
}

int TJobBuilder::SetUpJob(TConverter& converter, TlvFilesRecord& record) {
  lastError_.clear();
  lastOutputFile_.clear();
  InitOutputOptions(lastOutput_);
  InitInputOptions(lastInput_);
  if (!converter.LibrariesLoaded()) {
    lastError_ = "The media libraries are not loaded";
    return -1;
  }
  if (outputFolder_.empty()) {
    lastError_ = "No output folder is set";
    return -1;
  }
  const int code = FormatCode();

  TInputOptions input;
  InitInputOptions(input);
  input.FileName = record.SourceFile;

  // The component's probe tells the stream facts; it is closed again whatever happens below.
  TMediaProbe& probe = converter.MediaProbe();
  struct TProbeCloser {
    TMediaProbe& probe;
    ~TProbeCloser() { probe.Close(); }
  } closer{probe};
  TSourceInfo source;
  std::string probedName = record.SourceFile;
  // What the disk can tell (gone, a folder, empty) is said in those words, before any library
  // answers with its own.
  if (const std::string problem = FileProblem(record.SourceFile); !problem.empty()) {
    lastError_ = LoggedFileMessage(record.SourceFile, problem);
    return -1;
  }
  if (probe.LoadFile(record.SourceFile)) {
    if (OnProbeLoaded) OnProbeLoaded(probe);
    source = SourceInfoOf(probe);
    probedName = probe.FileName();
    // Subtitles, chapters or data alone make no video or sound file: the container would hold
    // nothing a player can show, so the job fails before any file is made.
    if (source.VideoStreamCount <= 0 && source.AudioSampleRate <= 0) {
      lastError_ = LoggedFileMessage(record.SourceFile, "the file holds no picture and no sound to convert");
      return -1;
    }
    // A sound format made from a file without sound would be a file with nothing in it.
    if (source.AudioSampleRate <= 0 && TrimBlanks(User(code, "paraVideoEncoder", "")).empty()) {
      lastError_ =
          LoggedFileMessage(record.SourceFile, "this file has no sound to convert to " + FormatShortName(code));
      return -1;
    }
  }

  if (record.TrimStart >= 0) input.StartTime = record.TrimStart;
  const std::string ext = "." + Format(code, "FileExt", "mp4");
  const std::string name = MakeOutputFileName(outputFolder_, probedName, ext, [this](const std::string& candidate) {
    return givenNames_.count(candidate) > 0 || PathExists(candidate);
  });
  record.Zoom = User(code, "paraZoom", zoom::kLetterbox);

  TOutputOptions output;
  InitOutputOptions(output);
  output.FileName = name;
  if (HasCrop(record)) CopyCrop(record, output);
  if (record.TrimLength > 0) output.RecordingTime = record.TrimLength;

  BuildFormatOptions(record, code, output, source, input);
  // The turn and the mirror act on the input's decoded pictures, before the hook, the crop and
  // the fit.
  if (!output.DisableVideo) {
    const int turn = NormalQuarterTurn(record.Rotate);
    if (turn != 0) Append(input.ExtOptions, "rotate=" + std::to_string(turn), '\n');
    if (record.Mirror) Append(input.ExtOptions, "mirror=1", '\n');
  }
  if (codecThreads_ != 1) {
    // Decoders take their threads from the input's options, encoders from the output's.
    const std::string threads = "threads=" + std::to_string(codecThreads_);
    Append(input.ExtOptions, threads, '\n');
    Append(output.ExtOptions, threads, '\n');
  }
  const bool encodersFound =
      ResolveEncoders(output, EncoderUsable ? EncoderUsable : TEncoderTest(LinkedEncoderUsable), lastError_);
  lastOutput_ = output;
  lastInput_ = input;
  if (!encodersFound) return -1;

  const int task = converter.AddTask(input.FileName, &input);
  if (task < 0) {
    lastError_ = LoggedFileMessage(record.SourceFile, converter.LastErrMsg());
    return -1;
  }
  output.CustomHook = lastOutput_.CustomHook = JobNeedsFrameHook(record);
  if (!converter.SetOutputFile(task, name, &output)) {
    // A task without its output would only fail later with a less telling message.
    lastError_ = LoggedFileMessage(record.SourceFile, converter.LastErrMsg());
    converter.RemoveTask(task);
    return -1;
  }
  givenNames_.insert(name);
  lastOutputFile_ = name;
  return task;
}

bool JobNeedsFrameHook(const TlvFilesRecord& record) {
  if (EffectsWanted(record.Brightness, record.Contrast, record.Saturation, record.Exposure)) return true;
  return std::any_of(record.WaterMarks.begin(), record.WaterMarks.end(),
                     [](const std::unique_ptr<TWmRec>& mark) {
                       return mark && (!mark->Text.empty() || !mark->ImageFile.empty());
                     });
}

void TJobBuilder::BuildFormatOptions(TlvFilesRecord& record, int code, TOutputOptions& output,
                                     const TSourceInfo& source, TInputOptions& input) {
  const std::string fmt = LowerCase(Format(code, "Format", "null"));

  // Disc targets: the engine's VCD, SVCD and DVD presets with their television norm.
  struct TDiscTarget {
    const char* Format;
    int Target;  // 1 vcd, 2 svcd, 3 dvd
    int Norm;    // 1 pal, 2 ntsc
    const char* WideSize;  // the size that makes a DVD 16:9
  };
  static const TDiscTarget kTargets[] = {
      {"ntsc-dvd", 3, 2, "720x480"}, {"pal-dvd", 3, 1, "720x576"}, {"ntsc-vcd", 1, 2, nullptr},
      {"pal-vcd", 1, 1, nullptr},    {"ntsc-svcd", 2, 2, nullptr}, {"pal-svcd", 2, 1, nullptr},
  };
  for (const TDiscTarget& target : kTargets) {
    if (fmt != target.Format) continue;
    output.Target = target.Target;
    output.TargetNorm = target.Norm;
    output.AspectRatio = target.WideSize && User(code, "paraVideoSize", "null") == target.WideSize ? "16:9" : "4:3";
  }

  const std::string videoEncoder = User(code, "paraVideoEncoder", "");
  if (TrimBlanks(videoEncoder).empty())
    BuildAudioOnly(code, output, source, input);
  else
    BuildWithVideo(record, code, videoEncoder, output, source);
}

void TJobBuilder::BuildAudioOnly(int code, TOutputOptions& output, const TSourceInfo& source, TInputOptions& input) {
  output.AudioCodec = User(code, "paraAudioEncoder", "libfaac");
  const std::string fmt = LowerCase(Format(code, "Format", "null"));
  if (IsOneOf(fmt, {"amr", "ac3", "asf", "aiff", "au", "voc", "flac", "flv", "avi", "matroska", "mmf", "opus"}))
    output.FileFormat = fmt;

  const std::string channels = User(code, "paraChannel", "2");
  int count = 0;
  if (channels != kAsSource && IsIntegerText(channels, &count) && count > 0) output.AudioChannels = count;

  ApplySampleRate(code, output, source);
  if (output.AudioCodec == "libopus") output.AudioSampleRate = kOpusSampleRate;
  ApplyAudioBitRate(code, output, source);
  ApplyVolume(code, output);
  // The encoders take 16-bit samples unless told otherwise; a lossless copy of a deeper source
  // keeps its depth in 32-bit samples (FLAC then stores the source's 24 bits).
  if (output.AudioCodec == "flac" && source.AudioBits > 16) Append(output.ExtOptions, "sample_fmt=s32", '\n');

  input.ExtOptions = "vn=1";
  output.DisableVideo = true;
  output.DisableSubtitle = true;
  ApplyContainerKeeps(Format(code, "KeepMetadata", ""), "", source, output);
}

void TJobBuilder::BuildWithVideo(TlvFilesRecord& record, int code, const std::string& videoEncoder,
                                 TOutputOptions& output, const TSourceInfo& source) {
  const std::string fmt = LowerCase(Format(code, "Format", "null"));
  if (IsOneOf(videoEncoder, {"mpeg4", "libxvid", "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v1", "msmpeg4v2",
                             "huffyuv", "dvvideo", "rawvideo", "h263p", "h263", "rv10", "rv20", "ljpeg", "mjpeg",
                             "svq1", "zlib", "wmv1", "wmv2"})) {
    output.VideoCodec = videoEncoder;
    if (videoEncoder == "mpeg2video") output.Target = 3;
  }
  // Other names ("3gp", "mov", "flv", "wmv3" ...) leave the container's own encoder.
  if (videoEncoder == "libx264") {
    output.VideoCodec = "libx264";
    output.VideoPreset = fmt == "psp" ? "libx264-psp" : fmt == "ipod" ? "libx264-ipod"
                                                      : fmt == "ps3"  ? "libx264-ps3"
                                                                      : "libx264-mp4";
  }
  // Formats rated by a quality level run their encoder at that level with its own speed
  // settings; the bit-rate presets above would fight the level.
  const TVideoRateKeys rateKeys = VideoRateKeys(catalogue_, settings_, code);
  const TQualityEncoder* quality = rateKeys.Quality ? FindQualityEncoder(videoEncoder) : nullptr;
  if (quality) {
    output.VideoCodec = videoEncoder;
    output.VideoPreset.clear();
    if (IsOneOf(fmt, {"mp4", "matroska", "webm"})) output.FileFormat = fmt;
    // A tag some players need to take the stream (hvc1 for HEVC in MP4 on Apple devices).
    output.VideoTag = TrimBlanks(Format(code, "VideoTag", ""));
  }

  if (source.VideoStreamCount <= 0) {
    output.DisableVideo = true;
  } else {
    // The engine turns a rotated picture upright, then by the job's own turn (and mirrors it),
    // before it is cut and scaled, so the turned size counts (and the crop, made on the turned
    // picture, applies to it).
    TFitSource upright;
    upright.Width = source.Width;
    upright.Height = source.Height;
    upright.SarNum = source.SarNum;
    upright.SarDen = source.SarDen;
    if (TurnSwapsSides(CombinedTurn(source.Rotation, record.Rotate))) {
      std::swap(upright.Width, upright.Height);
      std::swap(upright.SarNum, upright.SarDen);
    }
    upright.Crop = {std::max(0, record.CropTop), std::max(0, record.CropLeft), std::max(0, record.CropBottom),
                      std::max(0, record.CropRight)};
    // "As source" is the size of what is left after the crop.
    const int asSourceW = AsSourceSide(upright.CroppedWidth());
    const int asSourceH = AsSourceSide(upright.CroppedHeight());

    const std::string bitRate = User(code, "paraVideoBitRate", "512");
    int kbits = 0;
    if (quality) {
      // A level out of the encoder's range falls back on the catalogue's, then on the
      // encoder's own default.
      std::optional<int> level = QualityLevelOf(*quality, bitRate);
      if (!level) level = QualityLevelOf(*quality, Format(code, rateKeys.Default, ""));
      if (level) Append(output.ExtOptions, QualityOptionLines(*quality, *level), '\n');
    } else if (rateKeys.Quality) {
      // A level means nothing to an encoder without a quality mode of ours (the MPEG-4 encoder in a
      // format that offers both): it runs at the format's own bit rate.
      if (IsIntegerText(Format(code, "paraVideoBitRate", ""), &kbits) && kbits > 0)
        output.VideoBitrate = Thousandfold(kbits);
    } else if (bitRate != kAsSource && IsIntegerText(bitRate, &kbits)) {
      if (kbits > 0) output.VideoBitrate = Thousandfold(kbits);
    } else if (ValueInListRange(code, "videobitrate", source.VideoBitRate)) {
      output.VideoBitrate = source.VideoBitRate;
    } else {
      const std::string fallback = Format(code, "paraVideoBitRate", "256");
      if (LowerCase(fallback) != kAsSource) {
        kbits = StrToInt(fallback);
        if (kbits > 0) output.VideoBitrate = Thousandfold(kbits);
      }
    }

    const std::string frameRate = User(code, "paraFrameRate", "29.97");
    double rate = 0.0;
    if (frameRate != kAsSource && IsNumberText(frameRate, &rate) && rate > 0.0) output.FrameRate = frameRate;

    if (IsOneOf(fmt, {"ipod", "3gp", "3g2", "avi", "psp", "mov", "vcd", "flv", "mpegts", "vob", "asf", "dv"}))
      output.FileFormat = Format(code, "Format", "null");

    // Picture size.
    std::string size = User(code, "paraVideoSize", "null");
    const auto hasSeparator = [](const std::string& text) {
      const auto x = text.find('x');
      return x != std::string::npos && x >= 1 && x + 1 < text.size();
    };
    if (size != kAsSource && !hasSeparator(size)) size = AskDefaultSize && AskDefaultSize() ? "320x240" : kAsSource;
    int W = asSourceW, H = asSourceH;
    if (size == kAsSource) {
      // A format may hold "as source" to its largest frame (MaxVideoSize, "1920x1080").
      int maxW = 0, maxH = 0;
      const std::string largest = TrimBlanks(Format(code, "MaxVideoSize", ""));
      const auto x = largest.find('x');
      if (x != std::string::npos && IsIntegerText(largest.substr(0, x), &maxW) &&
          IsIntegerText(largest.substr(x + 1), &maxH)) {
        const TFrameSize held = AsSourceWithin({W, H}, maxW, maxH);
        W = held.Width;
        H = held.Height;
      }
    } else {
      const auto x = size.find('x');
      if (!IsIntegerText(size.substr(0, x), &W)) W = asSourceW;
      if (!IsIntegerText(size.substr(x + 1), &H)) H = asSourceH;
      if (LowerCase(output.VideoCodec) == "h263" && std::string(kH263Sizes).find(size) == std::string::npos) {
        if (W > 352) {
          W = 704;
          H = 576;
        } else if (W > 176) {
          W = 352;
          H = 288;
        }
      }
    }

    for (int* amount : {&output.CropTop, &output.CropBottom, &output.CropLeft, &output.CropRight})
      if (*amount == -1) *amount = 0;

    std::string filter;
    ApplyPictureFit(record.Zoom, upright, W, H, output, filter);
    Append(output.VideoFilters, filter, ',');

    // Every format writes pictures any device plays. DV fixes the colour sampling of each norm;
    // an NTSC picture is 4:1:1, which the encoder would not pick from a 4:2:0 source by itself.
    const bool dvNtsc = output.VideoCodec == "dvvideo" && W == 720 && H == 480;
    const TDeviceSafePicture picture =
        DeviceSafePicture(source.Colour, dvNtsc, ToneMapFiltersLoaded());
    Append(output.VideoFilters, picture.Filters, ',');
    Append(output.ExtOptions, picture.ExtOptions, '\n');
    if (!picture.Note.empty()) MediaLogger().Log(nullptr, llWarning, picture.Note);
  }

  std::string audioEncoder = User(code, "paraAudioEncoder", "");
  if (audioEncoder == "libamr_nb") audioEncoder = "libopencore_amrnb";
  output.AudioCodec = TrimBlanks(audioEncoder);
  if (output.AudioCodec.empty()) output.DisableAudio = true;

  const std::string channels = User(code, "paraChannel", "2");
  int count = 0;
  if (channels != kAsSource && IsIntegerText(channels, &count)) output.AudioChannels = count;

  ApplyVolume(code, output);
  ApplySampleRate(code, output, source);
  ApplyAudioBitRate(code, output, source);
  if (output.AudioCodec == "libopus") output.AudioSampleRate = kOpusSampleRate;
  ApplyContainerKeeps(Format(code, "KeepMetadata", ""), Format(code, "SubtitleCodec", ""), source, output);
}

void TJobBuilder::ApplyPictureFit(const std::string& zoom, const TFitSource& picture, int W, int H,
                                  TOutputOptions& output, std::string& filter) const {
  const TPictureFit fit = FitSourcePicture(picture, W, H, zoom);

  if (zoom == zoom::kLetterbox || zoom == zoom::kCenter) {
    const std::string pad = PadFilter(W, H, fit.Left, fit.Top, zoom == zoom::kCenter);
    if (!picture.Crop.Any()) {
      // The engine scales the picture to the frame size it is given; the chain adds the bands.
      output.FrameSize = SizeText(fit.Width, fit.Height, 'x');
      output.AspectRatio = SizeText(fit.Width, fit.Height, ':');
      filter = pad;
      return;
    }
    // The chain cuts, scales and adds the bands. The engine scales the picture to its frame size
    // before the chain: given the source's own size it leaves the picture alone, and that size's
    // own shape as the aspect makes the output's pixels square. Its crop amounts stay unset, so
    // the picture is cut once (they would also be checked against a disc target's frame size
    // instead of the source's).
    const int cw = picture.CroppedWidth(), ch = picture.CroppedHeight();
    output.FrameSize = SizeText(picture.Width, picture.Height, 'x');
    output.AspectRatio = SizeText(picture.Width, picture.Height, ':');
    filter = CropFilter(picture.Crop.Left, picture.Crop.Top, cw, ch) + "," +
             ScaleFilter(fit.Width, fit.Height) + "," + pad;
    ClearCrop(output);
    return;
  }

  // "pan", "full" and any other stored value: the engine cuts (the user's crop, and pan's bands)
  // and scales what is left to the whole frame.
  output.CropTop = fit.Cut.Top;
  output.CropLeft = fit.Cut.Left;
  output.CropBottom = fit.Cut.Bottom;
  output.CropRight = fit.Cut.Right;
  output.FrameSize = SizeText(W, H, 'x');
  output.AspectRatio = SizeText(W, H, ':');
}

void TJobBuilder::ApplyVolume(int code, TOutputOptions& output) const {
  // 256 is the unchanged volume, also for a section without the key.
  const std::string volume = User(code, "paraVolume", "256");
  if (volume != "256") output.AudioVolume = StrToInt(volume);
}

void TJobBuilder::ApplySampleRate(int code, TOutputOptions& output, const TSourceInfo& source) const {
  const std::string rate = User(code, "paraSampleRate", "44100");
  int hz = 0;
  if (rate != kAsSource && IsIntegerText(rate, &hz)) {
    if (hz > 0) output.AudioSampleRate = hz;
    return;
  }
  if (ValueInListRange(code, "audiosamplerate", source.AudioSampleRate)) {
    output.AudioSampleRate = source.AudioSampleRate;
    return;
  }
  const std::string fallback = Format(code, "paraSampleRate", "44100");
  if (LowerCase(fallback) != kAsSource) {
    hz = StrToInt(fallback);
    if (hz > 0) output.AudioSampleRate = hz;
  }
}

void TJobBuilder::ApplyAudioBitRate(int code, TOutputOptions& output, const TSourceInfo& source) const {
  const std::string bitRate = User(code, "paraAudioBitRate", "128");
  double kbits = 0.0;
  if (bitRate != kAsSource && IsNumberText(bitRate, &kbits)) {
    if (!TrimBlanks(bitRate).empty() && kbits * 1000.0 > 0.0) output.AudioBitrate = Thousandfold(kbits);
    return;
  }
  if (ValueInListRange(code, "audiobitrate", source.AudioBitRate)) {
    output.AudioBitrate = source.AudioBitRate;
    return;
  }
  const std::string fallback = Format(code, "paraAudioBitRate", "128");
  if (LowerCase(fallback) != kAsSource) {
    kbits = StrToFloat(fallback);
    if (kbits * 1000.0 > 0.0) output.AudioBitrate = Thousandfold(kbits);
  }
}

bool TJobBuilder::ValueInListRange(int code, const std::string& key, double value) const {
  const std::string lowerKey = LowerCase(key);
  const char* listKey = lowerKey == "audiosamplerate" ? "SampleRate"
                        : lowerKey == "audiobitrate"  ? "AudioBitRate"
                        : lowerKey == "videobitrate"  ? "VideoBitRate"
                                                      : nullptr;
  if (!listKey) return false;
  if (lowerKey != "audiosamplerate") value /= 1000.0;  // bit/s against a list in kbit/s

  const std::string list = Format(code, listKey, "null");
  const auto first = list.find(',');
  if (first == std::string::npos || first < 1) return false;
  std::string low = list.substr(0, first);
  const std::string rest = list.substr(first + 1);
  if (!rest.empty() && LowerCase(low) == kAsSource) low = rest.substr(0, rest.find(','));
  const auto last = list.rfind(',');
  const std::string high = last == first ? low : list.substr(last + 1);
  return StrToFloat(low) <= value && value <= StrToFloat(high);
}

}  // namespace tarvex

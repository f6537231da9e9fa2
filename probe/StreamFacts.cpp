/*
 * Reads one stream of an opened container into a TStreamFacts and turns those facts into labelled
 * rows and a heading for display, without decoding a frame. ReadStreamFacts names the codec and
 * reads the text tags straight away. It keeps colour tags, sample aspect, rotation and frame rate
 * as plain numbers and library values. StreamFactRows formats those values later through the name
 * helpers and drops every row whose text is empty. The helpers in the unnamed namespace are
 * visible only in this file, and none of the functions keeps changing state, so the rows can be
 * rebuilt from a stored TStreamFacts at any time.
 */
#include "StreamFacts.h"

#include <cmath>
#include <cstring>

#include "Bindings.h"
#include "MediaUtils.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// Returns an empty string when the stream has no dictionary, no entry for the key, or an entry
// without a value. The empty string tells StreamFactRows to leave the row out.
std::string TagValue(const AVDictionary* metadata, const char* key) {
  if (!metadata) return {};
  const AVDictionaryEntry* entry = lib::avutil.av_dict_get(metadata, key, nullptr, 0);
  return entry && entry->value ? std::string(entry->value) : std::string();
}

// "25", "29.97", "23.976": at most three decimals, no trailing zeros.
std::string DecimalText(double value) {
  // Worked examples: 30000/1001 gives "29.970", which becomes "29.97"; 25 gives "25.000", then
  // "25.", then "25". Stripping stops at the point, so the zeros of 100 stay and it gives "100".
  std::string text = FormatText("%.3f", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// A rational counts only when both parts are positive. The 0/1 placeholder, unset 0/0 values and
// negative parts all count as unknown.
bool Known(AVRational r) {
  return r.num > 0 && r.den > 0;
}

// How the picture is turned to be shown upright.
std::string RotationText(int clockwise) {
  // Never returns an empty string, so every video stream gets a Rotation row, "none" included.
  // StreamDisplayRotation only yields 0, 90, 180 or 270, so the default branch serves other
  // callers' values.
  switch (clockwise) {
    case 0: return "none";
    case 90: return "90\xC2\xB0 clockwise";
    case 180: return "180\xC2\xB0";
    case 270: return "90\xC2\xB0 counter-clockwise";
    default: return FormatText("%d\xC2\xB0 clockwise", clockwise);
  }
}

}  // namespace

// A name found in kNames wins. Otherwise the library descriptor's long name is used, else its
// short name, else avcodec_get_name. A profile is appended only when the descriptor lists it. The
// scan does not stop at the first match, so a repeated id would take its last entry.
std::string CodecDisplayName(AVCodecID id, int profile) {
  static const struct {
    AVCodecID id;
    const char* name;
  } kNames[] = {
      {AV_CODEC_ID_H264, "H.264 / AVC"},
      {AV_CODEC_ID_HEVC, "H.265 / HEVC"},
      {AV_CODEC_ID_AV1, "AV1"},
      {AV_CODEC_ID_VP8, "VP8"},
      {AV_CODEC_ID_VP9, "VP9"},
      {AV_CODEC_ID_MPEG4, "MPEG-4 Visual"},
      {AV_CODEC_ID_MPEG2VIDEO, "MPEG-2 Video"},
      {AV_CODEC_ID_MPEG1VIDEO, "MPEG-1 Video"},
      {AV_CODEC_ID_MJPEG, "Motion JPEG"},
      {AV_CODEC_ID_PRORES, "Apple ProRes"},
      {AV_CODEC_ID_DVVIDEO, "DV"},
      {AV_CODEC_ID_THEORA, "Theora"},
      {AV_CODEC_ID_AAC, "AAC"},
      {AV_CODEC_ID_MP3, "MP3"},
      {AV_CODEC_ID_MP2, "MPEG Audio Layer 2"},
      {AV_CODEC_ID_AC3, "Dolby Digital (AC-3)"},
      {AV_CODEC_ID_EAC3, "Dolby Digital Plus (E-AC-3)"},
      {AV_CODEC_ID_OPUS, "Opus"},
      {AV_CODEC_ID_VORBIS, "Vorbis"},
      {AV_CODEC_ID_FLAC, "FLAC"},
      {AV_CODEC_ID_ALAC, "Apple Lossless (ALAC)"},
      {AV_CODEC_ID_SUBRIP, "SubRip (SRT)"},
      {AV_CODEC_ID_ASS, "ASS / SSA"},
      {AV_CODEC_ID_MOV_TEXT, "MP4 timed text"},
      {AV_CODEC_ID_WEBVTT, "WebVTT"},
      {AV_CODEC_ID_DVD_SUBTITLE, "DVD subtitles (VobSub)"},
      {AV_CODEC_ID_HDMV_PGS_SUBTITLE, "Blu-ray subtitles (PGS)"},
      {AV_CODEC_ID_DVB_SUBTITLE, "DVB subtitles"},
  };
  std::string name;
  for (const auto& entry : kNames)
    if (entry.id == id) name = entry.name;
  const AVCodecDescriptor* descriptor = lib::avcodec.avcodec_descriptor_get(id);
  if (name.empty() && descriptor) name = descriptor->long_name ? descriptor->long_name : descriptor->name;
  if (name.empty()) name = lib::avcodec.avcodec_get_name(id);
  // The descriptor's profile list ends with an FF_PROFILE_UNKNOWN entry. A profile number the list
  // lacks returns the bare name rather than a bracket.
  if (descriptor && descriptor->profiles && profile != FF_PROFILE_UNKNOWN)
    for (const AVProfile* p = descriptor->profiles; p->profile != FF_PROFILE_UNKNOWN; ++p)
      if (p->profile == profile && p->name) return name + " (" + p->name + ")";
  return name;
}

std::string PrimariesName(AVColorPrimaries value) {
  switch (value) {
    case AVCOL_PRI_BT709: return "BT.709";
    case AVCOL_PRI_BT470M: return "BT.470 M";
    case AVCOL_PRI_BT470BG: return "BT.601 (PAL)";
    case AVCOL_PRI_SMPTE170M: return "BT.601 (NTSC)";
    case AVCOL_PRI_SMPTE240M: return "SMPTE 240M";
    case AVCOL_PRI_FILM: return "Film";
    case AVCOL_PRI_BT2020: return "BT.2020";
    case AVCOL_PRI_SMPTE428: return "SMPTE ST 428 (XYZ)";
    case AVCOL_PRI_SMPTE431: return "DCI-P3";
    case AVCOL_PRI_SMPTE432: return "Display P3";
    case AVCOL_PRI_EBU3213: return "EBU Tech 3213";
    case AVCOL_PRI_UNSPECIFIED: return {};
    default: return FormatText("other (%d)", static_cast<int>(value));
  }
}

std::string TransferName(AVColorTransferCharacteristic value) {
  switch (value) {
    case AVCOL_TRC_BT709: return "BT.709";
    case AVCOL_TRC_GAMMA22: return "Gamma 2.2";
    case AVCOL_TRC_GAMMA28: return "Gamma 2.8";
    case AVCOL_TRC_SMPTE170M: return "BT.601";
    case AVCOL_TRC_SMPTE240M: return "SMPTE 240M";
    case AVCOL_TRC_LINEAR: return "Linear";
    case AVCOL_TRC_LOG: return "Logarithmic (100:1)";
    case AVCOL_TRC_LOG_SQRT: return "Logarithmic (316:1)";
    case AVCOL_TRC_IEC61966_2_4: return "xvYCC";
    case AVCOL_TRC_BT1361_ECG: return "BT.1361";
    case AVCOL_TRC_IEC61966_2_1: return "sRGB";
    case AVCOL_TRC_BT2020_10: return "BT.2020 (10-bit)";
    case AVCOL_TRC_BT2020_12: return "BT.2020 (12-bit)";
    case AVCOL_TRC_SMPTE2084: return "PQ (SMPTE ST 2084)";
    case AVCOL_TRC_SMPTE428: return "SMPTE ST 428";
    case AVCOL_TRC_ARIB_STD_B67: return "HLG (ARIB STD-B67)";
    case AVCOL_TRC_UNSPECIFIED: return {};
    default: return FormatText("other (%d)", static_cast<int>(value));
  }
}

std::string MatrixName(AVColorSpace value) {
  switch (value) {
    case AVCOL_SPC_RGB: return "RGB";
    case AVCOL_SPC_BT709: return "BT.709";
    case AVCOL_SPC_FCC: return "FCC";
    case AVCOL_SPC_BT470BG: return "BT.601 (PAL)";
    case AVCOL_SPC_SMPTE170M: return "BT.601 (NTSC)";
    case AVCOL_SPC_SMPTE240M: return "SMPTE 240M";
    case AVCOL_SPC_YCGCO: return "YCgCo";
    case AVCOL_SPC_BT2020_NCL: return "BT.2020 non-constant luminance";
    case AVCOL_SPC_BT2020_CL: return "BT.2020 constant luminance";
    case AVCOL_SPC_SMPTE2085: return "SMPTE ST 2085";
    case AVCOL_SPC_CHROMA_DERIVED_NCL: return "Chromaticity-derived non-constant";
    case AVCOL_SPC_CHROMA_DERIVED_CL: return "Chromaticity-derived constant";
    case AVCOL_SPC_ICTCP: return "ICtCp";
    case AVCOL_SPC_UNSPECIFIED: return {};
    default: return FormatText("other (%d)", static_cast<int>(value));
  }
}

std::string RangeName(AVColorRange value) {
  switch (value) {
    case AVCOL_RANGE_MPEG: return "limited (TV)";
    case AVCOL_RANGE_JPEG: return "full (PC)";
    default: return {};
  }
}

std::string DynamicRangeName(AVColorTransferCharacteristic value) {
  if (value == AVCOL_TRC_SMPTE2084) return "HDR (PQ)";
  if (value == AVCOL_TRC_ARIB_STD_B67) return "HDR (HLG)";
  // This relies on TransferName returning empty only for unspecified. Unlisted values give "other
  // (n)", which is not empty, so they count as SDR.
  return TransferName(value).empty() ? std::string() : "SDR";
}

// Returns empty for NONE or for a format with no byte size. Otherwise it builds "bits kind,
// layout". Example: fltp has 4 bytes, packs to flt, and is planar, giving "32-bit float, planar".
std::string SampleFormatWords(AVSampleFormat format) {
  if (format == AV_SAMPLE_FMT_NONE) return {};
  const int bytes = lib::avutil.av_get_bytes_per_sample(format);
  if (bytes <= 0) return {};
  // The packed twin is compared so that planar formats such as fltp or u8p get the same kind as
  // their interleaved forms.
  const AVSampleFormat packed = lib::avutil.av_get_packed_sample_fmt(format);
  const char* kind = packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL ? "float"
                     : packed == AV_SAMPLE_FMT_U8                               ? "unsigned integer"
                                                                                : "integer";
  return FormatText("%d-bit %s, %s", bytes * 8, kind,
                    lib::avutil.av_sample_fmt_is_planar(format) ? "planar" : "interleaved");
}

int StreamDisplayRotation(const AVStream* st) {
  size_t size = 0;
  const uint8_t* matrix = lib::avformat.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A display matrix is nine int32 values (3x3). Missing or shorter side data means no turn.
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  // The library's angle is counter-clockwise; people say which way the picture is turned to be
  // upright, clockwise.
  const double angle = -lib::avutil.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // NaN comes back when the matrix gives no usable angle. It is treated as no turn.
  if (std::isnan(angle)) return 0;
  // The angle is rounded to the nearest quarter turn and wrapped. A library angle of 90 is negated
  // to -90, which gives -1 * 90 % 360 = -90, then 270. An angle of 44 rounds to 0.
  int degrees = static_cast<int>(std::lround(angle / 90.0)) * 90 % 360;
  if (degrees < 0) degrees += 360;
  return degrees;
}

// st and its codecpar are dereferenced without checks, so both must be set. Only the fields of the
// stream's own kind are filled; the rest keep their struct defaults.
TStreamFacts ReadStreamFacts(const AVStream* st) {
  TStreamFacts facts;
  const AVCodecParameters* par = st->codecpar;
  facts.Index = st->index;
  facts.Kind = par->codec_type;
  facts.KindName = StreamKindName(par->codec_type);
  facts.Codec = CodecDisplayName(par->codec_id, par->profile);
  facts.Language = TagValue(st->metadata, "language");
  // "und" is the undetermined-language tag. It is cleared so no Language row appears for it.
  if (facts.Language == "und") facts.Language.clear();
  facts.Title = TagValue(st->metadata, "title");
  facts.BitRate = par->bit_rate > 0 ? par->bit_rate : 0;

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    facts.Width = par->width;
    facts.Height = par->height;
    // The codec parameters' aspect is preferred over the container's. If neither is positive, 0/1
    // is stored, which Known rejects later.
    facts.SampleAspect = Known(par->sample_aspect_ratio) ? par->sample_aspect_ratio : st->sample_aspect_ratio;
    if (!Known(facts.SampleAspect)) facts.SampleAspect = AVRational{0, 1};
    facts.Rotation = StreamDisplayRotation(st);
    // The average rate falls back to the stream's base rate. 0/1 marks that neither is known.
    facts.FrameRate = Known(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    if (!Known(facts.FrameRate)) facts.FrameRate = AVRational{0, 1};
    const auto pixelFormat = static_cast<AVPixelFormat>(par->format);
    if (const char* name = lib::avutil.av_get_pix_fmt_name(pixelFormat)) facts.PixelFormat = name;
    if (const AVPixFmtDescriptor* desc = lib::avutil.av_pix_fmt_desc_get(pixelFormat)) {
      // The first component's depth serves as the bit depth. Formats without components get 0 and
      // no "-bit" text.
      facts.BitDepth = desc->nb_components > 0 ? desc->comp[0].depth : 0;
      const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
      // RGB formats and formats with fewer than three components keep Chroma empty. Subsampling
      // shift pairs outside the five below also leave it empty.
      if (!rgb && desc->nb_components >= 3) {
        const int w = desc->log2_chroma_w, h = desc->log2_chroma_h;
        // Shifts are log2 factors: w=1,h=1 halves both directions, giving 4:2:0; w=2,h=0 quarters
        // only the width, giving 4:1:1.
        if (w == 0 && h == 0)
          facts.Chroma = "4:4:4";
        else if (w == 1 && h == 0)
          facts.Chroma = "4:2:2";
        else if (w == 1 && h == 1)
          facts.Chroma = "4:2:0";
        else if (w == 2 && h == 0)
          facts.Chroma = "4:1:1";
        else if (w == 2 && h == 2)
          facts.Chroma = "4:1:0";
      }
    }
    // The colour tags are stored raw. They are named only in StreamFactRows, so unspecified values
    // drop out there.
    facts.Primaries = par->color_primaries;
    facts.Transfer = par->color_trc;
    facts.Matrix = par->color_space;
    facts.Range = par->color_range;
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    facts.SampleRate = par->sample_rate;
    facts.Channels = par->ch_layout.nb_channels;
    // A layout is described only when the order is specified and the channel count is positive.
    // Otherwise only the count is shown.
    if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels > 0) {
      char layout[128] = "";
      // Only a positive return is taken as success. On failure ChannelLayout stays empty, and the
      // Channels row shows the bare count.
      if (lib::avutil.av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) > 0)
        facts.ChannelLayout = layout;
    }
    if (const char* name = lib::avutil.av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format)))
      facts.SampleFormat = name;
  }
  return facts;
}

std::vector<std::pair<std::string, std::string>> StreamFactRows(const TStreamFacts& f) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Every row goes through this, so an empty value never produces a row.
  auto add = [&rows](const char* label, const std::string& value) {
    if (!value.empty()) rows.emplace_back(label, value);
  };
  add("Codec", f.Codec);
  if (f.Kind == AVMEDIA_TYPE_VIDEO) {
    if (f.Width > 0 && f.Height > 0) {
      std::string size = FormatText("%d x %d", f.Width, f.Height);
      // The display aspect is the picture size times the pixel aspect, reduced. Example: 720 x 576
      // with pixels 16:15 gives 11520:8640, which reduces to 4:3. Square pixels (num == den) add
      // nothing.
      if (Known(f.SampleAspect) && f.SampleAspect.num != f.SampleAspect.den) {
        int num = 0, den = 0;
        lib::avutil.av_reduce(&num, &den, static_cast<int64_t>(f.Width) * f.SampleAspect.num,
                              static_cast<int64_t>(f.Height) * f.SampleAspect.den, 1024 * 1024);
        size += FormatText(" (pixels %d:%d, shown %d:%d)", f.SampleAspect.num, f.SampleAspect.den, num, den);
      }
      // A quarter turn swaps the shown size. For example, 1920 x 1080 at 90 adds "shown upright as
      // 1080 x 1920".
      if (f.Rotation == 90 || f.Rotation == 270)
        size += FormatText(", shown upright as %d x %d", f.Height, f.Width);
      add("Picture size", size);
    }
    add("Rotation", RotationText(f.Rotation));
    if (Known(f.FrameRate))
      add("Frame rate", DecimalText(static_cast<double>(f.FrameRate.num) / f.FrameRate.den) + " fps");
    // The detail joins depth and chroma, for example "yuv420p10le (10-bit, 4:2:0)". Without
    // either, the bare name is shown.
    if (!f.PixelFormat.empty()) {
      std::string detail;
      if (f.BitDepth > 0) detail = FormatText("%d-bit", f.BitDepth);
      if (!f.Chroma.empty()) detail += (detail.empty() ? "" : ", ") + f.Chroma;
      add("Pixel format", detail.empty() ? f.PixelFormat : f.PixelFormat + " (" + detail + ")");
    }
    add("Dynamic range", DynamicRangeName(f.Transfer));
    add("Colour primaries", PrimariesName(f.Primaries));
    add("Transfer", TransferName(f.Transfer));
    add("Matrix", MatrixName(f.Matrix));
    add("Range", RangeName(f.Range));
  } else if (f.Kind == AVMEDIA_TYPE_AUDIO) {
    if (f.SampleRate > 0) add("Sample rate", FormatText("%d Hz", f.SampleRate));
    if (f.Channels > 0)
      add("Channels", f.ChannelLayout.empty() ? std::to_string(f.Channels)
                                              : FormatText("%d (%s)", f.Channels, f.ChannelLayout.c_str()));
    // The stored name is parsed back to the enum. An empty or unknown name gives NONE, no words,
    // and, for an empty name, no row.
    const std::string words = SampleFormatWords(lib::avutil.av_get_sample_fmt(f.SampleFormat.c_str()));
    add("Sample format", words.empty() ? f.SampleFormat : f.SampleFormat + " (" + words + ")");
  }
  // Integer division truncates: 128999 b/s shows as 128 kb/s, and anything under 1000 shows as 0
  // kb/s.
  if (f.BitRate > 0) add("Bit rate", FormatText("%lld kb/s", static_cast<long long>(f.BitRate / 1000)));
  add("Language", f.Language);
  add("Title", f.Title);
  return rows;
}

std::string StreamHeading(const TStreamFacts& facts) {
  // Index counts from 0 in the container, so stream 0 is headed "Stream 1".
  return FormatText("Stream %d: %s", facts.Index + 1, facts.KindName.c_str());
}

}  // namespace tarvex

#include "ReadFailure.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Bindings.h"
#include "MediaUtils.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// The first packet of a logical Ogg stream names its codec.
std::string OggCodecOf(const uint8_t* packet, size_t size) {
  struct TSignature {
    const char* bytes;
    size_t length;
    const char* name;
  };
  static constexpr std::array<TSignature, 8> kSignatures{{
      {"\x01vorbis", 7, "Vorbis"},
      {"OpusHead", 8, "Opus"},
      {"\x7f" "FLAC", 5, "FLAC"},
      {"Speex   ", 8, "Speex"},
      {"\x80theora", 7, "Theora"},
      {"\x80" "daala", 6, "Daala"},
      {"BBCD\0", 5, "Dirac"},
      {"OVP80", 5, "VP8"},
  }};
  for (const auto& s : kSignatures)
    if (size >= s.length && std::memcmp(packet, s.bytes, s.length) == 0) return s.name;
  return "an unknown format";
}

bool IsSoundCodec(const std::string& name) {
  return name == "Vorbis" || name == "Opus" || name == "FLAC" || name == "Speex";
}

// The codecs of the logical streams that begin in an Ogg file, in file order ("an unknown
// format" for a stream the signature does not tell). Pages are found through their headers,
// so the whole file need not be read.
std::vector<std::string> OggChainCodecs(AVIOContext* pb) {
  std::vector<std::string> codecs;
  if (!pb || lib::avformat.avio_seek(pb, 0, SEEK_SET) < 0) return codecs;
  int64_t pageStart = 0;
  // An Ogg page: "OggS", version, header type (2 = first page of a stream), granule position,
  // serial, sequence, checksum, segment count, the segment table, then the data.
  for (int pages = 0; pages < 1000000; ++pages) {
    uint8_t header[27 + 255];
    if (lib::avformat.avio_seek(pb, pageStart, SEEK_SET) < 0) break;
    if (lib::avformat.avio_read(pb, header, 27) != 27 || std::memcmp(header, "OggS", 4) != 0) break;
    const int segments = header[26];
    if (lib::avformat.avio_read(pb, header + 27, segments) != segments) break;
    int64_t dataSize = 0;
    for (int i = 0; i < segments; ++i) dataSize += header[27 + i];
    if (header[5] & 0x02) {
      uint8_t packet[16] = {};
      const int want = static_cast<int>(std::min<int64_t>(dataSize, sizeof packet));
      const int got = want > 0 ? lib::avformat.avio_read(pb, packet, want) : 0;
      codecs.push_back(OggCodecOf(packet, got > 0 ? static_cast<size_t>(got) : 0));
    }
    pageStart += 27 + segments + dataSize;
  }
  return codecs;
}

}  // namespace

std::string ReadFailureText(AVFormatContext* ic, int error, int64_t position, const std::string& detail) {
  const std::string fileName = ic && ic->url ? ic->url : "";
  if (ic && ic->iformat && ic->iformat->name && std::strcmp(ic->iformat->name, "ogg") == 0) {
    // A chained Ogg file (radio recordings, joined files) may start a stream of another codec
    // where one ends; the demuxer cannot carry a stream over to a new codec.
    const std::vector<std::string> codecs = OggChainCodecs(ic->pb);
    for (size_t i = 1; i < codecs.size(); ++i) {
      if (codecs[i] == codecs[0]) continue;
      const bool sound = IsSoundCodec(codecs[0]) && IsSoundCodec(codecs[i]);
      return FormatText("%s: the file changes its %s midway (%s, then %s); this is not supported",
                        fileName.c_str(), sound ? "sound format" : "stream format", codecs[0].c_str(),
                        codecs[i].c_str());
    }
  }
  std::string text = fileName + ": reading failed";
  if (position != AV_NOPTS_VALUE && position > 0) text += " after " + TimeToText(position);
  text += ": " + ErrorText(error);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace tarvex

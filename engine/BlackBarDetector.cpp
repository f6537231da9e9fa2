/*
 * Finds the black bars of a video by scanning pictures spread over the file and growing a bright
 * area that covers all of them. Start sets the area to an inverted empty box, AddPicture widens it
 * from luma rows and columns whose mean level exceeds kBlackShare of the peak, and Result turns it
 * into even crop amounts. DetectFile resets this state, opens and decodes the file, seeks to
 * kPictures targets between kFirstShare and kLastShare of the duration, and feeds each picture's
 * luma plane (or a grey copy of it) to AddPicture. When it returns false, lastError_ gives the
 * reason.
 */
#include "BlackBarDetector.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Bindings.h"
#include "FFmpeg.h"
#include "LibraryKinds.h"
#include "MediaLoader.h"
#include "MediaResources.h"
#include "MediaUtils.h"

namespace tarvex {

namespace {

// Mean level of `count` samples `step` bytes apart, whole numbers (as cropdetect takes it).
int64_t MeanLevel(const uint8_t* p, std::ptrdiff_t step, int count, int bytesPerSample) {
  // Guards the division below against a zero count.
  if (count <= 0) return 0;
  int64_t total = 0;
  if (bytesPerSample == 2) {
    for (int i = 0; i < count; ++i, p += step) {
      uint16_t v;
      // memcpy reads the 16-bit sample without an alignment requirement, in native byte order.
      // That is why big-endian formats are kept off the direct path.
      std::memcpy(&v, p, sizeof v);
      total += v;
    }
  } else {
    for (int i = 0; i < count; ++i, p += step) total += *p;
  }
  return total / count;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

// Packets read after one seek before the picture nearest the target is taken as it is.
constexpr int kMaxPacketsPerPicture = 600;

}  // namespace

// The box starts inverted (top-left at the far corner, bottom-right at 0), so the first bright
// line on each side sets that edge.
void TBlackBarDetector::Start(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  x1_ = width_ - 1;
  y1_ = height_ - 1;
  x2_ = 0;
  y2_ = 0;
  pictures_ = 0;
}

void TBlackBarDetector::AddPicture(const uint8_t* plane, int stride, int width, int height, int bytesPerSample,
                                   int bitDepth) {
  // A picture of another size is ignored and not counted.
  if (plane == nullptr || width != width_ || height != height_ || width <= 0 || height <= 0) return;
  if (bytesPerSample != 1 && bytesPerSample != 2) return;
  ++pictures_;
  // The limit is kBlackShare of the peak level for the depth (255 for 8 bits, 1023 for 10). The
  // clamp keeps the shift within range.
  const double limit = kBlackShare * ((1 << std::clamp(bitDepth, 1, 16)) - 1);
  const auto rowBright = [&](int y) {
    return MeanLevel(plane + static_cast<std::ptrdiff_t>(y) * stride, bytesPerSample, width, bytesPerSample) > limit;
  };
  const auto columnBright = [&](int x) {
    return MeanLevel(plane + static_cast<std::ptrdiff_t>(x) * bytesPerSample, stride, height, bytesPerSample) > limit;
  };
  // Each edge moves out to the first bright line found from that side, never in: the bright area
  // is the union over the pictures, so a dark scene cannot make it smaller.
  for (int y = 0; y < y1_; ++y)
    if (rowBright(y)) {
      y1_ = y;
      break;
    }
  // Only rows below the current bottom and above the top are searched. For example, with height
  // 1080 and the first picture's top found at 140, the search runs from 1079 down to 141. If
  // nothing bright was found at the top, y1_ is still 1079 and this loop does not run.
  for (int y = height - 1; y > std::max(y2_, y1_); --y)
    if (rowBright(y)) {
      y2_ = y;
      break;
    }
  for (int x = 0; x < x1_; ++x)
    if (columnBright(x)) {
      x1_ = x;
      break;
    }
  for (int x = width - 1; x > std::max(x2_, x1_); --x)
    if (columnBright(x)) {
      x2_ = x;
      break;
    }
}

TBlackBars TBlackBarDetector::Result() const {
  if (width_ <= 0 || height_ <= 0) return {};
  // Rounds the left and top edges up to even, as in 139 → 140 and 140 → 140.
  const int x = (x1_ + 1) & ~1;
  const int y = (y1_ + 1) & ~1;
  // With width 1920, x1_ 139 and x2_ 1780: x is 140, w is 1641 and becomes 1640, and Right is 1920
  // - 140 - 1640 = 140.
  int w = x2_ - x + 1;
  int h = y2_ - y + 1;
  // Nothing bright was found (or only a line too thin to keep): no crop.
  if (w < 2 || h < 2) return {};
  w -= w % 2;
  h -= h % 2;
  TBlackBars bars;
  bars.Left = x;
  bars.Top = y;
  bars.Right = width_ - x - w;
  bars.Bottom = height_ - y - h;
  bars.Right -= bars.Right % 2;
  bars.Bottom -= bars.Bottom % 2;
  return bars;
}

bool TBlackBarDetector::DetectFile(const std::string& fileName, TBlackBars& bars, const std::atomic<bool>* cancel) {
  // Resetting first means any early return leaves empty bars and a zero size, so Result would
  // report no crop.
  bars = {};
  lastError_.clear();
  width_ = height_ = 0;
  pictures_ = 0;
  if (!MediaLoader().Loaded(ConversionLibraries)) {
    lastError_ = "the media libraries are not loaded";
    return false;
  }

  AVFormatContext* raw = nullptr;
  int err = OpenInputContainer(&raw, fileName, nullptr, nullptr);
  // Wrapping the context right away releases it on every return path.
  TInputContainer input(raw);
  if (err < 0) {
    lastError_ = ErrorText(err);
    return false;
  }
  {
    // Stream probing runs under the same CodecLock as the decoder's opening and closing below.
    std::lock_guard lock(CodecLock());
    err = lib::avformat.avformat_find_stream_info(input.get(), nullptr);
  }
  if (err < 0) {
    lastError_ = ErrorText(err);
    return false;
  }
  const AVCodec* codec = nullptr;
  const int index = lib::avformat.av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) {
    lastError_ = "the file has no picture to scan";
    return false;
  }
  AVStream* stream = input->streams[index];
  // Discarding the other streams keeps reading to the chosen one; the packet loop still checks
  // stream_index.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != index) input->streams[i]->discard = AVDISCARD_ALL;

  TCodecContext decoder(lib::avcodec.avcodec_alloc_context3(codec));
  if (!decoder) {
    lastError_ = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  err = lib::avcodec.avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (err >= 0) {
    // Packet timestamps are in the stream's time base, which takePicture rescales to microseconds.
    decoder->pkt_timebase = stream->time_base;
    std::lock_guard lock(CodecLock());
    err = lib::avcodec.avcodec_open2(decoder.get(), codec, nullptr);
  }
  if (err < 0) {
    lastError_ = ErrorText(err);
    return false;
  }
  // The decoder is closed under the codec lock like every other one.
  struct TCloseLocked {
    TCodecContext& decoder;
    // This guard is declared after the decoder, so it is destroyed first on every return and
    // closes the decoder under the lock.
    ~TCloseLocked() {
      std::lock_guard lock(CodecLock());
      decoder.reset();
    }
  } closeLocked{decoder};

  // The scan size comes from the codec parameters; decoded pictures of another size are skipped.
  const int width = stream->codecpar->width;
  const int height = stream->codecpar->height;
  Start(width, height);
  TPacket packet(lib::avcodec.av_packet_alloc());
  TFrame frame(lib::avutil.av_frame_alloc());
  TFrame gray(lib::avutil.av_frame_alloc());
  TFrame last(lib::avutil.av_frame_alloc());
  TScaler scaler;
  if (!packet || !frame || !gray || !last) {
    lastError_ = ErrorText(AVERROR(ENOMEM));
    return false;
  }

  // Scans a decoded picture: its luma plane as it is when it has one the scan can read, else a
  // grey copy of it.
  const auto scan = [&](AVFrame* f) {
    const AVPixFmtDescriptor* desc = lib::avutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (desc == nullptr || f->width != width_ || f->height != height_) return;
    const AVComponentDescriptor& luma = desc->comp[0];
    const int bytes = luma.depth > 8 ? 2 : 1;
    // The plane is read in place only when sample 0 of plane 0 is packed luma of 1 or 2
    // native-endian bytes, with no offset or shift. RGB, palette, float, hardware and bitstream
    // formats are first converted to 8-bit grey.
    const bool direct = !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE |
                                         AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) &&
                        luma.plane == 0 && luma.offset == 0 && luma.shift == 0 && luma.step == bytes;
    if (direct) {
      AddPicture(f->data[0], f->linesize[0], f->width, f->height, bytes, luma.depth);
      return;
    }
    // SWS_POINT at the same size only converts the format. The scaler is rebuilt for each
    // converted picture.
    scaler.reset(lib::swscale.sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                             f->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) return;
    lib::avutil.av_frame_unref(gray.get());
    gray->format = AV_PIX_FMT_GRAY8;
    gray->width = f->width;
    gray->height = f->height;
    if (lib::avutil.av_frame_get_buffer(gray.get(), 0) < 0) return;
    lib::swscale.sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, gray->data, gray->linesize);
    AddPicture(gray->data[0], gray->linesize[0], f->width, f->height, 1, 8);
  };

  const AVRational microseconds{1, AV_TIME_BASE};
  const int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
  // The duration is in microseconds, taken from the container or, failing that, from the stream.
  int64_t duration = input->duration;
  if (duration <= 0 && stream->duration > 0)
    duration = lib::avutil.av_rescale_q(stream->duration, stream->time_base, microseconds);

  // Decodes from where the input stands until a picture at or after target (microseconds; no
  // target: the first picture), and scans it. At the end of the file the last picture is taken.
  const auto takePicture = [&](int64_t target) -> bool {
    bool held = false;
    bool draining = false;
    // Only packets of the chosen stream count. After 600 of them, the loop ends and the last
    // picture held before the target is taken.
    for (int packets = 0; packets < kMaxPacketsPerPicture;) {
      if (Cancelled(cancel)) return false;
      int r = lib::avcodec.avcodec_receive_frame(decoder.get(), frame.get());
      if (r >= 0) {
        const int64_t pts = frame->best_effort_timestamp;
        // A picture is due when there is no target, when it has no timestamp, or when it falls at
        // or after the target.
        const bool due = target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE ||
                         lib::avutil.av_rescale_q(pts, stream->time_base, microseconds) >= target;
        if (due) {
          lib::avutil.av_frame_unref(last.get());
          scan(frame.get());
          lib::avutil.av_frame_unref(frame.get());
          return true;
        }
        // Kept until a later one comes: at the end of the file it is the picture taken.
        lib::avutil.av_frame_unref(last.get());
        lib::avutil.av_frame_move_ref(last.get(), frame.get());
        held = true;
        continue;
      }
      if (r == AVERROR_EOF) break;
      // Once draining, a receive that yields nothing ends the loop instead of reading again.
      if (draining) break;
      r = lib::avformat.av_read_frame(input.get(), packet.get());
      if (r < 0) {
        // A failed read, at the end of the file or on error, sends a null packet so the decoder
        // gives up the pictures it still holds.
        draining = true;
        lib::avcodec.avcodec_send_packet(decoder.get(), nullptr);
        continue;
      }
      if (packet->stream_index == index) {
        ++packets;
        lib::avcodec.avcodec_send_packet(decoder.get(), packet.get());
      }
      lib::avcodec.av_packet_unref(packet.get());
    }
    if (held) {
      scan(last.get());
      lib::avutil.av_frame_unref(last.get());
      return true;
    }
    return false;
  };

  for (int i = 0; i < kPictures; ++i) {
    if (Cancelled(cancel)) break;
    int64_t target = AV_NOPTS_VALUE;
    if (duration > 0) {
      // Targets run linearly from kFirstShare of the duration at i = 0 to kLastShare at the last
      // picture.
      const double share = kFirstShare + (kLastShare - kFirstShare) * i / (kPictures - 1);
      target = start + static_cast<int64_t>(share * static_cast<double>(duration));
      // The first seek looks for a position at or before the target, the second for any position
      // up to the end. Flushing the decoder drops pictures decoded before the seek.
      if (lib::avformat.avformat_seek_file(input.get(), -1, INT64_MIN, target, target, 0) < 0 &&
          lib::avformat.avformat_seek_file(input.get(), -1, INT64_MIN, target, INT64_MAX, 0) < 0)
        target = AV_NOPTS_VALUE;  // not seekable: the pictures come one after the other
      lib::avcodec.avcodec_flush_buffers(decoder.get());
    }
    // Without a duration, a failed take means no more pictures can be had; with one, the next
    // target is still tried.
    if (!takePicture(target) && duration <= 0) break;
  }
  // Cancelling returns false even when some pictures were already scanned.
  if (Cancelled(cancel)) {
    lastError_ = "stopped";
    return false;
  }
  if (pictures_ == 0) {
    lastError_ = "no picture of the file could be decoded";
    return false;
  }
  bars = Result();
  return true;
}

}  // namespace tarvex

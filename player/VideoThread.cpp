// The video thread: decodes the video queue's packets, picks each picture's time, thins pictures
// out when the display falls behind, turns rotated pictures upright and converts every picture
// to planar YUV 4:2:0 through a small filter graph, then hands it to the picture queue.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Bindings.h"
#include "FilterChain.h"
#include "MyUtils.h"
#include "Playback.h"
#include "PlayerCore.h"
#include "TextFormat.h"
#include "ToneMap.h"

namespace tarvex {

namespace {

// buffer -> [turn upright] -> [tone map] -> format=yuv420p -> buffersink, rebuilt when the decoded
// size, format or transfer changes. The graph's source is timed in microseconds.
struct TVideoFilter {
  TFilterGraph Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  int Width = -1, Height = -1, Format = -1, Transfer = -1;

  bool Matches(const AVFrame* frame, int transfer) const {
    return Graph && frame->width == Width && frame->height == Height && frame->format == Format &&
           transfer == Transfer;
  }
};

// The picture's transfer characteristic: its own tag, else the stream's.
int TransferOf(const TPlayback& pb, const AVFrame* frame) {
  if (frame->color_trc != AVCOL_TRC_UNSPECIFIED) return frame->color_trc;
  return pb.VideoSt->codecpar->color_trc;
}

// The text as one option value inside a filter graph description: escaped for the option
// parser, then for the graph parser.
std::string FilterGraphValue(const std::string& text) {
  auto escape = [](const std::string& in, const char* special) {
    std::string out;
    for (const char c : in) {
      if (std::strchr(special, c)) out += '\\';
      out += c;
    }
    return out;
  };
  return escape(escape(text, "\\':"), "\\'[],;");
}

// A text subtitle stream drawn into the pictures by libass (the subtitles filter reads its
// events from the file, so they show at their own times after any seek).
std::string SubtitleChain(const TPlayback& pb) {
  if (pb.TextSubtitle < 0) return "";
  return ",subtitles=filename=" + FilterGraphValue(pb.FileName) + ":si=" + std::to_string(pb.TextSubtitle);
}

constexpr const char* kPlainPictureChain = "format=pix_fmts=yuv420p";

// An HDR picture is tone-mapped to SDR BT.709 as the conversion does it (when the loaded filter
// library can); any other picture only becomes yuv420p.
std::string PictureChain(const TPlayback& pb, const AVFrame* frame, int transfer) {
  if (IsHdrTransfer(transfer) && ToneMapFiltersLoaded()) {
    const AVCodecParameters* par = pb.VideoSt->codecpar;
    const int primaries =
        frame->color_primaries != AVCOL_PRI_UNSPECIFIED ? frame->color_primaries : par->color_primaries;
    const int matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : par->color_space;
    const AVColorRange range =
        frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : par->color_range;
    return ToneMapChain(transfer, primaries, matrix, range == AVCOL_RANGE_JPEG, "yuv420p");
  }
  return kPlainPictureChain;
}

const char* RotationChain(int rotation) {
  switch (rotation) {
    case 90:
      return "transpose=dir=clock,";
    case 180:
      return "hflip,vflip,";
    case 270:
      return "transpose=dir=cclock,";
    default:
      return "";
  }
}

// Builds the graph with the chain; false (the filter empty) when it cannot be built.
bool BuildGraph(TVideoFilter& filter, const AVFrame* frame, const std::string& chain) {
  filter = TVideoFilter{};
  filter.Graph.reset(lib::avfilter.avfilter_graph_alloc());
  if (!filter.Graph) return false;
  // Bicubic scaling for the converter the graph inserts before the format filter.
  filter.Graph->scale_sws_opts = lib::avutil.av_strdup(FormatText("flags=%d", SWS_BICUBIC).c_str());
  const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
  const std::string args = PictureSourceArgs(frame->width, frame->height, frame->format, sar);
  const bool ok = lib::avfilter.avfilter_graph_create_filter(
                      &filter.Source, lib::avfilter.avfilter_get_by_name("buffer"), "ffplay_input",
                      args.c_str(), nullptr, filter.Graph.get()) >= 0 &&
                  lib::avfilter.avfilter_graph_create_filter(
                      &filter.Sink, lib::avfilter.avfilter_get_by_name("buffersink"), "ffplay_output",
                      nullptr, nullptr, filter.Graph.get()) >= 0 &&
                  LinkFilterChain(filter.Graph.get(), filter.Source, chain, filter.Sink) >= 0;
  if (!ok) filter = TVideoFilter{};
  return ok;
}

// The graph for the picture; when tone mapping or the text subtitles cannot be set up (a font
// or the file's subtitle events cannot be read...), the pictures are still shown without them.
bool BuildFilter(TPlayback& pb, TVideoFilter& filter, const AVFrame* frame, int transfer) {
  const std::string rotation = RotationChain(pb.Rotation);
  const std::string picture = PictureChain(pb, frame, transfer);
  const std::string subtitles = SubtitleChain(pb);
  bool ok = BuildGraph(filter, frame, rotation + picture + subtitles);
  if (!ok && !subtitles.empty()) {
    pb.Owner.Log(llWarning, "Cannot draw the text subtitles of " + pb.FileName + "; playing without them");
    pb.TextSubtitle = -1;  // video thread only once the file is open
    ok = BuildGraph(filter, frame, rotation + picture);
  }
  if (!ok && picture != kPlainPictureChain) {
    pb.Owner.Log(llWarning, "Cannot tone-map the pictures of " + pb.FileName + "; showing them as decoded");
    ok = BuildGraph(filter, frame, rotation + kPlainPictureChain);
  }
  if (!ok) {
    pb.Owner.Log(llError, "Cannot build the video filter graph");
    return false;
  }
  filter.Width = frame->width;
  filter.Height = frame->height;
  filter.Format = frame->format;
  filter.Transfer = transfer;
  return true;
}

// The last picture thinned out because the display fell behind, or passed over on the way to a
// seek's target, kept (timed) until the next picture is queued: when the decoder runs dry first,
// the file ends on it instead of on an earlier picture, or on none.
struct THeldPicture {
  TFrame Frame = MakeFrame();
  int64_t Pos = -1;
  bool CountedAsDropped = false;  // thinned out (not passed over for a seek)
  bool Holds() const { return Frame && Frame->buf[0] != nullptr; }
};

// The video thread's own state of a seek in progress: pictures that end at or before the target
// (microseconds, the timestamps the pictures carry after OutputPicture rescales them) are passed
// over.
struct TSeekLanding {
  int64_t Target = playermath::kNoValue;
  bool Active() const { return Target != playermath::kNoValue; }
};

// A picture this close to its end at the target still counts as ending there (timestamps in
// milliseconds round by that much).
constexpr int64_t kLandingSlackUs = 1000;

void HandleFlush(TPlayback& pb, AVFrame* held) {
  lib::avcodec.avcodec_flush_buffers(pb.VideoDec.get());
  lib::avutil.av_frame_unref(held);
  ResetPictureQueueAfterFlush(pb);
  pb.VideoCurrentPos = -1;
  pb.LastDtsForFault = playermath::kNoValue;
  pb.LastPtsForFault = playermath::kNoValue;
  {
    std::lock_guard lock(pb.SyncLock);
    pb.Timing.LastFramePts = static_cast<double>(playermath::kNoValue);
    pb.Timing.LastDelay = 0;
    pb.Timing.FrameTimer = NowSeconds();
  }
  {
    std::lock_guard lock(pb.PictLock);
    pb.SkipRatio = 1.0f;
  }
  pb.SkipCounter = 0;
  pb.VideoDecoderDrained = false;
  pb.FlushProcessed = true;
}

// The picture's time in the stream's time base, by the decoder's PTS choice.
int64_t ChooseFramePts(TPlayback& pb, const AVFrame* frame) {
  const int64_t reordered = frame->pts != AV_NOPTS_VALUE ? frame->pts : playermath::kNoValue;
  const int64_t dts = frame->pkt_dts != AV_NOPTS_VALUE ? frame->pkt_dts : playermath::kNoValue;
  if (dts != playermath::kNoValue) {
    if (pb.LastDtsForFault != playermath::kNoValue && dts <= pb.LastDtsForFault) ++pb.DtsFaults;
    pb.LastDtsForFault = dts;
  }
  if (reordered != playermath::kNoValue) {
    if (pb.LastPtsForFault != playermath::kNoValue && reordered <= pb.LastPtsForFault) ++pb.PtsFaults;
    pb.LastPtsForFault = reordered;
  }
  const int64_t chosen = playermath::ChoosePts(reordered, dts, -1, pb.PtsFaults, pb.DtsFaults);
  return chosen == playermath::kNoValue ? 0 : chosen;
}

// After each queued picture: the frame-stepping bookkeeping.
void AfterPicture(TPlayback& pb) {
  {
    // A picture from before a seek (the read thread has cleared FlushProcessed, the flush marker
    // is not taken yet) does not release a seek waiting for its first picture. Under PictLock, as
    // the read thread's reset of the signal is: a check that saw the old value sets the signal
    // before that reset.
    std::lock_guard lock(pb.PictLock);
    if (pb.FlushProcessed.load()) pb.Owner.FrameQueued.Set();
  }
  pb.EndReported = false;
  if (pb.StepCountdown.load() != 0 && pb.StepCountdown.fetch_add(1) + 1 >= 2) {
    pb.StepCountdown = 0;
    pb.Owner.RaiseState(pb.Session, psPause);
  }
  if (pb.Owner.StepFlag.load() && !pb.Paused.load()) TogglePause(pb);
}

// Filters a timed picture and queues what comes out; false when the playback aborts.
bool FilterAndQueue(TPlayback& pb, TVideoFilter& filter, AVFrame* frame, AVFrame* filtered, int64_t pos) {
  const int transfer = TransferOf(pb, frame);
  if (!filter.Matches(frame, transfer) && !BuildFilter(pb, filter, frame, transfer)) return true;
  if (lib::avfilter.av_buffersrc_add_frame_flags(filter.Source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
    return true;
  while (lib::avfilter.av_buffersink_get_frame(filter.Sink, filtered) >= 0) {
    const double pts =
        filtered->pts == AV_NOPTS_VALUE ? 0 : static_cast<double>(filtered->pts) / AV_TIME_BASE;
    const int queued = QueuePicture(pb, filtered, pts, pos);
    lib::avutil.av_frame_unref(filtered);
    if (queued < 0) return false;
    AfterPicture(pb);
  }
  return true;
}

// The first picture to show after a seek is about to be queued: the pictures still queued from
// before it may go, a paused seek stops decoding after it, and it is due at once. The sound
// waiting for it takes the seek's target as its clock (it has nothing left from before the seek,
// and drops what it decodes from there until it takes the flush marker), so the picture is timed
// against the place where the sound resumes.
void SeekLanded(TPlayback& pb) {
  if (!pb.SeekJustCompleted.load() || !pb.FlushProcessed.load()) return;
  {
    std::lock_guard lock(pb.SyncLock);
    pb.Timing.FrameTimer = NowSeconds();
  }
  const int64_t target = pb.SeekTarget.load();
  if (pb.SoundWaitsForPicture.load() && target != playermath::kNoValue) {
    std::lock_guard lock(pb.AudioLock);
    pb.AudioBufIndex = pb.AudioBufSize;
    pb.AudioClockValue = static_cast<double>(target) / AV_TIME_BASE;
  }

  pb.SeekJustCompleted = false;
  pb.SeekWhilePaused = false;
}

// The picture's duration in microseconds: the packet's, or one picture of the stream's rate.
int64_t PictureDurationUs(const TPlayback& pb, const AVFrame* frame) {
  if (frame->pkt_duration > 0)
    return lib::avutil.av_rescale_q(frame->pkt_duration, pb.VideoSt->time_base, AVRational{1, AV_TIME_BASE});
  return static_cast<int64_t>(pb.FrameDurationSec * AV_TIME_BASE);
}

// Times one decoded picture, then filters and queues it unless it ends before a seek's target
// or the display is behind and it is thinned out (it is held then); false when the playback
// aborts.
bool OutputPicture(TPlayback& pb, TVideoFilter& filter, AVFrame* frame, AVFrame* filtered, THeldPicture& held,
                   TSeekLanding& landing, int64_t pos) {
  const AVRational tb = pb.VideoSt->time_base;
  frame->pts = lib::avutil.av_rescale_q(ChooseFramePts(pb, frame), tb, AVRational{1, AV_TIME_BASE});
  lib::avutil.av_frame_unref(held.Frame.get());
  if (landing.Active()) {
    if (frame->pts + PictureDurationUs(pb, frame) <= landing.Target + kLandingSlackUs) {
      lib::avutil.av_frame_move_ref(held.Frame.get(), frame);
      held.Pos = pos;
      held.CountedAsDropped = false;
      return true;
    }
    landing.Target = playermath::kNoValue;
    SeekLanded(pb);
    const bool running = FilterAndQueue(pb, filter, frame, filtered, pos);
    pb.SoundWaitsForPicture = false;
    return running;
  }
  SeekLanded(pb);
  float ratio;
  {
    std::lock_guard lock(pb.PictLock);
    ratio = pb.SkipRatio;
  }
  if (!playermath::ShowDecodedPicture(ratio, pb.SkipCounter)) {
    pb.Owner.CountDropped();
    lib::avutil.av_frame_move_ref(held.Frame.get(), frame);
    held.Pos = pos;
    held.CountedAsDropped = true;
    return true;
  }
  return FilterAndQueue(pb, filter, frame, filtered, pos);
}

// The decoder has given up its last picture: a held one is the file's last and is shown after
// all (no longer counted as dropped); false when the playback aborts. A seek past the last
// picture lands on it.
bool OutputHeldPicture(TPlayback& pb, TVideoFilter& filter, AVFrame* filtered, THeldPicture& held,
                       TSeekLanding& landing) {
  landing.Target = playermath::kNoValue;
  bool running = true;
  if (held.Holds()) {
    if (held.CountedAsDropped) pb.Owner.CountDropped(-1);
    SeekLanded(pb);
    running = FilterAndQueue(pb, filter, held.Frame.get(), filtered, held.Pos);
    lib::avutil.av_frame_unref(held.Frame.get());
  }
  pb.SoundWaitsForPicture = false;
  return running;
}

}  // namespace

void VideoThreadMain(TPlayback* pbPtr) {
  NameThisThread("tarvex-video");
  TPlayback& pb = *pbPtr;
  TPacket pkt = MakePacket();
  TFrame frame = MakeFrame();
  TFrame filtered = MakeFrame();
  TVideoFilter filter;
  THeldPicture held;
  TSeekLanding landing;
  {
    std::lock_guard lock(pb.SyncLock);
    pb.Timing.LastFramePts = static_cast<double>(playermath::kNoValue);
    pb.Timing.LastDelay = 0.04;
    pb.Timing.FrameTimer = NowSeconds();
  }
  AVCodecContext* dec = pb.VideoDec.get();
  bool running = true;
  while (running && !pb.VideoQ.Aborted()) {
    while (pb.Paused.load() && !pb.VideoQ.Aborted() && !pb.SeekWhilePaused.load() &&
           pb.StepCountdown.load() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pb.VideoQ.Get(pkt.get(), true) < 0) break;
    if (TPacketQueue::IsFlushMarker(pkt.get())) {
      HandleFlush(pb, held.Frame.get());
      landing.Target = pb.SeekTarget.load();
      continue;
    }
    const bool endOfFile = pkt->data == nullptr && pkt->size == 0;
    const int64_t pos = pkt->pos;
    int sent = lib::avcodec.avcodec_send_packet(dec, endOfFile ? nullptr : pkt.get());
    lib::avcodec.av_packet_unref(pkt.get());
    bool gotPicture = false;
    for (;;) {
      const int received = lib::avcodec.avcodec_receive_frame(dec, frame.get());
      if (received < 0) {
        if (received == AVERROR_EOF) {
          // Marked after the last picture is queued: the end waits for the queue to run empty.
          running = OutputHeldPicture(pb, filter, filtered.get(), held, landing);
          pb.VideoDecoderDrained = true;
        } else if (received != AVERROR(EAGAIN)) {
          pb.Owner.Log(llWarning, "Video decoding failed: " + std::to_string(received));
        }
        break;
      }
      gotPicture = true;
      pb.PictureDecoded = true;
      running = OutputPicture(pb, filter, frame.get(), filtered.get(), held, landing, pos);
      lib::avutil.av_frame_unref(frame.get());
      if (!running) break;
    }
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN))
      pb.Owner.Log(llWarning, "Video decoding failed: " + std::to_string(sent));
    if (endOfFile && !gotPicture && !pb.EndReported.load()) pb.Owner.ReportPosition(pb);
  }
}

}  // namespace tarvex

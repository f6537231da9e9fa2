// The video thread: decodes the video queue's packets, picks each picture's time, thins pictures
// out when the display falls behind, turns rotated pictures upright and converts every picture
// to planar YUV 4:2:0 through a small filter graph, then hands it to the picture queue.
#include <chrono>
#include <string>
#include <thread>

#include "Bindings.h"
#include "FilterChain.h"
#include "MyUtils.h"
#include "Playback.h"
#include "PlayerCore.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// buffer -> [turn upright] -> format=yuv420p -> buffersink, rebuilt when the decoded size or
// format changes. The graph's source is timed in microseconds.
struct TVideoFilter {
  TFilterGraph Graph;
  AVFilterContext* Source = nullptr;
  AVFilterContext* Sink = nullptr;
  int Width = -1, Height = -1, Format = -1;

  bool Matches(const AVFrame* frame) const {
    return Graph && frame->width == Width && frame->height == Height && frame->format == Format;
  }
};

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

bool BuildFilter(TPlayback& pb, TVideoFilter& filter, const AVFrame* frame) {
  filter = TVideoFilter{};
  filter.Graph.reset(lib::avfilter.avfilter_graph_alloc());
  if (!filter.Graph) return false;
  // Bicubic scaling for the converter the graph inserts before the format filter.
  filter.Graph->scale_sws_opts = lib::avutil.av_strdup(FormatText("flags=%d", SWS_BICUBIC).c_str());
  const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
  const std::string args = PictureSourceArgs(frame->width, frame->height, frame->format, sar);
  const std::string chain = std::string(RotationChain(pb.Rotation)) + "format=pix_fmts=yuv420p";
  const bool ok = lib::avfilter.avfilter_graph_create_filter(
                      &filter.Source, lib::avfilter.avfilter_get_by_name("buffer"), "ffplay_input",
                      args.c_str(), nullptr, filter.Graph.get()) >= 0 &&
                  lib::avfilter.avfilter_graph_create_filter(
                      &filter.Sink, lib::avfilter.avfilter_get_by_name("buffersink"), "ffplay_output",
                      nullptr, nullptr, filter.Graph.get()) >= 0 &&
                  LinkFilterChain(filter.Graph.get(), filter.Source, chain, filter.Sink) >= 0;
  if (!ok) {
    pb.Owner.Log(llError, "Cannot build the video filter graph");
    filter = TVideoFilter{};
    return false;
  }
  filter.Width = frame->width;
  filter.Height = frame->height;
  filter.Format = frame->format;
  return true;
}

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
  pb.Owner.FrameQueued.Set();
  pb.EndReported = false;
  if (pb.StepCountdown.load() != 0 && pb.StepCountdown.fetch_add(1) + 1 >= 2) {
    pb.StepCountdown = 0;
    pb.Owner.RaiseState(pb.Session, psPause);
  }
  if (pb.Owner.StepFlag.load() && !pb.Paused.load()) TogglePause(pb);
}

// Filters a timed picture and queues what comes out; false when the playback aborts.
bool FilterAndQueue(TPlayback& pb, TVideoFilter& filter, AVFrame* frame, AVFrame* filtered, int64_t pos) {
  if (!filter.Matches(frame) && !BuildFilter(pb, filter, frame)) return true;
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

// The last picture thinned out because the display fell behind, kept (timed) until the next
// picture is queued: when the decoder runs dry first, the file ends on it instead of on an
// earlier picture, or on none.
struct THeldPicture {
  TFrame Frame = MakeFrame();
  int64_t Pos = -1;
  bool Holds() const { return Frame && Frame->buf[0] != nullptr; }
};

// Times one decoded picture, then filters and queues it unless the display is behind and it is
// thinned out (it is held then); false when the playback aborts.
bool OutputPicture(TPlayback& pb, TVideoFilter& filter, AVFrame* frame, AVFrame* filtered, THeldPicture& held,
                   int64_t pos) {
  const AVRational tb = pb.VideoSt->time_base;
  frame->pts = lib::avutil.av_rescale_q(ChooseFramePts(pb, frame), tb, AVRational{1, AV_TIME_BASE});
  if (pb.SeekJustCompleted.load() && pb.FlushProcessed.load()) {
    pb.SeekJustCompleted = false;
    pb.SeekWhilePaused = false;
  }
  float ratio;
  {
    std::lock_guard lock(pb.PictLock);
    ratio = pb.SkipRatio;
  }
  lib::avutil.av_frame_unref(held.Frame.get());
  if (!playermath::ShowDecodedPicture(ratio, pb.SkipCounter)) {
    pb.Owner.CountDropped();
    lib::avutil.av_frame_move_ref(held.Frame.get(), frame);
    held.Pos = pos;
    return true;
  }
  return FilterAndQueue(pb, filter, frame, filtered, pos);
}

// The decoder has given up its last picture: a held one is the file's last and is shown after
// all (no longer counted as dropped); false when the playback aborts.
bool OutputHeldPicture(TPlayback& pb, TVideoFilter& filter, AVFrame* filtered, THeldPicture& held) {
  if (!held.Holds()) return true;
  pb.Owner.CountDropped(-1);
  const bool running = FilterAndQueue(pb, filter, held.Frame.get(), filtered, held.Pos);
  lib::avutil.av_frame_unref(held.Frame.get());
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
          running = OutputHeldPicture(pb, filter, filtered.get(), held);
          pb.VideoDecoderDrained = true;
        } else if (received != AVERROR(EAGAIN)) {
          pb.Owner.Log(llWarning, "Video decoding failed: " + std::to_string(received));
        }
        break;
      }
      gotPicture = true;
      pb.PictureDecoded = true;
      running = OutputPicture(pb, filter, frame.get(), filtered.get(), held, pos);
      lib::avutil.av_frame_unref(frame.get());
      if (!running) break;
    }
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN))
      pb.Owner.Log(llWarning, "Video decoding failed: " + std::to_string(sent));
    if (endOfFile && !gotPicture && !pb.EndReported.load()) pb.Owner.ReportPosition(pb);
  }
}

}  // namespace tarvex

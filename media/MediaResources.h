// RAII holders for every library object the engine, the probe and the media layer own: one owner
// per object, released in reverse order of creation; every deleter calls through the tables.
#pragma once

#include <memory>

#include "Bindings.h"
#include "MediaIO.h"

namespace tarvex {

// A format context that was only allocated (not opened as an input): avformat_free_context.
struct FormatContextDeleter {
  void operator()(AVFormatContext* ctx) const {
    if (ctx) lib::avformat.avformat_free_context(ctx);
  }
};
using TFormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// An input opened with OpenInputContainer: closed with CloseInputContainer.
struct InputContainerCloser {
  void operator()(AVFormatContext* ctx) const {
    if (ctx) CloseInputContainer(&ctx);
  }
};
using TInputContainer = std::unique_ptr<AVFormatContext, InputContainerCloser>;

// An option dictionary handed to an open call (what the call did not take stays in it).
class TDictionary {
 public:
  TDictionary() = default;
  ~TDictionary() { lib::avutil.av_dict_free(&dict_); }
  TDictionary(const TDictionary&) = delete;
  TDictionary& operator=(const TDictionary&) = delete;
  AVDictionary** Address() { return &dict_; }
  AVDictionary* Get() const { return dict_; }

 private:
  AVDictionary* dict_ = nullptr;
};

// The open ends of a filter graph description (avfilter_graph_parse_ptr's in/out lists).
class TFilterInOut {
 public:
  TFilterInOut() = default;
  explicit TFilterInOut(AVFilterInOut* list) : list_(list) {}
  ~TFilterInOut() { lib::avfilter.avfilter_inout_free(&list_); }
  TFilterInOut(const TFilterInOut&) = delete;
  TFilterInOut& operator=(const TFilterInOut&) = delete;
  AVFilterInOut** Address() { return &list_; }
  AVFilterInOut* Get() const { return list_; }
  AVFilterInOut* Release() {
    AVFilterInOut* list = list_;
    list_ = nullptr;
    return list;
  }

 private:
  AVFilterInOut* list_ = nullptr;
};

struct CodecContextDeleter {
  void operator()(AVCodecContext* ctx) const {
    if (!ctx) return;
    // The two-pass statistics input belongs to the caller: the library never frees it.
    lib::avutil.av_freep(&ctx->stats_in);
    lib::avcodec.avcodec_free_context(&ctx);
  }
};
using TCodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
  void operator()(AVFrame* frame) const {
    if (frame) lib::avutil.av_frame_free(&frame);
  }
};
using TFrame = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* pkt) const {
    if (pkt) lib::avcodec.av_packet_free(&pkt);
  }
};
using TPacket = std::unique_ptr<AVPacket, PacketDeleter>;

struct ScalerDeleter {
  void operator()(SwsContext* sws) const {
    if (sws) lib::swscale.sws_freeContext(sws);
  }
};
using TScaler = std::unique_ptr<SwsContext, ScalerDeleter>;

struct ResamplerDeleter {
  void operator()(SwrContext* swr) const {
    if (swr) lib::swresample.swr_free(&swr);
  }
};
using TResampler = std::unique_ptr<SwrContext, ResamplerDeleter>;

struct AudioFifoDeleter {
  void operator()(AVAudioFifo* fifo) const {
    if (fifo) lib::avutil.av_audio_fifo_free(fifo);
  }
};
using TAudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

struct FilterGraphDeleter {
  void operator()(AVFilterGraph* graph) const {
    if (graph) lib::avfilter.avfilter_graph_free(&graph);
  }
};
using TFilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

struct BitstreamFilterDeleter {
  void operator()(AVBSFContext* bsf) const {
    if (bsf) lib::avcodec.av_bsf_free(&bsf);
  }
};
using TBitstreamFilter = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;

inline TFrame MakeFrame() { return TFrame(lib::avutil.av_frame_alloc()); }
inline TPacket MakePacket() { return TPacket(lib::avcodec.av_packet_alloc()); }

}  // namespace tarvex

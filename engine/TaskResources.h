// RAII holders for the library objects a task owns; every deleter calls through the tables.
#pragma once

#include <memory>

#include "Bindings.h"

namespace tarvex {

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

// RAII holders for every library object the engine, the probe and the media layer own: one owner
// per object, released in reverse order of creation; every deleter calls through the tables.
#pragma once

#include <memory>
#include <utility>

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

// An output container: its byte stream is closed when the format writes to a file (the trailer
// is the owner's business), then the context with its streams is freed.
struct OutputContainerCloser {
  void operator()(AVFormatContext* ctx) const {
    if (!ctx) return;
    if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE) && ctx->pb) CloseIOContext(&ctx->pb);
    lib::avformat.avformat_free_context(ctx);
  }
};
using TOutputContainer = std::unique_ptr<AVFormatContext, OutputContainerCloser>;

// An object the libraries fill through a T** parameter and free through one (dictionaries,
// filter in/out lists): Address() is what the call takes, Release() hands ownership on.
template <class T, class Free>
class TOutParamHolder {
 public:
  TOutParamHolder() = default;
  explicit TOutParamHolder(T* object) : object_(object) {}
  ~TOutParamHolder() {
    if (object_) Free{}(&object_);
  }
  TOutParamHolder(const TOutParamHolder&) = delete;
  TOutParamHolder& operator=(const TOutParamHolder&) = delete;
  T** Address() { return &object_; }
  T* Get() const { return object_; }
  T* Release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

struct DictionaryFree {
  void operator()(AVDictionary** dict) const { lib::avutil.av_dict_free(dict); }
};
// An option dictionary handed to an open call (what the call did not take stays in it).
using TDictionary = TOutParamHolder<AVDictionary, DictionaryFree>;

struct FilterInOutFree {
  void operator()(AVFilterInOut** list) const { lib::avfilter.avfilter_inout_free(list); }
};
// The open ends of a filter graph description (avfilter_graph_parse_ptr's in/out lists).
using TFilterInOut = TOutParamHolder<AVFilterInOut, FilterInOutFree>;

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

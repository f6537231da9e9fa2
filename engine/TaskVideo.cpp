// The video path: upright rotation (and the input's own turn and mirror), pre-processing (frame counter, deinterlacing, the custom
// hook or frame-hook modules), frame-rate conversion by duplicating and dropping, crop and scale,
// encoding, and the statistics file.
#include <cmath>
#include <cstring>

#include "Bindings.h"
#include "ConvertTask.h"
#include "FilterChain.h"
#include "MediaLogger.h"
#include "MediaUtils.h"
#include "PictureTurn.h"
#include "TextFormat.h"
#include "VideoSync.h"

namespace tarvex {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// The old in-place deinterlacer: the top field (even lines) is kept and every line of the
// bottom field is rebuilt by a vertical filter (-1 4 2 4 -1) / 8 centred on it, so its
// neighbours of the top field weigh most. Each 8-bit plane is done on its own and a picture
// keeps its timing (no frame of delay). Filtering every line would swap the two fields.
bool DeinterlacePlane(uint8_t* data, int linesize, int width, int height) {
  if (height < 3 || width <= 0) return true;
  std::vector<uint8_t> original(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(&original[static_cast<size_t>(y) * width], data + static_cast<ptrdiff_t>(y) * linesize, width);
  auto row = [&](int y) { return &original[static_cast<size_t>(std::clamp(y, 0, height - 1)) * width]; };
  for (int y = 1; y < height; y += 2) {
    const uint8_t *a2 = row(y - 2), *a1 = row(y - 1), *c = row(y), *b1 = row(y + 1), *b2 = row(y + 2);
    uint8_t* out = data + static_cast<ptrdiff_t>(y) * linesize;
    for (int x = 0; x < width; ++x) {
      const int sum = -a2[x] + 4 * a1[x] + 2 * c[x] + 4 * b1[x] - b2[x];
      out[x] = static_cast<uint8_t>(std::clamp((sum + 4) >> 3, 0, 255));
    }
  }
  return true;
}

bool Deinterlace(AVFrame* frame) {
  int chromaShiftW = 0, chromaShiftH = 0;
  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: chromaShiftW = chromaShiftH = 1; break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: chromaShiftW = 1; break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: break;
    case AV_PIX_FMT_YUV411P: chromaShiftW = 2; break;
    case AV_PIX_FMT_GRAY8:
      return DeinterlacePlane(frame->data[0], frame->linesize[0], frame->width, frame->height);
    default: return false;
  }
  DeinterlacePlane(frame->data[0], frame->linesize[0], frame->width, frame->height);
  const int cw = -((-frame->width) >> chromaShiftW), ch = -((-frame->height) >> chromaShiftH);
  DeinterlacePlane(frame->data[1], frame->linesize[1], cw, ch);
  DeinterlacePlane(frame->data[2], frame->linesize[2], cw, ch);
  return true;
}

}  // namespace

// The filter graph that turns this stream's pictures upright and then by the input's own turn
// and mirror; without it (it cannot be built) the pictures are converted as stored.
void TCustomConvertTask::BuildRotator(TInputStream& ist, const AVFrame* frame) {
  const std::string chain = PictureTurnChain(ist.rotation, ist.mirror);
  ist.rotator.reset(lib::avfilter.avfilter_graph_alloc());
  const AVRational sar = frame->sample_aspect_ratio.num ? frame->sample_aspect_ratio : AVRational{1, 1};
  const std::string args = PictureSourceArgs(frame->width, frame->height, frame->format, sar);
  const bool ok = ist.rotator &&
                  lib::avfilter.avfilter_graph_create_filter(
                      &ist.rotatorSrc, lib::avfilter.avfilter_get_by_name("buffer"), "src", args.c_str(),
                      nullptr, ist.rotator.get()) >= 0 &&
                  lib::avfilter.avfilter_graph_create_filter(
                      &ist.rotatorSink, lib::avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                      nullptr, ist.rotator.get()) >= 0 &&
                  LinkFilterChain(ist.rotator.get(), ist.rotatorSrc, chain, ist.rotatorSink) >= 0;
  if (!ok) {
    Log(llError, "Cannot turn the video as its rotation asks; it is converted as stored");
    ist.rotation = 0;
    ist.mirror = false;
    ist.rotator.reset();
  }
}

// Pictures stored turned (display rotation 90, 180 or 270), and those of an input with a turn or
// mirror of its own, go through a small filter graph that turns them; `holder` keeps the turned
// picture alive.
AVFrame* TCustomConvertTask::TurnUpright(TInputStream& ist, AVFrame* frame, TFrame& holder) {
  if (!ist.rotation && !ist.mirror) return frame;
  if (!ist.rotator) BuildRotator(ist, frame);
  if (!ist.rotator) return frame;
  holder = MakeFrame();
  if (lib::avfilter.av_buffersrc_add_frame_flags(ist.rotatorSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
      lib::avfilter.av_buffersink_get_frame(ist.rotatorSink, holder.get()) >= 0)
    return holder.get();
  return frame;
}

void TCustomConvertTask::HandleDecodedVideo(TInputStream& ist, AVFrame* decoded) {
  // Whole pictures outside the kept part of the input (before the start point, from the end
  // of the recording time on) are dropped before anything processes them.
  if (!ist.window.Contains(ist.pts)) return;
  TFrame upright;
  AVFrame* frame = TurnUpright(ist, decoded, upright);

  PreProcessPicture(ist, frame);

  for (auto& ostPtr : ost_) {
    TOutputStream& ost = *ostPtr;
    if (ist_[ost.source].get() != &ist || !ost.encodingNeeded || !ost.enc || ost.decl->kind != AVMEDIA_TYPE_VIDEO)
      continue;
    if (!ost.graph) {
      VideoOutput(ost, ist, frame);
      continue;
    }
    frame->pts = ist.pts;
    if (lib::avfilter.av_buffersrc_add_frame_flags(ost.graphSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      Log(llError, "Error while feeding the filter graph");
      continue;
    }
    TFrame filtered = MakeFrame();
    const int64_t decodedPts = ist.pts;
    while (lib::avfilter.av_buffersink_get_frame(ost.graphSink, filtered.get()) >= 0) {
      if (filtered->pts != AV_NOPTS_VALUE) ist.pts = filtered->pts;
      VideoOutput(ost, ist, filtered.get());
      lib::avutil.av_frame_unref(filtered.get());
    }
    ist.pts = decodedPts;
  }
}

void TCustomConvertTask::PreProcessPicture(TInputStream& ist, AVFrame* frame) {
  ++frameNumber_;
  const bool hook = CustomHook && hookEnabled_;
  const bool modules = state_.useFrameHooks && hookEnabled_ && !frameHooks_.Empty();
  if (!state_.deinterlace && !hook && !modules) return;
  // The picture is changed in place: make sure this frame owns its pixels.
  if (lib::avutil.av_frame_make_writable(frame) < 0) {
    Log(llError, "hook buf malloc error.");
    return;
  }
  if (state_.deinterlace && !Deinterlace(frame)) Log(llError, "Deinterlacing failed.");
  if (hook)
    CustomHookExchange(ist, frame);
  else if (modules)
    ProcessFrameHooks(frameHooks_, frame, ist.pts);
}

void TCustomConvertTask::CustomHookExchange(TInputStream& ist, AVFrame* frame) {
  bool stopHook = false;
  bool update = true;
  if (!hookConverter_.FrameToBitmap(frame)) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    stopHook = true;
  } else {
    try {
      CustomHook(this, hookConverter_.Bitmap(), stopHook, update, ist.pts, frameNumber_);
    } catch (const std::exception& e) {
      Log(llError, std::string("Error occurs OnCustomHook: ") + e.what());
      update = false;
    } catch (...) {
      Log(llError, "Error occurs OnCustomHook: unknown error");
      update = false;
    }
    if (update && !hookConverter_.BitmapToPicture(frame->data, frame->linesize, frame->format, frame->height,
                                                  frame->width)) {
      Log(llError, "Cannot initialize the fromRGB conversion context");
      stopHook = true;
    }
  }
  if (stopHook) hookEnabled_ = false;
}

void TCustomConvertTask::VideoOutput(TOutputStream& ost, TInputStream& ist, AVFrame* frame) {
  const int64_t framesToWrite = FramesToWrite(ost, ist);
  if (framesToWrite <= 0) return;
  TFrame cropped = CropPicture(ost, frame);
  if (!cropped) {
    if (state_.exitOnError) throw EngineException("error cropping picture");
    Log(llError, "error cropping picture");
    return;
  }
  AVFrame* final = ost.graph ? cropped.get() : FitPictureToEncoder(ost, ist, frame, cropped);
  WriteVideoFrames(ost, final, frame, framesToWrite);
}

int64_t TCustomConvertTask::FramesToWrite(TOutputStream& ost, const TInputStream& ist) {
  AVCodecContext* enc = ost.enc;
  const TInputStream& sync = *ist_[ost.syncInput];
  const double syncPosition =
      static_cast<double>(sync.pts - state_.startTime) / AV_TIME_BASE / av_q2d(enc->time_base);
  const bool variableFps = outputs_[ost.file]->ctx->oformat->flags & AVFMT_VARIABLE_FPS;
  const TVideoSyncDecision decision = DecideVideoSync(syncPosition, ost.outputPosition, state_.videoSyncMethod,
                                                      variableFps, state_.dtsDeltaThreshold / av_q2d(enc->time_base));
  if (decision.move) ost.outputPosition = decision.position;
  if (decision.discontinuity && state_.verbosity >= 0)
    Log(llVerbose, FormatText("video timestamp discontinuity of %0.3f s: the picture is written once",
                              (syncPosition - static_cast<double>(ost.outputPosition)) * av_q2d(enc->time_base)));
  // Nothing is written at or after the end of the recording time; that is no drop.
  const int64_t framesToEnd = FramesBeforeEnd(ost, ist);
  if (state_.videoSyncMethod != 0 && framesToEnd > 0) CountDupOrDrop(decision.frames);
  return std::min({decision.frames, framesToEnd, state_.maxFrames[0] - ost.framesWritten});
}

TFrame TCustomConvertTask::CropPicture(const TOutputStream& ost, const AVFrame* frame) {
  // A view of the picture without the crop bands (no copy), unless a filter graph crops.
  TFrame cropped(lib::avutil.av_frame_clone(frame));
  if (!cropped) throw EngineException("Not enough memory");
  if (ost.graph || !ost.cropNeeded) return cropped;
  cropped->crop_top = ost.topBand;
  cropped->crop_bottom = ost.bottomBand;
  cropped->crop_left = ost.leftBand;
  cropped->crop_right = ost.rightBand;
  if (lib::avutil.av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED) < 0) return nullptr;
  return cropped;
}

AVFrame* TCustomConvertTask::FitPictureToEncoder(TOutputStream& ost, const TInputStream& ist, const AVFrame* frame,
                                                 TFrame& cropped) {
  AVCodecContext* enc = ost.enc;
  const bool changed = cropped->width != ost.resampleWidth || cropped->height != ost.resampleHeight ||
                       cropped->format != ost.resamplePixFmt;
  if (changed) {
    Log(llQuiet, FormatText("Input Stream #%d.%d frame size changed to %dx%d, %s", ist.file, ist.index, frame->width,
                            frame->height, lib::avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))));
    if (!ost.resampleNeeded) {
      // The encoder was set up for the old size: from here on the picture must be scaled.
      ost.resampleNeeded = true;
      ost.originalWidth = ost.resampleWidth + ost.origLeftBand + ost.origRightBand;
      ost.originalHeight = ost.resampleHeight + ost.origTopBand + ost.origBottomBand;
      ost.resampled = MakeFrame();
      ost.resampled->format = enc->pix_fmt;
      ost.resampled->width = enc->width;
      ost.resampled->height = enc->height;
      if (lib::avutil.av_frame_get_buffer(ost.resampled.get(), 0) < 0)
        throw EngineException("Cannot allocate temp picture, check pix fmt");
    }
  }
  if (!ost.resampleNeeded) return cropped.get();
  if (changed || !ost.scaler) {
    if (changed && ost.originalWidth > 0 && ost.originalHeight > 0) {
      // Crop bands follow the new size in proportion, kept even for chroma.
      auto band = [](int size, int amount, int original) {
        return static_cast<int>(static_cast<int64_t>(size) * amount / original) & ~1;
      };
      ost.topBand = band(frame->height, ost.origTopBand, ost.originalHeight);
      ost.bottomBand = band(frame->height, ost.origBottomBand, ost.originalHeight);
      ost.leftBand = band(frame->width, ost.origLeftBand, ost.originalWidth);
      ost.rightBand = band(frame->width, ost.origRightBand, ost.originalWidth);
      TFrame recropped = CropPicture(ost, frame);
      if (recropped) cropped = std::move(recropped);
    }
    ost.resampleWidth = cropped->width;
    ost.resampleHeight = cropped->height;
    ost.resamplePixFmt = cropped->format;
    ost.scaler.reset(lib::swscale.sws_getContext(cropped->width, cropped->height,
                                                 static_cast<AVPixelFormat>(cropped->format), enc->width, enc->height,
                                                 enc->pix_fmt, state_.scalerFlags, nullptr, nullptr, nullptr));
    if (!ost.scaler) throw EngineException("Cannot get resampling context");
  }
  // The encoder may still hold the previous picture: write into a buffer of our own.
  if (lib::avutil.av_frame_make_writable(ost.resampled.get()) < 0) throw EngineException("Not enough memory");
  lib::swscale.sws_scale(ost.scaler.get(), cropped->data, cropped->linesize, 0, cropped->height, ost.resampled->data,
                         ost.resampled->linesize);
  return ost.resampled.get();
}

void TCustomConvertTask::WriteVideoFrames(TOutputStream& ost, AVFrame* picture, const AVFrame* decoded,
                                          int64_t count) {
  for (int64_t i = 0; i < count && !stopRequested_.load(); ++i) {
    pause_.WaitWhilePaused([this] { return stopRequested_.load(); });
    if (stopRequested_.load()) break;
    int codedSize = 0;
    EncodeVideoFrame(ost, picture, decoded, codedSize);
    ost.outputPosition++;
    ost.framesWritten++;
    // The statistics line names the frame just counted and the time it reaches.
    if (codedSize > 0 && !state_.vstatsFile.empty()) WriteVideoStatistics(ost, codedSize);
  }
}

int64_t TCustomConvertTask::FramesBeforeEnd(const TOutputStream& ost, const TInputStream& ist) const {
  if (ist.window.end == INT64_MAX) return INT64_MAX;
  // Output positions whose start lies before the end of the recording time.
  const int64_t endPosition = lib::avutil.av_rescale_q_rnd(ist.window.end - state_.startTime, kMicroseconds,
                                                           ost.enc->time_base, AV_ROUND_UP);
  return std::max<int64_t>(0, endPosition - ost.outputPosition);
}

void TCustomConvertTask::CountDupOrDrop(int64_t frames) {
  if (frames == 0) {
    ++dropFrames_;
    dupOrDropChanged_ = true;
    if (state_.verbosity > 2) Log(llVerbose, "*** drop!");
  } else if (frames > 1) {
    dupFrames_ += static_cast<int>(frames - 1);
    dupOrDropChanged_ = true;
    if (state_.verbosity > 2) Log(llVerbose, FormatText("*** %d dup!", static_cast<int>(frames - 1)));
  }
}

void TCustomConvertTask::EncodeVideoFrame(TOutputStream& ost, AVFrame* picture, const AVFrame* decoded,
                                          int& codedSize) {
  TFrame copy(lib::avutil.av_frame_clone(picture));
  if (!copy) throw EngineException("Not enough memory");
  copy->interlaced_frame = decoded->interlaced_frame;
  if (ost.enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
    copy->top_field_first = state_.topFieldFirst == -1 ? decoded->top_field_first : state_.topFieldFirst;
  // Picture quality is in lambda units; fixed-quantiser encoders take it as the quantiser.
  if (state_.sameQuality)
    copy->quality = decoded->quality;
  else if (ost.enc->flags & AV_CODEC_FLAG_QSCALE)
    copy->quality = ost.enc->global_quality;
  else
    copy->quality = ost.lastQuality < 0 ? 0 : static_cast<int>(ost.lastQuality * FF_QP2LAMBDA);
  copy->pict_type = AV_PICTURE_TYPE_NONE;
  copy->pts = ost.outputPosition;
  copy->sample_aspect_ratio = ost.enc->sample_aspect_ratio;
  if (lib::avcodec.avcodec_send_frame(ost.enc, copy.get()) < 0) throw EngineException("Video encoding failed");
  if (previewFlags_) ProducePreview(copy.get(), ost.enc);
  const int64_t before = videoBytes_;
  ReceiveEncodedPackets(ost, true);
  codedSize = static_cast<int>(videoBytes_ - before);
}

void TCustomConvertTask::WriteVideoStatistics(TOutputStream& ost, int frameSize) {
  if (!vstatsFile_) {
    vstatsFile_ = std::fopen(state_.vstatsFile.c_str(), "w");
    if (!vstatsFile_) throw EngineException("fopen fail: " + state_.vstatsFile);
  }
  const double q = ost.lastQuality < 0 ? 0.0 : ost.lastQuality;
  std::fprintf(vstatsFile_, "frame= %5d q= %2.1f ", static_cast<int>(ost.framesWritten), q);
  std::fprintf(vstatsFile_, "f_size= %6d ", frameSize);
  double t = static_cast<double>(ost.outputPosition) * av_q2d(ost.enc->time_base);
  if (t < 0.01) t = 0.01;
  const double frameTime = av_q2d(ost.enc->time_base);
  std::fprintf(vstatsFile_, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               videoBytes_ / 1024.0, t, frameSize * 8.0 / frameTime / 1000.0, videoBytes_ * 8.0 / t / 1000.0);
  std::fprintf(vstatsFile_, "type= %c\n", lib::avutil.av_get_picture_type_char(static_cast<AVPictureType>(
                                              ost.lastPictType ? ost.lastPictType : AV_PICTURE_TYPE_I)));
}

}  // namespace tarvex

// A task's set of option contexts: one codec context per media kind (with that kind's
// defaults), a container context and a scaler context, plus the names set so far. The generic
// option setter looks names up across them the way the command-line options always worked.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FFmpeg.h"

namespace tarvex {

class TOptionContexts {
 public:
  // Media kinds in order: video, audio, data, subtitle, attachment.
  static constexpr int kKindCount = 5;
  static constexpr int kKindMasks[kKindCount] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                 AV_OPT_FLAG_SUBTITLE_PARAM, 0};

  explicit TOptionContexts(int scalerFlags = SWS_BICUBIC);
  ~TOptionContexts();
  TOptionContexts(const TOptionContexts&) = delete;
  TOptionContexts& operator=(const TOptionContexts&) = delete;

  AVCodecContext* Codec(int kind) const { return codec_[kind].get(); }  // kind = AVMEDIA_TYPE_VIDEO ...
  AVFormatContext* Format() const { return format_.get(); }
  SwsContext* Scaler() const { return scaler_.get(); }
  const std::vector<std::string>& RecordedNames() const { return recorded_; }

  // The generic setter; never throws. False for empty or unknown names and refused values
  // (a refused value is logged as "Invalid value "%s" for option "%s"" at error level).
  // A name none of the contexts knows may still be a private option of some codec (libx264's
  // "crf", "preset", ...) or of some container ("muxrate" of the MPEG muxers): it is then
  // recorded, unchecked, for the kinds whose codecs have it (the kind's letter in front of the
  // name picks one kind) or for the containers, and the result is True.
  bool SetOption(const std::string& name, const std::string& value);

  using TOptionList = std::vector<std::pair<std::string, std::string>>;
  // The private codec options recorded for a kind (video, audio or subtitle), in the order set.
  const TOptionList& PrivateOptions(int kind) const { return private_[kind]; }
  // The private container options recorded, in the order set.
  const TOptionList& FormatPrivateOptions() const { return formatPrivate_; }
  // Sets a kind's private options on a codec context allocated for its codec (before it is
  // opened). An option this codec does not have belongs to another codec and is skipped; a
  // refused value is logged like a refused generic value. Returns 0 or the first refusal.
  int ApplyPrivateOptions(AVCodecContext* codec, int kind) const;
  // The same for a container whose format is chosen (its private data exists).
  int ApplyFormatPrivateOptions(AVFormatContext* format) const;

  // For every recorded name: read its value from source as text and, when the option's flags
  // hold every required flag, set it on target.
  void ApplyRecordedOptions(void* target, void* source, int requiredFlags) const;

 private:
  struct CodecDeleter {
    void operator()(AVCodecContext* p) const;
  };
  struct FormatDeleter {
    void operator()(AVFormatContext* p) const;
  };
  struct ScalerDeleter {
    void operator()(SwsContext* p) const;
  };

  std::unique_ptr<AVCodecContext, CodecDeleter> codec_[kKindCount];
  std::unique_ptr<AVFormatContext, FormatDeleter> format_;
  std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
  std::vector<std::string> recorded_;
  TOptionList private_[kKindCount];
  TOptionList formatPrivate_;

  bool RecordPrivateOption(const std::string& name, const std::string& value);
  static int ApplyOptionList(void* target, const TOptionList& options);
};

}  // namespace tarvex

#include "OptionContexts.h"

#include "Bindings.h"
#include "MediaLogger.h"

namespace tarvex {

namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Longest option value carried from a template context to a real one.
constexpr size_t kMaxValueLength = 255;

// Whether any class below cls (every codec's or every container's private class) has the option.
bool HasChildOption(const AVClass* cls, const std::string& name, int mask) {
  if (!cls) return false;
  return lib::avutil.av_opt_find(const_cast<const AVClass**>(&cls), name.c_str(), nullptr, mask,
                                 AV_OPT_SEARCH_FAKE_OBJ | AV_OPT_SEARCH_CHILDREN) != nullptr;
}

// The kind a leading media letter names, or -1.
int KindOfPrefix(char letter) {
  switch (letter) {
    case 'a':
      return AVMEDIA_TYPE_AUDIO;
    case 'v':
      return AVMEDIA_TYPE_VIDEO;
    case 's':
      return AVMEDIA_TYPE_SUBTITLE;
    default:
      return -1;
  }
}

}  // namespace

void TOptionContexts::CodecDeleter::operator()(AVCodecContext* p) const {
  if (p && lib::avcodec.avcodec_free_context) lib::avcodec.avcodec_free_context(&p);
}

void TOptionContexts::FormatDeleter::operator()(AVFormatContext* p) const {
  if (p && lib::avformat.avformat_free_context) lib::avformat.avformat_free_context(p);
}

void TOptionContexts::ScalerDeleter::operator()(SwsContext* p) const {
  if (p && lib::swscale.sws_freeContext) lib::swscale.sws_freeContext(p);
}

TOptionContexts::TOptionContexts(int scalerFlags) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    codec_[kind].reset(lib::avcodec.avcodec_alloc_context3(nullptr));
    // A context without a codec carries every generic default, with the audio aliases applied
    // last; re-applying the kind's own options gives that kind's defaults (video bit rate etc.).
    // Kinds without a mask keep the plain defaults.
    if (codec_[kind] && kKindMasks[kind] != 0)
      lib::avutil.av_opt_set_defaults2(codec_[kind].get(), kKindMasks[kind], kKindMasks[kind]);
  }
  format_.reset(lib::avformat.avformat_alloc_context());
  scaler_.reset(lib::swscale.sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, scalerFlags,
                                            nullptr, nullptr, nullptr));
}

TOptionContexts::~TOptionContexts() = default;

bool TOptionContexts::SetOption(const std::string& rawName, const std::string& rawValue) {
  const std::string name = Trim(rawName);
  const std::string value = Trim(rawValue);
  if (name.empty() || value.empty()) return false;

  // The option as the libraries know it; differs from name only for a media-kind prefix.
  const AVOption* option = nullptr;
  int ret = 0;

  // A codec option goes to every kind whose mask it carries ("b" is a video and an audio
  // parameter, so it sets both bit rates), looked up on the video context since all five share
  // one option table. A mask of 0 accepts any option, so the data and attachment contexts follow
  // every codec option. The first refused value ends the walk.
  if (AVCodecContext* lookup = codec_[AVMEDIA_TYPE_VIDEO].get()) {
    for (int kind = 0; kind < kKindCount && ret >= 0; ++kind) {
      const AVOption* found = lib::avutil.av_opt_find(lookup, name.c_str(), nullptr, kKindMasks[kind], 0);
      if (!found || !codec_[kind]) continue;
      option = found;
      ret = lib::avutil.av_opt_set(codec_[kind].get(), name.c_str(), value.c_str(), 0);
    }
  }

  // Then the container and the scaler, each only when the name is theirs.
  for (void* obj : {static_cast<void*>(format_.get()), static_cast<void*>(scaler_.get())}) {
    if (option || !obj) continue;
    option = lib::avutil.av_opt_find(obj, name.c_str(), nullptr, 0, 0);
    if (option) ret = lib::avutil.av_opt_set(obj, name.c_str(), value.c_str(), 0);
  }

  // "vb", "ar"-style names: a leading media letter picks the context for the rest of the name.
  if (!option && name.size() > 1) {
    AVCodecContext* target = nullptr;
    switch (name[0]) {
      case 'a':
        target = codec_[AVMEDIA_TYPE_AUDIO].get();
        break;
      case 'v':
        target = codec_[AVMEDIA_TYPE_VIDEO].get();
        break;
      case 's':
        target = codec_[AVMEDIA_TYPE_SUBTITLE].get();
        break;
      default:
        break;
    }
    const std::string rest = name.substr(1);
    if (target) {
      option = lib::avutil.av_opt_find(target, rest.c_str(), nullptr, 0, 0);
      if (option) ret = lib::avutil.av_opt_set(target, rest.c_str(), value.c_str(), 0);
    }
  }

  if (!option) return RecordPrivateOption(name, value);
  if (ret < 0) {
    lib::avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(),
                       name.c_str());
    return false;
  }

  // Record the library's own name, so "vb" is later read back and applied as "b".
  recorded_.emplace_back(option->name);

  const bool codecDebug = codec_[AVMEDIA_TYPE_VIDEO] && codec_[AVMEDIA_TYPE_VIDEO]->debug != 0;
  const bool formatDebug = format_ && format_->debug != 0;
  if (codecDebug || formatDebug) MediaLogger().SetLogLevel(llDebug);
  return true;
}

bool TOptionContexts::RecordPrivateOption(const std::string& name, const std::string& value) {
  // Private options can only be checked against a real codec or container, so they are kept as
  // text until one exists; a name is taken only when some codec or container has it at all.
  const AVClass* codecClass = lib::avcodec.avcodec_get_class ? lib::avcodec.avcodec_get_class() : nullptr;
  bool found = false;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (kKindMasks[kind] == 0 || !HasChildOption(codecClass, name, kKindMasks[kind])) continue;
    private_[kind].emplace_back(name, value);
    found = true;
  }
  if (!found && name.size() > 1) {
    const int kind = KindOfPrefix(name[0]);
    const std::string rest = name.substr(1);
    if (kind >= 0 && HasChildOption(codecClass, rest, kKindMasks[kind])) {
      private_[kind].emplace_back(rest, value);
      found = true;
    }
  }
  if (!found && lib::avformat.avformat_get_class && HasChildOption(lib::avformat.avformat_get_class(), name, 0)) {
    formatPrivate_.emplace_back(name, value);
    found = true;
  }
  return found;
}

int TOptionContexts::ApplyOptionList(void* target, const TOptionList& options) {
  if (!target) return 0;
  int first = 0;
  for (const auto& [name, value] : options) {
    const int ret = lib::avutil.av_opt_set(target, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0 || ret == AVERROR_OPTION_NOT_FOUND) continue;
    lib::avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(),
                       name.c_str());
    if (first == 0) first = ret;
  }
  return first;
}

int TOptionContexts::ApplyPrivateOptions(AVCodecContext* codec, int kind) const {
  if (kind < 0 || kind >= kKindCount) return 0;
  return ApplyOptionList(codec, private_[kind]);
}

int TOptionContexts::ApplyFormatPrivateOptions(AVFormatContext* format) const {
  return ApplyOptionList(format, formatPrivate_);
}

void TOptionContexts::ApplyRecordedOptions(void* target, void* source, int requiredFlags) const {
  if (!target || !source) return;
  for (const std::string& name : recorded_) {
    const AVOption* option = lib::avutil.av_opt_find(source, name.c_str(), nullptr, 0, 0);
    if (!option || (option->flags & requiredFlags) != requiredFlags) continue;
    uint8_t* text = nullptr;
    if (lib::avutil.av_opt_get(source, name.c_str(), 0, &text) < 0 || !text) continue;
    std::string value(reinterpret_cast<const char*>(text));
    lib::avutil.av_free(text);
    if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
    // Generic options only: a codec's private option of the same name means something else.
    lib::avutil.av_opt_set(target, name.c_str(), value.c_str(), 0);
  }
}

}  // namespace tarvex

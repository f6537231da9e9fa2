#include "StreamChoice.h"

namespace tarvex {

int64_t StreamChoiceScore(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  // A picture of no size or a sound of no rate is a stream the analysis never saw the content of
  // (a program table announced it, no packet followed): nothing to convert from.
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0)) return -1;
  if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
    return -1;
  // A stream whose packets the analysis met outweighs any size; a track that is declared and
  // holds nothing (or a program whose packets never come) loses to one that plays.
  int64_t score = 0;
  if (st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) score += 100000000;
  if (st->disposition & AV_DISPOSITION_DEFAULT) score += 5000000;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Cover art is a picture only when nothing else is.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 1;
    score += static_cast<int64_t>(par->width) * par->height;
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    score += par->ch_layout.nb_channels;
  }
  return score;
}

int PreferredInputStream(const AVFormatContext* ic, AVMediaType kind) {
  int best = -1;
  int64_t bestScore = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->discard == AVDISCARD_ALL || st->codecpar->codec_type != kind) continue;
    const int64_t score = StreamChoiceScore(st);
    if (score >= 0 && score > bestScore) {
      bestScore = score;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace tarvex

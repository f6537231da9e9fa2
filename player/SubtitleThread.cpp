// The subtitle thread: decodes bitmap subtitles into a queue of four, with their palettes turned
// into Y, U, V and alpha so the display blends them straight into the YUV picture.
#include <chrono>
#include <thread>

#include "Bindings.h"
#include "MyUtils.h"
#include "Playback.h"
#include "PlayerCore.h"

namespace tarvex {

void FreeQueuedSubtitle(TQueuedSubtitle& sp) {
  if (sp.Sub.num_rects || sp.Sub.rects) lib::avcodec.avsubtitle_free(&sp.Sub);
  sp.Sub = AVSubtitle{};
}

void ClearQueuedSubtitles(TPlayback& pb) {
  while (pb.SubpqSize > 0) {
    FreeQueuedSubtitle(pb.Subpq[pb.SubpqRindex]);
    pb.SubpqRindex = (pb.SubpqRindex + 1) % kSubtitleQueueSize;
    --pb.SubpqSize;
  }
  pb.SubCond.notify_all();
}

void SubtitleThreadMain(TPlayback* pbPtr) {
  NameThisThread("tarvex-subtitle");
  TPlayback& pb = *pbPtr;
  TPacket pkt = MakePacket();
  for (;;) {
    while (pb.Paused.load() && !pb.SubtitleQ.Aborted() && !pb.SeekWhilePaused.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read before the packet is taken: a seek after this point makes the packet stale.
    const int seeks = pb.SubtitleSeeks.load();
    if (pb.SubtitleQ.Get(pkt.get(), true) < 0) break;
    if (TPacketQueue::IsFlushMarker(pkt.get())) {
      lib::avcodec.avcodec_flush_buffers(pb.SubtitleDec.get());
      // What was decoded before the seek would hold back the subtitles of the new position
      // until the pictures pass its end (a seek back) or would show where it does not belong.
      std::lock_guard lock(pb.SubLock);
      ClearQueuedSubtitles(pb);
      continue;
    }
    bool stale;
    {
      std::unique_lock lock(pb.SubLock);
      while (pb.SubpqSize >= kSubtitleQueueSize && !pb.SubtitleQ.Aborted() &&
             pb.SubtitleSeeks.load() == seeks)
        pb.SubCond.wait_for(lock, std::chrono::milliseconds(10));
      stale = pb.SubtitleSeeks.load() != seeks;
    }
    if (pb.SubtitleQ.Aborted()) break;
    if (stale) {
      // A seek came while this packet waited for room; its flush marker is next in the queue.
      lib::avcodec.av_packet_unref(pkt.get());
      continue;
    }
    AVSubtitle sub{};
    int got = 0;
    const int64_t packetPts = pkt->pts;
    lib::avcodec.avcodec_decode_subtitle2(pb.SubtitleDec.get(), &sub, &got, pkt.get());
    lib::avcodec.av_packet_unref(pkt.get());
    if (!got) continue;
    if (sub.format != 0) {
      lib::avcodec.avsubtitle_free(&sub);
      continue;
    }
    for (unsigned i = 0; i < sub.num_rects; ++i) {
      AVSubtitleRect* rect = sub.rects[i];
      if (!rect->data[1]) continue;
      auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
      for (int j = 0; j < rect->nb_colors; ++j) palette[j] = playermath::PaletteToYuva(palette[j]);
    }
    std::lock_guard lock(pb.SubLock);
    TQueuedSubtitle& sp = pb.Subpq[pb.SubpqWindex];
    FreeQueuedSubtitle(sp);
    sp.Pts = packetPts != AV_NOPTS_VALUE ? packetPts * av_q2d(pb.SubtitleSt->time_base) : 0;
    sp.Sub = sub;
    pb.SubpqWindex = (pb.SubpqWindex + 1) % kSubtitleQueueSize;
    ++pb.SubpqSize;
  }
}

}  // namespace tarvex

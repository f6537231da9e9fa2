// A queue of demultiplexed packets between the read thread and one decoder, with the flush marker
// that tells the decoder a seek happened. Each packet counts its data size plus 72 bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "FFmpeg.h"

namespace tarvex {

class TPacketQueue {
 public:
  static constexpr int kPacketOverhead = 72;

  TPacketQueue() = default;
  ~TPacketQueue();
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // The flush marker: one process-wide empty packet; a queued packet whose data points at the
  // marker text is a flush request.
  static bool IsFlushMarker(const AVPacket* packet);
  static void MakeFlushMarker(AVPacket* packet);

  // Clears the abort flag and queues the flush marker.
  void Start();
  // Queues a reference to the packet's data (the flush marker as it is). False when aborted or
  // out of memory (the packet is left to the caller).
  bool Put(AVPacket* packet);
  // -1 when aborted, 1 with a packet (moved into *packet), 0 when empty and not blocking.
  int Get(AVPacket* packet, bool block);
  void Abort();
  bool Aborted() const;
  void Flush();
  // Flush, and the queue may be started again.
  void End();

  int Count() const;
  int Bytes() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AVPacket*> packets_;
  int bytes_ = 0;
  bool abort_ = false;
};

}  // namespace tarvex

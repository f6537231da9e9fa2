#include "PacketQueue.h"

#include "Bindings.h"
#include "MediaResources.h"

namespace tarvex {

namespace {

// Its address, not its contents, marks a packet as the flush request.
const char kFlushText[] = "FLUSH";

uint8_t* FlushData() {
  return reinterpret_cast<uint8_t*>(const_cast<char*>(kFlushText));
}

int CountedBytes(const AVPacket* packet) {
  return packet->size + TPacketQueue::kPacketOverhead;
}

// A queued copy of packet: a new reference to its data, or for a packet that carries no buffer
// and no bytes (the flush marker, the empty packet that drains a decoder at the end) the same
// fields as they are, so the data pointer keeps meaning what it meant.
TPacket QueuedCopy(const AVPacket* packet) {
  TPacket copy = MakePacket();
  if (!copy) return copy;
  if (!packet->buf && packet->size == 0) {
    copy->data = packet->data;
    copy->size = 0;
    copy->pts = packet->pts;
    copy->dts = packet->dts;
    copy->stream_index = packet->stream_index;
    copy->flags = packet->flags;
    copy->duration = packet->duration;
    copy->pos = packet->pos;
    copy->time_base = packet->time_base;
    return copy;
  }
  if (lib::avcodec.av_packet_ref(copy.get(), packet) < 0) copy.reset();
  return copy;
}

}  // namespace

TPacketQueue::~TPacketQueue() {
  Flush();
}

bool TPacketQueue::IsFlushMarker(const AVPacket* packet) {
  return packet && packet->data == FlushData();
}

void TPacketQueue::MakeFlushMarker(AVPacket* packet) {
  lib::avcodec.av_packet_unref(packet);
  packet->data = FlushData();
  packet->size = 0;
}

void TPacketQueue::Start() {
  {
    std::lock_guard lock(mutex_);
    abort_ = false;
  }
  TPacket marker = MakePacket();
  if (!marker) return;
  MakeFlushMarker(marker.get());
  Put(marker.get());
}

bool TPacketQueue::Put(AVPacket* packet) {
  if (!packet) return false;
  // Referencing may allocate: done before the lock so the decoder is not kept waiting.
  TPacket copy = QueuedCopy(packet);
  if (!copy) return false;
  {
    std::lock_guard lock(mutex_);
    if (abort_) return false;
    bytes_ += CountedBytes(copy.get());
    packets_.push_back(copy.release());
  }
  changed_.notify_one();
  return true;
}

int TPacketQueue::Get(AVPacket* packet, bool block) {
  TPacket taken;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (abort_) return -1;
      if (!packets_.empty()) break;
      if (!block) return 0;
      changed_.wait(lock);
    }
    taken.reset(packets_.front());
    packets_.pop_front();
    bytes_ -= CountedBytes(taken.get());
  }
  lib::avcodec.av_packet_unref(packet);
  lib::avcodec.av_packet_move_ref(packet, taken.get());
  return 1;
}

void TPacketQueue::Abort() {
  {
    std::lock_guard lock(mutex_);
    abort_ = true;
  }
  changed_.notify_all();
}

bool TPacketQueue::Aborted() const {
  std::lock_guard lock(mutex_);
  return abort_;
}

void TPacketQueue::Flush() {
  std::deque<AVPacket*> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(packets_);
    bytes_ = 0;
  }
  // Freed outside the lock; the packets are ours alone now.
  for (AVPacket* packet : dropped) TPacket owned(packet);
}

void TPacketQueue::End() {
  Flush();
}

int TPacketQueue::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(packets_.size());
}

int TPacketQueue::Bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tarvex

// The queues between the player's threads: demultiplexed packets with the flush marker, and the
// ring of position and state events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "Bindings.h"
#include "EventRing.h"
#include "MediaResources.h"
#include "PacketQueue.h"
#include "TestSupport.h"

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

// ---- Packet queue ---------------------------------------------------------------------------

class PacketQueueTest : public ::testing::Test {
 protected:
  // The packet helpers call into lib::avcodec, which needs the system libraries loaded; a failed
  // ASSERT here stops the test before its body runs.
  void SetUp() override { ASSERT_TRUE(test::LoadSystemLibraries()); }

  // A packet with its own buffer of size bytes, each byte = fill.
  static TPacket DataPacket(int size, uint8_t fill, int64_t pts = 0) {
    TPacket packet = MakePacket();
    // av_new_packet gives the packet a reference-counted buffer of size bytes and returns 0 on
    // success.
    EXPECT_EQ(lib::avcodec.av_new_packet(packet.get(), size), 0);
    std::memset(packet->data, fill, size);
    packet->pts = pts;
    // A stream index other than 0 lets the tests check that it comes out of the queue unchanged.
    packet->stream_index = 1;
    return packet;
  }
  // True when someone else still holds a reference to the packet's data: making it writable
  // then has to copy it into a new buffer.
  static bool DataShared(AVPacket* packet) {
    AVBufferRef* before = packet->buf;
    // av_packet_make_writable copies the data into a new buffer only when the buffer is not
    // writable, so a changed buf pointer means another reference existed; the packet keeps the
    // copy afterwards.
    EXPECT_EQ(lib::avcodec.av_packet_make_writable(packet), 0);
    return packet->buf != before;
  }
};

TEST_F(PacketQueueTest, StartQueuesTheFlushMarkerWhichIsRecognisedByAddress) {
  TPacketQueue queue;
  // Start queues the flush marker, which counts as one packet of kPacketOverhead bytes.
  queue.Start();
  EXPECT_EQ(queue.Count(), 1);
  EXPECT_EQ(queue.Bytes(), TPacketQueue::kPacketOverhead);
  TPacket packet = MakePacket();
  // A non-blocking Get returns 1 when it hands out a packet.
  ASSERT_EQ(queue.Get(packet.get(), false), 1);
  EXPECT_TRUE(TPacketQueue::IsFlushMarker(packet.get()));
  EXPECT_EQ(packet->size, 0);

  // The same text elsewhere is not the marker, nor is an ordinary or an empty packet.
  char copy[] = "FLUSH";
  TPacket lookalike = MakePacket();
  lookalike->data = reinterpret_cast<uint8_t*>(copy);
  EXPECT_FALSE(TPacketQueue::IsFlushMarker(lookalike.get()));
  lookalike->data = nullptr;
  EXPECT_FALSE(TPacketQueue::IsFlushMarker(lookalike.get()));
  EXPECT_FALSE(TPacketQueue::IsFlushMarker(DataPacket(10, 1).get()));
  // A null packet pointer gives false rather than being dereferenced.
  EXPECT_FALSE(TPacketQueue::IsFlushMarker(nullptr));
  TPacket made = MakePacket();
  // Any packet can be turned into the marker, and IsFlushMarker then recognises it.
  TPacketQueue::MakeFlushMarker(made.get());
  EXPECT_TRUE(TPacketQueue::IsFlushMarker(made.get()));
}

TEST_F(PacketQueueTest, PacketsComeOutInOrderAndEachCountsItsSizePlusSeventyTwoBytes) {
  TPacketQueue queue;
  queue.Start();
  const int sizes[] = {100, 1000, 1};
  // The 72 is the overhead of the marker that Start queued, so this test takes kPacketOverhead to
  // be 72.
  int expectedBytes = 72;
  for (int i = 0; i < 3; ++i) {
    TPacket packet = DataPacket(sizes[i], static_cast<uint8_t>(i + 1), 1000 * i);
    ASSERT_TRUE(queue.Put(packet.get()));
    expectedBytes += sizes[i] + 72;
    EXPECT_EQ(queue.Bytes(), expectedBytes);
  }
  EXPECT_EQ(queue.Count(), 4);
  // 72 for the marker plus (100 + 72), (1000 + 72) and (1 + 72) for the three packets, 1389 in
  // all.
  EXPECT_EQ(queue.Bytes(), 72 + 172 + 1072 + 73);

  TPacket out = MakePacket();
  ASSERT_EQ(queue.Get(out.get(), true), 1);
  EXPECT_TRUE(TPacketQueue::IsFlushMarker(out.get()));
  expectedBytes -= 72;
  EXPECT_EQ(queue.Bytes(), expectedBytes);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(queue.Get(out.get(), true), 1);
    EXPECT_FALSE(TPacketQueue::IsFlushMarker(out.get()));
    EXPECT_EQ(out->size, sizes[i]);
    EXPECT_EQ(out->pts, 1000 * i);
    EXPECT_EQ(out->stream_index, 1);
    // The last byte holds the fill value i + 1, showing the packet's own data came out with it.
    EXPECT_EQ(out->data[sizes[i] - 1], i + 1);
    expectedBytes -= sizes[i] + 72;
    EXPECT_EQ(queue.Bytes(), expectedBytes);
  }
  EXPECT_EQ(queue.Bytes(), 0);
  // On an empty queue a non-blocking Get returns 0 rather than waiting.
  EXPECT_EQ(queue.Get(out.get(), false), 0);
}

// No Start here, so no marker: the first Put leaves a count of 1.
TEST_F(PacketQueueTest, PutReferencesTheDataAndFlushFreesTheQueuedReferences) {
  TPacketQueue queue;
  TPacket packet = DataPacket(4096, 7);
  ASSERT_TRUE(queue.Put(packet.get()));
  EXPECT_EQ(queue.Count(), 1);
  // After this the test's packet holds its own copy, while the queue keeps the original buffer.
  ASSERT_TRUE(DataShared(packet.get()));  // the queue holds the original buffer

  TPacket second = DataPacket(4096, 8);
  ASSERT_TRUE(queue.Put(second.get()));
  // Flush drops the queued packets and their references and queues no marker, so count and bytes
  // both return to 0.
  queue.Flush();
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.Bytes(), 0);
  // The queue's reference is gone, so the buffer is writable and no copy is made.
  EXPECT_FALSE(DataShared(second.get()));  // the queue let go of it
  TPacket out = MakePacket();
  EXPECT_EQ(queue.Get(out.get(), false), 0);
}

TEST_F(PacketQueueTest, EmptyEndPacketStaysWithoutDataSoTheDecoderDrains) {
  TPacketQueue queue;
  TPacket empty = MakePacket();
  empty->stream_index = 3;
  ASSERT_TRUE(queue.Put(empty.get()));
  // A packet without data still costs the 72 bytes of overhead.
  EXPECT_EQ(queue.Bytes(), 72);
  TPacket out = MakePacket();
  ASSERT_EQ(queue.Get(out.get(), false), 1);
  EXPECT_EQ(out->data, nullptr);
  EXPECT_EQ(out->size, 0);
  EXPECT_EQ(out->stream_index, 3);
  // An empty packet comes out as it went in and is not mistaken for the flush marker.
  EXPECT_FALSE(TPacketQueue::IsFlushMarker(out.get()));
}

TEST_F(PacketQueueTest, AbortWakesABlockedGetInAnotherThreadWithMinusOne) {
  TPacketQueue queue;
  queue.Start();
  TPacket out = MakePacket();
  // Taking the marker leaves the queue empty, so the blocking Get below has nothing to return.
  ASSERT_EQ(queue.Get(out.get(), false), 1);  // the marker

  std::atomic<bool> returned{false};
  auto getter = std::async(std::launch::async, [&] {
    TPacket packet = MakePacket();
    const int result = queue.Get(packet.get(), true);
    returned = true;
    return result;
  });
  // The pause gives the getter time to block before the check and the abort.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load()) << "a blocking get on an empty queue must wait";
  queue.Abort();
  ASSERT_EQ(getter.wait_for(5s), std::future_status::ready);
  // An aborted blocking Get returns -1, not 0 or 1.
  EXPECT_EQ(getter.get(), -1);
  EXPECT_TRUE(queue.Aborted());

  // Aborted: puts are refused (the caller keeps its packet), gets fail even with packets left.
  TPacket packet = DataPacket(10, 1);
  EXPECT_FALSE(queue.Put(packet.get()));
  // The refused packet still has its size of 10, so Put did not take its data.
  EXPECT_EQ(packet->size, 10);
  EXPECT_EQ(queue.Get(out.get(), false), -1);

  // Started again it runs afresh with a flush marker.
  queue.End();
  queue.Start();
  EXPECT_FALSE(queue.Aborted());
  ASSERT_EQ(queue.Get(out.get(), false), 1);
  EXPECT_TRUE(TPacketQueue::IsFlushMarker(out.get()));
}

TEST_F(PacketQueueTest, ABlockedGetWakesForAPacketPutByAnotherThread) {
  TPacketQueue queue;
  auto getter = std::async(std::launch::async, [&] {
    TPacket packet = MakePacket();
    const int result = queue.Get(packet.get(), true);
    // The getter returns the size it received, or -1 when Get did not return 1.
    return result == 1 ? packet->size : -1;
  });
  // The pause makes it likely that the getter is already blocked when the packet is put.
  std::this_thread::sleep_for(50ms);
  TPacket packet = DataPacket(321, 2);
  ASSERT_TRUE(queue.Put(packet.get()));
  ASSERT_EQ(getter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(getter.get(), 321);
}

TEST_F(PacketQueueTest, ProducerAndConsumerThreadsPassEveryPacketInOrder) {
  TPacketQueue queue;
  // Packet i has pts i and size 1 + i % 50, so sizes cycle from 1 to 50.
  constexpr int kPackets = 20000;
  auto consumer = std::async(std::launch::async, [&] {
    TPacket packet = MakePacket();
    int64_t expected = 0;
    int wrong = 0;
    while (expected < kPackets) {
      // A Get that does not return 1 ends the loop with expected below kPackets, which then fails
      // the count check.
      if (queue.Get(packet.get(), true) != 1) break;
      if (packet->pts != expected || packet->size != 1 + expected % 50) ++wrong;
      ++expected;
    }
    // Any packet out of order or of the wrong size makes the result -1.
    return wrong == 0 ? expected : -1;
  });
  for (int i = 0; i < kPackets; ++i) {
    TPacket packet = DataPacket(1 + i % 50, 0, i);
    ASSERT_TRUE(queue.Put(packet.get()));
  }
  ASSERT_EQ(consumer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(consumer.get(), kPackets);
  // Once the consumer has taken every packet, the byte count is back to 0.
  EXPECT_EQ(queue.Bytes(), 0);
}

// ---- Event ring -----------------------------------------------------------------------------

TPlayerEvent Position(int64_t position) {
  TPlayerEvent event;
  event.Kind = TPlayerEvent::kPosition;
  event.Position = position;
  return event;
}

TPlayerEvent State(TPlayState state) {
  TPlayerEvent event;
  event.Kind = TPlayerEvent::kState;
  event.State = state;
  return event;
}

TEST(EventRingTest, ARunOfPositionsCollapsesIntoTheLatest) {
  TEventRing ring;
  for (int64_t p : {1000, 2000, 3000}) ring.Queue(Position(p));
  // Three positions queued in a row leave one pending event.
  EXPECT_EQ(ring.Pending(), 1);
  auto event = ring.Take();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Kind, TPlayerEvent::kPosition);
  EXPECT_EQ(event->Position, 3000);
  // With nothing pending, Take returns an empty result that tests false.
  EXPECT_FALSE(ring.Take());
}

TEST(EventRingTest, StatesBetweenPositionsAreKeptInOrder) {
  TEventRing ring;
  ring.Queue(Position(1000));
  ring.Queue(Position(1500));
  ring.Queue(State(psPause));
  ring.Queue(Position(2000));
  ring.Queue(State(psResume));
  ring.Queue(State(psEnd));
  // Six events queued leave four: 1000 and 1500 merge, and psResume and psEnd merge.
  EXPECT_EQ(ring.Pending(), 4);
  auto a = ring.Take(), b = ring.Take(), c = ring.Take(), d = ring.Take();
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->Position, 1500);
  EXPECT_EQ(b->State, psPause);
  EXPECT_EQ(c->Position, 2000);
  EXPECT_EQ(d->State, psEnd);  // consecutive states collapse too
  EXPECT_FALSE(ring.Take());
}

TEST(EventRingTest, AnEventTakenEndsTheRunSoTheNextOneIsQueuedAnew) {
  TEventRing ring;
  ring.Queue(Position(1));
  // Once the pending event is taken, the next position cannot merge into it.
  ASSERT_TRUE(ring.Take());
  ring.Queue(Position(2));
  EXPECT_EQ(ring.Pending(), 1);
  EXPECT_EQ(ring.Take()->Position, 2);
}

TEST(EventRingTest, TenSlotsHoldNinePendingEventsAndDropTheOldest) {
  TEventRing ring;
  // Alternating kinds never collapse.
  for (int i = 0; i < 12; ++i) ring.Queue(i % 2 ? State(psStep) : Position(i));
  // kSlots - 1 events stay pending; this test expects nine, one fewer than the ten slots.
  EXPECT_EQ(ring.Pending(), TEventRing::kSlots - 1);
  std::vector<int> kinds;
  std::vector<int64_t> positions;
  while (auto event = ring.Take()) {
    kinds.push_back(event->Kind);
    if (event->Kind == TPlayerEvent::kPosition) positions.push_back(event->Position);
  }
  ASSERT_EQ(kinds.size(), 9u);
  // Of twelve events, only the newest nine are kept, so 0, 1 and 2 are dropped and the first one
  // left is the state at i = 3.
  EXPECT_EQ(kinds.front(), TPlayerEvent::kState);  // events 0, 1 and 2 were lost
  EXPECT_EQ(positions, (std::vector<int64_t>{4, 6, 8, 10}));
  EXPECT_EQ(ring.Pending(), 0);
}

TEST(EventRingTest, PendingSignalStaysSetUntilTheRingIsEmpty) {
  TEventRing ring;
  // The signal is not set on a new ring, so the wait times out and returns false.
  EXPECT_FALSE(ring.WaitPending(10));
  ring.Queue(Position(1));
  ring.Queue(State(psPlay));
  EXPECT_TRUE(ring.WaitPending(10));
  ASSERT_TRUE(ring.Take());
  // With one event left, a wait with no time allowed still returns true.
  EXPECT_TRUE(ring.WaitPending(0));  // one left
  ASSERT_TRUE(ring.Take());
  EXPECT_FALSE(ring.WaitPending(10));
}

TEST(EventRingTest, WaitPendingWakesWhenAnotherThreadQueues) {
  TEventRing ring;
  auto waiter = std::async(std::launch::async, [&] {
    // Called with no argument, WaitPending returns once the event below has been queued.
    ring.WaitPending();
    return ring.Take();
  });
  std::this_thread::sleep_for(50ms);
  ring.Queue(State(psStop));
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto event = waiter.get();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->State, psStop);
}

TEST(EventRingTest, ThreadedProducerNeverBlocksAndTheConsumerSeesEventsInOrderEndingWithTheLatest) {
  TEventRing ring;
  constexpr int kEvents = 200000;
  auto consumer = std::async(std::launch::async, [&] {
    int64_t lastPosition = 0;
    int outOfOrder = 0, states = 0;
    for (;;) {
      // If nothing arrives within the wait, the consumer gives up and reports a last position of
      // -1.
      if (!ring.WaitPending(10000)) return std::make_tuple(int64_t{-1}, outOfOrder, states);
      while (auto event = ring.Take()) {
        if (event->Kind == TPlayerEvent::kEndOfThread)
          return std::make_tuple(lastPosition, outOfOrder, states);
        if (event->Kind == TPlayerEvent::kState) {
          ++states;
          continue;
        }
        // Runs of positions may merge, but each position taken must be larger than the one before.
        if (event->Position <= lastPosition) ++outOfOrder;
        lastPosition = event->Position;
      }
    }
  });
  for (int i = 1; i <= kEvents; ++i) {
    ring.Queue(Position(i));
    // A state after every seventh position breaks the run, so positions do not all merge into one.
    if (i % 7 == 0) ring.Queue(State(psPlay));
    // Yielding every 1000 positions gives the consumer a chance to take events while the producer
    // runs.
    if (i % 1000 == 0) std::this_thread::yield();
  }
  TPlayerEvent end;
  end.Kind = TPlayerEvent::kEndOfThread;
  ring.Queue(end);
  ASSERT_EQ(consumer.wait_for(30s), std::future_status::ready);
  const auto [lastPosition, outOfOrder, states] = consumer.get();
  EXPECT_EQ(lastPosition, kEvents);  // the latest position before the end always arrives
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_GT(states, 0);
  EXPECT_EQ(ring.Pending(), 0);
}

}  // namespace

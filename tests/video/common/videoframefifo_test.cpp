// The bounded frame queue: order, dropping the oldest, blocking pops and
// pushes released by pushes, pops and Stop, draining after Stop, and
// rollback of its constructor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/video/common/jexvideoframefifo.h"

namespace {

// Pushes frame handles through the queue from one or two threads and recognizes them on the way
// out by their object pointers. This fixture supplies four live frames and their allocator. It is
// declared before the queue and outlives it, so its closing leak check also covers what the queue
// and the popped handles held. A test must therefore destruct its queue and any extra frame before
// it ends.
struct Frames {
  JexTestFailingAllocator fa;
  JexVideoFrame f[4];
  Frames() {
    for (auto& x : f) EXPECT_TRUE(JexVideoFrameConstructDefault(&x, fa));
  }
  ~Frames() {
    for (auto& x : f) JexVideoFrameDestruct(&x);
    EXPECT_EQ(fa.Problems(), "");
  }
};

TEST(VideoFrameFifo, CapacityZeroFails) {
  JexTestFailingAllocator fa;
  JexFifo_JexVideoFrame q;
  // A failed construction leaves nothing to destruct.
  EXPECT_FALSE(JexFifo_JexVideoFrameConstruct(&q, 0, fa));
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexFifo_JexVideoFrame r;
    if (!JexFifo_JexVideoFrameConstruct(&r, 3, a)) return false;
    JexFifo_JexVideoFrameDestruct(&r);
    return true;
  });
}

TEST(VideoFrameFifo, ForcePushDropsTheOldest) {
  Frames fr;
  JexFifo_JexVideoFrame q;
  ASSERT_TRUE(JexFifo_JexVideoFrameConstruct(&q, 2, fr.fa));
  EXPECT_TRUE(JexFifo_JexVideoFrameTryPush(&q, &fr.f[0]));
  EXPECT_TRUE(JexFifo_JexVideoFrameTryPush(&q, &fr.f[1]));
  // TryPush neither waits nor drops anything: the queue still holds frames 0 and 1.
  EXPECT_FALSE(JexFifo_JexVideoFrameTryPush(&q, &fr.f[2]));
  EXPECT_TRUE(JexFifo_JexVideoFrameIsFull(&q));
  // The queue goes from frames 0, 1 to frames 1, 2, and its size stays at 2.
  EXPECT_TRUE(JexFifo_JexVideoFrameForcePush(&q, &fr.f[2]));
  EXPECT_EQ(fr.f[0].refCount->useCount, 1);  // the queue's share was released
  JexVideoFrame out;
  // Peek and the pops refill this one constructed handle, so it is destructed just once, at the
  // end.
  ASSERT_TRUE(JexVideoFrameConstructDefault(&out, fr.fa));
  // Peek leaves the item queued: the size stays 2 and the next pop returns the same frame.
  EXPECT_TRUE(JexFifo_JexVideoFramePeek(&q, &out));
  EXPECT_EQ(out.object, fr.f[1].object);
  EXPECT_EQ(JexFifo_JexVideoFrameGetSize(&q), 2u);
  EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out.object, fr.f[1].object);
  EXPECT_EQ(JexFifo_JexVideoFrameTryPop(&q, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out.object, fr.f[2].object);
  EXPECT_EQ(JexFifo_JexVideoFrameTryPop(&q, &out), JEX_QUEUESTATUS_Empty);
  EXPECT_EQ(JexFifo_JexVideoFrameGetCapacity(&q), 2u);
  JexVideoFrameDestruct(&out);
  JexFifo_JexVideoFrameDestruct(&q);
}

TEST(VideoFrameFifo, PeekOnEmptyLogsNoItem) {
  JexTestLogCapture log({.filter = "debug@JexFifo", .category = "JexFifo", .onlyCategory = true});
  Frames fr;
  JexFifo_JexVideoFrame q;
  ASSERT_TRUE(JexFifo_JexVideoFrameConstruct(&q, 1, fr.fa));
  // Peek returns at once on an empty queue; nothing in this test could wake a waiting call.
  EXPECT_FALSE(JexFifo_JexVideoFramePeek(&q, &fr.f[0]));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "no item"), 1) << log.Dump();
  JexFifo_JexVideoFrameDestruct(&q);
}

TEST(VideoFrameFifo, StopDrainsThenReportsStoppedAndEmpty) {
  Frames fr;
  JexFifo_JexVideoFrame q;
  ASSERT_TRUE(JexFifo_JexVideoFrameConstruct(&q, 4, fr.fa));
  EXPECT_TRUE(JexFifo_JexVideoFramePush(&q, &fr.f[0]));
  JexFifo_JexVideoFrameStop(&q);
  EXPECT_TRUE(JexFifo_JexVideoFrameIsStopped(&q));
  // Three of the four places are free, so these pushes fail because of the stop and not for lack
  // of room.
  EXPECT_FALSE(JexFifo_JexVideoFramePush(&q, &fr.f[1]));
  EXPECT_FALSE(JexFifo_JexVideoFrameForcePush(&q, &fr.f[1]));
  JexVideoFrame out;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&out, fr.fa));
  // Stopped still delivers a frame. Only StoppedAndEmpty means that nothing was taken, and then
  // out keeps its earlier frame.
  EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &out), JEX_QUEUESTATUS_Stopped);
  EXPECT_EQ(out.object, fr.f[0].object);
  EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &out), JEX_QUEUESTATUS_StoppedAndEmpty);
  EXPECT_EQ(JexFifo_JexVideoFrameTryPop(&q, &out), JEX_QUEUESTATUS_StoppedAndEmpty);
  EXPECT_EQ(out.object, fr.f[0].object);
  JexVideoFrameDestruct(&out);
  JexFifo_JexVideoFrameDestruct(&q);
}

TEST(VideoFrameFifo, BlockedCallsAreReleased) {
  Frames fr;
  JexFifo_JexVideoFrame q;
  ASSERT_TRUE(JexFifo_JexVideoFrameConstruct(&q, 1, fr.fa));
  // A pop waits for the push of another thread.
  JexVideoFrame out;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&out, fr.fa));
  std::thread producer([&] { EXPECT_TRUE(JexFifo_JexVideoFramePush(&q, &fr.f[1])); });
  // The outcome is the same whichever thread comes first: the pop waits for the frame or finds it
  // there.
  EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &out), JEX_QUEUESTATUS_Ok);
  producer.join();
  EXPECT_EQ(out.object, fr.f[1].object);
  // A push on a full queue waits for a pop.
  ASSERT_TRUE(JexFifo_JexVideoFramePush(&q, &fr.f[2]));
  std::atomic<bool> pushed{false};
  // With a capacity of 1 and frame 2 queued, this push cannot finish before the pop below has made
  // room.
  std::thread blocked([&] {
    EXPECT_TRUE(JexFifo_JexVideoFramePush(&q, &fr.f[3]));
    pushed = true;
  });
  EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out.object, fr.f[2].object);
  // The flag is certain to be set only after the join; frame 3 may still be on its way in when the
  // pop returns.
  blocked.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &out), JEX_QUEUESTATUS_Ok);
  EXPECT_EQ(out.object, fr.f[3].object);
  // A pop on an empty queue is released by Stop.
  std::thread waiter([&] {
    // The thread pops into a handle of its own, so it shares only the queue with the main thread.
    JexVideoFrame mine;
    EXPECT_TRUE(JexVideoFrameConstructDefault(&mine, fr.fa));
    EXPECT_EQ(JexFifo_JexVideoFramePop(&q, &mine), JEX_QUEUESTATUS_StoppedAndEmpty);
    JexVideoFrameDestruct(&mine);
  });
  // The waiter sees StoppedAndEmpty whether the stop comes before its pop or during it. It must be
  // joined before the queue is destructed.
  JexFifo_JexVideoFrameStop(&q);
  waiter.join();
  JexVideoFrameDestruct(&out);
  JexFifo_JexVideoFrameDestruct(&q);
}

}  // namespace

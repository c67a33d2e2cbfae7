// Frame normalisation workers: pool sizes, arrival-order sends, busy
// workers dropping (not overtaking), restarts and teardown mid-turn.
#include "jex/zelkaclient/devices/zelkaframenormalization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframetransform.h"

namespace zelkaframenormalization_test {

namespace {

// The owner the callbacks see: records what was sent and can hold back the
// normalising of chosen frames.
struct Owner {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> sent;
  int holdFrame = -1;  // the frame whose normalising waits for release()
  bool released = false;
  std::atomic<int> normalizing{-1};
  std::atomic<bool> holding{false};  // the held frame's worker waits in release()
  std::mt19937 random{7};

  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

void OwnerDelete(void* object, JexAllocator*) { delete static_cast<Owner*>(object); }

// Frames carry their number in every byte.
JexVideoFrame MakeFrame(int number) {
  JexMediaFormat i420;
  JexMediaFormatConstructFromCStr(&i420, "I420");
  std::vector<uint8_t> data(16 * 16 * 3 / 2, (uint8_t)number);
  JexVideoFrame f;
  EXPECT_NE(JexVideoFrameConstructFromKnownFormat(&f, i420, 16, 16, data.data(), data.size(),
                                                  nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  return f;
}

int NumberOf(const JexVideoFrame* f) {
  auto* impl = static_cast<JexVideoFrameImpl*>(JexSharedPtrGet(f));
  if (impl == nullptr || impl->planeCount == 0) return -1;
  return impl->planes[0].buffer[impl->planes[0].offset];
}

bool Normalize(const JexWeakVoidPtr* owner, const JexVideoFrame* input, JexVideoFrame* output) {
  JexSharedVoidPtr strong;
  JexSharedVoidPtrConstructFromWeakPtr(&strong, owner);
  auto* o = static_cast<Owner*>(JexSharedVoidPtrGet(&strong));
  bool ok = o != nullptr;
  if (ok) {
    int number = NumberOf(input);
    o->normalizing.store(number);
    {
      std::unique_lock<std::mutex> lock(o->mutex);
      if (number == o->holdFrame) {
        o->holding.store(true);
        o->changed.wait(lock, [o] { return o->released; });
      }
    }
    ok = JexVideoFrameAssign(output, input) != nullptr;
  }
  JexSharedVoidPtrDestruct(&strong);
  return ok;
}

bool Send(const JexWeakVoidPtr* owner, const JexVideoFrame* frame) {
  JexSharedVoidPtr strong;
  JexSharedVoidPtrConstructFromWeakPtr(&strong, owner);
  auto* o = static_cast<Owner*>(JexSharedVoidPtrGet(&strong));
  if (o != nullptr) {
    std::lock_guard<std::mutex> lock(o->mutex);
    o->sent.push_back(NumberOf(frame));
    o->changed.notify_all();
  }
  JexSharedVoidPtrDestruct(&strong);
  return o != nullptr;
}

class FrameNormalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = new Owner;
    ASSERT_NE(JexSharedVoidPtrConstruct(&ownerHandle, owner, JexMemoryGetAllocator(), &OwnerDelete),
              nullptr);
    JexWeakVoidPtrConstructFromShared(&weak, &ownerHandle);
    ASSERT_NE(ZelkaFrameNormalizationItemConstruct(&handle, &weak, JexMemoryGetAllocator()),
              nullptr);
    item = ZelkaFrameNormalizationItemGet(&handle);
    ASSERT_NE(item, nullptr);
    ZelkaFrameNormalizationItemSetCallbacks(item, &Normalize, &Send);
  }
  void TearDown() override {
    if (item != nullptr) ZelkaFrameNormalizationItemClearCallbacks(item);
    JexSharedVoidPtrDestruct(&handle);
    JexWeakVoidPtrDestruct(&weak);
    JexSharedVoidPtrDestruct(&ownerHandle);
  }
  bool Add(int number) {
    JexVideoFrame f = MakeFrame(number);
    bool taken = ZelkaFrameNormalizationItemAddVideoFrame(item, &f);
    JexVideoFrameDestruct(&f);
    return taken;
  }
  // Bounded wait for the sends to reach a count.
  bool WaitSent(size_t count) {
    std::unique_lock<std::mutex> lock(owner->mutex);
    return owner->changed.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return owner->sent.size() >= count; });
  }

  Owner* owner = nullptr;
  JexSharedVoidPtr ownerHandle;
  JexWeakVoidPtr weak;
  JexSharedVoidPtr handle;
  ZelkaFrameNormalizationItem* item = nullptr;
};

TEST(FrameNormalizationCount, ByCaptureHeight) {
  const struct {
    uint16_t height;
    uint8_t workers;
  } cases[] = {{0, 0}, {480, 0}, {720, 0}, {721, 1}, {1079, 1}, {1080, 3},
               {2159, 3}, {2160, 6}, {4320, 6}, {65535, 6}};
  for (const auto& c : cases)
    EXPECT_EQ(ZelkaFrameNormalizationGetThreadCount(c.height), c.workers) << c.height;
}

TEST_F(FrameNormalizationTest, WithoutWorkersTheOwnerNormalizesInline) {
  EXPECT_FALSE(Add(1));
  EXPECT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(
      item, ZelkaFrameNormalizationGetThreadCount(720)));
  EXPECT_FALSE(Add(2));
  EXPECT_EQ(item->framesTaken.load(), 0u);
  EXPECT_EQ(item->framesDropped.load(), 0u);
}

TEST_F(FrameNormalizationTest, BusyWorkerDropsTheFrameAndEarlierFramesKeepTheirOrder) {
  owner->holdFrame = 0;
  ASSERT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 3));
  EXPECT_TRUE(Add(0));
  EXPECT_TRUE(Add(1));
  EXPECT_TRUE(Add(2));
  // Worker 0 still normalises frame 0: frame 3 is dropped, not sent inline
  // ahead of frames 0 to 2.
  EXPECT_TRUE(Add(3));
  EXPECT_EQ(item->framesDropped.load(), 1u);
  EXPECT_EQ(item->framesTaken.load(), 3u);
  owner->release();
  ASSERT_TRUE(WaitSent(3));
  std::lock_guard<std::mutex> lock(owner->mutex);
  EXPECT_EQ(owner->sent, (std::vector<int>{0, 1, 2}));
}

TEST_F(FrameNormalizationTest, SendsInArrivalOrderForEveryPoolSize) {
  for (uint32_t workers : {1u, 3u, 6u}) {
    ASSERT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, workers));
    {
      std::lock_guard<std::mutex> lock(owner->mutex);
      owner->sent.clear();
    }
    uint64_t takenBefore = item->framesTaken.load();
    int taken = 0;
    for (int i = 0; i < 200; ++i) {
      uint64_t dropped = item->framesDropped.load();
      ASSERT_TRUE(Add(i));
      if (item->framesDropped.load() == dropped) ++taken;
      if (i % 7 == 0) std::this_thread::yield();
    }
    EXPECT_EQ(item->framesTaken.load() - takenBefore, (uint64_t)taken);
    ASSERT_TRUE(WaitSent(taken));
    std::lock_guard<std::mutex> lock(owner->mutex);
    ASSERT_EQ(owner->sent.size(), (size_t)taken);
    for (size_t k = 1; k < owner->sent.size(); ++k)
      EXPECT_LT(owner->sent[k - 1], owner->sent[k]) << workers << " workers, send " << k;
  }
}

TEST_F(FrameNormalizationTest, SameCountTwiceKeepsTheWorkers) {
  ASSERT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 3));
  void* first = item->workers.begin[0];
  EXPECT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 3));
  EXPECT_EQ(item->workers.begin[0], first);
  EXPECT_EQ(item->workerCount, 3);
  // 259 has the same low byte as 3.
  EXPECT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 259));
  EXPECT_EQ(item->workers.begin[0], first);
  EXPECT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 0));
  EXPECT_EQ(item->workerCount, 0);
  EXPECT_EQ(JexVectorGetSize(&item->workers), 0u);
  EXPECT_FALSE(Add(1));
}

TEST_F(FrameNormalizationTest, DestructWhileAWorkerWaitsForItsTurnSendsNothing) {
  owner->holdFrame = 0;
  ASSERT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 3));
  auto* first = static_cast<ZelkaFrameNormalizationWorker*>(item->workers.begin[0]);
  EXPECT_TRUE(Add(0));
  EXPECT_TRUE(Add(1));  // normalised at once, then waits for worker 0's turn
  // Worker 0 must be inside its held normalising before the item goes: a
  // worker told to stop before it took its frame leaves at once, and is
  // freed while this test still reads it.
  for (int i = 0; i < 30000 && !owner->holding.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(owner->holding.load());
  std::thread destroyer([this] { JexSharedVoidPtrDestruct(&handle); });
  // Worker 0 is joined last, so it stays readable until its frame is let go.
  for (int i = 0; i < 30000 && first->state.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(first->state.load(), 0);
  owner->release();
  destroyer.join();
  item = nullptr;
  JexSharedVoidPtrConstructDefault(&handle);
  std::lock_guard<std::mutex> lock(owner->mutex);
  EXPECT_TRUE(owner->sent.empty());
}

TEST_F(FrameNormalizationTest, OwnerGoneSkipsTheSends) {
  ASSERT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 1));
  JexSharedVoidPtrDestruct(&ownerHandle);
  JexSharedVoidPtrConstructDefault(&ownerHandle);
  owner = nullptr;
  EXPECT_TRUE(Add(0));
  // Stopping joins the worker; nothing was sent and nothing crashed.
  EXPECT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 0));
  EXPECT_EQ(item->framesSent.load(), 0u);
}

// The frame allocator's picture buffers over a checking base allocator: a
// buffer given back is handed out again as it was (no new allocation), a
// small block or another size is the base's, the bound holds, stopping the
// capture frees what is kept, and a buffer that outlives its item goes
// back to the base.
TEST(FrameNormalizationFrameAllocator, KeepsPictureBuffersForTheNextFrames) {
  JexTestFailingAllocator fa;
  JexSharedVoidPtr handle;
  ASSERT_NE(ZelkaFrameNormalizationItemConstruct(&handle, nullptr, fa), nullptr);
  ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&handle);
  JexAllocator* a = ZelkaFrameNormalizationItemGetFrameAllocator(item);
  ASSERT_NE(a, nullptr);
  const JexSizeT picture = 1920 * 1080 * 3 / 2;

  void* p = JexAllocatorAllocate(a, picture);
  ASSERT_NE(p, nullptr);
  JexAllocatorDeallocate(a, p, picture);
  JexSizeT bytes = 0;
  EXPECT_EQ(ZelkaFrameNormalizationItemGetKeptFrameBuffers(item, &bytes), 1u);
  EXPECT_EQ(bytes, picture);
  JexSizeT before = fa.Allocations();
  void* again = JexAllocatorAllocate(a, picture);
  EXPECT_EQ(again, p);
  EXPECT_EQ(fa.Allocations(), before);
  EXPECT_EQ(ZelkaFrameNormalizationItemGetKeptFrameBuffers(item, nullptr), 0u);
  void* other = JexAllocatorAllocate(a, picture / 2);  // no kept block of that size
  EXPECT_EQ(fa.Allocations(), before + 1);
  void* small = JexAllocatorAllocate(a, 100);
  JexAllocatorDeallocate(a, small, 100);
  EXPECT_EQ(ZelkaFrameNormalizationItemGetKeptFrameBuffers(item, nullptr), 0u);
  JexAllocatorDeallocate(a, other, picture / 2);
  JexAllocatorDeallocate(a, again, picture);
  EXPECT_EQ(ZelkaFrameNormalizationItemGetKeptFrameBuffers(item, nullptr), 2u);

  // Bounded: more buffers back at once than it keeps.
  std::vector<void*> many;
  for (int i = 0; i < 40; ++i) many.push_back(JexAllocatorAllocate(a, 128 * 1024));
  for (void* m : many) JexAllocatorDeallocate(a, m, 128 * 1024);
  JexSizeT kept = ZelkaFrameNormalizationItemGetKeptFrameBuffers(item, nullptr);
  EXPECT_GE(kept, 2u);
  EXPECT_LT(kept, 40u);

  // The capture stops: nothing is kept.
  EXPECT_TRUE(ZelkaFrameNormalizationItemSetThreadCount(item, 0));
  EXPECT_EQ(ZelkaFrameNormalizationItemGetKeptFrameBuffers(item, &bytes), 0u);
  EXPECT_EQ(bytes, 0u);

  // A buffer still held when the item goes is the base's again when given
  // back.
  void* held = JexAllocatorAllocate(a, picture);
  ASSERT_NE(held, nullptr);
  JexSharedVoidPtrDestruct(&handle);
  JexAllocatorDeallocate(a, held, picture);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(FrameNormalizationFrameAllocator, ConstructUndoesEverythingOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexSharedVoidPtr handle;
    if (ZelkaFrameNormalizationItemConstruct(&handle, nullptr, a) == nullptr) return false;
    JexSharedVoidPtrDestruct(&handle);
    return true;
  });
}

// A camera frame normalised through kept buffers, which hold whatever the
// last frame (or the checking allocator's scribble) left in them, comes out
// byte for byte as through fresh, zero-filled heap buffers: every byte of
// the result is written or cleared.
TEST(FrameNormalizationFrameAllocator, KeptBuffersGiveTheSameFramesAsFreshOnes) {
  JexTestFailingAllocator fa;
  JexSharedVoidPtr handle;
  ASSERT_NE(ZelkaFrameNormalizationItemConstruct(&handle, nullptr, fa), nullptr);
  JexAllocator* a =
      ZelkaFrameNormalizationItemGetFrameAllocator(ZelkaFrameNormalizationItemGet(&handle));
  const JexSizeT w = 640, h = 360;
  std::vector<uint8_t> pixels(w * h * 2);
  std::mt19937 random(11);
  for (uint8_t& b : pixels) b = (uint8_t)random();
  JexVideoFrame camera;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&camera, JexVideoFourcc("YUY2"), w, h,
                                                  pixels.data(), pixels.size(), nullptr,
                                                  JexMemoryGetAllocator(), JexMemoryGetAllocator()),
            nullptr);
  struct Case {
    JexSizeT cropY, cropHeight, scaleWidth, scaleHeight;
    JexVideoMargins margins;
  } cases[] = {{0, 0, 480, 270, {0, 0, 0, 0}},
               {20, 320, 480, 240, {0, 0, 0, 0}},
               {20, 320, 482, 242, {16, 16, 16, 16}},
               {0, 360, 320, 180, {0, 0, 0, 8}}};
  for (const Case& c : cases) {
    JexVideoFrameTransform t;
    JexVideoFrameTransformConstructDefault(&t);
    if (c.cropHeight != 0) {
      t.cropWidth = w;
      t.cropHeight = c.cropHeight;
      t.cropY = c.cropY;
    }
    t.scaleWidth = c.scaleWidth;
    t.scaleHeight = c.scaleHeight;
    t.margins = c.margins;
    JexVideoFrame fresh;
    ASSERT_NE(JexVideoFrameConstructTransformed(&fresh, JexVideoFourcc("I420"), &t, &camera,
                                                JexMemoryGetAllocator(), JexMemoryGetAllocator()),
              nullptr);
    const JexVideoFrameImpl* f = JexVideoFrameGetImpl(&fresh);
    for (int round = 0; round < 3; ++round) {
      JexVideoFrame kept;
      ASSERT_NE(JexVideoFrameConstructTransformed(&kept, JexVideoFourcc("I420"), &t, &camera, a, a),
                nullptr);
      const JexVideoFrameImpl* k = JexVideoFrameGetImpl(&kept);
      ASSERT_EQ(k->base.size, f->base.size);
      EXPECT_EQ(memcmp(k->base.data, f->base.data, f->base.size), 0)
          << "scale " << c.scaleWidth << "x" << c.scaleHeight << " round " << round;
      JexVideoFrameDestruct(&kept);
    }
    JexVideoFrameDestruct(&fresh);
  }
  JexVideoFrameDestruct(&camera);
  JexSharedVoidPtrDestruct(&handle);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

}  // namespace zelkaframenormalization_test

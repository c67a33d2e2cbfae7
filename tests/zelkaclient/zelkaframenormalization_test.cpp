// Frame normalisation workers: pool sizes, arrival-order sends, busy
// workers dropping (not overtaking), restarts and teardown mid-turn.
#include "jex/zelkaclient/zelkaframenormalization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"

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

}  // namespace

}  // namespace zelkaframenormalization_test

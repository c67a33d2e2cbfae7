// The handle table behind the application's handles: ids that name a slot
// until they are destructed, refusals of stale, reused, forged and unknown
// ids (each logged once), growth under allocation failure, look-ups racing
// destructs on other threads, and the same refusals through the exports.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZelkaClient.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaapihandles.h"

namespace zelkaapihandles_test {

// An object of one of two kinds (told apart by their deleters) that counts
// its destruction.
struct Counted {
  std::atomic<int>* destroyed;
  int value;
};
template <int Kind>
void DeleteCounted(void* object, JexAllocator* allocator) {
  auto* counted = static_cast<Counted*>(object);
  counted->destroyed->fetch_add(1);
  JexAllocatorDeallocate(allocator, counted, sizeof(Counted));
}

template <int Kind = 0>
JexSharedVoidPtr MakeReference(std::atomic<int>* destroyed, int value = 7) {
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* counted = static_cast<Counted*>(JexAllocatorAllocate(heap, sizeof(Counted)));
  *counted = {destroyed, value};
  JexSharedVoidPtr reference;
  EXPECT_NE(JexSharedVoidPtrConstruct(&reference, counted, heap, &DeleteCounted<Kind>), nullptr);
  return reference;
}

int ValueOf(const JexSharedVoidPtr& reference) {
  return static_cast<const Counted*>(reference.object)->value;
}

class ZelkaApiHandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ZelkaApiHandleTableConstruct(&table_, JexMemoryGetAllocator()); }
  void TearDown() override { ZelkaApiHandleTableDestruct(&table_); }

  JexSharedVoidPtr* Insert(JexSharedVoidPtr reference) {
    JexSharedVoidPtr* id = ZelkaApiHandleTableInsert(&table_, &reference);
    EXPECT_NE(id, nullptr);
    EXPECT_EQ(reference.refCount, nullptr);  // taken over
    return id;
  }
  ZelkaApiHandleLookup Copy(const void* id, int* value = nullptr) {
    JexSharedVoidPtr out;
    JexSharedVoidPtrConstructDefault(&out);
    ZelkaApiHandleLookup lookup = ZelkaApiHandleTableCopy(&table_, id, &out);
    if (value != nullptr) *value = out.object != nullptr ? ValueOf(out) : -1;
    JexSharedVoidPtrDestruct(&out);
    return lookup;
  }
  ZelkaApiHandleLookup Remove(const void* id) {
    JexSharedVoidPtr out;
    JexSharedVoidPtrConstructDefault(&out);
    ZelkaApiHandleLookup lookup = ZelkaApiHandleTableRemove(&table_, id, &out);
    JexSharedVoidPtrDestruct(&out);
    return lookup;
  }

  ZelkaApiHandleTable table_;
  std::atomic<int> destroyed_{0};  // outlives what the table still holds at TearDown
};

TEST_F(ZelkaApiHandleTableTest, AnIdNamesItsHandleUntilItIsRemovedAndThenIsRefusedLoggingOnce) {
  JexSharedVoidPtr* id = Insert(MakeReference(&destroyed_, 41));
  EXPECT_TRUE(ZelkaApiHandleIsId(id));
  int value = 0;
  EXPECT_EQ(Copy(id, &value).found, kZelkaApiHandleLive);
  EXPECT_EQ(value, 41);
  EXPECT_EQ(ZelkaApiHandleTableLive(&table_), 1u);
  EXPECT_EQ(Remove(id).found, kZelkaApiHandleLive);
  EXPECT_EQ(destroyed_.load(), 1);  // the table's was the last reference
  EXPECT_EQ(ZelkaApiHandleTableLive(&table_), 0u);
  // The first refusal of the stale id is the one to log; later ones,
  // whatever asks (a look-up, a second destruct), are only counted.
  ZelkaApiHandleLookup first = Copy(id);
  EXPECT_EQ(first.found, kZelkaApiHandleStale);
  EXPECT_TRUE(first.firstRefusal);
  for (ZelkaApiHandleLookup again : {Copy(id), Remove(id), Copy(id)}) {
    EXPECT_EQ(again.found, kZelkaApiHandleStale);
    EXPECT_FALSE(again.firstRefusal);
  }
  EXPECT_EQ(ZelkaApiHandleTableRefusals(&table_), 4u);
}

TEST_F(ZelkaApiHandleTableTest, AReusedSlotRefusesTheIdOfItsOlderGeneration) {
  JexSharedVoidPtr* older = Insert(MakeReference(&destroyed_, 1));
  ASSERT_EQ(Remove(older).found, kZelkaApiHandleLive);
  JexSharedVoidPtr* newer = Insert(MakeReference(&destroyed_, 2));
  EXPECT_EQ(ZelkaApiHandleIdIndex(newer), ZelkaApiHandleIdIndex(older));
  EXPECT_NE(ZelkaApiHandleIdGeneration(newer), ZelkaApiHandleIdGeneration(older));
  int value = 0;
  EXPECT_EQ(Copy(older, &value).found, kZelkaApiHandleStale);
  EXPECT_EQ(value, -1);  // nothing of the newer handle leaks out
  EXPECT_EQ(Remove(older).found, kZelkaApiHandleStale);
  EXPECT_EQ(Copy(newer, &value).found, kZelkaApiHandleLive);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(destroyed_.load(), 1);
}

// Each slot counts its own generations: a slot at the end of them is
// retired instead of wrapping, so that no stale id of it comes back, and
// freed slots are reused oldest first.
TEST_F(ZelkaApiHandleTableTest, ASlotWhoseGenerationWouldWrapIsRetired) {
  JexSharedVoidPtr* first = Insert(MakeReference(&destroyed_, 1));
  JexSharedVoidPtr* second = Insert(MakeReference(&destroyed_, 2));
  const uint32_t worn = ZelkaApiHandleIdIndex(first);
  ASSERT_EQ(Remove(first).found, kZelkaApiHandleLive);
  ZelkaApiHandleTableSetSlotGenerationForTesting(&table_, worn, UINT32_MAX - 1);
  JexSharedVoidPtr* last = Insert(MakeReference(&destroyed_, 3));
  ASSERT_EQ(ZelkaApiHandleIdIndex(last), worn);
  EXPECT_EQ(ZelkaApiHandleIdGeneration(last), UINT32_MAX);
  EXPECT_NE(ZelkaApiHandleIdGeneration(second), ZelkaApiHandleIdGeneration(last) + 1u);
  ASSERT_EQ(Remove(last).found, kZelkaApiHandleLive);
  EXPECT_EQ(ZelkaApiHandleTableRetired(&table_), 1u);
  // The worn slot is never handed out again, whatever comes.
  std::vector<JexSharedVoidPtr*> later;
  for (int i = 0; i < 100; ++i) {
    later.push_back(Insert(MakeReference(&destroyed_, 10 + i)));
    EXPECT_NE(ZelkaApiHandleIdIndex(later.back()), worn);
    if (i % 2 == 0) {
      EXPECT_EQ(Remove(later.back()).found, kZelkaApiHandleLive);
      later.pop_back();
    }
  }
  EXPECT_EQ(Copy(first).found, kZelkaApiHandleStale);
  EXPECT_EQ(Copy(last).found, kZelkaApiHandleStale);
  // Oldest first: the slot freed first is the next one taken.
  JexSharedVoidPtr* a = Insert(MakeReference(&destroyed_, 200));
  JexSharedVoidPtr* b = Insert(MakeReference(&destroyed_, 201));
  ASSERT_EQ(Remove(a).found, kZelkaApiHandleLive);
  ASSERT_EQ(Remove(b).found, kZelkaApiHandleLive);
  JexSharedVoidPtr* c = Insert(MakeReference(&destroyed_, 202));
  EXPECT_NE(ZelkaApiHandleIdIndex(c), ZelkaApiHandleIdIndex(b));
}

TEST_F(ZelkaApiHandleTableTest, ForgedAndUnknownIdsAreRefused) {
  JexSharedVoidPtr* live = Insert(MakeReference<0>(&destroyed_));
  JexSharedVoidPtr* other = Insert(MakeReference<1>(&destroyed_));
  uint32_t index = ZelkaApiHandleIdIndex(live);
  uint32_t generation = ZelkaApiHandleIdGeneration(live);
  uint8_t kind = (uint8_t)(((uintptr_t)live >> 1) & 0x7f);
  uint8_t otherKind = (uint8_t)(((uintptr_t)other >> 1) & 0x7f);
  ASSERT_NE(kind, otherKind);  // the two deleters are two kinds
  struct Case {
    const char* what;
    uintptr_t id;
    ZelkaApiHandleFound found;
  } cases[] = {
      {"the live id", (uintptr_t)live, kZelkaApiHandleLive},
      {"another kind's tag on the live slot", ZelkaApiHandleMakeId(index, generation, otherKind),
       kZelkaApiHandleForged},
      {"a made-up generation of the live slot", ZelkaApiHandleMakeId(index, generation + 100, kind),
       kZelkaApiHandleStale},
      {"generation 0", ZelkaApiHandleMakeId(index, 0, kind), kZelkaApiHandleUnknown},
      {"an index never handed out", ZelkaApiHandleMakeId(5000, generation, kind),
       kZelkaApiHandleUnknown},
      {"the largest index", ZelkaApiHandleMakeId(0xffffff, 1, kind), kZelkaApiHandleUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Copy((const void*)c.id).found, c.found) << c.what;
    // A refused destruct leaves the live handle where it is.
    if (c.found != kZelkaApiHandleLive) {
      EXPECT_EQ(Remove((const void*)c.id).found, c.found) << c.what;
    }
  }
  EXPECT_EQ(Copy(live).found, kZelkaApiHandleLive);
  EXPECT_EQ(destroyed_.load(), 0);
  // A forged or unknown id passed twice in a row is logged once.
  uintptr_t unknown = ZelkaApiHandleMakeId(7000, 3, kind);
  EXPECT_TRUE(Copy((const void*)unknown).firstRefusal);
  EXPECT_FALSE(Copy((const void*)unknown).firstRefusal);
  EXPECT_FALSE(ZelkaApiHandleIsId(&table_));  // an aligned block is never an id
}

TEST(ZelkaApiHandleTableGrowthTest, GrowingUndoesNothingWhenAChunkCannotBeHad) {
  // 500 handles take four chunks (64, 128, 256, 512 slots).
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    ZelkaApiHandleTable table;
    ZelkaApiHandleTableConstruct(&table, allocator);
    std::vector<JexSharedVoidPtr*> ids;
    bool complete = true;
    for (int i = 0; i < 500 && complete; ++i) {
      JexSharedVoidPtr reference;
      JexSharedVoidPtrConstructDefault(&reference);
      JexSharedVoidPtr* id = ZelkaApiHandleTableInsert(&table, &reference);
      if (id == nullptr) {
        complete = false;
      } else {
        ids.push_back(id);
      }
    }
    // Every handle inserted before the failure is still there.
    for (JexSharedVoidPtr* id : ids) {
      JexSharedVoidPtr out;
      JexSharedVoidPtrConstructDefault(&out);
      EXPECT_EQ(ZelkaApiHandleTableCopy(&table, id, &out).found, kZelkaApiHandleLive);
      JexSharedVoidPtrDestruct(&out);
    }
    EXPECT_EQ(ZelkaApiHandleTableLive(&table), (uint32_t)ids.size());
    ZelkaApiHandleTableDestruct(&table);
    return complete;
  });
}

TEST(ZelkaApiHandleTableGrowthTest, ReleasesWhatItStillHoldsWhenDestructed) {
  JexTestFailingAllocator fa;
  std::atomic<int> destroyed{0};
  ZelkaApiHandleTable table;
  ZelkaApiHandleTableConstruct(&table, fa);
  for (int i = 0; i < 100; ++i) {
    JexSharedVoidPtr reference = MakeReference(&destroyed);
    ASSERT_NE(ZelkaApiHandleTableInsert(&table, &reference), nullptr);
  }
  ZelkaApiHandleTableDestruct(&table);
  EXPECT_EQ(destroyed.load(), 100);
  EXPECT_EQ(fa.Problems(), "");
}

// Threads that make, copy and destruct handles of their own while another
// reads a long-lived one and a third keeps passing a stale one: every
// look-up of a live id sees its own object, every stale id is refused, and
// the table grows meanwhile.
// An application's last release on one of the library's threads (inside
// a callback: a frame, a stream removed) returns at once; the object goes
// on a clean-up thread, whose stop may wait for the very thread that
// delivered the callback. On the application's own thread it goes at once.
std::atomic<JexThread*> g_deletedOn{nullptr};
std::atomic<int> g_deleted{0};
void DeleteRecordingThread(void* object, JexAllocator* allocator) {
  g_deletedOn = JexThreadGetCurrent();
  JexAllocatorDeallocate(allocator, object, sizeof(Counted));
  g_deleted.fetch_add(1);
}
JexSharedVoidPtr* HandOutRecording() {
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* counted = static_cast<Counted*>(JexAllocatorAllocate(heap, sizeof(Counted)));
  *counted = {nullptr, 1};
  JexSharedVoidPtr reference;
  EXPECT_NE(JexSharedVoidPtrConstruct(&reference, counted, heap, &DeleteRecordingThread), nullptr);
  return ZelkaApiHandleHandOut_(&reference, "test");
}
void* DestructOnLibraryThread(JexThread*, void* id) {
  ZelkaApiHandleDestruct_(static_cast<JexSharedVoidPtr*>(id), "test");
  return nullptr;
}

TEST(ZelkaApiHandleExportTest, ALastReleaseOnALibraryThreadGoesToACleanUpThread) {
  g_deleted = 0;
  JexSharedVoidPtr* id = HandOutRecording();
  ASSERT_NE(id, nullptr);
  JexThread thread;
  ASSERT_NE(JexThreadConstruct(&thread, "Deliverer", JexThreadGetNormalPriority(), nullptr,
                               &DestructOnLibraryThread, id),
            nullptr);
  ASSERT_TRUE(JexThreadStart(&thread));
  JexThreadJoin(&thread);
  ZelkaExecutorJoinCleanUps(true);
  EXPECT_EQ(g_deleted.load(), 1);
  EXPECT_NE(g_deletedOn.load(), &thread);  // not on the delivering thread
  EXPECT_NE(g_deletedOn.load(), nullptr);  // but on a library (clean-up) thread
  JexThreadDestruct(&thread);
  // On the application's thread the object goes within the call.
  id = HandOutRecording();
  ASSERT_NE(id, nullptr);
  ZelkaApiHandleDestruct_(id, "test");
  EXPECT_EQ(g_deleted.load(), 2);
  EXPECT_EQ(g_deletedOn.load(), nullptr);
}

TEST(ZelkaApiHandleTableRaceTest, LookupsRaceDestructsReuseAndGrowth) {
  ZelkaApiHandleTable table;
  ZelkaApiHandleTableConstruct(&table, JexMemoryGetAllocator());
  std::atomic<int> destroyed{0};
  JexSharedVoidPtr keeper = MakeReference(&destroyed, 99);
  JexSharedVoidPtr* kept = ZelkaApiHandleTableInsert(&table, &keeper);
  JexSharedVoidPtr gone = MakeReference(&destroyed, 98);
  JexSharedVoidPtr* stale = ZelkaApiHandleTableInsert(&table, &gone);
  JexSharedVoidPtr out;
  ASSERT_EQ(ZelkaApiHandleTableRemove(&table, stale, &out).found, kZelkaApiHandleLive);
  JexSharedVoidPtrDestruct(&out);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<JexSharedVoidPtr*> mine;
      for (int i = 0; i < 1500; ++i) {
        JexSharedVoidPtr reference = MakeReference(&destroyed, t * 10000 + i);
        JexSharedVoidPtr* id = ZelkaApiHandleTableInsert(&table, &reference);
        if (id == nullptr) {
          wrong.fetch_add(1);
          JexSharedVoidPtrDestruct(&reference);
          continue;
        }
        mine.push_back(id);
        JexSharedVoidPtr copy;
        JexSharedVoidPtrConstructDefault(&copy);
        if (ZelkaApiHandleTableCopy(&table, id, &copy).found != kZelkaApiHandleLive ||
            ValueOf(copy) != t * 10000 + i)
          wrong.fetch_add(1);
        JexSharedVoidPtrDestruct(&copy);
        if (i % 3 == 0) {  // keep the others, so that the table grows
          JexSharedVoidPtr* first = mine.front();
          mine.erase(mine.begin());
          JexSharedVoidPtr removed;
          JexSharedVoidPtrConstructDefault(&removed);
          if (ZelkaApiHandleTableRemove(&table, first, &removed).found != kZelkaApiHandleLive)
            wrong.fetch_add(1);
          JexSharedVoidPtrDestruct(&removed);
          // Stale from now on, whoever takes the slot next.
          JexSharedVoidPtrConstructDefault(&copy);
          if (ZelkaApiHandleTableCopy(&table, first, &copy).found != kZelkaApiHandleStale)
            wrong.fetch_add(1);
          JexSharedVoidPtrDestruct(&copy);
        }
      }
      for (JexSharedVoidPtr* id : mine) {
        JexSharedVoidPtr removed;
        JexSharedVoidPtrConstructDefault(&removed);
        ZelkaApiHandleTableRemove(&table, id, &removed);
        JexSharedVoidPtrDestruct(&removed);
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      JexSharedVoidPtr copy;
      JexSharedVoidPtrConstructDefault(&copy);
      if (ZelkaApiHandleTableCopy(&table, kept, &copy).found != kZelkaApiHandleLive ||
          ValueOf(copy) != 99)
        wrong.fetch_add(1);
      JexSharedVoidPtrDestruct(&copy);
      JexSharedVoidPtr none;
      JexSharedVoidPtrConstructDefault(&none);
      if (ZelkaApiHandleTableCopy(&table, stale, &none).found == kZelkaApiHandleLive)
        wrong.fetch_add(1);
      JexSharedVoidPtrDestruct(&none);
    }
  });
  for (auto& thread : threads) thread.join();
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ZelkaApiHandleTableLive(&table), 1u);
  EXPECT_EQ(destroyed.load(), 1 + 4 * 1500);
  ZelkaApiHandleTableDestruct(&table);
  EXPECT_EQ(destroyed.load(), 2 + 4 * 1500);
}

// ---------------------------------------------------------------------------
// Through the exports: a virtual renderer and a video frame, two kinds an
// application builds without a connection.

const JexTestLogCaptureOptions kApiErrors = {
    .filter = "error@ZelkaApi",
    .category = "ZelkaApi",
    .description = "Application calls at the API boundary"};

void OnStreamAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*) { ADD_FAILURE(); }

uint8_t g_pixels[16 * 16 * 3 / 2];
void KeepPixels(void*, JexSizeT, void*) {}

JexSharedVoidPtr* MakeFrame() {
  return ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
      ZELKA_MEDIAFORMAT_I420, g_pixels, sizeof g_pixels, &KeepPixels, 16, 16);
}

TEST(ZelkaApiHandleExportTest, EveryExportRefusesADestructedHandleAndTheRefusalIsLoggedOnce) {
  JexTestLogCapture log(kApiErrors);
  JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-stale", "Stale");
  ASSERT_NE(renderer, nullptr);
  JexSharedVoidPtr* copy = ZelkaVirtualRendererConstructCopyNative(renderer);
  ASSERT_NE(copy, nullptr);
  ZelkaVirtualRendererDestructNative(renderer);
  int context = 0;
  // Getters, a setter, actions with callbacks, a copy and the destruct
  // itself, twice: refused, and nothing reaches the object.
  EXPECT_EQ(ZelkaVirtualRendererGetIdNative(renderer), nullptr);
  EXPECT_EQ(ZelkaVirtualRendererGetNameNative(renderer), nullptr);
  EXPECT_EQ(ZelkaVirtualRendererGetUserDataNative(renderer), nullptr);
  ZelkaVirtualRendererSetUserDataNative(renderer, &context);
  EXPECT_EQ(ZelkaVirtualRendererRegisterStreamsEventListenerNative(
                renderer, &context, &OnStreamAdded, nullptr, nullptr),
            0u);
  EXPECT_EQ(ZelkaVirtualRendererRegisterParticipantsEventListenerNative(
                renderer, &context, nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(ZelkaVirtualRendererUnregisterEventListenerNative(renderer, 1), nullptr);
  EXPECT_EQ(ZelkaVirtualRendererConstructCopyNative(renderer), nullptr);
  ZelkaVirtualRendererDestructNative(renderer);
  ZelkaVirtualRendererDestructNative(renderer);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is stale"), 1) << log.Dump();
  // The copy still names the renderer, which the setter never reached.
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(copy), "Stale");
  EXPECT_EQ(ZelkaVirtualRendererGetUserDataNative(copy), nullptr);
  ZelkaVirtualRendererDestructNative(copy);
}

TEST(ZelkaApiHandleExportTest, AReusedSlotRefusesTheOlderHandle) {
  JexSharedVoidPtr* older = MakeFrame();
  ASSERT_NE(older, nullptr);
  ZelkaVideoFrameDestructNative(older);
  JexSharedVoidPtr* newer = MakeFrame();
  ASSERT_NE(newer, nullptr);
  // The newer frame may sit in the older one's slot; the older id never
  // names it.
  EXPECT_NE(newer, older);
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(older), 0u);
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(newer), 16u);
  ZelkaVideoFrameDestructNative(older);
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(newer), 16u);
  ZelkaVideoFrameDestructNative(newer);
}

TEST(ZelkaApiHandleExportTest, ForeignHandlesAreRefused) {
  JexTestLogCapture log(kApiErrors);
  JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-foreign", "Foreign");
  JexSharedVoidPtr* frame = MakeFrame();
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(frame, nullptr);
  // Another kind's handle: refused by every export of the kind, the
  // destruct included, and the other object lives on.
  EXPECT_EQ(ZelkaVirtualRendererGetNameNative(frame), nullptr);
  EXPECT_EQ(ZelkaVirtualRendererConstructCopyNative(frame), nullptr);
  EXPECT_EQ(ZelkaVideoFrameConstructCopyNative(renderer), nullptr);
  ZelkaVirtualRendererDestructNative(frame);
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(renderer), 0u);
  ZelkaVideoFrameDestructNative(renderer);
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(frame), 16u);
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(renderer), "Foreign");
  EXPECT_GE(log.Count(JEX_LOGLEVEL_ERROR, "the handle is not a virtual renderer"), 1) << log.Dump();
  // Ids of the right kind made up from an index and a generation: one the
  // table never handed out, and the renderer's own slot with a generation
  // it never had. The table logs an unknown id once in a row for the whole
  // process, so that each run of the test makes up an index of its own.
  static uint32_t runs = 0;
  uintptr_t id = (uintptr_t)renderer;
  uint8_t kind = (uint8_t)((id >> 1) & 0x7f);
  const uintptr_t madeUp[] = {
      ZelkaApiHandleMakeId(0xfffff0 - runs++ % 0x1000, 1, kind),
      ZelkaApiHandleMakeId(ZelkaApiHandleIdIndex(renderer),
                           ZelkaApiHandleIdGeneration(renderer) + 12345, kind),
  };
  for (uintptr_t forged : madeUp) {
    auto* handle = reinterpret_cast<JexSharedVoidPtr*>(forged);
    EXPECT_EQ(ZelkaVirtualRendererGetNameNative(handle), nullptr);
    EXPECT_EQ(ZelkaVirtualRendererConstructCopyNative(handle), nullptr);
    ZelkaVirtualRendererDestructNative(handle);
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle was never handed out"), 1) << log.Dump();
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(renderer), "Foreign");
  ZelkaVideoFrameDestructNative(frame);
  ZelkaVirtualRendererDestructNative(renderer);
}

// The device copy and destruct are what an application keeps any device
// handle with (a remote camera from its added event, a source it made):
// they take a live handle of every kind, and refuse only what the table
// refuses.
TEST(ZelkaApiHandleExportTest, GenericDeviceCopyTakesEveryKind) {
  JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-generic", "Generic");
  ASSERT_NE(renderer, nullptr);
  JexSharedVoidPtr* copy = ZelkaDeviceConstructCopyNative(renderer);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(copy), "Generic");
  ZelkaDeviceDestructNative(copy);
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(renderer), "Generic");
  {
    JexTestLogCapture log(kApiErrors);
    ZelkaDeviceDestructNative(copy);
    EXPECT_EQ(ZelkaDeviceConstructCopyNative(copy), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is stale"), 1) << log.Dump();
  }
  EXPECT_STREQ(ZelkaVirtualRendererGetNameNative(renderer), "Generic");
  ZelkaVirtualRendererDestructNative(renderer);
}

// A destruct on one thread while others use other handles of the same
// object: the object lives until the last handle goes, and every call on a
// live handle sees it.
TEST(ZelkaApiHandleExportTest, CallsOnCopiesRaceTheDestructOfTheirSiblings) {
  for (int round = 0; round < 20; ++round) {
    JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-race", "Race");
    ASSERT_NE(renderer, nullptr);
    std::vector<JexSharedVoidPtr*> copies;
    for (int i = 0; i < 4; ++i) copies.push_back(ZelkaVirtualRendererConstructCopyNative(renderer));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (JexSharedVoidPtr* copy : copies) {
      threads.emplace_back([copy, &wrong] {
        for (int i = 0; i < 50; ++i) {
          const char* name = ZelkaVirtualRendererGetNameNative(copy);
          if (name == nullptr || std::string(name) != "Race") wrong.fetch_add(1);
          JexSharedVoidPtr* more = ZelkaVirtualRendererConstructCopyNative(copy);
          if (more == nullptr) wrong.fetch_add(1);
          ZelkaVirtualRendererDestructNative(more);
        }
        ZelkaVirtualRendererDestructNative(copy);
      });
    }
    ZelkaVirtualRendererDestructNative(renderer);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// The application destructs its only handle on one thread while another
// thread still calls exports on it: each call sees the object or is
// refused, and the object goes with the last call that holds it.
TEST(ZelkaApiHandleExportTest, ADestructRacingCallsOnTheSameHandleNeverFreesTheObjectUnderThem) {
  int marker = 0;
  for (int round = 0; round < 50; ++round) {
    JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-same", "Same");
    ASSERT_NE(renderer, nullptr);
    ZelkaVirtualRendererSetUserDataNative(renderer, &marker);
    std::atomic<int> wrong{0};
    std::thread calls([&] {
      for (int i = 0; i < 200; ++i) {
        void* data = ZelkaVirtualRendererGetUserDataNative(renderer);
        if (data != &marker && data != nullptr) wrong.fetch_add(1);
        // A copy made in time keeps the object as long as it lives.
        JexSharedVoidPtr* copy = ZelkaVirtualRendererConstructCopyNative(renderer);
        if (copy != nullptr) {
          if (ZelkaVirtualRendererGetUserDataNative(copy) != &marker) wrong.fetch_add(1);
          ZelkaVirtualRendererDestructNative(copy);
        }
      }
    });
    ZelkaVirtualRendererDestructNative(renderer);
    calls.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ZelkaVirtualRendererGetUserDataNative(renderer), nullptr);
  }
}

// Every export that takes a handle (handlesweep_gen.inc, generated from the
// public headers), as the careless application calls it: h for each handle
// and zero, false or null for everything else.
// Each call's answer in a comparable form: 0 for nothing or null, the value
// of a number, the text of a text (a refused text answer is "" or null
// alike for the same call, so the text itself is compared).
struct Answer {
  bool operator==(const Answer&) const = default;
  uint64_t value = 0;
  std::string text;
};
template <typename T>
Answer AnswerOf(T value) {
  Answer a;
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    a.value = value == nullptr ? 0 : 1;
    if (value != nullptr) a.text = value;
  } else if constexpr (std::is_pointer_v<T>) {
    a.value = value == nullptr ? 0 : 1;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.value = (uint64_t)(int64_t)(value * 1000);
  } else {
    a.value = (uint64_t)value;
  }
  return a;
}

struct SweepEntry {
  const char* name;
  Answer (*call)(JexSharedVoidPtr* h);
};
// The call's answer, for calls that answer nothing too.
template <typename Call>
Answer AnswerOfCall(Call call) {
  if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
    call();
    return Answer{};
  } else {
    return AnswerOf(call());
  }
}
#define ZELKA_SWEEP(name, call) \
  {#name, [](JexSharedVoidPtr* h) { return AnswerOfCall([h] { return call; }); }},
const SweepEntry kSweep[] = {
#include "zelkaclient/handlesweep_gen.inc"
};
#undef ZELKA_SWEEP

TEST(ZelkaApiHandleSweepTest, EveryExportRefusesADestructedHandleLoggingItOnce) {
  JexTestLogCapture log(kApiErrors);
  JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-sweep", "Sweep");
  ASSERT_NE(renderer, nullptr);
  ZelkaVirtualRendererDestructNative(renderer);
  ASSERT_GT(std::size(kSweep), 1000u);
  for (const SweepEntry& entry : kSweep) entry.call(renderer);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "the handle is stale"), 1) << log.Dump();
}

TEST(ZelkaApiHandleSweepTest, ADestructedHandleGetsWhatNoHandleGets) {
  JexSharedVoidPtr* renderer = ZelkaVirtualRendererConstructNative("vr-answers", "Answers");
  ASSERT_NE(renderer, nullptr);
  ZelkaVirtualRendererDestructNative(renderer);
  // Where no handle is a valid argument the answers differ by design.
  const std::string optional[] = {
      "ZelkaCalendarManagerConstructNative",  // a manager without a listener
  };
  for (const SweepEntry& entry : kSweep) {
    if (std::find(std::begin(optional), std::end(optional), entry.name) != std::end(optional)) {
      EXPECT_EQ(entry.call(renderer).value, 0u) << entry.name;
      continue;
    }
    Answer stale = entry.call(renderer);
    Answer none = entry.call(nullptr);
    EXPECT_TRUE(stale == none) << entry.name << " answers " << stale.value << " \"" << stale.text
                               << "\" for a destructed handle, " << none.value << " \"" << none.text
                               << "\" for none";
  }
}

TEST(ZelkaApiHandleSweepTest, EveryExportOfAnotherKindRefusesALiveForeignHandle) {
  JexSharedVoidPtr* frame = MakeFrame();
  ASSERT_NE(frame, nullptr);
  size_t called = 0;
  for (const SweepEntry& entry : kSweep) {
    if (strncmp(entry.name, "ZelkaVideoFrame", 15) == 0) continue;
    // The device copy and destruct are the generic handle operations, which
    // take every kind's live handle (GenericDeviceCopyTakesEveryKind).
    if (strcmp(entry.name, "ZelkaDeviceConstructCopyNative") == 0 ||
        strcmp(entry.name, "ZelkaDeviceDestructNative") == 0)
      continue;
    if (strcmp(entry.name, "ZelkaCalendarManagerConstructNative") == 0) {
      // No listener is a valid argument; a frame is no listener.
      EXPECT_EQ(entry.call(frame).value, 0u);
      continue;
    }
    Answer foreign = entry.call(frame);
    Answer none = entry.call(nullptr);
    EXPECT_TRUE(foreign == none) << entry.name << " answers " << foreign.value << " \""
                                 << foreign.text << "\" for a video frame, " << none.value << " \""
                                 << none.text << "\" for none";
    ++called;
  }
  EXPECT_GT(called, 1000u);
  // Nothing reached the frame: not another kind's destruct, nor its setters.
  EXPECT_EQ(ZelkaVideoFrameGetWidthNative(frame), 16u);
  EXPECT_EQ(ZelkaVideoFrameGetDataNative(frame), g_pixels);
  ZelkaVideoFrameDestructNative(frame);
}

}  // namespace zelkaapihandles_test

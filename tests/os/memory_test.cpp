/*
 * Checks the heap functions, the allocator record that wraps them and the process-wide default
 * allocator slot. Blocks must arrive zeroed, keep their bytes across a resize and survive a
 * refused one. Failures are expected in the log only while the memory module is initialized, so
 * the tests that look for messages initialize it first and capture its category. Initialization is
 * counted and the default slot is shared, so each test undoes what it set up before the next one
 * runs.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"

namespace {

TEST(JexMemory, AllocationsAreZeroFilled) {
  // Size 0 is included: it too must give a non-null pointer that can be freed.
  for (JexSizeT size : {0, 1, 7, 64, 4096, 1 << 20}) {
    // Several rounds, because the heap may hand back the block just freed, still full of 0xEE
    // unless it is cleared again.
    for (int round = 0; round < 3; ++round) {
      unsigned char* p = static_cast<unsigned char*>(JexMemoryAllocate(size));
      ASSERT_NE(p, nullptr) << size;
      for (JexSizeT i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size << " at " << i;
      memset(p, 0xEE, size);  // dirty it for the next round
      JexMemoryFree(p);
    }
  }
  JexAllocator* heap = JexMemoryGetAllocator();
  void* p = JexAllocatorAllocate(heap, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, std::string(100, '\0').data(), 100), 0);
  JexAllocatorDeallocate(heap, p, 100);
}

TEST(JexMemory, HeapAllocatorRecord) {
  JexAllocator* heap = JexMemoryGetAllocator();
  // Repeated calls give the same record, so its address can be kept and compared.
  EXPECT_EQ(heap, JexMemoryGetAllocator());
  EXPECT_NE(heap->allocate, nullptr);
  EXPECT_NE(heap->deallocate, nullptr);
  EXPECT_EQ(heap->maximumSize, (JexSizeT)-1);
  EXPECT_EQ(heap->context, nullptr);
}

TEST(JexMemory, ResizeKeepsTheBytesInPlaceOrMoved) {
  // Growing a byte at a time (mostly in place), then in large steps (moved),
  // then shrinking: the leading bytes always survive.
  unsigned char* p = static_cast<unsigned char*>(JexMemoryAllocate(1));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  JexSizeT size = 1;
  for (JexSizeT next : {2, 3, 5, 9, 17, 33, 100, 1000, 5000, 70000, 300, 40, 1}) {
    p = static_cast<unsigned char*>(JexMemoryResize(p, next));
    ASSERT_NE(p, nullptr) << next;
    // Only the smaller of both sizes can have survived: 5000 bytes when growing to 70000, 300 when
    // shrinking from 70000 to 300.
    JexSizeT kept = size < next ? size : next;
    for (JexSizeT i = 0; i < kept; ++i)
      ASSERT_EQ(p[i], (unsigned char)(i * 7 + 1)) << next << " at " << i;
    // Fills the whole block, including bytes gained by growing, for the next round's check. The
    // pattern depends on the position alone and wraps at 256: byte 0 is 1, byte 36 is 253 and byte
    // 37 is 4. Neighbouring bytes differ, so shifted contents are noticed.
    for (JexSizeT i = 0; i < next; ++i) p[i] = (unsigned char)(i * 7 + 1);
    size = next;
  }
  JexMemoryFree(p);
}

TEST(JexMemory, RefusedResizeLeavesTheBlockAndIsLogged) {
  ASSERT_TRUE(JexMemoryInitialize());
  char* p = static_cast<char*>(JexMemoryAllocate(16));
  ASSERT_NE(p, nullptr);
  memcpy(p, "fifteen bytes..", 16);
  {
    JexTestLogCapture capture({.category = "JexMemory", .onlyCategory = true});
    // A size 15 below the largest JexSizeT cannot be met, so the resize must fail and leave the
    // old block valid and still owned by the caller.
    EXPECT_EQ(JexMemoryResize(p, ((JexSizeT)-1) - 15), nullptr);
    std::vector<JexTestLogCapture::Line> lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, JEX_LOGLEVEL_WARNING);
  }
  EXPECT_STREQ(p, "fifteen bytes..");
  JexMemoryFree(p);
  JexMemoryUninitialize();
}

TEST(JexMemory, HeapAllocatorIsRecognisedInCopies) {
  JexAllocator copy = *JexMemoryGetAllocator();
  EXPECT_TRUE(JexMemoryIsHeapAllocator(JexMemoryGetAllocator()));
  EXPECT_TRUE(JexMemoryIsHeapAllocator(&copy));
  JexAllocator other = copy;
  // This function frees just as the heap does, yet the record no longer counts as the heap
  // allocator: the functions it points to decide, not their effect or the record's address.
  other.deallocate = [](JexAllocator*, void* pointer, JexSizeT) { JexMemoryFree(pointer); };
  EXPECT_FALSE(JexMemoryIsHeapAllocator(&other));
  EXPECT_FALSE(JexMemoryIsHeapAllocator(nullptr));
}

TEST(JexMemory, FailedAllocationIsLoggedWhileInitialized) {
  JexSizeT huge = ((JexSizeT)-1) - 15;
  EXPECT_EQ(JexMemoryAllocate(huge), nullptr);  // before the module: null, no log
  ASSERT_TRUE(JexMemoryInitialize());
  {
    JexTestLogCapture capture({.category = "JexMemory", .onlyCategory = true});
    EXPECT_EQ(JexMemoryAllocate(huge), nullptr);
    EXPECT_EQ(JexAllocatorAllocate(JexMemoryGetAllocator(), huge), nullptr);
    std::vector<JexTestLogCapture::Line> lines = capture.Lines();
    // One message per refused request, whether it came directly or through the allocator record.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, JEX_LOGLEVEL_WARNING);
    EXPECT_EQ(lines[0].message, "Allocation of " + std::to_string(huge) + " bytes failed");
  }
  JexMemoryUninitialize();
}

TEST(JexMemory, CountedInitialization) {
  ASSERT_TRUE(JexMemoryInitialize());
  ASSERT_TRUE(JexMemoryInitialize());
  EXPECT_NE(JexLogFindCategory("JexMemory"), JEX_LOGCATEGORY_INVALID);
  JexMemoryUninitialize();
  JexMemoryUninitialize();
  // The count must stop at zero. If it fell to -1, the next initialization would only bring it
  // back to 0.
  JexMemoryUninitialize();  // unbalanced: ignored
  ASSERT_TRUE(JexMemoryInitialize());
  JexMemoryUninitialize();
  JexMemorySetTrackingEnabled(true);
  EXPECT_TRUE(JexMemoryIsTrackingEnabled());
  JexMemorySetTrackingEnabled(false);
  EXPECT_FALSE(JexMemoryIsTrackingEnabled());
}

TEST(JexAllocator, DefaultSlotIsACopy) {
  JexAllocator* slot = JexAllocatorGetDefault();
  JexAllocator zero = {};
  // The slot starts out zeroed, which holds only if no earlier test in the process left a default
  // behind.
  EXPECT_EQ(memcmp(slot, &zero, sizeof zero), 0);
  ASSERT_TRUE(JexMallocAllocatorInitialize());
  EXPECT_EQ(JexAllocatorGetDefault(), slot);
  EXPECT_EQ(memcmp(slot, JexMemoryGetAllocator(), sizeof(JexAllocator)), 0);
  EXPECT_NE(slot, JexMemoryGetAllocator());
  ASSERT_TRUE(JexMallocAllocatorInitialize());
  // The first of two uninitializations leaves the slot filled and usable; the second one clears
  // it.
  JexMallocAllocatorUninitialize();
  EXPECT_EQ(slot->allocate, JexMemoryGetAllocator()->allocate);
  void* p = JexAllocatorAllocate(slot, 10);
  ASSERT_NE(p, nullptr);
  JexAllocatorDeallocate(slot, p, 10);
  JexMallocAllocatorUninitialize();
  EXPECT_EQ(memcmp(slot, &zero, sizeof zero), 0);

  // The odd size and its own address as context make this record easy to tell from the heap's when
  // it shows up in the slot.
  JexAllocator custom = {.allocate = JexMemoryGetAllocator()->allocate,
                         .deallocate = JexMemoryGetAllocator()->deallocate,
                         .maximumSize = 77,
                         .context = &custom};
  JexAllocatorSetDefault(&custom);
  EXPECT_EQ(slot->maximumSize, 77u);
  EXPECT_EQ(slot->context, &custom);
  JexAllocatorSetDefault(nullptr);
  EXPECT_EQ(memcmp(slot, &zero, sizeof zero), 0);
  JexAllocatorDestruct(&custom);
  EXPECT_EQ(memcmp(&custom, &zero, sizeof zero), 0);
}

}  // namespace

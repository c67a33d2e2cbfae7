/*
 * Checks the RTP packet cache through its C functions: which sequence numbers it still serves
 * after adds, stream restarts, wraps and resizes, and how it behaves when memory runs out. The
 * cache is a ring in which a number's slot is the number modulo the size, and a window ending at
 * the newest packet decides what is found. Fixture tests call Make first, fill the cache with Add
 * and read the window back with Found. The two plain tests at the end of their groups need no
 * fixture, since one only computes sizes and the other builds a cache per failed allocation.
 */
#include "jex/packetcache/jexrtppacketcache.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"

namespace {

class RtpPacketCacheTest : public ::testing::Test {
 protected:
  // Must run once in every fixture test, because TearDown destructs the cache unconditionally.
  void Make(JexSizeT size) {
    ASSERT_NE(JexRtpPacketCacheConstruct(&cache, size, allocator.Get()), nullptr);
  }
  // The allocator is checked after the destruct, so that the cache's own release of its memory is
  // covered too.
  void TearDown() override {
    JexRtpPacketCacheDestruct(&cache);
    EXPECT_EQ(allocator.Problems(), "");
  }
  // Header and payload come from the global allocator, so the fixture's allocator counts and fails
  // only what the cache itself allocates. The locals are destructed right after the add, so a
  // cached entry has to stay usable without them.
  bool Add(uint16_t s, bool start = false, uint32_t timestamp = 0) {
    JexRtpPacket h;
    JexRtpPacketConstruct(&h, JexMemoryGetAllocator());
    h.sequenceNumber = s;
    h.timestamp = timestamp;
    JexMediaPayload p;
    JexMediaPayloadConstruct(&p, JexMemoryGetAllocator());
    JexMediaPayloadDescription d;
    EXPECT_TRUE(JexMediaPayloadDescriptionConstructSized(
        &d, JEX_MEDIA_PAYLOAD_KEY('#', 'P', 'K', 'T'), 3, JexMemoryGetAllocator()));
    EXPECT_TRUE(JexMediaPayloadInsert(&p, d.key, &d));
    JexMediaPayloadDescriptionDestruct(&d);
    bool ok = JexRtpPacketCacheAddEntry(&cache, &h, &p, 1, start);
    JexMediaPayloadDestruct(&p);
    JexRtpPacketDestruct(&h);
    return ok;
  }
  // Both ends are included. The counter is an int, so a range ending at 65535 would still
  // terminate.
  std::vector<int> Found(int from, int to) {
    std::vector<int> found;
    for (int s = from; s <= to; ++s)
      if (JexRtpPacketCacheGetEntry(&cache, (uint16_t)s) != nullptr) found.push_back(s);
    return found;
  }
  JexTestFailingAllocator allocator;
  JexRtpPacketCache cache;
};

TEST_F(RtpPacketCacheTest, SizeIsClamped) {
  // Capturing starts before Make because the warning is logged during construction.
  JexTestLogCapture log({.filter = "all@all", .category = "JexPacketCache", .onlyCategory = true});
  Make(40000);
  EXPECT_EQ(JexRtpPacketCacheGetSize(&cache), 32767u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Requested packet cache size 40000 too big, setting to 32767"),
            1);
}

TEST_F(RtpPacketCacheTest, WindowMovesWithNewest) {
  Make(4);
  for (int s = 10; s <= 14; ++s) ASSERT_TRUE(Add((uint16_t)s));
  // Five packets into four slots: 14 lands in slot 14 % 4 = 2, where 10 was, so the window is 11
  // to 14.
  EXPECT_EQ(Found(5, 20), (std::vector<int>{11, 12, 13, 14}));
  EXPECT_EQ(JexRtpPacketCacheGetFirstSeq(&cache), 11);
  EXPECT_EQ(JexRtpPacketCacheGetEntry(&cache, 12)->state, JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD);
  // Add never sets a time, so the entry keeps the value a freshly constructed header has.
  EXPECT_EQ(JexRtpPacketCacheGetEntry(&cache, 12)->header.time, INT64_MAX);
}

// The slot of a number is where it lands, whatever the slot holds now; the
// cache's own allocations stop once every slot has held a packet.
TEST_F(RtpPacketCacheTest, SlotsAreRefilledWithoutAllocating) {
  JexRtpPacketCache none;
  ASSERT_NE(JexRtpPacketCacheConstruct(&none, 0, allocator.Get()), nullptr);
  // With no slots there is nothing to take a remainder by, so the lookup has to give null.
  EXPECT_EQ(JexRtpPacketCacheGetSlot(&none, 3), nullptr);
  JexRtpPacketCacheDestruct(&none);
  Make(4);
  EXPECT_EQ(JexRtpPacketCacheGetSlot(&cache, 9), &cache.entries.begin[1]);
  for (int s = 0; s < 4; ++s) ASSERT_TRUE(Add((uint16_t)s));
  // 9 % 4 = 1, the slot of packet 1. The lookup by slot ignores which number is stored there,
  // unlike GetEntry.
  JexRtpPacketCacheEntry* slot = JexRtpPacketCacheGetSlot(&cache, 9);
  EXPECT_EQ(slot->header.sequenceNumber, 1);
  // Counted only after all four slots have been filled once; the 36 adds that follow must reuse
  // them.
  JexSizeT allocations = allocator.Allocations();
  for (int s = 4; s < 40; ++s) ASSERT_TRUE(Add((uint16_t)s));
  EXPECT_EQ(allocator.Allocations(), allocations);
  // 37 is the last number up to 39 with remainder 1. The pointer taken earlier is still good
  // because adding doesn't move the entries.
  EXPECT_EQ(slot->header.sequenceNumber, 37);
  EXPECT_EQ(JexRtpPacketCacheGetEntry(&cache, 37), slot);
}

TEST_F(RtpPacketCacheTest, GapsAreNotFound) {
  Make(8);
  ASSERT_TRUE(Add(10));
  ASSERT_TRUE(Add(14));
  EXPECT_EQ(Found(0, 30), (std::vector<int>{10, 14}));
  // 14 % 8 = 6: a gap leaves its slots unused and doesn't shift later packets.
  EXPECT_EQ(JexRtpPacketCacheGetEntry(&cache, 14), &cache.entries.begin[6]);
}

TEST_F(RtpPacketCacheTest, OldPacketsAndStreamStart) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPacketCache", .onlyCategory = true});
  Make(4);
  for (int s = 10; s <= 14; ++s) ASSERT_TRUE(Add((uint16_t)s));
  EXPECT_FALSE(Add(5));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "seq=5: not in range from seq=11 to seq=14"), 1)
      << log.Dump();
  // The same number that was just refused is accepted as a stream start, which drops 11 to 14 from
  // the window.
  ASSERT_TRUE(Add(5, true));
  EXPECT_EQ(Found(0, 30), std::vector<int>{5});
  EXPECT_EQ(JexRtpPacketCacheGetFirstSeq(&cache), 5);
  ASSERT_TRUE(Add(7));
  // 5, 7 and 8 use slots 1, 3 and 0, so nothing is overwritten; 5 and 7 vanish only because the
  // start at 8 cuts them off.
  ASSERT_TRUE(Add(8, true));
  EXPECT_EQ(Found(0, 30), std::vector<int>{8});  // before the newest start: not served
}

TEST_F(RtpPacketCacheTest, RepeatedAndWrapping) {
  Make(8);
  ASSERT_TRUE(Add(65534, false, 1));
  // A repeated number replaces the entry, so the second timestamp is the one read back.
  ASSERT_TRUE(Add(65534, false, 2));
  EXPECT_EQ(JexRtpPacketCacheGetEntry(&cache, 65534)->header.timestamp, 2u);
  ASSERT_TRUE(Add(65535));
  // 0 follows 65535 as newer, not as 65535 steps older, so it isn't refused.
  ASSERT_TRUE(Add(0));
  ASSERT_TRUE(Add(1));
  EXPECT_NE(JexRtpPacketCacheGetEntry(&cache, 65534), nullptr);
  EXPECT_NE(JexRtpPacketCacheGetEntry(&cache, 0), nullptr);
  EXPECT_NE(JexRtpPacketCacheGetEntry(&cache, 1), nullptr);
}

TEST_F(RtpPacketCacheTest, Resize) {
  Make(8);
  for (int s = 100; s < 108; ++s) ASSERT_TRUE(Add((uint16_t)s));
  ASSERT_TRUE(JexRtpPacketCacheSetSize(&cache, 2));
  EXPECT_EQ(Found(90, 120), (std::vector<int>{106, 107}));
  // Growing again can't bring back what the smaller size dropped.
  ASSERT_TRUE(JexRtpPacketCacheSetSize(&cache, 16));
  EXPECT_EQ(Found(90, 120), (std::vector<int>{106, 107}));
  ASSERT_TRUE(JexRtpPacketCacheSetSize(&cache, 0));
  EXPECT_FALSE(Add(200));
}

TEST_F(RtpPacketCacheTest, ResizeFailureKeepsTheCache) {
  Make(8);
  for (int s = 100; s < 108; ++s) ASSERT_TRUE(Add((uint16_t)s));
  allocator.FailAt(1);
  EXPECT_FALSE(JexRtpPacketCacheSetSize(&cache, 4));
  // The old size and all eight packets must survive, so the new storage has to be obtained before
  // the old is given up.
  EXPECT_EQ(JexRtpPacketCacheGetSize(&cache), 8u);
  EXPECT_EQ(Found(90, 120).size(), 8u);
}

// Slots are the packets needed for the bytes, rounded up, plus one per frame: 125000 / 1200 gives
// 105, and 30 frames make 135. The result is then raised to the minimum and capped at the maximum
// size, the cap winning even over a minimum of 99999.
TEST(RtpPacketCache, SizeForDurationHoldsTheStreamForThatLong) {
  const int64_t kSecond = 1000000000;
  struct Case {
    uint64_t bitRate;
    uint32_t payload, frameRate;
    int64_t duration;
    JexSizeT minimum, slots;
  } kCases[] = {
      {1000000, 1200, 30, kSecond, 0, 105 + 30},  // 125000 bytes in 1200-byte packets
      {1000000, 1200, 30, kSecond, 1024, 1024},   // the minimum
      {40000000, 1200, 30, 3 * kSecond / 2, 1024, 6250 + 45},
      {100000000, 1200, 60, 10 * kSecond, 1024, JEX_RTP_PACKET_CACHE_MAX_SIZE},
      {UINT64_MAX, 1, UINT32_MAX, INT64_MAX, 0, JEX_RTP_PACKET_CACHE_MAX_SIZE},  // no overflow
      {1000000, 0, 30, kSecond, 7, 7},  // nothing to size by
      {1000000, 1200, 30, 0, 99999, JEX_RTP_PACKET_CACHE_MAX_SIZE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.bitRate << " " << c.payload << " " << c.duration);
    EXPECT_EQ(JexRtpPacketCacheGetSizeForDuration(c.bitRate, c.payload, c.frameRate, c.duration,
                                                  c.minimum),
              c.slots);
  }
}

// Following a rate grows the cache at once and shrinks it only when it is
// more than twice what is needed, keeping the newest packets.
TEST_F(RtpPacketCacheTest, FollowingASizeGrowsAtOnceAndShrinksByHalves) {
  Make(8);
  for (int s = 100; s < 108; ++s) ASSERT_TRUE(Add((uint16_t)s));
  ASSERT_TRUE(JexRtpPacketCacheFollowSize(&cache, 12));
  EXPECT_EQ(JexRtpPacketCacheGetSize(&cache), 12u);
  // 12 is exactly twice 6, not more, so the size stays; at 5 the limit is 10 and the cache
  // shrinks.
  ASSERT_TRUE(JexRtpPacketCacheFollowSize(&cache, 6));
  EXPECT_EQ(JexRtpPacketCacheGetSize(&cache), 12u) << "within a factor of two";
  ASSERT_TRUE(JexRtpPacketCacheFollowSize(&cache, 5));
  EXPECT_EQ(JexRtpPacketCacheGetSize(&cache), 5u);
  EXPECT_EQ(Found(90, 120), (std::vector<int>{103, 104, 105, 106, 107}));
  allocator.FailAt(1);
  EXPECT_FALSE(JexRtpPacketCacheFollowSize(&cache, 40));
  EXPECT_EQ(JexRtpPacketCacheGetSize(&cache), 5u);
}

TEST(RtpPacketCache, AllocationFailuresUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRtpPacketCache c;
    // A failed construct leaves nothing to destruct, so this is the one early return.
    if (JexRtpPacketCacheConstruct(&c, 4, a) == nullptr) return false;
    JexRtpPacket h;
    JexRtpPacketConstruct(&h, a);
    h.sequenceNumber = 3;
    JexMediaPayload p;
    JexMediaPayloadConstruct(&p, a);
    JexMediaPayloadDescription d;
    bool ok = JexMediaPayloadDescriptionConstructSized(&d, 1, 3, a);
    if (ok) {
      ok = JexMediaPayloadInsert(&p, 1, &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
    // After a failure the remaining steps are skipped, but the destructs below still run.
    ok = ok && JexRtpPacketCacheAddEntry(&c, &h, &p, 1, true) && JexRtpPacketCacheSetSize(&c, 6);
    if (ok) ok = JexRtpPacketCacheGetEntry(&c, 3) != nullptr;
    JexMediaPayloadDestruct(&p);
    JexRtpPacketDestruct(&h);
    JexRtpPacketCacheDestruct(&c);
    return ok;
  });
}

}  // namespace

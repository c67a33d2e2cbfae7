/*
 * Checks the VP8 payload descriptor's reader and writer on byte strings, then the VP8 packet
 * tracker on short runs of one-packet frames. Tracker holds a tracker together with its allocator
 * and the Reports that the two callbacks fill through the owner pointer. Its Receive builds a
 * descriptor from a few fields and passes it in, so a test reads as sequence numbers and TL0
 * values in arrival order. The outcome is judged by the return value, the retransmission flag and
 * the collected reports.
 */
#include "jex/video/vp8/payload/jexvp8packettracker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// Failing cases stop after ok; the members left out are then zero and are not compared.
struct DescriptorCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool ok;
  uint32_t size;
  uint16_t pictureId;
  uint8_t tl0, tid, keyIdx, inter;
};

TEST(Vp8PayloadDescriptor, Read) {
  const DescriptorCase kCases[] = {
      // X, S; I, L, T, K; M with picture id 0x0123; TL0PICIDX 5; TID 1, Y 0, KEYIDX 10;
      // then a key frame's tag.
      {"all fields and a frame tag", {0x90, 0xF0, 0x81, 0x23, 0x05, 0x4A, 0x10, 0x02, 0x00},
       true, 6, 0x0123, 5, 1, 10, 0},
      {"inter frame tag", {0x90, 0xF0, 0x81, 0x23, 0x05, 0x4A, 0x11, 0x02, 0x00}, true, 6,
       0x0123, 5, 1, 10, 1},
      {"frame tag missing", {0x90, 0xF0, 0x81, 0x23, 0x05, 0x4A}, false},
      {"frame tag cut short", {0x90, 0xF0, 0x81, 0x23, 0x05, 0x4A, 0x10, 0x02}, false},
      {"no start, no frame tag", {0x80, 0xF0, 0x81, 0x23, 0x05, 0x4A}, true, 6, 0x0123, 5, 1, 10,
       0},
      {"start of another partition", {0x11}, true, 1, 0, 0, 0, 0, 0},
      {"7-bit picture id", {0x80, 0x80, 0x7F}, true, 3, 0x7F, 0, 0, 0, 0},
      {"K alone", {0x80, 0x10, 0xFF}, true, 3, 0, 0, 0, 31, 0},
      {"L without T", {0x80, 0x40, 0x05}, false},
      {"X with one byte", {0x80}, false},
      {"long picture id with one byte left", {0x80, 0x80, 0x81}, false},
      {"empty", {}, false},
  };
  for (const DescriptorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // d starts uninitialized, so an expected 0 for an absent field, as with the single byte 0x11,
    // demands that the reader itself sets it.
    JexVp8PayloadDescriptor d;
    JexVp8PayloadDescriptor* got =
        JexVp8PayloadDescriptorReadBytes(&d, c.bytes.data(), (uint32_t)c.bytes.size());
    ASSERT_EQ(got != nullptr, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.pictureId, c.pictureId);
    EXPECT_EQ(d.tl0PicIdx, c.tl0);
    EXPECT_EQ(d.tid, c.tid);
    EXPECT_EQ(d.keyIdx, c.keyIdx);
    EXPECT_EQ(d.inter, c.inter);
  }
}

TEST(Vp8PayloadDescriptor, WriteReadsBack) {
  JexVp8PayloadDescriptor d{};
  d.start = 1;
  d.hasPictureId = d.longPictureId = d.hasTl0PicIdx = d.hasTid = d.hasKeyIdx = 1;
  d.pictureId = 0x0123;
  d.tl0PicIdx = 5;
  d.tid = 1;
  d.keyIdx = 10;
  uint8_t bytes[9] = {};
  JexVp8BitWriter w;
  JexVp8BitWriterConstruct(&w, bytes, sizeof(bytes));
  ASSERT_TRUE(JexVp8PayloadDescriptorWrite(&d, &w));
  EXPECT_EQ(w.position, 48u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6),
            (std::vector<uint8_t>{0x90, 0xF0, 0x81, 0x23, 0x05, 0x4A}));
  // One byte short of the six needed: the write has to fail and leave the position at 0, not stop
  // midway.
  JexVp8BitWriterConstruct(&w, bytes, 5);
  EXPECT_FALSE(JexVp8PayloadDescriptorWrite(&d, &w));
  EXPECT_EQ(w.position, 0u);
}

struct Reports {
  std::vector<uint16_t> needed;
  std::vector<std::pair<uint16_t, int>> notNeeded;
};

void Needed(JexVideoPacketTracker* t, uint16_t seq) {
  static_cast<Reports*>(t->owner)->needed.push_back(seq);
}

void NotNeeded(JexVideoPacketTracker* t, uint16_t seq, int reason) {
  static_cast<Reports*>(t->owner)->notNeeded.push_back({seq, reason});
}

class Tracker {
 public:
  Tracker() {
    EXPECT_NE(JexVp8PacketTrackerConstruct(&t, 1024, Needed, NotNeeded, &r, fa.Get()), nullptr);
  }
  ~Tracker() {
    // Problems() is read once Destruct has run, and fa is still alive then because members are
    // destroyed only after this body.
    JexVp8PacketTrackerDestruct(&t);
    EXPECT_EQ(fa.Problems(), "");
  }
  // A whole frame in one packet.
  bool Receive(uint16_t seq, bool key, uint8_t tl0, uint8_t tid = 0, bool* again = nullptr,
               uint8_t keyIdx = 0) {
    JexVp8PayloadDescriptor d{};
    d.inter = !key;
    d.start = 1;
    d.tl0PicIdx = tl0;
    d.tid = tid;
    d.keyIdx = keyIdx;
    bool retransmission = false;
    // The timestamp follows from seq, so a seq given twice carries the same timestamp, 303000 for
    // 101, and can count as a retransmission.
    bool ok = JexVp8PacketTrackerPacketReceived(&t, seq, 0, seq * 3000u, &d, true, &retransmission);
    if (again) *again = retransmission;
    return ok;
  }
  JexTestFailingAllocator fa;
  JexVp8PacketTracker t{};
  Reports r;
};

TEST(Vp8PacketTracker, Tl0Continuity) {
  struct Case {
    const char* name;
    uint8_t laterTl0, laterTid;
    bool gap, ok;
  } kCases[] = {
      {"next period", 8, 0, false, true},
      {"same period, upper layer", 7, 2, false, true},
      {"a period skipped", 9, 0, false, false},
      {"a period skipped over a loss", 9, 0, true, true},
      {"next period but an upper layer", 8, 1, false, false},
      {"TL0PICIDX wraps", 0, 0, false, false},  // 7 -> 0 is no step
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tracker tr;
    // 100 and the later packet come first. Once 101 with TL0 7 fills in, 102 is its direct
    // neighbour and has to follow from 7: 8 on the base layer, or 7 on an upper one. With gap set
    // the later packet is 103 and 102 is still absent, so 9 is accepted: the lost packet may have
    // carried 8.
    ASSERT_TRUE(tr.Receive(100, true, 6));
    ASSERT_TRUE(tr.Receive(c.gap ? 103 : 102, false, c.laterTl0, c.laterTid));
    // The base-layer packet with 7 arrives late: the chain is checked from it.
    EXPECT_EQ(tr.Receive(101, false, 7), c.ok);
  }
}

TEST(Vp8PacketTracker, DuplicateAndJump) {
  Tracker tr;
  bool again = false;
  EXPECT_TRUE(tr.Receive(100, true, 0));
  EXPECT_TRUE(tr.Receive(101, false, 1, 0, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(tr.Receive(101, false, 1, 0, &again));
  EXPECT_TRUE(again);
  EXPECT_TRUE(tr.Receive(103, false, 3));  // a base frame lost before it
  EXPECT_EQ(tr.r.needed, (std::vector<uint16_t>{102}));
  // A jump of the ring size starts again, withdrawing what was asked.
  EXPECT_TRUE(tr.Receive(103 + 1024, true, 2));
  EXPECT_EQ(tr.r.notNeeded, (std::vector<std::pair<uint16_t, int>>{{102, JEX_VPT_PURGED}}));
  EXPECT_EQ(tr.t.slots[tr.t.newest].seq, 103 + 1024);
}

// 255 fits between 254 and 0 because the step is taken in 8 bits, unlike 7 to 0 in Tl0Continuity.
TEST(Vp8PacketTracker, TL0WrapsAt255) {
  Tracker tr;
  EXPECT_TRUE(tr.Receive(100, true, 254));
  EXPECT_TRUE(tr.Receive(102, false, 0));
  EXPECT_TRUE(tr.Receive(101, false, 255));
  EXPECT_TRUE(tr.r.needed.size() == 1 && tr.r.needed[0] == 101);
}

TEST(Vp8PacketTracker, ConstructUnwinds) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp8PacketTracker t{};
    Reports r;
    // No Destruct follows a failed Construct, so Construct itself has to give back what it took
    // before the failing allocation.
    if (!JexVp8PacketTrackerConstruct(&t, 1024, Needed, NotNeeded, &r, a)) return false;
    JexVp8PacketTrackerDestruct(&t);
    return true;
  });
}

}  // namespace

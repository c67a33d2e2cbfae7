#include "jex/video/vp9/payload/jexvp9packettracker.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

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

// One packet: a whole single-layer frame unless said otherwise.
struct Packet {
  uint16_t seq;
  bool key = false;
  uint8_t tl0 = 0;
  uint8_t tid = 0;
  bool flexible = false;
  uint16_t pictureId = 0;
  std::vector<uint8_t> diffs = {};
  bool begin = true;
  bool end = true;
  bool marker = true;
  bool result = true;  // expected
};

class Tracker {
 public:
  Tracker() {
    EXPECT_NE(JexVp9PacketTrackerConstruct(&t, 1024, Needed, NotNeeded, &r, fa.Get()), nullptr);
  }
  ~Tracker() {
    JexVp9PacketTrackerDestruct(&t);
    EXPECT_EQ(fa.Problems(), "");
  }
  bool Receive(const Packet& p, bool* again = nullptr, uint32_t timestamp = 0) {
    JexVp9PayloadDescriptor d;
    JexVp9PayloadDescriptorConstruct(&d);
    d.I = true;
    d.P = !p.key;
    d.L = !p.flexible;
    d.F = p.flexible;
    d.B = p.begin;
    d.E = p.end;
    d.pictureId = p.pictureId;
    d.pictureIdMask = 0x7FFF;
    d.tid = p.tid;
    d.tl0PicIdx = p.tl0;
    d.pDiffCount = (uint8_t)p.diffs.size();
    for (size_t i = 0; i < p.diffs.size() && i < JEX_VP9_PD_MAX_REFERENCES; ++i)
      d.pDiff[i] = p.diffs[i];
    bool retransmission = false;
    bool ok = JexVp9PacketTrackerPacketReceived(&t, p.seq, 0, timestamp ? timestamp : p.seq * 3000u,
                                                p.marker, &d, &retransmission);
    if (again) *again = retransmission;
    return ok;
  }
  JexTestFailingAllocator fa;
  JexVp9PacketTracker t{};
  Reports r;
};

using Withdrawn = std::vector<std::pair<uint16_t, int>>;

struct Scenario {
  const char* name;
  std::vector<Packet> packets;
  std::vector<uint16_t> needed;
  Withdrawn notNeeded;
};

TEST(Vp9PacketTracker, Scenarios) {
  const int kGot = JEX_VPT_RECEIVED, kGiven = JEX_VPT_NOT_NEEDED;
  const Scenario kScenarios[] = {
      {"loss asked for, arrival withdraws it",
       {{100, true, 7}, {101, false, 8}, {103, false, 10}, {102, false, 9}}, {102}, {{102, kGot}}},
      {"reordering", {{100, true, 7}, {102, false, 9}, {101, false, 8}}, {101}, {{101, kGot}}},
      {"wrap at 65535", {{65535, true, 7}, {1, false, 9}, {0, false, 8}}, {0}, {{0, kGot}}},
      // The picture before the gap ended and the next base frame steps
      // TL0PICIDX by one: whatever was lost belonged to upper layers, and
      // is asked for all the same, so that it can still be shown.
      {"lost upper layer asked for", {{100, true, 7}, {102, false, 8}}, {101}, {}},
      {"TL0PICIDX wraps at 255", {{100, true, 255}, {102, false, 0}}, {101}, {}},
      {"lost base frame asked for", {{100, true, 7}, {102, false, 9}}, {101}, {}},
      // 7 then 9 with nothing missing between breaks the chain.
      {"broken TL0PICIDX chain",
       {{100, true, 6}, {102, false, 9}, {.seq = 101, .tl0 = 7, .result = false}}, {101},
       {{101, kGot}}},
      {"TL0PICIDX chain with a gap",
       {{100, true, 6}, {103, false, 9}, {101, false, 7}}, {101, 102}, {{101, kGot}}},
      // Flexible mode: 105 references 32767 (2 - 3 wrapping at the mask);
      // the lost non-base pictures 0 and 1 between are given up unasked.
      {"flexible reference across the picture-id wrap",
       {{.seq = 100, .key = true, .flexible = true, .pictureId = 32765},
        {.seq = 101, .flexible = true, .pictureId = 32766, .diffs = {1}},
        {.seq = 102, .flexible = true, .pictureId = 32767, .diffs = {1}},
        {.seq = 105, .flexible = true, .pictureId = 2, .diffs = {3}}},
       {}, {}},
      // 105 references picture 0 (lost): the gap stays asked for; when 0
      // arrives 105 completes and the rest of the gap is given up.
      {"flexible reference to an incomplete picture",
       {{.seq = 100, .key = true, .flexible = true, .pictureId = 32765},
        {.seq = 101, .flexible = true, .pictureId = 32766, .diffs = {1}},
        {.seq = 102, .flexible = true, .pictureId = 32767, .diffs = {1}},
        {.seq = 105, .flexible = true, .pictureId = 2, .diffs = {2}},
        {.seq = 103, .flexible = true, .pictureId = 0, .diffs = {1}}},
       {103, 104}, {{103, kGot}, {104, kGiven}}},
  };
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Tracker tr;
    for (const Packet& p : s.packets) EXPECT_EQ(tr.Receive(p), p.result) << "packet " << p.seq;
    EXPECT_EQ(tr.r.needed, s.needed);
    EXPECT_EQ(tr.r.notNeeded, s.notNeeded);
  }
}

// With a repair deadline a gap that only upper layers fill is asked for
// like any other; it is pending until it arrives or the deadline after it
// went missing passes, and is given up then.
TEST(Vp9PacketTracker, WithARepairDeadlineEveryGapIsAskedForUntilItPasses) {
  const int64_t ms = 1000000, deadline = 100 * ms;
  for (bool arrives : {true, false}) {
    SCOPED_TRACE(arrives);
    Tracker tr;
    tr.t.repairDeadline = deadline;
    JexVp9PacketTrackerExpire(&tr.t, 0);
    EXPECT_TRUE(tr.Receive({100, true, 7}));
    JexVp9PacketTrackerExpire(&tr.t, 10 * ms);
    EXPECT_TRUE(tr.Receive({103, false, 8}));
    EXPECT_EQ(tr.r.needed, (std::vector<uint16_t>{101, 102}));
    EXPECT_TRUE(JexVp9PacketTrackerIsRepairPending(&tr.t, 100, 103));
    EXPECT_TRUE(JexVp9PacketTrackerIsRepairPending(&tr.t, 102, 102));
    EXPECT_FALSE(JexVp9PacketTrackerIsRepairPending(&tr.t, 103, 103));
    EXPECT_FALSE(JexVp9PacketTrackerIsRepairPending(&tr.t, 104, 200)) << "beyond the newest";
    JexVp9PacketTrackerExpire(&tr.t, 10 * ms + deadline - 1);
    EXPECT_TRUE(tr.r.notNeeded.empty()) << "within the deadline";
    if (arrives) {
      EXPECT_TRUE(tr.Receive({101, false, 8}));
      EXPECT_TRUE(tr.Receive({102, false, 8}));
      JexVp9PacketTrackerExpire(&tr.t, 10 * ms + 2 * deadline);
      EXPECT_EQ(tr.r.notNeeded, (Withdrawn{{101, JEX_VPT_RECEIVED}, {102, JEX_VPT_RECEIVED}}));
    } else {
      JexVp9PacketTrackerExpire(&tr.t, 10 * ms + deadline);
      EXPECT_EQ(tr.r.notNeeded,
                (Withdrawn{{102, JEX_VPT_NOT_NEEDED}, {101, JEX_VPT_NOT_NEEDED}}));
      // A repair that comes late after all is still recorded.
      EXPECT_TRUE(tr.Receive({101, false, 8}));
      EXPECT_EQ(tr.r.notNeeded.size(), 2u);
    }
    EXPECT_FALSE(JexVp9PacketTrackerIsRepairPending(&tr.t, 100, 103));
    // Numbers the ring no longer holds are not looked at.
    EXPECT_FALSE(JexVp9PacketTrackerIsRepairPending(&tr.t, (uint16_t)(103 - 5000), 99));
  }
}

// A missing packet given up by number (its layer is no longer decoded) is
// withdrawn once and no longer waited for; a packet received, the newest,
// one given up already or one the ring no longer holds changes nothing.
TEST(Vp9PacketTracker, AMissingPacketIsGivenUpByNumber) {
  Tracker tr;
  tr.t.repairDeadline = 100000000;
  EXPECT_TRUE(tr.Receive({100, true, 7}));
  EXPECT_TRUE(tr.Receive({103, false, 8}));
  EXPECT_EQ(tr.r.needed, (std::vector<uint16_t>{101, 102}));
  EXPECT_TRUE(JexVp9PacketTrackerGiveUp(&tr.t, 102));
  EXPECT_EQ(tr.r.notNeeded, (Withdrawn{{102, JEX_VPT_NOT_NEEDED}}));
  EXPECT_FALSE(JexVp9PacketTrackerIsRepairPending(&tr.t, 102, 102));
  EXPECT_TRUE(JexVp9PacketTrackerIsRepairPending(&tr.t, 101, 101));
  for (uint16_t seq :
       std::vector<uint16_t>{102, 100, 103, 104, (uint16_t)(103 - 1024), (uint16_t)(103 - 5000)})
    EXPECT_FALSE(JexVp9PacketTrackerGiveUp(&tr.t, seq)) << seq;
  EXPECT_EQ(tr.r.notNeeded.size(), 1u);
}

// In flexible mode too: a base-layer picture whose references are whole
// no longer gives up the upper-layer pictures lost before it.
TEST(Vp9PacketTracker, WithARepairDeadlineAFlexibleModeGapStaysAskedFor) {
  Tracker tr;
  tr.t.repairDeadline = 100000000;
  const std::vector<Packet> packets = {
      {.seq = 100, .key = true, .flexible = true, .pictureId = 32765},
      {.seq = 101, .flexible = true, .pictureId = 32766, .diffs = {1}},
      {.seq = 102, .flexible = true, .pictureId = 32767, .diffs = {1}},
      {.seq = 105, .flexible = true, .pictureId = 2, .diffs = {3}}};
  for (const Packet& p : packets) EXPECT_TRUE(tr.Receive(p)) << p.seq;
  EXPECT_EQ(tr.r.needed, (std::vector<uint16_t>{103, 104}));
  EXPECT_TRUE(tr.r.notNeeded.empty());
  EXPECT_TRUE(JexVp9PacketTrackerIsRepairPending(&tr.t, 103, 104));
}

TEST(Vp9PacketTracker, InterStartAsksForTheWholeRing) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVp9PacketTracker",
                         .onlyCategory = true});
  Tracker tr;
  EXPECT_TRUE(tr.Receive({100}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                      "Not valid first packet - 100, P: Y, S: Y; NACKing for fast forwarding"),
            1) << log.Dump();
  ASSERT_EQ(tr.r.needed.size(), 1023u);
  EXPECT_EQ(tr.r.needed.front(), 99);
  EXPECT_EQ(tr.r.needed.back(), (uint16_t)(100 - 1023));
  // The outstanding requests are withdrawn once, as the tracker goes.
  JexVp9PacketTrackerDestruct(&tr.t);
  EXPECT_EQ(tr.r.notNeeded.size(), 1023u);
  EXPECT_EQ(tr.r.notNeeded.front().second, JEX_VPT_TRACKER_DESTRUCTED);
  JexVp9PacketTrackerConstruct(&tr.t, 1024, Needed, NotNeeded, &tr.r, tr.fa.Get());
}

TEST(Vp9PacketTracker, RetransmissionChangesNothing) {
  Tracker tr;
  bool again = false;
  EXPECT_TRUE(tr.Receive({100, true}, &again));
  EXPECT_TRUE(tr.Receive({101}, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(tr.Receive({101}, &again));
  EXPECT_TRUE(again);
  EXPECT_TRUE(tr.Receive({101}, &again, 1));  // another timestamp: a new packet
  EXPECT_FALSE(again);
  EXPECT_TRUE(tr.r.needed.empty());
}

TEST(Vp9PacketTracker, TooManyReferencesAreRefused) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVp9PacketTracker",
                         .onlyCategory = true});
  Tracker tr;
  EXPECT_TRUE(tr.Receive({100, true}));
  EXPECT_FALSE(tr.Receive({.seq = 101, .flexible = true, .diffs = {1, 2, 3, 4}}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "claims 4 references"), 1) << log.Dump();
  EXPECT_EQ(tr.t.base.slots[tr.t.base.newest].seq, 100);
}

TEST(Vp9PacketTracker, ConstructUnwinds) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9PacketTracker t{};
    Reports r;
    if (!JexVp9PacketTrackerConstruct(&t, 1024, Needed, NotNeeded, &r, a)) return false;
    JexVp9PacketTrackerDestruct(&t);
    return true;
  });
}

}  // namespace

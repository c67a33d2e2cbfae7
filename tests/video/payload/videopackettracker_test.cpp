#include "jex/video/payload/jexvideopackettracker.h"

#include <gtest/gtest.h>

#include <algorithm>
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

struct Packet {
  uint16_t seq;
  bool intra = false;
  bool begin = true;
  bool end = true;
  uint32_t timestamp = 0;  // 0: seq itself
};

class Tracker {
 public:
  explicit Tracker(JexSizeT slots) {
    EXPECT_NE(JexVideoPacketTrackerConstruct(&t, slots, Needed, NotNeeded, &r, fa.Get()), nullptr);
    JexVideoPacketTrackerReset(&t, false, false);
  }
  ~Tracker() {
    JexVideoPacketTrackerDestruct(&t);
    EXPECT_EQ(fa.Problems(), "");
  }
  bool Receive(const Packet& p, bool* retransmission = nullptr) {
    bool again = false;
    bool ok = JexVideoPacketTrackerPacketReceivedWithNoInfo(
        &t, p.seq, 0, p.timestamp ? p.timestamp : p.seq, p.intra, p.begin, p.end, &again);
    if (retransmission) *retransmission = again;
    return ok;
  }
  JexVideoPacketTrackerSlot& Slot(uint16_t seq) {
    return t.slots[JexVideoPacketTrackerGetIndexOfSeq(&t, seq)];
  }
  JexTestFailingAllocator fa;
  JexVideoPacketTracker t{};
  Reports r;
};

std::vector<uint16_t> Range(int from, int to) {  // inclusive, either direction, 16-bit wrap
  std::vector<uint16_t> v;
  int step = from <= to ? 1 : -1;
  for (int s = from;; s += step) {
    v.push_back((uint16_t)s);
    if (s == to) break;
  }
  return v;
}

std::vector<std::pair<uint16_t, int>> With(std::vector<uint16_t> seqs, int reason) {
  std::vector<std::pair<uint16_t, int>> v;
  for (uint16_t s : seqs) v.push_back({s, reason});
  return v;
}

template <typename T>
std::vector<T> Cat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Scenario {
  const char* name;
  JexSizeT slots;
  std::vector<Packet> packets;
  std::vector<uint16_t> needed;
  std::vector<std::pair<uint16_t, int>> notNeeded;
};

TEST(VideoPacketTracker, Scenarios) {
  const Scenario kScenarios[] = {
      {"in order from a key frame", 16, {{100, true}, {101}, {102}}, {}, {}},
      {"loss asks once, arrival withdraws", 16, {{100, true}, {101}, {103}, {102}}, {102},
       {{102, JEX_VPT_RECEIVED}}},
      {"reordering", 16, {{100, true}, {102}, {101}}, {101}, {{101, JEX_VPT_RECEIVED}}},
      {"duplicate changes nothing", 16, {{100, true}, {101}, {101}, {102}}, {}, {}},
      {"wrap at 65535", 1024, {{65534, true}, {65535}, {1}, {0}}, {0}, {{0, JEX_VPT_RECEIVED}}},
      {"two losses across the wrap", 1024, {{65533, true}, {1}}, {65534, 65535, 0}, {}},
      // A jump of the slot count starts again; the open request is purged.
      {"jump of slotCount forward resets", 16, {{100, true}, {101}, {103}, {119, true}}, {102},
       {{102, JEX_VPT_PURGED}}},
      {"jump of slotCount backward resets", 16, {{100, true}, {101}, {103}, {87, true}}, {102},
       {{102, JEX_VPT_PURGED}}},
      {"jump of slotCount-1 keeps the ring", 16, {{100, true}, {115}}, Range(101, 114), {}},
      // Not starting on a key frame: the whole ring behind is asked for at
      // once; the ring moving on purges the oldest request; the key frame
      // gives up the rest.
      {"start without key frame, then key frame", 16, {{100}, {101, true}}, Range(99, 85),
       Cat(With({85}, JEX_VPT_TENTATIVE_PURGED), With(Range(99, 86), JEX_VPT_NOT_NEEDED))},
      // A key frame after a gap gives up the gap before it is ever asked for.
      {"key frame after a gap", 16, {{100, true}, {103, true}, {104}}, {}, {}},
      {"late packet of a given-up slot is kept quietly", 16, {{100, true}, {103, true}, {101}},
       {}, {}},
  };
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Tracker tr(s.slots);
    for (const Packet& p : s.packets) tr.Receive(p);
    EXPECT_EQ(tr.r.needed, s.needed);
    EXPECT_EQ(tr.r.notNeeded, s.notNeeded);
  }
}

TEST(VideoPacketTracker, RetransmissionAndChangedTimestamp) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexVideoPacketTracker",
                         .onlyCategory = true});
  Tracker tr(16);
  bool again = false;
  EXPECT_TRUE(tr.Receive({100, true}, &again));
  EXPECT_FALSE(again);
  EXPECT_TRUE(tr.Receive({100, true}, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Not a retransmission"), 0);
  EXPECT_TRUE(tr.Receive({100, true, true, true, 5000}, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Cached packet 100 has timestamp 100. Current = 5000."),
            1) << log.Dump();
  EXPECT_EQ(tr.Slot(100).timestamp, 5000u);
}

TEST(VideoPacketTracker, GivenUpSlotIsRevived) {
  Tracker tr(16);
  tr.Receive({100, true});
  tr.Receive({103, true});
  EXPECT_EQ(tr.Slot(101).state, (uint32_t)JEX_VPT_NOT_NEEDED);
  EXPECT_TRUE(tr.Receive({101}));
  EXPECT_EQ(tr.Slot(101).state, (uint32_t)JEX_VPT_RECEIVED);
  EXPECT_EQ(tr.Slot(102).state, (uint32_t)JEX_VPT_NOT_NEEDED);
  EXPECT_TRUE(tr.r.needed.empty());
  EXPECT_TRUE(tr.r.notNeeded.empty());
}

TEST(VideoPacketTracker, ResetReportsEachRequestOnce) {
  struct Case {
    bool destructed;
    int missingReason, tentativeReason;
  };
  for (Case c : {Case{false, JEX_VPT_PURGED, JEX_VPT_TENTATIVE_PURGED},
                 Case{true, JEX_VPT_TRACKER_DESTRUCTED, JEX_VPT_TRACKER_DESTRUCTED}}) {
    Tracker tr(8);
    tr.Receive({100});  // tentative requests 93-99
    tr.Receive({101});  // ring moves: 93 purged; 100..101 fine
    tr.Receive({103});  // 102 missing, requested
    tr.r = {};
    JexVideoPacketTrackerReset(&tr.t, true, c.destructed);
    auto expected = Cat(With(Range(96, 99), c.tentativeReason), With({102}, c.missingReason));
    auto got = tr.r.notNeeded;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    tr.r = {};
    JexVideoPacketTrackerReset(&tr.t, true, c.destructed);
    EXPECT_TRUE(tr.r.notNeeded.empty());
  }
}

// A gap between the end of one picture and the next base-layer frame start
// is released only when the base layer's TL0 index has moved on by one.
TEST(VideoPacketTracker, BoundedGapFollowsTl0) {
  struct Case {
    uint8_t pTl0, pTid, qTl0, qTid;
    bool pFinal;
    uint16_t qEpoch;
    bool bounded;  // only upper-layer frames fit the gap
  } kCases[] = {
      {7, 0, 8, 0, true, 255, true},     // next base frame
      {255, 0, 0, 0, true, 255, true},   // TL0 wraps at 255
      {7, 0, 9, 0, true, 255, false},    // a base frame lost between
      {7, 0, 8, 0, false, 255, false},   // picture not ended before the gap
      {7, 2, 7, 1, false, 255, true},    // upper layers within one TL0 period
      {7, 2, 8, 1, false, 255, false},   // upper layer of another period
      {7, 0, 8, 0, true, 3, false},      // another epoch
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (int)c.pTl0 << "->" << (int)c.qTl0);
    Tracker tr(16);
    tr.Receive({100, true});
    tr.Receive({104, false, true, true});
    ASSERT_EQ(tr.r.needed, Range(101, 103));
    JexVideoPacketTrackerSlot& p = tr.Slot(100);
    JexVideoPacketTrackerSlot& q = tr.Slot(104);
    p.tl0 = c.pTl0;
    p.tid = c.pTid;
    p.end = c.pFinal;
    q.tl0 = c.qTl0;
    q.tid = c.qTid;
    q.epoch = c.qEpoch;
    JexVideoPacketTrackerReleaseBoundedGap(&tr.t, JexVideoPacketTrackerGetIndexOfSeq(&tr.t, 100),
                                           JexVideoPacketTrackerGetIndexOfSeq(&tr.t, 104));
    // Whatever layer the gap lies in, it stays asked for: a bounded gap
    // only stops holding the stream back.
    EXPECT_TRUE(tr.r.notNeeded.empty());
    EXPECT_EQ(tr.r.needed, Range(101, 103));
    for (uint16_t s : Range(101, 103)) {
      EXPECT_EQ(tr.Slot(s).state, (uint32_t)JEX_VPT_MISSING);
      EXPECT_EQ(tr.Slot(s).requested, 1);
      EXPECT_EQ(tr.Slot(s).bounded, c.bounded ? 1 : 0);
    }
  }
}

std::vector<uint16_t> Asked() { return Cat(Range(101, 103), Range(105, 106)); }

// 100 (intra), a gap 101-103 that only upper-layer frames fill, 104, and a
// base-layer gap 105-106 before 107; asked for at time 1000.
void ReceiveBoundedAndBaseGaps(Tracker* tr) {
  tr->t.now = 1000;
  tr->Receive({100, true});
  JexVideoPacketTrackerSlot& p = tr->Slot(100);
  p.tl0 = 7;
  p.tid = 0;
  tr->Receive({104, false, true, false});
  tr->Slot(104).tl0 = 7;
  tr->Slot(104).tid = 1;
  JexVideoPacketTrackerReleaseBoundedGap(&tr->t, JexVideoPacketTrackerGetIndexOfSeq(&tr->t, 100),
                                         JexVideoPacketTrackerGetIndexOfSeq(&tr->t, 104));
  tr->Receive({107, false, true, true});
  ASSERT_EQ(tr->r.needed, Asked());
}

Reports Reask;
void Again(JexVideoPacketTracker*, uint16_t seq) { Reask.needed.push_back(seq); }

TEST(VideoPacketTracker, MissingPacketsAreAskedForAgainEachRetryIntervalUpToMaxTries) {
  Tracker tr(32);
  ReceiveBoundedAndBaseGaps(&tr);
  JexVideoPacketTrackerSetRepairPolicy(&tr.t, 100, 0, 3, nullptr);
  struct Step {
    int64_t now;
    std::vector<uint16_t> asked;
  } kSteps[] = {
      {1099, {}},
      {1100, Asked()},  // the second ask, in sequence order
      {1150, {}},
      {1199, {}},
      {1200, Asked()},  // the third
      {1300, {}},       // no more than three
      {5000, {}},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.now);
    tr.r.needed.clear();
    JexVideoPacketTrackerRepair(&tr.t, s.now);
    EXPECT_EQ(tr.r.needed, s.asked);
  }
  EXPECT_TRUE(tr.r.notNeeded.empty()) << "without a deadline nothing is given up";
  // A received packet stops the asks; a reask callback takes them when set.
  Tracker other(32);
  ReceiveBoundedAndBaseGaps(&other);
  Reask = {};
  JexVideoPacketTrackerSetRepairPolicy(&other.t, 100, 0, 2, Again);
  other.Receive({102, false, true, true});
  other.r.needed.clear();
  JexVideoPacketTrackerRepair(&other.t, 1100);
  EXPECT_TRUE(other.r.needed.empty());
  EXPECT_EQ(Reask.needed, (std::vector<uint16_t>{101, 103, 105, 106}));
}

// A repair's time is the round trip of the ask it answers as the path is
// now: from the latest ask, so that a packet asked for again after a
// queue held (or lost) the first answer is timed by the ask made after.
TEST(VideoPacketTracker, ARepairIsTimedFromTheLatestAsk) {
  struct Case {
    int64_t arrives;  // the tracker's clock when the repair comes
    uint8_t tries;    // asks made by then (100 apart from 1000)
    int64_t timed;
  } kCases[] = {
      {1040, 1, 40},   // answered at once
      {1130, 2, 30},   // the second ask's answer: 30, not 130
      {1210, 3, 10},   // the third's
      {1000, 1, 0},    // no time passed: no sample
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arrives);
    Tracker tr(32);
    ReceiveBoundedAndBaseGaps(&tr);
    JexVideoPacketTrackerSetRepairPolicy(&tr.t, 100, 0, 3, nullptr);
    for (int64_t at = 1100; at < 1000 + 100 * c.tries; at += 100)
      JexVideoPacketTrackerRepair(&tr.t, at);
    ASSERT_EQ(tr.Slot(102).tries, c.tries);
    tr.t.repairDelay = 0;
    tr.t.now = c.arrives;
    tr.Receive({102, false, true, true});
    EXPECT_EQ(tr.t.repairDelay, c.timed);
  }
}

TEST(VideoPacketTracker, BoundedGapIsGivenUpAtItsDeadlineAndBaseGapIsNot) {
  Tracker tr(32);
  ReceiveBoundedAndBaseGaps(&tr);
  JexVideoPacketTrackerSetRepairPolicy(&tr.t, 0, 300, 1, nullptr);
  EXPECT_TRUE(JexVideoPacketTrackerIsRepairPending(&tr.t, 101, 103));
  JexVideoPacketTrackerRepair(&tr.t, 1299);
  EXPECT_TRUE(tr.r.notNeeded.empty());
  EXPECT_TRUE(JexVideoPacketTrackerIsRepairPending(&tr.t, 105, 106));
  JexVideoPacketTrackerRepair(&tr.t, 1300);
  EXPECT_EQ(tr.r.notNeeded, With(Range(101, 103), JEX_VPT_NOT_NEEDED));
  EXPECT_FALSE(JexVideoPacketTrackerIsRepairPending(&tr.t, 101, 104));
  JexVideoPacketTrackerRepair(&tr.t, 100000);
  EXPECT_EQ(tr.r.notNeeded.size(), 3u) << "a base-layer gap stays asked for";
  EXPECT_EQ(tr.Slot(105).requested, 1);
  EXPECT_FALSE(JexVideoPacketTrackerIsRepairPending(&tr.t, 101, 106))
      << "but a decoder no longer waits for it";
  // A given-up packet that comes after all is kept.
  tr.Receive({102, false, true, true});
  EXPECT_EQ(tr.Slot(102).state, (uint32_t)JEX_VPT_RECEIVED);
}

TEST(VideoPacketTracker, RepairPendingLooksOnlyAtWhatTheRingHolds) {
  Tracker tr(32);
  EXPECT_FALSE(JexVideoPacketTrackerIsRepairPending(&tr.t, 0, 65535)) << "nothing seen";
  ReceiveBoundedAndBaseGaps(&tr);
  struct Case {
    uint16_t from, to;
    bool pending;
  } kCases[] = {
      {100, 100, false}, {101, 101, true},  {104, 104, false}, {100, 200, true},
      {107, 107, false}, {108, 300, false}, {106, 105, false},  // an empty range
      {60, 100, false},  {65000, 101, true},                    // older than the ring
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
    EXPECT_EQ(JexVideoPacketTrackerIsRepairPending(&tr.t, c.from, c.to), c.pending);
  }
}

TEST(VideoPacketTracker, BoundedGapOverwrittenByTheRingIsGivenUpNotPurged) {
  Tracker tr(32);
  ReceiveBoundedAndBaseGaps(&tr);
  tr.Receive({107 + 31, false, true, true});  // the ring moves past 101-106
  std::vector<std::pair<uint16_t, int>> expected =
      Cat(With(Range(101, 103), JEX_VPT_NOT_NEEDED), With(Range(105, 106), JEX_VPT_PURGED));
  std::sort(tr.r.notNeeded.begin(), tr.r.notNeeded.end());
  EXPECT_EQ(tr.r.notNeeded, expected);
}

TEST(VideoPacketTracker, ConstructRefusesTooManySlotsAndUnwinds) {
  JexTestFailingAllocator fa;
  JexVideoPacketTracker t{};
  Reports r;
  EXPECT_EQ(JexVideoPacketTrackerConstruct(&t, 0x8000, Needed, NotNeeded, &r, fa.Get()), nullptr);
  EXPECT_EQ(JexVideoPacketTrackerConstruct(&t, 0, Needed, NotNeeded, &r, fa.Get()), nullptr);
  EXPECT_EQ(fa.Problems(), "");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoPacketTracker t{};
    Reports r;
    if (!JexVideoPacketTrackerConstruct(&t, 1024, Needed, NotNeeded, &r, a)) return false;
    JexVideoPacketTrackerReset(&t, false, false);
    JexVideoPacketTrackerDestruct(&t);
    return true;
  });
}

TEST(VideoPacketTracker, StateNames) {
  EXPECT_STREQ(JexVideoPacketTrackerGetStateName(2), "tentative missing");
  EXPECT_STREQ(JexVideoPacketTrackerGetStateName(7), "tracker destructed");
  EXPECT_STREQ(JexVideoPacketTrackerGetStateName(8), "unknown reason");
  EXPECT_STREQ(JexVideoPacketTrackerGetStateName(-1), "unknown reason");
}

}  // namespace

// The counts the owner reads the loss from: every number the newest
// packet moves past, and those of them that went missing; a late arrival
// or a resend changes neither, and a restarted ring keeps counting.
TEST(VideoPacketTracker, CountsTheNumbersSeenAndMissedAsTheNewestMovesOn) {
  Tracker k(64);
  k.Receive({100, true});
  EXPECT_EQ(k.t.packetsSeen, 0u);
  for (uint16_t seq : {101, 102, 105, 106, 110}) k.Receive({seq});
  EXPECT_EQ(k.t.packetsSeen, 10u);
  EXPECT_EQ(k.t.packetsMissed, 5u);
  bool again = false;
  k.Receive({103});
  k.Receive({110}, &again);
  EXPECT_TRUE(again);
  EXPECT_EQ(k.t.packetsSeen, 10u);
  EXPECT_EQ(k.t.packetsMissed, 5u);
  k.Receive({1000, true});  // a jump past the ring starts it again
  k.Receive({1002});
  EXPECT_EQ(k.t.packetsSeen, 12u);
  EXPECT_EQ(k.t.packetsMissed, 6u);
}

// With backoff each wait after the first is twice the one before: a
// packet missing for good is asked for at 0, 100, 300 and 700 ms, the
// retries the wake-ups name, never more than the tries.
TEST(VideoPacketTracker, RetriesWaitTwiceAsLongEachTimeWithBackoff) {
  Tracker k(64);
  k.Receive({10, true});
  JexVideoPacketTrackerSetRepairPolicy(&k.t, 100, 2000, 4, nullptr);
  k.t.retryBackoff = 1;
  k.t.now = 0;
  k.Receive({12});
  ASSERT_EQ(k.r.needed, std::vector<uint16_t>{11});
  std::vector<int64_t> asked;
  int64_t next = JexVideoPacketTrackerRepair(&k.t, 0);
  EXPECT_EQ(next, 100);
  for (int64_t now = 1; now <= 2000; ++now) {
    size_t before = k.r.needed.size();
    int64_t due = JexVideoPacketTrackerRepair(&k.t, now);
    if (k.r.needed.size() > before) {
      asked.push_back(now);
      if (asked.size() < 3) {
        EXPECT_EQ(due, now + (int64_t)(200 << (asked.size() - 1))) << now;
      }
    }
  }
  EXPECT_EQ(asked, (std::vector<int64_t>{100, 300, 700}));
  EXPECT_EQ(k.r.needed.size(), 4u);
}

// The newest packet not ending its picture, with nothing after it: the
// number after it is asked for once the tail's wait has passed, then after
// twice as long, up to the tries; a newest packet that ends its picture
// waits for the final tail's wait the same way (none without one); a later
// packet or no tail delay ask for nothing.
TEST(VideoPacketTracker, TheNumberAfterAStreamsUnfinishedTailIsAskedForOnceNothingFollows) {
  struct Case {
    const char* name;
    bool end;                // the newest packet ends its picture
    int64_t tailDelay;       // ns; 0 off
    int64_t finalTailDelay;  // ns; 0 off
    std::vector<int64_t> asked;
  } kCases[] = {
      {"unfinished", false, 100, 0, {100, 300, 700}},
      {"unfinished, a final tail's wait set", false, 100, 300, {100, 300, 700}},
      {"ends its picture", true, 100, 0, {}},
      {"ends its picture, a final tail's wait set", true, 100, 300, {300, 900}},
      {"no tail delay", false, 0, 300, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tracker k(64);
    JexVideoPacketTrackerSetRepairPolicy(&k.t, 50, 1000, 3, nullptr);
    k.t.tailDelay = c.tailDelay;
    k.t.finalTailDelay = c.finalTailDelay;
    k.Receive({10, true});
    k.Receive({11, false, true, c.end, 10});
    EXPECT_EQ(JexVideoPacketTrackerWatchTail(&k.t, 0),
              c.asked.empty() ? INT64_MAX : c.asked.front());
    std::vector<int64_t> asked;
    for (int64_t now = 1; now <= 2000; ++now) {
      size_t before = k.r.needed.size();
      (void)JexVideoPacketTrackerProbeTail(&k.t, now);
      if (k.r.needed.size() > before) {
        asked.push_back(now);
        EXPECT_EQ(k.r.needed.back(), 12);
      }
    }
    EXPECT_EQ(asked, c.asked);
  }
  // A tail that ends its picture, first looked at long after its ask fell
  // due (no wake-up came), asks for nothing: the packet arriving shows it.
  {
    Tracker k(64);
    JexVideoPacketTrackerSetRepairPolicy(&k.t, 50, 1000, 3, nullptr);
    k.t.tailDelay = 100;
    k.t.finalTailDelay = 300;
    k.Receive({10, true});
    EXPECT_EQ(JexVideoPacketTrackerWatchTail(&k.t, 0), 300);
    EXPECT_EQ(JexVideoPacketTrackerProbeTail(&k.t, 2000), INT64_MAX);
    EXPECT_EQ(JexVideoPacketTrackerProbeTail(&k.t, 2100), INT64_MAX);
    EXPECT_TRUE(k.r.needed.empty());
  }
  // A packet after the tail takes its place, and the waiting starts again.
  Tracker k(64);
  JexVideoPacketTrackerSetRepairPolicy(&k.t, 50, 1000, 3, nullptr);
  k.t.tailDelay = 100;
  k.Receive({10, true, true, false});
  EXPECT_EQ(JexVideoPacketTrackerWatchTail(&k.t, 0), 100);
  EXPECT_EQ(JexVideoPacketTrackerProbeTail(&k.t, 60), 100);
  k.Receive({11, false, false, false, 10});
  EXPECT_EQ(JexVideoPacketTrackerWatchTail(&k.t, 80), 180);
  EXPECT_EQ(JexVideoPacketTrackerProbeTail(&k.t, 150), 180);
  EXPECT_TRUE(k.r.needed.empty());
}

// The video packet tracker.
#include "jex/video/payload/jexvideopackettracker.h"

#include <string.h>

#include "jex/os/jexlog.h"

namespace {

// Keeps a ring with one slot for each recent sequence number and turns gaps into asks for packets.
// An arrival is placed by its signed distance from the newest slot: a number ahead moves the ring
// on and leaves pending gaps behind, a number behind fills its own slot and settles the ask for
// it. lastCompleted follows how far the stream can be used, and pending gaps are asked for after
// it has been updated. Retries, giving up and asks beyond the tail run separately, on times the
// caller passes in, and hand back when they next fall due.
const char kCategoryName[] = "JexVideoPacketTracker";
const char kCategoryDescription[] =
    "State of received and non-received packets in a video RTP stream";
const char kGroups[] = "Codec,Video";

// Written with release order by Initialize and Uninitialize and read with acquire order in
// Category, so a thread that logs sees either a whole registration or the invalid value.
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

JexLogCategory Category() {
  JexLogCategory c = __atomic_load_n(&g_category, __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  // Looked up each time while the module is down: the log may have been
  // restarted since the last lookup.
  c = JexLogFindCategory(kCategoryName);
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups(kCategoryName, kCategoryDescription, kGroups);
  return c;
}

inline JexSizeT Next(const JexVideoPacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerNextIndex(t, i);
}

inline JexSizeT Prev(const JexVideoPacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerPrevIndex(t, i);
}

inline bool IsMissing(uint32_t state) { return JexVideoPacketTrackerIsStateMissing(state); }

// The sequence number, timestamp and layer ids keep their old values; the unmentioned state is
// what says they no longer count. Reset sends its reports first, since this drops the requested
// flag they depend on.
void ClearSlot(JexVideoPacketTrackerSlot* s) {
  s->state = JEX_VPT_UNMENTIONED;
  s->pending = 0;
  s->requested = 0;
  s->startLayer = JEX_VIDEO_PACKET_TRACKER_NO_LAYER;
  s->endLayer = JEX_VIDEO_PACKET_TRACKER_NO_LAYER;
  s->codecFlag = 0;
  s->bounded = 0;
  s->tries = 0;
  s->repaired = 0;
}

// A received packet without descriptor: one layer, complete and final as
// its own begin and end flags say.
void FillNoInfo(JexVideoPacketTrackerSlot* s, uint16_t seq, uint32_t rollover, uint32_t timestamp,
                bool intra, bool begin, bool end) {
  s->state = JEX_VPT_RECEIVED;
  s->seq = seq;
  s->rollover = rollover;
  s->timestamp = timestamp;
  s->pending = 0;
  s->requested = 0;
  s->epoch = 255;
  s->tl0 = 255;
  s->begin = begin;
  s->end = end;
  s->tid = 0;
  s->codecSid = 0;
  s->sid = 0;
  s->intra = intra;
  // Both bounds equal sid, so IsSlotComplete comes down to the begin flag and IsSlotFinal to the
  // end flag.
  s->startLayer = 0;
  s->endLayer = 0;
  s->codecFlag = 0;
  s->bounded = 0;
  s->tries = 0;
}

// Clears just the requested flag, through NotifySlot, and does nothing for a slot that was not
// asked for. The state stays as it was for the caller to overwrite.
void ReportAndClear(JexVideoPacketTracker* t, JexSizeT i, int reason) {
  JexVideoPacketTrackerNotifySlot(t, i, reason);
}

// The first ask for slot i: the time is kept for the retries and the
// deadline.
void Ask(JexVideoPacketTracker* t, JexSizeT i) {
  // The slot is brought up to date before the callback runs. This ask counts as the first try, so
  // with maxTries at 1 Repair sends no other. The number is worked out from the newest slot, which
  // must already carry its own sequence number.
  JexVideoPacketTrackerSlot* s = &t->slots[i];
  s->pending = 0;
  s->requested = 1;
  s->tries = 1;
  s->firstAsked = t->now;
  s->lastAsked = t->now;
  t->needed(t, JexVideoPacketTrackerGetSeqOfIndex(t, i));
}

// The wait after the latest ask for slot s before the next one.
int64_t RetryAfter(const JexVideoPacketTracker* t, const JexVideoPacketTrackerSlot* s) {
  if (!t->retryBackoff || s->tries <= 1) return t->retryInterval;
  // With backoff and an interval of 20 the waits run 20, 40, 80 and so on; the limit of six
  // doublings holds them at 1280 from the seventh try.
  uint32_t doublings = s->tries - 1u > 6u ? 6u : s->tries - 1u;
  return t->retryInterval << doublings;
}

// When the ask for the number after the tail falls due; INT64_MAX when
// none does.
int64_t TailDue(const JexVideoPacketTracker* t) {
  const JexVideoPacketTrackerSlot* n = &t->slots[t->newest];
  const uint8_t most = t->maxTries == 0 ? 1 : t->maxTries;
  // A tail that ends its picture is only suspect once more than a picture
  // interval has passed without the next one.
  const int64_t delay = JexVideoPacketTrackerIsSlotFinal(t, t->newest) ? t->finalTailDelay
                                                                       : t->tailDelay;
  // INT64_MAX also comes back while the newest packet is not the one WatchTail last recorded, so a
  // new tail has to be watched before it can be probed.
  if (delay <= 0 || !t->tailKnown || n->state != JEX_VPT_RECEIVED || n->seq != t->tailSeq ||
      t->tailTries >= most)
    return INT64_MAX;
  // Each wait twice the one before: the k-th ask (from 0) comes
  // (2^(k+1) - 1) tail delays after the tail.
  const int64_t waits = ((int64_t)2 << (t->tailTries > 6 ? 6 : t->tailTries)) - 1;
  // With a delay of 30 the asks fall due 30, 90 and 210 after the tail was first seen.
  return t->tailSince + delay * waits;
}

// Given up: a late arrival still revives it.
void GiveUp(JexVideoPacketTracker* t, JexSizeT i) {
  JexVideoPacketTrackerSlot* s = &t->slots[i];
  // Covers missing and tentative slots alike. Clearing pending as well keeps RequestPending from
  // asking for a number that has just been given up.
  s->state = JEX_VPT_NOT_NEEDED;
  s->pending = 0;
  s->bounded = 0;
  JexVideoPacketTrackerNotifySlot(t, i, JEX_VPT_NOT_NEEDED);
}

}  // namespace

extern "C" {

bool JexVideoPacketTrackerInitialize(void) {
  JexLogCategory c = JexLogRegisterCategoryWithGroups(kCategoryName, kCategoryDescription, kGroups);
  __atomic_store_n(&g_category, c, __ATOMIC_RELEASE);
  return c != JEX_LOGCATEGORY_INVALID;
}

void JexVideoPacketTrackerUninitialize(void) {
  __atomic_store_n(&g_category, JEX_LOGCATEGORY_INVALID, __ATOMIC_RELEASE);
}

// The state or reason is used as an index, so the order of the names has to follow the JEX_VPT_
// values. Negative and too large values get the fallback text.
const char* JexVideoPacketTrackerGetStateName(int value) {
  static const char* const kNames[] = {"unmentioned", "missing",          "tentative missing",
                                       "received",    "not needed",       "purged",
                                       "tentative purged", "tracker destructed"};
  if (value < 0 || value >= (int)(sizeof(kNames) / sizeof(kNames[0]))) return "unknown reason";
  return kNames[value];
}

JexVideoPacketTracker* JexVideoPacketTrackerConstruct(JexVideoPacketTracker* tracker,
                                                      JexSizeT slotCount,
                                                      JexVideoPacketTrackerNeededFunc needed,
                                                      JexVideoPacketTrackerNotNeededFunc notNeeded,
                                                      void* owner, JexAllocator* allocator) {
  // Both failures return before the tracker is written to, so the caller's record is left as it
  // was.
  if (slotCount == 0 || slotCount > JEX_VIDEO_PACKET_TRACKER_MAX_SLOTS) {
    JEX_LOG_ERROR(Category(), "Slot count %zu outside 1-%d", (size_t)slotCount,
                  JEX_VIDEO_PACKET_TRACKER_MAX_SLOTS);
    return nullptr;
  }
  auto* slots = static_cast<JexVideoPacketTrackerSlot*>(
      JexAllocatorAllocateArray(allocator, slotCount, sizeof(JexVideoPacketTrackerSlot)));
  if (slots == nullptr) {
    JEX_LOG_ERROR(Category(), "No memory for %zu slots", (size_t)slotCount);
    return nullptr;
  }
  // An empty ring is recognised by its newest slot being unmentioned, which relies on
  // JEX_VPT_UNMENTIONED being zero.
  memset(slots, 0, slotCount * sizeof(JexVideoPacketTrackerSlot));
  tracker->slots = slots;
  tracker->needed = needed;
  tracker->notNeeded = notNeeded;
  tracker->hasLastCompleted = 0;
  tracker->newest = 0;
  tracker->lastCompleted = 0;
  tracker->slotCount = slotCount;
  tracker->owner = owner;
  tracker->allocator = allocator;
  tracker->now = 0;
  // Retry interval and deadline both at zero turn Repair off until SetRepairPolicy is called; the
  // zero tail delays below do the same for the tail asks.
  tracker->retryInterval = 0;
  tracker->deadline = 0;
  tracker->maxTries = 1;
  tracker->retryBackoff = 0;
  tracker->reask = nullptr;
  tracker->repairDelay = 0;
  tracker->packetsSeen = 0;
  tracker->packetsMissed = 0;
  tracker->tailDelay = 0;
  tracker->finalTailDelay = 0;
  tracker->tailSince = 0;
  tracker->tailSeq = 0;
  tracker->tailKnown = 0;
  tracker->tailTries = 0;
  tracker->resumed = 0;
  return tracker;
}

// Calls no callbacks. Asks still open are reported only if Reset runs first with report and
// destructed set. The null pointer makes a second call return at once.
void JexVideoPacketTrackerDestruct(JexVideoPacketTracker* tracker) {
  if (tracker->slots == nullptr) return;
  JexAllocatorDeallocate(tracker->allocator, tracker->slots,
                         tracker->slotCount * sizeof(JexVideoPacketTrackerSlot));
  tracker->slots = nullptr;
}

// Empties the ring but keeps the repair policy, the tail delays, the packet counters and the last
// repairDelay. Without report the open asks are dropped silently. The reports go out in a pass of
// their own, so the callback still sees the old ring whole.
void JexVideoPacketTrackerReset(JexVideoPacketTracker* tracker, bool report, bool destructed) {
  for (JexSizeT i = 0; i < tracker->slotCount; ++i) {
    JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    if (report && s->requested) {
      if (s->state == JEX_VPT_MISSING)
        ReportAndClear(tracker, i, destructed ? JEX_VPT_TRACKER_DESTRUCTED : JEX_VPT_PURGED);
      else if (s->state == JEX_VPT_TENTATIVE_MISSING)
        ReportAndClear(tracker, i,
                       destructed ? JEX_VPT_TRACKER_DESTRUCTED : JEX_VPT_TENTATIVE_PURGED);
    }
  }
  for (JexSizeT i = 0; i < tracker->slotCount; ++i) ClearSlot(&tracker->slots[i]);
  tracker->hasLastCompleted = 0;
  tracker->lastCompleted = 0;
  tracker->newest = 0;
  tracker->tailKnown = 0;
  tracker->tailTries = 0;
  tracker->resumed = 0;
}

// Counts back from the newest slot instead of reading the slot's own seq, which is stale in a gap.
// With 8 slots and number 100 in slot 2, slot 6 is (2 + 8 - 6) % 8 = 4 back, so it stands for 96.
uint16_t JexVideoPacketTrackerGetSeqOfIndex(const JexVideoPacketTracker* tracker, JexSizeT index) {
  JexSizeT n = tracker->slotCount;
  JexSizeT back = (tracker->newest + n - index) % n;
  return (uint16_t)(tracker->slots[tracker->newest].seq - back);
}

// The difference is taken as signed 16 bits, so it survives wrapping: from 65535 to 1 is 2 ahead.
// Distances of a whole ring or more land on a slot that belongs to another number, so callers
// check IsJumpTooLarge first.
JexSizeT JexVideoPacketTrackerGetIndexOfSeq(const JexVideoPacketTracker* tracker, uint16_t seq) {
  int16_t d = (int16_t)(uint16_t)(seq - tracker->slots[tracker->newest].seq);
  int64_t n = (int64_t)tracker->slotCount;
  int64_t i = ((int64_t)tracker->newest + d) % n;
  // The remainder can be negative: with 8 slots, newest 2 and d = -5 it is -3, which becomes slot
  // 5.
  if (i < 0) i += n;
  return (JexSizeT)i;
}

bool JexVideoPacketTrackerIsJumpTooLarge(const JexVideoPacketTracker* tracker, int16_t d) {
  int64_t n = (int64_t)tracker->slotCount;
  return d <= -n || d >= n;
}

// The begin flag is not enough: the start layer must also be known and be the packet's own sid.
bool JexVideoPacketTrackerIsSlotComplete(const JexVideoPacketTracker* tracker, JexSizeT index) {
  const JexVideoPacketTrackerSlot* s = &tracker->slots[index];
  return s->begin && s->startLayer != JEX_VIDEO_PACKET_TRACKER_NO_LAYER && s->startLayer == s->sid;
}

bool JexVideoPacketTrackerIsSlotFinal(const JexVideoPacketTracker* tracker, JexSizeT index) {
  const JexVideoPacketTrackerSlot* s = &tracker->slots[index];
  return s->end && s->endLayer != JEX_VIDEO_PACKET_TRACKER_NO_LAYER && s->endLayer == s->sid;
}

// Settles an open ask exactly once. The flag is cleared before the callback, and a slot that was
// never asked for, or was already settled, is passed over without a call.
void JexVideoPacketTrackerNotifySlot(JexVideoPacketTracker* tracker, JexSizeT index, int reason) {
  JexVideoPacketTrackerSlot* s = &tracker->slots[index];
  if (!s->requested) return;
  s->requested = 0;
  // Only a packet that answers an open ask counts as repaired. If the clock has not moved since
  // that ask, the earlier repairDelay is kept.
  if (reason == JEX_VPT_RECEIVED) {
    s->repaired = 1;
    // The time from the latest ask to its arrival is the repair's round
    // trip as the path is now: a packet asked for again because a queue
    // held its first answer (or lost it) is timed from the ask made
    // after, not from one whose wait that queue set.
    if (tracker->now > s->lastAsked) tracker->repairDelay = tracker->now - s->lastAsked;
  }
  tracker->notNeeded(tracker, JexVideoPacketTrackerGetSeqOfIndex(tracker, index), reason);
}

// With 8 slots, going from slot 2 to slot 5 visits 5, 4 and 3: packetsSeen grows by 3,
// packetsMissed by 2, and slots 3 and 4 become pending gaps. The slot at index is left for the
// caller to fill.
bool JexVideoPacketTrackerAdvanceNewest(JexVideoPacketTracker* tracker, JexSizeT index) {
  // The slots from the old newest (excluded) to index are taken over by the
  // new sequence numbers: what they held is reported under its old number,
  // computed while newest is still the old one.
  for (JexSizeT i = index; i != tracker->newest; i = Prev(tracker, i)) {
    JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    // The completed position is itself being overwritten, so completion is lost. lastCompleted
    // then points just past index, at the oldest slot the ring still holds.
    if (tracker->hasLastCompleted && i == tracker->lastCompleted) {
      tracker->hasLastCompleted = 0;
      tracker->lastCompleted = Next(tracker, index);
    }
    // A bounded gap never held the stream back: losing it is no reason
    // for more than giving it up.
    if (s->state == JEX_VPT_MISSING)
      ReportAndClear(tracker, i, s->bounded ? JEX_VPT_NOT_NEEDED : JEX_VPT_PURGED);
    else if (s->state == JEX_VPT_TENTATIVE_MISSING)
      ReportAndClear(tracker, i, JEX_VPT_TENTATIVE_PURGED);
    ++tracker->packetsSeen;
    if (i != index) {
      ++tracker->packetsMissed;
      s->state = JEX_VPT_MISSING;
      // Only marked here. The ask has to wait until the new newest slot holds its number, because
      // GetSeqOfIndex counts back from it.
      s->pending = 1;
      s->bounded = 0;
      s->tries = 0;
      s->repaired = 0;
    }
  }
  tracker->newest = index;
  return true;
}

// Gives up the missing slots older than index, back to the last completed one, or around the ring
// to newest when there is none. With a completed slot, index must not be older than it, or the
// walk would wrap into newer gaps.
void JexVideoPacketTrackerMarkLostBefore(JexVideoPacketTracker* tracker, JexSizeT index) {
  JexSizeT bound = tracker->hasLastCompleted ? tracker->lastCompleted : tracker->newest;
  for (JexSizeT i = Prev(tracker, index); i != bound; i = Prev(tracker, i)) {
    JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    if (!IsMissing(s->state)) continue;
    GiveUp(tracker, i);
  }
}

void JexVideoPacketTrackerConfirmMissingAfter(JexVideoPacketTracker* tracker, JexSizeT index) {
  // Without this test the walk would start at the oldest slot and confirm gaps that lie before
  // index.
  if (index == tracker->newest) return;
  for (JexSizeT i = Next(tracker, index); i != tracker->newest; i = Next(tracker, i)) {
    // Repair retries only confirmed gaps, and only those can hold back UpdateLastCompleted.
    if (tracker->slots[i].state == JEX_VPT_TENTATIVE_MISSING)
      tracker->slots[i].state = JEX_VPT_MISSING;
  }
}

// Runs right after the first packet, when lastCompleted equals newest, so it covers every other
// slot: with 8 slots and number 100 it asks for 99 down to 93. A set resumed flag suppresses the
// asks once, but the slots are still marked tentative.
void JexVideoPacketTrackerRequestBefore(JexVideoPacketTracker* tracker, JexSizeT index) {
  const bool ask = !tracker->resumed;
  tracker->resumed = 0;
  for (JexSizeT i = Prev(tracker, index); i != tracker->lastCompleted; i = Prev(tracker, i)) {
    tracker->slots[i].state = JEX_VPT_TENTATIVE_MISSING;
    tracker->slots[i].bounded = 0;
    if (ask) Ask(tracker, i);
  }
}

// Goes from old to new, so asks leave in sequence order. Ask clears pending, which keeps a later
// call from repeating them.
void JexVideoPacketTrackerRequestPending(JexVideoPacketTracker* tracker) {
  for (JexSizeT i = tracker->lastCompleted; i != tracker->newest; i = Next(tracker, i)) {
    if (tracker->slots[i].pending) Ask(tracker, i);
  }
}

// Decides whether the gap between two received packets can be passed over. Any doubt returns early
// and leaves the gap as it was, still holding the stream back.
void JexVideoPacketTrackerReleaseBoundedGap(JexVideoPacketTracker* tracker, JexSizeT earlier,
                                            JexSizeT later) {
  if (later == earlier || later == Next(tracker, earlier)) return;
  const JexVideoPacketTrackerSlot* p = &tracker->slots[earlier];
  const JexVideoPacketTrackerSlot* q = &tracker->slots[later];
  if (p->epoch != q->epoch) return;
  // An earlier packet with tid 0 that does not end its frame means the rest of that frame lies in
  // the gap.
  if (p->tid == 0 && !JexVideoPacketTrackerIsSlotFinal(tracker, earlier)) return;
  if (q->tid == 0) {
    if (!JexVideoPacketTrackerIsSlotComplete(tracker, later)) return;
    // A step of exactly one shows that no other tid 0 frame was lost: after 7 only 8 passes, and
    // the cast lets 0 follow 255.
    if (q->tl0 != (uint8_t)(p->tl0 + 1)) return;
  } else if (q->tl0 != p->tl0) {
    return;
  }
  // Only upper-layer frames fit the gap: the stream goes on past it, and
  // the frames are still asked for, so that they can be shown once
  // repaired.
  for (JexSizeT i = Next(tracker, earlier); i != later; i = Next(tracker, i)) {
    JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    if (!IsMissing(s->state)) continue;
    s->state = JEX_VPT_MISSING;
    s->bounded = 1;
    // Gaps that were already asked for are left alone, so their deadline keeps running from the
    // first ask.
    if (s->pending || !s->requested) Ask(tracker, i);
  }
}

void JexVideoPacketTrackerReleaseGapBefore(JexVideoPacketTracker* tracker, JexSizeT index) {
  // Stops one before lastCompleted, so that the last completed packet can itself serve as the
  // earlier side of the gap.
  JexSizeT end = tracker->hasLastCompleted ? Prev(tracker, tracker->lastCompleted)
                                           : tracker->newest;
  for (JexSizeT i = Prev(tracker, index); i != end && i != index; i = Prev(tracker, i)) {
    if (tracker->slots[i].state != JEX_VPT_RECEIVED) continue;
    JexVideoPacketTrackerReleaseBoundedGap(tracker, i, index);
    // Only the nearest received packet bounds the gap, so the search ends there whether or not the
    // gap was released.
    return;
  }
}

void JexVideoPacketTrackerReleaseGapAfter(JexVideoPacketTracker* tracker, JexSizeT index) {
  // Nothing follows the newest slot; walking on from it would wrap round to the oldest ones.
  if (index == tracker->newest) return;
  for (JexSizeT i = Next(tracker, index);; i = Next(tracker, i)) {
    if (tracker->slots[i].state == JEX_VPT_RECEIVED) {
      JexVideoPacketTrackerReleaseBoundedGap(tracker, index, i);
      return;
    }
    if (i == tracker->newest) return;
  }
}

// Works in two modes. Before anything is complete, lastCompleted holds the earliest received
// packet, and the result says whether a missing slot is still left before it. Afterwards
// lastCompleted moves forward over received packets until an unbounded gap stops it.
bool JexVideoPacketTrackerUpdateLastCompleted(JexVideoPacketTracker* tracker, JexSizeT index) {
  if (!tracker->hasLastCompleted) {
    uint16_t seq = JexVideoPacketTrackerGetSeqOfIndex(tracker, index);
    uint16_t earliest = JexVideoPacketTrackerGetSeqOfIndex(tracker, tracker->lastCompleted);
    if ((int16_t)(uint16_t)(seq - earliest) < 0) tracker->lastCompleted = index;
    if (tracker->lastCompleted != tracker->newest) {
      for (JexSizeT i = Prev(tracker, tracker->lastCompleted); i != tracker->newest;
           i = Prev(tracker, i)) {
        if (IsMissing(tracker->slots[i].state)) return true;
      }
    }
    JEX_LOG_DEBUG(Category(),
                  "No space for missing or tentative-missing packet found before earliest "
                  "received packet %d when no completed packets",
                  (int)JexVideoPacketTrackerGetSeqOfIndex(tracker, tracker->lastCompleted));
    return false;
  }
  if (tracker->lastCompleted == tracker->newest) return true;
  for (JexSizeT i = Next(tracker, tracker->lastCompleted);; i = Next(tracker, i)) {
    const JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    // With 100 completed, 101 received, 102 missing and 103 received, the position stops at 101.
    // If 102 is bounded it goes straight on to 103.
    if (s->state == JEX_VPT_MISSING && !s->bounded) return true;
    if (s->state == JEX_VPT_RECEIVED) {
      if (s->startLayer == JEX_VIDEO_PACKET_TRACKER_NO_LAYER &&
          s->endLayer == JEX_VIDEO_PACKET_TRACKER_NO_LAYER) {
        JEX_LOG_DEBUG(Category(),
                      "Received packet %d with no earlier missing packets does not have "
                      "bounding DQ info",
                      (int)JexVideoPacketTrackerGetSeqOfIndex(tracker, i));
        return false;
      }
      tracker->lastCompleted = i;
    }
    if (i == tracker->newest) return true;
  }
}

// Zero or negative times switch that part off. maxTries includes the first ask and is at least 1.
// With a null reask, retries go through the needed callback.
void JexVideoPacketTrackerSetRepairPolicy(JexVideoPacketTracker* tracker, int64_t retryInterval,
                                          int64_t deadline, uint8_t maxTries,
                                          JexVideoPacketTrackerNeededFunc reask) {
  tracker->retryInterval = retryInterval > 0 ? retryInterval : 0;
  tracker->deadline = deadline > 0 ? deadline : 0;
  tracker->maxTries = maxTries > 0 ? maxTries : 1;
  tracker->reask = reask;
}

// The time is stored even when repair is off, because Ask and NotifySlot take their times from it.
// Returns when the next pass is due, or INT64_MAX when nothing is waiting.
int64_t JexVideoPacketTrackerRepair(JexVideoPacketTracker* tracker, int64_t now) {
  tracker->now = now;
  if (tracker->retryInterval == 0 && tracker->deadline == 0) return INT64_MAX;
  if (tracker->slots[tracker->newest].state == JEX_VPT_UNMENTIONED) return INT64_MAX;
  int64_t next = INT64_MAX;
  auto soonest = [&next](int64_t at) {
    if (at < next) next = at;
  };
  // Oldest first, so that the asks of one pass go out in sequence order.
  for (JexSizeT i = Next(tracker, tracker->newest); i != tracker->newest; i = Next(tracker, i)) {
    JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    // Tentative slots before the first packet are guesses: asked once.
    if (s->state != JEX_VPT_MISSING || !s->requested) continue;
    // Only bounded gaps end at the deadline; an unbounded one stays missing and may still use up
    // its tries.
    if (s->bounded && tracker->deadline != 0 && now - s->firstAsked >= tracker->deadline) {
      GiveUp(tracker, i);
      continue;
    }
    // A gap waited for until its deadline: the waiting ends then.
    if (tracker->deadline != 0 && now - s->firstAsked < tracker->deadline)
      soonest(s->firstAsked + tracker->deadline);
    if (tracker->retryInterval == 0 || s->tries >= tracker->maxTries) continue;
    if (now - s->lastAsked < RetryAfter(tracker, s)) {
      soonest(s->lastAsked + RetryAfter(tracker, s));
      continue;
    }
    ++s->tries;
    s->lastAsked = now;
    // With interval 20, deadline 100, three tries, no backoff and a first ask at 0, the pass at 20
    // returns 40, and the pass at 40 sends the last ask and returns the deadline, 100.
    if (s->tries < tracker->maxTries) soonest(now + RetryAfter(tracker, s));
    uint16_t seq = JexVideoPacketTrackerGetSeqOfIndex(tracker, i);
    if (tracker->reask != nullptr) tracker->reask(tracker, seq);
    else tracker->needed(tracker, seq);
  }
  return next;
}

// Works out the same schedule as Repair without asking or giving up, measured against the time
// stored last. The result can lie in the past, which means that a pass is already due.
int64_t JexVideoPacketTrackerGetRepairDue(const JexVideoPacketTracker* tracker) {
  if (tracker->retryInterval == 0 && tracker->deadline == 0) return INT64_MAX;
  if (tracker->slots[tracker->newest].state == JEX_VPT_UNMENTIONED) return INT64_MAX;
  int64_t next = INT64_MAX;
  for (JexSizeT i = Next(tracker, tracker->newest); i != tracker->newest; i = Next(tracker, i)) {
    const JexVideoPacketTrackerSlot* s = &tracker->slots[i];
    if (s->state != JEX_VPT_MISSING || !s->requested) continue;
    if (tracker->deadline != 0) {
      const int64_t end = s->firstAsked + tracker->deadline;
      // A bounded gap past its deadline is given up by the next pass.
      if (s->bounded || tracker->now - s->firstAsked < tracker->deadline)
        next = end < next ? end : next;
    }
    if (tracker->retryInterval == 0 || s->tries >= tracker->maxTries) continue;
    const int64_t retry = s->lastAsked + RetryAfter(tracker, s);
    next = retry < next ? retry : next;
  }
  return next;
}

int64_t JexVideoPacketTrackerWatchTail(JexVideoPacketTracker* tracker, int64_t now) {
  const JexVideoPacketTrackerSlot* n = &tracker->slots[tracker->newest];
  if (n->state != JEX_VPT_RECEIVED) return INT64_MAX;
  // A repeated call with the same tail keeps tailSince and the try count, so polling does not push
  // the ask back.
  if (!tracker->tailKnown || n->seq != tracker->tailSeq) {
    tracker->tailKnown = 1;
    tracker->tailSeq = n->seq;
    tracker->tailSince = now;
    tracker->tailTries = 0;
  }
  return TailDue(tracker);
}

int64_t JexVideoPacketTrackerProbeTail(JexVideoPacketTracker* tracker, int64_t now) {
  const int64_t due = TailDue(tracker);
  if (due == INT64_MAX || now < due) return due;
  // A tail that ends its picture and is overdue by more than its wait was
  // not probed by a wake-up: the packet that comes after the silence, on
  // its way to being recorded, shows for itself what is missing.
  if (JexVideoPacketTrackerIsSlotFinal(tracker, tracker->newest) &&
      now - due > tracker->finalTailDelay) {
    // No maxTries exceeds this value, so TailDue returns INT64_MAX until WatchTail records a new
    // tail. With a finalTailDelay of 50 and a tail first seen at 1000, the ask is due at 1050 and
    // is dropped from 1101 on.
    tracker->tailTries = 0xFF;
    return INT64_MAX;
  }
  ++tracker->tailTries;
  // The ring has no slot for this number yet, so the ask is recorded in tailTries alone.
  const uint16_t seq = (uint16_t)(tracker->tailSeq + 1);
  if (tracker->tailTries == 1 || tracker->reask == nullptr)
    tracker->needed(tracker, seq);
  else
    tracker->reask(tracker, seq);
  return TailDue(tracker);
}

bool JexVideoPacketTrackerIsRepaired(const JexVideoPacketTracker* tracker, uint16_t seq) {
  if (tracker->slots[tracker->newest].state == JEX_VPT_UNMENTIONED) return false;
  int16_t d = (int16_t)(uint16_t)(seq - tracker->slots[tracker->newest].seq);
  // Numbers ahead of the newest or older than the ring have no slot of their own; looking them up
  // would read another packet's slot.
  if (d > 0 || JexVideoPacketTrackerIsJumpTooLarge(tracker, d)) return false;
  const JexVideoPacketTrackerSlot* s =
      &tracker->slots[JexVideoPacketTrackerGetIndexOfSeq(tracker, seq)];
  return s->state == JEX_VPT_RECEIVED && s->repaired;
}

bool JexVideoPacketTrackerIsRepairPending(const JexVideoPacketTracker* tracker, uint16_t from,
                                          uint16_t to) {
  return JexVideoPacketTrackerIsAskedWithin(tracker, from, to, tracker->deadline);
}

// Tells whether any confirmed gap from from to to, both included, has an open ask younger than
// limit; a limit of 0 accepts any age. Tentative gaps do not count.
bool JexVideoPacketTrackerIsAskedWithin(const JexVideoPacketTracker* tracker, uint16_t from,
                                        uint16_t to, int64_t limit) {
  if (tracker->slots[tracker->newest].state == JEX_VPT_UNMENTIONED) return false;
  uint16_t newest = tracker->slots[tracker->newest].seq;
  if ((int16_t)(uint16_t)(to - from) < 0) return false;
  // Only what the ring still holds: older numbers are no longer tracked.
  if ((int16_t)(uint16_t)(newest - to) < 0) to = newest;
  uint16_t oldest = (uint16_t)(newest - (tracker->slotCount - 1));
  // With 8 slots and newest 100 the oldest number held is 93, so a range of 80 to 95 shrinks to 93
  // to 95. A range wholly older than that turns around and ends at the next test.
  if ((int16_t)(uint16_t)(from - oldest) < 0) from = oldest;
  if ((int16_t)(uint16_t)(to - from) < 0) return false;
  for (uint16_t seq = from;; ++seq) {
    const JexVideoPacketTrackerSlot* s =
        &tracker->slots[JexVideoPacketTrackerGetIndexOfSeq(tracker, seq)];
    if (s->state == JEX_VPT_MISSING && s->requested &&
        (limit == 0 || tracker->now - s->firstAsked < limit))
      return true;
    // Tested for equality after the slot is looked at, so to is included and a range across 65535
    // to 0 still ends.
    if (seq == to) return false;
  }
}

bool JexVideoPacketTrackerAddFirstPacketWithNoInfo(JexVideoPacketTracker* tracker, uint16_t seq,
                                                   uint32_t rollover, uint32_t timestamp,
                                                   bool intra, bool begin, bool end) {
  // Filled first, because the asks below derive their numbers from this slot.
  FillNoInfo(&tracker->slots[tracker->newest], seq, rollover, timestamp, intra, begin, end);
  if (intra && begin) {
    tracker->lastCompleted = tracker->newest;
    tracker->hasLastCompleted = 1;
    JexVideoPacketTrackerMarkLostBefore(tracker, tracker->newest);
  } else {
    // Whatever came before the first packet may be needed: ask for the
    // whole ring behind it, tentatively.
    JexVideoPacketTrackerRequestBefore(tracker, tracker->newest);
  }
  return true;
}

bool JexVideoPacketTrackerPacketReceivedWithNoInfo(JexVideoPacketTracker* tracker, uint16_t seq,
                                                   uint32_t rollover, uint32_t timestamp,
                                                   bool intra, bool begin, bool end,
                                                   bool* retransmission) {
  *retransmission = false;
  if (tracker->slots[tracker->newest].state == JEX_VPT_UNMENTIONED)
    return JexVideoPacketTrackerAddFirstPacketWithNoInfo(tracker, seq, rollover, timestamp, intra,
                                                         begin, end);
  int16_t d = (int16_t)(uint16_t)(seq - tracker->slots[tracker->newest].seq);
  if (JexVideoPacketTrackerIsJumpTooLarge(tracker, d)) {
    // The distance no longer fits the ring, so open asks are reported as purged and the stream
    // starts over from this packet.
    JexVideoPacketTrackerReset(tracker, true, false);
    return JexVideoPacketTrackerAddFirstPacketWithNoInfo(tracker, seq, rollover, timestamp, intra,
                                                         begin, end);
  }
  JexSizeT index = JexVideoPacketTrackerGetIndexOfSeq(tracker, seq);
  JexVideoPacketTrackerSlot* s = &tracker->slots[index];
  if (d < 0 && s->state == JEX_VPT_NOT_NEEDED) {
    // Given up on, then arrived after all: kept, nothing else changes.
    FillNoInfo(s, seq, rollover, timestamp, intra, begin, end);
    return true;
  }
  // A duplicate must match in rollover count and timestamp too. On a mismatch a warning is logged
  // and the packet goes on to overwrite the slot.
  if (s->state == JEX_VPT_RECEIVED && s->seq == seq) {
    if (s->rollover != rollover) {
      JEX_LOG_WARNING(Category(), "Cached packet %u has rollover count %d. Current = %d. Not a "
                      "retransmission.", (unsigned)seq, (int)s->rollover, (int)rollover);
    } else if (s->timestamp != timestamp) {
      JEX_LOG_WARNING(Category(), "Cached packet %u has timestamp %u. Current = %u. Not a "
                      "retransmission.", (unsigned)seq, (unsigned)s->timestamp,
                      (unsigned)timestamp);
    } else {
      *retransmission = true;
      return true;
    }
  }
  // Must come before FillNoInfo, which clears the requested flag: the other way round, the
  // callback would not run and the slot would not count as repaired.
  if (d < 0) JexVideoPacketTrackerNotifySlot(tracker, index, JEX_VPT_RECEIVED);
  else if (d > 0) JexVideoPacketTrackerAdvanceNewest(tracker, index);
  FillNoInfo(s, seq, rollover, timestamp, intra, begin, end);
  // Decoding can restart at such a packet, so the gaps before it are given up. If 103 arrives
  // after 100 and qualifies, 101 and 102 lose their pending flag here and are not asked for at
  // all.
  if (intra && begin &&
      (!tracker->hasLastCompleted ||
       (int16_t)(uint16_t)(seq - JexVideoPacketTrackerGetSeqOfIndex(tracker,
                                                                     tracker->lastCompleted)) > 0)) {
    // Read before the flag is set below. Tentative gaps after the packet are confirmed only when
    // this is the first completed position.
    bool had = tracker->hasLastCompleted;
    JexVideoPacketTrackerMarkLostBefore(tracker, index);
    if (!had) JexVideoPacketTrackerConfirmMissingAfter(tracker, index);
    tracker->hasLastCompleted = 1;
    tracker->lastCompleted = index;
  }
  bool result = JexVideoPacketTrackerUpdateLastCompleted(tracker, index);
  // Runs last, once the newest slot has its number and lastCompleted, where the walk starts, is up
  // to date.
  JexVideoPacketTrackerRequestPending(tracker);
  return result;
}

}  // extern "C"

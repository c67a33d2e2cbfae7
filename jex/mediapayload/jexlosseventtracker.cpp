/*
 * Follows 24-bit sequence numbers and groups missing ones into loss events, from whose spacing it
 * computes a loss event rate. A small ring holds the newest numbers, received or still missing, so
 * that a late packet can fill its hole before the number counts as lost. Numbers leave the ring
 * oldest first: a received one becomes `before`, the reference for later losses, and a missing one
 * extends the current loss interval or opens a new one. The rate is then a weighted mean over the
 * stored intervals.
 */
#include "jex/mediapayload/jexlosseventtracker.h"

#include <string.h>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexlog.h"

namespace {

const uint32_t kMask = 0xFFFFFF;
// Index 0 weighs the newest interval in a sum; the four newest count fully and older ones fade
// out.
const uint32_t kWeights[JEX_LOSS_EVENT_INTERVALS - 1] = {10, 10, 10, 10, 8, 6, 4, 2};

JexLogCategory LossEventCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_TfrcLoss); }

// The mask makes the difference survive the wrap: from 0xFFFFFF to 2 is a distance of 3.
uint32_t Distance(uint32_t a, uint32_t b) { return (a - b) & kMask; }
// a is before b in 24-bit serial arithmetic.
bool Before(uint32_t a, uint32_t b) { return (Distance(a, b) & 0x800000) != 0; }

// Needs a nonempty ring. With three entries and the latest at index 0, the oldest is at (0 + 3 -
// 2) % 3 = 1.
uint32_t OldestIndex(const JexLossEventTracker* t) {
  return (t->latestIndex + JEX_LOSS_EVENT_RECENT - (t->recentCount - 1)) % JEX_LOSS_EVENT_RECENT;
}

// A missing number is lost: it joins the current loss event when it lies
// within one event round trip of the event's start, else it begins one.
void Loss(JexLossEventTracker* t, uint32_t lost, const JexLossEventPacket* after,
          uint8_t* newLossEvent) {
  const JexLossEventPacket* b = &t->before;
  uint32_t span = Distance(after->sequenceNumber, b->sequenceNumber);
  int64_t lossTime = b->time;
  if (span != 0) {
    // The loss time is interpolated between the received neighbours: with 10 at 100 ms and 14 at
    // 140 ms, lost number 12 is placed at 120 ms. The product needs 128 bits, because a 24-bit
    // distance times a gap of some ten minutes in ns exceeds 64.
    __int128 offset = (__int128)Distance(lost, b->sequenceNumber) * (after->time - b->time);
    lossTime = b->time + (int64_t)(offset / span);
  }
  JexLossEventInterval* current = &t->intervals[t->currentInterval];
  // The first interval starts with a received packet, not a loss, so the first loss opens a new
  // interval whatever its time. The factor 1000 turns the round trip time from microseconds into
  // ns.
  if (t->intervalCount > 1 &&
      lossTime <= current->startTime + (int64_t)t->eventRoundTripTime * 1000) {
    current->end = lost;
    return;
  }
  // Once all slots are in use, the new interval overwrites the oldest.
  t->currentInterval = (t->currentInterval + 1) % JEX_LOSS_EVENT_INTERVALS;
  if (t->intervalCount < JEX_LOSS_EVENT_INTERVALS) ++t->intervalCount;
  t->intervals[t->currentInterval] = {lost, lost, lossTime};
  // Fixed for the whole event, so later round trip times do not stretch or shorten it.
  t->eventRoundTripTime = after->roundTripTime;
  *newLossEvent = 1;
}

// The oldest recent entry leaves the ring.
void Leave(JexLossEventTracker* t, const JexLossEventPacket* processing, uint8_t* newLossEvent) {
  uint32_t index = OldestIndex(t);
  JexLossEventRecent e = t->recent[index];
  // Lowered first, so the search below covers just the entries that remain.
  --t->recentCount;
  if (e.received) {
    t->before = {e.sequenceNumber, e.time, e.roundTripTime};
    t->intervals[t->currentInterval].end = e.sequenceNumber;
    return;
  }
  // The next received entry in the ring bounds the loss time from above; if there is none, the
  // packet being processed does.
  JexLossEventPacket after = *processing;
  for (uint32_t k = 0; k < t->recentCount; ++k) {
    const JexLossEventRecent* r = &t->recent[(index + 1 + k) % JEX_LOSS_EVENT_RECENT];
    if (r->received) {
      after = {r->sequenceNumber, r->time, r->roundTripTime};
      break;
    }
  }
  Loss(t, e.sequenceNumber, &after, newLossEvent);
}

void LeaveReceived(JexLossEventTracker* t, const JexLossEventPacket* processing,
                   uint8_t* newLossEvent) {
  // Afterwards the ring is empty or starts with a missing number. Received entries behind that
  // hole wait until it is filled or lost.
  while (t->recentCount != 0 && t->recent[OldestIndex(t)].received)
    Leave(t, processing, newLossEvent);
}

}  // namespace

extern "C" {

JexLossEventTracker* JexLossEventTrackerConstruct(JexLossEventTracker* tracker) {
  JexLossEventTrackerReset(tracker);
  return tracker;
}

void JexLossEventTrackerReset(JexLossEventTracker* tracker) {
  memset((void*)tracker, 0, sizeof *tracker);
}

void JexLossEventTrackerUpdate(JexLossEventTracker* t, uint32_t sequenceNumber,
                               uint32_t roundTripTime, int64_t arrivalTime,
                               uint8_t* newLossEvent) {
  uint8_t found = 0;
  uint32_t s = sequenceNumber & kMask;
  const JexLossEventPacket packet = {s, arrivalTime, roundTripTime};
  JEX_LOG_DEBUG(
      LossEventCategory(),
      "t=%p: packet %lu received, rtt=%u.  t->numRecent=%lu, t->numIntervals=%lu, "
      "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
      (void*)t, (unsigned long)s, roundTripTime, (unsigned long)t->recentCount,
      (unsigned long)t->intervalCount,
      (unsigned long)(t->beforeValid ? t->before.sequenceNumber : 0),
      (unsigned long)(t->recentCount != 0 ? t->recent[t->latestIndex].sequenceNumber : 0));
  // The first packet only sets the reference and opens the initial interval; nothing before it can
  // count as lost.
  if (!t->beforeValid) {
    t->intervalCount = 1;
    t->currentInterval = 0;
    t->before = packet;
    t->beforeValid = 1;
    t->intervals[0] = {s, s, arrivalTime};
    t->eventRoundTripTime = roundTripTime;
    if (newLossEvent != nullptr) *newLossEvent = 0;
    return;
  }
  // The ring's latest entry is a received packet. When the ring is empty, the newest packet has
  // already moved to `before`.
  const JexLossEventPacket newest =
      t->recentCount != 0
          ? JexLossEventPacket{t->recent[t->latestIndex].sequenceNumber,
                               t->recent[t->latestIndex].time,
                               t->recent[t->latestIndex].roundTripTime}
          : t->before;
  uint32_t forward = Distance(s, newest.sequenceNumber);
  // The distance in either direction: 98 after 100 gives 2, not 0xFFFFFE. A large gap is only
  // logged, and the packet is still processed.
  uint32_t gap = (forward & 0x800000) ? (kMask + 1 - forward) : forward;
  if (gap > 65535) {
    JEX_LOG_WARNING(LossEventCategory(),
                    "Session sequence number gap of %lu (> 65535) seen in loss event tracker %p: "
                    "latest packet %lu received at time %lld.%09ld, previous packet %lu received "
                    "at time %lld.%09ld.",
                    (unsigned long)gap, (void*)t, (unsigned long)s,
                    (long long)(arrivalTime / 1000000000), (long)(arrivalTime % 1000000000),
                    (unsigned long)newest.sequenceNumber, (long long)(newest.time / 1000000000),
                    (long)(newest.time % 1000000000));
  }
  bool ignore = s == t->before.sequenceNumber || Before(s, t->before.sequenceNumber);
  // Numbers this far behind the newest have left the ring and are already settled. With newest 20,
  // number 17 is ignored while 18 and 19 can still fill a hole.
  if (!ignore && t->recentCount != 0 && !Before(newest.sequenceNumber, s) &&
      Distance(newest.sequenceNumber, s) >= JEX_LOSS_EVENT_RECENT)
    ignore = true;
  if (ignore) {
    JEX_LOG_DEBUG(LossEventCategory(),
                  "t=%p: ignoring out-of-order or duplicate packet %lu: t->numRecent=%lu, "
                  "t->beforeRecent.seq=%lu, t->latestRecent.seq=%lu",
                  (void*)t, (unsigned long)s, (unsigned long)t->recentCount,
                  (unsigned long)t->before.sequenceNumber, (unsigned long)newest.sequenceNumber);
    if (newLossEvent != nullptr) *newLossEvent = 0;
    return;
  }
  if (t->recentCount == 0) {
    uint32_t ahead = Distance(s, t->before.sequenceNumber);
    if (ahead == 1) {
      t->before = packet;
      t->intervals[t->currentInterval].end = s;
    } else {
      t->recent[t->latestIndex] = {s, arrivalTime, roundTripTime, 1};
      // With `before` at 10 and packet 16, the ring becomes 14 and 15 missing and 16 received, and
      // the loop below reports 11, 12 and 13 as lost.
      t->recentCount = ahead < JEX_LOSS_EVENT_RECENT ? ahead : JEX_LOSS_EVENT_RECENT;
      for (uint32_t back = 1; back < t->recentCount; ++back) {
        uint32_t at = (t->latestIndex + JEX_LOSS_EVENT_RECENT - back) % JEX_LOSS_EVENT_RECENT;
        t->recent[at] = {(s - back) & kMask, 0, 0, 0};
      }
      // Numbers older than the ring's three are lost at once, oldest first.
      for (uint32_t n = (t->before.sequenceNumber + 1) & kMask;
           Distance(s, n) >= JEX_LOSS_EVENT_RECENT; n = (n + 1) & kMask)
        Loss(t, n, &packet, &found);
    }
  } else if (Before(newest.sequenceNumber, s)) {
    for (uint32_t n = (newest.sequenceNumber + 1) & kMask;; n = (n + 1) & kMask) {
      // Every skipped number passes through the ring, so a hole is lost only when a third newer
      // number needs room. With `before` at 10 and 11 missing, 12 and 13 still leave it open; 14
      // pushes it out as lost, and 12 to 14 then drain until `before` is 14.
      if (t->recentCount == JEX_LOSS_EVENT_RECENT) Leave(t, &packet, &found);
      t->latestIndex = (t->latestIndex + 1) % JEX_LOSS_EVENT_RECENT;
      ++t->recentCount;
      if (n == s) {
        t->recent[t->latestIndex] = {s, arrivalTime, roundTripTime, 1};
        break;
      }
      t->recent[t->latestIndex] = {n, 0, 0, 0};
    }
    LeaveReceived(t, &packet, &found);
  } else {
    uint32_t back = Distance(newest.sequenceNumber, s);
    if (back < t->recentCount) {
      JexLossEventRecent* e =
          &t->recent[(t->latestIndex + JEX_LOSS_EVENT_RECENT - back) % JEX_LOSS_EVENT_RECENT];
      // A duplicate keeps the first arrival's time. Filling the oldest hole lets the received
      // entries behind it leave without a loss.
      if (!e->received) *e = {s, arrivalTime, roundTripTime, 1};
    }
    LeaveReceived(t, &packet, &found);
  }
  if (newLossEvent != nullptr) *newLossEvent = found;
}

uint32_t JexLossEventTrackerGetLossEventRate(const JexLossEventTracker* t) {
  uint32_t n = t->intervalCount;
  // With only the initial interval there has been no loss event.
  if (n < 2) return 0;
  uint32_t k = n - 1;
  uint64_t total0 = 0, total1 = 0, weights = 0;
  for (uint32_t i = 0; i < k; ++i) {
    const JexLossEventInterval* a =
        &t->intervals[(t->currentInterval + JEX_LOSS_EVENT_INTERVALS - i) %
                      JEX_LOSS_EVENT_INTERVALS];
    const JexLossEventInterval* b =
        &t->intervals[(t->currentInterval + JEX_LOSS_EVENT_INTERVALS - i - 1) %
                      JEX_LOSS_EVENT_INTERVALS];
    // total0 includes the current, still growing interval, and total1 is shifted by one to leave
    // it out. Taking the larger lets a long loss-free run lower the rate, while a short interval
    // just begun does not raise it.
    total0 += kWeights[i] * (uint64_t)(Distance(a->end, a->start) + 1);
    total1 += kWeights[i] * (uint64_t)(Distance(b->end, b->start) + 1);
    weights += kWeights[i];
  }
  uint64_t most = total0 > total1 ? total0 : total1;
  // Every interval is at least 1 long, so the sum is never below the weights. Equality means a
  // rate of 1, which as 2^32 would not fit the result.
  if (most == weights) return 0xFFFFFFFF;
  // A fraction scaled by 2^32. With a current interval of 50 and a previous one of 100, the sums
  // are 500 and 1000 at weight 10, so the rate is 10/1000, returned as 42949672.
  return (uint32_t)((weights << 32) / most);
}

}  // extern "C"

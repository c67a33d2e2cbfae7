/*
 * Remembers which RTP sequence numbers arrived, and when, in a window that ends at the latest
 * number seen, and writes what has not been reported yet into RTCP feedback. A received packet
 * moves the window forward if it is newer, then fills its slot; the two append methods walk the
 * slots, add lost and received numbers to a report and mark the received ones reported. Both share
 * the reported marks, the first unreported number as the starting point and the last reported
 * number for continuing without a gap. No lock is taken here, so calls on one tracker must not
 * overlap.
 */
#include "jex/rtp/jexarrivaltracker.h"

#include "jex/rtp/jexrtcpafb.h"
#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

const JexTime kUncertainAfter = 50000000;     // 50 ms between wake-up and arrival
// The largest offset that still has an exact code: 7998046874 ns times 1024 / 10^9 gives 8189,
// which leaves 8190 for anything older and 8191 for an unknown time.
const JexTime kMaximumOffset = 7998046874LL;  // below 8190/1024 s
// A larger window would hold numbers that Diff can no longer order.
const JexSizeT kMaximumSize = 32768;          // half the sequence space

const JexArrivalSlot kEmpty = {false, false, false, INT64_MAX};

// The signed 16-bit difference orders numbers across the wrap: Diff(2, 65534) is 4, so 2 is newer
// than 65534. At a distance of exactly 32768 neither number is newer than the other.
int16_t Diff(uint16_t a, uint16_t b) { return (int16_t)(uint16_t)(a - b); }
bool Newer(uint16_t a, uint16_t b) { return Diff(a, b) > 0; }

JexSizeT Size(const JexArrivalTracker* t) { return JexVectorGetSize(&t->slots); }

// The slot of s, which must lie in the window.
JexArrivalSlot* Slot(const JexArrivalTracker* t, uint16_t s) {
  // Positions count on where sequence numbers wrap at 65536, so the size need not divide 65536.
  // With size 100, latest 10 at position 250, number 5 has position 245 and slot 45.
  uint64_t position = t->latestPosition - (uint16_t)(t->latest - s);
  return t->slots.begin + position % Size(t);
}

bool InWindow(const JexArrivalTracker* t, uint16_t s) {
  return t->hasSeen && !Newer(s, t->latest) && (JexSizeT)(uint16_t)(t->latest - s) < Size(t);
}

// Reported slots are a subset of the received ones, so both counts must be corrected before the
// slot is cleared.
void EmptySlot(JexArrivalTracker* t, JexArrivalSlot* slot) {
  if (slot->received) {
    --t->receivedCount;
    if (slot->reported) --t->reportedCount;
  }
  *slot = kEmpty;
}

void EmptyAll(JexArrivalTracker* t) {
  for (JexArrivalSlot* s = t->slots.begin; s != t->slots.end; ++s) *s = kEmpty;
  t->receivedCount = 0;
  t->reportedCount = 0;
}

// The oldest received, unreported sequence number from..to (inclusive).
bool OldestUnreported(const JexArrivalTracker* t, uint16_t from, uint16_t to, uint16_t* found) {
  for (uint16_t q = from;; ++q) {
    const JexArrivalSlot* slot = Slot(t, q);
    if (slot->received && !slot->reported) {
      *found = q;
      return true;
    }
    if (q == to) return false;
  }
}

void Advance(JexArrivalTracker* t, uint16_t s) {
  JexSizeT n = Size(t);
  if (t->hasSeen && !Newer(s, t->latest)) return;
  uint16_t oldLatest = t->latest;
  // The first packet moves the position by a full window, so the numbers before it in that window
  // have positions above zero.
  JexSizeT jump = t->hasSeen ? (uint16_t)(s - t->latest) : n;
  if (jump >= n) {
    EmptyAll(t);
    t->latestPosition += jump;
  } else {
    // The newest number to fall out. With size 100, going from 200 to 203 empties the slots of 101
    // to 103, so lastEmptied is 103 and the window starts at 104.
    uint16_t lastEmptied = (uint16_t)(s - n);
    bool firstWasEmptied = !Newer(t->firstUnreported, lastEmptied);
    for (JexSizeT k = 0; k < jump; ++k) {
      ++t->latestPosition;
      ++t->latest;
      EmptySlot(t, t->slots.begin + t->latestPosition % n);
    }
    // The search is needed only if the first unreported number fell out while others are still
    // waiting. It ends at the old latest, because the slots after that have just been emptied.
    if (t->reportedCount < t->receivedCount && firstWasEmptied) {
      uint16_t found;
      if (OldestUnreported(t, (uint16_t)(lastEmptied + 1), oldLatest, &found))
        t->firstUnreported = found;
    }
  }
  t->hasSeen = true;
  t->latest = s;
}

void LogTime(JexTime t, long long* seconds, long* nanos) {
  *seconds = (long long)(t / 1000000000);
  *nanos = (long)(t % 1000000000);
}

}  // namespace

JexArrivalTracker* JexArrivalTrackerConstruct(JexArrivalTracker* tracker, JexSizeT size,
                                              JexAllocator* allocator) {
  // Size 0 is accepted and gives a tracker that refuses each packet.
  if (size > kMaximumSize) return nullptr;
  tracker->allocator = allocator;
  VecInit(&tracker->slots, allocator);
  if (!VecReserve(&tracker->slots, size)) return nullptr;
  for (JexSizeT i = 0; i < size; ++i) *tracker->slots.end++ = kEmpty;
  tracker->receivedCount = tracker->reportedCount = 0;
  tracker->firstUnreported = tracker->lastReported = tracker->latest = 0;
  tracker->hasSeen = false;
  tracker->latestPosition = 0;
  return tracker;
}

JexArrivalTracker* JexArrivalTrackerConstructCopy(JexArrivalTracker* tracker,
                                                  const JexArrivalTracker* other) {
  *tracker = *other;
  // The struct copy also brought over the other tracker's storage pointers; the vector starts
  // afresh here so that the two trackers do not share slots.
  VecInit(&tracker->slots, other->allocator);
  if (!VecAssignPlain(&tracker->slots, &other->slots)) return nullptr;
  return tracker;
}

void JexArrivalTrackerDestruct(JexArrivalTracker* tracker) { VecDestructPlain(&tracker->slots); }

// False means that the number is behind the window or the size is 0; duplicates return true,
// whether or not they change anything. With size 100 and latest 200, number 101 is taken and 100
// refused.
bool JexArrivalTrackerPacketReceived(JexArrivalTracker* t, uint16_t s,
                                     const JexTransportReceiveTime* time) {
  JexSizeT n = Size(t);
  if (n == 0 || (t->hasSeen && !Newer(s, t->latest) && (JexSizeT)(uint16_t)(t->latest - s) >= n)) {
    JEX_LOG_DEBUG(
        JexRtcpLogCategory,
        "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d, tracker size=%lu)",
        (void*)t, (int)s, (int)t->latest, (unsigned long)n);
    return false;
  }
  if (!t->hasSeen || Newer(s, t->latest)) Advance(t, s);
  JexTime arrival = INT64_MAX;
  bool uncertain = true;
  if (time != nullptr) {
    // A peer's delay-based estimate reads the deltas between these times:
    // the datagram's own arrival where the path stamped one, not the
    // loop's, which is up to a wait early and shared by a pass's datagrams.
    arrival = time->datagramArrival != INT64_MAX ? time->datagramArrival : time->arrival;
    // The two INT64_MAX tests come first, so the subtraction works on real times. Without any time
    // the arrival stays INT64_MAX and uncertain.
    uncertain = arrival == INT64_MAX || time->reference == INT64_MAX ||
                arrival - time->reference > kUncertainAfter;
  }
  JexArrivalSlot* slot = Slot(t, s);
  // Taken after the window has moved and before the counts change. When everything is reported,
  // firstUnreported is a leftover and must be replaced without comparing against it.
  bool allReported = t->reportedCount == t->receivedCount;
  long long a1, a2;
  long n1, n2;
  if (slot->received) {
    LogTime(arrival, &a1, &n1);
    LogTime(slot->arrival, &a2, &n2);
    // The earliest arrival wins, except that an uncertain time does not replace a certain one.
    if (arrival >= slot->arrival || (uncertain && !slot->uncertain)) {
      JEX_LOG_DEBUG(
          JexRtcpLogCategory,
          "Received duplicate, later or uncertain copy of packet %d (arrived at %lld.%09ld vs %lld.%09ld), s=%p",
          (int)s, a1, n1, a2, n2, (void*)t);
      return true;
    }
    JEX_LOG_DEBUG(
        JexRtcpLogCategory,
        "Received earlier, duplicate copy of packet %d (arrived at %lld.%09ld vs %lld.%09ld), s=%p",
        (int)s, a1, n1, a2, n2, (void*)t);
    // An earlier time corrects what was already reported, so the packet becomes unreported again
    // and goes into the next feedback.
    if (slot->reported) {
      slot->reported = false;
      if (allReported || Newer(t->firstUnreported, s)) t->firstUnreported = s;
      --t->reportedCount;
    }
    slot->arrival = arrival;
    slot->uncertain = uncertain;
    return true;
  }
  slot->received = true;
  slot->reported = false;
  slot->arrival = arrival;
  slot->uncertain = uncertain;
  if (allReported || Newer(t->firstUnreported, s)) t->firstUnreported = s;
  ++t->receivedCount;
  LogTime(arrival, &a1, &n1);
  JEX_LOG_DEBUG(
      JexRtcpLogCategory,
      "Missing or new packet received, s=%p, seq=%d, time=%lld.%09ld, latest=%d, received=%zu, reported=%zu",
      (void*)t, (int)s, a1, n1, (int)t->latest, (size_t)t->receivedCount, (size_t)t->reportedCount);
  return true;
}

void JexArrivalTrackerReset(JexArrivalTracker* tracker) {
  EmptyAll(tracker);
  // The latest number and position may stay: with hasSeen false the next packet starts a new
  // window wherever it falls.
  tracker->hasSeen = false;
}

bool JexArrivalTrackerSetSize(JexArrivalTracker* t, JexSizeT m) {
  JexSizeT n = Size(t);
  if (m == n) return true;
  if (m > kMaximumSize) return false;
  JexVector<JexArrivalSlot> fresh;
  VecInit(&fresh, t->allocator);
  // Up to here the tracker is untouched, so a refused size or failed allocation leaves it working
  // as before.
  if (!VecReserve(&fresh, m)) return false;
  for (JexSizeT i = 0; i < m; ++i) *fresh.end++ = kEmpty;
  JexSizeT received = 0, reported = 0;
  bool haveUnreported = false;
  uint16_t first = t->firstUnreported;
  if (t->hasSeen && m != 0) {
    // The newest entries that fit both sizes are kept. They are recounted because shrinking may
    // drop received ones, and their slot index changes with the modulus.
    JexSizeT k = n < m ? n : m;
    // Going from the oldest up makes the first unreported entry found the new firstUnreported.
    for (JexSizeT i = k; i-- > 0;) {  // oldest first
      uint16_t q = (uint16_t)(t->latest - i);
      const JexArrivalSlot* from = Slot(t, q);
      fresh.begin[(t->latestPosition - i) % m] = *from;
      if (from->received) {
        ++received;
        if (from->reported)
          ++reported;
        else if (!haveUnreported) {
          haveUnreported = true;
          first = q;
        }
      }
    }
  }
  VecDestructPlain(&t->slots);
  t->slots = fresh;
  t->receivedCount = received;
  t->reportedCount = reported;
  t->firstUnreported = first;
  // A tracker of size 0 must count as having seen nothing, or Slot would divide by zero.
  if (!t->hasSeen || m == 0) t->hasSeen = false;
  return true;
}

bool JexArrivalTrackerHasUnreported(const JexArrivalTracker* tracker) {
  return tracker->reportedCount < tracker->receivedCount;
}

JexSizeT JexArrivalTrackerGetUnreportedCount(const JexArrivalTracker* tracker) {
  return tracker->receivedCount - tracker->reportedCount;
}

JexTime JexArrivalTrackerGetEarliestUnreportedArrival(const JexArrivalTracker* t) {
  JexTime earliest = INT64_MAX;
  if (!JexArrivalTrackerHasUnreported(t) || !InWindow(t, t->firstUnreported)) return earliest;
  // Walks on to the latest number, since packets can arrive out of sequence and a later number may
  // have the earlier time. The result stays INT64_MAX when none of the waiting packets has a time.
  for (uint16_t q = t->firstUnreported;; ++q) {
    const JexArrivalSlot* slot = Slot(t, q);
    if (slot->received && !slot->reported && slot->arrival < earliest) earliest = slot->arrival;
    if (q == t->latest) break;
  }
  return earliest;
}

bool JexArrivalTrackerAppendCcfbReport(JexArrivalTracker* t, uint32_t mediaSsrc, JexTime reportTime,
                                       JexRtcpPacket* ccfb, JexSizeT maximumMetrics) {
  if (!t->hasSeen || !JexArrivalTrackerHasUnreported(t)) return true;
  uint16_t from = InWindow(t, t->firstUnreported) ? t->firstUnreported
                                                  : (uint16_t)(t->latest - Size(t) + 1);
  // Decides whether a packet is worth a report. One that arrived after reportTime waits for a
  // later report, and one older than the largest offset does not start a report by itself; an
  // unknown or uncertain time is no obstacle.
  auto eligible = [&](const JexArrivalSlot* slot) {
    return slot->received && !slot->reported &&
           (slot->arrival == INT64_MAX || slot->uncertain ||
            (slot->arrival <= reportTime && reportTime - slot->arrival <= kMaximumOffset));
  };
  bool any = false;
  uint16_t begin = 0, end = 0;
  for (uint16_t q = from;; ++q) {
    if (eligible(Slot(t, q))) {
      if (!any) begin = q;
      any = true;
      end = q;
    }
    if (q == t->latest) break;
  }
  if (!any) return true;
  // Starts right after the last reported number so that losses in between are named: with 10
  // reported last and 14 next to report, the block begins at 11 and gives 11 to 13 as lost if they
  // never came.
  if (t->reportedCount > 0 && Newer(begin, t->lastReported) &&
      InWindow(t, (uint16_t)(t->lastReported + 1)))
    begin = (uint16_t)(t->lastReported + 1);
  // Limits a block to 16384 numbers; what lies beyond stays unreported for a later call.
  if ((uint16_t)(end - begin) > 16383) end = (uint16_t)(begin + 16383);
  JexRtcpCcfbBlock block;
  block.ssrc = mediaSsrc;
  block.beginSequence = begin;
  VecInit(&block.metrics, JexRtcpPacketGetAllocator(ccfb));
  bool hadReported = t->reportedCount > 0;
  JexSizeT count = 0;
  for (uint16_t q = begin; count < maximumMetrics; ++q, ++count) {
    JexArrivalSlot* slot = Slot(t, q);
    bool ok;
    // A packet that arrived after reportTime appears as not received here, but its slot is not
    // marked, so a later report can still give it.
    if (!slot->received || (slot->arrival != INT64_MAX && slot->arrival > reportTime)) {
      ok = JexRtcpRtpfbCcfbAddReport(&block, q, false, 0, 0);
    } else {
      uint16_t ato;
      if (slot->arrival == INT64_MAX || slot->uncertain)
        ato = 8191;
      else if (reportTime - slot->arrival > kMaximumOffset)
        ato = 8190;
      else
        ato = (uint16_t)(((reportTime - slot->arrival) * 1024) / 1000000000);
      ok = JexRtcpRtpfbCcfbAddReport(&block, q, true, 0, ato);
      if (ok && !slot->reported) {
        slot->reported = true;
        ++t->reportedCount;
      }
    }
    if (!ok) {
      VecDestructPlain(&block.metrics);
      return false;
    }
    // lastReported only moves forward; reporting an older, late packet must not pull it back, or
    // later numbers would be listed again.
    if (!hadReported || Newer(q, t->lastReported)) {
      t->lastReported = q;
      hadReported = true;
    }
    if (q == end) {
      ++count;
      break;
    }
  }
  // Once pushed, the metrics belong to the packet; if the push fails they are still owned here and
  // must be freed.
  if (!VecPush(&ccfb->ccfb.blocks, block)) {
    VecDestructPlain(&block.metrics);
    return false;
  }
  if (t->reportedCount < t->receivedCount) {
    uint16_t found;
    // Searches from the start of the window, because the walk may have passed over or begun after
    // older packets that are still waiting.
    if (OldestUnreported(t, (uint16_t)(t->latest - Size(t) + 1), t->latest, &found))
      t->firstUnreported = found;
  }
  return true;
}

bool JexArrivalTrackerAppendTransportFeedback(JexArrivalTracker* t, uint32_t senderSsrc,
                                              uint32_t mediaSsrc, JexRtcpPacketVector* list,
                                              JexSizeT budget, uint8_t* feedbackCount) {
  return JexArrivalTrackerAppendTransportFeedbackReusing(t, senderSsrc, mediaSsrc, list, budget,
                                                         feedbackCount, nullptr);
}

bool JexArrivalTrackerAppendTransportFeedbackReusing(JexArrivalTracker* t, uint32_t senderSsrc,
                                                     uint32_t mediaSsrc, JexRtcpPacketVector* list,
                                                     JexSizeT budget, uint8_t* feedbackCount,
                                                     JexRtcpPacketVector* spare) {
  if (!t->hasSeen || !JexArrivalTrackerHasUnreported(t)) return true;
  uint16_t q = InWindow(t, t->firstUnreported) ? t->firstUnreported
                                               : (uint16_t)(t->latest - Size(t) + 1);
  // The walk goes on from the last number a record gave, so that numbers
  // lost just after it are reported lost: begun at the next packet that
  // came, the feedback would never name them, and the sender would count
  // neither their loss nor the gap in its estimate of the path.
  bool hadReported = t->reportedCount > 0;
  if (hadReported && Newer(q, t->lastReported) && InWindow(t, (uint16_t)(t->lastReported + 1)))
    q = (uint16_t)(t->lastReported + 1);
  bool passed = false;
  // Each turn builds one record. The passed flag is needed because packets without an arrival time
  // are never marked here: they would keep the tracker unreported and drive the walk beyond the
  // latest number.
  while (!passed && JexArrivalTrackerHasUnreported(t)) {
    JexRtcpPacket record;
    if (spare != nullptr && JexRtcpPacketVectorTakeSpare(spare, JEX_RTCP_RTPFB, 15, 0, &record))
      JexRtcpRtpfbTransportCcRefill(&record, senderSsrc, mediaSsrc, *feedbackCount);
    else
      JexRtcpRtpfbTransportCcConstruct(&record, senderSsrc, mediaSsrc, *feedbackCount,
                                       t->allocator);
    JexSizeT allowance = 0;
    JexSizeT added = 0;
    for (;;) {
      if (allowance == 0) {
        // The budget applies to each record, not to the whole list. The allowance is asked for
        // again once used up, and zero means that the record is full.
        allowance = JexRtcpRtpfbTransportCcGetRemainingPackets(&record, budget);
        if (allowance == 0) break;
      }
      JexArrivalSlot* slot = Slot(t, q);
      // A refused number is not skipped: q stays where it is, and the next record begins with it.
      if (!JexRtcpRtpfbTransportCcAddPacket(&record, slot->received, q,
                                            slot->received ? slot->arrival : INT64_MAX))
        break;
      if (slot->received && !slot->reported && slot->arrival != INT64_MAX) {
        slot->reported = true;
        ++t->reportedCount;
      }
      if (!hadReported || Newer(q, t->lastReported)) {
        t->lastReported = q;
        hadReported = true;
      }
      --allowance;
      ++added;
      if (q == t->latest) {
        passed = true;
        break;
      }
      ++q;
    }
    // A pushed record belongs to the list, while an empty or unpushed one is destructed here. The
    // feedback count goes up after a successful push, so a discarded record leaves no gap; it
    // wraps from 255 to 0.
    bool ok = added == 0 || VecPush(list, record);
    if (!ok || added == 0) JexRtcpPacketDestruct(&record);
    if (!ok) return false;
    // A fresh record that takes nothing would be followed by another just like it, so the loop
    // must end here.
    if (added == 0) break;  // nothing fits the budget
    *feedbackCount = (uint8_t)(*feedbackCount + 1);
  }
  if (JexArrivalTrackerHasUnreported(t)) {
    uint16_t found;
    if (OldestUnreported(t, (uint16_t)(t->latest - Size(t) + 1), t->latest, &found))
      t->firstUnreported = found;
  }
  return true;
}

/*
 * Keeps one state per sequence number in a ring that ends at the latest number seen, and derives
 * NACK feedback and a loss fraction from it. Arrivals and NACK requests both move the window
 * forward; numbers skipped on the way stay unknown until JexNackTrackerSendNack marks them
 * missing. Writing feedback turns missing into NACKed, and an arrival turns either into received.
 * The two counters mirror the states in the ring, so code that changes a slot must adjust them
 * too.
 */
#include "jex/rtp/jexnacktracker.h"

#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

const JexSizeT kNackMaximumSize = 32768;  // half the sequence space

// Reads the 16-bit difference as signed, so the order survives the wrap: 2 against 65535 gives 3,
// which makes 2 the newer one.
int16_t NackDiff(uint16_t a, uint16_t b) { return (int16_t)(uint16_t)(a - b); }
bool NackNewer(uint16_t a, uint16_t b) { return NackDiff(a, b) > 0; }
JexSizeT NackStateCount(const JexNackTracker* t) { return JexVectorGetSize(&t->states); }

// Steps back from latest to the slot of s. With 100 slots, latest 5 at position 250 and s 65534,
// the distance is 7 and the slot is 243 % 100 = 43. The ring must not be empty and s must lie
// inside the window.
uint32_t* State(const JexNackTracker* t, uint16_t s) {
  uint64_t position = t->latestPosition - (uint16_t)(t->latest - s);
  return t->states.begin + position % NackStateCount(t);
}

bool InNackWindow(const JexNackTracker* t, uint16_t s) {
  return t->hasSeen && NackStateCount(t) != 0 && !NackNewer(s, t->latest) &&
         (JexSizeT)(uint16_t)(t->latest - s) < NackStateCount(t);
}

// Takes the slot out of whichever counter includes it before its old sequence number is forgotten.
void EmptyState(JexNackTracker* t, uint32_t* state) {
  if (*state == JEX_NACK_STATE_RECEIVED) --t->receivedCount;
  if (*state == JEX_NACK_STATE_MISSING || *state == JEX_NACK_STATE_NACKED) --t->neededCount;
  *state = JEX_NACK_STATE_UNKNOWN;
}

void EmptyAllNackStates(JexNackTracker* t) {
  for (uint32_t* s = t->states.begin; s != t->states.end; ++s) *s = JEX_NACK_STATE_UNKNOWN;
  t->receivedCount = 0;
  t->neededCount = 0;
}

// Makes s the latest number if it is newer, otherwise does nothing. The first number seen counts
// as a jump over the whole ring, which clears it.
void AdvanceNackWindow(JexNackTracker* t, uint16_t s) {
  JexSizeT n = NackStateCount(t);
  if (t->hasSeen && !NackNewer(s, t->latest)) return;
  JexSizeT jump = t->hasSeen ? (uint16_t)(s - t->latest) : n;
  if (jump >= n) {
    EmptyAllNackStates(t);
    t->hasEarliest = false;
    t->nacksSentCount = 0;
    t->latestPosition += jump;
  } else {
    // Each slot entered still holds the number n places older and must be emptied before reuse.
    // With 8 slots and latest moving from 10 to 13, the slots of 3, 4 and 5 are cleared for 11, 12
    // and 13.
    for (JexSizeT k = 0; k < jump; ++k) {
      ++t->latestPosition;
      EmptyState(t, t->states.begin + t->latestPosition % n);
    }
  }
  t->hasSeen = true;
  t->latest = s;
}

}  // namespace

JexNackTracker* JexNackTrackerConstruct(JexNackTracker* tracker, JexSizeT size,
                                        JexAllocator* allocator) {
  // Limits the window to distances below 32768, where older and newer can still be told apart.
  // Size 0 is accepted, but such a tracker refuses every packet.
  if (size > kNackMaximumSize) return nullptr;
  tracker->allocator = allocator;
  VecInit(&tracker->states, allocator);
  if (!VecReserve(&tracker->states, size)) return nullptr;
  for (JexSizeT i = 0; i < size; ++i) *tracker->states.end++ = JEX_NACK_STATE_UNKNOWN;
  tracker->neededCount = tracker->receivedCount = 0;
  tracker->nacksSentCount = 0;
  tracker->earliest = tracker->latest = 0;
  tracker->hasSeen = tracker->hasEarliest = false;
  tracker->latestPosition = 0;
  return tracker;
}

JexNackTracker* JexNackTrackerConstructCopy(JexNackTracker* tracker, const JexNackTracker* other) {
  *tracker = *other;
  // The struct assignment also copied the other ring's pointers; they must be dropped before the
  // states are copied, or both trackers would use one buffer.
  VecInit(&tracker->states, other->allocator);
  if (!VecAssignPlain(&tracker->states, &other->states)) return nullptr;
  return tracker;
}

void JexNackTrackerDestruct(JexNackTracker* tracker) { VecDestructPlain(&tracker->states); }

bool JexNackTrackerPacketReceived(JexNackTracker* t, uint16_t s) {
  JexSizeT n = NackStateCount(t);
  // Only numbers that are too old are refused; newer ones move the window. With 100 slots and
  // latest 500, 401 is still tracked and 400 is not.
  if (n == 0 ||
      (t->hasSeen && !NackNewer(s, t->latest) && (JexSizeT)(uint16_t)(t->latest - s) >= n)) {
    JEX_LOG_DEBUG(JexRtpNackLogCategory,
                  "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)", (void*)t,
                  (int)s, (int)t->latest);
    return false;
  }
  // A late packet can move the start of the loss span backwards.
  if (!t->hasEarliest || NackNewer(t->earliest, s)) t->earliest = s;
  if (t->hasSeen && !NackNewer(s, t->latest)) {
    uint32_t* state = State(t, s);
    if (*state == JEX_NACK_STATE_RECEIVED) return true;
    if (*state == JEX_NACK_STATE_UNKNOWN) {
      *state = JEX_NACK_STATE_RECEIVED;
      ++t->receivedCount;
      t->hasEarliest = true;
      return true;
    }
  }
  AdvanceNackWindow(t, s);
  // Pulls the start of the span back into the window after a jump. The signed test is needed as
  // well, because a start more than half the sequence space behind looks newer than latest.
  if (NackNewer(t->earliest, t->latest) || (JexSizeT)(uint16_t)(t->latest - t->earliest) >= n)
    t->earliest = (uint16_t)(t->latest - n + 1);
  uint32_t* state = State(t, s);
  // A packet that was being waited for has arrived, so it is no longer put into feedback.
  if (*state == JEX_NACK_STATE_MISSING || *state == JEX_NACK_STATE_NACKED) --t->neededCount;
  *state = JEX_NACK_STATE_RECEIVED;
  ++t->receivedCount;
  t->hasEarliest = true;
  JEX_LOG_DEBUG(
      JexRtpNackLogCategory,
      "Missing or new packet received, s=%p, seq=%d, earliest=%d, latest=%d, received=%lu, needed=%lu",
      (void*)t, (int)s, (int)t->earliest, (int)t->latest, (unsigned long)t->receivedCount,
      (unsigned long)t->neededCount);
  return true;
}

bool JexNackTrackerSendNack(JexNackTracker* t, uint16_t s) {
  JexSizeT n = NackStateCount(t);
  if (n == 0 ||
      (t->hasSeen && !NackNewer(s, t->latest) && (JexSizeT)(uint16_t)(t->latest - s) >= n)) {
    JEX_LOG_DEBUG(JexRtpNackLogCategory,
                  "Not sending NACK for packet, s=%p, seq=%d: not in range (latest seen=%d)",
                  (void*)t, (int)s, (int)t->latest);
    return false;
  }
  if (InNackWindow(t, s)) {
    uint32_t* state = State(t, s);
    if (*state == JEX_NACK_STATE_RECEIVED) {
      JEX_LOG_DEBUG(JexRtpNackLogCategory, "Packet was already received, s=%p, seq=%d", (void*)t,
                    (int)s);
      return true;
    }
    if (*state != JEX_NACK_STATE_UNKNOWN) {
      JEX_LOG_DEBUG(JexRtpNackLogCategory, "Packet was already being NACKed, s=%p, seq=%d",
                    (void*)t, (int)s);
      return true;
    }
  }
  // Here s is either unknown inside the window, where this call changes nothing, or newer, where
  // it becomes latest although its packet has not arrived.
  AdvanceNackWindow(t, s);
  *State(t, s) = JEX_NACK_STATE_MISSING;
  ++t->neededCount;
  return true;
}

// Puts a wanted number back to unknown, so a later arrival still counts as received. Received
// slots are left alone, and a number outside the window is not an error.
bool JexNackTrackerClearNack(JexNackTracker* t, uint16_t s) {
  if (!t->hasSeen) return true;
  if (InNackWindow(t, s)) {
    uint32_t* state = State(t, s);
    if (*state == JEX_NACK_STATE_MISSING || *state == JEX_NACK_STATE_NACKED) {
      *state = JEX_NACK_STATE_UNKNOWN;
      --t->neededCount;
    }
    return true;
  }
  JEX_LOG_DEBUG(JexRtpNackLogCategory,
                "Ignoring clear nack, s=%p, seq=%d: not in range (latest seen=%d)", (void*)t,
                (int)s, (int)t->latest);
  return true;
}

namespace {

// Adds the record to the list and then empties its items, so that the caller can fill the same
// record again.
bool Flush(JexNackTracker* t, JexRtcpPacket* record, JexRtcpPacketVector* list, uint32_t sender,
           uint32_t media) {
  if (!JexRtcpPacketVectorPushBack(list, record)) {
    JEX_LOG_ERROR(JexRtpNackLogCategory,
                  "Unable to insert NACK feedback subpacket: sender %lu source %lu.",
                  (unsigned long)sender, (unsigned long)media);
    return false;
  }
  (void)t;
  JEX_LOG_DEBUG(JexRtpNackLogCategory, "Inserted NACK feedback subpacket: sender %lu source %lu.",
                (unsigned long)sender, (unsigned long)media);
  VecClearPlain(&record->nack.items);
  return true;
}

}  // namespace

bool JexNackTrackerAppendNackPackets(JexNackTracker* t, uint32_t senderSsrc, uint32_t mediaSsrc,
                                     JexRtcpPacketVector* list) {
  if (!t->hasSeen || t->neededCount == 0) return true;
  JexRtcpPacket record;
  JexRtcpRtpfbNackConstruct(&record, senderSsrc, mediaSsrc, t->allocator);
  bool ok = true;
  JexSizeT n = NackStateCount(t);
  JexSizeT found = 0;
  // Walks from the oldest slot to the newest and stops early once all needed numbers have been
  // found.
  for (JexSizeT i = n; ok && i-- > 0 && found < t->neededCount;) {
    uint16_t q = (uint16_t)(t->latest - i);
    uint32_t* state = State(t, q);
    if (*state != JEX_NACK_STATE_MISSING && *state != JEX_NACK_STATE_NACKED) continue;
    ++found;
    if (JexVectorGetSize(&record.nack.items) == 1 &&
        JexRtcpRtpfbNackCoversSequenceNumber(&record, q)) {
      ok = Flush(t, &record, list, senderSsrc, mediaSsrc);
      if (!ok) break;
    }
    // Appending to a record holding at most one item never merges away from
    // it: q is either covered by the item or the record is empty.
    if (JexRtcpRtpfbNackAddSequenceNumber(&record, q)) {
      JEX_LOG_DEBUG(JexRtpNackLogCategory,
                    "Added seq %hu into NACK feedback subpacket: sender %lu source %lu.", q,
                    (unsigned long)senderSsrc, (unsigned long)mediaSsrc);
    } else {
      JEX_LOG_ERROR(JexRtpNackLogCategory,
                    "Unable to add seq %hu to NACK feedback subpacket: sender %lu source %lu.", q,
                    (unsigned long)senderSsrc, (unsigned long)mediaSsrc);
      ok = false;
      break;
    }
    // Only the first report of a number is counted. A NACKed slot stays in neededCount, so the
    // next call reports it again.
    if (*state == JEX_NACK_STATE_MISSING) {
      *state = JEX_NACK_STATE_NACKED;
      ++t->nacksSentCount;
    }
  }
  if (ok && JexVectorGetSize(&record.nack.items) != 0)
    ok = Flush(t, &record, list, senderSsrc, mediaSsrc);
  JexRtcpPacketDestruct(&record);
  return ok;
}

// Also true for a missing number that no feedback has mentioned yet.
bool JexNackTrackerIsNacked(const JexNackTracker* t, uint16_t s) {
  if (!InNackWindow(t, s)) return false;
  uint32_t state = *State(t, s);
  return state == JEX_NACK_STATE_MISSING || state == JEX_NACK_STATE_NACKED;
}

// Returns the lost share of the span from earliest to latest, scaled by 2^32; unknown slots count
// as lost too. For 100 to 109 with 8 received it is (2 << 32) / 10 = 858993459. A total loss would
// give 2^32, which does not fit, hence the clamp.
uint32_t JexNackTrackerGetLossFraction(const JexNackTracker* t) {
  if (!t->hasEarliest) return 0;
  uint64_t span = (uint64_t)(uint16_t)(t->latest - t->earliest) + 1;
  uint64_t received = t->receivedCount < span ? t->receivedCount : span;
  uint64_t fraction = ((span - received) << 32) / span;
  return fraction > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)fraction;
}

// Keeps the ring and its size. With hasSeen false, the next number starts a new window whatever
// latest still holds.
void JexNackTrackerReset(JexNackTracker* t) {
  EmptyAllNackStates(t);
  t->nacksSentCount = 0;
  t->hasSeen = false;
  t->hasEarliest = false;
}

bool JexNackTrackerSetSize(JexNackTracker* t, JexSizeT m) {
  JexSizeT n = NackStateCount(t);
  if (m == n) return true;
  if (m > kNackMaximumSize) return false;
  JexVector<uint32_t> fresh;
  VecInit(&fresh, t->allocator);
  // The new ring is complete before the old one is touched, so a failed allocation leaves the
  // tracker as it was.
  if (!VecReserve(&fresh, m)) return false;
  for (JexSizeT i = 0; i < m; ++i) *fresh.end++ = JEX_NACK_STATE_UNKNOWN;
  JexSizeT needed = 0, received = 0;
  bool hasEarliest = false;
  uint16_t earliest = t->earliest;
  if (t->hasSeen && m != 0 && n != 0) {
    JexSizeT k = n < m ? n : m;
    for (JexSizeT i = k; i-- > 0;) {  // oldest first
      uint16_t q = (uint16_t)(t->latest - i);
      uint32_t state = *State(t, q);
      // The slot depends on the ring size, so states must be moved one by one: position 250 is
      // slot 50 of 100 but slot 58 of 64. The counters are recounted because shrinking drops the
      // oldest states.
      fresh.begin[(t->latestPosition - i) % m] = state;
      if (state == JEX_NACK_STATE_RECEIVED) {
        ++received;
        if (!hasEarliest) earliest = q;
        hasEarliest = true;
      } else if (state != JEX_NACK_STATE_UNKNOWN) {
        ++needed;
      }
    }
  }
  VecDestructPlain(&t->states);
  t->states = fresh;
  t->neededCount = needed;
  t->receivedCount = received;
  t->hasEarliest = hasEarliest;
  t->earliest = earliest;
  if (m == 0) t->hasSeen = false;
  return true;
}

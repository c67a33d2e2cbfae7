// Reception figures of one received RTP stream (sequence numbers and
// interarrival jitter as RFC 3550 A.1 and A.8 keep them).
#include "jex/client/jexclientreceivestats.h"

#include <string.h>

namespace jexreceivestats {

constexpr uint32_t kMaxDropout = 3000;
constexpr uint32_t kMaxMisorder = 100;
constexpr uint32_t kNoRestart = UINT32_MAX;

// The window is a ring: number x (extended) is bit x % WINDOW, so that a
// packet in order clears one bit rather than moving the whole window.
constexpr uint32_t kMask = JEX_CLIENT_RECEIVE_WINDOW - 1;
static_assert((JEX_CLIENT_RECEIVE_WINDOW & kMask) == 0 && JEX_CLIENT_RECEIVE_WINDOW % 64 == 0,
              "the window is a power of two of whole words");

uint32_t Slot(const JexClientReceiveTracker* t, uint32_t back) {
  return (t->highestSequence - back) & kMask;
}

bool Test(const JexClientReceiveTracker* t, uint32_t back) {
  const uint32_t i = Slot(t, back);
  return (t->seen[i / 64] >> (i % 64)) & 1u;
}
void Mark(JexClientReceiveTracker* t, uint32_t back) {
  const uint32_t i = Slot(t, back);
  t->seen[i / 64] |= 1ull << (i % 64);
}

// Forgets the n numbers after the highest (n < WINDOW), whose slots the
// numbers WINDOW before them held.
void Forget(JexClientReceiveTracker* t, uint32_t n) {
  uint32_t i = (t->highestSequence + 1) & kMask;
  while (n > 0) {
    const uint32_t bit = i % 64, take = 64 - bit < n ? 64 - bit : n;
    const uint64_t bits = take == 64 ? ~0ull : ((1ull << take) - 1) << bit;
    t->seen[i / 64] &= ~bits;
    n -= take;
    i = (i + take) & kMask;
  }
}

// A packet distance numbers past the highest: it becomes the highest.
void Advance(JexClientReceiveTracker* t, uint32_t distance) {
  if (distance >= JEX_CLIENT_RECEIVE_WINDOW)
    memset(t->seen, 0, sizeof t->seen);
  else
    Forget(t, distance);
  t->highestSequence += distance;
  Mark(t, 0);
}

// Starts the numbering at n; the first cycle is 1 so that a late packet
// from before the first never takes the extended number below zero.
void Start(JexClientReceiveTracker* t, uint16_t n) {
  t->started = true;
  t->baseSequence = t->highestSequence = 65536u + n;
  t->pendingRestart = kNoRestart;
  memset(t->seen, 0, sizeof t->seen);
  Mark(t, 0);
}

// Arrival time in RTP units of clockRate, without overflow.
int64_t ArrivalUnits(int64_t ns, uint32_t clockRate) {
  const int64_t s = ns / 1000000000, rest = ns % 1000000000;
  return s * (int64_t)clockRate + rest * (int64_t)clockRate / 1000000000;
}

void Jitter(JexClientReceiveTracker* t, uint32_t rtp, uint32_t clockRate, int64_t arrival) {
  if (clockRate == 0) return;
  if (clockRate != t->clockRate) {
    t->clockRate = clockRate;
    t->hasTransit = false;
  }
  const int64_t transit = (int64_t)(uint32_t)((uint64_t)ArrivalUnits(arrival, clockRate) - rtp);
  if (t->hasTransit) {
    int32_t d = (int32_t)(uint32_t)(transit - t->lastTransit);
    const uint64_t magnitude = d < 0 ? (uint64_t)(-(int64_t)d) : (uint64_t)d;
    t->jitter16 = t->jitter16 + magnitude - ((t->jitter16 + 8) >> 4);
  }
  t->lastTransit = transit;
  t->hasTransit = true;
}

enum class Place { Ahead, Same, Behind, Far };

// Where number n stands against the highest: *distance is how far ahead
// or behind.
// A primary packet may be at most kMaxMisorder late, a repair as old as
// the window.
Place Locate(const JexClientReceiveTracker* t, uint16_t n, uint32_t misorder, uint32_t* distance) {
  const uint32_t delta = (uint16_t)(n - (uint16_t)t->highestSequence);
  if (delta == 0) {
    *distance = 0;
    return Place::Same;
  }
  if (delta < kMaxDropout) {
    *distance = delta;
    return Place::Ahead;
  }
  if (delta >= 65536u - misorder) {
    *distance = 65536u - delta;
    return Place::Behind;
  }
  *distance = delta;
  return Place::Far;
}

}  // namespace jexreceivestats


extern "C" {

void JexClientReceiveTrackerReset(JexClientReceiveTracker* t) {
  memset(t, 0, sizeof *t);
  t->pendingRestart = jexreceivestats::kNoRestart;
}

void JexClientReceiveTrackerPrimary(JexClientReceiveTracker* t, uint16_t n, uint32_t rtp,
                                    uint32_t clockRate, int64_t arrival) {
  if (!t->started) {
    jexreceivestats::Start(t, n);
    t->primaryReceived++;
    jexreceivestats::Jitter(t, rtp, clockRate, arrival);
    return;
  }
  uint32_t distance = 0;
  switch (jexreceivestats::Locate(t, n, jexreceivestats::kMaxMisorder, &distance)) {
    case jexreceivestats::Place::Same:
      t->duplicates++;
      return;
    case jexreceivestats::Place::Ahead:
      jexreceivestats::Advance(t, distance);
      t->pendingRestart = jexreceivestats::kNoRestart;
      t->primaryReceived++;
      jexreceivestats::Jitter(t, rtp, clockRate, arrival);
      return;
    case jexreceivestats::Place::Behind: {
      if (distance >= JEX_CLIENT_RECEIVE_WINDOW) {
        t->primaryReceived++;  // too old to tell; counted, not judged
        return;
      }
      if (jexreceivestats::Test(t, distance)) {
        t->duplicates++;
        return;
      }
      jexreceivestats::Mark(t, distance);
      const uint32_t extended = t->highestSequence - distance;
      if ((int32_t)(extended - t->baseSequence) < 0) {
        t->baseSequence = extended;  // sent before the first one that came
      } else {
        t->reordered++;
      }
      t->primaryReceived++;
      jexreceivestats::Jitter(t, rtp, clockRate, arrival);
      return;
    }
    case jexreceivestats::Place::Far:
      // The sender restarted its numbering, or a stray packet: two packets
      // in a row on the new numbering make it the numbering.
      if (t->pendingRestart != jexreceivestats::kNoRestart && n == (uint16_t)t->pendingRestart) {
        t->expectedPrior += (uint64_t)(t->highestSequence - t->baseSequence) + 1;
        t->resets++;
        jexreceivestats::Start(t, n);
        t->hasTransit = false;
        t->primaryReceived++;
        jexreceivestats::Jitter(t, rtp, clockRate, arrival);
      } else {
        t->pendingRestart = (uint16_t)(n + 1);
      }
      return;
  }
}

void JexClientReceiveTrackerRepaired(JexClientReceiveTracker* t, uint16_t n, bool fec) {
  if (!t->started) return;
  uint32_t distance = 0;
  uint64_t* count = fec ? &t->repairedFec : &t->repaired;
  switch (jexreceivestats::Locate(t, n, JEX_CLIENT_RECEIVE_WINDOW - 1, &distance)) {
    case jexreceivestats::Place::Same:
      t->duplicates++;
      return;
    case jexreceivestats::Place::Ahead:
      // The last packets of a run were lost and came back repaired.
      jexreceivestats::Advance(t, distance);
      (*count)++;
      return;
    case jexreceivestats::Place::Behind:
      if (distance >= JEX_CLIENT_RECEIVE_WINDOW ||
          (int32_t)(t->highestSequence - distance - t->baseSequence) < 0)
        return;
      if (jexreceivestats::Test(t, distance)) {
        t->duplicates++;
        return;
      }
      jexreceivestats::Mark(t, distance);
      (*count)++;
      return;
    case jexreceivestats::Place::Far:
      return;
  }
}

void JexClientReceiveTrackerGetFigures(const JexClientReceiveTracker* t,
                                       JexClientReceiveFigures* out) {
  memset(out, 0, sizeof *out);
  if (!t->started) return;
  out->expected = t->expectedPrior + (uint64_t)(t->highestSequence - t->baseSequence) + 1;
  const uint64_t received = t->primaryReceived;
  const uint64_t whole = received + t->repaired + t->repairedFec;
  out->lostOnWire = out->expected > received ? out->expected - received : 0;
  out->lostAfterRepair = out->expected > whole ? out->expected - whole : 0;
  out->repaired = t->repaired;
  out->repairedFec = t->repairedFec;
  out->duplicates = t->duplicates;
  out->reordered = t->reordered;
  out->jitterRtp = (uint32_t)(t->jitter16 >> 4);
  out->jitterNs = t->clockRate != 0 ? (t->jitter16 >> 4) * 1000000000ull / t->clockRate : 0;
}

}  // extern "C"

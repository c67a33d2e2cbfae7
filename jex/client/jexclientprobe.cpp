#include "jex/client/jexclientprobe.h"

#include <string.h>

namespace {

uint64_t ProbeMin(uint64_t a, uint64_t b) { return a < b ? a : b; }

// The slot of the spell from which on every estimate is at least
// JEX_CLIENT_PROBE_CALM old: slot i holds estimates (i - 1) slots old and
// more.
const int kSpellOld = (int)(JEX_CLIENT_PROBE_CALM / JEX_CLIENT_PROBE_SPELL_SLOT) + 1;
static_assert(kSpellOld < JEX_CLIENT_PROBE_SPELL_SLOTS, "the spell's memory holds the calm");

// Keeps the narrow spell's estimates: the spell starts with the first
// estimate under half of the highest and ends with one at half or more.
void ProbeSpell(JexClientProbe* p, int64_t now, uint64_t estimate) {
  const bool narrow = estimate != 0 && estimate * 2 < p->highest;
  if (!narrow || !p->inSpell) memset(p->spell, 0, sizeof p->spell);
  p->inSpell = narrow;
  const int64_t slot = now / JEX_CLIENT_PROBE_SPELL_SLOT;
  if (!narrow) {
    p->spellSlot = slot;
    return;
  }
  // A clock that went back keeps the newest slot.
  const int64_t shift = slot > p->spellSlot ? slot - p->spellSlot : 0;
  if (shift >= JEX_CLIENT_PROBE_SPELL_SLOTS) {
    memset(p->spell, 0, sizeof p->spell);
  } else if (shift > 0) {
    memmove(p->spell + shift, p->spell,
            (JEX_CLIENT_PROBE_SPELL_SLOTS - shift) * sizeof p->spell[0]);
    memset(p->spell, 0, (size_t)shift * sizeof p->spell[0]);
  }
  if (shift > 0) p->spellSlot = slot;
  if (estimate > p->spell[0]) p->spell[0] = estimate;
}

// The highest estimate of the spell between the calm and the spell's
// memory ago; 0 none.
uint64_t ProbeNarrow(const JexClientProbe* p) {
  uint64_t most = 0;
  for (int i = kSpellOld; i < JEX_CLIENT_PROBE_SPELL_SLOTS; ++i)
    if (p->spell[i] > most) most = p->spell[i];
  return most;
}

// Whether a cluster may start now (the conditions of the header).
bool ProbeDue(const JexClientProbe* p, const JexClientProbeInput* in, uint64_t narrow) {
  if (p->highest == 0 || p->fallAt == INT64_MIN) return false;
  if (in->now < p->nextAt) return false;
  if (in->estimate == 0 || in->estimate * 2 >= p->highest) return false;
  if (narrow == 0 || in->estimate * 100 < narrow * JEX_CLIENT_PROBE_PAST_PERCENT) return false;
  if (in->now - p->fallAt < JEX_CLIENT_PROBE_CALM) return false;
  if (in->sent * 100 >= in->estimate * JEX_CLIENT_PROBE_ROOM_PERCENT) return false;
  if (in->most <= in->estimate) return false;
  if (in->lossLimited) return false;
  if (in->lossAt != INT64_MIN && in->now - in->lossAt < JEX_CLIENT_PROBE_CALM) return false;
  if (p->queueAt != INT64_MIN && in->now - p->queueAt < JEX_CLIENT_PROBE_CALM) return false;
  return in->queueDelay < JEX_CLIENT_PROBE_QUEUE;
}

}  // namespace

extern "C" {

void JexClientProbeReset(JexClientProbe* p) {
  memset((void*)p, 0, sizeof *p);
  p->fallAt = INT64_MIN;
  p->clusterStart = p->clusterEnd = INT64_MIN;
  p->nextAt = INT64_MIN;
  p->lastUpdate = INT64_MIN;
  p->leastRoundTrip = INT64_MAX;
  p->queueAt = INT64_MIN;
  p->backoff = JEX_CLIENT_PROBE_BACKOFF;
}

JexClientProbeStep JexClientProbeUpdate(JexClientProbe* p, const JexClientProbeInput* in) {
  JexClientProbeStep step = {0, 0, false, 0, 0, 0};
  const int64_t now = in->now;
  int64_t period = p->lastUpdate == INT64_MIN ? JEX_CLIENT_PROBE_STEP : now - p->lastUpdate;
  if (period < 0) period = 0;
  if (period > JEX_CLIENT_PROBE_STEP) period = JEX_CLIENT_PROBE_STEP;
  p->lastUpdate = now;
  // The path's capacity before a fall: the highest estimate of the memory.
  if (in->estimate >= p->highest || now - p->highestAt > JEX_CLIENT_PROBE_MEMORY) {
    p->highest = in->estimate;
    p->highestAt = now;
  }
  if (in->roundTrip > 0 && in->roundTrip != INT64_MAX &&
      (in->roundTrip <= p->leastRoundTrip || now - p->leastRoundTripAt > JEX_CLIENT_PROBE_MEMORY)) {
    p->leastRoundTrip = in->roundTrip;
    p->leastRoundTripAt = now;
  }
  if (in->roundTrip > 0 && in->roundTrip != INT64_MAX &&
      in->roundTrip - p->leastRoundTrip > JEX_CLIENT_PROBE_ROUND_TRIP_QUEUE)
    p->queueAt = now;
  if (p->lastEstimate != 0 &&
      in->estimate * 100 < p->lastEstimate * JEX_CLIENT_PROBE_FALL_PERCENT) {
    p->fallAt = now;
    p->liftedLast = false;
  }
  p->lastEstimate = in->estimate;
  ProbeSpell(p, now, in->estimate);
  if (p->clusterEnd != INT64_MIN && now < p->clusterEnd) {
    // Running: what the senders leave of the cluster's rate over this
    // period, within what is left of its size.
    step.pacingRate = p->clusterRate;
    const uint64_t room = p->clusterRate > in->sent ? p->clusterRate - in->sent : 0;
    const uint64_t share = room * (uint64_t)period / 8000000000ull;
    const uint64_t left = p->clusterSize > p->clusterQueued ? p->clusterSize - p->clusterQueued : 0;
    step.bytes = ProbeMin(share, left);
    return step;
  }
  if (p->clusterEnd != INT64_MIN) {
    // Ended: judged once its feedback had time to come, or at once when
    // the estimate rose by the gain already.
    const uint64_t above = p->clusterPercent > 100 ? p->clusterPercent - 100 : 0;
    const bool lifted = in->estimate * 100 * 100 >=
                        p->estimateAtCluster * (100 * 100 + above * JEX_CLIENT_PROBE_LIFT_SHARE);
    if (!lifted && now - p->clusterEnd < JEX_CLIENT_PROBE_JUDGE) return step;
    p->clusterEnd = p->clusterStart = INT64_MIN;
    step.judgedFrom = p->estimateAtCluster;
    if (lifted) {
      ++p->lifted;
      p->liftedLast = true;
      p->backoff = JEX_CLIENT_PROBE_BACKOFF;
      p->nextAt = now;
      step.judged = 1;
    } else {
      p->liftedLast = false;
      p->nextAt = now + p->backoff;
      p->backoff = p->backoff * 2 > JEX_CLIENT_PROBE_BACKOFF_MOST ? JEX_CLIENT_PROBE_BACKOFF_MOST
                                                                  : p->backoff * 2;
      step.judged = -1;
    }
  }
  const uint64_t narrow = ProbeNarrow(p);
  if (!ProbeDue(p, in, narrow)) return step;
  p->clusterPercent = p->liftedLast ? JEX_CLIENT_PROBE_PERCENT : JEX_CLIENT_PROBE_FIRST_PERCENT;
  p->clusterLength = p->liftedLast ? JEX_CLIENT_PROBE_LENGTH : JEX_CLIENT_PROBE_FIRST_LENGTH;
  p->clusterStart = now;
  p->clusterEnd = now + p->clusterLength;
  p->clusterRate = ProbeMin(in->estimate * p->clusterPercent / 100, p->highest);
  p->clusterSize = (p->clusterRate - ProbeMin(in->sent, p->clusterRate)) *
                   (uint64_t)p->clusterLength / 8000000000ull;
  p->clusterQueued = 0;
  p->estimateAtCluster = in->estimate;
  ++p->clusters;
  step.started = true;
  step.narrow = narrow;
  step.pacingRate = p->clusterRate;
  const uint64_t room = p->clusterRate - ProbeMin(in->sent, p->clusterRate);
  step.bytes = ProbeMin(room * (uint64_t)period / 8000000000ull, p->clusterSize);
  return step;
}

void JexClientProbeQueued(JexClientProbe* p, uint64_t bytes) { p->clusterQueued += bytes; }

}  // extern "C"

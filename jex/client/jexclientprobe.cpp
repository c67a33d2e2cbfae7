#include "jex/client/jexclientprobe.h"

#include <string.h>

namespace {

uint64_t ProbeMin(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Whether a cluster may start now (the conditions of the header).
bool ProbeDue(const JexClientProbe* p, const JexClientProbeInput* in) {
  if (p->highest == 0 || p->fallAt == INT64_MIN) return false;
  if (in->now < p->nextAt) return false;
  if (in->estimate == 0 || in->estimate * 2 >= p->highest) return false;
  if (in->estimate * 100 < p->fallFrom * JEX_CLIENT_PROBE_PAST_PERCENT) return false;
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
  JexClientProbeStep step = {0, 0, false, 0, 0};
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
    p->fallFrom = p->lastEstimate;
  }
  p->lastEstimate = in->estimate;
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
    const bool lifted = in->estimate * 100 >= p->estimateAtCluster * JEX_CLIENT_PROBE_GAIN_PERCENT;
    if (!lifted && now - p->clusterEnd < JEX_CLIENT_PROBE_JUDGE) return step;
    p->clusterEnd = p->clusterStart = INT64_MIN;
    step.judgedFrom = p->estimateAtCluster;
    if (lifted) {
      ++p->lifted;
      p->backoff = JEX_CLIENT_PROBE_BACKOFF;
      p->nextAt = now;
      step.judged = 1;
    } else {
      p->nextAt = now + p->backoff;
      p->backoff = p->backoff * 2 > JEX_CLIENT_PROBE_BACKOFF_MOST ? JEX_CLIENT_PROBE_BACKOFF_MOST
                                                                  : p->backoff * 2;
      step.judged = -1;
    }
  }
  if (!ProbeDue(p, in)) return step;
  p->clusterStart = now;
  p->clusterEnd = now + JEX_CLIENT_PROBE_LENGTH;
  p->clusterRate = ProbeMin(2 * in->estimate, p->highest);
  p->clusterSize = (p->clusterRate - ProbeMin(in->sent, p->clusterRate)) *
                   (uint64_t)JEX_CLIENT_PROBE_LENGTH / 8000000000ull;
  p->clusterQueued = 0;
  p->estimateAtCluster = in->estimate;
  ++p->clusters;
  step.started = true;
  step.pacingRate = p->clusterRate;
  const uint64_t room = p->clusterRate - ProbeMin(in->sent, p->clusterRate);
  step.bytes = ProbeMin(room * (uint64_t)period / 8000000000ull, p->clusterSize);
  return step;
}

void JexClientProbeQueued(JexClientProbe* p, uint64_t bytes) { p->clusterQueued += bytes; }

}  // extern "C"

// A sender's intra-request rules.
#include "jex/client/jexclientsenderintra.h"

namespace {

const int64_t kMinRtt = 50000000;
const int64_t kMaxRtt = 1000000000;

// True when more than 2 x rtt lies between the last intra and now.
bool IntervalPassed(const JexClientIntraRequestState* state, int64_t now, int64_t rtt) {
  if (state->lastIntraTime == INT64_MAX) return true;
  int64_t rttClamped = JexClientIntraRequestClampRtt(rtt);
  // An intra sent after now (clock read on another thread) counts as recent.
  if (now < state->lastIntraTime) return false;
  return now - state->lastIntraTime > 2 * rttClamped;
}

}  // namespace

extern "C" {

void JexClientIntraRequestStateReset(JexClientIntraRequestState* state) {
  state->firSeen = false;
  state->lastFirSeq = 0;
  state->lastIntraTime = INT64_MAX;
  state->accepted = 0;
}

int64_t JexClientIntraRequestClampRtt(int64_t rtt) {
  return rtt < kMinRtt ? kMinRtt : rtt > kMaxRtt ? kMaxRtt : rtt;
}

bool JexClientIntraRequestAcceptFir(JexClientIntraRequestState* state, uint16_t sequence,
                                    int64_t now, int64_t rtt) {
  if (state->firSeen && sequence == state->lastFirSeq && !IntervalPassed(state, now, rtt))
    return false;
  state->accepted++;
  state->firSeen = true;
  state->lastFirSeq = sequence;
  state->lastIntraTime = now;
  return true;
}

bool JexClientIntraRequestAcceptPli(JexClientIntraRequestState* state, int64_t now, int64_t rtt) {
  if (!IntervalPassed(state, now, rtt)) return false;
  state->accepted++;
  state->lastIntraTime = now;
  return true;
}

bool JexClientIntraRequestAcceptNack(JexClientIntraRequestState* state, int64_t now,
                                     int64_t rtt) {
  return JexClientIntraRequestAcceptPli(state, now, rtt);
}

void JexClientIntraRequestSetSentTime(JexClientIntraRequestState* state, int64_t time) {
  state->lastIntraTime = time;
}

}  // extern "C"

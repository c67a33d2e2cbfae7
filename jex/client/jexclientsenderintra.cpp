// A sender's intra-request rules.
#include "jex/client/jexclientsenderintra.h"

namespace {

const int64_t kMinRtt = 50000000;
const int64_t kMaxRtt = 1000000000;
// However many receivers ask and however short the round trip, at most one
// key picture per this long (ns).
const int64_t kMinIntraInterval = 200000000;

// True when more than the request interval lies between the last intra and now.
bool IntervalPassed(const JexClientIntraRequestState* state, int64_t now, int64_t rtt) {
  if (state->lastIntraTime == INT64_MAX) return true;
  // An intra sent after now (clock read on another thread) counts as recent.
  if (now < state->lastIntraTime) return false;
  return now - state->lastIntraTime > JexClientIntraRequestInterval(rtt);
}

// Records an accepted request: the intra now answers requester (if known).
void Accept(JexClientIntraRequestState* state, int64_t now, const uint32_t* requester) {
  state->accepted++;
  state->lastIntraTime = now;
  state->intraRequesterKnown = requester != nullptr;
  state->intraRequester = requester != nullptr ? *requester : 0;
}

bool AcceptFir(JexClientIntraRequestState* state, const uint32_t* requester, uint16_t sequence,
               int64_t now, int64_t rtt) {
  bool sameRequester = requester == nullptr || *requester == state->lastFirRequester;
  if (state->firSeen && sameRequester && sequence == state->lastFirSeq &&
      !IntervalPassed(state, now, rtt))
    return false;
  bool answered = requester != nullptr && state->intraRequesterKnown &&
                  state->intraRequester != *requester && state->lastIntraTime != INT64_MAX &&
                  now >= state->lastIntraTime &&
                  now - state->lastIntraTime <= JexClientIntraRequestClampRtt(rtt);
  // An answered request leaves the accepted FIR's number in place, so that
  // its repetitions are still recognized.
  if (answered) return false;
  state->firSeen = true;
  state->lastFirSeq = sequence;
  if (requester != nullptr) state->lastFirRequester = *requester;
  Accept(state, now, requester);
  return true;
}

bool AcceptPli(JexClientIntraRequestState* state, const uint32_t* requester, int64_t now,
               int64_t rtt) {
  if (!IntervalPassed(state, now, rtt)) return false;
  Accept(state, now, requester);
  return true;
}

}  // namespace

extern "C" {

void JexClientIntraRequestStateReset(JexClientIntraRequestState* state) {
  state->firSeen = false;
  state->lastFirSeq = 0;
  state->lastFirRequester = state->intraRequester = 0;
  state->intraRequesterKnown = false;
  state->lastIntraTime = INT64_MAX;
  state->accepted = 0;
}

int64_t JexClientIntraRequestClampRtt(int64_t rtt) {
  return rtt < kMinRtt ? kMinRtt : rtt > kMaxRtt ? kMaxRtt : rtt;
}

int64_t JexClientIntraRequestInterval(int64_t rtt) {
  // No round trip measured yet (a stream just started, its first receiver
  // report not back): a receiver that joined asks for the picture it
  // cannot decode without, and waiting for a guessed second would leave it
  // dark; only the floor holds.
  if (rtt <= 0 || rtt == INT64_MAX) return kMinIntraInterval;
  const int64_t twice = 2 * JexClientIntraRequestClampRtt(rtt);
  return twice < kMinIntraInterval ? kMinIntraInterval : twice;
}

bool JexClientIntraRequestAcceptFir(JexClientIntraRequestState* state, uint16_t sequence,
                                    int64_t now, int64_t rtt) {
  return AcceptFir(state, nullptr, sequence, now, rtt);
}

bool JexClientIntraRequestAcceptFirFrom(JexClientIntraRequestState* state, uint32_t requester,
                                        uint16_t sequence, int64_t now, int64_t rtt) {
  return AcceptFir(state, &requester, sequence, now, rtt);
}

bool JexClientIntraRequestAcceptPli(JexClientIntraRequestState* state, int64_t now, int64_t rtt) {
  return AcceptPli(state, nullptr, now, rtt);
}

bool JexClientIntraRequestAcceptPliFrom(JexClientIntraRequestState* state, uint32_t requester,
                                        int64_t now, int64_t rtt) {
  return AcceptPli(state, &requester, now, rtt);
}

bool JexClientIntraRequestAcceptNack(JexClientIntraRequestState* state, int64_t now,
                                     int64_t rtt) {
  return AcceptPli(state, nullptr, now, rtt);
}

void JexClientIntraRequestSetSentTime(JexClientIntraRequestState* state, int64_t time) {
  state->lastIntraTime = time;
}

}  // extern "C"

// A sender's intra-request rules: which FIR, PLI and NACK-caused intra
// requests reach the encoder. At most one intra frame is asked for per two
// round trips (and per 200 ms), so a peer's repeated or stale feedback
// cannot force keyframe after keyframe, while a sender that has measured no
// round trip yet answers the first request at once; a FIR of another receiver within one round trip of the
// request that an intra answers asked for the same key frame and is answered
// by it, so that a loss seen by several receivers costs one key frame.
// Plain state; the sender guards it with its own lock.
#ifndef JEX_CLIENT_JEXCLIENTSENDERINTRA_H
#define JEX_CLIENT_JEXCLIENTSENDERINTRA_H

#include "jex/os/jextypes.h"

struct JexClientIntraRequestState {
  bool firSeen;           // a FIR was accepted since the encoder was installed
  uint16_t lastFirSeq;    // its sequence number
  uint32_t lastFirRequester;  // the SSRC that sent it (when known)
  uint32_t intraRequester;    // the SSRC whose request the last intra answers
  bool intraRequesterKnown;   // false: a NACK's, or a request of unknown origin
  int64_t lastIntraTime;  // ns; INT64_MAX = none yet
  uint32_t accepted;      // intra requests passed to the encoder
};

extern "C" {

// No FIR seen, no intra time, nothing accepted.
void JexClientIntraRequestStateReset(JexClientIntraRequestState* state);
// The round-trip time the rules use: rtt clamped to 50 ms .. 1 s (ns).
int64_t JexClientIntraRequestClampRtt(int64_t rtt);
// The least time between two intra frames for a round trip of rtt (ns;
// 0 or INT64_MAX: none measured): 2 x the clamped rtt, 200 ms at least,
// and 200 ms while none is measured.
int64_t JexClientIntraRequestInterval(int64_t rtt);
// A FIR with the last accepted sequence number within the interval of the
// last intra is a retransmission (false); any other is accepted (true).
bool JexClientIntraRequestAcceptFir(JexClientIntraRequestState* state, uint16_t sequence,
                                    int64_t now, int64_t rtt);
// A FIR sent by requester: a retransmission when it repeats that requester's
// last number within the interval of the last intra (false); answered by the last
// intra when that answers another requester's request and was accepted
// within one rtt (false); else accepted (true).
bool JexClientIntraRequestAcceptFirFrom(JexClientIntraRequestState* state, uint32_t requester,
                                        uint16_t sequence, int64_t now, int64_t rtt);
// Accepted when no intra is known or more than the interval passed since it.
bool JexClientIntraRequestAcceptPli(JexClientIntraRequestState* state, int64_t now, int64_t rtt);
// The same for a PLI sent by requester, which the accepted intra then answers.
bool JexClientIntraRequestAcceptPliFrom(JexClientIntraRequestState* state, uint32_t requester,
                                        int64_t now, int64_t rtt);
// An intra frame asked for because a NACKed packet is gone: the PLI rule.
bool JexClientIntraRequestAcceptNack(JexClientIntraRequestState* state, int64_t now, int64_t rtt);
// An intra slice left the send queue at time: the interval restarts.
void JexClientIntraRequestSetSentTime(JexClientIntraRequestState* state, int64_t time);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTSENDERINTRA_H

// The session's probes: after a fall of the send estimate, short clusters
// sent above it, so that the receiver's delay-based estimate measures what
// the path carries again instead of climbing to it step by step.
//
// Why. After a capacity that fell comes back, the receiver's estimate can
// only see what arrives, and what arrives is what the encoders make of the
// estimate: for seconds they send 20-60 % under their targets while the
// estimate climbs 35-60 % a second, so the estimate cannot see the path's
// capacity. A cluster at twice the estimate shows it at once: what arrives
// with no queue the receiver's estimate takes as the path's rate.
//
// When. A cluster starts only when all of these hold: the estimate stands
// under half of the highest it reached over the last JEX_CLIENT_PROBE_MEMORY
// (what the path carried before the fall: the estimate is in a narrow
// spell); it stands a quarter and more (JEX_CLIENT_PROBE_PAST_PERCENT) above
// the highest estimate of the spell between JEX_CLIENT_PROBE_CALM and
// JEX_CLIENT_PROBE_SPELL_MEMORY ago (what the narrow path already carried:
// a climb back to it from a cut that went too deep never passes it by a
// quarter, a capacity that came back does; none such yet, no cluster; the
// older part of the spell is forgotten so that the first steps of the fall,
// still above the narrow capacity, do not hold the clusters back after the
// restore); it has not fallen for
// JEX_CLIENT_PROBE_CALM (while the path is narrow the estimate's cuts come
// every second or two, and a cluster there only fills the queue), nor has
// the loss been reported for as long (a narrow path's queue at its limit
// drops some of each second's packets; one whose capacity came back drops
// none), nor has the round trip stood more than
// JEX_CLIENT_PROBE_ROUND_TRIP_QUEUE over the least one of the memory (a
// queue on the path); the
// encoders leave room (what the senders sent is under
// JEX_CLIENT_PROBE_ROOM_PERCENT of the estimate, and what they could use at
// most is above it); the reported loss does not limit the estimate; the
// pacer's queue holds less than JEX_CLIENT_PROBE_QUEUE of sending. A
// cluster that lifted the estimate by JEX_CLIENT_PROBE_LIFT_SHARE percent of
// what it ran above it lets the next one start as soon as these hold again;
// one that did not waits
// JEX_CLIENT_PROBE_BACKOFF, twice as long after each failure in a row up to
// JEX_CLIENT_PROBE_BACKOFF_MOST. None starts before the first fall.
//
// What. The first cluster after a fall runs for JEX_CLIENT_PROBE_FIRST_LENGTH
// at JEX_CLIENT_PROBE_FIRST_PERCENT of the estimate (one that finds the path
// still narrow overfills its queue by a quarter of what a full one would);
// after one that lifted the estimate the next runs for
// JEX_CLIENT_PROBE_LENGTH at JEX_CLIENT_PROBE_PERCENT. Neither goes above the
// highest estimate remembered; the pacer runs at the cluster's rate
// meanwhile, and what the senders do not fill of it goes as probe packets in
// the pacer's filler queue, behind every media packet.
// The cluster's size is what its rate over its length leaves above what
// was sent when it started; its packets never exceed it.
//
// No lock: the session's reallocation (one timer) owns it. Times in ns,
// rates in bits/s, sizes in bytes.
#ifndef JEX_CLIENT_JEXCLIENTPROBE_H
#define JEX_CLIENT_JEXCLIENTPROBE_H

#include "jex/os/jextypes.h"

#define JEX_CLIENT_PROBE_MEMORY 30000000000LL
#define JEX_CLIENT_PROBE_CALM 2500000000LL
#define JEX_CLIENT_PROBE_LENGTH 400000000LL
#define JEX_CLIENT_PROBE_FIRST_LENGTH 200000000LL
#define JEX_CLIENT_PROBE_PERCENT 200u
#define JEX_CLIENT_PROBE_FIRST_PERCENT 150u
// The narrow spell's estimates: the highest of each slot, over the memory.
#define JEX_CLIENT_PROBE_SPELL_MEMORY 10000000000LL
#define JEX_CLIENT_PROBE_SPELL_SLOT 250000000LL
#define JEX_CLIENT_PROBE_SPELL_SLOTS 40
#define JEX_CLIENT_PROBE_QUEUE 50000000LL
#define JEX_CLIENT_PROBE_ROUND_TRIP_QUEUE 30000000LL
#define JEX_CLIENT_PROBE_JUDGE 1500000000LL
#define JEX_CLIENT_PROBE_BACKOFF 4000000000LL
#define JEX_CLIENT_PROBE_BACKOFF_MOST 16000000000LL
#define JEX_CLIENT_PROBE_STEP 100000000LL
#define JEX_CLIENT_PROBE_ROOM_PERCENT 85u
#define JEX_CLIENT_PROBE_LIFT_SHARE 30u
#define JEX_CLIENT_PROBE_PAST_PERCENT 125u
// A fall of the estimate: under this share (percent) of the last one.
#define JEX_CLIENT_PROBE_FALL_PERCENT 95u

// What the session hands the probe at each reallocation.
struct JexClientProbeInput {
  int64_t now;
  uint64_t estimate;   // the send estimate
  uint64_t sent;       // what the senders handed the pacer over the last second
  uint64_t most;       // what the senders could use at most
  int64_t queueDelay;  // the pacer's queue's sending time
  bool lossLimited;    // the reported loss holds the estimate down
  int64_t lossAt;      // the last report of loss; INT64_MIN none
  int64_t roundTrip;   // the last feedback's round trip; 0 or INT64_MAX unknown
};

struct JexClientProbe {
  uint64_t highest;  // the highest estimate of the memory; 0 none
  int64_t highestAt;
  uint64_t lastEstimate;  // 0 none
  int64_t fallAt;         // the last fall; INT64_MIN none
  // The narrow spell (the estimate under half of the highest): the highest
  // estimate of each JEX_CLIENT_PROBE_SPELL_SLOT, [0] the newest slot's
  // (spellSlot: its start / the slot); 0 no estimate; all 0 out of a spell.
  uint64_t spell[JEX_CLIENT_PROBE_SPELL_SLOTS];
  int64_t spellSlot;
  bool inSpell;
  bool liftedLast;  // the last cluster judged lifted the estimate, no fall since
  // The cluster: running while now < clusterEnd, judged after it.
  int64_t clusterStart, clusterEnd;  // INT64_MIN none
  uint64_t clusterRate;
  int64_t clusterLength;
  uint32_t clusterPercent;  // its rate, percent of the estimate it started at
  uint64_t clusterSize, clusterQueued;
  uint64_t estimateAtCluster;
  int64_t nextAt;          // the earliest next start
  int64_t backoff;         // after the next failure
  int64_t lastUpdate;      // INT64_MIN none
  int64_t leastRoundTrip;  // over the memory; INT64_MAX none
  int64_t leastRoundTripAt;
  int64_t queueAt;            // when the round trip last showed a queue; INT64_MIN none
  uint32_t clusters, lifted;  // counts: started, that lifted the estimate
};

// The probe's decision at one reallocation.
struct JexClientProbeStep {
  uint64_t pacingRate;  // the pacer's rate for the cluster; 0: the session's own
  uint64_t bytes;       // probe bytes to queue now
  bool started;         // a cluster started at this step
  int32_t judged;       // a cluster was judged: 1 lifted the estimate, -1 did not, 0 none
  uint64_t judgedFrom;  // the estimate when the judged cluster started
  uint64_t narrow;      // at a start: the narrow spell's highest it passed
};

extern "C" {

void JexClientProbeReset(JexClientProbe* probe);
// One reallocation (about every 100 ms, and at each new estimate): the
// cluster to run and the probe bytes it asks for now, its share of the
// cluster for the time since the last call (at most JEX_CLIENT_PROBE_STEP).
JexClientProbeStep JexClientProbeUpdate(JexClientProbe* probe, const JexClientProbeInput* in);
// Probe bytes that went to the pacer (at most what the step asked for).
void JexClientProbeQueued(JexClientProbe* probe, uint64_t bytes);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTPROBE_H

// The delay-based rate of a receiver: the rate a path takes without a
// standing queue, from the growth of the one-way delay of what it receives.
//
// Packets are taken in groups of one send burst (5 ms of send time); a
// packet that arrives within 5 ms of its group's last and sooner than its
// send spacing says (what a queue or a forwarding box let go at once, or a
// receiver that read late read together) belongs to that group too, for at
// most 100 ms of arrivals. For each new group the delay variation (its
// arrival spacing less its send spacing) is added up, smoothed and fitted
// with a line over the last 20 groups. The line's slope, less what the
// scatter of the delays about it leaves unsure (one standard error),
// scaled by the groups it has seen, is the trend: a queue that grows gives
// a positive trend, timing noise tilts the line within its scatter. An
// overuse detector compares the trend with a threshold that adapts to it
// (slowly up, faster down, 6 to 600), so that a path whose delay merely
// jitters is not taken for a filling queue, while a queue that grows for
// 30 ms and two groups in a row is overuse. The rate follows the detector
// (AIMD): overuse cuts it to 85 % of the rate that arrived, once per round
// trip; a normal path lets it grow, 35 % a second before the path's first
// overuse (the start is modest), 8 % a second while it is far from the
// capacity the path showed at its last overuse (faster the longer it grows
// without a queue, up to 40 %, and at once at 60 % until the next overuse
// when a quarter more arrives than that capacity, beyond what counting a
// few packets in half a second leaves unsure, while no queue stands: the
// path changed), and
// by about one packet per round trip near it; an underused path (a queue
// draining) holds it. It never stands above 1.5 times what arrives, nor,
// without overuse, below what arrives. The
// queuing delay is the one-way delay over its least value of the last
// 30 s, and the standing queue its least over the last half second: timing
// noise (a forwarding box's, a loaded receiver's, the bursts of the
// sender's own larger pictures) delays some packets and never all of them,
// a queue every one. A path whose standing queue is less than 12.5 ms
// above the least it stood at over the last four seconds (what the noise
// alone leaves standing) carries what arrives; one whose queue stands at
// 50 ms and more for a whole half second is a full queue (a drop-tail
// bottleneck at its limit shows no growing delay, only its level and loss)
// and overuse, at most once a second: three such cuts in a row without the
// queue going, though what arrives came down under them, take its level
// for the path's new baseline instead (a longer route, the longer time of
// each packet on a narrower link).
//
// Streams from different senders run on different clocks: each SSRC has a
// trend of its own (the most recent eight), and overuse on any of them is
// overuse of the path. No lock: the owner's covers it. Times in ns, rates
// in bits/s.
#ifndef JEX_MEDIAPAYLOAD_JEXDELAYBASEDRATE_H
#define JEX_MEDIAPAYLOAD_JEXDELAYBASEDRATE_H

#include "jex/os/jextypes.h"

#define JEX_DELAY_BASED_WINDOW 20
#define JEX_DELAY_BASED_STREAMS 8
#define JEX_DELAY_BASED_MINIMA 10
#define JEX_DELAY_BASED_FLOOR_SLOTS 5
#define JEX_DELAY_BASED_CALM_SPANS 4

enum JexDelayBasedUsage {
  JEX_DELAY_BASED_NORMAL = 0,
  JEX_DELAY_BASED_UNDERUSE = 1,
  JEX_DELAY_BASED_OVERUSE = 2,
};

// One stream's send groups, trend and detector.
struct JexDelayBasedTrend {
  uint32_t ssrc;
  uint8_t used;
  int64_t lastPacket;            // arrival of the last packet, ns (for reuse)
  // The open group and the one before it.
  int64_t firstSend, lastSend, lastArrival;  // ns; firstSend INT64_MIN = none
  int64_t groupArrival;                      // ns: the open group's first arrival
  int64_t previousSend, previousArrival;     // INT64_MIN = none
  // The trend.
  double accumulated, smoothed;              // ms
  double window[JEX_DELAY_BASED_WINDOW][2];  // arrival ms since the first, smoothed delay ms
  uint32_t windowCount, windowNext;
  uint32_t deltas;                           // groups seen, for the trend's scale
  int64_t firstArrival;                      // ns
  double trend, previousTrend;               // the scaled slope
  // The detector.
  double threshold;                          // 12.5 at first
  int64_t lastThresholdUpdate;               // ns; 0 = none
  double timeOverUsing;                      // ms; -1 = not over
  uint32_t overuseCount;
  int32_t usage;                             // JexDelayBasedUsage
};

struct JexDelayBasedRate {
  JexDelayBasedTrend streams[JEX_DELAY_BASED_STREAMS];
  uint32_t rate;                  // bits/s; 0 = none yet
  uint32_t startRate;
  int32_t usage;                  // the path's: the worst of the streams'
  uint32_t overuseSsrc;           // the stream whose trend made the last overuse
  int64_t lastChange;             // ns; 0 = none
  int64_t lastDecrease;           // ns; 0 = none
  int64_t firstUpdate;            // ns; the rate's start
  int64_t growthFrom;             // ns; what the multiplicative growth's speed counts from
  double capacity;                // bits/s at the last overuses, averaged; <= 0 = unknown
  double capacityVariance;        // normalised
  double carried;                 // bits/s: the capacity as last measured, kept when it is
                                  // forgotten; <= 0 = none (or the change it shows was seen)
  uint8_t cameBack;               // the change was seen and no overuse since: 60 % a second
  // Queuing delay: the one-way delay over its least of the last 30 s (one
  // minimum per 3 s span).
  int64_t minima[JEX_DELAY_BASED_MINIMA];  // ns; INT64_MAX = empty
  int64_t minimaSecond;                    // the span of minima[0] (arrival / 3 s)
  int64_t queuingDelay;                    // ns
  uint32_t minimaSsrc;                     // the stream the delays are taken from
  int64_t outageEnd;                       // ns; the first packet after an outage, 0 = none
  // The standing queue: the least queuing delay of each 100 ms of the last
  // half second (the newest first).
  int64_t floor[JEX_DELAY_BASED_FLOOR_SLOTS];  // ns; INT64_MAX = no packet
  int64_t floorSlot;                           // the span of floor[0] (arrival / 100 ms)
  int64_t standingQueue;                       // ns; the least of floor, 0 while one is empty
  // The calm: the least standing queue of each second of the last four
  // (the newest first), what the path's noise alone leaves standing.
  int64_t calm[JEX_DELAY_BASED_CALM_SPANS];    // ns; INT64_MAX = none
  int64_t calmSecond;                          // the span of calm[0] (arrival / 1 s)
  int64_t standingCut;                         // ns: the last cut for a standing queue; 0 = none
  uint32_t standingCuts;                       // those in a row without the queue going
  uint8_t standingPending;                     // a standing queue's overuse for the rate to take
  uint32_t standingIncoming;                   // bits/s arriving at the run's first cut
};

extern "C" {

// No estimate; the rate starts at startRate on the first packet.
void JexDelayBasedRateReset(JexDelayBasedRate* r, uint32_t startRate);
// One received packet: its SSRC, its send time on the sender's clock and
// its arrival on ours. Returns the path's usage after it.
int32_t JexDelayBasedRateOnPacket(JexDelayBasedRate* r, uint32_t ssrc, int64_t sendTime,
                                  int64_t arrival);
// Moves the rate by the usage: incomingRate is what arrived over the last
// half second (0 when unknown), roundTrip the path's (<= 0 when unknown).
// Returns the rate (0 before the first packet).
uint32_t JexDelayBasedRateUpdate(JexDelayBasedRate* r, int64_t now, uint32_t incomingRate,
                                 int64_t roundTrip);
uint32_t JexDelayBasedRateGet(const JexDelayBasedRate* r);
// The queuing delay, ns (0 before the first packet).
int64_t JexDelayBasedRateGetQueuingDelay(const JexDelayBasedRate* r);
// The standing queue, ns: the least queuing delay of the last half second
// (0 before a half second of packets).
int64_t JexDelayBasedRateGetStandingQueue(const JexDelayBasedRate* r);

}  // extern "C"

#endif

// The bandwidth decision of automatic bandwidth adjustment: a delay-based
// controller. A one-way delay that grows by more than 20 ms means congestion
// and lowers the rate by 5 to 25 percent; a flat delay lets the rate probe
// upwards (at most 10 percent and 200 kbit/s a step) or recover a quarter of
// the way to its long-term average. Decisions are at least 500 ms apart,
// except that a congestion decision may follow a no-congestion one at once.
// No lock of its own: the estimator's lock covers it.
//
// Beside it stands the loss-based controller: the fraction of packets the
// receivers report lost (RTCP report blocks) moves a rate of its own. Below
// 2 % it rises (8 % a second, and a quarter of the way a second back to the
// rate the last loss episode started from), from 2 % to 8 % it holds,
// from 8 % on it falls to rate x (1 - loss / 2), at most once per 300 ms
// plus a round trip, but never below the floor its owner gives (what the
// senders need to go on at all: loss alone never silences them), and not
// while the senders send half again what the other estimates allow (the
// loss of a capacity that fell, which those estimates answer already). It starts
// at the first report of 8 % lost or more, from the rate being sent;
// never stands above the other estimates it is given (so a fall starts from
// what may be sent); and steps aside, limiting nothing, once it has risen
// to them or to half again the rate sent. The send estimate is the lower of
// the two.
//
// Loss that comes in episodes (a fall, a few clean reports, the controller
// aside, loss again) is one run of loss: the rate the first episode began
// at is kept across the episodes until the rate has come back to it, or
// until 30 s have passed without a fall, and no episode of the run takes
// the rate below half of it. Each new episode would otherwise start from
// what the last one left and halve that again. The owner caps the rate a
// run began at by what its senders could send at all.
//
// A run that begins before the first feedback begins at what the senders
// could use, a rate not yet sent (they send at the start rate then). Once
// the other estimates come, they have 3 s to reach an eighth above the
// run's floor (half where it began): a path that carries the floor with
// room lets its estimate grow past it within a second or two, and the run
// keeps its start. An estimate that stays under it is a path narrower
// than the floor (a queue overfilled from the start, its estimate at
// what arrives and half as much again), and the run counts from what is
// sent then: kept, its floor held the rate above the path for as long as
// the loss lasted, and the loss could take nothing off. A run that begins
// in the first seconds after the feedback, while what is sent still
// climbs from the start rate, is the same run a report earlier: it begins
// at what the senders could use and is checked the same way from then.
// Counted from what was sent, its floor (half of a rate the start rate
// let through) held a wide path losing a tenth on each leg at about 240
// kbit/s, where the run begun a report earlier held it near 350.
#ifndef JEX_MEDIAPAYLOAD_JEXABAALGORITHM_H
#define JEX_MEDIAPAYLOAD_JEXABAALGORITHM_H

#include "jex/os/jexbufferedfilewriter.h"
#include "jex/os/jextypes.h"

struct JexAbaAlgorithm {
  uint32_t sampleCount;
  int64_t lastDecisionTime;
  uint8_t lastDecisionNoCongestion;
  int64_t congestionThreshold;      // 20 ms
  int64_t noCongestionUpperBound;   // 10 ms
  int64_t noCongestionLowerBound;   // 10 ms, meaning -10 ms
  int64_t longTermAverage;          // bits/s
  uint32_t probingPercentage;       // 110
  int64_t lastSampleTime;
  JexLogFileWriter writer;          // valid while recording
  uint8_t recording;
};

// The least round trip is kept over this many windows of 10 s.
#define JEX_ABA_LEAST_ROUND_TRIP_SPANS 6

// The loss-based rate; rate 0xFFFFFFFF until the first report block.
struct JexAbaLossBasedRate {
  uint32_t rate;              // bits/s; 0xFFFFFFFF = no estimate yet
  uint32_t episodeStartRate;  // bits/s: the rate before the loss run's first fall, 0 = none
  int64_t lastUpdateTime;     // ns; 0 = none
  int64_t lastDecreaseTime;   // ns; 0 = none; kept across episodes with episodeStartRate
  // The run began at what the senders could use before the first feedback,
  // not at a rate sent: 1 until the path's estimate confirms or refutes it.
  uint8_t startUnsent;
  int64_t startCheckedFrom;   // ns: the first report since with another estimate; 0 = none
  // ns: the first report since that told what is sent while no other
  // estimate had come; 0 = none
  int64_t startUncheckedFrom;
  // The path's round trip as last reported (ns; 0 unknown) and the least
  // of each 10 s window of the last minute, the newest first (INT64_MAX
  // none), with the newest window's start: a round trip well above the
  // least is a queue standing on the path, which a full drop-tail queue
  // keeps out of the delay-based estimate (its delay no longer grows).
  // A window older than the last two counts only while the other
  // estimates stand at half or more of what they were at its least (the
  // path carries what it did then): after a capacity fall a narrower path
  // takes longer for each packet, which is no queue.
  int64_t pathRoundTrip;
  int64_t leastRoundTrip[JEX_ABA_LEAST_ROUND_TRIP_SPANS];
  uint32_t leastRoundTripLimit[JEX_ABA_LEAST_ROUND_TRIP_SPANS];  // 0xFFFFFFFF unknown
  int64_t leastRoundTripFrom;
  uint32_t pathLimit;         // the other estimates as last given; 0xFFFFFFFF none
};

extern "C" {

// With a file name the samples are recorded to it (a 640,000-byte buffered
// writer); null when that file cannot be opened.
JexAbaAlgorithm* JexAbaAlgorithmConstruct(JexAbaAlgorithm* algorithm, const char* debugFileName,
                                          JexAllocator* allocator);
void JexAbaAlgorithmDestruct(JexAbaAlgorithm* algorithm);
// Forgets the samples; the kind of the last decision stays.
void JexAbaAlgorithmReset(JexAbaAlgorithm* algorithm);
// True when a decision was made; *newRate is meaningful only then. Rates in
// bits/s, times and differences in ns, the loss rate a fraction of 2^32.
bool JexAbaAlgorithmCalculateBandwidth(JexAbaAlgorithm* algorithm, uint32_t measuredRate,
                                       uint32_t oldRate, uint32_t* newRate, const char* role,
                                       int64_t time, uint32_t timestamp,
                                       int64_t averageDelayDifference,
                                       int64_t averageArrivalDifference, uint32_t lossEventRate);

// No estimate; also what a reset leaves.
void JexAbaLossBasedRateReset(JexAbaLossBasedRate* loss);
// One report of fractionLost (of 256, as RTCP carries it) at time: limit is
// the lowest of the other estimates (0xFFFFFFFF when there is none),
// sentRate what is being sent (0 when unknown), floor the least a fall
// leaves (50,000 bits/s when lower; half the rate the run of loss began
// at when that is higher; half the floor with a queue standing on the
// path, see JexAbaLossBasedRateSetRoundTrip). Returns the new rate, which stays
// 0xFFFFFFFF while neither a limit nor a sent rate gives it a start.
// unsentStart: 0, or what the senders could use while they send less
// (at the start rate the session holds to before the peer's first
// feedback and a little after it): a run of loss that begins at this
// report begins there, not at the rate sent, and is checked against the
// other estimates (see the header's comment). Before the first feedback
// sentRate is that same figure.
uint32_t JexAbaLossBasedRateUpdate(JexAbaLossBasedRate* loss, uint32_t fractionLost,
                                   uint32_t limit, uint32_t sentRate, uint32_t floor,
                                   int64_t time, int64_t roundTripTime, uint32_t unsentStart);
// The path's round trip (ns) measured at time; 0 or less changes nothing.
// A fall under loss stops at the floor, or at half the rate its run began
// at, only while the round trip stands within 50 ms of the least of the
// last 50 to 60 s (of the last 10 to 20 s once the other estimates fell
// under half of what they were at an older window's least: the path
// changed): with a queue standing on the path the loss is the sender's
// own, and the fall goes on to half the floor. A queue that a sender
// builds over tens of seconds, too slowly for the delay's trend to show,
// is so still seen as one: forgotten after 10 to 20 s, the least rose with
// it and the queue became the path's round trip.
void JexAbaLossBasedRateSetRoundTrip(JexAbaLossBasedRate* loss, int64_t roundTrip, int64_t time);
// A run of loss counts from `most` at the highest (what the senders could
// send at all, as their encoders figure it now): the rate it began at, and
// with it its floor, comes down to it when it stands above. 0 changes
// nothing.
void JexAbaLossBasedRateCapRun(JexAbaLossBasedRate* loss, uint32_t most);

}  // extern "C"

#endif

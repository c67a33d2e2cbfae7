// Delay-difference tracker: for a stream of packets with send timestamps and
// arrival times, how much more time passed between arrivals than between
// sends over about one second (the average delay difference, the growth of
// the one-way delay) and over which span (the average arrival difference).
//
// Left out: packets that reached the tracker late through the receiving
// system, packets held back by a head-of-line blocking episode, packets of
// any media type but the one that currently sends most packets, and packets
// closer than 10 ms to the last one used. A plain member of the bandwidth
// estimator, used only under the estimator's lock; no lock of its own.
#ifndef JEX_MEDIAPAYLOAD_JEXDELAYDIFFTRACKER_H
#define JEX_MEDIAPAYLOAD_JEXDELAYDIFFTRACKER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/rtp/jexarrivaltracker.h"

#define JEX_DELAY_DIFF_MEDIA_TYPES 3
#define JEX_DELAY_DIFF_BINS 64

struct JexDelayDiffSample {
  int64_t time;        // arrival time, ns
  uint32_t timestamp;  // send timestamp in the tracker's format
};

// Head-of-line blocking state of one media type.
struct JexDelayDiffTypeState {
  uint32_t lastTimestamp;  // 0 = no packet yet
  int64_t lastTime;
  uint32_t discarded;    // packets of the current episode
  uint32_t consecutive;  // delayed packets in a row during an episode
};

// Packets per 2^24 ns bin over the last 64 bins of one media type.
struct JexDelayDiffCountWindow {
  uint32_t bins[JEX_DELAY_DIFF_BINS];
  uint32_t position;     // ring position of the newest bin
  int64_t newestBin;     // arrival time >> 24 of the newest bin
  int64_t lastCounted;   // bin of the last packet counted
  uint32_t total;
  bool used;
};

struct JexDelayDiffTracker {
  int64_t referenceTimestampLimit;  // 1 s
  int64_t minimumSpacing;           // 10 ms
  int64_t averageDelayDifference;   // ns, weight 1/16
  uint32_t shift;                   // 32 - timestamp bits
  int32_t divisor;                  // 2^shift
  uint32_t resolution;              // ns per tick
  int64_t maximumAge;               // half the timestamp wrap period
  JexDelayDiffSample* window;       // ring in arrival order
  JexSizeT windowCapacity;
  JexSizeT windowFirst;
  JexSizeT windowCount;
  JexDelayDiffSample reference;     // the oldest entry of the window
  JexDelayDiffSample lastAccepted;  // time 0 = none
  int64_t averageArrivalDifference; // ns, weight 1/16
  JexDelayDiffTypeState types[JEX_DELAY_DIFF_MEDIA_TYPES];
  int64_t holbMinimumThreshold;   // 200 ms
  int64_t delayThreshold;         // 2 ms
  int64_t recoveryThreshold;      // -5 ms
  uint32_t maximumConsecutive;    // 1
  JexDelayDiffCountWindow counts[JEX_DELAY_DIFF_MEDIA_TYPES];
  JexAllocator* allocator;
};

extern "C" {

// Null when the window cannot get its first 101 entries.
JexDelayDiffTracker* JexDelayDiffTrackerConstruct(JexDelayDiffTracker* tracker,
                                                  JexAllocator* allocator);
void JexDelayDiffTrackerDestruct(JexDelayDiffTracker* tracker);
// Empties the window (keeping its storage), forgets the timestamp format,
// both averages and every per-type state.
void JexDelayDiffTrackerReset(JexDelayDiffTracker* tracker);
// bits 1..32; a change of format resets the tracker. False (nothing
// changed) for a bit count outside 1..32.
bool JexDelayDiffTrackerSetTimestampResolution(JexDelayDiffTracker* tracker, uint32_t bits,
                                               uint32_t nanoseconds);
// The signed difference t1 - t0 of two timestamps in the current format, ns.
int64_t JexDelayDiffTrackerTimestampDiff(const JexDelayDiffTracker* tracker, uint32_t t1,
                                         uint32_t t0);
// True when the packet was used and the averages moved. mediaType 0..2;
// other values are not used (false). receiveTime may be null.
bool JexDelayDiffTrackerCalculateDelayDiff(JexDelayDiffTracker* tracker, uint32_t timestamp,
                                           const char* name, int64_t arrivalTime,
                                           const JexTransportReceiveTime* receiveTime,
                                           int32_t mediaType, int64_t roundTripTime);
// Steps of the calculation, exposed for tests.
bool JexDelayDiffTrackerAddPacket_(JexDelayDiffTracker* tracker, uint32_t timestamp,
                                   int64_t arrivalTime,
                                   const JexTransportReceiveTime* receiveTime, const char* name);
uint32_t JexDelayDiffTrackerDetectHOLB_(JexDelayDiffTracker* tracker, uint32_t timestamp,
                                        const char* name, int64_t arrivalTime, int32_t mediaType,
                                        int64_t roundTripTime);

}  // extern "C"

#endif

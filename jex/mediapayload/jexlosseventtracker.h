// Loss event tracker: the loss event rate of TCP-friendly rate control
// (RFC 5348, section 5) over 24-bit session sequence numbers. A packet
// counts as lost when three later packets have arrived; losses within one
// round-trip time of the start of a loss event belong to that event; the
// rate is the inverse of the weighted mean of the last eight loss intervals.
//
// Fixed arrays only (3 recent entries, 9 intervals). A plain member of the
// bandwidth estimator, used under the estimator's lock.
#ifndef JEX_MEDIAPAYLOAD_JEXLOSSEVENTTRACKER_H
#define JEX_MEDIAPAYLOAD_JEXLOSSEVENTTRACKER_H

#include "jex/os/jextypes.h"

#define JEX_LOSS_EVENT_RECENT 3
#define JEX_LOSS_EVENT_INTERVALS 9

struct JexLossEventRecent {
  uint32_t sequenceNumber;  // 24 bits
  int64_t time;             // arrival, ns
  uint32_t roundTripTime;   // us
  uint8_t received;         // 0: the number is missing
};

struct JexLossEventPacket {
  uint32_t sequenceNumber;
  int64_t time;
  uint32_t roundTripTime;
};

struct JexLossEventInterval {
  uint32_t start;
  uint32_t end;  // the newest packet counted in it
  int64_t startTime;
};

struct JexLossEventTracker {
  JexLossEventRecent recent[JEX_LOSS_EVENT_RECENT];  // ring of the newest numbers
  uint32_t recentCount;
  uint32_t latestIndex;
  JexLossEventPacket before;  // the last received packet that left the ring
  uint8_t beforeValid;
  JexLossEventInterval intervals[JEX_LOSS_EVENT_INTERVALS];  // ring
  uint32_t intervalCount;
  uint32_t currentInterval;
  uint32_t eventRoundTripTime;  // us, of the packet that began the current event
};

extern "C" {

JexLossEventTracker* JexLossEventTrackerConstruct(JexLossEventTracker* tracker);
void JexLossEventTrackerReset(JexLossEventTracker* tracker);
// Takes one received packet; *newLossEvent tells whether its arrival began
// a new loss event.
void JexLossEventTrackerUpdate(JexLossEventTracker* tracker, uint32_t sequenceNumber,
                               uint32_t roundTripTime, int64_t arrivalTime,
                               uint8_t* newLossEvent);
// Fraction of 2^32 (0xFFFFFFFF stands for 1); 0 before the first loss event.
uint32_t JexLossEventTrackerGetLossEventRate(const JexLossEventTracker* tracker);

}  // extern "C"

#endif

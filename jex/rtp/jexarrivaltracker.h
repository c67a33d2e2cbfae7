// JexArrivalTracker: a ring over the most recent sequence numbers of one
// source that remembers whether and when each packet arrived and whether it
// was reported, and turns that into congestion-control feedback (CCFB
// blocks and transport-wide feedback records).
//
// Lifecycle: the RTCP session constructs one per remote member (and one for
// transport-wide sequence numbers), sizes it when feedback is negotiated,
// feeds it every received packet, asks it for feedback at each feedback
// slot, resets it when the source resets and destructs it with the member.
// It has no lock of its own: the RTCP session calls it under its lock.
// Sequence numbers are compared with 16-bit wrap-around; the window is the
// ring size N: latest - N + 1 .. latest. A tracker of size 0 refuses all.
#ifndef JEX_RTP_JEXARRIVALTRACKER_H
#define JEX_RTP_JEXARRIVALTRACKER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexvector.h"

#ifndef JEX_TRANSPORT_RECEIVE_TIME_DEFINED
#define JEX_TRANSPORT_RECEIVE_TIME_DEFINED
// The receive-time record that accompanies every received packet: the time
// the receiving loop woke up (reference) and the packet's arrival time, both
// monotonic ns, INT64_MAX when unknown. The arrival is the loop's: the wake-up
// of the first of the passes that found the socket readable, up to a wait
// early, the same for each packet of those passes. A datagram also carries
// its own arrival (the system's receive stamp, else its read), which is what
// a delay-based estimate must read, and what the arrival tracker stores for
// the peer's: INT64_MAX when the path did not have one.
struct JexTransportReceiveTime {
  JexTime reference;
  JexTime arrival;
  JexTime datagramArrival = INT64_MAX;
};
#endif

struct JexArrivalSlot {
  bool received;
  bool reported;
  bool uncertain;   // the arrival time may be late by more than 50 ms
  JexTime arrival;  // INT64_MAX = unknown
};

struct JexArrivalTracker {
  JexAllocator* allocator;
  JexVector<JexArrivalSlot> slots;  // ring, one per tracked sequence number
  JexSizeT receivedCount;
  JexSizeT reportedCount;  // received and reported
  uint16_t firstUnreported;
  uint16_t lastReported;
  uint16_t latest;
  bool hasSeen;
  // Ring position of latest, counted without wrap-around, so that ring
  // sizes that do not divide 65536 stay right across the sequence wrap.
  uint64_t latestPosition;
};

// Null on allocation failure.
JexArrivalTracker* JexArrivalTrackerConstruct(JexArrivalTracker* tracker, JexSizeT size,
                                              JexAllocator* allocator);
JexArrivalTracker* JexArrivalTrackerConstructCopy(JexArrivalTracker* tracker,
                                                  const JexArrivalTracker* other);
void JexArrivalTrackerDestruct(JexArrivalTracker* tracker);
// False when the packet lies outside the window or the ring is empty.
bool JexArrivalTrackerPacketReceived(JexArrivalTracker* tracker, uint16_t sequenceNumber,
                                     const JexTransportReceiveTime* time);
void JexArrivalTrackerReset(JexArrivalTracker* tracker);
// Keeps the most recent packets that fit; false, unchanged, on allocation failure.
bool JexArrivalTrackerSetSize(JexArrivalTracker* tracker, JexSizeT size);
bool JexArrivalTrackerHasUnreported(const JexArrivalTracker* tracker);
JexSizeT JexArrivalTrackerGetUnreportedCount(const JexArrivalTracker* tracker);
JexTime JexArrivalTrackerGetEarliestUnreportedArrival(const JexArrivalTracker* tracker);
// Appends one block for mediaSsrc to a CCFB record; false on allocation failure.
bool JexArrivalTrackerAppendCcfbReport(JexArrivalTracker* tracker, uint32_t mediaSsrc,
                                       JexTime reportTime, JexRtcpPacket* ccfb,
                                       JexSizeT maximumMetrics);
// Appends transport-wide feedback records to list; false on allocation failure.
bool JexArrivalTrackerAppendTransportFeedback(JexArrivalTracker* tracker, uint32_t senderSsrc,
                                              uint32_t mediaSsrc, JexRtcpPacketVector* list,
                                              JexSizeT budget, uint8_t* feedbackCount);
// The same, building each record in one of spare's transport-wide feedback
// records where it keeps one (JexRtcpPacketVectorTakeSpare), so that steady
// feedback allocates nothing; spare may be null.
bool JexArrivalTrackerAppendTransportFeedbackReusing(JexArrivalTracker* tracker,
                                                     uint32_t senderSsrc, uint32_t mediaSsrc,
                                                     JexRtcpPacketVector* list, JexSizeT budget,
                                                     uint8_t* feedbackCount,
                                                     JexRtcpPacketVector* spare);

#endif

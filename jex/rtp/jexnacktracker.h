// JexNackTracker: a ring over the most recent sequence numbers of one
// source that remembers which packets arrived, which are missing and must be
// NACKed and which were NACKed, writes generic NACK feedback for the missing
// ones and yields the loss fraction over its window.
//
// Lifecycle and threading as JexArrivalTracker: owned by a remote member of
// the RTCP session and called only under the session's lock. Packets stay
// NACKed (and are NACKed again at every feedback call) until they arrive or
// the NACK is cleared.
#ifndef JEX_RTP_JEXNACKTRACKER_H
#define JEX_RTP_JEXNACKTRACKER_H

#include "jex/os/jexallocator.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexvector.h"

#define JEX_NACK_STATE_UNKNOWN 0
#define JEX_NACK_STATE_RECEIVED 1
#define JEX_NACK_STATE_MISSING 2
#define JEX_NACK_STATE_NACKED 3

struct JexNackTracker {
  JexAllocator* allocator;
  JexVector<uint32_t> states;  // ring of JEX_NACK_STATE_* values
  JexSizeT neededCount;        // states 2 and 3
  JexSizeT receivedCount;      // state 1
  uint64_t nacksSentCount;     // transitions from 2 to 3
  uint16_t earliest;           // oldest sequence number of the loss span
  uint16_t latest;
  bool hasSeen;
  bool hasEarliest;
  // Ring position of latest, counted without wrap-around, so that ring
  // sizes that do not divide 65536 stay right across the sequence wrap.
  uint64_t latestPosition;
};

JexNackTracker* JexNackTrackerConstruct(JexNackTracker* tracker, JexSizeT size,
                                        JexAllocator* allocator);
JexNackTracker* JexNackTrackerConstructCopy(JexNackTracker* tracker, const JexNackTracker* other);
void JexNackTrackerDestruct(JexNackTracker* tracker);
bool JexNackTrackerPacketReceived(JexNackTracker* tracker, uint16_t sequenceNumber);
bool JexNackTrackerSendNack(JexNackTracker* tracker, uint16_t sequenceNumber);
bool JexNackTrackerClearNack(JexNackTracker* tracker, uint16_t sequenceNumber);
// Appends one NACK record per {PID, BLP} item; false on allocation failure.
bool JexNackTrackerAppendNackPackets(JexNackTracker* tracker, uint32_t senderSsrc,
                                     uint32_t mediaSsrc, JexRtcpPacketVector* list);
bool JexNackTrackerIsNacked(const JexNackTracker* tracker, uint16_t sequenceNumber);
uint32_t JexNackTrackerGetLossFraction(const JexNackTracker* tracker);
void JexNackTrackerReset(JexNackTracker* tracker);
bool JexNackTrackerSetSize(JexNackTracker* tracker, JexSizeT size);

#endif

// Send tracker: what a sender remembers of its recent RTP packets (send
// time, size, media type, precedence, session sequence number), keyed by a
// 16-bit sequence number, so that congestion-control feedback from the peer
// can be matched against it. A ring of N entries indexed by sequence number
// mod N; packets more than N behind the newest are not tracked. No lock of
// its own: the bandwidth estimator's lock covers it.
#ifndef JEX_MEDIAPAYLOAD_JEXSENDTRACKER_H
#define JEX_MEDIAPAYLOAD_JEXSENDTRACKER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"

struct JexSendTrackerEntry {
  uint8_t valid;
  uint8_t reported;  // already used from a feedback report
  int64_t sendTime;  // ns; INT64_MAX when empty
  uint64_t size;     // bytes, IP and UDP headers included
  int32_t mediaType;
  int32_t precedence;
  uint32_t sessionSequence;  // 24 bits
};

struct JexSendTracker {
  JexAllocator* allocator;
  JexSendTrackerEntry* entries;
  JexSizeT size;  // N
  uint16_t latest;
  uint8_t initialised;
};

extern "C" {

// N empty entries; null when they cannot be allocated.
JexSendTracker* JexSendTrackerConstruct(JexSendTracker* tracker, JexSizeT size,
                                        JexAllocator* allocator);
void JexSendTrackerDestruct(JexSendTracker* tracker);
// Records a packet sent now. False when the number is too far behind the
// newest (or the tracker has no entries); a duplicate is left as it was.
bool JexSendTrackerPacketSent(JexSendTracker* tracker, uint16_t sequenceNumber, uint64_t size,
                              int32_t mediaType, int32_t precedence, uint32_t sessionSequence);
// The entry at sequenceNumber mod N; null for a tracker without entries.
JexSendTrackerEntry* JexSendTrackerGetEntry(JexSendTracker* tracker, uint16_t sequenceNumber);
// Keeps the entries of the newest min(N, N') numbers; false, unchanged, when
// memory runs out.
bool JexSendTrackerResize(JexSendTracker* tracker, JexSizeT size);
void JexSendTrackerReset(JexSendTracker* tracker);

}  // extern "C"

#endif

// Cache of the most recent sent RTP packets of one source, indexed by
// sequence number, so that a NACK can be answered with a retransmission.
//
// Sequence number s lives in slot s mod size; the cache serves the numbers
// from first to last (16-bit arithmetic), never before the most recent
// stream start. Entries hold a copy of the header and a media payload that
// shares the sender's buffers. No lock inside: the owner serialises calls.
#ifndef JEX_PACKETCACHE_JEXRTPPACKETCACHE_H
#define JEX_PACKETCACHE_JEXRTPPACKETCACHE_H

#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexvector.h"

#define JEX_RTP_PACKET_CACHE_MAX_SIZE 32767
// How long a sent packet stays worth resending (ns), the one horizon the
// two ends of a stream share: a sender keeps its packets this long and
// answers a request for an older one with a key picture, and a receiver
// never waits longer than this for a repair.
#define JEX_RTP_PACKET_CACHE_HORIZON 3000000000LL

// Entry states.
#define JEX_RTP_PACKET_CACHE_EMPTY 0
#define JEX_RTP_PACKET_CACHE_HEADER 1
#define JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD 2

struct JexRtpPacketCacheEntry {
  uint8_t state;            // JEX_RTP_PACKET_CACHE_*
  JexRtpPacket header;      // its time is INT64_MAX once added
  JexMediaPayload payload;  // shares the sender's buffers
  int64_t timeAdded;        // monotonic ns
  int64_t secondTime;       // INT64_MAX when added; the owner's
  int64_t resendTime;       // INT64_MAX when added; the owner's (when it last resent the packet)
  bool queued;              // set by the owner while the packet waits to be sent
  bool resendQueued;        // set by the owner while a resend of it on another stream waits
  bool secondFlag;          // the owner's
  bool streamStart;         // the add call's start flag
  bool cleared;             // the contents were released
  bool unsent;              // set by the owner: the send failed, the packet never left
};

struct JexRtpPacketCache {
  JexVector<JexRtpPacketCacheEntry> entries;  // one per slot
  uint16_t first;                             // oldest sequence number served
  uint16_t last;                              // newest added
  bool valid;                                 // false until the first entry and after a reset
  JexAllocator* allocator;
};

extern "C" {

// Sizes above 32767 are clamped (logged). Null, nothing held, when memory
// runs out.
JexRtpPacketCache* JexRtpPacketCacheConstruct(JexRtpPacketCache* cache, JexSizeT size,
                                              JexAllocator* allocator);
void JexRtpPacketCacheDestruct(JexRtpPacketCache* cache);
// False, the cache as it was, when memory runs out.
bool JexRtpPacketCacheSetSize(JexRtpPacketCache* cache, JexSizeT size);
// Resizes the cache to size when it is too small for it, or more than
// twice as big (so that a rate moving a little does not copy the cache
// each time). False, the cache as it was, when memory runs out.
bool JexRtpPacketCacheFollowSize(JexRtpPacketCache* cache, JexSizeT size);
// False (logged) for a sequence number out of range or when a copy fails.
bool JexRtpPacketCacheAddEntry(JexRtpPacketCache* cache, const JexRtpPacket* header,
                               const JexMediaPayload* payload, uint32_t hasPayload,
                               bool streamStart);
JexRtpPacketCacheEntry* JexRtpPacketCacheGetEntry(JexRtpPacketCache* cache,
                                                  uint16_t sequenceNumber);
// The slot sequenceNumber occupies once added, whatever it holds now (an
// older number, or nothing); null for a cache of size 0.
JexRtpPacketCacheEntry* JexRtpPacketCacheGetSlot(JexRtpPacketCache* cache,
                                                 uint16_t sequenceNumber);
uint16_t JexRtpPacketCacheGetFirstSeq(const JexRtpPacketCache* cache);
uint16_t JexRtpPacketCacheGetLastSeq(const JexRtpPacketCache* cache);
JexSizeT JexRtpPacketCacheGetSize(const JexRtpPacketCache* cache);
// The slots that hold duration ns of a stream sent at bitRate bit/s in
// packets of at most payloadBytes bytes and frameRate pictures a second
// (each picture may end in a short packet): at least minimum, at most
// JEX_RTP_PACKET_CACHE_MAX_SIZE.
JexSizeT JexRtpPacketCacheGetSizeForDuration(uint64_t bitRate, uint32_t payloadBytes,
                                             uint32_t frameRate, int64_t duration,
                                             JexSizeT minimum);

}  // extern "C"

#endif

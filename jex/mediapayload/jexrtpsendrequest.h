// Send request: one RTP packet that the client engine queues in the leaky
// bucket until it may go out through JexMediaConnectionSendRtp. It owns a
// copy of the header and references to the extension buffer, the payload
// and the ULPFEC packets that protect it (the FEC packets are shared with
// their generator; their counts are interlocked because requests cross to
// the leaky bucket's thread).
//
// A request made from a pool goes back to it when deleted, keeping its
// extension block: the next request copies the extension bytes into that
// private block, so that a steady stream of requests allocates nothing. The
// pool is locked (requests are made on the encoders' threads and deleted on
// the bucket's) and must outlive its requests.
#ifndef JEX_MEDIAPAYLOAD_JEXRTPSENDREQUEST_H
#define JEX_MEDIAPAYLOAD_JEXRTPSENDREQUEST_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexvector.h"

struct JexRtpSendRequest {
  uint32_t kind;  // the queue kind; never 0 (0 means send at once)
  JexRtpPacket header;
  JexDataBuffer extension;  // valid when extensionPresent
  bool extensionPresent;
  JexDataBuffer payload;
  JexVector<JexSharedPtr> fecPackets;  // valid when fecPresent
  bool fecPresent;
  uint16_t realSequenceNumber;  // the engine's own numbering, for logs
  uint64_t sendArgument;        // handed to the RTP session's send
  int32_t trafficClass;
  uint32_t ssrc;
  uint8_t intra;   // the packet belongs to an intra frame
  uint8_t second;  // a further flag of the engine (0)
  JexAllocator* allocator;
  struct JexRtpSendRequestPool* pool;  // null: freed when deleted
  JexRtpSendRequest* nextFree;         // in the pool's free list
};

// Records kept for reuse, up to `keep` of them.
struct JexRtpSendRequestPool {
  JexCriticalSection lock;
  JexRtpSendRequest* free;
  JexSizeT freeCount;
  JexSizeT keep;
  JexAllocator* allocator;
};

extern "C" {

// Null when the lock cannot be made.
JexRtpSendRequestPool* JexRtpSendRequestPoolConstruct(JexRtpSendRequestPool* pool, JexSizeT keep,
                                                      JexAllocator* allocator);
// Frees the kept records; every request of the pool must have been deleted.
void JexRtpSendRequestPoolDestruct(JexRtpSendRequestPool* pool);

// A new request, from the pool when one is given (the extension's bytes then
// copied into the record's kept block) or else allocated with the allocator
// (the extension shared); null when memory runs out (nothing held).
JexRtpSendRequest* JexRtpSendRequestConstruct(uint32_t kind, const JexRtpPacket* header,
                                              const JexDataBuffer* extension,
                                              const JexDataBuffer* payload, uint32_t ssrc,
                                              uint64_t sendArgument, int32_t trafficClass,
                                              uint8_t intra, uint8_t second,
                                              const JexVector<JexSharedPtr>* fecPackets,
                                              uint16_t realSequenceNumber, JexAllocator* allocator,
                                              JexRtpSendRequestPool* pool);
// Releases the header, the buffers and the FEC list (not the record).
void JexRtpSendRequestDestruct(JexRtpSendRequest* request);
// Destructs a request made by JexRtpSendRequestConstruct and frees it, or
// gives it back to its pool; null is allowed.
void JexRtpSendRequestDelete(JexRtpSendRequest* request);

}  // extern "C"

#endif

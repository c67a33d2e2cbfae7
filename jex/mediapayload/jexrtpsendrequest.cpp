#include "jex/mediapayload/jexrtpsendrequest.h"

#include "jex/utils/jexcontainers_gen.h"

extern "C" {

JexRtpSendRequestPool* JexRtpSendRequestPoolConstruct(JexRtpSendRequestPool* pool, JexSizeT keep,
                                                      JexAllocator* allocator) {
  if (JexCriticalSectionConstruct(&pool->lock) == nullptr) return nullptr;
  pool->free = nullptr;
  pool->freeCount = 0;
  pool->keep = keep;
  pool->allocator = allocator;
  return pool;
}

void JexRtpSendRequestPoolDestruct(JexRtpSendRequestPool* pool) {
  while (pool->free != nullptr) {
    JexRtpSendRequest* r = pool->free;
    pool->free = r->nextFree;
    JexDataBufferDestruct(&r->extension);
    JexAllocatorDeallocate(pool->allocator, r, sizeof(JexRtpSendRequest));
  }
  pool->freeCount = 0;
  JexCriticalSectionDestruct(&pool->lock);
}

JexRtpSendRequest* JexRtpSendRequestConstruct(uint32_t kind, const JexRtpPacket* header,
                                              const JexDataBuffer* extension,
                                              const JexDataBuffer* payload, uint32_t ssrc,
                                              uint64_t sendArgument, int32_t trafficClass,
                                              uint8_t intra, uint8_t second,
                                              const JexVector<JexSharedPtr>* fecPackets,
                                              uint16_t realSequenceNumber, JexAllocator* allocator,
                                              JexRtpSendRequestPool* pool) {
  JexRtpSendRequest* r = nullptr;
  if (pool != nullptr) {
    JexCriticalSectionEnter(&pool->lock);
    r = pool->free;
    if (r != nullptr) {
      pool->free = r->nextFree;
      --pool->freeCount;
    }
    JexCriticalSectionLeave(&pool->lock);
  }
  if (r == nullptr) {
    r = (JexRtpSendRequest*)JexAllocatorAllocate(pool != nullptr ? pool->allocator : allocator,
                                                 sizeof(JexRtpSendRequest));
    if (r == nullptr) return nullptr;
    JexDataBufferConstructDefault(&r->extension);
  }
  r->pool = pool;
  r->nextFree = nullptr;
  if (JexRtpPacketConstructCopy(&r->header, header) == nullptr) goto undoRecord;
  r->fecPresent = fecPackets != nullptr;
  if (fecPackets != nullptr) {
    if (JexVectorSharedVoidPtrConstructCopy(&r->fecPackets, fecPackets) == nullptr)
      goto undoHeader;
  } else {
    JexVectorSharedVoidPtrConstructDefault(&r->fecPackets, allocator);
  }
  r->extensionPresent = extension != nullptr;
  if (extension == nullptr) {
    r->extension.length = r->extension.bitLength = 0;
  } else if (pool == nullptr) {
    JexDataBufferAssign(&r->extension, extension);
  } else if (!JexDataBufferRefill(&r->extension, extension->data, extension->length, 0,
                                  allocator)) {
    goto undoFec;
  }
  JexDataBufferConstructCopy(&r->payload, payload);
  r->kind = kind;
  r->realSequenceNumber = realSequenceNumber;
  r->sendArgument = sendArgument;
  r->trafficClass = trafficClass;
  r->ssrc = ssrc;
  r->intra = intra;
  r->second = second;
  r->allocator = allocator;
  return r;
undoFec:
  JexVectorSharedVoidPtrDestruct(&r->fecPackets);
undoHeader:
  JexRtpPacketDestruct(&r->header);
undoRecord:
  JexDataBufferDestruct(&r->extension);
  JexAllocatorDeallocate(pool != nullptr ? pool->allocator : allocator, r,
                         sizeof(JexRtpSendRequest));
  return nullptr;
}

void JexRtpSendRequestDestruct(JexRtpSendRequest* request) {
  JexVectorSharedVoidPtrDestruct(&request->fecPackets);
  request->fecPresent = false;
  JexDataBufferDestruct(&request->payload);
  JexDataBufferDestruct(&request->extension);
  request->extensionPresent = false;
  JexRtpPacketDestruct(&request->header);
}

void JexRtpSendRequestDelete(JexRtpSendRequest* request) {
  if (request == nullptr) return;
  JexRtpSendRequestPool* pool = request->pool;
  if (pool != nullptr) {
    // Back to the pool with the extension block, which no one else holds
    // (its bytes were copied in).
    JexDataBuffer kept = request->extension;
    JexDataBufferConstructDefault(&request->extension);
    JexRtpSendRequestDestruct(request);
    request->extension = kept;
    JexCriticalSectionEnter(&pool->lock);
    const bool keep = pool->freeCount < pool->keep;
    if (keep) {
      request->nextFree = pool->free;
      pool->free = request;
      ++pool->freeCount;
    }
    JexCriticalSectionLeave(&pool->lock);
    if (keep) return;
    JexDataBufferDestruct(&request->extension);
    JexAllocatorDeallocate(pool->allocator, request, sizeof(JexRtpSendRequest));
    return;
  }
  JexAllocator* allocator = request->allocator;
  JexRtpSendRequestDestruct(request);
  JexAllocatorDeallocate(allocator, request, sizeof(JexRtpSendRequest));
}

}  // extern "C"

#include "jex/mediapayload/jexrtpsendrequest.h"

#include "jex/utils/jexcontainers_gen.h"

extern "C" {

JexRtpSendRequest* JexRtpSendRequestConstruct(uint32_t kind, const JexRtpPacket* header,
                                              const JexDataBuffer* extension,
                                              const JexDataBuffer* payload, uint32_t ssrc,
                                              uint64_t sendArgument, int32_t trafficClass,
                                              uint8_t intra, uint8_t second,
                                              const JexVector<JexSharedPtr>* fecPackets,
                                              uint16_t realSequenceNumber,
                                              JexAllocator* allocator) {
  auto* r = (JexRtpSendRequest*)JexAllocatorAllocate(allocator, sizeof(JexRtpSendRequest));
  if (r == nullptr) return nullptr;
  if (JexRtpPacketConstructCopy(&r->header, header) == nullptr) goto undoRecord;
  r->fecPresent = fecPackets != nullptr;
  if (fecPackets != nullptr) {
    if (JexVectorSharedVoidPtrConstructCopy(&r->fecPackets, fecPackets) == nullptr)
      goto undoHeader;
  } else {
    JexVectorSharedVoidPtrConstructDefault(&r->fecPackets, allocator);
  }
  r->extensionPresent = extension != nullptr;
  if (extension != nullptr)
    JexDataBufferConstructCopy(&r->extension, extension);
  else
    JexDataBufferConstructDefault(&r->extension);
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
undoHeader:
  JexRtpPacketDestruct(&r->header);
undoRecord:
  JexAllocatorDeallocate(allocator, r, sizeof(JexRtpSendRequest));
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
  JexAllocator* allocator = request->allocator;
  JexRtpSendRequestDestruct(request);
  JexAllocatorDeallocate(allocator, request, sizeof(JexRtpSendRequest));
}

}  // extern "C"

#include "jex/mediapayload/jexrtpsendrequest.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

void DeleteFec(void* object, JexAllocator* allocator) {
  JexUlpFecPacketDestruct((JexUlpFecPacket*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexUlpFecPacket));
}

TEST(RtpSendRequest, HoldsItsPartsAndUnwinds) {
  JexTestForEachAllocationFailure([](JexAllocator* a) -> bool {
    JexRtpPacket header;
    JexRtpPacketConstruct(&header, a);
    header.sequenceNumber = 77;
    header.ssrc = 5;
    JexDataBuffer payload, extension;
    JexDataBufferConstructDefault(&payload);
    JexDataBufferConstructDefault(&extension);
    JexVector<JexSharedPtr> fec;
    JexVectorSharedVoidPtrConstructDefault(&fec, a);
    JexSharedPtr handle;
    JexSharedPtrConstructDefault(&handle);
    bool ok = JexRtpPacketAddCsrc(&header, 9);
    if (ok) ok = JexDataBufferReserve(&payload, 100, a) && JexDataBufferReserve(&extension, 4, a);
    auto* packet = ok ? (JexUlpFecPacket*)JexAllocatorAllocate(a, sizeof(JexUlpFecPacket)) : nullptr;
    if (ok && packet == nullptr) ok = false;
    if (ok) {
      JexUlpFecPacketConstruct(packet, a);
      ok = JexSharedPtrConstruct(&handle, packet, a, &DeleteFec) != nullptr;
      if (!ok) DeleteFec(packet, a);
    }
    if (ok) ok = JexVectorSharedVoidPtrPushBack(&fec, &handle);
    JexRtpSendRequest* r = nullptr;
    if (ok) {
      payload.length = 100;
      r = JexRtpSendRequestConstruct(2, &header, &extension, &payload, 5, 123, 1, 1, 0, &fec, 9, a);
      ok = r != nullptr;
    }
    if (ok) {
      EXPECT_EQ(r->kind, 2u);
      EXPECT_EQ(r->header.sequenceNumber, 77);
      EXPECT_EQ(r->header.csrcCount, 1u);
      EXPECT_TRUE(r->extensionPresent);
      EXPECT_EQ(r->payload.block, payload.block);  // shared, not copied
      EXPECT_TRUE(r->fecPresent);
      EXPECT_EQ(JexVectorGetSize(&r->fecPackets), 1u);
      EXPECT_EQ(JexSharedPtrGet(&r->fecPackets.begin[0]), JexSharedPtrGet(&handle));
      EXPECT_EQ(r->sendArgument, 123u);
      EXPECT_EQ(r->realSequenceNumber, 9);
      JexRtpSendRequestDelete(r);
      // Without extension and FEC list.
      r = JexRtpSendRequestConstruct(1, &header, nullptr, &payload, 5, 0, 7, 0, 0, nullptr, 1, a);
      ok = r != nullptr;
      if (ok) {
        EXPECT_FALSE(r->extensionPresent);
        EXPECT_FALSE(r->fecPresent);
        JexRtpSendRequestDelete(r);
      }
    }
    JexRtpSendRequestDelete(nullptr);
    JexSharedPtrDestruct(&handle);
    JexVectorSharedVoidPtrDestruct(&fec);
    JexDataBufferDestruct(&extension);
    JexDataBufferDestruct(&payload);
    JexRtpPacketDestruct(&header);
    return ok;
  });
}

}  // namespace

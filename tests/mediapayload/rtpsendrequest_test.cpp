/*
 * Checks how a queued RTP send request holds its header, extension, payload and FEC list, and how
 * it lets go of them. The first test builds a request from parts under allocation failures and
 * verifies what is shared with the caller. The second draws requests from a pool and compares
 * allocation counts to show that records and their extension blocks are reused. In both, the
 * caller keeps its own parts and destructs them after the requests are deleted.
 */
#include "jex/mediapayload/jexrtpsendrequest.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Deleter for the shared pointer below, also called directly when that pointer could not be made.
// The packet must be destructed before its memory goes back, and the size must match the
// allocation.
void DeleteFec(void* object, JexAllocator* allocator) {
  JexUlpFecPacketDestruct((JexUlpFecPacket*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexUlpFecPacket));
}

TEST(RtpSendRequest, HoldsItsPartsAndUnwinds) {
  JexTestForEachAllocationFailure([](JexAllocator* a) -> bool {
    JexRtpPacket header;
    // The header, buffers, list and handle are all constructed before the first step that reports
    // failure, so the cleanup at the end can destruct them on every path.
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
    // Extension space is reserved but its length is never set. The request still reports an
    // extension, because presence follows from the pointer being passed.
    if (ok) ok = JexDataBufferReserve(&payload, 100, a) && JexDataBufferReserve(&extension, 4, a);
    auto* packet = ok ? (JexUlpFecPacket*)JexAllocatorAllocate(a, sizeof(JexUlpFecPacket)) : nullptr;
    if (ok && packet == nullptr) ok = false;
    if (ok) {
      JexUlpFecPacketConstruct(packet, a);
      ok = JexSharedPtrConstruct(&handle, packet, a, &DeleteFec) != nullptr;
      // Until the handle exists nothing else owns the packet, so it is freed here. After success
      // the handle owns it and a direct delete would free it twice.
      if (!ok) DeleteFec(packet, a);
    }
    // The list takes its own reference, so the handle stays valid for the pointer comparison
    // below.
    if (ok) ok = JexVectorSharedVoidPtrPushBack(&fec, &handle);
    JexRtpSendRequest* r = nullptr;
    if (ok) {
      payload.length = 100;
      r = JexRtpSendRequestConstruct(2, &header, &extension, &payload, 5, 123, 1, 1, 0, &fec, 9, a, nullptr);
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
      // The request has a list of its own whose entry refers to the same packet object, not a
      // duplicate.
      EXPECT_EQ(JexSharedPtrGet(&r->fecPackets.begin[0]), JexSharedPtrGet(&handle));
      EXPECT_EQ(r->sendArgument, 123u);
      EXPECT_EQ(r->realSequenceNumber, 9);
      JexRtpSendRequestDelete(r);
      // Without extension and FEC list.
      r = JexRtpSendRequestConstruct(1, &header, nullptr, &payload, 5, 0, 7, 0, 0, nullptr, 1, a, nullptr);
      ok = r != nullptr;
      if (ok) {
        EXPECT_FALSE(r->extensionPresent);
        EXPECT_FALSE(r->fecPresent);
        JexRtpSendRequestDelete(r);
      }
    }
    // Deleting null must be harmless.
    JexRtpSendRequestDelete(nullptr);
    JexSharedPtrDestruct(&handle);
    JexVectorSharedVoidPtrDestruct(&fec);
    JexDataBufferDestruct(&extension);
    JexDataBufferDestruct(&payload);
    JexRtpPacketDestruct(&header);
    return ok;
  });
}

// Requests from a pool go back to it with their extension block: a steady
// stream of them, each holding its own copy of the extension bytes while
// the next is made, allocates nothing once the pool has its records, and a
// record beyond what the pool keeps is freed.
TEST(RtpSendRequest, PooledRequestsAllocateNothingInSteadyState) {
  JexTestFailingAllocator fa;
  JexRtpSendRequestPool pool;
  ASSERT_NE(JexRtpSendRequestPoolConstruct(&pool, 4, fa), nullptr);
  JexRtpPacket header;
  JexRtpPacketConstruct(&header, fa);
  header.sequenceNumber = 1;
  JexDataBuffer payload, extension;
  JexDataBufferConstructDefault(&payload);
  JexDataBufferConstructDefault(&extension);
  // Payload and extension use the general allocator, so their blocks stay out of fa's counts.
  ASSERT_TRUE(JexDataBufferReserve(&payload, 100, JexMemoryGetAllocator()));
  ASSERT_TRUE(JexDataBufferReserve(&extension, 8, JexMemoryGetAllocator()));
  payload.length = 100;
  extension.length = 8;
  memcpy(extension.data, "\x10\x01\x02\x03\x20\x05\x06\x07", 8);
  // Each call overwrites the one shared header and extension byte 1 before building. A request
  // that merely referenced the caller's extension block would see its bytes change under it.
  auto make = [&](uint16_t seq, bool withExtension) {
    header.sequenceNumber = seq;
    extension.data[1] = (uint8_t)seq;
    JexRtpSendRequest* r =
        JexRtpSendRequestConstruct(1, &header, withExtension ? &extension : nullptr, &payload, 5, 0,
                                   0, 0, 0, nullptr, seq, fa, &pool);
    EXPECT_NE(r, nullptr);
    return r;
  };
  // Two in flight at a time, as a queue holds them.
  JexRtpSendRequest* previous = make(0, true);
  // Each new request is made before the previous one is deleted, so two records are live at once.
  // These rounds let the pool reach that level before the count is taken.
  for (uint16_t seq = 1; seq < 8; ++seq) {
    JexRtpSendRequest* r = make(seq, true);
    JexRtpSendRequestDelete(previous);
    previous = r;
  }
  const JexSizeT settled = fa.Allocations();
  for (uint16_t seq = 8; seq < 200; ++seq) {
    // Every fifth request has no extension. A reused record must then report none, and the next
    // one with an extension must still find a block without allocating.
    JexRtpSendRequest* r = make(seq, seq % 5 != 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->header.sequenceNumber, seq);
    EXPECT_EQ(r->extensionPresent, seq % 5 != 0);
    if (r->extensionPresent) {
      ASSERT_EQ(r->extension.length, 8u);
      EXPECT_EQ(r->extension.data[1], (uint8_t)seq);
      EXPECT_NE(r->extension.block, extension.block);  // a copy, the caller's block free
    }
    EXPECT_EQ(r->payload.block, payload.block);
    JexRtpSendRequestDelete(previous);
    previous = r;
  }
  EXPECT_EQ(fa.Allocations(), settled);
  JexRtpSendRequestDelete(previous);
  // Beyond the four kept, records are freed.
  std::vector<JexRtpSendRequest*> many;
  // Ten requests are live together, so ten records come back. The pool keeps four and frees the
  // other six.
  for (uint16_t seq = 0; seq < 10; ++seq) many.push_back(make(seq, true));
  for (JexRtpSendRequest* r : many) JexRtpSendRequestDelete(r);
  EXPECT_EQ(pool.freeCount, 4u);
  // All requests were deleted first, since they return their records to this pool.
  JexRtpSendRequestPoolDestruct(&pool);
  JexDataBufferDestruct(&extension);
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&header);
  // Compared last, because the header was constructed on fa as well.
  EXPECT_EQ(fa.Allocations(), fa.Deallocations());
}

}  // namespace

// Picture pool and reference slots: growth, the temporal pattern, slot
// refresh with release, active references and retirement.
#include "jex/video/vp9/codec/common/jexvp9framebufferpool.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/failingallocator.h"

namespace {

TEST(Vp9FrameBufferPool, ConstructionIsAllOrNothing) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9FrameBufferPool pool;
    if (!JexVp9FrameBufferPoolConstruct(&pool, 2, 32, 16, a, a)) return false;
    // The pool holds one picture more than the number asked for.
    EXPECT_EQ(pool.count, 3);
    EXPECT_EQ(pool.pictures[0]->lumaPadding, JEX_VP9_FRAMEBUFFER_LUMA_PADDING);
    // Nonzero means failure. Companions are then all or nothing: none may stay attached, and the
    // pool itself must still be whole enough to destruct.
    if (JexVp9FrameBufferPoolCreateCompanions(&pool) != 0) {
      for (int i = 0; i < pool.count; ++i) EXPECT_EQ(pool.pictures[i]->companion, nullptr);
      JexVp9FrameBufferPoolDestruct(&pool);
      return false;
    }
    // A companion has a quarter of the width, 32 / 4 = 8, and points back to the picture it
    // belongs to.
    EXPECT_EQ(pool.pictures[1]->companion->width, 8u);
    EXPECT_EQ(pool.pictures[1]->companion->owner, pool.pictures[1]);
    JexVp9FrameBufferPoolDestruct(&pool);
    return true;
  });
}

TEST(Vp9FrameBufferPool, DecoderPoolGrowsToTwentyOneThenReusesASharedPicture) {
  JexTestFailingAllocator fa;
  JexVp9FrameBufferPool pool;
  ASSERT_NE(JexVp9FrameBufferPoolConstruct(&pool, 2, 16, 16, fa, fa), nullptr);
  std::vector<JexVideoFrame> held(21);
  for (int i = 0; i < 21; ++i) {
    // 0x101 must come out as layer 1, so the high bit of the argument may not reach temporalLayer.
    JexVp9FrameBuffer* p = JexVp9FrameBufferPoolTakeForDecoding(&pool, 0x101, i, true);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->temporalLayer, 1u);
    EXPECT_EQ(p->frameTag, i);
    // The held copy keeps the frame shared after inUse drops to 0. Such a picture is free but not
    // exclusive, so the pool adds a new one on later rounds, up to 21.
    ASSERT_NE(JexVideoFrameConstructCopy(&held[i], p->frame), nullptr);
    p->inUse = 0;  // shown and dropped by the decoder, frame still held
  }
  EXPECT_EQ(pool.count, 21);
  // At the limit, false accepts a free picture whose frame is still held elsewhere, while true
  // insists on an exclusive one and gets null until the copies below are gone.
  JexVp9FrameBuffer* p = JexVp9FrameBufferPoolGetFree(&pool, false);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.count, 21);
  EXPECT_FALSE(JexVp9FrameBufferIsExclusive(p));
  EXPECT_EQ(JexVp9FrameBufferPoolGetFree(&pool, true), nullptr);
  for (auto& f : held) JexVideoFrameDestruct(&f);
  EXPECT_NE(JexVp9FrameBufferPoolGetFree(&pool, true), nullptr);
  JexVp9FrameBufferPoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBufferPool, EncoderPatternsAndNoFreePicture) {
  JexTestFailingAllocator fa;
  JexVp9FrameBufferPool pool;
  ASSERT_NE(JexVp9FrameBufferPoolConstruct(&pool, 7, 16, 16, fa, fa), nullptr);
  // Each case lists the expected layer and reference flag by position. The pattern repeats, for
  // example 0, 2, 1, 2 for structures 3 and 4, and the highest layer of a pattern is no reference
  // candidate. Structure 9 falls back to a single layer.
  struct Case {
    uint32_t structure;
    std::vector<uint32_t> layers;
    std::vector<uint8_t> candidates;
  } cases[] = {{1, {0, 0, 0}, {1, 1, 1}},
               {2, {0, 1, 0, 1}, {1, 0, 1, 0}},
               {3, {0, 2, 1, 2, 0}, {1, 0, 1, 0, 1}},
               {4, {0, 2, 1, 2, 0, 2}, {1, 0, 1, 0, 1, 0}},
               {9, {0, 0}, {1, 1}}};
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.layers.size(); ++i) {
      // The first take of each case restarts the pattern. The cases take 20 pictures from a pool
      // of 8 and release none themselves, so the call has to make earlier ones free again.
      JexVp9FrameBuffer* p = JexVp9FrameBufferPoolTakeForEncoding(&pool, c.structure, i == 0, false);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->temporalLayer, c.layers[i]) << c.structure << " " << i;
      EXPECT_EQ(p->referenceCandidate, c.candidates[i]) << c.structure << " " << i;
      EXPECT_EQ(p->inUse, 1);
    }
  }
  // Every picture in use: none is handed out, and the encoder never grows.
  for (int i = 0; i < pool.count; ++i) pool.pictures[i]->inUse = 1;
  EXPECT_EQ(JexVp9FrameBufferPoolTakeForEncoding(&pool, 1, false, false), nullptr);
  EXPECT_EQ(pool.count, 8);
  JexVp9FrameBufferPoolResetAllExcept(&pool, pool.pictures[0]);
  EXPECT_EQ(pool.pictures[0]->inUse, 1);
  EXPECT_EQ(pool.pictures[1]->inUse, 0);
  JexVp9FrameBufferPoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBufferPool, RefreshReleasesAPictureWhenItsLastSlotIsOverwritten) {
  JexTestFailingAllocator fa;
  JexVp9FrameBufferPool pool;
  ASSERT_NE(JexVp9FrameBufferPoolConstruct(&pool, 3, 16, 16, fa, fa), nullptr);
  JexVp9FrameBuffer* slots[8] = {};
  JexVp9FrameBuffer* a = JexVp9FrameBufferPoolTakeForDecoding(&pool, 0, 0, true);
  // Bit n of the mask selects slot n, so 0x0C writes slots 2 and 3. The last two arguments, the
  // list of retired pictures, may be null.
  JexVp9RefreshReferenceSlots(slots, a, 0x0C, nullptr, nullptr);
  EXPECT_EQ(slots[2], a);
  EXPECT_EQ(slots[3], a);
  EXPECT_EQ(a->validReference, 1);
  JexVp9FrameBuffer* b = JexVp9FrameBufferPoolTakeForDecoding(&pool, 0, 1, true);
  ASSERT_NE(b, a);
  JexVp9RefreshReferenceSlots(slots, b, 0x04, nullptr, nullptr);
  EXPECT_EQ(a->inUse, 1);  // still in slot 3
  JexVp9RefreshReferenceSlots(slots, b, 0x08, nullptr, nullptr);
  // The second refresh overwrites the last slot holding a, and only that releases it and ends its
  // validity as a reference.
  EXPECT_EQ(a->inUse, 0);
  EXPECT_EQ(a->validReference, 0);
  // Mask 0: valid, then released at once.
  JexVp9FrameBuffer* c = JexVp9FrameBufferPoolTakeForDecoding(&pool, 0, 2, true);
  JexVp9RefreshReferenceSlots(slots, c, 0, nullptr, nullptr);
  EXPECT_EQ(c->inUse, 0);
  JexVp9FrameBufferPoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBufferPool, ActiveReferencesUseTheLowThreeBitsAndExtendOnce) {
  JexTestFailingAllocator fa;
  JexVp9FrameBufferPool pool;
  ASSERT_NE(JexVp9FrameBufferPoolConstruct(&pool, 2, 16, 16, fa, fa), nullptr);
  JexVp9FrameBuffer* slots[8] = {};
  JexVp9FrameBuffer* active[3] = {};
  // Only the low three bits choose a slot, so 9 means slot 1.
  const uint32_t indices[3] = {9, 0, 2};
  // An empty slot is reported as 18, and so is a picture no longer marked as a valid reference,
  // checked further down.
  EXPECT_EQ(JexVp9GetActiveReferences(active, slots, indices), 18);
  JexVp9FrameBuffer* a = JexVp9FrameBufferPoolTakeForDecoding(&pool, 0, 0, true);
  JexVp9RefreshReferenceSlots(slots, a, 0xFF, nullptr, nullptr);
  EXPECT_EQ(a->bordersExtended, 0);
  EXPECT_EQ(JexVp9GetActiveReferences(active, slots, indices), 0);
  EXPECT_EQ(active[0], slots[1]);
  // Borders are filled when a picture is looked up as a reference, not when it enters a slot, and
  // all three references here lead to the same picture.
  EXPECT_EQ(a->bordersExtended, 1);
  a->validReference = 0;
  EXPECT_EQ(JexVp9GetActiveReferences(active, slots, indices), 18);
  JexVp9FrameBufferPoolDestruct(&pool);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(Vp9FrameBufferPool, RetiredPicturesLiveUntilTheirSlotsAreRefreshed) {
  JexTestFailingAllocator fa;
  JexVp9FrameBufferPool pool;
  ASSERT_NE(JexVp9FrameBufferPoolConstruct(&pool, 2, 32, 32, fa, fa), nullptr);
  JexVp9FrameBuffer* slots[8] = {};
  JexVp9FrameBuffer* a = JexVp9FrameBufferPoolTakeForDecoding(&pool, 0, 0, true);
  JexVp9RefreshReferenceSlots(slots, a, 0xFF, nullptr, nullptr);
  JexVp9FrameBuffer* retired[8] = {};
  uint32_t retiredCount = 0;
  JexVp9FrameBufferPoolRetire(&pool, slots, retired, &retiredCount);
  // The picture sits in all eight slots but is listed once. The pool gives up all its pictures, so
  // from here on the retired list is what keeps this one alive.
  EXPECT_EQ(retiredCount, 1u);
  EXPECT_EQ(retired[0], a);
  EXPECT_EQ(pool.count, 0);
  // A null pool is allowed and leaves the list as it is.
  JexVp9FrameBufferPoolRetire(nullptr, slots, retired, &retiredCount);
  JexVp9FrameBufferPool next;
  ASSERT_NE(JexVp9FrameBufferPoolConstruct(&next, 2, 16, 16, fa, fa), nullptr);
  JexVp9FrameBuffer* b = JexVp9FrameBufferPoolTakeForDecoding(&next, 0, 1, true);
  // 0x7F covers slots 0 to 6, so slot 7 still holds the retired picture and it must live on.
  JexVp9RefreshReferenceSlots(slots, b, 0x7F, retired, &retiredCount);
  EXPECT_EQ(retiredCount, 1u);
  // Slot 7 was its last place, so the picture is deleted and its list entry cleared; a must not be
  // used after this line.
  JexVp9RefreshReferenceSlots(slots, b, 0x80, retired, &retiredCount);
  EXPECT_EQ(retiredCount, 0u);
  EXPECT_EQ(retired[0], nullptr);
  // Destructing a pool that was already emptied by Retire must work too.
  JexVp9FrameBufferPoolDestruct(&pool);
  JexVp9FrameBufferPoolDestruct(&next);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

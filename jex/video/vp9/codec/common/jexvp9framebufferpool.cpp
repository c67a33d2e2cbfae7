/*
 * Hands out pictures for VP9 frames and recycles them once no reference slot needs them. A frame's
 * picture comes from one of the two Take functions, in use but not yet a valid reference. After
 * coding, JexVp9RefreshReferenceSlots marks it valid, stores it in slots and resets what dropped
 * out, and JexVp9GetActiveReferences then reads those slots for later frames. On a resolution
 * change JexVp9FrameBufferPoolRetire empties the pool but spares slot-held pictures, which the
 * refresh frees later. The pool must then be constructed again before it can supply pictures.
 */
#include "jex/video/vp9/codec/common/jexvp9framebufferpool.h"

#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9codeccommonlog_impl.h"

namespace {

JexVp9FrameBuffer* NewPicture_(JexVp9FrameBufferPool* pool, uint32_t width, uint32_t height) {
  JexVp9FrameBuffer* picture =
      (JexVp9FrameBuffer*)JexAllocatorAllocate(pool->allocator, sizeof(JexVp9FrameBuffer));
  if (picture == nullptr) return nullptr;
  if (JexVp9FrameBufferConstruct(picture, width, height, JEX_VP9_FRAMEBUFFER_LUMA_PADDING,
                                 JEX_VP9_FRAMEBUFFER_CHROMA_PADDING, 0, false,
                                 pool->frameAllocator, pool->allocator) == nullptr) {
    // Construction failed, so only the raw record goes back, to the allocator it came from and
    // with the same size.
    JexAllocatorDeallocate(pool->allocator, picture, sizeof(JexVp9FrameBuffer));
    return nullptr;
  }
  return picture;
}

JexVp9FrameBuffer* FindExclusive_(JexVp9FrameBufferPool* pool) {
  for (uint32_t i = 0; i < pool->count; ++i) {
    JexVp9FrameBuffer* p = pool->pictures[i];
    // A clear flag alone is not enough: the frame may still be held outside the pool, and writing
    // to it would change what that holder sees. The lowest index wins.
    if (p != nullptr && !p->inUse && JexVp9FrameBufferIsExclusive(p)) return p;
  }
  return nullptr;
}

// One more picture of the first picture's size; the pool is unchanged when
// an allocation fails.
bool Grow_(JexVp9FrameBufferPool* pool) {
  // Needs at least one picture, since entry 0 supplies the size; JexVp9FrameBufferPoolGetFree
  // rejects an empty pool first. Both allocations come before any change to the pool, so a failure
  // has only the new array to undo.
  uint32_t count = pool->count;
  JexVp9FrameBuffer** array = (JexVp9FrameBuffer**)JexAllocatorAllocateArray(
      pool->allocator, count + 1, sizeof(JexVp9FrameBuffer*));
  if (array == nullptr) return false;
  JexVp9FrameBuffer* picture = NewPicture_(pool, pool->pictures[0]->width,
                                           pool->pictures[0]->height);
  if (picture == nullptr) {
    JexAllocatorDeallocateArray(pool->allocator, array, count + 1, sizeof(JexVp9FrameBuffer*));
    return false;
  }
  // Only the pointers move. The pictures keep their addresses, so reference slots pointing at them
  // stay valid.
  memcpy(array, pool->pictures, count * sizeof(JexVp9FrameBuffer*));
  array[count] = picture;
  JexAllocatorDeallocateArray(pool->allocator, pool->pictures, count, sizeof(JexVp9FrameBuffer*));
  pool->pictures = array;
  pool->count = (uint8_t)(count + 1);
  return true;
}

// Frees a pool picture with its companion, if it has one.
void DeletePicture_(JexVp9FrameBuffer* picture) {
  if (picture->companion != nullptr) JexVp9FrameBufferDelete(picture->companion);
  picture->companion = nullptr;
  JexVp9FrameBufferDelete(picture);
}

// Compares addresses only. A null picture would match an empty slot, so callers test for null
// first.
bool HeldBySlot_(JexVp9FrameBuffer** slots, const JexVp9FrameBuffer* picture) {
  for (int i = 0; i < JEX_VP9_REFERENCE_SLOTS; ++i) {
    if (slots[i] == picture) return true;
  }
  return false;
}

}  // namespace

extern "C" {

JexVp9FrameBufferPool* JexVp9FrameBufferPoolConstruct(JexVp9FrameBufferPool* pool, uint32_t count,
                                                      uint32_t width, uint32_t height,
                                                      JexAllocator* frameAllocator,
                                                      JexAllocator* allocator) {
  // Clearing first leaves pictures null on an early failure, which makes a later destruct a no-op.
  memset(pool, 0, sizeof(*pool));
  pool->frameAllocator = frameAllocator;
  pool->allocator = allocator;
  // One picture more than asked for, capped because count is stored in eight bits: a request for
  // 300 gives 301, then 255.
  uint32_t n = count + 1;
  if (n > 255) n = 255;
  pool->pictures =
      (JexVp9FrameBuffer**)JexAllocatorAllocateArray(allocator, n, sizeof(JexVp9FrameBuffer*));
  if (pool->pictures == nullptr) {
    JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(), "picture pool allocation failed");
    return nullptr;
  }
  memset(pool->pictures, 0, n * sizeof(JexVp9FrameBuffer*));
  // Set before the pictures are built, because the destruct on failure needs the full array length
  // to deallocate it.
  pool->count = (uint8_t)n;
  for (uint32_t i = 0; i < n; ++i) {
    pool->pictures[i] = NewPicture_(pool, width, height);
    if (pool->pictures[i] == nullptr) {
      JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(),
              "picture %u of %u for the pool could not be built", i + 1, n);
      JexVp9FrameBufferPoolDestruct(pool);
      return nullptr;
    }
  }
  return pool;
}

void JexVp9FrameBufferPoolDestruct(JexVp9FrameBufferPool* pool) {
  if (pool == nullptr || pool->pictures == nullptr) return;
  uint32_t count = pool->count;
  // Pictures are built from index 0 upward in a zeroed array, so the first null ends a partly
  // built pool. If the third of five fails, entries 0 and 1 are deleted and the loop stops at 2.
  for (uint32_t i = 0; i < count && pool->pictures[i] != nullptr; ++i) {
    DeletePicture_(pool->pictures[i]);
    pool->pictures[i] = nullptr;
  }
  JexAllocatorDeallocateArray(pool->allocator, pool->pictures, count, sizeof(JexVp9FrameBuffer*));
  pool->pictures = nullptr;
  pool->count = 0;
}

JexVp9FrameBuffer* JexVp9FrameBufferPoolGetFree(JexVp9FrameBufferPool* pool, bool noGrowth) {
  if (pool->count == 0 || pool->pictures == nullptr) return nullptr;
  JexVp9FrameBuffer* found = FindExclusive_(pool);
  if (found != nullptr || noGrowth) return found;
  // Growth happens at counts up to 20, so it takes the pool to 21 pictures at most. The second
  // search normally finds the picture just added.
  if (pool->count <= JEX_VP9_FRAMEBUFFERPOOL_GROWTH_LIMIT && Grow_(pool)) found = FindExclusive_(pool);
  if (found == nullptr) {
    // Reached when growth was refused or failed: the in-use flag alone now decides, without the
    // exclusivity test.
    for (uint32_t i = 0; i < pool->count && found == nullptr; ++i) {
      if (!pool->pictures[i]->inUse) found = pool->pictures[i];
    }
  }
  return found;
}

JexVp9FrameBuffer* JexVp9FrameBufferPoolTakeForEncoding(JexVp9FrameBufferPool* pool,
                                                        uint32_t temporalStructure, bool restart,
                                                        bool patternReset) {
  if (restart) {
    pool->patternState = 0;
    for (uint32_t i = 0; i < pool->count; ++i) JexVp9FrameBufferReset(pool->pictures[i]);
  } else if (patternReset) {
    pool->patternState = 0;
  }
  // The state moves on before a picture is looked for, so a null return still uses up one step of
  // the pattern.
  uint32_t s = pool->patternState, layer = 0;
  bool candidate = true;
  switch (temporalStructure) {
    case 1:
      break;
    case 2:
      // Alternates layers 0 and 1, with only layer 0 a reference candidate. This relies on the
      // state being 0 or 1, so a switch from the four-step pattern needs restart or patternReset.
      layer = s;
      candidate = s == 0;
      pool->patternState = (uint8_t)(1 - s);
      break;
    case 3:
    case 4:
      // Four steps: states 0, 1, 2, 3 give layers 0, 2, 1, 2 and then wrap to 0. The layer 2
      // pictures, at odd states, are not reference candidates.
      if (s == 0) {
        layer = 0;
        pool->patternState = 1;
      } else if (s == 2) {
        layer = 1;
        pool->patternState = 3;
      } else {
        layer = 2;
        candidate = false;
        pool->patternState = (uint8_t)((s + 1) % 4);
      }
      break;
    default:
      pool->patternState = 0;
      break;
  }
  JexVp9FrameBuffer* picture = JexVp9FrameBufferPoolGetFree(pool, true);
  if (picture == nullptr) return nullptr;
  // The fields are set after the reset so that it cannot undo them.
  JexVp9FrameBufferReset(picture);
  picture->temporalLayer = layer;
  picture->temporalLayerCopy = layer;
  picture->referenceCandidate = candidate ? 1 : 0;
  picture->display = 1;
  picture->inUse = 1;
  // Stays 0 until the refresh has seen the coded picture; until then JexVp9GetActiveReferences
  // refuses it.
  picture->validReference = 0;
  return picture;
}

JexVp9FrameBuffer* JexVp9FrameBufferPoolTakeForDecoding(JexVp9FrameBufferPool* pool,
                                                        uint32_t temporalLayer, int32_t frameTag,
                                                        bool display) {
  JexVp9FrameBuffer* picture = JexVp9FrameBufferPoolGetFree(pool, false);
  if (picture == nullptr || picture->inUse) return nullptr;
  JexVp9FrameBufferReset(picture);
  // Keeps the low eight bits: 257 becomes 1.
  picture->temporalLayer = temporalLayer & 0xFF;
  picture->temporalLayerCopy = temporalLayer & 0xFF;
  picture->referenceCandidate = 1;
  picture->frameTag = frameTag;
  picture->display = display ? 1 : 0;
  picture->inUse = 1;
  picture->validReference = 0;
  return picture;
}

void JexVp9FrameBufferPoolResetAllExcept(JexVp9FrameBufferPool* pool, JexVp9FrameBuffer* keep) {
  for (uint32_t i = 0; i < pool->count; ++i) {
    // With a null keep, every picture is reset.
    if (pool->pictures[i] != keep) JexVp9FrameBufferReset(pool->pictures[i]);
  }
}

void JexVp9RefreshReferenceSlots(JexVp9FrameBuffer** slots, JexVp9FrameBuffer* picture,
                                 uint32_t refreshMask, JexVp9FrameBuffer** retired,
                                 uint32_t* retiredCount) {
  picture->validReference = 1;
  // No slot takes the picture, so it is released at once.
  if ((refreshMask & 0xFF) == 0) {
    JexVp9FrameBufferReset(picture);
    return;
  }
  for (int i = 0; i < JEX_VP9_REFERENCE_SLOTS; ++i) {
    if (!(refreshMask & (1u << i))) continue;
    JexVp9FrameBuffer* old = slots[i];
    // A picture may sit in several slots and must be released only on leaving its last one. With A
    // in slots 0 and 1 and mask 3, slot 0 still finds A in slot 1 and skips the release; at slot 1
    // no other copy is left, so A is reset once.
    bool elsewhere = false;
    for (int j = 0; j < JEX_VP9_REFERENCE_SLOTS && !elsewhere; ++j) {
      elsewhere = j != i && slots[j] == old;
    }
    slots[i] = picture;
    // The old == picture test keeps a picture stored again in its own slot from being reset.
    if (old == nullptr || old == picture || elsewhere) continue;
    JexVp9FrameBufferReset(old);
    if (retired == nullptr || retiredCount == nullptr) continue;
    // A retired picture no longer belongs to a pool, so it is freed here. The list closes up in
    // order: A, B, C without B becomes A, C, null with a count of 2.
    for (uint32_t k = 0; k < *retiredCount; ++k) {
      if (retired[k] != old) continue;
      DeletePicture_(old);
      for (uint32_t m = k; m + 1 < *retiredCount; ++m) retired[m] = retired[m + 1];
      retired[*retiredCount - 1] = nullptr;
      --*retiredCount;
      break;
    }
  }
}

int32_t JexVp9GetActiveReferences(JexVp9FrameBuffer** active, JexVp9FrameBuffer** slots,
                                  const uint32_t indices[3]) {
  for (int i = 0; i < JEX_VP9_ACTIVE_REFERENCES; ++i) {
    // The mask keeps the index within the eight slots: 9 reads slot 1. On a missing reference the
    // loop stops, leaving later active entries unwritten.
    JexVp9FrameBuffer* picture = slots[indices[i] & 7];
    active[i] = picture;
    if (picture == nullptr || !picture->validReference) return JEX_VP9_STATUS_REFERENCE_MISSING;
    JexVp9PictureExtendBorders(picture);
  }
  return JEX_VP9_STATUS_OK;
}

int32_t JexVp9FrameBufferPoolCreateCompanions(JexVp9FrameBufferPool* pool) {
  for (uint32_t i = 0; i < pool->count; ++i) {
    JexVp9FrameBuffer* picture = pool->pictures[i];
    JexVp9FrameBuffer* companion = JexVp9FrameBufferCreateQuarter(
        picture->width, picture->height, JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING,
        JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING, pool->allocator);
    if (companion == nullptr) {
      JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(),
              "quarter-size companion %u could not be built", i);
      // Removes the companions already made, so that the pool does not keep a partial set.
      JexVp9FrameBufferPoolDeleteCompanions(pool);
      return JEX_VP9_STATUS_MEMORY_ALLOCATION_ERROR;
    }
    picture->companion = companion;
    companion->owner = picture;
  }
  return JEX_VP9_STATUS_OK;
}

void JexVp9FrameBufferPoolDeleteCompanions(JexVp9FrameBufferPool* pool) {
  for (uint32_t i = 0; i < pool->count; ++i) {
    JexVp9FrameBuffer* picture = pool->pictures[i];
    if (picture == nullptr || picture->companion == nullptr) continue;
    JexVp9FrameBufferDelete(picture->companion);
    picture->companion = nullptr;
  }
}

void JexVp9FrameBufferPoolRetire(JexVp9FrameBufferPool* pool, JexVp9FrameBuffer** slots,
                                 JexVp9FrameBuffer** retired, uint32_t* retiredCount) {
  if (pool == nullptr || pool->pictures == nullptr) return;
  for (uint32_t i = 0; i < pool->count; ++i) {
    JexVp9FrameBuffer* picture = pool->pictures[i];
    if (picture == nullptr) continue;
    // Appends to the list, so pictures retired at an earlier resolution stay in it. Unlike the
    // refresh, this needs retiredCount to be non-null.
    if (HeldBySlot_(slots, picture) && *retiredCount < JEX_VP9_REFERENCE_SLOTS) {
      retired[(*retiredCount)++] = picture;
    } else if (HeldBySlot_(slots, picture)) {
      // Cannot happen while the refresh keeps its promise; the slots keep
      // the picture rather than point at freed memory.
      JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(),
              "retired list full; picture kept out of it");
    } else {
      DeletePicture_(picture);
    }
    pool->pictures[i] = nullptr;
  }
  // The array is returned with its old length, so count is cleared only afterwards.
  JexAllocatorDeallocateArray(pool->allocator, pool->pictures, pool->count,
                              sizeof(JexVp9FrameBuffer*));
  pool->pictures = nullptr;
  pool->count = 0;
}
}

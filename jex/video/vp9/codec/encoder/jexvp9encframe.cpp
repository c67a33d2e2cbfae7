/*
 * Settles the state that outlives a coded frame, so that the encoder predicts and adapts from what
 * a decoder would hold. The reference slots share picture pointers, and a picture is reset only
 * once no slot points at it any more.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encframe.h"

#include <stddef.h>
#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"

namespace {

// Compares pointers only, so a null picture would match an empty slot; the slot update tests for
// null before asking about a replaced picture.
bool HeldBySlot_(JexVp9FrameBuffer* const* slots, const JexVp9FrameBuffer* picture) {
  for (uint32_t i = 0; i < JEX_VP9_REFERENCE_SLOTS; ++i)
    if (slots[i] == picture) return true;
  return false;
}

}  // namespace

extern "C" {

void JexVp9UpdateReferenceSlots(JexVp9FrameBuffer* slots[JEX_VP9_REFERENCE_SLOTS],
                                JexVp9FrameBuffer* picture, uint32_t refreshMask) {
  if (refreshMask == 0) {
    if (!HeldBySlot_(slots, picture)) JexVp9FrameBufferReset(picture);
    return;
  }
  for (uint32_t i = 0; i < JEX_VP9_REFERENCE_SLOTS; ++i) {
    if (((refreshMask >> i) & 1) == 0 || slots[i] == picture) continue;
    JexVp9FrameBuffer* old = slots[i];
    // The slot is overwritten before the search, or the old picture would be found in this very
    // slot and never reset. With A in slots 0 and 1 and a mask of 3, A survives the first step and
    // is reset once in the second.
    slots[i] = picture;
    if (old != nullptr && !HeldBySlot_(slots, old)) JexVp9FrameBufferReset(old);
  }
}

void JexVp9StoreReferenceState(JexVp9ReferenceState* state, const JexVp9FrameHeader* header,
                               uint32_t width, uint32_t height) {
  state->frameType = header->frameType;
  state->showFrame = header->showFrame;
  state->intraOnly = header->intraOnly;
  state->width = width;
  state->height = height;
}

void JexVp9EndFrameProbabilities(JexVp9FrameContext* saved, JexVp9FrameContext* current,
                                 const JexVp9FrameCounts* counts, const JexVp9FrameHeader* header,
                                 uint8_t lastFrameType) {
  if (header->refreshFrameContext == 0) return;
  // The record is laid out as a decoder's counts: the decoder's own
  // adaptation reads it (the families it keeps for itself are ignored).
  static_assert(sizeof(JexVp9FrameCounts) == sizeof(JexVp9Counts), "count layouts");
  // Equal sizes alone would not catch reordered members, and the byte copy below relies on the
  // same offsets.
  static_assert(offsetof(JexVp9FrameCounts, moreCoefs) == offsetof(JexVp9Counts, eobChecks),
                "count layouts");
  static_assert(offsetof(JexVp9FrameCounts, partition) == offsetof(JexVp9Counts, partition),
                "count layouts");
  static_assert(offsetof(JexVp9FrameCounts, intraInter) == offsetof(JexVp9Counts, intraInter),
                "count layouts");
  static_assert(offsetof(JexVp9FrameCounts, mvHp) == offsetof(JexVp9Counts, mvHp), "count layouts");
  // One record per thread, overwritten in full by each copy, so no counts carry over between
  // frames.
  static thread_local JexVp9Counts decoderCounts;
  memcpy(&decoderCounts, counts, sizeof decoderCounts);
  JexVp9AdaptProbabilities(saved, current, &decoderCounts, header, lastFrameType != 0);
}
}

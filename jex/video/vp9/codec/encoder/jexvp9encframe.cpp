#include "jex/video/vp9/codec/encoder/jexvp9encframe.h"

#include <stddef.h>
#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"

namespace {

uint8_t EncMerge_(uint8_t pre, uint32_t n0, uint32_t n1, uint32_t saturation, uint32_t factor) {
  const uint64_t n = (uint64_t)n0 + n1;
  if (n == 0) return pre;
  uint64_t p = ((uint64_t)n0 * 256 + n / 2) / n;
  p = p < 1 ? 1 : p > 255 ? 255 : p;
  const uint64_t f = factor * (n < saturation ? n : saturation) / saturation;
  return (uint8_t)(((uint64_t)pre * (256 - f) + p * f + 128) >> 8);
}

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
  const bool intra = JexVp9FrameHeaderIsIntra(header);
  // Intra frames code their partitions with the key-frame probabilities:
  // the saved context gets the defaults, as a decoder keeps them.
  if (intra) memcpy(current->partition, JexVp9DefaultPartitionProbs, sizeof current->partition);
  if (!header->errorResilientMode && !header->frameParallelDecodingMode) {
    // Every probability the encoder codes with is one node of its tree,
    // and the counts are that node's branches: each adapts on its own.
    const uint32_t coefFactor = !intra && lastFrameType == 0 ? 128 : 112;
    const size_t coefBegin = offsetof(JexVp9FrameContext, coef);
    const size_t coefEnd = coefBegin + sizeof current->coef;
    const uint8_t* pre = (const uint8_t*)saved;
    uint8_t* p = (uint8_t*)current;
    for (size_t i = 0; i < sizeof *current; ++i) {
      const bool coef = i >= coefBegin && i < coefEnd;
      // Intra frames adapt only their coefficients.
      if (!coef && intra) continue;
      p[i] = EncMerge_(pre[i], counts->branch[i][0], counts->branch[i][1], coef ? 24 : 20,
                       coef ? coefFactor : 128);
    }
  }
  *saved = *current;
}
}

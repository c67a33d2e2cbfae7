#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

#include <string.h>

#include <algorithm>

namespace {

// Moves the whole bytes above count's eight out of low into the coder's
// stream, oldest first, as JexVp9BoolEncoderEmit_ moves each: a carry
// above the oldest goes back into the bytes written; low keeps the count
// bits below, with at most seven beyond its eight-bit window.
void DrainBytes(JexVp9BoolEncoder* e, uint64_t* low, int32_t* count) {
  JexVp9Bitstream* b = e->bitstream;
  while (*count >= 8) {
    const uint8_t byte = (uint8_t)(*low >> *count);
    if ((*low >> (*count + 8)) & 1) {
      JexVp9BitstreamPutByteWithCarry(b, byte, e->start);
    } else {
      b->data[b->bytePosition] = byte;
      b->bytePosition += 1;
      b->bitPosition += 8;
    }
    *low &= (1ull << *count) - 1;
    *count -= 8;
  }
}

}  // namespace

extern "C" {

void JexVp9EncSymbolsConstruct(JexVp9EncSymbols* s, JexAllocator* allocator) {
  memset(s, 0, sizeof *s);
  s->allocator = allocator;
}

void JexVp9EncSymbolsDestruct(JexVp9EncSymbols* s) {
  if (s->data != nullptr) JexAllocatorDeallocate(s->allocator, s->data, s->capacity * 2);
  if (s->counts != nullptr) JexAllocatorDeallocate(s->allocator, s->counts, sizeof *s->counts);
  JexAllocator* allocator = s->allocator;
  memset(s, 0, sizeof *s);
  s->allocator = allocator;
}

bool JexVp9EncSymbolsReset(JexVp9EncSymbols* s, const JexVp9FrameContext* context,
                           size_t expected) {
  s->count = 0;
  s->failed = false;
  s->context = (const uint8_t*)context;
  if (s->counts == nullptr) {
    s->counts = (JexVp9FrameCounts*)JexAllocatorAllocate(s->allocator, sizeof *s->counts);
    if (s->counts == nullptr) {
      s->failed = true;
      return false;
    }
  }
  JexVp9FrameCountsClear(s->counts);
  expected = std::max<size_t>(expected, 1024);
  if (s->capacity < expected) {
    uint16_t* p = (uint16_t*)JexAllocatorAllocateArray(s->allocator, expected, 2);
    if (p == nullptr) {
      s->failed = true;
      return false;
    }
    if (s->data != nullptr) JexAllocatorDeallocate(s->allocator, s->data, s->capacity * 2);
    s->data = p;
    s->capacity = expected;
  }
  return true;
}

bool JexVp9EncSymbolsGrow_(JexVp9EncSymbols* s) {
  if (s->failed) return false;
  const size_t grown = std::max<size_t>(1024, s->capacity * 2);
  uint16_t* p = (uint16_t*)JexAllocatorAllocateArray(s->allocator, grown, 2);
  if (p == nullptr) {
    s->failed = true;
    return false;
  }
  if (s->count > 0) memcpy(p, s->data, s->count * 2);
  if (s->data != nullptr) JexAllocatorDeallocate(s->allocator, s->data, s->capacity * 2);
  s->data = p;
  s->capacity = grown;
  return true;
}

void JexVp9EncSymbolsProbabilities(uint8_t probabilities[JEX_VP9_ENCSYMBOL_KEYS],
                                   const JexVp9FrameContext* context) {
  for (uint32_t p = 0; p < 256; ++p) probabilities[p] = (uint8_t)p;
  memcpy(probabilities + JEX_VP9_ENCSYMBOL_CONTEXT, context, sizeof *context);
  const uint8_t* pivots = &context->coef[0][0][0][0][0][2];
  // Band 0 has three contexts: the other three hold 0 and are never used.
  for (uint32_t c = 0; c < JEX_VP9_COEF_CONTEXTS; ++c)
    memcpy(probabilities + JEX_VP9_ENCSYMBOL_TAIL + 8 * c,
           JexVp9Pareto8Full[std::max<uint8_t>(pivots[3 * c], 1) - 1], 8);
  memset(probabilities + JEX_VP9_ENCSYMBOL_SEGMENT, 128, 7);
}

void JexVp9EncSymbolsSegmentProbabilities(uint8_t probabilities[JEX_VP9_ENCSYMBOL_KEYS],
                                          const uint8_t treeProbs[7]) {
  memcpy(probabilities + JEX_VP9_ENCSYMBOL_SEGMENT, treeProbs, 7);
}

void JexVp9EncSymbolsReplayRange(const JexVp9EncSymbols* s, size_t begin, size_t end,
                                 const uint8_t* probabilities, JexVp9BoolEncoder* e) {
  end = std::min(end, s->count);
  // The coder's state in locals, back in the record at the end: through
  // the record every symbol stored and loaded it again (the compiler
  // cannot tell the record from the bytes written). Its low in 64 bits,
  // whose bytes leave once it holds 40 bits or more rather than as each
  // one is due: the byte's branch came every few symbols at no pattern a
  // predictor could learn, each time through a call. At most 46 bits
  // wait then (7 from one symbol), below a carry within 64.
  uint32_t range = e->range;
  uint64_t low = e->low;
  int32_t count = e->count;
  const uint16_t* data = s->data;
  for (size_t i = begin; i < end; ++i) {
    const uint32_t v = data[i];
    JexVp9BoolEncoderCode_(&range, &low, &count, v & 1, probabilities[v >> 1]);
    if (count >= 40) DrainBytes(e, &low, &count);
  }
  DrainBytes(e, &low, &count);
  e->range = range;
  e->low = (uint32_t)low;
  e->count = count;
}

void JexVp9EncSymbolsReplay(const JexVp9EncSymbols* s, const JexVp9FrameContext* context,
                            JexVp9BoolEncoder* e) {
  // Every key's probability, once: the loop then has no branch of its own
  // but the bit's.
  uint8_t probabilities[JEX_VP9_ENCSYMBOL_KEYS];
  JexVp9EncSymbolsProbabilities(probabilities, context);
  JexVp9EncSymbolsReplayRange(s, 0, s->count, probabilities, e);
}

void JexVp9EncSymbolsTally(const JexVp9EncSymbols* s, size_t begin, size_t end,
                           JexVp9EncBranchCounts* counts) {
  end = std::min(end, s->count);
  // Every symbol is its counter's index: no branch on its kind, which
  // follows no pattern a predictor could learn. The counters of the keys
  // no update prices are cleared after.
  uint32_t* counters = &counts->fixed[0][0];
  for (size_t i = begin; i < end; ++i) counters[s->data[i]] += 1;
  memset(counts->fixed, 0, sizeof counts->fixed);
  memset(counts->unpriced, 0, sizeof counts->unpriced);
}

void JexVp9FrameCountsClear(JexVp9FrameCounts* counts) {
  memset(counts, 0, sizeof *counts);
}

void JexVp9EncBranchCountsClear_(JexVp9EncBranchCounts* branches) {
  memset(branches, 0, sizeof *branches);
}

void JexVp9FrameCountsAdd(JexVp9FrameCounts* target, const JexVp9FrameCounts* source) {
  // The record is nothing but counters: added one by one.
  uint32_t* t = (uint32_t*)target;
  const uint32_t* s = (const uint32_t*)source;
  for (size_t i = 0; i < sizeof *target / sizeof *t; ++i) t[i] += s[i];
}
}

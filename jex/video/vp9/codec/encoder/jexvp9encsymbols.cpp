#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

#include <string.h>

#include <algorithm>

extern "C" {

void JexVp9EncSymbolsConstruct(JexVp9EncSymbols* s, JexAllocator* allocator) {
  memset(s, 0, sizeof *s);
  s->allocator = allocator;
}

void JexVp9EncSymbolsDestruct(JexVp9EncSymbols* s) {
  if (s->data != nullptr) JexAllocatorDeallocate(s->allocator, s->data, s->capacity * 4);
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
    s->counts = (JexVp9EncBranchCounts*)JexAllocatorAllocate(s->allocator, sizeof *s->counts);
    if (s->counts == nullptr) {
      s->failed = true;
      return false;
    }
  }
  JexVp9EncBranchCountsClear(s->counts);
  expected = std::max<size_t>(expected, 1024);
  if (s->capacity < expected) {
    uint32_t* p = (uint32_t*)JexAllocatorAllocateArray(s->allocator, expected, 4);
    if (p == nullptr) {
      s->failed = true;
      return false;
    }
    if (s->data != nullptr) JexAllocatorDeallocate(s->allocator, s->data, s->capacity * 4);
    s->data = p;
    s->capacity = expected;
  }
  return true;
}

bool JexVp9EncSymbolsGrow_(JexVp9EncSymbols* s) {
  if (s->failed) return false;
  const size_t grown = std::max<size_t>(1024, s->capacity * 2);
  uint32_t* p = (uint32_t*)JexAllocatorAllocateArray(s->allocator, grown, 4);
  if (p == nullptr) {
    s->failed = true;
    return false;
  }
  if (s->count > 0) memcpy(p, s->data, s->count * 4);
  if (s->data != nullptr) JexAllocatorDeallocate(s->allocator, s->data, s->capacity * 4);
  s->data = p;
  s->capacity = grown;
  return true;
}

void JexVp9EncSymbolsReplay(const JexVp9EncSymbols* s, const JexVp9FrameContext* context,
                            JexVp9BoolEncoder* e) {
  const uint8_t* c = (const uint8_t*)context;
  for (size_t i = 0; i < s->count; ++i) {
    const uint32_t v = s->data[i];
    const uint32_t at = (v >> 8) & 0xFFF;
    uint32_t probability;
    switch (v & 6) {
      case JEX_VP9_ENCSYMBOL_CONTEXT:
        probability = c[at];
        break;
      case JEX_VP9_ENCSYMBOL_TAIL:
        probability = JexVp9Pareto8Full[c[at] - 1][(v >> 20) & 7];
        break;
      default:
        probability = at;
        break;
    }
    JexVp9BoolEncoderWriteBool(e, v & 1, probability);
  }
}

void JexVp9EncBranchCountsClear(JexVp9EncBranchCounts* counts) { memset(counts, 0, sizeof *counts); }

void JexVp9EncBranchCountsAdd(JexVp9EncBranchCounts* target, const JexVp9EncBranchCounts* source) {
  for (size_t i = 0; i < sizeof(JexVp9FrameContext); ++i)
    for (size_t b = 0; b < 2; ++b) target->branch[i][b] += source->branch[i][b];
  for (size_t i = 0; i < JEX_VP9_COEF_CONTEXTS; ++i)
    for (size_t k = 0; k < 8; ++k)
      for (size_t b = 0; b < 2; ++b) target->tail[i][k][b] += source->tail[i][k][b];
}
}

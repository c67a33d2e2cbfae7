// The symbols of one tile, kept until the frame's probabilities are known.
// Mode decision codes each block once and records every boolean symbol it
// would write: its bit and where its probability comes from (a fixed value,
// an entry of the frame context, or a Pareto tail node of a coefficient
// context). Mode decision counts the symbols each decided superblock will
// code (a walk of its own over the decided records), so the compressed
// header can choose the updates that pay for themselves; the tile is then written by replaying its
// symbols with the updated context. Each symbol costs the boolean encoder
// at most 7 bits, so a tile needs at most one output byte per symbol (and
// a few for the finish).
//
// One thread records into a buffer; replay only reads it. A buffer that
// cannot grow marks itself failed and keeps the symbols it holds; the frame
// that used it is dropped.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSYMBOLS_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSYMBOLS_H

#include <stddef.h>

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"

#define JEX_VP9_COEF_CONTEXTS (4 * 2 * 2 * 6 * 6)

// The symbols of a frame, counted as the decided blocks will code them:
// 10,240 counters, each family in the order and index form a decoder's
// adaptation reads (the families this encoder never counts stay 0). Token
// counts are per coefficient context [tx size][plane type][reference]
// [band][context]; the end of block is the last index of both token forms.
typedef struct JexVp9FrameCounts {
  uint32_t coefModel[4][2][2][6][6][4];  // ZERO, ONE, TWO or more, end of block
  uint32_t coef[4][2][2][6][6][12];      // ZERO, ONE, TWO, THREE, FOUR, CAT1..CAT6, end of block
  uint32_t moreCoefs[4][2][2][6][6];     // end-of-block checks
  uint32_t segmentId[8];                 // inter frames' blocks
  uint32_t segmentPred[3][2];            // not counted: no temporal prediction
  uint32_t segmentNotPred[8];            // not counted
  uint32_t partition[16][4];             // NONE, HORZ, VERT, SPLIT by context
  uint32_t skip[3][2];
  uint32_t yMode[4][10];   // by size group
  uint32_t uvMode[10][10];  // by luma mode
  uint32_t tx32x32[2][4];  // transform size choice by context
  uint32_t tx16x16[2][3];
  uint32_t tx8x8[2][2];
  uint32_t txTotals[4];  // coded transform blocks by size, luma and chroma
  uint32_t intraInter[4][2];
  uint32_t switchableInterp[4][3];
  uint32_t interMode[7][4];  // NEARESTMV, NEARMV, ZEROMV, NEWMV by context
  uint32_t compInter[5][2];
  uint32_t compRef[5][2];
  uint32_t singleRef[5][2][2];
  uint32_t mvJoints[4];
  uint32_t mvSign[2][2];  // [component: 0 vertical, 1 horizontal][value]
  uint32_t mvClasses[2][11];
  uint32_t mvClass0[2][2];
  uint32_t mvBits[2][10][2];
  uint32_t mvClass0Fp[2][2][4];
  uint32_t mvFp[2][4];
  uint32_t mvClass0Hp[2][2];
  uint32_t mvHp[2][2];
} JexVp9FrameCounts;

static_assert(sizeof(JexVp9FrameCounts) == 10240 * 4, "symbol count record layout");

// A symbol is its bit and the key of its probability: a fixed value
// (0..255), an entry of the frame context (256 + its offset), a tail
// node k of coefficient context c (2304 + 8 c + k) or node k of the
// segment-id tree, whose probabilities the frame header gives once the
// frame's segment ids are counted (20736 + k).
#define JEX_VP9_ENCSYMBOL_CONTEXT 256u
#define JEX_VP9_ENCSYMBOL_TAIL 2304u
#define JEX_VP9_ENCSYMBOL_SEGMENT (JEX_VP9_ENCSYMBOL_TAIL + JEX_VP9_COEF_CONTEXTS * 8)
#define JEX_VP9_ENCSYMBOL_KEYS (JEX_VP9_ENCSYMBOL_SEGMENT + 7)

// The 0s and 1s coded with each probability of a frame context, in the
// context's own byte order, and per coefficient context the branches of the
// eight tail nodes whose probabilities follow the context's third node:
// what the compressed header prices its updates with, derived from a
// JexVp9FrameCounts, and what a tally of recorded symbols gives. The
// counters lie in key order, with room for the keys no update prices (the
// fixed probabilities, the keys between the context and the tail nodes;
// always 0 outside a tally), so that a recorded symbol, key << 1 | bit, is
// its own counter's index.
typedef struct JexVp9EncBranchCounts {
  uint32_t fixed[JEX_VP9_ENCSYMBOL_CONTEXT][2];
  uint32_t branch[sizeof(JexVp9FrameContext)][2];
  uint32_t unpriced[JEX_VP9_ENCSYMBOL_TAIL - JEX_VP9_ENCSYMBOL_CONTEXT - sizeof(JexVp9FrameContext)]
                   [2];
  uint32_t tail[JEX_VP9_COEF_CONTEXTS][8][2];
  // The branches of the segment-id tree's seven nodes (the segment
  // counts are the leaves: nodes 3..6 split segments 0/1 .. 6/7).
  uint32_t segmentTree[7][2];
} JexVp9EncBranchCounts;

static_assert(offsetof(JexVp9EncBranchCounts, branch) == JEX_VP9_ENCSYMBOL_CONTEXT * 8 &&
                  offsetof(JexVp9EncBranchCounts, tail) == JEX_VP9_ENCSYMBOL_TAIL * 8 &&
                  offsetof(JexVp9EncBranchCounts, segmentTree) == JEX_VP9_ENCSYMBOL_SEGMENT * 8 &&
                  sizeof(JexVp9EncBranchCounts) == JEX_VP9_ENCSYMBOL_KEYS * 8,
              "branch counters in key order");

typedef struct JexVp9EncSymbols {
  uint16_t* data;  // key << 1 | bit
  size_t count;
  size_t capacity;
  JexAllocator* allocator;
  const uint8_t* context;         // the frame context symbols are recorded against
  // The recording thread's own symbol record (cleared by Reset): mode
  // decision counts each decided superblock into them; recording itself
  // counts nothing.
  JexVp9FrameCounts* counts;
  bool failed;
} JexVp9EncSymbols;

extern "C" {

// Empty, nothing allocated yet.
void JexVp9EncSymbolsConstruct(JexVp9EncSymbols* symbols, JexAllocator* allocator);
void JexVp9EncSymbolsDestruct(JexVp9EncSymbols* symbols);
// Starts a tile: no symbols, counts cleared, recorded against context;
// room for expected symbols reserved. False (and failed) when the room or
// the counts cannot be allocated.
bool JexVp9EncSymbolsReset(JexVp9EncSymbols* symbols, const JexVp9FrameContext* context,
                           size_t expected);
// Doubles the room; false and failed when it cannot.
bool JexVp9EncSymbolsGrow_(JexVp9EncSymbols* symbols);
// Writes every recorded symbol with the probabilities of context (the
// recording one, possibly updated since).
void JexVp9EncSymbolsReplay(const JexVp9EncSymbols* symbols, const JexVp9FrameContext* context,
                            JexVp9BoolEncoder* encoder);
// Every key's probability under context, for JexVp9EncSymbolsReplayRange
// (the segment-id tree's 128 until JexVp9EncSymbolsSegmentProbabilities).
void JexVp9EncSymbolsProbabilities(uint8_t probabilities[JEX_VP9_ENCSYMBOL_KEYS],
                                   const JexVp9FrameContext* context);
// The segment-id tree's node probabilities (255 for a node the header
// does not code) into the keys' probabilities.
void JexVp9EncSymbolsSegmentProbabilities(uint8_t probabilities[JEX_VP9_ENCSYMBOL_KEYS],
                                          const uint8_t treeProbs[7]);
// Writes the symbols begin .. end-1 (end at most the count) with the
// probabilities of each key.
void JexVp9EncSymbolsReplayRange(const JexVp9EncSymbols* symbols, size_t begin, size_t end,
                                 const uint8_t* probabilities, JexVp9BoolEncoder* encoder);
void JexVp9FrameCountsClear(JexVp9FrameCounts* counts);
void JexVp9EncBranchCountsClear_(JexVp9EncBranchCounts* branches);
// Adds to branches the branches of the recorded symbols begin .. end-1 (end
// at most the count) coded with the recording context's probabilities:
// what the symbols cost the probabilities they are written with, which
// the branches derived from the symbol counting must match.
void JexVp9EncSymbolsTally(const JexVp9EncSymbols* symbols, size_t begin, size_t end,
                           JexVp9EncBranchCounts* branches);
void JexVp9FrameCountsAdd(JexVp9FrameCounts* target, const JexVp9FrameCounts* source);
}

inline void JexVp9EncSymbolsPut_(JexVp9EncSymbols* s, uint32_t key, uint32_t bit) {
  if (s->count == s->capacity && !JexVp9EncSymbolsGrow_(s)) return;
  s->data[s->count++] = (uint16_t)(key << 1 | bit);
}

// A bit at a fixed probability (1..255).
inline void JexVp9EncSymbolsLiteral(JexVp9EncSymbols* s, uint32_t bit, uint32_t probability) {
  JexVp9EncSymbolsPut_(s, probability, bit & 1);
}

// The key of a bit at the probability *p recorded against context: an
// entry of the context is replayed from the context then given, anything
// else is a fixed value.
inline uint32_t JexVp9EncSymbolKey_(const uint8_t* context, const uint8_t* p) {
  const uintptr_t at = (uintptr_t)p - (uintptr_t)context;
  return at < sizeof(JexVp9FrameContext) ? JEX_VP9_ENCSYMBOL_CONTEXT + (uint32_t)at : *p;
}

// The key of the coefficient tree's node k beyond the pivot (the third
// node of a context's coefficient probabilities): the context's tail
// entry, or the fixed value the pivot gives outside the context.
inline uint32_t JexVp9EncSymbolTailKey_(const uint8_t* context, const uint8_t* pivot, uint32_t k) {
  const uintptr_t at = (uintptr_t)pivot - (uintptr_t)context;
  return at < sizeof(((JexVp9FrameContext*)nullptr)->coef)
             ? JEX_VP9_ENCSYMBOL_TAIL + (uint32_t)(at / 3) * 8 + k
             : JexVp9Pareto8Full[*pivot - 1][k];
}

// A bit at the probability *p (JexVp9EncSymbolKey_).
inline void JexVp9EncSymbolsBool(JexVp9EncSymbols* s, uint32_t bit, const uint8_t* p) {
  JexVp9EncSymbolsPut_(s, JexVp9EncSymbolKey_(s->context, p), bit & 1);
}

// n bits of value from the most significant, walking tree from node 0 with
// the node probabilities at probs.
inline void JexVp9EncSymbolsTree(JexVp9EncSymbols* s, const int8_t* tree, const uint8_t* probs,
                                 uint32_t value, uint32_t n) {
  int32_t node = 0;
  for (int32_t i = (int32_t)n - 1; i >= 0; --i) {
    const uint32_t bit = (value >> i) & 1;
    JexVp9EncSymbolsBool(s, bit, &probs[node >> 1]);
    node = tree[node + (int32_t)bit];
  }
}

// A segment id (0..7) down the segment-id tree: three bits from the most
// significant, at nodes 0, then 1 or 2, then 3 .. 6.
inline void JexVp9EncSymbolsSegmentId(JexVp9EncSymbols* s, uint32_t segmentId) {
  const uint32_t b0 = (segmentId >> 2) & 1, b1 = (segmentId >> 1) & 1, b2 = segmentId & 1;
  JexVp9EncSymbolsPut_(s, JEX_VP9_ENCSYMBOL_SEGMENT, b0);
  JexVp9EncSymbolsPut_(s, JEX_VP9_ENCSYMBOL_SEGMENT + 1 + b0, b1);
  JexVp9EncSymbolsPut_(s, JEX_VP9_ENCSYMBOL_SEGMENT + 3 + 2 * b0 + b1, b2);
}

// The coefficient tree beyond the pivot (the third node of the context at
// pivot), whose eight node probabilities the pivot's Pareto row gives.
inline void JexVp9EncSymbolsTail(JexVp9EncSymbols* s, const int8_t* tree, const uint8_t* pivot,
                                 uint32_t value, uint32_t n) {
  int32_t node = 0;
  for (int32_t i = (int32_t)n - 1; i >= 0; --i) {
    const uint32_t bit = (value >> i) & 1;
    JexVp9EncSymbolsPut_(s, JexVp9EncSymbolTailKey_(s->context, pivot, (uint32_t)node >> 1), bit);
    node = tree[node + (int32_t)bit];
  }
}

#endif

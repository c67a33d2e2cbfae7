/*
 * Turns one block's chosen syntax into a run of symbols on a JexVp9EncSymbols, in the order a VP9
 * decoder reads them. JexVp9EncWriteBlock_ picks the path by frame kind, then by inter or intra
 * block. Multi-valued symbols go through a search of their VP9 tree for the leaf's branch bits.
 * Nothing is kept between calls: neighbour contexts arrive in the block record, and the frame
 * context is only read.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encwriteblock.h"

#include <algorithm>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"

extern "C" {

// Depth-first search for leaf below node, appending each branch taken to bits, first branch
// highest. The caller zeroes bits and n; a failed branch takes its bit back, so both are unchanged
// when false is returned.
bool JexVp9EncTreePath(const int8_t* tree, int32_t node, int32_t leaf, uint32_t* bits,
                       uint32_t* n) {
  for (uint32_t b = 0; b < 2; ++b) {
    const int32_t next = tree[node + (int32_t)b];
    *bits = (*bits << 1) | b;
    *n += 1;
    // An entry of 0 or less is a leaf holding its negated value, so 0 means leaf 0 and not a link
    // back to the root.
    if (next <= 0 ? -next == leaf : JexVp9EncTreePath(tree, next, leaf, bits, n)) return true;
    *bits >>= 1;
    *n -= 1;
  }
  return false;
}

void JexVp9EncWriteTreeLeaf(JexVp9EncSymbols* e, const int8_t* tree, const uint8_t* probs,
                            int32_t leaf) {
  uint32_t bits = 0, n = 0;
  JexVp9EncTreePath(tree, 0, leaf, &bits, &n);
  JexVp9EncSymbolsTree(e, tree, probs, bits, n);
}

// v must not be 0, since the magnitude is coded less one. For v = -30: z = 29, class 1 with base
// 16, offset 13, so integer 1, fraction 2, high 1.
JexVp9EncMvParts JexVp9EncSplitMvComponent(int32_t v) {
  JexVp9EncMvParts m;
  m.sign = v < 0;
  const uint32_t z = (uint32_t)(v < 0 ? -v : v) - 1;
  // Class 0 covers z up to 15; the zero test also keeps __builtin_clz from an undefined argument.
  m.mvClass = (z >> 3) == 0 ? 0 : std::min<uint32_t>(10, 31 - (uint32_t)__builtin_clz(z >> 3));
  const uint32_t offset = z - (m.mvClass ? 2u << (m.mvClass + 2) : 0);
  m.integer = offset >> 3;
  m.fraction = (offset >> 1) & 3;
  m.high = offset & 1;
  return m;
}

void JexVp9EncWriteIntraFrameBlockHeader_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                                          const JexVp9EncBlockSyntax* b) {
  JexVp9EncSymbolsBool(e, b->skip, &fc->skip[b->skipContext]);
  JexVp9EncWriteTreeLeaf(e, JexVp9IntraModeTree, JexVp9KfYModeProb[b->aboveMode][b->leftMode],
                         b->mode);
  JexVp9EncWriteTreeLeaf(e, JexVp9IntraModeTree, JexVp9KfUvModeProb[b->mode], b->uvMode);
}

void JexVp9EncWriteInterFrameBlockHeader_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                                          const JexVp9EncBlockSyntax* b) {
  JexVp9EncSymbolsBool(e, b->skip, &fc->skip[b->skipContext]);
  JexVp9EncSymbolsBool(e, b->isInter ? 1 : 0, &fc->intraInter[b->intraInterContext]);
}

void JexVp9EncWriteRefFrame_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                             const JexVp9EncBlockSyntax* b) {
  JexVp9EncSymbolsBool(e, 0, &fc->singleRef[b->singleRefContext][0]);
}

// m.high is not written. A VP9 decoder takes an absent high bit as 1, which matches even
// differences only.
void JexVp9EncWriteMvComponent_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc, uint32_t comp,
                                int32_t v) {
  const JexVp9EncMvParts m = JexVp9EncSplitMvComponent(v);
  JexVp9EncSymbolsBool(e, m.sign, &fc->mvSign[comp]);
  JexVp9EncWriteTreeLeaf(e, JexVp9MvClassTree, fc->mvClasses[comp], (int32_t)m.mvClass);
  if (m.mvClass == 0) {
    JexVp9EncSymbolsBool(e, m.integer, &fc->mvClass0[comp][0]);
  } else {
    // Class c carries c integer bits, lowest first.
    for (uint32_t i = 0; i < m.mvClass; ++i)
      JexVp9EncSymbolsBool(e, (m.integer >> i) & 1, &fc->mvBits[comp][i]);
  }
  JexVp9EncWriteTreeLeaf(e, JexVp9MvFpTree,
                         m.mvClass == 0 ? fc->mvClass0Fp[comp][m.integer] : fc->mvFp[comp],
                         (int32_t)m.fraction);
}

void JexVp9EncWriteInterBlockModes_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                                    const JexVp9EncBlockSyntax* b) {
  JexVp9EncWriteRefFrame_(e, fc, b);
  JexVp9EncWriteTreeLeaf(e, JexVp9InterModeTree, fc->interMode[b->interModeContext],
                         b->mode - JEX_VP9_NEARESTMV);
  if (b->mode != JEX_VP9_NEWMV) return;
  const int32_t dRow = b->mv.row - b->best.row, dCol = b->mv.col - b->best.col;
  // The joint tells the decoder which components follow, so a zero one is skipped: dRow 0 with
  // dCol -6 gives joint 1.
  const uint32_t joint = (dRow != 0 ? 2u : 0u) | (dCol != 0 ? 1u : 0u);
  JexVp9EncWriteTreeLeaf(e, JexVp9MvJointTree, fc->mvJoints, (int32_t)joint);
  if (dRow != 0) JexVp9EncWriteMvComponent_(e, fc, 0, dRow);
  if (dCol != 0) JexVp9EncWriteMvComponent_(e, fc, 1, dCol);
}

void JexVp9EncWriteBlock_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                          const JexVp9EncBlockSyntax* b) {
  if (!b->interFrame) {
    JexVp9EncWriteIntraFrameBlockHeader_(e, fc, b);
    return;
  }
  JexVp9EncWriteInterFrameBlockHeader_(e, fc, b);
  if (b->isInter) {
    JexVp9EncWriteInterBlockModes_(e, fc, b);
  } else {
    JexVp9EncWriteTreeLeaf(e, JexVp9IntraModeTree, fc->yMode[b->sizeGroup], b->mode);
    // The luma mode selects these probabilities, so it has to be written first.
    JexVp9EncWriteTreeLeaf(e, JexVp9IntraModeTree, fc->uvMode[b->mode], b->uvMode);
  }
}
}

// The VP9 encoder's block syntax writers: a block's mode information (skip,
// is-inter, modes, reference, vector), its transform size, and the pieces
// of its coefficient tokens, each in the order and the contexts a decoder
// reads them. They write into a tile's symbol record (jexvp9encsymbols.h),
// which counts the symbols against the frame context and later replays
// them with the frame's final probabilities; the caller has chosen every
// value and context. Tokens are walked by a sink, the record or a rate
// count, so that mode decision prices exactly what is written.
//
// The syntax this encoder uses: no segmentation, no switchable filter,
// LAST as the only reference, quarter-sample vectors. A frame that chooses
// transform sizes per block writes tx_size right
// after the block's header; JexVp9EncWriteBlock_ serves frames whose
// transform mode fixes the sizes.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCWRITEBLOCK_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCWRITEBLOCK_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

// The categories of the large coefficient tokens (CAT1 .. CAT6): the
// smallest magnitude of each and its count of extra bits.
inline constexpr int16_t kJexVp9TokenCategoryBase[6] = {5, 7, 11, 19, 35, 67};
inline constexpr uint8_t kJexVp9TokenCategoryBits[6] = {1, 2, 3, 4, 5, 14};

// The mode information of a block of 8x8 or more, as chosen.
typedef struct JexVp9EncBlockSyntax {
  bool interFrame;        // the frame codes inter syntax
  uint8_t skip;           // no tokens follow
  uint8_t skipContext;    // 0..2
  // Intra frames: the key-frame probabilities by the neighbours' modes.
  uint8_t aboveMode, leftMode;
  // Inter frames.
  bool isInter;
  uint8_t intraInterContext;  // 0..3
  uint8_t sizeGroup;          // intra mode probabilities: 1 8x8, 2 16x16, 3 larger
  uint8_t singleRefContext;   // 0..4
  uint8_t interModeContext;   // 0..6
  uint8_t mode;    // DC_PRED .. TM_PRED, or NEARESTMV .. NEWMV
  uint8_t uvMode;  // of an intra block
  JexVp9Mv mv;     // NEWMV: the vector, coded against best
  JexVp9Mv best;
} JexVp9EncBlockSyntax;

// A vector component's class, integer part, eighths and parity, as the
// format splits a nonzero difference v (in eighths of a sample).
typedef struct JexVp9EncMvParts {
  uint32_t sign, mvClass, integer, fraction, high;
} JexVp9EncMvParts;

extern "C" {

// A tree symbol's path from node: the branch bits, first branch highest,
// appended to *bits, and their count added to *n. False when the tree
// has no such leaf.
bool JexVp9EncTreePath(const int8_t* tree, int32_t node, int32_t leaf, uint32_t* bits,
                       uint32_t* n);
// The leaf's branches with the node probabilities at probs.
void JexVp9EncWriteTreeLeaf(JexVp9EncSymbols* e, const int8_t* tree, const uint8_t* probs,
                            int32_t leaf);
JexVp9EncMvParts JexVp9EncSplitMvComponent(int32_t v);

// Intra frames: skip, then the luma mode with the key-frame probabilities
// of the neighbours' modes and the chroma mode under it.
void JexVp9EncWriteIntraFrameBlockHeader_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                                          const JexVp9EncBlockSyntax* b);
// Inter frames: skip and is_inter.
void JexVp9EncWriteInterFrameBlockHeader_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                                          const JexVp9EncBlockSyntax* b);
// single_ref_p1 0: LAST (no compound prediction).
void JexVp9EncWriteRefFrame_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                             const JexVp9EncBlockSyntax* b);
// The reference, inter_mode in its context, and for NEWMV the difference
// mv - best: the joint, then each differing component, vertical first.
void JexVp9EncWriteInterBlockModes_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                                    const JexVp9EncBlockSyntax* b);
// Component comp (0 vertical, 1 horizontal) of a nonzero difference v in
// eighths of a sample: sign, class, integer bits (lowest first), the
// fraction; no high-precision bit.
void JexVp9EncWriteMvComponent_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc, uint32_t comp,
                                int32_t v);
// The whole mode information of a block of 8x8 or more; its tokens follow
// unless it is skipped.
void JexVp9EncWriteBlock_(JexVp9EncSymbols* e, const JexVp9FrameContext* fc,
                          const JexVp9EncBlockSyntax* b);
}

// The first token context of a transform block (0..2) from the above and
// left non-zero flags over its width and height (1, 2, 4 or 8 flags for
// size codes 2..5, 4x4 .. 32x32).
inline uint32_t JexVp9TokenContextInit(const uint8_t* above, const uint8_t* left,
                                       uint32_t txSizeCode) {
  const uint32_t n = 1u << (txSizeCode - 2);
  uint32_t a = 0, l = 0;
  for (uint32_t i = 0; i < n; ++i) {
    a |= above[i];
    l |= left[i];
  }
  return (a != 0) + (l != 0);
}

// The extra bits of a category token (5 .. 10) of the given magnitude:
// v = magnitude - the category's base, most significant bit first, each
// at the format's fixed probability.
template <typename Sink>
void JexVp9WriteTokenExtraBits(Sink* e, uint32_t token, uint32_t magnitude) {
  static const uint8_t* const kProbs[6] = {JexVp9Cat1Prob, JexVp9Cat2Prob, JexVp9Cat3Prob,
                                           JexVp9Cat4Prob, JexVp9Cat5Prob, JexVp9Cat6Prob};
  const uint32_t k = token - 5;
  const uint32_t extra = magnitude - (uint32_t)kJexVp9TokenCategoryBase[k];
  for (int32_t b = kJexVp9TokenCategoryBits[k] - 1, i = 0; b >= 0; --b, ++i)
    e->Bool((extra >> b) & 1, &kProbs[k][i]);
}

#endif

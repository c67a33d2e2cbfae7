// Motion vector candidates, nearest and near vectors.
#include "jex/video/vp9/codec/common/jexvp9mvref.h"

#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

inline bool Same_(JexVp9Mv a, JexVp9Mv b) { return a.col == b.col && a.row == b.row; }

// Holds up to two different vectors in the order they were found. Entries that are never filled
// stay zero, so a search that finds nothing yields zero vectors.
struct List_ {
  JexVp9Mv mv[2] = {{0, 0}, {0, 0}};
  int count = 0;
  // False once the list is full.
  bool Add(JexVp9Mv v) {
    // A vector equal to the first one is dropped and the call still returns true, so the search
    // goes on looking for a different second one.
    if (count == 0) {
      mv[count++] = v;
    } else if (count == 1 && !Same_(v, mv[0])) {
      mv[count++] = v;
    }
    return count < 2;
  }
};

const int8_t (*Table_(uint32_t log2Width, uint32_t log2Height, uint32_t rowsAbove,
                      uint32_t columnsLeft))[2] {
  // Each width from 8 samples up owns three slots: height half the width, equal, and double. 8x8
  // gives 3 x 0 + 1 = 1, 64x32 gives 3 x 3 + 0 = 9. Sizes below 8x8 share slot 0: 4x4 computes -2
  // and is moved there by the range test.
  int slot = 3 * ((int)log2Width - 3) + ((int)log2Height - (int)log2Width + 1);
  if (slot < 0 || slot > 11) slot = 0;
  // The masks wrap instead of clamping, so 4 rows above would select the same entry as 0. The two
  // counts have to arrive already limited to 0..3.
  return JexVp9MvRefBlocks[slot][rowsAbove & 3][columnsLeft & 3];
}

inline bool Usable_(const int8_t* e, uint32_t column, uint32_t row, uint32_t columnCount,
                    uint32_t rowCount) {
  // The offset (0, 0) would be the block itself, so it marks an entry without a neighbour.
  if (e[0] == 0 && e[1] == 0) return false;
  // One unsigned comparison per axis covers both ends. At column 0 an offset of -1 wraps to
  // 0xFFFFFFFF, which is not below columnCount, so positions left of or above the grid are refused
  // too.
  return column + (uint32_t)(int32_t)e[0] < columnCount && row + (uint32_t)(int32_t)e[1] < rowCount;
}

inline ptrdiff_t Offset_(const int8_t* e, uint32_t stride) {
  // The stride is widened to a signed type before the multiplication, because the offsets can be
  // negative: (-1, -1) with stride 100 must give -101 records.
  return (ptrdiff_t)e[0] + (ptrdiff_t)e[1] * (ptrdiff_t)stride;
}

inline JexVp9Mv Scaled_(const JexVp9FrameHeader* state, const JexVp9BlockMotion& m, int slot,
                        uint8_t reference) {
  JexVp9Mv v = m.mv[3][slot];
  // References with different sign biases lie in opposite temporal directions, so the vector is
  // mirrored to predict from the wanted reference. The vector is always that of sub-block 3,
  // whichever sub-block is being searched for.
  if (state->refFrameSignBias[m.refFrame[slot] & 3] != state->refFrameSignBias[reference & 3]) {
    v.col = (int16_t)-v.col;
    v.row = (int16_t)-v.row;
  }
  return v;
}

// The vectors of the other references of one block, sign-corrected; false
// once the list is full.
bool AddDifferent_(const JexVp9FrameHeader* state, const JexVp9BlockMotion& m, uint8_t reference,
                   List_* list) {
  // An intra block has no vectors to offer; true lets the search continue with the next neighbour.
  if (m.refFrame[0] == 0) return true;
  if (m.refFrame[0] != reference && !list->Add(Scaled_(state, m, 0, reference))) return false;
  // The two vectors are compared as stored, before sign correction. If both slots hold (4, 0) and
  // only the second reference has the opposite bias, the second would become (-4, 0), yet it is
  // skipped. This decides which candidates are found, so the comparison cannot be moved behind
  // Scaled_.
  if (m.refFrame[1] != 0 && m.refFrame[1] != reference && !Same_(m.mv[3][1], m.mv[3][0]) &&
      !list->Add(Scaled_(state, m, 1, reference)))
    return false;
  return true;
}

inline int16_t ClampMvComponent_(int v, int low, int high) {
  return (int16_t)(v < low ? low : (v > high ? high : v));
}

// Stores v in one 32-bit write.
inline void Put_(JexVp9Mv* to, JexVp9Mv v) {
  // Col goes into the low half because it is the first member of JexVp9Mv, which matches the
  // struct's layout on a little-endian machine.
  const uint32_t word = (uint32_t)(uint16_t)v.col | (uint32_t)(uint16_t)v.row << 16;
  __builtin_memcpy(to, &word, sizeof word);
}

void Lower_(JexVp9Mv* v, bool allowHighPrecision) {
  // The finest precision survives only if the frame allows it and both components are shorter than
  // 8 samples (64 eighths). One long component costs the other its last bit as well: (65, 3)
  // becomes (64, 2).
  bool high = allowHighPrecision && (v->col < 64 && v->col > -64) && (v->row < 64 && v->row > -64);
  if (high) return;
  // Odd values move one step towards zero, so 7 becomes 6 and -7 becomes -6. Even values stay as
  // they are.
  if (v->col & 1) v->col = (int16_t)(v->col + (v->col > 0 ? -1 : 1));
  if (v->row & 1) v->row = (int16_t)(v->row + (v->row > 0 ? -1 : 1));
}

}  // namespace

// Sums a weight for the mode of each of the first two table neighbours and maps the sum to a
// context. It has to stay in step with the counter in FindMvCandidatesIn_, since a caller may take
// the context from here and pass a null modeContext there. Without usable neighbours the sum is 0.
uint8_t JexVp9GetMvModeContext_(const JexVp9BlockModeInfo* mode, uint32_t stride, uint32_t column,
                                uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                uint32_t columnCount, uint32_t rowCount, uint32_t rowsAbove,
                                uint32_t columnsLeft) {
  const int8_t(*table)[2] = Table_(log2Width, log2Height, rowsAbove, columnsLeft);
  uint32_t counter = 0;
  if (rowsAbove != 0 || columnsLeft != 0)
    for (int i = 0; i < 2; ++i)
      if (Usable_(table[i], column, row, columnCount, rowCount))
        counter += JexVp9ModeToCounter[mode[Offset_(table[i], stride)].subModes[3] % 14];
  return JexVp9CounterToContext[counter < 19 ? counter : 18];
}

namespace {

// The candidate search; columnCount bounds the usable neighbours (the end of
// the tile), frameColumns the clamp of the candidates (the frame's edge).
// The search ends once it has `wanted` candidates (1 or 2): the candidates
// are found in a fixed order, so the first is the same whether the search
// goes on for a second or not; the mode context always counts both of the
// nearest neighbours.
[[gnu::always_inline]] inline void FindMvCandidatesIn_(
    const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
    const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous, uint32_t stride,
    uint8_t reference, uint32_t column, uint32_t row, uint32_t log2Width, uint32_t log2Height,
    uint32_t columnCount, uint32_t frameColumns, uint32_t rowCount, uint32_t rowsAbove,
    uint32_t columnsLeft, uint32_t firstSubBlock, uint32_t secondSubBlock, JexVp9Mv list[2],
    uint8_t* modeContext, int wanted = 2) {
  const int8_t(*table)[2] = Table_(log2Width, log2Height, rowsAbove, columnsLeft);
  List_ found;
  uint32_t counter = 0;
  const bool neighbours = rowsAbove != 0 || columnsLeft != 0;
  bool open = true;
  // Returns whether to keep searching. With wanted 1 the first vector ends the search; with wanted
  // 2 a duplicate of the first leaves it open.
  auto add = [&](JexVp9Mv v) { return found.Add(v) && found.count < wanted; };
  // The usable neighbours, each looked up once when the first pass reaches
  // it: a search that ends early never looks at the farther ones, and the
  // second pass runs only after the first has looked at all eight.
  const JexVp9BlockMotion* near[8] = {};
  // Leaves near[i] null for an unusable entry, which is what the later pass over near[] tests
  // instead of calling Usable_ again.
  auto lookUp = [&](int i) {
    if (Usable_(table[i], column, row, columnCount, rowCount))
      near[i] = motion + Offset_(table[i], stride);
    return near[i];
  };
  if (neighbours) {
    // Only the two nearest neighbours are asked for a particular sub-block's vector; the other six
    // always give that of sub-block 3.
    const uint32_t pick[2] = {firstSubBlock & 3, secondSubBlock & 3};
    for (int i = 0; i < 2; ++i) {
      if (lookUp(i) == nullptr) continue;
      if (modeContext != nullptr)
        counter += JexVp9ModeToCounter[mode[near[i] - motion].subModes[3] % 14];
      // The test comes after the counting, so a list that is already complete does not cut the
      // second neighbour out of the mode context.
      if (!open) continue;
      const JexVp9BlockMotion& m = *near[i];
      // A neighbour gives at most one vector in this pass: its second slot is looked at only if
      // the first uses another reference.
      if (m.refFrame[0] == reference)
        open = add(m.mv[pick[i]][0]);
      else if (m.refFrame[1] == reference)
        open = add(m.mv[pick[i]][1]);
    }
    for (int i = 2; i < 8 && open; ++i) {
      if (lookUp(i) == nullptr) continue;
      const JexVp9BlockMotion& m = *near[i];
      if (m.refFrame[0] == reference)
        open = add(m.mv[3][0]);
      else if (m.refFrame[1] == reference)
        open = add(m.mv[3][1]);
    }
  }
  // The previous frame's block at this position ranks behind all eight neighbours with the same
  // reference, but ahead of any vector taken from a different reference.
  if (open && previous != nullptr) {
    if (previous->refFrame[0] == reference)
      open = add(previous->mv[3][0]);
    else if (previous->refFrame[1] == reference)
      open = add(previous->mv[3][1]);
  }
  if (open && neighbours)
    for (int i = 0; i < 8 && open; ++i)
      if (near[i] != nullptr) open = AddDifferent_(state, *near[i], reference, &found) && found.count < wanted;
  // This is the last source, so the result is not needed. Whatever is still missing stays zero.
  if (open && previous != nullptr) AddDifferent_(state, *previous, reference, &found);

  // Sizes below 8 samples count as 8, because the position is known only to the 8x8 block.
  const int width = 8 << ((log2Width > 3 ? log2Width : 3) - 3);
  const int height = 8 << ((log2Height > 3 ? log2Height : 3) - 3);
  for (int k = 0; k < 2; ++k) {
    // One column is 8 samples of 8 eighths, hence 64, and 128 is the 16-sample margin. For a
    // 64-wide block at column 8 of 13 the range is -640 to 8 x (8 x 5 - 64) + 128 = -64, so even a
    // zero vector is moved to -64. The casts to int matter, as unsigned arithmetic would wrap for
    // such an overhanging block.
    list[k].col = ClampMvComponent_(found.mv[k].col, -64 * (int)column - 128,
                                    8 * (8 * ((int)frameColumns - (int)column) - width) + 128);
    list[k].row = ClampMvComponent_(found.mv[k].row, -64 * (int)row - 128,
                                    8 * (8 * ((int)rowCount - (int)row) - height) + 128);
  }
  if (modeContext != nullptr) *modeContext = JexVp9CounterToContext[counter < 19 ? counter : 18];
}

}  // namespace

void JexVp9FindMvCandidates_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                             const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                             uint32_t stride, uint8_t reference, uint32_t column, uint32_t row,
                             uint32_t log2Width, uint32_t log2Height, uint32_t columnCount,
                             uint32_t rowCount, uint32_t rowsAbove, uint32_t columnsLeft,
                             uint32_t firstSubBlock, uint32_t secondSubBlock, JexVp9Mv list[2],
                             uint8_t* modeContext) {
  // Passing columnCount twice makes the neighbour limit and the clamping edge the same. The list
  // is returned clamped but without precision lowering.
  FindMvCandidatesIn_(state, mode, motion, previous, stride, reference, column, row, log2Width,
                      log2Height, columnCount, columnCount, rowCount, rowsAbove, columnsLeft,
                      firstSubBlock, secondSubBlock, list, modeContext);
}

void JexVp9FindBestMvsInTile_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                        const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                        uint32_t stride, const uint8_t references[2], uint32_t column, uint32_t row,
                        uint32_t log2Width, uint32_t log2Height, uint32_t columnCount,
                              uint32_t frameColumns,
                        uint32_t rowCount, uint32_t rowsAbove, uint32_t columnsLeft,
                        JexVp9Mv nearest[2], JexVp9Mv nearMv[2], JexVp9Mv best[2],
                        uint8_t modeContext[2]) {
  JexVp9FindBestMvsInTileUpTo_(state, mode, motion, previous, stride, references, column, row, log2Width,
                               log2Height, columnCount, frameColumns, rowCount, rowsAbove, columnsLeft, 2,
                               nearest, nearMv, best, modeContext);
}

void JexVp9FindBestMvsInTileUpTo_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                                  const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                                  uint32_t stride, const uint8_t references[2], uint32_t column,
                                  uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                  uint32_t columnCount, uint32_t frameColumns, uint32_t rowCount,
                                  uint32_t rowsAbove, uint32_t columnsLeft, uint32_t wanted,
                                  JexVp9Mv nearest[2], JexVp9Mv nearMv[2], JexVp9Mv best[2],
                                  uint8_t modeContext[2]) {
  for (int slot = 0; slot < 2; ++slot) {
    if (references[slot] == 0) continue;
    JexVp9Mv list[2];
    // Sub-block 3 stands for the whole block, hence the pair (3, 3). A wanted value other than 1
    // is treated as 2.
    FindMvCandidatesIn_(state, mode, motion, previous, stride, references[slot], column, row,
                        log2Width, log2Height, columnCount, frameColumns, rowCount, rowsAbove,
                        columnsLeft, 3, 3, list,
                        modeContext != nullptr ? &modeContext[slot] : nullptr, wanted == 1 ? 1 : 2);
    // Lowering follows the clamp and the duplicate test, so nearest and near can end up equal: 6
    // and 7 are different candidates, but both become 6.
    for (JexVp9Mv& v : list) Lower_(&v, state->allowHighPrecisionMv != 0);
    // Each output as one word: a vector read back from its two halves'
    // stores would wait for them to leave the store buffer.
    Put_(&nearest[slot], list[0]);
    Put_(&best[slot], list[0]);
    Put_(&nearMv[slot], list[1]);
  }
}

void JexVp9FindBestMvs_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                        const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                        uint32_t stride, const uint8_t references[2], uint32_t column, uint32_t row,
                        uint32_t log2Width, uint32_t log2Height, uint32_t columnCount,
                        uint32_t rowCount, uint32_t rowsAbove, uint32_t columnsLeft,
                        JexVp9Mv nearest[2], JexVp9Mv nearMv[2], JexVp9Mv best[2],
                        uint8_t modeContext[2]) {
  JexVp9FindBestMvsInTile_(state, mode, motion, previous, stride, references, column, row,
                           log2Width, log2Height, columnCount, columnCount, rowCount, rowsAbove,
                           columnsLeft, nearest, nearMv, best, modeContext);
}

void JexVp9AppendSub8x8MvsInTile_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                            const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                            uint32_t stride, const uint8_t references[2], uint32_t column,
                            uint32_t row, uint32_t columnCount, uint32_t frameColumns, uint32_t rowCount,
                            uint32_t rowsAbove, uint32_t columnsLeft, uint32_t subBlock,
                            JexVp9Mv nearest[2], JexVp9Mv nearMv[2], uint8_t modeContext[2]) {
  static const uint32_t kPairs[4][2] = {{2, 1}, {3, 1}, {2, 3}, {3, 3}};
  // The search below always runs for two candidates, because for sub-blocks 1 to 3 either entry
  // may turn out to be the one that differs from nearest.
  const uint32_t b = subBlock & 3;
  for (int slot = 0; slot < 2; ++slot) {
    if (references[slot] == 0) continue;
    JexVp9Mv list[2];
    FindMvCandidatesIn_(state, mode, motion, previous, stride, references[slot], column, row, 3, 3,
                        columnCount, frameColumns, rowCount, rowsAbove, columnsLeft, kPairs[b][0],
                        kPairs[b][1], list, modeContext != nullptr ? &modeContext[slot] : nullptr);
    const JexVp9Mv zero = {0, 0};
    JexVp9Mv near = zero, first;
    // Sub-block 0 has no earlier sub-block to lean on, so both results come straight from the
    // search. Unlike in JexVp9FindBestMvsInTileUpTo_, they are not passed through Lower_.
    if (b == 0) {
      first = list[0];
      near = list[1];
    } else {
      // Sub-blocks 1 and 2 take sub-block 0's vector as nearest, and sub-block 3 takes that of
      // sub-block 2. The caller must therefore have stored the earlier vectors in the current
      // record before asking for the next sub-block.
      first = motion->mv[b == 3 ? 2 : 0][slot];
      JexVp9Mv candidates[4] = {motion->mv[1][slot], motion->mv[0][slot], list[0], list[1]};
      // Near is the first candidate that differs from nearest. Sub-block 3 starts with sub-blocks
      // 1 and 0; the others go directly to the searched list. For sub-block 3 with nearest A,
      // sub-block 1 at A and sub-block 0 at B, near is B. If all candidates equal nearest, near
      // stays zero.
      int from = b == 3 ? 0 : 2;
      for (int k = from; k < 4; ++k)
        if (!Same_(candidates[k], first)) {
          near = candidates[k];
          break;
        }
    }
    nearest[slot] = first;
    nearMv[slot] = near;
  }
}

void JexVp9AppendSub8x8Mvs_(const JexVp9FrameHeader* state, const JexVp9BlockModeInfo* mode,
                            const JexVp9BlockMotion* motion, const JexVp9BlockMotion* previous,
                            uint32_t stride, const uint8_t references[2], uint32_t column,
                            uint32_t row, uint32_t columnCount, uint32_t rowCount,
                            uint32_t rowsAbove, uint32_t columnsLeft, uint32_t subBlock,
                            JexVp9Mv nearest[2], JexVp9Mv nearMv[2], uint8_t modeContext[2]) {
  JexVp9AppendSub8x8MvsInTile_(state, mode, motion, previous, stride, references, column, row,
                               columnCount, columnCount, rowCount, rowsAbove, columnsLeft, subBlock,
                               nearest, nearMv, modeContext);
}

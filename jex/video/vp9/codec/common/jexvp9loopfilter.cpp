#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"

#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9codeccommonlog_impl.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"

namespace {

// Edge patterns by transform size: eight 4-bit fields along a 64-sample
// run, each the size code (bits 0-1) and the two internal flags (bits 2-3)
// at one 8x8 position.
constexpr uint32_t kLumaPattern[4] = {0xDDDEDDDE, 0x22222222, 0x03030303, 0x00030003};
constexpr uint32_t kChromaPattern[4] = {0x0D0D0D0E, 0x02020202, 0x00030003, 0x00000003};

uint32_t ParameterWord_(uint32_t level, uint32_t sharpness) {
  uint32_t shift = sharpness == 0 ? 0 : (sharpness <= 4 ? 1 : 2);
  uint32_t limit = level >> shift;
  if (sharpness > 0 && limit > 9 - sharpness) limit = 9 - sharpness;
  if (limit < 1) limit = 1;
  uint32_t blimit = 2 * (level + 2) + limit;
  uint32_t thresh = level >> 4;
  return limit | (blimit << 8) | (thresh << 16) | (level << 24);
}

int32_t ClampLevel_(int32_t v) { return v < 0 ? 0 : (v > 63 ? 63 : v); }

uint32_t ModeClass_(uint32_t mode) { return mode == 10 || mode == 11 || mode == 13 ? 1 : 0; }

const JexVp9CodecCommonOptimizedFunctions& Slots_() {
  return JexVp9CodecCommonOptimizedFunctionsJumpTable;
}

struct Params_ {
  uint8_t limit, blimit, thresh;
};

Params_ Luma_(uint32_t word) {
  return {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)((word >> 16) & 3)};
}
Params_ Chroma_(uint32_t word) {
  return {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)((word >> 24) & 3)};
}

void Vertical_(uint32_t count, uint8_t* p, uint32_t stride, int32_t code, Params_ a, Params_ b) {
  Slots_().JexVp9DeblockVerticalEdge_(count, p, stride, code, a.limit, a.blimit, a.thresh,
                                      b.limit, b.blimit, b.thresh);
}
void Horizontal_(uint32_t count, uint8_t* p, uint32_t stride, int32_t code, Params_ a, Params_ b) {
  Slots_().JexVp9DeblockHorizontalEdge_(count, p, stride, code, a.limit, a.blimit, a.thresh,
                                        b.limit, b.blimit, b.thresh);
}

// One pair of 8-sample edge segments (upper and lower for vertical edges,
// left and right for horizontal ones): one 16-sample call when both have
// the same code, else one call per segment that has a code. Words wordA and
// wordB give the parameters (luma thresh from bits 16-17, chroma from 24-25).
template <bool kVertical, bool kChroma>
inline void Pair_(uint8_t* first, uint8_t* second, uint32_t stride, uint32_t codeA, uint32_t codeB,
                  uint32_t wordA, uint32_t wordB) {
  auto call = kVertical ? Slots_().JexVp9DeblockVerticalEdge_
                        : Slots_().JexVp9DeblockHorizontalEdge_;
  const Params_ a = kChroma ? Chroma_(wordA) : Luma_(wordA);
  if (codeA != 0 && codeA == codeB) {
    const Params_ b = kChroma ? Chroma_(wordB) : Luma_(wordB);
    call(16, first, stride, (int32_t)codeA, a.limit, a.blimit, a.thresh, b.limit, b.blimit,
         b.thresh);
    return;
  }
  if (codeA != 0)
    call(8, first, stride, (int32_t)codeA, a.limit, a.blimit, a.thresh, a.limit, a.blimit,
         a.thresh);
  if (codeB != 0) {
    const Params_ b = kChroma ? Chroma_(wordB) : Luma_(wordB);
    call(8, second, stride, (int32_t)codeB, b.limit, b.blimit, b.thresh, b.limit, b.blimit,
         b.thresh);
  }
}

// Superblock extent in 8x8 units, clipped to the picture.
uint32_t Units_(uint32_t samples, uint32_t start) {
  if (start >= samples) return 0;
  uint32_t left = samples - start;
  if (left > 64) left = 64;
  return (left + 7) / 8;
}

// The luma edges of one superblock, in the filter's order: vertical edges
// by pairs of 8x8 rows, left to right, each block's left edge before its
// internal one; horizontal edges by rows of 8x8 blocks, top edge before the
// internal one. Words without an edge of the pass are skipped at once.
void LumaSuperblock_(const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture, uint32_t sbCol,
                     uint32_t sbRow, uint32_t width, uint32_t height, bool vertical) {
  uint32_t x0 = sbCol * 64, y0 = sbRow * 64;
  uint32_t cols = Units_(width, x0), rows = Units_(height, y0);
  // Never past the edge map, whatever rectangle and size the caller gives.
  if (x0 / 8 + cols > info->stride) cols = x0 / 8 < info->stride ? info->stride - x0 / 8 : 0;
  if (y0 / 8 + rows > info->rows) rows = y0 / 8 < info->rows ? info->rows - y0 / 8 : 0;
  if (cols == 0 || rows == 0) return;
  const uint32_t stride = picture->lumaPitch;
  const JexSizeT wordStride = info->stride;
  const uint32_t* words = info->edges + (JexSizeT)(y0 / 8) * wordStride + x0 / 8;
  uint8_t* origin = picture->y + (JexSizeT)y0 * stride + x0;
  if (vertical) {
    constexpr uint32_t kBits = (3u << 22) | (1u << 19);
    for (uint32_t r = 0; r < rows; r += 2) {
      const uint32_t* wa = words + r * wordStride;
      const uint32_t* wb = r + 1 < rows ? wa + wordStride : nullptr;
      uint8_t* p = origin + (JexSizeT)(8 * r) * stride;
      uint8_t* q = p + 8 * (JexSizeT)stride;
      for (uint32_t c = 0; c < cols; ++c, p += 8, q += 8) {
        const uint32_t a = wa[c], b = wb != nullptr ? wb[c] : 0;
        if (((a | b) & kBits) == 0) continue;
        Pair_<true, false>(p, q, stride, (a >> 22) & 3, (b >> 22) & 3, a, b);
        Pair_<true, false>(p + 4, q + 4, stride, (a >> 19) & 1, (b >> 19) & 1, a, b);
      }
    }
  } else {
    constexpr uint32_t kBits = (3u << 20) | (1u << 18);
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* w = words + r * wordStride;
      uint8_t* p = origin + (JexSizeT)(8 * r) * stride;
      uint8_t* q = p + 4 * (JexSizeT)stride;
      for (uint32_t c = 0; c < cols; c += 2, p += 16, q += 16) {
        const uint32_t a = w[c], b = c + 1 < cols ? w[c + 1] : 0;
        if (((a | b) & kBits) == 0) continue;
        Pair_<false, false>(p, p + 8, stride, (a >> 20) & 3, (b >> 20) & 3, a, b);
        Pair_<false, false>(q, q + 8, stride, (a >> 18) & 1, (b >> 18) & 1, a, b);
      }
    }
  }
}

// One pair of chroma blocks (j, j + 1 across the edge direction) of both
// planes at offsets oa and ob: shortened blocks at the picture's edge get
// calls of their own length, whole ones a 16-sample call when both have the
// same code or a call over both planes at once.
template <bool kVertical>
inline void ChromaPair_(JexVp9FrameBuffer* picture, uint32_t stride, JexSizeT oa, JexSizeT ob,
                        uint32_t codeA, uint32_t codeB, uint32_t wordA, uint32_t wordB,
                        uint32_t spanA, uint32_t spanB) {
  if (codeA != 0 && codeA == codeB && spanA == 8 && spanB == 8) {
    Pair_<kVertical, true>(picture->u + oa, nullptr, stride, codeA, codeB, wordA, wordB);
    Pair_<kVertical, true>(picture->v + oa, nullptr, stride, codeA, codeB, wordA, wordB);
    return;
  }
  auto one = [&](JexSizeT o, uint32_t code, uint32_t word, uint32_t span) {
    const Params_ p = Chroma_(word);
    uint8_t* u = picture->u + o;
    uint8_t* v = picture->v + o;
    if (span == 8) {
      auto dual = kVertical ? Slots_().JexVp9DeblockVerticalEdgeDual8_
                            : Slots_().JexVp9DeblockHorizontalEdgeDual8_;
      dual((int32_t)code, u, v, stride, p.limit, p.blimit, p.thresh);
      return;
    }
    auto call = kVertical ? Slots_().JexVp9DeblockVerticalEdge_
                          : Slots_().JexVp9DeblockHorizontalEdge_;
    call(span, u, stride, (int32_t)code, p.limit, p.blimit, p.thresh, p.limit, p.blimit, p.thresh);
    call(span, v, stride, (int32_t)code, p.limit, p.blimit, p.thresh, p.limit, p.blimit, p.thresh);
  };
  if (codeA != 0) one(oa, codeA, wordA, spanA);
  if (codeB != 0) one(ob, codeB, wordB, spanB);
}

// Chroma edges of one superblock: 8x8 chroma blocks, each keeping its state
// in the word of its top-left 8x8 luma block. Edges in the order the filter
// defines: along the edge direction, each block's outer edge before its
// inner one.
template <bool kVertical>
void ChromaSuperblockPass_(const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture,
                           uint32_t sbCol, uint32_t sbRow, uint32_t width, uint32_t height) {
  uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  uint32_t x0 = sbCol * 32, y0 = sbRow * 32;
  if (x0 >= cw || y0 >= ch) return;
  uint32_t extentX = cw - x0 < 32 ? cw - x0 : 32, extentY = ch - y0 < 32 ? ch - y0 : 32;
  uint32_t cols = (extentX + 7) / 8, rows = (extentY + 7) / 8;
  if (sbCol * 8 + 2 * cols > info->stride + 1) {
    cols = sbCol * 8 < info->stride ? (info->stride - sbCol * 8 + 1) / 2 : 0;
  }
  if (sbRow * 8 + 2 * rows > info->rows + 1) {
    rows = sbRow * 8 < info->rows ? (info->rows - sbRow * 8 + 1) / 2 : 0;
  }
  if (cols == 0 || rows == 0) return;
  const uint32_t stride = picture->chromaPitch;
  const JexSizeT wordStride = info->stride;
  const uint32_t* words = info->edges + (JexSizeT)(sbRow * 8) * wordStride + sbCol * 8;
  auto word = [&](uint32_t r, uint32_t c) { return words[(JexSizeT)(2 * r) * wordStride + 2 * c]; };
  // Samples of a block along the edge: 8, or what the picture leaves.
  auto span = [&](uint32_t r, uint32_t c) {
    uint32_t left = kVertical ? extentY - 8 * r : extentX - 8 * c;
    return left < 8 ? left : 8u;
  };
  auto offset = [&](uint32_t r, uint32_t c) {
    return (JexSizeT)(y0 + 8 * r) * stride + x0 + 8 * c;
  };
  const uint32_t outer = kVertical ? rows : cols, along = kVertical ? cols : rows;
  const uint32_t codeShift = kVertical ? 30 : 28, flagShift = kVertical ? 27 : 26;
  const JexSizeT innerStep = kVertical ? 4 : 4 * (JexSizeT)stride;
  for (uint32_t i = 0; i < along; ++i) {
    for (int inner = 0; inner < 2; ++inner) {
      const uint32_t shift = inner ? flagShift : codeShift, mask = inner ? 1 : 3;
      for (uint32_t j = 0; j < outer; j += 2) {
        const uint32_t ra = kVertical ? j : i, ca = kVertical ? i : j;
        const uint32_t rb = kVertical ? j + 1 : i, cb = kVertical ? i : j + 1;
        const bool haveB = j + 1 < outer;
        const uint32_t a = word(ra, ca), b = haveB ? word(rb, cb) : 0;
        const uint32_t codeA = (a >> shift) & mask, codeB = (b >> shift) & mask;
        if ((codeA | codeB) == 0) continue;
        const JexSizeT step = inner ? innerStep : 0;
        ChromaPair_<kVertical>(picture, stride, offset(ra, ca) + step,
                               haveB ? offset(rb, cb) + step : 0, codeA, codeB, a, b, span(ra, ca),
                               haveB ? span(rb, cb) : 0);
      }
    }
  }
}

void ChromaSuperblock_(const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture, uint32_t sbCol,
                       uint32_t sbRow, uint32_t width, uint32_t height, bool vertical) {
  if (vertical)
    ChromaSuperblockPass_<true>(info, picture, sbCol, sbRow, width, height);
  else
    ChromaSuperblockPass_<false>(info, picture, sbCol, sbRow, width, height);
}

enum Planes_ { kLuma = 1, kChroma = 2 };

// Asks for a quarter of superblock (sbCol, sbRow), so that it arrives from
// the outer caches while the superblock before it is filtered: the frame
// pass follows the reconstruction of the whole picture, which has pushed
// the first rows out of the inner caches. Quarter k holds luma rows 16k ..
// 16k + 15, chroma rows 8k .. 8k + 7 and, the first, the edge words: the
// processor keeps only so many requests in flight and drops the others.
// Always inlined: the compiler drops calls of a function that only
// prefetches.
inline __attribute__((always_inline)) void Prefetch_(const JexVp9LoopFilterInfo* info,
                                                     const JexVp9FrameBuffer* picture,
                                                     uint32_t sbCol, uint32_t sbRow,
                                                     uint32_t width, uint32_t height, int planes,
                                                     uint32_t quarter) {
  const uint32_t x0 = sbCol * 64, y0 = sbRow * 64;
  if (x0 >= width || y0 >= height) return;
  if (quarter == 0 && sbCol * 8 < info->stride) {
    for (uint32_t r = sbRow * 8; r < sbRow * 8 + 8 && r < info->rows; ++r)
      __builtin_prefetch(info->edges + (JexSizeT)r * info->stride + sbCol * 8);
  }
  if (planes & kLuma) {
    const uint32_t last = (width - x0 < 64 ? width - x0 : 64) - 1;
    const uint32_t first = 16 * quarter, end = height - y0 < 64 ? height - y0 : 64;
    const uint8_t* p = picture->y + (JexSizeT)(y0 + first) * picture->lumaPitch + x0;
    for (uint32_t r = first; r < end && r < first + 16; ++r, p += picture->lumaPitch) {
      __builtin_prefetch(p, 1);
      __builtin_prefetch(p + last, 1);
    }
  }
  if (planes & kChroma) {
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    const uint32_t last = (cw - x0 / 2 < 32 ? cw - x0 / 2 : 32) - 1;
    const uint32_t first = 8 * quarter, end = ch - y0 / 2 < 32 ? ch - y0 / 2 : 32;
    const JexSizeT at = (JexSizeT)(y0 / 2 + first) * picture->chromaPitch + x0 / 2;
    const uint8_t* u = picture->u + at;
    const uint8_t* v = picture->v + at;
    for (uint32_t r = first; r < end && r < first + 8;
         ++r, u += picture->chromaPitch, v += picture->chromaPitch) {
      __builtin_prefetch(u, 1);
      __builtin_prefetch(u + last, 1);
      __builtin_prefetch(v, 1);
      __builtin_prefetch(v + last, 1);
    }
  }
}

void Pass_(uint32_t firstCol, uint32_t firstRow, uint32_t cols, uint32_t rows,
           const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture, uint32_t width,
           uint32_t height, int planes) {
  if (cols != 0 && rows != 0) {
    for (uint32_t k = 0; k < 4; ++k)
      Prefetch_(info, picture, firstCol, firstRow, width, height, planes, k);
  }
  for (uint32_t r = firstRow; r < firstRow + rows; ++r) {
    for (uint32_t c = firstCol; c < firstCol + cols; ++c) {
      // The next superblock in raster order within the rectangle, a
      // quarter before each pass over this one (a column past the picture
      // asks for nothing).
      const uint32_t nc = c + 1 < firstCol + cols ? c + 1 : firstCol;
      const uint32_t nr = c + 1 < firstCol + cols ? r : r + 1;
      const uint32_t nextWidth = nr < firstRow + rows ? width : 0;
      Prefetch_(info, picture, nc, nr, nextWidth, height, planes, 0);
      if (planes & kLuma) LumaSuperblock_(info, picture, c, r, width, height, true);
      Prefetch_(info, picture, nc, nr, nextWidth, height, planes, 1);
      if (planes & kChroma) ChromaSuperblock_(info, picture, c, r, width, height, true);
      Prefetch_(info, picture, nc, nr, nextWidth, height, planes, 2);
      if (planes & kLuma) LumaSuperblock_(info, picture, c, r, width, height, false);
      Prefetch_(info, picture, nc, nr, nextWidth, height, planes, 3);
      if (planes & kChroma) ChromaSuperblock_(info, picture, c, r, width, height, false);
    }
  }
}

}  // namespace

extern "C" {

JexVp9LoopFilterInfo* JexVp9LoopFilterInfoConstruct(JexVp9LoopFilterInfo* info, uint32_t stride,
                                                    uint32_t rows, JexAllocator* allocator) {
  memset(info, 0, sizeof(*info));
  info->levels = (uint32_t*)JexAllocatorAllocateArray(allocator, JEX_VP9_LOOPFILTER_LEVEL_WORDS,
                                                      sizeof(uint32_t));
  if (info->levels == nullptr) {
    JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(), "loop-filter levels: no memory");
    return nullptr;
  }
  JexSizeT count = (JexSizeT)stride * rows;
  if (count != 0) {
    info->edges = (uint32_t*)JexAllocatorAllocateArray(allocator, count, sizeof(uint32_t));
    if (info->edges == nullptr) {
      JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(),
              "loop-filter edge map of %u x %u: no memory", stride, rows);
      JexAllocatorDeallocateArray(allocator, info->levels, JEX_VP9_LOOPFILTER_LEVEL_WORDS,
                                  sizeof(uint32_t));
      info->levels = nullptr;
      return nullptr;
    }
    memset(info->edges, 0, count * sizeof(uint32_t));
  }
  memset(info->levels, 0, JEX_VP9_LOOPFILTER_LEVEL_WORDS * sizeof(uint32_t));
  info->stride = stride;
  info->rows = rows;
  return info;
}

void JexVp9LoopFilterInfoDestruct(JexVp9LoopFilterInfo* info, uint32_t rows,
                                  JexAllocator* allocator) {
  if (info == nullptr) return;
  JexAllocatorDeallocateArray(allocator, info->edges, (JexSizeT)info->stride * rows,
                              sizeof(uint32_t));
  JexAllocatorDeallocateArray(allocator, info->levels, JEX_VP9_LOOPFILTER_LEVEL_WORDS,
                              sizeof(uint32_t));
  info->edges = nullptr;
  info->levels = nullptr;
}

void JexVp9LoopFilterSetLevels(const JexVp9FrameHeader* header, uint32_t* levels) {
  int32_t L = header->loopFilterLevel;
  uint32_t S = header->loopFilterSharpness;
  int32_t scale = 1 << (L >> 5);
  for (int seg = 0; seg < JEX_VP9_MAX_SEGMENTS; ++seg) {
    int32_t level = L;
    if (header->segmentationEnabled && header->featureEnabled[seg][JEX_VP9_SEG_LVL_ALT_LF]) {
      int32_t data = header->featureData[seg][JEX_VP9_SEG_LVL_ALT_LF];
      level = ClampLevel_(header->segmentationAbsOrDeltaUpdate ? data : L + data);
    }
    uint32_t* words = levels + seg * 8;
    if (!header->loopFilterDeltaEnabled) {
      for (int i = 0; i < 8; ++i) words[i] = ParameterWord_((uint32_t)level, S);
      continue;
    }
    const int8_t* ref = header->loopFilterRefDeltas;
    const int8_t* mode = header->loopFilterModeDeltas;
    words[0] = ParameterWord_((uint32_t)ClampLevel_(level + ref[0] * scale), S);
    for (int r = 1; r < 4; ++r)
      for (int m = 0; m < 2; ++m) {
        words[r * 2 + m] =
            ParameterWord_((uint32_t)ClampLevel_(level + ref[r] * scale + mode[m] * scale), S);
      }
  }
}

void JexVp9LoopFilterInit(const JexVp9FrameHeader* header, JexVp9LoopFilterInfo* info) {
  JexVp9LoopFilterSetLevels(header, info->levels);
}

void JexVp9LoopFilterUpdateSharpness(uint32_t sharpness, uint32_t* levels) {
  for (int i = 0; i < JEX_VP9_LOOPFILTER_LEVEL_WORDS; ++i) {
    levels[i] = ParameterWord_(levels[i] >> 24, sharpness);
  }
}

void JexVp9LoopFilterBuildMask(JexVp9LoopFilterInfo* info, uint32_t col, uint32_t row,
                                   uint32_t log2Width, uint32_t log2Height, uint32_t frameCols,
                                   uint32_t frameRows, uint32_t txSize, uint32_t uvTxSize,
                                   uint32_t segment, uint32_t reference, uint32_t mode,
                                   uint32_t edgeMask) {
  uint32_t w = log2Width > 3 ? 1u << (log2Width - 3) : 1;
  uint32_t h = log2Height > 3 ? 1u << (log2Height - 3) : 1;
  if (col + w > info->stride) w = col < info->stride ? info->stride - col : 0;
  if (row + h > info->rows) h = row < info->rows ? info->rows - row : 0;
  // The first block of a superblock asks for the words of the next one,
  // which the blocks after it write: the map has left the inner caches
  // since the last frame's pass.
  if (((col | row) & 7) == 0 && col + 8 < info->stride) {
    for (uint32_t i = 0; i < 8 && row + i < info->rows; ++i)
      __builtin_prefetch(info->edges + (JexSizeT)(row + i) * info->stride + col + 8, 1);
  }
  uint32_t parameters =
      info->levels[((segment & 7) * 4 + (reference & 3)) * 2 + ModeClass_(mode)];
  uint32_t* base = info->edges + (JexSizeT)row * info->stride + col;
  if ((parameters >> 24) == 0) {
    for (uint32_t i = 0; i < h; ++i) memset(base + (JexSizeT)i * info->stride, 0, w * 4);
    return;
  }
  uint32_t luma = kLumaPattern[txSize & 3], chroma = kChromaPattern[uvTxSize & 3];
  uint32_t rowLuma = luma, rowChroma = chroma, colLuma = luma, colChroma = chroma;
  if (row == 0) {
    rowLuma &= ~3u;
    rowChroma &= ~3u;
  }
  if (col == 0) {
    colLuma &= ~3u;
    colChroma &= ~3u;
  }
  rowLuma = (rowLuma >> (4 * (row % 8))) & edgeMask;
  rowChroma = (rowChroma >> (4 * (row % 8))) & edgeMask;
  colLuma = (colLuma >> (4 * (col % 8))) & edgeMask;
  colChroma = (colChroma >> (4 * (col % 8))) & edgeMask;
  uint32_t thresh = (parameters >> 16) & 3;
  uint32_t common = (parameters & 0xFFFF) | (thresh << 16) | (thresh << 24);
  // The column edges' bits are the same in every row of the block: formed
  // once, then each row is that run with its row edges' bits. Whole runs of
  // four are formed in registers and stored as vectors (a vector read back
  // from four word stores would wait for them to leave the store buffer).
  auto column = [&](uint32_t j) {
    return common | (((colLuma >> (4 * j)) & 3) << 22) | (((colChroma >> (4 * j)) & 3) << 30);
  };
  auto rowBits = [&](uint32_t i) {
    const uint32_t l = rowLuma >> (4 * i), c = rowChroma >> (4 * i);
    return ((l & 3) << 20) | (((l >> 2) & 3) << 18) | ((c & 3) << 28) | (((c >> 2) & 3) << 26);
  };
  if (w == 4 || w == 8) {
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    const Words4 first = {column(0), column(1), column(2), column(3)};
    const Words4 second = {column(4), column(5), column(6), column(7)};
    for (uint32_t i = 0; i < h; ++i) {
      uint32_t* words = base + (JexSizeT)i * info->stride;
      const uint32_t bits = rowBits(i);
      const Words4 a = first | bits;
      memcpy(words, &a, sizeof a);
      if (w == 8) {
        const Words4 b = second | bits;
        memcpy(words + 4, &b, sizeof b);
      }
    }
  } else {
    for (uint32_t i = 0; i < h; ++i) {
      uint32_t* words = base + (JexSizeT)i * info->stride;
      const uint32_t bits = rowBits(i);
      for (uint32_t j = 0; j < w; ++j) words[j] = column(j) | bits;
    }
  }
  // A frame with an odd count of 8x8 columns (rows) ends in half a chroma
  // block: no internal chroma edge there, and no 15-tap filter across it.
  if ((frameCols & 1) && col + w >= frameCols && col < frameCols) {
    for (uint32_t i = 0; i < h; ++i) {
      uint32_t* word = base + (JexSizeT)i * info->stride + (frameCols - 1 - col);
      *word &= ~(3u << 26);
      if (((*word >> 30) & 3) == 3) *word = (*word & ~(3u << 30)) | (2u << 30);
    }
  }
  if ((frameRows & 1) && row + h >= frameRows && row < frameRows) {
    uint32_t* words = base + (JexSizeT)(frameRows - 1 - row) * info->stride;
    for (uint32_t j = 0; j < w; ++j) {
      words[j] &= ~(1u << 26);
      if (((words[j] >> 28) & 3) == 3) words[j] = (words[j] & ~(3u << 28)) | (2u << 28);
    }
  }
}

void JexVp9LoopFilterSetBlockEdgesReduced(JexVp9LoopFilterInfo* info, uint32_t col, uint32_t row,
                                          uint32_t log2Width, uint32_t log2Height,
                                          uint32_t txSize, uint32_t segment, uint32_t reference,
                                          uint32_t edgeMask) {
  if ((col & 1) || (row & 1)) return;
  uint32_t w = log2Width >= 4 ? 1u << (log2Width - 4) : 0;
  uint32_t h = log2Height >= 4 ? 1u << (log2Height - 4) : 0;
  uint32_t parameters = info->levels[((segment & 7) * 4 + (reference & 3)) * 2];
  uint32_t level = parameters >> 24;
  uint32_t luma = kLumaPattern[txSize & 3];
  uint32_t rowLuma = (luma >> (4 * (row % 8))) & edgeMask;
  uint32_t colStart = (luma >> (4 * (col % 8))) & edgeMask;
  for (uint32_t i = 0; i < h; ++i) {
    uint32_t r = row + 2 * i;
    if (r >= info->rows) break;
    uint32_t cl = colStart;
    for (uint32_t j = 0; j < w; ++j) {
      uint32_t c = col + 2 * j;
      if (c >= info->stride) break;
      uint32_t* word = info->edges + (JexSizeT)r * info->stride + c;
      if (level == 0) {
        *word &= ~0x00FF0000u;
      } else {
        *word = (parameters & 0xFFFF) | (((parameters >> 16) & 3) << 16) |
                ((rowLuma & 3) << 20) | (((rowLuma >> 2) & 3) << 18) | ((cl & 3) << 22) |
                (level << 24);
      }
      cl >>= 8;
    }
    rowLuma >>= 8;
  }
}

void JexVp9LoopFilterFrame(uint32_t firstCol, uint32_t firstRow, uint32_t cols, uint32_t rows,
                           const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture,
                           uint32_t width, uint32_t height) {
  Pass_(firstCol, firstRow, cols, rows, info, picture, width, height, kLuma | kChroma);
}

void JexVp9LoopFilterFrameLuma(uint32_t firstCol, uint32_t firstRow, uint32_t cols, uint32_t rows,
                               const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture,
                               uint32_t width, uint32_t height) {
  Pass_(firstCol, firstRow, cols, rows, info, picture, width, height, kLuma);
}

void JexVp9LoopFilterFrameChroma(uint32_t firstCol, uint32_t firstRow, uint32_t cols,
                                 uint32_t rows, const JexVp9LoopFilterInfo* info,
                                 JexVp9FrameBuffer* picture, uint32_t width, uint32_t height) {
  Pass_(firstCol, firstRow, cols, rows, info, picture, width, height, kChroma);
}

void JexVp9LoopFilterFrameReduced(uint32_t cols, uint32_t rows, const JexVp9LoopFilterInfo* info,
                                  JexVp9FrameBuffer* picture) {
  if (cols <= 2 || rows <= 2) return;
  // Never past the edge map.
  if (cols > info->stride / 8) cols = info->stride / 8;
  if (rows > info->rows / 8) rows = info->rows / 8;
  uint32_t stride = picture->lumaPitch;
  for (uint32_t sr = 1; sr + 1 < rows; ++sr) {
    for (uint32_t sc = 0; sc + 2 < cols; ++sc) {
      auto word = [&](uint32_t r, uint32_t c) {
        return info->edges[(JexSizeT)(sr * 8 + r) * info->stride + sc * 8 + c];
      };
      auto pixel = [&](uint32_t r, uint32_t c) {
        return picture->y + (JexSizeT)(sr * 64 + 8 * r) * stride + sc * 64 + 8 * c;
      };
      for (uint32_t r = 0; r < 8; r += 2)
        for (uint32_t c = 0; c < 8; ++c) {
          uint32_t w = word(r, c);
          Params_ p = Luma_(w);
          // Not across the picture's left edge: the samples left of it are
          // the buffer's border, which holds whatever an earlier picture
          // left there.
          if (((w >> 22) & 3) && (sc != 0 || c != 0)) Vertical_(16, pixel(r, c), stride, 1, p, p);
          if ((w >> 19) & 1) Vertical_(16, pixel(r, c) + 4, stride, 1, p, p);
        }
      for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; c += 2) {
          uint32_t w = word(r, c);
          Params_ p = Luma_(w);
          if ((w >> 20) & 3) Horizontal_(16, pixel(r, c), stride, 1, p, p);
          if ((w >> 18) & 1) Horizontal_(16, pixel(r, c) + 4 * (JexSizeT)stride, stride, 1, p, p);
        }
    }
  }
}

void JexVp9LoopFilterFrameFixedLevel(uint32_t cols, uint32_t rows,
                                     const JexVp9LoopFilterInfo* info,
                                     JexVp9FrameBuffer* picture, uint32_t level) {
  (void)info;
  if (cols <= 2 || rows <= 2) return;
  uint32_t limit = level < 1 ? 1 : (level > 63 ? 63 : level);
  Params_ p = {(uint8_t)limit, (uint8_t)(2 * (level + 2) + limit), (uint8_t)(level >> 4)};
  uint32_t stride = picture->lumaPitch;
  for (uint32_t sr = 1; sr + 1 < rows; ++sr) {
    for (uint32_t sc = 0; sc + 2 < cols; ++sc) {
      uint8_t* origin = picture->y + (JexSizeT)sr * 64 * stride + sc * 64;
      for (uint32_t y = 0; y < 64; y += 16)
        for (uint32_t x = 0; x < 64; x += 4) Vertical_(16, origin + (JexSizeT)y * stride + x, stride, 1, p, p);
      for (uint32_t y = 0; y < 64; y += 4)
        for (uint32_t x = 0; x < 64; x += 16) Horizontal_(16, origin + (JexSizeT)y * stride + x, stride, 1, p, p);
    }
  }
}
}

/*
 * Runs the encoder's pre-filter over planes cut into 16x16 luma blocks with their 8x8 chroma. The
 * full and fast temporal entry points check the block size, then share one loop that picks a
 * kernel for the blocks and records flags and a difference statistic in the block records. The
 * strong background pass works on output planes that already hold a picture: it refilters
 * background blocks, then low-passes the luma into a separate plane. It reads the background and
 * qp members, which nothing here writes, so the caller must set them first. The frame pass needs
 * no block records and uses one strength throughout.
 */
#include "jex/video/codeccommon/jexprefilter.h"

#include "jex/os/jexlog.h"
#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/common/jextemporalfilter.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Follows two levels of object pointer, from the handle to its record and from the embedded
// content to the content record. Neither is tested for null, so the filter must be fully
// constructed before any pass runs.
const JexTemporalFilterContentRecord* Filter_(const JexTemporalFilter* h) {
  const JexTemporalFilterContent* c = &((const JexTemporalFilterRecord*)h->object)->content;
  return (const JexTemporalFilterContentRecord*)c->object;
}

// The low bytes of the luma range mapping, as the kernels take them.
struct Range_ {
  uint32_t minY, maxY, offsetY, slope;
  explicit Range_(const JexDynamicRange* h) {
    const JexDynamicRangeContent* c = &((const JexDynamicRangeRecord*)h->object)->content;
    const JexDynamicRangeContentRecord* r = (const JexDynamicRangeContentRecord*)c->object;
    minY = r->minY & 0xFF;
    maxY = r->maxY & 0xFF;
    offsetY = r->offsetY & 0xFF;
    slope = r->base128SlopeY & 0xFF;
  }
};

// The plane pointers of block k.
struct Block_ {
  // Holds the block's position; the methods turn it into an offset for a given stride, since the
  // planes may differ in stride. With 40 blocks to a row, block 83 is column 3, row 2: luma offset
  // 2 * 16 * 640 + 48 = 20528 at stride 640, chroma offset 2 * 8 * 320 + 24 = 5144 at stride 320.
  // blocksPerRow must not be 0, as it divides.
  JexSizeT column, row, luma, chroma;
  Block_(uint32_t k, uint32_t blocksPerRow) : column(k % blocksPerRow), row(k / blocksPerRow) {}
  JexSizeT Luma(JexSizeT stride) const { return row * 16 * stride + column * 16; }
  JexSizeT Chroma(JexSizeT stride) const { return row * 8 * stride + column * 8; }
};

// The offsets and kernels are fixed at 16x16, so any other size is logged and refused before a
// plane or block record is touched.
bool BlockSizeOk_(uint32_t log2BlockSize, const char* pass) {
  if (log2BlockSize == 4) return true;
  JEX_LOG_ERROR(JexVideoCodecCommonGetLogCategory(), "%s: block size 2^%u is not served", pass,
                log2BlockSize);
  return false;
}

// Picks the kernel when filtering is active, and whether luma is mapped or plainly copied when
// filtering is disabled.
enum Kind_ { kFull_, kFast_ };

// Handles first to last inclusive; an empty range returns 0. secondY and copyLuma matter only when
// filterEnabled is false, and the previous planes only when it is true.
uint32_t TemporalPass_(Kind_ kind, JexPreProcessingBlock* blocks, const JexTemporalFilter* filter,
                       const JexDynamicRange* range, const uint8_t* curY, const uint8_t* curU,
                       const uint8_t* curV, JexSizeT curLumaStride, JexSizeT curChromaStride,
                       uint8_t* secondY, JexSizeT secondStride, uint8_t* scratch,
                       const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV,
                       JexSizeT prevLumaStride, JexSizeT prevChromaStride, uint8_t* outY,
                       uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
                       JexSizeT outChromaStride, uint32_t first, uint32_t last,
                       uint32_t blocksPerRow, bool filterEnabled, bool copyLuma, bool skipFilter,
                       uint32_t* maxStatistic, bool allowFilter) {
  // Read before any branch, so range must be valid even for a fast pass that only copies.
  const Range_ r(range);
  // This path leaves the block records alone, so flags and statistics keep their earlier values,
  // and *maxStatistic stays at the 0 the entry point stored.
  if (!filterEnabled) {
    for (uint32_t k = first; k <= last; ++k) {
      Block_ b(k, blocksPerRow);
      uint8_t* out = outY + b.Luma(outLumaStride);
      if (kind == kFull_) {
        JexAdjustDynamicRange16x16_(curY + b.Luma(curLumaStride), curLumaStride, out,
                                    outLumaStride, r.minY, r.maxY, r.offsetY, r.slope);
      } else {
        JexCopy16x16_(curY + b.Luma(curLumaStride), curLumaStride, out, outLumaStride);
      }
      // Copies from the output, not from the source, so the second plane receives the luma after
      // range mapping.
      if (copyLuma) JexCopy16x16_(out, outLumaStride, secondY + b.Luma(secondStride), secondStride);
      JexCopy8x8_(curU + b.Chroma(curChromaStride), curChromaStride, outU + b.Chroma(outChromaStride),
                  outChromaStride);
      JexCopy8x8_(curV + b.Chroma(curChromaStride), curChromaStride, outV + b.Chroma(outChromaStride),
                  outChromaStride);
    }
    return 0;
  }
  // When any of these conditions fails, the detection-only kernel still runs, so flags and
  // statistics stay current for every block in the range.
  const bool filtering = Filter_(filter)->on && allowFilter && !skipFilter;
  uint32_t background = 0, largest = 0;
  for (uint32_t k = first; k <= last; ++k) {
    Block_ b(k, blocksPerRow);
    JexPreProcessingBlock* block = &blocks[k];
    const JexSizeT cl = b.Luma(curLumaStride), cc = b.Chroma(curChromaStride);
    const JexSizeT pl = b.Luma(prevLumaStride), pc = b.Chroma(prevChromaStride);
    const JexSizeT ol = b.Luma(outLumaStride), oc = b.Chroma(outChromaStride);
    uint8_t result;
    // The fast kernel takes neither range values nor scratch. A fast pass that is not filtering
    // falls to the branch below and does pass them.
    if (filtering && kind == kFast_) {
      result = JexTFilterProcessYuv420Blk16x16FastFilter_(
          filter, curY + cl, curU + cc, curV + cc, curLumaStride, curChromaStride, prevY + pl,
          prevU + pc, prevV + pc, prevLumaStride, prevChromaStride, outY + ol, outU + oc, outV + oc,
          outLumaStride, outChromaStride, &block->filterStatistic);
    } else {
      // Both kernels have the same signature, so one call serves either. Scratch is reused from
      // block to block, which is why concurrent passes need separate buffers.
      uint8_t (*kernel)(JEX_TFILTER_ARGS) = filtering
                                                ? JexTFilterProcessYuv420Blk16x16_
                                                : JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_;
      result = kernel(filter, curY + cl, curU + cc, curV + cc, curLumaStride, curChromaStride,
                      prevY + pl, prevU + pc, prevV + pc, prevLumaStride, prevChromaStride,
                      outY + ol, outU + oc, outV + oc, outLumaStride, outChromaStride,
                      &block->filterStatistic, r.minY, r.maxY, r.offsetY, r.slope, scratch);
    }
    // Bit 7 belongs to the encoder and must survive: flags 0x85 with result 0x03 become 0x83.
    block->filterFlags = (uint8_t)((block->filterFlags & 0x80) | result);
    // All three low bits must be set: 0x87 counts as background, 0x86 does not.
    if ((block->filterFlags & 7) == 7) ++background;
    if (block->filterStatistic > largest) largest = block->filterStatistic;
  }
  *maxStatistic = largest;
  return background;
}

}  // namespace

extern "C" {

uint32_t JexVideoCodecCommonTemporalFilterPass(
    JexPreProcessingBlock* blocks, const JexTemporalFilter* filter, const JexDynamicRange* range,
    const uint8_t* curY, const uint8_t* curU, const uint8_t* curV, JexSizeT curLumaStride,
    JexSizeT curChromaStride, uint8_t* secondY, JexSizeT secondStride, uint8_t* scratch,
    const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV, JexSizeT prevLumaStride,
    JexSizeT prevChromaStride, uint8_t* outY, uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
    JexSizeT outChromaStride, uint32_t first, uint32_t last, uint32_t blocksPerRow,
    uint32_t log2BlockSize, bool filterEnabled, bool copyLuma, bool skipFilter,
    uint32_t* maxStatistic, bool allowFilter) {
  *maxStatistic = 0;
  // *maxStatistic is cleared before this check, so a refused size still leaves the caller a
  // defined value.
  if (!BlockSizeOk_(log2BlockSize, "JexVideoCodecCommonTemporalFilterPass")) return 0;
  return TemporalPass_(kFull_, blocks, filter, range, curY, curU, curV, curLumaStride,
                       curChromaStride, secondY, secondStride, scratch, prevY, prevU, prevV,
                       prevLumaStride, prevChromaStride, outY, outU, outV, outLumaStride,
                       outChromaStride, first, last, blocksPerRow, filterEnabled, copyLuma,
                       skipFilter, maxStatistic, allowFilter);
}

uint32_t JexVideoCodecCommonFastTemporalFilterPass(
    JexPreProcessingBlock* blocks, const JexTemporalFilter* filter, const JexDynamicRange* range,
    const uint8_t* curY, const uint8_t* curU, const uint8_t* curV, JexSizeT curLumaStride,
    JexSizeT curChromaStride, uint8_t* secondY, JexSizeT secondStride, uint8_t* scratch,
    const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV, JexSizeT prevLumaStride,
    JexSizeT prevChromaStride, uint8_t* outY, uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
    JexSizeT outChromaStride, uint32_t first, uint32_t last, uint32_t blocksPerRow,
    uint32_t log2BlockSize, bool filterEnabled, bool copyLuma, bool skipFilter,
    uint32_t* maxStatistic, bool allowFilter) {
  *maxStatistic = 0;
  // Past this check the fast pass differs from the full one only in the kind it hands on.
  if (!BlockSizeOk_(log2BlockSize, "JexVideoCodecCommonFastTemporalFilterPass")) return 0;
  return TemporalPass_(kFast_, blocks, filter, range, curY, curU, curV, curLumaStride,
                       curChromaStride, secondY, secondStride, scratch, prevY, prevU, prevV,
                       prevLumaStride, prevChromaStride, outY, outU, outV, outLumaStride,
                       outChromaStride, first, last, blocksPerRow, filterEnabled, copyLuma,
                       skipFilter, maxStatistic, allowFilter);
}

void JexVideoCodecCommonStrongBackgroundFilterPass(
    JexPreProcessingBlock* blocks, const JexTemporalFilter* filter, const JexDynamicRange* range,
    const uint8_t* curY, const uint8_t* curU, const uint8_t* curV, JexSizeT curLumaStride,
    JexSizeT curChromaStride, const uint8_t* prevY, const uint8_t* prevU, const uint8_t* prevV,
    JexSizeT prevLumaStride, JexSizeT prevChromaStride, uint8_t* spatialY, JexSizeT spatialStride,
    uint8_t* scratch, uint8_t* outY, uint8_t* outU, uint8_t* outV, JexSizeT outLumaStride,
    JexSizeT outChromaStride, uint32_t first, uint32_t last, uint32_t blocksPerRow,
    uint32_t blockRows, uint32_t log2BlockSize, bool strongEnabled, JexSpatialFilter level,
    bool allowFilter) {
  // A refused size returns with spatialY unwritten too.
  if (!BlockSizeOk_(log2BlockSize, "JexVideoCodecCommonStrongBackgroundFilterPass")) return;
  const JexTemporalFilterContentRecord* f = Filter_(filter);
  const bool empty = first > last;
  // The strong kernel reads the unmapped source and is given no range values, so running it with a
  // mapping active would replace mapped luma with unmapped luma. Hence the demand for a zero
  // slope.
  if (f->on && allowFilter && strongEnabled && Range_(range).slope == 0 && !empty) {
    for (uint32_t k = first; k <= last; ++k) {
      // Blocks not marked as background keep what the output planes already hold.
      if ((blocks[k].background & 1) == 0) continue;
      Block_ b(k, blocksPerRow);
      const JexSizeT cc = b.Chroma(curChromaStride), pc = b.Chroma(prevChromaStride),
                     oc = b.Chroma(outChromaStride);
      JexTFilterProcessYuv420Blk16x16StrongFilter_(
          f->strongBackgroundTemporalFilterThreshold, curY + b.Luma(curLumaStride), curU + cc,
          curV + cc, curLumaStride, curChromaStride, prevY + b.Luma(prevLumaStride), prevU + pc,
          prevV + pc, prevLumaStride, prevChromaStride, outY + b.Luma(outLumaStride), outU + oc,
          outV + oc, outLumaStride, outChromaStride, 1);
    }
  }
  // With level None spatialY is never written, so the caller must not expect a picture there.
  if (level == JEX_SPATIALFILTER_None || empty) return;
  // A separate loop, because the low-pass reads the output the strong filter has just changed. A
  // 5x5 window at a block's edge reaches into its neighbours, so merging the loops would let it
  // see right-hand or lower blocks of this range before their strong filtering.
  for (uint32_t k = first; k <= last; ++k) {
    Block_ b(k, blocksPerRow);
    const uint8_t* out = outY + b.Luma(outLumaStride);
    uint8_t* spatial = spatialY + b.Luma(spatialStride);
    // The upper four bits hold the neighbour count: 0x81 is a background block with 8 background
    // neighbours. With strongEnabled false the strength is 0, so spatialY still gets a complete
    // copy.
    uint32_t s = strongEnabled ? JexVideoCodecCommonSpatialFilterStrength(
                                     blocks[k].qp, level, (uint32_t)blocks[k].background >> 4)
                               : 0;
    if (s < 2) {
      JexCopy16x16_(out, outLumaStride, spatial, spatialStride);
    } else {
      // The four flags say whether a block exists to the left, right, above and below, so that
      // picture edges are told apart from inner block edges.
      JexLpf5x5VariableStrength_(out, outLumaStride, 16, 16, spatial, spatialStride, scratch,
                                 b.column != 0, b.column + 1 != blocksPerRow, b.row != 0,
                                 b.row + 1 != blockRows, s);
    }
  }
}

void JexVideoCodecCommonSpatialFilterFramePass(const uint8_t* src, JexSizeT srcStride,
                                               uint8_t* dst, JexSizeT dstStride,
                                               JexSpatialFilter level, uint8_t* scratch,
                                               uint32_t width, uint32_t height) {
  // One strength serves the whole frame. Quantiser 60 gives 7 for Level2, 4 for Level1 and 3 for
  // Adaptive; None gives 0, which makes the pass a plain copy.
  const uint32_t s = JexVideoCodecCommonSpatialFilterStrength(60, level, 0);
  // Only whole blocks are visited: a height of 1080 would leave rows 1072 to 1079 of dst
  // unwritten, hence the need for multiples of 16.
  for (uint32_t y = 0; y + 16 <= height; y += 16)
    for (uint32_t x = 0; x + 16 <= width; x += 16) {
      const uint8_t* from = src + (JexSizeT)y * srcStride + x;
      uint8_t* to = dst + (JexSizeT)y * dstStride + x;
      if (s < 2) {
        JexCopy16x16_(from, srcStride, to, dstStride);
      } else {
        JexLpf5x5VariableStrength_(from, srcStride, 16, 16, to, dstStride, scratch, x != 0, 0,
                                   y != 0, 0, s);
      }
    }
}

// Computes a base that grows with the quantiser, then applies a minimum that depends on the level.
// Callers treat results below 2 as a copy.
uint32_t JexVideoCodecCommonSpatialFilterStrength(int16_t qp, JexSpatialFilter level,
                                                  uint32_t backgroundNeighbours) {
  // The base stays 0 for a quantiser of 0 or below, and for levels without a formula here.
  int32_t q = qp, base = 0;
  if (q > 0) {
    if (level == JEX_SPATIALFILTER_Level2) {
      // Adding half the divisor rounds to nearest. Quantiser 30 gives 36 / 12 + 2 = 5 here, 45 /
      // 30 + 2 = 3 for Level1 and 60 / 60 + 2 = 3 for Adaptive, while 29 gives Adaptive 2.
      base = (q + 6) / 12 + 2;
    } else if (level == JEX_SPATIALFILTER_Level1) {
      base = (q + 15) / 30 + 2;
    } else if (level == JEX_SPATIALFILTER_Adaptive) {
      base = (q + 30) / 60 + 2;
    }
  }
  // For Level1 and Level2 this matches the minimum applied below. It changes the result only for
  // Adaptive with a quantiser of 0 or below: 2 instead of 1, so such a block is filtered unless at
  // least 7 neighbours are background.
  if (backgroundNeighbours < 7 && base <= 2) {
    if (level == JEX_SPATIALFILTER_Level2) return 4;
    if (level == JEX_SPATIALFILTER_Level1 || level == JEX_SPATIALFILTER_Adaptive) return 2;
  }
  switch (level) {
    case JEX_SPATIALFILTER_None:
      return (uint32_t)base;
    case JEX_SPATIALFILTER_Adaptive:
      // A result of 1 is reached only with a quantiser of 0 or below and 7 or more background
      // neighbours, and makes the caller copy the block.
      return (uint32_t)(base > 1 ? base : 1);
    case JEX_SPATIALFILTER_Level1:
      return (uint32_t)(base > 2 ? base : 2);
    case JEX_SPATIALFILTER_Level2:
      // The minimum of 4 decides up to quantiser 17; at 18 the formula itself reaches 24 / 12 + 2
      // = 4.
      return (uint32_t)(base > 4 ? base : 4);
    default:
      // Level 4 gives the low-pass's strongest setting; higher levels
      // stay there rather than ask for strengths it does not have.
      return level + 6 < 10 ? level + 6 : 10;
  }
}
}

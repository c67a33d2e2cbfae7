/*
 * Sets up and tears down per-thread VP9 coding contexts and supplies small helpers for frame and
 * block state. Construction and destruction share one list of buffers, derived from the context's
 * encoder flag, line width and bitstream capacity, so those three fields must stay unchanged
 * between the two calls. The above and left contexts are cleared separately, and the above lines
 * exist only in encoder contexts with a nonzero line width. The remaining functions keep no state
 * of their own and work on headers, record grids, maps and planes passed in by the caller.
 */
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"

#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9codeccommonlog_impl.h"
#include "jex/video/vp9/codec/common/jexvp9scantables_gen.h"

namespace {

// One buffer of a context: where its pointer lives and its size in bytes.
struct Buffer_ {
  // Address of the context's field, so construction can store the allocation and destruction can
  // null it through the same entry.
  void** pointer;
  JexSizeT bytes;
};

// The context's buffers in order of allocation; count is how many apply.
int Buffers_(JexVp9CodingContext* c, Buffer_* out) {
  // The longest list is an encoder context with above lines and a bitstream: 8 + 4 + 7 + 5 + 1 =
  // 25 entries, which must stay within kMaxBuffers because nothing here checks the bound.
  int n = 0;
  // Widened to JexSizeT first, so sizes such as 2 * W + 8 are computed in that type.
  JexSizeT W = c->lineWidth;
  if (c->encoder && W > 0) {
    out[n++] = {(void**)&c->aboveA, W};
    out[n++] = {(void**)&c->aboveB, W};
    out[n++] = {(void**)&c->aboveWide, 2 * W + 8};
    out[n++] = {(void**)&c->aboveNarrow[0], W + 4};
    out[n++] = {(void**)&c->aboveNarrow[1], W + 4};
    out[n++] = {(void**)&c->aboveWideSaved, 2 * W + 8};
    out[n++] = {(void**)&c->aboveNarrowSaved[0], W + 4};
    out[n++] = {(void**)&c->aboveNarrowSaved[1], W + 4};
  }
  out[n++] = {(void**)&c->scratch64, 64 * 64};
  out[n++] = {(void**)&c->scratch32[0], 32 * 32};
  out[n++] = {(void**)&c->scratch32[1], 32 * 32};
  // The side of 72 must agree with JEX_VP9_SCRATCH_INT16_SIDE, which construction stores in
  // scratch72Side.
  out[n++] = {(void**)&c->scratch72, 72 * 72 * sizeof(int16_t)};
  for (int g = 0; g < 3; ++g) {
    out[n++] = {(void**)&c->coefficients[g][0], 64 * 64 * sizeof(int16_t)};
    // The third group has one 64 x 64 block only; its other two pointers stay null from the
    // initial memset.
    if (g == 2) break;
    out[n++] = {(void**)&c->coefficients[g][1], 32 * 32 * sizeof(int16_t)};
    out[n++] = {(void**)&c->coefficients[g][2], 32 * 32 * sizeof(int16_t)};
  }
  if (c->encoder) {
    out[n++] = {(void**)&c->encoderScratch64, 64 * 64};
    out[n++] = {(void**)&c->encoderScratch32[0], 32 * 32};
    out[n++] = {(void**)&c->encoderScratch32[1], 32 * 32};
    out[n++] = {(void**)&c->encoderScratch72, 72 * 72 * sizeof(int16_t)};
    out[n++] = {(void**)&c->encoderExtra, JEX_VP9_ENCODER_EXTRA_SCRATCH_BYTES};
  }
  // With zero capacity no buffer is listed and bitstreamBuffer stays null.
  if (c->bitstreamCapacity > 0) out[n++] = {(void**)&c->bitstreamBuffer, c->bitstreamCapacity};
  return n;
}

constexpr int kMaxBuffers = 32;

// The stride counts records, not bytes. A 32 x 16 block (log2 5 and 4) spans 4 columns and 2 rows
// of 8x8 cells, so the top-left record is copied to the 7 other cells.
void Replicate_(uint8_t* topLeft, uint32_t recordSize, uint32_t stride, uint32_t log2Width,
                uint32_t log2Height) {
  if (log2Width <= 3 && log2Height <= 3) return;
  uint32_t cols = log2Width > 3 ? 1u << (log2Width - 3) : 1;
  uint32_t rows = log2Height > 3 ? 1u << (log2Height - 3) : 1;
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) {
      // The source cell is skipped, since memcpy must not be given overlapping memory.
      if (i == 0 && j == 0) continue;
      memcpy(topLeft + ((JexSizeT)i * stride + j) * recordSize, topLeft, recordSize);
    }
}

}  // namespace

extern "C" {

JexVp9CodingContext* JexVp9CodingContextConstruct(JexVp9CodingContext* context, bool encoder,
                                                  uint32_t bitstreamCapacity, uint32_t lineWidth,
                                                  JexAllocator* allocator) {
  // Must come before any allocation: if one fails, destruction walks the whole list and relies on
  // null to tell which buffers were never obtained.
  memset(context, 0, sizeof(*context));
  context->encoder = encoder;
  // A decoder context gets width 0 whatever the caller passes, which keeps the above lines out of
  // the list.
  context->lineWidth = encoder ? lineWidth : 0;
  context->bitstreamCapacity = bitstreamCapacity;
  context->allocator = allocator;
  context->scratch72Side = JEX_VP9_SCRATCH_INT16_SIDE;
  Buffer_ buffers[kMaxBuffers];
  int n = Buffers_(context, buffers);
  for (int i = 0; i < n; ++i) {
    *buffers[i].pointer = JexAllocatorAllocate(allocator, buffers[i].bytes);
    if (*buffers[i].pointer == nullptr) {
      JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(),
              "coding context buffer %d of %lu bytes could not be allocated", i,
              (unsigned long)buffers[i].bytes);
      // Needs the allocator, flag, width and capacity already stored, as destruction rebuilds the
      // list from them.
      JexVp9CodingContextDestruct(context);
      return nullptr;
    }
    memset(*buffers[i].pointer, 0, buffers[i].bytes);
  }
  // Runs after the loop because bitstreamBuffer is only set there.
  JexVp9BitstreamConstruct(&context->bitstream, context->bitstreamBuffer, bitstreamCapacity, 0);
  return context;
}

// Accepts null. A second call on the same context finds null pointers and frees nothing.
void JexVp9CodingContextDestruct(JexVp9CodingContext* context) {
  if (context == nullptr) return;
  Buffer_ buffers[kMaxBuffers];
  int n = Buffers_(context, buffers);
  for (int i = 0; i < n; ++i) {
    if (*buffers[i].pointer != nullptr) {
      // The size handed back is recomputed, and equals the allocated one only while the fields
      // behind the list are unchanged.
      JexAllocatorDeallocate(context->allocator, *buffers[i].pointer, buffers[i].bytes);
      *buffers[i].pointer = nullptr;
    }
  }
  // Cleared only after the list is built; zeroing earlier would drop the above lines and the
  // bitstream buffer from it and leak them.
  context->lineWidth = 0;
  context->bitstreamCapacity = 0;
  // Detaches the writer from the buffer just released.
  JexVp9BitstreamConstruct(&context->bitstream, nullptr, 0, 0);
}

void JexVp9CodingContextClearAbove(JexVp9CodingContext* context) {
  JexSizeT W = context->lineWidth;
  // Covers decoder contexts and destroyed ones, which have no above lines.
  if (W == 0 || context->aboveA == nullptr) return;
  memset(context->aboveA, 0, W);
  memset(context->aboveB, 0, W);
  // Sizes repeat those in Buffers_ and must change together with them. The saved set is left as it
  // is.
  memset(context->aboveWide, 0, 2 * W + 8);
  memset(context->aboveNarrow[0], 0, W + 4);
  memset(context->aboveNarrow[1], 0, W + 4);
}

void JexVp9CodingContextClearLeft(JexVp9CodingContext* context) {
  memset(&context->left, 0, sizeof(context->left));
}

void* JexVp9ThreadDataConstruct(void* work, JexAllocator* allocator) {
  (void)allocator;
  return work;
}

void JexVp9ThreadDataDestruct(void) {}

// Edits the header in place; fields not assigned here keep their values.
void JexVp9SetupPastIndependence(JexVp9FrameHeader* header) {
  header->segmentationAbsOrDeltaUpdate = 0;
  memset(header->featureEnabled, 0, sizeof(header->featureEnabled));
  memset(header->featureData, 0, sizeof(header->featureData));
  header->loopFilterDeltaEnabled = 1;
  header->loopFilterRefDeltas[0] = 1;
  header->loopFilterRefDeltas[1] = 0;
  header->loopFilterRefDeltas[2] = -1;
  header->loopFilterRefDeltas[3] = -1;
  header->loopFilterModeDeltas[0] = 0;
  header->loopFilterModeDeltas[1] = 0;
  memset(header->refFrameSignBias, 0, sizeof(header->refFrameSignBias));
  header->independentFrame = 1;
}

void JexVp9SavePreviousFrameInfo(JexVp9PreviousFrameInfo* info, const JexVp9FrameHeader* header,
                                 uint32_t width, uint32_t height) {
  // Any nonzero frame type is stored as 1.
  info->frameType = header->frameType == 0 ? 0 : 1;
  info->showFrame = header->showFrame;
  info->intraFrame = JexVp9FrameHeaderIsIntra(header) ? 1 : 0;
  info->width = width;
  info->height = height;
}

void JexVp9ReplicateBlockInfo(void* topLeft, uint32_t recordSize, uint32_t stride,
                              uint32_t log2Width, uint32_t log2Height) {
  Replicate_((uint8_t*)topLeft, recordSize, stride, log2Width, log2Height);
}

void JexVp9ReplicateMotionInfo(void* topLeft, uint32_t recordSize, uint32_t stride,
                               uint32_t log2Width, uint32_t log2Height) {
  Replicate_((uint8_t*)topLeft, recordSize, stride, log2Width, log2Height);
}

void JexVp9ReplicateBlockAndMotionInfo(void* blockTopLeft, uint32_t blockRecordSize,
                                       void* motionTopLeft, uint32_t motionRecordSize,
                                       uint32_t stride, uint32_t log2Width, uint32_t log2Height) {
  // Dimensions of 8 or less count as one cell, so a block of at most 8 x 8 copies nothing.
  uint32_t cols = log2Width > 3 ? 1u << (log2Width - 3) : 1;
  uint32_t rows = log2Height > 3 ? 1u << (log2Height - 3) : 1;
  uint8_t* b = (uint8_t*)blockTopLeft;
  uint8_t* m = (uint8_t*)motionTopLeft;
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t j = 0; j < cols; ++j) {
      if (i == 0 && j == 0) continue;
      // One cell index serves both grids, so they must share the stride in records, while the byte
      // offset uses each grid's own record size.
      JexSizeT cell = (JexSizeT)i * stride + j;
      memcpy(b + cell * blockRecordSize, b, blockRecordSize);
      memcpy(m + cell * motionRecordSize, m, motionRecordSize);
    }
}

void JexVp9CopySegmentIds(uint8_t* map, uint32_t mapStride, const void* grid,
                          uint32_t recordSize, uint32_t gridStride, uint32_t width,
                          uint32_t height) {
  const uint8_t* g = (const uint8_t*)grid;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Width and height count cells, and only byte 0 of each record is read.
      map[(JexSizeT)y * mapStride + x] = g[((JexSizeT)y * gridStride + x) * recordSize];
    }
}

void JexVp9GetTileColsLog2Bounds(uint32_t* minimum, uint32_t* maximum, uint32_t superblockCols) {
  // Smallest k for which tiles of at most 64 superblocks cover the width: 64 columns give 0, 65
  // give 1. The 64-bit shift cannot overflow for k up to 31.
  uint32_t k = 0;
  while (k < 31 && (64ull << k) < superblockCols) ++k;
  *minimum = k;
  // Largest k that leaves at least 4 superblocks per tile: for 30 columns, 30 >> 2 is 7 but 30 >>
  // 3 is 3, so the maximum is 2. Starting at 1 keeps the result at 0 for narrow frames.
  k = 1;
  while (k < 31 && (superblockCols >> k) >= 4) ++k;
  *maximum = k - 1;
}

void JexVp9GetScanOrder_(uint32_t transformSize, uint32_t intraMode, const uint16_t** scan,
                        const uint16_t** neighbours) {
  // Transform type by mode: 1 vertical ADST (row scan), 2 horizontal ADST
  // (column scan), 0 and 3 the default scan.
  static const uint8_t kKind[10] = {0, 1, 2, 0, 0, 1, 2, 2, 1, 0};
  // Modes of 10 and above take the default scan. For example, size 1 with mode 2 gives kind 2, the
  // 8x8 column scan.
  uint32_t kind = intraMode < 10 ? kKind[intraMode] : 0;
  static const uint16_t* const kScans[3][3] = {
      {JexVp9DefaultScan4x4, JexVp9RowScan4x4, JexVp9ColScan4x4},
      {JexVp9DefaultScan8x8, JexVp9RowScan8x8, JexVp9ColScan8x8},
      {JexVp9DefaultScan16x16, JexVp9RowScan16x16, JexVp9ColScan16x16}};
  // Laid out like kScans, so one pair of indices picks a scan and its matching neighbours.
  static const uint16_t* const kNeighbours[3][3] = {
      {JexVp9DefaultScan4x4Neighbours, JexVp9RowScan4x4Neighbours, JexVp9ColScan4x4Neighbours},
      {JexVp9DefaultScan8x8Neighbours, JexVp9RowScan8x8Neighbours, JexVp9ColScan8x8Neighbours},
      {JexVp9DefaultScan16x16Neighbours, JexVp9RowScan16x16Neighbours,
       JexVp9ColScan16x16Neighbours}};
  // The tables hold sizes 0 to 2 only; larger values must leave before the indexing, and get the
  // 32x32 default scan whatever the mode.
  if (transformSize > 2) {
    *scan = JexVp9DefaultScan32x32;
    *neighbours = JexVp9DefaultScan32x32Neighbours;
    return;
  }
  *scan = kScans[transformSize][kind];
  *neighbours = kNeighbours[transformSize][kind];
}

void JexVp9UpsampleInt16Planes2x(const int16_t* srcY, uint32_t srcYStride, const int16_t* srcU,
                                 const int16_t* srcV, uint32_t srcUVStride, int16_t* dstY,
                                 uint32_t dstYStride, int16_t* dstU, int16_t* dstV,
                                 uint32_t dstUVStride, uint32_t width, uint32_t height) {
  // Strides count 16-bit values, and w and h are source dimensions, so the destination needs room
  // for 2w x 2h values.
  auto plane = [](const int16_t* src, uint32_t srcStride, int16_t* dst, uint32_t dstStride,
                  uint32_t w, uint32_t h) {
    for (uint32_t y = 0; y < h; ++y) {
      const int16_t* s = src + (JexSizeT)y * srcStride;
      int16_t* d0 = dst + (JexSizeT)(2 * y) * dstStride;
      int16_t* d1 = d0 + dstStride;
      // Each source value fills a 2 x 2 square across the two destination rows.
      for (uint32_t x = 0; x < w; ++x) d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = s[x];
    }
  };
  plane(srcY, srcYStride, dstY, dstYStride, width, height);
  // Chroma is half the luma size each way: a 16 x 8 luma source goes with 8 x 4 chroma planes,
  // which become 16 x 8.
  plane(srcU, srcUVStride, dstU, dstUVStride, width / 2, height / 2);
  plane(srcV, srcUVStride, dstV, dstUVStride, width / 2, height / 2);
}
}

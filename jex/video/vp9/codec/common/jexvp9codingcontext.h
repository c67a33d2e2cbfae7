// Per-thread coding contexts and the small pieces of frame and block state
// the VP9 encoder and decoder share: the above and left contexts with the
// scratch blocks of block reconstruction, the reset of past state on
// independent frames, the previous frame's record, the replication of the
// per-8x8 records over a coded block, the previous frame's segment ids,
// the tile-column bounds and the coefficient scan orders.
//
// A coding context belongs to one thread at a time and owns its buffers
// (from its allocator). The grids and maps belong to the codec, which
// writes them from the thread that codes the frame (tile threads write
// disjoint cells).
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODINGCONTEXT_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODINGCONTEXT_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9bitstream.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"

#define JEX_VP9_SCRATCH_INT16_SIDE 72
#define JEX_VP9_ENCODER_EXTRA_SCRATCH_BYTES 13056

// Left contexts of the superblock row being coded.
typedef struct JexVp9LeftContext {
  uint8_t entropy[3][16];  // per plane, one per 4x4 row of the superblock
  uint8_t partition[8];
  uint8_t segmentPrediction[8];
  uint8_t skip[8];
  uint8_t transformSize[8];
  uint8_t mode[8];
  uint8_t reference[8][2];
  uint8_t interpolationFilter[8];
} JexVp9LeftContext;

typedef struct JexVp9CodingContext {
  // Above-context lines, only in an encoder context with lineWidth > 0.
  uint8_t* aboveA;             // lineWidth bytes
  uint8_t* aboveB;             // lineWidth bytes
  uint8_t* aboveWide;          // 2 x lineWidth + 8 bytes
  uint8_t* aboveNarrow[2];     // lineWidth + 4 bytes each
  uint8_t* aboveWideSaved;     // second set
  uint8_t* aboveNarrowSaved[2];
  uint32_t lineWidth;          // 8x8 columns of the frame in whole superblocks
  JexVp9LeftContext left;      // cleared at construction and per superblock row
  // Scratch blocks.
  uint8_t* scratch64;          // 64 x 64 bytes
  uint8_t* scratch32[2];       // 32 x 32 bytes each
  int16_t* scratch72;          // 72 x 72 values
  uint32_t scratch72Side;
  int16_t* coefficients[3][3];  // per group: 64 x 64, 32 x 32, 32 x 32 (third group: 64 x 64 only)
  // Encoder scratch.
  uint8_t* encoderScratch64;
  uint8_t* encoderScratch32[2];
  int16_t* encoderScratch72;
  uint8_t* encoderExtra;       // 13056 bytes
  bool encoder;
  // Bitstream writer over an owned buffer.
  uint8_t* bitstreamBuffer;
  uint32_t bitstreamCapacity;
  JexVp9Bitstream bitstream;
  JexAllocator* allocator;
} JexVp9CodingContext;

// The frame coded last.
typedef struct JexVp9PreviousFrameInfo {
  uint8_t frameType;  // 0 key frame, 1 other
  uint8_t showFrame;
  uint8_t intraFrame;  // key frame or intra-only
  uint32_t width;
  uint32_t height;
} JexVp9PreviousFrameInfo;

extern "C" {

// Null after releasing everything it allocated.
JexVp9CodingContext* JexVp9CodingContextConstruct(JexVp9CodingContext* context, bool encoder,
                                                  uint32_t bitstreamCapacity, uint32_t lineWidth,
                                                  JexAllocator* allocator);
void JexVp9CodingContextDestruct(JexVp9CodingContext* context);
// Zeroes the first set of above lines.
void JexVp9CodingContextClearAbove(JexVp9CodingContext* context);
void JexVp9CodingContextClearLeft(JexVp9CodingContext* context);
// The encoder's per-thread work record needs no set-up: returns it.
void* JexVp9ThreadDataConstruct(void* work, JexAllocator* allocator);
void JexVp9ThreadDataDestruct(void);
// Resets the header's past state for an intra or error-resilient frame.
void JexVp9SetupPastIndependence(JexVp9FrameHeader* header);
void JexVp9SavePreviousFrameInfo(JexVp9PreviousFrameInfo* info, const JexVp9FrameHeader* header,
                                 uint32_t width, uint32_t height);
// Copies the top-left record over the (width / 8) x (height / 8) cells of a
// block; nothing for blocks of at most 8 x 8. recordSize is the record's
// size in bytes.
void JexVp9ReplicateBlockInfo(void* topLeft, uint32_t recordSize, uint32_t stride,
                              uint32_t log2Width, uint32_t log2Height);
void JexVp9ReplicateMotionInfo(void* topLeft, uint32_t recordSize, uint32_t stride,
                               uint32_t log2Width, uint32_t log2Height);
void JexVp9ReplicateBlockAndMotionInfo(void* blockTopLeft, uint32_t blockRecordSize,
                                       void* motionTopLeft, uint32_t motionRecordSize,
                                       uint32_t stride, uint32_t log2Width, uint32_t log2Height);
// map(x, y) = the first byte (segment id) of the grid's record (x, y).
void JexVp9CopySegmentIds(uint8_t* map, uint32_t mapStride, const void* grid,
                          uint32_t recordSize, uint32_t gridStride, uint32_t width,
                          uint32_t height);
void JexVp9GetTileColsLog2Bounds(uint32_t* minimum, uint32_t* maximum, uint32_t superblockCols);
// The scan (row x 256 + column per scan position) and the neighbour pairs
// (two raster positions per raster position) of a transform size and intra
// mode.
void JexVp9GetScanOrder_(uint32_t transformSize, uint32_t intraMode, const uint16_t** scan,
                        const uint16_t** neighbours);
// Nearest-neighbour doubling of a luma and two chroma 16-bit planes.
void JexVp9UpsampleInt16Planes2x(const int16_t* srcY, uint32_t srcYStride, const int16_t* srcU,
                                 const int16_t* srcV, uint32_t srcUVStride, int16_t* dstY,
                                 uint32_t dstYStride, int16_t* dstU, int16_t* dstV,
                                 uint32_t dstUVStride, uint32_t width, uint32_t height);
}

#endif

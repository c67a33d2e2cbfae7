// The VP9 decoder's syntax readers: the bit cursor over a frame, the
// boolean arithmetic decoder, the uncompressed header and the compressed
// header (probability updates). Profile 0 (8-bit 4:2:0) only; other
// profiles are refused with status 35, malformed headers with 34. Reading
// never goes outside the frame: bits and bytes past its end read as zero.
#ifndef JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECHDR_H
#define JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECHDR_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"

// Bit cursor over one frame's bytes.
typedef struct JexVp9BitReader {
  const uint8_t* data;
  uint32_t size;         // bytes
  uint64_t bitPosition;  // may run past size x 8; such bits read as zero
} JexVp9BitReader;

// Boolean decoder over a byte range.
typedef struct JexVp9BoolDecoder {
  uint64_t value;  // left aligned window
  int32_t count;   // bits in the window beyond the top 8
  uint32_t range;
  const uint8_t* next;
  const uint8_t* end;
  bool overrun;  // more bytes were wanted than the range holds
} JexVp9BoolDecoder;

// Frame geometry the header gives a spatial layer.
typedef struct JexVp9DecLayerSize {
  uint32_t width;
  uint32_t height;
  uint32_t renderWidth;
  uint32_t renderHeight;
  uint32_t miCols;
  uint32_t miRows;
  uint32_t sb64Cols;
  uint32_t sb64Rows;
  uint32_t minLog2TileCols;
  uint32_t maxLog2TileCols;
} JexVp9DecLayerSize;

#define JEX_VP9_REFERENCE_SINGLE 0
#define JEX_VP9_REFERENCE_COMPOUND 1
#define JEX_VP9_REFERENCE_SELECT 2

// The current frame's header; carried from frame to frame because loop
// filter deltas and segmentation persist until changed or reset.
typedef struct JexVp9DecFrameHeader {
  JexVp9FrameHeader h;  // fields shared with the common code
  uint8_t profile;
  uint8_t showExistingFrame;
  uint8_t frameToShowMapIdx;
  uint8_t colorSpace;
  uint8_t colorRange;
  uint8_t resetFrameContext;
  uint8_t refreshFrameFlags;
  uint8_t refFrameIdx[3];
  uint8_t loopFilterDeltaUpdate;
  uint8_t baseQIdx;
  int8_t deltaQYDc;
  int8_t deltaQUvDc;
  int8_t deltaQUvAc;
  uint8_t lossless;
  uint8_t segmentationUpdateMap;
  uint8_t segmentationTemporalUpdate;
  uint8_t segmentationUpdateData;
  uint8_t segmentationTreeProbs[7];
  uint8_t segmentationPredProbs[3];
  uint8_t tileColsLog2;
  uint8_t tileRowsLog2;
  uint16_t headerSizeInBytes;
  uint32_t uncompressedHeaderSize;  // bytes, up to the compressed header
  uint32_t width;
  uint32_t height;
  uint32_t renderWidth;
  uint32_t renderHeight;
  uint8_t referenceMode;  // JEX_VP9_REFERENCE_*
  uint8_t compFixedRef;
  uint8_t compVarRef[2];
  uint8_t usePrevFrameMvs;
  uint8_t pastIndependence;
} JexVp9DecFrameHeader;

extern "C" {

JexVp9BitReader* JexVp9BitReaderConstruct(JexVp9BitReader* reader, const uint8_t* data,
                                          uint32_t size);
uint32_t JexVp9BitReaderRead(JexVp9BitReader* reader, uint32_t bits);
// Moves to the next byte boundary.
void JexVp9BitReaderAlign(JexVp9BitReader* reader);

// Starts on size bytes at data; false when size is 0 or the marker bit is
// set.
bool JexVp9BoolDecoderStart(JexVp9BoolDecoder* decoder, const uint8_t* data, uint32_t size);
uint32_t JexVp9BoolDecoderRead(JexVp9BoolDecoder* decoder, uint32_t probability);
// Refills the window of a boolean decoder (used by the inline reads).
void JexVp9BoolDecoderFill_(JexVp9BoolDecoder* decoder);
uint32_t JexVp9BoolDecoderReadLiteral(JexVp9BoolDecoder* decoder, uint32_t bits);
// A symbol of a tree (leaves are values <= 0) with its node probabilities.
int32_t JexVp9BoolDecoderReadTree(JexVp9BoolDecoder* decoder, const int8_t* tree,
                                  const uint8_t* probabilities);

// Reads the uncompressed header into header and size. Sizes taken from a
// reference come from slots. 0, 34 (malformed) or 35 (profile 1..3).
JexVp9Sts JexVp9HdrReadUncompressedHdr_(JexVp9DecFrameHeader* header, JexVp9DecLayerSize* size,
                                        JexVp9BitReader* cursor,
                                        JexVp9FrameBuffer* const* referenceSlots);
// The frames of a superframe: with a valid index at the end of data, count
// (1..8) and the byte sizes of the frames; without one, count 0. False when
// the index names more bytes than data holds.
bool JexVp9ParseSuperframeIndex_(const uint8_t* data, uint32_t size, uint32_t sizes[8],
                                 uint32_t* count);
// Reads the compressed header's probability updates into probabilities.
JexVp9Sts JexVp9HdrReadCompressedHdr_(JexVp9DecFrameHeader* header,
                                      JexVp9FrameContext* probabilities,
                                      JexVp9BoolDecoder* decoder);
}


// The shift that brings a boolean decoder's range of 1 .. 255 back to
// 128 .. 255. A table look-up is shorter than counting the leading zeros,
// which takes several cycles on some processors, and the shift is on the
// chain from one symbol's range to the next, the decoder's critical path.
struct JexVp9RangeShifts {
  uint8_t shift[256];
  constexpr JexVp9RangeShifts() : shift() {
    for (uint32_t r = 1; r < 256; ++r) {
      uint8_t n = 0;
      while ((r << n) < 128) ++n;
      shift[r] = n;
    }
  }
};
inline constexpr JexVp9RangeShifts kJexVp9RangeShifts;

// The reads of JexVp9BoolDecoderRead and JexVp9BoolDecoderReadTree inline,
// for the per-symbol paths of the tile decoder.
inline uint32_t JexVp9BoolDecoderReadInline_(JexVp9BoolDecoder* d, uint32_t probability) {
  const uint32_t split = (d->range * probability + (256 - probability)) >> 8;
  if (d->count < 0) JexVp9BoolDecoderFill_(d);
  const uint64_t bigSplit = (uint64_t)split << 56;
  uint32_t bit;
  if (d->value >= bigSplit) {
    d->range -= split;
    d->value -= bigSplit;
    bit = 1;
  } else {
    d->range = split;
    bit = 0;
  }
  const uint32_t shift = kJexVp9RangeShifts.shift[d->range];
  d->range <<= shift;
  d->value <<= shift;
  d->count -= (int32_t)shift;
  return bit;
}

inline int32_t JexVp9BoolDecoderReadTreeInline_(JexVp9BoolDecoder* d, const int8_t* tree,
                                                const uint8_t* probabilities) {
  int32_t i = 0;
  while ((i = tree[i + JexVp9BoolDecoderReadInline_(d, probabilities[i >> 1])]) > 0) {
  }
  return -i;
}

#endif

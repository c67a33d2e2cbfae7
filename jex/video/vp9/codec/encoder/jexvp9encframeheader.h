// The header fields of a layer's next VP9 frame, and the writer of its
// uncompressed header. The record holds what the bitstream says; the
// layer's size and tile columns come with the call.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFRAMEHEADER_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFRAMEHEADER_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"

typedef struct JexVp9EncFrameHeader {
  JexVp9FrameHeader h;  // the fields shared with the common code
  uint8_t profile;      // 0
  uint8_t showExistingFrame;  // 1: the frame repeats the picture of frameToShowMapIdx
  uint8_t frameToShowMapIdx;
  uint8_t colorSpace;  // 0 unknown, 1 BT.601, ...
  uint8_t colorRange;  // 0 studio
  uint8_t resetFrameContext;
  uint8_t refreshFrameFlags;
  uint8_t refFrameIdx[3];  // LAST, GOLDEN, ALTREF
  // Loop filter deltas: written when h.loopFilterDeltaEnabled and
  // loopFilterDeltaUpdate are set; the flags say which entries are sent.
  uint8_t loopFilterDeltaUpdate;
  uint8_t updateRefDelta, updateModeDelta;
  uint8_t baseQIdx;
  int8_t deltaQYDc, deltaQUvDc, deltaQUvAc;  // -15..15
  // Segmentation (features in h): 255 probabilities are not coded.
  uint8_t segmentationUpdateMap;
  uint8_t segmentationTreeProbs[7];
  uint8_t segmentationTemporalUpdate;
  uint8_t segmentationPredProbs[3];
  uint8_t segmentationUpdateData;
  uint16_t headerSizeInBytes;  // the compressed header's size
} JexVp9EncFrameHeader;

extern "C" {

// Appends the uncompressed header of a width x height frame with
// 1 << tileColsLog2 tile columns (within minLog2..maxLog2) and one tile row
// to b, without the trailing alignment; a repeat (showExistingFrame) is the
// marker, profile, flag and slot only. explicitSize: an inter frame states
// its size instead of taking LAST's (a layer predicting from a smaller
// one). Returns 0.
JexVp9Sts JexVp9EncWriteUncompressedHeader_(const JexVp9EncFrameHeader* header, uint32_t width,
                                            uint32_t height, uint32_t tileColsLog2,
                                            uint32_t minLog2, uint32_t maxLog2,
                                            JexVp9Bitstream* b, bool explicitSize);
// The segment-tree probabilities of the eight segment counts (128 for a
// node without counts), and the cost in 1/512 bit of coding the counts
// with them.
uint32_t JexVp9EncSegmentTreeProbs_(uint8_t probs[7], const uint32_t counts[8]);
}

#endif

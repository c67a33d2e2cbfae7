// The fields of a VP9 frame header that the common code reads and writes,
// by the format's names. The encoder and the decoder fill it from the
// frame they code; the loop filter, the probability adaptation and the
// reset of past state on independent frames work from it.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9FRAMEHEADER_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9FRAMEHEADER_H

#include "jex/os/jextypes.h"

#define JEX_VP9_MAX_SEGMENTS 8
#define JEX_VP9_SEG_LVL_ALT_Q 0
#define JEX_VP9_SEG_LVL_ALT_LF 1
#define JEX_VP9_SEG_LVL_REF_FRAME 2
#define JEX_VP9_SEG_LVL_SKIP 3
#define JEX_VP9_SEG_LVL_MAX 4
#define JEX_VP9_INTERP_SWITCHABLE 4
#define JEX_VP9_TX_MODE_SELECT 4

typedef struct JexVp9FrameHeader {
  uint8_t frameType;  // 0 key frame, 1 other
  uint8_t showFrame;
  uint8_t intraOnly;
  uint8_t errorResilientMode;
  uint8_t refreshFrameContext;
  uint8_t frameParallelDecodingMode;
  uint8_t frameContextIdx;
  uint8_t interpFilter;  // 4: switchable
  uint8_t txMode;        // 4: TX_MODE_SELECT
  uint8_t allowHighPrecisionMv;
  // Loop filter.
  uint8_t loopFilterLevel;  // 0..63
  uint8_t loopFilterSharpness;  // 0..7
  uint8_t loopFilterDeltaEnabled;
  int8_t loopFilterRefDeltas[4];   // intra, last, golden, altref
  int8_t loopFilterModeDeltas[2];
  // Segmentation.
  uint8_t segmentationEnabled;
  uint8_t segmentationAbsOrDeltaUpdate;  // 1: feature values are absolute
  uint8_t featureEnabled[JEX_VP9_MAX_SEGMENTS][JEX_VP9_SEG_LVL_MAX];
  int16_t featureData[JEX_VP9_MAX_SEGMENTS][JEX_VP9_SEG_LVL_MAX];
  uint8_t refFrameSignBias[4];
  // Set by JexVp9SetupPastIndependence: the codec resets its saved
  // probability contexts and its segment-id map.
  uint8_t independentFrame;
} JexVp9FrameHeader;

// Key frame or intra-only frame.
static inline bool JexVp9FrameHeaderIsIntra(const JexVp9FrameHeader* header) {
  return header->frameType == 0 || header->intraOnly != 0;
}

#endif

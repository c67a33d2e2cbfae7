/*
 * Writes the VP9 uncompressed frame header bit by bit and derives the probabilities of the segment
 * id tree. Fields go out in the order a decoder parses them, and many are present only if an
 * earlier bit says so, so a moved or dropped write shifts the meaning of all that follows. The
 * small helpers hold the codings that recur: signed values, optional deltas and optional
 * probabilities.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encframeheader.h"

#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"

namespace {

// Magnitude first, then the sign: -5 in 4 bits goes out as 0101 and 1. The magnitude has to fit in
// the given bits, which do not count the sign.
void WriteSigned_(JexVp9Bitstream* b, int32_t value, uint32_t bits) {
  JexVp9BitstreamWriteBits(b, (uint32_t)(value < 0 ? -value : value), bits);
  JexVp9BitstreamWriteBits(b, value < 0 ? 1 : 0, 1);
}

// A zero delta costs one bit and any other six, with a range of -15 to 15.
void WriteDeltaQ_(JexVp9Bitstream* b, int8_t delta) {
  JexVp9BitstreamWriteBits(b, delta != 0 ? 1 : 0, 1);
  if (delta != 0) WriteSigned_(b, delta, 4);
}

// 255 is what a decoder assumes when the flag is 0, so it costs one bit instead of nine.
void WriteOptionalProb_(JexVp9Bitstream* b, uint8_t p) {
  JexVp9BitstreamWriteBits(b, p != 255 ? 1 : 0, 1);
  if (p != 255) JexVp9BitstreamWriteBits(b, p, 8);
}

// Probability of the first branch in 256ths, rounded: counts 3 and 1 give (768 + 2) / 4 = 192. The
// clamp to 1..255 keeps a branch that was never taken codable, and a node without counts gets the
// even 128 rather than a division by zero.
uint8_t SegmentProb_(uint32_t a, uint32_t c) {
  const uint64_t n = (uint64_t)a + c;
  if (n == 0) return 128;
  const uint64_t p = ((uint64_t)a * 256 + n / 2) / n;
  return (uint8_t)(p < 1 ? 1 : p > 255 ? 255 : p);
}

}  // namespace

extern "C" {

JexVp9Sts JexVp9EncWriteUncompressedHeader_(const JexVp9EncFrameHeader* f, uint32_t width,
                                            uint32_t height, uint32_t tileColsLog2,
                                            uint32_t minLog2, uint32_t maxLog2,
                                            JexVp9Bitstream* b, bool explicitSize) {
  const JexVp9FrameHeader* h = &f->h;
  JexVp9BitstreamWriteBits(b, 2, 2);  // frame marker
  JexVp9BitstreamWriteBits(b, f->profile & 1, 1);
  JexVp9BitstreamWriteBits(b, (f->profile >> 1) & 1, 1);
  JexVp9BitstreamWriteBits(b, f->showExistingFrame, 1);
  if (f->showExistingFrame) {
    // Showing a stored frame ends the header here; no size, quantiser or tile field follows.
    JexVp9BitstreamWriteBits(b, f->frameToShowMapIdx, 3);
    return JEX_VP9_STS_OK;
  }
  JexVp9BitstreamWriteBits(b, h->frameType, 1);
  JexVp9BitstreamWriteBits(b, h->showFrame, 1);
  JexVp9BitstreamWriteBits(b, h->errorResilientMode, 1);
  auto frameSize = [&] {
    // Sizes are sent less one, 1280 as 1279, so neither dimension may be 0.
    JexVp9BitstreamWriteBits(b, width - 1, 16);
    JexVp9BitstreamWriteBits(b, height - 1, 16);
    JexVp9BitstreamWriteBits(b, 0, 1);  // render size = frame size
  };
  if (h->frameType == 0) {
    JexVp9BitstreamWriteBits(b, 0x498342, 24);
    JexVp9BitstreamWriteBits(b, f->colorSpace, 3);
    JexVp9BitstreamWriteBits(b, f->colorRange, 1);
    frameSize();
  } else {
    // A shown frame sends no such bit and a decoder takes it as 0, so intraOnly must be 0 whenever
    // showFrame is set, or the branch below would not match the parse.
    if (!h->showFrame) JexVp9BitstreamWriteBits(b, h->intraOnly, 1);
    if (!h->errorResilientMode) JexVp9BitstreamWriteBits(b, f->resetFrameContext, 2);
    if (h->intraOnly) {
      JexVp9BitstreamWriteBits(b, 0x498342, 24);
      JexVp9BitstreamWriteBits(b, f->refreshFrameFlags, 8);
      frameSize();
    } else {
      JexVp9BitstreamWriteBits(b, f->refreshFrameFlags, 8);
      // The sign biases are indexed by reference frame, where 0 stands for intra, hence the offset
      // of 1.
      for (uint32_t i = 0; i < 3; ++i) {
        JexVp9BitstreamWriteBits(b, f->refFrameIdx[i], 3);
        JexVp9BitstreamWriteBits(b, h->refFrameSignBias[1 + i], 1);
      }
      // A decoder reads one flag per reference until it meets a 1. Three zeros lead it to an
      // explicit size; a 1 at once takes the first reference's size, so width and height are not
      // sent and must equal that picture's.
      if (explicitSize) {
        JexVp9BitstreamWriteBits(b, 0, 3);  // no reference has the size
        frameSize();
      } else {
        JexVp9BitstreamWriteBits(b, 1, 1);  // LAST's size
        JexVp9BitstreamWriteBits(b, 0, 1);  // render size = frame size
      }
      JexVp9BitstreamWriteBits(b, h->allowHighPrecisionMv, 1);
      const bool switchable = h->interpFilter == JEX_VP9_INTERP_SWITCHABLE;
      JexVp9BitstreamWriteBits(b, switchable ? 1 : 0, 1);
      if (!switchable) JexVp9BitstreamWriteBits(b, h->interpFilter, 2);
    }
  }
  // Under error resilience neither bit is sent: a decoder then assumes no context refresh and
  // frame-parallel mode.
  if (!h->errorResilientMode) {
    JexVp9BitstreamWriteBits(b, h->refreshFrameContext, 1);
    JexVp9BitstreamWriteBits(b, h->frameParallelDecodingMode, 1);
  }
  JexVp9BitstreamWriteBits(b, h->frameContextIdx, 2);
  JexVp9BitstreamWriteBits(b, h->loopFilterLevel, 6);
  JexVp9BitstreamWriteBits(b, h->loopFilterSharpness, 3);
  JexVp9BitstreamWriteBits(b, h->loopFilterDeltaEnabled, 1);
  if (h->loopFilterDeltaEnabled) {
    JexVp9BitstreamWriteBits(b, f->loopFilterDeltaUpdate, 1);
    if (f->loopFilterDeltaUpdate) {
      for (uint32_t i = 0; i < 4; ++i) {
        // One flag serves all four deltas, so they are sent together or not at all; the mode
        // deltas below work the same way.
        JexVp9BitstreamWriteBits(b, f->updateRefDelta, 1);
        if (f->updateRefDelta) WriteSigned_(b, h->loopFilterRefDeltas[i], 6);
      }
      for (uint32_t i = 0; i < 2; ++i) {
        JexVp9BitstreamWriteBits(b, f->updateModeDelta, 1);
        if (f->updateModeDelta) WriteSigned_(b, h->loopFilterModeDeltas[i], 6);
      }
    }
  }
  JexVp9BitstreamWriteBits(b, f->baseQIdx, 8);
  WriteDeltaQ_(b, f->deltaQYDc);
  WriteDeltaQ_(b, f->deltaQUvDc);
  WriteDeltaQ_(b, f->deltaQUvAc);
  JexVp9BitstreamWriteBits(b, h->segmentationEnabled, 1);
  if (h->segmentationEnabled) {
    JexVp9BitstreamWriteBits(b, f->segmentationUpdateMap, 1);
    if (f->segmentationUpdateMap) {
      for (uint8_t p : f->segmentationTreeProbs) WriteOptionalProb_(b, p);
      JexVp9BitstreamWriteBits(b, f->segmentationTemporalUpdate, 1);
      if (f->segmentationTemporalUpdate)
        for (uint8_t p : f->segmentationPredProbs) WriteOptionalProb_(b, p);
    }
    JexVp9BitstreamWriteBits(b, f->segmentationUpdateData, 1);
    if (f->segmentationUpdateData) {
      JexVp9BitstreamWriteBits(b, h->segmentationAbsOrDeltaUpdate, 1);
      // Width and signedness of each feature's value. A width of 0 means the enabled bit says
      // everything. A value of -20 for the first feature takes the enabled bit, 00010100 and a
      // sign bit of 1.
      static constexpr uint8_t kBits[JEX_VP9_SEG_LVL_MAX] = {8, 6, 2, 0};
      static constexpr bool kSigned[JEX_VP9_SEG_LVL_MAX] = {true, true, false, false};
      for (uint32_t s = 0; s < JEX_VP9_MAX_SEGMENTS; ++s)
        for (uint32_t k = 0; k < JEX_VP9_SEG_LVL_MAX; ++k) {
          JexVp9BitstreamWriteBits(b, h->featureEnabled[s][k], 1);
          if (!h->featureEnabled[s][k] || kBits[k] == 0) continue;
          if (kSigned[k])
            WriteSigned_(b, h->featureData[s][k], kBits[k]);
          else
            JexVp9BitstreamWriteBits(b, (uint32_t)h->featureData[s][k], kBits[k]);
        }
    }
  }
  // The column count is sent as steps above the minimum, ended by a 0 unless the maximum is
  // reached. With limits 0 and 2, a log2 of 1 gives 1, 0 and a log2 of 2 gives 1, 1.
  for (uint32_t k = minLog2; k < maxLog2; ++k) {
    const bool more = k < tileColsLog2;
    JexVp9BitstreamWriteBits(b, more, 1);
    if (!more) break;
  }
  JexVp9BitstreamWriteBits(b, 0, 1);  // one tile row
  // The size of the compressed header that comes next, so it must be known before this call.
  JexVp9BitstreamWriteBits(b, f->headerSizeInBytes, 16);
  return JEX_VP9_STS_OK;
}

// Turns the counts of the eight segment ids into the seven node probabilities and returns the cost
// of coding those ids with them, in the units of the bit cost table. Sending the probabilities
// themselves is not included. Counts of 6 and 2 for segments 0 and 1 alone give node 0 a clamped
// 255, node 3 192 and the unused node 2 128.
uint32_t JexVp9EncSegmentTreeProbs_(uint8_t probs[7], const uint32_t c[8]) {
  // Node k splits the segments of its range in halves: 0..7, 0..3, 4..7,
  // then pairs.
  static constexpr uint8_t kRange[7][3] = {{0, 4, 8}, {0, 2, 4}, {4, 6, 8}, {0, 1, 2},
                                           {2, 3, 4}, {4, 5, 6}, {6, 7, 8}};
  uint32_t cost = 0;
  for (uint32_t k = 0; k < 7; ++k) {
    uint32_t left = 0, right = 0;
    for (uint32_t s = kRange[k][0]; s < kRange[k][1]; ++s) left += c[s];
    for (uint32_t s = kRange[k][1]; s < kRange[k][2]; ++s) right += c[s];
    probs[k] = SegmentProb_(left, right);
    // The right branch has probability 256 - p, which the clamp keeps within 1..255 as a table
    // index.
    cost += left * JexVp9EncBitCosts()[probs[k]] + right * JexVp9EncBitCosts()[256 - probs[k]];
  }
  return cost;
}
}

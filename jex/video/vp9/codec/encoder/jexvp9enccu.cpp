/*
 * Codes one transform block at a time and moves finished blocks between pixel and level stores.
 * The two coding entry points turn a size into a transform size code and share one path: source
 * minus prediction is transformed and quantised into levels with a nonzero count, then optionally
 * dequantised and added back onto the prediction in place. After that the prediction buffer holds
 * the reconstruction. The functions keep no state between calls; levels, counts and work areas
 * belong to the caller.
 */
#include "jex/video/vp9/codec/encoder/jexvp9enccu.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/vp9/codec/common/jexvp9intra.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"

// Row bits 1, 3, 5 and column bits 0, 2, 4 of the position.
const uint8_t kJexVp9EncZOrder[64] = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27, 4,  5,  12, 13, 6,  7,
    14, 15, 20, 21, 28, 29, 22, 23, 30, 31, 32, 33, 40, 41, 34, 35, 42, 43, 48, 49, 56, 57,
    50, 51, 58, 59, 36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

static_assert(sizeof(JexVp9EncSbCoefs) == JEX_VP9_ENC_SB_COEFS_VALUES * sizeof(int16_t),
              "the store holds its values without padding");
static_assert(sizeof(JexVp9EncCuRefContext) == 18, "eighteen byte fields");

namespace {

// The count entries of a plane's 4x4 units: n4 columns of the block at
// (col4, row4), one in every step of them.
void CopyCounts(const int16_t* src, int16_t* dst, uint32_t pitch, uint32_t col4, uint32_t row4,
                uint32_t n4, uint32_t step) {
  // The step must be at least 1, or the loops would not advance. For n4 = 8 and step 4 the entries
  // copied are at offsets 0 and 4 in each direction, four in all; the destination's entries
  // between them keep their old values.
  for (uint32_t i = 0; i < n4; i += step)
    for (uint32_t j = 0; j < n4; j += step)
      dst[(row4 + i) * pitch + col4 + j] = src[(row4 + i) * pitch + col4 + j];
}

}  // namespace

extern "C" {

// Positions count 8-sample units from the origin of the planes and n is in luma samples. For col
// 2, row 1, n 16 the luma block starts at x 16, y 8 and the 8x8 chroma blocks at x 8, y 4. Source
// and destination use the same position, so a block can be moved between stores but not to another
// place.
void JexVp9EncCopyBlock_(uint32_t col, uint32_t row, uint32_t n, uint32_t step, const uint8_t* srcY,
                         const uint8_t* srcU, const uint8_t* srcV, uint32_t srcPitch,
                         uint32_t srcChromaPitch, uint8_t* dstY, uint8_t* dstU, uint8_t* dstV,
                         uint32_t dstPitch, uint32_t dstChromaPitch,
                         const JexVp9EncSbCoefs* srcCoefs, JexVp9EncSbCoefs* dstCoefs) {
  const uint32_t x = col * 8, y = row * 8, h = n / 2;
  JexCopyBlock(srcY + (size_t)y * srcPitch + x, srcPitch, dstY + (size_t)y * dstPitch + x, dstPitch,
               n, n);
  JexCopyBlock(srcU + (size_t)(y / 2) * srcChromaPitch + x / 2, srcChromaPitch,
               dstU + (size_t)(y / 2) * dstChromaPitch + x / 2, dstChromaPitch, h, h);
  JexCopyBlock(srcV + (size_t)(y / 2) * srcChromaPitch + x / 2, srcChromaPitch,
               dstV + (size_t)(y / 2) * dstChromaPitch + x / 2, dstChromaPitch, h, h);
  // With either level store null only the pixels are copied.
  if (srcCoefs == nullptr || dstCoefs == nullptr) return;
  // Levels in 4x4 steps (every transform block is a whole number of them).
  for (uint32_t i = 0; i < n; i += 4)
    JexCopyBlockInt16(srcCoefs->luma + (size_t)(y + i) * 64 + x, 64,
                      dstCoefs->luma + (size_t)(y + i) * 64 + x, 64, n, 4);
  for (uint32_t i = 0; i < h; i += 4) {
    // Levels lie at their sample's position in a 32-wide plane, not packed per block: for col 2,
    // row 1 the first chroma level is at 4 * 32 + 8 = 136.
    const size_t at = (size_t)(y / 2 + i) * 32 + x / 2;
    JexCopyBlockInt16(srcCoefs->u + at, 32, dstCoefs->u + at, 32, h, std::min(4u, h - i));
    JexCopyBlockInt16(srcCoefs->v + at, 32, dstCoefs->v + at, 32, h, std::min(4u, h - i));
  }
  const uint32_t n4 = n / 4;
  // A position unit spans two luma 4x4 units but one chroma 4x4 unit, so col and row are doubled
  // here and used as they are for the chroma counts below.
  CopyCounts(srcCoefs->lumaCount, dstCoefs->lumaCount, 16, col * 2, row * 2, n4, step);
  // Chroma transforms: the luma one's size, one smaller where the chroma
  // block is smaller than it; a 4x4 chroma block steps by one.
  const uint32_t c4 = std::max(1u, n4 / 2);
  // For a 32x32 block c4 is 4: a luma step of 8 becomes 4, giving one chroma count, while a luma
  // step of 2 stays 2 and gives four.
  const uint32_t chromaStep = std::max(1u, std::min(step, c4));
  CopyCounts(srcCoefs->uCount, dstCoefs->uCount, 8, col, row, c4, chromaStep);
  CopyCounts(srcCoefs->vCount, dstCoefs->vCount, 8, col, row, c4, chromaStep);
}

void JexVp9EncStoreQIndexMap_(uint8_t* map, uint32_t stride, uint32_t miCol, uint32_t miRow,
                              uint32_t n8, uint32_t miCols, uint32_t miRows, uint8_t qIndex,
                              uint32_t temporalLayer) {
  // The bounds test must come before the subtractions below, which are unsigned and would wrap for
  // a position outside the picture. Only temporal layer 0 writes the map; other layers leave it as
  // it was.
  if (map == nullptr || temporalLayer != 0 || miCol >= miCols || miRow >= miRows) return;
  // Clips a block that hangs over the right or bottom edge: with miCols 45, miCol 40 and n8 8,
  // only 5 columns are set.
  const uint32_t w = std::min(n8, miCols - miCol), h = std::min(n8, miRows - miRow);
  for (uint32_t i = 0; i < h; ++i) memset(map + (size_t)(miRow + i) * stride + miCol, qIndex, w);
}

void JexVp9PredictIntraBlock_(uint8_t* dst, uint32_t dstStride, const uint8_t* ref,
                              uint32_t refStride, uint8_t log2N, uint32_t aboveCount,
                              uint32_t leftCount, uint8_t mode) {
  JexVp9PredictIntra_(dst, dstStride, ref, refStride, log2N, aboveCount, leftCount, 0, mode);
}

// A mode of 10 or more gets type 0, so the index stays inside the table.
uint32_t JexVp9EncIntraTxType_(uint8_t mode) {
  static constexpr uint8_t kModeToTxType[10] = {0, 1, 2, 0, 3, 1, 2, 2, 1, 3};
  return mode < 10 ? kModeToTxType[mode] : 0;
}

// Dequantises into scratch, packed n to a row whatever levelStride is, then adds the inverse
// transform to dst, which must already hold the prediction. Scratch needs room for n * n values,
// 1024 for 32x32.
void JexVp9EncReconstruct_(const int16_t* levels, uint32_t levelStride, uint32_t txSize,
                           uint32_t txType, uint8_t acQIndex, uint8_t dcQIndex, bool lossless,
                           int16_t* scratch, uint8_t* dst, uint32_t stride) {
  const uint32_t n = 4u << txSize;
  const int32_t dqDc = JexVp9DcQLookup[dcQIndex], dqAc = JexVp9AcQLookup[acQIndex];
  const int32_t shift = txSize == 3 ? 1 : 0;
  auto dequantise = [shift](int32_t level, int32_t dq) {
    // The magnitude is shifted, not the signed product, so halving rounds toward zero: level -3
    // with step 5 gives 15 >> 1 = 7 and then -7, where shifting -15 would give -8.
    const int32_t v = ((level < 0 ? -level : level) * dq) >> shift;
    return (int16_t)(level < 0 ? -v : v);
  };
#if defined(__SSE2__)
  // Four or eight levels at a time, the same values: at the full step the
  // product's low 16 bits (what the cast keeps, whatever the sign); at
  // half the step (32x32) the magnitude's 32-bit product halved, its low
  // 16 bits signed again.
  const __m128i dq = _mm_set1_epi16((int16_t)dqAc);
  auto dequantise8 = [shift, dq](__m128i level) {
    if (shift == 0) return _mm_mullo_epi16(level, dq);
    // The sign mask is 0 or -1, so xor and subtract yield the magnitude here and put the sign back
    // at the end.
    const __m128i sign = _mm_srai_epi16(level, 15);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    const __m128i low = _mm_mullo_epi16(magnitude, dq), high = _mm_mulhi_epu16(magnitude, dq);
    auto halved16 = [](__m128i product) {
      // Sign-extending the low 16 bits keeps the saturating pack from clamping. A product of 80000
      // halves to 40000, which becomes -25536 as in the scalar cast; packed directly it would turn
      // into 32767.
      return _mm_srai_epi32(_mm_slli_epi32(_mm_srli_epi32(product, 1), 16), 16);
    };
    const __m128i v = _mm_packs_epi32(halved16(_mm_unpacklo_epi16(low, high)),
                                      halved16(_mm_unpackhi_epi16(low, high)));
    return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
  };
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t* row = levels + (size_t)i * levelStride;
    int16_t* out = scratch + i * n;
    if (n == 4) {
      // Loads and stores just 8 bytes, since a full 16-byte store would run into the next row of
      // scratch and, on the last row, past the block.
      _mm_storel_epi64((__m128i*)out, dequantise8(_mm_loadl_epi64((const __m128i*)row)));
      continue;
    }
    for (uint32_t j = 0; j < n; j += 8)
      _mm_storeu_si128((__m128i*)(out + j),
                       dequantise8(_mm_loadu_si128((const __m128i*)(row + j))));
  }
#else
  for (uint32_t i = 0; i < n; ++i) {
    const int16_t* row = levels + (size_t)i * levelStride;
    int16_t* out = scratch + i * n;
    for (uint32_t j = 0; j < n; ++j) out[j] = dequantise(row[j], dqAc);
  }
#endif
  // The loops scaled every position with the AC step, so the DC value has to be overwritten after
  // them and before the inverse transform.
  scratch[0] = dequantise(levels[0], dqDc);
  JexVp9InvTxAdd_(scratch, n, dst, stride, txSize, txType, lossless);
}

}  // extern "C"

namespace {

// Size 4 .. 32 as the transform size code 0 .. 3; 4 for any other size.
uint32_t SizeCode(int32_t size) {
  switch (size) {
    case 4:
      return 0;
    case 8:
      return 1;
    case 16:
      return 2;
    case 32:
      return 3;
    default:
      return 4;
  }
}

// The shared path of both entry points. Levels are written at levelStride, and the prediction
// changes only when reconstruct is set and a nonzero level remains.
void CodeBlock(const uint8_t* source, uint32_t sourceStride, uint8_t* prediction,
               uint32_t predictionStride, int16_t* residual, int16_t* levels, uint32_t levelStride,
               int16_t* scratch, uint32_t txSize, uint32_t txType, uint8_t acQIndex,
               uint8_t dcQIndex, uint8_t reconstruct, uint32_t zeroThreshold,
               uint32_t* nonZeroCount) {
  const uint32_t n = 4u << txSize;
  const bool lossless = acQIndex == 0 && dcQIndex == 0;
  uint32_t count = 0;
  if (lossless) {
    // Nothing is written on this return, nonZeroCount included, so the caller's count keeps its
    // earlier value.
    if (txSize != 0) return;  // the Walsh-Hadamard transform is 4x4 only
    JexVp9DiffWhtQuant4x4_(source, sourceStride, prediction, predictionStride, levels, levelStride,
                           &count);
  } else {
    JexVp9DiffTransformQuant_(source, sourceStride, prediction, predictionStride, levels,
                              levelStride, residual, txSize, txType, dcQIndex, acQIndex, &count);
  }
  // Drops a block with few nonzero levels and a small DC level. With threshold 3 and two nonzero
  // levels, a DC level of 1 clears the block and a DC level of 2 keeps it. A threshold of 0 turns
  // this off.
  if (zeroThreshold != 0 && count <= zeroThreshold && levels[0] >= -1 && levels[0] <= 1 &&
      count != 0) {
    // The levels are cleared along with the count so that the two still agree for whoever reads
    // them later.
    JexMemZeroWxHInt16_(levels, levelStride, n, n);
    count = 0;
  }
  // With no levels left the residual is zero, so the prediction already is the reconstruction.
  if (reconstruct && count != 0)
    JexVp9EncReconstruct_(levels, levelStride, txSize, txType, acQIndex, dcQIndex, lossless,
                          scratch, prediction, predictionStride);
  *nonZeroCount = count;
}

}  // namespace

extern "C" {

// Uses transform type 0 for every size. A size other than 4, 8, 16 or 32 returns with no output
// written, the count included.
void JexVp9EncoderCodeBlockDct_(const uint8_t* source, uint32_t sourceStride, uint8_t* prediction,
                                uint32_t predictionStride, int16_t* residual,
                                uint32_t residualStride, int16_t* levels, uint32_t levelStride,
                                int16_t* scratch, uint32_t scratchStride, int32_t size,
                                uint8_t acQIndex, uint8_t dcQIndex, uint8_t reconstruct,
                                uint32_t zeroThreshold, uint32_t* nonZeroCount) {
  (void)residualStride;
  (void)scratchStride;
  const uint32_t txSize = SizeCode(size);
  if (txSize > 3) return;
  CodeBlock(source, sourceStride, prediction, predictionStride, residual, levels, levelStride,
            scratch, txSize, 0, acQIndex, dcQIndex, reconstruct, zeroThreshold, nonZeroCount);
}

// Differs from the Dct entry in taking the transform type from the prediction mode and in passing
// a zero threshold, so sparse blocks are kept.
void JexVp9EncoderCodeBlockIntra_(const uint8_t* source, uint32_t sourceStride, uint8_t* prediction,
                                  uint32_t predictionStride, int16_t* residual,
                                  uint32_t residualStride, int16_t* levels, uint32_t levelStride,
                                  int16_t* scratch, uint32_t scratchStride, int32_t size,
                                  uint8_t acQIndex, uint8_t dcQIndex, uint8_t reconstruct,
                                  uint8_t mode, uint32_t* nonZeroCount) {
  (void)residualStride;
  (void)scratchStride;
  const uint32_t txSize = SizeCode(size);
  if (txSize > 3) return;
  const bool lossless = acQIndex == 0 && dcQIndex == 0;
  // VP9 has only the DCT at 32x32, and the lossless Walsh-Hadamard transform has no variants, so
  // the mode picks a type only for lossy blocks up to 16x16.
  const uint32_t txType = txSize == 3 || lossless ? 0 : JexVp9EncIntraTxType_(mode);
  CodeBlock(source, sourceStride, prediction, predictionStride, residual, levels, levelStride,
            scratch, txSize, txType, acQIndex, dcQIndex, reconstruct, 0, nonZeroCount);
}

}  // extern "C"

/*
 * Adds and subtracts small blocks of samples: prediction plus residual back to pixels, source
 * minus prediction to a residual, and sums of two residuals. Templates and inline helpers in the
 * anonymous namespace hold most of the scalar loops, and the Portable functions fix their block
 * size. The plain names near the end pass their arguments straight to SSE2 forms, while the
 * variable-size, corrected, quartered and 2x2 functions have only the scalar form here. No state
 * is kept between calls, and the caller owns every buffer.
 */
#include "jex/video/common/jexblockarithmetic.h"

#include "jex/video/common/jexblockarithmetic_impl.h"

namespace {

// Takes the full 32-bit sum, so it must run before narrowing: 250 + 10 gives 255 and 5 - 9 gives
// 0.
inline uint8_t ClampByte_(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// P is the pitch type, so one body serves callers with JexSizeT and with uint32_t pitches; the
// three pitches must share one type for it to be deduced. Pitches count elements, so resPitch is
// in 16-bit values, not bytes. Each sample is read before its own position is written, which lets
// dst be pred when the pitches match.
template <typename P>
inline void Add_(const uint8_t* pred, P predPitch, const int16_t* res, P resPitch, uint8_t* dst,
                 P dstPitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      dst[y * dstPitch + x] = ClampByte_((int32_t)pred[y * predPitch + x] + res[y * resPitch + x]);
}

// kClip is fixed at compile time, so the unclipped form carries no test in its loop. Only square
// blocks are handled.
template <bool kClip>
inline void AddInt16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                      int16_t* dst, JexSizeT dstPitch, uint32_t size) {
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      int32_t v = (int32_t)a[y * aPitch + x] + b[y * bPitch + x];
      // Limits the sum to the range a difference of two 8-bit samples can have. It works on the
      // 32-bit value because narrowing first would wrap: 30000 + 10000 must become 255, not a
      // negative number.
      if (kClip) v = v < -255 ? -255 : v > 255 ? 255 : v;
      // Without clipping, the low 16 bits are kept, so 32767 + 1 is stored as -32768.
      dst[y * dstPitch + x] = (int16_t)v;
    }
}

// The result lies in -255 to 255 and always fits 16 bits. Adding it back to the same prediction
// with Add_ restores the source exactly: 10 - 200 = -190, and 200 - 190 = 10.
inline void Diff_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                  int16_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      dst[y * dstPitch + x] = (int16_t)((int32_t)src[y * srcPitch + x] - pred[y * predPitch + x]);
}

// Subtracts the correction as well, without first clamping pred + corr to a byte: source 255,
// prediction 250 and correction 10 give -5, where a clamped sum would give 0. The result fits 16
// bits while corr stays within -32512 to 32512.
inline void DiffCorrected_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                           uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                           int16_t* dst, uint32_t dstPitch, uint32_t size) {
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      dst[y * dstPitch + x] = (int16_t)((int32_t)src[y * srcPitch + x] - pred[y * predPitch + x] -
                                        corr[y * corrPitch + x]);
}

// Residual of a size x size block written as four packed quarters; sums, when
// given, receive each quarter's total kept to 16 bits.
inline void DiffQuarters_(const uint8_t* src, JexSizeT srcPitch, const uint8_t* pred,
                          const int16_t* corr, int16_t* dst, int16_t* sums, uint32_t size) {
  // Only src has a pitch of its own; pred and corr are packed, with size as their pitch. size must
  // be even, or the last row and column would be left out.
  uint32_t half = size / 2;
  for (uint32_t q = 0; q < 4; ++q) {
    // Quarters run top left, top right, bottom left, bottom right. For size 8, quarter 3 starts at
    // row 4, column 4 and is written from dst + 48, so the sample at row 5, column 6 lands at 48 +
    // 1 * 4 + 2 = 54.
    uint32_t top = (q / 2) * half, left = (q % 2) * half;
    int16_t* out = dst + q * half * half;
    int32_t total = 0;
    for (uint32_t y = 0; y < half; ++y)
      for (uint32_t x = 0; x < half; ++x) {
        uint32_t r = top + y, c = left + x;
        int32_t v = (int32_t)src[r * srcPitch + c] - pred[r * size + c];
        // A null corr means a plain difference.
        if (corr != nullptr) v -= corr[r * size + c];
        out[y * half + x] = (int16_t)v;
        // Adds the value as stored, after narrowing, so the total agrees with what dst holds.
        total += (int16_t)v;
      }
    // Without a correction the 4x4 quarters of an 8x8 block total at most 16 * 255 = 4080 in size,
    // so nothing is lost here; large corrections can make the total wrap.
    if (sums != nullptr) sums[q] = (int16_t)total;
  }
}

}  // namespace

// Writes 4 bytes in each of 4 rows and leaves the bytes between the rows alone; the larger sizes
// below work the same way.
void JexAdd4x4Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                        JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_(pred, predPitch, res, resPitch, dst, dstPitch, 4, 4);
}
void JexAdd8x8Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                        JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_(pred, predPitch, res, resPitch, dst, dstPitch, 8, 8);
}
void JexAdd16x16Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                          JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_(pred, predPitch, res, resPitch, dst, dstPitch, 16, 16);
}
void JexAdd32x32Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                          JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_(pred, predPitch, res, resPitch, dst, dstPitch, 32, 32);
}
// The largest fixed size: reads 64 rows of 64 values from both inputs, so each pitch should be at
// least 64.
void JexAdd64x64Portable_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                          JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_(pred, predPitch, res, resPitch, dst, dstPitch, 64, 64);
}
// For blocks of other shapes, such as 16x8. A width or height of 0 writes nothing. The uint32_t
// pitches make row offsets 32-bit products, which must stay below 2^32.
void JexAddWxH_(const uint8_t* pred, uint32_t predPitch, const int16_t* res, uint32_t resPitch,
                uint8_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height) {
  Add_(pred, predPitch, res, resPitch, dst, dstPitch, width, height);
}
// Averages the two blocks rather than adding them, with halves rounded up: 10 and 11 give 11. No
// clamp is needed, since 255 and 255 give 511 >> 1 = 255.
void JexAddWxHUint8_(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                     uint8_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      dst[y * dstPitch + x] = (uint8_t)(((uint32_t)a[y * aPitch + x] + b[y * bPitch + x] + 1) >> 1);
}
// This and the next four sizes use the unclipped sum, so the caller must keep the inputs small
// enough for 16 bits if wrapping matters.
void JexAdd4x4Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<false>(a, aPitch, b, bPitch, dst, dstPitch, 4);
}
void JexAdd8x8Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<false>(a, aPitch, b, bPitch, dst, dstPitch, 8);
}
void JexAdd16x16Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<false>(a, aPitch, b, bPitch, dst, dstPitch, 16);
}
void JexAdd32x32Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<false>(a, aPitch, b, bPitch, dst, dstPitch, 32);
}
void JexAdd64x64Int16Portable_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<false>(a, aPitch, b, bPitch, dst, dstPitch, 64);
}
// The clipped counterpart: 200 + 100 is stored as 255 and -200 - 100 as -255. Because of the
// limit, adding several residuals in a different order can give a different result.
void JexAdd4x4Int16ClipPortable_(const int16_t* a, JexSizeT aPitch, const int16_t* b,
                                 JexSizeT bPitch, int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<true>(a, aPitch, b, bPitch, dst, dstPitch, 4);
}
void JexAdd8x8Int16ClipPortable_(const int16_t* a, JexSizeT aPitch, const int16_t* b,
                                 JexSizeT bPitch, int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<true>(a, aPitch, b, bPitch, dst, dstPitch, 8);
}
void JexAdd16x16Int16ClipPortable_(const int16_t* a, JexSizeT aPitch, const int16_t* b,
                                   JexSizeT bPitch, int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<true>(a, aPitch, b, bPitch, dst, dstPitch, 16);
}
// Takes four packed values with no pitch, and dst may be either input. Sums beyond 16 bits wrap.
void JexAdd2x2Int16_(const int16_t* a, const int16_t* b, int16_t* dst) {
  for (int i = 0; i < 4; ++i) dst[i] = (int16_t)((int32_t)a[i] + b[i]);
}
void JexAdd2x2Int32_(const int32_t* a, const int32_t* b, int32_t* dst) {
  // Adds as unsigned because signed overflow is undefined in C++; 2147483647 + 1 wraps to
  // -2147483648 instead.
  for (int i = 0; i < 4; ++i) dst[i] = (int32_t)((uint32_t)a[i] + (uint32_t)b[i]);
}
// dstPitch counts 16-bit values, so a packed 4x4 residual has a pitch of 4, not 8.
void JexDiff4x4Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                         uint32_t predPitch, int16_t* dst, uint32_t dstPitch) {
  Diff_(src, srcPitch, pred, predPitch, dst, dstPitch, 4, 4);
}
void JexDiff8x8Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                         uint32_t predPitch, int16_t* dst, uint32_t dstPitch) {
  Diff_(src, srcPitch, pred, predPitch, dst, dstPitch, 8, 8);
}
void JexDiff16x16Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                           uint32_t predPitch, int16_t* dst, uint32_t dstPitch) {
  Diff_(src, srcPitch, pred, predPitch, dst, dstPitch, 16, 16);
}
void JexDiff32x32Portable_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                           uint32_t predPitch, int16_t* dst, uint32_t dstPitch) {
  Diff_(src, srcPitch, pred, predPitch, dst, dstPitch, 32, 32);
}
// Serves sizes without a fixed form here, such as 64x64 or 16x8; a zero width or height leaves dst
// untouched.
void JexDiffWxH_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                 int16_t* dst, uint32_t dstPitch, uint32_t width, uint32_t height) {
  Diff_(src, srcPitch, pred, predPitch, dst, dstPitch, width, height);
}
// Two 16-bit inputs can differ by up to 65535, so unlike the byte versions this one can wrap:
// 30000 - (-10000) = 40000 is stored as -25536.
void JexDiff4x4Int16_(const int16_t* a, uint32_t aPitch, const int16_t* b, uint32_t bPitch,
                      int16_t* dst, uint32_t dstPitch) {
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      dst[y * dstPitch + x] = (int16_t)((int32_t)a[y * aPitch + x] - b[y * bPitch + x]);
}
// corr has its own pitch here, unlike in the quartered versions further down, where it is packed.
void JexDiff4x4Uint8WithUint8Int16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                                    uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                                    int16_t* dst, uint32_t dstPitch) {
  DiffCorrected_(src, srcPitch, pred, predPitch, corr, corrPitch, dst, dstPitch, 4);
}
void JexDiff8x8Uint8WithUint8Int16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                                    uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                                    int16_t* dst, uint32_t dstPitch) {
  DiffCorrected_(src, srcPitch, pred, predPitch, corr, corrPitch, dst, dstPitch, 8);
}
void JexDiff16x16Uint8WithUint8Int16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                                      uint32_t predPitch, const int16_t* corr, uint32_t corrPitch,
                                      int16_t* dst, uint32_t dstPitch) {
  DiffCorrected_(src, srcPitch, pred, predPitch, corr, corrPitch, dst, dstPitch, 16);
}
// Writes 64 values as four consecutive 4x4 blocks of 16, so each can be processed with a pitch of
// 4. pred must be packed with a pitch of 8. sums may be null; otherwise it needs room for four
// values, each equal to what JexSum4x4Int16_ returns for that block.
void JexDiff8x8PitchDst4_(const uint8_t* src, JexSizeT srcPitch, const uint8_t* pred, int16_t* dst,
                          int16_t* sums) {
  DiffQuarters_(src, srcPitch, pred, nullptr, dst, sums, 8);
}
// Writes 256 values as four consecutive 8x8 blocks of 64, from a prediction packed with a pitch of
// 16. It gives no sums.
void JexDiff16x16PitchDst8_(const uint8_t* src, JexSizeT srcPitch, const uint8_t* pred,
                            int16_t* dst) {
  DiffQuarters_(src, srcPitch, pred, nullptr, dst, nullptr, 16);
}
// pred and corr are both packed with a pitch of 8. The sums include the correction: a constant
// difference of 3 with a correction of 1 gives 16 * 2 = 32 per quarter. A null corr gives the same
// output as JexDiff8x8PitchDst4_.
void JexDiff8x8Uint8WithUint8Int16PitchDst4_(const uint8_t* src, JexSizeT srcPitch,
                                             const uint8_t* pred, const int16_t* corr, int16_t* dst,
                                             int16_t* sums) {
  DiffQuarters_(src, srcPitch, pred, corr, dst, sums, 8);
}
// Same block order as JexDiff16x16PitchDst8_, with pred and corr both packed at a pitch of 16.
void JexDiff16x16Uint8WithUint8Int16PitchDst8_(const uint8_t* src, JexSizeT srcPitch,
                                               const uint8_t* pred, const int16_t* corr,
                                               int16_t* dst) {
  DiffQuarters_(src, srcPitch, pred, corr, dst, nullptr, 16);
}
int16_t JexSum4x4Int16_(const int16_t* block, uint32_t pitch) {
  int32_t total = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) total += block[y * pitch + x];
  // The 32-bit total cannot overflow, but only its low 16 bits are returned. Residuals within -255
  // to 255 total at most 4080 in size and fit; sixteen values of 2048 make 32768 and come back as
  // -32768.
  return (int16_t)total;
}

// SSE2 belongs to every x86-64 processor: the build binds these names to
// the SSE2 forms.
void JexAdd4x4_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                uint8_t* dst, JexSizeT dstPitch) {
  JexAdd4x4Sse2_(pred, predPitch, res, resPitch, dst, dstPitch);
}
// The call is direct, with no processor test at run time. The Portable function of the same size
// takes the same arguments, so a build for a processor without SSE2 can call that instead.
void JexAdd8x8_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                uint8_t* dst, JexSizeT dstPitch) {
  JexAdd8x8Sse2_(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd16x16_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                  uint8_t* dst, JexSizeT dstPitch) {
  JexAdd16x16Sse2_(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd32x32_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                  uint8_t* dst, JexSizeT dstPitch) {
  JexAdd32x32Sse2_(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd64x64_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                  uint8_t* dst, JexSizeT dstPitch) {
  JexAdd64x64Sse2_(pred, predPitch, res, resPitch, dst, dstPitch);
}
// The difference functions take uint32_t pitches where the fixed-size additions take JexSizeT, so
// a caller holding wider pitches narrows them here.
void JexDiff4x4_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                 int16_t* dst, uint32_t dstPitch) {
  JexDiff4x4Sse2_(src, srcPitch, pred, predPitch, dst, dstPitch);
}
void JexDiff8x8_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                 int16_t* dst, uint32_t dstPitch) {
  JexDiff8x8Sse2_(src, srcPitch, pred, predPitch, dst, dstPitch);
}
void JexDiff16x16_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                   int16_t* dst, uint32_t dstPitch) {
  JexDiff16x16Sse2_(src, srcPitch, pred, predPitch, dst, dstPitch);
}
void JexDiff32x32_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                   int16_t* dst, uint32_t dstPitch) {
  JexDiff32x32Sse2_(src, srcPitch, pred, predPitch, dst, dstPitch);
}
// Binds to the form without Clip in its name; callers that need the -255 to 255 limit use the Clip
// functions below.
void JexAdd4x4Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                     int16_t* dst, JexSizeT dstPitch) {
  JexAdd4x4Int16Sse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd8x8Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                     int16_t* dst, JexSizeT dstPitch) {
  JexAdd8x8Int16Sse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd16x16Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                       int16_t* dst, JexSizeT dstPitch) {
  JexAdd16x16Int16Sse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd32x32Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                       int16_t* dst, JexSizeT dstPitch) {
  JexAdd32x32Int16Sse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd64x64Int16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                       int16_t* dst, JexSizeT dstPitch) {
  JexAdd64x64Int16Sse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
// Clipped sums are offered for 4x4, 8x8 and 16x16 here, while the unclipped family continues to
// 64x64.
void JexAdd4x4Int16Clip_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch) {
  JexAdd4x4Int16ClipSse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd8x8Int16Clip_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch) {
  JexAdd8x8Int16ClipSse2_(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd16x16Int16Clip_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch) {
  JexAdd16x16Int16ClipSse2_(a, aPitch, b, bPitch, dst, dstPitch);
}

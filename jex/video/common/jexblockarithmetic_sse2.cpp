// Fixed-size block additions and differences with SSE2. Residuals add with
// 16-bit saturation before the clamp, which gives the clamped 32-bit sum
// exactly, since a saturated sum lies outside the clamp's range anyway.
#include <emmintrin.h>

#include "jex/video/common/jexblockarithmetic_impl.h"

namespace {

// Eight or four (kHalf) bytes zero-extended to 16 bits.
template <bool kHalf>
inline __m128i LoadBytes_(const uint8_t* p) {
  // kHalf is a template constant, so the test has one outcome per instantiation, though both
  // branches have to compile in either case.
  if (kHalf) {
    int32_t word;
    // Copying through a local int32_t reads exactly four bytes and avoids the alignment and
    // aliasing rules that a cast of p to an int pointer would break.
    __builtin_memcpy(&word, p, 4);
    // Interleaving with zero puts each pixel in the low byte of a word, so 200 becomes 200 and not
    // the negative number a sign extension would give.
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
  }
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

// Gives eight signed words, or four in the low half with the upper half zero, the same layout as
// LoadBytes_ so that lanes line up.
template <bool kHalf>
inline __m128i LoadWords_(const int16_t* p) {
  return kHalf ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The half form writes only the low 8 bytes. A full store for a 4-wide block would overwrite the
// four elements to its right.
template <bool kHalf>
inline void StoreWords_(int16_t* p, __m128i v) {
  if (kHalf)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Adds a square block in vector steps, row by row. kSize has to be 4 or a multiple of 8, or the
// last step of a row would run past the block. Each step finishes its loads before its store, so
// dst may be pred with the same pitch.
template <uint32_t kSize>
void Add_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
          uint8_t* dst, JexSizeT dstPitch) {
  constexpr bool kHalf = kSize == 4;
  constexpr uint32_t kStep = kHalf ? 4 : 8;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; x += kStep) {
      // With pixel 255 and residual 32767 the saturating sum stays 32767 and packs to 255. A
      // wrapping sum would be -32514 and pack to 0.
      __m128i sum = _mm_adds_epi16(LoadBytes_<kHalf>(pred + y * predPitch + x),
                                   LoadWords_<kHalf>(res + y * resPitch + x));
      // Packing limits each signed word to 0..255, so 260 becomes 255 and -4 becomes 0. Only the
      // low half of the result is stored, so the second operand is a filler.
      __m128i bytes = _mm_packus_epi16(sum, sum);
      if (kHalf) {
        // Moves the four result pixels out through an integer, so exactly four bytes of dst
        // change.
        int32_t word = _mm_cvtsi128_si32(bytes);
        __builtin_memcpy(dst + y * dstPitch + x, &word, 4);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstPitch + x), bytes);
      }
    }
}

// Widens both pixels to 16 bits before subtracting, so 0 minus 255 is a true -255. The plain
// wrapping subtraction cannot overflow on such inputs.
template <uint32_t kSize>
void Diff_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
           int16_t* dst, uint32_t dstPitch) {
  constexpr bool kHalf = kSize == 4;
  constexpr uint32_t kStep = kHalf ? 4 : 8;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; x += kStep)
      StoreWords_<kHalf>(dst + y * dstPitch + x,
                         _mm_sub_epi16(LoadBytes_<kHalf>(src + (JexSizeT)y * srcPitch + x),
                                       LoadBytes_<kHalf>(pred + (JexSizeT)y * predPitch + x)));
}

// Serves both the wrapping and the clamped sums, chosen at compile time by kClip. Both inputs are
// loaded before the store, so dst may be a or b with the same pitch.
template <uint32_t kSize, bool kClip>
void AddInt16_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch, int16_t* dst,
               JexSizeT dstPitch) {
  constexpr bool kHalf = kSize == 4;
  constexpr uint32_t kStep = kHalf ? 4 : 8;
  // The wrapping instantiations do not use these bounds.
  const __m128i high = _mm_set1_epi16(255), low = _mm_set1_epi16(-255);
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; x += kStep) {
      __m128i va = LoadWords_<kHalf>(a + y * aPitch + x),
              vb = LoadWords_<kHalf>(b + y * bPitch + x);
      // The clamped path has to saturate first: 30000 plus 10000 becomes 32767 and then 255, while
      // a wrapped -25536 would come out as -255. The other path keeps the low 16 bits.
      __m128i sum = kClip ? _mm_max_epi16(_mm_min_epi16(_mm_adds_epi16(va, vb), high), low)
                          : _mm_add_epi16(va, vb);
      StoreWords_<kHalf>(dst + y * dstPitch + x, sum);
    }
}

}  // namespace

// The templates have internal linkage, so these functions are the way in from other units. The
// template argument has to match the size in the name, as nothing checks it at run time.
void JexAdd4x4Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                    uint8_t* dst, JexSizeT dstPitch) {
  Add_<4>(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd8x8Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res, JexSizeT resPitch,
                    uint8_t* dst, JexSizeT dstPitch) {
  Add_<8>(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd16x16Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                      JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_<16>(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd32x32Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                      JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_<32>(pred, predPitch, res, resPitch, dst, dstPitch);
}
void JexAdd64x64Sse2_(const uint8_t* pred, JexSizeT predPitch, const int16_t* res,
                      JexSizeT resPitch, uint8_t* dst, JexSizeT dstPitch) {
  Add_<64>(pred, predPitch, res, resPitch, dst, dstPitch);
}
// The pitches stay 32-bit through Diff_, which widens those of src and pred when it forms row
// offsets.
void JexDiff4x4Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                     int16_t* dst, uint32_t dstPitch) {
  Diff_<4>(src, srcPitch, pred, predPitch, dst, dstPitch);
}
void JexDiff8x8Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred, uint32_t predPitch,
                     int16_t* dst, uint32_t dstPitch) {
  Diff_<8>(src, srcPitch, pred, predPitch, dst, dstPitch);
}
void JexDiff16x16Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                       uint32_t predPitch, int16_t* dst, uint32_t dstPitch) {
  Diff_<16>(src, srcPitch, pred, predPitch, dst, dstPitch);
}
void JexDiff32x32Sse2_(const uint8_t* src, uint32_t srcPitch, const uint8_t* pred,
                       uint32_t predPitch, int16_t* dst, uint32_t dstPitch) {
  Diff_<32>(src, srcPitch, pred, predPitch, dst, dstPitch);
}
// The false argument selects wrapping sums.
void JexAdd4x4Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<4, false>(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd8x8Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                         int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<8, false>(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd16x16Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<16, false>(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd32x32Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<32, false>(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd64x64Int16Sse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                           int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<64, false>(a, aPitch, b, bPitch, dst, dstPitch);
}
// The true argument selects sums limited to -255..255.
void JexAdd4x4Int16ClipSse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<4, true>(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd8x8Int16ClipSse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                             int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<8, true>(a, aPitch, b, bPitch, dst, dstPitch);
}
void JexAdd16x16Int16ClipSse2_(const int16_t* a, JexSizeT aPitch, const int16_t* b, JexSizeT bPitch,
                               int16_t* dst, JexSizeT dstPitch) {
  AddInt16_<16, true>(a, aPitch, b, bPitch, dst, dstPitch);
}

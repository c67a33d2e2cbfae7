// SSSE3 forms of the polyphase resampling kernels, the 4:1 resizer and the
// co-sited 2:1 low-pass resizer. Unsigned samples are multiplied by signed
// 6-bit coefficients pairwise into 16-bit sums; with the resampler's tables
// (positive taps summing to at most 90, negative to at least -26) no 16-bit
// sum leaves its range, so the results equal the portable forms bit for bit.
#include <tmmintrin.h>

#include "jex/video/common/jexresample_impl.h"

namespace {

inline __m128i Load8_(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// (round + sums) >> shift, limited to 0..255, eight lanes to eight bytes.
inline void Store8_(uint8_t* out, __m128i sums, __m128i round, int shift) {
  // The shift is arithmetic so that a negative sum stays negative and the unsigned pack turns it
  // into 0.
  __m128i v = _mm_sra_epi16(_mm_add_epi16(sums, round), _mm_cvtsi32_si128(shift));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
}

}  // namespace

namespace {

// The address must be 16-byte aligned, which the alignas(16) tables of JexResampleGroup and the
// local taps array ensure.
inline __m128i Load16_(const void* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// Returns the raw sums of one group for one row; rounding, shifting and clipping are left to
// Store8_. Both branches build the same tap layout, so the multiply-adds below serve either.
inline __m128i Group_(const JexResampleGroup& g, const uint8_t* row, JexSizeT srcLength) {
  __m128i p[4];
  // For a windowed group starts[j] is at most srcLength - 16, so the 16-byte load never runs past
  // the row's end.
  if (g.windowed) {
    for (int j = 0; j < 4; ++j)
      p[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + g.starts[j])),
                              Load16_(g.shuffles[j]));
  } else {
    alignas(16) uint8_t taps[4][16];
    JexResampleGatherGroup(g, row, srcLength, taps);
    for (int j = 0; j < 4; ++j) p[j] = Load16_(taps[j]);
  }
  // The multiply-add takes its first operand as unsigned and its second as signed, so samples must
  // come first. It also saturates silently; the table limits rule that out, since 90 x 255 = 22950
  // and -26 x 255 = -6630 both fit 16 bits.
  return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(p[0], Load16_(g.weights[0])),
                                     _mm_maddubs_epi16(p[1], Load16_(g.weights[1]))),
                       _mm_add_epi16(_mm_maddubs_epi16(p[2], Load16_(g.weights[2])),
                                     _mm_maddubs_epi16(p[3], Load16_(g.weights[3]))));
}

// Four rows of a windowed group, its shuffles and weights loaded once for
// the four.
inline void WindowRows4_(const JexResampleGroup& g, const uint8_t* row, JexSizeT srcPitch,
                         uint8_t* out, JexSizeT dstPitch, __m128i round, int shift) {
  // These shuffles are applied without a check, so the caller must pass only windowed groups: in
  // others an offset may exceed 15 and pick the wrong byte.
  __m128i shuffles[4], weights[4];
  for (int j = 0; j < 4; ++j) {
    shuffles[j] = Load16_(g.shuffles[j]);
    weights[j] = Load16_(g.weights[j]);
  }
  for (int r = 0; r < 4; ++r) {
    const uint8_t* at = row + r * srcPitch;
    __m128i p[4];
    for (int j = 0; j < 4; ++j)
      p[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + g.starts[j])),
                              shuffles[j]);
    __m128i sums = _mm_add_epi16(
        _mm_add_epi16(_mm_maddubs_epi16(p[0], weights[0]), _mm_maddubs_epi16(p[1], weights[1])),
        _mm_add_epi16(_mm_maddubs_epi16(p[2], weights[2]), _mm_maddubs_epi16(p[3], weights[3])));
    Store8_(out + r * dstPitch, sums, round, shift);
  }
}

}  // namespace

void JexResampleGeneralHorizontalSsse3_(JEX_RESAMPLE_GENERAL_ARGS) {
  if (srcLength < 8 || dstLength < 64) {
    JexResampleGeneralHorizontalPortable_(JEX_RESAMPLE_GENERAL_PASS);
    return;
  }
  // A 16-bit value shifted right by 15 is already 0 or -1, so capping larger shifts does not
  // change the result.
  int sh = (int)(shift < 15 ? shift : 15);
  __m128i round = _mm_set1_epi16((int16_t)roundOffset);
  // The strip driver walks the columns, prepares the groups and finishes the columns beyond the
  // last multiple of eight itself. The callback sees a count of 4 or 1, and out already points at
  // the strip's first column, so group g writes at 8 * g.
  JexResampleHorizontalStrips(
      JEX_RESAMPLE_GENERAL_PASS,
      [&](const JexResampleGroup* groups, JexSizeT n, const uint8_t* row, int count, uint8_t* out) {
        for (JexSizeT g = 0; g < n; ++g) {
          const JexResampleGroup& group = groups[g];
          // Four rows at a time share a windowed group's shuffles and weights.
          if (count == 4 && group.windowed) {
            WindowRows4_(group, row, srcPitch, out + 8 * g, dstPitch, round, sh);
            continue;
          }
          // Takes single leftover rows, and also all four rows of a group that is not windowed.
          for (int r = 0; r < count; ++r)
            Store8_(out + r * dstPitch + 8 * g, Group_(group, row + r * srcPitch, srcLength), round,
                    sh);
        }
      });
}

namespace {

// kTaps must be even, because taps are consumed in pairs. The walk moves on by one destination row
// per call, so rows have to be produced in order from the top. For across = 29, columns 0-15 take
// the wide step, 16-23 the group of eight and 24-28 the scalar loop.
template <int kTaps>
void VerticalSsse3_(JEX_RESAMPLE_GENERAL_ARGS) {
  int sh = (int)(shift < 15 ? shift : 15);
  __m128i round = _mm_set1_epi16((int16_t)roundOffset);
  JexResampleWalk w;
  JexResampleWalkStart(&w, srcLength, dstLength, phaseCount);
  JexSizeT full = across / 8 * 8;
  for (JexSizeT y = 0; y < dstLength; ++y) {
    const uint8_t* rows[kTaps];
    const int8_t* k = JexResampleNextRows<kTaps>(&w, src, srcPitch, srcLength, coefficients, rows);
    __m128i pairs[kTaps / 2];
    // Packs two coefficients into each lane, tap j in the low byte to match the unpack order of
    // rows j and j + 1. The uint8_t casts stop a negative tap's sign bits from spilling into its
    // partner: -3 and 19 give 0x13FD.
    for (int j = 0; j < kTaps; j += 2)
      pairs[j / 2] = _mm_set1_epi16((int16_t)((uint8_t)k[j] | ((uint16_t)(uint8_t)k[j + 1] << 8)));
    uint8_t* out = dst + y * dstPitch;
    JexSizeT x = 0;
    // Sixteen columns per step, then a last group of eight.
    for (; x + 16 <= full; x += 16) {
      __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
      for (int j = 0; j < kTaps; j += 2) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + x));
        low = _mm_add_epi16(low, _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), pairs[j / 2]));
        high = _mm_add_epi16(high, _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), pairs[j / 2]));
      }
      __m128i shiftBy = _mm_cvtsi32_si128(sh);
      low = _mm_sra_epi16(_mm_add_epi16(low, round), shiftBy);
      high = _mm_sra_epi16(_mm_add_epi16(high, round), shiftBy);
      // The low unpack held columns 0-7 and the high one 8-15, so packing low before high restores
      // column order.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
    }
    for (; x < full; x += 8) {
      __m128i sums = _mm_setzero_si128();
      for (int j = 0; j < kTaps; j += 2) {
        __m128i s = _mm_unpacklo_epi8(Load8_(rows[j] + x), Load8_(rows[j + 1] + x));
        sums = _mm_add_epi16(sums, _mm_maddubs_epi16(s, pairs[j / 2]));
      }
      Store8_(out + x, sums, round, sh);
    }
    for (x = full; x < across; ++x) {
      int32_t v = roundOffset;
      for (int j = 0; j < kTaps; ++j) v += k[j] * rows[j][x];
      out[x] = JexResampleClip(v >> shift);
    }
  }
}

}  // namespace

void JexResampleGeneralVerticalSsse3_(JEX_RESAMPLE_GENERAL_ARGS) {
  // The AVX2 pass hands its leftover columns here, so across can be small even for a wide plane:
  // 40 columns leave 8, which go to the portable form.
  if (across < 16) {
    JexResampleGeneralVerticalPortable_(JEX_RESAMPLE_GENERAL_PASS);
    return;
  }
  VerticalSsse3_<8>(JEX_RESAMPLE_GENERAL_PASS);
}

void JexResampleGeneralVertical4Ssse3_(JEX_RESAMPLE_GENERAL_ARGS) {
  if (across < 16) {
    JexResampleGeneralVertical4Portable_(JEX_RESAMPLE_GENERAL_PASS);
    return;
  }
  VerticalSsse3_<4>(JEX_RESAMPLE_GENERAL_PASS);
}

// Weighs each 4x4 block by 1 3 3 1 in both directions. The weights total 64, so the largest
// rounded sum is 255 x 64 + 32 = 16352, which fits a lane and shifts down to 255.
void JexResizeBlk16To1Ssse3_(JEX_RESIZE_BLOCK_ARGS) {
  JexSizeT full = dstWidth / 4 * 4;
  if (full < dstWidth) {
    // The last columns of every row with the portable arithmetic.
    JexResizeBlk16To1Portable_(src + 4 * full, srcPitch, dst + full, dstPitch, dstWidth - full,
                               dstHeight);
  }
  const __m128i weights = _mm_set1_epi32(0x01030301);  // bytes 1 3 3 1
  const __m128i round = _mm_set1_epi16(32);
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    const uint8_t* r = src + 4 * y * srcPitch;
    for (JexSizeT x = 0; x < full; x += 4) {
      __m128i h[4];
      for (int j = 0; j < 4; ++j) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * srcPitch + 4 * x));
        // Forms s0 + 3 s1 and 3 s2 + s3 for each block of four samples; the horizontal add then
        // joins the two halves.
        __m128i m = _mm_maddubs_epi16(s, weights);
        h[j] = _mm_hadd_epi16(m, m);  // four horizontal sums in the low lanes
      }
      __m128i three = _mm_set1_epi16(3);
      __m128i sum = _mm_add_epi16(_mm_add_epi16(h[0], h[3]),
                                  _mm_mullo_epi16(_mm_add_epi16(h[1], h[2]), three));
      sum = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
      __m128i bytes = _mm_packus_epi16(sum, sum);
      int32_t four = _mm_cvtsi128_si32(bytes);
      uint8_t* out = dst + y * dstPitch + x;
      // Writes exactly four bytes, lowest first, so nothing beyond this step's columns is touched.
      out[0] = (uint8_t)four;
      out[1] = (uint8_t)(four >> 8);
      out[2] = (uint8_t)(four >> 16);
      out[3] = (uint8_t)(four >> 24);
    }
  }
}

// Applies 1 4 6 4 1 vertically and then horizontally, centred on source row 2y and column 2x. The
// weights total 256, hence + 128 and >> 8, and a flat area keeps its value.
void JexLpfResizeBlk4To1Phase0Ssse3_(JEX_LPF_RESIZE_ARGS) {
  if (dstWidth < 24) {
    JexLpfResizeBlk4To1Phase0Portable_(JEX_LPF_RESIZE_PASS);
    return;
  }
  bool above = (rowsAboveAvailable & 0xff) != 0, below = (rowsBelowAvailable & 0xff) != 0;
  JexSizeT srcWidth = 2 * dstWidth, srcHeight = 2 * dstHeight;
  // Vertical sums of a chunk of source columns, two replicated columns on
  // each side; the chunk keeps the buffer on the stack.
  constexpr JexSizeT kChunk = 256;  // outputs
  uint16_t v[2 * kChunk + 4];
  const __m128i four = _mm_set1_epi16(4), six = _mm_set1_epi16(6), zero = _mm_setzero_si128();
  for (JexSizeT y = 0; y < dstHeight; ++y) {
    const uint8_t* rows[5];
    for (int dr = -2; dr <= 2; ++dr) {
      int64_t r = (int64_t)(2 * y) + dr;
      // When rows above are available, the first output row reads two of them, at r = -2 and -1,
      // so both must be readable. Otherwise row 0 is repeated.
      if (r < 0 && !above) r = 0;
      if (r >= (int64_t)srcHeight && !below) r = (int64_t)srcHeight - 1;
      rows[dr + 2] = src + r * (int64_t)srcPitch;
    }
    uint8_t* out = dst + y * dstPitch;
    for (JexSizeT x0 = 0; x0 < dstWidth; x0 += kChunk) {
      JexSizeT n = dstWidth - x0 < kChunk ? dstWidth - x0 : kChunk;
      JexSizeT c0 = 2 * x0, cn = 2 * n;
      uint16_t* vc = v + 2;  // vc[k] holds source column c0 + k
      JexSizeT k = 0;
      for (; k + 8 <= cn; k += 8) {
        __m128i s0 = _mm_unpacklo_epi8(Load8_(rows[0] + c0 + k), zero);
        __m128i s1 = _mm_unpacklo_epi8(Load8_(rows[1] + c0 + k), zero);
        __m128i s2 = _mm_unpacklo_epi8(Load8_(rows[2] + c0 + k), zero);
        __m128i s3 = _mm_unpacklo_epi8(Load8_(rows[3] + c0 + k), zero);
        __m128i s4 = _mm_unpacklo_epi8(Load8_(rows[4] + c0 + k), zero);
        __m128i sum = _mm_add_epi16(
            _mm_add_epi16(s0, s4),
            _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(s1, s3), four), _mm_mullo_epi16(s2, six)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(vc + k), sum);
      }
      // Finishes the columns short of a vector: n = 25 gives cn = 50, of which 48 are done above
      // and two here.
      for (; k < cn; ++k) {
        JexSizeT c = c0 + k;
        vc[k] =
            (uint16_t)(rows[0][c] + 4 * rows[1][c] + 6 * rows[2][c] + 4 * rows[3][c] + rows[4][c]);
      }
      // Columns left and right of the chunk: inside the plane, or the edge.
      for (int e = 1; e <= 2; ++e) {
        // For x0 = 256 these are the real columns 511 and 510; for x0 = 0 both clamp to column 0.
        JexSizeT left = JexResampleClamp((int64_t)c0 - e, srcWidth);
        JexSizeT right = JexResampleClamp((int64_t)(c0 + cn - 1) + e, srcWidth);
        vc[-e] = (uint16_t)(rows[0][left] + 4 * rows[1][left] + 6 * rows[2][left] +
                            4 * rows[3][left] + rows[4][left]);
        vc[cn - 1 + e] = (uint16_t)(rows[0][right] + 4 * rows[1][right] + 6 * rows[2][right] +
                                    4 * rows[3][right] + rows[4][right]);
      }
      for (JexSizeT x = 0; x < n; ++x) {
        const uint16_t* t = vc + 2 * x;
        // Vertical sums reach 16 x 255 = 4080, so this total can reach 65408; the 32-bit sum holds
        // it, where a signed 16-bit lane would not.
        uint32_t sum = t[-2] + 4u * t[-1] + 6u * t[0] + 4u * t[1] + t[2] + 128;
        out[x0 + x] = (uint8_t)(sum >> 8);
      }
    }
  }
}

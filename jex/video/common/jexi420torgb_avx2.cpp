// I420 to four-byte RGB with AVX2, thirty-two pixels per step, on the same
// arithmetic as the SSE2 form (unsigned 16-bit products and shifts,
// saturating packs), so it gives the reference's bytes bit for bit. The
// chroma terms are put in pixel order across the two lanes before they
// are doubled; the packs and interleaves work within lanes, and the stores
// put the lanes' halves back in order.
#include <immintrin.h>

#include "jex/video/common/jexi420torgb_impl.h"

namespace {

#define JEX_I420_PASS_ srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride, width, height

// The columns from done on (all of them for a dithered conversion) through
// the narrower form.
bool Rest_(JEX_I420TORGB_ARGS, int32_t level, JexSizeT done, JexSizeT bytes,
           JexI420ToRgbFunc narrower) {
  if (done == width) return true;
  return narrower(srcY + done, strideY, srcU + done / 2, strideU, srcV + done / 2, strideV,
                  dst + done * bytes, dstStride, width - done, height, level);
}

// The luma, chroma and output rows of picture row y.
struct Row_ {
  const uint8_t *y, *u, *v;
  uint8_t* out;
};
Row_ RowAt_(JEX_I420TORGB_ARGS, JexSizeT y) {
  (void)width;
  (void)height;
  return {srcY + y * strideY, srcU + y / 2 * strideU, srcV + y / 2 * strideV, dst + y * dstStride};
}

template <int R, int G, int B, int A>
bool Convert_(JEX_I420TORGB_ARGS, int32_t level, JexI420ToRgbFunc narrower) {
  JexSizeT vectorWidth = level > 0 ? 0 : width / 32 * 32;
  const __m256i k149 = _mm256_set1_epi16(149), rv = _mm256_set1_epi16(204);
  const __m256i ro = _mm256_set1_epi16(223), go = _mm256_set1_epi16(135);
  const __m256i gu = _mm256_set1_epi16(25), gv = _mm256_set1_epi16(52);
  const __m256i bu = _mm256_set1_epi16(129), bo = _mm256_set1_epi16(277);
  const __m256i alpha = _mm256_set1_epi8((char)0xFF);
  for (JexSizeT y = 0; y < height && vectorWidth != 0; ++y) {
    const Row_ row = RowAt_(JEX_I420_PASS_, y);
    const uint8_t *lumaRow = row.y, *uRow = row.u, *vRow = row.v;
    uint8_t* out = row.out;
    for (JexSizeT x = 0; x < vectorWidth; x += 32) {
      __m256i u = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uRow + x / 2)));
      __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vRow + x / 2)));
      // Quarters 0, 2 | 1, 3: the in-lane doubling then gives pixels
      // 0..15 (low) and 16..31 (high) in order.
      __m256i rt = _mm256_permute4x64_epi64(
          _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(v, rv), 7), ro), 0xD8);
      __m256i gt = _mm256_permute4x64_epi64(
          _mm256_sub_epi16(go, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(u, gu),
                                                                  _mm256_mullo_epi16(v, gv)),
                                                 6)),
          0xD8);
      __m256i bt = _mm256_permute4x64_epi64(
          _mm256_sub_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(u, bu), 6), bo), 0xD8);
      __m128i lumaLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaRow + x));
      __m128i lumaHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaRow + x + 16));
      __m256i ypLow = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(lumaLow), k149), 7);
      __m256i ypHigh =
          _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_cvtepu8_epi16(lumaHigh), k149), 7);
      // Each channel's bytes: pixels 0..7, 16..23 | 8..15, 24..31.
      auto channel = [&](__m256i t) {
        return _mm256_packus_epi16(_mm256_add_epi16(ypLow, _mm256_unpacklo_epi16(t, t)),
                                   _mm256_add_epi16(ypHigh, _mm256_unpackhi_epi16(t, t)));
      };
      __m256i bytes[4];
      bytes[R] = channel(rt);
      bytes[G] = channel(gt);
      bytes[B] = channel(bt);
      bytes[A] = alpha;
      __m256i pairs01Low = _mm256_unpacklo_epi8(bytes[0], bytes[1]);
      __m256i pairs23Low = _mm256_unpacklo_epi8(bytes[2], bytes[3]);
      __m256i pairs01High = _mm256_unpackhi_epi8(bytes[0], bytes[1]);
      __m256i pairs23High = _mm256_unpackhi_epi8(bytes[2], bytes[3]);
      // Pixels 0..3 | 8..11, 4..7 | 12..15, 16..19 | 24..27, 20..23 | 28..31.
      __m256i q0 = _mm256_unpacklo_epi16(pairs01Low, pairs23Low);
      __m256i q1 = _mm256_unpackhi_epi16(pairs01Low, pairs23Low);
      __m256i q2 = _mm256_unpacklo_epi16(pairs01High, pairs23High);
      __m256i q3 = _mm256_unpackhi_epi16(pairs01High, pairs23High);
      __m256i* o = reinterpret_cast<__m256i*>(out + x * 4);
      _mm256_storeu_si256(o, _mm256_permute2x128_si256(q0, q1, 0x20));
      _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(q0, q1, 0x31));
      _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(q2, q3, 0x20));
      _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
    }
  }
  return Rest_(JEX_I420_PASS_, level, vectorWidth, 4, narrower);
}

// Packed 4:2:2 without dithering: thirty-two pixels per step. The chroma
// pairs of pixels 0..15 and 16..31 go to the low and high lanes, so that
// the in-lane interleave with the luma gives pixels 0..7, 16..23 (low) and
// 8..15, 24..31 (high); the stores put the lanes' halves in order.
template <bool uyvy>
bool Packed_(JEX_I420TORGB_ARGS, int32_t level, JexI420ToRgbFunc narrower) {
  JexSizeT vectorWidth = level > 0 ? 0 : width / 32 * 32;
  for (JexSizeT y = 0; y < height && vectorWidth != 0; ++y) {
    const Row_ row = RowAt_(JEX_I420_PASS_, y);
    const uint8_t *lumaRow = row.y, *uRow = row.u, *vRow = row.v;
    uint8_t* out = row.out;
    for (JexSizeT x = 0; x < vectorWidth; x += 32) {
      __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lumaRow + x));
      __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uRow + x / 2));
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vRow + x / 2));
      __m256i chroma = _mm256_set_m128i(_mm_unpackhi_epi8(u, v), _mm_unpacklo_epi8(u, v));
      __m256i lo = uyvy ? _mm256_unpacklo_epi8(chroma, luma) : _mm256_unpacklo_epi8(luma, chroma);
      __m256i hi = uyvy ? _mm256_unpackhi_epi8(chroma, luma) : _mm256_unpackhi_epi8(luma, chroma);
      __m256i* o = reinterpret_cast<__m256i*>(out + 2 * x);
      _mm256_storeu_si256(o, _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  return Rest_(JEX_I420_PASS_, level, vectorWidth, 2, narrower);
}

}  // namespace

bool JexI420ToYUY2Avx2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Packed_<false>(JEX_I420_PASS_, level, JexI420ToYUY2Sse2_);
}
bool JexI420ToUYVYAvx2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Packed_<true>(JEX_I420_PASS_, level, JexI420ToUYVYSse2_);
}

bool JexI420ToBGRAAvx2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Convert_<2, 1, 0, 3>(JEX_I420_PASS_, level, JexI420ToBGRASse2_);
}

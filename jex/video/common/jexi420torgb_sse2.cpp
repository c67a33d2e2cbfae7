// I420 to four-byte RGB with SSE2, sixteen pixels per step. The products
// stay below 65536 and are shifted as unsigned 16-bit values, and the sums
// stay within the signed 16-bit range, so the saturating pack gives the
// reference's clamped 32-bit results bit for bit.
#include <emmintrin.h>

#include "jex/video/common/jexi420torgb_impl.h"

namespace {

// The reference's matrix: yp = (149 y) >> 7; r = yp + ((rv v) >> 7) - ro;
// g = yp + go - ((gu u + gv v) >> 6); b = yp + ((bu u) >> 6) - bo.
struct Matrix_ {
  // A new matrix must keep 255 * rv, 255 * bu and 255 * (gu + gv) below 65536, because the
  // products are held in 16 bits. The largest here is 229 * 255 = 58395.
  int16_t rv, ro, go, gu, gv, bu, bo;
};

// With neutral chroma (u = v = 128) the three terms are 204 - 223, 135 - 154 and 258 - 277, all
// -19, so grey stays grey: y = 235 gives 273 - 19 = 254 in red, green and blue.
constexpr Matrix_ kBt601 = {204, 223, 135, 25, 52, 129, 277};
// Neutral chroma gives -19 for red and blue here but 78 - 96 = -18 for green, a rounding step that
// the reference's formula shares.
constexpr Matrix_ kBt709 = {229, 248, 78, 14, 34, 135, 289};

// The order array holds the byte position of red, green, blue and alpha, in that sequence. The
// portable function must use the same positions and matrix, because it writes the dithered
// pictures and the columns left over on the right.
bool Convert_(JEX_I420TORGB_ARGS, int32_t level, const int (&order)[4], const Matrix_& m,
              JexI420ToRgbFunc portable) {
  if (level > 0 || width < 16)
    return portable(srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride, width, height,
                    level);
  const __m128i zero = _mm_setzero_si128();
  const __m128i k149 = _mm_set1_epi16(149), rv = _mm_set1_epi16(m.rv), ro = _mm_set1_epi16(m.ro);
  const __m128i go = _mm_set1_epi16(m.go), gu = _mm_set1_epi16(m.gu), gv = _mm_set1_epi16(m.gv);
  const __m128i bu = _mm_set1_epi16(m.bu), bo = _mm_set1_epi16(m.bo);
  const __m128i alpha = _mm_set1_epi8((char)0xFF);
  // A width of 50 gives 48 here and leaves 2 columns. Being a multiple of 16, the value is even,
  // so the leftover columns start on a whole chroma sample.
  JexSizeT vectorWidth = width / 16 * 16;
  for (JexSizeT y = 0; y < height; ++y) {
    const uint8_t* lumaRow = srcY + y * strideY;
    const uint8_t* uRow = srcU + y / 2 * strideU;
    const uint8_t* vRow = srcV + y / 2 * strideV;
    uint8_t* out = dst + y * dstStride;
    for (JexSizeT x = 0; x < vectorWidth; x += 16) {
      // The chroma terms once per sample, then repeated for its two pixels.
      __m128i u =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uRow + x / 2)), zero);
      __m128i v =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vRow + x / 2)), zero);
      // The shift has to be the logical one: v = 255 gives 204 * 255 = 52020, which is negative as
      // a signed 16-bit value. Shifted it is 406, and the term is 406 - 223 = 183.
      __m128i rt = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(v, rv), 7), ro);
      __m128i gt = _mm_sub_epi16(
          go, _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(u, gu), _mm_mullo_epi16(v, gv)), 6));
      __m128i bt = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(u, bu), 6), bo);
      __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaRow + x));
      __m128i ypLow = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(luma, zero), k149), 7);
      __m128i ypHigh = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(luma, zero), k149), 7);
      __m128i bytes[4];
      // Unpacking a term with itself gives both pixels of a pair the same chroma. The pack then
      // clamps to 0..255, so 296 + 183 = 479 becomes 255 and a negative sum becomes 0.
      bytes[order[0]] = _mm_packus_epi16(_mm_add_epi16(ypLow, _mm_unpacklo_epi16(rt, rt)),
                                         _mm_add_epi16(ypHigh, _mm_unpackhi_epi16(rt, rt)));
      bytes[order[1]] = _mm_packus_epi16(_mm_add_epi16(ypLow, _mm_unpacklo_epi16(gt, gt)),
                                         _mm_add_epi16(ypHigh, _mm_unpackhi_epi16(gt, gt)));
      bytes[order[2]] = _mm_packus_epi16(_mm_add_epi16(ypLow, _mm_unpacklo_epi16(bt, bt)),
                                         _mm_add_epi16(ypHigh, _mm_unpackhi_epi16(bt, bt)));
      bytes[order[3]] = alpha;
      // Two rounds of interleaving turn four planes into pixels: bytes 0 and 1 are paired, bytes 2
      // and 3 are paired, then the pairs are joined. The four stores hold pixels 0-3, 4-7, 8-11
      // and 12-15.
      __m128i pairs01Low = _mm_unpacklo_epi8(bytes[0], bytes[1]),
              pairs23Low = _mm_unpacklo_epi8(bytes[2], bytes[3]);
      __m128i pairs01High = _mm_unpackhi_epi8(bytes[0], bytes[1]),
              pairs23High = _mm_unpackhi_epi8(bytes[2], bytes[3]);
      __m128i* o = reinterpret_cast<__m128i*>(out + x * 4);
      _mm_storeu_si128(o, _mm_unpacklo_epi16(pairs01Low, pairs23Low));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(pairs01Low, pairs23Low));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(pairs01High, pairs23High));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(pairs01High, pairs23High));
    }
  }
  // The chroma pointers advance by half the luma columns and the output by four bytes per pixel.
  // The level is passed as 0 because dithered conversions have already returned above.
  if (vectorWidth < width)
    return portable(srcY + vectorWidth, strideY, srcU + vectorWidth / 2, strideU,
                    srcV + vectorWidth / 2, strideV, dst + vectorWidth * 4, dstStride,
                    width - vectorWidth, height, 0);
  return true;
}

// Positions of red, green, blue and alpha in memory: red is byte 2 and blue is byte 0, which
// spells B, G, R, A.
constexpr int kBgra[4] = {2, 1, 0, 3};
constexpr int kRgba[4] = {0, 1, 2, 3};
constexpr int kArgb[4] = {1, 2, 3, 0};
constexpr int kAbgr[4] = {3, 2, 1, 0};

// Expands to the parameter names that JEX_I420TORGB_ARGS declares, so it works just inside
// functions declared with that macro.
#define JEX_I420_PASS_ srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride, width, height

}  // namespace

bool JexI420ToBGRASse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Convert_(JEX_I420_PASS_, level, kBgra, kBt601, JexI420ToBGRAPortable_);
}
bool JexI420ToRGBASse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Convert_(JEX_I420_PASS_, level, kRgba, kBt601, JexI420ToRGBAPortable_);
}
bool JexI420ToARGBSse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Convert_(JEX_I420_PASS_, level, kArgb, kBt601, JexI420ToARGBPortable_);
}
bool JexI420ToABGRSse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Convert_(JEX_I420_PASS_, level, kAbgr, kBt601, JexI420ToABGRPortable_);
}
bool JexI420ToBGRAUsingBT709Sse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Convert_(JEX_I420_PASS_, level, kBgra, kBt709, JexI420ToBGRAUsingBT709Portable_);
}

namespace {

// Packed 4:2:2 without dithering: 16 pixels per step, the row's luma
// interleaved with its chroma pairs; the rest of the row as the reference,
// dithered conversions by the reference.
template <bool uyvy>
bool Packed_(JEX_I420TORGB_ARGS, int32_t level, JexI420ToRgbFunc portable) {
  if (level > 0)
    return portable(srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride, width, height,
                    level);
  // This may be 0 for narrow pictures; the pair loop below then writes the whole row.
  JexSizeT vectorWidth = width / 16 * 16;
  for (JexSizeT y = 0; y < height; ++y) {
    const uint8_t* lumaRow = srcY + y * strideY;
    const uint8_t* uRow = srcU + y / 2 * strideU;
    const uint8_t* vRow = srcV + y / 2 * strideV;
    uint8_t* out = dst + y * dstStride;
    for (JexSizeT x = 0; x < vectorWidth; x += 16) {
      __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaRow + x));
      // Eight U and eight V samples become U0 V0 U1 V1 and so on, so that one more interleave with
      // the luma gives Y0 U0 Y1 V0, or U0 Y0 V0 Y1 with uyvy.
      __m128i chroma =
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uRow + x / 2)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vRow + x / 2)));
      __m128i lo = uyvy ? _mm_unpacklo_epi8(chroma, luma) : _mm_unpacklo_epi8(luma, chroma);
      __m128i hi = uyvy ? _mm_unpackhi_epi8(chroma, luma) : _mm_unpackhi_epi8(luma, chroma);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), hi);
    }
    // With a width of 17 the pair at x = 16 writes bytes 32 and 33 and stops there, so an odd row
    // takes 2 * width bytes and its last V sample is dropped.
    for (JexSizeT x = vectorWidth; x < width; x += 2) {
      uint8_t* pair = out + 2 * x;
      // A partial pair ends with Y, U (YUY2) or U, Y (UYVY).
      pair[uyvy ? 1 : 0] = lumaRow[x];
      pair[uyvy ? 0 : 1] = uRow[x / 2];
      if (x + 1 < width) {
        pair[uyvy ? 3 : 2] = lumaRow[x + 1];
        pair[uyvy ? 2 : 3] = vRow[x / 2];
      }
    }
  }
  return true;
}

}  // namespace

bool JexI420ToYUY2Sse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Packed_<false>(JEX_I420_PASS_, level, JexI420ToYUY2Portable_);
}
bool JexI420ToUYVYSse2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Packed_<true>(JEX_I420_PASS_, level, JexI420ToUYVYPortable_);
}

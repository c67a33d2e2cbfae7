/*
 * Converts planar YUV to RGB and packed 4:2:2 pixel by pixel, and builds the noise table that
 * dithering reads. A dithered conversion first has StartDither_ fill a Dither_, the one step that
 * can fail, and only then writes. ToRgb_ adds the noise to Y, U and V, passes them through a
 * matrix functor and stores the bytes where a Layout_ says; ToPacked_ skips the matrix and places
 * bytes by a PackedOrder_. The last four functions only forward to SSE2 kernels.
 */
#include "jex/video/common/jexi420torgb.h"

#include <array>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/video/common/jexi420torgb_impl.h"

namespace {

// The 16 extra entries repeat the start, so 16 consecutive values can be read from any index below
// JEX_DITHER_NOISE_SIZE without wrapping.
constexpr JexSizeT kTableEntries = JEX_DITHER_NOISE_SIZE + 16;

// Rounded samples of a normal distribution (standard deviation about 4.04)
// from sums of uniform values, limited to -16..15, after the fixed opening.
constexpr std::array<int16_t, kTableEntries> MakeNoise_() {
  std::array<int16_t, kTableEntries> t{};
  const int16_t opening[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
  uint32_t state = 0x2545F491u;
  for (JexSizeT i = 0; i < JEX_DITHER_NOISE_SIZE; ++i) {
    if (i < 16) {
      t[i] = opening[i];
      continue;
    }
    // Twelve uniform values in [0, 1) sum to a variance of 1 about 6.
    int64_t sum = 0;
    for (int k = 0; k < 12; ++k) {
      // Unsigned arithmetic wraps modulo 2^32, where a signed overflow would not compile in a
      // constant expression. A change to the seed, the factors or the order of draws changes the
      // table and with it the dithered output.
      state = state * 1664525u + 1013904223u;
      sum += state >> 16;  // 0..65535
    }
    // (sum / 65536 - 6) * 4.04, rounded to nearest.
    int64_t scaled = (sum - 6 * 65536) * 404;
    // Division truncates towards zero, so the half divisor takes the sign of the value: a sum of 5
    // * 65536 stands for -4.04 and gives -4, where adding the half would give -3.
    int64_t value = (scaled >= 0 ? scaled + 65536 * 50 : scaled - 65536 * 50) / (65536 * 100);
    t[i] = (int16_t)(value < -16 ? -16 : value > 15 ? 15 : value);
  }
  for (JexSizeT i = 0; i < 16; ++i) t[JEX_DITHER_NOISE_SIZE + i] = t[i];
  return t;
}

constexpr std::array<int16_t, kTableEntries> kNoise = MakeNoise_();

inline uint8_t RgbClamp_(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The noise offsets of one call.
struct Dither_ {
  // A default Dither_ is off and returns samples unchanged, which JexI420toYuv2_ relies on.
  bool on = false;
  int shift = 0;
  JexSizeT luma = 0, u = 0, v = 0, lumaWidth = 0, chromaWidth = 0;
  uint8_t Luma(uint8_t y, JexSizeT row, JexSizeT column) const {
    if (!on) return y;
    int32_t n = kNoise[(luma + row * lumaWidth + column) % JEX_DITHER_NOISE_SIZE];
    return RgbClamp_(y + ((n + (1 << shift) / 2) >> shift));
  }
  uint8_t Chroma(uint8_t c, JexSizeT start, JexSizeT row, JexSizeT column) const {
    if (!on) return c;
    int32_t n = kNoise[(start + row * chromaWidth + column) % JEX_DITHER_NOISE_SIZE];
    // One more shift than for luma halves the noise: at level 1 a table value of 15 adds 2 here
    // and 4 to luma.
    return RgbClamp_(c + ((n + (1 << shift)) >> (shift + 1)));
  }
};

// Draws the offsets for a level; false (logged) when the random source fails.
bool StartDither_(int32_t level, JexSizeT width, bool packed, bool full, Dither_* d) {
  // Level 0 or below succeeds without drawing random bytes and leaves d off.
  if (level <= 0) return true;
  if (level > 3) level = 3;
  uint64_t r[3];
  if (!JexRandomGetBytes(r, sizeof r)) {
    static JexLogCategory category = JexLogRegisterCategory("JexVideoCommon", "Video common");
    JEX_LOG_ERROR(category, "Unable to draw dither offsets");
    return false;
  }
  d->on = true;
  d->shift = 3 - level;
  // The luma start, the luma row step and the table size are all multiples of 8, so luma rows
  // begin at a multiple of 8 in the table. Width 50 gives a luma step of 56 and a chroma step of
  // 56 when full, 32 when packed and 25 otherwise.
  d->luma = (r[0] % JEX_DITHER_NOISE_SIZE) & ~(JexSizeT)7;
  d->u = r[1] % JEX_DITHER_NOISE_SIZE;
  d->v = r[2] % JEX_DITHER_NOISE_SIZE;
  if (packed) {
    d->u &= ~(JexSizeT)7;
    d->v &= ~(JexSizeT)7;
  }
  d->lumaWidth = (width + 7) & ~(JexSizeT)7;
  d->chromaWidth = full ? d->lumaWidth : packed ? ((width / 2) + 7) & ~(JexSizeT)7 : width / 2;
  return true;
}

// The constants fold in the offsets of 16 for luma and 128 for chroma: 223 is about 149 * 16 / 128
// + 204. Y 16 with U and V at 128 gives -1 in all three channels, clamped to 0, and Y 235 gives
// 254. The AVX2 form repeats these numbers, so both must change together to keep their bytes
// equal.
struct Bt601_ {
  void operator()(int32_t y, int32_t u, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b) const {
    int32_t yp = (149 * y) >> 7;
    *r = RgbClamp_(yp + ((204 * v) >> 7) - 223);
    *g = RgbClamp_(yp + 135 - ((25 * u + 52 * v) >> 6));
    *b = RgbClamp_(yp + ((129 * u) >> 6) - 277);
  }
};

struct Bt709_ {
  void operator()(int32_t y, int32_t u, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b) const {
    int32_t yp = (149 * y) >> 7;
    *r = RgbClamp_(yp + ((229 * v) >> 7) - 248);
    *g = RgbClamp_(yp + 78 - ((14 * u + 34 * v) >> 6));
    *b = RgbClamp_(yp + ((135 * u) >> 6) - 289);
  }
};

struct General_ {
  const int32_t* m;
  void operator()(int32_t y, int32_t u, int32_t v, uint8_t* r, uint8_t* g, uint8_t* b) const {
    // The first row's luma coefficient scales all three channels, while the offset of 16 uses the
    // row's own, so m[0], m[3] and m[6] are expected to be equal. With 298 in all three, Y 235 and
    // U and V at 128 give 273 - 19 = 254.
    int32_t yp = (m[0] * y) >> 8;
    uint8_t* out[3] = {r, g, b};
    for (int k = 0; k < 3; ++k)
      *out[k] = RgbClamp_(
          yp + ((m[3 * k + 1] * (u - 128) + m[3 * k + 2] * (v - 128) - 16 * m[3 * k] + 128) >> 8));
  }
};

// Byte positions of R, G, B and alpha (negative: none) and the pixel size.
struct Layout_ {
  int r, g, b, a, bytes;
};

template <typename Matrix>
bool ToRgb_(JEX_I420TORGB_ARGS, int32_t level, const Layout_& o, const Matrix& matrix, bool full) {
  Dither_ d;
  if (!StartDither_(level, width, false, full, &d)) return false;
  for (JexSizeT y = 0; y < height; ++y) {
    JexSizeT cy = full ? y : y / 2;
    uint8_t* out = dst + y * dstStride;
    for (JexSizeT x = 0; x < width; ++x, out += o.bytes) {
      JexSizeT cx = full ? x : x / 2;
      uint8_t luma = d.Luma(srcY[y * strideY + x], y, x);
      // Noise is indexed by chroma position, so pixels that share a chroma sample also share its
      // noise.
      uint8_t u = d.Chroma(srcU[cy * strideU + cx], d.u, cy, cx);
      uint8_t v = d.Chroma(srcV[cy * strideV + cx], d.v, cy, cx);
      matrix(luma, u, v, &out[o.r], &out[o.g], &out[o.b]);
      // Three-byte output passes a = -1, which would otherwise address the byte before the pixel.
      if (o.a >= 0) out[o.a] = 255;
    }
  }
  return true;
}

// Byte positions within a packed pair: Y0, U, Y1, V.
struct PackedOrder_ {
  int y0, u, y1, v;
};

template <typename Chroma>
void ToPacked_(JEX_I420TORGB_ARGS, const PackedOrder_& o, const Dither_& d, Chroma chroma) {
  for (JexSizeT y = 0; y < height; ++y) {
    JexSizeT cy = y / 2;
    uint8_t* out = dst + y * dstStride;
    for (JexSizeT x = 0; x < width; x += 2, out += 4) {
      JexSizeT cx = x / 2;
      uint8_t u = chroma(d.Chroma(srcU[cy * strideU + cx], d.u, cy, cx));
      out[o.y0] = d.Luma(srcY[y * strideY + x], y, x);
      out[o.u] = u;
      // With width 5 the third pair writes only bytes 8 and 9, so a row takes exactly 2 * width
      // bytes.
      if (x + 1 < width) {
        out[o.y1] = d.Luma(srcY[y * strideY + x + 1], y, x + 1);
        out[o.v] = chroma(d.Chroma(srcV[cy * strideV + cx], d.v, cy, cx));
      }
    }
  }
}

constexpr PackedOrder_ kYuy2Order = {0, 1, 2, 3};
// A partial UYVY pair ends with U, Y: its Y moves to byte 1.
constexpr PackedOrder_ kUyvyOrder = {1, 0, 3, 2};

#define JEX_I420_PASS_ srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride, width, height

}  // namespace

const int16_t* const JexDitherNoiseTable = kNoise.data();

bool JexI420ToBGRAPortable_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {2, 1, 0, 3, 4}, Bt601_(), false);
}
bool JexI420ToRGBAPortable_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {0, 1, 2, 3, 4}, Bt601_(), false);
}
bool JexI420ToARGBPortable_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {1, 2, 3, 0, 4}, Bt601_(), false);
}
bool JexI420ToABGRPortable_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {3, 2, 1, 0, 4}, Bt601_(), false);
}
bool JexI420ToBGRAUsingBT709Portable_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {2, 1, 0, 3, 4}, Bt709_(), false);
}
bool JexI420ToBGRAGeneral_(JEX_I420TORGB_ARGS, const JexYuvToRgbMatrix* matrix, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {2, 1, 0, 3, 4}, General_{matrix->m}, false);
}
bool JexI444ToBGRA_(JEX_I420TORGB_ARGS, int32_t level) {
  // Passing true reads U and V at luma resolution, one sample per pixel.
  return ToRgb_(JEX_I420_PASS_, level, {2, 1, 0, 3, 4}, Bt601_(), true);
}
bool JexI444ToBGRAUsingBT709_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {2, 1, 0, 3, 4}, Bt709_(), true);
}
bool JexI420To24BG_(JEX_I420TORGB_ARGS, int32_t level) {
  return ToRgb_(JEX_I420_PASS_, level, {2, 1, 0, -1, 3}, Bt601_(), false);
}

bool JexI420ToYUY2Portable_(JEX_I420TORGB_ARGS, int32_t level) {
  Dither_ d;
  // The offsets are drawn here because ToPacked_ returns nothing and could not report a failure.
  if (!StartDither_(level, width, true, false, &d)) return false;
  ToPacked_(JEX_I420_PASS_, kYuy2Order, d, [](uint8_t c) { return c; });
  return true;
}

bool JexI420ToUYVYPortable_(JEX_I420TORGB_ARGS, int32_t level) {
  Dither_ d;
  if (!StartDither_(level, width, true, false, &d)) return false;
  ToPacked_(JEX_I420_PASS_, kUyvyOrder, d, [](uint8_t c) { return c; });
  return true;
}

void JexI420toYuv2_(JEX_I420TORGB_ARGS) {
  // Chroma becomes a signed byte: 128 gives 0, 240 gives 126, and 16 gives -127, stored as 129.
  // Inputs from 16 to 240 stay within the signed range.
  ToPacked_(JEX_I420_PASS_, kYuy2Order, Dither_(),
            [](uint8_t c) { return (uint8_t)((((int32_t)c - 128) * 145) >> 7); });
}

// SSE2 belongs to every x86-64 processor: the build binds these names to
// the SSE2 forms (JexI420ToBGRA_, JexI420ToUYVY_ and JexI420ToYUY2_, which
// have AVX2 forms too, go through the kernels' jump table).
bool JexI420ToRGBA_(JEX_I420TORGB_ARGS, int32_t level) {
  return JexI420ToRGBASse2_(JEX_I420_PASS_, level);
}
bool JexI420ToARGB_(JEX_I420TORGB_ARGS, int32_t level) {
  return JexI420ToARGBSse2_(JEX_I420_PASS_, level);
}
bool JexI420ToABGR_(JEX_I420TORGB_ARGS, int32_t level) {
  return JexI420ToABGRSse2_(JEX_I420_PASS_, level);
}
bool JexI420ToBGRAUsingBT709_(JEX_I420TORGB_ARGS, int32_t level) {
  return JexI420ToBGRAUsingBT709Sse2_(JEX_I420_PASS_, level);
}

#undef JEX_I420_PASS_

/*
 * Turns packed RGB pixels into separate Y, Cb and Cr planes using integer weights and a right
 * shift. A public function picks a byte order and a weight set and hands them to one of three
 * loops: one averages each 2x2 block before converting it, one converts each pixel before
 * averaging, and one skips averaging for full-size chroma. The vector forms call back in through
 * the routine for leftover columns and rows, so the block-averaging loop also finishes their
 * pictures and must agree with them bit for bit. The Bayer path first builds a four-byte picture
 * in scratch memory, then goes through the BGRA conversion.
 */
#include "jex/video/common/jexrgbtoi420.h"

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexrgbtoi420_impl.h"

namespace {

// Weights of R, G and B for luma, Cb and Cr, and the shift that undoes their
// scale.
struct Coefficients_ {
  // Each row is ordered R, G, B whatever the byte order of the pixel. In the two BT.601 sets the u
  // and v rows sum to 0, so a grey pixel gives exactly 128 in both chroma planes.
  int32_t y[3], u[3], v[3];
  int shift;
};

// These weights are repeated in the SSSE3 and AVX2 conversions; change them in all three places or
// the variants stop matching. White gives (110 * 255) >> 7 = 219, stored as 235 once 16 is added.
constexpr Coefficients_ kBt601Bits7 = {{33, 64, 13}, {-19, -37, 56}, {56, -47, -9}, 7};
constexpr Coefficients_ kBt601Bits8 = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}, 8};
constexpr Coefficients_ kBt709Bits8 = {{47, 157, 16}, {-26, -87, 112}, {112, -102, -10}, 8};

// Byte offsets of R, G and B within a pixel, and the pixel size.
struct Order_ {
  int r, g, b, bytes;
};

// The shift rounds towards minus infinity and no rounding term is added: -9 * 255 = -2295 becomes
// -18 with shift 7, not -17. The vector forms' arithmetic shift on chroma does the same.
inline int32_t Apply_(const int32_t* c, int32_t r, int32_t g, int32_t b, int shift) {
  return (c[0] * r + c[1] * g + c[2] * b) >> shift;
}

// Halves round up, as in the vector byte average: 1 and 2 give 2.
inline uint32_t RgbAvg_(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

// y counts output rows and must be below height, since the flipped index is an unsigned
// subtraction.
inline const uint8_t* RgbSourceRow_(const uint8_t* src, JexSizeT stride, JexSizeT height,
                                    JexSizeT y, bool flip) {
  return src + (flip ? height - 1 - y : y) * stride;
}

// Average the pixels of each 2x2 block (vertical pairs first), then convert
// the block once; lone rows and columns average what they have.
void AverageThenConvert_(JEX_RGBTOI420_ARGS, const Order_& o, const Coefficients_& k) {
  if (width == 0 || height == 0) return;
  for (JexSizeT i = 0; i < (height + 1) / 2; ++i) {
    // On a lone last row y1 falls back to y0, and the tests on y1 != y0 below then skip the second
    // luma row and the vertical average. With height 5 the last pass has y0 = y1 = 4. x1 does the
    // same for a lone column.
    JexSizeT y0 = 2 * i, y1 = y0 + 1 < height ? y0 + 1 : y0;
    const uint8_t* row0 = RgbSourceRow_(src, srcStride, height, y0, flip);
    const uint8_t* row1 = RgbSourceRow_(src, srcStride, height, y1, flip);
    uint8_t* lumaRow0 = dstY + y0 * strideY;
    uint8_t* lumaRow1 = dstY + y1 * strideY;
    for (JexSizeT j = 0; j < (width + 1) / 2; ++j) {
      JexSizeT x0 = 2 * j, x1 = x0 + 1 < width ? x0 + 1 : x0;
      const uint8_t* p00 = row0 + x0 * o.bytes;
      const uint8_t* p01 = row0 + x1 * o.bytes;
      const uint8_t* p10 = row1 + x0 * o.bytes;
      const uint8_t* p11 = row1 + x1 * o.bytes;
      auto luma = [&](const uint8_t* p) {
        return (uint8_t)(Apply_(k.y, p[o.r], p[o.g], p[o.b], k.shift) + 16);
      };
      lumaRow0[x0] = luma(p00);
      if (x1 != x0) lumaRow0[x1] = luma(p01);
      if (y1 != y0) {
        lumaRow1[x0] = luma(p10);
        if (x1 != x0) lumaRow1[x1] = luma(p11);
      }
      uint32_t c[3];
      const int offsets[3] = {o.r, o.g, o.b};
      for (int n = 0; n < 3; ++n) {
        int at = offsets[n];
        // The order of the averages shows in the result because each one rounds up. With 0 over 1
        // on the left and 0 over 3 on the right, this gives 1 and 2, then 2; averaging across
        // first would give 0 and 2, then 1. The vector forms also take vertical pairs first.
        uint32_t left = y1 != y0 ? RgbAvg_(p00[at], p10[at]) : p00[at];
        uint32_t right = y1 != y0 ? RgbAvg_(p01[at], p11[at]) : p01[at];
        c[n] = x1 != x0 ? RgbAvg_(left, right) : left;
      }
      dstU[i * strideU + j] = (uint8_t)(Apply_(k.u, c[0], c[1], c[2], k.shift) + 128);
      dstV[i * strideV + j] = (uint8_t)(Apply_(k.v, c[0], c[1], c[2], k.shift) + 128);
    }
  }
}

// Convert every pixel (luma and chroma differences), then average the
// chroma differences of each block with rounding and the 128 offset.
void ConvertThenAverage_(JEX_RGBTOI420_ARGS, const Order_& o) {
  if (width == 0 || height == 0) return;
  const Coefficients_& k = kBt601Bits8;
  // The corner case reads the row above and the column to the left, so it needs both sizes to be
  // odd and greater than 1. A 1x1 picture converts its own pixel instead.
  bool corner = (width & 1) != 0 && (height & 1) != 0 && width > 1 && height > 1;
  for (JexSizeT i = 0; i < (height + 1) / 2; ++i) {
    JexSizeT y0 = 2 * i, y1 = y0 + 1 < height ? y0 + 1 : y0;
    const uint8_t* row0 = RgbSourceRow_(src, srcStride, height, y0, flip);
    const uint8_t* row1 = RgbSourceRow_(src, srcStride, height, y1, flip);
    for (JexSizeT j = 0; j < (width + 1) / 2; ++j) {
      JexSizeT x0 = 2 * j, x1 = x0 + 1 < width ? x0 + 1 : x0;
      if (corner && y1 == y0 && x1 == x0) {
        // The bottom-right corner of an odd picture repeats the samples
        // around it rather than converting its own pixel.
        dstY[y0 * strideY + x0] = dstY[(y0 - 1) * strideY + x0];
        // Reads chroma this call has already stored to the left and above, so blocks must be
        // processed left to right and top to bottom.
        dstU[i * strideU + j] =
            (uint8_t)RgbAvg_(dstU[i * strideU + j - 1], dstU[(i - 1) * strideU + j]);
        dstV[i * strideV + j] =
            (uint8_t)RgbAvg_(dstV[i * strideV + j - 1], dstV[(i - 1) * strideV + j]);
        continue;
      }
      // The sums hold signed differences without the 128 offset; it is added together with the
      // rounding term once the count is known.
      int32_t u = 0, v = 0, count = 0;
      auto pixel = [&](const uint8_t* p, uint8_t* luma) {
        *luma = (uint8_t)(Apply_(k.y, p[o.r], p[o.g], p[o.b], 8) + 16);
        u += Apply_(k.u, p[o.r], p[o.g], p[o.b], 8);
        v += Apply_(k.v, p[o.r], p[o.g], p[o.b], 8);
        ++count;
      };
      pixel(row0 + x0 * o.bytes, dstY + y0 * strideY + x0);
      if (x1 != x0) pixel(row0 + x1 * o.bytes, dstY + y0 * strideY + x1);
      if (y1 != y0) {
        pixel(row1 + x0 * o.bytes, dstY + y1 * strideY + x0);
        if (x1 != x0) pixel(row1 + x1 * o.bytes, dstY + y1 * strideY + x1);
      }
      if (count == 4) {
        // 514 is 4 * 128 + 2, the offset and half the divisor in one addition. A sum of -5 gives
        // 509 >> 2 = 127, that is 128 plus -1.25 rounded to -1.
        u = (u + 514) >> 2;
        v = (v + 514) >> 2;
      } else if (count == 2) {
        // The same for two pixels: 257 is 2 * 128 + 1.
        u = (u + 257) >> 1;
        v = (v + 257) >> 1;
      } else {
        u += 128;
        v += 128;
      }
      dstU[i * strideU + j] = (uint8_t)u;
      dstV[i * strideV + j] = (uint8_t)v;
    }
  }
}

// Chroma is written at the luma position, so dstU and dstV need full width and height here. The
// byte order is fixed to B, G, R, A; only the weights vary.
void ToI444_(JEX_RGBTOI420_ARGS, const Coefficients_& k) {
  const Order_ o = {2, 1, 0, 4};
  for (JexSizeT y = 0; y < height; ++y) {
    const uint8_t* row = RgbSourceRow_(src, srcStride, height, y, flip);
    for (JexSizeT x = 0; x < width; ++x) {
      const uint8_t* p = row + x * o.bytes;
      dstY[y * strideY + x] = (uint8_t)(Apply_(k.y, p[o.r], p[o.g], p[o.b], k.shift) + 16);
      dstU[y * strideU + x] = (uint8_t)(Apply_(k.u, p[o.r], p[o.g], p[o.b], k.shift) + 128);
      dstV[y * strideV + x] = (uint8_t)(Apply_(k.v, p[o.r], p[o.g], p[o.b], k.shift) + 128);
    }
  }
}

// Forwards the parameters by the names JEX_RGBTOI420_ARGS declares, so the two lists must keep the
// same order.
#define JEX_RGBTOI420_PASS_ \
  dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height, flip

}  // namespace

// The braces give the offsets of R, G and B, then the pixel size; here byte 0 is the unread alpha.
// The SSSE3 form of the same byte order passes its leftovers to this function.
void JexABGRToI420Portable_(JEX_RGBTOI420_ARGS) {
  AverageThenConvert_(JEX_RGBTOI420_PASS_, {3, 2, 1, 4}, kBt601Bits7);
}
void JexARGBToI420Portable_(JEX_RGBTOI420_ARGS) {
  AverageThenConvert_(JEX_RGBTOI420_PASS_, {1, 2, 3, 4}, kBt601Bits7);
}
void JexBGRAToI420Portable_(JEX_RGBTOI420_ARGS) {
  AverageThenConvert_(JEX_RGBTOI420_PASS_, {2, 1, 0, 4}, kBt601Bits7);
}
void JexRGBAToI420Portable_(JEX_RGBTOI420_ARGS) {
  AverageThenConvert_(JEX_RGBTOI420_PASS_, {0, 1, 2, 4}, kBt601Bits7);
}
void JexBGRAToI420UsingBT709_(JEX_RGBTOI420_ARGS) {
  AverageThenConvert_(JEX_RGBTOI420_PASS_, {2, 1, 0, 4}, kBt709Bits8);
}

// Byte 2 is weighted first, whatever the name suggests. The caller supplies only weights: the
// shift stays 8, and 16 and 128 are still added to luma and chroma.
void JexARGBToI420General_(JEX_RGBTOI420_ARGS, const JexRgbToYuvCoefficients* coefficients) {
  const int32_t* c = coefficients->k;
  const Coefficients_ k = {{c[0], c[1], c[2]}, {c[3], c[4], c[5]}, {c[6], c[7], c[8]}, 8};
  AverageThenConvert_(JEX_RGBTOI420_PASS_, {2, 1, 0, 4}, k);
}

// done must be even, because done / 2 is the chroma column where the rest begins; an odd value
// would split a 2x2 block.
void JexRgbToI420Rest_(JEX_RGBTOI420_ARGS, JexSizeT done, JexRgbToI420Func narrower) {
  JexSizeT pairHeight = height / 2 * 2;
  // With height 5 and flip set, output rows 0 to 3 come from source rows 4 to 1. narrower is told
  // the height is 4 and would start from row 3 of its source, hence the shifted start.
  if (done < width && pairHeight > 0) {
    // The flipped picture's first pairHeight rows start one row later when
    // a lone row is left over.
    const uint8_t* rest = src + done * 4 + (flip ? (height - pairHeight) * srcStride : 0);
    narrower(dstY + done, strideY, dstU + done / 2, strideU, dstV + done / 2, strideV, rest,
             srcStride, width - done, pairHeight, flip);
  }
  // The vector loops handle only row pairs, so this row is converted over its full width,
  // including the columns before done. It is the last output row; when flipped it comes from
  // source row 0, and a single row needs no flip of its own.
  if (pairHeight < height) {
    JexSizeT y = height - 1;
    narrower(dstY + y * strideY, strideY, dstU + y / 2 * strideU, strideU, dstV + y / 2 * strideV,
             strideV, src + (flip ? 0 : y) * srcStride, srcStride, width, 1, false);
  }
}

void JexRawToI420_(JEX_RGBTOI420_ARGS) { ConvertThenAverage_(JEX_RGBTOI420_PASS_, {0, 1, 2, 3}); }
void Jex24BGToI420_(JEX_RGBTOI420_ARGS) { ConvertThenAverage_(JEX_RGBTOI420_PASS_, {2, 1, 0, 3}); }

void JexBGRAToI444_(JEX_RGBTOI420_ARGS) { ToI444_(JEX_RGBTOI420_PASS_, kBt601Bits7); }
void JexBGRAToI444UsingBT709_(JEX_RGBTOI420_ARGS) { ToI444_(JEX_RGBTOI420_PASS_, kBt709Bits8); }

// The mosaic is read top-down even when flip is set; the flip is left to the final conversion, so
// the parity of row and column still tells the colour of a sample. An empty picture succeeds
// without allocating.
bool JexBYR1ToI420_(JEX_RGBTOI420_ARGS) {
  if (width == 0 || height == 0) return true;
  JexSizeT size;
  // Both products are checked before allocating, as a wrapped size would yield a buffer smaller
  // than the loops below fill.
  if (__builtin_mul_overflow(width, height, &size) ||
      __builtin_mul_overflow(size, (JexSizeT)4, &size))
    return false;
  JexAllocator* allocator = JexMemoryGetAllocator();
  uint8_t* scratch = (uint8_t*)JexAllocatorAllocate(allocator, size);
  if (scratch == nullptr) {
    static JexLogCategory category = JexLogRegisterCategory("JexVideoCommon", "Video common");
    JEX_LOG_ERROR(category, "Unable to allocate %zu bytes for a %zu x %zu Bayer picture",
                  (size_t)size, (size_t)width, (size_t)height);
    return false;
  }
  // Only the signs of dr and dc matter. A step past an edge stays on the edge row or column, so no
  // sample outside the picture is read.
  auto at = [&](JexSizeT row, JexSizeT column, int dr, int dc) -> uint32_t {
    JexSizeT r = dr < 0   ? (row == 0 ? 0 : row - 1)
                 : dr > 0 ? (row + 1 < height ? row + 1 : row)
                          : row;
    JexSizeT c = dc < 0   ? (column == 0 ? 0 : column - 1)
                 : dc > 0 ? (column + 1 < width ? column + 1 : column)
                          : column;
    return src[r * srcStride + c];
  };
  for (JexSizeT r = 0; r < height; ++r) {
    uint8_t* out = scratch + r * width * 4;
    for (JexSizeT c = 0; c < width; ++c, out += 4) {
      uint32_t s = at(r, c, 0, 0);
      // The averages here drop the fraction, unlike RgbAvg_: a sum of 7 over four samples gives 1.
      uint32_t cross = (at(r, c, 0, -1) + at(r, c, 0, 1) + at(r, c, -1, 0) + at(r, c, 1, 0)) >> 2;
      uint32_t diagonal = (at(r, c, -1, -1) + at(r, c, -1, 1) + at(r, c, 1, -1) + at(r, c, 1, 1)) >>
                          2;
      uint32_t across = (at(r, c, 0, -1) + at(r, c, 0, 1)) >> 1;
      uint32_t upDown = (at(r, c, -1, 0) + at(r, c, 1, 0)) >> 1;
      uint32_t b, g, red;
      bool evenRow = (r & 1) == 0, evenColumn = (c & 1) == 0;
      // A blue sample: green lies on its four sides and red on its diagonals. Odd row and odd
      // column is the mirror case for red.
      if (evenRow && evenColumn) {
        b = s, g = cross, red = diagonal;
      } else if (!evenRow && !evenColumn) {
        red = s, g = cross, b = diagonal;
      } else if (evenRow) {
        // A green sample in a blue row has blue to the left and right and red above and below; in
        // a red row the two swap.
        g = s, b = across, red = upDown;
      } else {
        g = s, red = across, b = upDown;
      }
      out[0] = (uint8_t)b;
      out[1] = (uint8_t)g;
      out[2] = (uint8_t)red;
      out[3] = 255;
    }
  }
  // The scratch rows are packed without padding, so their stride is width * 4.
  JexBGRAToI420_(dstY, strideY, dstU, strideU, dstV, strideV, scratch, width * 4, width, height,
                 flip);
  // Takes the same size as the allocation, which is why size is kept unchanged until here.
  JexAllocatorDeallocate(allocator, scratch, size);
  return true;
}

#undef JEX_RGBTOI420_PASS_

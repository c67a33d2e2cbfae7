// The intra predictors' reference: each kernel reads its edges through the
// default rules and computes the first row(s) and column(s) from the
// formulas; the directional kernels build the other rows by copying shifted
// earlier rows.
#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9intra_impl.h"

namespace {

// Computes the predictions with integer arithmetic and two rounding filters, with missing edges
// resolved by Edges_ or by an early constant fill. The N x N directional kernels filter only the
// first rows or columns and fill the rest mainly by copying from rows already written, so the
// order of their row loops matters. Edge pixels are still read after the first rows are stored, so
// dst must not overlap the edges. The multi-prediction kernels run the ten modes on one 4x4 block
// and sum the absolute differences from the source.
inline uint8_t Avg2_(int a, int b) { return (uint8_t)((a + b + 1) >> 1); }
inline uint8_t Avg3_(int a, int b, int c) { return (uint8_t)((a + 2 * b + c + 2) >> 2); }

// The edges with their defaults: A(-1 .. 2N-1), the row above extended by
// its last pixel, and L(0 .. N-1).
struct Edges_ {
  const uint8_t* above;
  const uint8_t* left;
  uint32_t leftStride, n;
  // Accepts j = -1 for the corner and any j past the row, which is clamped: with n = 4, A(5) is
  // above[3].
  int A(int j) const {
    // Tested first, so a missing row gives 127 for the corner too, even when the left column
    // exists.
    if (above == nullptr) return 127;
    // above[-1] is read only when both edges exist.
    if (j < 0) return left != nullptr ? above[-1] : 129;
    return above[j < (int)n ? j : (int)n - 1];
  }
  // Unlike A, this does not clamp: i must stay in 0 .. n-1 when the column exists.
  int L(int i) const { return left != nullptr ? left[(JexSizeT)i * leftStride] : 129; }
};

inline uint8_t* Row_(uint8_t* dst, uint32_t stride, uint32_t r) {
  return dst + (JexSizeT)r * stride;
}

void Fill_(uint8_t* dst, uint32_t stride, uint32_t n, uint8_t v) {
  for (uint32_t r = 0; r < n; ++r) memset(Row_(dst, stride, r), v, n);
}

// The smallest s with 1 << s >= n, which is the exact logarithm for the block sizes: 4 gives 2 and
// 32 gives 5.
int IntraLog2_(uint32_t n) {
  int s = 0;
  while ((1u << s) < n) ++s;
  return s;
}

}  // namespace

void JexVp9IntraGetPredV_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* above) {
  for (uint32_t r = 0; r < n; ++r) {
    if (above != nullptr)
      memcpy(Row_(dst, dstStride, r), above, n);
    else
      memset(Row_(dst, dstStride, r), 127, n);
  }
}

void JexVp9IntraGetPredH_(uint8_t* dst, uint32_t dstStride, uint32_t n, const uint8_t* left,
                          uint32_t leftStride) {
  for (uint32_t r = 0; r < n; ++r)
    memset(Row_(dst, dstStride, r), left != nullptr ? left[(JexSizeT)r * leftStride] : 129, n);
}

void JexVp9IntraGetPredDCPortable_(JEX_VP9_INTRA_ARGS) {
  // Starts one below log2(n), and each edge present adds 1, so the divisor equals the number of
  // pixels summed: for n = 4, one edge ends at shift 2 (4 pixels) and two edges at shift 3 (8
  // pixels).
  int shift = IntraLog2_(n) - 1, sum = 0;
  if (above != nullptr) {
    for (uint32_t j = 0; j < n; ++j) sum += above[j];
    ++shift;
  }
  if (left != nullptr) {
    for (uint32_t i = 0; i < n; ++i) sum += left[(JexSizeT)i * leftStride];
    ++shift;
  }
  // The formula below cannot cover this case: with no edge the sum is 0 and the result would be 0,
  // not 128.
  if (above == nullptr && left == nullptr) {
    Fill_(dst, dstStride, n, 128);
    return;
  }
  // Half the divisor is added to round to nearest. For n = 4 with above all 100 and left all 103:
  // (812 + 4) >> 3 = 102.
  Fill_(dst, dstStride, n, (uint8_t)((sum + (1 << (shift - 1))) >> shift));
}

void JexVp9IntraGetPredTMPortable_(JEX_VP9_INTRA_ARGS) {
  Edges_ e = {above, left, leftStride, n};
  int corner = e.A(-1);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* d = Row_(dst, dstStride, i);
    for (uint32_t j = 0; j < n; ++j) {
      // v lies between -255 and 510, hence the clamp. With one edge missing its default cancels
      // against the corner: without a left column 129 + A(j) - 129 repeats the row above, and
      // without a row above every row is its left pixel.
      int v = e.L((int)i) + e.A((int)j) - corner;
      d[j] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

void JexVp9IntraGetPredD45Portable_(JEX_VP9_INTRA_ABOVE_ARGS) {
  Edges_ e = {above, nullptr, 0, n};
  if (above == nullptr) {
    Fill_(dst, dstStride, n, 127);
    return;
  }
  // Row 0 over the row above extended by its last pixel; each next row is
  // the one before moved left by one.
  for (uint32_t j = 0; j < n; ++j) dst[j] = Avg3_(e.A((int)j), e.A((int)j + 1), e.A((int)j + 2));
  for (uint32_t r = 1; r < n; ++r) {
    uint8_t* d = Row_(dst, dstStride, r);
    memmove(d, Row_(dst, dstStride, r - 1) + 1, n - 1);
    // The filter here would cover only copies of the last pixel, so its result is that pixel.
    // Above 10 20 30 40 gives row 0 as 20 30 38 40 and row 1 as 30 38 40 40.
    d[n - 1] = (uint8_t)e.A((int)n - 1);
  }
}

void JexVp9IntraGetPredD63Portable_(JEX_VP9_INTRA_ABOVE_ARGS) {
  Edges_ e = {above, nullptr, 0, n};
  if (above == nullptr) {
    Fill_(dst, dstStride, n, 127);
    return;
  }
  // Rows 0 and 1 must both be complete before the loop below, which copies every later row from
  // one of them.
  uint8_t* row1 = Row_(dst, dstStride, 1);
  for (uint32_t j = 0; j < n; ++j) {
    dst[j] = Avg2_(e.A((int)j), e.A((int)j + 1));
    row1[j] = Avg3_(e.A((int)j), e.A((int)j + 1), e.A((int)j + 2));
  }
  for (uint32_t r = 2; r < n; ++r) {
    // Two rows down means one pixel further along the row above: row 4 is row 0 moved by 2, and
    // row 5 is row 1 moved by 2.
    uint32_t k = r / 2;
    uint8_t* d = Row_(dst, dstStride, r);
    memcpy(d, Row_(dst, dstStride, r & 1) + k, n - k);
    // The k pixels on the right lie past the end of the source row, where both filters would see
    // only copies of the last pixel.
    memset(d + n - k, e.A((int)n - 1), k);
  }
}

// The value depends only on r + c. The bottom right pixel (r + c = 6) would need above[8] for its
// filter, so it takes above[7] unfiltered.
void JexVp9IntraGetPredD45_4x4_ARPortable_(JEX_VP9_INTRA_AR_ARGS) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      Row_(dst, dstStride, (uint32_t)r)[c] =
          r + c < 6 ? Avg3_(above[r + c], above[r + c + 1], above[r + c + 2]) : above[7];
}

void JexVp9IntraGetPredD63_4x4_ARPortable_(JEX_VP9_INTRA_AR_ARGS) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // k is at most 1 + 3 = 4, so above[6] is the furthest pixel read.
      int k = r / 2 + c;
      Row_(dst, dstStride, (uint32_t)r)[c] = (r & 1) ? Avg3_(above[k], above[k + 1], above[k + 2])
                                                     : Avg2_(above[k], above[k + 1]);
    }
}

void JexVp9IntraGetPredD135Portable_(JEX_VP9_INTRA_ARGS) {
  Edges_ e = {above, left, leftStride, n};
  // The edges act as one line L(1), L(0), A(-1), A(0), A(1); the top left pixel is the filter
  // centred on the corner.
  dst[0] = Avg3_(e.L(0), e.A(-1), e.A(0));
  for (uint32_t j = 1; j < n; ++j) dst[j] = Avg3_(e.A((int)j - 2), e.A((int)j - 1), e.A((int)j));
  for (uint32_t i = 1; i < n; ++i) {
    uint8_t* d = Row_(dst, dstStride, i);
    // Each row is the one before moved right by one, so rows must be built top down; only column 0
    // needs a new filter.
    memcpy(d + 1, Row_(dst, dstStride, i - 1), n - 1);
    // In row 1 the filter still touches the corner; from row 2 on it lies wholly in the left
    // column.
    d[0] = i == 1 ? Avg3_(e.A(-1), e.L(0), e.L(1))
                  : Avg3_(e.L((int)i - 2), e.L((int)i - 1), e.L((int)i));
  }
}

void JexVp9IntraGetPredD117Portable_(JEX_VP9_INTRA_ARGS) {
  Edges_ e = {above, left, leftStride, n};
  uint8_t* row1 = Row_(dst, dstStride, 1);
  for (uint32_t j = 0; j < n; ++j) dst[j] = Avg2_(e.A((int)j - 1), e.A((int)j));
  row1[0] = Avg3_(e.L(0), e.A(-1), e.A(0));
  for (uint32_t j = 1; j < n; ++j) row1[j] = Avg3_(e.A((int)j - 2), e.A((int)j - 1), e.A((int)j));
  // Each row repeats the one two above it, moved right by one, so even rows descend from the 2-tap
  // row 0 and odd rows from the 3-tap row 1.
  for (uint32_t i = 2; i < n; ++i) {
    uint8_t* d = Row_(dst, dstStride, i);
    memcpy(d + 1, Row_(dst, dstStride, i - 2), n - 1);
    // Row i reads the left column down to L(i-1), so L(n-1) is not used by this mode.
    d[0] = i == 2 ? Avg3_(e.A(-1), e.L(0), e.L(1))
                  : Avg3_(e.L((int)i - 3), e.L((int)i - 2), e.L((int)i - 1));
  }
}

void JexVp9IntraGetPredD153Portable_(JEX_VP9_INTRA_ARGS) {
  Edges_ e = {above, left, leftStride, n};
  dst[0] = Avg2_(e.L(0), e.A(-1));
  dst[1] = Avg3_(e.L(0), e.A(-1), e.A(0));
  // The last pixel filters up to A(n-2), so A(n-1) is not used by this mode.
  for (uint32_t j = 2; j < n; ++j)
    dst[j] = Avg3_(e.A((int)j - 3), e.A((int)j - 2), e.A((int)j - 1));
  for (uint32_t i = 1; i < n; ++i) {
    uint8_t* d = Row_(dst, dstStride, i);
    // Moving right by two frees two columns, filled below with a 2-tap and a 3-tap value of the
    // left column.
    memcpy(d + 2, Row_(dst, dstStride, i - 1), n - 2);
    d[0] = Avg2_(e.L((int)i - 1), e.L((int)i));
    d[1] = i == 1 ? Avg3_(e.A(-1), e.L(0), e.L(1))
                  : Avg3_(e.L((int)i - 2), e.L((int)i - 1), e.L((int)i));
  }
}

void JexVp9IntraGetPredD207Portable_(JEX_VP9_INTRA_LEFT_ARGS) {
  if (left == nullptr) {
    Fill_(dst, dstStride, n, 129);
    return;
  }
  Edges_ e = {nullptr, left, leftStride, n};
  // Edges_::L does not clamp, so the column is extended here by its last pixel.
  auto l = [&](uint32_t i) { return e.L((int)(i < n ? i : n - 1)); };
  // The first two columns from the left column, the last row L[N-1]; each
  // other row is the one below moved left by two.
  uint8_t* last = Row_(dst, dstStride, n - 1);
  memset(last, l(n - 1), n);
  // Runs bottom up because row i copies from row i + 1. The test comes before the decrement, so
  // the body sees i = n-2 down to 0.
  for (uint32_t i = n - 1; i-- > 0;) {
    uint8_t* d = Row_(dst, dstStride, i);
    d[0] = Avg2_(l(i), l(i + 1));
    d[1] = Avg3_(l(i), l(i + 1), l(i + 2));
    memcpy(d + 2, Row_(dst, dstStride, i + 1), n - 2);
  }
}

namespace {

// pred is a packed block with 4 bytes per row. The largest sum is 16 * 255 = 4080.
uint32_t Sad4x4_(const uint8_t* src, uint32_t srcStride, const uint8_t* pred) {
  uint32_t sad = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      int a = src[(JexSizeT)r * srcStride + c], b = pred[r * 4 + c];
      sad += (uint32_t)(a > b ? a - b : b - a);
    }
  return sad;
}

}  // namespace

void JexVp9IntraGetMultiPredWithSad4x4Portable_(JEX_VP9_INTRA_MULTI_PRED_ARGS) {
  for (int mode = 0; mode < 10; ++mode) {
    uint8_t* p = preds + mode * 16;
    switch (mode) {
      case 0:
        JexVp9IntraGetPredDCPortable_(p, 4, 4, above, left, leftStride);
        break;
      case 1:
        JexVp9IntraGetPredV_(p, 4, 4, above);
        break;
      case 2:
        JexVp9IntraGetPredH_(p, 4, 4, left, leftStride);
        break;
      case 3:
        // The above-right form does not test for null, so it is chosen only when the row above
        // exists; otherwise the row is extended by its last pixel.
        if (aboveRight && above != nullptr)
          JexVp9IntraGetPredD45_4x4_ARPortable_(p, 4, above);
        else
          JexVp9IntraGetPredD45Portable_(p, 4, 4, above);
        break;
      case 4:
        JexVp9IntraGetPredD135Portable_(p, 4, 4, above, left, leftStride);
        break;
      case 5:
        JexVp9IntraGetPredD117Portable_(p, 4, 4, above, left, leftStride);
        break;
      case 6:
        JexVp9IntraGetPredD153Portable_(p, 4, 4, above, left, leftStride);
        break;
      case 7:
        JexVp9IntraGetPredD207Portable_(p, 4, 4, left, leftStride);
        break;
      case 8:
        if (aboveRight && above != nullptr)
          JexVp9IntraGetPredD63_4x4_ARPortable_(p, 4, above);
        else
          JexVp9IntraGetPredD63Portable_(p, 4, 4, above);
        break;
      default:
        JexVp9IntraGetPredTMPortable_(p, 4, 4, above, left, leftStride);
        break;
    }
    sads[mode] = Sad4x4_(src, srcStride, p);
  }
}

void JexVp9IntraGetMultiPredSad4x4Portable_(JEX_VP9_INTRA_MULTI_ARGS) {
  // Does the same work as the form above and drops the predictions on return.
  uint8_t preds[160];
  JexVp9IntraGetMultiPredWithSad4x4Portable_(preds, sads, src, srcStride, above, aboveRight, left,
                                             leftStride);
}

// The forward transforms against libvpx's C transforms of the same purpose
// on random residuals, and the quantiser against plain division.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <string.h>

#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdlanes16.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform1d.h"

namespace vp9fwdtransform_test {

extern "C" {
// The prototypes are written by hand and carry C linkage, so the linker matches names alone. The
// library's coefficient type must be 32 bits wide to agree with the int32_t outputs here; a 16-bit
// build would still link but fill the reference arrays wrongly.
void vpx_fdct4x4_c(const int16_t* input, int32_t* output, int stride);
void vpx_fdct8x8_c(const int16_t* input, int32_t* output, int stride);
void vpx_fdct16x16_c(const int16_t* input, int32_t* output, int stride);
void vpx_fdct32x32_c(const int16_t* input, int32_t* output, int stride);
void vp9_fht4x4_c(const int16_t* input, int32_t* output, int stride, int txType);
void vp9_fht8x8_c(const int16_t* input, int32_t* output, int stride, int txType);
void vp9_fht16x16_c(const int16_t* input, int32_t* output, int stride, int txType);
void vp9_fwht4x4_c(const int16_t* input, int32_t* output, int stride);
}

namespace {

using Fwd = void (*)(JEX_VP9_FWDTX_ARGS);

// One transform under test. The same row picks the libvpx reference, the scalar form (through size
// and type) and the exact wide computation, so all of them must read n and type alike.
struct Case {
  const char* name;
  int n;
  // Read as two bits by Exact: bit 0 puts the ADST in the vertical pass, bit 1 in the horizontal
  // one. So 1 is ADST columns with DCT rows, 2 the reverse, and 3 ADST both ways.
  int type;  // 0 DCT, else libvpx's hybrid type
  Fwd ours;
};

// 32x32 appears with type 0 alone. The default branches of Reference and Exact count on that,
// since they run a plain 32x32 DCT or a 16x16 hybrid without checking further.
const Case kCases[] = {
    {"Dct4x4", 4, 0, JexVp9Dct4x4_},           {"Dct8x8", 8, 0, JexVp9Dct8x8_},
    {"Dct16x16", 16, 0, JexVp9Dct16x16_},      {"Dct32x32", 32, 0, JexVp9Dct32x32_},
    {"AdstDct4x4", 4, 1, JexVp9AdstDct4x4_},   {"DctAdst4x4", 4, 2, JexVp9DctAdst4x4_},
    {"Adst4x4", 4, 3, JexVp9Adst4x4_},         {"AdstDct8x8", 8, 1, JexVp9AdstDct8x8_},
    {"DctAdst8x8", 8, 2, JexVp9DctAdst8x8_},   {"Adst8x8", 8, 3, JexVp9Adst8x8_},
    {"AdstDct16x16", 16, 1, JexVp9AdstDct16x16_}, {"DctAdst16x16", 16, 2, JexVp9DctAdst16x16_},
    {"Adst16x16", 16, 3, JexVp9Adst16x16_},
};

// Turns the width into the size index the scalar form takes: 4 gives 0, 8 gives 1, 16 gives 2 and
// 32 gives 3 (five trailing zero bits less 2). n must be a power of two of at least 4.
uint32_t Size(const Case& c) { return (uint32_t)__builtin_ctz((unsigned)c.n) - 2; }

// Writes the coefficients packed, n to a row, whatever the stride of the input; callers therefore
// index the result with n and not with their own output stride. Type 0 goes to the plain DCT
// functions, the other types to the hybrid ones.
void Reference(const Case& c, const int16_t* in, int stride, int32_t* out) {
  if (c.type == 0) {
    switch (c.n) {
      case 4: vpx_fdct4x4_c(in, out, stride); return;
      case 8: vpx_fdct8x8_c(in, out, stride); return;
      case 16: vpx_fdct16x16_c(in, out, stride); return;
      default: vpx_fdct32x32_c(in, out, stride); return;
    }
  }
  switch (c.n) {
    case 4: vp9_fht4x4_c(in, out, stride, c.type); return;
    case 8: vp9_fht8x8_c(in, out, stride, c.type); return;
    default: vp9_fht16x16_c(in, out, stride, c.type); return;
  }
}

TEST(Vp9FwdTransform, MatchesLibvpxOnRandomAndExtremeResiduals) {
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A stride wider than the block makes a form that confuses the two read the zero padding, and
    // so miss the reference.
    const int n = c.n, stride = n + 3;
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<int16_t> in((size_t)n * stride, 0);
      // Kinds 0 and 4 keep the uniform -255..255 value. Kind 1 takes the two extremes at random,
      // kind 2 tiny values of -3..3 where rounding decides the outcome, and kind 3 a vertical edge
      // down the middle.
      const int kind = trial % 5;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          int v = (int)(rng() % 511) - 255;
          if (kind == 1) v = (rng() & 1) ? 255 : -255;
          if (kind == 2) v = (int)(rng() % 7) - 3;
          if (kind == 3) v = j < n / 2 ? 255 : -255;
          in[(size_t)i * stride + j] = (int16_t)v;
        }
      std::vector<int32_t> ref((size_t)n * n);
      Reference(c, in.data(), stride, ref.data());
      for (bool scalar : {false, true}) {
        // Rows are five samples wider than the block and prefilled with a marker, so that a store
        // running past column n - 1 shows up in the check of the columns n to n + 4.
        std::vector<int16_t> out((size_t)n * (n + 5), 0x5555);
        if (scalar)
          JexVp9FwdTransformScalar_(in.data(), (uint64_t)stride, out.data(), (uint64_t)n + 5,
                                    Size(c), (uint32_t)c.type);
        else
          c.ours(in.data(), (uint64_t)stride, out.data(), (uint64_t)n + 5);
        for (int i = 0; i < n; ++i) {
          for (int j = 0; j < n; ++j)
            ASSERT_EQ(out[(size_t)i * (n + 5) + j], ref[(size_t)i * n + j])
                << i << "," << j << (scalar ? " scalar" : " SSE2");
          for (int j = n; j < n + 5; ++j) ASSERT_EQ(out[(size_t)i * (n + 5) + j], 0x5555);
        }
      }
    }
  }
}

// The SSE2 forms against the scalar ones, in place and out of place, on
// random residuals, the extremes and patterns that alternate by row, column
// or sample.
TEST(Vp9FwdTransform, Sse2FormsMatchScalarForms) {
  std::mt19937 rng(11);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int n = c.n, stride = n + 1;
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<int16_t> in((size_t)n * stride);
      const int kind = trial % 6;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          int v = (int)(rng() % 511) - 255;
          if (kind == 1) v = (rng() & 1) ? 255 : -255;
          if (kind == 2) v = ((i + j) & 1) ? 255 : -255;
          if (kind == 3) v = (i & 1) ? -255 : 255;
          if (kind == 4) v = (j & 1) ? -255 : 255;
          // A constant block whose sign comes from bit 3 of the trial number: trial 5 is all -255,
          // trial 11 all 255.
          if (kind == 5) v = trial & 8 ? 255 : -255;
          in[(size_t)i * stride + j] = (int16_t)v;
        }
      // The in-place buffer must be copied before the calls below, while the source still holds
      // the residuals.
      std::vector<int16_t> scalar((size_t)n * n), sse2((size_t)n * n), inPlace = in;
      JexVp9FwdTransformScalar_(in.data(), (uint64_t)stride, scalar.data(), (uint64_t)n, Size(c),
                                (uint32_t)c.type);
      c.ours(in.data(), (uint64_t)stride, sse2.data(), (uint64_t)n);
      // Source and destination are the same memory with the same stride, so a form that stored a
      // coefficient over a residual it had yet to read would differ from the scalar result.
      c.ours(inPlace.data(), (uint64_t)stride, inPlace.data(), (uint64_t)stride);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          ASSERT_EQ(sse2[(size_t)i * n + j], scalar[(size_t)i * n + j]) << i << "," << j;
          ASSERT_EQ(inPlace[(size_t)i * stride + j], scalar[(size_t)i * n + j]) << i << "," << j;
        }
    }
  }
}

// Residuals beyond -255..255 (a single sample just outside, or up to
// -511..511 where the scalar forms' 32-bit sums still hold them) take the
// 32-bit lanes, which still give the scalar results.
TEST(Vp9FwdTransform, Sse2FormsMatchScalarFormsBeyondEightBitResiduals) {
  std::mt19937 rng(23);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int n = c.n, stride = n + 3;
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<int16_t> in((size_t)n * stride);
      // One trial in three fills blocks up to 16x16 with -511..511. 32x32 is left out of that,
      // because its 32-bit sums are shown below to hold for magnitudes under 510.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          in[(size_t)i * stride + j] = trial % 3 == 0 && n <= 16
                                           ? (int16_t)((int)(rng() % 1023) - 511)
                                           : (int16_t)((int)(rng() % 511) - 255);
      // A single sample of 256 or -256 among values within 255 is enough to rule out the 16-bit
      // lanes, wherever it lies. The random position checks that the range test looks at the whole
      // block, not just at its first rows or columns.
      if (trial % 3 != 0 || n > 16)
        in[(size_t)(rng() % n) * stride + rng() % n] = trial % 3 == 1 ? 256 : -256;
      std::vector<int16_t> scalar((size_t)n * n), sse2((size_t)n * n);
      JexVp9FwdTransformScalar_(in.data(), (uint64_t)stride, scalar.data(), (uint64_t)n, Size(c),
                                (uint32_t)c.type);
      c.ours(in.data(), (uint64_t)stride, sse2.data(), (uint64_t)n);
      ASSERT_EQ(sse2, scalar) << "trial " << trial;
    }
  }
}

// The bound behind the 16-bit lanes of the DCTs and hybrid ADSTs: every
// value they store, in both passes (the first pass alone at 32x32), stays inside 16 bits for
// every residual in -255..255. Each value is followed as a linear form of
// the block's residuals plus a bound on the roundings taken so far; its
// largest magnitude is 255 times the sum of its coefficients' magnitudes
// plus that bound.
namespace lanebound {
// The number of residuals in the block, and so of coefficients in a form. Together with the
// running maximum below it is shared by all of Analysis's operations, so Bounds sets both before
// it builds a form, and two analyses can't run at once.
int gCount;
double gLargest;
// c[i] is the weight of residual i and err the most that the roundings can have moved the value.
// Forms that are combined must have the same number of weights.
struct Form {
  std::vector<double> c;
  double err = 0;
};
// Takes the place of the real lane operations in Narrow16, so the production transform code itself
// is what gets measured. Operations with a 16-bit result go through Stored; Madd, RoundShift14,
// AddW and SubW work on the wide type and are left unrecorded, since a large sum there doesn't
// break the 16-bit bound.
struct Analysis {
  using N = Form;
  using W = Form;
  // The loops run over plain pointers: the test code is unoptimised, and
  // each element access of the vectors would be a call.
  static Form Stored(Form f) {
    // The worst case gives every residual the magnitude 255 and the sign of its weight, so
    // magnitudes add up. A form with one weight of 16 and err 1 reaches 16 * 255 + 1 = 4081.
    double s = f.err;
    const double* c = f.c.data();
    for (size_t i = 0; i < f.c.size(); ++i) s += std::fabs(c[i]) * 255;
    gLargest = std::max(gLargest, s);
    return f;
  }
  static Form Lin(const Form& a, const Form& b, double ka, double kb) {
    Form r;
    r.c.resize(a.c.size());
    const double *ac = a.c.data(), *bc = b.c.data();
    double* rc = r.c.data();
    for (size_t i = 0; i < a.c.size(); ++i) rc[i] = ac[i] * ka + bc[i] * kb;
    // Errors add by magnitude even in a subtraction, because two roundings may have gone opposite
    // ways. The bound can thus be larger than any real value, but not smaller.
    r.err = a.err * std::fabs(ka) + b.err * std::fabs(kb);
    return r;
  }
  static Form Add(const Form& a, const Form& b) { return Stored(Lin(a, b, 1, 1)); }
  static Form Sub(const Form& a, const Form& b) { return Stored(Lin(a, b, 1, -1)); }
  // The second operand has factor 0 and adds neither weight nor error; it is there because Lin
  // takes two forms.
  static Form Neg(const Form& a) { return Stored(Lin(a, a, -1, 0)); }
  static Form Zero() { return Form{std::vector<double>(gCount, 0.0), 0}; }
  static Form Madd(const Form& a, const Form& b, int32_t ka, int32_t kb) {
    return Lin(a, b, ka, kb);
  }
  // floor((v + 8192) / 16384) is v / 16384 within 1/2.
  static Form RoundShift14(const Form& a) {
    Form r = Lin(a, a, 1.0 / 16384, 0);
    r.err += 0.5;
    return r;
  }
  static Form Pack(const Form& a) { return Stored(a); }
  static Form AddW(const Form& a, const Form& b) { return Lin(a, b, 1, 1); }
  static Form SubW(const Form& a, const Form& b) { return Lin(a, b, 1, -1); }
};
using L = jexvp9encfwd::Narrow16<Analysis>;

// The 4x4 ADST as its 16-bit lanes form computes it: each output one
// pair of products of (x0, x1) and one of (x3, x2), summed 32 bits wide,
// rounded and stored.
void Adst4Analysis(const L* x, L* y) {
  using jexvp9encfwd::S1, jexvp9encfwd::S2, jexvp9encfwd::S3, jexvp9encfwd::S4;
  // The third constant belongs to x[3] and the fourth to x[2], the reverse of the index order. For
  // y[1] below, (S3, S3, -S3, 0) therefore means S3 * (x0 + x1 - x3), with x2 not taking part.
  auto out = [&](int32_t k0, int32_t k1, int32_t k3, int32_t k2) {
    return L(Analysis::Pack(Analysis::RoundShift14(Analysis::AddW(
        Analysis::Madd(x[0].v, x[1].v, k0, k1), Analysis::Madd(x[3].v, x[2].v, k3, k2)))));
  };
  y[0] = out(S1, S2, S4, S3);
  y[1] = out(S3, S3, -S3, 0);
  y[2] = out(S4, -S1, S2, -S3);
  // Sums such as S4 - S1 are folded into one constant, so that each input still takes a single
  // product and the output fits the same two pairs as the others.
  y[3] = out(S4 - S1, -S1 - S2, S2 - S4, S3);
}

// The largest stored magnitude of pass 1 and of pass 2 of an n x n DCT
// whose first pass takes the residual << shift and rounds by (y + 1 (+ 1
// when positive)) >> 2 when quarter.
template <int N>
void Bounds(void (*vertical)(const L*, L*), void (*horizontal)(const L*, L*), int shift,
            bool quarter, double* pass1, double* pass2) {
  // Must come before the first Zero(), which sizes its vector by this count.
  gCount = N * N;
  gLargest = 0;
  std::vector<L> t((size_t)N * N);
  for (int h = 0; h < N; ++h) {
    L in[N], out[N];
    for (int k = 0; k < N; ++k) {
      Form f = Analysis::Zero();
      // Residual (k, h) has index k * N + h. Its starting weight is the first pass's scaling: 16
      // for shift 4, 4 for shift 2.
      f.c[(size_t)k * N + h] = (double)(1 << shift);
      f.err = N == 4 && k == 0 && h == 0 ? 1 : 0;  // the 4x4's first sample gains 1
      // The scaled input is itself a 16-bit value and counts towards the bound, before any
      // butterfly.
      in[k] = L(Analysis::Stored(f));
    }
    vertical(in, out);
    for (int v = 0; v < N; ++v) {
      Form y = out[v].v;
      if (quarter) {
        // The sum formed before the shift is up to 2 larger than y and has to fit 16 bits too, so
        // a copy with that allowance is recorded. y itself goes on to the division without it.
        Form y2 = y;
        y2.err += 2;  // the rounding's sum
        Analysis::Stored(y2);
        y = Analysis::Lin(y, y, 0.25, 0);
        // The shifted value (y + 1) >> 2 or (y + 2) >> 2 lies within 1 of y / 4: the added
        // constant contributes at most 1/2 and the floor takes off at most 3/4.
        y.err += 1;
      }
      // Pass 1 is kept transposed, output v of column h at [h][v]. The second pass reads [k][v],
      // which gathers row v across the columns; changing one index order without the other would
      // run both passes along the same direction.
      t[(size_t)h * N + v] = L(Analysis::Stored(y));
    }
  }
  *pass1 = gLargest;
  // Starting again from zero measures the second pass on its own; otherwise a large first pass
  // would hide it, and the 32x32 form needs the two told apart.
  gLargest = 0;
  for (int v = 0; v < N; ++v) {
    L in[N], out[N];
    for (int k = 0; k < N; ++k) in[k] = t[(size_t)k * N + v];
    horizontal(in, out);
    for (int h = 0; h < N; ++h) {
      Form z = out[h].v;
      z.err += 1;  // the final rounding's sum
      Analysis::Stored(z);
    }
  }
  *pass2 = gLargest;
}
}  // namespace lanebound

TEST(Vp9FwdTransform, SixteenBitLanesHoldEveryStoredValueOfEightBitResiduals) {
  using namespace lanebound;
  using Tx = void (*)(const L*, L*);
  const Tx dct8 = jexvp9encfwd::Dct8<L>, adst8 = jexvp9encfwd::Adst8Lanes<Analysis>;
  const Tx dct16 = jexvp9encfwd::Dct16<L>, adst16 = jexvp9encfwd::Adst16Lanes<Analysis>;
  // The first part of a hybrid's name is its vertical pass, as in kCases. shift and quarter
  // describe the first pass's scaling and must agree with Exact2D: times 16 at 4x4, times 4
  // elsewhere, and a division by 4 after the first pass from 16x16 up.
  const struct {
    const char* name;
    int n;
    Tx vertical, horizontal;
    int shift;
    bool quarter;
  } kForms[] = {
      {"Dct4x4", 4, jexvp9encfwd::Dct4<L>, jexvp9encfwd::Dct4<L>, 4, false},
      {"AdstDct4x4", 4, Adst4Analysis, jexvp9encfwd::Dct4<L>, 4, false},
      {"DctAdst4x4", 4, jexvp9encfwd::Dct4<L>, Adst4Analysis, 4, false},
      {"Adst4x4", 4, Adst4Analysis, Adst4Analysis, 4, false},
      {"Dct8x8", 8, dct8, dct8, 2, false},
      {"AdstDct8x8", 8, adst8, dct8, 2, false},
      {"DctAdst8x8", 8, dct8, adst8, 2, false},
      {"Adst8x8", 8, adst8, adst8, 2, false},
      {"Dct16x16", 16, dct16, dct16, 2, true},
      {"AdstDct16x16", 16, adst16, dct16, 2, true},
      {"DctAdst16x16", 16, dct16, adst16, 2, true},
      {"Adst16x16", 16, adst16, adst16, 2, true},
  };
  double p1, p2;
  for (const auto& f : kForms) {
    SCOPED_TRACE(f.name);
    // The block size is a template argument, so the run-time n chooses among the instantiations.
    // Each row matches one of the three, which then sets both p1 and p2.
    if (f.n == 4) Bounds<4>(f.vertical, f.horizontal, f.shift, f.quarter, &p1, &p2);
    if (f.n == 8) Bounds<8>(f.vertical, f.horizontal, f.shift, f.quarter, &p1, &p2);
    if (f.n == 16) Bounds<16>(f.vertical, f.horizontal, f.shift, f.quarter, &p1, &p2);
    EXPECT_LE(p1, 32767);
    EXPECT_LE(p2, 32767);
  }
  const Tx dct32 = jexvp9encfwd::Dct32<L>;
  Bounds<32>(dct32, dct32, 2, true, &p1, &p2);
  EXPECT_LE(p1, 32767);
  // The 32x32's second pass would not fit: it keeps 32-bit lanes.
  EXPECT_GT(p2, 32767);
}

// Every form at the extremes of the 16-bit residuals it can be given: the
// scalar and the SSE2 forms both equal the transform computed with sums
// of any width (128 bits here), each coefficient saturated to 16 bits.
// Sums of 32 bits hold only up to about 1023 (255 at 32x32).
namespace exact16 {
using Wide = __int128;
using Tx1 = void (*)(const Wide*, Wide*);

// Clamps while the value is still wide and narrows afterwards: 32768 becomes 32767 and -32769
// becomes -32768, where a bare cast would wrap to the other sign.
int16_t Saturated(Wide v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// The expected result for residuals of any size: columns first, then rows, using the shared
// one-dimensional templates on 128-bit values. Nothing is clipped between the passes; the final
// coefficient alone is saturated.
template <int N>
void Exact2D(Tx1 vertical, Tx1 horizontal, jexvp9encfwd::Scaling scaling, const int16_t* src,
             int stride, int16_t* dst) {
  using namespace jexvp9encfwd;
  Wide m[N][N], in[N], out[N];
  for (int h = 0; h < N; ++h) {
    for (int k = 0; k < N; ++k) in[k] = (Wide)(N == 4 ? 16 : 4) * src[k * stride + h];
    // The 4x4 form adds 1 to its first scaled sample when that residual isn't zero, so a residual
    // of 1 enters as 17. A zero first sample stays at 0.
    if (N == 4 && h == 0 && src[0] != 0) in[0] += 1;
    vertical(in, out);
    for (int v = 0; v < N; ++v) {
      Wide y = out[v];
      // The first-pass roundings differ in how they treat halves. For y = -2 the 16x16 DCT gives
      // -1 and the hybrid 0; for y = 2 both give 0, while 32x32 gives 1. Sizes 4 and 8 carry y on
      // unrounded.
      if (scaling == k16x16Dct) y = (y + 1) >> 2;
      if (scaling == k16x16Hybrid) y = (y + 1 + (y < 0)) >> 2;
      if (scaling == k32x32) y = y > 0 ? (y + 2) >> 2 : (y + 1) >> 2;
      m[v][h] = y;
    }
  }
  for (int v = 0; v < N; ++v) {
    horizontal(m[v], out);
    for (int h = 0; h < N; ++h) {
      Wide z = out[h];
      // The 8x8 rule halves towards zero: 3 gives 1 and -3 gives -1. The 32x32 rule rounds to
      // nearest with halves towards zero: 2 and -2 both give 0, 3 gives 1 and -3 gives -1. At
      // 16x16 the whole division has already happened after the first pass.
      if (scaling == k4x4) z = (z + 1) >> 2;
      if (scaling == k8x8) z = z < 0 ? (z + 1) >> 1 : z >> 1;
      if (scaling == k32x32) z = z < 0 ? (z + 2) >> 2 : (z + 1) >> 2;
      dst[v * N + h] = Saturated(z);
    }
  }
}

// Chooses the two passes and the rounding rule for a row of kCases. At 16x16 the type matters
// twice, since the DCT and the hybrids round differently after the first pass.
void Exact(const Case& c, const int16_t* src, int stride, int16_t* dst) {
  using namespace jexvp9encfwd;
  const bool adstV = (c.type & 1) != 0, adstH = (c.type & 2) != 0;
  switch (c.n) {
    case 4:
      Exact2D<4>(adstV ? Adst4<Wide> : Dct4<Wide>, adstH ? Adst4<Wide> : Dct4<Wide>, k4x4, src,
                 stride, dst);
      return;
    case 8:
      Exact2D<8>(adstV ? Adst8<Wide> : Dct8<Wide>, adstH ? Adst8<Wide> : Dct8<Wide>, k8x8, src,
                 stride, dst);
      return;
    case 16:
      Exact2D<16>(adstV ? Adst16<Wide> : Dct16<Wide>, adstH ? Adst16<Wide> : Dct16<Wide>,
                  c.type == 0 ? k16x16Dct : k16x16Hybrid, src, stride, dst);
      return;
    default:
      Exact2D<32>(Dct32<Wide>, Dct32<Wide>, k32x32, src, stride, dst);
      return;
  }
}

// Residual v at (i, j) of pattern `kind`, up to magnitude `top`.
int16_t PatternValue(int kind, int i, int j, int top, std::mt19937& rng) {
  // Kinds 0 and 1 are constant blocks, 2 a checkerboard, 3 and 4 stripes by row and by column, 5 a
  // split along the diagonal, and 6 random signs at full magnitude. Kind 7 draws a sign as well,
  // but the next statement replaces it with a uniform value.
  const int sign = kind == 0   ? 1
                   : kind == 1 ? -1
                   : kind == 2 ? ((i + j) & 1 ? -1 : 1)
                   : kind == 3 ? (i & 1 ? -1 : 1)
                   : kind == 4 ? (j & 1 ? -1 : 1)
                   : kind == 5 ? (i < j ? -1 : 1)
                               : (rng() & 1 ? -1 : 1);
  if (kind == 7) return (int16_t)((int)(rng() % (2u * top + 1)) - top);
  const int v = sign * top;
  // With top at 32768 the positive side has to stop at 32767, while the negative side reaches
  // -32768, the one 16-bit value whose magnitude has no positive counterpart.
  return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
}  // namespace exact16

TEST(Vp9FwdTransform, EveryFormIsExactForEverySixteenBitResidual) {
  using namespace exact16;
  std::mt19937 rng(41);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int n = c.n, stride = n + 1;
    // The magnitudes sit around the limits at which the forms change method: 256 is the first
    // beyond the 16-bit lanes, 1023 and 1024 lie on either side of the 32-bit bound, and 32768
    // brings in the lowest 16-bit value. The random patterns 6 and 7 run four times, the fixed
    // ones once.
    for (int top : {256, 300, 511, 1023, 1024, 1200, 4096, 32767, 32768})
      for (int kind = 0; kind < 8; ++kind)
        for (int trial = 0; trial < (kind >= 6 ? 4 : 1); ++trial) {
          std::vector<int16_t> in((size_t)n * stride);
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) in[(size_t)i * stride + j] = PatternValue(kind, i, j, top, rng);
          std::vector<int16_t> exact((size_t)n * n), scalar((size_t)n * n), sse2((size_t)n * n);
          // The expected values come from the 128-bit computation and not from libvpx, so the
          // comparison stays meaningful at magnitudes where 32-bit sums overflow.
          Exact(c, in.data(), stride, exact.data());
          JexVp9FwdTransformScalar_(in.data(), (uint64_t)stride, scalar.data(), (uint64_t)n,
                                    Size(c), (uint32_t)c.type);
          c.ours(in.data(), (uint64_t)stride, sse2.data(), (uint64_t)n);
          ASSERT_EQ(scalar, exact) << "scalar, magnitude " << top << ", pattern " << kind;
          ASSERT_EQ(sse2, exact) << "SSE2, magnitude " << top << ", pattern " << kind;
        }
  }
  // The Walsh-Hadamard transform's scaled coefficients saturate alike.
  for (int top : {255, 2048, 32767, 32768})
    for (int kind = 0; kind < 8; ++kind) {
      int16_t in[16], scalar[16], sse2[16], exact[16];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) in[i * 4 + j] = PatternValue(kind, i, j, top, rng);
      Wide m[16];
      for (int h = 0; h < 4; ++h) {
        Wide out[4];
        // Lifts the four columns first and the four rows of the result afterwards, with no
        // rounding between them.
        jexvp9encfwd::WhtLift<Wide>(in[h], in[4 + h], in[8 + h], in[12 + h], out);
        for (int v = 0; v < 4; ++v) m[v * 4 + h] = out[v];
      }
      for (int v = 0; v < 4; ++v) {
        Wide out[4];
        jexvp9encfwd::WhtLift<Wide>(m[v * 4], m[v * 4 + 1], m[v * 4 + 2], m[v * 4 + 3], out);
        // The factor 4 is applied at full width and the clamp after it. A lifted value of 8192
        // becomes 32768 and so 32767; multiplied in 16 bits it would wrap to -32768.
        for (int h = 0; h < 4; ++h) exact[v * 4 + h] = Saturated(out[h] * 4);
      }
      JexVp9Wht4x4Scalar_(in, 4, scalar, 4);
      JexVp9Wht4x4_(in, 4, sse2, 4);
      for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(scalar[i], exact[i]) << "scalar, magnitude " << top << ", pattern " << kind;
        ASSERT_EQ(sse2[i], exact[i]) << "SSE2, magnitude " << top << ", pattern " << kind;
      }
    }
}

// The bound behind the SSE2 forms' 32-bit lanes: the largest residual
// magnitude for which every sum and product the shared one-dimensional
// transforms form, in both passes, holds in 32 bits. Each value is a
// linear form of the residuals plus a bound on the roundings so far; it
// holds while magnitude x (sum of its coefficients' magnitudes) + that
// bound stays within 2^31 - 1.
namespace widebound {
int gCount;
// The smallest limit found so far on the residuals' magnitude. Held lowers it for each value
// formed, and Allowed resets it before a run.
double gAllowed;
// A default-built form takes its length from gCount at that moment, so gCount has to be set before
// any form is declared, the local arrays of Allowed included.
struct Form {
  std::vector<double> c = std::vector<double>(gCount, 0.0);
  double err = 0;
};
// As in lanebound, the loops run over plain pointers.
Form Held(Form f) {
  double s = 0;
  const double* c = f.c.data();
  for (size_t i = 0; i < f.c.size(); ++i) s += std::fabs(c[i]);
  // Solves magnitude * s + err <= 2^31 - 1 for the magnitude. Weights summing to 16 with err 1
  // allow about 134 million. A form without weights limits nothing and would divide by zero.
  if (s > 0) gAllowed = std::min(gAllowed, (2147483647.0 - f.err) / s);
  return f;
}
Form Lin(const Form& a, const Form& b, double ka, double kb) {
  Form r;
  const double *ac = a.c.data(), *bc = b.c.data();
  double* rc = r.c.data();
  for (int i = 0; i < gCount; ++i) rc[i] = ac[i] * ka + bc[i] * kb;
  r.err = a.err * std::fabs(ka) + b.err * std::fabs(kb);
  // Unlike its namesake in lanebound, this records each result, because here products and wide
  // sums are the values that have to fit.
  return Held(std::move(r));
}
// These operators are what the shared transform templates need from their value type, so Dct4 and
// the rest can be instantiated with Form and analysed without a second copy of their arithmetic.
Form operator+(const Form& a, const Form& b) { return Lin(a, b, 1, 1); }
Form operator-(const Form& a, const Form& b) { return Lin(a, b, 1, -1); }
Form operator-(const Form& a) { return Lin(a, a, -1, 0); }
Form operator*(int32_t k, const Form& a) { return Lin(a, a, k, 0); }
Form operator*(const Form& a, int32_t k) { return Lin(a, a, k, 0); }
Form operator+(const Form& a, int32_t k) {
  Form r = a;
  // An added constant doesn't depend on the residuals, so it goes into the error bound. It is held
  // at once because the sum exists in full before the shift that follows.
  r.err += std::abs(k);
  return Held(r);
}
Form operator>>(const Form& a, int shift) {
  Form r = Lin(a, a, 1.0 / (1 << shift), 0);
  // The floor loses less than 1. After an added 8192, a shift by 14 costs 0.5 + 1 = 1.5, against
  // the 0.5 used in lanebound: coarser, but still an upper bound.
  r.err += 1;
  return r;
}
using Tx = void (*)(const Form*, Form*);

// The magnitude allowed by both passes of an N x N form whose first pass
// takes the residual x scale and, with quarter, rounds by >> 2.
template <int N>
double Allowed(Tx vertical, Tx horizontal, bool quarter) {
  gCount = N * N;
  gAllowed = 1e300;
  std::vector<Form> m((size_t)N * N);
  for (int h = 0; h < N; ++h) {
    Form in[N], out[N];
    for (int k = 0; k < N; ++k) {
      // Weights are set directly, without passing through Held; the scaled input becomes part of
      // the limit as soon as the transform combines it.
      in[k].c[(size_t)k * N + h] = N == 4 ? 16 : 4;
      in[k].err = N == 4 && k == 0 && h == 0 ? 1 : 0;
    }
    vertical(in, out);
    for (int v = 0; v < N; ++v) {
      Form y = out[v];
      if (quarter) {
        // The allowance covers the largest first-pass rounding constant, which is 2. The sum is
        // checked before the division, where it is at its largest.
        y.err += 2;
        Held(y);
        y = Lin(y, y, 0.25, 0);
        y.err += 1;
      }
      m[(size_t)v * N + h] = y;
    }
  }
  for (int v = 0; v < N; ++v) {
    Form in[N], out[N];
    // Pass 1 is stored here as [v][h], so row v is read along its own row, unlike the transposed
    // storage in lanebound.
    for (int k = 0; k < N; ++k) in[k] = m[(size_t)v * N + k];
    horizontal(in, out);
    for (int h = 0; h < N; ++h) {
      Form z = out[h];
      // The final rounding adds at most 2, the constant 32x32 uses for negative values.
      z.err += 2;
      Held(z);
    }
  }
  return gAllowed;
}
}  // namespace widebound

TEST(Vp9FwdTransform, ThirtyTwoBitSumsHoldResidualsUpToTheLanesBound) {
  using namespace widebound;
  using namespace jexvp9encfwd;
  const struct {
    const char* name;
    // Computed while the table is being initialised. Each call sets the shared globals for its own
    // size before making a form, so the rows don't affect each other.
    double allowed;
    int bound;  // the SSE2 forms' 32-bit lanes take blocks up to it
  } kForms[] = {
      {"Dct4x4", Allowed<4>(Dct4<Form>, Dct4<Form>, false), 1023},
      {"AdstDct4x4", Allowed<4>(Adst4<Form>, Dct4<Form>, false), 1023},
      {"DctAdst4x4", Allowed<4>(Dct4<Form>, Adst4<Form>, false), 1023},
      {"Adst4x4", Allowed<4>(Adst4<Form>, Adst4<Form>, false), 1023},
      {"Dct8x8", Allowed<8>(Dct8<Form>, Dct8<Form>, false), 1023},
      {"AdstDct8x8", Allowed<8>(Adst8<Form>, Dct8<Form>, false), 1023},
      {"DctAdst8x8", Allowed<8>(Dct8<Form>, Adst8<Form>, false), 1023},
      {"Adst8x8", Allowed<8>(Adst8<Form>, Adst8<Form>, false), 1023},
      {"Dct16x16", Allowed<16>(Dct16<Form>, Dct16<Form>, true), 1023},
      {"AdstDct16x16", Allowed<16>(Adst16<Form>, Dct16<Form>, true), 1023},
      {"DctAdst16x16", Allowed<16>(Dct16<Form>, Adst16<Form>, true), 1023},
      {"Adst16x16", Allowed<16>(Adst16<Form>, Adst16<Form>, true), 1023},
      {"Dct32x32", Allowed<32>(Dct32<Form>, Dct32<Form>, true), 255},
  };
  for (const auto& f : kForms) {
    SCOPED_TRACE(f.name);
    // The computed limit has to lie from the bound up to just below twice the bound: 1023 to under
    // 2046, or 255 to under 510 at 32x32. A failure here means the lanes' threshold no longer
    // matches the transforms' arithmetic.
    EXPECT_GE(f.allowed, f.bound);
    // The bound is the largest the DCTs allow: 32 bits are no margin.
    EXPECT_LT(f.allowed, 2 * f.bound);
  }
}

TEST(Vp9FwdTransform, WalshHadamardMatchesLibvpxAndInvertsExactly) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t src[16], pred[16], back[16];
    for (auto& v : src) v = (uint8_t)rng();
    // Every third trial uses predictions of 0 or 255, which drives the residuals towards both ends
    // of -255..255.
    for (auto& v : pred) v = trial % 3 == 0 ? (uint8_t)(255 - (rng() & 1) * 255) : (uint8_t)rng();
    int16_t r[16], ours[16], levels[16];
    int32_t ref[16];
    for (int i = 0; i < 16; ++i) r[i] = (int16_t)(src[i] - pred[i]);
    JexVp9Wht4x4_(r, 4, ours, 4);
    vp9_fwht4x4_c(r, ref, 4);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(ours[i], ref[i]) << i;
    JexVp9Wht4x4Scalar_(r, 4, ours, 4);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(ours[i], ref[i]) << i << " scalar";
    uint32_t count = 0;
    JexVp9DiffWhtQuant4x4_(src, 4, pred, 4, levels, 4, &count);
    int16_t dequantised[16];
    // The forward transform's coefficients are multiples of 4, so levels made by dividing by 4
    // lose nothing and multiplying restores the coefficients exactly. This is what makes the round
    // trip lossless.
    for (int i = 0; i < 16; ++i) dequantised[i] = (int16_t)(levels[i] * 4);
    // The inverse adds its result to what the destination holds, so the destination has to start
    // out as the prediction.
    memcpy(back, pred, 16);
    JexVp9InvWhtAdd4x4_(dequantised, 4, back, 4);
    ASSERT_EQ(memcmp(back, src, 16), 0);
  }
}

TEST(Vp9FwdTransform, ConstantBlocksAndInPlace) {
  // The expected values follow gains of 32, 64, 128 and 128, apart from rounding: 255 * 64 = 16320
  // against 16319 at 8x8, and a block of ones gives 124 at 16x16 and 130 at 32x32 where 128 would
  // be exact.
  const struct { Fwd f; int n; int16_t dc255, dc1; } kDc[] = {
      {JexVp9Dct4x4_, 4, 8160, 32}, {JexVp9Dct8x8_, 8, 16319, 65},
      {JexVp9Dct16x16_, 16, 32639, 124}, {JexVp9Dct32x32_, 32, 32639, 130}};
  for (const auto& k : kDc) {
    std::vector<int16_t> block((size_t)k.n * k.n, 255);
    // Runs in place, so the loop below also shows that no residual of 255 is left behind in the
    // other positions.
    k.f(block.data(), k.n, block.data(), k.n);
    EXPECT_EQ(block[0], k.dc255);
    for (size_t i = 1; i < block.size(); ++i) ASSERT_EQ(block[i], 0);
    std::vector<int16_t> one((size_t)k.n * k.n, 1), out((size_t)k.n * k.n);
    k.f(one.data(), k.n, out.data(), k.n);
    EXPECT_EQ(out[0], k.dc1);
  }
  // Pins the extra 1 on the first 4x4 sample. The residual 1 enters as 17 and the column pass
  // gives 12; the row pass then yields 11 for out[1], and (11 + 1) >> 2 is 3. Entering as 16 it
  // would give 11, then 10, and so 2.
  int16_t corner[16] = {1}, out[16];
  JexVp9Dct4x4_(corner, 4, out, 4);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(out[3], 1);
}

TEST(Vp9Quant, TableRowsAndLevels) {
  const JexVp9QuantTableRecord& t = JexVp9QuantTable;
  // Multiplier and shift replace the division by the step: 2^19 / 58255 is just under 9, and 2^26
  // / 50232 just under 1336. The rounding 501 is 6 sixteenths of 1336.
  EXPECT_EQ(t.acMultiplier[2], 58255);
  EXPECT_EQ(t.acShift[2], 19);
  EXPECT_EQ(t.dcMultiplier[255], 50232);
  EXPECT_EQ(t.dcShift[255], 26);
  EXPECT_EQ(t.dcRounding[255], 501);
  EXPECT_EQ(t.acRounding[0], 2);
  // Division exactness of every entry over the whole magnitude range.
  for (int q = 0; q < 256; ++q) {
    const uint32_t steps[2] = {(uint32_t)JexVp9DcQLookup[q], (uint32_t)JexVp9AcQLookup[q]};
    const uint16_t* mul[2] = {t.dcMultiplier, t.acMultiplier};
    const uint16_t* sh[2] = {t.dcShift, t.acShift};
    // The product fits an unsigned 32-bit value, since 32767 * 65535 is below 2^32, so the shift
    // sees it whole.
    for (int k = 0; k < 2; ++k)
      for (uint32_t a = 0; a < 32768; a += 7)
        ASSERT_EQ((a * mul[k][q]) >> sh[k][q], a / steps[k]) << q << " " << a;
  }
  // Index 0 has step 4 and rounding 2: 1 + 2 gives level 0, 2 + 2 gives 1, 5 + 2 still 1, and 6 +
  // 2 gives 2. For 32767 the expected 8191, and not 32769 / 4 = 8192, shows that magnitude plus
  // rounding stops at 32767.
  int16_t c[16] = {1, 2, 5, 6, -6, 32767, -32767, 0}, levels[16];
  uint32_t count = 0;
  JexVp9Quant4x4_(c, 4, levels, 4, 0, 0, &count);
  const int16_t expect[] = {0, 1, 1, 2, -2, 8191, -8191, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(levels[i], expect[i]) << i;
  // Counts the nonzero levels: all of the first eight except the 1 that rounds down and the final
  // 0.
  EXPECT_EQ(count, 6u);
  std::vector<int16_t> big(1024, 0), lv(1024);
  // At 32x32 step and rounding are both halved, to 2 and 1 at index 0: (1 + 1) / 2 is 1, (2 + 1) /
  // 2 is 1 and (3 + 1) / 2 is 2.
  big[0] = 1, big[1] = 2, big[2] = 3;
  JexVp9Quant32x32_(big.data(), 32, lv.data(), 32, 0, 0, &count);
  EXPECT_EQ(lv[0], 1);
  EXPECT_EQ(lv[1], 1);
  EXPECT_EQ(lv[2], 2);
  EXPECT_EQ(count, 3u);
  // The exact threshold at index 255: 835 + 501 = 1336 reaches one step, while 834 + 501 = 1335
  // doesn't.
  int16_t dc[16] = {835}, dl[16];
  JexVp9Quant4x4_(dc, 4, dl, 4, 255, 0, &count);
  EXPECT_EQ(dl[0], 1);
  dc[0] = 834;
  JexVp9Quant4x4_(dc, 4, dl, 4, 255, 0, &count);
  EXPECT_EQ(dl[0], 0);
  // The variable still held the previous call's count, so a 0 here shows that the quantiser
  // overwrites it and doesn't add to it.
  EXPECT_EQ(count, 0u);
}

// The tables by rounding: the AC rounding 1 to 8 sixteenths of the step at
// every index above 0 (index 0 rounds at half its step of 4 as ever), the
// DC rounding the quantisers' own, 6 and any value out of the range the
// quantisers' own table; the quantisers of the calling thread read the
// active table, SSE2 and scalar alike, and another thread's keep theirs.
TEST(Vp9Quant, RoundingTables) {
  for (uint32_t k : {0u, 6u, 9u, 255u})
    EXPECT_EQ(JexVp9QuantTableOfRounding_(k), &JexVp9QuantTable);
  for (uint32_t k = 1; k <= 8; ++k) {
    const JexVp9QuantTableRecord* t = JexVp9QuantTableOfRounding_(k);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->acRounding[0], JexVp9QuantTable.acRounding[0]) << k;
    EXPECT_EQ(t->dcRounding[0], JexVp9QuantTable.dcRounding[0]) << k;
    for (int q = 1; q < 256; ++q) {
      // The division rounds down, after the multiplication: a step of 112 gives 42 for k = 6 and
      // 49 for k = 7. As 6 returns the quantisers' own table, this also fixes that table's
      // rounding at 6 sixteenths.
      ASSERT_EQ(t->acRounding[q], k * JexVp9AcQLookup[q] / 16) << k << " " << q;
      ASSERT_EQ(t->dcRounding[q], JexVp9QuantTable.dcRounding[q]) << k << " " << q;
      ASSERT_EQ(t->acMultiplier[q], JexVp9QuantTable.acMultiplier[q]);
      ASSERT_EQ(t->acShift[q], JexVp9QuantTable.acShift[q]);
    }
  }
  ASSERT_EQ(JexVp9ActiveQuantTable, &JexVp9QuantTable);
  // Index 100: DC step 93, AC step 112 (rounding 7 a sixteenth). The DC
  // coefficient 62 is level 1 at every AC rounding (62 + 34 >= 93); the AC
  // 65 is level 0 at 6 (65 + 42 < 112) and 1 at 7 (65 + 49); -95 is -1 at 6
  // and 0 at 2 (95 + 14 < 112).
  struct Case {
    uint32_t rounding;
    int16_t dc, level65, levelMinus95;
  };
  const Case kCases[] = {{6, 1, 0, -1}, {7, 1, 1, -1}, {2, 1, 0, 0}, {8, 1, 1, -1}};
  for (const Case& c : kCases) {
    for (bool sse2 : {false, true}) {
      int16_t coefficients[16] = {62, 65, -95}, levels[16];
      uint32_t count = 0;
      JexVp9ActiveQuantTable = JexVp9QuantTableOfRounding_(c.rounding);
      if (sse2) {
        JexVp9Quant4x4_(coefficients, 4, levels, 4, 100, 100, &count);
      } else {
        JexVp9QuantScalar_(coefficients, 4, levels, 4, 100, 100, &count, 4);
      }
      // Put back before the expectations run, so that the calling thread's later quantiser calls
      // and tests don't inherit this rounding.
      JexVp9ActiveQuantTable = &JexVp9QuantTable;
      EXPECT_EQ(levels[0], c.dc) << c.rounding << (sse2 ? " sse2" : " scalar");
      EXPECT_EQ(levels[1], c.level65) << c.rounding << (sse2 ? " sse2" : " scalar");
      EXPECT_EQ(levels[2], c.levelMinus95) << c.rounding << (sse2 ? " sse2" : " scalar");
    }
  }
  // Another thread's quantisers keep the quantisers' own table.
  JexVp9ActiveQuantTable = JexVp9QuantTableOfRounding_(2);
  const JexVp9QuantTableRecord* other = nullptr;
  // The new thread reads its own copy of the pointer, which holds the default and not the table
  // its creator has just set. The join comes before the result is read, so the write to other has
  // finished.
  std::thread([&other] { other = JexVp9ActiveQuantTable; }).join();
  JexVp9ActiveQuantTable = &JexVp9QuantTable;
  EXPECT_EQ(other, &JexVp9QuantTable);
}

// The SSE2 quantisers against their scalar forms on random coefficients,
// extremes and odd strides, in place and apart.
TEST(Vp9Quant, Sse2FormsMatchScalarForms) {
  std::mt19937 rng(13);
  using Quant = void (*)(JEX_VP9_QUANT_ARGS);
  const struct { int n; Quant sse2; } kSizes[] = {{4, JexVp9Quant4x4_}, {8, JexVp9Quant8x8_},
                                                  {16, JexVp9Quant16x16_}, {32, JexVp9Quant32x32_}};
  for (const auto& k : kSizes) {
    for (int trial = 0; trial < 400; ++trial) {
      const int n = k.n, stride = n + 5;
      std::vector<int16_t> c((size_t)n * stride);
      // The padding columns are filled with coefficients too, so a form that reads or counts
      // beyond column n - 1 would give a different result.
      for (auto& v : c) {
        const int kind = (int)(rng() % 8);
        v = kind == 0 ? 0 : kind == 1 ? (int16_t)((rng() & 1) ? 32767 : -32767)
                                      : (int16_t)((int)(rng() % 4001) - 2000);
      }
      const uint8_t dcq = (uint8_t)rng(), acq = (uint8_t)(trial % 7 == 0 ? 0 : rng());
      // Both outputs start from the same fill, and the comparison below covers the whole buffers,
      // so a stray write into the padding by one form shows up as a difference.
      std::vector<int16_t> a((size_t)n * stride, 77), b((size_t)n * stride, 77);
      uint32_t ca = 0, cb = 0;
      k.sse2(c.data(), stride, a.data(), stride, dcq, acq, &ca);
      if (n == 32)
        JexVp9Quant32x32Scalar_(c.data(), stride, b.data(), stride, dcq, acq, &cb);
      else
        JexVp9QuantScalar_(c.data(), stride, b.data(), stride, dcq, acq, &cb, (uint32_t)n);
      ASSERT_EQ(ca, cb) << n;
      ASSERT_EQ(a, b) << n;
      std::vector<int16_t> inPlace = c;
      k.sse2(inPlace.data(), stride, inPlace.data(), stride, dcq, acq, &ca);
      // Compared inside the block alone: the padding of the in-place buffer holds the original
      // random coefficients, while b's still holds 77.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ASSERT_EQ(inPlace[(size_t)i * stride + j], b[(size_t)i * stride + j]);
    }
  }
}

TEST(Vp9Quant, CombinedKernelsEqualTransformThenQuantiser) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    // Source, prediction and output use the different strides 11, 9 and 16, so a combined kernel
    // that mixes them up can't agree with the separate steps.
    uint8_t src[8 * 11], pred[8 * 9];
    for (auto& v : src) v = (uint8_t)rng();
    for (auto& v : pred) v = (uint8_t)rng();
    const uint8_t dcq = (uint8_t)rng(), acq = (uint8_t)rng();
    for (int n : {4, 8}) {
      int16_t r[64], c[64], expect[64], got[64 * 2];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r[i * n + j] = (int16_t)(src[i * 11 + j] - pred[i * 9 + j]);
      uint32_t c1 = 0, c2 = 0;
      if (n == 4) {
        JexVp9Dct4x4_(r, 4, c, 4);
        JexVp9Quant4x4_(c, 4, expect, 4, dcq, acq, &c1);
        JexVp9DiffDctQuant4x4_(src, 11, pred, 9, got, 16, dcq, acq, &c2);
      } else {
        JexVp9Dct8x8_(r, 8, c, 8);
        JexVp9Quant8x8_(c, 8, expect, 8, dcq, acq, &c1);
        JexVp9DiffDctQuant8x8_(src, 11, pred, 9, got, 16, dcq, acq, &c2);
      }
      ASSERT_EQ(c1, c2);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ASSERT_EQ(got[i * 16 + j], expect[i * n + j]);
    }
  }
}

// The dispatchers by type and size equal the kernels they name.
TEST(Vp9Quant, DispatchersEqualTheirKernels) {
  std::mt19937 rng(17);
  using Diff = void (*)(JEX_VP9_DIFF_DISPATCH_ARGS);
  const Diff kByType[4] = {JexVp9DiffDctQuant_, JexVp9DiffAdstDctQuant_, JexVp9DiffDctAdstQuant_,
                           JexVp9DiffAdstQuant_};
  // Indexed by size and then type, in the same type order as kByType. There is no row for 32x32,
  // which has no ADST kernel.
  const Fwd kKernels[3][4] = {
      {JexVp9Dct4x4_, JexVp9AdstDct4x4_, JexVp9DctAdst4x4_, JexVp9Adst4x4_},
      {JexVp9Dct8x8_, JexVp9AdstDct8x8_, JexVp9DctAdst8x8_, JexVp9Adst8x8_},
      {JexVp9Dct16x16_, JexVp9AdstDct16x16_, JexVp9DctAdst16x16_, JexVp9Adst16x16_}};
  using Quant = void (*)(JEX_VP9_QUANT_ARGS);
  const Quant kQuant[4] = {JexVp9Quant4x4_, JexVp9Quant8x8_, JexVp9Quant16x16_, JexVp9Quant32x32_};
  for (uint32_t size = 0; size < 4; ++size) {
    const uint32_t n = 4u << size;
    for (uint32_t type = 0; type < 4; ++type) {
      std::vector<uint8_t> src(n * n), pred(n * n);
      for (auto& v : src) v = (uint8_t)rng();
      for (auto& v : pred) v = (uint8_t)rng();
      // The scratch buffer holds 1024 samples at every size, enough for the largest block of 32 *
      // 32.
      std::vector<int16_t> r(n * n), c(n * n), expect(n * n), got(n * n), scratch(1024);
      for (uint32_t i = 0; i < n * n; ++i) r[i] = (int16_t)(src[i] - pred[i]);
      // All four types are expected to give the plain DCT at 32x32, so the type passed to the
      // dispatchers makes no difference there.
      if (size == 3)
        JexVp9Dct32x32_(r.data(), n, c.data(), n);
      else
        kKernels[size][type](r.data(), n, c.data(), n);
      uint32_t c1 = 0, c2 = 0;
      kQuant[size](c.data(), n, expect.data(), n, 40, 90, &c1);
      kByType[type](src.data(), n, pred.data(), n, got.data(), n, scratch.data(), size, 40, 90, &c2);
      ASSERT_EQ(got, expect) << size << " " << type;
      ASSERT_EQ(c1, c2);
      using FromResidual = void (*)(const int16_t*, uint64_t, int16_t*, uint64_t, int16_t*,
                                    uint32_t, uint8_t, uint8_t, uint32_t*);
      const FromResidual kFromResidual[4] = {JexVp9DctQuant_, JexVp9AdstDctQuant_,
                                             JexVp9DctAdstQuant_, JexVp9AdstQuant_};
      // The same kernels entered with a residual already computed must give the same levels as
      // those that subtract the prediction themselves.
      kFromResidual[type](r.data(), n, got.data(), n, scratch.data(), size, 40, 90, &c2);
      ASSERT_EQ(got, expect) << size << " " << type;
    }
  }
}

}  // namespace

}  // namespace vp9fwdtransform_test

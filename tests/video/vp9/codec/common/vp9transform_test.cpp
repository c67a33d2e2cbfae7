// Dequantisation, inverse transforms and reconstruction: libvpx's inverse
// transforms and adds (its coefficients are 32 bits wide; ours widened to
// them) on coefficient blocks from libvpx's forward transforms of random
// residuals and on random sparse blocks, the worked values, the dispatchers,
// and the SSE2 forms against the portable ones.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9scantables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/common/jexvp9transform_impl.h"

extern "C" {
// The libvpx functions take packed n x n coefficients, and their stride applies to the pixels
// only. Ours take a stride for each side, so a test that compares the two passes n as the
// coefficient stride.
void vpx_idct4x4_16_add_c(const int32_t* input, uint8_t* dest, int stride);
void vpx_idct8x8_64_add_c(const int32_t* input, uint8_t* dest, int stride);
void vpx_idct16x16_256_add_c(const int32_t* input, uint8_t* dest, int stride);
void vpx_idct32x32_1024_add_c(const int32_t* input, uint8_t* dest, int stride);
void vp9_iht4x4_16_add_c(const int32_t* input, uint8_t* dest, int stride, int txType);
void vp9_iht8x8_64_add_c(const int32_t* input, uint8_t* dest, int stride, int txType);
void vp9_iht16x16_256_add_c(const int32_t* input, uint8_t* dest, int stride, int txType);
void vpx_iwht4x4_16_add_c(const int32_t* input, uint8_t* dest, int stride);
// The forward transforms take the same type numbers as the inverse ones, so one field of a kernel
// entry drives both.
void vp9_fht4x4_c(const int16_t* input, int32_t* output, int stride, int txType);
void vp9_fht8x8_c(const int16_t* input, int32_t* output, int stride, int txType);
void vp9_fht16x16_c(const int16_t* input, int32_t* output, int stride, int txType);
void vpx_fdct32x32_c(const int16_t* input, int32_t* output, int stride);
void vp9_fwht4x4_c(const int16_t* input, int32_t* output, int stride);
}

namespace {

// The first form writes a signed 16-bit residual, the second adds that residual to 8-bit pixels in
// place and clamps.
typedef void (*Tx)(JEX_VP9_INVTX_ARGS);
typedef void (*TxAdd)(JEX_VP9_INVTX_ADD_ARGS);

// One transform type at one size, in both forms, with libvpx's type number
// (0 DCT both ways, 1 ADST down the columns, 2 ADST along the rows, 3 both).
struct Kernel {
  const char* name;
  int n, vpxType;
  // The plain names are the ones other code calls. The Portable ones are named apart so that both
  // can be tested in one run.
  Tx tx, txPortable;
  TxAdd add, addPortable;
};

// In each name the first transform runs along the rows and the second down the columns, so DctAdst
// is libvpx's type 1. The 32x32 size has a DCT entry only, as VP9 defines no ADST there.
const Kernel kKernels[] = {
    {"Dct4", 4, 0, JexVp9InvDct4x4_, JexVp9InvDct4x4Portable_, JexVp9InvDctAdd4x4_,
     JexVp9InvDctAdd4x4Portable_},
    {"Dct8", 8, 0, JexVp9InvDct8x8_, JexVp9InvDct8x8Portable_, JexVp9InvDctAdd8x8_,
     JexVp9InvDctAdd8x8Portable_},
    {"Dct16", 16, 0, JexVp9InvDct16x16_, JexVp9InvDct16x16Portable_, JexVp9InvDctAdd16x16_,
     JexVp9InvDctAdd16x16Portable_},
    {"Dct32", 32, 0, JexVp9InvDct32x32_, JexVp9InvDct32x32Portable_, JexVp9InvDctAdd32x32_,
     JexVp9InvDctAdd32x32Portable_},
    {"DctAdst4", 4, 1, JexVp9InvDctInvAdst4x4_, JexVp9InvDctInvAdst4x4Portable_,
     JexVp9InvDctInvAdstAdd4x4_, JexVp9InvDctInvAdstAdd4x4Portable_},
    {"DctAdst8", 8, 1, JexVp9InvDctInvAdst8x8_, JexVp9InvDctInvAdst8x8Portable_,
     JexVp9InvDctInvAdstAdd8x8_, JexVp9InvDctInvAdstAdd8x8Portable_},
    {"DctAdst16", 16, 1, JexVp9InvDctInvAdst16x16_, JexVp9InvDctInvAdst16x16Portable_,
     JexVp9InvDctInvAdstAdd16x16_, JexVp9InvDctInvAdstAdd16x16Portable_},
    {"AdstDct4", 4, 2, JexVp9InvAdstInvDct4x4_, JexVp9InvAdstInvDct4x4Portable_,
     JexVp9InvAdstInvDctAdd4x4_, JexVp9InvAdstInvDctAdd4x4Portable_},
    {"AdstDct8", 8, 2, JexVp9InvAdstInvDct8x8_, JexVp9InvAdstInvDct8x8Portable_,
     JexVp9InvAdstInvDctAdd8x8_, JexVp9InvAdstInvDctAdd8x8Portable_},
    {"AdstDct16", 16, 2, JexVp9InvAdstInvDct16x16_, JexVp9InvAdstInvDct16x16Portable_,
     JexVp9InvAdstInvDctAdd16x16_, JexVp9InvAdstInvDctAdd16x16Portable_},
    {"Adst4", 4, 3, JexVp9InvAdst4x4_, JexVp9InvAdst4x4Portable_, JexVp9InvAdstAdd4x4_,
     JexVp9InvAdstAdd4x4Portable_},
    {"Adst8", 8, 3, JexVp9InvAdst8x8_, JexVp9InvAdst8x8Portable_, JexVp9InvAdstAdd8x8_,
     JexVp9InvAdstAdd8x8Portable_},
    {"Adst16", 16, 3, JexVp9InvAdst16x16_, JexVp9InvAdst16x16Portable_, JexVp9InvAdstAdd16x16_,
     JexVp9InvAdstAdd16x16Portable_},
};

// Adds a block with libvpx's full-size inverse, which does not depend on an end-of-block count, so
// it fits any coefficient pattern. Pure DCT blocks go to the idct functions and the others to the
// hybrid ones.
void VpxAdd(const Kernel& k, const int32_t* in, uint8_t* dst, int stride) {
  switch (k.n) {
    case 4:
      if (k.vpxType == 0)
        vpx_idct4x4_16_add_c(in, dst, stride);
      else
        vp9_iht4x4_16_add_c(in, dst, stride, k.vpxType);
      break;
    case 8:
      if (k.vpxType == 0)
        vpx_idct8x8_64_add_c(in, dst, stride);
      else
        vp9_iht8x8_64_add_c(in, dst, stride, k.vpxType);
      break;
    case 16:
      if (k.vpxType == 0)
        vpx_idct16x16_256_add_c(in, dst, stride);
      else
        vp9_iht16x16_256_add_c(in, dst, stride, k.vpxType);
      break;
    default:
      // Size 32 ignores the type, which is right only because the table lists no type but 0 at
      // that size.
      vpx_idct32x32_1024_add_c(in, dst, stride);
  }
}

// The residual is packed, so the stride passed is n itself. As in VpxAdd, the default case is the
// 32x32 DCT.
void VpxForward(const Kernel& k, const int16_t* residual, int32_t* out) {
  switch (k.n) {
    case 4:
      vp9_fht4x4_c(residual, out, 4, k.vpxType);
      break;
    case 8:
      vp9_fht8x8_c(residual, out, 8, k.vpxType);
      break;
    case 16:
      vp9_fht16x16_c(residual, out, 16, k.vpxType);
      break;
    default:
      vpx_fdct32x32_c(residual, out, 32);
  }
}

// Coefficients as a codec sees them: the forward transform of a residual
// of random spread, some of them zeroed or rescaled like a quantiser does;
// or a few random coefficients.
std::vector<int16_t> RandomCoefficients(const Kernel& k, std::mt19937& rng) {
  int n = k.n;
  std::vector<int16_t> c(n * n, 0);
  // About a third of the blocks are sparse: up to six values from -2000 to 2000. Two draws may hit
  // the same position, and then the later one stays.
  if (rng() % 3 == 0) {
    int count = 1 + (int)(rng() % 6);
    for (int i = 0; i < count; ++i) c[rng() % (n * n)] = (int16_t)((int)(rng() % 4001) - 2000);
    return c;
  }
  // Small spreads give blocks that are mostly zero after rescaling, and 255 is the largest
  // residual 8-bit pixels can give.
  static const int kSpread[] = {1, 4, 32, 255};
  int spread = kSpread[rng() % 4];
  std::vector<int16_t> residual(n * n);
  // With spread 4 this is rng() % 9 - 4, an even draw from -4 to 4.
  for (int16_t& r : residual) r = (int16_t)((int)(rng() % (2 * spread + 1)) - spread);
  std::vector<int32_t> f(n * n);
  VpxForward(k, residual.data(), f.data());
  // Steps are powers of two from 1 to 32. Dividing and multiplying back truncates toward zero, so
  // -37 with step 8 becomes -32 and anything below 8 in size becomes 0.
  int step = 1 << (rng() % 6);
  for (int i = 0; i < n * n; ++i) c[i] = (int16_t)(f[i] / step * step);
  return c;
}

TEST(Vp9Transform, CosineConstants) {
  // The constants are cosines of multiples of pi / 64 with 14 fraction bits. Entry 16 is cos(pi /
  // 4) x 16384 = 11585.2, stored as 11585, and entry 32 is 0.
  for (int k = 0; k <= 32; ++k)
    EXPECT_EQ(kJexVp9Cospi[k], (int)lround(16384 * cos(k * M_PI / 64))) << k;
}

TEST(Vp9Transform, QuantiserTableSamples) {
  // Spot checks of the first eight entries and the last one. The Dequantisation test works its
  // examples from these same numbers.
  const int16_t dcHead[] = {4, 8, 8, 9, 10, 11, 12, 12}, acHead[] = {4, 8, 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(memcmp(JexVp9DcQLookup, dcHead, sizeof dcHead), 0);
  EXPECT_EQ(memcmp(JexVp9AcQLookup, acHead, sizeof acHead), 0);
  EXPECT_EQ(JexVp9DcQLookup[255], 1336);
  EXPECT_EQ(JexVp9AcQLookup[255], 1828);
}

// Ours (both forms, plain and add) against libvpx's add.
TEST(Vp9Transform, MatchesLibvpx) {
  std::mt19937 rng(61);
  for (const Kernel& k : kKernels)
    for (int t = 0; t < 300; ++t) {
      // The stride is wider than the block, and whole buffers are compared, so a write into the
      // five padding columns fails the test too.
      int n = k.n, stride = n + 5;
      std::vector<int16_t> c = RandomCoefficients(k, rng);
      // Each value is copied into 32 bits, so both sides start from exactly the same coefficients.
      std::vector<int32_t> wide(c.begin(), c.end());
      std::vector<uint8_t> pred(n * stride);
      for (uint8_t& p : pred) p = (uint8_t)rng();
      // The add forms change the pixels in place, so each gets its own copy, and pred stays
      // untouched for the check at the end of the loop.
      std::vector<uint8_t> theirs = pred, ours = pred, portable = pred;
      VpxAdd(k, wide.data(), theirs.data(), stride);
      k.add(c.data(), n, ours.data(), stride);
      k.addPortable(c.data(), n, portable.data(), stride);
      ASSERT_EQ(ours, theirs) << k.name << " case " << t;
      ASSERT_EQ(portable, theirs) << k.name << " case " << t;
      // The plain transform's residual added with clamping gives the same.
      std::vector<int16_t> res(n * n), resPortable(n * n);
      k.tx(c.data(), n, res.data(), n);
      k.txPortable(c.data(), n, resPortable.data(), n);
      ASSERT_EQ(res, resPortable) << k.name;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          int v = pred[i * stride + j] + res[i * n + j];
          // The sum is clamped only after the residual is added: 250 + 10 gives 255 and 3 - 10
          // gives 0.
          ASSERT_EQ(theirs[i * stride + j], v < 0 ? 0 : (v > 255 ? 255 : v)) << k.name;
        }
    }
}

TEST(Vp9Transform, WalshHadamardMatchesLibvpx) {
  std::mt19937 rng(67);
  for (int t = 0; t < 2000; ++t) {
    int16_t residual[16];
    for (int16_t& r : residual) r = (int16_t)((int)(rng() % 511) - 255);
    int32_t f[16];
    vp9_fwht4x4_c(residual, f, 4);
    int16_t c[16];
    // Entry 0 of both quantiser tables is 4, so multiplying by 4 does what the dequantiser would
    // do at that index.
    for (int i = 0; i < 16; ++i) c[i] = (int16_t)(f[i] * 4);  // dequantised with index 0
    int32_t wide[16];
    for (int i = 0; i < 16; ++i) wide[i] = c[i];
    uint8_t pred[16], theirs[16], ours[16], portable[16];
    for (uint8_t& p : pred) p = (uint8_t)rng();
    memcpy(theirs, pred, 16);
    memcpy(ours, pred, 16);
    memcpy(portable, pred, 16);
    vpx_iwht4x4_16_add_c(wide, theirs, 4);
    JexVp9InvWhtAdd4x4_(c, 4, ours, 4);
    JexVp9InvWhtAdd4x4Portable_(c, 4, portable, 4);
    ASSERT_EQ(memcmp(ours, theirs, 16), 0) << t;
    ASSERT_EQ(memcmp(portable, theirs, 16), 0) << t;
    // The libvpx function only adds to pixels, so the forms that write a residual are compared
    // with each other.
    int16_t a[16], b[16];
    JexVp9InvWht4x4_(c, 4, a, 4);
    JexVp9InvWht4x4Portable_(c, 4, b, 4);
    ASSERT_EQ(memcmp(a, b, sizeof a), 0);
  }
}

// Each case sets only the DC coefficient, so its result can be worked by hand. For 64 in a 4x4 DCT
// the row pass gives 64 x 11585 / 16384 = 45, the column pass 32, and (32 + 8) >> 4 = 2.
TEST(Vp9Transform, WorkedValues) {
  struct Case {
    Tx tx;
    int n;
    int16_t dc;
    std::vector<int> row0, col0;  // expected row 0 and column 0
  };
  // The pair 16 and -16 pins the rounding, which goes up at a half. 16 gives 11, then 8, then (8 +
  // 8) >> 4 = 1, while -16 gives -11, then -8, then (-8 + 8) >> 4 = 0.
  const Case cases[] = {
      {JexVp9InvDct4x4_, 4, 64, {2, 2, 2, 2}, {2, 2, 2, 2}},
      {JexVp9InvDct4x4_, 4, 16, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {JexVp9InvDct4x4_, 4, -16, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {JexVp9InvDct4x4_, 4, -64, {-2, -2, -2, -2}, {-2, -2, -2, -2}},
      {JexVp9InvDct4x4_, 4, 20, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {JexVp9InvDct4x4_, 4, -20, {-1, -1, -1, -1}, {-1, -1, -1, -1}},
      {JexVp9InvDct8x8_, 8, 100, std::vector<int>(8, 2), std::vector<int>(8, 2)},
      {JexVp9InvDct16x16_, 16, 1000, std::vector<int>(16, 8), std::vector<int>(16, 8)},
      {JexVp9InvDct32x32_, 32, 1000, std::vector<int>(32, 8), std::vector<int>(32, 8)},
      {JexVp9InvAdst4x4_, 4, 100, {1, 1, 2, 2}, {1, 1, 2, 2}},
      {JexVp9InvAdstInvDct4x4_, 4, 100, {1, 3, 4, 4}, {1, 1, 1, 1}},
      {JexVp9InvDctInvAdst4x4_, 4, 100, {1, 1, 1, 1}, {1, 3, 4, 4}},
      {JexVp9InvAdstInvDct8x8_, 8, 100, {0, 1, 1, 1, 2, 2, 2, 2}, std::vector<int>(8, 0)},
      {JexVp9InvDctInvAdst8x8_, 8, 100, std::vector<int>(8, 0), {0, 1, 1, 1, 2, 2, 2, 2}},
      {JexVp9InvAdst16x16_,
       16,
       1000,
       {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> in(c.n * c.n, 0), out(c.n * c.n, 0);
    in[0] = c.dc;
    c.tx(in.data(), c.n, out.data(), c.n);
    std::vector<int> row0(out.begin(), out.begin() + c.n), col0;
    // Column 0 is read with a step of n. Checking both a row and a column tells the two mixed
    // transforms apart, as one ramps along the row and the other down the column.
    for (int i = 0; i < c.n; ++i) col0.push_back(out[i * c.n]);
    EXPECT_EQ(row0, c.row0) << c.n << " dc " << c.dc;
    EXPECT_EQ(col0, c.col0) << c.n << " dc " << c.dc;
  }
  // The whole ADST 4x4 block.
  int16_t in[16] = {100}, out[16];
  // The row pass turns 100 into 32, 61, 82, 93. The column pass then scales each by the same four
  // factors: the last pixel is 93 x 15212 / 16384 = 86, and (86 + 8) >> 4 = 5.
  JexVp9InvAdst4x4_(in, 4, out, 4);
  EXPECT_EQ(std::vector<int>(out, out + 16),
            (std::vector<int>{1, 1, 2, 2, 1, 2, 3, 4, 2, 3, 4, 5, 2, 4, 5, 5}));
}

TEST(Vp9Transform, Dequantisation) {
  int16_t c[16] = {}, out[16];
  c[5] = 1000;  // (1, 1)
  // The product keeps its low 16 bits: 1000 x 1828 = 1828000, less 28 x 65536 is -7008. The
  // arguments end with the DC index and then the AC index.
  JexVp9InvQuant4x4_(c, 4, out, 4, 0, 255);
  EXPECT_EQ(out[5], -7008);
  c[5] = -1000;
  JexVp9InvQuant4x4_(c, 4, out, 4, 0, 255);
  EXPECT_EQ(out[5], 7008);
  for (int16_t& v : c) v = 1;
  // Only position 0 uses the DC table. With levels of 1 the output shows the factors themselves: 4
  // for DC index 0 and 8 for AC index 1.
  JexVp9InvQuant4x4_(c, 4, out, 4, 0, 1);
  EXPECT_EQ(out[0], 4);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(out[i], 8);
  JexVp9InvQuant4x4_(c, 4, out, 4, 256, 256);  // the low 8 bits: entry 0
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 4);
  // 32x32 halves toward zero and saturates.
  std::vector<int16_t> big(32 * 32, 0), bigOut(32 * 32);
  // AC index 2 has the factor 9, so -1 gives -9 / 2 = -4, where an arithmetic shift would give -5.
  // With 1828, -3 gives -5484 / 2 = -2742, and the two extreme inputs stop at the 16-bit limits
  // instead of wrapping as in 4x4.
  const struct {
    int16_t in;
    uint32_t ac;
    int16_t out;
  } cases[] = {
      {-1, 2, -4}, {1, 2, 4}, {32767, 255, 32767}, {-32768, 255, -32768}, {-3, 255, -2742}};
  for (const auto& k : cases) {
    // Index 1 is the second value of row 0, so it takes the AC factor. The rest of the block stays
    // zero from case to case.
    big[1] = k.in;
    JexVp9InvQuant32x32_(big.data(), 32, bigOut.data(), 32, 0, k.ac);
    EXPECT_EQ(bigOut[1], k.out) << k.in;
  }
}

// The SSE2 forms against the portable ones, dequantisation and fused
// kernels included, on random blocks within range, odd strides, in place.
TEST(Vp9Transform, Sse2MatchesPortable) {
  std::mt19937 rng(71);
  // The plain dequantisers and the kernels that also run the DCT share this signature, so one loop
  // covers both. The second typedef is for those that go on to add to pixels.
  typedef void (*Q)(JEX_VP9_INVQUANT_ARGS);
  typedef void (*QA)(JEX_VP9_INVQUANT_ADD_ARGS);
  const struct {
    int n;
    Q named, portable;
  } quants[] = {{4, JexVp9InvQuant4x4_, JexVp9InvQuant4x4Portable_},
                {8, JexVp9InvQuant8x8_, JexVp9InvQuant8x8Portable_},
                {16, JexVp9InvQuant16x16_, JexVp9InvQuant16x16Portable_},
                {32, JexVp9InvQuant32x32_, JexVp9InvQuant32x32Portable_},
                {4, JexVp9InvQuantDct4x4_, JexVp9InvQuantDct4x4Portable_},
                {8, JexVp9InvQuantDct8x8_, JexVp9InvQuantDct8x8Portable_}};
  for (int t = 0; t < 400; ++t)
    for (const auto& q : quants) {
      // The stride is n to n + 3, so rows also start at addresses that are not a multiple of the
      // vector size.
      int n = q.n, stride = n + (int)(rng() % 4);
      std::vector<int16_t> c(n * stride);
      for (int16_t& v : c) v = (int16_t)((int)(rng() % 41) - 20);
      // The fused kernels at indices whose factors keep every value of the
      // transform within 16 bits, where the forms agree.
      bool fused = q.named == JexVp9InvQuantDct4x4_ || q.named == JexVp9InvQuantDct8x8_;
      uint32_t dc = rng() % (fused ? 100 : 256), ac = rng() % (fused ? 100 : 256);
      // Both outputs start filled with 7. Comparing them whole shows a form that writes into the
      // columns past the block when the other does not.
      std::vector<int16_t> a(n * stride, 7), b(n * stride, 7);
      q.named(c.data(), stride, a.data(), stride, dc, ac);
      q.portable(c.data(), stride, b.data(), stride, dc, ac);
      ASSERT_EQ(a, b) << n;
      // In place.
      std::vector<int16_t> inPlace = c;
      q.named(inPlace.data(), stride, inPlace.data(), stride, dc, ac);
      // Only the n x n block is compared here, because the padding of the in-place buffer still
      // holds coefficients while that of a holds 7.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ASSERT_EQ(inPlace[i * stride + j], a[i * stride + j]);
    }
  const struct {
    int n;
    QA named, portable;
  } fused[] = {{4, JexVp9InvQuantDctAdd4x4_, JexVp9InvQuantDctAdd4x4Portable_},
               {8, JexVp9InvQuantDctAdd8x8_, JexVp9InvQuantDctAdd8x8Portable_}};
  for (int t = 0; t < 400; ++t)
    for (const auto& q : fused) {
      int n = q.n;
      std::vector<int16_t> c(n * n);
      for (int16_t& v : c) v = (int16_t)((int)(rng() % 41) - 20);
      std::vector<uint8_t> a(n * n), b;
      for (uint8_t& p : a) p = (uint8_t)rng();
      b = a;
      // The indices stay below 100 for the reason given above for the fused kernels: the two forms
      // agree only while values fit 16 bits.
      uint32_t dc = rng() % 100, ac = rng() % 100;
      q.named(c.data(), n, a.data(), n, dc, ac);
      q.portable(c.data(), n, b.data(), n, dc, ac);
      ASSERT_EQ(a, b);
    }
}

// The eob forms against the full forms, bit for bit, for every eob up to 160
// and a spread above, on coefficients at the first eob positions of the
// default scan: moderate values (where libvpx and the portable form agree
// too) and values anywhere in 16 bits, with the SSE2 and (where the
// processor has it) the AVX2 column pass. A stride wider than the block and
// a destination stride of its own.
TEST(Vp9Transform, EobFormsMatchTheFullForms) {
  std::mt19937 rng(83);
  const struct {
    int n;
    // The eob form takes the arguments of the full form plus the count of coefficients in scan
    // order that may be nonzero.
    void (*eob)(JEX_VP9_INVTX_ADD_ARGS, uint32_t);
    TxAdd full, portable;
    const uint16_t* scan;
  } forms[] = {
      {8, JexVp9InvDctAddEob8x8_, JexVp9InvDctAdd8x8_, JexVp9InvDctAdd8x8Portable_,
       JexVp9DefaultScan8x8},
      {16, JexVp9InvDctAddEob16x16_, JexVp9InvDctAdd16x16_, JexVp9InvDctAdd16x16Portable_,
       JexVp9DefaultScan16x16},
      {32, JexVp9InvDctAddEob32x32_, JexVp9InvDctAdd32x32_, JexVp9InvDctAdd32x32Portable_,
       JexVp9DefaultScan32x32},
  };
  for (int avx2 = 0; avx2 < 2; ++avx2) {
    // The call chooses the column pass for the kernels that follow and returns false if it cannot,
    // in which case the round is skipped.
    if (!JexVp9TransformUseAvx2_(avx2 != 0)) continue;
    for (const auto& f : forms) {
      const int n = f.n;
      std::vector<uint32_t> eobs;
      for (uint32_t e = 1; e <= 160 && e <= (uint32_t)(n * n); ++e) eobs.push_back(e);
      // Above 160 a step of 37 keeps the run short. It can miss the last value, as 16x16 stops at
      // 235, so the full count is added by hand afterwards.
      for (uint32_t e = 161; e <= (uint32_t)(n * n); e += 37) eobs.push_back(e);
      eobs.push_back((uint32_t)(n * n));
      for (uint32_t eob : eobs)
        for (int wide = 0; wide < 2; ++wide) {
          const int stride = n + 3, dstStride = n + 5;
          std::vector<int16_t> c(n * stride, 0);
          for (uint32_t i = 0; i < eob; ++i) {
            // The wide draw covers the whole 16-bit range, the other one only -100 to 100.
            int v = wide ? (int)(rng() % 65536) - 32768 : (int)(rng() % 201) - 100;
            // A scan entry holds the row in its high byte and the column in its low byte: 0x0203
            // is row 2, column 3, stored at 2 x stride + 3. Positions at or past the eob stay
            // zero, which the eob forms rely on.
            c[(f.scan[i] >> 8) * stride + (f.scan[i] & 0xFF)] = (int16_t)v;
          }
          std::vector<uint8_t> a(n * dstStride), b, p;
          for (uint8_t& x : a) x = (uint8_t)rng();
          b = a;
          p = a;
          f.eob(c.data(), stride, a.data(), dstStride, eob);
          f.full(c.data(), stride, b.data(), dstStride);
          ASSERT_EQ(a, b) << n << "x" << n << " eob " << eob << (wide ? " wide" : "")
                          << (avx2 ? " AVX2" : " SSE2");
          // Large values can leave 16 bits inside the transform, where the portable form may
          // differ. For those the eob form only has to match the full form.
          if (!wide) {
            f.portable(c.data(), stride, p.data(), dstStride);
            ASSERT_EQ(a, p) << n << "x" << n << " eob " << eob << (avx2 ? " AVX2" : " SSE2");
          }
        }
    }
  }
  // The choice is shared state that outlives this test, so AVX2 is requested again for the tests
  // that run later.
  JexVp9TransformUseAvx2_(true);
}

// The 16x16 and 32x32 DCT reconstruction skips work by the square that
// holds the nonzero coefficients: blocks whose last nonzero row or column
// falls on every side of each square's edge, against the portable form.
TEST(Vp9Transform, DctAddFollowsTheNonzeroSquare) {
  std::mt19937 rng(89);
  const struct {
    int n;
    TxAdd named, portable;
  } forms[] = {{16, JexVp9InvDctAdd16x16_, JexVp9InvDctAdd16x16Portable_},
               {32, JexVp9InvDctAdd32x32_, JexVp9InvDctAdd32x32Portable_}};
  for (const auto& f : forms)
    for (int t = 0; t < 600; ++t) {
      const int n = f.n, stride = n + 2;
      // The last row and column in use, often just inside or outside 4, 8
      // or 16.
      const int edges[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, n};
      // An edge of 5 rows, for example, puts a coefficient just outside the 4x4 square. The value
      // 17 is there for the 32x32 form and is cut back to 16 for the smaller one.
      int rows = edges[rng() % 11], cols = edges[rng() % 11];
      rows = rows > n ? n : rows;
      cols = cols > n ? n : cols;
      std::vector<int16_t> c(n * stride, 0);
      for (int k = 0; k < 6; ++k)
        c[(rng() % rows) * stride + rng() % cols] = (int16_t)((int)(rng() % 201) - 100);
      // These two writes make sure the last row and the last column really are in use, as neither
      // value can be 0. They come after the scattered ones so that nothing overwrites them, and if
      // both land on the corner it still holds a nonzero value.
      c[(rows - 1) * stride + rng() % cols] = (int16_t)((int)(rng() % 200) + 1);
      c[(rng() % rows) * stride + cols - 1] = (int16_t)(-(int)(rng() % 200) - 1);
      std::vector<uint8_t> a(n * n), b;
      for (uint8_t& x : a) x = (uint8_t)rng();
      b = a;
      f.named(c.data(), stride, a.data(), n);
      f.portable(c.data(), stride, b.data(), n);
      ASSERT_EQ(a, b) << n << "x" << n << " rows " << rows << " columns " << cols;
    }
}

// The one-dimensional kernels put together give the two-dimensional ones.
TEST(Vp9Transform, OneDimensionalKernels) {
  std::mt19937 rng(79);
  typedef void (*Row)(const int16_t*, int16_t*);
  typedef void (*Col)(const int16_t*, uint64_t, int16_t*, uint64_t);
  const struct {
    // The shift is the final rounding of the 2-D transform, which the 1-D kernels leave out: 5
    // bits for size 8 and 6 for sizes 16 and 32.
    int n, shift;
    Row row;
    Col col;
    Tx twoD;
  } cases[] = {{8, 5, JexVp9InvDct8x1_, JexVp9InvDct1x8_, JexVp9InvDct8x8Portable_},
               {16, 6, JexVp9InvDct16x1_, JexVp9InvDct1x16_, JexVp9InvDct16x16Portable_},
               {32, 6, JexVp9InvDct32x1_, JexVp9InvDct1x32_, JexVp9InvDct32x32Portable_},
               {8, 5, JexVp9InvAdst8x1_, JexVp9InvAdst1x8_, JexVp9InvAdst8x8Portable_},
               {16, 6, JexVp9InvAdst16x1_, JexVp9InvAdst1x16_, JexVp9InvAdst16x16Portable_}};
  for (const auto& k : cases)
    for (int t = 0; t < 50; ++t) {
      int n = k.n;
      std::vector<int16_t> in(n * n), work(n * n), out(n * n), expect(n * n);
      for (int16_t& v : in) v = (int16_t)((int)(rng() % 201) - 100);
      // Rows must go first and columns second. Each pass rounds its results, so the other order
      // could give different low bits.
      for (int r = 0; r < n; ++r) k.row(in.data() + r * n, work.data() + r * n);
      for (int c = 0; c < n; ++c) k.col(work.data() + c, n, out.data() + c, n);
      // Adding half the divisor rounds to the nearest value: with shift 5, 50 becomes (50 + 16) >>
      // 5 = 2.
      for (int16_t& v : out) v = (int16_t)((v + (1 << (k.shift - 1))) >> k.shift);
      k.twoD(in.data(), n, expect.data(), n);
      ASSERT_EQ(out, expect) << n;
      // A row form and the column form with unit strides agree.
      std::vector<int16_t> a(n), b(n);
      k.row(in.data(), a.data());
      // With both strides at 1 the column form reads and writes a plain run of n values, which is
      // just what the row form does.
      k.col(in.data(), 1, b.data(), 1);
      ASSERT_EQ(a, b);
    }
  int16_t in[16], work[16], out[16], expect[16];
  for (int16_t& v : in) v = (int16_t)((int)(rng() % 201) - 100);
  // For size 4 the column kernel serves for both passes, with stride 1 along the rows and stride 4
  // down the columns. The final shift is 4 bits.
  for (int r = 0; r < 4; ++r) JexVp9InvDct1x4_(in + 4 * r, 1, work + 4 * r, 1);
  for (int c = 0; c < 4; ++c) JexVp9InvDct1x4_(work + c, 4, out + c, 4);
  for (int16_t& v : out) v = (int16_t)((v + 8) >> 4);
  JexVp9InvDct4x4Portable_(in, 4, expect, 4);
  EXPECT_EQ(memcmp(out, expect, sizeof out), 0);
}

TEST(Vp9Transform, DispatchersFollowTheSize) {
  std::mt19937 rng(73);
  typedef void (*D)(JEX_VP9_DISPATCH_ADD_ARGS);
  // The order of the dispatchers is the order of the rows in the kinds table below, so both must
  // change together.
  const D dispatchers[4] = {JexVp9InvQuantInvDctAdd_, JexVp9InvQuantInvAdstAdd_,
                            JexVp9InvQuantInvAdstInvDctAdd_, JexVp9InvQuantInvDctInvAdstAdd_};
  // Type by type at sizes 4, 8, 16: dequantise, then the kernel of the type.
  const TxAdd kinds[4][3] = {
      {JexVp9InvDctAdd4x4_, JexVp9InvDctAdd8x8_, JexVp9InvDctAdd16x16_},
      {JexVp9InvAdstAdd4x4_, JexVp9InvAdstAdd8x8_, JexVp9InvAdstAdd16x16_},
      {JexVp9InvAdstInvDctAdd4x4_, JexVp9InvAdstInvDctAdd8x8_, JexVp9InvAdstInvDctAdd16x16_},
      {JexVp9InvDctInvAdstAdd4x4_, JexVp9InvDctInvAdstAdd8x8_, JexVp9InvDctInvAdstAdd16x16_}};
  typedef void (*Q)(JEX_VP9_INVQUANT_ARGS);
  const Q quants[4] = {JexVp9InvQuant4x4_, JexVp9InvQuant8x8_, JexVp9InvQuant16x16_,
                       JexVp9InvQuant32x32_};
  for (int type = 0; type < 4; ++type)
    for (int s = 0; s < 5; ++s) {
      // The first three rounds give 4, 8 and 16, then 32, then 0. The last two both work on a
      // 32x32 block.
      int32_t size = s < 3 ? 4 << s : (s == 3 ? 32 : 0);  // 0 takes the 32x32 path
      int n = s < 3 ? 4 << s : 32;
      std::vector<int16_t> c(n * n);
      for (int16_t& v : c) v = (int16_t)((int)(rng() % 21) - 10);
      std::vector<uint8_t> pred(n * n);
      for (uint8_t& p : pred) p = (uint8_t)rng();
      uint8_t ac = (uint8_t)(rng() % 256), dc = (uint8_t)(rng() % 256);
      std::vector<uint8_t> a = pred, b = pred;
      // The copy is taken now because the second call below uses its coefficient block as scratch
      // and overwrites it.
      std::vector<int16_t> scratch(n * n), inPlace = c;
      // The dispatchers take the AC index before the DC index, while the dequantisers take DC
      // first. Swapping them would still compile, as both are plain integers.
      dispatchers[type](c.data(), n, a.data(), n, scratch.data(), n, ac, dc, size);
      std::vector<int16_t> deq(n * n);
      // The expected result is built in two steps, dequantise and then add. At 32x32 each of the
      // four types must come out as the plain DCT.
      quants[s < 3 ? s : 3](c.data(), n, deq.data(), n, dc, ac);
      (s < 3 ? kinds[type][s] : JexVp9InvDctAdd32x32_)(deq.data(), n, b.data(), n);
      ASSERT_EQ(a, b) << type << " size " << size;
      // With the coefficient block as scratch.
      std::vector<uint8_t> d = pred;
      dispatchers[type](inPlace.data(), n, d.data(), n, inPlace.data(), n, ac, dc, size);
      ASSERT_EQ(d, a);
    }
  // A lone DC level of 64 with dc index 0 raises every pixel by 8.
  int16_t c[16] = {64};
  uint8_t px[16];
  memset(px, 100, 16);
  int16_t scratch[16];
  // The level becomes 64 x 4 = 256. The row pass gives 181, the column pass 128, and (128 + 8) >>
  // 4 = 8, so 100 turns into 108 everywhere.
  JexVp9InvQuantInvDctAdd_(c, 4, px, 4, scratch, 4, 0, 0, 4);
  EXPECT_EQ(std::vector<int>(px, px + 16), std::vector<int>(16, 108));
}

}  // namespace

// Block metrics: SAD and SSD against libvpx's C kernels, SSE2 forms against
// the portable ones, the table's composed and unsupported entries.
#include "jex/video/vp9/codec/common/jexblockmetric.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/video/common/jexblockmetric_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

extern "C" {
// Declares libvpx's C kernels for one block size by pasting the width and height into their names.
// The surrounding extern "C" keeps those names unmangled so that they link.
#define JEX_TEST_LIBVPX(w, h)                                                                 \
  unsigned int vpx_sad##w##x##h##_c(const uint8_t* a, int aStride, const uint8_t* b,         \
                                    int bStride);                                            \
  unsigned int vpx_variance##w##x##h##_c(const uint8_t* a, int aStride, const uint8_t* b,    \
                                         int bStride, unsigned int* sse);
JEX_BLOCKMETRIC_SIZE_LIST(JEX_TEST_LIBVPX)
#undef JEX_TEST_LIBVPX
}

namespace {

using Metric = uint32_t (*)(const uint8_t*, uint32_t, const uint8_t*, uint32_t);
using VpxSad = unsigned int (*)(const uint8_t*, int, const uint8_t*, int);
using VpxVariance = unsigned int (*)(const uint8_t*, int, const uint8_t*, int, unsigned int*);

// The kernels of one block size side by side, with libvpx's as the reference for both of ours.
struct Size {
  uint32_t w, h;
  Metric sadPortable, sadSse2, ssdPortable, ssdSse2;
  VpxSad vpxSad;
  VpxVariance vpxVariance;
};

// Built from the same size list as the declarations above, so a size added to the list is also
// tested here.
const Size kSizes[] = {
#define JEX_TEST_SIZE(w, h)                                                                  \
  {w, h, JexSad##w##x##h##Portable_, JexSad##w##x##h##Sse2_, JexSsd##w##x##h##Portable_,  \
   JexSsd##w##x##h##Sse2_, vpx_sad##w##x##h##_c, vpx_variance##w##x##h##_c},
    JEX_BLOCKMETRIC_SIZE_LIST(JEX_TEST_SIZE)
#undef JEX_TEST_SIZE
};

// Rounds up to the next power of two. For the block sides used here it is exact, 16 giving 4,
// which is the index the distortion table expects.
int Log2(uint32_t n) {
  int k = 0;
  while ((1u << k) < n) ++k;
  return k;
}

TEST(Vp9BlockMetric, KernelsMatchLibvpxAndEachOther) {
  JexBlockMetricTableInitialize();
  std::mt19937 random(17);
  const uint32_t stride = 80;
  // The 70 rows of 80 bytes leave room for a 64x64 block, and the 3 extra bytes for the start
  // offsets added below.
  std::vector<uint8_t> a(stride * 70 + 3), b(stride * 70 + 3);
  for (int round = 0; round < 6; ++round) {
    for (size_t i = 0; i < a.size(); ++i) {
      // The first two rounds put the largest difference, 255, in every pixel, once with each sign,
      // to expose overflow or a wrong absolute value in the SIMD sums. The later rounds are
      // random.
      a[i] = round == 0 ? 0 : (round == 1 ? 255 : (uint8_t)random());
      b[i] = round == 0 ? 255 : (round == 1 ? 0 : (uint8_t)random());
    }
    const uint8_t* pa = a.data() + round % 3;  // odd alignments
    const uint8_t* pb = b.data() + 1;
    for (const Size& s : kSizes) {
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " round " << round);
      uint32_t sad = s.vpxSad(pa, stride, pb, stride);
      EXPECT_EQ(s.sadPortable(pa, stride, pb, stride), sad);
      EXPECT_EQ(s.sadSse2(pa, stride, pb, stride), sad);
      EXPECT_EQ(JexSadBlock(pa, stride, pb, stride, s.w, s.h), sad);
      // The table is indexed by metric, then log2 of the width, then log2 of the height. Metric 0
      // is SAD and metric 2 is SSD.
      EXPECT_EQ(JexVp9BlockDistortionTable[0][Log2(s.w)][Log2(s.h)](pa, stride, pb, stride), sad);
      unsigned int sse;
      // The variance kernel also stores the plain sum of squared differences through its last
      // argument. That sum is the reference for SSD, and the returned variance is ignored.
      s.vpxVariance(pa, stride, pb, stride, &sse);
      EXPECT_EQ(s.ssdPortable(pa, stride, pb, stride), sse);
      EXPECT_EQ(s.ssdSse2(pa, stride, pb, stride), sse);
      EXPECT_EQ(JexVp9BlockDistortionTable[2][Log2(s.w)][Log2(s.h)](pa, stride, pb, stride), sse);
      EXPECT_EQ(JexSsdWxH_(pa, stride, pb, stride, s.w, s.h), sse);
    }
    uint32_t packed[16], portable[16];
    std::vector<uint8_t> candidates(256);
    for (auto& c : candidates) c = (uint8_t)random();
    // One call gives 16 sums from 256 candidate bytes, and each must equal the portable form's.
    JexSad16x1_x16_(pa, candidates.data(), packed);
    JexSad16x1_x16Portable_(pa, candidates.data(), portable);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(packed[k], portable[k]);
  }
  // 64x64 of 0 against 255 fits 32 bits.
  std::vector<uint8_t> zero(64 * 64, 0), full(64 * 64, 255);
  // 255 squared is 65025, and 4096 pixels of it make 266342400.
  EXPECT_EQ(JexSsd64x64_(zero.data(), 64, full.data(), 64), 266342400u);
}

TEST(Vp9BlockMetric, TableTakesTheSlotKernels) {
  // The table copies the video kernels' slots as they stand when it fills.
  ASSERT_TRUE(JexVideoCommonForceVariant_("JexSad64x64_", "C"));
  JexBlockMetricTableInitialize();
  EXPECT_EQ(JexVp9BlockDistortionTable[0][6][6], (JexBlockMetricFunc)JexSad64x64Portable_);
  // Width comes before height in the index: 5 and 4 stand for 32x16, not 16x32.
  EXPECT_EQ(JexVp9BlockDistortionTable[0][5][4], JexVideoCommonOptimizedFunctionsJumpTable.JexSad32x16_);
  JexVideoCommonForceVariant_(nullptr, nullptr);
  // Changing the variant leaves the pointers already copied into the table alone, so it has to be
  // filled again before its entry can follow the slot.
  JexBlockMetricTableInitialize();
  EXPECT_EQ(JexVp9BlockDistortionTable[0][6][6], JexVideoCommonOptimizedFunctionsJumpTable.JexSad64x64_);
}

TEST(Vp9BlockMetric, TableEntries) {
  JexBlockMetricTableInitialize();
  std::mt19937 random(29);
  const uint32_t stride = 64;
  std::vector<uint8_t> a(stride * 64), b(stride * 64);
  for (auto& v : a) v = (uint8_t)random();
  b = a;
  // Identical blocks: 0 in every metric and supported size.
  for (int m = 0; m < 4; ++m)
    for (int w = 0; w < 7; ++w)
      for (int h = 0; h < 7; ++h) {
        uint32_t v = JexVp9BlockDistortionTable[m][w][h](a.data(), stride, b.data(), stride);
        // Unsupported entries are callable too and return a marker value, so the loop can go
        // through all 4 x 7 x 7 entries without a null check.
        EXPECT_TRUE(v == 0 || v == JEX_BLOCKMETRIC_UNSUPPORTED) << m << " " << w << " " << h;
      }
  // The marker is the largest 32-bit value, so in a search for the lowest cost an unsupported size
  // loses to any smaller one.
  EXPECT_EQ(JexVp9BlockDistortionTable[0][Log2(4)][Log2(16)](a.data(), stride, b.data(), stride),
            4294967295u);
  EXPECT_EQ(JexVp9BlockDistortionTable[2][0][0](a.data(), stride, b.data(), stride), 4294967295u);
  EXPECT_EQ(JexVp9BlockDistortionTable[1][Log2(2)][Log2(2)](a.data(), stride, b.data(), stride),
            4294967295u);
  // Half-row SAD ignores the odd rows.
  for (uint32_t r = 1; r < 64; r += 2)
    for (uint32_t c = 0; c < 64; ++c) b[r * stride + c] ^= 0x55;
  // XOR with 0x55 changes every byte of the odd rows, so a metric that reads them cannot give 0.
  // Entry 3 still does, while the full SAD right after sees the change.
  EXPECT_EQ(JexVp9BlockDistortionTable[3][4][4](a.data(), stride, b.data(), stride), 0u);
  EXPECT_GT(JexVp9BlockDistortionTable[0][4][4](a.data(), stride, b.data(), stride), 0u);
  // SATD of 16x32 is the sum of its 16x16 halves.
  for (auto& v : b) v = (uint8_t)random();
  // The offset moves both blocks alike: 16 * stride selects the lower half of a 16x32 block, and
  // 32 * stride + 32 the last quarter of a 64x64 one.
  auto satd = [&](uint32_t w, uint32_t h, uint32_t offset) {
    return JexVp9BlockDistortionTable[1][Log2(w)][Log2(h)](a.data() + offset, stride, b.data() + offset, stride);
  };
  EXPECT_EQ(satd(16, 32, 0), satd(16, 16, 0) + satd(16, 16, 16 * stride));
  EXPECT_EQ(satd(64, 64, 0), satd(32, 32, 0) + satd(32, 32, 32) + satd(32, 32, 32 * stride) +
                                 satd(32, 32, 32 * stride + 32));
  // A constant difference has only a DC term.
  std::vector<uint8_t> c(64, 10), d(64, 3);
  // The difference is 7 everywhere, so the 4x4 transform's only non-zero coefficient is 16 x 7 =
  // 112, and (112 + 1) >> 1 is 56. For 8x8 it is 448, and (448 + 2) >> 2 is 112.
  EXPECT_EQ(JexHad4x4_(c.data(), 8, d.data(), 8), (16u * 7 + 1) >> 1);
  EXPECT_EQ(JexHad8x8_(c.data(), 8, d.data(), 8), (64u * 7 + 2) >> 2);
}

// The value doubles for every 3 steps the first QP lies above the second and halves for every 3
// below. At 19 steps 2^(19/3) is about 80.6 and the expected factor is 81; at -12 steps 1000 / 16
// = 62.5 comes out as 62.
TEST(Vp9BlockMetric, ScaleByQpDeltaAndInt16Ssd) {
  EXPECT_EQ(JexScaleByQpDelta(1000, 40, 40), 1000u);
  EXPECT_EQ(JexScaleByQpDelta(1000, 43, 40), 2000u);
  EXPECT_EQ(JexScaleByQpDelta(1000, 40, 43), 500u);
  EXPECT_EQ(JexScaleByQpDelta(1000, 59, 40), 81000u);
  EXPECT_EQ(JexScaleByQpDelta(1000, 28, 40), 62u);
  EXPECT_EQ(JexScaleByQpDelta(1000, 296, 40), 1000u);  // 296 mod 256 = 40
  int16_t a[4] = {5000, -5000, 3, 0}, b[4] = {0, 0, 1, 0};
  // Large differences are limited to 13 signed bits before squaring: 5000 counts as 4095 and -5000
  // as -4096. The third pair differs by 2 and adds 4.
  EXPECT_EQ(JexSsdWxHInt16_(a, 2, b, 2, 2, 2), 4095u * 4095u + 4096u * 4096u + 4u);
  EXPECT_EQ(JexSsdWxHInt16_(a, 2, b, 2, 2, 0), 0u);
}

}  // namespace

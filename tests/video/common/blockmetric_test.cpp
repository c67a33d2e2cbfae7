// Block metrics: every carried form against the portable one on random
// blocks at odd offsets, the slot kernels through the forcing hook, and the
// fixed values of the edge cases.
#include "jex/video/common/jexblockmetric.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/common/jexblockmetric_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

namespace {

// Holds the random or extreme sample planes that the metric tests read. Two tests compare kernels
// with a portable result on the same input: one switches the kernel behind a public function by
// name, the other calls the suffixed forms directly. The last test checks fixed inputs against
// totals worked out by hand. Forcing a kernel is process-wide state, so the fixture resets it
// after every test, and code that forces one must check the return value before relying on it.
struct Blocks {
  // An odd stride moves each row to a new alignment. With 70 rows a 64x64 block at offset 3 ends
  // at index 63 * 83 + 63 + 3 = 5295, inside the 5810 samples.
  static constexpr uint32_t kStride = 83;
  std::vector<uint8_t> a, b, c;
  std::vector<int16_t> s;
  explicit Blocks(uint32_t seed, int pattern = 2) : a(kStride * 70), b(kStride * 70), c(kStride * 70), s(kStride * 70) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < a.size(); ++i) {
      // Patterns 0 and 1 put every byte difference at -255 or 255, where narrow sums overflow
      // first; other values give random samples. The planes c and s are random in all cases.
      a[i] = pattern == 0 ? 0 : pattern == 1 ? 255 : (uint8_t)random();
      b[i] = pattern == 0 ? 255 : pattern == 1 ? 0 : (uint8_t)random();
      c[i] = (uint8_t)random();
      s[i] = (int16_t)((int)(random() % 1201) - 600);
    }
  }
  const uint8_t* A(int offset = 1) const { return a.data() + offset; }
  const uint8_t* B(int offset = 3) const { return b.data() + offset; }
};

class BlockMetric : public ::testing::Test {
 protected:
  // googletest calls this even when an ASSERT has left the test body early, so a forced kernel
  // does not carry over into the next test.
  void TearDown() override { JexVideoCommonForceVariant_(nullptr, nullptr); }
};

TEST_F(BlockMetric, SlotVariantsMatchPortable) {
  struct Slot {
    const char* name;
    JexBlockMetricFunc call;
  };
  // The pointers are taken once, before anything is forced, so a forced kernel has to take effect
  // behind the same public function.
  const Slot slots[] = {{"JexSad32x16_", JexSad32x16_}, {"JexSad32x32_", JexSad32x32_},
                        {"JexSad32x64_", JexSad32x64_}, {"JexSad64x32_", JexSad64x32_},
                        {"JexSad64x64_", JexSad64x64_}, {"JexHad4x4_", JexHad4x4_},
                        {"JexHad8x8_", JexHad8x8_}};
  for (int pattern = 0; pattern < 3; ++pattern) {
    Blocks blocks(11 + pattern, pattern);
    for (const Slot& slot : slots) {
      for (int offset = 0; offset < 3; ++offset) {
        // The reference is computed with the C kernel forced again for each offset, since the loop
        // below leaves another one in place.
        ASSERT_TRUE(JexVideoCommonForceVariant_(slot.name, "C"));
        uint32_t want = slot.call(blocks.A(offset), Blocks::kStride, blocks.B(), Blocks::kStride);
        for (const char* tag : {"SSE2i", "SSE4_1i", "AVX2i"}) {
          // A refusal means that the tag cannot run here, so it is passed over; the test therefore
          // also works on processors without the newer instructions.
          if (!JexVideoCommonForceVariant_(slot.name, tag)) continue;
          EXPECT_EQ(slot.call(blocks.A(offset), Blocks::kStride, blocks.B(), Blocks::kStride), want)
              << slot.name << " " << tag << " pattern " << pattern;
        }
      }
    }
  }
  // The hook refuses what the processor lacks and what the slot does not carry.
  EXPECT_FALSE(JexVideoCommonForceVariant_("JexHad4x4_", "AVX2i"));
  // Both results are right depending on the machine: the hook must accept the kernel exactly when
  // the processor reports AVX2.
  EXPECT_EQ(JexVideoCommonForceVariant_("JexSad64x64_", "AVX2i"),
            (JexCpuReadFeatures() & JEX_CPU_AVX2) != 0);
}

TEST_F(BlockMetric, BoundFormsMatchPortable) {
  using Pair = std::pair<JexBlockMetricFunc, JexBlockMetricFunc>;
  // The size list expands to a SAD pair and an SSD pair per size, portable form first, so a size
  // added to the list is tested without a change here.
  const Pair fixed[] = {
#define JEX_TEST_PAIR(w, h) {JexSad##w##x##h##Portable_, JexSad##w##x##h##Sse2_}, \
                            {JexSsd##w##x##h##Portable_, JexSsd##w##x##h##Sse2_},
      JEX_BLOCKMETRIC_SIZE_LIST(JEX_TEST_PAIR)
#undef JEX_TEST_PAIR
  };
  for (int pattern = 0; pattern < 3; ++pattern) {
    Blocks k(21 + pattern, pattern);
    for (int offset = 0; offset < 4; ++offset) {
      for (const Pair& p : fixed)
        EXPECT_EQ(p.second(k.A(offset), Blocks::kStride, k.B(), Blocks::kStride),
                  p.first(k.A(offset), Blocks::kStride, k.B(), Blocks::kStride));
      EXPECT_EQ(JexSad4x1Sse2_(k.A(offset), k.B()), JexSad4x1Portable_(k.A(offset), k.B()));
      uint32_t want[16], got[16];
      JexSad16x1_x16Portable_(k.A(offset), k.B(), want);
      // The SADs are delivered through the array and the return value is 0, so both are checked.
      EXPECT_EQ(JexSad16x1_x16Sse2_(k.A(offset), k.B(), got), 0u);
      for (int n = 0; n < 16; ++n) EXPECT_EQ(got[n], want[n]);
      JexSad16x1_x9Portable_(k.A(offset), k.B(), want);
      EXPECT_EQ(JexSad16x1_x9Sse2_(k.A(offset), k.B(), got), 0u);
      // Only nine results are compared, because the entries after them still hold values from the
      // sixteen-candidate call.
      for (int n = 0; n < 9; ++n) EXPECT_EQ(got[n], want[n]);
      EXPECT_EQ(JexSad16x16Uint8WithUint8Int16Sse2_(k.A(offset), Blocks::kStride, k.B(),
                                                     Blocks::kStride, k.s.data() + offset, 81),
                JexSad16x16Uint8WithUint8Int16Portable_(k.A(offset), Blocks::kStride, k.B(),
                                                        Blocks::kStride, k.s.data() + offset, 81));
      // Averaging: the vector widths and the widths handed to the loop.
      for (uint32_t width : {1u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 31u}) {
        for (uint32_t height : {1u, 7u, 16u}) {
          // These vectors hide the arrays of the same name outside. Their 0xAB filling lets the
          // comparison also catch writes to the right of the width or below the height.
          std::vector<uint8_t> want(40 * 16, 0xAB), got(40 * 16, 0xAB);
          JexAveragePortable_(k.A(offset), k.B(), Blocks::kStride, want.data(), 40, width, height);
          JexAverageSse2_(k.A(offset), k.B(), Blocks::kStride, got.data(), 40, width, height);
          EXPECT_EQ(got, want) << width << "x" << height;
          // Strides 83, 71 and 67 all differ, so using one plane's stride for another changes the
          // sum.
          EXPECT_EQ(JexAverageThenSadSse2_(k.A(offset), Blocks::kStride, k.B(), 71, k.c.data(), 67,
                                           width, height),
                    JexAverageThenSadPortable_(k.A(offset), Blocks::kStride, k.B(), 71, k.c.data(),
                                               67, width, height));
        }
      }
      // Sum differences: the vector widths (8 and 16 at a time, a 16 and an
      // 8 together) and the widths left to the loop, up to a 64x64 block.
      for (uint32_t width : {1u, 7u, 8u, 9u, 16u, 24u, 31u, 32u, 64u}) {
        for (uint32_t height : {1u, 8u, 16u, 64u}) {
          EXPECT_EQ(JexAbsDiffSumSse2_(k.A(offset), Blocks::kStride, k.B(), Blocks::kStride - 2,
                                       width, height),
                    JexAbsDiffSumPortable_(k.A(offset), Blocks::kStride, k.B(), Blocks::kStride - 2,
                                           width, height))
              << width << "x" << height;
        }
      }
    }
  }
  // int16 SSD over the shapes its vector form serves, on full-range samples.
  std::mt19937 random(5);
  // Full-range samples often differ by more than the limits of -4096 and 4095 that EdgeValues
  // works through, so the limiting is tested as well.
  std::vector<int16_t> x(40 * 70), y(40 * 70);
  for (auto& v : x) v = (int16_t)random();
  for (auto& v : y) v = (int16_t)random();
  const uint32_t shapes[][2] = {{4, 4}, {8, 8}, {16, 16}, {32, 1}, {32, 7}, {32, 64}};
  for (const auto& shape : shapes) {
    uint32_t want = JexSsdWxHInt16Portable_(x.data() + 1, 40, y.data(), 39, shape[0], shape[1]);
    EXPECT_EQ(JexSsdWxHInt16Sse2_(x.data() + 1, 40, y.data(), 39, shape[0], shape[1]), want);
    EXPECT_EQ(JexSsdWxHInt16_(x.data() + 1, 40, y.data(), 39, shape[0], shape[1]), want);
  }
  // Other shapes are measured too, not given 0.
  EXPECT_EQ(JexSsdWxHInt16Sse2_(x.data(), 40, y.data(), 40, 12, 3), 0u);
  EXPECT_EQ(JexSsdWxHInt16_(x.data(), 40, y.data(), 40, 12, 3),
            JexSsdWxHInt16Portable_(x.data(), 40, y.data(), 40, 12, 3));
  EXPECT_EQ(JexSsdWxHInt16_(x.data(), 40, y.data(), 40, 8, 3),
            JexSsdWxHInt16Portable_(x.data(), 40, y.data(), 40, 8, 3));
}

TEST_F(BlockMetric, EdgeValues) {
  Blocks same(3);
  same.b = same.a;
  // The pointers are taken after the assignment, since copying a vector may replace its storage.
  const uint8_t *a = same.a.data(), *b = same.b.data();
  const uint32_t st = Blocks::kStride;
  for (JexBlockMetricFunc f : {JexSad4x4_, JexSad8x8_, JexSad16x16_, JexSad64x64_, JexSsd64x64_,
                               JexHad4x4_, JexHad8x8_, JexSATD16x16Blk_})
    EXPECT_EQ(f(a, st, b, st), 0u);
  EXPECT_EQ(JexAbsDiffSum_(a, st, b, st, 17, 9), 0u);
  EXPECT_EQ(JexDualSad16x16Uint8WithUint8AndUint8Int16_(a, st, b, st, std::vector<int16_t>(256).data(), 16), 0u);

  // Hadamard: constant, single-sample and extreme differences.
  std::vector<uint8_t> c(64, 10), d(64, 3), e(64, 0), f(64, 255);
  // A constant difference of 7 gives one coefficient: 16 * 7 = 112, halved to 56 for 4x4, and 64 *
  // 7 = 448, quartered to 112 for 8x8.
  EXPECT_EQ(JexHad4x4_(c.data(), 8, d.data(), 8), 56u);
  EXPECT_EQ(JexHad8x8_(c.data(), 8, d.data(), 8), 112u);
  std::vector<uint8_t> one = c;
  // Index 9 is row 1, column 1 at stride 8, inside both block sizes. One sample spreads into
  // coefficients of size 7 everywhere, so the totals match the constant case.
  one[9] = 17;  // a single difference of -7 against c
  EXPECT_EQ(JexHad4x4_(c.data(), 8, one.data(), 8), 56u);
  EXPECT_EQ(JexHad8x8_(c.data(), 8, one.data(), 8), 112u);
  EXPECT_EQ(JexHad4x4_(f.data(), 8, e.data(), 8), 2040u);
  EXPECT_EQ(JexHad8x8_(f.data(), 8, e.data(), 8), 4080u);
  std::vector<uint8_t> checkA(16), checkB(16);
  for (int i = 0; i < 16; ++i) {
    // A checkerboard of 255 and -255 collects in a single coefficient of 16 * 255 = 4080, which is
    // halved to 2040.
    bool even = ((i / 4) + (i % 4)) % 2 == 0;
    checkA[i] = even ? 255 : 0;
    checkB[i] = even ? 0 : 255;
  }
  EXPECT_EQ(JexHad4x4_(checkA.data(), 4, checkB.data(), 4), 2040u);
  for (const char* tag : {"C", "SSE4_1i"}) {
    if (!JexVideoCommonForceVariant_("JexHad4x4_", tag)) continue;
    EXPECT_EQ(JexHad4x4_(checkA.data(), 4, checkB.data(), 4), 2040u) << tag;
  }

  // The largest fixed-size sums.
  std::vector<uint8_t> full(64 * 64, 255), zero(64 * 64, 0);
  for (const char* tag : {"C", "SSE2i", "AVX2i"}) {
    if (!JexVideoCommonForceVariant_("JexSad64x64_", tag)) continue;
    // 4096 samples of 255 add up to 1044480, far beyond 16 bits, so the kernels must widen their
    // running sums.
    EXPECT_EQ(JexSad64x64_(full.data(), 64, zero.data(), 64), 1044480u) << tag;
  }
  // 4096 * 65025 = 266342400 still fits in 32 bits.
  EXPECT_EQ(JexSsd64x64_(full.data(), 64, zero.data(), 64), 266342400u);
  EXPECT_EQ(JexSsd64x64Portable_(full.data(), 64, zero.data(), 64), 266342400u);

  // Zero sizes read nothing.
  EXPECT_EQ(JexSadWxH_(nullptr, 0, nullptr, 0, 0, 5), 0u);
  EXPECT_EQ(JexSsdWxH_(nullptr, 0, nullptr, 0, 5, 0), 0u);
  EXPECT_EQ(JexAverageThenSad_(nullptr, 0, nullptr, 0, nullptr, 0, 0, 3), 0u);

  // int16 SSD limits each difference.
  int16_t p[4] = {5000, -5000, 3, 0}, q[4] = {0, 0, 1, 0};
  // The differences 5000 and -5000 are limited to 4095 and -4096 before squaring, which gives the
  // first two terms; 3 - 1 = 2 adds 4.
  EXPECT_EQ(JexSsdWxHInt16_(p, 2, q, 2, 2, 2), 16769025u + 16777216u + 4u);

  // 16x1 against 16 and 9 candidates writes exactly that many.
  std::vector<uint8_t> candidates(256);
  // Candidate k holds k to k + 15, so against a row of zeros its SAD is 16 * k + 120.
  for (int k = 0; k < 16; ++k)
    for (int x = 0; x < 16; ++x) candidates[16 * k + x] = (uint8_t)(k + x);
  std::vector<uint8_t> row(16, 0);
  uint32_t out[17];
  for (auto& v : out) v = 777;
  EXPECT_EQ(JexSad16x1_x9_(row.data(), candidates.data(), out), 0u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(out[k], (uint32_t)(16 * k + 120));
  EXPECT_EQ(out[9], 777u);
  EXPECT_EQ(JexSad16x1_x16_(row.data(), candidates.data(), out), 0u);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], (uint32_t)(16 * k + 120));
  EXPECT_EQ(out[16], 777u);
  // Candidate 1 gives 16 + 120 = 136. With a single row the strides 0 and 999 must have no effect.
  EXPECT_EQ(JexSad16x1_(row.data(), 0, candidates.data() + 16, 999), 136u);

  // The dual SAD's two halves, the upper one wrapping.
  std::vector<uint8_t> low(16 * 16, 0), high(16 * 16, 255);
  std::vector<int16_t> none(256, 0), hundred(256, 100);
  EXPECT_EQ(JexDualSad16x16Uint8WithUint8AndUint8Int16_(low.data(), 16, high.data(), 16, none.data(), 16),
            (65280u << 16) | 65280u);
  // The lower half ignores the int16 plane: 256 * 255 = 65280. The upper one adds it to the
  // prediction: 256 * 355 = 90880, which leaves 25344 in 16 bits.
  EXPECT_EQ(JexDualSad16x16Uint8WithUint8AndUint8Int16_(low.data(), 16, high.data(), 16, hundred.data(), 16),
            (25344u << 16) | 65280u);
  EXPECT_EQ(JexSad16x16Uint8WithUint8Int16_(low.data(), 16, high.data(), 16, hundred.data(), 16),
            256u * 355u);

  // Averages round halves up, for the vector widths and the others alike.
  std::vector<uint8_t> left(16 * 4, 255), right(16 * 4, 0), avg(16 * 4, 0), ref(16 * 4, 128);
  for (uint32_t width : {4u, 8u, 16u, 5u}) {
    JexAverage_(left.data(), right.data(), 16, avg.data(), 16, width, 4);
    // (255 + 0 + 1) / 2 is 128, read at the last column of the first row to show that the full
    // width was written.
    EXPECT_EQ(avg[width - 1], 128);
    EXPECT_EQ(JexAverageThenSad_(left.data(), 16, right.data(), 16, ref.data(), 16, width, 4), 0u);
  }
  uint8_t one1 = 1, two = 2, out1 = 0;
  JexAverage_(&one1, &two, 1, &out1, 1, 1, 1);
  EXPECT_EQ(out1, 2);

  // Sums of blocks: symmetric, and 0 for equal sums however different.
  Blocks r(9);
  EXPECT_EQ(JexAbsDiffSum_(r.A(), st, r.B(), st, 16, 16), JexAbsDiffSum_(r.B(), st, r.A(), st, 16, 16));
  uint8_t p1[4] = {0, 10, 20, 30}, p2[4] = {15, 15, 15, 15};
  // Both blocks sum to 60, so the result is 0, although a SAD of the same samples would be 40.
  EXPECT_EQ(JexAbsDiffSum_(p1, 2, p2, 2, 2, 2), 0u);
}

}  // namespace

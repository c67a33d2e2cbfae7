// Intra prediction: every mode and size against libvpx's predictors over the
// same edges (the defaults of missing edges written out for libvpx), the
// worked blocks, the drivers' edge extension, the multi-prediction SADs, and
// the SSSE3 forms against the portable ones.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <random>
#include <vector>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"
#include "jex/video/vp9/codec/common/jexvp9intra.h"
#include "jex/video/vp9/codec/common/jexvp9intra_impl.h"

namespace vp9intra_test {

// libvpx expects the left column as contiguous bytes and the corner at above[-1], whereas our
// functions take a stride for the left column. Compare builds edges in this layout.
typedef void (*VpxPred)(uint8_t* dst, ptrdiff_t stride, const uint8_t* above, const uint8_t* left);
// Declares one mode's four sizes and collects them in an array, where index i is the block size 4
// << i.
#define JEX_VPX_PRED_(mode)                                                                   \
  extern "C" void vpx_##mode##_predictor_4x4_c(uint8_t*, ptrdiff_t, const uint8_t*,           \
                                               const uint8_t*);                               \
  extern "C" void vpx_##mode##_predictor_8x8_c(uint8_t*, ptrdiff_t, const uint8_t*,           \
                                               const uint8_t*);                               \
  extern "C" void vpx_##mode##_predictor_16x16_c(uint8_t*, ptrdiff_t, const uint8_t*,         \
                                                 const uint8_t*);                             \
  extern "C" void vpx_##mode##_predictor_32x32_c(uint8_t*, ptrdiff_t, const uint8_t*,         \
                                                 const uint8_t*);                             \
  const VpxPred kVpx_##mode[4] = {vpx_##mode##_predictor_4x4_c, vpx_##mode##_predictor_8x8_c, \
                                  vpx_##mode##_predictor_16x16_c, vpx_##mode##_predictor_32x32_c};
JEX_VPX_PRED_(dc)
JEX_VPX_PRED_(dc_top)
JEX_VPX_PRED_(dc_left)
JEX_VPX_PRED_(dc_128)
JEX_VPX_PRED_(v)
JEX_VPX_PRED_(h)
JEX_VPX_PRED_(tm)
JEX_VPX_PRED_(d45)
JEX_VPX_PRED_(d63)
JEX_VPX_PRED_(d117)
JEX_VPX_PRED_(d135)
JEX_VPX_PRED_(d153)
JEX_VPX_PRED_(d207)

namespace {

// One complete set of kernels, grouped by signature: both edges, above only, left only, and the
// 4x4 forms that also read the above-right samples. V and H have no slot because Compare calls
// them directly.
struct Slots {
  void (*dc)(JEX_VP9_INTRA_ARGS);
  void (*tm)(JEX_VP9_INTRA_ARGS);
  void (*d117)(JEX_VP9_INTRA_ARGS);
  void (*d135)(JEX_VP9_INTRA_ARGS);
  void (*d153)(JEX_VP9_INTRA_ARGS);
  void (*d45)(JEX_VP9_INTRA_ABOVE_ARGS);
  void (*d63)(JEX_VP9_INTRA_ABOVE_ARGS);
  void (*d207)(JEX_VP9_INTRA_LEFT_ARGS);
  void (*d45ar)(JEX_VP9_INTRA_AR_ARGS);
  void (*d63ar)(JEX_VP9_INTRA_AR_ARGS);
  void (*multi)(JEX_VP9_INTRA_MULTI_PRED_ARGS);
};
// Filled by position, so the order has to follow the struct. Several neighbours share a type, and
// swapping two of them would still compile.
const Slots kPortable = {JexVp9IntraGetPredDCPortable_,
                         JexVp9IntraGetPredTMPortable_,
                         JexVp9IntraGetPredD117Portable_,
                         JexVp9IntraGetPredD135Portable_,
                         JexVp9IntraGetPredD153Portable_,
                         JexVp9IntraGetPredD45Portable_,
                         JexVp9IntraGetPredD63Portable_,
                         JexVp9IntraGetPredD207Portable_,
                         JexVp9IntraGetPredD45_4x4_ARPortable_,
                         JexVp9IntraGetPredD63_4x4_ARPortable_,
                         JexVp9IntraGetMultiPredWithSad4x4Portable_};
// Same order as above. These may run only on a processor with SSSE3, so tests reach them through
// AllForms or after a feature check.
const Slots kSsse3 = {JexVp9IntraGetPredDCSsse3_,
                      JexVp9IntraGetPredTMSsse3_,
                      JexVp9IntraGetPredD117Ssse3_,
                      JexVp9IntraGetPredD135Ssse3_,
                      JexVp9IntraGetPredD153Ssse3_,
                      JexVp9IntraGetPredD45Ssse3_,
                      JexVp9IntraGetPredD63Ssse3_,
                      JexVp9IntraGetPredD207Ssse3_,
                      JexVp9IntraGetPredD45_4x4_ARSsse3_,
                      JexVp9IntraGetPredD63_4x4_ARSsse3_,
                      JexVp9IntraGetMultiPredWithSad4x4Ssse3_};

// The portable set is always first; the SSSE3 set joins if the processor has it. The pointers
// refer to namespace-scope constants and stay valid.
std::vector<const Slots*> AllForms() {
  std::vector<const Slots*> out = {&kPortable};
  if (JexCpuReadFeatures() & JEX_CPU_SSSE3) out.push_back(&kSsse3);
  return out;
}

// A picture with the block at (40, 40) and its edges around it.
struct Picture {
  // With the block at column 40, 72 columns remain to the right, enough for the 64 above samples
  // that a 32x32 block can ask for.
  static constexpr int kStride = 112;
  std::vector<uint8_t> px = std::vector<uint8_t>(kStride * 112);
  uint8_t* Block() { return px.data() + 40 * kStride + 40; }
};

// Through a plain pointer: the test code is unoptimised, and each step of
// a vector's iterator would be a call.
Picture RandomPicture(std::mt19937& rng) {
  Picture p;
  // Three kinds of content: full noise, only 0 and 255 to drive sums and clamps to their limits,
  // and a narrow band from 100 to 108 where small rounding differences show.
  int kind = (int)(rng() % 3);
  uint8_t* px = p.px.data();
  for (size_t i = 0; i < p.px.size(); ++i)
    px[i] = kind == 0 ? (uint8_t)rng()
                      : (kind == 1 ? ((rng() % 2) ? 255 : 0) : (uint8_t)(100 + rng() % 9));
  return p;
}

// Runs mode (0..9) of one form: ours into `ours`, libvpx's over edges
// written out with the defaults into `theirs`.
void Compare(const Slots& f, Picture& p, int sizeIndex, int mode, bool haveAbove, bool haveLeft,
             std::vector<uint8_t>* ours, std::vector<uint8_t>* theirs) {
  const uint32_t n = 4u << sizeIndex;
  uint8_t* b = p.Block();
  // A null pointer is how a kernel learns that an edge is missing and that it must use the default
  // values.
  const uint8_t* above = haveAbove ? b - Picture::kStride : nullptr;
  const uint8_t* left = haveLeft ? b - 1 : nullptr;
  ours->assign(n * n, 0);
  theirs->assign(n * n, 0);
  uint8_t* o = ours->data();
  // The case numbers are the codec's mode numbers and must agree with the order of the libvpx
  // table below.
  switch (mode) {
    case 0:
      f.dc(o, n, n, above, left, Picture::kStride);
      break;
    case 1:
      JexVp9IntraGetPredV_(o, n, n, above);
      break;
    case 2:
      JexVp9IntraGetPredH_(o, n, n, left, Picture::kStride);
      break;
    case 3:
      f.d45(o, n, n, above);
      break;
    case 4:
      f.d135(o, n, n, above, left, Picture::kStride);
      break;
    case 5:
      f.d117(o, n, n, above, left, Picture::kStride);
      break;
    case 6:
      f.d153(o, n, n, above, left, Picture::kStride);
      break;
    case 7:
      f.d207(o, n, n, left, Picture::kStride);
      break;
    case 8:
      f.d63(o, n, n, above);
      break;
    default:
      f.tm(o, n, n, above, left, Picture::kStride);
      break;
  }
  uint8_t aboveBuf[1 + 64 + 16], leftBuf[32];
  // Past the block's width the last above sample is repeated, since the forms without above-right
  // see only n samples. A missing row reads as 127.
  for (uint32_t j = 0; j < 2 * n; ++j) aboveBuf[1 + j] = haveAbove ? above[j < n ? j : n - 1] : 127;
  // The corner depends on both edges: 127 without a row above, 129 with a row above but no left
  // column, and the real sample only when both exist.
  aboveBuf[0] = !haveAbove ? 127 : (haveLeft ? above[-1] : 129);
  // Gathers the strided column into contiguous bytes, or fills in 129 where there is none.
  for (uint32_t i = 0; i < n; ++i) leftBuf[i] = haveLeft ? left[i * Picture::kStride] : 129;
  const VpxPred* table[10] = {kVpx_dc,   kVpx_v,    kVpx_h,    kVpx_d45, kVpx_d135,
                              kVpx_d117, kVpx_d153, kVpx_d207, kVpx_d63, kVpx_tm};
  const VpxPred* t = table[mode];
  // DC is the one mode where libvpx has separate functions for missing edges. It averages just the
  // edges present, so feeding it default values would give a different mean.
  if (mode == 0)
    t = haveAbove && haveLeft ? kVpx_dc
                              : (haveAbove ? kVpx_dc_top : (haveLeft ? kVpx_dc_left : kVpx_dc_128));
  // Passing the address after the first byte puts the corner at above[-1].
  t[sizeIndex](theirs->data(), n, aboveBuf + 1, leftBuf);
}

TEST(Vp9Intra, EveryModeMatchesLibvpx) {
  std::mt19937 rng(19);
  for (const Slots* f : AllForms())
    for (int n = 0; n < 300; ++n) {
      Picture p = RandomPicture(rng);
      for (int size = 0; size < 4; ++size)
        for (int mode = 0; mode < 10; ++mode)
          for (int edges = 0; edges < 4; ++edges) {
            // Bit 0 of edges stands for the row above and bit 1 for the left column, so the four
            // values cover each combination.
            std::vector<uint8_t> ours, theirs;
            Compare(*f, p, size, mode, edges & 1, edges & 2, &ours, &theirs);
            ASSERT_EQ(ours, theirs) << "size " << (4 << size) << " mode " << mode << " edges "
                                    << edges << " form " << (f == &kPortable ? "C" : "SSSE3");
          }
    }
}

TEST(Vp9Intra, AboveRightKernelsMatchLibvpx) {
  std::mt19937 rng(29);
  for (const Slots* f : AllForms())
    for (int n = 0; n < 500; ++n) {
      Picture p = RandomPicture(rng);
      // Eight real samples from the picture are used here, with no repetition after the fourth.
      const uint8_t* above = p.Block() - Picture::kStride;
      uint8_t ours[16], theirs[16];
      f->d45ar(ours, 4, above);
      // These two modes predict from the row above alone, so libvpx can be given a null left
      // column.
      vpx_d45_predictor_4x4_c(theirs, 4, above, nullptr);
      ASSERT_EQ(memcmp(ours, theirs, 16), 0);
      f->d63ar(ours, 4, above);
      vpx_d63_predictor_4x4_c(theirs, 4, above, nullptr);
      ASSERT_EQ(memcmp(ours, theirs, 16), 0);
    }
}

// Widening to int makes a failed comparison print numbers rather than characters.
std::vector<int> Block(const uint8_t* p, int n) { return std::vector<int>(p, p + n * n); }

TEST(Vp9Intra, WorkedBlocks) {
  for (const Slots* f : AllForms()) {
    const uint8_t row[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t out[16];
    // Each sample is a 1-2-1 average along the row, e.g. (10 + 2 * 20 + 30 + 2) >> 2 = 20. Only
    // the first four inputs count and 40 repeats after them, so the third is (30 + 80 + 40 + 2) >>
    // 2 = 38.
    f->d45(out, 4, 4, row);
    EXPECT_EQ(Block(out, 4),
              (std::vector<int>{20, 30, 38, 40, 30, 38, 40, 40, 38, 40, 40, 40, 40, 40, 40, 40}));
    // Now the inputs 50 to 80 take part, so the averages keep rising. The bottom right sample is
    // the last input itself, 80, not an average.
    f->d45ar(out, 4, row);
    EXPECT_EQ(Block(out, 4),
              (std::vector<int>{20, 30, 40, 50, 30, 40, 50, 60, 40, 50, 60, 70, 50, 60, 70, 80}));
    // Even rows hold two-sample averages, (10 + 20 + 1) >> 1 = 15, and odd rows 1-2-1 averages,
    // starting at 20. Each pair of rows moves one input to the right.
    f->d63(out, 4, 4, row);
    EXPECT_EQ(Block(out, 4),
              (std::vector<int>{15, 25, 35, 40, 20, 30, 38, 40, 25, 35, 40, 40, 30, 38, 40, 40}));
    f->d63ar(out, 4, row);
    EXPECT_EQ(Block(out, 4),
              (std::vector<int>{15, 25, 35, 45, 20, 30, 40, 50, 25, 35, 45, 55, 30, 40, 50, 60}));
    const uint8_t left[4] = {1, 2, 3, 5};
    // The left column alone: 1 + 2 + 3 + 5 = 11, and (11 + 2) >> 2 = 3.
    f->dc(out, 4, 4, nullptr, left, 1);
    EXPECT_EQ(Block(out, 4), std::vector<int>(16, 3));
    // The first entry is the corner. Each sample is left + above - corner, clamped to a byte: 250
    // + 250 - 200 = 300 becomes 255, 250 + 10 - 200 is 60, and 0 + 10 - 200 becomes 0.
    const uint8_t tmAbove[5] = {200, 250, 10, 100, 0};
    const uint8_t tmLeft[4] = {250, 0, 60, 5};
    f->tm(out, 4, 4, tmAbove + 1, tmLeft, 1);
    EXPECT_EQ(Block(out, 4),
              (std::vector<int>{255, 60, 150, 50, 50, 0, 0, 0, 110, 0, 0, 0, 55, 0, 0, 0}));
    // The corner of 0 must be ignored, because without a left column it counts as 129. The
    // diagonal is then (129 + 2 * 129 + 100 + 2) >> 2 = 122, and the sample to its right (129 +
    // 200 + 100 + 2) >> 2 = 107.
    const uint8_t hundreds[5] = {0, 100, 100, 100, 100};
    f->d135(out, 4, 4, hundreds + 1, nullptr, 1);
    EXPECT_EQ(Block(out, 4), (std::vector<int>{122, 107, 100, 100, 129, 122, 107, 100, 129, 129,
                                               122, 107, 129, 129, 129, 122}));
    uint8_t big[64];
    // A single step at the last input shows where repetition begins: (0 + 0 + 255 + 2) >> 2 = 64,
    // then (0 + 510 + 255 + 2) >> 2 = 191, then 255. The bottom row lies wholly past the step.
    const uint8_t ramp[8] = {0, 0, 0, 0, 0, 0, 0, 255};
    f->d45(big, 8, 8, ramp);
    EXPECT_EQ(std::vector<int>(big, big + 8), (std::vector<int>{0, 0, 0, 0, 0, 64, 191, 255}));
    EXPECT_EQ(std::vector<int>(big + 56, big + 64), std::vector<int>(8, 255));
  }
}

TEST(Vp9Intra, MissingEdgesGiveTheDefaults) {
  for (const Slots* f : AllForms()) {
    uint8_t out[16];
    // With both edges missing the corner is 127, so the diagonal is (129 + 2 * 127 + 127 + 2) >> 2
    // = 128, with 127 above it and 129 below.
    f->d135(out, 4, 4, nullptr, nullptr, 1);
    EXPECT_EQ(Block(out, 4), (std::vector<int>{128, 127, 127, 127, 129, 128, 127, 127, 129, 129,
                                               128, 127, 129, 129, 129, 128}));
    f->d117(out, 4, 4, nullptr, nullptr, 1);
    EXPECT_EQ(Block(out, 4), (std::vector<int>{127, 127, 127, 127, 128, 127, 127, 127, 129, 127,
                                               127, 127, 129, 128, 127, 127}));
    // The first sample is the two-sample average of the left default and the corner, (129 + 127 +
    // 1) >> 1 = 128.
    f->d153(out, 4, 4, nullptr, nullptr, 1);
    EXPECT_EQ(Block(out, 4), (std::vector<int>{128, 128, 127, 127, 129, 129, 128, 128, 129, 129,
                                               129, 129, 129, 129, 129, 129}));
  }
}

// The drivers through the jump table.
class Vp9IntraDriver : public ::testing::Test {
 protected:
  // The drivers pick their kernels from a table, so the library is initialized before each test
  // here; the kernel tests above call functions directly and don't need it.
  void SetUp() override { ASSERT_TRUE(JexVp9CodecCommonInitialize()); }
  void TearDown() override { JexVp9CodecCommonUninitialize(); }
};

TEST_F(Vp9IntraDriver, ExtendsEdgesAtThePictureLimits) {
  std::mt19937 rng(31);
  Picture p = RandomPicture(rng);
  uint8_t* b = p.Block();
  // V with five pixels of the row above inside the picture.
  JexVp9PredictIntra_(b, Picture::kStride, b, Picture::kStride, 3, 5, 8, 0, 1);
  // The block is predicted in place, but the row above lies outside it and still holds the input
  // afterwards.
  const uint8_t* above = b - Picture::kStride;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) EXPECT_EQ(b[r * Picture::kStride + c], above[c < 5 ? c : 4]);
  // H with three pixels of the left column.
  p = RandomPicture(rng);
  // The assignment replaced the picture's storage, so the block pointer has to be fetched again.
  b = p.Block();
  // Only three left samples count, so rows 3 to 7 must repeat the sample beside row 2.
  JexVp9PredictIntra_(b, Picture::kStride, b, Picture::kStride, 3, 8, 3, 0, 2);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(b[r * Picture::kStride + c], b[(r < 3 ? r : 2) * Picture::kStride - 1]);
  // Neither edge: the default blocks.
  const int expect[10] = {128, 127, 129, 127, -1, -1, -1, 129, 127, 129};
  for (int mode = 0; mode < 10; ++mode) {
    if (expect[mode] < 0) continue;
    uint8_t out[16 * 16];
    JexVp9PredictIntra_(out, 16, b, Picture::kStride, 4, 0, 0, 0, (uint8_t)mode);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 256), std::vector<uint8_t>(256, expect[mode]))
        << mode;
  }
}

TEST_F(Vp9IntraDriver, ExtendedEdgesEqualTheStandardsEdgeRule) {
  std::mt19937 rng(37);
  for (int n = 0; n < 400; ++n) {
    Picture p = RandomPicture(rng);
    uint8_t log2N = (uint8_t)(2 + rng() % 4);
    uint32_t size = 1u << log2N;
    uint8_t mode = (uint8_t)(rng() % 10);
    // About a third of the blocks have no row above. The others have between one sample and the
    // full 2 * size, so counts fall short of the block width as well as past it.
    uint32_t aboveCount = rng() % 3 == 0 ? 0 : 1 + rng() % (2 * size);
    uint32_t leftCount = rng() % 3 == 0 ? 0 : 1 + rng() % size;
    // Only 4x4 blocks have kernels that read above-right samples, and these need a row above.
    uint8_t aboveRight = size == 4 && aboveCount > 0 && rng() % 2;
    // The same prediction from a picture whose edges are written out by the
    // rule A[i] = row above[min(i, aboveCount - 1)], L[i] likewise.
    Picture q = p;
    uint8_t* qb = q.Block();
    // Reads from the untouched picture p while writing q, and skips a missing edge. The corner is
    // carried over by the copy of p.
    for (uint32_t i = 0; i < 2 * size && aboveCount > 0; ++i)
      qb[(int)i - Picture::kStride] =
          p.Block()[(int)(i < aboveCount ? i : aboveCount - 1) - Picture::kStride];
    for (uint32_t i = 0; i < size && leftCount > 0; ++i)
      qb[(int)i * Picture::kStride - 1] =
          p.Block()[(int)(i < leftCount ? i : leftCount - 1) * Picture::kStride - 1];
    uint8_t a[32 * 32], d[32 * 32];
    JexVp9PredictIntra_(a, size, p.Block(), Picture::kStride, log2N, aboveCount, leftCount,
                        aboveRight, mode);
    // Takes presence flags instead of counts, so it relies on every edge sample being there
    // already, which the loops above provide for.
    JexVp9PredictIntraDirect_(d, size, qb, Picture::kStride, log2N, aboveCount > 0, leftCount > 0,
                              aboveRight, mode);
    ASSERT_EQ(memcmp(a, d, size * size), 0) << n << " mode " << (int)mode;
  }
}

TEST(Vp9Intra, MultiPredictionSads) {
  std::mt19937 rng(41);
  for (int n = 0; n < 2000; ++n) {
    Picture p = RandomPicture(rng);
    uint8_t src[16];
    for (uint8_t& s : src) s = (uint8_t)rng();
    // Each edge is missing in about a quarter of the rounds, independently of the other.
    const uint8_t* above = rng() % 4 ? p.Block() - Picture::kStride : nullptr;
    const uint8_t* left = rng() % 4 ? p.Block() - 1 : nullptr;
    uint8_t aboveRight = (uint8_t)(rng() % 2);
    // Ten 4x4 predictions of 16 contiguous bytes each, in mode order; the SADs use the same index.
    uint8_t preds[2][160];
    uint32_t sads[2][10];
    // Without SSSE3 both entries are the portable form and the comparison between them is trivial,
    // but the checks against the recomputed SADs still count.
    const Slots* forms[2] = {&kPortable,
                             (JexCpuReadFeatures() & JEX_CPU_SSSE3) ? &kSsse3 : &kPortable};
    for (int k = 0; k < 2; ++k)
      forms[k]->multi(preds[k], sads[k], src, 4, above, aboveRight, left, Picture::kStride);
    ASSERT_EQ(memcmp(preds[0], preds[1], 160), 0) << n;
    ASSERT_EQ(memcmp(sads[0], sads[1], sizeof sads[0]), 0) << n;
    // Recomputes each SAD from the returned prediction, so a kernel can't pass with sums that
    // don't belong to its own samples.
    for (int mode = 0; mode < 10; ++mode) {
      uint32_t sad = 0;
      for (int i = 0; i < 16; ++i) sad += (uint32_t)abs(src[i] - preds[0][mode * 16 + i]);
      ASSERT_EQ(sads[0][mode], sad);
    }
    uint32_t only[10];
    // The variant that returns only the SADs must agree with the one that also writes predictions.
    JexVp9IntraGetMultiPredSad4x4Portable_(only, src, 4, above, aboveRight, left, Picture::kStride);
    ASSERT_EQ(memcmp(only, sads[0], sizeof only), 0);
    if (JexCpuReadFeatures() & JEX_CPU_SSSE3) {
      JexVp9IntraGetMultiPredSad4x4Ssse3_(only, src, 4, above, aboveRight, left, Picture::kStride);
      ASSERT_EQ(memcmp(only, sads[0], sizeof only), 0);
    }
  }
}

// A left column with stride 1 (its own allocation of exactly N bytes, so
// that a read past it is caught) predicts as the same column in the picture.
TEST(Vp9Intra, ContiguousLeftColumnMatchesStrided) {
  std::mt19937 rng(43);
  for (const Slots* f : AllForms())
    for (int n = 0; n < 100; ++n) {
      Picture p = RandomPicture(rng);
      for (int size = 0; size < 4; ++size) {
        const uint32_t bs = 4u << size;
        uint8_t* b = p.Block();
        // Odd rounds have a row above and even rounds none, since the kernels treat the corner
        // differently in the two cases.
        const uint8_t* above = n % 2 ? b - Picture::kStride : nullptr;
        std::vector<uint8_t> column(bs);
        for (uint32_t i = 0; i < bs; ++i) column[i] = b[(int)i * Picture::kStride - 1];
        std::vector<uint8_t> strided(bs * bs), tight(bs * bs);
        // These five share a signature. The sixth round below is D207, which takes no row above
        // and so needs its own call.
        void (*withLeft[5])(JEX_VP9_INTRA_ARGS) = {f->dc, f->tm, f->d117, f->d135, f->d153};
        for (int k = 0; k < 6; ++k) {
          if (k < 5) {
            withLeft[k](strided.data(), bs, bs, above, b - 1, Picture::kStride);
            // Same samples and same row above; only the left pointer and its stride differ, so any
            // difference comes from how the column is loaded.
            withLeft[k](tight.data(), bs, bs, above, column.data(), 1);
          } else {
            f->d207(strided.data(), bs, bs, b - 1, Picture::kStride);
            f->d207(tight.data(), bs, bs, column.data(), 1);
          }
          ASSERT_EQ(strided, tight) << "size " << bs << " kernel " << k;
        }
      }
    }
}

}  // namespace

}  // namespace vp9intra_test

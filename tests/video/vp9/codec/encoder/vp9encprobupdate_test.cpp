// Probability updates and the tiles' symbol record: every update the
// encoder writes is read back by the decoder's compressed-header reader to
// the same probabilities, difference indices invert the standard's
// remapping, and a replayed record writes what direct coding writes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/decoder/jexvp9dectables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

namespace {

// The standard's inverse remapping (inv_remap_prob), the oracle of the
// difference indices.
uint32_t StandardInvRecenter(uint32_t v, uint32_t m) {
  if (v > 2 * m) return v;
  return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

uint8_t StandardInvRemap(uint32_t d, uint32_t m) {
  const uint32_t v = JexVp9InvMapTable[d];
  --m;
  if ((m << 1) <= 255) return (uint8_t)(1 + StandardInvRecenter(v, m));
  return (uint8_t)(255 - StandardInvRecenter(v, 254 - m));
}

struct Writer {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
  JexVp9Bitstream bs;
  JexVp9BoolEncoder e;
  Writer() {
    JexVp9BitstreamConstruct(&bs, buffer.data(), buffer.size(), 0);
    JexVp9BoolEncoderStart(&e, &bs);
  }
  uint32_t Finish() {
    JexVp9BoolEncoderFinish(&e);
    return (uint32_t)bs.bytePosition;
  }
};

TEST(Vp9ProbUpdate, RemapInvertsTheStandardAndSubexpReadsBack) {
  for (uint32_t q = 1; q <= 255; ++q)
    for (uint32_t p = 1; p <= 255; ++p) {
      if (p == q) continue;
      const uint32_t d = JexVp9EncRemapProb_((uint8_t)p, (uint8_t)q);
      ASSERT_LT(d, 254u);
      ASSERT_EQ(StandardInvRemap(d, q), p) << "q " << q << " p " << p;
    }
  Writer w;
  for (uint32_t d = 0; d < 254; ++d) JexVp9WriteTermSubexp(&w.e, d);
  const uint32_t size = w.Finish();
  JexVp9BoolDecoder dec;
  ASSERT_TRUE(JexVp9BoolDecoderStart(&dec, w.buffer.data(), size));
  for (uint32_t d = 0; d < 254; ++d) {
    // decode_term_subexp
    uint32_t v;
    if (!JexVp9BoolDecoderReadLiteral(&dec, 1)) {
      v = JexVp9BoolDecoderReadLiteral(&dec, 4);
    } else if (!JexVp9BoolDecoderReadLiteral(&dec, 1)) {
      v = JexVp9BoolDecoderReadLiteral(&dec, 4) + 16;
    } else if (!JexVp9BoolDecoderReadLiteral(&dec, 1)) {
      v = JexVp9BoolDecoderReadLiteral(&dec, 5) + 32;
    } else {
      v = JexVp9BoolDecoderReadLiteral(&dec, 7);
      if (v >= 65) v = (v << 1) - 65 + JexVp9BoolDecoderReadLiteral(&dec, 1);
      v += 64;
    }
    ASSERT_EQ(v, d);
  }
  // Lengths of the code: one table of bounds.
  const std::pair<uint32_t, uint32_t> kBits[] = {{0, 5},    {15, 5},  {16, 6},  {31, 6},
                                                 {32, 8},   {63, 8},  {64, 10}, {128, 10},
                                                 {129, 11}, {253, 11}};
  for (const auto& [d, bits] : kBits) EXPECT_EQ(JexVp9EncSubexpBits_(d), bits) << d;
}

TEST(Vp9ProbUpdate, BinaryUpdatesPayForThemselves) {
  const uint16_t* cost = JexVp9EncBitCosts();
  EXPECT_EQ(cost[252], 12);
  EXPECT_EQ(cost[4], 3072);
  EXPECT_EQ(JexVp9CostBranch(2, 3, 128), 5u * 512);
  // No counts: the candidate is 128 and nothing pays.
  uint32_t none[2] = {0, 0};
  uint8_t best = 0;
  EXPECT_EQ(JexVp9EncCandidateProb_(none), 128);
  EXPECT_EQ(JexVp9ProbDiffUpdateSavingsSearch(none, 200, 128, &best), 0);
  EXPECT_EQ(best, 200);
  // Few symbols never pay for a flag and an index.
  uint32_t few[2] = {3, 0};
  EXPECT_EQ(JexVp9ProbDiffUpdateSavingsSearch(few, 128, JexVp9EncCandidateProb_(few), &best), 0);
  // Many zeros at a low probability: the saving is exactly what it says.
  uint32_t many[2] = {900, 100};
  const uint8_t candidate = JexVp9EncCandidateProb_(many);
  EXPECT_EQ(candidate, 230);
  const int64_t saving = JexVp9ProbDiffUpdateSavingsSearch(many, 60, candidate, &best);
  ASSERT_GT(saving, 0);
  EXPECT_NE(best, 60);
  const int64_t expected =
      (int64_t)JexVp9CostBranch(900, 100, 60) - (int64_t)JexVp9CostBranch(900, 100, best) -
      512 * (int64_t)JexVp9EncSubexpBits_(JexVp9EncRemapProb_(best, 60)) - (3072 - 12);
  EXPECT_EQ(saving, expected);
  // Vector probabilities: odd, and only when the 7 bits pay.
  Writer w;
  uint8_t mv = 128;
  JexVp9UpdateMvProb(&w.e, many, &mv, false);
  EXPECT_EQ(mv & 1, 1);
  EXPECT_EQ(mv, 231);
  uint8_t kept = 128;
  JexVp9UpdateMvProb(&w.e, few, &kept, false);
  EXPECT_EQ(kept, 128);
  uint8_t forced = 128;
  JexVp9UpdateMvProb(&w.e, many, &forced, true);
  EXPECT_EQ(forced, 128);
  EXPECT_TRUE(JexVp9MvProbUpdateWorthwhile(many, 128, 231));
  EXPECT_FALSE(JexVp9MvProbUpdateWorthwhile(few, 128, 255));
}

TEST(Vp9ProbUpdate, TreeBranchCounts) {
  // The partition tree: NONE | (H | (V | SPLIT)).
  const uint32_t leaves[4] = {5, 7, 11, 13};
  uint32_t branches[3][2] = {};
  EXPECT_EQ(JexVp9TreeBranchCounts(JexVp9PartitionTree, leaves, branches), 36u);
  EXPECT_EQ(branches[0][0], 5u);
  EXPECT_EQ(branches[0][1], 31u);
  EXPECT_EQ(branches[1][0], 7u);
  EXPECT_EQ(branches[1][1], 24u);
  EXPECT_EQ(branches[2][0], 11u);
  EXPECT_EQ(branches[2][1], 13u);
}

// Leaf counts of a tree update its nodes as their branch counts would, one
// node at a time: the same bits and probabilities.
TEST(Vp9ProbUpdate, TreeUpdatesFromLeafCountsEqualNodeUpdates) {
  const uint32_t leaves[11] = {900, 30, 400, 5, 80, 0, 2000, 17, 300, 60, 9};  // 11 vector classes
  for (bool mv : {false, true}) {
    const int8_t* tree = mv ? JexVp9MvClassTree : JexVp9IntraModeTree;
    const uint32_t nodes = mv ? 10 : 9;
    uint8_t byTree[10], byNode[10];
    for (uint32_t n = 0; n < nodes; ++n) byTree[n] = byNode[n] = (uint8_t)(40 + 20 * n);
    Writer a, b;
    if (mv)
      JexVp9UpdateMvTreeProbs(&a.e, tree, byTree, leaves, nodes, false);
    else
      JexVp9UpdateTreeProbs(&a.e, tree, byTree, leaves, nodes, false);
    uint32_t branches[16][2] = {};
    JexVp9TreeBranchCounts(tree, leaves, branches);
    for (uint32_t n = 0; n < nodes; ++n) {
      if (mv)
        JexVp9UpdateMvProb(&b.e, branches[n], &byNode[n], false);
      else
        JexVp9CondProbDiffUpdate(&b.e, branches[n], &byNode[n], false);
    }
    const uint32_t sa = a.Finish(), sb = b.Finish();
    ASSERT_EQ(sa, sb);
    EXPECT_EQ(memcmp(a.buffer.data(), b.buffer.data(), sa), 0);
    EXPECT_EQ(memcmp(byTree, byNode, nodes), 0);
    EXPECT_NE(byTree[0], 40);  // thousands of leaves pay for an update of the root
  }
}

// Random counts over the whole context, skewed so that many updates pay:
// the decoder's reader turns the defaults into what the encoder ends with.
TEST(Vp9ProbUpdate, CompressedHeaderReadsBackToTheEncodersContext) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 12; ++trial) {
    const bool inter = trial % 2 == 1;
    const bool lossless = trial % 4 == 2;
    JexVp9FrameCounts counts;
    JexVp9FrameCountsClear(&counts);
    const uint32_t scale = trial < 6 ? 4000 : 40;
    for (auto& b : counts.branch) {
      const uint32_t n = rng() % scale;
      const uint32_t zeros = (uint32_t)((uint64_t)n * (rng() % 256) / 255);
      b[0] = zeros;
      b[1] = n - zeros;
    }
    for (auto& c : counts.tail)
      for (auto& b : c) {
        b[0] = rng() % scale;
        b[1] = rng() % scale;
      }
    JexVp9FrameContext encoder;
    JexVp9DecSetDefaultProbs(&encoder);
    std::vector<uint8_t> buffer(8192);
    JexVp9Bitstream bs;
    JexVp9BitstreamConstruct(&bs, buffer.data(), buffer.size(), 0);
    JexVp9EncWriteCompressedHeader_(&bs, &encoder, &counts, lossless, inter);
    ASSERT_LT(bs.bytePosition, 4096u);
    JexVp9FrameContext decoded;
    JexVp9DecSetDefaultProbs(&decoded);
    JexVp9DecFrameHeader header = {};
    header.h.frameType = inter ? 1 : 0;
    header.h.interpFilter = 1;
    header.lossless = lossless;
    JexVp9BoolDecoder d;
    ASSERT_TRUE(JexVp9BoolDecoderStart(&d, buffer.data(), (uint32_t)bs.bytePosition));
    ASSERT_EQ(JexVp9HdrReadCompressedHdr_(&header, &decoded, &d), 0u);
    EXPECT_EQ(memcmp(&decoded, &encoder, sizeof decoded), 0) << "trial " << trial;
    JexVp9FrameContext defaults;
    JexVp9DecSetDefaultProbs(&defaults);
    if (trial < 6) EXPECT_NE(memcmp(&defaults.coef, &encoder.coef, sizeof defaults.coef), 0);
    if (trial < 6 && inter)
      EXPECT_NE(memcmp(&defaults.partition, &encoder.partition, sizeof defaults.partition), 0);
  }
}

TEST(Vp9ProbUpdate, NoCountsWriteOnlyZeroFlags) {
  JexVp9FrameCounts counts;
  JexVp9FrameCountsClear(&counts);
  JexVp9FrameContext fc, defaults;
  JexVp9DecSetDefaultProbs(&fc);
  JexVp9DecSetDefaultProbs(&defaults);
  uint8_t buffer[64];
  JexVp9Bitstream bs;
  JexVp9BitstreamConstruct(&bs, buffer, sizeof buffer, 0);
  JexVp9EncWriteCompressedHeader_(&bs, &fc, &counts, false, false);
  EXPECT_EQ(memcmp(&fc, &defaults, sizeof fc), 0);
  // Three bits of transform mode, four update_probs 0 and three skip flags.
  EXPECT_LT(bs.bytePosition, 8u);
}

// A record replayed writes the bytes direct coding writes, and its tally
// holds the 0s and 1s of every context probability it met; recording
// alone counts nothing.
TEST(Vp9EncSymbols, ReplayEqualsDirectCodingAndCounts) {
  JexVp9FrameContext fc;
  JexVp9DecSetDefaultProbs(&fc);
  JexTestFailingAllocator allocator;
  JexVp9EncSymbols s;
  JexVp9EncSymbolsConstruct(&s, allocator.Get());
  ASSERT_TRUE(JexVp9EncSymbolsReset(&s, &fc, 16));
  Writer direct;
  std::mt19937 rng(5);
  static constexpr int8_t kTail[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
  uint32_t skipOnes = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t bit = rng() & 1;
    switch (rng() % 4) {
      case 0:
        JexVp9EncSymbolsBool(&s, bit, &fc.skip[1]);
        JexVp9BoolEncoderWriteBool(&direct.e, bit, fc.skip[1]);
        skipOnes += bit;
        break;
      case 1:
        JexVp9EncSymbolsBool(&s, bit, &JexVp9Cat6Prob[3]);
        JexVp9BoolEncoderWriteBool(&direct.e, bit, JexVp9Cat6Prob[3]);
        break;
      case 2:
        JexVp9EncSymbolsLiteral(&s, bit, 128);
        JexVp9BoolEncoderWriteBit(&direct.e, bit);
        break;
      default: {
        const uint8_t* pivot = &fc.coef[1][0][1][2][3][2];
        JexVp9EncSymbolsTail(&s, kTail, pivot, 13, 4);  // CAT3
        JexVp9BoolEncoderWriteTree(&direct.e, kTail, JexVp9Pareto8Full[*pivot - 1], 13, 4);
        break;
      }
    }
  }
  ASSERT_FALSE(s.failed);
  Writer replayed;
  JexVp9EncSymbolsReplay(&s, &fc, &replayed.e);
  const uint32_t a = direct.Finish(), b = replayed.Finish();
  ASSERT_EQ(a, b);
  EXPECT_EQ(memcmp(direct.buffer.data(), replayed.buffer.data(), a), 0);
  const size_t at = (size_t)(&fc.skip[1] - (const uint8_t*)&fc);
  EXPECT_EQ(s.counts->branch[at][1], 0u);
  JexVp9FrameCounts* tally = new JexVp9FrameCounts;
  JexVp9FrameCountsClear(tally);
  JexVp9EncSymbolsTally(&s, 0, s.count, tally);
  EXPECT_EQ(tally->branch[at][1], skipOnes);
  const size_t pivotAt = (size_t)(&fc.coef[1][0][1][2][3][2] - (const uint8_t*)&fc);
  // CAT3's path 1, 1, 0, 1 visits tail nodes 0, 3 (via 6), 5 (via 10).
  EXPECT_GT(tally->tail[pivotAt / 3][0][1], 0u);
  EXPECT_EQ(tally->tail[pivotAt / 3][0][0], 0u);
  EXPECT_EQ(tally->tail[pivotAt / 3][3][1], tally->tail[pivotAt / 3][0][1]);
  delete tally;
  JexVp9EncSymbolsDestruct(&s);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Vp9EncSymbols, FailedGrowthKeepsTheRecordAndReports) {
  JexTestFailingAllocator failing;
  JexVp9FrameContext fc;
  JexVp9DecSetDefaultProbs(&fc);
  JexVp9EncSymbols s;
  JexVp9EncSymbolsConstruct(&s, failing.Get());
  failing.FailAt(1);  // the counts
  EXPECT_FALSE(JexVp9EncSymbolsReset(&s, &fc, 10));
  EXPECT_TRUE(s.failed);
  failing.NeverFail();
  ASSERT_TRUE(JexVp9EncSymbolsReset(&s, &fc, 10));
  EXPECT_FALSE(s.failed);
  const size_t room = s.capacity;
  failing.FailAt(1);  // the next growth
  for (size_t i = 0; i < room + 10; ++i) JexVp9EncSymbolsBool(&s, 1, &fc.skip[0]);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.count, room);
  failing.NeverFail();
  JexVp9EncSymbolsDestruct(&s);
  EXPECT_EQ(failing.Problems(), "");
}

}  // namespace

// Probability updates and the tiles' symbol record: every update the
// encoder writes is read back by the decoder's compressed-header reader to
// the same probabilities, difference indices invert the standard's
// remapping, and a replayed record writes what direct coding writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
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
    // Every counter at random, skewed so that many updates pay: the
    // record's families, each with a share of its values.
    uint32_t* counters = (uint32_t*)&counts;
    for (size_t k = 0; k < sizeof counts / 4; ++k) counters[k] = rng() % scale * (rng() % 4 == 0);
    for (auto& n : counts.txTotals) n = 100;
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
    if (trial < 6) {
      EXPECT_NE(memcmp(&defaults.coef, &encoder.coef, sizeof defaults.coef), 0);
    }
    if (trial < 6 && inter) {
      EXPECT_NE(memcmp(&defaults.partition, &encoder.partition, sizeof defaults.partition), 0);
    }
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

// Each probability's branches from the symbol counts: the coefficient
// tree with its end-of-block checks, and the other trees by their walks.
TEST(Vp9ProbUpdate, BranchesFromTheSymbolCounts) {
  // ZERO, ONE, TWO, THREE, FOUR, CAT1..CAT6, end of block; 20 checks.
  const uint32_t tokens[12] = {5, 4, 3, 2, 1, 1, 2, 1, 0, 1, 1, 6};
  uint32_t nodes[11][2];
  JexVp9EncCoefBranches_(tokens, 20, nodes);
  const uint32_t expected[11][2] = {{6, 14}, {5, 16}, {4, 12}, {6, 6}, {3, 3}, {2, 1},
                                    {3, 3},  {1, 2},  {1, 2},  {1, 0}, {1, 1}};
  EXPECT_EQ(memcmp(nodes, expected, sizeof nodes), 0);

  JexVp9FrameCounts* counts = new JexVp9FrameCounts;
  JexVp9FrameCountsClear(counts);
  memcpy(counts->coef[2][1][0][3][4], tokens, sizeof tokens);
  counts->moreCoefs[2][1][0][3][4] = 20;
  counts->partition[5][0] = 3;
  counts->partition[5][3] = 2;
  counts->skip[2][0] = 7;
  counts->skip[2][1] = 9;
  counts->tx16x16[1][0] = 4;
  counts->tx16x16[1][1] = 5;
  counts->tx16x16[1][2] = 6;
  counts->yMode[1][0] = 4;  // DC
  counts->yMode[1][9] = 2;  // TM
  for (uint32_t j = 0; j < 4; ++j) counts->mvJoints[j] = j + 1;
  counts->mvClass0Fp[1][1][3] = 5;
  for (uint32_t id = 0; id < 8; ++id) counts->segmentId[id] = id + 1;
  JexVp9EncBranchCounts* b = new JexVp9EncBranchCounts;
  JexVp9EncFrameCountsBranches_(counts, b);
  const JexVp9FrameContext layout = {};
  auto at = [&layout, b](const uint8_t* p) { return b->branch[p - (const uint8_t*)&layout]; };
  const uint8_t* coef = layout.coef[2][1][0][3][4];
  for (uint32_t m = 0; m < 3; ++m) {
    EXPECT_EQ(at(coef + m)[0], expected[m][0]);
    EXPECT_EQ(at(coef + m)[1], expected[m][1]);
  }
  const uint32_t context = (((2 * 2 + 1) * 2 + 0) * 6 + 3) * 6 + 4;
  EXPECT_EQ(memcmp(b->tail[context], expected[3], sizeof b->tail[context]), 0);
  // A split walks all three nodes of the partition tree, NONE stops at
  // the first.
  for (uint32_t node = 0; node < 3; ++node) {
    EXPECT_EQ(at(&layout.partition[5][node])[0], node == 0 ? 3u : 0u);
    EXPECT_EQ(at(&layout.partition[5][node])[1], 2u);
  }
  EXPECT_EQ(at(&layout.skip[2])[0], 7u);
  EXPECT_EQ(at(&layout.skip[2])[1], 9u);
  EXPECT_EQ(at(&layout.tx16x16[1][0])[0], 4u);
  EXPECT_EQ(at(&layout.tx16x16[1][0])[1], 11u);
  EXPECT_EQ(at(&layout.tx16x16[1][1])[0], 5u);
  EXPECT_EQ(at(&layout.tx16x16[1][1])[1], 6u);
  EXPECT_EQ(at(&layout.yMode[1][0])[0], 4u);  // DC against the rest
  EXPECT_EQ(at(&layout.yMode[1][0])[1], 2u);
  EXPECT_EQ(at(&layout.yMode[1][1])[0], 2u);  // then TM
  EXPECT_EQ(at(&layout.yMode[1][1])[1], 0u);
  const uint32_t joints[3][2] = {{1, 9}, {2, 7}, {3, 4}};
  for (uint32_t node = 0; node < 3; ++node) {
    EXPECT_EQ(at(&layout.mvJoints[node])[0], joints[node][0]);
    EXPECT_EQ(at(&layout.mvJoints[node])[1], joints[node][1]);
  }
  // Fraction 3: the 1 branch of every node.
  for (uint32_t node = 0; node < 3; ++node) EXPECT_EQ(at(&layout.mvClass0Fp[1][1][node])[1], 5u);
  EXPECT_EQ(at(&layout.mvClass0Fp[0][1][0])[1], 0u);
  const uint32_t tree[7][2] = {{10, 26}, {3, 7}, {11, 15}, {1, 2}, {3, 4}, {5, 6}, {7, 8}};
  EXPECT_EQ(memcmp(b->segmentTree, tree, sizeof tree), 0);
  delete b;
  delete counts;
}

// A transform size of 20 blocks in the frame keeps its coefficient
// probabilities whatever its counts say; one more block lets them pay.
TEST(Vp9ProbUpdate, CoefficientUpdatesNeedMoreThanTwentyBlocks) {
  JexVp9FrameCounts* counts = new JexVp9FrameCounts;
  JexVp9FrameCountsClear(counts);
  // Every 4x4 context full of ONE tokens, each after a check.
  for (auto& plane : counts->coef[0])
    for (auto& ref : plane)
      for (auto& band : ref)
        for (auto& ctx : band) ctx[1] = 3000;
  for (auto& plane : counts->moreCoefs[0])
    for (auto& ref : plane)
      for (auto& band : ref)
        for (uint32_t& checks : band) checks = 3000;
  for (uint32_t blocks : {0u, 20u, 21u, 5000u}) {
    SCOPED_TRACE(blocks);
    counts->txTotals[0] = blocks;
    JexVp9FrameContext fc, defaults;
    JexVp9DecSetDefaultProbs(&fc);
    JexVp9DecSetDefaultProbs(&defaults);
    Writer w;
    JexVp9UpdateCoefProbs_(&w.e, &fc, counts, 0, false);
    const bool updated = memcmp(&fc.coef, &defaults.coef, sizeof fc.coef) != 0;
    EXPECT_EQ(updated, blocks > 20);
    // With the no-update flag nothing changes whatever the count.
    JexVp9FrameContext kept = defaults;
    Writer none;
    JexVp9UpdateCoefProbs_(&none.e, &kept, counts, 0, true);
    EXPECT_EQ(memcmp(&kept, &defaults, sizeof kept), 0);
  }
  delete counts;
}

TEST(Vp9EncSymbols, FrameCountsAddAddsEveryCounter) {
  JexVp9FrameCounts* target = new JexVp9FrameCounts;
  JexVp9FrameCounts* source = new JexVp9FrameCounts;
  uint32_t* t = (uint32_t*)target;
  uint32_t* s = (uint32_t*)source;
  for (uint32_t k = 0; k < 10240; ++k) {
    t[k] = k;
    s[k] = 2 * k + 1;
  }
  JexVp9FrameCountsAdd(target, source);
  for (uint32_t k = 0; k < 10240; ++k) ASSERT_EQ(t[k], 3 * k + 1) << "counter " << k;
  delete target;
  delete source;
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
  const uint32_t* record = (const uint32_t*)s.counts;
  EXPECT_TRUE(std::all_of(record, record + sizeof *s.counts / 4, [](uint32_t n) { return n == 0; }));
  JexVp9EncBranchCounts* tally = new JexVp9EncBranchCounts;
  JexVp9EncBranchCountsClear_(tally);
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

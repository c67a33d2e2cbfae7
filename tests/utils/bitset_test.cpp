// Bit sets: growth on demand, ranges, set operations against std::vector<bool>.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"
#include "jex/utils/jexstring.h"

namespace {

// Reads exactly n bits through JexBitSetContains, which also answers for bits past the stored
// words. A short set therefore yields a false tail, and sets with different word counts compare
// equal when their members do.
std::vector<bool> Bits(const JexBitSet* b, JexSizeT n) {
  std::vector<bool> out(n);
  for (JexSizeT i = 0; i < n; ++i) out[i] = JexBitSetContains(b, i);
  return out;
}

TEST(BitSet, InsertGrowsToTheWordOfTheBit) {
  JexTestFailingAllocator fa;
  JexBitSet b;
  JexBitSetConstruct(&b, fa);
  EXPECT_TRUE(JexBitSetIsEmpty(&b));
  // Bit 130 falls in word 130 / 64 = 2 at position 130 % 64 = 2, so the empty set must gain three
  // words, with the two skipped ones zeroed.
  ASSERT_TRUE(JexBitSetInsert(&b, 130));
  EXPECT_EQ(JexVectorGetSize(&b), 3u);
  EXPECT_EQ(b.begin[0], 0u);
  EXPECT_EQ(b.begin[1], 0u);
  EXPECT_EQ(b.begin[2], (uint64_t)1 << 2);
  EXPECT_TRUE(JexBitSetContains(&b, 130));
  EXPECT_FALSE(JexBitSetContains(&b, 5000));
  EXPECT_FALSE(JexBitSetIsEmpty(&b));
  EXPECT_TRUE(JexBitSetErase(&b, 130));
  EXPECT_TRUE(JexBitSetErase(&b, 100000));  // beyond the words: nothing to do
  EXPECT_TRUE(JexBitSetIsEmpty(&b));
  EXPECT_EQ(JexVectorGetSize(&b), 3u);  // never shrinks
  // Growth reserves the old size plus the new one.
  ASSERT_TRUE(JexBitSetInsert(&b, 64 * 4));
  // Bit 256 is the first bit of word 4, which makes five words; the capacity is the old three plus
  // the new five, eight.
  EXPECT_EQ(JexVectorGetSize(&b), 5u);
  EXPECT_EQ(JexVectorGetCapacity(&b), 8u);
  // Bit 1280 needs 21 words, more than the eight reserved, so the insert has to allocate. When
  // that fails it returns false and the size stays as it was.
  fa.FailAt(1);
  EXPECT_FALSE(JexBitSetInsert(&b, 64 * 20));
  EXPECT_EQ(JexVectorGetSize(&b), 5u);
  fa.NeverFail();
  JexBitSetDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(BitSet, InsertRangeAndReserve) {
  JexTestFailingAllocator fa;
  JexBitSet b;
  JexBitSetConstruct(&b, fa);
  // The range is half-open: bits 3 to 199 are set. The last word holds bits 192 to 199, hence
  // 0xFF, and the first loses its three lowest bits.
  ASSERT_TRUE(JexBitSetInsertRange(&b, 3, 200));
  EXPECT_EQ(JexVectorGetCapacity(&b), 4u);  // reserved for 200 bits
  EXPECT_EQ(JexVectorGetSize(&b), 4u);
  EXPECT_EQ(b.begin[0], ~(uint64_t)0 << 3);
  EXPECT_EQ(b.begin[1], ~(uint64_t)0);
  EXPECT_EQ(b.begin[2], ~(uint64_t)0);
  EXPECT_EQ(b.begin[3], 0xFFu);
  // An empty range is valid input and has to report success.
  ASSERT_TRUE(JexBitSetInsertRange(&b, 7, 7));
  JexBitSet r;
  JexBitSetConstruct(&r, fa);
  struct Case {
    // Bits are rounded up to whole 64-bit words, so 64 fits in one and 65 takes two. One set
    // serves all the cases, so they ascend: no expected capacity is below what an earlier case
    // already reserved.
    JexSizeT n, words;
  } cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}};
  for (const Case& c : cases) {
    ASSERT_TRUE(JexBitSetReserve(&r, c.n));
    EXPECT_EQ(JexVectorGetCapacity(&r), c.words) << c.n;
  }
  JexBitSetDestruct(&r);
  JexBitSetDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(BitSet, SetOperationsMatchReference) {
  JexTestFailingAllocator fa;
  std::mt19937 random(5);
  const JexSizeT kBits = 400;
  for (int round = 0; round < 50; ++round) {
    JexBitSet a, b;
    JexBitSetConstruct(&a, fa);
    JexBitSetConstruct(&b, fa);
    std::vector<bool> ra(kBits), rb(kBits);
    // Separate limits give the operands different word counts, so each operation meets a shorter
    // left side in some rounds and a shorter right side in others. Limits of 50 and 300, for
    // instance, mean one word against up to five.
    JexSizeT aLimit = random() % kBits + 1, bLimit = random() % kBits + 1;
    for (int i = 0; i < 60; ++i) {
      JexSizeT x = random() % aLimit, y = random() % bLimit;
      ASSERT_TRUE(JexBitSetInsert(&a, x));
      ASSERT_TRUE(JexBitSetInsert(&b, y));
      ra[x] = rb[y] = true;
    }
    JexBitSet u;
    // Each operation changes its first operand in place, so it runs on a copy and leaves a and b
    // intact for the next one.
    ASSERT_NE(JexBitSetConstructCopy(&u, &a), nullptr);
    ASSERT_TRUE(JexBitSetUnion(&u, &b));
    JexBitSet in;
    JexBitSetConstructCopy(&in, &a);
    EXPECT_TRUE(JexBitSetIntersect(&in, &b));
    JexBitSet diff;
    JexBitSetConstructCopy(&diff, &a);
    EXPECT_TRUE(JexBitSetEraseAll(&diff, &b));
    std::vector<bool> ru(kBits), rin(kBits), rdiff(kBits);
    for (JexSizeT i = 0; i < kBits; ++i) {
      ru[i] = ra[i] || rb[i];
      rin[i] = ra[i] && rb[i];
      rdiff[i] = ra[i] && !rb[i];
    }
    EXPECT_EQ(Bits(&u, kBits), ru);
    EXPECT_EQ(Bits(&in, kBits), rin);
    EXPECT_EQ(Bits(&diff, kBits), rdiff);
    for (JexBitSet* s : {&a, &b, &u, &in, &diff}) JexBitSetDestruct(s);
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(BitSet, IsUniformOutside) {
  JexTestFailingAllocator fa;
  // The expected answer is true when the bits in [0, n) that are not in the mask all have the same
  // value, whether set or clear.
  struct Case {
    std::vector<JexSizeT> bits, mask;
    JexSizeT n;
    bool uniform;
  } cases[] = {
      {{}, {}, 200, true},                                  // all clear
      {{0, 1, 2}, {}, 3, true},                             // all set
      {{0, 1, 2}, {}, 4, false},                            // bit 3 differs
      {{0, 1}, {2}, 3, true},                               // the differing bit is masked
      {{5}, {}, 5, true},                                   // bit 5 lies outside [0, 5)
      {{70}, {}, 200, false},                               // differs in a later word
      {{70}, {70}, 200, true},   {{}, {0, 1, 2}, 3, true},  // everything masked
      {{64, 65}, {}, 66, false},                            // word 0 clear, word 1 set
  };
  for (const Case& c : cases) {
    JexBitSet b, m;
    JexBitSetConstruct(&b, fa);
    JexBitSetConstruct(&m, fa);
    for (JexSizeT i : c.bits) JexBitSetInsert(&b, i);
    for (JexSizeT i : c.mask) JexBitSetInsert(&m, i);
    EXPECT_EQ(JexBitSetIsUniformOutside(&b, &m, c.n), c.uniform) << "n " << c.n;
    JexBitSetDestruct(&b);
    JexBitSetDestruct(&m);
  }
  // A whole word of set bits with the mask filling all words but one.
  JexBitSet b, m;
  JexBitSetConstruct(&b, fa);
  JexBitSetConstruct(&m, fa);
  // The mask covers bits 64 to 255, leaving only word 0 to be compared. Clearing bit 100 is hidden
  // by the mask; clearing bit 10 makes word 0 mixed and turns the answer to false.
  JexBitSetInsertRange(&b, 0, 256);
  JexBitSetInsertRange(&m, 64, 256);
  JexBitSetErase(&b, 100);
  EXPECT_TRUE(JexBitSetIsUniformOutside(&b, &m, 256));
  JexBitSetErase(&b, 10);
  EXPECT_FALSE(JexBitSetIsUniformOutside(&b, &m, 256));
  JexBitSetDestruct(&b);
  JexBitSetDestruct(&m);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

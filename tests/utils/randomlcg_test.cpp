/*
 * Checks a 48-bit linear congruential generator against fixed outputs, against glibc's functions
 * stepped side by side, and through its byte-filling interface. The uniform, unit and exponential
 * draws are tested apart from it, on a scripted generator that plugs in through the same kind of
 * operations table and hands out chosen 32-bit values. The last test joins both and counts uniform
 * draws from the real generator.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "jex/utils/jexrandomgenerator.h"
#include "jex/utils/jexrandomlcg.h"

TEST(RandomLcg, SeedZeroGivesTheKnownOutputs) {
  uint64_t state;
  JexRandomLcgSeed(&state, 0);
  // The output is taken before the state steps, so seed 0 gives 0 first. The next state, 0xB, has
  // nothing above bit 15, and 0x40942DE6BA then gives 0x40942D.
  const uint32_t expected[] = {0, 0, 0x40942D, 0xAA8544E};
  for (uint32_t e : expected) EXPECT_EQ(JexRandomLcgNext(&state), e);
}

TEST(RandomLcg, SeedKeepsOnlyTheLow48Bits) {
  uint64_t a, b;
  JexRandomLcgSeed(&a, 0xFFFF123456789ABCull);
  JexRandomLcgSeed(&b, 0x0000123456789ABCull);
  EXPECT_EQ(a, 0x123456789ABCull);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(JexRandomLcgNext(&a), JexRandomLcgNext(&b));
}

// glibc's jrand48 steps the same 48-bit state with the same multiplier and
// addend (after seed48 has reset them) and returns bits 47..16 of the new
// state, which is our next output.
TEST(RandomLcg, MatchesGlibcJrand48AndNrand48) {
  const uint64_t seeds[] = {
      0, 1, 0x5DEECE66Dull, 0x123456789ABCull, 0xFFFFFFFFFFFFull, 0xDEADBEEF0000ull};
  for (uint64_t seed : seeds) {
    unsigned short seedWords[3] = {(unsigned short)seed, (unsigned short)(seed >> 16),
                                   (unsigned short)(seed >> 32)};
    seed48(seedWords);
    // Two copies, because jrand48 and nrand48 each advance the array they are given.
    unsigned short x[3] = {seedWords[0], seedWords[1], seedWords[2]};
    unsigned short y[3] = {seedWords[0], seedWords[1], seedWords[2]};
    uint64_t state;
    JexRandomLcgSeed(&state, seed);
    JexRandomLcgNext(&state);  // the output of the seed itself
    for (int i = 0; i < 1000; ++i) {
      uint64_t peek = state;
      uint32_t ours = JexRandomLcgNext(&state);
      ASSERT_EQ(ours, (uint32_t)jrand48(x)) << "seed " << seed << " step " << i;
      ASSERT_EQ(ours >> 1, (uint32_t)nrand48(y)) << "seed " << seed << " step " << i;
      ASSERT_EQ(peek >> 16, ours);
    }
  }
}

TEST(RandomLcg, GetBytesStoresLittleEndianWordsAndAPartialTail) {
  // Seven bytes take two outputs, the second giving only its low three bytes; zero bytes must
  // leave the state alone.
  for (JexSizeT n : {0u, 1u, 3u, 4u, 7u, 8u, 13u}) {
    JexRandomLcg g;
    JexRandomLcgConstruct(&g, 0x1234);
    uint64_t state = 0x1234;
    std::vector<uint8_t> expected;
    while (expected.size() < n) {
      uint32_t v = JexRandomLcgNext(&state);
      for (int k = 0; k < 4 && expected.size() < n; ++k)
        expected.push_back((uint8_t)(v >> (8 * k)));
    }
    std::vector<uint8_t> out(n + 1, 0xEE);
    JexRandomGeneratorGenerate(&g.generator, out.data(), n);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), expected) << n;
    EXPECT_EQ(out[n], 0xEE) << "wrote past the end for n = " << n;
    EXPECT_EQ(g.state, state) << "one output per started group of four, n = " << n;
  }
}

namespace {
// A generator that hands out a scripted sequence of 32-bit values.
struct Scripted {
  // Must stay the first member, because ScriptedGenerate casts the generator pointer back to
  // Scripted.
  JexRandomGenerator generator;
  std::vector<uint32_t> values;
  size_t next;
};
void ScriptedGenerate(JexRandomGenerator* g, void* buffer, JexSizeT count) {
  Scripted* s = reinterpret_cast<Scripted*>(g);
  ASSERT_EQ(count, 4u);
  // at() throws past the end of the script, so one draw too many fails the test.
  uint32_t v = s->values.at(s->next++);
  memcpy(buffer, &v, 4);
}
const JexRandomGeneratorOps kScripted = {.generate = ScriptedGenerate};
}  // namespace

TEST(RandomDraws, UniformRejectsTheBiasedTopAndDrawsNothingBelowTwo) {
  Scripted s{{&kScripted}, {}, 0};
  EXPECT_EQ(JexRandomGetUniform(&s.generator, 0), 0u);
  EXPECT_EQ(JexRandomGetUniform(&s.generator, 1), 0u);
  EXPECT_EQ(s.next, 0u);
  // n = 3: limit = 0x55555555, values >= 0xFFFFFFFF are drawn again.
  s.values = {0xFFFFFFFFu, 0xFFFFFFFEu, 0x55555554u, 0x55555555u, 0};
  EXPECT_EQ(JexRandomGetUniform(&s.generator, 3), 2u);
  EXPECT_EQ(s.next, 2u);
  EXPECT_EQ(JexRandomGetUniform(&s.generator, 3), 0u);
  EXPECT_EQ(JexRandomGetUniform(&s.generator, 3), 1u);
  EXPECT_EQ(JexRandomGetUniform(&s.generator, 3), 0u);
}

// Draw 0 maps to half a step, 2^-33, which keeps the unit value above zero. The exponential maps
// draw 0 to exactly 0.0 instead, and 0x80000000 to 2 ln 2.
TEST(RandomDraws, UnitAndExponential) {
  Scripted s{{&kScripted}, {0, 0xFFFFFFFFu, 0x80000000u, 0}, 0};
  double lo = JexRandomGetUnit(&s.generator);
  double hi = JexRandomGetUnit(&s.generator);
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  EXPECT_DOUBLE_EQ(lo, 1.0 / 8589934592.0);
  EXPECT_DOUBLE_EQ(JexRandomGetExponential(&s.generator, 2.0), -log(0.5) * 2.0);
  EXPECT_DOUBLE_EQ(JexRandomGetExponential(&s.generator, 2.0), 0.0);
}

TEST(RandomDraws, UniformOverTheLcgCoversTheRange) {
  JexRandomLcg g;
  JexRandomLcgConstruct(&g, 42);
  int counts[6] = {0};
  for (int i = 0; i < 6000; ++i) {
    uint32_t v = JexRandomGetUniform(&g.generator, 6);
    ASSERT_LT(v, 6u);
    ++counts[v];
  }
  // A fair share is 1000, and the fixed seed makes the counts repeatable.
  for (int c : counts) EXPECT_GT(c, 800);
}

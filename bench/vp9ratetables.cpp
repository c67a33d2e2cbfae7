// The VP9 encoder's coefficient token rate from its per-frame rate tables
// beside a straightforward reference in the same run: a walk of the
// format's token syntax that prices every coded bit from the frame's
// probabilities (the form mode decision used before the tables existed).
// Blocks of quantised levels as an encoder at a middle quantiser makes
// them: a few larger levels at low frequencies, sparse ones above. Also the
// cost of building the tables for a frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratetables.h"

namespace {

// Both rate benchmarks draw their input from this: the same seed gives them identical blocks for
// one size, so their timings compare and their rates must agree. Here t is the base-2 logarithm of
// the transform side, 2 to 5, levels holds raster blocks with a fixed row stride of 64, and
// nonZero[k] counts the nonzero entries of levels[k].
struct Blocks {
  uint32_t t;
  std::vector<std::vector<int16_t>> levels;  // stride 64
  std::vector<uint16_t> nonZero;
};

Blocks MakeBlocks(uint32_t t, uint32_t count) {
  Blocks b{t, {}, {}};
  std::mt19937 rng(11 + t);
  const uint32_t side = 1u << t;
  for (uint32_t k = 0; k < count; ++k) {
    std::vector<int16_t> levels(64 * 64, 0);
    uint16_t nz = 0;
    for (uint32_t r = 0; r < side; ++r)
      for (uint32_t c = 0; c < side; ++c) {
        const uint32_t f = r + c;  // frequency
        // Chance in percent that a position is nonzero. Nothing forces a hit, so a block can stay
        // empty with a count of 0; the reference then prices only the end-of-block bit.
        const uint32_t chance = f < 2 ? 80 : f < 4 ? 40 : f < 8 ? 12 : 2;
        if (rng() % 100 >= chance) continue;
        // Magnitudes reach 24, 6 or 2 by frequency band, so the largest tokens of the syntax are
        // not exercised.
        int v = 1 + (int)(rng() % (f < 2 ? 24u : f < 4 ? 6u : 2u));
        if (rng() & 1) v = -v;
        levels[r * 64 + c] = (int16_t)v;
        ++nz;
      }
    b.levels.push_back(std::move(levels));
    b.nonZero.push_back(nz);
  }
  return b;
}

const JexVp9FrameContext& Context() {
  static const JexVp9FrameContext fc = [] {
    JexVp9FrameContext c;
    JexVp9DecSetDefaultProbs(&c);
    return c;
  }();
  return fc;
}

// p is the probability of a 0 bit in 256ths, so a 1 is looked up at the complement: p = 64 reads
// entry 192. Costs are in units of 1/512 bit.
uint32_t Bit(uint32_t b, uint8_t p) { return JexVp9EncBitCosts()[b ? 256 - p : p]; }

// The reference: every bit of the token syntax priced from its probability.
uint32_t ReferenceRate(const JexVp9FrameContext& fc, const int16_t* levels, uint32_t t,
                       uint32_t ctx) {
  static const uint8_t kEnergy[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};
  // The last entry is a sentinel that ends the category search at k = 5 for large magnitudes.
  static const int kBase[7] = {5, 7, 11, 19, 35, 67, 1 << 30};
  static const int kBits[6] = {1, 2, 3, 4, 5, 14};
  // Each node is a pair of entries: a positive value is the index of the next pair, a negative one
  // is a leaf holding the negated token.
  static const int8_t kTree[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
  const uint8_t* cat[6] = {JexVp9Cat1Prob, JexVp9Cat2Prob, JexVp9Cat3Prob,
                           JexVp9Cat4Prob, JexVp9Cat5Prob, JexVp9Cat6Prob};
  const uint8_t* bands = t == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  const uint16_t* scan;
  const uint16_t* nb;
  JexVp9GetScanOrder_(t - 2, 0, &scan, &nb);
  // 16, 64, 256 or 1024 coefficients; the largest exactly fills cache.
  const uint32_t n = 16u << (2 * (t - 2));
  uint32_t eob = 0;
  // A scan entry packs the row in its high byte and the column in its low byte. eob ends one past
  // the last nonzero level in scan order.
  for (uint32_t i = 0; i < n; ++i)
    if (levels[(scan[i] >> 8) * 64 + (scan[i] & 255)] != 0) eob = i + 1;
  uint8_t cache[1024];
  uint32_t rate = 0, i = 0;
  bool afterZero = false;
  for (; i < eob; ++i) {
    const uint8_t* p = fc.coef[t - 2][0][1][bands[i]][ctx];
    const uint32_t r = scan[i] >> 8, c = scan[i] & 255;
    const int a = std::abs(levels[r * 64 + c]);
    // The syntax codes no more-coefficients bit after a zero token, since a block cannot end on
    // one.
    if (!afterZero) rate += Bit(1, p[0]);
    uint32_t token = 0;
    if (a == 0) {
      rate += Bit(0, p[1]);
    } else {
      rate += Bit(1, p[1]);
      if (a == 1) {
        token = 1;
        rate += Bit(0, p[2]);
      } else {
        rate += Bit(1, p[2]);
        int k = -1;
        if (a <= 4) {
          token = (uint32_t)a;
        } else {
          // Example: a = 24 lies in 19..34, so k = 3 and the token is 8. Its path 1101 visits
          // nodes 0, 6, 10 and 12, then the offset 24 - 19 = 5 is priced as the four bits 0101.
          k = 0;
          while (a >= kBase[k + 1]) ++k;
          token = 5 + (uint32_t)k;
        }
        // The tail below ONE: the token's path (branch bits, first
        // highest, and their count) through the Pareto-probability tree.
        static const uint8_t kPath[11][2] = {{0, 0},  {0, 0},  {0, 2},  {2, 3},
                                             {3, 3},  {4, 3},  {5, 3},  {12, 4},
                                             {13, 4}, {14, 4}, {15, 4}};
        const uint8_t* tail = JexVp9Pareto8Full[p[2] - 1];
        int node = 0;
        for (int bit = kPath[token][1] - 1; bit >= 0; --bit) {
          const uint32_t b = (kPath[token][0] >> bit) & 1;
          rate += Bit(b, tail[node >> 1]);
          node = kTree[node + (int)b];
        }
        if (k >= 0)
          for (int bit = kBits[k] - 1, j = 0; bit >= 0; --bit, ++j)
            rate += Bit(((a - kBase[k]) >> bit) & 1, cat[k][j]);
      }
      // The sign is an even-odds bit, which costs exactly one bit.
      rate += 512;
    }
    cache[(r << t) + c] = kEnergy[token];
    afterZero = token == 0;
    // The next context is the rounded mean of two neighbours' energies, for example 2 and 5 give
    // 4. Both neighbours come earlier in the scan, so cache needs no initialising. The guard keeps
    // the last position from reading past the scan.
    if (i + 1 < n) {
      const uint32_t next = ((uint32_t)(scan[i + 1] >> 8) << t) + (scan[i + 1] & 255);
      ctx = (1 + cache[nb[2 * next]] + cache[nb[2 * next + 1]]) >> 1;
    }
  }
  // A block that ends early pays for the bit saying so, in the band and context of the first
  // uncoded position; a full block has no such bit.
  if (i < n) rate += Bit(0, fc.coef[t - 2][0][1][bands[i]][ctx][0]);
  return rate;
}

void BM_TokenRateTables(benchmark::State& state) {
  const Blocks b = MakeBlocks((uint32_t)state.range(0), 64);
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const uint8_t* bands = b.t == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  uint8_t cache[1024];
  uint64_t sum = 0;
  for (auto _ : state)
    for (size_t k = 0; k < b.levels.size(); ++k)
      sum += JexVp9EncCoefTokenRate_(b.levels[k].data(), 64, b.nonZero[k], cache, bands, 0, b.t,
                                     0, 1, 0, tables);
  // Keeps the summed rates live so the compiler cannot drop the timed calls.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)b.levels.size());
}
BENCHMARK(BM_TokenRateTables)->DenseRange(2, 5);

void BM_TokenRateReference(benchmark::State& state) {
  const Blocks b = MakeBlocks((uint32_t)state.range(0), 64);
  const JexVp9FrameContext& fc = Context();
  // Both give the same rates.
  const JexVp9EncRateTables* tables = JexVp9EncDefaultRateTables();
  const uint8_t* bands = b.t == 2 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  uint8_t cache[1024];
  // Checked before timing starts, so the comparison costs the measurement nothing. It holds only
  // while the default tables are built from the same probabilities as Context().
  for (size_t k = 0; k < b.levels.size(); ++k)
    if (ReferenceRate(fc, b.levels[k].data(), b.t, 0) !=
        JexVp9EncCoefTokenRate_(b.levels[k].data(), 64, b.nonZero[k], cache, bands, 0, b.t, 0, 1,
                                0, tables)) {
      state.SkipWithError("the reference and the tables disagree");
      return;
    }
  uint64_t sum = 0;
  for (auto _ : state)
    for (size_t k = 0; k < b.levels.size(); ++k) sum += ReferenceRate(fc, b.levels[k].data(), b.t, 0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)b.levels.size());
}
BENCHMARK(BM_TokenRateReference)->DenseRange(2, 5);

void BM_RateTablesBuild(benchmark::State& state) {
  // Allocated once and overwritten by every iteration, so allocation stays out of the timing.
  auto tables = std::make_unique<JexVp9EncRateTables>();
  for (auto _ : state) {
    JexVp9EncRateTablesBuild(tables.get(), &Context());
    benchmark::DoNotOptimize(tables->tokenRate[0][0]);
  }
}
BENCHMARK(BM_RateTablesBuild);

}  // namespace

BENCHMARK_MAIN();

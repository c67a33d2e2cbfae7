// VP9 tile, superblock and coding-unit decoding.
#include "jex/video/vp9/codec/decoder/jexvp9dectile.h"

#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/common/jexvp9intra.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"

namespace {
// The order of the enumerators carries meaning: the 13-entry tables below are indexed by these
// values, a test such as bsize < kBlock8x8 picks out the three sizes below 8x8, and SubSize steps
// from a square size to its parts by subtraction. Inserting or reordering a size breaks all three
// uses.
enum BlockSize : uint8_t {
  kBlock4x4,
  kBlock4x8,
  kBlock8x4,
  kBlock8x8,
  kBlock8x16,
  kBlock16x8,
  kBlock16x16,
  kBlock16x32,
  kBlock32x16,
  kBlock32x32,
  kBlock32x64,
  kBlock64x32,
  kBlock64x64,
};

// The values are the leaf numbers ReadPartition gets from the partition tree and also the last
// index of the partition counters, so they must stay in this order.
enum Partition { kNone, kHorz, kVert, kSplit };

// log2 of the width and height in samples.
const uint8_t kLog2Width[13] = {2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6};
const uint8_t kLog2Height[13] = {2, 3, 2, 3, 4, 3, 4, 5, 4, 5, 6, 5, 6};
// The largest luma transform per block size, as 0 for 4x4 up to 3 for 32x32. It follows the
// shorter side: 16x32 gives 2, a 16x16 transform, and 64x64 stays at 3.
const uint8_t kMaxTxSize[13] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3};
// Indexed by the frame's transform mode. The last entry serves units of a select-mode frame that
// do not read a size of their own, and ReadTxSize still limits it to what fits the block.
const uint8_t kBiggestTx[5] = {0, 1, 2, 3, 3};
// Partition context bits of a block size: {above, left}.
const uint8_t kPartitionContext[13][2] = {{15, 15}, {15, 14}, {14, 15}, {14, 14}, {14, 12},
                                          {12, 14}, {12, 12}, {12, 8},  {8, 12},  {8, 8},
                                          {8, 0},   {0, 8},   {0, 0}};
// Sub-size of a square block size by partition.
uint8_t SubSize(uint8_t square, int partition) {
  // The sizes are listed so that each square is preceded by its wide half, its tall half and the
  // next smaller square. For kBlock64x64 (12), kHorz gives 11 (64x32), kVert 10 (32x64) and kSplit
  // 9 (32x32).
  switch (partition) {
    case kNone:
      return square;
    case kHorz:
      return (uint8_t)(square - 1);
    case kVert:
      return (uint8_t)(square - 2);
    default:
      return square == kBlock8x8 ? (uint8_t)kBlock4x4 : (uint8_t)(square - 3);
  }
}

// A positive entry is the index of the next pair, and an entry of 0 or less is a negated leaf.
// Bits 1, 0, 1 go from pair 0 to pair 4, then pair 10, then entry 11, which holds -5: segment 5.
// The probabilities used are numbers 0, 2 and 5, half of each pair's index.
const int8_t kSegmentTree[14] = {2, 4, 6, 8, 10, 12, 0, -1, -2, -3, -4, -5, -6, -7};
// The token tree below ONE: TWO, THREE, FOUR and the six categories.
const int8_t kCoefConTree[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
// Maps a token (0 to 10) to the weight it has in the contexts of later coefficients. The highest
// weight is 5, so the rounded mean of two neighbours, (1 + 5 + 5) >> 1, is at most 5 and stays
// inside the six contexts of a band.
const uint8_t kEnergyClass[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};
// Each base follows the last value of the category before it: base 5 with 1 extra bit covers 5 and
// 6, base 7 with 2 bits covers 7 to 10, base 11 with 3 bits covers 11 to 18, and so on up to 67.
const int16_t kCategoryBase[6] = {5, 7, 11, 19, 35, 67};
// Transform type by intra mode: 0 DCT both ways, 1 ADST vertical, 2 ADST
// horizontal, 3 ADST both ways.
const uint8_t kModeToTxType[10] = {0, 1, 2, 0, 3, 1, 2, 2, 1, 3};

constexpr uint32_t kIntermediateStride = 128;
// Superblock rows the loop filter takes at a time behind the decoding:
// fewer switches between the two sets of code, rows still in the cache.
constexpr uint32_t kFilterBatchRows = 3;
constexpr uint32_t kIntermediateRows = 320;
const uint8_t kSizeGroup[13] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3};

// A transform block's scan: the positions in coding order as raster
// indices (row x width + column), which the token reader stores at and the
// clearing of used coefficients reads, and the neighbours of each raster
// position whose tokens give the context.
struct ScanOrder {
  const uint16_t* raster;
  const uint16_t* neighbours;
};

// The scan orders of every transform size and intra mode, made once from
// the codec's row and column scans.
struct ScanOrders {
  // [transform size][intra mode]; other blocks use mode 0's.
  ScanOrder byMode[4][10];
  // Three tables per transform size are enough because the ten modes of a size share at most three
  // distinct scans; modes with the same scan point at the same table.
  uint16_t raster[4][3][32 * 32];

  // For each size the constructor converts a scan the first time a mode returns it and reuses the
  // result for later modes. A scan entry packs the row in its high byte and the column in its low
  // byte: 0x0203 in an 8x8 block becomes 2 x 8 + 3 = 19.
  ScanOrders() {
    for (uint32_t txSize = 0; txSize < 4; ++txSize) {
      const uint32_t log2n = 2 + txSize, count = 1u << (2 * log2n);
      const uint16_t* seen[3] = {};
      for (uint32_t mode = 0; mode < 10; ++mode) {
        const uint16_t* scan;
        const uint16_t* neighbours;
        JexVp9GetScanOrder_(txSize, mode, &scan, &neighbours);
        uint32_t k = 0;
        while (k < 2 && seen[k] != nullptr && seen[k] != scan) ++k;
        // The search above stops at the slot that already holds this scan, at the first empty
        // slot, or at slot 2. The conversion runs only when the slot does not hold the scan yet.
        if (seen[k] != scan) {
          seen[k] = scan;
          for (uint32_t i = 0; i < count; ++i)
            raster[txSize][k][i] =
                (uint16_t)(((uint32_t)(scan[i] >> 8) << log2n) + (scan[i] & 0xFF));
        }
        // The neighbour table is kept as a pointer, not copied, so it must outlive these orders.
        // It is read by raster position, two entries for each.
        byMode[txSize][mode] = {raster[txSize][k], neighbours};
      }
    }
  }
};

// The tables are built on the first call, under the language's guarantee that a local static is
// initialised once even with several threads, and are read-only afterwards, so every decoder can
// share them.
const ScanOrders& GetScanOrders() {
  static const ScanOrders orders;
  return orders;
}

// The working state of the tile being decoded. One record serves all tiles of a frame in turn: the
// frame-wide parts are set once, while the column limits, the boolean decoder and the left
// contexts are replaced whenever JexVp9DecodeTiles_ moves to another tile or superblock row.
struct Tile {
  JexVp9DecFrameState* s;
  const ScanOrders* scans;
  JexVp9BoolDecoder bd;
  uint32_t miColStart;
  uint32_t miColEnd;
  // The left contexts cover one superblock's height: 16 units of 4x4 in luma, of which chroma uses
  // the first 8, and 8 units of 8x8 for partition and segment prediction. They are indexed with
  // the row modulo 8.
  uint8_t leftEntropy[3][16];
  uint8_t leftPartition[8];
  uint8_t leftSegmentPrediction[8];
  // Dequantisers of the frame: [segment][luma, chroma][DC, AC].
  int32_t dequant[8][2][2];
  // All zero between transform blocks. The token reader stores only nonzero tokens and leaves the
  // other positions alone, so InverseTransformAdd must clear whatever a block has used.
  alignas(32) int16_t coefficients[32 * 32];
  // Token weights by raster position. It is not cleared between blocks: a position's neighbours
  // come earlier in the scan, so their entries have been written for the current block before they
  // are read.
  uint8_t tokenCache[32 * 32];
  alignas(32) uint8_t intermediate[kIntermediateStride * kIntermediateRows];
};

// Sets the n bytes of a context run (n a power of two up to 16 in the
// tile walk) with stores of a fixed size instead of a library call.
inline void FillContext(uint8_t* p, uint8_t value, uint32_t n) {
  switch (n) {
    case 1:
      p[0] = value;
      break;
    case 2:
      memset(p, value, 2);
      break;
    case 4:
      memset(p, value, 4);
      break;
    case 8:
      memset(p, value, 8);
      break;
    case 16:
      memset(p, value, 16);
      break;
    default:
      memset(p, value, n);
      break;
  }
}

// Whether any of the n context bytes at p (n 1, 2, 4 or 8: a transform
// block's run) is set, read as one word.
inline uint32_t AnySet(const uint8_t* p, uint32_t n) {
  switch (n) {
    case 1:
      return p[0] != 0;
    case 2: {
      uint16_t w;
      memcpy(&w, p, 2);
      return w != 0;
    }
    case 4: {
      uint32_t w;
      memcpy(&w, p, 4);
      return w != 0;
    }
    default: {
      uint64_t w;
      memcpy(&w, p, 8);
      return w != 0;
    }
  }
}

// Sets a transform block's run of n context bytes to value, and to 0 those
// at and beyond `inside` (the positions left before the frame's edge).
inline void SetContextRun(uint8_t* p, uint8_t value, uint32_t n, int32_t inside) {
  if ((int32_t)n <= inside) {
    FillContext(p, value, n);
    return;
  }
  // A block that crosses the frame's edge marks just the part inside. With n = 8 and inside = 3,
  // bytes 0 to 2 take the value and bytes 3 to 7 become 0, so a later AnySet over the run does not
  // count positions outside the frame as coded.
  for (uint32_t i = 0; i < n; ++i) p[i] = (int32_t)i < inside ? value : 0;
}

// The boolean decoder's state in locals for a run of symbols: the stores
// of the coefficient loop (bytes among them) could otherwise alias it and
// force every read back to memory. Store() hands the state back.
struct LocalBits {
  uint64_t value;
  int32_t count;
  uint32_t range;
  const uint8_t* next;
  const uint8_t* end;
  JexVp9BoolDecoder* home;

  // While this copy is in use the decoder at home is out of date. Code that calls a reader working
  // on home must call Store() first and Reload() afterwards, or symbols are read twice or lost.
  // The destructor does not write back.
  explicit LocalBits(JexVp9BoolDecoder* d)
      : value(d->value), count(d->count), range(d->range), next(d->next), end(d->end), home(d) {}

  [[gnu::always_inline]] void Store() const {
    home->value = value;
    home->count = count;
    home->range = range;
    home->next = next;
  }

  // Takes the state back after an out-of-line reader has run on it.
  [[gnu::always_inline]] void Reload() {
    // The end pointer is left out because reading does not move it.
    value = home->value;
    count = home->count;
    range = home->range;
    next = home->next;
  }

  [[gnu::always_inline]] void Fill() {
    // The fast path loads eight bytes at once, so it needs eight readable bytes before the end.
    // The last bytes of a tile go through the out-of-line function below.
    if (end - next >= 8) {
      // As JexVp9BoolDecoderFill_: the whole bytes that fit below the bits
      // still held.
      const int32_t shift = 48 - count;
      // With count = -1, 7 bits are still held at the top of value. Then shift is 49, bytes is 7,
      // and the 56 new bits are moved left by 1 so that they end right below the held ones. The
      // count becomes 55.
      const uint32_t bytes = (uint32_t)(shift >> 3) + 1;
      uint64_t big;
      memcpy(&big, next, 8);
      big = __builtin_bswap64(big);
      value |= (big >> (64 - 8 * bytes)) << (shift - 8 * (int32_t)(bytes - 1));
      next += bytes;
      count += 8 * (int32_t)bytes;
      return;
    }
    // The out-of-line fill works on the decoder at home, so the state is stored first and taken
    // back after it. The range plays no part in a fill and keeps its local value.
    Store();
    JexVp9BoolDecoderFill_(home);
    value = home->value;
    count = home->count;
    next = home->next;
  }

  [[gnu::always_inline]] uint32_t Read(uint32_t probability) {
    // The same as 1 + (((range - 1) * probability) >> 8), which for probabilities 1 to 255 keeps
    // both parts of the range above zero. Range 200 with probability 128 splits at 100.
    const uint32_t split = (range * probability + (256 - probability)) >> 8;
    // The fill must come before the comparison, since value may hold too few bits for it. It is
    // done on demand here, so count may be negative between two reads.
    if (count < 0) Fill();
    const uint64_t bigSplit = (uint64_t)split << 56;
    uint32_t bit;
    if (value >= bigSplit) {
      range -= split;
      value -= bigSplit;
      bit = 1;
    } else {
      range = split;
      bit = 0;
    }
    // Scales the range back up to at least 128 and moves value by the same number of bits. A range
    // of 100 after the split is shifted by 1 and becomes 200, at the cost of one bit of count.
    const uint32_t shift = kJexVp9RangeShifts.shift[range];
    range <<= shift;
    value <<= shift;
    count -= (int32_t)shift;
    return bit;
  }

  [[gnu::always_inline]] int32_t ReadTree(const int8_t* tree, const uint8_t* probabilities) {
    // Each step reads one bit with the probability of the current pair and follows the entry it
    // selects. The walk ends at an entry of 0 or less, so leaf 0 can be stored as a plain 0: no
    // entry points back to the root.
    int32_t i = 0;
    while ((i = tree[i + Read(probabilities[i >> 1])]) > 0) {
    }
    return -i;
  }

  [[gnu::always_inline]] uint32_t ReadExtra(const uint8_t* probs, uint32_t n) {
    uint32_t v = 0;
    // The most significant bit comes first. Token 6 with the bits 1 and 0 gives 2, which
    // ReadCategoryValue adds to the base 7 for a value of 9.
    for (uint32_t i = 0; i < n; ++i) v = (v << 1) | Read(probs[i]);
    return v;
  }
};

// The value of a category token (5 .. 10): the category's base and its
// extra bits, read out of the token loop, which meets them seldom.
[[gnu::noinline]] int32_t ReadCategoryValue(JexVp9BoolDecoder* decoder, int32_t token) {
  struct Category {
    const uint8_t* probabilities;
    uint32_t bits;
  };
  static const Category kCategories[6] = {{JexVp9Cat1Prob, 1}, {JexVp9Cat2Prob, 2},
                                          {JexVp9Cat3Prob, 3}, {JexVp9Cat4Prob, 4},
                                          {JexVp9Cat5Prob, 5}, {JexVp9Cat6Prob, 14}};
  const Category& c = kCategories[token - 5];
  // Works on a second local copy, so the token loop has to store its own copy before the call and
  // reload it afterwards.
  LocalBits bd(decoder);
  const int32_t value = kCategoryBase[token - 5] + (int32_t)bd.ReadExtra(c.probabilities, c.bits);
  bd.Store();
  return value;
}

// Reads one transform block's tokens into t->coefficients (raster, stride
// 4 << txSize), dequantised; scan holds the raster index of each position
// in coding order. Returns the end of block.
template <bool kCounted>
uint32_t ReadTokensT(Tile* t, uint32_t plane, uint32_t txSize, const uint16_t* scan,
                     const uint16_t* neighbours, uint32_t ctx, uint32_t ref, int32_t dqDc,
                     int32_t dqAc) {
  const JexVp9FrameContext* fc = t->s->probabilities;
  const uint32_t type = plane > 0 ? 1 : 0;
  // The number of coefficients in the block: 16, 64, 256 or 1024.
  const uint32_t maxEob = 16u << (2 * txSize);
  // Coefficients of 32x32 blocks are halved after dequantisation.
  const int32_t shift = txSize == 3 ? 1 : 0;
  const uint8_t(*probs)[6][3] = fc->coef[txSize][type][ref];
  uint32_t(*coefCounts)[6][4] = nullptr;
  uint32_t(*eobCounts)[6] = nullptr;
  // A compile-time constant in each instance, so the instance without counters carries no test for
  // them inside the loop.
  if (kCounted) {
    coefCounts = t->s->counts->coef[txSize][type][ref];
    eobCounts = t->s->counts->eobChecks[txSize][type][ref];
  }
  const uint8_t* bands = txSize == 0 ? JexVp9CoefbandTrans4x4 : JexVp9CoefbandTrans8x8Plus;
  int16_t* coefficients = t->coefficients;
  uint8_t* tokenCache = t->tokenCache;
  LocalBits bd(&t->bd);
  uint32_t c = 0;
  // The DC step applies to scan position 0 alone. Every path past a position, zero or not,
  // switches dq to the AC step.
  int32_t dq = dqDc;
  while (c < maxEob) {
    uint32_t band = bands[c];
    const uint8_t* p = probs[band][ctx];
    // Counts how often the end-of-block question was asked. After a zero token the next position
    // is read without that question, so the inner loop below does not touch this counter.
    if (kCounted) ++eobCounts[band][ctx];
    if (!bd.Read(p[0])) {
      if (kCounted) ++coefCounts[band][ctx][3];
      break;
    }
    // The inner loop runs over zero tokens. A zero cannot be the last token before an end of
    // block, so the stream has no end check after one, and this loop asks only whether the next
    // token is zero too.
    while (!bd.Read(p[1])) {
      if (kCounted) ++coefCounts[band][ctx][0];
      dq = dqAc;
      tokenCache[scan[c]] = 0;
      ++c;
      // Zeros may run up to the last position. The block then ends without an end symbol, and the
      // check has to come before scan[c] is read beyond the table.
      if (c >= maxEob) {
        bd.Store();
        return c;
      }
      const uint32_t at = scan[c];
      // The context is the rounded mean of the weights of two positions already decoded: weights 2
      // and 3 give (1 + 2 + 3) >> 1 = 3. The neighbour table is indexed by raster position, hence
      // scan[c] and not c.
      ctx = (1 + tokenCache[neighbours[2 * at]] + tokenCache[neighbours[2 * at + 1]]) >> 1;
      band = bands[c];
      p = probs[band][ctx];
    }
    int32_t token;
    int32_t value;
    if (!bd.Read(p[2])) {
      if (kCounted) ++coefCounts[band][ctx][1];
      token = 1;
      value = 1;
    } else {
      if (kCounted) ++coefCounts[band][ctx][2];
      // The probabilities of the larger tokens are not stored in the context: the third
      // probability selects a whole row of the table. It is at least 1, so the row index starts at
      // 0.
      token = bd.ReadTree(kCoefConTree, JexVp9Pareto8Full[p[2] - 1]);
      if (token <= 4) {
        value = token;
      } else {
        // The category reader works on t->bd itself, so the local state is handed over and taken
        // back around the call.
        bd.Store();
        value = ReadCategoryValue(&t->bd, token);
        bd.Reload();
      }
    }
    // The value is scaled while still positive and gets its sign afterwards, so halving rounds
    // towards zero for both signs: 3 x 9 = 27 becomes 13 or -13.
    const int32_t v = (value * dq) >> shift;
    const uint32_t at = scan[c];
    coefficients[at] = (int16_t)(bd.Read(128) ? -v : v);
    tokenCache[at] = kEnergyClass[token];
    ++c;
    if (c < maxEob) {
      // The context of the next position can be computed only now, because the coefficient just
      // stored may be one of its neighbours. After the last position there is no scan entry left
      // to look at.
      const uint32_t next = scan[c];
      ctx = (1 + tokenCache[neighbours[2 * next]] + tokenCache[neighbours[2 * next + 1]]) >> 1;
    }
    dq = dqAc;
  }
  bd.Store();
  return c;
}

[[gnu::always_inline]] inline uint32_t ReadTokens(Tile* t, uint32_t plane, uint32_t txSize,
                                                  const uint16_t* scan, const uint16_t* neighbours,
                                                  uint32_t ctx, uint32_t ref, int32_t dqDc,
                                                  int32_t dqAc) {
  // The choice between counting and not counting is made once per transform block instead of once
  // per symbol.
  return t->s->counts != nullptr
             ? ReadTokensT<true>(t, plane, txSize, scan, neighbours, ctx, ref, dqDc, dqAc)
             : ReadTokensT<false>(t, plane, txSize, scan, neighbours, ctx, ref, dqDc, dqAc);
}

typedef uint8_t Bytes16 __attribute__((vector_size(16)));

// The rows of a block 4 or 8 samples wide, 16 / N of them in one value.
template <uint32_t N>
[[gnu::always_inline]] inline Bytes16 LoadRows(const uint8_t* p, uint32_t stride) {
  // Gathers the rows in a small array and loads that in one go: four rows of 4 samples or two rows
  // of 8 fill the 16 bytes. StoreRows takes them apart in the same order.
  uint8_t b[16];
  for (uint32_t r = 0; r < 16 / N; ++r) memcpy(b + r * N, p + (size_t)r * stride, N);
  Bytes16 v;
  memcpy(&v, b, 16);
  return v;
}

template <uint32_t N>
[[gnu::always_inline]] inline void StoreRows(uint8_t* p, uint32_t stride, Bytes16 v) {
  uint8_t b[16];
  memcpy(b, &v, 16);
  for (uint32_t r = 0; r < 16 / N; ++r) memcpy(p + (size_t)r * stride, b + r * N, N);
}

// Adds a constant to an n x n block with clipping to 0..255: the clipped
// magnitude is added to samples first limited to 255 - magnitude (or taken
// from samples first raised to it), byte minimum and maximum with a byte
// add or subtract, which vectorise without widening. Blocks narrower than
// 16 take several rows per vector.
template <uint32_t N>
void AddConstantN(uint8_t* dst, uint32_t stride, int32_t value) {
  if (N < 16) {
    constexpr uint32_t kRows = 16 / N;
    // Limiting the sample first keeps the byte addition from wrapping. For value 10 the limit is
    // 245: a sample of 250 is lowered to 245 and ends at 255, while one of 100 ends at 110.
    if (value >= 0) {
      const uint8_t add = value > 255 ? (uint8_t)255 : (uint8_t)value;
      const uint8_t limit = (uint8_t)(255 - add);
      for (uint32_t y = 0; y < N; y += kRows, dst += (size_t)kRows * stride) {
        Bytes16 v = LoadRows<N>(dst, stride);
        v = (v < limit ? v : limit) + add;
        StoreRows<N>(dst, stride, v);
      }
    } else {
      // The mirror case: for value -20 a sample of 5 is first raised to 20 and ends at 0. Values
      // below -255 act as -255, which already turns every sample into 0.
      const uint8_t sub = value < -255 ? (uint8_t)255 : (uint8_t)-value;
      for (uint32_t y = 0; y < N; y += kRows, dst += (size_t)kRows * stride) {
        Bytes16 v = LoadRows<N>(dst, stride);
        v = (v > sub ? v : sub) - sub;
        StoreRows<N>(dst, stride, v);
      }
    }
    return;
  }
  if (value >= 0) {
    const uint8_t add = value > 255 ? (uint8_t)255 : (uint8_t)value;
    const uint8_t limit = (uint8_t)(255 - add);
    for (uint32_t y = 0; y < N; ++y, dst += stride)
      for (uint32_t x = 0; x < N; ++x) dst[x] = (uint8_t)((dst[x] < limit ? dst[x] : limit) + add);
  } else {
    const uint8_t sub = value < -255 ? (uint8_t)255 : (uint8_t)-value;
    for (uint32_t y = 0; y < N; ++y, dst += stride)
      for (uint32_t x = 0; x < N; ++x) dst[x] = (uint8_t)((dst[x] > sub ? dst[x] : sub) - sub);
  }
}

void AddConstant(uint8_t* dst, uint32_t stride, uint32_t n, int32_t value) {
  switch (n) {
    case 4:
      AddConstantN<4>(dst, stride, value);
      break;
    case 8:
      AddConstantN<8>(dst, stride, value);
      break;
    case 16:
      AddConstantN<16>(dst, stride, value);
      break;
    default:
      AddConstantN<32>(dst, stride, value);
      break;
  }
}

// The inverse transform of the coefficients the token reader left (eob of
// them, at the scan's first raster indices), added to the prediction; the used
// coefficients are cleared for the next block.
void InverseTransformAdd(Tile* t, uint32_t txSize, uint32_t txType, bool lossless, uint8_t* dst,
                         uint32_t stride, uint32_t eob, const uint16_t* scan) {
  const int16_t* in = t->coefficients;
  const uint64_t n = 4u << txSize;
  if (eob == 1 && !lossless && txType == 0) {
    // A block of DC alone: both passes of the 2-D DCT give one value, the
    // DC scaled by cos(pi/4) twice with the transform's rounding.
    constexpr int32_t kCospi16 = 11585;
    // Example for an 8x8 block with DC 64: the first pass gives 45, the second 32, and (32 + 16)
    // >> 5 adds 1 to each of the 64 samples. The casts to 16 bits after each pass keep the
    // intermediate values in the width of a coefficient.
    int32_t v = (int32_t)(((int64_t)in[0] * kCospi16 + (1 << 13)) >> 14);
    v = (int16_t)v;
    v = (int32_t)(((int64_t)v * kCospi16 + (1 << 13)) >> 14);
    v = (int16_t)v;
    const int32_t shift = txSize == 0 ? 4 : (txSize == 1 ? 5 : 6);
    AddConstant(dst, stride, (uint32_t)n, (v + (1 << (shift - 1))) >> shift);
    t->coefficients[0] = 0;
    return;
  }
  JexVp9InvTxAdd_(in, n, dst, stride, txSize, txType, lossless);
  // Clearing one by one pays off for short blocks: up to 4 coefficients of an 8x8 block or 64 of a
  // 32x32 block. Beyond that the whole block is cleared. Both ways restore the all-zero state the
  // next block needs, as only the first eob scan positions can have been written.
  if (eob * 16 <= n * n) {
    for (uint32_t i = 0; i < eob; ++i) t->coefficients[scan[i]] = 0;
  } else {
    memset(t->coefficients, 0, n * n * sizeof(int16_t));
  }
}

// One coding unit on its way through mode reading, reconstruction and loop-filter setup. The
// record pointers refer to the unit's first 8x8 position; JexVp9DecodeCu_ copies these records
// over the rest of the unit at the end.
struct Unit {
  uint32_t miRow, miCol;
  uint8_t bsize;
  uint32_t bw8, bh8;  // in 8x8 blocks (1 for blocks below 8x8)
  // The part of the unit inside the frame, in 8x8 blocks. Unlike bw8 and bh8 it is cut at the
  // right and bottom edges, so it bounds accesses to the record arrays.
  uint32_t xMis, yMis;
  JexVp9BlockModeInfo* mi;
  JexVp9BlockMotion* mo;
  // Null when the neighbour may not be used: above in the first row of the frame, left in the
  // first column of the tile. The row above is used across tile rows, while a tile's left edge is
  // a hard border.
  const JexVp9BlockModeInfo* above;
  const JexVp9BlockModeInfo* left;
};

uint8_t SegmentQIndex(const JexVp9DecFrameHeader* h, uint32_t segment) {
  const JexVp9FrameHeader* c = &h->h;
  if (!c->segmentationEnabled || !c->featureEnabled[segment][JEX_VP9_SEG_LVL_ALT_Q])
    return h->baseQIdx;
  int32_t data = c->featureData[segment][JEX_VP9_SEG_LVL_ALT_Q];
  // The segment's data either replaces the frame's base index or is added to it. Base 60 with data
  // -70 gives -10, which the clamp turns into 0, a valid index for the step tables.
  int32_t q = c->segmentationAbsOrDeltaUpdate ? data : h->baseQIdx + data;
  return (uint8_t)std::clamp(q, 0, 255);
}

// The delta is applied after the segment's index is known, so the sum can leave the table's range
// again and is clamped a second time.
int32_t DcQ(uint32_t q, int32_t delta) { return JexVp9DcQLookup[std::clamp((int32_t)q + delta, 0, 255)]; }
int32_t AcQ(uint32_t q, int32_t delta) { return JexVp9AcQLookup[std::clamp((int32_t)q + delta, 0, 255)]; }

bool SegmentFeature(const JexVp9FrameHeader* h, uint32_t segment, uint32_t feature) {
  return h->segmentationEnabled && h->featureEnabled[segment][feature];
}

[[gnu::always_inline]] inline uint32_t ReadTxSize(Tile* t, LocalBits& bd, const Unit& u, bool allowSelect) {
  const JexVp9FrameHeader* h = &t->s->header->h;
  uint32_t maxTx = kMaxTxSize[u.bsize];
  if (allowSelect && h->txMode == JEX_VP9_TX_MODE_SELECT && u.bsize >= kBlock8x8) {
    // A missing neighbour or one without coefficients counts as the largest size this block
    // allows, since its transform size says nothing. With one neighbour missing the other counts
    // twice; with both missing the sum is 2 x maxTx and the context is 1.
    uint32_t aboveCtx = (u.above != nullptr && !u.above->skip) ? u.above->transformSize : maxTx;
    uint32_t leftCtx = (u.left != nullptr && !u.left->skip) ? u.left->transformSize : maxTx;
    if (u.left == nullptr) leftCtx = aboveCtx;
    if (u.above == nullptr) aboveCtx = leftCtx;
    // For maxTx = 3, neighbours of sizes 1 and 1 give 2 > 3, context 0, and sizes 2 and 2 give 4 >
    // 3, context 1.
    uint32_t ctx = (aboveCtx + leftCtx) > maxTx;
    const JexVp9FrameContext* fc = t->s->probabilities;
    const uint8_t* p = maxTx == 1 ? fc->tx8x8[ctx] : maxTx == 2 ? fc->tx16x16[ctx] : fc->tx32x32[ctx];
    // The size is coded as a run of ones ended by a zero, with no more bits than maxTx. A 16x16
    // block reads at most two bits, and the bits 1, 0 give size 1, an 8x8 transform.
    uint32_t tx = bd.Read(p[0]);
    if (tx != 0 && maxTx >= 2) {
      tx += bd.Read(p[1]);
      if (tx != 1 && maxTx >= 3) tx += bd.Read(p[2]);
    }
    JexVp9Counts* counts = t->s->counts;
    if (counts != nullptr) {
      if (maxTx == 1) ++counts->tx8x8[ctx][tx];
      else if (maxTx == 2) ++counts->tx16x16[ctx][tx];
      else ++counts->tx32x32[ctx][tx];
    }
    return tx;
  }
  // No symbol is read here: the unit takes the largest transform that both the block and the
  // frame's mode allow.
  return std::min<uint32_t>(maxTx, kBiggestTx[h->txMode]);
}

[[gnu::always_inline]] inline uint32_t ReadSkip(Tile* t, LocalBits& bd, const Unit& u, uint32_t segment) {
  // With the skip feature on, the flag is implied and absent from the stream. Reading a bit here
  // would put every later symbol of the tile out of step.
  if (SegmentFeature(&t->s->header->h, segment, JEX_VP9_SEG_LVL_SKIP)) return 1;
  uint32_t ctx = (u.above != nullptr ? u.above->skip : 0) + (u.left != nullptr ? u.left->skip : 0);
  uint32_t skip = bd.Read(t->s->probabilities->skip[ctx]);
  if (t->s->counts != nullptr) ++t->s->counts->skip[ctx][skip];
  return skip;
}

uint8_t AboveMode(const Unit& u, uint32_t b) {
  // Sub-blocks are numbered 0 and 1 in the upper row, 2 and 3 in the lower. The upper two look at
  // the lower row of the unit above (b + 2), the lower two at this unit's own upper row (b - 2).
  // Mode 0 stands in for a missing or inter neighbour.
  if (b == 0 || b == 1) {
    if (u.above == nullptr || u.above[0].subModes[3] >= JEX_VP9_NEARESTMV) return 0;
    return u.above->subModes[b + 2];
  }
  return u.mi->subModes[b - 2];
}

uint8_t LeftMode(const Unit& u, uint32_t b) {
  // The same by columns: sub-blocks 0 and 2 look at the right column of the unit to the left, 1
  // and 3 at this unit's own left column.
  if (b == 0 || b == 2) {
    if (u.left == nullptr || u.left->subModes[3] >= JEX_VP9_NEARESTMV) return 0;
    return u.left->subModes[b + 1];
  }
  return u.mi->subModes[b - 1];
}

[[gnu::always_inline]] inline uint8_t ReadKfYMode(LocalBits& bd, const Unit& u, uint32_t b) {
  return (uint8_t)bd.ReadTree(JexVp9IntraModeTree,
                                            JexVp9KfYModeProb[AboveMode(u, b)][LeftMode(u, b)]);
}

// Intra frames are rare in a stream: their reader stays out of the inter
// frames' path, with the decoder's state in locals of its own.
[[gnu::noinline]] void ReadIntraFrameModeInfo(Tile* t, Unit& u) {
  LocalBits bd(&t->bd);
  const JexVp9DecFrameHeader* h = t->s->header;
  JexVp9BlockModeInfo* mi = u.mi;
  // The order from here on is the order of the stream: segment id, skip flag, transform size, luma
  // modes, chroma mode. The id comes first because the skip flag may depend on its features.
  mi->segmentId = 0;
  if (h->h.segmentationEnabled && h->segmentationUpdateMap)
    mi->segmentId = (uint8_t)bd.ReadTree(kSegmentTree, h->segmentationTreeProbs);
  mi->skip = (uint8_t)ReadSkip(t, bd, u, mi->segmentId);
  mi->transformSize = (uint8_t)ReadTxSize(t, bd, u, true);
  mi->blockSize = u.bsize;
  mi->interpFilter = 0;
  // Reference 0 marks the unit as intra. The records are written in intra frames too, as the loop
  // filter takes the reference from here and the next inter frame may use this array as its
  // previous vectors.
  u.mo->refFrame[0] = 0;
  u.mo->refFrame[1] = 0;
  memset(u.mo->mv, 0, sizeof(u.mo->mv));
  switch (u.bsize) {
    case kBlock4x4:
      for (uint32_t i = 0; i < 4; ++i) mi->subModes[i] = ReadKfYMode(bd, u, i);
      break;
    case kBlock4x8:
      // Sub-modes are stored as soon as they are read and over the whole area they cover, because
      // the next sub-block uses them as context: here sub-block 1 finds its left mode in entry 0.
      mi->subModes[0] = mi->subModes[2] = ReadKfYMode(bd, u, 0);
      mi->subModes[1] = mi->subModes[3] = ReadKfYMode(bd, u, 1);
      break;
    case kBlock8x4:
      mi->subModes[0] = mi->subModes[1] = ReadKfYMode(bd, u, 0);
      mi->subModes[2] = mi->subModes[3] = ReadKfYMode(bd, u, 2);
      break;
    default: {
      uint8_t mode = ReadKfYMode(bd, u, 0);
      memset(mi->subModes, mode, 4);
      break;
    }
  }
  // The last luma sub-mode, at the lower right, stands for the whole unit when the chroma mode is
  // read.
  mi->uvMode = (uint8_t)bd.ReadTree(JexVp9IntraModeTree,
                                                  JexVp9KfUvModeProb[mi->subModes[3]]);
  bd.Store();
}

// Reconstructs every transform block of an intra unit.
[[gnu::noinline]] void JexVp9DecoderReconIntraCuWithFixedTuSize_(Tile* t, const Unit& u) {
  const JexVp9DecFrameState* s = t->s;
  const JexVp9DecFrameHeader* h = s->header;
  const JexVp9BlockModeInfo* mi = u.mi;
  JexVp9FrameBuffer* pic = s->picture;
  const int32_t(*dequant)[2] = t->dequant[mi->segmentId & 7];
  const bool lossless = h->lossless != 0;
  // Units below 8x8 are rebuilt as a full 8x8 area, two 4x4 units a side, because their record
  // describes all four sub-blocks.
  const uint32_t bwl = u.bsize < kBlock8x8 ? 1 : kLog2Width[u.bsize] - 2;  // 4x4 units, log2
  const uint32_t bhl = u.bsize < kBlock8x8 ? 1 : kLog2Height[u.bsize] - 2;
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t n4wl = bwl - ss, n4hl = bhl - ss;
    const uint32_t n4w = 1u << n4wl, n4h = 1u << n4hl;
    uint32_t txSize = mi->transformSize;
    if (plane > 0)
      txSize = u.bsize < kBlock8x8 ? 0 : std::min<uint32_t>(txSize, std::min(n4wl, n4hl));
    const uint32_t step = 1u << txSize;
    const int32_t rightEdge = (int32_t)s->size->miCols - (int32_t)u.bw8 - (int32_t)u.miCol;
    const int32_t bottomEdge = (int32_t)s->size->miRows - (int32_t)u.bh8 - (int32_t)u.miRow;
    // Counts the 4x4 columns inside the frame. A 64x64 unit at column 8 of a frame 12 blocks wide
    // has rightEdge -4: luma keeps 16 - 8 = 8 columns, chroma 8 - 4 = 4. Transform blocks starting
    // beyond that are not in the stream.
    const int32_t maxWide = (int32_t)n4w + (rightEdge >= 0 ? 0 : (rightEdge * 2) >> ss);
    const int32_t maxHigh = (int32_t)n4h + (bottomEdge >= 0 ? 0 : (bottomEdge * 2) >> ss);
    uint8_t* base = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t stride = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    const uint32_t x0 = (u.miCol * 8) >> ss, y0 = (u.miRow * 8) >> ss;
    const uint32_t frameW = (s->size->miCols * 8) >> ss, frameH = (s->size->miRows * 8) >> ss;
    uint8_t* above = s->aboveEntropy[plane] + ((u.miCol * 2) >> ss);
    uint8_t* left = t->leftEntropy[plane] + (((u.miRow & 7) * 2) >> ss);
    const int32_t qDc = dequant[ss][0], qAc = dequant[ss][1];
    for (int32_t row = 0; row < maxHigh; row += (int32_t)step) {
      for (int32_t col = 0; col < maxWide; col += (int32_t)step) {
        // Below 8x8 the luma transform is 4x4, so row and col are 0 or 1 and select the
        // sub-block's own mode. Larger units hold the same mode in all four entries.
        uint8_t mode = plane == 0 ? mi->subModes[u.bsize < kBlock8x8 ? (row << 1) + col : 3] : mi->uvMode;
        const uint32_t bs = 4u << txSize;
        const uint32_t px = x0 + (uint32_t)col * 4, py = y0 + (uint32_t)row * 4;
        uint8_t* dst = base + (size_t)py * stride + px;
        const bool haveTop = row > 0 || u.above != nullptr;
        const bool haveLeft = col > 0 || u.left != nullptr;
        const bool haveRight = (uint32_t)col + step < n4w;
        const bool aboveRight = haveRight && bs == 4;
        // The number of neighbouring samples is cut at the frame's grid of whole 8x8 blocks. Only
        // 4x4 blocks ask for samples above to the right, and then only where the unit continues on
        // that side.
        uint32_t aboveCount = haveTop ? std::min(aboveRight ? 2 * bs : bs, frameW - px) : 0;
        uint32_t leftCount = haveLeft ? std::min(bs, frameH - py) : 0;
        JexVp9PredictIntra_(dst, stride, dst, stride, (uint8_t)(txSize + 2), aboveCount, leftCount,
                            aboveRight ? 1 : 0, mode);
        // The test stands inside the loops because a skipped unit still needs each block
        // predicted. The order predict, then add the residual, block by block, matters: the next
        // block predicts from the finished samples of this one.
        if (mi->skip) continue;
        const uint32_t txType = (plane > 0 || lossless || txSize == 3) ? 0 : kModeToTxType[mode];
        // The scan follows the luma mode, just as the transform type does. Chroma and lossless
        // blocks use the entry of mode 0.
        const ScanOrder& order = t->scans->byMode[txSize][(plane > 0 || lossless) ? 0 : mode];
        const uint16_t* scan = order.raster;
        const uint16_t* neighbours = order.neighbours;
        uint8_t* a = above + col;
        uint8_t* l = left + row;
        // 0, 1 or 2: whether the blocks above and to the left had coefficients. The runs cover the
        // block's whole width and height in 4x4 units.
        const uint32_t ctx = AnySet(a, step) + AnySet(l, step);
        uint32_t eob = ReadTokens(t, plane, txSize, scan, neighbours, ctx, 0, qDc, qAc);
        const uint8_t nz = eob > 0;
        SetContextRun(a, nz, step, maxWide - col);
        SetContextRun(l, nz, step, maxHigh - row);
        if (eob > 0) InverseTransformAdd(t, txSize, txType, lossless, dst, stride, eob, scan);
      }
    }
  }
}

// Clears a unit's run of n luma context bytes (2, 4, 8 or 16) at y and the
// n / 2 chroma bytes at u and v, with stores of fixed sizes.
inline void ClearContextRuns(uint8_t* y, uint8_t* u, uint8_t* v, uint32_t n) {
  switch (n) {
    case 2:
      memset(y, 0, 2);
      u[0] = 0;
      v[0] = 0;
      break;
    case 4:
      memset(y, 0, 4);
      memset(u, 0, 2);
      memset(v, 0, 2);
      break;
    case 8:
      memset(y, 0, 8);
      memset(u, 0, 4);
      memset(v, 0, 4);
      break;
    default:
      memset(y, 0, 16);
      memset(u, 0, 8);
      memset(v, 0, 8);
      break;
  }
}

void ResetSkipContext(Tile* t, const Unit& u) {
  // The full size of the unit is cleared, also where it passes the frame's edge. The runs stay
  // inside the arrays because these are sized in whole superblocks.
  const uint32_t bw4 = u.bsize < kBlock8x8 ? 2 : 1u << (kLog2Width[u.bsize] - 2);
  const uint32_t bh4 = u.bsize < kBlock8x8 ? 2 : 1u << (kLog2Height[u.bsize] - 2);
  uint8_t* const* above = t->s->aboveEntropy;
  const uint32_t a = u.miCol * 2, l = (u.miRow & 7) * 2;
  ClearContextRuns(above[0] + a, above[1] + (a >> 1), above[2] + (a >> 1), bw4);
  ClearContextRuns(t->leftEntropy[0] + l, t->leftEntropy[1] + (l >> 1),
                   t->leftEntropy[2] + (l >> 1), bh4);
}

bool IsInter(const JexVp9BlockMotion* m) { return m->refFrame[0] > 0; }
bool HasSecond(const JexVp9BlockMotion* m) { return m->refFrame[1] > 0; }

struct Neighbours {
  const JexVp9BlockMotion* above;
  const JexVp9BlockMotion* left;
};

// The result grows with the number of intra neighbours. With both present it is 0 for none, 1 for
// one and 3 for two; a single neighbour gives 0 or 2, and no neighbour 0.
uint32_t IntraInterContext(const Neighbours& n) {
  if (n.above != nullptr && n.left != nullptr) {
    bool ai = !IsInter(n.above), li = !IsInter(n.left);
    return li && ai ? 3 : (li || ai);
  }
  if (n.above != nullptr || n.left != nullptr) return 2 * !IsInter(n.above != nullptr ? n.above : n.left);
  return 0;
}

// The context for the choice between one and two references. Two single-reference neighbours give
// 1 if exactly one of them uses the fixed reference and otherwise 0, a mixed pair gives 2 or 3,
// and two compound neighbours 4. Without neighbours the result is 1.
[[gnu::noinline]] uint32_t CompInterContext(const Neighbours& n, uint8_t fixed) {
  const JexVp9BlockMotion* a = n.above;
  const JexVp9BlockMotion* l = n.left;
  if (a != nullptr && l != nullptr) {
    if (!HasSecond(a) && !HasSecond(l)) return (a->refFrame[0] == fixed) ^ (l->refFrame[0] == fixed);
    if (!HasSecond(a)) return 2 + (a->refFrame[0] == fixed || !IsInter(a));
    if (!HasSecond(l)) return 2 + (l->refFrame[0] == fixed || !IsInter(l));
    return 4;
  }
  if (a != nullptr || l != nullptr) {
    const JexVp9BlockMotion* e = a != nullptr ? a : l;
    return !HasSecond(e) ? (e->refFrame[0] == fixed) : 3;
  }
  return 1;
}

[[gnu::noinline]] uint32_t CompRefContext(const Neighbours& n, const JexVp9DecFrameHeader* h) {
  const JexVp9BlockMotion* a = n.above;
  const JexVp9BlockMotion* l = n.left;
  // In a compound pair the fixed reference sits at the index given by its sign bias and the
  // variable one at the other index. ReadRefFrames stores the pair by the same rule, and varIdx is
  // valid here only as long as both agree.
  const uint32_t fixIdx = h->h.refFrameSignBias[h->compFixedRef];
  const uint32_t varIdx = !fixIdx;
  const uint8_t var0 = h->compVarRef[0], var1 = h->compVarRef[1], fixed = h->compFixedRef;
  if (a != nullptr && l != nullptr) {
    bool ai = !IsInter(a), li = !IsInter(l);
    if (ai && li) return 2;
    if (ai || li) {
      const JexVp9BlockMotion* e = ai ? l : a;
      if (!HasSecond(e)) return 1 + 2 * (e->refFrame[0] != var1);
      return 1 + 2 * (e->refFrame[varIdx] != var1);
    }
    bool lSg = !HasSecond(l), aSg = !HasSecond(a);
    // Reduces each neighbour to one reference: the variable one of a compound pair, or the sole
    // one of a single-reference unit. If both equal the second variable candidate the result is 0;
    // the other combinations are told apart below.
    uint8_t vrfa = aSg ? a->refFrame[0] : a->refFrame[varIdx];
    uint8_t vrfl = lSg ? l->refFrame[0] : l->refFrame[varIdx];
    if (vrfa == vrfl && var1 == vrfa) return 0;
    if (lSg && aSg) {
      if ((vrfa == fixed && vrfl == var0) || (vrfl == fixed && vrfa == var0)) return 4;
      if (vrfa == vrfl) return 3;
      return 1;
    }
    if (lSg || aSg) {
      // One neighbour is compound and one single: vrfc is the variable reference of the compound
      // one, rfs the reference of the single one.
      uint8_t vrfc = lSg ? vrfa : vrfl;
      uint8_t rfs = aSg ? vrfa : vrfl;
      if (vrfc == var1 && rfs != var1) return 1;
      if (rfs == var1 && vrfc != var1) return 2;
      return 4;
    }
    return vrfa == vrfl ? 4 : 2;
  }
  if (a != nullptr || l != nullptr) {
    const JexVp9BlockMotion* e = a != nullptr ? a : l;
    if (!IsInter(e)) return 2;
    if (HasSecond(e)) return 4 * (e->refFrame[varIdx] != var1);
    return 3 * (e->refFrame[0] != var1);
  }
  return 2;
}

// The context for the first bit of a single reference, reference 1 against the other two.
// Neighbours that use reference 1 push it up: two single-reference neighbours add 2 each, so
// references 1 and 2 give 2, and 1 and 1 give 4. No usable evidence gives the middle value 2.
uint32_t SingleRefContext1(const Neighbours& n) {
  const JexVp9BlockMotion* a = n.above;
  const JexVp9BlockMotion* l = n.left;
  const uint8_t kLast = 1;
  if (a != nullptr && l != nullptr) {
    bool ai = !IsInter(a), li = !IsInter(l);
    if (ai && li) return 2;
    if (ai || li) {
      const JexVp9BlockMotion* e = ai ? l : a;
      if (!HasSecond(e)) return 4 * (e->refFrame[0] == kLast);
      return 1 + (e->refFrame[0] == kLast || e->refFrame[1] == kLast);
    }
    bool as = HasSecond(a), ls = HasSecond(l);
    uint8_t a0 = a->refFrame[0], a1 = a->refFrame[1], l0 = l->refFrame[0], l1 = l->refFrame[1];
    if (as && ls) return 1 + (a0 == kLast || a1 == kLast || l0 == kLast || l1 == kLast);
    if (as || ls) {
      uint8_t rfs = !as ? a0 : l0;
      uint8_t crf1 = as ? a0 : l0, crf2 = as ? a1 : l1;
      if (rfs == kLast) return 3 + (crf1 == kLast || crf2 == kLast);
      return crf1 == kLast || crf2 == kLast;
    }
    return 2 * (a0 == kLast) + 2 * (l0 == kLast);
  }
  if (a != nullptr || l != nullptr) {
    const JexVp9BlockMotion* e = a != nullptr ? a : l;
    if (!IsInter(e)) return 2;
    if (!HasSecond(e)) return 4 * (e->refFrame[0] == kLast);
    return 1 + (e->refFrame[0] == kLast || e->refFrame[1] == kLast);
  }
  return 2;
}

// The context for the second bit, reference 2 against 3, which is read only when the first bit has
// ruled out reference 1. A neighbour using reference 1 alone therefore says little about this
// choice.
uint32_t SingleRefContext2(const Neighbours& n) {
  const JexVp9BlockMotion* a = n.above;
  const JexVp9BlockMotion* l = n.left;
  const uint8_t kLast = 1, kGolden = 2, kAltref = 3;
  if (a != nullptr && l != nullptr) {
    bool ai = !IsInter(a), li = !IsInter(l);
    if (ai && li) return 2;
    if (ai || li) {
      const JexVp9BlockMotion* e = ai ? l : a;
      if (!HasSecond(e)) {
        if (e->refFrame[0] == kLast) return 3;
        return 4 * (e->refFrame[0] == kGolden);
      }
      return 1 + 2 * (e->refFrame[0] == kGolden || e->refFrame[1] == kGolden);
    }
    bool as = HasSecond(a), ls = HasSecond(l);
    uint8_t a0 = a->refFrame[0], a1 = a->refFrame[1], l0 = l->refFrame[0], l1 = l->refFrame[1];
    if (as && ls) {
      if (a0 == l0 && a1 == l1)
        return 3 * (a0 == kGolden || a1 == kGolden || l0 == kGolden || l1 == kGolden);
      return 2;
    }
    if (as || ls) {
      uint8_t rfs = !as ? a0 : l0;
      uint8_t crf1 = as ? a0 : l0, crf2 = as ? a1 : l1;
      if (rfs == kGolden) return 3 + (crf1 == kGolden || crf2 == kGolden);
      if (rfs == kAltref) return crf1 == kGolden || crf2 == kGolden;
      return 1 + 2 * (crf1 == kGolden || crf2 == kGolden);
    }
    // With two single-reference neighbours, references 1 and 1 give 3. If one is 1, the other
    // decides between 0 and 4: references 1 and 2 give 4. Otherwise each use of reference 2 adds
    // 2, so 2 and 3 give 2.
    if (a0 == kLast && l0 == kLast) return 3;
    if (a0 == kLast || l0 == kLast) {
      uint8_t edge0 = a0 == kLast ? l0 : a0;
      return 4 * (edge0 == kGolden);
    }
    return 2 * (a0 == kGolden) + 2 * (l0 == kGolden);
  }
  if (a != nullptr || l != nullptr) {
    const JexVp9BlockMotion* e = a != nullptr ? a : l;
    if (!IsInter(e) || (e->refFrame[0] == kLast && !HasSecond(e))) return 2;
    if (!HasSecond(e)) return 4 * (e->refFrame[0] == kGolden);
    return 3 * (e->refFrame[0] == kGolden || e->refFrame[1] == kGolden);
  }
  return 2;
}

[[gnu::always_inline]] inline void ReadRefFrames(Tile* t, LocalBits& bd, const Unit& u, const Neighbours& n, uint8_t refs[2]) {
  const JexVp9DecFrameHeader* h = t->s->header;
  const JexVp9FrameContext* fc = t->s->probabilities;
  JexVp9Counts* counts = t->s->counts;
  uint32_t segment = u.mi->segmentId;
  // A reference fixed by the segment needs no symbols. The caller comes here only for inter units,
  // so the feature's value was not 0.
  if (SegmentFeature(&h->h, segment, JEX_VP9_SEG_LVL_REF_FRAME)) {
    refs[0] = (uint8_t)(h->h.featureData[segment][JEX_VP9_SEG_LVL_REF_FRAME] & 3);
    refs[1] = 0;
    return;
  }
  uint32_t mode = h->referenceMode;
  // Only a frame in select mode codes the choice per unit. Otherwise the frame's mode holds for
  // every unit and nothing is read.
  if (mode == JEX_VP9_REFERENCE_SELECT) {
    uint32_t ctx = CompInterContext(n, h->compFixedRef);
    mode = bd.Read(fc->compInter[ctx]);
    if (counts != nullptr) ++counts->compInter[ctx][mode];
  }
  if (mode == JEX_VP9_REFERENCE_COMPOUND) {
    uint32_t idx = h->h.refFrameSignBias[h->compFixedRef];
    uint32_t ctx = CompRefContext(n, h);
    uint32_t bit = bd.Read(fc->compRef[ctx]);
    if (counts != nullptr) ++counts->compRef[ctx][bit];
    // The position in the pair depends on the sign bias, not on the order of reading. Only the
    // variable reference is coded, as one bit choosing between the two candidates of the header.
    refs[idx] = h->compFixedRef;
    refs[!idx] = h->compVarRef[bit];
  } else {
    uint32_t ctx0 = SingleRefContext1(n);
    uint32_t bit0 = bd.Read(fc->singleRef[ctx0][0]);
    if (counts != nullptr) ++counts->singleRef[ctx0][0][bit0];
    if (bit0) {
      uint32_t ctx1 = SingleRefContext2(n);
      uint32_t bit1 = bd.Read(fc->singleRef[ctx1][1]);
      if (counts != nullptr) ++counts->singleRef[ctx1][1][bit1];
      refs[0] = bit1 ? 3 : 2;
    } else {
      refs[0] = 1;
    }
    refs[1] = 0;
  }
}

[[gnu::always_inline]] inline uint8_t ReadInterMode(Tile* t, LocalBits& bd, uint32_t ctx) {
  int32_t v = bd.ReadTree(JexVp9InterModeTree, t->s->probabilities->interMode[ctx]);
  if (t->s->counts != nullptr) ++t->s->counts->interMode[ctx][v];
  // The tree's leaves are offsets from the first inter mode, and the counter above is indexed with
  // the same offset.
  return (uint8_t)(JEX_VP9_NEARESTMV + v);
}

// One component of a new vector's difference, with the decoder's state in
// locals of its own: one copy serves both components. With counts, the
// symbols read are counted as they come (an implied high-precision bit as
// 1), instead of taken apart again from the value.
[[gnu::noinline]] int32_t ReadMvComponent(Tile* t, uint32_t comp, bool useHp) {
  LocalBits bd(&t->bd);
  const JexVp9FrameContext* fc = t->s->probabilities;
  JexVp9Counts* counts = t->s->counts;
  const int32_t sign = (int32_t)bd.Read(fc->mvSign[comp]);
  const int32_t mvClass = bd.ReadTree(JexVp9MvClassTree, fc->mvClasses[comp]);
  const bool class0 = mvClass == 0;
  int32_t mag, dInt;
  if (class0) {
    dInt = (int32_t)bd.Read(fc->mvClass0[comp][0]);
    mag = 0;
  } else {
    const int32_t n = mvClass;  // bits: class + CLASS0_BITS - 1
    dInt = 0;
    // The integer bits come lowest first, unlike the extra bits of coefficients.
    for (int32_t i = 0; i < n; ++i) dInt |= (int32_t)bd.Read(fc->mvBits[comp][i]) << i;
    // The magnitudes below this class: 16 for class 1, 32 for class 2, doubling from class to
    // class. Class 2 with integer part 3, fraction 2 and high-precision bit 1 gives 32 + (24 | 4 |
    // 1) + 1 = 62.
    mag = 2 << (mvClass + 2);
  }
  const int32_t fr = bd.ReadTree(JexVp9MvFpTree, class0 ? fc->mvClass0Fp[comp][dInt] : fc->mvFp[comp]);
  // Without the high-precision bit an implied 1 makes the magnitude even, because of the + 1
  // below. A magnitude is at least 1: a component equal to zero is expressed by the joint symbol
  // and is not read here.
  const int32_t hp = useHp ? (int32_t)bd.Read(class0 ? fc->mvClass0Hp[comp] : fc->mvHp[comp]) : 1;
  mag += ((dInt << 3) | (fr << 1) | hp) + 1;
  bd.Store();
  if (counts != nullptr) {
    ++counts->mvSign[comp][sign];
    ++counts->mvClasses[comp][mvClass];
    if (class0) {
      ++counts->mvClass0[comp][dInt];
      ++counts->mvClass0Fp[comp][dInt][fr];
      ++counts->mvClass0Hp[comp][hp];
    } else {
      for (int32_t i = 0; i < mvClass; ++i) ++counts->mvBits[comp][i][(dInt >> i) & 1];
      ++counts->mvFp[comp][fr];
      ++counts->mvHp[comp][hp];
    }
  }
  return sign ? -mag : mag;
}

[[gnu::always_inline]] inline bool ReadMv(Tile* t, LocalBits& bd, JexVp9Mv* mv, const JexVp9Mv& ref) {
  const JexVp9FrameContext* fc = t->s->probabilities;
  // The extra precision is used only near zero: both components of the reference vector must lie
  // between -63 and 63. The test looks at the reference, which is known before any symbol of the
  // difference is read.
  const bool useHp = t->s->header->h.allowHighPrecisionMv && ref.col < 64 && ref.col > -64 &&
                     ref.row < 64 && ref.row > -64;
  int32_t joint = bd.ReadTree(JexVp9MvJointTree, fc->mvJoints);
  int32_t dr = 0, dc = 0;
  bd.Store();
  // Joint 1 changes the column only, 2 the row only, 3 both. The row comes first in the stream.
  if (joint == 2 || joint == 3) dr = ReadMvComponent(t, 0, useHp);
  if (joint == 1 || joint == 3) dc = ReadMvComponent(t, 1, useHp);
  bd.Reload();
  if (t->s->counts != nullptr) ++t->s->counts->mvJoints[joint];
  int32_t row = ref.row + dr, col = ref.col + dc;
  const int32_t kLimit = (1 << 14) - 1;
  mv->row = (int16_t)row;
  mv->col = (int16_t)col;
  // The range is checked on the 32-bit sums, with both limits excluded: the largest component
  // accepted is 16382. The vector is written even when the result is false, and the callers then
  // give up the unit.
  return row > -kLimit && row < kLimit && col > -kLimit && col < kLimit;
}

[[gnu::always_inline]] inline uint8_t ReadSwitchableFilter(Tile* t, LocalBits& bd, const Neighbours& n, const Unit& u) {
  // Filters in the coding order of the tree: 0 regular, 1 smooth, 2 sharp.
  auto order = [](const JexVp9BlockModeInfo* mi, const JexVp9BlockMotion* mo) -> uint32_t {
    // Context 3 means no information. An intra neighbour has to be caught here because its record
    // holds filter 0, which would otherwise pass for a real choice.
    if (mi == nullptr || !IsInter(mo)) return 3;
    return mi->interpFilter == 0 ? 1 : mi->interpFilter == 1 ? 0 : mi->interpFilter;
  };
  uint32_t left = order(u.left, n.left), above = order(u.above, n.above);
  // Equal neighbours give their shared value, and if one has no information the other decides.
  // Left 0 with above 3 gives 0, left 0 with above 2 gives 3.
  uint32_t ctx = left == above ? left : left == 3 ? above : above == 3 ? left : 3;
  int32_t v = bd.ReadTree(JexVp9SwitchableInterpTree,
                                        t->s->probabilities->switchableInterp[ctx]);
  if (t->s->counts != nullptr) ++t->s->counts->switchableInterp[ctx][v];
  // Swaps 0 and 1 back from the coding order to the numbering of the records, the reverse of what
  // the lambda does. The counter above uses the coding order.
  return (uint8_t)(v == 0 ? 1 : v == 1 ? 0 : v);
}

uint8_t PredictedSegmentId(const JexVp9DecFrameState* s, const Unit& u) {
  if (s->previousSegmentIds == nullptr) return 0;
  // Starts at the highest id and takes the minimum over the positions inside the frame: ids 2, 0
  // and 5 give 0. A decoder that used just the first position would fall out of step with the
  // stream.
  uint8_t id = 7;
  for (uint32_t y = 0; y < u.yMis; ++y)
    for (uint32_t x = 0; x < u.xMis; ++x)
      id = std::min(id, s->previousSegmentIds[(u.miRow + y) * s->previousSegmentStride + u.miCol + x]);
  return id;
}

// The segment id of a unit of an inter frame with segmentation on.
[[gnu::noinline]] uint8_t ReadInterSegmentId(Tile* t, const Unit& u) {
  JexVp9DecFrameState* s = t->s;
  const JexVp9DecFrameHeader* h = s->header;
  const uint8_t predicted = PredictedSegmentId(s, u);
  // Without a map update the ids of earlier frames stay in force and no symbol is read.
  if (!h->segmentationUpdateMap) return predicted;
  LocalBits bd(&t->bd);
  uint8_t id;
  if (h->segmentationTemporalUpdate) {
    uint8_t* abovePred = s->aboveSegmentPrediction + u.miCol;
    uint8_t* leftPred = t->leftSegmentPrediction + (u.miRow & 7);
    const uint32_t ctx = (u.above != nullptr ? abovePred[0] : 0) +
                         (u.left != nullptr ? leftPred[0] : 0);
    const uint8_t flag = (uint8_t)bd.Read(h->segmentationPredProbs[ctx]);
    // The flag is stored over the unit's full width and height, as the context for units below and
    // to the right.
    FillContext(abovePred, flag, u.bw8);
    FillContext(leftPred, flag, u.bh8);
    // A set flag confirms the predicted id and saves reading the tree.
    id = flag ? predicted : (uint8_t)bd.ReadTree(kSegmentTree, h->segmentationTreeProbs);
  } else {
    id = (uint8_t)bd.ReadTree(kSegmentTree, h->segmentationTreeProbs);
  }
  bd.Store();
  return id;
}

// The modes of an intra unit of an inter frame.
[[gnu::noinline]] void ReadIntraBlockModes(Tile* t, Unit& u) {
  const JexVp9FrameContext* fc = t->s->probabilities;
  JexVp9Counts* counts = t->s->counts;
  JexVp9BlockModeInfo* mi = u.mi;
  LocalBits bd(&t->bd);
  mi->interpFilter = 0;
  auto readY = [&](uint32_t group) {
    uint8_t m = (uint8_t)bd.ReadTree(JexVp9IntraModeTree, fc->yMode[group]);
    if (counts != nullptr) ++counts->yMode[group][m];
    return m;
  };
  switch (u.bsize) {
    case kBlock4x4:
      // Inter frames do not use the neighbours' modes as context. Sub-blocks below 8x8 share size
      // group 0, and larger units use the group of their size.
      for (uint32_t i = 0; i < 4; ++i) mi->subModes[i] = readY(0);
      break;
    case kBlock4x8:
      mi->subModes[0] = mi->subModes[2] = readY(0);
      mi->subModes[1] = mi->subModes[3] = readY(0);
      break;
    case kBlock8x4:
      mi->subModes[0] = mi->subModes[1] = readY(0);
      mi->subModes[2] = mi->subModes[3] = readY(0);
      break;
    default:
      memset(mi->subModes, readY(kSizeGroup[u.bsize]), 4);
      break;
  }
  // The chroma mode depends on the last luma sub-mode, so it has to be read after all of them.
  mi->uvMode = (uint8_t)bd.ReadTree(JexVp9IntraModeTree, fc->uvMode[mi->subModes[3]]);
  if (counts != nullptr) ++counts->uvMode[mi->subModes[3]][mi->uvMode];
  bd.Store();
}

// A new vector: the difference to ref read and added. False when the sum
// leaves the allowed range.
[[gnu::noinline]] bool ReadNewMv(Tile* t, JexVp9Mv* mv, const JexVp9Mv& ref) {
  LocalBits bd(&t->bd);
  const bool ok = ReadMv(t, bd, mv, ref);
  bd.Store();
  return ok;
}

// What the sub-block reader needs of the unit's search.
struct SubBlockSearch {
  const JexVp9BlockMotion* previous;
  uint32_t rowsAbove, colsLeft;
  uint8_t modeContext;
  bool compound;
  // Points at the caller's array of two vectors, one per reference, and is valid only during the
  // call.
  const JexVp9Mv* best;
};

// The modes and vectors of the sub-blocks of a unit below 8x8.
[[gnu::noinline]] bool ReadSub8x8Motion(Tile* t, Unit& u, const SubBlockSearch& q) {
  JexVp9DecFrameState* s = t->s;
  const JexVp9DecFrameHeader* h = s->header;
  JexVp9BlockModeInfo* mi = u.mi;
  JexVp9BlockMotion* mo = u.mo;
  // The steps of the loops, in 4x4 units. A 4x8 unit steps by 1 across and 2 down and so reads
  // sub-blocks 0 and 1; an 8x4 unit reads 0 and 2; a 4x4 unit reads all four.
  const uint32_t w4 = u.bsize == kBlock4x8 || u.bsize == kBlock4x4 ? 1 : 2;  // sub-blocks across
  const uint32_t h4 = u.bsize == kBlock8x4 || u.bsize == kBlock4x4 ? 1 : 2;
  uint8_t bMode = JEX_VP9_ZEROMV;
  for (uint32_t idy = 0; idy < 2; idy += h4) {
    for (uint32_t idx = 0; idx < 2; idx += w4) {
      const uint32_t j = idy * 2 + idx;
      {
        LocalBits bd(&t->bd);
        bMode = ReadInterMode(t, bd, q.modeContext);
        bd.Store();
      }
      JexVp9Mv subNearest[2] = {}, subNear[2] = {};
      // Only the two modes that take a candidate need this search. It is repeated for each
      // sub-block because it also looks at the vectors already assigned to earlier sub-blocks of
      // this unit.
      if (bMode == JEX_VP9_NEARESTMV || bMode == JEX_VP9_NEARMV)
        JexVp9AppendSub8x8MvsInTile_(&h->h, s->modes + ((size_t)u.miRow * s->stride + u.miCol), mo,
                                     q.previous, s->stride, mo->refFrame, u.miCol, u.miRow,
                                     t->miColEnd, s->size->miCols, s->size->miRows, q.rowsAbove,
                                     q.colsLeft, j, subNearest, subNear, nullptr);
      for (uint32_t r = 0; r < 1u + q.compound; ++r) {
        JexVp9Mv v = {0, 0};
        if (bMode == JEX_VP9_NEWMV) {
          // A new vector is coded against the best candidate of the whole unit, not against the
          // candidates of the sub-block.
          if (!ReadNewMv(t, &v, q.best[r])) return false;
        } else if (bMode == JEX_VP9_NEARESTMV) {
          v = subNearest[r];
        } else if (bMode == JEX_VP9_NEARMV) {
          v = subNear[r];
        }
        // Stored before the next sub-block is read, and also over the positions the sub-block
        // covers: sub-block 0 of a 4x8 unit fills entries 0 and 2.
        mo->mv[j][r] = v;
        if (h4 == 2) mo->mv[j + 2][r] = v;
        if (w4 == 2) mo->mv[j + 1][r] = v;
      }
      mi->subModes[j] = bMode;
      if (h4 == 2) mi->subModes[j + 2] = bMode;
      if (w4 == 2) mi->subModes[j + 1] = bMode;
    }
  }
  mi->subModes[3] = bMode;
  return true;
}

[[gnu::always_inline]] inline bool ReadInterFrameModeInfo(Tile* t, LocalBits& bd, Unit& u) {
  JexVp9DecFrameState* s = t->s;
  const JexVp9DecFrameHeader* h = s->header;
  const JexVp9FrameContext* fc = s->probabilities;
  JexVp9Counts* counts = s->counts;
  JexVp9BlockModeInfo* mi = u.mi;
  JexVp9BlockMotion* mo = u.mo;
  // The motion records have the same layout as the mode records, so the neighbours are found with
  // the same stride and exist under the same conditions.
  Neighbours n = {u.above != nullptr ? u.mo - s->stride : nullptr, u.left != nullptr ? u.mo - 1 : nullptr};
  // Cleared first, so that an intra unit is left with references 0 and zero vectors without
  // further work.
  memset(mo, 0, sizeof(*mo));
  mi->blockSize = u.bsize;
  mi->segmentId = 0;
  if (h->h.segmentationEnabled) {
    // Readers kept out of line work on t->bd, so each call to one is framed by Store() and
    // Reload().
    bd.Store();
    mi->segmentId = ReadInterSegmentId(t, u);
    bd.Reload();
  }
  mi->skip = (uint8_t)ReadSkip(t, bd, u, mi->segmentId);
  bool inter;
  if (SegmentFeature(&h->h, mi->segmentId, JEX_VP9_SEG_LVL_REF_FRAME)) {
    inter = h->h.featureData[mi->segmentId][JEX_VP9_SEG_LVL_REF_FRAME] != 0;
  } else {
    uint32_t ctx = IntraInterContext(n);
    inter = bd.Read(fc->intraInter[ctx]) != 0;
    if (counts != nullptr) ++counts->intraInter[ctx][inter];
  }
  // A skipped inter unit has no coefficients, so it codes no transform size and takes the largest
  // allowed. An intra unit codes one even when skipped, because its prediction goes by transform
  // blocks.
  mi->transformSize = (uint8_t)ReadTxSize(t, bd, u, !mi->skip || !inter);
  if (!inter) {
    bd.Store();
    ReadIntraBlockModes(t, u);
    bd.Reload();
    return true;
  }
  mi->uvMode = 0;
  ReadRefFrames(t, bd, u, n, mo->refFrame);
  const bool compound = mo->refFrame[1] > 0;
  // How far the candidate search may reach, at most 3 blocks of 8x8. Rows are limited by the top
  // of the frame, columns by the left edge of the tile, matching the rule for u.above and u.left.
  const uint32_t rowsAbove = std::min<uint32_t>(u.miRow, 3);
  const uint32_t colsLeft = std::min<uint32_t>(u.miCol - t->miColStart, 3);
  const uint32_t log2W = std::max<uint32_t>(kLog2Width[u.bsize], 3);
  const uint32_t log2H = std::max<uint32_t>(kLog2Height[u.bsize], 3);
  const JexVp9BlockMotion* previous =
      s->previousMotion != nullptr ? s->previousMotion + ((size_t)u.miRow * s->stride + u.miCol) : nullptr;
  uint8_t ctx = JexVp9GetMvModeContext_(s->modes + ((size_t)u.miRow * s->stride + u.miCol), s->stride,
                                        u.miCol, u.miRow, log2W, log2H, t->miColEnd, s->size->miRows,
                                        rowsAbove, colsLeft);
  uint8_t mode = JEX_VP9_ZEROMV;
  // The skip feature of a segment implies a zero vector, so no mode is read. Units below 8x8 carry
  // a mode per sub-block, which contradicts that, and are refused as a stream error.
  if (SegmentFeature(&h->h, mi->segmentId, JEX_VP9_SEG_LVL_SKIP)) {
    if (u.bsize < kBlock8x8) {
      JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "Error in the bitstream: cannot skip if the block is < 8x8");
      return false;
    }
  } else if (u.bsize >= kBlock8x8) {
    // Units below 8x8 leave this unread: their modes come one by one in ReadSub8x8Motion, after
    // the filter.
    mode = ReadInterMode(t, bd, ctx);
  }
  mi->interpFilter = h->h.interpFilter == JEX_VP9_INTERP_SWITCHABLE ? ReadSwitchableFilter(t, bd, n, u) : h->h.interpFilter;
  JexVp9Mv nearest[2] = {}, nearMv[2] = {}, best[2] = {};
  // Candidates are searched with the block's modes visible as far as they
  // are known: the sub-block search reads the vectors already assigned.
  // A whole block of NEARESTMV or NEWMV needs only the first candidate.
  if (u.bsize < kBlock8x8 || mode != JEX_VP9_ZEROMV)
    JexVp9FindBestMvsInTileUpTo_(&h->h, s->modes + ((size_t)u.miRow * s->stride + u.miCol), mo,
                                 previous, s->stride, mo->refFrame, u.miCol, u.miRow, log2W, log2H,
                                 t->miColEnd, s->size->miCols, s->size->miRows, rowsAbove, colsLeft,
                                 u.bsize >= kBlock8x8 && mode != JEX_VP9_NEARMV ? 1 : 2, nearest,
                                 nearMv, best, nullptr);
  if (u.bsize < kBlock8x8) {
    bd.Store();
    const SubBlockSearch q = {previous, rowsAbove, colsLeft, ctx, compound, best};
    const bool ok = ReadSub8x8Motion(t, u, q);
    bd.Reload();
    return ok;
  }
  memset(mi->subModes, mode, 4);
  for (uint32_t r = 0; r < 1u + compound; ++r) {
    JexVp9Mv v = {0, 0};
    if (mode == JEX_VP9_NEWMV) {
      bd.Store();
      const bool ok = ReadNewMv(t, &v, best[r]);
      bd.Reload();
      if (!ok) return false;
    } else if (mode == JEX_VP9_NEARESTMV) {
      v = nearest[r];
    } else if (mode == JEX_VP9_NEARMV) {
      v = nearMv[r];
    }
    // All four entries get the vector, so later searches can read any sub-block's entry without
    // asking for the unit's size.
    for (int k = 0; k < 4; ++k) mo->mv[k][r] = v;
  }
  return true;
}

// Predicts an inter unit and adds its residual; false on a missing or
// unusable reference. *anyResidual: some transform block had coefficients.
JexVp9Sts JexVp9DecoderReconInterCuWithFixedTuSize_(Tile* t, const Unit& u, bool* anyResidual) {
  JexVp9DecFrameState* s = t->s;
  const JexVp9DecFrameHeader* h = s->header;
  JexVp9FrameBuffer* pic = s->picture;
  // Units below 8x8 are predicted as one 8x8 area, with subType telling how it is divided.
  const uint32_t bw = u.bsize < kBlock8x8 ? 8 : 1u << kLog2Width[u.bsize];
  const uint32_t bh = u.bsize < kBlock8x8 ? 8 : 1u << kLog2Height[u.bsize];
  const uint32_t x = u.miCol * 8, y = u.miRow * 8;
  uint32_t subType = 0;
  if (u.bsize == kBlock8x4) subType = 1;
  else if (u.bsize == kBlock4x8) subType = 2;
  else if (u.bsize == kBlock4x4) subType = 3;
  // Samples beyond the frame's 8x8 grid are never read: not predicted.
  int32_t r = JexVp9PredictInterVisible_(
      pic->y + (size_t)y * pic->lumaPitch + x, pic->u + (size_t)(y >> 1) * pic->chromaPitch + (x >> 1),
      pic->v + (size_t)(y >> 1) * pic->chromaPitch + (x >> 1), pic->lumaPitch, pic->chromaPitch, bw, bh,
      s->size->width, s->size->height, subType, t->intermediate, kIntermediateStride, (int32_t)x, (int32_t)y,
      s->references, u.mi, u.mo, u.xMis * 8, u.yMis * 8);
  if (r != 0) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "Error in getting MC block: invalid bitstream");
    return JEX_VP9_STS_INVALID_BITSTREAM;
  }
  *anyResidual = false;
  if (u.mi->skip) return JEX_VP9_STS_OK;
  const JexVp9BlockModeInfo* mi = u.mi;
  const int32_t(*dequant)[2] = t->dequant[mi->segmentId & 7];
  const bool lossless = h->lossless != 0;
  const uint32_t bwl = u.bsize < kBlock8x8 ? 1 : kLog2Width[u.bsize] - 2;
  const uint32_t bhl = u.bsize < kBlock8x8 ? 1 : kLog2Height[u.bsize] - 2;
  // The whole unit is predicted before any residual is read, because inter prediction takes
  // nothing from the unit itself. This is the difference from intra units, where the two steps
  // alternate block by block.
  for (uint32_t plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t n4wl = bwl - ss, n4hl = bhl - ss;
    const uint32_t n4w = 1u << n4wl, n4h = 1u << n4hl;
    uint32_t txSize = mi->transformSize;
    // Chroma uses the luma size unless the halved block is too small for it: a 16x16 unit with
    // 16x16 transforms has 8x8 chroma blocks and takes 8x8 transforms.
    if (plane > 0) txSize = u.bsize < kBlock8x8 ? 0 : std::min<uint32_t>(txSize, std::min(n4wl, n4hl));
    const uint32_t step = 1u << txSize;
    const int32_t rightEdge = (int32_t)s->size->miCols - (int32_t)u.bw8 - (int32_t)u.miCol;
    const int32_t bottomEdge = (int32_t)s->size->miRows - (int32_t)u.bh8 - (int32_t)u.miRow;
    const int32_t maxWide = (int32_t)n4w + (rightEdge >= 0 ? 0 : (rightEdge * 2) >> ss);
    const int32_t maxHigh = (int32_t)n4h + (bottomEdge >= 0 ? 0 : (bottomEdge * 2) >> ss);
    uint8_t* base = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t stride = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    const uint32_t x0 = x >> ss, y0 = y >> ss;
    uint8_t* above = s->aboveEntropy[plane] + ((u.miCol * 2) >> ss);
    uint8_t* left = t->leftEntropy[plane] + (((u.miRow & 7) * 2) >> ss);
    const int32_t qDc = dequant[ss][0], qAc = dequant[ss][1];
    // Inter residuals use the DCT and the default scan, found under mode 0, for every block of the
    // plane.
    const uint16_t* scan = t->scans->byMode[txSize][0].raster;
    const uint16_t* neighbours = t->scans->byMode[txSize][0].neighbours;
    for (int32_t row = 0; row < maxHigh; row += (int32_t)step) {
      for (int32_t col = 0; col < maxWide; col += (int32_t)step) {
        uint8_t* dst = base + (size_t)(y0 + (uint32_t)row * 4) * stride + x0 + (uint32_t)col * 4;
        uint8_t* a = above + col;
        uint8_t* l = left + row;
        const uint32_t ctx = AnySet(a, step) + AnySet(l, step);
        uint32_t eob = ReadTokens(t, plane, txSize, scan, neighbours, ctx, 1, qDc, qAc);
        const uint8_t nz = eob > 0;
        // The contexts are updated for empty blocks as well. Otherwise a mark left by an earlier
        // unit would remain and give the next block a wrong context.
        SetContextRun(a, nz, step, maxWide - col);
        SetContextRun(l, nz, step, maxHigh - row);
        if (eob > 0) {
          *anyResidual = true;
          InverseTransformAdd(t, txSize, 0, lossless, dst, stride, eob, scan);
        }
      }
    }
  }
  return JEX_VP9_STS_OK;
}

// Copies N bytes in 16-byte moves kept in line: a row of a 64-wide unit's
// records is longer than what the compiler copies in line, and its string
// move starts slowly for a few hundred bytes.
template <size_t N>
[[gnu::always_inline]] inline void CopyBytes(void* dst, const void* src) {
  typedef uint8_t Chunk __attribute__((vector_size(16)));
  uint8_t* d = (uint8_t*)dst;
  const uint8_t* p = (const uint8_t*)src;
#pragma GCC unroll 32
  for (size_t i = 0; i + 16 <= N; i += 16) {
    Chunk c;
    memcpy(&c, p + i, 16);
    memcpy(d + i, &c, 16);
  }
  // The tail that does not fill a move of 16: for N = 40 the loop copies 32 bytes and this line
  // the last 8.
  if (N % 16 != 0) memcpy(d + N - N % 16, p + N - N % 16, N % 16);
}

// Copies a unit's records (its first position's) over the xMis x yMis
// positions it covers: the first row record by record, the others as
// copies of the first row. kWidth: xMis when known at compile time, else 0.
template <uint32_t kWidth>
[[gnu::always_inline]] inline void SpreadRecords(JexVp9BlockModeInfo* mi, JexVp9BlockMotion* mo,
                                                 uint32_t stride, uint32_t xMis, uint32_t yMis) {
  const uint32_t width = kWidth != 0 ? kWidth : xMis;
  for (uint32_t x = 1; x < width; ++x) {
    mi[x] = *mi;
    mo[x] = *mo;
  }
  for (uint32_t y = 1; y < yMis; ++y) {
    // The first row is complete at this point, so the others can be copied from it in one piece.
    if (kWidth != 0) {
      CopyBytes<kWidth * sizeof(*mi)>(mi + (size_t)y * stride, mi);
      CopyBytes<kWidth * sizeof(*mo)>(mo + (size_t)y * stride, mo);
    } else {
      memcpy(mi + (size_t)y * stride, mi, width * sizeof(*mi));
      memcpy(mo + (size_t)y * stride, mo, width * sizeof(*mo));
    }
  }
}

// A coding unit of 8x8 or more (bw8 x bh8 blocks of 8x8), or, through
// JexVp9DecodePartitionedScu_, one 8x8 position coded as 8x4, 4x8 or 4x4.
JexVp9Sts JexVp9DecodeCu_(Tile* t, uint32_t miRow, uint32_t miCol, uint8_t bsize, uint32_t bw8,
                          uint32_t bh8) {
  JexVp9DecFrameState* s = t->s;
  const JexVp9DecFrameHeader* h = s->header;
  Unit u;
  u.miRow = miRow;
  u.miCol = miCol;
  u.bsize = bsize;
  u.bw8 = bw8;
  u.bh8 = bh8;
  // The subtraction cannot wrap: DecodePartition calls this only for positions inside the frame. A
  // 64x64 unit at column 8 of 12 gets xMis = 4.
  u.xMis = std::min(bw8, s->size->miCols - miCol);
  u.yMis = std::min(bh8, s->size->miRows - miRow);
  size_t at = (size_t)miRow * s->stride + miCol;
  u.mi = s->modes + at;
  u.mo = s->motion + at;
  u.above = miRow > 0 ? u.mi - s->stride : nullptr;
  u.left = miCol > t->miColStart ? u.mi - 1 : nullptr;
  bool inter = false;
  {
    // The mode information's symbols with the decoder's state in locals.
    bool ok = true;
    const bool intraFrame = JexVp9FrameHeaderIsIntra(&h->h);
    if (intraFrame) {
      ReadIntraFrameModeInfo(t, u);
    } else {
      LocalBits bd(&t->bd);
      ok = ReadInterFrameModeInfo(t, bd, u);
      bd.Store();
    }
    if (!ok) return JEX_VP9_STS_INVALID_BITSTREAM;
    if (!intraFrame) inter = u.mo->refFrame[0] > 0;
  }
  // The entropy contexts are cleared according to the flag as coded, before reconstruction. A unit
  // found empty later needs no clearing, since its blocks have already written zeros.
  if (u.mi->skip) ResetSkipContext(t, u);
  if (!inter) {
    JexVp9DecoderReconIntraCuWithFixedTuSize_(t, u);
  } else {
    bool anyResidual = false;
    bool coded = !u.mi->skip;
    JexVp9Sts sts = JexVp9DecoderReconInterCuWithFixedTuSize_(t, u, &anyResidual);
    if (sts != 0) return sts;
    // A unit of 8x8 or more without any coefficient counts as skipped for
    // the loop filter and for the skip context of later units.
    if (coded && bsize >= kBlock8x8 && !anyResidual) u.mi->skip = 1;
  }
  if (s->loopFilter != nullptr && h->h.loopFilterLevel != 0) {
    // The chroma transform size, by the same limit the reconstruction uses: 64x64 with size 3
    // keeps 6 - 3 = 3, while 16x8 with size 1 gets min(4, 3) - 3 = 0.
    uint32_t uvTx = bsize < kBlock8x8
                        ? 0
                        : std::min<uint32_t>(u.mi->transformSize,
                                             std::min(kLog2Width[bsize], kLog2Height[bsize]) - 3);
    // An inter unit without coefficients passes a reduced mask, all others pass every bit. This
    // relies on the skip flag just corrected above, so the loop-filter setup has to follow the
    // reconstruction.
    uint32_t edgeMask = (inter && u.mi->skip) ? 3u : 0xFFFFFFFFu;
    if (s->reducedLoopFilter)
      JexVp9LoopFilterSetBlockEdgesReduced(s->loopFilter, miCol, miRow, kLog2Width[bsize],
                                           kLog2Height[bsize], u.mi->transformSize,
                                           u.mi->segmentId, u.mo->refFrame[0], edgeMask);
    else
      JexVp9LoopFilterBuildMask(s->loopFilter, miCol, miRow, kLog2Width[bsize],
                                    kLog2Height[bsize], s->size->miCols, s->size->miRows,
                                    u.mi->transformSize, uvTx, u.mi->segmentId,
                                    u.mo->refFrame[0], u.mi->subModes[3], edgeMask);
  }
  // The unit's records over every 8x8 position it covers, in copies of a
  // fixed size for the widths of whole units.
  switch (u.xMis) {
    case 1:
      SpreadRecords<1>(u.mi, u.mo, s->stride, u.xMis, u.yMis);
      break;
    case 2:
      SpreadRecords<2>(u.mi, u.mo, s->stride, u.xMis, u.yMis);
      break;
    case 4:
      SpreadRecords<4>(u.mi, u.mo, s->stride, u.xMis, u.yMis);
      break;
    case 8:
      SpreadRecords<8>(u.mi, u.mo, s->stride, u.xMis, u.yMis);
      break;
    default:
      SpreadRecords<0>(u.mi, u.mo, s->stride, u.xMis, u.yMis);
      break;
  }
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9DecodePartitionedScu_(Tile* t, uint32_t miRow, uint32_t miCol, uint8_t bsize) {
  return JexVp9DecodeCu_(t, miRow, miCol, bsize, 1, 1);
}

uint32_t ReadPartition(Tile* t, uint32_t miRow, uint32_t miCol, bool hasRows, bool hasCols,
                       uint32_t bsl) {
  JexVp9DecFrameState* s = t->s;
  // Each context byte has a bit per level that says whether the neighbour is smaller than a block
  // of that level. A neighbour 16 wide stores 12, so bit 3 (64) and bit 2 (32) are set and bits 1
  // and 0 are clear.
  uint32_t above = (s->abovePartition[miCol] >> bsl) & 1;
  uint32_t left = (t->leftPartition[miRow & 7] >> bsl) & 1;
  // Four contexts per level, the 8x8 level first. At the 64x64 level, a 16-wide unit above and a
  // 64-high unit to the left give 0 x 2 + 1 + 12 = 13.
  uint32_t ctx = left * 2 + above + bsl * 4;
  const uint8_t* p = JexVp9FrameHeaderIsIntra(&s->header->h) ? JexVp9KfPartitionProbs[ctx]
                                                             : s->probabilities->partition[ctx];
  uint32_t partition;
  LocalBits bd(&t->bd);
  // At the frame's edge the choice is narrowed. If the lower half is outside, one bit decides
  // between a horizontal cut and a split; if the right half is outside, between a vertical cut and
  // a split; with both outside the split is implied and no bit is read.
  if (hasRows && hasCols)
    partition = (uint32_t)bd.ReadTree(JexVp9PartitionTree, p);
  else if (!hasRows && hasCols)
    partition = bd.Read(p[1]) ? kSplit : kHorz;
  else if (hasRows && !hasCols)
    partition = bd.Read(p[2]) ? kSplit : kVert;
  else
    partition = kSplit;
  bd.Store();
  // Implied and narrowed choices are counted like those read from the full tree.
  if (s->counts != nullptr) ++s->counts->partition[ctx][partition];
  return partition;
}

// bsl: log2 of the block's width in 8x8 blocks (3 for 64x64).
JexVp9Sts DecodePartition(Tile* t, uint32_t miRow, uint32_t miCol, uint8_t square, uint32_t bsl) {
  JexVp9DecFrameState* s = t->s;
  // A split at the frame's edge also visits quarters outside the frame. They have no symbols, so
  // they are passed over without an error.
  if (miRow >= s->size->miRows || miCol >= s->size->miCols) return JEX_VP9_STS_OK;
  const uint32_t num8 = 1u << bsl;
  const uint32_t hbs = num8 >> 1;
  // Tells whether the second half begins inside the frame. For an 8x8 block hbs is 0, so both
  // flags are true and the full tree is read.
  const bool hasRows = (miRow + hbs) < s->size->miRows;
  const bool hasCols = (miCol + hbs) < s->size->miCols;
  uint32_t partition = ReadPartition(t, miRow, miCol, hasRows, hasCols, bsl);
  uint8_t sub = SubSize(square, (int)partition);
  JexVp9Sts sts = JEX_VP9_STS_OK;
  if (hbs == 0) {
    sts = JexVp9DecodePartitionedScu_(t, miRow, miCol, sub);
  } else {
    switch (partition) {
      case kNone:
        sts = JexVp9DecodeCu_(t, miRow, miCol, sub, num8, num8);
        break;
      case kHorz:
        sts = JexVp9DecodeCu_(t, miRow, miCol, sub, num8, hbs);
        // The second half is coded only if it starts inside the frame. Its position is the first
        // one moved by half the block.
        if (sts == 0 && hasRows) sts = JexVp9DecodeCu_(t, miRow + hbs, miCol, sub, num8, hbs);
        break;
      case kVert:
        sts = JexVp9DecodeCu_(t, miRow, miCol, sub, hbs, num8);
        if (sts == 0 && hasCols) sts = JexVp9DecodeCu_(t, miRow, miCol + hbs, sub, hbs, num8);
        break;
      default:
        // The quarters follow in the order upper left, upper right, lower left, lower right, which
        // prediction and contexts depend on. The recursion ends at the 8x8 level, so it is at most
        // four calls deep.
        sts = DecodePartition(t, miRow, miCol, sub, bsl - 1);
        if (sts == 0) sts = DecodePartition(t, miRow, miCol + hbs, sub, bsl - 1);
        if (sts == 0) sts = DecodePartition(t, miRow + hbs, miCol, sub, bsl - 1);
        if (sts == 0) sts = DecodePartition(t, miRow + hbs, miCol + hbs, sub, bsl - 1);
        break;
    }
  }
  if (sts != 0) return sts;
  // A split above 8x8 has had its contexts written by the quarters, and writing them here would
  // overwrite that finer detail. An 8x8 split is final and has to be recorded at this level.
  if (square == kBlock8x8 || partition != kSplit) {
    FillContext(s->abovePartition + miCol, kPartitionContext[sub][0], num8);
    FillContext(t->leftPartition + (miRow & 7), kPartitionContext[sub][1], num8);
  }
  return JEX_VP9_STS_OK;
}

uint32_t TileOffset(uint32_t index, uint32_t mis, uint32_t log2) {
  // Tile limits fall on superblocks, spread as evenly as the shift allows. For 90 blocks and two
  // tiles there are 12 superblocks: the limits are 0, 48 and 96, and the last is cut to 90.
  uint32_t sbCols = ((mis + 7) & ~7u) >> 3;
  uint32_t offset = ((index * sbCols) >> log2) << 3;
  return std::min(offset, mis);
}

}  // namespace

JexSizeT JexVp9DecTileScratchSize_(void) { return sizeof(Tile); }

JexVp9Sts JexVp9DecodeTiles_(JexVp9DecFrameState* s, const uint8_t* data, uint32_t size) {
  const JexVp9DecFrameHeader* h = s->header;
  if (size == 0) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "Error in tile parsing: bitstream is too small");
    return JEX_VP9_STS_INVALID_BITSTREAM;
  }
  const uint32_t sbCols = s->size->sb64Cols;
  // The above contexts are cleared once per frame and carry over from one tile row to the next, in
  // line with u.above. Luma has 16 entries of 4x4 per superblock, each chroma plane 8.
  for (int p = 0; p < 3; ++p) memset(s->aboveEntropy[p], 0, (16u * sbCols) >> (p > 0 ? 1 : 0));
  memset(s->abovePartition, 0, 8u * sbCols);
  memset(s->aboveSegmentPrediction, 0, 8u * sbCols);
  const uint32_t tileRows = 1u << h->tileRowsLog2, tileCols = 1u << h->tileColsLog2;
  // The caller provides this memory, at least JexVp9DecTileScratchSize_() bytes, and keeps it
  // between frames. Clearing it sets up the all-zero coefficients the token reader depends on.
  Tile* t = (Tile*)s->scratch;
  memset(t, 0, sizeof(*t));
  t->s = s;
  t->scans = &GetScanOrders();
  // All eight segments are prepared, so the units can look up their steps by id alone. Without
  // segmentation every entry comes from the frame's base index.
  for (uint32_t segment = 0; segment < 8; ++segment) {
    const uint8_t q = SegmentQIndex(h, segment);
    t->dequant[segment][0][0] = DcQ(q, h->deltaQYDc);
    t->dequant[segment][0][1] = AcQ(q, 0);
    t->dequant[segment][1][0] = DcQ(q, h->deltaQUvDc);
    t->dequant[segment][1][1] = AcQ(q, h->deltaQUvAc);
  }
  uint32_t remaining = size;
  const uint8_t* p = data;
  JexVp9Sts sts = JEX_VP9_STS_OK;
  // The full loop filter runs behind the decoding, one superblock row once
  // the row below it is decoded: the row's samples are still in the cache,
  // and no later intra prediction reads a filtered sample (filtering a row
  // changes only it and the bottom of the row above).
  const bool filterRows = s->loopFilter != nullptr && h->h.loopFilterLevel != 0 && !s->reducedLoopFilter;
  uint32_t filteredRows = 0;  // superblock rows filtered so far
  auto filterUpTo = [&](uint32_t sbRows) {
    // Asking for rows already filtered does nothing, so each row is filtered once even when the
    // calls overlap.
    if (!filterRows || sbRows <= filteredRows) return;
    // The filter covers every whole 8x8 block the picture is coded in, as
    // other decoders do: a visible size that is not a multiple of 8 must
    // not leave the edges of its last column or row of blocks unfiltered.
    JexVp9LoopFilterFrame(0, filteredRows, s->size->sb64Cols, sbRows - filteredRows, s->loopFilter, s->picture,
                          s->size->miCols * 8, s->size->miRows * 8);
    filteredRows = sbRows;
  };
  // The tiles of a tile row are decoded across, superblock row by
  // superblock row, each with its own boolean decoder: tiles of one row
  // share no context, so the order gives the same picture.
  constexpr uint32_t kMaxTileCols = 64;
  JexVp9BoolDecoder decoders[kMaxTileCols];
  // Checked before the loops because the array above holds one decoder per tile column; with the
  // status set, neither loop starts.
  if (tileCols > kMaxTileCols) sts = JEX_VP9_STS_INVALID_BITSTREAM;
  for (uint32_t r = 0; r < tileRows && sts == 0; ++r) {
    // All tiles of this row are located first, since decoding switches between them at every
    // superblock row and needs each one's decoder ready.
    for (uint32_t c = 0; c < tileCols && sts == 0; ++c) {
      bool last = r == tileRows - 1 && c == tileCols - 1;
      uint32_t tileSize;
      if (last) {
        // The last tile of the frame has no size field and takes all the bytes that remain.
        tileSize = remaining;
        if (tileSize == 0) {
          JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                        "Error in tile parsing: invalid tile_size in tile (r:%d, c:%d)", (int)r, (int)c);
          sts = JEX_VP9_STS_INVALID_BITSTREAM;
          break;
        }
      } else {
        if (remaining < 4) {
          sts = JEX_VP9_STS_INVALID_BITSTREAM;
          break;
        }
        // The size is stored in four bytes, highest first, and does not include these four bytes.
        tileSize = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        // Equality is refused too, because at least one more tile must follow. With 100 bytes
        // remaining, size 95 is accepted and leaves 1 byte, and size 96 is not. The 64-bit sum
        // keeps a size near the 32-bit maximum from wrapping.
        if ((uint64_t)tileSize + 4 >= remaining) {
          JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                        "Error in tile parsing: invalid tile_size in tile (r:%d, c:%d)", (int)r, (int)c);
          sts = JEX_VP9_STS_INVALID_BITSTREAM;
          break;
        }
        p += 4;
        remaining -= 4;
      }
      if (!JexVp9BoolDecoderStart(&decoders[c], p, tileSize)) {
        JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                      "Error in tile parsing: invalid bitstream in tile (r:%d, c:%d)", (int)r, (int)c);
        sts = JEX_VP9_STS_INVALID_BITSTREAM;
        break;
      }
      p += tileSize;
      remaining -= tileSize;
    }
    if (sts != 0) break;
    // With more tile rows than superblock rows some are empty: for one superblock row and two tile
    // rows the limits are 0, 0 and 8. The bytes of an empty tile row are still consumed above.
    const uint32_t rowStart = TileOffset(r, s->size->miRows, h->tileRowsLog2);
    const uint32_t rowEnd = TileOffset(r + 1, s->size->miRows, h->tileRowsLog2);
    for (uint32_t miRow = rowStart; miRow < rowEnd && sts == 0; miRow += 8) {
      for (uint32_t c = 0; c < tileCols && sts == 0; ++c) {
        t->miColStart = TileOffset(c, s->size->miCols, h->tileColsLog2);
        t->miColEnd = TileOffset(c + 1, s->size->miCols, h->tileColsLog2);
        // The tile's decoder is copied into the working record for one superblock row and copied
        // back afterwards, so that the tile resumes where it stopped when the next row comes.
        t->bd = decoders[c];
        // The left contexts start from zero at the left edge of every tile in every superblock
        // row. Without this they would carry over from the tile decoded just before.
        memset(t->leftEntropy, 0, sizeof(t->leftEntropy));
        memset(t->leftPartition, 0, sizeof(t->leftPartition));
        memset(t->leftSegmentPrediction, 0, sizeof(t->leftSegmentPrediction));
        for (uint32_t miCol = t->miColStart; miCol < t->miColEnd && sts == 0; miCol += 8)
          sts = DecodePartition(t, miRow, miCol, kBlock64x64, 3);
        decoders[c] = t->bd;
      }
      // The row just decoded is held back, since the row after it still predicts from its
      // unfiltered samples. With batches of 3, rows 0 to 2 are filtered after row 3 is decoded,
      // and rows 3 to 5 after row 6.
      if (sts == 0 && miRow / 8 >= filteredRows + kFilterBatchRows) filterUpTo(miRow / 8);
    }
  }
  // Filters the rows still waiting, among them the last one, which has no row below it. After an
  // error the remaining rows are left unfiltered and the caller gets the status.
  if (sts == 0) filterUpTo(s->size->sb64Rows);
  return sts;
}

/*
 * Decides which VP9 probabilities an encoder should change for a frame and writes those changes as
 * the bool-coded compressed header. Symbol counts are first reduced to {zero branch, one branch}
 * pairs, stored at the byte offset their probability has in the frame context. Each probability is
 * then tested by comparing the cost of coding its branches at the old and at a new value, less the
 * cost of signalling the change. Accepted values are written and stored into the frame context at
 * once, so it stays equal to the decoder's. Costs throughout are in 1/512 bit.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"

namespace {

// The chance, out of 256, that an update flag is 0. A clear flag costs 12 units, about 0.02 bit,
// and a set one 3072 units, which is 6 bits, so leaving a probability alone is almost free.
constexpr uint32_t kUpdateFlagProbability = 252;
constexpr uint32_t kTxModeAllow32x32_ = 3;

// The difference index of each remapped value: the inverse of the
// decoder's table (its first 254 entries hold every value 1..254 once).
const uint8_t* MapTable() {
  // Built once, on the first call. Entries 0 and 255 are never assigned and stay 0, so a lookup
  // means something only for a remapped value of 1..254.
  static const std::array<uint8_t, 256> kTable = [] {
    std::array<uint8_t, 256> t{};
    std::array<bool, 256> seen{};
    for (uint32_t d = 0; d < 254; ++d) {
      const uint8_t v = JexVp9InvMapTable[d];
      if (!seen[v]) {
        seen[v] = true;
        t[v] = (uint8_t)d;
      }
    }
    return t;
  }();
  return kTable.data();
}

// Folds the distance from m into a non-negative number, small when v is near m: values at or above
// m become even, those below become odd. With m = 10, v = 10, 9, 11 give 0, 1, 2. Beyond 2 * m
// there is no partner left below, so v stands for itself: 21 gives 21.
uint32_t RecenterNonneg(uint32_t v, uint32_t m) {
  if (v > 2 * m) return v;
  return v >= m ? (v - m) << 1 : ((m - v) << 1) - 1;
}

// What a set flag costs over a clear one: 3072 - 12 = 3060. The clear flag is subtracted because
// it has to be paid even when nothing changes.
int64_t FlagCost() {
  const uint16_t* c = JexVp9EncBitCosts();
  return (int64_t)c[256 - kUpdateFlagProbability] - c[kUpdateFlagProbability];
}

// Branch costs of the pivot and the eight tail nodes of a coefficient
// context at pivot probability p.
uint64_t ModelCost(const uint32_t counts[11][2], uint8_t p) {
  // The pivot probability also selects the tail's probabilities, so moving it changes the cost of
  // all nine nodes. The p - 1 row index needs p to be at least 1.
  uint64_t cost = JexVp9CostBranch(counts[2][0], counts[2][1], p);
  for (uint32_t k = 0; k < 8; ++k)
    cost += JexVp9CostBranch(counts[3 + k][0], counts[3 + k][1], JexVp9Pareto8Full[p - 1][k]);
  return cost;
}

// Offset of a coefficient probability in the frame context.
uint32_t CoefOffset(uint32_t tx, uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
  // The result serves both as an index from the start of coef and as an index into the branch
  // pairs, which are keyed by offset in the whole frame context; coef therefore has to stay its
  // first member. Dividing by 3 gives the context number. For example tx 1, i 0, j 1, k 2, l 3
  // gives 585, context 195.
  return ((((tx * 2 + i) * 2 + j) * 6 + k) * 6 + l) * 3;
}

// Returns the number of symbols that pass through node and fills the pairs of it and of the nodes
// below. A tree entry above 0 is the index of another node; 0 or less is a negated leaf number.
// Leaf 0 is unambiguous because the root, at index 0, is nobody's child. Nodes take two entries
// each, hence node >> 1 for the pair.
uint32_t SubtreeBranchCounts(const int8_t* tree, int32_t node, const uint32_t* leafCounts,
                             uint32_t branchCounts[][2]) {
  uint32_t total = 0;
  for (uint32_t b = 0; b < 2; ++b) {
    const int32_t next = tree[node + (int32_t)b];
    const uint32_t n = next <= 0 ? leafCounts[-next]
                                 : SubtreeBranchCounts(tree, next, leafCounts, branchCounts);
    branchCounts[node >> 1][b] = n;
    total += n;
  }
  return total;
}

// Each node of a tree context updated by update from the branch counts
// its leaves give.
void UpdateTreeNodes(JexVp9BoolEncoder* e, const int8_t* tree, uint8_t* probs,
                     const uint32_t* leafCounts, uint32_t nodes, bool noUpdate,
                     void (*update)(JexVp9BoolEncoder*, const uint32_t*, uint8_t*, bool)) {
  // The recursion does not check this bound, so the tree may have at most 16 inner nodes.
  uint32_t branches[16][2] = {};
  SubtreeBranchCounts(tree, 0, leafCounts, branches);
  for (uint32_t n = 0; n < nodes && n < 16; ++n) update(e, branches[n], &probs[n], noUpdate);
}

// The branches of every node of one tree context into the branch pairs of
// its probabilities (the first at offset at of the frame context).
void TreeInto(JexVp9EncBranchCounts* b, size_t at, const int8_t* tree, const uint32_t* leaves) {
  SubtreeBranchCounts(tree, 0, leaves, b->branch + at);
}

void BinaryInto(JexVp9EncBranchCounts* b, size_t at, const uint32_t counts[2]) {
  b->branch[at][0] = counts[0];
  b->branch[at][1] = counts[1];
}

// A transform size choice among n sizes: node k is {size k, larger}.
void TxSizeInto(JexVp9EncBranchCounts* b, size_t at, const uint32_t* counts, uint32_t n) {
  // Sizes 5, 3, 2 give the pairs {5, 5} and {3, 2}. The test is k + 1 < n rather than k < n - 1 so
  // that n = 0 cannot wrap around.
  for (uint32_t k = 0; k + 1 < n; ++k) {
    uint32_t larger = 0;
    for (uint32_t m = k + 1; m < n; ++m) larger += counts[m];
    b->branch[at + k][0] = counts[k];
    b->branch[at + k][1] = larger;
  }
}

// The token counts of one coefficient context as the eleven node pairs.
void CoefNodes(const JexVp9FrameCounts* counts, uint32_t tx, uint32_t i, uint32_t j, uint32_t k,
               uint32_t l, uint32_t nodes[11][2]) {
  JexVp9EncCoefBranches_(counts->coef[tx][i][j][k][l], counts->moreCoefs[tx][i][j][k][l], nodes);
}

}  // namespace

extern "C" {

// Entry p is the cost of a branch whose probability is p / 256: 512 units at 128, 0 at 256. Entry
// 0 is not a usable probability; it is given the cost of entry 1, as the logarithm has no value
// there.
const uint16_t* JexVp9EncBitCosts(void) {
  static const std::array<uint16_t, 257> kCosts = [] {
    std::array<uint16_t, 257> c{};
    c[0] = 4096;
    for (uint32_t p = 1; p <= 256; ++p) c[p] = (uint16_t)std::lround(512.0 * std::log2(256.0 / p));
    return c;
  }();
  return kCosts.data();
}

// p is the probability of the 0 branch, so the 1 branch is looked up at 256 - p. The products are
// widened first, since a 32-bit count times 4096 would overflow.
uint64_t JexVp9CostBranch(uint32_t n0, uint32_t n1, uint8_t p) {
  const uint16_t* c = JexVp9EncBitCosts();
  return (uint64_t)n0 * c[p] + (uint64_t)n1 * c[256 - p];
}

// Turns the new probability p into the index that is coded relative to the old one, q. Both must
// be 1..255 and should differ, as equal values recenter to 0, which has no index of its own. Above
// q = 128 both are mirrored around the range so that the folding has room: q = 200, p = 190
// becomes m = 55, v = 65 and folds to 20.
uint32_t JexVp9EncRemapProb_(uint8_t p, uint8_t q) {
  const uint32_t v = p - 1u, m = q - 1u;
  const uint32_t r = (m << 1) <= 255 ? RecenterNonneg(v, m) : RecenterNonneg(254 - v, 254 - m);
  return MapTable()[r];
}

// Has to match the lengths JexVp9WriteTermSubexp writes, prefix included (1 + 4, 2 + 4, 3 + 5, 3 +
// 7, 3 + 7 + 1), or the searches weigh updates by a wrong price.
uint32_t JexVp9EncSubexpBits_(uint32_t d) {
  return d < 16 ? 5 : d < 32 ? 6 : d < 64 ? 8 : d < 129 ? 10 : 11;
}

void JexVp9WriteTermSubexp(JexVp9BoolEncoder* e, uint32_t d) {
  if (d < 16) {
    JexVp9BoolEncoderWriteLiteral(e, 0, 1);
    JexVp9BoolEncoderWriteLiteral(e, d, 4);
  } else if (d < 32) {
    JexVp9BoolEncoderWriteLiteral(e, 2, 2);
    JexVp9BoolEncoderWriteLiteral(e, d - 16, 4);
  } else if (d < 64) {
    JexVp9BoolEncoderWriteLiteral(e, 6, 3);
    JexVp9BoolEncoderWriteLiteral(e, d - 32, 5);
  } else {
    JexVp9BoolEncoderWriteLiteral(e, 7, 3);
    const uint32_t v = d - 64;
    // The first 65 values fit in 7 bits; later ones share a 7-bit code in pairs and add a low bit.
    // For d = 200, v is 136, v - 65 is 71, so 35 + 65 = 100 is written, then 1. The decoder gets
    // 200 back as 2 * 100 - 1 + 1. The largest index, 253, gives the code 127 and still fits.
    if (v < 65) {
      JexVp9BoolEncoderWriteLiteral(e, v, 7);
    } else {
      JexVp9BoolEncoderWriteLiteral(e, ((v - 65) >> 1) + 65, 7);
      JexVp9BoolEncoderWriteLiteral(e, (v - 65) & 1, 1);
    }
  }
}

// Walks from the candidate towards q, because a value closer to the old one may fit the counts a
// little worse but have a shorter code. Returns the net saving of the best value, or 0 with best
// left at q when none pays. The candidate must be 1..255.
int64_t JexVp9ProbDiffUpdateSavingsSearch(const uint32_t counts[2], uint8_t q, uint8_t candidate,
                                          uint8_t* best) {
  *best = q;
  const int64_t oldCost = (int64_t)JexVp9CostBranch(counts[0], counts[1], q);
  const int64_t flag = FlagCost();
  // Even a perfect new probability costs the flag and the shortest code, 5 bits or 2560 units, so
  // an old cost of up to 5620 cannot be beaten. Five zeros and five ones at q = 128 cost 5120 and
  // stop here.
  if (oldCost <= flag + 2560) return 0;
  int64_t bestSaving = 0;
  const int32_t direction = candidate < q ? 1 : -1;
  for (int32_t p = candidate; p != q; p += direction) {
    const int64_t saving = oldCost - (int64_t)JexVp9CostBranch(counts[0], counts[1], (uint8_t)p) -
                           512 * (int64_t)JexVp9EncSubexpBits_(JexVp9EncRemapProb_((uint8_t)p, q)) -
                           flag;
    if (saving > bestSaving) {
      bestSaving = saving;
      *best = (uint8_t)p;
    }
  }
  return bestSaving;
}

// The same search for the pivot, priced with its tail nodes. The candidate comes from the caller
// and need not be the best for the tail as well, which is another reason to try the values between
// it and q.
int64_t JexVp9ProbDiffUpdateSavingsSearchModel(const uint32_t counts[11][2], uint8_t q,
                                               uint8_t candidate, uint8_t* best, uint32_t step) {
  *best = q;
  const int64_t oldCost = (int64_t)ModelCost(counts, q);
  const int64_t flag = FlagCost();
  // A step of 0 would never reach q, so it ends here too.
  if (oldCost <= flag + 2560 || step == 0) return 0;
  int64_t bestSaving = 0;
  const int32_t direction = candidate < q ? (int32_t)step : -(int32_t)step;
  // A step above 1 can jump over q, so the loop compares by direction and not for equality. A
  // candidate equal to q runs no iteration.
  for (int32_t p = candidate; direction > 0 ? p < q : p > q; p += direction) {
    if (p < 1 || p > 255) continue;
    const int64_t saving = oldCost - (int64_t)ModelCost(counts, (uint8_t)p) -
                           512 * (int64_t)JexVp9EncSubexpBits_(JexVp9EncRemapProb_((uint8_t)p, q)) -
                           flag;
    if (saving > bestSaving) {
      bestSaving = saving;
      *best = (uint8_t)p;
    }
  }
  return bestSaving;
}

// The share of zeros, rounded to the nearest 1/256 and kept in 1..255, since neither branch may
// become impossible. Counts {3, 1} give (768 + 2) / 4 = 192; {0, 5} gives 1 and {5, 0} gives 255.
// With no symbols at all it is an even 128.
uint8_t JexVp9EncCandidateProb_(const uint32_t counts[2]) {
  const uint64_t n = (uint64_t)counts[0] + counts[1];
  if (n == 0) return 128;
  const uint64_t p = (256 * (uint64_t)counts[0] + n / 2) / n;
  return (uint8_t)std::clamp<uint64_t>(p, 1, 255);
}

void JexVp9CondProbDiffUpdate(JexVp9BoolEncoder* e, const uint32_t counts[2], uint8_t* p,
                              bool noUpdate) {
  uint8_t best = *p;
  const int64_t saving = noUpdate ? 0
                                  : JexVp9ProbDiffUpdateSavingsSearch(
                                        counts, *p, JexVp9EncCandidateProb_(counts), &best);
  if (saving > 0 && best != *p) {
    JexVp9BoolEncoderWriteBool(e, 1, kUpdateFlagProbability);
    // The index is relative to the old probability, so it must be computed before *p is replaced.
    JexVp9WriteTermSubexp(e, JexVp9EncRemapProb_(best, *p));
    *p = best;
  } else {
    // The decoder reads a flag for each probability whether or not it changes, so a 0 is written
    // even under noUpdate.
    JexVp9BoolEncoderWriteBool(e, 0, kUpdateFlagProbability);
  }
}

// 3584 units are the 7 bits of the new value. Together with the flags, the vectors' branches must
// become cheaper by more than 3060 + 3584 = 6644 units, about 13 bits.
bool JexVp9MvProbUpdateWorthwhile(const uint32_t counts[2], uint8_t old, uint8_t newP) {
  const uint16_t* c = JexVp9EncBitCosts();
  return JexVp9CostBranch(counts[0], counts[1], newP) + c[256 - kUpdateFlagProbability] + 3584 <
         JexVp9CostBranch(counts[0], counts[1], old) + c[kUpdateFlagProbability];
}

void JexVp9UpdateMvProb(JexVp9BoolEncoder* e, const uint32_t counts[2], uint8_t* p, bool noUpdate) {
  const uint64_t n = (uint64_t)counts[0] + counts[1];
  // A vector probability is sent as its upper 7 bits and the decoder sets the lowest to 1, so only
  // odd values can be represented. Counts {3, 1} give 192, made 193; 96 is sent and read back as 2
  // * 96 + 1. If only zeros occurred, 256 | 1 = 257 is brought down to 255.
  uint64_t candidate = n == 0 ? 129 : ((256 * (uint64_t)counts[0] + n / 2) / n) | 1;
  if (candidate >= 256) candidate = 255;
  const uint8_t newP = (uint8_t)candidate;
  const bool update = !noUpdate && newP != *p && JexVp9MvProbUpdateWorthwhile(counts, *p, newP);
  JexVp9BoolEncoderWriteBool(e, update, kUpdateFlagProbability);
  if (update) {
    JexVp9BoolEncoderWriteLiteral(e, newP >> 1, 7);
    *p = newP;
  }
}

}  // extern "C"

namespace {

// The coefficient updates of one transform size, each context's eleven
// node pairs from nodesOf(at, nodes) (at: the context's offset in the
// frame context), total the size's coded transform blocks.
template <typename NodesOf>
void UpdateCoefProbsOf(JexVp9BoolEncoder* e, JexVp9FrameContext* context, uint32_t total,
                       uint32_t txSize, bool noUpdate, NodesOf nodesOf) {
  // A size with few blocks cannot repay the flags of its contexts.
  if (noUpdate || total <= 20) {
    // This single 0 bit tells the decoder that the size has no updates, so none of its flags
    // follow.
    JexVp9BoolEncoderWriteLiteral(e, 0, 1);
    return;
  }
  uint8_t* probs = &context->coef[0][0][0][0][0][0];
  // Dry run: each node's best probability and whether it pays.
  uint8_t best[2][2][6][6][3];
  int64_t benefit = 0;
  bool any = false;
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t j = 0; j < 2; ++j)
      for (uint32_t k = 0; k < 6; ++k)
        for (uint32_t l = 0; l < (k == 0 ? 3u : 6u); ++l) {
          const uint32_t at = CoefOffset(txSize, i, j, k, l);
          uint32_t nodes[11][2];
          nodesOf(at, nodes);
          for (uint32_t m = 0; m < 3; ++m) {
            const uint8_t q = probs[at + m];
            const uint8_t candidate = JexVp9EncCandidateProb_(nodes[m]);
            uint8_t b = q;
            // The first two nodes stand alone. The third is the pivot, from which the tail
            // probabilities follow, so it is searched with all the node pairs.
            const int64_t saving =
                m < 2 ? JexVp9ProbDiffUpdateSavingsSearch(nodes[m], q, candidate, &b)
                      : JexVp9ProbDiffUpdateSavingsSearchModel(nodes, q, candidate, &b, 1);
            best[i][j][k][l][m] = saving > 0 ? b : q;
            if (saving > 0 && b != q) {
              benefit += saving;
              any = true;
            }
            // The search has already charged a set flag's extra cost over a clear one, so the
            // clear flag is charged here for each node. The 4 * 33 contexts with three nodes each
            // make 396 flags, or 4752 units: a size has to save more than about 9 bits before its
            // section is sent.
            benefit -= JexVp9EncBitCosts()[kUpdateFlagProbability];
          }
        }
  if (!any || benefit <= 0) {
    JexVp9BoolEncoderWriteLiteral(e, 0, 1);
    return;
  }
  JexVp9BoolEncoderWriteLiteral(e, 1, 1);
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t j = 0; j < 2; ++j)
      for (uint32_t k = 0; k < 6; ++k)
        for (uint32_t l = 0; l < (k == 0 ? 3u : 6u); ++l)
          for (uint32_t m = 0; m < 3; ++m) {
            // Visits the nodes in the dry run's order. Each *p still holds the old value when it
            // is reached, because a node is changed only in its own turn, so the stored decisions
            // remain valid.
            uint8_t* p = probs + CoefOffset(txSize, i, j, k, l) + m;
            const uint8_t b = best[i][j][k][l][m];
            JexVp9BoolEncoderWriteBool(e, b != *p, kUpdateFlagProbability);
            if (b != *p) {
              JexVp9WriteTermSubexp(e, JexVp9EncRemapProb_(b, *p));
              *p = b;
            }
          }
}

}  // namespace

extern "C" {

void JexVp9UpdateCoefProbs_(JexVp9BoolEncoder* e, JexVp9FrameContext* context,
                            const JexVp9FrameCounts* counts, uint32_t txSize, bool noUpdate) {
  UpdateCoefProbsOf(e, context, counts->txTotals[txSize & 3], txSize, noUpdate,
                    [counts, txSize](uint32_t at, uint32_t nodes[11][2]) {
                      // Recovers the context from its offset by undoing CoefOffset: 585 / 3 = 195
                      // gives i = 0, j = 1, k = 2, l = 3. The transform size is already known and
                      // drops out through the % 2.
                      const uint32_t c = at / 3;
                      CoefNodes(counts, txSize, c / 72 % 2, c / 36 % 2, c / 6 % 6, c % 6, nodes);
                    });
}

// The compressed header: the transform mode, then the probability updates
// that pay for themselves given the frame's branch counts, applied to the
// layer's frame context as the decoder applies them. A key frame may update
// the coefficient and skip probabilities; an inter frame also those of its
// inter modes, intra-inter flags, single references (the sign biases rule
// out compound prediction), luma modes, partitions and vectors (no
// high-precision ones).
void JexVp9EncWriteCompressedHeader_(JexVp9Bitstream* b, JexVp9FrameContext* fc,
                                     const JexVp9FrameCounts* counts, bool lossless,
                                     bool interFrame, bool txSelect) {
  // Each probability's branches from the symbol counts (kept per thread:
  // too large for a worker's stack).
  static thread_local JexVp9EncBranchCounts branches;
  JexVp9EncFrameCountsBranches_(counts, &branches);
  JexVp9EncWriteCompressedHeaderOfBranches_(b, fc, &branches, counts->txTotals, lossless,
                                            interFrame, txSelect);
}

void JexVp9EncWriteCompressedHeaderOfBranches_(JexVp9Bitstream* b, JexVp9FrameContext* fc,
                                               const JexVp9EncBranchCounts* counted,
                                               const uint32_t txTotals[4], bool lossless,
                                               bool interFrame, bool txSelect) {
  // The order of the writes below is the order in which a VP9 decoder reads them; it has no
  // markers, so moving or dropping one group garbles everything after it. As fc is changed along
  // the way, the frame's blocks have to be coded with it as it stands after this call.
  JexVp9BoolEncoder e;
  JexVp9BoolEncoderStart(&e, b);
  uint8_t* base = (uint8_t*)fc;
  const JexVp9EncBranchCounts& branches = *counted;
  auto diffUpdate = [&](uint8_t* p, size_t n) {
    // A probability's distance in bytes from the start of the frame context is the index of its
    // branch pair, so p must point into fc.
    for (size_t i = 0; i < n; ++i)
      JexVp9CondProbDiffUpdate(&e, branches.branch[p + i - base], &p[i], false);
  };
  auto mvUpdate = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      JexVp9UpdateMvProb(&e, branches.branch[p + i - base], &p[i], false);
  };
  // A lossless frame implies 4x4 transforms and has coefficient updates
  // for that size only.
  if (!lossless) {
    JexVp9BoolEncoderWriteLiteral(&e, kTxModeAllow32x32_, 2);
    JexVp9BoolEncoderWriteBit(&e, txSelect ? 1 : 0);  // per block, or the largest
    if (txSelect) {
      diffUpdate(&fc->tx8x8[0][0], 2 * 1);
      diffUpdate(&fc->tx16x16[0][0], 2 * 2);
      diffUpdate(&fc->tx32x32[0][0], 2 * 3);
    }
  }
  for (uint32_t tx = 0; tx <= (lossless ? 0u : 3u); ++tx)
    UpdateCoefProbsOf(&e, fc, txTotals[tx], tx, false,
                      [&branches](uint32_t at, uint32_t nodes[11][2]) {
                        // The pairs of the three sent probabilities lie at their own offsets, the
                        // eight tail pairs at the context number. The sizes are spelled out
                        // because nodes is a pointer here and sizeof nodes would give the
                        // pointer's size.
                        memcpy(nodes, branches.branch[at], sizeof(uint32_t[3][2]));
                        memcpy(nodes[3], branches.tail[at / 3], sizeof(uint32_t[8][2]));
                      });
  diffUpdate(fc->skip, 3);
  if (interFrame) {
    // The decoder expects interpolation filter updates right after these if the frame header
    // selects a switchable filter. None are written here, so the frame has to name a fixed filter.
    diffUpdate(&fc->interMode[0][0], 7 * 3);
    diffUpdate(fc->intraInter, 4);
    diffUpdate(&fc->singleRef[0][0], 5 * 2);
    diffUpdate(&fc->yMode[0][0], 4 * 9);
    diffUpdate(&fc->partition[0][0], 16 * 3);
    mvUpdate(fc->mvJoints, 3);
    for (uint32_t c = 0; c < 2; ++c) {
      mvUpdate(&fc->mvSign[c], 1);
      mvUpdate(fc->mvClasses[c], 10);
      mvUpdate(fc->mvClass0[c], 1);
      mvUpdate(fc->mvBits[c], 10);
    }
    // A separate loop because the fraction probabilities follow the integer parts of both
    // components; merging it into the loop above would change the bitstream order.
    for (uint32_t c = 0; c < 2; ++c) {
      mvUpdate(&fc->mvClass0Fp[c][0][0], 2 * 3);
      mvUpdate(fc->mvFp[c], 3);
    }
  }
  JexVp9BoolEncoderFinish(&e);
}

uint32_t JexVp9TreeBranchCounts(const int8_t* tree, const uint32_t* leafCounts,
                                uint32_t branchCounts[][2]) {
  return SubtreeBranchCounts(tree, 0, leafCounts, branchCounts);
}

void JexVp9UpdateTreeProbs(JexVp9BoolEncoder* e, const int8_t* tree, uint8_t* probs,
                           const uint32_t* leafCounts, uint32_t nodes, bool noUpdate) {
  UpdateTreeNodes(e, tree, probs, leafCounts, nodes, noUpdate, JexVp9CondProbDiffUpdate);
}

void JexVp9UpdateMvTreeProbs(JexVp9BoolEncoder* e, const int8_t* tree, uint8_t* probs,
                             const uint32_t* leafCounts, uint32_t nodes, bool noUpdate) {
  UpdateTreeNodes(e, tree, probs, leafCounts, nodes, noUpdate, JexVp9UpdateMvProb);
}

// Splits the tokens at each node of the coefficient tree: node 0 is end of block or more, node 1
// zero or not, node 2 (the pivot) one or larger, and nodes 3 to 10 separate the larger tokens. The
// checks are counted apart from the tokens, and the difference is held at 0 so that it cannot wrap
// to a huge count.
void JexVp9EncCoefBranches_(const uint32_t t[12], uint32_t checks, uint32_t nodes[11][2]) {
  // Tokens: 0 ZERO, 1 ONE, 2 TWO, 3 THREE, 4 FOUR, 5..10 CAT1..CAT6, 11
  // end of block. A zero token is never preceded by a check, so node 0's
  // other branch is the checks less the ends of block.
  auto sum = [t](uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t k = from; k <= to; ++k) n += t[k];
    return n;
  };
  const uint32_t pairs[11][2] = {
      {t[11], checks >= t[11] ? checks - t[11] : 0},
      {t[0], sum(1, 10)},
      {t[1], sum(2, 10)},
      {sum(2, 4), sum(5, 10)},
      {t[2], sum(3, 4)},
      {t[3], t[4]},
      {sum(5, 6), sum(7, 10)},
      {t[5], t[6]},
      {sum(7, 8), sum(9, 10)},
      {t[7], t[8]},
      {t[9], t[10]},
  };
  memcpy(nodes, pairs, sizeof pairs);
}

void JexVp9EncFrameCountsBranches_(const JexVp9FrameCounts* c, JexVp9EncBranchCounts* b) {
  JexVp9EncBranchCountsClear_(b);
  for (uint32_t tx = 0; tx < 4; ++tx)
    for (uint32_t i = 0; i < 2; ++i)
      for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t k = 0; k < 6; ++k)
          for (uint32_t l = 0; l < 6; ++l) {
            // The pairs are split between branch and tail exactly as the header writer joins them
            // again; the two layouts must change together.
            const uint32_t at = CoefOffset(tx, i, j, k, l);
            uint32_t nodes[11][2];
            CoefNodes(c, tx, i, j, k, l, nodes);
            memcpy(b->branch[at], nodes, sizeof(uint32_t[3][2]));
            memcpy(b->tail[at / 3], nodes[3], sizeof(uint32_t[8][2]));
          }
#define JEX_AT_(member) offsetof(JexVp9FrameContext, member)
  // The multiplier in each offset is the number of probabilities per context, one less than the
  // number of symbols in the tree: four partitions make three nodes. It must agree with the
  // dimensions of the frame context's arrays.
  for (uint32_t ctx = 0; ctx < 16; ++ctx)
    TreeInto(b, JEX_AT_(partition) + 3 * ctx, JexVp9PartitionTree, c->partition[ctx]);
  for (uint32_t ctx = 0; ctx < 3; ++ctx) BinaryInto(b, JEX_AT_(skip) + ctx, c->skip[ctx]);
  for (uint32_t ctx = 0; ctx < 2; ++ctx) {
    TxSizeInto(b, JEX_AT_(tx8x8) + ctx, c->tx8x8[ctx], 2);
    TxSizeInto(b, JEX_AT_(tx16x16) + 2 * ctx, c->tx16x16[ctx], 3);
    TxSizeInto(b, JEX_AT_(tx32x32) + 3 * ctx, c->tx32x32[ctx], 4);
  }
  for (uint32_t g = 0; g < 4; ++g)
    TreeInto(b, JEX_AT_(yMode) + 9 * g, JexVp9IntraModeTree, c->yMode[g]);
  for (uint32_t m = 0; m < 10; ++m)
    TreeInto(b, JEX_AT_(uvMode) + 9 * m, JexVp9IntraModeTree, c->uvMode[m]);
  for (uint32_t ctx = 0; ctx < 4; ++ctx) {
    BinaryInto(b, JEX_AT_(intraInter) + ctx, c->intraInter[ctx]);
    TreeInto(b, JEX_AT_(switchableInterp) + 2 * ctx, JexVp9SwitchableInterpTree,
             c->switchableInterp[ctx]);
  }
  for (uint32_t ctx = 0; ctx < 7; ++ctx)
    TreeInto(b, JEX_AT_(interMode) + 3 * ctx, JexVp9InterModeTree, c->interMode[ctx]);
  for (uint32_t ctx = 0; ctx < 5; ++ctx) {
    BinaryInto(b, JEX_AT_(compInter) + ctx, c->compInter[ctx]);
    BinaryInto(b, JEX_AT_(compRef) + ctx, c->compRef[ctx]);
    BinaryInto(b, JEX_AT_(singleRef) + 2 * ctx, c->singleRef[ctx][0]);
    BinaryInto(b, JEX_AT_(singleRef) + 2 * ctx + 1, c->singleRef[ctx][1]);
  }
  TreeInto(b, JEX_AT_(mvJoints), JexVp9MvJointTree, c->mvJoints);
  for (uint32_t comp = 0; comp < 2; ++comp) {
    BinaryInto(b, JEX_AT_(mvSign) + comp, c->mvSign[comp]);
    TreeInto(b, JEX_AT_(mvClasses) + 10 * comp, JexVp9MvClassTree, c->mvClasses[comp]);
    BinaryInto(b, JEX_AT_(mvClass0) + comp, c->mvClass0[comp]);
    for (uint32_t i = 0; i < 10; ++i) BinaryInto(b, JEX_AT_(mvBits) + 10 * comp + i, c->mvBits[comp][i]);
    for (uint32_t j = 0; j < 2; ++j)
      TreeInto(b, JEX_AT_(mvClass0Fp) + 6 * comp + 3 * j, JexVp9MvFpTree, c->mvClass0Fp[comp][j]);
    TreeInto(b, JEX_AT_(mvFp) + 3 * comp, JexVp9MvFpTree, c->mvFp[comp]);
    BinaryInto(b, JEX_AT_(mvClass0Hp) + comp, c->mvClass0Hp[comp]);
    BinaryInto(b, JEX_AT_(mvHp) + comp, c->mvHp[comp]);
  }
#undef JEX_AT_
  const uint32_t* id = c->segmentId;
  // The eight segment ids form a balanced tree, listed level by level: the root splits 0..3 from
  // 4..7, the next two nodes split into pairs, the last four into single ids. These pairs have a
  // field of their own and are not indexed by frame context offset.
  const uint32_t pairs[7][2] = {
      {id[0] + id[1] + id[2] + id[3], id[4] + id[5] + id[6] + id[7]},
      {id[0] + id[1], id[2] + id[3]},
      {id[4] + id[5], id[6] + id[7]},
      {id[0], id[1]},
      {id[2], id[3]},
      {id[4], id[5]},
      {id[6], id[7]},
  };
  memcpy(b->segmentTree, pairs, sizeof pairs);
}
}

#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "jex/video/vp9/codec/decoder/jexvp9dectables_gen.h"

namespace {

constexpr uint32_t kUpdateFlagProbability = 252;
constexpr uint32_t kTxModeAllow32x32_ = 3;

// The difference index of each remapped value: the inverse of the
// decoder's table (its first 254 entries hold every value 1..254 once).
const uint8_t* MapTable() {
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

uint32_t RecenterNonneg(uint32_t v, uint32_t m) {
  if (v > 2 * m) return v;
  return v >= m ? (v - m) << 1 : ((m - v) << 1) - 1;
}

int64_t FlagCost() {
  const uint16_t* c = JexVp9EncBitCosts();
  return (int64_t)c[256 - kUpdateFlagProbability] - c[kUpdateFlagProbability];
}

// Branch costs of the pivot and the eight tail nodes of a coefficient
// context at pivot probability p.
uint64_t ModelCost(const uint32_t counts[11][2], uint8_t p) {
  uint64_t cost = JexVp9CostBranch(counts[2][0], counts[2][1], p);
  for (uint32_t k = 0; k < 8; ++k)
    cost += JexVp9CostBranch(counts[3 + k][0], counts[3 + k][1], JexVp9Pareto8Full[p - 1][k]);
  return cost;
}

// Offset of a coefficient probability in the frame context.
uint32_t CoefOffset(uint32_t tx, uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
  return ((((tx * 2 + i) * 2 + j) * 6 + k) * 6 + l) * 3;
}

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
  uint32_t branches[16][2] = {};
  SubtreeBranchCounts(tree, 0, leafCounts, branches);
  for (uint32_t n = 0; n < nodes && n < 16; ++n) update(e, branches[n], &probs[n], noUpdate);
}

}  // namespace

extern "C" {

const uint16_t* JexVp9EncBitCosts(void) {
  static const std::array<uint16_t, 257> kCosts = [] {
    std::array<uint16_t, 257> c{};
    c[0] = 4096;
    for (uint32_t p = 1; p <= 256; ++p) c[p] = (uint16_t)std::lround(512.0 * std::log2(256.0 / p));
    return c;
  }();
  return kCosts.data();
}

uint64_t JexVp9CostBranch(uint32_t n0, uint32_t n1, uint8_t p) {
  const uint16_t* c = JexVp9EncBitCosts();
  return (uint64_t)n0 * c[p] + (uint64_t)n1 * c[256 - p];
}

uint32_t JexVp9EncRemapProb_(uint8_t p, uint8_t q) {
  const uint32_t v = p - 1u, m = q - 1u;
  const uint32_t r = (m << 1) <= 255 ? RecenterNonneg(v, m) : RecenterNonneg(254 - v, 254 - m);
  return MapTable()[r];
}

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
    if (v < 65) {
      JexVp9BoolEncoderWriteLiteral(e, v, 7);
    } else {
      JexVp9BoolEncoderWriteLiteral(e, ((v - 65) >> 1) + 65, 7);
      JexVp9BoolEncoderWriteLiteral(e, (v - 65) & 1, 1);
    }
  }
}

int64_t JexVp9ProbDiffUpdateSavingsSearch(const uint32_t counts[2], uint8_t q, uint8_t candidate,
                                          uint8_t* best) {
  *best = q;
  const int64_t oldCost = (int64_t)JexVp9CostBranch(counts[0], counts[1], q);
  const int64_t flag = FlagCost();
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

int64_t JexVp9ProbDiffUpdateSavingsSearchModel(const uint32_t counts[11][2], uint8_t q,
                                               uint8_t candidate, uint8_t* best, uint32_t step) {
  *best = q;
  const int64_t oldCost = (int64_t)ModelCost(counts, q);
  const int64_t flag = FlagCost();
  if (oldCost <= flag + 2560 || step == 0) return 0;
  int64_t bestSaving = 0;
  const int32_t direction = candidate < q ? (int32_t)step : -(int32_t)step;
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
    JexVp9WriteTermSubexp(e, JexVp9EncRemapProb_(best, *p));
    *p = best;
  } else {
    JexVp9BoolEncoderWriteBool(e, 0, kUpdateFlagProbability);
  }
}

bool JexVp9MvProbUpdateWorthwhile(const uint32_t counts[2], uint8_t old, uint8_t newP) {
  const uint16_t* c = JexVp9EncBitCosts();
  return JexVp9CostBranch(counts[0], counts[1], newP) + c[256 - kUpdateFlagProbability] + 3584 <
         JexVp9CostBranch(counts[0], counts[1], old) + c[kUpdateFlagProbability];
}

void JexVp9UpdateMvProb(JexVp9BoolEncoder* e, const uint32_t counts[2], uint8_t* p, bool noUpdate) {
  const uint64_t n = (uint64_t)counts[0] + counts[1];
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

void JexVp9UpdateCoefProbs_(JexVp9BoolEncoder* e, JexVp9FrameContext* context,
                            const JexVp9FrameCounts* counts, uint32_t txSize, bool noUpdate) {
  if (noUpdate) {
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
          for (uint32_t m = 0; m < 3; ++m) {
            nodes[m][0] = counts->branch[at + m][0];
            nodes[m][1] = counts->branch[at + m][1];
          }
          for (uint32_t t = 0; t < 8; ++t) {
            nodes[3 + t][0] = counts->tail[at / 3][t][0];
            nodes[3 + t][1] = counts->tail[at / 3][t][1];
          }
          for (uint32_t m = 0; m < 3; ++m) {
            const uint8_t q = probs[at + m];
            const uint8_t candidate = JexVp9EncCandidateProb_(nodes[m]);
            uint8_t b = q;
            const int64_t saving =
                m < 2 ? JexVp9ProbDiffUpdateSavingsSearch(nodes[m], q, candidate, &b)
                      : JexVp9ProbDiffUpdateSavingsSearchModel(nodes, q, candidate, &b, 1);
            best[i][j][k][l][m] = saving > 0 ? b : q;
            if (saving > 0 && b != q) {
              benefit += saving;
              any = true;
            }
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
            uint8_t* p = probs + CoefOffset(txSize, i, j, k, l) + m;
            const uint8_t b = best[i][j][k][l][m];
            JexVp9BoolEncoderWriteBool(e, b != *p, kUpdateFlagProbability);
            if (b != *p) {
              JexVp9WriteTermSubexp(e, JexVp9EncRemapProb_(b, *p));
              *p = b;
            }
          }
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
  JexVp9BoolEncoder e;
  JexVp9BoolEncoderStart(&e, b);
  uint8_t* base = (uint8_t*)fc;
  auto diffUpdate = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      JexVp9CondProbDiffUpdate(&e, counts->branch[p + i - base], &p[i], false);
  };
  auto mvUpdate = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      JexVp9UpdateMvProb(&e, counts->branch[p + i - base], &p[i], false);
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
    JexVp9UpdateCoefProbs_(&e, fc, counts, tx, false);
  diffUpdate(fc->skip, 3);
  if (interFrame) {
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
}

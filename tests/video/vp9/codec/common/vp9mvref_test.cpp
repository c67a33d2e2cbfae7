// Motion vector candidates: the neighbour table, the list and its order,
// the sign-corrected vectors of other references, the clamp, the precision
// lowering and the sub-8x8 vectors, on small hand-built grids.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace {

// A 16 x 16 grid of 8x8 records, all intra, no vectors.
struct Grid {
  static constexpr uint32_t kSide = 16;
  std::vector<JexVp9BlockModeInfo> modes = std::vector<JexVp9BlockModeInfo>(kSide * kSide);
  std::vector<JexVp9BlockMotion> motion = std::vector<JexVp9BlockMotion>(kSide * kSide);
  JexVp9FrameHeader header;
  Grid() {
    memset(modes.data(), 0, modes.size() * sizeof modes[0]);
    memset(motion.data(), 0, motion.size() * sizeof motion[0]);
    memset(&header, 0, sizeof header);
    header.allowHighPrecisionMv = 1;
  }
  // An inter block at (column, row) with one reference and vector.
  void Inter(uint32_t c, uint32_t r, uint8_t ref, int16_t col, int16_t row, uint8_t mode = 12,
             uint8_t ref2 = 0, int16_t col2 = 0, int16_t row2 = 0) {
    JexVp9BlockMotion& m = motion[r * kSide + c];
    for (int b = 0; b < 4; ++b) {
      m.mv[b][0] = {col, row};
      m.mv[b][1] = {col2, row2};
    }
    m.refFrame[0] = ref;
    m.refFrame[1] = ref2;
    for (uint8_t& s : modes[r * kSide + c].subModes) s = mode;
  }
  void Find(uint32_t c, uint32_t r, uint8_t ref, JexVp9Mv list[2], uint8_t* context,
            const JexVp9BlockMotion* previous = nullptr, uint32_t log2 = 3) {
    JexVp9FindMvCandidates_(&header, &modes[r * kSide + c], &motion[r * kSide + c], previous, kSide,
                            ref, c, r, log2, log2, kSide, kSide, r < 3 ? r : 3, c < 3 ? c : 3, 3, 3,
                            list, context);
  }
};

bool Eq(JexVp9Mv v, int col, int row) { return v.col == col && v.row == row; }

TEST(Vp9MvRef, TableSamples) {
  // 8x8, all neighbours: above, left, above-left, then two above, two left.
  const int8_t expect[8][2] = {{0, -1}, {-1, 0},  {-1, -1}, {0, -2},
                               {-2, 0}, {-1, -2}, {-2, -1}, {-2, -2}};
  EXPECT_EQ(memcmp(JexVp9MvRefBlocks[1][3][3], expect, sizeof expect), 0);
  // 64x64 looks 6 columns to the right in the row above.
  EXPECT_EQ(JexVp9MvRefBlocks[10][3][3][7][0], 6);
  EXPECT_EQ(JexVp9MvRefBlocks[10][3][3][7][1], -1);
  // Without a row above, entries above are empty.
  for (int e = 0; e < 8; ++e) EXPECT_GE(JexVp9MvRefBlocks[1][0][3][e][1], 0);
  for (int e = 0; e < 8; ++e)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(JexVp9MvRefBlocks[0][3][3][e][k], 0);
  EXPECT_EQ(JexVp9CounterToContext[0], 2);
  EXPECT_EQ(JexVp9ModeToCounter[12], 3);
}

TEST(Vp9MvRef, CornerHasOnlyThePreviousFrame) {
  Grid g;
  JexVp9Mv list[2];
  uint8_t context = 0;
  g.Find(0, 0, 1, list, &context);
  EXPECT_TRUE(Eq(list[0], 0, 0) && Eq(list[1], 0, 0));
  EXPECT_EQ(context, 2);
  JexVp9BlockMotion previous;
  memset(&previous, 0, sizeof previous);
  previous.refFrame[0] = 1;
  previous.mv[3][0] = {12, -4};
  g.Find(0, 0, 1, list, &context, &previous);
  EXPECT_TRUE(Eq(list[0], 12, -4));
}

TEST(Vp9MvRef, OrderDuplicatesAndContext) {
  Grid g;
  // Above and left share a vector; the one above-left differs.
  g.Inter(5, 4, 1, 16, 8);   // above of (5, 5)
  g.Inter(4, 5, 1, 16, 8);   // left
  g.Inter(4, 4, 1, -24, 0);  // above-left
  JexVp9Mv list[2];
  uint8_t context;
  g.Find(5, 5, 1, list, &context);
  EXPECT_TRUE(Eq(list[0], 16, 8));
  EXPECT_TRUE(Eq(list[1], -24, 0));
  // Two ZEROMV neighbours: counter 3 + 3 = 6.
  EXPECT_EQ(context, JexVp9CounterToContext[6]);
  EXPECT_EQ(JexVp9GetMvModeContext_(&g.modes[5 * Grid::kSide + 5], Grid::kSide, 5, 5, 3, 3,
                                    Grid::kSide, Grid::kSide, 3, 3),
            context);
}

TEST(Vp9MvRef, OtherReferencesComeLastWithTheirSign) {
  Grid g;
  g.header.refFrameSignBias[3] = 1;  // reference 3 points the other way
  g.Inter(5, 4, 3, 10, -6);          // above, another reference
  g.Inter(4, 5, 1, 2, 2);            // left, the wanted reference
  JexVp9Mv list[2];
  uint8_t context;
  g.Find(5, 5, 1, list, &context);
  EXPECT_TRUE(Eq(list[0], 2, 2));
  EXPECT_TRUE(Eq(list[1], -10, 6));
}

TEST(Vp9MvRef, NeighboursBeyondTheCountsAndTheClamp) {
  Grid g;
  // A far vector above: clamped to 16 samples beyond the picture.
  g.Inter(1, 0, 1, 30000, -30000);
  JexVp9Mv list[2];
  uint8_t context;
  g.Find(1, 1, 1, list, &context);
  EXPECT_EQ(list[0].col, 8 * (8 * (int)(Grid::kSide - 1) - 8) + 128);
  EXPECT_EQ(list[0].row, -64 * 1 - 128);
  // A column count that ends at the block hides the neighbours right of it.
  Grid h;
  h.Inter(8, 3, 1, 4, 4);  // above the right half of a 16x16 block at (7, 4)
  JexVp9FindMvCandidates_(&h.header, &h.modes[4 * Grid::kSide + 7], &h.motion[4 * Grid::kSide + 7],
                          nullptr, Grid::kSide, 1, 7, 4, 4, 4, 8, Grid::kSide, 3, 3, 3, 3, list,
                          &context);
  EXPECT_TRUE(Eq(list[0], 0, 0));
  JexVp9FindMvCandidates_(&h.header, &h.modes[4 * Grid::kSide + 7], &h.motion[4 * Grid::kSide + 7],
                          nullptr, Grid::kSide, 1, 7, 4, 4, 4, 9, Grid::kSide, 3, 3, 3, 3, list,
                          &context);
  EXPECT_TRUE(Eq(list[0], 4, 4));
}

TEST(Vp9MvRef, PrecisionLowering) {
  struct Case {
    bool high;
    int16_t col, row;
    int col2, row2;
  } cases[] = {
      {true, 7, 64, 6, 64}, {true, 7, 63, 7, 63}, {false, 7, 63, 6, 62}, {false, -7, -3, -6, -2}};
  for (const Case& c : cases) {
    Grid g;
    g.header.allowHighPrecisionMv = c.high;
    g.Inter(5, 4, 2, c.col, c.row);
    const uint8_t refs[2] = {2, 0};
    JexVp9Mv nearest[2] = {}, nearMv[2] = {}, best[2] = {};
    uint8_t contexts[2] = {77, 77};
    JexVp9FindBestMvs_(&g.header, &g.modes[5 * Grid::kSide + 5], &g.motion[5 * Grid::kSide + 5],
                       nullptr, Grid::kSide, refs, 5, 5, 3, 3, Grid::kSide, Grid::kSide, 3, 3,
                       nearest, nearMv, best, contexts);
    EXPECT_TRUE(Eq(nearest[0], c.col2, c.row2)) << c.col << "," << c.row;
    EXPECT_TRUE(Eq(best[0], c.col2, c.row2));
    EXPECT_EQ(contexts[1], 77);  // slot 1 has no reference: untouched
  }
}

TEST(Vp9MvRef, SubBlockVectors) {
  Grid g;
  g.Inter(5, 4, 1, 40, 0);  // above
  g.Inter(4, 5, 1, 0, 40);  // left
  JexVp9BlockMotion& m = g.motion[5 * Grid::kSide + 5];
  m.refFrame[0] = 1;
  m.mv[0][0] = {40, 0};  // sub-block 0 already coded, equal to the above vector
  m.mv[1][0] = {8, 8};
  m.mv[2][0] = {16, 16};
  const uint8_t refs[2] = {1, 0};
  JexVp9Mv nearest[2], nearMv[2];
  uint8_t contexts[2];
  auto run = [&](uint32_t b) {
    JexVp9AppendSub8x8Mvs_(&g.header, &g.modes[5 * Grid::kSide + 5], &m, nullptr, Grid::kSide, refs,
                           5, 5, Grid::kSide, Grid::kSide, 3, 3, b, nearest, nearMv, contexts);
  };
  run(0);
  EXPECT_TRUE(Eq(nearest[0], 40, 0));
  EXPECT_TRUE(Eq(nearMv[0], 0, 40));
  run(1);  // nearest: sub-block 0; near: the first list entry that differs
  EXPECT_TRUE(Eq(nearest[0], 40, 0));
  EXPECT_TRUE(Eq(nearMv[0], 0, 40));
  run(3);  // nearest: sub-block 2; near: sub-block 1
  EXPECT_TRUE(Eq(nearest[0], 16, 16));
  EXPECT_TRUE(Eq(nearMv[0], 8, 8));
}

// A search ended at the first candidate gives the nearest and best vectors
// and the mode contexts of the whole search, and a search without the mode
// context (whole blocks and sub-blocks) the vectors of the one with it,
// over random grids of inter blocks with one or two references, intra
// blocks and a previous frame, for every block size, reference pair and
// position.
TEST(Vp9MvRef, TheSearchEndedAtOneCandidateOrWithoutTheContextGivesTheSameVectors) {
  std::mt19937 rng(7);
  uint32_t compared = 0;
  for (int trial = 0; trial < 200; ++trial) {
    Grid g;
    g.header.allowHighPrecisionMv = trial % 2;
    g.header.refFrameSignBias[3] = trial % 3 == 0;
    std::vector<JexVp9BlockMotion> previous(Grid::kSide * Grid::kSide);
    memset(previous.data(), 0, previous.size() * sizeof previous[0]);
    for (uint32_t i = 0; i < Grid::kSide * Grid::kSide; ++i) {
      const uint32_t kind = rng() % 4;
      auto v = [&] { return (int16_t)((int)(rng() % 33) - 16); };
      if (kind == 1) g.Inter(i % Grid::kSide, i / Grid::kSide, (uint8_t)(1 + rng() % 3), v(), v(), 10 + rng() % 4);
      if (kind == 2)
        g.Inter(i % Grid::kSide, i / Grid::kSide, (uint8_t)(1 + rng() % 2), v(), v(), 10 + rng() % 4, 3, v(), v());
      if (rng() % 2) {
        previous[i].refFrame[0] = (uint8_t)(1 + rng() % 3);
        previous[i].mv[3][0] = {v(), v()};
      }
    }
    for (uint32_t k = 0; k < 40; ++k) {
      const uint32_t log2 = 3 + rng() % 4;
      const uint32_t c = rng() % Grid::kSide, r = rng() % Grid::kSide;
      const uint8_t refs[2] = {(uint8_t)(1 + rng() % 3), (uint8_t)(rng() % 2 ? 0 : 1 + rng() % 3)};
      const JexVp9BlockMotion* prev = trial % 4 == 0 ? nullptr : &previous[r * Grid::kSide + c];
      JexVp9Mv nearest[2][2] = {}, nearMv[2][2] = {}, best[2][2] = {};
      uint8_t contexts[2][2] = {};
      for (uint32_t wanted = 1; wanted <= 2; ++wanted)
        JexVp9FindBestMvsInTileUpTo_(&g.header, &g.modes[r * Grid::kSide + c], &g.motion[r * Grid::kSide + c],
                                     prev, Grid::kSide, refs, c, r, log2, log2, Grid::kSide, Grid::kSide,
                                     Grid::kSide, r < 3 ? r : 3, c < 3 ? c : 3, wanted, nearest[wanted - 1],
                                     nearMv[wanted - 1], best[wanted - 1], contexts[wanted - 1]);
      JexVp9Mv bare[3][2][2] = {};  // nearest, near, best without the context; [wanted - 1][slot]
      for (uint32_t wanted = 1; wanted <= 2; ++wanted)
        JexVp9FindBestMvsInTileUpTo_(&g.header, &g.modes[r * Grid::kSide + c],
                                     &g.motion[r * Grid::kSide + c], prev, Grid::kSide, refs, c, r,
                                     log2, log2, Grid::kSide, Grid::kSide, Grid::kSide,
                                     r < 3 ? r : 3, c < 3 ? c : 3, wanted, bare[0][wanted - 1],
                                     bare[1][wanted - 1], bare[2][wanted - 1], nullptr);
      const uint32_t b = rng() % 4;
      JexVp9Mv subNearest[2][2] = {}, subNear[2][2] = {};
      uint8_t subContexts[2] = {};
      for (int withContext = 0; withContext < 2; ++withContext)
        JexVp9AppendSub8x8MvsInTile_(&g.header, &g.modes[r * Grid::kSide + c],
                                     &g.motion[r * Grid::kSide + c], prev, Grid::kSide, refs, c, r,
                                     Grid::kSide, Grid::kSide, Grid::kSide, r < 3 ? r : 3,
                                     c < 3 ? c : 3, b, subNearest[withContext],
                                     subNear[withContext], withContext ? subContexts : nullptr);
      for (int slot = 0; slot < (refs[1] != 0 ? 2 : 1); ++slot) {
        EXPECT_TRUE(Eq(nearest[0][slot], nearest[1][slot].col, nearest[1][slot].row)) << trial << " " << k;
        EXPECT_TRUE(Eq(best[0][slot], best[1][slot].col, best[1][slot].row)) << trial << " " << k;
        EXPECT_EQ(contexts[0][slot], contexts[1][slot]) << trial << " " << k;
        for (int w = 0; w < 2; ++w) {
          EXPECT_TRUE(Eq(bare[0][w][slot], nearest[w][slot].col, nearest[w][slot].row))
              << trial << " " << k;
          EXPECT_TRUE(Eq(bare[2][w][slot], best[w][slot].col, best[w][slot].row))
              << trial << " " << k;
        }
        EXPECT_TRUE(Eq(bare[1][1][slot], nearMv[1][slot].col, nearMv[1][slot].row))
            << trial << " " << k;
        EXPECT_TRUE(Eq(subNearest[0][slot], subNearest[1][slot].col, subNearest[1][slot].row))
            << trial << " " << k;
        EXPECT_TRUE(Eq(subNear[0][slot], subNear[1][slot].col, subNear[1][slot].row))
            << trial << " " << k;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 8000u);
}

}  // namespace

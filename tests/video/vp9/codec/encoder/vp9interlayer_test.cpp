// Inter-layer motion projection: vectors of the lower layer's units land
// in the higher layer's 16x16 statistics with the cost of their prediction,
// intra units give the zero vector, far vectors are costed at the limit,
// a key lower layer passes its own statistics on doubled.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"

namespace vp9interlayer_test {

constexpr int32_t kInterLayerBorder = 32;
constexpr int32_t kInterLayerSide = 64;
constexpr uint32_t kInterLayerPitch = kInterLayerSide + 2 * kInterLayerBorder;

struct InterLayerPlane {
  std::vector<uint8_t> storage;
  explicit InterLayerPlane(uint32_t seed) : storage((size_t)kInterLayerPitch * kInterLayerPitch) {
    std::mt19937 rng(seed);
    for (uint8_t& v : storage) v = (uint8_t)rng();
  }
  uint8_t* origin() {
    return storage.data() + (size_t)kInterLayerBorder * kInterLayerPitch + kInterLayerBorder;
  }
};

// Twice the SAD of rows 0, 2, .., 14 of the 16x16 blocks at (x, y) and at
// (x + dx, y + dy) of the reference.
uint32_t EightRowCost(InterLayerPlane& src, InterLayerPlane& ref, int32_t x, int32_t y, int32_t dx,
                      int32_t dy) {
  uint32_t sad = 0;
  for (int32_t i = 0; i < 16; i += 2)
    for (int32_t j = 0; j < 16; ++j)
      sad += (uint32_t)abs((int32_t)src.origin()[(y + i) * (int32_t)kInterLayerPitch + x + j] -
                           (int32_t)ref.origin()[(y + dy + i) * (int32_t)kInterLayerPitch + x + dx + j]);
  return 2 * sad;
}

struct InterLayerFixture {
  InterLayerPlane source{1}, reference{2};
  std::vector<JexVp9BlockMotion> motion = std::vector<JexVp9BlockMotion>(4);
  std::vector<JexVp9EncBlockStat> stats = std::vector<JexVp9EncBlockStat>(16);
  JexVp9EncProjectionSource lower{};
  JexVp9EncProjectionTarget upper{};
  InterLayerFixture() {
    // A 2x2-unit lower frame under a 4x4 grid of 16x16 blocks.
    motion[0].refFrame[0] = 1;
    motion[0].mv[0][0] = {-800, 16};  // -100 lower pixels: -200 of the layer above
    motion[1].refFrame[0] = 0;        // intra
    motion[1].mv[0][0] = {40, 40};
    motion[2].refFrame[0] = 1;
    motion[2].mv[0][0] = {6, -4};
    motion[3].refFrame[0] = 1;
    motion[3].mv[0][0] = {0, 0};
    for (JexVp9EncBlockStat& s : stats) s = {0xDEAD, 77, 77, 0, {}};
    lower = {motion.data(), 2, 2, 2, false, nullptr, 0, 0};
    upper = {stats.data(),  4,  4, source.origin(), kInterLayerPitch, reference.origin(),
             kInterLayerPitch, kInterLayerSide, kInterLayerSide, 4, 4, false};
  }
};

TEST(Vp9InterLayerProjection, LowerUnitsGiveTheirVectorsAndCosts) {
  InterLayerFixture f;
  JexVp9EncProjectMotionToUpperLayer_(&f.lower, &f.upper, 0, 0);
  // Far left: costed 21 pixels left of the picture, 4 pixels down.
  EXPECT_EQ(f.stats[0].mvx, -800);
  EXPECT_EQ(f.stats[0].mvy, 16);
  EXPECT_EQ(f.stats[0].cost, EightRowCost(f.source, f.reference, 0, 0, -21, 4));
  // Intra: the zero vector and the co-located cost.
  EXPECT_EQ(f.stats[1].mvx, 0);
  EXPECT_EQ(f.stats[1].mvy, 0);
  EXPECT_EQ(f.stats[1].cost, EightRowCost(f.source, f.reference, 16, 0, 0, 0));
  // (6, -4) eighths of the lower layer: (12, -8) eighths here, offset (1, -1).
  EXPECT_EQ(f.stats[4].mvx, 6);
  EXPECT_EQ(f.stats[4].mvy, -4);
  EXPECT_EQ(f.stats[4].cost, EightRowCost(f.source, f.reference, 0, 16, 1, -1));
  // Blocks beyond the lower frame's units are left alone.
  for (size_t k : {2u, 3u, 6u, 7u, 8u, 15u}) {
    EXPECT_EQ(f.stats[k].cost, 0xDEADu) << k;
    EXPECT_EQ(f.stats[k].mvx, 77) << k;
  }
}

TEST(Vp9InterLayerProjection, VectorsOnlyKeyLowerLayersAndTheTopLayer) {
  {
    InterLayerFixture f;
    f.upper.vectorsOnly = true;
    JexVp9EncProjectMotionToUpperLayer_(&f.lower, &f.upper, 0, 0);
    EXPECT_EQ(f.stats[0].mvx, -800);
    EXPECT_EQ(f.stats[0].cost, 0xDEADu);
  }
  {
    // A key lower layer: its own statistics at (j / 2, i / 2), doubled;
    // outside its grid the zero vector.
    InterLayerFixture f;
    std::vector<JexVp9EncBlockStat> own = {{0, 3, -5, 0, {}}};
    f.lower = {nullptr, 0, 0, 0, true, own.data(), 1, 1};
    JexVp9EncProjectMotionToUpperLayer_(&f.lower, &f.upper, 0, 0);
    for (size_t k : {0u, 1u, 4u, 5u}) {
      EXPECT_EQ(f.stats[k].mvx, 6) << k;
      EXPECT_EQ(f.stats[k].mvy, -10) << k;
    }
    EXPECT_EQ(f.stats[2].mvx, 0);
    EXPECT_EQ(f.stats[15].mvy, 0);
    EXPECT_EQ(f.stats[15].cost, EightRowCost(f.source, f.reference, 48, 48, 0, 0));
  }
  {
    // The top layer has no layer above: nothing to write.
    InterLayerFixture f;
    JexVp9EncProjectMotionToUpperLayer_(&f.lower, nullptr, 0, 0);
    for (const JexVp9EncBlockStat& s : f.stats) EXPECT_EQ(s.cost, 0xDEADu);
  }
}

}  // namespace vp9interlayer_test

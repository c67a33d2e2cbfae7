// The encoder's motion search per 64x64 superblock against a
// straightforward full search in the same run. A superblock is searched
// the way the partition search asks: the 64x64 block, its four 32x32,
// sixteen 16x16 and sixty-four 8x8 blocks, each to a quarter pixel, over a
// textured picture moved by (+5.25, -3.5) pixels. Ours: the whole-pixel
// pattern search (8 rounds) from the zero vector, then the half and
// quarter-pixel refinement. Reference: every whole-pixel offset within
// +-16 pixels, then the eight half-pixel and the eight quarter-pixel
// neighbours of the best, each predicted by the general block predictor.
// The counters give the mean absolute vector error in 1/8 pixel of each.
#include <benchmark/benchmark.h>

#include <math.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9motionsearch.h"

namespace {

constexpr int32_t kBorder = 80, kSide = 256;
constexpr uint32_t kPitch = kSide + 2 * kBorder;
constexpr JexVp9Mv kTrue = {42, -28};

struct Scene {
  std::vector<uint8_t> reference = std::vector<uint8_t>((size_t)kPitch * kPitch);
  std::vector<uint8_t> source = std::vector<uint8_t>((size_t)kSide * kSide);
  uint8_t* origin() { return reference.data() + (size_t)kBorder * kPitch + kBorder; }
  Scene() {
    std::mt19937 rng(11);
    for (int32_t i = -kBorder; i < kSide + kBorder; ++i)
      for (int32_t j = -kBorder; j < kSide + kBorder; ++j)
        origin()[(ptrdiff_t)i * kPitch + j] =
            (uint8_t)std::clamp<long>(lrint(128 + 50 * sin(j / 5.0) + 50 * cos(i / 7.0) +
                                            20 * sin((i * j) / 300.0)) +
                                          (long)(rng() % 9) - 4,
                                      0, 255);
    // The source superblock at (64, 64) is the reference predicted at kTrue.
    std::vector<uint8_t> intermediate(128 * 144);
    JexVp9InterPredictBlock_(origin(), kPitch, intermediate.data(), 128, 1, &kTrue, 64, 64, 64,
                             64, 16384, 16384, 0, 0, source.data(), kSide);
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

struct BlockList {
  int32_t x, y, side;
};

std::vector<BlockList> SuperblockBlocks() {
  std::vector<BlockList> blocks;
  for (int32_t side = 64; side >= 8; side /= 2)
    for (int32_t y = 0; y < 64; y += side)
      for (int32_t x = 0; x < 64; x += side) blocks.push_back({x, y, side});
  return blocks;
}

uint32_t Log2(int32_t side) { return (uint32_t)__builtin_ctz((uint32_t)side); }

void BM_OursPerSuperblock(benchmark::State& state) {
  JexVp9EncoderInitialize();
  Scene& s = TheScene();
  const std::vector<BlockList> blocks = SuperblockBlocks();
  std::vector<uint8_t> prediction(64 * 65), filter(80 * 72);
  double error = 0;
  uint64_t searches = 0;
  for (auto _ : state) {
    for (const BlockList& b : blocks) {
      const JexVp9EncDistortionFunc sad = JexBlockMetricTable[JEX_BLOCKMETRIC_SAD][Log2(b.side)][Log2(b.side)];
      const uint8_t* src = s.source.data() + (size_t)b.y * kSide + b.x;
      const int32_t x0 = 64 + b.x, y0 = 64 + b.y;
      JexVp9Mv mv = {0, 0};
      uint32_t cost = sad(src, kSide, s.origin() + (ptrdiff_t)y0 * kPitch + x0, kPitch) + 12;
      cost = JexVp9EncFullPelSearch_(s.origin(), kPitch, src, kSide, kSide, kSide, b.side, b.side,
                                     x0, y0, 15, 15, sad, 4, {0, 0}, &mv, cost);
      JexVp9EncHalfQuarterPelRefine_(s.origin(), kPitch, src, kSide, kSide, kSide, b.side, b.side,
                                     x0, y0, prediction.data(), 64, filter.data(), 80, 1, sad, 4,
                                     nullptr, 0, {0, 0}, &mv, cost);
      benchmark::DoNotOptimize(mv);
      error += std::abs(mv.col - kTrue.col) + std::abs(mv.row - kTrue.row);
      ++searches;
    }
  }
  JexVp9EncoderUninitialize();
  state.counters["vectorError"] = error / (double)searches;
}
BENCHMARK(BM_OursPerSuperblock);

void BM_FullSearchPerSuperblock(benchmark::State& state) {
  JexVp9EncoderInitialize();
  Scene& s = TheScene();
  const std::vector<BlockList> blocks = SuperblockBlocks();
  std::vector<uint8_t> prediction(64 * 64), intermediate(128 * 144);
  double error = 0;
  uint64_t searches = 0;
  for (auto _ : state) {
    for (const BlockList& b : blocks) {
      const JexVp9EncDistortionFunc sad = JexBlockMetricTable[JEX_BLOCKMETRIC_SAD][Log2(b.side)][Log2(b.side)];
      const uint8_t* src = s.source.data() + (size_t)b.y * kSide + b.x;
      const int32_t x0 = 64 + b.x, y0 = 64 + b.y;
      uint32_t best = UINT32_MAX;
      JexVp9Mv mv = {0, 0};
      for (int32_t dy = -16; dy <= 16; ++dy)
        for (int32_t dx = -16; dx <= 16; ++dx) {
          const uint32_t cost =
              sad(src, kSide, s.origin() + (ptrdiff_t)(y0 + dy) * kPitch + x0 + dx, kPitch);
          if (cost < best) {
            best = cost;
            mv = {(int16_t)(8 * dx), (int16_t)(8 * dy)};
          }
        }
      for (int32_t step : {4, 2}) {
        const JexVp9Mv centre = mv;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const JexVp9Mv c = {(int16_t)(centre.col + step * dx), (int16_t)(centre.row + step * dy)};
            JexVp9InterPredictBlock_(s.origin(), kPitch, intermediate.data(), 128, 1, &c, x0, y0,
                                     (uint32_t)b.side, (uint32_t)b.side, 16384, 16384, 0, 0,
                                     prediction.data(), 64);
            const uint32_t cost = sad(src, kSide, prediction.data(), 64);
            if (cost < best) {
              best = cost;
              mv = c;
            }
          }
      }
      benchmark::DoNotOptimize(mv);
      error += std::abs(mv.col - kTrue.col) + std::abs(mv.row - kTrue.row);
      ++searches;
    }
  }
  JexVp9EncoderUninitialize();
  state.counters["vectorError"] = error / (double)searches;
}
BENCHMARK(BM_FullSearchPerSuperblock);

}  // namespace

BENCHMARK_MAIN();

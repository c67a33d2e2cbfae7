// The VP9 kernels against libvpx's in the same run, in nanoseconds per
// block: our portable and SIMD forms beside libvpx's portable and best x86
// forms. Each iteration filters one block of a large picture of smooth
// random content, going round the picture, which is restored every round
// outside the timing.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

extern "C" {
typedef void (*VpxLpfDual)(uint8_t* s, int pitch, const uint8_t* blimit0, const uint8_t* limit0,
                           const uint8_t* thresh0, const uint8_t* blimit1, const uint8_t* limit1,
                           const uint8_t* thresh1);
typedef void (*VpxLpf)(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                       const uint8_t* thresh);
void vpx_lpf_horizontal_4_dual_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                 const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_horizontal_8_dual_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                 const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_horizontal_16_dual_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_vertical_4_dual_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                               const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_vertical_8_dual_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                               const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_vertical_16_dual_c(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_horizontal_4_dual_sse2(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                    const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_horizontal_8_dual_sse2(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                    const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_horizontal_16_dual_sse2(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_vertical_4_dual_sse2(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                  const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_vertical_8_dual_sse2(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*,
                                  const uint8_t*, const uint8_t*, const uint8_t*);
void vpx_lpf_vertical_16_dual_sse2(uint8_t*, int, const uint8_t*, const uint8_t*, const uint8_t*);
}

namespace {

// A picture of 64 x 64 blocks of 16 x 16, each with an edge through it.
struct Picture {
  static constexpr int kBlocks = 64, kSide = 16, kStride = kBlocks * kSide;
  std::vector<uint8_t> pristine, px;
  Picture() : pristine((size_t)kStride * kStride) {
    std::mt19937 rng(3);
    for (int by = 0; by < kBlocks; ++by)
      for (int bx = 0; bx < kBlocks; ++bx) {
        int base = (int)(rng() % 200) + 20, noise = (int)(rng() % 3);
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x) {
            int v = base + (noise ? (int)(rng() % (2 * noise + 1)) - noise : 0) +
                    (y >= 8 || x >= 8 ? 6 : 0);
            pristine[(size_t)(by * kSide + y) * kStride + bx * kSide + x] = (uint8_t)v;
          }
      }
    px = pristine;
  }
  // The q0 of block n's edge: row 8 (horizontal) or column 8 (vertical).
  uint8_t* Edge(int n, bool vertical) {
    int by = 1 + (n / (kBlocks - 2)) % (kBlocks - 2), bx = 1 + n % (kBlocks - 2);
    uint8_t* b = px.data() + (size_t)by * kSide * kStride + bx * kSide;
    return vertical ? b + 8 : b + 8 * kStride;
  }
  static constexpr int kEdges = (kBlocks - 2) * (kBlocks - 2);
};

const uint8_t kLimit = 10, kBlimit = 40, kThresh = 2;
alignas(16) const uint8_t kLimitV[16] = {10, 10, 10, 10, 10, 10, 10, 10,
                                         10, 10, 10, 10, 10, 10, 10, 10};
alignas(16) const uint8_t kBlimitV[16] = {40, 40, 40, 40, 40, 40, 40, 40,
                                          40, 40, 40, 40, 40, 40, 40, 40};
alignas(16) const uint8_t kThreshV[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

template <typename Call>
void Run(benchmark::State& state, bool vertical, Call call) {
  Picture p;
  int n = 0;
  for (auto _ : state) {
    call(p.Edge(n, vertical));
    if (++n == Picture::kEdges) {
      state.PauseTiming();
      p.px = p.pristine;
      n = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void Ours(benchmark::State& state, JexVp9DeblockEdgeFunc f, bool vertical, int code) {
  Run(state, vertical, [&](uint8_t* q0) {
    f(16, q0, Picture::kStride, code, kLimit, kBlimit, kThresh, kLimit, kBlimit, kThresh);
  });
}

void TheirsDual(benchmark::State& state, VpxLpfDual f, bool vertical) {
  Run(state, vertical, [&](uint8_t* q0) {
    f(q0, Picture::kStride, kBlimitV, kLimitV, kThreshV, kBlimitV, kLimitV, kThreshV);
  });
}

void Theirs16(benchmark::State& state, VpxLpf f, bool vertical) {
  Run(state, vertical, [&](uint8_t* q0) { f(q0, Picture::kStride, kBlimitV, kLimitV, kThreshV); });
}

}  // namespace

// Sixteen columns (rows) of one edge per block.
BENCHMARK_CAPTURE(Ours, HorizontalS1_C, JexVp9DeblockHorizontalEdgePortable_, false, 1);
BENCHMARK_CAPTURE(Ours, HorizontalS1_SSE41, JexVp9DeblockHorizontalEdgeSse41_, false, 1);
BENCHMARK_CAPTURE(TheirsDual, HorizontalS1_vpx_c, vpx_lpf_horizontal_4_dual_c, false);
BENCHMARK_CAPTURE(TheirsDual, HorizontalS1_vpx_sse2, vpx_lpf_horizontal_4_dual_sse2, false);
BENCHMARK_CAPTURE(Ours, HorizontalS2_C, JexVp9DeblockHorizontalEdgePortable_, false, 2);
BENCHMARK_CAPTURE(Ours, HorizontalS2_SSE41, JexVp9DeblockHorizontalEdgeSse41_, false, 2);
BENCHMARK_CAPTURE(TheirsDual, HorizontalS2_vpx_c, vpx_lpf_horizontal_8_dual_c, false);
BENCHMARK_CAPTURE(TheirsDual, HorizontalS2_vpx_sse2, vpx_lpf_horizontal_8_dual_sse2, false);
BENCHMARK_CAPTURE(Ours, HorizontalS3_C, JexVp9DeblockHorizontalEdgePortable_, false, 3);
BENCHMARK_CAPTURE(Ours, HorizontalS3_SSE41, JexVp9DeblockHorizontalEdgeSse41_, false, 3);
BENCHMARK_CAPTURE(Theirs16, HorizontalS3_vpx_c, vpx_lpf_horizontal_16_dual_c, false);
BENCHMARK_CAPTURE(Theirs16, HorizontalS3_vpx_sse2, vpx_lpf_horizontal_16_dual_sse2, false);
BENCHMARK_CAPTURE(Ours, VerticalS1_C, JexVp9DeblockVerticalEdgePortable_, true, 1);
BENCHMARK_CAPTURE(Ours, VerticalS1_SSE41, JexVp9DeblockVerticalEdgeSse41_, true, 1);
BENCHMARK_CAPTURE(TheirsDual, VerticalS1_vpx_c, vpx_lpf_vertical_4_dual_c, true);
BENCHMARK_CAPTURE(TheirsDual, VerticalS1_vpx_sse2, vpx_lpf_vertical_4_dual_sse2, true);
BENCHMARK_CAPTURE(Ours, VerticalS2_C, JexVp9DeblockVerticalEdgePortable_, true, 2);
BENCHMARK_CAPTURE(Ours, VerticalS2_SSE41, JexVp9DeblockVerticalEdgeSse41_, true, 2);
BENCHMARK_CAPTURE(TheirsDual, VerticalS2_vpx_c, vpx_lpf_vertical_8_dual_c, true);
BENCHMARK_CAPTURE(TheirsDual, VerticalS2_vpx_sse2, vpx_lpf_vertical_8_dual_sse2, true);
BENCHMARK_CAPTURE(Ours, VerticalS3_C, JexVp9DeblockVerticalEdgePortable_, true, 3);
BENCHMARK_CAPTURE(Ours, VerticalS3_SSE41, JexVp9DeblockVerticalEdgeSse41_, true, 3);
BENCHMARK_CAPTURE(Theirs16, VerticalS3_vpx_c, vpx_lpf_vertical_16_dual_c, true);
BENCHMARK_CAPTURE(Theirs16, VerticalS3_vpx_sse2, vpx_lpf_vertical_16_dual_sse2, true);

BENCHMARK_MAIN();

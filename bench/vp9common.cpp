// The VP9 encoder's block metrics against libvpx's in the same run, in
// nanoseconds per block: our portable and SSE2 forms beside libvpx's C and
// SSE2 forms, on blocks taken in turn from a large random picture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "jex/video/common/jexblockmetric_impl.h"

extern "C" {
unsigned int vpx_sad8x8_c(const uint8_t*, int, const uint8_t*, int);
unsigned int vpx_sad16x16_c(const uint8_t*, int, const uint8_t*, int);
unsigned int vpx_sad64x64_c(const uint8_t*, int, const uint8_t*, int);
unsigned int vpx_sad8x8_sse2(const uint8_t*, int, const uint8_t*, int);
unsigned int vpx_sad16x16_sse2(const uint8_t*, int, const uint8_t*, int);
unsigned int vpx_sad64x64_sse2(const uint8_t*, int, const uint8_t*, int);
unsigned int vpx_mse8x8_c(const uint8_t*, int, const uint8_t*, int, unsigned int*);
unsigned int vpx_mse16x16_c(const uint8_t*, int, const uint8_t*, int, unsigned int*);
unsigned int vpx_mse8x8_sse2(const uint8_t*, int, const uint8_t*, int, unsigned int*);
unsigned int vpx_mse16x16_sse2(const uint8_t*, int, const uint8_t*, int, unsigned int*);
}

namespace {

constexpr int kStride = 1024;

const std::vector<uint8_t>& Picture(uint32_t seed) {
  static std::vector<uint8_t> pictures[2];
  std::vector<uint8_t>& p = pictures[seed & 1];
  if (p.empty()) {
    std::mt19937 random(seed);
    p.resize((size_t)kStride * kStride);
    for (auto& v : p) v = (uint8_t)random();
  }
  return p;
}

template <typename F>
void Run(benchmark::State& state, int side, F f) {
  const uint8_t* a = Picture(1).data();
  const uint8_t* b = Picture(2).data();
  int blocks = kStride / side, k = 0;
  for (auto _ : state) {
    size_t offset = (size_t)(k / blocks) * side * kStride + (size_t)(k % blocks) * side;
    benchmark::DoNotOptimize(f(a + offset, b + offset + 1));
    k = (k + 1) % (blocks * blocks);
  }
}

#define JEX_BENCH_OURS(name, side, fn)                                                      \
  void name(benchmark::State& s) {                                                          \
    Run(s, side, [](const uint8_t* a, const uint8_t* b) { return fn(a, kStride, b, kStride); }); \
  }                                                                                         \
  BENCHMARK(name);
#define JEX_BENCH_MSE(name, side, fn)                                    \
  void name(benchmark::State& s) {                                       \
    Run(s, side, [](const uint8_t* a, const uint8_t* b) {                \
      unsigned int sse;                                                  \
      fn(a, kStride, b, kStride, &sse);                                  \
      return sse;                                                        \
    });                                                                  \
  }                                                                      \
  BENCHMARK(name);

JEX_BENCH_OURS(Sad8x8Portable, 8, JexSad8x8Portable_)
JEX_BENCH_OURS(Sad8x8Sse2, 8, JexSad8x8Sse2_)
JEX_BENCH_OURS(Sad8x8LibvpxC, 8, vpx_sad8x8_c)
JEX_BENCH_OURS(Sad8x8LibvpxSse2, 8, vpx_sad8x8_sse2)
JEX_BENCH_OURS(Sad16x16Portable, 16, JexSad16x16Portable_)
JEX_BENCH_OURS(Sad16x16Sse2, 16, JexSad16x16Sse2_)
JEX_BENCH_OURS(Sad16x16LibvpxC, 16, vpx_sad16x16_c)
JEX_BENCH_OURS(Sad16x16LibvpxSse2, 16, vpx_sad16x16_sse2)
JEX_BENCH_OURS(Sad64x64Portable, 64, JexSad64x64Portable_)
JEX_BENCH_OURS(Sad64x64Sse2, 64, JexSad64x64Sse2_)
JEX_BENCH_OURS(Sad64x64LibvpxC, 64, vpx_sad64x64_c)
JEX_BENCH_OURS(Sad64x64LibvpxSse2, 64, vpx_sad64x64_sse2)
JEX_BENCH_OURS(Ssd8x8Portable, 8, JexSsd8x8Portable_)
JEX_BENCH_OURS(Ssd8x8Sse2, 8, JexSsd8x8Sse2_)
JEX_BENCH_MSE(Ssd8x8LibvpxC, 8, vpx_mse8x8_c)
JEX_BENCH_MSE(Ssd8x8LibvpxSse2, 8, vpx_mse8x8_sse2)
JEX_BENCH_OURS(Ssd16x16Portable, 16, JexSsd16x16Portable_)
JEX_BENCH_OURS(Ssd16x16Sse2, 16, JexSsd16x16Sse2_)
JEX_BENCH_MSE(Ssd16x16LibvpxC, 16, vpx_mse16x16_c)
JEX_BENCH_MSE(Ssd16x16LibvpxSse2, 16, vpx_mse16x16_sse2)

}  // namespace

BENCHMARK_MAIN();

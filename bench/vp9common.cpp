// The VP9 encoder's block metrics and the codec's sub-pixel interpolation
// against libvpx's in the same run, in nanoseconds per block: our portable
// and SIMD forms beside libvpx's, on blocks taken in turn from a large
// random picture.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "jex/video/common/jexblockmetric_impl.h"
#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "tests/common/madeoncecache.h"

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
// libvpx's 8-tap convolutions: the 16 rows of one filter kind, positions and
// steps in sixteenths.
typedef int16_t VpxInterpKernel[8];
#define JEX_BENCH_VPX_CONVOLVE(name)                                                        \
  void name(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,  \
            const VpxInterpKernel* filter, int x0, int xStep, int y0, int yStep, int w, int h);
JEX_BENCH_VPX_CONVOLVE(vpx_convolve8_horiz_ssse3)
JEX_BENCH_VPX_CONVOLVE(vpx_convolve8_vert_ssse3)
JEX_BENCH_VPX_CONVOLVE(vpx_convolve8_ssse3)
JEX_BENCH_VPX_CONVOLVE(vpx_convolve8_horiz_avx2)
JEX_BENCH_VPX_CONVOLVE(vpx_convolve8_vert_avx2)
JEX_BENCH_VPX_CONVOLVE(vpx_convolve8_avx2)
#undef JEX_BENCH_VPX_CONVOLVE
}

namespace {

constexpr int kStride = 1024;

// The random picture of seed, drawn once per process (rows run several
// times) and shared by the rows, which only read it.
const std::vector<uint8_t>& Picture(uint32_t seed) {
  static JexTestMadeOnce<uint32_t, std::vector<uint8_t>> pictures;
  return *pictures.Get(seed, [seed] {
    std::mt19937 random(seed);
    // A row more than the blocks cover: the second picture's block starts
    // one pixel to the right, so the last one reads a pixel past the row.
    std::vector<uint8_t> p((size_t)kStride * (kStride + 1));
    for (auto& v : p) v = (uint8_t)random();
    return p;
  });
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

// Sub-pixel interpolation of an N x N block (the regular filter, 5/16 across
// and 11/16 down), ours against libvpx's SSSE3 and AVX2 convolutions of the
// same purpose, which give the same samples; the two-dimensional rows run
// the horizontal pass over N + 7 rows and the vertical one after it, as the
// inter predictor does (libvpx's 2-D convolution does the same inside).
// Blocks are taken in turn from a random picture, as above.
constexpr uint8_t kBenchFx = 5, kBenchFy = 11;
constexpr uint32_t kBenchKind = 1;

typedef void (*OursInterpolate)(JEX_VP9_INTERPOLATE_ARGS);
typedef void (*VpxConvolve)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxInterpKernel*,
                            int, int, int, int, int, int);

// dir: 0 horizontal, 1 vertical, 2 both.
template <int N>
void RunInterpolate(benchmark::State& state, int dir, OursInterpolate h, OursInterpolate v) {
  const uint8_t* a = Picture(1).data() + 8 * kStride + 8;
  alignas(32) uint8_t out[64 * 64], inter[64 * 72];
  const int blocks = (kStride - 16) / N;
  int k = 0;
  for (auto _ : state) {
    const uint8_t* s = a + (size_t)(k / blocks) * N * kStride + (size_t)(k % blocks) * N;
    if (dir == 0) {
      h(s, kStride, out, 64, kBenchFx, N, N, kBenchKind);
    } else if (dir == 1) {
      v(s, kStride, out, 64, kBenchFy, N, N, kBenchKind);
    } else {
      h(s - 3 * kStride, kStride, inter, 64, kBenchFx, N, N + 7, kBenchKind);
      v(inter + 3 * 64, 64, out, 64, kBenchFy, N, N, kBenchKind);
    }
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
    k = (k + 1) % (blocks * blocks);
  }
}

template <int N>
void RunVpxConvolve(benchmark::State& state, VpxConvolve f) {
  const uint8_t* a = Picture(1).data() + 8 * kStride + 8;
  const VpxInterpKernel* filter = reinterpret_cast<const VpxInterpKernel*>(JexVp9SubPelFilters[kBenchKind]);
  alignas(32) uint8_t out[64 * 64];
  const int blocks = (kStride - 16) / N;
  int k = 0;
  for (auto _ : state) {
    const uint8_t* s = a + (size_t)(k / blocks) * N * kStride + (size_t)(k % blocks) * N;
    f(s, kStride, out, 64, filter, kBenchFx, 16, kBenchFy, 16, N, N);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
    k = (k + 1) % (blocks * blocks);
  }
}

// Registers one block size's rows: each direction (H, V, 2D), ours in AVX2
// and SSSE3, then libvpx's SSSE3 and AVX2 convolutions.
template <int N>
bool RegisterInterpolateRows() {
  struct Ours {
    const char* isa;
    OursInterpolate h, v;
  };
  static const Ours kOurs[] = {
      {"Avx2", JexVp9InterpolateHorizontalAvx2_, JexVp9InterpolateVerticalAvx2_},
      {"Ssse3", JexVp9InterpolateHorizontalSsse3_, JexVp9InterpolateVerticalSsse3_}};
  struct Direction {
    const char* name;
    VpxConvolve ssse3, avx2;
  };
  static const Direction kDirections[] = {
      {"H", vpx_convolve8_horiz_ssse3, vpx_convolve8_horiz_avx2},
      {"V", vpx_convolve8_vert_ssse3, vpx_convolve8_vert_avx2},
      {"2D", vpx_convolve8_ssse3, vpx_convolve8_avx2}};
  for (int dir = 0; dir < 3; ++dir) {
    const Direction& d = kDirections[dir];
    const std::string row = std::string("Interpolate") + d.name + std::to_string(N);
    for (const Ours& o : kOurs)
      benchmark::RegisterBenchmark((row + o.isa).c_str(), [dir, o](benchmark::State& s) {
        RunInterpolate<N>(s, dir, o.h, o.v);
      });
    benchmark::RegisterBenchmark((row + "LibvpxSsse3").c_str(),
                                 [&d](benchmark::State& s) { RunVpxConvolve<N>(s, d.ssse3); });
    benchmark::RegisterBenchmark((row + "LibvpxAvx2").c_str(),
                                 [&d](benchmark::State& s) { RunVpxConvolve<N>(s, d.avx2); });
  }
  return true;
}
const bool kInterpolateRows = RegisterInterpolateRows<4>() && RegisterInterpolateRows<8>() &&
                              RegisterInterpolateRows<16>() && RegisterInterpolateRows<32>() &&
                              RegisterInterpolateRows<64>();

}  // namespace

BENCHMARK_MAIN();

// The VP9 kernels against libvpx's in the same run, in nanoseconds per
// block: our portable and SIMD forms beside libvpx's portable and best x86
// forms. The loop filter filters one edge of a large picture of smooth
// random content per iteration, going round the picture, which is restored
// every round outside the timing.
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9intra_impl.h"
#include "jex/video/vp9/codec/common/jexvp9resize_impl.h"
#include "jex/video/vp9/codec/common/jexvp9scantables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9transform.h"
#include "jex/video/vp9/codec/common/jexvp9transform_impl.h"

extern "C" {
// The dual form takes two sets of thresholds, one for each half of the sixteen samples along the
// edge.
typedef void (*VpxLpfDual)(uint8_t* s, int pitch, const uint8_t* blimit0, const uint8_t* limit0,
                           const uint8_t* thresh0, const uint8_t* blimit1, const uint8_t* limit1,
                           const uint8_t* thresh1);
// One set of thresholds serves all sixteen samples; this is the shape of libvpx's 16-tap dual
// functions.
typedef void (*VpxLpf)(uint8_t* s, int pitch, const uint8_t* blimit, const uint8_t* limit,
                       const uint8_t* thresh);
// These prototypes are written by hand. With C linkage the linker matches names and not
// parameters, so a signature that differs from the library's would still link and then fail at run
// time.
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
void vpx_dsp_rtcd(void);
}

namespace {

// A picture of 64 x 64 blocks of 16 x 16, each with an edge through it.
struct Picture {
  // The stride is 64 * 16 = 1024 and the picture is as high as it is wide, so it takes 1 MiB.
  static constexpr int kBlocks = 64, kSide = 16, kStride = kBlocks * kSide;
  // The picture as made, shared by every row (made once per process: the
  // library runs a row's function several times), and the row's copy that
  // the filters work on.
  const std::vector<uint8_t>& pristine;
  std::vector<uint8_t> px;
  // Members are initialised in the order of their declaration, so pristine must stay declared
  // before px, which is copied from it.
  Picture() : pristine(Pristine()), px(pristine) {}
  static const std::vector<uint8_t>& Pristine() {
    static const std::vector<uint8_t> made = [] {
      std::vector<uint8_t> picture((size_t)kStride * kStride);
      // The fixed seed gives the same picture in every run, so rows and runs can be compared.
      std::mt19937 rng(3);
      for (int by = 0; by < kBlocks; ++by)
        for (int bx = 0; bx < kBlocks; ++bx) {
          // The base is 20 to 219 and the noise amplitude 0 to 2. With the step of 6 the samples
          // stay between 18 and 219 + 2 + 6 = 227, so the cast to a byte never wraps.
          int base = (int)(rng() % 200) + 20, noise = (int)(rng() % 3);
          for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
              // An amplitude of 2 gives rng() % 5 - 2, which is -2 to 2. The step raises
              // everything but the block's top left quarter, so the edge at row 8 has its step in
              // columns 0 to 7 and is level, noise aside, in columns 8 to 15; the edge at column 8
              // is split in the same way.
              int v = base + (noise ? (int)(rng() % (2 * noise + 1)) - noise : 0) +
                      (y >= 8 || x >= 8 ? 6 : 0);
              picture[(size_t)(by * kSide + y) * kStride + bx * kSide + x] = (uint8_t)v;
            }
        }
      return picture;
    }();
    return made;
  }
  // The q0 of block n's edge: row 8 (horizontal) or column 8 (vertical).
  uint8_t* Edge(int n, bool vertical) {
    // Walks the inner 62 x 62 blocks row by row and leaves out the outermost ring, so there are
    // whole blocks on every side of the edge. n = 0 is block (1, 1), n = 61 is column 62 of the
    // same row, and n = 62 starts row 2 at column 1.
    int by = 1 + (n / (kBlocks - 2)) % (kBlocks - 2), bx = 1 + n % (kBlocks - 2);
    uint8_t* b = px.data() + (size_t)by * kSide * kStride + bx * kSide;
    // q0 is the first sample behind the edge, so a vertical edge is 8 samples into the block and a
    // horizontal one 8 rows, or 8 * 1024 bytes.
    return vertical ? b + 8 : b + 8 * kStride;
  }
  static constexpr int kEdges = (kBlocks - 2) * (kBlocks - 2);
};

// The scalars go to our kernels and the vectors below to libvpx's; they must hold the same values,
// or the two sides filter differently. With these limits the noise-free step of 6 is well inside
// the filter mask: 6 * 2 + 6 / 2 = 15 against 40.
const uint8_t kLimit = 10, kBlimit = 40, kThresh = 2;
// Each threshold is repeated sixteen times and aligned to 16 bytes, because libvpx's SIMD forms
// load it as a vector.
alignas(16) const uint8_t kLimitV[16] = {10, 10, 10, 10, 10, 10, 10, 10,
                                         10, 10, 10, 10, 10, 10, 10, 10};
alignas(16) const uint8_t kBlimitV[16] = {40, 40, 40, 40, 40, 40, 40, 40,
                                          40, 40, 40, 40, 40, 40, 40, 40};
alignas(16) const uint8_t kThreshV[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

// Shared loop of the edge benchmarks. call gets the q0 of a fresh edge every time, since filtering
// the same edge again would find it already smoothed and could take a different path through the
// filter.
template <typename Call>
void Run(benchmark::State& state, bool vertical, Call call) {
  Picture p;
  int n = 0;
  for (auto _ : state) {
    call(p.Edge(n, vertical));
    // A round is 62 * 62 = 3844 edges, so the cost of stopping and starting the timer falls on one
    // iteration in 3844 and not on each.
    if (++n == Picture::kEdges) {
      state.PauseTiming();
      // Both vectors have the same size, so the assignment copies into the existing storage.
      p.px = p.pristine;
      n = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// code picks the filter strength; the registrations below set 1, 2 and 3 beside libvpx's 4, 8 and
// 16 forms. Both halves of the edge get the same thresholds, as in TheirsDual.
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

// For the 16 forms, which take a single set of thresholds.
void Theirs16(benchmark::State& state, VpxLpf f, bool vertical) {
  // libvpx's vertical 16-tap form goes through its own dispatch table.
  vpx_dsp_rtcd();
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
// The flag must agree with the kernel's direction: true makes Edge return column 8, where a
// vertical kernel expects its q0, and false would hand it row 8.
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

namespace {

// The whole frame pass over a 1080p picture in nanoseconds per frame: edge
// words of superblocks split as a fast encoder splits smooth content (64 x
// 64 with 32 x 32 transforms, 32 x 32 with 16 x 16, 16 x 16 with 8 x 8 and
// 8 x 8 with 4 x 4), smooth content, and the picture restored and pushed
// out of the caches before every pass (outside the timing), as a decoder's
// picture is after the frame's blocks were reconstructed.
void FramePass(benchmark::State& state) {
  // 1080 lines are 16 superblocks of 64 and a rest of 56, so the pass also covers a bottom
  // superblock row that is not full.
  constexpr uint32_t kWidth = 1920, kHeight = 1080;
  // Comes before any other codec call here and is paired with the uninitialize at the end.
  JexVp9CodecCommonInitialize();
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9FrameBuffer picture;
  if (JexVp9FrameBufferConstruct(&picture, kWidth, kHeight, 160, 80, 0, true, al, al) == nullptr) {
    state.SkipWithError("no picture");
    return;
  }
  // In units of 8 samples the picture is 240 x 135, which rounds up to 30 x 17 superblocks. These
  // cover 136 rows, one more than the picture has.
  const uint32_t cols8 = kWidth / 8, rows8 = (kHeight + 7) / 8;
  const uint32_t sbCols = (cols8 + 7) / 8, sbRows = (rows8 + 7) / 8;
  JexVp9LoopFilterInfo info;
  // Sized in whole superblocks, 240 x 136 units, and not by the picture's 135 rows; the destruct
  // call below must be given the same 136 rows.
  JexVp9LoopFilterInfoConstruct(&info, sbCols * 8, sbRows * 8, al);
  JexVp9FrameHeader header;
  // Every header field other than the level stays zero, and the levels for the whole frame are
  // derived from that header.
  memset(&header, 0, sizeof header);
  header.loopFilterLevel = 30;
  JexVp9LoopFilterSetLevels(&header, info.levels);
  std::mt19937 rng(9);
  // One block of 8 << n samples with transform tx at (c, r), in 8x8 units.
  auto block = [&](uint32_t c, uint32_t r, uint32_t n, uint32_t tx) {
    // Sizes are passed as base 2 logarithms: n = 3 gives 6, a 64 x 64 block. The second transform
    // size is one step below tx but stays at 0 for tx = 0, since 0 - 1 would wrap around in
    // unsigned arithmetic.
    uint32_t mask = rng() % 2 ? 3u : 0xFFFFFFFFu;
    JexVp9LoopFilterBuildMask(&info, c, r, 3 + n, 3 + n, cols8, rows8, tx, tx == 0 ? 0 : tx - 1,
                                  0, 1, 0, mask);
  };
  for (uint32_t sr = 0; sr < sbRows; ++sr)
    for (uint32_t sc = 0; sc < sbCols; ++sc) {
      // Of eight equally likely values, 0 to 3 keep the superblock whole, 4 and 5 split it into 32
      // x 32 blocks, 6 into 16 x 16 and 7 into 8 x 8.
      uint32_t kind = rng() % 8;
      // The step must equal the block size chosen below, in units of 8 samples, so that the blocks
      // tile the superblock without gaps or overlap. Kind 6 steps by 2 and gives 4 x 4 = 16 blocks
      // of 16 x 16.
      for (uint32_t i = 0; i < 8; i += kind < 4 ? 8 : (kind < 6 ? 4 : (kind < 7 ? 2 : 1)))
        for (uint32_t j = 0; j < 8; j += kind < 4 ? 8 : (kind < 6 ? 4 : (kind < 7 ? 2 : 1))) {
          uint32_t c = sc * 8 + j, r = sr * 8 + i;
          // Drops blocks that start outside the picture, here the ones at row 135 in the last
          // superblock row. A larger block that starts inside and reaches beyond is kept; the mask
          // builder is given cols8 and rows8 for it.
          if (c >= cols8 || r >= rows8) continue;
          if (kind < 4)
            block(c, r, 3, 3);
          else if (kind < 6)
            block(c, r, 2, 2);
          else if (kind < 7)
            block(c, r, 1, 1);
          else
            block(c, r, 0, 0);
        }
    }
  // The buffers use the picture's own pitches, so that a plane can be restored with one memcpy.
  std::vector<uint8_t> y((size_t)picture.lumaPitch * kHeight),
      u((size_t)picture.chromaPitch * kHeight / 2), v(u.size());
  // A slow diagonal ramp with a checkerboard of 16 x 16 squares raised by 6 and noise of 0 or 1;
  // the largest value is 199 + 6 + 1 = 206. The ramp falls back from 199 to 0 every 600 samples,
  // which adds a few hard edges.
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t x = 0; x < picture.lumaPitch; ++x)
      y[(size_t)r * picture.lumaPitch + x] =
          (uint8_t)(((x + r) / 3) % 200 + (x / 16 + r / 16) % 2 * 6 + rng() % 2);
  // Nearly flat chroma: u lies between 120 and 124 and v between 127 and 131, in small steps every
  // 16 and 8 samples.
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = (uint8_t)(120 + (i % 64) / 16 + rng() % 2);
    v[i] = (uint8_t)(130 - (i % 32) / 8 + rng() % 2);
  }
  // 64 MiB, meant to be larger than the caches it has to flush.
  std::vector<uint8_t> evict(64u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    // The filter works in place, so each pass needs the unfiltered samples back. The copy takes in
    // the bytes between the rows as well and stops 320 bytes (160 in chroma) before the end of the
    // last row's pitch.
    memcpy(picture.y, y.data(), y.size() - 320);
    memcpy(picture.u, u.data(), u.size() - 160);
    memcpy(picture.v, v.data(), v.size() - 160);
    // Must come after the copies, which would otherwise leave the picture in the caches. One write
    // per 64 bytes touches every cache line of that size, and the byte counters may wrap freely.
    for (size_t i = 0; i < evict.size(); i += 64) evict[i]++;
    state.ResumeTiming();
    JexVp9LoopFilterFrame(0, 0, sbCols, sbRows, &info, &picture, kWidth, kHeight);
  }
  // Keeps the evicting writes alive; without a use of the buffer the compiler could remove them.
  benchmark::DoNotOptimize(evict.data());
  JexVp9LoopFilterInfoDestruct(&info, sbRows * 8, al);
  JexVp9FrameBufferDestruct(&picture);
  JexVp9CodecCommonUninitialize();
}

}  // namespace

BENCHMARK(FramePass)->Unit(benchmark::kMicrosecond);

// Intra prediction, interpolation and reconstruction: one block per
// iteration from fixed edges and coefficients (these kernels keep nothing
// between calls, so repeating a block measures it fairly).
extern "C" {
// Arguments are the destination, its stride, the row above and the left column. The block size is
// part of the function's name and not an argument.
typedef void (*VpxPred)(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d45_predictor_16x16_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d45_predictor_16x16_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d153_predictor_16x16_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d153_predictor_16x16_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_tm_predictor_16x16_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d207_predictor_16x16_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d117_predictor_16x16_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d135_predictor_16x16_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_d63_predictor_16x16_ssse3(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_dc_predictor_16x16_sse2(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
void vpx_tm_predictor_16x16_c(uint8_t*, ptrdiff_t, const uint8_t*, const uint8_t*);
typedef int16_t VpxKernel[8];
// After the kernel table come the horizontal start and step, the vertical start and step, and the
// width and height. Positions and steps count sixteenths of a sample, so a step of 16 is unscaled
// and a step of 8 doubles the size.
typedef void (*VpxConvolve)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int,
                            int, int, int, int, int);
void vpx_convolve8_horiz_ssse3(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*,
                               int, int, int, int, int, int);
void vpx_convolve8_horiz_c(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int,
                           int, int, int, int, int);
void vpx_convolve8_vert_ssse3(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int,
                              int, int, int, int, int);
// libvpx's coefficients are 32 bits wide here while ours are 16, which is why the coefficient
// structs below keep every block in both widths.
typedef void (*VpxIdct)(const int32_t*, uint8_t*, int);
void vpx_idct8x8_64_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct8x8_64_add_c(const int32_t*, uint8_t*, int);
void vpx_idct16x16_256_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct32x32_1024_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct32x32_1024_add_c(const int32_t*, uint8_t*, int);
void vpx_idct8x8_12_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct4x4_16_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct16x16_10_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct16x16_38_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct32x32_34_add_sse2(const int32_t*, uint8_t*, int);
void vpx_idct32x32_135_add_sse2(const int32_t*, uint8_t*, int);
void vpx_scaled_2d_ssse3(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int, int,
                         int, int, int, int);
void vpx_scaled_2d_c(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int, int,
                     int, int, int, int);
void vpx_convolve8_horiz_avx2(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int,
                              int, int, int, int, int);
void vpx_convolve8_vert_avx2(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int,
                             int, int, int, int, int);
void vpx_convolve8_ssse3(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, const VpxKernel*, int, int,
                         int, int, int, int);
unsigned int vpx_sad8x8_sse2(const uint8_t*, int, const uint8_t*, int);
}

namespace {

// Inputs and output of the prediction, interpolation and resize benchmarks. The fixed seed gives
// both sides of a comparison the same samples. src is used with a stride of 64, which makes 80
// rows.
struct Edges {
  // libvpx's SIMD predictors store to aligned rows.
  alignas(16) uint8_t dst[64 * 64];
  alignas(16) uint8_t left[32];
  alignas(16) uint8_t src[64 * 80];
  // Callers pass above + 16: the corner sample above and left of the block is then at index -1
  // inside the array, the pointer keeps its 16-byte alignment, and 64 samples follow for modes
  // that read beyond the block's width.
  alignas(16) uint8_t above[16 + 64];
  Edges() {
    std::mt19937 rng(5);
    for (uint8_t& b : above) b = (uint8_t)(100 + rng() % 20);
    for (uint8_t& b : left) b = (uint8_t)(100 + rng() % 20);
    for (uint8_t& b : src) b = (uint8_t)rng();
  }
};

// Our kernels take just the edges that their mode uses, so there are three signatures and a
// wrapper for each: both edges here, then the row above alone and the left column alone.
void OursIntra(benchmark::State& state, void (*f)(JEX_VP9_INTRA_ARGS)) {
  Edges e;
  for (auto _ : state) {
    f(e.dst, 16, 16, e.above + 16, e.left, 1);
    benchmark::DoNotOptimize(e.dst);
  }
}
void OursIntraAbove(benchmark::State& state, void (*f)(JEX_VP9_INTRA_ABOVE_ARGS)) {
  Edges e;
  for (auto _ : state) {
    f(e.dst, 16, 16, e.above + 16);
    benchmark::DoNotOptimize(e.dst);
  }
}
void OursIntraLeft(benchmark::State& state, void (*f)(JEX_VP9_INTRA_LEFT_ARGS)) {
  Edges e;
  for (auto _ : state) {
    f(e.dst, 16, 16, e.left, 1);
    benchmark::DoNotOptimize(e.dst);
  }
}
// The one wrapper for all of libvpx's predictors, which share a signature. The stride of 16 suits
// the 16 x 16 forms, the only size registered.
void TheirsIntra(benchmark::State& state, VpxPred f) {
  Edges e;
  for (auto _ : state) {
    f(e.dst, 16, e.above + 16, e.left);
    benchmark::DoNotOptimize(e.dst);
  }
}

// N x N at a two-dimensional position: horizontal then vertical pass, in
// our form 0 (portable), 1 (SSSE3) or 2 (AVX2), and libvpx's SSSE3 or AVX2.
template <int N>
void OursConvolve(benchmark::State& state, int form) {
  Edges e;
  // The vertical filter has eight taps and reads 3 rows above and 4 below each output row, so the
  // first pass must produce N + 7 rows: 23 for N = 16.
  uint8_t inter[N * (N + 7)];
  typedef void (*F)(JEX_VP9_INTERPOLATE_ARGS);
  const F hs[3] = {JexVp9InterpolateHorizontalPortable_, JexVp9InterpolateHorizontalSsse3_,
                   JexVp9InterpolateHorizontalAvx2_};
  const F vs[3] = {JexVp9InterpolateVerticalPortable_, JexVp9InterpolateVerticalSsse3_,
                   JexVp9InterpolateVerticalAvx2_};
  // form indexes the tables unchecked, so it must be 0, 1 or 2.
  F h = hs[form], v = vs[form];
  for (auto _ : state) {
    // Starting at row 3 and column 3 leaves the horizontal taps the 3 samples they read to the
    // left. The position is 6 sixteenths here and 10 in the vertical pass, the same as in
    // TheirsConvolve.
    h(e.src + 3 * 64 + 3, 64, inter, N, 6, N, N + 7, 1);
    // Row 3 of the intermediate is the first that has 3 rows above it, and the N + 4 rows from
    // there on cover the taps below the last output row.
    v(inter + 3 * N, N, e.dst, N, 10, N, N, 1);
    benchmark::DoNotOptimize(e.dst);
  }
}
template <int N>
void TheirsConvolve(benchmark::State& state, int form) {
  Edges e;
  uint8_t inter[N * (N + 7)];
  // libvpx gets our own filter table, so both sides apply the same taps; the cast relies on the
  // table being rows of eight 16-bit values.
  const VpxKernel* k = reinterpret_cast<const VpxKernel*>(JexVp9SubPelFilters[1]);
  VpxConvolve h = form == 0 ? vpx_convolve8_horiz_c
                            : (form == 1 ? vpx_convolve8_horiz_ssse3 : vpx_convolve8_horiz_avx2);
  // Used for forms 1 and 2; form 0 takes the other branch in the loop and does not call v.
  VpxConvolve v = form == 1 ? vpx_convolve8_vert_ssse3 : vpx_convolve8_vert_avx2;
  for (auto _ : state) {
    // The horizontal start is 6 with a step of 16, so every output sample has the same fraction.
    // The vertical values 0 and 16 leave the rows as they are.
    h(e.src + 3 * 64 + 3, 64, inter, N, k, 6, 16, 0, 16, N, N + 7);
    if (form != 0)
      v(inter + 3 * N, N, e.dst, N, k, 0, 16, 10, 16, N, N);
    else
      vpx_convolve8_horiz_c(inter + 3 * N, N, e.dst, N, k, 10, 16, 0, 16, N, N);
    benchmark::DoNotOptimize(e.dst);
  }
}

// Coefficients of a typical block: a handful of low frequencies.
template <int N>
struct Coefficients {
  // The arrays start zeroed, and the constructor fills just the 4 x 4 low-frequency corner with
  // values from -200 to 200. That is the whole block for N = 4 but 16 of 1024 coefficients for N =
  // 32.
  int16_t c[N * N] = {};
  int32_t wide[N * N] = {};
  uint8_t px[N * N];
  Coefficients() {
    std::mt19937 rng(7);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) c[i * N + j] = (int16_t)((int)(rng() % 401) - 200);
    for (int i = 0; i < N * N; ++i) wide[i] = c[i];
    for (uint8_t& p : px) p = (uint8_t)(64 + rng() % 128);
  }
};

// Coefficients at the first eob positions of the default scan.
template <int N>
struct ScanCoefficients {
  // Needs eob to be at most N * N, and N to be 8, 16 or 32: any other size would be given the 32 x
  // 32 scan.
  int16_t c[N * N] = {};
  int32_t wide[N * N] = {};
  uint8_t px[N * N];
  explicit ScanCoefficients(uint32_t eob) {
    const uint16_t* scan = N == 8 ? JexVp9DefaultScan8x8
                                  : (N == 16 ? JexVp9DefaultScan16x16 : JexVp9DefaultScan32x32);
    std::mt19937 rng(9);
    // A scan entry holds the row in its high byte and the column in its low byte. For N = 16, an
    // entry of 0x0102 is row 1, column 2, so index 1 * 16 + 2 = 18.
    for (uint32_t i = 0; i < eob; ++i)
      c[(scan[i] >> 8) * N + (scan[i] & 0xFF)] = (int16_t)((int)(rng() % 401) - 200);
    for (int i = 0; i < N * N; ++i) wide[i] = c[i];
    for (uint8_t& p : px) p = (uint8_t)(64 + rng() % 128);
  }
};

// The eob forms against the full form and libvpx's form for that many
// coefficients.
template <int N>
void OursIdctEob(benchmark::State& state, uint32_t eob, bool avx2) {
  ScanCoefficients<N> k(eob);
  // Turns the AVX2 forms on or off for the calls that follow. A false result means that the
  // request cannot be met, and the row is reported as skipped instead of measuring another form
  // under its name.
  if (!JexVp9TransformUseAvx2_(avx2)) {
    state.SkipWithError("no AVX2");
    return;
  }
  for (auto _ : state) {
    // N is a template constant, so the compiler keeps one of the three calls and the tests cost
    // nothing in the loop. The residual is added to px again on every iteration, on top of the
    // previous result.
    if (N == 8) JexVp9InvDctAddEob8x8_(k.c, N, k.px, N, eob);
    if (N == 16) JexVp9InvDctAddEob16x16_(k.c, N, k.px, N, eob);
    if (N == 32) JexVp9InvDctAddEob32x32_(k.c, N, k.px, N, eob);
    benchmark::DoNotOptimize(k.px);
  }
  // The setting outlasts this function, so it goes back to true for the rows that run later.
  JexVp9TransformUseAvx2_(true);
}
template <int N>
void OursIdctFull(benchmark::State& state, uint32_t eob) {
  // eob shapes the input and is not passed on, so this shows what the full transform costs on the
  // same sparse block that OursIdctEob gets.
  ScanCoefficients<N> k(eob);
  for (auto _ : state) {
    if (N == 8) JexVp9InvDctAdd8x8_(k.c, N, k.px, N);
    if (N == 16) JexVp9InvDctAdd16x16_(k.c, N, k.px, N);
    if (N == 32) JexVp9InvDctAdd32x32_(k.c, N, k.px, N);
    benchmark::DoNotOptimize(k.px);
  }
}
template <int N>
void TheirsIdctEob(benchmark::State& state, uint32_t eob) {
  ScanCoefficients<N> k(eob);
  // Picks the smallest libvpx form that covers eob coefficients; for 16 x 16, an eob of 10 takes
  // the 10 form, 38 the 38 form and 256 the full one. The choice is made before the loop and is
  // not timed, whereas ours receives eob in every call.
  VpxIdct f =
      N == 8 ? (eob <= 12 ? vpx_idct8x8_12_add_sse2 : vpx_idct8x8_64_add_sse2)
      : N == 16
          ? (eob <= 10 ? vpx_idct16x16_10_add_sse2
                       : (eob <= 38 ? vpx_idct16x16_38_add_sse2 : vpx_idct16x16_256_add_sse2))
          : (eob <= 34 ? vpx_idct32x32_34_add_sse2
                       : (eob <= 135 ? vpx_idct32x32_135_add_sse2 : vpx_idct32x32_1024_add_sse2));
  for (auto _ : state) {
    f(k.wide, k.px, N);
    benchmark::DoNotOptimize(k.px);
  }
}

template <int N>
void OursIdct(benchmark::State& state, void (*f)(JEX_VP9_INVTX_ADD_ARGS)) {
  // Coefficients uses a fixed seed, so this input is identical to the one TheirsIdct<N> builds.
  Coefficients<N> k;
  for (auto _ : state) {
    f(k.c, N, k.px, N);
    benchmark::DoNotOptimize(k.px);
  }
}
template <int N>
void TheirsIdct(benchmark::State& state, VpxIdct f) {
  Coefficients<N> k;
  for (auto _ : state) {
    f(k.wide, k.px, N);
    benchmark::DoNotOptimize(k.px);
  }
}

// A 16x16 block upsampled 2:1 from an 8x8 source: the 1to2 kernels
// against libvpx's scaled convolution at step 8.
void OursResize1to2(benchmark::State& state, bool ssse3) {
  Edges e;
  // The vertical pass makes 16 rows out of 8 and needs 3 rows above and 4 below them, so 15 of the
  // 16 rows are filled.
  uint8_t inter[16 * 16];
  auto h = ssse3 ? JexVp9ResizeBlockHorizontal1to2Ssse3_ : JexVp9ResizeBlockHorizontal1to2Portable_;
  auto v = ssse3 ? JexVp9ResizeBlockVertical1to2Ssse3_ : JexVp9ResizeBlockVertical1to2Portable_;
  for (auto _ : state) {
    h(e.src + 3 * 64 + 3, 64, inter, 16, 16, 15, 1);
    // Skips the 3 rows that are there for the upper taps, so the output starts at source row 3 + 3
    // = 6, the row where TheirsScaled starts.
    v(inter + 3 * 16, 16, e.dst, 16, 16, 16, 1);
    benchmark::DoNotOptimize(e.dst);
  }
}
void TheirsScaled(benchmark::State& state, VpxConvolve f) {
  Edges e;
  const VpxKernel* k = reinterpret_cast<const VpxKernel*>(JexVp9SubPelFilters[1]);
  for (auto _ : state) {
    // A step of 8 sixteenths moves half a source sample per output sample, so 16 x 16 outputs span
    // an 8 x 8 source. libvpx reaches back for the rows above by itself, hence row 6 here.
    f(e.src + 6 * 64 + 3, 64, e.dst, 16, k, 0, 8, 0, 8, 16, 16);
    benchmark::DoNotOptimize(e.dst);
  }
}

// The eight half-pel SADs of an 8x8 block: ours in one call against
// libvpx's eight predictions and SADs.
void OursHalfPel(benchmark::State& state, bool ssse3) {
  Edges e;
  uint32_t sads[8];
  auto f = ssse3 ? JexVp9InterpolateHalfPelMultiSad8x8Ssse3_
                 : JexVp9InterpolateHalfPelMultiSad8x8Portable_;
  for (auto _ : state) {
    // The block at row 8, column 8 of src leaves room on every side for the filter taps and the
    // half-sample shifts.
    f(sads, e.dst, 8, e.src + 8 * 64 + 8, 64, 1);
    benchmark::DoNotOptimize(sads);
  }
}
void TheirsHalfPel(benchmark::State& state) {
  Edges e;
  alignas(16) uint8_t pred[64];
  const VpxKernel* k = reinterpret_cast<const VpxKernel*>(JexVp9SubPelFilters[1]);
  // The eight neighbours row by row from the top left, with the centre left out.
  const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  uint32_t sads[8];
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) {
      // The filter position cannot be negative, so half a sample to the left is reached from the
      // previous sample: -1 + 8/16 = -1/2. For (-1, -1) the start moves up one row and left one
      // column with both fractions at 8; for (1, 0) it stays put with a horizontal fraction of 8.
      const uint8_t* at = e.src + 8 * 64 + 8 + (dy[i] < 0 ? -64 : 0) + (dx[i] < 0 ? -1 : 0);
      vpx_convolve8_ssse3(at, 64, pred, 8, k, dx[i] ? 8 : 0, 16, dy[i] ? 8 : 0, 16, 8, 8);
      sads[i] = vpx_sad8x8_sse2(e.dst, 8, pred, 8);
    }
    benchmark::DoNotOptimize(sads);
  }
}

// BENCHMARK_CAPTURE builds an identifier from the function's name, which a template argument list
// such as <4> would break, so every size gets a plain function. The same goes for the transform
// wrappers below.
void OursConvolve4(benchmark::State& s, int form) { OursConvolve<4>(s, form); }
void OursConvolve8(benchmark::State& s, int form) { OursConvolve<8>(s, form); }
void OursConvolve16(benchmark::State& s, int form) { OursConvolve<16>(s, form); }
void OursConvolve32(benchmark::State& s, int form) { OursConvolve<32>(s, form); }
void TheirsConvolve4(benchmark::State& s, int form) { TheirsConvolve<4>(s, form); }
void TheirsConvolve8(benchmark::State& s, int form) { TheirsConvolve<8>(s, form); }
void TheirsConvolve16(benchmark::State& s, int form) { TheirsConvolve<16>(s, form); }
void TheirsConvolve32(benchmark::State& s, int form) { TheirsConvolve<32>(s, form); }

void OursIdctEob8(benchmark::State& s, uint32_t eob, bool avx2) { OursIdctEob<8>(s, eob, avx2); }
void OursIdctEob16(benchmark::State& s, uint32_t eob, bool avx2) { OursIdctEob<16>(s, eob, avx2); }
void OursIdctEob32(benchmark::State& s, uint32_t eob, bool avx2) { OursIdctEob<32>(s, eob, avx2); }
void OursIdctFull8(benchmark::State& s, uint32_t eob) { OursIdctFull<8>(s, eob); }
void OursIdctFull16(benchmark::State& s, uint32_t eob) { OursIdctFull<16>(s, eob); }
void OursIdctFull32(benchmark::State& s, uint32_t eob) { OursIdctFull<32>(s, eob); }
void TheirsIdctEob8(benchmark::State& s, uint32_t eob) { TheirsIdctEob<8>(s, eob); }
void TheirsIdctEob16(benchmark::State& s, uint32_t eob) { TheirsIdctEob<16>(s, eob); }
void TheirsIdctEob32(benchmark::State& s, uint32_t eob) { TheirsIdctEob<32>(s, eob); }

void OursIdct4(benchmark::State& s, void (*f)(JEX_VP9_INVTX_ADD_ARGS)) { OursIdct<4>(s, f); }
void OursIdct8(benchmark::State& s, void (*f)(JEX_VP9_INVTX_ADD_ARGS)) { OursIdct<8>(s, f); }
void OursIdct16(benchmark::State& s, void (*f)(JEX_VP9_INVTX_ADD_ARGS)) { OursIdct<16>(s, f); }
void OursIdct32(benchmark::State& s, void (*f)(JEX_VP9_INVTX_ADD_ARGS)) { OursIdct<32>(s, f); }
void TheirsIdct4(benchmark::State& s, VpxIdct f) { TheirsIdct<4>(s, f); }
void TheirsIdct8(benchmark::State& s, VpxIdct f) { TheirsIdct<8>(s, f); }
void TheirsIdct16(benchmark::State& s, VpxIdct f) { TheirsIdct<16>(s, f); }
void TheirsIdct32(benchmark::State& s, VpxIdct f) { TheirsIdct<32>(s, f); }

}  // namespace

BENCHMARK_CAPTURE(OursIntraAbove, D45_16x16_C, JexVp9IntraGetPredD45Portable_);
BENCHMARK_CAPTURE(OursIntraAbove, D45_16x16_SSSE3, JexVp9IntraGetPredD45Ssse3_);
BENCHMARK_CAPTURE(TheirsIntra, D45_16x16_vpx_c, vpx_d45_predictor_16x16_c);
BENCHMARK_CAPTURE(TheirsIntra, D45_16x16_vpx_ssse3, vpx_d45_predictor_16x16_ssse3);
BENCHMARK_CAPTURE(OursIntra, D153_16x16_C, JexVp9IntraGetPredD153Portable_);
BENCHMARK_CAPTURE(OursIntra, D153_16x16_SSSE3, JexVp9IntraGetPredD153Ssse3_);
BENCHMARK_CAPTURE(TheirsIntra, D153_16x16_vpx_c, vpx_d153_predictor_16x16_c);
BENCHMARK_CAPTURE(TheirsIntra, D153_16x16_vpx_ssse3, vpx_d153_predictor_16x16_ssse3);
BENCHMARK_CAPTURE(OursIntra, TM_16x16_C, JexVp9IntraGetPredTMPortable_);
BENCHMARK_CAPTURE(OursIntra, TM_16x16_SSSE3, JexVp9IntraGetPredTMSsse3_);
BENCHMARK_CAPTURE(TheirsIntra, TM_16x16_vpx_c, vpx_tm_predictor_16x16_c);
BENCHMARK_CAPTURE(TheirsIntra, TM_16x16_vpx_sse2, vpx_tm_predictor_16x16_sse2);
BENCHMARK_CAPTURE(OursIntra, DC_16x16_SSSE3, JexVp9IntraGetPredDCSsse3_);
BENCHMARK_CAPTURE(TheirsIntra, DC_16x16_vpx_sse2, vpx_dc_predictor_16x16_sse2);
BENCHMARK_CAPTURE(OursIntraAbove, D63_16x16_SSSE3, JexVp9IntraGetPredD63Ssse3_);
BENCHMARK_CAPTURE(TheirsIntra, D63_16x16_vpx_ssse3, vpx_d63_predictor_16x16_ssse3);
// From here on the portable rows are left out, and our SSSE3 form stands next to libvpx's.
BENCHMARK_CAPTURE(OursIntra, D117_16x16_SSSE3, JexVp9IntraGetPredD117Ssse3_);
// For D117 and D135 the libvpx side is its C predictor, so these pairs compare SIMD with portable
// code, unlike the D63 and D207 pairs.
BENCHMARK_CAPTURE(TheirsIntra, D117_16x16_vpx_c, vpx_d117_predictor_16x16_c);
BENCHMARK_CAPTURE(OursIntra, D135_16x16_SSSE3, JexVp9IntraGetPredD135Ssse3_);
BENCHMARK_CAPTURE(TheirsIntra, D135_16x16_vpx_c, vpx_d135_predictor_16x16_c);
BENCHMARK_CAPTURE(OursIntraLeft, D207_16x16_SSSE3, JexVp9IntraGetPredD207Ssse3_);
BENCHMARK_CAPTURE(TheirsIntra, D207_16x16_vpx_ssse3, vpx_d207_predictor_16x16_ssse3);
// The last argument is the form: 0 portable, 1 SSSE3, 2 AVX2. The smaller and larger blocks below
// are registered for forms 1 and 2.
BENCHMARK_CAPTURE(OursConvolve16, TwoPass16x16_C, 0);
BENCHMARK_CAPTURE(OursConvolve16, TwoPass16x16_SSSE3, 1);
BENCHMARK_CAPTURE(OursConvolve16, TwoPass16x16_AVX2, 2);
BENCHMARK_CAPTURE(TheirsConvolve16, TwoPass16x16_vpx_c, 0);
BENCHMARK_CAPTURE(TheirsConvolve16, TwoPass16x16_vpx_ssse3, 1);
BENCHMARK_CAPTURE(TheirsConvolve16, TwoPass16x16_vpx_avx2, 2);
BENCHMARK_CAPTURE(OursConvolve4, TwoPass4x4_SSSE3, 1);
BENCHMARK_CAPTURE(OursConvolve4, TwoPass4x4_AVX2, 2);
BENCHMARK_CAPTURE(TheirsConvolve4, TwoPass4x4_vpx_ssse3, 1);
BENCHMARK_CAPTURE(TheirsConvolve4, TwoPass4x4_vpx_avx2, 2);
BENCHMARK_CAPTURE(OursConvolve8, TwoPass8x8_SSSE3, 1);
BENCHMARK_CAPTURE(OursConvolve8, TwoPass8x8_AVX2, 2);
BENCHMARK_CAPTURE(TheirsConvolve8, TwoPass8x8_vpx_ssse3, 1);
BENCHMARK_CAPTURE(TheirsConvolve8, TwoPass8x8_vpx_avx2, 2);
BENCHMARK_CAPTURE(OursConvolve32, TwoPass32x32_SSSE3, 1);
BENCHMARK_CAPTURE(OursConvolve32, TwoPass32x32_AVX2, 2);
BENCHMARK_CAPTURE(TheirsConvolve32, TwoPass32x32_vpx_ssse3, 1);
BENCHMARK_CAPTURE(TheirsConvolve32, TwoPass32x32_vpx_avx2, 2);
BENCHMARK_CAPTURE(OursIdct4, IdctAdd4x4_SSE2, JexVp9InvDctAdd4x4_);
BENCHMARK_CAPTURE(TheirsIdct4, IdctAdd4x4_vpx_sse2, vpx_idct4x4_16_add_sse2);
BENCHMARK_CAPTURE(OursIdct8, IdctAdd8x8_C, JexVp9InvDctAdd8x8Portable_);
BENCHMARK_CAPTURE(OursIdct8, IdctAdd8x8_SSE2, JexVp9InvDctAdd8x8_);
BENCHMARK_CAPTURE(TheirsIdct8, IdctAdd8x8_vpx_c, vpx_idct8x8_64_add_c);
BENCHMARK_CAPTURE(TheirsIdct8, IdctAdd8x8_vpx_sse2, vpx_idct8x8_64_add_sse2);
BENCHMARK_CAPTURE(OursIdct16, IdctAdd16x16_SSE2, JexVp9InvDctAdd16x16_);
// The two rows with an ADST have no libvpx row beside them; they can be read against our own DCT
// row above.
BENCHMARK_CAPTURE(OursIdct16, IadstAdd16x16_SSE2, JexVp9InvAdstAdd16x16_);
BENCHMARK_CAPTURE(OursIdct16, IadstIdctAdd16x16_SSE2, JexVp9InvAdstInvDctAdd16x16_);
BENCHMARK_CAPTURE(TheirsIdct16, IdctAdd16x16_vpx_sse2, vpx_idct16x16_256_add_sse2);
BENCHMARK_CAPTURE(OursIdct32, IdctAdd32x32_C, JexVp9InvDctAdd32x32Portable_);
BENCHMARK_CAPTURE(OursIdct32, IdctAdd32x32_SSE2, JexVp9InvDctAdd32x32_);
BENCHMARK_CAPTURE(TheirsIdct32, IdctAdd32x32_vpx_c, vpx_idct32x32_1024_add_c);
BENCHMARK_CAPTURE(TheirsIdct32, IdctAdd32x32_vpx_sse2, vpx_idct32x32_1024_add_sse2);
// Each group runs one eob through our full transform, our eob form and libvpx's form. The values
// 12, 10, 38, 34 and 135 are the largest that a short libvpx form still takes in TheirsIdctEob;
// one more would move it to the next larger form.
BENCHMARK_CAPTURE(OursIdctFull8, IdctAdd8x8_Eob12_Full_SSE2, 12);
BENCHMARK_CAPTURE(OursIdctEob8, IdctAdd8x8_Eob12_SSE2, 12, false);
BENCHMARK_CAPTURE(TheirsIdctEob8, IdctAdd8x8_Eob12_vpx_sse2, 12);
BENCHMARK_CAPTURE(OursIdctFull16, IdctAdd16x16_Eob10_Full_SSE2, 10);
BENCHMARK_CAPTURE(OursIdctEob16, IdctAdd16x16_Eob10_SSE2, 10, false);
BENCHMARK_CAPTURE(OursIdctEob16, IdctAdd16x16_Eob10_AVX2, 10, true);
BENCHMARK_CAPTURE(TheirsIdctEob16, IdctAdd16x16_Eob10_vpx_sse2, 10);
BENCHMARK_CAPTURE(OursIdctFull16, IdctAdd16x16_Eob38_Full_SSE2, 38);
BENCHMARK_CAPTURE(OursIdctEob16, IdctAdd16x16_Eob38_SSE2, 38, false);
BENCHMARK_CAPTURE(OursIdctEob16, IdctAdd16x16_Eob38_AVX2, 38, true);
BENCHMARK_CAPTURE(TheirsIdctEob16, IdctAdd16x16_Eob38_vpx_sse2, 38);
// 256 is every position of a 16 x 16 block, as 1024 is of a 32 x 32 one, so these groups show the
// eob forms with no empty positions to profit from.
BENCHMARK_CAPTURE(OursIdctFull16, IdctAdd16x16_Eob256_Full_SSE2, 256);
BENCHMARK_CAPTURE(OursIdctEob16, IdctAdd16x16_Eob256_SSE2, 256, false);
BENCHMARK_CAPTURE(OursIdctEob16, IdctAdd16x16_Eob256_AVX2, 256, true);
BENCHMARK_CAPTURE(TheirsIdctEob16, IdctAdd16x16_Eob256_vpx_sse2, 256);
BENCHMARK_CAPTURE(OursIdctFull32, IdctAdd32x32_Eob34_Full_SSE2, 34);
BENCHMARK_CAPTURE(OursIdctEob32, IdctAdd32x32_Eob34_SSE2, 34, false);
BENCHMARK_CAPTURE(OursIdctEob32, IdctAdd32x32_Eob34_AVX2, 34, true);
BENCHMARK_CAPTURE(TheirsIdctEob32, IdctAdd32x32_Eob34_vpx_sse2, 34);
BENCHMARK_CAPTURE(OursIdctFull32, IdctAdd32x32_Eob135_Full_SSE2, 135);
BENCHMARK_CAPTURE(OursIdctEob32, IdctAdd32x32_Eob135_SSE2, 135, false);
BENCHMARK_CAPTURE(OursIdctEob32, IdctAdd32x32_Eob135_AVX2, 135, true);
BENCHMARK_CAPTURE(TheirsIdctEob32, IdctAdd32x32_Eob135_vpx_sse2, 135);
BENCHMARK_CAPTURE(OursIdctFull32, IdctAdd32x32_Eob1024_Full_SSE2, 1024);
BENCHMARK_CAPTURE(OursIdctEob32, IdctAdd32x32_Eob1024_SSE2, 1024, false);
BENCHMARK_CAPTURE(OursIdctEob32, IdctAdd32x32_Eob1024_AVX2, 1024, true);
BENCHMARK_CAPTURE(TheirsIdctEob32, IdctAdd32x32_Eob1024_vpx_sse2, 1024);

BENCHMARK_CAPTURE(OursResize1to2, Upsample16x16_C, false);
BENCHMARK_CAPTURE(OursResize1to2, Upsample16x16_SSSE3, true);
BENCHMARK_CAPTURE(TheirsScaled, Upsample16x16_vpx_c, vpx_scaled_2d_c);
BENCHMARK_CAPTURE(TheirsScaled, Upsample16x16_vpx_ssse3, vpx_scaled_2d_ssse3);
BENCHMARK_CAPTURE(OursHalfPel, MultiSad8x8_C, false);
BENCHMARK_CAPTURE(OursHalfPel, MultiSad8x8_SSSE3, true);
// TheirsHalfPel takes no extra argument and so cannot be captured; the explicit name gives it the
// same function/case label as the captured rows.
BENCHMARK(TheirsHalfPel)->Name("TheirsHalfPel/MultiSad8x8_vpx_ssse3");

BENCHMARK_MAIN();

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
// Then the pre-analysis of a 1080p picture (block metrics against the
// previous input, the coarse motion of its 16x16 blocks, the scene-change
// decision) on one and four analysis threads beside libvpx's real-time speed-8 encode of a 1080p inter
// frame, the same with the motion grid's coarse search on the lowest
// analysed layer (layer 0, or the half-size analysis layer), and whole
// 1080p inter pictures with and without the analysis layer and the grid.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9interpred.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotiongrid.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotionsearch.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"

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
      const JexVp9EncDistortionFunc sad = JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_SAD][Log2(b.side)][Log2(b.side)];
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
      const JexVp9EncDistortionFunc sad = JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_SAD][Log2(b.side)][Log2(b.side)];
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

constexpr uint32_t kHdW = 1920, kHdH = 1080;

// Two 1080p I420 pictures of a texture, the second moved by (3, 1).
// Made once per process (the library runs a row's function several times,
// and drawing the pictures took a third of a short run's time); each call
// gives its own copy.
std::vector<std::vector<uint8_t>> HdPictures() {
  static const std::vector<std::vector<uint8_t>> made = [] {
    std::vector<std::vector<uint8_t>> pictures(
        2, std::vector<uint8_t>((size_t)kHdW * kHdH * 3 / 2, 128));
    std::mt19937 rng(3);
    for (uint32_t k = 0; k < 2; ++k)
      for (uint32_t i = 0; i < kHdH; ++i)
        for (uint32_t j = 0; j < kHdW; ++j) {
          const double x = j + 3.0 * k, y = i + 1.0 * k;
          pictures[k][(size_t)i * kHdW + j] =
              (uint8_t)std::clamp<long>(lrint(128 + 50 * sin(x / 6.0) + 50 * cos(y / 9.0)) +
                                            (long)(rng() % 7) - 3,
                                        0, 255);
        }
    return pictures;
  }();
  return made;
}

// A 1080p reference frame holding picture's luma, its borders extended.
void ConstructHdReference(JexVp9FrameBuffer* reference, const std::vector<uint8_t>& picture) {
  JexVp9FrameBufferConstruct(reference, kHdW, kHdH, JEX_VP9_FRAMEBUFFER_LUMA_PADDING,
                             JEX_VP9_FRAMEBUFFER_CHROMA_PADDING, 0, false, JexMemoryGetAllocator(),
                             JexMemoryGetAllocator());
  for (uint32_t i = 0; i < kHdH; ++i)
    memcpy(reference->y + (size_t)i * reference->lumaPitch, picture.data() + (size_t)i * kHdW, kHdW);
  JexVp9FrameBufferExtendBorders(reference);
}

// One picture's pre-analysis on the analysis threads: the first picture
// kept as the previous input, the second analysed with its coarse motion
// against reference and its scene change decided; the scene level.
// With coded (a luma plane of the picture's size), the temporal filter
// runs too and its picture lands there.
uint32_t PreAnalyseSecondPicture(JexVp9EncPreAnalysis* a, JexVp9EncAnalysisThreads* threads,
                                 const std::vector<std::vector<uint8_t>>& pictures,
                                 const JexVp9FrameBuffer& reference, uint8_t* coded = nullptr) {
  JexVp9EncPreAnalysisKeepInput(a, pictures[0].data(), kHdW);
  JexVp9EncPreAnalysisFrame f = {};
  f.analysis = a;
  f.luma = pictures[1].data();
  f.pitch = kHdW;
  f.filter = coded != nullptr;
  f.coded[0] = coded;
  f.codedPitch[0] = kHdW;
  f.motionSource = pictures[1].data();
  f.motionSourcePitch = kHdW;
  f.motionReference = reference.y;
  f.motionReferencePitch = reference.lumaPitch;
  f.motionWidth = kHdW;
  f.motionHeight = kHdH;
  JexVp9EncoderPreAnalysis_(threads, &f);
  return JexVp9EncoderProcessSceneChange(a, JexVp9EncoderStsLog(), 0, 10, false, nullptr);
}

// The analysis threads of a 1080p layer over a pool of their own (none
// for one thread).
struct HdAnalysisThreads {
  JexVp9EncWorkers* workers = nullptr;
  JexVp9EncAnalysisThreads* threads = nullptr;
  explicit HdAnalysisThreads(uint32_t count) {
    bool failed = false;
    workers = JexVp9EncWorkersConstruct(count, JexMemoryGetAllocator(), &failed);
    const JexVp9EncBandLayer layer = {kHdH, kHdH, (kHdW / 16) * ((kHdH + 15) / 16),
                                      (kHdW / 16) * (kHdH / 16)};
    threads = JexVp9EncAnalysisThreadsConstruct(count, &layer, 1, workers, JexMemoryGetAllocator());
  }
  ~HdAnalysisThreads() {
    JexVp9EncAnalysisThreadsDestruct(threads);
    JexVp9EncWorkersDestruct(workers);
  }
};

// Arguments: the analysis threads, and 1 with the temporal filter. Time:
// wall clock; CPU: the process's.
void BM_PreAnalysis1080p(benchmark::State& state) {
  JexVp9EncoderInitialize();
  const auto pictures = HdPictures();
  JexVp9FrameBuffer reference;
  ConstructHdReference(&reference, pictures[0]);
  JexVp9EncPreAnalysis a;
  JexVp9EncPreAnalysisConstruct(&a, kHdW, kHdH, JexMemoryGetAllocator());
  uint32_t level = 0;
  {
    HdAnalysisThreads threads((uint32_t)state.range(0));
    std::vector<uint8_t> coded((size_t)kHdW * kHdH);
    uint8_t* into = state.range(1) != 0 ? coded.data() : nullptr;
    for (auto _ : state) {
      level = PreAnalyseSecondPicture(&a, threads.threads, pictures, reference, into);
    }
  }
  state.counters["sceneLevel"] = level;
  state.counters["staticBlocks"] = a.staticBlocks;
  JexVp9EncPreAnalysisDestruct(&a);
  JexVp9FrameBufferDestruct(&reference);
  JexVp9EncoderUninitialize();
}
BENCHMARK(BM_PreAnalysis1080p)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_LibvpxSpeed8InterFrame1080p(benchmark::State& state) {
  auto pictures = HdPictures();
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0);
  cfg.g_w = kHdW;
  cfg.g_h = kHdH;
  cfg.g_threads = 1;
  cfg.g_lag_in_frames = 0;
  cfg.rc_end_usage = VPX_Q;
  cfg.rc_min_quantizer = cfg.rc_max_quantizer = 15;
  cfg.kf_max_dist = 100000;
  vpx_codec_ctx_t ctx;
  vpx_codec_enc_init(&ctx, vpx_codec_vp9_cx(), &cfg, 0);
  vpx_codec_control(&ctx, VP8E_SET_CPUUSED, 8);
  vpx_codec_pts_t pts = 0;
  uint32_t t = 0;
  auto encode = [&]() {
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kHdW, kHdH, 1, pictures[t++ % 2].data());
    vpx_codec_encode(&ctx, &img, pts++, 1, 0, VPX_DL_REALTIME);
    vpx_codec_iter_t it = nullptr;
    while (vpx_codec_get_cx_data(&ctx, &it) != nullptr) {
    }
  };
  encode();
  for (auto _ : state) encode();
  vpx_codec_destroy(&ctx);
}
BENCHMARK(BM_LibvpxSpeed8InterFrame1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The pre-analysis above plus the motion grid of the lowest analysed
// layer: its source (layer 0 at 1080p, or the analysis layer at 960x540,
// halved here as the encoder does) and its reference scaled 4:1, both
// passes of the grid. Argument: 1 with the analysis layer.
void BM_PreAnalysisMotionGrid1080p(benchmark::State& state) {
  JexVp9EncoderInitialize();
  const bool half = state.range(0) != 0;
  const auto pictures = HdPictures();
  JexVp9FrameBuffer reference;
  ConstructHdReference(&reference, pictures[0]);
  JexVp9EncPreAnalysis a;
  JexVp9EncPreAnalysisConstruct(&a, kHdW, kHdH, JexMemoryGetAllocator());
  const uint32_t lw = half ? kHdW / 2 : kHdW, lh = half ? kHdH / 2 : kHdH;
  const uint32_t lw16 = (lw + 15) & ~15u, lh16 = (lh + 15) & ~15u;
  std::vector<uint8_t> layer((size_t)lw16 * lh16), layerRef((size_t)lw16 * lh16);
  JexVp9FrameBuffer* motion = JexVp9FrameBufferCreateQuarter(
      lw16, lh16, JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING,
      JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING, JexMemoryGetAllocator());
  JexVp9FrameBuffer* companion = JexVp9FrameBufferCreateQuarter(
      lw16, lh16, JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING,
      JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING, JexMemoryGetAllocator());
  JexVp9MotionGrid grid;
  JexVp9MotionGridConstruct(&grid, lw16 / 16, lh16 / 16, 2, 2, 8, 8, 8, JexMemoryGetAllocator());
  JexVp9MotionGridSetParams(&grid, 0, 12, JexVp9MotionGridWeight(12));
  const auto halve = [&](const uint8_t* src, uint32_t pitch, std::vector<uint8_t>& dst) {
    for (uint32_t i = 0; i < lh16; ++i)
      for (uint32_t j = 0; j < lw16; ++j) {
        const uint32_t y0 = std::min(2 * i, kHdH - 1), y1 = std::min(2 * i + 1, kHdH - 1);
        const uint32_t x0 = std::min(2 * j, kHdW - 1), x1 = std::min(2 * j + 1, kHdW - 1);
        dst[(size_t)i * lw16 + j] =
            (uint8_t)((src[(size_t)y0 * pitch + x0] + src[(size_t)y0 * pitch + x1] +
                       src[(size_t)y1 * pitch + x0] + src[(size_t)y1 * pitch + x1] + 2) >> 2);
      }
  };
  if (half) halve(reference.y, reference.lumaPitch, layerRef);
  uint64_t cost = 0;
  HdAnalysisThreads threads(1);
  for (auto _ : state) {
    (void)PreAnalyseSecondPicture(&a, threads.threads, pictures, reference);
    const uint8_t* src = pictures[1].data();
    uint32_t srcPitch = kHdW;
    const uint8_t* ref = reference.y;
    uint32_t refPitch = reference.lumaPitch;
    if (half) {
      halve(pictures[1].data(), kHdW, layer);
      src = layer.data();
      srcPitch = lw16;
      ref = layerRef.data();
      refPitch = lw16;
    }
    JexVp9Downscale4to1(src, srcPitch, lw, lh, motion->y, motion->lumaPitch, motion->width,
                        motion->height);
    JexVp9FrameBufferExtendBorders(motion);
    // The reference's companion is made once per reference picture.
    JexVp9Downscale4to1(ref, refPitch, lw, lh, companion->y, companion->lumaPitch,
                        companion->width, companion->height);
    JexVp9FrameBufferExtendBorders(companion);
    JexVp9MotionGridSearch(&grid, motion->y, motion->lumaPitch, companion->y, companion->lumaPitch,
                           (int32_t)motion->width, (int32_t)motion->height, 0, grid.rows);
    JexVp9MotionGridRefine(&grid, motion->y, motion->lumaPitch, companion->y, companion->lumaPitch,
                           (int32_t)motion->width, (int32_t)motion->height, 0, grid.rows);
    cost += grid.costs[0];
  }
  benchmark::DoNotOptimize(cost);
  JexVp9MotionGridDestruct(&grid);
  JexVp9FrameBufferDelete(motion);
  JexVp9FrameBufferDelete(companion);
  JexVp9EncPreAnalysisDestruct(&a);
  JexVp9FrameBufferDestruct(&reference);
  JexVp9EncoderUninitialize();
}
BENCHMARK(BM_PreAnalysisMotionGrid1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One 1080p inter picture of the encoder at quantiser 60 on one thread
// (the two pictures above in turn, after a key picture). Arguments: the
// analysis layer (fast intra mode), the motion grid.
void BM_EncodeInterPicture1080p(benchmark::State& state) {
  JexVp9EncoderInitialize();
  auto pictures = HdPictures();
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, kHdW, kHdH);
  config.fastIntraMode = (uint8_t)state.range(0);
  config.hierarchicalMotion = (uint8_t)state.range(1);
  config.sceneChangeHandling = 0;
  JexVp9Encoder encoder;
  JexVp9EncoderConstruct(&encoder, &config, JexMemoryGetAllocator());
  std::vector<uint8_t> out((size_t)kHdW * kHdH * 2);
  uint64_t size = 0, bytes = 0, frames = 0;
  uint32_t t = 0;
  auto encode = [&]() {
    const uint8_t* p = pictures[t++ % 2].data();
    JexVp9EncoderEncode(&encoder, p, kHdW, p + kHdW * kHdH, p + kHdW * kHdH * 5 / 4, kHdW / 2, false,
                        out.data(), out.size(), &size, nullptr);
  };
  encode();
  for (auto _ : state) {
    encode();
    bytes += size;
    ++frames;
  }
  state.counters["bytesPerPicture"] = frames == 0 ? 0.0 : (double)bytes / frames;
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderUninitialize();
}
BENCHMARK(BM_EncodeInterPicture1080p)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(12)  // the same pictures in every run: their bytes compare
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

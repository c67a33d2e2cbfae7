// The pre-analysis threads: their count from the reference layer, their
// bands and block shares, the barriers between the steps (with and without
// a pool, the caller standing in for every record without one), an encoder
// whose bytes do not depend on the thread count, and a change of thread
// count whose failed allocations leave the previous threads encoding.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9encanalysisthreads_test {

TEST(Vp9AnalysisThreads, TheCountFollowsTheReferenceLayer) {
  struct {
    uint32_t maxThreads, height, blocks, expected;
  } const cases[] = {
      {8, 90, 1000, 8},    // 22 units: 22 / 8 = 2
      {8, 60, 1000, 7},    // 15 units: 15 / 8 = 1, 15 / 7 = 2
      {8, 15, 1000, 1},    // under 16 rows
      {8, 8, 1, 1},        //
      {8, 16, 4, 2},       // 4 units: 4 / 2 = 2
      {8, 90, 3, 3},       // a block for each thread
      {1, 1080, 8160, 1},  //
      {4, 720, 3600, 4},   //
      {16, 1080, 8160, 16},
      {0, 90, 100, 0},  // invalid
      {17, 90, 100, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JexVp9EncAnalysisThreadCount_(c.maxThreads, c.height, c.blocks), c.expected)
        << c.maxThreads << " threads, " << c.height << " rows, " << c.blocks << " blocks";
  const JexVp9EncBandLayer layer = {90, 96, 60, 50};
  for (uint32_t bad : {0u, 17u})
    EXPECT_EQ(JexVp9EncAnalysisThreadsConstruct(bad, &layer, 1, nullptr, JexMemoryGetAllocator()),
              nullptr);
  // A pool too small for the threads is refused.
  bool failed = false;
  JexVp9EncWorkers* two = JexVp9EncWorkersConstruct(2, JexMemoryGetAllocator(), &failed);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(JexVp9EncAnalysisThreadsConstruct(4, &layer, 1, two, JexMemoryGetAllocator()), nullptr);
  JexVp9EncWorkersDestruct(two);
}

// The bands of every layer cover its padded rows once, each band twice the
// one of the same thread below it; the block shares cover the whole blocks.
TEST(Vp9AnalysisThreads, BandsAndSharesCoverEveryLayerOnce) {
  const std::vector<std::vector<JexVp9EncBandLayer>> shapes = {
      {{90, 96, 6 * 6, 5 * 5}, {180, 184, 12 * 12, 11 * 11}, {360, 360, 23 * 23, 22 * 22}},
      {{61, 64, 4 * 4, 3 * 3}, {122, 128, 8 * 8, 7 * 7}},
      {{17, 24, 2, 1}},
      {{1080, 1080, 120 * 68, 120 * 67}},
  };
  JexTestFailingAllocator allocator;
  for (const auto& layers : shapes)
    for (uint32_t maxThreads = 1; maxThreads <= 16; ++maxThreads) {
      JexVp9EncAnalysisThreads* a = JexVp9EncAnalysisThreadsConstruct(
          maxThreads, layers.data(), (uint32_t)layers.size(), nullptr, allocator.Get());
      ASSERT_NE(a, nullptr);
      const uint32_t T = a->count;
      EXPECT_EQ(T, JexVp9EncAnalysisThreadCount_(maxThreads, layers[0].height, layers[0].blocks16));
      SCOPED_TRACE(std::to_string(layers[0].height) + " rows, " + std::to_string(T) + " threads");
      for (uint32_t k = 0; k < layers.size(); ++k) {
        uint32_t row = 0, block = 0;
        for (uint32_t t = 0; t < T; ++t) {
          const JexVp9EncThreadData& d = a->data[t];
          EXPECT_EQ(d.index, t);
          EXPECT_EQ(d.bandAbove, t > 0);
          EXPECT_EQ(d.bandBelow, t + 1 < T);
          EXPECT_EQ(d.chromaRowFirst[k], row);
          EXPECT_GT(d.chromaRowCount[k], 0u);
          row += d.chromaRowCount[k];
          EXPECT_EQ(d.blockFirst[k], block);
          block = d.blockEnd[k];
          if (k > 0) {
            EXPECT_EQ(d.chromaRowFirst[k], 2 * d.chromaRowFirst[k - 1]);
            if (t + 1 < T) {
              EXPECT_EQ(d.chromaRowCount[k], 2 * d.chromaRowCount[k - 1]);
            }
          }
          // Every band holds rows of the picture, not only its padding.
          EXPECT_LT(2 * d.chromaRowFirst[k], layers[k].height);
        }
        EXPECT_EQ(row, layers[k].paddedHeight / 2);
        EXPECT_EQ(block, layers[k].wholeBlocks16);
      }
      uint32_t unit = 0;
      for (uint32_t t = 0; t < T; ++t) {
        EXPECT_EQ(a->data[t].unitFirst, unit);
        unit += a->data[t].unitCount;
      }
      EXPECT_EQ(unit, (layers[0].paddedHeight + 15) / 16 * 4);
      JexVp9EncAnalysisThreadsDestruct(a);
    }
  JexVp9EncAnalysisThreadsDestruct(nullptr);
  EXPECT_EQ(allocator.Problems(), "");
}

// A frame of three steps: each record writes its value, and after each
// barrier every record must see all the values of the step before.
struct BarrierFrame {
  uint32_t frame;
  std::atomic<uint32_t> first[JEX_VP9_ENCWORKERS_MAX], second[JEX_VP9_ENCWORKERS_MAX];
  std::atomic<uint32_t> wrong, runs;
};

void BarrierSteps(JexVp9EncThreadData* first, uint32_t carried) {
  JexVp9EncAnalysisThreads* a = first->threads;
  BarrierFrame* f = (BarrierFrame*)first->frame;
  for (uint32_t i = 0; i < carried; ++i) f->first[first[i].index] = f->frame;
  JexVp9EncBarrier_(a, 1, carried);
  for (uint32_t i = 0; i < carried; ++i)
    for (uint32_t t = 0; t < a->count; ++t) {
      if (f->first[t] != f->frame) ++f->wrong;
      f->second[first[i].index] = f->frame + 1;
    }
  JexVp9EncBarrierArrive_(a, 5, carried);
  JexVp9EncBarrierWait_(a, 5);
  for (uint32_t t = 0; t < a->count; ++t)
    if (f->second[t] != f->frame + 1) ++f->wrong;
  // Outputs under the thread lock.
  JexCriticalSectionEnter(&a->lock);
  a->staticBlocks += carried;
  JexCriticalSectionLeave(&a->lock);
  f->runs += carried;
  JexVp9EncBarrierFinal_(a, carried);
}

// With a pool, without one, and with a pool that refuses every record or
// all but the first it is given (its queue's allocations failing): the
// calling thread then stands in for the records refused.
TEST(Vp9AnalysisThreads, EveryStepSeesTheOneBeforeComplete) {
  const JexVp9EncBandLayer layer = {1080, 1080, 8160, 8160};
  enum Pool { kPool, kNoPool, kRefusingPool, kRefusingAfterOne };
  for (uint32_t maxThreads : {1u, 2u, 4u, 8u}) {
    for (Pool pool : {kPool, kNoPool, kRefusingPool, kRefusingAfterOne}) {
      SCOPED_TRACE(std::to_string(maxThreads) + " threads, pool kind " + std::to_string(pool));
      JexTestFailingAllocator poolAllocator;
      bool failed = false;
      JexVp9EncWorkers* workers =
          pool != kNoPool ? JexVp9EncWorkersConstruct(maxThreads, poolAllocator.Get(), &failed)
                          : nullptr;
      JexVp9EncAnalysisThreads* a = JexVp9EncAnalysisThreadsConstruct(maxThreads, &layer, 1, workers,
                                                                      JexMemoryGetAllocator());
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(a->count, maxThreads);
      for (uint32_t frame = 0; frame < 100; frame += 2) {
        if (pool == kRefusingPool) poolAllocator.FailAt(1, true);
        if (pool == kRefusingAfterOne) poolAllocator.FailAt(2, true);
        BarrierFrame f = {};
        f.frame = frame + 10;
        JexVp9EncAnalysisThreadsRun(a, &f, BarrierSteps);
        poolAllocator.FailAt(0);
        // Every record ran once, all before the call returned.
        ASSERT_EQ(f.runs, maxThreads);
        ASSERT_EQ(f.wrong, 0u);
        ASSERT_EQ(a->staticBlocks, maxThreads);
        // No permit is left over for the next frame.
        for (uint32_t k = 0; k < JEX_VP9_ENC_BARRIERS; ++k)
          ASSERT_FALSE(JexSemaphoreWaitTimeout(&a->semaphores[k], 0)) << "barrier " << k + 1;
      }
      JexVp9EncAnalysisThreadsDestruct(a);
      JexVp9EncWorkersDestruct(workers);
      EXPECT_EQ(poolAllocator.Problems(), "");
    }
  }
}

// The pre-analysis of every shape of analysed layers (one to four, the
// lowest 96x64 so that eight threads fit it) on 1, 2, 4 and 8 threads:
// the still flags are carried down every pair of layers, each pair from
// the layer the pair before completed, so the steps between pairs pass
// barriers in turn. Every frame finishes (a barrier entered a second time
// before everyone had left it would never complete, or let a thread take
// another's permit and read a layer still being written), leaves no permit
// behind, and every layer's flags equal those of one thread.
namespace flagsdown {

struct Shape {
  std::vector<uint32_t> widths, heights;  // lowest first
};

Shape ShapeOf(uint32_t layers) {
  Shape s;
  for (uint32_t k = 0; k < layers; ++k) {
    s.widths.push_back(96u << k);
    s.heights.push_back(64u << k);
  }
  return s;
}

// A still picture with a square moving right two samples a picture: the
// blocks it never reaches converge to background, the others do not.
std::vector<uint8_t> FlagsPicture(uint32_t w, uint32_t h, uint32_t i) {
  std::vector<uint8_t> y((size_t)w * h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) y[(size_t)r * w + c] = (uint8_t)((r * 7 + c * 3) % 200);
  const uint32_t side = w / 4, x0 = 8 + 2 * i, y0 = h / 3;
  for (uint32_t r = y0; r < y0 + side && r < h; ++r)
    for (uint32_t c = x0; c < x0 + side && c < w; ++c) y[(size_t)r * w + c] = (uint8_t)(230 - (r + c) % 20);
  return y;
}

// Every layer's flags after each picture, lowest layer first.
using Flags = std::vector<std::vector<uint8_t>>;

std::vector<Flags> AnalyseShape(const Shape& shape, uint32_t maxThreads, uint32_t pictures) {
  const uint32_t n = (uint32_t)shape.widths.size(), top = n - 1;
  const uint32_t W = shape.widths[top], H = shape.heights[top];
  std::vector<Flags> out;
  bool failed = false;
  JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(maxThreads, JexMemoryGetAllocator(), &failed);
  EXPECT_FALSE(failed);
  JexVp9EncBandLayer bands[JEX_VP9_ENC_BAND_LAYERS];
  std::vector<std::vector<JexVp9EncBlockStat>> stats(n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t cols = shape.widths[k] / 16, rows = shape.heights[k] / 16;
    bands[k] = {shape.heights[k], shape.heights[k], cols * rows, cols * rows};
    stats[k].assign((size_t)cols * rows, JexVp9EncBlockStat{});
  }
  JexVp9EncAnalysisThreads* threads =
      JexVp9EncAnalysisThreadsConstruct(maxThreads, bands, n, workers, JexMemoryGetAllocator());
  JexVp9EncPreAnalysis a;
  if (threads == nullptr || JexVp9EncPreAnalysisConstruct(&a, W, H, JexMemoryGetAllocator()) == nullptr) {
    ADD_FAILURE() << "construction";
    JexVp9EncAnalysisThreadsDestruct(threads);
    JexVp9EncWorkersDestruct(workers);
    return out;
  }
  EXPECT_EQ(threads->count, maxThreads);
  a.convergeThreshold = 6;
  const std::vector<uint8_t> chroma((size_t)W * H / 4, 128);
  for (uint32_t i = 0; i < pictures; ++i) {
    const std::vector<uint8_t> y = FlagsPicture(W, H, i);
    JexVp9EncPreAnalysisFrame f = {};
    f.analysis = &a;
    f.luma = y.data();
    f.pitch = W;
    f.chroma[0] = f.chroma[1] = chroma.data();
    f.chromaPitch = W / 2;
    f.keyFrame = i == 0;
    f.tl0Coded = i;
    for (uint32_t k = 0; k < n; ++k) {
      f.stats[k] = stats[k].data();
      f.statCols[k] = f.wholeCols[k] = shape.widths[k] / 16;
      f.statRows[k] = f.wholeRows[k] = shape.heights[k] / 16;
    }
    f.topLayer = top;
    for (uint32_t k = top; k >= 1; --k) f.pairLower[f.pairs++] = k - 1;
    JexVp9EncoderPreAnalysis_(threads, &f);
    JexVp9EncPreAnalysisCommit_(&a, 0);
    for (uint32_t k = 0; k < JEX_VP9_ENC_BARRIERS; ++k)
      EXPECT_FALSE(JexSemaphoreWaitTimeout(&threads->semaphores[k], 0))
          << "a permit of barrier " << k + 1 << " left after picture " << i;
    Flags flags(n);
    for (uint32_t k = 0; k < n; ++k)
      for (const JexVp9EncBlockStat& b : stats[k]) flags[k].push_back(b.flags);
    out.push_back(flags);
  }
  JexVp9EncPreAnalysisDestruct(&a);
  JexVp9EncAnalysisThreadsDestruct(threads);
  JexVp9EncWorkersDestruct(workers);
  return out;
}

void AnalyseEveryShape() {
  for (uint32_t layers = 1; layers <= JEX_VP9_ENC_BAND_LAYERS; ++layers) {
    const Shape shape = ShapeOf(layers);
    const std::vector<Flags> reference = AnalyseShape(shape, 1, 10);
    ASSERT_EQ(reference.size(), 10u);
    // The still background has reached every layer by the last picture,
    // and the moving square keeps some blocks of each from it.
    for (uint32_t k = 0; k < layers; ++k) {
      const std::vector<uint8_t>& last = reference.back()[k];
      const auto still = std::count_if(last.begin(), last.end(), [](uint8_t v) {
        return (v & JEX_VP9_ENC_ANALYSIS_STILL) == JEX_VP9_ENC_ANALYSIS_STILL;
      });
      EXPECT_GT(still, 0) << layers << " layers, layer " << k;
      EXPECT_LT((size_t)still, last.size()) << layers << " layers, layer " << k;
    }
    for (uint32_t maxThreads : {2u, 4u, 8u})
      EXPECT_EQ(AnalyseShape(shape, maxThreads, 10), reference)
          << layers << " layers, " << maxThreads << " threads";
  }
}

}  // namespace flagsdown

TEST(Vp9AnalysisThreads, FlagsReachEveryLayerOfEveryShape) {
  // A frame that never finishes fails the test instead of hanging it.
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread body([&] {
    flagsdown::AnalyseEveryShape();
    finished.set_value();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "FlagsReachEveryLayerOfEveryShape: a pre-analysis frame did not finish\n");
    fflush(stderr);
    std::_Exit(1);
  }
  body.join();
}

// Pictures of a case: a pan over a larger picture, optionally cut to
// another one after `cut` pictures, or one picture again and again (with
// `window`, the pan only inside the middle quarter of the picture).
std::vector<Picture> CasePictures(uint32_t w, uint32_t h, uint32_t count, uint32_t cut,
                                  bool still, bool window = false) {
  const Picture big = MakePicture(w + 2 * count + 8, h + count + 8, w + h);
  const Picture other = MakePicture(w, h, w * 3 + 1);
  std::vector<Picture> pictures;
  for (uint32_t i = 0; i < count; ++i) {
    if (cut != 0 && i >= cut) {
      pictures.push_back(other);
      continue;
    }
    const uint32_t dx = still ? 0 : 2 * i, dy = still ? 0 : i;
    Picture p{w, h, {}, {}, {}};
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2, bcw = (big.width + 1) / 2;
    p.y.resize((size_t)w * h);
    p.u.resize((size_t)cw * ch);
    p.v.resize((size_t)cw * ch);
    for (uint32_t r = 0; r < h; ++r)
      memcpy(&p.y[(size_t)r * w], &big.y[(size_t)(r + dy) * big.width + dx], w);
    for (uint32_t r = 0; r < ch; ++r) {
      memcpy(&p.u[(size_t)r * cw], &big.u[(size_t)(r + dy / 2) * bcw + dx / 2], cw);
      memcpy(&p.v[(size_t)r * cw], &big.v[(size_t)(r + dy / 2) * bcw + dx / 2], cw);
    }
    if (window) {
      // Still outside the window: the first picture's samples.
      const uint32_t x0 = w / 4, x1 = w / 2, y0 = h / 4, y1 = h / 2;
      for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
          if (r < y0 || r >= y1 || c < x0 || c >= x1)
            p.y[(size_t)r * w + c] = big.y[(size_t)r * big.width + c];
      for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c)
          if (r < y0 / 2 || r >= y1 / 2 || c < x0 / 2 || c >= x1 / 2) {
            p.u[(size_t)r * cw + c] = big.u[(size_t)r * bcw + c];
            p.v[(size_t)r * cw + c] = big.v[(size_t)r * bcw + c];
          }
    }
    pictures.push_back(p);
  }
  return pictures;
}

// The bytes of every picture of a case.
std::vector<std::vector<uint8_t>> EncodeCase(const JexVp9EncoderCodingParams& config,
                                             const std::vector<Picture>& pictures) {
  std::vector<std::vector<uint8_t>> frames;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) return frames;
  std::vector<uint8_t> out((size_t)config.width * config.height * 6 + 8192);
  for (const Picture& p : pictures) {
    uint64_t size = 0;
    if (JexVp9EncoderEncode(&encoder, p.y.data(), p.width, p.u.data(), p.v.data(),
                            (p.width + 1) / 2, false, out.data(), out.size(), &size,
                            nullptr) != JEX_VP9_STS_OK)
      break;
    frames.emplace_back(out.begin(), out.begin() + (ptrdiff_t)size);
  }
  JexVp9EncoderDestruct(&encoder);
  return frames;
}

TEST(Vp9AnalysisThreads, TheBytesDoNotDependOnTheThreadCount) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  struct {
    uint32_t w, h, spatial, temporal;
    uint8_t analysis, grid;
    uint32_t pictures, cut;
    bool still;
    uint8_t refine = 0;
    uint8_t filter = 0;
    bool window = false;
    uint8_t spatialFilter = 0;
  } const cases[] = {
      {176, 144, 1, 1, 0, 0, 10, 7, false},  // a cut after a run
      {97, 65, 1, 2, 1, 1, 6, 0, false},     // odd, the analysis layer and the grid
      {130, 90, 1, 1, 1, 0, 9, 7, false},    // the analysis layer, a cut
      {352, 288, 3, 3, 0, 1, 5, 0, false},   // three layers, the grid on layer 0
      {201, 123, 2, 1, 0, 0, 5, 0, true},    // static input, odd
      {33, 17, 1, 1, 0, 1, 5, 0, false},     // tiny: two threads at most
      {16, 16, 2, 1, 0, 0, 4, 0, false},     // tinier: one thread
      {130, 90, 1, 1, 1, 1, 6, 0, false, 1}, // the grid's vectors refined
      {176, 144, 1, 2, 0, 1, 6, 0, false, 1},
      // The temporal filter on a pan; still background around a moving
      // window converging after seven pictures, then a cut (the refresh
      // countdown), over one and three spatial layers (the lower layers'
      // still blocks), two and three temporal layers.
      {176, 144, 1, 1, 0, 0, 6, 0, false, 0, 1},
      {176, 144, 1, 1, 0, 0, 10, 9, false, 0, 1, true},
      {160, 96, 3, 1, 0, 0, 9, 0, false, 0, 0, true},
      {200, 120, 2, 2, 0, 1, 8, 0, false, 0, 1, true},
      {130, 90, 1, 3, 1, 1, 8, 0, false, 0, 1, true},
      // The spatial filter (its blocks read their neighbours' samples
      // across the shares): after the temporal filter over converging
      // background, alone over two layers, on static input, odd sizes.
      {176, 144, 1, 1, 0, 0, 9, 0, false, 0, 1, true, 3},
      {200, 120, 2, 2, 0, 1, 6, 0, false, 0, 0, false, 2},
      {201, 123, 2, 1, 0, 0, 4, 0, true, 0, 1, false, 3},
      {130, 90, 1, 3, 1, 1, 6, 0, false, 0, 1, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " +
                 std::to_string(c.spatial) + " spatial layers, grid " + std::to_string(c.grid) +
                 ", refined " + std::to_string(c.refine) + ", filter " +
                 std::to_string(c.filter) + (c.window ? ", window" : "") + ", spatial " +
                 std::to_string(c.spatialFilter));
    const std::vector<Picture> pictures =
        CasePictures(c.w, c.h, c.pictures, c.cut, c.still, c.window);
    std::vector<std::vector<uint8_t>> reference;
    for (uint32_t threads : {1u, 2u, 4u, 8u}) {
      JexVp9EncoderCodingParams config;
      JexVp9EncoderCodingParamsConstructDefault(&config, c.w, c.h);
      config.numSpatialLayers = c.spatial;
      config.numTemporalLayers = c.temporal;
      config.fastIntraMode = c.analysis;
      config.hierarchicalMotion = c.grid;
      config.initialQuantiser = 60;
      config.refineHierarchicalMotion = c.refine;
      config.temporalFilter = c.filter;
      config.spatialFilter = c.spatialFilter;
      // One tile layout for every thread count (two columns where a layer
      // is wide enough): only the threads change.
      config.tileColumnsLog2 = 1;
      config.maxThreads = threads;
      const std::vector<std::vector<uint8_t>> frames = EncodeCase(config, pictures);
      ASSERT_EQ(frames.size(), pictures.size()) << threads << " threads";
      if (threads == 1)
        reference = frames;
      else
        for (size_t i = 0; i < frames.size(); ++i)
          EXPECT_EQ(frames[i], reference[i]) << "picture " << i << ", " << threads << " threads";
    }
  }
  JexVp9EncoderModuleUninitialize();
}

// A new thread count alone builds new threads beside the old ones: each
// allocation of them failing in turn refuses the change, and the previous
// threads go on encoding the same bytes as an encoder never changed.
TEST(Vp9AnalysisThreads, AFailedThreadChangeKeepsThePreviousThreads) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const std::vector<Picture> pictures = CasePictures(96, 64, 3, 0, false);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 96, 64);
  config.maxThreads = 2;
  const std::vector<std::vector<uint8_t>> expected = EncodeCase(config, pictures);
  ASSERT_EQ(expected.size(), pictures.size());
  JexTestFailingAllocator fa;
  uint32_t refused = 0;
  for (JexSizeT n = 1; n < 200; ++n) {
    JexVp9Encoder e;
    ASSERT_NE(JexVp9EncoderConstruct(&e, &config, fa.Get()), nullptr);
    std::vector<uint8_t> out(96 * 64 * 6 + 8192);
    uint64_t size = 0;
    const Picture& p0 = pictures[0];
    ASSERT_EQ(JexVp9EncoderEncode(&e, p0.y.data(), 96, p0.u.data(), p0.v.data(), 48, false,
                                  out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    JexVp9EncoderCodingParams more = config;
    more.maxThreads = 4;
    fa.FailAt(n);
    const JexVp9Sts sts = JexVp9EncoderSetConfig(&e, &more);
    const bool hit = fa.FailureHit();
    fa.FailAt(0);
    // A failure in freeing the replaced pool (its exit tokens) comes after
    // the new threads are in place: that change stands.
    const bool refusedChange = hit && sts != JEX_VP9_STS_OK;
    EXPECT_EQ(sts, refusedChange ? JEX_VP9_STS_RECONFIGURE_FAILED : JEX_VP9_STS_OK)
        << "allocation " << n;
    EXPECT_EQ(e.config.maxThreads, refusedChange ? 2u : 4u);
    EXPECT_NE(e.analysisThreads, nullptr);
    for (size_t i = 1; i < pictures.size(); ++i) {
      const Picture& p = pictures[i];
      ASSERT_EQ(JexVp9EncoderEncode(&e, p.y.data(), 96, p.u.data(), p.v.data(), 48, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + (ptrdiff_t)size), expected[i])
          << "allocation " << n << ", picture " << i;
    }
    JexVp9EncoderDestruct(&e);
    if (!hit) break;
    refused += refusedChange;
  }
  EXPECT_GT(refused, 2u);
  EXPECT_EQ(fa.Problems(), "");
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9encanalysisthreads_test

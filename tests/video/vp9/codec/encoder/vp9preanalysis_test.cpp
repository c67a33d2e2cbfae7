// Pre-analysis: the still-block threshold's histogram, still pictures,
// the scene-change decision's levels and run length, and an encoder that
// turns a cut into a key picture libvpx decodes to the reconstruction.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9preanalysis_test {

// The pre-analysis of a lone record (no lower layers, no coarse motion) on
// `threads` analysis threads, over a pool when there are several.
uint32_t AnalyseAlone(JexVp9EncPreAnalysis* a, const uint8_t* luma, uint32_t pitch,
                      uint32_t threads = 1) {
  bool failed = false;
  JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(threads, JexMemoryGetAllocator(), &failed);
  const JexVp9EncBandLayer layer = {a->height, (a->height + 7) & ~7u,
                                    ((a->width + 15) / 16) * ((a->height + 15) / 16),
                                    a->blockCols * a->blockRows};
  JexVp9EncAnalysisThreads* t =
      JexVp9EncAnalysisThreadsConstruct(threads, &layer, 1, workers, JexMemoryGetAllocator());
  EXPECT_NE(t, nullptr);
  uint32_t still = 0;
  if (t != nullptr) {
    JexVp9EncPreAnalysisFrame f = {};
    f.analysis = a;
    f.luma = luma;
    f.pitch = pitch;
    still = JexVp9EncoderPreAnalysis_(t, &f);
  }
  JexVp9EncAnalysisThreadsDestruct(t);
  JexVp9EncWorkersDestruct(workers);
  return still;
}

std::vector<JexVp9EncAnalysisBlock> BlocksWithMetrics(const std::vector<uint32_t>& metrics) {
  std::vector<JexVp9EncAnalysisBlock> blocks(metrics.size());
  for (size_t i = 0; i < metrics.size(); ++i) {
    memset(&blocks[i], 0, sizeof blocks[i]);
    blocks[i].metric = metrics[i];
  }
  return blocks;
}

TEST(Vp9PreAnalysisThreshold, FollowsTheHistogramOfTheBlockMetrics) {
  {
    // Bin v / 4 - 3: 32 is bin 5, the peak; bin 6 (36) holds under 20 %.
    uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS] = {};
    std::vector<uint32_t> metrics(50, 32);
    metrics.push_back(36);
    metrics.insert(metrics.end(), 10, 2);  // bin 0 is never the peak
    const auto blocks = BlocksWithMetrics(metrics);
    EXPECT_EQ(JexVp9EncoderFilterThreshold_(histogram, blocks.data(), (uint32_t)blocks.size()), 56u);
  }
  {
    // The first bin under 20 % of the peak is 72 or beyond: 320.
    uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS] = {};
    std::vector<uint32_t> metrics;
    for (uint32_t bin = 1; bin < 72; ++bin) metrics.insert(metrics.end(), 5, (bin + 3) * 4);
    const auto blocks = BlocksWithMetrics(metrics);
    EXPECT_EQ(JexVp9EncoderFilterThreshold_(histogram, blocks.data(), (uint32_t)blocks.size()),
              320u);
    EXPECT_EQ(histogram[1], 5u);
  }
  {
    // A peak above twice the block count (the kept histogram) quarters
    // every bin once it has given the threshold.
    uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS] = {};
    histogram[5] = 100;
    histogram[0] = 9;
    const auto blocks = BlocksWithMetrics({32, 32});
    EXPECT_EQ(JexVp9EncoderFilterThreshold_(histogram, blocks.data(), 2), 56u);
    EXPECT_EQ(histogram[5], 102u / 4);
    EXPECT_EQ(histogram[0], 9u / 4);
  }
}

TEST(Vp9PreAnalysis, AnInputEqualToTheOneBeforeIsStillEverywhere) {
  const Picture p = MakePicture(64, 48, 1);
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 64, 48, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(AnalyseAlone(&a, p.y.data(), 64), 0u);  // nothing to compare with
  JexVp9EncPreAnalysisKeepInput(&a, p.y.data(), 64);
  EXPECT_EQ(AnalyseAlone(&a, p.y.data(), 64), 12u);
  EXPECT_EQ(a.largestMetric, 0u);
  // The filter kernels found every block still; the tracking has yet to
  // see them converge.
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(a.filterBlocks[i].filterFlags & JEX_VP9_ENC_ANALYSIS_STILL, 7u);
    EXPECT_EQ(a.blocks[i].age, 1u);
  }
  // The same picture from the first scene-change level: the same frame.
  EXPECT_EQ(JexVp9EncoderProcessSceneChange(&a, JexVp9EncoderStsLog(), 0, 10, false, nullptr), 0u);
  JexVp9EncPreAnalysisDestruct(&a);
}

TEST(Vp9PreAnalysis, AStrongChangeBecomesAKeyPictureOnlyAfterFiveTl0Pictures) {
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 64, 64, JexMemoryGetAllocator()), nullptr);
  a.staticBlocks = 0;
  a.motionBlocks = 16;
  a.motionCost = 16u << 14;  // far above the strong change's 8192 a block
  uint32_t action = 99;
  EXPECT_EQ(JexVp9EncoderProcessSceneChange(&a, JexVp9EncoderStsLog(), 0, 3, false, &action), 3u);
  EXPECT_EQ(action, JEX_VP9_ENC_SCENE_KEEP);
  EXPECT_EQ(JexVp9EncoderProcessSceneChange(&a, JexVp9EncoderStsLog(), 2, 6, false, &action), 3u);
  EXPECT_EQ(action, JEX_VP9_ENC_SCENE_TO_KEY);
  // A normal change moves a temporal-layer picture to layer 0.
  a.motionCost = 16u << 12;
  EXPECT_EQ(JexVp9EncoderProcessSceneChange(&a, JexVp9EncoderStsLog(), 1, 6, false, &action), 2u);
  EXPECT_EQ(action, JEX_VP9_ENC_SCENE_TO_TL0);
  // Most blocks still: no change.
  a.staticBlocks = 12;
  EXPECT_EQ(JexVp9EncoderProcessSceneChange(&a, JexVp9EncoderStsLog(), 1, 6, false, &action), 1u);
  EXPECT_EQ(action, JEX_VP9_ENC_SCENE_KEEP);
  JexVp9EncPreAnalysisDestruct(&a);
}

// A window moving over a picture, then its negative: the cut.
Picture PanOrCut(const Picture& big, uint32_t i, bool negative) {
  Picture p{176, 144, {}, {}, {}};
  for (uint32_t r = 0; r < 144; ++r)
    for (uint32_t c = 0; c < 176; ++c) {
      const uint8_t v = big.y[(size_t)(r + i) * big.width + c + 2 * i];
      p.y.push_back(negative ? (uint8_t)(255 - v) : v);
    }
  for (uint32_t r = 0; r < 72; ++r)
    for (uint32_t c = 0; c < 88; ++c) {
      p.u.push_back(big.u[(size_t)(r + i / 2) * (big.width / 2) + c + i]);
      p.v.push_back(big.v[(size_t)(r + i / 2) * (big.width / 2) + c + i]);
    }
  return p;
}

// Encodes the pictures (the cut at cutAt), decodes them with libvpx and
// compares; returns which pictures were key pictures.
std::vector<bool> KeysOfASequenceWithACut(uint32_t count, uint32_t cutAt, uint32_t temporalLayers) {
  const Picture big = MakePicture(240, 200, 9);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 176, 144);
  config.numTemporalLayers = temporalLayers;
  JexVp9Encoder encoder;
  EXPECT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  vpx_codec_ctx_t ctx;
  EXPECT_EQ(vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  std::vector<bool> keys;
  for (uint32_t i = 0; i < count; ++i) {
    const Picture p = PanOrCut(big, i, i >= cutAt);
    std::vector<uint8_t> out(200000);
    uint64_t size = 0;
    EXPECT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), 176, p.u.data(), p.v.data(), 88, false,
                                  out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    keys.push_back(JexVp9EncoderLastWasKeyFrame(&encoder));
    EXPECT_EQ(vpx_codec_decode(&ctx, out.data(), (unsigned)size, nullptr, 0), VPX_CODEC_OK) << i;
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
    const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(&encoder, 0);
    EXPECT_NE(img, nullptr);
    if (img == nullptr) break;
    bool same = true;
    for (uint32_t r = 0; r < 144 && same; ++r)
      same = memcmp(img->planes[0] + (size_t)r * img->stride[0], rec->y + (size_t)r * rec->lumaPitch,
                    176) == 0;
    EXPECT_TRUE(same) << "picture " << i;
  }
  vpx_codec_destroy(&ctx);
  JexVp9EncoderDestruct(&encoder);
  return keys;
}

TEST(Vp9PreAnalysis, ACutAfterALongRunIsCodedAsAKeyPicture) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  {
    const std::vector<bool> keys = KeysOfASequenceWithACut(12, 9, 1);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(keys[i], i == 0 || i == 9) << i;
  }
  {
    // Three temporal layers (0 2 1 2 ...): by picture 6 one picture after
    // the key picture was on layer 0, so the cut is coded as it comes.
    const std::vector<bool> keys = KeysOfASequenceWithACut(12, 6, 3);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(keys[i], i == 0) << i;
  }
  {
    // A cut three pictures after the key picture is not converted.
    const std::vector<bool> keys = KeysOfASequenceWithACut(6, 3, 1);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(keys[i], i == 0) << i;
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {


TEST(Vp9PreAnalysisFlags, StillFlagsReachTheLayerBelowWhereAllFourAreStill) {
  // 3 x 3 upper blocks (odd: the last column and row stand in).
  const uint8_t upper[9] = {0x0F, 0x07, 0x0F,  //
                            0x07, 0x0F, 0x00,  //
                            0x0F, 0x0F, 0x0F};
  uint8_t lower[4] = {};
  JexVp9EncoderPropagateFlags_(upper, 3, 3, lower, 2, 2, false);
  EXPECT_EQ(lower[0], 0x0F);  // (0..1, 0..1) all still
  EXPECT_EQ(lower[1], 0x08);  // (2, 0..1): (2, 1) is not still
  EXPECT_EQ(lower[2], 0x0F);  // (0..1, 2): rows 2 and 2
  EXPECT_EQ(lower[3], 0x0F);  // (2, 2) alone
  // A still picture: every block takes the first one's flags.
  JexVp9EncoderPropagateFlags_(upper, 3, 3, lower, 2, 2, true);
  for (uint8_t f : lower) EXPECT_EQ(f, 0x0F);
}

TEST(Vp9PreAnalysisFlags, SharesOfTheBlocksAddUpToTheWholePicture) {
  const Picture first = MakePicture(96, 64, 2), second = MakePicture(96, 64, 3);
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 96, 64, JexMemoryGetAllocator()), nullptr);
  JexVp9EncPreAnalysisKeepInput(&a, first.y.data(), 96);
  uint32_t largest = 0;
  JexVp9EncPreAnalysisFrame f = {};
  f.luma = second.y.data();
  f.pitch = 96;
  uint8_t scratch[JEX_VP9_ENC_THREAD_SCRATCH];
  const uint32_t still =
      JexVp9EncBlockStatistics_(&a, &f, a.chain[0], a.spare, 0, 12, scratch, &largest) +
      JexVp9EncBlockStatistics_(&a, &f, a.chain[0], a.spare, 12, 24, scratch, &largest);
  std::vector<uint32_t> metrics;
  for (uint32_t i = 0; i < 24; ++i) metrics.push_back(a.blocks[i].metric);
  // One, two and four analysis threads share them out alike.
  for (uint32_t threads : {1u, 2u, 4u}) {
    EXPECT_EQ(AnalyseAlone(&a, second.y.data(), 96, threads), still) << threads;
    EXPECT_EQ(a.largestMetric, largest);
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(a.blocks[i].metric, metrics[i]) << i;
  }
  EXPECT_GT(largest, 0u);  // the noise differs
  JexVp9EncPreAnalysisDestruct(&a);
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// An unchanged picture analysed again and again on `threads` threads:
// every block ages once a temporal-layer-0 picture and converges to
// background after more than the threshold's pictures (corner blocks,
// whose missing neighbours count as still, too); a block that changes
// starts again and its refresh countdown is 60.
TEST(Vp9PreAnalysisBackground, StillBlocksConvergeAndAChangeStartsAgain) {
  const Picture p = MakePicture(64, 48, 4);
  for (uint32_t threads : {1u, 2u, 4u}) {
    JexVp9EncPreAnalysis a;
    ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 64, 48, JexMemoryGetAllocator()), nullptr);
    JexVp9EncPreAnalysisKeepInput(&a, p.y.data(), 64, p.u.data(), p.v.data(), 32);
    for (uint32_t i = 1; i <= 7; ++i) {
      EXPECT_EQ(AnalyseAlone(&a, p.y.data(), 64, threads), 12u);
      JexVp9EncPreAnalysisCommit_(&a, 0);
      for (uint32_t k = 0; k < 12; ++k) {
        EXPECT_EQ(a.blocks[k].age, i) << k;
        const bool converged = i > a.convergeThreshold;
        EXPECT_EQ((a.blocks[k].flags & JEX_VP9_ENC_ANALYSIS_CONVERGED) != 0, converged) << k;
        EXPECT_EQ(a.blocks[k].published & 7u, converged ? 7u : 6u) << i << " " << k;
        EXPECT_EQ(a.blocks[k].refresh, converged ? std::max(60 - 1, -24) : 60) << k;
      }
    }
    // Block 5 changes: its age and flags start again.
    Picture q = p;
    for (uint32_t r = 16; r < 32; ++r)
      for (uint32_t c = 16; c < 32; ++c)
        q.y[(size_t)r * 64 + c] = (uint8_t)std::min(255, q.y[(size_t)r * 64 + c] + 50);
    EXPECT_EQ(AnalyseAlone(&a, q.y.data(), 64, threads), 11u);
    EXPECT_EQ(a.blocks[5].age, 0u);
    EXPECT_EQ(a.blocks[5].published & 7u, 0u);
    EXPECT_EQ(a.blocks[5].refresh, 60);
    EXPECT_EQ(a.blocks[4].published & 7u, 7u);
    // A picture not delivered leaves the state as it was.
    JexVp9EncPreAnalysisRestore_(&a);
    EXPECT_EQ(a.blocks[5].age, 7u);
    JexVp9EncPreAnalysisDestruct(&a);
  }
}

// The clean-up: a lone still block between two changed ones loses its
// still bits, a changed block with four still neighbours (edges count as
// still) gains them while it changed within twice the noise threshold; one
// that changed more (a clock's digit on a still background) stays coded.
TEST(Vp9PreAnalysisBackground, TheCleanUpRemovesLoneBlocks) {
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 48, 48, JexMemoryGetAllocator()), nullptr);
  // 3 x 3 published flags.
  const uint8_t published[9] = {0, 7, 0,  //
                                7, 0, 7,  //
                                7, 7, 7};
  JexVp9EncBlockStat stats[9] = {};
  for (uint32_t k = 0; k < 9; ++k) {
    a.blocks[k].published = published[k];
    stats[k].flags = published[k];
  }
  JexVp9EncCleanUpBackground_(&a, 0, 9, stats, 3);
  // (0, 1) lies between two changed blocks of its row; (0, 0), (0, 2)
  // and the centre have four still neighbours (edges included); (1, 0)
  // and (1, 2) have a changed block above but a still one below.
  const uint8_t expected[9] = {7, 0, 7, 7, 7, 7, 7, 7, 7};
  for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(stats[k].flags & 7u, expected[k]) << k;
  // The centre's change against the threshold F: within 2F it is noise.
  const uint32_t F = 320;
  a.threshold = F;
  for (const auto& [metric, flags] : {std::pair<uint32_t, uint8_t>{2 * F - 1, 7}, {2 * F, 0},
                                      {40 * F, 0}}) {
    stats[4].flags = 0;
    a.blocks[4].metric = metric;
    JexVp9EncCleanUpBackground_(&a, 0, 9, stats, 3);
    EXPECT_EQ(stats[4].flags & 7u, flags) << metric;
  }
  JexVp9EncPreAnalysisDestruct(&a);
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// A still picture with a square moving across its middle.
Picture WindowPicture(const Picture& still, const Picture& big, uint32_t i) {
  Picture p = still;
  const uint32_t x0 = p.width / 4, y0 = p.height / 4, side = p.width / 4;
  for (uint32_t r = 0; r < side; ++r)
    for (uint32_t c = 0; c < side; ++c)
      p.y[(size_t)(y0 + r) * p.width + x0 + c] = big.y[(size_t)(r + i) * big.width + c + 2 * i];
  return p;
}

// Three spatial layers over a still background with a moving square, the
// temporal filter off and on: once the background converged, every
// layer's statistics mark still blocks (the lower layers' carried down)
// and none inside the square; libvpx decodes every picture to the
// reconstruction (with the filter on, of the filtered picture).
TEST(Vp9PreAnalysisBackground, EveryLayerGetsTheConvergedBackground) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 256, h = 192, count = 10;
  const Picture still = MakePicture(w, h, 21), big = MakePicture(w + 40, h + 20, 22);
  for (uint8_t filter : {0, 1}) {
    SCOPED_TRACE(filter ? "filter on" : "filter off");
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = 3;
    config.temporalFilter = filter;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    vpx_codec_ctx_t ctx;
    ASSERT_EQ(vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    std::vector<uint8_t> out(400000);
    for (uint32_t i = 0; i < count; ++i) {
      const Picture p = WindowPicture(still, big, i);
      uint64_t size = 0;
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
      ASSERT_EQ(vpx_codec_decode(&ctx, out.data(), (unsigned)size, nullptr, 0), VPX_CODEC_OK);
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = nullptr;
      for (const vpx_image_t* next; (next = vpx_codec_get_frame(&ctx, &it)) != nullptr;) img = next;
      const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(&encoder, 2);
      ASSERT_NE(img, nullptr);
      ASSERT_EQ(img->d_w, w);
      bool same = true;
      for (uint32_t r = 0; r < h && same; ++r)
        same = memcmp(img->planes[0] + (size_t)r * img->stride[0],
                      rec->y + (size_t)r * rec->lumaPitch, w) == 0;
      EXPECT_TRUE(same) << "picture " << i;
    }
    for (uint32_t layer = 0; layer < 3; ++layer) {
      uint32_t cols = 0, rows = 0, stillBlocks = 0, inside = 0;
      const JexVp9EncBlockStat* stats = JexVp9EncoderGetBlockStats(&encoder, layer, &cols, &rows);
      ASSERT_NE(stats, nullptr);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
          const bool s = (stats[(size_t)r * cols + c].flags & 7) == 7;
          stillBlocks += s ? 1 : 0;
          // Wholly inside the square, in top-layer samples.
          if (r * (16 << (2 - layer)) >= h / 4 && (r + 1) * (16 << (2 - layer)) <= h / 2 &&
              c * (16 << (2 - layer)) >= w / 4 && (c + 1) * (16 << (2 - layer)) <= w / 2)
            inside += s ? 1 : 0;
        }
      EXPECT_GT(stillBlocks, cols * rows / 2) << "layer " << layer;
      EXPECT_EQ(inside, 0u) << "layer " << layer;
    }
    vpx_codec_destroy(&ctx);
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// One picture through the pre-analysis on `threads` threads with the
// spatial filter at `level`: the coded luma (the input's size) it leaves.
std::vector<uint8_t> SpatialCoded(JexVp9EncPreAnalysis* a, const Picture& p, uint32_t level,
                                  uint32_t threads) {
  bool failed = false;
  JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(threads, JexMemoryGetAllocator(), &failed);
  const JexVp9EncBandLayer layer = {a->height, (a->height + 7) & ~7u,
                                    ((a->width + 15) / 16) * ((a->height + 15) / 16),
                                    a->blockCols * a->blockRows};
  JexVp9EncAnalysisThreads* t =
      JexVp9EncAnalysisThreadsConstruct(threads, &layer, 1, workers, JexMemoryGetAllocator());
  EXPECT_NE(t, nullptr);
  std::vector<uint8_t> coded = p.y;
  if (t != nullptr) {
    JexVp9EncPreAnalysisFrame f = {};
    f.analysis = a;
    f.luma = p.y.data();
    f.pitch = p.width;
    f.coded[0] = coded.data();
    f.codedPitch[0] = p.width;
    f.spatialLevel = level;
    f.quantiser = 100;
    JexVp9EncoderPreAnalysis_(t, &f);
  }
  JexVp9EncAnalysisThreadsDestruct(t);
  JexVp9EncWorkersDestruct(workers);
  return coded;
}

// Sum of squared differences of horizontally adjacent luma samples over
// the rows and columns [0, h) x [0, w): how rough a region is.
uint64_t Roughness(const std::vector<uint8_t>& y, uint32_t pitch, uint32_t x0, uint32_t x1,
                   uint32_t y0, uint32_t y1) {
  uint64_t sum = 0;
  for (uint32_t r = y0; r < y1; ++r)
    for (uint32_t c = x0 + 1; c < x1; ++c) {
      const int d = (int)y[(size_t)r * pitch + c] - (int)y[(size_t)r * pitch + c - 1];
      sum += (uint64_t)(d * d);
    }
  return sum;
}

TEST(Vp9PreAnalysisSpatial, TheCodedLumaIsSmoothedInWholeBlocksOnly) {
  // Whole blocks 64 x 32; a strip of 8 columns and 8 rows beyond them.
  const Picture p = MakePicture(72, 40, 5);
  std::vector<uint8_t> reference;
  for (uint32_t threads : {1u, 2u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    JexVp9EncPreAnalysis a;
    ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 72, 40, JexMemoryGetAllocator()), nullptr);
    // No level: the input as given.
    EXPECT_EQ(SpatialCoded(&a, p, JEX_SPATIALFILTER_None, threads), p.y);
    const std::vector<uint8_t> coded = SpatialCoded(&a, p, JEX_SPATIALFILTER_Level2, threads);
    EXPECT_LT(Roughness(coded, 72, 0, 64, 0, 32) * 2, Roughness(p.y, 72, 0, 64, 0, 32));
    // The part blocks at the right and the bottom are coded as given.
    for (uint32_t r = 0; r < 40; ++r)
      for (uint32_t c = 0; c < 72; ++c)
        if (r >= 32 || c >= 64) {
          ASSERT_EQ(coded[(size_t)r * 72 + c], p.y[(size_t)r * 72 + c]) << r << ", " << c;
        }
    if (threads == 1)
      reference = coded;
    else
      EXPECT_EQ(coded, reference);
    // The picture kept to compare with is the one given, not the smoothed
    // one: the same input again is still everywhere.
    JexVp9EncPreAnalysisCommit_(&a, 0);
    EXPECT_EQ(AnalyseAlone(&a, p.y.data(), 72, threads), 8u);
    EXPECT_EQ(a.largestMetric, 0u);
    JexVp9EncPreAnalysisDestruct(&a);
  }
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// Two spatial layers over a noisy pan with the spatial filter off, at the
// first and at the second level: each layer's reconstruction gets
// smoother with the level, and libvpx decodes every picture to the top
// layer's reconstruction.
TEST(Vp9PreAnalysisSpatial, BothLayersCodeTheSmoothedPicture) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 176, h = 144, count = 5;  // PanOrCut's size
  const Picture big = MakePicture(w + 16, h + 16, 31);
  uint64_t previousRough[2] = {0, 0};
  for (uint8_t level : {0, 2, 3}) {
    SCOPED_TRACE("level " + std::to_string(level));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = 2;
    config.temporalFilter = 1;
    config.spatialFilter = level;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    vpx_codec_ctx_t ctx;
    ASSERT_EQ(vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    std::vector<uint8_t> out(400000);
    uint64_t rough[2] = {0, 0};
    for (uint32_t i = 0; i < count; ++i) {
      const Picture p = PanOrCut(big, i, false);
      uint64_t size = 0;
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
      ASSERT_EQ(vpx_codec_decode(&ctx, out.data(), (unsigned)size, nullptr, 0), VPX_CODEC_OK);
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = nullptr;
      for (const vpx_image_t* next; (next = vpx_codec_get_frame(&ctx, &it)) != nullptr;) img = next;
      ASSERT_NE(img, nullptr);
      ASSERT_EQ(img->d_w, w);
      const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(&encoder, 1);
      bool same = true;
      for (uint32_t r = 0; r < h && same; ++r)
        same = memcmp(img->planes[0] + (size_t)r * img->stride[0],
                      rec->y + (size_t)r * rec->lumaPitch, w) == 0;
      EXPECT_TRUE(same) << "picture " << i;
      for (uint32_t layer = 0; layer < 2; ++layer) {
        const JexVp9FrameBuffer* lr = JexVp9EncoderGetReconstruction(&encoder, layer);
        std::vector<uint8_t> y((size_t)lr->width * lr->height);
        for (uint32_t r = 0; r < lr->height; ++r)
          memcpy(&y[(size_t)r * lr->width], lr->y + (size_t)r * lr->lumaPitch, lr->width);
        rough[layer] += Roughness(y, lr->width, 0, lr->width, 0, lr->height);
      }
    }
    if (level != 0) {
      for (uint32_t layer = 0; layer < 2; ++layer)
        EXPECT_LT(rough[layer], previousRough[layer]) << "layer " << layer;
    }
    previousRough[0] = rough[0];
    previousRough[1] = rough[1];
    vpx_codec_destroy(&ctx);
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// Drawn pictures at a fixed frame rate: the tracking keeps every block's
// age, change count and flags on any temporal layer, and the clean-up
// makes a block identical to the previous picture background whatever
// its neighbours.
TEST(Vp9PreAnalysisBackground, DrawnPicturesAreNotTrackedAndIdenticalBlocksAreStill) {
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 48, 48, JexMemoryGetAllocator()), nullptr);
  for (uint32_t k = 0; k < 9; ++k) {
    a.blocks[k].flags = k == 4 ? 0 : 7;
    a.blocks[k].age = 3;
    a.blocks[k].changes = 2;
    a.blocks[k].metric = k == 4 ? 0 : 900;
  }
  for (uint32_t layer : {0u, 1u}) {
    JexVp9EncTrackBackground_(&a, 0, 9, layer, 10, true);
    for (uint32_t k = 0; k < 9; ++k) {
      EXPECT_EQ(a.blocks[k].age, 3u) << k;
      EXPECT_EQ(a.blocks[k].changes, 2u) << k;
      EXPECT_EQ(a.blocks[k].flags & 0x87u, k == 4 ? 0u : 7u) << k;
    }
  }
  // Not drawn: the changed blocks (metric far above the threshold) reset.
  JexVp9EncPreAnalysis b;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&b, 48, 48, JexMemoryGetAllocator()), nullptr);
  memcpy(b.blocks, a.blocks, 9 * sizeof *a.blocks);
  for (uint32_t k = 0; k < 9; ++k) b.blocks[k].flags = 0;
  JexVp9EncTrackBackground_(&b, 0, 9, 0, 10, false);
  EXPECT_EQ(b.blocks[0].age, 0u);
  EXPECT_EQ(b.blocks[0].changes, 3u);
  // The centre changed in its neighbours' eyes, identical itself.
  const uint8_t published[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (bool synthetic : {false, true}) {
    JexVp9EncBlockStat stats[9] = {};
    for (uint32_t k = 0; k < 9; ++k) a.blocks[k].published = published[k];
    JexVp9EncCleanUpBackground_(&a, 0, 9, stats, 3, synthetic);
    for (uint32_t k = 0; k < 9; ++k)
      EXPECT_EQ(stats[k].flags & 7u, synthetic && k == 4 ? 7u : 0u) << k << " " << synthetic;
  }
  JexVp9EncPreAnalysisDestruct(&b);
  JexVp9EncPreAnalysisDestruct(&a);
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// A still picture whose sizes are not multiples of 16 in any layer: the
// whole blocks converge to background, the part blocks at the right and
// bottom of every layer are never marked still.
TEST(Vp9PreAnalysisBackground, PartBlocksAreNeverStill) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 200, h = 120, count = 10;
  const Picture p = MakePicture(w, h, 41);
  for (uint8_t spatial : {0, 3}) {
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = 2;
    config.temporalFilter = 1;
    config.spatialFilter = spatial;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<uint8_t> out(400000);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t size = 0;
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
    }
    for (uint32_t layer = 0; layer < 2; ++layer) {
      const uint32_t lw = layer == 1 ? w : w / 2, lh = layer == 1 ? h : h / 2;
      uint32_t cols = 0, rows = 0, whole = 0, stillWhole = 0;
      const JexVp9EncBlockStat* stats = JexVp9EncoderGetBlockStats(&encoder, layer, &cols, &rows);
      ASSERT_NE(stats, nullptr);
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
          const bool still = (stats[(size_t)r * cols + c].flags & 7) == 7;
          if (16 * (c + 1) > lw || 16 * (r + 1) > lh) {
            EXPECT_FALSE(still) << "layer " << layer << " block " << r << ", " << c;
          } else {
            ++whole;
            stillWhole += still ? 1 : 0;
          }
        }
      EXPECT_GT(stillWhole, whole / 2) << "layer " << layer;
    }
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9preanalysis_test

namespace vp9preanalysis_test {

// A picture that differs from its previous source only in the strip
// beyond the whole blocks (sizes not multiples of 16) is not the same
// picture: every whole block is still, yet the largest metric is the
// strip's difference and the previous source is not kept whole. A change
// of the chroma strip alone counts too; an equal picture stays the same.
TEST(Vp9PreAnalysis, AChangeInThePartStripAloneIsAChangeOfThePicture) {
  const uint32_t w = 40, h = 36, cw = w / 2;
  const Picture p = MakePicture(w, h, 5);
  struct Row {
    const char* what;
    uint32_t plane, x, y;  // one sample changed by 9 (plane 3: none)
  };
  static constexpr Row kRows[] = {{"right luma strip", 0, 36, 10},
                                  {"bottom luma strip", 0, 5, 33},
                                  {"corner", 0, 39, 35},
                                  {"right chroma strip", 1, 17, 3},
                                  {"bottom chroma strip", 2, 2, 17},
                                  {"nothing", 3, 0, 0}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    Picture q = p;
    std::vector<uint8_t>* plane = row.plane == 0 ? &q.y : row.plane == 1 ? &q.u : &q.v;
    if (row.plane < 3) {
      uint8_t& v = (*plane)[(size_t)row.y * (row.plane == 0 ? w : cw) + row.x];
      v = (uint8_t)(v < 128 ? v + 9 : v - 9);
    }
    JexVp9EncPreAnalysis a;
    ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, w, h, JexMemoryGetAllocator()), nullptr);
    JexVp9EncPreAnalysisKeepInput(&a, p.y.data(), w, p.u.data(), p.v.data(), cw);
    bool failed = false;
    JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(1, JexMemoryGetAllocator(), &failed);
    const JexVp9EncBandLayer layer = {h, (h + 7) & ~7u, 3 * 3, a.blockCols * a.blockRows};
    JexVp9EncAnalysisThreads* t =
        JexVp9EncAnalysisThreadsConstruct(1, &layer, 1, workers, JexMemoryGetAllocator());
    ASSERT_NE(t, nullptr);
    JexVp9EncPreAnalysisFrame f = {};
    f.analysis = &a;
    f.luma = q.y.data();
    f.pitch = w;
    f.chroma[0] = q.u.data();
    f.chroma[1] = q.v.data();
    f.chromaPitch = cw;
    EXPECT_EQ(JexVp9EncoderPreAnalysis_(t, &f), 4u);  // every whole block still
    const bool changed = row.plane < 3;
    EXPECT_EQ(a.edgeDifference, changed ? 9u : 0u);
    EXPECT_EQ(a.largestMetric, changed ? 9u : 0u);
    EXPECT_EQ(a.keepWholePrevious, !changed);
    // Kept with the picture: the same picture again is the same.
    JexVp9EncPreAnalysisCommit_(&a, 0);
    EXPECT_EQ(JexVp9EncoderPreAnalysis_(t, &f), 4u);
    EXPECT_EQ(a.largestMetric, 0u);
    JexVp9EncAnalysisThreadsDestruct(t);
    JexVp9EncWorkersDestruct(workers);
    JexVp9EncPreAnalysisDestruct(&a);
  }
}

// Through the encoder: pictures of 200 x 120 that alternate between two
// that differ only in the strip right of and below the whole blocks: the
// marked ones are never repeated or skipped whole, and the top layer's
// reconstruction shows the strip of the picture coded.
TEST(Vp9PreAnalysis, APictureChangedOnlyInItsPartStripIsCodedNotRepeated) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 200, h = 120, count = 12;
  const Picture plain = MakePicture(w, h, 17);
  Picture marked = plain;
  for (uint32_t y = 40; y < 60; ++y)
    for (uint32_t x = 194; x < 200; ++x) marked.y[(size_t)y * w + x] ^= 0x40;
  for (uint32_t y = 113; y < 119; ++y)
    for (uint32_t x = 60; x < 90; ++x) marked.y[(size_t)y * w + x] ^= 0x40;
  for (uint32_t temporal : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(temporal) + " temporal layers");
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = 2;
    config.numTemporalLayers = temporal;
    config.targetBitRate = 0;
    config.initialQuantiser = 8;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<uint8_t> out(400000);
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const Picture& p = i % 2 ? marked : plain;
      uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, layerSizes),
                JEX_VP9_STS_OK);
      // The marked pictures predict from plain ones (which predict from
      // plain ones and may be skipped).
      if (i % 2) {
        EXPECT_GT(layerSizes[1], 1u);
        EXPECT_NE(JexVp9EncoderGetLayerDecision(&encoder, 1), 3);
      }
      const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&encoder, 1);
      ASSERT_NE(r, nullptr);
      uint32_t toCoded = 0, toOther = 0;
      const Picture& other = i % 2 ? plain : marked;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = y < 112 ? 192 : 0; x < w; ++x) {
          const int v = r->y[(size_t)y * r->lumaPitch + x];
          toCoded += (uint32_t)std::abs(v - p.y[(size_t)y * w + x]);
          toOther += (uint32_t)std::abs(v - other.y[(size_t)y * w + x]);
        }
      if (i > 0) {
        EXPECT_LT(toCoded, toOther);
      }
    }
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9preanalysis_test

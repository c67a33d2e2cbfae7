// The half-size analysis layer of a single-layer encoder with fast intra
// coding, its pre-pass and the motion grid: sizes, teardown, allocation
// failures, bit-exactness with libvpx over moving content, and vectors
// that follow a known pan.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotiongrid.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

using AnalysisPicture = Picture;

// A smooth random texture of w x h (no period a search could confuse).
std::vector<uint8_t> AnalysisTexture(uint32_t w, uint32_t h, uint32_t seed) {
  // The standard fixes mt19937's output, so a seed gives the same texture on every platform.
  // Taking the remainder by hand keeps that true, since a library distribution may differ between
  // implementations.
  std::mt19937 rng(seed);
  std::vector<int> noise((size_t)w * h);
  for (int& n : noise) n = (int)(rng() % 256);
  std::vector<uint8_t> out((size_t)w * h);
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      // A 5x5 box mean removes the fine noise, so neighbouring offsets match nearly as well as the
      // true one and a search has a slope to follow.
      int sum = 0, count = 0;
      for (int di = -2; di <= 2; ++di)
        for (int dj = -2; dj <= 2; ++dj) {
          // Positions past an edge repeat the edge sample, so count reaches 25 for each sample,
          // corners included.
          const int y = std::clamp((int)i + di, 0, (int)h - 1), x = std::clamp((int)j + dj, 0, (int)w - 1);
          sum += noise[(size_t)y * w + x];
          ++count;
        }
      // The mean of 25 samples lies close to 128, so its distance from 128 is tripled to win back
      // contrast: a mean of 150 becomes 194, and a mean of 80 would become -16 and is held at 0.
      out[(size_t)i * w + j] = (uint8_t)std::clamp((sum / count - 128) * 3 + 128, 0, 255);
    }
  return out;
}

// Pictures of w x h cut from a larger texture, moving by (dx, dy) pixels
// a picture.
std::vector<AnalysisPicture> AnalysisPan(uint32_t w, uint32_t h, int32_t dx, int32_t dy,
                                         uint32_t count) {
  // The texture has a margin of 64 on each side plus room for the whole travel, so no window
  // leaves it. For w = 384, dx = 8 and count = 4 it is 384 + 128 + 32 = 544 wide.
  const uint32_t bw = w + 2 * 64 + (uint32_t)abs(dx) * count,
                 bh = h + 2 * 64 + (uint32_t)abs(dy) * count;
  const std::vector<uint8_t> big = AnalysisTexture(bw, bh, 11);
  std::vector<AnalysisPicture> pictures;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (uint32_t k = 0; k < count; ++k) {
    // Content moving by (dx, dy): the window moves the other way.
    const int32_t x0 = 64 + (dx > 0 ? dx * (int32_t)count : 0) - dx * (int32_t)k;
    // A positive step starts the window at the far end and walks it back; a negative one starts at
    // 64 and walks forward. With a count of 4, dx = 8 gives x0 = 96, 88, 80, 72 and dy = -8 gives
    // y0 = 64, 72, 80, 88.
    const int32_t y0 = 64 + (dy > 0 ? dy * (int32_t)count : 0) - dy * (int32_t)k;
    AnalysisPicture p{w, h, {}, {}, {}};
    p.y.resize((size_t)w * h);
    for (uint32_t i = 0; i < h; ++i)
      memcpy(&p.y[(size_t)i * w], &big[(size_t)(y0 + i) * bw + x0], w);
    p.u.assign((size_t)cw * ch, 128);
    // V stays flat at 128, while U is overwritten below.
    p.v.assign((size_t)cw * ch, 128);
    // U is the luma at even positions, halved and raised to 64..191, so that chroma moves with the
    // content. With an odd size the last index 2 * i is still h - 1, inside the plane.
    for (uint32_t i = 0; i < ch; ++i)
      for (uint32_t j = 0; j < cw; ++j) p.u[(size_t)i * cw + j] = p.y[(size_t)(2 * i) * w + 2 * j] / 2 + 64;
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// Pictures drawn from a lavfi source description. A failure gives an empty list, so callers have
// to check the count before they encode.
std::vector<AnalysisPicture> AnalysisLavfi(const std::string& source, uint32_t w, uint32_t h,
                                           uint32_t count) {
  std::vector<AnalysisPicture> pictures;
  if (!AppendLavfiPictures(&pictures, source, w, h, count, "analysis.yuv")) return {};
  return pictures;
}

// The default parameters for the size with fast intra mode on, which a single-layer encoder needs
// for its analysis layer. Tests of other set-ups change fields of the result before they construct
// the encoder.
JexVp9EncoderCodingParams AnalysisConfig(uint32_t w, uint32_t h) {
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.fastIntraMode = 1;
  return config;
}

// Whether libvpx shows the reconstruction after each picture.
struct AnalysisRun {
  // The coded bytes of each picture, not its samples, so that two runs can be compared byte for
  // byte.
  std::vector<std::vector<uint8_t>> frames;
  // Empty while everything agrees; otherwise it names the first step, or the first picture, plane
  // and row, that failed.
  std::string mismatch;
};

// Codes the pictures in order with one encoder and feeds each result to one libvpx decoder. Both
// carry reference pictures forward, so the run stops at the first failure instead of reporting
// errors that follow from it.
AnalysisRun AnalysisEncode(const JexVp9EncoderCodingParams& config,
                           const std::vector<AnalysisPicture>& pictures) {
  AnalysisRun run;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) {
    run.mismatch = "construct";
    return run;
  }
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) {
    run.mismatch = "libvpx";
    // The encoder already exists here, so this early return has to release it; the return above
    // has nothing to release.
    JexVp9EncoderDestruct(&encoder);
    return run;
  }
  const uint32_t cw = (config.width + 1) / 2;
  for (size_t i = 0; i < pictures.size() && run.mismatch.empty(); ++i) {
    // Four bytes a pixel, with a fixed 4096 on top so that headers still have room when the
    // picture is tiny.
    std::vector<uint8_t> out((size_t)config.width * config.height * 4 + 4096);
    uint64_t size = 0;
    const AnalysisPicture& p = pictures[i];
    if (JexVp9EncoderEncode(&encoder, p.y.data(), config.width, p.u.data(), p.v.data(), cw, false,
                            out.data(), out.size(), &size, nullptr) != JEX_VP9_STS_OK) {
      run.mismatch = "encode " + std::to_string(i);
      // Leaving the loop rather than the function lets the shared teardown below release both the
      // decoder and the encoder.
      break;
    }
    // Cut to the coded size before the vector is kept, since the unused tail would otherwise take
    // part when two runs are compared.
    out.resize(size);
    if (vpx_codec_decode(&ctx, out.data(), (unsigned)out.size(), nullptr, 0) != VPX_CODEC_OK) {
      run.mismatch = "decode " + std::to_string(i);
      break;
    }
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
    // Fetched before the next picture is coded, so that it is compared with the decoder's output
    // for the same picture.
    const JexVp9FrameBuffer* recon = JexVp9EncoderGetReconstruction(&encoder, 0);
    if (img == nullptr || recon == nullptr) {
      run.mismatch = "no picture " + std::to_string(i);
      break;
    }
    for (int plane = 0; plane < 3 && run.mismatch.empty(); ++plane) {
      const uint32_t ss = plane > 0 ? 1 : 0;
      // Chroma sizes round up: a 97x65 picture has chroma planes of 49x33.
      const uint32_t w = (recon->width + ss) >> ss, h = (recon->height + ss) >> ss;
      const uint8_t* ours = plane == 0 ? recon->y : plane == 1 ? recon->u : recon->v;
      const uint32_t pitch = plane == 0 ? recon->lumaPitch : recon->chromaPitch;
      // Rows are compared one by one over the visible width, because the two buffers have their
      // own pitches and the bytes past the width need not agree.
      for (uint32_t r = 0; r < h && run.mismatch.empty(); ++r)
        if (memcmp(ours + (size_t)r * pitch, img->planes[plane] + (size_t)r * img->stride[plane],
                   w) != 0)
          run.mismatch = "picture " + std::to_string(i) + " plane " + std::to_string(plane) +
                         " row " + std::to_string(r);
    }
    // A picture whose samples differ is still kept here; one that failed to encode or decode is
    // not. After a failure, frames is therefore shorter than the input unless the last picture was
    // the one that differed.
    run.frames.push_back(std::move(out));
  }
  vpx_codec_destroy(&ctx);
  JexVp9EncoderDestruct(&encoder);
  return run;
}

// Sets up the encoder module around each test. If that fails, the fatal assertion keeps the test's
// body from running, though gtest still calls TearDown.
class Vp9AnalysisLayer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

TEST_F(Vp9AnalysisLayer, HalfTheSizeOfASingleLayerWithFastIntraMode) {
  // The expected size is half, rounded down to an even number but at least 2: 479 gives 239 and
  // then 238, 6 gives 3 and then 2, and 3 gives 1, raised to 2. Zeros stand for no analysis layer,
  // which is the case with two spatial layers or without fast intra mode.
  struct {
    uint32_t w, h, spatial;
    uint8_t fast;
    uint32_t aw, ah;
  } const cases[] = {{640, 480, 1, 1, 320, 240}, {641, 479, 1, 1, 320, 238},
                     {13, 6, 1, 1, 6, 2},        {3, 2, 1, 1, 2, 2},
                     {640, 480, 2, 1, 0, 0},     {640, 480, 1, 0, 0, 0}};
  for (const auto& c : cases) {
    JexVp9EncoderCodingParams config = AnalysisConfig(c.w, c.h);
    config.numSpatialLayers = c.spatial;
    config.fastIntraMode = c.fast;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    EXPECT_EQ(JexVp9EncoderGetAnalysisLayerWidth(&encoder), c.aw) << c.w << "x" << c.h;
    EXPECT_EQ(JexVp9EncoderGetAnalysisLayerHeight(&encoder), c.ah) << c.w << "x" << c.h;
    EXPECT_EQ(encoder.analysisLayerInUse, c.aw != 0);
    uint32_t cols = 0, rows = 0;
    // The index JEX_VP9_ENCODER_MAX_SLYRS selects the analysis layer's statistics, where 0 selects
    // those of layer 0. Without an analysis layer the result has to be null.
    const JexVp9EncBlockStat* stats =
        JexVp9EncoderGetBlockStats(&encoder, JEX_VP9_ENCODER_MAX_SLYRS, &cols, &rows);
    EXPECT_EQ(stats != nullptr, c.aw != 0);
    if (stats != nullptr) {
      // One entry for each 16x16 block, with partial blocks counted: 238 rows of samples make 15
      // rows of blocks, and a 6x2 layer still has one block.
      EXPECT_EQ(cols, (c.aw + 15) / 16);
      EXPECT_EQ(rows, (c.ah + 15) / 16);
    }
    // Torn down twice: the second finds nothing left.
    JexVp9EncoderDestruct(&encoder);
    EXPECT_EQ(encoder.analysisLayer, nullptr);
    EXPECT_FALSE(encoder.analysisLayerInUse);
    JexVp9EncoderDestruct(&encoder);
  }
}

// A configuration whose single layer asks for fast intra mode, with
// hierarchical motion estimation (the default method), turns both on; the
// same layer among three gets no analysis layer, nor does one without it.
TEST_F(Vp9AnalysisLayer, TheConfigurationTurnsItOnForASingleLayer) {
  for (uint32_t layers : {1u, 3u})
    for (bool fast : {false, true}) {
      JexVp9EncoderConfig c;
      ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, layers, JexMemoryGetAllocator()),
                nullptr);
      const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&c);
      JexVp9EncoderDependencyLayerConfig layer;
      // The record is reached through a pointer to const, so layer 0 is changed on a copy, put
      // into a copied list in place of the first entry, and handed back through the setter. Any
      // other layers keep their settings.
      JexVp9EncoderDependencyLayerConfigConstructCopy(&layer, &r->dependencyLayerConfigs.begin[0]);
      ASSERT_NE(JexVp9EncoderDependencyLayerConfigSetFastIntraMode(&layer, fast), nullptr);
      JexVector<JexSharedPtr> list;
      JexVectorSharedVoidPtrConstructCopy(&list, &r->dependencyLayerConfigs);
      JexSharedPtrAssign(&list.begin[0], &layer);
      ASSERT_NE(JexVp9EncoderConfigSetDependencyLayerConfigs(&c, &list), nullptr);
      // The local list and layer go before the configuration is used again, so the checks below
      // see what the configuration itself holds.
      JexVectorSharedVoidPtrDestruct(&list);
      JexVp9EncoderDependencyLayerConfigDestruct(&layer);
      JexVp9EncoderCodingParams p;
      ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&p, &c), (JexVp9Sts)JEX_VP9STS_Ok);
      // Asking for fast intra mode is not enough: with three layers the request is dropped and the
      // parameter comes out as 0, while hierarchical motion stays on in all four combinations.
      const bool on = layers == 1 && fast;
      EXPECT_EQ(p.fastIntraMode, on ? 1 : 0) << layers << fast;
      EXPECT_EQ(p.hierarchicalMotion, 1) << layers << fast;
      JexVp9Encoder encoder;
      JexVp9Sts sts = 1;
      ASSERT_NE(JexVp9EncoderConstructWithConfig(&encoder, &c, nullptr, &sts), nullptr);
      EXPECT_EQ(encoder.analysisLayerInUse, on);
      JexVp9EncoderDestruct(&encoder);
      JexVp9EncoderConfigDestruct(&c);
    }
}

TEST_F(Vp9AnalysisLayer, ReconfiguringFastIntraModeRebuildsTheLayers) {
  JexVp9EncoderCodingParams config = AnalysisConfig(320, 240);
  config.fastIntraMode = 0;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  EXPECT_EQ(JexVp9EncoderGetAnalysisLayerWidth(&encoder), 0u);
  // The same encoder is switched through SetConfig without being destroyed, so the layer has to be
  // built in place: 320 / 2 = 160.
  config.fastIntraMode = 1;
  ASSERT_EQ(JexVp9EncoderSetConfig(&encoder, &config), JEX_VP9_STS_OK);
  EXPECT_EQ(JexVp9EncoderGetAnalysisLayerWidth(&encoder), 160u);
  // Fast intra mode is still on here; the second spatial layer alone has to remove the analysis
  // layer.
  config.numSpatialLayers = 2;
  ASSERT_EQ(JexVp9EncoderSetConfig(&encoder, &config), JEX_VP9_STS_OK);
  EXPECT_EQ(JexVp9EncoderGetAnalysisLayerWidth(&encoder), 0u);
  JexVp9EncoderDestruct(&encoder);
}

TEST_F(Vp9AnalysisLayer, AFailedAllocationLeavesNothingBuilt) {
  const std::vector<AnalysisPicture> pictures = AnalysisPan(48, 32, 2, 1, 3);
  // The callback returns true only if construction and all three encodes succeed with the
  // allocator it is given, and false as soon as one of them reports failure.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9EncoderCodingParams config = AnalysisConfig(48, 32);
    config.hierarchicalMotion = 1;
    JexVp9Encoder encoder;
    // No destructor follows a failed construction, so the constructor has to release whatever it
    // had allocated by then.
    if (JexVp9EncoderConstruct(&encoder, &config, a) == nullptr) return false;
    EXPECT_EQ(JexVp9EncoderGetAnalysisLayerWidth(&encoder), 24u);
    std::vector<uint8_t> out(48 * 32 * 8);
    uint64_t size = 0;
    bool ok = true;
    // The && skips the remaining pictures after the first failed encode. The encoder is destructed
    // in either case, so a failed encode has to leave it in a state that can still be torn down.
    for (const AnalysisPicture& p : pictures)
      ok = ok && JexVp9EncoderEncode(&encoder, p.y.data(), 48, p.u.data(), p.v.data(), 24, false,
                                     out.data(), out.size(), &size, nullptr) == JEX_VP9_STS_OK;
    JexVp9EncoderDestruct(&encoder);
    return ok;
  });
}

// Every picture decodes with libvpx to the reconstruction with the
// analysis layer on (with and without the motion grid, one and three
// temporal layers, a scene cut), and the bytes do not depend on the
// thread count.
TEST_F(Vp9AnalysisLayer, EveryPictureDecodesToTheReconstruction) {
  // The rows vary temporal layers, the motion grid and the quantiser together. The 97x65 case has
  // odd sizes, so chroma rounds up and blocks at the right and bottom edges are partial.
  struct {
    const char* source;
    uint32_t w, h, temporal;
    uint8_t grid, q;
  } const cases[] = {{"testsrc2=size=176x144:rate=30", 176, 144, 1, 0, 60},
                     {"testsrc2=size=176x144:rate=30", 176, 144, 3, 1, 100},
                     {"mandelbrot=size=98x66:rate=30", 97, 65, 2, 1, 40},
                     {"life=size=128x96:rate=30:mold=10:ratio=0.3:seed=7", 128, 96, 1, 1, 150}};
  for (const auto& c : cases) {
    const std::vector<AnalysisPicture> pictures = AnalysisLavfi(c.source, c.w, c.h, 8);
    // Also catches a source that could not be produced, since that gives an empty list and the
    // runs below would pass without coding anything.
    ASSERT_EQ(pictures.size(), 8u) << c.source;
    JexVp9EncoderCodingParams config = AnalysisConfig(c.w, c.h);
    config.numTemporalLayers = c.temporal;
    config.hierarchicalMotion = c.grid;
    config.initialQuantiser = c.q;
    const AnalysisRun one = AnalysisEncode(config, pictures);
    EXPECT_EQ(one.mismatch, "") << c.source;
    EXPECT_EQ(one.frames.size(), 8u);
    // Threads and tile columns change together here, and the third run changes only the threads
    // back. The bytes are compared between the last two runs because the tile layout is part of
    // the stream and may alter it; the first run is only checked against libvpx.
    config.maxThreads = 4;
    config.tileColumnsLog2 = 1;
    const AnalysisRun four = AnalysisEncode(config, pictures);
    EXPECT_EQ(four.mismatch, "") << c.source;
    config.maxThreads = 1;
    const AnalysisRun tiled = AnalysisEncode(config, pictures);
    EXPECT_EQ(four.frames, tiled.frames) << c.source;
  }
}

// Content moving 8 pixels right and 8 up a picture: layer 0's search
// starts, projected from the analysis layer, and the motion grid's coarse
// vectors of the analysis layer point back by that much.
TEST_F(Vp9AnalysisLayer, ProjectedVectorsFollowAPan) {
  const uint32_t w = 384, h = 256;
  const std::vector<AnalysisPicture> pictures = AnalysisPan(w, h, 8, -8, 4);
  // Layer 0 is checked with the motion grid off and on, so its vectors have to follow the pan by
  // either route.
  for (uint8_t grid : {0, 1}) {
    JexVp9EncoderCodingParams config = AnalysisConfig(w, h);
    config.hierarchicalMotion = grid;
    config.initialQuantiser = 40;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<uint8_t> out((size_t)w * h * 4);
    uint64_t size = 0;
    for (const AnalysisPicture& p : pictures) {
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
    }
    // Interior blocks (away from the edges the content enters by).
    const auto share = [](const JexVp9EncBlockStat* s, uint32_t cols, uint32_t rows, int mvx,
                          int mvy, int tolerance) {
      uint32_t near = 0, all = 0;
      // The outer ring of blocks is left out. Writing i + 1 < rows instead of i < rows - 1 keeps
      // the unsigned bound from wrapping when rows is 0.
      for (uint32_t i = 1; i + 1 < rows; ++i)
        for (uint32_t j = 1; j + 1 < cols; ++j, ++all) {
          const JexVp9EncBlockStat& b = s[(size_t)i * cols + j];
          near += abs(b.mvx - mvx) <= tolerance && abs(b.mvy - mvy) <= tolerance;
        }
      // A grid with no interior blocks gives 0, so it fails the 0.9 check instead of passing with
      // nothing counted.
      return all == 0 ? 0.0 : (double)near / all;
    };
    uint32_t cols = 0, rows = 0;
    // Read after the last picture. Content that moved right and up came from the left and below,
    // so mvx is negative and mvy positive: 8 pixels x 4 = 32, with a tolerance of half a pixel.
    const JexVp9EncBlockStat* layer0 = JexVp9EncoderGetBlockStats(&encoder, 0, &cols, &rows);
    ASSERT_NE(layer0, nullptr);
    // Quarter pixels of layer 0: -8 and 8 pixels.
    EXPECT_GE(share(layer0, cols, rows, -32, 32, 2), 0.9) << "grid " << (int)grid;
    if (grid != 0) {
      // The analysis layer is 192x128, so 12x8 blocks with 60 in the interior, of which 54 must
      // match. No tolerance is needed: 4 pixels are one whole step of the grid's quarter-size
      // samples.
      const JexVp9EncBlockStat* coarse =
          JexVp9EncoderGetBlockStats(&encoder, JEX_VP9_ENCODER_MAX_SLYRS, &cols, &rows);
      ASSERT_NE(coarse, nullptr);
      // Quarter pixels of the analysis layer: -4 and 4 pixels, exactly.
      EXPECT_GE(share(coarse, cols, rows, -16, 16, 0), 0.9);

    }
    JexVp9EncoderDestruct(&encoder);
  }
}

// Without the analysis layer the grid runs on layer 0: its vectors come
// in steps of four pixels (a quarter-size sample), and the refinement on
// the layer itself finds a pan of 6 pixels right and 6 up exactly.
TEST_F(Vp9AnalysisLayer, TheGridOnLayer0IsRefinedToTheWholePixel) {
  const uint32_t w = 384, h = 256;
  // Six pixels are one and a half of the grid's steps, so the unrefined grid cannot hit the pan
  // exactly; only the refinement can.
  const std::vector<AnalysisPicture> pictures = AnalysisPan(w, h, 6, -6, 3);
  for (uint8_t refine : {0, 1}) {
    JexVp9EncoderCodingParams config = AnalysisConfig(w, h);
    config.fastIntraMode = 0;
    config.hierarchicalMotion = 1;
    config.refineHierarchicalMotion = refine;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<uint8_t> out((size_t)w * h * 4);
    uint64_t size = 0;
    for (const AnalysisPicture& p : pictures)
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
    uint32_t cols = 0, rows = 0, exact = 0, all = 0, coarse = 0;
    const JexVp9EncBlockStat* s = JexVp9EncoderGetBlockStats(&encoder, 0, &cols, &rows);
    ASSERT_NE(s, nullptr);
    for (uint32_t i = 1; i + 1 < rows; ++i)
      for (uint32_t j = 1; j + 1 < cols; ++j, ++all) {
        const JexVp9EncBlockStat& b = s[(size_t)i * cols + j];
        // The pan in quarter pixels: 6 x 4 = 24. This value is not a multiple of 16, so a block
        // counted here is not counted as coarse.
        exact += b.mvx == -24 && b.mvy == 24;
        // Four whole pixels are 16 quarter pixels. The remainder of a negative multiple is 0 too,
        // so the sign does not matter, and a zero vector also counts.
        coarse += b.mvx % 16 == 0 && b.mvy % 16 == 0;
      }
    if (refine != 0)
      EXPECT_GE(exact, all * 9 / 10);
    else
      EXPECT_EQ(coarse, all);
    JexVp9EncoderDestruct(&encoder);
  }
}

// The grid alone: a block pattern shifted by whole samples is found by the
// sparse search and handed to the blocks between; background blocks stay
// at zero.
TEST(Vp9MotionGrid, SearchAndRefineFindAShiftAndSkipBackground) {
  const uint32_t w = 64, h = 48, border = 32, pitch = w + 2 * border;
  const std::vector<uint8_t> texture = AnalysisTexture(pitch, h + 2 * border, 5);
  // A copy of the texture, borders included, in which sample (10, 10) is the reference's (7, 12),
  // so the vector to find is (-3, 2). The clamp takes effect only within three samples of the
  // buffer's edge, well outside the 64x48 plane.
  std::vector<uint8_t> current(texture.size());
  // Current sample (x, y) = reference sample (x - 3, y + 2).
  for (uint32_t y = 0; y < h + 2 * border; ++y)
    for (uint32_t x = 0; x < pitch; ++x)
      current[(size_t)y * pitch + x] =
          texture[(size_t)std::clamp<int>((int)y + 2, 0, (int)(h + 2 * border) - 1) * pitch +
                  std::clamp<int>((int)x - 3, 0, (int)pitch - 1)];
  JexVp9MotionGrid grid;
  ASSERT_NE(JexVp9MotionGridConstruct(&grid, w / 4, h / 4, 2, 2, 8, 8, 8, JexMemoryGetAllocator()), nullptr);
  JexVp9MotionGridSetParams(&grid, 0, 10, JexVp9MotionGridWeight(10));
  EXPECT_EQ(JexVp9MotionGridWeight(0), 1u);
  // The weight grows from 1 at 0 to 58 at 51, and arguments beyond 51 get the same weight as 51.
  EXPECT_EQ(JexVp9MotionGridWeight(51), 58u);
  EXPECT_EQ(JexVp9MotionGridWeight(200), 58u);
  // Marked before the search. The block's content moves like the rest, so a zero vector at the end
  // shows that the mark was honoured and not that the block was still.
  grid.background[5] = 1;
  // Both pointers skip the border, 32 x 128 + 32 = 4128 samples in, so a vector such as (-3, 2) on
  // an edge block still reads inside the buffers.
  const uint8_t* c = current.data() + border * pitch + border;
  const uint8_t* r = texture.data() + border * pitch + border;
  // Both calls cover all rows of blocks. The refinement has to come second, as it works from the
  // vectors the search leaves in the grid.
  JexVp9MotionGridSearch(&grid, c, pitch, r, pitch, w, h, 0, grid.rows);
  JexVp9MotionGridRefine(&grid, c, pitch, r, pitch, w, h, 0, grid.rows);
  for (uint32_t k = 0; k < grid.cols * grid.rows; ++k) {
    if (k == 5) {
      EXPECT_EQ(grid.vectors[k].col, 0);
      EXPECT_EQ(grid.vectors[k].row, 0);
      continue;
    }
    // These vectors are in whole samples, unlike the quarter pixels of the encoder's block
    // statistics.
    EXPECT_EQ(grid.vectors[k].col, -3) << "block " << k;
    EXPECT_EQ(grid.vectors[k].row, 2) << "block " << k;
  }
  JexVp9MotionGridDestruct(&grid);
  // The second call has to cope with a grid that is already released.
  JexVp9MotionGridDestruct(&grid);
  // Four to one: the mean of each 4x4, the last column and row standing in
  // beyond the plane, replicated out to the size asked for.
  const uint8_t plane[6 * 5] = {0,  4,  8,  12, 16, 20, 0,  4,  8,  12, 16, 20, 0,  4, 8,
                                12, 16, 20, 0,  4,  8,  12, 16, 20, 40, 40, 40, 40, 40, 40};
  uint8_t small[3 * 3];
  // The 6x5 plane fills only 2x2 of the output: columns 4 and 5 start a second block, and row 4 a
  // second row of blocks. The third column and row of the output come from replication.
  JexVp9Downscale4to1(plane, 6, 6, 5, small, 3, 3, 3);
  EXPECT_EQ(small[0], 6);   // (0 + 4 + 8 + 12) x 4 / 16
  EXPECT_EQ(small[1], 19);  // 16, 20, 20, 20
  EXPECT_EQ(small[2], 19);  // replicated
  // Only the plane's fifth row, all 40, lies in this block; it also stands in for the three rows
  // missing below it, so the mean stays 40.
  EXPECT_EQ(small[3], 40);
  // The third output row repeats the second.
  EXPECT_EQ(small[6], 40);
}

}  // namespace

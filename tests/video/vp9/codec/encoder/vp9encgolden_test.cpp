// Prediction from the layer below in upper layers' inter frames: GOLDEN
// names the layer below's picture of the same picture, blocks that take it
// sit in the inter-layer segment, and every layer frame (and every
// sub-stream left after dropping layers) decodes with libvpx, ffmpeg and
// the project's decoder to exactly the reconstruction.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

// The visible samples of a picture, Y then U then V.
std::vector<uint8_t> GoldenSamples(const JexVp9FrameBuffer* pic) {
  std::vector<uint8_t> s;
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
    const uint8_t* p = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    for (uint32_t i = 0; i < h; ++i) s.insert(s.end(), p + (size_t)i * pitch, p + (size_t)i * pitch + w);
  }
  return s;
}

std::vector<uint8_t> GoldenImageSamples(const vpx_image_t* img) {
  std::vector<uint8_t> s;
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (img->d_w + ss) >> ss, h = (img->d_h + ss) >> ss;
    for (uint32_t i = 0; i < h; ++i)
      s.insert(s.end(), img->planes[plane] + (size_t)i * img->stride[plane],
               img->planes[plane] + (size_t)i * img->stride[plane] + w);
  }
  return s;
}

struct GoldenCoded {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> layerSizes;
  std::vector<std::vector<uint8_t>> recon;  // per spatial layer
  uint32_t temporal;
};

struct GoldenCase {
  uint32_t width, height, spatial, temporal;
  uint8_t speed;
  const char* source;  // the lavfi source of the pictures before the cut
  const char* cut;     // of those after it (nullptr: no cut)
  // 1: blocks from GOLDEN must be there; 0: none may be (no layer below,
  // or layers each a stream of their own); -1: either (the decision
  // chooses).
  int golden;
  bool baseOnly = false;  // the top layer's upper temporal layers follow the layer below
  bool simulcast = false;
  uint8_t q = 90;
};

JexVp9EncoderCodingParams GoldenParams(const GoldenCase& c) {
  JexVp9EncoderCodingParams p;
  JexVp9EncoderCodingParamsConstructDefault(&p, c.width, c.height);
  p.numSpatialLayers = c.spatial;
  p.numTemporalLayers = c.temporal;
  p.initialQuantiser = c.q;
  p.loopFilterLevel = 16;
  p.maxThreads = 1;
  // The cut stays in its temporal layer: the layer below has the new
  // picture, the layer's own earlier one the old.
  p.sceneChangeHandling = 0;
  p.speedLevel = c.speed;
  p.simulcast = c.simulcast ? 1 : 0;
  if (c.baseOnly)
    for (uint32_t t = 1; t < 3; ++t) p.intraCodingMode[c.spatial - 1][t] = JEX_VIDEOINTRACODINGMODE_BaseOnly;
  return p;
}

std::vector<Picture> GoldenPictures(const GoldenCase& c, uint32_t before, uint32_t after) {
  std::vector<Picture> pictures;
  const std::string size = "size=" + std::to_string(c.width + (c.width & 1)) + "x" +
                           std::to_string(c.height + (c.height & 1)) + ":rate=30";
  // The game of life starts from a random grid unless seeded.
  auto named = [&size](const std::string& source) {
    return source + (source == "life" ? "=mold=10:ratio=0.3:seed=7:" : "=") + size;
  };
  if (!AppendLavfiPictures(&pictures, named(c.source), c.width, c.height, before, "golden.yuv"))
    return {};
  if (c.cut != nullptr &&
      !AppendLavfiPictures(&pictures, named(c.cut), c.width, c.height, after, "goldencut.yuv"))
    return {};
  return pictures;
}

std::vector<GoldenCoded> GoldenEncode(const JexVp9EncoderCodingParams& config,
                                      const std::vector<Picture>& pictures) {
  std::vector<GoldenCoded> coded;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) return coded;
  const uint32_t cw = (config.width + 1) / 2;
  for (const Picture& p : pictures) {
    std::vector<uint8_t> out((size_t)config.width * config.height * 4 + 4096);
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    if (JexVp9EncoderEncode(&encoder, p.y.data(), config.width, p.u.data(), p.v.data(), cw, false,
                            out.data(), out.size(), &size, layerSizes) != JEX_VP9_STS_OK)
      break;
    out.resize(size);
    GoldenCoded c{out, {}, {}, JexVp9EncoderGetLastTemporalLayer(&encoder)};
    for (uint32_t layer = 0; layer < config.numSpatialLayers; ++layer) {
      c.layerSizes.push_back(layerSizes[layer]);
      c.recon.push_back(GoldenSamples(JexVp9EncoderGetReconstruction(&encoder, layer)));
    }
    coded.push_back(std::move(c));
  }
  JexVp9EncoderDestruct(&encoder);
  return coded;
}

// libvpx fed the layer frames of spatial layers up to topLayer of the
// pictures up to temporal layer topTemporal (or of one layer alone, a
// simulcast stream): each picture it gives equals its layer's
// reconstruction.
std::string GoldenLibvpx(const std::vector<GoldenCoded>& coded, uint32_t topLayer,
                         uint32_t topTemporal, int only = -1) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result;
  for (size_t i = 0; i < coded.size() && result.empty(); ++i) {
    if (coded[i].temporal > topTemporal) continue;
    uint64_t at = 0;
    for (size_t layer = 0; layer < coded[i].layerSizes.size() && result.empty(); ++layer) {
      const uint64_t n = coded[i].layerSizes[layer];
      const std::string where = "picture " + std::to_string(i) + " layer " + std::to_string(layer);
      if (layer > topLayer || (only >= 0 && (int)layer != only)) {
        at += n;
        continue;
      }
      if (vpx_codec_decode(&ctx, coded[i].bytes.data() + at, (unsigned)n, nullptr, 0) !=
          VPX_CODEC_OK) {
        const char* detail = vpx_codec_error_detail(&ctx);
        result = where + ": " + (detail != nullptr ? detail : vpx_codec_error(&ctx));
        break;
      }
      at += n;
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
      if (img == nullptr)
        result = where + ": no picture";
      else if (GoldenImageSamples(img) != coded[i].recon[layer])
        result = where + ": differs";
    }
  }
  vpx_codec_destroy(&ctx);
  return result;
}

// ffmpeg given the superframes in an IVF file shows every layer frame:
// each equals its layer's reconstruction.
std::string GoldenFfmpeg(const std::vector<GoldenCoded>& coded, uint32_t width, uint32_t height) {
  const std::string ivf = JexTestTempPath("golden.ivf"), raw = JexTestTempPath("golden.out");
  std::vector<std::vector<uint8_t>> packets;
  for (const GoldenCoded& c : coded) packets.push_back(c.bytes);
  WriteIvf(ivf, packets, width, height);
  const std::string command = "ffmpeg -nostdin -v error -c:v vp9 -i " + ivf +
                              " -autoscale 0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " +
                              raw + " > /dev/null 2>&1";
  if (system(command.c_str()) != 0) return "ffmpeg failed";
  const std::vector<uint8_t> yuv = JexTestReadBytes(raw);
  size_t at = 0;
  for (size_t i = 0; i < coded.size(); ++i)
    for (size_t layer = 0; layer < coded[i].recon.size(); ++layer) {
      const std::vector<uint8_t>& e = coded[i].recon[layer];
      if (yuv.size() < at + e.size()) return "ffmpeg gave fewer pictures";
      if (!std::equal(e.begin(), e.end(), yuv.begin() + (std::ptrdiff_t)at))
        return "ffmpeg: picture " + std::to_string(i) + " layer " + std::to_string(layer) +
               " differs";
      at += e.size();
    }
  return at == yuv.size() ? "" : "ffmpeg gave more pictures";
}

// The project's decoder over every layer frame: each shown picture equals
// the reconstruction; the 8x8 units it read as predicted from GOLDEN (per
// picture, all layers) go to golden, and each such unit's segment must
// name GOLDEN by its reference feature.
std::string GoldenOwnDecoder(const std::vector<GoldenCoded>& coded, bool simulcast,
                             std::vector<uint32_t>* golden) {
  const size_t layers = coded.empty() ? 0 : coded[0].layerSizes.size();
  std::vector<JexVp9DecStream*> streams(simulcast ? layers : 1);
  for (JexVp9DecStream*& d : streams) {
    d = new JexVp9DecStream;
    if (JexVp9DecStreamConstruct(d, JexMemoryGetAllocator()) == nullptr) return "construct";
  }
  std::string result;
  golden->assign(coded.size(), 0);
  for (size_t i = 0; i < coded.size() && result.empty(); ++i) {
    uint64_t at = 0;
    for (size_t layer = 0; layer < layers && result.empty(); ++layer) {
      JexVp9DecStream* d = streams[simulcast ? layer : 0];
      const uint64_t n = coded[i].layerSizes[layer];
      const std::string where = "picture " + std::to_string(i) + " layer " + std::to_string(layer);
      if (JexVp9DecStreamDecode(d, coded[i].bytes.data() + at, (uint32_t)n) != 0 || d->shown == nullptr) {
        result = where + ": own decoder refused it";
        break;
      }
      at += n;
      if (GoldenSamples(d->shown) != coded[i].recon[layer]) result = where + ": own decoder differs";
      if (n <= 1 || d->motionSource == nullptr) continue;  // a repeat reads no blocks
      const JexVp9DecFrameHeader& h = d->header;
      const uint32_t miCols = (h.width + 7) / 8, miRows = (h.height + 7) / 8;
      for (uint32_t r = 0; r < miRows; ++r)
        for (uint32_t c = 0; c < miCols; ++c) {
          if (d->motionSource[(size_t)r * d->motionSourceStride + c].refFrame[0] != 2) continue;
          ++(*golden)[i];
          const uint8_t s = d->segmentIds[(size_t)r * d->segmentStride + c] & 7;
          if (h.h.segmentationEnabled == 0 || h.h.featureEnabled[s][JEX_VP9_SEG_LVL_REF_FRAME] == 0 ||
              h.h.featureData[s][JEX_VP9_SEG_LVL_REF_FRAME] != 2)
            result = where + ": a GOLDEN unit outside a GOLDEN segment";
        }
    }
  }
  for (JexVp9DecStream* d : streams) {
    JexVp9DecStreamDestruct(d);
    delete d;
  }
  return result;
}

class Vp9EncGolden : public testing::TestWithParam<GoldenCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// Moving content with a cut three pictures before the end that stays an
// inter picture (the upper layers' own earlier pictures show the old
// scene, the layer below the new): every layer frame decodes to the
// reconstruction with libvpx, ffmpeg and the project's decoder, GOLDEN
// blocks are where the case expects them, and the streams left after
// dropping upper spatial or temporal layers still decode to it.
TEST_P(Vp9EncGolden, UpperInterFramesPredictFromTheLayerBelow) {
  const GoldenCase& c = GetParam();
  constexpr uint32_t kBefore = 4, kAfter = 3;
  const std::vector<Picture> pictures = GoldenPictures(c, kBefore, c.cut != nullptr ? kAfter : 0);
  ASSERT_EQ(pictures.size(), kBefore + (c.cut != nullptr ? kAfter : 0));
  const JexVp9EncoderCodingParams config = GoldenParams(c);
  const std::vector<GoldenCoded> coded = GoldenEncode(config, pictures);
  ASSERT_EQ(coded.size(), pictures.size());
  if (c.simulcast) {
    for (uint32_t layer = 0; layer < c.spatial; ++layer)
      EXPECT_EQ(GoldenLibvpx(coded, 2, 2, (int)layer), "") << "layer " << layer;
  } else {
    EXPECT_EQ(GoldenLibvpx(coded, 2, 2), "");
    EXPECT_EQ(GoldenFfmpeg(coded, c.width, c.height), "");
    // Sub-streams: fewer spatial layers, fewer temporal layers, both.
    for (uint32_t top = 0; top + 1 < c.spatial; ++top)
      EXPECT_EQ(GoldenLibvpx(coded, top, 2), "") << "spatial layers 0.." << top;
    for (uint32_t top = 0; top + 1 < c.temporal; ++top) {
      EXPECT_EQ(GoldenLibvpx(coded, 2, top), "") << "temporal layers 0.." << top;
      if (c.spatial > 1) {
        EXPECT_EQ(GoldenLibvpx(coded, 0, top), "") << "layer 0, temporal 0.." << top;
      }
    }
  }
  std::vector<uint32_t> golden;
  EXPECT_EQ(GoldenOwnDecoder(coded, c.simulcast, &golden), "");
  uint32_t total = 0, afterCut = 0;
  for (size_t i = 0; i < golden.size(); ++i) {
    total += golden[i];
    if (c.cut != nullptr && i >= kBefore) afterCut += golden[i];
  }
  // The key picture predicts from the layer below through LAST, never
  // GOLDEN.
  EXPECT_EQ(golden[0], 0u);
  if (c.golden == 0) {
    EXPECT_EQ(total, 0u);
  }
  if (c.golden == 1) {
    EXPECT_GT(total, 0u);
    // Where the scene cuts, the layer below serves more blocks a picture
    // than before.
    if (c.cut != nullptr) {
      EXPECT_GT(afterCut * kBefore, (total - afterCut) * kAfter);
    }
  }
  printf("golden %ux%u s%u t%u speed %u %s%s: GOLDEN units %u, after the cut %u, bytes",
         c.width, c.height, c.spatial, c.temporal, c.speed, c.source, c.cut != nullptr ? " cut" : "",
         total, afterCut);
  uint64_t bytes = 0;
  for (const GoldenCoded& k : coded) bytes += k.bytes.size();
  printf(" %llu\n", (unsigned long long)bytes);
}

const GoldenCase kGoldenCases[] = {
    // Fast decision: blocks the layer below predicts better take GOLDEN.
    {352, 288, 2, 1, 1, "testsrc2", "mandelbrot", 1},
    {352, 288, 3, 3, 2, "testsrc2", "mandelbrot", 1},
    {352, 288, 2, 2, 3, "mandelbrot", "testsrc2", 1},
    // Layers not exactly half the size above: the general scaled path.
    {354, 290, 2, 3, 1, "testsrc2", "mandelbrot", 1},
    {198, 142, 3, 2, 2, "testsrc2", "life", 1},
    {1366, 768, 2, 2, 3, "testsrc2", "mandelbrot", 1},
    // The guided decision on the top layer's upper temporal layers.
    {352, 288, 2, 3, 1, "testsrc2", "mandelbrot", 1, true},
    {352, 288, 3, 2, 0, "testsrc2", "mandelbrot", -1, true},
    // The full decision at speed level 0 (inter-layer modes 2 and 1).
    {176, 144, 3, 3, 0, "testsrc2", "mandelbrot", -1},
    // No layer below: none.
    {352, 288, 1, 3, 1, "testsrc2", "mandelbrot", 0},
    {352, 288, 2, 2, 2, "testsrc2", "mandelbrot", 0, false, true},
    // Moving content without a cut.
    {352, 288, 2, 3, 2, "mandelbrot", nullptr, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncGolden, testing::ValuesIn(kGoldenCases),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           const GoldenCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_speed" + std::to_string(c.speed) + "_" + c.source +
                                  (c.cut != nullptr ? "_cut" : "") + (c.baseOnly ? "_baseonly" : "") +
                                  (c.simulcast ? "_simulcast" : "");
                         });

double GoldenPsnr(const std::vector<uint8_t>& recon, const Picture& p) {
  double sse = 0;
  for (size_t i = 0; i < p.y.size(); ++i) {
    const double d = (double)recon[i] - p.y[i];
    sse += d * d;
  }
  if (sse == 0) return 99;
  return 10 * log10(255.0 * 255.0 * (double)p.y.size() / sse);
}

// Bytes and the top layer's luma PSNR over a few contents and
// configurations, printed for comparison between versions of the encoder
// (a measurement, not a check: run it with --gtest_also_run_disabled_tests;
// JEX_TEST_VP9_PICTURES sets the picture count).
TEST(Vp9EncGoldenMeasure, DISABLED_BytesAndPsnr) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const char* count = getenv("JEX_TEST_VP9_PICTURES");
  const uint32_t n = count != nullptr ? (uint32_t)atoi(count) : 30;
  struct Content {
    const char* source;
    const char* cut;
  };
  const Content contents[] = {{"testsrc2", nullptr}, {"mandelbrot", nullptr}, {"life", nullptr},
                              {"testsrc2", "mandelbrot"}};
  struct Config {
    uint32_t spatial, temporal;
    uint8_t speed;
    uint8_t q;
  };
  const Config configs[] = {{2, 3, 0, 100}, {2, 3, 1, 100}, {3, 3, 2, 100}, {2, 2, 3, 140}};
  // One content alone in JEX_TEST_VP9_SOURCE.
  const char* only = getenv("JEX_TEST_VP9_SOURCE");
  for (const Content& content : contents)
    for (const Config& k : configs) {
      if (only != nullptr && std::string(only) != content.source) continue;
      GoldenCase c{352, 288, k.spatial, k.temporal, k.speed, content.source, content.cut, -1};
      c.q = k.q;
      const std::vector<Picture> pictures =
          GoldenPictures(c, content.cut != nullptr ? n / 2 : n, content.cut != nullptr ? n - n / 2 : 0);
      ASSERT_EQ(pictures.size(), n);
      const std::vector<GoldenCoded> coded = GoldenEncode(GoldenParams(c), pictures);
      ASSERT_EQ(coded.size(), pictures.size());
      uint64_t bytes = 0;
      double psnr = 0;
      for (size_t i = 0; i < coded.size(); ++i) {
        bytes += coded[i].bytes.size();
        psnr += GoldenPsnr(coded[i].recon.back(), pictures[i]);
        // Each picture's layer frames in JEX_TEST_VP9_EACH.
        if (getenv("JEX_TEST_VP9_EACH") != nullptr) {
          printf("  picture %zu:", i);
          for (size_t layer = 0; layer < coded[i].layerSizes.size(); ++layer)
            printf(" %llu bytes %.3f dB", (unsigned long long)coded[i].layerSizes[layer],
                   layer + 1 == coded[i].layerSizes.size() ? GoldenPsnr(coded[i].recon[layer], pictures[i]) : 0.0);
          printf("\n");
        }
      }
      printf("measure %s%s s%u t%u speed %u q%u: %llu bytes, %.3f dB\n", content.source,
             content.cut != nullptr ? "+cut" : "", k.spatial, k.temporal, k.speed, k.q,
             (unsigned long long)bytes, psnr / (double)coded.size());
    }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace

// Speed levels: every level codes layered streams that libvpx decodes to
// the encoder's reconstruction, each frame decided by the variant its
// level, layer, frame type and intra coding mode call for; levels 1 to 3
// compute fewer block distortions than level 0 at a bounded cost in bytes
// and quality. The speed level and intra coding modes of an encoder built
// from a configuration follow its operating mode.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9cameraclip.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

// I420 pictures of an ffmpeg lavfi source at the size asked for.
std::vector<std::vector<uint8_t>> SpeedPictures(const std::string& source, uint32_t w, uint32_t h,
                                                uint32_t count) {
  const std::string raw = JexTestTempPath("speed.yuv");
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i \"" + source + "=size=" +
                              std::to_string(w + (w & 1)) + "x" + std::to_string(h + (h & 1)) +
                              ":rate=30,scale=" + std::to_string(w) + ":" + std::to_string(h) +
                              "\" -frames:v " + std::to_string(count) +
                              " -pix_fmt yuv420p -f rawvideo -y " + raw + " > /dev/null 2>&1";
  std::vector<uint8_t> yuv;
  if (!LavfiBytes(command, raw, &yuv)) return {};
  const size_t frame = (size_t)w * h + 2 * (size_t)((w + 1) / 2) * ((h + 1) / 2);
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + frame <= yuv.size(); at += frame)
    pictures.emplace_back(yuv.begin() + at, yuv.begin() + at + frame);
  return pictures;
}

// One coded picture: its layer frames, each layer's loop-filtered
// reconstruction (I420, visible size) and decision variant.
struct SpeedCoded {
  std::vector<std::vector<uint8_t>> layers;
  std::vector<std::vector<uint8_t>> recon;
  std::vector<int32_t> variant;
  uint32_t temporalLayer;
};

std::vector<uint8_t> SpeedSnap(const JexVp9FrameBuffer* pic) {
  std::vector<uint8_t> out;
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
    const uint8_t* p = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    for (uint32_t i = 0; i < h; ++i) out.insert(out.end(), p + (size_t)i * pitch, p + (size_t)i * pitch + w);
  }
  return out;
}

struct SpeedRun {
  std::vector<SpeedCoded> coded;
  std::vector<uint64_t> work;  // per layer
};

// The coding parameters the speed tests start from: the defaults at a size,
// with the layers, the first quantiser and the speed level set.
JexVp9EncoderCodingParams SpeedConfig(uint32_t w, uint32_t h, uint32_t spatial, uint32_t temporal,
                                      uint32_t q, uint8_t speed) {
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.numSpatialLayers = spatial;
  config.numTemporalLayers = temporal;
  config.initialQuantiser = q;
  config.speedLevel = speed;
  return config;
}

// A table's test with the encoder module initialised around it.
template <typename Case>
class Vp9EncoderModuleTest : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// tools: sets coding tools over the level's once the encoder is built.
SpeedRun SpeedEncode(const JexVp9EncoderCodingParams& config,
                     const std::vector<std::vector<uint8_t>>& pictures,
                     const std::function<void(JexVp9EncSpeedTools*)>& tools = {}) {
  SpeedRun run;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) return run;
  if (tools) tools(&encoder.speedTools);
  const uint32_t w = config.width, h = config.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (const std::vector<uint8_t>& p : pictures) {
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    uint64_t size = 0, sizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    if (JexVp9EncoderEncode(&encoder, p.data(), w, p.data() + (size_t)w * h,
                            p.data() + (size_t)w * h + (size_t)cw * ch, cw, false, out.data(),
                            out.size(), &size, sizes) != JEX_VP9_STS_OK)
      break;
    SpeedCoded c;
    c.temporalLayer = JexVp9EncoderGetLastTemporalLayer(&encoder);
    uint64_t at = 0;
    for (uint32_t layer = 0; layer < config.numSpatialLayers; ++layer) {
      c.layers.emplace_back(out.begin() + at, out.begin() + at + sizes[layer]);
      at += sizes[layer];
      c.recon.push_back(SpeedSnap(JexVp9EncoderGetReconstruction(&encoder, layer)));
      c.variant.push_back(JexVp9EncoderGetLayerDecision(&encoder, layer));
    }
    run.coded.push_back(std::move(c));
  }
  for (uint32_t layer = 0; layer < config.numSpatialLayers; ++layer)
    run.work.push_back(JexVp9EncoderGetDecisionWork(&encoder, layer));
  JexVp9EncoderDestruct(&encoder);
  return run;
}

// libvpx given the layer frames up to topLayer of the pictures up to
// topTemporal: every picture it shows equals its layer's reconstruction.
std::string SpeedLibvpx(const SpeedRun& run, uint32_t topLayer, uint32_t topTemporal) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result;
  for (size_t i = 0; i < run.coded.size() && result.empty(); ++i) {
    const SpeedCoded& c = run.coded[i];
    if (c.temporalLayer > topTemporal) continue;
    for (uint32_t layer = 0; layer <= topLayer && result.empty(); ++layer) {
      const std::vector<uint8_t>& f = c.layers[layer];
      if (vpx_codec_decode(&ctx, f.data(), (unsigned)f.size(), nullptr, 0) != VPX_CODEC_OK) {
        result = "picture " + std::to_string(i) + " layer " + std::to_string(layer) + ": decode";
        break;
      }
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
      if (img == nullptr) {
        result = "picture " + std::to_string(i) + ": no frame";
        break;
      }
      size_t at = 0;
      for (int plane = 0; plane < 3 && result.empty(); ++plane) {
        const uint32_t ss = plane > 0 ? 1 : 0;
        const uint32_t w = (img->d_w + ss) >> ss, h = (img->d_h + ss) >> ss;
        for (uint32_t y = 0; y < h && result.empty(); ++y)
          for (uint32_t x = 0; x < w; ++x, ++at)
            if (at >= c.recon[layer].size() ||
                img->planes[plane][(size_t)y * img->stride[plane] + x] != c.recon[layer][at]) {
              result = "picture " + std::to_string(i) + " layer " + std::to_string(layer) +
                       " plane " + std::to_string(plane) + " at " + std::to_string(x) + "," +
                       std::to_string(y);
              break;
            }
      }
    }
  }
  vpx_codec_destroy(&ctx);
  return result;
}

double SpeedPsnr(const std::vector<uint8_t>& source, const std::vector<uint8_t>& recon,
                 uint32_t w, uint32_t h) {
  double sse = 0;
  for (size_t i = 0; i < (size_t)w * h; ++i) {
    const double d = (double)source[i] - recon[i];
    sse += d * d;
  }
  return sse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * w * h / sse);
}

struct SpeedCase {
  uint32_t width, height, spatial, temporal;
  uint8_t speed, q;
  bool baseOnly;  // every temporal layer's intra coding mode BaseOnly
  const char* source;
  bool analysis = false;  // one spatial layer with the half-size analysis layer
};

constexpr int32_t kSpeedVariantFull = 0, kSpeedVariantFast = 1, kSpeedVariantGuided = 2;

// The variant a layer frame of a temporal layer is decided by. At levels
// 1 and 3 the layer below guides only frames whose reference is the
// previous picture: temporal layers 0 and 1 of three layers (four and two
// back) search on their own; at level 2 every frame above layer 0 does.
int32_t ExpectedVariant(const SpeedCase& c, uint32_t layer, bool key, uint32_t temporal) {
  if (c.analysis) return c.speed == 0 ? kSpeedVariantFull : key ? kSpeedVariantFast : kSpeedVariantGuided;
  if (c.speed == 0) {
    const bool top = layer + 1 == c.spatial;
    return !key && layer > 0 && top && c.baseOnly ? kSpeedVariantGuided : kSpeedVariantFull;
  }
  const uint32_t distance = temporal == 0 ? 1u << (c.temporal - 1)
                                          : 1u << (c.temporal - 1 - temporal);
  const uint32_t reach = JexVp9EncSpeedToolsOf(c.speed).guidedReach;
  return !key && layer > 0 && c.baseOnly && distance <= reach ? kSpeedVariantGuided
                                                              : kSpeedVariantFast;
}

using Vp9EncoderSpeed = Vp9EncoderModuleTest<SpeedCase>;

TEST_P(Vp9EncoderSpeed, EverySubStreamDecodesToTheReconstruction) {
  const SpeedCase& c = GetParam();
  const uint32_t count = 6;
  const auto pictures = SpeedPictures(c.source, c.width, c.height, count);
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config =
      SpeedConfig(c.width, c.height, c.spatial, c.temporal, c.q, c.speed);
  if (c.baseOnly) memset(config.intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly, 9);
  config.fastIntraMode = c.analysis ? 1 : 0;
  const SpeedRun run = SpeedEncode(config, pictures);
  ASSERT_EQ(run.coded.size(), count);
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t layer = 0; layer < c.spatial; ++layer) {
      // A picture above temporal layer 0 that the analysis finds within
      // the background limit of the one before everywhere repeats it: no
      // decision runs for it.
      if (i > 0 && run.coded[i].temporalLayer > 0 &&
          run.coded[i].recon[layer] == run.coded[i - 1].recon[layer])
        continue;
      EXPECT_EQ(run.coded[i].variant[layer],
                ExpectedVariant(c, layer, i == 0, run.coded[i].temporalLayer))
          << "picture " << i << " layer " << layer;
    }
  for (uint32_t layer = 0; layer < c.spatial; ++layer)
    for (uint32_t temporal = 0; temporal < c.temporal; ++temporal)
      EXPECT_EQ(SpeedLibvpx(run, layer, temporal), "")
          << "layers up to " << layer << ", temporal up to " << temporal;
  // Threads change nothing (two tile columns where the picture is wide
  // enough, with and without workers), and the tiles decode too.
  if ((c.spatial < 3 || c.temporal < 3) && c.width < 512) return;
  config.maxThreads = 3;
  config.tileColumnsLog2 = 1;
  const SpeedRun threaded = SpeedEncode(config, pictures);
  config.maxThreads = 1;
  const SpeedRun tiled = SpeedEncode(config, pictures);
  ASSERT_EQ(threaded.coded.size(), count);
  ASSERT_EQ(tiled.coded.size(), count);
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ(threaded.coded[i].layers, tiled.coded[i].layers) << "picture " << i;
  EXPECT_EQ(SpeedLibvpx(tiled, c.spatial - 1, c.temporal - 1), "");
}

std::vector<SpeedCase> SpeedCases() {
  std::vector<SpeedCase> cases;
  for (uint8_t speed = 0; speed < 4; ++speed) {
    cases.push_back({176, 144, 1, 1, speed, 60, false, "testsrc2"});
    cases.push_back({176, 144, 2, 3, speed, 100, true, "testsrc2"});
    cases.push_back({99, 101, 3, 2, speed, 40, false, "mandelbrot"});
    cases.push_back({200, 120, 3, 3, speed, 80, true, "testsrc2"});
    cases.push_back({520, 96, 1, 2, speed, 120, false, "testsrc2"});
    // The base layer guided by the half-size analysis layer above level 0.
    cases.push_back({520, 96, 1, 3, speed, 80, false, "mandelbrot", true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncoderSpeed, testing::ValuesIn(SpeedCases()),
                         [](const testing::TestParamInfo<SpeedCase>& info) {
                           const SpeedCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_speed" + std::to_string(c.speed) + "_q" +
                                  std::to_string(c.q) + (c.baseOnly ? "_baseonly" : "") + "_" +
                                  c.source;
                         });

// Ten pictures of a moving test card at 352x288 in three spatial and
// three temporal layers, with intra coding modes Full and BaseOnly: each
// level above 0 compares fewer samples in its decisions than the one
// below it (but level 2 with BaseOnly, which searches the frames the
// layer below guides at the levels around it: there it compares no more
// than with Full and codes fewer bytes than level 1), at a cost of at
// most 2 dB of top-layer luma PSNR (mean over
// the pictures) and two thirds more bytes than level 0, which codes fewer
// bytes than every faster level at a higher PSNR (its bottom-up plan
// searches every 8x8 unit and merges them where one vector serves: a
// third fewer bytes than the fast searches' plan here).
TEST(Vp9EncoderSpeedWork, HigherLevelsSearchLessAtABoundedLoss) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 352, h = 288, count = 10;
  const auto pictures = SpeedPictures("testsrc2", w, h, count);
  ASSERT_EQ(pictures.size(), count);
  uint64_t fullWork[4] = {};
  for (const bool baseOnly : {false, true}) {
    SCOPED_TRACE(baseOnly ? "BaseOnly" : "Full");
    uint64_t work[4] = {}, bytes[4] = {};
    double psnr[4] = {};
    for (uint8_t speed = 0; speed < 4; ++speed) {
      JexVp9EncoderCodingParams config =
          SpeedConfig(w, h, 3, 3, 80, speed);
      if (baseOnly) memset(config.intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly, 9);
      const SpeedRun run = SpeedEncode(config, pictures);
      ASSERT_EQ(run.coded.size(), count);
      for (uint64_t v : run.work) work[speed] += v;
      for (uint32_t i = 0; i < count; ++i) {
        for (const auto& f : run.coded[i].layers) bytes[speed] += f.size();
        psnr[speed] += SpeedPsnr(pictures[i], run.coded[i].recon[2], w, h) / count;
      }
      printf("%s speed %u: %llu bytes (%.3f), %.2f dB (%+.2f), %llu samples compared (%.3f)\n",
             baseOnly ? "BaseOnly" : "Full", (unsigned)speed, (unsigned long long)bytes[speed],
             (double)bytes[speed] / (double)bytes[0], psnr[speed], psnr[speed] - psnr[0],
             (unsigned long long)work[speed], (double)work[speed] / (double)work[0]);
    }
    if (!baseOnly) memcpy(fullWork, work, sizeof work);
    for (uint32_t speed = 1; speed < 4; ++speed) {
      if (baseOnly && speed == 2) {
        EXPECT_LE(work[speed], fullWork[speed]);
        EXPECT_LT(bytes[speed], bytes[speed - 1]);
      } else {
        EXPECT_LT(work[speed], work[speed - 1]) << "speed " << speed;
      }
      EXPECT_GT(psnr[speed], psnr[0] - 2.0) << "speed " << speed;
      EXPECT_LT(bytes[speed] * 3, bytes[0] * 5) << "speed " << speed;
      EXPECT_LT(bytes[0], bytes[speed]) << "speed " << speed;
      EXPECT_GT(psnr[0], psnr[speed]) << "speed " << speed;
    }
  }
  JexVp9EncoderModuleUninitialize();
}

// The operating mode sets the speed level (complexity High 0, Med and Low
// 3) and, through its CPU profile, each layer's intra coding modes.
TEST(Vp9EncoderSpeedConfig, TheOperatingModeSetsTheSpeedLevelAndIntraModes) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const struct {
    uint32_t complexity, framerate;
    uint8_t speed;
    uint8_t intra[3];  // temporal layers 0..2
  } modes[] = {
      {JEX_VIDEOOPERATINGMODELEVEL_High, JEX_VIDEOOPERATINGMODELEVEL_Med, 0, {0, 0, 3}},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VIDEOOPERATINGMODELEVEL_Med, 3, {0, 3, 3}},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_Med, 3, {3, 3, 3}},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_High, 3, {3, 3, 3}},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.complexity * 10 + m.framerate);
    JexVideoOperatingMode mode;
    ASSERT_NE(JexVideoOperatingModeConstruct(&mode, m.complexity, 2, m.framerate,
                                             JexMemoryGetAllocator()),
              nullptr);
    JexVp9EncoderConfig config;
    ASSERT_NE(JexVp9EncoderConfigConstructFromOperatingMode(&config, &mode, JexMemoryGetAllocator()),
              nullptr);
    JexVp9EncoderCodingParams params;
    ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&params, &config), JEX_VP9STS_Ok);
    EXPECT_EQ(params.speedLevel, m.speed);
    for (uint32_t s = 0; s < 2; ++s)
      for (uint32_t t = 0; t < 3; ++t)
        EXPECT_EQ(params.intraCodingMode[s][t], m.intra[t]) << "layer " << s << " temporal " << t;
    EXPECT_EQ(params.intraCodingMode[2][0], 0);
    JexVp9EncoderConfigDestruct(&config);
    JexSharedPtrDestruct(&mode);
  }
  // Coding parameters refuse a level above 3; a new level needs no new
  // key picture.
  JexVp9EncoderCodingParams p;
  JexVp9EncoderCodingParamsConstructDefault(&p, 64, 64);
  EXPECT_EQ(p.speedLevel, 0);
  p.speedLevel = 4;
  EXPECT_NE(JexVp9EncoderCodingParamsValidate(&p), JEX_VP9_STS_OK);
  p.speedLevel = 0;
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstruct(&e, &p, nullptr), nullptr);
  std::vector<uint8_t> picture(64 * 64 * 3 / 2, 128), out(65536);
  uint64_t size = 0;
  ASSERT_EQ(JexVp9EncoderEncode(&e, picture.data(), 64, picture.data() + 4096,
                                picture.data() + 5120, 32, false, out.data(), out.size(), &size,
                                nullptr),
            JEX_VP9_STS_OK);
  p.speedLevel = 2;
  ASSERT_EQ(JexVp9EncoderSetConfig(&e, &p), JEX_VP9_STS_OK);
  ASSERT_EQ(JexVp9EncoderEncode(&e, picture.data(), 64, picture.data() + 4096,
                                picture.data() + 5120, 32, false, out.data(), out.size(), &size,
                                nullptr),
            JEX_VP9_STS_OK);
  EXPECT_FALSE(JexVp9EncoderLastWasKeyFrame(&e));
  EXPECT_EQ(JexVp9EncoderGetLayerDecision(&e, 0), kSpeedVariantFast);
  EXPECT_EQ(JexVp9EncoderGetLayerDecision(&e, 1), -1);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderModuleUninitialize();
}

}  // namespace

// The coding tools follow the speed level (above 3 as 3) until a caller
// sets them: how far back a guided frame's reference may be decides which
// frames the layer below guides, and a new level through the
// configuration brings its own tools back. On a moving test card in three
// spatial and three temporal layers at one quantiser, guiding temporal
// layers 1 and 0 as well (their references two and four pictures back)
// codes more bytes than level 2's own searches there (6 and 15 % here)
// for a top-layer PSNR within 0.3 dB (0.1 dB lower and higher here).
TEST(Vp9EncoderSpeedTools, GuidanceReachesOnlyAsFarBackAsTheToolsAllow) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const auto same = [](const JexVp9EncSpeedTools& a, const JexVp9EncSpeedTools& b) {
    return memcmp(&a, &b, sizeof a) == 0;
  };
  EXPECT_TRUE(same(JexVp9EncSpeedToolsOf(7), JexVp9EncSpeedToolsOf(3)));
  const uint32_t w = 352, h = 288, count = 9;
  const auto pictures = SpeedPictures("testsrc2", w, h, count);
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config =
      SpeedConfig(w, h, 3, 3, 80, 2);
  memset(config.intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly, 9);
  struct Outcome {
    uint64_t bytes = 0;
    double psnr = 0;
  };
  // reach: the tools' guidedReach set after construction (0: the level's,
  // which guides nothing).
  auto code = [&](uint8_t reach, Outcome* outcome) {
    JexVp9Encoder e;
    ASSERT_NE(JexVp9EncoderConstruct(&e, &config, nullptr), nullptr);
    EXPECT_TRUE(same(e.speedTools, JexVp9EncSpeedToolsOf(2)));
    if (reach != 0) e.speedTools.guidedReach = reach;
    const uint32_t cw = w / 2, ch = h / 2;
    std::vector<uint8_t> out((size_t)w * h * 4);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = pictures[i].data();
      uint64_t size = 0, sizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      ASSERT_EQ(JexVp9EncoderEncode(&e, p, w, p + w * h, p + w * h + cw * ch, cw, false, out.data(),
                                    out.size(), &size, sizes),
                JEX_VP9_STS_OK);
      outcome->bytes += size;
      outcome->psnr +=
          SpeedPsnr(pictures[i], SpeedSnap(JexVp9EncoderGetReconstruction(&e, 2)), w, h) / count;
      if (i == 0) continue;
      const uint32_t t = JexVp9EncoderGetLastTemporalLayer(&e);
      const uint32_t distance = t == 0 ? 4 : t == 1 ? 2 : 1;
      const uint8_t allowed = reach != 0 ? reach : JexVp9EncSpeedToolsOf(2).guidedReach;
      for (uint32_t layer = 1; layer < 3; ++layer)
        EXPECT_EQ(JexVp9EncoderGetLayerDecision(&e, layer),
                  distance <= allowed ? kSpeedVariantGuided : kSpeedVariantFast)
            << "picture " << i << " layer " << layer << " reach " << (int)reach;
    }
    // A level set through the configuration takes that level's tools.
    JexVp9EncoderCodingParams next = config;
    next.speedLevel = 3;
    ASSERT_EQ(JexVp9EncoderSetConfig(&e, &next), JEX_VP9_STS_OK);
    EXPECT_TRUE(same(e.speedTools, JexVp9EncSpeedToolsOf(3)));
    JexVp9EncoderDestruct(&e);
  };
  Outcome own, guided, twoBack, previous;
  code(0, &own);
  code(255, &guided);
  code(2, &twoBack);
  code(1, &previous);
  printf("guided from the previous picture alone: %llu bytes %.2f dB\n",
         (unsigned long long)previous.bytes, previous.psnr);
  // Searched, the frames one picture back code fewer bytes than guided.
  EXPECT_LT(own.bytes, previous.bytes);
  EXPECT_GT(own.psnr, previous.psnr - 0.3);
  printf(
      "level 2: %llu bytes %.2f dB; temporal layer 1 guided too: %llu bytes %.2f dB; "
      "temporal layer 0 too: %llu bytes %.2f dB\n",
      (unsigned long long)own.bytes, own.psnr, (unsigned long long)twoBack.bytes, twoBack.psnr,
      (unsigned long long)guided.bytes, guided.psnr);
  EXPECT_LT(own.bytes, guided.bytes);
  // At one quantiser: at most 0.3 dB below every frame guided, or 0.5 dB
  // where a fifth fewer bytes pay for it (about 0.8 dB at these rates).
  EXPECT_GT(own.psnr, guided.psnr - (own.bytes * 5 < guided.bytes * 4 ? 0.5 : 0.3));
  JexVp9EncoderModuleUninitialize();
}

namespace {

// A speed tool of the fast frames weighed against its own absence: the
// tool at its level-2 value codes what the level codes, set further it
// compares fewer samples than without it, every layer selection still
// decodes in libvpx to the reconstruction, and the bytes and quality stay
// close (a moving test card in three spatial and three temporal layers at
// level 2); level 0 has none of it.
struct SpeedToolCase {
  const char* name;
  uint8_t JexVp9EncSpeedTools::*field;
  uint8_t further;  // a value that searches less than the level's
};

using Vp9EncoderSpeedTool = Vp9EncoderModuleTest<SpeedToolCase>;

TEST_P(Vp9EncoderSpeedTool, SearchesLessAndStillDecodes) {
  const SpeedToolCase& c = GetParam();
  const uint32_t w = 352, h = 288, count = 9;
  const auto pictures = SpeedPictures("testsrc2", w, h, count);
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config =
      SpeedConfig(w, h, 3, 3, 80, 2);
  memset(config.intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly, 9);
  EXPECT_EQ(JexVp9EncSpeedToolsOf(0).*c.field, 0u);
  const uint8_t own = JexVp9EncSpeedToolsOf(2).*c.field;
  ASSERT_NE(own, 0u);
  const SpeedRun level = SpeedEncode(config, pictures);
  auto at = [&c](uint8_t v) { return [&c, v](JexVp9EncSpeedTools* t) { t->*c.field = v; }; };
  const SpeedRun same = SpeedEncode(config, pictures, at(own));
  const SpeedRun off = SpeedEncode(config, pictures, at(0));
  const SpeedRun on = SpeedEncode(config, pictures, at(c.further));
  ASSERT_EQ(level.coded.size(), count);
  ASSERT_EQ(same.coded.size(), count);
  ASSERT_EQ(off.coded.size(), count);
  ASSERT_EQ(on.coded.size(), count);
  EXPECT_EQ(same.work, level.work) << "the level's own value";
  uint64_t work[2] = {}, bytes[2] = {};
  double psnr[2] = {};
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(same.coded[i].layers, level.coded[i].layers) << "picture " << i;
    for (int k = 0; k < 2; ++k) {
      const SpeedRun& r = k == 0 ? off : on;
      for (const auto& f : r.coded[i].layers) bytes[k] += f.size();
      psnr[k] += SpeedPsnr(pictures[i], r.coded[i].recon[2], w, h) / count;
    }
  }
  for (int k = 0; k < 2; ++k)
    for (uint64_t v : (k == 0 ? off : on).work) work[k] += v;
  printf("%s off: %llu bytes %.2f dB %llu samples; at %u: %llu bytes %.2f dB %llu samples\n",
         c.name, (unsigned long long)bytes[0], psnr[0], (unsigned long long)work[0],
         (unsigned)c.further, (unsigned long long)bytes[1], psnr[1], (unsigned long long)work[1]);
  EXPECT_LT(work[1], work[0]);
  EXPECT_LT(bytes[1] * 10, bytes[0] * 11);
  EXPECT_GT(psnr[1], psnr[0] - 0.3);
  for (uint32_t layer = 0; layer < 3; ++layer)
    for (uint32_t temporal = 0; temporal < 3; ++temporal)
      EXPECT_EQ(SpeedLibvpx(on, layer, temporal), "")
          << "layers up to " << layer << ", temporal up to " << temporal;
}

// The early stop of the fast 8x8 search (in quantiser steps: two, as level
// 3 in a single temporal layer, and three, as level 3 in several) and the
// quiet plan (the root of the quantiser step its residual stays under).
INSTANTIATE_TEST_SUITE_P(
    Tools, Vp9EncoderSpeedTool,
    testing::Values(SpeedToolCase{"earlyStop", &JexVp9EncSpeedTools::earlyStop, 2},
                    SpeedToolCase{"earlyStopThreeSteps", &JexVp9EncSpeedTools::earlyStop, 3},
                    SpeedToolCase{"quietPlan", &JexVp9EncSpeedTools::quietPlan, 8}),
    [](const testing::TestParamInfo<SpeedToolCase>& info) { return std::string(info.param.name); });

// The fast 8x8 search's early end in a stream of several temporal layers
// (level 3's earlyStopLayered) against the single layer's (0: earlyStop's),
// a moving test card over nine pictures at one quantiser: with several
// temporal layers it compares fewer samples for about the same bytes and
// quality, and every layer selection still decodes in libvpx to the
// reconstruction; a stream of a single temporal layer codes the same bytes
// either way.
struct EarlyStopCase {
  uint32_t spatial, temporal, q;
};

using Vp9EncoderEarlyStopLayered = Vp9EncoderModuleTest<EarlyStopCase>;

TEST_P(Vp9EncoderEarlyStopLayered, SeveralTemporalLayersStopSooner) {
  const EarlyStopCase& c = GetParam();
  const uint32_t w = 352, h = 288, count = 9;
  const auto pictures = SpeedPictures("testsrc2", w, h, count);
  ASSERT_EQ(pictures.size(), count);
  const JexVp9EncSpeedTools level = JexVp9EncSpeedToolsOf(3);
  ASSERT_GT(level.earlyStopLayered, level.earlyStop);
  for (uint8_t l : {0, 1, 2}) EXPECT_EQ(JexVp9EncSpeedToolsOf(l).earlyStopLayered, 0u);
  JexVp9EncoderCodingParams config = SpeedConfig(w, h, c.spatial, c.temporal, c.q, 3);
  memset(config.intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly, 9);
  const SpeedRun sooner = SpeedEncode(config, pictures);
  const SpeedRun before =
      SpeedEncode(config, pictures, [](JexVp9EncSpeedTools* t) { t->earlyStopLayered = 0; });
  ASSERT_EQ(sooner.coded.size(), count);
  ASSERT_EQ(before.coded.size(), count);
  const uint32_t top = c.spatial - 1;
  uint64_t work[2] = {}, bytes[2] = {};
  double psnr[2] = {};
  bool same = true;
  for (uint32_t i = 0; i < count; ++i) {
    same = same && sooner.coded[i].layers == before.coded[i].layers;
    for (int k = 0; k < 2; ++k) {
      const SpeedCoded& coded = (k == 0 ? sooner : before).coded[i];
      for (const auto& f : coded.layers) bytes[k] += f.size();
      psnr[k] += SpeedPsnr(pictures[i], coded.recon[top], w, h) / count;
    }
  }
  for (int k = 0; k < 2; ++k)
    for (uint64_t v : (k == 0 ? sooner : before).work) work[k] += v;
  printf("at %u steps: %llu bytes %.2f dB %llu samples; at %u: %llu bytes %.2f dB %llu samples\n",
         (unsigned)level.earlyStopLayered, (unsigned long long)bytes[0], psnr[0],
         (unsigned long long)work[0], (unsigned)level.earlyStop, (unsigned long long)bytes[1],
         psnr[1], (unsigned long long)work[1]);
  if (c.temporal == 1) {
    EXPECT_TRUE(same) << "a single temporal layer";
    EXPECT_EQ(work[0], work[1]);
  } else {
    EXPECT_LT(work[0], work[1]);
    EXPECT_LT(bytes[0] * 10, bytes[1] * 11);
    EXPECT_GT(psnr[0], psnr[1] - 0.3);
  }
  for (const SpeedRun* run : {&sooner, &before})
    for (uint32_t layer = 0; layer < c.spatial; ++layer)
      for (uint32_t temporal = 0; temporal < c.temporal; ++temporal)
        EXPECT_EQ(SpeedLibvpx(*run, layer, temporal), "")
            << (run == &sooner ? "sooner" : "before") << ", layers up to " << layer
            << ", temporal up to " << temporal;
}

const EarlyStopCase kEarlyStopCases[] = {
    {3, 3, 80},
    {2, 3, 120},
    {2, 1, 80},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncoderEarlyStopLayered, testing::ValuesIn(kEarlyStopCases),
                         [](const testing::TestParamInfo<EarlyStopCase>& info) {
                           const EarlyStopCase& c = info.param;
                           return "s" + std::to_string(c.spatial) + "t" +
                                  std::to_string(c.temporal) + "_q" + std::to_string(c.q);
                         });


// The probability updates' branches tallied from the recorded symbols
// against the counting walk, at level 2 over ten pictures: where every
// layer's size is a multiple of the superblock the two code the same
// bytes; elsewhere the tally, which has the partition bits the writer
// codes at the picture's edge, codes about as many (within 1 %), and
// every layer selection of both decodes in libvpx to the reconstruction.
struct TallyCase {
  uint32_t width, height, spatial, temporal;
  const char* source;
  bool same;  // every layer a multiple of 64 by 64
};

using Vp9EncoderTallySymbols = Vp9EncoderModuleTest<TallyCase>;

TEST_P(Vp9EncoderTallySymbols, TheTallyUpdatesAsTheCountingDoes) {
  const TallyCase& c = GetParam();
  const uint32_t count = 10;
  const auto pictures = SpeedPictures(c.source, c.width, c.height, count);
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config =
      SpeedConfig(c.width, c.height, c.spatial, c.temporal, 100, 2);
  ASSERT_NE(JexVp9EncSpeedToolsOf(2).tallySymbols, 0u);
  EXPECT_EQ(JexVp9EncSpeedToolsOf(0).tallySymbols, 0u);
  const SpeedRun tallied = SpeedEncode(config, pictures);
  const SpeedRun counted =
      SpeedEncode(config, pictures, [](JexVp9EncSpeedTools* t) { t->tallySymbols = 0; });
  ASSERT_EQ(tallied.coded.size(), count);
  ASSERT_EQ(counted.coded.size(), count);
  uint64_t bytes[2] = {};
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t layer = 0; layer < c.spatial; ++layer) {
      bytes[0] += tallied.coded[i].layers[layer].size();
      bytes[1] += counted.coded[i].layers[layer].size();
      if (c.same) {
        EXPECT_EQ(tallied.coded[i].layers[layer], counted.coded[i].layers[layer])
            << "picture " << i << " layer " << layer;
      }
    }
  EXPECT_LT(bytes[0] * 100, bytes[1] * 101);
  EXPECT_LT(bytes[1] * 100, bytes[0] * 101);
  for (const SpeedRun* run : {&tallied, &counted})
    for (uint32_t layer = 0; layer < c.spatial; ++layer)
      for (uint32_t temporal = 0; temporal < c.temporal; ++temporal)
        EXPECT_EQ(SpeedLibvpx(*run, layer, temporal), "")
            << (run == &tallied ? "tallied" : "counted") << ", layers up to " << layer
            << ", temporal up to " << temporal;
}

const TallyCase kTallyCases[] = {
    {512, 256, 3, 3, "testsrc2", true},
    {256, 128, 2, 1, "mandelbrot", true},
    {352, 288, 3, 3, "testsrc2", false},
    {99, 101, 2, 2, "mandelbrot", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncoderTallySymbols, testing::ValuesIn(kTallyCases),
                         [](const testing::TestParamInfo<TallyCase>& info) {
                           const TallyCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_" + c.source;
                         });
}  // namespace

namespace {

// The layer below tried sooner in the fast frames of a stream of a single
// temporal layer (level 3's inter-layer scale) against the intra
// threshold's scale alone (scale 0), 30 pictures of the camera-like clip at
// a fine fixed quantiser: the top layer comes out with fewer bytes for its
// quality (its bytes times 10^(-PSNR/20) lower; here 10 % fewer bytes at
// 0.13 dB more), and every layer selection of both decodes in libvpx to
// the reconstruction. A stream of several temporal layers codes the same
// bytes either way.
struct InterLayerScaleCase {
  uint32_t width, height, spatial, temporal, q;
};

using Vp9EncoderInterLayerScale = Vp9EncoderModuleTest<InterLayerScaleCase>;

// Codes the case at level 3 with the tool and with it at 0 (the intra
// threshold's scale alone); compares the top layer's pictures the tool
// acts on (every picture of a single temporal layer; temporal layer 0's,
// the key picture left out, of several), asks the streams the tool does not
// act on to come out the same, and every layer selection of both to decode
// in libvpx to the reconstruction. Both keep the top layer's 64x64 merges
// (smallTopLargestMerge at 0) and its fast modes (smallTopModeCheck at
// 0), as the tool's gain was measured: merging up to 32x32 in the top
// layer of a small picture takes it at a fixed quantiser (at 360p in three
// layers of each kind the tool then leaves the measure 0.4 % higher, where
// alone it lowered it by more than 1 %), and so does the mode check at
// 270p in three spatial layers (0.2 % higher), while with all of them the
// stream needs fewer bits over the camera's rates than with the tool alone
// (BD-rate against libvpx speed 7 at 360p in three layers of each kind
// from +0.6 to -2.5 %).
void ExpectTheLayerBelowTriedSooner(const InterLayerScaleCase& c,
                                    uint8_t JexVp9EncSpeedTools::* tool, bool layered,
                                    double gain) {
  const uint32_t count = 30;
  vp9cameraclip::Options o;
  o.width = c.width, o.height = c.height;
  const auto pictures = vp9cameraclip::Scene(o).Pictures(count);
  ASSERT_NE(JexVp9EncSpeedToolsOf(3).*tool, 0u);
  for (uint8_t level : {0, 1, 2}) EXPECT_EQ(JexVp9EncSpeedToolsOf(level).*tool, 0u);
  const JexVp9EncoderCodingParams config =
      SpeedConfig(c.width, c.height, c.spatial, c.temporal, c.q, 3);
  const SpeedRun sooner = SpeedEncode(config, pictures, [](JexVp9EncSpeedTools* t) {
    t->smallTopLargestMerge = 0;
    t->smallTopModeCheck = 0;
  });
  const SpeedRun before = SpeedEncode(config, pictures, [tool](JexVp9EncSpeedTools* t) {
    t->*tool = 0;
    t->smallTopLargestMerge = 0;
    t->smallTopModeCheck = 0;
  });
  ASSERT_EQ(sooner.coded.size(), count);
  ASSERT_EQ(before.coded.size(), count);
  const uint32_t top = c.spatial - 1, period = layered ? 1u << (c.temporal - 1) : 1u;
  double bytes[2] = {}, psnr[2] = {};
  uint32_t compared = 0;
  for (uint32_t i = layered ? period : 0; i < count; i += period, ++compared)
    for (int k = 0; k < 2; ++k) {
      const SpeedCoded& coded = (k == 0 ? sooner : before).coded[i];
      bytes[k] += (double)coded.layers[top].size();
      psnr[k] += SpeedPsnr(pictures[i], coded.recon[top], c.width, c.height);
    }
  for (double& p : psnr) p /= (double)compared;
  bool same = true;
  for (uint32_t i = 0; i < count; ++i)
    same = same && sooner.coded[i].layers == before.coded[i].layers;
  printf("sooner %.0f bytes %.2f dB; before %.0f bytes %.2f dB\n", bytes[0], psnr[0], bytes[1],
         psnr[1]);
  if ((c.temporal > 1) != layered) {
    EXPECT_TRUE(same) << (layered ? "a single temporal layer" : "several temporal layers");
  } else {
    EXPECT_LT(bytes[0] * pow(10.0, -psnr[0] / 20), gain * bytes[1] * pow(10.0, -psnr[1] / 20));
  }
  for (const SpeedRun* run : {&sooner, &before})
    for (uint32_t layer = 0; layer < c.spatial; ++layer)
      for (uint32_t temporal = 0; temporal < c.temporal; ++temporal)
        EXPECT_EQ(SpeedLibvpx(*run, layer, temporal), "")
            << (run == &sooner ? "sooner" : "before") << ", layers up to " << layer
            << ", temporal up to " << temporal;
}

TEST_P(Vp9EncoderInterLayerScale, TheLayerBelowIsTriedSoonerInASingleTemporalLayer) {
  ExpectTheLayerBelowTriedSooner(GetParam(), &JexVp9EncSpeedTools::interLayerScaleSingle, false,
                                 1.0);
}

const InterLayerScaleCase kInterLayerScaleCases[] = {
    {640, 360, 2, 1, 40},
    {480, 270, 3, 1, 60},
    {480, 270, 3, 3, 40},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncoderInterLayerScale, testing::ValuesIn(kInterLayerScaleCases),
                         [](const testing::TestParamInfo<InterLayerScaleCase>& info) {
                           const InterLayerScaleCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal);
                         });

// The same in temporal layer 0 of a stream of several temporal layers
// (level 3's layered inter-layer scale against the intra threshold's
// scale alone), at quantisers where such streams sit at camera rates: the
// top layer's pictures of temporal layer 0 come out with their bytes
// times 10^(-PSNR/20) at least 1 % lower (here 3 to 7 % fewer bytes for
// 0.01 dB less at 360p and 540p in 3x3 layers, 6 % fewer for 0.13 dB less
// at 270p in 2x3), and every layer selection of both decodes in libvpx to
// the reconstruction; a stream of a single temporal layer codes the same
// bytes either way.
using Vp9EncoderInterLayerScaleLayered = Vp9EncoderModuleTest<InterLayerScaleCase>;

TEST_P(Vp9EncoderInterLayerScaleLayered, TheLayerBelowIsTriedSoonerInTemporalLayerZero) {
  ExpectTheLayerBelowTriedSooner(GetParam(), &JexVp9EncSpeedTools::interLayerScaleLayered, true,
                                 0.99);
}

const InterLayerScaleCase kInterLayerScaleLayeredCases[] = {
    {640, 360, 3, 3, 120},
    {960, 540, 3, 3, 140},
    {480, 270, 2, 3, 140},
    {640, 360, 2, 1, 120},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncoderInterLayerScaleLayered,
                         testing::ValuesIn(kInterLayerScaleLayeredCases),
                         [](const testing::TestParamInfo<InterLayerScaleCase>& info) {
                           const InterLayerScaleCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_q" + std::to_string(c.q);
                         });

// Level 3's tools for the top layer of a small picture against their
// absence (the tool at 0), 30 pictures of the camera-like clip at a fixed
// quantiser: merging its fast frames' blocks, and planning its quiet
// blocks, up to 32x32 rather than 64x64 (smallTopLargestMerge: at 360p in
// two spatial layers 5 % fewer bytes for 0.05 dB more; elsewhere 3 % more
// bytes for 0.06 to 0.14 dB more, which the measure weighs as about even
// at one quantiser, while over the rates of 0.3 to 4 Mbit/s each needs
// fewer bits for the same quality), and weighing the NEWMV vectors of the
// fast searches against the decoder's candidates (smallTopModeCheck: 0.05
// to 3.6 % fewer bytes for the same quality here), and the small rounding
// of the luma of its inter blocks where their error is a camera's grain
// (smallTopGrainRounding: at quantiser indices 40 and 60 16 to 31 %
// fewer bytes for 0.15 to 1.3 dB less, the measure 0.74 to 0.87, bound 0.9;
// at indices 80 and 100, below the limit the camera's grain raises, 14 %
// fewer bytes for 0.16 to 0.45 dB less, the measure 0.88 and 0.90; 0.98
// without the raise). A moving test card (testsrc2), whose flat areas hold
// no grain, keeps the quantiser's own rounding at those indices: only its
// blocks whose quantiser lies below 72 take the small rounding, 0.1 and
// 1.4 % fewer bytes for 0.09 and 0.32 dB less, the measure 1.01 and 1.02,
// bound 1.03 and 1.05 (the rounding at those indices too lost 1.4 and 1.5
// dB, 1.14 and 1.13). Its loop filter at ten sixteenths of the line's
// level below index 120 (smallTopFilterShare): 0.4 to 2.5 % fewer bytes
// for the same quality or more at indices 60 and 80, as many at 270p in
// three layers of each kind, the test card within a per cent; from index
// 120 the table's level, the same bytes. At most 640x360 the
// layers below code the same bytes and the top layer other bytes, its
// bytes times 10^(-PSNR/20) under the case's bound times those without
// the tool; a larger picture codes the same bytes either way; every layer
// selection of both decodes in libvpx to the reconstruction.
struct SmallTopToolCase {
  const char* name;
  uint8_t JexVp9EncSpeedTools::*field;
  uint8_t level;  // level 3's value
  uint32_t width, height, spatial, temporal, q;
  bool changes;                    // the tool acts on the top layer (at most 640x360 samples)
  double bound;                    // of the top layer's bytes times 10^(-PSNR/20)
  const char* content = "camera";  // the camera clip, or a lavfi source
};

using Vp9EncoderSmallTopTool = Vp9EncoderModuleTest<SmallTopToolCase>;

TEST_P(Vp9EncoderSmallTopTool, TheTopLayerOfASmallPictureCodesBetter) {
  const SmallTopToolCase& c = GetParam();
  const uint32_t count = 30;
  vp9cameraclip::Options o;
  o.width = c.width, o.height = c.height;
  const auto pictures = std::string(c.content) == "camera"
                            ? vp9cameraclip::Scene(o).Pictures(count)
                            : SpeedPictures(c.content, c.width, c.height, count);
  ASSERT_EQ(pictures.size(), count);
  ASSERT_EQ(JexVp9EncSpeedToolsOf(3).*c.field, c.level);
  for (uint8_t l : {0, 1, 2}) EXPECT_EQ(JexVp9EncSpeedToolsOf(l).*c.field, 0u);
  const JexVp9EncoderCodingParams config =
      SpeedConfig(c.width, c.height, c.spatial, c.temporal, c.q, 3);
  const SpeedRun with = SpeedEncode(config, pictures);
  const SpeedRun without =
      SpeedEncode(config, pictures, [&c](JexVp9EncSpeedTools* t) { t->*c.field = 0; });
  ASSERT_EQ(with.coded.size(), count);
  ASSERT_EQ(without.coded.size(), count);
  const uint32_t top = c.spatial - 1;
  double bytes[2] = {}, psnr[2] = {};
  bool sameBelow = true, sameTop = true;
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t layer = 0; layer < top; ++layer)
      sameBelow = sameBelow && with.coded[i].layers[layer] == without.coded[i].layers[layer];
    sameTop = sameTop && with.coded[i].layers[top] == without.coded[i].layers[top];
    for (int k = 0; k < 2; ++k) {
      const SpeedCoded& coded = (k == 0 ? with : without).coded[i];
      bytes[k] += (double)coded.layers[top].size();
      psnr[k] += SpeedPsnr(pictures[i], coded.recon[top], c.width, c.height) / count;
    }
  }
  printf("%s: with %.0f bytes %.2f dB; without %.0f bytes %.2f dB\n", c.name, bytes[0], psnr[0],
         bytes[1], psnr[1]);
  EXPECT_TRUE(sameBelow) << "the layers below";
  if (c.changes) {
    EXPECT_FALSE(sameTop);
    EXPECT_LT(bytes[0] * pow(10.0, -psnr[0] / 20),
              c.bound * bytes[1] * pow(10.0, -psnr[1] / 20));
  } else {
    EXPECT_TRUE(sameTop) << "a picture larger than 640x360, or a quantiser the tool leaves";
  }
  for (const SpeedRun* run : {&with, &without})
    for (uint32_t layer = 0; layer < c.spatial; ++layer)
      for (uint32_t temporal = 0; temporal < c.temporal; ++temporal)
        EXPECT_EQ(SpeedLibvpx(*run, layer, temporal), "")
            << (run == &with ? "with" : "without") << ", layers up to " << layer
            << ", temporal up to " << temporal;
}

constexpr auto kMerge = &JexVp9EncSpeedTools::smallTopLargestMerge;
constexpr auto kModeCheck = &JexVp9EncSpeedTools::smallTopModeCheck;
constexpr auto kGrain = &JexVp9EncSpeedTools::smallTopGrainRounding;
constexpr auto kFilter = &JexVp9EncSpeedTools::smallTopFilterShare;

const SmallTopToolCase kSmallTopToolCases[] = {
    {"merge", kMerge, 2, 640, 360, 2, 1, 60, true, 0.98},
    {"merge", kMerge, 2, 480, 270, 3, 3, 80, true, 1.02},
    {"merge", kMerge, 2, 640, 360, 1, 1, 100, true, 1.02},
    {"merge", kMerge, 2, 704, 396, 2, 1, 60, false, 1.0},
    {"modeCheck", kModeCheck, 1, 640, 360, 2, 1, 60, true, 1.0},
    {"modeCheck", kModeCheck, 1, 480, 270, 3, 3, 80, true, 1.0},
    {"modeCheck", kModeCheck, 1, 640, 360, 1, 1, 100, true, 1.0},
    {"modeCheck", kModeCheck, 1, 704, 396, 2, 1, 60, false, 1.0},
    {"grainRounding", kGrain, 2, 640, 360, 2, 1, 60, true, 0.9},
    {"grainRounding", kGrain, 2, 480, 270, 3, 3, 60, true, 0.9},
    {"grainRounding", kGrain, 2, 640, 360, 1, 1, 40, true, 0.9},
    {"grainRounding", kGrain, 2, 640, 360, 2, 1, 100, true, 0.95},
    {"grainRounding", kGrain, 2, 352, 288, 3, 3, 80, true, 0.92},
    {"grainRounding", kGrain, 2, 704, 396, 2, 1, 60, false, 1.0},
    {"grainRounding", kGrain, 2, 352, 288, 3, 3, 80, true, 1.03, "testsrc2"},
    {"grainRounding", kGrain, 2, 640, 360, 2, 1, 100, true, 1.05, "testsrc2"},
    {"filterShare", kFilter, 10, 640, 360, 2, 1, 60, true, 1.0},
    {"filterShare", kFilter, 10, 640, 360, 1, 1, 60, true, 1.0},
    {"filterShare", kFilter, 10, 640, 360, 2, 1, 80, true, 1.0},
    {"filterShare", kFilter, 10, 480, 270, 3, 3, 60, true, 1.0},
    {"filterShare", kFilter, 10, 640, 360, 2, 1, 140, false, 1.0},
    {"filterShare", kFilter, 10, 704, 396, 2, 1, 45, false, 1.0},
    {"filterShare", kFilter, 10, 640, 360, 2, 1, 60, true, 1.01, "testsrc2"},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9EncoderSmallTopTool, testing::ValuesIn(kSmallTopToolCases),
                         [](const testing::TestParamInfo<SmallTopToolCase>& info) {
                           const SmallTopToolCase& c = info.param;
                           const std::string content = std::string(c.content) == "camera"
                                                           ? ""
                                                           : std::string("_") + c.content;
                           return std::string(c.name) + content + "_" + std::to_string(c.width) +
                                  "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_q" + std::to_string(c.q);
                         });

}  // namespace

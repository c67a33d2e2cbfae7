// The spatial pre-filter levels and the layers' quality levels, moved by
// graceful degradation's long-term average of each layer's quantiser.
#include "jex/video/vp9/codec/encoder/jexvp9encspatialgd.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

// One picture a second: the long-term average weighs six pictures, so a
// few pictures move it across a threshold.
JexVp9EncoderCodingParams SpatialGdParams(uint32_t w, uint32_t h, uint32_t layers, uint8_t mode) {
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.numSpatialLayers = layers;
  config.frameRate = 1;
  config.speedLevel = 3;
  config.initialQuantiser = 255;  // fixed: the worst quantiser of the bounds 1..255
  config.spatialFilter = mode;
  return config;
}

// Codes the picture (a key picture when asked) and checks that libvpx
// decodes the whole stream to the top layer's reconstruction and layer 0's
// frames alone to layer 0's; the layer frames' sizes into sizes.
class SpatialGdStream {
 public:
  explicit SpatialGdStream(JexVp9Encoder* e) : e_(e) {
    ok_ = vpx_codec_dec_init(&all_, vpx_codec_vp9_dx(), nullptr, 0) == VPX_CODEC_OK &&
          vpx_codec_dec_init(&base_, vpx_codec_vp9_dx(), nullptr, 0) == VPX_CODEC_OK;
  }
  ~SpatialGdStream() {
    vpx_codec_destroy(&all_);
    vpx_codec_destroy(&base_);
  }
  void Code(const Picture& p, bool key, uint64_t sizes[JEX_VP9_ENCODER_MAX_SLYRS]) {
    ASSERT_TRUE(ok_);
    uint64_t size = 0;
    ASSERT_EQ(JexVp9EncoderEncode(e_, p.y.data(), p.width, p.u.data(), p.v.data(),
                                  (p.width + 1) / 2, key, out_.data(), out_.size(), &size, sizes),
              JEX_VP9_STS_OK);
    Check(&all_, out_.data(), size, e_->numLayers - 1);
    if (e_->numLayers > 1) Check(&base_, out_.data(), sizes[0], 0);
  }

 private:
  void Check(vpx_codec_ctx_t* ctx, const uint8_t* data, uint64_t size, uint32_t layer) {
    ASSERT_EQ(vpx_codec_decode(ctx, data, (unsigned)size, nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = nullptr;
    for (const vpx_image_t* next; (next = vpx_codec_get_frame(ctx, &it)) != nullptr;) img = next;
    ASSERT_NE(img, nullptr);
    const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(e_, layer);
    ASSERT_EQ(img->d_w, rec->width);
    for (uint32_t r = 0; r < rec->height; ++r)
      ASSERT_EQ(memcmp(img->planes[0] + (size_t)r * img->stride[0],
                       rec->y + (size_t)r * rec->lumaPitch, rec->width),
                0)
          << "layer " << layer << " row " << r;
  }
  JexVp9Encoder* e_;
  vpx_codec_ctx_t all_, base_;
  bool ok_ = false;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(1 << 20);
};

// Uniform noise in every plane: no picture predicts the next, so a low
// rate holds the quantiser at its maximum.
Picture SpatialGdNoise(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p{w, h, {}, {}, {}};
  std::mt19937 rng(seed);
  for (std::vector<uint8_t>* plane : {&p.y, &p.u, &p.v}) {
    plane->resize(plane == &p.y ? (size_t)w * h : (size_t)((w + 1) / 2) * ((h + 1) / 2));
    for (uint8_t& v : *plane) v = (uint8_t)(rng() & 0xFF);
  }
  return p;
}

class Vp9EncSpatialGd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
  JexTestLogCaptureOptions GdLog() {
    return {.filter = "info@JexVideoCodecCommon", .category = "JexVideoCodecCommon",
            .onlyCategory = true};
  }
};

TEST_F(Vp9EncSpatialGd, QualityLevelsAndTheStrengthQuantiser) {
  JexGdState g;
  const uint32_t zero[4] = {};
  JexGdStateConstruct(&g, 3, zero, zero, zero);  // 22727, 36363, 63636, 77272
  const struct {
    uint32_t longTerm;
    bool capped;
    uint8_t level;
  } cases[] = {{0, false, 4},     {22727, false, 4}, {22728, false, 3}, {36363, false, 3},
               {36364, false, 2}, {63637, false, 2}, {77272, false, 2}, {77273, false, 1},
               {100000, false, 1}, {0, true, 2},     {50000, true, 2},  {90000, true, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(JexVp9EncQualityLevelOf_(&g, c.longTerm, c.capped), c.level)
        << c.longTerm << (c.capped ? " capped" : "");
  // Quantiser indexes count on the strength rule's 0..51 scale.
  const struct {
    uint32_t index;
    int16_t quantiser;
  } scale[] = {{0, 0}, {2, 0}, {3, 1}, {75, 15}, {185, 37}, {255, 51}, {4000, 51}};
  for (const auto& s : scale)
    EXPECT_EQ(JexVp9EncSpatialFilterQuantiser_(s.index), s.quantiser) << s.index;
}

// A quantiser held at the top of its bounds raises the adaptive level one
// step at a time up to 4 (each step logged, the quality level capped at 2
// while the filter is on); one at the bottom lowers it step by step to 0,
// and the quality level then climbs to 4. Every picture decodes to the
// reconstruction.
TEST_F(Vp9EncSpatialGd, TheAdaptiveLevelFollowsTheLongRunQuantiser) {
  JexTestLogCapture log(GdLog());
  JexVp9EncoderCodingParams config = SpatialGdParams(64, 64, 1, JEX_SPATIALFILTER_Adaptive);
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstruct(&e, &config, nullptr), nullptr);
  EXPECT_EQ(JexVp9EncGetLayerQualityLevel(&e, 0), 2);  // the neutral average
  SpatialGdStream stream(&e);
  uint64_t sizes[JEX_VP9_ENCODER_MAX_SLYRS];
  std::vector<uint32_t> levels;
  uint32_t picture = 0;
  for (; picture < 12; ++picture) {
    stream.Code(MakePicture(64, 64, picture), false, sizes);
    levels.push_back(JexVp9EncGetLayerSpatialFilterLevel(&e, 0));
    if (levels.back() != 0) {
      EXPECT_LE(JexVp9EncGetLayerQualityLevel(&e, 0), 2);
    }
  }
  EXPECT_EQ(levels, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4}));
  for (uint32_t level = 1; level <= 4; ++level)
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                        "increasing spatial filtering filtering level " + std::to_string(level)),
              1)
        << log.Dump();
  // The quantiser at the bottom of the bounds.
  config.initialQuantiser = 1;
  ASSERT_EQ(JexVp9EncoderSetConfig(&e, &config), JEX_VP9_STS_OK);
  levels.clear();
  for (; picture < 30 && JexVp9EncGetLayerQualityLevel(&e, 0) != 4; ++picture) {
    stream.Code(MakePicture(64, 64, picture), false, sizes);
    levels.push_back(JexVp9EncGetLayerSpatialFilterLevel(&e, 0));
  }
  EXPECT_EQ(JexVp9EncGetLayerQualityLevel(&e, 0), 4);
  EXPECT_EQ(levels.back(), 0u);
  for (size_t i = 1; i < levels.size(); ++i) {
    EXPECT_LE(levels[i], levels[i - 1]);
    EXPECT_GE(levels[i] + 1, levels[i - 1]);
  }
  for (uint32_t level = 0; level <= 3; ++level)
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                        "decreasing spatial filtering filtering level " + std::to_string(level)),
              1)
        << log.Dump();
  JexVp9EncoderDestruct(&e);
}

// The adaptive mode filters at the level it reached exactly as the fixed
// mode of that level does: the same key picture, after a picture at the
// same quantiser, codes to the same bytes.
TEST_F(Vp9EncSpatialGd, AnAdaptiveLevelFiltersAsTheFixedLevel) {
  JexVp9EncoderCodingParams config = SpatialGdParams(64, 64, 1, JEX_SPATIALFILTER_Adaptive);
  JexVp9Encoder adaptive;
  ASSERT_NE(JexVp9EncoderConstruct(&adaptive, &config, nullptr), nullptr);
  SpatialGdStream stream(&adaptive);
  uint64_t sizes[JEX_VP9_ENCODER_MAX_SLYRS];
  std::vector<uint8_t> out(1 << 20);
  uint32_t picture = 0;
  for (uint32_t level : {2u, 3u}) {
    SCOPED_TRACE("level " + std::to_string(level));
    while (JexVp9EncGetLayerSpatialFilterLevel(&adaptive, 0) < level && picture < 20)
      stream.Code(MakePicture(64, 64, picture++), false, sizes);
    ASSERT_EQ(JexVp9EncGetLayerSpatialFilterLevel(&adaptive, 0), level);
    const Picture p = MakePicture(64, 64, 100 + level);
    stream.Code(p, true, sizes);
    const uint64_t adaptiveSize = sizes[0];
    JexVp9EncoderCodingParams fixedConfig = SpatialGdParams(64, 64, 1, (uint8_t)level);
    JexVp9Encoder fixed;
    ASSERT_NE(JexVp9EncoderConstruct(&fixed, &fixedConfig, nullptr), nullptr);
    const Picture first = MakePicture(64, 64, 200);
    uint64_t size = 0;
    for (const Picture* q : {&first, &p})
      ASSERT_EQ(JexVp9EncoderEncode(&fixed, q->y.data(), 64, q->u.data(), q->v.data(), 32, true,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
    EXPECT_EQ(size, adaptiveSize);
    EXPECT_EQ(JexVp9EncGetLayerSpatialFilterLevel(&fixed, 0), level);
    JexVp9EncoderDestruct(&fixed);
  }
  JexVp9EncoderDestruct(&adaptive);
}

// None, Level1 and Level2 keep their levels from the first picture on,
// whatever the quantiser; the quality level is not capped.
TEST_F(Vp9EncSpatialGd, FixedModesKeepTheirLevels) {
  const struct {
    uint8_t mode;
    uint32_t level;
  } cases[] = {{JEX_SPATIALFILTER_None, 0},
               {JEX_SPATIALFILTER_Level1, 2},
               {JEX_SPATIALFILTER_Level2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    JexTestLogCapture log(GdLog());
    JexVp9EncoderCodingParams config = SpatialGdParams(64, 64, 1, c.mode);
    JexVp9Encoder e;
    ASSERT_NE(JexVp9EncoderConstruct(&e, &config, nullptr), nullptr);
    SpatialGdStream stream(&e);
    uint64_t sizes[JEX_VP9_ENCODER_MAX_SLYRS];
    for (uint32_t i = 0; i < 8; ++i) {
      stream.Code(MakePicture(64, 64, i), false, sizes);
      EXPECT_EQ(JexVp9EncGetLayerSpatialFilterLevel(&e, 0), c.level) << i;
    }
    EXPECT_GT(JexVp9EncGetLayerLongTermQp(&e, 0), 77272u);
    EXPECT_EQ(JexVp9EncGetLayerQualityLevel(&e, 0), 1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "spatial filtering filtering level"), 0) << log.Dump();
    JexVp9EncoderDestruct(&e);
  }
}

// Two spatial layers starved of rate: while layer 0's rate is limited its
// own level climbs to 3 (logged for the base layer) and its source is
// smoothed, so its frames change from the first step on; unlimited, its
// level stays 0. Both layers decode to their reconstructions throughout.
TEST_F(Vp9EncSpatialGd, ARateLimitedBaseLayerSmoothsItsSourceAtItsOwnLevel) {
  std::vector<uint64_t> baseSizes[2];
  std::vector<uint32_t> baseLevels[2];
  for (uint8_t limited : {0, 1}) {
    SCOPED_TRACE(limited ? "rate-limited" : "not rate-limited");
    JexTestLogCapture log(GdLog());
    JexVp9EncoderCodingParams config = SpatialGdParams(128, 96, 2, JEX_SPATIALFILTER_Adaptive);
    config.minQuantiser = 200;
    config.maxQuantiser = 210;
    JexVp9Encoder e;
    ASSERT_NE(JexVp9EncoderConstruct(&e, &config, nullptr), nullptr);
    ASSERT_EQ(JexVp9EncoderSetLayerBitRate(&e, 0, 0, 1, limited), JEX_VP9_STS_OK);
    ASSERT_EQ(JexVp9EncoderSetLayerBitRate(&e, 1, 0, 2, 0), JEX_VP9_STS_OK);
    SpatialGdStream stream(&e);
    uint64_t sizes[JEX_VP9_ENCODER_MAX_SLYRS];
    for (uint32_t i = 0; i < 12; ++i) {
      stream.Code(SpatialGdNoise(128, 96, i), false, sizes);
      baseSizes[limited].push_back(sizes[0]);
      baseLevels[limited].push_back(JexVp9EncGetLayerSpatialFilterLevel(&e, 0));
    }
    EXPECT_EQ(baseLevels[limited].back(), limited ? 3u : 0u);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "for BL"), limited ? 3 : 0) << log.Dump();
    // The top layer's adaptive level climbs either way.
    EXPECT_GT(JexVp9EncGetLayerSpatialFilterLevel(&e, 1), 0u);
    EXPECT_LE(JexVp9EncGetLayerQualityLevel(&e, 1), 2);
    JexVp9EncoderDestruct(&e);
  }
  // Identical until the base layer's first step, different after it.
  size_t first = 0;
  while (first < baseLevels[1].size() && baseLevels[1][first] == 0) ++first;
  ASSERT_LT(first + 1, baseSizes[1].size());
  for (size_t i = 0; i <= first; ++i) EXPECT_EQ(baseSizes[0][i], baseSizes[1][i]) << i;
  bool differs = false;
  for (size_t i = first + 1; i < baseSizes[1].size(); ++i)
    differs = differs || baseSizes[0][i] != baseSizes[1][i];
  EXPECT_TRUE(differs);
}

// A configuration's adaptive mode reaches the encoder (drawn pictures are
// coded unfiltered), and its spatial thresholds reach graceful
// degradation with the first picture.
TEST_F(Vp9EncSpatialGd, AConfigurationsModeAndThresholdsReachTheEncoder) {
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, 1, JexMemoryGetAllocator()), nullptr);
  ASSERT_EQ(JexVp9EncoderConfigSetResolution(&c, 64, 64), (JexVp9Sts)JEX_VP9STS_Ok);
  JexVp9EncoderConfigSetSpatialFilter(&c, JEX_SPATIALFILTER_Adaptive);
  JexVp9EncoderCodingParams p;
  ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&p, &c), (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(p.spatialFilter, JEX_SPATIALFILTER_Adaptive);
  JexVp9EncoderConfigSetSynthetic(&c, true);
  ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&p, &c), (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(p.spatialFilter, JEX_SPATIALFILTER_None);
  JexVp9EncoderConfigSetSynthetic(&c, false);
  JexVideoGracefulDegradationConfig gd;
  ASSERT_NE(JexVideoGracefulDegradationConfigConstructCopy(
                &gd, &JexVp9EncoderConfigGet(&c)->gracefulDegradation),
            nullptr);
  const uint32_t table[4] = {5, 8, 15, 50};
  JexVector<uint32_t> v;
  ASSERT_NE(JexVectorUint32ConstructRange(&v, table, table + 4, JexMemoryGetAllocator()), nullptr);
  ASSERT_NE(JexVideoGracefulDegradationConfigSetTblSpatialGdQpThreshold(&gd, &v), nullptr);
  JexVectorUint32Destruct(&v);
  JexVp9EncoderConfigSetGracefulDegradation(&c, &gd);
  JexVideoGracefulDegradationConfigDestruct(&gd);
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &c, nullptr, nullptr), nullptr);
  EXPECT_EQ(e.config.spatialFilter, JEX_SPATIALFILTER_Adaptive);
  const Picture pic = MakePicture(64, 64, 1);
  std::vector<uint8_t> out(1 << 20);
  uint64_t size = 0;
  ASSERT_EQ(JexVp9EncoderEncode(&e, pic.y.data(), 64, pic.u.data(), pic.v.data(), 32, false,
                                out.data(), out.size(), &size, nullptr),
            JEX_VP9_STS_OK);
  EXPECT_EQ(e.gd.spatialGdQp[2], 15u * 100000 / 22);
  EXPECT_EQ(e.gd.spatialGdQp[3], 50u * 100000 / 22);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&c);
}

}  // namespace

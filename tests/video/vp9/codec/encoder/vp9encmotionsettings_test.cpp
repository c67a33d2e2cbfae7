// Motion search per layer and temporal layer: the operating mode's CPU
// profiles give each temporal layer its accuracy and layer 0 its range; a
// whole-pixel temporal layer codes only whole-pixel vectors (read back by
// the project's decoder, and decoded by libvpx to the reconstruction);
// the layers above 0 search 2 by 2, layer 0 over its configured range,
// which bounds the motion its vectors follow.
#include <gtest/gtest.h>
#include <math.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

namespace vp9encmotionsettings_test {

constexpr uint32_t kSubPelNone = 0, kSubPelHalfQuarter = 1, kSubPelQuarter = 2;

// I420 of a smooth pattern moved by (dx, dy) pixels (fractions too) per
// picture, with a sharper term so that sub-pixel vectors pay off.
std::vector<uint8_t> MovingPicture(uint32_t w, uint32_t h, double x, double y) {
  std::vector<uint8_t> p((size_t)w * h * 3 / 2, 128);
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      const double u = j + x, v = i + y;
      const double value = 128 + 50 * sin(u / 5.3) + 40 * cos(v / 4.1) + 20 * sin((u + v) / 2.7);
      p[(size_t)i * w + j] = (uint8_t)lrint(std::max(0.0, std::min(255.0, value)));
    }
  for (size_t k = 0; k < (size_t)w * h / 2; ++k)
    p[(size_t)w * h + k] = (uint8_t)(128 + (int)(20 * sin(k / 37.0)));
  return p;
}

// A flat picture with a smooth round blob of radius 20 centred at (cx, cy).
std::vector<uint8_t> BlobPicture(uint32_t w, uint32_t h, int32_t cx, int32_t cy) {
  std::vector<uint8_t> p((size_t)w * h * 3 / 2, 128);
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      const double d2 = (double)((int32_t)j - cx) * ((int32_t)j - cx) +
                        (double)((int32_t)i - cy) * ((int32_t)i - cy);
      p[(size_t)i * w + j] = (uint8_t)lrint(60 + 150 * exp(-d2 / 200.0));
    }
  return p;
}

struct MotionFrame {
  std::vector<uint8_t> data;
  std::vector<uint8_t> recon;  // I420 of the visible size
  uint32_t temporalLayer;
  int32_t rangeX, rangeY;
  uint32_t subPel;
};

std::vector<MotionFrame> EncodeMotion(const JexVp9EncoderCodingParams& params,
                                      const std::vector<std::vector<uint8_t>>& pictures) {
  std::vector<MotionFrame> frames;
  JexVp9Encoder e;
  if (JexVp9EncoderConstruct(&e, &params, nullptr) == nullptr) return frames;
  const uint32_t w = params.width, h = params.height;
  for (const auto& p : pictures) {
    MotionFrame f;
    f.data.resize((size_t)w * h * 4 + 4096);
    uint64_t size = 0;
    if (JexVp9EncoderEncode(&e, p.data(), w, p.data() + (size_t)w * h,
                            p.data() + (size_t)w * h * 5 / 4, w / 2, false, f.data.data(),
                            f.data.size(), &size, nullptr) != JEX_VP9_STS_OK)
      break;
    f.data.resize(size);
    f.temporalLayer = JexVp9EncoderGetLastTemporalLayer(&e);
    EXPECT_TRUE(JexVp9EncoderGetLayerMotionSearch(&e, 0, &f.rangeX, &f.rangeY, &f.subPel));
    const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(&e, 0);
    for (int plane = 0; plane < 3; ++plane) {
      const uint8_t* base = plane == 0 ? rec->y : plane == 1 ? rec->u : rec->v;
      const uint32_t pitch = plane == 0 ? rec->lumaPitch : rec->chromaPitch;
      const uint32_t pw = plane == 0 ? w : w / 2, ph = plane == 0 ? h : h / 2;
      for (uint32_t r = 0; r < ph; ++r)
        f.recon.insert(f.recon.end(), base + (size_t)r * pitch, base + (size_t)r * pitch + pw);
    }
    frames.push_back(std::move(f));
  }
  JexVp9EncoderDestruct(&e);
  return frames;
}

// Per picture, the inter vectors the project's decoder reads (every 8x8
// unit's four sub-block vectors), after each picture.
std::vector<std::vector<JexVp9Mv>> DecodedVectors(const std::vector<MotionFrame>& frames) {
  std::vector<std::vector<JexVp9Mv>> out;
  JexVp9DecStream* stream = new JexVp9DecStream;
  EXPECT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
  for (const MotionFrame& f : frames) {
    EXPECT_EQ(JexVp9DecStreamDecode(stream, f.data.data(), (uint32_t)f.data.size()), 0);
    const JexVp9DecSLyrData* L = stream->layer;
    const uint32_t cols = (stream->decoded->width + 7) / 8, rows = (stream->decoded->height + 7) / 8;
    const JexVp9BlockMotion* motion = L->motion[L->currentMotion];
    std::vector<JexVp9Mv> vectors;
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t k = 0; k < cols; ++k) {
        const JexVp9BlockMotion& v = motion[(size_t)r * L->stride + k];
        if (v.refFrame[0] == 0) continue;
        for (int b = 0; b < 4; ++b) vectors.push_back(v.mv[b][0]);
      }
    out.push_back(std::move(vectors));
  }
  JexVp9DecStreamDestruct(stream);
  delete stream;
  return out;
}

// libvpx decodes every picture to its reconstruction.
std::string LibvpxMatches(const std::vector<MotionFrame>& frames) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result;
  for (size_t i = 0; i < frames.size() && result.empty(); ++i) {
    const MotionFrame& f = frames[i];
    if (vpx_codec_decode(&ctx, f.data.data(), (unsigned)f.data.size(), nullptr, 0) != VPX_CODEC_OK) {
      result = "picture " + std::to_string(i) + ": decode";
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
      const uint32_t pw = plane == 0 ? img->d_w : img->d_w / 2, ph = plane == 0 ? img->d_h : img->d_h / 2;
      for (uint32_t y = 0; y < ph && result.empty(); ++y)
        for (uint32_t x = 0; x < pw; ++x, ++at)
          if (img->planes[plane][(size_t)y * img->stride[plane] + x] != f.recon[at]) {
            result = "picture " + std::to_string(i) + " plane " + std::to_string(plane);
            break;
          }
    }
  }
  vpx_codec_destroy(&ctx);
  return result;
}

class Vp9EncMotionSettings : public testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// Temporal layers 1 and 2 search whole pixels: each of their inter blocks
// codes a whole-pixel vector while temporal layer 0, refined, codes
// sub-pixel ones on the same fractional pan.
TEST_P(Vp9EncMotionSettings, WholePixelTemporalLayersCodeOnlyWholePixelVectors) {
  const uint8_t speed = GetParam();
  constexpr uint32_t kW = 128, kH = 96;
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 9; ++i) pictures.push_back(MovingPicture(kW, kH, 1.375 * i, 0.625 * i));
  JexVp9EncoderCodingParams p;
  JexVp9EncoderCodingParamsConstructDefault(&p, kW, kH);
  p.numTemporalLayers = 3;
  p.speedLevel = speed;
  p.wholePelMotion[0][1] = p.wholePelMotion[0][2] = 1;
  const std::vector<MotionFrame> frames = EncodeMotion(p, pictures);
  ASSERT_EQ(frames.size(), pictures.size());
  EXPECT_EQ(LibvpxMatches(frames), "");
  const std::vector<std::vector<JexVp9Mv>> vectors = DecodedVectors(frames);
  uint32_t subPelBase = 0, interUpper = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const MotionFrame& f = frames[i];
    EXPECT_EQ(f.subPel, f.temporalLayer == 0 ? (speed >= 2 ? kSubPelQuarter : kSubPelHalfQuarter)
                                             : kSubPelNone)
        << "picture " << i;
    for (const JexVp9Mv& v : vectors[i]) {
      const bool whole = ((v.col | v.row) & 7) == 0;
      if (f.temporalLayer == 0) {
        subPelBase += !whole;
      } else {
        ++interUpper;
        EXPECT_TRUE(whole) << "picture " << i << ": " << v.col << "," << v.row;
      }
    }
  }
  EXPECT_GT(interUpper, 0u);
  EXPECT_GT(subPelBase, 0u);
}

// Layer 0's range bounds how far the fast searches follow motion: a blob
// that moved 24 pixels is found with the default range 16 by 16 and not
// with 1 by 1, whose single round reaches three pixels from each start.
// (The full decision of speed level 0 also searches its larger blocks
// from their quarters' vectors, three rounds each, so its vectors may go
// further than one search's reach.)
TEST_F(Vp9EncMotionSettings, LayerZerosRangeBoundsTheMotionFound) {
  for (const uint8_t speed : {1, 2, 3}) {
  SCOPED_TRACE(speed);
  constexpr uint32_t kW = 128, kH = 96;
  const std::vector<std::vector<uint8_t>> pictures = {BlobPicture(kW, kH, 40, 48),
                                                      BlobPicture(kW, kH, 64, 48)};
  auto longest = [&](uint8_t range) {
    JexVp9EncoderCodingParams p;
    JexVp9EncoderCodingParamsConstructDefault(&p, kW, kH);
    p.speedLevel = speed;
    p.searchRangeX[0] = p.searchRangeY[0] = range;
    const std::vector<MotionFrame> frames = EncodeMotion(p, pictures);
    EXPECT_EQ(frames.size(), 2u);
    if (frames.size() != 2) return 0;
    EXPECT_EQ(frames[1].rangeX, range != 0 ? range : 16);
    EXPECT_EQ(frames[1].rangeY, range != 0 ? range : 16);
    EXPECT_EQ(LibvpxMatches(frames), "");
    int32_t most = 0;
    const std::vector<std::vector<JexVp9Mv>> vectors = DecodedVectors(frames);
    for (const JexVp9Mv& v : vectors[1]) most = std::max<int32_t>(most, -v.col);
    return most;
  };
  const int32_t wide = longest(0), narrow = longest(1);
  EXPECT_GE(wide, 8 * 22) << "the default range finds the blob";
  EXPECT_LT(narrow, 8 * 16) << "one pixel's range does not";
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, Vp9EncMotionSettings, testing::Values(0, 1, 3));

// The operating mode's CPU profile: the whole-pixel temporal layers of
// profile 0 and each temporal layer's range for layer 0; the layers above
// search 2 by 2, layer 0 as configured, the analysis layer as layer 0 with
// quarter steps; half then quarter steps at high complexity (speed level
// 0), quarter steps alone at medium and low (level 3).
TEST(Vp9EncMotionSettingsConfig, TheProfilesSetAccuracyAndRangesPerLayer) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const struct {
    uint32_t complexity, framerate, layers;
    uint8_t wholePel[3];  // temporal layers 0..2
    uint8_t range[3];
    uint32_t subPel;  // of the refined temporal layers
  } modes[] = {
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_High, 3, {0, 1, 1}, {16, 8, 8}, kSubPelQuarter},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_Med, 2, {0, 0, 0}, {16, 16, 16}, kSubPelQuarter},
      {JEX_VIDEOOPERATINGMODELEVEL_High, JEX_VIDEOOPERATINGMODELEVEL_High, 3, {0, 0, 0}, {16, 16, 16}, kSubPelHalfQuarter},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, JEX_VIDEOOPERATINGMODELEVEL_Low, 1, {0, 0, 0}, {16, 16, 16}, kSubPelQuarter},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, JEX_VIDEOOPERATINGMODELEVEL_Low, 1, {0, 0, 0}, {16, 16, 16}, kSubPelQuarter},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.complexity * 10 + m.framerate);
    JexVideoOperatingMode mode;
    ASSERT_NE(JexVideoOperatingModeConstruct(&mode, m.complexity, m.layers, m.framerate,
                                             JexMemoryGetAllocator()),
              nullptr);
    JexVp9EncoderConfig config;
    ASSERT_NE(JexVp9EncoderConfigConstructFromOperatingMode(&config, &mode, JexMemoryGetAllocator()),
              nullptr);
    JexVp9EncoderCodingParams params;
    ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&params, &config), JEX_VP9STS_Ok);
    for (uint32_t s = 0; s < m.layers; ++s)
      for (uint32_t t = 0; t < 3; ++t)
        EXPECT_EQ(params.wholePelMotion[s][t], m.wholePel[t]) << "layer " << s << " temporal " << t;
    for (uint32_t t = 0; t < 3; ++t) {
      EXPECT_EQ(params.searchRangeX[t], m.range[t]) << "temporal " << t;
      EXPECT_EQ(params.searchRangeY[t], m.range[t]) << "temporal " << t;
    }
    // Coded at a small size: every layer of every temporal layer.
    params.width = 128 << (m.layers - 1);
    params.height = 64 << (m.layers - 1);
    params.targetBitRate = 0;
    JexVp9Encoder e;
    ASSERT_NE(JexVp9EncoderConstruct(&e, &params, nullptr), nullptr);
    const uint32_t w = params.width, h = params.height;
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    for (int i = 0; i < 5; ++i) {
      const std::vector<uint8_t> picture = MovingPicture(w, h, 2.0 * i, 1.0 * i);
      uint64_t size = 0;
      ASSERT_EQ(JexVp9EncoderEncode(&e, picture.data(), w, picture.data() + (size_t)w * h,
                                    picture.data() + (size_t)w * h * 5 / 4, w / 2, false,
                                    out.data(), out.size(), &size, nullptr),
                JEX_VP9_STS_OK);
      const uint32_t t = JexVp9EncoderGetLastTemporalLayer(&e);
      for (uint32_t s = 0; s < m.layers; ++s) {
        int32_t rx = 0, ry = 0;
        uint32_t subPel = 9;
        ASSERT_TRUE(JexVp9EncoderGetLayerMotionSearch(&e, s, &rx, &ry, &subPel));
        EXPECT_EQ(rx, s == 0 ? m.range[t] : 2) << "picture " << i << " layer " << s;
        EXPECT_EQ(ry, s == 0 ? m.range[t] : 2) << "picture " << i << " layer " << s;
        EXPECT_EQ(subPel, m.wholePel[t] != 0 ? kSubPelNone : m.subPel)
            << "picture " << i << " layer " << s;
      }
      if (m.layers == 1 && params.fastIntraMode != 0 && i > 0) {
        int32_t rx = 0, ry = 0;
        uint32_t subPel = 9;
        ASSERT_TRUE(JexVp9EncoderGetLayerMotionSearch(&e, JEX_VP9_ENCODER_MAX_SLYRS, &rx, &ry,
                                                      &subPel));
        EXPECT_EQ(rx, m.range[t]);
        EXPECT_EQ(subPel, kSubPelQuarter);
      }
    }
    int32_t rx, ry;
    uint32_t subPel;
    EXPECT_FALSE(JexVp9EncoderGetLayerMotionSearch(&e, m.layers, &rx, &ry, &subPel));
    JexVp9EncoderDestruct(&e);
    JexVp9EncoderConfigDestruct(&config);
    JexSharedPtrDestruct(&mode);
  }
  JexVp9EncoderModuleUninitialize();
}

// A drawn picture without an adaptive frame rate: the top layer codes
// whole-pixel vectors only, the layer below keeps refining.
TEST(Vp9EncMotionSettingsConfig, ASyntheticTopLayerSearchesWholePixels) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderCodingParams p;
  JexVp9EncoderCodingParamsConstructDefault(&p, 128, 96);
  p.numSpatialLayers = 2;
  p.syntheticWithoutAfr = 1;
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstruct(&e, &p, nullptr), nullptr);
  std::vector<uint8_t> out(128 * 96 * 4 + 4096);
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> picture = MovingPicture(128, 96, 1.5 * i, 0);
    uint64_t size = 0;
    ASSERT_EQ(JexVp9EncoderEncode(&e, picture.data(), 128, picture.data() + 128 * 96,
                                  picture.data() + 128 * 96 * 5 / 4, 64, false, out.data(),
                                  out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
  }
  int32_t rx, ry;
  uint32_t subPel;
  ASSERT_TRUE(JexVp9EncoderGetLayerMotionSearch(&e, 0, &rx, &ry, &subPel));
  EXPECT_EQ(subPel, kSubPelHalfQuarter);
  EXPECT_EQ(rx, 16);
  ASSERT_TRUE(JexVp9EncoderGetLayerMotionSearch(&e, 1, &rx, &ry, &subPel));
  EXPECT_EQ(subPel, kSubPelNone);
  EXPECT_EQ(rx, 2);
  EXPECT_EQ(ry, 2);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9encmotionsettings_test

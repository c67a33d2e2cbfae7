// Layer bit rates: the division of a total over the spatial layers with
// ratios and caps, the automatic quantiser bounds, the quantiser scales of
// a configuration, and a configured encoder keeping moving content from
// ffmpeg near its target, its stream decoded by libvpx.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/codeccommon/jexratecontrol.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratecontrol.h"

namespace vp9ratecontrol_test {

constexpr int64_t kPeriod30 = 33333333;

uint32_t Nominal(uint32_t w, uint32_t h) {
  const uint32_t n = JexVideoCodecCommonCalculateBitRate(3, 0, w, h, kPeriod30, 1, 0);
  return n + (3 * n + 5) / 10;
}

struct SplitCase {
  const char* name;
  uint32_t count, total;
  uint32_t ratio[3], cap[3];
  uint32_t side;  // square layers of this side (small: low nominal rates)
  uint32_t kbps[3];
  uint8_t limited[3];
};

TEST(Vp9LayerRates, TheTotalIsSharedByRatiosAndCaps) {
  const SplitCase cases[] = {
      {"three layers, default ratios", 3, 700, {0, 0, 0}, {0, 0, 0}, 16, {100, 200, 400}, {0, 0, 0}},
      {"ratios 100 and 150", 2, 1000, {100, 150, 0}, {0, 0, 0}, 16, {400, 600, 0}, {0, 0, 0}},
      {"two layers uncapped", 2, 1000, {0, 0, 0}, {0, 0, 0}, 16, {333, 666, 0}, {0, 0, 0}},
      {"layer 0 capped, the last takes the rest", 2, 1000, {0, 0, 0}, {300, 0, 0}, 16,
       {300, 700, 0}, {1, 0, 0}},
      {"a cap above the share changes nothing", 2, 1000, {0, 0, 0}, {500, 0, 0}, 16,
       {333, 666, 0}, {0, 0, 0}},
      {"layers 0 and 1 share their cap, layer 2 the rest", 3, 1400, {0, 0, 0}, {0, 450, 0}, 16,
       {150, 300, 950}, {0, 1, 0}},
      {"one layer", 1, 512, {0, 0, 0}, {0, 0, 0}, 16, {512, 0, 0}, {0, 0, 0}},
  };
  for (const SplitCase& c : cases) {
    JexVp9EncLayerRateInput in[3];
    for (uint32_t i = 0; i < 3; ++i) in[i] = {c.ratio[i], c.cap[i], c.side << i, c.side << i};
    ASSERT_LT(Nominal(c.side << 2, c.side << 2), 150u) << c.name;
    JexVp9EncLayerRates out;
    JexVp9EncoderCalculateBitrate_(in, c.count, c.total, kPeriod30, false, &out);
    for (uint32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(out.kbps[i], c.kbps[i]) << c.name << " layer " << i;
      EXPECT_EQ(out.rateLimited[i], c.limited[i]) << c.name << " layer " << i;
    }
  }
}

TEST(Vp9LayerRates, ACapBelowTheNominalRateIsRaisedToIt) {
  // A 640x360 layer at 30 fps has a nominal rate well above 100 kbps.
  const uint32_t n1 = Nominal(640, 360);
  ASSERT_GT(n1, 100u);
  JexVp9EncLayerRateInput in[2] = {{0, 100, 640, 360}, {0, 0, 1280, 720}};
  JexVp9EncLayerRates out;
  JexVp9EncoderCalculateBitrate_(in, 2, 3000, kPeriod30, false, &out);
  EXPECT_EQ(out.nominal[0], n1);
  EXPECT_EQ(out.kbps[0], n1);
  EXPECT_EQ(out.rateLimited[0], 1);
  EXPECT_EQ(out.kbps[1], 3000 - n1);
  EXPECT_EQ(out.capRaisedFrom[0], 100u);
  EXPECT_EQ(out.capRaisedFrom[1], 0u);
  // With the frame rate preferred the nominal rate is not raised.
  JexVp9EncoderCalculateBitrate_(in, 2, 3000, kPeriod30, true, &out);
  EXPECT_EQ(out.nominal[0], JexVideoCodecCommonCalculateBitRate(3, 0, 640, 360, kPeriod30, 1, 0));
}

TEST(Vp9LayerRates, AutomaticQuantiserBounds) {
  // The minimum: the maximum less 75, within 75..110.
  EXPECT_EQ(JexRCAutoMinQp(185, 75, 75, 110), 110);
  EXPECT_EQ(JexRCAutoMinQp(160, 75, 75, 110), 85);
  EXPECT_EQ(JexRCAutoMinQp(120, 75, 75, 110), 75);
  // Below the low rate: base plus the complexity, at most 240; far above
  // the high rate: the base.
  EXPECT_EQ(JexRCAutoMaxQp(10, 100, 400, 185, 205, 20, 240), 205);
  EXPECT_EQ(JexRCAutoMaxQp(10, 100, 400, 185, 205, 90, 240), 240);
  EXPECT_EQ(JexRCAutoMaxQp(4000, 100, 400, 185, 205, 90, 240), 185);
  // The ramp never passes the ceiling.
  for (int32_t kbps = 100; kbps < 400; kbps += 7)
    EXPECT_LE(JexRCAutoMaxQp(kbps, 100, 400, 185, 205, 0, 240), 205);
}

// --- a configured encoder -------------------------------------------------

template <class C>
const C* ContentOf(const JexSharedPtr* h) {
  return (const C*)((const JexSharedPtr*)h->object)->object;
}

// Changes layer i's rate controller of config through change.
template <class F>
void ChangeRateController(JexVp9EncoderConfig* config, uint32_t i, F change) {
  JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigDetach(config);
  ASSERT_NE(r, nullptr);
  JexVp9EncoderDependencyLayerConfig* layer = &r->dependencyLayerConfigs.begin[i];
  JexVideoEncoderDependencyLayerConfig basic;
  JexSharedPtrConstructCopy(&basic, &JexVp9EncoderDependencyLayerConfigGet(layer)->basicDLyrCfg);
  const auto* d = ContentOf<JexVideoEncoderDependencyLayerConfigContentRecord>(&basic);
  JexVideoEncoderQualityLayerConfig quality;
  JexSharedPtrConstructCopy(&quality, &d->qualityLayerConfigs.begin[0]);
  JexVideoRateController rc;
  JexSharedPtrConstructCopy(
      &rc, &ContentOf<JexVideoEncoderQualityLayerConfigContentRecord>(&quality)->rateController);
  change(&rc);
  ASSERT_NE(JexVideoEncoderQualityLayerConfigSetRateController(&quality, &rc), nullptr);
  JexVector<JexSharedPtr> list;
  ASSERT_NE(JexVectorSharedVoidPtrConstructCopy(&list, &d->qualityLayerConfigs), nullptr);
  JexSharedPtrAssign(&list.begin[0], &quality);
  ASSERT_NE(JexVideoEncoderDependencyLayerConfigSetQualityLayerConfigs(&basic, &list), nullptr);
  JexVectorSharedVoidPtrDestruct(&list);
  ASSERT_NE(JexVp9EncoderDependencyLayerConfigSetBasicDLyrCfg(layer, &basic), nullptr);
  JexSharedPtrDestruct(&rc);
  JexSharedPtrDestruct(&quality);
  JexSharedPtrDestruct(&basic);
}

struct Configured {
  JexVp9EncoderConfig config;
  JexVp9Encoder encoder;
  bool built = false;
  Configured(uint32_t layers, int32_t w, int32_t h) {
    JexVp9EncoderConfigConstructWithSpatialLayers(&config, layers, JexMemoryGetAllocator());
    JexVp9EncoderConfigSetWidth(&config, w);
    JexVp9EncoderConfigSetHeight(&config, h);
  }
  bool Build() {
    JexVp9Sts sts;
    built = JexVp9EncoderConstructWithConfig(&encoder, &config, nullptr, &sts) != nullptr;
    return built;
  }
  ~Configured() {
    if (built) JexVp9EncoderDestruct(&encoder);
    JexVp9EncoderConfigDestruct(&config);
  }
};

struct QpScaleCase {
  uint32_t qpInit, qpMin, qpMax;
  int32_t initial, minimum, maximum;
};

TEST(Vp9LayerRates, QuantisersAreIndexesAboveThirtySevenElseFiveSteps) {
  const QpScaleCase cases[] = {
      {30, 10, 36, 150, 50, 180},   // the 0..51 scale
      {120, 60, 40, 120, 60, 40},   // indexes (qpMax 40 above 37)
      {40, 15, 37, 200, 75, 185},   // the defaults
      // Five steps of values beyond the scale are held at the top, never
      // wrapped to a fine quantiser.
      {858993460, 858993460, 30, 255, 255, 150},
  };
  for (const QpScaleCase& k : cases) {
    Configured c(1, 64, 64);
    ChangeRateController(&c.config, 0, [&](JexVideoRateController* rc) {
      JexVideoRateControllerSetCodecMaxQp(rc, 255);
      JexVideoRateControllerSetQpInit(rc, k.qpInit);
      JexVideoRateControllerSetQpMin(rc, k.qpMin);
      JexVideoRateControllerSetQpMax(rc, k.qpMax);
      JexVideoRateControllerSetAutomaticMinMaxQpControl(rc, false);
    });
    ASSERT_TRUE(c.Build());
    JexVp9EncLoadLayerRates_(&c.encoder);
    EXPECT_EQ(c.encoder.rateControl[0].initialQp, k.initial) << k.qpMax;
    EXPECT_EQ(c.encoder.rateControl[0].minQp, std::min(k.minimum, k.maximum)) << k.qpMax;
    EXPECT_EQ(c.encoder.rateControl[0].maxQp, k.maximum) << k.qpMax;
  }
}

TEST(Vp9LayerRates, AutomaticBoundsOnLayerZeroAreTakenByTheLayersAbove) {
  Configured c(2, 320, 180);
  for (uint32_t i = 0; i < 2; ++i)
    ChangeRateController(&c.config, i, [](JexVideoRateController* rc) {
      JexVideoRateControllerSetAutomaticMinMaxQpControl(rc, true);
    });
  ASSERT_TRUE(c.Build());
  ASSERT_EQ(JexVp9EncoderSetBitRate(&c.encoder, 60), JEX_VP9_STS_OK);
  JexVp9EncLoadLayerRates_(&c.encoder);
  const JexRC* rc = c.encoder.rateControl;
  EXPECT_GE(rc[0].maxQp, 185);
  EXPECT_EQ(rc[0].minQp, JexRCAutoMinQp(rc[0].maxQp, JEX_VP9_ENC_OPERATING_MODE_QP_MIN,
                                        JEX_VP9_ENC_OPERATING_MODE_QP_MIN, 110));
  EXPECT_EQ(rc[1].maxQp, rc[0].maxQp);
  EXPECT_EQ(rc[1].minQp, rc[0].minQp);
  // 60 kbps: 20 and 40.
  EXPECT_EQ(rc[0].bitRate, 20000u);
  EXPECT_EQ(rc[1].bitRate, 40000u);
  EXPECT_TRUE(rc[0].enabled);
  // The fixed-quantiser method keeps rate control off.
  ChangeRateController(&c.config, 0, [](JexVideoRateController* r) {
    JexVideoRateControllerSetMethod(r, JEX_VIDEORATECONTROLLERMETHOD_FixedQp);
  });
  ASSERT_EQ(JexVp9EncoderSetConfiguration(&c.encoder, &c.config), JEX_VP9STS_Ok);
  JexVp9EncLoadLayerRates_(&c.encoder);
  EXPECT_FALSE(c.encoder.rateControl[0].enabled);
  EXPECT_TRUE(c.encoder.rateControl[1].enabled);
}

// Moving content from ffmpeg's lavfi source, I420.
std::vector<std::vector<uint8_t>> Lavfi(const std::string& source, uint32_t w, uint32_t h,
                                        uint32_t frames) {
  const std::string raw = JexTestTempPath("ratesrc.yuv");
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + source +
                              "\" -frames:v " + std::to_string(frames) +
                              " -pix_fmt yuv420p -f rawvideo " + raw;
  std::vector<std::vector<uint8_t>> out;
  if (system(command.c_str()) != 0) return out;
  FILE* f = fopen(raw.c_str(), "rb");
  if (f == nullptr) return out;
  const size_t size = (size_t)w * h * 3 / 2;
  for (std::vector<uint8_t> p(size); fread(p.data(), 1, size, f) == size;) out.push_back(p);
  fclose(f);
  return out;
}

struct RateRun {
  uint32_t layers, kbps;
  uint32_t cap0;  // maxTargetLayerRate of layer 0 (0 none)
};

// 10 s at 30 fps: every layer's bytes within 15 % of its share, and libvpx
// decodes every picture of the stream at the top layer's size.
TEST(Vp9LayerRates, ACodedClipKeepsToItsTargetAndDecodes) {
  const uint32_t w = 320, h = 180, frames = 300;
  ASSERT_TRUE(JexVp9EncoderInitialize());
  const auto pictures = Lavfi("testsrc2=size=320x180:rate=30", w, h, frames);
  ASSERT_EQ(pictures.size(), frames) << "ffmpeg's testsrc2 is needed";
  for (const RateRun& run : {RateRun{1, 250, 0}, RateRun{2, 400, 0}, RateRun{3, 600, 60}}) {
    Configured c(run.layers, (int32_t)w, (int32_t)h);
    if (run.cap0 != 0)
      ChangeRateController(&c.config, 0, [&](JexVideoRateController* rc) {
        JexVideoRateControllerSetMaxTargetLayerRate(rc, run.cap0);
      });
    ASSERT_TRUE(c.Build());
    ASSERT_EQ(JexVp9EncoderSetBitRate(&c.encoder, run.kbps), JEX_VP9_STS_OK);
    ASSERT_EQ(JexVp9EncoderSetFrameRate(&c.encoder, 30), JEX_VP9_STS_OK);
    vpx_codec_ctx_t ctx;
    ASSERT_EQ(vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    std::vector<uint8_t> out(1 << 20);
    uint64_t bytes[3] = {0, 0, 0};
    uint32_t decoded = 0;
    for (uint32_t k = 0; k < frames; ++k) {
      const uint8_t* y = pictures[k].data();
      const uint8_t* u = y + w * h;
      const uint8_t* v = u + (w / 2) * (h / 2);
      uint64_t size = 0, layerSizes[3] = {0, 0, 0};
      ASSERT_EQ(JexVp9EncoderEncode(&c.encoder, y, w, u, v, w / 2, false, out.data(), out.size(),
                                    &size, layerSizes),
                JEX_VP9_STS_OK);
      for (uint32_t i = 0; i < run.layers; ++i) bytes[i] += layerSizes[i];
      ASSERT_EQ(vpx_codec_decode(&ctx, out.data(), (unsigned)size, nullptr, 0), VPX_CODEC_OK);
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = nullptr;
      for (const vpx_image_t* next; (next = vpx_codec_get_frame(&ctx, &it)) != nullptr;) img = next;
      if (img != nullptr && img->d_w == w && img->d_h == h) ++decoded;
    }
    vpx_codec_destroy(&ctx);
    EXPECT_EQ(decoded, frames);
    JexVp9EncLayerRateInput in[3];
    for (uint32_t i = 0; i < run.layers; ++i)
      in[i] = {0, i == 0 ? run.cap0 : 0, JexVp9EncoderGetLayerWidth(&c.encoder, i),
               JexVp9EncoderGetLayerHeight(&c.encoder, i)};
    JexVp9EncLayerRates rates;
    JexVp9EncoderCalculateBitrate_(in, run.layers, run.kbps, kPeriod30, false, &rates);
    if (run.cap0 != 0) {
      EXPECT_EQ(rates.rateLimited[0], 1);
      EXPECT_EQ(rates.kbps[0], std::max(run.cap0, rates.nominal[0]));
    }
    for (uint32_t i = 0; i < run.layers; ++i) {
      const double kbps = (double)bytes[i] * 8 / 10 / 1000;
      printf("layers %u target %u: layer %u %.1f kbps of %u\n", run.layers, run.kbps, i, kbps,
             rates.kbps[i]);
      EXPECT_NEAR(kbps, rates.kbps[i], rates.kbps[i] * 0.15)
          << run.layers << " layers, layer " << i;
    }
  }
  JexVp9EncoderUninitialize();
}

// A picture that does not change: once the reconstruction has caught up,
// frames fall to a few bytes whatever the rate allows.
TEST(Vp9LayerRates, StaticInputFallsToNearSkipFrames) {
  ASSERT_TRUE(JexVp9EncoderInitialize());
  const uint32_t w = 320, h = 180;
  const auto pictures = Lavfi("testsrc2=size=320x180:rate=30", w, h, 1);
  ASSERT_EQ(pictures.size(), 1u) << "ffmpeg's testsrc2 is needed";
  Configured c(1, (int32_t)w, (int32_t)h);
  ASSERT_TRUE(c.Build());
  ASSERT_EQ(JexVp9EncoderSetBitRate(&c.encoder, 300), JEX_VP9_STS_OK);
  std::vector<uint8_t> out(1 << 20);
  const uint8_t* y = pictures[0].data();
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  uint64_t late = 0;
  for (uint32_t k = 0; k < 90; ++k) {
    uint64_t size = 0;
    ASSERT_EQ(JexVp9EncoderEncode(&c.encoder, y, w, u, v, w / 2, false, out.data(), out.size(),
                                  &size, nullptr),
              JEX_VP9_STS_OK);
    if (k >= 60) late += size;
  }
  // 300 kbps is 1250 bytes a frame.
  printf("static input: %.1f bytes a frame over the last 30\n", late / 30.0);
  EXPECT_LT(late / 30, 125u);
  JexVp9EncoderUninitialize();
}

// The frame quantiser: a layer without a target rate keeps the initial
// quantiser; with one, the first frame takes the record's initial
// quantiser whatever the averages say, a key picture 10 above its
// temporal layer's last average but at least 130 (at most 255), other
// frames the rate model's choice for a complexity of at least 10 (asked
// only then). The choice is logged with the frame rate.
int FrameRateComplexityCalls = 0;
int32_t FrameRateComplexity(const void* layer) {
  ++FrameRateComplexityCalls;
  return *(const int32_t*)layer;
}

TEST(Vp9FrameQuantiser, FixedFirstKeyAndInterFramesTakeTheirRules) {
  struct Row {
    const char* name;
    int32_t enabled, framesCoded, lastAverage;
    bool key;
    int32_t complexity;
    int32_t q;  // -1: the rate model's
    int calls;
  };
  const Row rows[] = {
      {"no target rate", 0, 5, 100, false, 50, 77, 0},
      {"first frame", 1, 0, 200, false, 50, 120, 0},
      {"first frame, key", 1, 0, 200, true, 50, 120, 0},
      {"key after an average of 100", 1, 5, 100, true, 50, 130, 0},
      {"key after an average of 150", 1, 5, 150, true, 50, 160, 0},
      {"key after an average of 250", 1, 5, 250, true, 50, 255, 0},
      {"inter frame of complexity 4", 1, 5, 100, false, 4, -1, 1},
  };
  JexTestLogCapture log({.filter = "all@all"});
  JexVp9EncoderStsLog();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JexRC rc;
    JexRCConstruct(&rc, r.enabled, 3, 120, 120, 0, 255, 20, 230, 0, 0);
    rc.bitRate = 500000;
    rc.framePeriod = kPeriod30;
    rc.frameCount = (uint32_t)r.framesCoded;
    rc.layerQp[0] = rc.layerQp[1] = r.lastAverage;
    FrameRateComplexityCalls = 0;
    const JexVp9EncFrameRate frame = {0, 3, 0, r.key, 77, &FrameRateComplexity, &r.complexity,
                                      nullptr};
    const int32_t q = JexRCGetFrameQpForVp9(&rc, &frame);
    EXPECT_EQ(FrameRateComplexityCalls, r.calls);
    EXPECT_EQ(rc.frameQp, q);
    if (r.q >= 0) {
      EXPECT_EQ(q, r.q);
    } else {
      EXPECT_EQ(rc.complexity, 10);
      EXPECT_GE(q, rc.minQp);
      EXPECT_LE(q, rc.maxQp);
    }
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                        "Current spatial layer (0) target rate = 500000 bps, for fps = 30 and "
                        "assigned QP = " +
                            std::to_string(q)),
              1)
        << log.Dump();
    log.Clear();
  }
  // After the frame: the average kept for its temporal layer.
  JexRC rc;
  JexRCConstruct(&rc, 1, 3, 120, 120, 0, 255, 20, 230, 0, 0);
  rc.layer = 2;
  JexRCFrameDoneForVp9(&rc, 140, 8000, false);
  EXPECT_EQ(rc.layerQp[2], 140);
  EXPECT_EQ(rc.frameCount, 1u);
}

// A settled layer of a single temporal layer below index 64 steps half as
// far as the rate model asks, up and down (rounded away from the previous
// quantiser); from index 64 up, in a stream of several temporal layers and
// while the layer settles after a key picture it takes the model's rules.
// The model's own answer comes from a copy of the same record.
TEST(Vp9FrameQuantiser, FineQuantisersOfASingleTemporalLayerStepHalfAsFar) {
  struct Row {
    const char* name;
    uint32_t temporalLayers;
    int32_t previous;
    int32_t bitsOverBudget;  // the last frame's bits over its budget, in percent
    bool settling;
    bool halved;
  };
  const Row rows[] = {
      {"fine, over budget", 1, 44, 400, false, true},
      {"fine, under budget", 1, 44, 25, false, true},
      {"just under 64", 1, 63, 400, false, true},
      {"at 64", 1, 64, 400, false, false},
      {"coarse", 1, 120, 25, false, false},
      {"three temporal layers", 3, 44, 400, false, false},
      {"settling", 1, 44, 400, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JexRC rc;
    JexRCConstruct(&rc, 1, r.temporalLayers, 120, 120, 0, 255, 1, 255, 0, 0);
    rc.bitRate = 2000000;
    rc.framePeriod = kPeriod30;
    rc.frameCount = 8;
    JexRCSetFrameBudget(&rc, r.temporalLayers, 0, false);
    for (int t = 0; t < 4; ++t) {
      rc.layerQp[t] = r.previous;
      rc.layerBits[t] = (int32_t)((int64_t)rc.layerTarget[0] * r.bitsOverBudget / 100);
      rc.layerComplexity[t] = 300;
    }
    JexRC model = rc;
    model.layer = 0;
    model.complexity = 300;
    const JexRateControlDegradation none = {0, 0};
    JexRCGetFrameQp(&model, r.temporalLayers, &none, 0, 2, 5, false, false);
    const int32_t asked = model.frameQp;
    ASSERT_NE(asked, r.previous);
    int32_t complexity = 300;
    JexVp9EncFrameRate frame = {};
    frame.temporalLayers = r.temporalLayers;
    frame.initialQuantiser = 77;
    frame.complexity = &FrameRateComplexity;
    frame.layer = &complexity;
    frame.settling = r.settling;
    const int32_t q = JexRCGetFrameQpForVp9(&rc, &frame);
    const int32_t d = asked - r.previous;
    int32_t expected = asked;
    if (r.halved) expected = r.previous + (d >= 0 ? (d + 1) / 2 : -((1 - d) / 2));
    if (r.settling && asked < r.previous) expected = r.previous - 2 * (r.previous - asked);
    EXPECT_EQ(q, std::max(expected, 1)) << "the model asked for " << asked;
    EXPECT_EQ(rc.frameQp, q);
  }
}

// A layer's first picture in a key picture is coded again coarser while
// it cost more than a quarter over what the rate model planned (a
// camera's 160x90 picture at index 101: 11091 bits, a tenth of a second of
// 110 kbit/s) and, below the top layer, the picture up to it more than an
// eighth of a second of the picture's rate, twice at most: first by 64 index steps a halving,
// then by the slope its codings showed (24 to 128 steps). Never at the
// ceiling, without a target, or after the layer's first frame.
TEST(Vp9FrameQuantiser, AFirstPictureFarOverItsPlanIsCodedAgainCoarser) {
  struct Coding {
    int32_t q;
    uint64_t bits;
    int32_t next;  // 0: kept
  };
  struct Row {
    const char* name;
    int32_t enabled, framesCoded, maxQp;
    uint64_t below, pictureRate;  // the layers under it, all layers' rates
    bool top;
    std::vector<Coding> codings;
  };
  const Row rows[] = {
      {"on its plan", 1, 0, 255, 0, 110000, true, {{101, 12000, 0}}},
      {"a fifth over", 1, 0, 255, 0, 110000, true, {{101, 13800, 0}}},
      {"testsrc2's 0.17 s, then its slope", 1, 0, 255, 0, 110000, true,
       {{101, 18776, 150}, {150, 15984, 218}, {218, 12400, 0}}},
      {"a second coding no cheaper", 1, 0, 255, 0, 110000, true,
       {{101, 18776, 150}, {150, 18776, 248}}},
      {"noise", 1, 0, 255, 0, 110000, true, {{101, 44360, 229}, {229, 11000, 0}}},
      {"a lower layer twice its plan in a picture under its eighth", 1, 0, 255, 0, 330000, false,
       {{101, 18776, 0}}},
      {"the top layer twice its plan in a picture under its eighth", 1, 0, 255, 0, 330000, true,
       {{101, 18776, 150}}},
      {"a lower layer over its plan above one that spent the picture's eighth", 1, 0, 255,
       30000, 330000, false, {{101, 18776, 150}, {150, 12000, 0}}},
      {"the ceiling near", 1, 0, 110, 0, 110000, true, {{101, 18776, 110}, {110, 18000, 0}}},
      {"at the ceiling", 1, 0, 101, 0, 110000, true, {{101, 18776, 0}}},
      {"no target rate", 0, 0, 255, 0, 110000, true, {{101, 18776, 0}}},
      {"not the layer's first frame", 1, 4, 255, 0, 110000, true, {{101, 18776, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    JexRC rc;
    JexRCConstruct(&rc, r.enabled, 3, 120, 120, 0, 255, 1, r.maxQp, 0, 0);
    rc.bitRate = 110000;
    rc.framePeriod = kPeriod30;
    rc.frameCount = (uint32_t)r.framesCoded;
    rc.frameQp = rc.gdQp = 101;
    JexVp9EncFirstKeyTrial trial = {};
    for (const Coding& c : r.codings) {
      SCOPED_TRACE(c.q);
      EXPECT_EQ(JexVp9EncFirstKeyRecode_(&rc, 160 * 90, c.q, c.bits, r.below, r.pictureRate,
                                         r.top, &trial),
                c.next);
      EXPECT_EQ(rc.frameQp, c.next != 0 ? c.next : c.q);
      if (c.next != 0) {
        EXPECT_EQ(rc.gdQp, c.next);
      }
      rc.frameQp = rc.gdQp = c.next != 0 ? c.next : c.q;
    }
    if (r.enabled != 0 && r.framesCoded == 0) {
      EXPECT_EQ(trial.planned, 11091u);
    }
  }
}

}  // namespace vp9ratecontrol_test

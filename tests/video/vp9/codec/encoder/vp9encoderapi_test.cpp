// The encoder built from a configuration: its coding parameters and
// refusals, operating modes, and video frames coded into delivered layer
// buffers that libvpx decodes exactly as the frames of the plain path.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

JexVideoFrame* ApiMakeFrame(JexVideoFrame* f, const Picture& p, const char (&format)[5]) {
  const uint32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  JexVideoPlane planes[3] = {};
  const uint8_t* data[3] = {p.y.data(), p.u.data(), p.v.data()};
  for (int i = 0; i < 3; ++i) {
    planes[i].buffer = (uint8_t*)data[i];
    planes[i].width = i == 0 ? p.width : cw;
    planes[i].height = i == 0 ? p.height : ch;
    planes[i].pitch = planes[i].width;
    planes[i].size = planes[i].pitch * planes[i].height;
    planes[i].step = 1;
  }
  return JexVideoFrameConstruct(f, JexVideoFourcc(format), p.width, p.height, planes, 3, nullptr,
                                JexMemoryGetAllocator(), JexMemoryGetAllocator());
}

// The caller's side of the buffer callbacks: buffers of a chosen room, the
// delivered bytes kept.
struct ApiSink {
  JexSizeT room = 1 << 20;
  std::vector<JexSizeT> layerRooms;  // the room of each buffer a call takes, then room
  size_t taken = 0;                  // buffers taken in this call
  bool refuse = false;
  std::vector<JexDataBuffer> buffers;
  std::vector<std::vector<uint8_t>> delivered;
  ApiSink() { buffers.reserve(16); }
  ~ApiSink() {
    for (JexDataBuffer& b : buffers) JexDataBufferDestruct(&b);
  }
};

JexDataBuffer* ApiGetBuffer(void* reserved, int32_t* capacity, void* userData) {
  EXPECT_EQ(reserved, nullptr);
  ApiSink* s = (ApiSink*)userData;
  if (s->refuse) return nullptr;
  s->buffers.emplace_back();
  JexDataBuffer* b = &s->buffers.back();
  JexDataBufferConstructDefault(b);
  const JexSizeT room = s->taken < s->layerRooms.size() ? s->layerRooms[s->taken] : s->room;
  ++s->taken;
  if (!JexDataBufferReserveDiscard(b, room, JexMemoryGetAllocator())) return nullptr;
  *capacity = (int32_t)JexDataBufferGetRoom(b);
  return b;
}

void ApiDeliver(void* reserved, JexDataBuffer* buffer, void* userData) {
  EXPECT_EQ(reserved, nullptr);
  ((ApiSink*)userData)->delivered.emplace_back(buffer->data, buffer->data + buffer->length);
}

// The layer frames bundled with a superframe index (4-byte sizes), as the
// plain path writes them.
std::vector<uint8_t> ApiSuperframe(const std::vector<std::vector<uint8_t>>& layers) {
  std::vector<uint8_t> out;
  for (const auto& l : layers) out.insert(out.end(), l.begin(), l.end());
  if (layers.size() < 2) return out;
  const uint8_t marker = (uint8_t)(0xc0 | (3 << 3) | (layers.size() - 1));
  out.push_back(marker);
  for (const auto& l : layers)
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(l.size() >> (8 * i)));
  out.push_back(marker);
  return out;
}

double ApiPsnr(const Picture& p, const vpx_image_t* img) {
  double sse = 0;
  for (uint32_t i = 0; i < p.height; ++i)
    for (uint32_t j = 0; j < p.width; ++j) {
      const double d = (double)p.y[(size_t)i * p.width + j] -
                       (double)img->planes[0][(size_t)i * img->stride[0] + j];
      sse += d * d;
    }
  const double mse = sse / ((double)p.width * p.height);
  return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
}

// Decodes the pictures with libvpx: the top layer's PSNR of each, and its size.
std::vector<double> ApiDecodePsnr(const std::vector<std::vector<uint8_t>>& pictures,
                                  const std::vector<Picture>& sources, std::string* error) {
  std::vector<double> psnr;
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) {
    *error = "init";
    return psnr;
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (vpx_codec_decode(&ctx, pictures[i].data(), (unsigned)pictures[i].size(), nullptr, 0) !=
        VPX_CODEC_OK) {
      *error = "decode " + std::to_string(i);
      break;
    }
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = nullptr;
    for (const vpx_image_t* next; (next = vpx_codec_get_frame(&ctx, &it)) != nullptr;) img = next;
    if (img == nullptr || img->d_w != sources[i].width || img->d_h != sources[i].height) {
      *error = "no picture of the top size at " + std::to_string(i);
      break;
    }
    psnr.push_back(ApiPsnr(sources[i], img));
  }
  vpx_codec_destroy(&ctx);
  return psnr;
}

class Vp9EncoderApi : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderInitialize()); }
  void TearDown() override { JexVp9EncoderUninitialize(); }
};

TEST_F(Vp9EncoderApi, InitializeInstallsTheDistortionKernels) {
  EXPECT_NE(JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_SAD][4][4], nullptr);
  EXPECT_NE(JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_SSD][3][3], nullptr);
  JexVp9EncoderInstallKernels();  // refilling is harmless
  EXPECT_NE(JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_HALFROW_SAD][4][4], nullptr);
}

TEST_F(Vp9EncoderApi, DefaultConfigurationMapsOntoCodingParameters) {
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&c, JexMemoryGetAllocator()), nullptr);
  JexVp9EncoderCodingParams p;
  ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&p, &c), (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(p.width, 352u);
  EXPECT_EQ(p.height, 288u);
  EXPECT_EQ(p.numSpatialLayers, 2u);
  EXPECT_EQ(p.numTemporalLayers, 3u);
  EXPECT_EQ(p.maxThreads, 1u);
  EXPECT_EQ(p.tileColumnsLog2, JEX_VP9_ENC_TILES_BY_THREADS);
  EXPECT_EQ(p.simulcast, 0);
  EXPECT_EQ(p.initialQuantiser, 200);  // 40 on the 0..51 scale, times 5
  EXPECT_EQ(p.minQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MIN);
  EXPECT_EQ(p.maxQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MAX);
  EXPECT_EQ(p.loopFilterLevel, 10);
  EXPECT_EQ(p.gracefulDegradation, 1);
  JexVideoGracefulDegradationConfig off;  // enable false
  ASSERT_NE(JexVideoGracefulDegradationConfigConstructDefault(&off, JexMemoryGetAllocator()),
            nullptr);
  JexVp9EncoderConfigSetGracefulDegradation(&c, &off);
  JexVideoGracefulDegradationConfigDestruct(&off);
  JexVp9EncoderConfigSetDeblocking(&c, JEX_VIDEODEBLOCKING_Off);
  JexVp9EncoderConfigSetSimulcast(&c, true);
  JexVp9EncoderConfigSetMaxThreads(&c, 4);
  ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&p, &c), (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(p.loopFilterLevel, 0);
  EXPECT_EQ(p.gracefulDegradation, 0);
  EXPECT_EQ(p.simulcast, 1);
  EXPECT_EQ(p.maxThreads, 4u);
  // The thread count decides the tile columns: none is asked for.
  EXPECT_EQ(p.tileColumnsLog2, JEX_VP9_ENC_TILES_BY_THREADS);
  JexVp9EncoderConfigDestruct(&c);
}

TEST_F(Vp9EncoderApi, ConstructionRefusalsCarryTheirStatus) {
  enum { kTemporal0, kTemporal4, kFourLayers, kTwoQualityLayers, kWide, kThreads0 };
  const struct {
    int change;
    JexVp9Sts status;
  } cases[] = {
      {kTemporal0, JEX_VP9STS_UnsupportedTemporalMode},
      {kTemporal4, JEX_VP9STS_UnsupportedTemporalMode},
      {kFourLayers, JEX_VP9STS_InvalidDependencyLayer},
      {kTwoQualityLayers, JEX_VP9STS_InvalidQualityLayer},
      {kWide, JEX_VP9STS_InvalidValue},
      {kThreads0, JEX_VP9STS_InvalidValue},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.change);
    JexTestFailingAllocator allocator;
    JexVp9EncoderConfig c;
    ASSERT_NE(JexVp9EncoderConfigConstructDefault(&c, allocator.Get()), nullptr);
    switch (k.change) {
      case kTemporal0:
        JexVp9EncoderConfigSetTemporalMode(&c, 0);
        break;
      case kTemporal4:
        JexVp9EncoderConfigSetTemporalMode(&c, 4);
        break;
      case kFourLayers:
        JexVp9EncoderConfigSetNumDependencyLayers(&c, 4);
        break;
      case kWide:
        JexVp9EncoderConfigSetWidth(&c, 8193);
        break;
      case kThreads0:
        JexVp9EncoderConfigSetMaxThreads(&c, 0);
        break;
      case kTwoQualityLayers: {
        const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&c);
        JexVp9EncoderDependencyLayerConfig layer;
        JexVp9EncoderDependencyLayerConfigConstructCopy(&layer,
                                                        &r->dependencyLayerConfigs.begin[1]);
        JexVideoEncoderDependencyLayerConfig basic;
        JexSharedPtrConstructCopy(&basic,
                                  &JexVp9EncoderDependencyLayerConfigGet(&layer)->basicDLyrCfg);
        ASSERT_NE(JexVideoEncoderDependencyLayerConfigSetNumQualityLayers(&basic, 2), nullptr);
        ASSERT_NE(JexVp9EncoderDependencyLayerConfigSetBasicDLyrCfg(&layer, &basic), nullptr);
        JexVector<JexSharedPtr> layers;
        JexVectorSharedVoidPtrConstructCopy(&layers, &r->dependencyLayerConfigs);
        JexSharedPtrAssign(&layers.begin[1], &layer);
        ASSERT_NE(JexVp9EncoderConfigSetDependencyLayerConfigs(&c, &layers), nullptr);
        JexVectorSharedVoidPtrDestruct(&layers);
        JexSharedPtrDestruct(&basic);
        JexVp9EncoderDependencyLayerConfigDestruct(&layer);
        break;
      }
    }
    JexVp9Encoder e;
    JexVp9Sts sts = 0;
    EXPECT_EQ(JexVp9EncoderConstructWithConfig(&e, &c, allocator.Get(), &sts), nullptr);
    EXPECT_EQ(sts, k.status);
    JexVp9EncoderConfigDestruct(&c);
    EXPECT_EQ(allocator.Problems(), "");
  }
}

TEST_F(Vp9EncoderApi, ConstructionFailingAtEachAllocationLeavesNothing) {
  JexTestFailingAllocator configAllocator;
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, 2, configAllocator.Get()), nullptr);
  JexVp9EncoderConfigSetResolution(&c, 64, 48);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9Encoder e;
    if (JexVp9EncoderConstructWithConfig(&e, &c, a, nullptr) == nullptr) return false;
    JexVp9EncoderDestruct(&e);
    return true;
  });
  JexVp9EncoderConfigDestruct(&c);
}

TEST_F(Vp9EncoderApi, FramesDeliveredPerLayerMatchThePlainPathAndDecode) {
  for (uint32_t layers : {1u, 3u}) {
    SCOPED_TRACE(layers);
    JexVp9EncoderConfig c;
    ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, layers, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_EQ(JexVp9EncoderConfigSetResolution(&c, 176, 144), (JexVp9Sts)JEX_VP9STS_Ok);
    JexVp9Encoder framed, plain;
    JexVp9Sts sts = 1;
    ASSERT_NE(JexVp9EncoderConstructWithConfig(&framed, &c, nullptr, &sts), nullptr);
    JexVp9EncoderCodingParams params;
    ASSERT_EQ(JexVp9EncoderCodingParamsFromConfig(&params, &c), (JexVp9Sts)JEX_VP9STS_Ok);
    ASSERT_NE(JexVp9EncoderConstruct(&plain, &params, nullptr), nullptr);
    std::vector<Picture> sources;
    std::vector<std::vector<uint8_t>> framedPictures, plainPictures;
    for (uint32_t i = 0; i < 5; ++i) {
      sources.push_back(MakePicture(176, 144, i));
      const Picture& p = sources.back();
      JexVideoFrame frame;
      ASSERT_NE(ApiMakeFrame(&frame, p, "I420"), nullptr);
      const int32_t types[3] = {i == 0 ? 3 : 0, 0, 0};
      const int32_t hints[3] = {0, 0, 0};
      ApiSink sink;
      ASSERT_EQ(JexVp9EncoderEncodeFromVideoFrame(&framed, types, &frame, ApiGetBuffer, ApiDeliver,
                                                  &sink, hints),
                (JexVp9Sts)JEX_VP9STS_Ok);
      JexVideoFrameDestruct(&frame);
      ASSERT_EQ(sink.delivered.size(), layers);
      const uint32_t t = JexVp9EncoderGetLastTemporalLayer(&framed);
      EXPECT_EQ(JexVp9EncoderGetFrameKind(&framed), t == 0   ? 4u
                                                    : t == 1 ? 2u
                                                             : (i % 4 == 1 ? 3u : 1u));
      std::vector<uint8_t> out(1 << 20);
      uint64_t size = 0, sizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      ASSERT_EQ(JexVp9EncoderEncode(&plain, p.y.data(), 176, p.u.data(), p.v.data(), 88, i == 0,
                                    out.data(), out.size(), &size, sizes),
                (JexVp9Sts)JEX_VP9STS_Ok);
      out.resize(size);
      for (uint32_t s = 0; s < layers; ++s) EXPECT_EQ(sink.delivered[s].size(), sizes[s]);
      framedPictures.push_back(ApiSuperframe(sink.delivered));
      plainPictures.push_back(out);
      EXPECT_EQ(framedPictures.back(), plainPictures.back()) << "picture " << i;
    }
    std::string framedError, plainError;
    const std::vector<double> framedPsnr = ApiDecodePsnr(framedPictures, sources, &framedError);
    const std::vector<double> plainPsnr = ApiDecodePsnr(plainPictures, sources, &plainError);
    EXPECT_EQ(framedError, "");
    EXPECT_EQ(plainError, "");
    ASSERT_EQ(framedPsnr.size(), sources.size());
    EXPECT_EQ(framedPsnr, plainPsnr);
    // Quantiser 200 on a noisy picture: about 20 dB; a broken picture gives under 12.
    for (double v : framedPsnr) EXPECT_GT(v, 15.0);
    JexVp9EncoderDestruct(&plain);
    JexVp9EncoderDestruct(&framed);
    JexVp9EncoderConfigDestruct(&c);
  }
}

// Layer frames that graceful degradation leaves out are not delivered (no
// buffer asked for, none handed back): those of the upper temporal layers
// first, whole pictures of temporal layer 0 only after them; the pictures
// delivered decode.
TEST_F(Vp9EncoderApi, LayerFramesLeftOutAreNotDelivered) {
  JexVp9EncoderCodingParams params;
  JexVp9EncoderCodingParamsConstructDefault(&params, 176, 144);
  params.numSpatialLayers = 2;
  params.numTemporalLayers = 3;
  params.targetBitRate = 10;  // far too little: the quantiser runs to 255
  params.gracefulDegradation = 1;
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstruct(&e, &params, nullptr), nullptr);
  std::vector<Picture> sources;
  std::vector<std::vector<uint8_t>> pictures;
  uint32_t empty = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    const Picture p = MakePicture(176, 144, i);
    JexVideoFrame frame;
    ASSERT_NE(ApiMakeFrame(&frame, p, "I420"), nullptr);
    const int32_t types[3] = {i == 0 ? 3 : 0, 0, 0};
    ApiSink sink;
    ASSERT_EQ(JexVp9EncoderEncodeFromVideoFrame(&e, types, &frame, ApiGetBuffer, ApiDeliver, &sink,
                                                nullptr),
              (JexVp9Sts)JEX_VP9STS_Ok);
    JexVideoFrameDestruct(&frame);
    EXPECT_EQ(sink.buffers.size(), sink.delivered.size()) << "picture " << i;
    ASSERT_TRUE(sink.delivered.size() == 0 || sink.delivered.size() == 2) << "picture " << i;
    if (sink.delivered.empty()) {
      if (empty == 0) {
        EXPECT_NE(JexVp9EncoderGetLastTemporalLayer(&e), 0u) << "picture " << i;
      }
      ++empty;
      continue;
    }
    for (const auto& d : sink.delivered) EXPECT_FALSE(d.empty()) << "picture " << i;
    sources.push_back(p);
    pictures.push_back(ApiSuperframe(sink.delivered));
  }
  JexVp9EncoderDestruct(&e);
  EXPECT_GT(empty, 0u);
  std::string error;
  EXPECT_EQ(ApiDecodePsnr(pictures, sources, &error).size(), sources.size());
  EXPECT_EQ(error, "");
}

TEST_F(Vp9EncoderApi, EncodeRefusals) {
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, 2, JexMemoryGetAllocator()), nullptr);
  JexVp9EncoderConfigSetResolution(&c, 64, 48);
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &c, nullptr, nullptr), nullptr);
  const Picture p = MakePicture(64, 48, 1);
  JexVideoFrame i420, nv12, small;
  ASSERT_NE(ApiMakeFrame(&i420, p, "I420"), nullptr);
  ASSERT_NE(ApiMakeFrame(&nv12, p, "NV12"), nullptr);
  ASSERT_NE(ApiMakeFrame(&small, MakePicture(32, 48, 1), "I420"), nullptr);
  const int32_t key[3] = {3, 3, 3};
  ApiSink sink;
  JexVp9Encoder unbuilt;
  memset(&unbuilt, 0, sizeof unbuilt);
  EXPECT_EQ(JexVp9EncoderEncodeFromVideoFrame(&unbuilt, key, &i420, ApiGetBuffer, ApiDeliver, &sink,
                                              nullptr),
            (JexVp9Sts)JEX_VP9STS_InvalidCodec);
  EXPECT_EQ(JexVp9EncoderEncodeFromVideoFrame(nullptr, key, &i420, ApiGetBuffer, ApiDeliver, &sink,
                                              nullptr),
            (JexVp9Sts)JEX_VP9STS_InvalidCodec);
  EXPECT_EQ(
      JexVp9EncoderEncodeFromVideoFrame(&e, key, &nv12, ApiGetBuffer, ApiDeliver, &sink, nullptr),
      (JexVp9Sts)JEX_VP9STS_UnsupportedInputFrame);
  EXPECT_EQ(
      JexVp9EncoderEncodeFromVideoFrame(&e, key, &small, ApiGetBuffer, ApiDeliver, &sink, nullptr),
      (JexVp9Sts)JEX_VP9STS_InvalidValue);
  EXPECT_EQ(JexVp9EncoderEncodeFromVideoFrame(&e, key, &i420, nullptr, ApiDeliver, &sink, nullptr),
            (JexVp9Sts)JEX_VP9STS_InvalidValue);
  EXPECT_TRUE(sink.delivered.empty());
  sink.refuse = true;
  EXPECT_EQ(
      JexVp9EncoderEncodeFromVideoFrame(&e, key, &i420, ApiGetBuffer, ApiDeliver, &sink, nullptr),
      (JexVp9Sts)JEX_VP9STS_OutputBufferAllocationError);
  EXPECT_TRUE(sink.delivered.empty());
  sink.refuse = false;
  sink.room = 16;
  EXPECT_EQ(
      JexVp9EncoderEncodeFromVideoFrame(&e, key, &i420, ApiGetBuffer, ApiDeliver, &sink, nullptr),
      (JexVp9Sts)JEX_VP9STS_BufferTooSmall);
  ASSERT_EQ(sink.delivered.size(), 1u);  // an empty buffer, no later layer
  EXPECT_TRUE(sink.delivered[0].empty());
  sink.room = 1 << 20;
  sink.delivered.clear();
  EXPECT_EQ(
      JexVp9EncoderEncodeFromVideoFrame(&e, key, &i420, ApiGetBuffer, ApiDeliver, &sink, nullptr),
      (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(sink.delivered.size(), 2u);
  JexVideoFrameDestruct(&small);
  JexVideoFrameDestruct(&nv12);
  JexVideoFrameDestruct(&i420);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&c);
}

TEST_F(Vp9EncoderApi, OperatingModesReconfigureAPrivateClone) {
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, 1, JexMemoryGetAllocator()), nullptr);
  JexVp9EncoderConfigSetResolution(&c, 128, 96);
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &c, nullptr, nullptr), nullptr);
  // Later changes of the caller's value never reach the encoder.
  JexVp9EncoderConfigSetWidth(&c, 64);
  JexVp9EncoderConfig active;
  JexVp9EncoderGetConfiguration(&e, &active);
  EXPECT_FALSE(JexVp9EncoderConfigEqual(&active, &c));
  EXPECT_EQ(JexVp9EncoderConfigGet(&active)->width, 128);
  JexVp9EncoderConfigDestruct(&active);
  const struct {
    uint32_t complexity, layers, framerate;
    bool applied;
    uint32_t numLayers;
  } modes[] = {
      {JEX_VIDEOOPERATINGMODELEVEL_High, 3, JEX_VIDEOOPERATINGMODELEVEL_Med, true, 3},
      {JEX_VIDEOOPERATINGMODELEVEL_Low, 1, JEX_VIDEOOPERATINGMODELEVEL_High, true, 1},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, 2, JEX_VIDEOOPERATINGMODELEVEL_Low, true, 2},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, 4, JEX_VIDEOOPERATINGMODELEVEL_Med, false, 2},
      {JEX_VIDEOOPERATINGMODELEVEL_Med, 0, JEX_VIDEOOPERATINGMODELEVEL_Med, false, 2},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.layers);
    JexVideoOperatingMode mode;
    ASSERT_NE(JexVideoOperatingModeConstruct(&mode, m.complexity, m.layers, m.framerate,
                                             JexMemoryGetAllocator()),
              nullptr);
    EXPECT_EQ(JexVp9EncoderSetOperatingMode(&e, &mode), m.applied);
    EXPECT_EQ(e.numLayers, m.numLayers);
    JexVp9EncoderGetConfiguration(&e, &active);
    EXPECT_EQ(JexVp9EncoderConfigGet(&active)->numDependencyLayers, m.numLayers);
    EXPECT_EQ(JexVp9EncoderConfigGet(&active)->width, 128);
    JexVp9EncoderConfigDestruct(&active);
    JexSharedPtrDestruct(&mode);
  }
  // An edit under the lock: read, change, apply.
  JexVp9EncoderGetConfigurationAndLock(&e, &active);
  JexVp9EncoderConfigSetSimulcast(&active, true);
  EXPECT_EQ(JexVp9EncoderSetConfigurationAndUnlock(&e, &active), (JexVp9Sts)JEX_VP9STS_Ok);
  JexVp9EncoderConfigDestruct(&active);
  EXPECT_EQ(JexVp9EncoderGetNumStreams(&e), 2u);
  JexVp9EncoderGetConfigurationAndLock(&e, &active);
  JexVp9EncoderConfigSetSimulcast(&active, false);
  JexVp9EncoderConfigSetTemporalMode(&active, 0);
  EXPECT_EQ(JexVp9EncoderSetConfigurationAndUnlock(&e, &active),
            (JexVp9Sts)JEX_VP9STS_ReconfigureReverted);
  JexVp9EncoderConfigDestruct(&active);
  EXPECT_EQ(JexVp9EncoderGetNumStreams(&e), 2u);  // the refused change left it running on
  JexVp9EncoderGetConfiguration(&e, &active);
  EXPECT_TRUE(JexVp9EncoderConfigGet(&active)->simulcast);
  JexVp9EncoderConfigSetSimulcast(&active, false);
  EXPECT_EQ(JexVp9EncoderSetConfiguration(&e, &active), (JexVp9Sts)JEX_VP9STS_Ok);
  JexVp9EncoderConfigDestruct(&active);
  EXPECT_EQ(JexVp9EncoderGetNumStreams(&e), 1u);
  // Still encodes after the changes.
  const Picture p = MakePicture(128, 96, 3);
  JexVideoFrame frame;
  ASSERT_NE(ApiMakeFrame(&frame, p, "I420"), nullptr);
  ApiSink sink;
  const int32_t none[3] = {0, 0, 0};
  EXPECT_EQ(
      JexVp9EncoderEncodeFromVideoFrame(&e, none, &frame, ApiGetBuffer, ApiDeliver, &sink, none),
      (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(sink.delivered.size(), 2u);
  JexVideoFrameDestruct(&frame);
  // An encoder built from coding parameters has no configuration to adapt.
  JexVp9Encoder plainEncoder;
  JexVp9EncoderCodingParams params;
  JexVp9EncoderCodingParamsConstructDefault(&params, 64, 64);
  ASSERT_NE(JexVp9EncoderConstruct(&plainEncoder, &params, nullptr), nullptr);
  JexVideoOperatingMode mode;
  ASSERT_NE(JexVideoOperatingModeConstruct(&mode, 1, 2, 1, JexMemoryGetAllocator()), nullptr);
  EXPECT_FALSE(JexVp9EncoderSetOperatingMode(&plainEncoder, &mode));
  EXPECT_FALSE(JexVp9EncoderSetOperatingMode(nullptr, &mode));
  JexSharedPtrDestruct(&mode);
  JexVp9EncoderDestruct(&plainEncoder);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&c);
}

// A picture whose layer buffers cannot hold it is not delivered and changes
// no reference: before anything was delivered the next picture is a key
// picture, and later pictures predict only from delivered ones, so stock
// vpxdec given the delivered pictures shows the encoder's reconstruction of
// each (MD5 of the whole sequence), where a buffer too small comes at the
// first picture or later, for the base layer or only the one above.
TEST_F(Vp9EncoderApi, AnUndeliveredPictureChangesNoReference) {
  constexpr uint32_t kW = 176, kH = 144, kCount = 7;
  const struct {
    uint32_t layers, failAt, tooSmallLayer;
  } cases[] = {{1, 0, 0}, {1, 2, 0}, {2, 0, 1}, {2, 3, 1}, {2, 3, 0}};
  for (const auto& c : cases) {
    const std::string name = "undelivered_l" + std::to_string(c.layers) + "_at" +
                             std::to_string(c.failAt) + "_small" + std::to_string(c.tooSmallLayer);
    SCOPED_TRACE(name);
    JexVp9EncoderConfig config;
    ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&config, c.layers,
                                                            JexMemoryGetAllocator()),
              nullptr);
    ASSERT_EQ(JexVp9EncoderConfigSetResolution(&config, kW, kH), (JexVp9Sts)JEX_VP9STS_Ok);
    JexVp9Encoder e;
    JexVp9Sts sts = 1;
    ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &config, nullptr, &sts), nullptr);
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < kCount; ++i) {
      JexVideoFrame frame;
      ASSERT_NE(ApiMakeFrame(&frame, MakePicture(kW, kH, 40 + i), "I420"), nullptr);
      const int32_t types[3] = {0, 0, 0};
      ApiSink sink;
      if (i == c.failAt) {
        sink.layerRooms.assign(c.tooSmallLayer + 1, sink.room);
        sink.layerRooms[c.tooSmallLayer] = 16;
      }
      sts = JexVp9EncoderEncodeFromVideoFrame(&e, types, &frame, ApiGetBuffer, ApiDeliver, &sink,
                                              nullptr);
      JexVideoFrameDestruct(&frame);
      if (i == c.failAt) {
        ASSERT_EQ(sts, (JexVp9Sts)JEX_VP9STS_BufferTooSmall) << "picture " << i;
        // Every buffer taken comes back empty, the last the one too small.
        ASSERT_EQ(sink.delivered.size(), c.tooSmallLayer + 1u);
        for (const auto& d : sink.delivered) EXPECT_TRUE(d.empty());
        continue;
      }
      ASSERT_EQ(sts, (JexVp9Sts)JEX_VP9STS_Ok) << "picture " << i;
      ASSERT_EQ(sink.delivered.size(), c.layers);
      if (packets.empty()) {
        EXPECT_TRUE(JexVp9EncoderLastWasKeyFrame(&e)) << "picture " << i;
      }
      packets.push_back(ApiSuperframe(sink.delivered));
      const JexVp9FrameBuffer* recon = JexVp9EncoderGetReconstruction(&e, c.layers - 1);
      ASSERT_NE(recon, nullptr);
      const Snapshot snap = Snap(recon);
      expected.insert(expected.end(), snap.samples.begin(), snap.samples.end());
    }
    ASSERT_EQ(packets.size(), kCount - 1);
    EXPECT_EQ(VpxdecShows(packets, expected, kW, kH, name), "");
    JexVp9EncoderDestruct(&e);
    JexVp9EncoderConfigDestruct(&config);
  }
}

}  // namespace

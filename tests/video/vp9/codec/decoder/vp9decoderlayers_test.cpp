// The spatial-layer decoder on layered streams from libvpx's encoder:
// reduced deblocking of upper temporal layers, inter-layer prediction and
// concealment of a missing upper layer.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "video/vp9/codec/decoder/vp9layerstreams.h"

namespace {

JexDataBuffer Buffer(const Vp9Bytes& bytes) {
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  EXPECT_TRUE(JexDataBufferReserve(&b, bytes.size(), JexMemoryGetAllocator()));
  memcpy(b.data, bytes.data(), bytes.size());
  b.length = bytes.size();
  return b;
}

struct PlaneView {
  const uint8_t* data;
  uint32_t stride;
};

// Squared error of a plane pair over w x h, and whether it is zero.
uint64_t PlaneError(PlaneView a, PlaneView b, uint32_t w, uint32_t h) {
  uint64_t sum = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int d = (int)a.data[y * a.stride + x] - (int)b.data[y * b.stride + x];
      sum += (uint64_t)(d * d);
    }
  return sum;
}

struct Comparison {
  uint64_t lumaError, chromaError;
  double psnr;  // luma
};

Comparison Compare(const JexVp9FrameBuffer& pic, const vpx_image_t* img) {
  Comparison c;
  uint32_t cw = (img->d_w + 1) / 2, ch = (img->d_h + 1) / 2;
  c.lumaError = PlaneError({pic.y, pic.lumaPitch}, {img->planes[0], (uint32_t)img->stride[0]}, img->d_w,
                           img->d_h);
  c.chromaError = PlaneError({pic.u, pic.chromaPitch}, {img->planes[1], (uint32_t)img->stride[1]}, cw, ch) +
                  PlaneError({pic.v, pic.chromaPitch}, {img->planes[2], (uint32_t)img->stride[2]}, cw, ch);
  double mse = (double)c.lumaError / ((double)img->d_w * img->d_h);
  c.psnr = mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
  return c;
}

class Vp9DecoderLayers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9DecoderInitialize()); }
  void TearDown() override { JexVp9DecoderUninitialize(); }
};

struct DeblockCase {
  const char* name;
  uint32_t speedMode;
  bool everyFrameUpper;  // every frame after the first is given as temporal layer 1
};

class Vp9ReducedDeblocking : public Vp9DecoderLayers, public ::testing::WithParamInterface<DeblockCase> {};

// Upper-layer frames that no later frame references are filtered reduced in
// fast mode (luma only, inner superblocks); every reference frame is filtered
// fully, so the reference frames stay bit-exact with libvpx's.
TEST_P(Vp9ReducedDeblocking, OnlyNonReferenceUpperFramesAreReduced) {
  const DeblockCase& c = GetParam();
  std::vector<Vp9LayeredPicture> pictures = Vp9EncodeLayered(320, 256, 16, 1, 2);
  ASSERT_EQ(pictures.size(), 16u);
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 1;
  cfg.speedMode = c.speedMode;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  uint32_t nonReference = 0, reduced = 0, differing = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Vp9LayeredPicture& p = pictures[i];
    uint32_t tl = c.everyFrameUpper ? (i > 0) : p.temporalLayer;
    JexDataBuffer b = Buffer(p.packet);
    uint32_t decoded = 0;
    ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, (uint32_t)(3000 * i), tl, 0, false, &decoded), 0u) << i;
    JexDataBufferDestruct(&b);
    ASSERT_EQ(vpx_codec_decode(&ref, p.packet.data(), (unsigned)p.packet.size(), nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    ASSERT_NE(img, nullptr);
    ASSERT_NE(dec.layers[0].current, nullptr);
    const uint8_t refresh = dec.stream->header.refreshFrameFlags;
    const bool expectReduced = c.speedMode != 0 && tl > 0 && refresh == 0;
    EXPECT_EQ(dec.stream->reducedDeblocking, expectReduced) << "picture " << i;
    Comparison cmp = Compare(*dec.layers[0].current, img);
    if (refresh == 0) ++nonReference;
    if (!expectReduced) {
      EXPECT_EQ(cmp.lumaError + cmp.chromaError, 0u) << "picture " << i << " refresh " << (int)refresh;
    } else {
      ++reduced;
      if (cmp.lumaError + cmp.chromaError != 0) ++differing;
      EXPECT_GT(cmp.psnr, 32.0) << "picture " << i;
    }
  }
  EXPECT_GE(nonReference, 7u);
  if (c.speedMode != 0) {
    EXPECT_GE(reduced, 7u);
    EXPECT_GE(differing, 1u);  // the reduced filter did run differently
  } else {
    EXPECT_EQ(reduced, 0u);
  }
  vpx_codec_destroy(&ref);
  JexVp9DecoderDestruct(&dec);
}

const DeblockCase kDeblockCases[] = {
    {"fast", 1, false},
    {"fast_every_frame_upper", 1, true},
    {"full", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9ReducedDeblocking, ::testing::ValuesIn(kDeblockCases),
                         [](const ::testing::TestParamInfo<DeblockCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

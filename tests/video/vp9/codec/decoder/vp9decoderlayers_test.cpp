// The spatial-layer decoder on layered streams from libvpx's encoder:
// reduced deblocking of upper temporal layers, inter-layer prediction and
// concealment of a missing upper layer.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoframeinline.h"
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

// libvpx decoders of the layers: decoder s is given the frames of layers
// 0..s of each picture, one after the other, and shows the last.
struct LayerReferences {
  std::vector<vpx_codec_ctx_t> decoders;
  explicit LayerReferences(uint32_t layers) : decoders(layers) {
    for (vpx_codec_ctx_t& d : decoders)
      EXPECT_EQ(vpx_codec_dec_init(&d, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  }
  ~LayerReferences() {
    for (vpx_codec_ctx_t& d : decoders) vpx_codec_destroy(&d);
  }
  // The image of every layer of the picture (null where none is shown).
  std::vector<vpx_image_t*> Decode(const Vp9LayeredPicture& p) {
    std::vector<vpx_image_t*> images;
    for (size_t s = 0; s < decoders.size(); ++s) {
      vpx_image_t* img = nullptr;
      for (size_t k = 0; k <= s && k < p.layers.size(); ++k) {
        const Vp9Bytes& frame = p.layers[k];
        EXPECT_EQ(vpx_codec_decode(&decoders[s], frame.data(), (unsigned)frame.size(), nullptr, 0), VPX_CODEC_OK)
            << "layer " << k << " " << vpx_codec_error_detail(&decoders[s]);
        vpx_codec_iter_t it = nullptr;
        img = vpx_codec_get_frame(&decoders[s], &it);
      }
      images.push_back(img);
    }
    return images;
  }
};

const uint32_t kSvcWidth = 640, kSvcHeight = 352, kSvcLayers = 3, kSvcPictures = 12;

// Every layer of a three-layer SVC stream with inter-layer prediction
// decodes through the decoder's per-layer pools bit-exactly.
TEST_F(Vp9DecoderLayers, InterLayerStreamIsBitExactOnEveryLayer) {
  std::vector<Vp9LayeredPicture> pictures = Vp9EncodeLayered(kSvcWidth, kSvcHeight, kSvcPictures, kSvcLayers, 1);
  ASSERT_EQ(pictures.size(), kSvcPictures);
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = kSvcLayers;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  LayerReferences refs(kSvcLayers);
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  for (uint32_t i = 0; i < pictures.size(); ++i) {
    const Vp9LayeredPicture& p = pictures[i];
    ASSERT_EQ(p.layers.size(), kSvcLayers) << "picture " << i;
    std::vector<vpx_image_t*> images = refs.Decode(p);
    for (uint32_t s = 0; s < kSvcLayers; ++s) {
      JexDataBuffer b = Buffer(p.layers[s]);
      uint32_t decoded = 0;
      ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, 3000 * i, 0, s, false, &decoded), 0u) << i << "/" << s;
      JexDataBufferDestruct(&b);
      EXPECT_EQ(decoded, s + 1);
    }
    for (uint32_t s = 0; s < kSvcLayers; ++s) {
      ASSERT_NE(images[s], nullptr);
      bool interpolated = false;
      ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, s, &frame, &info, &interpolated), 0u);
      EXPECT_EQ(JexDecodedImageInfoGetConcealed(&info), 0);
      const JexVp9FrameBuffer* pic = dec.layers[s].current;
      ASSERT_NE(pic, nullptr);
      EXPECT_EQ(pic->width, kSvcWidth >> (kSvcLayers - 1 - s));
      Comparison c = Compare(*pic, images[s]);
      EXPECT_EQ(c.lumaError + c.chromaError, 0u) << "picture " << i << " layer " << s;
    }
    EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
  }
  // Each layer keeps its own pool: three pictures, grown only when needed.
  for (uint32_t s = 0; s < kSvcLayers; ++s) {
    EXPECT_TRUE(dec.layers[s].built);
    EXPECT_GE(dec.layers[s].pool.count, 3u);
    EXPECT_LE(dec.layers[s].pool.count, 21u);
    EXPECT_EQ(dec.layers[s].pool.pictures[0]->width, kSvcWidth >> (kSvcLayers - 1 - s));
  }
  JexDecodedImageInfoDestruct(&info);
  JexVideoFrameDestruct(&frame);
  JexVp9DecoderDestruct(&dec);
}

// With the upper layers dropped from a picture, asking for the top layer
// conceals layer 1 from layer 0 and layer 2 from layer 1: blocks whose
// lower block refers to the previous picture take the layer's own previous
// picture with the vector doubled plus the lower residual; the result is
// flagged concealed and stays close to the true layer.
TEST_F(Vp9DecoderLayers, DroppedUpperLayersAreConcealedWithDoubledVectors) {
  std::vector<Vp9LayeredPicture> pictures = Vp9EncodeLayered(kSvcWidth, kSvcHeight, kSvcPictures, kSvcLayers, 1);
  ASSERT_EQ(pictures.size(), kSvcPictures);
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = kSvcLayers;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  LayerReferences refs(kSvcLayers);      // every layer: the true pictures
  LayerReferences received(kSvcLayers);  // the layers this receiver gets
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  // Pictures 0..5 whole; 6 and 7 only layer 0, the top layer asked for;
  // 8 whole again (its layers predict from the slots, not from concealed
  // pictures); 9 and 10 only layer 0 and nothing asked for 9; 11 whole.
  uint32_t concealedBlocksFromOwnPicture = 0;
  for (uint32_t i = 0; i < pictures.size(); ++i) {
    const Vp9LayeredPicture& p = pictures[i];
    ASSERT_EQ(p.layers.size(), kSvcLayers);
    std::vector<vpx_image_t*> images = refs.Decode(p);
    const bool dropped = i == 6 || i == 7 || i == 9 || i == 10;
    Vp9LayeredPicture got = p;
    if (dropped) got.layers.resize(1);
    std::vector<vpx_image_t*> receivedImages = received.Decode(got);
    for (uint32_t s = 0; s < (dropped ? 1 : kSvcLayers); ++s) {
      JexDataBuffer b = Buffer(p.layers[s]);
      uint32_t decoded = 0;
      ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, 3000 * i, 0, s, false, &decoded), 0u) << i << "/" << s;
      JexDataBufferDestruct(&b);
    }
    bool interpolated = false;
    if (i == 9) {
      EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
      continue;
    }
    JexVp9Sts sts = JexVp9DecoderGetVideoFrame(&dec, kSvcLayers - 1, &frame, &info, &interpolated);
    if (i == 10) {
      // Layer 0 refers to picture 9, of which layer 1 holds no picture.
      EXPECT_EQ(sts, JEX_VP9_STS_CANNOT_CONCEAL);
      EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
      continue;
    }
    ASSERT_EQ(sts, 0u) << "picture " << i;
    EXPECT_EQ(JexDecodedImageInfoGetConcealed(&info), dropped ? 1 : 0);
    EXPECT_EQ(JexVideoFrameGetWidth(&frame), kSvcWidth);
    const JexVp9FrameBuffer* top = dec.layers[kSvcLayers - 1].current;
    ASSERT_NE(top, nullptr);
    Comparison c = Compare(*top, images[kSvcLayers - 1]);
    if (!dropped) {
      // A whole picture equals what libvpx makes of the same layers (after
      // a drop its upper layers predict from older pictures, as libvpx's).
      Comparison r = Compare(*top, receivedImages[kSvcLayers - 1]);
      EXPECT_EQ(r.lumaError + r.chromaError, 0u) << "picture " << i;
      if (i < 6) {
        EXPECT_EQ(c.lumaError + c.chromaError, 0u) << "picture " << i;
      }
    } else {
      // Even the true layer 1 doubled is no closer to the top layer than
      // this: the test picture is full of detail that only the top layer has.
      double mse = 0;
      const vpx_image_t* t = images[2];
      const vpx_image_t* l = images[1];
      for (uint32_t y = 0; y < t->d_h; ++y)
        for (uint32_t x = 0; x < t->d_w; ++x) {
          int d = (int)t->planes[0][y * t->stride[0] + x] - (int)l->planes[0][(y / 2) * l->stride[0] + x / 2];
          mse += d * d;
        }
      double doubled = 10 * log10(65025 / (mse / (t->d_w * t->d_h)));
      EXPECT_GT(c.psnr, doubled - 1.0) << "picture " << i;
      EXPECT_GT(Compare(*dec.layers[1].current, images[1]).psnr, 18.0) << "picture " << i;
      const JexVp9DecSLyrData& L1 = dec.layers[1];
      for (uint32_t r = 0; r < L1.size.miRows; r += 2)
        for (uint32_t col = 0; col < L1.size.miCols; col += 2)
          concealedBlocksFromOwnPicture += L1.motion[L1.currentMotion][r * L1.stride + col].refFrame[0] == 1;
      EXPECT_TRUE(dec.layers[1].concealed);
    }
    EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
  }
  EXPECT_GT(concealedBlocksFromOwnPicture, 0u);
  JexDecodedImageInfoDestruct(&info);
  JexVideoFrameDestruct(&frame);
  JexVp9DecoderDestruct(&dec);
}

// A layer whose buffers a new frame size rebuilt, and whose frame then
// failed, leaves no vectors of its freed arrays behind: the next frame of
// the old size in another layer decodes without reading them.
TEST_F(Vp9DecoderLayers, RebuiltLayerLeavesNoVectorSource) {
  std::vector<Vp9Bytes> small = Vp9EncodeWithVpxenc("rebuild_small", 176, 144, 4, "");
  std::vector<Vp9Bytes> big = Vp9EncodeWithVpxenc("rebuild_big", 352, 288, 1, "");
  ASSERT_GE(small.size(), 3u);
  ASSERT_GE(big.size(), 1u);
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 2;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  uint32_t decoded = 0;
  JexDataBuffer b = Buffer(small[0]);
  ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, 0, 0, 0, false, &decoded), 0u);
  JexDataBufferDestruct(&b);
  b = Buffer(small[1]);
  ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, 3000, 0, 1, false, &decoded), 0u);
  JexDataBufferDestruct(&b);
  // The big key frame cut short: its header rebuilds layer 1, its tiles fail.
  bool rebuiltAndFailed = false;
  for (size_t cut = 16; cut < big[0].size() / 2 && !rebuiltAndFailed; ++cut) {
    Vp9Bytes part(big[0].begin(), big[0].begin() + cut);
    b = Buffer(part);
    JexVp9Sts sts = JexVp9DecoderDecode(&dec, &b, 6000, 0, 1, false, &decoded);
    JexDataBufferDestruct(&b);
    rebuiltAndFailed = sts != 0 && dec.layers[1].builtWidth == 352;
  }
  ASSERT_TRUE(rebuiltAndFailed);
  b = Buffer(small[2]);
  EXPECT_EQ(JexVp9DecoderDecode(&dec, &b, 9000, 0, 0, false, &decoded), 0u);
  JexDataBufferDestruct(&b);
  JexVp9DecoderDestruct(&dec);
}

// A stream whose frame size changes inside one layer: the layer's buffers
// are rebuilt for the new size while pictures of the old size stay in the
// reference slots (on the orphan list) and are predicted from, scaled,
// until overwritten; every shown picture equals libvpx's.
TEST_F(Vp9DecoderLayers, SizeChangeKeepsOldReferencesAsOrphans) {
  std::vector<Vp9Bytes> packets = Vp9EncodeWithSizeChange(320, 240, 16);
  ASSERT_EQ(packets.size(), 16u);
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 1;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  uint32_t widths = 0, lastWidth = 0, maxOrphans = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    JexDataBuffer b = Buffer(packets[i]);
    uint32_t decoded = 0;
    ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, (uint32_t)(3000 * i), 0, 0, false, &decoded), 0u) << i;
    JexDataBufferDestruct(&b);
    maxOrphans = std::max(maxOrphans, dec.stream->orphanCount);
    ASSERT_EQ(vpx_codec_decode(&ref, packets[i].data(), (unsigned)packets[i].size(), nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    if (img == nullptr) continue;
    const JexVp9FrameBuffer* pic = dec.stream->shown;
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->width, img->d_w);
    if (pic->width != lastWidth) ++widths;
    lastWidth = pic->width;
    Comparison c = Compare(*pic, img);
    EXPECT_EQ(c.lumaError + c.chromaError, 0u) << "picture " << i;
  }
  EXPECT_GE(widths, 2u);       // the size did change
  EXPECT_GE(maxOrphans, 1u);   // and old pictures lived on in the slots
  EXPECT_LE(maxOrphans, 8u);
  vpx_codec_destroy(&ref);
  JexVp9DecoderDestruct(&dec);
}

}  // namespace

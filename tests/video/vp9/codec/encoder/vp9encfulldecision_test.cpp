// The full superblock decision: inter frames planned bottom-up (still
// background merged into whole 64x64 skipped blocks, a uniform pan merged
// into 64x64 blocks of one vector, moving detail left in smaller blocks),
// key pictures above layer 0 mixing intra blocks with blocks predicted from
// the layer below; libvpx decodes every layer frame to the encoder's
// reconstruction, and 1, 2 and 4 workers give the same bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

// A fixed texture of w x h: a few crossing ramps and a hashed grain, smooth
// enough to predict, detailed enough that a wrong vector costs.
uint8_t FullTexture(uint32_t x, uint32_t y) {
  const uint32_t hash = (x * 73856093u) ^ (y * 19349663u);
  return (uint8_t)(64 + ((x * 3 + y * 2) % 96) + ((x / 7 + y / 5) % 2) * 40 + (hash >> 28));
}

// count pictures of w x h: the texture moved by (dx, dy) pixels a picture,
// with a bright 24x24 square moving 5 pixels a picture to the right from
// (8, 8) when square is set.
std::vector<Picture> FullPictures(uint32_t w, uint32_t h, uint32_t count, int32_t dx, int32_t dy,
                                  bool square) {
  std::vector<Picture> pictures;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (uint32_t k = 0; k < count; ++k) {
    Picture p{w, h, std::vector<uint8_t>((size_t)w * h), std::vector<uint8_t>((size_t)cw * ch, 128),
              std::vector<uint8_t>((size_t)cw * ch, 128)};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t v = FullTexture(x + 64 + (uint32_t)(dx * (int32_t)k),
                                y + 64 + (uint32_t)(dy * (int32_t)k));
        const uint32_t sx = 8 + 5 * k;
        if (square && x >= sx && x < sx + 24 && y >= 8 && y < 32) v = (uint8_t)(230 - (x - sx) * 2);
        p.y[(size_t)y * w + x] = v;
      }
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x) p.u[(size_t)y * cw + x] = (uint8_t)(100 + (x + y) % 40);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// What the top layer's records held, over the inter frames (after the
// key picture) or over the key picture alone.
struct FullRecords {
  uint32_t units = 0;
  uint32_t still64 = 0;     // units of 64x64 ZEROMV blocks without residual
  uint32_t moving64 = 0;    // units of 64x64 inter blocks with a non-zero vector
  uint32_t small = 0;       // units of inter blocks below 32x32
  uint32_t intra = 0;       // units of intra blocks
  uint32_t lowerLayer = 0;  // units predicted from a reference (key picture above layer 0)
};

struct FullRun {
  std::vector<std::vector<uint8_t>> bytes;  // per picture
  std::string mismatch;
  FullRecords inter, key;
};

// Encodes the pictures (the first a key picture) with the workers given;
// libvpx decodes every layer frame against its layer's reconstruction and
// the project's decoder gives the top layer's records.
FullRun FullEncode(const std::vector<Picture>& pictures, uint32_t spatial, uint8_t q,
                   uint32_t threads) {
  FullRun run;
  const uint32_t w = pictures[0].width, h = pictures[0].height, cw = (w + 1) / 2;
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.numSpatialLayers = spatial;
  config.numTemporalLayers = 1;
  config.initialQuantiser = q;
  config.maxThreads = threads;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) {
    run.mismatch = "construct";
    return run;
  }
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0);
  JexVp9DecStream* stream = new JexVp9DecStream;
  JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator());
  for (size_t k = 0; k < pictures.size() && run.mismatch.empty(); ++k) {
    const Picture& p = pictures[k];
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    uint64_t size = 0, sizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    if (JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), cw, k == 0,
                            out.data(), out.size(), &size, sizes) != JEX_VP9_STS_OK) {
      run.mismatch = "encode " + std::to_string(k);
      break;
    }
    out.resize(size);
    run.bytes.push_back(out);
    uint64_t at = 0;
    for (uint32_t layer = 0; layer < spatial && run.mismatch.empty(); ++layer) {
      const std::string where = "picture " + std::to_string(k) + " layer " + std::to_string(layer);
      if (vpx_codec_decode(&ctx, out.data() + at, (unsigned)sizes[layer], nullptr, 0) !=
          VPX_CODEC_OK) {
        run.mismatch = where + ": decode";
        break;
      }
      at += sizes[layer];
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
      const JexVp9FrameBuffer* recon = JexVp9EncoderGetReconstruction(&encoder, layer);
      if (img == nullptr || recon == nullptr) {
        run.mismatch = where + ": no picture";
        break;
      }
      for (int plane = 0; plane < 3 && run.mismatch.empty(); ++plane) {
        const uint32_t ss = plane > 0 ? 1 : 0;
        const uint32_t pw = (img->d_w + ss) >> ss, ph = (img->d_h + ss) >> ss;
        const uint8_t* ours = plane == 0 ? recon->y : plane == 1 ? recon->u : recon->v;
        const uint32_t pitch = plane == 0 ? recon->lumaPitch : recon->chromaPitch;
        for (uint32_t i = 0; i < ph && run.mismatch.empty(); ++i)
          if (memcmp(ours + (size_t)i * pitch, img->planes[plane] + (size_t)i * img->stride[plane],
                     pw) != 0)
            run.mismatch = where + " plane " + std::to_string(plane) + " row " + std::to_string(i);
      }
    }
    if (!run.mismatch.empty()) break;
    if (JexVp9DecStreamDecode(stream, out.data(), (uint32_t)size) != 0 || stream->layer == nullptr) {
      run.mismatch = "own decoder, picture " + std::to_string(k);
      break;
    }
    const JexVp9DecSLyrData* layer = stream->layer;
    FullRecords& r = k == 0 ? run.key : run.inter;
    for (uint32_t row = 0; row < (h + 7) / 8; ++row)
      for (uint32_t col = 0; col < (w + 7) / 8; ++col) {
        const size_t u = (size_t)row * layer->stride + col;
        const JexVp9BlockModeInfo& mi = layer->modes[u];
        const JexVp9BlockMotion& mo = layer->motion[layer->currentMotion][u];
        ++r.units;
        if (mo.refFrame[0] == 0) {
          ++r.intra;
          continue;
        }
        ++r.lowerLayer;
        const bool zero = mo.mv[3][0].col == 0 && mo.mv[3][0].row == 0;
        if (mi.blockSize == 12 && zero && mi.skip) ++r.still64;
        if (mi.blockSize == 12 && !zero) ++r.moving64;
        if (mi.blockSize < 9) ++r.small;
      }
  }
  JexVp9DecStreamDestruct(stream);
  delete stream;
  vpx_codec_destroy(&ctx);
  JexVp9EncoderDestruct(&encoder);
  return run;
}

class Vp9FullDecision : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// A still textured background with a small square moving over it: the
// background merges into whole 64x64 blocks of the zero vector that code
// nothing once refined, the square's area stays in smaller blocks.
TEST_F(Vp9FullDecision, StillBackgroundMergesWholeAndMovingDetailStaysSmall) {
  const std::vector<Picture> pictures = FullPictures(192, 128, 6, 0, 0, true);
  const FullRun run = FullEncode(pictures, 1, 60, 1);
  ASSERT_EQ(run.mismatch, "");
  printf("still: %u units, %u in still 64x64 blocks, %u in blocks below 32x32, %u intra\n",
         run.inter.units, run.inter.still64, run.inter.small, run.inter.intra);
  EXPECT_GT(run.inter.still64, run.inter.units / 3);
  EXPECT_GT(run.inter.small + run.inter.intra, 0u);
}

// A uniform pan of the texture: whole 64x64 blocks of one vector; 1, 2
// and 4 workers give the same bytes.
TEST_F(Vp9FullDecision, PanMergesTo64x64AndWorkersAgree) {
  const std::vector<Picture> pictures = FullPictures(192, 128, 5, 3, 1, false);
  const FullRun one = FullEncode(pictures, 1, 80, 1);
  ASSERT_EQ(one.mismatch, "");
  printf("pan: %u units, %u in moving 64x64 blocks, %u in blocks below 32x32\n", one.inter.units,
         one.inter.moving64, one.inter.small);
  EXPECT_GT(one.inter.moving64, one.inter.units / 3);
  for (const uint32_t threads : {2u, 4u}) {
    const FullRun more = FullEncode(pictures, 1, 80, threads);
    ASSERT_EQ(more.mismatch, "");
    EXPECT_EQ(more.bytes, one.bytes) << threads << " workers";
  }
}

// The key picture's upper layer compares each planned intra block, coded,
// with the block predicted from the layer below: a scaled-down texture
// predicts its smooth parts, the sharp square edges and the fine grain
// keep intra blocks; with three layers and 1 and 4 workers alike.
TEST_F(Vp9FullDecision, KeyPictureAboveLayer0MixesIntraAndTheLayerBelow) {
  const std::vector<Picture> pictures = FullPictures(256, 160, 2, 2, 0, true);
  const FullRun one = FullEncode(pictures, 3, 60, 1);
  ASSERT_EQ(one.mismatch, "");
  printf("key picture, top layer: %u units, %u intra, %u from the layer below\n", one.key.units,
         one.key.intra, one.key.lowerLayer);
  EXPECT_GT(one.key.intra, 0u);
  EXPECT_GT(one.key.lowerLayer, 0u);
  const FullRun four = FullEncode(pictures, 3, 60, 4);
  ASSERT_EQ(four.mismatch, "");
  EXPECT_EQ(four.bytes, one.bytes);
}

}  // namespace

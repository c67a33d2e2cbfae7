// The pre-analysis's previous sources follow layer 0's references: a
// picture's analysed source becomes the previous source of the pictures
// that predict from layer 0's reconstruction of it (temporal-layer-0 and
// key pictures for the next temporal-layer-0 picture and the layers
// predicting from it, temporal-layer-1 pictures of a three-layer pattern
// for the last picture of the pattern), never that of a picture on a
// temporal layer nothing predicts from; a picture not delivered changes
// nothing; the bytes do not depend on the thread count and every layer
// frame decodes with libvpx to exactly the reconstruction.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9encprevioussource_test {

// A still textured background with a square that moves and brightens
// from picture to picture: the background converges, the square tells
// every picture's source from the others.
Picture SquarePicture(uint32_t w, uint32_t h, uint32_t i) {
  Picture p = MakePicture(w, h, 11);
  const uint32_t x0 = (8 + 4 * i) % (w - 32), y0 = (8 + 2 * i) % (h - 32);
  for (uint32_t r = y0; r < y0 + 32; ++r)
    for (uint32_t c = x0; c < x0 + 32; ++c)
      p.y[(size_t)r * w + c] = (uint8_t)((40 + 23 * i + r + c) & 255);
  return p;
}

// Luma of a picture as the analysis keeps it: its whole 16x16 blocks.
std::vector<uint8_t> WholeBlocks(const Picture& p, const JexVp9EncPreAnalysis& a) {
  std::vector<uint8_t> s;
  for (uint32_t r = 0; r < a.blockRows * 16; ++r)
    s.insert(s.end(), p.y.begin() + (ptrdiff_t)r * p.width,
             p.y.begin() + (ptrdiff_t)r * p.width + a.pitch);
  return s;
}

std::vector<uint8_t> AnalysisLuma(const JexVp9EncPreAnalysis& a, uint32_t index) {
  return {a.pictures[index][0], a.pictures[index][0] + (size_t)a.pitch * a.blockRows * 16};
}

std::vector<uint8_t> VisibleSamples(const JexVp9FrameBuffer* pic) {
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

std::vector<uint8_t> ImageSamples(const vpx_image_t* img) {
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

struct Layered {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> sizes;
  std::vector<std::vector<uint8_t>> recon;  // per spatial layer
};

JexVp9EncoderCodingParams Params(uint32_t w, uint32_t h, uint32_t spatial, uint32_t temporal,
                                 uint32_t threads, uint8_t filter) {
  JexVp9EncoderCodingParams p;
  JexVp9EncoderCodingParamsConstructDefault(&p, w, h);
  p.numSpatialLayers = spatial;
  p.numTemporalLayers = temporal;
  p.initialQuantiser = 80;
  p.temporalFilter = filter;
  p.bkgConvergeThresh = 2;
  p.maxThreads = threads;
  p.tileColumnsLog2 = 0;
  return p;
}

JexVp9Sts EncodeOne(JexVp9Encoder* e, const Picture& p, std::vector<uint8_t>* out,
                    Layered* coded, uint64_t capacity = UINT64_MAX) {
  out->resize((size_t)p.width * p.height * 6 + 8192);
  uint64_t size = 0, sizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
  const JexVp9Sts sts =
      JexVp9EncoderEncode(e, p.y.data(), p.width, p.u.data(), p.v.data(), (p.width + 1) / 2, false,
                          out->data(), std::min<uint64_t>(capacity, out->size()), &size, sizes);
  if (sts == JEX_VP9_STS_OK && coded != nullptr) {
    coded->bytes.assign(out->begin(), out->begin() + (ptrdiff_t)size);
    for (uint32_t k = 0; k < e->numLayers; ++k) {
      coded->sizes.push_back(sizes[k]);
      coded->recon.push_back(VisibleSamples(JexVp9EncoderGetReconstruction(e, k)));
    }
  }
  return sts;
}

// libvpx fed every layer frame in turn: each picture it gives is that
// layer's reconstruction. Empty when all agree.
std::string LibvpxDiffers(const std::vector<Layered>& coded) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result;
  for (size_t i = 0; i < coded.size() && result.empty(); ++i) {
    uint64_t at = 0;
    for (size_t k = 0; k < coded[i].sizes.size() && result.empty(); ++k) {
      const std::string where = "picture " + std::to_string(i) + " layer " + std::to_string(k);
      if (vpx_codec_decode(&ctx, coded[i].bytes.data() + at, (unsigned)coded[i].sizes[k], nullptr,
                           0) != VPX_CODEC_OK) {
        result = where + ": " + vpx_codec_error(&ctx);
        break;
      }
      at += coded[i].sizes[k];
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
      if (img == nullptr)
        result = where + ": no picture";
      else if (ImageSamples(img) != coded[i].recon[k])
        result = where + ": differs";
    }
  }
  vpx_codec_destroy(&ctx);
  return result;
}

// With one, two and three temporal layers over one and three spatial
// layers, filter off and on: after each picture, the previous source of
// temporal layer 0's chain is the source of the last key or
// temporal-layer-0 picture, that of the upper chain (three temporal
// layers) the last key or temporal-layer-1 picture's; the pictures of
// the temporal layer nothing predicts from are the previous source of
// neither. The upper chain is never used with fewer temporal layers.
// The same pictures coded on 1, 2 and 4 threads give the same bytes,
// and libvpx decodes every layer frame to the reconstruction.
TEST(Vp9EncPreviousSource, OnlyPicturesLayerZeroPredictsFromBecomePreviousSources) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  struct Case {
    uint32_t w, h, spatial, temporal;
    uint8_t filter;
  };
  const Case cases[] = {{96, 64, 1, 3, 0}, {128, 96, 3, 3, 0}, {96, 64, 1, 3, 1},
                        {128, 96, 3, 3, 1}, {96, 64, 2, 2, 0}, {96, 64, 1, 1, 0}};
  constexpr uint32_t kPictures = 14;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.spatial) + "x" + std::to_string(c.temporal) + " layers, filter " +
                 std::to_string(c.filter));
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < kPictures; ++i) pictures.push_back(SquarePicture(c.w, c.h, i));
    std::vector<Layered> reference;
    for (uint32_t threads : {1u, 2u, 4u}) {
      const JexVp9EncoderCodingParams params =
          Params(c.w, c.h, c.spatial, c.temporal, threads, c.filter);
      JexVp9Encoder e;
      ASSERT_NE(JexVp9EncoderConstruct(&e, &params, nullptr), nullptr);
      const JexVp9EncPreAnalysis& a = *JexVp9EncGetPreAnalysis_(&e);
      std::vector<uint8_t> out;
      std::vector<Layered> coded(kPictures);
      int32_t lastTl0 = -1, lastTl1 = -1;
      uint32_t upperCompared = 0;
      for (uint32_t i = 0; i < kPictures; ++i) {
        ASSERT_EQ(EncodeOne(&e, pictures[i], &out, &coded[i]), JEX_VP9_STS_OK) << i;
        const uint32_t t = JexVp9EncoderGetLastTemporalLayer(&e);
        const bool key = JexVp9EncoderLastWasKeyFrame(&e);
        if (key || t == 0) lastTl0 = (int32_t)i;
        if (key || t == 1) lastTl1 = (int32_t)i;
        if (a.comparedChain == 1) ++upperCompared;
        if (threads != 1 || c.filter != 0) continue;
        // Unfiltered, the source kept is the picture's own (its
        // background blocks keep samples that are the same).
        const std::string at = "picture " + std::to_string(i) + " on temporal layer " + std::to_string(t);
        ASSERT_NE(a.spare, a.chain[0]) << at;
        ASSERT_NE(a.spare, a.chain[1]) << at;
        EXPECT_TRUE(a.chainValid[0]) << at;
        EXPECT_EQ(AnalysisLuma(a, a.chain[0]), WholeBlocks(pictures[(size_t)lastTl0], a)) << at;
        if (c.temporal == 3) {
          EXPECT_TRUE(a.chainValid[1]) << at;
          EXPECT_EQ(AnalysisLuma(a, a.chain[1]), WholeBlocks(pictures[(size_t)lastTl1], a)) << at;
        } else {
          EXPECT_FALSE(a.chainValid[1]) << at;
        }
      }
      // The last picture of each three-layer pattern is compared with the
      // temporal-layer-1 picture before it.
      EXPECT_EQ(upperCompared, c.temporal == 3 ? (kPictures - 1) / 4 : 0u);
      JexVp9EncoderDestruct(&e);
      if (threads == 1) {
        reference = coded;
        EXPECT_EQ(LibvpxDiffers(coded), "");
      } else {
        for (uint32_t i = 0; i < kPictures; ++i)
          EXPECT_EQ(coded[i].bytes, reference[i].bytes) << "picture " << i << ", " << threads << " threads";
      }
    }
  }
  JexVp9EncoderModuleUninitialize();
}

// A picture not delivered (the output too small) leaves the previous
// sources, their pictures and the analysis records as they were, and the
// pictures after it are coded as by an encoder that never saw it: a
// temporal-layer-1 picture and a temporal-layer-0 one, of three temporal
// layers over one and three spatial layers.
TEST(Vp9EncPreviousSource, APictureNotDeliveredChangesNothing) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  struct Analysis {
    uint8_t chain[2];
    bool valid[2];
    std::vector<uint8_t> sources[2];
    std::vector<uint8_t> blocks;
    std::vector<uint32_t> histogram;
    uint32_t threshold;
    bool operator==(const Analysis& o) const {
      return memcmp(chain, o.chain, 2) == 0 && valid[0] == o.valid[0] && valid[1] == o.valid[1] &&
             sources[0] == o.sources[0] && sources[1] == o.sources[1] && blocks == o.blocks &&
             histogram == o.histogram && threshold == o.threshold;
    }
  };
  const auto snapshot = [](const JexVp9EncPreAnalysis& a) {
    Analysis s{{a.chain[0], a.chain[1]}, {a.chainValid[0], a.chainValid[1]}, {}, {}, {}, a.threshold};
    for (uint32_t k = 0; k < 2; ++k) s.sources[k] = AnalysisLuma(a, a.chain[k]);
    const uint8_t* b = (const uint8_t*)a.blocks;
    s.blocks.assign(b, b + (size_t)a.blockCols * a.blockRows * sizeof *a.blocks);
    s.histogram.assign(a.histogram, a.histogram + JEX_VP9_ENC_ANALYSIS_BINS);
    return s;
  };
  for (uint32_t spatial : {1u, 3u})
    for (uint32_t dropAt : {6u, 8u}) {
      SCOPED_TRACE(std::to_string(spatial) + " spatial layers, picture " + std::to_string(dropAt));
      const uint32_t w = spatial == 1 ? 96 : 128, h = spatial == 1 ? 64 : 96;
      std::vector<Picture> pictures;
      for (uint32_t i = 0; i < 12; ++i) pictures.push_back(SquarePicture(w, h, i));
      const JexVp9EncoderCodingParams params = Params(w, h, spatial, 3, 1, 0);
      JexVp9Encoder dropping, straight;
      ASSERT_NE(JexVp9EncoderConstruct(&dropping, &params, nullptr), nullptr);
      ASSERT_NE(JexVp9EncoderConstruct(&straight, &params, nullptr), nullptr);
      const JexVp9EncPreAnalysis& a = *JexVp9EncGetPreAnalysis_(&dropping);
      std::vector<uint8_t> out;
      for (uint32_t i = 0; i < pictures.size(); ++i) {
        Layered mine, theirs;
        if (i == dropAt) {
          const Analysis before = snapshot(a);
          ASSERT_EQ(EncodeOne(&dropping, pictures[i], &out, nullptr, 16), JEX_VP9_STS_BUFFER_TOO_SMALL);
          EXPECT_TRUE(snapshot(a) == before);
        }
        ASSERT_EQ(EncodeOne(&dropping, pictures[i], &out, &mine), JEX_VP9_STS_OK) << i;
        ASSERT_EQ(EncodeOne(&straight, pictures[i], &out, &theirs), JEX_VP9_STS_OK) << i;
        EXPECT_EQ(mine.bytes, theirs.bytes) << "picture " << i;
      }
      JexVp9EncoderDestruct(&dropping);
      JexVp9EncoderDestruct(&straight);
    }
  JexVp9EncoderModuleUninitialize();
}

// A temporal-layer-1 picture that graceful degradation leaves out (its
// layer 0 frame is not coded, so slot 3 keeps the earlier picture) is no
// previous source: the last picture of the pattern, coded again, is
// compared with the source of the temporal-layer-1 picture its reference
// holds, and every frame delivered decodes with libvpx.
TEST(Vp9EncPreviousSource, APictureLeftOutOfLayerZeroIsNoPreviousSource) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderCodingParams params = Params(96, 64, 1, 3, 1, 0);
  params.targetBitRate = 2000;
  params.gracefulDegradation = 1;
  JexVp9Encoder e;
  ASSERT_NE(JexVp9EncoderConstruct(&e, &params, nullptr), nullptr);
  const JexVp9EncPreAnalysis& a = *JexVp9EncGetPreAnalysis_(&e);
  std::vector<uint8_t> out;
  std::vector<Layered> delivered;
  std::vector<Picture> pictures;
  for (uint32_t i = 0; i < 8; ++i) pictures.push_back(SquarePicture(96, 64, i));
  for (uint32_t i = 0; i < 8; ++i) {
    // Picture 6 is on temporal layer 1: level 2 codes temporal layer 0 alone.
    e.gd.temporalLevel = i == 6 ? 2 : 0;
    Layered coded;
    ASSERT_EQ(EncodeOne(&e, pictures[i], &out, &coded), JEX_VP9_STS_OK) << i;
    if (i == 6) {
      EXPECT_EQ(coded.bytes.size(), 0u);
    } else {
      ASSERT_GT(coded.bytes.size(), 0u) << i;
      delivered.push_back(coded);
    }
    if (i >= 6) {
      EXPECT_TRUE(a.chainValid[1]) << i;
      EXPECT_EQ(AnalysisLuma(a, a.chain[1]), WholeBlocks(pictures[2], a)) << i;
      EXPECT_EQ(AnalysisLuma(a, a.chain[0]), WholeBlocks(pictures[4], a)) << i;
    }
  }
  EXPECT_EQ(a.comparedChain, 1u);
  EXPECT_EQ(LibvpxDiffers(delivered), "");
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderModuleUninitialize();
}

// The chains layer 0's refreshed slots stand for: slot 0 for temporal
// layer 0's, slot 3 for the upper one's with three temporal layers; the
// slot a picture fills only for the layers above it is no reference.
TEST(Vp9EncPreviousSource, TheChainsOfLayerZerosSlots) {
  struct Case {
    uint32_t slots, temporal, chains;
  };
  for (const Case& c : {Case{0xFF, 3, 3}, Case{0xFF, 2, 1}, Case{0xFF, 1, 1}, Case{1, 3, 1},
                        Case{8, 3, 2}, Case{8, 2, 0}, Case{0, 3, 0}, Case{0x40, 3, 0}})
    EXPECT_EQ(JexVp9EncPreAnalysisChainsOfRefresh_(c.slots, c.temporal), c.chains)
        << c.slots << " " << c.temporal;
}

// On the record: a picture no later picture predicts from keeps its
// analysis state but no previous source; a temporal-layer-1 picture after
// a temporal-layer-0 picture that kept no previous source (no filter and
// no SAD limit then) makes both valid again: the one it was compared
// with is the source of layer 0's reference still in slot 0. Two chains
// may share a picture; the spare is never one of theirs.
TEST(Vp9EncPreviousSource, TheRecordsChainsAfterEachKindOfPicture) {
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 32, 32, JexMemoryGetAllocator()), nullptr);
  const auto fill = [&a](uint8_t value) {
    memset(a.pictures[a.spare][0], value, (size_t)a.pitch * a.blockRows * 16);
  };
  const auto holds = [&a](uint32_t chain, uint8_t value) {
    return AnalysisLuma(a, a.chain[chain]) == std::vector<uint8_t>((size_t)a.pitch * 32, value);
  };
  // A key picture of three temporal layers: both chains, one picture.
  fill(10);
  JexVp9EncPreAnalysisCommitSources_(&a, JexVp9EncPreAnalysisChainsOfRefresh_(0xFF, 3));
  EXPECT_TRUE(a.chainValid[0] && a.chainValid[1]);
  EXPECT_EQ(a.chain[0], a.chain[1]);
  EXPECT_NE(a.spare, a.chain[0]);
  EXPECT_TRUE(holds(0, 10) && holds(1, 10));
  // A temporal-layer-2 picture: its analysis is kept, no source.
  fill(20);
  a.blocks[0].age = 5;
  JexVp9EncPreAnalysisCommitSources_(&a, 0);
  EXPECT_EQ(a.kept[0].age, 5);
  EXPECT_TRUE(holds(0, 10) && holds(1, 10));
  // A temporal-layer-1 picture: the upper chain.
  fill(30);
  JexVp9EncPreAnalysisCommitSources_(&a, 2);
  EXPECT_TRUE(holds(0, 10) && holds(1, 30));
  EXPECT_TRUE(a.spare != a.chain[0] && a.spare != a.chain[1]);
  // A temporal-layer-0 picture that keeps no source, then a
  // temporal-layer-1 picture compared with nothing.
  fill(40);
  a.keepNoSource = true;
  JexVp9EncPreAnalysisCommitSources_(&a, 1);
  EXPECT_FALSE(a.chainValid[0] || a.chainValid[1] || a.previousValid);
  fill(50);
  a.keepNoSource = false;
  a.comparedChain = 0;
  JexVp9EncPreAnalysisCommitSources_(&a, 2);
  EXPECT_TRUE(a.chainValid[0] && a.chainValid[1] && a.previousValid);
  EXPECT_TRUE(holds(0, 40) && holds(1, 50));
  JexVp9EncPreAnalysisDestruct(&a);
}

}  // namespace vp9encprevioussource_test

// Intra blocks inside inter frames: where new detail appears, inter frames
// code it with intra partitions down to 8x8 units of four 4x4 blocks, and
// libvpx decodes every frame to the encoder's reconstruction; the bytes
// and PSNR of a few clips.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"
#include "common/tempfolder.h"

namespace {

using IntraClipPicture = Picture;

// count pictures of a lavfi source at w x h (I420).
std::vector<IntraClipPicture> IntraClipLavfi(const std::string& source, uint32_t w, uint32_t h,
                                             uint32_t count, const std::string& name) {
  std::vector<IntraClipPicture> pictures;
  AppendLavfiPictures(&pictures, source, w, h, count, name + ".yuv");
  return pictures;
}

// New detail appearing: a smooth gradient, into whose lower right part
// the pictures of testsrc2 are pasted from picture `from` on.
std::vector<IntraClipPicture> IntraClipNewDetail(uint32_t w, uint32_t h, uint32_t count,
                                                 uint32_t from) {
  std::vector<IntraClipPicture> detail =
      IntraClipLavfi("testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30",
                     w, h, count, "detail");
  std::vector<IntraClipPicture> pictures;
  if (detail.size() != count) return pictures;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (uint32_t k = 0; k < count; ++k) {
    IntraClipPicture p{};
    p.y.resize((size_t)w * h);
    p.u.assign((size_t)cw * ch, 128);
    p.v.assign((size_t)cw * ch, 120);
    for (uint32_t i = 0; i < h; ++i)
      for (uint32_t j = 0; j < w; ++j) {
        const bool pasted = k >= from && i >= h / 3 && j >= w / 3;
        p.y[(size_t)i * w + j] = pasted ? detail[k].y[(size_t)i * w + j] : (uint8_t)(40 + i / 2 + j / 4);
        if (pasted && (i & 1) == 0 && (j & 1) == 0) {
          p.u[(size_t)(i / 2) * cw + j / 2] = detail[k].u[(size_t)(i / 2) * cw + j / 2];
          p.v[(size_t)(i / 2) * cw + j / 2] = detail[k].v[(size_t)(i / 2) * cw + j / 2];
        }
      }
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// A smooth texture of sines panning 3 samples right and 1 down per
// picture with a little noise: a camera turning slowly over a plain
// surface.
std::vector<IntraClipPicture> IntraClipSinePan(uint32_t w, uint32_t h, uint32_t count) {
  std::vector<IntraClipPicture> pictures;
  uint32_t seed = 9;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (uint32_t t = 0; t < count; ++t) {
    IntraClipPicture p{};
    p.y.resize((size_t)w * h);
    p.u.resize((size_t)cw * ch);
    p.v.resize((size_t)cw * ch);
    for (uint32_t i = 0; i < h; ++i)
      for (uint32_t j = 0; j < w; ++j) {
        const double x = (double)j + 3.0 * t, y = (double)i + 1.0 * t;
        const double v = 128 + 50 * std::sin(x / 9.0) * std::cos(y / 13.0) +
                         30 * std::sin((x + y) / 37.0);
        seed = seed * 1103515245u + 12345u;
        p.y[(size_t)i * w + j] = (uint8_t)std::clamp((int)v + (int)((seed >> 16) % 5) - 2, 0, 255);
      }
    for (uint32_t i = 0; i < ch; ++i)
      for (uint32_t j = 0; j < cw; ++j) {
        p.u[(size_t)i * cw + j] = (uint8_t)(128 + 20 * std::sin((j + 1.5 * t) / 11.0));
        p.v[(size_t)i * cw + j] = (uint8_t)(120 + 15 * std::cos((i + 0.5 * t) / 7.0));
      }
    pictures.push_back(std::move(p));
  }
  return pictures;
}

struct IntraClipResult {
  std::string mismatch;  // empty: libvpx decoded every frame to the reconstruction
  uint64_t bytes = 0;
  double psnr = 0;     // luma, over every picture (one spatial layer; else 99)
  double psnrAll = 0;  // the three planes' samples together
  uint32_t interIntraUnits = 0;  // 8x8 units of inter frames coded intra
  uint32_t interSplitUnits = 0;  // of them, as four 4x4 blocks
  uint32_t interIntra64 = 0;     // of them, inside a 64x64 intra block
};

// Encodes the pictures (the first a key picture), decodes each
// superframe with libvpx against the top layer's reconstruction and with
// the project's decoder for the top layer's block records.
IntraClipResult IntraClipEncode(const std::vector<IntraClipPicture>& pictures, uint32_t w,
                                uint32_t h, uint8_t q, uint8_t filter, uint32_t spatial = 1,
                                uint32_t temporal = 1, uint8_t speed = 0,
                                bool baseOnly = false, bool analysis = false) {
  IntraClipResult result;
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.initialQuantiser = q;
  config.loopFilterLevel = filter;
  config.numSpatialLayers = spatial;
  config.numTemporalLayers = temporal;
  config.speedLevel = speed;
  // Upper spatial layers follow the layer below's decisions.
  if (baseOnly) memset(config.intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly, 9);
  // The base layer's inter frames follow the analysis layer's decisions.
  config.fastIntraMode = analysis ? 1 : 0;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) {
    result.mismatch = "construct";
    return result;
  }
  vpx_codec_ctx_t ctx;
  vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0);
  JexVp9DecStream* stream = new JexVp9DecStream;
  JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator());
  double sse = 0, chromaSse = 0;
  const uint32_t cw = (w + 1) / 2;
  for (size_t k = 0; k < pictures.size() && result.mismatch.empty(); ++k) {
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    uint64_t size = 0;
    const IntraClipPicture& p = pictures[k];
    if (JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), cw, k == 0,
                            out.data(), out.size(), &size, nullptr) != JEX_VP9_STS_OK) {
      result.mismatch = "encode " + std::to_string(k);
      break;
    }
    result.bytes += size;
    // libvpx shows a superframe's top layer.
    const JexVp9FrameBuffer* recon = JexVp9EncoderGetReconstruction(&encoder, spatial - 1);
    if (vpx_codec_decode(&ctx, out.data(), (unsigned)size, nullptr, 0) != VPX_CODEC_OK) {
      result.mismatch = "libvpx refused picture " + std::to_string(k);
      break;
    }
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
    if (img == nullptr) {
      result.mismatch = "no picture " + std::to_string(k);
      break;
    }
    for (int plane = 0; plane < 3 && result.mismatch.empty(); ++plane) {
      const uint32_t ss = plane > 0 ? 1 : 0;
      const uint32_t pw = (w + ss) >> ss, ph = (h + ss) >> ss;
      const uint8_t* ours = plane == 0 ? recon->y : plane == 1 ? recon->u : recon->v;
      const uint32_t pitch = plane == 0 ? recon->lumaPitch : recon->chromaPitch;
      for (uint32_t i = 0; i < ph && result.mismatch.empty(); ++i)
        for (uint32_t j = 0; j < pw; ++j)
          if (ours[(size_t)i * pitch + j] !=
              img->planes[plane][(size_t)i * img->stride[plane] + j]) {
            result.mismatch = "picture " + std::to_string(k) + " plane " +
                              std::to_string(plane) + " at " + std::to_string(j) + "," +
                              std::to_string(i);
            break;
          }
    }
    for (int plane = 0; plane < 3 && spatial == 1; ++plane) {
      const uint32_t ss = plane > 0 ? 1 : 0;
      const uint32_t pw = (w + ss) >> ss, ph = (h + ss) >> ss;
      const std::vector<uint8_t>& in = plane == 0 ? p.y : plane == 1 ? p.u : p.v;
      const uint8_t* ours = plane == 0 ? recon->y : plane == 1 ? recon->u : recon->v;
      const uint32_t pitch = plane == 0 ? recon->lumaPitch : recon->chromaPitch;
      double planeSse = 0;
      for (uint32_t i = 0; i < ph; ++i)
        for (uint32_t j = 0; j < pw; ++j) {
          const double d = (double)in[(size_t)i * pw + j] - ours[(size_t)i * pitch + j];
          planeSse += d * d;
        }
      (plane == 0 ? sse : chromaSse) += planeSse;
    }
    if (JexVp9DecStreamDecode(stream, out.data(), (uint32_t)size) == 0 && stream->layer != nullptr &&
        !JexVp9EncoderLastWasKeyFrame(&encoder)) {
      const JexVp9DecSLyrData* layer = stream->layer;
      for (uint32_t r = 0; r < (h + 7) / 8; ++r)
        for (uint32_t c = 0; c < (w + 7) / 8; ++c) {
          const size_t at = (size_t)r * layer->stride + c;
          if (layer->motion[layer->currentMotion][at].refFrame[0] != 0) continue;
          ++result.interIntraUnits;
          if (layer->modes[at].blockSize == 0) ++result.interSplitUnits;
          if (layer->modes[at].blockSize == 12) ++result.interIntra64;
        }
    }
  }
  result.psnr = sse == 0 ? 99.0
                         : 10.0 * log10(255.0 * 255.0 * w * h * pictures.size() / sse);
  const double samples = (double)pictures.size() * (w * h + 2.0 * cw * ((h + 1) / 2));
  result.psnrAll = sse + chromaSse == 0 ? 99.0
                                        : 10.0 * log10(255.0 * 255.0 * samples / (sse + chromaSse));
  JexVp9DecStreamDestruct(stream);
  delete stream;
  vpx_codec_destroy(&ctx);
  JexVp9EncoderDestruct(&encoder);
  return result;
}

struct IntraClipCase {
  const char* name;
  uint32_t width, height;
  uint8_t q, filter;
  uint32_t spatial = 1, temporal = 1;
  uint8_t speed = 0;  // 1-3: the fast decision's intra alternative
  bool baseOnly = false;  // the top spatial layer by the guided decision
  bool analysis = false;  // the base layer by the guided decision
};

class Vp9IntraInInterFrames : public testing::TestWithParam<IntraClipCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// Detail appearing in the third picture: its blocks are intra, many of
// them 8x8 units of four 4x4 blocks (in the top spatial layer, whose
// records the project's decoder leaves), and every picture decodes
// exactly, with one to three spatial and one or two temporal layers. At
// speed levels 1-3 the fast decision's intra alternative is the same
// partition search (in its simple costs): the 4x4 units are what it
// found, which no whole-block choice of a mode could give.
TEST_P(Vp9IntraInInterFrames, NewDetailIsCodedIntraAndDecodesExactly) {
  const IntraClipCase& c = GetParam();
  const std::vector<IntraClipPicture> pictures = IntraClipNewDetail(c.width, c.height, 5, 2);
  ASSERT_EQ(pictures.size(), 5u);
  const IntraClipResult r =
      IntraClipEncode(pictures, c.width, c.height, c.q, c.filter, c.spatial, c.temporal, c.speed,
                      c.baseOnly, c.analysis);
  EXPECT_EQ(r.mismatch, "");
  printf("%s %ux%u q%u s%ut%u speed %u: %llu bytes, %.3f dB, %u intra units in inter frames (%u "
         "as 4x4)\n",
         c.name, c.width, c.height, c.q, c.spatial, c.temporal, (unsigned)c.speed,
         (unsigned long long)r.bytes, r.psnr, r.interIntraUnits, r.interSplitUnits);
  EXPECT_GT(r.interIntraUnits, 0u);
  EXPECT_GT(r.interSplitUnits, 0u);
  // A 64x64 area is at most four 32x32 intra blocks.
  EXPECT_EQ(r.interIntra64, 0u);
}

const IntraClipCase kIntraClipCases[] = {
    {"detail", 176, 144, 40, 10},
    {"detail", 176, 144, 100, 20},
    {"detail", 75, 37, 60, 36},
    {"detail", 176, 144, 60, 20, 2, 2},
    {"detail", 176, 144, 120, 20, 3, 1},
    {"detail", 176, 144, 60, 20, 1, 1, 1},
    {"detail", 176, 144, 100, 20, 1, 1, 2},
    {"detail", 75, 37, 60, 36, 1, 1, 3},
    // The guided decision: intra where the layer it follows is intra, by
    // the same partition search (the top BaseOnly layer at speed level 0
    // in temporal layer 0; the base layer after the analysis layer at
    // speed levels 1-3).
    {"guided", 176, 144, 60, 20, 2, 1, 0, true},
    {"guided", 176, 144, 100, 20, 3, 1, 0, true},
    {"guided", 176, 144, 60, 20, 1, 1, 1, false, true},
    {"guided", 176, 144, 100, 20, 1, 1, 2, false, true},
    {"guided", 75, 37, 60, 36, 1, 1, 3, false, true},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9IntraInInterFrames, testing::ValuesIn(kIntraClipCases),
                         [](const testing::TestParamInfo<IntraClipCase>& info) {
                           const IntraClipCase& c = info.param;
                           return std::string(c.name) + "_" + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + "_q" + std::to_string(c.q) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  (c.speed > 0 ? "_speed" + std::to_string(c.speed) : "") +
                                  (c.baseOnly ? "_baseonly" : "") + (c.analysis ? "_analysis" : "");
                         });

// Six clips at two quantisers: bytes and luma PSNR printed (compared
// by hand between versions), every frame decoded exactly.
TEST(Vp9IntraInInterClips, SixClipsDecodeExactly) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 176, h = 144, n = 8;
  const std::string size = "size=176x144:rate=30";
  const struct {
    const char* name;
    std::vector<IntraClipPicture> pictures;
  } clips[] = {
      {"testsrc2", IntraClipLavfi("testsrc2=" + size, w, h, n, "c0")},
      {"mandelbrot", IntraClipLavfi("mandelbrot=" + size, w, h, n, "c1")},
      {"life", IntraClipLavfi("life=" + size + ":mold=10:ratio=0.3:seed=7", w, h, n, "c2")},
      {"pan", IntraClipLavfi("testsrc2=size=352x288:rate=30,crop=176:144:t*60:t*30", w, h, n, "c3")},
      {"detail", IntraClipNewDetail(w, h, n, 3)},
      {"sinepan", IntraClipSinePan(w, h, n)},
  };
  for (const auto& clip : clips) {
    ASSERT_EQ(clip.pictures.size(), n) << clip.name;
    for (uint8_t q : {60, 120}) {
      const IntraClipResult r = IntraClipEncode(clip.pictures, w, h, q, 20);
      EXPECT_EQ(r.mismatch, "") << clip.name << " q" << (int)q;
      EXPECT_EQ(r.interIntra64, 0u) << clip.name << " q" << (int)q;
      printf("clip %-10s q%-3u %7llu bytes Y %.3f dB YUV %.3f dB intra units %u (4x4 %u)\n",
             clip.name, q, (unsigned long long)r.bytes, r.psnr, r.psnrAll, r.interIntraUnits,
             r.interSplitUnits);
    }
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace

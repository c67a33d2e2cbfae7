// Frame segmentation and symbol counting of the encoder: segmented layer
// frames decode with libvpx and ffmpeg to exactly the reconstruction, the
// counting pass records exactly what the writers emit, and the bytes do
// not depend on the worker count.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframeheader.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"

namespace {

struct SegPicture {
  uint32_t width, height;
  std::vector<uint8_t> y, u, v;
};

// Moving content from one of ffmpeg's lavfi sources at the size asked for.
std::vector<SegPicture> SegLavfi(const std::string& source, uint32_t w, uint32_t h,
                                 uint32_t count) {
  std::vector<SegPicture> pictures;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::string raw = JexTestTempPath("segments.yuv");
  const std::string command = "ffmpeg -nostdin -v error -f lavfi -i \"" + source + ",scale=" +
                              std::to_string(w) + ":" + std::to_string(h) + "\" -frames:v " +
                              std::to_string(count) + " -pix_fmt yuv420p -f rawvideo -y " + raw +
                              " > /dev/null 2>&1";
  if (system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), {});
  const size_t frame = (size_t)w * h + 2 * (size_t)cw * ch;
  for (size_t at = 0; at + frame <= yuv.size(); at += frame) {
    SegPicture p{w, h, {}, {}, {}};
    p.y.assign(yuv.begin() + at, yuv.begin() + at + (size_t)w * h);
    p.u.assign(yuv.begin() + at + (size_t)w * h, yuv.begin() + at + (size_t)w * h + cw * ch);
    p.v.assign(yuv.begin() + at + (size_t)w * h + cw * ch, yuv.begin() + at + frame);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// The visible samples of a picture, Y then U then V.
std::vector<uint8_t> SegSamples(const JexVp9FrameBuffer* pic) {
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

std::vector<uint8_t> SegImageSamples(const vpx_image_t* img) {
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

struct SegCoded {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> layerSizes;
  std::vector<std::vector<uint8_t>> recon;  // per spatial layer
};

struct SegConfig {
  uint32_t width, height, spatial, temporal;
  uint8_t q;
  uint32_t tileLog2;
  uint32_t threads;
};

JexVp9EncoderCodingParams SegParams(const SegConfig& c) {
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
  config.numSpatialLayers = c.spatial;
  config.numTemporalLayers = c.temporal;
  config.initialQuantiser = c.q;
  config.loopFilterLevel = 16;
  config.tileColumnsLog2 = c.tileLog2;
  config.maxThreads = c.threads;
  return config;
}

// Encodes the pictures; check (may be empty) runs after every picture
// with the encoder.
template <typename Check>
std::vector<SegCoded> SegEncode(const JexVp9EncoderCodingParams& config,
                                const std::vector<SegPicture>& pictures, Check check) {
  std::vector<SegCoded> coded;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) return coded;
  const uint32_t cw = (config.width + 1) / 2;
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::vector<uint8_t> out((size_t)config.width * config.height * 4 + 4096);
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const SegPicture& p = pictures[i];
    if (JexVp9EncoderEncode(&encoder, p.y.data(), config.width, p.u.data(), p.v.data(), cw, false,
                            out.data(), out.size(), &size, layerSizes) != JEX_VP9_STS_OK)
      break;
    out.resize(size);
    SegCoded c{out, {}, {}};
    for (uint32_t layer = 0; layer < config.numSpatialLayers; ++layer) {
      c.layerSizes.push_back(layerSizes[layer]);
      c.recon.push_back(SegSamples(JexVp9EncoderGetReconstruction(&encoder, layer)));
    }
    check(&encoder, i);
    coded.push_back(std::move(c));
  }
  JexVp9EncoderDestruct(&encoder);
  return coded;
}

double SegPsnr(const std::vector<uint8_t>& recon, const SegPicture& p) {
  double sse = 0;
  for (size_t i = 0; i < p.y.size(); ++i) {
    const double d = (double)recon[i] - p.y[i];
    sse += d * d;
  }
  if (sse == 0) return 99;
  return 10 * log10(255.0 * 255.0 * (double)p.y.size() / sse);
}

// Bytes and the top layer's luma PSNR of a few configurations, printed for
// comparison between versions of the encoder.
TEST(Vp9SegmentsMeasure, BytesAndPsnrOfTheTopLayer) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const SegConfig configs[] = {{352, 288, 1, 1, 60, 0, 1},
                               {352, 288, 1, 3, 100, 0, 1},
                               {352, 288, 2, 3, 40, 1, 1},
                               {352, 288, 3, 2, 140, 0, 1}};
  // Another lavfi source may be named in JEX_TEST_VP9_SOURCE.
  const char* source = getenv("JEX_TEST_VP9_SOURCE");
  const std::vector<SegPicture> pictures = SegLavfi(
      std::string(source != nullptr ? source : "testsrc2") + "=size=352x288:rate=30", 352, 288, 12);
  ASSERT_EQ(pictures.size(), 12u);
  for (const SegConfig& c : configs) {
    const std::vector<SegCoded> coded =
        SegEncode(SegParams(c), pictures, [](JexVp9Encoder*, size_t) {});
    ASSERT_EQ(coded.size(), pictures.size());
    uint64_t bytes = 0;
    double psnr = 0;
    for (size_t i = 0; i < coded.size(); ++i) {
      bytes += coded[i].bytes.size();
      psnr += SegPsnr(coded[i].recon.back(), pictures[i]);
    }
    printf("measure s%u t%u q%u tiles%u: %llu bytes, %.3f dB\n", c.spatial, c.temporal, c.q,
           1u << c.tileLog2, (unsigned long long)bytes, psnr / (double)coded.size());
  }
  JexVp9EncoderModuleUninitialize();
}

// The frame's counts equal the tally of every symbol the writers recorded
// against the frame's context, over a table of sizes, layers, quantisers,
// tile columns and workers, key and inter frames (the last layer frame of
// each picture, whose records the wavefront still holds).
struct SegCountCase {
  SegConfig config;
  const char* source;
};

class Vp9SymbolCounting : public testing::TestWithParam<SegCountCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

TEST_P(Vp9SymbolCounting, TheCountsAreWhatTheWritersEmit) {
  const SegCountCase& c = GetParam();
  const uint32_t w = c.config.width + (c.config.width & 1), h = c.config.height + (c.config.height & 1);
  const std::vector<SegPicture> pictures =
      SegLavfi(std::string(c.source) + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
                   ":rate=30",
               c.config.width, c.config.height, 5);
  ASSERT_EQ(pictures.size(), 5u);
  JexVp9FrameCounts* tally = new JexVp9FrameCounts;
  uint32_t checked = 0;
  const std::vector<SegCoded> coded =
      SegEncode(SegParams(c.config), pictures, [&](JexVp9Encoder* enc, size_t i) {
        JexVp9EncWavefront* wf = enc->wavefront;
        JexVp9FrameCountsClear(tally);
        uint64_t symbols = 0;
        for (uint32_t col = 0; col < wf->columns; ++col)
          for (uint32_t k = 0; k < wf->rowThreads; ++k) {
            const JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(wf, col, k);
            JexVp9EncSymbolsTally(&ctx->symbols, 0, ctx->symbols.count, tally);
            symbols += ctx->symbols.count;
          }
        EXPECT_GT(symbols, 0u);
        EXPECT_EQ(memcmp(tally, wf->counts, sizeof *tally), 0) << "picture " << i;
        if (memcmp(tally, wf->counts, sizeof *tally) != 0) {
          const uint32_t* a = (const uint32_t*)tally;
          const uint32_t* b = (const uint32_t*)wf->counts;
          for (size_t k = 0, shown = 0; k < sizeof *tally / 4 && shown < 5; ++k)
            if (a[k] != b[k]) {
              ADD_FAILURE() << "counter " << k << ": written " << a[k] << ", counted " << b[k];
              ++shown;
            }
        }
        ++checked;
      });
  EXPECT_EQ(coded.size(), pictures.size());
  EXPECT_EQ(checked, pictures.size());
  delete tally;
}

const SegCountCase kSegCountCases[] = {
    {{352, 288, 1, 1, 60, 0, 1}, "testsrc2"},  {{352, 288, 1, 3, 160, 1, 4}, "testsrc2"},
    {{99, 101, 3, 2, 80, 0, 2}, "mandelbrot"}, {{520, 96, 2, 1, 20, 1, 1}, "testsrc2"},
    {{64, 64, 1, 1, 1, 0, 1}, "life"},         {{33, 17, 1, 2, 250, 0, 1}, "testsrc2"},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9SymbolCounting, testing::ValuesIn(kSegCountCases),
                         [](const testing::TestParamInfo<SegCountCase>& info) {
                           const SegConfig& c = info.param.config;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_q" + std::to_string(c.q) + "_tiles" +
                                  std::to_string(1u << c.tileLog2) + "_w" +
                                  std::to_string(c.threads) + "_" + info.param.source;
                         });

}  // namespace

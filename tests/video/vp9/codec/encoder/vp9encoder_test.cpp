// Key frames of every layer decoded by libvpx equal the encoder's
// loop-filtered reconstruction byte for byte, over a table of sizes,
// layers, quantisers, tile columns and worker counts.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

namespace {

struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> y, u, v;
};

// Gradients, a disc, a few edges and noise: every intra mode has work.
Picture MakePicture(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p{w, h, {}, {}, {}};
  std::mt19937 rng(seed);
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  p.y.resize((size_t)w * h);
  p.u.resize((size_t)cw * ch);
  p.v.resize((size_t)cw * ch);
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      int value = (int)((i * 3 + j * 5) % 256);
      const int dx = (int)j - (int)w / 2, dy = (int)i - (int)h / 2;
      if (dx * dx + dy * dy < (int)(w * h) / 16) value = 255 - value / 2;
      if ((j / 24) % 3 == 0) value = (value + 90) % 256;
      value += (int)(rng() % 21) - 10;
      p.y[(size_t)i * w + j] = (uint8_t)std::clamp(value, 0, 255);
    }
  for (uint32_t i = 0; i < ch; ++i)
    for (uint32_t j = 0; j < cw; ++j) {
      p.u[(size_t)i * cw + j] = (uint8_t)(128 + (int)((i + j) % 64) - 32);
      p.v[(size_t)i * cw + j] = (uint8_t)(100 + (int)(rng() % 9) + (int)(j % 40));
    }
  return p;
}

std::string ComparePlanes(const JexVp9FrameBuffer* pic, const vpx_image_t* img) {
  if (img->d_w != pic->width || img->d_h != pic->height)
    return "size " + std::to_string(img->d_w) + "x" + std::to_string(img->d_h);
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
    const uint8_t* ours = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    for (uint32_t i = 0; i < h; ++i)
      for (uint32_t j = 0; j < w; ++j) {
        const uint8_t theirs = img->planes[plane][(size_t)i * img->stride[plane] + j];
        if (ours[(size_t)i * pitch + j] != theirs)
          return "plane " + std::to_string(plane) + " at " + std::to_string(j) + "," +
                 std::to_string(i) + ": " + std::to_string(ours[(size_t)i * pitch + j]) +
                 " vs " + std::to_string(theirs);
      }
  }
  return "";
}

// Decodes one frame alone with libvpx and compares it with a picture.
std::string DecodeAndCompare(const uint8_t* data, size_t size, const JexVp9FrameBuffer* pic) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result = "no frame";
  if (vpx_codec_decode(&ctx, data, (unsigned)size, nullptr, 0) != VPX_CODEC_OK) {
    result = std::string("decode: ") + (vpx_codec_error_detail(&ctx) ? vpx_codec_error_detail(&ctx) : vpx_codec_error(&ctx));
  } else {
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
    if (img != nullptr) result = ComparePlanes(pic, img);
  }
  vpx_codec_destroy(&ctx);
  return result;
}

// FFmpeg's VP9 decoder as the second oracle: the frame in an IVF file,
// decoded to raw I420, equals the picture.
std::string FfmpegCompare(const std::string& name, const uint8_t* data, size_t size,
                          const JexVp9FrameBuffer* pic) {
  const std::string ivf = JexTestTempPath(name + ".ivf"), raw = JexTestTempPath(name + ".yuv");
  {
    std::ofstream f(ivf, std::ios::binary);
    auto put = [&f](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) f.put((char)(v >> (8 * i)));
    };
    f.write("DKIF", 4);
    put(0, 2), put(32, 2), f.write("VP90", 4), put(pic->width, 2), put(pic->height, 2);
    put(30, 4), put(1, 4), put(1, 4), put(0, 4);
    put(size, 4), put(0, 8);
    f.write((const char*)data, (std::streamsize)size);
  }
  const std::string command = "ffmpeg -nostdin -v error -c:v vp9 -i " + ivf +
                              " -f rawvideo -pix_fmt yuv420p -y " + raw + " > /dev/null 2>&1";
  if (system(command.c_str()) != 0) return "ffmpeg failed";
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> yuv((std::istreambuf_iterator<char>(in)), {});
  const uint32_t w = pic->width, h = pic->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (yuv.size() != (size_t)w * h + 2 * (size_t)cw * ch) return "ffmpeg size";
  size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const uint8_t* ours = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    const uint32_t pw = plane == 0 ? w : cw, ph = plane == 0 ? h : ch;
    for (uint32_t i = 0; i < ph; ++i)
      for (uint32_t j = 0; j < pw; ++j, ++at)
        if (yuv[at] != ours[(size_t)i * pitch + j])
          return "ffmpeg plane " + std::to_string(plane) + " at " + std::to_string(j) + "," +
                 std::to_string(i);
  }
  return "";
}

// The project's own decoder as the third oracle.
std::string OwnDecoderCompare(const uint8_t* data, size_t size, const JexVp9FrameBuffer* pic) {
  JexVp9DecStream* stream = new JexVp9DecStream;
  if (JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()) == nullptr) {
    delete stream;
    return "construct";
  }
  std::string result = "no picture";
  if (JexVp9DecStreamDecode(stream, data, (uint32_t)size) != 0) {
    result = "decode";
  } else if (stream->shown != nullptr) {
    const JexVp9FrameBuffer* d = stream->shown;
    result = "";
    for (int plane = 0; plane < 3 && result.empty(); ++plane) {
      const uint32_t ss = plane > 0 ? 1 : 0;
      const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
      const uint8_t* a = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
      const uint8_t* b = plane == 0 ? d->y : plane == 1 ? d->u : d->v;
      const uint32_t pa = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
      const uint32_t pb = plane == 0 ? d->lumaPitch : d->chromaPitch;
      for (uint32_t i = 0; i < h && result.empty(); ++i)
        for (uint32_t j = 0; j < w; ++j)
          if (a[(size_t)i * pa + j] != b[(size_t)i * pb + j]) {
            result = "own decoder plane " + std::to_string(plane) + " at " + std::to_string(j) +
                     "," + std::to_string(i);
            break;
          }
    }
  }
  JexVp9DecStreamDestruct(stream);
  delete stream;
  return result;
}

struct Case {
  uint32_t width, height, spatial, temporal;
  uint8_t q, filter;
  uint32_t tileLog2;
};

class Vp9KeyFrame : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

void CheckCase(const Case& c) {
  const Picture pic = MakePicture(c.width, c.height, c.width * 7 + c.height);
  std::vector<uint8_t> reference;
  for (uint32_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    JexVp9EncoderConfig config;
    JexVp9EncoderConfigConstructDefault(&config, c.width, c.height);
    config.numSpatialLayers = c.spatial;
    config.numTemporalLayers = c.temporal;
    config.initialQuantiser = c.q;
    config.loopFilterLevel = c.filter;
    config.tileColumnsLog2 = c.tileLog2;
    config.maxThreads = threads;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<uint8_t> out((size_t)c.width * c.height * 4 + 4096);
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const uint32_t cw = (c.width + 1) / 2;
    ASSERT_EQ(JexVp9EncoderEncodeKeyFrame(&encoder, pic.y.data(), c.width, pic.u.data(),
                                          pic.v.data(), cw, out.data(), out.size(), &size,
                                          layerSizes),
              JEX_VP9_STS_OK);
    out.resize(size);
    if (reference.empty()) reference = out;
    EXPECT_EQ(out, reference) << "worker counts must give identical bytes";
    // Each layer frame alone, as a receiver that drops the layers above gets it.
    uint64_t offset = 0;
    for (uint32_t layer = 0; layer < c.spatial; ++layer) {
      SCOPED_TRACE("layer " + std::to_string(layer));
      EXPECT_EQ(DecodeAndCompare(out.data() + offset, layerSizes[layer],
                                 JexVp9EncoderGetReconstruction(&encoder, layer)),
                "");
      // The project's decoder takes up to 4096 samples a side, and filters
      // only up to the visible size (see the disabled test below).
      const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&encoder, layer);
      const bool aligned = c.filter == 0 || (r->width % 8 == 0 && r->height % 8 == 0);
      if (threads == 1 && aligned && r->width <= JEX_VP9_DECSTREAM_MAX_SIDE)
        EXPECT_EQ(OwnDecoderCompare(out.data() + offset, layerSizes[layer],
                                    JexVp9EncoderGetReconstruction(&encoder, layer)),
                  "");
      offset += layerSizes[layer];
    }
    if (threads == 1 && c.width * c.height <= 400000)
      EXPECT_EQ(FfmpegCompare("case" + std::to_string(c.width) + "x" + std::to_string(c.height),
                              out.data() + offset - layerSizes[c.spatial - 1],
                              layerSizes[c.spatial - 1],
                              JexVp9EncoderGetReconstruction(&encoder, c.spatial - 1)),
                "");
    // The whole superframe gives the top layer.
    EXPECT_EQ(DecodeAndCompare(out.data(), out.size(),
                               JexVp9EncoderGetReconstruction(&encoder, c.spatial - 1)),
              "");
    JexVp9EncoderDestruct(&encoder);
    if (threads == 1 && c.width * c.height > 1000000) break;  // large pictures once
  }
}

TEST_P(Vp9KeyFrame, EveryLayerDecodesToTheReconstruction) { CheckCase(GetParam()); }

const Case kCases[] = {
    {16, 16, 1, 1, 60, 10, 0},      {176, 144, 1, 1, 60, 10, 0},    {176, 144, 1, 1, 0, 0, 0},
    {176, 144, 1, 1, 255, 63, 0},   {352, 288, 2, 2, 40, 20, 1},    {352, 288, 3, 3, 120, 5, 0},
    {33, 17, 1, 1, 30, 30, 0},      {1366, 768, 3, 1, 80, 12, 1},   {1918, 1078, 2, 1, 100, 16, 1},
    {4112, 72, 1, 1, 90, 10, 1},    {99, 101, 3, 2, 1, 0, 0},       {97, 45, 2, 1, 60, 36, 0},
    {49, 50, 1, 1, 1, 36, 0},       {99, 101, 3, 2, 60, 36, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9KeyFrame, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_q" + std::to_string(c.q) + "_f" + std::to_string(c.filter) +
                                  "_tiles" + std::to_string(1u << c.tileLog2);
                         });

// Known difference, left open: the project's decoder hands the loop filter
// the visible size, so at a size that is not a multiple of 8 it leaves
// edges of the last row or column of 8x8 blocks unfiltered that libvpx,
// ffmpeg and this encoder filter (49x50 here: a few V samples next to the
// last, half chroma block row).
TEST(Vp9KeyFrameKnown, OwnDecoderFiltersEveryCodedBlock) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const Picture pic = MakePicture(49, 50, 49 * 7 + 50);
  JexVp9EncoderConfig config;
  JexVp9EncoderConfigConstructDefault(&config, 49, 50);
  config.initialQuantiser = 1;
  config.loopFilterLevel = 36;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<uint8_t> out(49 * 50 * 8);
  uint64_t size = 0;
  ASSERT_EQ(JexVp9EncoderEncodeKeyFrame(&encoder, pic.y.data(), 49, pic.u.data(), pic.v.data(),
                                        25, out.data(), out.size(), &size, nullptr),
            JEX_VP9_STS_OK);
  EXPECT_EQ(OwnDecoderCompare(out.data(), size, JexVp9EncoderGetReconstruction(&encoder, 0)), "");
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}

TEST(Vp9Encoder, RefusesBadConfigurationsAndSmallBuffers) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderConfig config;
  JexVp9EncoderConfigConstructDefault(&config, 0, 16);
  EXPECT_EQ(JexVp9EncoderConfigValidate(&config), JEX_VP9_STS_INVALID_RESOLUTION);
  JexVp9EncoderConfigConstructDefault(&config, 64, 64);
  config.numSpatialLayers = 4;
  EXPECT_EQ(JexVp9EncoderConfigValidate(&config), JEX_VP9_STS_INVALID_LAYER);
  config.numSpatialLayers = 1;
  config.numTemporalLayers = 0;
  EXPECT_EQ(JexVp9EncoderConfigValidate(&config), JEX_VP9_STS_INVALID_TEMPORAL_LAYER);
  JexVp9Encoder encoder;
  EXPECT_EQ(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  JexVp9EncoderConfigConstructDefault(&config, 8193, 64);
  EXPECT_EQ(JexVp9EncoderConfigValidate(&config), JEX_VP9_STS_INVALID_RESOLUTION);
  // Halvings round down to even and keep at least 2.
  const struct { uint32_t width, height, w0, h0, w1, h1; } kSizes[] = {
      {1366, 768, 340, 192, 682, 384}, {13, 6, 2, 2, 6, 2}, {1918, 1078, 478, 268, 958, 538}};
  for (const auto& k : kSizes) {
    JexVp9EncoderConfigConstructDefault(&config, k.width, k.height);
    config.numSpatialLayers = 3;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 0), k.w0);
    EXPECT_EQ(JexVp9EncoderGetLayerHeight(&encoder, 0), k.h0);
    EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 1), k.w1);
    EXPECT_EQ(JexVp9EncoderGetLayerHeight(&encoder, 1), k.h1);
    EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 2), k.width);
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderConfigConstructDefault(&config, 64, 64);
  config.numTemporalLayers = 1;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  EXPECT_EQ(JexVp9EncoderGetReconstruction(&encoder, 0), nullptr);
  const Picture pic = MakePicture(64, 64, 1);
  uint8_t small[40];
  uint64_t size = 0;
  EXPECT_EQ(JexVp9EncoderEncodeKeyFrame(&encoder, pic.y.data(), 64, pic.u.data(), pic.v.data(),
                                        32, small, sizeof small, &size, nullptr),
            JEX_VP9_STS_BUFFER_TOO_SMALL);
  EXPECT_GT(size, sizeof small);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(JexVp9EncoderEncodeKeyFrame(&encoder, pic.y.data(), 64, pic.u.data(), pic.v.data(),
                                        32, out.data(), out.size(), &size, nullptr),
            JEX_VP9_STS_OK);
  EXPECT_EQ(size, out.size());
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}

}  // namespace

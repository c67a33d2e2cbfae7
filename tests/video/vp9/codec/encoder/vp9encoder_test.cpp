// Key frames of every layer decoded by libvpx equal the encoder's
// loop-filtered reconstruction byte for byte, over a table of sizes,
// layers, quantisers, tile columns and worker counts.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/os/jexthread.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encratecontrol.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"
#include "video/vp9/codec/encoder/vp9cameraclip.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

std::string ComparePlanes(const JexVp9FrameBuffer* pic, const vpx_image_t* img) {
  if (img->d_w != pic->width || img->d_h != pic->height)
    return "size " + std::to_string(img->d_w) + "x" + std::to_string(img->d_h);
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
    const uint8_t* ours = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    for (uint32_t i = 0; i < h; ++i) {
      // A row that matches whole needs no look at each sample (the test
      // code is unoptimised).
      if (memcmp(ours + (size_t)i * pitch, img->planes[plane] + (size_t)i * img->stride[plane],
                 w) == 0)
        continue;
      for (uint32_t j = 0; j < w; ++j) {
        const uint8_t theirs = img->planes[plane][(size_t)i * img->stride[plane] + j];
        if (ours[(size_t)i * pitch + j] != theirs)
          return "plane " + std::to_string(plane) + " at " + std::to_string(j) + "," +
                 std::to_string(i) + ": " + std::to_string(ours[(size_t)i * pitch + j]) +
                 " vs " + std::to_string(theirs);
      }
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

// Decodes frames one after the other with one libvpx decoder and compares
// the last picture it gives with pic.
std::string DecodeSequenceAndCompare(const std::vector<std::pair<const uint8_t*, size_t>>& frames,
                                     const JexVp9FrameBuffer* pic) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result = "no frame";
  for (const auto& f : frames) {
    if (vpx_codec_decode(&ctx, f.first, (unsigned)f.second, nullptr, 0) != VPX_CODEC_OK) {
      result = std::string("decode: ") + (vpx_codec_error_detail(&ctx)
                                              ? vpx_codec_error_detail(&ctx)
                                              : vpx_codec_error(&ctx));
      break;
    }
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
    result = img != nullptr ? ComparePlanes(pic, img) : "no frame";
  }
  vpx_codec_destroy(&ctx);
  return result;
}

// FFmpeg's VP9 decoder as the second oracle: the packets in an IVF file,
// decoded to raw I420 at each picture's own size, give the expected
// pictures in order.
std::string FfmpegCompare(const std::string& name, const std::vector<std::vector<uint8_t>>& packets,
                          const std::vector<Snapshot>& expected) {
  const std::string ivf = JexTestTempPath(name + ".ivf"), raw = JexTestTempPath(name + ".yuv");
  WriteIvf(ivf, packets, expected.back().width, expected.back().height);
  const std::string command =
      "ffmpeg -nostdin -v error -c:v vp9 -i " + ivf +
      " -autoscale 0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + raw +
      " > /dev/null 2>&1";
  if (system(command.c_str()) != 0) return "ffmpeg failed";
  const std::vector<uint8_t> yuv = JexTestReadBytes(raw);
  size_t at = 0;
  for (size_t k = 0; k < expected.size(); ++k) {
    const Snapshot& e = expected[k];
    if (yuv.size() < at + e.samples.size())
      return "ffmpeg gave fewer pictures: " + std::to_string(k);
    if (memcmp(yuv.data() + at, e.samples.data(), e.samples.size()) != 0) {
      size_t i = 0;
      while (yuv[at + i] == e.samples[i]) ++i;
      return "ffmpeg picture " + std::to_string(k) + " differs at sample " + std::to_string(i);
    }
    at += e.samples.size();
  }
  if (at != yuv.size()) return "ffmpeg gave more pictures";
  return "";
}

// The project's own decoder as the third oracle.
// frames are decoded one after the other; the last shown picture counts.
std::string OwnDecoderCompare(const std::vector<std::pair<const uint8_t*, size_t>>& frames,
                              const JexVp9FrameBuffer* pic) {
  JexVp9DecStream* stream = new JexVp9DecStream;
  if (JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()) == nullptr) {
    delete stream;
    return "construct";
  }
  std::string result = "no picture";
  bool failed = false;
  for (const auto& f : frames)
    failed = failed || JexVp9DecStreamDecode(stream, f.first, (uint32_t)f.second) != 0;
  if (failed) {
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
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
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
    // The frames up to each layer, as a receiver that drops the layers
    // above gets them: a key frame, then intra-coded frames that name the
    // layer below as their reference.
    uint64_t offset = 0;
    for (uint32_t layer = 0; layer < c.spatial; ++layer) {
      SCOPED_TRACE("layer " + std::to_string(layer));
      std::vector<std::pair<const uint8_t*, size_t>> frames;
      uint64_t at = 0;
      for (uint32_t k = 0; k <= layer; ++k) {
        frames.push_back({out.data() + at, layerSizes[k]});
        at += layerSizes[k];
      }
      const JexVp9FrameBuffer* r = JexVp9EncoderGetReconstruction(&encoder, layer);
      EXPECT_EQ(DecodeSequenceAndCompare(frames, r), "");
      // The project's decoder takes up to 4096 samples a side, and filters
      // only up to the visible size (see the disabled test below).
      const bool aligned = c.filter == 0 || (r->width % 8 == 0 && r->height % 8 == 0);
      if (threads == 1 && aligned && r->width <= JEX_VP9_DECSTREAM_MAX_SIDE) {
        EXPECT_EQ(OwnDecoderCompare(frames, r), "");
      }
      offset += layerSizes[layer];
    }
    if (threads == 1 && c.width * c.height <= 400000) {
      std::vector<Snapshot> pictures;
      for (uint32_t layer = 0; layer < c.spatial; ++layer)
        pictures.push_back(Snap(JexVp9EncoderGetReconstruction(&encoder, layer)));
      EXPECT_EQ(FfmpegCompare("case" + std::to_string(c.width) + "x" + std::to_string(c.height),
                              {out}, pictures),
                "");
    }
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
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 49, 50);
  config.initialQuantiser = 1;
  config.loopFilterLevel = 36;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<uint8_t> out(49 * 50 * 8);
  uint64_t size = 0;
  ASSERT_EQ(JexVp9EncoderEncodeKeyFrame(&encoder, pic.y.data(), 49, pic.u.data(), pic.v.data(),
                                        25, out.data(), out.size(), &size, nullptr),
            JEX_VP9_STS_OK);
  EXPECT_EQ(OwnDecoderCompare({{out.data(), size}}, JexVp9EncoderGetReconstruction(&encoder, 0)),
            "");
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}

// The probabilities a frame's compressed header gives, read by the
// decoder's header readers from the defaults, and how many differ from
// the defaults: coefficient ones and the others.
std::pair<uint32_t, uint32_t> UpdatedProbabilities(const uint8_t* data, uint64_t size,
                                                   uint32_t width, uint32_t height) {
  JexVp9DecFrameHeader header = {};
  JexVp9DecLayerSize layerSize = {};
  JexVp9BitReader cursor;
  JexVp9BitReaderConstruct(&cursor, data, (uint32_t)size);
  // Inter frames take their size from a reference: every slot holds one
  // of the frame's size.
  JexVp9FrameBuffer reference;
  memset(&reference, 0, sizeof reference);
  reference.width = width;
  reference.height = height;
  reference.validReference = 1;
  JexVp9FrameBuffer* slots[8];
  for (auto& slot : slots) slot = &reference;
  if (JexVp9HdrReadUncompressedHdr_(&header, &layerSize, &cursor, slots) != 0) return {0, 0};
  JexVp9FrameContext fc, defaults;
  JexVp9DecSetDefaultProbs(&fc);
  JexVp9DecSetDefaultProbs(&defaults);
  JexVp9BoolDecoder d;
  if (!JexVp9BoolDecoderStart(&d, data + header.uncompressedHeaderSize, header.headerSizeInBytes) ||
      JexVp9HdrReadCompressedHdr_(&header, &fc, &d) != 0)
    return {0, 0};
  const uint8_t* a = (const uint8_t*)&fc;
  const uint8_t* b = (const uint8_t*)&defaults;
  uint32_t coef = 0, other = 0;
  for (size_t i = 0; i < sizeof fc; ++i)
    if (a[i] != b[i]) (i < sizeof fc.coef ? coef : other) += 1;
  return {coef, other};
}

// Frames update the probabilities their symbols pay for: a key frame its
// coefficient ones, an inter frame of moving content also its modes,
// partitions or vectors; the frames still decode to the reconstruction.
TEST(Vp9EncoderProbabilities, FramesCarryTheUpdatesTheirCountsPayFor) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 352, h = 288;
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<uint8_t> out(w * h * 8);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t k = 0; k < 3; ++k) {
    // The picture moves three samples a frame.
    const Picture big = MakePicture(w + 16, h, 5);
    Picture pic{w, h, {}, {}, {}};
    for (uint32_t i = 0; i < h; ++i)
      pic.y.insert(pic.y.end(), big.y.begin() + i * (w + 16) + 3 * k,
                   big.y.begin() + i * (w + 16) + 3 * k + w);
    for (uint32_t i = 0; i < h / 2; ++i) {
      const size_t at = (size_t)i * ((w + 16) / 2) + k;
      pic.u.insert(pic.u.end(), big.u.begin() + at, big.u.begin() + at + w / 2);
      pic.v.insert(pic.v.end(), big.v.begin() + at, big.v.begin() + at + w / 2);
    }
    uint64_t size = 0;
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, pic.y.data(), w, pic.u.data(), pic.v.data(), w / 2,
                                  false, out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    frames.emplace_back(out.begin(), out.begin() + size);
    const auto [coef, other] = UpdatedProbabilities(out.data(), size, w, h);
    EXPECT_GT(coef, 0u) << "frame " << k;
    if (k > 0) {
      EXPECT_GT(other, 0u) << "frame " << k;
    }
  }
  std::vector<std::pair<const uint8_t*, size_t>> spans;
  for (const auto& f : frames) spans.push_back({f.data(), f.size()});
  EXPECT_EQ(OwnDecoderCompare(spans, JexVp9EncoderGetReconstruction(&encoder, 0)), "");
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}

// The quantiser a layer's rate model starts from: the initial quantiser,
// but no finer than the key-picture floor 130 and within the bounds. The
// first picture codes at it held between the quantisers at which a
// camera's picture of the layer's size costs a quarter and a tenth of a
// second of the layer's rate (here 32x32 and 64x64 layers of 33 and 66
// kbit/s: 19..51 and 43..75; at 1 kbit/s 179..210 and 203..236), within
// the bounds; a fixed quantiser (no target) at the initial quantiser as
// given. Under a target the picture (samples that cost far more than a
// camera's) may then be coded again coarser, never finer.
TEST(Vp9EncoderRates, TheRateModelStartsAtTheKeyFloorWithinTheBounds) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  std::vector<uint8_t> picture(64 * 64 * 3 / 2);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = (uint8_t)(i * 7 % 251);
  const struct {
    uint8_t initial, maxQuantiser;
    uint32_t kbps;
    int32_t start, firstQ[2];
  } kCases[] = {{60, 0, 100, 130, {51, 75}},   {200, 0, 100, 200, {51, 75}},
                {60, 100, 100, 100, {51, 75}},  {130, 255, 100, 130, {51, 75}},
                {60, 0, 1, 130, {179, 203}},    {60, 190, 1, 130, {179, 190}},
                {60, 0, 0, 130, {60, 60}}};
  for (const auto& k : kCases) {
    SCOPED_TRACE("initial " + std::to_string(k.initial) + ", max " +
                 std::to_string(k.maxQuantiser) + ", " + std::to_string(k.kbps) + " kbps");
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, 64, 64);
    config.numSpatialLayers = 2;
    config.initialQuantiser = k.initial;
    config.maxQuantiser = k.maxQuantiser;
    config.targetBitRate = k.kbps;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    for (uint32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(encoder.rateControl[i].initialQp, k.start) << "layer " << i;
      EXPECT_EQ(encoder.rateControl[i].layerQp[1], k.start) << "layer " << i;
      // The first picture's quantiser as the layer's rate model chooses it.
      JexRC rc = encoder.rateControl[i];
      const JexVp9EncFrameRate first = {0,       1,       i,       true, k.initial,
                                        nullptr, nullptr, nullptr, (32u << i) * (32u << i),
                                        false};
      EXPECT_EQ(JexRCGetFrameQpForVp9(&rc, &first), k.firstQ[i]) << "layer " << i;
    }
    std::vector<uint8_t> out(1 << 16);
    uint64_t size = 0;
    const uint8_t* y = picture.data();
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, y, 64, y + 64 * 64, y + 64 * 64 * 5 / 4, 32, true,
                                  out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    for (uint32_t i = 0; i < 2; ++i) {
      if (k.kbps == 0) {
        EXPECT_EQ(encoder.rateControl[i].frameQp, k.firstQ[i]) << "layer " << i;
      } else {
        EXPECT_GE(encoder.rateControl[i].frameQp, k.firstQ[i]) << "layer " << i;
      }
    }
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderModuleUninitialize();
}

// The rate setters between pictures: their argument checks in order, and
// what reaches each layer's rate model, also across a rebuild.
TEST(Vp9EncoderRates, SettersCheckTheirArgumentsAndReachTheRateModels) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 352, 288);
  config.numSpatialLayers = 3;
  config.targetBitRate = 700;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  auto rates = [&] {
    return std::vector<uint32_t>{encoder.rateControl[0].bitRate, encoder.rateControl[1].bitRate,
                                 encoder.rateControl[2].bitRate};
  };
  EXPECT_EQ(rates(), (std::vector<uint32_t>{100000, 200000, 400000}));
  EXPECT_EQ(encoder.rateControl[0].framePeriod, 33333333);
  struct Refusal {
    JexVp9Encoder* encoder;
    uint8_t spatial, quality;
    uint32_t kbps;
    JexVp9Sts sts;
  };
  const Refusal kRefused[] = {
      {&encoder, 3, 0, 100, JEX_VP9_STS_INVALID_LAYER},
      {nullptr, 3, 1, 0, JEX_VP9_STS_INVALID_LAYER},
      {&encoder, 0, 1, 100, JEX_VP9_STS_INVALID_QUALITY_LAYER},
      {nullptr, 0, 0, 100, JEX_VP9_STS_INVALID_VALUE},
      {&encoder, 0, 0, 0, JEX_VP9_STS_INVALID_VALUE},
  };
  for (const Refusal& r : kRefused)
    EXPECT_EQ(JexVp9EncoderSetLayerBitRate(r.encoder, r.spatial, r.quality, r.kbps, 0), r.sts);
  EXPECT_FALSE(encoder.ratesSetByCaller);
  EXPECT_EQ(JexVp9EncoderSetBitRate(nullptr, 100), JEX_VP9_STS_INVALID_VALUE);
  EXPECT_EQ(JexVp9EncoderSetBitRate(&encoder, 0), JEX_VP9_STS_INVALID_VALUE);
  EXPECT_EQ(JexVp9EncoderSetFrameRate(&encoder, 0), JEX_VP9_STS_INVALID_VALUE);
  EXPECT_EQ(JexVp9EncoderSetFramePeriod(&encoder, 0), JEX_VP9_STS_INVALID_VALUE);
  EXPECT_EQ(rates(), (std::vector<uint32_t>{100000, 200000, 400000}));
  // A layer's own rate holds while the others share the total.
  EXPECT_EQ(JexVp9EncoderSetLayerBitRate(&encoder, 1, 0, 300, 1), JEX_VP9_STS_OK);
  EXPECT_EQ(rates(), (std::vector<uint32_t>{100000, 300000, 400000}));
  EXPECT_EQ(JexVp9EncoderSetBitRate(&encoder, 1400), JEX_VP9_STS_OK);
  EXPECT_EQ(rates(), (std::vector<uint32_t>{200000, 300000, 800000}));
  // Frame rates: 123 and above are ignored.
  EXPECT_EQ(JexVp9EncoderSetFrameRate(&encoder, 15), JEX_VP9_STS_OK);
  EXPECT_EQ(encoder.rateControl[2].framePeriod, 66666666);
  EXPECT_EQ(JexVp9EncoderSetFrameRate(&encoder, 123), JEX_VP9_STS_OK);
  EXPECT_EQ(encoder.rateControl[2].framePeriod, 66666666);
  EXPECT_EQ(JexVp9EncoderSetFramePeriod(&encoder, 50000000), JEX_VP9_STS_OK);
  EXPECT_EQ(encoder.rateControl[0].framePeriod, 50000000);
  EXPECT_EQ(encoder.config.frameRate, 20u);
  // A rebuild (a new size) keeps them.
  JexVp9EncoderCodingParams resized = encoder.config;
  resized.width = 320;
  resized.height = 240;
  ASSERT_EQ(JexVp9EncoderSetConfig(&encoder, &resized), JEX_VP9_STS_OK);
  EXPECT_EQ(rates(), (std::vector<uint32_t>{200000, 300000, 800000}));
  EXPECT_EQ(encoder.rateControl[1].framePeriod, 50000000);
  const Picture pic = MakePicture(320, 240, 3);
  std::vector<uint8_t> out(320 * 240 * 8);
  uint64_t size = 0;
  EXPECT_EQ(JexVp9EncoderEncode(&encoder, pic.y.data(), 320, pic.u.data(), pic.v.data(), 160, false,
                                out.data(), out.size(), &size, nullptr),
            JEX_VP9_STS_OK);
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}

// The main lock around a read-and-change of the configuration, also when
// the change rebuilds the encoder: another thread gets the lock once it is
// left. Packet overheads check their layers.
TEST(Vp9EncoderLock, ParamsChangeUnderTheLockAndOverheadsCheckTheirLayers) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 176, 144);
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  auto otherThreadLocks = [&] {
    std::thread other([&] {
      JexVp9EncoderLock(&encoder);
      JexVp9EncoderUnlock(&encoder);
    });
    other.join();
  };
  JexVp9EncoderCodingParams params;
  ASSERT_EQ(JexVp9EncoderGetParamsAndLock(&encoder, &params), &params);
  EXPECT_EQ(params.width, 176u);
  params.maxThreads = 2;
  EXPECT_EQ(JexVp9EncoderSetParamsAndUnlock(&encoder, &params), JEX_VP9_STS_OK);
  otherThreadLocks();
  JexVp9EncoderGetParamsAndLock(&encoder, &params);
  EXPECT_EQ(params.maxThreads, 2u);
  JexVp9EncoderUnlock(&encoder);
  otherThreadLocks();
  // A new size rebuilds under the lock; the lock is left all the same.
  JexVp9EncoderGetParamsAndLock(&encoder, &params);
  params.width = 160;
  params.height = 128;
  EXPECT_EQ(JexVp9EncoderSetParamsAndUnlock(&encoder, &params), JEX_VP9_STS_OK);
  otherThreadLocks();
  JexVp9EncoderCodingParams running;
  JexVp9EncoderGetConfig(&encoder, &running);
  EXPECT_EQ(running.width, 160u);
  EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 0), 160u);
  // A refused configuration leaves the lock too.
  JexVp9EncoderGetParamsAndLock(&encoder, &params);
  params.numSpatialLayers = 4;
  EXPECT_EQ(JexVp9EncoderSetParamsAndUnlock(&encoder, &params), JEX_VP9_STS_RECONFIGURE_FAILED);
  otherThreadLocks();
  EXPECT_EQ(encoder.packetOverhead[2][2], 416);
  EXPECT_EQ(JexVp9EncoderSetPacketOverhead(&encoder, 3, 0, 440), JEX_VP9_STS_INVALID_LAYER);
  EXPECT_EQ(JexVp9EncoderSetPacketOverhead(&encoder, 3, 3, 440), JEX_VP9_STS_INVALID_LAYER);
  EXPECT_EQ(JexVp9EncoderSetPacketOverhead(&encoder, 0, 3, 440),
            JEX_VP9_STS_INVALID_TEMPORAL_LAYER);
  EXPECT_EQ(JexVp9EncoderSetPacketOverhead(nullptr, 0, 0, 440), JEX_VP9_STS_INVALID_VALUE);
  EXPECT_EQ(JexVp9EncoderSetPacketOverhead(&encoder, 2, 2, 440), JEX_VP9_STS_OK);
  EXPECT_EQ(encoder.packetOverhead[2][2], 440);
  EXPECT_EQ(encoder.packetOverhead[0][0], 416);
  JexVp9EncoderSetOverheadCallback(&encoder, [](void*) -> int32_t { return 440; });
  ASSERT_NE(encoder.overheadCallback, nullptr);
  EXPECT_EQ(encoder.overheadCallback(nullptr), 440);
  JexVp9EncoderDestruct(&encoder);
  JexVp9EncoderModuleUninitialize();
}

// Moving content from ffmpeg's lavfi sources, each source's pictures in
// turn (a scene cut between two), scaled to the size asked for.
std::vector<Picture> LavfiPictures(const std::vector<std::string>& sources, uint32_t w, uint32_t h,
                                   uint32_t count) {
  std::vector<Picture> pictures;
  for (size_t k = 0; k < sources.size(); ++k)
    if (!AppendLavfiPictures(&pictures, sources[k], w, h, count,
                             "lavfi" + std::to_string(k) + ".yuv"))
      return {};
  return pictures;
}

// count pictures of the camera-like clip (vp9cameraclip.h) at w x h.
std::vector<Picture> CameraPictures(uint32_t w, uint32_t h, uint32_t count, bool lowLight = false) {
  vp9cameraclip::Options o;
  o.width = w, o.height = h, o.lowLight = lowLight;
  const vp9cameraclip::Scene scene(o);
  std::vector<Picture> pictures;
  const size_t luma = (size_t)w * h, chroma = (size_t)((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> i420(scene.Bytes());
  for (uint32_t n = 0; n < count; ++n) {
    scene.Picture(n, i420.data());
    Picture p{w, h, {}, {}, {}};
    p.y.assign(i420.begin(), i420.begin() + (ptrdiff_t)luma);
    p.u.assign(i420.begin() + (ptrdiff_t)luma, i420.begin() + (ptrdiff_t)(luma + chroma));
    p.v.assign(i420.begin() + (ptrdiff_t)(luma + chroma), i420.end());
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// Luma PSNR of a reconstruction against its picture.
double LumaPsnr(const Snapshot& recon, const Picture& p) {
  double sse = 0;
  for (size_t k = 0; k < p.y.size(); ++k) {
    const double d = (double)recon.samples[k] - (double)p.y[k];
    sse += d * d;
  }
  const double mse = sse / (double)p.y.size();
  return mse <= 1e-10 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// One encoded picture: its superframe, each layer frame's size, its
// temporal layer and each layer's reconstruction.
struct Coded {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> layerSizes;
  uint32_t temporalLayer;
  std::vector<Snapshot> recon;
  uint32_t idAdvance = 0;  // JexVp9EncoderGetPictureIdAdvance
  bool key = false;
};

// Whether picture ids counted by JexVp9EncoderGetPictureIdAdvance keep a
// receiver's view of the temporal pattern true: from each key picture on,
// the picture group of the layer count (temporal ids 0, 2, 1, 2 with
// differences 4, 1, 2, 1; 0, 1 with 2, 1; 0 with 1) gives each picture
// sent its temporal layer and a reference that is the newest picture sent
// before it of a lower temporal layer (of layer 0 for one of layer 0). ""
// or the first picture that breaks it.
std::string PictureIdsFollowThePattern(const std::vector<Coded>& coded, uint32_t temporal) {
  static const uint8_t kTid[3][4] = {{0}, {0, 1}, {0, 2, 1, 2}};
  static const uint8_t kPDiff[3][4] = {{1}, {2, 1}, {4, 1, 2, 1}};
  const uint32_t group = temporal == 3 ? 4 : temporal;
  uint32_t pid = 0, keyPid = 0;
  std::vector<std::pair<uint32_t, uint32_t>> sent;  // {pid, temporal layer}
  for (size_t i = 0; i < coded.size(); ++i) {
    const Coded& c = coded[i];
    pid += c.idAdvance;
    if (c.bytes.empty()) continue;
    const std::string at = "picture " + std::to_string(i) + " (id " + std::to_string(pid) + ")";
    if (c.idAdvance == 0) return at + " sent without an id of its own";
    if (c.key) {
      keyPid = pid;
      sent.clear();
    } else {
      const uint32_t g = (pid - keyPid) % group;
      if (kTid[temporal - 1][g] != c.temporalLayer)
        return at + " of temporal layer " + std::to_string(c.temporalLayer) + " at group entry " +
               std::to_string(g);
      int64_t expected = -1;
      for (auto it = sent.rbegin(); it != sent.rend() && expected < 0; ++it)
        if (it->second < c.temporalLayer || it->second == 0) expected = it->first;
      if (expected != (int64_t)(pid - kPDiff[temporal - 1][g]))
        return at + " refers to id " + std::to_string(expected) + ", the group says " +
               std::to_string(pid - kPDiff[temporal - 1][g]);
    }
    sent.push_back({pid, c.temporalLayer});
  }
  return "";
}

std::vector<Coded> EncodeSequence(const JexVp9EncoderCodingParams& config,
                                  const std::vector<Picture>& pictures, uint32_t keyAt) {
  std::vector<Coded> coded;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) return coded;
  const uint32_t cw = (config.width + 1) / 2;
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::vector<uint8_t> out((size_t)config.width * config.height * 4 + 4096);
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const Picture& p = pictures[i];
    if (JexVp9EncoderEncode(&encoder, p.y.data(), config.width, p.u.data(), p.v.data(), cw,
                            i == keyAt, out.data(), out.size(), &size,
                            layerSizes) != JEX_VP9_STS_OK)
      break;
    out.resize(size);
    Coded c{out,
            {},
            JexVp9EncoderGetLastTemporalLayer(&encoder),
            {},
            JexVp9EncoderGetPictureIdAdvance(&encoder),
            JexVp9EncoderLastWasKeyFrame(&encoder)};
    for (uint32_t layer = 0; layer < config.numSpatialLayers; ++layer) {
      c.layerSizes.push_back(layerSizes[layer]);
      c.recon.push_back(Snap(JexVp9EncoderGetReconstruction(&encoder, layer)));
    }
    coded.push_back(std::move(c));
  }
  JexVp9EncoderDestruct(&encoder);
  return coded;
}

std::string CompareImage(const Snapshot& s, const vpx_image_t* img) {
  if (img->d_w != s.width || img->d_h != s.height)
    return "size " + std::to_string(img->d_w) + "x" + std::to_string(img->d_h);
  size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    const uint32_t w = (s.width + ss) >> ss, h = (s.height + ss) >> ss;
    for (uint32_t i = 0; i < h; ++i) {
      // As in ComparePlanes: a row that matches whole is passed at once.
      if (memcmp(img->planes[plane] + (size_t)i * img->stride[plane], s.samples.data() + at, w) ==
          0) {
        at += w;
        continue;
      }
      for (uint32_t j = 0; j < w; ++j, ++at)
        if (img->planes[plane][(size_t)i * img->stride[plane] + j] != s.samples[at])
          return "plane " + std::to_string(plane) + " at " + std::to_string(j) + "," +
                 std::to_string(i);
    }
  }
  return "";
}

// libvpx given the frames of spatial layers up to topLayer (only topLayer's
// with alone set) of the pictures up to temporal layer topTemporal, one
// frame at a time: every picture it shows equals the reconstruction of its
// layer.
std::string LibvpxSubStream(const std::vector<Coded>& coded, uint32_t topLayer,
                            uint32_t topTemporal, bool alone = false) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result;
  for (size_t i = 0; i < coded.size() && result.empty(); ++i) {
    if (coded[i].temporalLayer > topTemporal) continue;
    uint64_t at = 0;
    for (uint32_t layer = 0; layer <= topLayer && result.empty(); ++layer) {
      const uint64_t n = coded[i].layerSizes[layer];
      if (n == 0) continue;  // left out by graceful degradation
      if (alone && layer < topLayer) {
        at += n;
        continue;
      }
      if (vpx_codec_decode(&ctx, coded[i].bytes.data() + at, (unsigned)n, nullptr, 0) !=
          VPX_CODEC_OK) {
        result =
            "picture " + std::to_string(i) + " layer " + std::to_string(layer) + ": " +
            (vpx_codec_error_detail(&ctx) ? vpx_codec_error_detail(&ctx) : vpx_codec_error(&ctx));
        break;
      }
      at += n;
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
      const std::string d = img == nullptr ? "no frame" : CompareImage(coded[i].recon[layer], img);
      if (!d.empty())
        result = "picture " + std::to_string(i) + " layer " + std::to_string(layer) + ": " + d;
    }
  }
  vpx_codec_destroy(&ctx);
  return result;
}

struct InterCase {
  uint32_t width, height, spatial, temporal;
  uint8_t q, filter;
  uint32_t tileLog2;
  const char* content;  // "moving", "cut" or "static"
  uint32_t kbps = 0;    // rate-controlled when not 0: quantisers change per frame
};

class Vp9InterFrames : public testing::TestWithParam<InterCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

TEST_P(Vp9InterFrames, EverySubStreamDecodesToTheReconstruction) {
  const InterCase& c = GetParam();
  const uint32_t count = 8;
  std::vector<Picture> pictures;
  const std::string content = c.content;
  const std::string w = std::to_string(c.width + (c.width & 1)),
                    h = std::to_string(c.height + (c.height & 1));
  if (content == "static") {
    pictures = LavfiPictures({"testsrc2=size=" + w + "x" + h + ":rate=30"}, c.width, c.height, 1);
    ASSERT_EQ(pictures.size(), 1u);
    pictures.resize(count, pictures[0]);
  } else if (content == "cut") {
    pictures = LavfiPictures({"mandelbrot=size=" + w + "x" + h + ":rate=30",
                              "life=size=" + w + "x" + h + ":rate=30:mold=10:ratio=0.3:seed=7"},
                             c.width, c.height, count / 2);
  } else {
    pictures =
        LavfiPictures({"testsrc2=size=" + w + "x" + h + ":rate=30"}, c.width, c.height, count);
  }
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
  config.numSpatialLayers = c.spatial;
  config.numTemporalLayers = c.temporal;
  config.initialQuantiser = c.q;
  config.loopFilterLevel = c.filter;
  config.tileColumnsLog2 = c.tileLog2;
  config.targetBitRate = c.kbps;
  // A key picture again after the cut.
  const uint32_t keyAt = content == "cut" ? count / 2 + 1 : count;
  const std::vector<Coded> coded = EncodeSequence(config, pictures, keyAt);
  ASSERT_EQ(coded.size(), count);
  config.maxThreads = 4;
  const std::vector<Coded> threaded = EncodeSequence(config, pictures, keyAt);
  ASSERT_EQ(threaded.size(), count);
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ(threaded[i].bytes, coded[i].bytes) << "picture " << i;
  // The temporal pattern restarts at each key picture: 0 0 ..., 0 1 0 1 ...
  // or 0 2 1 2 ...
  static constexpr uint32_t kPattern[3][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 1, 2}};
  for (uint32_t i = 0, pos = 0; i < count; ++i, ++pos) {
    if (i == keyAt) pos = 0;
    EXPECT_EQ(coded[i].temporalLayer, kPattern[c.temporal - 1][pos % 4]) << "picture " << i;
  }
  // Every sub-stream: upper spatial layers, upper temporal layers dropped.
  for (uint32_t layer = 0; layer < c.spatial; ++layer)
    for (uint32_t temporal = 0; temporal < c.temporal; ++temporal)
      EXPECT_EQ(LibvpxSubStream(coded, layer, temporal), "")
          << "layers up to " << layer << ", temporal up to " << temporal;
  // ffmpeg shows every layer frame; the project's decoder the whole stream.
  std::vector<std::vector<uint8_t>> packets;
  std::vector<Snapshot> expected;
  std::vector<std::pair<const uint8_t*, size_t>> frames;
  for (const Coded& k : coded) {
    packets.push_back(k.bytes);
    expected.insert(expected.end(), k.recon.begin(), k.recon.end());
  }
  EXPECT_EQ(FfmpegCompare("inter", packets, expected), "");
  const bool aligned = c.filter == 0 ||
                       (c.width % 8 == 0 && c.height % 8 == 0 &&
                        (c.spatial == 1 || (c.width % 32 == 0 && c.height % 32 == 0)));
  if (aligned) {
    JexVp9DecStream* stream = new JexVp9DecStream;
    ASSERT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(
          JexVp9DecStreamDecode(stream, coded[i].bytes.data(), (uint32_t)coded[i].bytes.size()), 0)
          << "picture " << i;
      ASSERT_NE(stream->shown, nullptr);
      EXPECT_EQ(Snap(stream->shown).samples, coded[i].recon.back().samples)
          << "own decoder, picture " << i;
    }
    JexVp9DecStreamDestruct(stream);
    delete stream;
  }
  // Inter pictures of still content code almost nothing once the first
  // has refined what the key picture left.
  if (content == "static") {
    for (uint32_t i = 2; i < count; ++i)
      EXPECT_LT(coded[i].bytes.size() * 50, coded[0].bytes.size()) << "picture " << i;
  }
}

const InterCase kInterCases[] = {
    {176, 144, 1, 1, 60, 10, 0, "moving"},   {176, 144, 1, 3, 120, 20, 0, "cut"},
    {176, 144, 1, 1, 60, 10, 0, "static"},   {352, 288, 2, 3, 40, 16, 1, "moving"},
    {99, 101, 3, 2, 80, 36, 0, "moving"},    {64, 64, 3, 3, 1, 0, 0, "cut"},
    {33, 17, 1, 2, 30, 30, 0, "moving"},     {520, 96, 1, 1, 255, 63, 1, "moving"},
    {176, 144, 2, 3, 60, 16, 0, "cut", 300}, {99, 101, 1, 1, 60, 24, 0, "moving", 60},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9InterFrames, testing::ValuesIn(kInterCases),
                         [](const testing::TestParamInfo<InterCase>& info) {
                           const InterCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_s" +
                                  std::to_string(c.spatial) + "t" + std::to_string(c.temporal) +
                                  "_q" + std::to_string(c.q) + "_f" + std::to_string(c.filter) +
                                  "_tiles" + std::to_string(1u << c.tileLog2) + "_" + c.content +
                                  (c.kbps != 0 ? "_" + std::to_string(c.kbps) + "kbps" : "");
                         });

// vpxdec --md5 given what a receiver keeps of a stream of spatial by
// temporal layers (the layer frames up to a spatial layer, in a superframe
// of their own, of the pictures up to a temporal layer) against the MD5 of
// the top kept layer's reconstructions, for every such selection: "" or
// the first that differs.
std::string VpxdecDecodesEverySelection(const std::vector<Coded>& coded, uint32_t spatial,
                                        uint32_t temporal, const std::string& name) {
  for (uint32_t s = 0; s < spatial; ++s)
    for (uint32_t t = 0; t < temporal; ++t) {
      const std::string selection = name + "_s" + std::to_string(s) + "t" + std::to_string(t);
      std::vector<std::vector<uint8_t>> packets;
      std::vector<uint8_t> expected;
      for (const Coded& k : coded) {
        if (k.temporalLayer > t) continue;
        uint64_t kept = 0;
        for (uint32_t layer = 0; layer <= s; ++layer) kept += k.layerSizes[layer];
        std::vector<uint8_t> packet(k.bytes.begin(), k.bytes.begin() + kept);
        if (s > 0) {
          const uint8_t marker = (uint8_t)(0xc0 | (3 << 3) | s);
          packet.push_back(marker);
          for (uint32_t layer = 0; layer <= s; ++layer)
            for (int b = 0; b < 4; ++b) packet.push_back((uint8_t)(k.layerSizes[layer] >> (8 * b)));
          packet.push_back(marker);
        }
        packets.push_back(std::move(packet));
        expected.insert(expected.end(), k.recon[s].samples.begin(), k.recon[s].samples.end());
      }
      const std::string wrong = VpxdecShows(packets, expected, coded[0].recon[s].width,
                                            coded[0].recon[s].height, selection);
      if (!wrong.empty()) return selection + ": " + wrong;
    }
  return "";
}

// libvpx's vpxdec given what a receiver keeps of a rate-controlled stream
// of three spatial and three temporal layers: each of the nine selections
// decodes to the top kept layer's reconstructions, at every speed level
// (above level 0 with the intra coding modes of the operating mode's CPU
// profiles, so that frames decided by the fast searches and from the
// layer below's decisions are among them).
TEST(Vp9EncoderVpxdec, EveryLayerSelectionDecodesToTheReconstruction) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  constexpr uint32_t kW = 322, kH = 182, kCount = 12;
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) + ":rate=30"},
                    kW, kH, kCount);
  ASSERT_EQ(pictures.size(), kCount);
  // Each level's intra coding modes of temporal layers 0..2 (0 Full, 3
  // BaseOnly).
  constexpr uint8_t kLevelIntra[4][3] = {{0, 0, 3}, {0, 3, 3}, {3, 3, 3}, {3, 3, 3}};
  for (uint8_t speed = 0; speed < 4; ++speed) {
    SCOPED_TRACE("speed level " + std::to_string(speed));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, kW, kH);
    config.numSpatialLayers = 3;
    config.numTemporalLayers = 3;
    config.targetBitRate = 500;
    config.speedLevel = speed;
    for (uint32_t s = 0; s < 3; ++s)
      for (uint32_t t = 0; t < 3; ++t) config.intraCodingMode[s][t] = kLevelIntra[speed][t];
    const std::vector<Coded> coded = EncodeSequence(config, pictures, kCount);
    ASSERT_EQ(coded.size(), kCount);
    EXPECT_EQ(VpxdecDecodesEverySelection(coded, 3, 3, "select_speed" + std::to_string(speed)),
              "");
  }
  JexVp9EncoderModuleUninitialize();
}

// The same for camera-like pictures (grain new in every picture) at the
// rates and quantisers a camera at a few Mbit/s takes: three spatial and
// three temporal layers under rate control at 3000 kbit/s (at 322x182
// the layers' quantisers fall from about 100 to 1 within the nine
// pictures) and at the fixed quantisers 1 and 12, at every speed level:
// every selection of layers decodes with vpxdec to the reconstructions.
TEST(Vp9EncoderVpxdec, CameraLayerSelectionsDecodeAtHighRatesAndLowQuantisers) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  constexpr uint32_t kW = 322, kH = 182, kCount = 9;
  const std::vector<Picture> pictures = CameraPictures(kW, kH, kCount);
  constexpr uint8_t kLevelIntra[4][3] = {{0, 0, 3}, {0, 3, 3}, {3, 3, 3}, {3, 3, 3}};
  struct Case {
    uint32_t kbps;
    uint8_t q;  // without a rate
  };
  for (uint8_t speed = 0; speed < 4; ++speed)
    for (const Case& k : {Case{3000, 0}, Case{0, 1}, Case{0, 12}}) {
      SCOPED_TRACE("speed level " + std::to_string(speed) + ", " +
                   (k.kbps != 0 ? std::to_string(k.kbps) + " kbit/s"
                                : "quantiser " + std::to_string(k.q)));
      JexVp9EncoderCodingParams config;
      JexVp9EncoderCodingParamsConstructDefault(&config, kW, kH);
      config.numSpatialLayers = 3;
      config.numTemporalLayers = 3;
      config.targetBitRate = k.kbps;
      config.initialQuantiser = k.q;
      config.speedLevel = speed;
      for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t t = 0; t < 3; ++t) config.intraCodingMode[s][t] = kLevelIntra[speed][t];
      const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
      ASSERT_EQ(coded.size(), kCount);
      EXPECT_EQ(VpxdecDecodesEverySelection(coded, 3, 3,
                                            "camera_speed" + std::to_string(speed) + "_" +
                                                std::to_string(k.kbps) + "_" + std::to_string(k.q)),
                "");
    }
  JexVp9EncoderModuleUninitialize();
}

// The operating mode's first picture leaves within the sender's pacer's
// 150 ms at the target, in one layer within 0.13 s (the tenth of a second
// the rate model plans, a quarter over it at most, and an index step's
// rounding: a step up is foreseen from it), whatever its content:
// testsrc2 at the demo's sizes and rates, whose sharp edges and flat areas
// cost near twice a camera's at the planned quantiser and are coded again
// coarser (0.21 and 0.18 s before), and the camera clip. Every selection
// of layers of the pictures decodes with vpxdec to the reconstructions.
TEST(Vp9EncoderVpxdec, TheFirstPictureKeepsToItsPlanAndDecodes) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  struct Case {
    bool camera;
    uint32_t w, h, spatial, kbps;
  };
  for (const Case& k : {Case{false, 160, 90, 1, 110}, Case{false, 320, 180, 2, 260},
                        Case{false, 640, 360, 2, 300}, Case{true, 320, 180, 2, 300},
                        Case{true, 640, 360, 2, 1000}}) {
    const std::string name = std::string(k.camera ? "camera" : "testsrc2") + "_" +
                             std::to_string(k.w) + "x" + std::to_string(k.h) + "_" +
                             std::to_string(k.kbps);
    SCOPED_TRACE(name);
    constexpr uint32_t kCount = 4;
    const std::vector<Picture> pictures =
        k.camera ? CameraPictures(k.w, k.h, kCount)
                 : LavfiPictures({"testsrc2=size=" + std::to_string(k.w) + "x" +
                                  std::to_string(k.h) + ":rate=15"},
                                 k.w, k.h, kCount);
    ASSERT_EQ(pictures.size(), kCount);
    JexVp9EncoderCodingParams config;
    ASSERT_EQ(JexVp9EncoderCodingParamsFromOperatingMode(
                  &config, JEX_VIDEOOPERATINGMODELEVEL_Med, k.spatial,
                  JEX_VIDEOOPERATINGMODELEVEL_Med, 3, k.w, k.h),
              JEX_VP9STS_Ok);
    config.maxThreads = 1;
    config.targetBitRate = k.kbps;
    config.frameRate = 15;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, kCount);
    ASSERT_EQ(coded.size(), kCount);
    uint64_t bytes = 0;
    for (uint64_t layer : coded[0].layerSizes) bytes += layer;
    EXPECT_LE(bytes * 8, (uint64_t)k.kbps * (k.spatial == 1 ? 130 : 150))
        << "bits of the first picture";
    EXPECT_EQ(VpxdecDecodesEverySelection(coded, k.spatial, 3, "first_" + name), "");
  }
  JexVp9EncoderModuleUninitialize();
}

// A camera's still picture whose light slowly rises (gradients, a disc
// and edges with grain new in every picture, brightness up 0.7 levels a
// picture): at a coarse quantiser every speed level keeps the
// reconstruction's mean within 2 levels of the source's (1.6 here), where
// a block whose residual lay within the quantiser step was left uncoded
// and the picture fell behind its source picture by picture (2.6 to 4
// levels by the level). Level 3 (the operating mode's for low complexity
// at a high frame rate) under rate control, in three spatial and three
// temporal layers and in two spatial layers alone, decodes with vpxdec to
// its reconstructions in every layer selection.
TEST(Vp9EncoderVpxdec, TheCameraLevelFollowsRisingLightAndDecodesToTheReconstruction) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  constexpr uint32_t kW = 322, kH = 182, kCount = 30;
  const Picture still = MakePicture(kW, kH, 7);
  std::vector<Picture> pictures;
  uint32_t seed = 5;
  for (uint32_t i = 0; i < kCount; ++i) {
    Picture p = still;
    const double rise = 0.7 * i;
    for (size_t k = 0; k < p.y.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      const double grain = (double)((seed >> 16) % 5) - 2.0;
      p.y[k] = (uint8_t)std::clamp(std::lround(0.8 * still.y[k] + 20 + rise + grain), 0L, 255L);
    }
    pictures.push_back(std::move(p));
  }
  const auto meanOffset = [&](const Coded& c, const Picture& p) {
    const Snapshot& r = c.recon.back();
    double sum = 0;
    for (size_t k = 0; k < p.y.size(); ++k) sum += (double)r.samples[k] - (double)p.y[k];
    return sum / (double)p.y.size();
  };
  for (uint8_t speed = 0; speed < 4; ++speed) {
    SCOPED_TRACE("speed level " + std::to_string(speed));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, kW, kH);
    config.speedLevel = speed;
    config.initialQuantiser = 160;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
    ASSERT_EQ(coded.size(), kCount);
    double worst = 0;
    for (uint32_t i = 0; i < kCount; ++i)
      worst = std::max(worst, std::fabs(meanOffset(coded[i], pictures[i])));
    printf("speed level %u: the mean at most %.2f levels from the source's\n", (unsigned)speed,
           worst);
    EXPECT_LT(worst, 2.0);
  }
  for (const auto& [spatial, temporal] : {std::pair<uint32_t, uint32_t>{3, 3}, {2, 1}}) {
    SCOPED_TRACE(std::to_string(spatial) + "x" + std::to_string(temporal) + " layers");
    JexVp9EncoderCodingParams config;
    ASSERT_EQ(JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Low,
                                                         spatial, JEX_VIDEOOPERATINGMODELEVEL_High,
                                                         temporal, kW, kH),
              JEX_VP9STS_Ok);
    EXPECT_EQ(config.speedLevel, 3u);
    config.maxThreads = 1;
    config.targetBitRate = 300;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
    ASSERT_EQ(coded.size(), kCount);
    EXPECT_EQ(VpxdecDecodesEverySelection(coded, spatial, temporal,
                                          "camera" + std::to_string(spatial) + "x" +
                                              std::to_string(temporal)),
              "");
  }
  JexVp9EncoderModuleUninitialize();
}

// Camera-like pictures (a textured room, a figure that sways, grain new
// in every picture) at fixed quantisers in two spatial and three temporal
// layers: at every speed level the top layer's inter pictures gain at
// least a decibel from index 60 to 20 and from 20 to 1, and at index 1
// they keep the grain (above 48 dB). The rate weight of the residuals
// follows the squared quantiser step down: it hardly fell below index 60,
// every residual of the grain cost more than it gained, and the inter
// pictures stopped near 38 dB here whatever the quantiser (falling below
// index 40).
TEST(Vp9EncoderQuality, InterPicturesGainAsTheQuantiserFalls) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  constexpr uint32_t kW = 256, kH = 144, kCount = 5;
  const std::vector<Picture> pictures = CameraPictures(kW, kH, kCount);
  constexpr uint8_t kLevelIntra[4][3] = {{0, 0, 3}, {0, 3, 3}, {3, 3, 3}, {3, 3, 3}};
  for (uint8_t speed = 0; speed < 4; ++speed) {
    double previous = 0;
    for (uint8_t q : {60, 20, 1}) {
      SCOPED_TRACE("speed level " + std::to_string(speed) + ", quantiser " + std::to_string(q));
      JexVp9EncoderCodingParams config;
      JexVp9EncoderCodingParamsConstructDefault(&config, kW, kH);
      config.numSpatialLayers = 2;
      config.numTemporalLayers = 3;
      config.initialQuantiser = q;
      config.speedLevel = speed;
      for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t t = 0; t < 3; ++t) config.intraCodingMode[s][t] = kLevelIntra[speed][t];
      const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
      ASSERT_EQ(coded.size(), kCount);
      double inter = 0;
      for (uint32_t i = 1; i < kCount; ++i) inter += LumaPsnr(coded[i].recon.back(), pictures[i]);
      inter /= kCount - 1;
      printf("speed level %u, quantiser %u: inter pictures %.2f dB\n", (unsigned)speed,
             (unsigned)q, inter);
      EXPECT_GT(inter, previous + 1.0);
      if (q == 1) {
        EXPECT_GT(inter, 48.0);
      }
      previous = inter;
    }
  }
  JexVp9EncoderModuleUninitialize();
}

// The loop filter of a layer runs luma on a worker beside chroma on the
// calling thread: with a strong filter on moving content over two layers,
// 1, 2 and 4 threads give the same bytes and the same reconstruction of
// every layer, and libvpx decodes the threaded stream to it.
TEST(Vp9EncoderThreads, SplitLoopFilterKeepsBytesAndReconstructions) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=352x288:rate=30"}, 352, 288, 4);
  ASSERT_EQ(pictures.size(), 4u);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 352, 288);
  config.numSpatialLayers = 2;
  config.numTemporalLayers = 2;
  config.initialQuantiser = 120;
  config.loopFilterLevel = 40;
  config.tileColumnsLog2 = 1;
  std::vector<Coded> reference;
  for (uint32_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    config.maxThreads = threads;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, 4);
    ASSERT_EQ(coded.size(), pictures.size());
    if (reference.empty()) {
      reference = coded;
      continue;
    }
    for (size_t i = 0; i < coded.size(); ++i) {
      EXPECT_EQ(coded[i].bytes, reference[i].bytes) << "picture " << i;
      for (size_t layer = 0; layer < coded[i].recon.size(); ++layer)
        EXPECT_EQ(coded[i].recon[layer].samples, reference[i].recon[layer].samples)
            << "picture " << i << " layer " << layer;
    }
    if (threads == 4) {
      for (uint32_t layer = 0; layer < 2; ++layer)
        EXPECT_EQ(LibvpxSubStream(coded, layer, 1), "") << "layers up to " << layer;
    }
  }
  JexVp9EncoderModuleUninitialize();
}

// The pool holds one thread fewer than the most shares a stage runs at
// once: the analysis threads of the lowest analysed layer, or the top
// layer's tile columns times its row workers; never more than maxThreads
// in all, and none when one thread does everything.
TEST(Vp9EncoderThreads, PoolHoldsTheLargestStageLessTheCaller) {
  struct PoolCase {
    uint32_t width, height, spatial, maxThreads, tileLog2;
    uint8_t fastIntra;
    uint32_t poolThreads;
  };
  static const PoolCase kPoolCases[] = {
      {1280, 720, 1, 4, 1, 0, 3},    // T 4, 2 columns x 2 rows
      {1280, 720, 1, 1, 1, 0, 0},    // one thread: no pool, even with two columns
      {1280, 720, 1, 16, 2, 0, 15},  // T 16 (180 units of 4 rows)
      {176, 144, 3, 8, 0, 0, 3},     // T 4 on the 44x36 base, 1 column x 3 rows
      {176, 144, 1, 8, 0, 0, 7},     // T 8 (36 units), 1 column x 3 rows
      {64, 64, 1, 8, 0, 0, 7},       // T 8 (16 units, 16 blocks), one superblock
      {64, 64, 1, 8, 0, 1, 3},       // the 32x32 analysis layer: T 4 (4 blocks)
      {64, 32, 1, 8, 0, 0, 3},       // T 4 (8 units of 4 rows)
      {16, 16, 1, 2, 0, 0, 0},       // T 1 (one block), one superblock: no pool
      {1366, 768, 3, 3, 2, 0, 2},    // 4 columns asked for with 3 threads: held at 3
  };
  for (const PoolCase& c : kPoolCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " s" +
                 std::to_string(c.spatial) + " threads " + std::to_string(c.maxThreads) +
                 " tiles log2 " + std::to_string(c.tileLog2) + " fast " +
                 std::to_string(c.fastIntra));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
    config.numSpatialLayers = c.spatial;
    config.maxThreads = c.maxThreads;
    config.tileColumnsLog2 = c.tileLog2;
    config.fastIntraMode = c.fastIntra;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    EXPECT_EQ(encoder.workers == nullptr ? 0u : encoder.workers->threads, c.poolThreads);
    if (encoder.workers != nullptr) {
      EXPECT_EQ(JexThreadPoolGetThreadCount(&encoder.workers->pool), c.poolThreads);
    }
    JexVp9EncoderDestruct(&encoder);
  }
}

// ---- The tile columns and row workers the thread count decides ----
// The log2 tile columns of one layer frame of a width x height layer, from
// its uncompressed header (a size taken from a reference is the layer's).
uint32_t TileRuleColumnsLog2(const uint8_t* frame, uint64_t size, uint32_t width,
                             uint32_t height) {
  JexVp9FrameBuffer same = {};
  same.width = width;
  same.height = height;
  same.validReference = 1;
  JexVp9FrameBuffer* slots[8];
  for (JexVp9FrameBuffer*& slot : slots) slot = &same;
  JexVp9DecFrameHeader header = {};
  JexVp9DecLayerSize layerSize = {};
  JexVp9BitReader reader;
  JexVp9BitReaderConstruct(&reader, frame, (uint32_t)size);
  if (JexVp9HdrReadUncompressedHdr_(&header, &layerSize, &reader, slots) != JEX_VP9_STS_OK)
    return 99;
  return header.tileColsLog2;
}

// Each layer frame's log2 tile columns of every coded picture.
std::vector<std::vector<uint32_t>> TileRuleLayouts(const JexVp9EncoderCodingParams& config,
                                                   const std::vector<Coded>& coded) {
  std::vector<std::vector<uint32_t>> layouts;
  for (const Coded& c : coded) {
    std::vector<uint32_t> layout;
    uint64_t at = 0;
    for (uint32_t layer = 0; layer < config.numSpatialLayers; ++layer) {
      const uint32_t shift = config.numSpatialLayers - 1 - layer;
      uint32_t w = config.width, h = config.height;
      for (uint32_t k = 0; k < shift; ++k) {
        w = std::max(2u, (w / 2) & ~1u);
        h = std::max(2u, (h / 2) & ~1u);
      }
      layout.push_back(TileRuleColumnsLog2(c.bytes.data() + at, c.layerSizes[layer], w, h));
      at += c.layerSizes[layer];
    }
    layouts.push_back(layout);
  }
  return layouts;
}

// Two tile columns whenever there is more than one thread, where VP9 allows
// them for the layer's width; one below; VP9's minimum above 4096 samples.
// Row workers: half the threads (all of one), at most the superblock rows.
TEST(Vp9EncoderTileRule, TheThreadCountDecidesColumnsAndRowWorkers) {
  const uint32_t kBy = JEX_VP9_ENC_TILES_BY_THREADS;
  struct {
    uint32_t asked, maxThreads, sbCols, log2;
  } const kColumns[] = {
      {kBy, 1, 20, 0}, {kBy, 2, 20, 1}, {kBy, 4, 20, 1}, {kBy, 8, 20, 1},  {kBy, 16, 20, 1},
      {kBy, 8, 5, 0},  {kBy, 8, 7, 0},  {kBy, 4, 8, 1},  {kBy, 1, 65, 1},  {kBy, 16, 128, 1},
      {0, 8, 20, 0},   {2, 1, 20, 2},   {6, 4, 20, 2},   {1, 4, 5, 0},     {0, 1, 65, 1},
  };
  for (const auto& c : kColumns)
    EXPECT_EQ(JexVp9EncTileColumnsLog2_(c.asked, c.maxThreads, c.sbCols), c.log2)
        << c.asked << " asked, " << c.maxThreads << " threads, " << c.sbCols << " columns";
  struct {
    uint32_t maxThreads, sbRows, rows;
  } const kRows[] = {{1, 12, 1}, {2, 12, 1}, {3, 12, 1}, {4, 12, 2},
                     {8, 12, 4}, {16, 12, 8}, {16, 3, 3}, {4, 1, 1}};
  for (const auto& c : kRows)
    EXPECT_EQ(JexVp9EncRowWorkers_(c.maxThreads, c.sbRows), c.rows)
        << c.maxThreads << " threads, " << c.sbRows << " rows";
}

// The encoders the rule builds: one thread codes everything on the caller
// in one column; four on 1280x720 code two columns of two row workers with
// a pool of max(T, 4) - 1 threads; in three layers the 320-wide base keeps
// one column whatever the threads. Every frame says so in its header and
// libvpx decodes it to the reconstruction.
TEST(Vp9EncoderTileRule, EncodersSplitEachLayerByTheRule) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  struct {
    uint32_t width, height, spatial, maxThreads;
    std::vector<uint32_t> log2;  // per layer, lowest first
    uint32_t columns, rows, pool;  // of the top layer's wavefront, the pool
  } const kCases[] = {
      {1280, 720, 1, 1, {0}, 1, 1, 0},
      {1280, 720, 1, 4, {1}, 2, 2, 3},        // T 4 (180 units of 4 rows)
      {1280, 128, 3, 8, {0, 1, 1}, 2, 2, 3},  // T 4 on the 32-row base; 2 superblock rows
      {1280, 128, 3, 2, {0, 1, 1}, 2, 1, 1},
      {448, 128, 2, 8, {0, 0}, 1, 2, 7},      // too narrow for two columns; T 8 on 64 rows
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " s" +
                 std::to_string(c.spatial) + " threads " + std::to_string(c.maxThreads));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
    config.numSpatialLayers = c.spatial;
    config.maxThreads = c.maxThreads;
    config.initialQuantiser = 120;
    const std::vector<Picture> pictures = {MakePicture(c.width, c.height, 5),
                                           MakePicture(c.width, c.height, 6)};
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    EXPECT_EQ(encoder.workers == nullptr ? 0u : encoder.workers->threads, c.pool);
    std::vector<Coded> coded;
    for (size_t i = 0; i < pictures.size(); ++i) {
      std::vector<uint8_t> out((size_t)c.width * c.height * 4);
      uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      const Picture& p = pictures[i];
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), c.width, p.u.data(), p.v.data(),
                                    c.width / 2, i == 0, out.data(), out.size(), &size,
                                    layerSizes),
                JEX_VP9_STS_OK);
      out.resize(size);
      Coded one{out, {}, 0, {}};
      for (uint32_t layer = 0; layer < c.spatial; ++layer) {
        one.layerSizes.push_back(layerSizes[layer]);
        one.recon.push_back(Snap(JexVp9EncoderGetReconstruction(&encoder, layer)));
      }
      coded.push_back(std::move(one));
    }
    // The top layer's frame work, as the last layer left it.
    EXPECT_EQ(encoder.wavefront->columns, c.columns);
    EXPECT_EQ(encoder.wavefront->rowThreads, c.rows);
    JexVp9EncoderDestruct(&encoder);
    for (const std::vector<uint32_t>& layout : TileRuleLayouts(config, coded))
      EXPECT_EQ(layout, c.log2);
    EXPECT_EQ(LibvpxSubStream(coded, c.spatial - 1, 0), "");
  }
  JexVp9EncoderModuleUninitialize();
}

// Thread counts that give one tile layout (2, 4 and 8 threads: two columns)
// give one stream; one thread codes one column. Every sub-stream of each
// decodes with libvpx to the reconstructions, in key and inter pictures of
// two spatial and two temporal layers.
TEST(Vp9EncoderTileRule, ThreadCountsOfOneLayoutGiveOneStream) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=704x288:rate=30"}, 704, 288, 4);
  ASSERT_EQ(pictures.size(), 4u);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 704, 288);
  config.numSpatialLayers = 2;
  config.numTemporalLayers = 2;
  config.initialQuantiser = 100;
  std::vector<Coded> two;
  for (uint32_t threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    config.maxThreads = threads;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
    ASSERT_EQ(coded.size(), pictures.size());
    const std::vector<uint32_t> layout = {0, threads > 1 ? 1u : 0u};  // 352 wide: one column
    for (const std::vector<uint32_t>& l : TileRuleLayouts(config, coded)) EXPECT_EQ(l, layout);
    for (uint32_t layer = 0; layer < 2; ++layer)
      for (uint32_t temporal = 0; temporal < 2; ++temporal)
        EXPECT_EQ(LibvpxSubStream(coded, layer, temporal), "")
            << "layers up to " << layer << ", temporal up to " << temporal;
    if (threads == 2) two = coded;
    for (size_t i = 0; threads > 2 && i < coded.size(); ++i)
      EXPECT_EQ(coded[i].bytes, two[i].bytes) << "picture " << i;
  }
  JexVp9EncoderModuleUninitialize();
}

// A new thread count alone changes the tile columns from the next picture
// on with no key picture: the references run on and libvpx decodes the
// stream across the change (1 to 4 threads and back to 1).
TEST(Vp9EncoderTileRule, ANewThreadCountChangesTheColumnsWithoutAKeyPicture) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=640x192:rate=30"}, 640, 192, 6);
  ASSERT_EQ(pictures.size(), 6u);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 640, 192);
  config.initialQuantiser = 100;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<Coded> coded;
  std::vector<bool> keys;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (i == 2 || i == 4) {
      config.maxThreads = i == 2 ? 4 : 1;
      ASSERT_EQ(JexVp9EncoderSetConfig(&encoder, &config), JEX_VP9_STS_OK);
    }
    std::vector<uint8_t> out(640 * 192 * 4);
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const Picture& p = pictures[i];
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), 640, p.u.data(), p.v.data(), 320, i == 0,
                                  out.data(), out.size(), &size, layerSizes),
              JEX_VP9_STS_OK);
    out.resize(size);
    coded.push_back({out, {layerSizes[0]}, JexVp9EncoderGetLastTemporalLayer(&encoder),
                     {Snap(JexVp9EncoderGetReconstruction(&encoder, 0))}});
    keys.push_back(JexVp9EncoderLastWasKeyFrame(&encoder));
  }
  JexVp9EncoderDestruct(&encoder);
  EXPECT_EQ(keys, std::vector<bool>({true, false, false, false, false, false}));
  const std::vector<std::vector<uint32_t>> expected = {{0}, {0}, {1}, {1}, {0}, {0}};
  config.maxThreads = 1;
  EXPECT_EQ(TileRuleLayouts(config, coded), expected);
  EXPECT_EQ(LibvpxSubStream(coded, 0, 0), "");
  JexVp9EncoderModuleUninitialize();
}
// ---- end of the tile columns and row workers ----

// Synthetic pictures put the encoder's threads at the lowest priority;
// switching it by reconfiguration rebuilds the pool at the other one.
TEST(Vp9EncoderThreads, SyntheticPicturesRunTheWorkersAtTheLowestPriority) {
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 352, 288);
  config.maxThreads = 2;
  config.synthetic = 1;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  ASSERT_NE(encoder.workers, nullptr);
  EXPECT_EQ(encoder.workers->pool.priority, JexThreadGetMinPriority());
  config.synthetic = 0;
  ASSERT_EQ(JexVp9EncoderSetConfig(&encoder, &config), JEX_VP9_STS_OK);
  ASSERT_NE(encoder.workers, nullptr);
  EXPECT_EQ(encoder.workers->pool.priority, JexThreadGetNormalPriority());
  JexVp9EncoderDestruct(&encoder);
}

// Ten seconds of moving content at a target rate: each spatial layer's
// bits stay within 15 % of its share (1/3 and 2/3 of two layers), with one
// and with three temporal layers. The bytes are deterministic, so is the
// outcome.
// Simulcast: every layer's frames alone are a stream that decodes to the
// layer's reconstruction, with and without the upper temporal layers.
TEST(Vp9EncoderSimulcast, EachLayerIsAStreamOfItsOwn) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=200x120:rate=30"}, 200, 120, 8);
  ASSERT_EQ(pictures.size(), 8u);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 200, 120);
  config.numSpatialLayers = 3;
  config.numTemporalLayers = 2;
  config.simulcast = 1;
  const std::vector<Coded> coded = EncodeSequence(config, pictures, 5);
  ASSERT_EQ(coded.size(), 8u);
  for (uint32_t layer = 0; layer < 3; ++layer)
    for (uint32_t temporal = 0; temporal < 2; ++temporal)
      EXPECT_EQ(LibvpxSubStream(coded, layer, temporal, true), "")
          << "layer " << layer << " alone, temporal up to " << temporal;
  JexVp9EncoderModuleUninitialize();
}

TEST(Vp9EncoderRate, LayersHoldTheirTargetOverTenSeconds) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 176, h = 144, seconds = 10, fps = 30;
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=176x144:rate=30"}, w, h, seconds * fps);
  ASSERT_EQ(pictures.size(), seconds * fps);
  const struct {
    uint32_t spatial, temporal, kbps;
    uint8_t speed;
  } kCases[] = {{1, 1, 250}, {1, 3, 400}, {2, 1, 300}, {2, 3, 200},
                 // Low rates at speed levels above 0: the first picture must not
                 // spend what the layer has for the whole run.
                 {2, 3, 60, 3}, {1, 3, 40, 1}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::to_string(k.spatial) + " spatial, " + std::to_string(k.temporal) +
                 " temporal layers at " + std::to_string(k.kbps) + " kbps, speed " +
                 std::to_string(k.speed));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = k.spatial;
    config.numTemporalLayers = k.temporal;
    config.targetBitRate = k.kbps;
    config.frameRate = fps;
    config.speedLevel = k.speed;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, (uint32_t)pictures.size());
    ASSERT_EQ(coded.size(), pictures.size());
    const uint32_t weightSum = (1u << k.spatial) - 1;
    for (uint32_t layer = 0; layer < k.spatial; ++layer) {
      uint64_t bits = 0;
      for (const Coded& c : coded) bits += c.layerSizes[layer] * 8;
      const double target = (double)k.kbps * 1000 * seconds * (1u << layer) / weightSum;
      EXPECT_NEAR((double)bits / target, 1.0, 0.15) << "layer " << layer;
    }
  }
  JexVp9EncoderModuleUninitialize();
}

// The operating mode's encoder on camera-like pictures (a textured room,
// a figure that sways, grain new in every picture) at 320x180 in two
// spatial layers and in three of each kind, from 100 to 1200 kbit/s (at
// the picture's size as 0.3 to 4 Mbit/s at 640x360): over the two and a
// half seconds every layer keeps within 15 % of its share of the target
// (the bits of the first picture and the first second included). The
// operating mode's quantiser floor at index 75 held the layers at 0.2 to
// 0.5 of their shares at 1200 kbit/s, and its first picture at index 200
// (its initial quantiser) left the top layer of two at 0.7 of its share
// at 100 kbit/s.
TEST(Vp9EncoderRate, CameraLayersHoldTheirTargetsFromLowToHighRates) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 320, h = 180, fps = 30, count = 75;
  const std::vector<Picture> pictures = CameraPictures(w, h, count);
  for (const auto& [spatial, temporal] : {std::pair<uint32_t, uint32_t>{2, 1}, {3, 3}})
    for (uint32_t kbps : {100u, 400u, 1200u}) {
      SCOPED_TRACE(std::to_string(spatial) + "x" + std::to_string(temporal) + " layers at " +
                   std::to_string(kbps) + " kbit/s");
      JexVp9EncoderCodingParams config;
      ASSERT_EQ(JexVp9EncoderCodingParamsFromOperatingMode(
                    &config, JEX_VIDEOOPERATINGMODELEVEL_Med, spatial,
                    JEX_VIDEOOPERATINGMODELEVEL_Med, temporal, w, h),
                JEX_VP9STS_Ok);
      config.maxThreads = 1;
      config.targetBitRate = kbps;
      config.frameRate = fps;
      const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
      ASSERT_EQ(coded.size(), count);
      const uint32_t weightSum = (1u << spatial) - 1;
      for (uint32_t layer = 0; layer < spatial; ++layer) {
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < count; ++i) bytes += coded[i].layerSizes[layer];
        const double share = kbps * 1000.0 * (1u << layer) / weightSum;
        const double got = (double)bytes * 8 * fps / count / share;
        printf("%ux%u at %u kbit/s: layer %u at %.2f of its share\n", spatial, temporal, kbps,
               layer, got);
        EXPECT_GT(got, 0.85) << "layer " << layer;
        EXPECT_LT(got, 1.15) << "layer " << layer;
      }
    }
  JexVp9EncoderModuleUninitialize();
}

// The operating mode's encoder (medium levels) of two spatial layers of one
// temporal layer at w x h, kbps and fps, one thread: false when it was not
// built.
bool ConstructTwoLayerEncoder(JexVp9Encoder* encoder, uint32_t w, uint32_t h, uint32_t kbps,
                              uint32_t fps) {
  JexVp9EncoderCodingParams config;
  if (JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Med, 2,
                                                 JEX_VIDEOOPERATINGMODELEVEL_Med, 1, w,
                                                 h) != JEX_VP9STS_Ok)
    return false;
  config.maxThreads = 1;
  config.targetBitRate = kbps;
  config.frameRate = fps;
  return JexVp9EncoderConstruct(encoder, &config, nullptr) != nullptr;
}

// Codes picture p (not asked to be a key picture) into out.
JexVp9Sts EncodeTwoLayerPicture(JexVp9Encoder* encoder, const Picture& p, std::vector<uint8_t>* out,
                                uint64_t* size, uint64_t* layerSizes) {
  return JexVp9EncoderEncode(encoder, p.y.data(), p.width, p.u.data(), p.v.data(), p.width / 2,
                             false, out->data(), out->size(), size, layerSizes);
}

// At 4 Mbit/s the operating mode's camera layers at 640x360 in two spatial
// layers of one temporal layer sit at quantisers in the 40s, where a
// frame's bits halve every 8 to 9 index steps: after the first second each
// layer's quantiser moves by less than 8 indices a picture on average
// (stepping as far as the rate model asks, 11 to 12, the quantisers swung
// between the 30s and the 60s every few pictures) and the layers still
// hold their shares.
TEST(Vp9EncoderRate, CameraLayersAtFineQuantisersKeepTheirQuantisersSteady) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 640, h = 360, fps = 30, count = 75, settled = 30, kbps = 4000;
  const std::vector<Picture> pictures = CameraPictures(w, h, count);
  JexVp9Encoder encoder;
  ASSERT_TRUE(ConstructTwoLayerEncoder(&encoder, w, h, kbps, fps));
  std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
  uint64_t bytes[2] = {}, moves[2] = {};
  int32_t last[2] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    ASSERT_EQ(EncodeTwoLayerPicture(&encoder, pictures[i], &out, &size, layerSizes), JEX_VP9_STS_OK)
        << "picture " << i;
    for (uint32_t s = 0; s < 2; ++s) {
      ASSERT_GT(layerSizes[s], 0u) << "picture " << i << " layer " << s;
      bytes[s] += layerSizes[s];
      const int32_t q = encoder.rateControl[s].frameQp;
      if (i > settled) moves[s] += (uint64_t)std::abs(q - last[s]);
      last[s] = q;
    }
  }
  JexVp9EncoderDestruct(&encoder);
  for (uint32_t s = 0; s < 2; ++s) {
    const double moved = (double)moves[s] / (count - settled - 1);
    const double share = kbps * 1000.0 * (1u << s) / 3;
    const double got = (double)bytes[s] * 8 * fps / count / share;
    printf("layer %u: quantiser moved %.1f indices a picture, at %.2f of its share\n", s, moved,
           got);
    EXPECT_LT(moved, 8.0) << "layer " << s;
    EXPECT_GT(got, 0.85) << "layer " << s;
    EXPECT_LT(got, 1.15) << "layer " << s;
  }
  JexVp9EncoderModuleUninitialize();
}

// The same layers cut from 4 to 2 Mbit/s and from 4 to 1 Mbit/s after a
// second and a half, where they step their quantisers half as far as the
// model asks until they pass index 64: the second after the cut costs no
// more than 1.3 times the new target, and the second after that is within
// a fifth of it.
TEST(Vp9EncoderRate, CameraLayersAtFineQuantisersFollowACutWithinASecond) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 640, h = 360, fps = 30, steady = 45, count = steady + 2 * fps;
  const std::vector<Picture> pictures = CameraPictures(w, h, count);
  for (uint32_t to : {2000u, 1000u}) {
    SCOPED_TRACE("4000 to " + std::to_string(to) + " kbit/s");
    JexVp9Encoder encoder;
    ASSERT_TRUE(ConstructTwoLayerEncoder(&encoder, w, h, 4000, fps));
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    std::vector<uint64_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
      if (i == steady) {
        ASSERT_EQ(JexVp9EncoderSetBitRate(&encoder, to), JEX_VP9_STS_OK);
      }
      uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      ASSERT_EQ(EncodeTwoLayerPicture(&encoder, pictures[i], &out, &size, layerSizes),
                JEX_VP9_STS_OK)
          << "picture " << i;
      sizes.push_back(size);
    }
    JexVp9EncoderDestruct(&encoder);
    const auto second = [&](size_t from) {
      uint64_t sum = 0;
      for (size_t i = from; i < from + fps; ++i) sum += sizes[i];
      return (double)sum * 8 / (to * 1000.0);
    };
    const double first = second(steady), next = second(steady + fps);
    printf("4000 -> %u kbit/s: %.2f, then %.2f of the new target\n", to, first, next);
    EXPECT_LE(first, 1.3) << "the second after the cut";
    EXPECT_GE(next, 0.8) << "the second after that";
    EXPECT_LE(next, 1.2) << "the second after that";
  }
  JexVp9EncoderModuleUninitialize();
}

// The operating mode's encoder (medium levels, three spatial and three
// temporal layers) over 150 pictures of testsrc2 at 320x180 and 30 a
// second, its target from kbit/s at first and to kbit/s from picture 90
// on: each picture's bytes, whole and per layer. The bytes follow from the
// pictures and the settings alone, and two cases ask for the same run (500
// to 250 kbit/s), so each run is coded once per process.
struct CutRun {
  std::string error;  // the first step that failed; empty: every picture was coded
  std::vector<uint64_t> sizes;
  std::vector<std::array<uint64_t, 3>> layerSizes;
};

const uint32_t kCutWidth = 320, kCutHeight = 180, kCutFps = 30, kCutSteady = 90, kCutAfter = 60;

const CutRun& OperatingModeCut(uint32_t from, uint32_t to) {
  static std::map<std::pair<uint32_t, uint32_t>, CutRun> runs;
  auto known = runs.find({from, to});
  if (known != runs.end()) return known->second;
  CutRun& run = runs[{from, to}];
  const uint32_t w = kCutWidth, h = kCutHeight;
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=320x180:rate=30"}, w, h, kCutSteady + kCutAfter);
  if (pictures.size() != kCutSteady + kCutAfter) {
    run.error = "ffmpeg gave " + std::to_string(pictures.size()) + " pictures";
    return run;
  }
  JexVp9EncoderCodingParams config;
  if (JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Med, 3,
                                                 JEX_VIDEOOPERATINGMODELEVEL_Med, 3, w,
                                                 h) != JEX_VP9STS_Ok) {
    run.error = "no configuration of the operating mode";
    return run;
  }
  config.targetBitRate = from;
  config.frameRate = kCutFps;
  JexVp9Encoder encoder;
  if (JexVp9EncoderConstruct(&encoder, &config, nullptr) == nullptr) {
    run.error = "no encoder";
    return run;
  }
  std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
  for (size_t i = 0; i < pictures.size() && run.error.empty(); ++i) {
    if (i == kCutSteady && JexVp9EncoderSetBitRate(&encoder, to) != JEX_VP9_STS_OK) {
      run.error = "the cut was refused";
      break;
    }
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const Picture& p = pictures[i];
    if (JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                            out.data(), out.size(), &size, layerSizes) != JEX_VP9_STS_OK)
      run.error = "picture " + std::to_string(i) + " was not coded";
    run.sizes.push_back(size);
    run.layerSizes.push_back({layerSizes[0], layerSizes[1], layerSizes[2]});
  }
  JexVp9EncoderDestruct(&encoder);
  return run;
}

// As the VP9 SVC plug-in builds it (the configuration of the operating
// mode of medium complexity, three spatial and three temporal layers) the
// encoder keeps each layer within a fifth of its target over three
// seconds; a target cut to half then costs no more than 1.3
// times the new target in the second after it, and the second after that
// is within a fifth of it.
TEST(Vp9EncoderRate, TheOperatingModesLayersHoldTheirTargetAndSettleAfterADrop) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = kCutWidth, h = kCutHeight, fps = kCutFps, steady = kCutSteady;
  const uint32_t kbps = 500, dropped = 250;
  JexVp9EncoderCodingParams config;
  ASSERT_EQ(JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Med, 3,
                                                       JEX_VIDEOOPERATINGMODELEVEL_Med, 3, w, h),
            JEX_VP9STS_Ok);
  EXPECT_EQ(config.speedLevel, 3u);
  EXPECT_EQ(config.minQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MIN);
  const CutRun& run = OperatingModeCut(kbps, dropped);
  ASSERT_EQ(run.error, "");
  const std::vector<std::array<uint64_t, 3>>& sizes = run.layerSizes;
  // Bits per second of each layer (and of all) over pictures [from, to).
  const auto rate = [&](size_t from, size_t to, int layer) {
    uint64_t bytes = 0;
    for (size_t i = from; i < to; ++i)
      for (int s = 0; s < 3; ++s)
        if (layer < 0 || layer == s) bytes += sizes[i][(size_t)s];
    return (double)bytes * 8 * fps / (double)(to - from);
  };
  for (int layer = 0; layer < 3; ++layer)
    EXPECT_NEAR(rate(0, steady, layer) / (kbps * 1000.0 * (1 << layer) / 7), 1.0, 0.2)
        << "layer " << layer;
  EXPECT_LE(rate(steady, steady + fps, -1), 1.3 * dropped * 1000) << "the second after the drop";
  EXPECT_NEAR(rate(steady + fps, steady + 2 * fps, -1) / (dropped * 1000.0), 1.0, 0.2)
      << "the second after that";
  JexVp9EncoderModuleUninitialize();
}

// A large cut of the target, as the operating mode's encoder (three
// spatial and three temporal layers) takes it: the second after the cut
// costs no more than its bound times the new target, and the second after
// that keeps near it.
TEST(Vp9EncoderRate, ALargeCutOfTheTargetSettlesWithinASecond) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t fps = kCutFps, steady = kCutSteady;
  struct Case {
    uint32_t from, to;
    double first, secondLow, secondHigh;
  };
  for (const Case& k : {Case{500, 250, 1.3, 0.8, 1.2}, Case{500, 100, 1.3, 0.6, 1.2},
                        Case{500, 30, 1.3, 0.5, 1.3}}) {
    SCOPED_TRACE(std::to_string(k.from) + " to " + std::to_string(k.to) + " kbit/s");
    const CutRun& run = OperatingModeCut(k.from, k.to);
    ASSERT_EQ(run.error, "");
    const std::vector<uint64_t>& bytes = run.sizes;
    const auto second = [&](size_t from) {
      uint64_t sum = 0;
      for (size_t i = from; i < from + fps; ++i) sum += bytes[i];
      return (double)sum * 8 / (k.to * 1000.0);
    };
    const double first = second(steady), next = second(steady + fps);
    if (getenv("ZELKA_VP9_RATE_FIGURES"))
      printf("%u -> %u kbit/s: %.2f, then %.2f of the new target\n", k.from, k.to, first, next);
    EXPECT_LE(first, k.first) << "the second after the cut";
    EXPECT_GE(next, k.secondLow) << "the second after that";
    EXPECT_LE(next, k.secondHigh) << "the second after that";
  }
  JexVp9EncoderModuleUninitialize();
}

// Noise new with every picture codes to almost nothing above some
// quantiser and to many times a frame's budget just below it: a layer
// under its budget at the ceiling lowers its quantiser picture by picture
// until one frame costs seconds of the target (15 kB at 60 kbit/s). The
// layer then keeps above the quantiser that overshot, so that from the
// second second on at most one such frame is sent and the rate keeps
// within 30 % of its target (it ran at 1.5 times it, a leap every 1.7 s).
TEST(Vp9EncoderRate, NoiseWhoseBitsLeapBelowAQuantiserLeapsOnce) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 320, h = 180, fps = 30, count = 150, kbps = 60;
  std::vector<Picture> pictures;
  uint32_t seed = 1;
  for (uint32_t i = 0; i < count; ++i) {
    Picture p{w, h, std::vector<uint8_t>(w * h), std::vector<uint8_t>(w * h / 4, 128),
              std::vector<uint8_t>(w * h / 4, 128)};
    for (uint8_t& y : p.y) {
      seed = seed * 1103515245u + 12345u;
      y = (uint8_t)(96 + (seed >> 16) % 48);
    }
    pictures.push_back(std::move(p));
  }
  for (const auto& [spatial, temporal] : {std::pair<uint32_t, uint32_t>{2, 2}, {2, 3}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(spatial) + "x" + std::to_string(temporal) + " layers");
    JexVp9EncoderCodingParams config;
    ASSERT_EQ(JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Med,
                                                         spatial, JEX_VIDEOOPERATINGMODELEVEL_Med,
                                                         temporal, w, h),
              JEX_VP9STS_Ok);
    config.targetBitRate = kbps;
    config.frameRate = fps;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
    ASSERT_EQ(coded.size(), count);
    const double budget = kbps * 1000.0 / fps;
    uint64_t bits = 0;
    uint32_t leaps = 0;
    for (uint32_t i = fps; i < count; ++i) {
      bits += coded[i].bytes.size() * 8;
      leaps += coded[i].bytes.size() * 8 > 10 * budget;
    }
    EXPECT_LT(bits / (budget * (count - fps)), 1.3);
    EXPECT_LE(leaps, 1u) << "frames of ten budgets or more";
  }
  JexVp9EncoderModuleUninitialize();
}

// Far below what the pictures cost at the configuration's quantiser
// ceiling, the operating mode's encoder (graceful degradation on) gives up
// the upper temporal layers and then whole pictures (every spatial layer
// together), so that from the second second on the stream keeps within a
// fifth of its target (it ran at four to six times it before); libvpx
// decodes every layer selection to the reconstructions. Without graceful
// degradation nothing is left out.
TEST(Vp9EncoderRate, AtTheQuantiserCeilingPicturesAreLeftOutSoTheRateHolds) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 320, h = 180, fps = 30, count = 150, kbps = 16;
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=320x180:rate=30"}, w, h, count);
  ASSERT_EQ(pictures.size(), count);
  for (uint32_t temporal : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(temporal) + " temporal layers");
    JexVp9EncoderCodingParams config;
    ASSERT_EQ(
        JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Med, 2,
                                                   JEX_VIDEOOPERATINGMODELEVEL_Med, temporal, w, h),
        JEX_VP9STS_Ok);
    EXPECT_EQ(config.maxQuantiser, JEX_VP9_ENC_OPERATING_MODE_QP_MAX);
    ASSERT_NE(config.gracefulDegradation, 0u);
    config.targetBitRate = kbps;
    config.frameRate = fps;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
    ASSERT_EQ(coded.size(), count);
    uint64_t bits = 0;
    uint32_t left[3] = {}, first[3] = {count, count, count};
    for (uint32_t i = 0; i < count; ++i) {
      if (i >= fps) bits += coded[i].bytes.size() * 8;
      EXPECT_EQ(coded[i].layerSizes[0] == 0, coded[i].layerSizes[1] == 0) << "picture " << i;
      if (!coded[i].bytes.empty()) continue;
      ++left[coded[i].temporalLayer];
      first[coded[i].temporalLayer] = std::min(first[coded[i].temporalLayer], i);
    }
    const double target = kbps * 1000.0 * (count - fps) / fps;
    EXPECT_LT(bits / target, 1.2);
    EXPECT_GT(bits / target, 0.5);
    EXPECT_GT(left[0], 0u) << "whole pictures left out";
    if (temporal == 3) {
      EXPECT_LT(first[2], first[1]) << "the top temporal layer first";
      EXPECT_LT(first[1], first[0]) << "then the next";
    }
    for (uint32_t layer = 0; layer < 2; ++layer)
      for (uint32_t t = 0; t < temporal; ++t)
        EXPECT_EQ(LibvpxSubStream(coded, layer, t), "") << "layers up to " << layer << ", " << t;
    EXPECT_EQ(PictureIdsFollowThePattern(coded, temporal), "");
    config.gracefulDegradation = 0;
    for (const Coded& c : EncodeSequence(config, pictures, 0)) EXPECT_FALSE(c.bytes.empty());
  }
  JexVp9EncoderModuleUninitialize();
}

// A scene cut the encoder answers with a temporal-layer-0 picture in
// the middle of the pattern (the same moving content, its luma raised by
// 20 from picture 26 on, the third of its group, after
// the six temporal-layer-0 pictures a cut needs) starts the pattern again:
// that picture takes the id of the group's next start, so that its
// reference (the last temporal-layer-0 picture) lies the group's four ids
// back, and the ids after it follow the group too; libvpx decodes every
// temporal layer selection.
TEST(Vp9Encoder, ASceneCutInThePatternTakesTheIdOfTheGroupsNextStart) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 176, h = 144, count = 40, cut = 26;
  std::vector<Picture> pictures = LavfiPictures({"testsrc2=size=176x144:rate=30"}, w, h, count);
  ASSERT_EQ(pictures.size(), count);
  for (uint32_t i = cut; i < count; ++i)
    for (uint8_t& v : pictures[i].y) v = (uint8_t)std::min(255, v + 20);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.numTemporalLayers = 3;
  config.targetBitRate = 300;
  config.frameRate = 30;
  ASSERT_NE(config.sceneChangeHandling, 0u);
  const std::vector<Coded> coded = EncodeSequence(config, pictures, 0);
  ASSERT_EQ(coded.size(), count);
  EXPECT_FALSE(coded[cut].key);
  EXPECT_EQ(coded[cut].temporalLayer, 0u);
  EXPECT_EQ(coded[cut].idAdvance, 3u);
  for (size_t i = 1; i < coded.size(); ++i)
    if (i != cut) {
      EXPECT_EQ(coded[i].idAdvance, 1u) << "picture " << i;
    }
  EXPECT_EQ(PictureIdsFollowThePattern(coded, 3), "");
  for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(LibvpxSubStream(coded, 0, t), "") << t;
  JexVp9EncoderModuleUninitialize();
}

// Scrolling text, whose strokes the half-size layer below cannot see: the
// upper layer's frames that the layer below's decisions guide cost far
// more than their budget at the rate model's ceiling while the layer below
// keeps within its own, so the next frames of that temporal layer are
// decided by the fast searches instead, and the layer stays within about
// a third over its target (seven tenths over when every frame is guided).
TEST(Vp9EncoderRate, GuidanceThatCostsFarOverBudgetGivesWayToTheFastSearches) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 320, h = 180, fps = 30, count = 120, kbps = 450;
  const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  std::ifstream fontFile(font);
  if (!fontFile) GTEST_SKIP() << "no " << font << " (fonts-dejavu-core)";
  std::string source = "color=c=white:size=320x180:rate=30";
  for (int k = 0; k < 24; ++k) {
    source.append(",drawtext=fontfile=").append(font).append(":text=line ");
    source.append(std::to_string(k));
    source.append(" of the scrolling page holds words:fontsize=10:fontcolor=black:x=4:y=");
    source.append(std::to_string(4 + 12 * k)).append("-t*24");
  }
  const std::vector<Picture> pictures = LavfiPictures({source}, w, h, count);
  if (pictures.empty()) GTEST_SKIP() << "ffmpeg's drawtext filter is not available";
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config;
  ASSERT_EQ(JexVp9EncoderCodingParamsFromOperatingMode(&config, JEX_VIDEOOPERATINGMODELEVEL_Med, 2,
                                                       JEX_VIDEOOPERATINGMODELEVEL_Med, 3, w, h),
            JEX_VP9STS_Ok);
  config.targetBitRate = kbps;
  config.frameRate = fps;
  // Every picture coded: graceful degradation would leave out the upper
  // temporal layers' pictures whose cost the searches decide. Speed level
  // 1, whose upper layer is guided by the layer below, at a ceiling the
  // text's frames reach.
  config.gracefulDegradation = 0;
  config.speedLevel = 1;
  config.maxQuantiser = 185;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
  uint64_t topBytes = 0;
  uint32_t fast = 0, guided = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const Picture& p = pictures[i];
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                  out.data(), out.size(), &size, layerSizes),
              JEX_VP9_STS_OK);
    topBytes += layerSizes[1];
    // A picture left out whole has no decision of its own.
    if (size == 0 || JexVp9EncoderGetLastTemporalLayer(&encoder) == 0) continue;
    const int32_t decision = JexVp9EncoderGetLayerDecision(&encoder, 1);
    fast += decision == 1 ? 1 : 0;
    guided += decision == 2 ? 1 : 0;
  }
  JexVp9EncoderDestruct(&encoder);
  EXPECT_GT(guided, 0u) << "the guidance is tried";
  EXPECT_GT(fast, guided) << "and mostly given up on this content";
  const double target = kbps * 1000.0 * 2 / 3;
  EXPECT_LT((double)topBytes * 8 * fps / count / target, 1.35);
  JexVp9EncoderModuleUninitialize();
}

// A frame far over its budget is paid back by the frames after it: a flat
// grey picture, which codes for almost nothing and lets the quantiser
// fall, cut to a detailed one at a low rate makes the first detailed frame
// cost ten to fifteen frames' budget, far more than the rate model's
// buffer holds; the second from the cut still delivers its target within
// 15 %.
TEST(Vp9EncoderOverspend, AFrameFarOverItsBudgetIsPaidBackWithinASecond) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 176, h = 144, fps = 30, cut = 45;
  const std::vector<Picture> pictures = LavfiPictures(
      {"color=c=gray:size=176x144:rate=30", "mandelbrot=size=176x144:rate=30"}, w, h, cut);
  ASSERT_EQ(pictures.size(), 2 * cut);
  for (uint32_t kbps : {40u, 60u}) {
    SCOPED_TRACE(std::to_string(kbps) + " kbps");
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.targetBitRate = kbps;
    config.frameRate = fps;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, (uint32_t)pictures.size());
    ASSERT_EQ(coded.size(), pictures.size());
    const double budget = kbps * 1000.0 / fps;
    EXPECT_GT(coded[cut].layerSizes[0] * 8, 10 * budget);
    uint64_t bits = 0;
    for (uint32_t i = cut; i < cut + fps; ++i) bits += coded[i].layerSizes[0] * 8;
    EXPECT_NEAR((double)bits / (budget * fps), 1.0, 0.15);
  }
  JexVp9EncoderModuleUninitialize();
}

// An unchanged picture repeats, in the frames nothing predicts from (the
// top temporal layer of two or three), the picture it would predict from:
// a one-byte frame (show_existing_frame of the LAST slot) per layer, which
// libvpx shows as the layer's reconstruction. Reference frames are coded.
TEST(Vp9EncoderRepeat, UnchangedPicturesOfTheTopTemporalLayerRepeatTheirReference) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 192, h = 128, count = 12;
  std::vector<Picture> pictures = LavfiPictures({"testsrc2=size=192x128:rate=30"}, w, h, 1);
  ASSERT_EQ(pictures.size(), 1u);
  pictures.resize(count, pictures[0]);
  for (const auto& [temporal, simulcast] :
       {std::pair<uint32_t, uint8_t>{2, 0}, {3, 0}, {3, 1}}) {
    SCOPED_TRACE(std::to_string(temporal) + " temporal layers" + (simulcast ? ", simulcast" : ""));
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = 2;
    config.numTemporalLayers = temporal;
    config.simulcast = simulcast;
    const std::vector<Coded> coded = EncodeSequence(config, pictures, count);
    config.sceneChangeHandling = 0;  // no comparison of the pictures: every frame coded
    const std::vector<Coded> full = EncodeSequence(config, pictures, count);
    ASSERT_EQ(coded.size(), count);
    ASSERT_EQ(full.size(), count);
    uint64_t bytes = 0, fullBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const bool top = coded[i].temporalLayer == temporal - 1 && i > 0;
      for (uint32_t layer = 0; layer < 2; ++layer) {
        if (top) {
          EXPECT_EQ(coded[i].layerSizes[layer], 1u) << "picture " << i << " layer " << layer;
          // The byte: marker 2, profile 0, show_existing_frame, the LAST slot.
          EXPECT_EQ(coded[i].bytes[layer == 0 ? 0 : coded[i].layerSizes[0]] & 0xF8, 0x88);
        } else {
          EXPECT_GT(coded[i].layerSizes[layer], 1u) << "picture " << i << " layer " << layer;
        }
      }
      bytes += coded[i].bytes.size();
      fullBytes += full[i].bytes.size();
    }
    EXPECT_LT(bytes, fullBytes);
    for (uint32_t layer = 0; layer < 2; ++layer)
      for (uint32_t t = 0; t < temporal; ++t)
        EXPECT_EQ(LibvpxSubStream(coded, layer, t, simulcast != 0), "")
            << "layers up to " << layer << ", temporal up to " << t;
    if (simulcast) continue;
    // The project's decoder shows the top layer's pictures.
    JexVp9DecStream* stream = new JexVp9DecStream;
    ASSERT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(
          JexVp9DecStreamDecode(stream, coded[i].bytes.data(), (uint32_t)coded[i].bytes.size()), 0)
          << "picture " << i;
      ASSERT_NE(stream->shown, nullptr);
      EXPECT_EQ(Snap(stream->shown).samples, coded[i].recon.back().samples)
          << "own decoder, picture " << i;
    }
    JexVp9DecStreamDestruct(stream);
    delete stream;
  }
  JexVp9EncoderModuleUninitialize();
}

// A picture that differs from the one before in a few small strokes, as a
// clock's digits do, within what counts as a still block everywhere (so
// the whole picture passes as unchanged), or in a patch of colour alone,
// is coded: no layer frame of a picture with the strokes is a one-byte
// repeat or skips every block (the pictures without them predict from
// pictures without them, and may), and the top layer's reconstruction
// shows them (their blocks are not skipped as not worth their bits).
// libvpx decodes the stream to the reconstructions. Pictures equal to the
// one before still repeat
// (UnchangedPicturesOfTheTopTemporalLayerRepeatTheirReference).
TEST(Vp9EncoderRepeat, APictureDifferingInAFewSmallBlocksIsCodedNotRepeated) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 192, h = 128, count = 12;
  const std::vector<Picture> first = LavfiPictures({"testsrc2=size=192x128:rate=30"}, w, h, 1);
  ASSERT_EQ(first.size(), 1u);
  // Odd pictures carry three strokes of 2x6 samples, +8 and -8 beside
  // each other; even ones do not.
  static constexpr uint32_t kStrokes[3][2] = {{40, 40}, {100, 70}, {150, 20}};
  Picture stroked = first[0];
  for (const auto& [x0, y0] : kStrokes)
    for (uint32_t y = y0; y < y0 + 6; ++y)
      for (uint32_t x = x0; x < x0 + 2; ++x) {
        uint8_t& v = stroked.y[(size_t)y * w + x];
        v = (uint8_t)std::clamp((int)v + (x == x0 ? 8 : -8), 0, 255);
      }
  // And a 2x4 patch of U, +8, where the luma stays the same.
  static constexpr uint32_t kPatch[2] = {20, 50};
  for (uint32_t y = kPatch[1]; y < kPatch[1] + 4; ++y)
    for (uint32_t x = kPatch[0]; x < kPatch[0] + 2; ++x) {
      uint8_t& v = stroked.u[(size_t)y * (w / 2) + x];
      v = (uint8_t)std::min((int)v + 8, 255);
    }
  std::vector<Picture> pictures;
  for (uint32_t i = 0; i < count; ++i) pictures.push_back(i % 2 ? stroked : first[0]);
  // Two spatial layers, and one with the half-size analysis layer that
  // fast intra coding brings.
  for (const auto& [spatial, temporal] :
       {std::pair<uint32_t, uint32_t>{2, 2}, {2, 3}, {1, 3}}) {
    SCOPED_TRACE(std::to_string(spatial) + " spatial, " + std::to_string(temporal) +
                 " temporal layers");
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
    config.numSpatialLayers = spatial;
    config.numTemporalLayers = temporal;
    config.fastIntraMode = spatial == 1 ? 1 : config.fastIntraMode;
    // Every frame at a fine quantiser, where the still-block thresholds
    // take the strokes in.
    config.targetBitRate = 0;
    config.initialQuantiser = 4;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<Coded> coded;
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      const Picture& p = pictures[i];
      std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
      uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), w / 2, false,
                                    out.data(), out.size(), &size, layerSizes),
                JEX_VP9_STS_OK);
      out.resize(size);
      Coded c{out, {}, JexVp9EncoderGetLastTemporalLayer(&encoder), {}};
      for (uint32_t layer = 0; layer < spatial; ++layer) {
        c.layerSizes.push_back(layerSizes[layer]);
        c.recon.push_back(Snap(JexVp9EncoderGetReconstruction(&encoder, layer)));
        if (i % 2 == 0) continue;
        EXPECT_GT(layerSizes[layer], 1u) << "layer " << layer;
        EXPECT_NE(JexVp9EncoderGetLayerDecision(&encoder, layer), 3) << "layer " << layer;
      }
      if (i % 2 == 1) {
        // No layer (nor the half-size analysis layer below layer 0) takes
        // a stroke's block for a still one.
        for (uint32_t layer = 0; layer <= JEX_VP9_ENCODER_MAX_SLYRS; ++layer) {
          if (layer >= spatial && layer < JEX_VP9_ENCODER_MAX_SLYRS) continue;
          uint32_t cols = 0, rows = 0;
          const JexVp9EncBlockStat* stats =
              JexVp9EncoderGetBlockStats(&encoder, layer, &cols, &rows);
          if (stats == nullptr) continue;
          const uint32_t shift = layer < spatial ? spatial - 1 - layer : spatial;
          for (const auto& [x0, y0] : kStrokes) {
            const uint32_t r = std::min((y0 / 16) >> shift, rows - 1);
            const uint32_t col = std::min((x0 / 16) >> shift, cols - 1);
            EXPECT_NE(stats[(size_t)r * cols + col].flags & 7u, 7u)
                << "layer " << layer << ", stroke at " << x0 << "," << y0;
          }
        }
        // The top layer shows the strokes and the colour: its
        // reconstruction there is nearer the stroked picture than the
        // plain one.
        const std::vector<uint8_t>& r = c.recon.back().samples;
        uint32_t toStroked = 0, toPlain = 0;
        for (const auto& [x0, y0] : kStrokes)
          for (uint32_t y = y0; y < y0 + 6; ++y)
            for (uint32_t x = x0; x < x0 + 2; ++x) {
              const size_t k = (size_t)y * w + x;
              toStroked += (uint32_t)std::abs(r[k] - stroked.y[k]);
              toPlain += (uint32_t)std::abs(r[k] - first[0].y[k]);
            }
        EXPECT_LT(toStroked, toPlain);
        // And the patch of colour.
        toStroked = toPlain = 0;
        for (uint32_t y = kPatch[1]; y < kPatch[1] + 4; ++y)
          for (uint32_t x = kPatch[0]; x < kPatch[0] + 2; ++x) {
            const size_t k = (size_t)y * (w / 2) + x;
            toStroked += (uint32_t)std::abs(r[(size_t)w * h + k] - stroked.u[k]);
            toPlain += (uint32_t)std::abs(r[(size_t)w * h + k] - first[0].u[k]);
          }
        EXPECT_LT(toStroked, toPlain) << "colour";
      }
      coded.push_back(std::move(c));
    }
    JexVp9EncoderDestruct(&encoder);
    for (uint32_t t = 0; t < temporal; ++t)
      EXPECT_EQ(LibvpxSubStream(coded, spatial - 1, t, false), "") << "temporal up to " << t;
  }
  JexVp9EncoderModuleUninitialize();
}

// Graceful degradation: while the rate model holds temporal-layer-0 frames
// of the base layer above the quantiser thresholds (185 to drop a level),
// the upper temporal layers stop being coded, the highest first: their
// frames are left out (size 0); only once both are, pictures of
// temporal layer 0 are left out whole while the buffer stays over (the
// pattern waits for the next one); at a rate that brings the quantiser
// low again (below 150) every layer comes back. What is
// coded decodes in libvpx to the reconstructions all along; at an ample
// rate from the start, or with a fixed quantiser however high, nothing
// changes.
TEST(Vp9EncoderDegradation, HighQuantisersDropTheUpperTemporalLayersUntilTheyFallAgain) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t w = 176, h = 144, count = 124, starved = 40;
  const std::vector<Picture> pictures =
      LavfiPictures({"testsrc2=size=176x144:rate=30"}, w, h, count);
  ASSERT_EQ(pictures.size(), count);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, w, h);
  config.numSpatialLayers = 2;
  config.numTemporalLayers = 3;
  for (const auto& [kbps, q] : {std::pair<uint32_t, uint8_t>{3000, 60}, {0, 230}}) {
    SCOPED_TRACE(std::to_string(kbps) + " kbps, quantiser " + std::to_string(q));
    config.targetBitRate = kbps;
    config.initialQuantiser = q;
    config.gracefulDegradation = 1;
    const std::vector<Coded> with = EncodeSequence(config, pictures, count);
    config.gracefulDegradation = 0;
    const std::vector<Coded> without = EncodeSequence(config, pictures, count);
    ASSERT_EQ(with.size(), count);
    ASSERT_EQ(without.size(), count);
    for (uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(with[i].bytes, without[i].bytes) << "picture " << i;
  }

  // Starved for 40 pictures, then ample.
  config.gracefulDegradation = 1;
  config.initialQuantiser = 60;
  config.targetBitRate = 10;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<Coded> coded;
  uint32_t droppedStarved[3] = {}, droppedAmple[3] = {}, firstDropped[3] = {count, count, count};
  for (uint32_t i = 0; i < count; ++i) {
    if (i == starved) {
      ASSERT_EQ(JexVp9EncoderSetBitRate(&encoder, 20000), JEX_VP9_STS_OK);
    }
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
    const Picture& p = pictures[i];
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), (w + 1) / 2,
                                  i == 0, out.data(), out.size(), &size, layerSizes),
              JEX_VP9_STS_OK);
    out.resize(size);
    Coded c{out, {}, JexVp9EncoderGetLastTemporalLayer(&encoder), {}};
    for (uint32_t layer = 0; layer < 2; ++layer) {
      c.layerSizes.push_back(layerSizes[layer]);
      c.recon.push_back(Snap(JexVp9EncoderGetReconstruction(&encoder, layer)));
    }
    // Both layers' frames go together, and an empty picture is empty.
    EXPECT_EQ(layerSizes[0] == 0, layerSizes[1] == 0) << "picture " << i;
    if (layerSizes[0] == 0) {
      EXPECT_EQ(size, 0u) << "picture " << i;
      ++(i < starved ? droppedStarved : droppedAmple)[c.temporalLayer];
      firstDropped[c.temporalLayer] = std::min(firstDropped[c.temporalLayer], i);
    }
    coded.push_back(std::move(c));
  }
  JexVp9EncoderDestruct(&encoder);
  // A picture that could not be delivered (the buffer too small) leaves the
  // rate models and the degradation as they were: the same picture given
  // again codes the same bytes.
  config.targetBitRate = 10;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  uint32_t refused = 0, filled = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i == starved) {
      ASSERT_EQ(JexVp9EncoderSetBitRate(&encoder, 20000), JEX_VP9_STS_OK);
    }
    const Picture& p = pictures[i];
    uint64_t size = 0;
    uint8_t tiny[2];
    if (i >= 8 && i < starved + 16) {
      filled += coded[i].bytes.empty() ? 0 : 1;
      // A picture left out entirely fits: it is taken.
      const JexVp9Sts sts = JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(),
                                                (w + 1) / 2, i == 0, tiny, sizeof tiny, &size,
                                                nullptr);
      if (sts == JEX_VP9_STS_OK) {
        EXPECT_EQ(size, 0u) << "picture " << i;
        EXPECT_TRUE(coded[i].bytes.empty()) << "picture " << i;
        continue;
      }
      EXPECT_EQ(sts, JEX_VP9_STS_BUFFER_TOO_SMALL) << "picture " << i;
      ++refused;
    }
    std::vector<uint8_t> out((size_t)w * h * 4 + 4096);
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), w, p.u.data(), p.v.data(), (w + 1) / 2,
                                  i == 0, out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    out.resize(size);
    EXPECT_EQ(out, coded[i].bytes) << "picture " << i;
  }
  JexVp9EncoderDestruct(&encoder);
  EXPECT_GE(refused, 8u);
  EXPECT_EQ(refused, filled);
  EXPECT_GT(droppedStarved[2], 0u);  // the highest layer first ...
  EXPECT_GT(droppedStarved[1], 0u);  // ... then the next ...
  EXPECT_GE(droppedStarved[2], droppedStarved[1]);
  EXPECT_LT(firstDropped[2], firstDropped[1]);
  EXPECT_GT(droppedStarved[0], 0u);  // ... then whole pictures
  EXPECT_LT(firstDropped[1], firstDropped[0]);
  EXPECT_EQ(droppedAmple[0], 0u);
  // Every frame again by the end of the ample stretch.
  for (uint32_t i = count - 8; i < count; ++i)
    EXPECT_NE(coded[i].layerSizes[0], 0u) << "picture " << i;
  for (uint32_t layer = 0; layer < 2; ++layer)
    for (uint32_t temporal = 0; temporal < 3; ++temporal)
      EXPECT_EQ(LibvpxSubStream(coded, layer, temporal), "")
          << "layers up to " << layer << ", temporal up to " << temporal;
  JexVp9EncoderModuleUninitialize();
}

// A running encoder takes a new configuration between pictures: rates,
// frame rate, quantiser bounds and threads apply at once while the
// references and the temporal pattern run on (libvpx decodes the whole
// stream to the reconstructions); a new size or layer count starts again
// with a key picture; a refused configuration leaves the previous one
// running.
TEST(Vp9Encoder, ReconfigurationKeepsReferencesUnlessTheLayersChange) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const std::vector<Picture> large = LavfiPictures({"testsrc2=size=176x144:rate=30"}, 176, 144, 10);
  const std::vector<Picture> small = LavfiPictures({"testsrc2=size=160x128:rate=30"}, 160, 128, 5);
  ASSERT_EQ(large.size(), 10u);
  ASSERT_EQ(small.size(), 5u);
  struct Case {
    const char* name;
    void (*change)(JexVp9EncoderCodingParams*);
    bool key;
  };
  const Case kCases[] = {
      {"bit rate", [](JexVp9EncoderCodingParams* c) { c->targetBitRate = 120; }, false},
      {"frame rate", [](JexVp9EncoderCodingParams* c) { c->frameRate = 15; }, false},
      {"threads", [](JexVp9EncoderCodingParams* c) { c->maxThreads = 4; }, false},
      {"quantisers", [](JexVp9EncoderCodingParams* c) { c->minQuantiser = 40; }, false},
      {"rate control off", [](JexVp9EncoderCodingParams* c) { c->targetBitRate = 0; }, false},
      {"temporal layers", [](JexVp9EncoderCodingParams* c) { c->numTemporalLayers = 2; }, true},
      {"spatial layers", [](JexVp9EncoderCodingParams* c) { c->numSpatialLayers = 1; }, true},
      {"size", [](JexVp9EncoderCodingParams* c) { c->width = 160, c->height = 128; }, true},
  };
  static constexpr uint32_t kPattern[4] = {0, 2, 1, 2};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, 176, 144);
    config.numSpatialLayers = 2;
    config.numTemporalLayers = 3;
    config.targetBitRate = 300;
    config.tileColumnsLog2 = 1;
    JexVp9Encoder encoder;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    std::vector<Coded> coded;
    JexVp9EncoderCodingParams changed = config;
    k.change(&changed);
    for (uint32_t i = 0; i < 10; ++i) {
      if (i == 5) {
        ASSERT_EQ(JexVp9EncoderSetConfig(&encoder, &changed), JEX_VP9_STS_OK);
        EXPECT_EQ(encoder.config.numSpatialLayers, changed.numSpatialLayers);
      }
      const JexVp9EncoderCodingParams& c = i < 5 ? config : changed;
      const Picture& p = c.width == 160 ? small[i - 5] : large[i];
      std::vector<uint8_t> out((size_t)c.width * c.height * 4 + 4096);
      uint64_t size = 0, layerSizes[JEX_VP9_ENCODER_MAX_SLYRS] = {};
      ASSERT_EQ(
          JexVp9EncoderEncode(&encoder, p.y.data(), c.width, p.u.data(), p.v.data(),
                              (c.width + 1) / 2, false, out.data(), out.size(), &size, layerSizes),
          JEX_VP9_STS_OK);
      EXPECT_EQ(JexVp9EncoderLastWasKeyFrame(&encoder), i == 0 || (i == 5 && k.key)) << i;
      if (!k.key) {
        EXPECT_EQ(JexVp9EncoderGetLastTemporalLayer(&encoder), kPattern[i % 4]) << i;
      }
      out.resize(size);
      Coded one{out, {}, JexVp9EncoderGetLastTemporalLayer(&encoder), {}};
      for (uint32_t layer = 0; layer < c.numSpatialLayers; ++layer) {
        one.layerSizes.push_back(layerSizes[layer]);
        one.recon.push_back(Snap(JexVp9EncoderGetReconstruction(&encoder, layer)));
      }
      coded.push_back(std::move(one));
    }
    if (!k.key) {
      EXPECT_EQ(LibvpxSubStream(coded, 1, 2), "");
    }
    // Refused: the previous configuration runs on, no key picture.
    JexVp9EncoderCodingParams bad = encoder.config;
    bad.maxThreads = 0;
    const JexVp9EncoderCodingParams before = encoder.config;
    EXPECT_EQ(JexVp9EncoderSetConfig(&encoder, &bad), JEX_VP9_STS_RECONFIGURE_FAILED);
    EXPECT_EQ(memcmp(&encoder.config, &before, sizeof before), 0);
    bad = encoder.config;
    bad.width = 8200;
    EXPECT_EQ(JexVp9EncoderSetConfig(&encoder, &bad), JEX_VP9_STS_RECONFIGURE_FAILED);
    const Picture& p = encoder.config.width == 160 ? small[0] : large[0];
    std::vector<uint8_t> out((size_t)p.width * p.height * 4 + 4096);
    uint64_t size = 0;
    ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), p.width, p.u.data(), p.v.data(),
                                  (p.width + 1) / 2, false, out.data(), out.size(), &size, nullptr),
              JEX_VP9_STS_OK);
    EXPECT_FALSE(JexVp9EncoderLastWasKeyFrame(&encoder));
    JexVp9EncoderDestruct(&encoder);
  }
  EXPECT_EQ(JexVp9EncoderSetConfig(nullptr, nullptr), JEX_VP9_STS_INVALID_VALUE);
  JexVp9EncoderModuleUninitialize();
}

// Every allocation of construction and of coding a key and an inter
// picture of two layers may fail: nothing leaks, and a failed picture is
// reported, never delivered.
TEST(Vp9Encoder, AllocationFailureAtEachStepLeavesNoLeak) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const Picture first = MakePicture(80, 48, 3), second = MakePicture(80, 48, 4);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9EncoderCodingParams config;
    JexVp9EncoderCodingParamsConstructDefault(&config, 80, 48);
    config.numSpatialLayers = 2;
    config.targetBitRate = 100;
    JexVp9Encoder encoder;
    if (JexVp9EncoderConstruct(&encoder, &config, a) == nullptr) return false;
    std::vector<uint8_t> out(80 * 48 * 8);
    uint64_t size = 0;
    bool ok = true;
    for (const Picture* p : {&first, &second})
      ok = ok && JexVp9EncoderEncode(&encoder, p->y.data(), 80, p->u.data(), p->v.data(), 40, false,
                                     out.data(), out.size(), &size, nullptr) == JEX_VP9_STS_OK;
    JexVp9EncoderDestruct(&encoder);
    return ok;
  });
  JexVp9EncoderModuleUninitialize();
}

TEST(Vp9Encoder, RefusesBadConfigurationsAndSmallBuffers) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, 0, 16);
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_RESOLUTION);
  JexVp9EncoderCodingParamsConstructDefault(&config, 64, 64);
  config.numSpatialLayers = 4;
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_LAYER);
  config.numSpatialLayers = 1;
  config.numTemporalLayers = 0;
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_TEMPORAL_LAYER);
  JexVp9Encoder encoder;
  EXPECT_EQ(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  JexVp9EncoderCodingParamsConstructDefault(&config, 8193, 64);
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_RESOLUTION);
  // Rate-control fields: a zeroed frame rate and upper bound take their
  // defaults; bounds the wrong way round and rates beyond reach are refused.
  JexVp9EncoderCodingParamsConstructDefault(&config, 64, 64);
  config.frameRate = 0;
  config.maxQuantiser = 0;
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_OK);
  config.frameRate = 241;
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_VALUE);
  config.frameRate = 30;
  config.minQuantiser = 100;
  config.maxQuantiser = 99;
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_VALUE);
  config.maxQuantiser = 255;
  config.targetBitRate = 1000001;
  EXPECT_EQ(JexVp9EncoderCodingParamsValidate(&config), JEX_VP9_STS_INVALID_VALUE);
  // Halvings round down to even and keep at least 2.
  const struct { uint32_t width, height, w0, h0, w1, h1; } kSizes[] = {
      {1366, 768, 340, 192, 682, 384}, {13, 6, 2, 2, 6, 2}, {1918, 1078, 478, 268, 958, 538}};
  for (const auto& k : kSizes) {
    JexVp9EncoderCodingParamsConstructDefault(&config, k.width, k.height);
    config.numSpatialLayers = 3;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
    EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 0), k.w0);
    EXPECT_EQ(JexVp9EncoderGetLayerHeight(&encoder, 0), k.h0);
    EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 1), k.w1);
    EXPECT_EQ(JexVp9EncoderGetLayerHeight(&encoder, 1), k.h1);
    EXPECT_EQ(JexVp9EncoderGetLayerWidth(&encoder, 2), k.width);
    JexVp9EncoderDestruct(&encoder);
  }
  JexVp9EncoderCodingParamsConstructDefault(&config, 64, 64);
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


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

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encframeheader.h"
#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

using SegPicture = Picture;

// Moving content from one of ffmpeg's lavfi sources at the size asked for.
std::vector<SegPicture> SegLavfi(const std::string& source, uint32_t w, uint32_t h,
                                 uint32_t count) {
  std::vector<SegPicture> pictures;
  if (!AppendLavfiPictures(&pictures, source, w, h, count, "segments.yuv")) return {};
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
// comparison between versions of the encoder (a measurement, not a check:
// run it with --gtest_also_run_disabled_tests).
TEST(Vp9SegmentsMeasure, DISABLED_BytesAndPsnrOfTheTopLayer) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const SegConfig configs[] = {{352, 288, 1, 1, 60, 0, 1},
                               {352, 288, 1, 3, 100, 0, 1},
                               {352, 288, 2, 3, 40, 1, 1},
                               {352, 288, 3, 2, 140, 0, 1}};
  // Another lavfi source may be named in JEX_TEST_VP9_SOURCE.
  // (and the picture count in JEX_TEST_VP9_PICTURES).
  const char* source = getenv("JEX_TEST_VP9_SOURCE");
  const char* count = getenv("JEX_TEST_VP9_PICTURES");
  const uint32_t n = count != nullptr ? (uint32_t)atoi(count) : 12;
  const std::vector<SegPicture> pictures = SegLavfi(
      std::string(source != nullptr ? source : "testsrc2") + "=size=352x288:rate=30", 352, 288, n);
  ASSERT_EQ(pictures.size(), n);
  // And another quantiser for every configuration in JEX_TEST_VP9_Q.
  const char* q = getenv("JEX_TEST_VP9_Q");
  for (SegConfig c : configs) {
    if (q != nullptr) c.q = (uint8_t)atoi(q);
    const std::vector<SegCoded> coded =
        SegEncode(SegParams(c), pictures, [](JexVp9Encoder*, size_t) {});
    ASSERT_EQ(coded.size(), pictures.size());
    uint64_t bytes = 0;
    double psnr = 0;
    for (size_t i = 0; i < coded.size(); ++i) {
      bytes += coded[i].bytes.size();
      psnr += SegPsnr(coded[i].recon.back(), pictures[i]);
      if (getenv("JEX_TEST_VP9_EACH") != nullptr)
        printf("  picture %zu: %zu bytes, %.3f dB\n", i, coded[i].bytes.size(),
               SegPsnr(coded[i].recon.back(), pictures[i]));
    }
    printf("measure s%u t%u q%u tiles%u: %llu bytes, %.3f dB\n", c.spatial, c.temporal, c.q,
           1u << c.tileLog2, (unsigned long long)bytes, psnr / (double)coded.size());
  }
  JexVp9EncoderModuleUninitialize();
}

// The branches the frame's symbol counts give every probability equal the
// tally of every symbol the writers recorded against the frame's context
// (partitions at the picture's edge aside, which the record counts as the
// split they are and the writer codes with fewer bits), over a table of sizes, layers, quantisers,
// tile columns and workers, key and inter frames (the last layer frame of
// each picture, whose records the wavefront still holds).
// The game of life starts from a random grid unless seeded: a fixed seed
// keeps the case's pictures, and so its bytes, the same in every run.
std::string SegLifeSeed(const char* source) {
  return std::string(source) == "life" ? ":seed=7" : "";
}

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
                   ":rate=30" + SegLifeSeed(c.source),
               c.config.width, c.config.height, 5);
  ASSERT_EQ(pictures.size(), 5u);
  JexVp9EncBranchCounts* tally = new JexVp9EncBranchCounts;
  JexVp9EncBranchCounts* derived = new JexVp9EncBranchCounts;
  const bool noEdges = c.config.width % 64 == 0 && c.config.height % 64 == 0;
  uint32_t checked = 0, keys = 0;
  const std::vector<SegCoded> coded =
      SegEncode(SegParams(c.config), pictures, [&](JexVp9Encoder* enc, size_t i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        JexVp9EncWavefront* wf = enc->wavefront;
        const JexVp9FrameCounts* counts = wf->counts;
        JexVp9EncBranchCountsClear_(tally);
        uint64_t symbols = 0;
        for (uint32_t col = 0; col < wf->columns; ++col)
          for (uint32_t k = 0; k < wf->rowThreads; ++k) {
            const JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(wf, col, k);
            JexVp9EncSymbolsTally(&ctx->symbols, 0, ctx->symbols.count, tally);
            symbols += ctx->symbols.count;
          }
        EXPECT_GT(symbols, 0u);
        JexVp9EncFrameCountsBranches_(counts, derived);
        static const JexVp9FrameContext layout = {};
        const JexVp9FrameContext* fc = &layout;
        auto offset = [fc](const uint8_t* p) { return (size_t)(p - (const uint8_t*)fc); };
        // Key frames code partitions with fixed probabilities; every inter
        // frame codes some with the frame's.
        const size_t partitionAt = offset(&fc->partition[0][0]);
        bool inter = false;
        for (size_t k = partitionAt; k < partitionAt + 48; ++k)
          inter = inter || tally->branch[k][0] + tally->branch[k][1] != 0;
        // Partitions: a whole block codes NONE at its context's root, a
        // split inside the picture a 1 there; at the picture's edge the
        // writer codes a split with one bit of the second or the third
        // node, or with none, where the record counts SPLIT all the same.
        uint32_t partitions = 0;
        for (uint32_t ctx = 0; ctx < 16; ++ctx) {
          const uint32_t* p = counts->partition[ctx];
          const uint32_t(*w)[2] = tally->branch + partitionAt + 3 * ctx;
          partitions += p[0] + p[3];
          EXPECT_EQ(p[1] + p[2], 0u) << "context " << ctx;
          if (!inter) continue;
          EXPECT_EQ(p[0], w[0][0]) << "context " << ctx;
          EXPECT_GE(p[3] + w[0][1], w[1][1] + w[2][1]) << "context " << ctx;
          if (noEdges) {
            EXPECT_EQ(p[3], w[0][1]) << "context " << ctx;
          }
        }
        EXPECT_GT(partitions, 0u);
        // Every transform block starts with a check at position 0, the only
        // position of band 0: the size totals count exactly those.
        for (uint32_t tx = 0; tx < 4; ++tx) {
          uint32_t first = 0;
          for (const auto& type : counts->moreCoefs[tx])
            for (const auto& ref : type)
              for (uint32_t n : ref[0]) first += n;
          EXPECT_EQ(counts->txTotals[tx], first) << "transform size " << tx;
        }
        if (!inter) {
          // A key frame counts partitions, skip flags, transform blocks and
          // tokens only (and segment ids where it is segmented).
          ++keys;
          auto none = [](const void* from, const void* to) {
            return std::all_of((const uint32_t*)from, (const uint32_t*)to,
                               [](uint32_t n) { return n == 0; });
          };
          EXPECT_TRUE(none(counts->yMode, counts->tx32x32));
          EXPECT_TRUE(none(counts->intraInter, counts + 1));
        }
        // The families the record never counts, which the writer codes all
        // the same, and the high-precision bits it counts as implied.
        const std::pair<const uint8_t*, size_t> unchecked[] = {
            {&fc->tx8x8[0][0], 2 + 4 + 6}, {fc->intraInter, 4}, {&fc->singleRef[0][0], 10},
            {fc->mvClass0Hp, 4}, {&fc->partition[0][0], noEdges && inter ? 0u : 48u}};
        for (const auto& [from, n] : unchecked)
          for (size_t k = offset(from); k < offset(from) + n; ++k) {
            if (from != fc->mvClass0Hp && from != &fc->partition[0][0]) {
              EXPECT_EQ(derived->branch[k][0] + derived->branch[k][1], 0u) << "probability " << k;
            }
            tally->branch[k][0] = tally->branch[k][1] = 0;
            derived->branch[k][0] = derived->branch[k][1] = 0;
          }
        if (memcmp(tally, derived, sizeof *tally) != 0) {
          const uint32_t* x = (const uint32_t*)tally;
          const uint32_t* y = (const uint32_t*)derived;
          for (size_t k = 0, shown = 0; k < sizeof *tally / 4 && shown < 5; ++k)
            if (x[k] != y[k]) {
              ADD_FAILURE() << "branch counter " << k << ": written " << x[k] << ", counted " << y[k];
              ++shown;
            }
        }
        ++checked;
      });
  EXPECT_EQ(coded.size(), pictures.size());
  EXPECT_EQ(checked, pictures.size());
  if (c.config.spatial == 1) {
    EXPECT_GE(keys, 1u);  // the first picture
  }
  delete tally;
  delete derived;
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

// libvpx fed every layer frame in order (or those of one layer, a
// simulcast stream of its own): each picture it gives equals the
// reconstruction of its layer.
std::string SegLibvpxCompare(const std::vector<SegCoded>& coded, int only = -1) {
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  std::string result;
  for (size_t i = 0; i < coded.size() && result.empty(); ++i) {
    uint64_t at = 0;
    for (size_t layer = 0; layer < coded[i].layerSizes.size() && result.empty(); ++layer) {
      const uint64_t n = coded[i].layerSizes[layer];
      const std::string where = "picture " + std::to_string(i) + " layer " + std::to_string(layer);
      if (only >= 0 && (int)layer != only) {
        at += n;
        continue;
      }
      if (vpx_codec_decode(&ctx, coded[i].bytes.data() + at, (unsigned)n, nullptr, 0) !=
          VPX_CODEC_OK) {
        result = where + ": " + (vpx_codec_error_detail(&ctx) ? vpx_codec_error_detail(&ctx)
                                                               : vpx_codec_error(&ctx));
        break;
      }
      at += n;
      vpx_codec_iter_t it = nullptr;
      const vpx_image_t* img = vpx_codec_get_frame(&ctx, &it);
      if (img == nullptr)
        result = where + ": no picture";
      else if (SegImageSamples(img) != coded[i].recon[layer])
        result = where + ": differs";
    }
  }
  vpx_codec_destroy(&ctx);
  return result;
}

// ffmpeg given the superframes in an IVF file shows every layer frame:
// each equals its layer's reconstruction.
std::string SegFfmpegCompare(const std::vector<SegCoded>& coded, uint32_t width, uint32_t height) {
  const std::string ivf = JexTestTempPath("segments.ivf"), raw = JexTestTempPath("segments.out");
  std::vector<std::vector<uint8_t>> packets;
  for (const SegCoded& c : coded) packets.push_back(c.bytes);
  WriteIvf(ivf, packets, width, height);
  const std::string command = "ffmpeg -nostdin -v error -c:v vp9 -i " + ivf +
                              " -autoscale 0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " +
                              raw + " > /dev/null 2>&1";
  if (system(command.c_str()) != 0) return "ffmpeg failed";
  const std::vector<uint8_t> yuv = JexTestReadBytes(raw);
  size_t at = 0;
  for (size_t i = 0; i < coded.size(); ++i)
    for (size_t layer = 0; layer < coded[i].recon.size(); ++layer) {
      const std::vector<uint8_t>& e = coded[i].recon[layer];
      if (yuv.size() < at + e.size()) return "ffmpeg gave fewer pictures";
      if (!std::equal(e.begin(), e.end(), yuv.begin() + (std::ptrdiff_t)at))
        return "ffmpeg: picture " + std::to_string(i) + " layer " + std::to_string(layer) +
               " differs";
      at += e.size();
    }
  return at == yuv.size() ? "" : "ffmpeg gave more pictures";
}

// What the project's decoder reads of one layer frame's segmentation: the
// blocks (8x8 units) of each segment, the boost quantiser and whether the
// features are those of each role.
struct SegUse {
  uint32_t units[8] = {};
  bool enabled = false;
  int32_t altQ[8] = {};
  // The header's map and data updates, and each segment's features.
  bool updateMap = false, temporalUpdate = false, updateData = false, absolute = false;
  uint8_t featureEnabled[8][4] = {};
  int16_t featureData[8][4] = {};
};

SegUse SegDecode(JexVp9DecStream* stream, const uint8_t* data, uint64_t size, std::string* error) {
  SegUse use;
  if (JexVp9DecStreamDecode(stream, data, (uint32_t)size) != 0) {
    *error = "own decoder refused a frame";
    return use;
  }
  const JexVp9DecFrameHeader& h = stream->header;
  use.enabled = h.h.segmentationEnabled != 0;
  use.updateMap = h.segmentationUpdateMap != 0;
  use.temporalUpdate = h.segmentationTemporalUpdate != 0;
  use.updateData = h.segmentationUpdateData != 0;
  use.absolute = h.h.segmentationAbsOrDeltaUpdate != 0;
  memcpy(use.featureEnabled, h.h.featureEnabled, sizeof use.featureEnabled);
  memcpy(use.featureData, h.h.featureData, sizeof use.featureData);
  for (uint32_t s = 0; s < 8; ++s)
    use.altQ[s] = h.h.featureEnabled[s][JEX_VP9_SEG_LVL_ALT_Q] ? h.h.featureData[s][JEX_VP9_SEG_LVL_ALT_Q] : -1;
  if (!use.enabled) return use;
  const uint32_t miCols = (h.width + 7) / 8, miRows = (h.height + 7) / 8;
  for (uint32_t r = 0; r < miRows; ++r)
    for (uint32_t c = 0; c < miCols; ++c) use.units[stream->segmentIds[(size_t)r * stream->segmentStride + c] & 7]++;
  return use;
}

struct SegRoleCase {
  uint32_t spatial, temporal;
  uint8_t q;
  uint8_t speed = 0;
  // One picture over and over, scene changes handled: above temporal
  // layer 0 the unchanged picture is repeated or coded all skipped.
  bool still = false;
  bool simulcast = false;  // each layer a stream of its own
};

// The segments a layer frame should have: per segment and feature
// (alternative quantiser, loop filter level, reference, skip) whether it
// is enabled and its value (-1: any value), by the frame's kind.
struct SegExpect {
  bool enabled = false;
  int32_t feature[8][4];
  SegExpect() {
    for (auto& f : feature)
      for (int32_t& v : f) v = -2;  // not enabled
  }
};

// key: a key picture's layer frame; interLayerMode: 0 on layer 0 and for
// simulcast layers, else 2
// at speed level 0 in temporal layer 0, 1 otherwise.
SegExpect SegExpected(bool key, uint32_t layer, uint32_t temporal, uint32_t speed, bool unchanged,
                      bool simulcast, int32_t q) {
  SegExpect e;
  const uint32_t mode = layer == 0 || simulcast ? 0 : speed == 0 && temporal == 0 ? 2 : 1;
  enum { kQ = 0, kLf = 1, kRef = 2, kSkip = 3 };
  if (key && mode == 0) return e;
  e.enabled = true;
  if (key) {
    e.feature[0][kRef] = 1;  // LAST names the layer below's picture
    if (mode != 1) e.feature[1][kRef] = 0;
    return e;
  }
  e.feature[0][kRef] = 1;
  e.feature[0][kSkip] = -1;
  if (unchanged && temporal > 0) return e;
  e.feature[1][kRef] = 1;
  uint32_t next = 3;
  if (mode == 1) {
    e.feature[2][kRef] = 2;
  } else {
    e.feature[2][kRef] = 0;
    if (layer > 0 && mode != 0) e.feature[3][kRef] = 2, next = 4;
  }
  if (temporal == 0 && q >= 30) {
    e.feature[next][kRef] = 1;
    e.feature[next][kQ] = std::max(q - 30, 1);
    e.feature[next][kLf] = -1;
  }
  return e;
}

class Vp9Segments : public testing::TestWithParam<SegRoleCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

// Moving content with a cut that is not a key picture (its blocks go
// intra): every role's segment carries blocks, each segmented frame
// decodes with libvpx, ffmpeg and the project's decoder to exactly the
// reconstruction, and 1, 2 and 4 workers give the same bytes.
TEST_P(Vp9Segments, EveryRoleDecodesToTheReconstruction) {
  const SegRoleCase& c = GetParam();
  // Pictures 0..7 mostly still, 8 and 9 after the cut (temporal layer 0
  // at 4 and 8 in every pattern).
  std::vector<SegPicture> pictures = SegLavfi("testsrc2=size=352x288:rate=30", 352, 288, 8);
  const std::vector<SegPicture> cut = SegLavfi("mandelbrot=size=352x288:rate=30", 352, 288, 2);
  ASSERT_EQ(pictures.size(), 8u);
  ASSERT_EQ(cut.size(), 2u);
  if (c.still)
    pictures.assign(8, pictures[0]);
  else
    pictures.insert(pictures.end(), cut.begin(), cut.end());
  SegConfig config{352, 288, c.spatial, c.temporal, c.q, 0, 1};
  // The cut stays an inter picture.
  auto params = [&config, &c] {
    JexVp9EncoderCodingParams p = SegParams(config);
    p.sceneChangeHandling = c.still ? 1 : 0;
    p.speedLevel = c.speed;
    p.simulcast = c.simulcast ? 1 : 0;
    return p;
  };
  // The segment-tree branches counted for each picture's last layer frame.
  std::vector<std::vector<uint32_t>> tree;
  const std::vector<SegCoded> coded = SegEncode(params(), pictures, [&tree](JexVp9Encoder* e, size_t) {
    const JexVp9FrameCounts* counts = e->wavefront->counts;
    static JexVp9EncBranchCounts branches;
    JexVp9EncFrameCountsBranches_(counts, &branches);
    tree.emplace_back((const uint32_t*)branches.segmentTree, (const uint32_t*)branches.segmentTree + 14);
  });
  ASSERT_EQ(coded.size(), pictures.size());
  for (uint32_t threads : {2u, 4u}) {
    config.threads = threads;
    const std::vector<SegCoded> again =
        SegEncode(params(), pictures, [](JexVp9Encoder*, size_t) {});
    ASSERT_EQ(again.size(), coded.size());
    for (size_t i = 0; i < coded.size(); ++i)
      EXPECT_EQ(again[i].bytes, coded[i].bytes) << threads << " workers, picture " << i;
  }
  if (c.simulcast) {
    for (uint32_t layer = 0; layer < c.spatial; ++layer)
      EXPECT_EQ(SegLibvpxCompare(coded, (int)layer), "");
  } else {
    EXPECT_EQ(SegLibvpxCompare(coded), "");
    EXPECT_EQ(SegFfmpegCompare(coded, 352, 288), "");
  }

  // The roles: temporal layer 0 inter frames skip 0, LAST 1, intra 2,
  // boost 3 (at the frame's quantiser less 30); the upper layers of the
  // key picture inter-layer 0 and intra 1.
  uint32_t skip = 0, last = 0, intra = 0, boost = 0, interLayer = 0, interLayerIntra = 0;
  uint32_t treesChecked = 0, allSkipped = 0;
  // One decoder for the layered stream, one per simulcast layer.
  std::vector<JexVp9DecStream*> streams(c.simulcast ? c.spatial : 1);
  for (JexVp9DecStream*& d : streams) {
    d = new JexVp9DecStream;
    ASSERT_NE(JexVp9DecStreamConstruct(d, JexMemoryGetAllocator()), nullptr);
  }
  static constexpr uint32_t kPattern[3][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 1, 2}};
  for (size_t i = 0; i < coded.size(); ++i) {
    uint64_t at = 0;
    const uint32_t temporal = kPattern[c.temporal - 1][i % 4];
    for (uint32_t layer = 0; layer < c.spatial; ++layer) {
      std::string error;
      JexVp9DecStream* stream = streams[c.simulcast ? layer : 0];
      const bool repeat = coded[i].layerSizes[layer] == 1;
      const SegUse use = SegDecode(stream, coded[i].bytes.data() + at, coded[i].layerSizes[layer], &error);
      ASSERT_EQ(error, "") << "picture " << i << " layer " << layer;
      ASSERT_NE(stream->shown, nullptr);
      EXPECT_EQ(SegSamples(stream->shown), coded[i].recon[layer])
          << "own decoder, picture " << i << " layer " << layer;
      at += coded[i].layerSizes[layer];
      // Only the still pictures repeat (above temporal layer 0, where
      // nothing refreshes).
      EXPECT_EQ(repeat, c.still && temporal > 0 && (temporal == 2 || c.temporal == 2))
          << "picture " << i << " layer " << layer;
      if (repeat) continue;
      // The header's segmentation is the one of the frame's kind, and
      // every block's segment is one of those it defines.
      const SegExpect e = SegExpected(i == 0, layer, temporal, c.speed, c.still, c.simulcast, c.q);
      const std::string where = "picture " + std::to_string(i) + " layer " + std::to_string(layer);
      EXPECT_EQ(use.enabled, e.enabled) << where;
      if (use.enabled) {
        EXPECT_TRUE(use.updateMap && use.updateData && use.absolute && !use.temporalUpdate) << where;
        for (uint32_t s = 0; s < 8; ++s) {
          bool defined = false;
          for (uint32_t f = 0; f < 4; ++f) {
            const int32_t want = e.feature[s][f];
            EXPECT_EQ(use.featureEnabled[s][f] != 0, want != -2) << where << " segment " << s << " feature " << f;
            if (want >= 0 && use.featureEnabled[s][f]) {
              EXPECT_EQ(use.featureData[s][f], want)
                  << where << " segment " << s << " feature " << f;
            }
            defined = defined || want != -2;
          }
          if (!defined) {
            EXPECT_EQ(use.units[s], 0u) << where << " segment " << s;
          }
        }
        // An unchanged picture: every block in the skip segment.
        if (c.still && temporal > 0 && i > 0) {
          uint32_t all = 0;
          for (uint32_t s = 0; s < 8; ++s) all += use.units[s];
          EXPECT_EQ(use.units[0], all) << where;
          ++allSkipped;
        }
      }
      // The last layer frame's tree probabilities, by hand from its
      // counted segment ids: (256 a + (a + b) / 2) / (a + b) within 1..255
      // for a node whose branches counted a and b, 255 (not coded) for a
      // node no id passed.
      if (use.enabled && layer + 1 == c.spatial) {
        ++treesChecked;
        // A frame that counts nothing codes its ids at even odds.
        const bool counted = std::any_of(tree[i].begin(), tree[i].end(), [](uint32_t n) { return n != 0; });
        for (uint32_t k = 0; k < 7; ++k) {
          const uint32_t a = tree[i][2 * k], b = tree[i][2 * k + 1];
          const uint32_t p = !counted ? 128
                             : a + b == 0 ? 255
                                          : std::clamp((256 * a + (a + b) / 2) / (a + b), 1u, 255u);
          EXPECT_EQ(stream->header.segmentationTreeProbs[k], p) << "picture " << i << " node " << k;
        }
      }
      if (i == 0) {
        interLayer += use.units[0];
        interLayerIntra += use.units[1];
        continue;
      }
      if (!use.enabled) continue;
      skip += use.units[0];
      last += use.units[1];
      for (uint32_t s = 2; s < 8; ++s) {
        if (e.feature[s][2] == 0) intra += use.units[s];
        if (e.feature[s][0] >= 0) boost += use.units[s];
      }
    }
  }
  for (JexVp9DecStream* d : streams) {
    JexVp9DecStreamDestruct(d);
    delete d;
  }
  EXPECT_GE(treesChecked, 2u);
  EXPECT_GT(skip, 0u);
  if (c.still) {
    EXPECT_GT(allSkipped, 0u);
  } else {
    EXPECT_GT(last, 0u);
    EXPECT_GT(intra, 0u);
    if (c.q >= 30) {
      EXPECT_GT(boost, 0u);
    }
  }
  if (c.spatial > 1 && !c.simulcast) {
    EXPECT_GT(interLayer, 0u);
    // Intra blocks in the key picture's upper layers only where the layer
    // below does not stand in for them (speed level 0).
    if (c.speed == 0) EXPECT_GT(interLayerIntra, 0u);
    else EXPECT_EQ(interLayerIntra, 0u);
  }
  printf("segments s%u t%u q%u speed %u%s: skip %u, LAST %u, intra %u, boost %u, inter-layer %u, "
         "its intra %u, all-skip frames %u\n",
         c.spatial, c.temporal, c.q, c.speed, c.still ? " still" : "", skip, last, intra, boost,
         interLayer, interLayerIntra, allSkipped);
}

// Speed level 0 predicts the key picture's upper layers from the layer
// below or intra, higher levels from the layer below alone; a quantiser
// below 30 leaves temporal layer 0 without a boost segment.
const SegRoleCase kSegRoleCases[] = {{1, 1, 60},        {2, 2, 80},       {3, 3, 120},
                                     {2, 1, 20},        {3, 3, 60, 2},    {2, 2, 90, 1},
                                     {2, 3, 60, 0, true}, {3, 3, 100, 2, true},
                                     {2, 2, 70, 0, false, true}};

INSTANTIATE_TEST_SUITE_P(Table, Vp9Segments, testing::ValuesIn(kSegRoleCases),
                         [](const testing::TestParamInfo<SegRoleCase>& info) {
                           return "s" + std::to_string(info.param.spatial) + "t" +
                                  std::to_string(info.param.temporal) + "_q" +
                                  std::to_string(info.param.q) + "_speed" +
                                  std::to_string(info.param.speed) +
                                  (info.param.still ? "_still" : "") +
                                  (info.param.simulcast ? "_simulcast" : "");
                         });

}  // namespace

// 8x8 units of key frames coded as four 4x4 intra blocks, each with a
// mode of its own: libvpx and the project's decoder read the units back
// (block size and the four modes) and decode the frame to the encoder's
// loop-filtered reconstruction; smooth pictures keep their units whole.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

// The first difference between libvpx's picture of one frame and pic.
std::string Sub8x8LibvpxDiff(const std::vector<uint8_t>& frame, const JexVp9FrameBuffer* pic) {
  // An empty string means that all three planes match; otherwise the result is "init", "decode",
  // "no frame" or the plane and the x,y position of the first mismatch.
  vpx_codec_ctx_t ctx;
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) return "init";
  // Stays in place when decoding succeeds but yields no image, so a frame that shows nothing can't
  // pass for a match.
  std::string result = "no frame";
  vpx_codec_iter_t it = nullptr;
  const vpx_image_t* img = nullptr;
  if (vpx_codec_decode(&ctx, frame.data(), (unsigned)frame.size(), nullptr, 0) != VPX_CODEC_OK)
    result = "decode";
  else if ((img = vpx_codec_get_frame(&ctx, &it)) != nullptr)
    result = "";
  for (int plane = 0; plane < 3 && img != nullptr && result.empty(); ++plane) {
    const uint32_t ss = plane > 0 ? 1 : 0;
    // Chroma sizes round up: a 75x37 picture has chroma planes of 38x19 samples.
    const uint32_t w = (pic->width + ss) >> ss, h = (pic->height + ss) >> ss;
    const uint8_t* ours = plane == 0 ? pic->y : plane == 1 ? pic->u : pic->v;
    const uint32_t pitch = plane == 0 ? pic->lumaPitch : pic->chromaPitch;
    for (uint32_t i = 0; i < h && result.empty(); ++i)
      for (uint32_t j = 0; j < w; ++j)
        if (ours[(size_t)i * pitch + j] != img->planes[plane][(size_t)i * img->stride[plane] + j]) {
          result = "plane " + std::to_string(plane) + " at " + std::to_string(j) + "," +
                   std::to_string(i);
          // Leaves only the column loop; the non-empty result then ends the row and plane loops.
          break;
        }
  }
  // The image belongs to the decoder context, so the context is destroyed only after the
  // comparison.
  vpx_codec_destroy(&ctx);
  return result;
}

// What the project's decoder reads from a one-layer key frame: whether it
// decodes, how many 8x8 units are 4x4 blocks and how many of those have
// more than one mode.
struct Sub8x8Units {
  bool decoded = false;
  // mixed <= split <= units, as each count is raised only after the one it is part of.
  uint32_t split = 0, mixed = 0, units = 0;
};

Sub8x8Units Sub8x8Decode(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h) {
  Sub8x8Units u;
  JexVp9DecStream* stream = new JexVp9DecStream;
  if (JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()) == nullptr) {
    delete stream;
    return u;
  }
  // Needs both a zero status and a layer, because the counting below reads the layer's modes.
  u.decoded = JexVp9DecStreamDecode(stream, frame.data(), (uint32_t)frame.size()) == 0 &&
              stream->layer != nullptr;
  if (u.decoded) {
    const JexVp9DecSLyrData* layer = stream->layer;
    // Partly covered units at the right and bottom edges count too: 75x37 gives 10 x 5 = 50 units,
    // 176x144 gives 22 x 18 = 396.
    for (uint32_t r = 0; r < (h + 7) / 8; ++r)
      for (uint32_t c = 0; c < (w + 7) / 8; ++c) {
        const JexVp9BlockModeInfo& m = layer->modes[(size_t)r * layer->stride + c];
        ++u.units;
        // Size 0 is the 4x4 block; units of any other size add to the total only.
        if (m.blockSize != 0) continue;
        ++u.split;
        if (m.subModes[0] != m.subModes[1] || m.subModes[0] != m.subModes[2] ||
            m.subModes[0] != m.subModes[3])
          ++u.mixed;
      }
  }
  // The layer is reached through the stream, so the counts are taken before this call.
  JexVp9DecStreamDestruct(stream);
  delete stream;
  return u;
}

// Luma only. src is packed with a pitch of w, while the reconstruction has a pitch of its own.
double Sub8x8Psnr(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                  const JexVp9FrameBuffer* pic) {
  double sse = 0;
  for (uint32_t i = 0; i < h; ++i)
    for (uint32_t j = 0; j < w; ++j) {
      const double d = (double)src[(size_t)i * w + j] - pic->y[(size_t)i * pic->lumaPitch + j];
      sse += d * d;
    }
  // 99.0 stands for identical planes and avoids a division by zero. At 176x144 a single sample off
  // by one gives about 92.17 dB, well apart from it.
  return sse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * w * h / sse);
}

struct Sub8x8Case {
  uint32_t width, height;
  uint8_t q, filter;
  bool flat;  // a smooth picture: no unit is worth splitting
  bool lossless;
};

class Vp9Sub8x8 : public testing::TestWithParam<Sub8x8Case> {
 protected:
  // A failed assertion here makes the test framework skip the test body.
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderModuleInitialize()); }
  void TearDown() override { JexVp9EncoderModuleUninitialize(); }
};

TEST_P(Vp9Sub8x8, SplitUnitsDecodeToTheReconstruction) {
  const Sub8x8Case& c = GetParam();
  Picture pic = MakePicture(c.width, c.height, c.width * 3 + c.q);
  // Replaces luma only, with a value that rises by one every four rows: 64 in rows 0 to 3, 99 in
  // row 143. Each 4x4 block is therefore constant. The value fits a byte up to a height of 768.
  if (c.flat)
    for (uint32_t i = 0; i < c.height; ++i)
      for (uint32_t j = 0; j < c.width; ++j) pic.y[(size_t)i * c.width + j] = (uint8_t)(64 + i / 4);
  JexVp9EncoderCodingParams config;
  JexVp9EncoderCodingParamsConstructDefault(&config, c.width, c.height);
  config.initialQuantiser = c.q;
  config.loopFilterLevel = c.filter;
  config.lossless = c.lossless ? 1 : 0;
  JexVp9Encoder encoder;
  ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
  std::vector<uint8_t> out((size_t)c.width * c.height * 4 + 4096);
  uint64_t size = 0;
  ASSERT_EQ(JexVp9EncoderEncodeKeyFrame(&encoder, pic.y.data(), c.width, pic.u.data(),
                                        pic.v.data(), (c.width + 1) / 2, out.data(), out.size(),
                                        &size, nullptr),
            JEX_VP9_STS_OK);
  // Cuts the buffer to the bytes written, since both decoders take the vector's size as the frame
  // size.
  out.resize(size);
  const JexVp9FrameBuffer* recon = JexVp9EncoderGetReconstruction(&encoder, 0);
  EXPECT_EQ(Sub8x8LibvpxDiff(out, recon), "");
  const Sub8x8Units units = Sub8x8Decode(out, c.width, c.height);
  // Must hold before the counts are checked: a failed decode leaves them at zero, which would
  // satisfy the flat case.
  ASSERT_TRUE(units.decoded);
  printf("%ux%u q%u: %zu bytes, luma PSNR %.3f dB, %u of %u units split (%u with mixed modes)\n",
         c.width, c.height, c.q, out.size(), Sub8x8Psnr(pic.y, c.width, c.height, recon),
         units.split, units.units, units.mixed);
  if (c.lossless) {
    // The exact comparison works because 99.0 is returned as a constant when there is no error.
    EXPECT_EQ(Sub8x8Psnr(pic.y, c.width, c.height, recon), 99.0);
  }
  if (c.flat) {
    EXPECT_EQ(units.split, 0u);
  } else {
    EXPECT_GT(units.split, 0u);
    EXPECT_GT(units.mixed, 0u);
  }
  // Comes last because recon is obtained from the encoder and is read up to the PSNR checks.
  JexVp9EncoderDestruct(&encoder);
}

// Quantiser 0 appears both with and without the lossless flag, and 75x37 covers sizes that aren't
// multiples of 8.
const Sub8x8Case kSub8x8Cases[] = {
    {176, 144, 30, 10, false, false}, {176, 144, 80, 20, false, false},
    {176, 144, 160, 40, false, false}, {176, 144, 0, 0, false, false},
    {176, 144, 0, 0, false, true},     {75, 37, 60, 36, false, false},
    {176, 144, 60, 10, true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9Sub8x8, testing::ValuesIn(kSub8x8Cases),
                         [](const testing::TestParamInfo<Sub8x8Case>& info) {
                           const Sub8x8Case& c = info.param;
                           // Names must be unique within the suite: "_lossless" separates the two
                           // 176x144_q0 cases. The filter level isn't part of the name, so cases
                           // that differ only in it would clash.
                           return std::to_string(c.width) + "x" + std::to_string(c.height) + "_q" +
                                  std::to_string(c.q) + (c.flat ? "_flat" : "") +
                                  (c.lossless ? "_lossless" : "");
                         });

}  // namespace

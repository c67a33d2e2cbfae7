#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"

#include <gtest/gtest.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "video/vp9/codec/decoder/vp9streams.h"

namespace vp9decstream_test {

namespace {

// The first difference between a picture and libvpx's image over the
// visible area, or "".
std::string ComparePlanes(const JexVp9FrameBuffer& pic, const vpx_image_t* img) {
  if (pic.width != img->d_w || pic.height != img->d_h)
    return "size " + std::to_string(pic.width) + "x" + std::to_string(pic.height) + " vs " +
           std::to_string(img->d_w) + "x" + std::to_string(img->d_h);
  for (int p = 0; p < 3; ++p) {
    uint32_t w = p ? (img->d_w + 1) / 2 : img->d_w;
    uint32_t h = p ? (img->d_h + 1) / 2 : img->d_h;
    const uint8_t* ours = p == 0 ? pic.y : p == 1 ? pic.u : pic.v;
    uint32_t ourStride = p ? pic.chromaPitch : pic.lumaPitch;
    for (uint32_t y = 0; y < h; ++y) {
      // A row that matches whole needs no look at each sample (the test
      // code is unoptimised).
      if (memcmp(ours + y * ourStride, img->planes[p] + y * img->stride[p], w) == 0) continue;
      for (uint32_t x = 0; x < w; ++x)
        if (ours[y * ourStride + x] != img->planes[p][y * img->stride[p] + x]) {
          return "plane " + std::to_string(p) + " differs at " + std::to_string(x) + "," +
                 std::to_string(y) + ": " + std::to_string(ours[y * ourStride + x]) + " vs " +
                 std::to_string(img->planes[p][y * img->stride[p] + x]);
        }
    }
  }
  return "";
}

struct StreamCase {
  const char* name;
  uint32_t width, height, frames;
  const char* options;
  bool shownAgain = false;  // the stream shows hidden frames later (show_existing_frame)
  // Each packet is first given with its tile data cut off, which must fail,
  // then whole; every frame fails once at each size.
  bool damaged = false;
  // Non-zero: the stream goes on with as many frames of this size, from a
  // key frame.
  uint32_t nextWidth = 0, nextHeight = 0;
};

// The packet cut after its first frame's headers, or empty when that frame
// has no tile data (a frame shown again). The header is read on a copy of
// the stream's, with its reference slots.
Vp9Bytes WithoutTileData(const JexVp9DecStream& stream, const Vp9Bytes& packet) {
  JexVp9DecFrameHeader header = stream.header;
  JexVp9DecLayerSize size;
  JexVp9BitReader r;
  JexVp9BitReaderConstruct(&r, packet.data(), (uint32_t)packet.size());
  if (JexVp9HdrReadUncompressedHdr_(&header, &size, &r, stream.slots) != 0 ||
      header.showExistingFrame)
    return {};
  size_t end = (size_t)header.uncompressedHeaderSize + header.headerSizeInBytes;
  if (end >= packet.size()) return {};
  return Vp9Bytes(packet.begin(), packet.begin() + (ptrdiff_t)end);
}

class Vp9BitExact : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9DecoderInitialize()); }
  void TearDown() override { JexVp9DecoderUninitialize(); }
};

// Every shown frame of a vpxenc stream equals libvpx's decoded frame.
TEST_P(Vp9BitExact, EveryShownFrameEqualsLibvpx) {
  const StreamCase& c = GetParam();
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc(std::string("bitexact_") + c.name, c.width,
                                                      c.height, c.frames, c.options);
  ASSERT_GE(packets.size(), 10u) << "vpxenc failed";
  if (c.nextWidth != 0) {
    std::vector<Vp9Bytes> next = Vp9EncodeWithVpxenc(
        std::string("bitexact_next_") + c.name, c.nextWidth, c.nextHeight, c.frames, c.options);
    ASSERT_GE(next.size(), 10u) << "vpxenc failed";
    packets.insert(packets.end(), next.begin(), next.end());
  }
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  JexVp9DecStream* stream = new JexVp9DecStream;
  ASSERT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
  int frame = 0;
  uint32_t shownAgain = 0, damaged = 0;
  for (const Vp9Bytes& packet : packets) {
    Vp9Bytes cut = c.damaged ? WithoutTileData(*stream, packet) : Vp9Bytes();
    if (!cut.empty()) {
      EXPECT_NE(JexVp9DecStreamDecode(stream, cut.data(), (uint32_t)cut.size()), 0u)
          << "packet " << frame;
      EXPECT_EQ(stream->shown, nullptr);
      ++damaged;
    }
    ASSERT_EQ(JexVp9DecStreamDecode(stream, packet.data(), (uint32_t)packet.size()), 0u)
        << "packet " << frame;
    if (stream->header.showExistingFrame) ++shownAgain;
    ASSERT_EQ(vpx_codec_decode(&ref, packet.data(), (unsigned)packet.size(), nullptr, 0),
              VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    if (img == nullptr) {
      EXPECT_EQ(stream->shown, nullptr);
    } else {
      ASSERT_NE(stream->shown, nullptr) << "packet " << frame;
      EXPECT_EQ(stream->shown->display, 1) << "packet " << frame;
      std::string diff = ComparePlanes(*stream->shown, img);
      ASSERT_EQ(diff, "") << "packet " << frame;
    }
    ++frame;
  }
  if (c.shownAgain) {
    EXPECT_GT(shownAgain, 0u);
  }
  // More failures than a pool holds pictures.
  if (c.damaged) {
    EXPECT_GT(damaged, 21u);
  }
  JexVp9DecStreamDestruct(stream);
  delete stream;
  vpx_codec_destroy(&ref);
}

const StreamCase kCases[] = {
    {"intra_lossless", 64, 64, 10, "--kf-max-dist=0 --lossless=1"},
    {"intra_plain", 176, 144, 10, "--kf-max-dist=0 --end-usage=q --cq-level=20"},
    {"intra_odd", 97, 61, 10, "--kf-max-dist=0"},
    {"intra_tiny", 8, 8, 10, "--kf-max-dist=0"},
    {"intra_tiles", 1280, 96, 10, "--kf-max-dist=0 --tile-columns=2 --tile-rows=1"},
    {"intra_sharpness", 176, 144, 10, "--kf-max-dist=0 --sharpness=5"},
    {"intra_aq2", 176, 144, 10, "--kf-max-dist=0 --aq-mode=2"},
    {"intra_lowq", 160, 96, 10, "--kf-max-dist=0 --end-usage=q --cq-level=2"},
    {"plain", 176, 144, 12, "--end-usage=q --cq-level=30"},
    {"odd", 97, 61, 12, ""},
    {"tiny", 8, 8, 12, ""},
    {"tiles", 512, 256, 12, "--tile-columns=1 --tile-rows=1"},
    {"tiles4", 1024, 128, 12, "--tile-columns=2"},
    {"tilerows", 1280, 96, 12, "--tile-columns=2 --tile-rows=1"},
    // Nine superblock rows in four tile rows: the loop filter's batches of
    // rows behind the decoding cross tile rows and leave a last part.
    {"tall_tilerows", 96, 576, 12, "--tile-rows=2"},
    {"errorresilient", 176, 144, 12, "--error-resilient=1"},
    {"frameparallel", 176, 144, 12, "--frame-parallel=1"},
    {"lossless", 64, 64, 12, "--lossless=1"},
    {"lossless_fp", 64, 64, 12, "--lossless=1 --frame-parallel=1"},
    {"aq1", 176, 144, 12, "--aq-mode=1"},
    {"aq2", 176, 144, 12, "--aq-mode=2"},
    {"aq3", 176, 144, 12, "--aq-mode=3 --end-usage=cbr"},
    {"altref", 176, 144, 12, "--passes=2 --cpu-used=4 --auto-alt-ref=1 --lag-in-frames=16"},
    {"sharpness", 176, 144, 12, "--sharpness=5"},
    {"resize", 320, 240, 12, "--resize-allowed=1 --resize-width=160 --resize-height=120"},
    {"altref_shown_again", 176, 144, 30,
     "--passes=2 --cpu-used=4 --auto-alt-ref=6 --lag-in-frames=25", true},
    {"damaged", 176, 144, 30, "--end-usage=q --cq-level=30", false, true},
    {"damaged_resized", 176, 144, 30, "--end-usage=q --cq-level=30", false, true, 96, 64},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9BitExact, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace vp9decstream_test

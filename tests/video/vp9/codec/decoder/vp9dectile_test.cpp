/*
 * Encodes clips in which every frame is a key frame, decodes each packet both with the tile walk
 * and with libvpx, and expects the same samples in all three planes. The helper struct does by
 * hand the steps around the tile walk: read both headers, set the filter levels, decode the tiles,
 * then filter the picture. It keeps its picture and per-block arrays from one frame to the next
 * and rebuilds them when the size changes. The parameterized test feeds both decoders in step and
 * compares after each packet.
 */
#include "jex/video/vp9/codec/decoder/jexvp9dectile.h"

#include <gtest/gtest.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "video/vp9/codec/decoder/vp9streams.h"

namespace {

// Decodes intra frames with the tile walk and compares every shown frame
// with libvpx's output over the visible area.
struct IntraDecoder {
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9DecFrameHeader header;
  JexVp9FrameBuffer picture;
  // True only while both the picture and the loop filter info are constructed, so Release can run
  // at any time and does nothing the second time.
  bool built = false;
  std::vector<JexVp9BlockModeInfo> modes;
  std::vector<JexVp9BlockMotion> motion;
  std::vector<uint8_t> above[5];
  JexVp9LoopFilterInfo lf;
  // The row count lf was constructed with. It is kept apart from size, because the header read has
  // already put the new frame's dimensions there when Release destroys the old buffers.
  uint32_t lfRows = 0;
  JexVp9DecLayerSize size;

  IntraDecoder() {
    memset(&header, 0, sizeof(header));
    memset(&picture, 0, sizeof(picture));
    memset(&lf, 0, sizeof(lf));
  }
  ~IntraDecoder() { Release(); }
  void Release() {
    if (!built) return;
    JexVp9FrameBufferDestruct(&picture);
    JexVp9LoopFilterInfoDestruct(&lf, lfRows, al);
    built = false;
  }

  // 0 on success; the picture holds the frame.
  JexVp9Sts Decode(const uint8_t* frame, uint32_t bytes) {
    JexVp9BitReader r;
    JexVp9BitReaderConstruct(&r, frame, bytes);
    // No reference slots are passed: the streams hold only key frames, which predict from no other
    // picture.
    JexVp9Sts sts = JexVp9HdrReadUncompressedHdr_(&header, &size, &r, nullptr);
    if (sts != 0) return sts;
    if (!built || picture.width != size.width || picture.height != size.height) {
      Release();
      if (JexVp9FrameBufferConstruct(&picture, size.width, size.height, 160, 80, 0, true, al, al) ==
          nullptr)
        return JEX_VP9_STS_MEMORY;
      // The arrays have one entry per 8x8 block, rounded up to whole 64x64 superblocks. A 97x61
      // frame has 2x1 superblocks, so stride is 16, lfRows is 8 and modes holds 128 entries.
      uint32_t stride = size.sb64Cols * 8;
      lfRows = size.sb64Rows * 8;
      if (JexVp9LoopFilterInfoConstruct(&lf, stride, lfRows, al) == nullptr) return JEX_VP9_STS_MEMORY;
      modes.assign(stride * lfRows, JexVp9BlockModeInfo{});
      motion.assign(stride * lfRows, JexVp9BlockMotion{});
      // Two entries per 8x8 column, one for each 4 samples of width, and 8 more: 40 for a stride
      // of 16.
      for (auto& a : above) a.assign(stride * 2 + 8, 0);
      built = true;
    }
    JexVp9FrameContext fc;
    // Each frame starts from the default probabilities, as a key frame resets them. The context is
    // local, so nothing adapted in one frame reaches the next.
    JexVp9DecSetDefaultProbs(&fc);
    // Also keeps bytes - start below from wrapping around, since both are unsigned.
    if (header.uncompressedHeaderSize + header.headerSizeInBytes > bytes) return 23;
    JexVp9BoolDecoder d;
    if (!JexVp9BoolDecoderStart(&d, frame + header.uncompressedHeaderSize, header.headerSizeInBytes))
      return 34;
    JexVp9HdrReadCompressedHdr_(&header, &fc, &d);
    // The levels come from this frame's header and go into lf before the tile walk, which is
    // handed the same lf.
    JexVp9LoopFilterSetLevels(&header.h, lf.levels);
    JexVp9DecFrameState s;
    memset(&s, 0, sizeof(s));
    s.header = &header;
    s.size = &size;
    s.probabilities = &fc;
    s.picture = &picture;
    s.modes = modes.data();
    s.motion = motion.data();
    s.stride = size.sb64Cols * 8;
    for (int p = 0; p < 3; ++p) s.aboveEntropy[p] = above[p].data();
    s.abovePartition = above[3].data();
    s.aboveSegmentPrediction = above[4].data();
    s.loopFilter = &lf;
    s.allocator = al;
    uint32_t start = header.uncompressedHeaderSize + header.headerSizeInBytes;
    sts = JexVp9DecodeTiles_(&s, frame + start, bytes - start);
    if (sts != 0) return sts;
    // Filtering waits until all tiles are decoded, because intra prediction reads neighbouring
    // samples as they were before the filter. Level 0 means the frame is not filtered.
    if (header.h.loopFilterLevel != 0)
      JexVp9LoopFilterFrame(0, 0, size.sb64Cols, size.sb64Rows, &lf, &picture, size.width,
                            size.height);
    return 0;
  }
};

// Rows of plane differences between the picture and libvpx's image.
std::string ComparePlanes(const JexVp9FrameBuffer& pic, const vpx_image_t* img) {
  for (int p = 0; p < 3; ++p) {
    // Chroma sizes round up, so a 97x61 picture has 49x31 chroma samples.
    uint32_t w = p ? (img->d_w + 1) / 2 : img->d_w;
    uint32_t h = p ? (img->d_h + 1) / 2 : img->d_h;
    const uint8_t* ours = p == 0 ? pic.y : p == 1 ? pic.u : pic.v;
    uint32_t ourStride = p ? pic.chromaPitch : pic.lumaPitch;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        if (ours[y * ourStride + x] != img->planes[p][y * img->stride[p] + x]) {
          // Only the first mismatch is reported; an empty string means the planes are equal.
          return "plane " + std::to_string(p) + " differs at " + std::to_string(x) + "," +
                 std::to_string(y) + ": " + std::to_string(ours[y * ourStride + x]) + " vs " +
                 std::to_string(img->planes[p][y * img->stride[p] + x]);
        }
  }
  return "";
}

struct IntraCase {
  const char* name;
  uint32_t width, height;
  const char* options;
};

class Vp9IntraBitExact : public ::testing::TestWithParam<IntraCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9DecoderInitialize()); }
  void TearDown() override { JexVp9DecoderUninitialize(); }
};

TEST_P(Vp9IntraBitExact, EveryFrameEqualsLibvpx) {
  const IntraCase& c = GetParam();
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc(
      std::string("intra_") + c.name, c.width, c.height, 10,
      std::string("--kf-max-dist=0 ") + c.options);
  ASSERT_GE(packets.size(), 10u);
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  // Destroyed when the test body returns, so its buffers are released before TearDown
  // uninitializes the decoder.
  IntraDecoder dec;
  int frame = 0;
  for (const Vp9Bytes& packet : packets) {
    ASSERT_EQ(dec.Decode(packet.data(), (uint32_t)packet.size()), 0u) << "frame " << frame;
    ASSERT_EQ(vpx_codec_decode(&ref, packet.data(), (unsigned)packet.size(), nullptr, 0),
              VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    // A key frame is shown at once, so each packet must give a picture.
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(ComparePlanes(dec.picture, img), "") << "frame " << frame << " q " << (int)dec.header.baseQIdx << " lf " << (int)dec.header.h.loopFilterLevel << " tx " << (int)dec.header.h.txMode;
    ++frame;
  }
  vpx_codec_destroy(&ref);
}

// The options --tile-columns and --tile-rows are log2 values: "tiles" asks for 4 columns and 2
// rows, and its 96 lines make two superblock rows, one for each tile row. Names become part of
// file and test names, so they must be unique and use only letters, digits and underscores.
const IntraCase kIntraCases[] = {
    {"lossless", 64, 64, "--lossless=1"},
    {"plain", 176, 144, "--end-usage=q --cq-level=20"},
    {"odd", 97, 61, ""},
    {"tiny", 8, 8, ""},
    {"tiles", 1280, 96, "--tile-columns=2 --tile-rows=1"},
    {"sharpness", 176, 144, "--sharpness=5"},
    {"aq2", 176, 144, "--aq-mode=2"},
    {"lowq", 160, 96, "--end-usage=q --cq-level=2"},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9IntraBitExact, ::testing::ValuesIn(kIntraCases),
                         [](const ::testing::TestParamInfo<IntraCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

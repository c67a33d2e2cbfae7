// FFmpeg's own VP9 decoder as the second oracle: the shown pictures of
// vpxenc streams equal the raw I420 frames ffmpeg writes for the same IVF
// file, frame for frame.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"
#include "video/vp9/codec/decoder/vp9streams.h"

namespace {

// The frames column is the number of pictures given to vpxenc; the test needs at least 10 packets
// back.
struct FfmpegCase {
  const char* name;
  uint32_t width, height, frames;
  const char* options;
};

class Vp9FfmpegOracle : public ::testing::TestWithParam<FfmpegCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9DecoderInitialize()); }
  void TearDown() override { JexVp9DecoderUninitialize(); }
};

TEST_P(Vp9FfmpegOracle, ShownPicturesEqualFfmpegsFrames) {
  const FfmpegCase& c = GetParam();
  // The prefix keeps these temporary files apart from those of other tests that use the same case
  // names, such as "plain". The .ivf path below must be built from this same name.
  const std::string name = std::string("ffmpeg_") + c.name;
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc(name, c.width, c.height, c.frames, c.options);
  ASSERT_GE(packets.size(), 10u) << "vpxenc failed";
  const std::string raw = JexTestTempPath(name + ".yuv.out");
  // passthrough: every decoded frame once, none duplicated or dropped.
  std::string command = "ffmpeg -nostdin -v error -c:v vp9 -i " + JexTestTempPath(name + ".ivf") +
                        " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + raw + " > /dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << "ffmpeg failed: " << command;
  const Vp9Bytes frames = JexTestReadBytes(raw);
  // Chroma sizes round up: 97x61 has 49x31 chroma planes, so a frame is 5917 + 2 * 1519 = 8955
  // bytes.
  const uint32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
  const size_t frameBytes = (size_t)c.width * c.height + 2 * (size_t)cw * ch;
  JexVp9DecStream* stream = new JexVp9DecStream;
  ASSERT_NE(JexVp9DecStreamConstruct(stream, JexMemoryGetAllocator()), nullptr);
  size_t shown = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(JexVp9DecStreamDecode(stream, packets[i].data(), (uint32_t)packets[i].size()), 0u) << i;
    // Null when the packet shows no picture. The raw file holds only shown frames, so shown, not
    // i, gives the position in it.
    const JexVp9FrameBuffer* pic = stream->shown;
    if (pic == nullptr) continue;
    // Checked before the row compares, which would otherwise read past the end of the raw data.
    ASSERT_LE((shown + 1) * frameBytes, frames.size()) << "ffmpeg gave fewer frames";
    const uint8_t* ref = frames.data() + shown * frameBytes;
    // Compared row by row because the decoder's rows are lumaPitch apart, while the raw file packs
    // them at exactly the picture width.
    for (uint32_t y = 0; y < c.height; ++y)
      ASSERT_EQ(memcmp(pic->y + (size_t)y * pic->lumaPitch, ref + (size_t)y * c.width, c.width), 0)
          << "frame " << shown << " luma row " << y;
    // Steps over luma to the U plane; the loop then steps on to V, the yuv420p plane order.
    ref += (size_t)c.width * c.height;
    for (int plane = 0; plane < 2; ++plane, ref += (size_t)cw * ch) {
      const uint8_t* ours = plane == 0 ? pic->u : pic->v;
      for (uint32_t y = 0; y < ch; ++y)
        ASSERT_EQ(memcmp(ours + (size_t)y * pic->chromaPitch, ref + (size_t)y * cw, cw), 0)
            << "frame " << shown << " chroma plane " << plane << " row " << y;
    }
    ++shown;
  }
  // The assertion in the loop catches too few ffmpeg frames; this equality also catches extra
  // ones.
  EXPECT_EQ(shown * frameBytes, frames.size());
  // delete does not stand in for this call: the stream was set up by an explicit construct call
  // and is torn down by its counterpart first.
  JexVp9DecStreamDestruct(stream);
  delete stream;
}

// The odd size exercises the chroma rounding, and "altref" may yield packets without a shown
// picture.
const FfmpegCase kFfmpegCases[] = {
    {"plain", 176, 144, 12, "--end-usage=q --cq-level=30"},
    {"odd", 97, 61, 12, ""},
    {"tiles", 512, 256, 12, "--tile-columns=1 --tile-rows=1"},
    {"lossless", 64, 64, 12, "--lossless=1"},
    {"errorresilient", 176, 144, 12, "--error-resilient=1"},
    {"aq3", 176, 144, 12, "--aq-mode=3 --end-usage=cbr"},
    {"altref", 176, 144, 12, "--passes=2 --cpu-used=4 --auto-alt-ref=1 --lag-in-frames=16"},
};

INSTANTIATE_TEST_SUITE_P(Table, Vp9FfmpegOracle, ::testing::ValuesIn(kFfmpegCases),
                         [](const ::testing::TestParamInfo<FfmpegCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

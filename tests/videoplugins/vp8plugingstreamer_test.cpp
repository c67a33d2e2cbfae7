// GStreamer as the VP8 plug-ins' peer over RTP (framed by RFC 4571 in a
// file, so no socket is needed): rtpvp8pay's stream decodes through the
// decoder plug-in to every picture vp8enc made, and the encoder plug-in's
// stream goes through rtpvp8depay and vp8dec to every picture we sent.
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "common/tempfolder.h"
#include "jex/os/jextime.h"
#include "videoplugins/videopluginharness.h"

namespace vp8plugingstreamer_test {

using namespace videoplugintest;

namespace {

// Runs VP8 in both directions between the plug-ins and outside programs, with files in a temporary
// folder as the link. For decoding, a GStreamer pipeline writes framed RTP, which is split into
// packets and fed to the decoder plug-in under a test clock. For encoding, generated pictures go
// through the encoder plug-in into a fake sender, whose packets are written out as framed RTP or
// as an IVF file for outside decoders. Those decoders' output is checked by its size, not its
// pixels.
const int kFrames = 30, kWidth = 320, kHeight = 180;
const int64_t kStart = 2000000000000;

bool HasGstreamer() {
  return system("gst-inspect-1.0 rtpvp8depay > /dev/null 2>&1") == 0 &&
         system("gst-inspect-1.0 vp8dec > /dev/null 2>&1") == 0;
}

Bytes Frame(const std::vector<Sent>& packets) {
  Bytes out;
  for (const Sent& s : packets) {
    // The length covers the RTP header and payload but not its own two bytes: a 300-byte payload
    // gives 312, written as 0x01 0x38. Two bytes hold it only while the payload is at most 65523
    // bytes.
    size_t n = 12 + s.payload.size();
    out.push_back((uint8_t)(n >> 8));
    out.push_back((uint8_t)n);
    // 0x80 is RTP version 2 with no padding, extension or contributing sources. The marker shares
    // its byte with payload type 96, so a picture's last packet has 0xE0 there. The fixed last
    // four bytes make all packets one source.
    uint8_t h[12] = {0x80, (uint8_t)((s.marker ? 0x80 : 0) | 96), (uint8_t)(s.seq >> 8), (uint8_t)s.seq,
                     (uint8_t)(s.timestamp >> 24), (uint8_t)(s.timestamp >> 16),
                     (uint8_t)(s.timestamp >> 8), (uint8_t)s.timestamp, 0x12, 0x34, 0x56, 0x78};
    out.insert(out.end(), h, h + 12);
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  return out;
}

class Vp8GstreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGstreamer()) GTEST_SKIP() << "GStreamer's VP8 elements are not installed";
    ASSERT_TRUE(JexVp8ClientPlugInInitialize());
    JexTimeTestClockStart(kStart);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped, and then neither the clock nor the plug-in was
    // started.
    if (IsSkipped()) return;
    JexTimeTestClockStop();
    JexVp8ClientPlugInUninitialize();
  }
  Codec codec_;
  JexTestTempFolder folder_;
};

TEST_F(Vp8GstreamerTest, RtpVp8PayStreamDecodesThroughTheDecoderPlugIn) {
  std::string command = "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=" +
                        std::to_string(kFrames) + " pattern=ball ! video/x-raw,format=I420,width=" +
                        std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                        ",framerate=30/1 ! vp8enc keyframe-max-dist=10 ! rtpvp8pay "
                        "picture-id-mode=15-bit mtu=300 ! rtpstreampay ! filesink location=" +
                        (folder_ / "in.rtp") + " > /dev/null 2>&1";
  // A pipeline that hangs is ended by timeout with a non-zero status, so the test fails instead of
  // blocking.
  ASSERT_EQ(system(command.c_str()), 0);
  std::vector<Sent> packets = Unframe(ReadFile(folder_ / "in.rtp"));
  // More packets than pictures means the small mtu split at least one picture, so reassembly is
  // exercised.
  ASSERT_GT(packets.size(), (size_t)kFrames);
  FakeReceiver receiver;
  void* d = JexVp8DecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                      nullptr, JexAllocatorGetDefault());
  ASSERT_NE(d, nullptr);
  uint32_t first = packets[0].timestamp;
  for (const Sent& s : packets) {
    // Converts 90 kHz ticks to nanoseconds: 3000 ticks become 33333333 ns. The unsigned
    // subtraction stays right if the timestamp wraps, and the cast comes before the multiplication
    // because the product exceeds 32 bits.
    JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - first) * 1000000000 / 90000);
    EXPECT_TRUE(Decode(d, Packet(s))) << s.seq;
  }
  EXPECT_EQ(receiver.frames.size(), (size_t)kFrames);
  ASSERT_FALSE(receiver.frames.empty());
  EXPECT_EQ(receiver.frames[0].width, (uint32_t)kWidth);
  EXPECT_EQ(receiver.frames[0].height, (uint32_t)kHeight);
  // The file loses and reorders nothing, so any request here would be for a packet that was never
  // missing.
  EXPECT_TRUE(receiver.nacks.empty());
  JexCodecPlugInRelease(d);
}

TEST_F(Vp8GstreamerTest, EncoderPlugInStreamDecodesWithRtpVp8DepayAndVp8Dec) {
  FakeSender sender;
  void* e = JexVp8EncoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &sender.base,
                                                      nullptr, JexAllocatorGetDefault());
  ASSERT_NE(e, nullptr);
  JexVp8EncoderPlugInGetRecord()->setTargetBitRate(e, 300000);
  for (int i = 0; i < kFrames; ++i) {
    JexVideoFrame f = Picture(kWidth, kHeight, (uint32_t)i, i * 33333333LL);
    EXPECT_TRUE(Send(e, f));
    JexVideoFrameDestruct(&f);
  }
  JexCodecPlugInRelease(e);
  Bytes stream = Frame(sender.sent);
  {
    // The enclosing block closes the stream, flushing it to disk before the pipeline opens the
    // file.
    std::ofstream out(folder_ / "out.rtp", std::ios::binary);
    out.write((const char*)stream.data(), (std::streamsize)stream.size());
  }
  // The file carries no format description, so the caps state it; payload=96 must match the type
  // Frame writes.
  std::string command = "timeout 60 gst-launch-1.0 -q filesrc location=" + (folder_ / "out.rtp") +
                        " ! application/x-rtp-stream,media=video,clock-rate=90000,"
                        "encoding-name=VP8,payload=96 ! rtpstreamdepay ! rtpvp8depay ! vp8dec ! "
                        "video/x-raw,format=I420 ! filesink location=" + (folder_ / "out.yuv") +
                        " > /dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  Bytes yuv = ReadFile(folder_ / "out.yuv");
  // I420 takes 3/2 bytes per pixel: 86400 per picture, 2592000 for all 30. A dropped picture
  // leaves the file short.
  EXPECT_EQ(yuv.size(), (size_t)kFrames * kWidth * kHeight * 3 / 2);
}

}  // namespace

namespace {

// Appends the low n bytes of v, lowest first: 320 in two bytes is 0x40 0x01. Higher bytes are
// dropped, and n may be at most 8.
void PutLe(Bytes* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back((uint8_t)(v >> (8 * i)));
}

// The frames reassembled from the encoder plug-in's packets, in an IVF
// file, decode with ffmpeg and with vpxdec to every picture.
TEST(Vp8ReassembledFrames, DecodeWithFfmpegAndVpxdec) {
  // system returns the exit status times 256, so vpxdec may exit with 0 or 1 here, while the
  // shell's 127 for a missing command gives 32512 and skips.
  if (system("ffmpeg -version > /dev/null 2>&1") != 0 || system("vpxdec --help > /dev/null 2>&1") > 256)
    GTEST_SKIP() << "ffmpeg or vpxdec is not installed";
  ASSERT_TRUE(JexVp8ClientPlugInInitialize());
  Codec codec;
  FakeSender sender;
  void* e = JexVp8EncoderPlugInGetRecord()->construct(nullptr, &codec.handle, &sender.base, nullptr,
                                                      JexAllocatorGetDefault());
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < kFrames; ++i) {
    JexVideoFrame f = Picture(kWidth, kHeight, (uint32_t)i, i * 33333333LL);
    EXPECT_TRUE(Send(e, f));
    JexVideoFrameDestruct(&f);
  }
  JexCodecPlugInRelease(e);
  JexVp8ClientPlugInUninitialize();
  Bytes ivf = {'D', 'K', 'I', 'F'};
  PutLe(&ivf, 0, 2);
  // The header's own length: the fields from the signature to the final zero add up to 32 bytes.
  PutLe(&ivf, 32, 2);
  ivf.insert(ivf.end(), {'V', 'P', '8', '0'});
  PutLe(&ivf, kWidth, 2);
  PutLe(&ivf, kHeight, 2);
  // A rate of 90000 over a scale of 1 lets RTP timestamps serve unchanged as frame times.
  PutLe(&ivf, 90000, 4);
  PutLe(&ivf, 1, 4);
  PutLe(&ivf, kFrames, 4);
  PutLe(&ivf, 0, 4);
  Bytes frame;
  for (const Sent& s : sender.sent) {
    JexVp8PayloadDescriptor pd;
    ASSERT_NE(JexVp8PayloadDescriptorReadBytes(&pd, s.payload.data(), (uint32_t)s.payload.size()),
              nullptr);
    // Each packet repeats the payload descriptor, which is not part of the VP8 frame and must be
    // cut off before joining.
    frame.insert(frame.end(), s.payload.begin() + pd.size, s.payload.end());
    // Bytes gather until the marker ends the picture; only then is the size known that must
    // precede the frame.
    if (!s.marker) continue;
    PutLe(&ivf, frame.size(), 4);
    PutLe(&ivf, s.timestamp, 8);
    ivf.insert(ivf.end(), frame.begin(), frame.end());
    frame.clear();
  }
  JexTestTempFolder folder;
  {
    std::ofstream out(folder / "out.ivf", std::ios::binary);
    out.write((const char*)ivf.data(), (std::streamsize)ivf.size());
  }
  std::string ffmpeg = "timeout 60 ffmpeg -v error -i " + (folder / "out.ivf") +
                       " -f rawvideo -pix_fmt yuv420p " + (folder / "ffmpeg.yuv") + " > /dev/null 2>&1";
  ASSERT_EQ(system(ffmpeg.c_str()), 0);
  EXPECT_EQ(ReadFile(folder / "ffmpeg.yuv").size(), (size_t)kFrames * kWidth * kHeight * 3 / 2);
  std::string vpxdec = "timeout 60 vpxdec --i420 -o " + (folder / "vpxdec.yuv") + " " +
                       (folder / "out.ivf") + " > /dev/null 2>&1";
  ASSERT_EQ(system(vpxdec.c_str()), 0);
  EXPECT_EQ(ReadFile(folder / "vpxdec.yuv").size(), (size_t)kFrames * kWidth * kHeight * 3 / 2);
}

}  // namespace

}  // namespace vp8plugingstreamer_test

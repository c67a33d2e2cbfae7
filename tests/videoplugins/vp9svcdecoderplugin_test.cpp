// The VP9 SVC decoder plug-in: GStreamer's rtpvp9pay stream (vp9enc
// pictures, framed by RFC 4571 in a file) decodes to every picture; a held
// back packet is asked for again and completes its picture when it comes;
// malformed packets are dropped; construction undoes every step.
#include <stdlib.h>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jextime.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "videoplugins/videopluginharness.h"

namespace vp9svcdecoderplugin_test {

using namespace videoplugintest;

namespace {

const int kFrames = 20, kWidth = 320, kHeight = 180;
const int64_t kStart = 3000000000000;

class Vp9SvcDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexVp9ClientPlugInInitialize());
    JexTimeTestClockStart(kStart);
    decoder_ = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver_.base,
                                                            nullptr, JexAllocatorGetDefault());
    ASSERT_NE(decoder_, nullptr);
  }
  void TearDown() override {
    if (decoder_ != nullptr) JexCodecPlugInRelease(decoder_);
    JexTimeTestClockStop();
    JexVp9ClientPlugInUninitialize();
  }
  std::vector<Sent> Stream(int frames = kFrames) {
    std::string command = "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=" +
                          std::to_string(frames) + " pattern=ball ! video/x-raw,format=I420,width=" +
                          std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                          ",framerate=30/1 ! vp9enc keyframe-max-dist=100 ! rtpvp9pay "
                          "picture-id-mode=15-bit mtu=300 ! rtpstreampay ! filesink location=" +
                          (folder_ / "in.rtp") + " > /dev/null 2>&1";
    if (system(command.c_str()) != 0) return {};
    return Unframe(ReadFile(folder_ / "in.rtp"));
  }
  bool Deliver(const Sent& s, uint32_t first, void* decoder = nullptr) {
    JexTimeTestClockSet(kStart + (int64_t)(s.timestamp - first) * 1000000000 / 90000);
    return Decode(decoder != nullptr ? decoder : decoder_, Packet(s));
  }
  Codec codec_{"VP9"};
  FakeReceiver receiver_;
  JexTestTempFolder folder_;
  void* decoder_ = nullptr;
};

TEST_F(Vp9SvcDecoderTest, RtpVp9PayStreamDecodesToEveryPicture) {
  std::vector<Sent> packets = Stream();
  if (packets.empty()) GTEST_SKIP() << "GStreamer's vp9enc and rtpvp9pay did not run";
  for (const Sent& s : packets) EXPECT_TRUE(Deliver(s, packets[0].timestamp)) << s.seq;
  EXPECT_EQ(receiver_.frames.size(), (size_t)kFrames);
  ASSERT_FALSE(receiver_.frames.empty());
  EXPECT_EQ(receiver_.frames[0].width, (uint32_t)kWidth);
  EXPECT_EQ(receiver_.frames[0].height, (uint32_t)kHeight);
  EXPECT_EQ(receiver_.frames[0].mime, "video/VP9");
  EXPECT_TRUE(receiver_.nacks.empty());
}

TEST_F(Vp9SvcDecoderTest, HeldBackPacketIsAskedForAndCompletesItsPicture) {
  std::vector<Sent> packets = Stream();
  if (packets.empty()) GTEST_SKIP() << "GStreamer's vp9enc and rtpvp9pay did not run";
  size_t held = packets.size() / 2;
  for (size_t i = 0; i < packets.size(); ++i)
    if (i != held) Deliver(packets[i], packets[0].timestamp);
  EXPECT_LT(receiver_.frames.size(), (size_t)kFrames);
  EXPECT_NE(std::find(receiver_.nacks.begin(), receiver_.nacks.end(), packets[held].seq),
            receiver_.nacks.end());
  Deliver(packets[held], packets[0].timestamp);
  EXPECT_EQ(receiver_.frames.size(), (size_t)kFrames);
}

// A picture shown again (a packet holding only the frame 0x88,
// show_existing_frame of the picture just decoded) is shown as a picture of
// its own, the same as the one before it, while the receiver still holds
// that one; the times it is given leave the held one alone.
TEST_F(Vp9SvcDecoderTest, APictureShownAgainIsShownOnceMoreWhileTheFirstIsHeld) {
  receiver_.hold = true;
  std::vector<Sent> packets = Stream();
  if (packets.empty()) GTEST_SKIP() << "GStreamer's vp9enc and rtpvp9pay did not run";
  const Sent& last = packets.back();
  size_t begin = packets.size() - 1;
  while (begin > 0 && packets[begin - 1].timestamp == last.timestamp) --begin;
  JexVp9PayloadDescriptor pd;
  ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&pd, packets[begin].payload.data(),
                                              (uint32_t)packets[begin].payload.size()),
            nullptr);
  pd.pictureId = (uint16_t)((pd.pictureId + 1) & pd.pictureIdMask);
  pd.B = pd.E = true;
  pd.V = false;
  uint8_t header[64];
  JexVp9BitWriter w;
  JexVp9BitWriterConstruct(&w, header, sizeof header);
  ASSERT_TRUE(JexVp9PayloadDescriptorWrite(&pd, &w));
  Sent again = last;
  again.seq = (uint16_t)(last.seq + 1);
  again.timestamp = last.timestamp + 3000;
  again.marker = true;
  again.payload.assign(header, header + JexVp9PayloadDescriptorGetWrittenLength(&pd));
  again.payload.push_back(0x88);
  packets.push_back(again);
  for (const Sent& s : packets) EXPECT_TRUE(Deliver(s, packets[0].timestamp)) << s.seq;
  ASSERT_EQ(receiver_.frames.size(), (size_t)kFrames + 1);
  EXPECT_EQ(receiver_.frames[kFrames].luma, receiver_.frames[kFrames - 1].luma);
  ASSERT_EQ(receiver_.held.size(), (size_t)kFrames + 1);
  EXPECT_NE(receiver_.held[kFrames].object, receiver_.held[kFrames - 1].object);
  EXPECT_LT(JexMediaFrameGetElapsedTime(&receiver_.held[kFrames - 1]),
            JexMediaFrameGetElapsedTime(&receiver_.held[kFrames]));
}

// Pictures go on in frames of the plug-in's pool, copied out of the
// decoder's own: once warm, a steady stream decodes without allocating, and
// pictures the application holds keep their pixels while later ones decode,
// past the plug-in's own end.
TEST_F(Vp9SvcDecoderTest, SteadyDecodeAllocatesNothingAndHeldPicturesKeepTheirPixels) {
  const int frames = 48;
  std::vector<Sent> packets = Stream(frames);
  if (packets.empty()) GTEST_SKIP() << "GStreamer's vp9enc and rtpvp9pay did not run";
  JexTestFailingAllocator fa;
  FakeReceiver receiver;
  receiver.hold = true;
  void* d = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec_.handle, &receiver.base,
                                                         nullptr, fa);
  ASSERT_NE(d, nullptr);
  JexSizeT before = 0;
  uint32_t pictures = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i > 0 && packets[i].timestamp != packets[i - 1].timestamp) {
      ++pictures;
      if (pictures == 24) receiver.hold = false;  // the frames from here on go back at once
      if (pictures == 32) before = fa.Allocations();  // warm: as many out as the playout holds
    }
    ASSERT_TRUE(Deliver(packets[i], packets[0].timestamp, d)) << packets[i].seq;
  }
  EXPECT_EQ(fa.Allocations() - before, 0u);
  ASSERT_EQ(receiver.frames.size(), (size_t)frames);
  JexCodecPlugInRelease(d);
  // The held pictures outlive the plug-in and read as they were shown.
  ASSERT_EQ(receiver.held.size(), 24u);
  EXPECT_NE(receiver.frames[0].luma, receiver.frames[23].luma) << "the ball moves";
  receiver.ExpectHeldAsShownAndRelease();
  EXPECT_EQ(fa.Problems(), "");
}

// The NACK window covers the packet cache (0 would turn NACK tracking off
// on the connection), and the layered encoder offers a retransmission
// format like the VP8 one.
TEST_F(Vp9SvcDecoderTest, NackWindowCoversThePacketCacheAndTheEncoderOffersRetransmission) {
  const JexDecoderRecord* d = JexVp9SvcDecoderPlugInGetRecord();
  ASSERT_NE(d->getNackWindowCount, nullptr);
  EXPECT_EQ(d->getNackWindowCount(decoder_), 1024u);
  const JexEncoderRecord* e = JexVp9SvcEncoderPlugInGetRecord();
  ASSERT_NE(e->supportsRetransmission, nullptr);
  EXPECT_TRUE(e->supportsRetransmission(&codec_.handle));
}

TEST_F(Vp9SvcDecoderTest, MalformedPacketsAreDropped) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool withPayload;
  } cases[] = {
      {"no payload element", {}, false},
      {"empty payload", {}, true},
      {"picture id cut short", {0x80}, true},
      {"descriptor only", {0x0C}, true},
      {"layer indices cut short", {0x20}, true},
      {"four references claimed", {0xD0, 0x81, 0x01, 0x03, 0x05, 0x07, 0x09, 0x00}, true},
  };
  uint16_t seq = 1;
  for (const Case& c : cases) {
    Packet p(seq++, 90000, c.bytes, true, c.withPayload);
    EXPECT_FALSE(Decode(decoder_, p)) << c.name;
  }
  EXPECT_TRUE(receiver_.frames.empty());
}

TEST(Vp9SvcDecoderConstruction, EveryAllocationFailureIsUndone) {
  ASSERT_TRUE(JexVp9ClientPlugInInitialize());
  Codec codec("VP9");
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    FakeReceiver receiver;
    void* d = JexVp9SvcDecoderPlugInGetRecord()->construct(nullptr, &codec.handle, &receiver.base,
                                                           nullptr, a);
    if (d == nullptr) return false;
    JexCodecPlugInRelease(d);
    return true;
  });
  JexVp9ClientPlugInUninitialize();
}

}  // namespace

}  // namespace vp9svcdecoderplugin_test

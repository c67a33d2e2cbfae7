// The RED encoder and decoder plug-ins over Opus sub-codecs.
#include <opus/opus.h>

#include "audioplugins/audiopluginharness.h"
#include "common/failingallocator.h"
#include "jex/mediapayload/jexredrtp.h"
#include "jex/rtp/jexrtcppacket.h"
#include "samples/audiopluginsamples/opusplugin/jexopusencoderplugin.h"
#include "samples/audiopluginsamples/redplugin/jexredplugin.h"

using namespace audioplugintest;

namespace {

const uint8_t kOpusType = 111;
const uint8_t kRedType = 63;

struct Blocks {
  JexRedRtp red;
  explicit Blocks(const std::vector<uint8_t>& payload) {
    JexRedRtpConstruct(&red, JexAllocatorGetDefault());
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    JexDataBufferReserveDiscard(&b, payload.size(), JexAllocatorGetDefault());
    memcpy(b.data, payload.data(), payload.size());
    b.length = payload.size();
    EXPECT_TRUE(JexRedRtpDecodeFromBuf(&red, &b));
    JexDataBufferDestruct(&b);
  }
  ~Blocks() { JexRedRtpDestruct(&red); }
  size_t Count() const { return JexVectorGetSize(&red.blocks); }
  const JexRedRtpBlock& operator[](size_t i) const { return red.blocks.begin[i]; }
};

class RedEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_.payloadTypes["OPUS"] = kOpusType;
    encoder_ = (JexRedEncoderPlugIn*)JexRedEncoderPlugInGetRecord()->construct(
        nullptr, &red_.handle, &sender_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder_, nullptr);
  }
  void TearDown() override { JexCodecPlugInRelease(encoder_); }
  void Feed(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 20) {
      JexAudioFrame f = Tone(48000, 1, 20, fed_);
      fed_ += 960;
      EXPECT_TRUE(Send(encoder_, f));
      JexAudioFrameDestruct(&f);
    }
  }
  FakeSender sender_;
  Codec opus_{"OPUS", 48000, 2};
  Codec red_ = Codec::Red(opus_);
  JexRedEncoderPlugIn* encoder_ = nullptr;
  uint64_t fed_ = 0;
};

TEST_F(RedEncoderTest, EveryPacketCarriesThePreviousFrameAgain) {
  EXPECT_EQ(encoder_->depth, 2u);
  Feed(40);
  EXPECT_TRUE(sender_.sent.empty());  // the history needs two frames of 40 ms
  Feed(40);
  ASSERT_EQ(sender_.sent.size(), 1u);
  {
    Blocks first(sender_.sent[0].payload);
    ASSERT_EQ(first.Count(), 2u);
    EXPECT_EQ(first[0].timestampOffset, 0);  // both sub-encoders' first payloads
    EXPECT_EQ(first[1].timestampOffset, 0);
    EXPECT_EQ(first[0].payloadType, kOpusType);
  }
  Feed(40);
  ASSERT_EQ(sender_.sent.size(), 2u);
  Blocks second(sender_.sent[1].payload);
  Blocks first(sender_.sent[0].payload);
  ASSERT_EQ(second.Count(), 2u);
  EXPECT_EQ(second[0].timestampOffset, 1920);
  EXPECT_EQ(second[1].timestampOffset, 0);
  // The redundant block is the previous packet's newer block, byte for byte.
  EXPECT_TRUE(JexDataBufferEqual(&second[0].data, &first[1].data));
  for (const Sent& s : sender_.sent) EXPECT_EQ(s.increment, 1920u);
}

// A peer that asks for 20 ms packets gets them inside RED too: the history,
// the Opus sub-encoders and the blocks' offsets follow; a time Opus has no
// packets of is refused and changes nothing.
TEST_F(RedEncoderTest, ThePacketTimeAskedForReachesEveryBlock) {
  const JexEncoderRecord* r = JexRedEncoderPlugInGetRecord();
  ASSERT_NE(r->setPacketInterval, nullptr);
  EXPECT_FALSE(r->setPacketInterval(encoder_, 30));
  EXPECT_EQ(encoder_->packetInterval, 40u);
  ASSERT_TRUE(r->setPacketInterval(encoder_, 20));
  EXPECT_EQ(encoder_->samplesPerPacket, 960u);
  Feed(100);
  ASSERT_GE(sender_.sent.size(), 3u);
  Blocks last(sender_.sent.back().payload);
  ASSERT_EQ(last.Count(), 2u);
  EXPECT_EQ(last[0].timestampOffset, 960);
  for (size_t i = 1; i < sender_.sent.size(); ++i) EXPECT_EQ(sender_.sent[i].increment, 960u);
}

// Each packet's newer block stays held as the next packet's redundant one,
// so the sub-encoders' output blocks are still in use when they encode
// again: they rotate a few blocks, and steady encoding allocates nothing
// from the encoder's allocator once the first packets are out.
TEST(RedEncoderAllocations, SteadyEncodingAllocatesNothing) {
  JexTestFailingAllocator fa;
  FakeSender sender;
  sender.payloadTypes["OPUS"] = kOpusType;
  Codec opus{"OPUS", 48000, 2};
  Codec red = Codec::Red(opus);
  auto* e = (JexRedEncoderPlugIn*)JexRedEncoderPlugInGetRecord()->construct(
      nullptr, &red.handle, &sender.base, nullptr, fa);
  ASSERT_NE(e, nullptr);
  uint64_t fed = 0;
  auto feed = [&](uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 20) {
      // A tone that changes every frame, so that every period is sent.
      JexAudioFrame f = Tone(48000, 1, 20, fed, 8000, 300.0 + (double)(fed / 960 % 7) * 90.0);
      fed += 960;
      EXPECT_TRUE(Send(e, f));
      JexAudioFrameDestruct(&f);
    }
  };
  feed(2000);
  const JexSizeT sent = sender.sent.size(), before = fa.Allocations();
  feed(2000);
  EXPECT_GT(sender.sent.size(), sent + 40);
  EXPECT_EQ(fa.Allocations(), before);
  JexCodecPlugInRelease(e);
  EXPECT_EQ(fa.Problems(), "");
}

// A steady tone, silence long enough for Opus to stop sending (its
// discontinuous transmission), and the tone again: the packets held back
// keep their time, so the packet after the silence steps the RTP timestamp
// over the whole gap and carries the marker of a new talkspurt. (A step of
// one packet would close the gap up: the peer would play the audio on each
// side of the silence back to back, and a stream of it shortened.)
TEST_F(RedEncoderTest, PacketsHeldBackKeepTheirTimeInTheTimeline) {
  auto feed = [&](uint32_t ms, double amplitude) {
    for (uint32_t t = 0; t < ms; t += 20) {
      JexAudioFrame f = Tone(48000, 1, 20, fed_, amplitude);
      fed_ += 960;
      EXPECT_TRUE(Send(encoder_, f));
      JexAudioFrameDestruct(&f);
    }
  };
  feed(400, 8000);
  feed(3000, 0);
  feed(400, 8000);
  ASSERT_GE(sender_.sent.size(), 2u);
  const size_t periods = 3800 / 40 - 1;  // the first packet waits for two frames
  EXPECT_LT(sender_.sent.size(), periods) << "the silence was sent: no gap to test";
  uint64_t steps = 0;
  size_t gaps = 0;
  for (size_t i = 1; i < sender_.sent.size(); ++i) {
    const Sent& s = sender_.sent[i];
    EXPECT_EQ(s.increment % 1920, 0u) << i;
    steps += s.increment;
    if (s.increment > 1920) {
      ++gaps;
      EXPECT_EQ(s.marker, 1u) << "packet " << i << " after a gap of " << s.increment;
    }
  }
  EXPECT_GE(gaps, 1u);
  // The tone ends the stream, so every period up to the last is accounted
  // for, sent or held back.
  EXPECT_EQ(steps, (uint64_t)(periods - 1) * 1920);
}

TEST_F(RedEncoderTest, DepthSlotsCheckVersionAndSubEncoders) {
  const JexEncoderRecord* r = JexRedEncoderPlugInGetRecord();
  JexRedundancyDepth depth = {2, 1};
  EXPECT_FALSE(r->setRedundancyDepth(encoder_, &depth));  // version 2
  depth = {1, 3};
  EXPECT_FALSE(r->setRedundancyDepth(encoder_, &depth));  // more than the sub-encoders
  depth = {1, 1};
  EXPECT_TRUE(r->setRedundancyDepth(encoder_, &depth));
  JexRedundancyDepth read = {1, 0};
  EXPECT_TRUE(r->getRedundancyDepth(encoder_, &read));
  EXPECT_EQ(read.value, 1);
  Feed(80);
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(Blocks(sender_.sent[1].payload).Count(), 1u);
  // The rates are the sums over the sub-encoders; at depth 1 only the first
  // one has delivered, the second still counts the initial overhead.
  uint32_t low = 0, high = 0;
  r->getBitRateRange(encoder_, &low, &high);
  EXPECT_EQ(high, (12200u + 512000u) + (15000u + 512000u));
}

// The target bounds everything the packets carry, their headers and both
// copies: while each copy keeps a useful rate the two share it, below that
// the packets carry the newest copy alone at the whole target. A target
// that was only stored sent two Opus copies at their own rate whatever
// the allocation gave the audio.
TEST_F(RedEncoderTest, WhatIsSentFollowsTheTarget) {
  const JexEncoderRecord* r = JexRedEncoderPlugInGetRecord();
  // The frames come on a clock of their own, 20 ms apart: the range read at
  // the end is the range of an encoder that has input, however slowly a
  // busy machine runs the loop (an encoder idle for half a second reports
  // none).
  struct FrameClock {
    FrameClock() { JexTimeTestClockStart(JexTimeGetCurrentMonotonicTime()); }
    ~FrameClock() { JexTimeTestClockStop(); }
  } clock;
  struct Case {
    uint32_t target;
    size_t blocks;  // per packet
  };
  const Case cases[] = {{90000, 2}, {30000, 1}, {60000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    r->setTargetBitRate(encoder_, c.target);
    sender_.sent.clear();
    const uint32_t seconds = 4;
    for (uint32_t t = 0; t < seconds * 1000; t += 20) {
      // A tone that changes every frame, so that every period is sent.
      JexAudioFrame f = Tone(48000, 1, 20, fed_, 8000, 300.0 + (double)(fed_ / 960 % 7) * 90.0);
      fed_ += 960;
      EXPECT_TRUE(Send(encoder_, f));
      JexAudioFrameDestruct(&f);
      JexTimeTestClockAdvance(20 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    }
    ASSERT_GE(sender_.sent.size(), 90u);
    // The first second settles the encoder on its new rate.
    uint64_t bits = 0;
    for (size_t i = 25; i < sender_.sent.size(); ++i) {
      EXPECT_EQ(Blocks(sender_.sent[i].payload).Count(), c.blocks) << i;
      bits += 8 * sender_.sent[i].payload.size() + 488;  // IP, UDP and RTP headers
    }
    uint64_t rate = bits * 25 / (sender_.sent.size() - 25);
    EXPECT_LE(rate, (uint64_t)c.target * 115 / 100);
  }
  // The least is one copy's.
  uint32_t low = 0, high = 0;
  r->getBitRateRange(encoder_, &low, &high);
  EXPECT_EQ(low, 12200u + 6000u + 200u);
}

// A receiver's report reaches the Opus sub-encoders, which encode for the
// loss it reports.
TEST_F(RedEncoderTest, ReceiverReportsReachEverySubEncoder) {
  const JexRtcpReportBlock block{1, 51, 0, 0, 0, 0, 0};
  JexRedEncoderPlugInGetRecord()->processReceiverReport(encoder_, 77, &block);
  ASSERT_EQ(encoder_->subEncoderCount, 2u);
  for (uint32_t i = 0; i < encoder_->subEncoderCount; ++i) {
    opus_int32 loss = -1;
    auto* sub = (JexOpusEncoderPlugIn*)encoder_->subEncoders[i];
    EXPECT_EQ(opus_encoder_ctl(sub->encoder, OPUS_GET_PACKET_LOSS_PERC(&loss)), OPUS_OK);
    EXPECT_EQ(loss, 20) << i;
  }
}

TEST(RedEncoderConstruct, RefusesMismatchedAndUnknownBindings) {
  FakeSender sender;
  Codec opus("OPUS", 48000, 2);
  Codec redSlow("red", 16000, 1);
  JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&redSlow.handle)->associatedCodecs,
                                 &opus.handle);
  Codec unknown("G722", 48000, 1);
  Codec redUnknown = Codec::Red(unknown, 1);
  Codec notRed("OPUS", 48000, 2);
  for (const Codec* c : {&redSlow, &redUnknown, &notRed})
    EXPECT_EQ(JexRedEncoderPlugInGetRecord()->construct(nullptr, &c->handle, &sender.base, nullptr,
                                                        JexAllocatorGetDefault()),
              nullptr);
}

class RedDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_.MapPayloadType(kOpusType, opus_);
    receiver_.MapPayloadType(kRedType, red_);
    decoder_ = JexRedDecoderPlugInGetRecord()->construct(nullptr, &red_.handle, &receiver_.base,
                                                         nullptr, JexAllocatorGetDefault());
    ASSERT_NE(decoder_, nullptr);
    // A RED stream from our encoder.
    sender_.payloadTypes["OPUS"] = kOpusType;
    void* e = JexRedEncoderPlugInGetRecord()->construct(nullptr, &red_.handle, &sender_.base,
                                                        nullptr, JexAllocatorGetDefault());
    for (int i = 0; i < 40; ++i) {
      JexAudioFrame f = Tone(48000, 1, 20, (uint64_t)i * 960);
      Send(e, f);
      JexAudioFrameDestruct(&f);
    }
    JexCodecPlugInRelease(e);
    ASSERT_GE(sender_.sent.size(), 10u);
  }
  void TearDown() override { JexCodecPlugInRelease(decoder_); }
  bool Receive(size_t i, bool marker = false) {
    return Decode(decoder_, Packet((uint16_t)(500 + i), (uint32_t)(1920 * i),
                                   sender_.sent[i].payload, marker, kRedType));
  }
  FakeSender sender_;
  FakeReceiver receiver_;
  Codec opus_{"OPUS", 48000, 2};
  Codec red_ = Codec::Red(opus_);
  void* decoder_ = nullptr;
};

TEST_F(RedDecoderTest, OneLostPacketIsRebuiltFromTheNextOnesRedundantBlock) {
  ASSERT_TRUE(Receive(1, true));  // marked: only the newest block
  EXPECT_EQ(receiver_.frames.size(), 1u);
  ASSERT_TRUE(Receive(2));
  EXPECT_EQ(receiver_.frames.size(), 2u);
  ASSERT_TRUE(Receive(4));  // 3 was lost: its copy in 4 is decoded first
  EXPECT_EQ(receiver_.frames.size(), 4u);
  EXPECT_EQ(receiver_.lost, 1u);
  EXPECT_EQ(receiver_.concealed, 0u);  // the Opus sub-decoder saw no gap
  EXPECT_EQ(receiver_.frames[3].elapsed - receiver_.frames[2].elapsed, 40000000);
  EXPECT_TRUE(Receive(4));  // a repeat decodes nothing but is no failure
  EXPECT_EQ(receiver_.frames.size(), 4u);
  EXPECT_FALSE(Decode(decoder_, Packet(400, 0, sender_.sent[5].payload)));  // far behind
}

TEST_F(RedDecoderTest, MalformedPayloadsAndUnknownBlockTypesAreDropped) {
  ASSERT_TRUE(Receive(1, true));
  // A header that promises more bytes than the packet holds.
  EXPECT_FALSE(Decode(decoder_, Packet(502, 3840, {0x80 | kOpusType, 0x00, 0x03, 0xFF}, false,
                                       kRedType)));
  // A primary block whose payload type the connection does not map.
  size_t before = receiver_.frames.size();
  std::vector<uint8_t> unknown = {0x05, 0xAA, 0xBB};
  EXPECT_TRUE(Decode(decoder_, Packet(503, 5760, unknown, false, kRedType)));
  EXPECT_EQ(receiver_.frames.size(), before);
}

}  // namespace

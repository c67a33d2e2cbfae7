// The Speex encoder and decoder plug-ins against libspeex.
#include <speex/speex.h>

#include "audioplugins/audiopluginharness.h"
#include "common/failingallocator.h"
#include "samples/audiopluginsamples/speexplugin/jexspeexplugin.h"

using namespace audioplugintest;

namespace {

// The packet holds two codec frames: 640 samples at 16 kHz are 40 ms, twice the 320-sample frame.
// Input arrives in 10-ms pieces, so the encoder has to gather four of them before a packet can go
// out.
TEST(SpeexEncoder, DefaultsAtSixteenKilohertz) {
  FakeSender sender;
  Codec codec("SPEEX", 16000, 1);
  // The cast to the concrete type is needed because the checks below read samplesPerFrame,
  // samplesPerPacket and bitrate straight from the object.
  auto* e = (JexSpeexEncoderPlugIn*)JexSpeexEncoderPlugInGetRecord()->construct(
      nullptr, &codec.handle, &sender.base, nullptr, JexAllocatorGetDefault());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->samplesPerFrame, 320u);
  EXPECT_EQ(e->samplesPerPacket, 640u);
  const JexEncoderRecord* r = JexSpeexEncoderPlugInGetRecord();
  EXPECT_EQ(r->getNominalBitRate(e), 0u);  // nothing encoded yet
  // Twelve frames of 160 samples make 1920 samples, exactly three packets of 640, so nothing is
  // left waiting when the packets are counted.
  for (int i = 0; i < 12; ++i) {
    JexAudioFrame f = Tone(16000, 1, 10, (uint64_t)i * 160);
    EXPECT_TRUE(Send(e, f));
    JexAudioFrameDestruct(&f);
  }
  // A fatal check, since the next lines index into sent and would read past its end if packets
  // were missing.
  ASSERT_EQ(sender.sent.size(), 3u);
  EXPECT_EQ(sender.sent[0].increment, 0u);
  EXPECT_EQ(sender.sent[1].increment, 640u);
  uint32_t nominal = r->getNominalBitRate(e);
  // 25 is the number of 640-sample packets in a second at 16 kHz. The 488 is therefore charged
  // once per packet and adds 12200 to the codec's own rate.
  EXPECT_EQ(nominal, 488u * 25 + e->bitrate);
  uint32_t low = 0, high = 0;
  r->getBitRateRange(e, &low, &high);
  EXPECT_EQ(low, nominal);
  EXPECT_EQ(high, nominal);
  // 30 ms would be 480 samples, one and a half codec frames, and is refused; 20 ms is exactly one
  // frame of 320.
  EXPECT_FALSE(r->setPacketInterval(e, 30));
  EXPECT_TRUE(r->setPacketInterval(e, 20));
  JexCodecPlugInRelease(e);
}

TEST(SpeexEncoder, RefusesStereoAndOtherRatesAndRollsBack) {
  FakeSender sender;
  // Each pair departs from an accepted format in one property, first the channel count and then
  // the rate, so a refusal has one cause.
  for (auto [rate, channels] : {std::pair{16000u, 2u}, std::pair{48000u, 1u}}) {
    Codec c("SPEEX", rate, channels);
    EXPECT_EQ(JexSpeexEncoderPlugInGetRecord()->construct(nullptr, &c.handle, &sender.base,
                                                          nullptr, JexAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(JexSpeexDecoderPlugInGetRecord()->construct(nullptr, &c.handle, nullptr, nullptr,
                                                          JexAllocatorGetDefault()),
              nullptr);
  }
  Codec ok("SPEEX", 32000, 1);
  // The callback returns false when construction gave null and true once it went through. The
  // encoder is released before returning true, so a complete construction leaves nothing allocated
  // either.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    void* e = JexSpeexEncoderPlugInGetRecord()->construct(nullptr, &ok.handle, &sender.base,
                                                          nullptr, a);
    if (e == nullptr) return false;
    JexCodecPlugInRelease(e);
    return true;
  });
}

// Packets of frames made by libspeex itself.
std::vector<std::vector<uint8_t>> SpeexPackets(int count, int framesPerPacket) {
  void* enc = speex_encoder_init(&speex_wb_mode);
  SpeexBits bits;
  speex_bits_init(&bits);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<spx_int16_t> pcm(320);
  // Counts frames across all packets and is not reset per packet, which keeps the sine continuous:
  // frame 1 begins at sample 320, where frame 0 stopped.
  int n = 0;
  for (int p = 0; p < count; ++p) {
    // The encoder appends to the bit buffer. Without the reset each payload would also carry the
    // frames of the packets before it, while the loop below relies on appending to put several
    // frames into one.
    speex_bits_reset(&bits);
    for (int f = 0; f < framesPerPacket; ++f, ++n) {
      for (int i = 0; i < 320; ++i)
        pcm[i] = (spx_int16_t)(8000 * sin(2 * M_PI * 440 * (n * 320 + i) / 16000.0));
      speex_encode_int(enc, pcm.data(), &bits);
    }
    std::vector<uint8_t> out(4000);
    // The buffer starts at full capacity for the write and is then cut to the bytes written, so
    // the vector's size is the payload length.
    out.resize(speex_bits_write(&bits, (char*)out.data(), 4000));
    packets.push_back(out);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  return packets;
}

// Loss cases for 20- and 40-ms packets: a packet of two frames that is
// lost is counted and concealed like two lost frames, not taken for a pause.
TEST(SpeexDecoder, LossesWithTwentyAndFortyMillisecondPackets) {
  // Losses are given in packets but concealment in frames: two lost packets of two frames make
  // four concealed frames, and three make six, which is over the limit of four, so none is
  // concealed.
  struct Case {
    int framesPerPacket;
    int lostPackets;
    uint32_t concealed;
  };
  for (Case c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{2, 2, 4}, Case{2, 3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.framesPerPacket << " frames, " << c.lostPackets << " lost");
    FakeReceiver receiver;
    Codec codec("SPEEX", 16000, 1);
    void* d = JexSpeexDecoderPlugInGetRecord()->construct(nullptr, &codec.handle, &receiver.base,
                                                          nullptr, JexAllocatorGetDefault());
    ASSERT_NE(d, nullptr);
    auto packets = SpeexPackets(10, c.framesPerPacket);
    uint32_t step = 320 * c.framesPerPacket;
    ASSERT_TRUE(Decode(d, Packet(10, 0, packets[0])));
    ASSERT_TRUE(Decode(d, Packet(11, step, packets[1])));
    // Index of the first packet after the gap. With two lost packets it is 4, so sequence number
    // 14 follows 11, and the timestamp advances by the same number of steps.
    int next = 2 + c.lostPackets;
    ASSERT_TRUE(Decode(d, Packet((uint16_t)(10 + next), step * next, packets[next])));
    EXPECT_EQ(receiver.lost, (uint32_t)c.lostPackets);
    EXPECT_EQ(receiver.concealed, c.concealed);
    // Three packets are delivered in each case. With two frames per packet and two packets lost,
    // that gives 6 decoded and 4 concealed frames, 10 in all.
    EXPECT_EQ(receiver.frames.size(), (size_t)(3 * c.framesPerPacket) + c.concealed);
    // More than four missing frames: nothing concealed, and the frames
    // after the gap are not discontinuous (the gap was counted as loss).
    EXPECT_FALSE(receiver.frames.back().discontinuous);
    JexCodecPlugInRelease(d);
  }
}

TEST(SpeexDecoder, TwoFramesYieldTwoOutputFramesAndCorruptionStopsDecoding) {
  FakeReceiver receiver;
  Codec codec("SPEEX", 16000, 1);
  void* d = JexSpeexDecoderPlugInGetRecord()->construct(nullptr, &codec.handle, &receiver.base,
                                                        nullptr, JexAllocatorGetDefault());
  ASSERT_NE(d, nullptr);
  auto packets = SpeexPackets(2, 2);
  ASSERT_TRUE(Decode(d, Packet(1, 1000, packets[0])));
  ASSERT_EQ(receiver.frames.size(), 2u);
  // 320 samples at 16 kHz last 20 ms, here in nanoseconds; the second frame of a packet must be
  // moved on by one frame and not share the packet's time.
  EXPECT_EQ(receiver.frames[1].elapsed - receiver.frames[0].elapsed, 20000000);
  EXPECT_EQ(receiver.frames[0].samples.size(), 320u);
  EXPECT_EQ(receiver.frames[0].format, JEX_AUDIO_FORMAT_IN16);
  EXPECT_FALSE(Decode(d, Packet(1, 1000, packets[0])));  // repeated
  // Garbage and over-long payloads end in a false, never a crash.
  std::vector<uint8_t> garbage(200);
  // A fixed formula instead of random bytes gives the same payload on each run; the cast wraps, so
  // index 7 gives 270 - 256 = 14.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = (uint8_t)(i * 37 + 11);
  // The result is not looked at, so this call only has to return. Sequence number and timestamp
  // follow on regularly, which leaves the payload as the only odd thing about the packet.
  Decode(d, Packet(2, 1640, garbage));
  EXPECT_FALSE(Decode(d, Packet(3, 2280, std::vector<uint8_t>(5000, 0x55))));
  JexCodecPlugInRelease(d);
}

}  // namespace

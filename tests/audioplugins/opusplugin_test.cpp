// The Opus encoder and decoder plug-ins against libopus, through the test
// driver's sender and receiver.
#include <opus/opus.h>

#include <atomic>
#include <thread>

#include "audioplugins/audiopluginharness.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/rtp/jexrtcppacket.h"
#include "samples/audiopluginsamples/opusplugin/jexopusdecoderplugin.h"
#include "samples/audiopluginsamples/opusplugin/jexopusencoderplugin.h"

using namespace audioplugintest;

namespace {

class OpusEncoderTest : public ::testing::Test {
 protected:
  // fec: the value of the peer's useinbandfec parameter, or none.
  void Make(uint32_t rate, uint32_t channels, const char* fec = nullptr) {
    codec_ = new Codec("OPUS", rate, channels);
    if (fec != nullptr) {
      JexString name, value;
      JexStringConstructCStr(&name, "useinbandfec", JexAllocatorGetDefault());
      JexStringConstructCStr(&value, fec, JexAllocatorGetDefault());
      JexMediaCodecSetParameter(&codec_->handle, &name, &value);
      JexStringDestruct(&value);
      JexStringDestruct(&name);
    }
    encoder_ = (JexOpusEncoderPlugIn*)JexOpusEncoderPlugInGetRecord()->construct(
        nullptr, &codec_->handle, &sender_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(encoder_, nullptr);
  }
  void TearDown() override {
    if (encoder_ != nullptr) JexCodecPlugInRelease(encoder_);
    delete codec_;
  }
  // Sends ms of tone (amplitude 0: silence) in 10-ms frames.
  void Feed(uint32_t ms, double amplitude = 8000, uint32_t channels = 1) {
    uint32_t rate = encoder_->sampleRate;
    for (uint32_t t = 0; t < ms; t += 10) {
      JexAudioFrame f = Tone(rate, channels, 10, fed_, amplitude);
      fed_ += rate / 100;
      EXPECT_TRUE(Send(encoder_, f));
      JexAudioFrameDestruct(&f);
    }
  }
  const JexEncoderRecord* R() { return JexOpusEncoderPlugInGetRecord(); }

  FakeSender sender_;
  Codec* codec_ = nullptr;
  JexOpusEncoderPlugIn* encoder_ = nullptr;
  uint64_t fed_ = 0;
};

TEST_F(OpusEncoderTest, FirstPacketsCarryMarkerAndFortyEightKilohertzIncrements) {
  for (uint32_t rate : {48000u, 16000u}) {
    SCOPED_TRACE(rate);
    sender_.sent.clear();
    if (encoder_ != nullptr) JexCodecPlugInRelease(encoder_);
    delete codec_;
    Make(rate, 2);
    EXPECT_EQ(encoder_->channels, 1u);  // mono until a stereo frame arrives
    Feed(120);
    ASSERT_EQ(sender_.sent.size(), 3u);
    EXPECT_EQ(sender_.sent[0].marker, 1);
    EXPECT_EQ(sender_.sent[0].increment, 0u);
    EXPECT_EQ(sender_.sent[1].marker, 0);
    EXPECT_EQ(sender_.sent[1].increment, 1920u);  // 40 ms in 48 kHz ticks
    EXPECT_EQ(sender_.sent[1].layerPriority, 1u);
    EXPECT_EQ(sender_.sent[1].extensionRoom, 32u);
    // The payloads are Opus packets of 40 ms.
    EXPECT_EQ(opus_packet_get_nb_samples(sender_.sent[2].payload.data(),
                                         (opus_int32)sender_.sent[2].payload.size(), 48000),
              1920);
  }
}

TEST_F(OpusEncoderTest, BitRatePolicyFollowsTheHeaderOverhead) {
  Make(48000, 2);
  // Before the first packet the overhead is 15000: 15000 is below overhead + 500.
  JexTestLogCapture log({.filter = "all@all", .category = "JexOpusEncoderPlugIn",
                         .onlyCategory = true});
  R()->setTargetBitRate(encoder_, 15000);
  EXPECT_EQ(encoder_->targetBitRate, 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Invalid target Opus bitrate: 0 (15000 including 15000"),
            1)
      << log.Dump();
  uint32_t low = 0, high = 0;
  R()->getBitRateRange(encoder_, &low, &high);
  EXPECT_EQ(low, 21000u);
  EXPECT_EQ(high, 527000u);
  Feed(80);
  // 40-ms packets at 48 kHz: 25 packets a second, 488 bits each.
  EXPECT_EQ(R()->getPreferredBitRate(encoder_), 12200u + 34000u);
  EXPECT_EQ(R()->getNominalBitRate(encoder_), 12200u + encoder_->bitRate);
  // The loss options raise the target by multiplier x loss percent.
  EXPECT_TRUE(R()->setPacketLossPercentage(encoder_, 10));
  EXPECT_TRUE(R()->setBitrateMultiplier(encoder_, 2));
  EXPECT_EQ(encoder_->bitRate, 34000u + 10u * 1 * 2 * 34000 / 100);
  R()->setTargetBitRate(encoder_, 62200);
  EXPECT_EQ(encoder_->targetBitRate, 50000u + 50000u * 2 * 10 / 100);
  // Refused values keep the settings.
  EXPECT_FALSE(R()->setPacketLossPercentage(encoder_, 15));
  EXPECT_FALSE(R()->setBitrateMultiplier(encoder_, 3));
  EXPECT_FALSE(R()->setPacketInterval(encoder_, 30));
  EXPECT_EQ(encoder_->packetLossPercentage, 10u);
  EXPECT_EQ(encoder_->packetInterval, 40u);
  // No input for more than half a second: a range of 0 to 0.
  encoder_->lastInputTime -= 600000000;
  R()->getBitRateRange(encoder_, &low, &high);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 0u);
}

TEST_F(OpusEncoderTest, PacketIntervalAndChannelChangesTakeEffectAtTheNextFrame) {
  Make(48000, 2);
  Feed(40);
  ASSERT_TRUE(R()->setPacketInterval(encoder_, 20));
  Feed(60);
  ASSERT_EQ(sender_.sent.size(), 4u);
  EXPECT_EQ(opus_packet_get_nb_samples(sender_.sent[3].payload.data(),
                                       (opus_int32)sender_.sent[3].payload.size(), 48000),
            960);
  EXPECT_EQ(sender_.sent[3].increment, 960u);
  // A stereo frame rebuilds the library encoder for two channels.
  Feed(40, 8000, 2);
  EXPECT_EQ(encoder_->channels, 2u);
  EXPECT_EQ(opus_packet_get_nb_channels(sender_.sent.back().payload.data()), 2);
  // Three channels are final: every later frame fails.
  JexAudioFrame three = Tone(48000, 3, 10, 0);
  EXPECT_FALSE(Send(encoder_, three));
  JexAudioFrameDestruct(&three);
  JexAudioFrame mono = Tone(48000, 1, 10, 0);
  JexTestLogCapture log({.filter = "all@all", .category = "JexOpusEncoderPlugIn",
                         .onlyCategory = true});
  EXPECT_FALSE(Send(encoder_, mono));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "invalid object flag is set on the OPUS plugin"), 1);
  JexAudioFrameDestruct(&mono);
}

// Each packet time a peer may ask for: packets of 10, 20, 40 and 60 ms.
TEST_F(OpusEncoderTest, PacketsOfTenToSixtyMilliseconds) {
  Make(48000, 1);
  size_t before = 0;
  for (uint32_t ms : {10u, 20u, 40u, 60u}) {
    ASSERT_TRUE(R()->setPacketInterval(encoder_, ms)) << ms;
    Feed(120);
    ASSERT_GT(sender_.sent.size(), before) << ms;
    const auto& last = sender_.sent.back();
    EXPECT_EQ(
        opus_packet_get_nb_samples(last.payload.data(), (opus_int32)last.payload.size(), 48000),
        (int)(48 * ms))
        << ms;
    before = sender_.sent.size();
  }
}

// What the library is asked for: robustness against the loss the receivers
// report (the percentage set stays the floor), kept when a stereo frame
// rebuilds the library encoder.
TEST_F(OpusEncoderTest, LossPercentageFollowsTheReceiverReports) {
  Make(48000, 2);
  auto loss = [&] {
    opus_int32 v = -1;
    EXPECT_EQ(opus_encoder_ctl(encoder_->encoder, OPUS_GET_PACKET_LOSS_PERC(&v)), OPUS_OK);
    return v;
  };
  auto report = [&](uint8_t fractionLost) {
    const JexRtcpReportBlock block{1, fractionLost, 0, 0, 0, 0, 0};
    R()->processReceiverReport(encoder_, 77, &block);
  };
  EXPECT_EQ(loss(), 0);
  const std::pair<uint8_t, opus_int32> cases[] = {{13, 5}, {51, 20}, {128, 50},
                                                  {255, 100}, {3, 1}, {0, 0}};
  for (auto [fraction, percent] : cases) {
    report(fraction);
    EXPECT_EQ(loss(), percent) << (int)fraction;
  }
  EXPECT_TRUE(R()->setPacketLossPercentage(encoder_, 10));
  EXPECT_EQ(loss(), 10);
  report(51);
  EXPECT_EQ(loss(), 20);
  Feed(40, 8000, 2);
  ASSERT_EQ(encoder_->channels, 2u);
  EXPECT_EQ(loss(), 20);
  report(3);
  EXPECT_EQ(loss(), 10);
  R()->processReceiverReport(encoder_, 77, nullptr);  // nothing to read
  EXPECT_EQ(loss(), 10);
}

// In-band FEC is on only where the peer's format parameters ask for it.
TEST_F(OpusEncoderTest, InbandFecOnlyWhereThePeerAsksForIt) {
  const std::pair<const char*, opus_int32> cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}};
  for (auto [value, on] : cases) {
    if (encoder_ != nullptr) JexCodecPlugInRelease(encoder_);
    encoder_ = nullptr;
    delete codec_;
    Make(48000, 2, value);
    opus_int32 fec = -1;
    EXPECT_EQ(opus_encoder_ctl(encoder_->encoder, OPUS_GET_INBAND_FEC(&fec)), OPUS_OK);
    EXPECT_EQ(fec, on) << (value != nullptr ? value : "none");
  }
}

// A shorter interval than the audio already waiting drops that audio; the
// encoder goes on (it used to end for good with the invalid flag).
TEST_F(OpusEncoderTest, ShorterIntervalWithAudioWaitingKeepsEncoding) {
  Make(48000, 2);
  Feed(70);  // one 40-ms packet out, 30 ms waiting
  ASSERT_EQ(sender_.sent.size(), 1u);
  ASSERT_TRUE(R()->setPacketInterval(encoder_, 20));
  Feed(60);
  EXPECT_EQ(encoder_->invalid, 0);
  ASSERT_GE(sender_.sent.size(), 3u);
  EXPECT_EQ(opus_packet_get_nb_samples(sender_.sent.back().payload.data(),
                                       (opus_int32)sender_.sent.back().payload.size(), 48000),
            960);
}

// Silence is held back as discontinuous transmission; the packet after it
// carries the marker and the time of every packet held back.
TEST_F(OpusEncoderTest, DiscontinuousTransmissionHoldsSilenceBack) {
  Make(48000, 2);
  Feed(400);
  size_t talking = sender_.sent.size();
  Feed(2000, 0);
  size_t afterSilence = sender_.sent.size();
  EXPECT_LT(afterSilence - talking, 50u / 2);  // most of 50 silent packets were held back
  Feed(80);
  ASSERT_GT(sender_.sent.size(), afterSilence);
  const Sent& resumed = sender_.sent[afterSilence];
  EXPECT_EQ(resumed.marker, 1);
  // Every packet since the previous one sent is counted in 48 kHz ticks.
  uint32_t total = 0;
  for (size_t i = talking; i <= afterSilence; ++i) total += sender_.sent[i].increment;
  EXPECT_EQ(total % 1920, 0u);
  EXPECT_GE(resumed.increment, 1920u * 2);
}

TEST_F(OpusEncoderTest, SignalTypeProperty) {
  Make(48000, 2);
  JexProperties p;
  JexPropertiesConstruct(&p, JexAllocatorGetDefault());
  JexPropertiesSetStringCStr(&p, "audio-signalType", "Voice", true);
  EXPECT_FALSE(R()->setProperties(encoder_, &p));
  JexPropertiesSetStringCStr(&p, "audio-signalType", "other", true);
  EXPECT_TRUE(R()->setProperties(encoder_, &p));
  JexPropertiesDestruct(&p);
}

// The media session's setters and getters run while the sender encodes:
// the plug-in serialises them (ThreadSanitizer watches this test).
TEST_F(OpusEncoderTest, SettersRunBesideTheEncodePath) {
  Make(48000, 2);
  JexTestLogCapture log({.filter = "all@all", .category = "JexOpusEncoderPlugIn",
                         .onlyCategory = true});
  std::atomic<bool> done{false};
  std::thread session([&] {
    uint32_t low = 0, high = 0;
    for (int i = 0; !done.load(); ++i) {
      R()->setTargetBitRate(encoder_, 40000 + 1000 * (i % 20));
      R()->setPacketInterval(encoder_, i % 2 ? 20 : 40);
      R()->setPacketLossPercentage(encoder_, 10 * (i % 4));
      R()->getNominalBitRate(encoder_);
      R()->getBitRateRange(encoder_, &low, &high);
    }
  });
  Feed(400);
  done = true;
  session.join();
  // How much audio the race dropped depends on the interleaving; every packet
  // it let out is whole, and the encoder goes on at a fixed interval after it.
  for (const auto& packet : sender_.sent) {
    int samples = opus_packet_get_nb_samples(packet.payload.data(),
                                             (opus_int32)packet.payload.size(), 48000);
    EXPECT_TRUE(samples == 960 || samples == 1920) << samples;
  }
  size_t before = sender_.sent.size();
  ASSERT_TRUE(R()->setPacketInterval(encoder_, 20));
  Feed(200);
  // Ten packets of the new audio, and one more where the audio left waiting
  // fitted the new interval.
  EXPECT_GE(sender_.sent.size() - before, 10u);
  EXPECT_LE(sender_.sent.size() - before, 11u);
  EXPECT_EQ(encoder_->invalid, 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, ""), 0) << log.Dump();
}

TEST(OpusEncoderConstruct, RefusesBadCodecsAndRollsBack) {
  FakeSender sender;
  for (auto [rate, channels] : {std::pair{44100u, 2u}, std::pair{48000u, 3u}}) {
    Codec c("OPUS", rate, channels);
    EXPECT_EQ(JexOpusEncoderPlugInGetRecord()->construct(nullptr, &c.handle, &sender.base, nullptr,
                                                         JexAllocatorGetDefault()),
              nullptr);
  }
  Codec ok("OPUS", 48000, 2);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    void* e = JexOpusEncoderPlugInGetRecord()->construct(nullptr, &ok.handle, &sender.base,
                                                         nullptr, a);
    if (e == nullptr) return false;
    JexCodecPlugInRelease(e);
    return true;
  });
}

// ---- Decoder

// Encodes a tone into 20-ms Opus packets with in-band FEC, straight with
// libopus, as a peer would.
std::vector<std::vector<uint8_t>> PeerPackets(int count, bool fec = true) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(960 * 2);
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < 960; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = (int16_t)(8000 * sin(2 * M_PI * 440 * (p * 960 + i) / 48000.0));
    std::vector<uint8_t> out(4000);
    int n = opus_encode(enc, pcm.data(), 960, out.data(), 4000);
    out.resize(n > 0 ? n : 0);
    packets.push_back(out);
  }
  opus_encoder_destroy(enc);
  return packets;
}

class OpusDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoder_ = (JexOpusDecoderPlugIn*)JexOpusDecoderPlugInGetRecord()->construct(
        nullptr, &codec_.handle, &receiver_.base, nullptr, JexAllocatorGetDefault());
    ASSERT_NE(decoder_, nullptr);
    packets_ = PeerPackets(200);
  }
  void TearDown() override { JexCodecPlugInRelease(decoder_); }
  bool Receive(int index, bool marker = false, uint32_t timestampShift = 0) {
    return Decode(decoder_, Packet((uint16_t)(1000 + index), 5000 + 960 * index + timestampShift,
                                   packets_[index], marker));
  }

  FakeReceiver receiver_;
  Codec codec_{"OPUS", 48000, 2};
  JexOpusDecoderPlugIn* decoder_ = nullptr;
  std::vector<std::vector<uint8_t>> packets_;
};

// Audio the receiver asks for after a packet (its participant's video is
// later): the library's concealment in 10 ms frames, marked as added.
TEST_F(OpusDecoderTest, AudioAskedForAfterAPacketIsAddedAsConcealment) {
  for (int64_t ms : {0, 10, 20}) {
    SCOPED_TRACE(ms);
    receiver_.frames.clear();
    receiver_.stretch = ms * 1000000;
    ASSERT_TRUE(Receive((int)ms / 10, ms == 0));
    ASSERT_EQ(receiver_.frames.size(), 1u + (size_t)ms / 10);
    EXPECT_FALSE(receiver_.frames[0].stretched);
    for (size_t i = 1; i < receiver_.frames.size(); ++i) {
      EXPECT_TRUE(receiver_.frames[i].stretched);
      EXPECT_EQ(receiver_.frames[i].samples.size(), 480u * 2);  // 10 ms of stereo at 48 kHz
      EXPECT_FALSE(receiver_.frames[i].discontinuous);
    }
  }
}

// Loss cases: packets dropped in the path, what is concealed and counted.
TEST_F(OpusDecoderTest, LossesAreConcealedUpToHalfASecond) {
  struct Case {
    int lost;
    uint32_t concealed;
  };
  for (Case c : {Case{1, 1}, Case{3, 3}, Case{30, 25}, Case{100, 25}}) {
    SCOPED_TRACE(c.lost);
    receiver_.frames.clear();
    receiver_.lost = receiver_.concealed = 0;
    ASSERT_TRUE(Receive(0, true));
    ASSERT_TRUE(Receive(1));
    ASSERT_TRUE(Receive(2 + c.lost));
    EXPECT_EQ(receiver_.lost, (uint32_t)c.lost);
    EXPECT_EQ(receiver_.concealed, c.concealed);
    EXPECT_EQ(receiver_.frames.size(), 3u + c.concealed);
    for (const Received& f : receiver_.frames) {
      EXPECT_EQ(f.format, JEX_AUDIO_FORMAT_FL32);
      EXPECT_EQ(f.rate, 48000u);
      EXPECT_EQ(f.channels, 2u);
      EXPECT_EQ(f.samples.size(), 1920u);
      EXPECT_EQ(f.mime, "OPUS");
    }
    // The concealed frames sit at T - k x 960 before the packet itself.
    int64_t last = receiver_.frames.back().elapsed;
    EXPECT_EQ(last - receiver_.frames[receiver_.frames.size() - 2].elapsed, 20000000);
  }
}

TEST_F(OpusDecoderTest, MarkersRestartAndRepeatsAreDropped) {
  ASSERT_TRUE(Receive(0, true));
  EXPECT_FALSE(Receive(0));  // the same sequence number again: gap 65535
  ASSERT_TRUE(Receive(5, true));  // a marked packet only restarts tracking
  EXPECT_EQ(receiver_.lost, 0u);
  EXPECT_EQ(receiver_.concealed, 0u);
  // A timestamp jump larger than the sequence gap explains (a sender pause):
  // no concealment, the frame is discontinuous.
  ASSERT_TRUE(Receive(6, false, 96000));
  EXPECT_EQ(receiver_.concealed, 0u);
  EXPECT_TRUE(receiver_.frames.back().discontinuous);
  EXPECT_FALSE(Decode(decoder_, Packet(2000, 0, packets_[7], false, 96, false)));  // no payload
}

// A payload whose duration cannot be read is dropped before any arithmetic
// depends on it.
TEST_F(OpusDecoderTest, UnreadablePayloadsAreDropped) {
  ASSERT_TRUE(Receive(0, true));
  JexTestLogCapture log({.filter = "all@all", .category = "JexOpusDecoderPlugIn",
                         .onlyCategory = true});
  uint16_t sequence = 1001;
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0x03}, std::vector<uint8_t>{0xFF, 0xFF},
        std::vector<uint8_t>(70000, 0x10)}) {
    EXPECT_FALSE(Decode(decoder_, Packet(sequence, 5000 + 960 * (sequence - 1000), bad)));
    ++sequence;
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "duration cannot be read"), 4) << log.Dump();
  EXPECT_EQ(receiver_.lost, 0u);
}

TEST(OpusRoundTrip, EncoderToDecoderKeepsTheTone) {
  FakeSender sender;
  FakeReceiver receiver;
  Codec codec("OPUS", 48000, 2);
  void* e = JexOpusEncoderPlugInGetRecord()->construct(nullptr, &codec.handle, &sender.base,
                                                      nullptr, JexAllocatorGetDefault());
  void* d = JexOpusDecoderPlugInGetRecord()->construct(nullptr, &codec.handle, &receiver.base,
                                                      nullptr, JexAllocatorGetDefault());
  ASSERT_NE(e, nullptr);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 100; ++i) {
    JexAudioFrame f = Tone(48000, 1, 10, (uint64_t)i * 480);
    Send(e, f);
    JexAudioFrameDestruct(&f);
  }
  uint32_t timestamp = 0;
  for (size_t i = 0; i < sender.sent.size(); ++i) {
    timestamp += sender.sent[i].increment;
    EXPECT_TRUE(Decode(d, Packet((uint16_t)i, timestamp, sender.sent[i].payload,
                                 sender.sent[i].marker)));
  }
  EXPECT_GE(sender.sent.size(), 24u);  // the last 40 ms may still wait in the repacketizer
  EXPECT_EQ(receiver.frames.size(), sender.sent.size());
  // The energy of the decoded tone matches the sent one (8000 peak: RMS 0.17).
  double sum = 0;
  size_t n = 0;
  for (size_t i = 5; i < receiver.frames.size(); ++i)
    for (float s : receiver.frames[i].samples) sum += (double)s * s, ++n;
  EXPECT_NEAR(sqrt(sum / n), 8000 / 32768.0 / sqrt(2.0), 0.03);
  JexCodecPlugInRelease(e);
  JexCodecPlugInRelease(d);
}

}  // namespace

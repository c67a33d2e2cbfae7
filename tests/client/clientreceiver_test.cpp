// The client receiver on its own, packets handed in directly on the test
// clock: decoder creation and replacement, presentation times from sender
// reports, the "#ENG" energy element against computed energy, the loudest
// speaker reported once per spell at rank 1, payload types the connection
// does not know, and zero-length payloads.
#include "jex/client/jexclientreceiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/audio/common/jexaudioframe.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/os/jextime.h"
#include "rtp/rtpsessiontestutil.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

// A fake decoder: counts packets; its frames are handed in by the test.
struct Fake {
  JexCodecPlugInObject header;
};
JexDecoderRecord MakeRecord();
const JexDecoderRecord kRecord = MakeRecord();
int g_decoded = 0;

JexDecoderRecord MakeRecord() {
  JexDecoderRecord r = {};
  r.construct = [](const void*, const JexSharedPtr* codec, JexClientReceiver* receiver, void*,
                   JexAllocator*) -> void* {
    auto* d = new Fake();
    if (!JexCodecPlugInObjectConstruct(&d->header, codec, &kRecord, receiver)) {
      delete d;
      return nullptr;
    }
    return d;
  };
  r.release = [](void* o) {
    JexCodecPlugInObjectDestruct(&((Fake*)o)->header);
    delete (Fake*)o;
  };
  r.decode = [](void*, const JexRtpPacket*, const JexRtpExtensionHeaderMap*) {
    ++g_decoded;
    return true;
  };
  return r;
}

struct Loudest {
  std::vector<uint32_t> ssrcs;
};

class ClientReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_ = JexClientInitialize());
    ASSERT_TRUE(world_.ok);
    JexTimeTestClockStart(1000000000000);
    g_decoded = 0;
    JexCodecRegistryConstruct(&registry_, Heap());
    JexCodecRegistrySetDecoder(&registry_, "PCMU", &kRecord, nullptr);
    JexCodecRegistrySetDecoder(&registry_, "PCMA", &kRecord, nullptr);
    ASSERT_NE(JexClientMediaSessionConstruct(&s_, "p", "d", &world_.timers, Heap(), &loudest_),
              nullptr);
    s_.codecRegistry = &registry_;
    s_.onLoudestSpeakerChanged = [](JexClientMediaSession*, uint32_t ssrc, void*, void* u) {
      ((Loudest*)u)->ssrcs.push_back(ssrc);
    };
    s_.loudestSpeakerUserData = &loudest_;
    // An audio line receiving PCMU (0) and PCMA (8).
    JexConnection d;
    JexConnectionConstruct(&d, 1, JEX_MEDIATYPE_Audio, 2, Heap());
    d.rtcpMux = true;
    JexVector<JexTransportAddress> addresses = world_.Addresses("127.0.0.1", 0);
    JexComponent c;
    JexComponentConstruct(&c, 0, &addresses, Heap());
    JexVectorComponentPushBack(&d.components, &c);
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&addresses);
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
    for (int pt : {0, 8}) {
      JexSharedPtr codec;
      JexMediaCodecConstructFromPayloadType(&codec, pt, Heap());
      JexVectorSharedVoidPtrPushBack(&codecs, &codec);
      JexSharedPtrDestruct(&codec);
    }
    JexConnectionSetCodecs(&d, &codecs);
    JexVectorSharedVoidPtrDestruct(&codecs);
    bool built = JexMediaConnectionConstruct(&connection_, &s_.connectionConfig, &d, nullptr, "p",
                                          "d", "p conn 1", 5, nullptr, nullptr, nullptr, &s_,
                                          Heap()) != nullptr;
    ASSERT_TRUE(built);
    JexConnectionDestruct(&d);
    ASSERT_TRUE(JexClientMediaSessionAddConnection(&s_, connection_));
    for (uint32_t ssrc : {7u, 8u, 9u}) {
      std::string id = "mic" + std::to_string(ssrc);
      JexString text;
      JexStringConstructCStr(&text, id.c_str(), Heap());
      JexSource source;
      JexSourceConstruct(&source, JEX_SOURCETYPE_InteractiveAudio, &text, Heap());
      JexStringDestruct(&text);
      JexVectorSourceStreamDestruct(&source.streams);
      JexVectorSourceStreamConstructDefault(&source.streams, Heap());
      JexSourceStream st;
      JexSourceStreamConstruct(&st, ssrc, Heap());
      JexVectorSourceStreamPushBack(&source.streams, &st);
      JexSourceStreamDestruct(&st);
      ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&s_, &source, "", nullptr));
      JexSourceDestruct(&source);
    }
  }
  void TearDown() override {
    JexClientMediaSessionDestruct(&s_);
    JexMediaConnectionDestruct(&connection_);
    JexCodecRegistryDestruct(&registry_);
    JexTimeTestClockStop();
    if (module_) JexClientUninitialize();
  }
  // Hands a packet to the receiver of ssrc; energy: an "#ENG" element.
  void Receive(uint32_t ssrc, uint8_t pt, uint16_t seq, size_t length = 160,
               std::vector<uint8_t> energy = {}) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, ssrc);
    ASSERT_NE(r, nullptr);
    TestRtp header(ssrc, seq, pt, 160u * seq);
    TestBuffer payload(std::vector<uint8_t>(length, 0xFF));
    JexMediaPayload map;
    ASSERT_TRUE(JexMediaPayloadConstructFromPayload(&map, &header.p, &payload.buffer, connection_,
                                                    Heap()));
    if (!energy.empty()) {
      JexMediaPayloadDescription d;
      JexMediaPayloadDescriptionConstructSized(&d, JEX_MEDIA_PAYLOAD_KEY('#', 'E', 'N', 'G'),
                                               energy.size(), Heap());
      memcpy(d.data.data, energy.data(), energy.size());
      JexMediaPayloadInsert(&map, JEX_MEDIA_PAYLOAD_KEY('#', 'E', 'N', 'G'), &d);
      JexMediaPayloadDescriptionDestruct(&d);
    }
    JexClientReceiverReceivePacket(r, connection_, &header.p, &map);
    JexMediaPayloadDestruct(&map);
    JexClientReceiverRelease(r);
  }
  // An audio frame of the receiver's decoder, of amplitude amp (in16).
  int32_t FrameEnergy(uint32_t ssrc, int16_t amp) {
    std::vector<int16_t> samples(160, amp);
    JexAudioFrame f;
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_IN16, samples.data(), samples.size() * 2,
                               samples.size(), 8000, 1, nullptr, Heap());
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, ssrc);
    JexClientReceiverProcessMedia(r, &f, false);
    JexClientReceiverRelease(r);
    int32_t e = JexAudioFrameGetEnergy(&f);
    JexAudioFrameDestruct(&f);
    return e;
  }

  bool module_ = false;
  RtpSessionWorld world_;
  JexCodecRegistry registry_;
  JexClientMediaSession s_;
  JexMediaConnection* connection_ = nullptr;
  Loudest loudest_;
};

TEST_F(ClientReceiverTest, DecoderFollowsThePayloadTypeAndUnknownTypesAreDropped) {
  JexTestLogCapture log("debug@JexClientReceiver");
  Receive(7, 0, 1);
  Receive(7, 0, 2);
  Receive(7, 8, 3);
  Receive(7, 99, 4);
  Receive(7, 8, 5, 0);
  EXPECT_EQ(g_decoded, 3);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Creating PCMU decoder for source mic7 (ssrc 7)"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Creating PCMA decoder for source mic7 (ssrc 7), "
                                         "replacing PCMU decoder"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Received unexpected payload type 99 from source mic7"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "has zero-length payload"), 1);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.packetsReceived, 5u);
  EXPECT_EQ(stats.payloadBytesReceived, 4u * 160);
  EXPECT_EQ(stats.bytesReceived, 4u * 160 + 5 * 12);
  EXPECT_EQ(stats.packetRate, 5u);
  EXPECT_STREQ(JexStringGetCStr(&JexMediaCodecGet(&stats.codec)->name), "PCMA");
  JexClientStreamStatsDestruct(&stats);
  // The decoder cache's clear drops it; the next packet makes a new one.
  JexClientReceiverClearDecoder(r);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Destroying PCMA decoder for source mic7 (ssrc 7)"), 1);
  JexClientReceiverRelease(r);
  Receive(7, 0, 6);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Creating PCMU decoder for source mic7 (ssrc 7)"), 2);
}

TEST_F(ClientReceiverTest, PresentationTimesFollowSenderReports) {
  Receive(7, 0, 1);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 8000), INT64_MAX);
  // 2001-09-09 01:46:40 UTC and a half second, at RTP 1000.
  uint64_t ntp = ((uint64_t)(1000000000u + 2208988800u) << 32) | 0x80000000u;
  JexClientReceiverProcessSenderReport(r, ntp, 1000);
  struct {
    uint32_t rtp;
    int64_t expected;
  } cases[] = {{1000, 1000000000500000000},
               {9000, 1000000001500000000},
               {0xFFFFFFFFu - 6999, 1000000000500000000 - 1000000000}};  // 8000 ticks back
  for (auto c : cases) EXPECT_EQ(JexClientReceiverGetPresentationTime(r, c.rtp), c.expected);
  JexClientReceiverProcessSenderReport(r, 0, 5);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 1000), INT64_MAX);
  // The decoder's wall clock is the presentation time.
  EXPECT_EQ(r->ops->getWallClockTime(r, 1000), INT64_MAX);
  JexClientReceiverRelease(r);
}

TEST_F(ClientReceiverTest, EnergyComesFromTheExtensionElseFromTheSamples) {
  Receive(7, 0, 1, 160, {0x8A, 1});  // -10 dB, speech
  EXPECT_EQ(FrameEnergy(7, 1000), -10);
  Receive(7, 0, 2);
  int32_t computed = FrameEnergy(7, 1000);
  EXPECT_NE(computed, -10);
  EXPECT_LT(computed, 0);
  // An element of another length is not read.
  Receive(7, 0, 3, 160, {0x8A});
  EXPECT_EQ(FrameEnergy(7, 1000), computed);
}

TEST_F(ClientReceiverTest, TheLoudestSpeakerIsReportedOncePerSpell) {
  for (uint32_t ssrc : {7u, 8u}) Receive(ssrc, 0, 1);
  auto tick = [&](int16_t a7, int16_t a8) {
    FrameEnergy(7, a7);
    FrameEnergy(8, a8);
    JexTimeTestClockAdvance(100000000);
  };
  for (int i = 0; i < 15; ++i) tick(8000, 100);  // 1.5 s with 7 loudest
  EXPECT_EQ(loudest_.ssrcs, std::vector<uint32_t>{7});
  for (int i = 0; i < 15; ++i) tick(8000, 100);  // still loudest: no new report
  EXPECT_EQ(loudest_.ssrcs, std::vector<uint32_t>{7});
  for (int i = 0; i < 15; ++i) tick(100, 8000);  // 8 takes over
  EXPECT_EQ(loudest_.ssrcs, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(s_.loudestSpeaker, 8);
}

}  // namespace

// The client receiver on its own, packets handed in directly on the test
// clock: decoder creation and replacement, presentation times from sender
// reports, the "#ENG" energy element against computed energy, the loudest
// speaker reported once per spell at rank 1, payload types the connection
// does not know, and zero-length payloads; RTCP feedback dispatched to the
// local senders (NACK, PLI, FIR, show) and the receivers (sender reports);
// lip sync: a participant's audio held back as long as its video is shown
// later, bounded, streams without sender reports left alone, a sender
// report whose time jumps refused until confirmed; a video decoder's
// pictures weighed by the session's resource manager.
#include "jex/client/jexclientreceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/audio/common/jexaudioframe.h"
#include "jex/client/jexcodecplugin.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/rtp/jexrtcppacket_impl.h"
#include "jex/utils/jexstringpair.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/video/plugin/client/jexvideodecoderplugin.h"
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
  // Rates that show which format was asked about.
  r.getBitRatesForFormat = [](void*, const JexCodecFormat* f, JexCodecBitRates* out) {
    out->maximum = f->width * f->height;
    out->nominal = f->frameRate * 1000;
    out->actual = 7;
  };
  return r;
}

// The same fake decoder with a NACK window, as a video decoder has.
JexDecoderRecord MakeWindowRecord();
const JexDecoderRecord kWindowRecord = MakeWindowRecord();

// A fake decoder object of the record self.
template <const JexDecoderRecord* self>
void* ConstructFake(const void*, const JexSharedPtr* codec, JexClientReceiver* receiver, void*,
                    JexAllocator*) {
  auto* d = new Fake();
  if (!JexCodecPlugInObjectConstruct(&d->header, codec, self, receiver)) {
    delete d;
    return nullptr;
  }
  return d;
}

JexDecoderRecord MakeWindowRecord() {
  JexDecoderRecord r = MakeRecord();
  r.construct = &ConstructFake<&kWindowRecord>;
  r.getNackWindowCount = [](void*) { return 1024u; };
  return r;
}

// A decoder that asks at once for every packet missing before the one it
// gets, as the video decoders do.
JexDecoderRecord MakeAskingRecord();
const JexDecoderRecord kAskingRecord = MakeAskingRecord();
std::vector<uint16_t> g_decodedSequence;

JexDecoderRecord MakeAskingRecord() {
  JexDecoderRecord r = MakeWindowRecord();
  r.construct = &ConstructFake<&kAskingRecord>;
  r.decode = [](void* o, const JexRtpPacket* p, const JexRtpExtensionHeaderMap*) {
    auto* receiver = (JexClientReceiver*)((Fake*)o)->header.owner;
    if (!g_decodedSequence.empty())
      for (uint16_t n = (uint16_t)(g_decodedSequence.back() + 1);
           (int16_t)(uint16_t)(p->sequenceNumber - n) > 0; ++n)
        (void)JexClientReceiverSendNack_(receiver, n);
    g_decodedSequence.push_back(p->sequenceNumber);
    ++g_decoded;
    return true;
  };
  return r;
}

// A decoder that keeps the statistics callback it is given, as the video
// decoders do; the test reports its pictures through it.
struct StatsCallback {
  JexCodecStatsCallback callback = nullptr;
  void* context = nullptr;
  void* object = nullptr;
};
StatsCallback g_statsCallback;
JexDecoderRecord MakeReportingRecord();
const JexDecoderRecord kReportingRecord = MakeReportingRecord();

JexDecoderRecord MakeReportingRecord() {
  JexDecoderRecord r = MakeWindowRecord();
  r.construct = &ConstructFake<&kReportingRecord>;
  r.setStatsCallback = [](void* o, JexCodecStatsCallback callback, void* context) {
    g_statsCallback.callback = callback;
    g_statsCallback.context = context;
    g_statsCallback.object = callback != nullptr ? o : nullptr;
  };
  return r;
}

struct Loudest {
  std::vector<uint32_t> ssrcs;
};

class ClientReceiverTest : public ::testing::Test {
 protected:
  // The connection's own payload type of a codec, or 255.
  uint8_t LocalPayloadType(const char* codec) {
    uint8_t type = 255;
    JexCriticalSectionEnter(&connection_->lock);
    for (const JexPayloadEntry* e = connection_->localDescription.payloads.begin;
         e != connection_->localDescription.payloads.end; ++e)
      if (JexStringEqualCStr(&JexMediaCodecGet(&e->codec)->name, codec))
        type = (uint8_t)e->payloadType;
    JexCriticalSectionLeave(&connection_->lock);
    return type;
  }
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
    LoopbackLine(&d, 1, JEX_MEDIATYPE_Audio);
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
    for (int pt : {0, 8}) {
      JexSharedPtr codec;
      JexMediaCodecConstructFromPayloadType(&codec, pt, Heap());
      JexVectorSharedVoidPtrPushBack(&codecs, &codec);
      JexSharedPtrDestruct(&codec);
    }
    {
      JexSharedPtr fec;  // for the FEC test's stream
      JexMediaCodecConstructUlpfec(&fec, JEX_MEDIATYPE_Audio, 8000, Heap());
      JexVectorSharedVoidPtrPushBack(&codecs, &fec);
      JexSharedPtrDestruct(&fec);
    }
    {
      JexSharedPtr rtx;  // for the probe test's stream: repeats of PCMA
      JexMediaCodecConstructRtx(&rtx, JEX_MEDIATYPE_Audio, 8000, Heap());
      JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, codecs.begin + 1);
      JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
      JexSharedPtrDestruct(&rtx);
    }
    JexConnectionSetCodecs(&d, &codecs);
    JexVectorSharedVoidPtrDestruct(&codecs);
    bool built = JexMediaConnectionConstruct(&connection_, &s_.connectionConfig, &d, nullptr, "p",
                                          "d", "p conn 1", 5, nullptr, nullptr, nullptr, &s_,
                                          Heap()) != nullptr;
    ASSERT_TRUE(built);
    JexConnectionDestruct(&d);
    ASSERT_TRUE(JexClientMediaSessionAddConnection(&s_, connection_));
    for (uint32_t ssrc : {7u, 8u, 9u})
      ASSERT_TRUE(RegisterStream(("mic" + std::to_string(ssrc)).c_str(), ssrc, 0));
  }
  void TearDown() override {
    JexClientMediaSessionDestruct(&s_);
    if (afterSession_) afterSession_();
    afterSession_ = nullptr;
    if (video_ != nullptr) JexMediaConnectionDestruct(&video_);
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
  // Packets 1000 and 1003 of a stream, heard by the RTCP session as the
  // RTP session would tell it and handed to the receiver: 1001 and 1002
  // are missing.
  void ReceiveAroundAGap(uint32_t ssrc, uint8_t pt) {
    for (uint16_t n : {1000, 1003}) {
      TestRtp header(ssrc, n, pt, 160u * n);
      TestBuffer payload(std::vector<uint8_t>(160, 0xFF));
      (void)JexRtcpSessionRtpReceived(&connection_->session.rtcp, &header.p, &payload.buffer, 8000,
                                      nullptr, JexTimeGetCurrentMonotonicTime());
      Receive(ssrc, pt, n);
    }
  }
  // Registers a remote audio source of one stream (secondary 0: none) of
  // a participant.
  bool RegisterStream(const char* id, uint32_t ssrc, uint32_t secondary,
                      const char* participant = "",
                      JexSourceType type = JEX_SOURCETYPE_InteractiveAudio) {
    JexString text;
    JexStringConstructCStr(&text, id, Heap());
    JexSource source;
    JexSourceConstruct(&source, type, &text, Heap());
    JexStringDestruct(&text);
    JexVectorSourceStreamDestruct(&source.streams);
    JexVectorSourceStreamConstructDefault(&source.streams, Heap());
    JexSourceStream st;
    JexSourceStreamConstruct(&st, ssrc, Heap());
    st.secondarySsrc = secondary;
    st.hasSecondarySsrc = secondary != 0;
    bool ok = JexVectorSourceStreamPushBack(&source.streams, &st) &&
              JexClientMediaSessionRegisterRemoteSource(&s_, &source, participant, nullptr);
    JexSourceStreamDestruct(&st);
    JexSourceDestruct(&source);
    return ok;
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

  // A line of that id and kind with one component on loopback, RTCP muxed.
  void LoopbackLine(JexConnection* d, uint32_t id, JexMediaType type) {
    JexConnectionConstruct(d, id, type, 2, Heap());
    d->rtcpMux = true;
    JexVector<JexTransportAddress> addresses = world_.Addresses("127.0.0.1", 0);
    JexComponent c;
    JexComponentConstruct(&c, 0, &addresses, Heap());
    JexVectorComponentPushBack(&d->components, &c);
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&addresses);
  }

  // A video line beside the audio one, so that video sources can be
  // registered (their packets come in on the audio line's payload types).
  void AddVideoLine() {
    JexConnection d;
    LoopbackLine(&d, 2, JEX_MEDIATYPE_Video);
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
    JexSharedPtr codec;
    JexMediaCodecConstructFromPayloadType(&codec, 8, Heap());
    JexVectorSharedVoidPtrPushBack(&codecs, &codec);
    JexSharedPtrDestruct(&codec);
    JexConnectionSetCodecs(&d, &codecs);
    JexVectorSharedVoidPtrDestruct(&codecs);
    bool built = JexMediaConnectionConstruct(&video_, &s_.connectionConfig, &d, nullptr, "p", "d",
                                             "p conn 2", 5, nullptr, nullptr, nullptr, &s_,
                                             Heap()) != nullptr;
    JexConnectionDestruct(&d);
    ASSERT_TRUE(built);
    ASSERT_TRUE(JexClientMediaSessionAddConnection(&s_, video_));
  }

  bool module_ = false;
  RtpSessionWorld world_;
  JexCodecRegistry registry_;
  JexClientMediaSession s_;
  JexMediaConnection* connection_ = nullptr;
  JexMediaConnection* video_ = nullptr;
  Loudest loudest_;
  // A local microphone "local-mic" sending on SSRC 0x51.
  bool RegisterLocalMic() {
    JexString id;
    JexStringConstructCStr(&id, "local-mic", Heap());
    JexSource mic;
    JexSourceConstruct(&mic, JEX_SOURCETYPE_InteractiveAudio, &id, Heap());
    JexStringDestruct(&id);
    JexVectorSourceStreamDestruct(&mic.streams);
    JexVectorSourceStreamConstructDefault(&mic.streams, Heap());
    JexSourceStream st;
    JexSourceStreamConstruct(&st, 0x51, Heap());
    JexVectorSourceStreamPushBack(&mic.streams, &st);
    JexSourceStreamDestruct(&st);
    unsigned result = 9;
    bool ok = JexClientMediaSessionRegisterLocalSource(&s_, &mic, nullptr, &result) != nullptr;
    JexSourceDestruct(&mic);
    return ok;
  }
  std::function<void()> afterSession_;  // checks of what the session's end logged
};

TEST_F(ClientReceiverTest, DecoderFollowsThePayloadTypeAndUnknownTypesAreDropped) {
  std::vector<std::string> events;
  ASSERT_TRUE(JexClientMediaSessionAddDecoderCreatedListener(
      &s_,
      [](JexClientMediaSession*, const JexSource* source, uint32_t, void*, void* user, void*) {
        ((std::vector<std::string>*)user)->push_back("created " +
                                                     std::string(JexStringGetCStr(&source->id)));
      },
      &events));
  ASSERT_TRUE(JexClientMediaSessionAddDecoderDestroyedListener(
      &s_,
      [](JexClientMediaSession*, const JexSource* source, uint32_t, void*, void* user, void*) {
        ((std::vector<std::string>*)user)->push_back("destroyed " +
                                                     std::string(JexStringGetCStr(&source->id)));
      },
      &events));
  auto log = std::make_shared<JexTestLogCapture>("debug@JexClientReceiver");
  Receive(7, 0, 1);
  Receive(7, 0, 2);
  Receive(7, 8, 3);
  Receive(7, 99, 4);
  Receive(7, 8, 5, 0);
  EXPECT_EQ(g_decoded, 3);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, "Creating PCMU decoder for source mic7 (ssrc 7)"), 1);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, "Creating PCMA decoder for source mic7 (ssrc 7), "
                                         "replacing PCMU decoder"),
            1);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_ERROR, "Received unexpected payload type 99 from source mic7"),
            1);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, "has zero-length payload"), 1);
  afterSession_ = [log] {
    EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, "22 packets from source mic7 (ssrc 7) were dropped for "
                                           "want of a decoder"),
              1);
  };
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.packetsReceived, 5u);
  EXPECT_EQ(stats.payloadBytesReceived, 4u * 160);
  EXPECT_EQ(stats.bytesReceived, 4u * 160 + 5 * 12);
  EXPECT_EQ(stats.packetRate, 5u);
  EXPECT_STREQ(JexStringGetCStr(&JexMediaCodecGet(&stats.codec)->name), "PCMA");
  JexClientStreamStatsDestruct(&stats);
  // A stream of an unexpected type is logged at its first packet only, and
  // counted; another type gets its own line.
  for (uint16_t q = 6; q < 26; ++q) Receive(7, 99, q);
  Receive(7, 98, 26);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_ERROR, "Received unexpected payload type 99 from source mic7"),
            1);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_ERROR, "Received unexpected payload type 98 from source mic7"),
            1);
  // A session keeps no shared decode pool: its receivers offer none, and a
  // video decoder works on a dispatcher thread of its own.
  EXPECT_EQ(JexClientReceiverGetDecodePool(r), nullptr);
  // The decoder cache's clear drops it; the next packet makes a new one.
  JexClientReceiverClearDecoder(r);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, "Destroying PCMA decoder for source mic7 (ssrc 7)"), 1);
  JexClientReceiverRelease(r);
  Receive(7, 0, 6);
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, "Creating PCMU decoder for source mic7 (ssrc 7)"), 2);
  // PCMU, PCMA replacing it, the cache's clear, PCMU again.
  EXPECT_EQ(events, (std::vector<std::string>{"created mic7", "destroyed mic7", "created mic7",
                                              "destroyed mic7", "created mic7"}));
}

// The layers a decoder names through the receiver's owner operations are the
// stream's figures until its decoder goes: a replacing decoder and the
// decoder cache's clear start again from none.
// The statistics name the size of the picture shown last, and the decoders'
// figures say whether the source is a shared application, as the sender's
// "ContentType" property tells.
TEST_F(ClientReceiverTest, StatisticsCarryThePictureSizeAndTheSharedApplication) {
  struct Case {
    uint32_t ssrc;
    const char* contentType;  // null: no such property
    bool appContentShare;
  } cases[] = {
      {20, "AppContentShare", true},
      {21, "AppContentHFRShare", false},
      {22, "VideoContent", false},
      {23, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssrc);
    JexString id;
    JexStringConstructCStr(&id, ("share" + std::to_string(c.ssrc)).c_str(), Heap());
    // The fixture's one line is an audio line: the source rides on it, the
    // receiver's figures do not depend on the source's kind.
    JexSource source;
    JexSourceConstruct(&source, JEX_SOURCETYPE_InteractiveAudio, &id, Heap());
    JexStringDestruct(&id);
    JexVectorSourceStreamDestruct(&source.streams);
    JexVectorSourceStreamConstructDefault(&source.streams, Heap());
    JexSourceStream st;
    JexSourceStreamConstruct(&st, c.ssrc, Heap());
    JexVectorSourceStreamPushBack(&source.streams, &st);
    JexSourceStreamDestruct(&st);
    ASSERT_TRUE(
        JexVectorStringPairPushBackCStr(&source.properties, "Other", "AppContentShare", Heap()));
    if (c.contentType != nullptr) {
      ASSERT_TRUE(JexVectorStringPairPushBackCStr(&source.properties, "ContentType", c.contentType,
                                                  Heap()));
    }
    ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&s_, &source, "", nullptr));
    JexSourceDestruct(&source);

    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, c.ssrc);
    ASSERT_NE(r, nullptr);
    JexCodecStreamStats figures = {};
    ASSERT_TRUE(JexClientReceiverGetStreamStats(r, &figures));
    EXPECT_EQ(figures.appContentShare, c.appContentShare);
    EXPECT_EQ(figures.width, 0u);
    for (auto size : {std::make_pair(640u, 360u), std::make_pair(1280u, 720u)}) {
      JexVideoFrame frame;
      ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(
          &frame, JexVideoFourcc("I420"), size.first, size.second, nullptr, 0, nullptr,
          JexAllocatorGetDefault(), JexAllocatorGetDefault()));
      JexClientReceiverProcessMedia(r, &frame, true);
      JexVideoFrameDestruct(&frame);
      JexClientStreamStats stats;
      ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
      EXPECT_EQ(stats.frameWidth, size.first);
      EXPECT_EQ(stats.frameHeight, size.second);
      JexClientStreamStatsDestruct(&stats);
      ASSERT_TRUE(JexClientReceiverGetStreamStats(r, &figures));
      EXPECT_EQ(figures.width, size.first);
      EXPECT_EQ(figures.height, size.second);
    }
    // A frame that is not a picture leaves the size alone.
    JexClientReceiverProcessMedia(r, nullptr, true);
    ASSERT_TRUE(JexClientReceiverGetStreamStats(r, &figures));
    EXPECT_EQ(figures.width, 1280u);
    JexClientReceiverRelease(r);
  }
}

TEST_F(ClientReceiverTest, DecodedLayersStayUntilTheDecoderGoes) {
  auto layers = [&](uint32_t* spatial, uint32_t* temporal) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
    JexClientStreamStats stats;
    ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
    *spatial = stats.spatialLayers;
    *temporal = stats.temporalLayers;
    JexClientStreamStatsDestruct(&stats);
    JexClientReceiverRelease(r);
  };
  auto name = [&](uint32_t spatial, uint32_t temporal) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
    JexClientReceiverSetDecodedLayers(r, spatial, temporal);
    JexClientReceiverRelease(r);
  };
  uint32_t spatial = 9, temporal = 9;
  Receive(7, 0, 1);
  layers(&spatial, &temporal);
  EXPECT_EQ(spatial, 0u);
  EXPECT_EQ(temporal, 0u);
  name(2, 3);
  layers(&spatial, &temporal);
  EXPECT_EQ(spatial, 2u);
  EXPECT_EQ(temporal, 3u);
  name(1, 3);  // the top layer no longer arrives
  layers(&spatial, &temporal);
  EXPECT_EQ(spatial, 1u);
  Receive(7, 8, 2);  // PCMA replaces the decoder
  layers(&spatial, &temporal);
  EXPECT_EQ(spatial, 0u);
  EXPECT_EQ(temporal, 0u);
  name(3, 1);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
  JexClientReceiverClearDecoder(r);
  JexClientReceiverRelease(r);
  layers(&spatial, &temporal);
  EXPECT_EQ(spatial, 0u);
  EXPECT_EQ(temporal, 0u);
}

// The receiver sets the connection's NACK window to its decoder's figure
// before each packet: a decoder without one (0) leaves NACK tracking off,
// so that asking for a lost packet fails; with a window the request
// reaches the RTCP session and is counted.
TEST_F(ClientReceiverTest, NacksReachTheConnectionOnlyWithTheDecodersNackWindow) {
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kWindowRecord, nullptr);
  struct Case {
    const char* name;
    uint32_t ssrc;
    uint8_t payloadType;
    bool sent;
    const char* logged;
  } cases[] = {
      {"no window (PCMU)", 7, 0, false, "Failure sending NACK request for packet 1001 of source 7"},
      {"window of 1024 (PCMA)", 8, 8, true,
       "Requested new NACK request for packet 1001 of source 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveAroundAGap(c.ssrc, c.payloadType);
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, c.ssrc);
    ASSERT_NE(r, nullptr);
    JexTestLogCapture log("debug@JexClientReceiver");
    EXPECT_EQ(JexClientReceiverSendNack_(r, 1001), c.sent);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, c.logged), 1);
    EXPECT_EQ(JexClientReceiverIsNackPending(r, 1001), c.sent);
    JexClientStreamStats stats;
    ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
    EXPECT_EQ(stats.newNacksRequested, c.sent ? 1u : 0u);
    JexClientStreamStatsDestruct(&stats);
    JexClientReceiverRelease(r);
  }
}

// A connection whose answer dropped `nack` takes no request for a lost
// packet: the receiver sends none (said once) and tells its decoders not to
// ask or wait for repairs.
TEST_F(ClientReceiverTest, NoNackIsSentWhereTheAnswerDroppedNack) {
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kWindowRecord, nullptr);
  __atomic_store_n(&connection_->nackTaken, false, __ATOMIC_RELAXED);
  ReceiveAroundAGap(8, 8);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 8);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(JexClientReceiverCanAskForPackets(r));
  JexTestLogCapture log("debug@JexClientReceiver");
  EXPECT_FALSE(JexClientReceiverSendNack_(r, 1001));
  EXPECT_FALSE(JexClientReceiverSendNack_(r, 1002));
  EXPECT_FALSE(JexClientReceiverIsNackPending(r, 1001));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Not asking for lost packets of source 8"), 1);
  // A renegotiated answer that takes them again: asked as before.
  __atomic_store_n(&connection_->nackTaken, true, __ATOMIC_RELAXED);
  Receive(8, 8, 1004);
  EXPECT_TRUE(JexClientReceiverCanAskForPackets(r));
  EXPECT_TRUE(JexClientReceiverSendNack_(r, 1001));
  JexClientReceiverRelease(r);
}

// An answer that keeps `nack` for other codecs only (as for video beside
// audio) takes no request for this stream's codec: the receiver sends none.
TEST_F(ClientReceiverTest, NoNackIsSentForACodecTheAnswerKeptNoNackFor) {
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kWindowRecord, nullptr);
  __atomic_store_n(&connection_->nackTaken, true, __ATOMIC_RELAXED);
  __atomic_and_fetch(&connection_->nackPayloadTypes[0], ~((uint64_t)1 << 8), __ATOMIC_RELAXED);
  ReceiveAroundAGap(8, 8);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 8);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(JexClientReceiverCanAskForPackets(r));
  EXPECT_FALSE(JexClientReceiverSendNack_(r, 1001));
  EXPECT_FALSE(JexClientReceiverIsNackPending(r, 1001));
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.nacksSent, 0u);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
}

// A receiver asks again only for packets from its first one on: a stream
// joined in the middle has nothing to recover from before it. Late packets
// older than the first move the start back; the count wraps at 65536.
TEST_F(ClientReceiverTest, NacksStartAtTheFirstPacketReceived) {
  struct Case {
    const char* name;
    std::vector<uint16_t> received;
    std::vector<uint16_t> asked;     // reach the connection
    std::vector<uint16_t> refused;  // precede the first packet
  } cases[] = {
      {"gap after the first", {1000, 1003}, {1001, 1002}, {999, 990, 1}},
      {"late packet moves the start", {1000, 1003, 995}, {996, 999}, {994, 900}},
      {"across the wrap", {65530, 3}, {65535, 0, 2}, {65529, 65000}},
  };
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 8);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(JexClientReceiverPrecedesFirstPacket(r, 5)) << "nothing received yet";
  JexClientReceiverRelease(r);
  uint32_t ssrc = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(ssrc, 9u);
    for (uint16_t n : c.received) Receive(ssrc, 0, n);
    JexClientReceiver* receiver = JexClientMediaSessionFindReceiver(&s_, ssrc);
    ASSERT_NE(receiver, nullptr);
    JexTestLogCapture log("debug@JexClientReceiver");
    for (uint16_t n : c.asked) {
      EXPECT_FALSE(JexClientReceiverPrecedesFirstPacket(receiver, n)) << n;
      (void)JexClientReceiverSendNack_(receiver, n);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "NACK request for packet " + std::to_string(n) +
                                                 " of source " + std::to_string(ssrc)),
                1)
          << n;
    }
    for (uint16_t n : c.refused) {
      EXPECT_TRUE(JexClientReceiverPrecedesFirstPacket(receiver, n)) << n;
      EXPECT_FALSE(JexClientReceiverSendNack_(receiver, n)) << n;
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Not asking for packet " + std::to_string(n) +
                                                  " of source " + std::to_string(ssrc) +
                                                  ": it precedes the first packet received"),
                1)
          << n;
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "NACK request for packet " + std::to_string(n) + " "),
                0)
          << n;
    }
    JexClientReceiverRelease(receiver);
    ++ssrc;
  }
}

// A stream protected by ULPFEC on its secondary SSRC: the packet lost
// between two received ones is asked for at once, and the FEC packet that
// follows them rebuilds it before the RTCP session's feedback goes out:
// the request is withdrawn, so the packet is never asked for on the wire,
// and it is decoded and counted as repaired by FEC.
TEST_F(ClientReceiverTest, APacketRebuiltFromFecIsDecodedAndNotAskedFor) {
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kAskingRecord, nullptr);
  g_decodedSequence.clear();
  ASSERT_TRUE(RegisterStream("protected", 20, 21));
  uint8_t fecType = LocalPayloadType("ulpfec");
  ASSERT_NE(fecType, 255);
  // The sender's three packets and the FEC packet over them.
  std::vector<TestBuffer*> payloads;
  std::vector<TestRtp*> headers;
  JexUlpFecGenerator generator;
  JexUlpFecGeneratorConstruct(&generator, Heap());
  JexVector<JexSharedPtr> finished;
  JexVectorSharedVoidPtrConstructDefault(&finished, Heap());
  for (uint16_t n = 100; n <= 102; ++n) {
    headers.push_back(new TestRtp(20, n, 8, 160u * n));
    payloads.push_back(new TestBuffer(std::vector<uint8_t>(160, (uint8_t)n)));
    ASSERT_TRUE(JexUlpFecGeneratorAddPacket(&generator, &headers.back()->p,
                                            &payloads.back()->buffer, n == 102, nullptr,
                                            &finished));
  }
  ASSERT_EQ(JexVectorGetSize(&finished), 1u);
  JexDataBuffer fecPayload;
  JexDataBufferConstructDefault(&fecPayload);
  ASSERT_TRUE(JexUlpFecPacketWrite((const JexUlpFecPacket*)JexSharedPtrGet(finished.begin),
                                   &fecPayload, Heap()));
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 20);
  ASSERT_NE(r, nullptr);
  auto hand = [&](const JexRtpPacket* h, const JexDataBuffer* payload) {
    // The RTCP session hears the stream as the RTP session would tell it.
    if (h->ssrc == 20)
      (void)JexRtcpSessionRtpReceived(&connection_->session.rtcp, h, payload, 8000, nullptr,
                                      JexTimeGetCurrentMonotonicTime());
    JexMediaPayload map;
    ASSERT_TRUE(JexMediaPayloadConstructFromPayload(&map, h, payload, connection_, Heap()));
    JexClientReceiverReceivePacket(r, connection_, h, &map);
    JexMediaPayloadDestruct(&map);
  };
  JexTestLogCapture log("debug@JexClientReceiver");
  hand(&headers[0]->p, &payloads[0]->buffer);
  hand(&headers[2]->p, &payloads[2]->buffer);
  EXPECT_TRUE(JexClientReceiverIsNackPending(r, 101)) << "asked for at once";
  TestRtp fec(21, 5000, fecType, headers[2]->p.timestamp);
  hand(&fec.p, &fecPayload);
  EXPECT_FALSE(JexClientReceiverIsNackPending(r, 101));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Cleared NACK request for packet 101 of source 20"), 1);
  EXPECT_EQ(g_decodedSequence, (std::vector<uint16_t>{100, 102, 101}));
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.fecRecovered, 1u);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
  JexDataBufferDestruct(&fecPayload);
  JexVectorSharedVoidPtrDestruct(&finished);
  JexUlpFecGeneratorDestruct(&generator);
  for (TestRtp* h : headers) delete h;
  for (TestBuffer* b : payloads) delete b;
}

// The sender's probes of its path reach a receiver as RTP padding alone
// on the stream's RTX SSRC: each is dropped without a word, never decoded,
// and the stream's repair goes on around them (a repeat of a lost packet
// on the same SSRC is decoded).
TEST_F(ClientReceiverTest, PaddingAloneOnTheRtxStreamIsNeverDecoded) {
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kAskingRecord, nullptr);
  g_decodedSequence.clear();
  ASSERT_TRUE(RegisterStream("probed", 20, 21));
  const uint8_t rtxType = LocalPayloadType("rtx");
  ASSERT_NE(rtxType, 255);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 20);
  ASSERT_NE(r, nullptr);
  auto hand = [&](const JexRtpPacket* h, const JexDataBuffer* payload) {
    JexMediaPayload map;
    ASSERT_TRUE(JexMediaPayloadConstructFromPayload(&map, h, payload, connection_, Heap()));
    JexClientReceiverReceivePacket(r, connection_, h, &map);
    JexMediaPayloadDestruct(&map);
  };
  JexTestLogCapture log("debug@JexClientReceiver");
  TestRtp first(20, 100, 8, 16000);
  TestBuffer media(std::vector<uint8_t>(160, 0x55));
  hand(&first.p, &media.buffer);
  TestBuffer none(std::vector<uint8_t>{});
  for (uint8_t padding : {255, 40, 1}) {
    SCOPED_TRACE((int)padding);
    TestRtp probe(21, (uint16_t)(600 + padding), rtxType, 16000);
    probe.p.paddingCount = padding;
    hand(&probe.p, &none.buffer);
  }
  EXPECT_EQ(g_decodedSequence, std::vector<uint16_t>{100}) << "no probe decoded";
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, ""), 0) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ssrc 21"), 0) << log.Dump();
  // 101 lost, 102 came, 101 repeated on the RTX SSRC.
  TestRtp third(20, 102, 8, 16320);
  hand(&third.p, &media.buffer);
  TestRtp repeat(21, 700, rtxType, 16160);
  std::vector<uint8_t> carried = {0, 101};
  carried.insert(carried.end(), 160, 0x66);
  TestBuffer repeated(carried);
  hand(&repeat.p, &repeated.buffer);
  EXPECT_EQ(g_decodedSequence, (std::vector<uint16_t>{100, 102, 101}));
  JexClientReceiverRelease(r);
}

// A stream whose FEC has been coming: a packet lost within a frame is not
// asked for while the FEC that follows the frame may still rebuild it.
// Rebuilt, it is never asked for, however late the FEC came; a FEC packet
// that covers it without rebuilding it (two lost of its group) sends the
// request at once; with the FEC itself lost, the request goes once the
// short wait is over, as the next packet arrives or the next request is
// made, and a request made again goes at once.
TEST_F(ClientReceiverTest, ANackWaitsForTheFecOfItsFrame) {
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kAskingRecord, nullptr);
  g_decodedSequence.clear();
  ASSERT_TRUE(RegisterStream("protected", 20, 21));
  uint8_t fecType = LocalPayloadType("ulpfec");
  ASSERT_NE(fecType, 255);
  JexTimeTestClockStart(JexTimeGetCurrentMonotonicTime());
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 20);
  ASSERT_NE(r, nullptr);
  std::vector<std::unique_ptr<TestRtp>> headers;
  std::vector<std::unique_ptr<TestBuffer>> payloads;
  auto hand = [&](const JexRtpPacket* h, const JexDataBuffer* payload) {
    if (h->ssrc == 20)
      (void)JexRtcpSessionRtpReceived(&connection_->session.rtcp, h, payload, 8000, nullptr,
                                      JexTimeGetCurrentMonotonicTime());
    JexMediaPayload map;
    ASSERT_TRUE(JexMediaPayloadConstructFromPayload(&map, h, payload, connection_, Heap()));
    JexClientReceiverReceivePacket(r, connection_, h, &map);
    JexMediaPayloadDestruct(&map);
  };
  // One frame of packets from `first` (one timestamp, the last marked):
  // those not `lost` are handed over; the FEC over all of them is returned.
  struct FecBuffer {
    JexDataBuffer buffer;
    FecBuffer() { JexDataBufferConstructDefault(&buffer); }
    ~FecBuffer() { JexDataBufferDestruct(&buffer); }
  };
  uint16_t fecSeq = 5000;
  auto frame = [&](uint16_t first, uint16_t count, std::vector<uint16_t> lost) {
    JexUlpFecGenerator generator;
    JexUlpFecGeneratorConstruct(&generator, Heap());
    JexVector<JexSharedPtr> finished;
    JexVectorSharedVoidPtrConstructDefault(&finished, Heap());
    for (uint16_t n = first; n < first + count; ++n) {
      headers.push_back(std::make_unique<TestRtp>(20, n, 8, 160u * first));
      payloads.push_back(std::make_unique<TestBuffer>(std::vector<uint8_t>(160, (uint8_t)n)));
      EXPECT_TRUE(JexUlpFecGeneratorAddPacket(&generator, &headers.back()->p,
                                              &payloads.back()->buffer, n + 1 == first + count,
                                              nullptr, &finished));
      if (std::find(lost.begin(), lost.end(), n) == lost.end())
        hand(&headers.back()->p, &payloads.back()->buffer);
    }
    EXPECT_EQ(JexVectorGetSize(&finished), 1u);
    auto fec = std::make_unique<FecBuffer>();
    EXPECT_TRUE(JexUlpFecPacketWrite((const JexUlpFecPacket*)JexSharedPtrGet(finished.begin),
                                     &fec->buffer, Heap()));
    headers.push_back(std::make_unique<TestRtp>(21, fecSeq++, fecType, 160u * first));
    JexVectorSharedVoidPtrDestruct(&finished);
    JexUlpFecGeneratorDestruct(&generator);
    return fec;
  };
  auto onTheWire = [&](uint16_t n) { return JexMediaConnectionIsPacketNacked(connection_, 20, n); };
  // A first frame, whole, and its FEC: the stream carries FEC.
  std::unique_ptr<FecBuffer> fec = frame(100, 3, {});
  hand(&headers.back()->p, &fec->buffer);
  // 104 lost: held, not on the wire; its FEC, 10 ms later, rebuilds it.
  fec = frame(103, 3, {104});
  EXPECT_TRUE(JexClientReceiverIsNackPending(r, 104)) << "taken";
  EXPECT_FALSE(onTheWire(104)) << "held for the frame's FEC";
  JexTimeTestClockAdvance(10 * 1000000LL);
  hand(&headers.back()->p, &fec->buffer);
  EXPECT_FALSE(JexClientReceiverIsNackPending(r, 104));
  EXPECT_FALSE(onTheWire(104));
  // 107 and 108 lost: the FEC covers both and rebuilds neither; both are
  // asked for as it comes.
  fec = frame(106, 4, {107, 108});
  EXPECT_FALSE(onTheWire(107));
  EXPECT_FALSE(onTheWire(108));
  hand(&headers.back()->p, &fec->buffer);
  EXPECT_TRUE(onTheWire(107));
  EXPECT_TRUE(onTheWire(108));
  // 111 lost, and the frame's FEC too: asked for with the first packet
  // after the wait.
  (void)frame(110, 3, {111});
  EXPECT_FALSE(onTheWire(111));
  JexTimeTestClockAdvance(40 * 1000000LL);
  (void)frame(113, 2, {});
  EXPECT_TRUE(onTheWire(111));
  // 116 lost with its frame's FEC, and nothing follows (the stream's end):
  // asked for again, as a decoder's retry does, it is not held a second
  // time...
  (void)frame(115, 3, {116});
  EXPECT_FALSE(onTheWire(116));
  JexTimeTestClockAdvance(200 * 1000000LL);
  JexClientReceiverClearNack(r, 116);
  JexClientReceiverSendNack(r, 116);
  EXPECT_TRUE(onTheWire(116)) << "held once only";
  // ...and one held goes with the next request made after its wait.
  (void)frame(118, 3, {119});
  EXPECT_FALSE(onTheWire(119));
  JexTimeTestClockAdvance(40 * 1000000LL);
  JexClientReceiverSendNack(r, 125);
  EXPECT_TRUE(onTheWire(119)) << "its wait is over";
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.fecRecovered, 1u);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
  JexTimeTestClockStop();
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

struct Feedback {
  std::vector<uint16_t> nacks;
  std::vector<uint32_t> intra;
  std::vector<std::string> shown;
};

// The session's NACK and intra-request callbacks collect into `seen`.
void HookFeedback(JexClientMediaSession* s, Feedback* seen) {
  s->userData = seen;
  s->onNack = [](JexClientMediaSession*, const JexString*, uint32_t, uint16_t seq, void* u) {
    ((Feedback*)u)->nacks.push_back(seq);
    return true;
  };
  s->onIntraRequest = [](JexClientMediaSession*, const JexString*, uint32_t ssrc, void* u) {
    ((Feedback*)u)->intra.push_back(ssrc);
    return true;
  };
}

TEST_F(ClientReceiverTest, RtcpFeedbackReachesSendersAndReceivers) {
  Feedback seen;
  HookFeedback(&s_, &seen);
  ASSERT_TRUE(JexClientMediaSessionAddSourceShowListener(
      &s_,
      [](JexClientMediaSession*, const JexString* id, const JexShowParams*, void* u) {
        ((Feedback*)u)->shown.push_back(JexStringGetCStr(id));
      },
      &seen));
  ASSERT_TRUE(RegisterLocalMic());

  JexTestLogCapture log("debug@all");
  JexRtcpPacket p;
  // FIR with three entries, the second for an unknown SSRC.
  ASSERT_NE(JexRtcpFeedbackConstruct(&p, JEX_RTCP_PSFB, 4, 9, 0, Heap()), nullptr);
  for (uint32_t ssrc : {0x51u, 0x99u, 0x51u})
    ASSERT_TRUE(jexrtcp::VecPush(&p.fir.entries, JexRtcpFirEntry{ssrc, 1}));
  JexClientMediaSessionOnRtcpReceived(connection_, &p);
  JexRtcpPacketDestruct(&p);
  EXPECT_EQ(seen.intra, (std::vector<uint32_t>{0x51, 0x51}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Received PSFB FIR for unknown ssrc 153"), 1);
  // PLI for an unknown SSRC, then for the sender.
  for (uint32_t ssrc : {0x77u, 0x51u}) {
    ASSERT_NE(JexRtcpPsfbPliConstruct(&p, 9, ssrc, Heap()), nullptr);
    JexClientMediaSessionOnRtcpReceived(connection_, &p);
    JexRtcpPacketDestruct(&p);
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Received PSFB PLI for unknown ssrc 119"), 1);
  EXPECT_EQ(seen.intra.size(), 3u);
  // A generic NACK for 10 and 12.
  ASSERT_NE(JexRtcpRtpfbNackConstruct(&p, 9, 0x51, Heap()), nullptr);
  ASSERT_TRUE(JexRtcpRtpfbNackAddSequenceNumber(&p, 10));
  ASSERT_TRUE(JexRtcpRtpfbNackAddSequenceNumber(&p, 12));
  JexClientMediaSessionOnRtcpReceived(connection_, &p);
  JexRtcpPacketDestruct(&p);
  EXPECT_EQ(seen.nacks, (std::vector<uint16_t>{10, 12}));
  // A show for the sender's SSRC.
  ASSERT_NE(JexRtcpPsfbAfbShowConstruct(&p, 9, 0x51, 1, Heap()), nullptr);
  ASSERT_TRUE(jexrtcp::VecPush(&p.show.items, JexRtcpShowItem{1, 1}));
  JexClientMediaSessionOnRtcpReceived(connection_, &p);
  JexRtcpPacketDestruct(&p);
  EXPECT_EQ(seen.shown, std::vector<std::string>{"local-mic"});
  // A sender report ties a remote stream to wall-clock time.
  Receive(7, 0, 1);
  ASSERT_NE(JexRtcpSrConstruct(&p, Heap()), nullptr);
  p.sr.ssrc = 7;
  p.sr.ntpTimestamp = (uint64_t)(1000000000u + 2208988800u) << 32;
  p.sr.rtpTimestamp = 0;
  JexClientMediaSessionOnRtcpReceived(connection_, &p);
  JexRtcpPacketDestruct(&p);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 8000), 1000000001000000000);
  JexClientReceiverRelease(r);
  // REMB becomes the send-side estimate.
  JexVector<uint32_t> ssrcs;
  JexVectorUint32ConstructDefault(&ssrcs, Heap());
  uint32_t one = 0x51;
  ASSERT_TRUE(jexrtcp::VecPush(&ssrcs, one));
  ASSERT_NE(JexRtcpPsfbAfbRembConstruct(&p, 9, 1100000.0f, &ssrcs, Heap()), nullptr);
  JexClientMediaSessionOnRtcpReceived(connection_, &p);
  JexRtcpPacketDestruct(&p);
  JexVectorUint32Destruct(&ssrcs);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Send-side estimate 1100000 bit/s"), 1);
  s_.userData = &loudest_;
}

// Feedback for SSRCs the session does not send (a stream its owner
// removed still gets its receivers' NACKs for a while, one call per
// number asked for) is logged once per kind and SSRC and counted after
// that, the counts logged when the session goes; feedback for a sender
// still reaches it, and past the table's SSRCs it is counted only, with
// one line saying so.
TEST_F(ClientReceiverTest, FeedbackForUnknownSsrcsIsLoggedOncePerKindAndSsrc) {
  Feedback seen;
  HookFeedback(&s_, &seen);
  ASSERT_TRUE(RegisterLocalMic());

  auto log = std::make_shared<JexTestLogCapture>("info@all");
  JexRtcpPacket p;
  auto nack = [&](uint32_t ssrc, std::initializer_list<uint16_t> numbers) {
    ASSERT_NE(JexRtcpRtpfbNackConstruct(&p, 9, ssrc, Heap()), nullptr);
    for (uint16_t n : numbers) ASSERT_TRUE(JexRtcpRtpfbNackAddSequenceNumber(&p, n));
    JexClientMediaSessionOnRtcpReceived(connection_, &p);
    JexRtcpPacketDestruct(&p);
  };
  auto pli = [&](uint32_t ssrc) {
    ASSERT_NE(JexRtcpPsfbPliConstruct(&p, 9, ssrc, Heap()), nullptr);
    JexClientMediaSessionOnRtcpReceived(connection_, &p);
    JexRtcpPacketDestruct(&p);
  };
  // Each case: what arrives, then the warnings of its kind and SSRC in all.
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* line;
    int lines;
  };
  const Case cases[] = {
      {"three NACKs of five numbers for a removed stream",
       [&] {
         for (uint16_t k = 0; k < 3; ++k)
           nack(0x66, {(uint16_t)(10 * k), (uint16_t)(10 * k + 1), (uint16_t)(10 * k + 2),
                       (uint16_t)(10 * k + 3), (uint16_t)(10 * k + 5)});
       },
       "Received RTP FB NACK for unknown ssrc 102 (", 1},
      {"a NACK for another SSRC", [&] { nack(0x67, {4, 5}); },
       "Received RTP FB NACK for unknown ssrc 103 (", 1},
      {"PLIs for the removed stream: another kind", [&] {
         pli(0x66);
         pli(0x66);
       },
       "Received PSFB PLI for unknown ssrc 102 (", 1},
      {"a NACK for the sender", [&] { nack(0x51, {7, 8}); }, "for unknown ssrc 81", 0},
  };
  for (const Case& c : cases) {
    c.send();
    EXPECT_EQ(log->Count(JEX_LOGLEVEL_WARNING, c.line), c.lines) << c.what << "\n" << log->Dump();
  }
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_WARNING, "for unknown ssrc"), 3) << log->Dump();
  EXPECT_EQ(seen.nacks, (std::vector<uint16_t>{7, 8}));
  EXPECT_TRUE(seen.intra.empty());
  // The table holds 32 kinds and SSRCs: the three above, 29 of these one
  // by one, then one line for the rest.
  for (uint32_t i = 0; i < JEX_CLIENT_UNKNOWN_SOURCES; ++i) nack(0x1000 + i, {1, 2});
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_WARNING, "Received RTP FB NACK for unknown ssrc"),
            2 + (JEX_CLIENT_UNKNOWN_SOURCES - 3) + 1)
      << log->Dump();
  EXPECT_EQ(log->Count(JEX_LOGLEVEL_WARNING, "feedback for more than 32 unknown SSRCs"), 1);
  s_.userData = &loudest_;
  afterSession_ = [log] {
    for (const char* line : {"Received RTP FB NACK for unknown ssrc 102 15 times in all",
                             "Received RTP FB NACK for unknown ssrc 103 2 times in all",
                             "Received PSFB PLI for unknown ssrc 102 2 times in all",
                             "for unknown SSRCs past the first 32"})
      EXPECT_EQ(log->Count(JEX_LOGLEVEL_INFO, line), 1) << line << "\n" << log->Dump();
  };
}

// A picture the decoder hands on for display is decoded once and shown
// once; one it held back counts as decoded only. Eight shown and one held
// back is no stall: the display is at most a frame behind.
TEST_F(ClientReceiverTest, APictureHandedOnForDisplayIsCountedDecodedOnce) {
  JexString mic7;
  JexStringConstructCStr(&mic7, "mic7", Heap());
  for (uint16_t seq = 1; seq <= 9; ++seq) Receive(7, 0, seq);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 7);
  ASSERT_NE(r, nullptr);
  std::vector<int16_t> samples(160, 0);
  for (int i = 0; i < 8; ++i) {
    JexAudioFrame f;  // any media frame carries what the count needs
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_IN16, samples.data(), samples.size() * 2,
                               samples.size(), 8000, 1, nullptr, Heap());
    r->ops->processVideoFrame(r, &f);
    JexAudioFrameDestruct(&f);
  }
  r->ops->addFrameNotDisplayed(r, false);
  JexClientReceiverRelease(r);
  JexTestLogCapture log("warning@JexClient");
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientMediaSessionGetClientReceiveStats(&s_, &mic7, &stats));
  EXPECT_EQ(stats.decodedRate, 9u);
  EXPECT_EQ(stats.mediaRate, 8u);
  JexClientStreamStatsDestruct(&stats);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "not displaying"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "not decoding"), 0);
  JexStringDestruct(&mic7);
}

TEST_F(ClientReceiverTest, ReceiveStatisticsPerSourceWithStallWarnings) {
  JexString unknown, mic7, mic8;
  JexStringConstructCStr(&unknown, "nobody", Heap());
  JexStringConstructCStr(&mic7, "mic7", Heap());
  JexStringConstructCStr(&mic8, "mic8", Heap());
  JexClientStreamStats stats;
  stats.packetsReceived = 77;
  EXPECT_FALSE(JexClientMediaSessionGetClientReceiveStats(&s_, &unknown, &stats));
  EXPECT_EQ(stats.packetsReceived, 77u);
  std::vector<JexClientStreamStats> perStream;
  EXPECT_FALSE(JexClientMediaSessionGetClientReceiveStatsPerRunnel(&s_, &unknown, &perStream));
  // Ten frames received; eight decoded on one stream, nine on the other.
  for (uint16_t seq = 1; seq <= 10; ++seq) {
    Receive(7, 0, seq);
    Receive(8, 0, seq);
  }
  for (int i = 0; i < 8; ++i) FrameEnergy(7, 1000);
  for (int i = 0; i < 9; ++i) FrameEnergy(8, 1000);
  JexTestLogCapture log("warning@JexClient");
  ASSERT_TRUE(JexClientMediaSessionGetClientReceiveStats(&s_, &mic7, &stats));
  EXPECT_EQ(stats.packetsReceived, 10u);
  EXPECT_EQ(stats.frameRate, 10u);
  EXPECT_EQ(stats.decodedRate, 8u);
  JexClientStreamStatsDestruct(&stats);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Source mic7 not decoding? Received = 10, Decoded = 8"),
            1);
  // Read again at once: the stall stands, but its line waits ten seconds
  // (one line per read of every stream flooded a busy machine's log).
  ASSERT_TRUE(JexClientMediaSessionGetClientReceiveStats(&s_, &mic7, &stats));
  JexClientStreamStatsDestruct(&stats);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "not decoding"), 1);
  ASSERT_TRUE(JexClientMediaSessionGetClientReceiveStatsPerRunnel(&s_, &mic8, &perStream));
  ASSERT_EQ(perStream.size(), 1u);
  EXPECT_EQ(perStream[0].decodedRate, 9u);
  for (JexClientStreamStats& st : perStream) JexClientStreamStatsDestruct(&st);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "not decoding"), 1);
  // A format's rates come from the first stream's decoder; an unknown
  // source leaves the answer untouched.
  JexCodecFormat format = {320, 180, 15};
  JexCodecBitRates rates = {1, 1, 1};
  EXPECT_FALSE(JexClientMediaSessionConfigureDecoder(&s_, &unknown, &format, &rates));
  EXPECT_EQ(rates.maximum, 1u);
  ASSERT_TRUE(JexClientMediaSessionConfigureDecoder(&s_, &mic7, &format, &rates));
  EXPECT_EQ(rates.maximum, 320u * 180u);
  EXPECT_EQ(rates.nominal, 15000u);
  EXPECT_EQ(rates.actual, 7u);
  // Fake decoders report no bit rates or costs.
  EXPECT_EQ(JexClientMediaSessionSumDecoderNominalBitRate(&s_, JEX_SOURCETYPE_InteractiveAudio), 0u);
  EXPECT_EQ(JexClientMediaSessionGetAverageDecoderLoad(&s_), 0u);
  // The same loudest speaker twice reaches the owner once.
  JexClientMediaSessionReportLoudestSpeaker(&s_, 9, nullptr);
  JexClientMediaSessionReportLoudestSpeaker(&s_, 9, nullptr);
  EXPECT_EQ(loudest_.ssrcs, std::vector<uint32_t>{9});
  for (JexString* t : {&unknown, &mic7, &mic8}) JexStringDestruct(t);
}

// Lip sync: Alice's camera (17) and microphone (18), Bob's microphone (19);
// the session's onProcessMedia records what it is handed, when.
const int64_t kMs = 1000000;
// The senders' wall clock runs this far ahead of the receiver's clock: the
// offset drops out of the comparison.
const int64_t kSenderClock = 1700000000000 * kMs;
struct Played {
  uint32_t ssrc;
  int64_t at, captured, elapsed, duration;
};

class ClientReceiverSyncTest : public ClientReceiverTest {
 protected:
  void SetUp() override {
    ClientReceiverTest::SetUp();
    ASSERT_TRUE(RegisterStream("camera-a", 17, 0, "alice"));
    ASSERT_TRUE(RegisterStream("mic-a", 18, 0, "alice"));
    ASSERT_TRUE(RegisterStream("mic-b", 19, 0, "bob"));
    s_.userData = &played_;
    s_.onProcessMedia = [](JexClientMediaSession*, const JexSource*, uint32_t ssrc, void* u,
                           void*, uint32_t, JexSharedPtr* frame) {
      int64_t duration = JexAudioFrameGetDuration((const JexAudioFrame*)frame);
      ((std::vector<Played>*)u)->push_back({ssrc, JexTimeGetCurrentMonotonicTime(),
                                            JexMediaFrameGetTimestamp(frame),
                                            JexMediaFrameGetElapsedTime(frame), duration});
    };
  }
  // A frame of ms of 8 kHz audio captured at captured (INT64_MAX: no
  // sender report) with elapsed time elapsed; stretch: audio a decoder
  // added.
  void Frame(JexAudioFrame* f, int64_t ms, int64_t captured, int64_t elapsed, bool stretch) {
    std::vector<int16_t> samples((size_t)(8 * ms), 100);
    JexAudioFrameImplConstruct(f, JEX_AUDIO_FORMAT_IN16, samples.data(), samples.size() * 2,
                               samples.size(), 8000, 1, nullptr, Heap());
    JexMediaFrameSetTimes(f, elapsed, captured);
    if (stretch) {
      auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(f);
      JexPropertiesSetBool(&impl->media.properties, "syncStretch", true, true);
    }
  }
  // A decoder's delivery to the receiver of ssrc: one frame, then the
  // 10 ms pieces of audio the receiver asks for.
  void Audio(uint32_t ssrc, int64_t ms, int64_t captured, int64_t elapsed, bool stretches = true) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, ssrc);
    ASSERT_NE(r, nullptr);
    JexAudioFrame f;
    Frame(&f, ms, captured, elapsed, false);
    JexClientReceiverDeliverAudioFrame(r, &f);
    JexAudioFrameDestruct(&f);
    int64_t stretch = stretches ? JexClientReceiverGetAudioStretch(r) : 0;
    EXPECT_EQ(stretch % (10 * kMs), 0);
    EXPECT_LE(stretch, JEX_CLIENT_AVSYNC_STRETCH_MAX);
    for (int64_t t = 0; t < stretch; t += 10 * kMs) {
      Frame(&f, 10, captured + ms * kMs, elapsed + ms * kMs, true);
      JexClientReceiverDeliverAudioFrame(r, &f);
      JexAudioFrameDestruct(&f);
    }
    JexClientReceiverRelease(r);
  }
  void Picture(uint32_t ssrc, int64_t captured) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, ssrc);
    ASSERT_NE(r, nullptr);
    JexAudioFrame f;  // any media frame carries the times
    Frame(&f, 10, captured, 0, false);
    r->ops->processVideoFrame(r, &f);
    JexAudioFrameDestruct(&f);
    JexClientReceiverRelease(r);
  }
  // Runs the call for ms: audio of Alice (18) and Bob (19) in 20 ms frames
  // arriving 40 ms after capture, Alice's pictures (17) every 40 ms shown
  // videoDelay(t) after capture (0: none shown). The audio's own delay
  // (from capture to handed on) of each ssrc's last frame handed on, and
  // whether elapsed times stayed continuous.
  struct Run {
    int64_t alice = 0, bob = 0;
    bool continuous = true;
  };
  template <typename VideoDelay>
  Run Call(int64_t ms, VideoDelay videoDelay, bool reports = true) {
    Run run;
    for (int64_t t = 0; t < ms; t += 20) {
      int64_t now = JexTimeGetCurrentMonotonicTime();
      int64_t captured = now + kSenderClock - 40 * kMs;
      Audio(18, 20, reports ? captured : INT64_MAX, elapsed_);
      Audio(19, 20, reports ? captured : INT64_MAX, elapsed_);
      elapsed_ += 20 * kMs;
      int64_t shown = videoDelay(t);
      if (t % 40 == 0 && shown > 0) Picture(17, now + kSenderClock - shown);
      JexTimeTestClockAdvance(20 * kMs);
    }
    std::vector<Played>& p = played_;
    for (uint32_t ssrc : {18u, 19u}) {
      int64_t lastEnd = INT64_MIN, delay = 0;
      for (const Played& e : p) {
        if (e.ssrc != ssrc) continue;
        if (lastEnd != INT64_MIN && e.elapsed != lastEnd) run.continuous = false;
        lastEnd = e.elapsed + e.duration;
        if (e.captured != INT64_MAX) delay = e.at + kSenderClock - e.captured;
      }
      (ssrc == 18 ? run.alice : run.bob) = delay;
    }
    p.clear();
    return run;
  }


  std::vector<Played> played_;
  int64_t elapsed_ = 20 * kMs;
};

TEST_F(ClientReceiverSyncTest, AudioWaitsForItsParticipantsVideoAndComesBackWhenTheVideoDoes) {
  // The video shown 40 ms after capture, as the audio: nothing waits.
  Run run = Call(2000, [](int64_t) { return 40 * kMs; });
  EXPECT_EQ(run.alice, 40 * kMs);
  EXPECT_EQ(run.bob, 40 * kMs);
  // Repairs under way: the video is shown 340 ms after capture. Within a
  // few seconds Alice's audio waits as long (to a frame), Bob's does not.
  run = Call(3000, [](int64_t) { return 340 * kMs; });
  EXPECT_NEAR((double)run.alice, 340.0 * kMs, 20.0 * kMs);
  EXPECT_EQ(run.bob, 40 * kMs);
  EXPECT_TRUE(run.continuous);
  // The video's delay comes down again: the audio follows, no faster than
  // a tenth of the time played (300 ms take about 3 s).
  run = Call(1500, [](int64_t) { return 40 * kMs; });
  EXPECT_GE(run.alice, 140 * kMs);
  run = Call(3000, [](int64_t) { return 40 * kMs; });
  EXPECT_NEAR((double)run.alice, 40.0 * kMs, 20.0 * kMs);
  EXPECT_TRUE(run.continuous);
}

TEST_F(ClientReceiverSyncTest, PicturesThatCameLateBehindARepairDoNotMoveTheAudio) {
  // Shown 240 ms after capture, but every fifth picture (each 200 ms) as
  // much as half a second late, catching up behind a repair.
  Run run = Call(4000, [](int64_t t) { return (t / 40) % 5 == 0 ? 740 * kMs : 240 * kMs; });
  EXPECT_NEAR((double)run.alice, 240.0 * kMs, 20.0 * kMs);
}

TEST_F(ClientReceiverSyncTest, TheWaitIsBoundedAndImplausibleClocksAreNotFollowed) {
  struct Case {
    const char* name;
    int64_t videoDelay;
    int64_t audioDelay;  // what Alice's audio should then have
  } cases[] = {
      {"a second and a half: the bound", 1500 * kMs, 40 * kMs + JEX_CLIENT_AVSYNC_MAX_DELAY},
      {"an hour: the clocks disagree", 3600000 * kMs, 40 * kMs},
      {"video before audio: nothing to wait for", 10 * kMs, 40 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run run = Call(6000, [&](int64_t) { return c.videoDelay; });
    EXPECT_NEAR((double)run.alice, (double)c.audioDelay, 20.0 * kMs);
    // Back to nothing before the next case.
    (void)Call(12000, [](int64_t) { return 0; });
  }
}

TEST_F(ClientReceiverSyncTest, StreamsWithoutSenderReportsAreLeftAlone) {
  Run run = Call(3000, [](int64_t) { return 340 * kMs; }, false);
  EXPECT_TRUE(run.continuous);
  // Without capture times no frame says its delay; each went on at once.
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 18);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(JexClientReceiverGetAudioStretch(r), 0);
  ASSERT_NE(r->state->syncLine, nullptr);  // made with the first audio frame
  EXPECT_EQ(r->state->syncLine->count, 0u);
  JexClientReceiverRelease(r);
}

TEST_F(ClientReceiverSyncTest, ADecoderThatAddsNoAudioWaitsByShortPauses) {
  for (int64_t t = 0; t < 3000; t += 20) {
    int64_t now = JexTimeGetCurrentMonotonicTime();
    Audio(18, 20, now + kSenderClock - 40 * kMs, elapsed_, false);
    elapsed_ += 20 * kMs;
    if (t % 40 == 0) Picture(17, now + kSenderClock - 240 * kMs);
    JexTimeTestClockAdvance(20 * kMs);
  }
  const Played& last = played_.back();
  EXPECT_NEAR((double)(last.at + kSenderClock - last.captured), 240.0 * kMs, 20.0 * kMs);
}

TEST_F(ClientReceiverSyncTest, ASenderReportWhoseTimeJumpsIsRefusedUntilConfirmed) {
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 18);
  ASSERT_NE(r, nullptr);
  Receive(18, 0, 1);  // the decoder, and with it the clock rate (8 kHz)
  auto ntp = [](int64_t seconds, uint32_t fraction) {
    return ((uint64_t)(seconds + 2208988800u) << 32) | fraction;
  };
  const int64_t s0 = 1000000000;  // 2001-09-09
  JexClientReceiverProcessSenderReport(r, ntp(s0, 0), 1000);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 9000), (s0 + 1) * 1000000000);
  // 5 s of RTP later, the clock a day later: refused, the mapping stays.
  JexClientReceiverProcessSenderReport(r, ntp(s0 + 86400 + 5, 0), 41000);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 9000), (s0 + 1) * 1000000000);
  EXPECT_EQ(r->state->reportsRefused, 1u);
  // A report that agrees with the mapping is taken; drift within the jump
  // too.
  JexClientReceiverProcessSenderReport(r, ntp(s0 + 10, 0x80000000u), 81000);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 81000), (s0 + 10) * 1000000000 + 500000000);
  // The sender's clock really moved: two reports that agree with each
  // other move the mapping.
  JexClientReceiverProcessSenderReport(r, ntp(s0 + 3600, 0), 89000);
  EXPECT_EQ(r->state->reportsRefused, 2u);
  JexClientReceiverProcessSenderReport(r, ntp(s0 + 3601, 0), 97000);
  EXPECT_EQ(JexClientReceiverGetPresentationTime(r, 97000), (s0 + 3601) * 1000000000);
  JexClientReceiverRelease(r);
}

}  // namespace

// The session's resource manager learns of a video decoder and weighs the
// decode time of its pictures against the stream's frame rate: a decoder
// slower than its stream reads as one that falls behind (the manager then
// lowers the sinks' show levels), a fast one does not, and the manager
// forgets the stream, and the decoder its callback, when the decoder goes.
TEST_F(ClientReceiverTest, TheResourceManagerWeighsAVideoDecodersTimeAgainstItsStream) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  JexResourceManager m;
  ASSERT_NE(JexResourceManagerConstruct(&m, true, nullptr, nullptr, &s_, &world_.timers, Heap()),
            nullptr);
  s_.resourceManager = &m;
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kReportingRecord, nullptr);
  AddVideoLine();
  ASSERT_TRUE(RegisterStream("camera20", 20, 0, "", JEX_SOURCETYPE_InteractiveVideo));
  g_statsCallback = {};
  // Thirty pictures a second come in from first on; the decoder reports each as taking
  // decodeUs, and the manager judges the stream.
  auto evaluate = [&](uint16_t first, uint64_t decodeUs, int32_t* level, uint64_t* rate) {
    for (uint16_t n = first; n < first + 30; ++n) Receive(20, 8, n);  // 30 pictures a second
    if (g_statsCallback.callback == nullptr) return false;
    for (int i = 0; i < 30; ++i) {
      JexVideoDecoderStats st = {};
      st.decodeTime = decodeUs;
      st.width = 640;
      st.height = 360;
      g_statsCallback.callback(g_statsCallback.object, &st, g_statsCallback.context);
    }
    return JexResourceManagerStatistitcsComputeAverageSinkCycleTime(
        &m.statistics, &m.parameters.cpuFactors, false, rate, level);
  };
  int32_t level = -1;
  uint64_t rate = 0;
  // 50 ms a picture: 20 pictures a second of a stream of 30.
  ASSERT_TRUE(evaluate(1, 50000, &level, &rate)) << "the decoder's pictures reach the manager";
  EXPECT_EQ(level, 2) << "a decoder slower than its stream falls behind";
  EXPECT_EQ(rate, 640u * 360u * 30u);
  // The decoder goes: its callback is taken back and the manager forgets it.
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&s_, 20);
  ASSERT_NE(r, nullptr);
  JexClientReceiverClearDecoder(r);
  JexClientReceiverRelease(r);
  EXPECT_EQ(g_statsCallback.callback, nullptr);
  EXPECT_TRUE(JexVectorIsEmpty(&m.statistics.sinkStatistics));
  // A new decoder that takes 1 ms a picture keeps up.
  ASSERT_TRUE(evaluate(31, 1000, &level, &rate));
  EXPECT_EQ(level, 1);
  s_.resourceManager = nullptr;
  JexResourceManagerDestruct(&m);
  JexResourceManagerUninitialize();
}

// Audio decoders, and a session without an enabled manager, report nothing.
TEST_F(ClientReceiverTest, OnlyVideoDecodersReportToAnEnabledResourceManager) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  JexResourceManager enabled, disabled;
  ASSERT_NE(
      JexResourceManagerConstruct(&enabled, true, nullptr, nullptr, &s_, &world_.timers, Heap()),
      nullptr);
  ASSERT_NE(
      JexResourceManagerConstruct(&disabled, false, nullptr, nullptr, &s_, &world_.timers, Heap()),
      nullptr);
  JexCodecRegistrySetDecoder(&registry_, "PCMA", &kReportingRecord, nullptr);
  g_statsCallback = {};
  s_.resourceManager = &enabled;
  Receive(7, 8, 1);  // an audio stream
  EXPECT_EQ(g_statsCallback.callback, nullptr);
  s_.resourceManager = &disabled;
  AddVideoLine();
  ASSERT_TRUE(RegisterStream("camera21", 21, 0, "", JEX_SOURCETYPE_InteractiveVideo));
  Receive(21, 8, 1);
  EXPECT_EQ(g_statsCallback.callback, nullptr);
  EXPECT_TRUE(JexVectorIsEmpty(&enabled.statistics.sinkStatistics));
  s_.resourceManager = nullptr;
  JexResourceManagerDestruct(&disabled);
  JexResourceManagerDestruct(&enabled);
  JexResourceManagerUninitialize();
}

// The client sender over real loopback media connections: encoder
// selection, encoding statuses, numbering and simulcast layers, packets
// reaching a peer connection (a fake video encoder through the pacer, Opus
// audio at once with its audio level), NACK answered with RTX on the
// secondary SSRC or a plain resend, the FIR and PLI limits, report blocks,
// the pacer bookkeeping, statistics and construction rollback.
#include "jex/client/jexclientsender.h"

#include <gtest/gtest.h>
#include <opus/opus.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audioplugins/audiopluginharness.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/pcapfile.h"
#include "common/tempfolder.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexbitset.h"
#include "jex/mediapayload/jexulpfecreceiver.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/rtp/jexrtcppacket_impl.h"
#include "rtp/rtpsessiontestutil.h"
#include "samples/audiopluginsamples/opusplugin/jexopusencoderplugin.h"
#include "samples/audiopluginsamples/redplugin/jexredplugin.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace clientsender_test {

namespace {

const uint32_t kAudioLevelKey = JEX_MEDIA_PAYLOAD_KEY('#', 'E', 'N', 'G');

struct ClientModule {
  bool ok = JexClientInitialize() && JexOpusPlugInInitialize();
  ~ClientModule() {
    JexOpusPlugInUninitialize();
    JexClientUninitialize();
  }
};

// ---- A fake encoder: each frame leaves as `payloads` packets of `size`
// bytes (100) holding the frame number.

struct Fake {
  std::atomic<int> constructs{0}, releases{0}, stops{0}, firs{0}, frames{0}, backlogOn{0},
      backlogOff{0};
  std::atomic<uint32_t> target{0};
  uint32_t payloads = 3;
  uint32_t size = 100;
  uint32_t layer = 0;
  bool intra = false;
  uint8_t spatialLayers = 0, temporalLayers = 0;  // named in each payload's information
  bool nackNeeded = true;
  uint32_t cacheSize = 64;
  bool fec = false;  // every packet marked for FEC protection
  uint32_t lower = 10000, upper = 500000;
  std::atomic<uint32_t> preferred{400000};
  uint32_t nominal = 300000;
  // An encoder that takes its time: after each pauseEvery packets of a
  // frame it waits pauseMs before the next (0: never).
  uint32_t pauseEvery = 0, pauseMs = 0;
};

struct FakeEncoder {
  JexCodecPlugInObject header;
  Fake* fake;
  JexAllocator* allocator;
  uint8_t frame;
};

extern const JexEncoderRecord kFakeRecord;

void* FakeConstruct(const void*, const JexSharedPtr* codec, JexClientSender* sender, void* context,
                    JexAllocator* a) {
  auto* e = (FakeEncoder*)JexAllocatorAllocate(a, sizeof(FakeEncoder));
  if (e == nullptr) return nullptr;
  if (!JexCodecPlugInObjectConstruct(&e->header, codec, &kFakeRecord, sender)) {
    JexAllocatorDeallocate(a, e, sizeof *e);
    return nullptr;
  }
  e->fake = (Fake*)context;
  e->allocator = a;
  e->frame = 0;
  ++e->fake->constructs;
  return e;
}
void FakeRelease(void* o) {
  auto* e = (FakeEncoder*)o;
  ++e->fake->releases;
  JexCodecPlugInObjectDestruct(&e->header);
  JexAllocatorDeallocate(e->allocator, e, sizeof *e);
}
bool FakeSendFrame(void* o, const JexSharedPtr*) {
  auto* e = (FakeEncoder*)o;
  Fake* f = e->fake;
  ++f->frames;
  uint8_t number = __atomic_add_fetch(&e->frame, 1, __ATOMIC_RELAXED);
  bool ok = true;
  for (uint32_t i = 0; i < f->payloads; ++i) {
    JexDataBuffer payload;
    JexDataBufferConstructDefault(&payload);
    EXPECT_TRUE(JexDataBufferReserveDiscard(&payload, f->size, e->allocator));
    memset(payload.data, number, f->size);
    payload.length = f->size;
    JexEncodedFrameInfo info;
    EXPECT_TRUE(JexEncodedFrameInfoConstructAudio(&info, i == 0 ? 3000 : 0,
                                                  i + 1 == f->payloads ? 1 : 0, 1, nullptr,
                                                  e->allocator));
    info.cache = 1;
    info.intra = f->intra;
    info.clear = f->intra && i == 0;
    info.spatialLayers = f->spatialLayers;
    info.temporalLayers = f->temporalLayers;
    info.fecProtection = f->fec ? 1 : 0;
    ok = JexClientSenderDeliverEncodedFrame(e, &payload, &info, nullptr, i == 0, f->layer) != 0 && ok;
    JexEncodedFrameInfoDestruct(&info);
    JexDataBufferDestruct(&payload);
    if (f->pauseEvery != 0 && (i + 1) % f->pauseEvery == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(f->pauseMs));
  }
  return ok;
}
void FakeSetTarget(void* o, uint32_t bps) { ((FakeEncoder*)o)->fake->target = bps; }
uint32_t FakeNominal(void* o) { return ((FakeEncoder*)o)->fake->nominal; }
uint32_t FakePreferred(void* o) { return ((FakeEncoder*)o)->fake->preferred; }
void FakeRange(void* o, uint32_t* lower, uint32_t* upper) {
  *lower = ((FakeEncoder*)o)->fake->lower;
  *upper = ((FakeEncoder*)o)->fake->upper;
}
uint32_t FakeCacheSize(void* o) { return ((FakeEncoder*)o)->fake->cacheSize; }
bool FakeShouldRetransmit(void* o, uint16_t) { return ((FakeEncoder*)o)->fake->nackNeeded; }
void FakeFir(void* o, const uint8_t*) { ++((FakeEncoder*)o)->fake->firs; }
void FakeStop(void* o) { ++((FakeEncoder*)o)->fake->stops; }
void FakeBacklog(void* o, bool on) {
  if (on)
    ++((FakeEncoder*)o)->fake->backlogOn;
  else
    ++((FakeEncoder*)o)->fake->backlogOff;
}

const JexEncoderRecord kFakeRecord = [] {
  JexEncoderRecord r = {};
  r.construct = FakeConstruct;
  r.release = FakeRelease;
  r.sendFrame = FakeSendFrame;
  r.setTargetBitRate = FakeSetTarget;
  r.getNominalBitRate = FakeNominal;
  r.getPreferredBitRate = FakePreferred;
  r.getBitRateRange = FakeRange;
  r.getPacketCacheSize = FakeCacheSize;
  r.shouldRetransmit = FakeShouldRetransmit;
  r.processFir = FakeFir;
  r.stop = FakeStop;
  r.setSendBacklog = FakeBacklog;
  return r;
}();

// ---- Media descriptions and the peer

struct Codec {
  JexSharedPtr h;
  Codec(int32_t type, const char* name, uint32_t rate, uint32_t channels) {
    JexMediaCodecConstruct(&h, type, name, Heap());
    JexMediaCodecGet(&h)->clockRate = rate;
    JexMediaCodecGet(&h)->channels = channels;
  }
  ~Codec() { JexSharedPtrDestruct(&h); }
};

// One RTP packet the peer received.
struct Got {
  uint32_t ssrc;
  uint16_t seq;
  uint8_t pt;
  uint32_t ts;
  bool marker;
  std::vector<uint8_t> payload;
  int audioLevel;       // -1 without the element
  uint8_t padding = 0;  // padding octets, count octet included
};

struct Peer {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Got> got;
  std::vector<std::array<uint32_t, 3>> rtcp;  // {packet type, fmt, subtype}
  std::vector<std::vector<uint8_t>> raw;      // every datagram as it arrived
  // Waits (bounded) until count packets arrived.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(30), [&] { return got.size() >= count; });
  }
  std::vector<Got> Take() {
    std::lock_guard<std::mutex> l(mutex);
    return got;
  }
};

void OnRtp(JexRtpSession* session, const JexRtpPacket* packet, const JexDataBuffer* payload, bool,
           const JexTransportAddress*, const JexTransportReceiveTime*) {
  auto* object = (JexMediaConnection*)JexRtpSessionGetOwner(session);
  JexMediaConnection* c = nullptr;
  JexMediaConnectionTryAcquire(&c, object);
  if (c == nullptr) return;
  auto* peer = (Peer*)c->owner;
  if (peer != nullptr) {
    JexMediaPayload map;
    JexMediaPayloadConstruct(&map, Heap());
    (void)JexMediaConnectionParseExtensionHeader(c, packet, &map);
    const JexMediaPayloadDescription* level = JexMediaPayloadFind(&map, kAudioLevelKey);
    Got g{packet->ssrc, packet->sequenceNumber, packet->payloadType, packet->timestamp,
          packet->marker, std::vector<uint8_t>(payload->data, payload->data + payload->length),
          level != nullptr && level->data.length >= 1 ? level->data.data[0] : -1};
    g.padding = packet->paddingCount;
    JexMediaPayloadDestruct(&map);
    std::lock_guard<std::mutex> l(peer->mutex);
    peer->got.push_back(std::move(g));
    peer->changed.notify_all();
  }
  JexMediaConnectionDestruct(&c);
}

void OnRaw(JexRtpSession* session, const JexTransportReceiveTime*, const uint8_t* data,
           JexSizeT length) {
  auto* object = (JexMediaConnection*)JexRtpSessionGetOwner(session);
  JexMediaConnection* c = nullptr;
  JexMediaConnectionTryAcquire(&c, object);
  if (c == nullptr) return;
  auto* peer = (Peer*)c->owner;
  if (peer != nullptr) {
    std::lock_guard<std::mutex> l(peer->mutex);
    peer->raw.emplace_back(data, data + length);
  }
  JexMediaConnectionDestruct(&c);
}

void OnRtcp(JexRtpSession* session, const JexRtcpPacket* packet) {
  auto* object = (JexMediaConnection*)JexRtpSessionGetOwner(session);
  JexMediaConnection* c = nullptr;
  JexMediaConnectionTryAcquire(&c, object);
  if (c == nullptr) return;
  auto* peer = (Peer*)c->owner;
  if (peer != nullptr && packet->packetType >= 205) {
    uint32_t subtype = packet->packetType == 206 && packet->feedback.fmt == 15
                           ? ((const JexRtcpPsfbAfb*)packet)->subtype
                           : 0;
    std::lock_guard<std::mutex> l(peer->mutex);
    peer->rtcp.push_back({packet->packetType, packet->feedback.fmt, subtype});
    peer->changed.notify_all();
  }
  JexMediaConnectionDestruct(&c);
}

struct Local {
  JexConnection d;
  // fec: the video line offers ulpfec too; ip: the loopback address.
  Local(RtpSessionWorld* w, int32_t mediaType, uint32_t id, bool fec = false,
        const char* ip = "127.0.0.1") {
    JexConnectionConstruct(&d, id, mediaType, 2, Heap());
    d.rtcpMux = true;
    JexVector<JexTransportAddress> a = w->Addresses(ip, 0);
    JexComponent c;
    JexComponentConstruct(&c, 0, &a, Heap());
    EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&a);
    EXPECT_TRUE(JexConnectionAddDefaultRtpExtensions(&d, false, Heap()));
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
    if (mediaType == JEX_MEDIATYPE_Audio) {
      Codec opus(JEX_MEDIATYPE_Audio, "OPUS", 48000, 2);
      JexVectorSharedVoidPtrPushBack(&codecs, &opus.h);
    } else {
      Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
      JexSharedPtr rtx;
      JexMediaCodecConstructRtx(&rtx, JEX_MEDIATYPE_Video, 90000, Heap());
      JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, &xv.h);
      JexVectorSharedVoidPtrPushBack(&codecs, &xv.h);
      JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
      JexSharedPtrDestruct(&rtx);
      if (fec) {
        JexSharedPtr ulpfec;
        JexMediaCodecConstructUlpfec(&ulpfec, JEX_MEDIATYPE_Video, 90000, Heap());
        JexVectorSharedVoidPtrPushBack(&codecs, &ulpfec);
        JexSharedPtrDestruct(&ulpfec);
      }
    }
    JexConnectionSetCodecs(&d, &codecs);
    JexConnectionAddDefaultRtcpFeedback(&d, Heap());
    JexVectorSharedVoidPtrDestruct(&codecs);
  }
  ~Local() { JexConnectionDestruct(&d); }
};

// One source: id, type, streams as {ssrc, secondary (0 = none)}.
struct Src {
  JexSource s;
  Src(const char* id, JexSourceType type, std::vector<std::pair<uint32_t, uint32_t>> streams) {
    JexString text;
    JexStringConstructCStr(&text, id, Heap());
    JexSourceConstruct(&s, type, &text, Heap());
    JexStringDestruct(&text);
    JexVectorSourceStreamDestruct(&s.streams);
    JexVectorSourceStreamConstructDefault(&s.streams, Heap());
    for (auto [ssrc, secondary] : streams) {
      JexSourceStream st;
      JexSourceStreamConstruct(&st, ssrc, Heap());
      if (secondary != 0) {
        st.secondarySsrc = secondary;
        st.hasSecondarySsrc = true;
      }
      EXPECT_TRUE(JexVectorSourceStreamPushBack(&s.streams, &st));
      JexSourceStreamDestruct(&st);
    }
  }
  ~Src() { JexSourceDestruct(&s); }
  const JexString* id() const { return &s.id; }
};

// What the session's send hook saw.
struct Sent {
  uint32_t ssrc;
  uint16_t seq;
  uint8_t pt;
  uint32_t ts;
  bool marker;
  std::vector<uint8_t> payload;
  int64_t captured;  // the capture time handed to the RTP session
};

class ClientSenderTest : public ::testing::Test {
 protected:
  // The camera's target, read under the session's lock: the peer's
  // receiver report may reallocate on the socket thread while a test looks.
  uint32_t VideoTarget() {
    JexCriticalSectionEnter(&session_.localSourceLock);
    const uint32_t target = session_.targetBitRate[1];
    JexCriticalSectionLeave(&session_.localSourceLock);
    return target;
  }
  // Whether the video lines offer ulpfec.
  virtual bool WithFec() const { return false; }
  // The loopback address both sides' connections use.
  virtual const char* Loopback() const { return "127.0.0.1"; }
  void SetUp() override {
    ASSERT_TRUE(module_.ok);
    ASSERT_TRUE(world_.ok);
    ASSERT_NE(JexAbaConstruct(&aba_, nullptr, "aba", nullptr, false, nullptr, Heap()), nullptr);
    ASSERT_NE(JexCodecRegistryConstruct(&registry_, Heap()), nullptr);
    JexCodecRegistrySetEncoder(&registry_, "XV", &kFakeRecord, &fake_);
    JexCodecRegistrySetEncoder(&registry_, "XA", &kFakeRecord, &fake_);
    const JexAudioCodecDeclaration* declarations = nullptr;
    JexSizeT n = JexAudioCodecGetDefaultDeclarations(&declarations);
    JexAudioCodecRegisterDeclarations(&registry_, declarations, n);
    memset(&config_, 0, sizeof config_);
    config_.rtcpMode = 1;
    config_.rtpReceived = &OnRtp;
    config_.rtcpEvent = &OnRtcp;
    config_.receiveHook = &OnRaw;
    config_.timerManager = &world_.timers;
    config_.feedbackInterval = 100000000;
    config_.allocator = Heap();
    ASSERT_NE(JexClientMediaSessionConstruct(&session_, "participant", "Display", &world_.timers,
                                             Heap(), this),
              nullptr);
    session_.aba = &aba_;
    session_.codecRegistry = &registry_;
    session_.onSenderSend = [](JexClientMediaSession* s, int32_t, const JexRtpPacket* p,
                               const JexDataBuffer*, const JexDataBuffer* payload,
                               int64_t captured, bool, bool, bool, uint8_t) {
      auto* self = (ClientSenderTest*)s->userData;
      std::lock_guard<std::mutex> l(self->sentMutex_);
      self->sent_.push_back({p->ssrc, p->sequenceNumber, p->payloadType, p->timestamp, p->marker,
                             std::vector<uint8_t>(payload->data, payload->data + payload->length),
                             captured});
    };
    takeRtcp_ = session_.connectionConfig.rtcpEvent;
    // Ours and the peer's connection per kind, connected on loopback.
    for (auto [type, id] : {std::pair{JEX_MEDIATYPE_Audio, 1u}, {JEX_MEDIATYPE_Video, 2u}}) {
      Local mine(&world_, type, id, WithFec(), Loopback()),
          theirs(&world_, type, id, WithFec(), Loopback());
      JexMediaConnection *a = nullptr, *b = nullptr;
      const char* name = type == JEX_MEDIATYPE_Audio ? "audio" : "video";
      // Ours leads back to the session, whose receive path hands the RTCP
      // feedback to the senders.
      JexMediaConnectionConfig ours = session_.connectionConfig;
      ours.feedbackInterval = config_.feedbackInterval;
      ours.rtcpEvent = &PeerRtcp;
      ASSERT_NE(JexMediaConnectionConstruct(&a, &ours, &mine.d, nullptr, "cname", "Display", name,
                                            1, nullptr, &aba_, nullptr, &session_, Heap()),
                nullptr);
      Peer* peer = type == JEX_MEDIATYPE_Audio ? &audioPeer_ : &videoPeer_;
      ASSERT_NE(JexMediaConnectionConstruct(&b, &config_, &theirs.d, nullptr, "peer", "Peer", name,
                                            1, nullptr, nullptr, nullptr, peer, Heap()),
                nullptr);
      bool ready = false, connected = false;
      ASSERT_TRUE(JexMediaConnectionStart(a, nullptr, &ready));
      ASSERT_TRUE(JexMediaConnectionStart(b, nullptr, &ready));
      JexConnection da, db;
      JexCriticalSectionEnter(&a->lock);
      ASSERT_NE(JexConnectionConstructCopy(&da, &a->localDescription), nullptr);
      JexCriticalSectionLeave(&a->lock);
      JexCriticalSectionEnter(&b->lock);
      ASSERT_NE(JexConnectionConstructCopy(&db, &b->localDescription), nullptr);
      JexCriticalSectionLeave(&b->lock);
      EXPECT_TRUE(JexMediaConnectionConnect(a, &db, true, true, &connected));
      EXPECT_TRUE(JexMediaConnectionConnect(b, &da, true, false, &connected));
      JexConnectionDestruct(&da);
      JexConnectionDestruct(&db);
      EXPECT_TRUE(JexClientMediaSessionAddConnection(&session_, a));
      connections_.push_back(a);
      peers_.push_back(b);
    }
    JexLeakyBucketSetRate(&session_.shaper, 50000000, INT64_MAX);
  }
  void TearDown() override {
    JexClientMediaSessionDestruct(&session_);
    for (JexMediaConnection*& c : connections_) {
      JexMediaConnectionStop(c);
      JexMediaConnectionDestruct(&c);
    }
    for (JexMediaConnection*& c : peers_) {
      JexMediaConnectionStop(c);
      JexMediaConnectionDestruct(&c);
    }
    JexCodecRegistryDestruct(&registry_);
    JexAbaDestruct(&aba_);
  }

  // Registers and shows a source; the registry keeps the sender.
  // Registers and shows the source, has it send the XV codec and its first
  // picture (three packets, through the pacer): the sender, null when a
  // step failed.
  JexClientSender* SendingFirstXvPicture(const Src& src) {
    JexClientSender* s = Register(src);
    Show(src);
    bool ok = JexClientSenderSelectCodec(s, &xv_.h, PayloadType(video(), "XV")) &&
              EncodeOne(s) == JEX_CLIENTSENDERRESULT_Ok && videoPeer_.WaitFor(3);
    EXPECT_TRUE(ok);
    Drain();
    return ok ? s : nullptr;
  }
  JexClientSender* Register(const Src& src) {
    unsigned result = 9;
    JexClientSender* s = JexClientMediaSessionRegisterLocalSource(&session_, &src.s, nullptr, &result);
    EXPECT_EQ(result, 0u);
    return s;
  }
  void Show(const Src& src) {
    JexShowParams params{};
    JexClientMediaSessionEnableEncoder(&session_, src.id(), &params);
  }
  uint8_t PayloadType(JexMediaConnection* c, const char* name) {
    uint8_t type = 255;
    JexCriticalSectionEnter(&c->lock);
    for (auto* n = JexMapCodecPayloadTypeBegin(&c->payloadTypes);
         n != JexMapCodecPayloadTypeEnd(&c->payloadTypes); n = JexMapCodecPayloadTypeNext(n))
      if (strcmp(JexStringGetCStr(&JexMediaCodecGet(&n->key)->name), name) == 0)
        type = (uint8_t)n->value;
    JexCriticalSectionLeave(&c->lock);
    return type;
  }
  // Waits (bounded) until the pacer has sent or dropped everything queued.
  void Drain() {
    for (int i = 0; i < 3000 && JexLeakyBucketGetQueuedBytes(&session_.shaper, JexTimeGetCurrentMonotonicTime()) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<Sent> TakeSent() {
    std::lock_guard<std::mutex> l(sentMutex_);
    std::vector<Sent> out;
    out.swap(sent_);
    return out;
  }
  JexClientSenderResult EncodeOne(JexClientSender* s) {
    JexSharedPtr frame;
    JexSharedPtrConstructDefault(&frame);
    JexClientSenderResult r = JexClientSenderEncode(s, &frame);
    JexSharedPtrDestruct(&frame);
    return r;
  }
  // A shown camera whose encoder knows no size yet (it answers 110,000 as
  // its preferred rate) with no limit but its own, the session's rates
  // allocated once; null when it cannot be set up.
  // A camera shown and given its codec, its encoder offering `preferred`
  // bit/s, no limit from the peer or the session; null when it cannot be
  // set up.
  JexClientSender* CameraSelected(const Src& cam, uint32_t preferred) {
    JexClientSender* v = Register(cam);
    Show(cam);
    fake_.upper = 100000000;
    fake_.preferred = preferred;
    Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
    uint8_t pt = PayloadType(video(), "XV");
    if (v == nullptr || pt == 255 || !JexClientSenderSelectCodec(v, &xv.h, pt)) return nullptr;
    JexClientMediaSessionSetRemoteBandwidth(&session_, 100000000);
    session_.maxSendBandwidth = 100000000;
    return v;
  }
  JexClientSender* CameraBeforeItsFirstPicture(const Src& cam) {
    JexClientSender* v = CameraSelected(cam, 110000);
    if (v == nullptr) return nullptr;
    // The peer's feedback limits nothing (no start rate either).
    JexClientMediaSessionOnSendEstimate(&session_, 0xFFFFFFFFu, false);
    JexClientMediaSessionReallocateBandwidth(&session_);
    return v;
  }
  // A camera with a packet cache of `cache` whose encoder offers
  // `preferred` bit/s, after `pictures` pictures of 100 packets each have
  // left the pacer; null when it cannot be set up.
  JexClientSender* CameraThatSent(const Src& cam, uint32_t cache, uint32_t preferred, int pictures) {
    fake_.cacheSize = cache;
    JexClientSender* v = CameraBeforeItsFirstPicture(cam);
    if (v == nullptr) return nullptr;
    fake_.preferred = preferred;
    fake_.payloads = 100;
    for (int i = 0; i < pictures; ++i)
      if (EncodeOne(v) != JEX_CLIENTSENDERRESULT_Ok) return nullptr;
    Drain();
    return v;
  }
  // Asks the camera again for the first `count` of the packets it sent
  // and lets the pacer send them; what the pacer's resend queue took in
  // over the last second, in bit/s.
  uint64_t ResendFirst(JexClientSender* v, const std::vector<Sent>& sent, size_t count) {
    for (size_t i = 0; i < count; ++i) JexClientSenderProcessNack(v, 4000, sent[i].seq);
    Drain();
    return JexLeakyBucketGetQueueInputRate(&session_.shaper, JEX_LEAKY_BUCKET_DELAY_LOW,
                                           JEX_LEAKY_BUCKET_RETRANSMISSION,
                                           JexTimeGetCurrentMonotonicTime());
  }
  // A shown camera whose encoder could send 2 Mbit/s, under a peer's
  // estimate of 1 Mbit/s and no other limit; null when it cannot be set up.
  // What the allocation gives the video of a rate on the wire: every video
  // packet carries its headers beside its payload (68 bytes beside 1,100 on
  // these connections: IPv4 and UDP 28, the RTP header 12, and the block of
  // its elements, the camera's MID "2" in 2 and those the connection adds
  // for its feedback, TFRC 8, the absolute send time 4, the session
  // sequence 4 and the transport-wide number 3, padded to 24 behind the
  // block's 4-byte header; no SRTP).
  static constexpr uint64_t kPacketOverhead = 28 + 12 + 4 + 24;
  // With transport-wide feedback in place of ABAFB the connection adds the
  // absolute send time and the transport-wide number alone (with the MID,
  // 9 bytes of elements padded to 12: 56 in all), and the share counts the
  // least it counts of any packet, 66.
  static constexpr uint64_t kTransportCcPacketOverhead = 66;
  static uint32_t Payload(uint64_t wire, uint64_t overhead = kPacketOverhead) {
    return (uint32_t)(wire * 1100 / (1100 + overhead));
  }
  // The estimate as the encoders get it: the camera's target, in wire terms.
  uint32_t Estimate() { return JexClientMediaSessionGetSendBandwidthEstimate(&session_); }
  JexClientSender* CameraAtTheEstimate(const Src& cam) {
    JexClientSender* v = Register(cam);
    Show(cam);
    fake_.upper = 100000000;
    fake_.preferred = 2000000;
    Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
    uint8_t pt = PayloadType(video(), "XV");
    if (v == nullptr || pt == 255 || !JexClientSenderSelectCodec(v, &xv.h, pt)) return nullptr;
    JexClientMediaSessionSetRemoteBandwidth(&session_, 100000000);
    session_.maxSendBandwidth = 100000000;
    JexClientMediaSessionOnSendEstimate(&session_, 1000000, true);
    return fake_.target.load() == Payload(1000000) ? v : nullptr;
  }
  // A receiver report through the session's RTCP input on connection: one
  // block for ssrc with fraction/256 lost.
  void ReportLoss(JexMediaConnection* connection, uint32_t ssrc, uint32_t fraction) {
    JexRtcpPacket rr;
    ASSERT_NE(JexRtcpRrConstruct(&rr, Heap()), nullptr);
    rr.rr.ssrc = 77;
    const JexRtcpReportBlock block{ssrc, (uint8_t)fraction, 0, 0, 0, 0, 0};
    ASSERT_TRUE(JexRtcpReportBlockPush(&rr.rr.reportBlocks, &block));
    JexClientMediaSessionOnRtcpReceived(connection, &rr);
    JexRtcpPacketDestruct(&rr);
  }
  // Sets parameters of the Opus format in the audio line's description of
  // the peer; false without one.
  bool SetPeerOpusParameters(std::vector<std::pair<const char*, const char*>> parameters) {
    JexMediaConnection* c = audio();
    JexCriticalSectionEnter(&c->lock);
    bool found = false;
    for (JexPayloadEntry* p = c->remoteDescription != nullptr ? c->remoteDescription->payloads.begin
                                                              : nullptr;
         p != nullptr && p != c->remoteDescription->payloads.end; ++p) {
      if (!JexStringEqualCStr(&JexMediaCodecGet(&p->codec)->name, "OPUS") ||
          !JexMediaCodecMakeUnique(&p->codec))
        continue;
      found = true;
      for (auto [name, value] : parameters) {
        JexString n, v;
        JexStringConstructCStr(&n, name, Heap());
        JexStringConstructCStr(&v, value, Heap());
        JexMediaCodecSetParameter(&p->codec, &n, &v);
        JexStringDestruct(&n);
        JexStringDestruct(&v);
      }
    }
    JexCriticalSectionLeave(&c->lock);
    return found;
  }
  JexMediaConnection* audio() { return connections_[0]; }
  JexMediaConnection* video() { return connections_[1]; }
  // The peer's RTCP on its way into the session (the socket thread), kept
  // from it while the test holds the peer's reports: each receiver report
  // reallocates, and one landing between a test's step and its check
  // moves the targets that check reads.
  static void PeerRtcp(JexRtpSession* rtp, const JexRtcpPacket* packet) {
    auto* connection = (JexMediaConnection*)JexRtpSessionGetOwner(rtp);
    auto* self = (ClientSenderTest*)((JexClientMediaSession*)connection->owner)->userData;
    if (!self->holdPeerRtcp_.load()) self->takeRtcp_(rtp, packet);
  }

  ClientModule module_;
  RtpSessionWorld world_;
  JexAba aba_;
  JexCodecRegistry registry_;
  Fake fake_;
  JexMediaConnectionConfig config_;
  Codec xv_{JEX_MEDIATYPE_Video, "XV", 90000, 0};  // outlives the session's senders
  JexClientMediaSession session_;
  std::vector<JexMediaConnection*> connections_, peers_;
  Peer audioPeer_, videoPeer_;
  JexRtpSessionRtcpEventFunc takeRtcp_ = nullptr;  // the session's own
  std::atomic<bool> holdPeerRtcp_{false};
  std::mutex sentMutex_;
  std::vector<Sent> sent_;
};

TEST(ClientSenderTexts, StatusTexts) {
  const std::pair<JexClientSenderResult, const char*> cases[] = {
      {JEX_CLIENTSENDERRESULT_Ok, "OK"},
      {JEX_CLIENTSENDERRESULT_Paused, "Paused"},
      {JEX_CLIENTSENDERRESULT_NoConnectionFound, "No connection found"},
      {JEX_CLIENTSENDERRESULT_NotShared, "Not shared"},
      {9, "?"}};
  for (auto [code, text] : cases) EXPECT_STREQ(JexClientSenderStatusText(code), text) << code;
}

// The local rate is announced with every frame, and logged only when that
// moves it: a steady stream logs it once or twice, not once a frame.
TEST_F(ClientSenderTest, LocalRateIsLoggedWhenItMoves) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  ASSERT_NE(s, nullptr);
  Show(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  Drain();
  // Set at the first frame and once more as the sender turns active.
  int logged = log.Count(JEX_LOGLEVEL_INFO, "Setting Local Aba rate");
  EXPECT_GE(logged, 1);
  EXPECT_LE(logged, 2);
}

// The local rate the senders announce with each frame: at least the
// nominal rates of the active senders, each counted once (a sender's own
// nominal is not added again once it is among the active ones), over what
// the estimator held before; a sender that sends nothing adds nothing.
struct LocalRateCase {
  const char* name;
  uint32_t before;          // the estimator's local rate first (or unset)
  bool micSends, camSends;  // both are shown with an encoder
  uint32_t expected;
};

class ClientLocalRateTest : public ClientSenderTest,
                            public testing::WithParamInterface<LocalRateCase> {
 protected:
  // Each sender's encoder has its own nominal rate; both outlive the
  // session's senders, released in TearDown.
  Fake micFake_, camFake_;
  Codec xa_{JEX_MEDIATYPE_Audio, "XA", 48000, 2};
};

TEST_P(ClientLocalRateTest, TheAnnouncedRateCountsEachActiveSenderOnce) {
  const LocalRateCase& c = GetParam();
  micFake_.nominal = 40000;
  camFake_.nominal = 300000;
  JexCodecRegistrySetEncoder(&registry_, "XA", &kFakeRecord, &micFake_);
  JexCodecRegistrySetEncoder(&registry_, "XV", &kFakeRecord, &camFake_);
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* a = Register(mic);
  JexClientSender* v = Register(cam);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(v, nullptr);
  Show(mic);
  Show(cam);
  ASSERT_TRUE(JexClientSenderSelectCodec(a, &xa_.h, 111));
  ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv_.h, PayloadType(video(), "XV")));
  if (c.before != JEX_ABA_RATE_UNSET) JexAbaSetLocalRate(&aba_, c.before);
  // Each sends its frames in turn, then once more while both are active:
  // whichever announces last, the sum is the same.
  for (int round = 0; round < 3; ++round) {
    if (c.micSends) {
      ASSERT_EQ(EncodeOne(a), JEX_CLIENTSENDERRESULT_Ok);
    }
    if (c.camSends) {
      ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
    }
  }
  Drain();
  EXPECT_EQ(JexAbaGetLocalRate(&aba_), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, ClientLocalRateTest,
    testing::Values(LocalRateCase{"ACameraAlone", JEX_ABA_RATE_UNSET, false, true, 300000},
                    LocalRateCase{"AMicrophoneAlone", JEX_ABA_RATE_UNSET, true, false, 40000},
                    LocalRateCase{"Both", JEX_ABA_RATE_UNSET, true, true, 340000},
                    LocalRateCase{"BothOverALowerRate", 100000, true, true, 340000},
                    LocalRateCase{"BothUnderAHigherRate", 1000000, true, true, 1000000},
                    LocalRateCase{"ACameraOverALowerRate", 100000, false, true, 300000}),
    [](const testing::TestParamInfo<LocalRateCase>& info) { return std::string(info.param.name); });

TEST_F(ClientSenderTest, SelectCodecInstallsOnceAndClampsTheTargetForTheEncoder) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Disabled);
  Show(src);
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_NoEncoder);
  Codec nope(JEX_MEDIATYPE_Video, "NOPE", 90000, 0);
  EXPECT_FALSE(JexClientSenderSelectCodec(s, &nope.h, 99));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No encoder plug-in registered for codec NOPE"), 1);

  JexClientSenderSetTargetBitRate(s, 200000);  // stored for the encoder to come
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  uint8_t pt = PayloadType(video(), "XV");
  ASSERT_NE(pt, 255);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, pt));
  EXPECT_EQ(fake_.constructs, 1);
  EXPECT_EQ(fake_.target, 200000u);
  EXPECT_EQ(JexClientSenderGetPayloadType(s, &xv.h), pt);
  EXPECT_FALSE(JexSharedPtrIsNull(&s->rtxCodec));
  // The same codec named in another case: nothing new is built.
  Codec lower(JEX_MEDIATYPE_Video, "xv", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &lower.h, pt));
  EXPECT_EQ(fake_.constructs, 1);

  // Stored unclamped; clamped into 10k..500k for the encoder; 0 not passed on.
  const std::pair<uint32_t, uint32_t> targets[] = {{5000000, 500000}, {1000, 10000}, {0, 10000}};
  for (auto [set, encoder] : targets) {
    JexClientSenderSetTargetBitRate(s, set);
    EXPECT_EQ(s->targetBitRate, set);
    EXPECT_EQ(fake_.target, encoder) << set;
  }
  uint32_t lower_ = 0, upper = 0;
  JexClientSenderGetBitRateRange(s, &lower_, &upper);
  EXPECT_EQ(lower_, 10000u);
  EXPECT_EQ(JexClientSenderGetNominalBitRate(s), 300000u);
  EXPECT_EQ(JexClientSenderGetPreferredBitRate(s), 400000u);
  EXPECT_EQ(s->minBitRate, 10000u);

  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  JexClientSenderPause(s);
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Paused);
  JexClientSenderResume(s);
  JexClientSenderDropEncoder(s);
  EXPECT_EQ(fake_.stops, 1);
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_NoEncoder);
  EXPECT_EQ(JexClientSenderGetPreferredBitRate(s), 0xFFFFFFFFu);
}

TEST_F(ClientSenderTest, ConcurrentSelectionsInstallOneEncoderAndRetireTheRest) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  JexClientSender* s = Register(src);
  Show(src);
  uint8_t pt = PayloadType(video(), "XV");
  Codec a(JEX_MEDIATYPE_Video, "XV", 90000, 0), b(JEX_MEDIATYPE_Video, "XV", 45000, 0);
  std::atomic<bool> ok{true};
  auto select = [&](const Codec* first, const Codec* second) {
    for (int i = 0; i < 50; ++i) {
      if (!JexClientSenderSelectCodec(s, &(i % 2 ? first : second)->h, pt)) ok = false;
      JexSharedPtr frame;
      JexSharedPtrConstructDefault(&frame);
      // The session's bandwidth allocation runs on its timer thread: on a
      // slow machine it can run while the class has no bits yet and pause
      // the sender until it has (a class total of 0), and a paused sender
      // encodes nothing.
      JexClientSenderResult r = JexClientSenderEncode(s, &frame);
      if (r != JEX_CLIENTSENDERRESULT_Ok && r != JEX_CLIENTSENDERRESULT_NoEncoder &&
          r != JEX_CLIENTSENDERRESULT_Paused)
        ok = false;
      JexSharedPtrDestruct(&frame);
    }
  };
  static std::atomic<int> created, destroyed;
  created = destroyed = 0;
  auto count = [](JexClientMediaSession*, const JexSource* source, uint32_t ssrc, void*, void* user,
                  void*) {
    EXPECT_EQ(ssrc, 1000u);
    EXPECT_STREQ(JexStringGetCStr(&source->id), "cam");
    ++*(std::atomic<int>*)user;
  };
  ASSERT_TRUE(JexClientMediaSessionAddEncoderCreatedListener(&session_, count, &created));
  ASSERT_TRUE(JexClientMediaSessionAddEncoderDestroyedListener(&session_, count, &destroyed));
  std::thread one(select, &a, &b), two(select, &b, &a);
  one.join();
  two.join();
  // Every instance reported created is reported destroyed, but the installed one.
  EXPECT_EQ(created, destroyed + 1);
  EXPECT_LE(created, fake_.constructs);
  EXPECT_TRUE(ok);
  void* e = JexClientSenderGetEncoder(s);
  ASSERT_NE(e, nullptr);
  JexClientSenderReleaseEncoder(s, e);
  // Every instance built is installed or stopped and released; one lives.
  EXPECT_EQ(fake_.releases + 1, fake_.constructs);
  EXPECT_EQ(fake_.stops + 1, fake_.constructs);
  EXPECT_FALSE(s->switching);
}

TEST_F(ClientSenderTest, FramesAreNumberedPacedAndReachThePeer) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  uint8_t pt = PayloadType(video(), "XV");
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, pt));
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  // The first packet announced the local rate: the encoder's nominal rate,
  // no other sender being active yet.
  EXPECT_EQ(aba_.localRate, 300000u);
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(6));
  std::vector<Got> got = videoPeer_.Take();
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].ssrc, 1000u);
    EXPECT_EQ(got[i].pt, pt);
    EXPECT_EQ(got[i].seq, (uint16_t)(got[0].seq + i));
    EXPECT_EQ(got[i].ts, got[0].ts + (i < 3 ? 0u : 3000u));
    EXPECT_EQ(got[i].marker, i % 3 == 2);
    ASSERT_EQ(got[i].payload.size(), 100u);
    EXPECT_EQ(got[i].payload[0], i < 3 ? 1 : 2);
  }
  EXPECT_LT(got[0].seq, 0x8000);  // a random 15-bit start
  Drain();
  {
    // The encoder's capture times are on the monotonic clock (1 ns): the
    // RTP session is given them on the wall clock, as the sender reports
    // of every stream of this sender must share one clock.
    std::lock_guard<std::mutex> l(sentMutex_);
    ASSERT_FALSE(sent_.empty());
    const int64_t wall = JexTimeGetCurrentSystemTime() - (JexTimeGetCurrentMonotonicTime() - 1);
    for (const Sent& e : sent_) EXPECT_NEAR((double)e.captured, (double)wall, 10e9);
  }
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.stream.ssrc, 1000u);
  EXPECT_EQ(stats.runnel.packetsSent, 6u);
  EXPECT_EQ(stats.runnel.packetsCached, 6u);
  EXPECT_EQ(stats.runnel.bytesSent, 600u);
  EXPECT_GT(stats.runnel.bytesTransmitted, 600u);
  EXPECT_EQ(stats.runnel.frameRate, 2u);
  // An encoder that names no layers leaves the figures at 0.
  EXPECT_EQ(stats.spatialLayers, 0u);
  EXPECT_EQ(stats.temporalLayers, 0u);
  // A layered encoder's figures are the last it named.
  for (uint8_t spatial : {3, 2}) {
    fake_.spatialLayers = spatial;
    fake_.temporalLayers = 3;
    EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
    Drain();
    JexClientSenderGetStats(s, &stats);
    EXPECT_EQ(stats.spatialLayers, spatial);
    EXPECT_EQ(stats.temporalLayers, 3u);
  }
  // A payload that names none (an audio-style one) keeps them.
  fake_.spatialLayers = fake_.temporalLayers = 0;
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  Drain();
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.spatialLayers, 2u);
}

// The monotonic clock readings of the thread that counts them.
std::atomic<int> g_clockReads{0};
thread_local bool t_countClock = false;
JexTime CountingClock() {
  if (t_countClock) g_clockReads.fetch_add(1, std::memory_order_relaxed);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec;
}

// A packet passes the sender, the pacer (or not, for audio), the media
// connection, the RTP session and the transport on one reading of the
// clock: the encode call reads it twice for its own timing, each packet
// once, however many layers stamp it.
TEST_F(ClientSenderTest, EachPacketReadsTheClockOnceOnItsWayOut) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* v = Register(cam);
  JexClientSender* a = Register(mic);
  Show(cam);
  Show(mic);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  Codec xa(JEX_MEDIATYPE_Audio, "XA", 48000, 2);
  ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, PayloadType(video(), "XV")));
  ASSERT_TRUE(JexClientSenderSelectCodec(a, &xa.h, 111));
  for (JexClientSender* s : {v, a}) {
    SCOPED_TRACE(s == v ? "paced video" : "direct audio");
    ASSERT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);  // the first frame's one-off work
    Drain();
    JexTimeClockFunc previous = JexTimeSetMonotonicClock(&CountingClock);
    g_clockReads = 0;
    t_countClock = true;
    JexClientSenderResult r = EncodeOne(s);
    t_countClock = false;
    JexTimeSetMonotonicClock(previous);
    EXPECT_EQ(r, JEX_CLIENTSENDERRESULT_Ok);
    EXPECT_LE(g_clockReads.load(), (int)fake_.payloads + 2);
    Drain();
  }
  JexClientSenderStats stats;
  JexClientSenderGetStats(a, &stats);
  EXPECT_EQ(stats.runnel.packetsSent, 2 * fake_.payloads);
  EXPECT_TRUE(audioPeer_.WaitFor(2 * fake_.payloads));
  EXPECT_TRUE(videoPeer_.WaitFor(2 * fake_.payloads));
}

uint64_t PacerRate(JexClientMediaSession* s);

// A frame larger than the pacer's budget: its first packets leave at once
// on the encoding thread (kept in the call's send batch), the rest through
// the pacer's thread. The peer gets them all in order, and the pacer's
// bookkeeping ends empty.
TEST_F(ClientSenderTest, AFrameSentPartlyAtOnceAndPartlyPacedArrivesInOrder) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  fake_.payloads = 40;
  fake_.cacheSize = 256;
  // Slow enough that the pacer's passes run while the frame is still being
  // handed over: a paced packet must not overtake those kept before it.
  fake_.pauseEvery = 10;
  fake_.pauseMs = 15;
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  uint8_t pt = PayloadType(video(), "XV");
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, pt));
  // 400 kbit/s: 2,500 bytes of budget after an idle time, so about a third
  // of a frame's 40 packets of 100 bytes and more leave at once.
  session_.remoteBandwidth = 100000000;
  JexClientMediaSessionOnSendEstimate(&session_, 0xFFFFFFFFu, false);  // feedback, no limit
  JexClientMediaSessionSetMaxSendBandwidth(&session_, 400000);
  ASSERT_EQ(PacerRate(&session_), 400000u);
  const int kFrames = 3;
  for (int frame = 0; frame < kFrames; ++frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the budget refills
    EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  }
  ASSERT_TRUE(videoPeer_.WaitFor(40 * kFrames));
  std::vector<Got> got = videoPeer_.Take();
  ASSERT_EQ(got.size(), 40u * kFrames);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].seq, (uint16_t)(got[0].seq + i));
  }
  Drain();
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.packetsSent, 40u * kFrames);
  EXPECT_EQ(JexLeakyBucketGetQueuedBytes(&session_.shaper, JexTimeGetCurrentMonotonicTime()), 0);
  TakeSent();
}

TEST_F(ClientSenderTest, SimulcastLayersMapToRunnelsFromTheLast) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{2000, 0}, {2001, 0}, {2002, 0}});
  JexClientSender* s = Register(src);
  Show(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  fake_.payloads = 1;
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 2002}, {1, 2001}, {2, 2000}};
  for (auto [layer, ssrc] : cases) {
    fake_.layer = layer;
    EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << layer;
    EXPECT_EQ(sent[0].ssrc, ssrc);
  }
  fake_.layer = 3;
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_EncodeFailed);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to get runnel -1 for simulcast layer"), 1);
  std::vector<JexClientSenderStats> per;
  JexClientSenderGetStatsPerRunnel(s, &per);
  ASSERT_EQ(per.size(), 3u);
  EXPECT_EQ(per[2].stream.ssrc, 2002u);
  EXPECT_EQ(per[2].runnel.packetsSent, 1u);
  JexClientSenderStats first;
  JexClientSenderGetStats(s, &first);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called for simulcast source"), 1);
}

TEST_F(ClientSenderTest, NackIsAnsweredOnceWithRtxOnTheSecondarySsrc) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  JexAbaSetRoundTripTime(&aba_, 3000000000);  // counts as 1 s
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = SendingFirstXvPicture(src);
  ASSERT_NE(s, nullptr);
  std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 3u);
  uint16_t lost = sent[1].seq;
  uint8_t rtxType = PayloadType(video(), "rtx");
  ASSERT_NE(rtxType, 255);

  JexClientSenderProcessNack(s, 1000, lost);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Got rtx = videoPeer_.Take()[3];
  EXPECT_EQ(rtx.ssrc, 1001u);
  EXPECT_EQ(rtx.pt, rtxType);
  ASSERT_EQ(rtx.payload.size(), 102u);
  EXPECT_EQ(rtx.payload[0] << 8 | rtx.payload[1], lost);
  EXPECT_EQ(rtx.payload[2], 1);
  Drain();
  // Within one round trip the same NACK is ignored.
  JexClientSenderProcessNack(s, 1000, lost);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Last retransmitted"), 1) << log.Dump();
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.nacksReceived, 2u);
  EXPECT_EQ(stats.runnel.packetsNacked, 1u);
  EXPECT_EQ(stats.runnel.retransmitted, 1u);
  EXPECT_EQ(fake_.firs, 0);

  // A packet the cache does not hold (sent before the packets it keeps)
  // asks for an intra frame, once per two round trips.
  JexClientSenderProcessNack(s, 1000, (uint16_t)(lost - 100));
  JexClientSenderProcessNack(s, 1000, (uint16_t)(lost - 101));
  EXPECT_EQ(fake_.firs, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Not asking for Intra for NACK"), 1);
  // The encoder may decline a repeat.
  fake_.nackNeeded = false;
  JexClientSenderProcessNack(s, 1000, sent[0].seq);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "encoder plug-in indicated NACK not necessary"), 1);
  JexClientSenderProcessNack(s, 4242, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unknown ssrc: 4242"), 1);
}

// The packets of an outage, whose sends failed, never left: a receiver's
// NACKs for all of them are answered by one key picture at once, and none
// is resent; a packet that did leave before is resent as ever.
TEST_F(ClientSenderTest, PacketsWhoseSendFailedAreAnsweredWithAKeyPictureNotResent) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  JexAbaSetRoundTripTime(&aba_, 3000000000);  // counts as 1 s: one key picture in the test
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = SendingFirstXvPicture(src);
  ASSERT_NE(s, nullptr);
  const std::vector<Sent> left = TakeSent();
  ASSERT_EQ(left.size(), 3u);
  // The outage: nothing the connection is handed leaves.
  JexMediaConnectionDisable(video());
  // (The fake encoder reports the frame's failed sends as a failed encode.)
  for (int i = 0; i < 3; ++i) EXPECT_NE(EncodeOne(s), JEX_CLIENTSENDERRESULT_NotConnected);
  Drain();
  const std::vector<Sent> failed = TakeSent();
  ASSERT_EQ(failed.size(), 9u);
  EXPECT_EQ(failed.front().seq, (uint16_t)(left.back().seq + 1)) << "numbered on";
  JexMediaConnectionEnable(video());
  ASSERT_EQ(videoPeer_.Take().size(), 3u);
  const int firs = fake_.firs;
  for (const Sent& f : failed) JexClientSenderProcessNack(s, 1000, f.seq);
  Drain();
  EXPECT_EQ(fake_.firs - firs, 1) << "one key picture for the whole outage";
  EXPECT_EQ(videoPeer_.Take().size(), 3u) << "nothing resent";
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "its send failed"), 1) << log.Dump();
  JexClientSenderProcessNack(s, 1000, left[1].seq);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Got rtx = videoPeer_.Take()[3];
  EXPECT_EQ(rtx.ssrc, 1001u);
  EXPECT_EQ(rtx.payload[0] << 8 | rtx.payload[1], left[1].seq);
}

// The session's probe packets are RTP padding alone on the RTX stream,
// numbered on it, with the stream's newest timestamp: no original number
// and no payload, so that no receiver can take one for media. As many
// leave as cover the bytes asked for; they change none of the stream's
// repair counters. Without RTX there are none. (The camera's next
// pictures may arrive meanwhile: only the RTX stream is looked at.)
TEST_F(ClientSenderTest, ProbePacketsArePaddingAloneOnTheRtxStream) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = SendingFirstXvPicture(src);
  ASSERT_NE(s, nullptr);
  std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 3u);
  (void)videoPeer_.Take();
  uint8_t rtxType = PayloadType(video(), "rtx");
  ASSERT_NE(rtxType, 255);
  // The packets on the RTX stream, waited for until count came.
  auto probes = [&](size_t count) {
    std::vector<Got> out;
    for (int i = 0; i < 3000 && out.size() < count; ++i) {
      out.clear();
      for (const Got& g : videoPeer_.Take())  // all so far
        if (g.ssrc == 1001u) out.push_back(g);
      if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  };
  EXPECT_EQ(JexClientSenderSendProbe(s, 0), 0u);
  // Each counts as the datagram it leaves in: 12 octets of header, the
  // block of the elements the connection adds (24), 255 of padding and 28
  // of IP and UDP.
  const uint64_t each = 12 + 24 + 255 + 28;
  {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    videoPeer_.raw.clear();
  }
  struct Case {
    uint64_t asked;
    size_t packets;
  } cases[] = {{1, 1}, {each, 1}, {each + 1, 2}, {5 * each, 5}};
  size_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(JexClientSenderSendProbe(s, c.asked), c.packets * each);
    total += c.packets;
  }
  std::vector<Got> got = probes(total);
  ASSERT_EQ(got.size(), total);
  {
    // What the peer's socket took in of them is what they were counted as,
    // less the IP and UDP headers.
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    size_t probesSeen = 0;
    for (const std::vector<uint8_t>& d : videoPeer_.raw) {
      if (d.size() < 12 || d[0] >> 6 != 2 || (d[1] & 0x7f) != rtxType) continue;
      ++probesSeen;
      EXPECT_EQ(d.size() + 28, each);
    }
    EXPECT_EQ(probesSeen, total);
  }
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].pt, rtxType);
    EXPECT_TRUE(got[i].payload.empty());
    EXPECT_EQ(got[i].padding, 255u);
    EXPECT_EQ(got[i].ts, sent[2].ts) << "the stream's newest picture";
    EXPECT_FALSE(got[i].marker);
    if (i > 0) {
      EXPECT_EQ((uint16_t)(got[i].seq - got[i - 1].seq), 1u) << "numbered on";
    }
  }
  Drain();
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.retransmitted, 0u);
  EXPECT_EQ(stats.runnel.packetsNacked, 0u);
  EXPECT_EQ(stats.runnel.nacksReceived, 0u);
  // A NACK after them still repeats the packet asked for on the same
  // stream, numbered past the probes.
  JexClientSenderProcessNack(s, 1000, sent[1].seq);
  std::vector<Got> after = probes(total + 1);
  ASSERT_EQ(after.size(), total + 1);
  EXPECT_EQ((uint16_t)(after.back().seq - got.back().seq), 1u);
  ASSERT_GE(after.back().payload.size(), 2u);
  EXPECT_EQ(after.back().payload[0] << 8 | after.back().payload[1], sent[1].seq);
  EXPECT_EQ(after.back().padding, 0u);
}

TEST_F(ClientSenderTest, WithoutRtxThereAreNoProbePackets) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  JexClientSender* s = SendingFirstXvPicture(src);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(videoPeer_.Take().size(), 3u);
  EXPECT_EQ(JexClientSenderSendProbe(s, 100000), 0u);
  Drain();
  // Whatever came since is new pictures: no number twice.
  std::set<uint16_t> numbers;
  for (const Got& g : videoPeer_.Take()) {
    EXPECT_EQ(g.ssrc, 1000u);
    EXPECT_TRUE(numbers.insert(g.seq).second) << g.seq;
  }
}

TEST_F(ClientSenderTest, WithoutRtxTheNackedPacketIsResentAsItWas) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  JexClientSender* s = SendingFirstXvPicture(src);
  ASSERT_NE(s, nullptr);
  std::vector<Got> got = videoPeer_.Take();
  JexClientSenderProcessNack(s, 1000, got[2].seq);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Got again = videoPeer_.Take()[3];
  EXPECT_EQ(again.ssrc, 1000u);
  EXPECT_EQ(again.seq, got[2].seq);
  EXPECT_EQ(again.ts, got[2].ts);
  EXPECT_EQ(again.payload, got[2].payload);
}

// What a NACK brings depends on what the sender knows of the number: a
// cached packet goes again as RTX; a number past the last one sent is no
// loss (a receiver that lost the tail of a burst asks for the number after
// the newest it has) and is ignored, however far ahead; a number sent but
// no longer cached asks the encoder for an intra frame. A number asked for
// before it was sent is served as any other once it has gone out.
TEST_F(ClientSenderTest, ANackIsAnsweredByWhatTheSenderKnowsOfTheNumber) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  JexAbaSetRoundTripTime(&aba_, 3000000000);  // no repeat within the test
  fake_.cacheSize = 8;
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(12));
  Drain();
  std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(sent.size(), 12u);
  const uint16_t oldest = sent[0].seq, newest = sent[11].seq;
  ASSERT_EQ((uint16_t)(newest - oldest), 11u);

  // Past the newest, only the first number of a run is information.
  struct Case {
    const char* name;
    uint16_t seq;
    size_t resends;
    int intra;
    JexLogLevel level;
    const char* logged;
  } cases[] = {
      {"the newest, cached", newest, 1, 0, JEX_LOGLEVEL_INFO, "not previously retransmitted"},
      {"one past the newest", (uint16_t)(newest + 1), 0, 0, JEX_LOGLEVEL_INFO, "not sent yet"},
      {"two past the newest", (uint16_t)(newest + 2), 0, 0, JEX_LOGLEVEL_DEBUG, "not sent yet"},
      {"far past the newest", (uint16_t)(newest + 20000), 0, 0, JEX_LOGLEVEL_DEBUG,
       "not sent yet"},
      {"sent, no longer cached", oldest, 0, 1, JEX_LOGLEVEL_INFO, "not tracked in sender cache"},
  };
  size_t got = videoPeer_.Take().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int firs = fake_.firs;
    const int logged = log.Count(c.level, c.logged);
    JexClientSenderProcessNack(s, 1000, c.seq);
    if (c.resends != 0) {
      ASSERT_TRUE(videoPeer_.WaitFor(got + c.resends));
    }
    Drain();
    std::vector<Got> all = videoPeer_.Take();
    ASSERT_EQ(all.size(), got + c.resends);
    for (size_t i = got; i < all.size(); ++i) {
      EXPECT_EQ(all[i].ssrc, 1001u);
      ASSERT_GE(all[i].payload.size(), 2u);
      EXPECT_EQ((uint16_t)(all[i].payload[0] << 8 | all[i].payload[1]), c.seq);
    }
    got = all.size();
    EXPECT_EQ(fake_.firs - firs, c.intra);
    EXPECT_EQ(log.Count(c.level, c.logged) - logged, 1) << log.Dump();
  }

  // The number asked for too early goes out with the next frame, and a
  // NACK for it now repeats it.
  TakeSent();
  ASSERT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(got + 3));
  Drain();
  ASSERT_EQ(TakeSent().front().seq, (uint16_t)(newest + 1));
  JexClientSenderProcessNack(s, 1000, (uint16_t)(newest + 1));
  ASSERT_TRUE(videoPeer_.WaitFor(got + 4));
  Got rtx = videoPeer_.Take()[got + 3];
  EXPECT_EQ(rtx.ssrc, 1001u);
  EXPECT_EQ(rtx.payload[0] << 8 | rtx.payload[1], (uint16_t)(newest + 1));
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.nacksReceived, 6u);
  EXPECT_EQ(stats.runnel.retransmitted, 2u);
  EXPECT_EQ(fake_.firs, 1);
}

// Bytes of a runnel's packets the peer got: its own and those resent on
// RTX (without their original sequence number), and the RTX packets per
// original sequence number.
struct PeerBytes {
  uint64_t media = 0, resent = 0;
  std::map<uint16_t, int> resends;
};
PeerBytes CountBytes(const std::vector<Got>& got, uint32_t ssrc, uint32_t rtxSsrc) {
  PeerBytes out;
  for (const Got& g : got) {
    if (g.ssrc == ssrc) out.media += g.payload.size();
    if (g.ssrc != rtxSsrc || g.payload.size() < 2) continue;
    out.resent += g.payload.size() - 2;
    ++out.resends[(uint16_t)(g.payload[0] << 8 | g.payload[1])];
  }
  return out;
}

// A NACK storm (300 entries every millisecond, every cached packet over
// and over) while the camera goes on sending gets no more resent than the
// stream's own bytes over the same time (and the floor of a second), where
// each packet would otherwise go again every round trip; the refusals are
// counted in the statistics.
TEST_F(ClientSenderTest, ANackStormIsResentAtMostAtTheStreamsOwnRate) {
  JexAbaSetRoundTripTime(&aba_, 1000000);  // 1 ms: counts as 50 ms
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  fake_.payloads = 10;
  fake_.cacheSize = 1024;
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  auto start = std::chrono::steady_clock::now();
  auto nextFrame = start;
  std::vector<uint16_t> sent;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    if (std::chrono::steady_clock::now() >= nextFrame) {
      EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
      for (const Sent& x : TakeSent())
        if (x.ssrc == 1000) sent.push_back(x.seq);
      nextFrame += std::chrono::milliseconds(10);
    }
    size_t from = sent.size() > 300 ? sent.size() - 300 : 0;
    for (size_t i = from; i < sent.size(); ++i) JexClientSenderProcessNack(s, 1000, sent[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Drain();
  PeerBytes bytes = CountBytes(videoPeer_.Take(), 1000, 1001);
  ASSERT_GT(bytes.media, 50000u);
  EXPECT_GT(bytes.resent, 0u);
  // At most the stream's bytes in each second of the storm: over 1.5 s that
  // is the stream's bytes and one more second of floor (50 ms slots let a
  // slot's worth more through at a window's edge).
  uint64_t bound = bytes.media + JEX_RTP_RESEND_BUDGET_FLOOR;
  EXPECT_LE(bytes.resent, bound + bound / 10) << "media " << bytes.media;
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_GT(stats.runnel.resendsRefused, 0u);
  EXPECT_GT(stats.runnel.nacksReceived, 10000u);
  TakeSent();
}

// A NACK repeated at once, while the first resend may still wait in the
// pacer (an RTX packet leaves the cached entry unmarked there), is within
// one round trip of that resend and is ignored.
TEST_F(ClientSenderTest, ANackRepeatedWhileItsResendWaitsInThePacerIsIgnored) {
  JexAbaSetRoundTripTime(&aba_, 3000000000);
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = SendingFirstXvPicture(src);
  ASSERT_NE(s, nullptr);
  uint16_t lost = TakeSent()[1].seq;
  for (int i = 0; i < 5; ++i) JexClientSenderProcessNack(s, 1000, lost);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Drain();
  EXPECT_EQ(CountBytes(videoPeer_.Take(), 1000, 1001).resends,
            (std::map<uint16_t, int>{{lost, 1}}));
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.retransmitted, 1u);
  EXPECT_EQ(stats.runnel.resendsRefused, 0u);
}

// Ordinary loss is repaired in full: a fifth of every frame's packets is
// asked for at once, and half of those once more two round trips later (the
// resend lost as well); every request is answered on RTX and none refused.
TEST_F(ClientSenderTest, OrdinaryLossIsRepairedInFull) {
  JexAbaSetRoundTripTime(&aba_, 50000000);
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  fake_.payloads = 10;
  fake_.cacheSize = 1024;
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  std::map<uint16_t, int> asked;
  std::vector<std::pair<std::chrono::steady_clock::time_point, uint16_t>> again;
  for (int frame = 0; frame < 60; ++frame) {
    EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
    std::vector<Sent> sent;
    for (const Sent& x : TakeSent())
      if (x.ssrc == 1000) sent.push_back(x);
    ASSERT_EQ(sent.size(), 10u);
    Drain();
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sent.size(); i += 5) {
      JexClientSenderProcessNack(s, 1000, sent[i].seq);
      ++asked[sent[i].seq];
      if (frame % 2 == 0) again.emplace_back(now + std::chrono::milliseconds(120), sent[i].seq);
    }
    while (!again.empty() && again.front().first <= now) {
      JexClientSenderProcessNack(s, 1000, again.front().second);
      ++asked[again.front().second];
      again.erase(again.begin());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Drain();
  PeerBytes bytes = CountBytes(videoPeer_.Take(), 1000, 1001);
  EXPECT_EQ(bytes.resends, asked);
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.resendsRefused, 0u);
  TakeSent();
}

// After a fall of the capacity the resends of a second keep to half the new
// target, and the old size's lost pictures spend that at once (the stream
// sent more than twice the new target over the last second). The key
// picture the encoder starts its smaller size with lost its packets in
// the same overflow: they are still resent, each once, where a packet of
// the picture after it is refused. A key picture made a moment later
// waits for the budget like any other picture.
TEST_F(ClientSenderTest, AfterTheTargetFellTheNewestKeyPictureIsStillResent) {
  JexAbaSetRoundTripTime(&aba_, 3000000000);  // counts as 1 s: one resend per packet
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  fake_.payloads = 10;
  fake_.size = 1000;
  fake_.cacheSize = 256;
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  auto sendPicture = [&](bool intra, uint32_t packets) {
    fake_.intra = intra;
    fake_.payloads = packets;
    EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
    Drain();
    std::vector<uint16_t> seqs;
    for (const Sent& x : TakeSent())
      if (x.ssrc == 1000) seqs.push_back(x.seq);
    EXPECT_EQ(seqs.size(), packets);
    return seqs;
  };
  // 40 kB in the last second: over twice the target set below.
  std::vector<uint16_t> old;
  for (int i = 0; i < 4; ++i) {
    std::vector<uint16_t> more = sendPicture(false, 10);
    old.insert(old.end(), more.begin(), more.end());
  }
  old.resize(20);
  videoPeer_.Take();
  // 100 kbit/s: 6250 bytes of resends a second, six of the old packets. (The
  // session shares its estimate out again as pictures go: the target is set
  // again before each round of NACKs.) The peer's reports, on the session's
  // own thread, would share it out again meanwhile and take the target back
  // up (on a slow machine between a round's target and its NACKs): the test
  // holds the session's reallocation as a running one does, until its end.
  while (session_.reallocating.exchange(true)) std::this_thread::yield();
  const uint32_t target = 100000;
  JexClientSenderSetTargetBitRate(s, target);
  for (uint16_t n : old) JexClientSenderProcessNack(s, 1000, n);
  const std::vector<uint16_t> key = sendPicture(true, 4);
  const std::vector<uint16_t> next = sendPicture(false, 2);
  JexClientSenderSetTargetBitRate(s, target);
  for (uint16_t n : key) JexClientSenderProcessNack(s, 1000, n);
  for (uint16_t n : next) JexClientSenderProcessNack(s, 1000, n);
  Drain();
  std::map<uint16_t, int> resent = CountBytes(videoPeer_.Take(), 1000, 1001).resends;
  int oldResent = 0;
  for (uint16_t n : old) oldResent += resent.count(n) != 0 ? 1 : 0;
  EXPECT_EQ(oldResent, 6);
  for (uint16_t n : key) EXPECT_EQ(resent[n], 1) << "key picture packet " << n;
  for (uint16_t n : next) EXPECT_EQ(resent.count(n), 0u) << "packet " << n;
  const std::vector<uint16_t> another = sendPicture(true, 2);
  JexClientSenderSetTargetBitRate(s, target);
  for (uint16_t n : another) JexClientSenderProcessNack(s, 1000, n);
  Drain();
  resent = CountBytes(videoPeer_.Take(), 1000, 1001).resends;
  for (uint16_t n : another) EXPECT_EQ(resent.count(n), 0u) << "packet " << n;
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.resendsRefused, 14u + 2u + 2u);
  session_.reallocating.store(false);
  TakeSent();
}

// The share of the packets of two round trips up to a NACKed packet's
// that NACKs named, and whether it makes a burst: a table of packets
// handed on in 50 ms slots and NACKs at a later time; the share the first
// NACK that makes a burst returns (0: none did).
TEST(ClientSenderLossWindow, ABurstIsHalfTheLastRoundTripsPacketsNackedAtOnce) {
  const int64_t ms = 1000000;
  struct Sends {
    int64_t at;  // ms
    uint32_t packets;
  };
  struct Case {
    const char* name;
    std::vector<Sends> sends;
    int64_t nackedFrom;  // ms: the NACKed packets were handed on then
    uint32_t nacked;     // that many of them, one NACK each
    int64_t now;         // ms: when the NACKs come
    int64_t rtt;         // ms: the round trip the sender's rules use
    uint32_t share;      // of 256, from the first NACK that makes a burst
    uint32_t atNack;     // that NACK's number, from 1 (0 with none)
  } cases[] = {
      {"half of a round trip's packets", {{1000, 20}}, 1000, 20, 1200, 50, 128, 10},
      {"a whole slot, under eight", {{1000, 4}, {1050, 4}, {1100, 4}}, 1000, 4, 1200, 50, 0, 0},
      {"a fifth: ordinary loss", {{1000, 20}}, 1000, 4, 1200, 50, 0, 0},
      {"fewer than eight", {{1000, 6}}, 1000, 6, 1200, 50, 0, 0},
      {"the slot being filled is not judged", {{1000, 20}}, 1000, 20, 1010, 50, 0, 0},
      {"NACKs a queue's delay late", {{1000, 20}}, 1000, 20, 1500, 50, 128, 10},
      {"the packets sent since are on their way", {{1000, 20}, {1100, 20}, {1200, 20}},
       1000, 20, 1250, 50, 128, 10},
      {"two round trips before the packet", {{800, 20}, {1000, 20}}, 1000, 20, 1250, 50, 128, 10},
      {"within two round trips before the packet", {{850, 20}, {1000, 20}}, 1000, 20, 1250, 50,
       128, 20},
      {"within two long round trips", {{1000, 20}}, 1000, 20, 1500, 300, 128, 10},
      {"within the second at most", {{1000, 20}}, 1000, 20, 1950, 1000, 128, 10},
      {"past the second", {{1000, 20}}, 1000, 20, 2000, 1000, 0, 0},
      {"diluted by the packets before", {{1000, 60}, {1100, 20}}, 1100, 20, 1200, 100, 0, 0},
      {"eight of nine", {{1000, 9}}, 1000, 8, 1200, 50, 227, 8},
      {"no more NACKed than were sent", {{1000, 7}, {1050, 2}}, 1000, 30, 1200, 50, 0, 0},
      {"after the packets before", {{1000, 10}, {1100, 30}}, 1100, 30, 1200, 100, 128, 20},
  };
  for (const Case& c : cases) {
    JexClientSenderLossWindow w;
    JexClientSenderLossWindowConstruct(&w);
    for (const Sends& s : c.sends)
      for (uint32_t i = 0; i < s.packets; ++i) JexClientSenderLossWindowAddSent(&w, s.at * ms);
    uint32_t share = 0, at = 0;
    for (uint32_t i = 1; i <= c.nacked && at == 0; ++i) {
      share = JexClientSenderLossWindowAddNacked(&w, c.nackedFrom * ms, c.now * ms, c.rtt * ms);
      if (share != 0) at = i;
    }
    EXPECT_EQ(share, c.share) << c.name;
    EXPECT_EQ(at, c.atNack) << c.name;
  }
}

// A burst is reported once a second at the most.
TEST(ClientSenderLossWindow, ABurstIsReportedOnceASecond) {
  const int64_t ms = 1000000;
  JexClientSenderLossWindow w;
  JexClientSenderLossWindowConstruct(&w);
  auto burst = [&](int64_t sentAt, int64_t now) {
    for (int i = 0; i < 16; ++i) JexClientSenderLossWindowAddSent(&w, sentAt * ms);
    uint32_t first = 0;
    for (int i = 0; i < 12; ++i) {
      uint32_t share = JexClientSenderLossWindowAddNacked(&w, sentAt * ms, now * ms, 50 * ms);
      if (first == 0) first = share;
    }
    return first;
  };
  EXPECT_EQ(burst(1000, 1100), 128u);
  EXPECT_EQ(burst(1500, 1600), 0u);
  EXPECT_EQ(burst(2000, 2099), 0u);
  EXPECT_EQ(burst(2500, 2600), 128u);
}

// The same ten NACKs are a burst when they name half of what was sent at
// once, and ordinary loss when they are scattered one a slot over ten
// slots of ten packets each.
TEST(ClientSenderLossWindow, TheSameNacksScatteredAreNoBurst) {
  const int64_t ms = 1000000;
  JexClientSenderLossWindow w;
  JexClientSenderLossWindowConstruct(&w);
  for (int64_t slot = 0; slot < 10; ++slot)
    for (int i = 0; i < 10; ++i) JexClientSenderLossWindowAddSent(&w, (1000 + 50 * slot) * ms);
  for (int64_t slot = 0; slot < 10; ++slot)
    EXPECT_EQ(JexClientSenderLossWindowAddNacked(&w, (1000 + 50 * slot) * ms,
                                                 (1000 + 50 * slot + 60) * ms, 200 * ms),
              0u)
        << slot;
  JexClientSenderLossWindowConstruct(&w);
  for (int i = 0; i < 20; ++i) JexClientSenderLossWindowAddSent(&w, 1000 * ms);
  uint32_t share = 0;
  for (int i = 0; i < 10; ++i)
    share = JexClientSenderLossWindowAddNacked(&w, 1000 * ms, 1060 * ms, 200 * ms);
  EXPECT_EQ(share, 128u);
}

TEST_F(ClientSenderTest, FirAndPliReachTheEncoderAtMostOncePerTwoRoundTrips) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  JexAbaSetRoundTripTime(&aba_, 3000000000);  // counts as 1 s: the window is 2 s
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  JexClientSender* s = Register(src);
  JexClientSenderProcessFir(s, 1000, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Received FIR Request prior to encoder selection"), 1);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  JexClientSenderProcessFir(s, 1000, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "source is not enabled"), 1);
  Show(src);
  struct Step {
    const char* what;
    bool fir;
    uint8_t seq;
    int firs;  // the encoder's count after the step
  };
  const Step steps[] = {{"first FIR", true, 1, 1},
                        {"its retransmission", true, 1, 1},
                        {"a new FIR", true, 2, 2},
                        {"PLI right after", false, 0, 2}};
  for (const Step& step : steps) {
    if (step.fir)
      JexClientSenderProcessFir(s, 1000, step.seq);
    else
      JexClientSenderProcessPli(s, 1000);
    EXPECT_EQ(fake_.firs, step.firs) << step.what;
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Ignoring retransmission of FIR Request"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Ignoring PLI Request ssrc:1000 time"), 1);
  // An intra slice waiting in the pacer turns requests away.
  JexClientSenderOnPacketQueued(s, 1000, 7, 9000, true, true);
  JexClientSenderProcessFir(s, 1000, 3);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "1 Intra slices already queued"), 1);
  JexClientSenderOnPacketQueued(s, 1000, 7, 9000, false, true);
  // An intra slice leaving long ago reopens the window for a PLI.
  EXPECT_TRUE(JexClientSenderSetIntraSentTime(s, 1000, 0));
  JexClientSenderProcessPli(s, 1000);
  EXPECT_EQ(fake_.firs, 3);
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.intraRequestsAccepted, 3u);
  // A codec switch resets the intra state: the old FIR number counts as new.
  Codec other(JEX_MEDIATYPE_Video, "XV", 45000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &other.h, PayloadType(video(), "XV")));
  EXPECT_EQ(fake_.constructs, 2);
  EXPECT_EQ(fake_.stops, 1);
  JexClientSenderProcessFir(s, 1000, 2);
  EXPECT_EQ(fake_.firs, 4);
}

// Three receivers ask for a key frame after one loss, with PLI and FIR as
// each negotiated: the encoder is asked once. A request well after that key
// frame gets a new one.
TEST_F(ClientSenderTest, ThreeReceiversRequestsGiveOneKeyFrame) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  JexAbaSetRoundTripTime(&aba_, 100000000);
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  JexClientSender* s = Register(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  Show(src);
  auto pli = [&](uint32_t requester) {
    JexRtcpPacket p;
    ASSERT_NE(JexRtcpPsfbPliConstruct(&p, requester, 1000, Heap()), nullptr);
    JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
  };
  auto fir = [&](uint32_t requester, uint8_t sequence) {
    JexRtcpPacket p;
    JexRtcpFeedbackConstruct(&p, JEX_RTCP_PSFB, 4, requester, 0, Heap());
    ASSERT_TRUE(jexrtcp::VecPush(&p.fir.entries, JexRtcpFirEntry{1000, sequence}));
    JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
  };
  fir(0xA1, 0);
  pli(0xB2);
  fir(0xC3, 7);
  EXPECT_EQ(fake_.firs, 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "is answered by the Intra just asked for"), 1);
  // The key frame left long ago: the next request is a new loss.
  EXPECT_TRUE(JexClientSenderSetIntraSentTime(s, 1000, 0));
  pli(0xB2);
  EXPECT_EQ(fake_.firs, 2);
}

TEST_F(ClientSenderTest, ReportBlocksAndPacerBookkeeping) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  JexClientSender* s = Register(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  JexAbaSetRoundTripTime(&aba_, 40000000);
  const std::pair<uint32_t, int32_t> lost[] = {{0xFFFFFF, -1}, {0x800000, -8388608}, {5, 5},
                                               {0x1000007, 7}};
  for (auto [field, value] : lost) {
    JexRtcpReportBlock block{1000, 26, field, 0, 0, 0, 0};
    JexClientSenderProcessReportBlock(s, 1000, 77, &block);
    JexClientSenderStats stats;
    JexClientSenderGetStats(s, &stats);
    EXPECT_EQ(stats.runnel.cumulativeLost, value) << field;
    EXPECT_EQ(stats.runnel.fractionLost, 26u);
    EXPECT_EQ(stats.runnel.lastRtt, 40000000);
  }
  // Two frames waiting make the queue congested; one leaving clears it.
  JexClientSenderOnPacketQueued(s, 1000, 1, 100, true, false);
  JexClientSenderOnPacketQueued(s, 1000, 2, 100, true, false);
  EXPECT_EQ(fake_.backlogOn, 0);
  JexClientSenderOnPacketQueued(s, 1000, 3, 200, true, false);
  EXPECT_EQ(fake_.backlogOn, 1);
  JexClientSenderOnPacketQueued(s, 1000, 1, 100, false, false);
  EXPECT_EQ(fake_.backlogOff, 0);
  JexClientSenderOnPacketQueued(s, 1000, 2, 100, false, false);
  EXPECT_EQ(fake_.backlogOff, 1);
  EXPECT_FALSE(JexClientSenderSetRetransmitTime(s, 1000, 12345, 1));
  JexClientSenderAddTransmittedBytes(s, 1000, 500);
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.bytesTransmitted, 500u);
  EXPECT_TRUE(JexClientSenderSetHighFrameRate(s, false));
  EXPECT_EQ(s->delayClass, 2);
  EXPECT_TRUE(JexClientSenderSetHighFrameRate(s, true));
  EXPECT_EQ(s->delayClass, 1);
  EXPECT_EQ(JexClientSenderGetConnectionKind(s), JexClientMediaSessionConnectionKind(video()));
}

// Without a fed bandwidth estimator the sender takes the round trip the
// RTCP report blocks measured on the session's connections: the resend
// hold-off and the NACK-caused intra limit follow it instead of 1 s.
TEST_F(ClientSenderTest, WithoutEstimatorTheRulesUseTheRoundTripOfTheReportBlocks) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  ASSERT_EQ(JexAbaGetRoundTripTime(&aba_), 0);  // never fed
  EXPECT_EQ(JexClientSenderMeasuredRoundTripTime(s), INT64_MAX);
  EXPECT_EQ(JexClientSenderRoundTripTime(s), 1000000000);
  const int64_t kRtt = 100000000;
  __atomic_store_n(&video()->session.rtcp.smoothedRtt, 8 * kRtt, __ATOMIC_RELAXED);
  EXPECT_EQ(JexClientSenderMeasuredRoundTripTime(s), kRtt);
  EXPECT_EQ(JexClientSenderRoundTripTime(s), kRtt);
  JexRtcpReportBlock block{1000, 0, 0, 0, 0, 0, 0};
  JexClientSenderProcessReportBlock(s, 1000, 77, &block);
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.lastRtt, kRtt);

  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(3));
  Drain();
  uint16_t lost = TakeSent()[1].seq;
  JexClientSenderProcessNack(s, 1000, lost);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Drain();
  JexClientSenderProcessNack(s, 1000, lost);  // within one round trip
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Ignoring NACK for packet"), 1) << log.Dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  JexClientSenderProcessNack(s, 1000, lost);  // a round trip later: sent again
  ASSERT_TRUE(videoPeer_.WaitFor(5));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Retransmitting again"), 1) << log.Dump();

  // A packet the cache does not hold asks for an intra frame at most once
  // per two round trips (200 ms here, 2 s with the clamp).
  JexClientSenderProcessNack(s, 1000, (uint16_t)(lost - 100));
  JexClientSenderProcessNack(s, 1000, (uint16_t)(lost - 101));
  EXPECT_EQ(fake_.firs, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  JexClientSenderProcessNack(s, 1000, (uint16_t)(lost - 102));
  EXPECT_EQ(fake_.firs, 2);

  // A fed estimator's value comes first.
  JexAbaSetRoundTripTime(&aba_, 300000000);
  EXPECT_EQ(JexClientSenderRoundTripTime(s), 300000000);
}

// A relay on a short path asks again for a packet whose resend it lost
// after its own round trip and a margin (20 ms at least): the sender takes
// a repeat for the same loss only within the measured round trip (10 ms
// at least), so that each of the relay's tries is answered, where the
// intra rules' 50 ms floor ignored every repeat within 50 ms.
TEST_F(ClientSenderTest, ARepeatedNackIsIgnoredOnlyWithinTheMeasuredRoundTrip) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(src);
  Show(src);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
  ASSERT_EQ(JexAbaGetRoundTripTime(&aba_), 0);  // never fed, no report blocks
  EXPECT_EQ(JexClientSenderResendRepeatTime(s), 1000000000);
  const int64_t kMs = 1000000;
  struct {
    int64_t rtt, repeat;
  } cases[] = {
      {1 * kMs, 10 * kMs}, {30 * kMs, 30 * kMs}, {300 * kMs, 300 * kMs}, {3000 * kMs, 1000 * kMs}};
  for (const auto& c : cases) {
    JexAbaSetRoundTripTime(&aba_, c.rtt);
    EXPECT_EQ(JexClientSenderResendRepeatTime(s), c.repeat) << c.rtt;
    EXPECT_GE(JexClientSenderRoundTripTime(s), 50 * kMs) << "the intra rules keep their floor";
  }
  JexAbaSetRoundTripTime(&aba_, 1 * kMs);
  EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(3));
  Drain();
  uint16_t lost = TakeSent()[1].seq;
  JexClientSenderProcessNack(s, 1000, lost);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Drain();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  JexClientSenderProcessNack(s, 1000, lost);  // the resend was lost as well
  ASSERT_TRUE(videoPeer_.WaitFor(5));
  Drain();
  EXPECT_EQ(CountBytes(videoPeer_.Take(), 1000, 1001).resends,
            (std::map<uint16_t, int>{{lost, 2}}));
}

TEST_F(ClientSenderTest, OpusEncodesThroughTheSenderWithItsAudioLevel) {
  Src src("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* s = Register(src);
  Show(src);
  audioplugintest::Codec opus("OPUS", 48000, 2);
  uint8_t pt = PayloadType(audio(), "OPUS");
  ASSERT_NE(pt, 255);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &opus.handle, pt));
  uint64_t fed = 0;
  for (int i = 0; i < 12; ++i) {
    JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, fed, 8000);
    fed += 480;
    EXPECT_EQ(JexClientSenderEncode(s, &f), JEX_CLIENTSENDERRESULT_Ok);
    JexAudioFrameDestruct(&f);
  }
  ASSERT_TRUE(audioPeer_.WaitFor(3));
  std::vector<Got> got = audioPeer_.Take();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].ssrc, 3000u);
    EXPECT_EQ(got[i].pt, pt);
    EXPECT_EQ(opus_packet_get_nb_samples(got[i].payload.data(), (opus_int32)got[i].payload.size(),
                                         48000),
              1920);
    // A tone of amplitude 8000 is well above silence: its level is a few
    // ten dB below full scale, never the 127 of silence.
    EXPECT_GE(got[i].audioLevel, 0);
    EXPECT_LT(got[i].audioLevel, 60);
  }
  EXPECT_EQ(got[1].seq, (uint16_t)(got[0].seq + 1));
  EXPECT_EQ(got[2].ts, got[1].ts + 1920);
  EXPECT_LE(s->lastEnergy, 0);
  EXPECT_GT(s->lastEnergy, -60);
}

// The packet time follows the peer's "ptime" or "maxptime" of its Opus
// format; without either it stays the encoder's 40 ms for a peer of this
// library and is 20 ms for any other.
TEST(ClientOpusPacketInterval, PeerWishesBoundedAndRounded) {
  struct Case {
    uint32_t configured, ptime, maxptime;
    bool ownPeer;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0, true, 0},      // neither: the encoder's own
      {0, 0, 0, false, 20},    // neither, another stack's peer: what it expects
      {20, 0, 0, true, 20},    // the application's setting stands
      {40, 0, 0, false, 40},   // (for any peer)
      {0, 20, 0, true, 20},    // the peer's packet times
      {0, 40, 0, false, 40},   // (its ptime)
      {0, 60, 0, true, 60},    // (its ptime)
      {0, 0, 20, true, 20},    // a maximum below the default
      {0, 0, 120, true, 40},   // a maximum above it changes nothing
      {0, 0, 120, false, 20},  // (nor for another stack's peer)
      {40, 60, 40, true, 40},  // the wish bounded by the maximum
      {0, 30, 0, true, 20},    // rounded down to what the encoder sends
      {0, 10, 0, false, 10},   // the shortest
      {0, 5, 0, true, 10},     // up to the shortest
      {20, 0, 10, true, 10},   // a maximum below the application's setting
      {0, 120, 0, false, 60},  // down to the longest
  };
  for (const Case& k : cases)
    EXPECT_EQ(JexClientOpusPacketInterval(k.configured, k.ptime, k.maxptime, k.ownPeer), k.expected)
        << k.configured << " " << k.ptime << " " << k.maxptime << " " << k.ownPeer;
}

TEST_F(ClientSenderTest, OpusPacketTimeFollowsThePeersDescription) {
  struct Case {
    const char* ptime;
    const char* maxptime;
    bool standard;  // the peer's feedback does not name this library
    int samples;    // per packet at 48 kHz
  } cases[] = {{"20", "", false, 960}, {"40", "", false, 1920}, {"60", "", false, 2880},
               {"", "20", false, 960}, {"", "10", false, 480},  {"", "", false, 1920},
               {"", "", true, 960},    {"40", "", true, 1920}};
  uint32_t ssrc = 3100;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.ptime) + "/" + k.maxptime + (k.standard ? " standard" : ""));
    // The peer's description of its Opus format (another stack's names no
    // "app" of this library in its feedback).
    ASSERT_TRUE(SetPeerOpusParameters({{"ptime", k.ptime}, {"maxptime", k.maxptime}}));
    if (k.standard) {
      JexMediaConnection* c = audio();
      JexCriticalSectionEnter(&c->lock);
      JexVectorFeedbackMessageClear(&c->remoteDescription->feedbackMessages);
      JexCriticalSectionLeave(&c->lock);
    }
    Src src(("mic" + std::to_string(ssrc)).c_str(), JEX_SOURCETYPE_InteractiveAudio, {{ssrc, 0}});
    JexClientSender* s = Register(src);
    Show(src);
    audioplugintest::Codec opus("OPUS", 48000, 2);
    uint8_t pt = PayloadType(audio(), "OPUS");
    ASSERT_TRUE(JexClientMediaSessionSelectSendCodec(&session_, &src.s.id, &opus.handle, pt));
    uint64_t fed = 0;
    for (int i = 0; i < 18; ++i) {
      JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, fed, 8000);
      fed += 480;
      EXPECT_EQ(JexClientSenderEncode(s, &f), JEX_CLIENTSENDERRESULT_Ok);
      JexAudioFrameDestruct(&f);
    }
    std::unique_lock<std::mutex> l(audioPeer_.mutex);
    ASSERT_TRUE(audioPeer_.changed.wait_for(l, std::chrono::seconds(30), [&] {
      for (const Got& g : audioPeer_.got)
        if (g.ssrc == ssrc) return true;
      return false;
    }));
    for (const Got& g : audioPeer_.got)
      if (g.ssrc == ssrc) {
        EXPECT_EQ(opus_packet_get_nb_samples(g.payload.data(), (opus_int32)g.payload.size(), 48000),
                  k.samples);
      }
    ++ssrc;
  }
}

TEST_F(ClientSenderTest, ConstructionRollsBack) {
  Src src("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}, {1002, 0}});
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexClientSender sender;
    if (JexClientSenderConstruct(&sender, &src.s, &session_, video(), nullptr, a) == nullptr)
      return false;
    EXPECT_EQ(sender.runnelCount, 2u);
    JexClientSenderDestruct(&sender);
    return true;
  });
}

TEST_F(ClientSenderTest, RembFeedbackLeavesForTheRemoteStreams) {
  Src remote("far", JEX_SOURCETYPE_InteractiveVideo, {{7000, 0}});
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &remote.s, "far", nullptr));
  JexClientMediaSessionSendFeedback(&session_, 0, 0, 0, 0, 1100000, 0, 0, 3);
  std::unique_lock<std::mutex> l(audioPeer_.mutex);
  ASSERT_TRUE(audioPeer_.changed.wait_for(l, std::chrono::seconds(30), [&] {
    for (auto& r : audioPeer_.rtcp)
      if (r[0] == 206 && r[1] == 15 && r[2] == 65537) return true;
    return false;
  }));
}

// tshark, a second RTP and RTCP implementation, dissects what the senders
// put on the wire: Opus with its audio level, video with the estimator's
// transport-wide numbers, an RTX repeat on the secondary SSRC, and REMB;
// then Opus with the absolute send time, a receiver's FIR and a NACK, and
// an ULPFEC packet (tshark has no ULPFEC or RTX payload dissector: those
// are checked as RTP packets). The session sends no PLI of its own: its
// receivers ask for intra frames with FIR.
TEST_F(ClientSenderTest, TsharkDissectsWhatTheSendersSend) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  ASSERT_TRUE(JexAbaSetFeedbackType(&aba_, JEX_ABA_FEEDBACK_TransportCc));
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* audio = Register(mic);
  Show(mic);
  audioplugintest::Codec opus("OPUS", 48000, 2);
  ASSERT_TRUE(JexClientSenderSelectCodec(audio, &opus.handle, PayloadType(this->audio(), "OPUS")));
  uint64_t fed = 0;
  for (int i = 0; i < 8; ++i) {
    JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, fed, 8000);
    fed += 480;
    EXPECT_EQ(JexClientSenderEncode(audio, &f), JEX_CLIENTSENDERRESULT_Ok);
    JexAudioFrameDestruct(&f);
  }
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* video = Register(cam);
  Show(cam);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(video, &xv.h, PayloadType(this->video(), "XV")));
  EXPECT_EQ(EncodeOne(video), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(3));
  Drain();
  JexClientSenderProcessNack(video, 1000, videoPeer_.Take()[1].seq);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  Src far("far", JEX_SOURCETYPE_InteractiveVideo, {{7000, 0}});
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &far.s, "far", nullptr));
  JexClientMediaSessionSendFeedback(&session_, 0, 0, 0, 0, 1100000, 0, 0, 3);
  ASSERT_TRUE(audioPeer_.WaitFor(2));
  {
    std::unique_lock<std::mutex> l(audioPeer_.mutex);
    ASSERT_TRUE(audioPeer_.changed.wait_for(l, std::chrono::seconds(30), [&] {
      for (auto& r : audioPeer_.rtcp)
        if (r[2] == 65537) return true;
      return false;
    }));
  }
  // With REMB feedback the audio carries the absolute send time (id 4).
  ASSERT_TRUE(JexAbaSetFeedbackType(&aba_, JEX_ABA_FEEDBACK_Remb));
  const size_t audioBefore = audioPeer_.Take().size();
  for (int i = 0; i < 4; ++i) {
    JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, fed, 8000);
    fed += 480;
    EXPECT_EQ(JexClientSenderEncode(audio, &f), JEX_CLIENTSENDERRESULT_Ok);
    JexAudioFrameDestruct(&f);
  }
  // The repair requests a receiver sends: a FIR through the far source's
  // receiver and a NACK for one of its packets.
  // The far source sends first, so that the session knows its SSRC.
  {
    TestRtp header(7000, 4240, PayloadType(peers_[1], "XV"), 1234);
    TestBuffer payload(std::vector<uint8_t>(50, 9));
    EXPECT_GT(JexMediaConnectionSendRtp(peers_[1], &header.p, nullptr, &payload.buffer, INT64_MAX,
                                        7, nullptr),
              0u);
  }
  bool nacked = false;
  for (int i = 0; i < 500 && !nacked; ++i) {
    nacked = JexMediaConnectionSetNackTracking(this->video(), 7000, 64) &&
             JexMediaConnectionSendNack(this->video(), 7000, 4239);
    if (!nacked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(nacked);
  JexClientReceiver* farReceiver = JexClientMediaSessionFindReceiver(&session_, 7000);
  ASSERT_NE(farReceiver, nullptr);
  // XV is no codec the offer lists key-frame feedback for: ask with FIR,
  // then, the key frame awaited anew, with PLI.
  JexRtcpSessionSetKeyFrameRequests(&this->video()->session.rtcp, JEX_RTCP_KEY_FRAME_FIR);
  JexClientReceiverSendFir_(farReceiver);
  {
    std::unique_lock<std::mutex> l(videoPeer_.mutex);
    ASSERT_TRUE(videoPeer_.changed.wait_for(l, std::chrono::seconds(30), [&] {
      for (auto& r : videoPeer_.rtcp)
        if (r[0] == JEX_RTCP_PSFB && r[1] == 4) return true;
      return false;
    }));
  }
  JexClientReceiverClearFir_(farReceiver);
  JexRtcpSessionSetKeyFrameRequests(&this->video()->session.rtcp, JEX_RTCP_KEY_FRAME_PLI);
  JexClientReceiverSendFir_(farReceiver);
  JexClientReceiverRelease(farReceiver);
  // An ULPFEC packet over two of the camera's packets, as the connection sends it.
  {
    JexUlpFecGenerator g;
    JexUlpFecGeneratorConstruct(&g, Heap());
    JexVector<JexSharedPtr> finished;
    JexVectorSharedVoidPtrConstructDefault(&finished, Heap());
    const uint8_t xvType = PayloadType(this->video(), "XV");
    for (uint16_t seq = 300; seq < 302; ++seq) {
      std::vector<uint8_t> body(120, (uint8_t)seq);
      TestRtp header(1000, seq, xvType, 9000u * seq);
      TestBuffer payload(body);
      EXPECT_TRUE(JexUlpFecGeneratorAddPacket(&g, &header.p, &payload.buffer, seq == 301,
                                              nullptr, &finished));
    }
    ASSERT_EQ(JexVectorGetSize(&finished), 1u);
    JexDataBuffer fec;
    JexDataBufferConstructDefault(&fec);
    ASSERT_TRUE(JexUlpFecPacketWrite((JexUlpFecPacket*)JexSharedPtrGet(&finished.begin[0]), &fec,
                                     Heap()));
    TestRtp header(1001, 1, 117, 9000u * 301);
    EXPECT_GT(JexMediaConnectionSendRtp(this->video(), &header.p, nullptr, &fec, INT64_MAX, 7,
                                        nullptr),
              0u);
    JexDataBufferDestruct(&fec);
    JexVectorSharedVoidPtrDestruct(&finished);
    JexUlpFecGeneratorDestruct(&g);
  }
  {
    std::unique_lock<std::mutex> l(videoPeer_.mutex);
    ASSERT_TRUE(videoPeer_.changed.wait_for(l, std::chrono::seconds(30), [&] {
      bool fir = false, nack = false, fec = false;
      for (auto& r : videoPeer_.rtcp) {
        fir = fir || (r[0] == JEX_RTCP_PSFB && r[1] == 1);
        nack = nack || (r[0] == JEX_RTCP_RTPFB && r[1] == 1);
      }
      for (auto& d : videoPeer_.raw) fec = fec || (d.size() > 12 && (d[1] & 0x7F) == 117);
      return fir && nack && fec;
    }));
  }
  ASSERT_TRUE(audioPeer_.WaitFor(audioBefore + 1));
  // RTP to port 5006, RTCP (multiplexed: second byte 200-206) to 5007.
  JexTestPcap pcap;
  size_t rtpCount = 0;
  for (Peer* peer : {&audioPeer_, &videoPeer_}) {
    std::lock_guard<std::mutex> l(peer->mutex);
    for (const auto& d : peer->raw) {
      bool rtcp = d.size() >= 2 && d[1] >= 200 && d[1] <= 206;
      pcap.Add(5004, rtcp ? 5007 : 5006, d);
      rtpCount += rtcp ? 0 : 1;
    }
  }
  ASSERT_GE(rtpCount, 6u);
  JexTestTempFolder temp("sendertshark");
  std::string file = temp / "send.pcap";
  {
    std::ofstream out(file, std::ios::binary);
    out << pcap.bytes;
  }
  std::string command = "timeout 120 tshark -n -r '" + file +
                        "' -d udp.port==5006,rtp -d udp.port==5007,rtcp -V 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << text.substr(0, 2000);
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_EQ(text.find("Expert Info (Warning"), std::string::npos) << text;
  EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos) << text;
  const char* expected[] = {
      "Synchronization Source identifier: 0x00000bb8",  // Opus
      "Synchronization Source identifier: 0x000003e8",  // video
      "Synchronization Source identifier: 0x000003e9",  // its RTX repeat
      "RFC 5285 Header Extension (One-Byte Header)",
      "Identifier: 14",  // the transport-wide sequence number
      "REMB: max bitrate=1100000", "SSRC: 0x00001b58 (7000)",
      "Identifier: 8",  // the audio level (under the energy element's id)
      "Identifier: 4",  // the absolute send time
      "Payload type: DynamicRTP-Type-117 (117)",  // the FEC packet
      "Generic negative acknowledgement (NACK)", "Full Intra Request (FIR) Command"};
  for (const char* e : expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\n" << text;
  // The PLI names the stream it asks for (peers route it by that SSRC).
  size_t pli = text.find("Picture Loss Indication (1)");
  ASSERT_NE(pli, std::string::npos);
  size_t media = text.find("Media source SSRC:", pli);
  ASSERT_NE(media, std::string::npos);
  EXPECT_EQ(text.compare(media, 29, "Media source SSRC: 0x00001b58"), 0) << text.substr(pli, 400);
}

// Sent packets name their source for a peer that routes by MID and RID:
// tshark finds the MID element (id 11) holding the source id and the RTP
// stream id element (id 12) holding the stream's name; a source id too long
// for a one-byte element goes without it; our own receive side reads both
// back as the routing elements. In a session that does not route so, the
// MID is the media line's own (its content name, RFC 8843), as a standard
// receiver matches it.
TEST_F(ClientSenderTest, SentPacketsCarryMidAndRid) {
  if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 0}});
  ASSERT_NE(JexStringAssignCStr(&cam.s.streams.begin[0].rid, "hi"), nullptr);
  Src wide("a-source-id-of-seventeen", JEX_SOURCETYPE_InteractiveVideo, {{1100, 0}});
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  session_.routeBySourceExtension = true;  // a session that routes by MID and RID
  JexClientSender* senders[2];
  int k = 0;
  for (const Src* src : {&cam, &wide}) {
    JexClientSender* s = senders[k++] = Register(*src);
    Show(*src);
    ASSERT_TRUE(JexClientSenderSelectCodec(s, &xv.h, PayloadType(video(), "XV")));
    EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  }
  ASSERT_TRUE(videoPeer_.WaitFor(6));
  Drain();
  // The far side's view of the camera: two streams, "lo" and "hi".
  Src far("cam", JEX_SOURCETYPE_InteractiveVideo, {{5000, 0}, {5001, 0}});
  ASSERT_NE(JexStringAssignCStr(&far.s.streams.begin[0].rid, "lo"), nullptr);
  ASSERT_NE(JexStringAssignCStr(&far.s.streams.begin[1].rid, "hi"), nullptr);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&session_, &far.s, "far", nullptr));
  // The routing elements as the receiving session reads them.
  const uint32_t kMid = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'M');
  const uint32_t kRid = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'D', 'R');
  auto text = [](const JexMediaPayloadDescription* e) {
    // An SDES record: its item type, then its text.
    JexSdesValue v;
    if (e == nullptr || e->data.length != sizeof v) return std::string();
    memcpy(&v, e->data.data, sizeof v);
    return std::string(v.text, (size_t)std::min<uint64_t>(v.length, 16));
  };
  // Each RTP datagram of the peer's from `first` on, parsed by the peer's
  // connection: fn(header, map).
  auto each = [&](size_t first, auto fn) {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    for (size_t i = first; i < videoPeer_.raw.size(); ++i) {
      const auto& d = videoPeer_.raw[i];
      bool rtcp = d.size() >= 2 && d[1] >= 200 && d[1] <= 206;
      if (rtcp) continue;
      JexDataBuffer whole, payload;
      JexDataBufferConstructDefault(&whole);
      JexDataBufferConstructDefault(&payload);
      whole.block = JexDataBufferBlockAllocate(d.size(), Heap());
      whole.data = JexDataBufferBlockGetBytes(whole.block);
      memcpy(whole.data, d.data(), d.size());
      whole.length = d.size();
      JexRtpPacket header;
      JexRtpPacketConstruct(&header, Heap());
      EXPECT_TRUE(JexRtpPacketParse(&header, &whole, 0, &payload));
      JexMediaPayload map;
      JexMediaPayloadConstruct(&map, Heap());
      (void)JexMediaConnectionParseExtensionHeader(peers_[1], &header, &map);
      fn(d, header, map);
      JexMediaPayloadDestruct(&map);
      JexRtpPacketDestruct(&header);
      JexDataBufferDestruct(&payload);
      JexDataBufferDestruct(&whole);
    }
  };
  JexTestPcap pcap;
  size_t named = 0, unnamed = 0, seen = 0;
  each(0, [&](const std::vector<uint8_t>& d, const JexRtpPacket& header, JexMediaPayload& map) {
    pcap.Add(5004, 5006, d);
    const JexMediaPayloadDescription* mid = JexMediaPayloadFind(&map, kMid);
    const JexMediaPayloadDescription* rid = JexMediaPayloadFind(&map, kRid);
    if (header.ssrc == 1000) {
      EXPECT_EQ(text(mid), "cam");
      EXPECT_EQ(text(rid), "hi");
      // A session routing by these elements finds the stream they name,
      // whatever the packet's SSRC.
      JexClientReceiver* routed = JexClientMediaSessionRouteRtp(&session_, 1, &map);
      EXPECT_EQ(routed != nullptr ? routed->ssrc : 0u, 5001u);
      JexClientReceiverRelease(routed);
      ++named;
    } else if (header.ssrc == 1100) {
      EXPECT_EQ(mid, nullptr);
      EXPECT_EQ(rid, nullptr);
      ++unnamed;
    }
  });
  {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    seen = videoPeer_.raw.size();
  }
  EXPECT_EQ(named, 3u);
  EXPECT_EQ(unnamed, 3u);
  // A standard session: both sources' packets carry the video line's MID,
  // its content name "2"; the stream name stays.
  session_.routeBySourceExtension = false;
  for (JexClientSender* s : senders) EXPECT_EQ(EncodeOne(s), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(12));
  Drain();
  size_t standard = 0;
  each(seen, [&](const std::vector<uint8_t>&, const JexRtpPacket& header, JexMediaPayload& map) {
    if (header.ssrc != 1000 && header.ssrc != 1100) return;
    EXPECT_EQ(text(JexMediaPayloadFind(&map, kMid)), "2") << header.ssrc;
    EXPECT_EQ(text(JexMediaPayloadFind(&map, kRid)), header.ssrc == 1000 ? "hi" : "");
    ++standard;
  });
  EXPECT_EQ(standard, 6u);
  JexTestTempFolder temp("sendermidrid");
  std::string file = temp / "send.pcap";
  {
    std::ofstream out(file, std::ios::binary);
    out << pcap.bytes;
  }
  std::string command =
      "timeout 120 tshark -n -r '" + file + "' -d udp.port==5006,rtp -V 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output.substr(0, 2000);
  EXPECT_EQ(output.find("Malformed"), std::string::npos) << output;
  EXPECT_EQ(output.find("Expert Info (Warning"), std::string::npos) << output;
  EXPECT_EQ(output.find("Expert Info (Error"), std::string::npos) << output;
  const char* expected[] = {"RFC 5285 Header Extension (One-Byte Header)", "Identifier: 11",
                            "Identifier: 12", "Extension Data: 63616d" /* "cam" */,
                            "Extension Data: 6869" /* "hi" */};
  for (const char* e : expected)
    EXPECT_NE(output.find(e), std::string::npos) << e << "\n" << output;
}

// The peer's transport-wide sequence numbers are answered with
// transport-wide feedback (RTPFB FMT 15) once its description takes that
// feedback, whichever feedback the session's own estimate works in (here
// the service's own): a standard peer's send-side estimate depends on it.
// Before, the numbers went unanswered.
TEST_F(ClientSenderTest, ThePeersTransportWideNumbersAreAnswered) {
  JexMediaConnection* ours = connections_[1];  // video, the session's preferred connection
  JexMediaConnection* peer = peers_[1];
  ASSERT_NE(JexAbaGetFeedbackType(&aba_), JEX_ABA_FEEDBACK_TransportCc);
  auto countFeedback = [&] {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    size_t n = 0;
    for (const auto& r : videoPeer_.rtcp) n += r[0] == 205 && r[1] == 15;
    return n;
  };
  // The peer writes the numbers itself here (id 14, as ours lists them).
  peer->sendIds[JEX_MCID_TransportWideSequence] = JEX_MEDIA_CONNECTION_ID_UNSET;
  auto sendNumbered = [&](uint16_t first, uint16_t count) {
    std::vector<uint8_t> bytes(100, 0x11);
    TestBuffer payload(bytes);
    for (uint16_t i = 0; i < count; ++i) {
      TestRtp header(0x7777, (uint16_t)(first + i), 96, 3000u * i);
      JexDataBuffer ext;
      JexDataBufferConstructDefault(&ext);
      ASSERT_TRUE(JexRtpExtensionHeaderAdd16((uint16_t)(first + i), &ext, 14, Heap()));
      JexMediaConnectionSendRtp(peer, &header.p, &ext, &payload.buffer, INT64_MAX, 7, nullptr);
      JexDataBufferDestruct(&ext);
    }
  };
  auto waitFor = [&](size_t n) {
    for (int i = 0; i < 300 && countFeedback() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return countFeedback();
  };
  EXPECT_EQ(ours->session.rtcp.transportTracker.slots.end -
                ours->session.rtcp.transportTracker.slots.begin,
            0)
      << "the peer's description takes no transport-wide feedback yet";
  sendNumbered(100, 5);
  EXPECT_EQ(waitFor(1), 0u) << "answered although not negotiated";
  // The peer's description, now with "transport-cc" at the media level
  // beside the service's own feedback.
  JexConnection theirs;
  JexCriticalSectionEnter(&peer->lock);
  ASSERT_NE(JexConnectionConstructCopy(&theirs, &peer->localDescription), nullptr);
  JexCriticalSectionLeave(&peer->lock);
  JexFeedbackMessage m;
  ASSERT_NE(JexFeedbackMessageConstruct(&m, "transport-cc", Heap()), nullptr);
  ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&theirs.feedbackMessages, &m));
  JexFeedbackMessageDestruct(&m);
  theirs.feedbackMessagesPresent = true;
  ASSERT_EQ(JexConnectionGetFeedbackType(&theirs), JEX_ABA_FEEDBACK_Abafb);
  bool connected = false;
  ASSERT_TRUE(JexMediaConnectionConnect(ours, &theirs, false, true, &connected));
  JexConnectionDestruct(&theirs);
  sendNumbered(200, 5);
  EXPECT_GE(waitFor(1), 1u) << "no transport-wide feedback for the peer's numbers";
}

// Transport-wide feedback from a peer while the session's estimate works
// from other feedback is not the estimator's to read: it is left, told
// once, rather than warned about by the estimator on every packet.
TEST_F(ClientSenderTest, TransportWideFeedbackOutsideItsModeIsToldOnce) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  JexTestLogCapture aba({.filter = "all@all", .category = "JexAba", .onlyCategory = true});
  JexRtcpPacket p;
  ASSERT_NE(JexRtcpRtpfbTransportCcConstruct(&p, 0x7777, 0x1234, 0, Heap()), nullptr);
  ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, true, 1, 1000000000));
  for (int i = 0; i < 3; ++i) JexClientMediaSessionOnRtcpReceived(connections_[1], &p);
  JexRtcpPacketDestruct(&p);
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "Transport-wide feedback from the peer is not used"), 1);
  EXPECT_EQ(aba.Count(JEX_LOGLEVEL_WARNING, "transportCcPacketsTracked == 0"), 0);
}

TEST_F(ClientSenderTest, SessionEncoderOperationsBySourceId) {
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* s = Register(mic);
  Show(mic);
  audioplugintest::Codec opus("OPUS", 48000, 2);
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
  JexVectorSharedVoidPtrPushBack(&codecs, &opus.handle);
  Src none("none", JEX_SOURCETYPE_InteractiveAudio, {});
  EXPECT_FALSE(JexClientMediaSessionSelectCodec(&session_, none.id(), &codecs, 0));
  EXPECT_FALSE(JexClientMediaSessionSelectCodec(&session_, mic.id(), &codecs, 1));
  JexClientMediaSessionSetAudioPacketInterval(&session_, 20);
  ASSERT_TRUE(JexClientMediaSessionSelectCodec(&session_, mic.id(), &codecs, 0));
  EXPECT_EQ(s->payloadType, PayloadType(audio(), "OPUS"));
  void* e = JexClientMediaSessionAcquireEncoder(&session_, mic.id());
  ASSERT_NE(e, nullptr);
  // Not yet sending: the encoder is not configured.
  JexProperties properties;
  JexPropertiesConstruct(&properties, Heap());
  EXPECT_FALSE(JexClientMediaSessionConfigureEncoder(&session_, mic.id(), &properties));
  JexPropertiesDestruct(&properties);
  JexShowParams params{};
  params.width = 640;
  JexClientMediaSessionApplyShowParams(&session_, mic.id(), &params);
  EXPECT_EQ(memcmp(&s->encoderParameters, &params, sizeof params), 0);
  JexClientMediaSessionDropEncoder(&session_, mic.id());
  EXPECT_EQ(JexClientMediaSessionAcquireEncoder(&session_, mic.id()), nullptr);
  // The use taken before the drop is still good.
  EXPECT_STREQ(JexStringGetCStr(&JexCodecPlugInGetCodec(e)->name), "OPUS");
  JexClientMediaSessionReleaseEncoder(&session_, mic.id(), e);
  JexVectorSharedVoidPtrDestruct(&codecs);
}

// What the resource manager's source configuration found when it came:
// whether it carried an operating mode and whether the session's sender
// had the encoder in place for the relays to hand it to.
struct ManagerUpdates {
  JexClientMediaSession* session = nullptr;
  int updates = 0, withMode = 0, reachable = 0;
};

void OnManagerUpdate(JexResourceManager*, void* data, uint64_t,
                     const JexVideoSourceConfigUpdate* u, JexResourceManagerEncoder*) {
  auto* seen = static_cast<ManagerUpdates*>(data);
  seen->updates++;
  if (JexBitSetContains(&u->presence, JEX_VIDEOSOURCECONFIGUPDATE_OperatingMode) &&
      !JexSharedPtrIsNull(&u->operatingMode))
    seen->withMode++;
  void* e = JexClientMediaSessionAcquireEncoder(seen->session, &u->sourceId);
  if (e != nullptr) seen->reachable++;
  if (e != nullptr) JexClientMediaSessionReleaseEncoder(seen->session, &u->sourceId, e);
}

// A sender tells the session's resource manager of each encoder it
// installs, once it is in place, and of each it lets go: every installed
// encoder gets the source's configuration with its operating mode, so
// that the relays reach the encoder with it; a disabled manager is not
// told.
TEST_F(ClientSenderTest, TheResourceManagerConfiguresEachInstalledEncoder) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    Src cam(enabled ? "cam" : "cam2", JEX_SOURCETYPE_InteractiveVideo, {{enabled ? 1000u : 2000u, 0}});
    JexClientSender* v = Register(cam);
    ASSERT_NE(v, nullptr);
    Show(cam);
    JexResourceManager m;
    ASSERT_NE(JexResourceManagerConstruct(&m, enabled, nullptr, nullptr, &session_, &world_.timers,
                                          Heap()),
              nullptr);
    ManagerUpdates seen;
    seen.session = &session_;
    m.onSourceConfiguration = &OnManagerUpdate;
    m.onSourceConfigurationData = &seen;
    JexVideoSourceConstraints constraints;
    JexVideoSourceConstraintsConstruct(&constraints, JexStringGetCStr(cam.id()), Heap());
    JexVideoSourceShowRecord record{};
    JexStringConstructCopy(&record.sourceId, cam.id());
    record.layerParameters.maxSpatialLayers = 3;
    EXPECT_EQ(JexResourceManagerAddVideoSourceConstraints(&m, &constraints, &record), enabled);
    JexStringDestruct(&record.sourceId);
    JexVideoSourceConstraintsDestruct(&constraints);
    session_.resourceManager = &m;
    // The source's own configurations came before any encoder: none of
    // them could reach one.
    EXPECT_EQ(seen.reachable, 0);
    seen = ManagerUpdates{};
    seen.session = &session_;
    Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
    const uint8_t pt = PayloadType(video(), "XV");
    ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, pt));
    EXPECT_EQ(seen.updates, enabled ? 1 : 0);
    EXPECT_EQ(seen.withMode, enabled ? 1 : 0);
    EXPECT_EQ(seen.reachable, enabled ? 1 : 0) << "told only once the encoder is in place";
    // Selecting what it has installs nothing new; an encoder let go and a
    // fresh one installed is told again.
    ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, pt));
    EXPECT_EQ(seen.updates, enabled ? 1 : 0);
    JexClientSenderDropEncoder(v);
    ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, pt));
    EXPECT_EQ(seen.updates, enabled ? 2 : 0);
    EXPECT_EQ(seen.reachable, enabled ? 2 : 0);
    session_.resourceManager = nullptr;
    JexResourceManagerDestruct(&m);
  }
  JexResourceManagerUninitialize();
}

// The frames of the installed encoder reach the session's resource manager
// under the source's id (its encode time among them) and are answered with
// the complexity the source's configuration holds; the frames of any other
// encoder, of a sender without a manager and of a test driver's sender are
// not.
TEST_F(ClientSenderTest, EncodedFramesOfTheInstalledEncoderReachTheResourceManager) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000u, 0}});
  JexClientSender* v = Register(cam);
  ASSERT_NE(v, nullptr);
  Show(cam);
  JexResourceManager m;
  ASSERT_NE(
      JexResourceManagerConstruct(&m, true, nullptr, nullptr, &session_, &world_.timers, Heap()),
      nullptr);
  JexVideoSourceConstraints constraints;
  JexVideoSourceConstraintsConstruct(&constraints, JexStringGetCStr(cam.id()), Heap());
  JexVideoSourceShowRecord record{};
  JexStringConstructCopy(&record.sourceId, cam.id());
  record.layerParameters.maxSpatialLayers = 3;
  ASSERT_TRUE(JexResourceManagerAddVideoSourceConstraints(&m, &constraints, &record));
  JexStringDestruct(&record.sourceId);
  JexVideoSourceConstraintsDestruct(&constraints);
  JexVideoSourceStatistics* st = jexrm::FindSourceStatistics(&m.statistics, cam.id());
  ASSERT_NE(st, nullptr);
  JexVideoSourceConfig* c = jexrm::FindSourceConfig(&m.config.sourceConfigs, cam.id());
  ASSERT_NE(c, nullptr);
  JexEncodedFrameStats f{};
  f.encodeTimeUs = 12000;
  f.width = 640;
  f.height = 360;
  f.frameRate = 30;
  f.spatialLayers = 1;
  int dummy = 0;
  // No manager yet, and no encoder.
  EXPECT_EQ(JexClientSenderReportEncodedFrame(v, &dummy, &f), -1);
  session_.resourceManager = &m;
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, PayloadType(video(), "XV")));
  void* e = JexClientSenderGetEncoder(v);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(JexClientSenderReportEncodedFrame(v, &dummy, &f), -1) << "not the installed encoder";
  EXPECT_EQ(st->sampleCount, 0u);
  EXPECT_EQ(JexClientSenderReportEncodedFrame(v, e, &f), JexVideoSourceConfigGetComplexity(c));
  ASSERT_EQ(st->sampleCount, 1u);
  EXPECT_EQ(JexVideoSourceStatisticsGetSample(st, 0)->encodeTimeUs, 12000);
  JexClientSender driver{};
  EXPECT_EQ(JexClientSenderReportEncodedFrame(&driver, e, &f), -1);
  EXPECT_EQ(JexClientSenderReportEncodedFrame(nullptr, e, &f), -1);
  m.enabled = false;
  EXPECT_EQ(JexClientSenderReportEncodedFrame(v, e, &f), -1);
  m.enabled = true;
  JexClientSenderReleaseEncoder(v, e);
  JexClientSenderDropEncoder(v);
  EXPECT_EQ(JexClientSenderReportEncodedFrame(v, e, &f), -1) << "an encoder let go";
  EXPECT_EQ(st->sampleCount, 1u);
  session_.resourceManager = nullptr;
  JexResourceManagerDestruct(&m);
  JexResourceManagerUninitialize();
}

TEST_F(ClientSenderTest, DefaultCodecIsTheFirstFormatOfTheLineWithAnEncoder) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientSender", .onlyCategory = true});
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{1000, 1001}});
  JexClientSender* s = Register(cam);
  ASSERT_NE(s, nullptr);
  // The line offers "XV" and its "rtx": the repair format is passed over.
  ASSERT_TRUE(JexClientSenderUseDefaultCodec(s));
  EXPECT_EQ(fake_.constructs, 1);
  EXPECT_EQ(s->payloadType, PayloadType(video(), "XV"));
  EXPECT_FALSE(JexSharedPtrIsNull(&s->rtxCodec));
  ASSERT_TRUE(JexClientSenderUseDefaultCodec(s));  // served already: nothing new is built
  EXPECT_EQ(fake_.constructs, 1);
  // Through the session, by source id; an unknown source only warns.
  Src none("none", JEX_SOURCETYPE_InteractiveVideo, {});
  JexClientMediaSessionUseDefaultCodec(&session_, none.id());
  JexClientMediaSessionUseDefaultCodec(&session_, cam.id());
  EXPECT_EQ(fake_.constructs, 1);
  // Without an encoder for any format of the line there is no default.
  JexCodecRegistrySetEncoder(&registry_, "XV", nullptr, nullptr);
  EXPECT_FALSE(JexClientSenderUseDefaultCodec(s));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "No default codec with an encoder for this source"), 1)
      << log.Dump();
}

uint64_t PacerRate(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->shaper.lock);
  uint64_t rate = s->shaper.rate;
  JexCriticalSectionLeave(&s->shaper.lock);
  return rate;
}

bool Paused(JexClientSender* s) {
  JexCriticalSectionEnter(&s->lock);
  bool paused = s->paused;
  JexCriticalSectionLeave(&s->lock);
  return paused;
}

// An audio encoder without input for a while (a muted microphone) reports
// no range. Its class is then given its senders' maximum, not a total of 0:
// that paused the microphone, the paused sender handed its encoder no
// input, the range stayed empty and the microphone never came back after
// a moderator's mute was lifted. A sender paused while its encoder idles
// (the application's maximum of 0) resumes once the maximum is lifted.
TEST_F(ClientSenderTest, AnIdleAudioEncoderDoesNotHoldItsSenderPaused) {
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* s = Register(mic);
  Show(mic);
  Codec xa(JEX_MEDIATYPE_Audio, "XA", 48000, 2);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xa.h, 111));
  fake_.lower = fake_.upper = 0;  // idle
  fake_.preferred = 64000;
  JexClientMediaSessionOnSendEstimate(&session_, 0xFFFFFFFFu, false);  // feedback, no limit
  JexClientMediaSessionSetMaxSendBandwidth(&session_, 500000);
  EXPECT_FALSE(Paused(s));
  EXPECT_EQ(session_.targetBitRate[0], 64000u);
  // Input again: the share within the range.
  fake_.lower = 6000;
  fake_.upper = 64000;
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_FALSE(Paused(s));
  EXPECT_EQ(session_.targetBitRate[0], 500000u / 8);
  EXPECT_EQ(fake_.target, 500000u / 8);
  // Paused for a maximum of 0, the encoder idles; the lifted maximum
  // resumes the sender.
  JexClientMediaSessionSetMaxEncodeBitRateSource(&session_, mic.id(), 0);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_TRUE(Paused(s));
  fake_.lower = fake_.upper = 0;
  JexClientMediaSessionReallocateBandwidth(&session_);
  JexClientMediaSessionSetMaxEncodeBitRateSource(&session_, mic.id(), 0xFFFFFFFFu);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_FALSE(Paused(s));
  EXPECT_EQ(session_.targetBitRate[0], 64000u);
}

TEST_F(ClientSenderTest, ReallocationSetsThePacerRateAndTheClassTargets) {
  // The peers' reports would reach the session on its own thread and
  // reallocate meanwhile (an extra summary line, an extra listener call, or
  // the test's own call finding one running and leaving its figures to it):
  // this test sends no media, so they are stopped first.
  for (JexMediaConnection* c : peers_) JexMediaConnectionStop(c);
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  // An audio sender with an encoder range of 6,000-64,000.
  fake_.lower = 6000;
  fake_.upper = 64000;
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* s = Register(mic);
  Show(mic);
  Codec xa(JEX_MEDIATYPE_Audio, "XA", 48000, 2);
  ASSERT_TRUE(JexClientSenderSelectCodec(s, &xa.h, 111));
  JexClientMediaSessionOnSendEstimate(&session_, 0xFFFFFFFFu, false);  // feedback, no limit
  // The audio takes an eighth of the path within its range (the most its
  // encoder sends), and its encoder is given what the allocation counted
  // for it.
  struct Case {
    uint32_t max, remote;
    uint64_t pacer;     // the pacer's rate afterwards
    const char* audio;  // the audio line's allocation in the summary
    uint32_t classTarget, encoderTarget;
  };
  const Case cases[] = {{2000000, 100000000, 2000000, "alloc    64", 64000, 64000},
                        {50000, 100000000, 50000, "alloc     6", 6250, 6250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    session_.remoteBandwidth = c.remote;
    JexClientMediaSessionSetMaxSendBandwidth(&session_, c.max);
    EXPECT_EQ(PacerRate(&session_), c.pacer);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, c.audio), 1) << log.Dump();
    EXPECT_EQ(session_.targetBitRate[0], c.classTarget);
    EXPECT_EQ(fake_.target, c.encoderTarget);  // clamped into the range
  }
  // Feedback reaches the reallocation on the socket thread while the timer
  // and the application's settings reach it on theirs: the reallocations
  // run one at a time (ThreadSanitizer saw one read a sender's target while
  // another wrote it), and the last figure asked for is the one that holds.
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 3; ++t)
    threads.emplace_back([this, t] {
      for (uint32_t i = 0; i < 300; ++i)
        JexClientMediaSessionOnSendEstimate(&session_, 100000 + 10000 * ((i + t) % 7), true);
    });
  for (std::thread& t : threads) t.join();
  JexClientMediaSessionOnSendEstimate(&session_, 40000, true);
  EXPECT_EQ(PacerRate(&session_), 40000u);
  const uint32_t classTarget = session_.targetBitRate[0], encoderTarget = fake_.target;
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(session_.targetBitRate[0], classTarget);
  EXPECT_EQ(fake_.target, encoderTarget);
  // An estimate from feedback limits the next allocation and reaches the
  // send-bandwidth listeners.
  static std::vector<uint32_t> told;
  told.clear();
  ASSERT_TRUE(JexClientMediaSessionAddSendBandwidthListener(
      &session_, [](JexClientMediaSession*, uint32_t bw, void*) { told.push_back(bw); }, nullptr));
  JexClientMediaSessionOnSendEstimate(&session_, 40000, true);
  EXPECT_EQ(PacerRate(&session_), 40000u);
  EXPECT_EQ(told, std::vector<uint32_t>{40000});
  JexClientMediaSessionOnSendEstimate(&session_, 0xFFFFFFFFu, true);
  EXPECT_EQ(PacerRate(&session_), 50000u);
  // A limit of 0 leaves everything as it was.
  JexClientMediaSessionSetRemoteBandwidth(&session_, 0);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "No bandwidth is available for reallocation: max 50000, remote 0, avail "
                      "4294967295"),
            1);
  EXPECT_EQ(PacerRate(&session_), 50000u);
  // The timer reallocates every 100 ms until the session closes.
  JexClientMediaSessionSetRemoteBandwidth(&session_, 100000000);
  session_.maxSendBandwidth = 3000000;
  ASSERT_TRUE(JexClientMediaSessionStartBandwidthReallocation(&session_));
  for (int i = 0; i < 3000 && PacerRate(&session_) != 3000000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(PacerRate(&session_), 3000000u);
  uint32_t reserved = 9, target = 9, normal = 9, retransmission = 9, total = 9;
  int64_t delay = -1;
  JexClientMediaSessionGetSendStatistics(&session_, JEX_SOURCETYPE_InteractiveAudio, &reserved,
                                         &target, &normal, &retransmission, &total, &delay);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(target, 64000u);
  EXPECT_EQ(JexClientMediaSessionGetSendRate(&session_, 6), 0u);
}

// Without any feedback from the receiving side the session starts at a
// modest rate (300 kbit/s, growing once it sends) within its limits: a
// camera whose encoder is built starts at what the audio leaves of it, or
// of a tighter limit, never at 0. A camera without an encoder has no rate
// to be given, and its class stays at 0 until one is built. (With no limit
// before the first feedback, a camera's first pictures and the audio's
// most went out at once and filled a narrow path's queue.)
TEST_F(ClientSenderTest, WithoutFeedbackTheSessionStartsAtAModestRateWithinTheLimits) {
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* a = Register(mic);
  JexClientSender* v = Register(cam);
  Show(mic);
  Show(cam);
  Codec xa(JEX_MEDIATYPE_Audio, "XA", 48000, 2);
  ASSERT_TRUE(JexClientSenderSelectCodec(a, &xa.h, 111));
  ASSERT_EQ(JexAbaGetLocalRate(&aba_), JEX_ABA_RATE_UNSET);
  JexClientMediaSessionSetRemoteBandwidth(&session_, 100000000);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(session_.targetBitRate[0], 300000u / 8);
  EXPECT_EQ(session_.targetBitRate[1], 0u);  // no encoder yet
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  uint8_t pt = PayloadType(video(), "XV");
  ASSERT_NE(pt, 255);
  ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, pt));
  // The fake's range is 10,000-500,000 for both: the audio takes an eighth
  // of the rate, then the video's headers come out.
  struct Case {
    uint32_t max, remote;
    uint32_t video;  // the interactive video class's target afterwards
  };
  const Case cases[] = {{100000000, 100000000, Payload(300000 - 300000 / 8)},
                        {1000000, 100000000, Payload(300000 - 300000 / 8)},
                        {100000000, 250000, Payload(250000 - 250000 / 8)},
                        {200000, 100000000, Payload(200000 - 200000 / 8)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max << " " << c.remote);
    JexClientMediaSessionSetRemoteBandwidth(&session_, c.remote);
    session_.maxSendBandwidth = c.max;
    JexClientMediaSessionReallocateBandwidth(&session_);
    EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 300000u);
    // The pacer is held by the limits alone: a first key picture leaves at once.
    EXPECT_EQ(PacerRate(&session_), std::min(c.max, c.remote));
    EXPECT_EQ(session_.targetBitRate[1], c.video);
  }
  // The peer's feedback takes over from the start rate.
  JexClientMediaSessionOnSendEstimate(&session_, 2000000, true);
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 2000000u);
}

// A clock the test moves on: the monotonic clock with an offset.
std::atomic<int64_t> g_clockAhead{0};
JexTime AheadClock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec + g_clockAhead.load();
}

// When most of what the camera sent in the last round trips is NACKed at
// once (a queue on the path overflowed: its capacity fell), the
// loss-based side hears of it as of a report and the encoder's target
// falls at once, before any report, while every packet NACKed is still
// resent: VP8 pictures left unrepaired hold the stream until the next key
// picture. The same count of NACKs scattered over ten pictures is ordinary
// loss and changes nothing. The round trip counts as a second; the test
// moves the clock on between the pictures. The peer's own receiver
// reports are held from the session: its clock's jumps bring them due at
// once, and one that came between a NACK and a check reallocated (the
// resends taken out of the camera's target before the burst, the loss run
// grown after it) or was still reallocating when the check read.
TEST_F(ClientSenderTest, ANackBurstIsAFallOfTheTargetAtOnceAndItsPacketsAreStillResent) {
  holdPeerRtcp_ = true;
  JexAbaSetRoundTripTime(&aba_, 3000000000);
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 4001}});
  fake_.cacheSize = 256;
  JexClientSender* v = CameraAtTheEstimate(cam);
  ASSERT_NE(v, nullptr);
  fake_.payloads = 10;
  g_clockAhead = 0;
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&AheadClock);
  const int64_t ms = 1000000;
  size_t media = 0;
  // Pictures of ten packets, apart ms after each: the primary numbers.
  auto pictures = [&](int n, int64_t apart) {
    std::vector<uint16_t> seqs;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
      Drain();
      for (const Sent& x : TakeSent())
        if (x.ssrc == 4000) seqs.push_back(x.seq);
      g_clockAhead += apart * ms;
    }
    media += seqs.size();
    return seqs;
  };
  const uint32_t started = Payload(1000000);
  std::vector<uint16_t> scattered = pictures(10, 50);
  ASSERT_EQ(scattered.size(), 100u);
  g_clockAhead += 60 * ms;  // the last picture's slot is over
  for (size_t i = 0; i < 10; ++i) JexClientSenderProcessNack(v, 4000, scattered[10 * i + 3]);
  EXPECT_EQ(Estimate(), 1000000u);
  EXPECT_EQ(fake_.target.load(), started);
  // Two seconds on: the scattered pictures are out of the window.
  g_clockAhead += 2000 * ms;
  std::vector<uint16_t> burst = pictures(2, 0);
  ASSERT_EQ(burst.size(), 20u);
  g_clockAhead += 60 * ms;
  EXPECT_EQ(Estimate(), 1000000u);
  // Half of them: 128/256 lost, the rate x (1 - 1/4) from what the session
  // sends (the camera's target at the most), the encoder's target under
  // it (the resends come out of it).
  for (size_t i = 0; i < 10; ++i) JexClientSenderProcessNack(v, 4000, burst[i]);
  const uint32_t cut = Estimate();
  EXPECT_LE(cut, (uint64_t)started * 384 / 512);
  EXPECT_GT(cut, started / 2);
  EXPECT_LE(fake_.target.load(), Payload(cut));
  // The rest of the burst is no second report.
  for (size_t i = 10; i < 20; ++i) JexClientSenderProcessNack(v, 4000, burst[i]);
  EXPECT_EQ(Estimate(), cut);
  Drain();
  // Every packet NACKed went again, once.
  EXPECT_TRUE(videoPeer_.WaitFor(media + 30));
  PeerBytes bytes = CountBytes(videoPeer_.Take(), 4000, 4001);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(bytes.resends[scattered[10 * i + 3]], 1) << i;
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(bytes.resends[burst[i]], 1) << i;
  JexClientSenderStats stats;
  JexClientSenderGetStats(v, &stats);
  EXPECT_EQ(stats.runnel.packetsNacked, 30u);
  EXPECT_EQ(stats.runnel.resendsRefused, 0u);
  TakeSent();
  JexTimeSetMonotonicClock(previous);
}

// The start rate stays at 300 kbit/s until the session sends, then grows
// 40 % a second (a sender's start finds a wide path within seconds), and
// after 10 s with no feedback at all it limits nothing: a peer that never
// gives any does not hold the call at the start's figure.
TEST_F(ClientSenderTest, TheStartRateGrowsWhileTheSessionSendsAndEndsWithoutFeedback) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = Register(cam);
  Show(cam);
  Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
  uint8_t pt = PayloadType(video(), "XV");
  ASSERT_NE(pt, 255);
  ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv.h, pt));
  JexClientMediaSessionSetRemoteBandwidth(&session_, 100000000);
  g_clockAhead = 0;
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&AheadClock);
  EXPECT_EQ(Estimate(), 300000u);
  g_clockAhead += 5 * JEX_TIME_NANOSECONDS_PER_SECOND;  // nothing sent: no growth
  EXPECT_EQ(Estimate(), 300000u);
  EXPECT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  EXPECT_TRUE(videoPeer_.WaitFor(3));
  EXPECT_LE(Estimate(), 310000u);  // the growth starts with what is sent
  g_clockAhead += JEX_TIME_NANOSECONDS_PER_SECOND;
  EXPECT_GE(Estimate(), 400000u);
  EXPECT_LE(Estimate(), 470000u);  // 1 s of growth and what the test itself took
  g_clockAhead += 9 * JEX_TIME_NANOSECONDS_PER_SECOND;
  EXPECT_EQ(Estimate(), 0xFFFFFFFFu);
  JexClientMediaSessionOnSendEstimate(&session_, 2000000, false);
  EXPECT_EQ(Estimate(), 2000000u);
  Drain();  // nothing queued when the clock goes back
  JexTimeSetMonotonicClock(previous);
}

// A peer that gives no rate feedback at all (no REMB, no transport-wide or
// CCFB estimate), behind a path that loses 44 % of what the camera sends
// (112/256 in every receiver report, one a second, for 20 s): the session
// never sends above its start rate once the loss is reported, and within
// seconds falls well under it. Grown past its hold with nothing but the
// loss to go by, it sent the camera at half of what its encoder could use
// into a 500 kbit/s link that dropped half of it. The peer's own receiver
// reports are held from the session: the clock's jumps bring them due at
// once, and one whose reallocation began before a loss report (the start
// rate grown a second) was still writing the camera's target when the
// check read it, the report's own reallocation only asked for.
TEST_F(ClientSenderTest, WithNoFeedbackReportedLossHoldsTheStartRateAndCutsUnderIt) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraSelected(cam, 851000);
  ASSERT_NE(v, nullptr);
  holdPeerRtcp_ = true;
  g_clockAhead = 0;
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&AheadClock);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  EXPECT_TRUE(videoPeer_.WaitFor(1));
  EXPECT_LE(Estimate(), 310000u);  // the start rate's growth begins with what is sent
  uint32_t last = 0;
  for (int second = 1; second <= 20; ++second) {
    SCOPED_TRACE(testing::Message() << "second " << second);
    // The camera goes on sending (the start rate grows only while it does).
    ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
    g_clockAhead += JEX_TIME_NANOSECONDS_PER_SECOND;
    // A second since the last report: the start rate grew by at most
    // 40 % and what the test itself took.
    if (second > 1) {
      EXPECT_LE(Estimate(), 470000u);
    }
    JexClientMediaSessionOnReportedLoss(&session_, 112, JexTimeGetCurrentMonotonicTime());
    last = Estimate();
    EXPECT_LE(last, 310000u) << "the start rate again";
    EXPECT_LE(session_.targetBitRate[1], Payload(310000));
  }
  EXPECT_LE(last, 200000u) << "cut under the start rate";
  EXPECT_LE(session_.targetBitRate[1], Payload(last));
  EXPECT_FALSE(v->paused);
  // The peer's feedback, when it comes, is bounded by the run of loss.
  JexClientMediaSessionOnSendEstimate(&session_, 2000000, false);
  EXPECT_LT(Estimate(), 300000u);
  Drain();  // nothing queued when the clock goes back
  JexTimeSetMonotonicClock(previous);
}

// ---- The own leg's estimate from transport-wide feedback

// A session whose peer's description negotiates the service's own ABAFB
// and takes transport-wide feedback too, sending a camera whose pictures
// follow its target (30 a second) into a scripted drop-tail bottleneck of
// `bottleneck_` (500 kbit/s unless a test sets another) with an 80 ms
// queue and 20 ms beyond it. The next hop (a router, under an SSRC of its
// own) answers every transport-wide number the session sends each 100 ms
// with what has arrived, and reports the share dropped each second; the
// peer's own estimate of `abafbRate_` (420 kbit/s unless a test sets
// another) comes under the peer's SSRC each 200 ms from `abafbFrom` s on (never when
// negative); the next hop's own REMB of `hopRate_` each 500 ms from
// `hopFrom_` s on (never when negative). The clock is the test's own: it
// stands still but for the 10 ms the test moves it on a step, so that
// what the session decides by its clock (the wait before it works from
// the transport-wide feedback, the next hop's limit, the estimator's
// growth) falls at the step the script says however long a busy machine
// takes over one; each step waits until the pacer has sent what it may by
// then.
class ClientOwnLegTest : public ClientSenderTest {
 protected:
  static inline std::atomic<int64_t> clock_{0};
  static JexTime HeldClock() { return clock_.load(); }
  // Waits (bounded) until no pass of the pacer is due by now or running:
  // what it may send by now has left.
  void PacerCaughtUp() {
    JexLeakyBucket* b = &session_.shaper;
    for (int i = 0; i < 5000; ++i) {
      JexCriticalSectionEnter(&b->lock);
      const bool due = b->timerScheduled && b->nextRunTime <= JexTimeGetCurrentMonotonicTime();
      JexCriticalSectionLeave(&b->lock);
      if (!due) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the pacer's pass due by now never ran";
  }
  static constexpr int64_t kMs = 1000000;
  static constexpr uint64_t kBottleneck = 500000;
  static constexpr uint32_t kAbafbRate = 420000;
  static constexpr uint32_t kPeerSsrc = 0x7777, kHopSsrc = 0x4242;
  struct Step {
    double second;
    int32_t type;
    uint32_t estimate;
    uint32_t local;
    uint64_t dropped, delivered;  // at the bottleneck so far
  };
  struct Pending {
    uint16_t sequence;
    bool received;
    int64_t arrival;
  };
  // Reconnects the video line with "transport-cc" in the peer's
  // description beside ABAFB; false when it cannot.
  bool NegotiateAbafbAndTransportCc() {
    JexMediaConnection* peer = peers_[1];
    JexConnection theirs;
    JexCriticalSectionEnter(&peer->lock);
    bool ok = JexConnectionConstructCopy(&theirs, &peer->localDescription) != nullptr;
    JexCriticalSectionLeave(&peer->lock);
    if (!ok) return false;
    JexFeedbackMessage m;
    ok = JexFeedbackMessageConstruct(&m, "transport-cc", Heap()) != nullptr;
    if (ok) {
      ok = JexVectorFeedbackMessagePushBack(&theirs.feedbackMessages, &m);
      JexFeedbackMessageDestruct(&m);
    }
    theirs.feedbackMessagesPresent = true;
    bool connected = false;
    ok = ok && JexConnectionGetFeedbackType(&theirs) == JEX_ABA_FEEDBACK_Abafb &&
         JexMediaConnectionConnect(video(), &theirs, false, true, &connected);
    if (ok) JexClientMediaSessionSetNegotiatedFeedback(&session_, JexConnectionGetFeedbackType(&theirs));
    JexConnectionDestruct(&theirs);
    return ok && aba_.transportCc.size > 0;
  }
  // What the session sent since the last call into the bottleneck.
  void Offer(int64_t now) {
    JexCriticalSectionEnter(&aba_.lock);
    const uint16_t last = aba_.transportWideSequence;
    const bool tracked = aba_.feedbackType == JEX_ABA_FEEDBACK_TransportCc;
    for (; next_ != (uint16_t)(last + 1); ++next_) {
      const JexSendTrackerEntry* e = JexSendTrackerGetEntry(&aba_.transportCc, next_);
      const bool known = e != nullptr && e->valid;
      // One of the newest numbers not yet recorded is on its way out.
      if (tracked && !known && (uint16_t)(last - next_) < 8) break;
      const int64_t sent = known ? e->sendTime : now;
      // Before the estimator keeps records: the camera's packets' size.
      const uint64_t bytes = known ? e->size : fake_.size + 70;
      // After a move (moveFrom_) the new path's: longer, losing one packet
      // in moveLossEvery_ at random, with the bottleneck movedBottleneck_.
      const bool moved = moveFrom_ != 0 && sent >= moveFrom_;
      if (moved && moveLossEvery_ != 0 && ++movedCount_ % moveLossEvery_ == 0) {
        pending_.push_back({next_, false, sent});
        ++dropped_;
        continue;
      }
      const uint64_t bottleneck = moved && movedBottleneck_ != 0 ? movedBottleneck_ : bottleneck_;
      const int64_t start = free_ > sent ? free_ : sent;
      if (start - sent > 80 * kMs || InOutage(sent)) {
        pending_.push_back({next_, false, sent});
        ++dropped_;
        continue;
      }
      free_ = start + (int64_t)(bytes * 8 * 1000000000ull / bottleneck);
      pending_.push_back({next_, true, free_ + 20 * kMs + (moved ? moveLonger_ : 0)});
      ++delivered_;
    }
    JexCriticalSectionLeave(&aba_.lock);
  }
  // Whether `at` falls in the outage of what the session receives (and of
  // what it sends: nothing arrives either way).
  bool InOutage(int64_t at) const {
    const double second = (double)(at - begin_) / 1e9;
    return outageFrom_ >= 0 && second >= outageFrom_ && second < outageTo_;
  }
  // The transport-wide feedback of what has arrived by now.
  void Answer(int64_t now) {
    JexRtcpPacket p;
    ASSERT_NE(JexRtcpRtpfbTransportCcConstruct(&p, answerer_, 4000, feedbackCount_++, Heap()),
              nullptr);
    size_t n = 0;
    for (; n < pending_.size() && (!pending_[n].received || pending_[n].arrival <= now); ++n)
      ASSERT_TRUE(JexRtcpRtpfbTransportCcAddPacket(&p, pending_[n].received, pending_[n].sequence,
                                                   pending_[n].received ? pending_[n].arrival
                                                                        : INT64_MAX));
    pending_.erase(pending_.begin(), pending_.begin() + (long)n);
    if (n > 0) JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
  }
  // A REMB of `rate` from `sender` naming the camera.
  void Remb(uint32_t sender, uint32_t rate) {
    JexRtcpPacket p;
    JexVector<uint32_t> ssrcs;
    JexVectorUint32ConstructDefault(&ssrcs, Heap());
    const uint32_t camera = 4000;
    ASSERT_TRUE(jexrtcp::VecPush(&ssrcs, camera));
    JexRtcpPacket* made = JexRtcpPsfbAfbRembConstruct(&p, sender, (float)rate, &ssrcs, Heap());
    JexVectorUint32Destruct(&ssrcs);
    ASSERT_NE(made, nullptr);
    JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
  }
  // The peer's own estimate of abafbRate_, as ABAFB or as REMB (a
  // library peer's as a router passes it on, under the peer's SSRC).
  void PeersEstimate(int64_t now, int32_t kind) {
    if (kind == JEX_ABA_FEEDBACK_Remb) {
      Remb(peer_, abafbRate_);
      return;
    }
    JexRtcpPacket p;
    const uint32_t us = (uint32_t)(now / 1000);
    ASSERT_NE(JexRtcpPsfbAfbAbafbConstruct(&p, peer_, us - 60000, 0, abafbRate_, 0, abafbRate_,
                                           0, 33000),
              nullptr);
    JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
    // A library peer sends the same estimate beside it as a REMB.
    if (rembBeside_) Remb(peer_, abafbRate_);
  }
  // Runs the leg for `seconds`, the peer's estimate of `kind` coming from
  // `abafbFrom` s on; every step's figures.
  std::vector<Step> Run(double seconds, double abafbFrom, int32_t kind = JEX_ABA_FEEDBACK_Abafb) {
    std::vector<Step> steps;
    Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
    JexClientSender* v = CameraSelected(cam, 2000000);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return steps;
    fake_.payloads = 4;
    // The senders' announced floor of the local rate (each active sender's
    // nominal rate) well under the bottleneck.
    fake_.nominal = 100000;
    clock_ = JexTimeGetCurrentMonotonicTime();
    previous_ = JexTimeSetMonotonicClock(&HeldClock);
    // The timers' lane sleeps for what was left by the clock when it last
    // looked: a timer due before everything else on it wakes it to look at
    // the clock moved on.
    JexTimer poke;
    EXPECT_NE(JexTimerConstruct(&poke, [](JexTimer*, void*) {}, nullptr, &world_.timers), nullptr);
    auto moveOn = [&] {
      clock_ += 10 * kMs;
      EXPECT_TRUE(JexTimerStartAbsolute(&poke, 1));
    };
    const int64_t begin = JexTimeGetCurrentMonotonicTime();
    begin_ = begin;
    next_ = (uint16_t)(aba_.transportWideSequence + 1);
    free_ = begin;
    JexClientMediaSessionReallocateBandwidth(&session_);
    // Steps of 10 ms: a picture at 0, 30 and 70 ms of every 100, the
    // feedback at the end of each 100 ms, ABAFB every other one.
    for (int step = 0; step * 0.01 < seconds; ++step) {
      if ((step % 10 == 0 || step % 10 == 3 || step % 10 == 7) &&
          (step / 10) % pictureEvery_ == 0) {
        // The camera's picture at its target.
        const uint32_t target = fake_.target.load();
        uint32_t size = target / 8 / 30 / fake_.payloads;
        fake_.size = size < 100 ? 100 : size > 1100 ? 1100 : size;
        EXPECT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
      }
      // What the pacer may send by now leaves.
      PacerCaughtUp();
      int64_t now = JexTimeGetCurrentMonotonicTime();
      Offer(now);
      if (step % 10 == 9 && !InOutage(now)) {
        Answer(now);
        const double second = (double)(now - begin) / 1e9;
        // The peer's and the next hop's from the end of the 100 ms in
        // which their first is due on (in ms).
        const double end = (step + 1) * 10.0;
        if (abafbFrom >= 0 && end >= abafbFrom * 1000 && step % 20 == 19)
          PeersEstimate(now, kind);
        if (hopFrom_ >= 0 && end >= hopFrom_ * 1000 && step % 50 == 49) Remb(kHopSsrc, hopRate_);
        // The checks of the new path succeed: media takes it from now on.
        if (moveAt_ >= 0 && moveFrom_ == 0 && end >= moveAt_ * 1000) {
          JexClientMediaSessionOnSetDestinationComplete(video(), true);
          moveFrom_ = JexTimeGetCurrentMonotonicTime();
        }
        // The receiver's report each second: the share the bottleneck
        // dropped, as the router passes a browser's on.
        if (step % 100 == 99) {
          const uint64_t offered = dropped_ + delivered_ - reported_;
          const uint64_t lost = dropped_ - reportedDropped_;
          ReportLoss(video(), 4000, offered > 0 ? (uint32_t)(lost * 256 / offered) : 0);
          reported_ = dropped_ + delivered_;
          reportedDropped_ = dropped_;
        }
        steps.push_back(
            {second, JexAbaGetFeedbackType(&aba_), Estimate(), JexAbaGetLocalRate(&aba_), dropped_,
             delivered_});
      }
      moveOn();
    }
    // Nothing queued when the clock goes back (bounded).
    for (int i = 0; i < 500 && JexLeakyBucketGetQueuedBytes(&session_.shaper, clock_) > 0; ++i) {
      PacerCaughtUp();
      moveOn();
    }
    Drain();
    JexTimerDestruct(&poke);
    JexTimeSetMonotonicClock(previous_);
    return steps;
  }
  static std::string Trace(const std::vector<Step>& steps) {
    std::string out;
    char line[96];
    for (const Step& s : steps) {
      snprintf(line, sizeof line, "%.1f s: type %d estimate %u local %u dropped %llu\n",
               s.second, s.type, s.estimate, s.local, (unsigned long long)s.dropped);
      out += line;
    }
    return out;
  }

  uint64_t bottleneck_ = kBottleneck;  // bit/s
  uint32_t abafbRate_ = kAbafbRate;    // the peer's estimate, bit/s
  uint32_t answerer_ = kHopSsrc;  // the SSRC the transport-wide feedback comes from
  uint32_t peer_ = kPeerSsrc;     // the SSRC the peer's estimate comes from
  bool rembBeside_ = false;       // a REMB beside each ABAFB of the peer's
  double hopFrom_ = -1;
  uint32_t hopRate_ = 0;
  double outageFrom_ = -1, outageTo_ = -1;  // s: nothing arrives either way
  int pictureEvery_ = 1;  // the camera's pictures in one 100 ms of so many
  int64_t begin_ = 0;
  double moveAt_ = -1;       // s: media moves to another path (none: -1)
  int64_t moveLonger_ = 0;   // ns the new path's delay is longer
  uint32_t moveLossEvery_ = 0;  // the new path loses every n-th packet (0: none)
  uint64_t movedBottleneck_ = 0;  // the new path's bottleneck, bit/s (0: the same)
  int64_t moveFrom_ = 0;     // when it moved (0: not yet)
  uint32_t movedCount_ = 0;
  uint16_t next_ = 0;
  int64_t free_ = 0;
  uint8_t feedbackCount_ = 0;
  std::vector<Pending> pending_;
  uint64_t dropped_ = 0, delivered_ = 0;
  uint64_t reported_ = 0, reportedDropped_ = 0;  // as of the last receiver report
  JexTimeClockFunc previous_ = nullptr;
};

// A camera's repairs on the own-leg tests' clock, which moves only by the
// test's steps, each step waiting until the pacer has sent what it may by
// then. The session's reallocation and the peer's reports are held: the
// test sets the pacer's rate and the camera's target itself.
class ClientResendTest : public ClientOwnLegTest {
 protected:
  void TearDown() override {
    if (clockHeld_) {
      JexTimerDestruct(&poke_);
      JexTimeSetMonotonicClock(previous_);
    }
    session_.reallocating.store(false);
    ClientOwnLegTest::TearDown();
  }
  // A camera with RTX whose encoder offers `preferred`, after `pictures`
  // pictures of 100 packets of 1,000 bytes (their numbers in *sent) have
  // left at the real clock's pace; then the clock is held and the
  // session's own changes with it, and the round trip is rtt.
  JexClientSender* CameraOnTheTestsClock(uint32_t preferred, int pictures, int64_t rtt,
                                         std::vector<uint16_t>* sent) {
    fake_.size = 1000;
    Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 4001}});
    JexClientSender* v = CameraThatSent(cam, 1024, preferred, pictures);
    if (v == nullptr) return nullptr;
    *sent = TakeCameraPackets();
    if (sent->size() != 100u * (size_t)pictures) return nullptr;
    JexAbaSetRoundTripTime(&aba_, rtt);
    holdPeerRtcp_ = true;
    while (session_.reallocating.exchange(true)) std::this_thread::yield();
    clock_ = JexTimeGetCurrentMonotonicTime();
    previous_ = JexTimeSetMonotonicClock(&HeldClock);
    clockHeld_ = JexTimerConstruct(
                     &poke_, [](JexTimer*, void*) {}, nullptr, &world_.timers) != nullptr;
    if (!clockHeld_) JexTimeSetMonotonicClock(previous_);
    return clockHeld_ ? v : nullptr;
  }
  // Moves the clock on by ms and lets the pacer send what it may by then.
  void Step(int64_t ms) {
    clock_ += ms * kMs;
    EXPECT_TRUE(JexTimerStartAbsolute(&poke_, 1));
    PacerCaughtUp();
  }
  // The camera's media packets handed to the session, in order.
  std::vector<uint16_t> TakeCameraPackets() {
    std::vector<uint16_t> out;
    for (const Sent& x : TakeSent())
      if (x.ssrc == 4000) out.push_back(x.seq);
    return out;
  }
  // The pacer at rate, and a picture of the camera's of `packets` packets
  // waiting in it; false when nothing waits.
  bool PictureWaitingInThePacer(JexClientSender* v, uint64_t rate, uint32_t packets) {
    JexLeakyBucketSetRate(&session_.shaper, rate, INT64_MAX);
    fake_.payloads = packets;
    const bool waits = EncodeOne(v) == JEX_CLIENTSENDERRESULT_Ok &&
                       JexLeakyBucketGetQueuedBytes(&session_.shaper, clock_) > 0;
    TakeSent();
    return waits;
  }
  // The resends handed to the session (queued or sent), per number.
  std::map<uint16_t, int> TakeResendsHandedOn() {
    std::map<uint16_t, int> out;
    for (const Sent& x : TakeSent())
      if (x.ssrc == 4001 && x.payload.size() >= 2)
        ++out[(uint16_t)(x.payload[0] << 8 | x.payload[1])];
    return out;
  }
  // The pacer at 50 Mbit/s again until it holds nothing (bounded), and what
  // the peer got on RTX per number once every resend handed on arrived.
  std::map<uint16_t, int> ResendsThePeerGot(size_t resends) {
    JexLeakyBucketSetRate(&session_.shaper, 50000000, INT64_MAX);
    for (int i = 0; i < 200 && JexLeakyBucketGetQueuedBytes(&session_.shaper, clock_) > 0; ++i)
      Step(10);
    for (int i = 0; i < 3000; ++i) {
      std::map<uint16_t, int> got = CountBytes(videoPeer_.Take(), 4000, 4001).resends;
      size_t count = 0;
      for (auto& [n, times] : got) count += (size_t)times;
      if (count >= resends) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return CountBytes(videoPeer_.Take(), 4000, 4001).resends;
  }
  JexTimer poke_;
  bool clockHeld_ = false;
};

// Under a small rate a resend waits in the pacer longer than the round
// trip, and the receiver asks again every 20 ms meanwhile: the resend still
// waiting answers those NACKs too, and no copy of it goes into the queue
// behind it. Once it has left, a NACK more than a round trip later is
// answered again (the resend was lost as well).
TEST_F(ClientResendTest, ANackRepeatedWhileItsResendStillWaitsInThePacerQueuesNoCopy) {
  std::vector<uint16_t> sent;
  JexClientSender* v = CameraOnTheTestsClock(1000000, 1, 10 * kMs, &sent);
  ASSERT_NE(v, nullptr);
  const uint16_t lost = sent[10];
  // 1 kB a second: the picture behind the pacer's last packet waits, and so
  // does every resend, for far longer than the test's 100 ms.
  ASSERT_TRUE(PictureWaitingInThePacer(v, 8000, 5));
  for (int i = 0; i < 5; ++i) {
    JexClientSenderProcessNack(v, 4000, lost);
    Step(20);
  }
  EXPECT_EQ(TakeResendsHandedOn(), (std::map<uint16_t, int>{{lost, 1}}));
  EXPECT_EQ(ResendsThePeerGot(1), (std::map<uint16_t, int>{{lost, 1}}));
  JexClientSenderStats stats;
  JexClientSenderGetStats(v, &stats);
  EXPECT_EQ(stats.runnel.retransmitted, 1u);
  Step(20);
  JexClientSenderProcessNack(v, 4000, lost);
  EXPECT_EQ(TakeResendsHandedOn(), (std::map<uint16_t, int>{{lost, 1}})) << "answered again";
}

// Only transport-wide feedback comes (the receiver is a browser behind a
// router; no ABAFB ever): within a few seconds the estimate works from
// it, said once with its reason, and holds the camera under the
// bottleneck. Before, the transport-wide feedback was thrown away and the
// session sent on its start rate, then with no limit at all.
TEST_F(ClientOwnLegTest, WithOnlyTransportWideFeedbackTheEstimateWorksFromItUnderTheBottleneck) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  std::vector<Step> steps = Run(20, -1);
  ASSERT_FALSE(steps.empty());
  double switched = -1;
  for (size_t i = 1; i < steps.size() && switched < 0; ++i) {
    if (steps[i].type != JEX_ABA_FEEDBACK_TransportCc) continue;
    switched = steps[i].second;
    // No leap either way where the estimate takes over.
    EXPECT_LE(steps[i].estimate, steps[i - 1].estimate * 3 / 2) << Trace(steps);
    EXPECT_GE(steps[i].estimate, steps[i - 1].estimate * 7 / 10) << Trace(steps);
  }
  EXPECT_GE(switched, 2.9) << Trace(steps);
  EXPECT_LE(switched, 4.5) << Trace(steps);
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "the send-side estimate works from the transport-wide "
                                        "feedback"),
            1)
      << bw.Dump();
  // From 8 s on: an estimate of its own, under the bottleneck on average
  // and over it only while it probes (the estimator finds the link's rate
  // by passing it for a moment), the bottleneck's queue rarely full.
  uint64_t sum = 0, count = 0;
  const Step* settled = nullptr;
  for (const Step& s : steps) {
    if (switched >= 0 && s.second >= switched) {
      EXPECT_NE(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s\n" << Trace(steps);
    }
    if (s.second < 8) continue;
    if (settled == nullptr) settled = &s;
    EXPECT_NE(s.local, JEX_ABA_RATE_UNSET) << s.second << " s";
    EXPECT_LE(s.estimate, kBottleneck * 13 / 10) << s.second << " s\n" << Trace(steps);
    sum += s.estimate;
    ++count;
  }
  ASSERT_GT(count, 0u);
  EXPECT_LE(sum / count, kBottleneck) << Trace(steps);
  EXPECT_GE(sum / count, kBottleneck * 7 / 10) << Trace(steps);
  const uint64_t dropped = steps.back().dropped - settled->dropped;
  const uint64_t delivered = steps.back().delivered - settled->delivered;
  EXPECT_LE(dropped * 100, (dropped + delivered) * 3) << dropped << " of " << dropped + delivered;
  EXPECT_LE(VideoTarget(), Payload(steps.back().estimate, kTransportCcPacketOverhead));
}

// The same leg with the peer's own estimate, as ABAFB or as REMB (a
// library peer's, as a router passes it on).
class ClientOwnLegPeerTest : public ClientOwnLegTest,
                             public testing::WithParamInterface<int32_t> {};

// The peer's estimate comes from the start beside the transport-wide
// feedback (the library-to-library room): the estimator's type never
// changes and the estimate is the peer's.
TEST_P(ClientOwnLegPeerTest, WithThePeersEstimateTheFeedbackTypeNeverChanges) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  std::vector<Step> steps = Run(12, 0.5, GetParam());
  ASSERT_FALSE(steps.empty());
  for (const Step& s : steps) {
    EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s";
  }
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "works from the transport-wide feedback"), 0)
      << bw.Dump();
  EXPECT_LE(steps.back().estimate, kAbafbRate) << Trace(steps);
  EXPECT_GE(steps.back().estimate, kAbafbRate * 4 / 5) << Trace(steps);
}

// The peer's estimate starts late (a library receiver joins after the
// browser): the estimate works from the transport-wide feedback until it
// comes, then from it again, each said once.
TEST_P(ClientOwnLegPeerTest, ThePeersEstimateArrivingLateTakesTheEstimateBack) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  std::vector<Step> steps = Run(14, 9, GetParam());
  ASSERT_FALSE(steps.empty());
  bool wasTransportCc = false;
  for (const Step& s : steps) {
    if (s.second > 5 && s.second < 8.9) {
      EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_TransportCc) << s.second << " s\n" << Trace(steps);
      EXPECT_LE(s.estimate, kBottleneck * 13 / 10) << s.second << " s\n" << Trace(steps);
      wasTransportCc = true;
    }
    if (s.second > 9.1) {
      EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s";
    }
  }
  EXPECT_TRUE(wasTransportCc);
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "the send-side estimate works from the transport-wide "
                                        "feedback"),
            1)
      << bw.Dump();
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "feedback again, no longer from the transport-wide"), 1)
      << bw.Dump();
  EXPECT_LE(steps.back().estimate, kAbafbRate) << Trace(steps);
  EXPECT_GE(steps.back().estimate, kAbafbRate * 4 / 5) << Trace(steps);
}

// An outage of everything either way (3.5 s, longer than the peer's
// estimate may be missing while the transport-wide feedback comes) in a
// room where the peer's estimate comes beside the transport-wide
// feedback: the transport-wide feedback that comes first after it (its
// losses) is no sign that the peer stopped estimating, and the estimator's
// type never changes.
TEST_P(ClientOwnLegPeerTest, AnOutageOfAllFeedbackLeavesThePeersEstimateInCharge) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  // From just after a transport-wide feedback that came after the peer's
  // last estimate.
  outageFrom_ = 3.95;
  outageTo_ = 7.5;
  std::vector<Step> steps = Run(11, 0.5, GetParam());
  ASSERT_FALSE(steps.empty());
  for (const Step& s : steps) {
    EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s\n" << Trace(steps);
  }
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "works from the transport-wide feedback"), 0)
      << bw.Dump();
}

// A camera with little to send (pictures in one tenth of a second every
// 1.5 s) and only transport-wide feedback (a browser behind a router): the
// feedback comes seldom all along, which is no outage, and the estimate
// still comes to work from it.
TEST_F(ClientOwnLegTest, FeedbackThatComesSeldomAllAlongStillTakesTheEstimate) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  pictureEvery_ = 15;
  std::vector<Step> steps = Run(12, -1);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().type, JEX_ABA_FEEDBACK_TransportCc) << Trace(steps);
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "the send-side estimate works from the transport-wide "
                                        "feedback"),
            1)
      << bw.Dump();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientOwnLegPeerTest,
                         testing::Values(JEX_ABA_FEEDBACK_Abafb, JEX_ABA_FEEDBACK_Remb),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == JEX_ABA_FEEDBACK_Remb ? "Remb"
                                                                                  : "Abafb");
                         });

// The next hop's own REMB (a router's estimate of its path on to a
// receiver that gives no rate feedback, under the SSRC its transport-wide
// answers come from) while the estimate works from those answers: it
// limits the estimate, never replaces it, and never takes the estimate
// back to the negotiated kind. Lower than the own leg's: the estimate and
// the camera's target stay under it. Higher: the own leg's estimate holds
// under the bottleneck as without it. Either way the REMB's line is said
// once for a rate that does not change, not at each of its 30.
struct HopCase {
  const char* name;
  uint32_t rate;
  bool under;  // the REMB is under the bottleneck
};

void PrintTo(const HopCase& c, std::ostream* os) { *os << c.name << " " << c.rate << " bit/s"; }

class ClientOwnLegHopTest : public ClientOwnLegTest, public testing::WithParamInterface<HopCase> {};

TEST_P(ClientOwnLegHopTest, TheNextHopsRembLimitsTheOwnLegsEstimate) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  hopFrom_ = 5;
  hopRate_ = GetParam().rate;
  std::vector<Step> steps = Run(20, -1);
  ASSERT_FALSE(steps.empty());
  uint64_t sum = 0, count = 0;
  const Step* settled = nullptr;
  for (const Step& s : steps) {
    if (s.second > 4.5) {
      EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_TransportCc) << s.second << " s\n" << Trace(steps);
    }
    if (s.second >= 5.1) {
      EXPECT_LE(s.estimate, GetParam().rate) << s.second << " s\n" << Trace(steps);
    }
    if (s.second < 8) continue;
    if (settled == nullptr) settled = &s;
    EXPECT_NE(s.local, JEX_ABA_RATE_UNSET) << s.second << " s";
    EXPECT_LE(s.estimate, kBottleneck * 13 / 10) << s.second << " s\n" << Trace(steps);
    sum += s.estimate;
    ++count;
  }
  ASSERT_GT(count, 0u);
  ASSERT_NE(settled, nullptr);
  if (GetParam().under) {
    // Held at the REMB, not at what the estimator's own side would allow.
    EXPECT_GE(sum / count, GetParam().rate * 8 / 10) << Trace(steps);
  } else {
    // The own leg's estimate as without the REMB.
    EXPECT_LE(sum / count, kBottleneck) << Trace(steps);
    EXPECT_GE(sum / count, kBottleneck * 7 / 10) << Trace(steps);
    const uint64_t dropped = steps.back().dropped - settled->dropped;
    const uint64_t delivered = steps.back().delivered - settled->delivered;
    EXPECT_LE(dropped * 100, (dropped + delivered) * 3) << dropped << " of " << dropped + delivered;
  }
  EXPECT_LE(VideoTarget(), Payload(steps.back().estimate, kTransportCcPacketOverhead));
  EXPECT_LE(VideoTarget(), Payload(GetParam().rate, kTransportCcPacketOverhead));
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "the send-side estimate works from the transport-wide "
                                        "feedback"),
            1)
      << bw.Dump();
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "feedback again, no longer from the transport-wide"), 0)
      << bw.Dump();
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "it limits the send-side estimate"), 1) << bw.Dump();
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "REMB received with total media bandwidth"), 1)
      << bw.Dump();
}

INSTANTIATE_TEST_SUITE_P(Rates, ClientOwnLegHopTest,
                         testing::Values(HopCase{"Lower", 250000, true},
                                         HopCase{"Higher", 2000000, false}),
                         [](const testing::TestParamInfo<HopCase>& info) {
                           return std::string(info.param.name);
                         });

// The next hop's REMB (a router's estimate of the leg beyond it) holds the
// pacer and the camera's target from the moment it comes: before the
// peer's first feedback (also before the session sends, where the start
// rate stood above it) as after it, a limit that rises lets both rise, and
// a limit that has gone stale (no REMB for 2 s) holds nothing any more.
// Before the first feedback the pacer was held by the session's own limits
// alone: a sender whose first leg was narrower than its start went on at
// what its encoders had made into a leg the router had measured.
struct PathLimitCase {
  const char* name;
  uint32_t feedback;       // the peer's estimate, 0 when none has come
  bool sent;               // the camera sent a picture before the limit came
  uint32_t first, second;  // the next hop's REMBs in turn (0: none)
  bool gone;               // 2.5 s without a REMB follow
  uint64_t pacer;          // the pacer's rate afterwards
  uint32_t least, most;    // the send estimate afterwards
};

void PrintTo(const PathLimitCase& c, std::ostream* os) { *os << c.name; }

class ClientPathLimitTest : public ClientSenderTest,
                            public testing::WithParamInterface<PathLimitCase> {
 protected:
  static constexpr uint32_t kHopSsrc = 0x4242;
  // The next hop answers a transport-wide number (so that its REMB is
  // known as the next hop's), then sends a REMB of `rate` naming the
  // camera.
  void HopRemb(uint32_t rate) {
    JexRtcpPacket p;
    ASSERT_NE(JexRtcpRtpfbTransportCcConstruct(&p, kHopSsrc, 4000, count_++, Heap()), nullptr);
    ASSERT_TRUE(
        JexRtcpRtpfbTransportCcAddPacket(&p, true, count_, JexTimeGetCurrentMonotonicTime()));
    JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
    JexVector<uint32_t> ssrcs;
    JexVectorUint32ConstructDefault(&ssrcs, Heap());
    ASSERT_TRUE(jexrtcp::VecPush(&ssrcs, 4000u));
    JexRtcpPacket* made = JexRtcpPsfbAfbRembConstruct(&p, kHopSsrc, (float)rate, &ssrcs, Heap());
    JexVectorUint32Destruct(&ssrcs);
    ASSERT_NE(made, nullptr);
    JexClientMediaSessionOnRtcpReceived(video(), &p);
    JexRtcpPacketDestruct(&p);
  }
  uint8_t count_ = 0;
};

TEST_P(ClientPathLimitTest, TheNextHopsLimitHoldsThePacerAndTheCameraFromItsFirstRemb) {
  const PathLimitCase& c = GetParam();
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraSelected(cam, 851000);
  ASSERT_NE(v, nullptr);
  g_clockAhead = 0;
  JexTimeClockFunc previous = JexTimeSetMonotonicClock(&AheadClock);
  if (c.feedback != 0) JexClientMediaSessionOnSendEstimate(&session_, c.feedback, false);
  JexClientMediaSessionReallocateBandwidth(&session_);
  if (c.sent) {
    EXPECT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
    EXPECT_TRUE(videoPeer_.WaitFor(1));
    Drain();
  }
  HopRemb(c.first);
  if (c.second != 0) HopRemb(c.second);
  if (c.gone) {
    g_clockAhead += 2500 * 1000000ll;
    JexClientMediaSessionReallocateBandwidth(&session_);
    EXPECT_EQ(JexClientMediaSessionGetPathLimit(&session_), 0xFFFFFFFFu);
  }
  EXPECT_EQ(PacerRate(&session_), c.pacer);
  EXPECT_GE(Estimate(), c.least);
  EXPECT_LE(Estimate(), c.most);
  EXPECT_LE(VideoTarget(), Payload(std::min<uint64_t>(c.pacer, c.most)));
  EXPECT_FALSE(Paused(v));
  Drain();  // nothing queued when the clock goes back
  JexTimeSetMonotonicClock(previous);
}

// A REMB is the path's total (a limit of 220,000 or 550,000 bit/s); the
// session's own limits are 100 Mbit/s; the start rate grows from 300,000
// 40 % a second.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientPathLimitTest,
    testing::Values(
        PathLimitCase{"BeforeFeedback", 0, true, 220000, 0, false, 220000, 220000, 220000},
        PathLimitCase{"BeforeFeedbackAndSending", 0, false, 220000, 0, false, 220000, 220000,
                      220000},
        PathLimitCase{"AfterFeedback", 1000000, true, 220000, 0, false, 220000, 220000, 220000},
        PathLimitCase{"FeedbackUnderTheLimit", 150000, true, 220000, 0, false, 150000, 150000,
                      150000},
        PathLimitCase{"RisingBeforeFeedback", 0, true, 220000, 550000, false, 550000, 300000,
                      470000},
        PathLimitCase{"RisingAfterFeedback", 1000000, true, 220000, 550000, false, 550000, 550000,
                      550000},
        PathLimitCase{"GoneBeforeFeedback", 0, true, 220000, 0, true, 100000000, 690000, 980000},
        PathLimitCase{"GoneAfterFeedback", 1000000, true, 220000, 0, true, 1000000, 1000000,
                      1000000}),
    [](const testing::TestParamInfo<PathLimitCase>& info) { return std::string(info.param.name); });

// The far end answers this side's transport-wide numbers itself and
// estimates in ABAFB with the same estimate beside it as a REMB, all under
// its one SSRC (two libraries with no router between): its REMB is its
// estimate, as before, not a limit of the next hop's.
TEST_F(ClientOwnLegTest, APeerThatAnswersTheNumbersAndEstimatesItselfIsHeardAsBefore) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  answerer_ = kPeerSsrc;
  rembBeside_ = true;
  std::vector<Step> steps = Run(8, 0.5);
  ASSERT_FALSE(steps.empty());
  for (const Step& s : steps) {
    EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s";
  }
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "it limits the send-side estimate"), 0) << bw.Dump();
  EXPECT_EQ(JexClientMediaSessionGetPathLimit(&session_), 0xFFFFFFFFu);
  EXPECT_LE(steps.back().estimate, kAbafbRate) << Trace(steps);
  EXPECT_GE(steps.back().estimate, kAbafbRate * 4 / 5) << Trace(steps);
}

// The start into a leg narrower than the start rate from the first packet
// (250 kbit/s), the peer's first estimate coming at 1.5 s well over it (a
// receiver's estimate climbing from its own start): the next hop's
// answers to the transport-wide numbers hold the session under the leg
// from its first half second, and the peer's estimate does not take the
// session over the leg after it; said once. Before, the start rate and its
// growth, then the peer's estimate, sent the leg a third more than it
// carried for seconds, and its queue dropped 115 packets in the first 3 s
// (now 30 at most, most of them in the first half second).
TEST_F(ClientOwnLegTest, TheStartHoldsUnderANarrowLegByTheNextHopsAnswers) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  bottleneck_ = 250000;
  abafbRate_ = 420000;
  std::vector<Step> steps = Run(6, 1.5);
  ASSERT_FALSE(steps.empty());
  // The start rate itself stands over the leg from the first packet, and
  // its overflow is over once the answers of the first half second hold
  // the session: from then on a drop or two where the limit has grown back
  // to the leg (under 5 % of what the leg carries), and the estimate within
  // a fifth over the leg (the peer's says two thirds over it).
  const Step* held = nullptr;
  const Step* third = nullptr;
  for (const Step& s : steps) {
    EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s";
    if (s.second < 0.7) continue;
    if (held == nullptr) held = &s;
    if (s.second <= 3) third = &s;
    EXPECT_LE(s.estimate, bottleneck_ * 6 / 5) << s.second << " s\n" << Trace(steps);
    EXPECT_GE(s.estimate, bottleneck_ * 8 / 10) << s.second << " s\n" << Trace(steps);
  }
  ASSERT_NE(held, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_LE(held->dropped, 20u) << Trace(steps);
  const uint64_t dropped = steps.back().dropped - held->dropped;
  const uint64_t delivered = steps.back().delivered - held->delivered;
  EXPECT_LE(dropped * 100, delivered * 5) << dropped << " of " << dropped + delivered;
  EXPECT_LE(third->dropped, 30u) << Trace(steps);
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "show a queue on the own leg"), 1) << bw.Dump();
}

// The same start into a leg wider than anything the start sends
// (2000 kbit/s) with no estimate of the peer's: the answers show no queue
// and the start climbs as it did without them, its rate growing 40 % a
// second from what it sent first, and nothing is held.
TEST_F(ClientOwnLegTest, TheStartClimbsAsBeforeOnAWideLeg) {
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  bottleneck_ = 2000000;
  std::vector<Step> steps = Run(2.9, -1);
  ASSERT_FALSE(steps.empty());
  // The first step's figure is the start rate, grown for what of the step
  // had passed since the first picture left.
  EXPECT_GE(steps.front().estimate, 300000u);
  EXPECT_LE(steps.front().estimate, 310000u);
  for (const Step& s : steps) {
    const double start = steps.front().estimate * pow(1.4, s.second - steps.front().second);
    EXPECT_GE(s.estimate, start * 0.98) << s.second << " s\n" << Trace(steps);
    EXPECT_LE(s.estimate, start * 1.05) << s.second << " s\n" << Trace(steps);
    EXPECT_EQ(s.dropped, 0u) << s.second << " s";
  }
  EXPECT_GE(steps.back().estimate, 700000u) << Trace(steps);
  EXPECT_EQ(JexClientMediaSessionGetLegLimit(&session_), 0xFFFFFFFFu);
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "show a queue on the own leg"), 0) << bw.Dump();
}

// The media moves to another path while the session starts into a wide
// leg with no estimate of the peer's (a relay's, 40 ms longer: the checks
// of a new ICE generation succeed at 1 s). A path that loses one packet in
// ten at random and queues nothing holds nothing: its delays are its own,
// not a queue over the old path's. Before, its least delay stood 40 ms
// over the old path's least, which the leg's measure took for a standing
// queue, and with the loss for a full one: the start was held at nine
// tenths of what arrived. A new path with a narrow bottleneck is still
// found full and holds the session under it.
struct MoveCase {
  const char* name;
  uint32_t lossEvery;  // the new path loses every n-th packet (0: none)
  uint64_t bottleneck;  // the new path's bottleneck (0: the old one's)
  bool held;           // a limit holds the session afterwards
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class ClientOwnLegMoveTest : public ClientOwnLegTest,
                             public testing::WithParamInterface<MoveCase> {};

TEST_P(ClientOwnLegMoveTest, AMoveToALongerPathIsNoQueueOnTheLeg) {
  const MoveCase& c = GetParam();
  JexTestLogCapture bw({.filter = "all@all", .category = "JexClientBw", .onlyCategory = true});
  ASSERT_TRUE(NegotiateAbafbAndTransportCc());
  bottleneck_ = 2000000;
  moveAt_ = 1.0;
  moveLonger_ = 40 * kMs;
  moveLossEvery_ = c.lossEvery;
  movedBottleneck_ = c.bottleneck;
  std::vector<Step> steps = Run(2.9, -1);
  ASSERT_FALSE(steps.empty());
  ASSERT_NE(moveFrom_, 0);
  for (const Step& s : steps) {
    EXPECT_EQ(s.type, JEX_ABA_FEEDBACK_Abafb) << s.second << " s";
  }
  EXPECT_EQ(bw.Count(JEX_LOGLEVEL_INFO, "show a queue on the own leg"), c.held ? 1 : 0)
      << Trace(steps) << bw.Dump();
  if (c.held) {
    EXPECT_LE(steps.back().estimate, c.bottleneck * 6 / 5) << Trace(steps);
  } else {
    EXPECT_EQ(JexClientMediaSessionGetLegLimit(&session_), 0xFFFFFFFFu) << Trace(steps);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ClientOwnLegMoveTest,
                         testing::Values(MoveCase{"Lossy", 10, 0, false},
                                         MoveCase{"Clean", 0, 0, false},
                                         MoveCase{"Narrow", 0, 250000, true}),
                         [](const testing::TestParamInfo<MoveCase>& info) {
                           return std::string(info.param.name);
                         });

// A video encoder's preferred rate follows its pictures: before the first
// one it knows no size and answers a small figure (the VP8 encoder's is
// 110,000), then the figure of the size it encodes. The class total and each
// sender's share are both taken from what the encoder answers now: a share
// capped at the figure the encoder gave when it was installed held a
// 640x360 camera at 110 kbit/s for the whole call.
TEST_F(ClientSenderTest, ASendersShareFollowsItsEncodersPreferredRateAfterInstall) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraBeforeItsFirstPicture(cam);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(fake_.target.load(), 110000u);
  // The first pictures tell the encoder its size.
  fake_.preferred = 851000;
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(session_.targetBitRate[1], 851000u);
  EXPECT_EQ(fake_.target.load(), 851000u);
  // A tighter limit still bounds it, the packets' headers in it.
  session_.maxSendBandwidth = 250000;
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(fake_.target.load(), Payload(250000));
}

// The loss the receivers report limits the send estimate beside the peer's
// feedback: a report block of 20 % lost reaches the encoder's rate setting
// as soon as it arrives, every further report takes the rate down by half
// the loss (to half the rate the loss began at, at the most), and once the
// loss ends the rate climbs back to the peer's
// estimate within seconds. The pacer carries the cut at twice the rate the
// encoders get (never above the peer's estimate), so that bursts and
// repairs drain instead of queueing behind the encoders.
TEST_F(ClientSenderTest, ReportedLossReachesTheEncoderAtOnceAndRecovers) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  static std::vector<uint32_t> told;
  told.clear();
  ASSERT_TRUE(JexClientMediaSessionAddSendBandwidthListener(
      &session_, [](JexClientMediaSession*, uint32_t bw, void*) { told.push_back(bw); }, nullptr));
  JexClientSender* v = CameraAtTheEstimate(cam);
  ASSERT_NE(v, nullptr);
  // A receiver report through the session's RTCP input: 51/256 lost of the
  // camera's stream; a block for a stream not ours counts for nothing.
  JexRtcpPacket rr;
  ASSERT_NE(JexRtcpRrConstruct(&rr, Heap()), nullptr);
  rr.rr.ssrc = 77;
  const JexRtcpReportBlock b4000{4000, 51, 0, 0, 0, 0, 0};
  ASSERT_TRUE(JexRtcpReportBlockPush(&rr.rr.reportBlocks, &b4000));
  const JexRtcpReportBlock b9999{9999, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(JexRtcpReportBlockPush(&rr.rr.reportBlocks, &b9999));
  int64_t start = JexTimeGetCurrentMonotonicTime();
  JexClientMediaSessionOnRtcpReceived(video(), &rr);
  JexRtcpPacketDestruct(&rr);
  // The run of loss starts from the camera's target (its payload, the
  // packets' headers beside it).
  const uint32_t started = Payload(1000000);
  const uint32_t first = (uint32_t)((uint64_t)started * 461 / 512);
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), first);
  EXPECT_EQ(fake_.target.load(), Payload(first));
  EXPECT_EQ(PacerRate(&session_), 1000000u);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), first);
  // Ten more seconds of 20 %, one report a second: down to half the rate
  // the loss began at, where it holds.
  uint32_t previous = first;
  for (int second = 1; second <= 10; ++second) {
    JexClientMediaSessionOnReportedLoss(&session_, 51, start + second * 1000000000ll);
    uint32_t now = Estimate();
    EXPECT_NEAR(now, std::max(previous * 461.0 / 512, started / 2.0), 1.0) << second;
    EXPECT_EQ(fake_.target.load(), Payload(now)) << second;
    previous = now;
  }
  EXPECT_EQ(previous, started / 2);
  EXPECT_EQ(PacerRate(&session_), 2ull * previous);
  // The loss ends.
  int seconds = 0;
  while (Estimate() < 1000000u && seconds < 30) {
    ++seconds;
    JexClientMediaSessionOnReportedLoss(&session_, 0, start + (10 + seconds) * 1000000000ll);
  }
  EXPECT_LE(seconds, 8);
  EXPECT_EQ(fake_.target.load(), Payload(1000000));
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 1000000u);
  EXPECT_EQ(told.back(), 1000000u);
  EXPECT_EQ(PacerRate(&session_), 1000000u);
  // Loss alone never starves the senders: with a camera that needs 300,000
  // at the least, half of every packet lost leaves it twice that, and it is
  // never paused.
  fake_.lower = 300000;
  for (int second = 1; second <= 20; ++second)
    JexClientMediaSessionOnReportedLoss(&session_, 128, start + (40 + second) * 1000000000ll);
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 600000u);
  EXPECT_EQ(fake_.target.load(), Payload(600000));
  EXPECT_FALSE(v->paused);
}

// Loss reported before the camera has sent is the other streams' loss, and
// what the session aims at then counts the figure the camera's encoder
// gives before its first picture tells it its size: a run of loss started
// there held the camera near that figure for the whole call. The run
// starts with the first report after the camera sends, from the rate its
// encoder's figure gives it then, even before the periodic allocation has
// asked the encoder again.
TEST_F(ClientSenderTest, LossReportedBeforeTheCameraSendsStartsNoCut) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraBeforeItsFirstPicture(cam);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(fake_.target.load(), 110000u);
  int64_t t = JexTimeGetCurrentMonotonicTime();
  for (int second = 1; second <= 3; ++second) {
    JexClientMediaSessionOnReportedLoss(&session_, 51, t += 1000000000);
    EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 0xFFFFFFFFu) << second;
  }
  // The first pictures tell the encoder its size, and the camera sends;
  // the next report comes before the periodic allocation has run.
  fake_.preferred = 851000;
  ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  Drain();
  // The peer's own receiver report, sent at its early tick, may land here
  // on a loaded machine and reallocate first: then the case this test is
  // about did not arise.
  if (VideoTarget() != 110000u)
    GTEST_SKIP() << "a receiver report of the peer reallocated before the loss report";
  JexClientMediaSessionOnReportedLoss(&session_, 51, t += 1000000000);
  EXPECT_NEAR(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 851000.0 * 461 / 512, 1.0);
  EXPECT_NEAR(fake_.target.load(), Payload(851000 * 461 / 512), 1.0);
  EXPECT_FALSE(v->paused);
}

// Before the peer's first feedback the session sends at its start rate
// (300 kbit/s): a run of loss that began at what it sent then held the
// camera at half of that for as long as the loss lasted. The run begins at
// what the senders could use.
TEST_F(ClientSenderTest, LossBeforeTheFirstFeedbackCountsFromWhatTheSendersCanUse) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraSelected(cam, 851000);
  ASSERT_NE(v, nullptr);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_LE(fake_.target.load(), 300000u);  // the start rate
  ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  Drain();
  JexClientMediaSessionOnReportedLoss(&session_, 51, JexTimeGetCurrentMonotonicTime());
  EXPECT_GT(JexAbaGetLossBasedRate(&aba_), 700000u);
}

// A camera's encoder figures 1.22 Mbit/s for its first pictures and the
// 851,000 of its size a second later; a loss report comes in between and
// starts a run of loss from the first figure. Ten more seconds of 20 %
// lost leave the rate at half of what the camera can use now, not at half
// of that first figure.
TEST_F(ClientSenderTest, ARunOfLossCountsFromWhatTheCameraCanUseNow) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraBeforeItsFirstPicture(cam);
  ASSERT_NE(v, nullptr);
  fake_.preferred = 1220000;
  ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  Drain();
  int64_t t = JexTimeGetCurrentMonotonicTime();
  JexClientMediaSessionOnReportedLoss(&session_, 51, t);
  ASSERT_NEAR(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 1220000.0 * 461 / 512, 1.0);
  fake_.preferred = 851000;
  for (int second = 1; second <= 10; ++second)
    JexClientMediaSessionOnReportedLoss(&session_, 51, t += 1000000000);
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_), 851000u / 2);
  EXPECT_EQ(fake_.target.load(), Payload(851000 / 2));
  EXPECT_FALSE(v->paused);
}

// A key picture of 100 kB waits in the pacer (0.8 s at the 1 Mbit/s it
// sends): the backlog's drain rate takes all of the estimate and its delay
// is long, and the camera's target falls to its encoder's minimum while
// the queue empties, never to 0: a camera paused for its own picture would
// start again with another that queued as long.
TEST_F(ClientSenderTest, ACameraIsNeverPausedForItsOwnPicturesInThePacer) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexClientBitRate", .onlyCategory = true});
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraAtTheEstimate(cam);
  ASSERT_NE(v, nullptr);
  fake_.payloads = 1000;
  fake_.intra = true;
  ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  // Until the first packets have left after waiting 60 ms.
  int64_t delay = 0, queued = 0;
  for (int i = 0; i < 3000 && delay < 60000000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t now = JexTimeGetCurrentMonotonicTime();
    delay = JexLeakyBucketGetLeakyBucketDelay(&session_.shaper, JEX_LEAKY_BUCKET_DELAY_LOW,
                                              JEX_LEAKY_BUCKET_NORMAL, now);
    queued = JexLeakyBucketGetQueuedBytes(&session_.shaper, now);
  }
  ASSERT_GE(delay, 60000000);
  ASSERT_GT(queued * 8 * 4, 1000000) << "the backlog's drain takes the whole estimate";
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_EQ(session_.targetBitRate[1], 10000u) << "the encoder's minimum";
  EXPECT_EQ(fake_.target.load(), 10000u);
  EXPECT_FALSE(v->paused);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Pausing encoder"), 0) << log.Dump();
}

// Under a loss cut the pacer sends at twice the cut: a key picture of 25 kB
// leaves within 250 ms in what the pacer sends beyond the camera's rate,
// and the camera keeps the cut's rate while it waits. Taken from the camera
// as well, every key picture halved its rate for a moment, the encoder
// made its picture smaller for it, and the smaller size's own key picture
// did the same again.
TEST_F(ClientSenderTest, UnderALossCutAKeyPictureLeavesInThePacersSpareRate) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = CameraBeforeItsFirstPicture(cam);
  ASSERT_NE(v, nullptr);
  fake_.preferred = 1000000;
  // A few pictures first: the camera's frame rate bounds the queue delay
  // it takes without a cut.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  Drain();
  JexClientMediaSessionOnReportedLoss(&session_, 51, JexTimeGetCurrentMonotonicTime());
  const uint32_t cut = JexClientMediaSessionGetSendBandwidthEstimate(&session_);
  ASSERT_NEAR(cut, 1000000.0 * 461 / 512, 1.0);
  ASSERT_EQ(PacerRate(&session_), 2ull * cut);
  fake_.payloads = 25;  // 26 kB with the packets' headers
  fake_.size = 1000;
  fake_.intra = true;
  ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  int64_t queued = JexLeakyBucketGetQueuedBytes(&session_.shaper, JexTimeGetCurrentMonotonicTime());
  JexClientMediaSessionReallocateBandwidth(&session_);
  ASSERT_GT(queued, 12000) << "the picture had mostly left already";
  EXPECT_EQ(session_.targetBitRate[1], Payload(cut));
  EXPECT_EQ(fake_.target.load(), Payload(cut));
}

// Under a loss cut the pacer sends at twice the cut, and what the camera
// resends goes out beside its pictures: the resends of the last second
// come out of the camera's rate, so that the cut bounds all it sends.
TEST_F(ClientSenderTest, UnderALossCutTheResendsComeOutOfTheCamerasRate) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 4001}});
  JexClientSender* v = CameraThatSent(cam, 512, 1000000, 3);
  ASSERT_NE(v, nullptr);
  JexClientMediaSessionOnReportedLoss(&session_, 51, JexTimeGetCurrentMonotonicTime());
  const uint32_t cut = JexClientMediaSessionGetSendBandwidthEstimate(&session_);
  ASSERT_NEAR(cut, 1000000.0 * 461 / 512, 1.0);
  EXPECT_EQ(session_.targetBitRate[1], Payload(cut)) << "nothing resent yet";
  std::vector<Sent> sent = TakeSent();
  ASSERT_GE(sent.size(), 300u);
  const uint64_t resent = ResendFirst(v, sent, 200);
  ASSERT_GT(resent, 100000u);
  JexClientMediaSessionReallocateBandwidth(&session_);
  EXPECT_NEAR(session_.targetBitRate[1], (double)Payload(cut - resent), cut / 50.0);
  EXPECT_FALSE(v->paused);
}

// A fall of the estimate (2 Mbit/s to 300 kbit/s, as the peer's first
// feedback after a capacity drop says): the camera resent what the fall's
// overflow lost at the old rate, more than the new estimate in the last
// second. Those resends count at most the half of the estimate that the
// resend budget lets a camera resend now, and the camera keeps the other
// half; taken whole they left it its encoder's least for a second and more
// after the fall.
TEST_F(ClientSenderTest, AfterAFallTheOldRatesResendsLeaveTheCameraHalfTheEstimate) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 4001}});
  JexClientSender* v = CameraThatSent(cam, 1024, 2000000, 6);
  ASSERT_NE(v, nullptr);
  // The camera's target is its 2 Mbit/s now, not only once the session's
  // periodic reallocation has come round (every 100 ms): the resends of
  // its budget are bounded by the target they were sent under.
  JexClientMediaSessionReallocateBandwidth(&session_);
  ASSERT_EQ(session_.targetBitRate[1], 2000000u);
  std::vector<Sent> sent = TakeSent();
  ASSERT_GE(sent.size(), 600u);
  const uint64_t resent = ResendFirst(v, sent, 600);
  ASSERT_GT(resent, 300000u) << "more resent in the last second than the new estimate";
  JexClientMediaSessionOnSendEstimate(&session_, 300000, true);
  EXPECT_EQ(session_.targetBitRate[1], Payload(150000));
  EXPECT_FALSE(v->paused);
}

// A receiver's report names the camera's media stream and its
// retransmission stream: the loss is the media's (the retransmission
// stream's block counts lost repairs, on a relay's far leg), so 20 % of
// the media lost cuts the rate even though no repair was lost, and the
// FEC is sized by the media's loss alone.
TEST_F(ClientSenderTest, TheRetransmissionStreamsBlockDoesNotDiluteTheLoss) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 4001}});
  JexClientSender* v = CameraAtTheEstimate(cam);
  ASSERT_NE(v, nullptr);
  JexRtcpPacket rr;
  ASSERT_NE(JexRtcpRrConstruct(&rr, Heap()), nullptr);
  rr.rr.ssrc = 77;
  const JexRtcpReportBlock media{4000, 51, 0, 0, 0, 0, 0};
  const JexRtcpReportBlock repair{4001, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(JexRtcpReportBlockPush(&rr.rr.reportBlocks, &media));
  ASSERT_TRUE(JexRtcpReportBlockPush(&rr.rr.reportBlocks, &repair));
  JexClientMediaSessionOnRtcpReceived(video(), &rr);
  JexRtcpPacketDestruct(&rr);
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&session_),
            (uint32_t)((uint64_t)Payload(1000000) * 461 / 512));
  JexClientSenderStats stats;
  JexClientSenderGetStats(v, &stats);
  EXPECT_EQ(stats.runnel.fractionLost, 51u);
  EXPECT_EQ(GetRunnelBySsrc(v, 4001)->fecLoss, 51u) << "the FEC is sized by the media's loss";
}

// Scripted report blocks, one a second: from 10 % lost on (26/256) every
// report cuts the rate the encoder gets, between 2 % and 10 % it holds,
// and at 0 % it climbs back to the peer's estimate.
TEST_F(ClientSenderTest, LossOfTenPercentAndMoreCutsTheRateAndNoLossRestoresIt) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  ASSERT_NE(CameraAtTheEstimate(cam), nullptr);
  int64_t t = JexTimeGetCurrentMonotonicTime();
  struct Case {
    uint32_t fraction;
    int seconds;
    const char* change;  // "down", "same" or "up" at every report
  } cases[] = {{26, 3, "down"}, {13, 3, "same"}, {6, 3, "same"}, {51, 2, "down"}, {0, 1, "up"}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.seconds; ++i) {
      SCOPED_TRACE(testing::Message() << c.fraction << "/256, second " << i);
      uint32_t before = Estimate();
      // A run of loss starts from the camera's target (its payload).
      const double base =
          JexAbaGetLossBasedRate(&aba_) == JEX_ABA_RATE_UNSET ? Payload(before) : before;
      t += 1000000000;
      JexClientMediaSessionOnReportedLoss(&session_, c.fraction, t);
      uint32_t after = Estimate();
      EXPECT_EQ(fake_.target.load(), Payload(after));
      if (strcmp(c.change, "down") == 0) {
        EXPECT_NEAR(after, base * (512.0 - c.fraction) / 512, 1.0);
      } else if (strcmp(c.change, "same") == 0) {
        EXPECT_EQ(after, before);
      } else {
        EXPECT_GT(after, before);
      }
      EXPECT_EQ(PacerRate(&session_), std::min<uint64_t>(1000000, 2ull * after));
    }
  }
  for (int i = 0; i < 30 && Estimate() < 1000000u; ++i)
    JexClientMediaSessionOnReportedLoss(&session_, 0, t += 1000000000);
  EXPECT_EQ(fake_.target.load(), Payload(1000000));
  EXPECT_EQ(PacerRate(&session_), 1000000u);
}

// The loss the receivers report reaches the Opus encoders of a call's
// microphone: a call sends Opus inside RED, and its encoders are RED's
// sub-encoders, built from the bindings of the local RED format. Where the
// peer's Opus format asks for in-band FEC (useinbandfec=1), they code it.
TEST_F(ClientSenderTest, ReportedLossReachesTheOpusEncodersOfACall) {
  ASSERT_TRUE(SetPeerOpusParameters({{"useinbandfec", "1"}}));
  Src mic("mic", JEX_SOURCETYPE_InteractiveAudio, {{3000, 0}});
  JexClientSender* s = Register(mic);
  Show(mic);
  audioplugintest::Codec opus("OPUS", 48000, 2);
  audioplugintest::Codec red = audioplugintest::Codec::Red(opus);
  ASSERT_TRUE(JexClientMediaSessionSelectSendCodec(&session_, &mic.s.id, &red.handle, 100));
  auto subEncoders = [&](auto check) {
    void* e = JexClientSenderGetEncoder(s);
    ASSERT_NE(e, nullptr);
    auto* r = (JexRedEncoderPlugIn*)e;
    ASSERT_EQ(r->subEncoderCount, 2u);
    for (uint32_t i = 0; i < r->subEncoderCount; ++i) {
      SCOPED_TRACE(i);
      check((JexOpusEncoderPlugIn*)r->subEncoders[i]);
    }
    JexClientSenderReleaseEncoder(s, e);
  };
  subEncoders([](JexOpusEncoderPlugIn* o) {
    opus_int32 fec = -1;
    EXPECT_EQ(opus_encoder_ctl(o->encoder, OPUS_GET_INBAND_FEC(&fec)), OPUS_OK);
    EXPECT_EQ(fec, 1);
  });
  // A receiver report through the session's RTCP input: 26/256 lost.
  for (auto [fraction, percent] : {std::pair{26u, 10}, {0u, 0}}) {
    ReportLoss(audio(), 3000, fraction);
    subEncoders([&](JexOpusEncoderPlugIn* o) {
      opus_int32 loss = -1;
      EXPECT_EQ(opus_encoder_ctl(o->encoder, OPUS_GET_PACKET_LOSS_PERC(&loss)), OPUS_OK);
      EXPECT_EQ(loss, percent);
    });
  }
}

// ---- FEC

class ClientSenderFecTest : public ClientSenderTest {
 protected:
  bool WithFec() const override { return true; }
  // A receiver report naming the camera's stream with fraction/256 lost.
  void Report(uint32_t fraction) { ReportLoss(video(), 4000, fraction); }
  // A shown camera (SSRC 4000, FEC on 4001) whose encoder makes frames of
  // four packets, each marked for protection, in XV, and the session sends
  // the video line's FEC with the ulpfec codec the answer kept; their
  // payload types. Null if any of it fails.
  std::optional<Src> cam_;
  JexClientSender* ProtectedCamera(uint8_t* pt, uint8_t* fecType) {
    fake_.fec = true;
    fake_.payloads = 4;
    cam_.emplace("cam", JEX_SOURCETYPE_InteractiveVideo,
                 std::vector<std::pair<uint32_t, uint32_t>>{{4000, 4001}});
    JexClientSender* s = Register(*cam_);
    if (s == nullptr) return nullptr;
    Show(*cam_);
    Codec xv(JEX_MEDIATYPE_Video, "XV", 90000, 0);
    *pt = PayloadType(video(), "XV");
    *fecType = PayloadType(video(), "ulpfec");
    if (*pt == 255 || *fecType == 255 || !JexClientSenderSelectCodec(s, &xv.h, *pt))
      return nullptr;
    JexMediaConnection* c = video();
    JexSharedPtr ulpfec;
    JexSharedPtrConstructDefault(&ulpfec);
    JexCriticalSectionEnter(&c->lock);
    for (auto* n = JexMapCodecPayloadTypeBegin(&c->payloadTypes);
         n != JexMapCodecPayloadTypeEnd(&c->payloadTypes); n = JexMapCodecPayloadTypeNext(n))
      if (n->value == *fecType) JexSharedPtrAssign(&ulpfec, &n->key);
    uint32_t id = c->localDescription.connectionId;
    JexCriticalSectionLeave(&c->lock);
    bool ok = JexClientMediaSessionSetFecCodec(&session_, id, &ulpfec);
    JexSharedPtrDestruct(&ulpfec);
    return ok ? s : nullptr;
  }
  // Encodes frames and returns what the peer got of them. At a high
  // reported loss the cut rate may pause the camera until its budget has
  // refilled (how far it was cut depends on how fast a loaded machine ran
  // the cases before): such a frame is encoded again once the queue has
  // left, for a bounded time.
  std::vector<Got> Frames(JexClientSender* s, int frames) {
    std::vector<Got> before = videoPeer_.Take();
    for (int i = 0; i < frames; ++i) {
      JexClientSenderResult result = EncodeOne(s);
      for (int wait = 0; wait < 100 && result == JEX_CLIENTSENDERRESULT_Paused; ++wait) {
        Drain();
        result = EncodeOne(s);
      }
      EXPECT_EQ(result, JEX_CLIENTSENDERRESULT_Ok);
    }
    Drain();
    std::vector<Got> all = videoPeer_.Take();
    return std::vector<Got>(all.begin() + (long)before.size(), all.end());
  }
};

// The rate a sender is given is what its stream may take on the wire: the
// FEC it sends beside the pictures comes out of it, once and no more. With
// no FEC the encoder gets the whole rate; with FEC on, the rate less the
// FEC's share of the bytes the peer received over the same second, so that
// the pictures and their FEC together come to the rate given.
TEST_F(ClientSenderFecTest, TheEncoderGetsTheTargetLessOnlyTheFecSentBesideIt) {
  uint8_t pt = 255, fecType = 255;
  JexClientSender* s = ProtectedCamera(&pt, &fecType);
  ASSERT_NE(s, nullptr);
  // The bytes of the media and of the FEC the peer received.
  auto bytes = [&](uint32_t ssrc) {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    uint64_t sum = 0;
    for (const std::vector<uint8_t>& d : videoPeer_.raw) {
      if (d.size() < 12 || (d[1] >= 200 && d[1] <= 206)) continue;  // RTCP
      uint32_t id = (uint32_t)d[8] << 24 | (uint32_t)d[9] << 16 | (uint32_t)d[10] << 8 | d[11];
      if (id == ssrc) sum += d.size();
    }
    return sum;
  };
  const uint32_t target = 300000;
  struct Case {
    uint32_t fraction;  // reported lost, of 256
    bool fec;           // the FEC the loss asks for is sent
  } cases[] = {{0, false}, {26, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    // A second apart: the rate trackers hold the last second only.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    {
      std::lock_guard<std::mutex> l(videoPeer_.mutex);
      videoPeer_.raw.clear();
    }
    Report(c.fraction);
    (void)Frames(s, 6);
    const uint64_t media = bytes(4000), fec = bytes(4001);
    ASSERT_GT(media, 0u);
    EXPECT_EQ(fec != 0, c.fec);
    // The session's own reallocation is held meanwhile, as a running one
    // holds it: it would give the sender its share of the estimate instead.
    while (session_.reallocating.exchange(true)) std::this_thread::yield();
    JexClientSenderSetTargetBitRate(s, target);
    const uint32_t given = fake_.target;
    session_.reallocating.store(false);
    const double expected = (double)target * (double)media / (double)(media + fec);
    EXPECT_NEAR((double)given, expected, expected * 0.05)
        << "media " << media << " B, FEC " << fec << " B";
  }
}

TEST(ClientSenderFecSize, OneFecPacketPerGroupSizedByTheLoss) {
  struct Case {
    uint32_t fraction, groupSize;
  } cases[] = {{0, 0}, {2, 0}, {3, 16}, {8, 6}, {13, 3}, {26, 2}, {128, 2}, {255, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(JexClientSenderFecGroupSize(c.fraction), c.groupSize) << c.fraction;
}

// A camera whose encoder marks its packets for protection sends no FEC on a
// clean link; as the receivers report loss, one ULPFEC packet on the
// secondary SSRC per group of packets (a group ends with its frame), more
// as the loss grows; once the reports name no loss it stops again. Each
// FEC packet rebuilds any one packet of its group, header and payload, as
// the peer received them.
TEST_F(ClientSenderFecTest, FecFollowsTheReportedLossAndRebuildsALostPacket) {
  uint8_t pt = 255, fecType = 255;
  // A camera whose encoder marks every packet for protection; the answer
  // kept ulpfec for the video line.
  JexClientSender* s = ProtectedCamera(&pt, &fecType);
  ASSERT_NE(s, nullptr);
  auto count = [&](const std::vector<Got>& got, uint32_t ssrc, uint8_t type) {
    return std::count_if(got.begin(), got.end(),
                         [&](const Got& g) { return g.ssrc == ssrc && g.pt == type; });
  };
  struct Case {
    uint32_t fraction;
    long fecPerFrame;  // of four packets
  } cases[] = {{0, 0}, {8, 1}, {26, 2}, {128, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    Report(c.fraction);
    std::vector<Got> got = Frames(s, 3);
    EXPECT_EQ(count(got, 4000, pt), 12);
    EXPECT_EQ(count(got, 4001, fecType), 3 * c.fecPerFrame);
  }
  JexClientSenderStats stats;
  JexClientSenderGetStats(s, &stats);
  EXPECT_EQ(stats.runnel.fecPacketsSent, 3u + 6u + 6u);
  // One packet of a protected pair lost: the FEC packet after it rebuilds
  // it from the other, as the peer's datagrams carry them.
  {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    struct Rebuilt {
      std::vector<std::vector<uint8_t>> packets;  // header and payload
    } rebuilt;
    JexUlpFecReceiver receiver;
    ASSERT_NE(JexUlpFecReceiverConstruct(
                  &receiver, 4000, 256,
                  [](JexUlpFecReceiver*, void* user, const JexRtpPacket* h, const JexDataBuffer* p) {
                    std::vector<uint8_t> bytes(h->extension.data,
                                               h->extension.data + h->extension.length);
                    bytes.insert(bytes.end(), p->data, p->data + p->length);
                    bytes.insert(bytes.begin(), {(uint8_t)(h->sequenceNumber >> 8),
                                                 (uint8_t)h->sequenceNumber, h->payloadType});
                    ((Rebuilt*)user)->packets.push_back(bytes);
                  },
                  &rebuilt, Heap()),
              nullptr);
    std::vector<uint8_t> lost;
    uint16_t lostSeq = 0;
    size_t fecSeen = 0, media = 0;
    for (const auto& d : videoPeer_.raw) {
      if (d.size() < 12 || (d[1] >= 200 && d[1] <= 206)) continue;  // RTCP
      JexDataBuffer wire, payload;
      JexDataBufferConstructDefault(&wire);
      JexDataBufferConstructDefault(&payload);
      ASSERT_TRUE(JexDataBufferReserveDiscard(&wire, d.size(), Heap()));
      memcpy(wire.data, d.data(), d.size());
      wire.length = d.size();
      JexRtpPacket h;
      JexRtpPacketConstruct(&h, Heap());
      ASSERT_TRUE(JexRtpPacketParse(&h, &wire, 0, &payload));
      if (h.ssrc == 4001 && h.payloadType == fecType) {
        if (++fecSeen > 3 + 6) {
          EXPECT_TRUE(JexUlpFecReceiverFecPacketReceived(&receiver, &payload));
        }
      } else if (h.ssrc == 4000 && fecSeen >= 3 + 6) {
        // The first packet of the last frames' pairs is the lost one.
        if (media++ % 2 == 0 && lost.empty()) {
          lostSeq = h.sequenceNumber;
          lost.assign(h.extension.data, h.extension.data + h.extension.length);
          EXPECT_GT(h.extension.length, 0u);  // the connection's own elements too
          lost.insert(lost.end(), payload.data, payload.data + payload.length);
          lost.insert(lost.begin(), {(uint8_t)(lostSeq >> 8), (uint8_t)lostSeq, h.payloadType});
        } else {
          EXPECT_TRUE(JexUlpFecReceiverMediaPacketReceived(&receiver, &h, &payload));
        }
      }
      JexRtpPacketDestruct(&h);
      JexDataBufferDestruct(&payload);
      JexDataBufferDestruct(&wire);
    }
    ASSERT_FALSE(lost.empty());
    ASSERT_EQ(rebuilt.packets.size(), 1u);
    EXPECT_EQ(rebuilt.packets[0], lost);
    EXPECT_EQ(receiver.recoveredCount, 1u);
    JexUlpFecReceiverDestruct(&receiver);
  }
  // The loss ends: the protection decays with the reports and stops.
  int reports = 0;
  while (reports < 40) {
    Report(0);
    ++reports;
    std::vector<Got> got = Frames(s, 1);
    if (count(got, 4001, fecType) == 0) break;
  }
  EXPECT_LT(reports, 20);
  EXPECT_EQ(count(Frames(s, 3), 4001, fecType), 0);
}

// Both sides' connections on IPv6 loopback: each datagram carries 40 bytes
// of IP header, not 20.
class ClientSenderIpv6Test : public ClientSenderTest {
 protected:
  const char* Loopback() const override { return "::1"; }
};

// Under a 250 kbit/s estimate the camera's encoder is given what its
// packets leave of it on the wire, as its connection sends them: on IPv6
// each carries its 40-byte IP header, 8 of UDP, the RTP header and the
// elements (the MID and the connection's own, 28 bytes with the block's
// header), 88 bytes beside 1,100 of payload. Counted as 66 (IPv4 and an
// SRTP tag), the camera's packets took 254.7 kbit/s of the 250.
TEST_F(ClientSenderIpv6Test, TheCamerasShareLeavesItsWireRateUnderTheEstimate) {
  Src cam("cam", JEX_SOURCETYPE_InteractiveVideo, {{4000, 0}});
  JexClientSender* v = Register(cam);
  ASSERT_NE(v, nullptr);
  Show(cam);
  fake_.upper = 100000000;
  fake_.preferred = 2000000;
  uint8_t pt = PayloadType(video(), "XV");
  ASSERT_NE(pt, 255);
  ASSERT_TRUE(JexClientSenderSelectCodec(v, &xv_.h, pt));
  JexClientMediaSessionSetRemoteBandwidth(&session_, 100000000);
  session_.maxSendBandwidth = 100000000;
  holdPeerRtcp_ = true;  // no receiver report reallocates meanwhile
  const uint64_t estimate = 250000;
  JexClientMediaSessionOnSendEstimate(&session_, (uint32_t)estimate, true);
  const uint64_t target = fake_.target.load();
  ASSERT_GT(target, 0u);
  // A picture of full packets, as the camera sends them at its target.
  fake_.payloads = 4;
  fake_.size = 1100;
  {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    videoPeer_.raw.clear();
  }
  ASSERT_EQ(EncodeOne(v), JEX_CLIENTSENDERRESULT_Ok);
  ASSERT_TRUE(videoPeer_.WaitFor(4));
  uint64_t wire = 0, payload = 0;
  {
    std::lock_guard<std::mutex> l(videoPeer_.mutex);
    for (const std::vector<uint8_t>& d : videoPeer_.raw)
      if (d.size() > 12 && d[0] >> 6 == 2 && (d[1] & 0x7f) == pt) wire += d.size() + 40 + 8;
    for (const Got& g : videoPeer_.got) payload += g.payload.size();
  }
  ASSERT_EQ(payload, 4u * 1100);
  const uint64_t onTheWire = target * wire / payload;
  EXPECT_LE(onTheWire, estimate);
  EXPECT_GE(onTheWire, estimate * 99 / 100) << "the camera is given all the estimate leaves";
}

}  // namespace

}  // namespace clientsender_test

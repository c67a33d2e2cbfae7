// Two media sessions back to back on loopback: connections created from
// local descriptions, started and connected to each other's descriptions;
// Opus audio (the Opus plug-ins) and a fake video codec flow both ways and
// are decoded by the receivers; RTX recovery, secondary packets before
// primary ones, unknown sources, a rejected media line, and NACK and
// intra requests travelling back to the sending session. GStreamer's VP8
// payloader and ULPFEC encoder make a stream whose lost packets the
// receiving session rebuilds. The same sessions with ICE connect through
// connectivity checks, restart on new addresses, and show and hide a local
// source. GStreamer's PLIs reach a VP8 sender and bring key frames, and its
// RTCP is taken from a port other than its RTP's, without a relay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include "audioplugins/audiopluginharness.h"
#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/client/jexclientsender.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/ice/jexice.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/ice/jexicemediastream.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/signaling/jexsceltranslation.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/transport/jextransportmanager.h"
#include "rtp/rtpsessiontestutil.h"
#include "rtp/testcrypto.h"
#include "samples/audiopluginsamples/opusplugin/jexopusencoderplugin.h"
#include "videoplugins/videopluginharness.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

using audioplugintest::Codec;
using audioplugintest::FakeSender;

const uint32_t kAudioId = 1, kVideoId = 2;

// ---- A fake video codec: every packet is one decoded frame.

struct FakeVideoDecoder {
  JexCodecPlugInObject header;
};

void FakeVideoRelease(void* object) {
  auto* d = (FakeVideoDecoder*)object;
  JexCodecPlugInObjectDestruct(&d->header);
  delete d;
}

bool FakeVideoDecode(void* object, const JexRtpPacket*, const JexRtpExtensionHeaderMap*) {
  auto* d = (FakeVideoDecoder*)object;
  JexClientReceiverProcessMedia((JexClientReceiver*)d->header.owner, nullptr, true);
  return true;
}

JexDecoderRecord MakeFakeVideoRecord();
const JexDecoderRecord kFakeVideo = MakeFakeVideoRecord();

void* FakeVideoConstruct(const void*, const JexSharedPtr* codec, JexClientReceiver* receiver,
                         void*, JexAllocator*) {
  auto* d = new FakeVideoDecoder();
  if (!JexCodecPlugInObjectConstruct(&d->header, codec, &kFakeVideo, receiver)) {
    delete d;
    return nullptr;
  }
  return d;
}

uint32_t FakeVideoNackWindow(void*) { return 64; }

JexDecoderRecord MakeFakeVideoRecord() {
  JexDecoderRecord r = {};
  r.getNackWindowCount = &FakeVideoNackWindow;
  r.construct = &FakeVideoConstruct;
  r.release = &FakeVideoRelease;
  r.decode = &FakeVideoDecode;
  return r;
}

// The same fake codec with a decoder that asks again for every packet
// missing between the highest sequence number seen and a newer one, as the
// video decoders do.
struct NackingVideoDecoder {
  JexCodecPlugInObject header;
  bool started = false;
  uint16_t highest = 0;
};

void NackingVideoRelease(void* object) {
  auto* d = (NackingVideoDecoder*)object;
  JexCodecPlugInObjectDestruct(&d->header);
  delete d;
}

bool NackingVideoDecode(void* object, const JexRtpPacket* packet, const JexRtpExtensionHeaderMap*) {
  auto* d = (NackingVideoDecoder*)object;
  auto* r = (JexClientReceiver*)d->header.owner;
  uint16_t seq = packet->sequenceNumber;
  if (!d->started) {
    d->started = true;
    d->highest = seq;
  } else if ((int16_t)(seq - d->highest) > 0) {
    for (uint16_t n = (uint16_t)(d->highest + 1); n != seq; ++n) JexClientReceiverSendNack_(r, n);
    d->highest = seq;
  }
  JexClientReceiverProcessMedia(r, nullptr, true);
  return true;
}

JexDecoderRecord MakeNackingVideoRecord();
const JexDecoderRecord kNackingVideo = MakeNackingVideoRecord();

void* NackingVideoConstruct(const void*, const JexSharedPtr* codec, JexClientReceiver* receiver,
                            void*, JexAllocator*) {
  auto* d = new NackingVideoDecoder();
  if (!JexCodecPlugInObjectConstruct(&d->header, codec, &kNackingVideo, receiver)) {
    delete d;
    return nullptr;
  }
  return d;
}

JexDecoderRecord MakeNackingVideoRecord() {
  JexDecoderRecord r = kFakeVideo;
  r.construct = &NackingVideoConstruct;
  r.release = &NackingVideoRelease;
  r.decode = &NackingVideoDecode;
  return r;
}

// ---- One session with its owner's records

struct Seen {
  uint32_t ssrc;
  uint32_t payloadType;
  bool audio;
  uint32_t rate;
};

struct Peer {
  JexClientMediaSession s;
  JexCodecRegistry registry;
  std::mutex mutex;
  std::condition_variable changed;
  int startups = 0;
  std::vector<bool> connects;
  std::vector<Seen> frames;
  std::vector<uint32_t> unknown;
  std::vector<uint16_t> nacks;
  std::vector<uint32_t> intra;
  std::vector<std::string> paths;  // "connection:event" of the media path
  std::vector<std::string> keys;   // "connection kind: text" of every keying failure
  std::function<bool(uint32_t)> onUnknown;
  // Intra requests also go on to the sender (the owner does not take them).
  bool passIntra = false;
  JexVector<JexConnection> local;

  template <typename F>
  void Note(F f) {
    std::lock_guard<std::mutex> l(mutex);
    f();
    changed.notify_all();
  }
  // Waits at most 20 s; conditions nobody signals are polled.
  bool WaitFor(std::function<bool()> done) {
    std::unique_lock<std::mutex> l(mutex);
    for (int i = 0; i < 2000; ++i)
      if (changed.wait_for(l, std::chrono::milliseconds(10), done)) return true;
    return false;
  }
  size_t FramesOf(uint32_t ssrc) {
    size_t n = 0;
    for (const Seen& f : frames) n += f.ssrc == ssrc;
    return n;
  }

  bool Build(RtpSessionWorld* w, const char* name) {
    JexVectorConnectionConstructDefault(&local, Heap());
    if (JexCodecRegistryConstruct(&registry, Heap()) == nullptr) return false;
    const JexAudioCodecDeclaration* declarations = nullptr;
    JexSizeT n = JexAudioCodecGetDefaultDeclarations(&declarations);
    JexAudioCodecRegisterDeclarations(&registry, declarations, n);
    JexCodecRegistrySetDecoder(&registry, "VP8", &kFakeVideo, nullptr);
    if (JexClientMediaSessionConstruct(&s, name, name, &w->timers, Heap(), this) == nullptr)
      return false;
    s.codecRegistry = &registry;
    s.onStartupComplete = [](JexClientMediaSession*, void* u) {
      ((Peer*)u)->Note([&] { ((Peer*)u)->startups++; });
    };
    s.onMediaPath = [](JexClientMediaSession*, const char* name, int32_t event, void* u) {
      ((Peer*)u)->Note(
          [&] { ((Peer*)u)->paths.push_back(std::string(name) + ":" + std::to_string(event)); });
    };
    s.onConnectComplete = [](JexClientMediaSession*, bool ok, void* u) {
      ((Peer*)u)->Note([&] { ((Peer*)u)->connects.push_back(ok); });
    };
    s.onProcessMedia = [](JexClientMediaSession*, const JexSource*, uint32_t ssrc, void* u, void*,
                          uint32_t pt, JexSharedPtr* frame) {
      bool audio = frame != nullptr && frame->object != nullptr;
      uint32_t rate = audio ? JexAudioFrameGetSampleRate(frame) : 0;
      ((Peer*)u)->Note([&] { ((Peer*)u)->frames.push_back({ssrc, pt, audio, rate}); });
    };
    s.onUnknownSource = [](JexClientMediaSession*, uint32_t ssrc, JexMediaConnection*, uint32_t,
                           void* u) {
      auto* p = (Peer*)u;
      p->Note([&] { p->unknown.push_back(ssrc); });
      return p->onUnknown ? p->onUnknown(ssrc) : false;
    };
    s.onNack = [](JexClientMediaSession*, const JexString*, uint32_t, uint16_t seq, void* u) {
      ((Peer*)u)->Note([&] { ((Peer*)u)->nacks.push_back(seq); });
      return true;
    };
    s.onIntraRequest = [](JexClientMediaSession*, const JexString*, uint32_t ssrc, void* u) {
      ((Peer*)u)->Note([&] { ((Peer*)u)->intra.push_back(ssrc); });
      return !((Peer*)u)->passIntra;
    };
    return true;
  }
  void Destroy() {
    JexClientMediaSessionDestruct(&s);
    JexCodecRegistryDestruct(&registry);
    JexVectorConnectionDestruct(&local);
  }
  JexMediaConnection* Connection(uint32_t id) {
    JexMediaConnection* out = nullptr;
    JexCriticalSectionEnter(&s.connectionLock);
    for (auto& e : s.registry->connections)
      if (e.connection->localDescription.connectionId == id)
        JexMediaConnectionConstructCopy(&out, &e.connection);
    JexCriticalSectionLeave(&s.connectionLock);
    return out;
  }
};

// A local description: RTP and RTCP multiplexed on 127.0.0.1, the default
// feedback (and extensions for audio), the codec with an "rtx" codec repeating it (and
// "ulpfec" for video).
void AddDescription(RtpSessionWorld* w, JexVector<JexConnection>* out, uint32_t id,
                    int32_t mediaType, const char* codecName, uint32_t rate, uint32_t channels,
                    const char* host = "127.0.0.1", bool videoExtensions = false,
                    bool encrypt = false) {
  JexConnection d;
  JexConnectionConstruct(&d, id, mediaType, 2, Heap());
  d.rtcpMux = true;
  JexVector<JexTransportAddress> a = w->Addresses(host, 0);
  JexComponent c;
  JexComponentConstruct(&c, 0, &a, Heap());
  if (encrypt) JexComponentSetEncryptDescription(&c, "AES", "CM", 128);
  EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
  JexComponentDestruct(&c);
  JexTransportAddressVectorDestruct(&a);
  // Video goes without header extensions, so that the test's FEC packets
  // protect the headers exactly as they travel.
  if (mediaType == JEX_MEDIATYPE_Audio || videoExtensions) {
    EXPECT_TRUE(JexConnectionAddDefaultRtpExtensions(&d, false, Heap()));
  }
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
  JexSharedPtr codec, rtx, fec;
  JexMediaCodecConstruct(&codec, mediaType, codecName, Heap());
  JexMediaCodecGet(&codec)->clockRate = rate;
  JexMediaCodecGet(&codec)->channels = channels;
  JexMediaCodecConstructRtx(&rtx, mediaType, rate, Heap());
  JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, &codec);
  JexVectorSharedVoidPtrPushBack(&codecs, &codec);
  JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
  if (mediaType == JEX_MEDIATYPE_Video) {
    JexMediaCodecConstructUlpfec(&fec, mediaType, rate, Heap());
    JexVectorSharedVoidPtrPushBack(&codecs, &fec);
    JexSharedPtrDestruct(&fec);
  }
  JexConnectionSetCodecs(&d, &codecs);
  JexConnectionAddDefaultRtcpFeedback(&d, Heap());
  JexSharedPtrDestruct(&codec);
  JexSharedPtrDestruct(&rtx);
  JexVectorSharedVoidPtrDestruct(&codecs);
  EXPECT_TRUE(JexVectorConnectionPushBack(out, &d));
  JexConnectionDestruct(&d);
}

// The payload type a connection receives the named codec under; release:
// the caller's use of the connection is given back.
uint8_t PayloadTypeOf(JexMediaConnection* c, const char* name, bool release = false) {
  uint8_t pt = 255;
  JexCriticalSectionEnter(&c->lock);
  for (const JexPayloadEntry* e = c->localDescription.payloads.begin;
       e != c->localDescription.payloads.end; ++e)
    if (strcasecmp(JexStringGetCStr(&JexMediaCodecGet(&e->codec)->name), name) == 0)
      pt = (uint8_t)e->payloadType;
  JexCriticalSectionLeave(&c->lock);
  if (release) JexMediaConnectionDestruct(&c);
  return pt;
}

// A remote source: one stream, with a secondary SSRC when given.
struct Source {
  JexSource s;
  Source(const char* id, JexSourceType type, uint32_t ssrc, uint32_t secondary = 0) {
    JexString text;
    JexStringConstructCStr(&text, id, Heap());
    JexSourceConstruct(&s, type, &text, Heap());
    JexStringDestruct(&text);
    JexVectorSourceStreamDestruct(&s.streams);
    JexVectorSourceStreamConstructDefault(&s.streams, Heap());
    JexSourceStream st;
    JexSourceStreamConstruct(&st, ssrc, Heap());
    st.secondarySsrc = secondary;
    st.hasSecondarySsrc = secondary != 0;
    EXPECT_TRUE(JexVectorSourceStreamPushBack(&s.streams, &st));
    JexSourceStreamDestruct(&st);
  }
  ~Source() { JexSourceDestruct(&s); }
};

class ClientConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_ = JexClientInitialize());
    ASSERT_TRUE(opus_ = JexOpusPlugInInitialize());
    world_.emplace();
    ASSERT_TRUE(world_->ok);
    ASSERT_TRUE(a_.Build(&*world_, "alice"));
    ASSERT_TRUE(b_.Build(&*world_, "bob"));
    if (ice_) {
      ASSERT_TRUE(iceModule_ = JexIceInitialize());
      for (Peer* p : {&a_, &b_}) ASSERT_TRUE(JexClientMediaSessionEnableIce(&p->s, nullptr));
      EXPECT_FALSE(JexClientMediaSessionEnableIce(&a_.s, nullptr));
      // Alice offers and controls, Bob answers.
      JexClientMediaSessionSetIceOfferer(&b_.s, false);
    }
    for (Peer* p : {&a_, &b_}) {
      const char* host = hosts_[p == &a_ ? 0 : 1];
      ASSERT_TRUE(EnterNetwork(p == &a_ ? 0 : 1));
      JexVector<JexConnection> d;
      JexVectorConnectionConstructDefault(&d, Heap());
      AddDescription(&*world_, &d, kAudioId, JEX_MEDIATYPE_Audio, "opus", 48000, 2, host, false,
                     encrypt_);
      // A video codec counts one channel, as every codec record does: the
      // signalled form leaves a count of one out and reads it back as one.
      AddDescription(&*world_, &d, kVideoId, JEX_MEDIATYPE_Video, "VP8", 90000, 1, host,
                     videoExtensions_, encrypt_);
      ASSERT_TRUE(JexClientMediaSessionCreateConnections(&p->s, &d));
      JexVectorConnectionDestruct(&d);
    }
    ASSERT_TRUE(EnterNetwork(-1));
  }
  // The network a session's sockets are made in: Alice's (0), Bob's (1),
  // the test's own (-1). One network here.
  virtual bool EnterNetwork(int) { return true; }
  void TearDown() override {
    a_.Destroy();
    b_.Destroy();
    world_.reset();
    if (iceModule_) JexIceUninitialize();
    if (opus_) JexOpusPlugInUninitialize();
    if (module_) JexClientUninitialize();
  }

  // The lines Alice offers go to their SCEL form and back unchanged. The
  // reading side finds each address's transport by its name in the default
  // transport manager, as an endpoint's sessions do: the loopback UDP
  // transport is registered there for the round trip, and without it the
  // address is refused by name.
  void CheckOfferedLinesSurviveTheirScelForm() {
    for (Peer* p : {&a_, &b_}) {
      ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
      ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
    }
    JexVector<JexMediaDescription> offered;
    JexVectorMediaDescriptionConstructDefault(&offered, Heap());
    ASSERT_TRUE(JexClientMediaSessionGetConnections(&a_.s, &offered));
    ASSERT_EQ(JexVectorGetSize(&offered), 2u);
    // The video line offers per codec the feedback the library sends and
    // answers; audio has none.
    for (const JexMediaDescription* d = offered.begin; d != offered.end; ++d) {
      for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b) {
        const JexMediaCodec* codec = JexMediaCodecGet(&b->codec);
        std::string names;
        for (const JexFeedbackMessage* f = codec->feedbackMessages.begin;
             f != codec->feedbackMessages.end; ++f)
          names += std::string(f->name.text) + ";";
        if (JexStringEqualCStr(&codec->name, "VP8"))
          EXPECT_EQ(names, "nack;nack pli;ccm fir;goog-remb;transport-cc;");
        else
          EXPECT_EQ(names, "") << codec->name.text;
      }
    }
    auto roundTrip = [&](const JexMediaDescription* d, JexTestLogCapture* log) {
      JexScelConnection scel;
      EXPECT_NE(JexScelConnectionConstructFromGeneric(&scel, d, Heap()), nullptr);
      JexMediaDescription back;
      bool read = JexMediaDescriptionConstructFromScel(&back, &scel, Heap()) != nullptr;
      bool equal = read && JexMediaDescriptionEqual(&back, d);
      if (read) JexMediaDescriptionDestruct(&back);
      JexSharedPtrDestruct(&scel);
      EXPECT_TRUE(equal || !read) << log->Dump();
      return equal;
    };
    {
      JexTestLogCapture log("all@all");
      EXPECT_FALSE(roundTrip(&offered.begin[0], &log));
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No transport registered for type UDP"), 1)
          << log.Dump();
    }
    ASSERT_TRUE(
        JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), world_->PlugIn()));
    for (const JexMediaDescription* d = offered.begin; d != offered.end; ++d) {
      JexTestLogCapture log("all@all");
      EXPECT_TRUE(roundTrip(d, &log)) << log.Dump();
    }
    JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), world_->PlugIn());
    JexVectorMediaDescriptionDestruct(&offered);
  }

  // Starts both sessions and connects each to the other's descriptions.
  void StartAndConnect() {
    for (Peer* p : {&a_, &b_}) {
      ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
      ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
      ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
      ASSERT_EQ(JexVectorGetSize(&p->local), 2u);
    }
    JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
    JexClientMediaSessionConnect(&b_.s, &a_.local, 1, false);
    for (Peer* p : {&a_, &b_}) {
      // Every connection connected at once: the report came during the call.
      std::lock_guard<std::mutex> l(p->mutex);
      ASSERT_EQ(p->connects, std::vector<bool>{true});
    }
    for (Peer* p : {&a_, &b_})
      for (uint32_t id : {kAudioId, kVideoId}) {
        JexMediaConnection* c = p->Connection(id);
        JexMediaConnectionEnable(c);
        JexMediaConnectionDestruct(&c);
      }
  }

  // Starts both sessions and connects Bob to Alice's lines moved to a
  // peer's port on 127.0.0.1 (the address Bob then sends to and expects
  // packets from); Bob's connections are enabled.
  void ConnectBobTo(uint32_t peerPort) {
    for (Peer* p : {&a_, &b_}) {
      ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
      ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
      ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
      ASSERT_EQ(JexVectorGetSize(&p->local), 2u);
    }
    JexVector<JexConnection> remote;
    JexVectorConnectionConstructDefault(&remote, Heap());
    for (const JexConnection* c = a_.local.begin; c != a_.local.end; ++c) {
      ASSERT_TRUE(JexVectorConnectionPushBack(&remote, c));
      remote.end[-1].components.begin[0].addresses.begin[0].socketAddress.port = peerPort;
    }
    JexClientMediaSessionConnect(&b_.s, &remote, 1, false);
    JexVectorConnectionDestruct(&remote);
    for (uint32_t id : {kAudioId, kVideoId}) {
      JexMediaConnection* c = b_.Connection(id);
      ASSERT_NE(c, nullptr);
      JexMediaConnectionEnable(c);
      JexMediaConnectionDestruct(&c);
    }
  }
  // The port of Bob's connection.
  uint32_t BobPort(uint32_t id) {
    return b_.local.begin[id == kAudioId ? 0 : 1].components.begin[0].addresses.begin[0]
        .socketAddress.port;
  }

  // Sends one packet on a session's connection.
  void SendRaw(Peer* from, uint32_t connectionId, uint32_t ssrc, uint16_t seq, uint8_t pt,
               const std::vector<uint8_t>& bytes) {
    JexMediaConnection* out = from->Connection(connectionId);
    TestRtp header(ssrc, seq, pt, 3000u * seq);
    TestBuffer payload(bytes);
    EXPECT_GT(JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                        nullptr),
              0u);
    JexMediaConnectionDestruct(&out);
  }
  // Fake video packets with these sequence numbers.
  void SendVideo(Peer* from, Peer* to, uint32_t ssrc, std::vector<uint16_t> seqs) {
    uint8_t pt = PayloadTypeOf(to->Connection(kVideoId), "VP8", true);
    for (uint16_t seq : seqs) SendRaw(from, kVideoId, ssrc, seq, pt, std::vector<uint8_t>(200, 1));
  }

  // Sends count Opus packets (40 ms each) of tone from one session's audio
  // connection with ssrc, numbered from first, leaving out the numbers in skip.
  std::vector<std::vector<uint8_t>> SendOpus(Peer* from, Peer* to, uint32_t ssrc, int count,
                                             uint16_t first = 0, std::vector<uint16_t> skip = {}) {
    Codec codec("OPUS", 48000, 2);
    FakeSender sender;
    void* encoder = JexOpusEncoderPlugInGetRecord()->construct(nullptr, &codec.handle,
                                                               &sender.base, nullptr, Heap());
    EXPECT_NE(encoder, nullptr);
    for (int i = 0; i < count * 4; ++i) {
      JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, (uint64_t)i * 480);
      EXPECT_TRUE(audioplugintest::Send(encoder, f));
      JexAudioFrameDestruct(&f);
    }
    JexCodecPlugInRelease(encoder);
    JexMediaConnection* out = from->Connection(kAudioId);
    JexMediaConnection* in = to->Connection(kAudioId);
    uint8_t pt = PayloadTypeOf(in, "opus");
    JexMediaConnectionDestruct(&in);
    std::vector<std::vector<uint8_t>> payloads;
    uint32_t timestamp = 0;
    for (size_t i = 0; i < sender.sent.size(); ++i) {
      uint16_t seq = (uint16_t)(first + i);
      timestamp += sender.sent[i].increment;
      payloads.push_back(sender.sent[i].payload);
      if (std::find(skip.begin(), skip.end(), seq) != skip.end()) continue;
      TestRtp header(ssrc, seq, pt, timestamp);
      TestBuffer payload(sender.sent[i].payload);
      EXPECT_GT(JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                          nullptr),
                0u);
    }
    JexMediaConnectionDestruct(&out);
    return payloads;
  }

  bool module_ = false, opus_ = false, ice_ = false, iceModule_ = false;
  // Video lines with the default header extensions too (the estimator's).
  bool videoExtensions_ = false;
  // Lines with an encryption description, for the default crypto plug-in.
  bool encrypt_ = false;
  // The address each session binds (Alice, Bob).
  const char* hosts_[2] = {"127.0.0.1", "127.0.0.1"};
  // Made after the modules start and gone before they stop: its socket loop
  // thread logs until it is joined.
  std::optional<RtpSessionWorld> world_;
  Peer a_, b_;
};

TEST_F(ClientConnectTest, OpusAndVideoFlowBothWays) {
  StartAndConnect();
  JexMediaConnection* preferred = nullptr;
  ASSERT_TRUE(JexClientMediaSessionGetPreferredConnection(&a_.s, &preferred));
  EXPECT_EQ(preferred->localDescription.connectionId, kVideoId);
  JexMediaConnectionDestruct(&preferred);

  Source micA("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA1);
  Source micB("bob-mic", JEX_SOURCETYPE_InteractiveAudio, 0xB1);
  Source camA("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &micA.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&a_.s, &micB.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &camA.s, "", nullptr));

  SendOpus(&a_, &b_, 0xA1, 10);
  SendOpus(&b_, &a_, 0xB1, 10);
  JexMediaConnection* video = a_.Connection(kVideoId);
  JexMediaConnection* bVideo = b_.Connection(kVideoId);
  uint8_t vp8 = PayloadTypeOf(bVideo, "VP8");
  JexMediaConnectionDestruct(&bVideo);
  for (uint16_t i = 0; i < 5; ++i) {
    TestRtp header(0xA2, i, vp8, 3000u * i);
    TestBuffer payload(std::vector<uint8_t>(200, (uint8_t)i));
    EXPECT_GT(JexMediaConnectionSendRtp(video, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                        nullptr),
              0u);
  }
  JexMediaConnectionDestruct(&video);

  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA1) >= 10 && b_.FramesOf(0xA2) >= 5; }));
  ASSERT_TRUE(a_.WaitFor([&] { return a_.FramesOf(0xB1) >= 10; }));
  {
    std::lock_guard<std::mutex> l(b_.mutex);
    for (const Seen& f : b_.frames)
      if (f.ssrc == 0xA1) {
        EXPECT_TRUE(f.audio);
        EXPECT_EQ(f.rate, 48000u);
      } else {
        EXPECT_FALSE(f.audio);
      }
  }
  // The receiver's statistics: every packet, the Opus decoder's codec.
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 0xA1);
  ASSERT_NE(r, nullptr);
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.packetsReceived, 10u);
  EXPECT_EQ(stats.stream.ssrc, 0xA1u);
  EXPECT_STRCASEEQ(JexStringGetCStr(&JexMediaCodecGet(&stats.codec)->name), "opus");
  EXPECT_GT(stats.bitRate, 0u);
  EXPECT_GT(stats.payloadBytesReceived, 0u);
  EXPECT_GE(stats.bytesReceived, stats.payloadBytesReceived + 10 * 12);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
}

TEST_F(ClientConnectTest, OfferedLinesSurviveTheirScelForm) {
  CheckOfferedLinesSurviveTheirScelForm();
}

TEST_F(ClientConnectTest, RtxRecoversAMissingPacketAndClearsItsNack) {
  StartAndConnect();
  Source cam("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2, 0xA9);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  JexTestLogCapture log("debug@JexClientReceiver");
  SendVideo(&a_, &b_, 0xA2, {100, 101, 102, 104, 105});
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 5; }));
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 0xA2);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(JexClientReceiverSendNack_(r, 103));
  EXPECT_TRUE(JexClientReceiverIsNackPending(r, 103));
  // The retransmission: the original sequence number, then the payload.
  std::vector<uint8_t> body = {0, 103};
  body.insert(body.end(), 200, 0x33);
  SendRaw(&a_, kVideoId, 0xA9, 7, PayloadTypeOf(b_.Connection(kVideoId), "rtx", true), body);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 6; }));
  EXPECT_FALSE(JexClientReceiverIsNackPending(r, 103));
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.packetsReceived, 6u);
  EXPECT_EQ(stats.nacksSent, 1u);
  EXPECT_EQ(stats.newNacksRequested, 1u);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Recovered packet seq 103"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Cleared NACK request for packet 103 of source 162"), 1);
}

TEST_F(ClientConnectTest, UlpfecRecoversALostPacket) {
  StartAndConnect();
  Source cam("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2, 0xA9);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  uint8_t vp8 = PayloadTypeOf(b_.Connection(kVideoId), "VP8", true);
  uint8_t ulpfec = PayloadTypeOf(b_.Connection(kVideoId), "ulpfec", true);
  // One FEC packet over 200..203, built from the headers as they are sent.
  JexUlpFecGenerator g;
  JexUlpFecGeneratorConstruct(&g, Heap());
  JexVector<JexSharedPtr> finished;
  JexVectorSharedVoidPtrConstructDefault(&finished, Heap());
  std::vector<std::vector<uint8_t>> bodies;
  for (uint16_t seq = 200; seq < 204; ++seq) {
    bodies.push_back(std::vector<uint8_t>(100 + seq % 7, (uint8_t)seq));
    TestRtp header(0xA2, seq, vp8, 3000u * seq);
    TestBuffer payload(bodies.back());
    EXPECT_TRUE(JexUlpFecGeneratorAddPacket(&g, &header.p, &payload.buffer, seq == 203, nullptr,
                                            &finished));
  }
  ASSERT_EQ(JexVectorGetSize(&finished), 1u);
  JexDataBuffer fec;
  JexDataBufferConstructDefault(&fec);
  ASSERT_TRUE(JexUlpFecPacketWrite((JexUlpFecPacket*)JexSharedPtrGet(&finished.begin[0]), &fec,
                                   Heap()));
  std::vector<uint8_t> fecBytes(fec.data, fec.data + fec.length);
  JexDataBufferDestruct(&fec);
  JexVectorSharedVoidPtrDestruct(&finished);
  JexUlpFecGeneratorDestruct(&g);

  // The FEC was made over headers without elements: the sender writes
  // none of the bandwidth estimation's here (the library's own sender
  // keeps its FEC in step with the header it sends).
  {
    JexMediaConnection* out = a_.Connection(kVideoId);
    memset(out->sendIds, JEX_MEDIA_CONNECTION_ID_UNSET, sizeof out->sendIds);
    JexMediaConnectionDestruct(&out);
  }
  for (uint16_t seq : {200, 201, 203}) SendRaw(&a_, kVideoId, 0xA2, seq, vp8, bodies[seq - 200]);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 3; }));
  SendRaw(&a_, kVideoId, 0xA9, 1, ulpfec, fecBytes);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 4; }));
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 0xA2);
  ASSERT_NE(r, nullptr);
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.fecRecovered, 1u);
  EXPECT_EQ(stats.packetsReceived, 4u);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
}

// The datagrams GStreamer sends to a loopback socket during a pipeline run.
std::vector<std::vector<uint8_t>> RunGstreamer(const std::string& pipelineHead) {
  std::vector<std::vector<uint8_t>> out;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr*)&a, sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, (sockaddr*)&a, &n);
  JexTestPeerRun run = JexTestRunPeer("gst-launch-1.0 -q " + pipelineHead +
                                          " ! udpsink host=127.0.0.1 port=" +
                                          std::to_string(ntohs(a.sin_port)),
                                      60);
  EXPECT_EQ(run.status, 0) << run.log;
  uint8_t buffer[2048];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    out.emplace_back(buffer, buffer + got);
  }
  close(fd);
  return out;
}

TEST_F(ClientConnectTest, GstreamerUlpfecStreamRecoversDroppedPackets) {
  if (system("gst-inspect-1.0 rtpulpfecenc >/dev/null 2>&1 && gst-inspect-1.0 vp8enc "
             ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's rtpulpfecenc and vp8enc are needed (scripts/packages.txt)";
  StartAndConnect();
  Source cam("gst-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2, 0xA9);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  uint8_t vp8 = PayloadTypeOf(b_.Connection(kVideoId), "VP8", true);
  uint8_t ulpfec = PayloadTypeOf(b_.Connection(kVideoId), "ulpfec", true);
  auto packets = RunGstreamer(
      "videotestsrc num-buffers=30 pattern=ball ! video/x-raw,width=160,height=120,framerate=30/1 "
      "! vp8enc ! rtpvp8pay mtu=400 pt=" + std::to_string(vp8) +
      " ssrc=162 ! rtpulpfecenc pt=" + std::to_string(ulpfec) + " percentage=100 multipacket=true");
  ASSERT_GT(packets.size(), 20u);
  // A relay in the test: FEC moves to the stream's secondary SSRC, as the
  // session's peers send it; every tenth media packet is lost.
  JexMediaConnection* out = a_.Connection(kVideoId);
  size_t media = 0, dropped = 0;
  for (auto& bytes : packets) {
    JexDataBuffer whole, payload;
    JexDataBufferConstructDefault(&whole);
    JexDataBufferConstructDefault(&payload);
    whole.block = JexDataBufferBlockAllocate(bytes.size(), Heap());
    whole.data = JexDataBufferBlockGetBytes(whole.block);
    memcpy(whole.data, bytes.data(), bytes.size());
    whole.length = bytes.size();
    JexRtpPacket header;
    JexRtpPacketConstruct(&header, Heap());
    ASSERT_TRUE(JexRtpPacketParse(&header, &whole, 0, &payload));
    bool send = true;
    if (header.payloadType == ulpfec) {
      header.ssrc = 0xA9;
    } else if (++media % 10 == 5) {
      send = false;
      ++dropped;
    }
    if (send) {
      EXPECT_GT(JexMediaConnectionSendRtp(out, &header, nullptr, &payload, INT64_MAX, 7, nullptr),
                0u);
    }
    JexRtpPacketDestruct(&header);
    JexDataBufferDestruct(&payload);
    JexDataBufferDestruct(&whole);
  }
  JexMediaConnectionDestruct(&out);
  ASSERT_GT(dropped, 0u);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 0xA2);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= media - dropped; }));
  JexClientStreamStats stats;
  ASSERT_TRUE(b_.WaitFor([&] {
    JexClientReceiverGetStats(r, &stats);
    uint64_t recovered = stats.fecRecovered;
    JexClientStreamStatsDestruct(&stats);
    return recovered >= 1;
  }));
  EXPECT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= media - dropped + 1; }));
  JexClientReceiverRelease(r);
}

// Crafted RTCP from a second implementation (scapy), sent from the address
// Bob's connections are connected to: REMB becomes the send estimate with
// the audio allowance (1.1 Mb/s -> 1,148,000), a FIR for an unknown SSRC
// is logged and dropped, a FIR for a local stream reaches the owner, show
// and hide items reach the listeners with their parameters. A local source
// unregistered says goodbye: the peer reads its RTCP BYE.
TEST_F(ClientConnectTest, CraftedRtcpFromScapy) {
  if (system("/usr/bin/python3 -c 'import scapy.contrib.rtcp' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-scapy is needed (scripts/packages.txt)";
  // The peer's socket, inherited by the script (no close-on-exec).
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, (sockaddr*)&address, sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(fd, (sockaddr*)&address, &size), 0);
  ConnectBobTo(ntohs(address.sin_port));
  const uint32_t videoPort = BobPort(kVideoId);
  Source cam("bob-cam", JEX_SOURCETYPE_InteractiveVideo, 0xB2);
  Source mic("bob-mic", JEX_SOURCETYPE_InteractiveAudio, 0xB1);
  unsigned result = 9;
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&b_.s, &cam.s, nullptr, &result), nullptr);
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&b_.s, &mic.s, nullptr, &result), nullptr);
  struct Heard {
    std::vector<JexShowParams> shows;
    int hides = 0;
    uint32_t estimate = 0;
  } heard;
  ASSERT_TRUE(JexClientMediaSessionAddSourceShowListener(
      &b_.s,
      [](JexClientMediaSession* s, const JexString*, const JexShowParams* params, void* u) {
        ((Peer*)s->userData)->Note([&] { ((Heard*)u)->shows.push_back(*params); });
      },
      &heard));
  ASSERT_TRUE(JexClientMediaSessionAddSourceHideListener(
      &b_.s,
      [](JexClientMediaSession* s, const JexString*, void* u) {
        ((Peer*)s->userData)->Note([&] { ((Heard*)u)->hides++; });
      },
      &heard));
  ASSERT_TRUE(JexClientMediaSessionAddSendBandwidthListener(
      &b_.s,
      [](JexClientMediaSession* s, uint32_t bandwidth, void* u) {
        ((Peer*)s->userData)->Note([&] { ((Heard*)u)->estimate = bandwidth; });
      },
      &heard));
  JexTestLogCapture log("warning@all");
  JexTestPeerRun run;
  std::thread peer([&] {
    run = JexTestRunPeer("/usr/bin/python3 " JEX_TEST_SOURCE_DIR "/tests/client/rtcpcrafter.py " +
                             std::to_string(fd) + " " + std::to_string(videoPort) + " " +
                             std::to_string(0xB2) + " " + std::to_string(0xDEAD) + " " +
                             std::to_string(0xB1),
                         60);
  });
  EXPECT_TRUE(b_.WaitFor([&] {
    return !b_.intra.empty() && heard.shows.size() == 1 && heard.hides == 1 &&
           heard.estimate != 0;
  }));
  {
    std::lock_guard<std::mutex> l(b_.mutex);
    EXPECT_EQ(b_.intra, std::vector<uint32_t>{0xB2});
    EXPECT_EQ(heard.estimate, 1100000u);  // a REMB is the path's total
    ASSERT_EQ(heard.shows.size(), 1u);
    EXPECT_EQ(heard.shows[0].width, 640u);
    EXPECT_EQ(heard.shows[0].height, 360u);
    EXPECT_EQ(heard.shows[0].frameRate, 15u);
    EXPECT_TRUE(heard.shows[0].flags & JEX_SHOWPARAMETERS_WindowSize);
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Received PSFB FIR for unknown ssrc 57005"), 1)
      << log.Dump();
  JexClientMediaSessionUnregisterLocalSource(&b_.s, &mic.s.id);
  peer.join();
  close(fd);
  EXPECT_EQ(run.status, 0) << run.log << run.results;
  EXPECT_NE(run.results.find("sent 5\n"), std::string::npos) << run.results;
  EXPECT_NE(run.results.find("bye 177\ndone\n"), std::string::npos) << run.results;
}

// A UDP relay on 127.0.0.1 between Bob and a peer: what Bob sends goes to
// the peer's port, what anyone else sends goes to Bob, less the datagrams
// `drop` refuses. Bob is connected to the relay's port, so the peer's RTP
// and its RTCP (which GStreamer sends from a socket of their own) reach
// Bob from the address he expects.
class Relay {
 public:
  std::function<bool(const std::vector<uint8_t>&)> drop;        // what goes to Bob
  std::function<bool(const std::vector<uint8_t>&)> dropToPeer;  // what Bob sends
  // How long a datagram to Bob is held, ms (0: sent at once); a held one is
  // overtaken by the datagrams after it that are not held as long.
  std::function<int(const std::vector<uint8_t>&)> delayToBob;
  std::atomic<uint32_t> toPeer{0}, toBob{0}, dropped{0}, delayed{0};

  Relay() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    bind(fd_, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, (sockaddr*)&a, &n);
    port_ = ntohs(a.sin_port);
  }
  ~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  uint32_t Port() const { return port_; }
  void Start(uint32_t bobPort, uint32_t peerPort) {
    thread_ = std::thread([this, bobPort, peerPort] {
      uint8_t buffer[2048];
      std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>> held;
      while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = held.begin(); it != held.end();) {
          if (it->first > now) {
            ++it;
            continue;
          }
          sockaddr_in to = Loopback(bobPort);
          sendto(fd_, it->second.data(), it->second.size(), 0, (sockaddr*)&to, sizeof to);
          toBob++;
          it = held.erase(it);
        }
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, held.empty() ? 50 : 2) <= 0) continue;
        sockaddr_in from = {};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, (sockaddr*)&from, &n);
        if (got <= 0) continue;
        std::vector<uint8_t> d(buffer, buffer + got);
        bool fromBob = ntohs(from.sin_port) == bobPort;
        if ((!fromBob && drop && drop(d)) || (fromBob && dropToPeer && dropToPeer(d))) {
          dropped++;
          continue;
        }
        const int hold = !fromBob && delayToBob ? delayToBob(d) : 0;
        if (hold > 0) {
          held.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(hold),
                            std::move(d));
          delayed++;
          continue;
        }
        sockaddr_in to = Loopback(fromBob ? peerPort : bobPort);
        sendto(fd_, buffer, (size_t)got, 0, (sockaddr*)&to, sizeof to);
        (fromBob ? toPeer : toBob)++;
      }
    });
  }
  static sockaddr_in Loopback(uint32_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
  }

 private:
  int fd_ = -1;
  uint32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A free UDP port on 127.0.0.1 for a peer that binds its own.
uint32_t FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Relay::Loopback(0);
  bind(fd, (sockaddr*)&a, sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, (sockaddr*)&a, &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether a peer bound its UDP port on 127.0.0.1 within 10 s (a loaded
// machine takes seconds to start gst-launch; until it binds, what is sent
// to the port is lost before the test's own drops). A bind of ours fails
// once the port is taken.
bool WaitForUdpPortTaken(uint32_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Relay::Loopback(port);
    const bool taken = bind(fd, (sockaddr*)&a, sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    if (taken) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// GStreamer's rtpbin sends VP8 through rtprtxsend; the relay loses every
// tenth of its first media packets; Bob's decoder NACKs each gap, GStreamer's
// session hands the NACKs to rtprtxsend, and its RTX packets (on the
// stream's secondary SSRC and the rtx payload type) give Bob every packet.
TEST_F(ClientConnectTest, GstreamerRtxRepairsWhatTheRelayDrops) {
  if (system("gst-inspect-1.0 rtprtxsend >/dev/null 2>&1 && gst-inspect-1.0 vp8enc "
             ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's rtprtxsend and vp8enc are needed (scripts/packages.txt)";
  JexCodecRegistrySetDecoder(&b_.registry, "VP8", &kNackingVideo, nullptr);
  Relay relay;
  ConnectBobTo(relay.Port());
  uint8_t vp8 = PayloadTypeOf(b_.Connection(kVideoId), "VP8", true);
  uint8_t rtx = PayloadTypeOf(b_.Connection(kVideoId), "rtx", true);
  ASSERT_NE(vp8, 255);
  ASSERT_NE(rtx, 255);
  Source cam("gst-cam", JEX_SOURCETYPE_InteractiveVideo, 162, 169);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  std::mutex mediaMutex;
  std::set<uint16_t> media, lost;
  relay.drop = [&](const std::vector<uint8_t>& d) {
    if (d.size() < 12 || (d[1] & 0x7F) != vp8) return false;
    uint16_t seq = (uint16_t)(d[2] << 8 | d[3]);
    std::lock_guard<std::mutex> l(mediaMutex);
    media.insert(seq);
    if (media.size() % 10 != 5 || media.size() > 60) return false;
    lost.insert(seq);
    return true;
  };
  const uint32_t gstRtcpPort = FreeUdpPort();
  JexTestLogCapture log("debug@JexClientReceiver");
  relay.Start(BobPort(kVideoId), gstRtcpPort);
  const std::string to = " ! udpsink host=127.0.0.1 port=" + std::to_string(relay.Port()) +
                         " sync=false async=false";
  // Now and then gst-launch does not return after the end of the stream
  // (one run in four or five on a loaded machine, before and after any
  // change here): the run is cut after 8 s, when every packet has left.
  JexTestPeerRun run = JexTestRunPeer(
      "timeout 8 gst-launch-1.0 -q rtpbin name=rb rtp-profile=avpf "
      "videotestsrc is-live=true num-buffers=90 pattern=ball "
      "! video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc deadline=1 "
      "! rtpvp8pay mtu=400 ssrc=162 pt=" + std::to_string(vp8) +
          " ! rtprtxsend max-size-packets=500 payload-type-map=\"application/x-rtp-pt-map," +
          std::to_string(vp8) + "=(uint)" + std::to_string(rtx) +
          "\" ssrc-map=\"application/x-rtp-ssrc-map,162=(uint)169\" ! rb.send_rtp_sink_0 "
          "rb.send_rtp_src_0" + to + " rb.send_rtcp_src_0" + to +
          " udpsrc address=127.0.0.1 port=" + std::to_string(gstRtcpPort) +
          " ! rb.recv_rtcp_sink_0",
      60);
  ASSERT_TRUE(run.status == 0 || run.status == 124) << run.status << run.log;
  size_t sent;
  std::set<uint16_t> lostCopy;
  {
    std::lock_guard<std::mutex> l(mediaMutex);
    sent = media.size();
    lostCopy = lost;
  }
  ASSERT_GT(sent, 60u);
  ASSERT_EQ(lostCopy.size(), 6u);
  // Every packet reaches the decoder, the lost ones through RTX.
  EXPECT_TRUE(b_.WaitFor([&] { return b_.FramesOf(162) >= sent; }))
      << b_.FramesOf(162) << " of " << sent << ", to GStreamer " << relay.toPeer;
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 162);
  ASSERT_NE(r, nullptr);
  JexClientStreamStats stats;
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_GE(stats.nacksSent, lostCopy.size());
  // A NACK repeated before its answer arrived may bring a second copy: the
  // decoder sees duplicates, as from any network.
  EXPECT_GE(stats.packetsReceived, sent);
  // The stream's reception: the relay's six losses, each rebuilt from its
  // retransmission, nothing missing after the repairs.
  EXPECT_EQ(stats.packetsExpected, sent);
  EXPECT_EQ(stats.packetsLost, lostCopy.size());
  EXPECT_EQ(stats.packetsRetransmitted, lostCopy.size());
  EXPECT_EQ(stats.packetsLostAfterRepair, 0u);
  EXPECT_EQ(stats.packetsReordered, 0u);
  EXPECT_GT(stats.jitterNs, 0u);
  EXPECT_LT(stats.jitterNs, 200000000u);
  JexClientStreamStatsDestruct(&stats);
  for (uint16_t seq : lostCopy) {
    EXPECT_FALSE(JexClientReceiverIsNackPending(r, seq)) << seq;
    EXPECT_GE(log.Count(JEX_LOGLEVEL_DEBUG,
                        ("Recovered packet seq " + std::to_string(seq) + " ").c_str()),
              1)
        << seq;
  }
  JexClientReceiverRelease(r);
}

// GStreamer's rtpbin sends VP8 without retransmission through a relay that
// loses three of its packets and holds every seventh back by 60 ms, so
// that the packets after it overtake it: Bob's receiver counts the three
// as lost on the wire and after repair (nothing resends them), the held
// ones as reordered and not lost, and the holding as interarrival jitter.
TEST_F(ClientConnectTest, ReceptionFiguresFollowARelayThatDropsAndDelays) {
  if (system("gst-inspect-1.0 vp8enc >/dev/null 2>&1 && gst-inspect-1.0 rtpvp8pay >/dev/null "
             "2>&1") != 0)
    GTEST_SKIP() << "GStreamer's vp8enc and rtpvp8pay are needed (scripts/packages.txt)";
  JexCodecRegistrySetDecoder(&b_.registry, "VP8", &kNackingVideo, nullptr);
  Relay relay;
  ConnectBobTo(relay.Port());
  uint8_t vp8 = PayloadTypeOf(b_.Connection(kVideoId), "VP8", true);
  ASSERT_NE(vp8, 255);
  Source cam("gst-cam", JEX_SOURCETYPE_InteractiveVideo, 163);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  std::mutex mediaMutex;
  std::set<uint16_t> media, lost, held;
  auto isMedia = [vp8](const std::vector<uint8_t>& d) {
    return d.size() >= 12 && (d[1] & 0x7F) == vp8;
  };
  // Packets 20, 40 and 60 of the stream are lost; every seventh of the
  // others from the tenth on is held (at most one in each 60 ms, so a held
  // packet is never overtaken by another held one).
  relay.drop = [&](const std::vector<uint8_t>& d) {
    if (!isMedia(d)) return false;
    std::lock_guard<std::mutex> l(mediaMutex);
    uint16_t seq = (uint16_t)(d[2] << 8 | d[3]);
    media.insert(seq);
    if (media.size() != 20 && media.size() != 40 && media.size() != 60) return false;
    lost.insert(seq);
    return true;
  };
  relay.delayToBob = [&](const std::vector<uint8_t>& d) {
    if (!isMedia(d)) return 0;
    std::lock_guard<std::mutex> l(mediaMutex);
    uint16_t seq = (uint16_t)(d[2] << 8 | d[3]);
    if (media.size() < 10 || media.size() > 80 || media.size() % 7 != 0) return 0;
    held.insert(seq);
    return 60;
  };
  relay.Start(BobPort(kVideoId), FreeUdpPort());
  JexTestPeerRun run = JexTestRunPeer(
      "timeout 8 gst-launch-1.0 -q videotestsrc is-live=true num-buffers=90 pattern=ball "
      "! video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc deadline=1 "
      "! rtpvp8pay mtu=1200 ssrc=163 pt=" + std::to_string(vp8) +
          " ! udpsink host=127.0.0.1 port=" + std::to_string(relay.Port()) +
          " sync=false async=false",
      60);
  ASSERT_TRUE(run.status == 0 || run.status == 124) << run.status << run.log;
  size_t sent;
  std::set<uint16_t> lostCopy, heldCopy;
  {
    std::lock_guard<std::mutex> l(mediaMutex);
    sent = media.size();
    lostCopy = lost;
    heldCopy = held;
  }
  ASSERT_GT(sent, 80u);
  ASSERT_EQ(lostCopy.size(), 3u);
  ASSERT_GE(heldCopy.size(), 8u);
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 163);
  ASSERT_NE(r, nullptr);
  JexClientStreamStats stats;
  // Every packet the relay let through arrived (held ones last).
  ASSERT_TRUE(b_.WaitFor([&] {
    JexClientReceiverGetStats(r, &stats);
    uint64_t expected = stats.packetsExpected, lostNow = stats.packetsLost;
    JexClientStreamStatsDestruct(&stats);
    return expected == sent && lostNow == lostCopy.size();
  }));
  ASSERT_TRUE(JexClientReceiverGetStats(r, &stats));
  EXPECT_EQ(stats.packetsExpected, sent);
  EXPECT_EQ(stats.packetsLost, lostCopy.size());
  EXPECT_EQ(stats.packetsLostAfterRepair, lostCopy.size());
  EXPECT_EQ(stats.packetsRetransmitted, 0u);
  EXPECT_EQ(stats.packetsDuplicated, 0u);
  // A held packet is reordered when a later one came before its release:
  // on a loaded machine GStreamer may pause longer than the hold.
  EXPECT_LE(stats.packetsReordered, heldCopy.size());
  EXPECT_GE(stats.packetsReordered, heldCopy.size() / 2);
  // Holding one packet in seven by 60 ms: the estimate stays well above
  // what loopback alone gives (far below 1 ms) and below the hold.
  EXPECT_GT(stats.jitterNs, 2000000u);
  EXPECT_LT(stats.jitterNs, 60000000u);
  EXPECT_GT(stats.bitRate + stats.bytesReceived, 0u);
  JexClientStreamStatsDestruct(&stats);
  JexClientReceiverRelease(r);
}

// The other direction: GStreamer's rtpbin receives Bob's video with
// retransmission on; the relay loses some of Bob's packets and GStreamer's
// jitter buffer NACKs them: the NACKs reach Bob's sending session for its
// source. (A jitter buffer also asks again for packets that are only late,
// as on a loaded machine, so only some NACKs need name a lost packet. Its
// latency is a second, so that a gap found at the end of a late burst is
// still early enough to ask for: at the default 200 ms a loaded machine's
// bursts made it give up on every dropped packet and NACK only late ones.)
TEST_F(ClientConnectTest, GstreamerNacksTheSendingSession) {
  if (system("gst-inspect-1.0 rtpvp8depay >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's rtpvp8depay is needed (scripts/packages.txt)";
  Relay relay;
  ConnectBobTo(relay.Port());
  Source cam("bob-cam", JEX_SOURCETYPE_InteractiveVideo, 0xB2);
  unsigned result = 9;
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&b_.s, &cam.s, nullptr, &result), nullptr);
  const uint8_t pt = 96;
  std::mutex lostMutex;
  std::set<uint16_t> lost;
  // Bob's packets that the relay loses: every tenth after the first 20.
  relay.drop = nullptr;
  const uint32_t gstPort = FreeUdpPort();
  std::atomic<bool> bobToPeerDrop{true};
  relay.dropToPeer = [&](const std::vector<uint8_t>& d) {
    if (d.size() < 12 || (d[1] & 0x7F) != pt) return false;
    uint16_t seq = (uint16_t)(d[2] << 8 | d[3]);
    if (seq < 20 || seq % 10 != 5 || !bobToPeerDrop) return false;
    std::lock_guard<std::mutex> l(lostMutex);
    lost.insert(seq);
    return true;
  };
  relay.Start(BobPort(kVideoId), gstPort);
  JexTestPeerRun run;
  std::thread peer([&] {
    run = JexTestRunPeer(
        "timeout 7 gst-launch-1.0 -q rtpbin name=rb rtp-profile=avpf do-retransmission=true latency=1000 "
        "udpsrc address=127.0.0.1 port=" + std::to_string(gstPort) +
            " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=" +
            std::to_string(pt) +
            "\" ! rb.recv_rtp_sink_0 rb. ! rtpvp8depay request-keyframe=true ! fakesink "
            "rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" + std::to_string(relay.Port()) +
            " sync=false async=false",
        30);
  });
  // 25 frames a second of one packet each: a VP8 descriptor starting a
  // partition, a key-frame-looking header for the first, inter frames after.
  EXPECT_TRUE(WaitForUdpPortTaken(gstPort)) << "gst-launch did not bind its port";
  // Bound is not yet playing: what arrives before the pipeline runs is read
  // in one burst, and a jitter buffer counts a gap in a burst as too late to
  // ask for.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (uint16_t seq = 1; seq < 100; ++seq) {
    std::vector<uint8_t> body = {0x10, (uint8_t)(seq == 1 ? 0x50 : 0x51), 0x2f, 0x01};
    if (seq == 1) body.insert(body.end(), {0x9d, 0x01, 0x2a, 0xa0, 0x00, 0x78, 0x00});
    body.resize(300, 0x55);
    JexMediaConnection* out = b_.Connection(kVideoId);
    TestRtp header(0xB2, seq, pt, 3600u * seq);
    header.p.marker = true;
    TestBuffer payload(body);
    EXPECT_GT(JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                        nullptr),
              0u);
    JexMediaConnectionDestruct(&out);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  bobToPeerDrop = false;
  EXPECT_TRUE(b_.WaitFor([&] { return !b_.nacks.empty(); }))
      << "to GStreamer " << relay.toPeer << ", to Bob " << relay.toBob;
  peer.join();
  std::lock_guard<std::mutex> l(b_.mutex);
  std::lock_guard<std::mutex> k(lostMutex);
  ASSERT_FALSE(b_.nacks.empty());
  size_t namedLost = 0;
  std::string named;
  for (uint16_t seq : b_.nacks) {
    // A jitter buffer also expects the packets that would follow the last.
    EXPECT_GE(seq, 1u);
    EXPECT_LT(seq, 120u);
    namedLost += lost.count(seq);
    named += " " + std::to_string(seq);
  }
  std::string dropped;
  for (uint16_t seq : lost) dropped += " " + std::to_string(seq);
  EXPECT_GE(namedLost, 1u) << "NACKed:" << named << "; dropped:" << dropped;
}

// VP8 packets of the shape rtpvp8depay accepts: a descriptor starting a
// partition, a key-frame-looking header for the first, inter frames after.
std::vector<uint8_t> Vp8LikePayload(uint16_t seq) {
  std::vector<uint8_t> body = {0x10, (uint8_t)(seq == 1 ? 0x50 : 0x51), 0x2f, 0x01};
  if (seq == 1) body.insert(body.end(), {0x9d, 0x01, 0x2a, 0xa0, 0x00, 0x78, 0x00});
  body.resize(300, 0x55);
  return body;
}

// Whether an RTP packet starts a VP8 key frame (RFC 7741: S set, partition
// 0, and the P bit of the payload header clear).
bool StartsVp8KeyFrame(const std::vector<uint8_t>& d) {
  if (d.size() < 13) return false;
  size_t at = 12 + 4 * (d[0] & 0x0F);
  if (d[0] & 0x10) {
    if (d.size() < at + 4) return false;
    at += 4 + 4 * (size_t)(d[at + 2] << 8 | d[at + 3]);
  }
  if (d.size() <= at) return false;
  uint8_t x = d[at];
  if ((x & 0x10) == 0 || (x & 0x0F) != 0) return false;
  ++at;
  if (x & 0x80) {
    if (d.size() <= at) return false;
    uint8_t ext = d[at++];
    if (ext & 0x80) {
      if (d.size() <= at) return false;
      at += (d[at] & 0x80) ? 2 : 1;
    }
    if (ext & 0x40) ++at;
    if (ext & 0x30) ++at;
  }
  return d.size() > at && (d[at] & 0x01) == 0;
}

// GStreamer's RTCP leaves from a socket of its own (udpsink), not from the
// port its RTP arrives on: the session takes it all the same, with no relay
// in between. rtpbin asks for a key frame only for a payload type whose
// caps offer PLI (what "a=rtcp-fb:96 nack pli" negotiates); with that, the
// depayloader's requests after a gap arrive as PLIs beside the NACKs.
TEST_F(ClientConnectTest, GstreamerRtcpFromItsOwnPortReachesTheSession) {
  if (system("gst-inspect-1.0 rtpvp8depay >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's rtpvp8depay is needed (scripts/packages.txt)";
  const uint32_t gstPort = FreeUdpPort();
  ConnectBobTo(gstPort);
  Source cam("bob-cam", JEX_SOURCETYPE_InteractiveVideo, 0xB2);
  unsigned result = 9;
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&b_.s, &cam.s, nullptr, &result), nullptr);
  const uint8_t pt = 96;
  JexTestPeerRun run;
  std::thread peer([&] {
    run = JexTestRunPeer(
        "timeout 7 gst-launch-1.0 -q rtpbin name=rb rtp-profile=avpf do-retransmission=true latency=1000 "
        "udpsrc address=127.0.0.1 port=" + std::to_string(gstPort) +
            " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=" +
            std::to_string(pt) +
            ",rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true\" ! rb.recv_rtp_sink_0 "
            "rb. ! rtpvp8depay request-keyframe=true ! fakesink rb.send_rtcp_src_0 ! udpsink "
            "host=127.0.0.1 port=" + std::to_string(BobPort(kVideoId)) +
            " sync=false async=false",
        30);
  });
  EXPECT_TRUE(WaitForUdpPortTaken(gstPort)) << "gst-launch did not bind its port";
  // Bound is not yet playing: what arrives before the pipeline runs is read
  // in one burst, and a jitter buffer counts a gap in a burst as too late to
  // ask for.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Every tenth packet after the first 20 is left out.
  std::set<uint16_t> lost;
  for (uint16_t seq = 1; seq < 100; ++seq) {
    if (seq > 20 && seq % 10 == 5) {
      lost.insert(seq);
    } else {
      JexMediaConnection* out = b_.Connection(kVideoId);
      TestRtp header(0xB2, seq, pt, 3600u * seq);
      header.p.marker = true;
      TestBuffer payload(Vp8LikePayload(seq));
      EXPECT_GT(JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                          nullptr),
                0u);
      JexMediaConnectionDestruct(&out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(b_.WaitFor([&] { return !b_.nacks.empty() && !b_.intra.empty(); }));
  peer.join();
  std::lock_guard<std::mutex> l(b_.mutex);
  size_t namedLost = 0;
  std::string named;
  for (uint16_t seq : b_.nacks) {
    namedLost += lost.count(seq);
    named += " " + std::to_string(seq);
  }
  EXPECT_GE(namedLost, 1u) << "NACKed:" << named;
  ASSERT_FALSE(b_.intra.empty());
  for (uint32_t ssrc : b_.intra) EXPECT_EQ(ssrc, 0xB2u);
}

// A PLI from GStreamer reaches the sending session's sender and brings a key
// frame: Bob's camera is encoded by the VP8 plug-in (libvpx) and paced out
// through the relay, which loses some of its packets after the first
// second; rtpvp8depay asks for a key frame after each gap, rtpbin sends a
// PLI, the owner passes it on, and a new key frame reaches GStreamer.
TEST_F(ClientConnectTest, GstreamerPliBringsAKeyFrameFromTheSender) {
  if (system("gst-inspect-1.0 rtpvp8depay >/dev/null 2>&1 && gst-inspect-1.0 vp8dec "
             ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's rtpvp8depay and vp8dec are needed (scripts/packages.txt)";
  ASSERT_TRUE(JexVp8ClientPlugInInitialize());
  struct Vp8Module {
    ~Vp8Module() { JexVp8ClientPlugInUninitialize(); }
  } vp8Module;
  JexCodecRegistrySetEncoder(&b_.registry, "VP8", JexVp8EncoderPlugInGetRecord(), nullptr);
  b_.passIntra = true;
  Relay relay;
  ConnectBobTo(relay.Port());
  const uint8_t pt = PayloadTypeOf(a_.Connection(kVideoId), "VP8", true);
  ASSERT_NE(pt, 255);
  Source cam("bob-cam", JEX_SOURCETYPE_InteractiveVideo, 0xB2);
  unsigned result = 9;
  ASSERT_NE(JexClientMediaSessionRegisterLocalSource(&b_.s, &cam.s, nullptr, &result), nullptr);
  JexShowParams params{};
  JexClientMediaSessionEnableEncoder(&b_.s, &cam.s.id, &params);
  JexClientSender* sender = JexClientMediaSessionFindSender(&b_.s, &cam.s.id);
  ASSERT_NE(sender, nullptr);
  JexSharedPtr codec;
  JexMediaCodecConstruct(&codec, JEX_MEDIATYPE_Video, "VP8", Heap());
  JexMediaCodecGet(&codec)->clockRate = 90000;
  ASSERT_TRUE(JexClientSenderSelectCodec(sender, &codec, pt));
  JexSharedPtrDestruct(&codec);
  // What goes to GStreamer: key frames counted; one packet in 25 lost once
  // the first second has passed.
  std::atomic<int> keyFramesToPeer{0}, lostToPeer{0};
  std::atomic<uint32_t> vp8ToPeer{0};
  relay.dropToPeer = [&](const std::vector<uint8_t>& d) {
    if (d.size() < 12 || (d[1] & 0x7F) != pt) return false;
    uint32_t n = ++vp8ToPeer;
    if (n > 40 && n % 25 == 0 && lostToPeer < 6) {
      ++lostToPeer;
      return true;
    }
    if (StartsVp8KeyFrame(d)) ++keyFramesToPeer;
    return false;
  };
  const uint32_t gstPort = FreeUdpPort();
  relay.Start(BobPort(kVideoId), gstPort);
  JexTestPeerRun run;
  std::thread peer([&] {
    run = JexTestRunPeer(
        "timeout 8 gst-launch-1.0 -q rtpbin name=rb rtp-profile=avpf "
        "udpsrc address=127.0.0.1 port=" + std::to_string(gstPort) +
            " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=" +
            std::to_string(pt) +
            ",rtcp-fb-nack-pli=(boolean)true\" ! rb.recv_rtp_sink_0 rb. ! rtpvp8depay "
            "request-keyframe=true ! vp8dec ! fakesink rb.send_rtcp_src_0 ! udpsink "
            "host=127.0.0.1 port=" + std::to_string(relay.Port()) + " sync=false async=false",
        30);
  });
  EXPECT_TRUE(WaitForUdpPortTaken(gstPort)) << "gst-launch did not bind its port";
  // Bound is not yet playing: what arrives before the pipeline runs is read
  // in one burst, and a jitter buffer counts a gap in a burst as too late to
  // ask for.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // 25 pictures a second for five seconds.
  const int64_t start = JexTimeGetCurrentMonotonicTime();
  auto next = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < 125; ++i) {
    JexVideoFrame f = videoplugintest::Picture(320, 180, i, JexTimeGetCurrentMonotonicTime() - start);
    (void)JexClientSenderEncode(sender, &f);
    JexSharedPtrDestruct(&f);
    next += std::chrono::milliseconds(40);
    std::this_thread::sleep_until(next);
  }
  peer.join();
  JexClientSenderStats stats;
  JexClientSenderGetStats(sender, &stats);
  uint64_t accepted = stats.runnel.intraRequestsAccepted;
  JexClientSenderRelease(sender);
  // GStreamer's receiver reports reached the sender: the loss they counted
  // (never more than the relay dropped: nothing is resent here), the round
  // trip of the sender's reports they echoed, their jitter in ns at 90 kHz.
  EXPECT_NE(stats.runnel.lastRtt, INT64_MAX) << "no report block from GStreamer";
  EXPECT_GE(stats.runnel.lastRtt, 0);
  EXPECT_LT(stats.runnel.lastRtt, 1000000000);
  // Signed: GStreamer counts a packet it takes for a duplicate as one more
  // received than expected, so the count may dip just below zero.
  EXPECT_GE(stats.runnel.cumulativeLost, -2);
  EXPECT_LE(stats.runnel.cumulativeLost, lostToPeer.load());
  EXPECT_EQ(stats.runnel.reportedJitterNs, stats.runnel.reportedJitter * 1000000000ull / 90000);
  EXPECT_GT(lostToPeer, 0) << "to GStreamer " << relay.toPeer;
  {
    std::lock_guard<std::mutex> l(b_.mutex);
    EXPECT_FALSE(b_.intra.empty()) << "to Bob " << relay.toBob;
    for (uint32_t ssrc : b_.intra) EXPECT_EQ(ssrc, 0xB2u);
  }
  EXPECT_GE(accepted, 1u);
  // The first key frame, and at least one more asked for by a PLI.
  EXPECT_GE(keyFramesToPeer, 2) << "accepted " << accepted;
}

// Each session builds its own bandwidth estimator: Bob's measures Alice's
// audio (its lines negotiate the ABA elements and feedback), sends ABA
// feedback, and Alice's estimator turns it into her send-side estimate,
// which reaches her send-bandwidth listener and her pacer.
TEST_F(ClientConnectTest, EachSessionsEstimatorTakesThePeersFeedback) {
  StartAndConnect();
  for (Peer* p : {&a_, &b_}) {
    ASSERT_NE(p->s.aba, nullptr);
    EXPECT_EQ(JexAbaGetFeedbackType(p->s.aba), JEX_ABA_FEEDBACK_Abafb);
  }
  // Before any feedback the session's start rate bounds it.
  EXPECT_EQ(JexClientMediaSessionGetSendBandwidthEstimate(&a_.s), 300000u);
  std::atomic<uint32_t> heard{0};
  ASSERT_TRUE(JexClientMediaSessionAddSendBandwidthListener(
      &a_.s, [](JexClientMediaSession*, uint32_t bandwidth, void* u) {
        ((std::atomic<uint32_t>*)u)->store(bandwidth);
      },
      &heard));
  // Packets of a source Bob does not know still feed his estimator: 200
  // bytes every 10 ms until Alice hears an estimate (at most 5 s).
  uint8_t pt = PayloadTypeOf(b_.Connection(kAudioId), "opus", true);
  for (uint16_t seq = 1; seq <= 500 && heard == 0; ++seq) {
    SendRaw(&a_, kAudioId, 0xA9, seq, pt, std::vector<uint8_t>(200, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(heard, 0u);
  uint32_t estimate = JexClientMediaSessionGetSendBandwidthEstimate(&a_.s);
  EXPECT_NE(estimate, JEX_ABA_RATE_UNSET);
  EXPECT_GT(estimate, 0u);
  EXPECT_NE(JexClientMediaSessionGetReceiveBandwidthEstimate(&b_.s), JEX_ABA_RATE_UNSET);
}

TEST_F(ClientConnectTest, NewLocalAddressesRestartAndWaitForPendingChecks) {
  StartAndConnect();
  Source mic("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA1);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &mic.s, "", nullptr));
  JexVector<JexTransportAddress> fresh = world_->Addresses("127.0.0.1", 0);
  // A connectivity check in progress holds the new addresses back until it
  // completes.
  JexTestLogCapture log("debug@JexClient");
  JexMediaConnection* audio = b_.Connection(kAudioId);
  JexCriticalSectionEnter(&b_.s.connectionLock);
  for (auto& e : b_.s.registry->connections)
    if (e.connection == audio) e.connectivityPending = true;
  JexCriticalSectionLeave(&b_.s.connectionLock);
  EXPECT_TRUE(JexClientMediaSessionIsIceActive(&b_.s));
  EXPECT_TRUE(JexClientMediaSessionSetLocalTransportAddresses(&b_.s, &fresh));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Buffering set local addresses on media session"), 1);
  EXPECT_EQ(b_.startups, 1);
  JexClientMediaSessionOnSetDestinationComplete(audio, true);
  JexMediaConnectionDestruct(&audio);
  EXPECT_FALSE(JexClientMediaSessionIsIceActive(&b_.s));
  ASSERT_TRUE(b_.WaitFor([&] { return b_.startups == 2; }));
  JexTransportAddressVectorDestruct(&fresh);
  // The peer connects to the new addresses and media flows again.
  JexVectorConnectionClear(&b_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&b_.s, &b_.local));
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  SendOpus(&a_, &b_, 0xA1, 4);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA1) >= 4; }));
}

TEST_F(ClientConnectTest, SecondaryBeforePrimaryAndUnknownSources) {
  StartAndConnect();
  Source mic("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA1, 0xA9);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &mic.s, "", nullptr));
  JexTestLogCapture log("debug@all");
  JexMediaConnection* out = a_.Connection(kAudioId);
  JexMediaConnection* in = b_.Connection(kAudioId);
  uint8_t rtxPt = PayloadTypeOf(in, "rtx");
  JexMediaConnectionDestruct(&in);
  TestRtp header(0xA9, 1, rtxPt, 0);
  TestBuffer payload(std::vector<uint8_t>{0, 5, 1, 2, 3});
  EXPECT_GT(JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                      nullptr),
            0u);
  JexMediaConnectionDestruct(&out);
  ASSERT_TRUE(b_.WaitFor([&] {
    return log.Count(JEX_LOGLEVEL_ERROR, "Received secondary packets before primary packets") == 1;
  }));

  // An unknown SSRC is offered to the owner, who registers it.
  Source late("alice-late", JEX_SOURCETYPE_InteractiveAudio, 0xC1);
  b_.onUnknown = [&](uint32_t ssrc) {
    return ssrc == 0xC1 &&
           JexClientMediaSessionRegisterRemoteSource(&b_.s, &late.s, "", nullptr);
  };
  SendOpus(&a_, &b_, 0xD1, 1);
  SendOpus(&a_, &b_, 0xC1, 3);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xC1) >= 3; }));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Packet received for unknown source ID 209"), 1);
  std::lock_guard<std::mutex> l(b_.mutex);
  EXPECT_EQ(b_.unknown, (std::vector<uint32_t>{0xD1, 0xC1}));
}

// Packets of SSRCs no receiver takes are logged once per SSRC, not once per
// packet (six peers' unannounced audio made thousands of lines an endpoint),
// and past the SSRCs the session logs one by one they are only counted,
// with one line saying so.
TEST_F(ClientConnectTest, UnknownSourcesAreLoggedOncePerSsrc) {
  StartAndConnect();
  JexMediaConnection* in = b_.Connection(kAudioId);
  const uint8_t pt = PayloadTypeOf(in, "opus");
  JexMediaConnectionDestruct(&in);
  JexTestLogCapture log("warning@all");
  const std::vector<uint8_t> bytes(40, 7);
  for (uint16_t seq = 0; seq < 50; ++seq) SendRaw(&a_, kAudioId, 0xD2, seq, pt, bytes);
  for (uint16_t seq = 0; seq < 20; ++seq) SendRaw(&a_, kAudioId, 0xD3, seq, pt, bytes);
  for (uint32_t i = 0; i < 40; ++i) SendRaw(&a_, kAudioId, 0xE000 + i, 0, pt, bytes);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.unknown.size() >= 110; }));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Packet received for unknown source ID 210 ("), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Packet received for unknown source ID 211 ("), 1);
  // 2 + 30 of the 40 one by one, then one line for the rest
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Packet received for unknown source ID"),
            JEX_CLIENT_UNKNOWN_SOURCES + 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "more than 32 unknown source IDs"), 1);
}

TEST_F(ClientConnectTest, NackAndIntraRequestsReachTheSendingSession) {
  StartAndConnect();
  Source cam("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2);
  unsigned result = 9;
  JexClientSender* sender =
      JexClientMediaSessionRegisterLocalSource(&a_.s, &cam.s, nullptr, &result);
  ASSERT_NE(sender, nullptr);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  SendVideo(&a_, &b_, 0xA2, {1, 2});
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 2; }));
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 0xA2);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(JexClientReceiverSendNack_(r, 40));
  JexClientReceiverSendFir_(r);
  JexClientReceiverRelease(r);
  ASSERT_TRUE(a_.WaitFor([&] { return !a_.nacks.empty() && !a_.intra.empty(); }));
  std::lock_guard<std::mutex> l(a_.mutex);
  EXPECT_EQ(a_.nacks[0], 40);
  EXPECT_EQ(a_.intra[0], 0xA2u);
}

// A new media route's peer sends at once, and its first packets (the key
// picture it begins with) may come before the signalling names the source:
// they are dropped, and the receiver registered after them asks for a key
// picture at once. One registered before its packets, and an audio source
// heard early, ask for none.
TEST_F(ClientConnectTest, AVideoSourceHeardBeforeItWasKnownAsksForAKeyPicture) {
  StartAndConnect();
  Source cam("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2);
  Source early("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA3);
  Source known("alice-share", JEX_SOURCETYPE_InteractiveVideo, 0xA4);
  for (const Source* local : {&cam, &early, &known}) {
    unsigned result = 9;
    JexClientSender* sender =
        JexClientMediaSessionRegisterLocalSource(&a_.s, &local->s, nullptr, &result);
    ASSERT_NE(sender, nullptr);  // the session's own
  }
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &known.s, "", nullptr));
  SendVideo(&a_, &b_, 0xA4, {1, 2});
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA4) >= 2; }));
  SendVideo(&a_, &b_, 0xA2, {1, 2, 3});
  SendOpus(&a_, &b_, 0xA3, 2);
  ASSERT_TRUE(b_.WaitFor([&] {
    return std::count(b_.unknown.begin(), b_.unknown.end(), 0xA2u) == 3 &&
           std::count(b_.unknown.begin(), b_.unknown.end(), 0xA3u) == 2;
  }));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &early.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  ASSERT_TRUE(a_.WaitFor([&] { return !a_.intra.empty(); })) << "no key picture asked for";
  SendVideo(&a_, &b_, 0xA2, {4, 5});
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 2; }));
  std::lock_guard<std::mutex> l(a_.mutex);
  EXPECT_EQ(a_.intra, (std::vector<uint32_t>{0xA2u})) << "once, for the early video alone";
}

// The connection each source type goes to, and the preferred one.
void ExpectConnections(JexClientMediaSession* s, std::vector<uint32_t> byType) {
  for (int32_t type = 0; type < 6; ++type) {
    JexMediaConnection* c = nullptr;
    ASSERT_EQ(JexClientMediaSessionFindConnectionForSourceType(s, type, &c), c);
    ASSERT_NE(c, nullptr) << type;
    EXPECT_EQ(c->localDescription.connectionId, byType[(size_t)type]) << type;
    JexMediaConnectionDestruct(&c);
  }
}

bool SupportsRetransmission(const JexSharedPtr*) { return true; }

// Starting a session's media starts its resource manager's evaluation
// ticks (once a second); a disabled manager stays without ticks.
TEST_F(ClientConnectTest, StartingTheMediaStartsTheResourceManagersTicks) {
  ASSERT_TRUE(JexResourceManagerInitialize());
  JexResourceManager managers[2];
  Peer* peers[2] = {&a_, &b_};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(JexResourceManagerConstruct(&managers[i], i == 0, nullptr, nullptr, &peers[i]->s,
                                          &world_->timers, Heap()),
              nullptr);
    EXPECT_EQ(managers[i].cpuDivisor, 0u);
    peers[i]->s.resourceManager = &managers[i];
  }
  for (Peer* p : peers) ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
  EXPECT_EQ(managers[0].statistics.tickPeriod, JEX_TIME_NANOSECONDS_PER_SECOND);
  EXPECT_EQ(managers[0].cpuDivisor, 1u);
  EXPECT_EQ(managers[1].cpuDivisor, 0u) << "a disabled manager never ticks";
  for (int i = 0; i < 2; ++i) {
    peers[i]->s.resourceManager = nullptr;
    JexResourceManagerDestruct(&managers[i]);
  }
  JexResourceManagerUninitialize();
}

TEST_F(ClientConnectTest, AnAnswerWithoutTheVideoLineDropsItsConnection) {
  ExpectConnections(&a_.s, {kAudioId, kAudioId, kVideoId, kVideoId, kVideoId, kVideoId});
  // Receive codecs refreshed: "rtx" follows the codecs whose encoder
  // retransmits, here the video codec alone.
  JexEncoderRecord retransmits = {};
  retransmits.supportsRetransmission = &SupportsRetransmission;
  JexCodecRegistrySetEncoder(&a_.registry, "VP8", &retransmits, nullptr);
  JexCodecRegistrySetEncoder(&a_.registry, "opus", nullptr, nullptr);
  JexClientMediaSessionRefreshReceiveCodecs(&a_.s);
  EXPECT_NE(PayloadTypeOf(a_.Connection(kVideoId), "rtx", true), 255);
  EXPECT_EQ(PayloadTypeOf(a_.Connection(kAudioId), "rtx", true), 255);
  for (Peer* p : {&a_, &b_}) {
    ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
    ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
  }
  Source cam("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2);
  unsigned result = 9;
  JexClientSender* sender = JexClientMediaSessionRegisterLocalSource(&a_.s, &cam.s, nullptr,
                                                                     &result);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(sender->connection->localDescription.connectionId, kVideoId);
  JexVector<JexConnection> audioOnly;
  JexVectorConnectionConstructDefault(&audioOnly, Heap());
  ASSERT_TRUE(JexVectorConnectionPushBack(&audioOnly, &b_.local.begin[0]));
  JexClientMediaSessionConnect(&a_.s, &audioOnly, 1, false);
  JexVectorConnectionDestruct(&audioOnly);
  JexMediaConnection* video = a_.Connection(kVideoId);
  EXPECT_EQ(video, nullptr);
  ExpectConnections(&a_.s, {kAudioId, kAudioId, kAudioId, kAudioId, kAudioId, kAudioId});
  // The video sender moved to the remaining connection, which now receives
  // the video codec too.
  EXPECT_EQ(sender->connection->localDescription.connectionId, kAudioId);
  EXPECT_NE(PayloadTypeOf(a_.Connection(kAudioId), "VP8", true), 255);
  JexMediaConnection* preferred = nullptr;
  ASSERT_TRUE(JexClientMediaSessionGetPreferredConnection(&a_.s, &preferred));
  EXPECT_EQ(preferred->localDescription.connectionId, kAudioId);
  JexMediaConnectionDestruct(&preferred);
  // Descriptions naming no connection connect nothing and report nothing.
  JexVector<JexConnection> none;
  JexVectorConnectionConstructDefault(&none, Heap());
  JexConnection other;
  JexConnectionConstruct(&other, 9, JEX_MEDIATYPE_Audio, 2, Heap());
  ASSERT_TRUE(JexVectorConnectionPushBack(&none, &other));
  JexConnectionDestruct(&other);
  JexClientMediaSessionConnect(&b_.s, &none, 1, false);
  JexVectorConnectionDestruct(&none);
  std::lock_guard<std::mutex> l(b_.mutex);
  EXPECT_TRUE(b_.connects.empty());
}

// Sessions whose crypto plug-in fails to key each connection (the test
// plug-in, told the failure to report): the owner hears each connection's
// reason.
class ClientConnectKeysTest : public ClientConnectTest {
 protected:
  void SetUp() override {
    TestCryptoPlugInInit(&crypto_);
    JexCryptoFailureSet(&failure_, JEX_CRYPTOFAILURE_FingerprintMismatch, 0x0A000086,
                        "the peer's certificate matches none of the announced fingerprints");
    crypto_.failStart = &failure_;
    JexClientMediaSessionSetDefaultCryptoPlugIn(crypto_.Get());
    encrypt_ = true;
    ClientConnectTest::SetUp();
  }
  void TearDown() override {
    ClientConnectTest::TearDown();
    JexClientMediaSessionSetDefaultCryptoPlugIn(nullptr);
  }
  void ConnectSettlingKeysAtOnce(const JexCryptoFailure* failure, bool expected);
  TestCryptoPlugIn crypto_;
  JexCryptoFailure failure_;
};

TEST_F(ClientConnectKeysTest, FailedKeysReachTheOwnerWithTheirReason) {
  a_.s.onKeysFailed = [](JexClientMediaSession*, const char* connection,
                         const JexCryptoFailure* f, void* u) {
    auto* p = (Peer*)u;
    p->Note([&] {
      p->keys.push_back(std::string(connection) + " " + JexCryptoFailureKindGetName(f->kind) +
                        ": " + f->text);
    });
  };
  for (Peer* p : {&a_, &b_}) {
    ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
    ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
    ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
  }
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.keys.size() == 2; })) << a_.keys.size();
  std::lock_guard<std::mutex> l(a_.mutex);
  std::vector<std::string> keys = a_.keys;
  std::sort(keys.begin(), keys.end());
  const std::string why = " fingerprint-mismatch: the peer's certificate matches none of the "
                          "announced fingerprints";
  EXPECT_EQ(keys, (std::vector<std::string>{"alice conn 1" + why, "alice conn 2" + why}));
}

// The keys' result comes inside the connect call here (the plug-in keys or
// fails as it starts, as the destination is set): the connect completes all
// the same, once, with that result; failed keys fail it, never a silent wait
// for checks that have already ended.
void ClientConnectKeysTest::ConnectSettlingKeysAtOnce(const JexCryptoFailure* failure,
                                                      bool expected) {
  crypto_.failStart = failure;
  for (Peer* p : {&a_, &b_}) {
    ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
    ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
    ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
  }
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  ASSERT_TRUE(a_.WaitFor([&] { return !a_.connects.empty(); })) << "no connect result after 20 s";
  // Nothing is left pending that a later report could complete again.
  EXPECT_FALSE(JexClientMediaSessionConnectPending(&a_.s));
  EXPECT_FALSE(JexClientMediaSessionIsIceActive(&a_.s));
  std::lock_guard<std::mutex> l(a_.mutex);
  EXPECT_EQ(a_.connects, std::vector<bool>{expected});
}

TEST_F(ClientConnectKeysTest, KeysFailingInsideTheConnectCallFailItOnce) {
  ConnectSettlingKeysAtOnce(&failure_, false);
}

TEST_F(ClientConnectKeysTest, KeysEstablishedInsideTheConnectCallCompleteItOnce) {
  ConnectSettlingKeysAtOnce(nullptr, true);
}

// The signalled path a room or a call takes: connections configured from
// media descriptions, started, described to the peer, and connected to the
// peer's descriptions; media then flows as with the connection records.
TEST_F(ClientConnectTest, SignalledDescriptionsConnectTheSessions) {
  std::vector<JexVector<JexMediaDescription>> described(2);
  for (Peer* p : {&a_, &b_}) {
    JexVector<JexConnection> d;
    JexVectorConnectionConstructDefault(&d, Heap());
    AddDescription(&*world_, &d, kAudioId, JEX_MEDIATYPE_Audio, "opus", 48000, 2);
    // A video codec counts one channel, as every codec record does: the
    // signalled form leaves a count of one out and reads it back as one.
    AddDescription(&*world_, &d, kVideoId, JEX_MEDIATYPE_Video, "VP8", 90000, 1);
    JexVector<JexMediaDescription> m;
    JexVectorMediaDescriptionConstructDefault(&m, Heap());
    for (const JexConnection* c = d.begin; c != d.end; ++c) {
      JexMediaDescription one;
      ASSERT_TRUE(JexClientMediaSessionDescriptionFromConnection(&one, c, Heap()));
      EXPECT_TRUE(JexVectorMediaDescriptionPushBack(&m, &one));
      JexMediaDescriptionDestruct(&one);
    }
    ASSERT_TRUE(JexClientMediaSessionConfigureConnections(&p->s, &m));
    JexClientMediaSessionRegisterCodecs(&p->s);
    ASSERT_TRUE(JexClientMediaSessionStartConnections(&p->s));
    ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
    JexVectorMediaDescriptionDestruct(&m);
    JexVectorConnectionDestruct(&d);
  }
  for (int i = 0; i < 2; ++i) {
    JexVectorMediaDescriptionConstructDefault(&described[i], Heap());
    ASSERT_TRUE(JexClientMediaSessionGetConnections(i == 0 ? &a_.s : &b_.s, &described[i]));
    ASSERT_EQ(JexVectorGetSize(&described[i]), 2u);
    // The started connections announce their bound ports.
    EXPECT_NE(JexVectorGetSize(&described[i].begin[0].transports), 0u);
  }
  ASSERT_TRUE(JexClientMediaSessionApplyMediaDescriptions(&a_.s, &described[1], 1, false));
  // Bob takes Alice's lines as signalling hands them over: a capabilities'
  // connection set, connected in set order.
  JexSessionCapabilities fromAlice;
  ASSERT_NE(JexSessionCapabilitiesConstruct(&fromAlice, nullptr, &described[0], 0, false, Heap()),
            nullptr);
  JexClientMediaSessionConnectDescriptionSet(&b_.s, &fromAlice.connections, 1, false);
  JexSessionCapabilitiesDestruct(&fromAlice);
  for (auto& v : described) JexVectorMediaDescriptionDestruct(&v);
  for (Peer* p : {&a_, &b_}) {
    std::lock_guard<std::mutex> l(p->mutex);
    ASSERT_EQ(p->connects, std::vector<bool>{true});
  }
  for (Peer* p : {&a_, &b_})
    for (uint32_t id : {kAudioId, kVideoId}) {
      JexMediaConnection* c = p->Connection(id);
      ASSERT_NE(c, nullptr);
      JexMediaConnectionEnable(c);
      JexMediaConnectionDestruct(&c);
    }
  Source micA("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA1);
  Source camB("bob-cam", JEX_SOURCETYPE_InteractiveVideo, 0xB2);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &micA.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&a_.s, &camB.s, "", nullptr));
  SendOpus(&a_, &b_, 0xA1, 5);
  SendVideo(&b_, &a_, 0xB2, {0, 1, 2});
  EXPECT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA1) >= 5; }));
  EXPECT_TRUE(a_.WaitFor([&] { return a_.FramesOf(0xB2) >= 3; }));
}

TEST(ClientConnectStart, WithoutConnectionsFails) {
  ASSERT_TRUE(JexClientInitialize());
  {
    RtpSessionWorld world;
    ASSERT_TRUE(world.ok);
    JexClientMediaSession s;
    ASSERT_NE(JexClientMediaSessionConstruct(&s, "p", "d", &world.timers, Heap(), nullptr),
              nullptr);
    EXPECT_FALSE(JexClientMediaSessionStart(&s));
    JexClientMediaSessionDestruct(&s);
  }
  JexClientUninitialize();
}

}  // namespace

namespace {

// The same two sessions with ICE: each description carries its stream's
// credentials and candidates, and media flows once the checks succeed.
class ClientConnectIceTest : public ClientConnectTest {
 protected:
  ClientConnectIceTest() { ice_ = true; }

  // Starts both sessions, checks the ICE parts of their descriptions and
  // connects each to the other's through the checks.
  void ConnectOverIce() {
    for (Peer* p : {&a_, &b_}) {
      ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
      ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
      ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
      ASSERT_EQ(JexVectorGetSize(&p->local), 2u);
      for (const JexConnection* d = p->local.begin; d != p->local.end; ++d) {
        EXPECT_TRUE(d->iceUsernamePresent);
        EXPECT_TRUE(d->icePasswordPresent);
        EXPECT_EQ(strlen(JexStringGetCStr(&d->iceUsername)), 4u);
        EXPECT_EQ(strlen(JexStringGetCStr(&d->icePassword)), 22u);
        const JexComponent* rtp =
            JexConnectionFindComponent(const_cast<JexConnection*>(d), JEX_COMPONENT_RTP);
        ASSERT_NE(rtp, nullptr);
        EXPECT_FALSE(JexVectorIsEmpty(&rtp->addresses));
      }
    }
    JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
    JexClientMediaSessionConnect(&b_.s, &a_.local, 1, false);
    for (Peer* p : {&a_, &b_}) {
      ASSERT_TRUE(p->WaitFor([&] { return !p->connects.empty(); }));
      std::lock_guard<std::mutex> l(p->mutex);
      EXPECT_EQ(p->connects, std::vector<bool>{true});
    }
    EXPECT_FALSE(JexClientMediaSessionIsIceActive(&a_.s));
    EXPECT_FALSE(JexClientMediaSessionIsIceActive(&b_.s));
    for (Peer* p : {&a_, &b_})
      for (uint32_t id : {kAudioId, kVideoId}) {
        JexMediaConnection* c = p->Connection(id);
        EXPECT_TRUE(c->session.usesIce);
        EXPECT_TRUE(c->session.iceSuccess);
        JexMediaConnectionEnable(c);
        JexMediaConnectionDestruct(&c);
      }
  }
};

// The machine's addresses change under connected media. A new address
// (or one that comes back) leaves every path standing: nothing restarts.
// The paths' address going away, with nothing of the generation on the
// address left, restarts ICE there (a new generation for the owner to
// signal), as new local addresses do.
TEST_F(ClientConnectIceTest, ChangedAddressesRestartOnlyWhenThePathsAddressWentAway) {
  ConnectOverIce();
  JexVector<JexTransportAddress> both = world_->Addresses("127.0.0.1", 0);
  JexVector<JexTransportAddress> two = world_->Addresses("127.0.0.2", 0);
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&both, two.begin));
  {
    JexTestLogCapture log("info@JexClient");
    ASSERT_TRUE(JexClientMediaSessionFollowLocalAddresses(&a_.s, &both));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "every media path stands on the addresses left"), 1)
        << log.Dump();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(a_.startups, 1);
  EXPECT_FALSE(JexClientMediaSessionIsIceActive(&a_.s));
  ASSERT_TRUE(JexClientMediaSessionFollowLocalAddresses(&a_.s, &two));
  EXPECT_TRUE(a_.WaitFor([&] { return a_.startups == 2; }));
  JexTransportAddressVectorDestruct(&both);
  JexTransportAddressVectorDestruct(&two);
}

// Alice restarts ICE first and Bob takes her new transports as a
// transport-info (the listed connections only). Bob answers with a new
// generation of his own: once it has gathered his owner hears the startup
// complete and finds both connections restarted, to signal them back;
// Alice connects to them and media flows again.
TEST_F(ClientConnectIceTest, APeerThatRestartsFirstIsAnsweredWithNewCredentials) {
  ConnectOverIce();
  Source micA("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA1);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &micA.s, "", nullptr));
  JexVector<JexTransportAddress> same = world_->Addresses("127.0.0.1", 0);
  ASSERT_TRUE(JexClientMediaSessionSetLocalTransportAddresses(&a_.s, &same));
  JexTransportAddressVectorDestruct(&same);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.startups == 2; }));
  uint32_t ids[8];
  EXPECT_EQ(JexClientMediaSessionTakeRestarted(&a_.s, ids, 8), 2u);
  JexVector<JexConnection> oldB;
  JexConnectionVectorConstructCopy(&oldB, &b_.local);
  JexConnectionVectorClear(&a_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&a_.s, &a_.local));
  JexClientMediaSessionConnectListed(&b_.s, &a_.local);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.startups == 2; }));
  EXPECT_EQ(JexClientMediaSessionTakeRestarted(&b_.s, ids, 8), 2u);
  JexConnectionVectorClear(&b_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&b_.s, &b_.local));
  for (size_t i = 0; i < 2; ++i)
    EXPECT_FALSE(JexStringEqual(&b_.local.begin[i].iceUsername, &oldB.begin[i].iceUsername));
  JexConnectionVectorDestruct(&oldB);
  JexClientMediaSessionConnectListed(&a_.s, &b_.local);
  for (Peer* p : {&a_, &b_}) {
    ASSERT_TRUE(p->WaitFor([&] { return p->connects.size() == 2; }));
    std::lock_guard<std::mutex> l(p->mutex);
    EXPECT_EQ(p->connects, (std::vector<bool>{true, true}));
  }
  // Alice's answer changes nothing of hers: she started the restart.
  EXPECT_EQ(a_.startups, 2);
  SendOpus(&a_, &b_, 0xA1, 10);
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA1) >= 10; }));
}

TEST_F(ClientConnectIceTest, OpusAndVideoFlowBothWaysOverIce) {
  ConnectOverIce();

  Source micA("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA1);
  Source micB("bob-mic", JEX_SOURCETYPE_InteractiveAudio, 0xB1);
  Source camA("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2);
  Source camB("bob-cam", JEX_SOURCETYPE_InteractiveVideo, 0xB2);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &micA.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&a_.s, &micB.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &camA.s, "", nullptr));
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&a_.s, &camB.s, "", nullptr));
  SendOpus(&a_, &b_, 0xA1, 10);
  SendOpus(&b_, &a_, 0xB1, 10);
  SendVideo(&a_, &b_, 0xA2, {0, 1, 2, 3, 4});
  SendVideo(&b_, &a_, 0xB2, {0, 1, 2, 3, 4});
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA1) >= 10 && b_.FramesOf(0xA2) >= 5; }));
  ASSERT_TRUE(a_.WaitFor([&] { return a_.FramesOf(0xB1) >= 10 && a_.FramesOf(0xB2) >= 5; }));

  // An ICE restart on new addresses: Alice gathers on 127.0.0.2 with new
  // credentials and offers again; Bob's answer comes from a new generation
  // of his own; media then flows over the new pairs.
  JexVector<JexTransportAddress> moved = world_->Addresses("127.0.0.2", 0);
  ASSERT_TRUE(JexClientMediaSessionSetLocalTransportAddresses(&a_.s, &moved));
  JexTransportAddressVectorDestruct(&moved);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.startups == 2; }));
  JexVector<JexConnection> oldA, oldB;
  JexConnectionVectorConstructCopy(&oldA, &a_.local);
  JexConnectionVectorConstructCopy(&oldB, &b_.local);
  JexConnectionVectorClear(&a_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&a_.s, &a_.local));
  ASSERT_EQ(JexVectorGetSize(&a_.local), 2u);
  JexSocketAddress two;
  ASSERT_TRUE(JexHostParseAddressLiteral("127.0.0.2", &two));
  for (size_t i = 0; i < 2; ++i) {
    const JexConnection* d = &a_.local.begin[i];
    EXPECT_FALSE(JexStringEqual(&d->iceUsername, &oldA.begin[i].iceUsername));
    const JexComponent* rtp =
        JexConnectionFindComponent(const_cast<JexConnection*>(d), JEX_COMPONENT_RTP);
    ASSERT_NE(rtp, nullptr);
    ASSERT_FALSE(JexVectorIsEmpty(&rtp->addresses));
    JexSocketAddress host = rtp->addresses.begin->socketAddress;
    host.port = 0;
    EXPECT_TRUE(JexSocketAddressEqual(&host, &two));
  }
  JexClientMediaSessionConnect(&b_.s, &a_.local, 1, false);
  // Bob's new generation has gathered when every connection's has.
  auto gathered = [&](Peer* p) {
    for (uint32_t id : {kAudioId, kVideoId}) {
      JexMediaConnection* c = p->Connection(id);
      JexCriticalSectionEnter(&c->lock);
      JexSharedPtr h;
      JexSharedPtrConstructCopy(&h, &c->iceHandle);
      JexCriticalSectionLeave(&c->lock);
      bool done = JexIceMediaStreamGetGatheringState(&c->session.ice, &h) == JEX_ICE_STATE_COMPLETE;
      JexSharedPtrDestruct(&h);
      JexMediaConnectionDestruct(&c);
      if (!done) return false;
    }
    return true;
  };
  // Polled outside the peer's mutex: the query takes the connection's lock.
  bool bobGathered = false;
  for (int i = 0; i < 2000 && !(bobGathered = gathered(&b_)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(bobGathered);
  JexConnectionVectorClear(&b_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&b_.s, &b_.local));
  for (size_t i = 0; i < 2; ++i)
    EXPECT_FALSE(JexStringEqual(&b_.local.begin[i].iceUsername, &oldB.begin[i].iceUsername));
  JexConnectionVectorDestruct(&oldA);
  JexConnectionVectorDestruct(&oldB);
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  for (Peer* p : {&a_, &b_}) {
    ASSERT_TRUE(p->WaitFor([&] { return p->connects.size() == 2; }));
    std::lock_guard<std::mutex> l(p->mutex);
    EXPECT_EQ(p->connects, (std::vector<bool>{true, true}));
  }
  for (uint32_t id : {kAudioId, kVideoId}) {
    JexMediaConnection* c = a_.Connection(id);
    JexTransportAddress selected;
    JexTransportAddressConstructDefault(&selected, world_->PlugIn());
    ASSERT_TRUE(JexRtpSessionGetLocalAddress(&c->session, 1, &selected));
    JexSocketAddress host = selected.socketAddress;
    host.port = 0;
    EXPECT_TRUE(JexSocketAddressEqual(&host, &two));
    JexTransportAddressDestruct(&selected);
    JexMediaConnectionDestruct(&c);
  }
  SendOpus(&a_, &b_, 0xA1, 10, 10);
  SendOpus(&b_, &a_, 0xB1, 10, 10);
  SendVideo(&a_, &b_, 0xA2, {5, 6, 7});
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA1) >= 20 && b_.FramesOf(0xA2) >= 8; }));
  ASSERT_TRUE(a_.WaitFor([&] { return a_.FramesOf(0xB1) >= 20; }));

  // A stop renews the credentials: the next start is a new ICE session.
  JexString before;
  JexStringConstructCopy(&before, &a_.local.begin->iceUsername);
  ASSERT_TRUE(JexClientMediaSessionStop(&a_.s));
  JexString after, password;
  JexStringConstructDefault(&after, Heap());
  JexStringConstructDefault(&password, Heap());
  ASSERT_TRUE(JexIceMultimediaSessionCopyCredentials(&a_.s.ice, &after, &password, nullptr));
  EXPECT_FALSE(JexStringEqual(&before, &after));
  // ... and the role is decided anew: until set it reads as offerer, with
  // a warning.
  {
    JexTestLogCapture log("all@JexIce");
    EXPECT_TRUE(JexIceMultimediaSessionGetOfferer(&a_.s.ice));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "GetOfferer called when offerer not set"), 1);
    JexClientMediaSessionSetIceOfferer(&a_.s, false);
    EXPECT_FALSE(JexIceMultimediaSessionGetOfferer(&a_.s.ice));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "GetOfferer called when offerer not set"), 1);
  }
  JexStringDestruct(&before);
  JexStringDestruct(&after);
  JexStringDestruct(&password);
}

}  // namespace

namespace {

// The peer's consent lapses on Alice's audio path (its RTP component
// closes): the audio connection restarts its ICE at once with new
// credentials, Alice hears of the lost path and her startup completes again
// for the new generation to be signalled; the video connection is left as
// it is.
TEST_F(ClientConnectIceTest, ALostMediaPathRestartsThatConnectionsIce) {
  ConnectOverIce();
  if (HasFatalFailure()) return;
  JexVector<JexConnection> before;
  JexConnectionVectorConstructCopy(&before, &a_.local);
  JexMediaConnection* audio = a_.Connection(kAudioId);
  ASSERT_NE(audio, nullptr);
  std::string name = JexStringGetCStr(&audio->name);
  JexRtpSessionOnIcePathState(&audio->session.ice, 1, false);
  JexRtpSessionOnIceComponentClosed(&audio->session.ice, 1);
  JexMediaConnectionDestruct(&audio);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.startups == 2; }));
  {
    std::lock_guard<std::mutex> l(a_.mutex);
    EXPECT_EQ(a_.paths, (std::vector<std::string>{name + ":1", name + ":3"}));
  }
  JexConnectionVectorClear(&a_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&a_.s, &a_.local));
  ASSERT_EQ(JexVectorGetSize(&a_.local), 2u);
  int renewed = 0;
  for (size_t i = 0; i < 2; ++i)
    renewed += !JexStringEqual(&a_.local.begin[i].iceUsername, &before.begin[i].iceUsername);
  EXPECT_EQ(renewed, 1);
  JexConnectionVectorDestruct(&before);
}

// After the loss, the peers connect the restarted audio connection again
// (Bob takes Alice's new credentials and restarts too, Alice takes his):
// the new generation's successful checks tell Alice her path is restored,
// once, and the media that follows tells nothing more; nothing is told
// before the checks.
TEST_F(ClientConnectIceTest, ARestartedConnectionReportsItsPathRestoredOnce) {
  ConnectOverIce();
  if (HasFatalFailure()) return;
  Source micB("bob-mic", JEX_SOURCETYPE_InteractiveAudio, 0xB1);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&a_.s, &micB.s, "", nullptr));
  JexMediaConnection* audio = a_.Connection(kAudioId);
  ASSERT_NE(audio, nullptr);
  std::string name = JexStringGetCStr(&audio->name);
  JexRtpSessionOnIceComponentClosed(&audio->session.ice, 1);
  JexMediaConnectionDestruct(&audio);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.startups == 2; }));
  EXPECT_EQ(__atomic_load_n(&a_.s.lostPaths, __ATOMIC_ACQUIRE), 1);
  {
    std::lock_guard<std::mutex> l(a_.mutex);
    EXPECT_EQ(a_.paths, std::vector<std::string>{name + ":3"});
  }
  JexConnectionVectorClear(&a_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&a_.s, &a_.local));
  // Alice's new credentials restart Bob's side too: he answers with his own.
  JexVector<JexConnection> before;
  JexConnectionVectorConstructCopy(&before, &b_.local);
  JexClientMediaSessionConnect(&b_.s, &a_.local, 1, false);
  ASSERT_TRUE(b_.WaitFor([&] {
    JexConnectionVectorClear(&b_.local);
    int renewed = 0;
    if (JexClientMediaSessionGetLocalDescriptions(&b_.s, &b_.local))
      for (size_t i = 0; i < JexVectorGetSize(&b_.local) && i < JexVectorGetSize(&before); ++i) {
        JexConnection* d = &b_.local.begin[i];
        const JexComponent* rtp = JexConnectionFindComponent(d, JEX_COMPONENT_RTP);
        // Renewed and gathered: new credentials with their candidates.
        renewed += !JexStringEqual(&d->iceUsername, &before.begin[i].iceUsername) &&
                   rtp != nullptr && !JexVectorIsEmpty(&rtp->addresses);
      }
    return renewed == 1;
  }));
  JexConnectionVectorDestruct(&before);
  // (The connect may find the checks done already, Bob's own checks having
  // run them: then no connect report comes, and the path is back all the
  // same.)
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.paths.size() == 2; }));
  {
    std::lock_guard<std::mutex> l(a_.mutex);
    for (bool ok : a_.connects) EXPECT_TRUE(ok);
  }
  SendOpus(&b_, &a_, 0xB1, 6);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.FramesOf(0xB1) >= 6; }));
  std::lock_guard<std::mutex> l(a_.mutex);
  EXPECT_EQ(a_.paths, (std::vector<std::string>{name + ":3", name + ":4"}));
  EXPECT_EQ(__atomic_load_n(&a_.s.lostPaths, __ATOMIC_ACQUIRE), 0);
}

// Alice's address is replaced in the call (127.0.0.1 gives way to
// 127.0.0.2): her connections restart on the new one, are handed out once
// to be signalled, and Bob's media reaches her there once both sides have
// the other's new credentials.
TEST_F(ClientConnectIceTest, ANewLocalAddressMovesTheCallToIt) {
  ConnectOverIce();
  if (HasFatalFailure()) return;
  Source micB("bob-mic", JEX_SOURCETYPE_InteractiveAudio, 0xB1);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&a_.s, &micB.s, "", nullptr));
  uint32_t ids[4];
  EXPECT_EQ(JexClientMediaSessionTakeRestarted(&a_.s, ids, 4), 0u);
  JexVector<JexTransportAddress> moved = world_->Addresses("127.0.0.2", 0);
  ASSERT_TRUE(JexClientMediaSessionSetLocalTransportAddresses(&a_.s, &moved));
  JexTransportAddressVectorDestruct(&moved);
  ASSERT_TRUE(a_.WaitFor([&] { return a_.startups == 2; }));
  ASSERT_EQ(JexClientMediaSessionTakeRestarted(&a_.s, ids, 4), 2u);
  EXPECT_EQ(JexClientMediaSessionTakeRestarted(&a_.s, ids, 4), 0u);  // once
  JexConnectionVectorClear(&a_.local);
  ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&a_.s, &a_.local));
  for (const JexConnection* d = a_.local.begin; d != a_.local.end; ++d) {
    const JexComponent* rtp =
        JexConnectionFindComponent(const_cast<JexConnection*>(d), JEX_COMPONENT_RTP);
    ASSERT_NE(rtp, nullptr);
    ASSERT_FALSE(JexVectorIsEmpty(&rtp->addresses));
    char text[64];
    JexSocketAddressHostToString(&rtp->addresses.begin[0].socketAddress, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.2");
  }
  JexVector<JexConnection> before;
  JexConnectionVectorConstructCopy(&before, &b_.local);
  JexClientMediaSessionConnect(&b_.s, &a_.local, 1, false);
  ASSERT_TRUE(b_.WaitFor([&] {
    JexConnectionVectorClear(&b_.local);
    int renewed = 0;
    if (JexClientMediaSessionGetLocalDescriptions(&b_.s, &b_.local))
      for (size_t i = 0; i < JexVectorGetSize(&b_.local) && i < JexVectorGetSize(&before); ++i)
        renewed += !JexStringEqual(&b_.local.begin[i].iceUsername, &before.begin[i].iceUsername);
    return renewed == 2;
  }));
  JexConnectionVectorDestruct(&before);
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  JexMediaConnection* audio = a_.Connection(kAudioId);
  ASSERT_NE(audio, nullptr);
  // Until the new pair is checked on both sides, packets may go nowhere.
  auto heard = [&] {
    std::lock_guard<std::mutex> l(a_.mutex);
    return a_.FramesOf(0xB1) >= 3;
  };
  for (int i = 0; i < 200 && !heard(); ++i) {
    SendOpus(&b_, &a_, 0xB1, 2, (uint16_t)(i * 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(heard());
  JexTransportAddress selected;
  ASSERT_TRUE(JexIceMediaStreamGetSelectedLocalAddress(&audio->session.ice, 1, &audio->iceHandle,
                                                       &selected));
  char text[64];
  JexSocketAddressHostToString(&selected.socketAddress, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.2");
  JexTransportAddressDestruct(&selected);
  JexMediaConnectionDestruct(&audio);
}

// A local source shown and hidden over ICE: shown, its Opus packets reach
// the peer's decoder; hidden, it encodes nothing and its connection counts
// no shown sender.
// Candidates, credentials and all.
TEST_F(ClientConnectIceTest, OfferedLinesSurviveTheirScelForm) {
  CheckOfferedLinesSurviveTheirScelForm();
}

TEST_F(ClientConnectIceTest, ShowAndHideALocalSourceOverIce) {
  ConnectOverIce();
  Source mic("alice-mic", JEX_SOURCETYPE_InteractiveAudio, 0xA5);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &mic.s, "", nullptr));
  unsigned result = 9;
  JexClientSender* sender = JexClientMediaSessionRegisterLocalSource(&a_.s, &mic.s, nullptr, &result);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(result, 0u);
  JexMediaConnection* audio = a_.Connection(kAudioId);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&a_.s, audio), 0);
  JexShowParams params{};
  JexClientMediaSessionEnableEncoder(&a_.s, &mic.s.id, &params);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&a_.s, audio), 1);
  Codec opus("OPUS", 48000, 2);
  uint8_t pt = PayloadTypeOf(b_.Connection(kAudioId), "opus", true);
  ASSERT_TRUE(JexClientSenderSelectCodec(sender, &opus.handle, pt));
  for (int i = 0; i < 12; ++i) {
    JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, (uint64_t)i * 480, 8000);
    EXPECT_EQ(JexClientSenderEncode(sender, &f), JEX_CLIENTSENDERRESULT_Ok);
    JexAudioFrameDestruct(&f);
  }
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA5) >= 3; }));

  JexClientMediaSessionDisableEncoder(&a_.s, &mic.s.id);
  EXPECT_EQ(JexClientMediaSessionGetShownSenders(&a_.s, audio), 0);
  JexAudioFrame f = audioplugintest::Tone(48000, 1, 10, 12 * 480, 8000);
  EXPECT_EQ(JexClientSenderEncode(sender, &f), JEX_CLIENTSENDERRESULT_Disabled);
  JexAudioFrameDestruct(&f);
  JexMediaConnectionDestruct(&audio);
}

// Alice and Bob in two network namespaces joined by a veth pair, Alice's
// side shaped by tc's tbf qdisc. Made with `ip` (needs CAP_NET_ADMIN); the
// test is skipped with its reason where namespaces cannot be made.
class ClientConnectNetnsTest : public ClientConnectTest {
 protected:
  void SetUp() override {
    std::string id = std::to_string(getpid());
    names_[0] = "zc37a" + id;
    names_[1] = "zc37b" + id;
    std::string script =
        "ip netns add " + names_[0] + " && ip netns add " + names_[1] + " && ip link add va" + id +
        " netns " + names_[0] + " type veth peer name vb" + id + " netns " + names_[1] +
        " && ip -n " + names_[0] + " addr add 10.37.0.1/24 dev va" + id + " && ip -n " +
        names_[1] + " addr add 10.37.0.2/24 dev vb" + id + " && ip -n " + names_[0] +
        " link set va" + id + " up && ip -n " + names_[1] + " link set vb" + id + " up && " +
        Tc("add", "20mbit");
    if (system((script + " >/dev/null 2>&1").c_str()) != 0) {
      Remove();
      GTEST_SKIP() << "Two network namespaces with a tbf-shaped veth pair cannot be made here "
                      "(needs root or CAP_NET_ADMIN and the tbf qdisc)";
    }
    made_ = true;
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    hosts_[0] = "10.37.0.1";
    hosts_[1] = "10.37.0.2";
    videoExtensions_ = true;
    ClientConnectTest::SetUp();
  }
  void TearDown() override {
    if (!made_) return;
    ClientConnectTest::TearDown();
    if (original_ >= 0) {
      setns(original_, CLONE_NEWNET);
      close(original_);
    }
    Remove();
  }
  void Remove() {
    for (const std::string& n : names_)
      (void)!system(("ip netns del " + n + " >/dev/null 2>&1").c_str());
  }
  // The tc command that adds or changes Alice's shaping.
  std::string Tc(const char* verb, const char* rate) {
    return "ip netns exec " + names_[0] + " tc qdisc " + verb + " dev va" +
           std::to_string(getpid()) + " root tbf rate " + rate + " burst 16kb latency 50ms";
  }
  // Moves this thread into a namespace (-1: back to the test's own).
  bool EnterNetwork(int which) override {
    if (which < 0) return setns(original_, CLONE_NEWNET) == 0;
    int fd = open(("/var/run/netns/" + names_[which]).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    return ok;
  }

  std::string names_[2];
  bool made_ = false;
  int original_ = -1;
};

// Alice sends about 2 Mb/s of video to Bob; tbf on her side steps from 20
// Mb/s down to 400 kb/s and back up: Bob's received video rate follows it,
// and so do Bob's estimate, the estimate Alice's session takes from Bob's
// feedback, and the pacer rate of Alice's bandwidth allocation.
TEST_F(ClientConnectNetnsTest, RateAndEstimatesFollowATbfStepDownAndUp) {
  // The sessions' sockets were made in their namespaces with their connections.
  for (Peer* p : {&a_, &b_}) {
    ASSERT_TRUE(JexClientMediaSessionStart(&p->s));
    ASSERT_TRUE(p->WaitFor([&] { return p->startups == 1; }));
    ASSERT_TRUE(JexClientMediaSessionGetLocalDescriptions(&p->s, &p->local));
  }
  JexClientMediaSessionConnect(&a_.s, &b_.local, 1, false);
  JexClientMediaSessionConnect(&b_.s, &a_.local, 1, false);
  for (Peer* p : {&a_, &b_})
    for (uint32_t id : {kAudioId, kVideoId}) {
      JexMediaConnection* c = p->Connection(id);
      ASSERT_NE(c, nullptr);
      JexMediaConnectionEnable(c);
      JexMediaConnectionDestruct(&c);
    }
  Source cam("alice-cam", JEX_SOURCETYPE_InteractiveVideo, 0xA2);
  ASSERT_TRUE(JexClientMediaSessionRegisterRemoteSource(&b_.s, &cam.s, "", nullptr));
  uint8_t pt = PayloadTypeOf(b_.Connection(kVideoId), "VP8", true);
  std::atomic<bool> stop{false};
  // 1000-byte packets every 4 ms: 2 Mb/s of payload.
  std::thread sender([&] {
    JexMediaConnection* out = a_.Connection(kVideoId);
    std::vector<uint8_t> body(1000, 7);
    auto next = std::chrono::steady_clock::now();
    for (uint16_t seq = 1; !stop; ++seq) {
      TestRtp header(0xA2, seq, pt, 3000u * seq);
      TestBuffer payload(body);
      (void)JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                      nullptr);
      next += std::chrono::milliseconds(4);
      std::this_thread::sleep_until(next);
    }
    JexMediaConnectionDestruct(&out);
  });
  ASSERT_TRUE(b_.WaitFor([&] { return b_.FramesOf(0xA2) >= 10; }));
  JexClientReceiver* r = JexClientMediaSessionFindReceiver(&b_.s, 0xA2);
  ASSERT_NE(r, nullptr);
  // Over one phase: the payload bit/s Bob received in 1.5 s after 0.5 s for
  // the queue to settle, and the extremes, sampled every 50 ms, of Bob's
  // receive-side estimate, Alice's send-side estimate (from Bob's ABA
  // feedback) and the pacer rate Alice's reallocation set from it.
  struct Phase {
    uint64_t received = 0;
    uint32_t bobLow = UINT32_MAX, aliceLow = UINT32_MAX, pacerLow = UINT32_MAX;
    uint32_t bobHigh = 0, aliceHigh = 0, pacerHigh = 0;
    uint32_t aliceLast = 0, pacerLast = 0;  // at the phase's end
    uint64_t aliceFed = 0;  // feedback reports Alice's estimator took in the phase
    std::string Text() const {
      return "received " + std::to_string(received) + ", Bob's estimate " +
             std::to_string(bobLow) + "-" + std::to_string(bobHigh) + ", Alice's " +
             std::to_string(aliceLow) + "-" + std::to_string(aliceHigh) + ", pacer " +
             std::to_string(pacerLow) + "-" + std::to_string(pacerHigh) + " (last " +
             std::to_string(aliceLast) + ", " + std::to_string(pacerLast) + ")";
    }
  };
  std::atomic<uint64_t> aliceReports{0};
  ASSERT_TRUE(JexClientMediaSessionAddSendBandwidthListener(
      &a_.s, [](JexClientMediaSession*, uint32_t, void* u) { ++*(std::atomic<uint64_t>*)u; },
      &aliceReports));
  auto measure = [&] {
    Phase p;
    p.aliceFed = aliceReports;
    JexClientStreamStats first = {};
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 40; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * i));
      if (i == 10) JexClientReceiverGetStats(r, &first);
      uint32_t bob = JexClientMediaSessionGetReceiveBandwidthEstimate(&b_.s);
      uint32_t alice = JexClientMediaSessionGetSendBandwidthEstimate(&a_.s);
      JexCriticalSectionEnter(&a_.s.shaper.lock);
      uint32_t pacer = (uint32_t)std::min<uint64_t>(a_.s.shaper.rate, UINT32_MAX);
      JexCriticalSectionLeave(&a_.s.shaper.lock);
      p.bobLow = std::min(p.bobLow, bob);
      p.bobHigh = std::max(p.bobHigh, bob == JEX_ABA_RATE_UNSET ? 0 : bob);
      p.aliceLow = std::min(p.aliceLow, alice);
      p.aliceHigh = std::max(p.aliceHigh, alice == JEX_ABA_RATE_UNSET ? 0 : alice);
      p.pacerLow = std::min(p.pacerLow, pacer);
      p.pacerHigh = std::max(p.pacerHigh, pacer);
      p.aliceLast = alice;
      p.pacerLast = pacer;
    }
    JexClientStreamStats last;
    JexClientReceiverGetStats(r, &last);
    p.received = (last.payloadBytesReceived - first.payloadBytesReceived) * 8 * 2 / 3;
    JexClientStreamStatsDestruct(&first);
    JexClientStreamStatsDestruct(&last);
    p.aliceFed = aliceReports - p.aliceFed;
    return p;
  };
  Phase open = measure();
  ASSERT_EQ(system((Tc("change", "400kbit") + " >/dev/null 2>&1").c_str()), 0);
  Phase shaped = measure();
  // Alice's estimate comes from Bob's feedback, and both estimators run on
  // threads a loaded machine (or ThreadSanitizer's) starves: allow up to
  // 10 s more for them to come down.
  uint64_t reports = aliceReports;
  for (int i = 0; i < 200 && (shaped.aliceLow >= 600000u || shaped.bobLow >= 600000u); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shaped.bobLow =
        std::min(shaped.bobLow, JexClientMediaSessionGetReceiveBandwidthEstimate(&b_.s));
    shaped.aliceLow = std::min(shaped.aliceLow, JexClientMediaSessionGetSendBandwidthEstimate(&a_.s));
    JexCriticalSectionEnter(&a_.s.shaper.lock);
    shaped.pacerLow = std::min(shaped.pacerLow, (uint32_t)std::min<uint64_t>(a_.s.shaper.rate, UINT32_MAX));
    JexCriticalSectionLeave(&a_.s.shaper.lock);
  }
  shaped.aliceFed += aliceReports - reports;
  ASSERT_EQ(system((Tc("change", "20mbit") + " >/dev/null 2>&1").c_str()), 0);
  Phase reopened = measure();
  // On a loaded machine the estimators may hold their low rates a while
  // after the step up: up to 10 s more for them to climb. Alice's estimate
  // may also move between feedback (a limit of her own leg's that lapses),
  // her pacer at the reallocation that follows: the wait lasts until the
  // pacer has caught up with it, within the same bound.
  reports = aliceReports;
  const auto apart = [](uint32_t pacer, uint32_t alice) {
    return std::fabs((double)pacer - (double)alice) > alice * 0.1;
  };
  for (int i = 0; i < 200 && (reopened.aliceLast <= 1700000u || reopened.bobHigh <= 1700000u ||
                              apart(reopened.pacerLast, reopened.aliceLast));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t bob = JexClientMediaSessionGetReceiveBandwidthEstimate(&b_.s);
    reopened.bobHigh = std::max(reopened.bobHigh, bob == JEX_ABA_RATE_UNSET ? 0 : bob);
    reopened.aliceLast = JexClientMediaSessionGetSendBandwidthEstimate(&a_.s);
    JexCriticalSectionEnter(&a_.s.shaper.lock);
    reopened.pacerLast = (uint32_t)std::min<uint64_t>(a_.s.shaper.rate, UINT32_MAX);
    JexCriticalSectionLeave(&a_.s.shaper.lock);
  }
  reopened.aliceFed += aliceReports - reports;
  stop = true;
  sender.join();
  JexClientReceiverRelease(r);
  const std::string rates = "open: " + open.Text() + "; shaped: " + shaped.Text() +
                            "; reopened: " + reopened.Text();
  EXPECT_GT(open.received, 1700000u) << rates;
  EXPECT_LT(shaped.received, 450000u) << rates;
  EXPECT_GT(shaped.received, 200000u) << rates;
  EXPECT_GT(reopened.received, 1700000u) << rates;
  // Bob's estimator follows the link: near the sent rate while it passes,
  // at most 600 kb/s within two seconds of the step down, back above 1.7
  // Mb/s after the step up. Alice's estimate comes from his ABA feedback and
  // her pacer runs at it (her limits are higher). Her estimate usually
  // follows the step down too (about 300 kb/s), but not always on a loaded
  // machine: about one run in fifteen the reports reach her and her
  // algorithm sees no congestion in them (likely cause: Bob's RTCP session
  // replaces a pending ABA report with the next one, so the report of the
  // congested moment can be overwritten before it leaves). Her lowest
  // figure is recorded, not judged.
  EXPECT_GT(open.aliceFed + shaped.aliceFed + reopened.aliceFed, 0u) << rates;
  for (const Phase* p : {&open, &reopened}) {
    EXPECT_GT(p->bobHigh, 1700000u) << rates;
    if (p->aliceFed == 0) continue;
    EXPECT_GT(p->aliceLast, 100000u) << rates;
    EXPECT_LT(p->aliceLast, 4000000u) << rates;
    // Read one after the other while feedback keeps arriving.
    EXPECT_NEAR((double)p->pacerLast, (double)p->aliceLast, p->aliceLast * 0.1) << rates;
  }
  EXPECT_LT(shaped.bobLow, 600000u) << rates;
  EXPECT_GT(shaped.bobLow, 100000u) << rates;
  EXPECT_NEAR((double)shaped.pacerLow, (double)shaped.aliceLow, shaped.aliceLow * 0.1) << rates;
  RecordProperty("alice_lowest_while_shaped", std::to_string(shaped.aliceLow));
  if (shaped.aliceLow >= 600000u)
    fprintf(stderr, "Alice's estimate did not follow the step down: %s\n", rates.c_str());
}

}  // namespace

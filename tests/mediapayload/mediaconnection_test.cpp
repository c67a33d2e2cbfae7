// The media connection over the UDP transport on loopback: construction
// limits and rollback, start with SDES keys (and a failing random source),
// two connections that connect to each other's descriptions, negotiate
// header extensions and carry RTP with the feedback type's elements, the
// FIR and local-source rules, path information, handles and the send path's
// dummy extensions.
#include "jex/mediapayload/jexmediaconnection.h"

#include <strings.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/rtp/jexrtpsessioninline.h"
#include "jex/utils/jexstringpair.h"
#include "rtp/rtpsessiontestutil.h"

namespace mediaconnection_test {

namespace {

class MediaPayloadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexMediaPayloadInitialize()); }
  void TearDown() override { JexMediaPayloadUninitialize(); }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

const uint32_t kTfr = JEX_MEDIA_PAYLOAD_KEY('#', 'T', 'F', 'R');
const uint32_t kSsq = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'S', 'Q');
const uint32_t kTws = JEX_MEDIA_PAYLOAD_KEY('#', 'T', 'W', 'S');
const uint32_t kAst = JEX_MEDIA_PAYLOAD_KEY('#', 'A', 'S', 'T');

// What one connection's owner saw.
struct Owner {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint16_t> sequences;
  std::vector<uint32_t> sessionSequences;
  std::vector<uint16_t> transportWide;  // 0 when the packet carried none
  std::vector<bool> sendTimes;          // whether it carried the absolute send time
  std::vector<bool> parsed;
  std::vector<size_t> payloadLengths;
};

void OnRtp(JexRtpSession* session, const JexRtpPacket* packet, const JexDataBuffer* payload, bool,
           const JexTransportAddress*, const JexTransportReceiveTime*) {
  auto* object = (JexMediaConnection*)JexRtpSessionGetOwner(session);
  JexMediaConnection* c = nullptr;
  JexMediaConnectionTryAcquire(&c, object);
  if (c == nullptr) return;
  JexMediaConnectionCountReceivedPacket(c, packet);
  JexMediaPayload mp;
  JexMediaPayloadConstruct(&mp, Heap());
  bool ok = JexMediaConnectionParseExtensionHeader(c, packet, &mp);
  uint32_t ssq = 0;
  const JexMediaPayloadDescription* d = JexMediaPayloadFind(&mp, kSsq);
  if (d != nullptr && d->data.length == 4) memcpy(&ssq, d->data.data, 4);
  bool tfrc = JexMediaPayloadFind(&mp, kTfr) != nullptr;
  uint16_t tws = 0;
  d = JexMediaPayloadFind(&mp, kTws);
  if (d != nullptr && d->data.length == 2) memcpy(&tws, d->data.data, 2);
  bool ast = JexMediaPayloadFind(&mp, kAst) != nullptr;
  JexMediaPayloadDestruct(&mp);
  auto* owner = (Owner*)c->owner;
  {
    std::lock_guard<std::mutex> l(owner->mutex);
    owner->sequences.push_back(packet->sequenceNumber);
    owner->sessionSequences.push_back(ssq);
    owner->transportWide.push_back(tws);
    owner->sendTimes.push_back(ast);
    owner->parsed.push_back(ok && tfrc);
    owner->payloadLengths.push_back(payload->length);
    owner->changed.notify_all();
  }
  JexMediaConnectionDestruct(&c);
}

// A local description: RTP component on 127.0.0.1 port 0, separate RTCP
// or multiplexed, the default header extensions and feedback, VP8 and
// ulpfec codecs.
struct Local {
  JexConnection d;
  Local(RtpSessionWorld* w, bool mux, bool encrypt = false) {
    JexConnectionConstruct(&d, 2, JEX_MEDIATYPE_Video, 2, Heap());
    d.rtcpMux = mux;
    for (int32_t index : {0, 1}) {
      if (index == 1 && mux) break;
      JexVector<JexTransportAddress> a = w->Addresses("127.0.0.1", 0);
      JexComponent c;
      JexComponentConstruct(&c, index, &a, Heap());
      if (encrypt && index == 0) JexComponentSetEncryptDescription(&c, "AES", "CM", 128);
      EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
      JexComponentDestruct(&c);
      JexTransportAddressVectorDestruct(&a);
    }
    EXPECT_TRUE(JexConnectionAddDefaultRtpExtensions(&d, false, Heap()));
    JexVector<JexSharedPtr> codecs;
    JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
    JexSharedPtr vp8, fec;
    JexMediaCodecConstruct(&vp8, JEX_MEDIATYPE_Video, "VP8", Heap());
    JexMediaCodecGet(&vp8)->clockRate = 90000;
    JexMediaCodecConstructUlpfec(&fec, JEX_MEDIATYPE_Video, 90000, Heap());
    JexVectorSharedVoidPtrPushBack(&codecs, &vp8);
    JexVectorSharedVoidPtrPushBack(&codecs, &fec);
    JexConnectionSetCodecs(&d, &codecs);
    JexConnectionAddDefaultRtcpFeedback(&d, Heap());
    JexSharedPtrDestruct(&vp8);
    JexSharedPtrDestruct(&fec);
    JexVectorSharedVoidPtrDestruct(&codecs);
  }
  ~Local() { JexConnectionDestruct(&d); }
};

class MediaConnectionTest : public ::testing::Test {
 protected:
  // The last reference goes inside B's receive callback; waitForIt: the
  // test then waits as an owner does before it ends what B's timers use.
  void LastReleaseInsideReceive(bool waitForIt);
  void SetUp() override {
    ASSERT_TRUE(world_.ok);
    memset(&config_, 0, sizeof config_);
    config_.rtcpMode = 1;
    config_.rtpReceived = &OnRtp;
    config_.timerManager = &world_.timers;
    config_.feedbackInterval = 100000000;
    config_.allocator = Heap();
  }
  JexMediaConnection* Make(const JexConnection* local, Owner* owner, JexAba* aba,
                           const char* name = "sess conn 2", const char* cname = "cname") {
    JexMediaConnection* c = nullptr;
    EXPECT_NE(JexMediaConnectionConstruct(&c, &config_, local, nullptr, cname, "Display", name, 1,
                                          nullptr, aba, nullptr, owner, Heap()),
              nullptr);
    return c;
  }
  // A remote description's RTP component, at a port nothing listens on.
  void AddRtpComponent(JexConnection* remote) {
    JexVector<JexTransportAddress> a = world_.Addresses("127.0.0.1", 9);
    JexComponent rtp;
    JexComponentConstruct(&rtp, 0, &a, Heap());
    JexVectorComponentPushBack(&remote->components, &rtp);
    JexComponentDestruct(&rtp);
    JexTransportAddressVectorDestruct(&a);
  }
  // Each connects to the other's description, as an offer and its answer;
  // the descriptions are the caller's to destruct.
  void ConnectEachOther(JexMediaConnection* a, JexMediaConnection* b, JexConnection* da,
                        JexConnection* db) {
    JexCriticalSectionEnter(&a->lock);
    ASSERT_NE(JexConnectionConstructCopy(da, &a->localDescription), nullptr);
    JexCriticalSectionLeave(&a->lock);
    JexCriticalSectionEnter(&b->lock);
    ASSERT_NE(JexConnectionConstructCopy(db, &b->localDescription), nullptr);
    JexCriticalSectionLeave(&b->lock);
    bool connected = false;
    ASSERT_TRUE(JexMediaConnectionConnect(a, db, true, true, &connected));
    EXPECT_TRUE(connected);
    ASSERT_TRUE(JexMediaConnectionConnect(b, da, true, false, &connected));
  }
  // Starts both, connects each to the other's description and enables a
  // for sending; the descriptions are the caller's to destruct.
  void StartAndConnect(JexMediaConnection* a, JexMediaConnection* b, JexConnection* da,
                       JexConnection* db) {
    bool ready = false;
    ASSERT_TRUE(JexMediaConnectionStart(a, nullptr, &ready));
    ASSERT_TRUE(JexMediaConnectionStart(b, nullptr, &ready));
    ASSERT_NO_FATAL_FAILURE(ConnectEachOther(a, b, da, db));
    JexMediaConnectionEnable(a);
  }
  RtpSessionWorld world_;
  JexMediaConnectionConfig config_;
};

TEST_F(MediaConnectionTest, ConstructionLimits) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexMediaConnection",
                         .onlyCategory = true});
  JexConnection bare;
  JexConnectionConstruct(&bare, 1, JEX_MEDIATYPE_Audio, 2, Heap());
  JexMediaConnection* c = nullptr;
  EXPECT_EQ(JexMediaConnectionConstruct(&c, &config_, &bare, nullptr, "c", "d", "audio conn", 1,
                                        nullptr, nullptr, nullptr, nullptr, Heap()),
            nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No RTP Component: audio conn"), 1);
  JexConnectionDestruct(&bare);

  Local local(&world_, true);
  int32_t before = JexMediaPayloadGetInstanceCount();
  std::string name255(255, 'n'), name256(256, 'n');
  EXPECT_EQ(JexMediaConnectionConstruct(&c, &config_, &local.d, nullptr, name256.c_str(), "d", "x",
                                        1, nullptr, nullptr, nullptr, nullptr, Heap()),
            nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "too long: max length 255"), 1);
  EXPECT_EQ(JexMediaConnectionConstruct(&c, &config_, &local.d, nullptr, "c", name256.c_str(),
                                        "x", 1, nullptr, nullptr, nullptr, nullptr, Heap()),
            nullptr);
  ASSERT_NE(JexMediaConnectionConstruct(&c, &config_, &local.d, nullptr, name255.c_str(),
                                        name255.c_str(), "x", 1, nullptr, nullptr, nullptr,
                                        nullptr, Heap()),
            nullptr);
  EXPECT_EQ(JexMediaPayloadGetInstanceCount(), before + 1);
  // Readers for the local entries: TFRC at id 6, transport-wide at 14.
  EXPECT_EQ(c->readers.entries[5].reader, &JexRtpExtensionHeaderReadTfrc);
  EXPECT_EQ(c->readers.entries[13].reader, &JexRtpExtensionHeaderReadTransportWideSequence);
  EXPECT_EQ(c->readers.entries[8].reader, nullptr);
  // Payload types handed out: VP8 96, ulpfec from the top of the dynamic
  // range (not 3, which belongs to GSM).
  EXPECT_EQ(c->localDescription.payloads.begin[0].payloadType, 96u);
  EXPECT_EQ(c->localDescription.payloads.begin[1].payloadType, 127u);
  EXPECT_STREQ(JexMediaConnectionGetRemoteAddressText(c), "unknown");
  JexMediaConnectionDestruct(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(JexMediaPayloadGetInstanceCount(), before);
  // An extension entry the connection reads, with an id it cannot serve.
  local.d.extensionHeaders.begin[0].id = 15;
  EXPECT_EQ(JexMediaConnectionConstruct(&c, &config_, &local.d, nullptr, "c", "d", "x", 1,
                                        nullptr, nullptr, nullptr, nullptr, Heap()),
            nullptr);
}

TEST_F(MediaConnectionTest, ConstructionRollsBack) {
  Local local(&world_, false);
  // Payload types are handed out best effort (a codec that cannot be listed
  // stays without one): construction is checked here without codecs.
  JexConnectionClearPayloads(&local.d);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMediaConnectionConfig config = config_;
    config.allocator = a;
    JexMediaConnection* c = nullptr;
    if (JexMediaConnectionConstruct(&c, &config, &local.d, &local.d, "c", "d", "n", 1, nullptr,
                                    nullptr, nullptr, nullptr, a) == nullptr)
      return false;
    JexMediaConnectionDestruct(&c);
    return true;
  });
}

TEST_F(MediaConnectionTest, HandlesCountReferences) {
  Local local(&world_, true);
  Owner owner;
  JexMediaConnection* a = Make(&local.d, &owner, nullptr);
  JexMediaConnection *b = nullptr, *none = nullptr, *d = nullptr;
  JexMediaConnectionConstructDefault(&none);
  EXPECT_FALSE(JexMediaConnectionEquals(&none, &none));
  JexMediaConnectionConstructCopy(&b, &a);
  EXPECT_TRUE(JexMediaConnectionEquals(&a, &b));
  EXPECT_EQ(a->referenceCount, 2);
  JexMediaConnectionAssign(&d, &b);
  EXPECT_EQ(a->referenceCount, 3);
  JexMediaConnectionAssign(&d, &none);
  EXPECT_EQ(a->referenceCount, 2);
  JexMediaConnectionDestruct(&b);
  JexMediaConnection* e = nullptr;
  JexMediaConnectionTryAcquire(&e, a);
  EXPECT_EQ(e, a);
  JexMediaConnectionDestruct(&e);
  JexMediaConnectionDestruct(&a);
}

bool FailingRandom(void*, JexSizeT) { return false; }

TEST_F(MediaConnectionTest, StartMakesSdesKeysAndFailsWithoutRandomBytes) {
  Local local(&world_, true, true);
  Owner owner;
  JexMediaConnection* c = Make(&local.d, &owner, nullptr);
  JexMediaConnectionSetRandomSource(&FailingRandom);
  bool ready = false;
  EXPECT_FALSE(JexMediaConnectionStart(c, nullptr, &ready));
  EXPECT_FALSE(c->started);
  EXPECT_FALSE(c->localDescription.masterKeysPresent);
  JexMediaConnectionSetRandomSource(nullptr);
  ASSERT_TRUE(JexMediaConnectionStart(c, nullptr, &ready));
  EXPECT_TRUE(ready);
  EXPECT_FALSE(c->gathering);
  ASSERT_TRUE(c->localDescription.masterKeysPresent);
  ASSERT_EQ(JexVectorGetSize(&c->localDescription.masterKeys.keys), 1u);
  EXPECT_EQ(c->localDescription.masterKeys.keys.begin[0].saltLength, 14u);
  EXPECT_EQ(c->localDescription.masterKeys.keys.begin[0].keyLength, 16u);
  // The local address was filled in from the socket.
  const JexComponent* rtp = JexConnectionFindComponent(&c->localDescription, 0);
  ASSERT_EQ(JexVectorGetSize(&rtp->addresses), 1u);
  EXPECT_NE(rtp->addresses.begin[0].socketAddress.port, 0u);
  JexMediaConnectionStop(c);
  EXPECT_FALSE(c->started);
  JexMediaConnectionDestruct(&c);
}

// A stream whose packets carry no extension header, one of another
// profile or one nothing is read from: a line of each kind with its first
// packet on the connection, not one a packet.
TEST_F(MediaConnectionTest, AnUnreadExtensionHeaderIsLoggedOnceAConnection) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexMediaConnection",
                         .onlyCategory = true});
  Local la(&world_, false);
  Owner oa;
  JexMediaConnection* a = Make(&la.d, &oa, nullptr, "A conn 2");
  ASSERT_NE(a, nullptr);
  const uint8_t unread[4] = {0, 0, 0, 0};
  for (uint16_t s = 0; s < 100; ++s) {
    TestRtp none(0x1234, s), profile(0x1234, s), empty(0x1234, s);
    profile.p.extensionFlag = true;
    profile.p.extensionProfile = 0x1000;
    empty.p.extensionFlag = true;
    empty.p.extensionProfile = JEX_RTP_EXTENSION_PROFILE_ONE_BYTE;
    empty.p.extension.block = JexDataBufferBlockAllocate(sizeof unread, Heap());
    empty.p.extension.data = JexDataBufferBlockGetBytes(empty.p.extension.block);
    memcpy(empty.p.extension.data, unread, sizeof unread);
    empty.p.extension.length = sizeof unread;
    for (TestRtp* r : {&none, &profile, &empty}) {
      JexMediaPayload mp;
      JexMediaPayloadConstruct(&mp, Heap());
      (void)JexMediaConnectionParseExtensionHeader(a, &r->p, &mp);
      JexMediaPayloadDestruct(&mp);
    }
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "no extension header"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "extension header has unknown type 1000"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "unable to parse extension header"), 1);
  JexMediaConnectionDestruct(&a);
}

TEST_F(MediaConnectionTest, TwoConnectionsCarryRtpWithExtensions) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexMediaConnection",
                         .onlyCategory = true});
  Local la(&world_, false), lb(&world_, false);
  JexAba aba;
  ASSERT_NE(JexAbaConstruct(&aba, nullptr, "aba", nullptr, false, nullptr, Heap()), nullptr);
  Owner oa, ob;
  JexMediaConnection* a = Make(&la.d, &oa, &aba, "A conn 2");
  JexMediaConnection* b = Make(&lb.d, &ob, nullptr, "B conn 2");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  bool ready = false;
  ASSERT_TRUE(JexMediaConnectionStart(a, nullptr, &ready));
  ASSERT_TRUE(JexMediaConnectionStart(b, nullptr, &ready));
  JexConnection da, db;
  ASSERT_NO_FATAL_FAILURE(ConnectEachOther(a, b, &da, &db));
  // Each kept the other's "nack pli" and "ccm fir": key frames are asked
  // for as the answer allows.
  EXPECT_EQ(a->session.rtcp.keyFrameRequests, JEX_RTCP_KEY_FRAME_PLI | JEX_RTCP_KEY_FRAME_FIR);
  EXPECT_EQ(b->session.rtcp.keyFrameRequests, JEX_RTCP_KEY_FRAME_PLI | JEX_RTCP_KEY_FRAME_FIR);
  EXPECT_EQ(a->sendIds[JEX_MCID_Tfrc], 6);
  EXPECT_EQ(a->sendIds[JEX_MCID_SessionSequence], 7);
  EXPECT_EQ(a->sendIds[JEX_MCID_TransportWideSequence], 14);
  EXPECT_EQ(a->sendIds[JEX_MCID_SelectedSourceIdentifier], JEX_MEDIA_CONNECTION_ID_UNSET);
  EXPECT_NE(a->idsInUse & (1u << 5), 0u);
  EXPECT_EQ(JexMediaConnectionGetProfile(a), 2u);
  std::string remote = JexMediaConnectionGetRemoteAddressText(a);
  EXPECT_EQ(remote.rfind("127.0.0.1", 0), 0u) << remote;

  JexMediaConnectionEnable(a);
  JexMediaConnectionEnable(a);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "has been enabled"), 1);
  // ABAFB: TFRC and session sequence on every packet, and beside them the
  // standard elements the peer negotiated, whichever estimate this side
  // works in: the absolute send time and the transport-wide number (7 + 3 +
  // 3 + 2 bytes and four element headers, 20 with padding).
  EXPECT_EQ(JexAbaGetFeedbackType(&aba), JEX_ABA_FEEDBACK_Abafb);
  std::vector<uint8_t> bytes(1000, 0x5a);
  TestBuffer payload(bytes);
  for (uint16_t s = 0; s < 3; ++s) {
    TestRtp header(0x1234, (uint16_t)(100 + s), 96, 9000u * s);
    EXPECT_EQ(
        JexMediaConnectionSendRtp(a, &header.p, nullptr, &payload.buffer, INT64_MAX, 7, nullptr),
        1000u + 12 + 4 + 20 + 28);
  }
  {
    std::unique_lock<std::mutex> l(ob.mutex);
    ASSERT_TRUE(ob.changed.wait_for(l, std::chrono::seconds(30),
                                    [&] { return ob.sequences.size() >= 3; }));
    EXPECT_EQ(ob.sequences[0], 100);
    EXPECT_TRUE(ob.parsed[0]);
    EXPECT_EQ(ob.sessionSequences[1], ob.sessionSequences[0] + 1);
    EXPECT_EQ(ob.transportWide[0], 1);
    EXPECT_EQ(ob.transportWide[2], 3);
    EXPECT_TRUE(ob.sendTimes[0] && ob.sendTimes[2]);
    EXPECT_EQ(ob.payloadLengths[2], 1000u);
  }
  EXPECT_EQ(b->receivedPackets, 3u);
  EXPECT_EQ(a->sentPackets, 3u);
  EXPECT_GT(JexRateTrackerGetRate(&a->sendRate), 0u);

  // Path information of both components.
  JexVector<JexMediaConnectionPathInfo> paths = {Heap(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(JexMediaConnectionGetTransportStats(a, &paths));
  ASSERT_EQ(JexVectorGetSize(&paths), 2u);
  EXPECT_EQ(paths.begin[0].component, 0);
  EXPECT_EQ(paths.begin[1].component, 1);
  EXPECT_EQ(paths.begin[0].active, 1);
  EXPECT_EQ(paths.begin[0].remote.port, JexConnectionFindComponent(&db, 0)->addresses.begin[0].socketAddress.port);
  EXPECT_EQ(paths.begin[0].interfaceType, JEX_NETWORKINTERFACETYPE_LOOPBACK);
  EXPECT_STREQ(paths.begin[0].kindName.text, "UDP");
  JexMediaConnectionPathInfoVectorDestruct(&paths);

  // FIR: a second request while one is outstanding sends nothing more.
  EXPECT_TRUE(JexMediaConnectionSendFir(a, 0x5555));
  EXPECT_TRUE(JexMediaConnectionSendFir(a, 0x5555));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Already sending FIR for source 21845"), 1);
  // The local receiver alone is not removed.
  EXPECT_TRUE(JexMediaConnectionRemoveLocalSource(a, 1, "bye"));
  EXPECT_EQ(JexRtcpSessionGetLocalMemberCount(&a->session.rtcp), 1u);
  // Nor does the local receiver say goodbye while it is the only member;
  // an SSRC that is not a local member has no goodbye to say.
  uint32_t receiver = 0;
  ASSERT_TRUE(JexRtcpSessionGetLocalReceiverSsrc(&a->session.rtcp, &receiver));
  EXPECT_TRUE(JexMediaConnectionByeLocalSsrc(a, receiver, nullptr));
  EXPECT_EQ(JexRtcpSessionGetLocalMemberCount(&a->session.rtcp), 1u);
  EXPECT_FALSE(JexMediaConnectionByeLocalSsrc(a, 0x7777, nullptr));

  JexMediaConnectionDisable(a);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "has been disabled"), 1);
  JexMediaConnectionStop(a);
  EXPECT_FALSE(a->enabled);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "has been stopped"), 1);
  EXPECT_STREQ(JexMediaConnectionGetRemoteAddressText(a), "unknown");
  {
    // A stopped session answers no address query: default path records.
    JexTestLogCapture rtpLog({.filter = "all@all", .category = "JexRtp", .onlyCategory = true});
    JexVector<JexMediaConnectionPathInfo> stopped = {Heap(), nullptr, nullptr, nullptr};
    ASSERT_TRUE(JexMediaConnectionGetTransportStats(a, &stopped));
    ASSERT_EQ(JexVectorGetSize(&stopped), 2u);
    EXPECT_EQ(stopped.begin[0].active, 0);
    EXPECT_EQ(stopped.begin[1].interfaceType, JEX_NETWORKINTERFACETYPE_NOTAPPLICABLE);
    EXPECT_EQ(stopped.begin[0].localText.length, 0u);
    EXPECT_GE(rtpLog.Count(JEX_LOGLEVEL_ERROR,
                           "A conn 2: Can't get active RTP receive address from stopped session"),
              1);
    JexMediaConnectionPathInfoVectorDestruct(&stopped);
  }
  JexConnectionDestruct(&da);
  JexConnectionDestruct(&db);
  // Stopped before the last reference goes, so that no receive callback
  // holds the last one.
  JexMediaConnectionStop(b);
  JexMediaConnectionDestruct(&b);
  JexMediaConnectionDestruct(&a);
  JexAbaDestruct(&aba);
}

// The owner drops its only reference inside the connection's own receive
// callback (as a client does when a connectivity failure ends the
// connection): the session still holds its callback guard there, so the
// connection goes only once the callback has returned (AddressSanitizer
// fails a read of the freed session otherwise).
struct LastHolder {
  std::mutex mutex;
  std::condition_variable changed;
  JexMediaConnection* held = nullptr;
  int released = 0;
  int lingerMs = 0;  // how long the callback goes on after the release
};
LastHolder g_lastHolder;

void ReleaseInsideReceive(JexRtpSession*, const JexRtpPacket*, const JexDataBuffer*, bool,
                          const JexTransportAddress*, const JexTransportReceiveTime*) {
  JexMediaConnection* c = nullptr;
  {
    std::lock_guard<std::mutex> l(g_lastHolder.mutex);
    c = g_lastHolder.held;
    g_lastHolder.held = nullptr;
  }
  if (c == nullptr) return;
  JexMediaConnectionDestruct(&c);  // the last reference
  int linger = 0;
  {
    std::lock_guard<std::mutex> l(g_lastHolder.mutex);
    ++g_lastHolder.released;
    linger = g_lastHolder.lingerMs;
    g_lastHolder.changed.notify_all();
  }
  // The callback goes on a while: the release waits until it returns.
  if (linger > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger));
}

void MediaConnectionTest::LastReleaseInsideReceive(bool waitForIt) {
  Local la(&world_, true), lb(&world_, true);
  Owner oa, ob;
  JexMediaConnection* a = Make(&la.d, &oa, nullptr, "A conn 2");
  config_.rtpReceived = &ReleaseInsideReceive;
  JexMediaConnection* b = Make(&lb.d, &ob, nullptr, "B conn 2");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  const int32_t before = JexMediaPayloadGetInstanceCount();
  JexConnection da, db;
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(a, b, &da, &db));
  {
    std::lock_guard<std::mutex> l(g_lastHolder.mutex);
    g_lastHolder.held = b;  // the test's reference is the callback's now
    g_lastHolder.released = 0;
    g_lastHolder.lingerMs = waitForIt ? 300 : 0;
  }
  b = nullptr;
  std::vector<uint8_t> bytes(200, 0x5a);
  TestBuffer payload(bytes);
  bool released = false;
  for (uint16_t s = 0; s < 300 && !released; ++s) {
    TestRtp header(0x1234, (uint16_t)(100 + s), 96, 9000u * s);
    JexMediaConnectionSendRtp(a, &header.p, nullptr, &payload.buffer, INT64_MAX, 7, nullptr);
    std::unique_lock<std::mutex> l(g_lastHolder.mutex);
    released = g_lastHolder.changed.wait_for(l, std::chrono::milliseconds(100),
                                             [] { return g_lastHolder.released > 0; });
  }
  EXPECT_TRUE(released);
  {
    std::lock_guard<std::mutex> l(g_lastHolder.mutex);
    if (g_lastHolder.held != nullptr) JexMediaConnectionDestruct(&g_lastHolder.held);
  }
  if (waitForIt) {
    // The wait returns once B has gone, while the callback that held its
    // release back still lingered when the wait began.
    EXPECT_TRUE(JexMediaConnectionWaitForHeldReleases(60 * JEX_TIME_NANOSECONDS_PER_SECOND));
    EXPECT_EQ(JexMediaPayloadGetInstanceCount(), before - 1);
  }
  // B goes on the socket thread once its callback has returned.
  for (int i = 0; i < 3000 && JexMediaPayloadGetInstanceCount() > before - 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(JexMediaPayloadGetInstanceCount(), before - 1);
  JexConnectionDestruct(&da);
  JexConnectionDestruct(&db);
  JexMediaConnectionStop(a);
  JexMediaConnectionDestruct(&a);
}

TEST_F(MediaConnectionTest, TheLastReleaseInsideItsOwnCallbackWaitsForTheCallback) {
  LastReleaseInsideReceive(false);
}

// An owner that ends its timer manager while a socket thread's callback
// still holds a connection's release back waits for that release: the
// connection stops its RTP session's timers when it goes, and a manager
// freed before read freed memory.
TEST_F(MediaConnectionTest, AnOwnerWaitsForAReleaseACallbackHeldBack) {
  LastReleaseInsideReceive(true);
}

TEST_F(MediaConnectionTest, ConnectNeedsRtcpUnlessMultiplexed) {
  Local local(&world_, false), muxed(&world_, true);
  Owner owner;
  JexMediaConnection* c = Make(&local.d, &owner, nullptr);
  bool ready = false;
  ASSERT_TRUE(JexMediaConnectionStart(c, nullptr, &ready));
  // The remote side offers no RTCP component while ours is not multiplexed.
  EXPECT_FALSE(JexMediaConnectionConnect(c, &muxed.d, false, true, nullptr));
  JexConnection none;
  JexConnectionConstruct(&none, 2, JEX_MEDIATYPE_Video, 2, Heap());
  EXPECT_FALSE(JexMediaConnectionConnect(c, &none, false, true, nullptr));
  JexConnectionDestruct(&none);
  JexMediaConnectionDestruct(&c);
}

TEST_F(MediaConnectionTest, EncryptedEntryIdWins) {
  Local local(&world_, true);
  Owner owner;
  JexMediaConnection* c = Make(&local.d, &owner, nullptr);
  // Remote: plain TFRC with id 6, then its encrypted wrapper with id 9; a
  // second plain absolute-send-time entry does not replace the first.
  JexConnection remote;
  JexConnectionConstruct(&remote, 2, JEX_MEDIATYPE_Video, 2, Heap());
  auto add = [&](const char* uri, int32_t id, const char* wrapped) {
    JexRtpExtensionHeaderDescription e;
    JexRtpExtensionHeaderDescriptionConstruct(&e, uri, id, Heap());
    if (wrapped != nullptr) JexVectorStringPairPushBackCStr(&e.properties, wrapped, "", Heap());
    JexVectorRtpExtensionHeaderDescriptionPushBack(&remote.extensionHeaders, &e);
    JexRtpExtensionHeaderDescriptionDestruct(&e);
  };
  add(JexRtpExtensionUriTfrc(), 6, nullptr);
  add(JexRtpExtensionUriEncrypt(), 9, JexRtpExtensionUriTfrc());
  add(JexRtpExtensionUriAbsSendTime(), 4, nullptr);
  add(JexRtpExtensionUriAbsSendTime(), 5, nullptr);
  AddRtpComponent(&remote);
  bool ready = false;
  ASSERT_TRUE(JexMediaConnectionStart(c, nullptr, &ready));
  EXPECT_TRUE(JexMediaConnectionConnect(c, &remote, false, true, nullptr));
  EXPECT_EQ(c->sendIds[JEX_MCID_Tfrc], 9);
  EXPECT_EQ(c->sendIds[JEX_MCID_AbsSendTime], 4);
  JexConnectionDestruct(&remote);
  JexMediaConnectionDestruct(&c);
}

// An element goes out only under an id both sides agreed on: of the
// remote list, the kinds the local one lists too (a MID or stream id the
// peer listed on its own is not sent), and the peer's transport-wide
// numbers are answered where its description takes the feedback.
TEST_F(MediaConnectionTest, OnlyWhatBothSidesListIsSent) {
  Local local(&world_, true);
  // The local list without the MID and the stream id.
  JexVector<JexRtpExtensionHeaderDescription>* list = &local.d.extensionHeaders;
  JexRtpExtensionHeaderDescription* kept = list->begin;
  for (JexRtpExtensionHeaderDescription* e = list->begin; e != list->end; ++e) {
    if (JexStringEqualCStr(&e->uri, JexRtpExtensionUriMid()) ||
        JexStringEqualCStr(&e->uri, JexRtpExtensionUriStreamId())) {
      JexRtpExtensionHeaderDescriptionDestruct(e);
      continue;
    }
    if (kept != e) memcpy((void*)kept, (const void*)e, sizeof *e);
    ++kept;
  }
  list->end = kept;
  Owner owner;
  JexMediaConnection* c = Make(&local.d, &owner, nullptr);
  JexConnection remote;
  JexConnectionConstruct(&remote, 2, JEX_MEDIATYPE_Video, 2, Heap());
  auto add = [&](const char* uri, int32_t id) {
    JexRtpExtensionHeaderDescription e;
    JexRtpExtensionHeaderDescriptionConstruct(&e, uri, id, Heap());
    JexVectorRtpExtensionHeaderDescriptionPushBack(&remote.extensionHeaders, &e);
    JexRtpExtensionHeaderDescriptionDestruct(&e);
  };
  add(JexRtpExtensionUriMid(), 1);
  add(JexRtpExtensionUriAbsSendTime(), 3);
  add(JexRtpExtensionUriStreamId(), 4);
  add(JexRtpExtensionUriTransportWideSequence(), 5);
  remote.extensionHeadersPresent = true;
  AddRtpComponent(&remote);
  bool ready = false;
  ASSERT_TRUE(JexMediaConnectionStart(c, nullptr, &ready));
  EXPECT_TRUE(JexMediaConnectionConnect(c, &remote, false, true, nullptr));
  EXPECT_EQ(c->sendIds[JEX_MCID_Mid], JEX_MEDIA_CONNECTION_ID_UNSET);
  EXPECT_EQ(c->sendIds[JEX_MCID_StreamId], JEX_MEDIA_CONNECTION_ID_UNSET);
  EXPECT_EQ(c->sendIds[JEX_MCID_AbsSendTime], 3);
  EXPECT_EQ(c->sendIds[JEX_MCID_TransportWideSequence], 5);
  auto tracked = [&] {
    JexCriticalSectionEnter(&c->session.lock);
    JexSizeT n = JexVectorGetSize(&c->session.rtcp.transportTracker.slots);
    JexCriticalSectionLeave(&c->session.lock);
    return n;
  };
  EXPECT_EQ(tracked(), 0u) << "the remote takes no transport-wide feedback";
  JexFeedbackMessage m;
  ASSERT_NE(JexFeedbackMessageConstruct(&m, "abafb", Heap()), nullptr);
  ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&remote.feedbackMessages, &m));
  JexFeedbackMessageDestruct(&m);
  ASSERT_NE(JexFeedbackMessageConstruct(&m, "transport-cc", Heap()), nullptr);
  ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&remote.feedbackMessages, &m));
  JexFeedbackMessageDestruct(&m);
  remote.feedbackMessagesPresent = true;
  EXPECT_TRUE(JexMediaConnectionConnect(c, &remote, false, true, nullptr));
  EXPECT_GT(tracked(), 0u) << "answered, though the estimate works from the service's own";
  JexConnectionDestruct(&remote);
  JexMediaConnectionDestruct(&c);
}

// The answer's `nack` is read per codec: the packets of a codec it lists
// without it (as the library lists every audio codec) take no NACK, while
// the connection as a whole still does.
TEST_F(MediaConnectionTest, NacksAreTakenPerCodecOfTheAnswer) {
  Local local(&world_, true);
  Owner owner;
  JexMediaConnection* c = Make(&local.d, &owner, nullptr);
  JexConnection remote;
  JexConnectionConstruct(&remote, 2, JEX_MEDIATYPE_Video, 2, Heap());
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
  JexSharedPtr vp8, fec;
  JexMediaCodecConstruct(&vp8, JEX_MEDIATYPE_Video, "VP8", Heap());
  JexMediaCodecGet(&vp8)->clockRate = 90000;  // as the local one
  JexMediaCodecConstructUlpfec(&fec, JEX_MEDIATYPE_Video, 90000, Heap());
  JexFeedbackMessage m;
  ASSERT_NE(JexFeedbackMessageConstruct(&m, "nack", Heap()), nullptr);
  ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&JexMediaCodecGet(&vp8)->feedbackMessages, &m));
  JexFeedbackMessageDestruct(&m);
  ASSERT_NE(JexFeedbackMessageConstruct(&m, "abafb", Heap()), nullptr);
  ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&remote.feedbackMessages, &m));
  JexFeedbackMessageDestruct(&m);
  remote.feedbackMessagesPresent = true;
  JexVectorSharedVoidPtrPushBack(&codecs, &vp8);
  JexVectorSharedVoidPtrPushBack(&codecs, &fec);
  ASSERT_TRUE(JexConnectionSetCodecs(&remote, &codecs));
  AddRtpComponent(&remote);
  // Before any answer every payload type takes them.
  EXPECT_TRUE(JexMediaConnectionTakesNackFor(c, 100));
  bool ready = false;
  ASSERT_TRUE(JexMediaConnectionStart(c, nullptr, &ready));
  EXPECT_TRUE(JexMediaConnectionConnect(c, &remote, true, true, nullptr));
  uint32_t vp8Type = JEX_PAYLOAD_TYPE_NONE, fecType = JEX_PAYLOAD_TYPE_NONE;
  for (const JexPayloadEntry* e = c->localDescription.payloads.begin;
       e != c->localDescription.payloads.end; ++e) {
    const char* name = JexStringGetCStr(&JexMediaCodecGet(&e->codec)->name);
    if (strcasecmp(name, "VP8") == 0) vp8Type = e->payloadType;
    if (strcasecmp(name, "ulpfec") == 0) fecType = e->payloadType;
  }
  EXPECT_LT(vp8Type, 128u);
  EXPECT_LT(fecType, 128u);
  EXPECT_TRUE(c->nackTaken);
  EXPECT_TRUE(JexMediaConnectionTakesNackFor(c, vp8Type));
  EXPECT_FALSE(JexMediaConnectionTakesNackFor(c, fecType));
  EXPECT_TRUE(JexMediaConnectionTakesNackFor(c, JEX_PAYLOAD_TYPE_NONE));  // the connection's
  JexSharedPtrDestruct(&vp8);
  JexSharedPtrDestruct(&fec);
  JexVectorSharedVoidPtrDestruct(&codecs);
  JexConnectionDestruct(&remote);
  JexMediaConnectionDestruct(&c);
}

TEST_F(MediaConnectionTest, DummyExtensionsMatchTheFeedbackType) {
  Local local(&world_, true);
  Owner owner;
  JexAba aba;
  ASSERT_NE(JexAbaConstruct(&aba, nullptr, "aba", nullptr, false, nullptr, Heap()), nullptr);
  JexMediaConnection* c = Make(&local.d, &owner, &aba);
  c->sendIds[JEX_MCID_Tfrc] = 6;
  c->sendIds[JEX_MCID_SessionSequence] = 7;
  TestRtp h(1, 1);
  ASSERT_TRUE(JexMediaConnectionAddDummyExtensionHeaders(c, &h.p, nullptr));
  EXPECT_TRUE(h.p.extensionFlag);
  EXPECT_EQ(h.p.extensionProfile, 0xBEDE);
  EXPECT_EQ(h.p.extension.length, 12u);
  EXPECT_EQ(aba.sessionSequence, 0u);  // no counter moved
  // REMB without an absolute-send-time id: no element, flag cleared.
  JexAbaSetFeedbackType(&aba, JEX_ABA_FEEDBACK_Remb);
  TestRtp g(1, 2);
  g.p.extensionFlag = true;
  ASSERT_TRUE(JexMediaConnectionAddDummyExtensionHeaders(c, &g.p, nullptr));
  EXPECT_FALSE(g.p.extensionFlag);
  // A caller's 3-byte element alone: finished to 4 bytes, the caller's
  // buffer untouched.
  JexDataBuffer caller;
  JexDataBufferConstructDefault(&caller);
  uint8_t element[2] = {1, 2};
  ASSERT_TRUE(JexRtpExtensionHeaderAddElement(&caller, 3, element, 2, Heap()));
  TestRtp k(1, 3);
  ASSERT_TRUE(JexMediaConnectionAddDummyExtensionHeaders(c, &k.p, &caller));
  EXPECT_EQ(k.p.extension.length, 4u);
  EXPECT_EQ(caller.length, 3u);
  JexDataBufferDestruct(&caller);
  JexMediaConnectionDestruct(&c);
  JexAbaDestruct(&aba);
}

// The lengths of the RTP datagrams (payload type 96) a connection took in.
struct Datagrams {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> lengths;
};
Datagrams g_datagrams;

void OnDatagram(JexRtpSession*, const JexTransportReceiveTime*, const uint8_t* data,
                JexSizeT length) {
  if (length < 12 || data[0] >> 6 != 2 || (data[1] & 0x7f) != 96) return;
  std::lock_guard<std::mutex> l(g_datagrams.mutex);
  g_datagrams.lengths.push_back(length);
  g_datagrams.changed.notify_all();
}

// What the send path counts of a packet is the datagram it leaves in: the
// figure asked for before the send, the figure the send reports and what
// the peer's socket takes in (with IPv4 and UDP's 28 bytes) agree, for
// each feedback type's elements, a caller's own element, CSRCs and
// padding.
TEST_F(MediaConnectionTest, WhatASendCountsIsTheDatagramOnTheWire) {
  Local la(&world_, true), lb(&world_, true);
  Owner oa, ob;
  JexAba aba;
  ASSERT_NE(JexAbaConstruct(&aba, nullptr, "aba", nullptr, false, nullptr, Heap()), nullptr);
  JexMediaConnection* a = Make(&la.d, &oa, &aba, "A conn 2");
  config_.receiveHook = &OnDatagram;
  JexMediaConnection* b = Make(&lb.d, &ob, nullptr, "B conn 2");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  JexConnection da, db;
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(a, b, &da, &db));
  {
    std::lock_guard<std::mutex> l(g_datagrams.mutex);
    g_datagrams.lengths.clear();
  }
  // ABAFB: TFRC 8, the absolute send time 4, the session sequence 4 and the
  // transport-wide number 3, 20 with padding; REMB: the standard two, 8.
  struct Case {
    const char* what;
    int32_t feedback;
    bool mid;  // the caller's MID element "1" (2 bytes)
    uint32_t csrcs;
    uint8_t padding;
    size_t payload;
    uint64_t wire;
    uint32_t overhead;  // of a packet whose sender writes the MID
  } cases[] = {
      {"ABAFB", JEX_ABA_FEEDBACK_Abafb, false, 0, 0, 1000, 1000 + 12 + 24 + 28, 12 + 28 + 28},
      {"ABAFB, MID", JEX_ABA_FEEDBACK_Abafb, true, 0, 0, 1000, 1000 + 12 + 28 + 28, 12 + 28 + 28},
      {"ABAFB, padding alone", JEX_ABA_FEEDBACK_Abafb, false, 0, 255, 0, 12 + 24 + 255 + 28,
       12 + 28 + 28},
      {"ABAFB, two CSRCs", JEX_ABA_FEEDBACK_Abafb, false, 2, 0, 100, 100 + 12 + 8 + 24 + 28,
       12 + 28 + 28},
      {"REMB", JEX_ABA_FEEDBACK_Remb, false, 0, 0, 1000, 1000 + 12 + 12 + 28, 12 + 16 + 28},
      {"REMB, MID", JEX_ABA_FEEDBACK_Remb, true, 0, 0, 1000, 1000 + 12 + 16 + 28, 12 + 16 + 28},
  };
  uint16_t seq = 100;
  size_t sent = 0;
  std::vector<uint64_t> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JexAbaSetFeedbackType(&aba, c.feedback);
    TestRtp header(0x1234, seq++, 96, 0);
    for (uint32_t i = 0; i < c.csrcs; ++i) ASSERT_TRUE(JexRtpPacketAddCsrc(&header.p, 7 + i));
    header.p.paddingCount = c.padding;
    TestBuffer payload(std::vector<uint8_t>(c.payload, 0x5a));
    JexDataBuffer mid;
    JexDataBufferConstructDefault(&mid);
    const uint8_t one = '1';
    if (c.mid) {
      ASSERT_TRUE(JexRtpExtensionHeaderAddElement(&mid, 1, &one, 1, Heap()));
    }
    const JexDataBuffer* extension = c.mid ? &mid : nullptr;
    EXPECT_EQ(JexMediaConnectionGetWireSize(a, &header.p, extension, c.payload), c.wire);
    EXPECT_EQ(
        JexMediaConnectionSendRtp(a, &header.p, extension, &payload.buffer, INT64_MAX, 7, nullptr),
        c.wire);
    EXPECT_EQ(JexMediaConnectionGetPacketOverhead(a, 2), c.overhead);
    EXPECT_EQ(JexMediaConnectionGetDatagramOverhead(a), 28u);
    expected.push_back(c.wire);
    ++sent;
    // The send that also says what of it is the RTP packet: the datagram's
    // payload, the figure less IPv4 and UDP.
    uint32_t rtp = 0;
    header.p.sequenceNumber = seq++;
    EXPECT_EQ(JexMediaConnectionSendRtpCounted(a, &header.p, extension, &payload.buffer, INT64_MAX,
                                               7, nullptr, &rtp),
              c.wire);
    EXPECT_EQ(rtp, c.wire - 28);
    JexDataBufferDestruct(&mid);
    expected.push_back(c.wire);
    ++sent;
  }
  {
    std::unique_lock<std::mutex> l(g_datagrams.mutex);
    ASSERT_TRUE(g_datagrams.changed.wait_for(l, std::chrono::seconds(30),
                                             [&] { return g_datagrams.lengths.size() >= sent; }));
    for (size_t i = 0; i < sent; ++i) {
      SCOPED_TRACE(cases[i / 2].what);
      EXPECT_EQ(g_datagrams.lengths[i] + 28, expected[i]);
    }
  }
  JexConnectionDestruct(&da);
  JexConnectionDestruct(&db);
  JexMediaConnectionStop(a);
  JexMediaConnectionStop(b);
  JexMediaConnectionDestruct(&a);
  JexMediaConnectionDestruct(&b);
  JexAbaDestruct(&aba);
}

TEST(MediaPayloadModule, StartsAndRegistersItsCategories) {
  ASSERT_TRUE(JexMediaPayloadInitialize());
  for (const char* name : {"JexMediaPayload", "JexMediaConnection", "JexDelayDiffTracker",
                           "JexAba", "JexAbaAlgorithm", "JexTfrcLoss", "JexRedRtp",
                           "JexEnergyRanker", "JexFec"})
    EXPECT_NE(JexLogFindCategory(name), JEX_LOGCATEGORY_INVALID) << name;
  EXPECT_TRUE(JexLogCategoryHasGroup(JexLogFindCategory("JexAba"), "Aba"));
  JexMediaPayloadUninitialize();
}

}  // namespace

}  // namespace mediaconnection_test

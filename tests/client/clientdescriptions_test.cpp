// The signalled form of a media connection: a connection record with every
// part a peer announces (ICE credentials, components with SRTP records,
// SDES keys, payloads, feedback, header extensions, a DTLS fingerprint and
// role) goes to a media description and back unchanged; records the
// description cannot hold are refused. The media session's small owner
// operations around it: session bandwidth, rates without an estimator,
// resource-manager forwards without a manager, dynamic sources.
#include "jex/client/jexclientmediasession.h"

#include <gtest/gtest.h>

#include <cstring>

#include "jex/mediapayload/jexpayloadtypemanager.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "rtp/rtpsessiontestutil.h"

// The fixture brings up the client module and a test world, then fills one video connection,
// full_, which the first two tests work from. The round-trip test turns full_ into a description,
// checks that, builds a second connection from it and compares the two. The refusal test spoils
// one field in a fresh copy of full_ per case, so the shared record stays whole. The last test
// leaves full_ alone and drives its own session on the world's timers. These records are
// constructed and destructed by explicit calls, so each successful construct needs its matching
// destruct.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

// Initialization runs as the object is constructed, and its result decides whether the destructor
// uninitializes, so a failed start is not followed by a shutdown.
struct ClientModule {
  bool ok = JexClientInitialize();
  ~ClientModule() {
    if (ok) JexClientUninitialize();
  }
};

// A video connection with every signalled part set.
void BuildFull(RtpSessionWorld* w, JexConnection* d) {
  // The ASSERT macros return without a value, so a helper that uses them has to return void; the
  // record is therefore filled through the pointer.
  ASSERT_NE(JexConnectionConstruct(d, 7, JEX_MEDIATYPE_Video, JEX_RTP_PROFILE_AVPF, Heap()),
            nullptr);
  JexStringAssignCStr(&d->iceUsername, "ufrag");
  d->iceUsernamePresent = true;
  JexStringAssignCStr(&d->icePassword, "a-password-of-some-length");
  d->icePasswordPresent = true;
  d->rtcpMux = true;
  d->dtlsOffered = true;
  d->setupRole = JEX_DTLS_SETUP_ACTPASS;
  d->setupRolePresent = true;
  // The push order matters: the round-trip test reads transport 0 as the RTP one and transport 1
  // as the RTCP one. The port, 5000 plus the component index, differs between the two, so swapped
  // addresses would show.
  for (int32_t index : {JEX_COMPONENT_RTP, JEX_COMPONENT_RTCP}) {
    JexVector<JexTransportAddress> a = w->Addresses("127.0.0.1", 5000 + index);
    JexComponent c;
    JexComponentConstruct(&c, index, &a, Heap());
    // Just the RTP component gets the SRTP records, so one connection covers both states:
    // hasAuthentication is expected true on transport 0 and false on transport 1.
    if (index == JEX_COMPONENT_RTP) {
      EXPECT_TRUE(JexComponentSetAuthDescription(&c, "SHA-1", "HMAC", 160, 80));
      EXPECT_TRUE(JexComponentSetEncryptDescription(&c, "AES", "CM", 128));
    }
    EXPECT_TRUE(JexVectorComponentPushBack(&d->components, &c));
    // The local component and its addresses are released in each round while the tests read the
    // pushed element later, so the connection's vector must hold its own contents.
    JexComponentDestruct(&c);
    JexTransportAddressVectorDestruct(&a);
  }
  uint8_t key[16], salt[14];
  // The key bytes run from 1 to 16 and the salt bytes from 0xF0 down to 0xE3. The ranges share no
  // value, so bytes taken from the wrong one are recognizable: masterKey[15] has to be 16.
  for (int i = 0; i < 16; ++i) key[i] = (uint8_t)(i + 1);
  for (int i = 0; i < 14; ++i) salt[i] = (uint8_t)(0xF0 - i);
  JexMasterKeyList list;
  JexMasterKeyListConstruct(&list, Heap());
  JexMasterKey k;
  JexMasterKeyConstruct(&k, salt, sizeof salt, key, sizeof key, Heap());
  k.lifeTime = 1u << 20;
  k.mkiPresent = true;
  JexStringAssignCStr(&k.mki, "1");
  // The MKI length is a value of its own and not the number of characters in the text: here the
  // text "1" goes with length 4, and both must come back.
  k.mkiLength = 4;
  EXPECT_TRUE(JexVectorMasterKeyPushBack(&list.keys, &k));
  JexMasterKeyDestruct(&k);
  EXPECT_TRUE(JexConnectionSetMasterKeys(d, &list));
  JexMasterKeyListDestruct(&list);
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
  JexSharedPtr vp8, rtx;
  JexMediaCodecConstruct(&vp8, JEX_MEDIATYPE_Video, "VP8", Heap());
  JexMediaCodecGet(&vp8)->clockRate = 90000;
  JexMediaCodecConstructRtx(&rtx, JEX_MEDIATYPE_Video, 90000, Heap());
  // The retransmission codec points at VP8 and VP8 is given no pointer back, so these shared
  // pointers form no cycle and the releases below can drop the local references.
  JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, &vp8);
  JexVectorSharedVoidPtrPushBack(&codecs, &vp8);
  JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
  // No payload type is chosen here; the round-trip test reads the one it looks up from
  // full_.payloads.
  EXPECT_TRUE(JexConnectionSetCodecs(d, &codecs));
  JexSharedPtrDestruct(&vp8);
  JexSharedPtrDestruct(&rtx);
  JexVectorSharedVoidPtrDestruct(&codecs);
  EXPECT_TRUE(JexConnectionAddDefaultRtcpFeedback(d, Heap()));
  EXPECT_TRUE(JexConnectionAddDefaultRtpExtensions(d, false, Heap()));
  uint8_t digest[32];
  // The bytes are 0, 7, 14 and so on up to 31 * 7 = 217, so none wraps. The first is zero, so the
  // digest has to travel by its length: handling it as terminated text would leave it empty.
  for (int i = 0; i < 32; ++i) digest[i] = (uint8_t)(i * 7);
  JexFingerprint f;
  JexFingerprintConstruct(&f, "sha-256", digest, sizeof digest, Heap());
  EXPECT_TRUE(JexVectorFingerprintPushBack(&d->fingerprints, &f));
  d->fingerprintsPresent = true;
  JexFingerprintDestruct(&f);
}

class ClientDescriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.ok);
    ASSERT_TRUE(world_.ok);
    BuildFull(&world_, &full_);
  }
  void TearDown() override { JexConnectionDestruct(&full_); }

  // Members are destroyed in reverse order and TearDown runs before that, so full_ is released
  // while the world and the module still exist. Keep module_ first.
  ClientModule module_;
  RtpSessionWorld world_;
  JexConnection full_;
};

TEST_F(ClientDescriptionsTest, ConnectionRoundTripsThroughItsSignalledForm) {
  JexMediaDescription m;
  // The conversion constructs m itself, so m goes in uninitialized, and after a true result the
  // caller must destruct it. The refusal test does not destruct its description after a false
  // result.
  ASSERT_TRUE(JexClientMediaSessionDescriptionFromConnection(&m, &full_, Heap()));
  EXPECT_EQ(m.connectionId, 7u);
  EXPECT_EQ(m.mediaKind, JEX_MEDIADESCRIPTION_KIND_Video);
  EXPECT_EQ(m.profile, JEX_MEDIADESCRIPTION_PROFILE_Avpf);
  EXPECT_TRUE(m.hasIceUserFragment && m.hasIcePassword && m.dtls && m.rtcpMux);
  EXPECT_TRUE(m.hasSetupRole);
  EXPECT_EQ(m.setupRole, JEX_DTLS_SETUP_ACTPASS);
  ASSERT_EQ(JexVectorGetSize(&m.transports), 2u);
  EXPECT_TRUE(m.transports.begin[0].hasAuthentication);
  EXPECT_STREQ(JexMediaTransportDescriptionGetCipher(&m.transports.begin[0]), "AES");
  // The 80 is the last argument given to JexComponentSetAuthDescription, not the 160 before it.
  EXPECT_EQ(JexMediaTransportDescriptionGetAuthTagBits(&m.transports.begin[0]), 80u);
  EXPECT_FALSE(m.transports.begin[1].hasAuthentication);
  EXPECT_EQ(JexVectorGetSize(&m.transports.begin[1].addresses), 1u);
  ASSERT_EQ(JexVectorGetSize(&m.crypto), 1u);
  EXPECT_EQ(m.crypto.begin[0].masterKeyLength, 16u);
  EXPECT_EQ(m.crypto.begin[0].masterSaltLength, 14u);
  EXPECT_EQ(m.crypto.begin[0].masterKey[15], 16);
  EXPECT_TRUE(m.crypto.begin[0].hasMki);
  EXPECT_EQ(m.crypto.begin[0].lifetime, 1u << 20);
  EXPECT_EQ(JexVectorGetSize(&m.codecs), 2u);
  EXPECT_TRUE(m.hasFeedback && m.hasHeaderExtensions && m.hasFingerprints);
  EXPECT_EQ(JexVectorGetSize(&m.headerExtensions), JexVectorGetSize(&full_.extensionHeaders));
  ASSERT_EQ(JexVectorGetSize(&m.fingerprints), 1u);
  EXPECT_EQ(m.fingerprints.begin[0].length, 32u);
  EXPECT_EQ(m.fingerprints.begin[0].bytes[31], (uint8_t)(31 * 7));

  JexConnection back;
  ASSERT_TRUE(JexClientMediaSessionConnectionFromDescription(&back, &m, Heap()));
  EXPECT_TRUE(JexConnectionEqual(&back, &full_));
  // The parts are also compared one by one, so the test does not depend on how much
  // JexConnectionEqual looks at, and a failure names the field that changed.
  ASSERT_EQ(JexVectorGetSize(&back.components), 2u);
  for (JexSizeT i = 0; i < 2; ++i) {
    const JexComponent* a = &back.components.begin[i];
    const JexComponent* b = &full_.components.begin[i];
    EXPECT_EQ(a->index, b->index);
    EXPECT_EQ(a->authPresent, b->authPresent);
    EXPECT_EQ(a->encryptPresent, b->encryptPresent);
    ASSERT_EQ(JexVectorGetSize(&a->addresses), 1u);
    EXPECT_EQ(a->addresses.begin[0].socketAddress.port, b->addresses.begin[0].socketAddress.port);
  }
  EXPECT_STREQ(JexStringGetCStr(&back.components.begin[0].auth.mode), "HMAC");
  ASSERT_TRUE(back.masterKeysPresent);
  ASSERT_EQ(JexVectorGetSize(&back.masterKeys.keys), 1u);
  const JexMasterKey* k = &back.masterKeys.keys.begin[0];
  EXPECT_EQ(k->keyLength, 16u);
  // The key is raw bytes, so it is compared over its 16 bytes and not as text.
  EXPECT_EQ(memcmp(JexStringGetCStr(&k->key), JexStringGetCStr(&full_.masterKeys.keys.begin[0].key),
                   16),
            0);
  EXPECT_STREQ(JexStringGetCStr(&k->mki), "1");
  EXPECT_EQ(k->mkiLength, 4u);
  ASSERT_EQ(JexVectorGetSize(&back.extensionHeaders), JexVectorGetSize(&full_.extensionHeaders));
  for (JexSizeT i = 0; i < JexVectorGetSize(&back.extensionHeaders); ++i) {
    EXPECT_TRUE(JexStringEqual(&back.extensionHeaders.begin[i].uri,
                               &full_.extensionHeaders.begin[i].uri));
    EXPECT_EQ(back.extensionHeaders.begin[i].id, full_.extensionHeaders.begin[i].id);
    EXPECT_EQ(back.extensionHeaders.begin[i].direction, full_.extensionHeaders.begin[i].direction);
  }
  EXPECT_EQ(JexVectorGetSize(&back.feedbackMessages), JexVectorGetSize(&full_.feedbackMessages));
  // The payload maps are rebuilt: the codec is found by its payload type.
  ASSERT_NE(JexConnectionGetPayloadCodec(&back, full_.payloads.begin[0].payloadType), nullptr);
  JexConnectionDestruct(&back);
  JexMediaDescriptionDestruct(&m);
}

TEST_F(ClientDescriptionsTest, RecordsTheDescriptionCannotHoldAreRefused) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a case that needed a
    // capture would not convert to it.
    void (*spoil)(JexConnection*);
  };
  const Case cases[] = {
      {"empty fingerprint",
       [](JexConnection* c) { JexStringAssignCStr(&c->fingerprints.begin[0].digest, ""); }},
      {"key of 40 bytes",
       [](JexConnection* c) {
         // The string and keyLength both say 40, so the record agrees with itself and differs from
         // the accepted 16-byte key in its size and content alone.
         std::string big(40, 'k');
         JexStringAssignCStr(&c->masterKeys.keys.begin[0].key, big.c_str());
         c->masterKeys.keys.begin[0].keyLength = 40;
       }},
  };
  for (const Case& t : cases) {
    JexConnection c;
    ASSERT_NE(JexConnectionConstructCopy(&c, &full_), nullptr);
    t.spoil(&c);
    JexMediaDescription m;
    EXPECT_FALSE(JexClientMediaSessionDescriptionFromConnection(&m, &c, Heap())) << t.name;
    JexConnectionDestruct(&c);
  }
}

TEST_F(ClientDescriptionsTest, SessionOwnerOperations) {
  JexClientMediaSession s;
  // The session is given the world's timers, so it must be destructed before the fixture's world
  // goes away, as the last line of this test does.
  ASSERT_NE(JexClientMediaSessionConstruct(&s, "p", "P", &world_.timers, Heap(), nullptr), nullptr);
  EXPECT_EQ(JexClientMediaSessionGetSessionBandwidth(&s), 100000000u);
  JexClientMediaSessionSetSessionBandwidth(&s, 1500000);
  EXPECT_EQ(JexClientMediaSessionGetSessionBandwidth(&s), 1500000u);
  // Without an estimator both rates are unknown; nothing was received.
  EXPECT_EQ(JexClientMediaSessionGetLocalAbaRate(&s), 0xFFFFFFFFu);
  EXPECT_EQ(JexClientMediaSessionGetRemoteAbaRate(&s), 0xFFFFFFFFu);
  EXPECT_EQ(JexClientMediaSessionGetTotalReceiveRate(&s), 0u);
  // Without a resource manager the forwards refuse.
  JexString id;
  JexStringConstructCStr(&id, "cam", Heap());
  EXPECT_FALSE(JexClientMediaSessionRemoveVideoSourceConstraints(&s, &id));
  JexStringDestruct(&id);
  // Dynamic sources are copied in and out.
  JexClientMediaSessionSetDynamicSourceCount(&s, 3);
  EXPECT_EQ(JexClientMediaSessionGetDynamicSourceCount(&s), 3u);
  JexVector<JexString> in, out;
  JexVectorStringConstructDefault(&in, Heap());
  JexVectorStringConstructDefault(&out, Heap());
  for (const char* text : {"cam-1", "cam-2"}) {
    JexString t;
    JexStringConstructCStr(&t, text, Heap());
    EXPECT_TRUE(JexVectorStringPushBack(&in, &t));
    JexStringDestruct(&t);
  }
  EXPECT_TRUE(JexClientMediaSessionSetDynamicSources(&s, &in));
  EXPECT_TRUE(JexClientMediaSessionGetDynamicSources(&s, &out));
  ASSERT_EQ(JexVectorGetSize(&out), 2u);
  EXPECT_STREQ(JexStringGetCStr(&out.begin[1]), "cam-2");
  JexVectorStringDestruct(&in);
  JexVectorStringDestruct(&out);
  // No connections: nothing to describe, nothing to start, a QoS kind out
  // of range refused.
  JexVector<JexMediaDescription> none;
  JexVectorMediaDescriptionConstructDefault(&none, Heap());
  EXPECT_TRUE(JexClientMediaSessionGetConnections(&s, &none));
  EXPECT_EQ(JexVectorGetSize(&none), 0u);
  EXPECT_FALSE(JexClientMediaSessionStartConnections(&s));
  const int32_t marks[4] = {1, 2, 3, 46};
  EXPECT_TRUE(JexClientMediaSessionSetQosMarkings(&s, JEX_CLIENT_MEDIAKIND_Video, marks));
  // The same marks were accepted for video just above, so the kind, 3, is what gets this call
  // refused.
  EXPECT_FALSE(JexClientMediaSessionSetQosMarkings(&s, 3, marks));
  JexVectorMediaDescriptionDestruct(&none);
  JexClientMediaSessionDestruct(&s);
}

}  // namespace

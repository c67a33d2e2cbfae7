#include "jex/signaling/jexsceltranslation.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/scel/jexscel.h"
#include "jex/scel/jexsceldocument.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportmanager.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"

namespace {

// A transport named "UDP" without an address parser of its own: values are
// read as socket-address texts.
struct FakeTransport {
  // The address of this field is what gets registered and later unregistered, so the object has to
  // live for the whole suite. That is why it and the table are globals.
  JexTransportPlugIn* table;
};
JexTransportPlugIn g_table;
FakeTransport g_udp{&g_table};
// This name is what the transport attribute of an address is matched against, so it must stay the
// same as in kAudio.
const char* FakeType(JexTransportPlugIn**) { return "UDP"; }

class ScelTranslationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
    ASSERT_TRUE(JexScelInitialize());
    ASSERT_TRUE(JexMediaTransportInitialize());
    // The table is complete before it is registered: all entries are null except the one set next.
    memset(&g_table, 0, sizeof g_table);
    g_table.getAddressType = &FakeType;
    ASSERT_TRUE(JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &g_udp.table));
  }
  static void TearDownTestSuite() {
    // Unregistered first, while the layers that were started before the registration are still up.
    JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), &g_udp.table);
    JexMediaTransportUninitialize();
    JexScelUninitialize();
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }

  static JexScelCapabilities* Parse(const std::string& body) {
    std::string text = "<capabilities xmlns=\"" JEX_SCEL_NAMESPACE "\">" + body + "</capabilities>";
    // The document is built on the general allocator and not on fa_, so fa_ sees only the
    // translation. The caller has to delete the result with JexScelCapabilitiesDelete.
    return JexScelParseBufferDefault(text.data(), text.size(), JexMemoryGetAllocator());
  }
  JexTestFailingAllocator fa_;
};

// The salt decodes to 14 bytes, "saltsaltsalt12", and the key to the 16 bytes "0123456789abcdef".
// The tests below rely on these lengths.
const char* kKeys =
    "<srtp><keys><salt>c2FsdHNhbHRzYWx0MTI=</salt><key>MDEyMzQ1Njc4OWFiY2RlZg==</key>"
    "<replayWindowSize>64</replayWindowSize></keys></srtp>";

std::string Connection(int id, const char* type, const std::string& inner) {
  return "<connections id=\"" + std::to_string(id) + "\" type=\"" + type +
         "\" profile=\"AVPF\">" + inner + "</connections>";
}

// Other tests search this text for exact pieces and cut or replace them, so its wording and order
// matter. The fingerprint element must stay last, because one test drops it by cutting the text
// there. Payload 112 refers to 111 through apt.
const std::string kAudio =
    "<component type=\"RTP\"><address foundation=\"f1\" transport=\"UDP\" priority=\"100\" "
    "type=\"HOST\" connectionMode=\"Simultaneous Open\" related=\"192.0.2.7:4000\">"
    "<value>10.0.0.1:5000</value></address></component>"
    "<username>ufrag</username><password>pass</password>"
    "<receiveMedia id=\"111\" name=\"opus\"><clockRate>48000</clockRate><channels>2</channels>"
    "</receiveMedia>"
    "<receiveMedia id=\"112\" name=\"rtx\"><clockRate>48000</clockRate><apt>111</apt>"
    "</receiveMedia>" +
    std::string(kKeys) +
    "<extHeaders direction=\"recvonly\"><uri>urn:ietf:params:rtp-hdrext:ssrc-audio-level</uri>"
    "<id>1</id></extHeaders>"
    "<rtcpMux>true</rtcpMux><setup>actpass</setup>"
    "<fingerprint><hashFunc>sha-256</hashFunc><fingerprint>ab:CD:01</fingerprint></fingerprint>";

TEST_F(ScelTranslationTest, ReadsAConnectionWithEverything) {
  // The type "Streaming Audio" must be read as the audio kind, just like the plain "audio" used
  // elsewhere.
  std::string body = Connection(4, "Streaming Audio", kAudio) +
                     "<extensions><command id=\"c\"></command><body id=\"x\"><command>info</command>"
                     "</body></extensions>";
  JexScelCapabilities* scel = Parse(body);
  ASSERT_NE(scel, nullptr);
  JexSessionCapabilities caps;
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&caps, scel, fa_.Get()), nullptr);
  // The document has no bandwidth element, which reads as 0.
  EXPECT_EQ(caps.bandwidth, 0u);
  EXPECT_FALSE(caps.iceRestartSupported);
  EXPECT_EQ(caps.marker, ~(uint64_t)0);
  EXPECT_TRUE(caps.markerFlag);
  ASSERT_TRUE(caps.extensionsPresent);
  // The extensions hold a command and a body, and only the body, with id "x", becomes an entry.
  ASSERT_EQ(JexVectorGetSize(&caps.extensions), 1u);
  EXPECT_STREQ(JexStringGetCStr(&caps.extensions.begin[0]), "x");
  ASSERT_EQ(caps.connections.count, 1u);
  // There is one connection, so the first node of the container is the one wanted.
  const JexMediaDescription* d = &caps.connections.head.left->key;
  EXPECT_EQ(d->connectionId, 4u);
  EXPECT_EQ(d->mediaKind, JEX_MEDIADESCRIPTION_KIND_Audio);
  EXPECT_EQ(d->profile, JEX_MEDIADESCRIPTION_PROFILE_Avpf);
  EXPECT_TRUE(d->rtcpMux);
  // No element states this: it follows from having both a fingerprint and a setup role. The setup
  // text "actpass" reads as role 2.
  EXPECT_TRUE(d->dtls);
  EXPECT_EQ(d->setupRole, 2);
  ASSERT_EQ(JexVectorGetSize(&d->fingerprints), 1u);
  // "ab:CD:01" is three bytes written as hex pairs, with upper and lower case mixed.
  EXPECT_EQ(d->fingerprints.begin[0].length, 3u);
  EXPECT_STREQ(JexStringGetCStr(&d->iceUserFragment), "ufrag");
  ASSERT_EQ(JexVectorGetSize(&d->crypto), 1u);
  EXPECT_EQ(d->crypto.begin[0].masterKeyLength, 16u);
  EXPECT_EQ(d->crypto.begin[0].masterSaltLength, 14u);
  EXPECT_EQ(memcmp(d->crypto.begin[0].masterKey, "0123456789abcdef", 16), 0);
  EXPECT_EQ(d->crypto.begin[0].replayWindowSize, 64u);
  ASSERT_EQ(JexVectorGetSize(&d->headerExtensions), 1u);
  EXPECT_EQ(d->headerExtensions.begin[0].direction, JEX_MEDIAHEADEREXTENSION_ReceiveOnly);
  ASSERT_EQ(JexVectorGetSize(&d->transports), 1u);
  const JexMediaTransportDescription* t = &d->transports.begin[0];
  ASSERT_EQ(JexVectorGetSize(&t->addresses), 1u);
  const JexTransportAddress* address = &t->addresses.begin[0];
  // The getters return pointers to optional values, so they can be null and are checked before
  // use.
  ASSERT_NE(JexTransportAddressGetType(address), nullptr);
  EXPECT_EQ(*JexTransportAddressGetType(address), JEX_TRANSPORTADDRESSTYPE_HOST);
  EXPECT_EQ(*JexTransportAddressGetConnectionMode(address), JEX_TRANSPORTCONNECTIONMODE_SO);
  EXPECT_EQ(*JexTransportAddressGetPriority(address), 100u);
  EXPECT_NE(JexTransportAddressGetRelated(address), nullptr);
  ASSERT_EQ(JexVectorGetSize(&d->codecs), 2u);
  const JexMediaCodec* rtx = JexMediaCodecGet(&d->codecs.begin[1].codec);
  // The apt value 111 is resolved to the codec itself, so rtx leads to opus and not just to a
  // number.
  ASSERT_EQ(JexVectorGetSize(&rtx->associatedCodecs), 1u);
  EXPECT_STREQ(JexStringGetCStr(&JexMediaCodecGet(&rtx->associatedCodecs.begin[0])->name), "opus");
  EXPECT_EQ(JexMediaCodecGet(&d->codecs.begin[0].codec)->channels, 2u);
  JexSessionCapabilitiesDestruct(&caps);
  JexScelCapabilitiesDelete(scel);
}

TEST_F(ScelTranslationTest, ReadWriteReadGivesEqualDescriptions) {
  std::string body = Connection(1, "audio", kAudio) + Connection(2, "video", kAudio) +
                     "<extensions><body id=\"x\"><command>info</command></body></extensions>"
                     "<bandwidth>900</bandwidth><iceRestartSupported>true</iceRestartSupported>";
  JexScelCapabilities* scel = Parse(body);
  ASSERT_NE(scel, nullptr);
  JexSessionCapabilities first, second;
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&first, scel, fa_.Get()), nullptr);
  ASSERT_EQ(first.connections.count, 2u);
  JexScelCapabilities written;
  // From here the first description is written, printed as text, parsed and read again. The second
  // description must equal the first.
  ASSERT_NE(JexScelCapabilitiesConstructFromGeneric(&written, &first, fa_.Get()), nullptr);
  JexString text;
  JexStringConstructDefault(&text, JexMemoryGetAllocator());
  ASSERT_TRUE(JexScelCapabilitiesWriteDocument(&written, 0, &text));
  std::string document = JexStringGetCStr(&text);
  EXPECT_NE(document.find("<body id=\"x\"><command>info</command></body>"), std::string::npos)
      << document;
  EXPECT_NE(document.find("direction=\"recvonly\""), std::string::npos) << document;
  // The input had "ab" in lower case. The fingerprint is kept as bytes, so it comes out in upper
  // case with the same value.
  EXPECT_NE(document.find("<fingerprint>AB:CD:01</fingerprint>"), std::string::npos) << document;
  EXPECT_NE(document.find("<key>MDEyMzQ1Njc4OWFiY2RlZg==</key>"), std::string::npos) << document;
  {
    // What is written is a valid SCEL document.
    JexTestTempFolder temp("sceltranslation");
    std::string path = temp / "capabilities.xml";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(document.data(), 1, document.size(), f);
    // Closed before xmllint starts, so that everything written has reached the file.
    fclose(f);
    std::string command = std::string("xmllint --noout --schema " JEX_TEST_GENERATED_DIR
                                      "/jex/scel/jexscel.xsd ") +
                          path + " 2>" + (temp / "xmllint.err");
    // Needs xmllint on the path and the generated schema. Its messages go to a file, which is
    // shown together with the document when the check fails.
    EXPECT_EQ(system(command.c_str()), 0) << temp.ReadFile(temp / "xmllint.err") << document;
  }
  JexScelCapabilities* again = JexScelParseString(&text, 0, JexMemoryGetAllocator());
  ASSERT_NE(again, nullptr) << document;
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&second, again, fa_.Get()), nullptr);
  ASSERT_EQ(second.connections.count, 2u);
  JexVector<JexMediaDescription> a, b;
  // The connections are copied into vectors so that the two sets can be compared by index. Both
  // must come out in the same order for that.
  JexVectorMediaDescriptionConstructDefault(&a, fa_.Get());
  JexVectorMediaDescriptionConstructDefault(&b, fa_.Get());
  JexSessionCapabilitiesGetConnections(&first, &a);
  JexSessionCapabilitiesGetConnections(&second, &b);
  for (JexSizeT i = 0; i < 2; ++i) EXPECT_TRUE(JexMediaDescriptionEqual(&a.begin[i], &b.begin[i]));
  EXPECT_EQ(second.bandwidth, 900u);
  EXPECT_TRUE(second.iceRestartSupported);
  EXPECT_EQ(JexVectorGetSize(&second.extensions), 1u);
  JexVectorMediaDescriptionDestruct(&a);
  JexVectorMediaDescriptionDestruct(&b);
  JexStringDestruct(&text);
  JexScelCapabilitiesDelete(again);
  // A written document is a shared handle and is released this way, unlike a parsed one, which is
  // deleted.
  JexSharedPtrDestruct(&written);
  JexSessionCapabilitiesDestruct(&first);
  JexSessionCapabilitiesDestruct(&second);
  JexScelCapabilitiesDelete(scel);
}

TEST_F(ScelTranslationTest, SourcesAreReadInIdOrderAndWrittenBack) {
  JexScelCapabilities* scel = Parse(
      "<sources id=\"7\" type=\"video\" idStr=\"cam\" name=\"Front\"></sources>"
      "<sources id=\"5\" type=\"audio\" secondaryId=\"6\"></sources>"
      "<sources id=\"9\" type=\"smell\"></sources>"
      "<sources id=\"8\" type=\"audio\"></sources>");
  ASSERT_NE(scel, nullptr);
  JexSessionCapabilities caps;
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&caps, scel, fa_.Get()), nullptr);
  // The unknown type ends the list: the source after it is not read.
  JexVector<JexSource> v;
  JexVectorSourceConstructDefault(&v, fa_.Get());
  JexSessionCapabilitiesGetSources(&caps, &v);
  // Sources 7 and 5 are read, 9 has an unknown type and stops the reading, and 8 is never reached:
  // two remain.
  ASSERT_EQ(JexVectorGetSize(&v), 2u);
  // Source 5 comes first although the document lists 7 before it. Without an idStr the number
  // becomes the text id, while source 7 takes "cam" from its idStr.
  EXPECT_STREQ(JexStringGetCStr(&v.begin[0].id), "5");
  // The secondaryId attribute ends up in the stream of the source, not in the source itself.
  EXPECT_EQ(v.begin[0].streams.begin[0].secondarySsrc, 6u);
  EXPECT_STREQ(JexStringGetCStr(&v.begin[1].id), "cam");
  EXPECT_STREQ(JexStringGetCStr(&v.begin[1].name), "Front");
  JexScelCapabilities written;
  ASSERT_NE(JexScelCapabilitiesConstructFromGeneric(&written, &caps, fa_.Get()), nullptr);
  JexSessionCapabilities again;
  // The written handle can be read directly, without going through text.
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&again, &written, fa_.Get()), nullptr);
  EXPECT_EQ(again.sources.count, 2u);
  JexSessionCapabilitiesDestruct(&again);
  JexSharedPtrDestruct(&written);
  JexVectorSourceDestruct(&v);
  JexSessionCapabilitiesDestruct(&caps);
  JexScelCapabilitiesDelete(scel);
}

TEST_F(ScelTranslationTest, ABadConnectionIsSkippedAndTheOthersKept) {
  // Returns a copy of kAudio with the first occurrence of one piece replaced. If the piece is
  // missing the check fails, so an edit to kAudio cannot silently turn a case into a valid
  // connection.
  auto with = [](const char* from, const char* to) {
    std::string s = kAudio;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, strlen(from), to);
  };
  struct Case {
    const char* what;
    std::string connection;
  };
  // Each case breaks one thing. The keys decode to 9 and 36 bytes where 16 are expected, and the
  // bad salt to 4 bytes where 14 are. The lower-case "rtp" shows that the component type is
  // matched with its case.
  const Case cases[] = {
      {"other type", Connection(5, "other", kAudio)},
      {"component type in lower case", Connection(5, "audio", with("type=\"RTP\"", "type=\"rtp\""))},
      {"short key", Connection(5, "audio", with("MDEyMzQ1Njc4OWFiY2RlZg==", "a2V5a2V5a2V5"))},
      {"long key", Connection(5, "audio", with("MDEyMzQ1Njc4OWFiY2RlZg==",
                                               "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYwMTIz"))},
      {"bad salt", Connection(5, "audio", with("c2FsdHNhbHRzYWx0MTI=", "c2FsdA=="))},
      {"bad base64", Connection(5, "audio", with("c2FsdHNhbHRzYWx0MTI=", "c2Fsd!Nh"))},
      {"bad fingerprint", Connection(5, "audio", with("ab:CD:01", "abCD01"))},
      {"unknown transport", Connection(5, "audio", with("transport=\"UDP\"", "transport=\"SCTP\""))},
      {"bad address", Connection(5, "audio", with("10.0.0.1:5000", "host.example:x"))},
      {"bad related", Connection(5, "audio", with("192.0.2.7:4000", "192.0.2.7"))},
      {"bad candidate type", Connection(5, "audio", with("HOST", "local"))},
      {"unknown media type", Connection(5, "audio", with("name=\"opus\"", "name=\"opus\" type=\"smell\""))},
  };
  for (const Case& c : cases) {
    // Created inside the loop, so the count of warnings starts at zero for each case.
    JexTestLogCapture log({.filter = "warning@JexScel"});
    // The bad connection has id 5 and stands between two good ones. If reading stopped at the
    // first failure, as it does for sources, connection 9 would be lost.
    std::string body = Connection(1, "audio", kAudio) + c.connection + Connection(9, "video", kAudio);
    JexScelCapabilities* scel = Parse(body);
    ASSERT_NE(scel, nullptr) << c.what;
    JexSessionCapabilities caps;
    // A bad connection does not fail the whole translation. It shows only in the missing entry and
    // the warning.
    ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&caps, scel, fa_.Get()), nullptr);
    JexVector<JexMediaDescription> v;
    JexVectorMediaDescriptionConstructDefault(&v, fa_.Get());
    JexSessionCapabilitiesGetConnections(&caps, &v);
    ASSERT_EQ(JexVectorGetSize(&v), 2u) << c.what;
    EXPECT_EQ(v.begin[0].connectionId, 1u);
    EXPECT_EQ(v.begin[1].connectionId, 9u);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Skipping SCEL connection 5 that could not be translated"),
              1)
        << c.what << log.Dump();
    JexVectorMediaDescriptionDestruct(&v);
    JexSessionCapabilitiesDestruct(&caps);
    JexScelCapabilitiesDelete(scel);
  }
}

TEST_F(ScelTranslationTest, DtlsNeedsFingerprintsAndARole) {
  struct Case {
    std::string inner;
    bool dtls;
  };
  // Cuts at the first, outer fingerprint tag. It opens the last element, so nothing else is lost.
  std::string noFingerprint = kAudio.substr(0, kAudio.find("<fingerprint>"));
  std::string noSetup = kAudio;
  noSetup.erase(noSetup.find("<setup>actpass</setup>"), strlen("<setup>actpass</setup>"));
  const Case cases[] = {
      {kAudio, true},
      {noFingerprint, false},
      {noSetup, false},
  };
  for (const Case& c : cases) {
    JexScelCapabilities* scel = Parse(Connection(1, "audio", c.inner));
    ASSERT_NE(scel, nullptr);
    JexSessionCapabilities caps;
    ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&caps, scel, fa_.Get()), nullptr);
    // Without a fingerprint or a role the connection is still kept, and only its dtls flag is
    // false.
    ASSERT_EQ(caps.connections.count, 1u);
    EXPECT_EQ(caps.connections.head.left->key.dtls, c.dtls);
    JexSessionCapabilitiesDestruct(&caps);
    JexScelCapabilitiesDelete(scel);
  }
  // A DTLS description without a role, or without fingerprints, is not written.
  JexMediaDescription d;
  JexMediaDescriptionConstruct(&d, 1, 0, 2, fa_.Get());
  d.dtls = true;
  JexScelConnection h;
  EXPECT_EQ(JexScelConnectionConstructFromGeneric(&h, &d, fa_.Get()), nullptr);
  // The flag alone is not enough: the description still has no fingerprints, so writing is refused
  // again.
  d.hasSetupRole = true;
  EXPECT_EQ(JexScelConnectionConstructFromGeneric(&h, &d, fa_.Get()), nullptr);
  // A role is present now, but 7 is not a value that can be written, so the call fails even with a
  // fingerprint in place.
  d.setupRole = 7;
  d.hasFingerprints = true;
  JexMediaFingerprint f;
  ASSERT_NE(JexMediaFingerprintConstruct(&f, "sha-1", "01", 2, fa_.Get()), nullptr);
  ASSERT_TRUE(JexVectorMediaFingerprintPushBack(&d.fingerprints, &f));
  // The vector holds its own copy, so f can be destructed before the description is written.
  JexMediaFingerprintDestruct(&f);
  EXPECT_EQ(JexScelConnectionConstructFromGeneric(&h, &d, fa_.Get()), nullptr);
  // Only the role differs from the refused call before, which shows that 7 was the reason.
  d.setupRole = 1;
  ASSERT_NE(JexScelConnectionConstructFromGeneric(&h, &d, fa_.Get()), nullptr);
  // h is constructed only by the call that succeeded, so one Destruct matches all the tries above.
  JexSharedPtrDestruct(&h);
  JexMediaDescriptionDestruct(&d);
}

TEST_F(ScelTranslationTest, H264LevelAndProfileFoldIntoProfileLevelId) {
  JexScelCapabilities* scel = Parse(Connection(
      1, "video",
      "<receiveMedia id=\"100\" name=\"H264\"><clockRate>90000</clockRate>"
      "<properties><name xmlns=\"" JEX_PROTOCOL_NAMESPACE "\">level</name><value xmlns=\"" JEX_PROTOCOL_NAMESPACE
      "\">31</value></properties></receiveMedia>"
      "<receiveMedia id=\"101\" name=\"H264\"><clockRate>90000</clockRate>"
      "<properties><name xmlns=\"" JEX_PROTOCOL_NAMESPACE "\">level</name><value xmlns=\"" JEX_PROTOCOL_NAMESPACE
      "\">31</value></properties>"
      "<properties><name xmlns=\"" JEX_PROTOCOL_NAMESPACE "\">profile</name><value xmlns=\"" JEX_PROTOCOL_NAMESPACE
      "\">100</value></properties></receiveMedia>"
      "<receiveMedia id=\"102\" name=\"rtx\"><apt>77</apt></receiveMedia>"));
  ASSERT_NE(scel, nullptr);
  // The capture must exist before the translation runs, because the error is logged during it.
  JexTestLogCapture log({.filter = "error@JexScel"});
  JexSessionCapabilities caps;
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&caps, scel, fa_.Get()), nullptr);
  ASSERT_EQ(caps.connections.count, 1u);
  const JexMediaDescription* d = &caps.connections.head.left->key;
  ASSERT_EQ(JexVectorGetSize(&d->codecs), 3u);
  // The last two digits are the level: 31 is 0x1F. The first two are the profile: 100 is 0x64, and
  // 42 is used when the document names none. E0 stands between them in both.
  const char* expected[] = {"42E01F", "64E01F"};
  for (int i = 0; i < 2; ++i) {
    const JexString* id = JexMediaCodecGetParameter(&d->codecs.begin[i].codec, "profile-level-id");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(JexStringGetCStr(id), expected[i]);
    // The document does not mention this parameter, so the translation adds it with the value "1".
    const JexString* mode =
        JexMediaCodecGetParameter(&d->codecs.begin[i].codec, "packetization-mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(JexStringGetCStr(mode), "1");
  }
  // No codec has payload type 77. The rtx codec is kept without an association and the problem is
  // logged once, so neither the codec nor the connection is dropped.
  EXPECT_EQ(JexVectorGetSize(&JexMediaCodecGet(&d->codecs.begin[2].codec)->associatedCodecs), 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No media found for associated PT 77 with media rtx/0"), 1)
      << log.Dump();
  JexSessionCapabilitiesDestruct(&caps);
  JexScelCapabilitiesDelete(scel);
}

TEST_F(ScelTranslationTest, ConnectionTranslationsUndoOnAllocationFailure) {
  JexScelCapabilities* scel = Parse(Connection(3, "audio", kAudio));
  ASSERT_NE(scel, nullptr);
  // Walks from the handle through the root element to its content. The connection is borrowed from
  // the document and valid only until scel is deleted at the end of the test.
  auto* content = (const JexScelCapabilitiesContent*)((const JexScelCapabilitiesElement*)scel->object)
                      ->content.object;
  const JexScelConnection* connection = &content->connections.begin[0];
  // The document was parsed once, outside the loop, so the forced failures hit only the two
  // translations.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMediaDescription d;
    if (JexMediaDescriptionConstructFromScel(&d, connection, a) == nullptr) return false;
    JexScelConnection written;
    // If writing fails, d was still built and is destructed below. written is destructed only when
    // it was constructed.
    bool ok = JexScelConnectionConstructFromGeneric(&written, &d, a) != nullptr;
    if (ok) JexSharedPtrDestruct(&written);
    JexMediaDescriptionDestruct(&d);
    return ok;
  });
  JexScelCapabilitiesDelete(scel);
}

}  // namespace

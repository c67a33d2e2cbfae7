// Jingle RTP descriptions and ICE-UDP transports: examples written after
// the published descriptions of the RTP, ICE-UDP, DTLS and source
// extensions, read, checked field by field and written back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/utils/jexbase64.h"
#include "jex/xmpp/plugin/jexjinglertp_gen.h"
#include "jex/xmpp/plugin/jexjingletransport_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace jinglertp_test {

namespace {

// Handed to both writers after the element's own namespace. The root's namespace differs from it,
// so the expected texts carry an xmlns on the root, while a child such as payload-type, in the
// root's namespace, carries none.
const char kJingle[] = "urn:xmpp:jingle:1";
const char kRtp[] = "urn:xmpp:jingle:apps:rtp:1";
const char kIceUdp[] = "urn:xmpp:jingle:transports:ice-udp:1";

// An element handle's object is read as an array of two handles, content at index 0 and attributes
// at index 1. Nothing checks the cast, so R has to be the attributes type of that very element.
// The pointer is borrowed and ends with the element.
template <typename R>
const R* Attrs(const JexSharedPtr* h) {
  return (const R*)((const JexSharedPtr*)h->object)[1].object;
}
// The same layout as for Attrs, but slot 0. The handle must already hold an element, since its
// object is dereferenced without a null check.
template <typename R>
const R* Content(const JexSharedPtr* h) {
  return (const R*)((const JexSharedPtr*)h->object)[0].object;
}

// Has the shape that the lambdas given to Written need: it fills out and returns the writer's own
// success value.
bool WriteDescription(const JexSharedPtr* h, JexString* out) {
  return JexJingleRtpDescriptionWriteElement(h, "description", "", kRtp, kJingle, 0, out);
}
bool WriteTransport(const JexSharedPtr* h, JexString* out) {
  return JexJingleTransportWriteElement(h, "transport", "", kIceUdp, kJingle, 0, out);
}

// An audio description with payload types, feedback, header extensions,
// SDES crypto, bandwidth and a source, as canonical text.
const char kAudio[] =
    "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\" ssrc=\"511\">"
    "<payload-type clockrate=\"48000\" id=\"111\" name=\"opus\"><parameter name=\"minptime\" "
    "value=\"10\"></parameter><parameter name=\"useinbandfec\" value=\"1\"></parameter><rtcp-fb "
    "xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"transport-cc\"></rtcp-fb>"
    "</payload-type><payload-type clockrate=\"8000\" id=\"0\" name=\"PCMU\"></payload-type>"
    "<payload-type channels=\"2\" clockrate=\"48000\" id=\"96\" maxptime=\"120\" name=\"RED\" "
    "ptime=\"20\"></payload-type>"
    "<encryption required=\"true\"><crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" "
    "key-params=\"inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\" "
    "session-params=\"KDR=1\" tag=\"1\"></crypto><crypto crypto-suite=\"AES_256_CM_HMAC_SHA1_32\" "
    "key-params=\"inline:AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLg==\" "
    "tag=\"2\"></crypto></encryption><bandwidth type=\"AS\">64</bandwidth>"
    "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"mic\" cname=\"u@h/r\" "
    "content=\"audio\" dyn=\"true\"><ssrc id=\"511\"></ssrc></source>"
    "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"1\" "
    "uri=\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" senders=\"both\"></rtp-hdrext>"
    "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\"></rtcp-fb>"
    "<send id=\"s1\"><stream><fmt rid=\"h\" mime=\"video/VP9\"><res width=\"1280\" "
    "height=\"720\"></res></fmt></stream></send></description>";

// The comparison at the end is byte for byte, so kAudio has to keep the writer's form: its
// attribute order, and an end tag even on empty elements. Any extension lost or reordered on the
// way through the parser shows up there.
TEST(JingleRtpTest, DescriptionRoundTripsWithItsFields) {
  Root root("description", &JexJingleRtpDescriptionTypeRef, kRtp);
  JexJingleRtpDescription description;
  ASSERT_TRUE(Parse(root, kAudio, &description));
  auto* attrs = Attrs<JexJingleRtpDescriptionAttrs>(&description);
  EXPECT_STREQ(attrs->media.text, "audio");
  EXPECT_STREQ(attrs->ssrc.text, "511");
  auto* content = Content<JexJingleRtpDescriptionContent>(&description);
  // The vector's size is the distance between its two pointers. The three entries are ids 111, 0
  // and 96, in document order, so index 0 below is opus.
  ASSERT_EQ(content->payloadTypes.end - content->payloadTypes.begin, 3);
  auto* opus = Attrs<JexJingleRtpPayloadElementTypeAttrs>(&content->payloadTypes.begin[0]);
  EXPECT_EQ(opus->id, 111u);
  EXPECT_EQ(opus->clockrate, 48000u);
  EXPECT_STREQ(opus->name.text, "opus");
  // The presence bit tells an attribute that was left out from one that was given. The opus entry
  // has no channels attribute, while the RED entry has channels="2".
  EXPECT_EQ(opus->presence & JEX_JINGLERTPPAYLOADELEMENTTYPEATTRIBUTES_CHANNELS, 0u);
  std::string written =
      Written([&](JexString* out) { return WriteDescription(&description, out); });
  EXPECT_EQ(written, kAudio);
  // The attrs, content and opus pointers all lead into the description, so it is destructed only
  // after their last use.
  JexJingleRtpDescriptionDestruct(&description);
}

// RFC 4568: "inline:" base64 of the master key and salt, then optional
// "|lifetime" and "|MKI:length".
TEST(JingleRtpTest, SdesInlineKeysHaveTheSuiteKeyAndSaltLengths) {
  Root root("description", &JexJingleRtpDescriptionTypeRef, kRtp);
  JexJingleRtpDescription description;
  ASSERT_TRUE(Parse(root, kAudio, &description));
  auto* content = Content<JexJingleRtpDescriptionContent>(&description);
  // The encryption is a single handle inside the content, not a vector, so its address can be
  // passed to Content directly.
  auto* encryption = Content<JexJingleRtpEncryptionElementTypeContent>(&content->encryption);
  ASSERT_EQ(encryption->cryptos.end - encryption->cryptos.begin, 2);
  // The sums are 30 and 46 bytes. In base64 that is 40 characters without padding for the first
  // key and 64 with two padding signs for the second.
  const size_t expected[] = {16 + 14, 32 + 14};  // AES-128 and AES-256 key, 112-bit salt
  for (int i = 0; i < 2; ++i) {
    auto* crypto = Attrs<JexJingleRtpCryptoElementTypeAttrs>(&encryption->cryptos.begin[i]);
    std::string params = crypto->keyParams.text;
    // Searching backwards from position 0 can match only at the very start, so the result is
    // either 0 or npos.
    ASSERT_EQ(params.rfind("inline:", 0), 0u);
    // The prefix "inline:" is 7 characters long. In the first key the bar stands at index 47,
    // which leaves 47 - 7 = 40 characters of base64; the second key has no bar, so the rest of the
    // string is taken.
    std::string key = params.substr(
        7, params.find('|') == std::string::npos ? std::string::npos : params.find('|') - 7);
    unsigned char raw[64];
    // The length goes in as the room in raw and comes back as the number of bytes decoded. The
    // longest key here needs 46 of the 64.
    JexSizeT length = sizeof raw;
    ASSERT_TRUE(JexBase64Decode(key.c_str(), raw, &length)) << key;
    EXPECT_EQ(length, expected[i]) << crypto->cryptoSuite.text;
  }
  JexJingleRtpDescriptionDestruct(&description);
}

// Builds the description through the constructors instead of the parser, so the writer is tested
// on attributes that were never read from text.
TEST(JingleRtpTest, BuiltDescriptionDeclaresOnlyForeignNamespaces) {
  JexJingleRtpPayloadElementType pt;
  // Only the id is an argument of the constructor. Name and clock rate are set one by one
  // afterwards, and whatever is not set, such as channels, is missing from the expected text.
  ASSERT_NE(JexJingleRtpPayloadElementTypeConstructCStr(&pt, 100, Heap()), nullptr);
  ASSERT_NE(JexJingleRtpPayloadElementTypeSetNameCStr(&pt, "VP8"), nullptr);
  ASSERT_NE(JexJingleRtpPayloadElementTypeSetClockrate(&pt, 90000), nullptr);
  JexVector<JexSharedPtr> pts;
  ASSERT_NE(JexJingleRtpPayloadElementTypeVectorConstructN(&pts, 1, &pt, Heap()), nullptr);
  JexJingleRtpDescription description;
  ASSERT_NE(JexJingleRtpDescriptionConstructCStr(&description, "video", Heap()), nullptr);
  ASSERT_NE(JexJingleRtpDescriptionSetPayloadTypes(&description, &pts), nullptr);
  // The local vector and payload type go before the description is written. The text below can
  // come out whole only if the description holds on to the payload types by itself.
  JexJingleRtpPayloadElementTypeVectorDestruct(&pts);
  JexJingleRtpPayloadElementTypeDestruct(&pt);
  EXPECT_EQ(Written([&](JexString* out) { return WriteDescription(&description, out); }),
            "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"video\"><payload-type "
            "clockrate=\"90000\" id=\"100\" name=\"VP8\"></payload-type></description>");
  JexJingleRtpDescriptionDestruct(&description);
}

// Canonical text again, compared byte for byte after the round trip. The candidates differ in what
// they carry: a plain UDP host, a reflexive one with rel-addr and rel-port, and a TCP one with
// tcptype.
const char kTransport[] =
    "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" pwd=\"asd88fgpdd777uzjYhagZg\" "
    "ufrag=\"8hhy\"><fingerprint xmlns=\"urn:xmpp:jingle:apps:dtls:0\" hash=\"sha-256\" "
    "setup=\"actpass\">02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E:7D:46:3F:54:42:CD:54:F1:7A:03:"
    "A2:7D:F9:B0:7F:46:19:B2</fingerprint><candidate component=\"1\" foundation=\"1\" "
    "generation=\"0\" id=\"el0747fg11\" ip=\"10.0.1.1\" network=\"1\" port=\"8998\" "
    "priority=\"2130706431\" protocol=\"udp\" type=\"host\"></candidate><candidate "
    "component=\"1\" foundation=\"2\" generation=\"0\" id=\"y3s2b30v3r\" ip=\"192.0.2.3\" "
    "network=\"1\" port=\"45664\" priority=\"1694498815\" protocol=\"udp\" rel-addr=\"10.0.1.1\" "
    "rel-port=\"8998\" type=\"srflx\"></candidate><candidate component=\"1\" foundation=\"3\" "
    "generation=\"0\" id=\"t1\" ip=\"10.0.1.1\" network=\"1\" port=\"9\" priority=\"1\" "
    "protocol=\"tcp\" tcptype=\"active\" type=\"host\"></candidate></transport>";

TEST(JingleRtpTest, TransportRoundTripsWithCandidates) {
  Root root("transport", &JexJingleTransportTypeRef, kIceUdp);
  JexJingleTransport transport;
  ASSERT_TRUE(Parse(root, kTransport, &transport));
  auto* content = Content<JexJingleTransportContent>(&transport);
  // The choice holds a list of candidates or, as in the next test, a remote candidate. Its kind
  // has to be checked before the record is read as a candidateList.
  ASSERT_EQ(JexJingleTransportChoiceGetKind(&content->choice),
            JEX_JINGLETRANSPORTCHOICE_CANDIDATELIST);
  auto* item = (const JexJingleTransportChoiceRecord*)content->choice.object;
  ASSERT_EQ(item->candidateList.end - item->candidateList.begin, 3);
  // Index 1 is the srflx candidate, the only one of the three with a related address and port.
  auto* srflx = Attrs<JexJingleCandidateAttrs>(&item->candidateList.begin[1]);
  EXPECT_EQ(srflx->type, JEX_JINGLECANDIDATEATTRSTYPE_Srflx);
  EXPECT_EQ(srflx->port, 45664);
  EXPECT_EQ(srflx->relPort, 8998);
  EXPECT_EQ(srflx->priority, 1694498815u);
  EXPECT_STREQ(JexJingleCandidateAttrsTypeGetName(srflx->type), "srflx");
  // A value outside the enumeration gives a fixed text, not a null pointer, so the name can be
  // printed without a check.
  EXPECT_STREQ(JexJingleCandidateAttrsTypeGetName(7), "ERROR!");
  EXPECT_EQ(Written([&](JexString* out) { return WriteTransport(&transport, out); }), kTransport);
  JexJingleTransportDestruct(&transport);
}

TEST(JingleRtpTest, RemoteCandidateAndBadCandidates) {
  Root root("transport", &JexJingleTransportTypeRef, kIceUdp);
  const std::string remote =
      "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"><remote-candidate "
      "component=\"1\" ip=\"10.0.1.2\" port=\"9001\"></remote-candidate></transport>";
  JexJingleTransport transport;
  ASSERT_TRUE(Parse(root, remote, &transport));
  EXPECT_EQ(Written([&](JexString* out) { return WriteTransport(&transport, out); }), remote);
  JexJingleTransportDestruct(&transport);

  // A zero priority is not a positive number: it reads as 0, never as an
  // uninitialised value.
  for (const char* bad : {"priority=\"0\""}) {
    // This text is only parsed and never compared with written output, so it may use a
    // self-closing tag, which the writer would not produce.
    std::string text = std::string(
                           "<transport><candidate component=\"1\" foundation=\"1\" "
                           "generation=\"0\" id=\"x\" ip=\"1.2.3.4\" network=\"1\" "
                           "port=\"1\" ") +
                       bad + " protocol=\"udp\" type=\"host\"/></transport>";
    JexJingleTransport t;
    // Both outcomes pass: the parser may refuse the text, or accept it with priority 0. Only an
    // accepted transport is inspected and destructed.
    if (Parse(root, text, &t)) {
      auto* c = Content<JexJingleTransportContent>(&t);
      auto* i = (const JexJingleTransportChoiceRecord*)c->choice.object;
      auto* a = Attrs<JexJingleCandidateAttrs>(&i->candidateList.begin[0]);
      EXPECT_EQ(a->priority, 0u) << bad;  // never an uninitialised value
      JexJingleTransportDestruct(&t);
    }
  }
}

// Builds from the inside out: candidate, list, choice, transport. Every value set on the way must
// turn up in the text at the end.
TEST(JingleRtpTest, BuiltTransport) {
  JexJingleCandidate candidate;
  // In order: component 1, foundation "f", generation 0, id "c1", address "::1", network 0, port
  // 5000, protocol and type. The priority is not among them and is set by the next call.
  ASSERT_NE(JexJingleCandidateConstructCStr(&candidate, 1, "f", 0, "c1", "::1", 0, 5000, "udp",
                                            JEX_JINGLECANDIDATEATTRSTYPE_Relay, Heap()),
            nullptr);
  ASSERT_NE(JexJingleCandidateSetPriority(&candidate, 5), nullptr);
  JexVector<JexSharedPtr> list;
  ASSERT_NE(JexJingleCandidateVectorConstructN(&list, 1, &candidate, Heap()), nullptr);
  JexJingleTransportChoice choice;
  ASSERT_NE(JexJingleTransportChoiceConstructCandidateList(&choice, &list, Heap()), nullptr);
  JexJingleTransport transport;
  ASSERT_NE(JexJingleTransportConstructDefault(&transport, Heap()), nullptr);
  ASSERT_NE(JexJingleTransportSetChoice(&transport, &choice), nullptr);
  ASSERT_NE(JexJingleTransportSetUfragCStr(&transport, "u"), nullptr);
  // Choice, list and candidate are released before the transport is written, so the transport must
  // keep what it was given alive without them.
  JexJingleTransportChoiceDestruct(&choice);
  JexJingleCandidateVectorDestruct(&list);
  JexJingleCandidateDestruct(&candidate);
  EXPECT_EQ(
      Written([&](JexString* out) { return WriteTransport(&transport, out); }),
      "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" ufrag=\"u\"><candidate "
      "component=\"1\" foundation=\"f\" generation=\"0\" id=\"c1\" ip=\"::1\" network=\"0\" "
      "port=\"5000\" priority=\"5\" protocol=\"udp\" type=\"relay\"></candidate></transport>");
  JexJingleTransportDestruct(&transport);
}

}  // namespace

}  // namespace jinglertp_test

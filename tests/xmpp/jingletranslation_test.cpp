// Format parameters of a received payload-type applied to the codec built
// from it: associated payload types, the service's bindings, and H.264
// profile and level.
#include "jex/xmpp/plugin/jexjingletranslation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jex/rtp/jexmediadescription.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/signaling/jexsceltranslation.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "xmpp/xmppbindingtest.h"

namespace jingletranslation_test {

namespace {

// Checks the translation between Jingle markup and the generic session model in both directions,
// from single payload parameters, names, keys and sources up to whole session descriptions. Small
// builders assemble markup as text, the reading helpers parse it and hand the element to the
// translator, and formatters such as Streams, Codecs and SourcesOf flatten the result into a
// string that a table row can be compared with. Two fixtures hold shared state: one a table of
// codecs by payload type, the other a transport manager and a name map that keeps its numbering
// through a test. Objects are destructed by hand, after a successful construction.
uint64_t HashId(const uint32_t* id) { return *id; }

// Holds the table that "apt" and "bindings" numbers are resolved against: 96 is VP8 and 97 is
// H264. Numbers without an entry, such as 98 and 200, are what the rows about unresolved payload
// types rely on, so adding them here would change those results.
class JingleTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMediaTransportInitialize());
    ASSERT_NE(JexUnorderedMapPayloadTypeConstruct(&codecs_, &HashId, 8, Heap(), Heap()), nullptr);
    for (auto [id, name] : {std::pair<uint32_t, const char*>{96, "VP8"}, {97, "H264"}}) {
      JexSharedPtr codec;
      ASSERT_NE(JexMediaCodecConstruct(&codec, 1, name, Heap()), nullptr);
      JexUnorderedMapInsertResult<uint32_t, JexSharedPtr> r;
      JexUnorderedMapPayloadTypeInsert(&r, &codecs_, &id, &codec);
      // The local reference is dropped once the codec is in the table; the rows that resolve 96
      // and 97 read the codec later through the table's entry.
      JexSharedPtrDestruct(&codec);
    }
  }
  void TearDown() override {
    JexUnorderedMapPayloadTypeDestruct(&codecs_);
    JexMediaTransportUninitialize();
  }

  // The codec after the parameters of payload-type markup were applied:
  // its parameters as "name=value;" and the names of its associated codecs.
  std::string Apply(const char* name, const char* plid, const std::string& parameters) {
    // Each call starts from a fresh codec, so rows of a case table cannot influence one another;
    // the fixture's table is what they share.
    JexSharedPtr codec;
    EXPECT_NE(JexMediaCodecConstruct(&codec, 1, name, Heap()), nullptr);
    // A null plid leaves the parameter absent, which is a different starting point from a value
    // that cannot be read, such as "zz".
    if (plid != nullptr) {
      JexString n, v;
      JexStringConstructCStr(&n, "profile-level-id", Heap());
      JexStringConstructCStr(&v, plid, Heap());
      JexMediaCodecSetParameter(&codec, &n, &v);
      JexStringDestruct(&n);
      JexStringDestruct(&v);
    }
    // A second reference is held across the call, so the codec is shared while parameters are
    // applied. The pointer comparison further down can then tell a change made on a separate
    // object from one made in place, which would also alter every other holder's codec.
    JexSharedPtr before = codec;
    JexSharedPtrConstructCopy(&before, &codec);
    Root root("payload-type", &JexJingleRtpPayloadElementTypeTypeRef,
              "urn:xmpp:jingle:apps:rtp:1");
    JexSharedPtr pt;
    EXPECT_TRUE(Parse(root,
                      "<payload-type xmlns='urn:xmpp:jingle:apps:rtp:1' id='100'>" + parameters +
                          "</payload-type>",
                      &pt));
    // The codec goes in by address because its pointer may be replaced by one to a changed copy.
    // For that reason the raw codec below is fetched after this call; one fetched earlier could be
    // the unchanged object.
    JexJingleApplyPayloadParameters(&codec, &codecs_, &pt);
    std::string out;
    const JexMediaCodec* c = JexMediaCodecGet(&codec);
    // The iteration functions take a non-const map, hence the cast; nothing is modified. Names
    // come out in the map's order, which the expected strings depend on: packetization-mode stands
    // before profile-level-id.
    auto* map = const_cast<JexMap<JexString, JexString>*>(&c->parameters);
    for (auto* n = JexMapStringStringBegin(map); n != JexMapStringStringEnd(map);
         n = JexMapStringStringNext(n))
      out += std::string(n->key.text) + "=" + n->value.text + ";";
    // Associated codecs are listed in the order they were attached, so "96/97/200" gives
    // "+VP8+H264" and swapping the numbers would swap the names.
    for (const JexSharedPtr* a = c->associatedCodecs.begin; a != c->associatedCodecs.end; ++a)
      out += std::string("+") + JexMediaCodecGet(a)->name.text;
    // The codec given was changed through a copy of its own.
    if (!out.empty()) {
      // Checked only when there is output. In the table every row that starts with a
      // profile-level-id also gains packetization-mode, so a non-empty string there means that
      // something was changed, while an untouched codec may keep its object.
      EXPECT_NE(before.object, codec.object);
    }
    JexSharedPtrDestruct(&before);
    JexSharedPtrDestruct(&pt);
    JexSharedPtrDestruct(&codec);
    return out;
  }

  // Codecs by payload type number, hashed by the number itself. It has to be filled before Apply
  // runs, since the associations are looked up in it.
  JexUnorderedMap<uint32_t, JexSharedPtr> codecs_;
};

// Name and value are pasted in unescaped between single quotes, so neither may contain a quote, an
// ampersand or an opening angle bracket.
std::string Param(const std::string& name, const std::string& value) {
  return "<parameter name='" + name + "' value='" + value + "'/>";
}

// Profile and level arrive as decimal and replace the first and last byte of the hexadecimal id:
// 100 becomes 64, and level 40 turns 42E01F into 42E028. Values outside a byte, 300 and -1, leave
// the id as it was. Names are matched by case, so "Profile" does nothing and the codec gains no
// packetization-mode either. For "bindings", unknown numbers and empty items are skipped and the
// walk goes on, so "200//96/" still attaches VP8.
TEST_F(JingleTranslationTest, ParametersApplied) {
  struct Case {
    const char* codec;
    // The profile-level-id the codec has before the parameters are applied, or null for none. An
    // unreadable one is replaced: "zz" with level 31 ends as 42E01F, where 1F is 31.
    const char* plid;
    std::string parameters;
    std::string expected;
  } cases[] = {
      {"H264", nullptr, Param("profile", "100"), "packetization-mode=1;profile-level-id=64E032;"},
      {"H264", "42E01F", Param("level", "40"), "packetization-mode=1;profile-level-id=42E028;"},
      {"H264", "42E01F", Param("profile", "300"), "packetization-mode=1;profile-level-id=42E01F;"},
      {"H264", "42E01F", Param("level", "-1"), "packetization-mode=1;profile-level-id=42E01F;"},
      {"H264", "zz", Param("level", "31"), "packetization-mode=1;profile-level-id=42E01F;"},
      {"H264", nullptr, Param("Profile", "100") + Param("max-fs", "8160"), ""},
      {"VP8", nullptr, Param("profile", "1") + Param("level", "2"), ""},
      {"rtx", nullptr, Param("apt", "97"), "+H264"},
      {"rtx", nullptr, Param("apt", "98"), ""},
      {"red", nullptr, Param("bindings", "96/97/200"), "+VP8+H264"},
      {"red", nullptr, Param("bindings", "200//96/"), "+VP8"},
      {"red", nullptr, Param("bindings", std::string(127, '/')) + Param("apt", "96"), "+VP8"},
      // A "bindings" value of 128 bytes ends the walk: the apt after it
      // stays unapplied.
      {"red", nullptr, Param("apt", "97") + Param("bindings", std::string(128, '/')) +
                           Param("apt", "96"), "+H264"},
      {"H264", nullptr, "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Apply(c.codec, c.plid, c.parameters), c.expected) << c.codec << " " << c.parameters;
}

// Covers an empty payload pointer, a null one and a null codec. The probe is packetization-mode
// because that is what an H264 codec gains as soon as a profile or level parameter is seen, so its
// absence shows that none of the calls got that far.
TEST_F(JingleTranslationTest, NothingGivenNothingDone) {
  JexSharedPtr codec;
  ASSERT_NE(JexMediaCodecConstruct(&codec, 1, "H264", Heap()), nullptr);
  JexSharedPtr empty;
  JexSharedPtrConstructDefault(&empty);
  JexJingleApplyPayloadParameters(&codec, &codecs_, &empty);
  JexJingleApplyPayloadParameters(&codec, &codecs_, nullptr);
  JexJingleApplyPayloadParameters(nullptr, &codecs_, &empty);
  EXPECT_EQ(JexMediaCodecGetParameter(&codec, "packetization-mode"), nullptr);
  JexSharedPtrDestruct(&codec);
}

// The search goes by ascending connection id and not by order of insertion. Video is added as 9
// and then 7, and 7 is the answer. When no connection has the kind, or there are no capabilities
// at all, the result is 0xFFFFFFFF, so callers must compare with that value before using it as an
// id.
TEST(MediaCapabilitiesTest, FindsTheFirstConnectionOfAKind) {
  JexSessionCapabilities empty;
  JexSessionCapabilitiesConstruct(&empty, nullptr, nullptr, 0, false, Heap());
  EXPECT_EQ(JexMediaCapabilitiesFindConnectionOfKind(&empty, JEX_MEDIADESCRIPTION_KIND_Video),
            0xFFFFFFFFu);
  EXPECT_EQ(JexMediaCapabilitiesFindConnectionOfKind(nullptr, 0), 0xFFFFFFFFu);
  JexSessionCapabilitiesDestruct(&empty);

  JexVector<JexMediaDescription> descriptions;
  JexVectorMediaDescriptionConstructDefault(&descriptions, Heap());
  // Added out of order: the set keeps connection-id order.
  const std::pair<uint32_t, int32_t> lines[] = {{9, JEX_MEDIADESCRIPTION_KIND_Video},
                                                {4, JEX_MEDIADESCRIPTION_KIND_Application},
                                                {7, JEX_MEDIADESCRIPTION_KIND_Video},
                                                {12, JEX_MEDIADESCRIPTION_KIND_Audio}};
  // The description is destructed in each round after being pushed, so what the capabilities are
  // built from below is the vector's element and not this local.
  for (auto [id, kind] : lines) {
    JexMediaDescription d;
    JexMediaDescriptionConstruct(&d, id, kind, JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
    ASSERT_TRUE(JexVectorMediaDescriptionPushBack(&descriptions, &d));
    JexMediaDescriptionDestruct(&d);
  }
  JexSessionCapabilities capabilities;
  JexSessionCapabilitiesConstruct(&capabilities, nullptr, &descriptions, 0, false, Heap());
  EXPECT_EQ(JexMediaCapabilitiesFindConnectionOfKind(&capabilities, JEX_MEDIADESCRIPTION_KIND_Video),
            7u);
  EXPECT_EQ(JexMediaCapabilitiesFindConnectionOfKind(&capabilities, JEX_MEDIADESCRIPTION_KIND_Audio),
            12u);
  EXPECT_EQ(
      JexMediaCapabilitiesFindConnectionOfKind(&capabilities, JEX_MEDIADESCRIPTION_KIND_Application),
      4u);
  // A kind that none of the four descriptions has gives the same "not found" value as an empty
  // set, even though the set has members.
  EXPECT_EQ(JexMediaCapabilitiesFindConnectionOfKind(&capabilities, 3), 0xFFFFFFFFu);
  JexSessionCapabilitiesDestruct(&capabilities);
  JexVectorMediaDescriptionDestruct(&descriptions);
}

// ---- Name map

std::string Str(const JexString& s) { return std::string(s.text, s.length); }

// Ties a name map to a scope so that it is destructed on any way out of a test, including a failed
// ASSERT. It has no copy operations of its own, and a copy would destruct the same map twice, so
// keep it a plain local.
struct NameMap {
  JexJingleNameMap map;
  NameMap() { EXPECT_NE(JexJingleNameMapConstruct(&map, Heap()), nullptr); }
  ~NameMap() { JexJingleNameMapDestruct(&map); }
  // The id of a name, or -1 on failure.
  int64_t Id(const char* name) {
    JexString n;
    JexStringConstructCStr(&n, name, Heap());
    uint32_t id = 0;
    bool ok = JexJingleNameMapGetIdForName(&map, &n, &id);
    JexStringDestruct(&n);
    // The result is wider than an id so that -1 stays distinct from every 32-bit value, 0xFFFFFFFF
    // included.
    return ok ? (int64_t)id : -1;
  }
  // The name of an id, or "!" on failure.
  std::string Name(uint32_t id) {
    JexString n;
    JexStringConstructDefault(&n, Heap());
    // The failure mark is returned instead of an empty string, so a missing name cannot be
    // confused with a name that is empty.
    std::string out = JexJingleNameMapGetNameForId(&map, id, &n) ? Str(n) : "!";
    JexStringDestruct(&n);
    return out;
  }
};

// Ids below 1000000 are reserved for names that are that number, so "999999" is the last one to
// map to itself. Other names take the next id from a counter that starts at 1000000. Asking for a
// known name returns its id without moving the counter: after audio, video and audio again, the
// next new name gets 1000002.
TEST(JingleNameMapTest, NumbersBelowTheStartAreTheirOwnNames) {
  NameMap m;
  JexTestLogCapture log("all@all");
  EXPECT_EQ(m.Id("2"), 2);
  EXPECT_EQ(m.Name(2), "2");
  EXPECT_EQ(m.Id("999999"), 999999);
  EXPECT_EQ(m.Id("audio"), 1000000);
  EXPECT_EQ(m.Id("video"), 1000001);
  EXPECT_EQ(m.Id("audio"), 1000000);
  EXPECT_EQ(m.Name(1000001), "video");
  // A number at or above the start is a name like any other.
  EXPECT_EQ(m.Id("1000005"), 1000002);
  // The warning matters because such a name looks like an id while being mapped to another:
  // "1000005" is held under 1000002, and the number 1000005 may later belong to a different name.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "numeric Jingle content name 1000005"), 1) << log.Dump();
  // Neither a number too large for 32 bits nor a signed one counts as numeric here. Both are
  // numbered like words, which moves the counter to 1000005 and leaves 1000007, asked for below,
  // without a name.
  EXPECT_EQ(m.Id("99999999999"), 1000003);
  EXPECT_EQ(m.Id("-1"), 1000004);
  EXPECT_EQ(m.Name(1000007), "!");
  EXPECT_EQ(m.Name(0xFFFFFFFFu), "!");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No content name found for connection ID 1000007"), 1);
}

// A counter that lands on an id in use must not overwrite the entry, or two contents would share
// one connection. The request fails, the counter stays where it was, and the earlier name still
// resolves.
TEST(JingleNameMapTest, ATakenIdIsRefusedAndTheMapKept) {
  NameMap m;
  EXPECT_EQ(m.Id("a"), 1000000);
  m.map.nextId = 1000000;  // as if the counter had come round
  JexTestLogCapture log("all@all");
  EXPECT_EQ(m.Id("b"), -1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "already mapped to a"), 1) << log.Dump();
  EXPECT_EQ(m.map.nextId, 1000000u);
  EXPECT_EQ(m.Name(1000000), "a");
  // With the counter on a free id the same name succeeds, which shows that the refused attempt
  // left no half-made entry for "b" behind.
  m.map.nextId = 1000001;
  EXPECT_EQ(m.Id("b"), 1000001);
}

// A content is written with the party that created it (XEP-0166): the
// initiator's unless the responder added it; a removal forgets the mark.
TEST(JingleNameMapTest, ContentsAreWrittenWithTheirCreator) {
  NameMap m;
  // Builds a content for the given connection id and reads back its creator attribute. The start
  // value "none" survives a failed construction or missing attributes, so such a failure differs
  // from both real answers instead of passing as "initiator".
  auto creator = [&](uint32_t id) {
    JexMediaDescription d;
    JexMediaDescriptionConstruct(&d, id, JEX_MEDIADESCRIPTION_KIND_Audio,
                                 JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
    JexJingleContent content;
    std::string out = "none";
    if (JexJingleContentConstructFromGeneric(&content, &d, nullptr, &m.map, Heap()) != nullptr) {
      auto* e = (const JexJingleContentElement*)content.object;
      auto* a = e != nullptr ? (const JexJingleContentAttrs*)e->attributes.object : nullptr;
      if (a != nullptr) out = JexJingleContentAttrsCreatorToString(a->creator);
      JexJingleContentDestruct(&content);
    }
    JexMediaDescriptionDestruct(&d);
    return out;
  };
  // An id that was never marked counts as the initiator's, so marking is needed only for contents
  // the responder adds.
  EXPECT_EQ(creator(1), "initiator");
  EXPECT_FALSE(JexJingleNameMapIsResponderContent(&m.map, 40000));
  ASSERT_TRUE(JexJingleNameMapSetResponderContent(&m.map, 40000, true));
  // Marking the same id again succeeds and changes nothing. The mark is a set membership and not a
  // count: the single removal further down is enough to undo both calls.
  ASSERT_TRUE(JexJingleNameMapSetResponderContent(&m.map, 40000, true));
  EXPECT_EQ(creator(40000), "responder");
  EXPECT_EQ(creator(1), "initiator");
  ASSERT_TRUE(JexJingleNameMapSetResponderContent(&m.map, 40000, false));
  // Removing a mark that was never set also reports success, so a caller need not ask first
  // whether the content was the responder's.
  ASSERT_TRUE(JexJingleNameMapSetResponderContent(&m.map, 40001, false));
  EXPECT_EQ(creator(40000), "initiator");
}

// ---- SDES keys

struct Transports {
  // Reading a key does not fill the key alone: the suite's cipher and authentication settings are
  // stored on these two, and writing a key takes its suite from the RTP one. A test that reads
  // first and writes later must therefore pass the same pair.
  JexMediaTransportDescription rtp, rtcp;
  Transports() {
    JexMediaTransportDescriptionConstruct(&rtp, JEX_MEDIATRANSPORT_RTP, nullptr, Heap());
    JexMediaTransportDescriptionConstruct(&rtcp, JEX_MEDIATRANSPORT_RTCP, nullptr, Heap());
  }
  ~Transports() {
    JexMediaTransportDescriptionDestruct(&rtp);
    JexMediaTransportDescriptionDestruct(&rtcp);
  }
};

std::string Base64(const std::string& bytes) {
  // The string is first made as large as the size macro asks for and then cut to the length the
  // encoder returns. Without the cut, leftover zero bytes could end up inside the key-params
  // attribute. Thirty bytes encode to 40 characters.
  std::string out(JEX_BASE64_ENCODED_SIZE(bytes.size()), '\0');
  out.resize(JexBase64Encode(bytes.data(), bytes.size(), out.data(), false));
  return out;
}

// Reads a crypto element; the key (or nothing) through *key.
bool ReadCrypto(const std::string& attributes, Transports* t, JexMediaCrypto* key) {
  // The key is constructed only when the result is true. The caller must destruct it then, and
  // must leave it alone after a false, whether the markup failed to parse or the key was refused.
  Root root("crypto", &JexJingleRtpCryptoElementTypeTypeRef, "urn:xmpp:jingle:apps:rtp:1");
  JexSharedPtr h;
  if (!Parse(root, "<crypto xmlns='urn:xmpp:jingle:apps:rtp:1' tag='1' " + attributes + "/>", &h))
    return false;
  bool ok = JexMasterKeyConstructFromJingle(key, &h, &t->rtp, &t->rtcp, Heap()) != nullptr;
  JexSharedPtrDestruct(&h);
  return ok;
}

// The suite fixes how the 30 decoded bytes are split: the first 16 are the key and the remaining
// 14 the salt. After the bars come the lifetime as a power of two and the key identifier with its
// length, so "5:2" is the value 5 in 2 bytes.
TEST(JingleSdesTest, InlineKeyWithLifetimeAndMki) {
  std::string material;
  // Bytes 1 to 30 are all different, so a split at the wrong offset would show up in the
  // comparisons, which a run of equal bytes would hide.
  for (int i = 0; i < 30; ++i) material += (char)(i + 1);
  Transports t;
  JexMediaCrypto key;
  ASSERT_TRUE(ReadCrypto("crypto-suite='AES_CM_128_HMAC_SHA1_32' key-params='inline:" +
                             Base64(material) + "|2^31|5:2'",
                         &t, &key));
  EXPECT_EQ(key.masterKeyLength, 16u);
  EXPECT_EQ(key.masterSaltLength, 14u);
  EXPECT_EQ(std::string((char*)key.masterKey, 16), material.substr(0, 16));
  EXPECT_EQ(std::string((char*)key.masterSalt, 14), material.substr(16));
  // 2^31 is 2147483648, which needs the top bit of a 32-bit field; held in a signed integer it
  // would come out negative.
  EXPECT_EQ(key.lifetime, 2147483648u);
  EXPECT_TRUE(key.hasMki);
  EXPECT_EQ(Str(key.mki), "5");
  EXPECT_EQ(key.mkiLength, 2u);
  // The suite is applied to both transports: the RTP one is asked for the cipher and the RTCP one
  // for the key bits. The 32 authentication bits come from the ending of the suite name.
  EXPECT_STREQ(JexMediaTransportDescriptionGetCipher(&t.rtp), "AES");
  EXPECT_EQ(JexMediaTransportDescriptionGetCipherKeyBits(&t.rtcp), 128u);
  EXPECT_EQ(JexMediaTransportDescriptionGetAuthTagBits(&t.rtp), 32u);
  JexMediaCryptoDestruct(&key);
}

// Optional session parameters are separated by spaces, and a doubled space is accepted. A
// derivation rate is taken up to 24, and 25 leaves the field at 0. A window of 64 is taken, while
// 32 and a number past 32 bits leave 0. Unknown or malformed words are passed over and do not make
// the key fail.
TEST(JingleSdesTest, SessionParameters) {
  const std::string inlineKey =
      "key-params='inline:" + Base64(std::string(30, 'k')) + "'";
  struct Case {
    const char* params;
    uint32_t kdr, wsh;
    // Each flag word switches off one thing on one transport: UNENCRYPTED_SRTCP removes encryption
    // from RTCP, and UNAUTHENTICATED_SRTP removes authentication from RTP. RTCP stays
    // authenticated in every row, which the loop checks without a column for it.
    bool rtcpCipher, rtpAuth;
  } cases[] = {
      {"KDR=0 WSH=32", 0, 0, true, true},
      {"KDR=24 WSH=64", 24, 64, true, true},
      {"KDR=25  WSH=99999999999 FEC_ORDER=FEC_SRTP", 0, 0, true, true},
      {"UNENCRYPTED_SRTCP", 0, 0, false, true},
      {"UNAUTHENTICATED_SRTP KDR=x", 0, 0, true, false},
  };
  for (const Case& c : cases) {
    // New transports for every row, because a flag cleared by one row would otherwise still be
    // cleared when the next row is checked.
    Transports t;
    JexMediaCrypto key;
    ASSERT_TRUE(ReadCrypto(std::string("crypto-suite='AES_CM_128_HMAC_SHA1_80' session-params='") +
                               c.params + "' " + inlineKey,
                           &t, &key))
        << c.params;
    EXPECT_EQ(key.keyDerivationRate, c.kdr) << c.params;
    EXPECT_EQ(key.replayWindowSize, c.wsh) << c.params;
    EXPECT_EQ(t.rtcp.hasEncryption, c.rtcpCipher) << c.params;
    EXPECT_TRUE(t.rtcp.hasAuthentication) << c.params;
    EXPECT_EQ(t.rtp.hasAuthentication, c.rtpAuth) << c.params;
    JexMediaCryptoDestruct(&key);
  }
}

// Key material has to decode to exactly 16 + 14 bytes, so 29 is refused and so is 60. Unlike the
// session parameters, a malformed key identifier is fatal: a zero length, an empty value and a
// length that is no number each refuse the key.
TEST(JingleSdesTest, BadKeysAreRefused) {
  const std::string k30 = Base64(std::string(30, 'k'));
  const char* suite = "crypto-suite='AES_CM_128_HMAC_SHA1_80' ";
  // The exponent 4294967328 is 2^32 + 32, so reading it into 32 bits without a check would give 32
  // and hide the size that was written. The two entries with 1024 characters cover text too long
  // to be taken, once in the session parameters and once in the lifetime.
  std::string cases[] = {
      "crypto-suite='F8_128_HMAC_SHA1_80' key-params='inline:" + k30 + "'",
      // Decodes to fewer bytes than key and salt: no read past the buffer.
      std::string(suite) + "key-params='inline:" + Base64(std::string(29, 'k')) + "'",
      std::string(suite) + "key-params='inline:" + Base64(std::string(3, 'k')) + "'",
      std::string(suite) + "key-params='inline:" + Base64(std::string(60, 'k')) + "'",
      std::string(suite) + "key-params='inline:not base64!'",
      std::string(suite) + "key-params='inline'",
      // A lifetime that does not fit 32 bits is refused, not wrapped.
      std::string(suite) + "key-params='inline:" + k30 + "|2^32'",
      std::string(suite) + "key-params='inline:" + k30 + "|2^4294967328'",
      std::string(suite) + "key-params='inline:" + k30 + "|2^20|1:0'",
      std::string(suite) + "key-params='inline:" + k30 + "|2^20|:4'",
      std::string(suite) + "key-params='inline:" + k30 + "|2^20|1:x'",
      std::string(suite) + "session-params='" + std::string(1024, 'x') + "' key-params='inline:" +
          k30 + "'",
      std::string(suite) + "key-params='inline:" + k30 + "|" + std::string(1024, '1') + "'",
  };
  for (const std::string& c : cases) {
    Transports t;
    JexMediaCrypto key;
    // The key is not destructed here, since a refusal must leave nothing constructed in it.
    EXPECT_FALSE(ReadCrypto(c, &t, &key)) << c;
  }
  // A lifetime in a form this service does not write is ignored.
  Transports t;
  JexMediaCrypto key;
  ASSERT_TRUE(ReadCrypto(std::string(suite) + "key-params='inline:" + k30 + "|1048576'", &t, &key));
  // A plain count such as 1048576 lacks the "2^" form and leaves the lifetime at 0, while the key
  // itself is still accepted.
  EXPECT_EQ(key.lifetime, 0u);
  EXPECT_FALSE(key.hasMki);
  JexMediaCryptoDestruct(&key);
}

std::string WrittenCrypto(const JexMediaCrypto* key, const JexMediaTransportDescription* rtp,
                          uint32_t tag) {
  // The suite is not passed in. It is worked out from the cipher and authentication settings of
  // the transport and must agree with the key's length; without a match no element is built and
  // "!" is returned, which no written attribute list would equal.
  JexSharedPtr h;
  if (JexJingleRtpCryptoElementTypeConstructFromGeneric(&h, key, rtp, tag, Heap()) == nullptr)
    return "!";
  std::string out = Written([&](JexString* o) {
    return JexJingleRtpCryptoElementTypeWriteAttributes(
        &static_cast<JexJingleRtpCryptoElementTypeElement*>(h.object)->attributes, o);
  });
  JexSharedPtrDestruct(&h);
  return out;
}

// Covers the 256-bit suite, where 46 bytes are 32 of key and 14 of salt. The steps build on each
// other: writing fails while the transports are blank, a successful read puts the suite on them,
// and from then on the hand-made key can be written.
TEST(JingleSdesTest, KeysWrittenAndReadBack) {
  std::string material;
  for (int i = 0; i < 46; ++i) material += (char)(0x40 + i);
  Transports t;
  JexMediaCrypto key;
  JexMediaCryptoConstruct(&key, Heap());
  // The same 46 bytes are split by hand here and sent through the inline form below, so comparing
  // the two keys checks the reader's split against this one.
  memcpy(key.masterKey, material.data(), 32);
  memcpy(key.masterSalt, material.data() + 32, 14);
  key.masterKeyLength = 32;
  key.masterSaltLength = 14;
  key.lifetime = 1048576;
  // No cipher on the transport yet: no suite matches.
  JexTestLogCapture log("all@all");
  EXPECT_EQ(WrittenCrypto(&key, &t.rtp, 1), "!");
  // A blank transport has no cipher or authentication names and zero lengths, and the message
  // shows that as empty fields with zeros.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unsupported crypto suite: //0, //0"), 1) << log.Dump();

  // Read a key of the 256-bit suite to set the transports, then write ours.
  JexMediaCrypto read;
  ASSERT_TRUE(ReadCrypto("crypto-suite='AES_256_CM_HMAC_SHA1_80' key-params='inline:" +
                             Base64(material) + "|2^20'",
                         &t, &read));
  // The hand-filled key has the lifetime 1048576, and the markup says 2^20, which is the same
  // number; otherwise the two keys would differ in that field.
  EXPECT_TRUE(JexMediaCryptoEqual(&read, &key));
  std::string written = WrittenCrypto(&key, &t.rtp, 2);
  EXPECT_NE(written.find("crypto-suite=\"AES_256_CM_HMAC_SHA1_80\""), std::string::npos) << written;
  EXPECT_NE(written.find("key-params=\"inline:" + Base64(material) + "|2^20\""), std::string::npos)
      << written;
  EXPECT_NE(written.find("session-params=\"KDR=0 WSH=0\""), std::string::npos) << written;
  EXPECT_NE(written.find("tag=\"2\""), std::string::npos) << written;
  key.hasMki = true;
  JexStringAssignCStr(&key.mki, "7");
  key.mkiLength = 4;
  key.keyDerivationRate = 3;
  key.replayWindowSize = 128;
  // The lifetime is written as an exponent, so 1 has to appear as 2^0. It is the smallest power of
  // two, and it must not be mistaken for the 0 that means no lifetime was given.
  key.lifetime = 1;
  written = WrittenCrypto(&key, &t.rtp, 3);
  EXPECT_NE(written.find("|2^0|7:4\""), std::string::npos) << written;
  EXPECT_NE(written.find("KDR=3 WSH=128"), std::string::npos) << written;
  // A key of the wrong length for the suite is not written.
  key.masterKeyLength = 16;
  EXPECT_EQ(WrittenCrypto(&key, &t.rtp, 4), "!");
  JexMediaCryptoDestruct(&read);
  JexMediaCryptoDestruct(&key);
}

// ---- Sources

JexSource* ReadSource(const std::string& text, JexSource* source) {
  // A null result means that the source was not constructed, either because the markup did not
  // parse or because the translation refused it. The parsed element is released before returning,
  // so the source is used without it.
  Root root("source", &JexJingleSourceTypeRef, "urn:xmpp:jingle:apps:rtp:src-desc:1");
  JexSharedPtr h;
  if (!Parse(root, text, &h)) return nullptr;
  JexSource* made = JexSourceConstructFromJingle(source, &h, Heap());
  JexSharedPtrDestruct(&h);
  return made;
}

// Each stream becomes "ssrc/rid", followed by "+" and the second SSRC if it has one. A stream 1
// with rid h and the partner 3 reads "1/h+3;", and an empty rid leaves nothing after the slash.
std::string Streams(const JexSource& s) {
  std::string out;
  for (const JexSourceStream* st = s.streams.begin; st != s.streams.end; ++st) {
    out += std::to_string(st->ssrc) + "/" + Str(st->rid);
    if (st->hasSecondarySsrc) out += "+" + std::to_string(st->secondarySsrc);
    out += ";";
  }
  return out;
}

// The tag is left open after cname so that each test can add its content attribute and children.
// In the generic source the markup's name becomes the id and cname becomes the name.
const char kSrc[] = "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam' cname='Ann' ";

// SSRCs are gathered by rid: the first of a rid is the stream, the second its partner, and a third
// is dropped, as 6 is in the fourth row. A missing rid forms a group of its own, so 5 and 6
// without one become "5/+6;". Streams come out ordered by rid, with the empty one first, which
// puts 8 before 9. With no SSRC at all one stream numbered 0 remains.
TEST(JingleSourceTest, StreamsFromSsrcRuns) {
  struct Case {
    std::string ssrcs;
    std::string streams;
  } cases[] = {
      {"<ssrc id='1' rid='h'/><ssrc id='2' rid='l'/><ssrc id='3' rid='h'/>", "1/h+3;2/l;"},
      {"<ssrc id='5'/><ssrc id='6'/>", "5/+6;"},
      {"<ssrc id='5' rid='a'/><ssrc id='6'/>", "5/a;6/;"},
      {"<ssrc id='9' rid='b'/><ssrc id='8'/><ssrc id='7' rid='b'/><ssrc id='6' rid='b'/>",
       "8/;9/b+7;"},
      {"", "0/;"},
  };
  for (const Case& c : cases) {
    JexSource s;
    std::string xml = kSrc;  // appended: GCC 12 at -O2 warns of string + literal
    xml += "content='interactive video'>";
    xml += c.ssrcs;
    xml += "</source>";
    ASSERT_NE(ReadSource(xml, &s), nullptr) << c.ssrcs;
    EXPECT_EQ(Streams(s), c.streams) << c.ssrcs;
    EXPECT_EQ(s.type, JEX_SOURCETYPE_InteractiveVideo);
    JexSourceDestruct(&s);
  }
}

// These errors refuse the source as a whole; they are not skipped like a surplus SSRC. 4294967296
// is 2^32, one more than an SSRC can hold, and the empty text is refused as well and does not
// count as 0. No source is ever constructed, so none is destructed.
TEST(JingleSourceTest, UnknownContentAndBadSsrcFail) {
  JexTestLogCapture log("all@all");
  JexSource s;
  EXPECT_EQ(ReadSource(std::string(kSrc) + "content='smell'/>", &s), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unknown Jingle source content type \"smell\""), 1);
  for (const char* id : {"x", "-1", "4294967296", ""})
    EXPECT_EQ(ReadSource(std::string(kSrc)
                             .append("content='interactive audio'><ssrc id='")
                             .append(id)
                             .append("'/></source>"),
                         &s),
              nullptr)
        << id;
}

TEST(JingleSourceTest, RoundTrip) {
  JexSource s;
  ASSERT_NE(ReadSource(std::string(kSrc) +
                           "content='Non-Interactive Audio' signal='sig' dyn='false'>"
                           "<ssrc id='11' rid='q'/><ssrc id='12' rid='q'/>"
                           "<parameter name='label' value='front'/></source>",
                       &s),
            nullptr);
  // The markup spells the type with capitals and the match still succeeds, so content types are
  // compared without regard to case.
  EXPECT_EQ(s.type, JEX_SOURCETYPE_NoninteractiveAudio);
  EXPECT_EQ(Str(s.id), "cam");
  EXPECT_EQ(Str(s.name), "Ann");
  EXPECT_EQ(Str(s.signal), "sig");
  EXPECT_FALSE(s.dyn);
  EXPECT_EQ(Streams(s), "11/q+12;");
  ASSERT_EQ(JexVectorGetSize(&s.properties), 1u);
  JexSharedPtr h;
  ASSERT_NE(JexJingleSourceConstructFromGeneric(&h, &s, Heap()), nullptr);
  JexSource back;
  ASSERT_NE(JexSourceConstructFromJingle(&back, &h, Heap()), nullptr);
  // Comparing whole sources covers fields the single checks above leave out, such as the value of
  // the "label" parameter.
  EXPECT_TRUE(JexSourceEqual(&s, &back));
  JexSourceDestruct(&back);
  JexSharedPtrDestruct(&h);
  JexSourceDestruct(&s);
}

// The generic source keeps the control as an id and a set of capabilities, while the Jingle
// element carries it as a string of markup. The path is followed in full: into the element, out to
// text, and from the text back to the same fields.
TEST(JingleSourceTest, ACamerasRemoteControlTravelsAsItsMarkup) {
  JexSource cam = {};
  JexString id;
  JexStringConstructCStr(&id, "cam", Heap());
  ASSERT_NE(JexSourceConstruct(&cam, JEX_SOURCETYPE_InteractiveVideo, &id, Heap()), nullptr);
  JexStringAssignCStr(&cam.remoteControlId, "rc-1");
  // A few fields of different kinds are set, a flag, a negative and a positive limit and another
  // flag, so that a field lost on the way leaves a default that the checks below can notice.
  cam.cameraControl.zoomHasContinuousMove = true;
  cam.cameraControl.zoomRelativeMin = -3;
  cam.cameraControl.zoomRelativeMax = 3;
  cam.cameraControl.hasPhotoCapture = true;
  JexSharedPtr h;
  ASSERT_NE(JexJingleSourceConstructFromGeneric(&h, &cam, Heap()), nullptr);
  // The markup sits two levels down, in the content record of the element, and both pointers are
  // untyped and need a cast.
  std::string markup = Str(static_cast<const JexJingleSourceContent*>(
                               static_cast<const JexJingleSourceElement*>(h.object)->content.object)
                               ->rc);
  EXPECT_NE(markup.find("rc-1"), std::string::npos) << markup;
  // On the wire and back.
  const std::string text = Written([&](JexString* o) {
    return JexJingleSourceWriteElement(&h, "source", "", "urn:xmpp:jingle:apps:rtp:src-desc:1", "", 0, o);
  });
  JexSource back;
  ASSERT_NE(ReadSource(text, &back), nullptr) << text;
  EXPECT_EQ(Str(back.remoteControlId), "rc-1");
  EXPECT_TRUE(back.cameraControl.zoomHasContinuousMove);
  EXPECT_EQ(back.cameraControl.zoomRelativeMax, 3);
  EXPECT_TRUE(back.cameraControl.hasPhotoCapture);
  JexSourceDestruct(&back);
  // A source of another type drops it; markup that does not read is dropped.
  JexSource other;
  // The same markup is put inside an interactive audio source. Reading still succeeds, but the
  // control id stays empty, because remote control is kept for camera sources.
  ASSERT_NE(ReadSource(std::string(kSrc) + "content='interactive audio'><rc xmlns='" +
                           JEX_PROTOCOL_NAMESPACE + "'>" + markup + "</rc></source>",
                       &other),
            nullptr);
  EXPECT_EQ(other.remoteControlId.length, 0u);
  JexSourceDestruct(&other);
  JexSharedPtrDestruct(&h);
  JexSourceDestruct(&cam);
  JexStringDestruct(&id);
}

// ---- Session capabilities

std::string DataFile(const char* name) {
  // A file that cannot be opened gives an empty string and no error at this point, so a wrong data
  // directory shows up later, as text that does not parse.
  std::ifstream in(std::string(JEX_TEST_DATA_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ParseJingle(const std::string& text, JexSharedPtr* h) {
  // The parser returns a separately allocated holder for the shared pointer. Its content is moved
  // to the caller bit by bit and then just the holder's memory is freed; destructing the holder as
  // well would release the reference that the caller now owns.
  JexSharedPtr* value = (JexSharedPtr*)JexXsdParse(text.data(), text.size(), JexJingleGetRootElement(), Heap());
  if (value == nullptr) return false;
  *h = *value;
  JexAllocatorDeallocate(Heap(), value, sizeof(JexSharedPtr));
  return h->object != nullptr;
}

std::string WriteContents(const JexVector<JexSharedPtr>* contents) {
  JexSharedPtr jingle;
  // The contents are wrapped in a session-accept whatever action they were read from, so tests
  // that write and read back also cross from an offer to an answer.
  EXPECT_NE(JexJingleConstructCStr(&jingle, JEX_JINGLEATTRSACTION_SessionAccept, "s", Heap()), nullptr);
  EXPECT_NE(JexJingleSetContents(&jingle, contents), nullptr);
  std::string out = Written([&](JexString* o) {
    return JexJingleWrite(&jingle, "jingle", "", "urn:xmpp:jingle:1", "urn:xmpp:jingle:1", 0, o);
  });
  JexSharedPtrDestruct(&jingle);
  return out;
}

const JexMediaDescription* Connection(const JexSessionCapabilities& c, uint32_t id) {
  // The set is a tree whose head is a sentinel with the root as its left child, so a null there
  // means an empty set. The walk starts at the leftmost node and ends on coming back to the head.
  // The returned pointer leads into the set and is valid while the capabilities exist.
  auto* head = const_cast<JexSetNode<JexMediaDescription>*>(&c.connections.head);
  JexSetNode<JexMediaDescription>* n = head->left;
  if (n == nullptr) return nullptr;
  while (n->left != nullptr) n = n->left;
  for (; n != nullptr && n != head; n = JexAvlNext(n))
    if (n->key.connectionId == id) return &n->key;
  return nullptr;
}

// Formats each binding as "type:name/rate" with its associated codecs after plus signs, so 96 for
// rtx on VP8 reads "96:rtx/90000+VP8 ". Every entry ends in a space, the last one too, and the
// expected strings must include it.
std::string Codecs(const JexMediaDescription* d) {
  std::string out;
  for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b) {
    const JexMediaCodec* c = JexMediaCodecGet(&b->codec);
    out += std::to_string(b->payloadType) + ":" + Str(c->name) + "/" + std::to_string(c->clockRate);
    for (const JexSharedPtr* a = c->associatedCodecs.begin; a != c->associatedCodecs.end; ++a)
      out += "+" + Str(JexMediaCodecGet(a)->name);
    out += " ";
  }
  return out;
}

// A UDP transport that reads and writes plain socket addresses.
struct Udp {
  // The transport is registered through the address of this pointer, and that same address is what
  // its functions receive as their first argument.
  JexTransportPlugIn* table;
};
const char* UdpType(JexTransportPlugIn**) { return "UDP"; }

// Gives each test its own transport manager and name map. Read and the writing calls use the same
// map, so a name keeps its id through a round trip: what was 1000000 on the first read is 1000000
// when the written text is read again.
class JingleCapabilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMediaTransportInitialize());
    ASSERT_NE(JexJingleNameMapConstruct(&map_, Heap()), nullptr);
    // Entries not set below stay null, so this transport supplies its address type and nothing
    // more.
    memset(&table_, 0, sizeof table_);
    table_.getAddressType = &UdpType;
    udp_.table = &table_;
    ASSERT_NE(JexTransportManagerConstruct(&manager_, Heap()), nullptr);
    ASSERT_TRUE(JexTransportManagerRegisterTransport(&manager_, &udp_.table));
  }
  void TearDown() override {
    // The manager goes first, while the transport it was given still exists as a member of the
    // fixture.
    JexTransportManagerDestruct(&manager_);
    JexJingleNameMapDestruct(&map_);
    JexMediaTransportUninitialize();
  }
  JexTransportPlugIn table_;
  Udp udp_;
  JexTransportManager manager_;
  bool Read(const std::string& text, JexSessionCapabilities* c) {
    JexSharedPtr h;
    if (!ParseJingle(text, &h)) {
      // Text that does not parse is recorded as a test failure on the spot. A test that expects
      // false from Read therefore accepts only a refusal by the translation, and a typing error in
      // its markup cannot pass as one.
      ADD_FAILURE() << "does not parse";
      return false;
    }
    bool ok = JexSessionCapabilitiesConstructFromJingle(c, &h, &manager_, &map_,
                                                        Heap()) != nullptr;
    JexSharedPtrDestruct(&h);
    return ok;
  }
  JexJingleNameMap map_;
};

// Reads a complete offer from a data file and checks each part of the generic form. The contents
// are called "audio" and "video", which are no numbers, so on a fresh map they become connections
// 1000000 and 1000001 in the order they are read.
TEST_F(JingleCapabilitiesTest, SessionInitiateRead) {
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(DataFile("jingle-session-initiate.xml"), &c));
  EXPECT_EQ(c.sources.count, 3u);
  EXPECT_EQ(c.bandwidth, 100000000u);
  EXPECT_EQ(c.marker, ~(uint64_t)0);
  EXPECT_FALSE(c.midsAndRids);
  // The sources-only content "7" carries no connection.
  ASSERT_EQ(c.connections.count, 2u);
  const JexMediaDescription* audio = Connection(c, 1000000);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->mediaKind, JEX_MEDIADESCRIPTION_KIND_Audio);
  EXPECT_EQ(Codecs(audio), "111:opus/48000 0:PCMU/8000 126:telephone-event/8000 ");
  // The packet times the peer asks for, for the sender.
  EXPECT_EQ(Str(*JexMediaCodecGetParameter(&audio->codecs.begin[0].codec, "ptime")), "20");
  EXPECT_EQ(Str(*JexMediaCodecGetParameter(&audio->codecs.begin[0].codec, "maxptime")), "60");
  EXPECT_EQ(Str(JexMediaCodecGet(&audio->codecs.begin[0].codec)->feedbackMessages.begin[0].name),
            "transport-cc");
  EXPECT_TRUE(audio->rtcpMux);
  EXPECT_EQ(Str(audio->iceUserFragment), "8hhy");
  // Three candidates read (the unparsable address, the unknown protocol and
  // component 3 left out), on RTP and, multiplexed, on RTCP.
  ASSERT_EQ(JexVectorGetSize(&audio->transports), 2u);
  EXPECT_EQ(JexVectorGetSize(&audio->transports.begin[0].addresses), 3u);
  EXPECT_EQ(JexVectorGetSize(&audio->transports.begin[1].addresses), 3u);
  // The second address is the server-reflexive candidate, and its related address must survive
  // reading, since it is written out again as rel-addr and rel-port.
  const JexTransportAddress* srflx = &audio->transports.begin[0].addresses.begin[1];
  ASSERT_NE(JexTransportAddressGetRelated(srflx), nullptr);
  EXPECT_EQ(JexTransportAddressGetRelated(srflx)->port, 8998u);
  EXPECT_EQ(*JexTransportAddressGetType(srflx), JEX_TRANSPORTADDRESSTYPE_SRFLX);
  ASSERT_EQ(JexVectorGetSize(&audio->crypto), 2u);
  EXPECT_EQ(audio->crypto.begin[0].mkiLength, 32u);
  EXPECT_EQ(audio->crypto.begin[0].keyDerivationRate, 1u);
  EXPECT_EQ(audio->crypto.begin[1].lifetime, 1048576u);
  EXPECT_TRUE(audio->dtls);
  EXPECT_EQ(audio->setupRole, 2);  // actpass
  ASSERT_EQ(JexVectorGetSize(&audio->fingerprints), 1u);
  // The fingerprint is held as raw bytes, so its length is 32 and not the number of hexadecimal
  // digits in the markup.
  EXPECT_EQ(audio->fingerprints.begin[0].length, 32u);
  ASSERT_EQ(JexVectorGetSize(&audio->headerExtensions), 2u);
  // Without senders the schema's default "both" holds.
  EXPECT_EQ(audio->headerExtensions.begin[0].direction, JEX_MEDIAHEADEREXTENSION_SendReceive);
  EXPECT_EQ(audio->headerExtensions.begin[1].direction, JEX_MEDIAHEADEREXTENSION_SendOnly);

  const JexMediaDescription* video = Connection(c, 1000001);
  ASSERT_NE(video, nullptr);
  // Associations are resolved from payload numbers to codecs: the retransmission format with apt
  // 100 gets VP8, and red with bindings "100/117" gets VP8 and ulpfec. This works although red,
  // 116, is listed before ulpfec, 117, so resolving cannot depend on the partner having been read
  // already.
  EXPECT_EQ(Codecs(video),
            "100:VP8/90000 96:rtx/90000+VP8 116:red/90000+VP8+ulpfec 117:ulpfec/90000 107:H264/90000 ");
  EXPECT_EQ(Str(*JexMediaCodecGetParameter(&video->codecs.begin[4].codec, "profile-level-id")), "42E01F");
  EXPECT_EQ(Str(*JexMediaCodecGetParameter(&video->codecs.begin[4].codec, "packetization-mode")), "1");
  EXPECT_TRUE(video->hasFeedback);
  EXPECT_EQ(JexVectorGetSize(&video->feedback), 1u);
  EXPECT_EQ(JexVectorGetSize(&JexMediaCodecGet(&video->codecs.begin[0].codec)->feedbackMessages), 3u);
  ASSERT_EQ(JexVectorGetSize(&video->transports), 2u);
  EXPECT_EQ(JexVectorGetSize(&video->transports.begin[1].addresses), 1u);
  EXPECT_FALSE(video->dtls);
  JexSessionCapabilitiesDestruct(&c);
}

TEST_F(JingleCapabilitiesTest, WrittenAndReadBackAlikeAndAsScelCarriesThem) {
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(DataFile("jingle-session-initiate.xml"), &c));
  JexVector<JexSharedPtr> contents;
  JexVectorSharedVoidPtrConstructDefault(&contents, Heap());
  // The first capabilities are what to write, and the second are where sources look for a
  // connection when the first offer none. A full description serves as both.
  ASSERT_NE(JexJingleCapabilitiesConstructFromGeneric(&contents, &c, &c, &map_, Heap()), nullptr);
  // Both connections, with their sources; the screen source, on no
  // connection the capabilities hold, goes with the video default.
  ASSERT_EQ(JexVectorGetSize(&contents), 2u);
  std::string text = WriteContents(&contents);
  EXPECT_NE(text.find("name=\"audio\""), std::string::npos) << text;
  EXPECT_NE(text.find("tag=\"1\""), std::string::npos) << text;
  EXPECT_NE(text.find("tag=\"2\""), std::string::npos) << text;
  // Codecs refer to each other by object in the generic form, so the writer has to find the
  // payload number again: the VP8 attached to the retransmission format must come out as 100.
  EXPECT_NE(text.find("<parameter name=\"apt\" value=\"100\""), std::string::npos) << text;
  EXPECT_NE(text.find("<parameter name=\"bindings\" value=\"100/117\""), std::string::npos) << text;
  EXPECT_NE(text.find("setup=\"actpass\""), std::string::npos) << text;
  EXPECT_NE(text.find("rel-addr=\"10.0.1.1\" rel-port=\"8998\""), std::string::npos) << text;
  EXPECT_NE(text.find("ip=\"2001:db8::9\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"screen\""), std::string::npos) << text;

  JexSessionCapabilities back;
  ASSERT_TRUE(Read(text, &back)) << text;
  ASSERT_EQ(back.connections.count, 2u);
  EXPECT_EQ(back.sources.count, 3u);
  // Video reads back as it was. Audio multiplexes RTCP: its RTCP
  // candidates, written as component 2, come back beside the RTP ones;
  // everything else is as it was.
  EXPECT_TRUE(JexMediaDescriptionEqual(Connection(c, 1000001), Connection(back, 1000001))) << text;
  const JexMediaDescription* a0 = Connection(c, 1000000);
  const JexMediaDescription* a1 = Connection(back, 1000000);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(Codecs(a0), Codecs(a1));
  ASSERT_EQ(JexVectorGetSize(&a1->crypto), 2u);
  EXPECT_TRUE(JexMediaCryptoEqual(&a0->crypto.begin[1], &a1->crypto.begin[1]));
  EXPECT_TRUE(JexMediaFingerprintEqual(&a0->fingerprints.begin[0], &a1->fingerprints.begin[0]));
  EXPECT_TRUE(JexMediaTransportDescriptionEqual(&a0->transports.begin[0], &a1->transports.begin[0]));
  // Three candidates are read for RTP and copied to RTCP because of multiplexing. Written out they
  // are three of component 1 and three of component 2; on reading, RTCP gets the RTP ones copied
  // again beside its own three, which makes six.
  EXPECT_EQ(JexVectorGetSize(&a1->transports.begin[1].addresses), 6u);
  // The SCEL form of the same capabilities reads back to the same
  // connections: the two signalling forms agree.
  // (SCEL reads addresses through the process-wide transport manager.)
  ASSERT_TRUE(JexTransportManagerRegisterTransport(JexTransportManagerGetDefault(), &udp_.table));
  JexScelCapabilities scel;
  ASSERT_NE(JexScelCapabilitiesConstructFromGeneric(&scel, &c, Heap()), nullptr);
  JexSessionCapabilities fromScel;
  ASSERT_NE(JexSessionCapabilitiesConstructFromScel(&fromScel, &scel, Heap()), nullptr);
  // The default manager outlives this test while the transport is a member of the fixture, so the
  // registration has to be undone before the fixture goes away.
  JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), &udp_.table);
  EXPECT_EQ(fromScel.connections.count, 2u);
  EXPECT_EQ(fromScel.sources.count, 3u);
  for (uint32_t id : {1000000u, 1000001u}) {
    const JexMediaDescription* a = Connection(c, id);
    // Ids are compared directly, because the SCEL form carries the connection id itself and does
    // not go through the name map.
    const JexMediaDescription* b = Connection(fromScel, id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Codecs(a), Codecs(b));
    EXPECT_EQ(JexVectorGetSize(&a->crypto), JexVectorGetSize(&b->crypto));
    EXPECT_EQ(a->rtcpMux, b->rtcpMux);
    EXPECT_EQ(a->dtls, b->dtls);
    ASSERT_EQ(JexVectorGetSize(&a->transports), JexVectorGetSize(&b->transports));
    for (JexSizeT i = 0; i < JexVectorGetSize(&a->transports); ++i)
      EXPECT_EQ(JexVectorGetSize(&a->transports.begin[i].addresses),
                JexVectorGetSize(&b->transports.begin[i].addresses));
  }
  JexSessionCapabilitiesDestruct(&fromScel);
  JexSharedPtrDestruct(&scel);
  JexSessionCapabilitiesDestruct(&back);
  JexVectorSharedVoidPtrDestruct(&contents);
  JexSessionCapabilitiesDestruct(&c);
}

// A RED payload type with no partners (video RED as browsers offer it,
// without an fmtp) is written without a "bindings" parameter: an empty one
// is no format list, and a browser refuses the whole media line for it.
TEST_F(JingleCapabilitiesTest, RedWithoutPartnersWritesNoBindings) {
  // Rewrites the red element in the data so that it has no parameters. The search relies on the
  // attribute order and quoting of the file, and the assertions stop the test if that text
  // changes.
  std::string initiate = DataFile("jingle-session-initiate.xml");
  const std::string::size_type red = initiate.find("<payload-type id='116' name='red'");
  ASSERT_NE(red, std::string::npos);
  const std::string::size_type end = initiate.find("</payload-type>", red);
  ASSERT_NE(end, std::string::npos);
  // The replaced stretch runs from the opening tag to the end of the closing one. The size of the
  // literal includes its terminator, so 1 is taken off to get the tag's 15 characters.
  initiate.replace(red, end + sizeof "</payload-type>" - 1 - red,
                   "<payload-type id='116' name='red' clockrate='90000'/>");
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(initiate, &c)) << initiate;
  JexVector<JexSharedPtr> contents;
  JexVectorSharedVoidPtrConstructDefault(&contents, Heap());
  ASSERT_NE(JexJingleCapabilitiesConstructFromGeneric(&contents, &c, &c, &map_, Heap()), nullptr);
  const std::string text = WriteContents(&contents);
  EXPECT_NE(text.find("name=\"red\""), std::string::npos) << text;
  // The search covers the whole text, which works because red is the only format in this offer
  // with partners to list under that name.
  EXPECT_EQ(text.find("name=\"bindings\""), std::string::npos) << text;
  JexSessionCapabilities back;
  EXPECT_TRUE(Read(text, &back)) << text;
  JexSessionCapabilitiesDestruct(&back);
  JexVectorSharedVoidPtrDestruct(&contents);
  JexSessionCapabilitiesDestruct(&c);
}

// The caller owns the returned source and must destruct it. A negative connection means that the
// source names none; otherwise the number is cut to 16 bits, so ids that start at 1000000 do not
// fit here. A newly constructed source already has one stream, which is the one marked.
JexSource MakeSource(const char* id, JexSourceType type, int32_t connection) {
  JexSource s;
  JexString name;
  JexStringConstructCStr(&name, id, Heap());
  EXPECT_NE(JexSourceConstruct(&s, type, &name, Heap()), nullptr);
  JexStringDestruct(&name);
  if (connection >= 0) {
    s.streams.begin[0].connId = (uint16_t)connection;
    s.streams.begin[0].hasConnId = true;
  }
  return s;
}

// A source is written inside the content of its connection, and an update brings sources without
// connections. The second capabilities then supply the match: the camera on connection 7 gives one
// content, named "7" because small ids are their own names, with the media kind of that
// connection. Connection 3 has no source in the update and is not written.
TEST_F(JingleCapabilitiesTest, SourcesPlacedByConnection) {
  JexVector<JexMediaDescription> lines;
  JexVectorMediaDescriptionConstructDefault(&lines, Heap());
  for (auto [id, kind] : {std::pair<uint32_t, int32_t>{3, JEX_MEDIADESCRIPTION_KIND_Audio},
                          {7, JEX_MEDIADESCRIPTION_KIND_Video}}) {
    JexMediaDescription d;
    JexMediaDescriptionConstruct(&d, id, kind, JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
    d.hasIceUserFragment = true;
    JexStringAssignCStr(&d.iceUserFragment, "u");
    ASSERT_TRUE(JexVectorMediaDescriptionPushBack(&lines, &d));
    JexMediaDescriptionDestruct(&d);
  }
  JexSessionCapabilities full;
  JexSessionCapabilitiesConstruct(&full, nullptr, &lines, 0, false, Heap());
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, Heap());
  JexSource s = MakeSource("cam", JEX_SOURCETYPE_InteractiveVideo, 7);
  JexVectorSourcePushBack(&sources, &s);
  JexSourceDestruct(&s);
  // A source update: no connections of its own, the fallback places it on 7.
  JexSessionCapabilities update;
  JexSessionCapabilitiesConstruct(&update, &sources, nullptr, 0, false, Heap());
  JexVector<JexSharedPtr> contents;
  JexVectorSharedVoidPtrConstructDefault(&contents, Heap());
  ASSERT_NE(JexJingleCapabilitiesConstructFromGeneric(&contents, &update, &full, &map_, Heap()), nullptr);
  ASSERT_EQ(JexVectorGetSize(&contents), 1u);
  std::string text = WriteContents(&contents);
  EXPECT_NE(text.find("name=\"7\""), std::string::npos) << text;
  EXPECT_NE(text.find("media=\"video\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"cam\""), std::string::npos) << text;
  // The vector is emptied before it is used again, so the size check at the end can show that
  // neither failed call added anything.
  JexVectorSharedVoidPtrClear(&contents);

  // Nothing of kind audio or video anywhere: no default, nothing built.
  JexTestLogCapture log("all@all");
  JexSessionCapabilities none;
  JexSessionCapabilitiesConstruct(&none, nullptr, nullptr, 0, false, Heap());
  // The source names connection 7, but with empty fallback capabilities there is neither that
  // connection nor a default for its kind, so the whole build fails with a warning.
  EXPECT_EQ(JexJingleCapabilitiesConstructFromGeneric(&contents, &update, &none, &map_, Heap()), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "No default connections found for sources"), 1) << log.Dump();
  // Nothing at all to send.
  EXPECT_EQ(JexJingleCapabilitiesConstructFromGeneric(&contents, &none, &full, &map_, Heap()), nullptr);
  EXPECT_EQ(JexVectorGetSize(&contents), 0u);
  JexSessionCapabilitiesDestruct(&none);
  JexVectorSharedVoidPtrDestruct(&contents);
  JexSessionCapabilitiesDestruct(&update);
  JexVectorSourceDestruct(&sources);
  JexSessionCapabilitiesDestruct(&full);
  JexVectorMediaDescriptionDestruct(&lines);
}

// Two outcomes are set against each other. A description without payloads beside a bare transport
// adds no connection, and the read still succeeds with a count of 0. A source of unknown type is
// an error that makes the whole read fail, although its content has usable ICE values.
TEST_F(JingleCapabilitiesTest, AContentWithNothingIsLeftOutAndABadSourceFailsAll) {
  const std::string head = "<jingle xmlns='urn:xmpp:jingle:1' action='content-add' sid='s'>";
  const std::string empty =
      "<content creator='initiator' name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
      "media='audio'/><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>";
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(head + empty + "</jingle>", &c));
  EXPECT_EQ(c.connections.count, 0u);
  JexSessionCapabilitiesDestruct(&c);
  const std::string badSource =
      "<content creator='initiator' name='b'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
      "media='audio'><source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='x' cname='y' "
      "content='smell'/></description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' "
      "ufrag='u' pwd='p'/></content>";
  // The capabilities were destructed above and are passed again as raw storage. A refused read
  // leaves them unconstructed, so no second destruct follows.
  EXPECT_FALSE(Read(head + badSource + "</jingle>", &c));
}

// The sources of capabilities as "id(name)=ssrc/rtx,ssrc;" in the set's
// order.
std::string SourcesOf(const JexSessionCapabilities& c) {
  // The sources are collected into a vector of its own, which is destructed before returning; the
  // text built from them is all that leaves. Names come as id, name in brackets and type, for
  // example "cam(Ann)interactive video=5/6;".
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, Heap());
  JexSessionCapabilitiesGetSources(&c, &sources);
  std::string out;
  for (const JexSource* s = sources.begin; s != sources.end; ++s) {
    out += Str(s->id) + "(" + Str(s->name) + ")" + JexSourceTypeGetName(s->type) + "=";
    for (const JexSourceStream* t = s->streams.begin; t != s->streams.end; ++t) {
      if (t != s->streams.begin) out += ",";
      out += std::to_string(t->ssrc);
      if (t->hasSecondarySsrc) out += "/" + std::to_string(t->secondarySsrc);
    }
    out += ";";
  }
  JexVectorSourceDestruct(&sources);
  return out;
}

// One content of an offer: the description's children as given, an
// ICE-UDP transport (with the library's rtcp-mux attribute when asked).
std::string Content(const char* name, const char* media, const std::string& children,
                    const char* transportAttrs = "") {
  // All arguments are pasted in as they are, so they have to be well-formed attribute text or
  // markup. The order of the children is kept, which is what the tests about element order rely
  // on.
  return std::string("<content creator='initiator' name='") + name +
         "'><description xmlns='urn:xmpp:jingle:apps:rtp:1' media='" + media + "'>" + children +
         "</description><transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' "
         "pwd='p' " +
         transportAttrs + "/></content>";
}

// An offer of one video content.
std::string VideoOffer(const std::string& children, const char* transportAttrs = "") {
  // The content is called "0", so its connection has id 0 whatever the name map has handed out
  // before, and tests can look it up directly.
  return "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'>" +
         Content("0", "video", children, transportAttrs) + "</jingle>";
}

const char kPt[] = "<payload-type id='96' name='VP8' clockrate='90000'/>";
const char kMux[] = "<rtcp-mux/>";
const char kHdrext[] =
    "<rtp-hdrext xmlns='urn:xmpp:jingle:apps:rtp:rtp-hdrext:0' id='3' "
    "uri='http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time'/>";
const char kFb[] = "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' subtype='pli'/>";
// The two SSRCs have no rid, so they form one stream, 5 with 6 as its partner, and not two
// streams.
const char kOwn[] =
    "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam' cname='Ann' "
    "content='interactive video'><ssrc id='5'/><ssrc id='6'/></source>";
// A null argument leaves the parameter out, which is not the same as an empty value. The second
// word of msid names the track and becomes the source's id, and cname becomes its name: "st t1"
// with "c1" reads as "t1(c1)".
std::string Ssma(uint32_t ssrc, const char* cname, const char* msid) {
  std::string p = "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='" + std::to_string(ssrc) + "'>";
  if (cname != nullptr) p += std::string("<parameter name='cname' value='") + cname + "'/>";
  if (msid != nullptr) p += std::string("<parameter name='msid' value='") + msid + "'/>";
  return p + "</source>";
}
// The order of the numbers carries meaning. In a FID group the first is the stream and the second
// its retransmissions, so {1111, 2222} gives "1111/2222", while a SIM group lists the layers.
std::string Group(const char* semantics, std::initializer_list<uint32_t> ssrcs) {
  std::string g = std::string("<ssrc-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='") +
                  semantics + "'>";
  for (uint32_t s : ssrcs) g += "<source ssrc='" + std::to_string(s) + "'/>";
  return g + "</ssrc-group>";
}

struct OfferCase {
  const char* what;
  std::string offer;
  bool reads;           // false: the element does not parse (the stream answers bad-request)
  // Expected to be true for the standard rtcp-mux element and for the private attribute alike, as
  // either one is enough.
  bool rtcpMux;
  std::string sources;  // SourcesOf
};

// Elements of a description may come in any order, so groups must be applied after all sources are
// known. Sources are tied together by msid, or by a SIM group when there is none; a shared RTCP
// name alone does not join them. A source given in both forms must come out once. Elements of a
// foreign namespace are passed over even when their local name is familiar.
TEST_F(JingleCapabilitiesTest, OffersInAnyOrderWithStandardSourcesRead) {
  const std::string fidPair = Ssma(1111, "c1", "st t1") + Ssma(2222, "c1", "st t1") + Group("FID", {1111, 2222});
  // Three layers, 10, 20 and 30, each with a retransmission partner one higher. The SIM group
  // comes before the sources it names and the FID groups after them, so both orders occur in one
  // description.
  const std::string simulcast =
      Group("SIM", {10, 20, 30}) + Ssma(10, "c2", "s2 cam") + Ssma(11, "c2", "s2 cam") +
      Ssma(20, "c2", "s2 cam") + Ssma(21, "c2", "s2 cam") + Ssma(30, "c2", "s2 cam") +
      Ssma(31, "c2", "s2 cam") + Group("FID", {10, 11}) + Group("FID", {20, 21}) +
      Group("FID", {30, 31});
  const std::vector<OfferCase> cases = {
      {"the library's own order", VideoOffer(std::string(kPt) + kOwn + kHdrext + kFb), true, false,
       "cam(Ann)interactive video=5/6;"},
      {"rtcp-mux, header extension and group before the own source",
       VideoOffer(std::string(kMux) + kHdrext + Group("FID", {5, 6}) + kPt + kOwn + kFb), true,
       true, "cam(Ann)interactive video=5/6;"},
      {"standard sources with a FID group", VideoOffer(kPt + fidPair + kMux), true, true,
       "t1(c1)interactive video=1111/2222;"},
      {"the group before its sources", VideoOffer(Group("FID", {1111, 2222}) + Ssma(2222, "c1", "st t1") +
                                                  Ssma(1111, "c1", "st t1") + kPt),
       true, false, "t1(c1)interactive video=1111/2222;"},
      {"simulcast layers with their retransmissions", VideoOffer(simulcast + kPt), true, false,
       "cam(c2)interactive video=10/11,20/21,30/31;"},
      {"a simulcast group ties sources without msid",
       VideoOffer(Ssma(40, nullptr, nullptr) + Ssma(50, nullptr, nullptr) + Group("SIM", {40, 50}) + kPt),
       true, false, "40()interactive video=40,50;"},
      {"separate tracks are separate sources",
       VideoOffer(Ssma(7, "c", "s a") + Ssma(8, "c", "s b") + kPt), true, false,
       "a(c)interactive video=7;b(c)interactive video=8;"},
      {"one RTCP name without msid: each SSRC a source, FID its resends",
       VideoOffer(Ssma(7, "c", nullptr) + Ssma(8, "c", nullptr) + Ssma(9, "c", nullptr) +
                  Group("FID", {7, 8}) + kPt),
       true, false, "7(c)interactive video=7/8;9(c)interactive video=9;"},
      {"both forms of one source", VideoOffer(std::string(kOwn) + kPt + Ssma(5, "Ann", "cam cam") +
                                              Ssma(6, "Ann", "cam cam") + Group("FID", {5, 6})),
       true, false, "cam(Ann)interactive video=5/6;"},
      {"rtcp-mux alone", VideoOffer(std::string(kPt) + kMux), true, true, ""},
      {"the private attribute alone", VideoOffer(kPt, "usertcpmux='true'"), true, true, ""},
      {"unknown elements in other namespaces",
       VideoOffer("<x xmlns='urn:example:other'><source ssrc='1'/></x>"
                  "<source xmlns='urn:example:other' ssrc='3'/>" +
                  std::string(kPt) + "<payload-type xmlns='urn:example:other' id='1'/>" + kOwn),
       true, false, "cam(Ann)interactive video=5/6;"},
      {"a standard source without a number is left out",
       VideoOffer(Ssma(0, "c", "s z").replace(Ssma(0, "c", "s z").find("'0'"), 3, "'x9'") +
                  Ssma(9, "c", "s z") + kPt),
       true, false, "z(c)interactive video=9;"},
      {"garbage children in a content without its attributes",
       "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'><content>"
       "<junk/><junk a='1'>x</junk></content></jingle>",
       false, false, ""},
      {"a description without its media",
       "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'><content "
       "creator='initiator' name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1'>" +
           std::string(kPt) + "</description></content></jingle>",
       false, false, ""},
      {"a jingle element without its action",
       "<jingle xmlns='urn:xmpp:jingle:1' sid='s'><junk/></jingle>", false, false, ""},
  };
  for (const OfferCase& k : cases) {
    SCOPED_TRACE(k.what);
    JexSharedPtr h;
    const bool parsed = ParseJingle(k.offer, &h);
    EXPECT_EQ(parsed, k.reads) << k.offer;
    // Rows that must not parse end here, as there is no element to translate.
    if (!parsed) continue;
    JexSessionCapabilities c;
    // The translator is called directly and not through Read, which would mark the rows that are
    // expected not to parse as failures.
    const bool read = JexSessionCapabilitiesConstructFromJingle(&c, &h, &manager_, &map_, Heap()) != nullptr;
    JexSharedPtrDestruct(&h);
    ASSERT_TRUE(read) << k.offer;
    ASSERT_EQ(c.connections.count, 1u) << k.offer;
    const JexMediaDescription* d = Connection(c, 0);
    ASSERT_NE(d, nullptr);
    // Every row that parses contains the same single VP8 payload, so this also shows that sources,
    // groups or foreign payload-type elements placed around it did not disturb its reading.
    EXPECT_EQ(Codecs(d), "96:VP8/90000 ");
    EXPECT_EQ(d->rtcpMux, k.rtcpMux);
    EXPECT_EQ(SourcesOf(c), k.sources) << k.offer;
    JexSessionCapabilitiesDestruct(&c);
  }
}

// A peer's audio and video share one RTCP name (RFC 7022) and, from a
// stack that writes no msid, nothing else: both are read, each its SSRC
// within its content, and the session's source set keeps both.
TEST_F(JingleCapabilitiesTest, AudioAndVideoOfOneRtcpNameAreTwoSources) {
  const std::string offer =
      "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'>" +
      Content("0", "audio",
              "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>" +
                  Ssma(3001, "same", nullptr)) +
      Content("1", "video",
              std::string(kPt) + Ssma(4001, "same", nullptr) + Ssma(4002, "same", nullptr) +
                  Group("FID", {4001, 4002})) +
      "</jingle>";
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(offer, &c));
  EXPECT_EQ(c.connections.count, 2u);
  // Without msid the source takes its id from its SSRC. Had the shared RTCP name been used, both
  // would have had the id "same" and one could have displaced the other in the set. The group
  // still makes 4002 the partner of 4001.
  EXPECT_EQ(SourcesOf(c), "3001(same)interactive audio=3001;4001(same)interactive video=4001/4002;");
  JexSessionCapabilitiesDestruct(&c);
}

// A description whose sources no receiver could tell apart is refused,
// offer or answer alike: SSRC 0, or one SSRC on two streams (in one content
// or two, as a stream or as another's resends); and an ssrc-group that names
// SSRC 0, an SSRC twice, a text that is no 32-bit number, an SSRC none of
// its content's sources has, more SSRCs than a group takes, or an SSRC
// another FID group pairs.
TEST_F(JingleCapabilitiesTest, AbsurdSsrcsAreRefused) {
  const std::string opus = "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>";
  // Puts the first argument into an audio content and the second into a video content, so a row
  // can place one SSRC in either or in both.
  auto two = [&](const std::string& audio, const std::string& video) {
    return "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'>" +
           Content("0", "audio", opus + audio) + Content("1", "video", kPt + video) + "</jingle>";
  };
  // Takes the SSRCs as text, unlike Group, so that rows can name things no number could express:
  // "x3", "-3", an empty string or a value past 32 bits.
  auto group = [](const char* semantics, std::initializer_list<const char*> ssrcs) {
    std::string g = std::string("<ssrc-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='") +
                    semantics + "'>";
    for (const char* t : ssrcs) g += std::string("<source ssrc='") + t + "'/>";
    return g + "</ssrc-group>";
  };
  const std::string pair = Ssma(2, "c", "s v") + Ssma(3, "c", "s v");
  // Simulcast layers 101.. of one camera, and a group of the first n.
  std::string layers;
  // The bound is inclusive, so one layer more than the limit exists. The oversized group then
  // names sources that are all present, and its size is the one reason left to refuse it.
  for (uint32_t k = 0; k <= JEX_JINGLE_MAX_GROUP_SOURCES; ++k) layers += Ssma(101 + k, "c", "s v");
  auto simulcast = [](uint32_t n) {
    std::string g = "<ssrc-group xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' semantics='SIM'>";
    for (uint32_t k = 0; k < n; ++k) g += "<source ssrc='" + std::to_string(101 + k) + "'/>";
    return g + "</ssrc-group>";
  };
  // Accepted rows stand beside refused ones that differ in little, so a rule that is too strict
  // shows as well. A group of one source or of unknown semantics is fine. 4294967298 is 2^32 + 2
  // and would turn into the valid SSRC 2 if it were cut to 32 bits. Simulcast groups may overlap
  // FID groups, but no SSRC may be in two FID groups, in whichever position.
  const struct {
    const char* what;
    std::string offer;
    bool read;
  } cases[] = {
      {"distinct SSRCs", two(Ssma(1, "c", "s a"), Ssma(2, "c", "s v") + Ssma(3, "c", "s v") +
                                                       Group("FID", {2, 3})),
       true},
      {"SSRC 0", two(Ssma(0, "c", "s a"), Ssma(2, "c", "s v")), false},
      {"one SSRC in both contents", two(Ssma(5, "c", "s a"), Ssma(5, "c", "s v")), false},
      {"a stream's SSRC as another's resends",
       two(Ssma(5, "c", "s a"), Ssma(6, "c", "s v") + Ssma(5, "c", "s v") + Group("FID", {6, 5})),
       false},
      {"two sources of one SSRC in a content",
       VideoOffer(std::string(kPt) + kOwn +
                  "<source xmlns='urn:xmpp:jingle:apps:rtp:src-desc:1' name='cam2' cname='Ann' "
                  "content='interactive video'><ssrc id='5'/></source>"),
       false},
      // ssrc-groups.
      {"a FID group of the content's sources", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "3"})),
       true},
      {"a group of the content's own-form sources",
       VideoOffer(std::string(kPt) + kOwn + group("FID", {"5", "6"})), true},
      {"a group of a single source", two(Ssma(1, "c", "s a"), pair + group("SIM", {"2"})), true},
      {"a group of unknown semantics", two(Ssma(1, "c", "s a"), pair + group("FEC-FR", {"2", "3"})), true},
      {"a group naming SSRC 0", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "0"})), false},
      {"a group of SSRC 0 alone", two(Ssma(1, "c", "s a"), pair + group("SIM", {"0"})), false},
      {"a FID group naming one SSRC twice", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "2"})),
       false},
      {"a simulcast group naming one SSRC twice",
       two(Ssma(1, "c", "s a"), pair + group("SIM", {"2", "3", "2"})), false},
      {"an SSRC in two FID groups",
       two(Ssma(1, "c", "s a"), pair + Ssma(4, "c", "s v") + group("FID", {"2", "3"}) +
                                    group("FID", {"4", "3"})),
       false},
      {"a resend SSRC as a stream of another FID group",
       two(Ssma(1, "c", "s a"), pair + Ssma(4, "c", "s v") + group("FID", {"2", "3"}) +
                                    group("FID", {"3", "4"})),
       false},
      {"a group naming a text", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "x3"})), false},
      {"a group naming a negative number", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "-3"})),
       false},
      {"a group naming a number past 32 bits",
       two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "4294967298"})), false},
      {"a group naming an empty SSRC", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", ""})), false},
      {"a group naming an SSRC no source has", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "9"})),
       false},
      {"a group naming another content's SSRC", two(Ssma(1, "c", "s a"), pair + group("FID", {"2", "1"})),
       false},
      {"a group in a content without sources", two(Ssma(1, "c", "s a"), group("FID", {"2", "3"})), false},
      {"a simulcast group of as many layers as a group takes",
       VideoOffer(kPt + layers + simulcast(JEX_JINGLE_MAX_GROUP_SOURCES)), true},
      {"a simulcast group of more layers than a group takes",
       VideoOffer(kPt + layers + simulcast(JEX_JINGLE_MAX_GROUP_SOURCES + 1)), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The same description as an offer and as an answer.
    std::string answer = k.offer;
    // The action's name occurs in every row's text, and its first occurrence is the attribute
    // itself. A row without it would make the replacement throw.
    answer.replace(answer.find("session-initiate"), strlen("session-initiate"), "session-accept");
    for (const std::string& text : {k.offer, answer}) {
      // A new capture for each reading, so that the count of refusals below belongs to one
      // description and is not summed over the offer and the answer.
      JexTestLogCapture log("all@all");
      JexSessionCapabilities c;
      const bool read = Read(text, &c);
      EXPECT_EQ(read, k.read) << text;
      if (read) JexSessionCapabilitiesDestruct(&c);
      // A refusal says why, once.
      if (!read) {
        // Exactly one message is expected even where several rules are broken, so reading has to
        // stop at the first refusal.
        EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Description refused"), 1) << log.Dump();
      }
    }
  }
}

// A content may carry part of its record (a transport-info its transport
// alone, an application of another namespace no RTP description): it reads,
// and what it lacks is the translation's to judge.
TEST_F(JingleCapabilitiesTest, PartialContentsRead) {
  const std::string head = "<jingle xmlns='urn:xmpp:jingle:1' action='transport-info' sid='s'>";
  // One candidate of component 1, so one transport with no RTCP beside it is expected from the
  // content that carries this alone.
  const std::string transport =
      "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='u' pwd='p'><candidate "
      "component='1' foundation='1' generation='0' id='c' ip='127.0.0.1' network='0' port='5000' "
      "priority='1' protocol='udp' type='host'/></transport>";
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(head + "<content creator='initiator' name='0'>" + transport + "</content></jingle>", &c));
  ASSERT_EQ(c.connections.count, 1u);
  EXPECT_EQ(JexVectorGetSize(&Connection(c, 0)->transports), 1u);
  JexSessionCapabilitiesDestruct(&c);
  // The second content has an element with familiar local names in another namespace. It parses,
  // but its payload type must not be taken for an RTP one, so no connection results.
  ASSERT_TRUE(Read(head + "<content creator='initiator' name='1'><description "
                          "xmlns='urn:example:files' media='video'><payload-type id='1'/>"
                          "</description></content></jingle>",
                   &c));
  EXPECT_EQ(c.connections.count, 0u);
  JexSessionCapabilitiesDestruct(&c);
}

// The standard source descriptions and groups, as their schema states them,
// under a test element that holds any number of both.
const char kSsmaSchema[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' "
    "targetNamespace='urn:xmpp:jingle:apps:rtp:ssma:0' xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' "
    "elementFormDefault='qualified'>"
    "<xs:element name='test'><xs:complexType><xs:choice minOccurs='0' maxOccurs='unbounded'>"
    "<xs:element ref='source'/><xs:element ref='ssrc-group'/></xs:choice></xs:complexType></xs:element>"
    "<xs:element name='source'><xs:complexType><xs:sequence>"
    "<xs:element ref='parameter' minOccurs='0' maxOccurs='unbounded'/></xs:sequence>"
    "<xs:attribute name='ssrc' type='xs:unsignedInt' use='required'/></xs:complexType></xs:element>"
    "<xs:element name='parameter'><xs:complexType>"
    "<xs:attribute name='name' type='xs:string' use='required'/>"
    "<xs:attribute name='value' type='xs:string' use='optional'/></xs:complexType></xs:element>"
    "<xs:element name='ssrc-group'><xs:complexType><xs:sequence>"
    "<xs:element ref='source' minOccurs='0' maxOccurs='unbounded'/></xs:sequence>"
    "<xs:attribute name='semantics' type='xs:string' use='required'/></xs:complexType></xs:element>"
    "</xs:schema>";

// Whether the standard elements of a written description are valid by
// their schema (xmllint).
bool StandardPartValid(const std::string& text, std::string* why) {
  // Cuts out the text from the first standard group to the end of the description. This relies on
  // the writer putting its groups before the standard sources and nothing from another namespace
  // after them, because the wrapping test element allows just these two kinds. If the start is not
  // found, the search for the end also fails, and the check below covers both.
  const size_t first = text.find("<ssrc-group xmlns=\"urn:xmpp:jingle:apps:rtp:ssma:0\"");
  const size_t end = text.find("</description>", first);
  if (first == std::string::npos || end == std::string::npos) {
    *why = "no standard part";
    return false;
  }
  const std::string schema = JexTestTempPath("ssma.xsd"), doc = JexTestTempPath("ssma.xml");
  // Both streams are temporaries that close at the end of their statement, so the files are
  // complete before the validator opens them.
  std::ofstream(schema) << kSsmaSchema;
  std::ofstream(doc) << "<test xmlns='urn:xmpp:jingle:apps:rtp:ssma:0'>"
                     << text.substr(first, end - first) << "</test>";
  // Error output is joined to the normal output so that the validator's complaints reach the
  // caller's message. If the tool is not installed, the shell ends with a non-zero status and the
  // part counts as not valid.
  FILE* pipe = popen(("xmllint --noout --schema " + schema + " " + doc + " 2>&1").c_str(), "r");
  char chunk[1024];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) why->append(chunk, got);
  return pclose(pipe) == 0;
}

// The written text holds each source twice, once in the library's form and once in the standard
// one. Reading both must not double anything, and reading the standard form alone must give an
// outside peer the same streams. A layer without a retransmission partner, 20, and a source
// without an RTCP name, mic, are included as edge cases.
TEST_F(JingleCapabilitiesTest, WrittenOffersCarryBothFormsAndReadBackOnce) {
  const std::string offer = VideoOffer(
      Group("SIM", {10, 20}) + Ssma(10, "c2", "s2 cam") + Ssma(11, "c2", "s2 cam") +
      Ssma(20, "c2", "s2 cam") + Group("FID", {10, 11}) + kPt + kMux + Ssma(7, nullptr, "s mic"));
  JexSessionCapabilities c;
  ASSERT_TRUE(Read(offer, &c));
  ASSERT_EQ(SourcesOf(c), "cam(c2)interactive video=10/11,20;mic()interactive video=7;");
  JexVector<JexSharedPtr> contents;
  JexVectorSharedVoidPtrConstructDefault(&contents, Heap());
  ASSERT_NE(JexJingleCapabilitiesConstructFromGeneric(&contents, &c, &c, &map_, Heap()), nullptr);
  const std::string text = WriteContents(&contents);
  // The library's form, the standard one beside it, rtcp-mux both ways.
  for (const char* part :
       {"<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"cam\" cname=\"c2\"",
        "<source xmlns=\"urn:xmpp:jingle:apps:rtp:ssma:0\" ssrc=\"10\"><parameter name=\"cname\" "
        "value=\"c2\"></parameter><parameter name=\"msid\" value=\"cam cam\"></parameter></source>",
        "<source xmlns=\"urn:xmpp:jingle:apps:rtp:ssma:0\" ssrc=\"7\"><parameter name=\"cname\" "
        "value=\"mic\">",
        "semantics=\"FID\"><source ssrc=\"10\"></source><source ssrc=\"11\"></source></ssrc-group>",
        "semantics=\"SIM\"><source ssrc=\"10\"></source><source ssrc=\"20\"></source></ssrc-group>",
        "<rtcp-mux></rtcp-mux>", "usertcpmux=\"true\""})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  std::string why;
  EXPECT_TRUE(StandardPartValid(text, &why)) << why << "\n" << text;
  // Read back: each source once, as it was.
  JexSessionCapabilities back;
  ASSERT_TRUE(Read(text, &back)) << text;
  // The library's form can say that mic has no name, and it decides the result here, so the name
  // stays empty although the standard form beside it carries one.
  EXPECT_EQ(SourcesOf(back), SourcesOf(c)) << text;
  ASSERT_NE(Connection(back, 0), nullptr);
  EXPECT_TRUE(Connection(back, 0)->rtcpMux);
  // Read as an outside peer reads it: the standard form alone.
  std::string standard = text;
  // Removes each element of the library's form, from its start up to and including the nearest
  // closing tag, which is 9 characters long. The nearest one is its own, as this form has no
  // nested source elements. The standard sources stay, since their namespace differs.
  for (size_t at; (at = standard.find("<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\"")) != std::string::npos;)
    standard.erase(at, standard.find("</source>", at) + 9 - at);
  JexSessionCapabilities outside;
  ASSERT_TRUE(Read(standard, &outside)) << standard;
  // The standard form needs an RTCP name, and the writer uses the source's id where the name is
  // empty. An outside reader therefore sees "mic(mic)" where the original was "mic()".
  EXPECT_EQ(SourcesOf(outside), "cam(c2)interactive video=10/11,20;mic(mic)interactive video=7;") << standard;
  JexSessionCapabilitiesDestruct(&outside);
  JexSessionCapabilitiesDestruct(&back);
  JexVectorSharedVoidPtrDestruct(&contents);
  JexSessionCapabilitiesDestruct(&c);
}

// A content that cannot be read is left out (as memory running out while
// it is read does), so the whole may succeed with less: every failure point
// must leave nothing behind, and a run that succeeds holds the standard
// sources whole or not at all.
TEST_F(JingleCapabilitiesTest, StandardSourcesLeaveNothingBehindWhenMemoryRunsOut) {
  // The element is parsed once, with the ordinary allocator, so the failure points counted below
  // all lie in the translation and not in the parser.
  JexSharedPtr h;
  ASSERT_TRUE(ParseJingle(VideoOffer(Group("SIM", {10, 20}) + Ssma(10, "c", "s cam") + Ssma(11, "c", "s cam") +
                                     Ssma(20, "c", "s cam") + Group("FID", {10, 11}) + kOwn + kPt + kMux),
                          &h));
  // Round n makes the nth allocation fail, each round with a fresh allocator and map. The loop
  // reaches every failure point in turn and ends with the first round in which nothing failed.
  for (JexSizeT n = 1;; ++n) {
    JexTestFailingAllocator fa;
    fa.FailAt(n);
    JexJingleNameMap map;
    if (JexJingleNameMapConstruct(&map, fa) != nullptr) {
      JexSessionCapabilities c;
      if (JexSessionCapabilitiesConstructFromJingle(&c, &h, &manager_, &map, fa) != nullptr) {
        const std::string sources = SourcesOf(c);
        // Three results are acceptable. The text is empty if the content was dropped, has just the
        // library's stream 5/6 if the standard sources were lost, or has everything. A part such
        // as 10/11 without 20 would mean that the standard sources were taken half.
        EXPECT_TRUE(sources == "" || sources == "cam(Ann)interactive video=5/6,10/11,20;" ||
                    sources == "cam(Ann)interactive video=5/6;")
            << n << ": " << sources;
        if (!fa.FailureHit()) {
          EXPECT_EQ(sources, "cam(Ann)interactive video=5/6,10/11,20;");
        }
        JexVector<JexSharedPtr> contents;
        JexVectorSharedVoidPtrConstructDefault(&contents, fa);
        // The result is ignored on purpose: writing may fail under this allocator too, and what
        // counts is that the vector can be destructed and nothing is left allocated.
        JexJingleCapabilitiesConstructFromGeneric(&contents, &c, &c, &map, fa);
        JexVectorSharedVoidPtrDestruct(&contents);
        JexSessionCapabilitiesDestruct(&c);
      }
      JexJingleNameMapDestruct(&map);
    }
    // Has to come after the map and the capabilities are destructed, since memory they still held
    // would be reported as left behind.
    EXPECT_EQ(fa.Problems(), "") << "allocation " << n;
    // The upper limit ends the loop in case a failure is hit in every round, so a fault shows as a
    // failed test and not as a hang.
    if (!fa.FailureHit() || n > 5000) break;
  }
  JexSharedPtrDestruct(&h);
}

// Here, unlike reading a whole session, a failed allocation must make the constructor itself
// report failure. Each callback returns true only if all its steps succeeded, and on every path it
// releases what had been built by then, so anything still allocated was left by the constructor
// that failed.
TEST(JingleTranslationAllocationTest, ConstructorsUndoOnAllocationFailure) {
  JexSharedPtr source, crypto;
  Root sourceRoot("source", &JexJingleSourceTypeRef, "urn:xmpp:jingle:apps:rtp:src-desc:1");
  ASSERT_TRUE(Parse(sourceRoot,
                    std::string(kSrc) + "content='interactive video' signal='s'><ssrc id='1' rid='h'/>"
                                        "<ssrc id='2' rid='l'/><ssrc id='3' rid='h'/>"
                                        "<parameter name='p' value='v'/></source>",
                    &source));
  Root cryptoRoot("crypto", &JexJingleRtpCryptoElementTypeTypeRef, "urn:xmpp:jingle:apps:rtp:1");
  ASSERT_TRUE(Parse(cryptoRoot,
                    "<crypto xmlns='urn:xmpp:jingle:apps:rtp:1' tag='1' "
                    "crypto-suite='AES_CM_128_HMAC_SHA1_80' session-params='KDR=3' key-params='inline:" +
                        Base64(std::string(30, 'k')) + "|2^20|7:4'/>",
                    &crypto));
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexJingleNameMap map;
    if (JexJingleNameMapConstruct(&map, a) == nullptr) return false;
    JexString name;
    // The name is wrapped around the literal, with its 26 characters counted by hand, and has no
    // allocator. It adds no failure point of its own and needs no destruct, but the count has to
    // follow any change to the text.
    JexStringWrapCStrLen(&name, "a-content-name-long-enough", 26, nullptr);
    uint32_t id;
    bool ok = JexJingleNameMapGetIdForName(&map, &name, &id);
    JexJingleNameMapDestruct(&map);
    return ok;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSource s;
    if (JexSourceConstructFromJingle(&s, &source, a) == nullptr) return false;
    JexSharedPtr back;
    // Translates back from the source just built, so failures in both directions are covered in
    // one run; the source is released whether or not this succeeds.
    bool ok = JexJingleSourceConstructFromGeneric(&back, &s, a) != nullptr;
    if (ok) JexSharedPtrDestruct(&back);
    JexSourceDestruct(&s);
    return ok;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexMediaTransportDescription rtp, rtcp;
    if (JexMediaTransportDescriptionConstruct(&rtp, 0, nullptr, a) == nullptr) return false;
    if (JexMediaTransportDescriptionConstruct(&rtcp, 1, nullptr, a) == nullptr) {
      // The second transport failed, so just the first exists and has to be released before
      // leaving.
      JexMediaTransportDescriptionDestruct(&rtp);
      return false;
    }
    JexMediaCrypto key;
    bool ok = JexMasterKeyConstructFromJingle(&key, &crypto, &rtp, &rtcp, a) != nullptr;
    if (ok) {
      JexSharedPtr back;
      // The same flag is used again for the write, so the callback succeeds only if both
      // directions did. The element exists only when this call succeeded, while the key has to be
      // destructed either way.
      ok = JexJingleRtpCryptoElementTypeConstructFromGeneric(&back, &key, &rtp, 1, a) != nullptr;
      if (ok) JexSharedPtrDestruct(&back);
      JexMediaCryptoDestruct(&key);
    }
    JexMediaTransportDescriptionDestruct(&rtcp);
    JexMediaTransportDescriptionDestruct(&rtp);
    return ok;
  });
  JexSharedPtrDestruct(&crypto);
  JexSharedPtrDestruct(&source);
}

}  // namespace

}  // namespace jingletranslation_test


// Format parameters of a received payload-type applied to the codec built
// from it: associated payload types, the service's bindings, and H.264
// profile and level.
#include "jex/xmpp/plugin/jexjingletranslation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/rtp/jexmediadescription.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace {

uint64_t HashId(const uint32_t* id) { return *id; }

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
    JexSharedPtr codec;
    EXPECT_NE(JexMediaCodecConstruct(&codec, 1, name, Heap()), nullptr);
    if (plid != nullptr) {
      JexString n, v;
      JexStringConstructCStr(&n, "profile-level-id", Heap());
      JexStringConstructCStr(&v, plid, Heap());
      JexMediaCodecSetParameter(&codec, &n, &v);
      JexStringDestruct(&n);
      JexStringDestruct(&v);
    }
    JexSharedPtr before = codec;
    JexSharedPtrConstructCopy(&before, &codec);
    Root root("payload-type", &JexJingleRtpPayloadElementTypeTypeRef,
              "urn:xmpp:jingle:apps:rtp:1");
    JexSharedPtr pt;
    EXPECT_TRUE(Parse(root,
                      "<payload-type xmlns='urn:xmpp:jingle:apps:rtp:1' id='100'>" + parameters +
                          "</payload-type>",
                      &pt));
    JexJingleApplyPayloadParameters(&codec, &codecs_, &pt);
    std::string out;
    const JexMediaCodec* c = JexMediaCodecGet(&codec);
    auto* map = const_cast<JexMap<JexString, JexString>*>(&c->parameters);
    for (auto* n = JexMapStringStringBegin(map); n != JexMapStringStringEnd(map);
         n = JexMapStringStringNext(n))
      out += std::string(n->key.text) + "=" + n->value.text + ";";
    for (const JexSharedPtr* a = c->associatedCodecs.begin; a != c->associatedCodecs.end; ++a)
      out += std::string("+") + JexMediaCodecGet(a)->name.text;
    // The codec given was changed through a copy of its own.
    if (!out.empty()) {
      EXPECT_NE(before.object, codec.object);
    }
    JexSharedPtrDestruct(&before);
    JexSharedPtrDestruct(&pt);
    JexSharedPtrDestruct(&codec);
    return out;
  }

  JexUnorderedMap<uint32_t, JexSharedPtr> codecs_;
};

std::string Param(const std::string& name, const std::string& value) {
  return "<parameter name='" + name + "' value='" + value + "'/>";
}

TEST_F(JingleTranslationTest, ParametersApplied) {
  struct Case {
    const char* codec;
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
  EXPECT_EQ(JexMediaCapabilitiesFindConnectionOfKind(&capabilities, 3), 0xFFFFFFFFu);
  JexSessionCapabilitiesDestruct(&capabilities);
  JexVectorMediaDescriptionDestruct(&descriptions);
}

}  // namespace

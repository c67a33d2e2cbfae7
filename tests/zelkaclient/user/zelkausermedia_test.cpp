// The user's codec choice and media port range.
#include "jex/zelkaclient/user/zelkausermedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediatype.h"
#include "jex/zelkaclient/core/zelkacodecs.h"

namespace {

class ZelkaUserMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexMediaTransportInitialize());
    JexVectorSharedVoidPtrConstructDefault(&offered_, JexMemoryGetAllocator());
  }
  void TearDown() override {
    JexVectorSharedVoidPtrDestruct(&offered_);
    JexMediaTransportUninitialize();
  }
  // Offers the codecs by name; "X red" offers a red codec carrying X.
  void Offer(const std::vector<std::string>& names) {
    JexVectorSharedVoidPtrClear(&offered_);
    for (const std::string& name : names) {
      JexSharedPtr h;
      size_t blank = name.find(' ');
      if (blank == std::string::npos) {
        ASSERT_NE(JexMediaCodecConstruct(&h, 0, name.c_str(), JexMemoryGetAllocator()), nullptr);
      } else {
        JexSharedPtr inner;
        ASSERT_NE(JexMediaCodecConstruct(&inner, 0, name.substr(0, blank).c_str(),
                                         JexMemoryGetAllocator()),
                  nullptr);
        ASSERT_NE(JexMediaCodecConstruct(&h, 0, name.substr(blank + 1).c_str(),
                                         JexMemoryGetAllocator()),
                  nullptr);
        ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&h)->associatedCodecs, &inner));
        JexSharedPtrDestruct(&inner);
      }
      ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&offered_, &h));
      JexSharedPtrDestruct(&h);
    }
  }
  JexVector<JexSharedPtr> offered_;
};

TEST_F(ZelkaUserMediaTest, SelectCodec) {
  struct Case {
    std::vector<std::string> offered;
    const char* preferred;
    int32_t index;
    bool matched;
  };
  const Case cases[] = {
      {{"OPUS", "preVP9"}, "OPUS", 0, true},
      {{"OPUS", "preVP9"}, "SPEEX RED", 1, false},
      {{"OPUS", "preVP9"}, nullptr, 1, false},
      {{"PCMU", "PREvp9"}, "OPUS", 1, false},
      {{"PREvp9", "OPUS"}, "OPUS", 0, false},
      {{"SPEEX", "PCMU"}, "OPUS", 0, false},
      {{"PCMU", "OPUS"}, "OPUS", 1, true},
      // The comparison with the preferred name is exact.
      {{"PCMU", "opus"}, "OPUS", 0, false},
      // A red codec is described by what it carries, then its name.
      {{"PCMU", "OPUS", "OPUS RED"}, "OPUS RED", 2, true},
      {{"PCMU", "SPEEX red"}, "SPEEX RED", 0, false},
      {{"PCMU", "SPEEX RED"}, "SPEEX RED", 1, true},
      // A name that is no preference is not compared.
      {{"PCMU", "G722"}, "G722", 0, false},
      {{}, "OPUS", 0, false},
  };
  for (const Case& c : cases) {
    Offer(c.offered);
    bool matched = !c.matched;
    EXPECT_EQ(ZelkaUserSelectCodecIndex(&offered_, c.preferred, &matched), c.index)
        << testing::PrintToString(c.offered) << " " << (c.preferred ? c.preferred : "(none)");
    EXPECT_EQ(matched, c.matched);
  }
}

TEST_F(ZelkaUserMediaTest, PortRange) {
  ZelkaUserPortRange r = ZelkaUserMediaPortRange(false, 1, 2);
  EXPECT_EQ(r.low, 50000);
  EXPECT_EQ(r.high, 65535);
  r = ZelkaUserMediaPortRange(true, 40000, 41000);
  EXPECT_EQ(r.low, 40000);
  EXPECT_EQ(r.high, 41000);
}

JexNetworkInterface Interface(const char* name, int32_t type, bool up, uint8_t lastByte) {
  JexNetworkInterface i{};
  JexStringConstructCStr(&i.name, name, JexMemoryGetAllocator());
  i.up = up ? JEX_NETWORKINTERFACE_UP : 0;
  i.type = (JexNetworkInterfaceType)type;
  i.address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  i.address.address[0] = 10;
  i.address.address[3] = lastByte;
  return i;
}

TEST_F(ZelkaUserMediaTest, InterfacesOrderedWiredWirelessMobileThenTheRest) {
  JexVector<JexNetworkInterface> given, ordered;
  JexNetworkInterfaceVectorConstruct(&given, JexMemoryGetAllocator());
  JexNetworkInterfaceVectorConstruct(&ordered, JexMemoryGetAllocator());
  const JexNetworkInterface entries[] = {
      Interface("wlan0", JEX_NETWORKINTERFACETYPE_WIFI, true, 1),
      Interface("eth1", JEX_NETWORKINTERFACETYPE_ETHERNET, false, 2),
      Interface("wwan0", JEX_NETWORKINTERFACETYPE_CELLULAR, true, 3),
      Interface("eth0", JEX_NETWORKINTERFACETYPE_ETHERNET, true, 4),
      Interface("tun0", JEX_NETWORKINTERFACETYPE_TUNNELED, true, 5),
      Interface("eth2", JEX_NETWORKINTERFACETYPE_ETHERNET, true, 6),
  };
  for (const JexNetworkInterface& e : entries) {
    ASSERT_TRUE(JexNetworkInterfaceVectorPushBack(&given, &e));
    JexStringDestruct(const_cast<JexString*>(&e.name));
  }
  ASSERT_TRUE(ZelkaUserOrderMediaInterfaces(&given, &ordered));
  std::vector<std::string> names;
  for (const JexNetworkInterface* i = ordered.begin; i != ordered.end; ++i)
    names.push_back(JexStringGetCStr(&i->name));
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth2", "wlan0", "wwan0", "eth1", "tun0"}));
  JexNetworkInterfaceVectorDestruct(&given);
  JexNetworkInterfaceVectorDestruct(&ordered);
}

TEST_F(ZelkaUserMediaTest, PortRangeGoesOnEveryCandidate) {
  JexVector<JexTransportAddress> candidates;
  JexTransportAddressVectorConstructDefault(&candidates, JexMemoryGetAllocator());
  for (uint32_t port : {5004u, 6000u}) {
    JexSocketAddress s{};
    s.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    s.address[0] = 127;
    s.address[3] = 1;
    s.port = port;
    JexTransportAddress a;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&a, nullptr, &s), nullptr);
    ASSERT_TRUE(JexTransportAddressVectorPushBack(&candidates, &a));
    JexTransportAddressDestruct(&a);
  }
  ZelkaUserApplyPortRange(&candidates, ZelkaUserMediaPortRange(false, 0, 0));
  for (const JexTransportAddress* a = candidates.begin; a != candidates.end; ++a) {
    EXPECT_EQ(a->socketAddress.port, 0u);
    EXPECT_EQ(a->portLow, 50000);
    EXPECT_EQ(a->portHigh, 65535);
    EXPECT_NE(a->flags & JEX_TRANSPORTADDRESS_PORTLOW, 0u);
    EXPECT_NE(a->flags & JEX_TRANSPORTADDRESS_PORTHIGH, 0u);
  }
  JexTransportAddressVectorDestruct(&candidates);
}

// What one build handed over.
struct Built {
  uint32_t id;
  int32_t kind;
  ZelkaUserMediaFlags flags;
  std::vector<std::string> codecs;  // "X" or "RED(A,B)"
  size_t components;
  size_t addresses;  // of the first component
  bool srtp;         // every component offers AES-CM-256 with HMAC-SHA1-80
  uint32_t profile;  // JEX_RTP_PROFILE_*
};

bool Collect(void* context, const JexConnection* c, const ZelkaUserMediaFlags* flags) {
  Built b{c->connectionId, c->mediaType, *flags, {}, JexVectorGetSize(&c->components), 0, true,
          c->rtpProfile};
  if (b.components != 0) b.addresses = JexVectorGetSize(&c->components.begin->addresses);
  for (const JexComponent* k = c->components.begin; k != c->components.end; ++k) {
    b.srtp = b.srtp && k->encryptPresent && k->authPresent &&
             strcmp(JexStringGetCStr(&k->encrypt.method), "AES") == 0 &&
             k->encrypt.keyLength == 256 && k->auth.tagLength == 80;
  }
  for (const JexPayloadEntry* p = c->payloads.begin; p != c->payloads.end; ++p) {
    const JexMediaCodec* m = JexMediaCodecGet(&p->codec);
    std::string name = JexStringGetCStr(&m->name);
    if (!JexVectorIsEmpty(&m->associatedCodecs)) {
      name += "(";
      for (const JexSharedPtr* a = m->associatedCodecs.begin; a != m->associatedCodecs.end; ++a)
        name += std::string(a == m->associatedCodecs.begin ? "" : ",") +
                JexStringGetCStr(&JexMediaCodecGet(a)->name);
      name += ")";
    }
    b.codecs.push_back(name);
  }
  static_cast<std::vector<Built>*>(context)->push_back(b);
  return true;
}

bool Has(const std::vector<std::string>& v, const std::string& x) {
  for (const std::string& s : v)
    if (s == x) return true;
  return false;
}

TEST_F(ZelkaUserMediaTest, Descriptions) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexVector<JexSharedPtr> audio, video, none;
  ZelkaCodecListConstruct(&audio, a);
  ZelkaCodecListConstruct(&video, a);
  ZelkaCodecListConstruct(&none, a);
  ASSERT_TRUE(ZelkaCodecListBuildAudio(&audio, true, a));
  ASSERT_TRUE(ZelkaCodecListBuildVideo(&video, a));
  JexVector<JexTransportAddress> candidates;
  JexTransportAddressVectorConstructDefault(&candidates, a);
  JexSocketAddress s{};
  s.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
  s.address[0] = 127;
  s.address[3] = 1;
  JexTransportAddress one;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&one, nullptr, &s), nullptr);
  ASSERT_TRUE(JexTransportAddressVectorPushBack(&candidates, &one));
  JexTransportAddressDestruct(&one);
  JexCodecRegistry registry;
  ASSERT_NE(JexCodecRegistryConstruct(&registry, a), nullptr);

  struct Case {
    const char* what;
    bool room, secure, sdk220, sdk240, noVideo, noCandidates;
    int32_t mediaAudio, mediaVideo, mediaData;
    int32_t count;
    bool audioLinked[3];
    bool videoOption[3];
    bool videoCarriesAudio;
  };
  const Case cases[] = {
      {"framework user", false, true, true, true, false, false, 1, 1, 1, 3,
       {true, false, true}, {false, true, false}, false},
      {"room, linked", true, false, true, true, false, false, 1, 1, 1, 3,
       {true, false, true}, {false, false, false}, true},
      {"room, not linked", true, true, true, true, false, false, 1, 2, 3, 3,
       {false, false, false}, {false, false, false}, false},
      {"room, SDK220 off", true, false, false, false, false, false, -1, -1, -1, 3,
       {false, false, false}, {false, false, false}, false},
      {"room, no candidates", true, false, true, false, false, true, -1, -1, -1, 3,
       {true, false, true}, {false, false, false}, false},
      {"audio only", true, true, true, true, true, false, 1, 1, 1, 1,
       {true, false, false}, {false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZelkaUserMediaPlan plan{};
    plan.candidates = c.noCandidates ? nullptr : &candidates;
    plan.secure = c.secure;
    plan.forRoom = c.room;
    plan.sdk220Enabled = c.sdk220;
    plan.sdk240Enabled = c.sdk240;
    plan.mediaAudio = c.mediaAudio;
    plan.mediaVideo = c.mediaVideo;
    plan.mediaData = c.mediaData;
    plan.audio = &audio;
    plan.video = c.noVideo ? &none : &video;
    plan.registry = &registry;
    std::vector<Built> built;
    ASSERT_EQ(ZelkaUserBuildMediaDescriptions(&plan, &Collect, &built, a), c.count);
    ASSERT_EQ(built.size(), (size_t)c.count);
    for (int32_t i = 0; i < c.count; ++i) {
      const Built& b = built[i];
      EXPECT_EQ(b.id, (uint32_t)i + 1);
      EXPECT_EQ(b.kind, i);
      EXPECT_EQ(b.flags.secure, c.secure);
      EXPECT_EQ(b.flags.audioLinked, c.audioLinked[i]) << i;
      EXPECT_EQ(b.flags.videoOption, c.videoOption[i]) << i;
      EXPECT_EQ(b.components, 2u);
      EXPECT_EQ(b.addresses, c.noCandidates ? 0u : 1u);
      EXPECT_EQ(b.srtp, c.secure);
      // with feedback: the receivers ask for lost packets and key pictures
      EXPECT_EQ(b.profile, (uint32_t)JEX_RTP_PROFILE_AVPF);
    }
    // Audio: an entry with redundancy offers RED carrying its codec twice.
    EXPECT_EQ(built[0].codecs.front(), "RED(OPUS,OPUS)");
    EXPECT_TRUE(Has(built[0].codecs, "OPUS"));
    EXPECT_TRUE(Has(built[0].codecs, "PCMU"));
    if (c.count == 3) {
      EXPECT_EQ(built[1].codecs.front(), "preVP9");
      EXPECT_TRUE(Has(built[1].codecs, "VP8"));
      EXPECT_EQ(built[1].codecs.back(), "ulpfec");
      EXPECT_EQ(Has(built[1].codecs, "PCMU"), c.videoCarriesAudio);
      EXPECT_EQ(built[2].codecs.front(), "preVP9");
      EXPECT_EQ(built[2].codecs.back(), "ulpfec");
      EXPECT_FALSE(Has(built[2].codecs, "PCMU"));
    }
  }
  // The audio codecs' encoders were registered under their names (any case).
  for (const char* name : {"OPUS", "red", "Speex"}) {
    JexString n;
    JexStringConstructCStr(&n, name, a);
    void* context = nullptr;
    EXPECT_NE(JexCodecRegistryGetEncoder(&registry, &n, &context), nullptr) << name;
    JexStringDestruct(&n);
  }
  JexCodecRegistryDestruct(&registry);
  JexTransportAddressVectorDestruct(&candidates);
  ZelkaCodecListDestruct(&audio);
  ZelkaCodecListDestruct(&video);
  ZelkaCodecListDestruct(&none);
}

}  // namespace

// One transport of a description, with the SRTP offer only when encrypted.
TEST_F(ZelkaUserMediaTest, AMediaTransportOffersSrtpWhenEncrypted) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexConnection c;
  ASSERT_NE(JexConnectionConstruct(&c, 1, JEX_MEDIATYPE_Audio, JEX_RTP_PROFILE_AVPF, a), nullptr);
  EXPECT_TRUE(ZelkaUserAddMediaTransport_(&c, JEX_COMPONENT_RTP, false, nullptr, a));
  EXPECT_TRUE(ZelkaUserAddMediaTransport_(&c, JEX_COMPONENT_RTCP, true, nullptr, a));
  EXPECT_FALSE(ZelkaUserAddMediaTransport_(nullptr, JEX_COMPONENT_RTP, true, nullptr, a));
  ASSERT_EQ(JexVectorGetSize(&c.components), 2u);
  const JexComponent& plain = c.components.begin[0];
  EXPECT_FALSE(plain.encryptPresent || plain.authPresent);
  const JexComponent& secure = c.components.begin[1];
  ASSERT_TRUE(secure.encryptPresent && secure.authPresent);
  EXPECT_STREQ(JexStringGetCStr(&secure.encrypt.method), "AES");
  EXPECT_EQ(secure.encrypt.keyLength, 256u);
  EXPECT_STREQ(JexStringGetCStr(&secure.auth.method), "SHA-1");
  EXPECT_EQ(secure.auth.keyLength, 160u);
  EXPECT_EQ(secure.auth.tagLength, 80u);
  JexConnectionDestruct(&c);
}

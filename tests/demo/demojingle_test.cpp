// What the demo host takes from a participant's offer for the router, and
// the answer it builds: a table of offers the router accepts or refuses
// (media is never accepted without ICE credentials and a DTLS fingerprint,
// nor with a DTLS role that leaves the router no server role), and an
// answer that keeps the offer's codecs and drops its SDES keys.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/heap.h"
#include "demo/host/zelkademojingle.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/transport/jextransportaddress.h"

namespace {

constexpr const char* kPrint =
    "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F:20";

struct Offer {
  bool ice = true, fingerprint = true, mux = true;
  int32_t setup = 2;  // actpass; -1: none given
  int32_t kind = JEX_MEDIADESCRIPTION_KIND_Video;
  std::string ufrag = "abcd";
};

void Build(const Offer& o, JexMediaDescription* d) {
  JexMediaDescriptionConstruct(d, 3, o.kind, JEX_MEDIADESCRIPTION_PROFILE_Avpf, Heap());
  if (o.ice) {
    d->hasIceUserFragment = d->hasIcePassword = true;
    JexStringAssignCStr(&d->iceUserFragment, o.ufrag.c_str());
    JexStringAssignCStr(&d->icePassword, "passwordpasswordpassword");
  }
  if (o.fingerprint) {
    JexMediaFingerprint f;
    JexMediaFingerprintConstruct(&f, "sha-256", kPrint, strlen(kPrint), Heap());
    JexVectorMediaFingerprintPushBack(&d->fingerprints, &f);
    JexMediaFingerprintDestruct(&f);
    d->hasFingerprints = true;
  }
  d->hasSetupRole = o.setup >= 0;
  d->setupRole = o.setup >= 0 ? o.setup : 0;
  d->dtls = true;
  d->rtcpMux = o.mux;
}

}  // namespace

TEST(DemoJingleTest, OffersTheRouterTakesOrRefuses) {
  struct Case {
    const char* name;
    Offer offer;
    bool taken;
    const char* setup;  // the router transport's peer role when taken
  };
  Offer noIce;
  noIce.ice = false;
  Offer noPrint;
  noPrint.fingerprint = false;
  Offer passive;
  passive.setup = 1;
  Offer holdconn;
  holdconn.setup = 3;
  Offer active;
  active.setup = 0;
  Offer unstated;
  unstated.setup = -1;
  Offer longUfrag;
  longUfrag.ufrag = std::string(65, 'u');
  const Case cases[] = {
      {"actpass", Offer{}, true, "actpass"},
      {"active", active, true, "active"},
      {"no role given", unstated, true, "actpass"},
      {"no ICE credentials", noIce, false, nullptr},
      {"no fingerprint", noPrint, false, nullptr},
      {"passive leaves no server role", passive, false, nullptr},
      {"holdconn", holdconn, false, nullptr},
      {"ufrag too long", longUfrag, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexMediaDescription d;
    Build(c.offer, &d);
    ZelkaDemoRouterTransport t;
    EXPECT_EQ(ZelkaDemoJingleReadOffer(&d, &t), c.taken);
    if (c.taken) {
      EXPECT_STREQ(t.setup, c.setup);
      EXPECT_STREQ(t.ufrag, c.offer.ufrag.c_str());
      EXPECT_STREQ(t.fingerprint, kPrint);
      EXPECT_STREQ(t.fingerprintHash, "sha-256");
    }
    JexMediaDescriptionDestruct(&d);
  }
}

TEST(DemoJingleTest, TransportNamesFollowTheMediaKind) {
  const struct {
    int32_t kind;
    const char* name;
  } cases[] = {{JEX_MEDIADESCRIPTION_KIND_Audio, "audio"},
               {JEX_MEDIADESCRIPTION_KIND_Video, "video"},
               {JEX_MEDIADESCRIPTION_KIND_Application, "application"},
               {7, nullptr}};
  for (const auto& c : cases) {
    Offer o;
    o.kind = c.kind;
    JexMediaDescription d;
    Build(o, &d);
    char name[16] = "";
    EXPECT_EQ(ZelkaDemoJingleTransportName(&d, name, sizeof name), c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
    char small[3];
    EXPECT_FALSE(ZelkaDemoJingleTransportName(&d, small, sizeof small));
    JexMediaDescriptionDestruct(&d);
  }
}

TEST(DemoJingleTest, TheAnswerCarriesTheRoutersDescriptionAndNoKeys) {
  JexMediaDescription offer;
  Build(Offer{}, &offer);
  // The offer also carries an SDES key: the answer must not.
  JexMediaCrypto key;
  JexMediaCryptoConstruct(&key, Heap());
  key.masterKeyLength = 16;
  JexVectorMediaCryptoPushBack(&offer.crypto, &key);
  JexMediaCryptoDestruct(&key);
  ZelkaDemoRouterTransport local{};
  strcpy(local.ufrag, "rtv");
  strcpy(local.pwd, "routerpasswordrouterpassword");
  strcpy(local.fingerprintHash, "sha-256");
  strcpy(local.fingerprint, kPrint);
  strcpy(local.setup, "passive");
  local.rtcpMux = true;
  local.candidateCount = 0;  // no UDP transport in this process: no candidates
  JexMediaDescription answer;
  ASSERT_TRUE(ZelkaDemoJingleAnswer(&offer, &local, nullptr, &answer));
  EXPECT_STREQ(JexStringGetCStr(&answer.iceUserFragment), "rtv");
  EXPECT_EQ(answer.setupRole, 1);  // passive
  EXPECT_TRUE(answer.dtls);
  EXPECT_EQ(JexVectorGetSize(&answer.crypto), 0u);
  ASSERT_EQ(JexVectorGetSize(&answer.fingerprints), 1u);
  char text[200];
  JexMediaFingerprintToString(answer.fingerprints.begin, text, sizeof text);
  EXPECT_STREQ(text, kPrint);
  EXPECT_EQ(answer.mediaKind, offer.mediaKind);
  JexMediaDescriptionDestruct(&answer);
  // A fingerprint that does not parse leaves no answer.
  strcpy(local.fingerprint, "not hex");
  EXPECT_FALSE(ZelkaDemoJingleAnswer(&offer, &local, nullptr, &answer));
  JexMediaDescriptionDestruct(&offer);
}

namespace {

void AddCodec(JexMediaDescription* d, uint32_t pt, const char* name, uint32_t rate,
              uint32_t channels, const JexSharedPtr* carried = nullptr) {
  JexPayloadBinding b;
  b.payloadType = pt;
  JexMediaCodecConstruct(&b.codec, JEX_MEDIATYPE_Video, name, Heap());
  JexMediaCodecMakeUnique(&b.codec);
  JexMediaCodecGet(&b.codec)->clockRate = rate;
  JexMediaCodecGet(&b.codec)->channels = channels;
  if (carried != nullptr)
    JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&b.codec)->associatedCodecs, carried);
  JexVectorPayloadBindingPushBack(&d->codecs, &b);
  JexSharedPtrDestruct(&b.codec);
}

}  // namespace

// The router maps each leg's own numbers: the offer's payload types with
// their codecs (rtx by the payload type of the codec it resends) and its
// extensions by URI; an offer that lists no extensions says so.
TEST(DemoJingleTest, TheOffersNumbersGoToTheRouter) {
  JexMediaDescription offer;
  Build(Offer{}, &offer);
  AddCodec(&offer, 98, "VP8", 90000, 0);
  AddCodec(&offer, 99, "rtx", 90000, 0, &offer.codecs.begin->codec);
  AddCodec(&offer, 96, "opus", 48000, 2);
  ZelkaDemoRouterMedia media;
  ZelkaDemoJingleReadMedia(&offer, &media);
  ASSERT_EQ(media.payloadTypeCount, 3u);
  EXPECT_EQ(media.payloadTypes[0].payloadType, 98);
  EXPECT_STREQ(media.payloadTypes[0].name, "VP8");
  EXPECT_EQ(media.payloadTypes[0].clockRate, 90000u);
  EXPECT_STREQ(media.payloadTypes[1].name, "rtx");
  EXPECT_EQ(media.payloadTypes[1].associated, 98);
  EXPECT_EQ(media.payloadTypes[2].payloadType, 96);
  EXPECT_EQ(media.payloadTypes[2].channels, 2u);
  EXPECT_FALSE(media.extensionsListed);
  EXPECT_EQ(media.extensionCount, 0u);

  JexMediaHeaderExtension e;
  JexMediaHeaderExtensionConstruct(&e, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", 5, Heap());
  JexVectorMediaHeaderExtensionPushBack(&offer.headerExtensions, &e);
  JexMediaHeaderExtensionDestruct(&e);
  offer.hasHeaderExtensions = offer.headerExtensionsSet = true;
  ZelkaDemoJingleReadMedia(&offer, &media);
  EXPECT_TRUE(media.extensionsListed);
  ASSERT_EQ(media.extensionCount, 1u);
  EXPECT_EQ(media.extensions[0].id, 5);
  EXPECT_STREQ(media.extensions[0].uri, "urn:ietf:params:rtp-hdrext:ssrc-audio-level");
  JexMediaDescriptionDestruct(&offer);
}

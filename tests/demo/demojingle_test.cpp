// What the demo host takes from a participant's offer for the router, and
// the answer it builds: a table of offers the router accepts or refuses
// (media is never accepted without ICE credentials and a DTLS fingerprint,
// nor with a DTLS role that leaves the router no server role), and an
// answer that keeps the offer's codecs and drops its SDES keys.
#include <gtest/gtest.h>

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/heap.h"
#include "demo/host/zelkademojingle.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexjingle_gen.h"
#include "jex/xmpp/plugin/jexjingletranslation.h"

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

// The router transport's side of an answer, without candidates (no UDP
// transport in this process).
ZelkaDemoRouterTransport RouterLocal() {
  ZelkaDemoRouterTransport local{};
  strcpy(local.ufrag, "rtv");
  strcpy(local.pwd, "routerpasswordrouterpassword");
  strcpy(local.fingerprintHash, "sha-256");
  strcpy(local.fingerprint, kPrint);
  strcpy(local.setup, "passive");
  local.rtcpMux = true;
  local.candidateCount = 0;
  return local;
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
  ZelkaDemoRouterTransport local = RouterLocal();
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

namespace {

void AddExtension(JexMediaDescription* d, const char* uri, uint32_t id) {
  JexMediaHeaderExtension e;
  JexMediaHeaderExtensionConstruct(&e, uri, id, Heap());
  JexVectorMediaHeaderExtensionPushBack(&d->headerExtensions, &e);
  JexMediaHeaderExtensionDestruct(&e);
  d->hasHeaderExtensions = d->headerExtensionsSet = true;
}

std::vector<std::string> Uris(const JexMediaDescription* d) {
  std::vector<std::string> out;
  for (const JexMediaHeaderExtension* e = d->headerExtensions.begin; e != d->headerExtensions.end;
       ++e)
    out.push_back(std::to_string(e->id) + " " + JexStringGetCStr(&e->uri));
  return out;
}

const char kMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
const char kSendTimeUri[] = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";
const char kWideUri[] = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

}  // namespace

// What the answer promises is what reaches the participant: of the offer's
// extensions, under its ids, those the router writes itself (the MID, the
// transport-wide number) and those the conference's senders write (the
// send time, the audio level); nothing else (a transmission offset or a
// video orientation no sender here writes). The router learns the leg's
// MID (the content's name, its number for a content numbered so) and that
// it takes transport-wide feedback (listed with a codec). A content whose
// name the Jingle session keeps (numbered from the named ids on) has no
// MID the router could write: none is promised.
TEST(DemoJingleTest, TheAnswerPromisesTheExtensionsTheConferenceCarries) {
  for (uint32_t id : {3u, JEX_CONNECTION_NAMED_ID_START + 2}) {
    JexMediaDescription offer;
    Build(Offer{}, &offer);
    offer.connectionId = id;
    AddCodec(&offer, 98, "VP8", 90000, 0);
    JexMediaCodec* vp8 = JexMediaCodecGet(&offer.codecs.begin->codec);
    JexFeedbackMessage fb;
    JexFeedbackMessageConstruct(&fb, "transport-cc", Heap());
    JexVectorFeedbackMessagePushBack(&vp8->feedbackMessages, &fb);
    JexFeedbackMessageDestruct(&fb);
    AddExtension(&offer, kMidUri, 1);
    AddExtension(&offer, "urn:ietf:params:rtp-hdrext:toffset", 2);
    AddExtension(&offer, kSendTimeUri, 3);
    AddExtension(&offer, "urn:3gpp:video-orientation", 4);
    AddExtension(&offer, kWideUri, 5);
    const bool named = id < JEX_CONNECTION_NAMED_ID_START;
    ZelkaDemoRouterTransport local = RouterLocal();
    JexMediaDescription answer;
    ASSERT_TRUE(ZelkaDemoJingleAnswer(&offer, &local, nullptr, &answer));
    std::vector<std::string> promised = {std::string("3 ") + kSendTimeUri,
                                         std::string("5 ") + kWideUri};
    if (named) promised.insert(promised.begin(), std::string("1 ") + kMidUri);
    EXPECT_EQ(Uris(&answer), promised) << id;
    JexMediaDescriptionDestruct(&answer);

    ZelkaDemoRouterMedia media;
    ZelkaDemoJingleReadMedia(&offer, &media);
    EXPECT_STREQ(media.mid, named ? "3" : "") << id;
    EXPECT_TRUE(media.transportFeedback) << id;
    std::vector<std::string> table;
    for (uint32_t i = 0; i < media.extensionCount; ++i)
      table.push_back(std::to_string(media.extensions[i].id) + " " + media.extensions[i].uri);
    EXPECT_EQ(table, promised) << "the router maps what was promised";
    JexMediaDescriptionDestruct(&offer);
  }
}

// ---- Transport-info mid-call

// The fake router's record of calls (tests/demo/demofakerouter.h).
std::string ZelkaDemoFakeRouterLines(ZelkaDemoRouter* r);

namespace {

const JexTransportPlugIn kStubUdp = {.getAddressType = [](JexTransportPlugIn**) { return "UDP"; }};

// Jingle as a standard client's library writes it, read as the session
// reads it: candidates through a transport manager of the test's own
// (a stub UDP plug-in), content names as the session maps them. The
// addresses keep their foundations through the default allocator, which
// the runtime's start sets.
struct JingleReader {
  JingleReader() {
    started = JexMallocAllocatorInitialize();
    JexTransportManagerConstruct(&manager, Heap());
    JexTransportManagerRegisterTransport(&manager, &udp);
    JexJingleNameMapConstruct(&names, Heap());
  }
  ~JingleReader() {
    JexJingleNameMapDestruct(&names);
    JexTransportManagerUnregisterTransport(&manager, &udp);
    JexTransportManagerDestruct(&manager);
    if (started) JexMallocAllocatorUninitialize();
  }
  // The capabilities of a jingle element's text; false when it does not read.
  bool Read(const std::string& xml, JexSessionCapabilities* out) {
    JexSharedPtr* jingle =
        (JexSharedPtr*)JexXsdParse(xml.data(), xml.size(), JexJingleGetRootElement(), Heap());
    if (jingle == nullptr) return false;
    const bool ok =
        JexSessionCapabilitiesConstructFromJingle(out, jingle, &manager, &names, Heap()) != nullptr;
    JexSharedPtrDestruct(jingle);
    JexAllocatorDeallocate(Heap(), jingle, sizeof(JexSharedPtr));
    return ok;
  }
  bool started = false;
  JexTransportPlugIn table = kStubUdp;
  JexTransportPlugIn* udp = &table;
  JexTransportManager manager;
  JexJingleNameMap names;
};

const char kIceUdp[] = "urn:xmpp:jingle:transports:ice-udp:1";

std::string Jingle(const char* action, const std::string& contents) {
  char head[160];
  snprintf(head, sizeof head, "<jingle xmlns='urn:xmpp:jingle:1' action='%s' sid='s1'>", action);
  return head + contents + "</jingle>";
}

// A fingerprint element of the offer's certificate (or another's).
std::string Fingerprint(const char* setup, bool other = false) {
  std::string print = kPrint;
  if (other) print[0] = '9';
  return std::string("<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' hash='sha-256' setup='") +
         setup + "'>" + print + "</fingerprint>";
}

// A candidate as a browser's Jingle library writes it: no generation, id
// or network.
std::string Candidate(const char* ip, int port) {
  return std::string("<candidate component='1' foundation='3' ip='") + ip + "' port='" +
         std::to_string(port) + "' priority='2122260223' protocol='udp' type='host'/>";
}

std::string Transport(const std::string& attributes, const std::string& children) {
  return std::string("<transport xmlns='") + kIceUdp + "' " + attributes + ">" + children +
         "</transport>";
}

// The session-initiate of a standard client (a browser page over
// StanzaJS): audio "0" and video "1" with ICE credentials "init", the
// certificate's fingerprint in the actpass role and no candidates, which
// it trickles.
std::string Initiate() {
  const std::string audio =
      "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
      "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
      "<rtcp-mux/></description>";
  const std::string video =
      "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
      "<payload-type id='96' name='VP8' clockrate='90000'/>"
      "<rtcp-mux/></description>";
  const std::string transport =
      Transport("ufrag='init' pwd='initpasswordinitpassword'", Fingerprint("actpass"));
  return Jingle("session-initiate",
                "<content creator='initiator' name='0' senders='both'>" + audio + transport +
                    "</content><content creator='initiator' name='1' senders='both'>" + video +
                    transport + "</content>");
}

}  // namespace

// What a participant's transport-info does on the router, by its form: the
// restarts of a browser's Jingle library (new credentials and its
// fingerprint, no candidates), of XEP-0176 alone (no fingerprint: the DTLS
// association stays) and of webrtcbin's client (its fingerprint in the
// active role, with candidates, the creator it names not read); trickled
// candidates and the end of gathering for the fragment in use; and the
// malformed ones, refused.
TEST(DemoJingleTest, ATransportInfoRestartsIceOrAddsCandidatesByItsFragment) {
  const std::string pwd = "pwd='newpasswordnewpassword'";
  const std::string candidate = Candidate("10.0.0.5", 5000);
  struct Case {
    const char* name;
    std::string contents;
    bool taken;
    size_t answers;     // the router's new transports sent back
    std::string lines;  // what the router was asked, "" for nothing
  } cases[] = {
      {"a browser's restart: new credentials, its fingerprint, no candidates",
       "<content creator='initiator' name='0'>" +
           Transport("ufrag='new1' " + pwd, Fingerprint("actpass")) +
           "</content><content creator='initiator' name='1'>" +
           Transport("ufrag='new1' " + pwd, Fingerprint("actpass")) + "</content>",
       true, 2,
       "restart L audio ufrag=new1 fingerprint=01:02 setup=actpass candidates=0\nadd L audio\n"
       "restart L video ufrag=new1 fingerprint=01:02 setup=actpass candidates=0\nadd L video\n"},
      {"a restart without a fingerprint keeps the session's",
       "<content creator='initiator' name='1'>" + Transport("ufrag='new2' " + pwd, candidate) +
           "</content>",
       true, 1, "restart L video ufrag=new2 fingerprint=01:02 setup=actpass candidates=1\nadd L video\n"},
      {"webrtcbin's restart: active role, candidates, another creator",
       "<content creator='responder' name='0'>" +
           Transport("ufrag='new3' " + pwd, Fingerprint("active") + candidate) + "</content>",
       true, 1, "restart L audio ufrag=new3 fingerprint=01:02 setup=active candidates=1\nadd L audio\n"},
      {"a trickled candidate of the fragment in use",
       "<content creator='initiator' name='1'>" + Transport("ufrag='init'", candidate) +
           "</content>",
       true, 0, "trickle L video ufrag=init candidates=1 10.0.0.5:5000\n"},
      {"the end of gathering",
       "<content creator='initiator' name='0'>" +
           Transport("ufrag='init'", "<gathering-complete/>") + "</content>",
       true, 0, ""},
      {"the transport in use again, with its password and a candidate",
       "<content creator='initiator' name='0'>" +
           Transport("ufrag='init' pwd='initpasswordinitpassword'", Fingerprint("actpass") + candidate) +
           "</content>",
       true, 0, "trickle L audio ufrag=init candidates=1 10.0.0.5:5000\n"},
      {"a new fragment without a password",
       "<content creator='initiator' name='0'>" + Transport("ufrag='new4'", candidate) +
           "</content>",
       false, 0, ""},
      {"a restart naming another certificate",
       "<content creator='initiator' name='0'>" +
           Transport("ufrag='new5' " + pwd, Fingerprint("actpass", true)) + "</content>",
       false, 0, ""},
      {"a restart in the passive role",
       "<content creator='initiator' name='0'>" +
           Transport("ufrag='new6' " + pwd, Fingerprint("passive")) + "</content>",
       false, 0, ""},
      {"a content the session does not have",
       "<content creator='initiator' name='7'>" + Transport("ufrag='new7' " + pwd, "") +
           "</content>",
       false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JingleReader reader;
    ZelkaDemoRouterConfig config = {};
    ZelkaDemoRouter* router = ZelkaDemoRouterCreate(&config);
    JexSessionCapabilities remote, local, info;
    ASSERT_TRUE(reader.Read(Initiate(), &remote));
    ASSERT_EQ(ZelkaDemoJingleAnswerSession(router, "L", &remote, nullptr, &reader.udp, Heap(), &local),
              0)
        << ZelkaDemoFakeRouterLines(router);
    JexSessionCapabilitiesDestruct(&local);
    const std::string before = ZelkaDemoFakeRouterLines(router);
    EXPECT_NE(before.find("remote L audio ufrag=init candidates=0"), std::string::npos) << before;
    ASSERT_TRUE(reader.Read(Jingle("transport-info", c.contents), &info));
    JexVector<JexMediaDescription> transports, answers;
    JexVectorMediaDescriptionConstructDefault(&transports, Heap());
    JexVectorMediaDescriptionConstructDefault(&answers, Heap());
    JexSessionCapabilitiesGetConnections(&info, &transports);
    EXPECT_EQ(ZelkaDemoJingleRestartTransports(router, "L", &remote, &transports, &reader.udp,
                                               Heap(), &answers),
              c.taken);
    ASSERT_EQ(JexVectorGetSize(&answers), c.answers);
    for (const JexMediaDescription* a = answers.begin; a != answers.end; ++a) {
      EXPECT_EQ(std::string(JexStringGetCStr(&a->iceUserFragment)).substr(0, 2), "rr");
      EXPECT_EQ(a->setupRole, 1);  // the router stays the DTLS server
      EXPECT_EQ(JexVectorGetSize(&a->transports), 1u) << "the router's new candidate";
    }
    if (c.taken) {
      EXPECT_EQ(ZelkaDemoFakeRouterLines(router).substr(before.size()), c.lines);
    }
    JexVectorMediaDescriptionDestruct(&answers);
    JexVectorMediaDescriptionDestruct(&transports);
    JexSessionCapabilitiesDestruct(&info);
    JexSessionCapabilitiesDestruct(&remote);
    ZelkaDemoRouterDestroy(router);
  }
}

// ---- Opus packet time

// A sender is asked for what every one of its receivers takes: 20 ms, what
// one that names no bound takes, or 10 ms (the library's shortest) where a
// receiver's maxptime is below 20.
TEST(DemoJingleTest, ASenderIsAskedForAPacketTimeEveryReceiverTakes) {
  const struct {
    std::vector<uint32_t> maxptimes;
    uint32_t packetTime;
  } cases[] = {
      {{}, 20},         {{0, 0}, 20},       {{120, 60}, 20}, {{20}, 20},    {{40, 0}, 20},
      {{10}, 10},       {{0, 10, 60}, 10},  {{15}, 10},      {{19, 120}, 10},
      {{5}, 10},  // nothing shorter is made: that receiver's bound is not kept
  };
  for (const auto& c : cases) {
    std::string set;
    for (uint32_t m : c.maxptimes) set += std::to_string(m) + " ";
    EXPECT_EQ(ZelkaDemoJinglePacketTime(c.maxptimes.data(), c.maxptimes.size()), c.packetTime)
        << "receivers' maxptimes: " << set;
  }
}

namespace {

// A standard client's offer of Opus (111, with maxptime when given) and RED
// over it (63), and VP8 (96).
std::string OpusOffer(const char* times) {
  const std::string transport =
      Transport("ufrag='init' pwd='initpasswordinitpassword'", Fingerprint("actpass"));
  return Jingle("session-initiate",
                std::string("<content creator='initiator' name='0'>"
                            "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                            "<payload-type id='111' name='opus' clockrate='48000' channels='2' ") +
                    times +
                    "/><payload-type id='63' name='red' clockrate='48000' channels='2'>"
                    "<parameter name='bindings' value='111/111'/></payload-type>"
                    "<rtcp-mux/></description>" +
                    transport +
                    "</content><content creator='initiator' name='1'>"
                    "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
                    "<payload-type id='96' name='VP8' clockrate='90000'/><rtcp-mux/></description>" +
                    transport + "</content>");
}

// "ptime/maxptime" of the Opus of an answer's audio content, and whether
// its RED carries that same Opus.
std::string Times(const JexSessionCapabilities* answer) {
  JexVector<JexMediaDescription> all;
  JexVectorMediaDescriptionConstructDefault(&all, Heap());
  JexSessionCapabilitiesGetConnections(answer, &all);
  std::string out = "no opus";
  for (const JexMediaDescription* d = all.begin; d != all.end; ++d)
    for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b) {
      const JexMediaCodec* c = JexMediaCodecGet(&b->codec);
      if (strcasecmp(JexStringGetCStr(&c->name), "opus") != 0) continue;
      const JexString* p = JexMediaCodecGetParameter(&b->codec, "ptime");
      const JexString* m = JexMediaCodecGetParameter(&b->codec, "maxptime");
      out = std::string(p != nullptr ? JexStringGetCStr(p) : "-") + "/" +
            (m != nullptr ? JexStringGetCStr(m) : "-");
      for (const JexPayloadBinding* r = d->codecs.begin; r != d->codecs.end; ++r) {
        const JexMediaCodec* red = JexMediaCodecGet(&r->codec);
        if (strcasecmp(JexStringGetCStr(&red->name), "red") != 0) continue;
        bool carries = JexVectorGetSize(&red->associatedCodecs) > 0;
        for (const JexSharedPtr* a = red->associatedCodecs.begin; a != red->associatedCodecs.end; ++a)
          carries = carries && JexMediaCodecEqual(a, &b->codec);
        out += carries ? " red" : " red of another opus";
      }
    }
  JexVectorMediaDescriptionDestruct(&all);
  return out;
}

}  // namespace

// What a participant's offer bounds its receiving to, and its answer: the
// packet time it is asked for, as ptime and maxptime both, whatever its
// offer named (what the router will forward of it), RED over that Opus;
// asked again with another packet time, the answer's Opus changes alone.
TEST(DemoJingleTest, TheAnswerAsksForThePacketTimeTheRouterWillForward) {
  const struct {
    const char* offered;
    uint32_t bound;
    uint32_t asked;
    const char* answered;
  } cases[] = {
      {"", 0, 20, "20/20 red"},
      {"ptime='10' maxptime='10'", 10, 20, "20/20 red"},  // its receivers take 20 ms
      {"ptime='20' maxptime='60'", 60, 10, "10/10 red"},  // one of its receivers takes 10 ms
      {"maxptime='120'", 120, 20, "20/20 red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    JingleReader reader;
    ZelkaDemoRouterConfig config = {};
    ZelkaDemoRouter* router = ZelkaDemoRouterCreate(&config);
    JexSessionCapabilities remote, local;
    ASSERT_TRUE(reader.Read(OpusOffer(c.offered), &remote));
    EXPECT_EQ(ZelkaDemoJingleMaxPacketTime(&remote), c.bound);
    ASSERT_EQ(ZelkaDemoJingleAnswerSession(router, "L", &remote, nullptr, &reader.udp, Heap(),
                                           &local, false, c.asked),
              0);
    EXPECT_EQ(Times(&local), c.answered);
    ASSERT_TRUE(ZelkaDemoJingleSetPacketTime(&local, c.asked == 20 ? 10 : 20));
    EXPECT_EQ(Times(&local), c.asked == 20 ? "10/10 red" : "20/20 red");
    JexVector<JexMediaDescription> all;
    JexVectorMediaDescriptionConstructDefault(&all, Heap());
    JexSessionCapabilitiesGetConnections(&local, &all);
    EXPECT_EQ(JexVectorGetSize(&all), 2u) << "the video content stays";
    JexVectorMediaDescriptionDestruct(&all);
    JexSessionCapabilitiesDestruct(&local);
    JexSessionCapabilitiesDestruct(&remote);
    ZelkaDemoRouterDestroy(router);
  }
}

namespace {

// A browser's offer with its video repair formats: VP8 with its rtx, RED
// and the rtx of RED, ULPFEC; audio with Opus and RED over it.
std::string FecOffer() {
  const std::string transport =
      Transport("ufrag='init' pwd='initpasswordinitpassword'", Fingerprint("actpass"));
  return Jingle("session-initiate",
                "<content creator='initiator' name='0'>"
                "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
                "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
                "<payload-type id='63' name='red' clockrate='48000' channels='2'>"
                "<parameter name='bindings' value='111/111'/></payload-type>"
                "<rtcp-mux/></description>" +
                    transport +
                    "</content><content creator='initiator' name='1'>"
                    "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'>"
                    "<payload-type id='96' name='VP8' clockrate='90000'/>"
                    "<payload-type id='97' name='rtx' clockrate='90000'>"
                    "<parameter name='apt' value='96'/></payload-type>"
                    "<payload-type id='116' name='red' clockrate='90000'/>"
                    "<payload-type id='117' name='rtx' clockrate='90000'>"
                    "<parameter name='apt' value='116'/></payload-type>"
                    "<payload-type id='118' name='ulpfec' clockrate='90000'/>"
                    "<rtcp-mux/></description>" +
                    transport + "</content>");
}

// "kind:pt name ..." of an answer's codecs, content by content.
std::string Codecs(const JexSessionCapabilities* answer) {
  JexVector<JexMediaDescription> all;
  JexVectorMediaDescriptionConstructDefault(&all, Heap());
  JexSessionCapabilitiesGetConnections(answer, &all);
  std::string out;
  for (const JexMediaDescription* d = all.begin; d != all.end; ++d) {
    out += d->mediaKind == JEX_MEDIADESCRIPTION_KIND_Audio ? "audio:" : "video:";
    for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b)
      out += " " + std::to_string(b->payloadType) +
             JexStringGetCStr(&JexMediaCodecGet(&b->codec)->name);
    out += ";";
  }
  JexVectorMediaDescriptionDestruct(&all);
  return out;
}

}  // namespace

// A standard stack protects its video with FEC only where every receiver
// can read it: while a client of the library receives it, its video is
// answered without RED and ULPFEC (and the rtx of RED), the router's leg
// maps none of them, and its audio RED stays; a client of the library gets
// what it offers.
TEST(DemoJingleTest, AStandardStacksVideoFecIsAnsweredOnlyWithoutLibraryReceivers) {
  const struct {
    bool standard;
    size_t libraryOthers;
    bool fec;
  } rules[] = {
      {true, 0, true}, {true, 1, false}, {true, 2, false}, {false, 0, true}, {false, 1, true},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(testing::Message()
                 << "standard " << r.standard << ", library others " << r.libraryOthers);
    EXPECT_EQ(ZelkaDemoJingleVideoFec(r.standard, r.libraryOthers), r.fec);
  }

  const struct {
    bool fec;
    const char* answered;
  } cases[] = {
      {true, "audio: 111opus 63red;video: 96VP8 97rtx 116red 117rtx 118ulpfec;"},
      {false, "audio: 111opus 63red;video: 96VP8 97rtx;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fec ? "with FEC" : "without FEC");
    JingleReader reader;
    ZelkaDemoRouterConfig config = {};
    ZelkaDemoRouter* router = ZelkaDemoRouterCreate(&config);
    JexSessionCapabilities remote, local;
    ASSERT_TRUE(reader.Read(FecOffer(), &remote));
    ASSERT_EQ(ZelkaDemoJingleAnswerSession(router, "L", &remote, nullptr, &reader.udp, Heap(),
                                           &local, false, ZELKA_DEMO_JINGLE_PACKET_TIME, c.fec),
              0);
    EXPECT_EQ(Codecs(&local), c.answered);
    // The router's mapping of the video transport (its line, "media L <name> ...").
    const std::string lines = ZelkaDemoFakeRouterLines(router);
    std::string video;
    for (size_t at = 0; at < lines.size();) {
      const size_t end = std::min(lines.find('\n', at), lines.size());
      const std::string line = lines.substr(at, end - at);
      if (line.rfind("media L ", 0) == 0 && line.find(":VP8/") != std::string::npos) video = line;
      at = end + 1;
    }
    ASSERT_FALSE(video.empty()) << lines;
    for (const char* pt : {" 96:VP8/", " 97:rtx/", "/apt=96"})
      EXPECT_NE(video.find(pt), std::string::npos) << pt;
    for (const char* pt : {" 116:red/", " 117:rtx/", "/apt=116", " 118:ulpfec/"})
      EXPECT_EQ(video.find(pt) != std::string::npos, c.fec) << pt << " in " << video;
    JexSessionCapabilitiesDestruct(&local);
    JexSessionCapabilitiesDestruct(&remote);
    ZelkaDemoRouterDestroy(router);
  }
}

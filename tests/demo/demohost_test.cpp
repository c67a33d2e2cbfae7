// The demo's conference host on a Prosody the test starts, with a fake
// media router: two client services of ours join a room it hosts, see each
// other, talk and part; a media start is answered with the router's JID and
// the room's conference; and a table of the failures a client meets (the
// component refused, a start without a router, a start from outside the
// room, a route that never comes).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fstream>
#include <regex>
#include <sstream>

#include "common/loopbackport.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "common/prosodyserver.h"
#include "demo/host/zelkademohost.h"
#include "jex/cmcp/plugin/jexcmcp_gen.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/mediapayload/jexpayloadtypemanager.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/signaling/jexreflectorcontext.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/xml/jexxsd.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xmpp/plugin/jexjingletranslation.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "tests/demo/demofakerouter.h"
#include "xmpp/xmppserviceclient.h"
#include "xmpp/xmppservicefixture.h"

namespace {

using xmppclient::Client;
using xmppclient::Occupancy;

constexpr const char* kRouterJid = "router@rooms.localhost/media";

// Prosody with two users and the conference host's component, on the
// server's MorePort(0).
JexTestProsodyOptions Server() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}, {"carol", "s3cret"}};
  o.ListenOn({"component"});
  o.hosts = "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  return o;
}

// A client's offer: one audio content with ICE credentials, a DTLS
// fingerprint and a host candidate; withSource: a camera source named on
// its content; opus: Opus offered (with its maxptime when not 0), as this
// library offers it (its application named in its feedback) or as a
// standard client does. Into caps (constructed here; the caller destructs
// it).
struct OpusOffer {
  bool offered = false, library = false;
  uint32_t maxptime = 0;
};
void MakeOffer(JexSessionCapabilities* out, bool withSource, const OpusOffer& opus = {}) {
    JexAllocator* a = JexMemoryGetAllocator();
    JexMediaDescription d;
    JexMediaDescriptionConstruct(&d, 1, JEX_MEDIADESCRIPTION_KIND_Audio,
                                 JEX_MEDIADESCRIPTION_PROFILE_Avpf, a);
    if (opus.offered) {
      JexPayloadBinding b;
      b.payloadType = 111;
      JexMediaCodecConstruct(&b.codec, JEX_MEDIATYPE_Audio, "opus", a);
      JexMediaCodecMakeUnique(&b.codec);
      JexMediaCodecGet(&b.codec)->clockRate = 48000;
      JexMediaCodecGet(&b.codec)->channels = 2;
      if (opus.maxptime != 0) {
        XmppText name("maxptime"), value(std::to_string(opus.maxptime).c_str());
        JexMediaCodecSetParameter(&b.codec, &name, &value);
      }
      JexVectorPayloadBindingPushBack(&d.codecs, &b);
      JexSharedPtrDestruct(&b.codec);
    }
    if (opus.library) {
      JexMediaFeedback f;
      JexFeedbackMessageConstruct(&f, "nack", a);
      JexStringPair app;
      JexStringPairConstructCStr(&app, "app", JexPayloadTypeManagerGetAppName(), a);
      JexVectorStringPairPushBack(&f.attributes, &app);
      JexStringPairDestruct(&app);
      JexVectorMediaFeedbackPushBack(&d.feedback, &f);
      JexFeedbackMessageDestruct(&f);
      d.hasFeedback = true;
    }
    d.hasIceUserFragment = d.hasIcePassword = d.hasSetupRole = d.hasFingerprints = true;
    JexStringAssignCStr(&d.iceUserFragment, "cliu");
    JexStringAssignCStr(&d.icePassword, "clientpasswordclientpassword");
    d.setupRole = 2;  // actpass
    d.dtls = d.rtcpMux = true;
    JexMediaFingerprint f;
    const char* hex = "01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13:14:15:16:17:18:19:1A:"
                      "1B:1C:1D:1E:1F:20";
    JexMediaFingerprintConstruct(&f, "sha-256", hex, strlen(hex), a);
    JexVectorMediaFingerprintPushBack(&d.fingerprints, &f);
    JexMediaFingerprintDestruct(&f);
    JexTransportPlugIn** udp =
        JexTransportManagerGetTransport(JexTransportManagerGetDefault(), "UDP");
    JexVector<JexTransportAddress> addresses;
    JexTransportAddressVectorConstructDefault(&addresses, a);
    JexTransportAddress address;
    if (udp != nullptr &&
        JexTransportAddressConstructFromName(&address, udp, "127.0.0.1:45000", 15) != nullptr) {
      JexTransportAddressSetType(&address, JEX_TRANSPORTADDRESSTYPE_HOST);
      JexTransportAddressSetPriority(&address, 2130706431u);
      JexTransportAddressSetHostCStr(&address, "7");
      JexTransportAddressVectorPushBack(&addresses, &address);
      JexTransportAddressDestruct(&address);
    }
    JexMediaTransportDescription t;
    JexMediaTransportDescriptionConstruct(&t, JEX_MEDIATRANSPORT_RTP, &addresses, a);
    JexVectorMediaTransportDescriptionPushBack(&d.transports, &t);
    JexMediaTransportDescriptionDestruct(&t);
    JexTransportAddressVectorDestruct(&addresses);
    JexVector<JexMediaDescription> lines;
    JexVectorMediaDescriptionConstructDefault(&lines, a);
    JexVectorMediaDescriptionPushBack(&lines, &d);
    JexMediaDescriptionDestruct(&d);
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, a);
    if (withSource) {
      JexSource camera;
      XmppText id("camera-1");
      if (JexSourceConstruct(&camera, JEX_SOURCETYPE_InteractiveVideo, &id, a) != nullptr) {
        camera.streams.begin[0].connId = 1;
        camera.streams.begin[0].hasConnId = true;
        JexVectorSourcePushBack(&sources, &camera);
        JexSourceDestruct(&camera);
      }
    }
    JexSessionCapabilitiesConstruct(out, &sources, &lines, 0, false, a);
    JexVectorSourceDestruct(&sources);
    JexVectorMediaDescriptionDestruct(&lines);
}

// A client's Jingle session with the router, offering one audio content
// with ICE credentials, a DTLS fingerprint and a host candidate.
struct RouterCall {
  RouterCall(Client* c, const char* routerJid) {
    binding.r = &events;
    session = JexXmppServiceCreateSession(JexXmppServiceGetInterface(c->s), routerJid);
  }
  ~RouterCall() {
    if (session == nullptr) return;
    JexJingleSessionStop(session);
    JexJingleSessionRelease(session);
  }
  // withSource: the offer also names a camera source on its content.
  bool Initiate(bool withSource = false, const OpusOffer& opus = {}) {
    if (session == nullptr) return false;
    JexSessionCapabilities caps;
    MakeOffer(&caps, withSource, opus);
    JexJingleSessionSetLocalCapabilities(session, &caps);
    JexSessionCapabilitiesDestruct(&caps);
    binding.opus = opus;
    return JexJingleSessionInitiate_(session, &binding.base);
  }
  // What describe makes of the contents the router's side of the session
  // holds; "none" when they cannot be read.
  template <typename Describe>
  std::string OfRemote(Describe describe) {
    JexSessionCapabilities caps;
    JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 0, false, JexMemoryGetAllocator());
    std::string out = "none";
    if (JexJingleSessionGetRemoteCapabilities(session, &caps)) {
      JexVector<JexMediaDescription> lines;
      JexVectorMediaDescriptionConstructDefault(&lines, JexMemoryGetAllocator());
      JexSessionCapabilitiesGetConnections(&caps, &lines);
      out = describe(lines);
      JexVectorMediaDescriptionDestruct(&lines);
    }
    JexSessionCapabilitiesDestruct(&caps);
    return out;
  }
  // "ptime/maxptime" of the Opus the router's side of the session asks for
  // ("-" for one not given); "none" without Opus.
  std::string OpusTimes() {
    return OfRemote([](const JexVector<JexMediaDescription>& lines) {
      std::string out = "none";
      for (const JexMediaDescription* d = lines.begin; d != lines.end; ++d)
        for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b) {
          if (strcasecmp(JexStringGetCStr(&JexMediaCodecGet(&b->codec)->name), "opus") != 0) continue;
          const JexString* p = JexMediaCodecGetParameter(&b->codec, "ptime");
          const JexString* m = JexMediaCodecGetParameter(&b->codec, "maxptime");
          out = std::string(p != nullptr ? JexStringGetCStr(p) : "-") + "/" +
                (m != nullptr ? JexStringGetCStr(m) : "-");
        }
      return out;
    });
  }
  // The answer's one content: "ufrag setup fingerprint address:port".
  std::string Answer() {
    return OfRemote([](const JexVector<JexMediaDescription>& lines) -> std::string {
      if (JexVectorGetSize(&lines) != 1) return "none";
      const JexMediaDescription* d = lines.begin;
      char fingerprint[200] = "-", where[64] = "-";
      if (JexVectorGetSize(&d->fingerprints) > 0)
        JexMediaFingerprintToString(d->fingerprints.begin, fingerprint, sizeof fingerprint);
      if (JexVectorGetSize(&d->transports) > 0 &&
          JexVectorGetSize(&d->transports.begin->addresses) > 0)
        JexSocketAddressToString(&d->transports.begin->addresses.begin->socketAddress, where,
                                 sizeof where);
      return std::string(JexStringGetCStr(&d->iceUserFragment)) + " " +
             std::to_string(d->setupRole) + " " + fingerprint + " " + where;
    });
  }
  struct Binding {
    JexJingleSessionListener base{&kOps};
    XmppLines* r;
    OpusOffer opus;
    static Binding* Of(JexJingleSessionListener* l) { return reinterpret_cast<Binding*>(l); }
    static JexJingleSessionListenerOps Make() {
      JexJingleSessionListenerOps ops = {};
      ops.accepted = [](JexJingleSessionListener* l, JexJingleSession*) { Of(l)->r->Add("accepted"); };
      // The router's side changed (a content-modify): taken, with the
      // offer as this side's answer.
      ops.remoteUpdated = [](JexJingleSessionListener* l, JexJingleSession* s, bool offer) {
        if (!offer) return;
        JexSessionCapabilities caps;
        MakeOffer(&caps, false, Of(l)->opus);
        JexJingleSessionSetLocalCapabilities(s, &caps);
        JexSessionCapabilitiesDestruct(&caps);
        JexJingleSessionAcceptUpdate(s, true);
        Of(l)->r->Add("updated");
      };
      ops.terminated = [](JexJingleSessionListener* l, JexJingleSession*,
                          JexSessionDialogEndReason) { Of(l)->r->Add("terminated"); };
      ops.transportInfo = [](JexJingleSessionListener* l, JexJingleSession*,
                             const JexVector<JexMediaDescription>* transports) {
        std::string line = "transport-info";
        for (const JexMediaDescription* d = transports->begin; d != transports->end; ++d)
          line += std::string(" ") + JexStringGetCStr(&d->iceUserFragment);
        Of(l)->r->Add(line);
        return true;
      };
      return ops;
    }
    static inline const JexJingleSessionListenerOps kOps = Make();
  };
  JexJingleSession* session = nullptr;
  XmppLines events;
  Binding binding;
};

// A client's conference-control member, made by its service (slot 8)
// towards the router's JID, recording its events.
struct ControlMember {
  ControlMember(Client* c, const char*, XmppServiceRuntime*) : client(c) { binding.r = &events; }
  ~ControlMember() {
    if (member != nullptr) {
      JexCmcpMemberClose(member);
      JexCmcpMemberRelease(member);
    }
    // Answers still arriving run into the manager until its dialogs are
    // gone: wait for that (bounded) before it goes.
    JexCmcpManager* manager = &client->s->cmcp;
    for (int i = 0; i < 1000; ++i) {
      JexCriticalSectionEnter(&manager->lock);
      const JexSizeT left = manager->dialogs.size;
      JexCriticalSectionLeave(&manager->lock);
      if (left == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool Join(const char* peer, const char* name, const char* conference) {
    member = JexXmppServiceOpsGetCreateCmcpMember(XmppServiceTableOf(client->s))(
        JexXmppServiceGetInterface(client->s), peer, name, conference, "", 0, "");
    return member != nullptr && JexCmcpMemberJoin(member, &binding.base);
  }
  struct Binding {
    JexCmcpMemberListener base{&kOps};
    XmppLines* r;
    static Binding* Of(JexCmcpMemberListener* l) { return reinterpret_cast<Binding*>(l); }
    static std::string Names(const JexVector<JexRosterMember>* v) {
      std::string out;
      for (const JexRosterMember* m = v != nullptr ? v->begin : nullptr; v && m != v->end; ++m)
        out += " " + std::string(JexStringGetCStr(&m->id)) + "=" + JexStringGetCStr(&m->name) +
               (JexVectorGetSize(&m->sources) > 0
                    ? " sources=" + std::to_string(JexVectorGetSize(&m->sources))
                    : "");
      return out;
    }
    static JexCmcpMemberListenerOps Make() {
      JexCmcpMemberListenerOps ops = {};
      ops.onJoinResult = [](JexCmcpMemberListener* l, JexCmcpMember*, uint32_t reason) {
        Of(l)->r->Add("join " + std::to_string(reason));
      };
      ops.onLeft = [](JexCmcpMemberListener* l, JexCmcpMember*, bool clean) {
        Of(l)->r->Add(clean ? "member left" : "member left unclean");
      };
      ops.onEnded = [](JexCmcpMemberListener* l, JexCmcpMember*, uint32_t reason) {
        Of(l)->r->Add("ended " + std::to_string(reason));
      };
      ops.onRoster = [](JexCmcpMemberListener* l, JexCmcpMember*,
                        const JexVector<JexRosterMember>* joined) {
        Of(l)->r->Add("roster" + Names(joined));
      };
      ops.onRosterChange = [](JexCmcpMemberListener* l, JexCmcpMember*,
                              const JexVector<JexRosterMember>* joined,
                              const JexVector<JexRosterMember>* updated,
                              const JexVector<JexRosterMember>* left) {
        if (joined != nullptr && JexVectorGetSize(joined) > 0) Of(l)->r->Add("joined" + Names(joined));
        if (updated != nullptr && JexVectorGetSize(updated) > 0)
          Of(l)->r->Add("updated" + Names(updated));
        if (left != nullptr && JexVectorGetSize(left) > 0) Of(l)->r->Add("left" + Names(left));
      };
      ops.onSelectedParticipants = [](JexCmcpMemberListener* l, JexCmcpMember*,
                                      const JexString* ids, JexSizeT count) {
        std::string line = "selected";
        for (JexSizeT i = 0; i < count; ++i) line += " " + std::string(JexStringGetCStr(&ids[i]));
        Of(l)->r->Add(line);
      };
      return ops;
    }
    static inline const JexCmcpMemberListenerOps kOps = Make();
  };
  Client* client;
  JexCmcpMember* member = nullptr;
  XmppLines events;
  Binding binding;
};

// Alice (desk) and Bob (phone) signed in and in room demo, whose conference
// Alice's start has opened.
// The occupant asks the room for its reflector and hears the router's
// route: the host has a leg ready for its session.
::testing::AssertionResult Routed(Occupancy* o) {
  if (!o->m->table->GetReflector(o->m, nullptr, nullptr))
    return ::testing::AssertionFailure() << "the reflector could not be asked";
  if (!o->events.WaitFor("route 0"))
    return ::testing::AssertionFailure() << "no route: " << o->events.Dump();
  return ::testing::AssertionSuccess();
}

// Alice signed in, in the demo room, with the router's route: where the
// tests of her sessions start.
struct AliceInTheRoom {
  AliceInTheRoom(XmppServiceRuntime* runtime, uint16_t port)
      : alice(runtime, "alice@localhost", port) {}
  ::testing::AssertionResult Open() {
    if (!alice.SignIn("desk")) return ::testing::AssertionFailure() << alice.events.Dump();
    a = std::make_unique<Occupancy>(&alice, "demo@rooms.localhost", "Alice");
    if (!a->Join()) return ::testing::AssertionFailure() << a->events.Dump();
    return Routed(a.get());
  }
  Client alice;
  std::unique_ptr<Occupancy> a;
};

struct RoomOfTwo {
  RoomOfTwo(XmppServiceRuntime* runtime, uint16_t port)
      : alice(runtime, "alice@localhost", port), bob(runtime, "bob@localhost", port) {}
  // False when a step fails (Dump says which).
  bool Open(ZelkaDemoHost* host) {
    if (!alice.SignIn("desk") || !bob.SignIn("phone")) return false;
    a = std::make_unique<Occupancy>(&alice, "demo@rooms.localhost", "Alice");
    b = std::make_unique<Occupancy>(&bob, "demo@rooms.localhost", "Bob");
    return a->Join() && b->Join() && Routed(a.get()) &&
           ZelkaDemoHostGetConference(host, "demo@rooms.localhost", conference, sizeof conference);
  }
  std::string Dump() {
    return alice.events.Dump() + bob.events.Dump() + (a ? a->events.Dump() : "") +
           (b ? b->events.Dump() : "");
  }
  Client alice, bob;
  std::unique_ptr<Occupancy> a, b;
  char conference[64] = {};
};

// Prosody, the runtime of the clients, the router and the host.
class DemoHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prosody_ = std::make_unique<JexTestProsody>(Server());
    if (!prosody_->Up()) GTEST_SKIP() << prosody_->Why();
    componentPort_ = prosody_->MorePort(0);
    runtime_ = std::make_unique<XmppServiceRuntime>();
    ZelkaDemoRouterConfig rc = {};
    rc.bindAddress = "127.0.0.1";
    rc.onEvent = [](void* context, const char* leg, const char* transport,
                    ZelkaDemoRouterEvent event) {
      DemoHostTest* t = static_cast<DemoHostTest*>(context);
      if (t->host_ != nullptr) ZelkaDemoHostRouterEvent(t->host_, leg, transport, event);
    };
    rc.context = this;
    router_ = ZelkaDemoRouterCreate(&rc);
  }
  void TearDown() override {
    if (host_ != nullptr) ZelkaDemoHostDestroy(host_);
    if (router_ != nullptr) ZelkaDemoRouterDestroy(router_);
    runtime_.reset();
    prosody_.reset();
  }
  ZelkaDemoHostConfig Config(const char* secret = "r") {
    address_ = "127.0.0.1:" + std::to_string(componentPort_);
    ZelkaDemoHostConfig c = {};
    c.serverAddress = address_.c_str();
    c.serverDomain = "localhost";
    c.domain = "rooms.localhost";
    c.secret = secret;
    c.routerJid = kRouterJid;
    c.router = router_;
    c.signInSeconds = 10;
    return c;
  }
  bool StartHost(const ZelkaDemoHostConfig& c) {
    host_ = ZelkaDemoHostCreate(&c);
    return host_ != nullptr;
  }
  ZelkaDemoHostStats Stats() {
    ZelkaDemoHostStats s{};
    ZelkaDemoHostGetStats(host_, &s);
    return s;
  }
  // Leaving the room ends the participant's session, call, the one it
  // has left, and its leg.
  void LeaveEndsTheSession(Occupancy& a, RouterCall& call) {
    ASSERT_TRUE(a.m->table->Leave(a.m));
    ASSERT_TRUE(a.events.WaitFor("left")) << a.events.Dump();
    EXPECT_TRUE(call.events.WaitFor("terminated")) << call.events.Dump();
    EXPECT_EQ(Stats().sessions, 0u);
    EXPECT_EQ(router_->Legs(), 0u) << router_->Dump();
  }
  // The host's counts once done holds for them, or as they are after 10 s:
  // the host records a session it accepts just after the accept has gone,
  // so the participant may hear of it first.
  template <typename Done>
  ZelkaDemoHostStats StatsOnce(Done done) {
    ZelkaDemoHostStats s = Stats();
    for (int i = 0; i < 1000 && !done(s); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      s = Stats();
    }
    return s;
  }

  // The host has accepted one session and refused one whose accept
  // failed: one session is left, with the one leg on the router.
  void OneAcceptedOneRefused() {
    const ZelkaDemoHostStats s = StatsOnce([](const ZelkaDemoHostStats& s) {
      return s.sessionsAccepted >= 1 && s.sessionsRefused >= 1;
    });
    EXPECT_EQ(s.sessions, 1u);
    EXPECT_EQ(s.sessionsAccepted, 1u);
    EXPECT_EQ(s.sessionsRefused, 1u);
    EXPECT_EQ(router_->Legs(), 1u) << router_->Dump();
  }

  uint16_t componentPort_ = 0;
  std::string address_;
  std::unique_ptr<JexTestProsody> prosody_;
  std::unique_ptr<XmppServiceRuntime> runtime_;
  ZelkaDemoRouter* router_ = nullptr;
  ZelkaDemoHost* host_ = nullptr;
};

}  // namespace

TEST_F(DemoHostTest, TwoClientsJoinTalkAndLeave) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  Client alice(runtime_.get(), "alice@localhost", prosody_->Port());
  Client bob(runtime_.get(), "bob@localhost", prosody_->Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody_->Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump() << prosody_->Log();
  {
    Occupancy a(&alice, "demo@rooms.localhost", "Alice");
    Occupancy b(&bob, "demo@rooms.localhost", "Bob");
    ASSERT_TRUE(a.Join()) << a.events.Dump();
    ASSERT_TRUE(b.Join()) << b.events.Dump();
    EXPECT_TRUE(b.events.WaitForPart(" Alice")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitForPart(" Bob")) << a.events.Dump();
    EXPECT_EQ(Stats().rooms, 1u);
    EXPECT_EQ(Stats().occupants, 2u);

    ASSERT_TRUE(a.m->table->SendMessage(a.m, &XmppText("hello from A")));
    EXPECT_TRUE(b.events.WaitFor("message hello from A")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitFor("message hello from A")) << a.events.Dump();

    ASSERT_TRUE(b.m->table->Leave(b.m));
    ASSERT_TRUE(b.events.WaitFor("left")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitForPart("removed Bob")) << a.events.Dump();
    EXPECT_EQ(Stats().occupants, 1u);
    // The leaver's leg goes with it.
    EXPECT_TRUE(router_->Has("remove bob@localhost/phone")) << router_->Dump();
    ASSERT_TRUE(a.m->table->Leave(a.m));
    ASSERT_TRUE(a.events.WaitFor("left")) << a.events.Dump();
  }
  // The room ends with its last occupant.
  for (int i = 0; i < 500 && Stats().rooms != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Stats().rooms, 0u);
  EXPECT_EQ(Stats().occupants, 0u);
}

TEST_F(DemoHostTest, AStartIsAnsweredWithTheRouterAndTheRoomsConference) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  Client alice(runtime_.get(), "alice@localhost", prosody_->Port());
  Client bob(runtime_.get(), "bob@localhost", prosody_->Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  Occupancy a(&alice, "demo@rooms.localhost", "Alice");
  Occupancy b(&bob, "demo@rooms.localhost", "Bob");
  ASSERT_TRUE(a.Join()) << a.events.Dump();
  ASSERT_TRUE(b.Join()) << b.events.Dump();

  ASSERT_TRUE(Routed(&a));
  ASSERT_TRUE(Routed(&b));

  char conference[64] = {};
  ASSERT_TRUE(ZelkaDemoHostGetConference(host_, "demo@rooms.localhost", conference,
                                         sizeof conference));
  EXPECT_EQ(strlen(conference), 16u);
  // Both are sent to the same router and conference.
  for (Occupancy* o : {&a, &b}) {
    JexReflectorContext route;
    ASSERT_NE(JexReflectorContextConstructDefault(&route, JexMemoryGetAllocator()), nullptr);
    ASSERT_TRUE(JexXmppMembershipGetMediaRoute(o->m, &route));
    EXPECT_STREQ(JexStringGetCStr(&route.reflector), kRouterJid);
    EXPECT_STREQ(JexStringGetCStr(&route.id), conference);
    JexReflectorContextDestruct(&route);
  }
  EXPECT_EQ(Stats().conferences, 1u);
  EXPECT_EQ(Stats().startsRefused, 0u);
  // A room too small for the caller's name is not answered at all.
  char small[4];
  EXPECT_FALSE(ZelkaDemoHostGetConference(host_, "demo@rooms.localhost", small, sizeof small));
  EXPECT_FALSE(ZelkaDemoHostGetConference(host_, "other@rooms.localhost", conference,
                                          sizeof conference));
}

TEST_F(DemoHostTest, TheRouterAcceptsAParticipantsSession) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  Client alice(runtime_.get(), "alice@localhost", prosody_->Port());
  Client bob(runtime_.get(), "bob@localhost", prosody_->Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  Occupancy a(&alice, "demo@rooms.localhost", "Alice");
  ASSERT_TRUE(a.Join()) << a.events.Dump();
  ASSERT_TRUE(Routed(&a));

  {
    RouterCall call(&alice, kRouterJid);
    ASSERT_TRUE(call.Initiate());
    ASSERT_TRUE(call.events.WaitFor("accepted")) << call.events.Dump() << router_->Dump();
    // The router's transport for the content got the offer's description;
    // the answer carries the router's, in the passive DTLS role.
    EXPECT_TRUE(router_->Has("add alice@localhost/desk audio")) << router_->Dump();
    EXPECT_TRUE(router_->Has("remote alice@localhost/desk audio ufrag=cliu candidates=1"))
        << router_->Dump();
    EXPECT_EQ(call.Answer(),
              "rtaudio 1 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:"
              "AB:CD:EF:01:23:45:67:89 127.0.0.1:40000");
    const ZelkaDemoHostStats first =
        StatsOnce([](const ZelkaDemoHostStats& s) { return s.sessionsAccepted >= 1; });
    EXPECT_EQ(first.sessions, 1u);
    EXPECT_EQ(first.sessionsAccepted, 1u);

    // A second session of the same participant replaces the first.
    RouterCall again(&alice, kRouterJid);
    ASSERT_TRUE(again.Initiate());
    ASSERT_TRUE(again.events.WaitFor("accepted")) << again.events.Dump() << router_->Dump();
    EXPECT_TRUE(call.events.WaitFor("terminated")) << call.events.Dump();
    const ZelkaDemoHostStats second =
        StatsOnce([](const ZelkaDemoHostStats& s) { return s.sessionsAccepted >= 2; });
    EXPECT_EQ(second.sessions, 1u);
    EXPECT_EQ(second.sessionsAccepted, 2u);
    EXPECT_EQ(router_->Legs(), 1u) << router_->Dump();

    ASSERT_NO_FATAL_FAILURE(LeaveEndsTheSession(a, again));
  }
  // Bob is in no conference: his session is refused and no leg is opened.
  {
    RouterCall call(&bob, kRouterJid);
    ASSERT_TRUE(call.Initiate());
    EXPECT_TRUE(call.events.WaitFor("terminated")) << call.events.Dump();
    EXPECT_FALSE(call.events.Has("accepted"));
    EXPECT_EQ(Stats().sessionsRefused, 1u);
    EXPECT_FALSE(router_->Has("add bob@localhost/phone audio")) << router_->Dump();
  }
}

// A participant's second session offered before the host has recorded its
// first (the two initiates back to back: the first's accept may still be on
// its way when the second's offer comes) replaces the first all the same:
// the first is terminated, the second holds the participant's one leg.
TEST_F(DemoHostTest, ASessionOfferedWhileTheLastIsAcceptedReplacesIt) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  AliceInTheRoom room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open());
  Client& alice = room.alice;
  Occupancy& a = *room.a;
  RouterCall first(&alice, kRouterJid), second(&alice, kRouterJid);
  ASSERT_TRUE(first.Initiate());
  ASSERT_TRUE(second.Initiate());
  ASSERT_TRUE(second.events.WaitFor("accepted")) << second.events.Dump() << router_->Dump();
  EXPECT_TRUE(first.events.WaitFor("terminated")) << first.events.Dump() << router_->Dump();
  const ZelkaDemoHostStats s =
      StatsOnce([](const ZelkaDemoHostStats& s) { return s.sessionsAccepted >= 2; });
  EXPECT_EQ(s.sessions, 1u);
  EXPECT_EQ(s.sessionsAccepted, 2u);
  EXPECT_EQ(s.sessionsRefused, 0u);
  EXPECT_EQ(router_->Legs(), 1u) << router_->Dump();
  EXPECT_FALSE(second.events.Has("terminated")) << second.events.Dump();
  ASSERT_NO_FATAL_FAILURE(LeaveEndsTheSession(a, second));
}

// A participant that ends its session before the host's accept and offers
// a new one at once: the first's accept fails once the second has made the
// participant's leg, and that leg stays the second's (the host's acceptor
// takes the two together, so that both stanzas are handled before it).
TEST_F(DemoHostTest, ASessionEndedBeforeItsAcceptLeavesTheNextOnesLeg) {
  ZelkaDemoHostConfig c = Config();
  c.acceptTogether = 2;
  ASSERT_TRUE(StartHost(c)) << prosody_->Log();
  AliceInTheRoom room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open());
  Client& alice = room.alice;
  Occupancy& a = *room.a;
  RouterCall first(&alice, kRouterJid), second(&alice, kRouterJid);
  ASSERT_TRUE(first.Initiate());
  ASSERT_TRUE(JexJingleSessionTerminate_(first.session));
  ASSERT_TRUE(second.Initiate());
  ASSERT_TRUE(second.events.WaitFor("accepted")) << second.events.Dump() << router_->Dump();
  ASSERT_NO_FATAL_FAILURE(OneAcceptedOneRefused());
  EXPECT_FALSE(first.events.Has("accepted")) << first.events.Dump();
  EXPECT_FALSE(second.events.Has("terminated")) << second.events.Dump();
  ASSERT_NO_FATAL_FAILURE(LeaveEndsTheSession(a, second));
}

// A participant that ends its newest session before the host's accept and
// offers none again: the failed accept takes the offer's records with its
// leg, so that the bound its offer put on the packet time no longer holds
// the others. Bob, answered while Alice's 10 ms held, is asked for 20 ms
// again once accepted (the acceptor takes the two sessions together, Alice's
// first: her message to the room reaches the host after her end).
TEST_F(DemoHostTest, AFailedAcceptOfTheNewestOfferLeavesNothingOfIt) {
  ZelkaDemoHostConfig c = Config();
  c.acceptTogether = 2;
  ASSERT_TRUE(StartHost(c)) << prosody_->Log();
  RoomOfTwo room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open(host_)) << room.Dump();
  OpusOffer library, bounded;
  library.offered = library.library = true;
  bounded.offered = true;
  bounded.maxptime = 10;
  RouterCall ofAlice(&room.alice, kRouterJid), ofBob(&room.bob, kRouterJid);
  ASSERT_TRUE(ofAlice.Initiate(false, bounded));
  for (int i = 0; i < 1000 && !router_->Has("add alice@localhost/desk audio"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(router_->Has("add alice@localhost/desk audio")) << router_->Dump();
  ASSERT_TRUE(JexJingleSessionTerminate_(ofAlice.session));
  ASSERT_TRUE(room.a->m->table->SendMessage(room.a->m, &XmppText("ended")));
  ASSERT_TRUE(room.b->events.WaitFor("message ended")) << room.Dump();
  ASSERT_TRUE(ofBob.Initiate(false, library));
  ASSERT_TRUE(ofBob.events.WaitFor("accepted")) << ofBob.events.Dump() << router_->Dump();
  ASSERT_NO_FATAL_FAILURE(OneAcceptedOneRefused());
  EXPECT_FALSE(ofAlice.events.Has("accepted")) << ofAlice.events.Dump();
  EXPECT_TRUE(ofBob.events.WaitFor("updated")) << ofBob.events.Dump();
  for (int i = 0; i < 1000 && ofBob.OpusTimes() != "20/20"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ofBob.OpusTimes(), "20/20") << ofBob.events.Dump();
}

// Each sender is asked for Opus packets every other participant takes: a
// client of the library at 20 ms, asked again for 10 ms by a content-modify
// once a participant that takes at most 10 ms joins, and for 20 ms again
// once it has left; a standard participant, asked once in its accept (its
// stack takes no new description), keeps what it was asked. The newcomer
// itself is asked for 20 ms, what the others take.
TEST_F(DemoHostTest, EachSenderIsAskedForPacketsEveryReceiverTakes) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  Client alice(runtime_.get(), "alice@localhost", prosody_->Port());
  Client bob(runtime_.get(), "bob@localhost", prosody_->Port());
  Client carol(runtime_.get(), "carol@localhost", prosody_->Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  ASSERT_TRUE(carol.SignIn("web")) << carol.events.Dump();
  Occupancy a(&alice, "demo@rooms.localhost", "Alice");
  Occupancy b(&bob, "demo@rooms.localhost", "Bob");
  Occupancy c(&carol, "demo@rooms.localhost", "Carol");
  ASSERT_TRUE(a.Join() && b.Join() && c.Join()) << a.events.Dump() << b.events.Dump();
  ASSERT_TRUE(Routed(&a));

  OpusOffer library, standard, bounded;
  library.offered = library.library = true;
  standard.offered = true;
  bounded.offered = true;
  bounded.maxptime = 10;
  RouterCall ofAlice(&alice, kRouterJid), ofCarol(&carol, kRouterJid);
  ASSERT_TRUE(ofAlice.Initiate(false, library));
  ASSERT_TRUE(ofAlice.events.WaitFor("accepted")) << ofAlice.events.Dump() << router_->Dump();
  EXPECT_EQ(ofAlice.OpusTimes(), "20/20");
  ASSERT_TRUE(ofCarol.Initiate(false, standard));
  ASSERT_TRUE(ofCarol.events.WaitFor("accepted")) << ofCarol.events.Dump();
  EXPECT_EQ(ofCarol.OpusTimes(), "20/20");
  {
    RouterCall ofBob(&bob, kRouterJid);
    ASSERT_TRUE(ofBob.Initiate(false, bounded));
    ASSERT_TRUE(ofBob.events.WaitFor("accepted")) << ofBob.events.Dump();
    EXPECT_EQ(ofBob.OpusTimes(), "20/20") << "Bob's receivers take 20 ms";
    ASSERT_TRUE(ofAlice.events.WaitFor("updated")) << ofAlice.events.Dump();
    EXPECT_EQ(ofAlice.OpusTimes(), "10/10");
    EXPECT_EQ(ofCarol.OpusTimes(), "20/20");
    ASSERT_TRUE(b.m->table->Leave(b.m));
    ASSERT_TRUE(b.events.WaitFor("left")) << b.events.Dump();
    EXPECT_TRUE(ofBob.events.WaitFor("terminated")) << ofBob.events.Dump();
  }
  for (int i = 0; i < 1000 && ofAlice.OpusTimes() != "20/20"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ofAlice.OpusTimes(), "20/20") << ofAlice.events.Dump();
  EXPECT_FALSE(ofCarol.events.Has("updated"));
}

// A Jingle transport action of the client's own making to the router, on
// its session's one content ("1"): its answer, "result" or "error N", as
// it comes into answers (which outlives the request's transaction).
std::string SendTransport(Client* c, JexJingleSession* session, uint32_t action, const char* ufrag,
                          const char* pwd, XmppLines* answers) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexString sid;
  JexStringConstructDefault(&sid, a);
  JexJingleSessionGetId(session, &sid);
  JexMediaDescription d;
  JexMediaDescriptionConstruct(&d, 1, JEX_MEDIADESCRIPTION_KIND_Audio,
                               JEX_MEDIADESCRIPTION_PROFILE_Avpf, a);
  JexStringAssignCStr(&d.iceUserFragment, ufrag);
  d.hasIceUserFragment = true;
  if (pwd != nullptr) {
    JexStringAssignCStr(&d.icePassword, pwd);
    d.hasIcePassword = true;
  }
  JexJingleNameMap names;
  JexJingleNameMapConstruct(&names, a);
  JexJingleContent content;
  JexVector<JexSharedPtr> contents;
  JexVectorSharedVoidPtrConstructDefault(&contents, a);
  JexSharedPtr jingle, payload;
  answers->Clear();
  const bool made =
      JexJingleContentConstructFromGeneric(&content, &d, nullptr, &names, a) != nullptr;
  if (made) JexJingleContentVectorPushBack(&contents, &content);
  if (made && JexJingleConstruct(&jingle, action, &sid, a) != nullptr) {
    JexJingleSetContents(&jingle, &contents);
    if (JexXmppIqPayloadConstructJingle(&payload, &jingle, a) != nullptr) {
      auto answered = [](JexTransaction*, void* response, void* data) {
        JexXmppIqAnswer answer;
        std::string line = "no answer";
        if (JexXmppIqAnswerRead(response, &answer) && answer.attributes != nullptr)
          line = answer.error != nullptr
                     ? "error " + std::to_string(JexXmppIqAnswerGetCondition(&answer))
                     : "result";
        static_cast<XmppLines*>(data)->Add(line);
      };
      JexXmppSignalingConnectionSendIqPayload(JexXmppServiceGetConnection(c->s),
                                              JEX_XMPPIQATTRSTYPE_Set, kRouterJid, &payload,
                                              answered, answers);
      JexSharedPtrDestruct(&payload);
    }
    JexSharedPtrDestruct(&jingle);
  }
  if (made) JexJingleContentDestruct(&content);
  JexVectorSharedVoidPtrDestruct(&contents);
  JexJingleNameMapDestruct(&names);
  JexMediaDescriptionDestruct(&d);
  JexStringDestruct(&sid);
  std::string got;
  for (int i = 0; i < 2000 && got.empty(); ++i) {
    got = answers->Dump();
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got.empty() ? "no answer" : got.substr(0, got.find('\n'));
}

// A participant's ICE restarts over Jingle: a transport-info with new
// credentials and no fingerprint (the DTLS association stays) restarts the
// router's transport and is answered with the router's new credentials in
// a transport-info; one with a new fragment and no password is refused;
// a transport-replace restarts it too, answered by a transport-accept.
TEST_F(DemoHostTest, AParticipantsIceRestartIsTakenInEitherForm) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  AliceInTheRoom room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open());
  Client& alice = room.alice;
  RouterCall call(&alice, kRouterJid);
  ASSERT_TRUE(call.Initiate());
  ASSERT_TRUE(call.events.WaitFor("accepted")) << call.events.Dump();
  const char* pwd = "a-new-password-of-22ch";
  XmppLines answers;
  EXPECT_EQ(SendTransport(&alice, call.session, JEX_JINGLEATTRSACTION_TransportInfo, "new1", pwd,
                          &answers),
            "result");
  EXPECT_TRUE(router_->Has("restart alice@localhost/desk audio ufrag=new1 fingerprint=01:02 "
                           "setup=actpass candidates=0"))
      << router_->Dump();
  EXPECT_TRUE(call.events.WaitFor("transport-info rraudio")) << call.events.Dump();
  EXPECT_EQ(SendTransport(&alice, call.session, JEX_JINGLEATTRSACTION_TransportInfo, "new2", nullptr,
                          &answers),
            "error 1");  // bad-request
  EXPECT_FALSE(router_->Has("restart alice@localhost/desk audio ufrag=new2 fingerprint=01:02 "
                            "setup=actpass candidates=0"));
  EXPECT_EQ(SendTransport(&alice, call.session, JEX_JINGLEATTRSACTION_TransportReplace, "new3", pwd,
                          &answers),
            "result");
  EXPECT_TRUE(router_->Has("restart alice@localhost/desk audio ufrag=new3 fingerprint=01:02 "
                           "setup=actpass candidates=0"))
      << router_->Dump();
  EXPECT_EQ(Stats().sessions, 1u);
}

TEST_F(DemoHostTest, ConferenceControlJoinsAndNotifiesTheParticipants) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  RoomOfTwo room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open(host_)) << room.Dump();
  Client& alice = room.alice;
  Client& bob = room.bob;
  const char* conference = room.conference;

  ControlMember ca(&alice, "alice@localhost/desk", runtime_.get());
  ASSERT_TRUE(ca.Join(kRouterJid, "Alice", conference));
  ASSERT_TRUE(ca.events.WaitFor("join 0")) << ca.events.Dump();
  // Alice's roster is herself: her occupant JID, named by her nick.
  ASSERT_TRUE(ca.events.WaitForPart("roster demo@rooms.localhost/")) << ca.events.Dump();
  {
    ControlMember cb(&bob, "bob@localhost/phone", runtime_.get());
    ASSERT_TRUE(cb.Join(kRouterJid, "Bob", conference));
    ASSERT_TRUE(cb.events.WaitFor("join 0")) << cb.events.Dump();
    // Alice hears of Bob and sees him selected; Bob gets both in his
    // roster and sees Alice selected.
    ASSERT_TRUE(ca.events.WaitForPart("joined demo@rooms.localhost/")) << ca.events.Dump();
    // The rest of the line after a key.
    auto after = [](const std::string& dump, const std::string& key) {
      size_t at = dump.find(key);
      if (at == std::string::npos) return std::string();
      at += key.size();
      return dump.substr(at, dump.find('\n', at) - at);
    };
    const std::string bobEntry = after(ca.events.Dump(), "joined ");
    const std::string bobId = bobEntry.substr(0, bobEntry.find('='));
    const std::string aliceEntry = after(ca.events.Dump(), "roster ");
    const std::string aliceId = aliceEntry.substr(0, aliceEntry.find('='));
    EXPECT_TRUE(ca.events.WaitFor("selected " + bobId)) << ca.events.Dump();
    EXPECT_TRUE(cb.events.WaitForPart("roster ")) << cb.events.Dump();
    EXPECT_TRUE(cb.events.WaitFor("selected " + aliceId)) << cb.events.Dump() << aliceId;
    EXPECT_EQ(Stats().joins, 2u);
    // Alice's session with the router names a camera: Bob hears of it.
    RouterCall call(&alice, kRouterJid);
    ASSERT_TRUE(call.Initiate(true));
    ASSERT_TRUE(call.events.WaitFor("accepted")) << call.events.Dump();
    EXPECT_TRUE(cb.events.WaitForPart("updated " + aliceId + "=")) << cb.events.Dump();
    EXPECT_TRUE(cb.events.WaitForPart(" sources=1")) << cb.events.Dump();
    // Bob leaves the room: his membership ends and Alice hears he left.
    ASSERT_TRUE(room.b->m->table->Leave(room.b->m));
    EXPECT_TRUE(ca.events.WaitFor("left " + bobEntry)) << ca.events.Dump();
    EXPECT_TRUE(ca.events.WaitFor("selected")) << ca.events.Dump();
    EXPECT_TRUE(cb.events.WaitForPart("ended ")) << cb.events.Dump();
  }
  // A join naming another conference is refused.
  ControlMember stray(&alice, "alice@localhost/desk", runtime_.get());
  ASSERT_TRUE(stray.Join(kRouterJid, "Alice", "0000000000000000"));
  EXPECT_TRUE(stray.events.WaitFor("join 3")) << stray.events.Dump();
  EXPECT_EQ(Stats().joinsRefused, 1u);
}

// A standard client takes part by its room and its session with the router
// alone (it has no conference control to join with): the members of the
// conference hear of it as a participant with its session's sources, see it
// selected, and hear that it left when it leaves the room.
TEST_F(DemoHostTest, AParticipantBySessionAloneIsAnnouncedToTheConference) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  RoomOfTwo room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open(host_)) << room.Dump();
  ControlMember ca(&room.alice, "alice@localhost/desk", runtime_.get());
  ASSERT_TRUE(ca.Join(kRouterJid, "Alice", room.conference));
  ASSERT_TRUE(ca.events.WaitFor("join 0")) << ca.events.Dump();
  ASSERT_TRUE(ca.events.WaitForPart("roster demo@rooms.localhost/")) << ca.events.Dump();

  RouterCall call(&room.bob, kRouterJid);
  ASSERT_TRUE(call.Initiate(true));
  ASSERT_TRUE(call.events.WaitFor("accepted")) << call.events.Dump();
  // Bob's roster entry: his occupant JID, named by his nick, with the
  // camera his offer names.
  ASSERT_TRUE(ca.events.WaitForPart("joined demo@rooms.localhost/")) << ca.events.Dump();
  const std::string dump = ca.events.Dump();
  const size_t at = dump.find("joined ") + 7;
  const std::string bobEntry = dump.substr(at, dump.find('\n', at) - at);
  const std::string bobId = bobEntry.substr(0, bobEntry.find('='));
  EXPECT_NE(bobEntry.find(" sources=1"), std::string::npos) << dump;
  EXPECT_TRUE(ca.events.WaitFor("selected " + bobId)) << ca.events.Dump();
  EXPECT_EQ(Stats().joins, 1u);

  ASSERT_TRUE(room.b->m->table->Leave(room.b->m));
  EXPECT_TRUE(ca.events.WaitForPart("left " + bobId + "=")) << ca.events.Dump();
  EXPECT_TRUE(call.events.WaitFor("terminated")) << call.events.Dump();
  EXPECT_EQ(router_->Legs(), 0u) << router_->Dump();
}

// The text with every start tag's attributes in name order: the event
// bodies a notification carries keep no attribute order of their own.
std::string SortedAttributes(const std::string& text) {
  static const std::regex tag("<([A-Za-z][^\\s>/]*)((\\s+[^\\s=>]+=\"[^\"]*\")+)(\\s*/?)>");
  static const std::regex attribute("[^\\s=>]+=\"[^\"]*\"");
  std::string out;
  auto at = text.cbegin();
  for (std::sregex_iterator m(text.begin(), text.end(), tag), end; m != end; ++m) {
    out.append(at, (*m)[0].first);
    const std::string list = (*m)[2].str();
    std::vector<std::string> names;
    for (std::sregex_iterator a(list.begin(), list.end(), attribute); a != end; ++a)
      names.push_back(a->str());
    std::sort(names.begin(), names.end());
    out += "<" + (*m)[1].str();
    for (const std::string& n : names) out += " " + n;
    out += (*m)[4].str() + ">";
    at = (*m)[0].second;
  }
  out.append(at, text.cend());
  return out;
}

// The conference-control exchanges of one participant's join and leave, as
// the host writes them (what the participant sent, what the host answered): a CMCP packet the schema takes, equal to the golden
// transcript once the ids made afresh each run (nick, conference, dialog
// and subscription numbers) are blanked.
std::string Normalised(const std::string& text) {
  std::string out = std::regex_replace(text, std::regex("[0-9a-f]{16}"), "X");
  out = std::regex_replace(out, std::regex("(Id|id|Ids|expires)=\"[0-9]+\""), "$1=\"N\"");
  out = std::regex_replace(out, std::regex("<!--[^>]*-->\n"), "");
  out = std::regex_replace(out, std::regex("transactionId=\"[0-9]+\""), "transactionId=\"N\"");
  // The order of exchanges in flight at once is the network's: compare
  // them as a set of lines.
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& l : lines) sorted += l + "\n";
  return sorted;
}

TEST_F(DemoHostTest, OneJoinsTranscriptIsValidAndMatchesTheGolden) {
  JexTestTempFolder temp("demotranscript");
  const std::string path = temp / "join.xml";
  ZelkaDemoHostConfig c = Config();
  c.transcriptPath = path.c_str();
  ASSERT_TRUE(StartHost(c)) << prosody_->Log();
  {
    AliceInTheRoom room(runtime_.get(), prosody_->Port());
    ASSERT_TRUE(room.Open());
    Client& alice = room.alice;
    char conference[64] = {};
    ASSERT_TRUE(ZelkaDemoHostGetConference(host_, "demo@rooms.localhost", conference,
                                           sizeof conference));
    ControlMember ca(&alice, "alice@localhost/desk", runtime_.get());
    ASSERT_TRUE(ca.Join(kRouterJid, "Alice", conference));
    ASSERT_TRUE(ca.events.WaitFor("join 0")) << ca.events.Dump();
    ASSERT_TRUE(ca.events.WaitForPart("roster ")) << ca.events.Dump();
    ASSERT_TRUE(JexCmcpMemberLeave(ca.member));
    ASSERT_TRUE(ca.events.WaitForPart("member left")) << ca.events.Dump();
  }
  ZelkaDemoHostDestroy(host_);
  host_ = nullptr;
  const std::string written = temp.ReadFile(path);
  EXPECT_TRUE(jextest::Xmllint(temp, written, JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd"));
  const std::string golden = temp.ReadFile(JEX_TEST_DATA_DIR "/onejoin.xml");
  EXPECT_TRUE(jextest::Xmllint(temp, golden, JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd"));
  EXPECT_EQ(Normalised(SortedAttributes(written)), Normalised(SortedAttributes(golden))) << written;
}

// A participant in a conference whose router session fails: the router
// refuses its transport, or reports it failed (a silent router: checks or
// the DTLS handshake never complete) after the accept.
TEST_F(DemoHostTest, RouterFailuresEndTheParticipantsSession) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  AliceInTheRoom room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open());
  Client& alice = room.alice;
  struct Case {
    const char* name;
    bool refuse;         // the router refuses to open the transport
    bool failAfter;      // the router reports the transport failed once accepted
    uint32_t refused;    // sessions the host counts as refused, so far
    uint32_t failed;     // legs the host counts as failed, so far
  };
  const Case cases[] = {
      {"router refuses the transport", true, false, 1, 0},
      {"silent router", false, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    router_->refuseTransports = c.refuse;
    RouterCall call(&alice, kRouterJid);
    ASSERT_TRUE(call.Initiate());
    if (c.failAfter) {
      ASSERT_TRUE(call.events.WaitFor("accepted")) << call.events.Dump();
      router_->Emit("alice@localhost/desk", "audio", ZELKA_DEMO_ROUTER_FAILED);
    }
    EXPECT_TRUE(call.events.WaitFor("terminated")) << call.events.Dump() << router_->Dump();
    EXPECT_EQ(Stats().sessions, 0u);
    EXPECT_EQ(Stats().sessionsRefused, c.refused);
    EXPECT_EQ(Stats().legsFailed, c.failed);
    EXPECT_EQ(router_->Legs(), 0u) << router_->Dump();
  }
}

// A failure the router reports of a participant's transport while the
// participant offers a new session: the failure ends the session it was
// of, and the new session keeps the leg it makes. The new offer is made
// while the failed leg's removal is under way (the host takes it once the
// removal is done).
TEST_F(DemoHostTest, ARouterFailureLeavesTheLegOfANewerOffer) {
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  AliceInTheRoom room(runtime_.get(), prosody_->Port());
  ASSERT_TRUE(room.Open());
  RouterCall first(&room.alice, kRouterJid), second(&room.alice, kRouterJid);
  ASSERT_TRUE(first.Initiate());
  ASSERT_TRUE(first.events.WaitFor("accepted")) << first.events.Dump() << router_->Dump();
  ASSERT_EQ(StatsOnce([](const ZelkaDemoHostStats& s) { return s.sessions >= 1; }).sessions, 1u);
  const std::string add = "add alice@localhost/desk audio";
  ASSERT_EQ(router_->Count(add), 1u) << router_->Dump();
  {
    std::lock_guard<std::mutex> g(router_->mutex);
    router_->beforeRemoval = [&](const std::string&) {
      second.Initiate();
      for (int i = 0; i < 200 && router_->Count(add) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
  }
  router_->Emit("alice@localhost/desk", "audio", ZELKA_DEMO_ROUTER_FAILED);
  EXPECT_TRUE(first.events.WaitFor("terminated")) << first.events.Dump();
  ASSERT_TRUE(second.events.WaitFor("accepted")) << second.events.Dump() << router_->Dump();
  const ZelkaDemoHostStats s =
      StatsOnce([](const ZelkaDemoHostStats& s) { return s.sessionsAccepted >= 2; });
  EXPECT_EQ(s.sessions, 1u);
  EXPECT_EQ(s.legsFailed, 1u);
  EXPECT_EQ(router_->Count(add), 2u) << router_->Dump();
  EXPECT_EQ(router_->Transports("alice@localhost/desk"), "audio") << router_->Dump();
  EXPECT_FALSE(second.events.Has("terminated")) << second.events.Dump();
  ASSERT_NO_FATAL_FAILURE(LeaveEndsTheSession(*room.a, second));
}

// What a client meets when the host cannot or will not give a route.
TEST_F(DemoHostTest, FailuresReachTheClientAsFailures) {
  // A component the server refuses (wrong secret) is no host.
  EXPECT_FALSE(StartHost(Config("wrong")));
  // Nor is one pointed at a port where nothing listens.
  {
    ZelkaDemoHostConfig c = Config();
    const std::string closed = "127.0.0.1:" + std::to_string(jextest::FreeLoopbackPort());
    c.serverAddress = closed.c_str();
    c.signInSeconds = 3;
    EXPECT_EQ(ZelkaDemoHostCreate(&c), nullptr);
  }
  // An incomplete configuration makes nothing.
  {
    ZelkaDemoHostConfig c = Config();
    c.routerJid = "";
    EXPECT_EQ(ZelkaDemoHostCreate(&c), nullptr);
    EXPECT_EQ(ZelkaDemoHostCreate(nullptr), nullptr);
  }

  struct Case {
    const char* name;
    const char* room;
    bool withRouter;
    bool withhold;
    const char* expected;  // the client's media line
    uint32_t refused;      // starts the host counts as refused
  };
  const Case cases[] = {
      {"refused start: no router", "drill1@rooms.localhost", false, false, "media failed 13", 1},
      {"missing conf", "drill2@rooms.localhost", true, true, "media failed 14", 0},
  };
  Client alice(runtime_.get(), "alice@localhost", prosody_->Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelkaDemoHostConfig config = Config();
    if (!c.withRouter) config.router = nullptr;
    config.withholdConference = c.withhold;
    ASSERT_TRUE(StartHost(config)) << prosody_->Log();
    {
      Occupancy a(&alice, c.room, "Alice");
      ASSERT_TRUE(a.Join()) << a.events.Dump();
      JexXmppMembershipSetMediaPeriod(a.m, 1000000000LL);
      ASSERT_TRUE(a.m->table->GetReflector(a.m, nullptr, nullptr));
      EXPECT_TRUE(a.events.WaitFor(c.expected)) << a.events.Dump();
      EXPECT_FALSE(a.events.Has("route 0")) << a.events.Dump();
      EXPECT_EQ(Stats().startsRefused, c.refused);
    }
    ZelkaDemoHostDestroy(host_);
    host_ = nullptr;
  }
  // The component goes down with its server: the host sees itself signed
  // out (the demo's host program then ends with a failure status).
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  EXPECT_TRUE(ZelkaDemoHostSignedIn(host_));
  prosody_.reset();
  for (int i = 0; i < 1000 && ZelkaDemoHostSignedIn(host_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ZelkaDemoHostSignedIn(host_));
}

// The first recorded line that begins with the text; empty when none.
std::string Line(XmppLines& lines, const std::string& begin) {
  std::istringstream in(lines.Dump());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(begin, 0) == 0) return line;
  return "";
}

// The conference-control exchanges a client's service answers (the
// commands the host sends it and its replies), written as one CMCP packet
// the way the host writes its own: installed around the service's
// exchange, which it calls.
struct ClientTranscript {
  explicit ClientTranscript(JexXmppService* s) : stack(&s->stack) {
    exchange = stack->cmcp;
    process = stack->cmcpProcess;
    text = "<packet xmlns=\"" JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd\" srcUri=\"client\" "
           "dstUri=\"host\" version=\"5\">\n";
    JexXmppSignalingStackSetCmcp(stack, this, &Traced);
  }
  void Write(bool request, const JexSharedPtr* h) {
    JexString xml;
    JexStringConstructDefault(&xml, JexMemoryGetAllocator());
    const char* ns = JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd";
    const bool ok =
        request ? JexCmcpCommandsWriteElementInNamespace(h, "commands", nullptr, ns, 1, &xml)
                : JexCmcpRepliesWriteElementInNamespace(h, "replies", nullptr, ns, 1, &xml);
    if (ok) {
      std::lock_guard<std::mutex> g(lock);
      const char* element = request ? "request" : "response";
      text += std::string("  <") + element + " transactionId=\"" + std::to_string(++count) +
              "\">" + JexStringGetCStr(&xml) + "</" + element + ">\n";
    }
    JexStringDestruct(&xml);
  }
  static bool Traced(void* context, const char* peer, const char* local,
                     const JexSharedPtr* commands, JexSharedPtr* replies) {
    ClientTranscript* t = static_cast<ClientTranscript*>(context);
    t->Write(true, commands);
    const bool answered = t->process(t->exchange, peer, local, commands, replies);
    if (answered) t->Write(false, replies);
    return answered;
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(lock);
    return text + "</packet>\n";
  }
  JexXmppSignalingStack* stack;
  void* exchange;
  JexXmppCmcpProcessFunc process;
  std::mutex lock;
  std::string text;
  uint32_t count = 0;
};

// The first milestone of the demo, on the host: two clients of ours (each
// an XMPP service with a room membership) join a room, get the media route,
// start media (the router's session accepted with its description, the
// conference join answered) and reach media started; each learns the
// other from the participant notices (roster ids are occupant nicks) and
// the selected-participant notices; then one
// stops media and the other leaves the room, both back to idle. The
// first client's side of conference control is kept as a golden transcript.
TEST_F(DemoHostTest, ClientsStartMediaThroughTheHostAndLearnEachOther) {
  ASSERT_TRUE(JexCmcpPlugInInitialize());
  ASSERT_TRUE(StartHost(Config())) << prosody_->Log();
  std::unique_ptr<ClientTranscript> transcript;  // outlives the services
  {
    Client alice(runtime_.get(), "alice@localhost", prosody_->Port());
    Client bob(runtime_.get(), "bob@localhost", prosody_->Port());
    ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
    ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
    Occupancy a(&alice, "demo@rooms.localhost", "Alice");
    Occupancy b(&bob, "demo@rooms.localhost", "Bob");
    ASSERT_TRUE(a.Join()) << a.events.Dump();
    ASSERT_TRUE(b.Join()) << b.events.Dump();
    transcript = std::make_unique<ClientTranscript>(alice.s);
    auto start = [](Occupancy* o) {
      if (!Routed(o)) return false;
      JexSessionCapabilities offer;
      MakeOffer(&offer, false);
      const bool started = o->m->table->StartMedia(o->m, &offer, nullptr);
      JexSessionCapabilitiesDestruct(&offer);
      return started && o->events.WaitFor("media started");
    };
    ASSERT_TRUE(start(&a)) << a.events.Dump() << router_->Dump();
    EXPECT_EQ(JexXmppMembershipGetSessionState(a.m), JEX_XMPPMEDIASESSION_Connected);
    // Alice's roster is herself: her roster id is her occupant nick.
    ASSERT_TRUE(a.events.WaitForPart("roster added ")) << a.events.Dump();
    const std::string aliceId = Line(a.events, "roster added ").substr(13);
    ASSERT_EQ(aliceId.find(' '), std::string::npos) << a.events.Dump();
    ASSERT_TRUE(start(&b)) << b.events.Dump() << router_->Dump();
    EXPECT_EQ(JexXmppMembershipGetSessionState(b.m), JEX_XMPPMEDIASESSION_Connected);
    EXPECT_EQ(StatsOnce([](const ZelkaDemoHostStats& s) { return s.sessions >= 2; }).sessions, 2u);
    // Each learns the other: Bob's roster names Alice, Alice hears of Bob,
    // and each has the other selected.
    ASSERT_TRUE(b.events.WaitForPart("roster added " + aliceId + " ")) << b.events.Dump();
    const std::string bobId =
        Line(b.events, "roster added ").substr(std::string("roster added " + aliceId + " ").size());
    EXPECT_NE(bobId, aliceId);
    EXPECT_TRUE(a.events.WaitFor("roster added " + bobId)) << a.events.Dump();
    EXPECT_TRUE(a.events.WaitFor("selected 1")) << a.events.Dump();
    EXPECT_TRUE(b.events.WaitFor("selected 1")) << b.events.Dump();

    // Alice stops media: back to idle, still in the room; Bob hears her go.
    a.m->table->StopMedia(a.m);
    EXPECT_TRUE(a.events.WaitFor("media stopped 0")) << a.events.Dump();
    EXPECT_EQ(JexXmppMembershipGetSessionState(a.m), JEX_XMPPMEDIASESSION_Idle);
    EXPECT_TRUE(b.events.WaitFor("roster removed " + aliceId)) << b.events.Dump();
    // Bob leaves the room: his media ends with it.
    ASSERT_TRUE(b.m->table->Leave(b.m));
    EXPECT_TRUE(b.events.WaitFor("left")) << b.events.Dump();
    EXPECT_TRUE(b.events.WaitForPart("media stopped")) << b.events.Dump();
    EXPECT_EQ(JexXmppMembershipGetSessionState(b.m), JEX_XMPPMEDIASESSION_Idle);
    EXPECT_EQ(a.events.Dump().find("media failed"), std::string::npos) << a.events.Dump();
    EXPECT_EQ(b.events.Dump().find("media failed"), std::string::npos) << b.events.Dump();
  }
  JexCmcpPlugInUninitialize();
  // Alice's side of it, checked by the schema and against the golden
  // transcript (ids blanked, lines compared as a set).
  JexTestTempFolder temp("democlienttranscript");
  const std::string written = transcript->Text();
  EXPECT_TRUE(jextest::Xmllint(temp, written, JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd"));
  const std::string golden = temp.ReadFile(JEX_TEST_DATA_DIR "/clientmedia.xml");
  EXPECT_TRUE(jextest::Xmllint(temp, golden, JEX_TEST_GENERATED_DIR "/jex/cmcp/plugin/jexcmcp.xsd"));
  EXPECT_EQ(Normalised(SortedAttributes(written)), Normalised(SortedAttributes(golden))) << written;
}

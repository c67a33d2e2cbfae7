// The media route of a room membership against a room hosted on a
// component of a Prosody server the test starts: the start request sent
// once the room is entered, the conference notice that names the media
// router, stopping, and the refused, missing and malformed answers, each
// reported as a failure with a logged reason.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/logcapture.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexnetworkinterface.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"
#include "jex/xmpp/plugin/jexxmppmucmedia_gen.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppservicefixture.h"

namespace xmppmembershipmedia_test {

namespace {

using Events = XmppLines;

// The membership's listener: joins, media routes and media failures.
struct Listening {
  const JexRoomMembershipListener* table = &kTable;
  Events* e;
  static Listening* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Listening*>(l); }
  static JexRoomMembershipListener Make() {
    JexRoomMembershipListener t = {};
    t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
      Of(l)->e->Add("join " + std::to_string(code));
    };
    t.ReflectorAcquired = [](JexRoomMembershipListenerPtr* l, int32_t value) {
      Of(l)->e->Add("route " + std::to_string(value));
    };
    t.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
      Of(l)->e->Add("failed " + std::to_string(reason));
    };
    t.Left = [](JexRoomMembershipListenerPtr* l) { Of(l)->e->Add("left"); };
    t.EnteredAgain = [](JexRoomMembershipListenerPtr* l) { Of(l)->e->Add("entered again"); };
    t.MessageNotDelivered = [](JexRoomMembershipListenerPtr* l, const JexString* text) {
      Of(l)->e->Add("not delivered " + std::string(JexStringGetCStr(text)));
    };
    t.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l, const JexVector<JexRoomMember>* added,
                               const JexVector<JexRoomMember>*, const JexVector<JexRoomMember>* removed) {
      const JexVector<JexRoomMember>* v = added != nullptr ? added : removed;
      if (v != nullptr)
        Of(l)->e->Add(std::string(added != nullptr ? "added " : "removed ") +
                      std::to_string(v->end - v->begin));
    };
    return t;
  }
  static inline const JexRoomMembershipListener kTable = Make();
};

// What the room was last asked for in a start request: "ip ..." per
// address, "loc lat lon" for a location.
std::mutex g_startMutex;
std::string g_start;
int g_refuseStarts = 0;  // starts refused as from a stranger before the host sees them
JexXmppRoomServiceListenerOps g_ops;
int32_t (*g_hostStart)(JexXmppRoomServiceListener*, const char*, const char*, const JexSharedPtr*);

int32_t RecordStart(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                    const JexSharedPtr* start) {
  std::string text;
  const JexXmppMucMediaStartElement* e =
      start != nullptr ? (const JexXmppMucMediaStartElement*)start->object : nullptr;
  const JexXmppMucMediaStartContent* c =
      e != nullptr ? (const JexXmppMucMediaStartContent*)e->content.object : nullptr;
  for (const JexString* ip = c != nullptr ? c->ip.begin : nullptr; c != nullptr && ip != c->ip.end;
       ++ip)
    text += "ip " + std::string(JexStringGetCStr(ip)) + "\n";
  const JexXmppMucMediaLocationElement* loc =
      c != nullptr && (c->presence & JEX_XMPPMUCMEDIASTARTCONTENT_LOC) != 0
          ? (const JexXmppMucMediaLocationElement*)c->loc.object
          : nullptr;
  const JexXmppMucMediaLocationAttrs* la =
      loc != nullptr ? (const JexXmppMucMediaLocationAttrs*)loc->attributes.object : nullptr;
  if (la != nullptr)
    text += "loc " + std::string(JexStringGetCStr(&la->lat)) + " " + JexStringGetCStr(&la->lon) + "\n";
  {
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_start = text;
    if (g_refuseStarts > 0) {
      --g_refuseStarts;
      return 4;  // forbidden: a host that does not know the requester
    }
  }
  return g_hostStart(l, room, requester, start);
}

// Prosody with alice, the room component "rooms.localhost" served by a
// room host, and alice's membership of talk@rooms.localhost.
class MediaRoom {
 public:
  MediaRoom() : prosody_(Options()) { componentPort_ = prosody_.MorePort(0); }
  ~MediaRoom() {
    if (m != nullptr) {
      m->table->Terminate(m);
      JexXmppMembershipRelease(m);
    }
    if (rooms_ != nullptr)
      XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_), nullptr);
    for (JexXmppService* s : {alice_, rooms_}) {
      if (s == nullptr) continue;
      XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
      JexXmppServiceRelease(s);
    }
    delete host;
  }

  // Empty when ready, else why the test is skipped or failed.
  std::string Start(bool* skip) {
    *skip = false;
    if (!prosody_.Up()) {
      *skip = true;
      return prosody_.Why();
    }
    if (!jextest::WaitForLoopback(componentPort_)) return "the component port never opened";
    const std::string why = StartRooms();
    if (!why.empty()) return why;
    alice_ = Service("alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody_.Port());
    if (alice_ == nullptr || !SignIn(alice_, "desk", &aliceLogin_)) return "alice not signed in";
    JexString jid;
    JexStringConstructCStr(&jid, "talk@rooms.localhost", Heap());
    m = XmppServiceTableOf(alice_)->generic.OpenMembership(JexXmppServiceGetInterface(alice_), &jid, nullptr,
                                                nullptr);
    JexStringDestruct(&jid);
    if (m == nullptr) return "no membership";
    m->table->AttachListener(m, &listening_.table);
    return "";
  }
  // The room component (again): a new room service and host that know
  // nobody, signed in; empty when it is, else why not.
  std::string StartRooms() {
    rooms_ = Service("rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort_);
    if (rooms_ == nullptr) return "no room service";
    host = new RoomHost(JexXmppServiceGetRoomService(rooms_));
    g_ops = *host->Listener()->ops;
    g_hostStart = g_ops.startMedia;
    g_ops.startMedia = &RecordStart;
    host->Listener()->ops = &g_ops;
    XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_), host->Listener());
    roomsLogin_.e.Clear();
    if (!SignIn(rooms_, nullptr, &roomsLogin_)) return "room component not signed in";
    return "";
  }
  // The room component goes away: its connection to the server closes.
  void StopRooms() {
    XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_), nullptr);
    XmppServiceTableOf(rooms_)->Stop(JexXmppServiceGetInterface(rooms_));
    JexXmppServiceRelease(rooms_);
    rooms_ = nullptr;
    delete host;
    host = nullptr;
  }
  bool WaitMembershipState(int32_t state) {
    for (int i = 0; i < 3000; ++i) {
      if (JexXmppMembershipGetState(m) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool Join() { return m->table->Join(m, nullptr) && events.WaitFor("join 0"); }
  // GetReflector with two addresses, an IPv4 and an IPv6 one.
  bool AskRoute(JexXmppMediaLocation* location = nullptr) {
    JexNetworkInterface a[2] = {};
    a[0].address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
    const uint8_t v4[4] = {192, 0, 2, 7};
    memcpy(a[0].address.address, v4, 4);
    a[1].address.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    a[1].address.address[15] = 1;
    JexVector<JexNetworkInterface> v{Heap(), a, a + 2, a + 2};
    return m->table->GetReflector(m, &v, location);
  }
  int32_t State() { return JexXmppMembershipGetSessionState(m); }
  bool WaitState(int32_t state) {
    for (int i = 0; i < 2000; ++i) {
      if (State() == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Hands the membership an iq the room sends, read from its text.
  void Notice(const std::string& payload) {
    const std::string text = "<iq xmlns='jabber:client' id='n1' type='set' "
                             "from='talk@rooms.localhost' to='alice@localhost/desk'>" +
                             payload + "</iq>";
    struct Got {
      JexRoomMembershipHandle* m;
      int count = 0;
    } got{m};
    auto collect = [](void* user, const char* name, const char*, const JexSharedPtr* h) {
      Got* g = static_cast<Got*>(user);
      ++g->count;
      if (std::string(name) == "iq") JexXmppMembershipProcessMediaNotice(g->m, h);
    };
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(&p, collect, &got, Heap()), nullptr);
    JexXmppStreamParserFeed(&p, text.data(), text.size());
    JexXmppStreamParserDestruct(&p);
  }

  // Hands the membership a message stanza, read from its text.
  void Bounce(const std::string& text) {
    struct Got {
      JexRoomMembershipHandle* m;
    } got{m};
    auto collect = [](void* user, const char* name, const char*, const JexSharedPtr* h) {
      if (std::string(name) == "message")
        JexXmppMembershipProcessMessage(static_cast<Got*>(user)->m, h);
    };
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(&p, collect, &got, Heap()), nullptr);
    JexXmppStreamParserFeed(&p, text.data(), text.size());
    JexXmppStreamParserDestruct(&p);
  }

  Events events;
  RoomHost* host = nullptr;
  JexRoomMembershipHandle* m = nullptr;

 private:
  // The component port: the server's MorePort(0).
  static JexTestProsodyOptions Options() {
    JexTestProsodyOptions o;
    o.users = {{"alice", "s3cret"}};
    o.ListenOn({"component"});
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
    return o;
  }
  JexXmppService* Service(const char* jid, const char* secret, int32_t type, uint16_t port) {
    return runtime_.Service(jid, secret, type, port);
  }
  struct Login {
    const JexUserConnectionListener* table = &kTable;
    Events e;
    static Login* Of(JexUserConnectionListenerPtr* l) { return reinterpret_cast<Login*>(l); }
    static inline const JexUserConnectionListener kTable = {
        .LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code,
                          const JexString*) { Of(l)->e.Add("login " + std::to_string(code)); },
    };
  };
  bool SignIn(JexXmppService* s, const char* resource, Login* login) {
    if (resource != nullptr) JexXmppServiceSetResource(s, resource);
    JexUserConnection* c = XmppServiceTableOf(s)->generic.GetConnection(JexXmppServiceGetInterface(s));
    c->table->SetListener(c, reinterpret_cast<JexUserConnectionListenerPtr*>(login));
    return XmppServiceTableOf(s)->Start(JexXmppServiceGetInterface(s)) && login->e.WaitFor("login 0");
  }

  uint16_t componentPort_ = 0;
  JexTestProsody prosody_;
  XmppServiceRuntime runtime_;
  JexXmppService* rooms_ = nullptr;
  JexXmppService* alice_ = nullptr;
  Login roomsLogin_, aliceLogin_;
  Listening listening_{&Listening::kTable, &events};
};

const std::string kMedia = "xmlns='http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd'";

#define START_ROOM(room)                            \
  MediaRoom room;                                   \
  {                                                 \
    bool skip;                                      \
    const std::string why = room.Start(&skip);      \
    if (skip) GTEST_SKIP() << why;                  \
    ASSERT_EQ(why, "");                             \
  }

}  // namespace

TEST(XmppMembershipMediaTest, RouteAskedOnEntryAndNamedByTheConferenceNotice) {
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  // Asked before the room is entered: nothing goes out yet.
  ASSERT_TRUE(room.AskRoute());
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_WaitConnected);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Session state = WAITCONNECTED"), 1) << log.Dump();
  // The own presence sends the start request, which the host answers.
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  EXPECT_TRUE(room.host->WaitFor("start media talk@rooms.localhost alice@localhost/desk with start"))
      << room.host->Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_GettingConf);
  {
    std::lock_guard<std::mutex> lock(g_startMutex);
    EXPECT_EQ(g_start, "ip 192.0.2.7\nip ::1\n");
  }
  // A second request changes nothing.
  EXPECT_TRUE(room.AskRoute());
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_GettingConf);

  room.Notice("<conf " + kMedia + " reflector='router@media.localhost' id='c-42'>"
              "<prop name='MEDIA_LOW_PORT' value='5000' type='uint'/>"
              "<prop name='offset' value='-3' type='int'/>"
              "<prop name='rate' value='0.5' type='double'/>"
              "<prop name='recording' value='true' type='bool'/>"
              "<prop name='WEBPROXY_ADDR' value='proxy:443' type='string'/>"
              "<prop name='broken' value='12x' type='int'/>"
              "<prop name='huge' value='99999999999' type='uint'/></conf>");
  EXPECT_TRUE(room.events.WaitFor("route 0")) << room.events.Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_WaitStart);
  JexReflectorContext route;
  ASSERT_NE(JexReflectorContextConstructDefault(&route, Heap()), nullptr);
  ASSERT_TRUE(JexXmppMembershipGetMediaRoute(room.m, &route));
  EXPECT_STREQ(JexStringGetCStr(&route.reflector), "router@media.localhost");
  EXPECT_STREQ(JexStringGetCStr(&route.id), "c-42");
  const uint32_t* port = JexPropertiesGetUint(&route.properties, "MEDIA_LOW_PORT");
  const int32_t* offset = JexPropertiesGetInt(&route.properties, "offset");
  const double* rate = JexPropertiesGetFloat64(&route.properties, "rate");
  const bool* recording = JexPropertiesGetBool(&route.properties, "recording");
  ASSERT_TRUE(port != nullptr && offset != nullptr && rate != nullptr && recording != nullptr);
  EXPECT_EQ(*port, 5000u);
  EXPECT_EQ(*offset, -3);
  EXPECT_EQ(*rate, 0.5);
  EXPECT_TRUE(*recording);
  EXPECT_EQ(JexPropertiesGetValue(&route.properties, "broken"), nullptr);
  EXPECT_EQ(JexPropertiesGetValue(&route.properties, "huge"), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Conference property broken"), 1) << log.Dump();
  JexReflectorContextDestruct(&route);

  // A second notice is ignored; stopping reports 0 and returns to IDLE.
  room.Notice("<conf " + kMedia + " reflector='other@media.localhost' id='c-43'/>");
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_WaitStart);
  room.m->table->StopMedia(room.m);
  EXPECT_TRUE(room.events.WaitFor("failed 0")) << room.events.Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Idle);
  EXPECT_FALSE(room.events.Has("failed 13"));
}

TEST(XmppMembershipMediaTest, RefusedMissingAndMalformedAnswersFailTheRoute) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  struct Case {
    const char* name;
    int32_t hostResult;       // what the host answers the start request
    std::string notice;       // then handed to the membership, when set
    int32_t failure;          // the reported failure, -1 none
    int32_t endState;
    const char* logged;       // part of the logged reason
  };
  const std::vector<Case> cases = {
      {"refused: no such room", 2, "", 13, JEX_XMPPMEDIASESSION_Idle, "refused (condition"},
      {"refused: forbidden", 4, "", 13, JEX_XMPPMEDIASESSION_Idle, "refused (condition"},
      {"refused: not acceptable", 5, "", 13, JEX_XMPPMEDIASESSION_Idle, "refused (condition"},
      {"conference failed", 0, "<state " + kMedia + " media='conference_failed'/>", 13,
       JEX_XMPPMEDIASESSION_Idle, "conference failed"},
      {"media enabled changes nothing", 0, "<state " + kMedia + " media='enabled'/>", -1,
       JEX_XMPPMEDIASESSION_GettingConf, nullptr},
      {"conference without a router", 0, "<conf " + kMedia + " reflector='' id='c1'/>", 13,
       JEX_XMPPMEDIASESSION_Idle, "without a media router"},
      {"conference without an id", 0, "<conf " + kMedia + " reflector='r@m' id=''/>", 13,
       JEX_XMPPMEDIASESSION_Idle, "without a media router"},
      {"conference lacking its attributes", 0, "<conf " + kMedia + "/>", -1,
       JEX_XMPPMEDIASESSION_GettingConf, nullptr},
      // The property is dropped, the route itself is taken.
      {"unknown property type", 0,
       "<conf " + kMedia + " reflector='r@m' id='c1'><prop name='x' value='1' type='blob'/></conf>",
       -1, JEX_XMPPMEDIASESSION_WaitStart, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexTestLogCapture log({.filter = "all@all"});
    room.events.Clear();
    room.host->Clear();
    room.host->SetResult("startMedia", c.hostResult);
    ASSERT_TRUE(room.AskRoute());
    ASSERT_TRUE(room.host->WaitFor("start media ")) << room.host->Dump();
    if (c.hostResult != 0) {
      EXPECT_TRUE(room.WaitState(c.endState));
    } else {
      // The result leaves the request waiting for its notice.
      room.Notice(c.notice);
    }
    if (c.failure >= 0) {
      EXPECT_TRUE(room.events.WaitFor("failed " + std::to_string(c.failure))) << room.events.Dump();
    }
    EXPECT_TRUE(room.WaitState(c.endState)) << room.State();
    if (c.logged != nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, c.logged), 1) << log.Dump();
    }
    EXPECT_EQ(room.events.Has("route 0"), c.endState == JEX_XMPPMEDIASESSION_WaitStart)
        << room.events.Dump();
    // Back to IDLE for the next case.
    room.m->table->StopMedia(room.m);
    EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle));
  }
}

TEST(XmppMembershipMediaTest, NoConferenceWithinThePeriodFailsAndLeavingEndsSilently) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  JexXmppMembershipSetMediaPeriod(room.m, 200000000LL);
  JexXmppMediaLocation where = {52.5, -13.25};
  ASSERT_TRUE(room.AskRoute(&where));
  EXPECT_TRUE(room.host->WaitFor("start media ")) << room.host->Dump();
  {
    std::lock_guard<std::mutex> lock(g_startMutex);
    EXPECT_EQ(g_start, "ip 192.0.2.7\nip ::1\nloc 52.500000 -13.250000\n");
  }
  EXPECT_TRUE(room.events.WaitFor("failed 14")) << room.events.Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Idle);

  // Leaving while the route is asked for ends it without a report.
  JexXmppMembershipSetMediaPeriod(room.m, JEX_XMPPMEMBERSHIP_MEDIA_PERIOD);
  room.events.Clear();
  ASSERT_TRUE(room.AskRoute());
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_GettingConf);
  ASSERT_TRUE(room.m->table->Leave(room.m));
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Idle);
  room.Notice("<conf " + kMedia + " reflector='r@m' id='c1'/>");
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Idle);
  EXPECT_FALSE(room.events.Has("failed 0")) << room.events.Dump();
  EXPECT_FALSE(room.events.Has("route 0")) << room.events.Dump();
}

// The client's room, its route refused, leaves, terminates the membership
// and is freed; the room's answer to the leaving, when it comes afterwards,
// must not reach the freed listener (AddressSanitizer reports the read if
// it does).
TEST(XmppMembershipMediaTest, ARoomFreedAfterARefusedRouteHearsNothingOfItsLeaving) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  auto* owner = new Listening{&Listening::kTable, &room.events};
  room.m->table->AttachListener(room.m, &owner->table);
  room.host->SetResult("startMedia", 2);
  ASSERT_TRUE(room.AskRoute());
  ASSERT_TRUE(room.events.WaitFor("failed 13")) << room.events.Dump();
  ASSERT_TRUE(room.m->table->Leave(room.m));
  room.m->table->Terminate(room.m);
  // A fast answer may reach the listener before the termination; none may
  // after it.
  room.events.Clear();
  delete owner;
  bool dead = false;
  for (int i = 0; i < 1000 && !dead; ++i) {
    dead = JexXmppMembershipGetState(room.m) == JEX_XMPPMEMBERSHIP_Dead;
    if (!dead) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(dead) << JexXmppMembershipGetState(room.m);
  EXPECT_FALSE(room.events.Has("left")) << room.events.Dump();
  // Joining again has no room to report to.
  EXPECT_FALSE(room.m->table->Join(room.m, nullptr));
}

// A room host that restarted has forgotten the user: it refuses the start
// as from a stranger. The membership enters the room again (no second join
// result) and sends the start once in; a second refusal after that fails
// the route as before.
TEST(XmppMembershipMediaTest, AStartRefusedAsFromAStrangerEntersTheRoomAgainFirst) {
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  room.host->Clear();
  {
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_refuseStarts = 1;
  }
  ASSERT_TRUE(room.AskRoute());
  ASSERT_TRUE(room.host->WaitFor("join talk@rooms.localhost ")) << room.host->Dump();
  ASSERT_TRUE(room.host->WaitFor("start media talk@rooms.localhost")) << room.host->Dump();
  EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_GettingConf)) << room.State();
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_In);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused as from a stranger"), 1) << log.Dump();
  room.Notice("<conf " + kMedia + " reflector='router@media.localhost' id='c-7'/>");
  EXPECT_TRUE(room.events.WaitFor("route 0")) << room.events.Dump();
  const std::string lines = "\n" + room.events.Dump();
  int joins = 0;
  for (size_t at = lines.find("\njoin "); at != std::string::npos; at = lines.find("\njoin ", at + 1))
    ++joins;
  EXPECT_EQ(joins, 1) << lines;
  room.m->table->StopMedia(room.m);
  ASSERT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle));

  // Refused again after entering again: the route fails, once.
  room.events.Clear();
  {
    std::lock_guard<std::mutex> lock(g_startMutex);
    g_refuseStarts = 2;
  }
  ASSERT_TRUE(room.AskRoute());
  EXPECT_TRUE(room.events.WaitFor("failed 13")) << room.events.Dump();
  EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle));
  {
    std::lock_guard<std::mutex> lock(g_startMutex);
    EXPECT_EQ(g_refuseStarts, 0);
  }
}

// A room whose service says it no longer knows the user is lost: nothing
// is sent to it (chat fails), the next
// route enters it again and the start follows; a lost room is left at once.
TEST(XmppMembershipMediaTest, ALostRoomRefusesChatAndIsEnteredAgainByTheNextRoute) {
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  JexString text;
  JexStringConstructCStr(&text, "hello", Heap());
  ASSERT_TRUE(room.m->table->SetSubject(room.m, &text));
  for (uint32_t c : {JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
                     JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERNOTFOUND, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE})
    EXPECT_TRUE(JexXmppMembershipForgotten(c)) << c;
  for (uint32_t c : {JEX_XMPPSTANZAERRORCONDITION_NONE, JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN,
                     JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED})
    EXPECT_FALSE(JexXmppMembershipForgotten(c)) << c;

  JexXmppMembership* impl = reinterpret_cast<JexXmppMembership*>(
      reinterpret_cast<char*>(room.m) - offsetof(JexXmppMembership, handle));
  JexXmppMembershipLoseRoom(impl, "a test");
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_Lost);
  EXPECT_FALSE(room.m->table->SetSubject(room.m, &text));
  // Lost once: a second report changes nothing.
  JexXmppMembershipLoseRoom(impl, "a test");
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_Lost);

  room.host->Clear();
  ASSERT_TRUE(room.AskRoute());
  ASSERT_TRUE(room.host->WaitFor("join talk@rooms.localhost ")) << room.host->Dump();
  ASSERT_TRUE(room.host->WaitFor("start media talk@rooms.localhost")) << room.host->Dump();
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_In) << log.Dump();
  EXPECT_TRUE(room.m->table->SetSubject(room.m, &text));
  room.m->table->StopMedia(room.m);
  ASSERT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle));

  // A message to the room that bounces because its service is gone.
  room.Bounce("<message xmlns='jabber:client' type='error' from='talk@rooms.localhost' "
              "to='alice@localhost/desk'><error type='cancel'><service-unavailable "
              "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_Lost);
  EXPECT_FALSE(room.m->table->SetSubject(room.m, &text));

  room.events.Clear();
  JexXmppMembershipLoseRoom(impl, "a test");
  ASSERT_TRUE(room.m->table->Leave(room.m));
  EXPECT_TRUE(room.events.Has("left")) << room.events.Dump();
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_Dead);
  JexStringDestruct(&text);
}

// The application hears of the entry before the membership asks for a
// waiting route: a room lost again inside the join result, with a route
// asked for there, is entered again first, and the start goes out only
// once it is in (not for the entry the listener already saw end).
TEST(XmppMembershipMediaTest, ARouteAskedWhenTheRoomIsLostInsideTheJoinResultWaitsForTheEntry) {
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  static MediaRoom* inCallback;
  inCallback = &room;
  struct Losing {
    const JexRoomMembershipListener* table;
    Events* e;
    static JexRoomMembershipListener Make() {
      JexRoomMembershipListener t = Listening::kTable;
      t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
        reinterpret_cast<Losing*>(l)->e->Add("join " + std::to_string(code));
        MediaRoom* r = inCallback;
        JexXmppMembership* impl = reinterpret_cast<JexXmppMembership*>(
            reinterpret_cast<char*>(r->m) - offsetof(JexXmppMembership, handle));
        JexXmppMembershipLoseRoom(impl, "a test");
        EXPECT_TRUE(r->AskRoute());
      };
      return t;
    }
  };
  static const JexRoomMembershipListener kLosing = Losing::Make();
  Losing owner{&kLosing, &room.events};
  room.m->table->AttachListener(room.m, &owner.table);
  ASSERT_TRUE(room.m->table->Join(room.m, nullptr));
  ASSERT_TRUE(room.events.WaitFor("join 0")) << room.events.Dump();
  ASSERT_TRUE(room.host->WaitFor("start media talk@rooms.localhost")) << room.host->Dump();
  EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_GettingConf)) << room.State();
  const std::string lines = log.Dump();
  const size_t again = lines.find("Room talk@rooms.localhost entered again");
  const size_t start = lines.find("Session state = GETTINGCONF");
  ASSERT_NE(start, std::string::npos) << lines;
  EXPECT_NE(again, std::string::npos) << lines;
  EXPECT_LT(again, start) << "the start went out before the room was entered again";
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_In);
  room.m->table->StopMedia(room.m);
  ASSERT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle));
  room.m->table->AttachListener(room.m, nullptr);
  inCallback = nullptr;
}

// While media is on the room is self-pinged every two seconds. A host
// that restarted and no longer knows the user answers that the user is not
// in the room: the room is lost (the route ends) and entered again on its
// own, and the roster is what the room shows now: bob, who was in it, is
// reported as left, once, and the listener hears the room entered again.
TEST(XmppMembershipMediaTest, AHostBackWithoutTheRoomIsNoticedAndTheRoomEnteredAgainOnItsOwn) {
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  JexSharedPtr bob, bobMember;
  ASSERT_NE(JexXmppRoomOccupantConstruct(&bob, "bob", "talk@rooms.localhost", "bob@localhost",
                                         "bob@localhost/desk", "bob", nullptr, Heap()),
            nullptr);
  ASSERT_NE(JexXmppRoomServiceMemberConstruct(&bobMember, &bob, JEX_ROOMCLEARANCE_MEMBER, 0, "",
                                              Heap()),
            nullptr);
  room.host->AddOccupant("talk@rooms.localhost", &bobMember);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  EXPECT_TRUE(room.events.WaitFor("added 2")) << room.events.Dump();
  ASSERT_TRUE(room.AskRoute());
  ASSERT_TRUE(room.host->WaitFor("start media talk@rooms.localhost")) << room.host->Dump();
  room.events.Clear();
  room.host->Clear();
  room.host->Forget("talk@rooms.localhost");
  ASSERT_TRUE(room.events.WaitFor("entered again")) << room.events.Dump() << log.Dump();
  EXPECT_TRUE(room.host->WaitFor("accepted alice@localhost/desk")) << room.host->Dump();
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_In);
  const std::string lines = "\n" + room.events.Dump();
  int removed = 0;
  for (size_t at = lines.find("\nremoved 1\n"); at != std::string::npos;
       at = lines.find("\nremoved 1\n", at + 1))
    ++removed;
  EXPECT_EQ(removed, 1) << lines;
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "no longer has the user in it"), 1) << log.Dump();
  EXPECT_TRUE(room.events.WaitForPart("failed ")) << "the route of the lost room ends";
  JexSharedPtrDestruct(&bobMember);
  JexSharedPtrDestruct(&bob);
}

// A host that goes away: the server bounces the self-ping (its component
// is not connected), the room is lost and asked after every second; once a
// host is back the room is entered again on its own, chat works again and
// the listener hears it; the route the reconnection asks for then starts
// at once.
TEST(XmppMembershipMediaTest, AHostThatGoesAwayIsNoticedAndTheRoomEnteredAgainOnceItIsBack) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  ASSERT_TRUE(room.AskRoute());
  ASSERT_TRUE(room.host->WaitFor("start media talk@rooms.localhost")) << room.host->Dump();
  room.events.Clear();
  room.StopRooms();
  ASSERT_TRUE(room.WaitMembershipState(JEX_XMPPMEMBERSHIP_Lost)) << JexXmppMembershipGetState(room.m);
  JexString text;
  JexStringConstructCStr(&text, "hello", Heap());
  EXPECT_FALSE(room.m->table->SetSubject(room.m, &text)) << "a lost room takes no chat";
  ASSERT_EQ(room.StartRooms(), "");
  ASSERT_TRUE(room.events.WaitFor("entered again")) << room.events.Dump();
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_In);
  EXPECT_TRUE(room.m->table->SetSubject(room.m, &text));
  ASSERT_TRUE(room.AskRoute());
  EXPECT_TRUE(room.host->WaitFor("start media talk@rooms.localhost")) << room.host->Dump();
  JexStringDestruct(&text);
}

// A room of chat alone (no media asked for) whose host goes away: a line
// sent to it comes back from the server (the room's service is not
// connected), the room is lost, and once a host is back it is entered
// again on its own, without waiting for media to be asked for, and takes
// chat again.
TEST(XmppMembershipMediaTest, AChatOnlyRoomWhoseHostWentAwayIsEnteredAgainOnItsOwn) {
  struct Text {
    JexString s;
    explicit Text(const char* t) { JexStringConstructCStr(&s, t, Heap()); }
    ~Text() { JexStringDestruct(&s); }
  } text("anyone?");
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  room.events.Clear();
  room.StopRooms();
  // A line may go before the server has seen the service go.
  for (int i = 0; i < 50 && JexXmppMembershipGetState(room.m) != JEX_XMPPMEMBERSHIP_Lost; ++i) {
    (void)room.m->table->SetSubject(room.m, &text.s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_Lost) << room.events.Dump();
  ASSERT_EQ(room.StartRooms(), "");
  ASSERT_TRUE(room.events.WaitFor("entered again")) << room.events.Dump();
  EXPECT_EQ(JexXmppMembershipGetState(room.m), JEX_XMPPMEMBERSHIP_In);
  EXPECT_TRUE(room.m->table->SetSubject(room.m, &text.s));
  EXPECT_FALSE(room.host->Has("start media talk@rooms.localhost")) << room.host->Dump();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Chat lines around a host that goes away: a line sent as it goes comes
// back or is lost with the room, a line given while the room is lost is
// taken and held; once the host is back and the room entered again, each
// goes out once and in order, and a line the room showed back before is
// not sent again. A line held when the room is left instead is told to the
// listener as not delivered.
TEST(XmppMembershipMediaTest, ChatLinesGoAgainOnceInOrderOrAreToldNotDelivered) {
  struct Line {
    JexString s;
    explicit Line(const char* t) { JexStringConstructCStr(&s, t, Heap()); }
    ~Line() { JexStringDestruct(&s); }
  } one("line one"), two("line two"), three("line three"), four("line four");
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  ASSERT_TRUE(room.m->table->SendMessage(room.m, &one.s));
  ASSERT_TRUE(room.host->WaitFor("message talk@rooms.localhost alice@localhost/desk line one"))
      << room.host->Dump();
  // The room shows the line back; only then does the host go.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  room.StopRooms();
  EXPECT_TRUE(room.m->table->SendMessage(room.m, &two.s)) << "taken as the host goes";
  // A subject that comes back tells the room is lost sooner than the
  // self-ping would.
  for (int i = 0; i < 50 && JexXmppMembershipGetState(room.m) != JEX_XMPPMEMBERSHIP_Lost; ++i) {
    (void)room.m->table->SetSubject(room.m, &one.s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(room.WaitMembershipState(JEX_XMPPMEMBERSHIP_Lost))
      << JexXmppMembershipGetState(room.m);
  EXPECT_TRUE(room.m->table->SendMessage(room.m, &three.s)) << "taken while the room is lost";
  ASSERT_EQ(room.StartRooms(), "");
  ASSERT_TRUE(room.events.WaitFor("entered again")) << room.events.Dump();
  ASSERT_TRUE(room.host->WaitFor("message talk@rooms.localhost alice@localhost/desk line three"))
      << room.host->Dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string seen = room.host->Dump();
  EXPECT_EQ(Count(seen, "alice@localhost/desk line one"), 0u) << seen;
  EXPECT_EQ(Count(seen, "alice@localhost/desk line two"), 1u) << seen;
  EXPECT_EQ(Count(seen, "alice@localhost/desk line three"), 1u) << seen;
  EXPECT_LT(seen.find("line two"), seen.find("line three")) << seen;
  EXPECT_FALSE(room.events.Has("not delivered")) << room.events.Dump();

  // Lost again, a line held, and the room left: the line is told.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  room.StopRooms();
  for (int i = 0; i < 50 && JexXmppMembershipGetState(room.m) != JEX_XMPPMEMBERSHIP_Lost; ++i) {
    (void)room.m->table->SetSubject(room.m, &one.s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(room.WaitMembershipState(JEX_XMPPMEMBERSHIP_Lost))
      << JexXmppMembershipGetState(room.m);
  EXPECT_TRUE(room.m->table->SendMessage(room.m, &four.s));
  ASSERT_TRUE(room.m->table->Leave(room.m));
  EXPECT_TRUE(room.events.Has("not delivered line four")) << room.events.Dump();
  EXPECT_FALSE(room.events.Has("not delivered line three")) << room.events.Dump();
  EXPECT_FALSE(room.m->table->SendMessage(room.m, &four.s)) << "a room left takes no chat";
}

// Entered again with fewer occupants than it had when it was lost (the
// others come back a moment later), the room gets its held lines once
// they are back or, as here where nobody comes, once the wait is over.
TEST(XmppMembershipMediaTest, HeldChatLinesWaitForTheOccupantsTheRoomHad) {
  struct Line {
    JexString s;
    explicit Line(const char* t) { JexStringConstructCStr(&s, t, Heap()); }
    ~Line() { JexStringDestruct(&s); }
  } five("line five");
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.events.Dump();
  room.StopRooms();
  for (int i = 0; i < 50 && JexXmppMembershipGetState(room.m) != JEX_XMPPMEMBERSHIP_Lost; ++i) {
    (void)room.m->table->SetSubject(room.m, &five.s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(room.WaitMembershipState(JEX_XMPPMEMBERSHIP_Lost))
      << JexXmppMembershipGetState(room.m);
  JexXmppMembership* impl = reinterpret_cast<JexXmppMembership*>(
      reinterpret_cast<char*>(room.m) - offsetof(JexXmppMembership, handle));
  JexCriticalSectionEnter(&impl->lock);
  impl->chat.awaited = 1;  // as if another occupant had been in when it was lost
  JexCriticalSectionLeave(&impl->lock);
  ASSERT_TRUE(room.m->table->SendMessage(room.m, &five.s));
  const auto back = std::chrono::steady_clock::now();
  ASSERT_EQ(room.StartRooms(), "");
  ASSERT_TRUE(room.events.WaitFor("entered again")) << room.events.Dump();
  EXPECT_FALSE(
      room.host->Has("message talk@rooms.localhost alice@localhost/desk line five active=1"))
      << "not while the room's occupants are not back";
  ASSERT_TRUE(room.host->WaitFor("message talk@rooms.localhost alice@localhost/desk line five"))
      << room.host->Dump();
  EXPECT_GE(std::chrono::steady_clock::now() - back, std::chrono::milliseconds(2500))
      << "the wait was cut short";
}

namespace {
// An allocator over the default one that, armed on a thread, waits there
// for the membership's count to rise above the owner's one (a reference
// taken for a send, or by a timer's callback for its run): the next block
// asked for on that thread is refused (the send fails) after the owner's
// release has run, once. A membership's block given back is noted.
class ReleasingAllocator {
 public:
  ReleasingAllocator() {
    record_.allocate = [](JexAllocator* a, JexSizeT size) -> void* {
      ReleasingAllocator* self = static_cast<ReleasingAllocator*>(a->context);
      if (self->Due()) {
        self->release_();
        self->released_ = true;
        return nullptr;
      }
      return JexAllocatorAllocate(JexMemoryGetAllocator(), size);
    };
    record_.deallocate = [](JexAllocator* a, void* p, JexSizeT size) {
      ReleasingAllocator* self = static_cast<ReleasingAllocator*>(a->context);
      if (size == sizeof(JexXmppMembership)) self->freed_ = true;
      JexAllocatorDeallocate(JexMemoryGetAllocator(), p, size);
    };
    record_.maximumSize = (JexSizeT)-1;
    record_.context = this;
  }
  JexAllocator* Get() { return &record_; }
  void Arm(const JexRefCount* count, std::function<void()> release) {
    count_ = count;
    release_ = std::move(release);
    thread_ = std::this_thread::get_id();
    armed_ = true;
  }
  void Disarm() { armed_ = false; }
  bool Released() const { return released_; }
  bool Freed() const { return freed_; }

 private:
  bool Due() const {
    return armed_ && !released_ && std::this_thread::get_id() == thread_ &&
           __atomic_load_n(&count_->count, __ATOMIC_SEQ_CST) > 1;
  }
  JexAllocator record_;
  const JexRefCount* count_ = nullptr;
  std::function<void()> release_;
  std::thread::id thread_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> freed_{false};
};
}  // namespace

// The owner lets go of a lost room's membership while its self-ping is
// being sent, and the send fails: the ping's callback ends on a live
// membership (a freed one fails the test under the address sanitizer),
// which goes with the callback's last step. The service is not signed
// in (every send fails); the test runs the timers' lane.
TEST(XmppMembershipMediaTest, AMembershipLetGoOfWhileItsPingFailsToGoOutOutlivesTheCallback) {
  XmppServiceRuntime rt;
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexMemoryGetAllocator()), nullptr);
  ReleasingAllocator releasing;
  JexXmppService* s = rt.Service("alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client,
                                 jextest::FreeLoopbackPort(), releasing.Get(), &timers);
  ASSERT_NE(s, nullptr);
  XmppText jid("talk@rooms.localhost");
  JexRoomMembershipHandle* h = JexXmppMembershipCreateByJid(s, &jid);
  ASSERT_NE(h, nullptr);
  JexXmppMembership* m = reinterpret_cast<JexXmppMembership*>(h->refCount);
  // Only the owner's reference is left; the room is lost, so it is pinged.
  JexXmppServiceRemoveMembership(s, &jid, h);
  JexCriticalSectionEnter(&m->lock);
  m->state = JEX_XMPPMEMBERSHIP_Lost;
  ASSERT_NE(JexStringAssignCStr(&m->occupantJid, "talk@rooms.localhost/alice"), nullptr);
  JexCriticalSectionLeave(&m->lock);
  releasing.Arm(&m->ref, [h] { JexXmppMembershipRelease(h); });
  ASSERT_TRUE(JexTimerStart(&m->pingTimer, 1));
  for (int i = 0; i < 2000 && !releasing.Released(); ++i) {
    JexTimerManagerExecute(&timers, 0);
    if (!releasing.Released()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  releasing.Disarm();
  EXPECT_TRUE(releasing.Released()) << "the ping's callback never ran";
  if (!releasing.Released()) JexXmppMembershipRelease(h);
  EXPECT_TRUE(releasing.Freed()) << "the membership outlived its last reference";
  XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
  JexXmppServiceRelease(s);
  JexTimerManagerDestructExternal(&timers);
}

}  // namespace xmppmembershipmedia_test

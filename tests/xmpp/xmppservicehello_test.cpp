// Greetings between the service's components on a Prosody server the test
// starts: a svcs component answers an identify with a hello that carries
// its role and properties (properties that are no XML element stay out of
// the stanza); other services answer identify without a hello; and when a
// chat-service component discovers the svcs component, the two greet and
// the chat service asks the svcs component, once, to discover it again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/heap.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/xmpp/plugin/jexxmppcomponent_gen.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "xmpp/xmppservicefixture.h"

namespace {

// "hello <sender> <type> [<children>]" for every hello heard.
void HeardHello(void* context, const JexString* sender, const JexSharedPtr* hello) {
  const JexXmppHelloHelloElement* e =
      hello != nullptr ? (const JexXmppHelloHelloElement*)hello->object : nullptr;
  const JexXmppHelloHelloAttrs* a =
      e != nullptr ? (const JexXmppHelloHelloAttrs*)e->attributes.object : nullptr;
  const JexXmppHelloHelloContent* c =
      e != nullptr ? (const JexXmppHelloHelloContent*)e->content.object : nullptr;
  std::string line = std::string("hello ") + JexStringGetCStr(sender) + " " +
                     (a != nullptr ? JexStringGetCStr(&a->type) : "?");
  for (const JexString* u = c != nullptr ? c->unparsedElements.begin : nullptr;
       c != nullptr && u != c->unparsedElements.end; ++u)
    line += std::string(" ") + JexStringGetCStr(u);
  static_cast<XmppLines*>(context)->Add(line);
}

// Prosody with alice and two components of ours: svcs.localhost (svcs)
// and rooms.localhost (chat service).
class Greeting {
 public:
  Greeting() : prosody_(Options()) { port_ = prosody_.MorePort(0); }
  ~Greeting() {
    for (JexXmppService* s : {alice, rooms, svcs}) {
      if (s == nullptr) continue;
      XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
      JexXmppServiceRelease(s);
    }
  }
  std::string Start(bool* skip, const char* properties) {
    *skip = false;
    if (!prosody_.Up()) {
      *skip = true;
      return prosody_.Why();
    }
    if (!jextest::WaitForLoopback(port_)) return "the component port never opened";
    svcs = runtime_.Service("svcs.localhost", "s", JEX_XMPPSERVICETYPE_Svcs, port_);
    rooms = runtime_.Service("rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, port_);
    alice = runtime_.Service("alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client,
                             prosody_.Port());
    if (svcs == nullptr || rooms == nullptr || alice == nullptr) return "no services";
    XmppText props(properties);
    XmppServiceTableOf(svcs)->SetProperties(JexXmppServiceGetInterface(svcs), &props);
    XmppServiceTableOf(alice)->SetHelloReceived(JexXmppServiceGetInterface(alice), &HeardHello,
                                                &aliceHeard);
    XmppServiceTableOf(rooms)->SetHelloReceived(JexXmppServiceGetInterface(rooms), &HeardHello,
                                                &roomsHeard);
    XmppServiceTableOf(svcs)->SetHelloReceived(JexXmppServiceGetInterface(svcs), &HeardHello,
                                               &svcsHeard);
    auto finished = [](JexUserService*, const JexVector<JexVoidPtr>*, int32_t, bool inProgress,
                       void* context) {
      if (!inProgress) static_cast<XmppLines*>(context)->Add("discovery finished");
    };
    XmppServiceTableOf(rooms)->AddListener(JexXmppServiceGetInterface(rooms), finished,
                                           &roomsHeard);
    XmppServiceTableOf(svcs)->AddListener(JexXmppServiceGetInterface(svcs), finished, &svcsHeard);
    if (!SignIn(svcs, nullptr, &svcsLogin_)) return "svcs not signed in";
    if (!SignIn(rooms, nullptr, &roomsLogin_)) return "rooms not signed in";
    if (!SignIn(alice, "desk", &aliceLogin_)) return "alice not signed in";
    return "";
  }
  // Sends an identify get from alice and records the answer.
  void Identify(const char* to) {
    JexSharedPtr identify, payload;
    ASSERT_NE(JexXmppHelloIdentifyConstructDefault(&identify, Heap()), nullptr);
    ASSERT_NE(JexXmppIqPayloadConstructIdentify(&payload, &identify, Heap()), nullptr);
    JexXmppHelloIdentifyDestruct(&identify);
    XmppAskIq(alice, to, &payload, &answers);
    JexXmppIqPayloadDestruct(&payload);
  }

  JexXmppService* alice = nullptr;
  JexXmppService* rooms = nullptr;
  JexXmppService* svcs = nullptr;
  XmppLines aliceHeard, roomsHeard, svcsHeard, answers;

 private:
  // The components' port: the server's MorePort(0).
  static JexTestProsodyOptions Options() {
    JexTestProsodyOptions o;
    o.users = {{"alice", "s3cret"}};
    o.ListenOn({"component"});
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n"
        "Component \"svcs.localhost\"\n  component_secret = \"s\"\n";
    return o;
  }
  struct Login {
    const JexUserConnectionListener* table = &kTable;
    XmppLines e;
    static Login* Of(JexUserConnectionListenerPtr* l) { return reinterpret_cast<Login*>(l); }
    static inline const JexUserConnectionListener kTable = {
        .LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code,
                          const JexString*) { Of(l)->e.Add("login " + std::to_string(code)); },
    };
  };
  bool SignIn(JexXmppService* s, const char* resource, Login* login) {
    if (resource != nullptr) JexXmppServiceSetResource(s, resource);
    JexUserConnection* c =
        XmppServiceTableOf(s)->generic.GetConnection(JexXmppServiceGetInterface(s));
    c->table->SetListener(c, reinterpret_cast<JexUserConnectionListenerPtr*>(login));
    return XmppServiceTableOf(s)->Start(JexXmppServiceGetInterface(s)) &&
           login->e.WaitFor("login 0");
  }

  uint16_t port_ = 0;
  JexTestProsody prosody_;
  XmppServiceRuntime runtime_;
  Login svcsLogin_, roomsLogin_, aliceLogin_;
};

#define START_GREETING(g, properties)                   \
  Greeting g;                                           \
  {                                                     \
    bool skip;                                          \
    const std::string why = g.Start(&skip, properties); \
    if (skip) GTEST_SKIP() << why;                      \
    ASSERT_EQ(why, "");                                 \
  }

}  // namespace

TEST(XmppServiceHelloTest, ASvcsComponentAnswersIdentifyWithItsHello) {
  START_GREETING(g, "<props><p name='region' value='eu'/></props>");
  g.Identify("svcs.localhost");
  EXPECT_TRUE(g.answers.WaitFor("result")) << g.answers.Dump();
  EXPECT_TRUE(g.aliceHeard.WaitForPart("hello svcs.localhost svcs <props")) << g.aliceHeard.Dump();
  EXPECT_TRUE(g.aliceHeard.WaitForPart("region")) << g.aliceHeard.Dump();
  // A chat service answers identify without a hello.
  g.answers.Clear();
  g.Identify("rooms.localhost");
  EXPECT_TRUE(g.answers.WaitFor("result")) << g.answers.Dump();
  EXPECT_FALSE(g.aliceHeard.Has("hello rooms.localhost muc"));
}

TEST(XmppServiceHelloTest, PropertiesThatAreNoElementStayOutOfTheHello) {
  const char* kProperties[] = {"<b>open", "</hello><evil/>", "plain text"};
  for (const char* properties : kProperties) {
    SCOPED_TRACE(properties);
    START_GREETING(g, properties);
    g.Identify("svcs.localhost");
    EXPECT_TRUE(g.aliceHeard.WaitFor("hello svcs.localhost svcs")) << g.aliceHeard.Dump();
  }
}

TEST(XmppServiceHelloTest, AChatServiceAndASvcsComponentGreetWhenTheyDiscoverEachOther) {
  START_GREETING(g, "");
  // The chat service asks the svcs component (identify) and the svcs
  // component says hello to the chat service: either way the chat service
  // hears the svcs component's hello; the svcs component hears none.
  EXPECT_TRUE(g.roomsHeard.WaitForPart("hello svcs.localhost svcs")) << g.roomsHeard.Dump();
  // The chat service told the svcs component (which takes UpdateDisco) to
  // discover it again, once; both discoveries still come to an end.
  EXPECT_TRUE(g.roomsHeard.WaitFor("discovery finished")) << g.roomsHeard.Dump();
  EXPECT_TRUE(g.svcsHeard.WaitFor("discovery finished")) << g.svcsHeard.Dump();
  EXPECT_EQ(g.svcsHeard.Dump().find("hello "), std::string::npos) << g.svcsHeard.Dump();
  JexCriticalSectionEnter(&g.rooms->lock);
  EXPECT_TRUE(JexVectorStringContainsCStr(&g.rooms->updateTold, "svcs.localhost"));
  EXPECT_EQ(g.rooms->updateTold.end - g.rooms->updateTold.begin, 1);
  JexCriticalSectionLeave(&g.rooms->lock);
}

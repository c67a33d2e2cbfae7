// An XMPP service of the chat-service type hosting rooms: it signs in to a
// Prosody the test starts as a component, a room host stands behind its
// room-service listener, and two client services of ours meet in one of
// its rooms through their memberships, seeing each other arrive, talk and
// leave. Plus what a component answers to room requests that lack an
// address, and what a client answers to room requests at all; and what the
// chat service answers about its rooms (discovery, the search form), and
// a client's discovery learning the directories' search fields.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "jex/os/jexrandom.h"
#include "jex/os/jextimermanager.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/utils/jexstringpair.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdisco_gen.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmucadmin.h"
#include "jex/xmpp/plugin/jexxmppmucowner_gen.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppservicefixture.h"

namespace xmppservicehosting_test {

namespace {

using HostingRecorder = XmppLines;

using HostingRuntime = XmppServiceRuntime;

// A signed-in service and what its connection reported.
struct Signed {
  Signed(HostingRuntime* rt, const char* jid, const char* secret, int32_t type, uint16_t port,
         JexAllocator* a = JexMemoryGetAllocator(), JexTimerManager* timers = nullptr)
      : s(rt->Service(jid, secret, type, port, a, timers)) {}
  ~Signed() {
    if (s == nullptr) return;
    XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
    JexXmppServiceRelease(s);
  }
  bool SignIn(const char* resource) {
    if (s == nullptr) return false;
    if (resource != nullptr) JexXmppServiceSetResource(s, resource);
    JexUserConnection* c = XmppServiceTableOf(s)->generic.GetConnection(JexXmppServiceGetInterface(s));
    c->table->SetListener(c, &login.table);
    return XmppServiceTableOf(s)->Start(JexXmppServiceGetInterface(s)) && events.WaitForPart("login 0");
  }
  struct Login {
    const JexUserConnectionListener* table = &kTable;
    HostingRecorder* r;
    static Login* Of(JexUserConnectionListenerPtr* l) { return reinterpret_cast<Login*>(l); }
    static inline const JexUserConnectionListener kTable = {
        .LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code,
                          const JexString*) { Of(l)->r->Add("login " + std::to_string(code)); },
        .LoggedOut = [](JexUserConnectionListenerPtr* l,
                        int32_t reason) { Of(l)->r->Add("logged out " + std::to_string(reason)); },
    };
  };
  JexXmppService* s;
  HostingRecorder events;
  Login login{&Login::kTable, &events};
};

// A membership with a listener recording joins, arrivals, departures and
// room messages (with the sender's name).
struct Occupancy {
  explicit Occupancy(JexRoomMembershipHandle* h) : m(h) {
    binding.r = &events;
    if (m != nullptr) m->table->AttachListener(m, &binding.table);
  }
  ~Occupancy() {
    if (m == nullptr) return;
    m->table->Terminate(m);
    JexXmppMembershipRelease(m);
  }
  struct Binding {
    const JexRoomMembershipListener* table = &kTable;
    HostingRecorder* r;
    static Binding* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Binding*>(l); }
    static std::string Names(const JexVector<JexRoomMember>* v) {
      std::string out;
      for (const JexRoomMember* x = v->begin; x != v->end; ++x)
        out += std::string(" ") + (x->local ? "self:" : "") + JexStringGetCStr(&x->name);
      return out;
    }
    static JexRoomMembershipListener Make() {
      JexRoomMembershipListener t = {};
      t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
        Of(l)->r->Add("join " + std::to_string(code));
      };
      t.Left = [](JexRoomMembershipListenerPtr* l) { Of(l)->r->Add("left"); };
      t.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l,
                                 const JexVector<JexRoomMember>* added,
                                 const JexVector<JexRoomMember>*,
                                 const JexVector<JexRoomMember>* removed) {
        if (added != nullptr) Of(l)->r->Add("added" + Names(added));
        if (removed != nullptr) Of(l)->r->Add("removed" + Names(removed));
      };
      t.MessageReceived = [](JexRoomMembershipListenerPtr* l, const JexString*, int32_t,
                             const JexChatMessage* message) {
        Of(l)->r->Add(std::string("message ") + JexStringGetCStr(&message->body));
      };
      return t;
    }
    static inline const JexRoomMembershipListener kTable = Make();
  };
  JexRoomMembershipHandle* m;
  HostingRecorder events;
  Binding binding;
};

using Text = XmppText;

// Prosody with two users and the component "rooms.localhost".
// Its component port: the server's MorePort(0).
JexTestProsodyOptions HostingServer() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  o.ListenOn({"component"});
  o.hosts =
      "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  return o;
}

}  // namespace

TEST(XmppServiceHostingTest, TwoClientsMeetTalkAndPartInAHostedRoom) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  HostingRuntime rt;
  Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
  ASSERT_NE(rooms.s, nullptr);
  JexXmppRoomService* hosted = JexXmppServiceGetRoomService(rooms.s);
  ASSERT_NE(hosted, nullptr);
  ASSERT_NE(hosted->ops, nullptr);
  RoomHost host(hosted);
  XmppServiceTableOf(rooms.s)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms.s), host.Listener());
  ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
  EXPECT_TRUE(JexXmppServiceGetConnection(rooms.s)->component);

  Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  Signed bob(&rt, "bob@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump() << prosody.Log();
  // The hosted chat service is found as a room service (a multimedia
  // conference service), not only as a text conference.
  for (int32_t identity :
       {JEX_XMPPSERVICEIDENTITY_ConferenceText, JEX_XMPPSERVICEIDENTITY_ChatService}) {
    std::string found;
    for (int i = 0; i < 500 && found.empty(); ++i) {
      JexVector<JexString> items;
      JexVectorStringConstructDefault(&items, JexMemoryGetAllocator());
      if (XmppServiceTableOf(alice.s)->GetItemsWithIdentity(JexXmppServiceGetInterface(alice.s),
                                                            identity, &items))
        for (const JexString* it = items.begin; it != items.end; ++it)
          if (std::string(JexStringGetCStr(it)) == "rooms.localhost") found = "rooms.localhost";
      JexVectorStringDestruct(&items);
      if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(found, "rooms.localhost") << "identity " << identity << alice.events.Dump();
  }

  {
    Text jid("talk@rooms.localhost");
    Occupancy a(XmppServiceTableOf(alice.s)->generic.OpenMembership(JexXmppServiceGetInterface(alice.s), &jid,
                                                         nullptr, nullptr));
    Occupancy b(XmppServiceTableOf(bob.s)->generic.OpenMembership(JexXmppServiceGetInterface(bob.s), &jid,
                                                       nullptr, nullptr));
    ASSERT_NE(a.m, nullptr);
    ASSERT_NE(b.m, nullptr);
    a.m->table->SetDisplayName(a.m, &Text("Alice"));
    b.m->table->SetDisplayName(b.m, &Text("Bob"));

    // Alice enters first; the host hears the join and accepts it.
    ASSERT_TRUE(a.m->table->Join(a.m, nullptr));
    ASSERT_TRUE(a.events.WaitForPart("join 0")) << a.events.Dump() << host.Dump();
    EXPECT_TRUE(host.WaitFor("join talk@rooms.localhost ")) << host.Dump();
    EXPECT_EQ(JexXmppMembershipGetState(a.m), JEX_XMPPMEMBERSHIP_In);

    // Bob enters: he is told of Alice, Alice sees him arrive.
    ASSERT_TRUE(b.m->table->Join(b.m, nullptr));
    ASSERT_TRUE(b.events.WaitForPart("join 0")) << b.events.Dump() << host.Dump();
    EXPECT_TRUE(b.events.WaitForPart("added self:")) << b.events.Dump();
    EXPECT_TRUE(b.events.WaitForPart(" Alice")) << b.events.Dump();
    EXPECT_TRUE(a.events.WaitForPart(" Bob")) << a.events.Dump();
    EXPECT_EQ(host.Occupants("talk@rooms.localhost"), 2u);

    // A message from either reaches both through the host.
    ASSERT_TRUE(a.m->table->SendMessage(a.m, &Text("hello from alice")));
    EXPECT_TRUE(b.events.WaitForPart("message hello from alice")) << b.events.Dump() << host.Dump();
    ASSERT_TRUE(b.m->table->SendMessage(b.m, &Text("hello from bob")));
    EXPECT_TRUE(a.events.WaitForPart("message hello from bob")) << a.events.Dump() << host.Dump();
    EXPECT_TRUE(host.WaitFor("message talk@rooms.localhost alice@localhost/desk hello from alice"))
        << host.Dump();

    // Bob leaves: the host drops him, he hears he left, Alice sees him go.
    ASSERT_TRUE(b.m->table->Leave(b.m));
    ASSERT_TRUE(b.events.WaitForPart("left")) << b.events.Dump();
    EXPECT_TRUE(host.WaitFor("leave talk@rooms.localhost ")) << host.Dump();
    EXPECT_TRUE(a.events.WaitForPart("removed ")) << a.events.Dump();
    EXPECT_EQ(host.Occupants("talk@rooms.localhost"), 1u);
  }
  // The host goes before the service; a cleared listener is no longer called.
  XmppServiceTableOf(rooms.s)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms.s), nullptr);
}

namespace {
// Whether the client's service lists the JID among its items of the identity.
bool Lists(JexXmppService* s, int32_t identity, const std::string& jid) {
  JexVector<JexString> items;
  JexVectorStringConstructDefault(&items, JexMemoryGetAllocator());
  bool found = false;
  if (XmppServiceTableOf(s)->GetItemsWithIdentity(JexXmppServiceGetInterface(s), identity, &items))
    for (const JexString* it = items.begin; it != items.end; ++it)
      found = found || jid == JexStringGetCStr(it);
  JexVectorStringDestruct(&items);
  return found;
}
}  // namespace

// A client that signs in before the chat service's component has
// connected (a server that came back before its components) is answered
// service-unavailable for the component's disco#info; it asks again a
// moment later and finds the chat service once the component is there,
// rather than never.
TEST(XmppServiceHostingTest, AChatServiceThatConnectsAfterTheClientIsFoundWhenItComes) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  HostingRuntime rt;
  JexTestLogCapture log("info@JexSignaling");
  Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(Lists(alice.s, JEX_XMPPSERVICEIDENTITY_ChatService, "rooms.localhost"));
  Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
  ASSERT_NE(rooms.s, nullptr);
  ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
  bool found = false;
  for (int i = 0; i < 2000 && !found; ++i) {
    found = Lists(alice.s, JEX_XMPPSERVICEIDENTITY_ChatService, "rooms.localhost");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found) << alice.events.Dump() << log.Dump();
}

namespace {
// An allocator over the default one that, while armed, holds every block
// the armed thread gives back until a condition holds, at most 50 ms a
// block: a timer's callback run on that thread then ends only once what
// another thread does meanwhile has happened (an answer taken on the
// socket thread), or a moment later.
class HoldingAllocator {
 public:
  HoldingAllocator() {
    record_.allocate = [](JexAllocator*, JexSizeT size) {
      return JexAllocatorAllocate(JexMemoryGetAllocator(), size);
    };
    record_.deallocate = [](JexAllocator* a, void* p, JexSizeT size) {
      static_cast<HoldingAllocator*>(a->context)->Hold();
      JexAllocatorDeallocate(JexMemoryGetAllocator(), p, size);
    };
    record_.maximumSize = (JexSizeT)-1;
    record_.context = this;
  }
  JexAllocator* Get() { return &record_; }
  void Arm(std::function<bool()> until) {
    std::lock_guard<std::mutex> l(mutex_);
    until_ = std::move(until);
    thread_ = std::this_thread::get_id();
    armed_ = true;
  }
  void Disarm() { armed_ = false; }

 private:
  void Hold() {
    if (!armed_ || std::this_thread::get_id() != thread_) return;
    for (int i = 0; i < 50 && !until_(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  JexAllocator record_;
  std::mutex mutex_;
  std::function<bool()> until_;
  std::thread::id thread_;
  std::atomic<bool> armed_{false};
};
}  // namespace

// The answer to a disco#info asked again may be taken on the socket
// thread before the timer's callback that sent it has returned (its
// timer still counts as running then): a component still unreachable is
// asked again at the next pause all the same, and found once it comes.
// The client's timers run on a lane the test runs; its allocator holds the
// callback's last steps until the answer was taken.
TEST(XmppServiceHostingTest, AnAnswerTakenWhileTheAskingAgainRunsIsAskedAgain) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  HostingRuntime rt;
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, JexMemoryGetAllocator()), nullptr);
  JexTestLogCapture log("info@JexSignaling");
  HoldingAllocator holding;
  bool heldAnswer = false;
  {
    Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port(),
                 holding.Get(), &timers);
    ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
    auto asked = [&] { return log.Count(JEX_LOGLEVEL_INFO, "rooms.localhost is not reachable yet"); };
    auto wait = [&](int n) {
      for (int i = 0; i < 2000 && asked() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return asked() >= n;
    };
    ASSERT_TRUE(wait(1)) << log.Dump();
    // Each round: the pause (0.25 s) runs out, the lane runs the asking
    // again under the hold. Until an answer is taken while it runs (on a
    // busy machine it may come only after), the next round is armed the
    // usual way; six rounds stay within the quarter-second pauses.
    for (int round = 0; round < 6 && !heldAnswer; ++round) {
      const int before = asked();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holding.Arm([&] { return asked() > before; });
      JexTimerManagerExecute(&timers, 0);
      holding.Disarm();
      heldAnswer = asked() > before;
      if (heldAnswer)
        EXPECT_TRUE(JexTimerIsPending(&alice.s->discoRetryTimer))
            << "not asked again after round " << round << "\n" << log.Dump();
      else
        ASSERT_TRUE(wait(before + 1)) << log.Dump();
    }
    // The component connects: the next asking again finds it.
    Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
    ASSERT_NE(rooms.s, nullptr);
    ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
    bool found = false;
    for (int i = 0; i < 2000 && !found; ++i) {
      JexTimerManagerExecute(&timers, 0);
      found = Lists(alice.s, JEX_XMPPSERVICEIDENTITY_ChatService, "rooms.localhost");
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(found) << alice.events.Dump() << log.Dump();
  }
  JexTimerManagerDestructExternal(&timers);
  if (!heldAnswer) GTEST_SKIP() << "every answer came after the asking again had ended";
}

namespace {
// How often the part stands in the text.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A TCP relay on loopback between a component and the server's component
// port that drops the component's first answer to a disco#info of the
// client named (the iq result with a disco#info query addressed to it),
// as a path or a server under load may lose it; everything else passes.
// Holding, it keeps that answer back until the next one to the client
// has passed (a late answer, after the one to the request asked again).
class AnswerDroppingRelay {
 public:
  AnswerDroppingRelay(uint16_t upstream, std::string to, bool hold = false)
      : upstream_(upstream), to_(std::move(to)), hold_(hold) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listen_ < 0 || bind(listen_, (sockaddr*)&a, sizeof a) != 0 || listen(listen_, 4) != 0 ||
        getsockname(listen_, (sockaddr*)&a, &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~AnswerDroppingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_, component_, server_})
      if (fd >= 0) close(fd);
  }
  uint16_t Port() const { return port_; }
  bool Dropped() const { return dropped_; }
  bool Released() const { return released_; }
  // How often the text came from the server to the component.
  size_t Passed(const std::string& part) {
    std::lock_guard<std::mutex> l(mutex_);
    return Count(down_, part);
  }

 private:
  static bool Forward(int to, const std::string& data) {
    for (size_t at = 0; at < data.size();) {
      const ssize_t n = send(to, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += (size_t)n;
    }
    return true;
  }
  // What of the component's bytes may go on: whole stanzas, the one
  // answer left out; a stanza still arriving waits.
  std::string Pass() {
    std::string out;
    while (!(hold_ ? released_ : dropped_)) {
      const size_t at = held_.find("<iq");
      if (at == std::string::npos) {
        // A "<" or "<i" at the end may begin the next iq.
        const size_t n = held_.size();
        const size_t keep = n >= 2 && held_.compare(n - 2, 2, "<i") == 0 ? 2
                            : n >= 1 && held_[n - 1] == '<'              ? 1
                                                                         : 0;
        out += held_.substr(0, held_.size() - keep);
        held_.erase(0, held_.size() - keep);
        return out;
      }
      out += held_.substr(0, at);
      held_.erase(0, at);
      const size_t open = held_.find('>');
      if (open == std::string::npos) return out;
      size_t end = held_[open - 1] == '/' ? open + 1 : held_.find("</iq>");
      if (end == std::string::npos) return out;
      if (held_[open - 1] != '/') end += 5;
      const std::string iq = held_.substr(0, end), tag = held_.substr(0, open);
      held_.erase(0, end);
      const bool answer = (tag.find("type=\"result\"") != std::string::npos ||
                           tag.find("type='result'") != std::string::npos) &&
                          tag.find(to_) != std::string::npos &&
                          iq.find("http://jabber.org/protocol/disco#info") != std::string::npos;
      if (answer && hold_ && late_.empty()) {
        late_ = iq;
      } else if (answer && hold_) {
        out += iq + late_;
        released_ = true;
      } else if (answer) {
        dropped_ = true;
      } else {
        out += iq;
      }
    }
    out += held_;
    held_.clear();
    return out;
  }
  void Run() {
    char buffer[16384];
    while (!stop_) {
      std::vector<pollfd> fds{{component_ < 0 ? listen_ : component_, POLLIN, 0}};
      if (server_ >= 0) fds.push_back({server_, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (component_ < 0) {
        if ((fds[0].revents & POLLIN) == 0) continue;
        component_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        server_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(upstream_);
        if (component_ < 0 || server_ < 0 || connect(server_, (sockaddr*)&a, sizeof a) != 0) return;
        continue;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(component_, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        held_.append(buffer, (size_t)n);
        if (!Forward(server_, Pass())) return;
      }
      if (fds.size() > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = recv(server_, buffer, sizeof buffer, 0);
        if (n <= 0 || !Forward(component_, std::string(buffer, (size_t)n))) return;
        std::lock_guard<std::mutex> l(mutex_);
        down_.append(buffer, (size_t)n);
      }
    }
  }

  uint16_t upstream_;
  std::string to_;
  bool hold_;
  std::string late_;  // the answer held back
  std::mutex mutex_;
  std::string down_;  // what the server sent the component
  int listen_ = -1, component_ = -1, server_ = -1;
  uint16_t port_ = 0;
  std::string held_;  // the component's bytes not passed on yet
  std::atomic<bool> stop_{false}, dropped_{false}, released_{false};
  std::thread thread_;
};
}  // namespace

// A chat service whose answer to the client's disco#info is lost on the
// way is asked again a moment later and found, long before the request's
// own time-out (30 s), rather than never.
TEST(XmppServiceHostingTest, AChatServiceWhoseFirstAnswerIsLostIsAskedAgain) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  AnswerDroppingRelay relay(componentPort, "alice@localhost");
  ASSERT_NE(relay.Port(), 0);
  HostingRuntime rt;
  JexTestLogCapture log("info@JexSignaling");
  Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, relay.Port());
  ASSERT_NE(rooms.s, nullptr);
  ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
  Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  bool found = false;
  for (int i = 0; i < 2000 && !found; ++i) {
    found = Lists(alice.s, JEX_XMPPSERVICEIDENTITY_ChatService, "rooms.localhost");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(relay.Dropped()) << "no answer was dropped" << log.Dump();
  EXPECT_TRUE(found) << alice.events.Dump() << log.Dump();
}

namespace {
void OnItems(JexUserService*, const JexVector<JexVoidPtr>* items, int32_t, bool inProgress,
             void* context) {
  auto* r = static_cast<HostingRecorder*>(context);
  for (const JexVoidPtr* it = items != nullptr ? items->begin : nullptr;
       items != nullptr && it != items->end; ++it)
    r->Add(std::string("item ") + JexStringGetCStr(&static_cast<const JexXmppServiceItem*>(*it)->jid));
  if (!inProgress) r->Add("discovered");
}
}  // namespace

// A chat service whose answer to the client's disco#info comes late, after
// the answer to the request asked again, is taken once: the second answer
// asks its directories for their search fields no second time and tells
// the application of it once; a discovery asked later is taken again.
TEST(XmppServiceHostingTest, AChatServiceAnsweringLateAndAgainIsTakenOnce) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  AnswerDroppingRelay relay(componentPort, "alice@localhost", true);
  ASSERT_NE(relay.Port(), 0);
  HostingRuntime rt;
  JexTestLogCapture log("debug@JexSignaling");
  Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, relay.Port());
  ASSERT_NE(rooms.s, nullptr);
  ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
  HostingRecorder told;  // outlives alice's service
  Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  ASSERT_TRUE(XmppServiceTableOf(alice.s)->AddListener(JexXmppServiceGetInterface(alice.s),
                                                        &OnItems, &told));
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  // Every request counted has ended: both answers are in.
  EXPECT_TRUE(told.WaitFor("discovered")) << told.Dump() << log.Dump();
  EXPECT_TRUE(relay.Released()) << "no answer was held" << log.Dump();
  bool both = false;  // the second answer handled, whatever became of it
  for (int i = 0; i < 2000 && !both; ++i) {
    const std::string lines = log.Dump();
    both = Count(lines, "answered again: dropped") + Count(lines, "Info for rooms.localhost: {") >= 2;
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Lists(alice.s, JEX_XMPPSERVICEIDENTITY_ChatService, "rooms.localhost"));
  const std::string lines = log.Dump();
  EXPECT_EQ(Count(told.Dump(), "item rooms.localhost\n"), 1u) << told.Dump();
  EXPECT_EQ(Count(lines, "Info for rooms.localhost: {"), 1u) << lines;
  // Its two directories, each asked for its basic fields once.
  EXPECT_EQ(relay.Passed("jabber:iq:search"), 2u) << lines;
  EXPECT_EQ(Count(lines, "disco#info of rooms.localhost answered again: dropped"), 1u) << lines;
  // A discovery of it asked later is answered and told as the first was.
  ASSERT_TRUE(JexXmppServiceDiscoverInfo(alice.s, "rooms.localhost"));
  bool again = false;
  for (int i = 0; i < 2000 && !again; ++i) {
    again = Count(told.Dump(), "item rooms.localhost\n") == 2;
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(again) << told.Dump() << log.Dump();
  XmppServiceTableOf(alice.s)->RemoveListener(JexXmppServiceGetInterface(alice.s), &OnItems, &told);
}

// Room requests to the component: with an address they reach the host,
// and what a client is asked about rooms it does not host it refuses.
TEST(XmppServiceHostingTest, RoomRequestsReachTheHostOnlyOnAComponent) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  HostingRuntime rt;
  Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
  RoomHost host(JexXmppServiceGetRoomService(rooms.s));
  XmppServiceTableOf(rooms.s)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms.s), host.Listener());
  ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
  Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  Signed bob(&rt, "bob@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump() << prosody.Log();

  const std::string bobJid = [&] {
    JexString j;
    JexStringConstructDefault(&j, Heap());
    JexXmppSignalingConnectionGetBoundJid(JexXmppServiceGetConnection(bob.s), &j);
    std::string out = JexStringGetCStr(&j);
    JexStringDestruct(&j);
    return out;
  }();
  // The payloads asked for.
  auto unique = [](JexSharedPtr* p) {
    return JexXmppIqPayloadConstructUniqueCStr(p, "", Heap()) != nullptr;
  };
  auto configuration = [](JexSharedPtr* p) {
    JexXmppMucOwnerQuery query;
    if (JexXmppMucOwnerQueryConstructDefault(&query, Heap()) == nullptr) return false;
    const bool ok = JexXmppIqPayloadConstructMucOwnerQuery(p, &query, Heap()) != nullptr;
    JexSharedPtrDestruct(&query);
    return ok;
  };
  auto lock = [](JexSharedPtr* p) {
    JexXmppMucAdminLock lock;
    JexXmppMucAdminQuery query;
    if (JexXmppMucAdminLockConstructDefault(&lock, Heap()) == nullptr) return false;
    JexXmppMucAdminLockSetStatus(&lock, JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked);
    bool ok = JexXmppMucAdminQueryConstructWithLock(&query, &lock, Heap()) != nullptr;
    JexSharedPtrDestruct(&lock);
    if (!ok) return false;
    ok = JexXmppIqPayloadConstructMucAdminQuery(p, &query, Heap()) != nullptr;
    JexSharedPtrDestruct(&query);
    return ok;
  };
  struct Case {
    const char* name;
    bool (*make)(JexSharedPtr*);
    std::string to;
    std::string answer;
    const char* hostLine;  // the host line the request leads to; null: none
  };
  const std::string bad = "error " + std::to_string(JEX_XMPPSTANZAERRORCONDITION_BADREQUEST);
  const Case cases[] = {
      {"unique on the component", +unique, "rooms.localhost", "result",
       "unique alice@localhost"},
      {"configuration of a hosted room", +configuration, "talk@rooms.localhost", "result",
       "get configuration talk@rooms.localhost alice@localhost"},
      {"lock state of a hosted room", +lock, "talk@rooms.localhost", "result",
       "get lock talk@rooms.localhost alice@localhost"},
      // A client hosts no rooms.
      {"unique on a client", +unique, bobJid, bad, nullptr},
      {"configuration asked of a client", +configuration, bobJid, bad, nullptr},
      {"lock state asked of a client", +lock, bobJid, bad, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Clear();
    HostingRecorder answers;
    JexSharedPtr payload;
    ASSERT_TRUE(c.make(&payload));
    XmppAskIq(alice.s, c.to, &payload, &answers);
    JexSharedPtrDestruct(&payload);
    EXPECT_TRUE(answers.WaitForPart(c.answer)) << answers.Dump() << host.Dump();
    if (c.hostLine != nullptr) EXPECT_TRUE(host.Has(c.hostLine)) << host.Dump();
    else EXPECT_EQ(host.Dump(), "");
  }
  XmppServiceTableOf(rooms.s)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms.s), nullptr);
}

namespace {

// The vars of the form a disco#info answer carries, or what came instead.
void AskRoomForm(JexXmppService* from, const std::string& to, HostingRecorder* lines) {
  auto answered = [](JexTransaction*, void* response, void* data) {
    JexXmppIqAnswer answer;
    std::string line = "no form";
    const JexXmppDiscoInfoQueryContent* c = nullptr;
    if (JexXmppIqAnswerRead(response, &answer) && answer.payload != nullptr &&
        answer.payload->kind == JEX_XMPPIQPAYLOAD_DISCOINFOQUERY) {
      const auto* e = (const JexXmppDiscoInfoQueryElement*)answer.payload->discoInfoQuery.object;
      c = e != nullptr ? (const JexXmppDiscoInfoQueryContent*)e->content.object : nullptr;
    }
    for (const JexSharedPtr* x = c != nullptr ? c->extensions.begin : nullptr; c && x != c->extensions.end;
         ++x) {
      const auto* xe = (const JexXmppDataElementElement*)x->object;
      const auto* xc = xe != nullptr ? (const JexXmppDataElementContent*)xe->content.object : nullptr;
      line = "form";
      for (const JexSharedPtr* f = xc != nullptr ? xc->fields.begin : nullptr; xc && f != xc->fields.end;
           ++f) {
        const auto* fe = (const JexXmppDataFieldElement*)f->object;
        const auto* fa = (const JexXmppDataFieldAttrs*)fe->attributes.object;
        const auto* fc = (const JexXmppDataFieldContent*)fe->content.object;
        line += std::string(" ") + JexStringGetCStr(&fa->var);
        if (fc != nullptr && JexVectorGetSize(&fc->values) != 0)
          line += std::string("=") + JexStringGetCStr(fc->values.begin);
      }
    }
    static_cast<HostingRecorder*>(data)->Add(line);
  };
  JexSharedPtr query, payload;
  ASSERT_NE(JexXmppDiscoQueryConstructDefault(&query, Heap()), nullptr);
  ASSERT_NE(JexXmppIqPayloadConstructDiscoInfoQuery(&payload, &query, Heap()), nullptr);
  EXPECT_NE(JexXmppSignalingConnectionSendIqPayload(JexXmppServiceGetConnection(from),
                                                    JEX_XMPPIQATTRSTYPE_Get, to.c_str(), &payload,
                                                    answered, lines),
            nullptr);
  JexSharedPtrDestruct(&payload);
  JexSharedPtrDestruct(&query);
}

}  // namespace

// A chat service answers discovery for its rooms and serves the room
// directory's search form; the room's form shows its public properties
// only, never its password; the host's result codes become their errors;
// a client keeps no directory.
TEST(XmppServiceHostingTest, AChatServiceAnswersDiscoveryAndSearchFormsForItsRooms) {
  JexTestProsody prosody(HostingServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  HostingRuntime rt;
  Signed rooms(&rt, "rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort);
  RoomHost host(JexXmppServiceGetRoomService(rooms.s));
  JexRoomProperties props;
  JexRoomPropertiesConstructDefault(&props, Heap());
  JexStringAssignCStr(&props.name, "Talk");
  JexBitSetInsert(&props.changeMask, JEX_ROOMPROPERTIES_NAME);
  ASSERT_TRUE(JexRoomPropertiesSetSecretPassword(&props, &Text("Very-Secret-Door"), 1));
  props.isPasswordProtected = true;
  JexBitSetInsert(&props.changeMask, JEX_ROOMPROPERTIES_PASSWORDPROTECTED);
  host.configuration = &props;
  XmppServiceTableOf(rooms.s)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms.s), host.Listener());
  ASSERT_TRUE(rooms.SignIn(nullptr)) << rooms.events.Dump() << prosody.Log();
  Signed alice(&rt, "alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  Signed bob(&rt, "bob@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump() << prosody.Log();
  const std::string bobJid = "bob@localhost/phone";

  // Alice's discovery finds the room and message directories, asks them
  // for their fields, basic and advanced, and files the service under both
  // types once they answer; a room search then needs no field query first.
  auto listed = [&](int32_t type) {
    JexVector<JexString> out;
    JexVectorStringConstructDefault(&out, Heap());
    const bool found = JexXmppServiceGetSearchServicesByType(alice.s, type, &out) &&
                       JexVectorStringContainsCStr(&out, "rooms.localhost");
    JexVectorStringDestruct(&out);
    return found;
  };
  for (int i = 0; i < 1000 && !(listed(1) && listed(2)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(listed(1)) << host.Dump();
  EXPECT_TRUE(listed(2)) << host.Dump();
  EXPECT_FALSE(listed(0));
  EXPECT_TRUE(host.WaitFor("room search fields alice@localhost - 1")) << host.Dump();
  EXPECT_TRUE(host.WaitFor("advanced fields alice@localhost - 1")) << host.Dump();
  EXPECT_TRUE(host.WaitFor("advanced fields alice@localhost rooms.localhost 2")) << host.Dump();
  {
    HostingRecorder found;
    JexVector<JexStringPair> pairs;
    JexVectorStringPairConstructDefault(&pairs, Heap());
    JexStringPair p;
    JexStringPairConstructCStr(&p, "name", "Pl", Heap());
    JexVectorStringPairPushBack(&pairs, &p);
    JexStringPairDestruct(&p);
    JexSearchRequest r;
    ASSERT_NE(JexSearchRequestConstruct(
                  &r, &Text(""), &pairs, 1,
                  [](void* data, const JexSearchResult* result) {
                    static_cast<HostingRecorder*>(data)->Add(
                        "search " + std::to_string(result->result) + " " +
                        std::to_string(JexVectorGetSize(&result->items)));
                  },
                  &found, Heap()),
              nullptr);
    // Without a service named the room search goes to the default one.
    r.hasService = false;
    EXPECT_TRUE(JexXmppSearchManagementSendRequest(&alice.s->search, &r, 0, 10));
    JexSearchRequestDestruct(&r);
    JexVectorStringPairDestruct(&pairs);
    EXPECT_TRUE(found.WaitFor("search 0 1")) << found.Dump() << host.Dump();
    EXPECT_TRUE(host.WaitFor("room search alice@localhost - 1 name=Pl 0/10")) << host.Dump();
  }

  {
    HostingRecorder form;
    AskRoomForm(alice.s, "talk@rooms.localhost", &form);
    ASSERT_TRUE(form.WaitForPart("form")) << form.Dump() << host.Dump();
    const std::string line = form.Dump();
    EXPECT_NE(line.find(" muc#roomconfig_roomname=Talk"), std::string::npos) << line;
    EXPECT_NE(line.find(" muc#roomconfig_passwordprotectedroom=1"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_TRUE(host.Has("get configuration talk@rooms.localhost alice@localhost")) << host.Dump();
  }

  auto info = [](JexSharedPtr* p) {
    JexSharedPtr q;
    if (JexXmppDiscoQueryConstructDefault(&q, Heap()) == nullptr) return false;
    const bool ok = JexXmppIqPayloadConstructDiscoInfoQuery(p, &q, Heap()) != nullptr;
    JexSharedPtrDestruct(&q);
    return ok;
  };
  auto items = [](JexSharedPtr* p) {
    JexSharedPtr q;
    if (JexXmppDiscoItemsQueryConstructDefault(&q, Heap()) == nullptr) return false;
    const bool ok = JexXmppIqPayloadConstructDiscoItemsQuery(p, &q, Heap()) != nullptr;
    JexSharedPtrDestruct(&q);
    return ok;
  };
  auto search = [](JexSharedPtr* p) {
    JexSharedPtr q;
    if (JexXmppSearchQueryConstructDefault(&q, Heap()) == nullptr) return false;
    const bool ok = JexXmppIqPayloadConstructSearchQuery(p, &q, Heap()) != nullptr;
    JexSharedPtrDestruct(&q);
    return ok;
  };
  auto error = [](uint32_t condition) { return "error " + std::to_string(condition); };
  struct Case {
    const char* name;
    bool (*make)(JexSharedPtr*);
    std::string to;
    const char* slot;  // the host slot answering with code (null: none set)
    int32_t code;
    std::string answer;
  };
  const Case cases[] = {
      {"info of the service", +info, "rooms.localhost", nullptr, 0, "result"},
      {"info of a known room", +info, "talk@rooms.localhost", nullptr, 0, "result"},
      {"info of an unknown room", +info, "gone@rooms.localhost", "getConfiguration", 2,
       error(JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE)},
      {"info of an occupant", +info, "talk@rooms.localhost/alice", nullptr, 0,
       error(JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE)},
      {"items of the service", +items, "rooms.localhost", nullptr, 0, "result"},
      {"items of a known room", +items, "talk@rooms.localhost", nullptr, 0, "result"},
      {"items of an unknown room", +items, "gone@rooms.localhost", "getConfiguration", 2,
       error(JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE)},
      {"items of a client", +items, bobJid, nullptr, 0, "result"},
      {"search form", +search, "rooms.localhost", nullptr, 0, "result"},
      {"search form, host unavailable", +search, "rooms.localhost", "roomSearchFields", 1,
       error(JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE)},
      {"search form, not found", +search, "rooms.localhost", "roomSearchFields", 2,
       error(JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND)},
      {"search form, unexpected", +search, "rooms.localhost", "roomSearchFields", 3,
       error(JEX_XMPPSTANZAERRORCONDITION_UNEXPECTEDREQUEST)},
      {"search form, not authorised", +search, "rooms.localhost", "roomSearchFields", 4,
       error(JEX_XMPPSTANZAERRORCONDITION_NOTAUTHORIZED)},
      {"search form, not acceptable", +search, "rooms.localhost", "roomSearchFields", 5,
       error(JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE)},
      {"search form, anything else", +search, "rooms.localhost", "roomSearchFields", 6,
       error(JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED)},
      {"search form of a client", +search, bobJid, nullptr, 0,
       error(JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.Clear();
    host.SetResult("getConfiguration", 0);
    host.SetResult("roomSearchFields", 0);
    if (c.slot != nullptr) host.SetResult(c.slot, c.code);
    HostingRecorder answers;
    JexSharedPtr payload;
    ASSERT_TRUE(c.make(&payload));
    XmppAskIq(alice.s, c.to, &payload, &answers);
    JexSharedPtrDestruct(&payload);
    EXPECT_TRUE(answers.WaitFor(c.answer)) << answers.Dump() << host.Dump();
  }
  // Without fields the form request gets the empty result.
  host.Clear();
  host.noFields = true;
  {
    HostingRecorder answers;
    JexSharedPtr payload;
    ASSERT_TRUE(search(&payload));
    XmppAskIq(alice.s, "rooms.localhost", &payload, &answers);
    JexSharedPtrDestruct(&payload);
    EXPECT_TRUE(answers.WaitFor("result")) << answers.Dump();
  }
  XmppServiceTableOf(rooms.s)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms.s), nullptr);
  host.configuration = nullptr;
  JexRoomPropertiesDestruct(&props);
}

}  // namespace xmppservicehosting_test

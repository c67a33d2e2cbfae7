// A room with a media router on a Prosody server the test starts, for
// the tests that start media over XMPP: a component of ours hosts the room
// "talk@rooms.localhost" (a RoomHost that answers the start request and
// sends the conference notice on demand), the service "router@localhost"
// plays the media router (Router: it takes the Jingle session through the
// incoming-session callback and answers the conference join with a server
// member), and Alice's membership of the room is made (and, unless told
// otherwise, joined with a Listening listener recording what it hears).
//
// What a media router must do (what Router does here):
//  1. JexXmppServiceSetIncomingSession: take the session (a reference),
//     give it a listener and JexJingleSessionAccept it;
//  2. slot 16 with a join listener: the member that the membership makes
//     once the session is accepted joins conference "c-1"; answer 0 with a
//     handler and JexCmcpServerMemberAccept it;
//  3. the member's leave ends in the handler's onTerminated; the client
//     then terminates the Jingle session;
//  4. JexCmcpServerMemberLeave(member, reason) ends the conference for the
//     client (reasons 0..3 arrive as disable reasons 4, 5, 2, 3).
#ifndef TESTS_XMPP_XMPPCMCPMEDIAROOM_H
#define TESTS_XMPP_XMPPCMCPMEDIAROOM_H

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmcp/cmcproster.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppservicefixture.h"

inline JexAllocator* MediaRoomHeap() { return JexMemoryGetAllocator(); }

// The membership's listener: what the engine's room would hear.
struct Listening {
  const JexRoomMembershipListener* table = &kTable;
  XmppLines* e;
  static Listening* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Listening*>(l); }
  static JexRoomMembershipListener Make() {
    JexRoomMembershipListener t = {};
    t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
      Of(l)->e->Add("join " + std::to_string(code));
    };
    t.ReflectorAcquired = [](JexRoomMembershipListenerPtr* l, int32_t value) {
      Of(l)->e->Add("route " + std::to_string(value));
    };
    t.MediaStarted = [](JexRoomMembershipListenerPtr* l) { Of(l)->e->Add("started"); };
    t.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
      Of(l)->e->Add("failed " + std::to_string(reason));
    };
    t.MediaStopped = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
      Of(l)->e->Add("stopped " + std::to_string(reason));
    };
    t.RemoteCapabilities = [](JexRoomMembershipListenerPtr* l, const JexSessionCapabilities*) {
      Of(l)->e->Add("capabilities");
    };
    t.ConferenceNotification = [](JexRoomMembershipListenerPtr* l,
                                  const JexVector<JexRosterMember>* added,
                                  const JexVector<JexRosterMember>*,
                                  const JexVector<JexRosterMember>*) {
      Of(l)->e->Add("roster " + (added != nullptr ? CmcpRosterIds(added) : std::string()));
    };
    return t;
  }
  static inline const JexRoomMembershipListener kTable = Make();
};

// The media router: Jingle sessions and conference joins, answered as the
// test sets.
class Router {
 public:
  // kHold keeps the session unanswered until AcceptHeld.
  enum Session { kAccept, kRefuse, kIgnore, kHold };
  Session session = kAccept;
  uint32_t join = 0;  // the join listener's answer (0 takes the join)
  bool accept = true;  // a taken join is accepted at once (else never)
  XmppLines heard;

  explicit Router(JexXmppService* s) : s_(s) {
    jingle_.ops = &kJingleOps;
    handler_.base.ops = &kHandlerOps;
    handler_.router = this;
    JexRefCountConstruct(&handler_.base.ref, [](JexRefCount*) {});
    JexXmppServiceSetIncomingSession(s_, &Incoming, this);
    Table()->SetCmcpJoinListener(JexXmppServiceGetInterface(s_), &joins_.base);
    joins_.router = this;
  }
  // Before the service stops: no more sessions or joins are taken.
  void Detach() {
    Table()->SetCmcpJoinListener(JexXmppServiceGetInterface(s_), nullptr);
    JexXmppServiceSetIncomingSession(s_, nullptr, nullptr);
  }
  // After the service is gone: its server members have released the
  // handler they held.
  ~Router() {
    std::vector<JexJingleSession*> held;
    {
      std::lock_guard<std::mutex> l(mutex_);
      held.swap(sessions_);
      if (member_ != nullptr) JexCmcpServerMemberRelease(member_);
      member_ = nullptr;
    }
    for (JexJingleSession* js : held) {
      JexJingleSessionStop(js);
      JexJingleSessionRelease(js);
    }
  }
  // Accepts the last session kept unanswered.
  bool AcceptHeld() {
    JexJingleSession* js = nullptr;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (!sessions_.empty()) js = sessions_.back();
    }
    return js != nullptr && JexJingleSessionSetListener(js, &jingle_) &&
           JexJingleSessionAccept(js);
  }
  // The last joined member, with a reference for the caller; null when none.
  JexCmcpServerMember* Member() {
    std::lock_guard<std::mutex> l(mutex_);
    if (member_ != nullptr) JexCmcpServerMemberAddRef(member_);
    return member_;
  }

 private:
  const JexXmppServiceOps* Table() { return XmppServiceTableOf(s_); }
  static int32_t Incoming(void* context, JexJingleSession* js, bool) {
    Router* r = static_cast<Router*>(context);
    if (r->session == kRefuse) {
      r->heard.Add("session");
      return 6;
    }
    JexJingleSessionAddRef(js);
    {
      std::lock_guard<std::mutex> l(r->mutex_);
      r->sessions_.push_back(js);
    }
    if (r->session == kAccept) {
      JexJingleSessionSetListener(js, &r->jingle_);
      JexJingleSessionAccept(js);
    }
    // Told last: whoever waits for the line finds the session kept.
    r->heard.Add("session");
    return 0;
  }
  static inline const JexJingleSessionListenerOps kJingleOps = {
      .terminated = [](JexJingleSessionListener*, JexJingleSession*, JexSessionDialogEndReason) {},
  };
  struct Joins {
    JexCmcpJoinListener base{&kJoinOps};
    Router* router;
  };
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char* conference,
                         JexCmcpServerMemberHandler** out) {
    Router* r = reinterpret_cast<Joins*>(l)->router;
    r->heard.Add(std::string("join ") + conference);
    if (r->join != 0) return r->join;
    JexCmcpServerMemberAddRef(m);
    {
      std::lock_guard<std::mutex> g(r->mutex_);
      if (r->member_ != nullptr) JexCmcpServerMemberRelease(r->member_);
      r->member_ = m;
    }
    JexRefCountAddRef(&r->handler_.base.ref);
    *out = &r->handler_.base;
    if (r->accept) JexCmcpServerMemberAccept(m);
    else r->heard.Add("join held");  // Member() has it, for a later accept
    return 0;
  }
  struct Handler {
    JexCmcpServerMemberHandler base;
    Router* router;
  };
  static Router* OfHandler(JexCmcpServerMemberHandler* h) {
    return reinterpret_cast<Handler*>(h)->router;
  }
  static inline const JexCmcpJoinListenerOps kJoinOps = {.onJoin = &OnJoin};
  static inline const JexCmcpServerMemberHandlerOps kHandlerOps = {
      .onTerminated =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t r) {
            OfHandler(h)->heard.Add(std::string("terminated ") + JexCmcpEndReasonGetName(r));
          },
      .onShow = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const JexSharedPtr*,
                   const JexSharedPtr* params) -> uint32_t {
        // "show", or "show WxH" when the show carries its window size.
        JexShowParameters shown{};
        if (params != nullptr && !JexSharedPtrIsNull(params))
          JexShowParametersFromProtocol(&shown, params, JexAllocatorGetDefault());
        OfHandler(h)->heard.Add((shown.flags & JEX_SHOWPARAMETERS_WindowSize) == 0
                                    ? std::string("show")
                                    : "show " + std::to_string(shown.width) + "x" +
                                          std::to_string(shown.height));
        return 0;
      },
      .onAudioCount =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t count) {
            OfHandler(h)->heard.Add("audio " + std::to_string(count));
          },
      .onHide = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                   const JexSharedPtr*) -> uint32_t {
        OfHandler(h)->heard.Add("hide");
        return 0;
      },
      .onSelfViewPolicy =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, uint32_t value) {
            OfHandler(h)->heard.Add("self view " + std::to_string(value));
          },
      .onDynamicViewPolicy =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, bool value) {
            OfHandler(h)->heard.Add(std::string("dynamic view ") + (value ? "1" : "0"));
          },
      .getRoster =
          [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, JexVector<JexRosterMember>* out) {
            // Asked once the member subscribes, after the accept reached it.
            OfHandler(h)->heard.Add("roster asked");
            return CmcpFillRoster({"router", "alice"}, out);
          },
  };

  Handler handler_;
  JexXmppService* s_;
  JexJingleSessionListener jingle_;
  Joins joins_;
  std::mutex mutex_;
  std::vector<JexJingleSession*> sessions_;
  JexCmcpServerMember* member_ = nullptr;
};

// Prosody with alice and router, the room component "rooms.localhost"
// served by a room host, the router's service, and alice's membership of
// talk@rooms.localhost, joined.
class MediaRoom {
 public:
  MediaRoom() : prosody_(Options()) { componentPort_ = prosody_.MorePort(0); }
  ~MediaRoom() {
    if (m != nullptr) {
      m->table->Terminate(m);
      JexXmppMembershipRelease(m);
    }
    if (router != nullptr) router->Detach();
    if (rooms_ != nullptr)
      XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_), nullptr);
    for (JexXmppService* s : {alice_, routerService_, rooms_}) {
      if (s == nullptr) continue;
      XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
      JexXmppServiceRelease(s);
    }
    delete router;
    delete host;
  }

  // Empty when ready, else why the test is skipped or failed. With join
  // false the membership is made but neither listened to nor joined: an
  // engine room built over it does both.
  std::string Start(bool* skip, bool join = true) {
    *skip = false;
    if (!prosody_.Up()) {
      *skip = true;
      return prosody_.Why();
    }
    if (!jextest::WaitForLoopback(componentPort_)) return "the component port never opened";
    rooms_ = runtime_.Service("rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort_);
    if (rooms_ == nullptr) return "no room service";
    host = new RoomHost(JexXmppServiceGetRoomService(rooms_));
    XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_),
                                                       host->Listener());
    if (!SignIn(rooms_, nullptr, &roomsLogin_)) return "room component not signed in";
    routerService_ = runtime_.Service("router@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client,
                                      prosody_.Port());
    if (routerService_ == nullptr || !SignIn(routerService_, "media", &routerLogin_))
      return "router not signed in";
    router = new Router(routerService_);
    alice_ = runtime_.Service("alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client,
                              prosody_.Port());
    if (alice_ == nullptr || !SignIn(alice_, "desk", &aliceLogin_)) return "alice not signed in";
    JexString jid;
    JexStringConstructCStr(&jid, "talk@rooms.localhost", MediaRoomHeap());
    m = XmppServiceTableOf(alice_)->generic.OpenMembership(JexXmppServiceGetInterface(alice_),
                                                            &jid, nullptr, nullptr);
    JexStringDestruct(&jid);
    if (m == nullptr) return "no membership";
    if (!join) return "";
    m->table->AttachListener(m, &listening_.table);
    if (!m->table->Join(m, nullptr) || !events.WaitFor("join 0")) return "alice not in the room";
    return "";
  }
  // The media route: asked for, answered by the host, named by its notice.
  bool Route() {
    host->Clear();
    JexVector<JexNetworkInterface> none{MediaRoomHeap(), nullptr, nullptr, nullptr};
    return m->table->GetReflector(m, &none, nullptr) && host->WaitFor("start media ") &&
           host->SendConference("talk@rooms.localhost", "alice@localhost/desk",
                                "router@localhost/media", "c-1") &&
           WaitState(JEX_XMPPMEDIASESSION_WaitStart);
  }
  bool StartMedia() { return m->table->StartMedia(m, nullptr, nullptr); }
  // Stops Alice's service, the way an application ending without
  // terminating its rooms does.
  void StopAlice() { XmppServiceTableOf(alice_)->Stop(JexXmppServiceGetInterface(alice_)); }
  int32_t State() { return JexXmppMembershipGetSessionState(m); }
  bool WaitState(int32_t state) {
    for (int i = 0; i < 2000; ++i) {
      if (State() == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  XmppLines events;
  RoomHost* host = nullptr;
  Router* router = nullptr;
  JexRoomMembershipHandle* m = nullptr;

 private:
  // The component port: the server's MorePort(0).
  static JexTestProsodyOptions Options() {
    JexTestProsodyOptions o;
    o.users = {{"alice", "s3cret"}, {"router", "s3cret"}};
    o.ListenOn({"component"});
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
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

  uint16_t componentPort_ = 0;
  JexTestProsody prosody_;
  XmppServiceRuntime runtime_;
  JexXmppService* rooms_ = nullptr;
  JexXmppService* routerService_ = nullptr;
  JexXmppService* alice_ = nullptr;
  Login roomsLogin_, routerLogin_, aliceLogin_;
  Listening listening_{&Listening::kTable, &events};
};

#define START_ROOM(room)                       \
  MediaRoom room;                              \
  {                                            \
    bool skip;                                 \
    const std::string why = room.Start(&skip); \
    if (skip) GTEST_SKIP() << why;             \
    ASSERT_EQ(why, "");                        \
  }

#endif  // TESTS_XMPP_XMPPCMCPMEDIAROOM_H

// Moderation and room messages of a room membership against a room hosted
// on a component of a Prosody server the test starts (clearances, users by
// clearance, lock, kicks, PIN, configuration, history, cursors, chat
// states and receipts), the failures the host answers with, and the
// readers of the room's answers fed hostile stanzas.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/logcapture.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexroomsecret.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"
#include "jex/xmpp/plugin/jexxmppmembershipmod.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmpproomservicehost.h"
#include "xmpp/xmppservicefixture.h"

namespace xmppmembershipmod_test {

namespace {

using Events = XmppLines;

// The membership hands its callbacks a JexRoomMembershipListenerPtr, which is the address of the
// table pointer. Of casts that address back to the whole record, which works because table is the
// first member. Keep it first, and attach &listening.table, not a pointer to anything else. The
// events pointer must be set before a callback runs, since the lambdas write through it unchecked.
struct Listening {
  const JexRoomMembershipListener* table = &kTable;
  Events* e;
  static Listening* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Listening*>(l); }
  // Builds the table by assigning slots one at a time after zeroing it, so a callback not named
  // here stays null. Each lambda turns its arguments into one text line, and the tests compare
  // those lines word for word. A changed space or field order here therefore breaks expectations
  // throughout the tests.
  static JexRoomMembershipListener Make() {
    JexRoomMembershipListener t = {};
    t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
      Of(l)->e->Add("join " + std::to_string(code));
    };
    t.Removed = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
      Of(l)->e->Add("removed " + std::to_string(reason));
    };
    t.Configuration = [](JexRoomMembershipListenerPtr* l, const JexRoomProperties* p) {
      Of(l)->e->Add("configuration " + std::string(JexStringGetCStr(&p->name)));
    };
    t.SubjectChanged = [](JexRoomMembershipListenerPtr* l, const JexString* s) {
      Of(l)->e->Add("subject " + std::string(JexStringGetCStr(s)));
    };
    t.MessageReceived = [](JexRoomMembershipListenerPtr* l, const JexString* from, int32_t kind,
                           const JexChatMessage* m) {
      Of(l)->e->Add("message " + std::string(JexStringGetCStr(from)) + " " + std::to_string(kind) +
                    " " + JexStringGetCStr(&m->body) +
                    " self=" + std::to_string(m->sender.fromSelf ? 1 : 0) +
                    " sender=" + JexStringGetCStr(&m->sender.senderId));
    };
    // The payload comes with an explicit length, so the line is built from exactly that many bytes
    // and does not depend on a terminator.
    t.AppMessage = [](JexRoomMembershipListenerPtr* l, const char* sender, const char* payload,
                      JexSizeT length) {
      Of(l)->e->Add("app " + std::string(sender) + " " + std::string(payload, length));
    };
    t.CameraControl = [](JexRoomMembershipListenerPtr* l, const JexString* id,
                         const JexSharedPtr*) {
      Of(l)->e->Add("camera " + std::string(JexStringGetCStr(id)));
    };
    t.Event3 = [](JexRoomMembershipListenerPtr* l, uint8_t locked, int32_t sequence) {
      Of(l)->e->Add("lock " + std::to_string(locked) + " " + std::to_string(sequence));
    };
    t.MessageAcknowledged = [](JexRoomMembershipListenerPtr* l, const JexString* id, int32_t v) {
      Of(l)->e->Add("acknowledged " + std::string(JexStringGetCStr(id)) + " " + std::to_string(v));
    };
    // Reports the newcomers alone: the two other vectors are left unnamed and unread. The
    // membership's own entry is skipped, so an "added" line always tells of another occupant.
    // Several tests wait for that line before they act on the other occupant.
    t.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l,
                               const JexVector<JexRoomMember>* added,
                               const JexVector<JexRoomMember>*, const JexVector<JexRoomMember>*) {
      // With no added vector m starts as null and the "added &&" test ends the loop before
      // added->end is read, so a null vector yields no line.
      for (const JexRoomMember* m = added != nullptr ? added->begin : nullptr;
           added && m != added->end; ++m)
        if (!m->local) Of(l)->e->Add("added " + std::string(JexStringGetCStr(&m->id)));
    };
    t.ChatState = [](JexRoomMembershipListenerPtr* l, const JexString* from, int32_t state) {
      Of(l)->e->Add("state " + std::string(JexStringGetCStr(from)) + " " + std::to_string(state));
    };
    return t;
  }
  // Every Listening shares this one constant table; the default member initialiser and the brace
  // lists in HostedRoom take its address.
  static inline const JexRoomMembershipListener kTable = Make();
};

// The host's PIN check proves the response against the room's member PIN.
JexRoomProperties* g_configuration = nullptr;
// A copy of the host's listener table with checkPin replaced by CheckPin. g_hostCheck keeps the
// replaced function so that CheckPin can call it first. Both are globals because the table holds
// plain function pointers, which can't carry state. StartHost fills them anew for each hosted
// room, so two hosted rooms can't be alive at once.
JexXmppRoomServiceListenerOps g_ops;
int32_t (*g_hostCheck)(JexXmppRoomServiceListener*, const char*, const char*,
                       const JexXmppRoomPinResponse*, int32_t);

// Lets the host's own check run first, so its line is recorded and a result set there (non-zero)
// wins. Then the response expected for this nonce is computed from the member secret and compared
// as text with the one received. A PIN request therefore succeeds just when the client derived its
// response from the same secret, not merely because some response arrived.
int32_t CheckPin(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                 const JexXmppRoomPinResponse* pin, int32_t clearance) {
  const int32_t r = g_hostCheck(l, room, requester, pin, clearance);
  if (r != 0) return r;
  // Both values are compared in base64 form. With padding, 45 bytes give 60 characters and fit
  // with their terminator, while 46 bytes would give 64 and leave no place for it, so 45 bytes is
  // the most these buffers can take.
  char nonce[64], response[64];
  JexBase64Encode(pin->nonce, sizeof pin->nonce, nonce, false);
  JexBase64Encode(pin->response, sizeof pin->response, response, false);
  JexString expected;
  // The string is declared unconstructed and filled by this call. On failure the function leaves
  // at once without destructing it and reports the refusal code; the success path destructs it
  // after the comparison.
  if (!JexRoomSecretRespond(&g_configuration->memberSecret, nonce, &expected)) return 5;
  const bool match = std::string(JexStringGetCStr(&expected)) == response;
  JexStringDestruct(&expected);
  return match ? 0 : 5;  // 5: not-acceptable
}

// Works like Listening: the table pointer comes first so that Of can cast the listener pointer
// back to the record. It holds its own lines, one record per signed-in service, so the "login 0"
// of one service can't be taken for that of another.
struct Login {
  const JexUserConnectionListener* table = &kTable;
  Events e;
  static Login* Of(JexUserConnectionListenerPtr* l) { return reinterpret_cast<Login*>(l); }
  static inline const JexUserConnectionListener kTable = {
      .LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code,
                        const JexString*) { Of(l)->e.Add("login " + std::to_string(code)); },
  };
};

// The string lives on the test heap and belongs to the caller, who must end it with
// JexStringDestruct; nothing does so automatically.
JexString Text(const char* text) {
  JexString s;
  JexStringConstructCStr(&s, text, Heap());
  return s;
}

// Prosody with alice and bob, the room component "rooms.localhost" served
// by a room host, and both users' memberships of talk@rooms.localhost; or
// (prosodyMuc) Prosody's own multi-user chat on "conference.localhost".
class HostedRoom {
 public:
  // Picks the mode for the object's whole life. Members are set up in declaration order, so
  // prosody_ exists when the body asks it for the component port. That port is used by StartHost
  // alone, which does not run in the prosodyMuc mode.
  explicit HostedRoom(bool prosodyMuc = false)
      : muc_(prosodyMuc),
        room_(prosodyMuc ? "talk@conference.localhost" : "talk@rooms.localhost"),
        prosody_(Options(prosodyMuc)) {
    componentPort_ = prosody_.MorePort(0);
  }
  // Tears down from the users inwards. The memberships are terminated and released while their
  // services still exist, then the room host is unhooked from its service, then the services are
  // stopped and released. Null handles are skipped, so an object whose Start failed halfway, or
  // was skipped, is cleaned up by the same path.
  ~HostedRoom() {
    for (JexRoomMembershipHandle* m : {alice, bob}) {
      if (m == nullptr) continue;
      m->table->Terminate(m);
      JexXmppMembershipRelease(m);
    }
    // The service must stop calling the host before the host is deleted below, so its listener is
    // taken away first, ahead of Stop.
    if (rooms_ != nullptr)
      XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_),
                                                         nullptr);
    for (JexXmppService* s : {alice_, bob_, rooms_}) {
      if (s == nullptr) continue;
      XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
      JexXmppServiceRelease(s);
    }
    // The host goes before the configuration because host->configuration points at it. Resetting
    // the global to null keeps the next room's destructor from freeing it twice if that room never
    // got as far as StartHost.
    delete host;
    if (g_configuration != nullptr) {
      JexRoomPropertiesDestruct(g_configuration);
      delete g_configuration;
      g_configuration = nullptr;
    }
  }

  // Returns the reason for a failure, or an empty string when both memberships are open. skip
  // tells a server that did not come up, which skips the test, from a later failure, which fails
  // it. Joining is left to the tests, since some of them first check what is refused outside the
  // room.
  std::string Start(bool* skip) {
    *skip = false;
    if (!prosody_.Up()) {
      *skip = true;
      return prosody_.Why();
    }
    // The component signs in before the users do, so it is already there for whatever their
    // clients send to it. With Prosody's own chat this step is left out: host and g_configuration
    // stay null, and tests in that mode must not touch them or call OccupantOf.
    if (!muc_ && !StartHost()) return "room component not signed in";
    alice_ =
        runtime_.Service("alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody_.Port());
    bob_ = runtime_.Service("bob@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, prosody_.Port());
    if (alice_ == nullptr || !SignIn(alice_, "desk", &aliceLogin_)) return "alice not signed in";
    if (bob_ == nullptr || !SignIn(bob_, "phone", &bobLogin_)) return "bob not signed in";
    alice = Open(alice_, &aliceListening_);
    bob = Open(bob_, &bobListening_);
    if (alice == nullptr || bob == nullptr) return "no membership";
    return "";
  }
  // Waits for the component port to accept connections, creates the service and its host, and
  // signs in last. The order matters: configuration, the swapped PIN check and the listener are
  // all in place before the first request can arrive. Partial results are stored in members, so a
  // false return still leaves them to the destructor.
  bool StartHost() {
    if (!jextest::WaitForLoopback(componentPort_)) return false;
    rooms_ = runtime_.Service("rooms.localhost", "r", JEX_XMPPSERVICETYPE_Muc, componentPort_);
    if (rooms_ == nullptr) return false;
    host = new RoomHost(JexXmppServiceGetRoomService(rooms_));
    g_configuration = new JexRoomProperties;
    JexRoomPropertiesConstructDefault(g_configuration, Heap());
    host->configuration = g_configuration;
    // The table is copied and then pointed to as a whole, leaving the host's original table
    // unchanged. The original checkPin has to be saved before it is overwritten, otherwise
    // CheckPin would call itself.
    g_ops = *host->Listener()->ops;
    g_hostCheck = g_ops.checkPin;
    g_ops.checkPin = &CheckPin;
    host->Listener()->ops = &g_ops;
    XmppServiceTableOf(rooms_)->SetRoomServiceListener(JexXmppServiceGetInterface(rooms_),
                                                       host->Listener());
    return SignIn(rooms_, nullptr, &roomsLogin_);
  }
  // Alice enters first and bob follows after her "join 0", so she is already an occupant when he
  // arrives and hears of him as an addition. The chain stops at the first step that fails or times
  // out. It returns when bob has his result, which does not yet mean that alice has heard of him;
  // tests that need this wait for her "added" line.
  bool Join() {
    return alice->table->Join(alice, nullptr) && aliceEvents.WaitFor("join 0") &&
           bob->table->Join(bob, nullptr) && bobEvents.WaitFor("join 0");
  }
  // The own occupant JID of a membership's user, from the host's lines.
  std::string OccupantOf(const std::string& fullJid) {
    for (const std::string& line : host->Lines()) {
      const std::string head = "join talk@rooms.localhost ";
      if (line.rfind(head, 0) != 0) continue;
      const std::string rest = line.substr(head.size());
      const size_t space = rest.find(' ');
      if (rest.compare(space + 1, fullJid.size(), fullJid) == 0)
        return "talk@rooms.localhost/" + rest.substr(0, space);
    }
    return "";
  }
  // Alice's membership of a room to be made on the conference service.
  JexRoomMembershipHandle* CreateByName(const char* name, Events* events) {
    // made_ is the single listener record for such memberships, so a second call redirects it and
    // one created room at a time can be observed. The events must outlive the membership. The
    // handle belongs to the caller, who terminates and releases it; the destructor of HostedRoom
    // knows nothing of it.
    made_ = {&Listening::kTable, events};
    JexString id = Text(name), chat = Text("rooms.localhost");
    JexRoomMembershipHandle* m = JexXmppMembershipCreateByName(alice_, &id, &chat);
    JexStringDestruct(&chat);
    JexStringDestruct(&id);
    if (m != nullptr) m->table->AttachListener(m, &made_.table);
    return m;
  }
  // Hands alice's membership a message or presence stanza read from its text.
  void Inject(const std::string& text) {
    // The stanza goes through the real stream parser but not over the network, so a test can
    // choose any sender, even one the server would never let through. The parser calls collect
    // with the element's name and parsed object, and message or presence goes straight to the
    // membership's entry point; other stanzas are dropped.
    struct Got {
      JexRoomMembershipHandle* m;
    } got{alice};
    auto collect = [](void* user, const char* name, const char*, const JexSharedPtr* h) {
      if (std::string(name) == "message")
        JexXmppMembershipProcessMessage(static_cast<Got*>(user)->m, h);
      if (std::string(name) == "presence")
        JexXmppMembershipProcessPresence(static_cast<Got*>(user)->m, h);
    };
    JexXmppStreamParser p;
    // A fatal assertion leaves just this helper, not the test that called it. The test then goes
    // on and fails at its next wait, because the stanza was never handed over.
    ASSERT_NE(JexXmppStreamParserConstruct(&p, collect, &got, Heap()), nullptr);
    JexXmppStreamParserFeed(&p, text.data(), text.size());
    JexXmppStreamParserDestruct(&p);
  }
  // Asks alice's service, not the host, so the answer is what her client has learned about the
  // conference service by now.
  bool Extension(int32_t extension) {
    JexString service;
    JexStringConstructCStr(&service, "rooms.localhost", Heap());
    const bool has = JexXmppServiceItemHasExtension(alice_, &service, extension);
    JexStringDestruct(&service);
    return has;
  }

  // These are declared ahead of the Listening records that point to them and are thus destroyed
  // after them. They also stay usable throughout the destructor's body, while memberships are
  // being terminated and may still report.
  Events aliceEvents, bobEvents;
  RoomHost* host = nullptr;
  JexRoomMembershipHandle* alice = nullptr;
  JexRoomMembershipHandle* bob = nullptr;

 private:
  // The hosted room's component port: the server's MorePort(0).
  static JexTestProsodyOptions Options(bool muc) {
    // Both modes share the two accounts and differ in the component. For Prosody's own chat, room
    // locking is turned off so that a room made by the first join is open to the next user at
    // once, and creation is left open to ordinary users. In the other mode the component's secret
    // has to equal the password StartHost gives its service, or the component can't sign in.
    JexTestProsodyOptions o;
    o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
    if (muc) {
      o.hosts =
          "VirtualHost \"localhost\"\nComponent \"conference.localhost\" \"muc\"\n"
          "  muc_room_locking = false\n  restrict_room_creation = false\n";
      return o;
    }
    // Adds the listener whose port the constructor reads back as MorePort(0). It must be set in
    // the options, before the server is constructed from them.
    o.ListenOn({"component"});
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
    return o;
  }
  // The listener is attached before the handle is returned, hence before any join, so no result
  // can slip by unheard. A null membership is passed on and Start turns it into its "no
  // membership" reason. The handle is released in the destructor.
  JexRoomMembershipHandle* Open(JexXmppService* s, Listening* listening) {
    JexString jid;
    JexStringConstructCStr(&jid, room_.c_str(), Heap());
    JexRoomMembershipHandle* m = XmppServiceTableOf(s)->generic.OpenMembership(
        JexXmppServiceGetInterface(s), &jid, nullptr, nullptr);
    JexStringDestruct(&jid);
    if (m != nullptr) m->table->AttachListener(m, &listening->table);
    return m;
  }
  // The login listener is set before Start so that a quick result isn't lost. Any code other than
  // 0 never produces the awaited line, so a refused login and a silent server both end as false. A
  // component has no resource, which is why StartHost passes null.
  bool SignIn(JexXmppService* s, const char* resource, Login* login) {
    if (resource != nullptr) JexXmppServiceSetResource(s, resource);
    JexUserConnection* c =
        XmppServiceTableOf(s)->generic.GetConnection(JexXmppServiceGetInterface(s));
    c->table->SetListener(c, reinterpret_cast<JexUserConnectionListenerPtr*>(login));
    return XmppServiceTableOf(s)->Start(JexXmppServiceGetInterface(s)) &&
           login->e.WaitFor("login 0");
  }

  bool muc_;
  std::string room_;
  uint16_t componentPort_ = 0;
  // Destruction runs in reverse: the listener and login records go first, then runtime_, then the
  // server. The destructor's body has stopped the services by then, so nothing should be calling
  // into those records any more.
  JexTestProsody prosody_;
  XmppServiceRuntime runtime_;
  JexXmppService* rooms_ = nullptr;
  JexXmppService* alice_ = nullptr;
  JexXmppService* bob_ = nullptr;
  Login roomsLogin_, aliceLogin_, bobLogin_;
  Listening aliceListening_{&Listening::kTable, &aliceEvents};
  Listening bobListening_{&Listening::kTable, &bobEvents};
  Listening made_{&Listening::kTable, nullptr};
};

// A macro and not a function, because GTEST_SKIP and ASSERT_EQ return from the function they stand
// in; inside a helper they would let the test run on with a room that never started. The room is
// declared outside the inner braces so that it lives to the end of the test, while skip and why
// stay local.
#define START_ROOM(room)                       \
  HostedRoom room;                             \
  {                                            \
    bool skip;                                 \
    const std::string why = room.Start(&skip); \
    if (skip) GTEST_SKIP() << why;             \
    ASSERT_EQ(why, "");                        \
  }

// Callback results as lines.
Events g_results;
// The request's user data is a string literal naming the request, so answers of different requests
// can be told apart in the one shared list: "pin" with result 0 becomes "pin 0". The list is
// global and survives from test to test, which is why tests clear it before waiting for lines an
// earlier one may have left.
void OnResult(int32_t result, void* data) {
  g_results.Add(std::string(static_cast<const char*>(data)) + " " + std::to_string(result));
}
// The list is read whatever the result, so it must be valid on failure too. Clearance 4 with two
// users gives "users 4 0 dave@localhost erin@localhost"; a failed request for clearance 2 gives
// "users 2 2", with no names after it.
void OnUsers(int32_t clearance, const JexVector<JexString>* jids, int32_t result, void*) {
  std::string line = "users " + std::to_string(clearance) + " " + std::to_string(result);
  for (const JexString* j = jids->begin; j != jids->end; ++j)
    line += " " + std::string(JexStringGetCStr(j));
  g_results.Add(line);
}
// The line holds the label, the lock state, the sequence and then the result: "get lock 1 7 0" is
// locked, sequence 7, success.
void OnLock(uint8_t locked, int32_t sequence, int32_t result, void* data) {
  g_results.Add(std::string(static_cast<const char*>(data)) + " " + std::to_string(locked) + " " +
                std::to_string(sequence) + " " + std::to_string(result));
}
// Each position is added as participant=position after the result, as in "cursor 0
// carol@localhost=12". A failure is expected to bring an empty list, not a null one, since the
// list is walked regardless.
void OnCursor(const JexVector<JexMessageCursorEntry>* positions, int32_t result, void*) {
  std::string line = "cursor " + std::to_string(result);
  for (const JexMessageCursorEntry* e = positions->begin; e != positions->end; ++e)
    line += " " + std::string(JexStringGetCStr(&e->participant)) + "=" +
            std::to_string(e->position);
  g_results.Add(line);
}
void OnWritten(int32_t code, const JexWeakPtr*) {
  g_results.Add("written " + std::to_string(code));
}
// Reads the properties on failure as well, so they have to be valid then: a refused read with
// result 2 gives "read 2  v=", where the two spaces enclose the empty name.
void OnRead(const JexRoomProperties* p, int32_t code, const JexWeakPtr*) {
  g_results.Add("read " + std::to_string(code) + " " + JexStringGetCStr(&p->name) +
                " v=" + JexStringGetCStr(&p->version));
}
bool OnRoleChange(void* record, int32_t code) {
  g_results.Add(std::string(static_cast<const char*>(record)) + " " + std::to_string(code));
  return true;
}
// The count is the number the response states, not how many items came with it: "count=9" can
// stand before two items. An item with an empty body leaves two spaces, as in "[42  type=1]", and
// the expected lines depend on that.
bool OnHistory(void*, const JexHistoryResponse* response, int32_t code) {
  std::string line = "history " + std::to_string(code) +
                     " count=" + std::to_string(response->value64);
  for (const JexSharedPtr* p = response->items.begin; p != response->items.end; ++p) {
    const JexChatMessage* m = (const JexChatMessage*)p->object;
    line += " [" + std::to_string(m->id) + " " + JexStringGetCStr(&m->body) +
            " type=" + std::to_string(m->type) + "]";
  }
  g_results.Add(line);
  return true;
}

// Starts from an empty vector on the test heap and returns it by value; the caller owns the
// storage and must call JexXmppRoomClearanceListDestruct exactly once.
JexVector<JexXmppRoomClearanceEntry> Entries(
    const std::vector<std::pair<std::string, int32_t>>& list) {
  JexVector<JexXmppRoomClearanceEntry> v{Heap(), nullptr, nullptr, nullptr};
  for (const auto& e : list) JexXmppRoomClearanceListPushBack(&v, e.first.c_str(), e.second);
  return v;
}

// A weak handle for the properties entries (the membership only copies it).
struct WeakRoom {
  JexWeakPtr w{};
};

}  // namespace

TEST(XmppMembershipModTest, ModerationRequestsReachTheHostAndTheirAnswersAreReported) {
  // Declared before the room and so destroyed after it, which keeps the capture in place for what
  // is logged during sign-in and during the room's teardown.
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump() << room.bobEvents.Dump();
  g_results.Clear();
  // Later steps name bob in two ways, by occupant JID for the role change and by the nickname
  // within it for the kick, so an empty answer ends the test here.
  const std::string bobOccupant = room.OccupantOf("bob@localhost/phone");
  ASSERT_NE(bobOccupant, "") << room.host->Dump();

  // Clearances of two JIDs, then the users of one clearance.
  JexVector<JexXmppRoomClearanceEntry> entries =
      Entries({{"bob@localhost", JEX_ROOMCLEARANCE_ADMIN},
               {"carol@localhost", JEX_ROOMCLEARANCE_MODERATOR}});
  // The list is destructed right after the call, before the answer is awaited, so the request
  // can't rely on the caller's list once the call has returned. In the host's line ADMIN shows as
  // 4 and MODERATOR as 3.
  ASSERT_TRUE(JexXmppMembershipSetClearances(room.alice, &entries, &OnResult, (void*)"clearances"));
  JexXmppRoomClearanceListDestruct(&entries);
  EXPECT_TRUE(g_results.WaitFor("clearances 0")) << g_results.Dump();
  EXPECT_TRUE(room.host->Has(
      "set clearances talk@rooms.localhost alice@localhost bob@localhost=4 carol@localhost=3"))
      << room.host->Dump();
  // An empty list is turned down by the return value alone, with no request to wait for. A request
  // that returns true, by contrast, is followed by its callback.
  JexVector<JexXmppRoomClearanceEntry> none{Heap(), nullptr, nullptr, nullptr};
  EXPECT_FALSE(JexXmppMembershipSetClearances(room.alice, &none, &OnResult, (void*)"none"));
  ASSERT_TRUE(
      JexXmppMembershipGetUsersByClearance(room.alice, JEX_ROOMCLEARANCE_ADMIN, &OnUsers, nullptr));
  // The host sees the wanted clearance as a bit mask: ADMIN is 4, so the mask is 1 << 4 = 16. The
  // callback still names the clearance itself, hence "users 4".
  EXPECT_TRUE(g_results.WaitFor("users 4 0 dave@localhost erin@localhost")) << g_results.Dump();
  EXPECT_TRUE(room.host->Has("list clearances talk@rooms.localhost alice@localhost mask=16"));

  // The role change of the engine names the occupant; its real JID goes out.
  JexString occupant = Text(bobOccupant.c_str());
  ASSERT_TRUE(room.alice->table->RequestRoleChange(
      room.alice, &occupant, JEX_ROOMCLEARANCE_MODERATOR, &OnRoleChange, (void*)"role"));
  JexStringDestruct(&occupant);
  EXPECT_TRUE(g_results.WaitFor("role 0")) << g_results.Dump();
  EXPECT_TRUE(room.host->Has("set clearances talk@rooms.localhost alice@localhost bob@localhost=3"))
      << room.host->Dump();

  // The lock: asked and set.
  room.host->lockedState = 1;
  // The host answers with its locked state and sequence 7. Setting the lock next passes sequence 3
  // but reports 8, so the callback hands on the room's sequence and not the one the caller
  // supplied.
  ASSERT_TRUE(JexXmppMembershipGetRoomLockStatus(room.alice, &OnLock, (void*)"get lock"));
  EXPECT_TRUE(g_results.WaitFor("get lock 1 7 0")) << g_results.Dump();
  ASSERT_TRUE(JexXmppMembershipSetRoomLockStatus(room.alice, 0, 3, &OnLock, (void*)"set lock"));
  EXPECT_TRUE(g_results.WaitFor("set lock 0 8 0")) << g_results.Dump();
  EXPECT_TRUE(room.host->Has("set lock talk@rooms.localhost alice@localhost 0"));

  // The configuration: written, then read; a known version is answered
  // from the store without asking the room.
  JexRoomProperties props;
  // A property counts as changed when its bit is in changeMask; assigning the name alone would not
  // mark it. With that one bit set, the host's line lists name=Planning and nothing more. The
  // properties are destructed as soon as the request is made.
  JexRoomPropertiesConstructDefault(&props, Heap());
  JexStringAssignCStr(&props.name, "Planning");
  JexBitSetInsert(&props.changeMask, JEX_ROOMPROPERTIES_NAME);
  WeakRoom weak;
  ASSERT_TRUE(room.alice->table->SetProperties(room.alice, &props, &OnWritten, &weak.w));
  JexRoomPropertiesDestruct(&props);
  EXPECT_TRUE(g_results.WaitFor("written 0")) << g_results.Dump();
  EXPECT_TRUE(
      room.host->Has("set configuration talk@rooms.localhost alice@localhost name=Planning"))
      << room.host->Dump();
  // The host answers reads from g_configuration, so the name and its mask bit are put there by
  // hand to give the next read something to report.
  JexStringAssignCStr(&g_configuration->name, "Planning");
  JexBitSetInsert(&g_configuration->changeMask, JEX_ROOMPROPERTIES_NAME);
  ASSERT_TRUE(room.alice->table->GetProperties(room.alice, &OnRead, &weak.w));
  // Waits for part of a line because the version printed after the name is of no interest yet. The
  // lists are then cleared, so that the following reads can't be satisfied by this one's lines.
  EXPECT_TRUE(g_results.WaitForPart("read 0 Planning")) << g_results.Dump();
  room.host->Clear();
  g_results.Clear();
  // The room gives its version: the next read is the store's.
  JexStringAssignCStr(&g_configuration->version, "3");
  ASSERT_TRUE(room.alice->table->GetProperties(room.alice, &OnRead, &weak.w));
  // This read still goes to the room and brings version 3 with it, which is what makes the answer
  // reusable. The host's lines are cleared afterwards, otherwise the request just made would be
  // found by the check for a missing request below.
  EXPECT_TRUE(g_results.WaitFor("read 0 Planning v=3")) << g_results.Dump();
  room.host->Clear();
  g_results.Clear();
  ASSERT_TRUE(room.alice->table->GetProperties(room.alice, &OnRead, &weak.w));
  // Has and not WaitFor: an answer from the store is delivered before GetProperties returns. The
  // host must show no request for it.
  EXPECT_TRUE(g_results.Has("read 0 Planning v=3")) << g_results.Dump();
  EXPECT_FALSE(room.host->Has("get configuration talk@rooms.localhost alice@localhost"));

  // A kick by nickname removes bob.
  JexString nick = Text(bobOccupant.substr(bobOccupant.find('/') + 1).c_str());
  JexString reason = Text("off topic");
  ASSERT_TRUE(JexXmppMembershipKick(room.alice, &nick, &reason));
  EXPECT_TRUE(room.host->WaitFor("kick talk@rooms.localhost alice@localhost " + bobOccupant))
      << room.host->Dump();
  EXPECT_TRUE(room.bobEvents.WaitFor("removed 2")) << room.bobEvents.Dump();
  JexStringDestruct(&reason);
  JexStringDestruct(&nick);
}

// Follows a PIN through the whole exchange four times, right, wrong, for a clearance that has
// none, and too long, and searches the complete log afterwards. The capture takes everything from
// the start, so a PIN written at any log level would be found.
TEST(XmppMembershipModTest, PinExchangeGrantsTheClearanceAndNeverLogsThePin) {
  JexTestLogCapture log({.filter = "all@all"});
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  JexString secret = Text("pin~4711!");
  // The room must both announce that the member PIN is in use and hold the secret. CheckPin
  // computes the response it expects from that secret, so it has to be set before the first
  // request.
  g_configuration->isMemberPasswordEnabled = true;
  JexBitSetInsert(&g_configuration->changeMask, JEX_ROOMPROPERTIES_MEMBERPASSWORDENABLED);
  ASSERT_TRUE(JexRoomPropertiesSetSecretPassword(g_configuration, &secret, 2));
  g_results.Clear();
  ASSERT_TRUE(JexXmppMembershipRequestPin(room.alice, JEX_ROOMCLEARANCE_MEMBER, &secret, &OnResult,
                                          (void*)"pin"));
  EXPECT_TRUE(g_results.WaitFor("pin 0")) << g_results.Dump() << room.host->Dump();
  EXPECT_TRUE(room.host->WaitFor("check pin talk@rooms.localhost alice@localhost clearance=2"))
      << room.host->Dump();
  // A wrong PIN is refused by the room: not acceptable.
  JexString wrong = Text("pin~4712!");
  ASSERT_TRUE(JexXmppMembershipRequestPin(room.alice, JEX_ROOMCLEARANCE_MEMBER, &wrong, &OnResult,
                                          (void*)"wrong pin"));
  // CheckPin finds another response than its own and answers 5, not-acceptable; the PIN table
  // turns that into 3 for the callback. Exactly one error line is expected, so the refusal is
  // logged once and not at several levels of the call.
  EXPECT_TRUE(g_results.WaitFor("wrong pin 3")) << g_results.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Pin failed for room: talk@rooms.localhost, reason: Not Acceptable"),
            1)
      << log.Dump();
  // A clearance without a PIN: the room refuses the query (forbidden),
  // which the PIN table names a miscellaneous error.
  ASSERT_TRUE(JexXmppMembershipRequestPin(room.alice, JEX_ROOMCLEARANCE_ADMIN, &secret, &OnResult,
                                          (void*)"admin pin"));
  EXPECT_TRUE(g_results.WaitFor("admin pin 5")) << g_results.Dump();
  // Too long a PIN is not sent.
  JexString longPin = Text("long~0123456789012345678901234567!");
  // At 34 characters this PIN is refused by the return value, before anything is sent. The log is
  // read after this call so that the refused text is searched for too.
  EXPECT_FALSE(JexXmppMembershipRequestPin(room.alice, JEX_ROOMCLEARANCE_MEMBER, &longPin,
                                           &OnResult, (void*)"long"));
  const std::string dump = log.Dump();
  // The PINs hold characters that no identifier, key or digest text does.
  EXPECT_EQ(dump.find("~4711"), std::string::npos);
  EXPECT_EQ(dump.find("~4712"), std::string::npos);
  EXPECT_EQ(dump.find("long~"), std::string::npos);
  // The exchange's stanzas are logged whole but for their PIN texts.
  EXPECT_NE(dump.find("<pin>***</pin>"), std::string::npos) << dump;
  // The nonce shows that the exchange's stanzas really are in the captured log. Without it, the
  // missing PIN texts above could simply mean that nothing was logged.
  EXPECT_NE(dump.find("<nonce>"), std::string::npos) << dump;
  JexStringDestruct(&longPin);
  JexStringDestruct(&wrong);
  JexStringDestruct(&secret);
}

// Sets one host operation to fail at a time and checks both the callback's line and the log. The
// same host result maps differently by operation: 4 becomes 3 for setting clearances, 2 for
// listing them, 3 for a bad lock sequence and 2 for reading properties. The tables must therefore
// not be merged.
TEST(XmppMembershipModTest, HostFailuresAreReportedByTheirTables) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  struct Case {
    const char* name;
    const char* slot;  // the host's result slot
    int32_t hostResult;
    std::string expected;  // the callback's line
    const char* logged;    // logged at ERROR, when set
  };
  // A lock that already has the wanted state is an answer more than a failure: the callback still
  // gets the state and sequence 7, with result 5 or 6, and no error text is set to be looked for.
  // A real refusal such as "get lock 0 0 2" carries zeros in their place.
  const std::vector<Case> cases = {
      {"clearances forbidden", "setClearances", 4, "clearances 3",
       "Set clearances failed for room: talk@rooms.localhost, reason: Unauthorized"},
      {"clearances not acceptable", "setClearances", 5, "clearances 5",
       "Set clearances failed for room: talk@rooms.localhost, reason: Not Acceptable"},
      {"clearances unavailable", "setClearances", 9, "clearances 8",
       "Set clearances failed for room: talk@rooms.localhost, reason: Miscellaneous Remote Error"},
      {"users forbidden", "listClearances", 4, "users 2 2",
       "Get users by clearance failed for room: talk@rooms.localhost, reason: Unauthorized"},
      {"users not found", "listClearances", 2, "users 2 4",
       "Get users by clearance failed for room: talk@rooms.localhost, reason: Miscellaneous Remote Error"},
      {"lock already locked", "getLock", 5, "get lock 1 7 5", nullptr},
      {"lock already unlocked", "getLock", 6, "get lock 0 7 6", nullptr},
      {"lock forbidden", "getLock", 3, "get lock 0 0 2",
       "Get Room Lock Status failed for room: talk@rooms.localhost, reason: Unauthorized"},
      {"lock bad sequence", "setLock", 4, "set lock 0 0 3",
       "Set Room Lock Status failed for room: talk@rooms.localhost, reason: Bad Sequence Number"},
      {"properties forbidden", "setConfiguration", 4, "written 3",
       "Set properties failed for room: talk@rooms.localhost, reason: Unauthorized"},
      {"properties read forbidden", "getConfiguration", 4,
       "read 2  v=", "Get properties failed for room: talk@rooms.localhost, reason: Unauthorized"},
  };
  WeakRoom weak;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the count of one below belongs to this case and not to an
    // earlier one with the same text.
    JexTestLogCapture log({.filter = "all@all"});
    g_results.Clear();
    // The result stays in force until it is set back to 0 at the end of the loop's body. Without
    // that reset, a later case on another slot would run against a host that still fails this one.
    room.host->SetResult(c.slot, c.hostResult);
    const std::string slot = c.slot;
    // The slot's name also selects the request that makes the host use that slot. The final else
    // stands for getConfiguration, so a new slot needs its own branch, or the test would read the
    // properties and wait for a line that never comes.
    if (slot == "setClearances") {
      JexVector<JexXmppRoomClearanceEntry> e =
          Entries({{"bob@localhost", JEX_ROOMCLEARANCE_MEMBER}});
      ASSERT_TRUE(JexXmppMembershipSetClearances(room.alice, &e, &OnResult, (void*)"clearances"));
      JexXmppRoomClearanceListDestruct(&e);
    } else if (slot == "listClearances") {
      ASSERT_TRUE(JexXmppMembershipGetUsersByClearance(room.alice, JEX_ROOMCLEARANCE_MEMBER,
                                                       &OnUsers, nullptr));
    } else if (slot == "getLock") {
      ASSERT_TRUE(JexXmppMembershipGetRoomLockStatus(room.alice, &OnLock, (void*)"get lock"));
    } else if (slot == "setLock") {
      ASSERT_TRUE(JexXmppMembershipSetRoomLockStatus(room.alice, 1, 2, &OnLock, (void*)"set lock"));
    } else if (slot == "setConfiguration") {
      JexRoomProperties p;
      JexRoomPropertiesConstructDefault(&p, Heap());
      JexStringAssignCStr(&p.name, "x");
      JexBitSetInsert(&p.changeMask, JEX_ROOMPROPERTIES_NAME);
      ASSERT_TRUE(room.alice->table->SetProperties(room.alice, &p, &OnWritten, &weak.w));
      JexRoomPropertiesDestruct(&p);
    } else {
      ASSERT_TRUE(room.alice->table->GetProperties(room.alice, &OnRead, &weak.w));
    }
    EXPECT_TRUE(g_results.WaitFor(c.expected)) << g_results.Dump();
    if (c.logged != nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.logged), 1) << log.Dump();
    }
    room.host->SetResult(c.slot, 0);
  }
}

// Starts with traffic between the occupants and moves on to questions put to the room. Alice sends
// while both sides listen, so one message is checked as bob's copy, as her own reflected copy and
// as a receipt.
TEST(XmppMembershipModTest, ChatStatesReceiptsHistoryAndCursors) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string aliceOccupant = room.OccupantOf("alice@localhost/desk");
  const std::string bobOccupant = room.OccupantOf("bob@localhost/phone");
  // A chat state reaches the other occupant.
  ASSERT_TRUE(room.alice->table->SendMessageTypingIndication(room.alice, 1));
  // A state outside the known range is refused without a stanza; state 4 is still accepted in the
  // test against Prosody's own chat.
  EXPECT_FALSE(room.alice->table->SendMessageTypingIndication(room.alice, 5));
  EXPECT_TRUE(room.host->WaitFor("state talk@rooms.localhost alice@localhost/desk 1"))
      << room.host->Dump();
  EXPECT_TRUE(room.bobEvents.WaitFor("state " + aliceOccupant + " 1")) << room.bobEvents.Dump();
  // A message: bob sees it, alice sees her own and the room's receipt.
  JexString text = Text("hello");
  ASSERT_TRUE(room.alice->table->SendMessage(room.alice, &text));
  JexStringDestruct(&text);
  // Both copies name alice's occupant JID as sender; the self flag is what differs, 0 for bob and
  // 1 for her. Her reflected copy is what keeps the membership from treating its own words as
  // someone else's.
  EXPECT_TRUE(room.bobEvents.WaitFor("message " + aliceOccupant +
                                     " 0 hello self=0 sender=" + aliceOccupant))
      << room.bobEvents.Dump();
  EXPECT_TRUE(room.aliceEvents.WaitFor("message " + aliceOccupant +
                                       " 0 hello self=1 sender=" + aliceOccupant))
      << room.aliceEvents.Dump();
  EXPECT_TRUE(room.aliceEvents.WaitForPart("acknowledged " + aliceOccupant))
      << room.aliceEvents.Dump();
  // The conference service told the clients what it serves.
  ASSERT_TRUE(room.Extension(JEX_XMPPSERVICEEXTENSION_Receipts));
  // Asserted and not merely expected, since the history and cursor requests further down are
  // addressed to a service that has announced these extensions.
  ASSERT_TRUE(room.Extension(JEX_XMPPSERVICEEXTENSION_History));
  ASSERT_TRUE(room.Extension(JEX_XMPPSERVICEEXTENSION_MessageCursor));
  // Bob's client acknowledged the message; alice's own copy gets no receipt.
  EXPECT_TRUE(room.host->WaitFor("receipt talk@rooms.localhost bob@localhost/phone"))
      << room.host->Dump();
  // Checked after bob's receipt has arrived, when the message has made its way through the room.
  // The same line does appear later, once alice acknowledges id 101 explicitly, so the order of
  // these checks matters.
  EXPECT_FALSE(room.host->Has("receipt talk@rooms.localhost alice@localhost/desk 101"))
      << room.host->Dump();
  JexString id = Text("101");
  EXPECT_TRUE(room.alice->table->SendMessageAcknowledged(room.alice, &id));
  JexStringDestruct(&id);
  // The string was destructed just before and is constructed anew by this assignment, so it needs
  // its own destruct. A negative message id is refused by the call itself.
  id = Text("-1");
  EXPECT_FALSE(room.alice->table->SendMessageAcknowledged(room.alice, &id));
  JexStringDestruct(&id);
  EXPECT_TRUE(room.host->WaitFor("receipt talk@rooms.localhost alice@localhost/desk 101"))
      << room.host->Dump();
  (void)bobOccupant;

  // History from a message id, then the cursors of everybody.
  g_results.Clear();
  // The fields reach the host as kind, anchor, before and after: the line below shows kind=0
  // anchor=41 before=5 after=0. The record is reused unchanged for the refused request that
  // follows.
  JexHistoryRequest request = {JEX_HISTORYANCHOR_ID, 41, 5, 0};
  ASSERT_TRUE(room.alice->table->GetHistory(room.alice, &request, &OnHistory, nullptr));
  EXPECT_TRUE(g_results.WaitFor("history 0 count=9 [41 hi all type=0] [42  type=1]"))
      << g_results.Dump();
  EXPECT_TRUE(room.host->Has(
      "history talk@rooms.localhost alice@localhost kind=0 anchor=41 before=5 after=0"))
      << room.host->Dump();
  // With this result the callback gets 2 and an empty response, so the items of the earlier
  // success must not show up again.
  room.host->SetResult("history", 4);
  ASSERT_TRUE(room.alice->table->GetHistory(room.alice, &request, &OnHistory, nullptr));
  EXPECT_TRUE(g_results.WaitFor("history 2 count=0")) << g_results.Dump();
  // A null participant asks for everybody's position, which the host records as "(all)".
  ASSERT_TRUE(JexXmppMembershipGetMessageCursor(room.alice, nullptr, &OnCursor, nullptr));
  EXPECT_TRUE(g_results.WaitFor("cursor 0 carol@localhost=12")) << g_results.Dump();
  EXPECT_TRUE(room.host->Has("cursors talk@rooms.localhost alice@localhost (all)"))
      << room.host->Dump();
  // The cursor table turns host result 9 into 4, and the line ends there because no positions come
  // with a failure.
  room.host->SetResult("cursors", 9);
  ASSERT_TRUE(JexXmppMembershipGetMessageCursor(room.alice, nullptr, &OnCursor, nullptr));
  EXPECT_TRUE(g_results.WaitFor("cursor 4")) << g_results.Dump();
}

// ---- The readers, fed the room's answers as text

namespace {

// The first iq payload of the stanza text, handed to read.
template <typename Read>
void WithPayload(const std::string& payload, Read read) {
  // Wraps the payload into a complete iq result and lets the real parser read it, so the readers
  // get the same records as from a live stream. read runs with the first payload record, or with
  // null if there is none. An empty payload text thus tests a reader's handling of null.
  const std::string text =
      "<iq xmlns='jabber:client' id='a1' type='result' from='talk@rooms.localhost' "
      "to='alice@localhost/desk'>" +
      payload + "</iq>";
  // The parser's callback gets one untyped pointer, so the reader and the called flag travel
  // together in this record. It lives on the stack and must not be used after the parser is
  // destructed.
  struct Got {
    Read* read;
    bool called = false;
  } got{&read};
  auto collect = [](void* user, const char* name, const char*, const JexSharedPtr* h) {
    Got* g = static_cast<Got*>(user);
    if (std::string(name) != "iq") return;
    const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
    const JexXmppIqPayloadRecord* first = nullptr;
    // The element itself may be null, so both the start of the walk and its condition test it. The
    // walk keeps the first record and passes over any others.
    for (const JexSharedPtr* p = e != nullptr ? e->items.begin : nullptr;
         e != nullptr && p != e->items.end; ++p)
      if (first == nullptr) first = (const JexXmppIqPayloadRecord*)p->object;
    g->called = true;
    (*g->read)(first);
  };
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, collect, &got, Heap()), nullptr);
  JexXmppStreamParserFeed(&p, text.data(), text.size());
  JexXmppStreamParserDestruct(&p);
  // If the parser hands over no iq at all, the reader is still run with null. Otherwise a case the
  // parser rejects would pass without any of its expectations being checked.
  if (!got.called) read(nullptr);
}

// A std::string and not a literal, so that "<query " + kAdmin + ... forms one string in the tables
// below.
const std::string kAdmin = "xmlns='http://jabber.org/protocol/muc#admin'";

}  // namespace

TEST(XmppMembershipModTest, HostileLockAndPinAnswersEndTheRequestWithAFailure) {
  XmppServiceRuntime runtime;
  struct LockCase {
    const char* name;
    std::string payload;
    int32_t result;
    uint8_t locked;
    int32_t sequence;
  };
  // Anything that isn't a usable lock answer yields 4. The sequence 4294967295 is 2^32 - 1, above
  // the int32_t limit of 2147483647; it must be refused and not wrap round to -1.
  // "AlreadyUnlocked" carries no sequence and still counts as an answer, result 6 with sequence 0.
  const std::vector<LockCase> locks = {
      {"locked",
       "<query " + kAdmin + "><lock status='locked'><sequence>4</sequence></lock></query>", 0, 1,
       4},
      {"already unlocked", "<query " + kAdmin + "><lock status='AlreadyUnlocked'/></query>", 6, 0,
       0},
      {"no status", "<query " + kAdmin + "><lock><sequence>4</sequence></lock></query>", 4, 0, 0},
      {"sequence beyond range",
       "<query " + kAdmin + "><lock status='locked'><sequence>4294967295</sequence></lock></query>",
       4, 0, 0},
      {"no lock", "<query " + kAdmin + "/>", 4, 0, 0},
      {"another payload", "<query xmlns='http://jabber.org/protocol/muc#owner'/>", 4, 0, 0},
      {"nothing", "", 4, 0, 0},
  };
  for (const LockCase& c : locks) {
    SCOPED_TRACE(c.name);
    WithPayload(c.payload, [&](const JexXmppIqPayloadRecord* p) {
      // Both start at 9, a value no case expects, so a reader that reports success without writing
      // its results is noticed.
      uint8_t locked = 9;
      int32_t sequence = 9;
      EXPECT_EQ(JexXmppMembershipReadLockAnswer(p, &locked, &sequence), c.result);
      // The outputs have a meaning for success and for the already-locked and already-unlocked
      // results, 0 and from 5 upwards. With 4 they are not looked at, so callers shouldn't rely on
      // them then.
      if (c.result == 0 || c.result >= 5) {
        EXPECT_EQ(locked, c.locked);
        EXPECT_EQ(sequence, c.sequence);
      }
    });
  }
  struct PinCase {
    const char* name;
    std::string payload;
    int32_t result;
  };
  const std::string good =
      "<nonce>AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</nonce><timestamp>5</timestamp>"
      "<salt>c2FsdHNhbHQ=</salt><count>10</count>";
  // Two kinds of failure are kept apart: 4 when the payload holds no pin element of type
  // challenge, 5 when it does but a part is missing or unusable. The sizes are bounded as well: 64
  // base64 characters are 48 bytes of salt and 400 are 300 bytes of nonce, and both are refused.
  const std::vector<PinCase> pins = {
      {"challenge",
       "<query " + kAdmin + "><pin type='challenge' clearance='member'>" + good + "</pin></query>",
       0},
      {"response instead of challenge",
       "<query " + kAdmin + "><pin type='response' clearance='member'>" + good + "</pin></query>",
       4},
      {"no type", "<query " + kAdmin + "><pin clearance='member'>" + good + "</pin></query>", 4},
      {"no salt",
       "<query " + kAdmin +
           "><pin type='challenge'><nonce>AAEC</nonce><count>10</count></pin></query>",
       5},
      {"no nonce",
       "<query " + kAdmin +
           "><pin type='challenge'><salt>c2FsdA==</salt><count>10</count></pin></query>",
       5},
      {"count zero",
       "<query " + kAdmin +
           "><pin type='challenge'><nonce>AAEC</nonce><salt>c2FsdA==</salt><count>0</count></pin>"
           "</query>",
       5},
      {"salt too long",
       "<query " + kAdmin + "><pin type='challenge'><nonce>AAEC</nonce><salt>" +
           std::string(64, 'A') + "</salt><count>10</count></pin></query>",
       5},
      {"nonce not base64",
       "<query " + kAdmin +
           "><pin type='challenge'><nonce>!!!!</nonce><salt>c2FsdA==</salt><count>10</count></pin>"
           "</query>",
       5},
      {"nonce too long",
       "<query " + kAdmin + "><pin type='challenge'><nonce>" + std::string(400, 'A') +
           "</nonce><salt>c2FsdA==</salt><count>10</count></pin></query>",
       5},
      {"no pin", "<query " + kAdmin + "/>", 4},
      {"nothing", "", 4},
  };
  for (const PinCase& c : pins) {
    SCOPED_TRACE(c.name);
    WithPayload(c.payload, [&](const JexXmppIqPayloadRecord* p) {
      JexRoomPin pin;
      ASSERT_NE(JexRoomPinConstruct(&pin, Heap()), nullptr);
      JexString text = Text("2468");
      // The PIN is set in every case, so a failure comes from the challenge and not from a missing
      // PIN.
      ASSERT_TRUE(JexRoomPinSetPin(&pin, &text));
      JexString response;
      JexStringConstructDefault(&response, Heap());
      EXPECT_EQ(JexXmppMembershipReadPinChallenge(p, &pin, &response), c.result);
      if (c.result == 0) {
        // A base64 text of 44 characters is what 32 bytes give: 32 / 3 rounded up is 11 groups of
        // 4. The response string is constructed before the call and destructed after it in failing
        // cases too.
        EXPECT_EQ(JexStringGetLength(&response), 44u);
      }
      JexStringDestruct(&response);
      JexStringDestruct(&text);
      JexRoomPinDestruct(&pin);
    });
  }
}

// A room's information: named by its conference identity, flags from its
// features (the later of two contradicting ones holds), nothing from an
// answer that is no disco#info.
TEST(XmppMembershipModTest, RoomInformationAnswersGiveOnlyWhatTheyHold) {
  XmppServiceRuntime runtime;
  const std::string info = "xmlns='http://jabber.org/protocol/disco#info'";
  struct Case {
    const char* name;
    std::string payload;
    int32_t result;
    std::string heard;  // name|description|flags membersonly,password; bits name,desc,mo,pw
  };
  // In "Plan||10 1011" the name comes from the conference identity, not from the client one. The
  // 10 means members-only without a password, and 1011 marks name, members-only and password as
  // told. The unsecured feature thus sets the password bit although its value is false: "no
  // password" is known, not merely unsaid. A field without a name or a value is passed over, and
  // the rest of the form is still read.
  const std::vector<Case> cases = {
      {"no payload", "", 4, "||00 0000"},
      {"a lock answer", "<query " + kAdmin + "><lock status='locked'/></query>", 4, "||00 0000"},
      {"identities and features",
       "<query " + info + "><identity category='client' type='pc' name='Desk'/>"
       "<identity category='conference' type='text' name='Plan'/>"
       "<feature var='muc_membersonly'/><feature var='muc_unsecured'/></query>",
       0, "Plan||10 1011"},
      {"a nameless identity, contradicting features",
       "<query " + info + "><identity category='conference' type='text'/>"
       "<feature var='muc_passwordprotected'/><feature var='muc_unsecured'/></query>",
       0, "||00 0001"},
      {"the information form",
       "<query " + info + "><x xmlns='jabber:x:data' type='result'>"
       "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roominfo"
       "</value></field><field var='muc#roominfo_description'><value>Budget</value></field>"
       "<field var='muc#roominfo_lang'/></x></query>",
       0, "|Budget|00 0100"},
      {"a form field without a name",
       "<query " + info + "><x xmlns='jabber:x:data' type='result'>"
       "<field var='FORM_TYPE' type='hidden'><value>http://jabber.org/protocol/muc#roominfo"
       "</value></field><field label='Number of occupants'><value>3</value></field>"
       "<field var='muc#roominfo_description'><value>Budget</value></field></x></query>",
       0, "|Budget|00 0100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithPayload(c.payload, [&](const JexXmppIqPayloadRecord* p) {
      JexRoomProperties props;
      ASSERT_NE(JexRoomPropertiesConstructDefault(&props, Heap()), nullptr);
      // The properties are constructed with defaults beforehand, so whatever the answer leaves out
      // shows as an empty text or 0, with its bit clear.
      EXPECT_EQ(JexXmppMembershipReadRoomInfoAnswer(p, &props, Heap()), c.result);
      std::string heard = std::string(JexStringGetCStr(&props.name)) + "|" +
                          JexStringGetCStr(&props.description) + "|" +
                          std::to_string(props.isMembersOnly) +
                          std::to_string(props.isPasswordProtected) + " ";
      // The bits are appended in the order name, description, members-only, password, which the
      // expected strings rely on.
      for (int bit : {JEX_ROOMPROPERTIES_NAME, JEX_ROOMPROPERTIES_DESCRIPTION,
                      JEX_ROOMPROPERTIES_MEMBERSONLY, JEX_ROOMPROPERTIES_PASSWORDPROTECTED})
        heard += JexRoomPropertiesHasChange(&props, bit) ? "1" : "0";
      EXPECT_EQ(heard, c.heard);
      JexRoomPropertiesDestruct(&props);
    });
  }
}

TEST(XmppMembershipModTest, HistoryAnswersSkipIncompleteItemsAndNameTheirSenders) {
  XmppServiceRuntime runtime;
  const std::string ns = "xmlns='http://xml.zelkaclient.invalid/ns/JexXmppMucHistory.xsd'";
  struct Case {
    const char* name;
    std::string payload;
    int32_t result;
    std::string items;  // "id sender-id sender-type type body;" per item
  };
  // The sender depends on where an item comes from. An occupant's JID is kept as it is, the room's
  // bare JID gives an empty sender of type 1, ofrom replaces the from that the room wrote, and a
  // foreign JID gives an empty sender of type 2. An item without a body, a sender or a readable
  // time is left out, and the answer as a whole still succeeds with 0.
  const std::vector<Case> cases = {
      {"two items and a relayed one",
       "<query " + ns +
           "><history count='7'>"
           "<item messageid='5' timestamp='2026-12-01T10:00:00Z' from='talk@rooms.localhost/bob' body='hi' type='chat'/>"
           "<item messageid='6' timestamp='2026-12-01T10:00:01Z' from='talk@rooms.localhost' body='started' "
           "type='mediastart'/>"
           "<item messageid='7' timestamp='2026-12-01T10:00:02Z' from='talk@rooms.localhost/x' "
           "ofrom='carol@localhost' body='relayed'/>"
           "<item messageid='8' timestamp='2026-12-01T10:00:03Z' from='elsewhere@other' body='odd'/>"
           "</history></query>",
       0,
       "5 talk@rooms.localhost/bob 0 0 hi;6  1 1 started;7 carol@localhost 0 0 relayed;8  2 0 odd;"},
      {"items lacking body, from or time are skipped",
       "<query " + ns +
           "><history count='3'>"
           "<item messageid='5' timestamp='2026-12-01T10:00:00Z' from='talk@rooms.localhost/bob' body=''/>"
           "<item messageid='6' timestamp='2026-12-01T10:00:00Z' from='' body='x'/>"
           "<item messageid='7' timestamp='yesterday' from='talk@rooms.localhost/bob' body='x'/>"
           "</history></query>",
       0, ""},
      {"empty history", "<query " + ns + "><history count='0'/></query>", 0, ""},
      {"a request instead of an answer",
       "<query " + ns + "><gethistory><apexmessageid>1</apexmessageid></gethistory></query>", 4,
       ""},
      {"no history", "<query " + ns + "/>", 4, ""},
      {"nothing", "", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithPayload(c.payload, [&](const JexXmppIqPayloadRecord* p) {
      JexSharedPtr result;
      ASSERT_NE(JexHistoryResponseConstruct(&result, Heap()), nullptr);
      JexHistoryResponse* out = (JexHistoryResponse*)result.object;
      // The room's JID is passed in so that the reader can tell occupants and the room itself from
      // foreign senders.
      EXPECT_EQ(JexXmppMembershipReadHistoryAnswer(p, "talk@rooms.localhost", out, Heap()),
                c.result);
      std::string items;
      for (const JexSharedPtr* i = out->items.begin; i != out->items.end; ++i) {
        const JexChatMessage* m = (const JexChatMessage*)i->object;
        items += std::to_string(m->id) + " " + JexStringGetCStr(&m->sender.senderId) + " " +
                 std::to_string(m->sender.senderType) + " " + std::to_string(m->type) + " " +
                 JexStringGetCStr(&m->body) + ";";
      }
      // Compared for failing answers too, where the list must have stayed empty. The response is
      // owned by the shared pointer, so destructing that pointer is the whole cleanup; out must
      // not be used afterwards.
      EXPECT_EQ(items, c.items);
      JexSharedPtrDestruct(&result);
    });
  }
}

TEST(XmppMembershipModTest, InvitationsGoThroughTheRoomOrDirectlyByTheRoomsSetting) {
  START_ROOM(room);
  JexString carol = Text("carol@localhost");
  JexString reason = Text("join us");
  // Not entered yet: nothing goes out.
  EXPECT_FALSE(room.alice->table->Invite(room.alice, &carol, &reason));
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  // The host's "may invite" line shows that the invitation was put to the room, which decides
  // about it, and was not sent straight to carol.
  ASSERT_TRUE(room.alice->table->Invite(room.alice, &carol, &reason));
  EXPECT_TRUE(room.host->WaitFor("may invite talk@rooms.localhost alice@localhost carol@localhost"))
      << room.host->Dump();
  JexString dave = Text("dave@localhost");
  // The array elements are plain copies of the two strings and share their text, and the vector
  // merely points at the array. Neither may be destructed as a list; carol and dave are destructed
  // once each at the end.
  JexString list[] = {carol, dave};
  JexVector<JexString> invitees{Heap(), list, list + 2, list + 2};
  ASSERT_TRUE(room.alice->table->InviteN(room.alice, &invitees, nullptr));
  // Waits for dave, the second in the list. Carol's line is already there from the single
  // invitation, so it would prove nothing about this call.
  EXPECT_TRUE(room.host->WaitFor("may invite talk@rooms.localhost alice@localhost dave@localhost"))
      << room.host->Dump();
  // Declining needs an invitation: in the room there is none.
  EXPECT_FALSE(room.bob->table->RejectIncoming(room.bob));
  // A room still to be made keeps its invitations until it is entered.
  Events made;
  JexRoomMembershipHandle* plan = room.CreateByName("plan", &made);
  ASSERT_NE(plan, nullptr);
  {
    JexString jid;
    JexStringConstructDefault(&jid, Heap());
    JexXmppMembershipGetRoomJid(plan, &jid);
    EXPECT_STREQ(JexStringGetCStr(&jid), "plan@rooms.localhost");
    JexStringDestruct(&jid);
  }
  // Unlike the opened membership above, which refuses an invitation before it is joined, this one
  // accepts it and holds it back. The host must not see it until the join has succeeded.
  ASSERT_TRUE(plan->table->Invite(plan, &carol, nullptr));
  EXPECT_FALSE(room.host->Has("may invite plan@rooms.localhost alice@localhost carol@localhost"));
  ASSERT_TRUE(plan->table->Join(plan, nullptr));
  EXPECT_TRUE(made.WaitFor("join 0")) << made.Dump() << room.host->Dump();
  EXPECT_TRUE(room.host->WaitFor("may invite plan@rooms.localhost alice@localhost carol@localhost"))
      << room.host->Dump();
  // The handle must be ended here. Its listener writes to made, which is declared after the room
  // and so destroyed before it, and the room's destructor does not release this membership.
  plan->table->Terminate(plan);
  JexXmppMembershipRelease(plan);
  JexStringDestruct(&dave);
  JexStringDestruct(&reason);
  JexStringDestruct(&carol);
}

// Prosody's own multi-user chat: the owner's configuration form,
// affiliations, the member list, a kick by nickname, chat states, and the
// refusal of what the room does not serve.
TEST(XmppMembershipModTest, ProsodyMucServesTheOwnersModeration) {
  JexTestLogCapture log({.filter = "all@all"});
  // Written out in place of START_ROOM because the macro has no place for the constructor's
  // argument.
  HostedRoom room(true);
  {
    bool skip;
    const std::string why = room.Start(&skip);
    if (skip) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }
  // Alice comes first and owns the room.
  ASSERT_TRUE(room.alice->table->Join(room.alice, nullptr));
  ASSERT_TRUE(room.aliceEvents.WaitFor("join 0")) << room.aliceEvents.Dump();
  ASSERT_TRUE(room.bob->table->Join(room.bob, nullptr));
  ASSERT_TRUE(room.bobEvents.WaitFor("join 0")) << room.bobEvents.Dump();
  ASSERT_TRUE(room.aliceEvents.WaitForPart("added talk@conference.localhost/"))
      << room.aliceEvents.Dump();
  std::string bobOccupant;
  for (const std::string& line : {room.aliceEvents.Dump()}) {
    const size_t at = line.find("added talk@conference.localhost/");
    if (at != std::string::npos) bobOccupant = line.substr(at + 6, line.find('\n', at) - at - 6);
  }
  ASSERT_NE(bobOccupant, "");
  g_results.Clear();
  WeakRoom weak;

  // The configuration form: read, written, read again.
  ASSERT_TRUE(room.alice->table->GetProperties(room.alice, &OnRead, &weak.w));
  // Whatever name the fresh room has is accepted here; the point is that the owner's form can be
  // read at all. The name is compared after it has been written.
  EXPECT_TRUE(g_results.WaitForPart("read 0 ")) << g_results.Dump() << log.Dump();
  JexRoomProperties props;
  JexRoomPropertiesConstructDefault(&props, Heap());
  JexStringAssignCStr(&props.name, "Planning");
  JexBitSetInsert(&props.changeMask, JEX_ROOMPROPERTIES_NAME);
  ASSERT_TRUE(room.alice->table->SetProperties(room.alice, &props, &OnWritten, &weak.w));
  EXPECT_TRUE(g_results.WaitFor("written 0")) << g_results.Dump();
  g_results.Clear();
  ASSERT_TRUE(room.alice->table->GetProperties(room.alice, &OnRead, &weak.w));
  EXPECT_TRUE(g_results.WaitForPart("read 0 Planning")) << g_results.Dump();
  // Bob is no owner: the room refuses him.
  ASSERT_TRUE(room.bob->table->SetProperties(room.bob, &props, &OnWritten, &weak.w));
  // A refusal by Prosody gives the same code 3 as the host's forbidden result in the failure
  // table. The properties serve both users' writes and are therefore destructed here and not after
  // the first.
  EXPECT_TRUE(g_results.WaitFor("written 3")) << g_results.Dump();
  JexRoomPropertiesDestruct(&props);

  // Affiliations and the member list.
  JexVector<JexXmppRoomClearanceEntry> entries =
      Entries({{"bob@localhost", JEX_ROOMCLEARANCE_MEMBER}});
  ASSERT_TRUE(JexXmppMembershipSetClearances(room.alice, &entries, &OnResult, (void*)"member"));
  EXPECT_TRUE(g_results.WaitFor("member 0")) << g_results.Dump();
  // Bob now is a member but may not change affiliations. Prosody answers not-allowed, which this
  // table reports as 6, apart from the 3 used for forbidden.
  ASSERT_TRUE(JexXmppMembershipSetClearances(room.bob, &entries, &OnResult, (void*)"bob sets"));
  EXPECT_TRUE(g_results.WaitFor("bob sets 6")) << g_results.Dump();  // not-allowed
  JexXmppRoomClearanceListDestruct(&entries);
  ASSERT_TRUE(JexXmppMembershipGetUsersByClearance(room.alice, JEX_ROOMCLEARANCE_MEMBER, &OnUsers,
                                                   nullptr));
  // Alice owns the room, and the list of members does not include her: the query returns one
  // affiliation, not that affiliation and those above it.
  EXPECT_TRUE(g_results.WaitFor("users 2 0 bob@localhost")) << g_results.Dump();

  // A chat state reaches bob; the lock is none of Prosody's business.
  ASSERT_TRUE(room.alice->table->SendMessageTypingIndication(room.alice, 4));
  EXPECT_TRUE(room.bobEvents.WaitForPart("state talk@conference.localhost/"))
      << room.bobEvents.Dump();
  ASSERT_TRUE(JexXmppMembershipGetRoomLockStatus(room.alice, &OnLock, (void*)"lock"));
  // The failure code is left open: the first check waits for an answer with lock state 0 and
  // sequence 0, the second makes sure that its result isn't 0. The request must end with an answer
  // even though the service doesn't know it.
  EXPECT_TRUE(g_results.WaitForPart("lock 0 0 ")) << g_results.Dump();
  EXPECT_FALSE(g_results.Has("lock 0 0 0")) << g_results.Dump();

  // A kick by nickname removes bob.
  JexString nick = Text(bobOccupant.substr(bobOccupant.find('/') + 1).c_str());
  // The reason is optional: null is passed here, while the test against the room host gives a
  // text.
  ASSERT_TRUE(JexXmppMembershipKick(room.alice, &nick, nullptr));
  EXPECT_TRUE(room.bobEvents.WaitFor("removed 2")) << room.bobEvents.Dump();
  JexStringDestruct(&nick);
}

// Who a received stanza is attributed to: only the room's own JID may name
// another sender or give room commands; occupants outside the roster are
// not heard.
TEST(XmppMembershipModTest, ReceivedStanzasAreAttributedOnlyAsTheRoomAllows) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string bob = room.OccupantOf("bob@localhost/phone");
  // Bob has to be in alice's roster before his stanzas are injected. Otherwise they would be
  // dropped as coming from an unknown occupant, and the cases with bob would fail for the wrong
  // reason.
  ASSERT_TRUE(room.aliceEvents.WaitFor("added " + bob)) << room.aliceEvents.Dump();
  const std::string roomJid = "talk@rooms.localhost";
  // A JID in the right room whose nickname never joined. It has the form of an occupant's address,
  // so what sets it apart is the roster alone.
  const std::string ghost = roomJid + "/ghost";
  const std::string delay = "<delay xmlns='urn:xmpp:delay' stamp='2026-12-01T10:00:00Z'/>";
  const std::string ofrom =
      "<addresses xmlns='http://jabber.org/protocol/address'>"
      "<address type='ofrom' jid='carol@localhost/desk'/></addresses>";
  const std::string fecc =
      "<fecc xmlns='http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd'>"
      "<cmds source='cam1'><rz zoom='1'/></cmds></fecc>";
  const std::string lock =
      "<query xmlns='http://jabber.org/protocol/muc#admin'><lock status='locked'>"
      "<sequence>4</sequence></lock></query>";
  const std::string owner =
      "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' "
      "type='form'><field var='muc#roomconfig_roomname'><value>Renamed</value></field>"
      "</x></query>";
  struct Case {
    const char* name;
    std::string from;
    std::string type;
    std::string children;
    std::string heard;  // the listener's line, empty: nothing
  };
  // Most cases come in pairs that differ in the sender alone. The same delay and ofrom elements
  // leave bob as the sender of his message but give "desk", the resource of carol@localhost/desk,
  // when the room relays. In the same way the lock and configuration stanzas have an effect from
  // the room and none from bob.
  const std::vector<Case> cases = {
      {"an occupant's message", bob, "groupchat", "<body>hi</body>",
       "message " + bob + " 0 hi self=0 sender=" + bob},
      {"an occupant outside the roster", ghost, "groupchat", "<body>boo</body>", ""},
      {"an occupant naming another sender", bob, "groupchat", "<body>spoof</body>" + delay + ofrom,
       "message " + bob + " 0 spoof self=0 sender=" + bob},
      {"the room relaying for somebody", roomJid, "groupchat",
       "<body>relayed</body>" + delay + ofrom,
       "message " + roomJid + " 0 relayed self=0 sender=desk"},
      {"the room's own message", roomJid, "groupchat", "<body>notice</body>",
       "message " + roomJid + " 0 notice self=0 sender="},
      {"a chat state from outside the roster", ghost, "groupchat",
       "<composing xmlns='http://jabber.org/protocol/chatstates'/>", ""},
      {"camera control of an occupant", bob, "normal", fecc, "camera " + bob},
      {"camera control from outside the roster", ghost, "normal", fecc, ""},
      {"a lock notice of an occupant", bob, "groupchat", lock, ""},
      {"a lock notice of the room", roomJid, "groupchat", lock, "lock 1 4"},
      {"a configuration of an occupant", bob, "groupchat", owner, ""},
      {"a configuration of the room", roomJid, "groupchat", owner, "configuration Renamed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier lines must be gone, because the whole list is compared below and not searched.
    room.aliceEvents.Clear();
    room.Inject("<message xmlns='jabber:client' from='" + c.from +
                "' to='alice@localhost/desk' type='" + c.type + "' id='77'>" + c.children +
                "</message>");
    // A marker from the room itself shows that everything before it was handled.
    room.Inject("<message xmlns='jabber:client' from='" + roomJid +
                "' to='alice@localhost/desk' type='groupchat'><subject>marker</subject></message>");
    ASSERT_TRUE(room.aliceEvents.WaitFor("subject marker")) << room.aliceEvents.Dump();
    const std::string dump = room.aliceEvents.Dump();
    // The exact comparison catches extra lines as well as missing ones. A stanza that should be
    // ignored leaves "subject marker" as the single line.
    EXPECT_EQ(dump, (c.heard.empty() ? "" : c.heard + "\n") + "subject marker\n");
  }
}

// Status 104 from the room: the membership reads the room's information
// (disco#info, as every occupant may) and tells and stores what it holds.
// The same status from an occupant reads nothing.
TEST(XmppMembershipModTest, AConfigurationChangeTheRoomAnnouncesIsReadAndTold) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string bob = room.OccupantOf("bob@localhost/phone");
  // Bob must be known as an occupant, so that his announcement is ignored because of who he is and
  // not because he is unknown.
  ASSERT_TRUE(room.aliceEvents.WaitFor("added " + bob)) << room.aliceEvents.Dump();
  JexStringAssignCStr(&g_configuration->name, "Planning");
  JexStringAssignCStr(&g_configuration->description, "Budget");
  g_configuration->isMembersOnly = true;
  g_configuration->isPasswordProtected = true;
  // Sets the change bit of each property given above; the host's configuration names its valid
  // properties by these bits.
  for (int bit : {JEX_ROOMPROPERTIES_NAME, JEX_ROOMPROPERTIES_DESCRIPTION,
                  JEX_ROOMPROPERTIES_MEMBERSONLY, JEX_ROOMPROPERTIES_PASSWORDPROTECTED})
    JexBitSetInsert(&g_configuration->changeMask, bit);
  const std::string changed =
      "<x xmlns='http://jabber.org/protocol/muc#user'><status code='104'/></x>";
  const std::string marker =
      "<message xmlns='jabber:client' from='talk@rooms.localhost' to='alice@localhost/desk' "
      "type='groupchat'><subject>marker</subject></message>";
  room.aliceEvents.Clear();
  // First the occupant's announcement, then the room's. In the other order, the line from the
  // room's genuine change could no longer be told from one caused by bob.
  room.Inject("<message xmlns='jabber:client' from='" + bob +
              "' to='alice@localhost/desk' type='groupchat'>" + changed + "</message>");
  room.Inject(marker);
  ASSERT_TRUE(room.aliceEvents.WaitFor("subject marker")) << room.aliceEvents.Dump();
  EXPECT_EQ(room.aliceEvents.Dump(), "subject marker\n");
  room.Inject("<message xmlns='jabber:client' from='talk@rooms.localhost' "
              "to='alice@localhost/desk' type='groupchat'>" + changed + "</message>");
  // The injected stanza carries no name, so "Planning" can only have come from the host's answer
  // to the query it set off.
  ASSERT_TRUE(room.aliceEvents.WaitFor("configuration Planning")) << room.aliceEvents.Dump();
  JexRoomProperties stored;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&stored, Heap()), nullptr);
  // Copies into properties that the test has constructed and must destruct. The check shows that
  // the change was kept and not just reported to the listener.
  ASSERT_TRUE(JexXmppMembershipGetStoredProperties(room.alice, &stored));
  EXPECT_STREQ(JexStringGetCStr(&stored.name), "Planning");
  EXPECT_STREQ(JexStringGetCStr(&stored.description), "Budget");
  EXPECT_TRUE(stored.isMembersOnly);
  EXPECT_TRUE(stored.isPasswordProtected);
  JexRoomPropertiesDestruct(&stored);
}

// Moderation reaches the room as an application message only when the
// room itself sends it; an occupant's moderation body is a chat message.
TEST(XmppMembershipModTest, OnlyTheRoomsOwnJsonBodiesAreApplicationMessages) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string bob = room.OccupantOf("bob@localhost/phone");
  ASSERT_TRUE(room.aliceEvents.WaitFor("added " + bob)) << room.aliceEvents.Dump();
  const std::string mute =
      R"({"category":"moderation","body":{"entity":"microphone","action":"mute"}})";
  const std::string marker =
      "<message xmlns='jabber:client' from='talk@rooms.localhost' to='alice@localhost/desk' "
      "type='groupchat'><subject>marker</subject></message>";
  // A command is recognised by content and sender together. Leading blanks are allowed and stay in
  // the payload handed on, which is why that expected line has three spaces in a row. JSON without
  // the expected members remains an ordinary chat message, even from the room.
  struct Case {
    std::string from, type, body, heard;
  } cases[] = {
      {"talk@rooms.localhost", "normal", mute, "app talk@rooms.localhost " + mute},
      {"talk@rooms.localhost", "groupchat", "  " + mute, "app talk@rooms.localhost   " + mute},
      {bob, "groupchat", mute, "message " + bob + " 0 " + mute},
      {"talk@rooms.localhost", "groupchat", "{\"no\":1}", "message talk@rooms.localhost 0 {\"no\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " " + c.body);
    room.aliceEvents.Clear();
    room.Inject("<message xmlns='jabber:client' from='" + c.from + "' to='alice@localhost/desk' type='" +
                c.type + "'><body>" + c.body + "</body></message>");
    room.Inject(marker);
    ASSERT_TRUE(room.aliceEvents.WaitFor("subject marker")) << room.aliceEvents.Dump();
    const std::string dump = room.aliceEvents.Dump();
    // Chat lines end in " self=..." and the sender, which are cut off first; an application line
    // has no such part and stays whole. What remains is shortened to the expected length, which
    // also drops the marker's line. So "message <bob> 0 <body> self=0 ..." is compared up to the
    // end of the body.
    EXPECT_EQ(dump.substr(0, dump.find(" self=")).substr(0, c.heard.size()), c.heard) << dump;
    // For bob the beginning of the list is not enough: no application line may appear anywhere in
    // it.
    if (c.from == bob) {
      EXPECT_EQ(dump.find("app "), std::string::npos) << dump;
    }
  }
}

// Over the stream: the room host sends a moderation command from the room
// itself, and it reaches alice's membership as an application message.
TEST(XmppMembershipModTest, TheRoomHostsModerationCommandArrivesAsAnApplicationMessage) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string mute =
      R"({"category":"moderation","body":{"entity":"microphone","action":"mute","properties":"canUnmute"}})";
  // Unlike Inject, this sends the stanza from the component through Prosody to alice's client, so
  // serialising, routing and parsing are all part of what is checked.
  ASSERT_TRUE(room.host->SendRoomMessage("talk@rooms.localhost", "alice@localhost/desk",
                                         mute.c_str()));
  ASSERT_TRUE(room.aliceEvents.WaitFor("app talk@rooms.localhost " + mute))
      << room.aliceEvents.Dump();
  // A command must not be shown as chat in addition to being handed on as an application message.
  EXPECT_EQ(room.aliceEvents.Dump().find("message talk@rooms.localhost"), std::string::npos)
      << room.aliceEvents.Dump();
}

// The other way: a moderator's request goes to the room itself (not to
// its occupants) with the request id as the stanza's id, only while in
// the room.
TEST(XmppMembershipModTest, AnApplicationMessageGoesToTheRoomWithItsRequestId) {
  START_ROOM(room);
  const std::string mute =
      R"({"category":"moderation","body":{"participant":"talk@rooms.localhost/bob",)"
      R"("entity":"camera","action":"mute"}})";
  JexString id = Text("r7"), payload = Text(mute.c_str());
  // The same strings are used for the refused call and for the one that works, so entering the
  // room is the sole difference between the two.
  EXPECT_FALSE(room.alice->table->SendAppMessage(room.alice, &id, &payload));  // not in yet
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string bob = room.OccupantOf("bob@localhost/phone");
  ASSERT_TRUE(room.aliceEvents.WaitFor("added " + bob)) << room.aliceEvents.Dump();
  ASSERT_TRUE(room.alice->table->SendAppMessage(room.alice, &id, &payload));
  JexStringDestruct(&id);
  JexStringDestruct(&payload);
  // The host's line contains both the request id and the untouched payload. An answer from the
  // room can thus be matched to its request by the stanza's id.
  EXPECT_TRUE(room.host->WaitFor("app talk@rooms.localhost alice@localhost/desk id=r7 " + mute))
      << room.host->Dump();
  // Checked after the application line has arrived. A chat message line here would mean that the
  // command had been sent to the occupants.
  EXPECT_FALSE(room.host->Has("message talk@rooms.localhost alice@localhost/desk " + mute +
                              " active=0"))
      << room.host->Dump();
}

// Status 104 carried in a presence, as some services send it: read when
// the room writes it (the user's own presence), ignored in an occupant's.
TEST(XmppMembershipModTest, AConfigurationChangeInTheRoomsPresenceIsReadToo) {
  START_ROOM(room);
  ASSERT_TRUE(room.Join()) << room.aliceEvents.Dump();
  const std::string bob = room.OccupantOf("bob@localhost/phone");
  const std::string alice = room.OccupantOf("alice@localhost/desk");
  ASSERT_TRUE(room.aliceEvents.WaitFor("added " + bob)) << room.aliceEvents.Dump();
  JexStringAssignCStr(&g_configuration->name, "Retro");
  JexBitSetInsert(&g_configuration->changeMask, JEX_ROOMPROPERTIES_NAME);
  // Builds the same presence for either sender; from and role are the only parts that vary, so the
  // different outcome below is due to whose presence it is.
  const auto presence = [](const std::string& from, const std::string& role) {
    return "<presence xmlns='jabber:client' from='" + from +
           "' to='alice@localhost/desk'><x xmlns='http://jabber.org/protocol/muc#user'>"
           "<item affiliation='member' role='" + role + "'/><status code='104'/></x></presence>";
  };
  const std::string marker =
      "<message xmlns='jabber:client' from='talk@rooms.localhost' to='alice@localhost/desk' "
      "type='groupchat'><subject>marker</subject></message>";
  room.aliceEvents.Clear();
  room.Inject(presence(bob, "participant"));
  room.Inject(marker);
  ASSERT_TRUE(room.aliceEvents.WaitFor("subject marker")) << room.aliceEvents.Dump();
  EXPECT_EQ(room.aliceEvents.Dump().find("configuration"), std::string::npos)
      << room.aliceEvents.Dump();
  // The user's own presence is written by the room, so its status counts as the room's word. The
  // name in the line comes from the query that follows, as the presence itself holds none.
  room.Inject(presence(alice, "moderator"));
  ASSERT_TRUE(room.aliceEvents.WaitFor("configuration Retro")) << room.aliceEvents.Dump();
}

namespace {

// The user's side of the room listener: the invitations offered.
struct Offers {
  // As in Listening, table must stay the first member, because the callback casts the listener
  // pointer back to this record.
  const JexUserRoomListener* table = &kTable;
  Events* events;
  static inline const JexUserRoomListener kTable = {
      .IncomingRoom =
          [](JexUserRoomListenerPtr* l, JexRoomMembershipHandle* m, int32_t mediated, int32_t,
             int32_t) {
            JexString jid, inviter;
            JexStringConstructDefault(&jid, Heap());
            JexStringConstructDefault(&inviter, Heap());
            JexXmppMembershipGetRoomJid(m, &jid);
            // Goes from the public handle back to the membership that contains it by subtracting
            // the member's offset. This holds just for handles embedded in a JexXmppMembership, as
            // the ones offered here are.
            JexXmppMembership* x = reinterpret_cast<JexXmppMembership*>(
                reinterpret_cast<char*>(m) - offsetof(JexXmppMembership, handle));
            // The inviter and the reason are the membership's own fields, guarded by its lock.
            // Both are copied while the lock is held and used after it is released, so the line is
            // built and added without holding it.
            JexCriticalSectionEnter(&x->lock);
            JexStringAssign(&inviter, &x->inviter);
            const std::string reason = JexStringGetCStr(&x->reason);
            JexCriticalSectionLeave(&x->lock);
            reinterpret_cast<Offers*>(l)->events->Add(
                "invited to " + std::string(JexStringGetCStr(&jid)) + " by " +
                JexStringGetCStr(&inviter) + " mediated=" + std::to_string(mediated) + " " +
                reason);
            JexStringDestruct(&inviter);
            JexStringDestruct(&jid);
          },
  };
};

// Hands the service a stanza read from its text.
void Deliver(JexXmppService* s, const std::string& text) {
  // Messages go to the service's own entry point and an iq to the roster, in the calling thread.
  // That lets a service which was never started receive contacts and invitations.
  auto collect = [](void* user, const char* name, const char*, const JexSharedPtr* h) {
    JexXmppService* s = static_cast<JexXmppService*>(user);
    if (std::string(name) == "message") JexXmppServiceMessageReceived(s, h);
    if (std::string(name) == "iq") JexXmppContactManagementProcessRosterPush(&s->contacts, h);
  };
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, collect, s, Heap()), nullptr);
  JexXmppStreamParserFeed(&p, text.data(), text.size());
  JexXmppStreamParserDestruct(&p);
}

}  // namespace

// A direct invitation is offered as one the room passes on, but only from a
// contact's client, only for a JID that names a room, and only while the
// room map has room for it.
TEST(XmppMembershipModTest, DirectInvitationsFromContactsOfferTheRoom) {
  JexTestLogCapture log({.filter = "all@all"});
  XmppServiceRuntime runtime;
  // The service is created but not started, so this test needs no server and is never skipped;
  // everything reaches it through Deliver.
  JexXmppService* s = runtime.Service("alice@localhost", "s3cret", JEX_XMPPSERVICETYPE_Client, 9);
  ASSERT_NE(s, nullptr);
  Events events;
  Offers offers{&Offers::kTable, &events};
  XmppServiceTableOf(s)->generic.SetRoomListener(
      JexXmppServiceGetInterface(s), reinterpret_cast<JexUserRoomListenerPtr*>(&offers));
  // Makes bob a contact before any invitation comes in. Without this push his invitations would be
  // dropped like a stranger's.
  Deliver(s,
          "<iq xmlns='jabber:client' type='set' id='push1'><query xmlns='jabber:iq:roster'>"
          "<item jid='bob@localhost' subscription='both'/></query></iq>");
  auto invite = [](const std::string& from, const std::string& attributes) {
    return "<message xmlns='jabber:client' from='" + from +
           "' to='alice@localhost/desk'><x xmlns='jabber:x:conference' " + attributes +
           "/></message>";
  };
  struct Case {
    const char* name;
    std::string from;
    std::string attributes;
    std::string offered;  // the listener's line, empty: nothing
  };
  const std::vector<Case> cases = {
      {"a contact's client", "bob@localhost/phone",
       "jid='talk@rooms.localhost' password='pw~1' reason='join us'",
       "invited to talk@rooms.localhost by bob@localhost mediated=0 join us"},
      {"a stranger", "eve@localhost/x", "jid='lure@rooms.localhost'", ""},
      {"a contact's bare JID", "bob@localhost", "jid='bare@rooms.localhost'", ""},
      {"no room named", "bob@localhost/phone", "reason='x'", ""},
      {"an occupant JID for a room", "bob@localhost/phone", "jid='talk@rooms.localhost/bob'", ""},
      {"a domain for a room", "bob@localhost/phone", "jid='rooms.localhost'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.Clear();
    Deliver(s, invite(c.from, c.attributes));
    // No wait is needed, as the listener is called before Deliver returns. An empty list right
    // after the call therefore really means that nothing was offered.
    EXPECT_EQ(events.Dump(), c.offered.empty() ? "" : c.offered + "\n");
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Direct invitation from eve@localhost/x dropped: not a contact's client"),
            1)
      << log.Dump();
  // The accepted invitation carried a room password, and it must not have reached the log.
  EXPECT_EQ(log.Dump().find("pw~1"), std::string::npos);
  XmppText lure("lure@rooms.localhost");
  // Dropping an invitation also means leaving no membership behind. Otherwise strangers'
  // invitations would fill the room map without anything being offered.
  EXPECT_EQ(JexXmppServiceFindMembership(s, &lure), nullptr);
  // The room map's limit holds for a contact's invitations too.
  for (int i = 0; i < JEX_XMPPSERVICE_MAX_INVITED + 2; ++i)
    Deliver(s, invite("bob@localhost/phone", "jid='r" + std::to_string(i) + "@rooms.localhost'"));
  // The loop names two more rooms than the limit allows, so at least two are dropped. The room
  // offered earlier in the test may take up a place as well and make it three, hence "at least".
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING,
                      "Invitation from bob@localhost/phone dropped: too many pending"),
            2)
      << log.Dump();
  // The listener lives on this test's stack, so it is detached before the service is stopped and
  // released.
  XmppServiceTableOf(s)->generic.SetRoomListener(JexXmppServiceGetInterface(s), nullptr);
  XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
  JexXmppServiceRelease(s);
}

}  // namespace xmppmembershipmod_test

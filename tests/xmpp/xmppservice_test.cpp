// The XMPP service object against a real Prosody with its multi-user chat:
// two services sign in through the generic connection, discover the chat
// service, and their memberships enter one room, see each other through
// the room listener and leave; plus the refusals (an unknown chat service,
// addresses that are no room, a join without a connection) and the
// construction's rollback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "jex/xmpp/plugin/jexxmppvcard_gen.h"
#include "xmpp/xmppservicefixture.h"

namespace xmppservice_test {

namespace {

// The runtime; its client services are users of "localhost" with one password.
class Runtime : public XmppServiceRuntime {
 public:
  JexXmppService* Client(const char* user, uint16_t port, JexAllocator* a = JexMemoryGetAllocator()) {
    return Service(user, "s3cret", JEX_XMPPSERVICETYPE_Client, port, a);
  }
};

using Recorder = XmppLines;

// The user's side of the connection listener.
struct Login {
  const JexUserConnectionListener* table = &kTable;
  Recorder* r;
  static Login* Of(JexUserConnectionListenerPtr* l) { return reinterpret_cast<Login*>(l); }
  static inline const JexUserConnectionListener kTable = {
      .LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code,
                        const JexString*) { Of(l)->r->Add("login " + std::to_string(code)); },
      .LoggedOut = [](JexUserConnectionListenerPtr* l,
                      int32_t reason) { Of(l)->r->Add("logged out " + std::to_string(reason)); },
  };
};

// The room's side of the membership listener.
struct Room {
  const JexRoomMembershipListener* table = &kTable;
  Recorder* r;
  static Room* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Room*>(l); }
  static std::string Names(const JexVector<JexRoomMember>* v) {
    std::string out;
    for (const JexRoomMember* m = v->begin; m != v->end; ++m)
      out += std::string(" ") + (m->local ? "self:" : "") + JexStringGetCStr(&m->name);
    return out;
  }
  static JexRoomMembershipListener Make() {
    JexRoomMembershipListener t = {};
    t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
      Of(l)->r->Add("join " + std::to_string(code));
    };
    t.Left = [](JexRoomMembershipListenerPtr* l) { Of(l)->r->Add("left"); };
    t.Removed = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
      Of(l)->r->Add("removed " + std::to_string(reason));
    };
    t.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l, const JexVector<JexRoomMember>* added,
                               const JexVector<JexRoomMember>*,
                               const JexVector<JexRoomMember>* removed) {
      if (added != nullptr) Of(l)->r->Add("added" + Names(added));
      if (removed != nullptr) Of(l)->r->Add("removed" + Names(removed));
    };
    t.Event3 = [](JexRoomMembershipListenerPtr* l, uint8_t locked, int32_t sequence) {
      Of(l)->r->Add("lock " + std::to_string(locked) + " " + std::to_string(sequence));
    };
    t.MessageReceived = [](JexRoomMembershipListenerPtr* l, const JexString*, int32_t,
                           const JexChatMessage* m) {
      Of(l)->r->Add(std::string("message ") + JexStringGetCStr(&m->body));
    };
    return t;
  }
  static inline const JexRoomMembershipListener kTable = Make();
};

void OnDiscovery(JexUserService*, const JexVector<JexVoidPtr>* items, int32_t, bool inProgress,
                 void* context) {
  Recorder* r = static_cast<Recorder*>(context);
  for (const JexVoidPtr* it = items != nullptr ? items->begin : nullptr;
       items != nullptr && it != items->end; ++it)
    r->Add(std::string("item ") +
           JexStringGetCStr(&static_cast<const JexXmppServiceItem*>(*it)->jid));
  if (!inProgress) r->Add("discovered");
}

JexUserConnection* Connection(JexXmppService* s) {
  return XmppServiceTableOf(s)->generic.GetConnection(JexXmppServiceGetInterface(s));
}

using Str = XmppText;

JexTestProsodyOptions ChatServer() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  o.hosts =
      "VirtualHost \"localhost\"\nComponent \"muc.localhost\" \"muc\"\n"
      "  muc_room_locking = false\n";
  return o;
}

// One signed-in service with its recorders.
struct User {
  User(Runtime* rt, const char* jid, uint16_t port) : s(rt->Client(jid, port)) {
    login.r = &events;
  }
  ~User() {
    if (s != nullptr) {
      XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
      JexXmppServiceRelease(s);
    }
  }
  bool SignIn(const char* resource) {
    if (s == nullptr) return false;
    JexUserService* i = JexXmppServiceGetInterface(s);
    JexXmppServiceSetResource(s, resource);
    XmppServiceTableOf(s)->AddListener(i, &OnDiscovery, &events);
    JexUserConnection* c = Connection(s);
    c->table->SetListener(c, &login.table);
    return c->table->Login(c) == 0 && events.WaitFor("login 0");
  }
  // Records direct messages; a body "quiet" clears the receipt flag.
  void HearMessages() { JexXmppServiceSetMessageEvents(s, &kMessages, &events); }
  static inline const JexXmppServiceMessageEvents kMessages = {
      .ChatMessage =
          [](void* context, const JexSharedPtr* message, bool* sendReceipt) {
            const std::string body = JexStringGetCStr(JexChatMessageGetBody(message));
            static_cast<Recorder*>(context)->Add("chat " + body);
            if (body == "quiet") *sendReceipt = false;
          },
      .ReceiptReceived =
          [](void* context, const JexString* sender, int64_t id) {
            static_cast<Recorder*>(context)->Add(
                std::string("receipt ") + JexStringGetCStr(sender) + " " + std::to_string(id));
          },
  };
  std::string Jid() {
    JexString jid;
    JexStringConstructDefault(&jid, JexMemoryGetAllocator());
    JexXmppSignalingConnectionGetBoundJid(JexXmppServiceGetConnection(s), &jid);
    std::string out = JexStringGetCStr(&jid);
    JexStringDestruct(&jid);
    return out;
  }
  JexXmppService* s;
  Recorder events;
  Login login;
};

struct Member {
  explicit Member(JexRoomMembershipHandle* h) : m(h) {
    room.r = &events;
    if (m != nullptr) m->table->AttachListener(m, &room.table);
  }
  ~Member() {
    if (m != nullptr) {
      m->table->Terminate(m);
      JexXmppMembershipRelease(m);
    }
  }
  JexRoomMembershipHandle* m;
  Recorder events;
  Room room;
};

}  // namespace

TEST(XmppServiceTest, TwoUsersMeetInAChatRoomAndLeaveIt) {
  JexTestProsody prosody(ChatServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Runtime rt;
  User alice(&rt, "alice@localhost", prosody.Port()), bob(&rt, "bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  // The server's items are asked for their info; the chat service answers.
  ASSERT_TRUE(alice.events.WaitFor("item muc.localhost")) << alice.events.Dump();
  ASSERT_TRUE(alice.events.WaitFor("discovered")) << alice.events.Dump();
  JexVector<JexString> rooms;
  JexVectorStringConstructDefault(&rooms, JexMemoryGetAllocator());
  ASSERT_TRUE(XmppServiceTableOf(alice.s)->GetItemsWithIdentity(JexXmppServiceGetInterface(alice.s),
                                                   JEX_XMPPSERVICEIDENTITY_ConferenceText, &rooms));
  ASSERT_EQ(rooms.end - rooms.begin, 1);
  EXPECT_STREQ(JexStringGetCStr(rooms.begin), "muc.localhost");
  JexVectorStringDestruct(&rooms);

  // Alice names the room on the chat service; Bob opens it by its address.
  Str name("planning"), chat("muc.localhost"), jid("planning@muc.localhost");
  Member a(XmppServiceTableOf(alice.s)->generic.CreateMembership(JexXmppServiceGetInterface(alice.s), &name, 0,
                                                     (void*)&chat, nullptr));
  ASSERT_NE(a.m, nullptr);
  a.m->table->SetDisplayName(a.m, &Str("Alice"));
  ASSERT_TRUE(a.m->table->Join(a.m, nullptr));
  EXPECT_FALSE(a.m->table->Join(a.m, nullptr));  // a second Join while one is under way
  ASSERT_TRUE(a.events.WaitFor("join 0")) << a.events.Dump() << prosody.Log();
  EXPECT_EQ(JexXmppMembershipGetState(a.m), JEX_XMPPMEMBERSHIP_In);

  Member b(XmppServiceTableOf(bob.s)->generic.OpenMembership(JexXmppServiceGetInterface(bob.s), &jid, nullptr,
                                                 nullptr));
  ASSERT_NE(b.m, nullptr);
  ASSERT_TRUE(b.m->table->Join(b.m, nullptr));
  ASSERT_TRUE(b.events.WaitFor("join 0")) << b.events.Dump();
  // Bob's list: himself first, then Alice under the name she gave.
  EXPECT_TRUE(b.events.WaitForPart("added self:")) << b.events.Dump();
  EXPECT_TRUE(b.events.WaitForPart(" Alice")) << b.events.Dump();
  // Alice sees Bob arrive.
  EXPECT_TRUE(a.events.WaitForPart("added ")) << a.events.Dump();

  // Bob leaves: he hears he left, Alice sees him go.
  ASSERT_TRUE(b.m->table->Leave(b.m));
  ASSERT_TRUE(b.events.WaitFor("left")) << b.events.Dump();
  EXPECT_EQ(JexXmppMembershipGetState(b.m), JEX_XMPPMEMBERSHIP_Dead);
  EXPECT_TRUE(a.events.WaitForPart("removed ")) << a.events.Dump();
  // A membership that left joins again.
  ASSERT_TRUE(b.m->table->Join(b.m, nullptr));
  for (int i = 0; i < 2000 && JexXmppMembershipGetState(b.m) != JEX_XMPPMEMBERSHIP_In; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(JexXmppMembershipGetState(b.m), JEX_XMPPMEMBERSHIP_In);
}

TEST(XmppServiceTest, RefusesUnknownChatServicesAndAddressesThatAreNoRoom) {
  JexTestProsody prosody(ChatServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Runtime rt;
  User alice(&rt, "alice@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  ASSERT_TRUE(alice.events.WaitFor("discovered")) << alice.events.Dump();
  JexUserService* i = JexXmppServiceGetInterface(alice.s);
  Str name("r"), unknown("chat.elsewhere.example");
  EXPECT_EQ(XmppServiceTableOf(alice.s)->generic.CreateMembership(i, &name, 0, (void*)&unknown, nullptr), nullptr);
  for (const char* bad : {"noroom", "@muc.localhost", "room@", "room@muc.localhost/nick", ""}) {
    Str jid(bad);
    EXPECT_EQ(XmppServiceTableOf(alice.s)->generic.OpenMembership(i, &jid, nullptr, nullptr), nullptr) << bad;
  }
  // The same room twice is the same membership.
  Str jid("same@muc.localhost");
  JexRoomMembershipHandle* first = XmppServiceTableOf(alice.s)->generic.OpenMembership(i, &jid, nullptr, nullptr);
  JexRoomMembershipHandle* second = XmppServiceTableOf(alice.s)->generic.OpenMembership(i, &jid, nullptr, nullptr);
  EXPECT_EQ(first, second);
  JexXmppMembershipRelease(second);
  JexXmppMembershipRelease(first);
  // Search services of a type that does not exist.
  JexVector<JexString> out;
  JexVectorStringConstructDefault(&out, JexMemoryGetAllocator());
  EXPECT_FALSE(JexXmppServiceGetSearchServicesByType(alice.s, 3, &out));
  JexVectorStringDestruct(&out);
}

TEST(XmppServiceTest, JoinWithoutAConnectionFailsAndCanBeTriedAgain) {
  Runtime rt;
  JexXmppService* s = rt.Client("alice@localhost", 9);  // never started
  ASSERT_NE(s, nullptr);
  Str jid("room@muc.localhost");
  Member m(XmppServiceTableOf(s)->generic.OpenMembership(JexXmppServiceGetInterface(s), &jid, nullptr, nullptr));
  ASSERT_NE(m.m, nullptr);
  EXPECT_FALSE(m.m->table->Join(m.m, nullptr));
  EXPECT_EQ(JexXmppMembershipGetState(m.m), JEX_XMPPMEMBERSHIP_Dead);
  EXPECT_FALSE(m.m->table->Leave(m.m));  // nothing to leave
  EXPECT_FALSE(m.m->table->Join(m.m, nullptr));
  XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
  JexXmppServiceRelease(s);
}

TEST(XmppServiceTest, ConstructionUndoesEveryStepOnFailure) {
  // The stack's stop may allocate on the way down, so failures are injected
  // into the construction alone.
  Runtime rt;
  JexTestFailingAllocator fa;
  for (JexSizeT n = 1; n < 2000; ++n) {
    fa.FailAt(n);
    JexXmppService* s = rt.Client("alice@localhost", 9, fa.Get());
    const bool hit = fa.FailureHit();
    fa.NeverFail();
    if (s != nullptr) {
      JexXmppServiceRelease(s);
      ASSERT_FALSE(hit) << "built although allocation " << n << " failed";
      break;
    }
    ASSERT_TRUE(hit) << "no service although nothing failed at " << n;
    ASSERT_EQ(fa.Problems(), "") << "after failing allocation " << n;
  }
  EXPECT_EQ(fa.Problems(), "");
}

namespace {


}  // namespace

TEST(XmppServiceTest, RoomTalkReceiptsAndRequestsTheServiceAnswers) {
  JexTestProsodyOptions o = ChatServer();
  o.users.push_back({"carol", "s3cret"});
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Runtime rt;
  User alice(&rt, "alice@localhost", prosody.Port()), bob(&rt, "bob@localhost", prosody.Port()),
      carol(&rt, "carol@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  ASSERT_TRUE(carol.SignIn("tab")) << carol.events.Dump();
  alice.HearMessages();
  bob.HearMessages();

  // A direct message with a receipt request is answered with its id,
  // unless the listener declines; the second message proves the first was
  // handled.
  // (To the full JID: the users have sent no presence that would make a
  // bare address reach them.)
  Str bobJid(bob.Jid().c_str()), quiet("quiet"), loud("loud");
  ASSERT_TRUE(JexXmppServiceSendChatMessage(alice.s, &bobJid, 41, &quiet));
  ASSERT_TRUE(JexXmppServiceSendChatMessage(alice.s, &bobJid, 42, &loud));
  ASSERT_TRUE(bob.events.WaitFor("chat loud")) << bob.events.Dump();
  ASSERT_TRUE(alice.events.WaitFor("receipt bob@localhost 42")) << alice.events.Dump();
  EXPECT_EQ(alice.events.Dump().find("receipt bob@localhost 41"), std::string::npos);
  for (const char* bad : {"bob@localhost/   ", "\xff\xfe@localhost"}) {
    Str badJid(bad);
    EXPECT_FALSE(JexXmppServiceSendChatMessage(alice.s, &badJid, 1, &loud)) << bad;
  }

  // Both in one room: a message reaches everyone in it.
  Str jid("talk@muc.localhost"), hello("hello room");
  Member a(XmppServiceTableOf(alice.s)->generic.OpenMembership(JexXmppServiceGetInterface(alice.s), &jid,
                                                   nullptr, nullptr));
  Member b(XmppServiceTableOf(bob.s)->generic.OpenMembership(JexXmppServiceGetInterface(bob.s), &jid, nullptr,
                                                 nullptr));
  ASSERT_NE(a.m, nullptr);
  ASSERT_NE(b.m, nullptr);
  EXPECT_FALSE(a.m->table->SendMessage(a.m, &hello));  // not in the room yet
  ASSERT_TRUE(a.m->table->Join(a.m, nullptr));
  ASSERT_TRUE(a.events.WaitFor("join 0")) << a.events.Dump();
  ASSERT_TRUE(b.m->table->Join(b.m, nullptr));
  ASSERT_TRUE(b.events.WaitFor("join 0")) << b.events.Dump();

  // Carol is no occupant: a groupchat she sends Bob as if from a room is
  // dropped. Her direct message after it shows that it was handled.
  {
    JexAllocator* h = JexMemoryGetAllocator();
    JexSharedPtr message, textLang, body;
    ASSERT_NE(JexXmppMessageConstructDefault(&message, h), nullptr);
    JexVector<JexSharedPtr> items;
    JexXmppMessageItemVectorConstructN(&items, 0, nullptr, h);
    ASSERT_NE(JexXmppMessageSetToCStr(&message, bob.Jid().c_str()), nullptr);
    ASSERT_NE(JexXmppMessageSetType(&message, JEX_XMPPMESSAGEATTRSTYPE_Groupchat), nullptr);
    ASSERT_NE(JexXmppTextLangConstructCStr(&textLang, "forged", h), nullptr);
    ASSERT_NE(JexXmppMessageItemConstructBody(&body, &textLang, h), nullptr);
    ASSERT_TRUE(JexXmppMessageItemVectorPushBack(&items, &body));
    ASSERT_NE(JexXmppMessageSetItems(&message, &items), nullptr);
    EXPECT_TRUE(JexXmppSignalingConnectionSendMessage(JexXmppServiceGetConnection(carol.s), &message));
    JexXmppMessageItemVectorDestruct(&items);
    JexXmppMessageItemDestruct(&body);
    JexXmppTextLangDestruct(&textLang);
    JexXmppMessageDestruct(&message);
    Str after("after");
    ASSERT_TRUE(JexXmppServiceSendChatMessage(carol.s, &bobJid, 7, &after));
    ASSERT_TRUE(bob.events.WaitFor("chat after")) << bob.events.Dump();
  }
  ASSERT_TRUE(a.m->table->SendMessage(a.m, &hello));
  ASSERT_TRUE(b.events.WaitFor("message hello room")) << b.events.Dump();
  ASSERT_TRUE(a.events.WaitFor("message hello room")) << a.events.Dump();
  EXPECT_EQ(b.events.Dump().find("forged"), std::string::npos) << b.events.Dump();

  // Requests to the client: a ping gets an empty result, a vCard query
  // (not a client's to answer) feature-not-implemented.
  Recorder answers;
  JexAllocator* h = JexMemoryGetAllocator();
  JexSharedPtr empty, ping, card, cardPayload;
  ASSERT_NE(JexXmppEmptyConstruct(&empty, h), nullptr);
  ASSERT_NE(JexXmppIqPayloadConstructPing(&ping, &empty, h), nullptr);
  XmppAskIq(carol.s, alice.Jid(), &ping, &answers);
  ASSERT_TRUE(answers.WaitFor("result")) << answers.Dump();
  ASSERT_NE(JexXmppVCardConstruct(&card, h), nullptr);
  ASSERT_NE(JexXmppIqPayloadConstructVCard(&cardPayload, &card, h), nullptr);
  XmppAskIq(carol.s, alice.Jid(), &cardPayload, &answers);
  ASSERT_TRUE(answers.WaitFor("error " + std::to_string(JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED)))
      << answers.Dump();
  JexXmppIqPayloadDestruct(&cardPayload);
  JexXmppVCardDestruct(&card);
  JexXmppIqPayloadDestruct(&ping);
  JexXmppEmptyDestruct(&empty);
}

TEST(XmppServiceTest, AJoinThatFailsOrGetsNoAnswerCanBeTriedAgain) {
  JexTestProsody prosody(ChatServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Runtime rt;
  User alice(&rt, "alice@localhost", prosody.Port()), bob(&rt, "bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  JexUserService* i = JexXmppServiceGetInterface(bob.s);
  // A room on a server this one does not reach: the error presence gives
  // the failure code, and the membership may join again.
  Str far("room@chat.far.example");
  Member f(XmppServiceTableOf(bob.s)->generic.OpenMembership(i, &far, nullptr, nullptr));
  ASSERT_NE(f.m, nullptr);
  ASSERT_TRUE(f.m->table->Join(f.m, nullptr));
  ASSERT_TRUE(f.events.WaitForPart("join ")) << f.events.Dump();
  EXPECT_EQ(f.events.Dump(), "join " + std::to_string(JEX_XMPPJOIN_OtherError) + "\n");
  EXPECT_EQ(JexXmppMembershipGetState(f.m), JEX_XMPPMEMBERSHIP_Dead);
  EXPECT_TRUE(f.m->table->Join(f.m, nullptr));
  // An address that is no room (Alice's account) never answers with the
  // own presence: the enter watchdog reports no response and Join works again.
  Str user("alice@localhost");
  Member w(XmppServiceTableOf(bob.s)->generic.OpenMembership(i, &user, nullptr, nullptr));
  ASSERT_NE(w.m, nullptr);
  JexXmppMembershipSetEnterPeriod(w.m, 300000000LL);
  ASSERT_TRUE(w.m->table->Join(w.m, nullptr));
  ASSERT_TRUE(w.events.WaitFor("join " + std::to_string(JEX_XMPPJOIN_NoResponse))) << w.events.Dump();
  EXPECT_EQ(JexXmppMembershipGetState(w.m), JEX_XMPPMEMBERSHIP_Dead);
  EXPECT_TRUE(w.m->table->Join(w.m, nullptr));
  EXPECT_TRUE(w.m->table->Leave(w.m));  // while entering: the join is cancelled
  EXPECT_TRUE(w.events.WaitFor("join " + std::to_string(JEX_XMPPJOIN_Cancelled))) << w.events.Dump();
}

namespace {

// The first stanza of the text, read as the connection reads it.
bool ReadStanza(const std::string& text, JexSharedPtr* out) {
  struct Got {
    JexSharedPtr* out;
    bool got = false;
  } got{out};
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(
          &p,
          [](void* user, const char*, const char*, const JexSharedPtr* h) {
            Got* g = static_cast<Got*>(user);
            if (!g->got) g->got = JexSharedPtrConstructCopy(g->out, h) != nullptr;
          },
          &got, JexMemoryGetAllocator()) == nullptr)
    return false;
  JexXmppStreamParserFeed(&p, text.data(), text.size());
  JexXmppStreamParserDestruct(&p);
  return got.got;
}

}  // namespace

TEST(XmppServiceTest, RoomLockNoticesCountOnlyFromTheRoomItself) {
  Runtime rt;
  JexXmppService* s = rt.Client("alice@localhost", 9);
  ASSERT_NE(s, nullptr);
  Str jid("room@muc.localhost");
  Member m(XmppServiceTableOf(s)->generic.OpenMembership(JexXmppServiceGetInterface(s), &jid, nullptr, nullptr));
  ASSERT_NE(m.m, nullptr);
  const std::string admin = "<query xmlns=\"http://jabber.org/protocol/muc#admin\">";
  const struct {
    const char* from;
    std::string content;
    const char* heard;  // null: nothing
  } kCases[] = {
      {"room@muc.localhost", "<lock status=\"locked\"><sequence>7</sequence></lock>", "lock 1 7"},
      {"room@muc.localhost", "<lock status=\"AlreadyUnlocked\"><sequence>3</sequence></lock>",
       "lock 0 3"},
      {"room@muc.localhost", "<lock status=\"AlreadyLocked\"/>", "lock 1 0"},
      // An occupant, and another room's occupant, speak for no room.
      {"room@muc.localhost/eve", "<lock status=\"unlocked\"><sequence>9</sequence></lock>", nullptr},
      {"other@muc.localhost", "<lock status=\"unlocked\"><sequence>9</sequence></lock>", nullptr},
      // No status: badly formed.
      {"room@muc.localhost", "<lock><sequence>4</sequence></lock>", nullptr},
  };
  for (const auto& c : kCases) {
    JexSharedPtr message;
    ASSERT_TRUE(ReadStanza(std::string("<message xmlns=\"jabber:client\" from=\"") + c.from +
                               "\">" + admin + c.content + "</query></message>",
                           &message))
        << c.content;
    const std::string before = m.events.Dump();
    JexXmppServiceMessageReceived(s, &message);
    JexSharedPtrDestruct(&message);
    const std::string heard = m.events.Dump().substr(before.size());
    EXPECT_EQ(heard, c.heard != nullptr ? std::string(c.heard) + "\n" : "") << c.from << c.content;
  }
  XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
  JexXmppServiceRelease(s);
}

namespace {

// The user's side of the room listener: invitations.
struct Invitations {
  const JexUserRoomListener* table = &kTable;
  Recorder* r;
  JexRoomMembershipHandle* last = nullptr;
  static Invitations* Of(JexUserRoomListenerPtr* l) { return reinterpret_cast<Invitations*>(l); }
  static inline const JexUserRoomListener kTable = {
      .IncomingRoom =
          [](JexUserRoomListenerPtr* l, JexRoomMembershipHandle* m, int32_t mediated, int32_t,
             int32_t) {
            JexString jid;
            JexStringConstructDefault(&jid, JexMemoryGetAllocator());
            JexXmppMembershipGetRoomJid(m, &jid);
            Of(l)->r->Add("invited to " + std::string(JexStringGetCStr(&jid)) + " " +
                          std::to_string(mediated));
            JexStringDestruct(&jid);
          },
  };
};

}  // namespace

TEST(XmppServiceTest, AnInvitationThroughTheRoomOffersTheRoom) {
  JexTestProsody prosody(ChatServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Runtime rt;
  User alice(&rt, "alice@localhost", prosody.Port()), bob(&rt, "bob@localhost", prosody.Port());
  ASSERT_TRUE(alice.SignIn("desk")) << alice.events.Dump();
  ASSERT_TRUE(bob.SignIn("phone")) << bob.events.Dump();
  Recorder offers;
  Invitations invitations;
  invitations.r = &offers;
  XmppServiceTableOf(bob.s)->generic.SetRoomListener(JexXmppServiceGetInterface(bob.s), &invitations.table);
  // Bob is available, so that what is sent to his account reaches him.
  JexUserContacts* contacts = XmppServiceTableOf(bob.s)->generic.GetContacts(JexXmppServiceGetInterface(bob.s));
  JexContactPresence available;
  available.state = 4;
  JexStringConstructDefault(&available.status, JexMemoryGetAllocator());
  ASSERT_TRUE(contacts->table->UpdatePresence(contacts, &available));
  JexStringDestruct(&available.status);
  Str jid("party@muc.localhost");
  Member a(XmppServiceTableOf(alice.s)->generic.OpenMembership(JexXmppServiceGetInterface(alice.s), &jid,
                                                   nullptr, nullptr));
  ASSERT_NE(a.m, nullptr);
  ASSERT_TRUE(a.m->table->Join(a.m, nullptr));
  ASSERT_TRUE(a.events.WaitFor("join 0")) << a.events.Dump();
  // Alice asks the room to invite Bob (XEP-0045); the room passes it on.
  JexAllocator* h = JexMemoryGetAllocator();
  JexSharedPtr invite, choice, x;
  ASSERT_NE(JexXmppMucUserInviteConstructDefault(&invite, h), nullptr);
  ASSERT_NE(JexXmppMucUserInviteSetToCStr(&invite, "bob@localhost"), nullptr);
  ASSERT_NE(JexXmppMucUserElementElementChoiceConstructInvite(&choice, &invite, h), nullptr);
  ASSERT_NE(JexXmppMucUserElementConstructDefault(&x, h), nullptr);
  JexVector<JexSharedPtr> items;
  JexXmppMucUserElementElementChoiceVectorConstructN(&items, 0, nullptr, h);
  ASSERT_TRUE(JexXmppMucUserElementElementChoiceVectorPushBack(&items, &choice));
  ASSERT_NE(JexXmppMucUserElementSetItems(&x, &items), nullptr);
  EXPECT_TRUE(JexXmppSignalingConnectionSendMucUser(JexXmppServiceGetConnection(alice.s), &x,
                                                    nullptr, "party@muc.localhost"));
  JexXmppMucUserElementElementChoiceVectorDestruct(&items);
  JexXmppMucUserElementDestruct(&x);
  JexXmppMucUserElementElementChoiceDestruct(&choice);
  JexXmppMucUserInviteDestruct(&invite);
  ASSERT_TRUE(offers.WaitFor("invited to party@muc.localhost 1")) << offers.Dump() << prosody.Log();
  // The membership the invitation made is Bob's way into the room.
  JexRoomMembershipHandle* offered =
      JexXmppServiceFindMembership(bob.s, &jid);
  ASSERT_NE(offered, nullptr);
  EXPECT_EQ(JexXmppMembershipGetState(offered), JEX_XMPPMEMBERSHIP_Idle);
  JexXmppMembershipRelease(offered);
}

namespace {

// The error condition number a reply carries, 0 without an error.
uint32_t ReplyCondition(const JexSharedPtr* reply) {
  const JexXmppIqElement* e = (const JexXmppIqElement*)reply->object;
  for (const JexSharedPtr* it = e != nullptr ? e->items.begin : nullptr;
       e != nullptr && it != e->items.end; ++it) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)it->object;
    if (r == nullptr || r->kind != JEX_XMPPIQPAYLOAD_ERROR) continue;
    const JexXmppStanzaErrorElement* err = (const JexXmppStanzaErrorElement*)r->error.object;
    const JexXmppStanzaErrorContent* c =
        err != nullptr ? (const JexXmppStanzaErrorContent*)err->content.object : nullptr;
    const JexXmppStanzaErrorConditionRecord* cr =
        c != nullptr ? (const JexXmppStanzaErrorConditionRecord*)c->condition.object : nullptr;
    return cr != nullptr ? cr->kind : 100;
  }
  return 0;
}

}  // namespace

TEST(XmppServiceTest, EveryRequestIsAnsweredByItsPayload) {
  Runtime rt;
  JexXmppService* s = rt.Client("alice@localhost", 9);
  ASSERT_NE(s, nullptr);
  const std::string media = "http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd";
  const struct {
    const char* from;  // null: none
    std::string payload;
    uint32_t condition;
  } kCases[] = {
      {"bob@localhost/x", "<ping xmlns='urn:xmpp:ping'/>", 0},
      {"bob@localhost/x", "<vCard xmlns='vcard-temp'/>", JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED},
      {"bob@localhost/x", "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>",
       JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED},
      {"bob@localhost/x", "<other xmlns='urn:example:unknown'/>",
       JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED},
      // Media notices only for rooms the user is in, and only with a sender.
      {"room@muc.localhost", "<conf xmlns='" + media + "' reflector='r@svc' id='1'/>",
       JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND},
      {nullptr, "<conf xmlns='" + media + "' reflector='r@svc' id='1'/>",
       JEX_XMPPSTANZAERRORCONDITION_BADREQUEST},
      // Room administration is a component's, not a client's.
      {"bob@localhost/x", "<query xmlns='http://jabber.org/protocol/muc#admin'/>",
       JEX_XMPPSTANZAERRORCONDITION_BADREQUEST},
      // A roster push from anyone but the user's own account is refused.
      {"eve@localhost/x", "<query xmlns='jabber:iq:roster'><item jid='eve@localhost'/></query>",
       JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN},
      // The client's own disco#info answer.
      {"bob@localhost/x", "<query xmlns='http://jabber.org/protocol/disco#info'/>", 0},
  };
  for (const auto& c : kCases) {
    const std::string text = std::string("<iq xmlns='jabber:client' type='get' id='7'") +
                             (c.from != nullptr ? std::string(" from='") + c.from + "'" : "") +
                             " to='alice@localhost/desk'>" + c.payload + "</iq>";
    JexSharedPtr request, reply;
    ASSERT_TRUE(ReadStanza(text, &request)) << text;
    ASSERT_NE(JexXmppIqConstructDefault(&reply, JexMemoryGetAllocator()), nullptr);
    JexXmppServiceIqRequestReceived(s, &request, &reply);
    EXPECT_EQ(ReplyCondition(&reply), c.condition) << text;
    JexXmppIqDestruct(&reply);
    JexSharedPtrDestruct(&request);
  }
  XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
  JexXmppServiceRelease(s);
}

}  // namespace xmppservice_test

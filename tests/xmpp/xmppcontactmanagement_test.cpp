// Contact management between two users of a Prosody server the test starts,
// each with its own connection and contact management: the roster, adding
// a contact (roster push, subscription request), allowing it (subscribed,
// the contact's vCard read into the stored contact), a vCard asked for
// directly (its photo typed by its bytes), presence with show and status,
// removing the contact, a roster push from an outsider refused, and a
// presence error.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppcontactmanagement.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/prosodyserver.h"
#include "jex/xmpp/plugin/jexxmpproster_gen.h"
#include "jex/xmpp/plugin/jexxmppvcard.h"
#include "xmpp/xmppsession.h"

namespace {

// Plays out contact exchanges and checks them as text: what the listener hears becomes a line, and
// a test waits for a line that begins as expected. User joins a session to a contact management;
// presences and roster pushes go from the session through hooks into the management, and its
// listener callbacks come back as lines in a list guarded by a mutex. Unconnected does without a
// server: its tests hand in presences and roster pushes they built themselves and look at the
// stored contacts directly.
std::string Text(const JexString* s) { return std::string(s->text, s->length); }

// Writes the parts in a fixed order and leaves out empty ones, because waits compare only the
// start of a line. A contact with sub 3, pub 0 and handle Bobby gives "bob@localhost sub=3 pub=0
// handle=Bobby", and a name or presence learned later only lengthens that text.
std::string Describe(const JexContact* c) {
  const JexContactPresence p = JexContactGetCurrentPresence(c);
  std::string out = Text(&c->id) + " sub=" + std::to_string(c->subscriptionState) +
                    " pub=" + std::to_string(c->publicationState);
  if (c->handle.length) out += " handle=" + Text(&c->handle);
  if (c->name.length) out += " name=" + Text(&c->name);
  if (p.state != 0 || p.status.length)
    out += " presence=" + std::to_string(p.state) + ":" + Text(&p.status);
  return out;
}

// A user's connection and contact management, recording listener lines.
class User {
 public:
  User(const char* name, uint16_t port)
      : session_((std::string(name) + "@localhost").c_str(), "s3cret", JEX_LOGINTYPE_Password,
                 port) {
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_NE(JexXmppContactManagementConstruct(&m_, session_.C(), Heap()), nullptr);
    listener_.base.ops = &kOps;
    listener_.self = this;
    m_.ops->setListener(&m_, &listener_.base);
    // The hooks are set before SignIn connects, so the first stanzas from the server already reach
    // the contact management.
    session_.presenceHook = [this](const JexSharedPtr* p) {
      JexXmppContactManagementProcessPresence(&m_, p);
    };
    session_.iqHook = [this](const JexSharedPtr* request, JexSharedPtr*) {
      Record(JexXmppContactManagementProcessRosterPush(&m_, request) ? "push" : "push refused");
    };
  }
  // The timers and the stack stop first, while the management and the line list that the hooks and
  // the listener use are still alive. The management is destructed in the body, before the session
  // member whose connection it was built on.
  ~User() {
    JexXmppSignalingConnectionStopTimers(session_.C());
    JexXmppSignalingStackStop(session_.Stack());
    m_.ops->setListener(&m_, nullptr);
    JexXmppContactManagementDestruct(&m_);
  }
  bool SignIn() {
    return JexXmppSignalingConnectionConnect(session_.C()) == 0 && session_.WaitFor("result 0");
  }
  JexXmppContactManagement* M() { return &m_; }
  Session* S() { return &session_; }
  // Lines come from the test as well as from callbacks that run while the test waits, hence the
  // lock.
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(line);
  }
  // Waits (20 s at most) for a line that starts with the text.
  bool WaitFor(const std::string& start) {
    // Each round searches the whole list, and lines are never removed, so a line recorded before
    // the call also satisfies it. Two waits in a row therefore say nothing about which line came
    // first.
    for (int i = 0; i < 2000; ++i) {
      {
        // The lock ends with this inner block, before the sleep; holding it longer would keep
        // Record from adding the awaited line.
        std::lock_guard<std::mutex> l(mutex_);
        for (const std::string& line : lines_)
          if (line.rfind(start, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (const std::string& line : lines_) out += line + "\n";
    return out;
  }

 private:
  // base has to stay the first member: the management hands back a pointer to base, and Of casts
  // it to the whole Listener to find the User.
  struct Listener {
    JexXmppContactListener base;
    User* self;
  };
  static User* Of(JexXmppContactListener* l) { return reinterpret_cast<Listener*>(l)->self; }
  static void Roster(JexXmppContactListener* l, JexXmppContactManagement*,
                     const JexVector<JexContact>* contacts) {
    Of(l)->Record("roster " + std::to_string(JexVectorGetSize(contacts)));
  }
  static void Changed(JexXmppContactListener* l, JexXmppContactManagement*, const JexContact* c) {
    Of(l)->Record("changed " + Describe(c));
  }
  static void Removed(JexXmppContactListener* l, JexXmppContactManagement*, const JexString* jid) {
    Of(l)->Record("removed " + Text(jid));
  }
  static void Added(JexXmppContactListener* l, JexXmppContactManagement*, const JexContact* c,
                    bool failed) {
    Of(l)->Record("add finished " + Text(&c->id) + (failed ? " failed" : " ok"));
  }
  static void RemoveDone(JexXmppContactListener* l, JexXmppContactManagement*, const JexContact* c,
                         bool failed) {
    Of(l)->Record("remove finished " + Text(&c->id) + (failed ? " failed" : " ok"));
  }
  // Static, because the listener keeps only a pointer to this table and both users share it.
  static inline const JexXmppContactListenerOps kOps = {.rosterReceived = &Roster,
                                                        .contactChanged = &Changed,
                                                        .contactRemoved = &Removed,
                                                        .addFinished = &Added,
                                                        .removeFinished = &RemoveDone};
  Session session_;
  JexXmppContactManagement m_;
  Listener listener_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Bob's card: a JPEG picture declared as PNG.
const char kCard[] =
    "<vCard xmlns=\"vcard-temp\"><FN>Bob Builder</FN><NICKNAME>bob</NICKNAME>"
    "<PHOTO><TYPE>image/png</TYPE><BINVAL>/9j/4AAQSkZJRgABAQ==</BINVAL></PHOTO>"
    "<TEL><HOME/><VOICE/><NUMBER>+47 555 0101</NUMBER></TEL>"
    "<EMAIL><INTERNET/><PREF/><USERID>bob@example.org</USERID></EMAIL></vCard>";

// An answer that cannot be read and one that carries an error both give "not published". That does
// not begin with "published", so the wait in the test cannot take a failure for success.
void Published(JexTransaction*, void* response, void* data) {
  JexXmppIqAnswer a;
  static_cast<User*>(data)->Record(
      JexXmppIqAnswerRead(response, &a) && a.error == nullptr ? "published" : "not published");
}

// The code is recorded in any case, the card's fields only when a contact is passed. Each
// telephone or email is followed by its type words after commas, such as "tel=+47 555
// 0101,HOME,VOICE".
void Card(void* context, const JexContact* c, int32_t code) {
  std::string line = "card " + std::to_string(code);
  if (c != nullptr) {
    line += " " + Text(&c->name) + " nick=" + Text(&c->nickname) + " photo=" + Text(&c->photo);
    for (const JexContactProperty* t = c->telephones.begin; t != c->telephones.end; ++t) {
      line += " tel=" + Text(&t->value);
      for (const JexString* w = t->types.begin; w != t->types.end; ++w) line += "," + Text(w);
    }
    for (const JexContactProperty* t = c->emails.begin; t != c->emails.end; ++t) {
      line += " email=" + Text(&t->value);
      for (const JexString* w = t->types.begin; w != t->types.end; ++w) line += "," + Text(w);
    }
  }
  static_cast<User*>(context)->Record(line);
}

TEST(XmppContactManagementTest, RosterSubscriptionsCardsAndPresence) {
  JexTestProsodyOptions o;
  // The roster and vcard modules serve the two main exchanges of this test, the contact list and
  // the stored cards.
  o.modules = {"roster", "saslauth", "disco", "ping", "vcard"};
  o.users = {{"alice", "s3cret"}, {"bob", "s3cret"}};
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  User alice("alice", prosody.Port()), bob("bob", prosody.Port());
  ASSERT_TRUE(alice.SignIn()) << alice.S()->Dump() << prosody.Log();
  ASSERT_TRUE(bob.SignIn()) << bob.S()->Dump();

  // Bob publishes his card.
  JexString text;
  JexStringConstructCStr(&text, kCard, Heap());
  JexXmppVCard* card = JexXmppVCardParse(&text, JEX_XSDPARSER_FLAG_ANY_ORDER, Heap());
  JexStringDestruct(&text);
  ASSERT_NE(card, nullptr);
  JexSharedPtr payload;
  ASSERT_NE(JexXmppIqPayloadConstructVCard(&payload, card, Heap()), nullptr);
  ASSERT_NE(JexXmppSignalingConnectionSendIqPayload(bob.S()->C(), JEX_XMPPIQATTRSTYPE_Set, nullptr,
                                                    &payload, &Published, &bob),
            nullptr);
  // The payload and the card are released before the answer is in; only the User passed as
  // callback data has to live until Published runs.
  JexXmppIqPayloadDestruct(&payload);
  JexXmppVCardFree(card, Heap());
  // The card must be stored before Alice is subscribed, since her side reads it at that moment and
  // takes the name Bob Builder from it.
  ASSERT_TRUE(bob.WaitFor("published")) << bob.Dump() << prosody.Log();

  // An XMPP server sends roster pushes to clients that have asked for the roster, and subscription
  // requests to those that have sent presence. Both steps are therefore done for both users before
  // anyone is added.
  ASSERT_TRUE(JexXmppContactManagementRequestRoster(alice.M()));
  ASSERT_TRUE(JexXmppContactManagementRequestRoster(bob.M()));
  ASSERT_TRUE(alice.WaitFor("roster 0")) << alice.Dump();
  ASSERT_TRUE(bob.WaitFor("roster 0")) << bob.Dump();
  ASSERT_TRUE(alice.M()->ops->sendPresence(alice.M(), 4, ""));
  ASSERT_TRUE(bob.M()->ops->sendPresence(bob.M(), 4, ""));

  // Alice adds Bob; the server pushes the item and passes the request on.
  JexString bobJid;
  // The mixed case is deliberate: the lines below expect "bob@localhost", so the management has to
  // bring addresses to one form.
  JexStringConstructCStr(&bobJid, "Bob@LocalHost", Heap());
  JexContact contact;
  ASSERT_NE(JexContactConstruct(&contact, &bobJid, Heap()), nullptr);
  JexStringAssignCStr(&contact.handle, "Bobby");
  ASSERT_TRUE(alice.M()->ops->addContact(alice.M(), &contact));
  EXPECT_TRUE(alice.WaitFor("add finished bob@localhost ok")) << alice.Dump();
  EXPECT_TRUE(alice.WaitFor("push")) << alice.Dump();
  // The value 2 marks a request still waiting for an answer. It shows as sub on the side that
  // asked and as pub on the side that was asked, so Alice sees sub=2 pub=0 and Bob sub=0 pub=2.
  EXPECT_TRUE(alice.WaitFor("changed bob@localhost sub=2 pub=0 handle=Bobby")) << alice.Dump();
  ASSERT_TRUE(bob.WaitFor("changed alice@localhost sub=0 pub=2")) << bob.Dump();

  // Bob allows Alice: she is subscribed and reads his card.
  JexString aliceJid;
  JexStringConstructCStr(&aliceJid, "alice@localhost", Heap());
  bob.M()->ops->allowContact(bob.M(), &aliceJid);
  // The first wait is met as soon as the subscription is granted. The second also needs the name,
  // which comes from the card, and shows that the handle Alice chose is kept beside it.
  EXPECT_TRUE(alice.WaitFor("changed bob@localhost sub=3")) << alice.Dump();
  EXPECT_TRUE(alice.WaitFor("changed bob@localhost sub=3 pub=0 handle=Bobby name=Bob Builder"))
      << alice.Dump();

  // A card asked for directly goes only to its callback.
  ASSERT_TRUE(JexXmppContactManagementGetContactFromServer(alice.M(), &bobJid, &Card, &alice));
  // The card declares image/png, yet the data URL must say image/jpeg. The type words are the
  // names of the empty elements in the card, in their order there.
  EXPECT_TRUE(
      alice.WaitFor("card 0 Bob Builder nick=bob photo=data:image/jpeg;base64,"
                    "/9j/4AAQSkZJRgABAQ== tel=+47 555 0101,HOME,VOICE "
                    "email=bob@example.org,INTERNET,PREF"))
      << alice.Dump();

  // Bob's presence with a show and a status.
  ASSERT_TRUE(bob.M()->ops->sendPresence(bob.M(), 1, "in a meeting"));
  // The line must carry the name as well as the presence, so a presence update may not drop what
  // was read from the card.
  EXPECT_TRUE(
      alice.WaitFor("changed bob@localhost sub=3 pub=0 handle=Bobby name=Bob Builder "
                    "presence=1:in a meeting"))
      << alice.Dump();
  JexContact found;
  // The lookup uses the mixed-case address again and still has to match. It fills found with a
  // copy that the caller must destruct.
  ASSERT_NE(alice.M()->ops->findContact(alice.M(), &bobJid, &found), nullptr);
  EXPECT_STREQ(found.name.text, "Bob Builder");
  JexContactDestruct(&found);

  // Alice removes Bob.
  ASSERT_TRUE(alice.M()->ops->removeContact(alice.M(), &contact));
  EXPECT_TRUE(alice.WaitFor("remove finished bob@localhost ok")) << alice.Dump();
  EXPECT_TRUE(alice.WaitFor("removed bob@localhost")) << alice.Dump();
  JexStringAssignCStr(&bobJid, "bob@localhost");
  // On null nothing was filled in, so found, already destructed above, must not be destructed
  // again.
  EXPECT_EQ(alice.M()->ops->findContact(alice.M(), &bobJid, &found), nullptr);
  JexContactDestruct(&contact);
  JexStringDestruct(&bobJid);
  JexStringDestruct(&aliceJid);
}

// An iq set with a roster query of one item, from the given sender.
void RosterPush(const char* from, const char* jid, JexSharedPtr* iq) {
  // An ASSERT failing in here leaves only this helper, and the calling test goes on.
  JexSharedPtr item, query, payload;
  JexVector<JexSharedPtr> items;
  JexXmppRosterItemVectorConstructN(&items, 0, nullptr, Heap());
  ASSERT_NE(JexXmppRosterItemConstructCStr(&item, jid, Heap()), nullptr);
  JexXmppRosterItemVectorPushBack(&items, &item);
  ASSERT_NE(JexXmppRosterQueryConstructDefault(&query, Heap()), nullptr);
  JexXmppRosterQuerySetItems(&query, &items);
  ASSERT_NE(JexXmppIqPayloadConstructRosterQuery(&payload, &query, Heap()), nullptr);
  ASSERT_NE(JexXmppIqConstructCStr(iq, "7", JEX_XMPPIQATTRSTYPE_Set, Heap()), nullptr);
  // Without a sender the push counts as coming from the user's own account, the usual form of a
  // server's roster push.
  if (from != nullptr) JexXmppIqSetFromCStr(iq, from);
  JexXmppIqSetPayload(iq, &payload);
  // Only the test's own handles are released here; the iq goes to the caller, who must destruct
  // it.
  JexXmppIqPayloadDestruct(&payload);
  JexXmppRosterQueryDestruct(&query);
  JexXmppRosterItemDestruct(&item);
  JexXmppRosterItemVectorDestruct(&items);
}

// Alice's connection towards a port nobody serves (nothing is ever sent)
// and a contact management over it.
class Unconnected {
 public:
  Unconnected() {
    JexRemoteEntity* remote = stack_.RemoteTo(9);
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, "alice@localhost", "x", JEX_LOGINTYPE_Password, "",
                                 Heap());
    EXPECT_NE(JexXmppSignalingConnectionConstruct(&c_, nullptr, nullptr, remote, false, "localhost",
                                                  &credentials, stack_.Timers(), Heap()),
              nullptr);
    // The remote and the credentials are given up right after construction, so the connection may
    // not rely on the caller to keep them.
    JexRemoteEntityRelease(remote);
    JexLoginCredentialsDestruct(&credentials);
    EXPECT_NE(JexXmppContactManagementConstruct(&m_, &c_, Heap()), nullptr);
  }
  // The management goes before the connection it was built on, and the stack is stopped before
  // that connection is destructed. As a member, stack_ itself is destroyed after this body.
  ~Unconnected() {
    JexXmppContactManagementDestruct(&m_);
    JexXmppSignalingStackStop(stack_.Stack());
    JexXmppSignalingConnectionDestruct(&c_);
  }
  JexXmppContactManagement* M() { return &m_; }

 private:
  XmppTestStack stack_;
  JexXmppSignalingConnection c_;
  JexXmppContactManagement m_;
};

// An available presence from the address.
void Present(JexXmppContactManagement* m, const std::string& from) {
  JexSharedPtr p;
  ASSERT_NE(JexXmppPresenceConstructDefault(&p, Heap()), nullptr);
  JexXmppPresenceSetFromCStr(&p, from.c_str());
  JexXmppContactManagementProcessPresence(m, &p);
  JexXmppPresenceDestruct(&p);
}

TEST(XmppContactManagementTest, StrangersCannotFillTheContacts) {
  // Presences a stranger directs at the user from ever new addresses stop
  // adding contacts at the bound (logged once); a known contact still
  // takes presences, and a roster push of a new one is refused.
  Unconnected u;
  JexXmppContactManagement* m = u.M();
  JexTestLogCapture log("all@JexSignaling");
  // The 20 presences past the bound come from new addresses and must add nothing, and all of them
  // together may cause only one warning.
  for (int i = 0; i < JEX_XMPPCONTACTS_MAX + 20; ++i)
    Present(m, "s" + std::to_string(i) + "@evil.example/r");
  EXPECT_EQ(m->contacts.count, (JexSizeT)JEX_XMPPCONTACTS_MAX);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "contacts kept"), 1) << log.Dump();
  // This is the same bare address as the first stranger with another resource, so it belongs to a
  // contact already kept. The full list does not matter, and the contact then holds two presence
  // events, for "r" and "second".
  Present(m, "s0@evil.example/second");
  JexString jid;
  JexStringConstructCStr(&jid, "s0@evil.example", Heap());
  JexContact found;
  ASSERT_NE(m->ops->findContact(m, &jid, &found), nullptr);
  EXPECT_EQ(JexListGetSize(&found.presenceEvents), 2u);
  JexContactDestruct(&found);
  JexStringAssignCStr(&jid, "newcomer@localhost");
  JexSharedPtr iq;
  // A push without a sender is normally accepted, as the next test shows, so here the bound alone
  // keeps the newcomer out.
  RosterPush(nullptr, "newcomer@localhost", &iq);
  JexXmppContactManagementProcessRosterPush(m, &iq);
  JexXmppIqDestruct(&iq);
  EXPECT_EQ(m->ops->findContact(m, &jid, &found), nullptr);
  EXPECT_EQ(m->contacts.count, (JexSizeT)JEX_XMPPCONTACTS_MAX);
  JexStringDestruct(&jid);
}

TEST(XmppContactManagementTest, RosterPushesOnlyFromTheOwnAccount) {
  Unconnected u;
  JexXmppContactManagement& m = *u.M();
  JexTestLogCapture log("all@JexSignaling");
  // A push is taken from the own bare address, whatever its case, or with no sender. Another user
  // is refused, and so is Alice's own address once it carries a resource.
  const struct {
    const char* from;
    const char* jid;
    bool taken;
  } rows[] = {{"mallory@localhost", "eve@localhost", false},
              {"alice@localhost/desk", "eve@localhost", false},
              {"Alice@localhost", "carol@localhost", true},
              {nullptr, "dave@localhost", true}};
  for (const auto& row : rows) {
    JexSharedPtr iq;
    RosterPush(row.from, row.jid, &iq);
    EXPECT_EQ(JexXmppContactManagementProcessRosterPush(&m, &iq), row.taken) << row.jid;
    JexXmppIqDestruct(&iq);
    JexString jid;
    JexStringConstructCStr(&jid, row.jid, Heap());
    JexContact found;
    // The result is null exactly for the refused rows; found holds a copy to destruct only in the
    // other case.
    JexContact* copy = m.ops->findContact(&m, &jid, &found);
    EXPECT_EQ(copy != nullptr, row.taken) << row.jid;
    if (copy != nullptr) JexContactDestruct(&found);
    JexStringDestruct(&jid);
  }
  // The sender is part of the text, so the refusal of alice@localhost/desk does not count here.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Roster push from mallory@localhost ignored"), 1)
      << log.Dump();
  // A presence error changes nothing.
  JexSharedPtr p;
  ASSERT_NE(JexXmppPresenceConstructDefault(&p, Heap()), nullptr);
  JexXmppPresenceSetFromCStr(&p, "carol@localhost");
  // Carol became a contact in the third row, so this error comes from a known address and still
  // has to be logged as an error.
  JexXmppPresenceSetType(&p, JEX_XMPPPRESENCEATTRSTYPE_Error);
  JexXmppContactManagementProcessPresence(&m, &p);
  JexXmppPresenceDestruct(&p);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "<presence> message failed"), 1);
}

}  // namespace
